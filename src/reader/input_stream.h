// The byte source of the definition reader.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tdl {

// How an input is read. The defaults are those of every run; tests and the
// fuzzer choose others to reach the reader's rarer paths.
struct ReadOptions {
  // Bytes read from a file at a time. Small blocks make reads end inside
  // tokens and comments.
  std::size_t block_size = 64 * 1024;
  // Tokens and raw words are read one character at a time only, never over
  // the buffered bytes. Both ways read the same.
  bool characters_only = false;
  // The read of the file, counted from 1, that fails as a device error
  // would; 0: none.
  std::size_t failing_read = 0;
};

// Buffered character source with a small push-back stack in front of it.
// Reads the file in large blocks; pushed-back characters come back last in,
// first out. A read error reads as the end of the file and is remembered, so
// that the reader can tell it from the file's real end.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  bool open(const char* path, const ReadOptions& ap_options = {});
  // Reads from memory instead of a file (tests, fuzzing, benchmarks); of the
  // options only characters_only applies.
  void open_memory(const char* data, std::size_t size, const ReadOptions& ap_options = {});
  void close();
  // A read of the file failed; nothing after the bytes read before it is
  // delivered.
  bool read_failed() const { return read_failed_; }
  // Bytes of the input read so far: what the reads of the file returned, or
  // the whole text in memory.
  std::size_t bytes_read() const { return bytes_read_; }

  int get() {
    if (pushed_ > 0) return pushback_[--pushed_];
    if (cursor_ == end_ && !refill()) return EOF;
    return static_cast<unsigned char>(*cursor_++);
  }
  void unget(int c) {
    if (c == EOF) return;
    // When the byte before the cursor is this very character, stepping back
    // over it gives the same characters in the same order as pushing it
    // back, and keeps the bytes in the buffer for the fast paths.
    if (pushed_ == 0 && cursor_ > begin_ && static_cast<unsigned char>(cursor_[-1]) == c) {
      --cursor_;
      return;
    }
    if (pushed_ < kPushback) pushback_[pushed_++] = c;
  }

  // Direct access to the buffered bytes for the tokenizer's fast paths; only
  // meaningful while nothing is pushed back, and offered only when the
  // input is not read by characters only.
  bool buffered_access() const { return pushed_ == 0 && !characters_only_; }
  // Makes at least `wanted` bytes visible from the cursor unless the input
  // ends first; returns how many are visible.
  std::size_t window(std::size_t wanted) {
    std::size_t visible = static_cast<std::size_t>(end_ - cursor_);
    if (visible >= wanted || file_ == nullptr) return visible;
    return fill_window();
  }
  const char* cursor() const { return cursor_; }
  void advance_to(const char* position) { cursor_ = position; }

 private:
  bool refill();
  std::size_t fill_window();
  std::size_t read(char* ap_into, std::size_t size);
  static constexpr int kPushback = 4;
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t block_ = 0;        // size of buffer_, the bytes one read asks for
  const char* begin_ = nullptr;  // first byte that stepping back may return to
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  int pushback_[kPushback] = {};
  int pushed_ = 0;
  std::size_t reads_ = 0;         // reads of the file so far
  std::size_t failing_read_ = 0;  // read that fails on purpose (tests), 0: none
  std::size_t bytes_read_ = 0;
  bool read_failed_ = false;
  bool characters_only_ = false;
};

}  // namespace tdl
