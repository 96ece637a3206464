// The compatibility check: two resolved versions compared list by list.
//
// What is compared is what the table is written from: the definitions after
// plug grafting and link expansion. Top-level definitions are matched by
// module::name; a definition that is only linked to is compared where a
// member uses it (its member list is the member's), so renaming or moving
// it changes no wire. Inside a block, untagged members are matched by
// position (they are always the leading ones) and tagged members by tag; an
// old member whose tag is gone is matched by name, so a changed tag is one
// finding and not a removal and an addition.
//
// Member lists are shared (links, grafted copies) and may contain
// themselves, so pairs of lists are compared once each: a set keyed by the
// identities of both lists ends recursion and sharing, and a worklist keeps
// the depth off the call stack.

#include "compat/compare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/format.h"
#include "reader/parser.h"
#include "resolution/tdlpostparse.h"

namespace tdl {

void init_version_state(CompilerState& ap_state) {
  init_compiler_state(ap_state);
  ap_state.keep_bracket_groups = true;
  ap_state.keep_link_origins = true;
}

bool read_version(CompilerState& ap_state, const std::vector<const char*>& ap_files) {
  bool sound = true;
  for (const char* lp_file : ap_files) {
    if (parse_file(ap_state, lp_file) != PARSE_OK) sound = false;
  }
  if (!ap_files.empty()) ap_state.input_path = ap_files.front();
  // A main file that defines nothing is a version without definitions.
  if (sound) resolve_definitions(ap_state);
  return sound && ap_state.error_count == 0;
}

namespace {

// ORDER ElementType: the keyword of each kind, as definitions write it.
constexpr const char* kKindNames[] = {
    "struct",         "union",   "void",      "bool",  "int",       "ascii",
    "unquoted-ascii", "unicode", "bytearray", "const", "ipv4addr",  "ipv6addr",
    "date",           "time",    "embedded",  "link",  "extension", "oid"};
static_assert(sizeof kKindNames / sizeof kKindNames[0] == ET_OID + 1, "every kind has its name");

const char* kind_name(ElementType type) { return type <= ET_OID ? kKindNames[type] : "unknown"; }

// How often a member may occur: least and greatest count, -1 for unbounded.
struct Count {
  std::int64_t least;
  std::int64_t greatest;
};

Count count_of(const Element& ap_element) {
  if (!ap_element.has_cardinality) return {1, 1};
  return {ap_element.cardinality_min < 0 ? 0 : ap_element.cardinality_min,
          ap_element.cardinality_max};
}

std::string count_text(const Count& ap_count) {
  std::string text = "[" + std::to_string(ap_count.least);
  if (ap_count.greatest != ap_count.least) {
    text += "..";
    text += ap_count.greatest < 0 ? std::string("*") : std::to_string(ap_count.greatest);
  }
  return text + "]";
}

// Greatest counts compared with unbounded above every number.
bool greater_bound(std::int64_t a, std::int64_t b) {
  if (a < 0) return b >= 0;
  return b >= 0 && a > b;
}

// A value range: bounds as signed numbers; no constraint is the widest range.
struct Range {
  bool constrained;
  std::int64_t low;
  std::int64_t high;
};

Range range_of(const Element& ap_element) {
  if (!ap_element.constrained) return {false, INT64_MIN, INT64_MAX};
  auto value = [](std::uint32_t magnitude, bool negative) {
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  };
  return {true, value(ap_element.min, ap_element.min_negative),
          value(ap_element.max, ap_element.max_negative)};
}

std::string range_text(const Range& ap_range) {
  if (!ap_range.constrained) return "unconstrained";
  std::string text = "<" + std::to_string(ap_range.low);
  if (ap_range.high != ap_range.low) text += ".." + std::to_string(ap_range.high);
  return text + ">";
}

bool is_tagged(const Element* ap_element) { return ap_element->tag[0] != '\0'; }

// A top-level definition's identity: the name of its module's module
// statement (empty without one) and its own name.
struct Key {
  std::string_view module;
  std::string_view name;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& ap_key) const {
    std::size_t h = std::hash<std::string_view>{}(ap_key.name);
    return h ^ (std::hash<std::string_view>{}(ap_key.module) + 0x9e3779b97f4a7c15ull + (h << 6));
  }
};

constexpr std::size_t kNoDefinition = static_cast<std::size_t>(-1);

// One version, with the lookups the comparison makes in it. The lookups
// that only findings and the source rules need are made on first use.
struct Version {
  const CompilerState* state;
  std::vector<const Element*> definitions;               // the merged top-level list
  std::vector<const Module*> modules;                    // the module of each
  std::unordered_map<Key, std::size_t, KeyHash> by_key;  // the first of each key
  // An element that named a definition -> the definition its link named;
  // only the source rules ask.
  std::unordered_map<const Element*, const Element*> named;

