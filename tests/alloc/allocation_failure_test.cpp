// Copies that the reader makes with the standard library (a module's name, a
// plug target's path) may fail like any allocation; the reader reports them
// instead of ending the run. Any other allocation that fails ends the run
// with a message, never with an abort or a half-written table. This
// executable replaces operator new so that a test can make exactly one
// allocation fail: one of a chosen size, or the n-th one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "reader/context.h"
#include "test_support.h"

namespace {

// Size of the next allocation to refuse; 0: refuse none.
std::size_t g_refused_size = 0;
// Allocations to grant before refusing one; 0: refuse none by count.
long g_countdown = 0;
long g_allocations = 0;
int g_refusals = 0;

}  // namespace

// The replacement takes its memory from malloc, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  ++g_allocations;
  if ((g_refused_size != 0 && size == g_refused_size) || (g_countdown != 0 && --g_countdown == 0)) {
    g_refused_size = 0;
    g_countdown = 0;
    ++g_refusals;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { operator delete(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { operator delete(memory); }

namespace tdl {
namespace {

// A word of this length (words hold at most 128 characters) is copied into
// one allocation of length + 1 bytes, a size that nothing else in these runs
// asks for.
constexpr std::size_t kOddLength = 113;

struct Case {
  const char* name;
  std::string text;  // the odd-length word stands where a copy of it is made
  std::string console;
};

TEST(AllocationFailure, FailedCopiesAreReportedAndTheRunGoesOn) {
  const std::string word = "m" + std::string(kOddLength - 1, 'x');
  const Case cases[] = {
      {"module name", "module " + word + "\nint a;\n", test::err(1, "Unable to allocate memory")},
      // The failure ends the plug body, so the rest of the list stands in
      // the file's block.
      {"plug target", "plug int a;\ninto " + word + ", b;\n",
       test::err(2, "Out of memory") + test::err(2, "Encountered unexpected token: ,")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Run run;
    g_refusals = 0;
    g_refused_size = kOddLength + 1;
    int status = run.parse("t.tdl", c.text);
    g_refused_size = 0;
    ASSERT_EQ(g_refusals, 1) << "the copy was not made with one allocation of that size";
    std::string console = run.console();
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(run.state.error_count, std::count(console.begin(), console.end(), '\n'));
    EXPECT_NE(status, PARSE_OK);
    ASSERT_NE(run.state.modules, nullptr);
    EXPECT_EQ(run.state.modules->name, "");
  }
}

namespace fs = std::filesystem;

// The generated file without its generation time.
std::string without_time(const std::string& table) {
  std::string kept;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("// Generated:", 0) != 0) kept += line + "\n";
  }
  return kept;
}

struct Outcome {
  std::string console;
  bool exists;
  std::string table;
};

// One whole run through the program's entry, console captured, with the
// given allocation of the run refused (0: none). The output path holds an
// older file beforehand.
// A table of an earlier run: it begins with the generated file's banner
// lines, so a run may replace it.
const std::string kOlderTable =
    "//\n//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\nan older table\n";

Outcome run_compiler(const fs::path& main_file, const fs::path& library, const fs::path& output,
                     long refused = 0) {
  { std::ofstream(output, std::ios::binary) << kOlderTable; }
  std::vector<std::string> arguments = {"tdlpos", main_file.string(), "+", library.string(),
                                        output.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  console_capture(true);
  g_refusals = 0;
  g_countdown = refused;
  int status = tdl_main(static_cast<int>(arguments.size()), argv.data());
  g_countdown = 0;
  Outcome outcome{console_take(), fs::exists(output), ""};
  console_capture(false);
  EXPECT_EQ(status, 0);
  if (outcome.exists) outcome.table = test::read_file(output);
  return outcome;
}

// Links within and across files, grafts, recursion and renamed names, so
// that every pass and the writer allocate.
constexpr const char kMain[] =
    "// Orders\n"
    "import lib;\n"
    "struct order {\n"
    "    int id [1..9];\n"
    "    ascii name as nm;\n"
    "    struct item [0..*] { int code as ?; int int; order back; };\n"
    "    union choice { int a; ascii b; };\n"
    "    lib::address to;\n"
    "    [ int later; ]\n"
    "};\n"
    "struct note { ascii text; order o; };\n"
    "plug int extra; struct more { int m; }; into order.item, note, lib::address;\n";
constexpr const char kLibrary[] =
    "module lib\n"
    "struct address { ascii street; ascii city; address next; };\n"
    "struct unused { int class; };\n";

// Every allocation of a whole run is refused in turn, one per run. Each run
// must end normally, print a message for the failure where the program
// reports one, and leave either the older file or a complete table behind,
// never a half-written one.
TEST(AllocationFailure, EveryAllocationOfARunMayFail) {
  test::TempDir dir;
  fs::path main_file = dir.file("main.tdl", kMain);
  fs::path library = dir.file("lib.tdl", kLibrary);
  fs::path output = dir.path() / "out.c";
  // The second run is the reference: the first grows buffers that stay.
  run_compiler(main_file, library, output);
  const Outcome reference = run_compiler(main_file, library, output);
  ASSERT_TRUE(reference.exists);
  ASSERT_NE(reference.table, kOlderTable);
  ASSERT_EQ(reference.console.find("error:"), std::string::npos) << reference.console;
  ASSERT_NE(reference.console.find("0 error(s), 0 warning(s)\n"), std::string::npos);

  int reported = 0;
  int removed = 0;
  long refused = 1;
  for (;; ++refused) {
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Outcome outcome = run_compiler(main_file, library, output, refused);
    if (g_refusals == 0) {
      // The run needed fewer allocations: every one has been refused once.
      EXPECT_EQ(outcome.console, reference.console);
      break;
    }
    // Even the banner may fail to be written.
    ASSERT_TRUE(outcome.console.rfind("tdlpos version 0.90\n\n", 0) == 0 ||
                outcome.console == "Out of memory\n")
        << outcome.console;
    if (outcome.console.find("Out of memory\n") != std::string::npos) ++reported;
    // A run that writes no table says why, whatever failed.
    if (!outcome.exists || outcome.table == kOlderTable) {
      EXPECT_TRUE(outcome.console.find("Out of memory\n") != std::string::npos ||
                  outcome.console.find("Unable to ") != std::string::npos)
          << "no table and no word why:\n"
          << outcome.console;
    }
    if (!outcome.exists) {
      ++removed;
      EXPECT_TRUE(outcome.console.find("Out of memory\n") != std::string::npos ||
                  outcome.console.find("Unable to write file: ") != std::string::npos)
          << "the table was removed without a message:\n"
          << outcome.console;
    } else if (outcome.table != kOlderTable &&
               outcome.console.find("Error: Unable to allocate memory\n") == std::string::npos) {
      // Only a graft whose copy failed, which says so, writes less.
      EXPECT_EQ(without_time(outcome.table), without_time(reference.table));
    }
    if (outcome.console == reference.console) {
      ASSERT_TRUE(outcome.exists);
      EXPECT_EQ(without_time(outcome.table), without_time(reference.table));
    }
    EXPECT_EQ(live_element_count(), 0u);
  }
  // The sweep reached the resolution and the writer.
  EXPECT_GT(refused, 20);
  EXPECT_GT(reported, 0);
  EXPECT_GT(removed, 0);
}

}  // namespace
}  // namespace tdl
