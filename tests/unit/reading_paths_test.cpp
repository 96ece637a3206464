// The reader lexes over a window of the input that refills as it goes; how
// the bytes arrive (one text in memory, a file, reads of any size) must
// never show: same trees, same diagnostics on the same lines. A read that
// fails ends the file's reading with an error, behind the bytes read before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/parser.h"
#include "reader/tokenizer.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

// The line of every element, in the order the trees are dumped.
std::string lines_of(const Element* ap_list, int depth = 0) {
  std::string out;
  for (const Element* e = ap_list; e != nullptr && depth < 64; e = e->next) {
    out += std::to_string(e->line) + (e->children != nullptr ? "{" : " ");
    out += lines_of(e->children, depth + 1);
  }
  return out;
}

// Status, console and trees of one reading.
std::string describe(test::Run& run, int status) {
  std::string out = "status " + std::to_string(status) + "\n" + run.console();
  for (const Module* m = run.state.modules; m != nullptr; m = m->next) {
    out += std::string("module '") + m->name + "'\n" + test::dump_tree(run.state, m->elements) +
           lines_of(m->elements);
    if (m->preamble_size != 0) {
      out += "preamble '" + std::string(m->preamble, m->preamble_size) + "'\n";
    }
    for (const Plug* p = m->plugs; p != nullptr; p = p->next) {
      out += "plug\n" + test::dump_tree(run.state, p->elements) + lines_of(p->elements);
      for (const PlugTarget* t = p->targets; t != nullptr; t = t->next) {
        out += std::string("into ") + t->path + " @" + std::to_string(t->line) + "\n";
      }
    }
  }
  return out;
}

// One file read from memory as t.tdl.
std::string read_all(const std::string& text) {
  test::Run run;
  return describe(run, parse_memory(run.state, "t.tdl", text.data(), text.size()));
}

// The same file delivered in blocks of at most `block` bytes, the read
// numbered failing_read failing (0: none).
std::string read_all(const std::string& text, std::size_t block, std::size_t failing_read = 0) {
  test::Run run;
  InputStream stream;
  stream.open_source(test::chunked_source(text, block, failing_read));
  return describe(run, parse_stream(run.state, "t.tdl", stream));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
       start = at + from.size()) {
    out.append(text, start, at - start);
    out += to;
  }
  out.append(text, start, std::string::npos);
  return out;
}

// Every definition file of the golden cases and the examples.
std::vector<std::string> definition_files() {
  std::vector<std::string> texts;
  for (const char* dir : {"tests/golden", "examples"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TDL_SOURCE_DIR) / dir)) {
      if (entry.path().extension() != ".tdl") continue;
      texts.push_back(test::read_file(entry.path()));
    }
  }
  return texts;
}

TEST(ReadingPaths, EveryBlockSizeReadsAlike) {
  std::vector<std::string> files = definition_files();
  ASSERT_GT(files.size(), 20u);
  // Tokens made to touch comments, line breaks and NUL bytes.
  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"", ""},       {" ", "/* c */"}, {" ", "//x\n"},    {" ", "/"},
      {";", "/**/;"}, {"\n", "\t\r\n"}, {"\n", "\n \n\n"}, {" ", std::string(" \0", 2)},
  };
  for (const std::string& file : files) {
    for (const auto& [from, to] : rewrites) {
      std::string text = from.empty() ? file : replace_all(file, from, to);
      std::string in_memory = read_all(text);
      for (std::size_t block : test::kBlockSizes) {
        EXPECT_EQ(read_all(text, block), in_memory)
            << "rewrite '" << from << "' -> '" << to << "', block " << block << ":\n"
            << text;
      }
    }
  }
}