  Version(const CompilerState& ap_state, bool keep_named);
  Key key_at(std::size_t position) const {
    const Module* lp_module = modules[position];
    return {lp_module != nullptr ? lp_module->name : "", definitions[position]->name};
  }
  std::size_t find(const Key& ap_key) const {
    auto found = by_key.find(ap_key);
    return found == by_key.end() ? kNoDefinition : found->second;
  }
  // module::name, or the name alone.
  std::string key_text(std::size_t position) const {
    Key key = key_at(position);
    std::string text(key.module);
    if (!text.empty()) text += "::";
    return text.append(key.name);
  }
  std::size_t position_of(const Element* ap_definition) const;
  std::string key_text_of(const Element* ap_definition) const {
    return key_text(position_of(ap_definition));
  }
  // The definition whose member list a linked structure or union shares.
  const Element* definition_of_list(const Element* ap_list) const;
  // The first definition of a name, in any module.
  const Element* first_named(std::string_view name) const;
  const Element* named_by(const Element* ap_element) const {
    auto found = named.find(ap_element);
    return found == named.end() ? nullptr : found->second;
  }
  // The bracket group an element was written in: 0 outside brackets.
  std::uint32_t group_of(const Element* ap_element) const {
    if (state->bracket_groups->empty()) return 0;
    auto found = state->bracket_groups->find(ap_element);
    return found == state->bracket_groups->end() ? 0 : found->second;
  }

