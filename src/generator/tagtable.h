// The tag table: two passes over the resolved definitions, then the
// unreferenced-definition warnings.
#pragma once

#include <cstdint>

#include "model/tdl.h"

namespace tdl {

// Number of rows the table of the resolved definitions has (member rows and
// header rows, without the end marker), saturated at 2^63 - 1. Time is
// linear in the elements, whatever the number of paths to a shared list.
// Uses the row_index fields of member lists as scratch space and leaves
// them as it found them, so that it counts alike at any time, also after
// the table was written.
std::int64_t count_table_rows(CompilerState& ap_state);

// Writes the generated file, and with ap_header_path a header declaring the
// table; with no path nothing is written or printed. A path that is an
// input or holds a file not generated here is refused before anything is
// written.
void write_tag_table(CompilerState& ap_state, const char* ap_path,
                     const char* ap_header_path = nullptr);

}  // namespace tdl
