/* Walks one generated tag table with the run-time library and compares the
   structure it finds with an expectation file.

   usage: walker <expect-file> <rows>

   The table is the one named by TDL_TABLE at compile time, declared const
   with -DTDL_TABLE_CONST=const; <rows> is the number of rows before its end
   marker, which the table itself cannot tell (the end marker reads like a
   structure header row).

   Expectation lines, '#' starts a comment line:
     struct|union LABEL MEMBER...   the next block of the table, in order
     path LABEL TAG...              from block LABEL, each TAG but the last
                                    names a member with a block to go on in
   A MEMBER is a tag, or '-' for an untagged member, optionally followed by
   '=>LABEL' when the member points to the block LABEL. Neither '-' at the
   start nor '=' anywhere can be part of a tag.

   The file is C that also compiles as C++, so that a C++ build of it checks
   the library's C linkage too. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tdl-lib.h"

#ifndef TDL_TABLE
#error "compile with -DTDL_TABLE=<table name>"
#endif
/* -DTDL_TABLE_CONST=const for a table generated with -c. */
#ifndef TDL_TABLE_CONST
#define TDL_TABLE_CONST
#endif

/* The qualifier here has to match the one on the table's definition, since both declare the same
   object. */
extern TDL_TABLE_CONST struct stdl_tag_info TDL_TABLE[];

/* Enumerators are constant expressions in C, so they can size the file-scope arrays below, which a
   const int could not. Each limit is tested before the write it guards, and exceeding it ends the
   program with status 2. */
enum { kMaxBlocks = 512, kMaxMembers = 2048, kMaxPaths = 64, kMaxText = 256, kMaxPathTags = 16 };

struct ExpectedMember {
  char tag[kMaxText];    /* empty: untagged */
  char target[kMaxText]; /* label of the block pointed to; empty: NULL */
};

/* A block does not own its members: they are the member_count entries of g_members from
   first_member on, contiguous because a block's line is parsed completely before the next begins. */
struct ExpectedBlock {
  int is_union;
  char label[kMaxText];
  size_t first_member; /* index into g_members */
  size_t member_count;
  int line;
};

struct ExpectedPath {
  char label[kMaxText];
  char tags[kMaxPathTags][kMaxText];
  size_t tag_count;
  int line;
};

/* Filled once by read_expectations and only read afterwards. The order matters: g_blocks[i] is
   later compared with the i-th block of the table. */
static struct ExpectedBlock g_blocks[kMaxBlocks];
static size_t g_block_count;
static struct ExpectedMember g_members[kMaxMembers];
static size_t g_member_count;
static struct ExpectedPath g_paths[kMaxPaths];
static size_t g_path_count;
/* Mismatches are counted, not fatal, so one run can report several. The count decides whether main
   goes on to the second check and which status it returns. */
static int g_failures;

#ifdef __GNUC__
/* Lets the compiler check each call's arguments against its format string, argument 1, with the
   values starting at argument 2. */
__attribute__((format(printf, 1, 2)))
#endif
static void
fail(const char* ap_format, ...) {
  va_list lp_args;
  va_start(lp_args, ap_format);
  fputs("FAIL: ", stdout);
  vfprintf(stdout, ap_format, lp_args);
  fputs("\n", stdout);
  va_end(lp_args);
  ++g_failures;
}

/* The pointer difference counts rows, not bytes, and is cast to long to suit the %ld in the
   messages. */
static long row_of(const stdl_tag_info* ap_row) { return (long)(ap_row - TDL_TABLE); }

/* ap_length excludes the terminator, so at most 255 characters fit. The source need not end there:
   from "next=>B" with length 4 only "next" is copied. */
static void copy_text(char* ap_to, const char* ap_from, size_t ap_length) {
  if (ap_length >= kMaxText) {
    fprintf(stderr, "expectation text too long: %s\n", ap_from);
    exit(2);
  }
  memcpy(ap_to, ap_from, ap_length);
  ap_to[ap_length] = '\0';
}

/* Appends one entry to g_members. "next=>B" is stored as tag "next" and target "B", "-=>B" as an
   empty tag with target "B", and a plain "x" as tag "x" with an empty target. */
static void parse_member(const char* ap_token, int ap_line) {
  struct ExpectedMember* lp_member;
  const char* lp_arrow = strstr(ap_token, "=>");
  size_t tag_length = lp_arrow != NULL ? (size_t)(lp_arrow - ap_token) : strlen(ap_token);
  if (g_member_count == kMaxMembers) {
    fprintf(stderr, "line %d: too many members\n", ap_line);
    exit(2);
  }
  lp_member = &g_members[g_member_count++];
  /* The length was measured up to the arrow, so this matches both "-" and "-=>B". */
  if (tag_length == 1 && ap_token[0] == '-') {
    lp_member->tag[0] = '\0';
  } else {
    copy_text(lp_member->tag, ap_token, tag_length);
  }
  if (lp_arrow != NULL) {
    copy_text(lp_member->target, lp_arrow + 2, strlen(lp_arrow + 2));
  } else {
    lp_member->target[0] = '\0';
  }
}

