// Plug grafting: copies of a plug body's top-level elements are appended to
// every definition its into-list names. Copies are shallow: they share the
// member lists of the plug elements.

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/parallel.h"
#include "resolution/passes.h"

namespace tdl {

namespace {

// Member lists are searched by name many times when many targets pass
// through them; long lists get an index on first use. Lists only grow at
// their end while grafting, so an index stays true by adding what is appended.
constexpr int kIndexedListLength = 8;

class ListLookup {
 public:
  Element* find(Element* ap_list, std::string_view name) {
    auto indexed = indexes_.find(ap_list);
    if (indexed == indexes_.end()) {
      int length = 0;
      for (Element* e = ap_list; e != nullptr; e = e->next) {
        if (name == e->name) return e;
        if (++length == kIndexedListLength) break;
      }
      if (length < kIndexedListLength) return nullptr;
      indexed = index(ap_list);
    }
    return indexed->second.find(name);
  }

  // ap_known: an element of the list known to lie at or before its end, or
  // nullptr.
  Element* tail(Element* ap_list, Element* ap_known) {
    // Most lists are grafted into once: their last element needs no entry.
    if (ap_known != nullptr && ap_known->next == nullptr) return ap_known;
    auto cached = tails_.find(ap_list);
    Element* lp_last = cached != tails_.end() ? cached->second
                       : ap_known != nullptr  ? ap_known
                                              : ap_list;
    while (lp_last->next != nullptr) lp_last = lp_last->next;
    tails_[ap_list] = lp_last;
    return lp_last;
  }

  void appended(Element* ap_list, Element* ap_first_added) {
    auto indexed = indexes_.find(ap_list);
    if (indexed == indexes_.end()) return;
    for (Element* e = ap_first_added; e != nullptr; e = e->next) indexed->second.add(e);
  }

 private:
  // Member names come from the input: the index is the keyed one of the top
  // level, which crafted names cannot flood.
  using Index = std::unordered_map<Element*, NameIndex>;

  Index::iterator index(Element* ap_list) {
    auto [entry, inserted] = indexes_.try_emplace(ap_list);
    if (inserted) {
      for (Element* e = ap_list; e != nullptr; e = e->next) entry->second.add(e);
    }
    return entry;
  }

