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
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// One version, with the lookups the comparison makes in it.
struct Version {
  const CompilerState* state;
  std::vector<const Element*> definitions;  // the merged top-level list
  struct Definition {
    const Module* module;
    std::string key;  // module::name, or the name where the module has none
    std::size_t position;
  };
  std::unordered_map<const Element*, Definition> of_definition;
  std::unordered_map<std::string_view, const Element*> by_key;   // the first of each key
  std::unordered_map<std::string_view, const Element*> by_name;  // the first of each name
  // A member list -> the first top-level definition that holds it.
  std::unordered_map<const Element*, const Element*> by_list;
  // An element that named a definition -> the definition its link named.
  std::unordered_map<const Element*, const Element*> named;

  explicit Version(const CompilerState& ap_state);
  const std::string& key_of(const Element* ap_definition) const {
    return of_definition.at(ap_definition).key;
  }
  // The definition whose member list a linked structure or union shares.
  const Element* definition_of_list(const Element* ap_list) const {
    auto found = by_list.find(ap_list);
    return found == by_list.end() ? nullptr : found->second;
  }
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
};

Version::Version(const CompilerState& ap_state) : state(&ap_state) {
  // Each module's definitions are one stretch of the merged list, from its
  // first definition on.
  std::unordered_map<const Element*, const Module*> starts;
  for (const Module* lp_module = ap_state.modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    if (lp_module->elements != nullptr) starts.emplace(lp_module->elements, lp_module);
  }
  const Element* lp_first = ap_state.merged ? ap_state.elements : nullptr;
  const Module* lp_module = nullptr;
  for (const Element* e = lp_first; e != nullptr; e = e->next) {
    auto start = starts.find(e);
    if (start != starts.end()) lp_module = start->second;
    std::string key = lp_module != nullptr && lp_module->name[0] != '\0'
                          ? std::string(lp_module->name) + "::" + e->name
                          : std::string(e->name);
    auto [entry, inserted] =
        of_definition.try_emplace(e, Definition{lp_module, std::move(key), definitions.size()});
    if (!inserted) continue;
    definitions.push_back(e);
  }
  by_key.reserve(definitions.size());
  for (const Element* e : definitions) {
    by_key.try_emplace(key_of(e), e);
    by_name.try_emplace(e->name, e);
    if (e->children != nullptr) by_list.try_emplace(e->children, e);
  }
  for (const LinkOrigin& origin : *ap_state.link_origins) {
    if (origin.named != nullptr) named.insert_or_assign(origin.element, origin.named);
  }
}

