#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/tdl.h"
#include "test_support.h"

namespace tdl {
namespace {

TEST(NewElement, DefaultsOfAFreshElement) {
  test::Run run;
  Element* e = new_element(run.state, 7, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "___TDL_UnInitialised___");
  EXPECT_EQ(c_name_of(*e), "___TDL_UnInitialised___");
  EXPECT_STREQ(e->tag, "___TDL_UnInitialised___");
  EXPECT_STREQ(e->link, "");
  EXPECT_STREQ(const_name_of(run.state, *e), "");
  EXPECT_EQ(e->line, 7);
  EXPECT_EQ(e->has_cardinality, 0);
  EXPECT_EQ(e->cardinality_min, -1);
  EXPECT_EQ(e->cardinality_max, -1);
  EXPECT_EQ(e->children, nullptr);
  free_elements(run.state, e);
}

// The name in C: each '-', '.' and ':' of the name as '_', and a '_' more
// once a keyword clash renamed it.
TEST(CName, DashDotAndColonBecomeUnderscoresAndARenameAppendsOne) {
  test::Run run;
  Element* e = new_element(run.state, 1, false);
  ASSERT_NE(e, nullptr);
  e->name = "a-b.c:d::e_f9";
  EXPECT_EQ(written_c_name(*e), "a_b_c_d__e_f9");
  EXPECT_EQ(c_name_of(*e), "a_b_c_d__e_f9");
  e->renamed = 1;
  EXPECT_EQ(written_c_name(*e), "a_b_c_d__e_f9");
  EXPECT_EQ(c_name_of(*e), "a_b_c_d__e_f9_");
  free_elements(run.state, e);
}

TEST(NewElement, OptionalElementMayBeAbsent) {
  test::Run run;
  Element* e = new_element(run.state, 1, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->has_cardinality, 1);
  EXPECT_EQ(e->cardinality_min, 0);
  EXPECT_EQ(e->cardinality_max, 1);
  free_elements(run.state, e);
}

// A text grown piece by piece, NUL characters included, outgrows several
// blocks; the texts copied before and after it stay as they were.
TEST(TextArena, ExtendedTextOutgrowsItsBlocks) {
  TextArena arena;
  const char* lp_before = arena.copy("before");
  std::string expected;
  const char* lp_text = nullptr;
  for (int i = 0; expected.size() < 3 * TextArena::kFirstBlockSize; ++i) {
    std::string piece = "piece " + std::to_string(i) + std::string(i % 300, 'x') + '\0';
    lp_text = arena.extend(lp_text, expected.size(), piece);
    ASSERT_NE(lp_text, nullptr);
    expected += piece;
  }
  const char* lp_after = arena.copy("after");
  EXPECT_EQ(std::string_view(lp_text, expected.size() + 1), expected + '\0');
  EXPECT_STREQ(lp_before, "before");
  EXPECT_STREQ(lp_after, "after");
}

// Shared copies: a name met again is the earlier copy; every copy holds its
// own text, whichever names land in one slot, prefixes and NULs included;
// long texts are copied each time.
TEST(TextArena, SharedCopiesHoldTheirOwnText) {
  TextArena arena;
  std::vector<std::string> texts = {"seq", "seq-no", "se", "s", std::string("se\0q", 4),
                                    std::string(64, 'n'), std::string(65, 'n')};
  for (int i = 0; i < 5000; ++i) texts.push_back("name_" + std::to_string(i));
  std::vector<const char*> first;
  for (const std::string& text : texts) first.push_back(arena.copy_shared(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_NE(first[i], nullptr);
    EXPECT_EQ(std::string_view(first[i], texts[i].size() + 1), texts[i] + '\0') << i;
  }
  // Met again right after: the same copy, up to the longest shared text.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(arena.copy_shared(texts[i]), arena.copy_shared(texts[i])) << texts[i];
  }
  const char* lp_long = arena.copy_shared(texts[6]);
  EXPECT_NE(arena.copy_shared(texts[6]), lp_long);
  EXPECT_STREQ(arena.copy_shared(""), "");
  // An arena that gave its texts away shares none of them afterwards.
  TextArena other;
  const char* lp_given = other.copy_shared("given");
  arena.adopt(other);
  EXPECT_NE(other.copy_shared("given"), lp_given);
  EXPECT_STREQ(lp_given, "given");
}

}  // namespace
}  // namespace tdl