 private:
  mutable std::unordered_map<const Element*, std::size_t> positions_;
  mutable std::unordered_map<const Element*, const Element*> by_list_;
  mutable std::unordered_map<std::string_view, const Element*> by_name_;
};

Version::Version(const CompilerState& ap_state, bool keep_named) : state(&ap_state) {
  // Each module's definitions are one stretch of the merged list, from its
  // first definition on.
  std::unordered_map<const Element*, const Module*> starts;
  for (const Module* lp_module = ap_state.modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    if (lp_module->elements != nullptr) starts.emplace(lp_module->elements, lp_module);
  }
  const Module* lp_module = nullptr;
  for (const Element* e = ap_state.merged ? ap_state.elements : nullptr; e != nullptr;
       e = e->next) {
    auto start = starts.find(e);
    if (start != starts.end()) lp_module = start->second;
    definitions.push_back(e);
    modules.push_back(lp_module);
  }
  by_key.reserve(definitions.size());
  for (std::size_t i = 0; i < definitions.size(); ++i) by_key.try_emplace(key_at(i), i);
  if (!keep_named) return;
  for (const LinkOrigin& origin : *ap_state.link_origins) {
    if (origin.named != nullptr) named.insert_or_assign(origin.element, origin.named);
  }
}

std::size_t Version::position_of(const Element* ap_definition) const {
  if (positions_.empty()) {
    positions_.reserve(definitions.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) positions_.try_emplace(definitions[i], i);
  }
  auto found = positions_.find(ap_definition);
  return found == positions_.end() ? kNoDefinition : found->second;
}

const Element* Version::definition_of_list(const Element* ap_list) const {
  if (by_list_.empty()) {
    by_list_.reserve(definitions.size());
    for (const Element* e : definitions) {
      if (e->children != nullptr) by_list_.try_emplace(e->children, e);
    }
  }
  auto found = by_list_.find(ap_list);
  return found == by_list_.end() ? nullptr : found->second;
}

const Element* Version::first_named(std::string_view name) const {
  if (by_name_.empty()) {
    for (const Element* e : definitions) by_name_.try_emplace(e->name, e);
  }
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : found->second;
}

bool same_text(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Names and tags of a list's members, found by a scan while the list is
// short and through a table once it is long. A text may stand at several
// positions (a body grafted twice into one list): each lookup takes the
// first that is still free, so the k-th of one list meets the k-th of the
// other.
class MemberIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void clear() {
    entries_.clear();
    table_.clear();
  }
  // Positions are added in increasing order.
  void add(std::string_view text, std::size_t position) {
    entries_.push_back({text, position, kNone});
    if (entries_.size() == kScanned + 1) {
      for (std::size_t i = 0; i < entries_.size(); ++i) link(i);
    } else if (entries_.size() > kScanned + 1) {
      link(entries_.size() - 1);
    }
  }
  // The first position with the text for which free(position) holds, or kNone.
  template <typename Free>
  std::size_t find(std::string_view text, Free&& free) const {
    if (entries_.size() <= kScanned) {
      for (const Entry& entry : entries_) {
        if (entry.text == text && free(entry.position)) return entry.position;
      }
      return kNone;
    }
    auto found = table_.find(text);
    if (found == table_.end()) return kNone;
    for (std::size_t i = found->second.first; i != kNone; i = entries_[i].next_same) {
      if (free(entries_[i].position)) return entries_[i].position;
    }
    return kNone;
  }
  std::size_t find(std::string_view text) const {
    return find(text, [](std::size_t) { return true; });
  }

 private:
  static constexpr std::size_t kScanned = 12;
  struct Entry {
    std::string_view text;
    std::size_t position;
    std::size_t next_same;  // the next entry with this text
  };
  struct Chain {
    std::size_t first;
    std::size_t last;
  };
  void link(std::size_t i) {
    auto [chain, inserted] = table_.try_emplace(entries_[i].text, Chain{i, i});
    if (inserted) return;
    entries_[chain->second.last].next_same = i;
    chain->second.last = i;
  }
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, Chain> table_;
};

// A path for messages, made into text only for a finding: a definition's
// key, then member names.
struct PathNode {
  const PathNode* parent;
  const char* name;           // a member's name below the parent
  const Version* side;        // with one of:
  const Element* definition;  //   the path starts at this definition
  const Element* list;        //   ... at the definition that holds this list, if any
};

std::string path_text(const PathNode* ap_node) {
  std::vector<const char*> names;
  std::string text;
  for (; ap_node != nullptr; ap_node = ap_node->parent) {
    const Element* lp_definition = ap_node->definition;
    if (lp_definition == nullptr && ap_node->list != nullptr) {
      lp_definition = ap_node->side->definition_of_list(ap_node->list);
    }
    if (lp_definition != nullptr) {
      text = ap_node->side->key_text_of(lp_definition);
      break;
    }
    if (ap_node->name != nullptr) names.push_back(ap_node->name);
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!text.empty()) text += '.';
    text += *name;
  }
  return text;
}

std::string member_path(const PathNode* ap_block, const Element* ap_member) {
  return path_text(ap_block) + "." + ap_member->name;
}

// Pairs of member lists already compared: open addressing over a flat
// array, since every pair of linked or inline members meets it.
class PairSet {
 public:
  // True when the pair was not there yet.
  bool insert(const Element* a, const Element* b) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(a, b) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {a, b, true};
        ++used_;
        return true;
      }
      if (slot.a == a && slot.b == b) return false;
    }
  }

 private:
  struct Slot {
    const Element* a;
    const Element* b;
    bool used;
  };
  static std::size_t hash(const Element* a, const Element* b) {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(a) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<std::uintptr_t>(b) * 0xc2b2ae3d27d4eb4full;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{nullptr, nullptr, false});
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) insert(slot.a, slot.b);
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct ListPair {
  const Element* old_owner;
  const Element* new_owner;
  const PathNode* old_path;  // of the block
  const PathNode* new_path;
};

