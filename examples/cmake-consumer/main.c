/* Prints the message tree that a generated tag table describes, starting at
 * its first definition, and looks one member up by its tag. */
#include <stdio.h>

/* Declares the table shop_tags and includes tdl-lib.h. */
#include "shop_tags.h"

/* Definitions may refer to themselves; the table then has a cycle. */
enum { MAX_DEPTH = 8 };

static void print_block(const stdl_tag_info* ap_header, int depth) {
  const stdl_tag_info* lp_member = tdl_first_member(ap_header);
  size_t count = tdl_member_count(ap_header);
  size_t i;

  printf("%s, %u untagged\n", tdl_is_union(ap_header) ? "union" : "struct",
         (unsigned)tdl_untagged_count(ap_header));
  for (i = 0; i < count; ++i, ++lp_member) {
    const stdl_tag_info* lp_block = tdl_member_block(lp_member);
    printf("%*s%s", 2 * (depth + 1), "", tdl_is_untagged(lp_member) ? "(untagged)" : tdl_tag(lp_member));
    if (lp_block == NULL) {
      printf("\n");
    } else if (depth + 1 >= MAX_DEPTH) {
      printf(": ...\n");
    } else {
      printf(": ");
      print_block(lp_block, depth + 1);
    }
  }
}

int main(void) {
  const stdl_tag_info* lp_to;

  print_block(&shop_tags[0], 0);
  lp_to = tdl_find_member(&shop_tags[0], "to");
  if (lp_to == NULL || tdl_member_block(lp_to) == NULL) {
    printf("no member with the tag to\n");
    return 1;
  }
  printf("to has %u members\n", (unsigned)tdl_member_count(tdl_member_block(lp_to)));
  return 0;
}
