// The character rules of definition files as named classes of plain ASCII
// bytes, independent of the locale. Each rule is a union of basic classes,
// so that the rules that share characters say so where they are defined.
#pragma once

#include <cstdint>

namespace tdl {

using CharClass = std::uint16_t;

// Basic classes; every byte belongs to at most one of them.
inline constexpr CharClass kSpace = 1 << 0;        // blank, tab, line end, vertical tab, form feed
inline constexpr CharClass kDigit = 1 << 1;        // 0-9
inline constexpr CharClass kHexLetter = 1 << 2;    // a-f, A-F
inline constexpr CharClass kOtherLetter = 1 << 3;  // g-z, G-Z
inline constexpr CharClass kUnderscore = 1 << 4;
inline constexpr CharClass kDash = 1 << 5;
inline constexpr CharClass kDot = 1 << 6;
inline constexpr CharClass kColon = 1 << 7;
inline constexpr CharClass kEquals = 1 << 8;
inline constexpr CharClass kComma = 1 << 9;
inline constexpr CharClass kClosing = 1 << 10;  // } )
inline constexpr CharClass kOpening = 1 << 11;  // { (
inline constexpr CharClass kQuote = 1 << 12;    // " '
inline constexpr CharClass kCaret = 1 << 13;

inline constexpr CharClass kLetter = kHexLetter | kOtherLetter;
inline constexpr CharClass kHexDigit = kDigit | kHexLetter;
inline constexpr CharClass kAlphanumeric = kLetter | kDigit;
// After the first letter of an identifier (names, c_names).
inline constexpr CharClass kIdentifierChar = kAlphanumeric | kUnderscore | kDash;
// After the first letter of a module name or of a part of a link reference.
inline constexpr CharClass kPathChar = kAlphanumeric | kUnderscore | kDash | kDot;
// After the first character of an identifier token: a path and its "::".
inline constexpr CharClass kWordChar = kPathChar | kColon;
// In a C identifier.
inline constexpr CharClass kCIdentifierChar = kAlphanumeric | kUnderscore;
// Never after the first character of a tag or a constant expression.
inline constexpr CharClass kValueStop = kEquals | kComma | kClosing;
// Never the first character of a constant expression; a tag may not begin
// with a digit either.
inline constexpr CharClass kValueBadStart = kValueStop | kOpening | kQuote | kCaret | kDash;

struct CharClassTable {
  CharClass of[256] = {};
  constexpr CharClassTable() {
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
    for (int c = 'a'; c <= 'z'; ++c) {
      of[c] = c <= 'f' ? kHexLetter : kOtherLetter;
      of[c - 'a' + 'A'] = of[c];
    }
    set(" \t\n\v\f\r", kSpace);
    set("_", kUnderscore);
    set("-", kDash);
    set(".", kDot);
    set(":", kColon);
    set("=", kEquals);
    set(",", kComma);
    set("})", kClosing);
    set("{(", kOpening);
    set("\"'", kQuote);
    set("^", kCaret);
  }
  constexpr void set(const char* ap_chars, CharClass classes) {
    for (; *ap_chars != '\0'; ++ap_chars) of[static_cast<unsigned char>(*ap_chars)] = classes;
  }
};
inline constexpr CharClassTable kCharClasses;

// Whether the character (a byte value or EOF) belongs to any of the classes.
constexpr bool in_class(int c, CharClass classes) {
  return c >= 0 && c < 256 && (kCharClasses.of[c] & classes) != 0;
}
constexpr bool in_class(char c, CharClass classes) {
  return in_class(static_cast<int>(static_cast<unsigned char>(c)), classes);
}

constexpr bool is_space(int c) { return in_class(c, kSpace); }
constexpr bool is_digit(int c) { return in_class(c, kDigit); }
constexpr bool is_letter(int c) { return in_class(c, kLetter); }
constexpr bool is_hex_digit(int c) { return in_class(c, kHexDigit); }

// The rule of tags and constant expressions: a non-empty text whose first
// character is of none of ap_bad_start and whose others are of no kValueStop.
constexpr bool is_value_text(const char* ap_text, CharClass ap_bad_start) {
  if (ap_text[0] == '\0' || in_class(ap_text[0], ap_bad_start)) return false;
  for (const char* p = ap_text + 1; *p != '\0'; ++p) {
    if (in_class(*p, kValueStop)) return false;
  }
  return true;
}

}  // namespace tdl
