#include "resolution/tdlpostparse.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "model/parallel.h"
#include "resolution/passes.h"

namespace tdl {

namespace {

// The key of this run's name hashes. Names come from the input, so a hash
// that the input could predict would let crafted names share one probe
// sequence and make every lookup walk all of them; with a key drawn for
// each run no input can aim at one.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

HashKey draw_hash_key() {
  HashKey key{0x736f6d6570736575ull, 0x646f72616e646f6dull};
  try {
    std::random_device device;
    key.k0 ^= (std::uint64_t{device()} << 32) ^ device();
    key.k1 ^= (std::uint64_t{device()} << 32) ^ device();
  } catch (const std::runtime_error&) {
    // No random device: the clock and the place of the stack still differ
    // from run to run. (Exhausted memory is left to the program's handler.)
    int place = 0;
    key.k0 ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 ^= reinterpret_cast<std::uintptr_t>(&place);
  }
  return key;
}

const HashKey& hash_key() {
  static const HashKey key = draw_hash_key();
  return key;
}

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3: a keyed hash whose collisions cannot be found without the key.
std::uint64_t keyed_hash(std::string_view name) {
  const HashKey& key = hash_key();
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.absorb(m);
  }
  std::uint64_t last = std::uint64_t{name.size() & 0xff} << 56;
  for (std::size_t i = 0; i < left; ++i)
    last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Slots for count records: at most half of them used.
std::size_t slots_for(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size <<= 1;
  return size;
}

}  // namespace

template <typename Record, const char* Record::*kKey>
std::size_t FirstByName<Record, kKey>::longest_probe() const {
  std::size_t longest = 0;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].record == nullptr) continue;
    std::size_t probes = ((i - slots_[i].hash) & mask) + 1;
    if (probes > longest) longest = probes;
  }
  return longest;
}

template <typename Record, const char* Record::*kKey>
void FirstByName<Record, kKey>::reserve(std::size_t count) {
  std::size_t size = slots_for(count);
  if (size <= slots_.size()) return;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(size, Slot{0, nullptr});
  used_ = 0;
  // Re-adding in slot order could change which of two equal names comes
  // first only if both were stored, and add() never stores a second one.
  for (const Slot& slot : old) {
    if (slot.record != nullptr) add(slot.record);
  }
}

template <typename Record, const char* Record::*kKey>
void FirstByName<Record, kKey>::clear(std::size_t count) {
  slots_.assign(slots_for(count), Slot{0, nullptr});
  used_ = 0;
}

template <typename Record, const char* Record::*kKey>
void FirstByName<Record, kKey>::grow() {
  reserve(slots_.empty() ? 8 : slots_.size());
}

template <typename Record, const char* Record::*kKey>
void FirstByName<Record, kKey>::add(Record* ap_record) {
  first_or_add(ap_record);
}

template <typename Record, const char* Record::*kKey>
std::uint64_t FirstByName<Record, kKey>::hash_of(std::string_view name) {
  return keyed_hash(name);
}

template <typename Record, const char* Record::*kKey>
Record* FirstByName<Record, kKey>::first_or_add(Record* ap_record) {
  return first_or_add(ap_record, keyed_hash(ap_record->*kKey));
}

template <typename Record, const char* Record::*kKey>
Record* FirstByName<Record, kKey>::first_or_add(Record* ap_record, std::uint64_t hash) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  std::string_view name(ap_record->*kKey);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.record == nullptr) {
      slot = Slot{hash, ap_record};
      ++used_;
      return nullptr;
    }
    if (slot.hash == hash && name == slot.record->*kKey) return slot.record;  // the first one stays
  }
}

