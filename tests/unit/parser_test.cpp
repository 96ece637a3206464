// The block parser: statements, element clauses, member blocks, version
// brackets, tag order and error recovery, as a tree dump plus the console.

#include "reader/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/context.h"
#include "test_support.h"

namespace tdl {
namespace {

using test::err;
using test::kDefinitionsEnd;
using test::kPremature;
using test::kUninit;
using test::warn;

// One row of the table: a source text and what reading it must leave behind. Tree and console are
// checked together because a reported error rarely empties the tree. The row "int x y;" expects
// both the message about y and the element x.
struct ParseCase {
  // The text is read as a whole file, so the newlines in it decide the line numbers expected in
  // console, counted from 1.
  std::string input;
  // One line per element, two blanks deeper per level: kind, name, tag in brackets, then what else
  // was set. An element without a tag clause shows its name as the tag, while "as ?" shows empty
  // brackets. In {min..max} a -1 is an open or unread bound: [1..*] gives {1..-1}, and a file that
  // ends right after "[" gives {-1..-1}.
  std::string tree;     // dump_tree of the module's elements
  std::string console;  // every diagnostic, in order
  // A warning alone leaves PARSE_OK, as for text after a top-level '}'. An error gives PARSE_ERROR
  // even when the rest of the file was read. Running out of input inside a statement or block
  // outranks both: "int 9" reports a bad identifier and the early end, and its status is
  // PARSE_PREMATURE_EOF.
  int status;
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

// The longest name accepted. As a tag the '?' counts too: "?" with 62 characters passes, while "?"
// with these 63 makes 64 and is refused.
std::string name63() { return std::string(63, 'n'); }
// One character over the limit. The element then keeps its uninitialised name, and the statement
// after it is read as usual.
std::string name64() { return std::string(64, 'n'); }

// Many rows depend on how reading resumes after an error. The skip runs through the next ';', so
// in ";\nint b;\nint c;" the stray ';' costs b and only c remains. If a '}' comes first, it closes
// the current block; at top level that ends the definitions and brings the warning. Some errors
// skip nothing: a second '[' is reported, yet the int a behind it is kept. Likewise an element
// outside version brackets, once a pair has closed in its block, is reported but stays in the tree
// as optional, {0..1}.
const ParseCase kParseCases[] = {
    // Files without definitions.
    {"", "", "", PARSE_OK},
    {"// only a comment\n/* and\n another */\n", "", "", PARSE_OK},
    // A top-level '}' ends the definitions; nothing after it is read, and the
    // reader says so.
    {"int a; } int b; ]]]", "int a [a]\n", warn(1, kDefinitionsEnd), PARSE_OK},
    {"int a; }\n  // a note\n/* and another */ ", "int a [a]\n", "", PARSE_OK},
    // Element kinds and names; keywords are names like any other identifier.
    {"struct s { union u { void v; bool b; }; ascii a; unquoted-ascii q; unicode w;"
     " bytearray y; embedded e; ipv4addr i4; ipv6addr i6; date d; time t; };",
     "struct s [s]\n  union u [u]\n    void v [v]\n    bool b [b]\n  ascii a [a]\n"
     "  unquoted-ascii q [q]\n  unicode w [w]\n  bytearray y [y]\n  embedded e [e]\n"
     "  ipv4addr i4 [i4]\n  ipv6addr i6 [i6]\n  date d [d]\n  time t [t]\n",
     "", PARSE_OK},
    {"int int; struct plugin { };", "int int [int]\nstruct plugin [plugin]\n", "", PARSE_OK},
    {"int a-b_c;", "int a-b_c [a-b_c] c:a_b_c\n", "", PARSE_OK},
    {"int a.b;", "int " + kUninit + " [" + kUninit + "]\n",
     err(1, "Invalid format for an identifier: a.b"), PARSE_ERROR},
    {"int _a;\nint 9;",
     "int " + kUninit + " [" + kUninit + "]\nint " + kUninit + " [" + kUninit + "]\n",
     err(1, "Invalid format for an identifier: _a") + err(2, "Invalid format for an identifier: 9"),
     PARSE_ERROR},
    // Name length: 63 is the limit.
    {"int " + name63() + ";", "int " + name63() + " [" + name63() + "]\n", "", PARSE_OK},
    {"int " + name64() + ";\nint b;", "int " + kUninit + " [" + kUninit + "]\nint b [b]\n",
     err(1, "Identifier name exceeds 63 characters: " + name64()), PARSE_ERROR},
    // The ';' taken as a name is consumed, so the skip swallows the next statement.
    {"int ;\nint b;\nint c;", "int " + kUninit + " [" + kUninit + "]\nint c [c]\n",
     err(1, "Invalid format for an identifier: ;"), PARSE_ERROR},
    {";\nint b;\nint c;", "int c [c]\n", err(1, "Encountered unexpected token: ;"), PARSE_ERROR},
    {"{ int a; }\nint c;", "", err(1, "Encountered unexpected token: {") + warn(1, kDefinitionsEnd),
     PARSE_ERROR},
    {"5 x; ... y; as z; plugin w; < v; * u; , t; ignore s; .. r; > q;", "",
     err(1, "Encountered unexpected token: 5") + err(1, "Encountered unexpected token: ...") +
         err(1, "Encountered unexpected token: as") +
         err(1, "Encountered unexpected token: plugin") +
         err(1, "Encountered unexpected token: <") + err(1, "Encountered unexpected token: *") +
         err(1, "Encountered unexpected token: ,") +
         err(1, "Encountered unexpected token: ignore") +
         err(1, "Encountered unexpected token: ..") + err(1, "Encountered unexpected token: >"),
     PARSE_ERROR},
    // A stray punctuation word starts a link element.
    {"= x;\n? y;",
     "link " + kUninit + " [" + kUninit + "]\nlink " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal link reference format: =") + err(2, "Illegal link reference format: ?"),
     PARSE_ERROR},
    // Tags.
    {"int x as ?; int y as ?abc; int z as t-1.2;", "int x []\nint y [abc]\nint z [t-1.2]\n", "",
     PARSE_OK},
    {"int x as 5x;\nint y as -a;\nint z as a=b;\nint w as x}y;",
     "int x [x]\nint y [y]\nint z [z]\nint w [w]\n",
     err(1, "Illegal tag format") + err(2, "Illegal tag format") + err(3, "Illegal tag format") +
         err(4, "Illegal tag format"),
     PARSE_ERROR},
    {"int x as " + name63() + "; int y as ?" + std::string(62, 't') + ";",
     "int x [" + name63() + "]\nint y [" + std::string(62, 't') + "]\n", "", PARSE_OK},
    {"int x as ?" + name63() + ";", "int x [x]\n",
     err(1, "Identifier name exceeds 63 characters: ?" + name63()), PARSE_ERROR},
    {"int x as ,;", "int x [x]\n", err(1, "Illegal tag format"), PARSE_ERROR},
    // A tag ends only at a blank, ',', ';' or the end of the file.
    {"int x as t{ int y; };\nint z;", "int x [t{]\n",
     err(1, "Unexpected token int") + warn(1, kDefinitionsEnd), PARSE_ERROR},
    // Tag order.
    {"struct s { int a as ?; int b; int c as ?; int d as ?; };\nint e as ?;",
     "struct s [s]\n  int a []\n  int b [b]\n  int c []\n  int d []\nint e []\n",
     err(1, "Illegal untagged item after tagged items") +
         err(1, "Illegal untagged item after tagged items") +
         err(2, "Illegal untagged item after tagged items"),
     PARSE_ERROR},
    {"int a;\nstruct s { int b as ?; };\nint c as ?;",
     "int a [a]\nstruct s [s]\n  int b []\nint c []\n",
     err(3, "Illegal untagged item after tagged items"), PARSE_ERROR},
    // Clause order and repeated plugin.
    {"int x plugin [2] plugin as t plugin;", "int x [t] {2..2} plugin\n", "", PARSE_OK},
    {"struct s plugin [1..*] as t { int a; } plugin;", "struct s [t] {1..-1} plugin\n  int a [a]\n",
     "", PARSE_OK},
    {"int x y;", "int x [x]\n", err(1, "Unexpected token: y"), PARSE_ERROR},
    {"int x [3] [4];", "int x [x] {3..3}\n", err(1, "Unexpected token ["), PARSE_ERROR},
    {"int x [3] y;", "int x [x] {3..3}\n", err(1, "Unexpected token y"), PARSE_ERROR},
    {"int x as t as u;", "int x [t]\n", err(1, "Unexpected token as"), PARSE_ERROR},
    {"int x as t [2];", "int x [t]\n", err(1, "Unexpected token ["), PARSE_ERROR},
    {"struct s { int a; } as t;\nint b;", "struct s [s]\n  int a [a]\nint b [b]\n",
     err(1, "Unexpected token as"), PARSE_ERROR},
    {"struct s { int a; } [2];", "struct s [s]\n  int a [a]\n", err(1, "Unexpected token ["),
     PARSE_ERROR},
    // '{' after a scalar: the skip ends the current block at the '}'.
    {"int x { };\nint y;", "int x [x]\n",
     err(1, "Illegal opening { character") + warn(1, kDefinitionsEnd), PARSE_ERROR},
    {"struct s { int x [2] as t { int z; }; int w; };\nint y;",
     "struct s [s]\n  int x [t] {2..2}\nint w [w]\n",
     err(1, "Illegal opening { character") + warn(1, kDefinitionsEnd), PARSE_ERROR},
    {"point p { int a; };", "link p [p] ->point\n",
     err(1, "Illegal opening { character") + warn(1, kDefinitionsEnd), PARSE_ERROR},
    // A second member block appends its members to the first one's and the
    // element goes on after the tag.
    {"struct s { int a; } { int b; int c; } plugin;\nint d;",
     "struct s [s] plugin\n  int a [a]\n  int b [b]\n  int c [c]\nint d [d]\n",
     err(1, "Unexpected token {"), PARSE_ERROR},
    {"struct s { } { int b; } { } { int c; };", "struct s [s]\n  int b [b]\n  int c [c]\n",
     err(1, "Unexpected token {") + err(1, "Unexpected token {") + err(1, "Unexpected token {"),
     PARSE_ERROR},
    {"union u { int a; }\n{ int b; };\nstruct t { int c; };",
     "union u [u]\n  int a [a]\n  int b [b]\nstruct t [t]\n  int c [c]\n",
     err(2, "Unexpected token {"), PARSE_ERROR},
    // Braces are not counted while skipping: the first '}' ends the block.
    {"struct s { int 9; { int b; } int c; };\nint d;",
     "struct s [s]\n  int " + kUninit + " [" + kUninit + "]\n",
     err(1, "Invalid format for an identifier: 9") + err(1, "Encountered unexpected token: {") +
         err(1, "Unexpected token int") + warn(1, kDefinitionsEnd),
     PARSE_ERROR},
    // Version brackets.
    {"]\nint a;\nint b;", "int b [b]\n", err(1, "Unexpected closing version brackets"),
     PARSE_ERROR},
    {"[ [ int a; ] int b;", "int a [a] {0..1}\nint b [b] {0..1}\n",
     err(1, "Illegal nesting of version brackets") +
         err(1, "Extension outside of version brackets"),
     PARSE_ERROR},
    {"int a;\n[ int b; ]\nint c;\n[ int d; ]",
     "int a [a]\nint b [b] {0..1}\nint c [c] {0..1}\nint d [d] {0..1}\n",
     err(3, "Extension outside of version brackets"), PARSE_ERROR},
    {"[ int a; ] ]\nint b; int c;", "int a [a] {0..1}\nint c [c] {0..1}\n",
     err(1, "Unexpected closing version brackets") +
         err(2, "Extension outside of version brackets"),
     PARSE_ERROR},
    // Brackets count per block.
    {"[ struct s { int a; [ int b; ] }; ]\nint c;",
     "struct s [s] {0..1}\n  int a [a]\n  int b [b] {0..1}\nint c [c] {0..1}\n",
     err(2, "Extension outside of version brackets"), PARSE_ERROR},
    {"struct s { [ int a; }; int b;", "struct s [s]\n  int a [a] {0..1}\nint b [b]\n", "",
     PARSE_OK},
    // End of file in every state; one message for every open block.
    {"int", "int " + kUninit + " [" + kUninit + "]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x", "int x [x]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x [\n", "int x [x] {-1..-1}\n", err(2, kPremature), PARSE_PREMATURE_EOF},
    {"int x [2]", "int x [x] {2..2}\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x as", "int x [x]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x as t", "int x [t]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x as t{", "int x [t{]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int 9", "int " + kUninit + " [" + kUninit + "]\n",
     err(1, "Invalid format for an identifier: 9") + err(1, kPremature), PARSE_PREMATURE_EOF},
    {"struct s {", "struct s [s]\n", err(1, kPremature) + err(1, kPremature), PARSE_PREMATURE_EOF},
    {"struct s { int a; }", "struct s [s]\n  int a [a]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"struct a { struct b {\n", "struct a [a]\n  struct b [b]\n",
     err(2, kPremature) + err(2, kPremature) + err(2, kPremature), PARSE_PREMATURE_EOF},
    {"struct s {\n  int <0..5", "struct s [s]\n  int " + kUninit + " [" + kUninit + "]\n",
     err(2, "Invalid type constraint") + err(2, kPremature) + err(2, kPremature),
     PARSE_PREMATURE_EOF},
    {"struct s { int a; } x", "struct s [s]\n  int a [a]\n",
     err(1, "Unexpected token x") + err(1, kPremature), PARSE_PREMATURE_EOF},
    {"[", "", "", PARSE_OK},
    // A diagnostic carries the line of the token that caused it, or the next
    // one when a line comment touched that token.
    {"int\n\na.b\n\n;", "int " + kUninit + " [" + kUninit + "]\n",
     err(3, "Invalid format for an identifier: a.b"), PARSE_ERROR},
    {"int\na.b// note\n;", "int " + kUninit + " [" + kUninit + "]\n",
     err(3, "Invalid format for an identifier: a.b"), PARSE_ERROR},
};

// The fixture holds no state; it only ties the row type to the tests below.
class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, TreeConsoleAndStatus) {
  const ParseCase& c = GetParam();
  // A new Run for each row, so that modules, error count and console text of one row cannot reach
  // the next.
  test::Run run;
  test::expect_read(run, c.input, c.tree, c.console, c.status);
}

// ValuesIn makes one test per row, and its name ends in the row's index, counted from 0. A row
// inserted in the middle therefore renumbers the tests behind it, which matters to filters that
// select by index.
INSTANTIATE_TEST_SUITE_P(Blocks, ParseTable, ::testing::ValuesIn(kParseCases));

TEST(ParseFile, UnopenableFileReportsOnLineOneAndAddsNoModule) {
  test::Run run;
  // Only failure is demanded here, not a particular status.
  EXPECT_NE(parse_file(run.state, "no/such/dir/x.tdl"), PARSE_OK);
  EXPECT_EQ(run.console(),
            "no/such/dir/x.tdl(1) : error: Unable to open file: no/such/dir/x.tdl\n");
  // The module list must stay empty, so that code walking it never meets a module for a file that
  // was not read.
  EXPECT_EQ(run.state.modules, nullptr);
  EXPECT_EQ(run.state.error_count, 1);
}

// Three files go through one Run: a good one, a broken one and an empty one. Each must leave a
// module in the list, whatever its status.
TEST(ParseFile, ModulesAreAppendedInReadingOrderAndLinesRestartAtOne) {
  test::Run run;
  EXPECT_EQ(run.parse("a.tdl", "\n\nint a;"), PARSE_OK);
  EXPECT_NE(run.parse("b.tdl", "int 9;"), PARSE_OK);
  EXPECT_EQ(run.parse("c.tdl", ""), PARSE_OK);
  EXPECT_EQ(run.console(), "b.tdl(1) : error: Invalid format for an identifier: 9\n");
  Module* m = run.state.modules;
  // The ASSERT forms stop the test at a missing module; with EXPECT the next line would
  // dereference null.
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->path, "a.tdl");
  ASSERT_NE(m->next, nullptr);
  EXPECT_STREQ(m->next->path, "b.tdl");
  ASSERT_NE(m->next->next, nullptr);
  EXPECT_STREQ(m->next->next->path, "c.tdl");
  // An empty file still adds its module, with a null element list.
  EXPECT_EQ(m->next->next->elements, nullptr);
  EXPECT_EQ(m->next->next->next, nullptr);
}

// Statements are split across lines so that the first token, the name and the ';' fall on
// different lines and a wrong choice shows up.
TEST(Elements, LineIsTheLineOfTheFirstToken) {
  test::Run run;
  run.parse("t.tdl", "\n\nstruct\n s {\n  int\n a; lib::x\n y; };");
  const Element* s = run.state.modules->elements;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->line, 3);
  ASSERT_NE(s->children, nullptr);
  EXPECT_EQ(s->children->line, 5);
  ASSERT_NE(s->children->next, nullptr);
  EXPECT_EQ(s->children->next->line, 6);
}

TEST(Elements, ReportedElementStaysInTheTree) {
  // The element of a failed clause keeps what was filled before the failure.
  test::Run run;
  // The cardinality breaks at "as", after its lower bound was read.
  run.parse("t.tdl", "int <1..2> x [3 as t;\nint y;");
  // The range and the 3 survive, and the upper bound is still the -1 it started with. The tag
  // stays x because the skip to the ';' passes over "as t". That skip ends with the statement, so
  // y is read normally.
  EXPECT_EQ(test::dump_tree(run.state, run.state.modules->elements), "int x [x] {3..-1} <1..2>\nint y [y]\n");
  // The text from err carries the position of t.tdl, so the input has to be parsed under that
  // name. The tests with other file names spell their messages out.
  EXPECT_EQ(run.console(), err(1, "Illegal cardinality format"));
}

// A file that uses every construct of the language.
TEST(WholeFile, EveryConstructParsesWithoutDiagnostic) {
  test::Run run;
  int status = run.parse("orders.tdl", R"(// orders.tdl: main definition file
module orders
import common;
extends base;

struct order as ord {
    ascii comment as ?;            // untagged, so it comes first
    int <1..^24> number as no;
    date placed as dt;
    common::address delivery as addr;
    item lines [1..*] as ln;
    const <0x0100> version as ver;
    [
    unicode note [0..1] as nt;
    ]
};

struct item {
    int <-100..100> delta as d;
    bytearray data [16] as dat plugin;
    union payment as pay {
        ipv4addr host as h4;
        ipv6addr host6 as h6;
    };
};

plug
    time at as tm;
into order, common::address;
)");
  // The empty console also shows that reading does not look references up: common::address is
  // defined nowhere in this text, and item is used before its definition.
  EXPECT_EQ(run.console(), "");
  EXPECT_EQ(status, PARSE_OK);
  const Module& module = *run.state.modules;
  EXPECT_STREQ(module.name, "orders");
  // ^24 stands for 2^24 - 1, hence the bound 16777215. The constant keeps its hexadecimal spelling
  // and is shown with '=' instead of as a range. Links show the path as written.
  EXPECT_EQ(test::dump_tree(run.state, module.elements),
            "struct order [ord]\n"
            "  ascii comment []\n"
            "  int number [no] <1..16777215>\n"
            "  date placed [dt]\n"
            "  link delivery [addr] ->common::address\n"
            "  link lines [ln] ->item {1..-1}\n"
            "  const version [ver] =0x0100\n"
            "  unicode note [nt] {0..1}\n"
            "struct item [item]\n"
            "  int delta [d] <-100..100>\n"
            "  bytearray data [dat] {16..16} plugin\n"
            "  union payment [pay]\n"
            "    ipv4addr host [h4]\n"
            "    ipv6addr host6 [h6]\n");
  // Plugged members are kept apart from the module's own elements, which is why "time at" is
  // missing from the dump above and appears under the plug.
  ASSERT_NE(module.plugs, nullptr);
  EXPECT_EQ(test::dump_tree(run.state, module.plugs->elements), "time at [tm]\n");
  ASSERT_NE(module.plugs->targets, nullptr);
  // The target list runs backwards: the text says "order, common::address", and the last one
  // written comes first.
  EXPECT_STREQ(module.plugs->targets->path, "common::address");
  EXPECT_EQ(module.plugs->targets->line, 29);
  ASSERT_NE(module.plugs->targets->next, nullptr);
  EXPECT_STREQ(module.plugs->targets->next->path, "order");
  EXPECT_EQ(module.plugs->targets->next->next, nullptr);
  EXPECT_EQ(module.plugs->next, nullptr);
}

// Calls the two lexical checks directly, without a parser around them, so a failure here points at
// the character rules and not at the recovery.
TEST(Lexical, IdentifierAndTagRules) {
  EXPECT_TRUE(is_identifier("a"));
  EXPECT_TRUE(is_identifier("a-b_9"));
  // The empty text has no first character to check and must be refused, not read past.
  EXPECT_FALSE(is_identifier(""));
  EXPECT_FALSE(is_identifier("9a"));
  EXPECT_FALSE(is_identifier("_a"));
  EXPECT_FALSE(is_identifier("a.b"));
  EXPECT_FALSE(is_identifier("a:b"));
  // A byte outside ASCII does not count as a letter. Where char is signed it is a negative value,
  // which the <cctype> functions do not accept without a cast to unsigned char.
  EXPECT_FALSE(is_identifier("a\xE9"));

  EXPECT_TRUE(is_tag("?"));
  EXPECT_TRUE(is_tag("a-b"));
  // '{' is refused only as the first character. This is why "int x as t{ int y; };" in the table
  // above yields the tag t{ and opens no block.
  EXPECT_TRUE(is_tag("x{"));
  // The characters ( " ' ^ and - are all refused at the start of a tag but allowed after it.
  EXPECT_TRUE(is_tag("a(b\"'^-"));
  // The first group fails on its first character, after the empty text. The last four start with a
  // letter and fail on what follows: '=', '}', ')' and ',' are refused in later places too.
  for (const char* bad : {"", "5x", "=a", ",a", "\"a", "'a", "{a", "}a", "(a", ")a", "^a", "-a",
                          "a=", "a}", "a)", "a,"}) {
    // The loop checks all texts on one source line, so the message has to name the text that
    // failed.
    EXPECT_FALSE(is_tag(bad)) << bad;
  }
}

}  // namespace
}  // namespace tdl
