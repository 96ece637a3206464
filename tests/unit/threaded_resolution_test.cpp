// Link expansion and the checks on threads: the trees that share no list with another are
// walked apart, and the console and table are those of the run on one
// thread: messages in their place between those of the shared trees,
// reference counts, links to empty structures.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

// Many definitions, every seventh with an unknown link, every fifth with a
// link that has a cardinality of its own as its target has one, links to
// an empty structure and to definitions of the library, and plugs grafted
// into some definitions (whose trees then share lists with the plug's).
// The checks after the links have something to say in many trees: repeated
// tags and names, reversed ranges, a repeated definition name.
std::string definitions(int count, bool plugs) {
  std::string text = "import lib;\nimport nowhere;\nstruct hollow { };\n"
                     "struct counted [2..3] { int c; };\n";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    text += "struct d" + n + " {\n    int a;\n    struct in {\n        hollow h;\n        lib::used u;\n";
    if (i % 7 == 3) text += "        missing" + n + " m;\n";
    if (i % 5 == 1) text += "        counted k [1..2];\n";
    if (i > 0) text += "        d" + std::to_string(i - 1) + " back;\n";
    if (i % 11 == 2) text += "        int a; ascii <9..1> a2 as a;\n        int a;\n";
    text += "    };\n";
    if (i % 13 == 6) text += "    union u { int x; int y as x; };\n    int <3..-3> r;\n";
    text += "};\n";
    if (i % 17 == 8) text += "struct d" + n + " { int again; int again; };\n";
    if (plugs && i % 9 == 4) {
      text += "plug struct p" + n + " { nowhere" + n + " x; hollow y; int <2..1> y; }; into d" + n +
              ".in, d" +
              std::to_string(i / 2) + ";\n";
    }
  }
  return text;
}

TEST(ThreadedResolution, ConsoleAndTableAreThoseOfOneThread) {
  setenv("TDL_PARALLEL_MIN_BYTES", "0", 1);
  const std::string library = "module lib\nstruct used { int u; };\nstruct unused { int v; };\n";
  struct Case {
    const char* name;
    std::string main_text;
  };
  const Case kCases[] = {
      {"no plugs", definitions(400, false)},
      {"plugs grafted into some trees", definitions(400, true)},
      // A top-level link: every tree is walked on one thread.
      {"a top-level link", definitions(50, true) + "d3 alias;\nstruct user { alias a; };\n"},
  };
  for (const auto& [name, main_text] : kCases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string main_file = dir.file("main.tdl", main_text).string();
    const std::string lib_file = dir.file("lib.tdl", library).string();
    const std::string output = (dir.path() / "out.c").string();
    std::string reference_table, reference_console;
    for (const char* threads : {"1", "2", "4", "8"}) {
      SCOPED_TRACE(std::string("-j ") + threads);
      test::MainResult result = test::run_main({"-j", threads, main_file, "+", lib_file, output});
      std::string table = test::without_time(test::read_file(output));
      if (reference_table.empty()) {
        reference_table = table;
        reference_console = result.console;
        // What the threads must keep in its place.
        ASSERT_NE(result.console.find("Unable to expand definition of -missing3- in -m-"),
                  std::string::npos)
            << result.console;
        ASSERT_NE(result.console.find("Illegal duplicate cardinality"), std::string::npos);
        ASSERT_NE(result.console.find("unused          : has not been referenced"),
                  std::string::npos);
        for (const char* check : {"Unknown module -nowhere-", "Duplicate member name -a- in -in-",
                                  "Illegal duplicate tag -a- of -a2- in -in-",
                                  "Illegal duplicate tag -x- of alternative -y-",
                                  "Reversed value range <3..-3> of -r-",
                                  "Duplicate definition name -d8-"}) {
          ASSERT_NE(result.console.find(check), std::string::npos) << check;
        }
        continue;
      }
      EXPECT_EQ(result.console, reference_console);
      EXPECT_TRUE(table == reference_table) << "the table differs";
    }
  }
  unsetenv("TDL_PARALLEL_MIN_BYTES");
}

}  // namespace
}  // namespace tdl
