/*
 * Writes diagnostics as a JSON array, one object a line, into a target that takes its final name
 * only once the array is complete. Opening checks the path and writes the signature, each added
 * record brings its own separator, and closing ends the array and commits. A failed write sets a
 * flag that stops later records and is reported at close. The put_ templates take any callable as
 * their sink, so one formatter serves both the file and a string.
 */
#include "generator/diagnostics_file.h"

#include <charconv>
#include <cstring>

#include "model/console.h"
#include "model/tdl.h"

namespace tdl {

namespace {

// Length of the UTF-8 character at p (at most `left` bytes there), or 0
// when the bytes are none.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  std::size_t length;
  std::uint32_t low;
  // C0 and C1 could only start overlong forms, and bytes from F5 up would exceed U+10FFFF, so
  // neither counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 82
  // AC thus gives 0x2, 0x82, then 0x20AC.
  std::uint32_t code = c & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range and
  // surrogates.
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

template <typename Write>
void put_string(Write& write, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  write("\"");
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  // Start of the pending run that needs no escape; it is written in one piece when an escape or
  // the end comes.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < size;) {
    unsigned char c = p[i];
    bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != ';' && c != '[' &&
                 c != ']';
    std::size_t length = plain ? 1 : (c >= 0x80 ? utf8_length(p + i, size - i) : 0);
    if (length != 0) {
      i += length;
      continue;
    }
    write(text.substr(plain_from, i - plain_from));
    if (c == '"' || c == '\\') {
      char escaped[2] = {'\\', static_cast<char>(c)};
      write(std::string_view(escaped, 2));
    } else {
      char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      write(std::string_view(escaped, 6));
    }
    // Moves on by one byte only, so a valid character right after a broken lead byte is still
    // recognised.
    ++i;
    plain_from = i;
  }
  write(text.substr(plain_from));
  write("\"");
}

template <typename Write>
void put_number(Write& write, long long value) {
  // The longest long long takes 20 characters with its sign; to_chars adds no terminator, so the
  // length comes from its end pointer.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

template <typename Write>
void put_record(Write& write, const Diagnostic& ap_diagnostic) {
  const SourcePlace& place = ap_diagnostic.place;
  write("{\"severity\": ");
  put_string(write, severity_name(ap_diagnostic.severity));
  write(", \"code\": ");
  put_string(write, diagnostic_code_name(ap_diagnostic.code));
  write(", \"form\": ");
  put_string(write, diagnostic_form_name(ap_diagnostic.form));
  write(", \"file\": ");
  if (place.file != nullptr) {
    put_string(write, place.file);
  } else {
    write("null");
  }
  write(", \"line\": ");
  if (place.line > 0) {
    put_number(write, place.line);
  } else {
    write("null");
  }
  write(", \"column\": ");
  if (place.column > 0) {
    put_number(write, place.column);
  } else {
    write("null");
  }
  if (place.column > 0 && place.end_column >= place.column) {
    write(", \"endColumn\": ");
    put_number(write, place.end_column);
  }
  write(", \"message\": ");
  put_string(write, ap_diagnostic.message);
  write(ap_diagnostic.counted ? ", \"counted\": true}" : ", \"counted\": false}");
}

}  // namespace

std::string diagnostic_json(const Diagnostic& ap_diagnostic) {
  std::string text;
  auto write = [&text](std::string_view piece) { text.append(piece); };
  put_record(write, ap_diagnostic);
  return text;
}

bool DiagnosticsFile::open(CompilerState& ap_state, const char* ap_path,
                           const std::vector<std::string>& inputs,
                           const std::vector<const char*>& ap_other_outputs) {
  SourcePlace place{ap_path, 0, 0, 0};
  for (const char* lp_other : ap_other_outputs) {
    // Null entries stand for outputs the run does not write.
    if (lp_other != nullptr && same_target(ap_path, lp_other)) {
      diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_DIAGNOSTICS_IS_OUTPUT, true, place,
               "Diagnostics file -%s- is also an output file; not written", ap_path);
      return false;
    }
  }
  if (!may_write_target(ap_state, ap_path, inputs, kDiagnosticsSignature, "Diagnostics")) {
    return false;
  }
  if (ap_state.console != nullptr) console_flush(*ap_state.console);
  std::FILE* file = target_.open_stream(ap_path);
  if (file == nullptr) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_OPEN_FAILED, true, place,
             "Unable to open file: %s", ap_path);
    return false;
  }
  path_ = ap_path;
  output_open(output_, file);
  // Set even if the signature then fails to be written, so that close still reports the failure
  // and cleans up.
  open_ = true;
  first_ = true;
  failed_ = output_.failed;
  if (!failed_) {
    try {
      output_write(output_, kDiagnosticsSignature);
    } catch (const OutputWriteFailed&) {
      failed_ = true;
    }
  }
  return true;
}

void DiagnosticsFile::add(const Diagnostic& ap_diagnostic) {
  if (!open_ || failed_) return;
  auto write = [this](std::string_view piece) { output_write(output_, piece); };
  try {
    if (!first_) write(",\n");
    first_ = false;
    put_record(write, ap_diagnostic);
  } catch (const OutputWriteFailed&) {
    failed_ = true;
  }
}

void DiagnosticsFile::close(CompilerState& ap_state) {
  if (!open_) return;
  // Cleared first, so a second close does nothing and observer() no longer offers this file.
  open_ = false;
  bool written = false;
  if (!failed_) {
    try {
      // Without records the file is just the two brackets on their own lines; otherwise the last
      // record still lacks its line end.
      output_write(output_, first_ ? "]\n" : "\n]\n");
      written = output_close(output_);
    } catch (const OutputWriteFailed&) {
    }
  }
  if (!written) output_discard(output_);
  // The commit is tried only after the output closed without error.
  if (!written || !target_.commit()) {
    target_.fail();
    diagnose(ap_state, SEVERITY_ERROR, FORM_PLAIN, DIAG_WRITE_FAILED, true,
             SourcePlace{path_.c_str(), 0, 0, 0}, "Unable to write file: %s", path_.c_str());
  }
}

}  // namespace tdl
