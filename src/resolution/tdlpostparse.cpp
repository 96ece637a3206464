#include "resolution/tdlpostparse.h"

namespace tdl {

Resolver::Resolver(CompilerState& ap_state) : state(&ap_state) {
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    modules.emplace(lp_module->name, lp_module);  // the first module of a name wins
    auto& index = top_level[lp_module];
    std::size_t count = 0;
    for (Element* e = lp_module->elements; e != nullptr; e = e->next) ++count;
    index.reserve(count);
    for (Element* e = lp_module->elements; e != nullptr; e = e->next) index.emplace(e->name, e);
  }
}

Element* Resolver::find_top_level(const Module* ap_module, std::string_view name) const {
  auto module_index = top_level.find(ap_module);
  if (module_index == top_level.end()) return nullptr;
  auto found = module_index->second.find(name);
  return found == module_index->second.end() ? nullptr : found->second;
}

void Resolver::add_top_level(const Module* ap_module, Element* ap_first_added) {
  auto& index = top_level[ap_module];
  for (Element* e = ap_first_added; e != nullptr; e = e->next) index.emplace(e->name, e);
}

bool split_link_reference(const Resolver& ap_resolver, const char* ap_link,
                          LinkReference& ap_reference) {
  std::string_view text(ap_link);
  ap_reference = LinkReference{};
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    ap_reference.element_part = text;
    return true;
  }
  ap_reference.has_module_part = true;
  if (colon + 1 >= text.size() || text[colon + 1] != ':') {
    ap_reference.well_formed = false;
    return false;
  }
  std::string_view rest = text.substr(colon + 2);
  ap_reference.element_part = rest.substr(0, rest.find(':'));
  auto found = ap_resolver.modules.find(text.substr(0, colon));
  if (found == ap_resolver.modules.end()) return false;
  ap_reference.module = found->second;
  return true;
}

void merge_modules(CompilerState& ap_state) {
  ap_state.elements = ap_state.modules->elements;
  ap_state.merged = true;
  Element* lp_last = ap_state.elements;
  while (lp_last->next != nullptr) lp_last = lp_last->next;
  for (Module* lp_module = ap_state.modules->next; lp_module != nullptr;
       lp_module = lp_module->next) {
    if (lp_module->elements == nullptr) continue;
    lp_last->next = lp_module->elements;
    while (lp_last->next != nullptr) lp_last = lp_last->next;
  }
}

int resolve_definitions(CompilerState& ap_state) {
  if (ap_state.modules == nullptr || ap_state.modules->elements == nullptr) return 0;
  Resolver resolver(ap_state);
  graft_plugs(resolver);
  expand_links(resolver);
  merge_modules(ap_state);
  mark_recursion(ap_state.elements);
  rename_keyword_clashes(ap_state, ap_state.elements);
  return 1;
}

}  // namespace tdl
