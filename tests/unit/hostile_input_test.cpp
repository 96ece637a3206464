// Hostile input on the reader's side: crafted definition files and file
// names that once planted code in the generated file, or lost definitions
// without a word. Each is run through the program's entry; every generated
// file that must compile is compiled by each C and C++ compiler at hand, in
// modes with and without trigraphs, and must define nothing but the table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "reader/parser.h"
#include "reader/tokenizer.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

using test::compile_problems;

struct Outcome {
  std::string console;
  bool written;
  std::string table_file;
  std::string header_file;  // with a header path: what it holds
};

// One run through the program's entry, console captured, with -H when a
// header path is given. The output and header paths hold nothing beforehand.
Outcome run_compiler(const std::vector<std::string>& files, const fs::path& output,
                     const fs::path& header = {}) {
  fs::remove(output);
  std::vector<std::string> arguments = {"tdlpos"};
  if (!header.empty()) {
    fs::remove(header);
    arguments.push_back("-H");
    arguments.push_back(header.string());
  }
  arguments.push_back(files[0]);
  for (std::size_t i = 1; i < files.size(); ++i) {
    arguments.push_back("+");
    arguments.push_back(files[i]);
  }
  arguments.push_back(output.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Console console = captured_console();
  tdl_main(static_cast<int>(arguments.size()), argv.data(), &console);
  Outcome outcome{console_take(console), fs::exists(output), "", ""};
  if (outcome.written) outcome.table_file = test::read_file(output);
  if (!header.empty()) outcome.header_file = test::read_file(header);
  return outcome;
}

constexpr char kDefinition[] = "struct m { int a; struct s { int b; }; };\n";

struct HostileCase {
  const char* what;
  std::string main_name;
  std::string main_text;
  std::string library_name;  // empty: no library
  // Text the console holds; "@" stands for the main file's path.
  std::string console;
  bool table;                    // a table is written, and must compile
  std::string generated;  // text the generated file holds, if any
  std::string output_name = "table.c";
  std::string header_text = "";  // text the header holds, if any
};

const std::string kNul(1, '\0');

const HostileCase kHostileCases[] = {
    // Leading comment lines: a bare CR ends a C comment line, a backslash at
    // the end of one (also after blanks, also as the trigraph ??/) joins the
    // next line to it. A cut at a NUL byte or at 255 characters makes the
    // include line the next line.
    {"bare CR in a preamble line", "m.tdl", "// note\rint planted;\n" + std::string(kDefinition),
     "", "0 error(s), 0 warning(s)\n", true, "//  note int planted;\n\n#include"},
    {"CR LF line ends stay", "m.tdl", "// note\r\n// more\r\n" + std::string(kDefinition), "",
     "0 error(s), 0 warning(s)\n", true, "//  note\r\n//  more\r\n\n#include"},
    {"backslash before a NUL", "m.tdl", "// ab\\" + kNul + "cd\n" + kDefinition, "",
     "0 error(s), 0 warning(s)\n", true, "//  ab\\.\n#include"},
    {"backslash and blanks before a NUL", "m.tdl", "// ab\\ \t" + kNul + "\n" + kDefinition, "",
     "0 error(s), 0 warning(s)\n", true, "//  ab\\ \t.\n#include"},
    {"trigraph backslash before a NUL", "m.tdl", "// ab?\?/" + kNul + "\n" + kDefinition, "",
     "0 error(s), 0 warning(s)\n", true, "//  ab?\?/.\n#include"},
    {"backslash as the 255th character", "m.tdl",
     "//" + std::string(252, 'x') + "\\rest\n" + kDefinition, "", "0 error(s), 0 warning(s)\n",
     true, std::string(252, 'x') + "\\.\n#include"},
    {"backslash lines inside the preamble", "m.tdl",
     "// one\\\n// two\\" + kNul + "\n// three\n" + kDefinition, "", "0 error(s), 0 warning(s)\n",
     true, "//  one\\.\n//  two\\//  three\n\n#include"},
    // File names go into the "// From:" and library lines.
    {"newline in the main file's name", "m\nint planted;\n.tdl", kDefinition, "",
     "0 error(s), 0 warning(s)\n", true, "m int planted; .tdl\n"},
    {"CR and newline in a library's name", "m.tdl", kDefinition, "l\rint planted;\n.tdl",
     "0 error(s), 0 warning(s)\n", true, "l int planted; .tdl\n"},
    // The output and main file's paths go into the header's comment line.
    {"newline and backslash in the output's name", "m.tdl", kDefinition, "",
     "0 error(s), 0 warning(s)\n", true, "", "t\\\nint planted;\\\r\n.c",
     "t\\ int planted;\\  .c, generated from "},
    {"newline and backslash in the main file's name, in the header", "m\\\nint planted;\\",
     kDefinition, "", "0 error(s), 0 warning(s)\n", true, "m\\ int planted;\\.\n", "table.c",
     "m\\ int planted;\\.\n\n#ifndef"},
    // Definitions dropped behind a top-level '}' are reported.
    {"text after a top-level '}'", "m.tdl",
     std::string(kDefinition) + "}\n// gone:\nstruct lost { int c; };\n", "",
     "@(2) : warning: Definitions end at this '}'; the rest of the file is not read\n"
     "0 error(s), 1 warning(s)\n",
     true, "struct stdl_tag_info mtdl_m[]"},
    {"a '}' met while skipping after an error", "m.tdl",
     std::string(kDefinition) + "int 9 }\nstruct lost { int c; };\n", "",
     "@(2) : error: Invalid format for an identifier: 9\n"
     "@(2) : warning: Definitions end at this '}'; the rest of the file is not read\n"
     "1 error(s), 1 warning(s)\n",
     false, ""},
    {"only comments after a top-level '}'", "m.tdl", std::string(kDefinition) + "}\n// end\n",
     "", "0 error(s), 0 warning(s)\n", true, ""},
    // A comment that the end of the file closes is said, at its "/*".
    {"an unterminated comment after a top-level '}'", "m.tdl",
     std::string(kDefinition) + "}\n// end\n/* unterminated",
     "@(4) : warning: Comment is not closed; the rest of the file is not read\n",
     "0 error(s), 1 warning(s)\n", true, ""},
};

std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, path);
    at += path.size();
  }
  return text;
}

