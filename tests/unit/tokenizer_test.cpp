// Characters, comments, tokens, raw words and diagnostics of the reader.

#include "reader/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "model/console.h"
#include "reader/context.h"
#include "test_support.h"

namespace tdl {
namespace {

// How a Reader's text reaches the tokenizer: as one text in memory, or in
// blocks of at most the given size per read.
constexpr std::size_t kInMemory = 0;

// A reader over a text, with the console captured.
class Reader {
 public:
  explicit Reader(std::string_view text, std::size_t block = kInMemory) : data_(text) {
    init_compiler_state(state_);
    state_.console = &console_;
    if (block == kInMemory) {
      stream_.open_memory(data_.data(), data_.size());
    } else {
      stream_.open_source(test::chunked_source(data_, block));
    }
    context_ = ParseContext{};
    context_.path = "t.tdl";
    context_.stream = &stream_;
    context_.compiler_state = &state_;
    context_.status = PARSE_OK;
    context_.parser_state = PS_STATEMENT;
    context_.line = 1;
  }
  ~Reader() { release_compiler_state(state_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ParseContext& ctx() { return context_; }
  CompilerState& state() { return state_; }

  // Every token up to the end of the file as "CODE'text'@line", blank separated;
  // the line is current_line right after the token was read.
  std::string tokens() {
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
      TokenText text = {};
      Token token = next_token(context_, text);
      if (token == TK_EOF) break;
      if (!out.empty()) out += ' ';
      out += name(token);
      out += '\'';
      out += text;
      out += "'@" + std::to_string(context_.line);
    }
    return out;
  }

  // Every token up to and including the end of the file as
  // "text@line:column-end_column", blank separated.
  std::string placed_tokens() {
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
      TokenText text = {};
      Token token = next_token(context_, text);
      if (!out.empty()) out += ' ';
      out += placed(token == TK_EOF ? "EOF" : text);
      if (token == TK_EOF) break;
    }
    return out;
  }

  // The place of the last token or word read, behind its text.
  std::string placed(const std::string& text) const {
    return text + "@" + std::to_string(context_.token_line) + ":" +
           std::to_string(context_.token_column) + "-" +
           std::to_string(context_.token_end_column);
  }

  static std::string name(Token token) {
    if (token == TK_NUMBER) return "NUM";
    if (token == TK_WORD) return "WORD";
    if (token == TK_EOF) return "EOF";
    std::string out = "K";
    out += std::to_string(static_cast<int>(token));
    return out;
  }