// On threads the slots are cut into one stretch per thread: each thread
// adds, in order, the records whose probe starts in its stretch, as long as
// the probe stays inside it. Records of one name start at one slot, so the
// first of a name is met first by the one thread that has them; a record
// whose probe would leave the stretch is left, with every later one of its
// name (whose probes take the same slots, only fuller), to this thread,
// which adds them in order once the threads are done.
template <typename Record, const char* Record::*kKey>
void FirstByName<Record, kKey>::add_all(const std::vector<Record*>& records,
                                        const std::vector<std::uint64_t>& hashes, int threads,
                                        std::vector<std::pair<std::size_t, Record*>>& repeats) {
  constexpr std::size_t kFewRecords = 4096;
  reserve(used_ + records.size());
  if (threads <= 1 || used_ != 0 || records.size() < kFewRecords) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (Record* lp_first = first_or_add(records[i], hashes[i])) repeats.emplace_back(i, lp_first);
    }
    return;
  }
  const std::size_t size = slots_.size();
  const std::size_t mask = size - 1;
  const std::size_t stretches = static_cast<std::size_t>(threads);
  struct Stretch {
    std::size_t added = 0;
    std::vector<std::pair<std::size_t, Record*>> repeats;
    std::vector<std::size_t> left;  // records whose probe leaves the stretch
  };
  std::vector<Stretch> done(stretches);
  run_chunks(threads, stretches, [&](std::size_t s) {
    const std::size_t begin = s * size / stretches;
    const std::size_t end = (s + 1) * size / stretches;
    Stretch& out = done[s];
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::size_t at = hashes[i] & mask;
      if (at < begin || at >= end) continue;
      std::string_view name(records[i]->*kKey);
      for (;; ++at) {
        if (at == end) {
          out.left.push_back(i);
          break;
        }
        Slot& slot = slots_[at];
        if (slot.record == nullptr) {
          slot = Slot{hashes[i], records[i]};
          ++out.added;
          break;
        }
        if (slot.hash == hashes[i] && name == slot.record->*kKey) {
          out.repeats.emplace_back(i, slot.record);
          break;
        }
      }
    }
  });
  std::vector<std::size_t> left;
  std::size_t first_repeat = repeats.size();
  for (Stretch& stretch : done) {
    used_ += stretch.added;
    left.insert(left.end(), stretch.left.begin(), stretch.left.end());
    repeats.insert(repeats.end(), stretch.repeats.begin(), stretch.repeats.end());
  }
  std::sort(left.begin(), left.end());
  for (std::size_t i : left) {
    if (Record* lp_first = first_or_add(records[i], hashes[i])) repeats.emplace_back(i, lp_first);
  }
  std::sort(repeats.begin() + static_cast<std::ptrdiff_t>(first_repeat), repeats.end());
}

template <typename Record, const char* Record::*kKey>
Record* FirstByName<Record, kKey>::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  std::uint64_t hash = keyed_hash(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == nullptr) return nullptr;
    if (slot.hash == hash && name == slot.record->*kKey) return slot.record;
  }
}

template class FirstByName<Element>;
template class FirstByName<Element, &Element::tag>;
template class FirstByName<Module>;

Resolver::Resolver(CompilerState& ap_state) : state(&ap_state) {
  if (ap_state.module_table != nullptr) modules.reserve(ap_state.module_table->size());
  // Every module's definitions, taken from their lists once; their names
  // are hashed on the run's threads where the run is large enough, then
  // added in list order, so that the first of a name is the one kept.
  std::vector<std::vector<std::uint64_t>> hashes;
  if (!take_listed_definitions()) {
    for (Module* lp_module = ap_state.modules; lp_module != nullptr;
         lp_module = lp_module->next) {
      std::vector<Element*>& list = definitions[lp_module];
      list.clear();
      for (Element* e = lp_module->elements; e != nullptr; e = e->next) list.push_back(e);
    }
  }
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    hashes.emplace_back(definitions[lp_module].size());
  }
  constexpr std::size_t kChunk = 4096;
  const bool on_threads = runs_on_threads(ap_state);
  std::size_t m = 0;
  for (Module* lp_module = ap_state.modules; lp_module != nullptr;
       lp_module = lp_module->next, ++m) {
    const std::vector<Element*>& list = definitions[lp_module];
    std::vector<std::uint64_t>& hash = hashes[m];
    run_chunks(on_threads ? ap_state.threads : 1, (list.size() + kChunk - 1) / kChunk,
               [&](std::size_t chunk) {
                 std::size_t end = std::min(list.size(), (chunk + 1) * kChunk);
                 for (std::size_t i = chunk * kChunk; i < end; ++i) {
                   hash[i] = keyed_hash(list[i]->name);
                 }
               });
    modules.add(lp_module);  // the first module of a name wins
    std::vector<std::pair<std::size_t, Element*>> repeats;
    top_level[lp_module].add_all(list, hash, on_threads ? ap_state.threads : 1, repeats);
    if (repeats.empty()) continue;
    std::vector<Repeat>& repeated = repeated_names[lp_module];
    for (const auto& [i, lp_first] : repeats) repeated.push_back({list[i], lp_first});
  }
}

