#include "driver/tdlpos.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "generator/diagnostics_file.h"
#include "generator/output.h"
#include "generator/output_file.h"
#include "generator/tagtable.h"
#include "model/char_classes.h"
#include "model/console.h"
#include "reader/context.h"
#include "reader/parser.h"
#include "reader/read_files.h"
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

// The flags added to those of the usage text, as --help lists them after it.
constexpr const char kAddedFlags[] =
    "\nAdded flags:\n"
    "-e             - Strict exit status: 1 after any error, 2 when no compile was started.\n"
    "-c             - Make the table const, so that it is placed in read-only memory.\n"
    "-H <file>      - Also write a header declaring the table into file named <file>.\n"
    "-j <n>         - Use up to <n> threads (1 to 64; default: the cores available, at most 8).\n"
    "--diagnostics-json <file> - Also write the diagnostics as JSON into file named <file>.\n"
    "--help         - Print out this help information and the added flags.\n"
    "--version      - Print out the version and the build date.\n";

// The -j argument: a decimal number from 1 to kMaxThreads; 0 otherwise.
int thread_count(std::string_view ap_text) {
  int threads = 0;
  auto [end, error] = std::from_chars(ap_text.data(), ap_text.data() + ap_text.size(), threads);
  bool whole = error == std::errc() && end == ap_text.data() + ap_text.size();
  return whole && threads >= 1 && threads <= kMaxThreads ? threads : 0;
}

// A plain decimal number from the environment; false when the variable is
// unset or holds anything else.
bool number_from_environment(const char* ap_name, std::uint64_t& ap_number) {
  const char* lp_text = std::getenv(ap_name);
  if (lp_text == nullptr || *lp_text == '\0') return false;
  std::string_view text(lp_text);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ap_number);
  return error == std::errc() && end == text.data() + text.size();
}

// For tests that run small inputs on threads: TDL_PARALLEL_MIN_BYTES, the
// size of input from which a run uses its threads, and TDL_PIECE_BYTES, the
// size of the pieces its files are read in; each ignored unless it is a
// plain decimal number (a piece size also when it is 0).
void read_parallel_threshold(CompilerState& ap_state) {
  std::uint64_t bytes = 0;
  if (number_from_environment("TDL_PARALLEL_MIN_BYTES", bytes)) ap_state.parallel_min_bytes = bytes;
  if (number_from_environment("TDL_PIECE_BYTES", bytes) && bytes != 0 && bytes <= SIZE_MAX) {
    ap_state.piece_bytes = static_cast<std::size_t>(bytes);
  }
}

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

// What the positional arguments name: the main file, each file after a
// "+", and the output file (nullptr: none); the arguments after the output
// file are ignored.
struct PositionalFiles {
  std::vector<const char*> inputs;
  const char* output = nullptr;
  char** ignored = nullptr;
  int ignored_count = 0;
};

PositionalFiles files_of(char** ap_arguments, int count) {
  PositionalFiles files;
  files.inputs.push_back(ap_arguments[0]);
  ++ap_arguments;
  --count;
  while (count >= 2 && ap_arguments[0][0] == '+') {
    files.inputs.push_back(ap_arguments[1]);
    ap_arguments += 2;
    count -= 2;
  }
  if (count > 0) {
    files.output = ap_arguments[0];
    files.ignored = ap_arguments + 1;
    files.ignored_count = count - 1;
  }
  return files;
}

// Whether a file name is more likely a flag that slipped into its place
// (`-e a.tdl + b.tdl -s tags out.c` would name the table's file -s): one of
// the one-letter flags, or "-" or "--" and a letter. A lone "-", "-1.c" and
// "+" are names.
bool looks_like_flag(const char* ap_name) {
  static constexpr std::string_view kFlags[] = {"-s", "-e", "-H", "-c", "-j", "-?"};
  for (std::string_view flag : kFlags) {
    if (flag == ap_name) return true;
  }
  if (ap_name[0] != '-') return false;
  const char* lp_rest = ap_name[1] == '-' ? ap_name + 2 : ap_name + 1;
  return is_letter(static_cast<unsigned char>(*lp_rest));
}

// Refuses each file name of the run that looks like a flag; true when any
// was refused. Nothing has been read or written yet, and nothing will be.
bool refuse_flag_looking_names(CompilerState& ap_state, const char* ap_output,
                               const char* ap_header, const char* ap_diagnostics) {
  struct Named {
    const char* kind;
    const char* path;
  };
  const Named kNamed[] = {
      {"Output", ap_output}, {"Header", ap_header}, {"Diagnostics", ap_diagnostics}};
  bool refused = false;
  for (const Named& named : kNamed) {
    if (named.path == nullptr || !looks_like_flag(named.path)) continue;
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_FLAG_LOOKING_NAME, true,
             SourcePlace{named.path, 0, 0, 0}, "%s file -%s- looks like a flag; not written",
             named.kind, named.path);
    refused = true;
  }
  return refused;
}

