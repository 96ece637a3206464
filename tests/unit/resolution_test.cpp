// Resolution passes: module merge, link expansion, plug grafting and keyword
// renaming, observed through the resolved trees, the console and the counts.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "resolution/passes.h"
#include "test_support.h"

namespace tdl {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int result = 0;
  std::string console;
  std::string tree;
  int errors = 0;
  int warnings = 0;
};

// Reads the files (which must be free of reader errors) and resolves them.
Outcome resolve_files(test::Run& run, const Files& files) {
  Outcome outcome;
  outcome.result = run.resolve(files);
  outcome.console = run.console();
  outcome.tree = test::dump_tree(run.state, run.state.elements);
  outcome.errors = run.state.error_count;
  outcome.warnings = run.state.warning_count;
  return outcome;
}

Outcome resolve_files(const Files& files) {
  test::Run run;
  return resolve_files(run, files);
}

const Element* find(const Element* ap_list, std::string_view name) {
  for (const Element* e = ap_list; e != nullptr; e = e->next) {
    if (name == e->name) return e;
  }
  return nullptr;
}

// Follows a dotted path from the merged top-level list.
const Element* at(const CompilerState& state, std::string_view path) {
  const Element* lp_list = state.elements;
  const Element* lp_found = nullptr;
  while (!path.empty()) {
    std::size_t dot = path.find('.');
    lp_found = find(lp_list, path.substr(0, dot));
    if (lp_found == nullptr) return nullptr;
    lp_list = lp_found->children;
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return lp_found;
}

std::string top_level_names(const CompilerState& state) {
  std::string names;
  for (const Element* e = state.elements; e != nullptr; e = e->next) {
    if (!names.empty()) names += ' ';
    names += e->name;
  }
  return names;
}

// ---------------------------------------------------------------------------
// Pipeline and merge

TEST(Merge, ModulesAreJoinedInReadingOrderSkippingEmptyOnes) {
  test::Run run;
  Outcome o = resolve_files(run, {{"a.tdl", "int a1; int a2;"},
                                  {"b.tdl", "plug int p; into a1x;"},
                                  {"c.tdl", "int c1; int c2;"},
                                  {"d.tdl", "// nothing"}});
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(top_level_names(run.state), "a1 a2 c1 c2");
  // Each module still starts at its own first definition inside the merged list.
  const Module* third = run.state.modules->next->next;
  EXPECT_EQ(third->elements, find(run.state.elements, "c1"));
  EXPECT_EQ(o.console, "Error (Line: 1): Unable to locate definition -a1x-\n");
}

TEST(Merge, EmptyMainFileResolvesNothing) {
  for (const char* main_text : {"// only a comment\n", "plug int x; into lib::s;"}) {
    test::Run run;
    Outcome o = resolve_files(
        run, {{"main.tdl", main_text}, {"lib.tdl", "module lib struct s { int a; }; nosuch x;"}});
    EXPECT_EQ(o.result, 0) << main_text;
    EXPECT_EQ(o.console, "") << main_text;  // no pass ran: no graft, no link error
    EXPECT_EQ(run.state.elements, nullptr);
    EXPECT_EQ(o.errors, 0);
  }
}

// ---------------------------------------------------------------------------
// Link expansion

struct LinkCase {
  const char* what;
  Files files;
  const char* tree;     // dump of the merged list
  const char* console;  // resolution messages
  int errors;
};

const LinkCase kLinkCases[] = {
    {"a scalar target makes an ordinary member with its own name and tag",
     {{"m.tdl", "struct m { code c as cc; }; int <1..9> code [0..3];"}},
     "struct m [m]\n"
     "  int c [cc] {0..3} <1..9>\n"
     "int code [code] {0..3} <1..9>\n",
     "",
     0},
    {"a structure target is shared and keeps the link text",
     {{"m.tdl", "struct m { hdr h; }; struct hdr { int a; };"}},
     "struct m [m]\n"
     "  struct h [h] ->hdr\n"
     "    int a [a]\n"
     "struct hdr [hdr]\n"
     "  int a [a]\n",
     "",
     0},
    {"the first definition of a name is found",
     {{"m.tdl", "struct m { x v; }; ascii x; int x;"}},
     "struct m [m]\n"
     "  ascii v [v]\n"
     "ascii x [x]\n"
     "int x [x]\n",
     "Warning (Line:1): Duplicate definition name -x-, first defined on line 1; links reach the "
     "first\n",
     0},
    {"modules are named by their module statement, and the first of a name wins",
     {{"m.tdl", "struct m { lib::x v; }; int x;"},
      {"l1.tdl", "module lib ascii x;"},
      {"l2.tdl", "module lib date x;"}},
     "struct m [m]\n"
     "  ascii v [v]\n"
     "int x [x]\n"
     "ascii x [x]\n"
     "date x [x]\n",
     "",
     0},
    {"a file name is no module name",
     {{"m.tdl", "struct m { l1::x v; };"}, {"l1.tdl", "int x;"}},
     "struct m [m]\n"
     "  link v [v] ->l1::x\n"
     "int x [x]\n",
     "Error (Line: 1): Unable to expand definition of -l1::x- in -v-\n",
     1},
    {"module names may hold dots; a dotted element part never resolves",
     {{"m.tdl", "struct m { a.b::x v; a.b::s.t w; };"},
      {"l.tdl", "module a.b\nbool x; struct s { int t; };"}},
     "struct m [m]\n"
     "  bool v [v]\n"
     "  link w [w] ->a.b::s.t\n"
     "bool x [x]\n"
     "struct s [s]\n"
     "  int t [t]\n",
     "Error (Line: 1): Unable to expand definition of -a.b::s.t- in -w-\n",
     1},
    {"a library's own unqualified links resolve in the library",
     {{"m.tdl", "struct m { lib::s v; }; int hdr;"},
      {"l.tdl", "module lib\nstruct s { hdr h; }; ascii hdr;"}},
     "struct m [m]\n"
     "  struct v [v] ->lib::s\n"
     "    ascii h [h]\n"
     "int hdr [hdr]\n"
     "struct s [s]\n"
     "  ascii h [h]\n"
     "ascii hdr [hdr]\n",
     "",
     0},
    {"after a module part, an unqualified link searches that module",
     {{"m.tdl", "struct m { lib::a v; }; int b;"}, {"l.tdl", "module lib\nb a; unicode b;"}},
     "struct m [m]\n"
     "  unicode v [v]\n"
     "int b [b]\n"
     "unicode a [a]\n"
     "unicode b [b]\n",
     "",
     0},
    {"a chain keeps the text of the last link followed",
     {{"m.tdl", "struct m { a x; }; b a; c b; struct c { int z; };"}},
     "struct m [m]\n"
     "  struct x [x] ->c\n"
     "    int z [z]\n"
     "struct a [a] ->c\n"
     "  int z [z]\n"
     "struct b [b] ->c\n"
     "  int z [z]\n"
     "struct c [c]\n"
     "  int z [z]\n",
     "",
     0},
    {"a module that holds no definitions resolves nothing",
     {{"m.tdl", "struct m { lib::x v; };"}, {"l.tdl", "module lib\nplug int q; into nothing;"}},
     "struct m [m]\n"
     "  link v [v] ->lib::x\n",
     "Error (Line: 2): Unable to locate definition -nothing-\n"
     "Error (Line: 1): Unable to expand definition of -lib::x- in -v-\n",
     2},
    {"cardinality is taken from the target, kept, or reported as duplicate",
     {{"m.tdl",
       "struct m {\n  cs a;\n  s b [2..3];\n  cs c [1..2];\n  s d;\n};\n"
       "struct s { int q; }; struct cs [0..*] { int q; };"}},
     "struct m [m]\n"
     "  struct a [a] ->cs {0..-1}\n"
     "    int q [q]\n"
     "  struct b [b] ->s {2..3}\n"
     "    int q [q]\n"
     "  struct c [c] ->cs {1..2}\n"
     "    int q [q]\n"
     "  struct d [d] ->s\n"
     "    int q [q]\n"
     "struct s [s]\n"
     "  int q [q]\n"
     "struct cs [cs] {0..-1}\n"
     "  int q [q]\n",
     "Illegal duplicate cardinality in original and target definitions of linked type cs from c\n",
     1},
    {"the cardinality rule applies at link targets of a chain too",
     {{"m.tdl", "struct m { a x [1..2]; }; b a [0..1]; int b [3..4];"}},
     "struct m [m]\n"
     "  int x [x] {1..2}\n"
     "int a [a] {0..1}\n"
     "int b [b] {3..4}\n",
     "Illegal duplicate cardinality in original and target definitions of linked type a from x\n"
     "Illegal duplicate cardinality in original and target definitions of linked type b from x\n"
     "Illegal duplicate cardinality in original and target definitions of linked type b from a\n",
     3},
    {"links in inline members are expanded depth first, before later members",
     {{"m.tdl", "struct m { struct i { n1 a; }; n2 b; };"}},
     "struct m [m]\n"
     "  struct i [i]\n"
     "    link a [a] ->n1\n"
     "  link b [b] ->n2\n",
     "Error (Line: 1): Unable to expand definition of -n1- in -a-\n"
     "Error (Line: 1): Unable to expand definition of -n2- in -b-\n",
     2},
    {"the message quotes the c_name as read, before renaming",
     {{"m.tdl", "struct m {\n  nosuch new-one;\n  nosuch class;\n};"}},
     "struct m [m]\n"
     "  link new-one [new-one] ->nosuch c:new_one\n"
     "  link class [class] ->nosuch c:class_\n",
     "Error (Line: 2): Unable to expand definition of -nosuch- in -new_one-\n"
     "Error (Line: 3): Unable to expand definition of -nosuch- in -class-\n"
     "Warning (Line:3): Changed name 'class' to 'class_' to avoid C/C++ keyword name clash\n",
     2},
};

class LinkExpansion : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkExpansion, TreeConsoleAndCount) {
  const LinkCase& c = GetParam();
  Outcome o = resolve_files(c.files);
  ASSERT_EQ(o.result, 1) << c.what;
  EXPECT_EQ(o.tree, c.tree) << c.what;
  EXPECT_EQ(o.console, c.console) << c.what;
  EXPECT_EQ(o.errors, c.errors) << c.what;
  EXPECT_EQ(o.warnings, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkExpansion, ::testing::ValuesIn(kLinkCases));

TEST(LinkExpansion, SharedListIsTheTargetsOwnAndLinksSeeGraftedMembers) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct m { hdr h; };\n"
                                   "struct hdr { int a; };\n"
                                   "plug int added; into hdr;"}});
  ASSERT_EQ(o.result, 1);
  const Element* h = at(run.state, "m.h");
  const Element* hdr = at(run.state, "hdr");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->children, hdr->children);
  EXPECT_STREQ(h->children->next->name, "added");
  EXPECT_EQ(o.console, "");
}

