// Link expansion: members that name a definition take its type, value range,
// cardinality and (for structures and unions) its very member list.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/parallel.h"
#include "resolution/passes.h"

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
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_DUPLICATE_CARDINALITY, true,
             place_of(ap_state, ap_element),
             "Illegal duplicate cardinality in original and target definitions of linked type %s "
             "from %s",
             ap_target.name, ap_element.name);
  }
}

// A definition is referenced when a member's link chain finds it, or a
// referenced top-level link's chain found it: the whole chain a member
// starts is linked to, also where the member meets a top-level link that
// its module's walk has already expanded (the member's lookups then stop
// there). Every lookup of a top-level link is kept, not only its first: a
// link's chain can go on where the chain of the link it names does not (an
// unqualified name is looked up in the module where the named link was
// found, which need not be the one where that link's own lookups ended).
//
// Marks the definitions a referenced definition leads to. Each definition is
// newly marked once and its reaches followed once, so marking takes time
// linear in the lookups kept.
void reference_reached(Resolver& ap_resolver, const Element* ap_definition) {
  if (ap_resolver.reaches.empty()) return;
  std::vector<const Element*>& pending = ap_resolver.pending_references;
  pending.assign(1, ap_definition);
  while (!pending.empty()) {
    const Element* lp_definition = pending.back();
    pending.pop_back();
    auto found = ap_resolver.reaches.find(lp_definition);
    if (found == ap_resolver.reaches.end()) continue;
    const Resolver::Reach reach = found->second;
    for (std::size_t i = reach.begin; i < reach.begin + reach.count; ++i) {
      Element* lp_target = ap_resolver.reached[i];
      if (lp_target->ref_count != 0) continue;
      lp_target->ref_count = 1;
      pending.push_back(lp_target);
    }
  }
}

void count_reference(Resolver& ap_resolver, Element& ap_target, bool shared) {
  if (shared) {
    // Members of several trees on threads: no top-level link, so there is
    // no reach to follow, only a count.
    std::atomic_ref<std::int32_t> count(ap_target.ref_count);
    std::int32_t seen = count.load(std::memory_order_relaxed);
    while (seen < INT32_MAX &&
           !count.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
    }
    return;
  }
  if (ap_target.ref_count == 0) {
    ap_target.ref_count = 1;
    reference_reached(ap_resolver, &ap_target);
  } else if (ap_target.ref_count < INT32_MAX) {
    ++ap_target.ref_count;
  }
}

// Keeps what one lookup of a top-level link found. The link's lookups are
// made in one expansion (a top-level list is walked once), so they lie
// together at the end of reached.
void keep_reached(Resolver& ap_resolver, const Element& ap_link, Element& ap_target,
                  bool first_lookup) {
  std::size_t at = ap_resolver.reached.size();
  ap_resolver.reached.push_back(&ap_target);
  auto [entry, inserted] = ap_resolver.reaches.try_emplace(&ap_link, Resolver::Reach{at, 0});
  if (first_lookup && !inserted) entry->second = Resolver::Reach{at, 0};
  ++entry->second.count;
  // Referenced before its own walk reached it: a member met it unexpanded.
  if (ap_link.ref_count != 0 && ap_target.ref_count == 0) {
    ap_target.ref_count = 1;
    reference_reached(ap_resolver, &ap_target);
  }
}

