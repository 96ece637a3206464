// Checks of the resolved definitions: repeated tags and names at every list
// length, whichever way a list is compared, huge blocks of one tag, and
// where a module reference is said to be.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tdl {
namespace {

// A structure of two untagged members and `tagged` tagged ones, all names
// and tags beginning alike, whose last two repeat the tag of the first
// tagged member and the name of the second.
std::string block(int tagged) {
  std::string text = "struct s {\n  int u1 as ?;\n  int u2 as ?;\n";
  for (int i = 0; i + 2 < tagged; ++i) {
    std::string n = std::to_string(i);
    text += "  int ab" + n + " as ab" + n + "x;\n";
  }
  return text + "  int ab-tag as ab0x;\n  int ab1 as abz;\n};\n";
}

TEST(MemberRepeats, SameMessagesAtEveryListLength) {
  // Short lists are compared pair by pair, long ones through an index.
  for (int tagged : {4, 13, 14, 15, 16, 40}) {
    SCOPED_TRACE(tagged);
    test::Run run;
    ASSERT_EQ(run.resolve({{"m.tdl", block(tagged)}}), 1);
    std::string repeat_tag = std::to_string(tagged + 2);
    std::string repeat_name = std::to_string(tagged + 3);
    EXPECT_EQ(run.console(),
              "Error (Line: " + repeat_tag +
                  "): Illegal duplicate tag -ab0x- of -ab-tag- in -s-, first used on line 4\n"
                  "Warning (Line:" +
                  repeat_name + "): Duplicate member name -ab1- in -s-, first defined on line 5\n");
    EXPECT_EQ(run.state.error_count, 1);
    EXPECT_EQ(run.state.warning_count, 0);  // resolution warnings are not counted
  }
}

// 100,000 members of one tag, or of one name: each member after the first
// is reported once, against the first, in time linear in the block.
TEST(MemberRepeats, HugeBlockOfOneTagOrOneName) {
  constexpr int kMembers = 100000;
  for (bool one_tag : {true, false}) {
    SCOPED_TRACE(one_tag ? "one tag" : "one name");
    std::string text = "struct big {\n";
    for (int i = 0; i < kMembers; ++i) {
      std::string n = std::to_string(i);
      text += one_tag ? "  int m" + n + " as t;\n" : "  int m as t" + n + ";\n";
    }
    text += "};\n";
    test::Run run;
    ASSERT_EQ(run.resolve({{"m.tdl", text}}), 1);
    std::string console = run.console();
    std::size_t lines = 0;
    for (char c : console) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<std::size_t>(kMembers - 1));
    EXPECT_EQ(run.state.error_count, one_tag ? kMembers - 1 : 0);
    std::string last = std::to_string(kMembers + 1);
    std::string expected_last =
        one_tag ? "Error (Line: " + last + "): Illegal duplicate tag -t- of -m" +
                      std::to_string(kMembers - 1) + "- in -big-, first used on line 2\n"
                : "Warning (Line:" + last + "): Duplicate member name -m- in -big-, first " +
                      "defined on line 2\n";
    ASSERT_GE(console.size(), expected_last.size());
    EXPECT_EQ(console.substr(console.size() - expected_last.size()), expected_last);
  }
}

// An unknown module is said where its name stands, from its first byte to
// its last, also when a comment behind it runs on to a later line.
TEST(ModuleReferences, UnknownNameIsPlacedOnItsOwnText) {
  struct Seen {
    std::string code;
    std::int64_t line;
    std::int32_t column;
    std::int32_t end_column;
  };
  std::vector<Seen> seen;
  DiagnosticObserver observe = [&seen](const Diagnostic& d) {
    seen.push_back({diagnostic_code_name(d.code), d.place.line, d.place.column,
                    d.place.end_column});
  };
  test::Run run;
  run.state.observer = &observe;
  ASSERT_EQ(run.resolve({{"m.tdl",
                          "module m\nimport  nosuch/* runs\n on */;\nextends lib;\nimport m;\n"
                          "struct s { int a; };\n"},
                         {"l.tdl", "module lib\nint b;\n"}}),
            1);
  EXPECT_EQ(run.console(),
            "Warning (Line:2): Unknown module -nosuch- in import statement; no file of the run "
            "defines it\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, "unknown-module");
  EXPECT_EQ(seen[0].line, 2);
  EXPECT_EQ(seen[0].column, 9);
  EXPECT_EQ(seen[0].end_column, 14);
}

}  // namespace
}  // namespace tdl
