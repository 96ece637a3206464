#include "model/console.h"

#include <cstdarg>

#include "model/format.h"

namespace tdl {

namespace {

// Large enough that a run writes its console in a few blocks, small enough
// that a run with millions of messages does not hold them all.
constexpr std::size_t kFlushThreshold = 1 << 20;

// Bytes kept free behind the buffered text, so that the out-of-memory
// message can be written without asking for memory.
constexpr std::size_t kReservedRoom = 32;

}  // namespace

void console_write(Console& ap_console, std::string_view text) {
  std::string& buffer = ap_console.buffer;
  // The room is made before the text goes in: when that fails, the buffer
  // is as it was, reserved room included.
  if (buffer.capacity() - buffer.size() < text.size() + kReservedRoom) {
    buffer.reserve(buffer.size() + text.size() + kReservedRoom);
  }
  buffer.append(text);
  if (ap_console.stream != nullptr && buffer.size() >= kFlushThreshold) console_flush(ap_console);
}

void console_write_line(Console& ap_console, std::string_view prefix, std::string_view text) {
  std::string& buffer = ap_console.buffer;
  std::size_t size = prefix.size() + text.size() + 1;
  if (buffer.capacity() - buffer.size() < size + kReservedRoom) {
    buffer.reserve(buffer.size() + size + kReservedRoom);
  }
  buffer.append(prefix).append(text).push_back('\n');
  if (ap_console.stream != nullptr && buffer.size() >= kFlushThreshold) console_flush(ap_console);
}

void console_printf(Console& ap_console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_text([&ap_console](std::string_view text) { console_write(ap_console, text); }, format,
              args);
  va_end(args);
}

void console_write_reserved(Console& ap_console, std::string_view text) {
  std::string& buffer = ap_console.buffer;
  if (text.size() <= buffer.capacity() - buffer.size()) {
    buffer.append(text);
    return;
  }
  if (ap_console.stream == nullptr) return;  // a kept text cannot grow without memory
  console_flush(ap_console);
  if (std::fwrite(text.data(), 1, text.size(), ap_console.stream) != text.size() ||
      std::fflush(ap_console.stream) != 0) {
    ap_console.write_failed = true;
  }
}

void console_flush(Console& ap_console) {
  if (ap_console.stream == nullptr || ap_console.buffer.empty()) return;
  // A closed or full standard output cannot be reported anywhere; the run
  // goes on so that the generated file is still written, and only the exit
  // status under -e tells of it.
  std::size_t size = ap_console.buffer.size();
  if (std::fwrite(ap_console.buffer.data(), 1, size, ap_console.stream) != size ||
      std::fflush(ap_console.stream) != 0) {
    ap_console.write_failed = true;
  }
  ap_console.buffer.clear();
}

void console_to_error_stream(Console& ap_console) {
  if (ap_console.stream != nullptr) ap_console.stream = stderr;
}

std::string console_take(Console& ap_console) {
  std::string text;
  text.swap(ap_console.buffer);
  return text;
}

}  // namespace tdl
