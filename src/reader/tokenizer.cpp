#include "reader/tokenizer.h"

#include <cstring>
#include <string>


namespace tdl {

namespace {

int raw_char(ParseContext& ap_context) {
  int c = ap_context.stream->get();
  if (c == '\n') ++ap_context.line;
  return c;
}

int skip_line_comment(ParseContext& ap_context) {
  // Over the buffered bytes: the comment ends behind the next line break.
  InputStream& stream = *ap_context.stream;
  while (stream.buffered_access()) {
    std::size_t visible = stream.window(1);
    if (visible == 0) return ' ';  // the file ends inside the comment
    const char* start = stream.cursor();
    const void* line_break = std::memchr(start, '\n', visible);
    if (line_break != nullptr) {
      stream.advance_to(static_cast<const char*>(line_break) + 1);
      ++ap_context.line;
      return ' ';
    }
    stream.advance_to(start + visible);
  }
  int c;
  do {
    c = raw_char(ap_context);
  } while (c != '\n' && c != EOF);
  return ' ';
}

int skip_block_comment(ParseContext& ap_context) {
  // The '*' that opened the comment does not count, so "/*/" stays open.
  int previous = 0;
  for (;;) {
    int c = raw_char(ap_context);
    if (c == EOF) return ' ';
    if (previous == '*' && c == '/') return ' ';
    previous = c;
  }
}

// read_number: [-] ( 0x hexdigits | ^ digits | digits ), leading zeros dropped.
int read_number(ParseContext& ap_context, int c, char* ap_text, int& ap_length) {
  int length = 0;
  if (c == '-') {
    ap_text[length++] = '-';
    c = next_char(ap_context);
  }
  bool began_with_zero = false;
  bool hex = false;
  bool mask = false;
  if (c == '0') {
    began_with_zero = true;
    c = next_char(ap_context);
    if (c == 'x' || c == 'X') {
      ap_text[length++] = '0';
      ap_text[length++] = 'x';
      hex = true;
      c = next_char(ap_context);
    }
  } else if (c == '^') {
    ap_text[length++] = '^';
    mask = true;
    c = next_char(ap_context);
  }
  bool skipped_zero = false;
  while (c == '0') {
    skipped_zero = true;
    c = next_char(ap_context);
  }
  int digits = 0;
  while (length < kMaxTokenLength && (hex ? is_hex_digit(c) : is_digit(c))) {
    ap_text[length++] = static_cast<char>(c);
    ++digits;
    c = next_char(ap_context);
  }
  // A mask of zeros ("^0") keeps one zero, like a plain "0" does, so it stays
  // a number.
  if (digits == 0 && (began_with_zero || (mask && skipped_zero))) ap_text[length++] = '0';
  ap_text[length] = '\0';
  ap_length = length;
  return c;
}

int read_identifier(ParseContext& ap_context, int c, char* ap_text, int& ap_length) {
  int length = 0;
  ap_text[length++] = static_cast<char>(c);
  c = next_char(ap_context);
  while (length < kMaxTokenLength && in_class(c, kWordChar)) {
    ap_text[length++] = static_cast<char>(c);
    c = next_char(ap_context);
  }
  ap_text[length] = '\0';
  ap_length = length;
  return c;
}

// Punctuation grows toward ".." and "...", the only spellings of more than
// one character; both consist of dots only.
int read_punctuation(ParseContext& ap_context, int c, char* ap_text, int& ap_length) {
  ap_text[0] = static_cast<char>(c);
  if (c != '.') {
    ap_text[1] = '\0';
    ap_length = c == '\0' ? 0 : 1;  // a NUL byte makes an empty text
    return next_char(ap_context);
  }
  int length = 1;
  for (;;) {
    c = next_char(ap_context);
    if (c != '.' || length == 3) break;
    ap_text[length++] = '.';
  }
  ap_text[length] = '\0';
  ap_length = length;
  return c;
}

constexpr std::size_t length_of(const char* ap_text) {
  std::size_t length = 0;
  while (ap_text[length] != '\0') ++length;
  return length;
}

// Whether the reader reads the spelling as one token of its own: an
// identifier, or punctuation that starts no number and holds no letter,
// digit, white space, NUL, byte above 127 or '/' (which may open a comment).
// Punctuation of more than one character is read by growing toward the
// longer spellings.
constexpr bool reads_as_one_token(const char* ap_spelling) {
  std::size_t length = length_of(ap_spelling);
  if (length == 0 || length > static_cast<std::size_t>(kMaxTokenLength)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(ap_spelling[i]) > 127) return false;
  }
  char first = ap_spelling[0];
  if (is_letter(first) || first == '_') {
    for (std::size_t i = 1; i < length; ++i) {
      if (!in_class(ap_spelling[i], kWordChar)) return false;
    }
    return true;
  }
  if (first == '-' || first == '^') return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = ap_spelling[i];
    if (in_class(c, kAlphanumeric | kSpace) || c == '_' || c == '/') return false;
  }
  return true;
}

