/*
 * Decides which definition files belong in one compilation and supplies their texts and line
 * indexes. Units come from the JSON units files, which load_units must have read before unit_for
 * can match a path against them; without a match, unit_for builds a unit by scanning the folder
 * and following module names. That fallback uses a small lexical scan of words, blanks and
 * comments instead of a parse. Its reads go through file_text, so they see open buffers and fill
 * the disk cache kept in the Workspace. Nothing here locks that shared state.
 */
#include "lsp/workspace.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "lsp/text.h"

namespace tdl::lsp {

namespace fs = std::filesystem;

// Accepts either a bare array of entries or an object holding the array under "units". JSON
// parsing runs with exceptions off, so malformed text yields a discarded document and an empty
// result. An entry without a string "main" is dropped, as is a library that is not a string; the
// rest are kept.
std::vector<Unit> parse_units(std::string_view ap_text, const std::string& ap_base_directory) {
  std::vector<Unit> units;
  nlohmann::json document = nlohmann::json::parse(ap_text, nullptr, false);
  if (document.is_discarded()) return units;
  const nlohmann::json* lp_list = &document;
  if (document.is_object()) {
    auto found = document.find("units");
    if (found == document.end()) return units;
    lp_list = &*found;
  }
  if (!lp_list->is_array()) return units;
  // Normalising matters because unit_for compares paths as plain strings. With base "/p/build",
  // "../src/a.tdl" becomes "/p/src/a.tdl". The step is purely lexical, so symbolic links are not
  // resolved, and with an empty base a relative path stays relative.
  auto absolute = [&](const std::string& ap_path) {
    fs::path path(ap_path);
    if (path.is_relative() && !ap_base_directory.empty()) path = fs::path(ap_base_directory) / path;
    return path.lexically_normal().string();
  };
  for (const nlohmann::json& entry : *lp_list) {
    if (!entry.is_object()) continue;
    auto main = entry.find("main");
    if (main == entry.end() || !main->is_string()) continue;
    Unit unit;
    unit.main = absolute(main->get<std::string>());
    auto libraries = entry.find("libraries");
    if (libraries != entry.end() && libraries->is_array()) {
      for (const nlohmann::json& library : *libraries) {
        if (library.is_string()) unit.libraries.push_back(absolute(library.get<std::string>()));
      }
    }
    units.push_back(std::move(unit));
  }
  return units;
}

namespace {

// Binary mode keeps the bytes as they are on disk, so byte offsets into the text match the file.
// ap_ok is false when the file does not open and also when reading breaks off, in which case the
// returned text may be partial.
std::string read_whole(const fs::path& ap_path, bool& ap_ok) {
  std::ifstream in(ap_path, std::ios::binary);
  ap_ok = static_cast<bool>(in);
  if (!ap_ok) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ap_ok = !in.bad();
  return text;
}

}  // namespace

// Replaces the units of an earlier load. Folder order sets precedence, since unit_for takes the
// first match: the root, then its "build" folder, then the build directories as listed.
void load_units(Workspace& ap_workspace) {
  ap_workspace.units.clear();
  std::vector<std::string> folders;
  if (!ap_workspace.root.empty()) {
    folders.push_back(ap_workspace.root);
    folders.push_back((fs::path(ap_workspace.root) / "build").string());
  }
  for (const std::string& folder : ap_workspace.build_directories) folders.push_back(folder);
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    fs::path path = fs::path(folder) / kUnitsFileName;
    // A build directory that is also the root's "build" folder would otherwise contribute its
    // units twice.
    if (!seen.insert(path.lexically_normal().string()).second) continue;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) continue;
    bool ok = false;
    std::string text = read_whole(path, ok);
    if (!ok) continue;
    for (Unit& unit : parse_units(text, folder)) ap_workspace.units.push_back(std::move(unit));
  }
}

