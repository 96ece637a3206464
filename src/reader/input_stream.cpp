#include "reader/input_stream.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace tdl {

namespace {

// Room for one block read and the unread rest of the window before it.
constexpr std::size_t kBufferSize = InputStream::kReadBlock + InputStream::kMaxWindow;

}  // namespace

InputStream::~InputStream() { close(); }

bool InputStream::open(const char* path) {
  close();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  if (!file) return false;
  // A directory opens for reading on some systems but holds no text; read
  // as a file it would look empty and the run would quietly do nothing.
  struct stat info;
  if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) return false;
  file_ = std::move(file);
  std::FILE* stream = file_.get();
  // Once a read has met the end, nothing more is asked of the file: a
  // terminal gives an end of file per Ctrl-D, and the first one ends the input.
  start_source([stream, at_end = false](char* ap_into, std::size_t size,
                                        bool& ap_failed) mutable {
    if (at_end) return std::size_t{0};
    std::size_t got = std::fread(ap_into, 1, size < kReadBlock ? size : kReadBlock, stream);
    if (std::ferror(stream)) ap_failed = true;
    if (std::feof(stream)) at_end = true;
    return got;
  });
  return true;
}

void InputStream::open_memory(const char* data, std::size_t size) {
  close();
  origin_ = cursor_ = data;
  end_ = data + size;
  bytes_read_ = size;
}

void InputStream::open_source(ByteSource ap_source) {
  close();
  start_source(std::move(ap_source));
}

void InputStream::start_source(ByteSource ap_source) {
  source_ = std::move(ap_source);
  buffer_ = std::make_unique<char[]>(kBufferSize);
  origin_ = cursor_ = end_ = buffer_.get();
  origin_offset_ = 0;
  bytes_read_ = 0;
  ended_ = false;
  read_failed_ = false;
}

void InputStream::close() {
  source_ = nullptr;
  file_.reset();
  buffer_.reset();
  origin_ = cursor_ = end_ = nullptr;
  origin_offset_ = 0;
  ended_ = false;
  read_failed_ = false;
}

std::size_t InputStream::fill(std::size_t wanted) {
  std::size_t visible = static_cast<std::size_t>(end_ - cursor_);
  if (!source_ || ended_) return visible;
  // The unread bytes move to the front, so that a whole block fits behind.
  char* buffer = buffer_.get();
  origin_offset_ = offset_of(cursor_);
  std::memmove(buffer, cursor_, visible);
  origin_ = cursor_ = buffer;
  while (visible < wanted && !ended_) {
    bool failed = false;
    std::size_t got = source_(buffer + visible, kBufferSize - visible, failed);
    visible += got;
    bytes_read_ += got;
    if (failed) read_failed_ = true;
    if (got == 0 || failed) ended_ = true;
  }
  end_ = buffer + visible;
  return visible;
}

}  // namespace tdl
