// Value constraints, cardinalities, constant expressions and link references.

#include <gtest/gtest.h>

#include <string>

#include "model/console.h"
#include "reader/context.h"
#include "reader/parser.h"
#include "test_support.h"

namespace tdl {
namespace {

using test::err;
using test::kPremature;
using test::kUninit;

// One row of the table test: the input is parsed as a whole file, then the printed element tree,
// the full console text and the parser's status are compared with the other three fields. A
// declaration that fails still has a line in the tree, showing what was stored before the failure,
// with kUninit where no name or tag was set. The rows therefore also pin the order in which the
// parser stores its fields, not just what it accepts.
struct ClauseCase {
  std::string input;
  std::string tree;
  std::string console;
  int status;
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const ClauseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

// The tree prints a mask ^n as 2^n - 1, so ^8 shows as 255 and ^4 as 15, and an open upper bound
// as -1, so [1..*] shows as {1..-1}. The lower bound of a cardinality is stored first and the
// upper one stays -1 until it is known: [3] ends as {3..3}, but [3 4] fails before that and keeps
// {3..-1}. Where two err() texts are joined, both are expected in that order, such as a format
// error and then the premature end of the file.
const ClauseCase kClauseCases[] = {
    // Value constraints: magnitude and sign kept apart.
    {"int <5> x;", "int x [x] <5..5>\n", "", PARSE_OK},
    {"int <-5..^8> x;", "int x [x] <-5..255>\n", "", PARSE_OK},
    {"int <-128..127> x;", "int x [x] <-128..127>\n", "", PARSE_OK},
    {"int <0x10..0X20> x;", "int x [x] <16..32>\n", "", PARSE_OK},
    {"int <10..1> x;", "int x [x] <10..1>\n", "", PARSE_OK},
    {"int <007..-0> x;", "int x [x] <7..-0>\n", "", PARSE_OK},
    {"int <-^7..^7> x;", "int x [x] <-127..127>\n", "", PARSE_OK},
    {"int <^1..^32> x;", "int x [x] <1..4294967295>\n", "", PARSE_OK},
    {"int <^0..^00> x;", "int x [x] <0..0>\n", "", PARSE_OK},
    {"int <4294967295..4294967296> x;", "int x [x] <4294967295..4294967295>\n", "", PARSE_OK},
    {"int <0xFFFFFFFFF> x;", "int x [x] <4294967295..4294967295>\n", "", PARSE_OK},
    {"bool <1> b; date <2> d; ascii <3..4> a;",
     "bool b [b] <1..1>\ndate d [d] <2..2>\nascii a [a] <3..4>\n", "", PARSE_OK},
    // The mask above 32 bits: a plain line, not counted, parsing goes on.
    {"int <^33> x;\nint <-^99..1> y;",
     "int x [x] <4294967295..4294967295>\nint y [y] <-4294967295..1>\n",
     "ERROR: Unable to convert ^33 to numerical value\n"
     "ERROR: Unable to convert ^99 to numerical value\n",
     PARSE_OK},
    // Malformed constraints skip to the next ';'.
    {"int <5 x;\nint y;", "int " + kUninit + " [" + kUninit + "]\nint y [y]\n",
     err(1, "Invalid type constraint"), PARSE_ERROR},
    {"int <..5> x;", "int " + kUninit + " [" + kUninit + "]\n", err(1, "Invalid type constraint"),
     PARSE_ERROR},
    {"int <a..b> x;", "int " + kUninit + " [" + kUninit + "]\n", err(1, "Invalid type constraint"),
     PARSE_ERROR},
    {"int <5..> x;", "int " + kUninit + " [" + kUninit + "]\n", err(1, "Invalid type constraint"),
     PARSE_ERROR},
    {"int <5..6 x;", "int " + kUninit + " [" + kUninit + "]\n", err(1, "Invalid type constraint"),
     PARSE_ERROR},
    {"int <-x> x;", "int " + kUninit + " [" + kUninit + "]\n", err(1, "Invalid type constraint"),
     PARSE_ERROR},
    {"int <\n", "int " + kUninit + " [" + kUninit + "]\n",
     err(2, "Invalid type constraint") + err(2, kPremature), PARSE_PREMATURE_EOF},
    {"int <1..", "int " + kUninit + " [" + kUninit + "]\n",
     err(1, "Invalid type constraint") + err(1, kPremature), PARSE_PREMATURE_EOF},
    // Only one constraint, and only right after the type keyword.
    {"int <1> <2> x;", "int " + kUninit + " [" + kUninit + "] <1..1>\n",
     err(1, "Invalid format for an identifier: <"), PARSE_ERROR},
    {"point <1..2> p;", "link " + kUninit + " [" + kUninit + "] ->point\n",
     err(1, "Invalid format for an identifier: <"), PARSE_ERROR},
    {"const <1> <2> x;", "const " + kUninit + " [" + kUninit + "] =1\n",
     err(1, "Invalid format for an identifier: <"), PARSE_ERROR},
    // Cardinalities.
    {"int x [*];", "int x [x] {-1..-1}\n", "", PARSE_OK},
    {"int x [3];", "int x [x] {3..3}\n", "", PARSE_OK},
    {"int x [0..7];", "int x [x] {0..7}\n", "", PARSE_OK},
    {"int x [1..*];", "int x [x] {1..-1}\n", "", PARSE_OK},
    {"int x [9..2];", "int x [x] {9..2}\n", "", PARSE_OK},
    {"int x [0x10..^4];", "int x [x] {16..15}\n", "", PARSE_OK},
    {"int x [-1];", "int x [x] {-1..-1}\n", err(1, "Illegal negative value in cardinality"),
     PARSE_ERROR},
    {"int x [1..-4];", "int x [x] {1..-1}\n", err(1, "Illegal negative value in cardinality"),
     PARSE_ERROR},
    {"int x [*..3];", "int x [x] {-1..-1}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    {"int x [3..];", "int x [x] {3..-1}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    {"int x [a];\nint y;", "int x [x] {-1..-1}\nint y [y]\n", err(1, "Illegal cardinality format"),
     PARSE_ERROR},
    {"int x [3 4];", "int x [x] {3..-1}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    {"int x [3..4 5];", "int x [x] {3..4}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    {"int x [3..* 5];", "int x [x] {3..-1}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    {"int x [];", "int x [x] {-1..-1}\n", err(1, "Illegal cardinality format"), PARSE_ERROR},
    // End of file inside a cardinality: premature where a number or '..' is
    // awaited, a format error where only ']' may come.
    {"int x [3", "int x [x] {3..-1}\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x [3..", "int x [x] {3..-1}\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x [*", "int x [x] {-1..-1}\n", err(1, "Illegal cardinality format") + err(1, kPremature),
     PARSE_PREMATURE_EOF},
    {"int x [3..*", "int x [x] {3..-1}\n",
     err(1, "Illegal cardinality format") + err(1, kPremature), PARSE_PREMATURE_EOF},
    {"int x [3..4", "int x [x] {3..4}\n", err(1, "Illegal cardinality format") + err(1, kPremature),
     PARSE_PREMATURE_EOF},
    // Inside version brackets the lower bound stays 0.
    {"[ int a [3..5]; int b [*]; int c [4]; int d [2..*]; ]",
     "int a [a] {0..5}\nint b [b] {0..1}\nint c [c] {0..0}\nint d [d] {0..-1}\n", "", PARSE_OK},
    {"[ ] int a [3..5];", "int a [a] {0..5}\n", err(1, "Extension outside of version brackets"),
     PARSE_ERROR},
    // Constants.
    {"const <5> x; const <0x7F> del; const <A.b-c_d:e> name;",
     "const x [x] =5\nconst del [del] =0x7F\nconst name [name] =A.b-c_d:e\n", "", PARSE_OK},
    {"const <9z?\"> x;", "const x [x] =9z?\"\n", "", PARSE_OK},
    {"const 5 x;", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Unexpected symbol after const keyword: 5"), PARSE_ERROR},
    {"const <-1> x;\nint y;", "const " + kUninit + " [" + kUninit + "]\nint y [y]\n",
     err(1, "Illegal const expression: -1"), PARSE_ERROR},
    {"const <> x;", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal const expression: "), PARSE_ERROR},
    {"const <a=b> x;", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal const expression: a=b"), PARSE_ERROR},
    {"const <" + std::string(63, 'c') + "> x;", "const x [x] =" + std::string(63, 'c') + "\n", "",
     PARSE_OK},
    {"const <" + std::string(64, 'c') + "> x;", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Const name exceeds 63 characters: " + std::string(64, 'c')), PARSE_ERROR},
    // After a rejected expression the closing '>' is still read; a missing one
    // is reported as well.
    {"const <a=b x;", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal const expression: a=b") +
         err(1, "Unexpected symbol after const definition: x"),
     PARSE_ERROR},
    {"const <A + 1> x;", "const " + kUninit + " [" + kUninit + "] =A\n",
     err(1, "Unexpected symbol after const definition: +"), PARSE_ERROR},
    {"const <A>\n 9;", "const " + kUninit + " [" + kUninit + "] =A\n",
     err(2, "Invalid format for an identifier: 9"), PARSE_ERROR},
    {"const", "const " + kUninit + " [" + kUninit + "]\n", err(1, kPremature), PARSE_PREMATURE_EOF},
    {"const <", "const " + kUninit + " [" + kUninit + "]\n", err(1, kPremature),
     PARSE_PREMATURE_EOF},
    {"const <A", "const " + kUninit + " [" + kUninit + "] =A\n", err(1, kPremature),
     PARSE_PREMATURE_EOF},
    {"const <A>", "const " + kUninit + " [" + kUninit + "] =A\n", err(1, kPremature),
     PARSE_PREMATURE_EOF},
    {"const <-1", "const " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal const expression: -1") + err(1, kPremature), PARSE_PREMATURE_EOF},
    // Links.
    {"point p; lib::point q; lib.old::point r; lib::msg.header h; a-b_9::c.d-e_f g; l::a:b z;",
     "link p [p] ->point\nlink q [q] ->lib::point\nlink r [r] ->lib.old::point\n"
     "link h [h] ->lib::msg.header\nlink g [g] ->a-b_9::c.d-e_f\nlink z [z] ->l::a:b\n",
     "", PARSE_OK},
    {"item lines [1..*] as ln plugin;", "link lines [ln] ->item {1..-1} plugin\n", "", PARSE_OK},
    {"msg.header h;\nlib:point p;\nlib::9x p;\nlib:: p;\nlib:::x p;\na:b::c p;",
     "link " + kUninit + " [" + kUninit + "]\nlink " + kUninit + " [" + kUninit + "]\nlink " +
         kUninit + " [" + kUninit + "]\nlink " + kUninit + " [" + kUninit + "]\nlink " + kUninit +
         " [" + kUninit + "]\nlink " + kUninit + " [" + kUninit + "]\n",
     err(1, "Illegal link reference format: msg.header") +
         err(2, "Illegal link reference format: lib:point") +
         err(3, "Illegal link reference format: lib::9x") +
         err(4, "Illegal link reference format: lib::") +
         err(5, "Illegal link reference format: lib:::x") +
         err(6, "Illegal link reference format: a:b::c"),
     PARSE_ERROR},
    {"point", "link " + kUninit + " [" + kUninit + "] ->point\n", err(1, kPremature),
     PARSE_PREMATURE_EOF},
};

// The fixture holds no state. A row gets its own Run inside the test body, so neither error counts
// nor console text can pass from one row to the next.
class ClauseTable : public ::testing::TestWithParam<ClauseCase> {};

TEST_P(ClauseTable, TreeConsoleAndStatus) {
  const ClauseCase& c = GetParam();
  test::Run run;
  // An empty console field is passed on like any other, so a row that should parse silently
  // demands that silence.
  test::expect_read(run, c.input, c.tree, c.console, c.status);
}

// No name generator is given, so GoogleTest numbers the cases by their place in the array.
// Inserting a row shifts the numbers of the rows behind it; find a failing case by the input text
// that PrintTo shows, not by its number.
INSTANTIATE_TEST_SUITE_P(Clauses, ClauseTable, ::testing::ValuesIn(kClauseCases));

// A bound is kept as an unsigned magnitude and a separate sign flag, so -1..-2 becomes min 1 and
// max 2 with both flags set. Code that ignores the flags would see 1..2. The range runs downwards
// and is still accepted, since the parser does not compare the two bounds.
TEST(Constraint, SignFlagsAndFailedConstraintLeavesConstrainedClear) {
  test::Run run;
  // The result of the parse is not looked at because the second declaration is meant to fail; the
  // test is about the elements that stay behind.
  run.parse("t.tdl", "int <-1..-2> a; int <7 b;");
  // One file was parsed, so the first module holds both elements, linked through next in source
  // order.
  const Element* a = run.state.modules->elements;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->constrained, 1);
  EXPECT_EQ(a->min, 1u);
  EXPECT_EQ(a->min_negative, 1);
  EXPECT_EQ(a->max, 2u);
  EXPECT_EQ(a->max_negative, 1);
  const Element* b = a->next;
  ASSERT_NE(b, nullptr);
  // The 7 is stored before the parser meets b where '..' or '>' must come, and constrained is not
  // set by then. Code that reads min or max has to test constrained first, or it would take the 7
  // for a real bound.
  EXPECT_EQ(b->constrained, 0);
  EXPECT_EQ(b->min, 7u);  // written before the failure
}

// A context over an empty file t.tdl at the given line, for calling a
// clause handler directly.
struct DirectContext {
  // The context below keeps raw pointers to the stream and to the state in this Run. Being
  // declared first, the Run is destroyed last. An object of this type must stay where it was
  // built, because the context of a copy would still point into the original.
  test::Run run;
  InputStream stream;
  ParseContext context{};
  explicit DirectContext(std::int64_t line) {
    // There are no bytes to read, as the tests hand the word to the function as an argument. The
    // stream is opened so that the context does not point at one that was never set up.
    stream.open_memory("", 0);
    context.path = "t.tdl";
    context.stream = &stream;
    context.compiler_state = &run.state;
    context.status = PARSE_OK;
    // This is the line an error message shows in brackets after the path: the link test passes 4
    // and expects t.tdl(4).
    context.line = line;
  }
};

// The prefix picks the base: 0x or 0X means hexadecimal, any other leading zero octal, and the
// rest is decimal. Conversion ends at the first character that is no digit of the base, so 12ab
// gives 12. Values that do not fit in 32 bits are held at 4294967295.
TEST(ParseNumber, BasesMasksAndSaturation) {
  DirectContext direct(1);
  test::Run& run = direct.run;
  ParseContext& context = direct.context;
  // The lambda has the name of the function it calls, so the call inside needs tdl:: to reach the
  // real one; the bare name would mean the lambda itself.
  auto parse_number = [&context](const char* ap_text) { return tdl::parse_number(context, ap_text); };
  EXPECT_EQ(parse_number("0"), 0u);
  EXPECT_EQ(parse_number("42"), 42u);
  EXPECT_EQ(parse_number("0x1F"), 31u);
  EXPECT_EQ(parse_number("0XfF"), 255u);
  EXPECT_EQ(parse_number("017"), 15u);  // leading zero: octal
  EXPECT_EQ(parse_number("019"), 1u);   // stops at the first non-octal digit
  EXPECT_EQ(parse_number("12ab"), 12u);
  EXPECT_EQ(parse_number("4294967295"), 4294967295u);
  EXPECT_EQ(parse_number("99999999999999999999999"), 4294967295u);
  // This is 2^32, one more than the largest value. Wrapping would give 0, so the line tells
  // holding at the limit from cutting off high bits.
  EXPECT_EQ(parse_number("0x100000000"), 4294967295u);
  EXPECT_EQ(parse_number("^0"), 0u);
  EXPECT_EQ(parse_number("^1"), 1u);
  EXPECT_EQ(parse_number("^8"), 255u);
  EXPECT_EQ(parse_number("^31"), 2147483647u);
  // 32 is the last exponent taken: it fills all the bits, while ^33 below is refused.
  EXPECT_EQ(parse_number("^32"), 4294967295u);
  // Checked before the two refused masks, so the conversions above are shown to print nothing, the
  // saturated ones included.
  EXPECT_EQ(run.console(), "");
  parse_number("^33");
  // Here the exponent itself is far beyond 32 bits. The message must repeat it as typed, so it has
  // to come from the text and not from a converted number.
  parse_number("^100000000000000000000");
  EXPECT_EQ(run.console(),
            "ERROR: Unable to convert ^33 to numerical value\n"
            "ERROR: Unable to convert ^100000000000000000000 to numerical value\n");
  // Said, not counted.
  EXPECT_EQ(run.state.error_count, 0);
}

TEST(Lexical, ConstExpressionAndLinkReferenceRules) {
  EXPECT_TRUE(is_const_expression("5"));
  // Quotes, '(', '{', '^' and '-' are barred as the first character but allowed later on, '{' even
  // as the last one.
  EXPECT_TRUE(is_const_expression("a(b\"'^-{"));
  // After the empty word come the characters barred at the front, then those barred at the end:
  // '=', '}', ')' and ','.
  for (const char* bad :
       {"", "=a", ",a", "\"a", "'a", "{a", "}a", "(a", ")a", "^a", "-a", "a=", "a}", "a)", "a,"}) {
    EXPECT_FALSE(is_const_expression(bad)) << bad;
  }
  EXPECT_TRUE(is_link_reference("a"));
  EXPECT_TRUE(is_link_reference("a-b_9"));
  // A '.' needs a '::' in the reference and may then stand on either side of it; a.b alone is
  // refused below.
  EXPECT_TRUE(is_link_reference("m.n::a.b"));
  EXPECT_TRUE(is_link_reference("m::a:?!"));  // text after a further ':' is not examined
  // The part behind '::' must begin with a letter just like a bare name, so a::9 and a::_b fail as
  // 9a and _a do.
  for (const char* bad :
       {"", "9a", "_a", "a.b", "a:", "a:b", "a::", "a::9", "a::_b", "a::b?", "a?::b", "a::b c"}) {
    EXPECT_FALSE(is_link_reference(bad)) << bad;
  }
}

// Link words are at most 128 characters long, so the 255 limit can only be
// reached by calling the handler directly.
TEST(LinkType, LimitOf255Characters) {
  DirectContext direct(4);
  test::Run& run = direct.run;
  ParseContext& context = direct.context;

  // The 3 characters of m:: and 252 times x make exactly 255, the longest name taken.
  std::string at_limit = "m::" + std::string(252, 'x');
  // The test adds this element to no module, so it keeps the pointer and gives it back through
  // free_elements with the state that made it.
  Element* a = new_element(run.state, 1, false);
  set_link_type(context, *a, at_limit.c_str());
  EXPECT_EQ(a->type, ET_LINK);
  EXPECT_EQ(std::string(a->link), at_limit);
  EXPECT_EQ(context.parser_state, PS_PLAIN_NAME);
  EXPECT_EQ(run.console(), "");

  std::string past = at_limit + "x";
  Element* b = new_element(run.state, 1, false);
  set_link_type(context, *b, past.c_str());
  EXPECT_EQ(b->type, ET_LINK);
  // The type is set although the name is refused, but the link stays empty instead of holding the
  // first 255 characters, which would be a different, valid-looking name.
  EXPECT_STREQ(b->link, "");
  // The parser is sent to skipping rather than on to the member's name, so the rest of a
  // declaration without a usable link is not read as if it were good.
  EXPECT_EQ(context.parser_state, PS_SKIP);
  EXPECT_EQ(run.console(), "t.tdl(4) : error: Link name exceeds 255 characters: " + past + "\n");
  EXPECT_EQ(context.status, PARSE_ERROR);
  free_elements(run.state, a);
  free_elements(run.state, b);
}

}  // namespace
}  // namespace tdl
