#include "reader/input_stream.h"

#include <sys/stat.h>

#include <cstring>

namespace tdl {

InputStream::~InputStream() { close(); }

bool InputStream::open(const char* path, const ReadOptions& ap_options) {
  close();
  file_ = std::fopen(path, "r");
  if (file_ == nullptr) return false;
  // A directory opens for reading on some systems but holds no text; read
  // as a file it would look empty and the run would quietly do nothing.
  struct stat info;
  if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  block_ = ap_options.block_size > 0 ? ap_options.block_size : 1;
  reads_ = 0;
  bytes_read_ = 0;
  failing_read_ = ap_options.failing_read;
  characters_only_ = ap_options.characters_only;
  read_failed_ = false;
  buffer_ = new char[block_];
  begin_ = cursor_ = end_ = buffer_;
  return true;
}

void InputStream::open_memory(const char* data, std::size_t size, const ReadOptions& ap_options) {
  close();
  characters_only_ = ap_options.characters_only;
  begin_ = cursor_ = data;
  end_ = data + size;
  bytes_read_ = size;
}

void InputStream::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  delete[] buffer_;
  buffer_ = nullptr;
  begin_ = cursor_ = end_ = nullptr;
  pushed_ = 0;
  read_failed_ = false;
}

std::size_t InputStream::read(char* ap_into, std::size_t size) {
  if (read_failed_) return 0;  // nothing after a failed read is trusted
  if (++reads_ == failing_read_) {
    read_failed_ = true;
    return 0;
  }
  std::size_t got = std::fread(ap_into, 1, size, file_);
  // The bytes before the failure were read; they are delivered.
  if (got < size && std::ferror(file_)) read_failed_ = true;
  bytes_read_ += got;
  return got;
}

std::size_t InputStream::fill_window() {
  std::size_t visible = static_cast<std::size_t>(end_ - cursor_);
  std::memmove(buffer_, cursor_, visible);
  std::size_t got = read(buffer_ + visible, block_ - visible);
  begin_ = cursor_ = buffer_;
  end_ = buffer_ + visible + got;
  return visible + got;
}

bool InputStream::refill() {
  if (file_ == nullptr) return false;
  std::size_t got = read(buffer_, block_);
  if (got == 0) return false;  // end of file, or an error, which reads as the end
  begin_ = cursor_ = buffer_;
  end_ = buffer_ + got;
  return true;
}

}  // namespace tdl
