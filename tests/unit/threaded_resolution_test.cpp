// Link expansion and the checks on threads: the trees that share no list with another are
// walked apart, and the console and table are those of the run on one
// thread: messages in their place between those of the shared trees,
// reference counts, links to empty structures.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "resolution/passes.h"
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

// The definitions' index filled on threads finds what the index filled one
// record after the other finds, and reports the same repeats in the same
// order: names repeated near and far apart, at many thread counts (each
// thread a stretch of the slots, so that probes leave stretches often).
TEST(ThreadedResolution, IndexFilledOnThreadsIsTheOneFilledInOrder) {
  std::deque<std::string> names;
  for (int i = 0; i < 30000; ++i) {
    names.push_back(i % 5 == 0 ? "again" + std::to_string(i % 997) : "name" + std::to_string(i));
  }
  std::deque<Element> elements(names.size());
  std::vector<Element*> records;
  std::vector<std::uint64_t> hashes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    elements[i].name = names[i].c_str();
    records.push_back(&elements[i]);
    hashes.push_back(NameIndex::hash_of(names[i]));
  }
  NameIndex in_order;
  std::vector<std::pair<std::size_t, Element*>> repeats_in_order;
  in_order.add_all(records, hashes, 1, repeats_in_order);
  ASSERT_EQ(repeats_in_order.size(), 6000u - 997u);
  for (int threads : {2, 3, 8, 64}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    NameIndex on_threads;
    std::vector<std::pair<std::size_t, Element*>> repeats;
    on_threads.add_all(records, hashes, threads, repeats);
    EXPECT_EQ(repeats, repeats_in_order);
    for (const std::string& name : names) {
      ASSERT_EQ(on_threads.find(name), in_order.find(name)) << name;
    }
    EXPECT_EQ(on_threads.find("missing"), nullptr);
    // Added later, one at a time, as grafted copies are.
    Element late;
    late.name = "again3";
    EXPECT_EQ(on_threads.first_or_add(&late), in_order.find("again3"));
  }
}

}  // namespace
}  // namespace tdl
