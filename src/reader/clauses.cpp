// Clauses that carry numbers or references: value constraints, cardinalities,
// constant expressions and link references.

#include <cstring>

#include "reader/parser.h"

namespace tdl {

namespace {

// Serves parse_number both as the largest value it returns and as the result for numbers that do
// not fit.
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// Reports nothing itself; it only records the status and the end state. The callers return right
// after it.
void premature_end(ParseContext& ap_context) {
  ap_context.status = PARSE_PREMATURE_EOF;
  ap_context.parser_state = PS_END;
}

// A bound from a number token, whose text may start with '-'.
struct BoundValue {
  // The magnitude without its sign: "-5" gives value 5 and negative true, so the full unsigned
  // range is available on both sides of zero.
  std::uint32_t value;
  bool negative;
};

BoundValue bound_of(ParseContext& ap_context, const char* ap_text) {
  // The sign is skipped here because parse_number would stop at '-' and return 0.
  if (ap_text[0] == '-') return {parse_number(ap_context, ap_text + 1), true};
  return {parse_number(ap_context, ap_text), false};
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the digit loop in parse_number stops at such a character,
  // including the terminating null.
  return 99;
}

}  // namespace

// Reads ^n, 0x hexadecimal, 0 octal and decimal numbers. Values that do not fit become all bits
// set instead of wrapping, and reading stops at the first character that is no digit of the base.
std::uint32_t parse_number(ParseContext& ap_context, const char* ap_text) {
  // ^n stands for the largest value of n bits: ^8 gives 255, ^0 gives 0.
  if (ap_text[0] == '^') {
    std::uint64_t bits = 0;
    for (const char* p = ap_text + 1; is_digit(*p); ++p) {
      bits = bits * 10 + static_cast<std::uint64_t>(*p - '0');
      // Leaving as soon as the limit is passed keeps a long row of digits from overflowing the
      // counter.
      if (bits > 32) break;
    }
    if (bits > 32) {
      // Said, but not counted: the value goes on as all bits set.
      SourcePlace place{ap_context.path, ap_context.line, 0, 0};
      diagnose(*ap_context.compiler_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_NUMBER_CONVERSION,
               false, place, "ERROR: Unable to convert %s to numerical value", ap_text);
      return kAllBits;
    }
    // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart.
    return bits == 32 ? kAllBits : (std::uint32_t{1} << bits) - 1;
  }
  int base = 10;
  const char* p = ap_text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading 0 is not skipped, since it is a valid octal digit: "017" gives 15 and a lone "0"
    // gives 0.
    base = 8;
  }
  std::uint64_t value = 0;
  for (; *p != '\0'; ++p) {
    int digit = digit_value(*p);
    if (digit >= base) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so the 64-bit value cannot overflow: 4294967296 already returns
    // 4294967295.
    if (value > kAllBits) return kAllBits;
  }
  return static_cast<std::uint32_t>(value);
}

// PS_CONSTRAINT: after '<', either n> or n..m>.
void parse_constraint(ParseContext& ap_context, Element& ap_element) {
  TokenText text;
  if (next_token(ap_context, text) != TK_NUMBER) {
    report(ap_context, SEVERITY_ERROR, DIAG_INVALID_CONSTRAINT, "Invalid type constraint");
    skip_to_statement_end(ap_context);
    return;
  }
  // Converted at once, because the next call of next_token writes into the same buffer.
  BoundValue lower = bound_of(ap_context, text);
  ap_element.min = lower.value;
  ap_element.min_negative = lower.negative;
  Token token = next_token(ap_context, text);
  if (token == TK_GT) {
    // A single number is a range of one value: <5> gives 5..5, and <-5> copies the sign as well.
    ap_element.max = ap_element.min;
    ap_element.max_negative = ap_element.min_negative;
  } else if (token == TK_RANGE) {
    if (next_token(ap_context, text) != TK_NUMBER) {
      report(ap_context, SEVERITY_ERROR, DIAG_INVALID_CONSTRAINT, "Invalid type constraint");
      skip_to_statement_end(ap_context);
      return;
    }
    BoundValue upper = bound_of(ap_context, text);
    ap_element.max = upper.value;
    ap_element.max_negative = upper.negative;
    if (next_token(ap_context, text) != TK_GT) {
      report(ap_context, SEVERITY_ERROR, DIAG_INVALID_CONSTRAINT, "Invalid type constraint");
      skip_to_statement_end(ap_context);
      return;
    }
  } else {
    report(ap_context, SEVERITY_ERROR, DIAG_INVALID_CONSTRAINT, "Invalid type constraint");
    skip_to_statement_end(ap_context);
    return;
  }
  // Set only after the closing '>'. On the error paths above, min may already be written, but the
  // element is not marked as constrained.
  ap_element.constrained = 1;
  ap_context.parser_state = PS_PLAIN_NAME;
}

