// Editor features on in-memory workspaces: each case is a few files, one of
// which holds the cursor marker $0, and the answer expected there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "lsp/server.h"

namespace tdl::lsp {
namespace {

using nlohmann::json;

// One schema file of a case. The name is put behind a made-up folder path by Workbench, and the
// text may hold the marker $0 where the cursor is to stand.
struct File {
  const char* name;
  std::string text;
};

// A server whose one unit is the given files, the first as main, all held
// as open buffers; the marker is taken out and its position kept.
class Workbench {
 public:
  // Sends initialize first, then enters the unit by hand, then opens every file, so that each
  // didOpen meets a workspace that already knows the unit. The vector is taken by value because
  // the markers are erased from its texts; the tables of cases stay as written.
  explicit Workbench(std::vector<File> files) {
    handle(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"rootUri":"file:///nonexistent-lsp-test"}})");
    Unit unit;
    for (File& file : files) {
      std::string path = std::string("/nonexistent-lsp-test/") + file.name;
      std::size_t marker = file.text.find("$0");
      // A text without a marker is left as it is. With no marker in any file the cursor has no
      // document, and then only request() makes sense, not at_cursor().
      if (marker != std::string::npos) {
        file.text.erase(marker, 2);
        cursor_uri_ = uri_of_path(path);
        // The line starts are taken after the marker is gone, so the position fits the text the
        // server gets. The offset itself stays valid, since only text from it onwards moved: in
        // "struct a { b$0 x; };" the marker stood at 12, and the cursor lands right behind the b
        // at 11.
        std::vector<std::size_t> starts = line_starts(file.text);
        cursor_ = position_of(file.text, starts, marker);
      }
      // The first file becomes main and the later ones libraries, in the order given; the same
      // order gives the index that uri() takes.
      if (unit.main.empty()) {
        unit.main = path;
      } else {
        unit.libraries.push_back(path);
      }
      paths_.push_back(path);
      texts_.push_back(file.text);
    }
    server_.workspace.units.push_back(unit);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      handle(json{{"jsonrpc", "2.0"},
                  {"method", "textDocument/didOpen"},
                  {"params",
                   {{"textDocument",
                     {{"uri", uri_of_path(paths_[i])}, {"version", 1}, {"text", texts_[i]}}}}}}
                 .dump());
    }
  }

  // The result of a request at the cursor.
  json at_cursor(const char* method, json extra = json::object()) {
    // Extra parameters are merged at the top level, beside textDocument and position, as the
    // context of a references request needs; a key of the same name would replace the one made
    // here.
    json params = {{"textDocument", {{"uri", cursor_uri_}}},
                   {"position", {{"line", cursor_.line}, {"character", cursor_.character}}}};
    params.update(extra);
    return request(method, params);
  }

  // Returns the result alone on success, the whole message on an error, and the string "no answer"
  // when no reply came, so that a failed request shows up in the comparison of the test instead of
  // passing for an empty result.
  json request(const char* method, const json& params) {
    handle(json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}}.dump());
    for (const std::string& body : server_.outbox) {
      json message = json::parse(body);
      // A notification in the outbox has no id; it reads as null here, which is not equal to 7,
      // and is passed over.
      if (message.value("id", json()) == 7) return message.contains("error") ? message : message["result"];
    }
    return "no answer";
  }

  std::string uri(std::size_t file) const { return uri_of_path(paths_[file]); }
  Server& server() { return server_; }

 private:
  // The outbox is emptied before each message, so what it holds afterwards belongs to that message
  // alone. This lets request() use the same id 7 every time, and drops whatever the opening of the
  // files produced.
  void handle(const std::string& body) {
    server_.outbox.clear();
    handle_message(server_, body);
  }

  // The two vectors run in parallel, one entry per file; the texts are kept without their markers.
  Server server_;
  std::vector<std::string> paths_;
  std::vector<std::string> texts_;
  std::string cursor_uri_;
  Position cursor_;
};

// A range within one line, counted from 0 with the end exclusive: the b in "struct b" is 7 to 8.
json location(const std::string& uri, int line, int first, int last) {
  return json{{"uri", uri},
              {"range",
               {{"start", {{"line", line}, {"character", first}}},
                {"end", {{"line", line}, {"character", last}}}}}};
}

// ---- go to definition ----

struct DefinitionCase {
  // Printed when the case fails, to tell the rows of the table apart.
  const char* what;
  std::vector<File> files;
  // An index into files, in the order they are listed.
  std::size_t file;  // where the definition is expected
  int line, first, last;
};

