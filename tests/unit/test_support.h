// Helpers shared by the unit tests: read definitions from memory with the
// console captured, and dump element trees as text.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/console.h"
#include "model/tdl.h"
#include "reader/input_stream.h"

namespace tdl::test {

// One run of the compiler's entry point with its console captured; the
// program's name goes before the arguments.
struct MainResult {
  int status;
  std::string console;
};
MainResult run_main(std::vector<std::string> arguments);

// Compiles main.tdl + lib.tdl, made of the texts, once at each thread
// count in turn. The first run's result and table (its time line dropped)
// go to `first`, which checks what they must say; every later run must
// print the same console and write the same table.
void expect_alike_at_thread_counts(
    const std::string& main_text, const std::string& library,
    const std::vector<std::string>& threads,
    const std::function<void(const MainResult&, const std::string& table)>& first);

// One compiler run held in memory. The console is captured while it lives.
class Run {
 public:
  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Reads one file from memory; returns its status.
  int parse(const std::string& path, std::string_view text);
  // Reads the files in order, then resolves; returns resolve_definitions' result,
  // or -1 when a file had an error.
  int resolve(const std::vector<std::pair<std::string, std::string>>& files);
  // Console text produced so far, cleared by the call.
  std::string console();

  Console console_text = captured_console();
  CompilerState state;

 private:
  std::vector<std::string> paths_;
};

// Reads the input as the file t.tdl and checks what every table of reader
// cases checks: the tree of the module's elements, the whole console, the
// status, and the error and warning counts against the diagnostics the
// console shows (other console lines, such as conversion messages, are not
// counted). Returns false, after a failure, when no module was added.
bool expect_read(Run& ap_run, const std::string& input, const std::string& tree,
                 const std::string& console, int status);

// A scratch folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file into the folder and returns its path.
  std::filesystem::path file(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a text delivered at most `block` bytes per read; the read
// numbered failing_read (from 1) fails, 0: none does.
ByteSource chunked_source(std::string text, std::size_t block, std::size_t failing_read = 0);

// The block sizes that every reading is compared across: reads that end
// inside tokens and comments, around the tokenizer's window of 130 bytes,
// and a file's.
inline constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, 129, 130, 131,
                                              InputStream::kReadBlock};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A generated table without its "// Generated: " line, which holds the time.
std::string without_time(std::string table);

// A reader diagnostic of the file t.tdl, as report prints it.
std::string err(long long line, const std::string& message);
std::string warn(long long line, const std::string& message);
// What the resolution's checks say about a member of a structure whose tag
// and name (one text) repeat an earlier member's: the duplicate tag and the
// duplicate name, at the later member's line.
std::string duplicate_member(long long line, const std::string& name, const std::string& block,
                             long long first_line);
inline const std::string kDefinitionsEnd =
    "Definitions end at this '}'; the rest of the file is not read";
inline const std::string kUninit = "___TDL_UnInitialised___";
inline const std::string kPremature = "Premature end-of-file encountered";

// The C and C++ keywords that a c_name must not equal, written out here
// rather than taken from the compiler, so that tests check its table.
inline constexpr const char* kCKeywords[] = {
    "asm",    "auto",     "break",  "case",     "char",      "const",    "continue", "default",
    "do",     "double",   "else",   "enum",     "extern",    "float",    "for",      "goto",
    "if",     "int",      "long",   "register", "return",    "short",    "signed",   "sizeof",
    "static", "struct",   "switch", "typedef",  "union",     "unsigned", "void",     "volatile",
    "while",  "cdecl",    "far",    "huge",     "interrupt", "near",     "pascal",   "catch",
    "class",  "delete",   "friend", "inline",   "new",       "operator", "private",  "protected",
    "public", "template", "throw",  "try",      "virtual"};

// Output of a shell command, standard error included, with its exit status.
struct Command {
  std::string output;
  int status;
};
Command run_command(const std::string& command);

// A path quoted for the shell.
std::string quoted(const std::filesystem::path& path);

// What is wrong with a generated C file: it must compile with every C and C++
// compiler at hand, in modes with and without trigraphs, with warnings as
// errors (a spliced comment line is warned about), and the C compilers'
// objects must define exactly the symbol `table`. Empty when nothing is.
std::string compile_problems(const std::filesystem::path& source, const std::string& table);

// One line per element: the type keyword, the name, the tag in brackets, and
// extras (link, cardinality, constraint, const, plugin, copy, recursive)
// when set. Members are indented by two blanks per level. Shared lists are
// dumped where they are met, but not below a recursive element.
std::string dump_tree(const CompilerState& ap_state, const Element* ap_list, int max_depth = 64);

}  // namespace tdl::test