static void read_expectations(const char* ap_path) {
  char line[4096];
  int line_number = 0;
  FILE* lp_file = fopen(ap_path, "r");
  if (lp_file == NULL) {
    fprintf(stderr, "cannot open %s\n", ap_path);
    exit(2);
  }
  while (fgets(line, sizeof line, lp_file) != NULL) {
    char* lp_token;
    ++line_number;
    /* Cuts either style of line end. On a last line without one, strcspn returns the full length
       and the terminator is merely rewritten. */
    line[strcspn(line, "\r\n")] = '\0';
    /* strtok cuts the buffer in place and remembers its position between calls, so all later
       tokens of the line come from strtok(NULL, ...). The next fgets overwrites the buffer, which
       is why labels and tags are copied out. */
    lp_token = strtok(line, " \t");
    /* Besides blank and comment lines, lines whose first word is "table" are skipped. */
    if (lp_token == NULL || lp_token[0] == '#' || strcmp(lp_token, "table") == 0) continue;
    if (strcmp(lp_token, "struct") == 0 || strcmp(lp_token, "union") == 0) {
      struct ExpectedBlock* lp_block;
      const char* lp_label = strtok(NULL, " \t");
      if (lp_label == NULL || g_block_count == kMaxBlocks) {
        fprintf(stderr, "line %d: block without label, or too many blocks\n", line_number);
        exit(2);
      }
      lp_block = &g_blocks[g_block_count++];
      /* lp_token still points to the first word, and the two words accepted here differ in their
         first letter. */
      lp_block->is_union = lp_token[0] == 'u';
      copy_text(lp_block->label, lp_label, strlen(lp_label));
      /* The pool's size before parsing is the block's start, and its growth gives the count: with
         5 entries stored and three member tokens, first_member is 5 and member_count 3. */
      lp_block->first_member = g_member_count;
      lp_block->line = line_number;
      while ((lp_token = strtok(NULL, " \t")) != NULL) parse_member(lp_token, line_number);
      lp_block->member_count = g_member_count - lp_block->first_member;
    } else if (strcmp(lp_token, "path") == 0) {
      struct ExpectedPath* lp_path;
      const char* lp_label = strtok(NULL, " \t");
      if (lp_label == NULL || g_path_count == kMaxPaths) {
        fprintf(stderr, "line %d: path without label, or too many paths\n", line_number);
        exit(2);
      }
      lp_path = &g_paths[g_path_count++];
      copy_text(lp_path->label, lp_label, strlen(lp_label));
      lp_path->tag_count = 0;
      lp_path->line = line_number;
      while ((lp_token = strtok(NULL, " \t")) != NULL) {
        if (lp_path->tag_count == kMaxPathTags) {
          fprintf(stderr, "line %d: path too long\n", line_number);
          exit(2);
        }
        copy_text(lp_path->tags[lp_path->tag_count++], lp_token, strlen(lp_token));
      }
    } else {
      fprintf(stderr, "line %d: unknown expectation %s\n", line_number, lp_token);
      exit(2);
    }
  }
  fclose(lp_file);
}

/* Returns the position of the first block with this label, which is also its position in the
   table. An unknown label is an error in the expectation file, so it exits rather than counting as
   a failure. */
static long find_label(const char* ap_label) {
  size_t i;
  for (i = 0; i < g_block_count; ++i) {
    if (strcmp(g_blocks[i].label, ap_label) == 0) return (long)i;
  }
  fprintf(stderr, "no block labelled %s\n", ap_label);
  exit(2);
}

/* Header rows of the table's blocks, in table order. */
static const stdl_tag_info* g_found[kMaxBlocks];
static size_t g_found_count;

/* Gives a meaningful answer only once g_found holds every block, hence the separate passes in
   check_table_shape. */
static int is_block_start(const stdl_tag_info* ap_row) {
  size_t i;
  for (i = 0; i < g_found_count; ++i) {
    if (g_found[i] == ap_row) return 1;
  }
  return 0;
}

