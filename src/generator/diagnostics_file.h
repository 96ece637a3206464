// The diagnostics file: a run's diagnostics as JSON, for build tools and
// editors, written like every generated file (a temporary renamed into
// place; an input or a file not written here is refused).
#pragma once

#include <string>
#include <vector>

#include "generator/output.h"
#include "generator/output_file.h"
#include "model/diagnostics.h"

namespace tdl {

// The file begins with this line; a non-empty file that does not is left
// alone.
inline constexpr const char kDiagnosticsSignature[] = "[\n";

// One array, an object a line:
//   [
//   {"severity": "error", "code": "unresolved-link", "form": "resolution",
//    "file": "a.tdl", "line": 3, "column": 5, "message": "...", "counted": true},
//   ...
//   ]
// (each object on one line). file, line and column are null where unknown;
// endColumn is there only where known. Strings are JSON strings of the
// bytes as printed; a byte that is no part of a UTF-8 character is written
// as the code point of its value, and ';', '[' and ']' are escaped too, so
// that no line holds a list separator or bracket of line-based readers.
class DiagnosticsFile {
 public:
  DiagnosticsFile() = default;
  DiagnosticsFile(const DiagnosticsFile&) = delete;
  DiagnosticsFile& operator=(const DiagnosticsFile&) = delete;

  // Checks the path against the inputs and the other files the run
  // writes, then opens it. False after reporting a refusal or failure.
  bool open(CompilerState& ap_state, const char* ap_path, const std::vector<std::string>& inputs,
            const std::vector<const char*>& ap_other_outputs);
  // Appends a record; a failed write is reported at close.
  void add(const Diagnostic& ap_diagnostic);
  // Ends the array and moves the file into place. Call with the file no
  // longer observing the run: a failure is reported to the run.
  void close(CompilerState& ap_state);
  bool is_open() const { return open_; }
  // What a run observes to append its records here; nullptr while closed.
  const DiagnosticObserver* observer() const { return open_ ? &observe_ : nullptr; }

 private:
  std::string path_;
  TargetFile target_;
  OutputFile output_;
  bool open_ = false;
  bool first_ = true;
  bool failed_ = false;
  DiagnosticObserver observe_ = [this](const Diagnostic& ap_diagnostic) { add(ap_diagnostic); };
};

// One record as the JSON object of the file, without a line end.
std::string diagnostic_json(const Diagnostic& ap_diagnostic);

}  // namespace tdl