// A jump to a module as a whole is expected as the empty range 0, 0, 0 at the top of its file. A
// jump to a name covers just the name: inner in "struct a { struct inner" starts after 11 + 7
// characters, hence 18 to 23.
const DefinitionCase kDefinitionCases[] = {
    {"link", {{"m.tdl", "struct a { b$0 x; };\nstruct b { int y; };\n"}}, 0, 1, 7, 8},
    {"link from a top-level definition", {{"m.tdl", "struct b { int y; };\nb$0 c;\n"}}, 0, 0, 7, 8},
    {"module::name, on the name",
     {{"m.tdl", "struct a { lib::addr$0ess x; };\n"}, {"l.tdl", "module lib\nstruct address { int z; };\n"}},
     1, 1, 7, 14},
    {"module::name, on the module",
     {{"m.tdl", "struct a { l$0ib::address x; };\n"}, {"l.tdl", "module lib\nstruct address { int z; };\n"}},
     1, 0, 0, 0},
    {"import names the file",
     {{"m.tdl", "import li$0b;\nstruct a { int q; };\n"}, {"l.tdl", "module lib\nstruct b { int z; };\n"}},
     1, 0, 0, 0},
    {"plug path to the member",
     {{"m.tdl", "struct a { struct inner { int x; }; };\nplug int z; into a.in$0ner;\n"}}, 0, 0, 18, 23},
    {"plug path, first segment",
     {{"m.tdl", "struct a { struct inner { int x; }; };\nplug int z; into a$0.inner;\n"}}, 0, 0, 7, 8},
    {"plug path through a link",
     {{"m.tdl", "struct a { b via; };\nstruct b { int deep; };\nplug int z; into a.via.de$0ep;\n"}},
     0, 1, 15, 19},
    {"a name is its own definition", {{"m.tdl", "struct a$0 { int x; };\n"}}, 0, 0, 7, 8},
};

class Definition : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(Definition, GoesToTheNamedElement) {
  const DefinitionCase& c = GetParam();
  Workbench bench(c.files);
  // Compares the complete location, so the right range in the wrong file fails too.
  EXPECT_EQ(bench.at_cursor("textDocument/definition"), location(bench.uri(c.file), c.line, c.first, c.last))
      << c.what;
}

// The prefix makes these run as Features/Definition, which leaves the plain suite name Definition
// free for the TEST below.
INSTANTIATE_TEST_SUITE_P(Features, Definition, ::testing::ValuesIn(kDefinitionCases));

TEST(Definition, NothingOnKeywordsCommentsAndUnknownNames) {
  for (const char* text : {"str$0uct a { int x; };\n", "// b$0\nstruct a { int x; };\n",
                           "struct a { nowh$0ere x; };\n", "struct a { int x; };$0\n"}) {
    Workbench bench(std::vector<File>{{"m.tdl", text}});
    // Only a null result passes; an error reply or a missing one comes back from request() as
    // something else.
    EXPECT_TRUE(bench.at_cursor("textDocument/definition").is_null()) << text;
  }
}

// ---- hover ----

TEST(Hover, SaysWhatTheElementIsAndWhichRowsItEmits) {
  Workbench bench(std::vector<File>{{"m.tdl",
                    "struct order {\n  int <1..10> id as ?;\n  addr$0ess shipto [0..*];\n};\n"
                    "struct address { ascii street; };\n"}});
  // A hover with no contents does not convert to a string; the conversion throws and the test
  // fails here.
  std::string text = bench.at_cursor("textDocument/hover")["contents"]["value"];
  EXPECT_NE(text.find("link `address` to"), std::string::npos) << text;
  EXPECT_NE(text.find("**struct** `address` (definition)"), std::string::npos) << text;
  // The rows the compiler writes for address: its header row and its member.
  EXPECT_NE(text.find("gtdl_is_struct,          (stdl_tag_info*) 0,       // address"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"street\""), std::string::npos) << text;
  // The cursor is on a link inside order, so this tells whether the rows shown are those of the
  // link's target or of the structure around it.
  EXPECT_EQ(text.find("\"id\""), std::string::npos) << "order's rows are not address's: " << text;
}

TEST(Hover, MemberClauses) {
  // The range begins below zero and the cursor stands inside the name, so all clauses around it
  // have to be found from the middle of the word.
  Workbench bench(std::vector<File>{{"m.tdl", "struct order {\n  int <-5..10> i$0d [0..*] as ?;\n};\n"}});
  std::string text = bench.at_cursor("textDocument/hover")["contents"]["value"];
  EXPECT_NE(text.find("**int** `id` (member)"), std::string::npos) << text;
  EXPECT_NE(text.find("untagged"), std::string::npos) << text;
  EXPECT_NE(text.find("value range <-5..10>"), std::string::npos) << text;
  EXPECT_NE(text.find("cardinality [0..*]"), std::string::npos) << text;
}

