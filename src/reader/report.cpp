// Diagnostics of the definition reader.
#include <cstdarg>

#include "reader/tokenizer.h"

namespace tdl {

void report(ParseContext& ap_context, Severity severity, DiagnosticCode code, const char* format,
            ...) {
  SourcePlace place{ap_context.path, ap_context.line, 0, 0};
  // The last token is what the message is about when it lies on the line
  // the message names.
  if (ap_context.token_line == ap_context.line && ap_context.token_column > 0) {
    place.column = ap_context.token_column;
    place.end_column = ap_context.token_end_column;
  }
  va_list args;
  va_start(args, format);
  vdiagnose(*ap_context.compiler_state, severity, FORM_READER, code, true, place, format, args);
  va_end(args);
  if (severity == SEVERITY_ERROR && ap_context.status == PARSE_OK) {
    ap_context.status = PARSE_ERROR;
  }
}

void skip_to_statement_end(ParseContext& ap_context) { ap_context.parser_state = PS_SKIP; }

}  // namespace tdl
