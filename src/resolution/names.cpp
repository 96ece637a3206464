// Recursion marks and keyword renaming over the merged definitions.
//
// Member lists are shared (links, grafted copies), so the element trees form
// a graph of lists. A walk that follows every path through that graph, as a
// naive recursive descent does, visits a list once per path to it, which is
// exponential when definitions link to each other more than once. The walk
// here marks and renames in one pass and visits every list once:
//
// - Marking is a depth-first search over lists. A member is marked when its
//   list is on the search path (an ancestor). When a list's first walk ends,
//   every member that leads back to that list from below it has been marked,
//   so the list lies on no cycle of unmarked members any more; walking it
//   again from another path can therefore find no list of the path below it
//   and marks nothing. Skipping lists already walked gives the same marks, in
//   the same order, as walking every path.
// - Renaming descends into every unmarked member. After marking, unmarked
//   members form no cycle reachable from the top level, so a second visit of
//   a list can only repeat elements visited before, and renaming happens on
//   the first visit only. Such a descent enters a member's list exactly when
//   marking does (the member unmarked, the list not yet visited), and a
//   member's mark is final once marking has processed it (only the member
//   being processed is ever marked). So each element is renamed as marking
//   processes it, and each top-level definition before its members: the
//   renames and warnings are those of a separate descent after marking, in
//   the same order.

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "model/parallel.h"
#include "resolution/passes.h"

