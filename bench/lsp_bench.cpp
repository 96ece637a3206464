// Time from an edit to fresh diagnostics in the language server, on a set
// that bench/gen_schema.py wrote: the folder's main.tdl is opened (cold:
// the libraries are read from the disk and parsed), then edited twenty
// times (warm: the libraries come from the cache of texts). Prints the
// cold time and the median and worst warm times.
//
//   tdl_lsp_bench DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tdl_lsp_bench DIR\n");
    return 2;
  }
  using nlohmann::json;
  using clock = std::chrono::steady_clock;
  std::string folder = argv[1];
  std::ifstream in(folder + "/main.tdl", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string uri = tdl::lsp::uri_of_path(folder + "/main.tdl");
  tdl::lsp::Server server;
  tdl::lsp::handle_message(server, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                        {"params", {{"rootUri", tdl::lsp::uri_of_path(folder)}}}}.dump());
  auto timed = [&server](const std::string& body) {
    server.outbox.clear();
    auto start = clock::now();
    tdl::lsp::handle_message(server, body);
    return std::chrono::duration<double, std::milli>(clock::now() - start).count();
  };
  double cold = timed(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                           {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}}.dump());
  std::vector<double> warm;
  for (int version = 2; version < 22; ++version) {
    // A member renamed on the first line, back and forth.
    json change = {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                   {"text", version % 2 == 0 ? "// edit\n" : ""}};
    if (version % 2 == 1) change["range"]["end"] = {{"line", 1}, {"character", 0}};
    warm.push_back(timed(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                              {"params", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                          {"contentChanges", json::array({change})}}}}.dump()));
  }
  std::sort(warm.begin(), warm.end());
  std::printf("%s: cold %.1f ms, warm median %.1f ms, worst %.1f ms, files read %llu, messages %zu\n",
              folder.c_str(), cold, warm[warm.size() / 2], warm.back(),
              static_cast<unsigned long long>(server.workspace.disk_reads), server.outbox.size());
  return 0;
}