// One schema carries six numbered markers. Each round keeps one of them, turns it into $0 and
// hovers there, so all cases see the same text and the same group numbers.
TEST(Hover, VersionBracketGroupOnlyForMembersWrittenInBrackets) {
  // A member written [0..1] has the cardinality of a bracketed one; only the
  // bracketed ones name their group (numbered per '[' across the run), and
  // the members of a structure written in brackets stand in none.
  const char* schema =
      "struct order {\n  int id;\n  int no$1te [0..1];\n  [\n    int ext$2ra;\n"
      "    struct pa$3rt {\n      int in$4ner;\n    };\n  ]\n  [\n    ascii mo$5re [0..4];\n  ]\n};\n"
      "struct other {\n  int a;\n  [\n    int la$6ter;\n  ]\n};\n";
  struct Case {
    const char* marker;
    const char* cardinality;  // nullptr: none shown
    const char* group;        // nullptr: none shown
  };
  // In the fifth case the member keeps its own upper bound of 4 although it stands in brackets; in
  // the sixth the count goes on to 3 in another structure instead of starting again at 1.
  const Case cases[] = {
      {"$1", "- cardinality [0..1]\n", nullptr},
      {"$2", "- cardinality [0..1]\n", "- in version brackets (group 1)\n"},
      {"$3", "- cardinality [0..1]\n", "- in version brackets (group 1)\n"},
      {"$4", nullptr, nullptr},
      {"$5", "- cardinality [0..4]\n", "- in version brackets (group 2)\n"},
      {"$6", "- cardinality [0..1]\n", "- in version brackets (group 3)\n"},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case, since the loop below cuts markers out of it and each is there
    // just once.
    std::string text = schema;
    for (const char* other : {"$1", "$2", "$3", "$4", "$5", "$6"}) {
      if (std::string_view(other) != c.marker) text.erase(text.find(other), 2);
    }
    text.replace(text.find(c.marker), 2, "$0");
    Workbench bench(std::vector<File>{{"m.tdl", text}});
    json hover = bench.at_cursor("textDocument/hover");
    // Checked before the fields are read, so that an empty hover is reported with its marker.
    ASSERT_TRUE(hover.is_object()) << c.marker;
    std::string value = hover["contents"]["value"];
    EXPECT_NE(value.find("(member)"), std::string::npos) << c.marker << ": " << value;
    if (c.cardinality != nullptr) {
      EXPECT_NE(value.find(c.cardinality), std::string::npos) << c.marker << ": " << value;
    } else {
      EXPECT_EQ(value.find("cardinality"), std::string::npos) << c.marker << ": " << value;
    }
    if (c.group != nullptr) {
      EXPECT_NE(value.find(c.group), std::string::npos) << c.marker << ": " << value;
    } else {
      // Looks for the words without a number, so a group of any number is caught.
      EXPECT_EQ(value.find("version brackets"), std::string::npos) << c.marker << ": " << value;
    }
  }
}

// ---- references ----

TEST(References, EveryLinkAndEveryPlugThatGraftsIntoIt) {
  // The library names the main file by its module.
  Workbench named(std::vector<File>{{"m.tdl", "module main\nstruct a$0 { int x; };\nstruct b { a one; a three; };\n"
                             "plug int z; into a, b;\n"},
                   {"l.tdl", "module lib\nstruct c { main::a four; };\n"}});
  json found = named.at_cursor("textDocument/references", {{"context", {{"includeDeclaration", false}}}});
  // The order counts as well: main before the library, and by position within a file. The link
  // from the library is marked with its module prefix, main::a being the 7 characters from 11 to
  // 18.
  json expected = json::array({location(named.uri(0), 2, 11, 12), location(named.uri(0), 2, 18, 19),
                               location(named.uri(0), 3, 17, 18), location(named.uri(1), 1, 11, 18)});
  EXPECT_EQ(found, expected);
}

// ---- completion ----

std::vector<std::string> labels(const json& items) {
  // Keeps the order of the items, which the exact comparisons below depend on.
  std::vector<std::string> out;
  for (const json& item : items) out.push_back(item["label"]);
  return out;
}

bool has(const std::vector<std::string>& list, const char* label) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