namespace {

// kStar means that the closing ']' has been read too; after kNumber it is still to come. After
// kFailed the context is already set for the failure and the caller just returns.
enum class Bound { kNumber, kStar, kFailed };

// One bound of a cardinality: a number not below 0, or '*' and the closing
// ']'. What is wrong is reported.
Bound read_bound(ParseContext& ap_context, char* ap_text) {
  // The token text lands in the caller's buffer, from which parse_cardinality takes the number.
  Token token = next_token(ap_context, ap_text);
  if (token == TK_STAR) {
    if (next_token(ap_context, ap_text) == TK_RBRACKET) return Bound::kStar;
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_CARDINALITY, "Illegal cardinality format");
    skip_to_statement_end(ap_context);
    return Bound::kFailed;
  }
  if (token == TK_EOF) {
    premature_end(ap_context);
    return Bound::kFailed;
  }
  if (token != TK_NUMBER) {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_CARDINALITY, "Illegal cardinality format");
    skip_to_statement_end(ap_context);
    return Bound::kFailed;
  }
  // The text is tested because parse_number has no way to return a negative value.
  if (ap_text[0] == '-') {
    report(ap_context, SEVERITY_ERROR, DIAG_NEGATIVE_CARDINALITY, "Illegal negative value in cardinality");
    skip_to_statement_end(ap_context);
    return Bound::kFailed;
  }
  return Bound::kNumber;
}

}  // namespace

// PS_CARDINALITY: after '[', one of *], n], n..m], n..*].
void parse_cardinality(ParseContext& ap_context, Element& ap_element) {
  // Set before anything is read, so it stays set even if the clause turns out to be malformed.
  ap_element.has_cardinality = 1;
  TokenText text;
  Bound lower = read_bound(ap_context, text);
  if (lower == Bound::kFailed) return;
  // For [*] both bounds stay as they were; new_element sets them to -1 unless the element is
  // optional.
  if (lower == Bound::kStar) {
    ap_context.parser_state = PS_AFTER_CARDINALITY;
    return;
  }
  // Within version brackets the element is optional: its lower bound stays 0.
  if (!ap_context.scope->had_version_brackets) {
    ap_element.cardinality_min = static_cast<std::int32_t>(parse_number(ap_context, text));
  }
  Token token = next_token(ap_context, text);
  if (token == TK_RBRACKET) {
    // Outside version brackets, [5] gives the bounds 5 and 5.
    ap_element.cardinality_max = ap_element.cardinality_min;
    ap_context.parser_state = PS_AFTER_CARDINALITY;
    return;
  }
  if (token == TK_EOF) {
    premature_end(ap_context);
    return;
  }
  if (token != TK_RANGE) {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_CARDINALITY, "Illegal cardinality format");
    skip_to_statement_end(ap_context);
    return;
  }
  Bound upper = read_bound(ap_context, text);
  if (upper == Bound::kFailed) return;
  if (upper == Bound::kStar) {
    // Written explicitly, since an optional element starts with an upper bound of 1. So [2..*]
    // gives 2 and -1.
    ap_element.cardinality_max = -1;
    ap_context.parser_state = PS_AFTER_CARDINALITY;
    return;
  }
  ap_element.cardinality_max = static_cast<std::int32_t>(parse_number(ap_context, text));
  // Needed only after a number; for '*' read_bound has already taken the bracket.
  if (next_token(ap_context, text) == TK_RBRACKET) {
    ap_context.parser_state = PS_AFTER_CARDINALITY;
  } else {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_CARDINALITY, "Illegal cardinality format");
    skip_to_statement_end(ap_context);
  }
}