// The run keeps a constant's expression beside the element: each grafted
// copy of a constant has it too.
TEST(PlugGrafting, CopiesOfAConstantKeepItsExpression) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct a { int x; };\n"
                                   "struct b { int y; };\n"
                                   "plug const <0x7F> seven; into a, b;"}});
  ASSERT_EQ(o.result, 1);
  for (const char* path : {"a.seven", "b.seven"}) {
    SCOPED_TRACE(path);
    const Element* copy = at(run.state, path);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->is_copy);
    EXPECT_STREQ(const_name_of(run.state, *copy), "0x7F");
  }
  EXPECT_STREQ(const_name_of(run.state, *at(run.state, "a.x")), "");
}

// Builds "struct m { l0 x; }; l1 l0; l2 l1; ... lN-1 lN-2;" and a final
// definition named lN-1, so that x reaches it after n lookups.
std::string chain_of(int lookups) {
  std::string text = "struct m { l0 x; };\n";
  for (int i = 0; i + 1 < lookups; ++i) {
    text += "l" + std::to_string(i + 1) + " l" + std::to_string(i) + ";\n";
  }
  text += "ascii l" + std::to_string(lookups - 1) + ";\n";
  return text;
}

TEST(LinkExpansion, TenLookupsResolveAndElevenFail) {
  {
    test::Run run;
    Outcome o = resolve_files(run, {{"m.tdl", chain_of(10)}});
    EXPECT_EQ(o.console, "");
    EXPECT_EQ(at(run.state, "m.x")->type, ET_ASCII);
  }
  {
    test::Run run;
    Outcome o = resolve_files(run, {{"m.tdl", chain_of(11)}});
    // x fails showing the text copied at the tenth lookup; each link
    // definition ten or fewer steps from the end resolves.
    EXPECT_EQ(o.console, "Error (Line: 1): Unable to expand definition of -l10- in -x-\n");
    EXPECT_EQ(at(run.state, "m.x")->type, ET_LINK);
    EXPECT_EQ(at(run.state, "l0")->type, ET_ASCII);
    EXPECT_EQ(o.errors, 1);
  }
}

