// Recursion marks and keyword renaming on graphs of shared member lists.
//
// The walk visits every member list once. The reference below walks every
// path instead, exactly as the marks and renames are defined: marking keeps
// the chain of member lists from the top-level definition down, renaming
// descends into every unmarked member. Both are run on the same generated
// schemas and must agree on every mark, every c_name and the warnings.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/console.h"
#include "resolution/passes.h"
#include "test_support.h"

namespace tdl {
namespace {

// ---------------------------------------------------------------------------
// Reference walks, following every path.

struct Chain {
  const Element* list;
  const Chain* up;
};

void reference_mark_in(Element* ap_list, const Chain* ap_chain) {
  for (Element* e = ap_list; e != nullptr; e = e->next) {
    if (e->children == nullptr) continue;
    for (const Chain* c = ap_chain; c != nullptr; c = c->up) {
      if (c->list == e->children) {
        e->is_recursive = 1;
        break;
      }
    }
    if (!e->is_recursive) {
      Chain below{e->children, ap_chain};
      reference_mark_in(e->children, &below);
    }
  }
}

void reference_mark(Element* ap_list) {
  for (Element* d = ap_list; d != nullptr; d = d->next) {
    if (d->children == nullptr) continue;
    Chain top{d->children, nullptr};
    reference_mark_in(d->children, &top);
  }
}

struct ReferenceRename {
  CompilerState* state = nullptr;
  std::string warnings;
  long visits = 0;
  long budget = 2'000'000;  // the path walk is exponential on dense graphs

  void clash(Element& e) {
    for (const char* keyword : test::kCKeywords) {
      if (std::string_view(e.c_name) == keyword) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Warning (Line:%d): Changed name '%s' to '%s_' to avoid C/C++ keyword name "
                      "clash\n",
                      e.line, e.c_name, e.c_name);
        warnings += text;
        e.c_name = state->texts->copy_with(e.c_name, '_');
        return;
      }
    }
  }

  // False when the walk ran out of budget.
  bool walk(Element* ap_list) {
    for (Element* e = ap_list; e != nullptr; e = e->next) {
      if (++visits > budget) return false;
      clash(*e);
      if (e->children != nullptr && !e->is_recursive && !walk(e->children)) return false;
    }
    return true;
  }
};

