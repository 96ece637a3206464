// Failures around the generated file: it cannot be opened, a write to it
// fails (a full device, a file size limit, a closed pipe), and the order of
// console text and generated text when both go to the same place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "generator/tagtable.h"
#include "model/console.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

constexpr char kTwoDefinitions[] = "struct a { int x; };\nstruct b { int y; };\n";

using test::TempDir;

// A table of an earlier run: it begins with the generated file's banner
// lines, so a run may replace it.
const std::string kOlderTable =
    "//\n//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\nan older table\n";

// Reads, resolves and writes the table to ap_path in this process, with the
// console captured. Returns the console text of the write.
std::string write_table(test::Run& run, const fs::path& main_file, const char* ap_path) {
  EXPECT_EQ(run.resolve({{main_file.string(), test::read_file(main_file)}}), 1);
  run.console();
  const std::string input = main_file.string();
  run.state.input_path = input.c_str();
  write_tag_table(run.state, ap_path);
  run.state.input_path = nullptr;
  return run.console();
}

TEST(OutputFailure, UnopenableFileIsReportedAndCountedWithoutWarnings) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const std::string output = (dir.path() / "missing" / "out.c").string();
  test::Run run;
  // b is referenced by nothing, but no table exists to refer to it.
  EXPECT_EQ(write_table(run, main_file, output.c_str()), "Unable to open file: " + output + "\n");
  EXPECT_EQ(run.state.error_count, 1);
}

TEST(OutputFailure, FullDeviceIsReportedAndCounted) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  test::Run run;
  EXPECT_EQ(write_table(run, main_file, "/dev/full"), "Unable to write file: /dev/full\n");
  EXPECT_EQ(run.state.error_count, 1);
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device is never removed
}

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // everything the child wrote to standard output
};

// Runs body in a child process whose standard output is a pipe read here.
ChildResult run_in_child(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    console_capture(false);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

int tdl_main_with(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tdlpos");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return tdl_main(static_cast<int>(argv.size() - 1), argv.data());
}

std::string many_members(int count) {
  std::string text = "struct big {\n";
  for (int i = 0; i < count; ++i) text += "  int member" + std::to_string(i) + ";\n";
  return text + "};\n";
}

// A file size limit makes the write fail part way, either while the table
// is written in blocks or only when the last block is written at close.
// The partial file, which replaced an older one, must not stay behind.
TEST(OutputFailure, PartialRegularFileIsRemoved) {
  for (int members : {300, 60000}) {
    SCOPED_TRACE(std::to_string(members) + " members");
    TempDir dir;
    fs::path main_file = dir.file("main.tdl", many_members(members));
    fs::path output = dir.file("out.c", kOlderTable);
    ChildResult child = run_in_child([&] {
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, SIG_IGN);
      tdl_main_with({main_file.string(), output.string()});
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nUnable to write file: " +
                             output.string() + "\n");
    EXPECT_FALSE(fs::exists(output));
    // Nothing else was left behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// The reader of the generated text has gone away: the run is not ended by
// the broken pipe, it reports the failure and leaves the pipe alone.
TEST(OutputFailure, ClosedPipeIsReported) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  ChildResult child = run_in_child([&] {
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    close(fds[0]);
    dup2(fds[1], 3);
    tdl_main_with({main_file.string(), "/dev/fd/3"});
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out,
            "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nUnable to write file: /dev/fd/3\n");
}

// With the generated file on standard output as well, every console text
// stands where the run produced it: banner and totals before the file,
// the unreferenced-definition warning after it.
TEST(ConsoleOrder, ConsoleIsFlushedBeforeTheOutputFileIsOpened) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  ChildResult child = run_in_child([&] { tdl_main_with({main_file.string(), "/dev/stdout"}); });
  EXPECT_EQ(child.status, 0);
  const std::string head = "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n//\n";
  const std::string tail =
      "struct stdl_tag_info mtdl_a[] = {\n"
      "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // a\n"
      "/*   1 */    \"x\",                     NULL,\n"
      "/*   2 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // b\n"
      "/*   3 */    \"y\",                     NULL,\n"
      "             gtdl_is_struct, NULL };\n\n"
      "Warning: b               : has not been referenced\n";
  EXPECT_EQ(child.out.compare(0, head.size(), head), 0) << child.out;
  ASSERT_GE(child.out.size(), tail.size());
  EXPECT_EQ(child.out.substr(child.out.size() - tail.size()), tail) << child.out;
}

TEST(ConsoleOrder, BannerComesBeforeUsageTextWrittenToStandardOutput) {
  ChildResult child = run_in_child([] { tdl_main_with({"-?", "/dev/stdout"}); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out.rfind("tdlpos version 0.90\n\n\n                     tdl2tag          ", 0),
            0u)
      << child.out;
  EXPECT_NE(child.out.find("                 the tag info.\n"), std::string::npos);
}

// Address space of the process now, from /proc/self/statm (in pages).
std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A schema larger than the memory the build may use: records run out part
// way through the main file. The run must say so and count it, never end
// with "0 error(s)" and no table, and never be killed.
TEST(MemoryLimit, RunningOutWhileReadingIsReportedAndCounted) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer needs an unlimited address space";
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", many_members(400000));
  fs::path output = dir.path() / "out.c";
  ChildResult child = run_in_child([&] {
    // Room for the run's first blocks, far too little for 400,000 records.
    rlim_t budget = address_space_in_use() + (16u << 20);
    rlimit limit{budget, budget};
    setrlimit(RLIMIT_AS, &limit);
    std::fflush(stdout);
    _exit(tdl_main_with({main_file.string(), output.string()}));
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_TRUE(
      std::regex_search(child.out, std::regex("main\\.tdl\\([0-9]+\\) : error: Out of memory\n")))
      << child.out;
  std::smatch totals;
  ASSERT_TRUE(std::regex_search(child.out, totals,
                                std::regex("\n([0-9]+) error\\(s\\), 0 warning\\(s\\)\n")))
      << child.out;
  EXPECT_GE(std::stoi(totals[1].str()), 1);
  EXPECT_FALSE(fs::exists(output));
}

// -e: 1 after any reported error, 2 when no compile was started, else 0;
// without it 0 on every path.
TEST(ExitStatus, StrictStatusSaysWhatHappened) {
  TempDir dir;
  const std::string good = dir.file("good.tdl", kTwoDefinitions).string();
  const std::string bad = dir.file("bad.tdl", "struct a { int x;\n").string();
  const std::string out = (dir.path() / "out.c").string();
  const std::string unopenable = (dir.path() / "missing" / "out.c").string();
  const std::string help = (dir.path() / "help.txt").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"-e", good, out}, 0},
      {{"-s", "name", "-e", good, out}, 0},
      {{"-e", good, "+", good}, 0},  // checked only, no output file
      {{"-e", "-?"}, 0},
      {{"-e", "-?", help}, 0},
      {{"-e", bad, out}, 1},
      {{"-e", good, unopenable}, 1},
      {{"-e"}, 2},
      {{"-e", good}, 2},
      {{"-e", "-s"}, 2},
      {{bad, out}, 0},
      {{good, unopenable}, 0},
      {{good}, 0},
      {{"-s"}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE(line);
    ChildResult child = run_in_child([&] {
      int status = tdl_main_with(c.arguments);
      std::fflush(stdout);
      _exit(status);
    });
    EXPECT_EQ(child.status, c.status) << child.out;
  }
}

}  // namespace
}  // namespace tdl
