// Failures around the generated file: it cannot be opened, a write to it
// fails (a full device, a file size limit, a closed pipe), a run is ended by
// a signal or races another one, and the order of console text and
// generated text when both go to the same place.

#include <fcntl.h>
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
      {{"-e", good, good}, 1},  // refused: the output is the main file
      {{"-e", "-?", "/dev/full"}, 1},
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
// is left; after SIGKILL the path still holds the old table whole.
TEST(OutputSafety, RunEndedBySignalLeavesTheOldTableWhole) {
  TempDir dir;
  const int definitions = kSanitized ? 20000 : 150000;
  std::string generate = "python3 '" + std::string(TDL_SOURCE_DIR) + "/bench/gen_schema.py' -n " +
                         std::to_string(definitions) + " -k 1 -o '" + dir.path().string() +
                         "' > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path output = dir.file("out.c", kOlderTable);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    pid_t pid = start_child([&] {
      return tdl_main_with({(dir.path() / "main.tdl").string(), "+",
                            (dir.path() / "lib1.tdl").string(), output.string()});
    });
    ASSERT_GT(pid, 0);
    // Sent once the table is well under way.
    for (int wait = 0; wait < 6000 && temporary_size(dir.path()) < (4u << 20); ++wait) {
      usleep(10000);
    }
    EXPECT_GE(temporary_size(dir.path()), 4u << 20);
    kill(pid, signal_number);
    EXPECT_EQ(wait_child(pid), 128 + signal_number);
    EXPECT_EQ(test::read_file(output), kOlderTable);
    if (signal_number == SIGKILL) {
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind(".out.c.", 0) == 0) fs::remove(entry.path());
      }
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib1.tdl", "main.tdl", "out.c"}));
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
      static const std::regex time("// Generated: [^\n]*");
      return std::regex_replace(x, time, "") == std::regex_replace(y, time, "");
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
