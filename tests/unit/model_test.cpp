#include <gtest/gtest.h>

#include "model/tdl.h"
#include "test_support.h"

namespace tdl {
namespace {

TEST(NewElement, DefaultsOfAFreshElement) {
  Element* e = new_element(7, false);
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
  free_elements(e);
}

TEST(NewElement, OptionalElementMayBeAbsent) {
  Element* e = new_element(1, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->has_cardinality, 1);
  EXPECT_EQ(e->cardinality_min, 0);
  EXPECT_EQ(e->cardinality_max, 1);
  free_elements(e);
}

}  // namespace
}  // namespace tdl
