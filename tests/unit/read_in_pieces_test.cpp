// Files read in pieces on threads: every run gives the console, status and
// table of the run on one thread, whether the cuts fall between statements,
// inside blocks, comments or after a top-level '}'.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "model/tdl.h"
#include "reader/read_files.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* ap_name, const std::string& value) : name_(ap_name) {
    setenv(ap_name, value.c_str(), 1);
  }
  ~ScopedEnvironment() { unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

// Definitions enough for many pieces, each a struct with members.
std::string definitions(int count, const std::string& prefix = "d") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string n = prefix + std::to_string(i);
    text += "struct " + n + " {\n    int a as t1;\n    struct in {\n        ascii b;\n    };\n};\n";
  }
  return text;
}

struct Case {
  const char* name;
  std::string main_text;
  std::vector<std::string> libraries;  // "" for a file that does not exist
};

std::vector<Case> cases() {
  const std::string lib = "module lib\n" + definitions(20, "l") + "struct used { int u; };\n";
  const std::string uses = "struct top {\n    lib::used x as t0;\n};\n";
  return {
      {"plain", "// Preamble line\n// another\nimport lib;\n" + uses + definitions(60), {lib}},
      {"crlf and byte-order mark",
       "\xEF\xBB\xBF// crlf\r\n" + uses + "struct c1 {\r\n    int x;\r\n};\r\n" + definitions(5),
       {lib}},
      // A line "};" that closes a nested block, not a definition.
      {"cut inside a block",
       uses + definitions(5) + "struct outer {\n    struct inner {\n        int x;\n};\n    int y;\n};\n" +
           definitions(5, "e"),
       {lib}},
      // Lines "};" inside a comment, which also holds a definition's text.
      {"cut inside a comment",
       uses + definitions(5) + "/* struct gone {\n};\nstruct gone2 {\n};\n*/\n" + definitions(5, "e"),
       {lib}},
      {"comment left open", uses + definitions(5) + "/* open\n};\n" + definitions(3, "e"), {lib}},
      {"line comment holding the cut", uses + definitions(3) + "// };\n};\n" + definitions(3, "e"),
       {lib}},
      {"top-level brace", uses + definitions(5) + "}\n" + definitions(5, "e"), {lib}},
      {"version brackets at the top level",
       uses + definitions(3) + "[\nstruct v1 {\n    int x;\n};\n]\n" + definitions(3, "e"), {lib}},
      {"tagged definitions, then untagged ones",
       uses + "struct tg as t9 {\n    int x;\n};\n" + definitions(4) + "int late as ?;\n", {lib}},
      {"module and import statements late",
       uses + definitions(4) + "module late\n};\nimport lib;\n};\n" + definitions(3, "e"), {lib}},
      {"errors in many places",
       uses + definitions(3) + "struct bad {\n    int 9x;\n};\nstruct ok {\n    frob y;\n};\n" +
           definitions(3, "e") + "struct unclosed {\n    int z;\n",
       {lib}},
      {"plugs in later pieces",
       uses + definitions(4) + "plug int extra;\n};\nplug struct more {\n    int m;\n};\ninto d1, d2.in;\n" +
           definitions(4, "e") + "plug ascii tail; into e1;\n",
       {lib}},
      // A "};" line inside a plug's body: a cut there leaves the piece in
      // the body, which its end unwinds back to the top level.
      {"cut inside a plug body",
       uses + definitions(4) + "plug struct more {\n    int m;\n};\n    ascii n;\ninto d1;\n" +
           definitions(4, "e"),
       {lib}},
      {"nothing but statements", "import lib;\n", {lib}},
      // Only the pieces know of these names: the renames must still happen.
      {"keywords in later pieces",
       uses + definitions(6) + "struct k {\n    int class;\n    ascii while;\n};\n",
       {"module lib\n" + definitions(6, "l") + "struct used {\n    int delete;\n};\n"}},
      {"library missing, empty and repeated",
       uses + definitions(4),
       {"", lib, "module empty\n", lib}},
      // Cuts looked for across many kilobytes: a definition longer than a
      // piece grows it, and a line of 10000 bytes holds no line break.
      {"long definition and long line",
       uses + definitions(3) + "struct long {\n" + [] {
         std::string members;
         for (int i = 0; i < 600; ++i) members += "    int member" + std::to_string(i) + ";\n";
         return members;
       }() + "};\n// " + std::string(10000, 'x') + "\n" + definitions(3, "e"),
       {lib}},
      {"definitions of one name across pieces",
       uses + definitions(4) + definitions(4) + "struct top {\n    int again;\n};\n", {lib}},
  };
}

// Every case at -j 1 and at -j 2, 4 and 8 with pieces of 16 and 64 bytes
// (cut at nearly every "};" line) and of the default size.
TEST(ReadInPieces, ConsoleAndTableAreThoseOfOneThread) {
  ScopedEnvironment any_size("TDL_PARALLEL_MIN_BYTES", "0");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir work;
    std::vector<std::string> files = {work.file("main.tdl", c.main_text).string()};
    for (std::size_t i = 0; i < c.libraries.size(); ++i) {
      std::string name = "lib" + std::to_string(i) + ".tdl";
      files.push_back(c.libraries[i].empty() ? (work.path() / name).string()
                                             : work.file(name, c.libraries[i]).string());
    }
    const std::string output = (work.path() / "out.c").string();
    auto run = [&](const char* threads) {
      std::vector<std::string> arguments = {"-j", threads, files[0]};
      for (std::size_t i = 1; i < files.size(); ++i) {
        arguments.insert(arguments.end(), {"+", files[i]});
      }
      arguments.push_back(output);
      fs::remove(output);
      test::MainResult result = test::run_main(arguments);
      std::string table = fs::exists(output) ? test::without_time(test::read_file(output)) : "(none)";
      return std::make_pair(result, table);
    };
    auto [reference, reference_table] = run("1");
    for (const char* piece : {"16", "64", "1048576"}) {
      ScopedEnvironment pieces("TDL_PIECE_BYTES", piece);
      for (const char* threads : {"2", "4", "8"}) {
        SCOPED_TRACE(std::string("pieces of ") + piece + " bytes at -j " + threads);
        auto [result, table] = run(threads);
        EXPECT_EQ(result.status, reference.status);
        EXPECT_EQ(result.console, reference.console);
        EXPECT_TRUE(table == reference_table) << table << "\n---\n" << reference_table;
      }
    }
  }
}

