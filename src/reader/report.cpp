// Diagnostics of the definition reader.
#include <cstdarg>

#include "model/console.h"
#include "model/format.h"
#include "reader/tokenizer.h"

namespace tdl {

void report(ParseContext& ap_context, Severity severity, const char* format, ...) {
  console_printf("%s(%lld) : %s: ", ap_context.path, static_cast<long long>(ap_context.line),
                 severity == SEVERITY_ERROR ? "error" : "warning");
  va_list args;
  va_start(args, format);
  format_text(console_write, format, args);
  va_end(args);
  console_write("\n");
  CompilerState& state = *ap_context.compiler_state;
  if (severity == SEVERITY_WARNING) {
    ++state.warning_count;
    return;
  }
  ++state.error_count;
  if (ap_context.status == PARSE_OK) ap_context.status = PARSE_ERROR;
  ap_context.parser_state = PS_SKIP;
}

}  // namespace tdl