TEST(Completion, ByPosition) {
  const File lib{"l.tdl", "module lib\nstruct address { int z; };\nstruct phone { int n; };\n"};
  {
    // At the start of a member: type keywords, the structures of this file and the module prefix
    // are offered, but no clause, since there is no name yet for it to follow.
    Workbench bench(std::vector<File>{{"m.tdl", "struct a { int x; };\nstruct b { $0 };\n"}, lib});
    std::vector<std::string> got = labels(bench.at_cursor("textDocument/completion"));
    EXPECT_TRUE(has(got, "struct") && has(got, "unquoted-ascii") && has(got, "a") && has(got, "lib::"));
    EXPECT_FALSE(has(got, "as"));
  }
  {
    Workbench bench(std::vector<File>{{"m.tdl", "struct b { lib::ph$0 };\n"}, lib});
    // The whole list of the module is expected, address included, although "ph" is already typed:
    // the server does not narrow the list by what stands before the cursor.
    EXPECT_EQ(labels(bench.at_cursor("textDocument/completion")),
              (std::vector<std::string>{"address", "phone"}));
  }
  {
    // After the dot only the members of the structure the path has reached are expected, without
    // keywords.
    Workbench bench(std::vector<File>{{"m.tdl", "struct a { struct in { int x; bool y; }; };\nplug int z; into a.in.$0\n"}});
    EXPECT_EQ(labels(bench.at_cursor("textDocument/completion")),
              (std::vector<std::string>{"x", "y"}));
  }
  {
    // Behind a member's name it is the other way round: clauses are offered and type keywords are
    // not.
    Workbench bench(std::vector<File>{{"m.tdl", "struct a { int x $0 };\n"}});
    std::vector<std::string> got = labels(bench.at_cursor("textDocument/completion"));
    EXPECT_TRUE(has(got, "as") && has(got, "plugin"));
    EXPECT_FALSE(has(got, "struct"));
  }
}

// ---- symbols ----

TEST(Symbols, HierarchicalWithTagsAndAcrossTheWorkspace) {
  Workbench bench(std::vector<File>{{"m.tdl", "struct order {\n  int id as num;\n  struct item { int code as ?; };\n};\n"
                             "plug int z; into order;\n"},
                   {"l.tdl", "module lib\nstruct order-line { int n; };\n"}});
  json symbols = bench.request("textDocument/documentSymbol", {{"textDocument", {{"uri", bench.uri(0)}}}});
  // Stops the test here on a wrong count, before the entries are read by index.
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0]["name"], "order");
  EXPECT_EQ(symbols[0]["children"][0]["detail"], "tag num");
  EXPECT_EQ(symbols[0]["children"][1]["children"][0]["detail"], "untagged");
  EXPECT_EQ(symbols[0]["children"].size(), 2u) << "the grafted copy is the plug's";
  EXPECT_EQ(symbols[1]["name"], "plug into order");
  // The query is in capitals while the names are not, so the search has to ignore case.
  json found = bench.request("workspace/symbol", {{"query", "ORDER"}});
  EXPECT_EQ(found.size(), 2u) << found.dump();
  for (const json& symbol : found) {
    std::string name = symbol["name"];
    EXPECT_NE(name.find("order"), std::string::npos);
  }
}

// ---- the disk ----