// Numbers and dots in all their spellings, at the ends of a token's room.
TEST(ReadingPaths, NumbersAndDotsReadAlike) {
  const std::string digits(140, '7');
  const std::vector<std::string> clauses = {
      "int <0..255> a [0..*];",
      "int <007..0x1F> a [00..1];",
      "int <0X5..^0> a [0x..^00];",
      "int <1..." + digits + "> a;",
      "int <" + digits + ".." + digits.substr(0, 127) + "0> a;",
      "int <0/**/..1//x\n> a [1//\n..*];",
      "int <1....2> a [....];",
      "int <1.2..3.> a [1./**/.2];",
      "int <-0..-5> a [0a..1];",
      "int <09..0z> a [12..3x];",
      "int <" + std::string(300, '0') + "..0x" + std::string(200, '0') + "f> a [^" +
          std::string(150, '0') + "..*];",
  };
  for (const std::string& clause : clauses) {
    std::string text = "struct s {\n  " + clause + "\n};\n";
    std::string in_memory = read_all(text);
    for (std::size_t block : test::kBlockSizes) {
      EXPECT_EQ(read_all(text, block), in_memory) << text << "\nblock " << block;
    }
  }
}

// Every kind of token and comment is made to straddle the end of a read,
// among them comments, names and numbers longer than the tokenizer's window.
TEST(ReadingPaths, TokensAndCommentsAcrossReadsReadAlike) {
  const std::string snippet = "int <0..12> a [1..*]; // x y\n/* z */ ^7 t-u 0x1F ...;\n//" +
                              std::string(150, 'c') + "\n/*" + std::string(150, '*') + "/\n" +
                              "int\n    " + std::string(130, 'b') + ";\nint\n        " +
                              std::string(140, '9') + ";\n";
  std::string body;
  while (body.size() < 3 * snippet.size()) body += snippet;
  for (std::size_t block : {std::size_t{64}, std::size_t{131}, std::size_t{200}}) {
    for (std::size_t shift = 0; shift < snippet.size(); ++shift) {
      std::string text = "struct s {\n" + std::string(shift, ' ') + body + "};\n";
      EXPECT_EQ(read_all(text, block), read_all(text)) << "block " << block << ", shift " << shift;
    }
  }
}

// A file of more than one block, read from its file.
TEST(ReadingPaths, FileReadsAsItsText) {
  const std::string snippet = "int a; /* c */ int\n b; // d\n";
  std::string body;
  while (body.size() < 2 * InputStream::kReadBlock + 4096) body += snippet;
  test::TempDir dir;
  for (std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{20}}) {
    std::string text = "struct s {\n" + std::string(shift, ' ') + body + "};\n";
    fs::path file = dir.file("t.tdl", text);
    test::Run run;
    std::string from_file = describe(run, parse_file(run.state, file.string().c_str()));
    std::string in_memory;
    {
      test::Run memory_run;
      in_memory = describe(memory_run, parse_memory(memory_run.state, file.string().c_str(),
                                                    text.data(), text.size()));
    }
    EXPECT_EQ(from_file, in_memory) << "shift " << shift;
  }
}

