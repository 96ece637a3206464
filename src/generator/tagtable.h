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

// Bytes of the generated file with this table name, the header included,
// for a table of fewer than 2^31 - 1 rows (the largest the writer numbers).
// Time is linear in the elements, like count_table_rows', and the lists are
// left as they were found.
std::int64_t table_file_bytes(CompilerState& ap_state, const std::string& ap_table_name);

// Bytes that the generated file of a table of `rows` rows can take at the
// most, from the lengths that bound each text: no table_file_bytes is
// larger. Cheap: it walks the modules, not the rows.
std::int64_t table_bytes_bound(const CompilerState& ap_state, std::int64_t rows,
                               const std::string& table_name);

// The table's name: the -s argument, or mtdl_ and the first definition's
// c_name.
std::string table_name_of(const CompilerState& ap_state);

// The output stages, each of which reports what fails:
// Refuses a header path that is the output path, and a path that is an
// input or holds a file not generated here, before anything is written.
bool check_output_paths(CompilerState& ap_state, const char* ap_path, const char* ap_header_path);
// Writes the generated file whole and, with a header path, the header that
// declares its table, the two as one: both are put in place or neither.
// Returns the table's rows before its end marker, or -1 when nothing was
// written.
int write_table(CompilerState& ap_state, const char* ap_path, const std::string& ap_table_name,
                const char* ap_header_path = nullptr);
// Warns of each top-level definition after the first that nothing links to.
void report_unreferenced(CompilerState& ap_state);

// The stages in order: the table's checks, the paths, the table, with
// ap_header_path the header, then the unreferenced-definition warnings;
// each stage runs only when the ones before it succeeded. With no path
// nothing is written or printed.
void write_tag_table(CompilerState& ap_state, const char* ap_path,
                     const char* ap_header_path = nullptr);

}  // namespace tdl
