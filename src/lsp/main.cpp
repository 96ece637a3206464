// tdl2tags-lsp: the language server, on standard input and output.
#include <csignal>
#include <cstdio>

#include "lsp/framing.h"
#include "lsp/server.h"

int main() {
  // A client that goes away must not end the server in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  tdl::lsp::Server server;
  std::string body;
  while (!server.exited) {
    tdl::lsp::FrameStatus status = tdl::lsp::read_frame(stdin, body);
    if (status == tdl::lsp::FRAME_END || status == tdl::lsp::FRAME_TRUNCATED) break;
    if (status == tdl::lsp::FRAME_BAD_HEADER) {
      server.outbox.push_back(
          tdl::lsp::error_response(tdl::lsp::kParseError, "the header has no Content-Length"));
    } else if (status == tdl::lsp::FRAME_TOO_LARGE) {
      server.outbox.push_back(
          tdl::lsp::error_response(tdl::lsp::kInvalidRequest, "the message is too large"));
    } else {
      tdl::lsp::handle_message(server, body);
    }
    for (const std::string& message : server.outbox) {
      std::string framed = tdl::lsp::frame(message);
      std::fwrite(framed.data(), 1, framed.size(), stdout);
    }
    server.outbox.clear();
    std::fflush(stdout);
  }
  // Without exit after shutdown the client went away: status 1, as the
  // protocol asks.
  return server.exited ? server.exit_status : 1;
}
