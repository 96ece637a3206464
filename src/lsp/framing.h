// Content-Length framing of the protocol's messages on a byte stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tdl::lsp {

// The largest message body read; a longer one is skipped unread.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// The longest header line kept; a longer one makes the header bad.
inline constexpr std::size_t kMaxHeaderLine = 1024;

enum FrameStatus {
  FRAME_OK,
  FRAME_END,        // the stream ended between messages
  FRAME_BAD_HEADER, // a header without a usable Content-Length; the next header follows
  FRAME_TOO_LARGE,  // the body was skipped
  FRAME_TRUNCATED,  // the stream ended inside a message
};

// Reads one message's header and body from the stream.
FrameStatus read_frame(std::FILE* ap_input, std::string& ap_body);

// The same over a buffer, from ap_offset on, which it advances past what it
// consumed (tests and the fuzz target).
FrameStatus read_frame(std::string_view ap_input, std::size_t& ap_offset, std::string& ap_body);

// A body with its header, ready to write.
std::string frame(std::string_view ap_body);

}  // namespace tdl::lsp
