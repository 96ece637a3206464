// The records of a run: setting up and releasing the compiler state, and
// creating, copying and releasing elements.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/tdl.h"

namespace tdl {

// Matches are exact and case-sensitive: "int" goes to case 'i' and returns true, while "Int" finds
// no case and returns false. The list also takes in C++ words such as "class" and older compiler
// words such as "far", so a name can be refused without being a keyword of standard C.
bool is_c_keyword(std::string_view name) {
  // The lower limit also guards name[0] below, which must not be read from an empty view.
  if (name.size() < 2 || name.size() > kLongestCKeyword) return false;
  // Most names share their first letter with no keyword.
  switch (name[0]) {
    case 'a':
      return name == "asm" || name == "auto";
    case 'b':
      return name == "break";
    case 'c':
      return name == "case" || name == "char" || name == "const" || name == "continue" ||
             name == "cdecl" || name == "catch" || name == "class";
    case 'd':
      return name == "default" || name == "do" || name == "double" || name == "delete";
    case 'e':
      return name == "else" || name == "enum" || name == "extern";
    case 'f':
      return name == "float" || name == "for" || name == "far" || name == "friend";
    case 'g':
      return name == "goto";
    case 'h':
      return name == "huge";
    case 'i':
      return name == "if" || name == "int" || name == "interrupt" || name == "inline";
    case 'l':
      return name == "long";
    case 'n':
      return name == "near" || name == "new";
    case 'o':
      return name == "operator";
    case 'p':
      return name == "pascal" || name == "private" || name == "protected" || name == "public";
    case 'r':
      return name == "register" || name == "return";
    case 's':
      return name == "short" || name == "signed" || name == "sizeof" || name == "static" ||
             name == "struct" || name == "switch";
    case 't':
      return name == "typedef" || name == "template" || name == "throw" || name == "try";
    case 'u':
      return name == "union" || name == "unsigned";
    case 'v':
      return name == "void" || name == "volatile" || name == "virtual";
    case 'w':
      return name == "while";
  }
  return false;
}

// Counts the processors this thread may run on, then limits the count to 1..8: 3 stays 3, 64
// becomes 8.
int default_thread_count() {
  constexpr int kDefaultMaxThreads = 8;
  int cores = 0;
  cpu_set_t set;
  // The affinity mask respects limits such as taskset, which a plain core count would miss. The
  // call can fail, for example when the kernel's mask is larger than cpu_set_t; cores then stays
  // 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  // hardware_concurrency may itself return 0; the clamp below raises that to one thread.
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kDefaultMaxThreads);
}

// Everything that can fail is allocated before ap_state is touched, so an exception leaves the
// state as it was. Pointers already in ap_state are overwritten, not freed: a state in use must go
// through release_compiler_state first.
void init_compiler_state(CompilerState& ap_state) {
  auto lp_texts = std::make_unique<TextArena>();
  auto lp_empty_link_targets = std::make_unique<std::unordered_map<const Element*, Element*>>();
  auto lp_module_table = std::make_unique<std::vector<Module*>>();
  auto lp_definitions = std::make_unique<std::vector<Element*>>();
  auto lp_link_origins = std::make_unique<std::vector<LinkOrigin>>();
  auto lp_bracket_groups = std::make_unique<std::unordered_map<const Element*, std::uint32_t>>();
  auto lp_constants = std::make_unique<std::unordered_map<const Element*, const char*>>();
  // The pool is a raw pointer with no owner, so it is created last. An allocation that threw after
  // this line would leak it.
  ElementPool* lp_pool = create_element_pool();
  if (lp_pool == nullptr) throw std::bad_alloc();
  ap_state.modules = nullptr;
  ap_state.elements = nullptr;
  ap_state.definitions = lp_definitions.release();
  ap_state.definitions_listed = false;
  ap_state.table_name = nullptr;
  ap_state.const_table = false;
  ap_state.threads = 1;
  ap_state.parallel_min_bytes = kParallelMinBytes;
  ap_state.piece_bytes = kPieceBytes;
  ap_state.input_path = nullptr;
  ap_state.error_count = 0;
  ap_state.warning_count = 0;
  ap_state.failed = false;
  ap_state.texts = lp_texts.release();
  ap_state.pool = lp_pool;
  ap_state.created_elements = 0;
  ap_state.definition_bytes = 0;
  ap_state.keyword_c_names = 0;
  ap_state.merged = false;
  ap_state.empty_link_targets = lp_empty_link_targets.release();
  ap_state.module_table = lp_module_table.release();
  ap_state.link_origins = lp_link_origins.release();
  ap_state.keep_link_origins = false;
  ap_state.bracket_groups = lp_bracket_groups.release();
  ap_state.bracket_group_count = 0;
  ap_state.keep_bracket_groups = false;
  ap_state.constants = lp_constants.release();
  ap_state.console = nullptr;
  ap_state.observer = nullptr;
}