class Comparison {
 public:
  Comparison(CompilerState& ap_report, const CompilerState& ap_old, const CompilerState& ap_new,
             const CompatOptions& ap_options)
      : report_(ap_report),
        options_(ap_options),
        old_(ap_old, ap_options.category >= CATEGORY_SOURCE),
        new_(ap_new, ap_options.category >= CATEGORY_SOURCE) {}

  std::int64_t run();

 private:
  __attribute__((format(printf, 5, 6))) void finding(DiagnosticCode code, const Version& side,
                                                     const Element& at, const char* format, ...);
  bool chosen(DiagnosticCode code) const { return rule_chosen(rule_of(code), options_); }
  void compare_definitions();
  void compare_members(const Element& ap_old, const Element& ap_new, const PathNode* old_path,
                       const PathNode* new_path, bool top_level);
  void compare_lists(const ListPair& pair);
  void drain();
  void report_source_names();
  const PathNode* node(const PathNode& ap_node) {
    paths_.push_back(ap_node);
    return &paths_.back();
  }
  const PathNode* member_node(const PathNode* parent, const Element* ap_member) {
    return node({parent, ap_member->name, nullptr, nullptr, nullptr});
  }

  CompilerState& report_;
  CompatOptions options_;
  Version old_;
  Version new_;
  std::int64_t findings_ = 0;
  std::deque<PathNode> paths_;
  std::vector<ListPair> pending_;
  PairSet compared_;
  // Old definitions that a member's link named where the new version's
  // member names another: the first new one met for each.
  std::unordered_map<const Element*, const Element*> renamed_;
  // Scratch of compare_lists, kept for its memory.
  std::vector<const Element*> old_members_, new_members_;
  std::vector<std::size_t> old_match_, new_match_;
  std::vector<bool> moved_;
  std::vector<std::uint32_t> new_groups_;
  MemberIndex old_untagged_names_, new_untagged_names_, old_tags_, new_tags_, new_names_;
};

void Comparison::finding(DiagnosticCode code, const Version& side, const Element& at,
                         const char* format, ...) {
  const CompatRule& rule = rule_of(code);
  if (!rule_chosen(rule, options_)) return;
  ++findings_;
  va_list args;
  va_start(args, format);
  format_text(
      [&](std::string_view text) {
        diagnose(report_, SEVERITY_ERROR, FORM_READER, code, true, place_of(*side.state, at),
                 "[%s] %.*s", rule.name, static_cast<int>(text.size()), text.data());
      },
      format, args);
  va_end(args);
}