// The read that fails delivers nothing, and the reader, which reads ahead,
// learns of it before it has read every byte delivered before it: it reads
// on to the end of the block it is in, or to the end of those bytes, and
// then ends the file with an error, reporting no block as ended early.
TEST(ReadingPaths, FailedReadEndsTheFileWithAnError) {
  // No clause follows a member block, so every element but the last one
  // read is whole once its line is dumped.
  const std::string text =
      "// note\nstruct m {\n  int a [0..2] as t1;\n  struct s { bool b; };\n  "
      "ascii c;\n};\nunion u { int x; };\n";
  for (std::size_t block : test::kBlockSizes) {
    for (std::size_t failing_read = 1; failing_read <= 40; ++failing_read) {
      std::size_t delivered = (failing_read - 1) * block;
      if (delivered >= text.size()) break;
      std::string prefix = text.substr(0, delivered);
      SCOPED_TRACE("block " + std::to_string(block) + ", failing read " +
                   std::to_string(failing_read));
      test::Run run;
      InputStream stream;
      stream.open_source(test::chunked_source(text, block, failing_read));
      EXPECT_EQ(parse_stream(run.state, "t.tdl", stream), PARSE_ERROR);
      std::string console = run.console();
      std::size_t last_line = console.rfind('\n', console.size() - 2) + 1;
      long long line = std::atoll(console.c_str() + last_line + 6);
      EXPECT_EQ(console.substr(last_line), test::err(line, "Unable to read file: t.tdl"))
          << console;
      EXPECT_LE(line, 1 + std::count(prefix.begin(), prefix.end(), '\n'));
      EXPECT_EQ(console.find(test::kPremature), std::string::npos) << console;
      // The elements read are those of the bytes delivered, but for the
      // last one, which may have been cut short.
      std::string tree = test::dump_tree(run.state, run.state.modules->elements);
      if (!tree.empty()) tree.erase(tree.rfind('\n', tree.size() - 2) + 1);
      test::Run prefix_run;
      prefix_run.parse("t.tdl", prefix);
      EXPECT_EQ(test::dump_tree(prefix_run.state, prefix_run.state.modules->elements).substr(0, tree.size()), tree);
    }
  }
}

// A read error part way through a long file, in the real block size: the
// error carries the line that the reading stopped at.
TEST(ReadingPaths, ReadErrorInTheSecondBlock) {
  const std::string definition = "struct m { int a; struct s { int b; }; };\n";
  struct {
    std::string text;
    std::string console;
  } const kCases[] = {
      {definition + std::string(70000, ' ') + "struct later { int c; };\n",
       test::err(2, "Unable to read file: t.tdl")},
      {"struct m {\n" + std::string(70000, '\n') + "int c; };\n",
       test::err(65527, "Unable to read file: t.tdl")},
  };
  for (const auto& c : kCases) {
    std::string read = read_all(c.text, InputStream::kReadBlock, 2);
    EXPECT_EQ(read.substr(0, read.find("module")),
              "status " + std::to_string(PARSE_ERROR) + "\n" + c.console);
  }
}

// A byte-order mark that begins the input reads as white space, however
// the reads split it: trees, diagnostics and the kept preamble are those of
// the text without it, and columns on its line count its three bytes. Only
// the first three bytes of the input are looked at.
TEST(ReadingPaths, ByteOrderMarkAtTheStartReadsAsWhiteSpace) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string texts[] = {
      "// note\n//second\nstruct m { int a; };\n",
      "struct m { int 9; };\n",
      "//",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string without = read_all(text);
    EXPECT_EQ(read_all(mark + text), without);
    for (std::size_t block : test::kBlockSizes) {
      EXPECT_EQ(read_all(mark + text, block), without) << "block " << block;
    }
    // A second mark, or one behind a blank, is no white space.
    std::string late = read_all(" " + mark + text);
    EXPECT_EQ(read_all(mark + mark + text), late);
    EXPECT_NE(late.find("error"), std::string::npos) << late;
  }
  test::TempDir dir;
  fs::path file = dir.file("t.tdl", mark + texts[0]);
  test::Run run;
  std::string from_file = describe(run, parse_file(run.state, file.string().c_str()));
  EXPECT_EQ(from_file, read_all(texts[0]));
  EXPECT_NE(from_file.find("preamble ' note\n"), std::string::npos) << from_file;

  for (const std::string& prefix : {std::string(), mark}) {
    test::Run columns_run;
    std::vector<std::int32_t> columns;
    DiagnosticObserver observe = [&](const Diagnostic& d) { columns.push_back(d.place.column); };
    columns_run.state.observer = &observe;
    columns_run.parse("t.tdl", prefix + texts[1]);
    EXPECT_EQ(columns, std::vector<std::int32_t>{static_cast<std::int32_t>(16 + prefix.size())});
  }
}

}  // namespace
}  // namespace tdl
