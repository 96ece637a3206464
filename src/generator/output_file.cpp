#include "generator/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string_view>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "generator/output.h"
#include "model/console.h"
#include "model/tdl.h"

namespace tdl {

namespace {

// The temporaries being written, for the signal handler: fixed buffers, so
// that the handler reads them without allocating. Runs on several threads
// each arm a slot of their own; the handlers are installed while any is armed.
constexpr int kTemporarySlots = 32;
struct TemporarySlot {
  char path[PATH_MAX];
  // A file written in place has no temporary: the handler empties it
  // through this descriptor instead (-1: remove the path).
  std::atomic<int> truncate_fd;
  std::atomic<int> armed;
};
TemporarySlot g_temporaries[kTemporarySlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Every signal whose default action ends the process, but KILL and STOP,
// which cannot be caught; the real-time signals are added where they are
// known. SIGXFSZ is not among them: it is ignored while a file is written,
// so that a file size limit makes the write fail and the run report it.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Signals the faults of the process itself raise: never held back.
bool is_fault(int signal_number) {
  return signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGABRT ||
         signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGSEGV ||
         signal_number == SIGSYS;
}

template <typename Visit>
void for_each_ending_signal(Visit visit) {
  for (int signal_number : kEndingSignals) visit(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    visit(signal_number);
  }
#endif
}

// Guards the slots' paths and the installed handlers against the other
// threads of the process (the signal handler only reads armed slots).
std::mutex g_slots_mutex;
int g_armed_count = 0;
constexpr int kSignalLimit = 128;
struct sigaction g_previous[kSignalLimit];
bool g_installed[kSignalLimit];
struct sigaction g_previous_file_size;
bool g_file_size_ignored = false;

extern "C" void remove_temporary_and_end(int signal_number) {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.armed.load(std::memory_order_acquire) == 0) continue;
    int fd = slot.truncate_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
      static_cast<void>(ftruncate(fd, 0));
    } else {
      unlink(slot.path);
    }
  }
  // The handler is only installed over the default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // Delivered with the default action once the handler returns.
  raise(signal_number);
}

// Holds the ending signals back while the temporary is created or renamed,
// so that the handler never sees half a change.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int signal_number) {
      if (!is_fault(signal_number)) sigaddset(&set, signal_number);
    });
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// Only signals left to their default action get the handler: one the
// caller of the run ignores stays ignored, one it handles (a sanitizer's,
// an application's) stays its own. Called with the slots' mutex held, when
// the first slot is armed.
void install_handlers() {
  for_each_ending_signal([](int signal_number) {
    if (signal_number >= kSignalLimit) return;
    g_installed[signal_number] = false;
    struct sigaction& previous = g_previous[signal_number];
    if (sigaction(signal_number, nullptr, &previous) != 0) return;
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
    struct sigaction handler {};
    handler.sa_handler = remove_temporary_and_end;
    sigemptyset(&handler.sa_mask);
    g_installed[signal_number] = sigaction(signal_number, &handler, nullptr) == 0;
  });
  g_file_size_ignored = false;
  if (sigaction(SIGXFSZ, nullptr, &g_previous_file_size) == 0 &&
      (g_previous_file_size.sa_flags & SA_SIGINFO) == 0 &&
      g_previous_file_size.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_file_size_ignored = sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  }
}

// Called with the slots' mutex held, when the last slot is disarmed.
void restore_handlers() {
  for_each_ending_signal([](int signal_number) {
    if (signal_number >= kSignalLimit) return;
    if (g_installed[signal_number]) sigaction(signal_number, &g_previous[signal_number], nullptr);
    g_installed[signal_number] = false;
  });
  if (g_file_size_ignored) sigaction(SIGXFSZ, &g_previous_file_size, nullptr);
  g_file_size_ignored = false;
}

