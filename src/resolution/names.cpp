// Recursion marks and keyword renaming over the merged definitions.
//
// Member lists are shared (links, grafted copies), so the element trees form
// a graph of lists. A walk that follows every path through that graph, as a
// naive recursive descent does, visits a list once per path to it, which is
// exponential when definitions link to each other more than once. Both walks
// here visit every list once:
//
// - Marking is a depth-first search over lists. A member is marked when its
//   list is on the search path (an ancestor). When a list's first walk ends,
//   every member that leads back to that list from below it has been marked,
//   so the list lies on no cycle of unmarked members any more; walking it
//   again from another path can therefore find no list of the path below it
//   and marks nothing. Skipping lists already walked gives the same marks, in
//   the same order, as walking every path.
// - After marking, unmarked members form no cycle reachable from the top
//   level, so a second visit of a list can only repeat elements visited
//   before; renaming happens on the first visit only, so skipping lists
//   already visited gives the same renames and warnings in the same order.

#include <new>
#include <vector>

#include "model/console.h"
#include "resolution/passes.h"

namespace tdl {

namespace {

// States of a member list, kept on its first element.
enum : std::uint8_t {
  kUnvisited = 0,
  kOnPath = 1,   // marking: the list is an ancestor of the list being walked
  kWalked = 2,   // marking: the list's walk has ended
  kRenamed = 3,  // renaming: the list has been visited
};

// The C and C++ keywords a c_name must not equal, in no particular order.
constexpr std::string_view kCKeywords[] = {
    "asm",    "auto",     "break",  "case",     "char",      "const",    "continue", "default",
    "do",     "double",   "else",   "enum",     "extern",    "float",    "for",      "goto",
    "if",     "int",      "long",   "register", "return",    "short",    "signed",   "sizeof",
    "static", "struct",   "switch", "typedef",  "union",     "unsigned", "void",     "volatile",
    "while",  "cdecl",    "far",    "huge",     "interrupt", "near",     "pascal",   "catch",
    "class",  "delete",   "friend", "inline",   "new",       "operator", "private",  "protected",
    "public", "template", "throw",  "try",      "virtual",
};
static_assert(sizeof kCKeywords / sizeof kCKeywords[0] == 53);

constexpr std::size_t kLongestKeyword = 9;  // "interrupt", "protected", ...

struct Cursor {
  Element* list;
  Element* at;
};

}  // namespace

namespace {

// The keywords grouped by first letter and length: every element's name is
// checked, and most names share neither with any keyword.
struct KeywordBuckets {
  std::uint64_t lengths[26] = {};  // bit n: some keyword of length n starts with this letter
  // The keywords of each first letter: kCKeywords[first[l]] up to kCKeywords[first[l] + count[l]].
  std::uint8_t order[sizeof kCKeywords / sizeof kCKeywords[0]] = {};
  std::uint8_t first[26] = {};
  std::uint8_t count[26] = {};
  KeywordBuckets() {
    std::size_t next = 0;
    for (int letter = 0; letter < 26; ++letter) {
      first[letter] = static_cast<std::uint8_t>(next);
      for (std::size_t i = 0; i < sizeof kCKeywords / sizeof kCKeywords[0]; ++i) {
        if (kCKeywords[i][0] - 'a' != letter) continue;
        lengths[letter] |= std::uint64_t{1} << kCKeywords[i].size();
        order[next++] = static_cast<std::uint8_t>(i);
        ++count[letter];
      }
    }
  }
};

const KeywordBuckets& keyword_buckets() {
  static const KeywordBuckets buckets;
  return buckets;
}

}  // namespace

bool is_c_keyword(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongestKeyword || name[0] < 'a' || name[0] > 'z')
    return false;
  const KeywordBuckets& buckets = keyword_buckets();
  int letter = name[0] - 'a';
  if ((buckets.lengths[letter] >> name.size() & 1) == 0) return false;
  for (int i = buckets.first[letter]; i < buckets.first[letter] + buckets.count[letter]; ++i) {
    if (kCKeywords[buckets.order[i]] == name) return true;
  }
  return false;
}

namespace {

void rename_keyword_clash(CompilerState& ap_state, Element& ap_element) {
  // Measure the name only as far as a keyword could reach.
  const char* lp_name = ap_element.c_name;
  std::size_t length = 0;
  while (length <= kLongestKeyword && lp_name[length] != '\0') ++length;
  if (length > kLongestKeyword || !is_c_keyword(std::string_view(lp_name, length))) return;
  // The warning follows the copy, so that it never announces a name the
  // element does not get; a copy that fails ends the run as every other
  // exhausted allocation of the resolution does.
  const char* lp_renamed = ap_state.texts->copy_with(ap_element.c_name, '_');
  if (lp_renamed == nullptr) throw std::bad_alloc();
  console_printf("Warning (Line:%d): Changed name '%s' to '%s' to avoid C/C++ keyword name clash\n",
                 ap_element.line, ap_element.c_name, lp_renamed);
  ap_element.c_name = lp_renamed;
}

// The marking walk. With a state it also renames every element as marking
// processes it, and each top-level definition before its members. Returns
// the number of member lists walked.
std::size_t walk_marks(CompilerState* ap_renaming, Element* ap_list) {
  std::size_t walked = 0;
  std::vector<Cursor> path;
  for (Element* lp_definition = ap_list; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    if (ap_renaming != nullptr) rename_keyword_clash(*ap_renaming, *lp_definition);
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
      // The member lists that links lead to lie anywhere in memory: the next
      // member's list is fetched while this member is processed.
      if (cursor.at != nullptr && cursor.at->children != nullptr) {
        __builtin_prefetch(cursor.at->children);
      }
      if (ap_renaming != nullptr) rename_keyword_clash(*ap_renaming, *lp_element);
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

}  // namespace

std::size_t mark_recursion(Element* ap_list) { return walk_marks(nullptr, ap_list); }

// The two walks visit the same lists in the same order: renaming descends
// into a member's list when the member is unmarked and the list not yet
// visited, which is exactly when marking descends, and a member's mark is
// final once marking has processed it (only the member being processed is
// ever marked). So renaming each element as marking processes it, and each
// top-level definition before its members, gives the same renames and
// warnings in the same order, with one walk over the definitions.
std::size_t mark_recursion_and_rename(CompilerState& ap_state, Element* ap_list) {
  return walk_marks(&ap_state, ap_list);
}

void rename_keyword_clashes(CompilerState& ap_state, Element* ap_list) {
  std::vector<Element*> cursors{ap_list};
  while (!cursors.empty()) {
    Element* lp_element = cursors.back();
    if (lp_element == nullptr) {
      cursors.pop_back();
      continue;
    }
    cursors.back() = lp_element->next;
    rename_keyword_clash(ap_state, *lp_element);
    Element* lp_members = lp_element->children;
    if (lp_members != nullptr && !lp_element->is_recursive && lp_members->walk_mark != kRenamed) {
      lp_members->walk_mark = kRenamed;
      cursors.push_back(lp_members);
    }
  }
}

}  // namespace tdl
