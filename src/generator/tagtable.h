// The tag table: two passes over the resolved definitions, then the
// unreferenced-definition warnings.
#pragma once

#include <cstdint>
#include <string>

#include "model/tdl.h"

namespace tdl {

// Number of rows the table of the resolved definitions has (member rows and
// header rows, without the end marker), saturated at 2^63 - 1. Time is
// linear in the elements, whatever the number of paths to a shared list.
// Uses the row_index fields of member lists as scratch space and leaves
// them as it found them, so that it counts alike at any time, also after
// the table was written.
std::int64_t count_table_rows(CompilerState& ap_state);

// The table's name: the -s argument, or mtdl_ and the first definition's
// c_name.
std::string table_name_of(const CompilerState& ap_state);

// The output stages, each of which reports what fails:
// Refuses a header path that is the output path, and a path that is an
// input or holds a file not generated here, before anything is written.
bool check_output_paths(CompilerState& ap_state, const char* ap_path, const char* ap_header_path);
// Writes the generated file whole; returns the table's rows before its end
// marker, or -1 when it was not written.
int write_table(CompilerState& ap_state, const char* ap_path, const std::string& ap_table_name);
// Writes the header declaring the table of ap_table_path.
bool write_table_header(CompilerState& ap_state, const char* ap_header_path,
                        const char* ap_table_path, const std::string& ap_table_name, int rows);
// Warns of each top-level definition after the first that nothing links to.
void report_unreferenced(CompilerState& ap_state);

// The stages in order: the table's checks, the paths, the table, with
// ap_header_path the header, then the unreferenced-definition warnings;
// each stage runs only when the ones before it succeeded. With no path
// nothing is written or printed.
void write_tag_table(CompilerState& ap_state, const char* ap_path,
                     const char* ap_header_path = nullptr);

}  // namespace tdl
