// The definition records shared by every stage of the compiler: elements,
// modules, plug extensions and the state of one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/arena.h"
#include "model/diagnostics.h"

namespace tdl {

// Longest name, c_name, tag or const_name an element may hold.
inline constexpr int kMaxNameLength = 63;
// Longest link text an element may hold.
inline constexpr int kMaxLinkLength = 255;
// Longest token or raw word the tokenizer delivers.
inline constexpr int kMaxTokenLength = 128;

// Threads a run may use at the most (-j), and the definition bytes from
// which a run with more than one uses them.
inline constexpr int kMaxThreads = 64;
inline constexpr std::uint64_t kParallelMinBytes = std::uint64_t{1} << 20;
// Whether a name is a C or C++ keyword (or one of the old compilers'), which
// a c_name must not be; none is longer than kLongestCKeyword.
inline constexpr std::size_t kLongestCKeyword = 9;  // "interrupt", "protected", ...
bool is_c_keyword(std::string_view name);

// Threads a run uses unless told otherwise: the cores this process may run
// on, at most 8, past which the one writer of the table is the limit.
int default_thread_count();

// Bytes of a definition file that a run on threads reads as one piece.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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
  const char* tag;         // empty: untagged
  const char* link;        // empty: no link; once expanded, where its chain ended
  ElementType type;
  std::uint8_t constrained : 1;
  std::uint8_t min_negative : 1;
  std::uint8_t max_negative : 1;
  std::uint8_t has_cardinality : 1;
  std::uint8_t is_plugin : 1;
  std::uint8_t is_copy : 1;       // grafted copy: children belong to the plug element
  std::uint8_t is_recursive : 1;  // children repeat the member list of an enclosing element
  std::uint8_t renamed : 1;       // the c_name has a '_' appended: it was a C or C++ keyword
  // Bookkeeping of the resolution, kept where the record has room.
  std::uint8_t walk_mark : 2;  // on a list's first element: traversal state of that list
  std::uint8_t settled : 1;    // on a list's first element: link expansion has nothing left there
  // Type, value range and members were taken from a link's target: the
  // range is the target's, written (and checked) there.
  std::uint8_t linked : 1;
  // ET_CONST: the run's constants hold the expression written between < and
  // > (const_name_of).
  std::uint8_t has_constant : 1;
  std::int32_t line;
  std::uint32_t min;
  std::uint32_t max;
  std::int32_t cardinality_min;  // -1: not given
  std::int32_t cardinality_max;  // -1: unbounded
  // Where the element is written: the file (Module::index; a grafted copy
  // keeps its plug element's) and the byte column of its first token, from
  // 1 (0: unknown).
  std::uint32_t file;
  std::uint32_t column;
  // First member. Owned by this element unless is_copy is set or link is
  // non-empty; a shared list is released only through the element whose
  // member block built it.
  Element* children;
  Element* next;
  std::int32_t ref_count;  // top-level definitions: members' link chains that found it (saturated)
  std::int32_t row_index;  // first element of a member list: header row of the list's block
};
// Schemas hold millions of elements; every walk over them reads these bytes.
static_assert(sizeof(Element) <= 80, "element records stay compact");

// The name in C as the definition wrote it: the name with each '-', '.' and
// ':' as '_' (names hold no '.' or ':', but the rule is the name's, not the
// reader's).
std::string written_c_name(const Element& ap_element);
// The name in C: the written one, with a '_' appended when it was renamed
// for being a C or C++ keyword.
std::string c_name_of(const Element& ap_element);

// What link expansion replaced in an element that names a definition: the
// link text as written, the definition it names and the definition its chain
// ended at (the element took that one's type and members).
struct LinkOrigin {
  const Element* element;
  const char* written;
  const Element* named;
  const Element* target;
};

// Texts of plug, target and module records are the run's TextArena's, as
// the elements' are.
struct PlugTarget {
  const char* path;
  std::int32_t line;
  std::int32_t column;  // of the path, from 1; 0: unknown
  PlugTarget* next;
};

struct Plug {
  Element* elements;    // the body, in the order written
  PlugTarget* targets;  // the into-list, last path first
  Plug* next;
};

enum ModuleReferenceKind : std::uint8_t { REFERENCE_IMPORT, REFERENCE_EXTENDS };

// A module named by an import or extends statement, as written; only names
// that pass the module name rule are kept.
struct ModuleReference {
  const char* name;
  std::int32_t line;
  std::int32_t column;      // of the name's first byte, from 1; 0: unknown
  std::int32_t end_column;  // of its last byte
  ModuleReferenceKind kind;
  ModuleReference* next;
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
  std::uint32_t index;  // place in the reading order: 0 for the main file
  ModuleReference* references;  // import and extends statements, in file order
};

struct Console;
class ElementPool;

