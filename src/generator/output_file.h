// Files the compiler writes (the tag table, its header, the usage text):
// checked before anything is opened for writing, then written whole or not
// at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tdl {

struct CompilerState;
struct Console;
struct OutputFile;

enum class TargetCheck {
  kWritable,
  kInput,    // the path is one of the run's definition files
  kForeign,  // a non-empty regular file that does not begin with the signature
};

// Compares ap_path with every input as files (device and inode), then looks
// at what it holds. A missing path, an empty file, a file that begins with
// the signature and a path that is no regular file are writable. When the
// path is the same regular file as standard output, ap_console (if any)
// moves to standard error, so that the file gets no console text.
TargetCheck check_target(const char* ap_path, const std::vector<std::string>& inputs,
                         std::string_view signature, Console* ap_console);

// Whether two paths lead to one file: the same file where both exist, else
// the same place once symlinks are followed and the spelling is normalised.
bool same_target(const char* ap_first, const char* ap_second);

// A file being written. A path to a regular file, or to nothing yet, is
// written to a temporary file beside the file it leads to (through any
// symlinks) and renamed over that file by commit; the file keeps its
// permission bits, a new one gets 0666 less the umask. Anything else (a FIFO,
// a device) is opened and written directly. While a temporary exists,
// SIGINT, SIGTERM and SIGHUP remove it and then end the run as they would.
class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile();  // an open target that was not committed is failed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the target once; false when it cannot be created or opened.
  bool open(const char* ap_path);
  // open, with a stream on the descriptor, handed over: the caller closes
  // it. nullptr when the target cannot be opened.
  std::FILE* open_stream(const char* ap_path);
  // After the last byte was written and the descriptor closed without
  // error: moves the temporary into place. False when that fails; the
  // target has then been failed.
  bool commit();
  // Removes the temporary and the file at the path (a regular file only),
  // so that no old or partial file survives a failed write.
  void fail();

 private:
  void disarm();

  std::string final_path_;  // the regular file replaced; empty when direct
  std::string temp_path_;
  int slot_ = -1;  // the signal handler's slot of the temporary; -1: none
  int fd_ = -1;
  bool open_ = false;
};

// Opens the path once and writes it whole with ap_write, or reports the
// failure ("Unable to open file", "Unable to write file") and leaves neither
// a partial file nor the old one. A write error stops ap_write at once. The
// run's console is flushed first, so that where both go to one place the
// console text written so far comes before the file. Returns whether the
// file was written.
bool write_file_whole(CompilerState& ap_state, const char* ap_path,
                      const std::function<void(OutputFile&)>& ap_write);

}  // namespace tdl
