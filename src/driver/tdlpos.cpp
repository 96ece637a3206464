#include "driver/tdlpos.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "generator/diagnostics_file.h"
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

// Writes the usage text to the named file, or with none to the console.
// Returns false after reporting a refused or failed file.
bool print_usage(CompilerState& ap_state, const char* ap_path) {
  if (ap_path == nullptr) {
    console_printf(*ap_state.console, kUsageFirstBlock, __DATE__, __TIME__);
    console_write(*ap_state.console, kUsageSecondBlock);
    return true;
  }
  if (check_target(ap_path, {}, kUsageOpening, ap_state.console) == TargetCheck::kForeign) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_NOT_USAGE_TEXT, true,
             SourcePlace{ap_path, 0, 0, 0},
             "File -%s- does not hold a usage text; not overwritten", ap_path);
    return false;
  }
  return write_file_whole(ap_state, ap_path, [](OutputFile& output) {
    out_format(output, kUsageFirstBlock, __DATE__, __TIME__);
    output_write(output, kUsageSecondBlock);
  });
}

// A command-line message: said, never counted; the run ends after it.
void command_line_message(CompilerState& ap_state, const char* ap_text) {
  diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_COMMAND_LINE, false, SourcePlace{}, "%s",
           ap_text);
}

// The definition files and the output file (nullptr: none) that the
// positional arguments name: the main file, each file after a "+", and
// what follows them.
void files_of(char** ap_arguments, int count, std::vector<const char*>& ap_inputs,
              const char*& ap_output) {
  ap_inputs.push_back(ap_arguments[0]);
  ++ap_arguments;
  --count;
  while (count >= 2 && ap_arguments[0][0] == '+') {
    ap_inputs.push_back(ap_arguments[1]);
    ap_arguments += 2;
    count -= 2;
  }
  ap_output = count > 0 ? ap_arguments[0] : nullptr;
}

}  // namespace

void run_compiler(CompilerState& ap_state, char** ap_arguments, int count,
                  const char* ap_header_path) {
  std::vector<const char*> inputs;
  const char* lp_output = nullptr;
  files_of(ap_arguments, count, inputs, lp_output);
  bool sound = true;
  for (const char* lp_input : inputs) {
    if (parse_file(ap_state, lp_input) != PARSE_OK) sound = false;
  }
  ap_state.input_path = inputs[0];
  if (ap_state.console != nullptr) {
    console_printf(*ap_state.console, "%lld error(s), %lld warning(s)\n",
                   static_cast<long long>(ap_state.error_count),
                   static_cast<long long>(ap_state.warning_count));
  }
  if (sound && resolve_definitions(ap_state) == 0) {
    sound = false;
    // Said out loud, and a failure under -e: the run writes no table, and a
    // build would otherwise go on with whatever table the output path held
    // before.
    if (lp_output != nullptr) {
      ap_state.failed = true;
      diagnose(ap_state, SEVERITY_WARNING, FORM_LABEL, DIAG_DEFINES_NOTHING, true,
               SourcePlace{ap_state.input_path, 0, 0, 0},
               "-%s- defines nothing; no tag table written", ap_state.input_path);
    }
  }
  if (sound) write_tag_table(ap_state, lp_output, ap_header_path);
}

namespace {

constexpr std::string_view kDiagnosticsFlag = "--diagnostics-json";

int run_main(int argc, char** argv, CompilerState& state, Console& console,
             DiagnosticsFile& diagnostics, bool& strict) {
  // A closed standard output must not end the run before the generated file
  // is written.
  std::signal(SIGPIPE, SIG_IGN);
  console_write(console, "tdlpos version 0.90\n\n");
  init_compiler_state(state);
  state.console = &console;
  const char* header_path = nullptr;       // -H: the header declaring the table
  const char* diagnostics_path = nullptr;  // --diagnostics-json: the diagnostics file
  auto status = [&](int strict_status) { return strict ? strict_status : 0; };
  int position = 1;
  while (position < argc && argv[position][0] == '-') {
    char flag = argv[position][1];
    if (flag == '?') {
      bool printed = print_usage(state, position + 1 < argc ? argv[position + 1] : nullptr);
      console_flush(console);
      return status(printed && !console.write_failed ? kStatusDone : kStatusErrors);
    }
    if (flag == 'e' || flag == 'c') {
      (flag == 'e' ? strict : state.const_table) = true;
      ++position;
      continue;
    }
    // The flags that take the next argument: -s <struct-name>, -H <header-file>,
    // --diagnostics-json <file>.
    bool diagnostics_flag = argv[position] == kDiagnosticsFlag;
    if (flag == 's' || flag == 'H' || diagnostics_flag) {
      if (position + 1 >= argc) {
        command_line_message(state,
                             diagnostics_flag ? "Invalid command line format. Use: "
                                                "--diagnostics-json <file>"
                             : flag == 's'    ? "Invalid command line format. Use: -s <struct-name>"
                                              : "Invalid command line format. Use: -H <header-file>");
        console_flush(console);
        return status(kStatusNoCompile);
      }
      (diagnostics_flag ? diagnostics_path : flag == 's' ? state.table_name : header_path) =
          argv[position + 1];
      position += 2;
      continue;
    }
    ++position;  // unknown flags are skipped silently
  }
  int remaining = argc - position;
  if (remaining < 2) {
    command_line_message(state, "Insufficient arguments");
    print_usage(state, nullptr);
    console_flush(console);
    return status(kStatusNoCompile);
  }
  if (diagnostics_path != nullptr) {
    std::vector<const char*> inputs;
    const char* output_path = nullptr;
    files_of(argv + position, remaining, inputs, output_path);
    diagnostics.open(state, diagnostics_path, std::vector<std::string>(inputs.begin(), inputs.end()),
                     {output_path, header_path});
  }
  state.observer = diagnostics.observer();
  run_compiler(state, argv + position, remaining, header_path);
  state.observer = nullptr;
  diagnostics.close(state);
  // A schema of millions of elements is then released in one step instead
  // of one walk over all of them.
  abandon_elements(state);
  console_flush(console);
  bool clean = state.error_count == 0 && !state.failed && !console.write_failed;
  return status(clean ? kStatusDone : kStatusErrors);
}

}  // namespace

int tdl_main(int argc, char** argv, Console* ap_console) {
  // With -e the exit status tells a script what happened; without it the
  // status is 0 on every path.
  bool strict = false;
  Console standard_output;
  Console& console = ap_console != nullptr ? *ap_console : standard_output;
  CompilerState state{};  // empty until run_main sets it up; releasing it is safe either way
  DiagnosticsFile diagnostics;
  struct Release {
    CompilerState& state;
    ~Release() { release_compiler_state(state); }
  } release{state};
  // The one place where exhausted memory outside the reader's records ends
  // up: the run ends with a message and an error instead of an abort, and
  // leaves no half-written table (the output's destructors remove it).
  try {
    return run_main(argc, argv, state, console, diagnostics, strict);
  } catch (const std::bad_alloc&) {
    // Lists may be half built; the walk of the ownership rules cannot be
    // trusted with them.
    discard_elements(state);
    state.console = &console;
    // The record reaches the diagnostics file too, if it is still open.
    state.observer = diagnostics.observer();
    diagnose(state, SEVERITY_ERROR, FORM_PLAIN, DIAG_OUT_OF_MEMORY, true, SourcePlace{},
             "Out of memory");
    state.observer = nullptr;
    diagnostics.close(state);
    console_flush(console);
    return strict ? kStatusErrors : kStatusDone;
  }
}

}  // namespace tdl
