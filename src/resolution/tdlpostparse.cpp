#include "resolution/tdlpostparse.h"

namespace tdl {

std::uint64_t NameIndex::hash_of(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash ^ (hash >> 29);
}

void NameIndex::reserve(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size <<= 1;
  if (size <= slots_.size()) return;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(size, Slot{0, nullptr});
  used_ = 0;
  // Re-adding in slot order could change which of two equal names comes
  // first only if both were stored, and add() never stores a second one.
  for (const Slot& slot : old) {
    if (slot.element != nullptr) add(slot.element);
  }
}

void NameIndex::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

void NameIndex::add(Element* ap_element) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  std::string_view name(ap_element->name);
  std::uint64_t hash = hash_of(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.element == nullptr) {
      slot = Slot{hash, ap_element};
      ++used_;
      return;
    }
    if (slot.hash == hash && name == slot.element->name) return;  // the first one stays
  }
}

Element* NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  std::uint64_t hash = hash_of(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.element == nullptr) return nullptr;
    if (slot.hash == hash && name == slot.element->name) return slot.element;
  }
}

Resolver::Resolver(CompilerState& ap_state) : state(&ap_state) {
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    modules.emplace(lp_module->name, lp_module);  // the first module of a name wins
    auto& index = top_level[lp_module];
    std::size_t count = 0;
    for (Element* e = lp_module->elements; e != nullptr; e = e->next) ++count;
    index.reserve(count);
    for (Element* e = lp_module->elements; e != nullptr; e = e->next) index.add(e);
  }
}

Element* Resolver::find_top_level(const Module* ap_module, std::string_view name) const {
  auto module_index = top_level.find(ap_module);
  if (module_index == top_level.end()) return nullptr;
  return module_index->second.find(name);
}

void Resolver::add_top_level(const Module* ap_module, Element* ap_first_added) {
  auto& index = top_level[ap_module];
  for (Element* e = ap_first_added; e != nullptr; e = e->next) index.add(e);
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
  mark_recursion_and_rename(ap_state, ap_state.elements);
  return 1;
}

}  // namespace tdl