// Arguments after the output file are ignored, but not in silence: a
// library meant to be read (`main.tdl out.c + lib.tdl`) would otherwise
// just be missing from the table.
void warn_ignored_arguments(CompilerState& ap_state, const PositionalFiles& ap_files) {
  if (ap_files.ignored_count == 0) return;
  std::string joined;
  for (int i = 0; i < ap_files.ignored_count; ++i) {
    if (i != 0) joined += ' ';
    joined += ap_files.ignored[i];
  }
  diagnose(ap_state, SEVERITY_WARNING, FORM_LABEL, DIAG_IGNORED_ARGUMENTS, false, SourcePlace{},
           "Arguments after the output file are ignored: %s", joined.c_str());
}

}  // namespace

void run_compiler(CompilerState& ap_state, char** ap_arguments, int count,
                  const char* ap_header_path) {
  PositionalFiles files = files_of(ap_arguments, count);
  const char* lp_output = files.output;
  bool sound = true;
  if (!read_definition_files(ap_state, files.inputs)) sound = false;
  ap_state.input_path = files.inputs[0];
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
constexpr std::string_view kHelpFlag = "--help";
constexpr std::string_view kVersionFlag = "--version";

int run_main(int argc, char** argv, CompilerState& state, Console& console,
             DiagnosticsFile& diagnostics, bool& strict) {
  // A closed standard output must not end the run before the generated file
  // is written.
  std::signal(SIGPIPE, SIG_IGN);
  console_write(console, "tdlpos version 0.90\n\n");
  init_compiler_state(state);
  state.console = &console;
  state.threads = default_thread_count();
  read_parallel_threshold(state);
  const char* header_path = nullptr;       // -H: the header declaring the table
  const char* diagnostics_path = nullptr;  // --diagnostics-json: the diagnostics file
  auto status = [&](int strict_status) { return strict ? strict_status : 0; };
  int position = 1;
  while (position < argc && argv[position][0] == '-') {
    // The long flags are matched whole; of the others only the second
    // character counts.
    if (argv[position] == kHelpFlag || argv[position] == kVersionFlag) {
      if (argv[position] == kHelpFlag) {
        print_usage(state, nullptr);
        console_write(console, kAddedFlags);
      } else {
        console_printf(console, "Built %s %s\n", __DATE__, __TIME__);
      }
      console_flush(console);
      return status(console.write_failed ? kStatusErrors : kStatusDone);
    }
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
    // -j <threads>, --diagnostics-json <file>.
    bool diagnostics_flag = argv[position] == kDiagnosticsFlag;
    if (flag == 's' || flag == 'H' || flag == 'j' || diagnostics_flag) {
      if (position + 1 >= argc) {
        command_line_message(state,
                             diagnostics_flag ? "Invalid command line format. Use: "
                                                "--diagnostics-json <file>"
                             : flag == 's'    ? "Invalid command line format. Use: -s <struct-name>"
                             : flag == 'j'    ? "Invalid command line format. Use: -j <threads>"
                                              : "Invalid command line format. Use: -H <header-file>");
        console_flush(console);
        return status(kStatusNoCompile);
      }
      if (flag == 'j') {
        state.threads = thread_count(argv[position + 1]);
        if (state.threads == 0) {
          diagnose(state, SEVERITY_ERROR, FORM_LABEL, DIAG_THREAD_COUNT, true, SourcePlace{},
                   "Thread count -%s- is not a number from 1 to %d; nothing compiled",
                   argv[position + 1], kMaxThreads);
          console_flush(console);
          return status(kStatusNoCompile);
        }
        position += 2;
        continue;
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
  PositionalFiles files = files_of(argv + position, remaining);
  // A name that looks like a flag is a slip of the command line: no compile
  // was meant as typed, and the file it names must not be made.
  if (refuse_flag_looking_names(state, files.output, header_path, diagnostics_path)) {
    console_flush(console);
    return status(kStatusNoCompile);
  }
  if (diagnostics_path != nullptr) {
    diagnostics.open(state, diagnostics_path,
                     std::vector<std::string>(files.inputs.begin(), files.inputs.end()),
                     {files.output, header_path});
  }
  state.observer = diagnostics.observer();
  warn_ignored_arguments(state, files);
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
