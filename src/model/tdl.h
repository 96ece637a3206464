// The definition records shared by every stage of the compiler: elements,
// modules, plug extensions and the state of one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/arena.h"

namespace tdl {

// Longest name, c_name, tag or const_name an element may hold.
inline constexpr int kMaxNameLength = 63;
// Longest link text an element may hold.
inline constexpr int kMaxLinkLength = 255;
// Longest token or raw word the tokenizer delivers.
inline constexpr int kMaxTokenLength = 128;

// Placeholder text of name, c_name and tag until the name clause is read.
inline constexpr const char kUninitialisedName[] = "___TDL_UnInitialised___";

enum ElementType : std::uint8_t {
  ET_STRUCT = 0,
  ET_UNION = 1,
  ET_NULL = 2,
  ET_BOOLEAN = 3,
  ET_INTEGER = 4,
  ET_ASCII = 5,
  ET_UNQUOTED_ASCII = 6,
  ET_UNICODE = 7,
  ET_BYTE_ARRAY = 8,
  ET_CONST = 9,
  ET_IPV4 = 10,
  ET_IPV6 = 11,
  ET_DATE = 12,
  ET_TIME = 13,
  ET_EMBEDDED = 14,
  ET_LINK = 15,
  ET_EXTENSION = 16,  // reserved, never produced
  ET_OID = 17,        // reserved, never produced
};

inline bool has_member_kind(ElementType type) { return type == ET_STRUCT || type == ET_UNION; }

// Text fields point at NUL-terminated texts that the run's TextArena (or the
// program's literals) own; elements never free them. Copies made by grafting
// share the texts of the element they were copied from.
struct Element {
  const char* name;
  const char* c_name;
  const char* tag;         // empty: untagged
  const char* link;        // empty: no link
  const char* const_name;  // ET_CONST: the expression between < and >
  ElementType type;
  std::uint8_t constrained;
  std::uint8_t min_negative;
  std::uint8_t max_negative;
  std::uint8_t has_cardinality;
  std::uint8_t is_plugin;
  std::uint8_t is_copy;       // grafted copy: children belong to the plug element
  std::uint8_t is_recursive;  // children repeat the member list of an enclosing element
  std::int32_t line;
  std::uint32_t min;
  std::uint32_t max;
  std::int32_t cardinality_min;  // -1: not given
  std::int32_t cardinality_max;  // -1: unbounded
  // Bookkeeping of the resolution, kept where the record has room.
  std::uint8_t walk_mark;  // on a list's first element: traversal state of that list
  std::uint8_t settled;    // on a list's first element: link expansion has nothing left there
  // First member. Owned by this element unless is_copy is set or link is
  // non-empty; a shared list is released only through the element whose
  // member block built it.
  Element* children;
  Element* next;
  std::int32_t ref_count;  // top-level definitions: members' link chains that found it (saturated)
  std::int32_t row_index;  // first element of a member list: header row of the list's block
};
// Schemas hold millions of elements; every walk over them reads these bytes.
static_assert(sizeof(Element) <= 96, "element records stay compact");

// Texts of plug, target and module records are the run's TextArena's, as
// the elements' are.
struct PlugTarget {
  const char* path;
  std::int32_t line;
  PlugTarget* next;
};

struct Plug {
  Element* elements;    // the body, in the order written
  PlugTarget* targets;  // the into-list, last path first
  Plug* next;
};

struct Module {
  const char* name;  // from the module statement; empty when there is none
  const char* path;  // as handed to parse_file
  // The main file's leading "//" lines as its first read saw them, for the
  // generated file's header: preamble_size characters in pieces of at most
  // 255 characters, each without its leading "//", cut at its first NUL byte
  // and ended by a NUL. Empty (size 0, text nullptr) when there are none,
  // and for every other file.
  const char* preamble;
  std::size_t preamble_size;
  Plug* plugs;
  Element* elements;
  Module* next;
};

// Output file written through a buffer in blocks of 1 MB, which remembers
// whether any write failed, so a failure can be reported once at close
// (generator/output.h).
struct OutputFile;

struct CompilerState {
  Module* modules;
  Element* elements;       // merged top-level definitions, set by the resolution
  const char* table_name;  // -s argument, or nullptr
  const char* input_path;  // main definition file as typed
  OutputFile* output;      // the generated file while a pass writes it
  std::int32_t error_count;
  std::int32_t warning_count;
  TextArena* texts;  // owner of element texts; set by init_compiler_state
  bool merged;       // the modules' definitions have been joined into elements
  // Links that resolved to a structure or union without members: the
  // definition each ended at (an empty member list names no definition).
  std::unordered_map<const Element*, Element*>* empty_link_targets;
  // created_element_count() when the state was set up.
  std::uint64_t elements_before;
};

// Sets every field of the state to its default. The state gets a text arena
// that lives until release_compiler_state.
void init_compiler_state(CompilerState& ap_state);

// Creates one element with the defaults of a fresh definition. With optional
// set (the block has had version brackets) the element may be absent: it
// gets the cardinality 0 to 1. Returns nullptr when memory is exhausted.
Element* new_element(std::int32_t line, bool optional);

// Number of elements new_element has created in this process: the
// elements of the definitions read. Copies are not counted.
std::uint64_t created_element_count();

// Elements read since the state was set up.
std::int64_t elements_read(const CompilerState& ap_state);

// Creates a copy of an element, every field included. Returns nullptr when
// memory is exhausted.
Element* clone_element(const Element& ap_element);

// Releases a list and the member lists that its elements own.
void free_elements(Element* ap_list);

// Releases every element at once, without walking the lists, when the
// elements come from the pool; the state then holds no element. For the end
// of a run, when no element outside the state is alive. Builds that
// allocate every element on its own leave the lists for
// release_compiler_state to walk.
void abandon_elements(CompilerState& ap_state);

// Releases every element at once in every build, for a run that ended part
// way, when the lists may be half built; no element outside the state may
// be alive.
void discard_elements(CompilerState& ap_state);

// Releases module, plug and target records, the plug bodies, the element
// lists of modules that were never merged, and the text arena.
void release_compiler_state(CompilerState& ap_state);

}  // namespace tdl