TEST(LinkExpansion, SelfLinkWithCardinalityReportsEachLookup) {
  Outcome o = resolve_files({{"m.tdl", "struct m { int a; };\nself self [0..1];"}});
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    expected +=
        "Illegal duplicate cardinality in original and target definitions of linked type self "
        "from self\n";
  }
  expected += "Error (Line: 2): Unable to expand definition of -self- in -self-\n";
  EXPECT_EQ(o.console, expected);
  EXPECT_EQ(o.errors, 11);
}

TEST(LinkExpansion, SharedGraftedListIsWalkedInEachModuleThatHoldsACopy) {
  // The plug's structure s is grafted into a main definition and into a
  // library definition. Its link hdr fails in the main module (no hdr there)
  // and resolves in the library's walk; u fails in both and is reported twice.
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct m { int a; };\n"
                                   "plug struct s { hdr h; nosuch u; };\n"
                                   "into m, lib::b;"},
                                  {"l.tdl", "module lib\nstruct b { int a; }; ascii hdr;"}});
  EXPECT_EQ(o.console,
            "Error (Line: 2): Unable to expand definition of -hdr- in -h-\n"
            "Error (Line: 2): Unable to expand definition of -nosuch- in -u-\n"
            "Error (Line: 2): Unable to expand definition of -nosuch- in -u-\n");
  EXPECT_EQ(o.errors, 3);
  EXPECT_EQ(at(run.state, "m.s.h")->type, ET_ASCII);
  EXPECT_EQ(at(run.state, "m.s")->children, at(run.state, "b.s")->children);
}

