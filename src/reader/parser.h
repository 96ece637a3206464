// The block parser of definition files and its clause and statement handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/context.h"
#include "reader/tokenizer.h"

namespace tdl {

// Reads one definition file into a new module appended to ap_state.modules.
// Returns the file's status: PARSE_OK when it was read without error.
int parse_file(CompilerState& ap_state, const char* ap_path);
// The same for a file held in memory; ap_path names it in diagnostics.
// ap_first_line numbers the text's first line, for a piece of a larger file.
int parse_memory(CompilerState& ap_state, const char* ap_path, const char* ap_data,
                 std::size_t size, std::int64_t ap_first_line = 1);
// The same for the bytes of an open stream (tests and fuzzers choose how
// they are delivered).
int parse_stream(CompilerState& ap_state, const char* ap_path, InputStream& stream,
                 std::int64_t ap_first_line = 1);

// Where a text read on its own begins in its file: the first line, whether
// it is the file's start (a byte-order mark is skipped there, and the main
// file's leading comment lines are kept), and the state of the file's top
// level at that point.
struct PieceStart {
  std::int64_t first_line = 1;
  bool file_start = true;
  bool main_file = false;
  bool at_start = true;  // module, import and extends statements may still come
  Scope top_scope{};
};

// How the reading of a text ended. between_statements: it ended at the top
// level after a complete statement, outside any comment and before any
// top-level '}', so that what follows it in the file is read as if it began
// a file of its own, given top_scope and at_start.
struct PieceEnd {
  int status = PARSE_OK;
  bool reading_ended = false;
  bool between_statements = false;
  bool at_start = true;
  bool untagged_before_any_tag = false;
  bool into_without_plug = false;
  Scope top_scope{};
};

// Appends a new module for the file to ap_state.modules; nullptr, said as
// the reader says it, when memory is exhausted.
Module* add_module(CompilerState& ap_state, const char* ap_path);

// Reads a text into an existing module, behind the elements, plugs and
// references it holds: the whole file, or a piece of it cut at a line's
// start. Returns the text's status, as parse_stream does.
int parse_piece(CompilerState& ap_state, Module& ap_module, InputStream& stream,
                const PieceStart& ap_start, PieceEnd* ap_end);

// Lexical rules.
bool is_identifier(const char* ap_text);
bool is_tag(const char* ap_text);
bool is_const_expression(const char* ap_text);
bool is_link_reference(const char* ap_text);
bool is_module_name(const char* ap_text);

// Value of a number token without its sign: decimal, 0x hexadecimal, or the
// mask ^n (2^n - 1). A mask wider than 32 bits is said on the console.
std::uint32_t parse_number(ParseContext& ap_context, const char* ap_text);

// Clause handlers (clauses.cpp).
void parse_constraint(ParseContext& ap_context, Element& ap_element);
void parse_cardinality(ParseContext& ap_context, Element& ap_element);
void parse_const(ParseContext& ap_context, Element& ap_element);
void set_link_type(ParseContext& ap_context, Element& ap_element, const char* ap_text);

// Statement handlers (statements.cpp).
void parse_module_statement(ParseContext& ap_context);
void parse_import_statement(ParseContext& ap_context);
void parse_extends_statement(ParseContext& ap_context);
// Checks and records a plug extension; returns the plug whose body is to be
// read next, or nullptr when none could be allocated.
Plug* parse_plug_statement(ParseContext& ap_context);
void parse_into_list(ParseContext& ap_context);

// Copies a text into the run's arena. A failed copy ends the file with the
// no-memory status and returns nullptr.
const char* keep_text(ParseContext& ap_context, std::string_view ap_text);

// A record or text of the file could not be allocated: the current block
// ends (status PARSE_NO_MEMORY, state PS_END). The first time in a file this
// is also reported as "Out of memory" and counted, so that a run that read
// only part of its definitions never ends with no error and no table.
void run_out_of_memory(ParseContext& ap_context);

// Ends the reading of the file at once with the given status: every open
// block ends, and nothing further of the file is read or reported.
void end_reading(ParseContext& ap_context, int status);

// Whether a record starting at the current line can keep its line; when not,
// the reading ends with an error.
bool line_can_be_recorded(ParseContext& ap_context);

}  // namespace tdl
