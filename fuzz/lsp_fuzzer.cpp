// Drives the language server's dispatcher: the input is a stream of framed
// messages (and whatever else the fuzzer makes of it), read and handled as
// the server reads standard input. Documents live in memory only: the
// workspace root is a folder that does not exist.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lsp/framing.h"
#include "lsp/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tdl::lsp::Server server;
  // Most inputs are spent on the messages after initialize.
  tdl::lsp::handle_message(
      server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"rootUri":"file:///nonexistent-tdl-fuzz"}})");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t offset = 0;
  std::string body;
  for (int messages = 0; messages < 64 && !server.exited; ++messages) {
    tdl::lsp::FrameStatus status = tdl::lsp::read_frame(input, offset, body);
    if (status == tdl::lsp::FRAME_END || status == tdl::lsp::FRAME_TRUNCATED) break;
    if (status == tdl::lsp::FRAME_OK) tdl::lsp::handle_message(server, body);
    server.outbox.clear();
  }
  return 0;
}