void Comparison::compare_members(const Element& ap_old, const Element& ap_new,
                                 const PathNode* old_path, const PathNode* new_path,
                                 bool top_level) {
  bool old_block = has_member_kind(ap_old.type);
  bool new_block = has_member_kind(ap_new.type);
  if (old_block && new_block) {
    if (ap_old.type != ap_new.type) {
      finding(DIAG_BLOCK_KIND_SAME, new_, ap_new, "%s: %s", path_text(new_path).c_str(),
              ap_new.type == ET_UNION ? "structure became union" : "union became structure");
    }
  } else if (ap_old.type != ap_new.type) {
    finding(DIAG_MEMBER_KIND_SAME, new_, ap_new, "%s: kind '%s' changed to '%s'",
            path_text(new_path).c_str(), kind_name(ap_old.type), kind_name(ap_new.type));
  } else {
    Range old_range = range_of(ap_old);
    Range new_range = range_of(ap_new);
    if (new_range.low > old_range.low || new_range.high < old_range.high) {
      finding(DIAG_RANGE_NOT_NARROWED, new_, ap_new, "%s: range %s narrowed to %s",
              path_text(new_path).c_str(), range_text(old_range).c_str(),
              range_text(new_range).c_str());
    }
    if (new_range.low < old_range.low || new_range.high > old_range.high) {
      finding(DIAG_RANGE_NOT_WIDENED, new_, ap_new, "%s: range %s widened to %s",
              path_text(new_path).c_str(), range_text(old_range).c_str(),
              range_text(new_range).c_str());
    }
    const char* lp_old_constant = const_name_of(*old_.state, ap_old);
    const char* lp_new_constant = const_name_of(*new_.state, ap_new);
    if (ap_old.type == ET_CONST && !same_text(lp_old_constant, lp_new_constant)) {
      finding(DIAG_CONST_SAME, new_, ap_new, "%s: constant <%s> changed to <%s>",
              path_text(new_path).c_str(), lp_old_constant, lp_new_constant);
    }
  }
  if (!top_level) {
    Count old_count = count_of(ap_old);
    Count new_count = count_of(ap_new);
    if (new_count.least > old_count.least ||
        greater_bound(old_count.greatest, new_count.greatest)) {
      finding(DIAG_CARDINALITY_NOT_NARROWED, new_, ap_new, "%s: cardinality %s narrowed to %s",
              path_text(new_path).c_str(), count_text(old_count).c_str(),
              count_text(new_count).c_str());
    }
    if (new_count.least < old_count.least ||
        greater_bound(new_count.greatest, old_count.greatest)) {
      finding(DIAG_CARDINALITY_NOT_WIDENED, new_, ap_new, "%s: cardinality %s widened to %s",
              path_text(new_path).c_str(), count_text(old_count).c_str(),
              count_text(new_count).c_str());
    }
  }
  // What the links name, for the source rules: a definition renamed or moved
  // shows where a member's link changed with it.
  if (options_.category >= CATEGORY_SOURCE) {
    const Element* lp_old_named = old_.named_by(&ap_old);
    const Element* lp_new_named = new_.named_by(&ap_new);
    if (lp_old_named != nullptr && lp_new_named != nullptr &&
        old_.key_at(old_.position_of(lp_old_named)) !=
            new_.key_at(new_.position_of(lp_new_named))) {
      renamed_.try_emplace(lp_old_named, lp_new_named);
    }
  }
  // Each pair of lists is compared once, whatever the paths to it.
  if (old_block && new_block && (ap_old.children != nullptr || ap_new.children != nullptr) &&
      compared_.insert(ap_old.children, ap_new.children)) {
    // A linked member's list is named by the definition that holds it, an
    // inline one by the member's own path.
    auto list_path = [this](const Version& side, const Element& ap_member, const PathNode* path) {
      if (ap_member.link[0] == '\0') return path;
      return node({path, nullptr, &side, nullptr, ap_member.children});
    };
    pending_.push_back(
        {&ap_old, &ap_new, list_path(old_, ap_old, old_path), list_path(new_, ap_new, new_path)});
  }
}

// Effective version-bracket groups of a list: its members' groups numbered
// from 1 in the order they first appear (a grafted body's groups come after
// the target's own); 0 for a member outside brackets. Returns the count.
std::uint32_t number_groups(const Version& side, const std::vector<const Element*>& members,
                            std::vector<std::uint32_t>* ap_numbers) {
  std::uint32_t count = 0;
  std::uint32_t last = 0;
  for (const Element* e : members) {
    std::uint32_t group = side.group_of(e);
    if (group != 0 && group != last) {
      ++count;
      last = group;
    }
    if (ap_numbers != nullptr) ap_numbers->push_back(group != 0 ? count : 0);
  }
  return count;
}

void members_of(const Element* ap_list, std::vector<const Element*>& members) {
  members.clear();
  for (const Element* e = ap_list; e != nullptr; e = e->next) members.push_back(e);
}

std::size_t untagged_count(const std::vector<const Element*>& members) {
  std::size_t count = 0;
  while (count < members.size() && !is_tagged(members[count])) ++count;
  return count;
}

