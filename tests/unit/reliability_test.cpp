// Failures around the generated file: it cannot be opened, a write to it
// fails (a full device, a file size limit, a closed pipe), a run is ended by
// a signal or races another one, and the order of console text and
// generated text when both go to the same place.

#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs body in a child process whose standard output is a pipe read here;
// with ap_err its standard error goes to that file.
ChildResult run_in_child(const std::function<void()>& body, const char* ap_err = nullptr) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    if (ap_err != nullptr) {
      int err = open(ap_err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) _exit(120);
      dup2(err, 2);
    }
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
    // SIGXFSZ keeps its default action: the run ignores it while it writes.
    ChildResult child = run_in_child([&] {
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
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

// A usage text that cannot be written whole is reported; a regular file
// that held an older usage text is removed with the temporary.
TEST(OutputFailure, FailedUsageTextIsReported) {
  ChildResult full = run_in_child([] { tdl_main_with({"-?", "/dev/full"}); });
  EXPECT_EQ(full.out, "tdlpos version 0.90\n\nUnable to write file: /dev/full\n");
  TempDir dir;
  const fs::path help = dir.file("help.txt", "\n                     tdl2tag          older\n");
  ChildResult limited = run_in_child([&] {
    rlimit limit{256, 256};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    tdl_main_with({"-?", help.string()});
  });
  EXPECT_EQ(limited.out, "tdlpos version 0.90\n\nUnable to write file: " + help.string() + "\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));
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

// The generated file on the pipe that standard output is: the pipe gets the
// table alone, so that a compiler reading it sees C, and the console text
// goes to standard error, in its order.
TEST(ConsoleOrder, PipeOfStandardOutputGetsTheTableAlone) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const fs::path err = dir.path() / "err.txt";
  ChildResult child =
      run_in_child([&] { tdl_main_with({main_file.string(), "/dev/stdout"}); }, err.c_str());
  EXPECT_EQ(child.status, 0);
  const std::string tail =
      "struct stdl_tag_info mtdl_a[] = {\n"
      "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // a\n"
      "/*   1 */    \"x\",                     NULL,\n"
      "/*   2 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // b\n"
      "/*   3 */    \"y\",                     NULL,\n"
      "             gtdl_is_struct, NULL };\n\n";
  EXPECT_EQ(child.out.rfind("//\n//                  W A R N I N G:", 0), 0u) << child.out;
  ASSERT_GE(child.out.size(), tail.size());
  EXPECT_EQ(child.out.substr(child.out.size() - tail.size()), tail) << child.out;
  EXPECT_EQ(test::read_file(err),
            "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n"
            "Warning: b               : has not been referenced\n");
}

// The usage text on the pipe of standard output: the banner goes to
// standard error.
TEST(ConsoleOrder, UsageTextOnThePipeOfStandardOutputComesAlone) {
  TempDir dir;
  const fs::path err = dir.path() / "err.txt";
  ChildResult child = run_in_child([] { tdl_main_with({"-?", "/dev/stdout"}); }, err.c_str());
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out.rfind("\n                     tdl2tag          ", 0), 0u) << child.out;
  EXPECT_NE(child.out.find("                 the tag info.\n"), std::string::npos);
  EXPECT_EQ(test::read_file(err), "tdlpos version 0.90\n\n");
}

// The output names a FIFO that standard output writes to as well: the
// reader of the FIFO gets the table alone.
TEST(ConsoleOrder, FifoOfStandardOutputGetsTheTableAlone) {
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const fs::path fifo = dir.path() / "out.fifo";
  const fs::path err = dir.path() / "err.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChildResult child = run_in_child(
      [&] {
        int test_pipe = dup(1);
        int fd = open(fifo.c_str(), O_RDWR);  // read and write: the open does not wait
        if (test_pipe < 0 || fd < 0) _exit(121);
        dup2(fd, 1);
        int status = tdl_main_with({main_file.string(), fifo.string()});
        std::fflush(stdout);
        // What the FIFO holds (less than its buffer), passed on to the test.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
          if (write(test_pipe, buffer, static_cast<std::size_t>(n)) != n) _exit(122);
        }
        _exit(status);
      },
      err.c_str());
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out.rfind("//\n//                  W A R N I N G:", 0), 0u) << child.out;
  EXPECT_EQ(child.out.find("tdlpos version"), std::string::npos) << child.out;
  EXPECT_EQ(test::read_file(err),
            "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n"
            "Warning: b               : has not been referenced\n");
}