TEST(HostileInput, NothingLeavesACommentAndNothingIsLostSilently) {
  test::TempDir dir;
  for (const HostileCase& c : kHostileCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files = {dir.file(c.main_name, c.main_text).string()};
    if (!c.library_name.empty()) {
      files.push_back(dir.file(c.library_name, "struct lib { int z; };\n").string());
    }
    const fs::path output = dir.path() / c.output_name;
    const fs::path header = dir.path() / "table.h";
    Outcome outcome = run_compiler(files, output, header);
    EXPECT_NE(outcome.console.find(with_path(c.console, files[0])), std::string::npos)
        << outcome.console;
    ASSERT_EQ(outcome.written, c.table) << outcome.console;
    if (!c.table) continue;
    EXPECT_NE(outcome.table_file.find(c.generated), std::string::npos) << outcome.table_file;
    EXPECT_NE(outcome.header_file.find(c.header_text), std::string::npos) << outcome.header_file;
    EXPECT_EQ(compile_problems(output, "mtdl_m"), "") << outcome.table_file;
    // The header, and the table behind it in one unit: the header may
    // declare the table, nothing more, and the two must agree.
    const fs::path both = dir.path() / "header_and_table.c";
    dir.file(both.filename().string(), outcome.header_file + outcome.table_file);
    EXPECT_EQ(compile_problems(both, "mtdl_m"), "") << outcome.header_file;
  }
}

// A read error that the system reports, not one made by the tests: reading
// /proc/self/mem from its start, an address nothing is mapped at, fails.
TEST(HostileInput, ReadErrorOfTheSystemIsAnError) {
  test::Run run;
  EXPECT_EQ(parse_file(run.state, "/proc/self/mem"), PARSE_ERROR);
  EXPECT_EQ(run.console(), "/proc/self/mem(1) : error: Unable to read file: /proc/self/mem\n");
  EXPECT_EQ(run.state.error_count, 1);
}

// The main file is read once: a FIFO as the main file no longer blocks the
// header, which used to open it again. The run happens in a child, so that
// a run that blocks fails the test instead of hanging it.
TEST(HostileInput, FifoAsMainFileIsReadOnce) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "main.tdl";
  const fs::path output = dir.path() / "table.c";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    run_compiler({fifo.string()}, output);
    _exit(0);
  }
  const std::string text = "// first read\n" + std::string(kDefinition);
  bool written = false;
  int status = 0;
  bool ended = false;
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    if (!written) {
      // Opens once the child has opened the FIFO for reading.
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
      }
    }
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the run blocked on its main file";
  }
  ASSERT_TRUE(written);
  std::string table = test::read_file(output);
  EXPECT_NE(table.find("//  first read\n\n#include"), std::string::npos) << table;
}

// Lines are counted in 64 bits; a file is read from a given line on, as if
// that many lines came before it. Records keep 32-bit lines: one that would
// start beyond them ends the file's reading with an error, and nothing
// further is reported.
TEST(HostileInput, LinesBeyondThirtyTwoBits) {
  struct LineCase {
    const char* what;
    std::int64_t first_line;
    std::string text;
    std::string tree;
    std::string console;
  };
  const std::string beyond = "Line number exceeds 2147483647; the rest of the file is not read";
  const LineCase cases[] = {
      {"an element on the last line a record can hold, one on the next", kLastRecordedLine - 1,
       "struct a {\nint b;\nint c; };\nint d;\n", "struct a [a]\n  int b [b]\n",
       test::err(kLastRecordedLine + 1, beyond)},
      {"a plug target beyond", kLastRecordedLine, "plug int x;\ninto a;\n", "",
       test::err(kLastRecordedLine + 1, beyond)},
      {"diagnostics far beyond", std::int64_t{1} << 32, "\n}\n\nrest", "",
       test::warn((std::int64_t{1} << 32) + 1, test::kDefinitionsEnd)},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Run run;
    int status = parse_memory(run.state, "t.tdl", c.text.data(), c.text.size(), c.first_line);
    EXPECT_EQ(run.console(), c.console);
    EXPECT_EQ(test::dump_tree(run.state, run.state.modules->elements), c.tree);
    EXPECT_EQ(status == PARSE_OK, c.console.find(") : error: ") == std::string::npos);
  }
}

}  // namespace
}  // namespace tdl