void Comparison::compare_lists(const ListPair& pair) {
  constexpr std::size_t kNone = MemberIndex::kNone;
  std::vector<const Element*>& old_members = old_members_;
  std::vector<const Element*>& new_members = new_members_;
  members_of(pair.old_owner->children, old_members);
  members_of(pair.new_owner->children, new_members);
  const std::size_t old_untagged = untagged_count(old_members);
  const std::size_t new_untagged = untagged_count(new_members);
  std::vector<std::size_t>& old_match = old_match_;
  std::vector<std::size_t>& new_match = new_match_;
  old_match.assign(old_members.size(), kNone);
  new_match.assign(new_members.size(), kNone);
  moved_.assign(new_members.size(), false);
  auto new_free = [&new_match](std::size_t j) { return new_match[j] == kNone; };

  // Untagged members: by position. A member that stands at another
  // position of the other version was moved; a different name alone is a
  // rename.
  const std::size_t common = std::min(old_untagged, new_untagged);
  bool renamed_untagged = false;
  for (std::size_t i = 0; i < common; ++i) {
    old_match[i] = i;
    new_match[i] = i;
    renamed_untagged = renamed_untagged || !same_text(old_members[i]->name, new_members[i]->name);
  }
  if (renamed_untagged) {
    old_untagged_names_.clear();
    new_untagged_names_.clear();
    for (std::size_t i = 0; i < old_untagged; ++i) old_untagged_names_.add(old_members[i]->name, i);
    for (std::size_t i = 0; i < new_untagged; ++i) new_untagged_names_.add(new_members[i]->name, i);
    for (std::size_t i = 0; i < common; ++i) {
      if (same_text(old_members[i]->name, new_members[i]->name)) continue;
      std::size_t old_there = new_untagged_names_.find(old_members[i]->name);
      std::size_t new_there = old_untagged_names_.find(new_members[i]->name);
      moved_[i] = (old_there != kNone && old_there != i) || (new_there != kNone && new_there != i);
    }
  }

  // Tagged members: by tag, then those whose tag is gone by name.
  new_tags_.clear();
  old_tags_.clear();
  for (std::size_t j = new_untagged; j < new_members.size(); ++j) {
    new_tags_.add(new_members[j]->tag, j);
  }
  bool unmatched = false;
  for (std::size_t i = old_untagged; i < old_members.size(); ++i) {
    old_tags_.add(old_members[i]->tag, i);
    // Most members stand where they stood.
    std::size_t j = i - old_untagged + new_untagged;
    if (j >= new_members.size() || new_match[j] != kNone ||
        !same_text(old_members[i]->tag, new_members[j]->tag)) {
      j = new_tags_.find(old_members[i]->tag, new_free);
    }
    if (j != kNone) {
      old_match[i] = j;
      new_match[j] = i;
    } else {
      unmatched = true;
    }
  }
  if (unmatched || old_untagged > common) {
    new_names_.clear();
    for (std::size_t j = 0; j < new_members.size(); ++j) {
      // A new member that took an old tag is that member, whatever its name.
      bool takes_old_tag =
          is_tagged(new_members[j]) && old_tags_.find(new_members[j]->tag) != kNone;
      if (new_match[j] == kNone && !takes_old_tag) new_names_.add(new_members[j]->name, j);
    }
    for (std::size_t i = common; i < old_members.size(); ++i) {
      if (old_match[i] != kNone) continue;
      std::size_t j = new_names_.find(old_members[i]->name, new_free);
      if (j != kNone) {
        old_match[i] = j;
        new_match[j] = i;
      }
    }
  }

  if (old_untagged != new_untagged) {
    finding(DIAG_UNTAGGED_COUNT_SAME, new_, *pair.new_owner,
            "%s: leading untagged members %zu changed to %zu", path_text(pair.new_path).c_str(),
            old_untagged, new_untagged);
  }
  const bool new_is_struct = pair.new_owner->type == ET_STRUCT;
  const bool old_is_struct = pair.old_owner->type == ET_STRUCT;
  std::uint32_t old_group_count = 0;
  bool groups_numbered = false;
  std::size_t latest_old = 0;  // the old position of the matched member furthest down so far
  const Element* latest = nullptr;
  bool order_reported = !chosen(DIAG_MEMBER_ORDER_SAME);
  for (std::size_t j = 0; j < new_members.size(); ++j) {
    const Element* lp_new = new_members[j];
    if (moved_[j]) {
      finding(DIAG_UNTAGGED_POSITION_SAME, new_, *lp_new,
              "%s: untagged position %zu holds '%s', was '%s'", path_text(pair.new_path).c_str(),
              j + 1, lp_new->name, old_members[j]->name);
      continue;
    }
    std::size_t i = new_match[j];
    if (i != kNone) {
      const Element* lp_old = old_members[i];
      if (latest != nullptr && i < latest_old && !order_reported) {
        finding(DIAG_MEMBER_ORDER_SAME, new_, *lp_new, "%s: member now stands after '%s'",
                member_path(pair.new_path, lp_new).c_str(), latest->name);
        order_reported = true;
      }
      if (latest == nullptr || i > latest_old) {
        latest_old = i;
        latest = lp_new;
      }
      if (!same_text(lp_old->name, lp_new->name)) {
        finding(DIAG_MEMBER_NAME_SAME, new_, *lp_new, "%s: member renamed from '%s'",
                member_path(pair.new_path, lp_new).c_str(), lp_old->name);
      }
      // A member that lost or gained its tag changed the untagged count,
      // which is said once for the block.
      if (is_tagged(lp_old) && is_tagged(lp_new) && !same_text(lp_old->tag, lp_new->tag)) {
        finding(DIAG_TAG_SAME, new_, *lp_new, "%s: tag '%s' changed to '%s'",
                member_path(pair.new_path, lp_new).c_str(), lp_old->tag, lp_new->tag);
      }
      compare_members(*lp_old, *lp_new, member_node(pair.old_path, lp_old),
                      member_node(pair.new_path, lp_new), false);
      continue;
    }
    if (j < new_untagged) continue;  // an added untagged member: the count says it
    if (new_is_struct && count_of(*lp_new).least > 0) {
      finding(DIAG_ADDITION_OPTIONAL, new_, *lp_new, "%s: new member is required (cardinality %s)",
              member_path(pair.new_path, lp_new).c_str(), count_text(count_of(*lp_new)).c_str());
    }
    if (!groups_numbered) {
      new_groups_.clear();
      number_groups(new_, new_members, &new_groups_);
      old_group_count = number_groups(old_, old_members, nullptr);
      groups_numbered = true;
    }
    const char* what = new_is_struct ? "member" : "alternative";
    if (new_groups_[j] == 0) {
      finding(DIAG_ADDITION_IN_VERSION_BRACKETS, new_, *lp_new,
              "%s: new %s stands outside version brackets",
              member_path(pair.new_path, lp_new).c_str(), what);
    } else if (new_groups_[j] <= old_group_count) {
      finding(DIAG_ADDITION_IN_VERSION_BRACKETS, new_, *lp_new,
              "%s: new %s stands in version brackets of the old version (group %u of %u)",
              member_path(pair.new_path, lp_new).c_str(), what, new_groups_[j], old_group_count);
    }
  }
  for (std::size_t i = old_untagged; i < old_members.size(); ++i) {
    if (old_match[i] != kNone) continue;
    const Element* lp_old = old_members[i];
    if (!old_is_struct) {
      finding(DIAG_ALTERNATIVE_NO_DELETE, old_, *lp_old, "%s: union alternative is gone",
              member_path(pair.old_path, lp_old).c_str());
    } else if (count_of(*lp_old).least > 0) {
      finding(DIAG_MEMBER_NO_DELETE, old_, *lp_old,
              "%s: member that old readers require (cardinality %s) is gone",
              member_path(pair.old_path, lp_old).c_str(), count_text(count_of(*lp_old)).c_str());
    }
  }
}

