// A workspace of files of the shapes the compiler survives (deep nesting,
// a huge line, binary bytes, an unterminated comment, thousands of errors,
// long chains, plug ladders) and messages far larger than usual: every
// request is answered, with a result, and the server goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "lsp/server.h"

namespace tdl::lsp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fifth of the compiler's own deep-input sizes: each shape is asked every
// question at three places, under the sanitizers too.
constexpr int kLarge = 20000;

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> hostile_shapes() {
  std::vector<Shape> shapes;
  {
    std::string text;
    for (int i = 0; i < kLarge; ++i) text += "struct s" + std::to_string(i) + " {\n";
    text += "int x;\n";
    for (int i = 0; i < kLarge; ++i) text += "};\n";
    shapes.push_back({"nested.tdl", text});
  }
  {
    std::string text;
    for (int i = 0; i < kLarge; ++i) text += "struct s" + std::to_string(i) + " {\n";
    shapes.push_back({"open-at-end.tdl", text});
  }
  {
    // One line of four megabytes: a structure of 400,000 members.
    std::string text = "struct wide { ";
    for (int i = 0; text.size() < (4u << 20); ++i) text += "int m" + std::to_string(i) + "; ";
    text += "};\n";
    shapes.push_back({"huge-line.tdl", text});
  }
  {
    std::minstd_rand random(7);
    std::string text(1u << 20, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    shapes.push_back({"binary.tdl", text});
  }
  shapes.push_back({"comment.tdl", "struct a { int x; };\n/* unterminated\nstruct b { int y; };\n"});
  {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "struct e" + std::to_string(i) + " { int 9; };\n";
    shapes.push_back({"errors.tdl", text});
  }
  {
    std::string text;
    for (int i = 0; i + 1 < kLarge; ++i) {
      text += "struct c" + std::to_string(i) + " { c" + std::to_string(i + 1) + " next; };\n";
    }
    text += "struct c" + std::to_string(kLarge - 1) + " { int x; };\n";
    shapes.push_back({"chain.tdl", text});
  }
  {
    std::string text;
    for (int i = 0; i < kLarge; ++i) text += "struct t" + std::to_string(i) + " { int a; };\n";
    text += "plug int p; into ";
    for (int i = 0; i < kLarge; ++i) text += (i ? ", t" : "t") + std::to_string(i);
    text += ";\n";
    shapes.push_back({"plug-targets.tdl", text});
  }
  {
    // Forty levels, each plug grafted twice into every copy of the level
    // above; the bottom links to nothing.
    std::string text = "struct A { int z; };\nplug struct s { int v; }; into A;\n";
    std::string path = "A.s";
    for (int level = 2; level <= 40; ++level) {
      text += "plug struct s { " + std::string(level == 40 ? "nosuch v;" : "int v;") + " }; into " +
              path + ", " + path + ";\n";
      path += ".s";
    }
    shapes.push_back({"ladder.tdl", text});
  }
  return shapes;
}

class Session {
 public:
  explicit Session(const fs::path& root) {
    request("initialize", {{"rootUri", uri_of_path(root.string())}});
  }

  // The one answer to a request; a result is expected.
  json request(const char* method, const json& params) {
    int id = ++last_id_;
    std::vector<std::string> out = handle(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    json answer;
    int answers = 0;
    for (const std::string& body : out) {
      json message = json::parse(body);
      if (message.value("id", json()) == id) {
        answer = message;
        ++answers;
      }
    }
    EXPECT_EQ(answers, 1) << method;
    EXPECT_FALSE(answer.contains("error")) << method << ": " << answer.dump().substr(0, 300);
    return answer.value("result", json());
  }

  std::vector<std::string> notify(const char* method, const json& params) {
    return handle(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }

  std::vector<std::string> handle(const json& message) {
    // Texts with bytes that are no UTF-8 go out as the server's own do.
    return handle_body(message.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  std::vector<std::string> handle_body(std::string_view body) {
    server_.outbox.clear();
    handle_message(server_, body);
    for (const std::string& out : server_.outbox) {
      EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded()) << out.substr(0, 300);
    }
    return server_.outbox;
  }

 private:
  Server server_;
  int last_id_ = 0;
};

json at(const std::string& uri, std::int64_t line, std::int64_t character) {
  return json{{"textDocument", {{"uri", uri}}},
              {"position", {{"line", line}, {"character", character}}},
              {"context", {{"includeDeclaration", true}}}};
}

// The server still knows an ordinary file of the workspace.
void expect_still_answers(Session& session, const std::string& good_uri, const char* after) {
  json location = session.request("textDocument/definition", at(good_uri, 1, 12));
  EXPECT_EQ(location.value("uri", ""), good_uri) << "after " << after;
}

TEST(HostileWorkspace, PositionsBySearchAreThoseOfTheLineScan) {
  // Two-, three- and four-byte sequences, one cut by a line end, one by the
  // text's end, and stray continuation bytes.
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9D\x84\x9E\n\xE2\x82\n\x80\x80z\xF0\x9D\x84\x9Ez\xE2\x82";
  std::vector<std::size_t> starts = line_starts(text);
  WideSequences wide = wide_sequences(text);
  for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
    Position scanned = position_of(text, starts, offset);
    Position searched = position_of(text, starts, wide, offset);
    EXPECT_EQ(searched.line, scanned.line) << offset;
    EXPECT_EQ(searched.character, scanned.character) << offset;
  }
}

TEST(HostileWorkspace, ChangesAtTheEdgesOfTheText) {
  // Ranges on the last line, past it, before the first, past a line's end,
  // in a text with and without a final line end, and in an empty one.
  struct Case {
    std::string text;
    Range range;
    const char* replacement;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb\nc", {{2, 0}, {2, 1}}, "X", "a\nb\nX"},
      {"a\nb\nc", {{5, 0}, {6, 0}}, "Z", "a\nb\ncZ"},
      {"a\nb\nc", {{1, 0}, {9, 0}}, "", "a\n"},
      {"ab\ncd", {{0, 5}, {1, 0}}, "", "abcd"},
      {"ab\ncd\nef", {{1, 5}, {1, 6}}, "X", "ab\ncdX\nef"},
      {"ab\ncd", {{1, 1}, {0, 1}}, "-", "ab\nc-d"},
      {"a\n", {{1, 0}, {1, 0}}, "b", "a\nb"},
      {"a\n", {{2, 0}, {2, 0}}, "b", "a\nb"},
      {"", {{0, 0}, {0, 0}}, "x", "x"},
      {"ab", {{-1, 0}, {0, 1}}, "", "b"},
      {"\n\n\n", {{1, 0}, {2, 0}}, "q", "\nq\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    apply_change(text, c.range, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text << " at " << c.range.start.line << ":"
                                << c.range.start.character << ".." << c.range.end.line << ":"
                                << c.range.end.character;
  }
}

TEST(HostileWorkspace, EveryRequestIsAnsweredAndTheServerGoesOn) {
  fs::path root = fs::temp_directory_path() / ("tdl-lsp-hostile-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::vector<Shape> shapes = hostile_shapes();
  for (const Shape& shape : shapes) std::ofstream(root / shape.name, std::ios::binary) << shape.text;
  std::ofstream(root / "good.tdl") << "module good\nstruct g { h x; };\nstruct h { int y; };\n";
  const std::string good_uri = uri_of_path((root / "good.tdl").string());

  Session session(root);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string uri = uri_of_path((root / shape.name).string());
    std::int64_t lines = static_cast<std::int64_t>(std::count(shape.text.begin(), shape.text.end(), '\n'));
    // From the disk first, then as an open buffer that is edited.
    for (std::int64_t line : {std::int64_t{0}, lines / 2, lines}) {
      for (const char* method : {"textDocument/hover", "textDocument/definition",
                                 "textDocument/references", "textDocument/completion"}) {
        session.request(method, at(uri, line, 8));
      }
    }
    session.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
    std::vector<std::string> published = session.notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", "tdl"}, {"version", 1}, {"text", shape.text}}}});
    EXPECT_FALSE(published.empty()) << "no diagnostics published";
    json change = {{"range", {{"start", {{"line", lines / 2}, {"character", 0}}},
                              {"end", {{"line", lines / 2}, {"character", 3}}}}},
                   {"text", "} ;"}};
    published = session.notify("textDocument/didChange",
                               {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                {"contentChanges", json::array({change})}});
    EXPECT_FALSE(published.empty()) << "no diagnostics published after the edit";
    session.request("textDocument/hover", at(uri, lines / 2, 1));
    session.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    expect_still_answers(session, good_uri, shape.name);
  }
  json symbols = session.request("workspace/symbol", {{"query", "s1"}});
  EXPECT_TRUE(symbols.is_array());
  fs::remove_all(root);
}

TEST(HostileMessages, HugeAndDeepMessagesLeaveTheServerAnswering) {
  fs::path root = fs::temp_directory_path() / ("tdl-lsp-messages-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "good.tdl") << "module good\nstruct g { h x; };\nstruct h { int y; };\n";
  const std::string good_uri = uri_of_path((root / "good.tdl").string());
  Session session(root);

  // A text of 40 MB in one message, framed and read as the server reads it:
  // one structure, so that nothing goes unreferenced.
  std::string text = "struct big {\n";
  for (int i = 0; text.size() < (40u << 20); ++i) text += "  int a" + std::to_string(i) + ";\n";
  text += "};\n";
  std::string stream =
      frame(json{{"jsonrpc", "2.0"},
                 {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", uri_of_path((root / "big.tdl").string())}, {"version", 1}, {"text", text}}}}}}
                .dump());
  // Nesting a million deep, and an array a million long.
  stream += frame(std::string(1000000, '[') + std::string(1000000, ']'));
  std::string batch = "[";
  for (int i = 0; i < 1000000; ++i) batch += "1,";
  stream += frame(batch + "1]");
  std::size_t offset = 0;
  std::string body;
  std::vector<std::vector<std::string>> answers;
  while (read_frame(stream, offset, body) == FRAME_OK) answers.push_back(session.handle_body(body));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_EQ(answers[0].size(), 1u);
  EXPECT_NE(answers[0][0].find("\"diagnostics\":[]"), std::string::npos) << answers[0][0].substr(0, 300);
  ASSERT_EQ(answers[1].size(), 1u);
  EXPECT_NE(answers[1][0].find("-32700"), std::string::npos) << answers[1][0];
  ASSERT_EQ(answers[2].size(), 1u);
  EXPECT_NE(answers[2][0].find("-32600"), std::string::npos) << answers[2][0].substr(0, 300);
  expect_still_answers(session, good_uri, "the huge messages");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tdl::lsp
