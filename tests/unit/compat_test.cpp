// The compatibility check: pairs of small message sets and the findings
// the checker makes for them, then its command line.
#include "compat/compat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "compat/compare.h"
#include "reader/parser.h"
#include "resolution/tdlpostparse.h"
#include "test_support.h"

namespace tdl {
namespace {

// A version: its files, the main file first, each as a name and a text.
using Files = std::vector<std::pair<std::string, std::string>>;

// Both versions read from memory as old/<name> and new/<name>, compared;
// the console holds the findings and nothing else.
class Check {
 public:
  // Building a Check does the whole run: it sets up three states, reads and resolves the old
  // version, then the new one, and compares them, so the results are fixed once the object exists.
  // Findings are counted in the report state, apart from the two version states, which leaves a
  // version's error count to speak for that version alone.
  Check(const Files& ap_old, const Files& ap_new, CompatOptions options) {
    init_compiler_state(report_);
    report_.console = &console_;
    for (CompilerState* state : {&old_, &new_}) {
      init_version_state(*state);
      // Both versions and the report write to one console, so the text keeps the order of events.
      // A warning from reading a version stands before the findings, and the keyword rename case
      // relies on that.
      state->console = &console_;
    }
    // The folder goes in front of the name so that two files called m.tdl can be told apart in
    // messages. The cases expect something that is gone at its old/ place, and something changed
    // or added at its new/ place.
    read(old_, "old/", ap_old);
    read(new_, "new/", ap_new);
    // The comparison needs both sides complete: read() has resolved each version by now, so a link
    // such as lib::part can lead to its definition in another file.
    findings_ = compare_versions(report_, old_, new_, options);
  }
  // The states are released here in the body, while the console and the path strings they point at
  // still exist; the members themselves are destroyed after the body ends.
  ~Check() {
    release_compiler_state(old_);
    release_compiler_state(new_);
    release_compiler_state(report_);
  }
  std::string console() { return console_take(console_); }
  // This is the number that compare_versions returned, while counted() takes it from the error
  // count of the report state. They are kept as two accessors because the test requires them to
  // agree.
  std::int64_t findings() const { return findings_; }
  std::int64_t counted() const { return report_.error_count; }

 private:
  // Parses the files in the order given and resolves once, after the last one, because a file may
  // link to a module that comes later, as m.tdl does to lib in several cases. A parse or
  // resolution error fails the test here, so a case cannot pass on versions that were only half
  // read.
  void read(CompilerState& ap_state, const std::string& ap_folder, const Files& files) {
    for (const auto& [name, text] : files) {
      // The path is stored before parsing because the state keeps pointing at it. A deque leaves
      // its elements in place when it grows at the end. A vector could move them to new storage,
      // and the characters of a short string would move along, leaving the earlier pointers
      // dangling.
      paths_.push_back(ap_folder + name);
      // The console text is fetched only when the expectation fails, so a passing run leaves it
      // for the final comparison.
      EXPECT_EQ(parse_memory(ap_state, paths_.back().c_str(), text.data(), text.size()), 0)
          << console();
    }
    EXPECT_EQ(resolve_definitions(ap_state), 1);
    EXPECT_EQ(ap_state.error_count, 0) << console();
  }

