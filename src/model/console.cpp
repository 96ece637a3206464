#include "model/console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "model/format.h"
#include "model/tdl.h"

namespace tdl {
namespace {

struct Console {
  std::string buffer;
  bool capture = false;
  bool to_error_stream = false;
};

Console& console() {
  static Console instance;
  return instance;
}

// Large enough that a run writes its console in a few blocks, small enough
// that a run with millions of messages does not hold them all.
constexpr std::size_t kFlushThreshold = 1 << 20;

}  // namespace

// Bytes kept free behind the buffered text, so that the out-of-memory
// message can be written without asking for memory.
constexpr std::size_t kReservedRoom = 32;

void console_write(std::string_view text) {
  Console& c = console();
  // The room is made before the text goes in: when that fails, the buffer
  // is as it was, reserved room included.
  if (c.buffer.capacity() - c.buffer.size() < text.size() + kReservedRoom) {
    c.buffer.reserve(c.buffer.size() + text.size() + kReservedRoom);
  }
  c.buffer.append(text);
  if (!c.capture && c.buffer.size() >= kFlushThreshold) console_flush();
}

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_text(console_write, format, args);
  va_end(args);
}

namespace {

__attribute__((format(printf, 2, 0))) void count_report(std::int32_t& ap_count, const char* format,
                                                        va_list args) {
  format_text(console_write, format, args);
  ++ap_count;
}

}  // namespace

void report_error(CompilerState& ap_state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  count_report(ap_state.error_count, format, args);
  va_end(args);
}

void report_warning(CompilerState& ap_state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  count_report(ap_state.warning_count, format, args);
  va_end(args);
}

void console_write_reserved(std::string_view text) {
  Console& c = console();
  if (text.size() <= c.buffer.capacity() - c.buffer.size()) {
    c.buffer.append(text);
    return;
  }
  console_flush();
  std::fwrite(text.data(), 1, text.size(), c.to_error_stream ? stderr : stdout);
  std::fflush(c.to_error_stream ? stderr : stdout);
}

void console_flush() {
  Console& c = console();
  if (c.capture || c.buffer.empty()) return;
  // A closed or full standard output cannot be reported anywhere; the run
  // goes on so that the generated file is still written.
  std::FILE* stream = c.to_error_stream ? stderr : stdout;
  std::fwrite(c.buffer.data(), 1, c.buffer.size(), stream);
  std::fflush(stream);
  c.buffer.clear();
}

void console_to_error_stream() { console().to_error_stream = true; }

void console_capture(bool enabled) {
  console().capture = enabled;
  if (!enabled) console().buffer.clear();
}

std::string console_take() {
  std::string text;
  text.swap(console().buffer);
  return text;
}

}  // namespace tdl
