// File statements: module, import, extends, plug extensions and into-lists.

#include <gtest/gtest.h>

#include <string>

#include "reader/context.h"
#include "reader/parser.h"
#include "test_support.h"

namespace tdl {
namespace {

using test::err;
using test::kPremature;
using test::kUninit;

// The module's plugs, one line each: "plug <targets as path@line, list order>"
// followed by the dumped body indented by two blanks.
std::string dump_plugs(const CompilerState& state, const Module& module) {
  std::string out;
  for (const Plug* plug = module.plugs; plug != nullptr; plug = plug->next) {
    out += "plug";
    for (const PlugTarget* t = plug->targets; t != nullptr; t = t->next) {
      out += std::string(" ") + t->path + '@' + std::to_string(t->line);
    }
    out += '\n';
    std::string body = test::dump_tree(state, plug->elements);
    std::size_t start = 0;
    while (start < body.size()) {
      std::size_t end = body.find('\n', start);
      out += "  " + body.substr(start, end + 1 - start);
      start = end + 1;
    }
  }
  return out;
}

struct StatementCase {
  std::string input;
  std::string module_name;
  std::string tree;   // top-level elements
  std::string plugs;  // dump_plugs
  std::string console;
  int status;
};

// Failures name the input rather than the bytes of the case.
void PrintTo(const StatementCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

const StatementCase kStatementCases[] = {
    // module: no ';' of its own; a later one renames the module.
    {"int a;", "", "int a [a]\n", "", "", PARSE_OK},
    {"module base.v-2_x\nimport a.b; extends c-d_e;\nint a;", "base.v-2_x", "int a [a]\n", "", "",
     PARSE_OK},
    {"module a module b", "b", "", "", "", PARSE_OK},
    {"module a\nint x;\nmodule b", "b", "int x [x]\n", "",
     err(3, "Illegal module statement within main body of definition"), PARSE_ERROR},
    {"module orders;\nint a;\nint b;", "orders", "int b [b]\n", "",
     err(1, "Encountered unexpected token: ;"), PARSE_ERROR},
    {"module 9lives\nmodule ok\nmodule _x", "ok", "", "",
     err(1, "Illegal module name: 9lives") + err(3, "Illegal module name: _x"), PARSE_ERROR},
    {"module a/b", "", "", "", err(1, "Illegal module name: a/b"), PARSE_ERROR},
    {"module", "", "", "", err(1, "Illegal module name: "), PARSE_ERROR},
    // import and extends: the name is checked and dropped; ';' must follow.
    {"import base\nstruct s { int a; };\nint b;", "",
     "link " + kUninit + " [" + kUninit + "] ->s\n", "",
     err(2, "Expected ; after import name") + err(2, "Invalid format for an identifier: {") +
         test::warn(2, test::kDefinitionsEnd),
     PARSE_ERROR},
    {"import 1a;\nextends x y;\nint c;\nint d;", "", "int d [d]\n", "",
     err(1, "Illegal module name: 1a") + err(2, "Expected ; after import name") +
         err(2, "Encountered unexpected token: ;"),
     PARSE_ERROR},
    {"int a;\nextends base;\nimport base;\nint b;", "", "int a [a]\nint b [b]\n", "",
     err(2, "Illegal mxtends statement within main body of definition") +
         err(3, "Illegal import statement within main body of definition"),
     PARSE_ERROR},
    {"import", "", "", "", err(1, "Illegal module name: ") + err(1, "Expected ; after import name"),
     PARSE_ERROR},
    {"extends ;", "", "", "", err(1, "Illegal module name: "), PARSE_ERROR},
    // The first element clears at_start at any depth; brackets and empty plugs do not.
    {"[ ]\nplug into a;\nmodule m", "m", "", "plug a@2\n", "", PARSE_OK},
    {"plug int x; into y;\nimport z;", "", "", "plug y@1\n  int x [x]\n",
     err(2, "Illegal import statement within main body of definition"), PARSE_ERROR},
    // Plugs: body elements tagged, targets last written first.
    {"plug\n  time at as tm;\ninto order,\n common::address;\nint b;", "", "int b [b]\n",
     "plug common::address@4 order@3\n  time at [tm]\n", "", PARSE_OK},
    {"plug int x; into a, b, c;\nplug [ int y; ] into d;", "", "",
     "plug c@1 b@1 a@1\n  int x [x]\nplug d@2\n  int y [y] {0..1}\n", "", PARSE_OK},
    {"plug int x as ?; int y; into a;", "", "", "plug a@1\n  int x []\n  int y [y]\n",
     err(1, "Illegal untagged item after tagged items"), PARSE_ERROR},
    // Member blocks inside a plug body start untagged-friendly again.
    {"plug struct s { int u as ?; int v; }; into a;", "", "",
     "plug a@1\n  struct s [s]\n    int u []\n    int v [v]\n", "", PARSE_OK},
    {"plug int x; } int y;", "", "int y [y]\n", "plug\n  int x [x]\n", "", PARSE_OK},
    {"plug int x;\n", "", "", "plug\n  int x [x]\n", err(2, kPremature) + err(2, kPremature),
     PARSE_PREMATURE_EOF},
    // Plug below the top level: reported and still read; an into that does
    // not stand directly in the body is reported too.
    {"struct s { plug int x; into a; int y; };", "", "struct s [s]\n  int y [y]\n",
     "plug a@1\n  int x [x]\n",
     err(1, "Plug extensions not allowed within other constructs") +
         err(1, "Unexpected 'into' keyword found"),
     PARSE_ERROR},
    // A plug inside a plug body: the outer body goes on with plug_level 0, so
    // its into is unexpected and its targets go to the nested plug.
    {"plug int a; plug int b; into x; int c; into y; int d;", "", "int d [d]\n",
     "plug\n  int a [a]\n  int c [c]\nplug y@1 x@1\n  int b [b]\n",
     err(1, "Plug extensions not allowed within other constructs") +
         err(1, "Illegal nested plug extension") + err(1, "Unexpected 'into' keyword found") +
         err(1, "Unexpected 'into' keyword found"),
     PARSE_ERROR},
    // into-list errors drop the rest of the list up to ';' and end the block.
    {"plug int x; into a b c; int z;", "", "int z [z]\n", "plug a@1\n  int x [x]\n",
     err(1, "Illegal separator in 'into' list: b"), PARSE_ERROR},
    {"plug int x; into a,; int z;", "", "int z [z]\n", "plug a@1\n  int x [x]\n",
     err(1, "Illegal name in 'into' list: "), PARSE_ERROR},
    {"plug int x; into 9a, b; int z;", "", "int z [z]\n", "plug\n  int x [x]\n",
     err(1, "Illegal name in 'into' list: 9a"), PARSE_ERROR},
    {"plug int x; into a /* c */ , b/x; int z;", "", "int z [z]\n", "plug b/x@1 a@1\n  int x [x]\n",
     "", PARSE_OK},
    {"plug int x; into a\n", "", "", "plug a@1\n  int x [x]\n",
     err(2, "Illegal separator in 'into' list: a"), PARSE_ERROR},
    {"plug int x; into", "", "", "plug\n  int x [x]\n", err(1, "Illegal name in 'into' list: "),
     PARSE_ERROR},
    {"plug int x; into a b // ; c\n; int z;", "", "int z [z]\n", "plug a@1\n  int x [x]\n",
     err(1, "Illegal separator in 'into' list: b"), PARSE_ERROR},
    // into outside a plug body: reported, read, and the current block ends.
    {"int a; into x, y; int b;", "", "int a [a]\n", "", err(1, "Unexpected 'into' keyword found"),
     PARSE_ERROR},
    {"struct s { into x; int b; };", "", "struct s [s]\n", "",
     err(1, "Unexpected 'into' keyword found") + err(1, "Unexpected token int") +
         test::warn(1, test::kDefinitionsEnd),
     PARSE_ERROR},
    {"plug int a; into p;\nint b;\ninto q;", "", "int b [b]\n", "plug q@3 p@1\n  int a [a]\n",
     err(3, "Unexpected 'into' keyword found"), PARSE_ERROR},
};

class StatementTable : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTable, ModuleTreePlugsAndConsole) {
  const StatementCase& c = GetParam();
  test::Run run;
  if (!test::expect_read(run, c.input, c.tree, c.console, c.status)) return;
  const Module& module = *run.state.modules;
  EXPECT_EQ(module.name, c.module_name);
  EXPECT_EQ(dump_plugs(run.state, module), c.plugs);
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementTable, ::testing::ValuesIn(kStatementCases));

TEST(Lexical, ModuleNameRule) {
  EXPECT_TRUE(is_module_name("a"));
  EXPECT_TRUE(is_module_name("base.v-2_x"));
  for (const char* bad : {"", "9a", "_a", ".a", "a:b", "a/b", "a\xE9"}) {
    EXPECT_FALSE(is_module_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace tdl
