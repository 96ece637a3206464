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
// path is the file standard output writes to (a regular file, a pipe, a
// FIFO, a terminal), ap_console (if any) moves to standard error, so that
// the file gets no console text; write_file_whole checks the opened file
// again.
TargetCheck check_target(const char* ap_path, const std::vector<std::string>& inputs,
                         std::string_view signature, Console* ap_console);

// Whether two paths lead to one file: the same file where both exist, else
// the same place they would be written to: the same name in the same folder
// (device and inode) once the symlinks of the last part are followed; for a
// folder that does not exist either, the same path once normalised.
bool same_target(const char* ap_first, const char* ap_second);

// A file being written. A path to a regular file, or to nothing yet, is
// written to a temporary file .NAME.PID.XXXXXX beside the file it leads to
// (through any symlinks; NAME cut to fit the folder's name limit) and
// renamed over that file by commit; the file keeps its permission bits, a
// new one gets 0666 less the umask. Temporaries of the same name whose
// process is gone are removed first. An existing file that may be written
// but not replaced (no temporary can be made in its folder, or a sticky
// folder keeps it from being renamed over) is written in place, and emptied
// when the write fails. Anything else (a FIFO, a device) is opened and
// written directly. A symlink loop is not opened. While a temporary exists,
// every signal whose default action ends the process removes it (or empties
// a file written in place) and then ends the run as it would; SIGXFSZ is
// ignored meanwhile, so that a file size limit fails the write instead.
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
  // Removes the temporary and leaves the file at the path as it was (a file
  // written in place lost its old text when it was opened: it is emptied).
  void discard();

 private:
  bool open_in_place(const std::string& ap_path);
  void disarm();
  void end_uncommitted(bool remove_old);

  std::string final_path_;  // the regular file replaced; empty when direct
  std::string temp_path_;   // empty when written in place or direct
  int in_place_fd_ = -1;    // written in place: empties the file on failure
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

// A file of a set that is written as one.
struct WholeFile {
  const char* path;
  std::function<void(OutputFile&)> write;
};

// Writes the files in order, each to its temporary, and moves them into
// place only once every one is whole, one after another. A file that cannot
// be opened or written is reported as write_file_whole reports it; then no
// file is moved and every file of the set stays as it was, so that they
// never disagree. Should a move fail, that file and the ones after it are
// failed (their old files removed), since they would no longer match the
// files already in place. FIFOs and devices are written directly and cannot
// be held back. Returns whether every file was written.
bool write_files_whole(CompilerState& ap_state, const std::vector<WholeFile>& ap_files);

}  // namespace tdl
