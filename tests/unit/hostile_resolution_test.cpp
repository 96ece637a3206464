// Crafted inputs against resolution and the table writer: tables far larger
// than their input, table names that are no C identifier, references along
// link chains, and names crafted to collide in the name index. Every table
// that is written is compiled with the C compiler, and `nm` must show the
// table as its only symbol.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "generator/output.h"
#include "generator/tagtable.h"
#include "reader/context.h"
#include "resolution/passes.h"
#include "resolution/tdlpostparse.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

// n levels of plugs, each grafted twice into every copy of the previous one:
// 3 * 2^n - 1 rows from 2n + 2 elements (A, z, and s, v per level), and
// `extra` behind the plugs. Every level is named s, so that a path takes two
// characters per level (the first s of each list is the next level's).
std::string doubling_ladder(int levels, const std::string& extra = "") {
  std::string text = "struct A { int z; };\nplug struct s { int v; }; into A;\n";
  std::string path = "A.s";
  for (int level = 2; level <= levels; ++level) {
    text += "plug struct s { int v; }; into " + path + ", " + path + ";\n";
    path += ".s";
  }
  return text + extra;
}

// Every doubled level of a ladder repeats its s in one list, once.
std::string ladder_duplicates(int levels) {
  std::string text;
  for (int level = 2; level <= levels; ++level) {
    text += test::duplicate_member(level + 1, "s", "s", level + 1);
  }
  return text;
}

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(popen failed)";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

// The global symbols a generated file defines once compiled, one per line,
// or the compiler's complaint.
std::string compiled_symbols(const fs::path& source) {
  fs::path object = source;
  object.replace_extension(".o");
  std::string compile = "gcc -std=c99 -c -I'" TDL_SOURCE_DIR "/runtime' '" + source.string() +
                        "' -o '" + object.string() + "' 2>&1";
  std::string complaint = run_command(compile);
  if (!complaint.empty() || !fs::exists(object))
    return "does not compile: " + complaint.substr(0, 400);
  return run_command("nm -g --defined-only '" + object.string() + "' | awk '{print $3}'");
}

std::string unreferenced(const std::string& name) {
  std::string padded = name;
  if (padded.size() < 15) padded.resize(15, ' ');
  return "Warning: " + padded + " : has not been referenced\n";
}

struct Case {
  const char* what;
  std::string text;
  const char* table_name;
  std::string console;  // "%s" stands for the output path
  int errors;
  const char* symbol;  // the table's symbol when it is written; nullptr: nothing written
};

