/*
 * Answers language server messages: a JSON body goes in, and serialized replies and diagnostics
 * are queued in the server's outbox for the caller to frame and write. handle_message checks and
 * parses the body, dispatch enforces the order initialize, work, shutdown, exit, and table lookups
 * pick the handler. Document notifications update the open texts and recompile the units holding
 * the file, which replaces their kept analyses and publishes findings. Cursor requests take such
 * an analysis, or make one, and turn byte offsets in its text into protocol ranges. Handlers throw
 * on bad parameters, and handle_message alone turns that into an error reply.
 */
#include "lsp/server.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>

#include "reader/tokenizer.h"

namespace tdl::lsp {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A request whose params lack a field or hold one of the wrong type.
struct ParamError {
  // Becomes the text of the invalid-params reply. The type does not derive from std::exception, so
  // it needs its own catch clause in handle_message.
  std::string message;
};

// Indent -1 keeps the message on one line. Ill-formed bytes come out as U+FFFD, where the
// library's default strict handler would throw and lose the whole reply.
std::string dump(const json& ap_value) {
  // Texts from definition files need not be UTF-8.
  return ap_value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Throws ParamError for a non-object as well as for a missing field, so calls can be nested
// without checks in between. The reference points into ap_object and must not outlive it.
const json& member(const json& ap_object, const char* ap_name) {
  if (!ap_object.is_object()) throw ParamError{std::string("expected an object holding ") + ap_name};
  auto found = ap_object.find(ap_name);
  if (found == ap_object.end()) throw ParamError{std::string("missing ") + ap_name};
  return *found;
}

std::string string_member(const json& ap_object, const char* ap_name) {
  const json& value = member(ap_object, ap_name);
  if (!value.is_string()) throw ParamError{std::string(ap_name) + " is not a string"};
  return value.get<std::string>();
}

// A number written with a fraction, such as 3.0, is refused even when its value is whole. Negative
// values pass, so ranges are the caller's matter.
std::int64_t integer_member(const json& ap_object, const char* ap_name) {
  const json& value = member(ap_object, ap_name);
  if (!value.is_number_integer()) throw ParamError{std::string(ap_name) + " is not an integer"};
  return value.get<std::int64_t>();
}

// Braces evaluate left to right, so when both fields are absent the error names "line".
Position position_value(const json& ap_value) {
  return Position{integer_member(ap_value, "line"), integer_member(ap_value, "character")};
}

Range range_value(const json& ap_value) {
  return Range{position_value(member(ap_value, "start")), position_value(member(ap_value, "end"))};
}

json position_json(Position ap_position) {
  return json{{"line", ap_position.line}, {"character", ap_position.character}};
}

json range_json(Range ap_range) {
  return json{{"start", position_json(ap_range.start)}, {"end", position_json(ap_range.end)}};
}

// Nesting depth of a JSON text, counted without parsing it: the parser
// recurses, and a hostile message must not exhaust the stack.
bool nests_too_deep(std::string_view ap_body) {
  // Open brackets minus closed ones, without matching their kinds: "[}" comes out even here and is
  // left for the parser to reject.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < ap_body.size(); ++i) {
    char c = ap_body[i];
    // Brackets inside a string do not nest. A backslash skips the character after it, so the quote
    // in \" does not end the string.
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxJsonDepth open brackets still pass; the next one is refused without reading
      // the rest.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

void send(Server& ap_server, const json& ap_message) { ap_server.outbox.push_back(dump(ap_message)); }

// A nullptr result becomes "result": null, which is a valid answer meaning that nothing was found.
void respond(Server& ap_server, const json& ap_id, json ap_result) {
  send(ap_server, json{{"jsonrpc", "2.0"}, {"id", ap_id}, {"result", std::move(ap_result)}});
}

// ap_id may be null, which is what JSON-RPC prescribes when the id of the request could not be
// determined.
void respond_error(Server& ap_server, const json& ap_id, int code, std::string_view ap_message) {
  send(ap_server, json{{"jsonrpc", "2.0"},
                       {"id", ap_id},
                       {"error", {{"code", code}, {"message", std::string(ap_message)}}}});
}

// An open document is named by the URI its client sent, since a URI rebuilt from the path could be
// escaped differently and the client would not recognise its own document.
std::string uri_for(const Server& ap_server, const std::string& ap_path) {
  auto open = ap_server.documents.find(ap_path);
  return open != ap_server.documents.end() ? open->second.uri : uri_of_path(ap_path);
}

// The normalized path is the key shared by the documents, the open texts and the analyses:
// "/w/lib/../a.tdl" and "/w/a.tdl" must meet in one entry. The normalization is purely lexical, so
// the file need not exist and symbolic links are not followed.
std::string document_path(const json& ap_params) {
  std::string uri = string_member(member(ap_params, "textDocument"), "uri");
  std::string path = path_of_uri(uri);
  if (path.empty()) throw ParamError{"the uri names no file"};
  return fs::path(path).lexically_normal().string();
}

// ---- diagnostics ----

int severity_of(const Finding& ap_finding) {
  // Tested before the severity, so this code shows as a hint whatever severity the run gave it.
  if (ap_finding.code == DIAG_UNREFERENCED_DEFINITION) return 4;  // a hint
  switch (ap_finding.severity) {
    case SEVERITY_ERROR: return 1;
    case SEVERITY_WARNING: return 2;
    case SEVERITY_NOTE: return 3;
  }
  // Reached only by a value that none of the cases names; it is shown as an error.
  return 1;
}

// The range of a finding: the columns it names, else the word at its
// column, else the line's first word; line 0 is the file's start.
Range range_of(const UnitFile& ap_file, const Finding& ap_finding) {
  const std::vector<std::size_t>& starts = ap_file.lines->starts;
  if (ap_finding.line < 1 || static_cast<std::size_t>(ap_finding.line) > starts.size()) {
    return Range{};
  }
  std::string_view text = *ap_file.text;
  std::size_t line_start = starts[static_cast<std::size_t>(ap_finding.line) - 1];
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::size_t first = line_start;
  if (ap_finding.column > 0) {
    // Columns count from 1, offsets from 0: column 5 of a line starting at byte 100 is byte 104. A
    // column past the line's end is held at its end.
    first = std::min(line_start + static_cast<std::size_t>(ap_finding.column) - 1, line_end);
  } else {
    while (first < line_end && (text[first] == ' ' || text[first] == '\t')) ++first;
  }
  std::size_t last = first;
  // An end column before the start column is disregarded, and the word at the start is marked
  // instead.
  if (ap_finding.end_column >= ap_finding.column && ap_finding.end_column > 0) {
    // The end column names the last byte while the range's end is exclusive, so nothing is
    // subtracted: columns 5 to 8 of a line starting at byte 100 give bytes 104 up to 108.
    last = std::min(line_start + static_cast<std::size_t>(ap_finding.end_column), line_end);
  } else {
    while (last < line_end && is_word_char(text[last])) ++last;
    // On a character that belongs to no word, one byte is marked so that the range is not empty.
    // At the line's end it stays empty.
    if (last == first && last < line_end) ++last;
  }
  // With column 0 and an end column inside the indentation, first has moved past last. For
  // example, four leading blanks and end column 2 put last two bytes before first.
  if (last < first) last = first;
  return Range{position_of(text, ap_file.lines->starts, ap_file.lines->wide, first),
               position_of(text, ap_file.lines->starts, ap_file.lines->wide, last)};
}

// Sends one list per path in the findings, empty lists included, because a client keeps a file's
// old diagnostics until a new list replaces them. The set kept per main file remembers which paths
// had findings, so that the next run can clear those that dropped out.
void publish(Server& ap_server, const Analysis& ap_analysis) {
  std::set<std::string>& published = ap_server.published[ap_analysis.unit.main];
  std::set<std::string> now;
  for (const auto& [path, findings] : ap_analysis.findings) {
    const UnitFile* lp_file = file_in(ap_analysis, path);
    // Must be an explicit array: a default json value is null, and a path without findings has to
    // be sent as [].
    json diagnostics = json::array();
    for (const Finding& finding : findings) {
      // A finding whose path is not among the files the run read has no text to measure and is put
      // at the start.
      Range range = lp_file != nullptr ? range_of(*lp_file, finding) : Range{};
      diagnostics.push_back(json{{"range", range_json(range)},
                                 {"severity", severity_of(finding)},
                                 {"code", diagnostic_code_name(finding.code)},
                                 {"source", "tdl2tags"},
                                 {"message", finding.message}});
    }
    // Only paths with findings are remembered; the others have just been sent an empty list and
    // need no clearing later.
    if (!findings.empty()) now.insert(path);
    send(ap_server, json{{"jsonrpc", "2.0"},
                         {"method", "textDocument/publishDiagnostics"},
                         {"params", {{"uri", uri_for(ap_server, path)}, {"diagnostics", diagnostics}}}});
  }
  // Files of the unit's last run that are no longer in it.
  for (const std::string& path : published) {
    // Paths in the current findings were sent above. If the last run left a and b and this one
    // lists only a, then b alone gets an empty list here.
    if (ap_analysis.findings.count(path) != 0) continue;
    send(ap_server, json{{"jsonrpc", "2.0"},
                         {"method", "textDocument/publishDiagnostics"},
                         {"params", {{"uri", uri_for(ap_server, path)}, {"diagnostics", json::array()}}}});
  }
  published = std::move(now);
}

// Compares the strings exactly, so ap_path must be spelled as the unit spells it; document_path
// gives the normalized form.
bool unit_has(const Unit& ap_unit, const std::string& ap_path) {
  return ap_unit.main == ap_path ||
         std::find(ap_unit.libraries.begin(), ap_unit.libraries.end(), ap_path) !=
             ap_unit.libraries.end();
}

// Compiles the units that hold a changed file and says what each found. A
// file that a kept unit holds is compiled in that one (a library opened
// after its main file reports as the main file's build sees it); otherwise
// in the unit it belongs to.
void recompile(Server& ap_server, const std::string& ap_path) {
  // Holds copies of the units, because the loop below erases the analyses that own the originals.
  // A library shared by several kept units makes each of them compile again.
  std::vector<Unit> units;
  for (const auto& [main, analysis] : ap_server.analyses) {
    if (unit_has(analysis->unit, ap_path)) units.push_back(analysis->unit);
  }
  if (units.empty()) units.push_back(unit_for(ap_server.workspace, ap_path));
  for (const Unit& each : units) {
    // The unit's last run is released first: the new one then takes the
    // memory it leaves, already mapped, and the two never coexist.
    ap_server.analyses.erase(each.main);
    // The analysis objects of these units are new from here on, so pointers or references taken
    // from the old ones must not be used after recompile.
    std::unique_ptr<Analysis> analysis = analyse(ap_server.workspace, each);
    // Has to come before the move below, which leaves the local pointer null.
    publish(ap_server, *analysis);
    ap_server.analyses[each.main] = std::move(analysis);
  }
}

// The analysis that holds a file: the one of its unit, made when needed.
Analysis& analysis_for(Server& ap_server, const std::string& ap_path) {
  // The file's own unit is preferred; only when it is no main file does a unit that lists it as a
  // library serve. Unlike recompile, this path publishes no diagnostics, so a request on a file
  // that was never opened stays silent.
  auto own = ap_server.analyses.find(ap_path);
  if (own != ap_server.analyses.end()) return *own->second;
  for (auto& [main, analysis] : ap_server.analyses) {
    if (unit_has(analysis->unit, ap_path)) return *analysis;
  }
  Unit unit = unit_for(ap_server.workspace, ap_path);
  // Keyed by the unit's main file and not by ap_path, the same key recompile erases and stores
  // under.
  std::unique_ptr<Analysis>& slot = ap_server.analyses[unit.main];
  slot = analyse(ap_server.workspace, unit);
  return *slot;
}

// ---- what the cursor is on ----

enum TargetKind { TARGET_NONE, TARGET_ELEMENT, TARGET_MODULE };

// Callers go by kind and not by the pointers: range can be filled while kind is TARGET_NONE, when
// the word under the cursor names nothing.
struct CursorTarget {
  TargetKind kind = TARGET_NONE;
  Element* element = nullptr;
  const Module* module = nullptr;
  Range range;                  // of the word the cursor is on
  // Points into the sites of the Cursor it was found with, so that Cursor has to outlive the
  // target.
  const Site* site = nullptr;   // the site whose name or link it is on
  bool on_link = false;
};

// The pointers lead into an analysis owned by the server and hold until its unit is compiled
// again. file and module can be null, which leaves offset at 0 and sites empty.
struct Cursor {
  Analysis* analysis = nullptr;
  const UnitFile* file = nullptr;
  const Module* module = nullptr;
  std::size_t offset = 0;
  std::vector<Site> sites;
};

// Steps back over blanks and line ends, then over one word. In "import base" with ap_at 7 it
// returns "import" and sets ap_start to 0. The result is empty when punctuation or the start of
// the text comes first.
std::string_view word_before(std::string_view ap_text, std::size_t ap_at, std::size_t& ap_start) {
  while (ap_at > 0 && (ap_text[ap_at - 1] == ' ' || ap_text[ap_at - 1] == '\t' ||
                       ap_text[ap_at - 1] == '\n' || ap_text[ap_at - 1] == '\r')) {
    --ap_at;
  }
  std::size_t end = ap_at;
  while (ap_at > 0 && is_word_char(ap_text[ap_at - 1])) --ap_at;
  ap_start = ap_at;
  return ap_text.substr(ap_at, end - ap_at);
}

// Whether a word stands in an into-list: only paths and commas lie between
// it and the `into` before it.
bool in_into_list(std::string_view ap_text, std::size_t ap_at) {
  // Each step goes back one word: from b in "into a, b" it passes a, meets into and answers true.
  // The cap bounds the work on a very long run of words, and reaching it answers false.
  for (int steps = 0; steps < 100000; ++steps) {
    while (ap_at > 0 && (ap_text[ap_at - 1] == ' ' || ap_text[ap_at - 1] == '\t' ||
                         ap_text[ap_at - 1] == '\n' || ap_text[ap_at - 1] == '\r' ||
                         ap_text[ap_at - 1] == ',')) {
      --ap_at;
    }
    std::size_t start = 0;
    std::string_view word = word_before(ap_text, ap_at, start);
    // No word means that the text starts here or that some other character ends the list.
    if (word.empty()) return false;
    if (word == "into") return true;
    ap_at = start;
  }
  return false;
}

// The common start of definition, hover, references and completion. It may compile the unit, when
// no kept analysis holds the file, and throws ParamError on malformed parameters before doing so.
Cursor cursor_of(Server& ap_server, const json& ap_params) {
  std::string path = document_path(ap_params);
  Position position = position_value(member(ap_params, "position"));
  Cursor cursor;
  cursor.analysis = &analysis_for(ap_server, path);
  cursor.file = file_in(*cursor.analysis, path);
  cursor.module = module_of_path(*cursor.analysis, path);
  if (cursor.file != nullptr) {
    cursor.offset = offset_of(*cursor.file->text, cursor.file->lines->starts, position);
  }
  if (cursor.module != nullptr) cursor.sites = sites_of(*cursor.analysis, *cursor.module);
  return cursor;
}

// Takes byte offsets, with last exclusive, and returns protocol positions.
Range range_in(const UnitFile& ap_file, std::size_t first, std::size_t last) {
  return Range{position_of(*ap_file.text, ap_file.lines->starts, ap_file.lines->wide, first),
               position_of(*ap_file.text, ap_file.lines->starts, ap_file.lines->wide, last)};
}

// The tests run from the most certain to the least: an element's own name, a module after its
// keyword, the module part of a qualified name, then a lookup of the word as a reference. The
// first that applies decides, even when it finds nothing.
CursorTarget target_at(const Cursor& ap_cursor) {
  CursorTarget target;
  if (ap_cursor.file == nullptr) return target;
  std::string_view text = *ap_cursor.file->text;
  std::size_t at = ap_cursor.offset;
  if (in_comment(text, at)) return target;
  WordSpan span = word_at(text, at);
  if (span.first == span.last) return target;
  target.range = range_in(*ap_cursor.file, span.first, span.last);
  for (const Site& site : ap_cursor.sites) {
    // The end is inclusive: with a name at bytes 10 up to 14, a cursor at 14, just behind its last
    // letter, is still on it. The word must also start where the name does.
    if (site.name_first <= at && at <= site.name_last && site.name_first < site.name_last &&
        site.name_first == span.first) {
      target.kind = TARGET_ELEMENT;
      // Taken straight from the site with no lookup by name, so a member that shares its name with
      // a definition still leads to itself.
      target.element = site.element;
      target.site = &site;
      return target;
    }
  }
  std::string_view word = text.substr(span.first, span.last - span.first);
  std::size_t previous_start = 0;
  std::string_view previous = word_before(text, span.first, previous_start);
  // The word after one of these is a module's name and is not looked up among the definitions,
  // even if one has the same name.
  if (previous == "import" || previous == "extends" || previous == "module") {
    target.kind = TARGET_MODULE;
    target.module = module_named(*ap_cursor.analysis, word);
    if (target.module == nullptr) target.kind = TARGET_NONE;
    return target;
  }
  // On the module part of module::name: the module's file.
  std::size_t separator = word.find("::");
  // Up to and including the first colon the cursor counts as on the module. With "base::item" at
  // byte 20, offsets 20 to 24 mean base and 25 onward means the whole reference.
  if (separator != std::string_view::npos && at <= span.first + separator) {
    target.kind = TARGET_MODULE;
    target.module = module_named(*ap_cursor.analysis, word.substr(0, separator));
    if (target.module == nullptr) target.kind = TARGET_NONE;
    return target;
  }
  std::string_view reference = word;
  if (in_into_list(text, span.first)) {
    // Up to the end of the path segment the cursor is on.
    std::size_t dot = word.find('.', at - span.first);
    // In "a.b.c" a cursor on b searches from index 2, finds the dot at 3 and resolves "a.b". On
    // the last segment there is no further dot and the whole path is used.
    if (dot != std::string_view::npos) reference = word.substr(0, dot);
  } else {
    std::size_t dot = word.find('.');
    // Member paths are resolved only in into-lists; elsewhere a dotted word is no target.
    if (dot != std::string_view::npos) return target;
  }
  target.element = resolve_reference(*ap_cursor.analysis, ap_cursor.module, reference);
  // An unresolved name leaves kind at TARGET_NONE, which callers treat as nothing under the
  // cursor.
  if (target.element != nullptr) target.kind = TARGET_ELEMENT;
  for (const Site& site : ap_cursor.sites) {
    // Marks that the word is some element's link, so that hover can show the link as written above
    // what it leads to.
    if (site.link_first == span.first && site.link_first < site.link_last) {
      target.site = &site;
      target.on_link = true;
    }
  }
  return target;
}

json location_json(const Server& ap_server, const std::string& ap_path, Range ap_range) {
  return json{{"uri", uri_for(ap_server, ap_path)}, {"range", range_json(ap_range)}};
}

// ---- requests ----

json initialize(Server& ap_server, const json& ap_params) {
  // The root is taken from rootUri, else from rootPath, else from the first workspace folder. It
  // may end up empty, and then no directory is walked for workspace symbols.
  if (!ap_params.is_object()) throw ParamError{"params is not an object"};
  std::string root;
  auto root_uri = ap_params.find("rootUri");
  if (root_uri != ap_params.end() && root_uri->is_string()) {
    root = path_of_uri(root_uri->get<std::string>());
  } else if (auto root_path = ap_params.find("rootPath");
             root_path != ap_params.end() && root_path->is_string()) {
    root = root_path->get<std::string>();
  }
  // Also reached when rootUri was a string that gave no path.
  if (root.empty()) {
    auto folders = ap_params.find("workspaceFolders");
    // Each test guards the next: indexing a const json value by a key it lacks is undefined, so
    // the field is checked before it is read.
    if (folders != ap_params.end() && folders->is_array() && !folders->empty() &&
        (*folders)[0].is_object() && (*folders)[0].contains("uri") &&
        (*folders)[0]["uri"].is_string()) {
      root = path_of_uri((*folders)[0]["uri"].get<std::string>());
    }
  }
  Workspace& workspace = ap_server.workspace;
  workspace.root = root.empty() ? std::string() : fs::path(root).lexically_normal().string();
  auto options = ap_params.find("initializationOptions");
  if (options != ap_params.end() && options->is_object()) {
    auto folders = options->find("buildDirectories");
    if (folders != options->end() && folders->is_array()) {
      for (const json& folder : *folders) {
        // Entries of another type are passed over, so one bad setting does not make initialize
        // fail.
        if (!folder.is_string()) continue;
        fs::path path(folder.get<std::string>());
        // With root "/w", the folder "out" becomes "/w/out". Without a root it stays relative.
        if (path.is_relative() && !workspace.root.empty()) path = fs::path(workspace.root) / path;
        workspace.build_directories.push_back(path.lexically_normal().string());
      }
    }
  }
  // Comes after the root and the build directories have been filled in, since the workspace is all
  // it is given.
  load_units(workspace);
  // Set only once the parameters have been read: an initialize that throws leaves it unset, and
  // the client may send another.
  ap_server.initialized = true;
  // Every provider announced here needs its handler in requests(). Change mode 2 is incremental,
  // so did_change has to accept ranged edits.
  return json{
      {"capabilities",
       {{"positionEncoding", "utf-16"},
        {"textDocumentSync",
         {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"definitionProvider", true},
        {"hoverProvider", true},
        {"documentSymbolProvider", true},
        {"workspaceSymbolProvider", true},
        {"referencesProvider", true},
        {"completionProvider", {{"triggerCharacters", json::array({":", "."})}}}}},
      {"serverInfo", {{"name", "tdl2tags-lsp"}, {"version", "0.90"}}}};
}

json definition(Server& ap_server, const json& ap_params) {
  Cursor cursor = cursor_of(ap_server, ap_params);
  CursorTarget target = target_at(cursor);
  if (target.kind == TARGET_MODULE) {
    // A module is shown at the start of its file, as its empty range says.
    return location_json(ap_server, target.module->path, Range{});
  }
  // The null result tells the client that there is no definition, which is no error.
  if (target.kind != TARGET_ELEMENT) return nullptr;
  Place place;
  if (!place_of_element(*cursor.analysis, target.element, place)) return nullptr;
  return location_json(ap_server, place.path, place.range);
}

json hover(Server& ap_server, const json& ap_params) {
  Cursor cursor = cursor_of(ap_server, ap_params);
  CursorTarget target = target_at(cursor);
  std::string text;
  if (target.kind == TARGET_MODULE) {
    text = "**module** `" + std::string(target.module->name) + "`\n\n" +
           fs::path(target.module->path).filename().string();
  } else if (target.kind == TARGET_ELEMENT) {
    // on_link is set only for a site with a non-empty link range, so the link as written goes
    // first and the description of its target follows.
    if (target.on_link && target.site != nullptr) {
      text = "link `" + std::string(target.site->written_link) + "` to\n\n";
    }
    text += describe(*cursor.analysis, target.element);
  } else {
    return nullptr;
  }
  return json{{"contents", {{"kind", "markdown"}, {"value", text}}},
              {"range", range_json(target.range)}};
}

// Finds uses by resolving each written link and plug target of the unit and comparing the element
// it reaches, so different spellings of one target are all found and equal names in other modules
// are not.
json references(Server& ap_server, const json& ap_params) {
  Cursor cursor = cursor_of(ap_server, ap_params);
  CursorTarget target = target_at(cursor);
  json locations = json::array();
  // Modules have no reference search; they get the same empty list as a cursor on nothing.
  if (target.kind != TARGET_ELEMENT) return locations;
  Analysis& analysis = *cursor.analysis;
  bool declaration = false;
  if (auto context = ap_params.find("context"); context != ap_params.end() && context->is_object()) {
    auto include = context->find("includeDeclaration");
    // An absent or non-boolean flag counts as false, which leaves the declaration out.
    declaration = include != context->end() && include->is_boolean() && include->get<bool>();
  }
  if (declaration) {
    Place place;
    if (place_of_element(analysis, target.element, place)) {
      locations.push_back(location_json(ap_server, place.path, place.range));
    }
  }
  for (const Module* m = analysis.state.modules; m != nullptr; m = m->next) {
    const UnitFile* lp_file = file_in(analysis, m->path);
    if (lp_file == nullptr) continue;
    for (const Site& site : sites_of(analysis, *m)) {
      if (site.written_link == nullptr || site.link_first == site.link_last) continue;
      // Resolved from m, where the link is written, and not from the cursor's module: one spelling
      // can name different elements in different modules.
      if (resolve_reference(analysis, m, site.written_link) != target.element) continue;
      locations.push_back(
          location_json(ap_server, m->path, range_in(*lp_file, site.link_first, site.link_last)));
    }
    // Plug targets are not links of an element, so the sites do not cover them, and their place is
    // worked out from line and column.
    for (const Plug* p = m->plugs; p != nullptr; p = p->next) {
      for (const PlugTarget* t = p->targets; t != nullptr; t = t->next) {
        if (resolve_reference(analysis, m, t->path) != target.element) continue;
        const std::vector<std::size_t>& starts = lp_file->lines->starts;
        if (t->line < 1 || static_cast<std::size_t>(t->line) > starts.size()) continue;
        // Column 0 is taken as the line's start. A target in column 5 of a line starting at byte
        // 200 begins at 204, and a path of three bytes ends at 207.
        std::size_t first = starts[static_cast<std::size_t>(t->line) - 1] +
                            (t->column > 0 ? static_cast<std::size_t>(t->column) - 1 : 0);
        // Both ends are held within the text, so that the conversion to positions never gets an
        // offset beyond it.
        first = std::min(first, lp_file->text->size());
        std::size_t last = std::min(first + std::strlen(t->path), lp_file->text->size());
        locations.push_back(location_json(ap_server, m->path, range_in(*lp_file, first, last)));
      }
    }
  }
  return locations;
}

int symbol_kind(const Element* ap_element) {
  switch (ap_element->type) {
    case ET_STRUCT: return 23;  // Struct
    case ET_UNION: return 10;   // Enum: one of its members
    case ET_CONST: return 14;   // Constant
    default: return 8;          // Field
  }
}

std::string detail_of(const Element* ap_element) {
  if (ap_element->tag[0] == '\0') return "untagged";
  return std::string("tag ") + ap_element->tag;
}

// Symbols nest no deeper than this: deeper members are left out of the
// outline (the writer of the reply recurses).
constexpr int kMaxSymbolDepth = 64;

// Builds the outline entry of one element and, by recursion, of its members. ap_sites serves both
// to place a member and to tell whether it is written in this module.
json symbol_of(const Analysis& ap_analysis, const UnitFile& ap_file, const Site& ap_site,
               const std::map<const Element*, const Site*>& ap_sites, int depth) {
  Range selection = range_in(ap_file, ap_site.name_first, ap_site.name_last);
  Range range = range_in(ap_file, std::min(ap_site.link_first, ap_site.name_first),
                         std::max(ap_site.link_last, ap_site.name_last));
  json children = json::array();
  const Element* e = ap_site.element;
  // A linked element or a copy is shown as a leaf with an empty child list.
  if (depth < kMaxSymbolDepth && e->link[0] == '\0' && !e->is_copy) {
    for (const Element* m = e->children; m != nullptr; m = m->next) {
      auto found = ap_sites.find(m);
      // A member without a site has no words of its own in the file, so there is no range to give
      // it.
      if (found == ap_sites.end()) continue;
      json child = symbol_of(ap_analysis, ap_file, *found->second, ap_sites, depth + 1);
      Position end = position_value(child["range"]["end"]);
      if (end.line > range.end.line ||
          (end.line == range.end.line && end.character > range.end.character)) {
        range.end = end;
      }
      children.push_back(std::move(child));
    }
  }
  return json{{"name", e->name},          {"detail", detail_of(e)},
              {"kind", symbol_kind(e)},   {"range", range_json(range)},
              {"selectionRange", range_json(selection)}, {"children", std::move(children)}};
}

json document_symbols(Server& ap_server, const json& ap_params) {
  std::string path = document_path(ap_params);
  Analysis& analysis = analysis_for(ap_server, path);
  json symbols = json::array();
  const Module* lp_module = module_of_path(analysis, path);
  const UnitFile* lp_file = file_in(analysis, path);
  if (lp_module == nullptr || lp_file == nullptr) return symbols;
  std::vector<Site> sites = sites_of(analysis, *lp_module);
  // The values point into sites, which must not change while the map is in use.
  std::map<const Element*, const Site*> by_element;
  for (const Site& site : sites) by_element.emplace(site.element, &site);
  for (Element* e : definitions_of(*lp_module)) {
    auto found = by_element.find(e);
    if (found != by_element.end()) {
      symbols.push_back(symbol_of(analysis, *lp_file, *found->second, by_element, 0));
    }
  }
  // A plug has no name of its own, so its entry is labelled with its targets and takes its range
  // from its elements.
  for (const Plug* p = lp_module->plugs; p != nullptr; p = p->next) {
    std::string name = "plug into";
    const char* separator = " ";
    std::vector<const char*> targets;
    for (const PlugTarget* t = p->targets; t != nullptr; t = t->next) targets.push_back(t->path);
    // The labels go on in the reverse of the list's order: a list holding b, then a, reads "plug
    // into a, b".
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
      name += separator;
      name += *it;
      separator = ", ";
    }
    json children = json::array();
    Range range;
    bool first = true;
    for (const Element* e = p->elements; e != nullptr; e = e->next) {
      auto found = by_element.find(e);
      if (found == by_element.end()) continue;
      // Starts at depth 1 because the plug's own entry is the level above.
      json child = symbol_of(analysis, *lp_file, *found->second, by_element, 1);
      if (first) range.start = position_value(child["range"]["start"]);
      range.end = position_value(child["range"]["end"]);
      first = false;
      children.push_back(std::move(child));
    }
    // Still true when no element of the plug has a site; such a plug has no range and is left out.
    if (first) continue;
    // Kind 3 is the protocol's Namespace. The label is not a span of the text, so the selection
    // range is simply the full range.
    symbols.push_back(json{{"name", name},       {"kind", 3},
                           {"range", range_json(range)}, {"selectionRange", range_json(range)},
                           {"children", std::move(children)}});
  }
  return symbols;
}

// Workspace symbols are looked for in this many files at the most.
constexpr std::size_t kMaxWorkspaceFiles = 2000;
// The search stops and returns what it has at this many matches, taken in the order of modules and
// definitions.
constexpr std::size_t kMaxWorkspaceSymbols = 1000;

// Changes ASCII letters only; bytes of other characters are kept, so those match only in the same
// case.
std::string lower(std::string_view ap_text) {
  std::string out(ap_text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gathers paths from the known units, the open documents and a walk of the root, reads them all as
// one temporary unit and matches names by substring, ignoring ASCII case.
json workspace_symbols(Server& ap_server, const json& ap_params) {
  std::string query = lower(string_member(ap_params, "query"));
  Workspace& workspace = ap_server.workspace;
  // A set, so a file known from several sources is read once.
  std::set<std::string> paths;
  for (const Unit& unit : workspace.units) {
    paths.insert(unit.main);
    paths.insert(unit.libraries.begin(), unit.libraries.end());
  }
  for (const auto& [path, text] : workspace.open) paths.insert(path);
  if (!workspace.root.empty()) {
    std::error_code error;
    fs::recursive_directory_iterator it(workspace.root, fs::directory_options::skip_permission_denied,
                                        error);
    // The walk ends at the first iteration error, at the file limit or after 100000 entries, so a
    // huge tree gives a partial answer and not an endless request.
    for (std::size_t seen = 0; !error && it != fs::recursive_directory_iterator() &&
                               paths.size() < kMaxWorkspaceFiles && seen < 100000;
         it.increment(error), ++seen) {
      std::string name = it->path().filename().string();
      // Entries directly under the root have depth 0, so files are taken down to depth 8. Hidden
      // directories and deeper ones are not entered, which is why recursion is switched off before
      // moving on.
      if (it.depth() > 8 || (!name.empty() && name[0] == '.')) {
        if (it->is_directory(error)) it.disable_recursion_pending();
        continue;
      }
      if (it->path().extension() == ".tdl") paths.insert(it->path().lexically_normal().string());
    }
  }
  json symbols = json::array();
  if (paths.empty()) return symbols;
  Unit unit;
  auto it = paths.begin();
  // The main file is merely the first path in sorted order. That is enough because the unit is
  // only read, never resolved, and it is not kept among the server's analyses.
  unit.main = *it;
  unit.libraries.assign(std::next(it), paths.end());
  std::unique_ptr<Analysis> analysis = analyse(workspace, unit, false);
  for (const Module* m = analysis->state.modules; m != nullptr; m = m->next) {
    for (Element* e : definitions_of(*m)) {
      if (symbols.size() >= kMaxWorkspaceSymbols) return symbols;
      // An empty query is found in every name, so it lists all definitions up to the limit.
      if (lower(e->name).find(query) == std::string::npos) continue;
      Place place;
      if (!place_of_element(*analysis, e, place)) continue;
      symbols.push_back(json{{"name", e->name},
                             {"kind", symbol_kind(e)},
                             {"containerName", m->name},
                             {"location", location_json(ap_server, place.path, place.range)}});
    }
  }
  return symbols;
}

json completion(Server& ap_server, const json& ap_params) {
  Cursor cursor = cursor_of(ap_server, ap_params);
  json items = json::array();
  if (cursor.file == nullptr) return items;
  std::string_view text = *cursor.file->text;
  std::size_t at = cursor.offset;
  if (in_comment(text, at)) return items;
  std::size_t first = at;
  while (first > 0 && is_word_char(text[first - 1])) --first;
  // What is typed up to the cursor chooses which list to offer but does not filter it: the whole
  // list is returned and narrowing it is the client's part.
  std::string_view typed = text.substr(first, at - first);
  Analysis& analysis = *cursor.analysis;
  // The kinds are the protocol's completion kinds, numbered differently from those in symbol_kind:
  // 5 is a field, 9 a module, 14 a keyword and 22 a struct, which is 23 there.
  auto add = [&items](std::string_view label, int kind, std::string_view detail) {
    items.push_back(json{{"label", std::string(label)}, {"kind", kind}, {"detail", std::string(detail)}});
  };
  auto add_definitions = [&](const Module* ap_module) {
    // Lets callers pass the result of module_named as it is; an unknown module adds nothing.
    if (ap_module == nullptr) return;
    for (Element* e : definitions_of(*ap_module)) add(e->name, 22, kind_name(e->type));
  };
  auto add_modules = [&] {
    for (const Module* m = analysis.state.modules; m != nullptr; m = m->next) {
      // Leaves out unnamed modules and the one being edited, whose definitions need no prefix. The
      // label ends in "::", after which the next completion lists that module's definitions.
      if (m->name[0] != '\0' && m != cursor.module) add(std::string(m->name) + "::", 9, "module");
    }
  };
  if (in_into_list(text, first)) {
    // Members along a plug path; at its first segment, the definitions.
    std::size_t dot = typed.rfind('.');
    if (dot == std::string_view::npos) {
      std::size_t separator = typed.find("::");
      if (separator != std::string_view::npos) {
        add_definitions(module_named(analysis, typed.substr(0, separator)));
      } else {
        add_definitions(cursor.module);
        add_modules();
      }
      return items;
    }
    // The last dot parts the finished path from the segment being typed: for "a.b.c" the members
    // of "a.b" are offered.
    Element* lp_parent = resolve_reference(analysis, cursor.module, typed.substr(0, dot));
    if (lp_parent == nullptr) return items;
    Element* lp_members = lp_parent->children;
    // A link without members of its own offers those of its target. The link is resolved from the
    // module that the element itself belongs to, which need not be the cursor's.
    if (lp_members == nullptr && lp_parent->type == ET_LINK) {
      Element* lp_target = resolve_reference(
          analysis, module_at(analysis.state, lp_parent->file), lp_parent->link);
      if (lp_target != nullptr) lp_members = lp_target->children;
    }
    for (const Element* m = lp_members; m != nullptr; m = m->next) {
      add(m->name, 5, kind_name(m->type));
    }
    return items;
  }
  std::size_t separator = typed.find("::");
  if (separator != std::string_view::npos) {
    add_definitions(module_named(analysis, typed.substr(0, separator)));
    return items;
  }
  // Type position: where a statement starts, after ; { } [ ] or at the
  // file's start, or after a plugin's name.
  std::size_t before = first;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' ||
                        text[before - 1] == '\n' || text[before - 1] == '\r')) {
    --before;
  }
  // The start of the file counts as if a statement had just ended.
  char previous = before == 0 ? ';' : text[before - 1];
  bool type_position = previous == ';' || previous == '{' || previous == '}' || previous == '[' ||
                       previous == ']';
  for (const Keyword& keyword : kKeywords) {
    // Entries spelled with punctuation are not offered.
    if (!is_letter(static_cast<unsigned char>(keyword.spelling[0]))) continue;
    // A keyword must fit the position, except for these five, which pass here whatever
    // starts_member says and are dropped by the next test outside a type position. After a
    // semicolon the list thus holds the member types and all five.
    if (type_position != keyword.starts_member && keyword.token != TK_MODULE &&
        keyword.token != TK_IMPORT && keyword.token != TK_EXTENDS && keyword.token != TK_PLUG &&
        keyword.token != TK_INTO) {
      continue;
    }
    if (!type_position && (keyword.token == TK_MODULE || keyword.token == TK_IMPORT ||
                           keyword.token == TK_EXTENDS || keyword.token == TK_PLUG ||
                           keyword.token == TK_INTO)) {
      continue;
    }
    add(keyword.spelling, 14, "keyword");
  }
  if (type_position) {
    add_definitions(cursor.module);
    add_modules();
  } else {
    // Offered by their spelling in addition to what the keyword table gave for this position.
    for (const char* clause : {"as", "plugin", "ignore"}) add(clause, 14, "keyword");
  }
  return items;
}

// ---- notifications ----

void did_open(Server& ap_server, const json& ap_params) {
  const json& document = member(ap_params, "textDocument");
  std::string path = document_path(ap_params);
  // The path and the text are read before anything is stored, so a message lacking either leaves
  // no half-filled document behind.
  std::string text = string_member(document, "text");
  OpenDocument& open = ap_server.documents[path];
  open.uri = string_member(document, "uri");
  const json* lp_version = document.contains("version") ? &document["version"] : nullptr;
  // A missing or non-integer version is stored as 0 and does not fail the notification.
  open.version = lp_version != nullptr && lp_version->is_number_integer() ? lp_version->get<std::int64_t>() : 0;
  // Must be in place before recompile, so that the run sees the editor's text.
  ap_server.workspace.open[path] = std::make_shared<const std::string>(std::move(text));
  recompile(ap_server, path);
}

void did_change(Server& ap_server, const json& ap_params) {
  std::string path = document_path(ap_params);
  auto open = ap_server.workspace.open.find(path);
  if (open == ap_server.workspace.open.end()) throw ParamError{"the document is not open"};
  const json& changes = member(ap_params, "contentChanges");
  if (!changes.is_array()) throw ParamError{"contentChanges is not an array"};
  // The analyses hold the texts they read: a change makes a new text.
  std::string text = *open->second;
  // Changes apply in order, and each range refers to the text as the previous changes left it.
  // They work on a local copy, so a malformed change in the middle throws and the stored text
  // stays as it was.
  for (const json& change : changes) {
    std::string replacement = string_member(change, "text");
    // Without a range the change carries the whole new text.
    if (change.is_object() && change.contains("range")) {
      apply_change(text, range_value(change["range"]), replacement);
    } else {
      text = std::move(replacement);
    }
  }
  // Swaps the pointer and does not touch the old string, which lives on for as long as an analysis
  // holds it.
  open->second = std::make_shared<const std::string>(std::move(text));
  recompile(ap_server, path);
}

void did_save(Server& ap_server, const json& ap_params) {
  std::string path = document_path(ap_params);
  // The server asks for saves without text, but a client that sends one is taken at its word,
  // provided the document is open. The unit is compiled either way.
  if (ap_params.contains("text") && ap_params["text"].is_string() &&
      ap_server.workspace.open.count(path) != 0) {
    ap_server.workspace.open[path] = std::make_shared<const std::string>(ap_params["text"].get<std::string>());
  }
  recompile(ap_server, path);
}

void did_close(Server& ap_server, const json& ap_params) {
  std::string path = document_path(ap_params);
  // Both entries go before the compile: the text so that it is no longer used, the document so
  // that uri_for builds the URI from the path.
  ap_server.workspace.open.erase(path);
  ap_server.documents.erase(path);
  // The build will read what is on disk from now on.
  recompile(ap_server, path);
}

// Reloads the units only. Analyses already kept stay as they are until a document notification
// recompiles them.
void watched_files_changed(Server& ap_server, const json&) { load_units(ap_server.workspace); }

using Request = json (*)(Server&, const json&);
using Notification = void (*)(Server&, const json&);

// The keys are views of string literals, which live as long as the program. initialize and
// shutdown are absent because dispatch handles them itself, as they change the server's state.
const std::map<std::string_view, Request>& requests() {
  static const std::map<std::string_view, Request> table = {
      {"textDocument/definition", definition},
      {"textDocument/hover", hover},
      {"textDocument/references", references},
      {"textDocument/documentSymbol", document_symbols},
      {"textDocument/completion", completion},
      {"workspace/symbol", workspace_symbols},
  };
  return table;
}

// exit is absent for the same reason: dispatch acts on it before it looks here.
const std::map<std::string_view, Notification>& notifications() {
  static const std::map<std::string_view, Notification> table = {
      {"textDocument/didOpen", did_open},
      {"textDocument/didChange", did_change},
      {"textDocument/didSave", did_save},
      {"textDocument/didClose", did_close},
      {"workspace/didChangeWatchedFiles", watched_files_changed},
  };
  return table;
}

// The order of the checks is the protocol's life cycle: exit works at any time, notifications
// outside the working phase are dropped, and requests outside it are answered with an error.
void dispatch(Server& ap_server, const json& ap_message) {
  if (!ap_message.is_object()) {
    respond_error(ap_server, nullptr, kInvalidRequest, "a message is an object");
    return;
  }
  auto id_field = ap_message.find("id");
  bool has_id = id_field != ap_message.end();
  json id = has_id ? *id_field : json(nullptr);
  // Numbers with a fraction are refused too. The reply carries a null id, as the one received
  // cannot be used.
  if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
    respond_error(ap_server, nullptr, kInvalidRequest, "the id is neither a number nor a string");
    return;
  }
  auto method_field = ap_message.find("method");
  if (method_field == ap_message.end()) {
    // A response to a request of ours: there are none to wait for.
    if (has_id && (ap_message.contains("result") || ap_message.contains("error"))) return;
    respond_error(ap_server, id, kInvalidRequest, "the message has no method");
    return;
  }
  if (!method_field->is_string()) {
    respond_error(ap_server, id, kInvalidRequest, "the method is not a string");
    return;
  }
  std::string method = method_field->get<std::string>();
  static const json kNoParams = json::object();
  auto params_field = ap_message.find("params");
  // The fallback is static because params is a reference. A handler that needs a field then
  // reports it as missing.
  const json& params = params_field != ap_message.end() ? *params_field : kNoParams;
  // Tested before the state checks, so it also ends a server that was never initialized or is shut
  // down. The status is 0 only after a shutdown request.
  if (method == "exit") {
    ap_server.exited = true;
    ap_server.exit_status = ap_server.shutdown_requested ? 0 : 1;
    return;
  }
  if (!has_id) {
    // Notifications get no answer, errors included.
    if (!ap_server.initialized || ap_server.shutdown_requested) return;
    auto handler = notifications().find(method);
    // An unknown notification is ignored, since there is no id to answer to.
    if (handler == notifications().end()) return;
    handler->second(ap_server, params);
    return;
  }
  if (method == "initialize") {
    if (ap_server.initialized) {
      respond_error(ap_server, id, kInvalidRequest, "initialize was already received");
      return;
    }
    respond(ap_server, id, initialize(ap_server, params));
    return;
  }
  if (!ap_server.initialized) {
    respond_error(ap_server, id, kServerNotInitialized, "initialize has not been received");
    return;
  }
  if (ap_server.shutdown_requested) {
    respond_error(ap_server, id, kInvalidRequest, "shutdown was already received");
    return;
  }
  if (method == "shutdown") {
    ap_server.shutdown_requested = true;
    // The protocol asks for a null result here; from now on only exit has an effect.
    respond(ap_server, id, nullptr);
    return;
  }
  auto handler = requests().find(method);
  if (handler == requests().end()) {
    respond_error(ap_server, id, kMethodNotFound, "unknown method " + method);
    return;
  }
  // The handler finishes before the reply is queued, so one that throws leaves no result behind
  // for the error reply to contradict.
  respond(ap_server, id, handler->second(ap_server, params));
}

// Gives null for an id that is missing or of another type, so that an error reply can be built
// from any parsed message.
json id_of(const json& ap_message) {
  if (!ap_message.is_object()) return nullptr;
  auto found = ap_message.find("id");
  if (found == ap_message.end() || !(found->is_string() || found->is_number_integer())) return nullptr;
  return *found;
}

// The presence of the field decides, not its value: a message with a null id is still answered.
bool is_request(const json& ap_message) {
  return ap_message.is_object() && ap_message.contains("id");
}

}  // namespace

// For failures where no request can be identified, such as a bad frame header or a body that does
// not parse; hence the null id.
std::string error_response(int code, std::string_view ap_message) {
  return dump(json{{"jsonrpc", "2.0"},
                   {"id", nullptr},
                   {"error", {{"code", code}, {"message", std::string(ap_message)}}}});
}

void handle_message(Server& ap_server, std::string_view ap_body) {
  // Has to run before the parse, which it protects from deep nesting.
  if (nests_too_deep(ap_body)) {
    ap_server.outbox.push_back(error_response(kParseError, "the message nests too deep"));
    return;
  }
  // With exceptions turned off, a syntax error yields a discarded value, tested next, and does not
  // throw.
  json message = json::parse(ap_body, nullptr, false);
  if (message.is_discarded()) {
    ap_server.outbox.push_back(error_response(kParseError, "the message is not JSON"));
    return;
  }
  // A failed request is answered with its error and the server goes on; a
  // failed notification is dropped.
  std::size_t sent = ap_server.outbox.size();
  auto fail = [&](int code, const std::string& ap_text) {
    // Drops whatever the failed call had queued, for instance diagnostics of a first unit before a
    // second one failed. Messages queued before this call stay.
    ap_server.outbox.resize(sent);
    if (is_request(message)) respond_error(ap_server, id_of(message), code, ap_text);
  };
  try {
    dispatch(ap_server, message);
  } catch (const ParamError& error) {
    // The clauses go from specific to general: json::exception and bad_alloc both derive from
    // std::exception, and a last clause placed first would report bad parameters as internal
    // errors.
    fail(kInvalidParams, error.message);
  } catch (const json::exception& error) {
    fail(kInvalidParams, error.what());
  } catch (const std::bad_alloc&) {
    fail(kInternalError, "out of memory");
  } catch (const std::exception& error) {
    fail(kInternalError, error.what());
  }
}

}  // namespace tdl::lsp
