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

#include <new>
#include <vector>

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

}  // namespace

std::size_t mark_recursion_and_rename(CompilerState& ap_state, Element* ap_list) {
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

}  // namespace tdl
