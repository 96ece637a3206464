// Deep, large and truncated inputs, generated here rather than stored. Each
// must end with the messages and the table the format rules give, without
// exhausting the stack or taking time that grows faster than the input.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "reader/context.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBanner = "tdlpos version 0.90\n\n";
constexpr std::string_view kPremature = "Premature end-of-file encountered";

using test::read_file;
using test::TempDir;

struct Compiled {
  std::string console;
  bool written = false;
  std::string table;  // the generated file from its include line on
};

// Runs the program as "main.tdl [+ libN.tdl ...] out.c" over files written
// into a fresh directory, with the console captured.
Compiled compile(const std::vector<std::string>& files) {
  TempDir dir;
  std::vector<std::string> arguments{"tdlpos"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path path = dir.path() / (i == 0 ? "main.tdl" : "lib" + std::to_string(i) + ".tdl");
    std::ofstream(path, std::ios::binary) << files[i];
    if (i > 0) arguments.emplace_back("+");
    arguments.push_back(path.string());
  }
  fs::path output = dir.path() / "out.c";
  arguments.push_back(output.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Console console = captured_console();
  int status = tdl_main(static_cast<int>(argv.size() - 1), argv.data(), &console);
  Compiled result;
  result.console = console_take(console);
  EXPECT_EQ(status, 0);
  if (fs::exists(output)) {
    result.written = true;
    std::string text = read_file(output);
    std::size_t include = text.find("#include \"tdl-lib.h\"\n");
    result.table = include == std::string::npos ? text : text.substr(include);
  }
  return result;
}

// Rows of the table, laid out as the format prescribes: a prefix with the row
// number, then cells that start at columns 25 and 50 after the prefix.
std::string prefix(int row) {
  char text[32];
  std::snprintf(text, sizeof text, "/* %3d */    ", row);
  return text;
}

void pad(std::string& cells, std::size_t column) {
  if (cells.size() < column) cells.append(column - cells.size(), ' ');
}

std::string header_row(int row, bool is_struct, int untagged, const std::string& name) {
  std::string cells = is_struct ? "gtdl_is_struct, " : "gtdl_is_union, ";
  pad(cells, 25);
  cells += "(stdl_tag_info*) " + std::to_string(untagged) + ", ";
  pad(cells, 50);
  return prefix(row) + cells + " // " + name + "\n";
}

// pointer < 0: a scalar member. link empty: an inline member.
std::string member_row(int row, const std::string& tag, const std::string& table, int pointer,
                       const std::string& link = "") {
  std::string cells = tag.empty() ? "gtdl_is_untagged, " : "\"" + tag + "\", ";
  pad(cells, 25);
  if (pointer < 0) return prefix(row) + cells + "NULL,\n";
  cells += "&" + table + "[" + std::to_string(pointer) + "],";
  if (!link.empty()) {
    pad(cells, 50);
    cells += " // " + link;
  }
  return prefix(row) + cells + "\n";
}

std::string table_text(const std::string& table, const std::string& rows) {
  return "#include \"tdl-lib.h\"\n\nstruct stdl_tag_info " + table + "[] = {\n" + rows +
         "             gtdl_is_struct, NULL };\n\n";
}

std::string totals(int errors) {
  return std::string(kBanner) + std::to_string(errors) + " error(s), 0 warning(s)\n";
}

std::string unreferenced(const std::string& name) {
  char text[128];
  std::snprintf(text, sizeof text, "Warning: %-15s : has not been referenced\n", name.c_str());
  return text;
}

int count(std::string_view text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

constexpr int kLarge = 100000;

TEST(DeepInput, HundredThousandNestedBlocks) {
  std::string text;
  for (int i = 0; i < kLarge; ++i) text += "struct s" + std::to_string(i) + " {\n";
  text += "int int;\n";  // the renaming walk has to reach the bottom too
  for (int i = 0; i < kLarge; ++i) text += "};\n";

  Compiled result = compile({text});
  EXPECT_EQ(result.console, totals(0) + "Warning (Line:" + std::to_string(kLarge + 1) +
                                "): Changed name 'int' to 'int_' to avoid C/C++ keyword name "
                                "clash\n");
  ASSERT_TRUE(result.written);
  std::string rows;
  for (int i = 0; i + 1 < kLarge; ++i) {
    rows += header_row(2 * i, true, 0, "s" + std::to_string(i));
    rows += member_row(2 * i + 1, "s" + std::to_string(i + 1), "mtdl_s0", 2 * i + 2);
  }
  rows += header_row(2 * kLarge - 2, true, 0, "s" + std::to_string(kLarge - 1));
  rows += member_row(2 * kLarge - 1, "int", "mtdl_s0", -1);
  EXPECT_TRUE(result.table == table_text("mtdl_s0", rows));
}

TEST(DeepInput, HundredThousandOpenBlocksAtTheEndOfTheFile) {
  std::string text;
  for (int i = 0; i < kLarge; ++i) text += "struct s" + std::to_string(i) + " {\n";

  test::Run run;
  EXPECT_EQ(run.parse("open.tdl", text), PARSE_PREMATURE_EOF);
  std::string expected;
  const std::string line =
      "open.tdl(" + std::to_string(kLarge + 1) + ") : error: " + std::string(kPremature) + "\n";
  for (int i = 0; i <= kLarge; ++i) expected += line;
  EXPECT_TRUE(run.console() == expected);
  EXPECT_EQ(run.state.error_count, kLarge + 1);

  Compiled result = compile({text});
  EXPECT_EQ(count(result.console, kPremature), kLarge + 1);
  EXPECT_NE(result.console.find("\n" + std::to_string(kLarge + 1) + " error(s), 0 warning(s)\n"),
            std::string::npos);
  EXPECT_FALSE(result.written);
}

TEST(DeepInput, ChainOfHundredThousandLinkedStructures) {
  std::string text;
  for (int i = 0; i + 1 < kLarge; ++i) {
    text += "struct s" + std::to_string(i) + " { s" + std::to_string(i + 1) + " next; };\n";
  }
  text += "struct s" + std::to_string(kLarge - 1) + " { int x; };\n";

  Compiled result = compile({text});
  EXPECT_EQ(result.console, totals(0));  // every definition after the first is linked to
  ASSERT_TRUE(result.written);
  std::string rows;
  for (int i = 0; i + 1 < kLarge; ++i) {
    rows += header_row(2 * i, true, 0, "s" + std::to_string(i));
    rows += member_row(2 * i + 1, "next", "mtdl_s0", 2 * i + 2, "s" + std::to_string(i + 1));
  }
  rows += header_row(2 * kLarge - 2, true, 0, "s" + std::to_string(kLarge - 1));
  rows += member_row(2 * kLarge - 1, "x", "mtdl_s0", -1);
  EXPECT_TRUE(result.table == table_text("mtdl_s0", rows));
}

// One plug with 100,000 paths into the same nested structure, a few of
// which name nothing: the copies pile up behind the structure's member, the
// failures are reported from the last path to the first, and every copy
// after the first repeats its tag and name.
TEST(DeepInput, HundredThousandPlugTargetsIntoOneStructure) {
  std::string text = "struct M { struct a { int x; }; };\nplug int p; into\n";
  const int first_target_line = 3;
  int missing = 0;
  std::string errors;
  for (int i = 0; i < kLarge; ++i) {
    bool absent = i % 25000 == 7;
    text += absent ? "M.nosuch" : "M.a";
    text += i + 1 < kLarge ? ",\n" : ";\n";
    if (absent) {
      ++missing;
      errors.insert(0, "Error (Line: " + std::to_string(first_target_line + i) +
                           "): Unable to locate definition -M.nosuch-\n");
    }
  }

  std::string duplicates;
  for (int i = 1; i < kLarge - missing; ++i) duplicates += test::duplicate_member(2, "p", "a", 2);

  Compiled result = compile({text});
  EXPECT_TRUE(result.console == totals(0) + errors + duplicates);
  ASSERT_TRUE(result.written);
  std::string rows = header_row(0, true, 0, "M") + member_row(1, "a", "mtdl_M", 2) +
                     header_row(2, true, 0, "a") + member_row(3, "x", "mtdl_M", -1);
  for (int i = 0; i < kLarge - missing; ++i) rows += member_row(4 + i, "p", "mtdl_M", -1);
  EXPECT_TRUE(result.table == table_text("mtdl_M", rows));
}

TEST(DeepInput, HundredThousandPlugTargetsEachADefinition) {
  std::string text;
  for (int i = 0; i < kLarge; ++i) text += "struct t" + std::to_string(i) + " { int a; };\n";
  text += "plug int p; into ";
  for (int i = 0; i < kLarge; ++i) text += (i ? ", t" : "t") + std::to_string(i);
  text += ";\n";

  Compiled result = compile({text});
  std::string expected_console = totals(0);
  std::string rows;
  for (int i = 0; i < kLarge; ++i) {
    std::string name = "t" + std::to_string(i);
    if (i > 0) expected_console += unreferenced(name);
    rows += header_row(3 * i, true, 0, name) + member_row(3 * i + 1, "a", "mtdl_t0", -1) +
            member_row(3 * i + 2, "p", "mtdl_t0", -1);
  }
  EXPECT_TRUE(result.console == expected_console);
  ASSERT_TRUE(result.written);
  EXPECT_TRUE(result.table == table_text("mtdl_t0", rows));
}

// Every structure links twice to the next one and the last links back to
// the first: a walk that followed every path would visit the last one 2^39
// times. The keyword clash in the last structure is reported once.
TEST(DeepInput, FortyLevelsEachLinkingTwiceToTheNext) {
  constexpr int kLevels = 40;
  std::string text;
  for (int i = 0; i + 1 < kLevels; ++i) {
    std::string next = "s" + std::to_string(i + 1);
    text += "struct s" + std::to_string(i) + " {\n  " + next + " a;\n  " + next + " b;\n};\n";
  }
  const int keyword_line = 4 * (kLevels - 1) + 2;
  text += "struct s" + std::to_string(kLevels - 1) + " {\n  int int;\n  s0 back;\n};\n";

  Compiled result = compile({text});
  EXPECT_EQ(result.console, totals(0) + "Warning (Line:" + std::to_string(keyword_line) +
                                "): Changed name 'int' to 'int_' to avoid C/C++ keyword name "
                                "clash\n");
  ASSERT_TRUE(result.written);
  std::string rows;
  for (int i = 0; i + 1 < kLevels; ++i) {
    std::string next = "s" + std::to_string(i + 1);
    rows += header_row(3 * i, true, 0, "s" + std::to_string(i)) +
            member_row(3 * i + 1, "a", "mtdl_s0", 3 * i + 3, next) +
            member_row(3 * i + 2, "b", "mtdl_s0", 3 * i + 3, next);
  }
  const int last = 3 * (kLevels - 1);
  rows += header_row(last, true, 0, "s" + std::to_string(kLevels - 1)) +
          member_row(last + 1, "int", "mtdl_s0", -1) +
          member_row(last + 2, "back", "mtdl_s0", 0, "s0");
  EXPECT_EQ(result.table, table_text("mtdl_s0", rows));
}

// A plug whose body would be grafted into a list inside its own body: the
// copy would contain itself. Such a path is refused, the other path is
// grafted and the table is written.
TEST(DeepInput, GraftCycleIsRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X.s.t", "struct X { int x; };\nplug struct s { struct t { int a; }; };\ninto X.s.t, X;\n"},
      {"X.s", "struct X { int x; };\nplug struct s { struct t { int a; }; };\ninto X.s, X;\n"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    Compiled result = compile({text});
    EXPECT_EQ(
        result.console,
        totals(0) + "Error (Line: 3): Illegal recursive plug extension into -" + path + "-\n");
    ASSERT_TRUE(result.written);
    std::string rows = header_row(0, true, 0, "X") + member_row(1, "x", "mtdl_X", -1) +
                       member_row(2, "s", "mtdl_X", 3) + header_row(3, true, 0, "s") +
                       member_row(4, "t", "mtdl_X", 5) + header_row(5, true, 0, "t") +
                       member_row(6, "a", "mtdl_X", -1);
    EXPECT_EQ(result.table, table_text("mtdl_X", rows));
  }
}

TEST(DeepInput, TenMegabytesOfNulBytes) {
  const std::string text(10 * 1024 * 1024, '\0');
  test::Run run;
  EXPECT_EQ(run.parse("nul.tdl", text), PARSE_PREMATURE_EOF);
  // A NUL byte is a word with an empty text: it starts a link that cannot be
  // one, and the skip that follows runs to the end of the file.
  EXPECT_EQ(run.console(),
            "nul.tdl(1) : error: Illegal link reference format: \n"
            "nul.tdl(1) : error: Premature end-of-file encountered\n");

  Compiled result = compile({text});
  EXPECT_NE(result.console.find(") : error: Premature end-of-file encountered\n2 error(s), 0 "
                                "warning(s)\n"),
            std::string::npos);
  EXPECT_FALSE(result.written);
}

// A file that uses every construct, cut at every byte. Wherever the cut
// leaves a block open, each open block reports the early end once and the
// file is not read as sound; wherever the cut falls between top-level
// statements nothing is reported at all.
TEST(DeepInput, FileCutAtEveryByte) {
  const std::string text =
      "// orders.tdl: main definition file\n"
      "module orders\n"
      "import common;\n"
      "extends base;\n"
      "\n"
      "struct order as ord {\n"
      "    ascii comment as ?;            // untagged, so it comes first\n"
      "    int <1..^24> number as no;\n"
      "    date placed as dt;\n"
      "    common::address delivery as addr;\n"
      "    item lines [1..*] as ln;\n"
      "    const <0x0100> version as ver;\n"
      "    /* extension group */ [\n"
      "    unicode note [0..1] as nt;\n"
      "    bool flags [*] as fl;\n"
      "    ]\n"
      "};\n"
      "\n"
      "struct item {\n"
      "    int <-100..100> delta as d;\n"
      "    bytearray data [16] as dat plugin;\n"
      "    union payment as pay {\n"
      "        ipv4addr host as h4;\n"
      "        ipv6addr host6 as h6;\n"
      "    };\n"
      "    embedded blob [2..7]; void nothing; unquoted-ascii raw; unicode u;\n"
      "};\n"
      "\n"
      "plug\n"
      "    time at as tm;\n"
      "    struct extra as ex { int v; };\n"
      "into order, common::address;\n";
  {
    test::Run run;
    ASSERT_EQ(run.parse("cut.tdl", text), PARSE_OK);
    ASSERT_EQ(run.console(), "");
  }

  // Open blocks below the top level at each offset: braces outside comments,
  // and a plug body from its keyword to its into keyword.
  std::vector<int> open_below(text.size() + 1, 0);
  {
    int braces = 0;
    bool plug = false;
    auto is_word_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
             c == ':';
    };
    auto keyword_at = [&](std::size_t at, std::string_view word) {
      return text.compare(at, word.size(), word) == 0 && (at == 0 || !is_word_char(text[at - 1])) &&
             (at + word.size() >= text.size() || !is_word_char(text[at + word.size()]));
    };
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t next = i + 1;
      if (text.compare(i, 2, "//") == 0) {
        next = text.find('\n', i) + 1;
      } else if (text.compare(i, 2, "/*") == 0) {
        next = text.find("*/", i + 2) + 2;
      } else if (text[i] == '{') {
        ++braces;
      } else if (text[i] == '}') {
        --braces;
      } else if (keyword_at(i, "plug")) {
        next = i + 4;
        plug = true;
      } else if (keyword_at(i, "into")) {
        next = i + 4;
        plug = false;
      }
      // Cut inside a comment or a keyword, the file has the blocks open
      // before it.
      for (std::size_t j = i + 1; j < next; ++j) open_below[j] = open_below[i];
      open_below[next] = braces + (plug ? 1 : 0);
      i = next;
    }
  }

  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes: ..." +
                 text.substr(cut < 20 ? 0 : cut - 20, cut < 20 ? cut : 20));
    test::Run run;
    int status = run.parse("cut.tdl", std::string_view(text).substr(0, cut));
    std::string console = run.console();
    int premature = count(console, kPremature);
    int errors = count(console, ") : error: ");
    EXPECT_EQ(errors, run.state.error_count);
    EXPECT_EQ(status == PARSE_OK, errors == 0);
    EXPECT_EQ(status == PARSE_PREMATURE_EOF, premature > 0);
    if (open_below[cut] > 0) {
      EXPECT_EQ(premature, open_below[cut] + 1);
    } else {
      EXPECT_LE(premature, 1);
    }
    if (premature > 0) {
      // The early end is the last thing reported, once per block.
      const std::string tail = ") : error: " + std::string(kPremature) + "\n";
      std::size_t at = console.size();
      for (int i = 0; i < premature; ++i) {
        ASSERT_GE(at, tail.size());
        EXPECT_EQ(console.compare(at - tail.size(), tail.size(), tail), 0);
        at = console.rfind('\n', at - tail.size());
        at = at == std::string::npos ? 0 : at + 1;
      }
    }
    if (status == PARSE_OK) {
      // What was read without error also goes through the rest of the run.
      EXPECT_EQ(run.resolve({}), run.state.modules->elements != nullptr ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace tdl
