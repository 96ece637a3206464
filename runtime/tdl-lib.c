/* tdl-lib.c: the markers of generated tag tables and the functions that walk
   them. */
#include "tdl-lib.h"

#include <stdint.h>
#include <string.h>

/* Distinct objects, so distinct addresses. The texts only help a reader in a
   debugger; none of them can be a tag, since a tag never starts with '{'. */
const char gtdl_is_struct[] = "{struct}";
const char gtdl_is_union[] = "{union}";
const char gtdl_is_untagged[] = "{untagged}";

int tdl_is_header(const stdl_tag_info* ap_row) {
  return ap_row->tag == gtdl_is_struct || ap_row->tag == gtdl_is_union;
}

int tdl_is_struct(const stdl_tag_info* ap_row) { return ap_row->tag == gtdl_is_struct; }

int tdl_is_union(const stdl_tag_info* ap_row) { return ap_row->tag == gtdl_is_union; }

int tdl_is_untagged(const stdl_tag_info* ap_row) { return ap_row->tag == gtdl_is_untagged; }

const char* tdl_tag(const stdl_tag_info* ap_row) {
  if (tdl_is_header(ap_row) || tdl_is_untagged(ap_row)) return NULL;
  return ap_row->tag;
}

size_t tdl_untagged_count(const stdl_tag_info* ap_header) {
  /* The generated file stores the count with a cast to a pointer; the round
     trip through uintptr_t gives it back. */
  return (size_t)(uintptr_t)ap_header->info;
}

const stdl_tag_info* tdl_first_member(const stdl_tag_info* ap_header) { return ap_header + 1; }

size_t tdl_member_count(const stdl_tag_info* ap_header) {
  const stdl_tag_info* lp_row = ap_header + 1;
  /* The end marker reads as a header row, so every block's members stop. */
  while (!tdl_is_header(lp_row)) ++lp_row;
  return (size_t)(lp_row - ap_header - 1);
}

const stdl_tag_info* tdl_next_block(const stdl_tag_info* ap_header) {
  return ap_header + 1 + tdl_member_count(ap_header);
}

const stdl_tag_info* tdl_member_block(const stdl_tag_info* ap_member) {
  if (tdl_is_header(ap_member)) return NULL;
  return ap_member->info;
}

const stdl_tag_info* tdl_find_member(const stdl_tag_info* ap_header, const char* ap_tag) {
  const stdl_tag_info* lp_row;
  if (ap_tag == NULL) return NULL;
  for (lp_row = ap_header + 1; !tdl_is_header(lp_row); ++lp_row) {
    if (!tdl_is_untagged(lp_row) && strcmp(lp_row->tag, ap_tag) == 0) return lp_row;
  }
  return NULL;
}
