// The generated file: header and preamble, row layout, block order, row
// numbers, references and the unreferenced warnings, and file failures.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "generator/output.h"
#include "generator/tagtable.h"
#include "resolution/tdlpostparse.h"
#include "test_support.h"

namespace tdl {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Binary mode writes the bytes as given, with no newline translation, so the file equals the text
// passed to the parser.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A scratch folder for the definition files and the generated file.
class Scratch : public test::TempDir {
 public:
  // This overload hides the base class's path(), so the base one has to be called by its qualified
  // name.
  fs::path path(const std::string& name) const { return TempDir::path() / name; }
};

// What a generate() call leaves behind, held as copies, so a test can examine it after the run and
// its scratch folder are gone.
struct Generated {
  std::string file;     // the whole generated file
  std::string table;    // from the include line on
  std::string console;  // resolution messages and warnings
  int errors = 0;
  bool written = false;
};

// Writes the files into the scratch folder, reads them as the run would,
// resolves and writes the table to out.c (or to ap_output).
Generated generate(const std::vector<std::pair<std::string, std::string>>& files,
                   const char* table_name = nullptr, const std::string& output = "") {
  // All files are written before the first is parsed. The order after that is fixed: parse every
  // file, name the main one, resolve, then write the table, because the writer lays out the
  // resolved definitions.
  Scratch scratch;
  test::Run run;
  std::vector<std::string> paths;
  for (const auto& [name, text] : files) {
    paths.push_back(scratch.path(name).string());
    write_file(paths.back(), text);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(run.parse(paths[i], files[i].second), 0) << files[i].second;
  }
  // input_path only borrows the characters of paths[0], so it is set after the vector has stopped
  // growing, and paths must live until the table is written.
  run.state.input_path = paths[0].c_str();
  run.state.table_name = table_name;
  Generated g;
  // The result is 1 even when a link cannot be resolved; such errors show up in the console text
  // and the count instead.
  EXPECT_EQ(resolve_definitions(run.state), 1);
  std::string out = output.empty() ? scratch.path("out.c").string() : output;
  write_tag_table(run.state, out.c_str());
  // Taken after writing, so the text holds the messages of the resolution followed by those of the
  // writer.
  g.console = run.console();
  g.errors = run.state.error_count;
  // This tells only that something exists at the path. A directory standing in the way also gives
  // true, so it proves a write only where nothing was there before.
  g.written = fs::exists(out);
  if (g.written && output.empty()) {
    g.file = read_file(out);
    // The header above the include line holds the time and the scratch paths, which differ from
    // run to run. Cutting it off lets tests compare the table as exact text.
    std::size_t include = g.file.find("#include");
    if (include != std::string::npos) g.table = g.file.substr(include);
  }
  return g;
}

Generated generate(const std::string& text, const char* table_name = nullptr) {
  return generate({{"m.tdl", text}}, table_name);
}

// Builds the expected text around the given rows. The closing row has no number, so it takes no
// part in the row numbers or in the row count.
std::string table(const std::string& name, const std::string& rows) {
  return "#include \"tdl-lib.h\"\n\nstruct stdl_tag_info " + name + "[] = {\n" + rows +
         "             gtdl_is_struct, NULL };\n\n";
}

// ---------------------------------------------------------------------------
// Rows

TEST(TagTable, CellsArePaddedFromTheEndOfThePrefix) {
  // A tag cell with its space fills 25 characters. 19 letters plus two quotes and a comma make 22,
  // so 3 spaces follow; from 22 letters on one space is kept and the row grows. The pointer cell
  // gives up the excess while it can, so the name behind it stays in its column: 23 letters run 2
  // over, and &mtdl_m[7], is followed by 13 spaces instead of 15. With 36 letters the padding is
  // used up and one space remains.
  Generated g = generate(
      "struct m {\n"
      "  int a as abcdefghijklmnopqrs;\n"
      "  int b as abcdefghijklmnopqrst;\n"
      "  int c as abcdefghijklmnopqrstu;\n"
      "  int d as abcdefghijklmnopqrstuv;\n"
      "  x e as abcdefghijklmnopqrstuvw;\n"
      "  x f as abcdefghijklmnopqrstuvwxyz0123456789;\n"
      "};\n"
      "union x { int q as ?; };\n");
  EXPECT_EQ(g.table,
            table("mtdl_m",
                  "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // m\n"
                  "/*   1 */    \"abcdefghijklmnopqrs\",   NULL,\n"
                  "/*   2 */    \"abcdefghijklmnopqrst\",  NULL,\n"
                  "/*   3 */    \"abcdefghijklmnopqrstu\", NULL,\n"
                  "/*   4 */    \"abcdefghijklmnopqrstuv\", NULL,\n"
                  "/*   5 */    \"abcdefghijklmnopqrstuvw\", &mtdl_m[7],             // x\n"
                  "/*   6 */    \"abcdefghijklmnopqrstuvwxyz0123456789\", &mtdl_m[7], // x\n"
                  "/*   7 */    gtdl_is_union,           (stdl_tag_info*) 1,       // x\n"
                  "/*   8 */    gtdl_is_untagged,        NULL,\n"));
  // Both e and f link to x, so there is no warning about an unreferenced definition.
  EXPECT_EQ(g.console, "");
}

// A definition's inline blocks come depth first before the next top-level definition: top at 0,
// in1 at 5, its child deep at 9, in2 at 11, and only then link2 at 13. The number in a block's
// first row is the count of its own untagged members, so in1 shows 2 and top shows 1, without
// adding those of nested blocks. Only rows that reach their block through a link carry a name
// behind the pointer.
TEST(TagTable, BlocksFollowDepthFirstAndUntaggedMembersAreCounted) {
  Generated g = generate(
      "struct top {\n"
      "  int u1 as ?;\n"
      "  struct in1 { int v as ?; int w as ?; struct deep { int z; }; };\n"
      "  link2 l;\n"
      "  union in2 { int y; };\n"
      "};\n"
      "struct link2 { int k as ?; };\n");
  EXPECT_EQ(g.table,
            table("mtdl_top",
                  "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 1,       // top\n"
                  "/*   1 */    gtdl_is_untagged,        NULL,\n"
                  "/*   2 */    \"in1\",                   &mtdl_top[5],\n"
                  "/*   3 */    \"l\",                     &mtdl_top[13],            // link2\n"
                  "/*   4 */    \"in2\",                   &mtdl_top[11],\n"
                  "/*   5 */    gtdl_is_struct,          (stdl_tag_info*) 2,       // in1\n"
                  "/*   6 */    gtdl_is_untagged,        NULL,\n"
                  "/*   7 */    gtdl_is_untagged,        NULL,\n"
                  "/*   8 */    \"deep\",                  &mtdl_top[9],\n"
                  "/*   9 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // deep\n"
                  "/*  10 */    \"z\",                     NULL,\n"
                  "/*  11 */    gtdl_is_union,           (stdl_tag_info*) 0,       // in2\n"
                  "/*  12 */    \"y\",                     NULL,\n"
                  "/*  13 */    gtdl_is_struct,          (stdl_tag_info*) 1,       // link2\n"
                  "/*  14 */    gtdl_is_untagged,        NULL,\n"));
}

// Row 0 is the block's first row, so member m1000 lands on row 1000, where the number no longer
// fits the three places reserved for it. The comment grows by one character and the cells behind
// it keep their own widths, so the whole row shifts right by one.
TEST(TagTable, RowsFromAThousandOnWidenThePrefixOnly) {
  std::string text = "struct big {\n";
  for (int i = 1; i <= 1001; ++i) text += "  int m" + std::to_string(i) + ";\n";
  text += "  inner last;\n};\nstruct inner { int q; };\n";
  Generated g = generate(text);
  // Only the end of this long table is searched for, and a failure prints just its last 600
  // characters.
  EXPECT_NE(g.table.find("\n/* 999 */    \"m999\",                  NULL,\n"
                         "/* 1000 */    \"m1000\",                 NULL,\n"
                         "/* 1001 */    \"m1001\",                 NULL,\n"
                         "/* 1002 */    \"last\",                  &mtdl_big[1003],          // "
                         "inner\n"
                         "/* 1003 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // "
                         "inner\n"
                         "/* 1004 */    \"q\",                     NULL,\n"
                         "             gtdl_is_struct, NULL };\n"),
            std::string::npos)
      << g.table.substr(g.table.size() - 600);
}

// Each question mark that follows another is escaped, so no trigraph can form in the generated
// source; the test's own literals do the same. Bytes outside printable ASCII become three octal
// digits, as 0x1f gives \037, and since an octal escape ends after three digits, a following
// character cannot be drawn into it. Padding is measured on the escaped text: q\"u\\o takes 7
// characters, not 5. A leading question mark is not part of the tag, so ?k? gives k?.
TEST(TagTable, TagsAreWrittenAsLiteralsHoldingExactlyTheirBytes) {
  Generated g = generate(
      "struct m {\n"
      "  int a as q\"u\\o;\n"
      "  int b as x?\?/;\n"
      "  int c as x?\?\?-?;\n"
      "  int d as \x01\x1f\x7f\x80\xff;\n"
      "  int e as a~b{;\n"
      "  int f as ?k?;\n"
      "};\n");
  EXPECT_EQ(g.table, table("mtdl_m",
                           "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // m\n"
                           "/*   1 */    \"q\\\"u\\\\o\",               NULL,\n"
                           "/*   2 */    \"x?\\?/\",                 NULL,\n"
                           "/*   3 */    \"x?\\?\\?-?\",              NULL,\n"
                           "/*   4 */    \"\\001\\037\\177\\200\\377\",  NULL,\n"
                           "/*   5 */    \"a~b{\",                  NULL,\n"
                           "/*   6 */    \"k?\",                    NULL,\n"));
}

TEST(TagTable, TableNameFromTheFirstDefinitionOrTheCommandLine) {
  // The hyphen cannot stand in a C++ identifier and becomes an underscore. The keyword new gets an
  // underscore appended, which stays even behind the mtdl_ prefix.
  EXPECT_NE(generate("struct order-list { int a; };")
                .table.find("struct stdl_tag_info mtdl_order_list[] = {\n"),
            std::string::npos);
  EXPECT_NE(generate("struct new { int a; };").table.find("mtdl_new_[] = {\n"), std::string::npos);

  // A name of any length is laid out like a short one, also one whose rows
  // are longer than the writer's whole output buffer.
  for (std::size_t length :
       {std::size_t{3}, std::size_t{40}, std::size_t{3000}, std::size_t{2'000'000}}) {
    // A name given by the caller is used as it stands, without the mtdl_ prefix.
    std::string name(length, 'n');
    Generated g =
        generate("struct m { x l; struct i { int a; }; };\nstruct x { int q; };\n", name.c_str());
    std::string pointer = "&" + name + "[5],";
    // The pointer cell is 25 wide, with one more space before the name. For 3 letters, &nnn[5],
    // has 8 characters and gets 17 of padding; for 40 letters it has 45 and gets none.
    std::string pad_link(pointer.size() < 25 ? 25 - pointer.size() : 0, ' ');
    EXPECT_EQ(g.table,
              table(name,
                    "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // m\n"
                    "/*   1 */    \"l\",                     " +
                        pointer + pad_link + " // x\n" +
                        "/*   2 */    \"i\",                     &" + name +
                        "[3],\n"
                        "/*   3 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // i\n"
                        "/*   4 */    \"a\",                     NULL,\n"
                        "/*   5 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // x\n"
                        "/*   6 */    \"q\",                     NULL,\n"))
        << length;
    // The size of the name alone must not count as a write failure.
    EXPECT_EQ(g.errors, 0);
  }
}

// The list of a and b has blocks at rows 5 and 7, and m points at 7. The list of s has blocks at 3
// and 12, and rows 2 and 11 both point at 12. A pointer to the later block is as good as one to
// the earlier, because the two hold the same rows.
TEST(TagTable, SharedListsPointAtTheirLastBlock) {
  // b shares a's list and is written after it, so pointers to the list go to
  // b's block; m meets b already expanded and keeps its own link text. The
  // plug's structure is written under both copies, and both point at the
  // second.
  Generated g = generate(
      "struct main { c use; };\n"
      "struct a { int x; };\n"
      "a b;\n"
      "struct c { b m; };\n"
      "plug struct s { int q; }; into main, c;\n");
  EXPECT_EQ(g.table,
            table("mtdl_main",
                  "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // main\n"
                  "/*   1 */    \"use\",                   &mtdl_main[9],            // c\n"
                  "/*   2 */    \"s\",                     &mtdl_main[12],\n"
                  "/*   3 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // s\n"
                  "/*   4 */    \"q\",                     NULL,\n"
                  "/*   5 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // a\n"
                  "/*   6 */    \"x\",                     NULL,\n"
                  "/*   7 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // b\n"
                  "/*   8 */    \"x\",                     NULL,\n"
                  "/*   9 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // c\n"
                  "/*  10 */    \"m\",                     &mtdl_main[7],            // b\n"
                  "/*  11 */    \"s\",                     &mtdl_main[12],\n"
                  "/*  12 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // s\n"
                  "/*  13 */    \"q\",                     NULL,\n"));
  // m links to b and through it to a; use links to c.
  EXPECT_EQ(g.console, "");
}

// An empty list gives nothing to tell one definition from another, yet each keeps its own block: l
// points at empty on row 8, while a2 points at alias on row 10. A top-level scalar and an
// unresolved link also get a block, opened as a union. The member sz stays NULL although size has
// a block, since a scalar has no members to descend into.
TEST(TagTable, DefinitionsWithoutMembersHaveBlocksOfTheirOwn) {
  Generated g = generate(
      "struct first {\n"
      "  struct e { };\n"
      "  empty l;\n"
      "  union n { };\n"
      "  size sz;\n"
      "  u-empty p;\n"
      "};\n"
      "struct empty { };\n"
      "int size;\n"
      "empty alias;\n"
      "nosuch bad;\n"
      "union u-empty { };\n"
      "struct other { alias a2; };\n");
  EXPECT_EQ(g.table,
            table("mtdl_first",
                  "/*   0 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // first\n"
                  "/*   1 */    \"e\",                     &mtdl_first[6],\n"
                  "/*   2 */    \"l\",                     &mtdl_first[8],           // empty\n"
                  "/*   3 */    \"n\",                     &mtdl_first[7],\n"
                  "/*   4 */    \"sz\",                    NULL,\n"
                  "/*   5 */    \"p\",                     &mtdl_first[12],          // "
                  "u-empty\n"
                  "/*   6 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // e\n"
                  "/*   7 */    gtdl_is_union,           (stdl_tag_info*) 0,       // n\n"
                  "/*   8 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // empty\n"
                  "/*   9 */    gtdl_is_union,           (stdl_tag_info*) 0,       // size\n"
                  "/*  10 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // alias\n"
                  "/*  11 */    gtdl_is_union,           (stdl_tag_info*) 0,       // bad\n"
                  "/*  12 */    gtdl_is_union,           (stdl_tag_info*) 0,       // "
                  "u-empty\n"
                  "/*  13 */    gtdl_is_struct,          (stdl_tag_info*) 0,       // other\n"
                  "/*  14 */    \"a2\",                    &mtdl_first[10],          // alias\n"));
  // Every definition a member's link finds counts, also a scalar one (sz);
  // nothing links to the unresolved top-level link bad.
  EXPECT_EQ(g.console,
            "Error (Line: 11): Unable to expand definition of -nosuch- in -bad-\n"
            "Warning: bad             : has not been referenced\n"
            "Warning: other           : has not been referenced\n");
  // Only the unresolved link is an error; the two warnings about unreferenced definitions do not
  // add to this count.
  EXPECT_EQ(g.errors, 1);
}

// Short names are padded to 16 characters before the colon, as the test above shows with bad and
// other. This name has 29, so it must push the colon along instead of being cut. The link
// lib::used counts as a reference across files, which leaves only one warning.
TEST(TagTable, UnreferencedWarningsKeepLongNamesWhole) {
  Generated g = generate(
      {{"m.tdl", "struct m { lib::used u; };"},
       {"l.tdl",
        "module lib\nstruct used { int a; };\nstruct a-rather-long-definition-name { int b; };"}});
  EXPECT_EQ(g.console, "Warning: a-rather-long-definition-name : has not been referenced\n");
  EXPECT_EQ(g.errors, 0);
}

// ---------------------------------------------------------------------------
// Header

const char kDefinition[] = "struct s { int x; };\n";

// Returns what stands between the first source file's line and the include line. It suits runs
// with a single input, because the lines of further files would be part of the result.
std::string header_tail(const Generated& g) {
  // From the file list to the include line.
  std::size_t from = g.file.find("// From: ");
  std::size_t include = g.file.find("#include");
  // No expected preamble equals this word, so a header lacking either mark fails the comparison
  // instead of reading from a bad position.
  if (from == std::string::npos || include == std::string::npos) return "<missing>";
  std::size_t line_end = g.file.find('\n', from);
  return g.file.substr(line_end + 1, include - line_end - 1);
}

TEST(FileHeader, BannerTimeAndSourceFiles) {
  Generated g = generate({{"m.tdl", kDefinition}, {"a.tdl", "int a;"}, {"b.tdl", "int b;"}});
  std::string banner =
      "//\n"
      "//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\n"
      "//                  ------------------------------------------------\n"
      "//\n"
      "// This file has been automatically generated by the TDL2TAGS compiler.  It should not\n"
      "// be manually modified as this may cause the code to break, or operate in unexpected\n"
      "// ways.\n"
      "// \n"
      "// To change the contents of this file, modify the message definition, and then\n"
      "// re-compile.\n"
      "// \n"
      "// For more information on the TDL compiler, goto:\n"
      "// \n";
  // Asserted, not just expected, because the rest is cut off by the banner's length and means
  // nothing if the start differs.
  ASSERT_EQ(g.file.substr(0, banner.size()), banner);
  // The time and the folder change with each run, so this part is matched by pattern. The main
  // file stands on the From line and the others follow in the order they were read. The last part
  // uses [\s\S] because a dot does not match a newline.
  std::regex rest(
      "//     \\S+\n//\n// Also see:\n//\n//     \\S+\n//\n"
      "// Generated: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|"
      "Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n"
      "// From: /\\S+/m\\.tdl\n"
      "//       /\\S+/a\\.tdl\n"
      "//       /\\S+/b\\.tdl\n"
      "\n#include[\\s\\S]*");
  EXPECT_TRUE(std::regex_match(g.file.substr(banner.size()), rest)) << g.file;
  std::string time = generation_time_text();
  // 24 characters of date and time plus the newline, so the header can take the text as a finished
  // line.
  EXPECT_EQ(time.size(), 25u);
  EXPECT_EQ(time.back(), '\n');
}

// SOURCE_DATE_EPOCH: a plain decimal number of seconds is shown in UTC;
// anything else, or an instant the four-digit year cannot show, leaves the
// local time of the run.
TEST(FileHeader, SourceDateEpochSetsTheTimeShown) {
  // The environment belongs to the whole process, so the destructor puts the variable back for
  // later tests on any way out of this one. The flag is needed beside the text because an unset
  // variable and an empty one are different states.
  struct Restore {
    std::string saved;
    bool had;
    ~Restore() {
      if (had) {
        setenv("SOURCE_DATE_EPOCH", saved.c_str(), 1);
      } else {
        unsetenv("SOURCE_DATE_EPOCH");
      }
    }
  } restore{std::getenv("SOURCE_DATE_EPOCH") ? std::getenv("SOURCE_DATE_EPOCH") : "",
            std::getenv("SOURCE_DATE_EPOCH") != nullptr};
  // Leading zeros do not turn the number into octal. The last value is the final second of the
  // year 9999, the latest that four digits can show.
  const std::pair<const char*, const char*> kSet[] = {
      {"0", "Thu Jan 01 00:00:00 1970\n"},
      {"1700000000", "Tue Nov 14 22:13:20 2023\n"},
      {"0001700000000", "Tue Nov 14 22:13:20 2023\n"},
      {"253402300799", "Fri Dec 31 23:59:59 9999\n"},
  };
  // The variable changes between calls within one process, so generation_time_text() has to look
  // at it on each call and must not keep an earlier result.
  for (const auto& [value, shown] : kSet) {
    setenv("SOURCE_DATE_EPOCH", value, 1);
    EXPECT_EQ(generation_time_text(), shown) << value;
  }
  // Signs, spaces, trailing letters, exponents and hexadecimal are refused, not read in part. The
  // value of twenty nines does not fit in 64 bits, and the last one is a single second beyond the
  // accepted limit, at the start of the year 10000.
  const char* kIgnored[] = {"", "-1", "+5", " 12", "12 ", "12x", "1e9", "0x10",
                            "99999999999999999999", "253402300800"};
  for (const char* value : kIgnored) {
    // The local time, read on either side in case a second passes.
    unsetenv("SOURCE_DATE_EPOCH");
    std::string before = generation_time_text();
    setenv("SOURCE_DATE_EPOCH", value, 1);
    std::string shown = generation_time_text();
    unsetenv("SOURCE_DATE_EPOCH");
    std::string after = generation_time_text();
    // If the clock ticks between the first two calls, the text equals the later reading instead,
    // so either match is accepted.
    EXPECT_TRUE(shown == before || shown == after) << "[" << value << "] " << shown;
  }
}

// One main file and the text header_tail() must return for it. The description is printed when the
// case fails.
struct PreambleCase {
  const char* what;
  std::string main_text;
  std::string preamble;  // between the file list and the include line
};

// This must stay above the table of cases, which uses it while being built: objects like these are
// initialized in the order in which they are defined within a file.
const std::string kPreambleHead = "//\n// Message definition preamble:\n//\n";

// The reader takes the text in pieces of at most 255 characters, and the copying stops at the
// first piece that does not begin with //. A long line is thus // and 253 letters, and its rest is
// judged as a new piece. With exactly 255 characters the rest is a bare newline, which ends the
// run, so the line z behind it is not copied. A cut line brings no newline, so the one written
// after the preamble only ends that line and no blank line appears.
const PreambleCase kPreambleCases[] = {
    {"no leading comment", kDefinition, "\n"},
    {"a blank first line", "\n// late\n" + std::string(kDefinition), "\n"},
    {"a block comment first", "/* c */\n// late\n" + std::string(kDefinition), "\n"},
    {"leading lines, own blank kept",
     "// Order messages\n//Revision 3\n" + std::string(kDefinition),
     kPreambleHead + "//  Order messages\n// Revision 3\n\n"},
    {"a line that is // alone", "//\n" + std::string(kDefinition), kPreambleHead + "// \n\n"},
    {"only the leading run is copied", "// a\n" + std::string(kDefinition) + "// b\n",
     kPreambleHead + "//  a\n\n"},
    {"a long line is cut at 255 characters", "//" + std::string(298, 'x') + "\n" + kDefinition,
     kPreambleHead + "// " + std::string(253, 'x') + "\n"},
    {"the rest of a cut line is copied when it begins with //",
     "//" + std::string(253, 'x') + "//" + std::string(10, 'y') + "\n// z\n" + kDefinition,
     kPreambleHead + "// " + std::string(253, 'x') + "// " + std::string(10, 'y') + "\n//  z\n\n"},
    {"a line of exactly 255 characters and its newline",
     "//" + std::string(253, 'x') + "\n// z\n" + kDefinition,
     kPreambleHead + "// " + std::string(253, 'x') + "\n"},
};

class Preamble : public ::testing::TestWithParam<PreambleCase> {};

TEST_P(Preamble, IsCopiedFromTheMainFile) {
  const PreambleCase& c = GetParam();
  // Going through a real run also covers the reader, which has to keep the leading lines for the
  // writer.
  Generated g = generate({{"m.tdl", c.main_text}});
  EXPECT_EQ(header_tail(g), c.preamble) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Preamble, ::testing::ValuesIn(kPreambleCases));

// The header copies the preamble as the reader saw it; the main file is not
// read again, so a file changed since, or gone, has no say in it.
TEST(FileHeader, PreambleIsTheTextThatWasRead) {
  Scratch scratch;
  std::string main_file = scratch.path("m.tdl").string();
  test::Run run;
  // The text to be copied is fixed at this point; both headers below must show it whatever happens
  // to the file.
  ASSERT_EQ(run.parse(main_file, "// one\n// two\n" + std::string(kDefinition)), 0);
  ASSERT_EQ(resolve_definitions(run.state), 1);
  run.state.input_path = main_file.c_str();
  std::string out = scratch.path("out.c").string();
  // The file is first replaced by one with a different leading comment, then removed. Writing
  // twice from one state also shows that the preamble is not used up by the first write.
  for (bool gone : {false, true}) {
    if (gone) {
      fs::remove(main_file);
    } else {
      write_file(main_file, "// changed since\n" + std::string(kDefinition));
    }
    write_tag_table(run.state, out.c_str());
    std::string file = read_file(out);
    std::size_t from = file.find("// From: ");
    EXPECT_EQ(file.substr(from, file.find("#include") - from),
              "// From: " + main_file + "\n" + kPreambleHead + "//  one\n//  two\n\n")
        << (gone ? "main file gone" : "main file changed");
  }
  // Takes the console text and drops it, as this test judges the file alone.
  run.console();
}

// ---------------------------------------------------------------------------
// Output file failures

TEST(TagTable, NoOutputPathWritesAndWarnsNothing) {
  test::Run run;
  // The definition lonely is never linked, so it would be warned about if the writer got as far as
  // its warnings.
  ASSERT_EQ(run.resolve({{"m.tdl", "struct m { int a; }; struct lonely { int b; };"}}), 1);
  write_tag_table(run.state, nullptr);
  EXPECT_EQ(run.console(), "");
}

// A directory at the output path and a missing parent folder both make the open fail. In each case
// the console holds that one message: the warning about lonely is not given when no table could be
// written, and the missing folder is not created.
TEST(TagTable, OutputThatCannotBeOpenedIsReportedAndCounted) {
  Scratch scratch;
  fs::create_directory(scratch.path("dir"));
  std::string out = scratch.path("dir").string();
  Generated g =
      generate({{"m.tdl", "struct m { int a; }; struct lonely { int b; };"}}, nullptr, out);
  EXPECT_EQ(g.console, "Unable to open file: " + out + "\n");
  EXPECT_EQ(g.errors, 1);
  std::string missing = scratch.path("no/such/out.c").string();
  g = generate({{"m.tdl", "struct m { int a; }; struct lonely { int b; };"}}, nullptr, missing);
  EXPECT_EQ(g.console, "Unable to open file: " + missing + "\n");
  EXPECT_FALSE(g.written);
}

// The child checks everything itself, since a failed expectation there would not reach the
// parent's test result. Each exit status names the check that failed: 2 resolving, 3 the message,
// 4 the count, 5 a file left behind, and 0 means success.
TEST(TagTable, FailedWriteIsReportedAndThePartialFileRemoved) {
  Scratch scratch;
  std::string out = scratch.path("out.c").string();
  // The size limit applies to the whole process, so the run happens in a
  // child; the result comes back through the exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default, exceeding the file size limit kills the process with this signal. Ignoring it
    // makes the write return an error, which is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    // 512 bytes is less than the header and the table need, so the file can be opened but not
    // completed.
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    test::Run run;
    if (run.resolve({{"m.tdl", "struct m { int a; }; struct lonely { int b; };"}}) != 1) _exit(2);
    run.state.input_path = "m.tdl";
    write_tag_table(run.state, out.c_str());
    // The exact comparison also shows that no warning about lonely follows a failed write.
    if (run.console() != "Unable to write file: " + out + "\n") _exit(3);
    if (run.state.error_count != 1) _exit(4);
    if (fs::exists(out)) _exit(5);
    // _exit() skips destructors, exit handlers and the flushing of buffers copied by fork(), so
    // the child neither cleans up the parent's scratch folder nor prints pending test output
    // twice.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is meaningful only if the child ended by itself and was not stopped by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tdl

namespace tdl {
namespace {

// The row count computed before writing must equal the rows written, also
// for lists shared by grafted copies, empty blocks and linked definitions.
TEST(TableSize, CountMatchesTheRowsWritten) {
  // In turn: nested blocks with a link, empty blocks with a scalar and an unresolved link, plugs
  // grafted twice into the same place, and links sharing one list. For the first, a and b have 3
  // rows each, c and d have 2 each, so the count is 10.
  const char* kSchemas[] = {
      "struct a { int x; struct b { int y; struct c { int z; }; }; };\nstruct d { a l; };\n",
      "struct e { };\nstruct f { struct g { }; e h; };\nint top;\nnosuch broken;\n",
      "struct A { int z; };\nplug struct s1 { int a; }; into A;\n"
      "plug struct s2 { int b; }; into A.s1, A.s1;\n"
      "plug struct s3 { int c; }; into A.s1.s2, A.s1.s2;\n",
      "struct a { int x; };\na b;\nstruct c { b m; a n; };\n",
  };
  for (const char* schema : kSchemas) {
    Scratch scratch;
    test::Run run;
    std::string path = scratch.path("m.tdl").string();
    write_file(path, schema);
    ASSERT_EQ(run.parse(path, schema), 0) << schema;
    run.state.input_path = path.c_str();
    ASSERT_EQ(resolve_definitions(run.state), 1);
    // Taken before writing, when the lists have no row numbers yet; the second count below runs
    // with the numbers in place.
    std::uint64_t counted = count_table_rows(run.state);
    std::string out = scratch.path("out.c").string();
    write_tag_table(run.state, out.c_str());
    std::string file = read_file(out);
    std::uint64_t rows = 0;
    // Every numbered row begins its line with this mark. The closing row begins with spaces and is
    // left out, as it is in the count.
    for (std::size_t at = file.find("\n/* "); at != std::string::npos;
         at = file.find("\n/* ", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(counted, rows) << schema;
    // Counting leaves the lists as it found them: again after the writer
    // has numbered the lists, the count is the same.
    EXPECT_EQ(count_table_rows(run.state), counted) << schema;
    run.console();
  }
}

}  // namespace
}  // namespace tdl

namespace tdl {
namespace {

// Plugs grafted twice into each other's copies double the table at every
// level. A schema large enough to hold 2^31 rows within the bound of rows
// per element read (a run that read 10^9 elements, here) still meets the
// 32-bit row numbers, and the table is refused before any file is touched.
TEST(TableSize, TableBeyondThirtyTwoBitRowNumbersIsRefused) {
  // The schema puts s2 twice into s1, s3 twice into s2 and so on to s34, with one definition on
  // each line. The path grows by one name per level, so 33 doublings come from a few lines of
  // text.
  std::string schema = "struct A { int z; };\nplug struct s1 { int a; }; into A;\n";
  std::string path = "A.s1";
  for (int level = 2; level <= 34; ++level) {
    std::string name = "s" + std::to_string(level);
    schema += "plug struct " + name + " { int a; }; into " + path + ", " + path + ";\n";
    path += "." + name;
  }
  Scratch scratch;
  test::Run run;
  std::string input = scratch.path("m.tdl").string();
  write_file(input, schema);
  ASSERT_EQ(run.parse(input, schema), 0);
  run.state.input_path = input.c_str();
  ASSERT_EQ(resolve_definitions(run.state), 1);
  // Each doubled level repeats its structure in one list, once.
  std::string duplicates;
  for (int level = 2; level <= 34; ++level) {
    duplicates += test::duplicate_member(level + 1, "s" + std::to_string(level),
                                         "s" + std::to_string(level - 1), level + 1);
  }
  ASSERT_EQ(run.console(), duplicates);
  // Counted in 64 bits: 3 * 2^34 - 1 rows, each list once.
  ASSERT_EQ(count_table_rows(run.state), 51539607551);
  // Raises the number of elements read, so that the bound on rows per element allows a table of
  // this size and the limit on row numbers is the one that refuses it.
  run.state.created_elements += 1000000000;
  // Should the refusal ever fail, the table goes nowhere rather than filling
  // the disk with 2^35 rows.
  write_tag_table(run.state, "/dev/null");
  ASSERT_EQ(run.console(), "Error: Tag table for -/dev/null- exceeds 2147483646 rows\n");
  // The 33 repeated members were counted during resolution, and the refusal adds one more.
  EXPECT_EQ(run.state.error_count, 33 + 1);
  // Refused before the file is opened: an existing file keeps its contents.
  std::string out = scratch.path("out.c").string();
  write_file(out, "old table\n");
  write_tag_table(run.state, out.c_str());
  EXPECT_EQ(run.console(), "Error: Tag table for -" + out + "- exceeds 2147483646 rows\n");
  // Opening the file for writing would already have emptied it, so the old text shows that the
  // size check comes first.
  EXPECT_EQ(read_file(out), "old table\n");
}

}  // namespace
}  // namespace tdl