  Index indexes_;
  std::unordered_map<Element*, Element*> tails_;
};

// Where a target is written: in the file of the plug that names it.
SourcePlace place_of_target(const Module& ap_module, const PlugTarget& ap_target) {
  return SourcePlace{ap_module.path, ap_target.line, ap_target.column, 0};
}

void report_target(CompilerState& ap_state, const Module& ap_module,
                   const PlugTarget& ap_target) {
  diagnose(ap_state, SEVERITY_ERROR, FORM_LINE, DIAG_UNRESOLVED_PLUG_TARGET, true,
           place_of_target(ap_module, ap_target), "Unable to locate definition -%s-",
           ap_target.path);
}

// Every member list inside a plug body, as written. No copy of a plug's
// elements exists before the plug itself is grafted, so nothing else can
// have been appended below its body yet.
std::unordered_set<const Element*> body_lists(const Element* ap_body) {
  std::unordered_set<const Element*> lists;
  std::vector<const Element*> pending{ap_body};
  while (!pending.empty()) {
    const Element* lp_list = pending.back();
    pending.pop_back();
    for (const Element* e = lp_list; e != nullptr; e = e->next) {
      if (e->children != nullptr && lists.insert(e->children).second) {
        pending.push_back(e->children);
      }
    }
  }
  return lists;
}

Element* copy_plug_body(CompilerState& ap_state, const Element* ap_body) {
  Element* lp_first = nullptr;
  Element** lp_tail = &lp_first;
  for (const Element* e = ap_body; e != nullptr; e = e->next) {
    // A target that got part of the body would be written as if that were
    // all of it: exhausted memory ends the run here as anywhere else in the
    // resolution.
    Element* lp_copy = clone_element(ap_state, *e);
    if (lp_copy == nullptr) throw std::bad_alloc();
    lp_copy->is_copy = 1;
    lp_copy->next = nullptr;
    if (ap_state.keep_bracket_groups) {
      auto group = ap_state.bracket_groups->find(e);
      if (group != ap_state.bracket_groups->end()) {
        std::uint32_t number = group->second;
        (*ap_state.bracket_groups)[lp_copy] = number;
      }
    }
    *lp_tail = lp_copy;
    lp_tail = &lp_copy->next;
  }
  return lp_first;
}

// Where a target's path leads: the member list its copies are appended to.
struct TargetPlace {
  Module* start = nullptr;  // the module the path is looked up in
  Element* list = nullptr;  // nullptr: not located
  Element* root = nullptr;  // the top-level definition the path starts at
  bool top_level = true;    // the list is the module's top level
};

// Follows a target's path; find_member(list, name) looks a name up in a
// member list, first match. False when the module part names no module or
// the path leads nowhere (or to an element without members).
template <typename FindMember>
bool locate_target(const Resolver& ap_resolver, Module& ap_module, const PlugTarget& ap_target,
                   FindMember&& find_member, TargetPlace& ap_place) {
  LinkReference reference;
  if (!split_link_reference(ap_resolver, ap_target.path, reference)) return false;
  Module* lp_start = reference.module != nullptr ? reference.module : &ap_module;
  Element* lp_list = lp_start->elements;
  bool top_level = true;
  std::string_view path = reference.element_part;
  std::size_t position = 0;
  Element* lp_root = nullptr;
  while (position < path.size()) {
    std::size_t dot = path.find('.', position);
    std::string_view part = path.substr(
        position, dot == std::string_view::npos ? std::string_view::npos : dot - position);
    position = dot == std::string_view::npos ? path.size() : dot + 1;
    if (lp_list == nullptr) return false;
    Element* lp_found =
        top_level ? ap_resolver.find_top_level(lp_start, part) : find_member(lp_list, part);
    if (lp_found == nullptr) return false;
    if (top_level) lp_root = lp_found;
    lp_list = lp_found->children;
    top_level = false;
  }
  if (lp_list == nullptr) return false;
  ap_place = TargetPlace{lp_start, lp_list, lp_root, top_level};
  return true;
}

// A target located before any plug is grafted, on the run's threads.
struct LocatedTarget {
  TargetPlace place;        // place.list nullptr: to be located in order
  Element* tail = nullptr;  // the list's last element then; nullptr: unknown
  bool recursive = false;
};

// Grafting appends to the end of lists and never changes an element's
// members, and every lookup keeps the first of a name: a path that leads
// somewhere before grafting leads to the same list at its turn. A path that
// leads nowhere may lead somewhere once earlier plugs are grafted, so only
// those are looked up again in order. The walks here read and write nothing
// shared: lists are searched from their start, at most kWalkedOnThreads
// elements, and a longer one leaves its target to the lookup in order.
constexpr int kWalkedOnThreads = 64;

Element* first_of_name(Element* ap_list, std::string_view name) {
  int length = 0;
  for (Element* e = ap_list; e != nullptr && length < kWalkedOnThreads; e = e->next, ++length) {
    if (name == e->name) return e;
  }
  return nullptr;
}

Element* last_of(Element* ap_list) {
  int length = 0;
  Element* lp_last = ap_list;
  while (lp_last->next != nullptr) {
    if (++length == kWalkedOnThreads) return nullptr;
    lp_last = lp_last->next;
  }
  return lp_last;
}

std::vector<LocatedTarget> locate_on_threads(const Resolver& ap_resolver) {
  struct PlugOf {
    Module* module;
    const Plug* plug;
    std::size_t first;  // of its targets in the result
  };
  std::vector<PlugOf> plugs;
  std::size_t targets = 0;
  for (Module* lp_module = ap_resolver.state->modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    for (const Plug* lp_plug = lp_module->plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
      if (lp_plug->targets == nullptr) continue;
      plugs.push_back({lp_module, lp_plug, targets});
      for (const PlugTarget* t = lp_plug->targets; t != nullptr; t = t->next) ++targets;
    }
  }
  std::vector<LocatedTarget> located(targets);
  constexpr std::size_t kPlugsPerChunk = 64;
  run_chunks(ap_resolver.state->threads, (plugs.size() + kPlugsPerChunk - 1) / kPlugsPerChunk,
             [&](std::size_t chunk) {
               std::size_t end = std::min(plugs.size(), (chunk + 1) * kPlugsPerChunk);
               for (std::size_t p = chunk * kPlugsPerChunk; p < end; ++p) {
                 const PlugOf& of = plugs[p];
                 std::unordered_set<const Element*> own_lists;
                 bool own_lists_known = false;
                 std::size_t at = of.first;
                 for (const PlugTarget* t = of.plug->targets; t != nullptr; t = t->next, ++at) {
                   TargetPlace place;
                   if (!locate_target(ap_resolver, *of.module, *t, first_of_name, place)) continue;
                   // Before grafting no path reaches a plug body's lists (only
                   // its copies lead there), so no target found here is
                   // refused; the check keeps both lookups deciding alike.
                   if (!own_lists_known) {
                     own_lists = body_lists(of.plug->elements);
                     own_lists_known = true;
                   }
                   LocatedTarget& out = located[at];
                   out.place = place;
                   out.tail = last_of(place.list);
                   out.recursive = own_lists.count(place.list) != 0;
                 }
               }
             });
  return located;
}

// ap_located: the targets located on threads, in plug order, read from
// ap_next on; nullptr: every target is located here.
void graft_module_plugs(Resolver& ap_resolver, Module& ap_module, ListLookup& lookup,
                        const LocatedTarget* ap_located, std::size_t& ap_next) {
  CompilerState& state = *ap_resolver.state;
  auto find_member = [&lookup](Element* ap_list, std::string_view name) {
    return lookup.find(ap_list, name);
  };
  for (Plug* lp_plug = ap_module.plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
    if (lp_plug->targets == nullptr) continue;
    // Grafting the plug appends nothing to its own body's lists (that is
    // refused below), so they are the same whenever they are gathered.
    std::unordered_set<const Element*> own_lists;
    bool own_lists_known = false;
    bool copied = false;
    bool shares_lists = false;
    for (PlugTarget* lp_target = lp_plug->targets; lp_target != nullptr;
         lp_target = lp_target->next) {
      const LocatedTarget* lp_known = ap_located != nullptr ? &ap_located[ap_next++] : nullptr;
      TargetPlace place;
      Element* lp_tail = nullptr;
      bool recursive = false;
      if (lp_known != nullptr && lp_known->place.list != nullptr) {
        place = lp_known->place;
        lp_tail = lp_known->tail;
        recursive = lp_known->recursive;
      } else {
        if (!locate_target(ap_resolver, ap_module, *lp_target, find_member, place)) {
          report_target(state, ap_module, *lp_target);
          continue;
        }
        if (!own_lists_known) {
          own_lists = body_lists(lp_plug->elements);
          own_lists_known = true;
        }
        recursive = own_lists.count(place.list) != 0;
      }
      Element* lp_list = place.list;
      Element* lp_root = place.root;
      if (recursive) {
        // The list would hold (through copies) an element whose members lead
        // back to the list itself; no walk over it would end.
        diagnose(state, SEVERITY_ERROR, FORM_LINE, DIAG_RECURSIVE_PLUG, true,
                 place_of_target(ap_module, *lp_target),
                 "Illegal recursive plug extension into -%s-", lp_target->path);
        continue;
      }
      Element* lp_copies = copy_plug_body(state, lp_plug->elements);
      if (lp_copies == nullptr) continue;
      lookup.tail(lp_list, lp_tail)->next = lp_copies;
      if (!copied) {
        ap_resolver.copied_plug_bodies.push_back(lp_plug->elements);
        // The copies share the body's member lists, if it has any: those
        // of its elements, below which any other list of the body lies.
        for (const Element* e = lp_plug->elements; e != nullptr && !shares_lists; e = e->next) {
          shares_lists = e->children != nullptr;
        }
      }
      ap_resolver.grafts.push_back({lp_root, lp_plug->elements, shares_lists});
      copied = true;
      if (place.top_level) {
        ap_resolver.add_top_level(place.start, lp_copies);
      } else {
        lookup.appended(lp_list, lp_copies);
      }
    }
  }
}

}  // namespace

void graft_plugs(Resolver& ap_resolver) {
  ListLookup lookup;
  // The paths are followed on the run's threads first; in order, only what
  // they did not locate is looked up again.
  std::vector<LocatedTarget> located;
  if (runs_on_threads(*ap_resolver.state)) located = locate_on_threads(ap_resolver);
  const LocatedTarget* lp_located = located.empty() ? nullptr : located.data();
  std::size_t next = 0;
  for (Module* lp_module = ap_resolver.state->modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    if (lp_module->plugs != nullptr) {
      graft_module_plugs(ap_resolver, *lp_module, lookup, lp_located, next);
    }
  }
}

}  // namespace tdl
