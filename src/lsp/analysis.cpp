/*
 * Reads and resolves the files of one unit into an Analysis, then answers questions about it:
 * where an element stands in the text, what a reference leads to, what to show for an element.
 * analyse has to come first, since it gathers the diagnostics by path and builds the two indexes,
 * definitions by module and name and links as written, that the lookups rest on. Positions are
 * worked out from an element's line and column against the text held with its file. The tag-table
 * rows are made on the first request and kept in the Analysis, which is why describe and
 * table_rows_of take it non-const.
 */
#include "lsp/analysis.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "generator/tagtable.h"
#include "reader/context.h"
#include "reader/parser.h"
#include "reader/read_files.h"
#include "resolution/tdlpostparse.h"

namespace tdl::lsp {

namespace fs = std::filesystem;

Analysis::~Analysis() {
  // This call still works on the state, so it has to come before the state is released.
  abandon_elements(state);
  release_compiler_state(state);
}

// Returns an Analysis in every case but an exception that leaves the function: files that fail to
// open or parse show up as findings, and resolved stays false. The state keeps pointers to the
// unit's path strings, so they are taken from the copy in a.unit, which lives as long as the state
// does, and not from ap_unit.
std::unique_ptr<Analysis> analyse(Workspace& ap_workspace, const Unit& ap_unit, bool resolve) {
  auto analysis = std::make_unique<Analysis>();
  Analysis& a = *analysis;
  a.unit = ap_unit;
  init_compiler_state(a.state);
  a.state.console = nullptr;
  // The origins are copied into written_links at the end; the bracket groups are read later, by
  // describe.
  a.state.keep_link_origins = true;
  a.state.keep_bracket_groups = true;
  std::vector<const std::string*> paths{&a.unit.main};
  for (const std::string& library : a.unit.libraries) paths.push_back(&library);
  for (const std::string* lp_path : paths) {
    a.findings[*lp_path];  // every file of the unit gets its list, empty or not
  }
  // The second lookup cannot miss, because the loop above made an entry for the main path; found
  // is therefore valid when the finding is appended. The message is copied into a string of its
  // own.
  DiagnosticObserver observer = [&a](const Diagnostic& ap_diagnostic) {
    std::string path = ap_diagnostic.place.file != nullptr ? ap_diagnostic.place.file : "";
    auto found = a.findings.find(path);
    // A message about no file of the unit (a command-line matter) is the
    // main file's.
    if (found == a.findings.end()) found = a.findings.find(a.unit.main);
    found->second.push_back(Finding{ap_diagnostic.severity, ap_diagnostic.code,
                                    ap_diagnostic.place.line, ap_diagnostic.place.column,
                                    ap_diagnostic.place.end_column,
                                    std::string(ap_diagnostic.message)});
  };
  a.state.observer = &observer;
  try {
    bool sound = true;
    // With every text of the unit at hand (the common case once the files
    // have been read), the texts are read in pieces on threads when they
    // are large enough, as the compiler reads them with -j.
    std::vector<UnitFile> held;
    std::vector<DefinitionSource> sources;
    // Nothing is parsed in this loop. The first path without a text ends it, held stays shorter
    // than paths, and the whole unit goes through the file-by-file loop below instead.
    for (const std::string* lp_path : paths) {
      UnitFile file{*lp_path, file_text(ap_workspace, *lp_path), {}};
      if (file.text == nullptr) break;
      // The source points into the text without copying it. Moving file into held moves the shared
      // pointer and not the string, so these addresses stay good while the sources are read.
      sources.push_back(
          DefinitionSource{lp_path->c_str(), file.text->data(), file.text->size(), true});
      held.push_back(std::move(file));
    }
    if (held.size() == paths.size()) {
      a.state.threads = default_thread_count();
      sound = read_definition_sources(a.state, sources);
      for (UnitFile& file : held) {
        file.lines = line_index_of(ap_workspace, file.path, file.text);
        a.files.push_back(std::move(file));
      }
      // The unit is read, so the loop below must find nothing to do; otherwise each file would be
      // parsed twice.
      paths.clear();
    }
    // A file that fails does not end the loop: the others are still parsed, so their findings and
    // texts are there too. Only resolution is given up, through sound.
    for (const std::string* lp_path : paths) {
      UnitFile file{*lp_path, file_text(ap_workspace, *lp_path), {}};
      int status;
      if (file.text != nullptr) {
        status = parse_memory(a.state, lp_path->c_str(), file.text->data(), file.text->size());
      } else if (std::error_code error; fs::exists(*lp_path, error) &&
                 !fs::is_directory(*lp_path, error)) {
        // A fifo or a device: reading it could block the server or never
        // end (/dev/stdin is the server's own input). Not opened; the
        // compiler's words for a file it cannot open.
        SourcePlace place{lp_path->c_str(), 1, 0, 0};
        diagnose(a.state, SEVERITY_ERROR, FORM_READER, DIAG_OPEN_FAILED, true, place,
                 "Unable to open file: %s", lp_path->c_str());
        status = PARSE_ERROR;
        // An empty text stands in, since site_in and place_of_element dereference the text of any
        // file they are given.
        file.text = std::make_shared<const std::string>();
      } else {
        // The compiler's own words for a file it cannot open.
        status = parse_file(a.state, lp_path->c_str());
        file.text = std::make_shared<const std::string>();
      }
      file.lines = line_index_of(ap_workspace, *lp_path, file.text);
      if (status != PARSE_OK) sound = false;
      a.files.push_back(std::move(file));
    }
    a.state.input_path = a.unit.main.c_str();
    // Resolution needs every file to have parsed. The warnings about unreferenced definitions
    // follow only on success, as the links they count on are not settled before.
    if (resolve && sound && resolve_definitions(a.state) == 1) {
      a.resolved = true;
      report_unreferenced(a.state);
    }
  } catch (const std::bad_alloc&) {
    // Memory can run out after resolved was set, during the warnings, so the flag is taken back
    // along with the elements. The empty place names no file of the unit, and the observer files
    // the message under the main path.
    discard_elements(a.state);
    a.resolved = false;
    diagnose(a.state, SEVERITY_ERROR, FORM_PLAIN, DIAG_OUT_OF_MEMORY, true, SourcePlace{},
             "Out of memory");
  }
  // The observer is a local of this function while the state lives on in the result, so the
  // pointer must not outlast this call.
  a.state.observer = nullptr;
  // Runs after a failure as well, over whatever elements are left. emplace leaves an existing
  // entry alone, so a name defined twice in a module leads to its first definition.
  for (const Module* m = a.state.modules; m != nullptr; m = m->next) {
    auto& by_name = a.definitions[m];
    for (Element* e : definitions_of(*m)) by_name.emplace(e->name, e);
  }
  for (const LinkOrigin& origin : *a.state.link_origins) {
    a.written_links.emplace(origin.element, origin.written);
  }
  return analysis;
}

// Compares paths as exact strings. The result points into ap_analysis.files and is good only while
// that vector is left unchanged.
const UnitFile* file_in(const Analysis& ap_analysis, std::string_view ap_path) {
  for (const UnitFile& file : ap_analysis.files) {
    if (file.path == ap_path) return &file;
  }
  return nullptr;
}

const Module* module_of_path(const Analysis& ap_analysis, std::string_view ap_path) {
  for (const Module* m = ap_analysis.state.modules; m != nullptr; m = m->next) {
    if (ap_path == m->path) return m;
  }
  return nullptr;
}

const Module* module_named(const Analysis& ap_analysis, std::string_view ap_name) {
  for (const Module* m = ap_analysis.state.modules; m != nullptr; m = m->next) {
    if (ap_name == m->name) return m;
  }
  return nullptr;
}

// The definitions of all modules hang on one list, with those of a module side by side. The walk
// starts at the module's first and stops at the first element of another file, since next runs on
// into the following module.
std::vector<Element*> definitions_of(const Module& ap_module) {
  std::vector<Element*> definitions;
  for (Element* e = ap_module.elements; e != nullptr && e->file == ap_module.index; e = e->next) {
    definitions.push_back(e);
  }
  return definitions;
}

namespace {

// Tells whether the range [first, last) is a whole word, with the start and end of the text
// counting as boundaries. A name id found inside grid is refused, because a word character stands
// before it.
bool is_word_at(std::string_view ap_text, std::size_t first, std::size_t last) {
  return (first == 0 || !is_word_char(ap_text[first - 1])) &&
         (last >= ap_text.size() || !is_word_char(ap_text[last]));
}

const UnitFile* file_of_element(const Analysis& ap_analysis, const Element& ap_element) {
  const Module* lp_module = module_at(ap_analysis.state, ap_element.file);
  return lp_module != nullptr ? file_in(ap_analysis, lp_module->path) : nullptr;
}

// The recorded origin goes first, as the element's own link field need not hold what was written
// once definitions are resolved. Without an origin, only an element that is still of type ET_LINK
// has its link field taken as the written one.
const char* written_link_of(const Analysis& ap_analysis, const Element* ap_element) {
  auto found = ap_analysis.written_links.find(ap_element);
  if (found != ap_analysis.written_links.end()) return found->second;
  return ap_element->type == ET_LINK && ap_element->link[0] != '\0' ? ap_element->link : nullptr;
}

// How far past its first word an element's name is looked for.
constexpr std::size_t kNameSearchBytes = 4096;

Site site_in(const Analysis& ap_analysis, const UnitFile& ap_file, Element* ap_element) {
  std::string_view text = *ap_file.text;
  std::size_t base = 0;
  const std::vector<std::size_t>& starts = ap_file.lines->starts;
  if (ap_element->line >= 1 && static_cast<std::size_t>(ap_element->line) <= starts.size()) {
    base = starts[static_cast<std::size_t>(ap_element->line) - 1];
    if (ap_element->column > 0) base += ap_element->column - 1;
  }
  // Keeps the scan below, and the offsets handed out, inside the text even when the column points
  // past its end.
  if (base > text.size()) base = text.size();
  std::size_t word_end = base;
  while (word_end < text.size() && is_word_char(text[word_end])) ++word_end;
  // These offsets stand as they are when the search below finds no whole-word match.
  Site site{ap_element, base, word_end, base, base, written_link_of(ap_analysis, ap_element)};
  std::string_view name = ap_element->name;
  std::size_t limit = std::min(text.size(), word_end + kNameSearchBytes);
  // The search starts after the first word, so a name equal to that word is not matched there. A
  // match has to end within the limit: one that starts 4090 bytes past the word and is 10 long
  // ends at 4100 and stops the loop. The test for an empty name matters because find would report
  // a match at once.
  for (std::size_t at = text.find(name, word_end); !name.empty() && at != std::string_view::npos &&
                                                   at + name.size() <= limit;
       at = text.find(name, at + 1)) {
    if (is_word_at(text, at, at + name.size())) {
      site.name_first = at;
      site.name_last = at + name.size();
      break;
    }
  }
  if (site.written_link != nullptr) site.link_last = word_end;
  return site;
}

}  // namespace

// Gives the sites of a module's own text: its definitions first, in list order, then members and
// plug elements in the order the worklist yields them. The result is not sorted by position, and
// it is empty when the module's path is no file of the unit.
std::vector<Site> sites_of(const Analysis& ap_analysis, const Module& ap_module) {
  std::vector<Site> sites;
  const UnitFile* lp_file = file_in(ap_analysis, ap_module.path);
  if (lp_file == nullptr) return sites;
  std::vector<Element*> lists;
  std::vector<Element*> definitions = definitions_of(ap_module);
  // Lists are walked from a worklist: nesting is as deep as the input.
  std::vector<Element*> pending;
  for (Element* e : definitions) {
    sites.push_back(site_in(ap_analysis, *lp_file, e));
    // Copies and elements with a link are not entered: their members are written elsewhere and
    // would be given places that are not theirs.
    if (!e->is_copy && e->link[0] == '\0' && e->children != nullptr) pending.push_back(e->children);
  }
  // A plug's elements hang on the plug and not on a definition, so the walk would not reach them
  // from the definitions.
  for (const Plug* p = ap_module.plugs; p != nullptr; p = p->next) {
    if (p->elements != nullptr) pending.push_back(p->elements);
  }
  while (!pending.empty()) {
    Element* lp_list = pending.back();
    pending.pop_back();
    for (Element* e = lp_list; e != nullptr; e = e->next) {
      // An element of another file has a line and column that mean nothing in this text.
      if (e->is_copy || e->file != ap_module.index) continue;
      sites.push_back(site_in(ap_analysis, *lp_file, e));
      if (e->link[0] == '\0' && e->children != nullptr) pending.push_back(e->children);
    }
  }
  return sites;
}

// For m::a this is the module named m, or null when there is none; a plain a belongs to ap_module,
// which is returned as it came.
const Module* module_of_reference(const Analysis& ap_analysis, const Module* ap_module,
                                  std::string_view ap_reference) {
  std::size_t separator = ap_reference.find("::");
  if (separator == std::string_view::npos) return ap_module;
  return module_named(ap_analysis, ap_reference.substr(0, separator));
}

namespace {

// Link chains are followed this far when the members of an unexpanded link
// are asked for.
constexpr int kMaxHops = 64;

Element* definition_named(const Analysis& ap_analysis, const Module* ap_module,
                          std::string_view ap_name) {
  auto module = ap_analysis.definitions.find(ap_module);
  if (module == ap_analysis.definitions.end()) return nullptr;
  auto found = module->second.find(ap_name);
  return found != module->second.end() ? found->second : nullptr;
}

Element* find_named(Element* ap_list, std::string_view ap_name) {
  for (Element* e = ap_list; e != nullptr; e = e->next) {
    if (ap_name == e->name) return e;
  }
  return nullptr;
}

// The members of an element; an unexpanded link's are its target's.
Element* members_of(const Analysis& ap_analysis, Element* ap_element) {
  // The bound on hops ends a ring of links, such as a to b and back to a, which would otherwise be
  // followed forever. Such a ring gives null, like a link whose target is not found.
  for (int hop = 0; hop < kMaxHops && ap_element != nullptr; ++hop) {
    // A link that already has children is expanded and needs no lookup. An element of another type
    // returns its children even when there are none.
    if (ap_element->children != nullptr || ap_element->type != ET_LINK) return ap_element->children;
    const Module* lp_module = module_at(ap_analysis.state, ap_element->file);
    std::string_view link = ap_element->link;
    const Module* lp_search = module_of_reference(ap_analysis, lp_module, link);
    if (lp_search == nullptr) return nullptr;
    std::size_t separator = link.find("::");
    if (separator != std::string_view::npos) link.remove_prefix(separator + 2);
    ap_element = definition_named(ap_analysis, lp_search, link);
  }
  return nullptr;
}

}  // namespace

// Follows a reference of the form module::definition.member.member, in which the module and the
// members are optional. For m::a.b the prefix m:: is dropped, a is looked up among the definitions
// of m, and b among the members of a. Null means that some part was not found.
Element* resolve_reference(const Analysis& ap_analysis, const Module* ap_module,
                           std::string_view ap_reference) {
  const Module* lp_module = module_of_reference(ap_analysis, ap_module, ap_reference);
  if (lp_module == nullptr) return nullptr;
  std::size_t separator = ap_reference.find("::");
  if (separator != std::string_view::npos) ap_reference.remove_prefix(separator + 2);
  std::size_t dot = ap_reference.find('.');
  std::string_view first = ap_reference.substr(0, dot);
  Element* lp_found = definition_named(ap_analysis, lp_module, first);
  // Each pass drops the part just found with its dot and looks up the next one. On the last part
  // dot is npos, so substr takes all that is left and the loop ends.
  while (lp_found != nullptr && dot != std::string_view::npos) {
    ap_reference.remove_prefix(dot + 1);
    dot = ap_reference.find('.');
    lp_found = find_named(members_of(ap_analysis, lp_found), ap_reference.substr(0, dot));
  }
  return lp_found;
}

// On false ap_place is left untouched. The cast only satisfies the type of the Site's pointer;
// site_in does not change the element.
bool place_of_element(const Analysis& ap_analysis, const Element* ap_element, Place& ap_place) {
  const UnitFile* lp_file = file_of_element(ap_analysis, *ap_element);
  if (lp_file == nullptr) return false;
  Site site = site_in(ap_analysis, *lp_file, const_cast<Element*>(ap_element));
  ap_place.path = lp_file->path;
  const LineIndex& lines = *lp_file->lines;
  ap_place.range = Range{position_of(*lp_file->text, lines.starts, lines.wide, site.name_first),
                         position_of(*lp_file->text, lines.starts, lines.wide, site.name_last)};
  return true;
}

// The switch has no default, so a compiler can point out a newly added type that is not listed;
// the return after it serves values outside the enumeration.
std::string kind_name(ElementType type) {
  switch (type) {
    case ET_STRUCT: return "struct";
    case ET_UNION: return "union";
    case ET_NULL: return "void";
    case ET_BOOLEAN: return "bool";
    case ET_INTEGER: return "int";
    case ET_ASCII: return "ascii";
    case ET_UNQUOTED_ASCII: return "unquoted-ascii";
    case ET_UNICODE: return "unicode";
    case ET_BYTE_ARRAY: return "bytearray";
    case ET_CONST: return "const";
    case ET_IPV4: return "ipv4addr";
    case ET_IPV6: return "ipv6addr";
    case ET_DATE: return "date";
    case ET_TIME: return "time";
    case ET_EMBEDDED: return "embedded";
    case ET_LINK: return "link";
    case ET_EXTENSION: return "extension";
    case ET_OID: return "oid";
  }
  return "element";
}

namespace {

// Whether a member has a block of its own in the table: an inline
// structure or union.
bool has_own_block(const Element* ap_member) {
  return has_member_kind(ap_member->type) && ap_member->link[0] == '\0';
}

// Rows of a definition's block and of its inline members' blocks, counted
// up to one past ap_limit (grafted copies can make them countless).
std::size_t rows_of_definition(const Element* ap_definition, std::size_t ap_limit) {
  // Each block gives one header row and one row for each member. A structure of two members, one
  // of them an inline structure of three, gives 1 + 2 and then 1 + 3, so 7. The limit is tested
  // between blocks, so a result above it says only that the rows do not fit, not how many there
  // are.
  std::size_t rows = 0;
  std::vector<const Element*> pending{ap_definition};
  while (!pending.empty() && rows <= ap_limit) {
    const Element* lp_block = pending.back();
    pending.pop_back();
    ++rows;
    for (const Element* m = lp_block->children; m != nullptr; m = m->next) {
      ++rows;
      if (has_own_block(m)) pending.push_back(m);
    }
  }
  return rows;
}

// A larger table is not written for a hover: its rows are left out.
constexpr std::int64_t kMaxHoverTableRows = 500000;

void make_rows(Analysis& ap_analysis) {
  // Set before anything can fail, so the table is tried once per analysis; after a failure the
  // rows simply stay empty.
  ap_analysis.rows_made = true;
  if (!ap_analysis.resolved || ap_analysis.state.elements == nullptr) return;
  // Grafts can make a table far larger than its text (a plug ladder doubles
  // it at each level): counted first, in time linear in the elements.
  if (count_table_rows(ap_analysis.state) > kMaxHoverTableRows) return;
  // The table is written by the compiler's own writer, into a scratch file.
  std::error_code error;
  fs::path path = fs::temp_directory_path(error) /
                  ("tdl2tags-lsp-" + std::to_string(static_cast<long long>(getpid())) + "-rows.c");
  if (error) return;
  fs::remove(path, error);
  // What the writer reports about the scratch file is no finding of the unit, so the observer is
  // set aside for the write and put back after it.
  const DiagnosticObserver* lp_observer = ap_analysis.state.observer;
  ap_analysis.state.observer = nullptr;
  std::string table_name = table_name_of(ap_analysis.state);
  int rows = write_table(ap_analysis.state, path.c_str(), table_name);
  ap_analysis.state.observer = lp_observer;
  if (rows >= 0) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      // Only lines that begin with a comment opener are kept as rows, in file order. table_rows_of
      // counts positions in this vector, so the order and the filter must agree with
      // rows_of_definition.
      if (line.rfind("/*", 0) == 0) ap_analysis.rows.push_back(line);
    }
  }
  fs::remove(path, error);
}

}  // namespace

