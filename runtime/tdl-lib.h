/*
 * tdl-lib.h: declarations for the tag tables that tdl2tags generates, and a
 * small library that walks them.
 *
 * A generated file defines one table, an array of rows:
 *
 *     struct stdl_tag_info mtdl_order[] = {
 *         gtdl_is_struct,    (stdl_tag_info*) 0,     row 0: order
 *         "id",              NULL,                   row 1
 *         "item",            &mtdl_order[3],         row 2
 *         gtdl_is_struct,    (stdl_tag_info*) 1,     row 3: item
 *         gtdl_is_untagged,  NULL,                   row 4
 *         gtdl_is_struct, NULL };                    end marker
 *
 * Every structure or union is a block: a header row (gtdl_is_struct or
 * gtdl_is_union, and the number of leading untagged members cast to a
 * pointer) followed by one row per member (its tag, or gtdl_is_untagged, and
 * for a structure or union member the address of that member's header row,
 * else NULL). A block's members end at the next header row or at the end
 * marker row "gtdl_is_struct, NULL", which closes the table. Row 0 is the
 * header row of the first definition of the main file.
 *
 * The rows are written without inner braces, as C casts, and with NULL, so
 * strict warning sets complain about them: missing-braces (gcc, clang, and
 * g++ when asked), old-style-cast (g++, clang++) and
 * zero-as-null-pointer-constant (clang++). tdl2tags_generate() turns exactly
 * these off on the generated file alone; other builds pass the same -Wno-
 * options for it.
 *
 * With tdl2tags -c the table and its header's declaration are const, so
 * that the table can lie in read-only memory (flash on a microcontroller):
 *
 *     #ifdef __cplusplus
 *     extern "C"
 *     #endif
 *     const struct stdl_tag_info mtdl_order[6] = {
 *
 * The functions below take rows of either kind.
 *
 * The end marker has the same contents as the header row of a structure
 * without untagged members, so a walk over all blocks of a table needs the
 * number of rows: the table's header (tdl2tags -H) declares <table>_ROWS for
 * every file, and TDL_TABLE_ROWS gives it wherever the table's definition is
 * visible. Walks that start at row 0 and follow member pointers need no
 * count.
 *
 * A generated file defines its table without declaring it first. When it is
 * compiled with TDL_TABLE_HEADER defined as the quoted absolute path of the
 * table's header, this file includes that header at its end, so the
 * definition follows a declaration (-Wmissing-variable-declarations stays
 * quiet) and, compiled as C++, takes the header's C linkage.
 * tdl2tags_generate() defines it on the generated file.
 */
#ifndef TDL_LIB_H
#define TDL_LIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stdl_tag_info {
  /* Header row: gtdl_is_struct or gtdl_is_union. Member row: the tag, or
     gtdl_is_untagged. */
  const char* tag;
  /* Header row: the count of leading untagged members, stored as a pointer.
     Member row: the header row of the member's own block, or NULL. A
     pointer to const, so that the rows of a const table (tdl2tags -c) can
     point at rows of the same table; a writable table's rows convert to it
     as they are, and its layout is the same. */
  const struct stdl_tag_info* info;
} stdl_tag_info;

/* Markers: rows are told apart by comparing their tag with these addresses,
   never by the text they hold. */
extern const char gtdl_is_struct[];
extern const char gtdl_is_union[];
extern const char gtdl_is_untagged[];

/* Rows of a table before its end marker, for a table whose definition is in
   scope (an array, not a pointer). */
#define TDL_TABLE_ROWS(table) (sizeof(table) / sizeof((table)[0]) - 1)

/* 1 when the row is a header row (structure or union), else 0. The end
   marker counts as a structure header row. */
int tdl_is_header(const stdl_tag_info* ap_row);
int tdl_is_struct(const stdl_tag_info* ap_row);
int tdl_is_union(const stdl_tag_info* ap_row);
/* 1 when the row is a member row without a tag. */
int tdl_is_untagged(const stdl_tag_info* ap_row);

/* The tag of a member row; NULL for an untagged member or a header row. */
const char* tdl_tag(const stdl_tag_info* ap_row);

/* The number of leading untagged members that a header row declares. */
size_t tdl_untagged_count(const stdl_tag_info* ap_header);

/* The first member row of a block and the number of its member rows. The
   header row must not be the end marker. */
const stdl_tag_info* tdl_first_member(const stdl_tag_info* ap_header);
size_t tdl_member_count(const stdl_tag_info* ap_header);

/* The row after a block's last member: the next block's header row or the
   end marker. */
const stdl_tag_info* tdl_next_block(const stdl_tag_info* ap_header);

/* The header row of the block that a member row points to; NULL for a
   member without members of its own, and for a header row. */
const stdl_tag_info* tdl_member_block(const stdl_tag_info* ap_member);

/* The first member row of the block with this tag, or NULL. Untagged
   members are never found. */
const stdl_tag_info* tdl_find_member(const stdl_tag_info* ap_header, const char* ap_tag);

#ifdef __cplusplus
}
#endif

/* The table's own header, for the generated file that defines the table.
   The header includes this file again, which the guard makes empty. */
#ifdef TDL_TABLE_HEADER
#include TDL_TABLE_HEADER
#endif

#endif /* TDL_LIB_H */