constexpr bool every_spelling_reads_as_one_token() {
  for (const Keyword& row : kKeywords) {
    if (!reads_as_one_token(row.spelling)) return false;
  }
  return true;
}
static_assert(every_spelling_reads_as_one_token());

constexpr bool is_identifier_spelling(const char* ap_spelling) {
  return is_letter(ap_spelling[0]) || ap_spelling[0] == '_';
}

constexpr std::size_t longest_spelling() {
  std::size_t longest = 0;
  for (const Keyword& row : kKeywords) {
    std::size_t length = length_of(row.spelling);
    if (length > longest) longest = length;
  }
  return longest;
}
constexpr std::size_t kLongestSpelling = longest_spelling();

// The keywords by length and first byte: the first row of each pair, and
// from each row the next one with the same pair, in token order.
struct KeywordIndex {
  std::uint8_t first[kLongestSpelling + 1][128] = {};  // token + 1, 0: none
  std::uint8_t next[TK_NUMBER] = {};                   // token + 1, 0: none
  constexpr KeywordIndex() {
    for (std::size_t i = TK_NUMBER; i-- > 0;) {
      const char* spelling = kKeywords[i].spelling;
      std::uint8_t& head = first[length_of(spelling)][static_cast<unsigned char>(spelling[0])];
      next[i] = head;
      head = static_cast<std::uint8_t>(i + 1);
    }
  }
};
constexpr KeywordIndex kKeywordIndex;

