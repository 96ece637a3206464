/*
 * Runs the compatibility check as a command: the arguments are parsed into a CommandLine, both
 * versions are read, and they are compared only when neither counted an error. compat_main answers
 * help, version and a bad command line before any compiler state exists, and run_check does the
 * rest. The three states share one console and, while the diagnostics file takes records, one
 * observer. The outcome of a check or a bad command line becomes an exit status that is 0 unless
 * -e was given.
 */
#include "compat/compat.h"

#include <csignal>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "compat/compare.h"
#include "generator/diagnostics_file.h"
#include "model/tdl.h"

#ifndef TDL_VERSION
#define TDL_VERSION "0.90"
#endif

namespace tdl {

namespace {

constexpr const char kUsage[] =
    "Usage: tdl2tags-compat [-e] [--diagnostics-json <file>] [-m backward|forward|both]\n"
    "           [-c wire|table|source] <old-main> *[+ <old-library>] -- <new-main> "
    "*[+ <new-library>]\n"
    "\n"
    "Compares two versions of a TDL message set and reports each change that\n"
    "breaks a reader of the other version.\n"
    "\n"
    "Flags:\n"
    "-e             - Strict exit status: 1 after a finding or an error, 2 when the command\n"
    "                 line compares nothing.\n"
    "--diagnostics-json <file> - Also write the diagnostics as JSON into file named <file>.\n"
    "-m <mode>      - Readers to keep working: backward (new readers of old messages),\n"
    "                 forward (old readers of new messages) or both (the default).\n"
    "-c <category>  - Findings to make: wire (the default), table (also the table's rows)\n"
    "                 or source (also the names that other files use).\n"
    "--help         - Print out this help information.\n"
    "--version      - Print out the version and the build date.\n";

// Exit statuses under -e.
constexpr int kStatusCompatible = 0;
constexpr int kStatusFindings = 1;   // a finding, or an error of a version or of the run
constexpr int kStatusNoCompare = 2;  // the command line compares nothing

// The file names and diagnostics_path point into argv, so argv must outlive this. When error is
// not empty the parse stopped early and the file lists may be partly filled; only strict is still
// used then, to choose the exit status.
struct CommandLine {
  bool strict = false;
  bool help = false;
  bool version = false;
  const char* diagnostics_path = nullptr;
  CompatOptions options;
  std::vector<const char*> old_files;  // the main file first
  std::vector<const char*> new_files;
  std::string error;  // why the command line compares nothing
};

// Matches the whole word, case included. On false ap_mode is untouched.
bool parse_mode(std::string_view text, CompatDirection& ap_mode) {
  if (text == "backward") {
    ap_mode = DIRECTION_BACKWARD;
  } else if (text == "forward") {
    ap_mode = DIRECTION_FORWARD;
  } else if (text == "both") {
    ap_mode = DIRECTION_BOTH;
  } else {
    return false;
  }
  return true;
}

bool parse_category(std::string_view text, CompatCategory& ap_category) {
  if (text == "wire") {
    ap_category = CATEGORY_WIRE;
  } else if (text == "table") {
    ap_category = CATEGORY_TABLE;
  } else if (text == "source") {
    ap_category = CATEGORY_SOURCE;
  } else {
    return false;
  }
  return true;
}

// One side: a main file, then "+ library" pairs. Returns false, with the
// reason, for anything else.
bool parse_side(char** ap_arguments, int count, const char* ap_which,
                std::vector<const char*>& ap_files, std::string& ap_error) {
  if (count == 0) {
    ap_error = std::string("the ") + ap_which + " version names no main file";
    return false;
  }
  ap_files.push_back(ap_arguments[0]);
  // Each step takes one pair. For "a + b + c" count is 5: i = 1 checks the + and keeps b, i = 3
  // does the same for c.
  for (int i = 1; i < count; i += 2) {
    if (std::string_view(ap_arguments[i]) != "+") {
      ap_error = std::string("expected + before -") + ap_arguments[i] + "- in the " + ap_which +
                 " version";
      return false;
    }
    // A trailing + has no partner: for "a +" count is 2 and i + 1 is 2, so reading on would leave
    // this side's arguments.
    if (i + 1 >= count) {
      ap_error = std::string("+ without a library file in the ") + ap_which + " version";
      return false;
    }
    ap_files.push_back(ap_arguments[i + 1]);
  }
  return true;
}

// Stops at the first problem, or at --help or --version, and leaves whatever follows unexamined.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  int position = 1;
  // Flags stand before the old version; "--" there means its main file is missing.
  for (; position < argc && argv[position][0] == '-' && std::string_view(argv[position]) != "--";
       ++position) {
    std::string_view flag = argv[position];
    if (flag == "--help") {
      line.help = true;
      return line;
    }
    if (flag == "--version") {
      line.version = true;
      return line;
    }
    if (flag == "-e") {
      line.strict = true;
      continue;
    }
    // Past this test the flag is one of the three that take a value, which the code below relies
    // on.
    if (flag != "--diagnostics-json" && flag != "-m" && flag != "-c") {
      line.error = "unknown flag " + std::string(flag);
      return line;
    }
    if (position + 1 >= argc) {
      line.error = std::string(flag) + " needs a value";
      return line;
    }
    // The increment consumes the value, so the loop's own step lands on the next flag. A value may
    // itself start with a dash.
    std::string_view value = argv[++position];
    if (flag == "--diagnostics-json") {
      // Keeps the argv pointer, not the view, because the field is a zero-terminated string.
      line.diagnostics_path = argv[position];
    } else if (flag == "-m" ? !parse_mode(value, line.options.mode)
                            : !parse_category(value, line.options.category)) {
      line.error = std::string(flag) + " does not take " + std::string(value);
      return line;
    }
  }
  // For "-e a + b -- c" argc is 7, position is 2 and separator stops at 5: the old side gets 5 - 2
  // = 3 arguments, the new side 7 - 5 - 1 = 1.
  int separator = position;
  while (separator < argc && std::string_view(argv[separator]) != "--") ++separator;
  if (separator == argc) {
    line.error = "no -- between the old and the new version";
    return line;
  }
  if (!parse_side(argv + position, separator - position, "old", line.old_files, line.error)) {
    return line;
  }
  // The result can be dropped because a failure is already recorded in line.error, which the
  // caller tests.
  parse_side(argv + separator + 1, argc - separator - 1, "new", line.new_files, line.error);
  return line;
}

// The three states of a check: each version's, and the run's own, whose
// sink takes the findings. Released whatever way the check ends.
struct CheckStates {
  // Value-initialized because the destructor hands all three to release_compiler_state, even if an
  // exception leaves run_check before each was set up.
  CompilerState old_version{};
  CompilerState new_version{};
  CompilerState report{};
  ~CheckStates() {
    release_compiler_state(old_version);
    release_compiler_state(new_version);
    release_compiler_state(report);
  }
  // Null detaches all three states at once, which is done before the diagnostics file is closed.
  void observe(const DiagnosticObserver* ap_observer) {
    old_version.observer = ap_observer;
    new_version.observer = ap_observer;
    report.observer = ap_observer;
  }
};

// Says why a version is not compared; true when it can be.
bool comparable(CompilerState& ap_report, const CompilerState& ap_version, bool read,
                const char* ap_which) {
  if (read) return true;
  diagnose(ap_report, SEVERITY_ERROR, FORM_LABEL, DIAG_VERSION_NOT_COMPARED, false,
           SourcePlace{ap_version.input_path, 0, 0, 0},
           "%s version has %lld error(s); not compared", ap_which,
           static_cast<long long>(ap_version.error_count));
  return false;
}

// Returns the status as under -e; compat_main reduces it to 0 otherwise. Exhausted memory is left
// to the caller's handler.
int run_check(const CommandLine& line, CheckStates& states, Console& console,
              DiagnosticsFile& diagnostics) {
  init_compiler_state(states.report);
  init_version_state(states.old_version);
  init_version_state(states.new_version);
  states.report.console = &console;
  states.old_version.console = &console;
  states.new_version.console = &console;
  if (line.diagnostics_path != nullptr) {
    std::vector<std::string> inputs(line.old_files.begin(), line.old_files.end());
    inputs.insert(inputs.end(), line.new_files.begin(), line.new_files.end());
    diagnostics.open(states.report, line.diagnostics_path, inputs, {});
  }
  // Attached before reading starts, so that the observer is in place for diagnostics of the
  // reading too.
  states.observe(diagnostics.observer());
  // Both versions are read before either is judged, so errors in the new one are found even when
  // the old one fails.
  bool old_read = read_version(states.old_version, line.old_files);
  bool new_read = read_version(states.new_version, line.new_files);
  bool compared = comparable(states.report, states.old_version, old_read, "Old");
  // The call stands before && on purpose: the other way round, an unreadable old version would
  // suppress the message about the new one.
  compared = comparable(states.report, states.new_version, new_read, "New") && compared;
  std::int64_t findings = 0;
  if (compared) {
    findings =
        compare_versions(states.report, states.old_version, states.new_version, line.options);
    // Printed only after a real comparison, so "0 finding(s)" is never shown for versions that
    // were refused.
    console_printf(console, "%lld finding(s)\n", static_cast<long long>(findings));
  }
  states.observe(nullptr);
  diagnostics.close(states.report);
  // Large versions are released in one step each, not by walking them.
  abandon_elements(states.old_version);
  abandon_elements(states.new_version);
  // Flushed before the status is worked out, so that a write failing only now still counts.
  console_flush(console);
  // Findings are counted as the run's errors, with a refused or failed
  // diagnostics file.
  bool clean =
      compared && states.report.error_count == 0 && !states.report.failed && !console.write_failed;
  return clean ? kStatusCompatible : kStatusFindings;
}

}  // namespace