/* What holds for every table, whatever its definitions. */
static void check_table_shape(size_t ap_rows) {
  /* Points at the end marker itself, one past the last counted row: with 7 rows it is
     TDL_TABLE[7], which must exist to be read. */
  const stdl_tag_info* lp_end = TDL_TABLE + ap_rows;
  const stdl_tag_info* lp_block;
  size_t b;
  if (lp_end->tag != gtdl_is_struct || lp_end->info != NULL) {
    fail("row %ld is not the end marker", (long)ap_rows);
    return;
  }
  /* The comparison is "less than" because a wrong member count can step over the marker. If the
     marker is row 7 and the last block leads to row 9, the loop still stops and the test after it
     reports the overrun. */
  for (lp_block = TDL_TABLE; lp_block < lp_end; lp_block = tdl_next_block(lp_block)) {
    if (!tdl_is_header(lp_block)) {
      fail("row %ld should start a block", row_of(lp_block));
      return;
    }
    if (g_found_count == kMaxBlocks) {
      fprintf(stderr, "too many blocks in the table\n");
      exit(2);
    }
    g_found[g_found_count++] = lp_block;
  }
  if (lp_block != lp_end) {
    fail("the last block runs on to row %ld, past the end marker", row_of(lp_block));
    return;
  }
  /* A second pass, because a member may point to a block further down the table, whose header the
     first pass had not yet recorded. */
  for (b = 0; b < g_found_count; ++b) {
    const stdl_tag_info* lp_header = g_found[b];
    const stdl_tag_info* lp_members = tdl_first_member(lp_header);
    size_t count = tdl_member_count(lp_header);
    size_t untagged = tdl_untagged_count(lp_header);
    size_t leading = 0;
    size_t m;
    long row = row_of(lp_header);
    /* Equal answers mean the row claims to be both kinds or neither. */
    if (tdl_is_struct(lp_header) == tdl_is_union(lp_header)) {
      fail("header row %ld is not exactly one of structure and union", row);
    }
    if (tdl_tag(lp_header) != NULL || tdl_member_block(lp_header) != NULL) {
      fail("header row %ld reads as a member", row);
    }
    while (leading < count && tdl_is_untagged(&lp_members[leading])) ++leading;
    /* Untagged members must come first, and the header must state how many there are. For rows
       untagged, untagged, tagged, leading is 2. */
    if (untagged != leading) {
      fail("header row %ld declares %ld untagged members, the block starts with %ld", row,
           (long)untagged, (long)leading);
    }
    for (m = 0; m < count; ++m) {
      const stdl_tag_info* lp_member = &lp_members[m];
      const stdl_tag_info* lp_target = tdl_member_block(lp_member);
      const char* lp_tag = tdl_tag(lp_member);
      if (m >= leading && lp_tag == NULL) {
        fail("untagged member row %ld after a tagged one", row_of(lp_member));
      }
      if (lp_tag != NULL) {
        const stdl_tag_info* lp_found = tdl_find_member(lp_header, lp_tag);
        /* With a repeated tag the lookup may rightly return an earlier row, so only a missing,
           later or differently tagged result is a failure. */
        if (lp_found == NULL || lp_found > lp_member || strcmp(tdl_tag(lp_found), lp_tag) != 0) {
          fail("tag \"%s\" of row %ld is not found in its block", lp_tag, row_of(lp_member));
        }
      }
      if (lp_target != NULL && !is_block_start(lp_target)) {
        fail("member row %ld points to a row that starts no block", row_of(lp_member));
      }
    }
    /* Untagged rows hold the marker, whose text must never match. */
    if (tdl_find_member(lp_header, gtdl_is_untagged) != NULL ||
        tdl_find_member(lp_header, "{untagged}") != NULL ||
        tdl_find_member(lp_header, NULL) != NULL) {
      fail("the untagged marker is found as a tag in block %ld", row);
    }
  }
}

/* Untagged and header rows are ruled out first, because their tag field holds a marker rather than
   a tag worth printing. */
static const char* describe(const stdl_tag_info* ap_row) {
  if (tdl_is_untagged(ap_row)) return "untagged";
  if (tdl_is_header(ap_row)) return "a header row";
  return ap_row->tag;
}