// Returns null when the pool has no record to give; the failed attempt is not counted. Fields are
// set one by one, so a new field of Element needs its own line here.
Element* new_element(CompilerState& ap_state, std::int32_t line, bool optional) {
  Element* lp_element = allocate_element(*ap_state.pool);
  if (lp_element == nullptr) return nullptr;
  ++ap_state.created_elements;
  lp_element->name = kUninitialisedName;
  lp_element->tag = kUninitialisedName;
  // Must be an empty string and not null, because free_elements reads link[0] without a test.
  lp_element->link = "";
  lp_element->type = ET_NULL;  // the caller sets the type at once
  lp_element->constrained = 0;
  lp_element->min_negative = 0;
  lp_element->max_negative = 0;
  lp_element->has_cardinality = 0;
  lp_element->is_plugin = 0;
  lp_element->is_copy = 0;
  lp_element->is_recursive = 0;
  lp_element->renamed = 0;
  lp_element->walk_mark = 0;
  lp_element->settled = 0;
  lp_element->linked = 0;
  lp_element->has_constant = 0;
  lp_element->line = line;
  lp_element->min = 0;
  lp_element->max = 0;
  lp_element->cardinality_min = -1;
  // parse_cardinality also stores -1 here for an open upper bound, as in [2..*].
  lp_element->cardinality_max = -1;
  lp_element->file = 0;
  lp_element->column = 0;
  lp_element->children = nullptr;
  lp_element->next = nullptr;
  lp_element->ref_count = 0;
  lp_element->row_index = 0;
  // An optional element gets the same bounds as a written [0..1].
  if (optional) {
    lp_element->has_cardinality = 1;
    lp_element->cardinality_min = 0;
    lp_element->cardinality_max = 1;
  }
  return lp_element;
}

// The counter is raised by new_element but not by clone_element, so clones do not show up in this
// figure.
std::int64_t elements_read(const CompilerState& ap_state) {
  return static_cast<std::int64_t>(ap_state.created_elements);
}

// Turns a name such as "my-type.v1" into "my_type_v1". Different names can end up the same: "a-b"
// and "a.b" both give "a_b".
std::string written_c_name(const Element& ap_element) {
  std::string c_name(ap_element.name);
  for (char& c : c_name) {
    if (c == '-' || c == '.' || c == ':') c = '_';
  }
  return c_name;
}

std::string c_name_of(const Element& ap_element) {
  std::string c_name = written_c_name(ap_element);
  // The trailing underscore is added only for elements marked as renamed, so "a_b" becomes "a_b_".
  // Code that needs the name without this mark uses written_c_name.
  if (ap_element.renamed) c_name += '_';
  return c_name;
}

// The copy is shallow: children and next point to the same records as in the source. free_elements
// leaves shared members alone only where is_copy is set or link is not empty, and is_copy is taken
// over from the source unchanged.
Element* clone_element(CompilerState& ap_state, const Element& ap_element) {
  Element* lp_copy = allocate_element(*ap_state.pool);
  if (lp_copy == nullptr) return nullptr;
  *lp_copy = ap_element;
  // Constants are kept in a table keyed by element address, so copying the record does not bring
  // the expression along. The clone needs an entry of its own.
  if (ap_element.has_constant &&
      !set_const_name(ap_state, *lp_copy, const_name_of(ap_state, ap_element))) {
    // Only the copy itself goes back to the pool; its members still belong to the source.
    release_element(*ap_state.pool, lp_copy);
    return nullptr;
  }
  return lp_copy;
}

const char* const_name_of(const CompilerState& ap_state, const Element& ap_element) {
  // The flag decides, not the table. free_elements does not remove table entries, so a record
  // placed at a formerly used address must not pick up the old expression.
  if (!ap_element.has_constant) return "";
  auto found = ap_state.constants->find(&ap_element);
  return found != ap_state.constants->end() ? found->second : "";
}

// Stores the pointer, not the text, so the text must live as long as the entry. A second call for
// the same element replaces the expression.
bool set_const_name(CompilerState& ap_state, Element& ap_element, const char* ap_expression) {
  try {
    (*ap_state.constants)[&ap_element] = ap_expression;
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a plain false, which clone_element and parse_const handle as
    // an ordinary failure.
    return false;
  }
  // Set only after the entry exists, so a failed insertion does not leave a newly set flag without
  // an expression.
  ap_element.has_constant = 1;
  return true;
}

void free_elements(CompilerState& ap_state, Element* ap_list) {
  // Member lists nest as deep as the input does, and releasing must not
  // need memory (it also runs after memory ran out). So the member lists
  // still to be released are chained behind the list being released,
  // through the `next` fields of records that are released anyway: each
  // record is passed once to find the end of the chain and once to be
  // released.
  Element* lp_tail = ap_list;
  while (lp_tail != nullptr && lp_tail->next != nullptr) lp_tail = lp_tail->next;
  // Example: for A, B where A has members C, D, the tail starts at B. Visiting A hangs C behind B
  // and moves the tail to D, so the release order is A, B, C, D.
  Element* lp_element = ap_list;
  while (lp_element != nullptr) {
    Element* lp_members = lp_element->children;
    // Copies and links do not own the members they point to; chaining those would release them
    // twice.
    if (lp_members != nullptr && !lp_element->is_copy && lp_element->link[0] == '\0') {
      lp_tail->next = lp_members;
      while (lp_tail->next != nullptr) lp_tail = lp_tail->next;
    }
    // Read after the members were chained, since for the last record this field has just been set
    // to them, and before the release, after which the record must not be read.
    Element* lp_next = lp_element->next;
    release_element(*ap_state.pool, lp_element);
    lp_element = lp_next;
  }
}