// Arms a free slot with the path, or with the descriptor of a file written
// in place; -1 when none is free (the file is then left to itself by a
// signal) or the path does not fit.
int arm_temporary(const std::string& ap_path, int truncate_fd) {
  if (ap_path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  for (int i = 0; i < kTemporarySlots; ++i) {
    TemporarySlot& slot = g_temporaries[i];
    if (slot.armed.load(std::memory_order_relaxed) != 0) continue;
    std::memcpy(slot.path, ap_path.c_str(), ap_path.size() + 1);
    slot.truncate_fd.store(truncate_fd, std::memory_order_relaxed);
    slot.armed.store(1, std::memory_order_release);
    if (g_armed_count++ == 0) install_handlers();
    return i;
  }
  return -1;
}

void disarm_temporary(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  g_temporaries[slot].armed.store(0, std::memory_order_release);
  if (--g_armed_count == 0) restore_handlers();
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The path a chain of symlinks leads to; the path itself when it is no
// link. False when the chain does not end (a loop, or more links than the
// system follows).
bool follow_links(std::string path, std::string& ap_end) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      ap_end = std::move(path);
      return true;
    }
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      ap_end = std::move(path);
      return true;
    }
    std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
  }
  return false;
}

std::string follow_links(const std::string& path) {
  std::string end;
  return follow_links(path, end) ? end : path;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The umask of the process. Setting it to read it would race with the
// files other threads create, so the kernel's report of it is read where
// there is one; elsewhere it is set and restored under a lock, which keeps
// at least the runs of this process from seeing the passing value.
mode_t current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  static std::mutex umask_mutex;
  std::lock_guard<std::mutex> lock(umask_mutex);
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t creation_mode() { return 0666 & ~current_umask(); }

// Temporaries are named .STEM.PID.XXXXXX: STEM is the name of the file
// replaced, cut where the whole would pass the folder's name limit, and PID
// the process writing it, so that a later run can tell the temporary of a
// run that was killed from one being written.
constexpr std::size_t kTemporaryOverhead = 1 + 1 + 10 + 1 + 6;  // dots, the pid, XXXXXX

std::string temporary_stem(const std::string& ap_folder, const std::string& ap_base) {
  long name_max = pathconf(ap_folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  std::size_t limit = static_cast<std::size_t>(name_max);
  std::size_t room = limit > kTemporaryOverhead + 1 ? limit - kTemporaryOverhead : 1;
  return ap_base.size() <= room ? ap_base : ap_base.substr(0, room);
}

bool is_digit_text(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_alphanumeric_text(std::string_view text) {
  for (char c : text) {
    bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return false;
  }
  return true;
}

// Removes the temporaries of this stem that a run ended by SIGKILL or a
// crash left behind: regular files of this user whose process is gone. A
// process that exists, or that this one may not ask about, keeps its file.
void remove_stale_temporaries(const std::string& ap_folder, const std::string& ap_stem) {
  DIR* dir = opendir(ap_folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = "." + ap_stem + ".";
  const pid_t self = getpid();
  const uid_t owner = geteuid();
  while (const dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() < prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest = name.substr(prefix.size());
    std::string_view pid_text = rest.substr(0, rest.size() - 7);
    if (rest[rest.size() - 7] != '.' || !is_digit_text(pid_text) ||
        !is_alphanumeric_text(rest.substr(rest.size() - 6))) {
      continue;
    }
    long long pid = std::stoll(std::string(pid_text));
    if (pid <= 0 || pid == self || pid > std::numeric_limits<pid_t>::max()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != owner) {
      continue;
    }
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

// Whether the folder's sticky bit keeps this process from replacing the
// file by a rename: only the owner of the file or of the folder may.
bool sticky_folder_refuses(const std::string& ap_folder, const struct stat& ap_file) {
  struct stat folder;
  if (stat(ap_folder.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  uid_t self = geteuid();
  return self != 0 && ap_file.st_uid != self && folder.st_uid != self;
}

// When a file written is the one standard output already writes to (a
// regular file, a pipe, a FIFO, a terminal), the console moves to standard
// error, so that the file gets the generated text alone: `tdl2tags s.tdl
// /dev/stdout | cc -x c -` compiles.
void move_console_off(Console* ap_console, const struct stat& ap_file) {
  struct stat out;
  if (ap_console != nullptr && fstat(STDOUT_FILENO, &out) == 0 && same_file(out, ap_file)) {
    console_to_error_stream(*ap_console);
  }
}

}  // namespace

TargetCheck check_target(const char* ap_path, const std::vector<std::string>& inputs,
                         std::string_view signature, Console* ap_console) {
  struct stat target;
  if (stat(ap_path, &target) != 0) return TargetCheck::kWritable;
  for (const std::string& input : inputs) {
    struct stat info;
    if (stat(input.c_str(), &info) == 0 && same_file(info, target)) return TargetCheck::kInput;
  }
  move_console_off(ap_console, target);
  if (!S_ISREG(target.st_mode)) return TargetCheck::kWritable;
  if (target.st_size == 0) return TargetCheck::kWritable;
  int fd = ::open(ap_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TargetCheck::kWritable;  // the open for writing reports it
  std::string head(signature.size(), '\0');
  std::size_t have = 0;
  while (have < head.size()) {
    ssize_t n = read(fd, head.data() + have, head.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  return have == head.size() && head == signature ? TargetCheck::kWritable : TargetCheck::kForeign;
}

bool same_target(const char* ap_first, const char* ap_second) {
  struct stat first;
  struct stat second;
  if (stat(ap_first, &first) == 0 && stat(ap_second, &second) == 0) {
    return same_file(first, second);
  }
  // Where TargetFile::open would put each: the folder of the path its last
  // part's symlinks lead to, and the name there. Folders are compared as
  // files, so that a symlink to a folder or another spelling of it meets
  // the folder itself.
  std::string first_final = follow_links(ap_first);
  std::string second_final = follow_links(ap_second);
  auto base_of = [](const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  struct stat first_folder;
  struct stat second_folder;
  if (stat(folder_of(first_final).c_str(), &first_folder) == 0 &&
      stat(folder_of(second_final).c_str(), &second_folder) == 0) {
    return same_file(first_folder, second_folder) && base_of(first_final) == base_of(second_final);
  }
  std::error_code error;
  auto place = [&error](const char* ap_path) {
    return std::filesystem::absolute(follow_links(ap_path), error).lexically_normal();
  };
  return place(ap_first) == place(ap_second);
}

TargetFile::~TargetFile() {
  if (open_) fail();
}

bool TargetFile::open(const char* ap_path) {
  final_path_.clear();
  temp_path_.clear();
  struct stat info;
  if (stat(ap_path, &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      fd_ = ::open(ap_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
      open_ = fd_ >= 0;
      return open_;
    }
  } else if (errno != ENOENT) {
    // A symlink loop, or a folder on the way that is none or may not be
    // searched: nothing is created in the link's place.
    return false;
  }
  std::string final_path;
  if (!follow_links(ap_path, final_path)) return false;
  mode_t mode = creation_mode();
  bool exists = stat(final_path.c_str(), &info) == 0;
  if (exists) {
    // A file the run may not write stays as it is, as it would with a
    // write in place.
    if (access(final_path.c_str(), W_OK) != 0) return false;
    mode = info.st_mode & 07777;
  }
  std::size_t slash = final_path.rfind('/');
  std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string folder = folder_of(final_path);
  std::string stem = temporary_stem(folder, base);
  remove_stale_temporaries(folder, stem);
  if (exists && sticky_folder_refuses(folder, info)) return open_in_place(final_path);
  std::string temp_path = folder + "/." + stem + "." + std::to_string(getpid()) + ".XXXXXX";
  int error = 0;
  {
    SignalBlock block;
    fd_ = mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error = errno;
    } else {
      slot_ = arm_temporary(temp_path, -1);
    }
  }
  if (fd_ < 0) {
    // No temporary can be made beside a file that may be written (a folder
    // this user may not write, a path too long): the file is written in place.
    bool no_room = error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
    return exists && no_room && open_in_place(final_path);
  }
  fchmod(fd_, mode);
  final_path_ = std::move(final_path);
  temp_path_ = std::move(temp_path);
  open_ = true;
  return true;
}

bool TargetFile::open_in_place(const std::string& ap_path) {
  SignalBlock block;
  fd_ = ::open(ap_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) return false;
  // The stream closes fd_; this one stays to empty the file on failure.
  in_place_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (in_place_fd_ < 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  slot_ = arm_temporary(ap_path, in_place_fd_);
  final_path_ = ap_path;
  open_ = true;
  return true;
}

std::FILE* TargetFile::open_stream(const char* ap_path) {
  if (!open(ap_path)) return nullptr;
  std::FILE* file = fdopen(fd_, "w");
  if (file == nullptr) {
    fail();
    return nullptr;
  }
  fd_ = -1;
  return file;
}

bool TargetFile::commit() {
  if (!open_) return false;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (in_place_fd_ >= 0) {
    SignalBlock block;
    disarm();
    close(in_place_fd_);
    in_place_fd_ = -1;
  }
  if (temp_path_.empty()) {
    open_ = false;
    return true;
  }
  bool renamed;
  {
    SignalBlock block;
    renamed = std::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    if (renamed) disarm();
  }
  if (!renamed) {
    fail();
    return false;
  }
  open_ = false;
  return true;
}

void TargetFile::fail() { end_uncommitted(true); }

void TargetFile::discard() { end_uncommitted(false); }

void TargetFile::end_uncommitted(bool remove_old) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  SignalBlock block;
  if (in_place_fd_ >= 0) {
    // Written in place: the file cannot be removed, so it is emptied.
    static_cast<void>(ftruncate(in_place_fd_, 0));
    disarm();
    close(in_place_fd_);
    in_place_fd_ = -1;
  } else if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    struct stat info;
    if (remove_old && lstat(final_path_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      unlink(final_path_.c_str());
    }
    disarm();
  }
  open_ = false;
}

void TargetFile::disarm() {
  disarm_temporary(slot_);
  slot_ = -1;
  temp_path_.clear();
}

namespace {

// Writes one file of a set into its opened target. False after reporting
// the failure; the target is then still open, for the caller to end.
bool write_into(CompilerState& ap_state, TargetFile& ap_target, const WholeFile& ap_file) {
  SourcePlace place{ap_file.path, 0, 0, 0};
  std::FILE* file = ap_target.open_stream(ap_file.path);
  if (file == nullptr) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_OPEN_FAILED, true, place,
             "Unable to open file: %s", ap_file.path);
    return false;
  }
  // The path was looked at before; what was opened decides (a temporary is
  // never standard output).
  struct stat opened;
  if (fstat(fileno(file), &opened) == 0) move_console_off(ap_state.console, opened);
  // A failed allocation ends the run from inside the write: the output and
  // the target are then closed and failed by their destructors.
  OutputFile output;
  output_open(output, file);
  bool written = false;
  try {
    ap_file.write(output);
    written = output_close(output);
  } catch (const OutputWriteFailed&) {
    output_discard(output);
  }
  if (!written) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_WRITE_FAILED, true, place,
             "Unable to write file: %s", ap_file.path);
  }
  return written;
}

}  // namespace

bool write_files_whole(CompilerState& ap_state, const std::vector<WholeFile>& ap_files) {
  if (ap_state.console != nullptr) console_flush(*ap_state.console);
  // A file alone leaves no old file behind a failure; a file of a set
  // leaves the set as it was.
  const bool alone = ap_files.size() == 1;
  std::vector<TargetFile> targets(ap_files.size());
  for (std::size_t i = 0; i < ap_files.size(); ++i) {
    if (write_into(ap_state, targets[i], ap_files[i])) continue;
    for (std::size_t j = 0; j <= i; ++j) alone ? targets[j].fail() : targets[j].discard();
    return false;
  }
  for (std::size_t i = 0; i < ap_files.size(); ++i) {
    if (targets[i].commit()) continue;
    for (std::size_t j = i + 1; j < ap_files.size(); ++j) targets[j].fail();
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_WRITE_FAILED, true,
             SourcePlace{ap_files[i].path, 0, 0, 0}, "Unable to write file: %s", ap_files[i].path);
    return false;
  }
  return true;
}

bool may_write_target(CompilerState& ap_state, const char* ap_path,
                      const std::vector<std::string>& inputs, std::string_view signature,
                      const char* ap_kind) {
  SourcePlace place{ap_path, 0, 0, 0};
  switch (check_target(ap_path, inputs, signature, ap_state.console)) {
    case TargetCheck::kWritable:
      return true;
    case TargetCheck::kInput:
      diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_OUTPUT_IS_INPUT, true, place,
               "%s file -%s- is an input file; not written", ap_kind, ap_path);
      return false;
    case TargetCheck::kForeign:
      diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_FOREIGN_OUTPUT, true, place,
               "%s file -%s- was not generated by tdl2tags; not overwritten", ap_kind, ap_path);
      return false;
  }
  return false;
}

bool write_file_whole(CompilerState& ap_state, const char* ap_path,
                      const std::function<void(OutputFile&)>& ap_write) {
  return write_files_whole(ap_state, {WholeFile{ap_path, ap_write}});
}

}  // namespace tdl