namespace tdl {

namespace {

// States of a member list, kept on its first element.
enum : std::uint8_t {
  kUnvisited = 0,
  kOnPath = 1,  // marking: the list is an ancestor of the list being walked
  kWalked = 2,  // marking: the list's walk has ended
};


struct Cursor {
  Element* list;
  Element* at;
};

}  // namespace

namespace {

void rename_keyword_clash(CompilerState& ap_state, Element& ap_element) {
  // Measure the name only as far as a keyword could reach.
  const char* lp_name = ap_element.c_name;
  std::size_t length = 0;
  while (length <= kLongestCKeyword && lp_name[length] != '\0') ++length;
  if (length > kLongestCKeyword || !is_c_keyword(std::string_view(lp_name, length))) return;
  // The warning follows the copy, so that it never announces a name the
  // element does not get; a copy that fails ends the run as every other
  // exhausted allocation of the resolution does.
  const char* lp_renamed = ap_state.texts->copy_with(ap_element.c_name, '_');
  if (lp_renamed == nullptr) throw std::bad_alloc();
  diagnose(ap_state, SEVERITY_WARNING, FORM_LINE, DIAG_KEYWORD_RENAME, false,
           place_of(ap_state, ap_element),
           "Changed name '%s' to '%s' to avoid C/C++ keyword name clash", ap_element.c_name,
           lp_renamed);
  ap_element.c_name = lp_renamed;
  ap_element.renamed = 1;
}

// The walk over member lists, on the calling thread.
std::size_t walk_lists(CompilerState& ap_state, Element* ap_list) {
  std::size_t walked = 0;
  // The reader counts the names it reads that are keywords: without one,
  // no element (and no copy of one) has a name to change.
  const bool rename = ap_state.keyword_c_names != 0;
  std::vector<Cursor> path;
  for (Element* lp_definition = ap_list; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    if (rename) rename_keyword_clash(ap_state, *lp_definition);
    Element* lp_members = lp_definition->children;
    if (lp_members == nullptr || lp_members->walk_mark != kUnvisited) continue;
    lp_members->walk_mark = kOnPath;
    path.push_back({lp_members, lp_members});
    ++walked;
    while (!path.empty()) {
      Cursor& cursor = path.back();
      Element* lp_element = cursor.at;
      if (lp_element == nullptr) {
        cursor.list->walk_mark = kWalked;
        path.pop_back();
        continue;
      }
      cursor.at = lp_element->next;
      if (rename) rename_keyword_clash(ap_state, *lp_element);
      Element* lp_list = lp_element->children;
      if (lp_list == nullptr) continue;
      if (lp_list->walk_mark == kOnPath) lp_element->is_recursive = 1;
      if (!lp_element->is_recursive && lp_list->walk_mark == kUnvisited) {
        lp_list->walk_mark = kOnPath;
        path.push_back({lp_list, lp_list});
        ++walked;
      }
    }
  }
  return walked;
}

// The same walk when no tree shares a list: each definition's links are
// gathered on the run's threads, then the search over definitions runs on
// the calling thread.
//
// Without plug copies, every member list is either a top-level definition's
// own list or an inline structure's or union's list, owned by the member
// that wrote it; only links share lists, and a link's members are those of
// a top-level definition. The lists of one definition thus form a tree
// (its inline lists), and the walk over member lists, entering a
// definition's list, walks the whole tree below it before it leaves: an inline list is met
// only through its owner, when the list has not been walked and is on no
// path, so no inline member is ever marked. What the walk decides is how it
// meets the links of the tree, in tree order (depth first through the
// inline members): a link whose definition's list is on the path is marked,
// one whose list is unvisited is walked into, one already walked is left.
//
// So the walk is a search over the top-level lists whose edges are each
// tree's links in that order. The trees are walked on threads, each
// setting its own inline lists' states and keeping its links; the search
// over top-level lists then runs on the calling thread with the walk's
// order and marks, and the top-level lists' states are set last. The
// marks, the list states and the count are those of the walk over member lists.
constexpr std::uint8_t kTopLevelList = 3;  // while gathering: a top-level definition's own list

// A link met in a tree: the member, and the definition (its place in the
// top level) whose list it leads to.
struct Edge {
  Element* element;
  std::uint32_t target;
  bool preset;  // the member was marked before the walk: the walk does not enter it
};

struct Gathered {
  std::vector<Edge> edges;
  // Per definition of the chunk: the end of its edges in `edges`.
  std::vector<std::uint32_t> ends;
  std::size_t inline_lists = 0;
};

constexpr std::size_t kDefinitionsPerChunk = 256;

bool walk_apart(const Resolver& ap_resolver, Element* ap_list, std::size_t& ap_walked) {
  if (!recursion_marks_on_threads(ap_resolver, ap_list)) return false;
  CompilerState& state = *ap_resolver.state;
  std::vector<Element*> definitions;
  for (Element* d = ap_list; d != nullptr; d = d->next) definitions.push_back(d);
  // A definition owns its list unless it is a link (expanded: its members
  // are those of the definition its chain ended at).
  auto owns = [](const Element* d) { return d->children != nullptr && d->link[0] == '\0'; };
  const std::size_t chunks =
      (definitions.size() + kDefinitionsPerChunk - 1) / kDefinitionsPerChunk;
  // The own lists are marked, with their definition's place kept in the
  // row number (which the table writer sets later), restored at the end.
  std::vector<std::int32_t> saved_rows(definitions.size());
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    std::size_t end = std::min(definitions.size(), (chunk + 1) * kDefinitionsPerChunk);
    for (std::size_t i = chunk * kDefinitionsPerChunk; i < end; ++i) {
      if (!owns(definitions[i])) continue;
      Element* lp_members = definitions[i]->children;
      saved_rows[i] = lp_members->row_index;
      lp_members->row_index = static_cast<std::int32_t>(i);
      lp_members->walk_mark = kTopLevelList;
    }
  });
  std::vector<Gathered> gathered(chunks);
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    Gathered& out = gathered[chunk];
    std::size_t begin = chunk * kDefinitionsPerChunk;
    std::size_t end = std::min(definitions.size(), begin + kDefinitionsPerChunk);
    out.ends.reserve(end - begin);
    std::vector<Element*> cursors;
    for (std::size_t i = begin; i < end; ++i) {
      if (owns(definitions[i])) {
        cursors.assign(1, definitions[i]->children);
        while (!cursors.empty()) {
          Element* lp_element = cursors.back();
          if (lp_element == nullptr) {
            cursors.pop_back();
            continue;
          }
          cursors.back() = lp_element->next;
          Element* lp_members = lp_element->children;
          if (lp_members == nullptr) continue;
          if (lp_members->walk_mark == kTopLevelList) {
            out.edges.push_back({lp_element, static_cast<std::uint32_t>(lp_members->row_index),
                                 lp_element->is_recursive != 0});
          } else if (!lp_element->is_recursive) {
            lp_members->walk_mark = kWalked;
            ++out.inline_lists;
            cursors.push_back(lp_members);
          }
        }
      }
      out.ends.push_back(static_cast<std::uint32_t>(out.edges.size()));
    }
  });
  auto edges_of = [&](std::size_t ap_definition) {
    const Gathered& chunk = gathered[ap_definition / kDefinitionsPerChunk];
    std::size_t local = ap_definition % kDefinitionsPerChunk;
    const Edge* lp_begin = chunk.edges.data() + (local == 0 ? 0 : chunk.ends[local - 1]);
    return std::pair<const Edge*, const Edge*>(lp_begin, chunk.edges.data() + chunk.ends[local]);
  };
  // The search, in the walk's order: definitions in list order, each
  // entering the list it has (its own or its link's) if that is unvisited.
  std::size_t walked = 0;
  std::vector<std::uint8_t> marks(definitions.size(), kUnvisited);
  struct Frame {
    std::uint32_t definition;
    const Edge* at;
    const Edge* end;
  };
  std::vector<Frame> path;
  for (std::size_t d = 0; d < definitions.size(); ++d) {
    if (definitions[d]->children == nullptr) continue;
    std::uint32_t root = static_cast<std::uint32_t>(definitions[d]->children->row_index);
    if (marks[root] != kUnvisited) continue;
    auto enter = [&](std::uint32_t ap_definition) {
      marks[ap_definition] = kOnPath;
      auto [lp_begin, lp_end] = edges_of(ap_definition);
      path.push_back({ap_definition, lp_begin, lp_end});
      ++walked;
    };
    enter(root);
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.at == frame.end) {
        marks[frame.definition] = kWalked;
        path.pop_back();
        continue;
      }
      const Edge& edge = *frame.at++;
      std::uint8_t mark = marks[edge.target];
      if (mark == kOnPath) {
        edge.element->is_recursive = 1;
      } else if (mark == kUnvisited && !edge.preset) {
        enter(edge.target);
      }
    }
  }
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    std::size_t end = std::min(definitions.size(), (chunk + 1) * kDefinitionsPerChunk);
    for (std::size_t i = chunk * kDefinitionsPerChunk; i < end; ++i) {
      if (!owns(definitions[i])) continue;
      Element* lp_members = definitions[i]->children;
      lp_members->row_index = saved_rows[i];
      lp_members->walk_mark = kWalked;
    }
  });
  for (const Gathered& chunk : gathered) walked += chunk.inline_lists;
  ap_walked = walked;
  return true;
}

}  // namespace

bool recursion_marks_on_threads(const Resolver& ap_resolver, const Element* ap_list) {
  const CompilerState& state = *ap_resolver.state;
  if (state.keyword_c_names != 0 || state.threads <= 1 ||
      state.definition_bytes < state.parallel_min_bytes ||
      !ap_resolver.grafted_definitions.empty()) {
    return false;
  }
  // Plug copies grafted at the top level share the plug's lists; a
  // definition's place must fit in a row number.
  std::size_t count = 0;
  for (const Element* d = ap_list; d != nullptr; d = d->next) {
    if (d->is_copy || ++count >= INT32_MAX) return false;
  }
  return true;
}

std::size_t mark_recursion_and_rename(const Resolver& ap_resolver, Element* ap_list) {
  std::size_t walked = 0;
  if (walk_apart(ap_resolver, ap_list, walked)) return walked;
  return walk_lists(*ap_resolver.state, ap_list);
}

}  // namespace tdl
