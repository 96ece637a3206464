#include "generator/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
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
  std::atomic<int> armed;
};
TemporarySlot g_temporaries[kTemporarySlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Guards the slots' paths and the installed handlers against the other
// threads of the process (the signal handler only reads armed slots).
std::mutex g_slots_mutex;
int g_armed_count = 0;
struct sigaction g_previous[3];
bool g_installed[3];

extern "C" void remove_temporary_and_end(int signal_number) {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.armed.load(std::memory_order_acquire) != 0) unlink(slot.path);
  }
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
    for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// Signals the caller of the run ignores stay ignored. Called with the
// slots' mutex held, when the first slot is armed.
void install_handlers() {
  for (int i = 0; i < 3; ++i) {
    g_installed[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = remove_temporary_and_end;
    sigemptyset(&handler.sa_mask);
    g_installed[i] = sigaction(kEndingSignals[i], &handler, nullptr) == 0;
  }
}

// Called with the slots' mutex held, when the last slot is disarmed.
void restore_handlers() {
  for (int i = 0; i < 3; ++i) {
    if (g_installed[i]) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

// Arms a free slot with the path; -1 when none is free (the temporary is
// then not removed by a signal) or the path does not fit.
int arm_temporary(const std::string& ap_path) {
  if (ap_path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  for (int i = 0; i < kTemporarySlots; ++i) {
    TemporarySlot& slot = g_temporaries[i];
    if (slot.armed.load(std::memory_order_relaxed) != 0) continue;
    std::memcpy(slot.path, ap_path.c_str(), ap_path.size() + 1);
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

// The path a chain of symlinks leads to; the path itself when it is no link.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return path;
    std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
  }
  return path;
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

}  // namespace

TargetCheck check_target(const char* ap_path, const std::vector<std::string>& inputs,
                         std::string_view signature, Console* ap_console) {
  struct stat target;
  if (stat(ap_path, &target) != 0) return TargetCheck::kWritable;
  for (const std::string& input : inputs) {
    struct stat info;
    if (stat(input.c_str(), &info) == 0 && same_file(info, target)) return TargetCheck::kInput;
  }
  if (!S_ISREG(target.st_mode)) return TargetCheck::kWritable;
  struct stat out;
  if (ap_console != nullptr && fstat(STDOUT_FILENO, &out) == 0 && same_file(out, target)) {
    console_to_error_stream(*ap_console);
  }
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
  if (stat(ap_path, &info) == 0 && !S_ISREG(info.st_mode)) {
    fd_ = ::open(ap_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    open_ = fd_ >= 0;
    return open_;
  }
  std::string final_path = follow_links(ap_path);
  mode_t mode = creation_mode();
  if (stat(final_path.c_str(), &info) == 0) {
    // A file the run may not write stays as it is, as it would with a
    // write in place.
    if (access(final_path.c_str(), W_OK) != 0) return false;
    mode = info.st_mode & 07777;
  }
  std::size_t slash = final_path.rfind('/');
  std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string temp_path = folder_of(final_path) + "/." + base + ".XXXXXX";
  {
    SignalBlock block;
    fd_ = mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    slot_ = arm_temporary(temp_path);
  }
  fchmod(fd_, mode);
  final_path_ = std::move(final_path);
  temp_path_ = std::move(temp_path);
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

void TargetFile::fail() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  SignalBlock block;
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    struct stat info;
    if (lstat(final_path_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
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

bool write_file_whole(CompilerState& ap_state, const char* ap_path,
                      const std::function<void(OutputFile&)>& ap_write) {
  if (ap_state.console != nullptr) console_flush(*ap_state.console);
  SourcePlace place{ap_path, 0, 0, 0};
  TargetFile target;
  std::FILE* file = target.open_stream(ap_path);
  if (file == nullptr) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_OPEN_FAILED, true, place,
             "Unable to open file: %s", ap_path);
    return false;
  }
  // A failed allocation ends the run from inside ap_write: the output and
  // the target are then closed and failed by their destructors.
  OutputFile output;
  output_open(output, file);
  bool written = false;
  try {
    ap_write(output);
    written = output_close(output);
  } catch (const OutputWriteFailed&) {
    output_discard(output);
  }
  if (!written || !target.commit()) {
    target.fail();
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_WRITE_FAILED, true, place,
             "Unable to write file: %s", ap_path);
    return false;
  }
  return true;
}

}  // namespace tdl
