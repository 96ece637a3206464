// Diagnostics as records. Every stage of a run hands its messages to the
// run's one sink as records; the console is one renderer of them, the
// diagnostics file and tools read the same records.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tdl {

struct CompilerState;
struct Console;

enum Severity : std::uint8_t { SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_NOTE };

// How the console shows a record.
enum DiagnosticForm : std::uint8_t {
  FORM_READER,  // path(line) : error: message (or warning)
  FORM_LINE,    // Error (Line: n): message, Warning (Line:n): message
  FORM_LABEL,   // Error: message, Warning: message
  FORM_PLAIN,   // the message as it stands
};

// ORDER CODE: the stable name of each message, in kDiagnosticCodeNames.
enum DiagnosticCode : std::uint8_t {
  // reader
  DIAG_OPEN_FAILED,
  DIAG_READ_FAILED,
  DIAG_OUT_OF_MEMORY,
  DIAG_PREMATURE_EOF,
  DIAG_LINE_LIMIT,
  DIAG_DEFINITIONS_END,
  DIAG_COMMENT_NOT_CLOSED,
  DIAG_STATEMENT_NOT_AT_START,
  DIAG_UNEXPECTED_TOKEN,
  DIAG_UNEXPECTED_INTO,
  DIAG_VERSION_BRACKETS,
  DIAG_EXTENSION_OUTSIDE_BRACKETS,
  DIAG_INVALID_IDENTIFIER,
  DIAG_NAME_TOO_LONG,
  DIAG_UNTAGGED_AFTER_TAGGED,
  DIAG_ILLEGAL_BRACE,
  DIAG_ILLEGAL_TAG,
  DIAG_INVALID_CONSTRAINT,
  DIAG_ILLEGAL_CARDINALITY,
  DIAG_NEGATIVE_CARDINALITY,
  DIAG_NUMBER_CONVERSION,
  DIAG_CONST_SYNTAX,
  DIAG_ILLEGAL_CONST,
  DIAG_CONST_TOO_LONG,
  DIAG_ILLEGAL_LINK,
  DIAG_LINK_TOO_LONG,
  DIAG_ILLEGAL_MODULE_NAME,
  DIAG_EXPECTED_SEMICOLON,
  DIAG_PLUG_NOT_TOP_LEVEL,
  DIAG_NESTED_PLUG,
  DIAG_ILLEGAL_INTO_NAME,
  DIAG_ILLEGAL_INTO_SEPARATOR,
  // resolution
  DIAG_DUPLICATE_CARDINALITY,
  DIAG_UNRESOLVED_LINK,
  DIAG_UNRESOLVED_PLUG_TARGET,
  DIAG_RECURSIVE_PLUG,
  DIAG_KEYWORD_RENAME,
  DIAG_DUPLICATE_TAG,
  DIAG_DUPLICATE_MEMBER_NAME,
  DIAG_DUPLICATE_DEFINITION,
  DIAG_REVERSED_RANGE,
  DIAG_UNKNOWN_MODULE,
  // generator
  DIAG_TABLE_NAME,
  DIAG_TABLE_TOO_LARGE,
  DIAG_TABLE_TOO_MANY_BYTES,
  DIAG_HEADER_IS_OUTPUT,
  DIAG_OUTPUT_IS_INPUT,
  DIAG_FOREIGN_OUTPUT,
  DIAG_WRITE_FAILED,
  DIAG_DIAGNOSTICS_IS_OUTPUT,
  DIAG_UNREFERENCED_DEFINITION,
  // driver
  DIAG_DEFINES_NOTHING,
  DIAG_NOT_USAGE_TEXT,
  DIAG_COMMAND_LINE,
  DIAG_FLAG_LOOKING_NAME,
  DIAG_IGNORED_ARGUMENTS,
  DIAG_THREAD_COUNT,
  // compatibility checker: a version not compared, then one code per rule
  // (ORDER RULE: the checker's table of rules follows this order)
  DIAG_VERSION_NOT_COMPARED,
  DIAG_ROOT_SAME,
  DIAG_DEFINITION_NO_DELETE,
  DIAG_BLOCK_KIND_SAME,
  DIAG_MEMBER_KIND_SAME,
  DIAG_UNTAGGED_COUNT_SAME,
  DIAG_UNTAGGED_POSITION_SAME,
  DIAG_TAG_SAME,
  DIAG_MEMBER_NO_DELETE,
  DIAG_ALTERNATIVE_NO_DELETE,
  DIAG_ADDITION_OPTIONAL,
  DIAG_ADDITION_IN_VERSION_BRACKETS,
  DIAG_CARDINALITY_NOT_NARROWED,
  DIAG_CARDINALITY_NOT_WIDENED,
  DIAG_RANGE_NOT_NARROWED,
  DIAG_RANGE_NOT_WIDENED,
  DIAG_CONST_SAME,
  DIAG_MEMBER_ORDER_SAME,
  DIAG_BLOCK_ORDER_SAME,
  DIAG_TABLE_NAME_SAME,
  DIAG_MODULE_SAME,
  DIAG_DEFINITION_NAME_SAME,
  DIAG_MEMBER_NAME_SAME,
  DIAG_CODE_COUNT,
};

// The stable name of a code, such as "unresolved-link".
const char* diagnostic_code_name(DiagnosticCode code);
const char* diagnostic_form_name(DiagnosticForm form);
const char* severity_name(Severity severity);

// Where a diagnostic points: a file as the user named it, a line and the
// byte columns of the first and last character of what it is about, each 0
// (or nullptr) where unknown.
struct SourcePlace {
  const char* file = nullptr;
  std::int64_t line = 0;
  std::int32_t column = 0;
  std::int32_t end_column = 0;
};

struct Diagnostic {
  Severity severity;
  DiagnosticForm form;
  DiagnosticCode code;
  bool counted;  // adds to the run's error or warning count
  SourcePlace place;
  // The text without the form's prefix. It lives while the record is being
  // delivered; whoever keeps a record copies it.
  std::string_view message;
};

// A tool's view of a run's diagnostics: called with each record as it is made.
using DiagnosticObserver = std::function<void(const Diagnostic&)>;

// The one way from a diagnostic to the run: counted here, rendered on the
// run's console (when it has one), then shown to the run's observer.
void emit_diagnostic(CompilerState& ap_state, const Diagnostic& ap_diagnostic);

// A record kept to be emitted later, in its place among the run's others
// (work done on threads), with its own copy of the message.
struct RecordedDiagnostic {
  Diagnostic record;
  std::string message;
};

// Emits kept records, in order.
void emit_recorded(CompilerState& ap_state, const RecordedDiagnostic* ap_begin,
                   const RecordedDiagnostic* ap_end);

// Formats the message and emits the record.
void diagnose(CompilerState& ap_state, Severity severity, DiagnosticForm form,
              DiagnosticCode code, bool counted, const SourcePlace& ap_place, const char* format,
              ...) __attribute__((format(printf, 7, 8)));
void vdiagnose(CompilerState& ap_state, Severity severity, DiagnosticForm form,
               DiagnosticCode code, bool counted, const SourcePlace& ap_place, const char* format,
               std::va_list args) __attribute__((format(printf, 7, 0)));

// The console text of a record, in its form, ended by a newline.
void render_diagnostic(Console& ap_console, const Diagnostic& ap_diagnostic);

}  // namespace tdl