Text file_text(Workspace& ap_workspace, const std::string& ap_path) {
  auto open = ap_workspace.open.find(ap_path);
  if (open != ap_workspace.open.end()) return open->second;
  std::error_code error;
  fs::path path(ap_path);
  if (!fs::is_regular_file(path, error)) return nullptr;
  // Time and size are taken before the read, so if the file changes during it, the cache holds the
  // older stamp and the next call can notice the difference and read again.
  auto time = fs::last_write_time(path, error);
  if (error) return nullptr;
  std::uintmax_t size = fs::file_size(path, error);
  if (error) return nullptr;
  CachedFile& cached = ap_workspace.disk[ap_path];
  if (cached.text != nullptr && cached.time == time && cached.size == size) return cached.text;
  bool ok = false;
  std::string text = read_whole(path, ok);
  ++ap_workspace.disk_reads;
  if (!ok) {
    // Drops the entry that the lookup above may just have created, along with any older text for
    // this path. Callers still holding that text keep it alive through their shared pointer.
    ap_workspace.disk.erase(ap_path);
    return nullptr;
  }
  cached.time = time;
  cached.size = size;
  cached.text = std::make_shared<const std::string>(std::move(text));
  return cached.text;
}

// ap_text must not be null. Texts are compared by pointer, not content, so a reread file with
// identical bytes gets a new index. An index handed out earlier stays valid for its holders.
std::shared_ptr<const LineIndex> line_index_of(Workspace& ap_workspace, const std::string& ap_path,
                                               const Text& ap_text) {
  IndexedText& kept = ap_workspace.line_indexes[ap_path];
  // The entry holds its text, so an equal pointer is the same text.
  if (kept.text != ap_text || kept.index == nullptr) {
    kept.index = std::make_shared<const LineIndex>(line_index(*ap_text));
    kept.text = ap_text;
    ++ap_workspace.indexes_made;
  }
  return kept.index;
}

namespace {

// Skips blanks and comments from ap_at on.
std::size_t skip_blanks(std::string_view ap_text, std::size_t ap_at) {
  while (ap_at < ap_text.size()) {
    char c = ap_text[ap_at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++ap_at;
    } else if (ap_text.substr(ap_at, 2) == "//") {
      std::size_t end = ap_text.find('\n', ap_at);
      ap_at = end == std::string_view::npos ? ap_text.size() : end + 1;
    } else if (ap_text.substr(ap_at, 2) == "/*") {
      std::size_t end = ap_text.find("*/", ap_at + 2);
      ap_at = end == std::string_view::npos ? ap_text.size() : end + 2;
    } else {
      break;
    }
  }
  return ap_at;
}

// The result is a view into ap_text, empty when ap_at is not at a word character. As ':' counts as
// one, "core::name" comes back as a single word.
std::string_view word_from(std::string_view ap_text, std::size_t ap_at) {
  std::size_t end = ap_at;
  while (end < ap_text.size() && is_word_char(ap_text[end])) ++end;
  return ap_text.substr(ap_at, end - ap_at);
}

}  // namespace

std::string module_name_of(std::string_view ap_text) {
  // The statements that may precede an element, in any order; the last
  // module statement names the module, as the reader keeps it.
  std::string name;
  std::size_t at = skip_blanks(ap_text, 0);
  // Scanning stops at the first word that is not one of the three keywords, so the file's body is
  // not read. For "import a; module m; x" the loop runs twice and returns "m". The semicolon is
  // optional, and the count bounds the work on a file of endless statements.
  for (int statements = 0; statements < 1024 && at < ap_text.size(); ++statements) {
    std::string_view word = word_from(ap_text, at);
    if (word != "module" && word != "import" && word != "extends") break;
    at = skip_blanks(ap_text, at + word.size());
    std::string_view argument = word_from(ap_text, at);
    if (word == "module") name = std::string(argument);
    at = skip_blanks(ap_text, at + argument.size());
    if (at < ap_text.size() && ap_text[at] == ';') at = skip_blanks(ap_text, at + 1);
  }
  return name;
}

