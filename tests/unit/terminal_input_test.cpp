// A definition file read from a terminal ends at the first end of file the
// user types, as any other input ends at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "test_support.h"

namespace tdl {
namespace {

TEST(TerminalInput, OneEndOfFileEndsTheRead) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_path = ptsname(master);
  test::TempDir dir;
  std::string output = (dir.path() / "out.c").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int slave = open(slave_path.c_str(), O_RDWR);
    if (slave < 0) _exit(3);
    dup2(slave, 0);
    alarm(20);  // a read that waits for more ends the child instead of the test
    std::vector<std::string> arguments = {"tdlpos", "/dev/stdin", output};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Console console = captured_console();
    tdl_main(static_cast<int>(arguments.size()), argv.data(), &console);
    _exit(std::filesystem::exists(output) ? 0 : 4);
  }
  // The line, then one end of file (the terminal's VEOF, Ctrl-D).
  const char kTyped[] = "struct typed { int x; };\n";
  ASSERT_EQ(write(master, kTyped, sizeof kTyped - 1), static_cast<ssize_t>(sizeof kTyped - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(write(master, "\x04", 1), 1);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 100 && done == 0; ++waited) {
    // The terminal echoes what was typed; drain it so the child never blocks on it.
    char echo[256];
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    while (read(master, echo, sizeof echo) > 0) {
    }
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  EXPECT_NE(done, 0) << "the read waited for a second end of file";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(test::read_file(output).find("// typed"), std::string::npos);
}

}  // namespace
}  // namespace tdl
