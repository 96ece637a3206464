// Characters, comments, tokens and diagnostics of the definition reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "model/char_classes.h"
#include "reader/context.h"

namespace tdl {

// ORDER TOKEN: codes 0 to 33 are the keywords and punctuation, spelled by
// the rows of kKeywords in this order; the codes from TK_NUMBER on are
// classes of text.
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

// The element type of a keyword that declares none.
inline constexpr ElementType kNoElement = static_cast<ElementType>(UINT8_MAX);

// One keyword or punctuation token: its spelling, the type of the element
// that a statement opening with it declares, and whether such a statement
// is a member (an element of the enclosing block).
struct Keyword {
  Token token;
  const char* spelling;
  ElementType declares;
  bool starts_member;
};

// ORDER TOKEN. A new keyword is one row here and its name in Token.
inline constexpr Keyword kKeywords[] = {
    {TK_MODULE, "module", kNoElement, false},
    {TK_IMPORT, "import", kNoElement, false},
    {TK_EXTENDS, "extends", kNoElement, false},
    {TK_PLUG, "plug", kNoElement, false},
    {TK_INTO, "into", kNoElement, false},
    {TK_STRUCT, "struct", ET_STRUCT, true},
    {TK_UNION, "union", ET_UNION, true},
    {TK_LBRACE, "{", kNoElement, false},
    {TK_RBRACE, "}", kNoElement, false},
    {TK_VOID, "void", ET_NULL, true},
    {TK_BOOL, "bool", ET_BOOLEAN, true},
    {TK_INT, "int", ET_INTEGER, true},
    {TK_ASCII, "ascii", ET_ASCII, true},
    {TK_UNQUOTED_ASCII, "unquoted-ascii", ET_UNQUOTED_ASCII, true},
    {TK_UNICODE, "unicode", ET_UNICODE, true},
    {TK_BYTEARRAY, "bytearray", ET_BYTE_ARRAY, true},
    {TK_EMBEDDED, "embedded", ET_EMBEDDED, true},
    {TK_CONST, "const", ET_CONST, true},
    {TK_IPV4ADDR, "ipv4addr", ET_IPV4, true},
    {TK_IPV6ADDR, "ipv6addr", ET_IPV6, true},
    {TK_DATE, "date", ET_DATE, true},
    {TK_TIME, "time", ET_TIME, true},
    {TK_ELLIPSIS, "...", kNoElement, false},
    {TK_LT, "<", kNoElement, false},
    {TK_GT, ">", kNoElement, false},
    {TK_RANGE, "..", kNoElement, false},
    {TK_LBRACKET, "[", kNoElement, false},
    {TK_RBRACKET, "]", kNoElement, false},
    {TK_IGNORE, "ignore", kNoElement, false},
    {TK_AS, "as", kNoElement, false},
    {TK_PLUGIN, "plugin", kNoElement, false},
    {TK_STAR, "*", kNoElement, false},
    {TK_SEMICOLON, ";", kNoElement, false},
    {TK_COMMA, ",", kNoElement, false},
};

// Row i spells token i: the table is indexed by token.
constexpr bool keyword_rows_in_token_order() {
  for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
    if (kKeywords[i].token != i) return false;
  }
  return true;
}
static_assert(std::size(kKeywords) == TK_NUMBER, "one row for every keyword token");
static_assert(keyword_rows_in_token_order(), "row i of kKeywords spells token i");

// The element type that a statement opening with the token declares;
// kNoElement for every other token.
constexpr ElementType declared_type(Token token) {
  return token < TK_NUMBER ? kKeywords[token].declares : kNoElement;
}

// Whether a statement opening with the token is a member: a type keyword,
// or a plain word, which names a link.
constexpr bool starts_member(Token token) {
  return token == TK_WORD || (token < TK_NUMBER && kKeywords[token].starts_member);
}

// The keyword that declares elements of the type; nullptr for types that no
// keyword declares.
constexpr const char* type_keyword(ElementType type) {
  for (const Keyword& row : kKeywords) {
    if (row.declares == type) return row.spelling;
  }
  return nullptr;
}

// A buffer that receives one token or raw word: 128 characters and the NUL.
using TokenText = char[kMaxTokenLength + 1];

// Elements and plug targets keep their line in 32 bits: a record that
// would start beyond this line ends the file's reading with an error.
inline constexpr std::int64_t kLastRecordedLine = INT32_MAX;

// Reads one token into ap_text (128 characters at most) and returns its
// code. White space and comments before it are skipped, and a comment right
// behind it is consumed with it, so that the line counter stands behind
// that comment; a line break behind it is not yet counted. At the end of
// the file: TK_EOF, ap_text as it was.
Token next_token(ParseContext& ap_context, char* ap_text);
// Reads free text up to white space, ',', ';', NUL or one of ap_stops, as
// next_token does a token; TK_EOF, with an empty text, at the end.
Token read_word(ParseContext& ap_context, char* ap_text, const char* ap_stops = "");
// A UTF-8 byte-order mark at the very start of the input reads as white
// space; anywhere else its bytes are what they are. Call before the first
// read of the input.
void skip_byte_order_mark(ParseContext& ap_context);
// Skips white space and comments; whether the file ends behind them.
bool only_blanks_remain(ParseContext& ap_context);
// Drops characters, each comment read as one blank, up to and including the
// next ap_stop, or to the end of the file.
void skip_through(ParseContext& ap_context, char ap_stop);
// Drops characters up to and including the next line break, or to the end
// of the file.
void skip_rest_of_line(ParseContext& ap_context);
// The reader passed the line break at ap_newline, a byte in the stream's
// window: the next line starts behind it.
inline void pass_line_break(ParseContext& ap_context, const char* ap_newline) {
  ++ap_context.line;
  ap_context.line_start = ap_context.stream->offset_of(ap_newline) + 1;
}
Token classify_token(const char* ap_text);
// A diagnostic of the reader about the file being read, at its current
// line; an error makes the file's status PARSE_ERROR. Whether the parser
// then skips the rest of the statement is the caller's to say.
void report(ParseContext& ap_context, Severity severity, DiagnosticCode code, const char* format,
            ...) __attribute__((format(printf, 4, 5)));
// The parser drops tokens up to the next ';' (next statement) or '}' (end of
// the block) before it reads on.
void skip_to_statement_end(ParseContext& ap_context);

}  // namespace tdl