// Expands one ET_LINK element against the top level of ap_module. A member
// (not a top-level definition) counts a reference on every definition its
// chain finds.
bool expand_link(Resolver& ap_resolver, CompilerState& state, const Module* ap_module,
                 Element& ap_element, bool member, bool shared) {
  const Module* lp_search = ap_module;
  const char* lp_written = ap_element.link;
  const Element* lp_named = nullptr;
  // Keeps, for the tools that ask for it, what the expansion replaced.
  auto keep_origin = [&](const Element* ap_target) {
    if (state.keep_link_origins && (ap_target != nullptr || ap_element.link != lp_written)) {
      state.link_origins->push_back({&ap_element, lp_written, lp_named, ap_target});
    }
  };
  for (int lookup = 0; lookup < kMaxLookups; ++lookup) {
    LinkReference reference;
    if (!split_link_reference(ap_resolver, ap_element.link, reference)) {
      keep_origin(nullptr);
      return false;
    }
    if (reference.module != nullptr) lp_search = reference.module;
    Element* lp_target = ap_resolver.find_top_level(lp_search, reference.element_part);
    if (lp_target == nullptr) {
      keep_origin(nullptr);
      return false;
    }
    if (lookup == 0) lp_named = lp_target;
    if (member) {
      count_reference(ap_resolver, *lp_target, shared);
    } else {
      keep_reached(ap_resolver, ap_element, *lp_target, lookup == 0);
    }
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
    ap_element.linked = 1;
    if (ap_element.children == nullptr && has_member_kind(lp_target->type)) {
      (*state.empty_link_targets)[&ap_element] = lp_target;
    }
    if (!has_member_kind(lp_target->type)) ap_element.link = "";
    keep_origin(lp_target);
    return true;
  }
  keep_origin(nullptr);
  return false;
}

// Member lists shared by grafted copies are met once per copy, and copies of
// copies multiply the meetings: n levels of plugs grafted twice into the
// previous level's copies meet the last list 2^(n-1) times.
//
// - A list is settled once a walk through it left no link unexpanded in it
//   or below its inline members: links only ever leave ET_LINK and no list
//   grows during this pass, so walking it again would change and print
//   nothing, in any module's walk, and it is skipped.
// - A failed expansion is remembered for the module walk under way, with
//   the state it started from: the link text (its characters: copies of one
//   plug element share their texts, but a chain leaves in an element the
//   text of the link it stopped at, an equal text kept elsewhere) and
//   whether the element had a cardinality (the only other field an attempt
//   reads and may change). An attempt depends on nothing else, so a later
//   meeting in the same module's walk that finds the element in a state an
//   attempt has already started from would repeat that attempt's result;
//   it does not try again. A meeting in another module's walk looks
//   unqualified names up elsewhere and tries again; so does one after an
//   attempt changed the link text (a chain cut off at its length limit goes
//   on from where it stopped, and may resolve). Each retry starts from a
//   state not tried before, and the states of one element are bounded by
//   the chain of definitions it can reach, so retries end.
// - A failure is reported once per element and module walk, whatever state
//   later attempts started from: a chain of n links, or a cycle of n links
//   met through a ladder, would otherwise report each element once per
//   state, n / 10 or n times.
// - A list whose walk left only failures that would repeat is quiet for the
//   rest of the module's walk and skipped like a settled one.
//
// Work is then bounded by the elements and modules (and the retries that
// chains longer than the lookup limit need), not by the paths to a list,
// and the lines printed by the elements and modules.

// What a walk left in a list, worst below it counted.
enum ListState : std::uint8_t {
  kSettled = 0,  // nothing unexpanded
  kQuiet = 1,    // failures only, each of which would repeat in this module's walk
  kOpen = 2,     // a failure that a later meeting tries again
};

// The start of one failed attempt: element, link text, cardinality flag.
struct Attempt {
  const Element* element;
  std::string_view link;
  std::uint8_t has_cardinality;
  bool operator==(const Attempt&) const = default;
};