TEST(LinkExpansion, ResolvedSharedLinksAreLeftAloneAtTheNextMeeting) {
  // s is grafted into a and b of one module; its link resolves at the first
  // meeting, takes x's cardinality, and is not looked up again (which would
  // report a duplicate cardinality).
  Outcome o = resolve_files({{"m.tdl",
                              "struct a { int q; }; struct b { int q; };\n"
                              "struct x [1..2] { int z; };\n"
                              "plug struct s { x l; }; into a, b;"}});
  EXPECT_EQ(o.console, "");
  EXPECT_EQ(o.errors, 0);
}

// Plugs that each graft a structure twice into the previous plug's structure:
// the list of the last one is met 2^(levels-1) times by the walk. Structures
// have one-letter names so that the paths stay short words.
std::string level_name(int i) {
  return std::string(1, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"[i]);
}

std::string doubling_grafts(int levels, const std::string& last_member) {
  std::string text = "struct T { int val; };\nascii known;\nplug struct a { int val; }; into T;\n";
  std::string path = "T.a";
  for (int i = 1; i < levels; ++i) {
    std::string member = i + 1 == levels ? last_member : "int val;";
    text +=
        "plug struct " + level_name(i) + " { " + member + " }; into " + path + ", " + path + ";\n";
    path += "." + level_name(i);
  }
  return text;
}

// What the checks say about a ladder of that many levels: each doubled
// level repeats its structure in the list of the level above, once.
std::string ladder_duplicates(int levels, int first_line = 4) {
  std::string text;
  for (int i = 1; i < levels; ++i) {
    text += test::duplicate_member(first_line + i - 1, level_name(i), level_name(i - 1),
                                   first_line + i - 1);
  }
  return text;
}

// The member val at the bottom of a ladder of that many levels.
const Element* ladder_bottom(const test::Run& run, int levels) {
  std::string path = "T";
  for (int i = 0; i < levels; ++i) path += "." + level_name(i);
  return at(run.state, path + ".val");
}

TEST(LinkExpansion, ListsMetThroughManyCopiesAreExpandedOnceWhenSettled) {
  // Forty levels: walking every meeting would take 2^39 steps.
  // (A dump of the tree would be as large, so only the walk's results are read.)
  test::Run run;
  ASSERT_EQ(run.resolve({{"m.tdl", doubling_grafts(40, "known val;")}}), 1);
  EXPECT_EQ(run.console(), ladder_duplicates(40));
  ASSERT_NE(ladder_bottom(run, 40), nullptr);
  EXPECT_EQ(ladder_bottom(run, 40)->type, ET_ASCII);
}

// The failure cannot differ at a later meeting in the same module's walk, so
// the line is printed once and counted once; twenty levels meet the list
// 2^19 times.
TEST(LinkExpansion, AFailedLinkInASharedListIsReportedOnce) {
  test::Run run;
  ASSERT_EQ(run.resolve({{"m.tdl", doubling_grafts(20, "nosuch val;")}}), 1);
  EXPECT_EQ(run.console(), "Error (Line: 22): Unable to expand definition of -nosuch- in -val-\n" +
                               ladder_duplicates(20));
  EXPECT_EQ(run.state.error_count, 1 + 19);
  ASSERT_NE(ladder_bottom(run, 20), nullptr);
  EXPECT_EQ(ladder_bottom(run, 20)->type, ET_LINK);
}

// A failure that changed the link text is tried again at the next meeting,
// from where it stopped: val goes on along a chain longer than the lookup
// limit and resolves at the second meeting; a cycle of three links moves the
// text at each meeting until a text comes back, after which nothing can
// differ and the ladder's 2^19 other meetings stay silent. Either way val's
// failure is reported once, with the text its first attempt stopped at.
TEST(LinkExpansion, AFailureThatMovedTheLinkTextIsTriedAgain) {
  {
    std::string chain;
    for (int i = 0; i < 14; ++i)
      chain += "l" + std::to_string(i + 1) + " l" + std::to_string(i) + ";\n";
    test::Run run;
    ASSERT_EQ(run.resolve({{"m.tdl", doubling_grafts(2, "l0 val;") + chain + "ascii l14;\n"}}), 1);
    EXPECT_EQ(run.console(),
              "Error (Line: 4): Unable to expand definition of -l10- in -val-\n"
              "Error (Line: 5): Unable to expand definition of -l11- in -l0-\n"
              "Error (Line: 6): Unable to expand definition of -l12- in -l1-\n"
              "Error (Line: 7): Unable to expand definition of -l13- in -l2-\n"
              "Error (Line: 8): Unable to expand definition of -l14- in -l3-\n" +
                  ladder_duplicates(2));
    EXPECT_EQ(at(run.state, "T.a.b.val")->type, ET_ASCII);
  }
  {
    test::Run run;
    ASSERT_EQ(run.resolve({{"m.tdl", doubling_grafts(20, "c0 val;") + "c1 c0;\nc2 c1;\nc0 c2;\n"}}),
              1);
    EXPECT_EQ(run.console(),
              "Error (Line: 22): Unable to expand definition of -c1- in -val-\n"
              "Error (Line: 23): Unable to expand definition of -c0- in -c0-\n"
              "Error (Line: 24): Unable to expand definition of -c0- in -c1-\n"
              "Error (Line: 25): Unable to expand definition of -c0- in -c2-\n" +
                  ladder_duplicates(20));
    EXPECT_EQ(run.state.error_count, 4 + 19);
  }
}

// x in a plug body grafted into A and B is met twice. Its attempt leaves it
// with foo's link text, which equals the text it started with but is kept
// elsewhere: the second meeting would repeat the first attempt, and makes
// none. With cardinalities every attempt prints ten lines besides, so the
// second meeting's silence shows there too.
TEST(LinkExpansion, AnEqualLinkTextKeptElsewhereIsNoNewState) {
  const std::string dup =
      "Illegal duplicate cardinality in original and target definitions of linked type foo "
      "from ";
  std::string ten_x, ten_foo;
  for (int i = 0; i < 10; ++i) {
    ten_x += dup + "x\n";
    ten_foo += dup + "foo\n";
  }
  const struct {
    const char* x;
    const char* foo;
    std::string console;
    int errors;
  } kCases[] = {
      {"foo x;", "foo foo;",
       "Error (Line: 4): Unable to expand definition of -foo- in -x-\n"
       "Error (Line: 3): Unable to expand definition of -foo- in -foo-\n",
       2},
      {"foo x [0..2];", "foo foo [1..2];",
       ten_x + "Error (Line: 4): Unable to expand definition of -foo- in -x-\n" + ten_foo +
           "Error (Line: 3): Unable to expand definition of -foo- in -foo-\n",
       22},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.x);
    Outcome o =
        resolve_files({{"m.tdl", std::string("struct A { int a; };\nstruct B { int b; };\n") +
                                     c.foo + "\nplug struct s { " + c.x + " }; into A, B;\n"}});
    EXPECT_EQ(o.console, c.console);
    EXPECT_EQ(o.errors, c.errors);
  }
}

