// The passes of the resolution and the lookup tables they share; the
// entry point that runs them is in resolution/tdlpostparse.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/tdl.h"

namespace tdl {

// Names -> the first record of each name: definitions of one list, or the
// modules of a run (or any other text field, kKey). Open addressing over a
// flat array: schemas hold hundreds of thousands of definitions and every
// link looks one up. The hash is keyed per run, so that names crafted to
// collide cannot make the probe sequences long.
template <typename Record, const char* Record::*kKey = &Record::name>
class FirstByName {
 public:
  void reserve(std::size_t count);
  // Empties the index and makes room for count records, in time that
  // depends on count only, so that one index can serve many lists.
  void clear(std::size_t count);
  // Adds the record unless an earlier one has its name.
  void add(Record* ap_record);
  // The same; returns the earlier record of its name, or nullptr when the
  // record was added.
  Record* first_or_add(Record* ap_record);
  // The hash of a name, as the indexes hash it.
  static std::uint64_t hash_of(std::string_view name);
  // The same, with the record's name hashed already (hash_of).
  Record* first_or_add(Record* ap_record, std::uint64_t hash);
  // Adds records[i] (hashed as hashes[i]) for every i in order, as
  // first_or_add one after the other would, on up to `threads` threads when
  // the index is empty; appends (i, the earlier record of its name) to
  // repeats, in order, for each record not added.
  void add_all(const std::vector<Record*>& records, const std::vector<std::uint64_t>& hashes,
               int threads, std::vector<std::pair<std::size_t, Record*>>& repeats);
  Record* find(std::string_view name) const;
  // The most slots a lookup of a stored name probes (for tests).
  std::size_t longest_probe() const;

 private:
  struct Slot {
    std::uint64_t hash;
    Record* record;  // nullptr: free
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

using NameIndex = FirstByName<Element>;
using TagIndex = FirstByName<Element, &Element::tag>;
using ModuleIndex = FirstByName<Module>;

// Lookup tables shared by the passes. Every lookup keeps first-match
// semantics: the first module of a name, the first definition of a name.
struct Resolver {
  CompilerState* state;
  ModuleIndex modules;  // by the name of each module's module statement
  // Per module: name -> first top-level definition of that name.
  std::unordered_map<const Module*, NameIndex> top_level;
  // Per module: the top-level definitions that an earlier one's name hides
  // from links, each with that earlier one, in list order. Found as the
  // index is filled, so that checking costs no lookup.
  struct Repeat {
    const Element* element;
    const Element* first;
  };
  std::unordered_map<const Module*, std::vector<Repeat>> repeated_names;
  // Expanded top-level links -> every definition their lookups found, in
  // lookup order: reached[begin, begin + count). A member that meets such a
  // link expanded stops there, so what the link's chain went on to find is
  // known only from here.
  struct Reach {
    std::size_t begin;
    std::size_t count;
  };
  std::unordered_map<const Element*, Reach> reaches;
  std::vector<Element*> reached;
  // Definitions newly referenced whose reaches are still to be followed.
  std::vector<const Element*> pending_references;
  // Every graft, in grafting order: the top-level definition its target
  // path started at (nullptr: grafted into a module's top level), and the
  // plug's body, whose member lists (if it has any) the copies share with
  // every other copy of the body.
  struct Graft {
    const Element* root;
    const Element* body;
    bool shares_lists;
  };
  std::vector<Graft> grafts;
  // The bodies of the plugs that were grafted somewhere, in grafting order:
  // their elements' member lists are shared by the copies.
  std::vector<const Element*> copied_plug_bodies;

  // Per module: its top-level definitions in list order, kept true as
  // copies are appended. Walks over every definition take them from here:
  // their records lie far apart, and following a list waits on memory at
  // every step.
  std::unordered_map<const Module*, std::vector<Element*>> definitions;

  explicit Resolver(CompilerState& ap_state);
  // Takes the definitions from the reader's list when it has one that
  // agrees with the modules' lists; false when they must be walked.
  bool take_listed_definitions();
  // A module's definitions (empty for a module without any).
  const std::vector<Element*>& definitions_of(const Module* ap_module) const;
  Element* find_top_level(const Module* ap_module, std::string_view name) const;
  // Keeps the index true after elements were appended to a module's top level.
  void add_top_level(const Module* ap_module, Element* ap_first_added);
};

// The two parts of a reference text: "name", "module::name" or a path such
// as "module::a.b.c". A text with a ':' not followed by a second ':' has no
// valid form (well_formed is false).
struct LinkReference {
  std::string_view element_part;
  Module* module = nullptr;  // the module named by the module part, if any
  bool has_module_part = false;
  bool well_formed = true;
};

// Splits a reference and finds the module its module part names. Returns
// false when the module part names no module (or the text is ill-formed).
bool split_link_reference(const Resolver& ap_resolver, const char* ap_link,
                          LinkReference& ap_reference);

void graft_plugs(Resolver& ap_resolver);
void expand_links(Resolver& ap_resolver);
// Joins the modules' definitions into the run's one list (state.elements,
// state.definitions).
void merge_modules(Resolver& ap_resolver);
// Marks the members that lead back to a list above them as recursive and
// renames every c_name that is a C or C++ keyword, in one walk that visits
// every member list once. Without names to change, a large run gathers
// each shared list's links on threads (over the merged definitions, when
// ap_list is their list). Returns the number of member lists walked.
std::size_t mark_recursion_and_rename(const Resolver& ap_resolver, Element* ap_list);
// Whether mark_recursion_and_rename gathers the links on threads: no name to
// change, more than one thread and a run large enough.
bool recursion_marks_on_threads(const Resolver& ap_resolver);
// Reports what the resolved definitions say that breaks the wire or cannot
// mean what was written: duplicate tags (errors), duplicate member and
// definition names, reversed value ranges and imports of modules that no
// file of the run defines (warnings). Each is reported once, where it is
// written, module by module.
void check_definitions(const Resolver& ap_resolver);

}  // namespace tdl
