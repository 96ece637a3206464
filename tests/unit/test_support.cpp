/*
 * Backs the unit tests: it runs the compiler in memory or through its entry point, turns results
 * into text that can be compared, and checks generated C with real compilers. In the reader path,
 * expect_read parses through a Run, dumps the element tree and takes the console text, then
 * compares both with literals that err and warn help to build. In the driver path, run_main takes
 * files from a TempDir, and read_file and without_time prepare the written table for comparison.
 * Shell work goes through run_command, with paths passed through quoted.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "reader/parser.h"
#include "reader/tokenizer.h"
#include "resolution/tdlpostparse.h"

namespace tdl::test {

MainResult run_main(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tdlpos");
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change between this loop
  // and the return of tdl_main.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Console console = captured_console();
  int status = tdl_main(static_cast<int>(arguments.size()), argv.data(), &console);
  return {status, console_take(console)};
}

Run::Run() {
  init_compiler_state(state);
  state.console = &console_text;
}

// The body runs before any member is destroyed, so console_text and the stored paths still exist
// while the state is released.
Run::~Run() { release_compiler_state(state); }

int Run::parse(const std::string& path, std::string_view text) {
  // The path is copied into the run first, so the pointer handed to parse_memory outlives the
  // caller's string.
  paths_.push_back(path);
  return parse_memory(state, paths_.back().c_str(), text.data(), text.size());
}

int Run::resolve(const std::vector<std::pair<std::string, std::string>>& files) {
  bool ok = true;
  // Room for all paths is made up front: growth during the loop would move the strings, and a
  // short string keeps its characters inside the object, so pointers already handed out would
  // change.
  paths_.reserve(paths_.size() + files.size());
  for (const auto& [path, text] : files) {
    // A failing file does not stop the loop, so the console gathers the diagnostics of all files;
    // only the resolution is skipped.
    if (parse(path, text) != 0) ok = false;
  }
  if (!ok) return -1;
  return resolve_definitions(state);
}

std::string Run::console() { return console_take(console_text); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tdl-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place. On failure path_ stays empty, which the destructor
  // takes as nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::file(const std::string& name, const std::string& text) const {
  std::filesystem::path path = path_ / name;
  // The temporary stream is closed at the end of this statement, so the content is flushed before
  // the path is returned. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

ByteSource chunked_source(std::string text, std::size_t block, std::size_t failing_read) {
  struct State {
    std::string text;
    std::size_t at = 0;
    std::size_t reads = 0;
  };
  // The position sits behind a shared pointer, so copies of the returned callable go on from the
  // same place. For example, 8 bytes with block 3 and a large enough size arrive as 3, 3, 2 and
  // then 0, the end.
  auto state = std::make_shared<State>(State{std::move(text)});
  return [state, block, failing_read](char* ap_into, std::size_t size, bool& ap_failed) {
    // The count is raised before the comparison, so the first read is number 1 and a failing_read
    // of 0 never matches. A failing read consumes no text.
    if (++state->reads == failing_read) {
      ap_failed = true;
      return std::size_t{0};
    }
    std::size_t got = std::min({size, block, state->text.size() - state->at});
    state->text.copy(ap_into, got, state->at);
    state->at += got;
    return got;
  };
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string err(long long line, const std::string& message) {
  return "t.tdl(" + std::to_string(line) + ") : error: " + message + "\n";
}

std::string warn(long long line, const std::string& message) {
  return "t.tdl(" + std::to_string(line) + ") : warning: " + message + "\n";
}

std::string duplicate_member(long long line, const std::string& name, const std::string& block,
                             long long first_line) {
  std::string at = std::to_string(line);
  std::string first = std::to_string(first_line);
  // The two lines differ in the blank after "Line:", and the comparison is exact, so keep the
  // spacing as it is.
  return "Error (Line: " + at + "): Illegal duplicate tag -" + name + "- of -" + name + "- in -" +
         block + "-, first used on line " + first + "\n" + "Warning (Line:" + at +
         "): Duplicate member name -" + name + "- in -" + block + "-, first defined on line " +
         first + "\n";
}

namespace {

const char* type_word(ElementType type) {
  // The switch is reached only by types for which type_keyword gives null.
  if (const char* lp_keyword = type_keyword(type)) return lp_keyword;
  switch (type) {
    case ET_LINK:
      return "link";
    case ET_EXTENSION:
      return "extension";
    case ET_OID:
      return "oid";
    default:
      return "?";
  }
}

void dump(std::string& out, const CompilerState& state, const Element* list, int depth,
          int max_depth) {
  for (const Element* e = list; e != nullptr; e = e->next) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += type_word(e->type);
    out += ' ';
    out += e->name;
    out += " [";
    out += e->tag;
    out += ']';
    if (e->link[0] != '\0') out += std::string(" ->") + e->link;
    if (e->has_cardinality) {
      out += " {" + std::to_string(e->cardinality_min) + ".." + std::to_string(e->cardinality_max) +
             "}";
    }
    if (e->constrained) {
      // Sign and magnitude are separate fields: min 5 with min_negative set prints as -5.
      out += std::string(" <") + (e->min_negative ? "-" : "") + std::to_string(e->min) + ".." +
             (e->max_negative ? "-" : "") + std::to_string(e->max) + ">";
    }
    if (const char* lp_constant = const_name_of(state, *e); lp_constant[0] != '\0') {
      out += std::string(" =") + lp_constant;
    }
    if (e->is_plugin) out += " plugin";
    if (e->is_copy) out += " copy";
    if (e->is_recursive) out += " recursive";
    // The C name is shown only where its text differs from the element's name, which keeps
    // ordinary lines short.
    if (std::string c_name = c_name_of(*e); c_name != e->name) out += " c:" + c_name;
    out += '\n';
    // A recursive element's children are not entered, as they could lead back here without end.
    // With max_depth 0 only the top list is printed.
    if (e->children != nullptr && !e->is_recursive && depth < max_depth) {
      dump(out, state, e->children, depth + 1, max_depth);
    }
  }
}

}  // namespace

namespace {

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

bool expect_read(Run& ap_run, const std::string& input, const std::string& tree,
                 const std::string& console, int status) {
  int read_status = ap_run.parse("t.tdl", input);
  if (ap_run.state.modules == nullptr) {
    ADD_FAILURE() << "no module was added";
    return false;
  }
  EXPECT_EQ(dump_tree(ap_run.state, ap_run.state.modules->elements), tree);
  // Taking the console text clears it, so it is taken once and kept for the comparison and both
  // counts.
  std::string printed = ap_run.console();
  EXPECT_EQ(printed, console);
  EXPECT_EQ(read_status, status);
  EXPECT_EQ(ap_run.state.error_count, occurrences(printed, ") : error: "));
  EXPECT_EQ(ap_run.state.warning_count, occurrences(printed, ") : warning: "));
  return true;
}

std::string dump_tree(const CompilerState& ap_state, const Element* ap_list, int max_depth) {
  std::string out;
  dump(out, ap_state, ap_list, 0, max_depth);
  return out;
}

Command run_command(const std::string& command) {
  Command result{"", -1};
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  // pclose gives a wait status, not the bare exit code, so callers compare it only with 0. It
  // stays -1 when the pipe cannot be opened.
  result.status = pclose(pipe);
  return result;
}

std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The compilers and modes a generated file must survive: C with and without
// trigraphs, and C++ with them. C++ adds start-up code of its own for the
// table, so its symbols are not checked; the C compilers' are.
struct Compiler {
  const char* command;
  const char* options;
  bool symbols_checked;
};
constexpr Compiler kCompilers[] = {
    {"gcc", "-std=c99", true},     {"gcc", "-std=gnu17", true},         {"clang", "-std=c99", true},
    {"clang", "-std=gnu17", true}, {"g++", "-x c++ -std=c++11", false},
};

std::string compile_problems(const std::filesystem::path& source, const std::string& table) {
  std::string problems;
  const std::filesystem::path object = source.parent_path() / "table.o";
  int compiled = 0;
  for (const Compiler& compiler : kCompilers) {
    if (run_command(std::string("command -v ") + compiler.command).status != 0) continue;
    // Without this, an object left by the previous compiler could be taken for this one's.
    std::filesystem::remove(object);
    std::string mode = std::string(compiler.command) + " " + compiler.options;
    Command compile = run_command(mode + " -Wall -Wextra -Wno-missing-braces -Werror -c -I " +
                                  quoted(std::filesystem::path(TDL_SOURCE_DIR) / "runtime") +
                                  " -o " + quoted(object) + " " + quoted(source));
    if (compile.status != 0) {
      problems += mode + " fails:\n" + compile.output;
      continue;
    }
    ++compiled;
    if (!compiler.symbols_checked) continue;
    Command symbols = run_command("nm --defined-only -P " + quoted(object));
    std::string names;
    for (std::size_t at = 0; at < symbols.output.size();) {
      std::size_t end = symbols.output.find('\n', at);
      if (end == std::string::npos) end = symbols.output.size();
      // Each line of nm -P starts with the symbol's name, so the text up to the first blank is
      // kept. A lone symbol t gives "t ", which is why the check below adds a blank to table.
      names += symbols.output.substr(at, symbols.output.find(' ', at) - at) + " ";
      at = end + 1;
    }
    if (symbols.status != 0 || names != table + " ") {
      problems += mode + " defines: " + names + "\n";
    }
  }
  // A run in which every compiler was skipped counts as a problem, so a test cannot pass without
  // compiling anything.
  if (compiled == 0 && problems.empty()) problems = "no compiler at hand";
  return problems;
}

std::string without_time(std::string table) {
  std::size_t at = table.find("// Generated: ");
  // The newline itself stays, so an empty line remains. Without a newline the count is huge and
  // erase stops at the end of the text.
  if (at != std::string::npos) table.erase(at, table.find('\n', at) - at);
  return table;
}

void expect_alike_at_thread_counts(
    const std::string& main_text, const std::string& library,
    const std::vector<std::string>& threads,
    const std::function<void(const MainResult&, const std::string& table)>& first) {
  TempDir dir;
  const std::string main_file = dir.file("main.tdl", main_text).string();
  const std::string lib_file = dir.file("lib.tdl", library).string();
  const std::string output = (dir.path() / "out.c").string();
  std::string reference_table, reference_console;
  for (const std::string& count : threads) {
    SCOPED_TRACE("-j " + count);
    MainResult result = run_main({"-j", count, main_file, "+", lib_file, output});
    std::string table = without_time(read_file(output));
    // Comparing addresses picks out the first entry itself, so a count listed twice, such as {"4",
    // "4"}, is still compared on its second run.
    if (&count == &threads.front()) {
      first(result, table);
      // A fatal assertion inside first leaves only that callback, so it is checked here before the
      // result becomes the reference.
      if (::testing::Test::HasFatalFailure()) return;
      reference_table = std::move(table);
      reference_console = std::move(result.console);
      continue;
    }
    EXPECT_EQ(result.console, reference_console);
    // EXPECT_TRUE keeps a failure from printing both whole tables.
    EXPECT_TRUE(table == reference_table) << "the table differs";
  }
}

}  // namespace tdl::test
