/*
 * Carries a diagnostic from a printf-style call to the run's counters, console and observer.
 * diagnose packs its arguments for vdiagnose, which formats the message and hands a record to
 * emit_diagnostic; emit_recorded feeds kept records into the same function. There the record is
 * counted, then rendered in its form, then shown to the observer. All of this happens within the
 * call, because the message is only a view into a buffer that ends with the formatting. The
 * state's counters are changed without a lock, so threads sharing one state must not emit at the
 * same time.
 */
#include "model/diagnostics.h"

#include "model/console.h"
#include "model/format.h"
#include "model/tdl.h"

namespace tdl {

namespace {

// ORDER CODE
constexpr const char* kDiagnosticCodeNames[] = {
    "open-failed",
    "read-failed",
    "out-of-memory",
    "premature-eof",
    "line-limit",
    "definitions-end",
    "comment-not-closed",
    "statement-not-at-start",
    "unexpected-token",
    "unexpected-into",
    "version-brackets",
    "extension-outside-brackets",
    "invalid-identifier",
    "name-too-long",
    "untagged-after-tagged",
    "illegal-brace",
    "illegal-tag",
    "invalid-constraint",
    "illegal-cardinality",
    "negative-cardinality",
    "number-conversion",
    "const-syntax",
    "illegal-const",
    "const-too-long",
    "illegal-link",
    "link-too-long",
    "illegal-module-name",
    "expected-semicolon",
    "plug-not-top-level",
    "nested-plug",
    "illegal-into-name",
    "illegal-into-separator",
    "duplicate-cardinality",
    "unresolved-link",
    "unresolved-plug-target",
    "recursive-plug",
    "keyword-rename",
    "duplicate-tag",
    "duplicate-member-name",
    "duplicate-definition",
    "reversed-range",
    "unknown-module",
    "table-name",
    "table-too-large",
    "table-too-many-bytes",
    "header-is-output",
    "output-is-input",
    "foreign-output",
    "write-failed",
    "diagnostics-is-output",
    "unreferenced-definition",
    "defines-nothing",
    "not-usage-text",
    "command-line",
    "flag-looking-name",
    "ignored-arguments",
    "thread-count",
    "version-not-compared",
    "root-same",
    "definition-no-delete",
    "block-kind-same",
    "member-kind-same",
    "untagged-count-same",
    "untagged-position-same",
    "tag-same",
    "member-no-delete",
    "alternative-no-delete",
    "addition-optional",
    "addition-in-version-brackets",
    "cardinality-not-narrowed",
    "cardinality-not-widened",
    "range-not-narrowed",
    "range-not-widened",
    "const-same",
    "member-order-same",
    "block-order-same",
    "table-name-same",
    "module-same",
    "definition-name-same",
    "member-name-same",
};
// Compares only the number of entries: two names swapped in the table still compile and would
// label each other's messages.
static_assert(sizeof kDiagnosticCodeNames / sizeof kDiagnosticCodeNames[0] == DIAG_CODE_COUNT,
              "every code has its name");

}  // namespace

const char* diagnostic_code_name(DiagnosticCode code) {
  // DIAG_CODE_COUNT is the table's length, so it and anything above it must not be used as an
  // index.
  return code < DIAG_CODE_COUNT ? kDiagnosticCodeNames[code] : "unknown";
}

// The names differ from the enumerators in places: FORM_LINE is called "resolution".
const char* diagnostic_form_name(DiagnosticForm form) {
  switch (form) {
    case FORM_READER:
      return "reader";
    case FORM_LINE:
      return "resolution";
    case FORM_LABEL:
      return "label";
    case FORM_PLAIN:
      return "plain";
  }
  // Reached only by a value that is none of the enumerators.
  return "plain";
}

const char* severity_name(Severity severity) {
  switch (severity) {
    case SEVERITY_ERROR:
      return "error";
    case SEVERITY_WARNING:
      return "warning";
    case SEVERITY_NOTE:
      return "note";
  }
  return "note";
}

namespace {

// A line cut where memory ran out would read as a message of its own: the
// prefix and the message go to the console as one line.
__attribute__((format(printf, 3, 4))) void render_line(Console& ap_console,
                                                       std::string_view message, const char* format,
                                                       ...) {
  // The variable arguments fill in the prefix alone. The message bypasses the formatting, so a '%'
  // in it stays plain text and a NUL does not cut it.
  va_list args;
  va_start(args, format);
  format_text([&](std::string_view prefix) { console_write_line(ap_console, prefix, message); },
              format, args);
  va_end(args);
}

}  // namespace

void render_diagnostic(Console& ap_console, const Diagnostic& ap_diagnostic) {
  // The forms with a prefix know two words only, so a note is shown as a warning.
  bool error = ap_diagnostic.severity == SEVERITY_ERROR;
  switch (ap_diagnostic.form) {
    case FORM_READER:
      render_line(ap_console, ap_diagnostic.message, "%s(%lld) : %s: ", ap_diagnostic.place.file,
                  static_cast<long long>(ap_diagnostic.place.line), error ? "error" : "warning");
      return;
    case FORM_LINE:
      // The two prefixes differ by a blank: "Error (Line: 7): " but "Warning (Line:7): ".
      render_line(ap_console, ap_diagnostic.message,
                  error ? "Error (Line: %lld): " : "Warning (Line:%lld): ",
                  static_cast<long long>(ap_diagnostic.place.line));
      return;
    case FORM_LABEL:
      console_write_line(ap_console, error ? "Error: " : "Warning: ", ap_diagnostic.message);
      return;
    case FORM_PLAIN:
      // The record's own message is ignored here; the fixed text is 14 bytes, the most
      // console_write_reserved is meant for.
      if (ap_diagnostic.code == DIAG_OUT_OF_MEMORY) {
        // Memory is exhausted: the text goes into the room kept for it.
        console_write_reserved(ap_console, "Out of memory\n");
        return;
      }
      console_write_line(ap_console, "", ap_diagnostic.message);
      return;
  }
}

void emit_diagnostic(CompilerState& ap_state, const Diagnostic& ap_diagnostic) {
  // Notes never change a total, even when counted is set, and an uncounted warning leaves no trace
  // in the state.
  if (ap_diagnostic.counted) {
    if (ap_diagnostic.severity == SEVERITY_ERROR) {
      ++ap_state.error_count;
    } else if (ap_diagnostic.severity == SEVERITY_WARNING) {
      ++ap_state.warning_count;
    }
  } else if (ap_diagnostic.severity == SEVERITY_ERROR) {
    ap_state.failed = true;  // left out of the totals, not out of the exit status
  }
  // Counting comes first, so an exception while the console buffer grows leaves the totals right,
  // though the observer then misses the record.
  if (ap_state.console != nullptr) render_diagnostic(*ap_state.console, ap_diagnostic);
  // The pointer may lead to an empty std::function, and calling that would throw.
  if (ap_state.observer != nullptr && *ap_state.observer) (*ap_state.observer)(ap_diagnostic);
}

void emit_recorded(CompilerState& ap_state, const RecordedDiagnostic* ap_begin,
                   const RecordedDiagnostic* ap_end) {
  for (const RecordedDiagnostic* r = ap_begin; r != ap_end; ++r) {
    Diagnostic diagnostic = r->record;
    // The view inside the kept record may point at text that is gone by now; the string beside it
    // owns the copy, so the message is aimed there.
    diagnostic.message = r->message;
    emit_diagnostic(ap_state, diagnostic);
  }
}

void vdiagnose(CompilerState& ap_state, Severity severity, DiagnosticForm form,
               DiagnosticCode code, bool counted, const SourcePlace& ap_place, const char* format,
               std::va_list args) {
  // If the format fails, the callback is not called: nothing is counted, rendered or observed.
  format_text(
      [&](std::string_view text) {
        emit_diagnostic(ap_state, Diagnostic{severity, form, code, counted, ap_place, text});
      },
      format, args);
}

void diagnose(CompilerState& ap_state, Severity severity, DiagnosticForm form,
              DiagnosticCode code, bool counted, const SourcePlace& ap_place, const char* format,
              ...) {
  va_list args;
  va_start(args, format);
  vdiagnose(ap_state, severity, form, code, counted, ap_place, format, args);
  va_end(args);
}

}  // namespace tdl