int compat_main(int argc, char** argv, Console* ap_console) {
  // A closed standard output must not end the check before its diagnostics
  // file is written.
  std::signal(SIGPIPE, SIG_IGN);
  Console standard_output;
  Console& console = ap_console != nullptr ? *ap_console : standard_output;
  CommandLine line = parse_command_line(argc, argv);
  // For example, a check with findings yields 1 under -e and 0 without it.
  auto status = [&line](int strict_status) { return line.strict ? strict_status : 0; };
  if (line.help || line.version) {
    if (line.help) {
      console_write(console, kUsage);
    } else {
      console_printf(console, "tdl2tags-compat version %s\nBuilt %s %s\n", TDL_VERSION, __DATE__,
                     __TIME__);
    }
    console_flush(console);
    // Does not go through status, so a failed write gives 1 here even without -e.
    return console.write_failed ? kStatusFindings : kStatusCompatible;
  }
  if (!line.error.empty()) {
    console_printf(console, "Invalid command line: %s\n\n", line.error.c_str());
    console_write(console, kUsage);
    console_flush(console);
    return status(kStatusNoCompare);
  }
  // Both objects live outside the try block because the handler still needs them.
  CheckStates states;
  DiagnosticsFile diagnostics;
  // Exhausted memory ends the check with a message and an error instead of
  // an abort.
  try {
    return status(run_check(line, states, console, diagnostics));
  } catch (const std::bad_alloc&) {
    discard_elements(states.old_version);
    discard_elements(states.new_version);
    // Console and observer are set again because the exception may have come before run_check
    // attached them, or after it detached the observer.
    states.report.console = &console;
    states.observe(diagnostics.observer());
    diagnose(states.report, SEVERITY_ERROR, FORM_PLAIN, DIAG_OUT_OF_MEMORY, true, SourcePlace{},
             "Out of memory");
    states.observe(nullptr);
    diagnostics.close(states.report);
    console_flush(console);
    return status(kStatusFindings);
  }
}

}  // namespace tdl
