// The per-file state of the definition reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/tdl.h"
#include "reader/input_stream.h"

namespace tdl {

enum ParserState : std::uint8_t {
  PS_STATEMENT = 0,
  PS_NAME = 1,
  PS_CONSTRAINT = 2,
  PS_PLAIN_NAME = 3,
  PS_AFTER_NAME = 4,
  PS_CARDINALITY = 5,
  PS_AFTER_CARDINALITY = 6,
  PS_TAG = 7,
  PS_AFTER_TAG = 8,
  PS_SKIP = 9,
  PS_END = 10,
};

// Status of one file: the result of parse_file.
enum : int {
  PARSE_OK = 0,
  PARSE_NO_MEMORY = 1,
  PARSE_PREMATURE_EOF = 3,
  PARSE_ERROR = 5,
};

// One open block (file top level, member block or plug body).
struct Scope {
  int in_version_brackets;
  int had_version_brackets;
  int tagged_seen;
  // The run's number of the brackets last opened here (kept only when the
  // run keeps bracket groups).
  std::uint32_t bracket_group;
};

struct ParseContext {
  const char* path;
  // The line being read, from 1. It counts in 64 bits, so that no file can
  // make it overflow; records keep 32-bit lines (see kLastRecordedLine).
  std::int64_t line;
  // Offset in the file of the first byte of that line; columns count from it.
  std::int64_t line_start;
  // Where the last token or raw word read lies: its line and the columns of
  // its first and last byte, counted in bytes from 1; 0 before the first.
  std::int64_t token_line;
  std::int32_t token_column;
  std::int32_t token_end_column;
  InputStream* stream;
  CompilerState* compiler_state;
  Module* module;
  int at_start;
  ParserState parser_state;
  int status;
  int depth;
  int plug_level;
  Plug* current_plug;
  // Where the module's next import or extends reference goes.
  ModuleReference** reference_tail;
  Scope* scope;
  // Set when the reading of the file ends before its end: memory ran out, a
  // read failed or a line lies beyond what a record can hold. Every open
  // block then ends at once and nothing more is read or reported.
  int reading_ended;
  // Line of the '}' that ended the file's top level; 0 while none has.
  std::int64_t closing_brace_line;
  // How the text ended, for a piece of a file read on its own: at the top
  // level between two statements (and the top level's scope there), or
  // inside a comment.
  int ended_between_statements;
  int comment_left_open;
  // Times a read met the end of the text: a token, a skip or a comment.
  // The text ended between statements only when the first was the token
  // that a new statement began with.
  int ends_met;
  Scope top_scope_at_end;
  // A top-level element was checked for its tag order before any tagged
  // one of this text: a tagged element before the text would have made it
  // an error.
  int untagged_before_any_tag;
  // An into-list was read while no plug of this text was open: the last
  // plug of a text before it would have taken its targets.
  int into_without_plug;
};

}  // namespace tdl
