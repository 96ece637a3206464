// Document texts as the protocol addresses them: lines and UTF-16 columns
// over the bytes the compiler reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdl::lsp {

// A place in a document as the protocol counts it: line from 0, UTF-16
// code units from the line's start.
struct Position {
  std::int64_t line = 0;
  std::int64_t character = 0;
};

struct Range {
  Position start;
  Position end;
};

// Byte offsets at which each line starts ("\n" ends a line, as the reader
// counts them).
std::vector<std::size_t> line_starts(std::string_view ap_text);

// The byte offset of a position, clamped to its line and to the text.
std::size_t offset_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                      Position ap_position);
// The position of a byte offset.
Position position_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                     std::size_t ap_offset);

// The UTF-8 sequences of more than a byte, for positions in long lines: a
// position then costs a binary search instead of a scan of its line (a
// megabyte line holds that many names). A sequence that a line end or the
// text's end cuts short counts byte by byte, as position_of counts it.
struct WideSequences {
  std::vector<std::size_t> at;     // where each starts, ascending
  std::vector<std::size_t> saved;  // bytes less UTF-16 units, of it and all before it
};
WideSequences wide_sequences(std::string_view ap_text);

// What positions in one text are computed from.
struct LineIndex {
  std::vector<std::size_t> starts;
  WideSequences wide;
};
LineIndex line_index(std::string_view ap_text);

// position_of over the sequences of the text.
Position position_of(std::string_view ap_text, const std::vector<std::size_t>& ap_starts,
                     const WideSequences& ap_wide, std::size_t ap_offset);

// Replaces a range of the text (an incremental change).
void apply_change(std::string& ap_text, Range ap_range, std::string_view ap_replacement);

// The word characters of a definition: letters, digits, '_', '-', '.', ':'.
bool is_word_char(char c);

// The word around a byte offset (a cursor right after a word counts), as
// the byte range [first, last); empty when there is none.
struct WordSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};
WordSpan word_at(std::string_view ap_text, std::size_t ap_offset);

// Whether the byte offset lies in a comment ("//" to the line end, or
// "/*" to "*/"), found by a scan from the text's start.
bool in_comment(std::string_view ap_text, std::size_t ap_offset);

// file:// URIs and paths.
std::string path_of_uri(std::string_view ap_uri);
std::string uri_of_path(std::string_view ap_path);

}  // namespace tdl::lsp
