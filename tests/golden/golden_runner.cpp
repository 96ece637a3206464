// Runs the compiler on one golden case and compares its console and the
// files it wrote with the expected ones.
//
// A case is a folder:
//   args             one argument per line
//   in/              input files, copied into a fresh working directory
//   expected.stdout  the whole console output
//   expected/        every file the run must write, compared exactly
//   links            optional: "symlink TARGET NAME" or "hardlink FILE NAME"
//                    lines, made in the working directory after in/ is copied
//   status           optional: the exit status the run must have (else 0)
//   requests         optional, for the language server: the messages fed to
//                    its standard input, one a line, each framed with its
//                    Content-Length; a line "raw:TEXT" is sent as TEXT with
//                    \r and \n made line ends. ${WORK} stands for the working
//                    directory. expected.stdout then holds the bodies the
//                    server wrote, one a line, each checked against its own
//                    Content-Length, with the working directory as ${WORK}.
//   note             what the case guards (not read here)
//
// Only what changes from run to run is masked: the build date and time in the
// usage text and in the line of --version, and the generation time in
// generated files. A run must exit with
// the expected status, print nothing on standard error, write no file besides
// the expected ones and leave every other file it was given byte for byte
// as it was, symlinks still symlinks.
//
// usage: golden_runner <tdl2tags> <case-folder> [--update]
// With --update the actual console and files are stored as the expectation
// (for writing new cases; review the result before committing it).
// TDL_GOLDEN_WRAPPER, when set, names a program to run the compiler under
// (valgrind, for instance); its words are split at blanks.
// TDL_GOLDEN_FLAGS, when set, holds flags put before the case's arguments
// (words split at blanks, as -j 8 to compare a run on threads with the
// expectation of one thread).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string mask(const std::string& text) {
  static const std::regex build_date(
      R"((\n                     tdl2tag          )[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\n)");
  static const std::regex build_time(
      R"((\n                     =======          )[0-9]{2}:[0-9]{2}:[0-9]{2}\n)");
  static const std::regex built(
      R"((^|\n)Built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n)");
  static const std::regex generated(
      R"((^|\n)// Generated: [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n)");
  std::string result = std::regex_replace(text, build_date, "$1<build date>\n");
  result = std::regex_replace(result, build_time, "$1<build time>\n");
  result = std::regex_replace(result, built, "$1Built <build date> <build time>\n");
  result = std::regex_replace(result, generated, "$1// Generated: <time>\n");
  return result;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::set<fs::path> files_below(const fs::path& root) {
  std::set<fs::path> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root));
  }
  return files;
}

