// The block parser: a state machine that reads one token at a time and
// builds the element trees of one definition file.
//
// Blocks nest as deep as the input does, so open blocks are kept on an
// explicit stack of frames rather than on the call stack; each frame is one
// activation of a block with its own scope.

#include "reader/parser.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <vector>

namespace tdl {

namespace {

// The identifier rule in one pass: the identifier's length, or 0 when the
// text is none; ap_has_dash tells whether it holds a '-'.
std::size_t identifier_length(const char* ap_text, bool& ap_has_dash) {
  ap_has_dash = false;
  if (!is_letter(ap_text[0])) return 0;
  std::size_t length = 1;
  for (char c = ap_text[1]; c != '\0'; c = ap_text[++length]) {
    if (c == '-') {
      ap_has_dash = true;
    } else if (!in_class(c, kIdentifierChar)) {
      return 0;
    }
  }
  return length;
}

enum BlockKind { BLOCK_TOP, BLOCK_MEMBERS, BLOCK_PLUG };

struct Frame {
  Scope scope;
  Scope* enclosing;
  BlockKind kind;
  Element** insert;  // where the block's next element goes
  Element* current;  // the element being read
  // End of the current element's member list once a member block of it has
  // been read; a further block appends there.
  Element** member_tail;
};

// What a handler asks the block loop to do after it returns.
enum Action { ACTION_NONE, ACTION_MEMBER_BLOCK, ACTION_PLUG_BODY };

struct BlockRequest {
  Action action = ACTION_NONE;
  Plug* plug = nullptr;
};

void begin_block(ParseContext& ap_context, std::deque<Frame>& frames, BlockKind kind,
                 Element** ap_insert) {
  ap_context.parser_state = PS_STATEMENT;
  Frame& frame = frames.emplace_back();
  frame.scope.in_version_brackets = 0;
  frame.scope.had_version_brackets = 0;
  frame.scope.bracket_group = 0;
  frame.scope.tagged_seen = ap_context.plug_level == 1 ? 1 : 0;
  frame.enclosing = ap_context.scope;
  frame.kind = kind;
  frame.insert = ap_insert;
  frame.current = nullptr;
  frame.member_tail = nullptr;
  ap_context.scope = &frame.scope;
  ++ap_context.depth;
  if (ap_context.plug_level > 0) ++ap_context.plug_level;
}

void restore_enclosing(ParseContext& ap_context, const Frame& frame) {
  ap_context.scope = frame.enclosing;
  --ap_context.depth;
  if (ap_context.plug_level > 0) --ap_context.plug_level;
}

void end_block(ParseContext& ap_context, Frame& frame) {
  if (ap_context.status == PARSE_PREMATURE_EOF) {
    report(ap_context, SEVERITY_ERROR, DIAG_PREMATURE_EOF, "Premature end-of-file encountered");
  }
  restore_enclosing(ap_context, frame);
}

void premature_end(ParseContext& ap_context) {
  ap_context.status = PARSE_PREMATURE_EOF;
  ap_context.parser_state = PS_END;
}

// Starts an element with the statement's first token; returns nullptr when
// no element could be allocated.
Element* start_element(ParseContext& ap_context, Token token, const char* ap_text) {
  ap_context.at_start = 0;
  if (!line_can_be_recorded(ap_context)) return nullptr;
  Scope& scope = *ap_context.scope;
  if (scope.had_version_brackets && !scope.in_version_brackets) {
    report(ap_context, SEVERITY_ERROR, DIAG_EXTENSION_OUTSIDE_BRACKETS, "Extension outside of version brackets");
  }
  Element* lp_element = new_element(*ap_context.compiler_state,
                                    static_cast<std::int32_t>(ap_context.line),
                                    scope.had_version_brackets != 0);
  if (lp_element == nullptr) {
    run_out_of_memory(ap_context);
    return nullptr;
  }
  lp_element->file = ap_context.module->index;
  CompilerState& state = *ap_context.compiler_state;
  if (state.keep_bracket_groups && scope.in_version_brackets) {
    (*state.bracket_groups)[lp_element] = scope.bracket_group;
  }
  if (ap_context.token_line == ap_context.line && ap_context.token_column > 0) {
    lp_element->column = static_cast<std::uint32_t>(ap_context.token_column);
  }
  // const has a clause of its own; a plain word names a link.
  if (token == TK_CONST) {
    lp_element->type = ET_CONST;
    ap_context.parser_state = PS_PLAIN_NAME;
    parse_const(ap_context, *lp_element);
    return lp_element;
  }
  ElementType type = declared_type(token);
  if (type == kNoElement) {
    set_link_type(ap_context, *lp_element, ap_text);
    return lp_element;
  }
  lp_element->type = type;
  ap_context.parser_state = PS_NAME;
  return lp_element;
}

// module, import and extends stand before the first definition; the
// statement's word is given as the message spells it.
void check_at_start(ParseContext& ap_context, const char* ap_statement) {
  if (ap_context.at_start) return;
  report(ap_context, SEVERITY_ERROR, DIAG_STATEMENT_NOT_AT_START, "Illegal %s statement within main body of definition",
         ap_statement);
}

// PS_STATEMENT: the first token of a statement.
Element* parse_statement(ParseContext& ap_context, BlockRequest& request) {
  TokenText text;
  Token token = next_token(ap_context, text);
  if (starts_member(token)) return start_element(ap_context, token, text);
  switch (token) {
    case TK_MODULE:
      check_at_start(ap_context, "module");
      parse_module_statement(ap_context);
      return nullptr;
    case TK_IMPORT:
      check_at_start(ap_context, "import");
      parse_import_statement(ap_context);
      return nullptr;
    case TK_EXTENDS:
      check_at_start(ap_context, "mxtends");
      parse_extends_statement(ap_context);
      return nullptr;
    case TK_PLUG:
      request.plug = parse_plug_statement(ap_context);
      if (request.plug != nullptr) request.action = ACTION_PLUG_BODY;
      return nullptr;
    case TK_INTO:
      if (ap_context.depth != 2 || ap_context.plug_level == 0) {
        report(ap_context, SEVERITY_ERROR, DIAG_UNEXPECTED_INTO, "Unexpected 'into' keyword found");
      }
      parse_into_list(ap_context);
      ap_context.parser_state = PS_END;
      return nullptr;
    case TK_LBRACKET:
      if (ap_context.scope->in_version_brackets) {
        report(ap_context, SEVERITY_ERROR, DIAG_VERSION_BRACKETS, "Illegal nesting of version brackets");
      }
      ap_context.scope->in_version_brackets = 1;
      ap_context.scope->had_version_brackets = 1;
      if (ap_context.compiler_state->keep_bracket_groups) {
        ap_context.scope->bracket_group = ++ap_context.compiler_state->bracket_group_count;
      }
      ap_context.parser_state = PS_STATEMENT;
      return nullptr;
    case TK_RBRACKET:
      if (!ap_context.scope->in_version_brackets) {
        report(ap_context, SEVERITY_ERROR, DIAG_VERSION_BRACKETS, "Unexpected closing version brackets");
        skip_to_statement_end(ap_context);
      } else {
        ap_context.parser_state = PS_STATEMENT;
      }
      ap_context.scope->in_version_brackets = 0;
      return nullptr;
    case TK_RBRACE:
      if (ap_context.depth == 1) ap_context.closing_brace_line = ap_context.line;
      ap_context.parser_state = PS_END;
      return nullptr;
    case TK_EOF:
      ap_context.parser_state = PS_END;
      if (ap_context.depth > 1) {
        ap_context.status = PARSE_PREMATURE_EOF;
      } else if (ap_context.ends_met == 1) {
        ap_context.ended_between_statements = 1;
        ap_context.top_scope_at_end = *ap_context.scope;
      }
      return nullptr;
    default:
      report(ap_context, SEVERITY_ERROR, DIAG_UNEXPECTED_TOKEN, "Encountered unexpected token: %s", text);
      skip_to_statement_end(ap_context);
      return nullptr;
  }
}

// PS_NAME and PS_PLAIN_NAME: the element's name; after a type keyword a '<'
// may open a value constraint first.
void parse_name(ParseContext& ap_context, Element& ap_element, bool constraint_allowed) {
  TokenText text;
  Token token = next_token(ap_context, text);
  if (constraint_allowed && token == TK_LT) {
    ap_context.parser_state = PS_CONSTRAINT;
    return;
  }
  if (token == TK_EOF) {
    premature_end(ap_context);
    return;
  }
  bool has_dash = false;
  std::size_t length = identifier_length(text, has_dash);
  if (length == 0) {
    report(ap_context, SEVERITY_ERROR, DIAG_INVALID_IDENTIFIER, "Invalid format for an identifier: %s", text);
    skip_to_statement_end(ap_context);
    return;
  }
  if (length > static_cast<std::size_t>(kMaxNameLength)) {
    report(ap_context, SEVERITY_ERROR, DIAG_NAME_TOO_LONG, "Identifier name exceeds %d characters: %s", kMaxNameLength,
           text);
    skip_to_statement_end(ap_context);
    return;
  }
  const char* lp_name = keep_text(ap_context, std::string_view(text, length));
  if (lp_name == nullptr) return;
  ap_element.name = lp_name;
  ap_element.tag = lp_name;
  // In C a dash becomes '_', which no keyword holds.
  if (!has_dash && length <= kLongestCKeyword && is_c_keyword(std::string_view(lp_name, length))) {
    ++ap_context.compiler_state->keyword_c_names;
  }
  ap_context.parser_state = PS_AFTER_NAME;
}

// check_tag_order: untagged members come before the first tagged one.
bool check_tag_order(ParseContext& ap_context, Element& ap_element) {
  bool tagged = ap_element.tag[0] != '\0';
  if (!tagged && !ap_context.scope->tagged_seen && ap_context.depth == 1) {
    ap_context.untagged_before_any_tag = 1;
  }
  if (ap_context.scope->tagged_seen && !tagged) {
    report(ap_context, SEVERITY_ERROR, DIAG_UNTAGGED_AFTER_TAGGED, "Illegal untagged item after tagged items");
  }
  if (tagged) ap_context.scope->tagged_seen = 1;
  return tagged;
}

// PS_AFTER_NAME, PS_AFTER_CARDINALITY, PS_AFTER_TAG: '{', '[', as, plugin or
// ';' may follow, each state allowing the clauses that can still come.
void parse_clause(ParseContext& ap_context, Frame& frame, BlockRequest& request) {
  Element& element = *frame.current;
  ParserState state = ap_context.parser_state;
  TokenText text;
  Token token = next_token(ap_context, text);
  switch (token) {
    case TK_LBRACE:
      if (!has_member_kind(element.type)) {
        report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_BRACE, "Illegal opening { character");
        skip_to_statement_end(ap_context);
        return;
      }
      if (frame.member_tail != nullptr) {
        // A second member block: its members join the first block's.
        report(ap_context, SEVERITY_ERROR, DIAG_UNEXPECTED_TOKEN, "Unexpected token %s", text);
      }
      request.action = ACTION_MEMBER_BLOCK;
      return;
    case TK_LBRACKET:
      if (state == PS_AFTER_NAME) {
        ap_context.parser_state = PS_CARDINALITY;
        return;
      }
      break;
    case TK_AS:
      if (state != PS_AFTER_TAG) {
        ap_context.parser_state = PS_TAG;
        return;
      }
      break;
    case TK_PLUGIN:
      element.is_plugin = 1;
      return;
    case TK_SEMICOLON:
      check_tag_order(ap_context, element);
      ap_context.parser_state = PS_STATEMENT;
      return;
    case TK_EOF:
      premature_end(ap_context);
      return;
    default:
      break;
  }
  if (state == PS_AFTER_NAME) {
    report(ap_context, SEVERITY_ERROR, DIAG_UNEXPECTED_TOKEN, "Unexpected token: %s", text);
    skip_to_statement_end(ap_context);
  } else {
    report(ap_context, SEVERITY_ERROR, DIAG_UNEXPECTED_TOKEN, "Unexpected token %s", text);
    skip_to_statement_end(ap_context);
  }
}

// PS_TAG: the raw tag word after 'as'; '?' in front makes it untagged.
void parse_tag(ParseContext& ap_context, Element& ap_element) {
  TokenText text;
  if (read_word(ap_context, text) == TK_EOF) {
    premature_end(ap_context);
    return;
  }
  if (!is_tag(text)) {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_TAG, "Illegal tag format");
    skip_to_statement_end(ap_context);
    return;
  }
  if (std::strlen(text) > static_cast<std::size_t>(kMaxNameLength)) {
    report(ap_context, SEVERITY_ERROR, DIAG_NAME_TOO_LONG, "Identifier name exceeds %d characters: %s", kMaxNameLength,
           text);
    skip_to_statement_end(ap_context);
    return;
  }
  const char* lp_tag = keep_text(ap_context, text[0] == '?' ? text + 1 : text);
  if (lp_tag == nullptr) return;
  ap_element.tag = lp_tag;
  ap_context.parser_state = PS_AFTER_TAG;
}