// Address space of the process now, from /proc/self/statm (in pages).
std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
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
  // Memory that earlier tests of this process freed stays mapped: it counts
  // as in use, yet the run can take it without reaching the limit. A member
  // takes more than 100 bytes of records and texts, so the schema outgrows
  // that memory as well.
  const std::size_t free_heap = mallinfo2().fordblks;
  const int members =
      static_cast<int>(std::max<std::size_t>(400000, (free_heap + (32u << 20)) / 100));
  TempDir dir;
  fs::path main_file = dir.file("main.tdl", many_members(members));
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

// ---------------------------------------------------------------------------
// The path holds the whole new table or what it held before

// Runs body in a child whose standard output and error go to the named
// files (or are dropped) and returns its id; the child ends with body's
// result.
pid_t start_child(const std::function<int()>& body, const char* ap_out = "/dev/null",
                  const char* ap_err = "/dev/null") {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(ap_out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(ap_err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(120);
  dup2(out, 1);
  dup2(err, 2);
  alarm(120);  // a run that blocks ends the test instead of hanging it
  int status = body();
  std::fflush(stdout);
  _exit(status);
}

int wait_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// -e: 1 after any reported error, 2 when no compile was started, else 0;
// without it 0 on every path. Standard output is the pipe the test reads,
// or the named file.
TEST(ExitStatus, StrictStatusSaysWhatHappened) {
  TempDir dir;
  const std::string good = dir.file("good.tdl", kTwoDefinitions).string();
  const std::string bad = dir.file("bad.tdl", "struct a { int x;\n").string();
  const std::string empty = dir.file("empty.tdl", "// nothing here\n").string();
  // Said but not counted: the totals line shows no error.
  const std::string mask = dir.file("mask.tdl", "struct a { int <^33> x; };\n").string();
  const std::string out = (dir.path() / "out.c").string();
  const std::string unopenable = (dir.path() / "missing" / "out.c").string();
  const std::string help = (dir.path() / "help.txt").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* standard_output = nullptr;
  } cases[] = {
      {{"-e", good, out}, 0},
      {{"-s", "name", "-e", good, out}, 0},
      {{"-e", good, "+", good}, 0},  // checked only, no output file
      {{"-e", "-?"}, 0},
      {{"-e", "-?", help}, 0},
      {{"-e", empty, "+", good}, 0},  // nothing to write, and no output named
      {{"-e", bad, out}, 1},
      {{"-e", good, unopenable}, 1},
      {{"-e", good, good}, 1},  // refused: the output is the main file
      {{"-e", "-?", "/dev/full"}, 1},
      {{"-e", empty, out}, 1},  // an output named, and no table written
      {{"-e", mask, out}, 1},
      {{"-e", "-?"}, 1, "/dev/full"},
      {{"-e", good, out}, 1, "/dev/full"},
      {{"-e"}, 2},
      {{"-e", good}, 2},
      {{"-e", "-s"}, 2},
      {{bad, out}, 0},
      {{good, unopenable}, 0},
      {{empty, out}, 0},
      {{mask, out}, 0},
      {{"-?"}, 0, "/dev/full"},
      {{good}, 0},
      {{"-s"}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " " + argument;
    if (c.standard_output != nullptr) line += std::string(" > ") + c.standard_output;
    SCOPED_TRACE(line);
    auto body = [&] {
      int status = tdl_main_with(c.arguments);
      std::fflush(stdout);
      _exit(status);
    };
    if (c.standard_output == nullptr) {
      ChildResult child = run_in_child(body);
      EXPECT_EQ(child.status, c.status) << child.out;
    } else {
      EXPECT_EQ(wait_child(start_child([&] { body(); return 0; }, c.standard_output)), c.status);
    }
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The size of the temporary beside out.c, or 0 while there is none.
std::uintmax_t temporary_size(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    std::error_code ignored;
    if (name.rfind(".out.c.", 0) == 0) return fs::file_size(entry.path(), ignored);
  }
  return 0;
}

// A run ended while it writes a table of a hundred MB and more: after
// SIGINT, SIGTERM and SIGHUP the path holds the old table and nothing else
// is left; after SIGKILL the path still holds the old table whole. A signal
// that comes too late, once the table is renamed into place (the rows are
// written in large chunks, and a loaded machine may not look for a while),
// must find the new table whole; the run is then tried again, until a
// signal has caught it while it wrote.
TEST(OutputSafety, RunEndedBySignalLeavesTheOldTableWhole) {
  TempDir dir;
  const int definitions = kSanitized ? 20000 : 150000;
  std::string generate = "python3 '" + std::string(TDL_SOURCE_DIR) + "/bench/gen_schema.py' -n " +
                         std::to_string(definitions) + " -k 1 -o '" + dir.path().string() +
                         "' > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path output = dir.path() / "out.c";
  auto start_run = [&] {
    return start_child([&] {
      setenv("SOURCE_DATE_EPOCH", "1", 1);
      return tdl_main_with({(dir.path() / "main.tdl").string(), "+",
                            (dir.path() / "lib1.tdl").string(), output.string()});
    });
  };
  pid_t whole_run = start_run();
  ASSERT_GT(whole_run, 0);
  ASSERT_EQ(wait_child(whole_run), 0);
  const std::string new_table = test::read_file(output);
  ASSERT_GT(new_table.size(), std::size_t{8} << 20);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool caught_while_writing = false;
    for (int attempt = 0; attempt < 5 && !caught_while_writing; ++attempt) {
      dir.file("out.c", kOlderTable);
      pid_t pid = start_run();
      ASSERT_GT(pid, 0);
      // Sent once the table is well under way.
      std::error_code ignored;
      for (int wait = 0; wait < 60000 && temporary_size(dir.path()) < (4u << 20) &&
                         fs::file_size(output, ignored) == kOlderTable.size();
           ++wait) {
        usleep(1000);
      }
      kill(pid, signal_number);
      int status = wait_child(pid);
      const std::string table = test::read_file(output);
      if (table == kOlderTable) {
        caught_while_writing = true;
        EXPECT_EQ(status, 128 + signal_number);
      } else {
        ASSERT_EQ(table.size(), new_table.size());
        ASSERT_TRUE(table == new_table) << "neither the old table nor the new one whole";
      }
      if (signal_number == SIGKILL) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
          if (entry.path().filename().string().rfind(".out.c.", 0) == 0) fs::remove(entry.path());
        }
      }
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib1.tdl", "main.tdl", "out.c"}));
    }
    EXPECT_TRUE(caught_while_writing) << "every signal came after the table was in place";
  }
}