  // Declared before the states, so it is ready when the constructor hands out its address and is
  // still there when they are destroyed.
  Console console_ = captured_console();
  CompilerState old_{};
  CompilerState new_{};
  CompilerState report_{};
  std::deque<std::string> paths_;  // the states' modules and diagnostics point at them
  std::int64_t findings_ = 0;
};

// The defaults look in both directions and at the wire rules: RequiredMemberAdded uses them and
// gets the backward finding about the required member as well as the forward one about the version
// brackets.
constexpr CompatOptions kWire{};
// Backward means new readers with old messages, so narrowing counts. When <0..100> is cut to
// <0..50>, an old message holding 75 no longer fits.
constexpr CompatOptions kBackward{DIRECTION_BACKWARD, CATEGORY_WIRE};
// Forward means old readers with new messages, so widening counts. The cut to <0..50> passes here
// because those values lie within the old range, but <-5..100> is found, as an old reader does not
// expect -5.
constexpr CompatOptions kForward{DIRECTION_FORWARD, CATEGORY_WIRE};
// Adds rules about the table, such as the order of blocks and members and the default table name,
// to those of the wire. Swapping the first two blocks gives one finding with kWire and three with
// kTable.
constexpr CompatOptions kTable{DIRECTION_BOTH, CATEGORY_TABLE};
// Also asks that names and modules stay the same: a member renamed with its tag kept passes kTable
// and is found here.
constexpr CompatOptions kSource{DIRECTION_BOTH, CATEGORY_SOURCE};

// Two versions, the options to compare them with and the exact console text, which must match in
// wording and order. An empty text means that the change is allowed under those options. The name
// becomes part of the test's name, so it must be unique and hold nothing but letters, digits and
// underscores.
struct CompatCase {
  const char* name;
  Files old_files;
  Files new_files;
  CompatOptions options;
  std::string findings;  // the console, a line per finding
};

// The message set most cases change one thing of.
const std::string kMeter =
    "struct meter {\n"                 // 1
    "    int id as ?;\n"               // 2
    "    int serial as ?;\n"           // 3
    "    int <0..100> level as lv;\n"  // 4
    "    ascii note [0..3] as nt;\n"   // 5
    "    const <1> format as fmt;\n"   // 6
    "    union reading as rd {\n"      // 7
    "        int count as c;\n"        // 8
    "        ascii text as t;\n"       // 9
    "    };\n"                         // 10
    "    [\n"                          // 11
    "    bool flag as fl;\n"           // 12
    "    ]\n"                          // 13
    "};\n";

// kMeter with one text replaced.
std::string meter_with(const std::string& from, const std::string& to) {
  std::string text = kMeter;
  std::size_t at = text.find(from);
  // A text that is not found would leave kMeter as it is, and a case that expects no findings
  // would then pass by comparing kMeter with itself.
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE does not leave the function, and replace throws std::out_of_range when it is given
  // npos as the position.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Builds the console line of one finding with its newline, so a case that expects several joins
// them in the order they are reported.
std::string finding(const std::string& file, int line, const std::string& text) {
  return file + "(" + std::to_string(line) + ") : error: " + text + "\n";
}

// Many changes appear twice, the second time under another direction or category where nothing is
// expected, which pins the side a rule belongs to. One change can break two rules: [0..3] made
// into [1..*] is narrowed, as an old message without the member no longer fits, and widened, as a
// new one may carry more than 3. The rows copy kMeter while the table is built, so kMeter must be
// defined above it.
const CompatCase kCompatCases[] = {
    // What breaks nothing on the wire.
    {"Identical", {{"m.tdl", kMeter}}, {{"m.tdl", kMeter}}, kSource, ""},
    {"Comments",
     {{"m.tdl", kMeter}},
     {{"m.tdl", "// meters\n" + meter_with(" as lv;", " as lv; // %")}},
     kSource,
     ""},
    {"OptionalMemberInNewBrackets",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    ]\n", "    ]\n    [\n    int extra as ex;\n    ]\n")}},
     kSource,
     ""},
    {"LinkedOnlyDefinitionRenamed",
     {{"m.tdl", "struct a { part p; };\nstruct part { int x; };\n"}},
     {{"m.tdl", "struct a { piece p; };\nstruct piece { int x; };\n"}},
     kTable,
     ""},
    {"LinkedOnlyDefinitionRenamedAtSource",
     {{"m.tdl", "struct a { part p; };\nstruct part { int x; };\n"}},
     {{"m.tdl", "struct a { piece p; };\nstruct piece { int x; };\n"}},
     kSource,
     finding("new/m.tdl", 2, "[DEFINITION_NAME_SAME] piece: definition renamed from 'part'")},
    {"LinkedOnlyDefinitionMovedToLibrary",
     {{"m.tdl", "module app\nstruct a { part p; };\nstruct part { int x; };\n"}},
     {{"m.tdl", "module app\nstruct a { lib::part p; };\n"},
      {"lib.tdl", "module lib\nstruct part { int x; };\n"}},
     kSource,
     finding("new/lib.tdl", 2, "[MODULE_SAME] lib::part: definition moved from 'app::part'")},
    {"LibraryDefinitionsReordered",
     {{"m.tdl", "struct a { lib::p p; lib::q q; };\n"},
      {"lib.tdl", "module lib\nstruct p { int x; };\nstruct q { int y; };\n"}},
     {{"m.tdl", "struct a { lib::p p; lib::q q; };\n"},
      {"lib.tdl", "module lib\nstruct q { int y; };\nstruct p { int x; };\n"}},
     kWire,
     ""},
    {"LibraryDefinitionsReorderedInTable",
     {{"m.tdl", "struct a { lib::p p; lib::q q; };\n"},
      {"lib.tdl", "module lib\nstruct p { int x; };\nstruct q { int y; };\n"}},
     {{"m.tdl", "struct a { lib::p p; lib::q q; };\n"},
      {"lib.tdl", "module lib\nstruct q { int y; };\nstruct p { int x; };\n"}},
     kTable,
     finding("new/lib.tdl", 3, "[BLOCK_ORDER_SAME] lib::p: block now stands after 'lib::q'")},
    {"PlugMovedToAnotherFile",
     {{"m.tdl", "module app\nstruct a { int x; };\nplug int y; into a;\n"},
      {"lib.tdl", "module lib\nstruct b { int z; };\n"}},
     {{"m.tdl", "module app\nstruct a { int x; };\n"},
      {"lib.tdl", "module lib\nstruct b { int z; };\nplug int y; into app::a;\n"}},
     kSource,
     ""},

