#include "driver/tdlpos.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "generator/output.h"
#include "generator/output_file.h"
#include "generator/tagtable.h"
#include "model/console.h"
#include "reader/context.h"
#include "reader/parser.h"
#include "resolution/tdlpostparse.h"

namespace tdl {

namespace {

constexpr const char kUsageFirstBlock[] =
    "\n                     tdl2tag          %s\n                     =======          %s\n"
    "\nDescription: \n    Generates a file containing message tag information from\na TDL "
    "message definition.\n\nFormat:\n    tdlpos [flags] <input-file> *[+ library-source-file] "
    "<output-file>\n\nWhere:\n    input-file = Name of file containing TDL message "
    "definition\n\n    library-source-file = (Optional) Specifies name of additional QRS\n"
    "            source file(s).  Each additional source file name must be \n            "
    "preceded by a + flag.  Only referenced message elements from \n            these "
    "additional library files have code generated for them.\n\n    output-file = Name of "
    "file in which the tag informantion is to be placed.\n\nExample:\n    tdlpos syntax.tdl "
    "+ tdl-lib.tdl taginfo.c\n";

constexpr const char kUsageSecondBlock[] =
    "\nFlags:-\n-?             - Print out this help information.\n-? <file>      - Print out "
    "help information to file named <file>.\n-s <struct-name> - Specifies the name of the "
    "structure used to store \n                 the tag info.\n";

// Exit statuses under -e.
constexpr int kStatusDone = 0;
constexpr int kStatusErrors = 1;     // any error was reported
constexpr int kStatusNoCompile = 2;  // the command line started no compile

// How every usage text begins: its blank line and the start of the title
// line, up to the build date.
constexpr std::string_view kUsageOpening = "\n                     tdl2tag          ";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the usage text to the named file, or with none to the console.
// Returns false after reporting a refused or failed file.
bool print_usage(const char* ap_path) {
  if (ap_path == nullptr) {
    console_printf(kUsageFirstBlock, __DATE__, __TIME__);
    console_write(kUsageSecondBlock);
    return true;
  }
  if (check_target(ap_path, {}, kUsageOpening) == TargetCheck::kForeign) {
    console_printf("Error: File -%s- does not hold a usage text; not overwritten\n", ap_path);
    return false;
  }
  console_flush();
  TargetFile target;
  std::unique_ptr<std::FILE, FileCloser> file(target.open_stream(ap_path));
  if (!file) {
    console_printf("Unable to open file: %s\n", ap_path);
    return false;
  }
  bool written = std::fprintf(file.get(), kUsageFirstBlock, __DATE__, __TIME__) >= 0 &&
                 std::fputs(kUsageSecondBlock, file.get()) >= 0;
  if (std::fclose(file.release()) != 0) written = false;
  if (!written || !target.commit()) {
    target.fail();
    console_printf("Unable to write file: %s\n", ap_path);
    return false;
  }
  return true;
}

}  // namespace

void run_compiler(CompilerState& ap_state, char** ap_arguments, int count,
                  const char* ap_header_path) {
  bool sound = true;
  if (parse_file(ap_state, ap_arguments[0]) != PARSE_OK) sound = false;
  ap_state.input_path = ap_arguments[0];
  ++ap_arguments;
  --count;
  while (count >= 2 && ap_arguments[0][0] == '+') {
    if (parse_file(ap_state, ap_arguments[1]) != PARSE_OK) sound = false;
    ap_arguments += 2;
    count -= 2;
  }
  console_printf("%d error(s), %d warning(s)\n", ap_state.error_count, ap_state.warning_count);
  const char* lp_output = count > 0 ? ap_arguments[0] : nullptr;
  if (sound && resolve_definitions(ap_state) == 0) {
    sound = false;
    // Said out loud: the run writes no table, and a build would otherwise
    // go on with whatever table the output path held before.
    if (lp_output != nullptr) {
      report_warning(ap_state, "Warning: -%s- defines nothing; no tag table written\n",
                     ap_state.input_path);
    }
  }
  if (sound) write_tag_table(ap_state, lp_output, ap_header_path);
}

namespace {

int run_main(int argc, char** argv, CompilerState& state, bool sole_owner, bool& strict) {
  // A closed standard output must not end the run before the generated file
  // is written.
  std::signal(SIGPIPE, SIG_IGN);
  console_write("tdlpos version 0.90\n\n");
  init_compiler_state(state);
  const char* header_path = nullptr;  // -H: the header declaring the table
  auto status = [&](int strict_status) { return strict ? strict_status : 0; };
  int position = 1;
  while (position < argc && argv[position][0] == '-') {
    char flag = argv[position][1];
    if (flag == '?') {
      bool printed = print_usage(position + 1 < argc ? argv[position + 1] : nullptr);
      console_flush();
      return status(printed ? kStatusDone : kStatusErrors);
    }
    if (flag == 'e') {
      strict = true;
      ++position;
      continue;
    }
    // The flags that take the next argument: -s <struct-name>, -H <header-file>.
    if (flag == 's' || flag == 'H') {
      if (position + 1 >= argc) {
        console_write(flag == 's' ? "Invalid command line format. Use: -s <struct-name>\n"
                                  : "Invalid command line format. Use: -H <header-file>\n");
        console_flush();
        return status(kStatusNoCompile);
      }
      (flag == 's' ? state.table_name : header_path) = argv[position + 1];
      position += 2;
      continue;
    }
    ++position;  // unknown flags are skipped silently
  }
  int remaining = argc - position;
  if (remaining < 2) {
    console_write("Insufficient arguments\n");
    print_usage(nullptr);
    console_flush();
    return status(kStatusNoCompile);
  }
  run_compiler(state, argv + position, remaining, header_path);
  // A schema of millions of elements is then released in one step instead
  // of one walk over all of them.
  if (sole_owner) abandon_elements(state);
  console_flush();
  return status(state.error_count > 0 ? kStatusErrors : kStatusDone);
}

}  // namespace

int tdl_main(int argc, char** argv) {
  // With -e the exit status tells a script what happened; without it the
  // status is 0 on every path.
  bool strict = false;
  // When no element is alive before the run, every element alive after it
  // belongs to it.
  bool sole_owner = live_element_count() == 0;
  CompilerState state{};  // empty until run_main sets it up; releasing it is safe either way
  struct Release {
    CompilerState& state;
    ~Release() { release_compiler_state(state); }
  } release{state};
  // The one place where exhausted memory outside the reader's records ends
  // up: the run ends with a message and an error instead of an abort, and
  // leaves no half-written table (the output's destructors remove it).
  try {
    return run_main(argc, argv, state, sole_owner, strict);
  } catch (const std::bad_alloc&) {
    // Lists may be half built; the walk of the ownership rules cannot be
    // trusted with them.
    if (sole_owner) discard_elements(state);
    console_write_reserved("Out of memory\n");
    console_flush();
    return strict ? kStatusErrors : kStatusDone;
  }
}

}  // namespace tdl
