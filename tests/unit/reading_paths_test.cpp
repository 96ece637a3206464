// The reader takes tokens and raw words straight from its buffer when a
// whole token's worth of bytes is buffered, and character by character
// otherwise. Both ways must read every file alike: same trees, same
// diagnostics on the same lines.

#include <gtest/gtest.h>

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

enum class Source { kMemory, kFile };

// Console and trees of one file, read from memory or from the named file;
// diagnostics name the file either way.
std::string read_all(const std::string& text, bool characters_only,
                     const fs::path& ap_file = "t.tdl", Source source = Source::kMemory,
                     std::size_t block_size = ReadOptions{}.block_size) {
  ReadOptions options;
  options.characters_only = characters_only;
  options.block_size = block_size;
  test::Run run;
  int status = source == Source::kMemory ? parse_memory(run.state, ap_file.string().c_str(),
                                                        text.data(), text.size(), 1, options)
                                         : parse_file(run.state, ap_file.string().c_str(), options);
  std::string out = "status " + std::to_string(status) + "\n" + run.console();
  for (const Module* m = run.state.modules; m != nullptr; m = m->next) {
    out += std::string("module '") + m->name + "'\n" + test::dump_tree(m->elements) +
           lines_of(m->elements);
    for (const Plug* p = m->plugs; p != nullptr; p = p->next) {
      out += "plug\n" + test::dump_tree(p->elements) + lines_of(p->elements);
      for (const PlugTarget* t = p->targets; t != nullptr; t = t->next) {
        out += std::string("into ") + t->path + " @" + std::to_string(t->line) + "\n";
      }
    }
  }
  return out;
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

TEST(ReadingPaths, BufferedAndCharacterReadingAgree) {
  std::vector<std::string> files = definition_files();
  ASSERT_GT(files.size(), 20u);
  // Tokens made to touch comments, line breaks and NUL bytes, and a text so
  // long that some tokens end exactly where the buffered bytes stop counting
  // as a whole token's worth.
  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"", ""},       {" ", "/* c */"}, {" ", "//x\n"},    {" ", "/"},
      {";", "/**/;"}, {"\n", "\t\r\n"}, {"\n", "\n \n\n"}, {" ", std::string(" \0", 2)},
  };
  int compared = 0;
  for (const std::string& file : files) {
    for (const auto& [from, to] : rewrites) {
      std::string text = from.empty() ? file : replace_all(file, from, to);
      // Blanks behind the text give every token in it a full buffer; a
      // second copy with fewer blanks puts the last tokens at the edge.
      for (std::size_t blanks : {300u, 100u, 129u, 131u}) {
        std::string padded = text + std::string(blanks, ' ');
        EXPECT_EQ(read_all(padded, false), read_all(padded, true))
            << "rewrite '" << from << "' -> '" << to << "', " << blanks << " blanks:\n"
            << padded;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, static_cast<int>(files.size() * rewrites.size() * 4));
}

// Numbers and dots in the spellings that the buffered reader takes itself
// (plain decimals, a lone 0, up to three dots) next to those it leaves to the
// character reader, and at the ends of a token's room.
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
  };
  for (const std::string& clause : clauses) {
    for (std::size_t blanks : {300u, 129u, 131u}) {
      std::string text = "struct s {\n  " + clause + "\n};\n" + std::string(blanks, ' ');
      EXPECT_EQ(read_all(text, false), read_all(text, true)) << text;
    }
  }
}

// A file is read in blocks; every kind of token and comment is made to
// straddle the end of a block, among them comments, names and numbers longer
// than the bytes the reader keeps in view. Besides the real block size, the
// file is read in blocks so small that nearly every read ends inside a token.
TEST(ReadingPaths, TokensAndCommentsAcrossReadBlocksReadAlike) {
  const std::string snippet = "int <0..12> a [1..*]; // x y\n/* z */ ^7 t-u 0x1F ...;\n//" +
                              std::string(150, 'c') + "\n/*" + std::string(150, '*') + "/\n" +
                              "int\n    " + std::string(130, 'b') + ";\nint\n        " +
                              std::string(140, '9') + ";\n";
  const std::size_t real_block = ReadOptions{}.block_size;
  test::TempDir dir;
  for (std::size_t block : {real_block, std::size_t{131}, std::size_t{200}, std::size_t{64}}) {
    std::string body;
    while (body.size() < (block == real_block ? block + 4096 : 3 * snippet.size())) body += snippet;
    for (std::size_t shift = 0; shift < snippet.size(); ++shift) {
      std::string text = "struct s {\n" + std::string(shift, ' ') + body + "};\n";
      fs::path file = dir.file("t.tdl", text);
      std::string buffered = read_all(text, false, file, Source::kFile, block);
      std::string by_characters = read_all(text, true, file, Source::kFile, block);
      EXPECT_EQ(buffered, by_characters) << "block " << block << ", shift " << shift;
      // The blocks are never seen from outside: a file reads as its text does.
      if (block != real_block) {
        EXPECT_EQ(buffered, read_all(text, false, file)) << "block " << block;
      }
    }
  }
}

}  // namespace
}  // namespace tdl
