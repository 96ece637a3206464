// Link expansion: members that name a definition take its type, value range,
// cardinality and (for structures and unions) its very member list.

#include <unordered_set>
#include <vector>

#include "model/console.h"
#include "resolution/tdlpostparse.h"

namespace tdl {

namespace {

// A chain of links resolves when the element's own link and at most nine
// further links lead to a definition that is not a link.
constexpr int kMaxLookups = 10;

void apply_cardinality_rule(CompilerState& ap_state, Element& ap_element,
                            const Element& ap_target) {
  if (!ap_element.has_cardinality) {
    ap_element.has_cardinality = ap_target.has_cardinality;
    ap_element.cardinality_min = ap_target.cardinality_min;
    ap_element.cardinality_max = ap_target.cardinality_max;
  } else if (ap_target.has_cardinality) {
    console_printf(
        "Illegal duplicate cardinality in original and target definitions of linked type %s "
        "from %s\n",
        ap_target.name, ap_element.name);
    ++ap_state.error_count;
  }
}

}  // namespace

// Expands one ET_LINK element against the top level of ap_module.
bool expand_link(Resolver& ap_resolver, const Module* ap_module, Element& ap_element) {
  CompilerState& state = *ap_resolver.state;
  const Module* lp_search = ap_module;
  for (int lookup = 0; lookup < kMaxLookups; ++lookup) {
    LinkReference reference;
    if (!split_link_reference(ap_resolver, ap_element.link, reference)) return false;
    if (reference.module != nullptr) lp_search = reference.module;
    Element* lp_target = ap_resolver.find_top_level(lp_search, reference.element_part);
    if (lp_target == nullptr) return false;
    apply_cardinality_rule(state, ap_element, *lp_target);
    if (lp_target->type == ET_LINK) {
      ap_element.link = lp_target->link;
      continue;
    }
    ap_element.type = lp_target->type;
    ap_element.constrained = lp_target->constrained;
    ap_element.min = lp_target->min;
    ap_element.max = lp_target->max;
    ap_element.min_negative = lp_target->min_negative;
    ap_element.max_negative = lp_target->max_negative;
    ap_element.children = lp_target->children;
    if (ap_element.children == nullptr && has_member_kind(lp_target->type)) {
      (*state.empty_link_targets)[&ap_element] = lp_target;
    }
    if (!has_member_kind(lp_target->type)) ap_element.link = "";
    return true;
  }
  return false;
}

// Member lists shared by grafted copies are met once per copy, and copies of
// copies multiply the meetings. A list is settled once a walk through it
// left no link unexpanded in it or below its inline members: links only ever
// leave ET_LINK and no list grows during this pass, so walking it again
// would change and print nothing, and it is skipped. A list with a failed
// link is walked again at each meeting, which reports the link again.

void expand_list_links(Resolver& ap_resolver, const Module* ap_module, Element* ap_list) {
  CompilerState& state = *ap_resolver.state;
  struct Frame {
    Element* list;
    Element* at;
    bool unsettled;
  };
  // Depth first: an element's members are walked before the element after it.
  std::vector<Frame> frames;
  frames.push_back({nullptr, ap_list, false});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    Element* lp_element = frame.at;
    if (lp_element == nullptr) {
      bool unsettled = frame.unsettled;
      Element* lp_list = frame.list;
      frames.pop_back();
      if (unsettled) {
        if (!frames.empty()) frames.back().unsettled = true;
      } else if (lp_list != nullptr) {
        lp_list->settled = 1;
      }
      continue;
    }
    frame.at = lp_element->next;
    if (has_member_kind(lp_element->type) && lp_element->link[0] == '\0') {
      // Members that came through a link are expanded where they are defined.
      Element* lp_members = lp_element->children;
      if (lp_members != nullptr && !lp_members->settled) {
        frames.push_back({lp_members, lp_members, false});
      }
    } else if (lp_element->type == ET_LINK) {
      if (!expand_link(ap_resolver, ap_module, *lp_element)) {
        console_printf("Error (Line: %d): Unable to expand definition of -%s- in -%s-\n",
                       lp_element->line, lp_element->link, lp_element->c_name);
        ++state.error_count;
        frame.unsettled = true;
      }
    }
  }
}

void expand_links(Resolver& ap_resolver) {
  for (Module* lp_module = ap_resolver.state->modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    expand_list_links(ap_resolver, lp_module, lp_module->elements);
  }
}

}  // namespace tdl