/* What the definitions say, as the expectation file writes it down. */
static void check_expectations(void) {
  size_t b;
  size_t p;
  if (g_found_count != g_block_count) {
    fail("the table has %ld blocks, expected %ld", (long)g_found_count, (long)g_block_count);
  }
  /* A differing block count has been reported but does not end the check: the blocks both sides
     have are still compared, pair by pair. */
  for (b = 0; b < g_block_count && b < g_found_count; ++b) {
    const struct ExpectedBlock* lp_expected = &g_blocks[b];
    const struct ExpectedMember* lp_members = &g_members[lp_expected->first_member];
    const stdl_tag_info* lp_header = g_found[b];
    const stdl_tag_info* lp_rows = tdl_first_member(lp_header);
    size_t count = tdl_member_count(lp_header);
    size_t leading = 0;
    size_t m;
    fprintf(stdout, "block %-12s at row %ld\n", lp_expected->label, row_of(lp_header));
    if (lp_expected->is_union ? !tdl_is_union(lp_header) : !tdl_is_struct(lp_header)) {
      fail("block %s at row %ld is of the wrong kind", lp_expected->label, row_of(lp_header));
    }
    if (count != lp_expected->member_count) {
      fail("block %s has %ld members, expected %ld", lp_expected->label, (long)count,
           (long)lp_expected->member_count);
    }
    while (leading < lp_expected->member_count && lp_members[leading].tag[0] == '\0') ++leading;
    if (tdl_untagged_count(lp_header) != leading) {
      fail("block %s declares %ld untagged members, expected %ld", lp_expected->label,
           (long)tdl_untagged_count(lp_header), (long)leading);
    }
    for (m = 0; m < count && m < lp_expected->member_count; ++m) {
      const struct ExpectedMember* lp_want = &lp_members[m];
      const stdl_tag_info* lp_row = &lp_rows[m];
      const stdl_tag_info* lp_target = tdl_member_block(lp_row);
      const char* lp_tag = tdl_tag(lp_row);
      /* An expected empty tag requires an untagged row. Otherwise the row must have a tag, tested
         for NULL before strcmp reads it, with the same text. */
      if (lp_want->tag[0] == '\0' ? !tdl_is_untagged(lp_row)
                                  : lp_tag == NULL || strcmp(lp_tag, lp_want->tag) != 0) {
        fail("row %ld: the tag should be \"%s\", the row has %s", row_of(lp_row),
             lp_want->tag[0] != '\0' ? lp_want->tag : "-", describe(lp_row));
      }
      if (lp_want->target[0] == '\0') {
        if (lp_target != NULL) fail("row %ld should hold NULL", row_of(lp_row));
      } else {
        long index = find_label(lp_want->target);
        /* If B is the second block in the expectation file, "=>B" gives index 1 and the pointer
           must equal g_found[1]. The bound is tested first, as the table may have fewer blocks
           than expected. */
        if (index >= (long)g_found_count || lp_target != g_found[index]) {
          fail("row %ld should point to block %s", row_of(lp_row), lp_want->target);
        }
      }
      if (lp_want->tag[0] != '\0') {
        /* Find by tag yields the first member with that tag. */
        size_t first = 0;
        while (strcmp(lp_members[first].tag, lp_want->tag) != 0) ++first;
        /* For tags x, y, x the third member expects the lookup to return row 0 of the members. The
           scan above needs no bound because it stops at entry m at the latest. */
        if (tdl_find_member(lp_header, lp_want->tag) != &lp_rows[first]) {
          fail("tag \"%s\" is not found at row %ld", lp_want->tag, row_of(&lp_rows[first]));
        }
      }
    }
  }
  for (p = 0; p < g_path_count; ++p) {
    const struct ExpectedPath* lp_path = &g_paths[p];
    long index = find_label(lp_path->label);
    /* A label beyond the blocks found gives NULL and its path is skipped; the differing block
       count was already reported. */
    const stdl_tag_info* lp_block = index < (long)g_found_count ? g_found[index] : NULL;
    size_t t;
    for (t = 0; lp_block != NULL && t < lp_path->tag_count; ++t) {
      const stdl_tag_info* lp_member = tdl_find_member(lp_block, lp_path->tags[t]);
      if (lp_member == NULL) {
        fail("path on line %d: no member \"%s\"", lp_path->line, lp_path->tags[t]);
        break;
      }
      /* For "path A next x", "next" is looked up in A and its target becomes the current block, in
         which "x" is then looked up. The last tag only has to exist. */
      if (t + 1 < lp_path->tag_count) {
        lp_block = tdl_member_block(lp_member);
        if (lp_block == NULL || !tdl_is_header(lp_block)) {
          fail("path on line %d: member \"%s\" leads to no block", lp_path->line, lp_path->tags[t]);
          break;
        }
      }
    }
  }
}

int main(int argc, char** argv) {
  char* lp_end;
  unsigned long rows;
  if (argc != 3) {
    fprintf(stderr, "usage: walker <expect-file> <rows>\n");
    return 2;
  }
  rows = strtoul(argv[2], &lp_end, 10);
  /* An empty argument needs its own test, since strtoul then also leaves lp_end at a terminator.
     For "12x" lp_end stops at the x. */
  if (*argv[2] == '\0' || *lp_end != '\0') {
    fprintf(stderr, "bad row count: %s\n", argv[2]);
    return 2;
  }
  read_expectations(argv[1]);
  check_table_shape((size_t)rows);
  /* Runs only on a table whose shape held, because it relies on g_found being complete and on
     usable member counts. */
  if (g_failures == 0) check_expectations();
  if (g_failures != 0) {
    fprintf(stdout, "%d failure(s)\n", g_failures);
    /* Status 1 means the table differs from what was expected; status 2 is for bad usage, an
       unusable expectation file or an exceeded limit. */
    return 1;
  }
  fprintf(stdout, "%ld blocks in %lu rows as expected\n", (long)g_found_count, rows);
  return 0;
}