struct AttemptHash {
  std::size_t operator()(const Attempt& ap_attempt) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(ap_attempt.element);
    h = (h ^ std::hash<std::string_view>{}(ap_attempt.link)) * 0x9e3779b97f4a7c15ull;
    h = (h ^ ap_attempt.has_cardinality) * 0xbf58476d1ce4e5b9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// Failures of one module's walk. Empty, and never allocated, while every
// link expands.
struct WalkMemory {
  std::unordered_set<Attempt, AttemptHash> failed;
  std::unordered_set<const Element*> reported;
  std::unordered_set<const Element*> quiet_lists;
};

Attempt attempt_of(const Element& ap_element) {
  return {&ap_element, ap_element.link, ap_element.has_cardinality};
}

// Top-level definitions whose trees were walked on threads, in list order,
// with what each walk said; the walk of their module meets them in this
// order and says it there.
struct WalkedApart {
  std::vector<const Element*> definitions;
  std::size_t next = 0;
  // Per definition: its diagnostics, [begin, end) of the records of the
  // chunk that walked it.
  struct Said {
    std::size_t chunk;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Said> said;
  std::vector<std::vector<RecordedDiagnostic>>* records = nullptr;
};

// Walks ap_top (a module's top level), or only the members of
// ap_definition when it is set. Diagnostics and empty link targets go to
// ap_out; shared: other trees are walked on other threads at the same time.
// ap_memory: the failures of the module's walk so far, when the walk of
// ap_definition is one of several that make up that walk.
void expand_list_links(Resolver& ap_resolver, CompilerState& ap_out, const Module* ap_module,
                       const std::vector<Element*>* ap_top, Element* ap_definition, bool shared,
                       WalkedApart* ap_apart, WalkMemory* ap_memory = nullptr) {
  CompilerState& state = ap_out;
  struct Frame {
    Element* list;  // nullptr: the module's top level
    Element* at;
    ListState state;
  };
  WalkMemory own_memory;
  WalkMemory& memory = ap_memory != nullptr ? *ap_memory : own_memory;
  // Depth first: an element's members are walked before the element after it.
  std::vector<Frame> frames;
  // The top level is taken from its array, whose next definitions are known
  // before the walk reaches them.
  std::size_t top_next = 0;
  auto next_on_top = [&]() -> Element* {
    return ap_top != nullptr && top_next < ap_top->size() ? (*ap_top)[top_next++] : nullptr;
  };
  frames.push_back({nullptr, ap_definition != nullptr ? nullptr : next_on_top(), kSettled});
  if (ap_definition != nullptr && ap_definition->children != nullptr &&
      !ap_definition->children->settled &&
      (memory.quiet_lists.empty() || memory.quiet_lists.count(ap_definition->children) == 0)) {
    frames.push_back({ap_definition->children, ap_definition->children, kSettled});
  }
  while (!frames.empty()) {
    Frame& frame = frames.back();
    Element* lp_element = frame.at;
    if (lp_element == nullptr) {
      ListState left = frame.state;
      Element* lp_list = frame.list;
      frames.pop_back();
      if (lp_list == nullptr) continue;
      if (left == kSettled) {
        lp_list->settled = 1;
      } else if (left == kQuiet) {
        memory.quiet_lists.insert(lp_list);
      }
      if (left > frames.back().state) frames.back().state = left;
      continue;
    }
    frame.at = frames.size() == 1 ? next_on_top() : lp_element->next;
    if (ap_apart != nullptr && frames.size() == 1 &&
        ap_apart->next < ap_apart->definitions.size() &&
        ap_apart->definitions[ap_apart->next] == lp_element) {
      // Walked on a thread: what that walk said is said here.
      const WalkedApart::Said& said = ap_apart->said[ap_apart->next++];
      const std::vector<RecordedDiagnostic>& records = (*ap_apart->records)[said.chunk];
      emit_recorded(state, records.data() + said.begin, records.data() + said.end);
      continue;
    }
    if (has_member_kind(lp_element->type) && lp_element->link[0] == '\0') {
      // Members that came through a link are expanded where they are defined.
      Element* lp_members = lp_element->children;
      if (lp_members == nullptr || lp_members->settled) continue;
      if (!memory.quiet_lists.empty() && memory.quiet_lists.count(lp_members) != 0) {
        if (frame.state < kQuiet) frame.state = kQuiet;
        continue;
      }
      frames.push_back({lp_members, lp_members, kSettled});
    } else if (lp_element->type == ET_LINK) {
      Attempt start = attempt_of(*lp_element);
      if (!memory.failed.empty() && memory.failed.count(start) != 0) {
        if (frame.state < kQuiet) frame.state = kQuiet;
        continue;
      }
      bool member = frames.size() > 1;
      if (expand_link(ap_resolver, state, ap_module, *lp_element, member, shared)) continue;
      memory.failed.insert(start);
      if (memory.reported.insert(lp_element).second) {
        diagnose(state, SEVERITY_ERROR, FORM_LINE, DIAG_UNRESOLVED_LINK, true,
                 place_of(state, *lp_element), "Unable to expand definition of -%s- in -%s-",
                 lp_element->link, c_name_of(*lp_element).c_str());
      }
      ListState left = memory.failed.count(attempt_of(*lp_element)) != 0 ? kQuiet : kOpen;
      if (left > frame.state) frame.state = left;
    }
  }
}

// Whether the trees of the top-level definitions can be walked on threads:
// no top-level link (whose chains the walks would share), nothing kept for
// tools, and a run large enough.
bool trees_apart(const Resolver& ap_resolver) {
  const CompilerState& state = *ap_resolver.state;
  if (!runs_on_threads(state) || state.keep_link_origins ||
      state.created_elements >= INT32_MAX) {
    return false;
  }
  for (const Module* m = state.modules; m != nullptr; m = m->next) {
    for (const Element* e : ap_resolver.definitions_of(m)) {
      if (e->type == ET_LINK) return false;
    }
  }
  return true;
}

// The trees that share lists with one another through grafted copies, as
// groups: a group holds every tree that can reach a list some tree of the
// group reaches. Trees are joined through the plug bodies whose lists the
// copies share: a graft joins the tree its path started at with the body
// grafted. A list a graft went into lies in its root's tree or in the lists
// of a body already joined with that root, so every tree that reaches the
// list is joined with the body too. A body without member lists shares
// nothing (its copies are the target list's own elements) and joins nothing.
class TreeGroups {
 public:
  explicit TreeGroups(const Resolver& ap_resolver) {
    for (const Resolver::Graft& graft : ap_resolver.grafts) {
      if (!graft.shares_lists) continue;
      std::uint32_t body = node(graft.body);
      if (graft.root == nullptr || graft.root->is_copy) {
        // Copies on a module's top level, or grafted below one: the module's
        // walk walks their lists as its own.
        walked_in_order_[body] = 1;
      } else {
        join(node(graft.root), body);
      }
    }
    for (std::uint32_t i = 0; i < parent_.size(); ++i) {
      if (walked_in_order_[i]) walked_in_order_[find(i)] = 1;
    }
  }

