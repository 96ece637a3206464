// The byte source of the definition reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace tdl {

// Bytes for an InputStream from elsewhere than a file or one text in
// memory; tests and fuzzers choose the pieces a read delivers and make reads
// fail. Reads up to `size` bytes into ap_into and returns how many, 0 at the
// end of the input. A read that fails sets ap_failed; the bytes it returns
// were read before the failure.
using ByteSource = std::function<std::size_t(char* ap_into, std::size_t size, bool& ap_failed)>;

// The bytes of one definition file, seen through a window that the
// tokenizer lexes over: window(n) makes n bytes visible from the cursor
// unless the input ends first. A file is read in blocks of kReadBlock bytes;
// a text in memory is one window. A read error reads as the end of the file
// and is remembered, so that the reader can tell it from the file's end.
class InputStream {
 public:
  static constexpr std::size_t kReadBlock = 64 * 1024;
  // The most that window() may be asked for.
  static constexpr std::size_t kMaxWindow = 256;

  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  bool open(const char* path);
  void open_memory(const char* data, std::size_t size);
  void open_source(ByteSource ap_source);
  void close();
  // A read failed; nothing after the bytes read before it is delivered.
  bool read_failed() const { return read_failed_; }
  // Bytes of the input read so far: what the reads of the source returned,
  // or the whole text in memory.
  std::size_t bytes_read() const { return bytes_read_; }

  // How many bytes are visible from the cursor: at least `wanted` (at most
  // kMaxWindow) unless the input ends first. A refill moves the bytes, so
  // pointers into the window last only until the next call.
  std::size_t window(std::size_t wanted) {
    std::size_t visible = static_cast<std::size_t>(end_ - cursor_);
    return visible >= wanted ? visible : fill(wanted);
  }
  const char* cursor() const { return cursor_; }
  const char* end() const { return end_; }
  void advance_to(const char* position) { cursor_ = position; }
  // The offset in the input of a byte in the window.
  std::int64_t offset_of(const char* position) const {
    return origin_offset_ + (position - origin_);
  }

 private:
  void start_source(ByteSource ap_source);
  std::size_t fill(std::size_t wanted);
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  ByteSource source_;  // empty for a text in memory
  std::unique_ptr<char[]> buffer_;
  const char* origin_ = nullptr;  // the byte at origin_offset_ in the input
  std::int64_t origin_offset_ = 0;
  std::size_t bytes_read_ = 0;
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;  // the source has nothing more to give
  bool read_failed_ = false;
};

}  // namespace tdl
