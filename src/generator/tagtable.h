// The tag table: two passes over the resolved definitions, then the
// unreferenced-definition warnings.
#pragma once

#include <cstdint>

#include "model/tdl.h"

namespace tdl {

// Number of rows the table of the resolved definitions has (member rows and
// header rows, without the end marker), saturated at 2^31 - 1. Uses the
// row_index fields as scratch space; the table writer sets them afresh.
std::uint64_t count_table_rows(CompilerState& ap_state);

// Writes the generated file, and with ap_header_path a header declaring the
// table; with no path nothing is written or printed. A path that is an
// input or holds a file not generated here is refused before anything is
// written.
void write_tag_table(CompilerState& ap_state, const char* ap_path,
                     const char* ap_header_path = nullptr);

}  // namespace tdl
