// Copies that the reader makes with the standard library (a module's name, a
// plug target's path) may fail like any allocation; the reader reports them
// instead of ending the run. This executable replaces operator new so that a
// test can make exactly one allocation of a chosen size fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "reader/context.h"
#include "test_support.h"

namespace {

// Size of the next allocation to refuse; 0: refuse none.
std::size_t g_refused_size = 0;
int g_refusals = 0;

}  // namespace

// The replacement takes its memory from malloc, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (g_refused_size != 0 && size == g_refused_size) {
    g_refused_size = 0;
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

}  // namespace
}  // namespace tdl