// A chain of n links, or a cycle of n, met through a ladder gives a member
// n / 10 or n attempts; each member's failure is still one line in a
// module's walk. The chain of 45 resolves at the fifth meeting; the cycles
// never do. Another module's walk reports again: the list grafted into
// lib::B is met in lib's walk too, where the cycle's names are unknown.
TEST(LinkExpansion, AMemberIsReportedOncePerModuleWalkWhateverItsTextBecame) {
  std::string members = "l0 chained; c0 seven; c3 other; [ c5 optional; ]";
  std::string text = "struct T { int val; };\nplug struct a { int val; }; into T, lib::B;\n";
  std::string path = "T.a";
  for (int i = 1; i < 12; ++i) {
    text += "plug struct " + level_name(i) + " { " + (i == 11 ? members : "int val;") +
            " }; into " + path + ", " + path + ";\n";
    path += "." + level_name(i);
  }
  for (int i = 0; i < 45; ++i)
    text += "l" + std::to_string(i + 1) + " l" + std::to_string(i) + ";\n";
  text += "ascii l45;\n";
  for (int i = 0; i < 7; ++i)
    text += "c" + std::to_string((i + 1) % 7) + " c" + std::to_string(i) + ";\n";
  test::Run run;
  ASSERT_EQ(run.resolve({{"m.tdl", text}, {"lib.tdl", "module lib\nstruct B { int b; };\n"}}), 1);
  std::string console = run.console();
  // chained resolved in m's walk and is no link in lib's; the others fail
  // in both walks, the second time at once (lib has no cycle).
  const std::pair<const char*, std::size_t> kLines[] = {
      {"in -chained-\n", 1}, {"in -seven-\n", 2}, {"in -other-\n", 2}, {"in -optional-\n", 2}};
  for (const auto& [member, expected] : kLines) {
    SCOPED_TRACE(member);
    std::size_t lines = 0;
    for (std::size_t at = console.find(member); at != std::string::npos;
         at = console.find(member, at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, expected) << console;
  }
  EXPECT_NE(console.find(ladder_duplicates(12, 3)), std::string::npos) << console;
  // Besides: l0 to l34 stop at the lookup limit, c0 to c6 in the cycle, and
  // each doubled level's duplicate tag.
  EXPECT_EQ(run.state.error_count, 7 + 35 + 7 + 11) << console;
  std::string bottom = path + ".";
  EXPECT_EQ(at(run.state, bottom + "chained")->type, ET_ASCII);
  EXPECT_EQ(at(run.state, bottom + "seven")->type, ET_LINK);
}

// ---------------------------------------------------------------------------
// Plug grafting

struct PlugCase {
  const char* what;
  Files files;
  const char* tree;
  const char* console;
  int errors;
};

const PlugCase kPlugCases[] = {
    {"members go behind the existing ones, plugs in file order",
     {{"m.tdl",
       "struct Message { int a; int b; };\n"
       "plug int x; int y; into Message;\n"
       "plug int z; into Message;"}},
     "struct Message [Message]\n"
     "  int a [a]\n"
     "  int b [b]\n"
     "  int x [x] copy\n"
     "  int y [y] copy\n"
     "  int z [z] copy\n",
     "",
     0},
    {"targets are handled last first",
     {{"m.tdl", "struct m { int a; };\nplug int x; into\n Message,\n Other;"}},
     "struct m [m]\n"
     "  int a [a]\n",
     "Error (Line: 4): Unable to locate definition -Other-\n"
     "Error (Line: 3): Unable to locate definition -Message-\n",
     2},
    {"a nested member receives the graft; a link member, a scalar and an empty structure do not",
     {{"m.tdl",
       "struct m { struct header { int v; }; hdr h; int n; struct e { }; };\n"
       "struct hdr { int w; };\n"
       "plug int x; into m.header, m.h, m.n, m.e, m..header, m.header.;"}},
     "struct m [m]\n"
     "  struct header [header]\n"
     "    int v [v]\n"
     "    int x [x] copy\n"
     "    int x [x] copy\n"
     "  struct h [h] ->hdr\n"
     "    int w [w]\n"
     "  int n [n]\n"
     "  struct e [e]\n"
     "struct hdr [hdr]\n"
     "  int w [w]\n",
     "Error (Line: 3): Unable to locate definition -m..header-\n"
     "Error (Line: 3): Unable to locate definition -m.e-\n"
     "Error (Line: 3): Unable to locate definition -m.n-\n"
     "Error (Line: 3): Unable to locate definition -m.h-\n"
     "Error (Line: 3): Illegal duplicate tag -x- of -x- in -header-, first used on line 3\n"
     "Warning (Line:3): Duplicate member name -x- in -header-, first defined on line 3\n",
     5},
    {"module parts: another module, an unknown module, a single colon",
     {{"m.tdl", "struct m { int a; };\nplug int x; into lib::s, nosuch::m, m:s, lib::s.t;"},
      {"l.tdl", "module lib\nstruct s { int a; struct t { int b; }; };"}},
     "struct m [m]\n"
     "  int a [a]\n"
     "struct s [s]\n"
     "  int a [a]\n"
     "  struct t [t]\n"
     "    int b [b]\n"
     "    int x [x] copy\n"
     "  int x [x] copy\n",
     "Error (Line: 2): Unable to locate definition -m:s-\n"
     "Error (Line: 2): Unable to locate definition -nosuch::m-\n",
     2},
    {"lib:: appends top-level definitions at the end of that module",
     {{"m.tdl", "struct m { int a; };\nplug struct extra { int e; }; into lib::;"},
      {"l.tdl", "module lib\nint l1; int l2;"},
      {"k.tdl", "int k1;"}},
     "struct m [m]\n"
     "  int a [a]\n"
     "int l1 [l1]\n"
     "int l2 [l2]\n"
     "struct extra [extra] copy\n"
     "  int e [e]\n"
     "int k1 [k1]\n",
     "",
     0},
    {"a module without definitions cannot take a top-level graft",
     {{"m.tdl", "struct m { int a; };\nplug int x; into lib::;"},
      {"l.tdl", "module lib\n// empty"}},
     "struct m [m]\n"
     "  int a [a]\n",
     "Error (Line: 2): Unable to locate definition -lib::-\n",
     1},
    {"a plug of a library file grafts into its own module by default",
     {{"m.tdl", "struct s { int main; };"},
      {"l.tdl", "module lib\nstruct s { int lib; };\nplug int x; into s;"}},
     "struct s [s]\n"
     "  int main [main]\n"
     "struct s [s]\n"
     "  int lib [lib]\n"
     "  int x [x] copy\n",
     "",
     0},
    {"earlier grafts are visible to later paths; top-level grafts are found first-match",
     {{"m.tdl",
       "struct m { int a; };\n"
       "plug struct s { int q; }; into m;\n"
       "plug int r; into m.s;\n"
       "plug struct m { int other; }; into lib::;\n"
       "plug int t; into lib::m;"},
      {"l.tdl", "module lib\nstruct m { int a; };"}},
     "struct m [m]\n"
     "  int a [a]\n"
     "  struct s [s] copy\n"
     "    int q [q]\n"
     "    int r [r] copy\n"
     "struct m [m]\n"
     "  int a [a]\n"
     "  int t [t] copy\n"
     "struct m [m] copy\n"
     "  int other [other]\n",
     "Warning (Line:4): Duplicate definition name -m-, first defined on line 2; links reach the "
     "first\n",
     0},
    {"links of a grafted body are expanded in the module that received them",
     {{"m.tdl", "struct m { int a; }; int hdr;\nplug hdr h; into m, lib::b;"},
      {"l.tdl", "module lib\nstruct b { int a; }; ascii hdr;"}},
     "struct m [m]\n"
     "  int a [a]\n"
     "  int h [h] copy\n"
     "int hdr [hdr]\n"
     "struct b [b]\n"
     "  int a [a]\n"
     "  ascii h [h] copy\n"
     "ascii hdr [hdr]\n",
     "",
     0},
    {"a graft into the plug's own structure is refused",
     {{"m.tdl", "struct X { int a; };\nplug struct s { int q; };\ninto X.s,\n X;"}},
     "struct X [X]\n"
     "  int a [a]\n"
     "  struct s [s] copy\n"
     "    int q [q]\n",
     "Error (Line: 3): Illegal recursive plug extension into -X.s-\n",
     1},
    {"a graft into a structure nested in the plug's body is refused too",
     {{"m.tdl", "struct X { int a; };\nplug struct s { struct t { int q; }; }; into X.s.t, X;"}},
     "struct X [X]\n"
     "  int a [a]\n"
     "  struct s [s] copy\n"
     "    struct t [t]\n"
     "      int q [q]\n",
     "Error (Line: 2): Illegal recursive plug extension into -X.s.t-\n",
     1},
    {"another plug may graft through a copy: no cycle",
     {{"m.tdl",
       "struct X { int a; };\nplug struct s { int q; }; into X;\n"
       "plug struct u { int w; }; into X.s, X.s;"}},
     "struct X [X]\n"
     "  int a [a]\n"
     "  struct s [s] copy\n"
     "    int q [q]\n"
     "    struct u [u] copy\n"
     "      int w [w]\n"
     "    struct u [u] copy\n"
     "      int w [w]\n",
     "Error (Line: 3): Illegal duplicate tag -u- of -u- in -s-, first used on line 3\n"
     "Warning (Line:3): Duplicate member name -u- in -s-, first defined on line 3\n",
     1},
};

class PlugGrafting : public ::testing::TestWithParam<PlugCase> {};

TEST_P(PlugGrafting, TreeConsoleAndCount) {
  const PlugCase& c = GetParam();
  Outcome o = resolve_files(c.files);
  ASSERT_EQ(o.result, 1) << c.what;
  EXPECT_EQ(o.tree, c.tree) << c.what;
  EXPECT_EQ(o.console, c.console) << c.what;
  EXPECT_EQ(o.errors, c.errors) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlugGrafting, ::testing::ValuesIn(kPlugCases));

TEST(PlugGrafting, CopiesShareTheBodysListsAndLaterGraftsShowUnderEveryCopy) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct A { int a; }; struct B { int b; };\n"
                                   "plug struct s { int q; }; into A, B;\n"
                                   "plug int late; into A.s;"}});
  ASSERT_EQ(o.console, "");
  const Element* as = at(run.state, "A.s");
  const Element* bs = at(run.state, "B.s");
  ASSERT_NE(as, nullptr);
  ASSERT_NE(bs, nullptr);
  EXPECT_NE(as, bs);
  EXPECT_EQ(as->children, bs->children);
  EXPECT_EQ(as->children, run.state.modules->plugs->elements->children);
  EXPECT_NE(at(run.state, "B.s.late"), nullptr);
  EXPECT_TRUE(as->is_copy && bs->is_copy);
}