// Names and tags of a list's members, found by a scan while the list is
// short and through a table once it is long.
class MemberIndex {
 public:
  void add(std::string_view text, std::size_t position) {
    entries_.push_back({text, position});
    if (entries_.size() > kScanned) {
      if (table_.empty()) {
        for (const Entry& entry : entries_) table_.try_emplace(entry.text, entry.position);
      } else {
        table_.try_emplace(text, position);
      }
    }
  }
  // The first position added with the text, or npos.
  std::size_t find(std::string_view text) const {
    if (!table_.empty()) {
      auto found = table_.find(text);
      return found == table_.end() ? kNone : found->second;
    }
    for (const Entry& entry : entries_) {
      if (entry.text == text) return entry.position;
    }
    return kNone;
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

 private:
  static constexpr std::size_t kScanned = 12;
  struct Entry {
    std::string_view text;
    std::size_t position;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> table_;
};

struct ListPair {
  const Element* old_owner;
  const Element* new_owner;
  std::string old_path;  // of the block, for messages
  std::string new_path;
};

struct PairHash {
  std::size_t operator()(const std::pair<const Element*, const Element*>& ap_pair) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(ap_pair.first) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<std::uintptr_t>(ap_pair.second) + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

class Comparison {
 public:
  Comparison(CompilerState& ap_report, const CompilerState& ap_old, const CompilerState& ap_new,
             const CompatOptions& ap_options)
      : report_(ap_report), old_(ap_old), new_(ap_new), options_(ap_options) {}

  std::int64_t run();

 private:
  __attribute__((format(printf, 5, 6))) void finding(DiagnosticCode code, const Version& side,
                                                     const Element& at, const char* format, ...);
  void compare_definitions();
  void compare_members(const Element& ap_old, const Element& ap_new, const std::string& old_path,
                       const std::string& new_path, bool top_level);
  void compare_lists(const ListPair& pair);
  void drain();
  void report_source_names();
  std::string child_path(const Version& side, const Element& ap_member,
                         const std::string& ap_member_path) const;

  CompilerState& report_;
  Version old_;
  Version new_;
  CompatOptions options_;
  std::int64_t findings_ = 0;
  std::vector<ListPair> pending_;
  std::unordered_set<std::pair<const Element*, const Element*>, PairHash> compared_;
  // Old definitions that a member's link named where the new version's
  // member names another: the first new one met for each.
  std::unordered_map<const Element*, const Element*> renamed_;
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

// A member list's path for messages: a linked member's list is named by the
// definition that holds it, an inline one by the member's own path.
std::string Comparison::child_path(const Version& side, const Element& ap_member,
                                   const std::string& ap_member_path) const {
  if (ap_member.link[0] != '\0') {
    const Element* lp_definition = side.definition_of_list(ap_member.children);
    if (lp_definition != nullptr) return side.key_of(lp_definition);
  }
  return ap_member_path;
}

void Comparison::compare_members(const Element& ap_old, const Element& ap_new,
                                 const std::string& old_path, const std::string& new_path,
                                 bool top_level) {
  const char* path = new_path.c_str();
  bool old_block = has_member_kind(ap_old.type);
  bool new_block = has_member_kind(ap_new.type);
  if (old_block && new_block) {
    if (ap_old.type != ap_new.type) {
      finding(DIAG_BLOCK_KIND_SAME, new_, ap_new, "%s: %s", path,
              ap_new.type == ET_UNION ? "structure became union" : "union became structure");
    }
  } else if (ap_old.type != ap_new.type) {
    finding(DIAG_MEMBER_KIND_SAME, new_, ap_new, "%s: kind '%s' changed to '%s'", path,
            kind_name(ap_old.type), kind_name(ap_new.type));
  } else {
    Range old_range = range_of(ap_old);
    Range new_range = range_of(ap_new);
    if (new_range.low > old_range.low || new_range.high < old_range.high) {
      finding(DIAG_RANGE_NOT_NARROWED, new_, ap_new, "%s: range %s narrowed to %s", path,
              range_text(old_range).c_str(), range_text(new_range).c_str());
    }
    if (new_range.low < old_range.low || new_range.high > old_range.high) {
      finding(DIAG_RANGE_NOT_WIDENED, new_, ap_new, "%s: range %s widened to %s", path,
              range_text(old_range).c_str(), range_text(new_range).c_str());
    }
    if (ap_old.type == ET_CONST && std::string_view(ap_old.const_name) != ap_new.const_name) {
      finding(DIAG_CONST_SAME, new_, ap_new, "%s: constant <%s> changed to <%s>", path,
              ap_old.const_name, ap_new.const_name);
    }
  }
  if (!top_level) {
    Count old_count = count_of(ap_old);
    Count new_count = count_of(ap_new);
    if (new_count.least > old_count.least ||
        greater_bound(old_count.greatest, new_count.greatest)) {
      finding(DIAG_CARDINALITY_NOT_NARROWED, new_, ap_new, "%s: cardinality %s narrowed to %s",
              path, count_text(old_count).c_str(), count_text(new_count).c_str());
    }
    if (new_count.least < old_count.least ||
        greater_bound(new_count.greatest, old_count.greatest)) {
      finding(DIAG_CARDINALITY_NOT_WIDENED, new_, ap_new, "%s: cardinality %s widened to %s", path,
              count_text(old_count).c_str(), count_text(new_count).c_str());
    }
  }
  // What the links name, for the source rules: a definition renamed or moved
  // shows where a member's link changed with it.
  const Element* lp_old_named = old_.named_by(&ap_old);
  const Element* lp_new_named = new_.named_by(&ap_new);
  if (lp_old_named != nullptr && lp_new_named != nullptr &&
      old_.key_of(lp_old_named) != new_.key_of(lp_new_named)) {
    renamed_.try_emplace(lp_old_named, lp_new_named);
  }
  if (old_block && new_block) {
    pending_.push_back(
        {&ap_old, &ap_new, child_path(old_, ap_old, old_path), child_path(new_, ap_new, new_path)});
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

std::vector<const Element*> members_of(const Element* ap_list) {
  std::vector<const Element*> members;
  for (const Element* e = ap_list; e != nullptr; e = e->next) members.push_back(e);
  return members;
}

std::size_t untagged_count(const std::vector<const Element*>& members) {
  std::size_t count = 0;
  while (count < members.size() && !is_tagged(members[count])) ++count;
  return count;
}

void Comparison::compare_lists(const ListPair& pair) {
  constexpr std::size_t kNone = MemberIndex::kNone;
  std::vector<const Element*> old_members = members_of(pair.old_owner->children);
  std::vector<const Element*> new_members = members_of(pair.new_owner->children);
  const std::size_t old_untagged = untagged_count(old_members);
  const std::size_t new_untagged = untagged_count(new_members);
  std::vector<std::size_t> old_match(old_members.size(), kNone);
  std::vector<std::size_t> new_match(new_members.size(), kNone);
  std::vector<bool> moved(new_members.size(), false);
  auto block_path = [&](const std::string& path) { return path.c_str(); };
  auto member_path = [](const std::string& path, const Element* e) { return path + "." + e->name; };

  // Untagged members: by position. A member that stands at another
  // position of the other version was moved; a different name alone is a
  // rename.
  const std::size_t common = std::min(old_untagged, new_untagged);
  MemberIndex old_untagged_names;
  MemberIndex new_untagged_names;
  for (std::size_t i = 0; i < old_untagged; ++i) old_untagged_names.add(old_members[i]->name, i);
  for (std::size_t i = 0; i < new_untagged; ++i) new_untagged_names.add(new_members[i]->name, i);
  for (std::size_t i = 0; i < common; ++i) {
    old_match[i] = i;
    new_match[i] = i;
    if (std::string_view(old_members[i]->name) == new_members[i]->name) continue;
    std::size_t old_there = new_untagged_names.find(old_members[i]->name);
    std::size_t new_there = old_untagged_names.find(new_members[i]->name);
    moved[i] = (old_there != kNone && old_there != i) || (new_there != kNone && new_there != i);
  }

  // Tagged members: by tag, then those whose tag is gone by name.
  MemberIndex new_tags;
  for (std::size_t j = new_untagged; j < new_members.size(); ++j)
    new_tags.add(new_members[j]->tag, j);
  MemberIndex old_tags;
  for (std::size_t i = old_untagged; i < old_members.size(); ++i) {
    old_tags.add(old_members[i]->tag, i);
    std::size_t j = new_tags.find(old_members[i]->tag);
    if (j != kNone && new_match[j] == kNone) {
      old_match[i] = j;
      new_match[j] = i;
    }
  }
  MemberIndex new_names;
  for (std::size_t j = 0; j < new_members.size(); ++j) {
    // A new member that took an old tag is that member, whatever its name.
    bool takes_old_tag = is_tagged(new_members[j]) && old_tags.find(new_members[j]->tag) != kNone;
    if (new_match[j] == kNone && !takes_old_tag) new_names.add(new_members[j]->name, j);
  }
  for (std::size_t i = common; i < old_members.size(); ++i) {
    if (old_match[i] != kNone) continue;
    std::size_t j = new_names.find(old_members[i]->name);
    if (j != kNone && new_match[j] == kNone) {
      old_match[i] = j;
      new_match[j] = i;
    }
  }

  if (old_untagged != new_untagged) {
    finding(DIAG_UNTAGGED_COUNT_SAME, new_, *pair.new_owner,
            "%s: leading untagged members %zu changed to %zu", block_path(pair.new_path),
            old_untagged, new_untagged);
  }
  const bool new_is_struct = pair.new_owner->type == ET_STRUCT;
  const bool old_is_struct = pair.old_owner->type == ET_STRUCT;
  std::vector<std::uint32_t> new_groups;
  std::uint32_t old_group_count = 0;
  bool groups_numbered = false;
  std::size_t latest_old = 0;  // the old position of the matched member furthest down so far
  const Element* latest = nullptr;
  bool order_reported = false;
  for (std::size_t j = 0; j < new_members.size(); ++j) {
    const Element* lp_new = new_members[j];
    if (moved[j]) {
      finding(DIAG_UNTAGGED_POSITION_SAME, new_, *lp_new,
              "%s: untagged position %zu holds '%s', was '%s'", block_path(pair.new_path), j + 1,
              lp_new->name, old_members[j]->name);
      continue;
    }
    std::size_t i = new_match[j];
    if (i != kNone) {
      const Element* lp_old = old_members[i];
      if (latest != nullptr && i < latest_old && !order_reported) {
        finding(DIAG_MEMBER_ORDER_SAME, new_, *lp_new, "%s: member now stands before '%s'",
                member_path(pair.new_path, lp_new).c_str(), latest->name);
        order_reported = true;
      }
      if (latest == nullptr || i > latest_old) {
        latest_old = i;
        latest = lp_new;
      }
      std::string new_path = member_path(pair.new_path, lp_new);
      if (std::string_view(lp_old->name) != lp_new->name) {
        finding(DIAG_MEMBER_NAME_SAME, new_, *lp_new, "%s: member renamed from '%s'",
                new_path.c_str(), lp_old->name);
      }
      // A member that lost or gained its tag changed the untagged count,
      // which is said once for the block.
      if (is_tagged(lp_old) && is_tagged(lp_new) && std::string_view(lp_old->tag) != lp_new->tag) {
        finding(DIAG_TAG_SAME, new_, *lp_new, "%s: tag '%s' changed to '%s'", new_path.c_str(),
                lp_old->tag, lp_new->tag);
      }
      compare_members(*lp_old, *lp_new, member_path(pair.old_path, lp_old), new_path, false);
      continue;
    }
    if (j < new_untagged) continue;  // an added untagged member: the count says it
    if (new_is_struct && count_of(*lp_new).least > 0) {
      finding(DIAG_ADDITION_OPTIONAL, new_, *lp_new, "%s: new member is required (cardinality %s)",
              member_path(pair.new_path, lp_new).c_str(), count_text(count_of(*lp_new)).c_str());
    }
    if (!groups_numbered) {
      number_groups(new_, new_members, &new_groups);
      old_group_count = number_groups(old_, old_members, nullptr);
      groups_numbered = true;
    }
    const char* what = new_is_struct ? "member" : "alternative";
    if (new_groups[j] == 0) {
      finding(DIAG_ADDITION_IN_VERSION_BRACKETS, new_, *lp_new,
              "%s: new %s stands outside version brackets",
              member_path(pair.new_path, lp_new).c_str(), what);
    } else if (new_groups[j] <= old_group_count) {
      finding(DIAG_ADDITION_IN_VERSION_BRACKETS, new_, *lp_new,
              "%s: new %s stands in version brackets of the old version (group %u of %u)",
              member_path(pair.new_path, lp_new).c_str(), what, new_groups[j], old_group_count);
    }
  }
  for (std::size_t i = old_untagged; i < old_members.size(); ++i) {
    if (old_match[i] != kNone) continue;
    const Element* lp_old = old_members[i];
    std::string path = member_path(pair.old_path, lp_old);
    if (!old_is_struct) {
      finding(DIAG_ALTERNATIVE_NO_DELETE, old_, *lp_old, "%s: union alternative is gone",
              path.c_str());
    } else if (count_of(*lp_old).least > 0) {
      finding(DIAG_MEMBER_NO_DELETE, old_, *lp_old,
              "%s: member that old readers require (cardinality %s) is gone", path.c_str(),
              count_text(count_of(*lp_old)).c_str());
    }
  }
}

void Comparison::drain() {
  while (!pending_.empty()) {
    ListPair pair = std::move(pending_.back());
    pending_.pop_back();
    const std::size_t first = pending_.size();
    if (!compared_.insert({pair.old_owner->children, pair.new_owner->children}).second) continue;
    if (pair.old_owner->children == nullptr && pair.new_owner->children == nullptr) continue;
    compare_lists(pair);
    // The lists its members lead to were pushed in member order; they are
    // compared in that order.
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }
}

// A message: the table's first definition, and every definition of the
// main file that no link names (one that only links reach is compared
// where it is used).
bool is_message(const Version& side, const Element* ap_definition) {
  if (ap_definition == side.definitions.front()) return true;
  const Module* lp_module = side.of_definition.at(ap_definition).module;
  return lp_module != nullptr && lp_module->index == 0 && ap_definition->ref_count == 0;
}

void Comparison::compare_definitions() {
  if (!old_.definitions.empty() && !new_.definitions.empty()) {
    const Element* lp_old_root = old_.definitions.front();
    const Element* lp_new_root = new_.definitions.front();
    if (old_.key_of(lp_old_root) != new_.key_of(lp_new_root)) {
      finding(DIAG_ROOT_SAME, new_, *lp_new_root, "%s: the table's first block was '%s'",
              new_.key_of(lp_new_root).c_str(), old_.key_of(lp_old_root).c_str());
    }
    std::string old_table = std::string("mtdl_") + lp_old_root->c_name;
    std::string new_table = std::string("mtdl_") + lp_new_root->c_name;
    if (old_table != new_table) {
      finding(DIAG_TABLE_NAME_SAME, new_, *lp_new_root,
              "%s: default table name '%s' changed to '%s'", new_.key_of(lp_new_root).c_str(),
              old_table.c_str(), new_table.c_str());
    }
  }
  // Blocks: the definitions both versions hold, in the same relative order.
  std::size_t latest_old = 0;
  const Element* latest = nullptr;
  for (const Element* lp_new : new_.definitions) {
    auto found = old_.by_key.find(new_.key_of(lp_new));
    if (found == old_.by_key.end()) continue;
    std::size_t position = old_.of_definition.at(found->second).position;
    if (latest != nullptr && position < latest_old) {
      finding(DIAG_BLOCK_ORDER_SAME, new_, *lp_new, "%s: block now stands before '%s'",
              new_.key_of(lp_new).c_str(), new_.key_of(latest).c_str());
      break;
    }
    latest_old = position;
    latest = lp_new;
  }
  for (const Element* lp_old : old_.definitions) {
    if (!is_message(old_, lp_old)) continue;
    const std::string& key = old_.key_of(lp_old);
    auto found = new_.by_key.find(key);
    if (found == new_.by_key.end()) {
      finding(DIAG_DEFINITION_NO_DELETE, old_, *lp_old, "%s: definition used as a message is gone",
              key.c_str());
      continue;
    }
    compare_members(*lp_old, *found->second, key, key, true);
    drain();
  }
}

// Definitions whose key the new version no longer has, where no message
// finding said so: a link of another file naming them would not resolve.
void Comparison::report_source_names() {
  for (const Element* lp_old : old_.definitions) {
    const std::string& key = old_.key_of(lp_old);
    if (new_.by_key.count(key) != 0 || is_message(old_, lp_old)) continue;
    // Its successor: what the links that named it name now, else a
    // definition of its name in another module; either one new.
    auto is_new = [this](const Element* ap_new) {
      return ap_new != nullptr && old_.by_key.count(new_.key_of(ap_new)) == 0;
    };
    auto renamed = renamed_.find(lp_old);
    const Element* lp_new = renamed != renamed_.end() ? renamed->second : nullptr;
    if (!is_new(lp_new)) {
      auto same_name = new_.by_name.find(lp_old->name);
      lp_new = same_name != new_.by_name.end() ? same_name->second : nullptr;
      if (!is_new(lp_new)) lp_new = nullptr;
    }
    if (lp_new != nullptr && std::string_view(lp_new->name) == lp_old->name) {
      finding(DIAG_MODULE_SAME, new_, *lp_new, "%s: definition moved from '%s'",
              new_.key_of(lp_new).c_str(), key.c_str());
    } else if (lp_new != nullptr) {
      finding(DIAG_DEFINITION_NAME_SAME, new_, *lp_new, "%s: definition renamed from '%s'",
              new_.key_of(lp_new).c_str(), key.c_str());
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
