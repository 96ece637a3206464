// printf-style formatting into a text that is handed on in one piece.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tdl {

// Formats the arguments as vsnprintf does and passes the whole text to
// ap_sink, a callable taking a std::string_view. Short texts are formatted
// on the stack; a longer one gets a buffer of its exact length, so that no
// text is cut. A format error passes nothing.
template <typename Sink>
__attribute__((format(printf, 2, 0))) void format_text(Sink&& ap_sink, const char* format,
                                                       std::va_list args) {
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    ap_sink(std::string_view(small, static_cast<std::size_t>(length)));
  } else if (length >= 0) {
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, copy);
    large.pop_back();
    ap_sink(std::string_view(large));
  }
  va_end(copy);
}

}  // namespace tdl
