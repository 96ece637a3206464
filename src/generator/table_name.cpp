#include "generator/table_name.h"

#include <algorithm>
#include <iterator>

#include "model/char_classes.h"

namespace tdl {

namespace {

// Names the table cannot take, sorted (by byte) for the search. Keywords
// that begin with an underscore and a capital (_Bool, _Atomic, ...) are
// reserved identifiers and need no entry.
constexpr std::string_view kTakenNames[] = {
    // tdl-lib.h, and the <stddef.h> it includes
    "NULL",
    "TDL_LIB_H",
    "TDL_TABLE_HEADER",
    "TDL_TABLE_ROWS",
    // C and C++ keywords
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "auto",
    "bitand",
    "bitor",
    "bool",
    "break",
    "case",
    "catch",
    "char",
    "char16_t",
    "char32_t",
    "char8_t",
    "class",
    "co_await",
    "co_return",
    "co_yield",
    "compl",
    "concept",
    "const",
    "const_cast",
    "consteval",
    "constexpr",
    "constinit",
    "continue",
    "decltype",
    "default",
    "delete",
    "do",
    "double",
    "dynamic_cast",
    "else",
    "enum",
    "explicit",
    "export",
    "extern",
    "false",
    "float",
    "for",
    "friend",
    "goto",
    "gtdl_is_struct",
    "gtdl_is_union",
    "gtdl_is_untagged",
    "if",
    "inline",
    "int",
    "long",
    // A variable named main is ill-formed in C++ and warned about in C.
    "main",
    "max_align_t",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "nullptr_t",
    "offsetof",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "ptrdiff_t",
    "public",
    "register",
    "reinterpret_cast",
    "requires",
    "restrict",
    "return",
    "short",
    "signed",
    "size_t",
    "sizeof",
    "static",
    "static_assert",
    "static_cast",
    "stdl_tag_info",
    "struct",
    "switch",
    "tdl_find_member",
    "tdl_first_member",
    "tdl_is_header",
    "tdl_is_struct",
    "tdl_is_union",
    "tdl_is_untagged",
    "tdl_member_block",
    "tdl_member_count",
    "tdl_next_block",
    "tdl_tag",
    "tdl_untagged_count",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typedef",
    "typeid",
    "typename",
    "typeof",
    "typeof_unqual",
    "union",
    "unreachable",
    "unsigned",
    "using",
    "virtual",
    "void",
    "volatile",
    "wchar_t",
    "while",
    "xor",
    "xor_eq",
};
static_assert(std::is_sorted(std::begin(kTakenNames), std::end(kTakenNames)),
              "the search needs the names sorted");

constexpr std::string_view kRowsSuffix = "_ROWS";

bool is_taken(std::string_view name) {
  return std::binary_search(std::begin(kTakenNames), std::end(kTakenNames), name);
}

bool is_c_identifier(std::string_view name) {
  if (name.empty() || !in_class(name[0], kLetter | kUnderscore)) return false;
  for (char c : name) {
    if (!in_class(c, kCIdentifierChar)) return false;
  }
  return true;
}

}  // namespace

bool table_name_is_free(std::string_view name) {
  if (!is_c_identifier(name) || name[0] == '_' || is_taken(name)) return false;
  // The header declares NAME_ROWS too.
  return !is_taken(std::string(name) + std::string(kRowsSuffix));
}

// A name without capitals gives its letters in capitals (mtdl_order gives
// TDL2TAGS_MTDL_ORDER_H); a name with capitals stays as written and ends in
// a small h (Shop_Tags gives TDL2TAGS_Shop_Tags_h), so that it cannot meet
// the guard of a name written in other capitals, nor of one without.
std::string include_guard(std::string_view table_name) {
  bool capitals = std::any_of(table_name.begin(), table_name.end(),
                              [](char c) { return c >= 'A' && c <= 'Z'; });
  std::string guard = "TDL2TAGS_";
  for (char c : table_name) {
    guard += !capitals && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  guard += capitals ? "_h" : "_H";
  return guard;
}

}  // namespace tdl