  // The group of a top-level tree: a tree no graft joined is a group of its own
  // (kAlone). kInOrder: a group that the modules' walks must walk.
  static constexpr std::uint32_t kAlone = UINT32_MAX;
  static constexpr std::uint32_t kInOrder = UINT32_MAX - 1;
  std::uint32_t group_of(const Element* ap_tree) {
    auto found = ids_.find(ap_tree);
    if (found == ids_.end()) return kAlone;
    std::uint32_t group = find(found->second);
    return walked_in_order_[group] ? kInOrder : group;
  }

 private:
  std::uint32_t node(const Element* ap_element) {
    auto [entry, inserted] = ids_.try_emplace(ap_element, static_cast<std::uint32_t>(parent_.size()));
    if (inserted) {
      parent_.push_back(entry->second);
      walked_in_order_.push_back(0);
    }
    return entry->second;
  }
  std::uint32_t find(std::uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

  std::unordered_map<const Element*, std::uint32_t> ids_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> walked_in_order_;
};

// Walks, on the run's threads, the trees of top-level structures and unions
// that are no plug copy, but for the groups of trees that share lists with a
// top-level copy's: a tree that shares no list with another is walked on
// its own; the trees of one group are walked one after the other, on one
// thread, in list order (modules in order), each module's part with the
// failures that module's walk remembers. The first of the group's trees to
// reach a shared list is then the first of the modules' walks: it expands
// the list's links and says what fails there, and the later ones find the
// list as the modules' walks would. Each walk touches only its group's
// elements and lists, and the count of references on the definitions its
// links find.
void walk_trees_apart(Resolver& ap_resolver, WalkedApart& ap_apart,
                      std::vector<std::vector<RecordedDiagnostic>>& ap_records) {
  CompilerState& state = *ap_resolver.state;
  TreeGroups groups(ap_resolver);
  std::vector<const Module*> owners;
  // Per tree: the walk it is part of, numbered in the order of their first
  // trees; a group's trees are one walk, a tree no other shares a list with
  // is one.
  std::vector<std::size_t> walk_of;
  std::unordered_map<std::uint32_t, std::size_t> walk_of_group;
  std::size_t walks = 0;
  for (const Module* m = state.modules; m != nullptr; m = m->next) {
    for (const Element* e : ap_resolver.definitions_of(m)) {
      if (!has_member_kind(e->type) || e->children == nullptr || e->is_copy) continue;
      std::uint32_t group = groups.group_of(e);
      if (group == TreeGroups::kInOrder) continue;
      ap_apart.definitions.push_back(e);
      owners.push_back(m);
      if (group == TreeGroups::kAlone) {
        walk_of.push_back(walks++);
      } else {
        auto [entry, inserted] = walk_of_group.try_emplace(group, walks);
        if (inserted) ++walks;
        walk_of.push_back(entry->second);
      }
    }
  }
  // The trees in walking order, each walk's in list order: walk w takes
  // order[starts[w], starts[w + 1]).
  std::vector<std::size_t> starts(walks + 1, 0);
  for (std::size_t w : walk_of) ++starts[w + 1];
  for (std::size_t w = 0; w < walks; ++w) starts[w + 1] += starts[w];
  std::vector<std::size_t> order(walk_of.size());
  {
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < walk_of.size(); ++i) order[fill[walk_of[i]]++] = i;
  }
  // Chunks of whole walks, some 128 trees each, the largest taken first.
  constexpr std::size_t kChunk = 128;
  struct Chunk {
    std::size_t first_walk;
    std::size_t end_walk;
  };
  std::vector<Chunk> chunks;
  for (std::size_t u = 0; u + 1 < starts.size();) {
    std::size_t v = u + 1;
    while (v + 1 < starts.size() && starts[v] - starts[u] < kChunk) ++v;
    chunks.push_back({u, v});
    u = v;
  }
  std::stable_sort(chunks.begin(), chunks.end(), [&](const Chunk& a, const Chunk& b) {
    return starts[a.end_walk] - starts[a.first_walk] >
           starts[b.end_walk] - starts[b.first_walk];
  });
  ap_apart.said.resize(ap_apart.definitions.size());
  ap_records.resize(chunks.size());
  std::vector<std::unordered_map<const Element*, Element*>> empty_targets(chunks.size());
  // A walk that cannot finish leaves its tree part expanded: the run ends
  // as a sequential one ends when memory runs out in the resolution.
  run_chunks(state.threads, chunks.size(), [&](std::size_t chunk) {
    const std::vector<RecordedDiagnostic>& records = ap_records[chunk];
    // The run's state as the walks read it, with their own sinks.
    RecordingState recording(state, ap_records[chunk]);
    CompilerState& out = recording.state();
    out.empty_link_targets = &empty_targets[chunk];
    for (std::size_t u = chunks[chunk].first_walk; u < chunks[chunk].end_walk; ++u) {
      const Module* module = nullptr;
      std::optional<WalkMemory> memory;
      for (std::size_t at = starts[u]; at < starts[u + 1]; ++at) {
        std::size_t i = order[at];
        if (owners[i] != module) {
          module = owners[i];
          memory.emplace();
        }
        std::size_t begin = records.size();
        expand_list_links(ap_resolver, out, owners[i], nullptr,
                          const_cast<Element*>(ap_apart.definitions[i]), true, nullptr, &*memory);
        ap_apart.said[i] = {chunk, begin, records.size()};
      }
    }
  });
  for (auto& targets : empty_targets) state.empty_link_targets->insert(targets.begin(), targets.end());
}

}  // namespace

void expand_links(Resolver& ap_resolver) {
  CompilerState& state = *ap_resolver.state;
  WalkedApart apart;
  std::vector<std::vector<RecordedDiagnostic>> records;
  apart.records = &records;
  bool parallel = trees_apart(ap_resolver);
  if (parallel) walk_trees_apart(ap_resolver, apart, records);
  for (Module* lp_module = state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    expand_list_links(ap_resolver, state, lp_module, &ap_resolver.definitions_of(lp_module),
                      nullptr, false, parallel ? &apart : nullptr);
  }
}

}  // namespace tdl