// Shows the first line where two texts differ.
void show_difference(const std::string& what, const std::string& expected,
                     const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string el, al;
  int line = 1;
  for (;; ++line) {
    bool he = static_cast<bool>(std::getline(e, el));
    bool ha = static_cast<bool>(std::getline(a, al));
    if (!he && !ha) break;
    if (!he || !ha || el != al) {
      std::cerr << what << ": first difference at line " << line
                << "\n  expected: " << (he ? "[" + el + "]" : "<end>")
                << "\n  actual:   " << (ha ? "[" + al + "]" : "<end>") << "\n";
      return;
    }
  }
  std::cerr << what << ": texts differ in line endings or a final newline\n";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The standard input of a transcript case.
std::string framed_requests(const fs::path& path, const std::string& work) {
  std::string input;
  for (std::string line : read_lines(path)) {
    line = replace_all(line, "${WORK}", work);
    if (line.rfind("raw:", 0) == 0) {
      input += replace_all(replace_all(line.substr(4), "\\r", "\r"), "\\n", "\n");
    } else {
      input += "Content-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line;
    }
  }
  return input;
}

// The bodies of the messages a server wrote, one a line; a frame that does
// not hold what its header says ends the list with what is left.
std::string unframed_responses(const std::string& output, const std::string& work) {
  std::string bodies;
  std::size_t at = 0;
  static const std::string kHeader = "Content-Length: ";
  while (at < output.size()) {
    std::size_t end = output.find("\r\n\r\n", at);
    std::size_t length = 0;
    if (output.compare(at, kHeader.size(), kHeader) != 0 || end == std::string::npos ||
        std::sscanf(output.c_str() + at + kHeader.size(), "%zu", &length) != 1 ||
        end + 4 + length > output.size()) {
      bodies += "<bad frame> " + output.substr(at) + "\n";
      break;
    }
    bodies += output.substr(end + 4, length) + "\n";
    at = end + 4 + length;
  }
  return replace_all(bodies, work, "${WORK}");
}

int run(const std::string& binary, const std::vector<std::string>& args, const fs::path& cwd,
        const fs::path& out_path, const fs::path& err_path, const fs::path& in_path) {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("TDL_GOLDEN_WRAPPER"); wrapper != nullptr && *wrapper) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    if (!in_path.empty()) {
      int in = open(in_path.c_str(), O_RDONLY);
      if (in < 0) _exit(126);
      dup2(in, 0);
    }
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: golden_runner <tdl2tags> <case-folder> [--update]\n";
    return 2;
  }
  std::string binary = fs::absolute(argv[1]).string();
  fs::path case_dir = fs::absolute(argv[2]);
  bool update = argc > 3 && std::string(argv[3]) == "--update";

  char pattern[] = "/tmp/tdl-golden-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  fs::path scratch(pattern);
  fs::path work = scratch / "work";
  fs::create_directories(work);
  if (fs::exists(case_dir / "in")) {
    fs::copy(case_dir / "in", work, fs::copy_options::recursive);
  }
  for (const std::string& line : read_lines(case_dir / "links")) {
    std::istringstream words(line);
    std::string kind, target, name;
    words >> kind >> target >> name;
    std::error_code error;
    if (kind == "symlink") {
      fs::create_symlink(target, work / name, error);
    } else if (kind == "hardlink") {
      fs::create_hard_link(work / target, work / name, error);
    } else {
      error = std::make_error_code(std::errc::invalid_argument);
    }
    if (error) {
      std::cerr << "links: cannot make [" << line << "]: " << error.message() << "\n";
      return 2;
    }
  }
  std::set<fs::path> inputs = files_below(work);
  std::map<fs::path, std::string> input_texts;
  std::set<fs::path> input_links;
  for (const auto& file : inputs) {
    input_texts[file] = read_file(work / file);
    if (fs::is_symlink(work / file)) input_links.insert(file);
  }
  int expected_status = 0;
  if (fs::exists(case_dir / "status")) {
    std::istringstream(read_file(case_dir / "status")) >> expected_status;
  }

  bool transcript = fs::exists(case_dir / "requests");
  fs::path in_path;
  if (transcript) {
    in_path = scratch / "stdin";
    write_file(in_path, framed_requests(case_dir / "requests", work.string()));
  }
  std::vector<std::string> args = read_lines(case_dir / "args");
  // Flags for every compile (a thread count, say); a transcript's server
  // takes none.
  if (const char* flags = std::getenv("TDL_GOLDEN_FLAGS");
      flags != nullptr && !update && !transcript) {
    std::vector<std::string> words;
    std::istringstream split(flags);
    for (std::string word; split >> word;) words.push_back(word);
    args.insert(args.begin(), words.begin(), words.end());
  }
  int status = run(binary, args, work, scratch / "stdout", scratch / "stderr", in_path);
  std::string actual_stdout = read_file(scratch / "stdout");
  if (transcript) actual_stdout = unframed_responses(actual_stdout, work.string());
  std::string actual_stderr = read_file(scratch / "stderr");

  bool ok = true;
  if (status != expected_status) {
    std::cerr << "exit status " << status << ", expected " << expected_status << "\n";
    ok = false;
  }
  if (!actual_stderr.empty()) {
    std::cerr << "standard error is not empty:\n" << actual_stderr;
    ok = false;
  }

  // Written: every new file, and every given file whose text changed.
  std::set<fs::path> written;
  for (const auto& file : files_below(work)) {
    auto given = input_texts.find(file);
    if (given == input_texts.end() || read_file(work / file) != given->second) written.insert(file);
  }

  if (update) {
    write_file(case_dir / "expected.stdout", actual_stdout);
    fs::remove_all(case_dir / "expected");
    for (const auto& file : written)
      write_file(case_dir / "expected" / file, read_file(work / file));
    std::cout << "updated " << case_dir.filename().string() << "\n";
  } else {
    std::string expected_stdout = read_file(case_dir / "expected.stdout");
    if (mask(expected_stdout) != mask(actual_stdout)) {
      show_difference("console", mask(expected_stdout), mask(actual_stdout));
      ok = false;
    }
    std::set<fs::path> expected_files = files_below(case_dir / "expected");
    for (const auto& file : expected_files) {
      if (!fs::exists(work / file)) {
        std::cerr << "expected file not written: " << file.string() << "\n";
        ok = false;
        continue;
      }
      std::string expected = mask(read_file(case_dir / "expected" / file));
      std::string actual = mask(read_file(work / file));
      if (expected != actual) {
        show_difference(file.string(), expected, actual);
        ok = false;
      }
    }
    for (const auto& file : written) {
      if (expected_files.count(file) == 0) {
        std::cerr << "unexpected file written: " << file.string() << "\n";
        ok = false;
      }
    }
    for (const auto& file : inputs) {
      if (!fs::exists(fs::symlink_status(work / file))) {
        std::cerr << "given file removed: " << file.string() << "\n";
        ok = false;
      } else if (input_links.count(file) != 0 && !fs::is_symlink(work / file)) {
        std::cerr << "symlink replaced by a file: " << file.string() << "\n";
        ok = false;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return ok ? 0 : 1;
}