// Waits until the folder holds an entry whose name begins with ap_prefix.
bool wait_for_entry(const fs::path& dir, const std::string& ap_prefix) {
  for (int wait = 0; wait < 3000; ++wait) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(ap_prefix, 0) == 0) return true;
    }
    usleep(10000);
  }
  return false;
}

// Every signal whose default action ends the run removes the temporary
// first. The run holds the diagnostics file's temporary while it waits for
// a writer of its main file, a FIFO.
TEST(OutputSafety, EverySignalThatEndsTheRunRemovesTheTemporary) {
  std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
  TempDir dir;
  const fs::path fifo = dir.path() / "main.tdl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path diagnostics = dir.path() / "d.json";
  for (int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    pid_t pid = start_child([&] {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      return tdl_main_with({"--diagnostics-json", diagnostics.string(), fifo.string(),
                            (dir.path() / "out.c").string()});
    });
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_entry(dir.path(), ".d.json."));
    kill(pid, signal_number);
    // ThreadSanitizer holds a signal back while the run waits in open() for
    // the FIFO's writer: a writer that comes lets the open return and the
    // signal in. Without it the signal has ended the run or does so now.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    EXPECT_EQ(wait_child(pid), 128 + signal_number);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"main.tdl"}));
  }
}

// A run ended by SIGKILL leaves its temporary; the next run on the same
// output removes it, and nothing that is not a temporary of a run that is
// gone.
TEST(OutputSafety, TemporaryOfAKilledRunIsRemovedByTheNextRun) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  pid_t gone = start_child([] { return 0; });
  ASSERT_EQ(wait_child(gone), 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getpid());
  const std::vector<std::string> kept = {
      ".out.c." + alive + ".Ab12Cd",     // its process still runs
      ".out.c." + dead + ".Ab12C",       // not a temporary's name
      ".out.c." + dead + "x.Ab12Cd",     // nor this
      ".other.c." + dead + ".Ab12Cd",    // the temporary of another file
  };
  dir.file(".out.c." + dead + ".Ab12Cd", "partial");
  for (const std::string& name : kept) dir.file(name, "x");
  ASSERT_EQ(wait_child(start_child([&] {
              return tdl_main_with({main_file.string(), (dir.path() / "out.c").string()});
            })),
            0);
  std::vector<std::string> expected = kept;
  expected.push_back("main.tdl");
  expected.push_back("out.c");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

