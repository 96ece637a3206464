// The console of one run: every console text of the run goes through one
// buffer, so that the order of messages is the order in which they were
// produced, whatever else the run writes; the buffer is flushed before a file
// is opened for writing and at the end of the run.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tdl {

struct Console {
  std::string buffer;
  // Where the text goes; nullptr: it is kept in the buffer for the caller
  // (tests, tools), never written.
  std::FILE* stream = stdout;
  // A write or flush of the stream failed (a full disk, a closed pipe): the
  // text is lost, and -e says so with status 1.
  bool write_failed = false;
};

// A console that keeps its text (see console_take).
inline Console captured_console() { return Console{{}, nullptr, false}; }

void console_write(Console& ap_console, std::string_view text);
void console_printf(Console& ap_console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void console_flush(Console& ap_console);
// Writes the prefix, the text and a newline as one line: the room for all of
// it is made first, so that a line is written whole or not at all.
void console_write_line(Console& ap_console, std::string_view prefix, std::string_view text);
// Writes a short text (up to 14 bytes, the out-of-memory message) without
// asking for memory: into the room the buffer keeps free for it, or, where
// the buffer never had that room, straight to the stream after the buffer.
void console_write_reserved(Console& ap_console, std::string_view text);
// From now on the console goes to standard error (what is buffered as well):
// for a run whose output file is the file standard output writes to.
void console_to_error_stream(Console& ap_console);
// The text a capturing console kept, cleared by the call.
std::string console_take(Console& ap_console);

}  // namespace tdl
