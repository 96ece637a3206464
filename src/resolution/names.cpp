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
//
// Without names to change, a run on threads does the marking as a search
// over the shared lists only, each shared list's tree gathered on the
// threads (walk_apart below).

#include <algorithm>
#include <cstdint>
#include <new>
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
  // Measure the name only as far as a keyword could reach. A name with a
  // dash is none: in C the dash is a '_', which no keyword holds.
  if (ap_element.renamed) return;
  const char* lp_name = ap_element.name;
  std::size_t length = 0;
  while (length <= kLongestCKeyword && lp_name[length] != '\0') ++length;
  if (length > kLongestCKeyword || !is_c_keyword(std::string_view(lp_name, length))) return;
  ap_element.renamed = 1;
  diagnose(ap_state, SEVERITY_WARNING, FORM_LINE, DIAG_KEYWORD_RENAME, false,
           place_of(ap_state, ap_element),
           "Changed name '%s' to '%s_' to avoid C/C++ keyword name clash", lp_name, lp_name);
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

// The same walk with each list's links gathered on the run's threads and
// the search over the lists that links and plug copies share run on the
// calling thread.
//
// A member list is either shared or owned by the one member that wrote it
// (an inline structure or union, no copy, no link). Shared are the own
// lists of top-level definitions, which links lead to (a chain ends at a
// top-level definition that is no link), and the lists of plug body
// elements, which the copies of those elements lead to (copies are shallow;
// a copy of a link is expanded as any link, and a copy at a module's top
// level is a definition whose list is the plug's). A shared list with the
// owned lists below it is a tree. The walk over member lists, entering a
// shared list, walks its whole tree before it leaves: an owned list is met
// only through its owner, met once, when the list is unvisited and on no
// path, so no owner is ever marked. What the walk decides is how it meets
// the tree's members that lead to shared lists, in tree order (depth first
// through the owners): one whose list is on the path is marked, one whose
// list is unvisited is walked into, one already walked is left.
//
// So the walk is a search over the shared lists whose edges are those
// members, in that order. The trees are walked on threads, each setting its
// owned lists' states and keeping its edges; the search then runs here with
// the walk's order and marks, and the shared lists' states are set last.
// Every shared list is entered: a top-level definition's where the walk's
// loop meets it, a copied plug element's through its copies, which lie at a
// top level or in lists found by a path from a top-level definition through
// owners and copies. The marks, the list states and the count are those of
// the walk over member lists.
constexpr std::uint8_t kSharedList = 3;  // while gathering: a shared list, its node in row_index

// A member that leads to a shared list, with that list's node (see below).
struct Edge {
  Element* element;
  std::uint32_t target;
  bool preset;  // the member was marked before the walk: the walk does not enter it
};

struct Gathered {
  std::vector<Edge> edges;
  // Per node of the chunk: the end of its edges in `edges`.
  std::vector<std::uint32_t> ends;
  std::size_t owned_lists = 0;
};

constexpr std::size_t kNodesPerChunk = 256;