TEST(PlugGrafting, RefusedGraftLeavesTheBodyUnchangedAndLaterWalksEnd) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct X { int a; };\n"
                                   "plug struct s { struct t { int q; }; }; into X.s.t, X.s, X;"}});
  EXPECT_EQ(o.errors, 2);
  const Element* body = run.state.modules->plugs->elements;
  EXPECT_EQ(body->children->next, nullptr);            // only t
  EXPECT_EQ(body->children->children->next, nullptr);  // only q
}

// ---------------------------------------------------------------------------
// Keyword renaming

TEST(KeywordRenaming, OnlyExactKeywordsClash) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct m {\n"
                                   "  int Int; int integer; int int_; int my-int;\n"
                                   "  int interrupt; int cdecl; int far;\n"
                                   "  int near; int huge; int pascal;\n"
                                   "  int int as t;\n"
                                   "};"}});
  EXPECT_EQ(o.console,
            "Warning (Line:3): Changed name 'interrupt' to 'interrupt_' to avoid C/C++ keyword "
            "name clash\n"
            "Warning (Line:3): Changed name 'cdecl' to 'cdecl_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:3): Changed name 'far' to 'far_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:4): Changed name 'near' to 'near_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:4): Changed name 'huge' to 'huge_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:4): Changed name 'pascal' to 'pascal_' to avoid C/C++ keyword name "
            "clash\n"
            "Warning (Line:5): Changed name 'int' to 'int_' to avoid C/C++ keyword name clash\n");
  const Element* renamed = at(run.state, "m.int");
  EXPECT_EQ(c_name_of(*renamed), "int_");
  EXPECT_STREQ(renamed->name, "int");
  EXPECT_STREQ(renamed->tag, "t");
  EXPECT_EQ(c_name_of(*at(run.state, "m.my-int")), "my_int");
  EXPECT_EQ(o.errors, 0);
  EXPECT_EQ(o.warnings, 0);  // not counted
}