// const < expression > : the expression is kept as written.
void parse_const(ParseContext& ap_context, Element& ap_element) {
  TokenText text;
  Token token = next_token(ap_context, text);
  if (token == TK_EOF) {
    premature_end(ap_context);
    return;
  }
  if (token != TK_LT) {
    report(ap_context, SEVERITY_ERROR, DIAG_CONST_SYNTAX, "Unexpected symbol after const keyword: %s", text);
    skip_to_statement_end(ap_context);
    return;
  }
  // At the end of the input nothing is stored, and the token read further down deals with the end.
  if (read_word(ap_context, text, ">") != TK_EOF) {
    if (!is_const_expression(text)) {
      report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_CONST, "Illegal const expression: %s", text);
      skip_to_statement_end(ap_context);
    } else if (std::strlen(text) > static_cast<std::size_t>(kMaxNameLength)) {
      report(ap_context, SEVERITY_ERROR, DIAG_CONST_TOO_LONG, "Const name exceeds %d characters: %s", kMaxNameLength,
             text);
      skip_to_statement_end(ap_context);
    } else {
      // The buffer is local and set_const_name stores only a pointer, so the table must get the
      // kept text and not the buffer.
      const char* lp_expression = keep_text(ap_context, text);
      if (lp_expression == nullptr) return;
      if (!set_const_name(*ap_context.compiler_state, ap_element, lp_expression)) {
        run_out_of_memory(ap_context);
        return;
      }
    }
  }
  token = next_token(ap_context, text);
  if (token == TK_EOF) {
    premature_end(ap_context);
    return;
  }
  // When '>' follows, parser_state is left as it was, unlike in parse_constraint, which moves on
  // to PS_PLAIN_NAME.
  if (token != TK_GT) {
    report(ap_context, SEVERITY_ERROR, DIAG_CONST_SYNTAX, "Unexpected symbol after const definition: %s", text);
    skip_to_statement_end(ap_context);
  }
}

// A word in type position: a link to a definition, name or module::name.
void set_link_type(ParseContext& ap_context, Element& ap_element, const char* ap_text) {
  // Set before the checks, so a refused reference still leaves the element typed as a link, with
  // its link text unchanged.
  ap_element.type = ET_LINK;
  if (!is_link_reference(ap_text)) {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_LINK, "Illegal link reference format: %s", ap_text);
    skip_to_statement_end(ap_context);
    return;
  }
  if (std::strlen(ap_text) > static_cast<std::size_t>(kMaxLinkLength)) {
    report(ap_context, SEVERITY_ERROR, DIAG_LINK_TOO_LONG, "Link name exceeds %d characters: %s", kMaxLinkLength,
           ap_text);
    skip_to_statement_end(ap_context);
    return;
  }
  const char* lp_link = keep_text(ap_context, ap_text);
  if (lp_link == nullptr) return;
  // A link text that is not empty also tells free_elements that the members are not owned by this
  // element.
  ap_element.link = lp_link;
  ap_context.parser_state = PS_PLAIN_NAME;
}

bool is_const_expression(const char* ap_text) { return is_value_text(ap_text, kValueBadStart); }

// Accepts a name or module::name. "Foo" passes, "Foo:" and "Foo::1" do not.
bool is_link_reference(const char* ap_text) {
  if (!is_letter(ap_text[0])) return false;
  const char* p = ap_text + 1;
  bool dotted = false;
  for (; *p != '\0' && *p != ':'; ++p) {
    if (!in_class(*p, kPathChar)) return false;
    if (*p == '.') dotted = true;
  }
  // Without "::" the text is a plain name, which may not contain a dot: "a.b" is refused.
  if (*p == '\0') return !dotted;
  // The order of the tests keeps the reads inside the string: p[2] is looked at only when p[1] is
  // a colon and not the terminating null.
  if (p[1] != ':' || !is_letter(p[2])) return false;
  // Steps over both colons and the first letter, which has just been checked.
  for (p += 3; *p != '\0' && *p != ':'; ++p) {
    if (!in_class(*p, kPathChar)) return false;
  }
  return true;
}

}  // namespace tdl
