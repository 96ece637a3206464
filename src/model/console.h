// Standard output of the compiler. Every console text goes through one buffer
// so that the order of messages is the order in which they were produced,
// whatever else the run writes; the buffer is flushed before a file is opened
// for writing and at the end of the run.
#pragma once

#include <string>
#include <string_view>

namespace tdl {

void console_write(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_flush();
// Writes a short text (up to 14 bytes, the out-of-memory message) without
// asking for memory: into the room the buffer keeps free for it, or, where
// the buffer never had that room, straight to the stream after the buffer.
void console_write_reserved(std::string_view text);

struct CompilerState;
// A message of the resolution or the generator: the text as given, counted
// as one error or one warning of the run.
void report_error(CompilerState& ap_state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void report_warning(CompilerState& ap_state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// From now on the console goes to standard error (what is buffered as well):
// for a run whose output file is the file standard output writes to.
void console_to_error_stream();

// Tests keep the console text instead of writing it to standard output.
void console_capture(bool enabled);
std::string console_take();

}  // namespace tdl