// The rows carry no link to their definitions, so the place is found by adding up: after
// definitions of 7 and 4 rows the third starts at index 11. This relies on the table following the
// order of the element list. An element that is not on that list gets no rows.
std::vector<std::string> table_rows_of(Analysis& ap_analysis, const Element* ap_definition) {
  if (!ap_analysis.rows_made) make_rows(ap_analysis);
  std::size_t start = 0;
  for (const Element* e = ap_analysis.state.elements; e != nullptr; e = e->next) {
    // Also keeps the unsigned subtraction in the next line from wrapping around.
    if (start >= ap_analysis.rows.size()) return {};
    std::size_t count = rows_of_definition(e, ap_analysis.rows.size() - start);
    if (e == ap_definition) {
      // A block that would run past the end is left out whole and not shown in part.
      if (start + count > ap_analysis.rows.size()) return {};
      return std::vector<std::string>(ap_analysis.rows.begin() + static_cast<std::ptrdiff_t>(start),
                                      ap_analysis.rows.begin() +
                                          static_cast<std::ptrdiff_t>(start + count));
    }
    start += count;
  }
  return {};
}

namespace {

// The sign is kept apart from the magnitude, so the bounds can reach from -4294967295 to
// 4294967295; magnitude 5 with negative set gives -5.
std::string bound_text(std::uint32_t magnitude, bool negative) {
  return (negative ? "-" : "") + std::to_string(magnitude);
}

// Compares addresses and not names, so a member that shares its name with a definition is not
// taken for one.
bool is_definition(const Analysis& ap_analysis, const Element* ap_element) {
  const Module* lp_module = module_at(ap_analysis.state, ap_element->file);
  if (lp_module == nullptr) return false;
  for (Element* e : definitions_of(*lp_module)) {
    if (e == ap_element) return true;
  }
  return false;
}

}  // namespace