    // The top level.
    {"RootChanged",
     {{"m.tdl", "struct a { int x; };\nstruct b { int y; };\n"}},
     {{"m.tdl", "struct b { int y; };\nstruct a { int x; };\n"}},
     kWire,
     finding("new/m.tdl", 1, "[ROOT_SAME] b: the table's first block was 'a'")},
    {"RootChangedInTable",
     {{"m.tdl", "struct a { int x; };\nstruct b { int y; };\n"}},
     {{"m.tdl", "struct b { int y; };\nstruct a { int x; };\n"}},
     kTable,
     finding("new/m.tdl", 1, "[ROOT_SAME] b: the table's first block was 'a'") +
         finding("new/m.tdl", 1,
                 "[TABLE_NAME_SAME] b: default table name 'mtdl_a' changed to 'mtdl_b'") +
         finding("new/m.tdl", 2, "[BLOCK_ORDER_SAME] a: block now stands after 'b'")},
    {"TableNameThroughKeywordRename",
     {{"m.tdl", "struct order { int x; };\n"}},
     {{"m.tdl", "struct new { int x; };\n"}},
     kTable,
     // The version's own messages come first, as the compiler shows them.
     "Warning (Line:1): Changed name 'new' to 'new_' to avoid C/C++ keyword name clash\n" +
         finding("new/m.tdl", 1, "[ROOT_SAME] new: the table's first block was 'order'") +
         finding("new/m.tdl", 1,
                 "[TABLE_NAME_SAME] new: default table name 'mtdl_order' changed to 'mtdl_new_'") +
         finding("old/m.tdl", 1,
                 "[DEFINITION_NO_DELETE] order: definition used as a message is gone")},
    {"MessageDeleted",
     {{"m.tdl", "struct a { int x; };\nstruct b { int y; };\n"}},
     {{"m.tdl", "struct a { int x; };\n"}},
     kWire,
     finding("old/m.tdl", 2, "[DEFINITION_NO_DELETE] b: definition used as a message is gone")},
    {"LinkedOnlyDefinitionGoneAtSource",
     {{"m.tdl", "struct a { part p; };\nstruct part { int x; };\n"}},
     {{"m.tdl", "struct a { struct p { int x; }; };\n"}},
     kSource,
     finding("old/m.tdl", 2, "[DEFINITION_NAME_SAME] part: definition is gone")},

