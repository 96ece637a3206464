/* A program for a Cortex-M target: walks every block of the const table
   order_tags through its header and returns the number of rows walked. */
#include "order_tags.h"

int main(void) {
  const stdl_tag_info* lp_block = order_tags;
  while (lp_block < order_tags + order_tags_ROWS) lp_block = tdl_next_block(lp_block);
  return (int)(lp_block - order_tags);
}