// The state of one run. Nothing a run needs lives outside it, so that runs
// on several threads never meet.
struct CompilerState {
  Module* modules;
  Element* elements;       // merged top-level definitions, set by the resolution
  // The same definitions in list order, set with elements. Walks over every
  // definition take them from here: their records lie far apart, and
  // following the list waits on memory at every step.
  std::vector<Element*>* definitions;
  // Before the merge: definitions holds every module's top-level
  // definitions in reading order, as the reader listed them.
  bool definitions_listed;
  const char* table_name;  // -s argument, or nullptr
  bool const_table;        // -c: the table and its declaration are const
  // -j: threads a run may use (1: everything on the calling thread), and
  // the bytes of definitions below which a run stays on one thread, where
  // starting threads costs more than it saves (tests set 0).
  int threads;
  std::uint64_t parallel_min_bytes;
  // The size of the pieces a run on threads cuts its files into (tests make
  // them small).
  std::size_t piece_bytes;
  const char* input_path;  // main definition file as typed
  // 64 bits: no input is large enough to wrap them, so a run with errors
  // never reports none.
  std::int64_t error_count;
  std::int64_t warning_count;
  // The run went wrong in a way the counts do not show (an error said but
  // not counted, a named output left unwritten): -e still gives status 1.
  bool failed;
  TextArena* texts;    // owner of element texts; set by init_compiler_state
  ElementPool* pool;   // owner of the element records; set by init_compiler_state
  std::uint64_t created_elements;  // elements new_element made for this run
  std::uint64_t definition_bytes;  // bytes the reader read from the definition files
  // c_names the reader read that are C or C++ keywords: the resolution
  // looks for names to change only when there are some.
  std::uint64_t keyword_c_names;
  bool merged;         // the modules' definitions have been joined into elements
  // Links that resolved to a structure or union without members: the
  // definition each ended at (an empty member list names no definition).
  std::unordered_map<const Element*, Element*>* empty_link_targets;
  // Every module in reading order, by Module::index.
  std::vector<Module*>* module_table;
  // What link expansion replaced, kept when keep_link_origins is set (tools
  // that point from a use to its definition): a record for each expansion
  // that resolved a link, and for each failed one that changed a link's
  // text. An element's first record holds its link as written, its last
  // one the definition it resolved to (nullptr: it did not resolve).
  std::vector<LinkOrigin>* link_origins;
  bool keep_link_origins;
  // The version-bracket group each element written inside brackets stands
  // in, kept when keep_bracket_groups is set (tools that compare versions;
  // an element has no room for it): groups are numbered from 1 across the
  // run in reading order, one number per '[', and a grafted copy gets its
  // plug element's. Elements outside brackets have no entry.
  std::unordered_map<const Element*, std::uint32_t>* bracket_groups;
  std::uint32_t bracket_group_count;
  bool keep_bracket_groups;
  // The expression between < and > of each ET_CONST element that has one
  // (has_constant), grafted copies included: few elements are constants,
  // and the records have no room to spare for it.
  std::unordered_map<const Element*, const char*>* constants;
  // Where the run's diagnostics go: its console (nullptr: none) and a
  // tool's observer (nullptr: none), set by whoever starts the run.
  Console* console;
  const DiagnosticObserver* observer;
};

// Sets every field of the state to its default. The state gets a text arena
// that lives until release_compiler_state.
void init_compiler_state(CompilerState& ap_state);

// Creates one element of the run with the defaults of a fresh definition.
// With optional set (the block has had version brackets) the element may be
// absent: it gets the cardinality 0 to 1. Returns nullptr when memory is
// exhausted.
Element* new_element(CompilerState& ap_state, std::int32_t line, bool optional);

// Elements of the definitions read in this run. Copies are not counted.
std::int64_t elements_read(const CompilerState& ap_state);

// Creates a copy of an element, every field and its constant included.
// Returns nullptr when memory is exhausted.
Element* clone_element(CompilerState& ap_state, const Element& ap_element);

// An ET_CONST element's expression between < and >; "" for every other one.
const char* const_name_of(const CompilerState& ap_state, const Element& ap_element);
// Gives an element that expression; false when memory is exhausted.
bool set_const_name(CompilerState& ap_state, Element& ap_element, const char* ap_expression);

// Releases a list and the member lists that its elements own.
void free_elements(CompilerState& ap_state, Element* ap_list);

// Elements of the run created and not yet released (for leak checks).
std::size_t live_element_count(const CompilerState& ap_state);

// The module of a file index, or nullptr.
const Module* module_at(const CompilerState& ap_state, std::uint32_t index);
// The path of the file an element is written in, or nullptr.
const char* file_of(const CompilerState& ap_state, const Element& ap_element);
// Where an element is written: its file, line and column.
SourcePlace place_of(const CompilerState& ap_state, const Element& ap_element);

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
