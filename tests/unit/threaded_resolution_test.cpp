// Link expansion and the checks on threads: the trees that share no list with another are
// walked apart, those that share lists through plug copies in their groups,
// and the console and table are those of the run on one thread: messages
// in their place between those of the trees walked in order, reference
// counts, links to empty structures.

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
    test::expect_alike_at_thread_counts(
        main_text, library, {"1", "2", "4", "8"},
        [](const test::MainResult& result, const std::string&) {
          // What the threads must keep in its place.
          ASSERT_NE(result.console.find("Unable to expand definition of -missing3- in -m-"),
                    std::string::npos)
              << result.console;
          ASSERT_NE(result.console.find("Illegal duplicate cardinality"), std::string::npos);
          ASSERT_NE(result.console.find("unused          : has not been referenced"),
                    std::string::npos);
          for (const char* check :
               {"Unknown module -nowhere-", "Duplicate member name -a- in -in-",
                "Illegal duplicate tag -a- of -a2- in -in-",
                "Illegal duplicate tag -x- of alternative -y-",
                "Reversed value range <3..-3> of -r-", "Duplicate definition name -d8-"}) {
            ASSERT_NE(result.console.find(check), std::string::npos) << check;
          }
        });
  }
  unsetenv("TDL_PARALLEL_MIN_BYTES");
}

// Blocks of ten trees s<b>_0 .. s<b>_9 that plugs join into groups sharing
// lists, every odd tree with a failing link of its own between them:
// - pa, with failing links and a doubled cardinality in its nested list,
//   into three trees named in an order that turns with the block, so the
//   first tree to reach the list is not always the first grafted;
// - pb into one of pa's copies (so into the list pa's three trees share),
//   and into s<b>_9;
// - pc1 into s<b>_0 and s<b>_1, pc2 into s<b>_3 and s<b>_4, and pc3 into
//   pc1's copy in s<b>_1 and into s<b>_3, joining the two;
// - pl into s<b>_6 and the library's l<b>, with a link that only the
//   library's walk finds (the walk of the main module, which reaches the
//   list first, says it fails).
// top_level: every third block also grafts pt onto the main module's top
// level and into s<b>_8, and pu into that top-level copy and into s<b>_9:
// these groups are walked by the modules' walks.
std::string shared_plugs(int blocks, bool top_level) {
  std::string text = "module app\nimport lib;\nstruct counted [2..3] { int c; };\n";
  for (int b = 0; b < blocks; ++b) {
    std::string n = std::to_string(b);
    auto tree = [&](int k) { return "s" + n + "_" + std::to_string(k); };
    for (int k = 0; k < 10; ++k) {
      text += "struct " + tree(k) + " {\n    int a;\n    struct in { int i; };\n";
      if (k % 2 == 1) text += "    own" + n + "_" + std::to_string(k) + " o;\n";
      text += "};\n";
    }
    const int pa[3][3] = {{7, 2, 5}, {5, 7, 2}, {2, 5, 7}};
    const int* order = pa[b % 3];
    text += "plug struct pa { struct deep { missa" + n + " m; counted k [1..2]; lib::lused u; }; };\n"
            "into " + tree(order[0]) + ".in, " + tree(order[1]) + ", " + tree(order[2]) + ";\n";
    text += "plug struct pb { struct nest { missb" + n + " q; }; }; into " + tree(order[1]) + ".pa.deep, " +
            tree(9) + ";\n";
    text += "plug struct pc1 { struct c { int c; }; }; into " + tree(0) + ", " + tree(1) + ";\n";
    text += "plug struct pc2 { struct c { int c; }; }; into " + tree(3) + ".in, " + tree(4) + ";\n";
    text += "plug struct pc3 { struct z { missc" + n + " z; }; }; into " + tree(1) + ".pc1.c, " +
            tree(3) + ";\n";
    text += "plug struct pl { struct w { libonly w; }; }; into " + tree(6) + ", lib::l" + n + ";\n";
    if (top_level && b % 3 == 1) {
      text += "plug struct pt" + n + " { struct t { misst" + n + " t; }; }; into app::, " + tree(8) +
              ";\n";
      text += "plug struct pu { struct v { missu" + n + " v; }; }; into app::pt" + n + ".t, " +
              tree(9) + ";\n";
    }
  }
  return text;
}

// Trees that share lists through plug copies are walked on threads in their
// groups: each message from a shared list comes once, from the first tree
// of the run to reach it, in that tree's place.
TEST(ThreadedResolution, GroupsSharingPlugListsSayWhatOneThreadSays) {
  setenv("TDL_PARALLEL_MIN_BYTES", "0", 1);
  constexpr int kBlocks = 40;
  std::string library = "module lib\nstruct lused { int u; };\nstruct libonly { int l; };\n";
  for (int b = 0; b < kBlocks; ++b) library += "struct l" + std::to_string(b) + " { int x; };\n";
  struct Case {
    const char* name;
    std::string main_text;
  };
  const Case kCases[] = {
      {"groups on threads", shared_plugs(kBlocks, false)},
      {"some groups with top-level copies", shared_plugs(kBlocks, true)},
  };
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const auto& [name, main_text] : kCases) {
    SCOPED_TRACE(name);
    test::expect_alike_at_thread_counts(
        main_text, library, {"1", "2", "4", "8"},
        [&, &main_text = main_text](const test::MainResult& result, const std::string&) {
          const std::string& console = result.console;
          // Once per shared list, from the first tree to reach it: s<b>_2 for
          // pa's and pb's lists, s<b>_0 for pc3's, before s<b>_3's own link.
          for (int b : {0, 1, 2, 17, 39}) {
            std::string n = std::to_string(b);
            SCOPED_TRACE("block " + n);
            for (const char* link : {"missa", "missb", "missc"}) {
              std::string text = std::string("Unable to expand definition of -") + link + n + "-";
              ASSERT_EQ(count(console, text), 1u) << text;
            }
            std::size_t own1 = console.find("-own" + n + "_1-");
            std::size_t own3 = console.find("-own" + n + "_3-");
            std::size_t missa = console.find("-missa" + n + "-");
            std::size_t missb = console.find("-missb" + n + "-");
            std::size_t missc = console.find("-missc" + n + "-");
            ASSERT_LT(missc, own1);
            ASSERT_LT(own1, missa);
            ASSERT_LT(missa, missb);
            ASSERT_LT(missb, own3);
          }
          ASSERT_EQ(count(console, "Illegal duplicate cardinality"),
                    static_cast<std::size_t>(kBlocks));
          // Found by the library's walk after the main module's said it fails.
          ASSERT_EQ(count(console, "Unable to expand definition of -libonly-"),
                    static_cast<std::size_t>(kBlocks));
          ASSERT_EQ(console.find("lused           : has not been referenced"), std::string::npos);
          ASSERT_EQ(console.find("libonly         : has not been referenced"), std::string::npos);
          if (main_text.find("misst") != std::string::npos) {
            ASSERT_EQ(count(console, "Unable to expand definition of -misst1-"), 1u);
            ASSERT_EQ(count(console, "Unable to expand definition of -missu1-"), 1u);
          }
          });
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