// PS_SKIP: drop tokens up to ';' (next statement) or '}' (end of block).
void skip_statement(ParseContext& ap_context) {
  TokenText text;
  for (;;) {
    Token token = next_token(ap_context, text);
    if (token == TK_SEMICOLON) {
      ap_context.parser_state = PS_STATEMENT;
      return;
    }
    if (token == TK_RBRACE) {
      if (ap_context.depth == 1) ap_context.closing_brace_line = ap_context.line;
      ap_context.parser_state = PS_END;
      return;
    }
    if (token == TK_EOF) {
      premature_end(ap_context);
      return;
    }
  }
}

// Reports a read error of the file, once the reading stopped at it; false
// when the input is sound.
bool report_read_failure(ParseContext& ap_context) {
  if (!ap_context.stream->read_failed()) return false;
  report(ap_context, SEVERITY_ERROR, DIAG_READ_FAILED, "Unable to read file: %s", ap_context.path);
  return true;
}

// A '}' at the top level ends the file's definitions. Whatever follows it,
// beyond white space and comments, is not read: the reader says so.
void check_rest_of_file(ParseContext& ap_context) {
  if (ap_context.closing_brace_line == 0) return;
  bool blanks_only = only_blanks_remain(ap_context);
  if (report_read_failure(ap_context) || blanks_only) return;
  std::int64_t line = ap_context.line;
  ap_context.line = ap_context.closing_brace_line;
  report(ap_context, SEVERITY_WARNING, DIAG_DEFINITIONS_END,
         "Definitions end at this '}'; the rest of the file is not read");
  ap_context.line = line;
}

