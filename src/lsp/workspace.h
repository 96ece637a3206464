// Which files compile together, and where their texts come from: the open
// buffers first, else the disk, read again only when a file changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lsp/text.h"

namespace tdl::lsp {

// One compilation: the main file and the library files, in command-line
// order, all as absolute paths.
struct Unit {
  std::string main;
  std::vector<std::string> libraries;
};

using Text = std::shared_ptr<const std::string>;

// A text's line index, kept while the path holds that same text: an
// unchanged file's is not made again for each compilation.
struct IndexedText {
  Text text;
  std::shared_ptr<const LineIndex> index;
};

struct CachedFile {
  std::filesystem::file_time_type time;
  std::uintmax_t size = 0;
  Text text;
};

// The name of the units file that the build writes.
inline constexpr const char kUnitsFileName[] = "tdl2tags_units.json";
// Files of one folder looked at by the fallback, at the most: a folder of
// countless files costs no more than this.
inline constexpr std::size_t kMaxFolderFiles = 4096;
// A file larger than this is not read for the folder fallback's module
// names (it may still be a unit's file).
inline constexpr std::uintmax_t kMaxScannedFileBytes = 64u << 20;

struct Workspace {
  std::string root;                            // absolute; empty: none
  std::vector<std::string> build_directories;  // absolute
  std::vector<Unit> units;                     // from the units files
  std::map<std::string, Text> open;            // open buffers by path
  std::unordered_map<std::string, CachedFile> disk;
  std::unordered_map<std::string, IndexedText> line_indexes;  // by path
  std::uint64_t disk_reads = 0;     // files read from the disk, for tests
  std::uint64_t indexes_made = 0;   // line indexes made, for tests
};

// Reads the units files of the root and of the build folders; a missing or
// malformed file gives no units.
void load_units(Workspace& ap_workspace);
// Parses one units file's text into units (paths taken as they stand, or
// relative to ap_base_directory).
std::vector<Unit> parse_units(std::string_view ap_text, const std::string& ap_base_directory);

// The text of a file: its open buffer, else the disk (cached until the
// file's size or time changes); nullptr when it cannot be read.
Text file_text(Workspace& ap_workspace, const std::string& ap_path);

// The line index of a path's text, made when the path's last one was of
// another text.
std::shared_ptr<const LineIndex> line_index_of(Workspace& ap_workspace, const std::string& ap_path,
                                               const Text& ap_text);

// The unit a file compiles in: a units file's unit that names it as main,
// else one that names it as a library, else the file as main with the
// files of its folder whose modules it links to (and theirs) as libraries.
Unit unit_for(Workspace& ap_workspace, const std::string& ap_path);

// The name in a file's module statement ("" when it has none).
std::string module_name_of(std::string_view ap_text);
// Module names a file refers to: before "::" and after import or extends.
std::vector<std::string> modules_named_in(std::string_view ap_text);

}  // namespace tdl::lsp