TEST(KeywordRenaming, EveryKeywordOfTheTable) {
  std::string text = "struct m {\n";
  std::string expected;
  int line = 2;
  for (const char* k : test::kCKeywords) {
    text += std::string("  int ") + k + ";\n";
    expected += "Warning (Line:" + std::to_string(line++) + "): Changed name '" + k + "' to '" + k +
                "_' to avoid C/C++ keyword name clash\n";
    EXPECT_TRUE(is_c_keyword(k)) << k;
  }
  text += "};";
  Outcome o = resolve_files({{"m.tdl", text}});
  EXPECT_EQ(o.console, expected);
  for (const char* other : {"", "a", "Asm", "asm_", "main", "bool", "string", "this", "interrupts"})
    EXPECT_FALSE(is_c_keyword(other)) << other;
}

TEST(KeywordRenaming, SharedMembersAreRenamedOnceAndPlugBodiesNever) {
  test::Run run;
  Outcome o = resolve_files(run, {{"m.tdl",
                                   "struct new { s x; s y; };\n"
                                   "struct s { int for; };\n"
                                   "plug int class; into s, new;"}});
  // new, then through x into s's list (for, and the copy class in s); y meets
  // them renamed; then new's own copy of class; s itself is no keyword.
  EXPECT_EQ(o.console,
            "Warning (Line:1): Changed name 'new' to 'new_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:2): Changed name 'for' to 'for_' to avoid C/C++ keyword name clash\n"
            "Warning (Line:3): Changed name 'class' to 'class_' to avoid C/C++ keyword name "
            "clash\n"
            "Warning (Line:3): Changed name 'class' to 'class_' to avoid C/C++ keyword name "
            "clash\n");
  EXPECT_EQ(c_name_of(*run.state.modules->plugs->elements), "class");
  EXPECT_EQ(c_name_of(*run.state.elements), "new_");
}