// The cases above do what they are there for: the run on one thread reports
// what the cuts must not change.
TEST(ReadInPieces, CasesShowWhatTheyCover) {
  const char* const kExpected[][2] = {
      {"cut inside a comment", "0 error(s)"},
      {"comment left open", "Comment is not closed"},
      {"top-level brace", "Definitions end at this '}'"},
      {"module and import statements late", "Illegal module statement within main body"},
      {"errors in many places", "Premature end-of-file encountered"},
      {"tagged definitions, then untagged ones", "Illegal untagged item after tagged items"},
      {"keywords in later pieces", "Changed name 'while' to 'while_'"},
  };
  test::TempDir dir;
  for (const Case& c : cases()) {
    for (const auto& [name, text] : kExpected) {
      if (std::string(name) != c.name) continue;
      SCOPED_TRACE(name);
      fs::path main_file = dir.file("main.tdl", c.main_text);
      fs::path library = dir.file("lib0.tdl", c.libraries[0]);
      test::MainResult result = test::run_main(
          {"-j", "1", main_file.string(), "+", library.string(), (dir.path() / "o.c").string()});
      EXPECT_NE(result.console.find(text), std::string::npos) << result.console;
    }
  }
}

// Texts in memory are cut in place, and the version-bracket groups that
// tools keep are numbered across the run as one thread numbers them.
TEST(ReadInPieces, TextsInMemoryKeepBracketGroupsInReadingOrder) {
  std::string main_text = "import lib;\n";
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    main_text += "struct m" + n + " {\n    int a;\n    [\n    int b" + n +
                 ";\n    ]\n    [\n    ascii c;\n    ]\n};\n";
  }
  const std::string library = "module lib\nstruct l {\n    [\n    int x;\n    ]\n};\n";
  const std::vector<DefinitionSource> sources = {
      {"main.tdl", main_text.data(), main_text.size(), true},
      {"lib.tdl", library.data(), library.size(), true}};
  // Each bracketed element by where it is written, with its group.
  auto groups_of = [&](int threads) {
    CompilerState state;
    init_compiler_state(state);
    state.keep_bracket_groups = true;
    state.threads = threads;
    state.parallel_min_bytes = 0;
    state.piece_bytes = 16;
    EXPECT_TRUE(read_definition_sources(state, sources));
    std::map<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>, std::uint32_t> groups;
    for (const auto& [lp_element, group] : *state.bracket_groups) {
      groups[{lp_element->file, lp_element->line, lp_element->column}] = group;
    }
    EXPECT_EQ(state.bracket_group_count, 25u);
    release_compiler_state(state);
    return groups;
  };
  const auto reference = groups_of(1);
  ASSERT_EQ(reference.size(), 25u);
  EXPECT_EQ(groups_of(4), reference);
}

// Each piece keeps the expressions of the constants it reads in its own
// state: the run has every one of them.
TEST(ReadInPieces, ConstantsOfEveryPieceReachTheRun) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "struct m" + std::to_string(i) + " {\n    const <" + std::to_string(i) + "> c;\n};\n";
  }
  const std::vector<DefinitionSource> sources = {{"main.tdl", text.data(), text.size(), true}};
  CompilerState state;
  init_compiler_state(state);
  state.threads = 4;
  state.parallel_min_bytes = 0;
  state.piece_bytes = 16;
  EXPECT_TRUE(read_definition_sources(state, sources));
  int seen = 0;
  for (const Element* e = state.modules->elements; e != nullptr; e = e->next, ++seen) {
    ASSERT_NE(e->children, nullptr);
    EXPECT_STREQ(const_name_of(state, *e->children), std::to_string(seen).c_str());
  }
  EXPECT_EQ(seen, 12);
  release_compiler_state(state);
}

// A stray into-list (an error) adds its targets to the last plug read,
// which an earlier piece holds: the plug's targets are those of one thread.
TEST(ReadInPieces, StrayIntoListReachesThePlugOfAnEarlierPiece) {
  const std::string text = "plug int extra; into d1;\n" + definitions(4) + "into d2, d3.in;\n";
  const std::vector<DefinitionSource> sources = {{"main.tdl", text.data(), text.size(), true}};
  auto targets_of = [&](int threads) {
    CompilerState state;
    init_compiler_state(state);
    state.threads = threads;
    state.parallel_min_bytes = 0;
    state.piece_bytes = 16;
    EXPECT_FALSE(read_definition_sources(state, sources));
    std::vector<std::string> targets;
    for (const Plug* p = state.modules->plugs; p != nullptr; p = p->next) {
      for (const PlugTarget* t = p->targets; t != nullptr; t = t->next) targets.push_back(t->path);
    }
    release_compiler_state(state);
    return targets;
  };
  const std::vector<std::string> reference = targets_of(1);
  ASSERT_EQ(reference, (std::vector<std::string>{"d3.in", "d2", "d1"}));
  EXPECT_EQ(targets_of(4), reference);
}

}  // namespace
}  // namespace tdl