void Comparison::drain() {
  while (!pending_.empty()) {
    ListPair pair = pending_.back();
    pending_.pop_back();
    const std::size_t first = pending_.size();
    compare_lists(pair);
    // The lists its members lead to were pushed in member order; they are
    // compared in that order.
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }
}

// A message: the table's first definition, and every definition of the
// main file that no link names (one that only links reach is compared
// where it is used).
bool is_message(const Version& side, std::size_t position) {
  if (position == 0) return true;
  const Module* lp_module = side.modules[position];
  return lp_module != nullptr && lp_module->index == 0 &&
         side.definitions[position]->ref_count == 0;
}

void Comparison::compare_definitions() {
  if (!old_.definitions.empty() && !new_.definitions.empty()) {
    const Element* lp_old_root = old_.definitions.front();
    const Element* lp_new_root = new_.definitions.front();
    if (old_.key_at(0) != new_.key_at(0)) {
      finding(DIAG_ROOT_SAME, new_, *lp_new_root, "%s: the table's first block was '%s'",
              new_.key_text(0).c_str(), old_.key_text(0).c_str());
    }
    std::string old_table = "mtdl_" + c_name_of(*lp_old_root);
    std::string new_table = "mtdl_" + c_name_of(*lp_new_root);
    if (old_table != new_table) {
      finding(DIAG_TABLE_NAME_SAME, new_, *lp_new_root,
              "%s: default table name '%s' changed to '%s'", new_.key_text(0).c_str(),
              old_table.c_str(), new_table.c_str());
    }
  }
  // Blocks: the definitions both versions hold, in the same relative order.
  if (chosen(DIAG_BLOCK_ORDER_SAME)) {
    std::size_t latest_old = 0;
    std::size_t latest = kNoDefinition;
    for (std::size_t j = 0; j < new_.definitions.size(); ++j) {
      std::size_t i = old_.find(new_.key_at(j));
      if (i == kNoDefinition) continue;
      if (latest != kNoDefinition && i < latest_old) {
        finding(DIAG_BLOCK_ORDER_SAME, new_, *new_.definitions[j],
                "%s: block now stands after '%s'", new_.key_text(j).c_str(),
                new_.key_text(latest).c_str());
        break;
      }
      latest_old = i;
      latest = j;
    }
  }
  for (std::size_t i = 0; i < old_.definitions.size(); ++i) {
    if (!is_message(old_, i)) continue;
    const Element* lp_old = old_.definitions[i];
    std::size_t j = new_.find(old_.key_at(i));
    if (j == kNoDefinition) {
      finding(DIAG_DEFINITION_NO_DELETE, old_, *lp_old, "%s: definition used as a message is gone",
              old_.key_text(i).c_str());
      continue;
    }
    const Element* lp_new = new_.definitions[j];
    compare_members(*lp_old, *lp_new, node({nullptr, nullptr, &old_, lp_old, nullptr}),
                    node({nullptr, nullptr, &new_, lp_new, nullptr}), true);
    drain();
  }
}