    // Kinds.
    {"BlockKind",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("union reading", "struct reading")}},
     kWire,
     finding("new/m.tdl", 7, "[BLOCK_KIND_SAME] meter.reading: union became structure")},
    {"MemberKind",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("int count as c", "ascii count as c")}},
     kWire,
     finding("new/m.tdl", 8,
             "[MEMBER_KIND_SAME] meter.reading.count: kind 'int' changed to 'ascii'")},
    {"ScalarBecameStructure",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("ascii text as t;", "struct text as t { int x; };")}},
     kWire,
     finding("new/m.tdl", 9,
             "[MEMBER_KIND_SAME] meter.reading.text: kind 'ascii' changed to 'struct'")},

    // Untagged members.
    {"UntaggedAdded",
     {{"m.tdl", kMeter}},
     {{"m.tdl",
       meter_with("    int serial as ?;\n", "    int serial as ?;\n    int batch as ?;\n")}},
     kWire,
     finding("new/m.tdl", 1,
             "[UNTAGGED_COUNT_SAME] meter: leading untagged members 2 changed to 3")},
    {"UntaggedLostTag",
     {{"m.tdl", "struct a { int x as ?; int y as yy; };\n"}},
     {{"m.tdl", "struct a { int x as ?; int y as ?; };\n"}},
     kWire,
     finding("new/m.tdl", 1, "[UNTAGGED_COUNT_SAME] a: leading untagged members 1 changed to 2")},
    {"UntaggedSwapped",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    int id as ?;\n    int serial as ?;\n",
                           "    int serial as ?;\n    int id as ?;\n")}},
     kWire,
     finding("new/m.tdl", 2,
             "[UNTAGGED_POSITION_SAME] meter: untagged position 1 holds 'serial', was 'id'") +
         finding("new/m.tdl", 3,
                 "[UNTAGGED_POSITION_SAME] meter: untagged position 2 holds 'id', was 'serial'")},
    {"UntaggedRenamedInPlace",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("int serial as ?", "int number as ?")}},
     kSource,
     finding("new/m.tdl", 3, "[MEMBER_NAME_SAME] meter.number: member renamed from 'serial'")},

    // Tags and names.
    {"TagChanged",
     {{"m.tdl", "module app\nstruct m { lib::reading r; };\n"},
      {"lib.tdl", "module lib\nstruct reading {\n  int amount;\n  ascii unit as u;\n};\n"}},
     {{"m.tdl", "module app\nstruct m { lib::reading r; };\n"},
      {"lib.tdl", "module lib\nstruct reading {\n  int amount;\n  ascii unit as un;\n};\n"}},
     kBackward,
     finding("new/lib.tdl", 4, "[TAG_SAME] lib::reading.unit: tag 'u' changed to 'un'")},
    {"TagAndKindChanged",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("int <0..100> level as lv", "ascii level as lvl")}},
     kForward,
     finding("new/m.tdl", 4, "[TAG_SAME] meter.level: tag 'lv' changed to 'lvl'") +
         finding("new/m.tdl", 4, "[MEMBER_KIND_SAME] meter.level: kind 'int' changed to 'ascii'")},
    {"MemberRenamedTagKept",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("level as lv", "height as lv")}},
     kTable,
     ""},
    {"MemberRenamedTagKeptAtSource",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("level as lv", "height as lv")}},
     kSource,
     finding("new/m.tdl", 4, "[MEMBER_NAME_SAME] meter.height: member renamed from 'level'")},
    {"MembersReordered",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    int <0..100> level as lv;\n    ascii note [0..3] as nt;\n",
                           "    ascii note [0..3] as nt;\n    int <0..100> level as lv;\n")}},
     kTable,
     finding("new/m.tdl", 5, "[MEMBER_ORDER_SAME] meter.level: member now stands after 'note'")},

    // Removals: old readers need required members, new readers every
    // alternative they may meet.
    {"RequiredMemberGone",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    int <0..100> level as lv;\n", "")}},
     kForward,
     finding("old/m.tdl", 4,
             "[MEMBER_NO_DELETE] meter.level: member that old readers require (cardinality [1]) "
             "is gone")},
    {"RequiredMemberGoneBackward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    int <0..100> level as lv;\n", "")}},
     kBackward,
     ""},
    {"OptionalMemberGone",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("    ascii note [0..3] as nt;\n", "")}},
     kWire,
     ""},
    {"AlternativeGone",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("        ascii text as t;\n", "")}},
     kBackward,
     finding("old/m.tdl", 9,
             "[ALTERNATIVE_NO_DELETE] meter.reading.text: union alternative is gone")},
    {"AlternativeGoneForward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("        ascii text as t;\n", "")}},
     kForward,
     ""},

    // Additions: new readers need what they require in old messages, old
    // readers skip only what stands in later brackets.
    {"RequiredMemberAdded",
     {{"m.tdl", "struct a { int x; };\n"}},
     {{"m.tdl", "struct a { int x; int y; };\n"}},
     kWire,
     finding("new/m.tdl", 1, "[ADDITION_OPTIONAL] a.y: new member is required (cardinality [1])") +
         finding("new/m.tdl", 1,
                 "[ADDITION_IN_VERSION_BRACKETS] a.y: new member stands outside version brackets")},
    {"RequiredMemberAddedBackward",
     {{"m.tdl", "struct a { int x; };\n"}},
     {{"m.tdl", "struct a { int x; int y; };\n"}},
     kBackward,
     finding("new/m.tdl", 1, "[ADDITION_OPTIONAL] a.y: new member is required (cardinality [1])")},
    {"OptionalMemberAddedOutsideBrackets",
     {{"m.tdl", "struct a { int x; };\n"}},
     {{"m.tdl", "struct a { int x; int y [0..1]; };\n"}},
     kBackward,
     ""},
    {"OptionalMemberAddedOutsideBracketsForward",
     {{"m.tdl", "struct a { int x; };\n"}},
     {{"m.tdl", "struct a { int x; int y [0..1]; };\n"}},
     kForward,
     finding("new/m.tdl", 1,
             "[ADDITION_IN_VERSION_BRACKETS] a.y: new member stands outside version brackets")},
    {"MemberAddedToOldBrackets",
     {{"m.tdl", kMeter}},
     {{"m.tdl",
       meter_with("    bool flag as fl;\n", "    bool flag as fl;\n    int extra as ex;\n")}},
     kWire,
     finding("new/m.tdl", 13,
             "[ADDITION_IN_VERSION_BRACKETS] meter.extra: new member stands in version brackets "
             "of the old version (group 1 of 1)")},
    {"AlternativeAdded",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("        ascii text as t;\n",
                           "        ascii text as t;\n        bool on as o;\n")}},
     kWire,
     finding("new/m.tdl", 10,
             "[ADDITION_IN_VERSION_BRACKETS] meter.reading.on: new alternative stands outside "
             "version brackets")},
    {"AlternativeAddedInBrackets",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("        ascii text as t;\n",
                           "        ascii text as t;\n        [ bool on as o; ]\n")}},
     kWire,
     ""},
    {"GraftedBodyBracketsFollowTheTargets",
     {{"m.tdl", "struct a { int x; [ int y; ] };\n"}},
     {{"m.tdl", "struct a { int x; [ int y; ] };\nplug [ int z; ] into a;\n"}},
     kWire,
     ""},

    // Counts, ranges and constants.
    {"CardinalityNarrowed",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("note [0..3]", "note [1..3]")}},
     kBackward,
     finding("new/m.tdl", 5,
             "[CARDINALITY_NOT_NARROWED] meter.note: cardinality [0..3] narrowed to [1..3]")},
    {"CardinalityNarrowedForward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("note [0..3]", "note [1..3]")}},
     kForward,
     ""},
    {"CardinalityWidened",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("note [0..3]", "note [0..*]")}},
     kForward,
     finding("new/m.tdl", 5,
             "[CARDINALITY_NOT_WIDENED] meter.note: cardinality [0..3] widened to [0..*]")},
    {"CardinalityWidenedBackward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("note [0..3]", "note [0..*]")}},
     kBackward,
     ""},
    {"CardinalityShifted",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("note [0..3]", "note [1..*]")}},
     kWire,
     finding("new/m.tdl", 5,
             "[CARDINALITY_NOT_NARROWED] meter.note: cardinality [0..3] narrowed to [1..*]") +
         finding("new/m.tdl", 5,
                 "[CARDINALITY_NOT_WIDENED] meter.note: cardinality [0..3] widened to [1..*]")},
    {"RangeNarrowed",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("<0..100>", "<0..50>")}},
     kBackward,
     finding("new/m.tdl", 4,
             "[RANGE_NOT_NARROWED] meter.level: range <0..100> narrowed to <0..50>")},
    {"RangeNarrowedForward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("<0..100>", "<0..50>")}},
     kForward,
     ""},
    {"RangeWidened",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("<0..100>", "<-5..100>")}},
     kForward,
     finding("new/m.tdl", 4,
             "[RANGE_NOT_WIDENED] meter.level: range <0..100> widened to <-5..100>")},
    {"RangeDropped",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("int <0..100> level", "int level")}},
     kWire,
     finding("new/m.tdl", 4,
             "[RANGE_NOT_WIDENED] meter.level: range <0..100> widened to unconstrained")},
    {"RangeWidenedBackward",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("<0..100>", "<-5..100>")}},
     kBackward,
     ""},
    {"ConstChanged",
     {{"m.tdl", kMeter}},
     {{"m.tdl", meter_with("const <1>", "const <2>")}},
     kWire,
     finding("new/m.tdl", 6, "[CONST_SAME] meter.format: constant <1> changed to <2>")},

    // Shared and recursive lists are compared once.
    {"RecursiveList",
     {{"m.tdl", "struct node { int v as v; node next [0..1] as n; };\n"}},
     {{"m.tdl", "struct node { int v as val; node next [0..1] as n; };\n"}},
     kWire,
     finding("new/m.tdl", 1, "[TAG_SAME] node.v: tag 'v' changed to 'val'")},
    {"SharedList",
     {{"m.tdl", "struct m { part a; part b; };\nstruct part { int x as x; };\n"}},
     {{"m.tdl", "struct m { part a; part b; };\nstruct part { int x as y; };\n"}},
     kWire,
     finding("new/m.tdl", 2, "[TAG_SAME] part.x: tag 'x' changed to 'y'")},
};

