// The tokenizer lexes straight over the input stream's window. A token is
// at most kMaxTokenLength bytes, so a window of kWindow bytes from its first
// byte holds it, the byte behind it and the byte after that, which tells
// whether a '/' behind the token opens a comment. Runs without a bound
// (white space, comments, the leading zeros of a number) refill the window
// as they go.

#include "reader/tokenizer.h"

#include <cstring>

namespace tdl {

namespace {

constexpr std::size_t kWindow = kMaxTokenLength + 2;
static_assert(kWindow <= InputStream::kMaxWindow);

// Tokens up to this length are copied with one fixed-size move when the
// window holds that many bytes.
constexpr std::size_t kShortToken = 32;
static_assert(kShortToken <= kMaxTokenLength + 1);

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

// The punctuation spellings of more than one character, which punctuation
// grows toward.
struct LongPunctuation {
  const char* spelling[TK_NUMBER] = {};
  std::size_t length[TK_NUMBER] = {};
  std::size_t count = 0;
  constexpr LongPunctuation() {
    for (const Keyword& row : kKeywords) {
      std::size_t spelling_length = length_of(row.spelling);
      if (spelling_length < 2 || is_identifier_spelling(row.spelling)) continue;
      spelling[count] = row.spelling;
      length[count++] = spelling_length;
    }
  }
};
constexpr LongPunctuation kLongPunctuation;

// Whether the text of the given length begins a punctuation spelling of
// more than one character: punctuation grows while it does.
constexpr bool begins_longer_punctuation(const char* ap_text, std::size_t length) {
  for (std::size_t k = 0; k < kLongPunctuation.count; ++k) {
    if (kLongPunctuation.length[k] < length) continue;
    const char* spelling = kLongPunctuation.spelling[k];
    std::size_t i = 0;
    while (i < length && spelling[i] == ap_text[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

struct CharClasses {
  bool space[256] = {};
  bool digit[256] = {};
  bool hex_digit[256] = {};
  bool identifier[256] = {};
  // Bytes that a raw word read without stop characters takes without a
  // further look; '/' may open a comment.
  bool word[256] = {};
  // Bytes that end a raw word whatever the stop characters.
  bool word_end[256] = {};
  // Token + 1 of the one-byte spellings that begin no longer one, 0 for
  // other bytes.
  std::uint8_t single_punctuation[256] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      space[c] = is_space(c);
      digit[c] = is_digit(c);
      hex_digit[c] = is_hex_digit(c);
      identifier[c] = in_class(c, kWordChar);
      word_end[c] = space[c] || c == ',' || c == ';' || c == '\0';
      word[c] = !word_end[c] && c != '/';
    }
    for (const Keyword& row : kKeywords) {
      const char* spelling = row.spelling;
      if (length_of(spelling) == 1 && !is_identifier_spelling(spelling) &&
          !begins_longer_punctuation(spelling, 1)) {
        single_punctuation[static_cast<unsigned char>(spelling[0])] =
            static_cast<std::uint8_t>(row.token + 1);
      }
    }
  }
};
constexpr CharClasses kClasses;

inline unsigned char byte(const char* p) { return static_cast<unsigned char>(*p); }

// A text of the given length that is no number: a keyword or a word.
inline Token classify_word(const char* ap_text, std::size_t length) {
  if (length > kLongestSpelling) return TK_WORD;
  unsigned char first = byte(ap_text);
  if (first > 127) return TK_WORD;
  // The index matched the length and the first byte; spellings are short,
  // so the rest is compared in place.
  for (unsigned row = kKeywordIndex.first[length][first]; row != 0;
       row = kKeywordIndex.next[row - 1]) {
    const char* spelling = kKeywords[row - 1].spelling;
    std::size_t i = 1;
    while (i < length && spelling[i] == ap_text[i]) ++i;
    if (i == length) return static_cast<Token>(row - 1);
  }
  return TK_WORD;
}

Token classify(const char* ap_text, std::size_t length) {
  unsigned char first = byte(ap_text);
  if (is_digit(first)) return TK_NUMBER;
  if (first == '-' || first == '^') {
    std::size_t i = 1;
    if (first == '-' && ap_text[1] == '^') i = 2;
    if (is_digit(ap_text[i])) return TK_NUMBER;
  }
  return classify_word(ap_text, length);
}

inline void copy_token(char* ap_text, const char* ap_start, std::size_t length,
                       const char* ap_end) {
  if (length <= kShortToken && static_cast<std::size_t>(ap_end - ap_start) >= kShortToken) {
    std::memcpy(ap_text, ap_start, kShortToken);
  } else {
    std::memcpy(ap_text, ap_start, length);
  }
  ap_text[length] = '\0';
}

// The cursor is at a '/': whether a comment starts there.
bool opens_comment(InputStream& stream) {
  if (stream.window(2) < 2) return false;
  char second = stream.cursor()[1];
  return second == '/' || second == '*';
}

std::int32_t column_of(const ParseContext& ap_context, std::int64_t offset);

// A comment that the end of the file closes takes the rest of the file
// with it: said at its "/*", so that definitions that vanish into it do not
// vanish in silence. (A read that failed is reported as such.)
[[gnu::noinline]] void report_open_comment(ParseContext& ap_context, std::int64_t ap_line,
                                           std::int32_t ap_column) {
  ap_context.comment_left_open = 1;
  ++ap_context.ends_met;
  if (ap_context.stream->read_failed()) return;
  SourcePlace place{ap_context.path, ap_line, ap_column, ap_column > 0 ? ap_column + 1 : 0};
  diagnose(*ap_context.compiler_state, SEVERITY_WARNING, FORM_READER, DIAG_COMMENT_NOT_CLOSED,
           true, place, "Comment is not closed; the rest of the file is not read");
}

// After "/*": up to a '/' right behind a '*' of the comment, so "/*/" stays
// open; an unterminated comment runs to the end of the file, and is said
// at the line and column given.
void skip_block_comment(ParseContext& ap_context, std::int64_t ap_line, std::int32_t ap_column) {
  InputStream& stream = *ap_context.stream;
  char previous = '\0';
  for (;;) {
    std::size_t visible = stream.window(1);
    if (visible == 0) {
      report_open_comment(ap_context, ap_line, ap_column);
      return;
    }
    const char* p = stream.cursor();
    const char* end = p + visible;
    for (; p < end; ++p) {
      char c = *p;
      if (c == '\n') {
        pass_line_break(ap_context, p);
      } else if (c == '/' && previous == '*') {
        stream.advance_to(p + 1);
        return;
      }
      previous = c;
    }
    stream.advance_to(end);
  }
}

// The cursor is at a comment's '/'; it reads as one blank.
void skip_comment(ParseContext& ap_context) {
  InputStream& stream = *ap_context.stream;
  bool line_comment = stream.cursor()[1] == '/';
  std::int64_t line = ap_context.line;
  std::int32_t column = column_of(ap_context, stream.offset_of(stream.cursor()));
  stream.advance_to(stream.cursor() + 2);
  if (line_comment) {
    skip_rest_of_line(ap_context);
  } else {
    skip_block_comment(ap_context, line, column);
  }
}

// The window from the first byte after white space and comments: kWindow
// bytes of it unless the input ends first; empty at the end of the input.
struct View {
  const char* p;
  const char* end;
};

// Moves the cursor over the white space from p, up to ap_limit, counting
// the line breaks passed; returns where it stopped.
inline const char* pass_white_space(ParseContext& ap_context, const char* p,
                                    const char* ap_limit) {
  const char* last_break = nullptr;
  std::int64_t lines = 0;
  while (p < ap_limit && kClasses.space[byte(p)]) {
    if (*p == '\n') {
      ++lines;
      last_break = p;
    }
    ++p;
  }
  InputStream& stream = *ap_context.stream;
  if (lines != 0) {
    ap_context.line += lines;
    ap_context.line_start = stream.offset_of(last_break) + 1;
  }
  stream.advance_to(p);
  return p;
}

[[gnu::noinline]] View skip_blanks_and_comments(ParseContext& ap_context) {
  InputStream& stream = *ap_context.stream;
  for (;;) {
    std::size_t visible = stream.window(kWindow);
    const char* p = stream.cursor();
    const char* end = p + visible;
    p = pass_white_space(ap_context, p, end);
    if (p == end) {
      if (visible == 0) return {p, p};
      continue;
    }
    if (*p == '/' && opens_comment(stream)) {
      skip_comment(ap_context);
      continue;
    }
    // A window from here; opens_comment may have refilled it.
    visible = stream.window(kWindow);
    return {stream.cursor(), stream.cursor() + visible};
  }
}

// skip_blanks_and_comments, for the common case taken inline: plain white
// space and then a token with a whole window behind its start.
inline View skip_blanks(ParseContext& ap_context) {
  InputStream& stream = *ap_context.stream;
  const char* p = stream.cursor();
  const char* end = stream.end();
  if (static_cast<std::size_t>(end - p) > kWindow) {
    const char* last = end - kWindow;  // a token that starts before it fits
    p = pass_white_space(ap_context, p, last);
    if (p < last && *p != '/') return {p, end};
  }
  return skip_blanks_and_comments(ap_context);
}

std::int32_t column_of(const ParseContext& ap_context, std::int64_t offset) {
  std::int64_t column = offset - ap_context.line_start + 1;
  return column > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(column);
}

// A comment right behind a token is consumed with it.
[[gnu::noinline]] void consume_comment_behind(ParseContext& ap_context) {
  InputStream& stream = *ap_context.stream;
  if (stream.window(2) < 2) return;
  const char* behind = stream.cursor();
  if (behind[0] == '/' && (behind[1] == '/' || behind[1] == '*')) skip_comment(ap_context);
}

// Records where the token that starts at offset ap_first lies; the cursor
// is on the byte behind it.
inline void end_token(ParseContext& ap_context, std::int64_t ap_first) {
  InputStream& stream = *ap_context.stream;
  const char* behind = stream.cursor();
  std::int64_t first = ap_first - ap_context.line_start + 1;
  std::int64_t last = stream.offset_of(behind) - ap_context.line_start;
  if (last < first) last = first;  // an empty text, at the end of the file
  if (last > INT32_MAX) {
    last = INT32_MAX;
    if (first > INT32_MAX) first = INT32_MAX;
  }
  ap_context.token_line = ap_context.line;
  ap_context.token_column = static_cast<std::int32_t>(first);
  ap_context.token_end_column = static_cast<std::int32_t>(last);
  if (stream.end() - behind < 2 || *behind == '/') consume_comment_behind(ap_context);
}

// read_number: [-] ( 0x hexdigits | ^ digits | digits ), leading zeros
// dropped; the cursor is at its first byte, a digit, '-' or '^'. (A number
// that starts with a digit other than 0 is read in next_token.)
[[gnu::noinline]] Token read_number(ParseContext& ap_context, char* ap_text) {
  InputStream& stream = *ap_context.stream;
  const char* p = stream.cursor();
  const char* end = stream.end();
  auto at = [&end](const char* q) { return q < end ? static_cast<int>(byte(q)) : EOF; };
  int length = 0;
  if (*p == '-') {
    ap_text[length++] = '-';
    ++p;
  }
  bool began_with_zero = false;
  bool hex = false;
  bool mask = false;
  int c = at(p);
  if (c == '0') {
    began_with_zero = true;
    c = at(++p);
    if (c == 'x' || c == 'X') {
      ap_text[length++] = '0';
      ap_text[length++] = 'x';
      hex = true;
      ++p;
    }
  } else if (c == '^') {
    ap_text[length++] = '^';
    mask = true;
    ++p;
  }
  // However many zeros lead, they are dropped: the run may go on beyond
  // the window.
  bool skipped_zero = false;
  for (;;) {
    while (p < end && *p == '0') {
      skipped_zero = true;
      ++p;
    }
    if (p < end) break;
    stream.advance_to(p);
    std::size_t visible = stream.window(kWindow);
    p = stream.cursor();
    end = p + visible;
    if (visible == 0) break;
  }
  if (static_cast<std::size_t>(end - p) < kWindow) {
    stream.advance_to(p);
    stream.window(kWindow);
    p = stream.cursor();
    end = stream.end();
  }
  const bool* digit = hex ? kClasses.hex_digit : kClasses.digit;
  int digits = 0;
  while (length < kMaxTokenLength && p < end && digit[byte(p)]) {
    ap_text[length++] = *p++;
    ++digits;
  }
  // A number of zeros keeps one, and so does a mask of zeros ("^0"), so it
  // stays a number.
  if (digits == 0 && (began_with_zero || (mask && skipped_zero))) ap_text[length++] = '0';
  ap_text[length] = '\0';
  stream.advance_to(p);
  return classify(ap_text, static_cast<std::size_t>(length));
}

// Punctuation grows toward the longer spellings; a NUL byte makes a token
// whose text is empty. The cursor is at its first byte.
[[gnu::noinline]] Token read_punctuation(ParseContext& ap_context, char* ap_text) {
  InputStream& stream = *ap_context.stream;
  const char* start = stream.cursor();
  const char* end = stream.end();
  const char* p = start + 1;
  std::size_t length = *start == '\0' ? 0 : 1;
  if (length == 1) {
    while (p < end && begins_longer_punctuation(start, length + 1)) {
      ++p;
      ++length;
    }
  }
  copy_token(ap_text, start, length, end);
  stream.advance_to(p);
  return classify_word(ap_text, length);
}

}  // namespace

Token next_token(ParseContext& ap_context, char* ap_text) {
  InputStream& stream = *ap_context.stream;
  View view = skip_blanks(ap_context);
  const char* start = view.p;
  const char* end = view.end;
  std::int64_t first_offset = stream.offset_of(start);
  if (start == end) {
    ++ap_context.ends_met;
    ap_context.token_line = ap_context.line;
    ap_context.token_column = ap_context.token_end_column = column_of(ap_context, first_offset);
    return TK_EOF;
  }
  unsigned char first = byte(start);
  const char* p = start + 1;
  Token token;
  if (is_letter(first) || first == '_') {
    const char* limit = end - start > kMaxTokenLength ? start + kMaxTokenLength : end;
    while (p < limit && kClasses.identifier[byte(p)]) ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    copy_token(ap_text, start, length, end);
    token = classify_word(start, length);
    stream.advance_to(p);
  } else if (kClasses.single_punctuation[first] != 0) {
    ap_text[0] = static_cast<char>(first);
    ap_text[1] = '\0';
    token = static_cast<Token>(kClasses.single_punctuation[first] - 1);
    stream.advance_to(p);
  } else if (first >= '1' && first <= '9') {
    // No sign, no leading zero: the number is its digits.
    const char* limit = end - start > kMaxTokenLength ? start + kMaxTokenLength : end;
    while (p < limit && kClasses.digit[byte(p)]) ++p;
    copy_token(ap_text, start, static_cast<std::size_t>(p - start), end);
    token = TK_NUMBER;
    stream.advance_to(p);
  } else if (first == '0' || first == '-' || (first == '^' && p < end && kClasses.digit[byte(p)])) {
    token = read_number(ap_context, ap_text);
  } else {
    token = read_punctuation(ap_context, ap_text);
  }
  end_token(ap_context, first_offset);
  return token;
}

Token read_word(ParseContext& ap_context, char* ap_text, const char* ap_stops) {
  InputStream& stream = *ap_context.stream;
  View view = skip_blanks(ap_context);
  const char* start = view.p;
  const char* end = view.end;
  std::int64_t first_offset = stream.offset_of(start);
  if (start == end) {
    ++ap_context.ends_met;
    ap_text[0] = '\0';
    ap_context.token_line = ap_context.line;
    ap_context.token_column = ap_context.token_end_column = column_of(ap_context, first_offset);
    return TK_EOF;
  }
  const char* limit = end - start > kMaxTokenLength ? start + kMaxTokenLength : end;
  const char* p = start;
  for (;;) {
    if (ap_stops[0] == '\0') {
      while (p < limit && kClasses.word[byte(p)]) ++p;
    } else {
      while (p < limit && kClasses.word[byte(p)] && std::strchr(ap_stops, *p) == nullptr) ++p;
    }
    // A '/' belongs to the word unless it opens a comment, which ends it.
    if (p == limit || *p != '/' || (p + 1 < end && (p[1] == '/' || p[1] == '*')) ||
        std::strchr(ap_stops, '/') != nullptr) {
      break;
    }
    ++p;
  }
  std::size_t length = static_cast<std::size_t>(p - start);
  copy_token(ap_text, start, length, end);
  stream.advance_to(p);
  end_token(ap_context, first_offset);
  return TK_WORD;
}

void skip_byte_order_mark(ParseContext& ap_context) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  constexpr std::size_t kLength = sizeof kMark - 1;
  InputStream& stream = *ap_context.stream;
  if (stream.offset_of(stream.cursor()) != 0) return;
  // The window may have to gather the mark from several reads.
  if (stream.window(kLength) < kLength || std::memcmp(stream.cursor(), kMark, kLength) != 0) return;
  // Skipped, not dropped: the line still starts at the file's first byte,
  // so columns stay byte columns of the file.
  stream.advance_to(stream.cursor() + kLength);
}

bool only_blanks_remain(ParseContext& ap_context) {
  View view = skip_blanks(ap_context);
  return view.p == view.end;
}

void skip_through(ParseContext& ap_context, char ap_stop) {
  InputStream& stream = *ap_context.stream;
  for (;;) {
    std::size_t visible = stream.window(kWindow);
    if (visible == 0) {
      ++ap_context.ends_met;
      return;
    }
    const char* p = stream.cursor();
    const char* end = p + visible;
    while (p < end && *p != ap_stop && *p != '\n' && *p != '/') ++p;
    stream.advance_to(p);
    if (p == end) continue;
    if (*p == ap_stop) {
      stream.advance_to(p + 1);
      return;
    }
    if (*p == '\n') {
      pass_line_break(ap_context, p);
      stream.advance_to(p + 1);
    } else if (opens_comment(stream)) {
      skip_comment(ap_context);
    } else {
      stream.advance_to(stream.cursor() + 1);
    }
  }
}

void skip_rest_of_line(ParseContext& ap_context) {
  InputStream& stream = *ap_context.stream;
  for (;;) {
    std::size_t visible = stream.window(1);
    if (visible == 0) {
      ++ap_context.ends_met;
      return;
    }
    const char* start = stream.cursor();
    const void* line_break = std::memchr(start, '\n', visible);
    if (line_break != nullptr) {
      const char* p = static_cast<const char*>(line_break);
      pass_line_break(ap_context, p);
      stream.advance_to(p + 1);
      return;
    }
    stream.advance_to(start + visible);
  }
}

Token classify_token(const char* ap_text) { return classify(ap_text, std::strlen(ap_text)); }

}  // namespace tdl