TEST(Workspace, UnchangedLibrariesAreNotReadAgain) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("tdl-lsp-disk-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(folder);
  // The stream is a temporary that closes at the end of the statement, so the text is on the disk
  // before the server looks for it.
  std::ofstream(folder / "lib.tdl") << "module lib\nstruct address { int z; };\n";
  // Nothing links to this module. It is read once for its name but must not be indexed, which the
  // counts below tell apart.
  std::ofstream(folder / "unrelated.tdl") << "module unrelated\nstruct u { int z; };\n";
  Server server;
  handle_message(server, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                              {"params", {{"rootUri", uri_of_path(folder.string())}}}}.dump());
  // This file is never written to the disk; it exists only as an open buffer and so adds to the
  // indexes but not to the reads.
  std::string main_uri = uri_of_path((folder / "main.tdl").string());
  handle_message(server, json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                              {"params", {{"textDocument", {{"uri", main_uri}, {"version", 1},
                                           {"text", "struct a { lib::address x; };\n"}}}}}}.dump());
  std::uint64_t reads = server.workspace.disk_reads;
  EXPECT_EQ(reads, 2u) << "each file of the folder once, for its module name";
  std::uint64_t indexes = server.workspace.indexes_made;
  EXPECT_EQ(indexes, 2u) << "main.tdl and lib.tdl";
  // Sends the whole new text, as a change without a range does, and leaves in the outbox only what
  // this change brought about.
  auto change_main = [&](int version, const char* text) {
    server.outbox.clear();
    handle_message(server, json{{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                                {"params", {{"textDocument", {{"uri", main_uri}, {"version", version}}},
                                            {"contentChanges", {{{"text", text}}}}}}}.dump());
  };
  // Three edits, versions 2 to 4, with a misspelled link. They may cost three line indexes for
  // main.tdl and no read of the library.
  for (int version = 2; version < 5; ++version) change_main(version, "struct a { lib::addres x; };\n");
  EXPECT_EQ(server.workspace.disk_reads, reads);
  EXPECT_EQ(server.workspace.indexes_made, indexes + 3) << "only the edited file's line index is made again";
  ASSERT_FALSE(server.outbox.empty());
  EXPECT_NE(server.outbox.back().find("Unable to expand definition of -lib::addres-"), std::string::npos)
      << server.outbox.back();
  // The library changed on the disk, two lines further down: its findings
  // are placed by the new text's lines, not the kept ones.
  std::ofstream(folder / "lib.tdl") << "module lib\n\n\nstruct address { int z; nowhere y; };\n";
  change_main(5, "struct a { lib::address x; };\n");
  // Keeps the last diagnostics published for lib.tdl; messages about other files do not match the
  // uri.
  std::string lib_diagnostics;
  for (const std::string& body : server.outbox) {
    json message = json::parse(body);
    if (message["params"]["uri"] == uri_of_path((folder / "lib.tdl").string())) {
      lib_diagnostics = message["params"]["diagnostics"].dump();
    }
  }
  EXPECT_NE(lib_diagnostics.find(R"("range":{"end":{"character":31,"line":3},"start":{"character":24,"line":3}})"),
            std::string::npos)
      << lib_diagnostics;
  fs::remove_all(folder);
}

TEST(Workspace, AFifoOrADeviceIsNotRead) {
  // Reading one would block the server (a fifo without a writer) or never
  // end; /dev/stdin would be the server's own input.
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("tdl-lsp-fifo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path fifo = folder / "pipe.tdl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    // Runs on a thread of its own, so that a read that never returns becomes a failure after 20
    // seconds instead of hanging the test. The path is taken by reference, which holds because the
    // future waits for the task before the path goes away.
    auto answer = std::async(std::launch::async, [&path] {
      Server server;
      handle_message(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
      // Drops the reply to initialize, so that the hover's answer is the only message counted
      // below.
      server.outbox.clear();
      // No didOpen comes before this, so the server has no buffer for the path and could get a
      // text only by reading it.
      handle_message(server, json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"},
                                  {"params", {{"textDocument", {{"uri", uri_of_path(path)}}},
                                              {"position", {{"line", 0}, {"character", 0}}}}}}.dump());
      return server.outbox;
    });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Lets a blocked open of the fifo end, so that the test can.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open succeeds only if a reader is there, and fails at once otherwise.
      // Opening and closing the writing end releases the reader with an end of file; this must
      // come before FAIL returns, since the future's destructor waits for the task.
      if (writer >= 0) ::close(writer);
      FAIL() << path << " was read";
    }
    std::vector<std::string> outbox = answer.get();
    ASSERT_EQ(outbox.size(), 1u) << path;
    EXPECT_EQ(json::parse(outbox[0])["result"], nullptr) << outbox[0];
  }
  fs::remove_all(folder);
}

// ---- framing ----

TEST(Framing, MessagesTooLargeAreSkippedAndTheNextOneIsRead) {
  // One byte above the limit, the smallest message that has to be refused. After it come a good
  // frame and a header whose length does not fit in 64 bits and has no body behind it.
  std::string huge(kMaxMessageBytes + 1, ' ');
  std::string input = "Content-Length: " + std::to_string(huge.size()) + "\r\n\r\n" + huge +
                      frame("{}") + "Content-Length: 99999999999999999999999\r\n\r\n";
  // Carried from call to call: each read moves it past what it dealt with. The second read finds
  // "{}" only if the first skipped the refused body as well as its header.
  std::size_t offset = 0;
  std::string body;
  EXPECT_EQ(read_frame(input, offset, body), FRAME_TOO_LARGE);
  EXPECT_EQ(read_frame(input, offset, body), FRAME_OK);
  EXPECT_EQ(body, "{}");
  EXPECT_EQ(read_frame(input, offset, body), FRAME_TRUNCATED);
  // The truncated frame used up the rest of the input, so the next read reports the end and not
  // the same frame again.
  EXPECT_EQ(read_frame(input, offset, body), FRAME_END);
}

}  // namespace
}  // namespace tdl::lsp