// Holds nothing, since a Check is built for each case in the test body and no state is shared
// between cases.
class CompatCases : public ::testing::TestWithParam<CompatCase> {};

TEST_P(CompatCases, Findings) {
  const CompatCase& c = GetParam();
  // Reading, resolving and comparing happen in this constructor; the lines below just look at the
  // outcome.
  Check check(c.old_files, c.new_files, c.options);
  std::string console = check.console();
  // The whole console is compared, so an extra finding or an unexpected warning fails the case
  // just as a missing finding does.
  EXPECT_EQ(console, c.findings);
  // One record, counted, per finding shown.
  std::int64_t lines = 0;
  // A finding is told from other output by the bracket that opens its rule name. In
  // TableNameThroughKeywordRename the console has four lines, but the warning does not match, so
  // three are counted. Going on from at + 1 steps past the match just found.
  for (std::size_t at = console.find(" : error: ["); at != std::string::npos;
       at = console.find(" : error: [", at + 1)) {
    ++lines;
  }
  // The returned number, the report state's error count and the printed lines must agree. A
  // finding that is shown but not counted would leave the text right and be caught here and in the
  // next check.
  EXPECT_EQ(check.findings(), lines);
  EXPECT_EQ(check.counted(), lines);
}

INSTANTIATE_TEST_SUITE_P(Compat, CompatCases, ::testing::ValuesIn(kCompatCases),
                         [](const ::testing::TestParamInfo<CompatCase>& ap_info) {
                           // Named cases can be picked in a test filter, and rows can be moved
                           // without changing the name of a test. GoogleTest rejects duplicate
                           // names when it registers the cases.
                           return std::string(ap_info.param.name);
                         });