bool walk_apart(const Resolver& ap_resolver, Element* ap_list, std::size_t& ap_walked) {
  // The definitions in list order, from the merge.
  const std::vector<Element*>& definitions = *ap_resolver.state->definitions;
  if (!recursion_marks_on_threads(ap_resolver) || !ap_resolver.state->merged ||
      definitions.empty() ||
      definitions.front() != ap_list) {
    return false;
  }
  CompilerState& state = *ap_resolver.state;
  // Nodes: the top-level definitions in list order (one that is a link or a
  // copy has no list of its own and no edges), then the elements of the
  // plug bodies that were copied.
  std::vector<Element*> lists(definitions.size(), nullptr);  // the definitions' set on threads
  for (const Element* lp_body : ap_resolver.copied_plug_bodies) {
    for (const Element* e = lp_body; e != nullptr; e = e->next) {
      if (e->children != nullptr && e->link[0] == '\0') lists.push_back(e->children);
    }
  }
  if (lists.size() >= INT32_MAX) return false;
  const std::size_t nodes = lists.size();
  const std::size_t chunks = (nodes + kNodesPerChunk - 1) / kNodesPerChunk;
  auto for_nodes_of = [&](std::size_t chunk, auto&& ap_visit) {
    std::size_t end = std::min(nodes, (chunk + 1) * kNodesPerChunk);
    for (std::size_t n = chunk * kNodesPerChunk; n < end; ++n) ap_visit(n);
  };
  // The shared lists are marked, each with its node kept in its row number
  // (which the table writer sets later), restored at the end.
  std::vector<std::int32_t> saved_rows(nodes);
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    for_nodes_of(chunk, [&](std::size_t n) {
      if (n < definitions.size()) {
        Element* d = definitions[n];
        if (d->link[0] == '\0' && !d->is_copy) lists[n] = d->children;
      }
      if (lists[n] == nullptr) return;
      saved_rows[n] = lists[n]->row_index;
      lists[n]->row_index = static_cast<std::int32_t>(n);
      lists[n]->walk_mark = kSharedList;
    });
  });
  std::vector<Gathered> gathered(chunks);
  // Per definition: the node of the list it enters, or -1.
  std::vector<std::int32_t> roots(definitions.size());
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    Gathered& out = gathered[chunk];
    out.ends.reserve(kNodesPerChunk);
    std::vector<Element*> cursors;
    for_nodes_of(chunk, [&](std::size_t n) {
      if (n < definitions.size()) {
        const Element* lp_members = definitions[n]->children;
        roots[n] = lp_members != nullptr ? lp_members->row_index : -1;
      }
      if (lists[n] != nullptr) cursors.assign(1, lists[n]);
      while (!cursors.empty()) {
        Element* lp_element = cursors.back();
        if (lp_element == nullptr) {
          cursors.pop_back();
          continue;
        }
        cursors.back() = lp_element->next;
        Element* lp_members = lp_element->children;
        if (lp_members == nullptr) continue;
        if (lp_members->walk_mark == kSharedList) {
          out.edges.push_back({lp_element, static_cast<std::uint32_t>(lp_members->row_index),
                               lp_element->is_recursive != 0});
        } else if (!lp_element->is_recursive) {
          lp_members->walk_mark = kWalked;
          ++out.owned_lists;
          cursors.push_back(lp_members);
        }
      }
      out.ends.push_back(static_cast<std::uint32_t>(out.edges.size()));
    });
  });
  // The search, in the walk's order: definitions in list order, each
  // entering the list it has (its own, its link's or its plug's) if that
  // is unvisited.
  std::size_t walked = 0;
  std::vector<std::uint8_t> marks(nodes, kUnvisited);
  struct Frame {
    std::uint32_t node;
    const Edge* at;
    const Edge* end;
  };
  std::vector<Frame> path;
  auto enter = [&](std::uint32_t ap_node) {
    marks[ap_node] = kOnPath;
    const Gathered& chunk = gathered[ap_node / kNodesPerChunk];
    std::size_t local = ap_node % kNodesPerChunk;
    const Edge* lp_edges = chunk.edges.data();
    path.push_back({ap_node, lp_edges + (local == 0 ? 0 : chunk.ends[local - 1]),
                    lp_edges + chunk.ends[local]});
    ++walked;
  };
  for (std::int32_t root : roots) {
    if (root < 0 || marks[static_cast<std::size_t>(root)] != kUnvisited) continue;
    enter(static_cast<std::uint32_t>(root));
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.at == frame.end) {
        marks[frame.node] = kWalked;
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
    for_nodes_of(chunk, [&](std::size_t n) {
      if (lists[n] == nullptr) return;
      lists[n]->row_index = saved_rows[n];
      lists[n]->walk_mark = kWalked;
    });
  });
  for (const Gathered& chunk : gathered) walked += chunk.owned_lists;
  ap_walked = walked;
  return true;
}

}  // namespace

bool recursion_marks_on_threads(const Resolver& ap_resolver) {
  const CompilerState& state = *ap_resolver.state;
  return state.keyword_c_names == 0 && runs_on_threads(state);
}

std::size_t mark_recursion_and_rename(const Resolver& ap_resolver, Element* ap_list) {
  std::size_t walked = 0;
  if (walk_apart(ap_resolver, ap_list, walked)) return walked;
  return walk_lists(*ap_resolver.state, ap_list);
}

}  // namespace tdl