bool Resolver::take_listed_definitions() {
  CompilerState& run = *state;
  if (!run.definitions_listed) return false;
  run.definitions_listed = false;
  // The reader's list holds the modules' definitions one module after the
  // other; each module's stretch must begin at its first definition and end
  // at its last, or the lists are walked instead.
  const std::vector<Element*>& listed = *run.definitions;
  std::size_t at = 0;
  for (Module* lp_module = run.modules; lp_module != nullptr; lp_module = lp_module->next) {
    std::vector<Element*>& list = definitions[lp_module];
    list.clear();
    if (lp_module->elements == nullptr) continue;
    if (at == listed.size() || listed[at] != lp_module->elements) return false;
    const Element* lp_next_first = nullptr;
    for (const Module* m = lp_module->next; m != nullptr && lp_next_first == nullptr; m = m->next) {
      lp_next_first = m->elements;
    }
    std::size_t begin = at;
    while (at < listed.size() && listed[at] != lp_next_first) ++at;
    if (listed[at - 1]->next != nullptr) return false;
    list.assign(listed.begin() + static_cast<std::ptrdiff_t>(begin),
                listed.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return at == listed.size();
}

const std::vector<Element*>& Resolver::definitions_of(const Module* ap_module) const {
  static const std::vector<Element*> kNone;
  auto found = definitions.find(ap_module);
  return found != definitions.end() ? found->second : kNone;
}

Element* Resolver::find_top_level(const Module* ap_module, std::string_view name) const {
  auto module_index = top_level.find(ap_module);
  if (module_index == top_level.end()) return nullptr;
  return module_index->second.find(name);
}

void Resolver::add_top_level(const Module* ap_module, Element* ap_first_added) {
  auto& index = top_level[ap_module];
  std::vector<Element*>& list = definitions[ap_module];
  for (Element* e = ap_first_added; e != nullptr; e = e->next) {
    list.push_back(e);
    if (const Element* lp_first = index.first_or_add(e)) {
      repeated_names[ap_module].push_back({e, lp_first});
    }
  }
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
  ap_reference.module = ap_resolver.modules.find(text.substr(0, colon));
  return ap_reference.module != nullptr;
}

void merge_modules(Resolver& ap_resolver) {
  CompilerState& state = *ap_resolver.state;
  state.elements = state.modules->elements;
  state.merged = true;
  std::vector<Element*>& merged = *state.definitions;
  merged.clear();
  Element* lp_last = nullptr;
  for (Module* lp_module = state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    const std::vector<Element*>& list = ap_resolver.definitions_of(lp_module);
    if (list.empty()) continue;
    if (lp_last != nullptr) lp_last->next = list.front();
    merged.insert(merged.end(), list.begin(), list.end());
    lp_last = list.back();
  }
}

int resolve_definitions(CompilerState& ap_state) {
  if (ap_state.modules == nullptr || ap_state.modules->elements == nullptr) return 0;
  Resolver resolver(ap_state);
  graft_plugs(resolver);
  expand_links(resolver);
  merge_modules(resolver);
  mark_recursion_and_rename(resolver, ap_state.elements);
  check_definitions(resolver);
  return 1;
}

}  // namespace tdl