// The command line: what each kind of run prints and the status -e gives.
struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;  // OLD, NEW and BAD name the files below
  int status;                          // with -e in front; without it every run gives 0
  std::vector<std::string> prints;     // console pieces, in this order
  // Pieces that may appear nowhere in the text. A single '[' is enough to rule out findings,
  // because the message of a finding begins with its rule in brackets.
  std::vector<std::string> not_prints;
};

// The status tells three outcomes apart: 0 when nothing was found or help or the version was asked
// for, 1 for findings or for a version with errors, and 2 for a command line that was refused. A
// version with errors is not compared, so its row also demands that no count of findings is
// printed. An argument that is no placeholder, such as nowhere.tdl, goes through as written.
const CommandCase kCommandCases[] = {
    {"Compatible", {"OLD", "--", "OLD"}, 0, {"0 finding(s)\n"}, {"error"}},
    {"Finding",
     {"OLD", "--", "NEW"},
     1,
     {"new.tdl(2) : error: [TAG_SAME] m.x: tag 'x' changed to 'y'\n", "1 finding(s)\n"},
     {}},
    {"BothWaysRuleInOneMode", {"-m", "backward", "OLD", "--", "NEW"}, 1, {"1 finding(s)\n"}, {}},
    {"FindingOutsideTheCategory",
     {"-c", "wire", "OLD", "--", "RENAMED"},
     0,
     {"0 finding(s)\n"},
     {"["}},
    {"FindingInTheCategory",
     {"-c", "source", "OLD", "--", "RENAMED"},
     1,
     {"[MEMBER_NAME_SAME] m.z: member renamed from 'x'", "1 finding(s)\n"},
     {}},
    {"OptionalAdditionBackward",
     {"-m", "backward", "OLD", "--", "ADDED"},
     0,
     {"0 finding(s)\n"},
     {"["}},
    {"OptionalAdditionForward",
     {"-m", "forward", "OLD", "--", "ADDED"},
     1,
     {"added.tdl(4) : error: [ADDITION_IN_VERSION_BRACKETS] m.v:", "1 finding(s)\n"},
     {}},
    {"VersionWithErrors",
     {"OLD", "--", "BAD"},
     1,
     {"bad.tdl(1) : error: Illegal tag format\n",
      "Error: New version has 1 error(s); not compared\n"},
     {"finding(s)"}},
    {"MissingFile",
     {"nowhere.tdl", "--", "OLD"},
     1,
     {"Unable to open file: nowhere.tdl", "Error: Old version has 1 error(s); not compared\n"},
     {}},
    {"Libraries", {"OLD", "+", "LIB", "--", "OLD", "+", "LIB"}, 0, {"0 finding(s)\n"}, {}},
    {"UnknownFlag",
     {"-x", "OLD", "--", "NEW"},
     2,
     {"Invalid command line: unknown flag -x\n", "Usage: tdl2tags-compat"},
     {"finding(s)"}},
    {"NoSeparator",
     {"OLD", "NEW"},
     2,
     {"Invalid command line: no -- between the old and the new version\n"},
     {}},
    {"NoOldMain",
     {"--", "NEW"},
     2,
     {"Invalid command line: the old version names no main file\n"},
     {}},
    {"NoNewMain",
     {"OLD", "--"},
     2,
     {"Invalid command line: the new version names no main file\n"},
     {}},
    {"TwoMainFiles",
     {"OLD", "NEW", "--", "NEW"},
     2,
     {"Invalid command line: expected + before -"},
     {}},
    {"PlusWithoutLibrary",
     {"OLD", "--", "NEW", "+"},
     2,
     {"Invalid command line: + without a library file in the new version\n"},
     {}},
    {"BadMode",
     {"-m", "sideways", "OLD", "--", "NEW"},
     2,
     {"Invalid command line: -m does not take sideways\n"},
     {}},
    {"BadCategory",
     {"-c", "all", "OLD", "--", "NEW"},
     2,
     {"Invalid command line: -c does not take all\n"},
     {}},
    {"FlagWithoutValue", {"-m"}, 2, {"Invalid command line: -m needs a value\n"}, {}},
    {"Help", {"--help"}, 0, {"Usage: tdl2tags-compat", "-m <mode>"}, {"Invalid"}},
    {"Version", {"--version"}, 0, {"tdl2tags-compat version ", "Built "}, {}},
};

