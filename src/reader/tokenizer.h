// Characters, comments, tokens and diagnostics of the definition reader.
#pragma once

#include <cstdint>

#include "model/char_classes.h"
#include "reader/context.h"

namespace tdl {

// ORDER TOKEN: codes 0 to 33 are the keywords and punctuation that
// classify_word in tokenizer.cpp recognises.
enum Token : std::uint8_t {
  TK_MODULE = 0,
  TK_IMPORT,
  TK_EXTENDS,
  TK_PLUG,
  TK_INTO,
  TK_STRUCT,
  TK_UNION,
  TK_LBRACE,
  TK_RBRACE,
  TK_VOID,
  TK_BOOL,
  TK_INT,
  TK_ASCII,
  TK_UNQUOTED_ASCII,
  TK_UNICODE,
  TK_BYTEARRAY,
  TK_EMBEDDED,
  TK_CONST,
  TK_IPV4ADDR,
  TK_IPV6ADDR,
  TK_DATE,
  TK_TIME,
  TK_ELLIPSIS,
  TK_LT,
  TK_GT,
  TK_RANGE,
  TK_LBRACKET,
  TK_RBRACKET,
  TK_IGNORE,
  TK_AS,
  TK_PLUGIN,
  TK_STAR,
  TK_SEMICOLON,
  TK_COMMA,
  TK_NUMBER = 34,
  TK_WORD = 35,
  TK_EOF = 36,
};

// A buffer that receives one token or raw word: 128 characters and the NUL.
using TokenText = char[kMaxTokenLength + 1];

// Elements and plug targets keep their line in 32 bits: a record that
// would start beyond this line ends the file's reading with an error.
inline constexpr std::int64_t kLastRecordedLine = INT32_MAX;

// Reads the rest of a character that began with '/': a comment, returned as
// one blank, or the '/' itself.
int next_char_after_slash(ParseContext& ap_context);

// The next character of the file, or EOF; a comment reads as one blank.
inline int next_char(ParseContext& ap_context) {
  int c = ap_context.stream->get();
  if (c == '\n') {
    ++ap_context.line;
  } else if (c == '/') {
    return next_char_after_slash(ap_context);
  }
  return c;
}
void unread_char(ParseContext& ap_context, int c);
Token next_token(ParseContext& ap_context, char* ap_text);
// Reads free text up to white space, ',', ';', NUL or one of ap_stops.
Token read_word(ParseContext& ap_context, char* ap_text, const char* ap_stops = "");
Token classify_token(const char* ap_text);
// A diagnostic of the reader about the file being read, at its current
// line; an error makes the file's status PARSE_ERROR. Whether the parser
// then skips the rest of the statement is the caller's to say.
void report(ParseContext& ap_context, Severity severity, DiagnosticCode code, const char* format,
            ...) __attribute__((format(printf, 4, 5)));
// The parser drops tokens up to the next ';' (next statement) or '}' (end of
// the block) before it reads on.
void skip_to_statement_end(ParseContext& ap_context);
void to_c_name(char* ap_text);

}  // namespace tdl