std::string twelve_links() {
  std::string text = "struct m { l0 x; };\n";
  for (int i = 0; i < 12; ++i)
    text += "l" + std::to_string(i + 1) + " l" + std::to_string(i) + ";\n";
  return text + "ascii l12;\n";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      // Tables far larger than their input.
      {"a ladder of 23 levels is refused, without warnings",
       doubling_ladder(23, "struct lone { int q; };\n"), nullptr,
       ladder_duplicates(23) +
           "Error: Tag table for -%s- would hold 25165825 rows for 50 elements; not written\n",
       22 + 1, nullptr},
      {"a ladder of 10 levels is written", doubling_ladder(10, "struct lone { int q; };\n"),
       nullptr, ladder_duplicates(10) + unreferenced("lone"), 9, "mtdl_A"},
      {"a ladder of 60 levels is counted exactly, each list once", doubling_ladder(60), "ok",
       ladder_duplicates(60) +
           "Error: Tag table for -%s- would hold 3458764513820540927 rows for 122 elements; "
           "not written\n",
       59 + 1, nullptr},
      {"a ladder of 62 levels saturates the count", doubling_ladder(62), nullptr,
       ladder_duplicates(62) +
           "Error: Tag table for -%s- would hold 9223372036854775807 rows for 126 elements; "
           "not written\n",
       61 + 1, nullptr},
      {"a ladder of 64 levels saturates within a shared list's count", doubling_ladder(64),
       nullptr,
       ladder_duplicates(64) +
           "Error: Tag table for -%s- would hold 9223372036854775807 rows for 130 elements; "
           "not written\n",
       63 + 1, nullptr},
      // Table names.
      {"a name with a dash", "struct a { int q; };\n", "my-table",
       "Error: Table name -my-table- is not a C identifier; no table written\n", 1,
       nullptr},
      {"the empty name", "struct a { int q; };\n", "",
       "Error: Table name -- is not a C identifier; no table written\n", 1,
       nullptr},
      {"a leading digit", "struct a { int q; };\n", "9lives",
       "Error: Table name -9lives- is not a C identifier; no table written\n", 1,
       nullptr},
      {"a blank and a semicolon", "struct a { int q; };\n", "t; int x",
       "Error: Table name -t; int x- is not a C identifier; no table written\n", 1,
       nullptr},
      {"letters, digits and underscores", "struct a { int q; };\n", "Tags_9", "", 0, "Tags_9"},
      {"the default name of a dashed definition", "struct order-list { int q; };\n", nullptr, "", 0,
       "mtdl_order_list"},
      {"a bad name and a large table: both reported", doubling_ladder(23), "a.b",
       ladder_duplicates(23) +
           "Error: Table name -a.b- is not a C identifier; no table written\n"
           "Error: Tag table for -%s- would hold 25165823 rows for 48 elements; not written\n",
       22 + 2, nullptr},
      // References along link chains.
      {"x links to c by name, c to b", "struct a { c x; };\nstruct b { int q; };\nb c;\n", nullptr,
       "", 0, "mtdl_a"},
      {"x's rows point at b's block through c", "struct a { c x; };\nb c;\nstruct b { int q; };\n",
       nullptr, "", 0, "mtdl_a"},
      {"x meets c already expanded: b still counts",
       "struct m { int q; };\nb c;\nstruct a { c x; };\nstruct b { int q; };\n", nullptr,
       unreferenced("a"), 0, "mtdl_m"},
      {"a chain cut off at the lookup limit: every link of it counts", twelve_links(), nullptr,
       "Error (Line: 1): Unable to expand definition of -l10- in -x-\n"
       "Error (Line: 2): Unable to expand definition of -l11- in -l0-\n"
       "Error (Line: 3): Unable to expand definition of -l12- in -l1-\n",
       3, "mtdl_m"},
      {"a definition only an unreferenced top-level link leads to stays unreferenced",
       "struct m { int q; };\nstruct lone { int q; };\nstruct b { int q; };\nb alias;\n", nullptr,
       unreferenced("lone") + unreferenced("b") + unreferenced("alias"), 0, "mtdl_m"},
  };
  static const std::vector<Case> kAll = [] {
    std::vector<Case> all = kCases;
    // Identifiers the table cannot take: keywords of C (to C23, with GNU's)
    // and C++ (to C++20), reserved names, main, what tdl-lib.h and its
    // <stddef.h> declare, and a name whose NAME_ROWS the header would make
    // one of those.
    const std::string taken =
        "int _Bool class new bool typeof asm constexpr restrict co_await char8_t requires "
        "xor_eq __x _Tags9 _tags _ main NULL size_t offsetof stdl_tag_info gtdl_is_untagged "
        "tdl_tag TDL_LIB_H TDL_TABLE";
    // The names live as long as the cases.
    static std::deque<std::string> kept;
    auto add = [&all](const std::string& name, bool free) {
      const char* lp_name = kept.emplace_back(name).c_str();
      all.push_back({lp_name, "struct a { int q; };\n", lp_name,
                     free ? ""
                          : "Error: Table name -" + name +
                                "- is not a C identifier; no table written\n",
                     free ? 0 : 1, free ? lp_name : nullptr});
    };
    std::istringstream names(taken);
    for (std::string name; names >> name;) add(name, false);
    // Near misses, which are free.
    for (const char* name :
         {"Int", "int_", "classic", "newt", "tdl_tags", "NULLS", "Main", "TDL_TABLES"}) {
      add(name, true);
    }
    return all;
  }();
  return kAll;
}

