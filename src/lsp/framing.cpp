#include "lsp/framing.h"

#include <charconv>


namespace tdl::lsp {

namespace {

// Byte source over a stream or a buffer, so that one header reader serves both.
struct ByteReader {
  std::FILE* file = nullptr;
  std::string_view buffer;
  std::size_t* offset = nullptr;

  int get() {
    if (file != nullptr) return std::getc(file);
    if (*offset >= buffer.size()) return EOF;
    return static_cast<unsigned char>(buffer[(*offset)++]);
  }
  // Reads up to `size` bytes into ap_into (or drops them when it is null);
  // returns how many there were.
  std::size_t read(char* ap_into, std::size_t size) {
    if (file != nullptr) {
      if (ap_into != nullptr) return std::fread(ap_into, 1, size, file);
      char scratch[4096];
      std::size_t done = 0;
      while (done < size) {
        std::size_t piece = size - done < sizeof scratch ? size - done : sizeof scratch;
        std::size_t got = std::fread(scratch, 1, piece, file);
        done += got;
        if (got < piece) break;
      }
      return done;
    }
    std::size_t left = buffer.size() - *offset;
    std::size_t got = size < left ? size : left;
    if (ap_into != nullptr) buffer.copy(ap_into, got, *offset);
    *offset += got;
    return got;
  }
};

// Header names are ASCII and compared without case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

FrameStatus read_frame_from(ByteReader& reader, std::string& ap_body) {
  ap_body.clear();
  // Header lines up to an empty one. "Content-Length" is the one that
  // counts; others (Content-Type) are read and dropped.
  bool any = false;
  bool bad = false;
  bool have_length = false;
  std::size_t length = 0;
  std::string line;
  for (;;) {
    line.clear();
    bool too_long = false;
    int c;
    while ((c = reader.get()) != EOF && c != '\n') {
      if (line.size() < kMaxHeaderLine) {
        line += static_cast<char>(c);
      } else {
        too_long = true;
      }
    }
    if (c == EOF && line.empty() && !too_long) return any ? FRAME_TRUNCATED : FRAME_END;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (c == EOF) return FRAME_TRUNCATED;
    if (line.empty() && !too_long) {
      // Blank lines between messages are no header.
      if (!any) continue;
      break;
    }
    any = true;
    if (too_long) {
      bad = true;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      bad = true;
      continue;
    }
    if (!equals_ignoring_case(std::string_view(line).substr(0, colon), "content-length")) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::size_t parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
      // Too large to be a number is too large to be read.
      if (error == std::errc::result_out_of_range) {
        have_length = true;
        length = static_cast<std::size_t>(-1);
        continue;
      }
      bad = true;
      continue;
    }
    have_length = true;
    length = parsed;
  }
  if (bad || !have_length) return FRAME_BAD_HEADER;
  if (length > kMaxMessageBytes) {
    // Skipped, so that the next message is read from its header. A length
    // beyond what the stream holds ends it.
    if (length == static_cast<std::size_t>(-1)) return FRAME_TRUNCATED;
    if (reader.read(nullptr, length) < length) return FRAME_TRUNCATED;
    return FRAME_TOO_LARGE;
  }
  ap_body.resize(length);
  std::size_t got = reader.read(ap_body.data(), length);
  if (got < length) {
    ap_body.clear();
    return FRAME_TRUNCATED;
  }
  return FRAME_OK;
}

}  // namespace

FrameStatus read_frame(std::FILE* ap_input, std::string& ap_body) {
  ByteReader reader;
  reader.file = ap_input;
  return read_frame_from(reader, ap_body);
}

FrameStatus read_frame(std::string_view ap_input, std::size_t& ap_offset, std::string& ap_body) {
  ByteReader reader;
  reader.buffer = ap_input;
  reader.offset = &ap_offset;
  return read_frame_from(reader, ap_body);
}

std::string frame(std::string_view ap_body) {
  std::string framed = "Content-Length: " + std::to_string(ap_body.size()) + "\r\n\r\n";
  framed += ap_body;
  return framed;
}

}  // namespace tdl::lsp
