// The command line: which file names are taken for slipped flags.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "test_support.h"

namespace tdl {
namespace {

using Result = test::MainResult;
using test::run_main;

// An output name that looks like a flag stops the run before the main file
// is read; any other name lets the run go on to its (missing) main file, so
// that nothing is written either way.
TEST(CommandLine, OutputNamesThatLookLikeFlags) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "missing.tdl").string();
  const std::string banner = "tdlpos version 0.90\n\n";
  const char* const kFlagLooking[] = {"-s", "-e", "-H", "-c", "-j", "-?", "-x", "-Z",
                                      "-sfoo", "--help", "--x", "--diagnostics-json"};
  const char* const kNames[] = {"-", "-1.c", "+", "--", "---x", "--1", "-_a", "-.c", "-\xC3\xA9",
                                "-?x", "x-s", "out.c"};
  for (const char* name : kFlagLooking) {
    SCOPED_TRACE(name);
    Result result = run_main({"-e", missing, name});
    EXPECT_EQ(result.console,
              banner + "Error: Output file -" + name + "- looks like a flag; not written\n");
    EXPECT_EQ(result.status, 2);
  }
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    Result result = run_main({"-e", missing, name});
    EXPECT_EQ(result.console, banner + missing + "(1) : error: Unable to open file: " + missing +
                                  "\n1 error(s), 0 warning(s)\n");
    EXPECT_EQ(result.status, 1);
  }
}

// Every name of the run is checked, each refusal is said, and arguments
// after a refused output are not warned about: the run never got that far.
TEST(CommandLine, EveryFlagLookingNameIsRefused) {
  test::TempDir dir;
  const std::string main_file = dir.file("m.tdl", "struct m { int x; };\n").string();
  Result result = run_main({"--diagnostics-json", "--x", "-H", "-e", main_file, "-c", "out.c"});
  EXPECT_EQ(result.console,
            "tdlpos version 0.90\n\n"
            "Error: Output file --c- looks like a flag; not written\n"
            "Error: Header file --e- looks like a flag; not written\n"
            "Error: Diagnostics file ---x- looks like a flag; not written\n");
  EXPECT_EQ(result.status, 0);
}

// The ignored arguments are named as typed, joined by single blanks, and the
// warning reaches the diagnostics file like every diagnostic of a compile.
TEST(CommandLine, ArgumentsAfterTheOutputAreNamed) {
  test::TempDir dir;
  const std::string main_file = dir.file("m.tdl", "struct m { int x; };\n").string();
  const std::string out = (dir.path() / "out.c").string();
  const std::string json = (dir.path() / "d.json").string();
  Result result =
      run_main({"-e", "--diagnostics-json", json, main_file, out, "+", "two  words", "", "-s"});
  EXPECT_EQ(result.console,
            "tdlpos version 0.90\n\n"
            "Warning: Arguments after the output file are ignored: + two  words  -s\n"
            "0 error(s), 0 warning(s)\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(test::read_file(json).find("\"code\": \"ignored-arguments\""), std::string::npos)
      << test::read_file(json);
  EXPECT_NE(test::read_file(out).find("mtdl_m[]"), std::string::npos);
}

}  // namespace
}  // namespace tdl
