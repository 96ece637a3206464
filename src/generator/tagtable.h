// The tag table: two passes over the resolved definitions, then the
// unreferenced-definition warnings.
#pragma once

#include "model/tdl.h"

namespace tdl {

// Writes the generated file; with no path nothing is written or printed.
void write_tag_table(CompilerState& ap_state, const char* ap_path);

}  // namespace tdl
