// Tables written on threads: the file, its header and the console are those
// of the run on one thread, also when a write fails part way.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

using Result = test::MainResult;
using test::run_main;

// The text with every occurrence of ap_from replaced.
std::string replaced(std::string text, const std::string& ap_from, const std::string& to) {
  for (std::size_t at = text.find(ap_from); at != std::string::npos;
       at = text.find(ap_from, at + to.size())) {
    text.replace(at, ap_from.size(), to);
  }
  return text;
}

// Small inputs go on threads too while this lives.
class AnyInputOnThreads {
 public:
  AnyInputOnThreads() { setenv("TDL_PARALLEL_MIN_BYTES", "0", 1); }
  ~AnyInputOnThreads() { unsetenv("TDL_PARALLEL_MIN_BYTES"); }
};

// Definitions of every shape the rows take, many of them, so that the rows
// fall into many chunks: inline blocks several deep, lists shared by grafted
// copies (pointing at their last block), links to structures, to empty ones
// and to scalars, empty structures and unions, top-level scalars and links,
// escaped and untagged tags, and rows numbered past 1000.
std::string many_shapes(int count) {
  std::string text = "// Shapes\nstruct first { int a; shape0 s; };\nstruct hollow { };\n";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    text += "struct shape" + n + " { int x as ?; ascii y as q\"u\\?" + n +
            "?\?!; struct in" + n + " { int z; union u { int a; ascii b; }; struct e { }; }; " +
            "hollow h; first back; sc sc" + n + "; };\n";
    if (i % 7 == 0) text += "int top" + n + ";\nshape" + n + " alias" + n + ";\n";
  }
  text += "int sc;\nplug struct graft { int g; struct deeper { int d; }; }; into first, shape1, "
          "shape2.in2;\n";
  return text;
}

// The same shapes without a top-level link to a structure with members, so
// that the threads number the rows (such a link leaves them to one
// thread): inline blocks four deep, plugs into inline blocks and into the
// copies of other plugs, whose lists the copies share (the pointers go to
// the last block of each), plugs nested five deep in three copies, empty
// structures inside plugs and memberless copies, links to empty
// structures at the top level and as members, and plugs into the last
// definition, whose blocks end the table.
std::string grafted_shapes(int count) {
  std::string text =
      "// Grafts\nstruct first { int a; shape0 s; hollow h; };\nstruct hollow { };\n";
  const std::string last = std::to_string(count - 1);
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    text += "struct shape" + n + " { int x as ?; struct in" + n +
            " { int z; struct e { }; union u { int a; struct w { struct v { ascii b; }; }; }; }; " +
            "hollow h; first back; };\n";
    if (i % 7 == 0) text += "int top" + n + ";\nhollow empty" + n + ";\n";
  }
  text += "plug struct graft { int g; struct deeper { int d; struct vacant { }; }; hollow h; }; "
          "into first, shape1, shape2.in2, shape" + last + ";\n";
  text += "plug struct bare { }; into shape3, shape4.in4.u;\n";
  text += "plug struct again { int r; struct more { int m; }; }; into shape1.graft, "
          "shape2.in2.graft.deeper;\n";
  std::string path = "shape5.s1";
  text += "plug struct s1 { int v; }; into shape5, shape6, shape7;\n";
  for (int level = 2; level <= 6; ++level) {
    std::string name = "s" + std::to_string(level);
    text += "plug struct " + name + " { int v; shape8 back; }; into " + path + ";\n";
    path += "." + name;
  }
  return text;
}

// Each table and its console at -j 2, 4 and 9 against -j 1: with a table
// name, const, with a header, and a name longer than a chunk's buffer.
TEST(ThreadedTable, FilesAndConsoleAreThoseOfOneThread) {
  AnyInputOnThreads on_threads;
  test::TempDir dir;
  const std::string many = dir.file("many.tdl", many_shapes(300)).string();
  const std::string few = dir.file("few.tdl", many_shapes(3)).string();
  const std::string grafted = dir.file("grafted.tdl", grafted_shapes(300)).string();
  const std::string library =
      dir.file("lib.tdl", "module lib\nstruct unused { int u; };\nstruct other { lib::unused o; };\n")
          .string();
  struct Case {
    std::vector<std::string> flags;
    const std::string& main_file;
  };
  // A name of 1.5 MB makes rows longer than a chunk's first buffer; its
  // table is kept to a few of them.
  const Case kCases[] = {{{}, many},
                         {{"-s", "tags"}, many},
                         {{"-c", "-H", "out.h"}, many},
                         {{"-s", "grafted"}, grafted},
                         {{"-s", std::string(3 << 19, 'n')}, few}};
  for (const auto& [flags, main_file] : kCases) {
    SCOPED_TRACE(flags.empty() ? "no flags" : flags[0]);
    std::string reference_table, reference_header, reference_console;
    for (const char* threads : {"1", "2", "4", "9"}) {
      SCOPED_TRACE(std::string("-j ") + threads);
      fs::path work = dir.path() / (std::string("j") + threads);
      fs::create_directories(work);
      std::vector<std::string> arguments = {"-j", threads};
      for (const std::string& flag : flags) {
        arguments.push_back(flag == "out.h" ? (work / "out.h").string() : flag);
      }
      arguments.insert(arguments.end(), {main_file, "+", library, (work / "out.c").string()});
      Result result = run_main(arguments);
      EXPECT_EQ(result.status, 0);
      std::string table = test::without_time(test::read_file(work / "out.c"));
      std::string header = test::read_file(work / "out.h");
      // The console and the header name the output paths, which differ.
      std::string console = replaced(result.console, work.string(), "W");
      header = replaced(header, work.string(), "W");
      if (reference_table.empty()) {
        reference_table = table;
        reference_header = header;
        reference_console = console;
        ASSERT_NE(table.find("gtdl_is_struct, NULL };"), std::string::npos) << console;
        ASSERT_NE(console.find("Warning: other           : has not been referenced\n"),
                  std::string::npos)
            << console;
        continue;
      }
      EXPECT_TRUE(table == reference_table) << "the table differs";
      EXPECT_EQ(header, reference_header);
      EXPECT_EQ(console, reference_console);
    }
  }
}

