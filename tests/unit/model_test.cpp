#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/tdl.h"
#include "test_support.h"

namespace tdl {
namespace {

TEST(NewElement, DefaultsOfAFreshElement) {
  test::Run run;
  Element* e = new_element(run.state, 7, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "___TDL_UnInitialised___");
  EXPECT_STREQ(e->c_name, "___TDL_UnInitialised___");
  EXPECT_STREQ(e->tag, "___TDL_UnInitialised___");
  EXPECT_STREQ(e->link, "");
  EXPECT_STREQ(e->const_name, "");
  EXPECT_EQ(e->line, 7);
  EXPECT_EQ(e->has_cardinality, 0);
  EXPECT_EQ(e->cardinality_min, -1);
  EXPECT_EQ(e->cardinality_max, -1);
  EXPECT_EQ(e->children, nullptr);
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

}  // namespace
}  // namespace tdl