// Each case on one thread and on four, where the threads count the rows
// for the checks.
TEST(HostileTables, CraftedInputs) {
  for (const Case& c : cases()) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + " at -j " + std::to_string(threads));
      test::TempDir dir;
      test::Run run;
      fs::path input = dir.file("m.tdl", c.text);
      // An earlier run's table, which the writer may replace.
      const std::string older = std::string(generated_signature()) + "old\n";
      fs::path output = dir.file("out.c", older);
      ASSERT_EQ(run.parse(input.string(), c.text), 0);
      run.console();
      run.state.input_path = input.c_str();
      run.state.table_name = c.table_name;
      run.state.threads = threads;
      run.state.parallel_min_bytes = 0;
      ASSERT_EQ(resolve_definitions(run.state), 1);
      write_tag_table(run.state, output.c_str());
      std::string expected = c.console;
      std::size_t at = expected.find("%s");
      if (at != std::string::npos) expected.replace(at, 2, output.string());
      EXPECT_EQ(run.console(), expected);
      EXPECT_EQ(run.state.error_count, c.errors);
      std::string file = test::read_file(output);
      if (c.symbol == nullptr) {
        EXPECT_EQ(file, older);  // refused before the file was opened
      } else {
        EXPECT_EQ(compiled_symbols(output), std::string(c.symbol) + "\n");
      }
    }
  }
}

TEST(HostileTables, NoOutputFileChecksNothing) {
  test::Run run;
  ASSERT_EQ(run.resolve({{"m.tdl", doubling_ladder(30)}}), 1);
  EXPECT_EQ(run.console(), ladder_duplicates(30));
  run.state.table_name = "my-table";
  write_tag_table(run.state, nullptr);
  EXPECT_EQ(run.console(), "");
  EXPECT_EQ(run.state.error_count, 29);  // the duplicates only
}

// The unkeyed hash the name index once used: FNV-1a folded. Names crafted
// against it share a few home slots, and linear probing then walks all of
// them at every lookup.
std::uint64_t unkeyed_hash(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash ^ (hash >> 29);
}

// count names of 13 characters whose unkeyed home slot, in the table the
// index makes for count names, lies among its first 4096.
std::vector<std::string> crafted_names(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size <<= 1;
  const std::uint64_t mask = size - 1;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> names;
  std::string name = "crafted_xxxxx";
  std::uint64_t prefix = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = (prefix ^ static_cast<unsigned char>(name[i])) * 0x100000001b3ull;
  std::uint64_t state[6];
  state[0] = prefix;
  std::size_t digit[5] = {};
  // Counts through the five last characters, the hash state kept per place.
  for (int place = 0; place < 5; ++place) {
    name[8 + place] = kAlphabet[0];
    state[place + 1] =
        (state[place] ^ static_cast<unsigned char>(name[8 + place])) * 0x100000001b3ull;
  }
  while (names.size() < count) {
    std::uint64_t hash = state[5] ^ (state[5] >> 29);
    if ((hash & mask) < 4096) names.push_back(name);
    int place = 4;
    while (place >= 0 && ++digit[place] == 62) digit[place--] = 0;
    if (place < 0) break;
    for (int p = place; p < 5; ++p) {
      name[8 + p] = kAlphabet[digit[p]];
      state[p + 1] = (state[p] ^ static_cast<unsigned char>(name[8 + p])) * 0x100000001b3ull;
    }
  }
  return names;
}

// Probes of the longest lookup when the names are indexed, the index being
// filled the way resolution fills it.
std::size_t longest_probe(const std::vector<std::string>& names, std::deque<Element>& elements) {
  NameIndex index;
  index.reserve(names.size());
  for (const std::string& name : names) {
    Element& element = elements.emplace_back();
    element.name = name.c_str();
    index.add(&element);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (index.find(names[i]) != &elements[elements.size() - names.size() + i]) {
      ADD_FAILURE() << "lookup of " << names[i] << " lost its element";
      break;
    }
  }
  return index.longest_probe();
}

