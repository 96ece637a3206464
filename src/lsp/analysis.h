// One unit compiled in process by the compiler's own reader and resolution,
// kept for the questions an editor asks about it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lsp/text.h"
#include "lsp/workspace.h"
#include "model/tdl.h"

namespace tdl::lsp {

// A diagnostic of the run as it was made, copied out of its record.
struct Finding {
  Severity severity;
  DiagnosticCode code;
  std::int64_t line;        // from 1; 0: the file as a whole
  std::int32_t column;      // byte column from 1; 0: unknown
  std::int32_t end_column;  // last byte's column; 0: unknown
  std::string message;
};

// A file of the unit: its path and the text the run read.
struct UnitFile {
  std::string path;
  Text text;
  std::shared_ptr<const LineIndex> lines;  // of text, for positions
};

// Where an element is written: the byte ranges of its name and, when it
// names a definition, of its link as written.
struct Site {
  Element* element;
  std::size_t name_first, name_last;
  std::size_t link_first, link_last;  // equal: no link
  const char* written_link;           // as written; nullptr: none
};

struct Analysis {
  Analysis() = default;
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;
  ~Analysis();

  Unit unit;
  std::vector<UnitFile> files;  // the main file, then the libraries
  CompilerState state{};
  bool resolved = false;
  std::map<std::string, std::vector<Finding>> findings;  // by path
  // Each linking element's link as written (link expansion replaces it).
  std::unordered_map<const Element*, const char*> written_links;
  // Each module's top-level definitions by name, the first of equal names:
  // a reference is looked up once per link of a file.
  std::unordered_map<const Module*, std::unordered_map<std::string_view, Element*>> definitions;
  // The generated table's rows, made the first time they are asked for.
  bool rows_made = false;
  std::vector<std::string> rows;
};

// Compiles the unit: the files in order, then, when all read cleanly, the
// resolution and the not-referenced warnings.
// With resolve unset the files are only read (to list what they define).
std::unique_ptr<Analysis> analyse(Workspace& ap_workspace, const Unit& ap_unit,
                                  bool resolve = true);

const UnitFile* file_in(const Analysis& ap_analysis, std::string_view ap_path);
const Module* module_of_path(const Analysis& ap_analysis, std::string_view ap_path);
const Module* module_named(const Analysis& ap_analysis, std::string_view ap_name);

// A module's top-level definitions in file order.
std::vector<Element*> definitions_of(const Module& ap_module);
// Every element written in a module (plug bodies included, grafted copies
// and shared member lists not), each with where its words stand.
std::vector<Site> sites_of(const Analysis& ap_analysis, const Module& ap_module);

// The element a reference names, seen from ap_module: "name" or
// "module::name", or an into-list path "a.b.c" or "module::a.b.c" (to the
// member). nullptr when it names nothing.
Element* resolve_reference(const Analysis& ap_analysis, const Module* ap_module,
                           std::string_view ap_reference);
// The module a reference names before "::", or ap_module without one.
const Module* module_of_reference(const Analysis& ap_analysis, const Module* ap_module,
                                  std::string_view ap_reference);

// Where an element's name is, as a protocol range in its file.
struct Place {
  std::string path;
  Range range;
};
bool place_of_element(const Analysis& ap_analysis, const Element* ap_element, Place& ap_place);

// The generated table's rows of a top-level definition (its block and those
// of its inline members), as the compiler writes them; empty when the unit
// did not resolve.
std::vector<std::string> table_rows_of(Analysis& ap_analysis, const Element* ap_definition);

// The text of one element for a hover: kind, tag, cardinality, the
// version-bracket group it is written in, value range,
// link, and for a definition its table rows.
std::string describe(Analysis& ap_analysis, const Element* ap_element);

std::string kind_name(ElementType type);

}  // namespace tdl::lsp