// Runs the block loop over the file's top level and every block opened in it.
void parse_blocks(ParseContext& ap_context, Element** ap_head, const Scope& ap_top_scope) {
  std::deque<Frame> frames;
  begin_block(ap_context, frames, BLOCK_TOP, ap_head);
  frames.back().scope = ap_top_scope;
  for (;;) {
    Frame& frame = frames.back();
    if (ap_context.parser_state == PS_END) {
      // A read that failed reads as the end of the file; the blocks that it
      // cut off are not reported as ended early, since the file did not end.
      if (!ap_context.reading_ended && report_read_failure(ap_context)) {
        end_reading(ap_context, PARSE_ERROR);
      }
      if (ap_context.reading_ended) {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
          restore_enclosing(ap_context, *it);
        }
        ap_context.plug_level = 0;
        return;
      }
      end_block(ap_context, frame);
      BlockKind kind = frame.kind;
      Element** lp_tail = frame.insert;
      frames.pop_back();
      if (frames.empty()) {
        check_rest_of_file(ap_context);
        return;
      }
      if (kind == BLOCK_MEMBERS) {
        frames.back().member_tail = lp_tail;
        ap_context.parser_state = PS_AFTER_TAG;
      } else {
        ap_context.plug_level = 0;
        ap_context.parser_state = PS_STATEMENT;
      }
      continue;
    }
    BlockRequest request;
    if (ap_context.parser_state != PS_STATEMENT && ap_context.parser_state != PS_SKIP &&
        frame.current == nullptr) {
      ap_context.parser_state = PS_SKIP;  // no element to fill: only after a failure
    }
    switch (ap_context.parser_state) {
      case PS_STATEMENT: {
        Element* lp_element = parse_statement(ap_context, request);
        frame.current = lp_element;
        frame.member_tail = nullptr;
        if (lp_element != nullptr) {
          *frame.insert = lp_element;
          frame.insert = &lp_element->next;
        }
        break;
      }
      case PS_NAME:
        parse_name(ap_context, *frame.current, true);
        break;
      case PS_PLAIN_NAME:
        parse_name(ap_context, *frame.current, false);
        break;
      case PS_CONSTRAINT:
        parse_constraint(ap_context, *frame.current);
        break;
      case PS_CARDINALITY:
        parse_cardinality(ap_context, *frame.current);
        break;
      case PS_TAG:
        parse_tag(ap_context, *frame.current);
        break;
      case PS_AFTER_NAME:
      case PS_AFTER_CARDINALITY:
      case PS_AFTER_TAG:
        parse_clause(ap_context, frame, request);
        break;
      case PS_SKIP:
        skip_statement(ap_context);
        break;
      case PS_END:
        break;
    }
    if (request.action == ACTION_MEMBER_BLOCK) {
      Element** lp_insert =
          frame.member_tail != nullptr ? frame.member_tail : &frame.current->children;
      begin_block(ap_context, frames, BLOCK_MEMBERS, lp_insert);
    } else if (request.action == ACTION_PLUG_BODY) {
      ap_context.plug_level = 1;
      begin_block(ap_context, frames, BLOCK_PLUG, &request.plug->elements);
    }
  }
}

