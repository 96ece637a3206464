// Reads the input as one definition file and checks that the reader ends the
// way every file must end: each error counted is one diagnostic line, a file
// without diagnostics is read without error, and once the end of the file
// was met inside a block nothing but the end-of-file reports follows.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/console.h"
#include "model/tdl.h"
#include "reader/context.h"
#include "reader/parser.h"

namespace {

constexpr std::string_view kPath = "fuzz.tdl";
constexpr std::string_view kPremature = "Premature end-of-file encountered";

[[noreturn]] void fail(const char* what, const std::string& console) {
  std::fprintf(stderr, "reader_fuzzer: %s\n--- console ---\n%s--- end ---\n", what,
               console.c_str());
  std::abort();
}

bool is_diagnostic(std::string_view line) {
  // "fuzz.tdl(<line>) : error: <message>"
  if (line.substr(0, kPath.size()) != kPath) return false;
  line.remove_prefix(kPath.size());
  if (line.empty() || line[0] != '(') return false;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 1) return false;
  return line.substr(i, 11) == ") : error: ";
}

void check_console(const std::string& console, int status, const tdl::CompilerState& state) {
  int errors = 0;
  bool in_premature_tail = false;
  std::size_t start = 0;
  while (start < console.size()) {
    std::size_t end = console.find('\n', start);
    if (end == std::string::npos) fail("console does not end with a newline", console);
    std::string_view line(console.data() + start, end - start);
    start = end + 1;
    if (line.substr(0, 25) == "ERROR: Unable to convert ") {
      if (in_premature_tail) fail("message after an end-of-file report", console);
      continue;
    }
    if (!is_diagnostic(line)) fail("console line of unknown form", console);
    ++errors;
    bool premature = line.size() >= kPremature.size() &&
                     line.substr(line.size() - kPremature.size()) == kPremature;
    if (in_premature_tail && !premature) fail("message after an end-of-file report", console);
    if (premature) in_premature_tail = true;
  }
  if (errors != state.error_count) fail("error count differs from the diagnostics", console);
  if (state.warning_count != 0) fail("the reader counted a warning", console);
  if ((status == tdl::PARSE_OK) != (errors == 0))
    fail("status disagrees with diagnostics", console);
  if ((status == tdl::PARSE_PREMATURE_EOF) != in_premature_tail) {
    fail("premature status without its report, or the reverse", console);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tdl::console_capture(true);
  tdl::CompilerState state;
  tdl::init_compiler_state(state);
  const std::string path(kPath);
  int status = tdl::parse_memory(state, path.c_str(), reinterpret_cast<const char*>(data), size);
  std::string console = tdl::console_take();
  check_console(console, status, state);
  tdl::release_compiler_state(state);
  tdl::console_capture(false);
  return 0;
}