// A write that fails part way while the workers format (a file size limit,
// a full device) is reported as on one thread, and leaves no file and no
// temporary behind.
TEST(ThreadedTable, FailedWritesEndTheRunAsOnOneThread) {
  AnyInputOnThreads on_threads;
  test::TempDir dir;
  const std::string main_file = dir.file("main.tdl", many_shapes(3000)).string();
  const std::vector<std::string> kTargets = {(dir.path() / "out.c").string(), "/dev/full"};
  for (const std::string& target : kTargets) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(target + " at -j " + threads);
      test::TempDir work;
      const std::string output = target == "/dev/full" ? target : (work.path() / "out.c").string();
      std::fflush(stdout);
      std::string log = (dir.path() / "console.txt").string();
      pid_t pid = fork();
      if (pid == 0) {
        rlimit limit{200000, 200000};  // well inside the table of about 2 MB
        setrlimit(RLIMIT_FSIZE, &limit);
        Result result = run_main({"-e", "-j", threads, main_file, output});
        std::FILE* out = std::fopen(log.c_str(), "w");
        std::fputs(result.console.c_str(), out);
        std::fclose(out);
        _exit(result.status);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(test::read_file(log),
                "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nUnable to write file: " +
                    output + "\n");
      EXPECT_TRUE(fs::is_empty(work.path()));
    }
  }
}

// -j takes the next argument, as -s does, and only its second character
// counts; a count that is no number from 1 to 64 is a counted error, and
// nothing is compiled.
TEST(ThreadedTable, ThreadCountOnTheCommandLine) {
  test::TempDir dir;
  const std::string main_file = dir.file("m.tdl", "struct m { int x; };\n").string();
  const std::string out = (dir.path() / "out.c").string();
  const std::string banner = "tdlpos version 0.90\n\n";
  const std::string compiled = banner + "0 error(s), 0 warning(s)\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string console;
    int status;
  };
  auto refused = [&](const std::string& count) {
    return banner + "Error: Thread count -" + count +
           "- is not a number from 1 to 64; nothing compiled\n";
  };
  const Case kCases[] = {
      {{"-j", "1", main_file, out}, compiled, 0},
      {{"-j", "64", main_file, out}, compiled, 0},
      {{"-jobs", "3", main_file, out}, compiled, 0},
      {{"-j", "8", "-j", "2", main_file, out}, compiled, 0},
      {{"-j"}, banner + "Invalid command line format. Use: -j <threads>\n", 2},
      {{"-s", "t", "-j"}, banner + "Invalid command line format. Use: -j <threads>\n", 2},
      {{"-j", "0", main_file, out}, refused("0"), 2},
      {{"-j", "65", main_file, out}, refused("65"), 2},
      {{"-j", "-1", main_file, out}, refused("-1"), 2},
      {{"-j", "4x", main_file, out}, refused("4x"), 2},
      {{"-j", "", main_file, out}, refused(""), 2},
      {{"-j", " 4", main_file, out}, refused(" 4"), 2},
      {{"-j", "99999999999999999999", main_file, out}, refused("99999999999999999999"), 2},
      {{"-j", main_file, out}, refused(main_file), 2},
  };
  for (const Case& c : kCases) {
    std::string joined;
    for (const std::string& argument : c.arguments) joined += "[" + argument + "]";
    SCOPED_TRACE(joined);
    fs::remove(out);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "-e");
    Result result = run_main(arguments);
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(fs::exists(out), c.status == 0);
  }
}

}  // namespace
}  // namespace tdl