// Keeps the file's leading "//" lines for the generated file's header, as a
// line reader taking at most 255 characters at a time sees them: every piece
// that begins with "//" is kept without those two characters, up to its
// first NUL byte, and ended by a NUL (see Module::preamble). They are read
// here, before the first token, so that the header shows the very text that
// was compiled; the tokenizer goes on behind them, where a comment has ended.
void keep_preamble(ParseContext& ap_context) {
  constexpr std::size_t kPiece = 255;
  static_assert(kPiece <= InputStream::kMaxWindow);
  InputStream& stream = *ap_context.stream;
  Module& module = *ap_context.module;
  TextArena& texts = *ap_context.compiler_state->texts;
  bool inside_comment = false;  // the last piece was cut before its line's end
  for (;;) {
    std::size_t visible = stream.window(kPiece);
    const char* start = stream.cursor();
    if (visible < 2 || start[0] != '/' || start[1] != '/') break;
    const char* body = start + 2;
    const char* limit = start + (visible < kPiece ? visible : kPiece);
    const char* line_break =
        static_cast<const char*>(std::memchr(body, '\n', static_cast<std::size_t>(limit - body)));
    const char* piece_end = line_break != nullptr ? line_break + 1 : limit;
    const char* nul =
        static_cast<const char*>(std::memchr(body, '\0', static_cast<std::size_t>(piece_end - body)));
    char piece[kPiece];
    std::size_t kept = static_cast<std::size_t>((nul != nullptr ? nul : piece_end) - body);
    std::memcpy(piece, body, kept);
    piece[kept++] = '\0';
    // Cut short of its line's end, unless the file ends first.
    inside_comment = line_break == nullptr && limit - start == static_cast<std::ptrdiff_t>(kPiece);
    if (line_break != nullptr) pass_line_break(ap_context, line_break);
    stream.advance_to(piece_end);
    const char* lp_preamble =
        texts.extend(module.preamble, module.preamble_size, std::string_view(piece, kept));
    if (lp_preamble == nullptr) {
      run_out_of_memory(ap_context);
      return;
    }
    module.preamble = lp_preamble;
    module.preamble_size += kept;
    if (line_break == nullptr && !inside_comment) break;  // the file ended
  }
  if (inside_comment) skip_rest_of_line(ap_context);
}

}  // namespace

