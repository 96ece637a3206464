// The comparison of two versions of a message set, each read and resolved
// by the compiler's own stages in a run of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "compat/rules.h"
#include "model/tdl.h"

namespace tdl {

// Sets a fresh state up for a version: it keeps what the comparison needs
// of the resolution (bracket groups, the definitions links name).
void init_version_state(CompilerState& ap_state);

// Reads the version's files in order, the main file first, and resolves
// them when every file was read. Returns whether the version can be
// compared: no error was counted.
bool read_version(CompilerState& ap_state, const std::vector<const char*>& ap_files);

// Compares the resolved definitions of two versions. Each finding of a
// chosen rule is a record handed to ap_report's sink, at the new version's
// file and line (the old version's for what is gone), in the reader's form.
// Returns the number of findings made.
std::int64_t compare_versions(CompilerState& ap_report, const CompilerState& ap_old,
                              const CompilerState& ap_new, const CompatOptions& ap_options);

}  // namespace tdl
