// The generated file: one buffered writer and the file header.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "model/tdl.h"

namespace tdl {

// An output file written through one buffer in large blocks. A failed write
// or close is remembered and reported by output_close.
struct OutputFile {
  std::FILE* file = nullptr;
  std::string buffer;
  bool failed = false;
};

// Opens (creating or emptying) the file for writing; flushes the console first
// so that console order stays the order of events. Returns false on failure.
bool output_open(OutputFile& ap_output, const char* ap_path);
void output_write(OutputFile& ap_output, std::string_view text);
// Writes what is buffered and closes; returns false when any write failed.
bool output_close(OutputFile& ap_output);

// Formats a text and writes it to ap_state.output.
void out_format(CompilerState& ap_state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the warning banner, the generation time, the source files and the
// main file's leading comment lines.
void write_header(CompilerState& ap_state);

// The local time as 'Www Mmm DD hh:mm:ss YYYY' and a newline, in English
// whatever the locale.
std::string generation_time_text();

}  // namespace tdl