namespace {

void start_context(ParseContext& ap_context, CompilerState& ap_state, const char* ap_path,
                   InputStream* ap_stream, std::int64_t ap_first_line) {
  ap_context = ParseContext{};
  ap_context.path = ap_path;
  ap_context.line = ap_first_line;
  ap_context.line_start = 0;
  ap_context.stream = ap_stream;
  ap_context.compiler_state = &ap_state;
  ap_context.module = nullptr;
  ap_context.at_start = 1;
  ap_context.parser_state = PS_STATEMENT;
  ap_context.status = PARSE_OK;
}

}  // namespace

Module* add_module(CompilerState& ap_state, const char* ap_path) {
  // The path is part of the record: a copy that fails counts as a record
  // that could not be allocated.
  std::vector<Module*>& table = *ap_state.module_table;
  const char* lp_path = ap_state.texts->copy(ap_path);
  Module* lp_module = nullptr;
  if (lp_path != nullptr) {
    try {
      // Room made before the record, so that the push_back below cannot
      // fail; grown by doubling, as push_back would, to stay linear.
      if (table.size() == table.capacity()) table.reserve(std::max<std::size_t>(16, table.size() * 2));
      lp_module = new (std::nothrow) Module{"", lp_path, nullptr, 0, nullptr, nullptr, nullptr,
                                            static_cast<std::uint32_t>(table.size()), nullptr};
    } catch (const std::bad_alloc&) {
    }
  }
  if (lp_module == nullptr) {
    ParseContext context;
    start_context(context, ap_state, ap_path, nullptr, 1);
    report(context, SEVERITY_ERROR, DIAG_OUT_OF_MEMORY, "Unable to allocate memory");
    return nullptr;
  }
  // The table's last module is the list's tail: appending stays linear in
  // the number of files.
  (table.empty() ? ap_state.modules : table.back()->next) = lp_module;
  table.push_back(lp_module);
  return lp_module;
}