std::vector<std::string> modules_named_in(std::string_view ap_text) {
  std::set<std::string> names;
  std::string_view previous;
  std::size_t at = skip_blanks(ap_text, 0);
  while (at < ap_text.size()) {
    std::string_view word = word_from(ap_text, at);
    // Punctuation is stepped over one byte at a time and leaves the previous word unchanged.
    if (word.empty()) {
      at = skip_blanks(ap_text, at + 1);
      continue;
    }
    std::size_t separator = word.find("::");
    // "core::name" gives "core". A word starting with "::" has no prefix to take, so it counts
    // only after import or extends.
    if (separator != std::string_view::npos && separator > 0) {
      names.insert(std::string(word.substr(0, separator)));
    } else if (previous == "import" || previous == "extends") {
      names.insert(std::string(word));
    }
    previous = word;
    at = skip_blanks(ap_text, at + word.size());
  }
  return std::vector<std::string>(names.begin(), names.end());
}

Unit unit_for(Workspace& ap_workspace, const std::string& ap_path) {
  // Two passes, so that a unit with the file as its main wins over an earlier one that lists it as
  // a library.
  for (const Unit& unit : ap_workspace.units) {
    if (unit.main == ap_path) return unit;
  }
  for (const Unit& unit : ap_workspace.units) {
    if (std::find(unit.libraries.begin(), unit.libraries.end(), ap_path) != unit.libraries.end()) {
      return unit;
    }
  }
  Unit unit;
  unit.main = ap_path;
  Text main_text = file_text(ap_workspace, ap_path);
  if (main_text == nullptr) return unit;
  // The folder's other definition files by module name.
  std::multimap<std::string, std::string> by_module;
  std::error_code error;
  fs::path folder = fs::path(ap_path).parent_path();
  std::size_t looked_at = 0;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Counts each directory entry, including subfolders and files with other extensions.
    if (++looked_at > kMaxFolderFiles) break;
    const fs::path& path = entry->path();
    if (path.extension() != ".tdl" || path.string() == ap_path) continue;
    // Kept apart from the loop's own error, so that one entry that cannot be examined is skipped
    // without ending the scan.
    std::error_code size_error;
    if (!entry->is_regular_file(size_error)) continue;
    if (entry->file_size(size_error) > kMaxScannedFileBytes || size_error) continue;
    Text text = file_text(ap_workspace, path.string());
    if (text == nullptr) continue;
    std::string name = module_name_of(*text);
    if (!name.empty()) by_module.emplace(name, path.string());
  }
  // The modules the main file names, and those that theirs name, each once,
  // in the order found (names sorted within a file, for a stable order).
  std::set<std::string> wanted_seen{module_name_of(*main_text)};
  std::vector<std::string> pending = modules_named_in(*main_text);
  // The list is used as a stack, popped from the back, so reversing it yields names in ascending
  // order. If main names a and b, and a's file names c, the libraries come out as a, c, b.
  std::reverse(pending.begin(), pending.end());
  std::set<std::string> taken;
  while (!pending.empty()) {
    std::string name = pending.back();
    pending.pop_back();
    // Also ends cycles: modules that import each other are each expanded once.
    if (!wanted_seen.insert(name).second) continue;
    auto [first, last] = by_module.equal_range(name);
    // Several files may declare the same module; all of them become libraries.
    for (auto it = first; it != last; ++it) {
      if (!taken.insert(it->second).second) continue;
      unit.libraries.push_back(it->second);
      Text text = file_text(ap_workspace, it->second);
      if (text == nullptr) continue;
      std::vector<std::string> more = modules_named_in(*text);
      for (auto name_it = more.rbegin(); name_it != more.rend(); ++name_it) {
        pending.push_back(*name_it);
      }
    }
  }
  return unit;
}

}  // namespace tdl::lsp