// Builds the hover text as Markdown, with a line only for the properties the element has. For a
// definition the first call may write and read back the whole table, through table_rows_of.
std::string describe(Analysis& ap_analysis, const Element* ap_element) {
  std::ostringstream out;
  bool definition = is_definition(ap_analysis, ap_element);
  out << "**" << kind_name(ap_element->type) << "** `" << ap_element->name << "`"
      << (definition ? " (definition)" : " (member)") << "\n\n";
  if (ap_element->tag[0] == '\0') {
    out << "- untagged\n";
  } else {
    out << "- tag `" << ap_element->tag << "`\n";
  }
  if (ap_element->has_cardinality) {
    out << "- cardinality [" << ap_element->cardinality_min << "..";
    // A negative maximum stands for no upper bound: a minimum of 1 with a maximum of -1 is shown
    // as [1..*].
    if (ap_element->cardinality_max < 0) {
      out << "*";
    } else {
      out << ap_element->cardinality_max;
    }
    out << "]\n";
  }
  // Written inside version brackets: the reader made it optional there.
  if (ap_analysis.state.bracket_groups != nullptr) {
    auto group = ap_analysis.state.bracket_groups->find(ap_element);
    if (group != ap_analysis.state.bracket_groups->end()) {
      out << "- in version brackets (group " << group->second << ")\n";
    }
  }
  if (ap_element->constrained) {
    out << "- value range <" << bound_text(ap_element->min, ap_element->min_negative);
    // A single value is shown once, but equal magnitudes are not enough for that: 5 and 5 with
    // only the first negative is the range <-5..5>.
    if (ap_element->min != ap_element->max || ap_element->min_negative != ap_element->max_negative) {
      out << ".." << bound_text(ap_element->max, ap_element->max_negative);
    }
    out << ">\n";
  }
  if (const char* lp_constant = const_name_of(ap_analysis.state, *ap_element);
      ap_element->type == ET_CONST && lp_constant[0] != '\0') {
    out << "- constant <" << lp_constant << ">\n";
  }
  if (ap_element->is_plugin) out << "- plugin\n";
  if (ap_element->is_recursive) out << "- recursive\n";
  const char* lp_written = written_link_of(ap_analysis, ap_element);
  if (lp_written != nullptr) {
    const Module* lp_module = module_at(ap_analysis.state, ap_element->file);
    const Element* lp_target = resolve_reference(ap_analysis, lp_module, lp_written);
    out << "- links to `" << lp_written << "`";
    Place place;
    // Three outcomes: a target with a place gets its kind, file and line, a missing target is
    // marked as not resolved, and a target whose file is not in the unit adds nothing after the
    // link. The line in a range counts from 0, hence the 1 added for display.
    if (lp_target != nullptr && place_of_element(ap_analysis, lp_target, place)) {
      out << ": " << kind_name(lp_target->type) << " `" << lp_target->name << "` in "
          << fs::path(place.path).filename().string() << " line " << place.range.start.line + 1;
    } else if (lp_target == nullptr) {
      out << " (not resolved)";
    }
    out << "\n";
  }
  if (definition) {
    std::vector<std::string> rows = table_rows_of(ap_analysis, ap_element);
    if (!rows.empty()) {
      out << "\nTag-table rows:\n\n```c\n";
      for (const std::string& row : rows) out << row << "\n";
      out << "```\n";
    }
  }
  return out.str();
}

}  // namespace tdl::lsp