// Whether the text of the given length begins a punctuation spelling of
// more than one character: punctuation grows while it does.
constexpr bool begins_longer_punctuation(const char* ap_text, std::size_t length) {
  for (const Keyword& row : kKeywords) {
    const char* spelling = row.spelling;
    std::size_t spelling_length = length_of(spelling);
    if (spelling_length < 2 || spelling_length < length || is_identifier_spelling(spelling)) {
      continue;
    }
    std::size_t i = 0;
    while (i < length && spelling[i] == ap_text[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

inline unsigned char byte(const char* p) { return static_cast<unsigned char>(*p); }

// A text of the given length that is no number: a keyword or a word.
inline Token classify_word(const char* ap_text, std::size_t length) {
  if (length > kLongestSpelling) return TK_WORD;
  unsigned char first = byte(ap_text);
  if (first > 127) return TK_WORD;
  for (unsigned row = kKeywordIndex.first[length][first]; row != 0;
       row = kKeywordIndex.next[row - 1]) {
    if (std::memcmp(kKeywords[row - 1].spelling, ap_text, length) == 0) {
      return static_cast<Token>(row - 1);
    }
  }
  return TK_WORD;
}

Token classify(const char* ap_text, std::size_t length) {
  unsigned char first = static_cast<unsigned char>(ap_text[0]);
  if (is_digit(first)) return TK_NUMBER;
  if (first == '-' || first == '^') {
    std::size_t i = 1;
    if (first == '-' && ap_text[1] == '^') i = 2;
    if (is_digit(ap_text[i])) return TK_NUMBER;
  }
  return classify_word(ap_text, length);
}

}  // namespace

int next_char_after_slash(ParseContext& ap_context) {
  int c = '/';
  while (c == '/') {
    int following = raw_char(ap_context);
    if (following == '/') {
      c = skip_line_comment(ap_context);
    } else if (following == '*') {
      c = skip_block_comment(ap_context);
    } else {
      unread_char(ap_context, following);
      break;
    }
  }
  return c;
}

void unread_char(ParseContext& ap_context, int c) {
  if (c == EOF) return;
  if (c == '\n') --ap_context.line;
  ap_context.stream->unget(c);
}

namespace {

// Bytes that end white space, identifiers and one-character punctuation
// alike without any look-ahead rule of their own.
struct CharClasses {
  bool space[256] = {};
  bool identifier[256] = {};
  // Bytes that may stand in a raw word read without stop characters; '/'
  // is left to the character reader, since it may open a comment.
  bool word[256] = {};
  // Token + 1 of the one-character spellings that begin no longer one, 0
  // for other bytes.
  std::uint8_t simple_punctuation[256] = {};
  // Bytes that make a number starting with 0 more than a lone 0: a digit
  // (the zeros are dropped) or the x of a hexadecimal number.
  bool after_zero[256] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      after_zero[c] = is_digit(c) || c == 'x' || c == 'X';
      space[c] = is_space(c);
      identifier[c] = in_class(c, kWordChar);
      word[c] = !space[c] && c != ',' && c != ';' && c != '\0' && c != '/';
    }
    for (const Keyword& row : kKeywords) {
      const char* spelling = row.spelling;
      if (length_of(spelling) == 1 && !is_identifier_spelling(spelling) &&
          !begins_longer_punctuation(spelling, 1)) {
        simple_punctuation[static_cast<unsigned char>(spelling[0])] =
            static_cast<std::uint8_t>(row.token + 1);
      }
    }
  }
};

constexpr CharClasses kClasses;

// Room for a whole token and the character after it.
constexpr std::size_t kFastWindow = kMaxTokenLength + 2;
// Tokens up to this length are copied with one fixed-size move.
constexpr std::size_t kShortToken = 32;
static_assert(kShortToken <= kMaxTokenLength + 1 && kShortToken <= kFastWindow);

// Skips plain white space over the buffer, counting lines, and returns where
// it stopped: at the first other byte, or at ap_last.
inline const char* skip_plain_space(ParseContext& ap_context, const char* p, const char* ap_last) {
  std::int64_t lines = 0;
  while (p < ap_last && kClasses.space[static_cast<unsigned char>(*p)]) {
    if (*p++ == '\n') ++lines;
  }
  ap_context.line += lines;
  return p;
}

inline void copy_token(char* ap_text, const char* ap_start, std::size_t length) {
  // The window keeps kFastWindow bytes readable from the token's start.
  if (length <= kShortToken) {
    std::memcpy(ap_text, ap_start, kShortToken);
  } else {
    std::memcpy(ap_text, ap_start, length);
  }
  ap_text[length] = '\0';
}

}  // namespace

namespace {

// The character reader's token: any token, read one character at a time.
[[gnu::noinline]] Token next_token_by_characters(ParseContext& ap_context, char* ap_text) {
  int c = next_char(ap_context);
  while (is_space(c)) c = next_char(ap_context);
  if (c == EOF) return TK_EOF;
  int lookahead;
  int length = 0;
  if (is_digit(c) || c == '-') {
    lookahead = read_number(ap_context, c, ap_text, length);
  } else if (c == '^') {
    int following = next_char(ap_context);
    unread_char(ap_context, following);
    lookahead = is_digit(following) ? read_number(ap_context, c, ap_text, length)
                                    : read_punctuation(ap_context, c, ap_text, length);
  } else if (is_letter(c) || c == '_') {
    lookahead = read_identifier(ap_context, c, ap_text, length);
  } else {
    lookahead = read_punctuation(ap_context, c, ap_text, length);
  }
  unread_char(ap_context, lookahead);
  return classify(ap_text, static_cast<std::size_t>(length));
}

// The character after a token read over the buffer is '/': the character
// reader decides whether it opens a comment.
[[gnu::noinline]] void settle_slash(ParseContext& ap_context) {
  unread_char(ap_context, next_char(ap_context));
}

}  // namespace

Token next_token(ParseContext& ap_context, char* ap_text) {
  // Fast path over the buffered bytes for the common tokens: identifiers and
  // one-character punctuation after plain white space. It reads exactly what
  // the character reader would; the character after the token is handled by
  // the character reader whenever it might start a comment.
  InputStream& stream = *ap_context.stream;
  if (!stream.buffered_access()) {
    return next_token_by_characters(ap_context, ap_text);
  }
  std::size_t visible = stream.window(kFastWindow);
  if (visible < kFastWindow) return next_token_by_characters(ap_context, ap_text);
  const char* p = stream.cursor();
  const char* last = p + (visible - kFastWindow);  // a token starting here still fits
  p = skip_plain_space(ap_context, p, last);
  stream.advance_to(p);
  unsigned char first = static_cast<unsigned char>(*p);
  Token token;
  if (is_letter(first) || first == '_') {
    const char* start = p++;
    const char* limit = start + kMaxTokenLength;
    while (p < limit && kClasses.identifier[static_cast<unsigned char>(*p)]) ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    copy_token(ap_text, start, length);
    token = classify_word(start, length);
  } else if (kClasses.simple_punctuation[first] != 0) {
    ap_text[0] = static_cast<char>(first);
    ap_text[1] = '\0';
    token = static_cast<Token>(kClasses.simple_punctuation[first] - 1);
    ++p;
  } else if (is_digit(first) &&
             (first != '0' || !kClasses.after_zero[static_cast<unsigned char>(p[1])])) {
    // A decimal number without leading zeros, or a lone 0: the character
    // reader would keep every digit (up to the token length) and drop nothing.
    const char* start = p++;
    if (first != '0') {
      const char* limit = start + kMaxTokenLength;
      while (p < limit && is_digit(*p)) ++p;
    }
    copy_token(ap_text, start, static_cast<std::size_t>(p - start));
    token = TK_NUMBER;
  } else if (first == '.') {
    // ".", ".." or "...": punctuation takes at most three dots.
    const char* start = p++;
    while (p - start < 3 && *p == '.') ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    copy_token(ap_text, start, length);
    token = classify_word(start, length);
  } else {
    return next_token_by_characters(ap_context, ap_text);
  }
  stream.advance_to(p);
  if (*p == '/') settle_slash(ap_context);
  return token;
}

Token read_word(ParseContext& ap_context, char* ap_text, const char* ap_stops) {
  int length = 0;
  int c;
  // Fast path, as in next_token: a word without stop characters that starts
  // after plain white space and fits the buffered bytes.
  InputStream& stream = *ap_context.stream;
  if (ap_stops[0] == '\0' && stream.buffered_access()) {
    std::size_t visible = stream.window(kFastWindow);
    if (visible >= kFastWindow) {
      const char* p = stream.cursor();
      const char* last = p + (visible - kFastWindow);
      p = skip_plain_space(ap_context, p, last);
      stream.advance_to(p);
      if (p < last && *p != '/') {
        const char* start = p;
        while (p - start < kMaxTokenLength && kClasses.word[static_cast<unsigned char>(*p)]) ++p;
        length = static_cast<int>(p - start);
        copy_token(ap_text, start, static_cast<std::size_t>(length));
        stream.advance_to(p);
        // The word ends before a byte that the character reader would read
        // and put back, unless it is a '/', which may open a comment.
        if (*p != '/') return TK_WORD;
        c = next_char(ap_context);
        goto rest_of_word;
      }
    }
  }
  c = next_char(ap_context);
  while (is_space(c)) c = next_char(ap_context);
  if (c == EOF) {
    ap_text[0] = '\0';
    return TK_EOF;
  }
rest_of_word:
  while (length < kMaxTokenLength && c != EOF && !is_space(c) && c != ',' && c != ';' &&
         c != '\0' && (ap_stops[0] == '\0' || std::strchr(ap_stops, c) == nullptr)) {
    ap_text[length++] = static_cast<char>(c);
    c = next_char(ap_context);
  }
  ap_text[length] = '\0';
  unread_char(ap_context, c);
  return TK_WORD;
}

Token classify_token(const char* ap_text) { return classify(ap_text, std::strlen(ap_text)); }

void to_c_name(char* ap_text) {
  for (; *ap_text != '\0'; ++ap_text) {
    if (*ap_text == '-' || *ap_text == '.' || *ap_text == ':') *ap_text = '_';
  }
}

}  // namespace tdl
