// Hostile output: table names that C, C++ or the run-time library already
// use, headers of tables whose names differ only in capitals, tables far
// larger than their definitions, and a table and its header written as one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/tdlpos.h"
#include "generator/table_name.h"
#include "generator/tagtable.h"
#include "model/console.h"
#include "resolution/tdlpostparse.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

// One run through the program's entry with these arguments; returns the
// console.
std::string run_main(std::vector<std::string> arguments) {
  return test::run_main(std::move(arguments)).console;
}

// Every name that tdl-lib.h declares at file scope or as a macro, read from
// the header itself so that a name added to it later is checked too.
TEST(TableNames, WhatTheRunTimeHeaderDeclaresIsTaken) {
  std::string header = test::read_file(fs::path(TDL_SOURCE_DIR) / "runtime" / "tdl-lib.h");
  // Comments name rows and tables that are no declarations.
  header = std::regex_replace(header, std::regex(R"(/\*[^*]*\*+([^/*][^*]*\*+)*/)"), " ");
  const std::regex kDeclared[] = {
      std::regex(R"(#\s*(?:define|ifdef|ifndef)\s+(\w+))"),
      std::regex(R"((\w+)\s*\(\s*const stdl_tag_info)"),  // functions
      std::regex(R"(extern const char (\w+)\[)"),
      std::regex(R"(typedef struct (\w+))"),
      std::regex(R"(\}\s*(\w+)\s*;)"),
  };
  std::set<std::string> names;
  for (const std::regex& declared : kDeclared) {
    for (std::sregex_iterator it(header.begin(), header.end(), declared), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  // Its guard, three macros, three markers, the typedef, ten functions.
  EXPECT_GE(names.size(), 18u);
  for (const std::string& name : names) {
    EXPECT_FALSE(table_name_is_free(name)) << name;
    // Refused as that name: the same with one more letter is free (names
    // the compiler reserves, such as __cplusplus, stay reserved).
    if (name[0] != '_') {
      EXPECT_TRUE(table_name_is_free(name + "s")) << name;
    }
  }
}

// Headers of tables whose names differ only in capitals are included
// together: each keeps its declaration, so their guards differ.
TEST(HeaderGuards, NamesThatDifferInCapitalsDeclareTogether) {
  test::TempDir dir;
  fs::path input = dir.file("m.tdl", "struct m { int a; };\n");
  const char* const kNames[] = {"shop_tags", "Shop_Tags", "SHOP_TAGS", "shop_tagS", "shop_tags_h"};
  std::string consumer;
  std::string sum = "int rows_sum = 0";
  for (const char* name : kNames) {
    std::string header = std::string(name) + ".h";
    std::string console =
        run_main({"-s", name, "-H", (dir.path() / header).string(), input.string(),
                  (dir.path() / (std::string(name) + ".c")).string()});
    EXPECT_EQ(console, "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n") << name;
    consumer += "#include \"" + header + "\"\n";
    sum += std::string(" + ") + name + "_ROWS + (int)sizeof " + name + "[0].tag";
  }
  fs::path source = dir.file("consumer.c", consumer + sum + ";\n");
  EXPECT_EQ(test::compile_problems(source, "rows_sum"), "") << consumer;
}

// The command line of a golden case: its definition files, its output file,
// its -s name and -c, as the driver reads them; false for a run that writes
// no table.
struct GoldenRun {
  std::vector<std::string> files;  // the main file first
  std::string output;
  std::string table_name;  // empty: the default
  bool const_table = false;
};

bool golden_run(const fs::path& case_dir, GoldenRun& ap_run) {
  std::ifstream args(case_dir / "args");
  std::vector<std::string> words;
  for (std::string line; std::getline(args, line);) words.push_back(line);
  std::size_t at = 0;
  while (at < words.size() && !words[at].empty() && words[at][0] == '-') {
    char flag = words[at].size() > 1 ? words[at][1] : '\0';
    if (flag == '?') return false;
    if (flag == 'c') ap_run.const_table = true;
    bool takes_next = flag == 's' || flag == 'H' || words[at] == "--diagnostics-json";
    if (takes_next && at + 1 < words.size() && flag == 's') ap_run.table_name = words[at + 1];
    at += takes_next ? 2 : 1;
  }
  if (at + 2 > words.size()) return false;
  ap_run.files.push_back(words[at++]);
  while (words.size() - at >= 2 && words[at][0] == '+') {
    ap_run.files.push_back(words[at + 1]);
    at += 2;
  }
  if (at >= words.size()) return false;
  ap_run.output = words[at];
  return fs::is_regular_file(case_dir / "expected" / ap_run.output);
}

// The size known before writing is the size of the table each golden case
// wrote: headers with libraries and preambles, escaped and long tags, long
// table names, links, plugs, empty blocks and a thousand rows.
TEST(TableBytes, SizeKnownBeforeWritingIsTheSizeOfEachGoldenTable) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TDL_SOURCE_DIR) / "tests" / "golden")) {
    GoldenRun golden;
    if (!entry.is_directory() || !golden_run(entry.path(), golden)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    test::Run run;
    bool read = true;
    for (const std::string& file : golden.files) {
      fs::path text = entry.path() / "in" / file;
      read = read && fs::is_regular_file(text) && run.parse(file, test::read_file(text)) == 0;
    }
    if (!read) continue;
    run.state.input_path = golden.files[0].c_str();
    if (!golden.table_name.empty()) run.state.table_name = golden.table_name.c_str();
    run.state.const_table = golden.const_table;
    if (resolve_definitions(run.state) == 0) continue;
    std::int64_t written =
        static_cast<std::int64_t>(fs::file_size(entry.path() / "expected" / golden.output));
    EXPECT_EQ(table_file_bytes(run.state, table_name_of(run.state)), written);
    // The bound that spares most runs the exact count is one.
    EXPECT_GE(table_bytes_bound(run.state, count_table_rows(run.state), table_name_of(run.state)),
              written);
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

// Schemas made to reach what the golden tables do not: seven-digit rows and
// untagged counts, pointers to the last of many blocks of a shared list,
// a link to an empty structure with a long table name, tags of every
// escape, and spliced and CR-broken preamble lines.
TEST(TableBytes, SizeKnownBeforeWritingIsTheSizeWritten) {
  std::string untagged = "struct wide {\n";
  for (int i = 0; i < 1000000; ++i) untagged += "int u" + std::to_string(i) + " as ?;\n";
  untagged += "};\n";
  std::string ladder =
      "struct A { int z as q\"b\\\\s?\?!; };\nplug struct s { int v as a?\?\xc3\xa9?\?\?-b; }; "
      "into A;\n";
  std::string path = "A.s";
  for (int level = 2; level <= 12; ++level) {
    ladder += "plug struct s { int v; A back; }; into " + path + ", " + path + ";\n";
    path += ".s";
  }
  struct SizeCase {
    const char* what;
    std::string main;
    std::string library;  // empty: none
    std::string table_name;
    bool const_table = false;  // -c: the opening line holds the bound
  };
  const SizeCase kCases[] = {
      {"a million untagged members", untagged, "", ""},
      {"a plug ladder of shared lists linking back", ladder, "", ""},
      {"a link to an empty structure, a long name",
       "// one\\\n// two\r three\\ \n// ?\?/\nstruct m { e link; struct inner { }; };\n",
       "struct e { };\nstruct unused { m back; };\n", std::string(3000, 'T')},
      {"a const table of nine rows, whose bound has two digits",
       "struct m { int a; int b; int c; int d; int e; int f; int g; int h; };\n", "", "", true},
  };
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::Run run;
    fs::path main = dir.file("m.tdl", c.main);
    ASSERT_EQ(run.parse(main.string(), c.main), 0) << run.console();
    fs::path library = dir.file("lib\nrary.tdl", c.library);
    if (!c.library.empty()) {
      ASSERT_EQ(run.parse(library.string(), c.library), 0);
    }
    run.console();
    run.state.input_path = main.c_str();
    if (!c.table_name.empty()) run.state.table_name = c.table_name.c_str();
    run.state.const_table = c.const_table;
    ASSERT_EQ(resolve_definitions(run.state), 1);
    std::int64_t bytes = table_file_bytes(run.state, table_name_of(run.state));
    fs::path output = dir.path() / "out.c";
    write_tag_table(run.state, output.c_str());
    ASSERT_TRUE(fs::exists(output)) << run.console();
    EXPECT_EQ(bytes, static_cast<std::int64_t>(fs::file_size(output)));
    EXPECT_GE(table_bytes_bound(run.state, count_table_rows(run.state), table_name_of(run.state)),
              bytes);
    // Measuring leaves the lists as it found them.
    EXPECT_EQ(table_file_bytes(run.state, table_name_of(run.state)), bytes);
  }
}

// Plugs grafted twice into each other's copies, with tags of 31 two-byte
// characters that are written as octal escapes: about 400 bytes of table
// for each row, 3 * 2^levels rows, from a few KB of definitions.
std::string escaped_ladder(int levels) {
  std::string tag;
  for (int i = 0; i < 31; ++i) tag += "\xc3\xa9";
  std::string text = "struct A { int z; };\nplug struct s { int v as " + tag + "; }; into A;\n";
  std::string path = "A.s";
  for (int level = 2; level <= levels; ++level) {
    text += "plug struct s { int v as " + tag + "; }; into " + path + ", " + path + ";\n";
    path += ".s";
  }
  return text;
}

// A table is refused for its bytes only when it is both larger than 64 MiB
// and larger than 64 times its definitions.
TEST(TableBytes, RefusedWhenLargeAndFarLargerThanItsDefinitions) {
  struct BoundCase {
    const char* what;
    int levels;
    std::uint64_t more_input;  // bytes added to those read, as if more files were
    bool refused;
  };
  const BoundCase kCases[] = {
      {"105 MB from 2.4 KB", 18, 0, true},
      {"105 MB from 2 MB", 18, 2 << 20, false},
      {"53 MB from 2.3 KB", 17, 0, false},
  };
  for (const BoundCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::Run run;
    std::string text = escaped_ladder(c.levels);
    ASSERT_EQ(run.parse("m.tdl", text), 0);
    run.console();
    run.state.input_path = "m.tdl";
    ASSERT_EQ(resolve_definitions(run.state), 1);
    run.state.definition_bytes += c.more_input;
    std::int64_t bytes = table_file_bytes(run.state, table_name_of(run.state));
    // 18 levels are beyond 64 MiB, 17 are not.
    ASSERT_EQ(bytes > (std::int64_t{64} << 20), c.levels == 18) << bytes;
    write_tag_table(run.state, "/dev/null");
    std::string expected = c.refused ? "Error: Tag table for -/dev/null- would take " +
                                           std::to_string(bytes) + " bytes for " +
                                           std::to_string(text.size() + c.more_input) +
                                           " bytes of definitions; not written\n"
                                     : "";
    // Each doubled level repeats its structure in one list, once.
    std::string duplicates;
    for (int level = 2; level <= c.levels; ++level) {
      duplicates += test::duplicate_member(level + 1, "s", "s", level + 1);
    }
    EXPECT_EQ(run.console(), duplicates + expected);
    EXPECT_EQ(run.state.error_count, c.levels - 1 + (c.refused ? 1 : 0));
  }
}

// With -H the table and its header are one commit: both are written to
// temporaries and moved into place only when both are whole, so a failure
// of either leaves both old files. Paths are compared by where they would
// land, also before either exists.
TEST(HeaderCommit, BothFilesOrNeither) {
  const std::string old_table =
      "//\n//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\nold table\n";
  const std::string old_header =
      "//\n//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\nold header\n";
  struct CommitCase {
    const char* what;
    std::string table;  // "@" stands for the scratch folder
    std::string header;
    bool earlier_table;   // out.c holds an earlier table
    std::string console;  // after the totals line
    bool table_replaced;
    bool header_replaced;
  };
  const CommitCase kCases[] = {
      {"both written", "@/out.c", "@/out.h", true, "", true, true},
      {"a header that cannot be written", "@/out.c", "/dev/full", true,
       "Unable to write file: /dev/full\n", false, false},
      {"a header that cannot be opened", "@/out.c", "@/missing/out.h", true,
       "Unable to open file: @/missing/out.h\n", false, false},
      {"a table that cannot be written", "/dev/full", "@/out.h", true,
       "Unable to write file: /dev/full\n", false, false},
      {"a header through a symlinked folder at the table not yet written", "@/out.c", "@/dl/out.c",
       false, "Error: Header file -@/dl/out.c- is the output file; not written\n", false, false},
      {"a header that is an input", "@/out.c", "@/m.tdl", true,
       "Error: Header file -@/m.tdl- is an input file; not written\n", false, false},
  };
  for (const CommitCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto at = [&dir](std::string text) {
      for (std::size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i)) {
        text.replace(i, 1, dir.path().string());
      }
      return text;
    };
    fs::path input = dir.file("m.tdl", "struct m { int a; };\n");
    if (c.earlier_table) dir.file("out.c", old_table);
    dir.file("out.h", old_header);
    fs::create_directory_symlink(".", dir.path() / "dl");
    std::string console = run_main({"-H", at(c.header), input.string(), at(c.table)});
    EXPECT_EQ(console, "tdlpos version 0.90\n\n0 error(s), 0 warning(s)\n" + at(c.console));
    std::string table = test::read_file(dir.path() / "out.c");
    if (c.table_replaced) {
      EXPECT_NE(table.find("struct stdl_tag_info mtdl_m[] = {"), std::string::npos) << table;
    } else {
      EXPECT_EQ(table, c.earlier_table ? old_table : "");
    }
    std::string header = test::read_file(dir.path() / "out.h");
    if (c.header_replaced) {
      EXPECT_NE(header.find("enum { mtdl_m_ROWS = 2 };"), std::string::npos) << header;
    } else {
      EXPECT_EQ(header, old_header);
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace tdl