 private:
  std::string data_;
  CompilerState state_{};
  InputStream stream_;
  Console console_ = captured_console();
  ParseContext context_{};
};

struct TokenCase {
  std::string input;
  std::string tokens;
  int final_line;  // current_line once the end of the file was read
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

std::string repeat(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

const TokenCase kTokenCases[] = {
    // Empty input, white space and comments only.
    {"", "", 1},
    {" \t\v\f\r", "", 1},
    {"\n// line\n/* a\n b */\n", "", 5},
    {"// unterminated line comment", "", 1},
    {"/* unterminated\n block", "", 2},
    {"/**/", "", 1},
    {"/*/ x */", "", 1},
    {"/*/ x", "", 1},
    // A comment ends the token it touches and counts its newline.
    {"a/*c*/b", "WORD'a'@1 WORD'b'@1", 1},
    {"x// note\ny", "WORD'x'@2 WORD'y'@2", 2},
    {"12/*\n*/34", "NUM'12'@2 NUM'34'@2", 2},
    // "/" that starts no comment: both pushed-back characters return in order.
    {"abc/x", "WORD'abc'@1 WORD'/'@1 WORD'x'@1", 1},
    {"a/\nb", "WORD'a'@1 WORD'/'@1 WORD'b'@2", 2},
    {"/", "WORD'/'@1", 1},
    // The look-ahead newline is pushed back and so not yet counted.
    {"a\nb\n", "WORD'a'@1 WORD'b'@2", 3},
    {"a\r\nb", "WORD'a'@1 WORD'b'@2", 2},
    // Numbers.
    {"7 007 0 00 000", "NUM'7'@1 NUM'7'@1 NUM'0'@1 NUM'0'@1 NUM'0'@1", 1},
    {"-0 -007 -12", "NUM'-0'@1 NUM'-7'@1 NUM'-12'@1", 1},
    {"0X1F 0x0010 0xaBc", "NUM'0x1F'@1 NUM'0x10'@1 NUM'0xaBc'@1", 1},
    {"0x 0x000", "NUM'0x0'@1 NUM'0x0'@1", 1},
    {"^8 ^08 -^5 ^32", "NUM'^8'@1 NUM'^8'@1 NUM'-^5'@1 NUM'^32'@1", 1},
    {"^0 ^00 -^0", "NUM'^0'@1 NUM'^0'@1 NUM'-^0'@1", 1},
    {"0^5", "NUM'0'@1 NUM'^5'@1", 1},
    {"12ab", "NUM'12'@1 WORD'ab'@1", 1},
    {"1.5", "NUM'1'@1 WORD'.'@1 NUM'5'@1", 1},
    {"0..7", "NUM'0'@1 K25'..'@1 NUM'7'@1", 1},
    {"0xfg", "NUM'0xf'@1 WORD'g'@1", 1},
    {"-abc", "WORD'-'@1 WORD'abc'@1", 1},
    {"--", "WORD'-'@1 WORD'-'@1", 1},
    {"-^x", "WORD'-^'@1 WORD'x'@1", 1},
    {"^x", "WORD'^'@1 WORD'x'@1", 1},
    {"^/* c */5", "WORD'^'@1 NUM'5'@1", 1},
    {"^\n5", "WORD'^'@1 NUM'5'@2", 2},
    // Identifiers.
    {"unquoted-ascii a.b mod::part.sub x..y _u",
     "K13'unquoted-ascii'@1 WORD'a.b'@1 WORD'mod::part.sub'@1 WORD'x..y'@1 WORD'_u'@1", 1},
    {"INT Struct structure int-value",
     "WORD'INT'@1 WORD'Struct'@1 WORD'structure'@1 WORD'int-value'@1", 1},
    // Punctuation grows toward ".." and "...".
    {"....", "K22'...'@1 WORD'.'@1", 1},
    {". .. ... .....", "WORD'.'@1 K25'..'@1 K22'...'@1 K22'...'@1 K25'..'@1", 1},
    {"<1..^24>", "K23'<'@1 NUM'1'@1 K25'..'@1 NUM'^24'@1 K24'>'@1", 1},
    {"=(){}?!:", "WORD'='@1 WORD'('@1 WORD')'@1 K7'{'@1 K8'}'@1 WORD'?'@1 WORD'!'@1 WORD':'@1", 1},
    {"\"q'", "WORD'\"'@1 WORD'q'@1 WORD'''@1", 1},
    {"*;,[]", "K31'*'@1 K32';'@1 K33','@1 K26'['@1 K27']'@1", 1},
    // NUL bytes and bytes above 127.
    {std::string("\0", 1), "WORD''@1", 1},
    {std::string("ab\0"
                 "12\0",
                 6),
     "WORD'ab'@1 WORD''@1 NUM'12'@1 WORD''@1", 1},
    {"a\xE9\xFF", "WORD'a'@1 WORD'\xE9'@1 WORD'\xFF'@1", 1},
    // 128 characters at most; the rest starts the next token.
    {repeat('a', 128), "WORD'" + repeat('a', 128) + "'@1", 1},
    {repeat('a', 130), "WORD'" + repeat('a', 128) + "'@1 WORD'aa'@1", 1},
    {repeat('7', 129), "NUM'" + repeat('7', 128) + "'@1 NUM'7'@1", 1},
    {"-" + repeat('7', 128), "NUM'-" + repeat('7', 127) + "'@1 NUM'7'@1", 1},
    {"0x" + repeat('f', 127), "NUM'0x" + repeat('f', 126) + "'@1 WORD'f'@1", 1},
    {"^" + repeat('0', 200) + "5", "NUM'^5'@1", 1},
    // Zeros that run beyond the window up to the end of the input.
    {repeat('0', 300), "NUM'0'@1", 1},
    {"-0x" + repeat('0', 300), "NUM'-0x0'@1", 1},
};

class TokenSequence : public ::testing::TestWithParam<TokenCase> {};

// With blanks behind it every token of the text has a whole window of bytes
// behind its start; without them the last tokens meet the end of the input.
std::string padded(const std::string& text) { return repeat(' ', 3) + text + repeat(' ', 300); }

TEST_P(TokenSequence, CodesTextsAndLines) {
  const TokenCase& c = GetParam();
  Reader reader(c.input);
  EXPECT_EQ(reader.tokens(), c.tokens);
  EXPECT_EQ(reader.ctx().line, c.final_line);
  // The end of the file stays the end of the file.
  TokenText text = "kept";
  EXPECT_EQ(next_token(reader.ctx(), text), TK_EOF);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(reader.ctx().line, c.final_line);
  Reader padded_reader(padded(c.input));
  EXPECT_EQ(padded_reader.tokens(), c.tokens);
  EXPECT_EQ(padded_reader.ctx().line, c.final_line);
}

// Reads that end anywhere inside a token or a comment are never seen.
TEST_P(TokenSequence, SameInEveryBlockSize) {
  const TokenCase& c = GetParam();
  for (std::size_t block : test::kBlockSizes) {
    for (const std::string& input : {c.input, padded(c.input)}) {
      Reader reader(input, block);
      EXPECT_EQ(reader.tokens(), c.tokens) << "block " << block;
      EXPECT_EQ(reader.ctx().line, c.final_line) << "block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenSequence, ::testing::ValuesIn(kTokenCases));

struct PlaceCase {
  std::string input;
  std::string placed;  // Reader::placed_tokens
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

// Columns count bytes from 1, a tab as one; a token's place is that of its
// first and last byte, dropped zeros included; the end of the file lies
// behind the last byte.
const PlaceCase kPlaceCases[] = {
    {"", "EOF@1:1-1"},
    {"ab cd", "ab@1:1-2 cd@1:4-5 EOF@1:6-6"},
    {"x\n  yy\n", "x@1:1-1 yy@2:3-4 EOF@3:1-1"},
    {"\tz\r\n", "z@1:2-2 EOF@2:1-1"},
    {"/* c */ab", "ab@1:8-9 EOF@1:10-10"},
    // The comment behind 'a' is read with it, but 'a' keeps its own line.
    {"a/*\n*/b", "a@1:1-1 b@2:3-3 EOF@2:4-4"},
    {"a// c\n b", "a@1:1-1 b@2:2-2 EOF@2:3-3"},
    {"007 ^00 -0x1f 0", "7@1:1-3 ^0@1:5-7 -0x1f@1:9-13 0@1:15-15 EOF@1:16-16"},
    {"....;", "...@1:1-3 .@1:4-4 ;@1:5-5 EOF@1:6-6"},
    {std::string("a\0", 2), "a@1:1-1 @1:2-2 EOF@1:3-3"},
    {repeat(' ', 300) + "q", "q@1:301-301 EOF@1:302-302"},
    {repeat('a', 130), repeat('a', 128) + "@1:1-128 aa@1:129-130 EOF@1:131-131"},
    {"\n" + repeat('0', 300) + "5 x", "5@2:1-301 x@2:303-303 EOF@2:304-304"},
};

class TokenPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(TokenPlace, LineAndColumnsOfFirstAndLastByte) {
  const PlaceCase& c = GetParam();
  for (std::size_t block : test::kBlockSizes) {
    Reader reader(c.input, block);
    EXPECT_EQ(reader.placed_tokens(), c.placed) << "block " << block;
  }
  Reader reader(c.input);
  EXPECT_EQ(reader.placed_tokens(), c.placed) << "in memory";
}

INSTANTIATE_TEST_SUITE_P(Places, TokenPlace, ::testing::ValuesIn(kPlaceCases));

TEST(TokenPlace, RawWords) {
  struct {
    const char* input;
    const char* stops;
    const char* placed;
  } const kCases[] = {
      {"  a/b c", "", "a/b@1:3-5"},
      {"\n  ;", "", "@2:3-3"},
      {"x/**/y", "", "x@1:1-1"},
      {" 5>", ">", "5@1:2-2"},
      {"\n\n", "", "@3:1-1"},
  };
  for (const auto& c : kCases) {
    for (std::size_t block : {kInMemory, std::size_t{1}, std::size_t{2}}) {
      Reader reader(c.input, block);
      TokenText text = {};
      read_word(reader.ctx(), text, c.stops);
      EXPECT_EQ(reader.placed(text), c.placed) << c.input << ", block " << block;
    }
  }
}

// ORDER TOKEN: every keyword and punctuation spelling maps to its own code.
TEST(Keywords, EverySpellingHasItsCode) {
  const char* const kSpellings[] = {
      "module",  "import",    "extends",  "plug",  "into",     "struct",   "union",
      "{",       "}",         "void",     "bool",  "int",      "ascii",    "unquoted-ascii",
      "unicode", "bytearray", "embedded", "const", "ipv4addr", "ipv6addr", "date",
      "time",    "...",       "<",        ">",     "..",       "[",        "]",
      "ignore",  "as",        "plugin",   "*",     ";",        ",",
  };
  static_assert(sizeof kSpellings / sizeof kSpellings[0] == TK_NUMBER);
  for (int code = 0; code < TK_NUMBER; ++code) {
    EXPECT_EQ(classify_token(kSpellings[code]), code) << kSpellings[code];
    // At the end of the input, and with bytes behind it that are not part
    // of it; in one piece and a byte per read.
    for (const std::string& input : {std::string(kSpellings[code]),
                                     std::string(kSpellings[code]) + "\n" + repeat('x', 200)}) {
      for (std::size_t block : {kInMemory, std::size_t{1}}) {
        Reader reader(input, block);
        TokenText text = {};
        EXPECT_EQ(next_token(reader.ctx(), text), code) << kSpellings[code];
        EXPECT_STREQ(text, kSpellings[code]);
      }
    }
    // A spelling grown by a character, cut short by one or with its last
    // character changed reads as it is classified on its own ("into" cut
    // short is "int").
    std::string longer = std::string(kSpellings[code]) + "s";
    std::string shorter(kSpellings[code], std::strlen(kSpellings[code]) - 1);
    std::string changed = shorter + (longer[shorter.size()] == 'x' ? 'y' : 'x');
    if (kSpellings[code][0] >= 'a' && kSpellings[code][0] <= 'z') {
      for (const std::string& word : {longer, shorter, changed}) {
        Reader reader(word + " " + repeat(' ', 200));
        TokenText text = {};
        EXPECT_EQ(next_token(reader.ctx(), text), classify_token(word.c_str())) << word;
      }
    }
  }
}

TEST(Keywords, ClassifyTextsThatNoReaderProduces) {
  EXPECT_EQ(classify_token("-^7"), TK_NUMBER);
  EXPECT_EQ(classify_token("^7"), TK_NUMBER);
  EXPECT_EQ(classify_token("-7x"), TK_NUMBER);
  EXPECT_EQ(classify_token("-"), TK_WORD);
  EXPECT_EQ(classify_token("-^"), TK_WORD);
  EXPECT_EQ(classify_token("^"), TK_WORD);
  EXPECT_EQ(classify_token(""), TK_WORD);
  EXPECT_EQ(classify_token("module "), TK_WORD);
  EXPECT_EQ(classify_token("modul"), TK_WORD);
}

struct WordCase {
  std::string input;
  const char* stops;
  Token code;
  std::string text;
  std::string rest;  // the tokens left behind the word
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const WordCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

const WordCase kWordCases[] = {
    {"a/b c", "", TK_WORD, "a/b", "WORD'c'@1"},
    {";", "", TK_WORD, "", "K32';'@1"},
    {"  , x", "", TK_WORD, "", "K33','@1 WORD'x'@1"},
    {"", "", TK_EOF, "", ""},
    {" \n /* c */ ", "", TK_EOF, "", ""},
    {"x{ y", "", TK_WORD, "x{", "WORD'y'@1"},
    {"<a\"'(),b", "", TK_WORD, "<a\"'()", "K33','@1 WORD'b'@1"},
    {"?x;", "", TK_WORD, "?x", "K32';'@1"},
    {"5>", "", TK_WORD, "5>", ""},
    {"5> x", ">", TK_WORD, "5", "K24'>'@1 WORD'x'@1"},
    {">", ">", TK_WORD, "", "K24'>'@1"},
    {"a/*c*/b", "", TK_WORD, "a", "WORD'b'@1"},
    {"a//c\nb", "", TK_WORD, "a", "WORD'b'@2"},
    {std::string("a\0b", 3), "", TK_WORD, "a", "WORD''@1 WORD'b'@1"},
    {"\n\n x\n", "", TK_WORD, "x", ""},
    {repeat('w', 130), "", TK_WORD, repeat('w', 128), "WORD'ww'@1"},
};

class RawWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(RawWord, TextAndWhatStaysInTheStream) {
  const WordCase& c = GetParam();
  Reader reader(c.input);
  TokenText text = "previous";
  EXPECT_EQ(read_word(reader.ctx(), text, c.stops), c.code);
  EXPECT_EQ(std::string(text), c.text);
  EXPECT_EQ(reader.tokens(), c.rest);
}

TEST_P(RawWord, SameInEveryBlockSize) {
  const WordCase& c = GetParam();
  for (std::size_t block : test::kBlockSizes) {
    for (const std::string& input : {c.input, padded(c.input)}) {
      Reader reader(input, block);
      TokenText text = "previous";
      EXPECT_EQ(read_word(reader.ctx(), text, c.stops), c.code) << "block " << block;
      EXPECT_EQ(std::string(text), c.text) << "block " << block;
      EXPECT_EQ(reader.tokens(), c.rest) << "block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Words, RawWord, ::testing::ValuesIn(kWordCases));

TEST(RawWord, TerminatingNewlineIsNotCountedYet) {
  Reader reader("\n\n x\n");
  TokenText text = {};
  read_word(reader.ctx(), text);
  EXPECT_EQ(reader.ctx().line, 3);
}

struct SkipCase {
  std::string input;
  std::string rest;  // the tokens behind the ';', from the line the skip left
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

// Error recovery drops characters up to a ';', reading comments as blanks.
const SkipCase kSkipCases[] = {
    {"a b; c", "WORD'c'@1"},
    {"a /* ; */ b\n; c", "WORD'c'@2"},
    {"x // ;\n;y", "WORD'y'@2"},
    {"a/;b", "WORD'b'@1"},
    {"/*/;*/;z", "WORD'z'@1"},
    {"\n\n;\n", ""},
    {"no stop\n", ""},
    {"/* unterminated ;", ""},
    {repeat('q', 300) + ";" + repeat('\n', 3) + "w", "WORD'w'@4"},
};

class SkipThrough : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipThrough, DropsUpToTheStopAndCountsLines) {
  const SkipCase& c = GetParam();
  for (std::size_t block : test::kBlockSizes) {
    Reader reader(c.input, block);
    skip_through(reader.ctx(), ';');
    EXPECT_EQ(reader.tokens(), c.rest) << "block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Skips, SkipThrough, ::testing::ValuesIn(kSkipCases));

TEST(OnlyBlanksRemain, CommentsAndWhiteSpaceAreBlanks) {
  for (std::size_t block : test::kBlockSizes) {
    for (const char* blanks : {"", " \n\t", "/* x\n */ // y\n  ", "/*/ unterminated", "//"}) {
      Reader reader(blanks, block);
      EXPECT_TRUE(only_blanks_remain(reader.ctx())) << blanks;
    }
    for (const std::string& text : {std::string(" /x"), std::string("\n\n;"), std::string("/**/0"),
                                     std::string(200, ' ') + "a"}) {
      Reader reader(text, block);
      EXPECT_FALSE(only_blanks_remain(reader.ctx())) << text;
    }
  }
}

}  // namespace
}  // namespace tdl