// Definitions whose key the new version no longer has, where no message
// finding said so: a link of another file naming them would not resolve.
void Comparison::report_source_names() {
  if (options_.category < CATEGORY_SOURCE) return;
  // A successor is new: the old version has no definition of its key.
  auto is_new = [this](const Element* ap_new) {
    return ap_new != nullptr && old_.find(new_.key_at(new_.position_of(ap_new))) == kNoDefinition;
  };
  for (std::size_t i = 0; i < old_.definitions.size(); ++i) {
    if (new_.find(old_.key_at(i)) != kNoDefinition || is_message(old_, i)) continue;
    const Element* lp_old = old_.definitions[i];
    std::string key = old_.key_text(i);
    // Its successor: what the links that named it name now, else a
    // definition of its name in another module.
    auto renamed = renamed_.find(lp_old);
    const Element* lp_new = renamed != renamed_.end() ? renamed->second : nullptr;
    if (!is_new(lp_new)) {
      lp_new = new_.first_named(lp_old->name);
      if (!is_new(lp_new)) lp_new = nullptr;
    }
    if (lp_new != nullptr && same_text(lp_new->name, lp_old->name)) {
      finding(DIAG_MODULE_SAME, new_, *lp_new, "%s: definition moved from '%s'",
              new_.key_text_of(lp_new).c_str(), key.c_str());
    } else if (lp_new != nullptr) {
      finding(DIAG_DEFINITION_NAME_SAME, new_, *lp_new, "%s: definition renamed from '%s'",
              new_.key_text_of(lp_new).c_str(), key.c_str());
    } else {
      finding(DIAG_DEFINITION_NAME_SAME, old_, *lp_old, "%s: definition is gone", key.c_str());
    }
  }
}

std::int64_t Comparison::run() {
  compare_definitions();
  report_source_names();
  return findings_;
}

}  // namespace

std::int64_t compare_versions(CompilerState& ap_report, const CompilerState& ap_old,
                              const CompilerState& ap_new, const CompatOptions& ap_options) {
  Comparison comparison(ap_report, ap_old, ap_new, ap_options);
  return comparison.run();
}

}  // namespace tdl
