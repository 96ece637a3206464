/* Walks every block of the table walk_tags through its header only: the
 * table is defined in another file. Valid C and C++ under strict warnings. */
#include <stdio.h>

#include "walk_tags.h"

int main(void) {
  const stdl_tag_info* lp_end = &walk_tags[walk_tags_ROWS];
  const stdl_tag_info* lp_header = &walk_tags[0];

  while (lp_header < lp_end) {
    const stdl_tag_info* lp_member = tdl_first_member(lp_header);
    size_t count = tdl_member_count(lp_header);
    size_t i;

    printf("%td: %s, %zu untagged:", lp_header - walk_tags,
           tdl_is_union(lp_header) ? "union" : "struct", tdl_untagged_count(lp_header));
    for (i = 0; i < count; ++i, ++lp_member) {
      const stdl_tag_info* lp_block = tdl_member_block(lp_member);
      printf(" %s", tdl_is_untagged(lp_member) ? "(untagged)" : tdl_tag(lp_member));
      if (lp_block) {
        printf("->%td", lp_block - walk_tags);
      }
    }
    printf("\n");
    lp_header = tdl_next_block(lp_header);
  }
  printf("%td rows\n", lp_header - walk_tags);
  return 0;
}