int parse_piece(CompilerState& ap_state, Module& ap_module, InputStream& stream,
                const PieceStart& ap_start, PieceEnd* ap_end) {
  ParseContext context;
  start_context(context, ap_state, ap_module.path, &stream, ap_start.first_line);
  context.module = &ap_module;
  context.at_start = ap_start.at_start ? 1 : 0;
  // Plugs and references go behind those of the text before this one.
  ModuleReference** lp_references = &ap_module.references;
  while (*lp_references != nullptr) lp_references = &(*lp_references)->next;
  context.reference_tail = lp_references;
  for (Plug* lp_plug = ap_module.plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
    context.current_plug = lp_plug;
  }
  Element** lp_tail = &ap_module.elements;
  while (*lp_tail != nullptr) lp_tail = &(*lp_tail)->next;

  if (ap_start.file_start) {
    skip_byte_order_mark(context);
    // Only the main file, read first, has its leading comment lines copied
    // into the generated file; after a byte-order mark, they begin behind it.
    if (ap_start.main_file) keep_preamble(context);
  }
  if (!context.reading_ended) parse_blocks(context, lp_tail, ap_start.top_scope);
  ap_state.definition_bytes += stream.bytes_read();
  if (ap_end != nullptr) {
    ap_end->status = context.status;
    ap_end->reading_ended = context.reading_ended != 0;
    ap_end->between_statements = context.ended_between_statements != 0 &&
                                 context.closing_brace_line == 0 && !context.comment_left_open;
    ap_end->at_start = context.at_start != 0;
    ap_end->top_scope = context.top_scope_at_end;
    ap_end->untagged_before_any_tag = context.untagged_before_any_tag != 0;
    ap_end->into_without_plug = context.into_without_plug != 0;
  }
  return context.status;
}

int parse_stream(CompilerState& ap_state, const char* ap_path, InputStream& stream,
                 std::int64_t ap_first_line) {
  bool main_file = ap_state.module_table->empty();
  Module* lp_module = add_module(ap_state, ap_path);
  if (lp_module == nullptr) return PARSE_NO_MEMORY;
  PieceStart start;
  start.first_line = ap_first_line;
  start.main_file = main_file;
  return parse_piece(ap_state, *lp_module, stream, start, nullptr);
}

const char* keep_text(ParseContext& ap_context, std::string_view ap_text) {
  const char* lp_copy = ap_context.compiler_state->texts->copy_shared(ap_text);
  if (lp_copy == nullptr) run_out_of_memory(ap_context);
  return lp_copy;
}

void run_out_of_memory(ParseContext& ap_context) {
  if (ap_context.status != PARSE_NO_MEMORY) {
    report(ap_context, SEVERITY_ERROR, DIAG_OUT_OF_MEMORY, "Out of memory");
  }
  end_reading(ap_context, PARSE_NO_MEMORY);
}

void end_reading(ParseContext& ap_context, int status) {
  ap_context.status = status;
  ap_context.reading_ended = 1;
  ap_context.parser_state = PS_END;
}

bool line_can_be_recorded(ParseContext& ap_context) {
  if (ap_context.line <= kLastRecordedLine) return true;
  report(ap_context, SEVERITY_ERROR, DIAG_LINE_LIMIT, "Line number exceeds %lld; the rest of the file is not read",
         static_cast<long long>(kLastRecordedLine));
  end_reading(ap_context, ap_context.status);
  return false;
}

bool is_identifier(const char* ap_text) {
  bool has_dash;
  return identifier_length(ap_text, has_dash) != 0;
}

bool is_tag(const char* ap_text) { return is_value_text(ap_text, kValueBadStart | kDigit); }

int parse_file(CompilerState& ap_state, const char* ap_path) {
  InputStream stream;
  if (!stream.open(ap_path)) {
    ParseContext context;
    start_context(context, ap_state, ap_path, nullptr, 1);
    report(context, SEVERITY_ERROR, DIAG_OPEN_FAILED, "Unable to open file: %s", ap_path);
    return context.status;
  }
  return parse_stream(ap_state, ap_path, stream, 1);
}

int parse_memory(CompilerState& ap_state, const char* ap_path, const char* ap_data,
                 std::size_t size, std::int64_t ap_first_line) {
  InputStream stream;
  stream.open_memory(ap_data, size);
  return parse_stream(ap_state, ap_path, stream, ap_first_line);
}

}  // namespace tdl
