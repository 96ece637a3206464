// Plug grafting with the targets' paths followed on threads before any plug
// is grafted: the console and table are those of the run on one thread,
// also where a path leads somewhere only once an earlier plug is grafted.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tdl {
namespace {

// A structure with more members than a walk on a thread follows, its
// nested structure last but one.
std::string long_structure() {
  std::string text = "struct big {\n";
  for (int i = 0; i < 70; ++i) text += "    int m" + std::to_string(i) + ";\n";
  text += "    struct inner { int a; };\n    int last;\n};\n";
  return text;
}

TEST(ThreadedPlugs, ConsoleAndTableAreThoseOfOneThread) {
  setenv("TDL_PARALLEL_MIN_BYTES", "0", 1);
  const std::string library = "module lib\nstruct used { int u; struct part { int p; }; };\n";
  const std::string base =
      "import lib;\nstruct A { int x; struct s { int a; }; };\n"
      "struct user { A a; lib::used u; big b; };\n" +
      long_structure();
  struct Case {
    const char* name;
    std::string plugs;
    std::vector<std::string> said;  // on one thread, each once at least
    bool errors = true;             // whether any error is said
  };
  const Case kCases[] = {
      {"a path through a member an earlier plug added",
       "plug struct t { int b; }; into A;\nplug struct u { int c; }; into A.t;\n"
       "plug int d; into A.t.u, A.t;\n",
       {},
       false},
      {"a path through a definition an earlier plug added to a module's top level",
       "plug struct late { int z; }; into lib::;\nplug int w; into lib::late, lib::used.part;\n",
       {},
       false},
      {"unknown module parts and unresolved paths",
       "plug int e; into nowhere::A, A.missing, missing, A.x, A;\n"
       "plug int f; into lib::missing.part, A.s.a, lib::used.part;\n",
       {"Unable to locate definition -nowhere::A-", "Unable to locate definition -A.missing-",
        "Unable to locate definition -missing-", "Unable to locate definition -A.x-",
        "Unable to locate definition -lib::missing.part-", "Unable to locate definition -A.s.a-"}},
      {"recursive plug extensions",
       "plug struct w { struct t { int a; }; }; into A.w.t, A.w, A;\n"
       "plug struct r { int g; }; into A.w.t;\n",
       {"Illegal recursive plug extension into -A.w.t-",
        "Illegal recursive plug extension into -A.w-"}},
      {"repeated member and definition names: the first is grafted into",
       "struct R { struct s { int a; }; int x; struct s { int b; }; };\n"
       "struct D { int first; };\nstruct D { int second; };\n"
       "plug struct s { int n; }; into A;\nplug int q; into A.s, R.s, D;\n"
       "plug struct dup { int k; }; into A, A;\nplug int v; into A.dup;\n"
       "struct user2 { R r; D d; };\n",
       {"Duplicate member name -s- in -R-"}},
      {"a member list longer than a walk on a thread follows",
       "plug struct extra { int e; }; into big, big.inner;\nplug int late; into big.extra, "
       "big.inner, big.last, big.m69;\n",
       {"Unable to locate definition -big.last-", "Unable to locate definition -big.m69-"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::expect_alike_at_thread_counts(
        base + c.plugs, library, {"1", "4"},
        [&c](const test::MainResult& result, const std::string& table) {
          ASSERT_FALSE(table.empty()) << result.console;
          if (!c.errors) {
            EXPECT_EQ(result.console.find("Error"), std::string::npos) << result.console;
          }
          for (const std::string& said : c.said) {
            EXPECT_NE(result.console.find(said), std::string::npos)
                << said << "\n" << result.console;
          }
        });
  }
  unsetenv("TDL_PARALLEL_MIN_BYTES");
}

}  // namespace
}  // namespace tdl
