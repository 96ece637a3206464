// Reading the definition files of a run, on several threads when the run
// may use them and the files are large enough.
#pragma once

#include <cstddef>
#include <vector>

#include "model/tdl.h"

namespace tdl {

// Reads the files in order into ap_state, as parse_file would one after the
// other: the same modules, elements, diagnostics (in the same order) and
// counts. Returns false when a file was not read without error.
//
// With ap_state.threads above 1 and at least ap_state.parallel_min_bytes in
// the files, each file is read in pieces cut after a top-level "};" line,
// and the pieces are parsed on threads, each into records of its own that
// are then handed to ap_state in file order. A piece counts only when the
// one before it ended between two top-level statements in a state that the
// piece could not have seen differently; from the first piece that does not,
// the file is read again on this thread.
bool read_definition_files(CompilerState& ap_state, const std::vector<const char*>& ap_paths);

// A definition file as a run reads it: from its path, or (in_memory) from a
// text that lives as long as the run's records are read; path then names it
// in diagnostics, as parse_memory's does.
struct DefinitionSource {
  const char* path;
  const char* text;
  std::size_t size;
  bool in_memory;
};

// The same for files and texts in memory, in order; a text in memory is cut
// in place.
bool read_definition_sources(CompilerState& ap_state,
                             const std::vector<DefinitionSource>& ap_sources);

}  // namespace tdl