// Every element reachable from the top level (plug bodies included through
// the copies), each list once, in an order fixed by the structure alone.
std::string element_states(const Element* ap_top) {
  std::string out;
  std::unordered_set<const Element*> seen;
  std::vector<const Element*> pending{ap_top};
  while (!pending.empty()) {
    const Element* lp_list = pending.back();
    pending.pop_back();
    for (const Element* e = lp_list; e != nullptr; e = e->next) {
      out += e->name;
      out += e->is_recursive ? " R " : " - ";
      out += e->c_name;
      out += '\n';
      if (e->children != nullptr && seen.insert(e->children).second) pending.push_back(e->children);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Generated schemas.

const char* const kMemberNames[] = {"int", "new", "class", "for", "if", "m", "v", "try", "x"};

class SchemaMaker {
 public:
  explicit SchemaMaker(unsigned seed) : random_(seed) {}

  // A main file and, sometimes, a library file with module name lib.
  std::vector<std::pair<std::string, std::string>> make() {
    main_count_ = pick(2, 6);
    lib_count_ = pick(0, 1) ? pick(1, 3) : 0;
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("main.tdl", module_text('d', main_count_, false));
    if (lib_count_ > 0) files.emplace_back("lib.tdl", module_text('e', lib_count_, true));
    return files;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string def_name(char prefix, int i) { return std::string(1, prefix) + std::to_string(i); }

  std::string member_name() {
    int i = pick(0, static_cast<int>(std::size(kMemberNames)) - 1);
    return kMemberNames[i];
  }

  // A link to a definition of this module, or of the library from the main file.
  std::string link_word(char prefix, int count) {
    if (prefix == 'd' && lib_count_ > 0 && pick(0, 4) == 0) {
      return "lib::" + def_name('e', pick(0, lib_count_ - 1));
    }
    return def_name(prefix, pick(0, count - 1));
  }

  void members(std::string& text, char prefix, int count, int depth) {
    int n = pick(depth == 0 ? 1 : 0, 4);
    for (int i = 0; i < n; ++i) {
      int kind = pick(0, 9);
      if (kind <= 1) {
        text += "int " + member_name() + ";\n";
      } else if (kind <= 6) {
        text += link_word(prefix, count) + " " + member_name() + ";\n";
      } else if (depth < 2) {
        text += std::string(pick(0, 1) ? "struct " : "union ") + member_name() + " {\n";
        members(text, prefix, count, depth + 1);
        text += "};\n";
      } else {
        text += link_word(prefix, count) + " " + member_name() + ";\n";
      }
    }
  }

  std::string module_text(char prefix, int count, bool library) {
    std::string text = library ? "module lib\n" : "";
    for (int i = 0; i < count; ++i) {
      int kind = pick(0, 9);
      if (kind == 0) {
        text += link_word(prefix, count) + " " + def_name(prefix, i) + ";\n";  // top-level link
      } else if (kind == 1) {
        text += "int " + def_name(prefix, i) + ";\n";
      } else {
        text += std::string(kind == 2 ? "union " : "struct ") + def_name(prefix, i) + " {\n";
        members(text, prefix, count, 0);
        text += "};\n";
      }
    }
    if (pick(0, 2) != 0) {
      // A structure grafted into two definitions shares its list between
      // them; a second plug grafts through one copy into that list.
      std::string a = def_name(prefix, pick(0, count - 1));
      std::string b = def_name(prefix, pick(0, count - 1));
      text += "plug struct ps {\n";
      members(text, prefix, count, 1);
      text += "int pq;\n};\ninto " + a + ", " + b + ";\n";
      text += "plug " + link_word(prefix, count) + " pl;\nint new;\ninto " + a + ".ps;\n";
    }
    return text;
  }

  std::mt19937 random_;
  int main_count_ = 0;
  int lib_count_ = 0;
};

struct Result {
  std::string console;
  std::string states;
  bool complete = true;
};

Result run_passes(const std::vector<std::pair<std::string, std::string>>& files) {
  test::Run run;
  Result result;
  EXPECT_EQ(run.resolve(files), 1);
  result.console = run.console();
  result.states = element_states(run.state.elements);
  return result;
}

Result run_reference(const std::vector<std::pair<std::string, std::string>>& files) {
  test::Run run;
  Result result;
  for (const auto& [path, text] : files) EXPECT_EQ(run.parse(path, text), 0) << text;
  Resolver resolver(run.state);
  graft_plugs(resolver);
  expand_links(resolver);
  merge_modules(resolver);
  reference_mark(run.state.elements);
  ReferenceRename rename;
  rename.state = &run.state;
  result.complete = rename.walk(run.state.elements);
  std::string passes = run.console();
  // The checks run last in the pipeline and read only what the passes left.
  if (result.complete) check_definitions(resolver);
  result.console = passes + rename.warnings + run.console();
  result.states = element_states(run.state.elements);
  return result;
}

std::string schema_text(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text;
  for (const auto& [path, body] : files) text += "--- " + path + "\n" + body;
  return text;
}

TEST(RecursionMarks, AgreeWithThePathWalkOnGeneratedSchemas) {
  int compared = 0;
  int marked = 0;
  for (unsigned seed = 1; seed <= 600; ++seed) {
    auto files = SchemaMaker(seed).make();
    Result reference = run_reference(files);
    if (!reference.complete) continue;
    Result passes = run_passes(files);
    ++compared;
    if (passes.states.find(" R ") != std::string::npos) ++marked;
    ASSERT_EQ(passes.states, reference.states) << "seed " << seed << "\n" << schema_text(files);
    ASSERT_EQ(passes.console, reference.console) << "seed " << seed << "\n" << schema_text(files);
  }
  // The generator must produce enough comparable and recursive schemas for
  // the comparison to mean something.
  EXPECT_GE(compared, 550);
  EXPECT_GE(marked, 150);
}

TEST(RecursionMarks, HandWrittenShapesAgreeWithThePathWalk) {
  const char* const schemas[] = {
      // self link, and a link to the enclosing definition from an inline member
      "struct a { a self; struct in { a up; int new; }; };",
      // mutual recursion through three definitions, entered from each
      "struct a { b x; int if; };\nstruct b { c y; };\nstruct c { a z; b w; int for; };",
      // a diamond: two paths to one list, the second must not re-rename
      "struct top { l x; r y; };\nstruct l { bot b; };\nstruct r { bot b; };\n"
      "struct bot { int class; top back; };",
      // a top-level link definition shares the list it links to
      "alias first;\nstruct real { alias again; int try; };\nreal alias;",
      // shared grafted list holding a link back to a target of the graft
      "struct a { int v; };\nstruct b { int w; };\n"
      "plug struct s { a back; int new; }; into a, b;\nplug b deep; into a.s;",
  };
  for (const char* text : schemas) {
    std::vector<std::pair<std::string, std::string>> files{{"m.tdl", text}};
    Result reference = run_reference(files);
    ASSERT_TRUE(reference.complete);
    Result passes = run_passes(files);
    EXPECT_EQ(passes.states, reference.states) << text;
    EXPECT_EQ(passes.console, reference.console) << text;
    EXPECT_NE(passes.states.find(" R "), std::string::npos) << text;
  }
}

// Forty structures, each linking twice to the next: 2^40 paths, one list each.
std::string doubling_chain(bool back_link) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    std::string next = "s" + std::to_string(i + 1);
    text += "struct s" + std::to_string(i) + " { ";
    if (i < 39) {
      text += next + " a; " + next + " b; ";
    } else {
      text += back_link ? "s0 back; " : "int last; ";
    }
    text += "int new; };\n";
  }
  return text;
}

TEST(RecursionMarks, DoublingChainIsWalkedOncePerList) {
  for (bool back_link : {false, true}) {
    test::Run run;
    ASSERT_EQ(run.resolve({{"m.tdl", doubling_chain(back_link)}}), 1);
    // The deepest list is reached first, so its clash is reported first;
    // every member named new is renamed exactly once.
    std::string expected;
    for (int line = 40; line >= 1; --line) {
      expected += "Warning (Line:" + std::to_string(line) +
                  "): Changed name 'new' to 'new_' to avoid C/C++ keyword name clash\n";
    }
    EXPECT_EQ(run.console(), expected);
    int marks = 0;
    for (const Element* d = run.state.elements; d != nullptr; d = d->next) {
      for (const Element* m = d->children; m != nullptr; m = m->next) marks += m->is_recursive;
    }
    EXPECT_EQ(marks, back_link ? 1 : 0);
    if (back_link) {
      const Element* last = run.state.elements;
      while (last->next != nullptr) last = last->next;
      EXPECT_TRUE(last->children->is_recursive);  // s39.back
    }
    // The walk counted: each of the forty member lists once.
    test::Run counted;
    ASSERT_EQ(counted.parse("m.tdl", doubling_chain(back_link)), 0);
    Resolver resolver(counted.state);
    graft_plugs(resolver);
    expand_links(resolver);
    merge_modules(resolver);
    EXPECT_EQ(mark_recursion_and_rename(counted.state, counted.state.elements), 40u);
  }
}

TEST(RecursionMarks, LargeSchemaResolves) {
  // 100,000 definitions with ten links each, to random definitions, to the
  // next one and to themselves.
  constexpr int kDefinitions = 100'000;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(0, kDefinitions - 1);
  std::string text;
  text.reserve(kDefinitions * 120);
  for (int i = 0; i < kDefinitions; ++i) {
    text += "struct d" + std::to_string(i) + " {";
    for (int j = 0; j < 10; ++j) {
      int target = j == 0 ? i : j == 1 ? (i + 1) % kDefinitions : any(random);
      text += " d" + std::to_string(target) + " m" + std::to_string(j) + ";";
    }
    text += " int new; };\n";
  }
  test::Run run;
  ASSERT_EQ(run.resolve({{"big.tdl", text}}), 1);
  std::string console = run.console();
  EXPECT_EQ(console.find("Error"), std::string::npos);
  EXPECT_EQ(run.state.error_count, 0);
  long links = 0, marks = 0, renamed = 0, definitions = 0;
  for (const Element* d = run.state.elements; d != nullptr; d = d->next) {
    ++definitions;
    for (const Element* m = d->children; m != nullptr; m = m->next) {
      if (m->link[0] != '\0' && m->type == ET_STRUCT) ++links;
      marks += m->is_recursive;
      renamed += std::string_view(m->c_name) == "new_";
    }
  }
  EXPECT_EQ(definitions, kDefinitions);
  EXPECT_EQ(links, 10L * kDefinitions);
  EXPECT_EQ(renamed, kDefinitions);
  // Every self link is marked, since its own list is on the chain.
  EXPECT_GE(marks, kDefinitions);
}

}  // namespace
}  // namespace tdl
