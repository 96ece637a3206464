// Plug grafting: copies of a plug body's top-level elements are appended to
// every definition its into-list names. Copies are shallow: they share the
// member lists of the plug elements.

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

  Element* tail(Element* ap_list) {
    auto cached = tails_.find(ap_list);
    Element* lp_last = cached != tails_.end() ? cached->second : ap_list;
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

void graft_module_plugs(Resolver& ap_resolver, Module& ap_module, ListLookup& lookup) {
  CompilerState& state = *ap_resolver.state;
  for (Plug* lp_plug = ap_module.plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
    if (lp_plug->targets == nullptr) continue;
    std::unordered_set<const Element*> own_lists = body_lists(lp_plug->elements);
    bool copied = false;
    for (PlugTarget* lp_target = lp_plug->targets; lp_target != nullptr;
         lp_target = lp_target->next) {
      LinkReference reference;
      if (!split_link_reference(ap_resolver, lp_target->path, reference)) {
        report_target(state, ap_module, *lp_target);
        continue;
      }
      Module* lp_start = reference.module != nullptr ? reference.module : &ap_module;
      Element* lp_list = lp_start->elements;
      bool top_level = true;
      std::string_view path = reference.element_part;
      std::size_t position = 0;
      bool located = true;
      Element* lp_root = nullptr;  // the top-level definition the path starts at
      while (position < path.size()) {
        std::size_t dot = path.find('.', position);
        std::string_view part = path.substr(
            position, dot == std::string_view::npos ? std::string_view::npos : dot - position);
        position = dot == std::string_view::npos ? path.size() : dot + 1;
        if (lp_list == nullptr) {
          located = false;
          break;
        }
        Element* lp_found =
            top_level ? ap_resolver.find_top_level(lp_start, part) : lookup.find(lp_list, part);
        if (lp_found == nullptr) {
          located = false;
          break;
        }
        if (top_level) lp_root = lp_found;
        lp_list = lp_found->children;
        top_level = false;
      }
      if (!located || lp_list == nullptr) {
        report_target(state, ap_module, *lp_target);
        continue;
      }
      if (own_lists.count(lp_list) != 0) {
        // The list would hold (through copies) an element whose members lead
        // back to the list itself; no walk over it would end.
        diagnose(state, SEVERITY_ERROR, FORM_LINE, DIAG_RECURSIVE_PLUG, true,
                 place_of_target(ap_module, *lp_target),
                 "Illegal recursive plug extension into -%s-", lp_target->path);
        continue;
      }
      Element* lp_copies = copy_plug_body(state, lp_plug->elements);
      if (lp_copies == nullptr) continue;
      lookup.tail(lp_list)->next = lp_copies;
      if (lp_root != nullptr) ap_resolver.grafted_definitions.insert(lp_root);
      ap_resolver.grafts.push_back({lp_root, lp_plug->elements, !own_lists.empty()});
      if (!copied) ap_resolver.copied_plug_bodies.push_back(lp_plug->elements);
      copied = true;
      if (top_level) {
        ap_resolver.add_top_level(lp_start, lp_copies);
      } else {
        lookup.appended(lp_list, lp_copies);
      }
    }
  }
}

}  // namespace

void graft_plugs(Resolver& ap_resolver) {
  ListLookup lookup;
  for (Module* lp_module = ap_resolver.state->modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    if (lp_module->plugs != nullptr) graft_module_plugs(ap_resolver, *lp_module, lookup);
  }
}

}  // namespace tdl
