// The message dispatcher: one protocol message in, the messages it answers
// with out. No I/O of its own, so that tests and the fuzz target drive it
// as the standard streams do.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/workspace.h"

namespace tdl::lsp {

struct OpenDocument {
  std::string uri;
  std::int64_t version = 0;
};

struct Server {
  bool initialized = false;
  bool shutdown_requested = false;
  bool exited = false;
  int exit_status = 0;
  Workspace workspace;
  std::map<std::string, OpenDocument> documents;                // by path
  std::map<std::string, std::unique_ptr<Analysis>> analyses;   // by main file
  std::map<std::string, std::set<std::string>> published;       // main file: paths with diagnostics
  std::vector<std::string> outbox;                              // bodies to send, in order
};

// Handles one message body; what it answers with is appended to ap_server.outbox.
void handle_message(Server& ap_server, std::string_view ap_body);

// An error response with no id, for a message that could not be read.
std::string error_response(int code, std::string_view ap_message);

// Error codes of the protocol.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;

// How deep arrays and objects of a message may nest.
inline constexpr int kMaxJsonDepth = 128;

}  // namespace tdl::lsp