class CommandCases : public ::testing::TestWithParam<CommandCase> {};

// Calls compat_main in this process, with files on disk and a captured console, so the handling of
// arguments, the reading of files and the status are tested together.
TEST_P(CommandCases, ConsoleAndStatus) {
  const CommandCase& c = GetParam();
  test::TempDir dir;
  const std::pair<std::string, std::string> kFiles[] = {
      {"OLD",
       dir.file("old.tdl", "struct m {\n  int x as x;\n  int y [0..1] as w;\n};\n").string()},
      {"NEW",
       dir.file("new.tdl", "struct m {\n  int x as y;\n  int y [0..1] as w;\n};\n").string()},
      {"RENAMED",
       dir.file("renamed.tdl", "struct m {\n  int z as x;\n  int y [0..1] as w;\n};\n").string()},
      {"ADDED", dir.file("added.tdl",
                         "struct m {\n  int x as x;\n  int y [0..1] as w;\n  int v [0..1];\n};\n")
                    .string()},
      {"BAD", dir.file("bad.tdl", "struct m { int x as 5; };\n").string()},
      {"LIB", dir.file("lib.tdl", "struct part { int p; };\n").string()},
  };
  // The same arguments run twice. Without -e the status must be 0 even for findings and refused
  // command lines, while the printed pieces must be the same.
  for (bool strict : {true, false}) {
    // The program's name takes the place of argv[0], so the arguments proper start at index 1, as
    // they do in a real call.
    std::vector<std::string> arguments = {"tdl2tags-compat"};
    if (strict) arguments.push_back("-e");
    for (const std::string& argument : c.arguments) {
      std::string value = argument;
      for (const auto& [placeholder, path] : kFiles) {
        // The whole argument has to equal the placeholder, so flags, '+', '--' and other words
        // keep their text.
        if (argument == placeholder) value = path;
      }
      arguments.push_back(value);
    }
    // Filled in a loop of its own, once the list of arguments has its final size. Another
    // push_back on that list could move the strings and leave pointers taken earlier dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // A new console for each run keeps the text of the first run out of the checks on the second.
    Console console = captured_console();
    int status = compat_main(static_cast<int>(argv.size()), argv.data(), &console);
    std::string text = console_take(console);
    // --help and --version print alike with and without -e.
    EXPECT_EQ(status, strict || c.status == 0 ? c.status : 0) << text;
    // The search position moves behind each piece found, so the pieces must appear in the order
    // listed and cannot overlap. For MissingFile, the failure to open the file has to come before
    // the line saying that the versions were not compared.
    std::size_t at = 0;
    for (const std::string& piece : c.prints) {
      std::size_t found = text.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\nin\n" << text;
      // A missing piece leaves the position as it was, so the pieces after it are still looked for
      // and do not fail merely because of it.
      if (found != std::string::npos) at = found + piece.size();
    }
    // Searched from the start of the text, since a forbidden piece is wrong wherever it stands.
    for (const std::string& piece : c.not_prints)
      EXPECT_EQ(text.find(piece), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Compat, CommandCases, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& ap_info) {
                           // Both tables are instantiated under the prefix Compat; the suite's
                           // name keeps their tests apart.
                           return std::string(ap_info.param.name);
                         });

// The findings reach the diagnostics file as the compiler's records, with
// the rule's code; the versions' own diagnostics come with them.
TEST(CompatDiagnosticsFile, HoldsTheFindingsAsRecords) {
  test::TempDir dir;
  std::string old_file = dir.file("old.tdl", "struct m {\n  int x as x;\n};\n").string();
  std::string new_file =
      dir.file("new.tdl", "struct m {\n  int x as y;\n  [ int int; ]\n};\n").string();
  // The file does not exist yet when its path is passed; compat_main has to create it.
  std::string json = (dir.path() / "d.json").string();
  std::vector<std::string> arguments = {
      "tdl2tags-compat", "-e", "-c",    "source", "--diagnostics-json", json,
      old_file,          "--", new_file};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  Console console = captured_console();
  // With -e the status 1 shows that the run got past the command line, which would have given 2.
  EXPECT_EQ(compat_main(static_cast<int>(argv.size()), argv.data(), &console), 1);
  std::string text = test::read_file(json);
  // This diagnostic arises while the new version is read and not in the comparison, and it still
  // has to reach the same file.
  EXPECT_NE(text.find("\"code\": \"keyword-rename\""), std::string::npos) << text;
  std::string tag =
      "{\"severity\": \"error\", \"code\": \"tag-same\", \"form\": \"reader\", \"file\": \"" +
      new_file +
      "\", \"line\": 2, \"column\": 3, \"message\": \"\\u005bTAG_SAME\\u005d m.x: tag 'x' changed "
      "to 'y'\", \"counted\": true}";
  EXPECT_NE(text.find(tag), std::string::npos) << text;
  // A record with this code would mean that something was said about the arguments, which are all
  // valid here.
  EXPECT_EQ(text.find("\"code\": \"command-line\""), std::string::npos) << text;
}

}  // namespace
}  // namespace tdl