// A file name at or near the folder's name limit leaves no room for the
// temporary's decorations: it gets a shorter name, and the table is written.
TEST(OutputSafety, NamesNearTheLimitGetAShorterTemporary) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 40);
  for (long length : {name_max, name_max - 1, name_max - 19, name_max - 20}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string name(static_cast<std::size_t>(length), 'n');
    for (bool existing : {false, true}) {
      if (existing) dir.file(name, kOlderTable);
      ChildResult child =
          run_in_child([&] { tdl_main_with({main_file.string(), (dir.path() / name).string()}); });
      EXPECT_EQ(child.out, "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n"
                           "Warning: b               : has not been referenced\n");
      std::string table = test::read_file(dir.path() / name);
      EXPECT_EQ(table.rfind("//\n", 0), 0u);
      EXPECT_NE(table, kOlderTable);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"main.tdl", name}));
    }
    fs::remove(dir.path() / name);
  }
}

// A symlink loop is no file to write: it is reported and stays a link.
TEST(OutputSafety, SymlinkLoopIsUnableToOpenAndStays) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  fs::create_symlink("self", dir.path() / "self");
  fs::create_symlink("b", dir.path() / "a");
  fs::create_symlink("a", dir.path() / "b");
  for (const char* name : {"self", "a"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    test::Run run;
    EXPECT_EQ(write_table(run, main_file, path.c_str()), "Unable to open file: " + path + "\n");
    EXPECT_TRUE(fs::is_symlink(path));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "main.tdl", "self"}));
}

// Runs body in a child as the user nobody when the test runs as root (so
// that folder permissions apply), else as the test's user.
int run_unprivileged(const std::function<int()>& body, const char* ap_out = "/dev/null") {
  return wait_child(start_child(
      [&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 125;
        return body();
      },
      ap_out));
}

// An existing file that may be written, in a folder where no temporary can
// be made or whose sticky bit keeps it from being replaced, is written in
// place; a failed write empties it.
TEST(OutputSafety, FileThatCannotBeReplacedIsWrittenInPlace) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const fs::path big = dir.file("big.tdl", many_members(300));
  struct Case {
    const char* folder;
    fs::perms mode;
    bool needs_root;  // the file must belong to another user
  } cases[] = {
      {"locked", fs::perms(0555), false},
      {"sticky", fs::perms(01777), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.needs_root && geteuid() != 0) continue;
    const fs::path folder = dir.path() / c.folder;
    fs::create_directory(folder);
    const fs::path output = folder / "out.c";
    { std::ofstream(output) << kOlderTable; }
    fs::permissions(output, fs::perms(0666));
    fs::permissions(folder, c.mode);
    if (geteuid() == 0 && !c.needs_root) chown(folder.c_str(), 0, 0);
    const fs::path console = dir.path() / "console.txt";
    EXPECT_EQ(run_unprivileged([&] { return tdl_main_with({"-e", main_file, output}); },
                               console.c_str()),
              0)
        << test::read_file(console);
    std::string table = test::read_file(output);
    EXPECT_EQ(table.rfind("//\n", 0), 0u) << table;
    EXPECT_NE(table, kOlderTable);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.c"}));
    EXPECT_EQ(run_unprivileged(
                  [&] {
                    rlimit limit{4096, 4096};
                    setrlimit(RLIMIT_FSIZE, &limit);
                    return tdl_main_with({"-e", big, output});
                  },
                  console.c_str()),
              1);
    EXPECT_EQ(test::read_file(console),
              "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nUnable to write file: " +
                  output.string() + "\n");
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(fs::file_size(output), 0u);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.c"}));
    fs::permissions(folder, fs::perms(0755));
  }
}