TEST(KeywordRenaming, MarkedMembersStopTheWalk) {
  // The two examples: a self link, and two structures linking to each other.
  {
    test::Run run;
    Outcome o = resolve_files(run, {{"m.tdl", "struct Message { int if; Message next; };"}});
    EXPECT_TRUE(at(run.state, "Message.next")->is_recursive);
    EXPECT_EQ(o.console,
              "Warning (Line:1): Changed name 'if' to 'if_' to avoid C/C++ keyword name clash\n");
  }
  {
    test::Run run;
    Outcome o = resolve_files(run, {{"m.tdl",
                                     "struct do {\n for while;\n};\n"
                                     "struct for {\n do if;\n};"}});
    const Element* while_member = at(run.state, "do.while");
    const Element* if_member = at(run.state, "for.if");
    EXPECT_FALSE(while_member->is_recursive);
    EXPECT_TRUE(if_member->is_recursive);
    EXPECT_FALSE(run.state.elements->is_recursive);
    // Visit order do, while, if, for, if: first visits rename.
    EXPECT_EQ(o.console,
              "Warning (Line:1): Changed name 'do' to 'do_' to avoid C/C++ keyword name clash\n"
              "Warning (Line:2): Changed name 'while' to 'while_' to avoid C/C++ keyword name "
              "clash\n"
              "Warning (Line:5): Changed name 'if' to 'if_' to avoid C/C++ keyword name clash\n"
              "Warning (Line:4): Changed name 'for' to 'for_' to avoid C/C++ keyword name "
              "clash\n");
  }
}

}  // namespace
}  // namespace tdl
