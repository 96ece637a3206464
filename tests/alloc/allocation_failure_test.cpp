// The texts the reader keeps (a module's path and name, a plug target's
// path, like every element text) come from the run's text arena, whose
// blocks come from operator new; a copy that finds no block is reported by
// the reader, which stops reading the file, instead of ending the run. Any
// other allocation that fails ends the run with a message, never with an
// abort or a half-written table. This executable replaces operator new, the
// aligned forms included, so that a test can make exactly one allocation
// fail: one of a chosen size, or the n-th one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// Size of the next allocation to refuse; 0: refuse none. Atomic: a run
// on threads allocates on several at once.
std::atomic<std::size_t> g_refused_size = 0;
// Allocations to grant before refusing one; 0: refuse none by count.
std::atomic<long> g_countdown = 0;
std::atomic<long> g_allocations = 0;
std::atomic<int> g_refusals = 0;

}  // namespace

// The replacement takes its memory from malloc, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Counts an allocation and tells whether it is the one to refuse.
bool refuse(std::size_t size) {
  ++g_allocations;
  std::size_t refused_size = g_refused_size.load();
  bool by_size = refused_size != 0 && size == refused_size &&
                 g_refused_size.compare_exchange_strong(refused_size, 0);
  long countdown = g_countdown.load();
  // Only the allocation that takes the count from 1 to 0 is refused.
  while (!by_size && countdown > 0 &&
         !g_countdown.compare_exchange_weak(countdown, countdown - 1)) {
  }
  if (by_size || countdown == 1) {
    g_refused_size = 0;
    g_countdown = 0;
    ++g_refusals;
    return true;
  }
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (refuse(size)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (refuse(size)) throw std::bad_alloc();
  auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace tdl {
namespace {

// The run's first text needs the arena's first block, an allocation of a
// size that nothing else in these runs asks for. A file with an empty path
// makes no copy of it, so there the first text is the first one of the
// file's statements.
constexpr std::size_t kFirstBlock = TextArena::kFirstBlockSize;

struct Case {
  const char* name;
  const char* path;
  std::string text;  // the copy in question is the run's first text
  std::string console;
  bool module_kept;  // the file has a module record
};

TEST(AllocationFailure, FailedCopiesAreReportedAndTheRunGoesOn) {
  const std::string word = "m" + std::string(112, 'x');
  const Case cases[] = {
      {"module path", "t.tdl", "int a;\n", test::err(1, "Unable to allocate memory"), false},
      {"module name", "", "module " + word + "\nint a;\n",
       "(1) : error: Unable to allocate memory\n", true},
      // The failure ends the file's reading: the rest of the list is not
      // read as statements of the file's block, nor is "int a;".
      {"plug target", "", "plug\ninto " + word + ", b;\nint a;\n", "(2) : error: Out of memory\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Run run;
    g_refusals = 0;
    g_refused_size = kFirstBlock;
    int status = run.parse(c.path, c.text);
    g_refused_size = 0;
    ASSERT_EQ(g_refusals, 1) << "the copy did not ask for the arena's first block";
    std::string console = run.console();
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(run.state.error_count, std::count(console.begin(), console.end(), '\n'));
    EXPECT_NE(status, PARSE_OK);
    if (!c.module_kept) {
      EXPECT_EQ(run.state.modules, nullptr);
      continue;
    }
    ASSERT_NE(run.state.modules, nullptr);
    EXPECT_STREQ(run.state.modules->name, "");
    // The file is read no further: "int a;" is not read.
    EXPECT_EQ(run.state.modules->elements, nullptr);
    const Plug* lp_plug = run.state.modules->plugs;
    EXPECT_TRUE(lp_plug == nullptr || lp_plug->targets == nullptr);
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
  int status = 0;
};

// One whole run through the program's entry, console captured, with the
// given allocation of the run refused (0: none). The output path holds an
// older file beforehand.
// A table of an earlier run: it begins with the generated file's banner
// lines, so a run may replace it.
const std::string kOlderTable =
    "//\n//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE\nan older table\n";

// With threads other than 0 the run is given -j threads.
Outcome run_compiler(const fs::path& main_file, const fs::path& library, const fs::path& output,
                     long refused = 0, bool strict = false, int threads = 0) {
  { std::ofstream(output, std::ios::binary) << kOlderTable; }
  std::vector<std::string> arguments = {"tdlpos", main_file.string(), "+", library.string(),
                                        output.string()};
  if (strict) arguments.insert(arguments.begin() + 1, "-e");
  if (threads != 0) {
    arguments.insert(arguments.begin() + 1, {"-j", std::to_string(threads)});
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Console console = captured_console();
  g_refusals = 0;
  g_countdown = refused;
  int status = tdl_main(static_cast<int>(arguments.size()), argv.data(), &console);
  g_countdown = 0;
  Outcome outcome{console_take(console), fs::exists(output), "", status};
  if (!strict) {
    EXPECT_EQ(status, 0);
  }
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
// On threads the refused allocation may be a worker's (its chunk, its
// worklist) or one that starts a worker: the run ends as on one thread.
TEST(AllocationFailure, EveryAllocationOfARunMayFail) {
  // Small as they are, the files are read in pieces and written on threads.
  setenv("TDL_PARALLEL_MIN_BYTES", "0", 1);
  setenv("TDL_PIECE_BYTES", "16", 1);
  for (int threads : {1, 3}) {
    SCOPED_TRACE("-j " + std::to_string(threads));
    test::TempDir dir;
    fs::path main_file = dir.file("main.tdl", kMain);
    fs::path library = dir.file("lib.tdl", kLibrary);
    fs::path output = dir.path() / "out.c";
    // The second run is the reference: the first grows buffers that stay.
    run_compiler(main_file, library, output, 0, false, threads);
    const Outcome reference = run_compiler(main_file, library, output, 0, false, threads);
    ASSERT_TRUE(reference.exists);
    ASSERT_NE(reference.table, kOlderTable);
    ASSERT_EQ(reference.console.find("error:"), std::string::npos) << reference.console;
    ASSERT_NE(reference.console.find("0 error(s), 0 warning(s)\n"), std::string::npos);

    int reported = 0;
    int removed = 0;
    long refused = 1;
    for (;; ++refused) {
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      Outcome outcome = run_compiler(main_file, library, output, refused, false, threads);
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
      // The files are correct: a reader diagnostic other than the failure's
      // own would come from reading on after it.
      for (std::size_t at = outcome.console.find(") : error: "); at != std::string::npos;
           at = outcome.console.find(") : error: ", at + 1)) {
        std::string message =
            outcome.console.substr(at + 11, outcome.console.find('\n', at) - at - 11);
        EXPECT_TRUE(message == "Out of memory" || message == "Unable to allocate memory")
            << outcome.console;
      }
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
      } else if (outcome.table != kOlderTable) {
        EXPECT_EQ(without_time(outcome.table), without_time(reference.table));
      }
      if (outcome.console == reference.console) {
        ASSERT_TRUE(outcome.exists);
        EXPECT_EQ(without_time(outcome.table), without_time(reference.table));
      }
      EXPECT_EQ(records_left_behind(), 0u);
    }
    // The sweep reached the resolution and the writer.
    EXPECT_GT(refused, 20);
    EXPECT_GT(reported, 0);
    EXPECT_GT(removed, 0);
  }
  unsetenv("TDL_PARALLEL_MIN_BYTES");
  unsetenv("TDL_PIECE_BYTES");
}

}  // namespace
}  // namespace tdl

namespace tdl {
namespace {

// Elements fill the pool's first block almost: the copies that grafting
// makes need its second block, which is then one of the allocations that
// the sweep below refuses.
constexpr int kBulkMembers = 3950;
constexpr int kPlugElements = 100;

// Links within and across files, top-level links the members reach through,
// a link to a structure without members, keyword renames, and a plug of
// many elements grafted into both files with a structure whose shared list
// is met in both walks. With failures, links in it and elsewhere fail, a
// cycle among them, so that the failures a walk remembers allocate too.
std::string resolution_main(bool failures) {
  std::string text =
      "import lib;\n"
      "struct order {\n"
      "    int id [1..9];\n"
      "    struct item [0..*] { int code as ?; int int; order back; };\n"
      "    lib::address to;\n"
      "    hollow h;\n"
      "    alias al;\n";
  if (failures) text += "    nosuch broken;\n    c0 cycle;\n";
  text += "};\nstruct hollow { };\nlib::address alias;\nstruct bulk {";
  for (int i = 0; i < kBulkMembers; ++i) text += " int b" + std::to_string(i) + ";";
  text += " };\n";
  if (failures) text += "c1 c0;\nc2 c1;\nc0 c2;\n";
  text += "plug struct shared { int class; ";
  text += failures ? "c0 cyc; street st; " : "hollow h; ";
  text += "};";
  for (int i = 1; i < kPlugElements; ++i) text += " int p" + std::to_string(i) + ";";
  text += " into order, lib::address;\n";
  return text;
}

constexpr const char kResolutionLibrary[] =
    "module lib\n"
    "struct address { ascii street; ascii city; address next; };\n"
    "ascii street;\n";

// Every allocation after the files were read, the resolution's among them,
// is refused in turn: grafting, link expansion, renames and the tables of
// the lookups. A refusal either changes nothing the run shows or ends the
// run as exhausted memory: "Out of memory", counted (status 1 under -e),
// and no table written. A partial graft written as a whole one is neither.
TEST(AllocationFailure, EveryAllocationOfTheResolutionEndsTheRunOrNothing) {
  for (bool failures : {false, true}) {
    SCOPED_TRACE(failures ? "with failed links" : "every link resolves");
    test::TempDir dir;
    fs::path main_file = dir.file("main.tdl", resolution_main(failures));
    fs::path library = dir.file("lib.tdl", kResolutionLibrary);
    fs::path output = dir.path() / "out.c";
    run_compiler(main_file, library, output, 0, true);
    const Outcome reference = run_compiler(main_file, library, output, 0, true);
    ASSERT_TRUE(reference.exists);
    ASSERT_NE(reference.table, kOlderTable);
    const std::string read = "0 error(s), 0 warning(s)\n";
    ASSERT_NE(reference.console.find(read), std::string::npos) << reference.console;
    ASSERT_EQ(reference.console.find("Out of memory"), std::string::npos);
    EXPECT_EQ(reference.status, failures ? 1 : 0);
    // The console once the resolution is done: up to the writer's warnings.
    const std::string resolved =
        reference.console.substr(0, reference.console.find("\nWarning: ") + 1);
    // The first refusal after the reading: reading ends with the totals line
    // of no errors, which an earlier refusal does not let through.
    long all = 1;
    while (run_compiler(main_file, library, output, all, true), g_refusals != 0) all *= 2;
    long low = 1;
    long high = all;
    while (low < high) {
      long middle = low + (high - low) / 2;
      Outcome outcome = run_compiler(main_file, library, output, middle, true);
      if (g_refusals != 0 && outcome.console.find(read) == std::string::npos) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    int ended = 0;
    long refused = low;
    for (;; ++refused) {
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      Outcome outcome = run_compiler(main_file, library, output, refused, true);
      if (g_refusals == 0) break;
      ASSERT_NE(outcome.console.find(read), std::string::npos) << outcome.console;
      if (outcome.console == reference.console) {
        EXPECT_EQ(outcome.status, reference.status);
        ASSERT_TRUE(outcome.exists);
        EXPECT_EQ(without_time(outcome.table), without_time(reference.table));
        continue;
      }
      // Whatever the run said before memory ran out, then the one line.
      // The writer, once every message of the resolution is out, may say
      // instead that it could not write the file.
      std::string last =
          outcome.console.substr(outcome.console.rfind('\n', outcome.console.size() - 2) + 1);
      if (last.rfind("Unable to write file: ", 0) == 0) {
        EXPECT_EQ(outcome.console.compare(0, resolved.size(), resolved), 0) << outcome.console;
      } else {
        ++ended;
        EXPECT_EQ(last, "Out of memory\n") << outcome.console;
      }
      // Nothing is said between the failure and the end of the run.
      EXPECT_EQ(outcome.console.compare(0, outcome.console.size() - last.size(), reference.console,
                                        0, outcome.console.size() - last.size()),
                0)
          << outcome.console;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_TRUE(!outcome.exists || outcome.table == kOlderTable) << outcome.table.substr(0, 400);
      EXPECT_EQ(records_left_behind(), 0u);
    }
    EXPECT_GT(ended, 10);
  }
}

}  // namespace
}  // namespace tdl
