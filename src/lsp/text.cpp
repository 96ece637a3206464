/*
 * Translates between byte offsets in UTF-8 text and positions given as a line and a count of
 * UTF-16 units, and applies edits expressed in those positions. The conversions rest on a table of
 * line starts built from the same text, so a table made before an edit no longer fits after it.
 * Going from offset to position can either walk the line or subtract savings added up beforehand
 * in a LineIndex. Further helpers find the word or comment around an offset and turn file URIs
 * into paths and back.
 */
#include "lsp/text.h"

#include <algorithm>
#include <cstring>

#include "model/char_classes.h"

namespace tdl::lsp {

// The result is never empty and starts with 0, which the searches below depend on. "a\nb\n" gives
// 0, 2, 4: a final newline opens an empty last line whose start equals the text size.
std::vector<std::size_t> line_starts(std::string_view ap_text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < ap_text.size(); ++i) {
    if (ap_text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

namespace {

// Bytes of the UTF-8 sequence a lead byte opens (1 for a stray byte).
std::size_t sequence_length(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  // Bytes from 0xF8 up also land here and count as stray. Every result is at least 1, so loops
  // that step by it always advance.
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// The newline itself is excluded, so a position past the end of a line stays on that line. The
// line must be below ap_starts.size().
std::size_t line_end(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                     std::size_t line) {
  if (line + 1 < ap_starts.size()) return ap_starts[line + 1] - 1;
  return ap_text.size();
}

}  // namespace

// Out-of-range input is clamped: a negative line gives 0, a line past the last gives the text
// size, and a negative character gives the line start. A character that falls inside a surrogate
// pair moves on to the end of its four bytes.
std::size_t offset_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                      Position ap_position) {
  if (ap_position.line < 0) return 0;
  if (static_cast<std::uint64_t>(ap_position.line) >= ap_starts.size()) return ap_text.size();
  std::size_t line = static_cast<std::size_t>(ap_position.line);
  std::size_t offset = ap_starts[line];
  std::size_t end = line_end(ap_text, ap_starts, line);
  std::int64_t units = 0;
  while (offset < end && units < ap_position.character) {
    std::size_t length = sequence_length(static_cast<unsigned char>(ap_text[offset]));
    // A sequence cut off by the line end is taken byte by byte, so the offset cannot pass the end.
    if (offset + length > end) length = 1;
    // Four bytes are a pair of UTF-16 units.
    units += length == 4 ? 2 : 1;
    offset += length;
  }
  return offset;
}

Position position_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                     std::size_t ap_offset) {
  if (ap_offset > ap_text.size()) ap_offset = ap_text.size();
  std::size_t low = 0, high = ap_starts.size();
  // ap_starts[low] <= ap_offset holds throughout, since the first start is 0; low ends as the last
  // line starting at or before the offset.
  while (high - low > 1) {
    std::size_t middle = (low + high) / 2;
    if (ap_starts[middle] <= ap_offset) {
      low = middle;
    } else {
      high = middle;
    }
  }
  Position position{static_cast<std::int64_t>(low), 0};
  for (std::size_t i = ap_starts[low]; i < ap_offset;) {
    std::size_t length = sequence_length(static_cast<unsigned char>(ap_text[i]));
    if (i + length > ap_offset) length = 1;
    position.character += length == 4 ? 2 : 1;
    i += length;
  }
  return position;
}

// Records where each multi-byte sequence starts and the running total of bytes minus UTF-16 units.
// For two-byte "é" followed by a four-byte emoji, at is 0, 2 and saved is 1, 3.
WideSequences wide_sequences(std::string_view ap_text) {
  WideSequences wide;
  std::size_t saved = 0;
  for (std::size_t i = 0; i < ap_text.size();) {
    std::size_t length = sequence_length(static_cast<unsigned char>(ap_text[i]));
    // A sequence that would run past the text or over a newline counts as a stray byte, so no
    // saving spans two lines.
    if (length > 1 && (i + length > ap_text.size() ||
                       ap_text.substr(i + 1, length - 1).find('\n') != std::string_view::npos)) {
      length = 1;
    }
    if (length > 1) {
      saved += length - (length == 4 ? 2 : 1);
      wide.at.push_back(i);
      wide.saved.push_back(saved);
    }
    i += length;
  }
  return wide;
}

LineIndex line_index(std::string_view ap_text) {
  return LineIndex{line_starts(ap_text), wide_sequences(ap_text)};
}

// Two binary searches replace the walk along the line: units are the bytes since the line start
// less the savings among them. With "é" and an emoji, offset 6 gives 6 - 0 - 3 = 3 units.
// ap_starts and ap_wide must both come from ap_text.
Position position_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                     const WideSequences& ap_wide, std::size_t ap_offset) {
  if (ap_offset > ap_text.size()) ap_offset = ap_text.size();
  std::size_t line = static_cast<std::size_t>(
      std::upper_bound(ap_starts.begin(), ap_starts.end(), ap_offset) - ap_starts.begin() - 1);
  std::size_t start = ap_starts[line];
  // Savings of the sequences that lie whole in [start, ap_offset): those
  // that start before ap_offset, less the last one when ap_offset cuts it,
  // less those before the line.
  auto saved_before = [&ap_wide](std::size_t index) {
    return index == 0 ? std::size_t{0} : ap_wide.saved[index - 1];
  };
  std::size_t first = static_cast<std::size_t>(
      std::lower_bound(ap_wide.at.begin(), ap_wide.at.end(), start) - ap_wide.at.begin());
  std::size_t last = static_cast<std::size_t>(
      std::lower_bound(ap_wide.at.begin(), ap_wide.at.end(), ap_offset) - ap_wide.at.begin());
  std::size_t saved = saved_before(last) - saved_before(first);
  if (last > first) {
    std::size_t at = ap_wide.at[last - 1];
    std::size_t length = sequence_length(static_cast<unsigned char>(ap_text[at]));
    // The difference of neighbouring totals is the saving of that one sequence. At offset 4 in the
    // same text the emoji is cut, so saved drops from 3 to 1 and the character is 4 - 1 = 3.
    if (at + length > ap_offset) saved -= ap_wide.saved[last - 1] - saved_before(last - 1);
  }
  return Position{static_cast<std::int64_t>(line),
                  static_cast<std::int64_t>(ap_offset - start - saved)};
}

void apply_change(std::string& ap_text, Range ap_range, std::string_view ap_replacement) {
  // The starts of the lines up to the one after the range's last: an edit
  // near the top of a long text does not index all of it, and offset_of
  // finds the same offsets as over every line.
  std::int64_t last_line = std::max<std::int64_t>({ap_range.start.line, ap_range.end.line, 0});
  std::size_t wanted = static_cast<std::uint64_t>(last_line) < ap_text.size()
                           ? static_cast<std::size_t>(last_line) + 2
                           : ap_text.size() + 2;
  std::vector<std::size_t> starts{0};
  for (std::size_t at = 0; starts.size() < wanted;) {
    const void* lp_end = std::memchr(ap_text.data() + at, '\n', ap_text.size() - at);
    if (lp_end == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(lp_end) - ap_text.data()) + 1;
    starts.push_back(at);
  }
  std::size_t first = offset_of(ap_text, starts, ap_range.start);
  std::size_t last = offset_of(ap_text, starts, ap_range.end);
  // A reversed range becomes an insertion at its start, which also keeps the length from wrapping
  // around.
  if (last < first) last = first;
  ap_text.replace(first, last - first, ap_replacement);
}

bool is_word_char(char c) { return in_class(c, kWordChar); }

// An offset just after a word still finds it, as the search goes left first. With no word
// character on either side the span is empty, first and last both being the offset.
WordSpan word_at(std::string_view ap_text, std::size_t ap_offset) {
  if (ap_offset > ap_text.size()) ap_offset = ap_text.size();
  std::size_t first = ap_offset;
  while (first > 0 && is_word_char(ap_text[first - 1])) --first;
  std::size_t last = ap_offset;
  while (last < ap_text.size() && is_word_char(ap_text[last])) ++last;
  return WordSpan{first, last};
}

bool in_comment(std::string_view ap_text, std::size_t ap_offset) {
  std::size_t i = 0;
  while (i < ap_offset && i + 1 < ap_text.size()) {
    if (ap_text[i] == '/' && ap_text[i + 1] == '/') {
      std::size_t end = ap_text.find('\n', i);
      // The offset of the newline still counts as inside, because text typed there would extend
      // the comment.
      if (end == std::string_view::npos || ap_offset <= end) return true;
      i = end + 1;
    } else if (ap_text[i] == '/' && ap_text[i + 1] == '*') {
      std::size_t end = ap_text.find("*/", i + 2);
      if (end == std::string_view::npos || ap_offset < end + 2) return true;
      i = end + 2;
    } else {
      ++i;
    }
  }
  return false;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A URI of another scheme comes back unchanged, escapes included. A file URI with a host but no
// path gives an empty string.
std::string path_of_uri(std::string_view ap_uri) {
  constexpr std::string_view kScheme = "file://";
  if (ap_uri.substr(0, kScheme.size()) != kScheme) return std::string(ap_uri);
  std::string_view rest = ap_uri.substr(kScheme.size());
  // file://host/path: only the local host is ours.
  if (!rest.empty() && rest.front() != '/') {
    std::size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must exist and be hexadecimal; otherwise the percent sign is kept literally.
    // "%20" becomes 2 * 16 + 0 = 32, a space.
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string uri_of_path(std::string_view ap_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : ap_path) {
    // Where char is signed, a byte above 127 would be negative and index outside kHex.
    unsigned char byte = static_cast<unsigned char>(c);
    if (in_class(c, kAlphanumeric) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

}  // namespace tdl::lsp
