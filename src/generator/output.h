// The generated file: one buffered writer and the file header.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "model/tdl.h"

namespace tdl {

// An output file written through one buffer in blocks of 1 MB. A failed write
// or close is remembered and reported by output_close. A file still open
// when the record goes (a run that ended early) is closed unwritten.
struct OutputFile {
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file != nullptr) std::fclose(file);
  }

  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;      // bytes buffered
  std::size_t capacity = 0;  // bytes the buffer holds
  bool failed = false;
  // A chunk of rows formatted away from the file: the buffer grows to hold
  // everything written and nothing is written out.
  bool in_memory = false;
};

// Thrown by the writes when the file refuses a block: the run stops writing
// at once.
struct OutputWriteFailed {};

// Starts writing to an opened file (taken over: output_close closes it). A
// buffer that cannot be had marks the output failed. An OutputFile never
// opened writes nothing (a pass that only counts).
void output_open(OutputFile& ap_output, std::FILE* ap_file);
void output_write(OutputFile& ap_output, std::string_view text);
// Starts an in-memory chunk with room for `capacity` bytes, or empties one
// for reuse. A buffer that cannot be had, then or as it grows, marks the
// chunk failed.
void output_open_memory(OutputFile& ap_output, std::size_t capacity);
// Writes what is buffered, then the chunk's bytes straight to the file, in
// one write where the stream allows. A failed chunk fails the output: it
// writes nothing more and output_close reports it.
void output_write_chunk(OutputFile& ap_output, const OutputFile& ap_chunk);
// Returns room for at least `room` bytes behind what is buffered, for a
// formatter to write into and hand back with output_commit; nullptr when no
// buffer of that size can be had (the output is then marked failed).
char* output_reserve(OutputFile& ap_output, std::size_t room);
// Takes the bytes written into the reserved room up to ap_end.
void output_commit(OutputFile& ap_output, char* ap_end);
// Writes what is buffered and closes; returns false when any write failed.
bool output_close(OutputFile& ap_output);
// Closes without writing what is buffered, for a run that ends early.
void output_discard(OutputFile& ap_output);

// Formats a text and writes it to the output.
void out_format(OutputFile& ap_output, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The first two banner lines, with which every generated file begins.
std::string_view generated_signature();

// Writes the warning banner, the generation time, the source files and the
// main file's leading comment lines.
void write_header(OutputFile& ap_output, const CompilerState& ap_state);
// The bytes write_header writes.
std::size_t header_size(const CompilerState& ap_state);

// Text that goes into a comment line (a file name, a path): CR and newline
// in it become blanks, so that it cannot end the comment.
void append_comment_text(std::string& ap_comments, std::string_view ap_text);

// Comment lines whose text came from a definition file or a path, made safe
// for the C compiler: each must stay one comment line to its end. A bare
// CR, which compilers take for a line end, becomes a blank; a line that
// would end in a backslash (or the trigraph ??/), spliced to the next line
// (the include, or code), gets a '.' at its end.
std::string comment_lines_kept_whole(std::string_view ap_text);

// The local time as 'Www Mmm DD hh:mm:ss YYYY' and a newline, in English
// whatever the locale; with SOURCE_DATE_EPOCH a plain number of seconds, that
// instant in UTC instead.
std::string generation_time_text();

}  // namespace tdl