TEST(HostileNames, CraftedCollisionsProbeNoLongerThanOrdinaryNames) {
  constexpr std::size_t kCount = 200000;
  std::vector<std::string> crafted = crafted_names(kCount);
  ASSERT_EQ(crafted.size(), kCount);
  ASSERT_EQ(unkeyed_hash(crafted[0]) & 4095, unkeyed_hash(crafted[0]) & ((1u << 19) - 1));
  std::vector<std::string> ordinary;
  for (std::size_t i = 0; i < kCount; ++i) ordinary.push_back("ordinary" + std::to_string(i));
  std::deque<Element> elements;
  std::size_t crafted_probes = longest_probe(crafted, elements);
  std::size_t ordinary_probes = longest_probe(ordinary, elements);
  // Under the unkeyed hash the crafted names make one cluster of 2 * 10^5
  // slots. Keyed, both sets probe a few dozen slots at most.
  EXPECT_LE(crafted_probes, 100u);
  EXPECT_LE(ordinary_probes, 100u);
}

// Module names go through the same keyed index: library files whose module
// names are crafted to collide probe no further than the definitions do,
// and of two modules with one name the first is found.
TEST(HostileNames, ModuleNamesProbeShortAndKeepTheFirstModule) {
  constexpr std::size_t kCount = 20000;
  std::vector<std::string> crafted = crafted_names(kCount);
  test::Run run;
  ASSERT_EQ(run.parse("m.tdl", "struct m { int x; };\n"), PARSE_OK);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(run.parse("l" + std::to_string(i) + ".tdl",
                        "module " + crafted[i] + "\nstruct d { int y; };\n"),
              PARSE_OK);
  }
  ASSERT_EQ(run.parse("again.tdl", "module " + crafted[7] + "\nstruct d { int z; };\n"),
            PARSE_OK);
  Resolver resolver(run.state);
  EXPECT_LE(resolver.modules.longest_probe(), 100u);
  const std::vector<Module*>& table = *run.state.module_table;
  ASSERT_EQ(table.size(), kCount + 2);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(resolver.modules.find(crafted[i]), table[i + 1]) << crafted[i];
  }
  LinkReference reference;
  std::string link = crafted[7] + "::d";
  ASSERT_TRUE(split_link_reference(resolver, link.c_str(), reference));
  EXPECT_EQ(reference.module, table[8]);
  EXPECT_EQ(resolver.modules.find("nowhere"), nullptr);
  // The files are chained in reading order, the module table beside them.
  std::size_t index = 0;
  for (const Module* lp_module = run.state.modules; lp_module != nullptr;
       lp_module = lp_module->next, ++index) {
    ASSERT_LT(index, table.size());
    ASSERT_EQ(lp_module, table[index]);
    ASSERT_EQ(lp_module->index, index);
  }
  EXPECT_EQ(index, table.size());
}

TEST(HostileNames, EqualNamesKeepTheFirstDefinition) {
  // Equal names in the index: the first one is found, whichever order the
  // slots take; the table names the first, also for members of a long list.
  test::Run run;
  std::string text = "struct m { t x; };\nstruct t { int one; };\nstruct t { int two; };\n";
  text += "struct big {";
  for (int i = 0; i < 20; ++i) text += " struct s { int first" + std::to_string(i) + "; };";
  text += " };\nplug int added; into big.s;\n";
  ASSERT_EQ(run.resolve({{"m.tdl", text}}), 1);
  const Element* x = run.state.elements->children;
  ASSERT_NE(x->children, nullptr);
  EXPECT_STREQ(x->children->name, "one");
  const Element* big = run.state.elements->next->next->next;
  ASSERT_STREQ(big->name, "big");
  const Element* first_s = big->children;
  const Element* last = first_s->children;
  while (last->next != nullptr) last = last->next;
  EXPECT_STREQ(last->name, "added");
}

}  // namespace
}  // namespace tdl
