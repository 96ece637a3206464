/* Walks a table through its -H header alone, from a translation unit of its
   own: every block from the first row to the row before the end marker.
   Compiles as C and as C++; prints the number of rows walked. */
#include <stdio.h>

#include "order.h"

int main(void) {
  const stdl_tag_info* lp_end = mtdl_order + mtdl_order_ROWS;
  const stdl_tag_info* lp_block = mtdl_order;
  unsigned long blocks = 0;
  while (lp_block < lp_end) {
    lp_block = tdl_next_block(lp_block);
    ++blocks;
  }
  if (lp_block != lp_end || !tdl_is_struct(lp_end)) {
    printf("the walk passed the end marker after %lu blocks\n", blocks);
    return 1;
  }
  printf("%lu", (unsigned long)(lp_end - mtdl_order));
  return 0;
}