std::size_t live_element_count(const CompilerState& ap_state) {
  // The pool is null once release_compiler_state has run; the count is then 0.
  return ap_state.pool != nullptr ? live_elements(*ap_state.pool) : 0;
}

// Returns null for an index past the table and for a state whose table is already released.
const Module* module_at(const CompilerState& ap_state, std::uint32_t index) {
  if (ap_state.module_table == nullptr || index >= ap_state.module_table->size()) return nullptr;
  return (*ap_state.module_table)[index];
}

const char* file_of(const CompilerState& ap_state, const Element& ap_element) {
  const Module* lp_module = module_at(ap_state, ap_element.file);
  return lp_module != nullptr ? lp_module->path : nullptr;
}

SourcePlace place_of(const CompilerState& ap_state, const Element& ap_element) {
  return SourcePlace{file_of(ap_state, ap_element), ap_element.line,
                     static_cast<std::int32_t>(ap_element.column), 0};
}

namespace {

// Clears pointers without following any element, because the records may already be gone when this
// runs. Modules and plugs themselves stay.
void forget_elements(CompilerState& ap_state) {
  ap_state.elements = nullptr;
  if (ap_state.definitions != nullptr) ap_state.definitions->clear();
  ap_state.definitions_listed = false;
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    lp_module->elements = nullptr;
    for (Plug* lp_plug = lp_module->plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
      lp_plug->elements = nullptr;
    }
  }
}

}  // namespace

void abandon_elements(CompilerState& ap_state) {
  // The pointers are dropped only if the pool reports true. Otherwise the lists stay reachable and
  // release_compiler_state can still release them one by one.
  if (ap_state.pool != nullptr && release_all_elements(*ap_state.pool, false)) {
    forget_elements(ap_state);
  }
}

void discard_elements(CompilerState& ap_state) {
  // Unlike in abandon_elements, the result is not consulted: the lists are forgotten in every
  // case, even without a pool.
  if (ap_state.pool != nullptr) release_all_elements(*ap_state.pool, true);
  forget_elements(ap_state);
}

// The order matters: element lists go back to the pool before the pool is destroyed, and
// free_elements reads link texts, so the text arena goes after the lists.
void release_compiler_state(CompilerState& ap_state) {
  bool merged = ap_state.merged;
  if (ap_state.pool != nullptr) free_elements(ap_state, ap_state.elements);
  ap_state.elements = nullptr;
  Module* lp_module = ap_state.modules;
  while (lp_module != nullptr) {
    Module* lp_next_module = lp_module->next;
    // Once merged, every module's definitions lie in the merged list.
    if (!merged && ap_state.pool != nullptr) free_elements(ap_state, lp_module->elements);
    Plug* lp_plug = lp_module->plugs;
    while (lp_plug != nullptr) {
      Plug* lp_next_plug = lp_plug->next;
      // Plug lists are released whether or not the modules were merged; the merged list does not
      // cover them.
      if (ap_state.pool != nullptr) free_elements(ap_state, lp_plug->elements);
      PlugTarget* lp_target = lp_plug->targets;
      while (lp_target != nullptr) {
        PlugTarget* lp_next_target = lp_target->next;
        delete lp_target;
        lp_target = lp_next_target;
      }
      delete lp_plug;
      lp_plug = lp_next_plug;
    }
    ModuleReference* lp_reference = lp_module->references;
    while (lp_reference != nullptr) {
      ModuleReference* lp_next_reference = lp_reference->next;
      delete lp_reference;
      lp_reference = lp_next_reference;
    }
    delete lp_module;
    lp_module = lp_next_module;
  }
  ap_state.modules = nullptr;
  destroy_element_pool(ap_state.pool);
  ap_state.pool = nullptr;
  // Deleting null does nothing, and each pointer is reset because functions such as module_at test
  // for null.
  delete ap_state.texts;
  ap_state.texts = nullptr;
  delete ap_state.empty_link_targets;
  ap_state.empty_link_targets = nullptr;
  delete ap_state.module_table;
  ap_state.module_table = nullptr;
  delete ap_state.definitions;
  ap_state.definitions = nullptr;
  delete ap_state.link_origins;
  ap_state.link_origins = nullptr;
  delete ap_state.bracket_groups;
  ap_state.bracket_groups = nullptr;
  delete ap_state.constants;
  ap_state.constants = nullptr;
}

}  // namespace tdl
