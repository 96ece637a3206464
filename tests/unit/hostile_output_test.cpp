// Hostile output: table names that C, C++ or the run-time library already
// use, headers of tables whose names differ only in capitals, tables far
// larger than their definitions, and a table and its header written as one.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "generator/table_name.h"
#include "model/console.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

// One run through the program's entry with these arguments; returns the
// console.
std::string run_main(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tdlpos");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Console console = captured_console();
  tdl_main(static_cast<int>(arguments.size()), argv.data(), ReadOptions{}, &console);
  return console_take(console);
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

}  // namespace
}  // namespace tdl