// Two runs writing different tables to one path at the same time leave one
// of the two tables whole.
TEST(OutputSafety, ConcurrentRunsLeaveOneWholeTable) {
  TempDir dir;
  const fs::path first = dir.file("first.tdl", many_members(150000));
  const fs::path second = dir.file("second.tdl", "struct other {\n" +
                                                     many_members(150000).substr(13));
  const fs::path output = dir.path() / "out.c";
  std::string tables[2];
  const fs::path mains[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(wait_child(start_child([&] { return tdl_main_with({mains[i].string(), output}); })),
              0);
    tables[i] = test::read_file(output);
  }
  ASSERT_NE(tables[0], tables[1]);
  for (int round = 0; round < 3; ++round) {
    pid_t a = start_child([&] { return tdl_main_with({first.string(), output.string()}); });
    pid_t b = start_child([&] { return tdl_main_with({second.string(), output.string()}); });
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    std::string table = test::read_file(output);
    auto same_but_time = [](const std::string& x, const std::string& y) {
      auto without_time = [](std::string text) {
        std::size_t at = text.find("// Generated: ");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
      };
      return without_time(x) == without_time(y);
    };
    EXPECT_TRUE(same_but_time(table, tables[0]) || same_but_time(table, tables[1]));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"first.tdl", "out.c", "second.tdl"}));
  }
}

// A FIFO is opened once and gets the whole table, the same bytes a regular
// file gets.
TEST(OutputSafety, FifoReaderGetsTheWholeTable) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", many_members(20000));
  const fs::path regular = dir.path() / "out.c";
  const fs::path fifo = dir.path() / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  ASSERT_EQ(wait_child(start_child([&] { return tdl_main_with({main_file, regular}); })), 0);
  pid_t pid = start_child([&] { return tdl_main_with({main_file.string(), fifo.string()}); });
  unsetenv("SOURCE_DATE_EPOCH");
  std::string received;
  int fd = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_GT(received.size(), 100000u);
  EXPECT_TRUE(received == test::read_file(regular)) << received.size() << " bytes received";
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Through a symlink, the file it points to is replaced and keeps its
// permission bits, and the link stays; a new file gets 0666 less the umask.
// A failed write through the link removes the file it points to and leaves
// no temporary, and the link stays.
TEST(OutputSafety, SymlinkAndPermissionBitsAreKept) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "out.c";
  const fs::path link = dir.path() / "link.c";
  fs::create_symlink(target, link);
  for (fs::perms mode : {fs::perms(0640), fs::perms(0604)}) {
    { std::ofstream(target) << kOlderTable; }
    fs::permissions(target, mode);
    EXPECT_EQ(wait_child(start_child([&] { return tdl_main_with({main_file, link}); })), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(target).rfind("//\n", 0), 0u);
    EXPECT_NE(test::read_file(target), kOlderTable);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, mode);
  }
  const fs::path fresh = dir.path() / "fresh.c";
  for (mode_t mask : {mode_t{022}, mode_t{027}}) {
    fs::remove(fresh);
    EXPECT_EQ(wait_child(start_child([&] {
                umask(mask);
                return tdl_main_with({main_file, fresh});
              })),
              0);
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::mask, fs::perms(0666 & ~mask));
  }
  { std::ofstream(target) << kOlderTable; }
  const fs::path big = dir.file("big.tdl", many_members(300));
  ChildResult child = run_in_child([&] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    tdl_main_with({big.string(), link.string()});
  });
  EXPECT_EQ(child.out, "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\nUnable to write file: " +
                           link.string() + "\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

// /dev/stdout as output while standard output is a file: the file holds the
// table alone, and the console text goes to standard error instead.
TEST(OutputSafety, StandardOutputFileAsOutputGetsNoConsoleText) {
  TempDir dir;
  const fs::path main_file = dir.file("main.tdl", kTwoDefinitions);
  const fs::path out = dir.path() / "out.c";
  const fs::path err = dir.path() / "err.txt";
  EXPECT_EQ(wait_child(start_child([&] { return tdl_main_with({main_file, "/dev/stdout"}); },
                                   out.c_str(), err.c_str())),
            0);
  std::string table = test::read_file(out);
  EXPECT_EQ(table.rfind("//\n//                  W A R N I N G:", 0), 0u) << table;
  EXPECT_EQ(table.find("tdlpos version"), std::string::npos) << table;
  const std::string end = "             gtdl_is_struct, NULL };\n\n";
  ASSERT_GE(table.size(), end.size());
  EXPECT_EQ(table.substr(table.size() - end.size()), end);
  EXPECT_EQ(test::read_file(err),
            "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n"
            "Warning: b               : has not been referenced\n");
}

}  // namespace
}  // namespace tdl
