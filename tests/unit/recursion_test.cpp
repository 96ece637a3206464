// Recursion marks and keyword renaming on graphs of shared member lists.
//
// The walk visits every member list once. The reference below walks every
// path instead, exactly as the marks and renames are defined: marking keeps
// the chain of member lists from the top-level definition down, renaming
// descends into every unmarked member. Both are run on the same generated
// schemas and must agree on every mark, every c_name and the warnings.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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
    const std::string c_name = c_name_of(e);
    for (const char* keyword : test::kCKeywords) {
      if (c_name == keyword) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Warning (Line:%d): Changed name '%s' to '%s_' to avoid C/C++ keyword name "
                      "clash\n",
                      e.line, c_name.c_str(), c_name.c_str());
        warnings += text;
        e.renamed = 1;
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

// A line for every element reachable from the top level (plug bodies
// included through the copies), each list once, in an order fixed by the
// structure alone; line(out, element, its list) writes it.
template <typename Line>
std::string reachable_lines(const Element* ap_top, Line line) {
  std::string out;
  std::unordered_set<const Element*> seen;
  std::vector<const Element*> pending{ap_top};
  while (!pending.empty()) {
    const Element* lp_list = pending.back();
    pending.pop_back();
    for (const Element* e = lp_list; e != nullptr; e = e->next) {
      line(out, e, lp_list);
      out += '\n';
      if (e->children != nullptr && seen.insert(e->children).second) pending.push_back(e->children);
    }
  }
  return out;
}

// Every element's name, mark and c_name.
std::string element_states(const Element* ap_top) {
  return reachable_lines(ap_top, [](std::string& out, const Element* e, const Element*) {
    out += e->name;
    out += e->is_recursive ? " R " : " - ";
    out += c_name_of(*e);
  });
}

// ---------------------------------------------------------------------------
// Generated schemas.

const char* const kMemberNames[] = {"int", "new", "class", "for", "if", "m", "v", "try", "x"};
const char* const kPlainMemberNames[] = {"a", "b", "c", "m", "v", "x"};

class SchemaMaker {
 public:
  // Without keywords, no member name is one to change.
  explicit SchemaMaker(unsigned seed, bool keywords = true) : random_(seed), keywords_(keywords) {}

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
    if (!keywords_) return kPlainMemberNames[pick(0, static_cast<int>(std::size(kPlainMemberNames)) - 1)];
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
      text += "plug " + link_word(prefix, count) + " pl;\nint " + member_name() + ";\ninto " + a +
              ".ps;\n";
    }
    return text;
  }

  std::mt19937 random_;
  bool keywords_;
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
    EXPECT_EQ(mark_recursion_and_rename(resolver, counted.state.elements), 40u);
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
      renamed += c_name_of(*m) == "new_";
    }
  }
  EXPECT_EQ(definitions, kDefinitions);
  EXPECT_EQ(links, 10L * kDefinitions);
  EXPECT_EQ(renamed, kDefinitions);
  // Every self link is marked, since its own list is on the chain.
  EXPECT_GE(marks, kDefinitions);
}

// ---------------------------------------------------------------------------
// Marks gathered on threads against the walk on one thread.

// Every element's mark and, on a list's first element, the list's walk
// state.
std::string marks_and_states(const Element* ap_top) {
  return reachable_lines(ap_top, [ap_top](std::string& out, const Element* e,
                                          const Element* ap_list) {
    out += e->name;
    out += e->is_recursive ? " R" : " -";
    if (e == ap_list && ap_list != ap_top) out += " w" + std::to_string(e->walk_mark);
  });
}

struct Marked {
  std::string states;
  std::string marked;  // names of the marked members, in the order above
  std::size_t walked = 0;
  bool on_threads = false;
};

Marked mark_with_threads(const std::vector<std::pair<std::string, std::string>>& files,
                         int threads) {
  test::Run run;
  for (const auto& [path, text] : files) run.parse(path, text);
  run.state.threads = threads;
  run.state.parallel_min_bytes = 0;
  Resolver resolver(run.state);
  graft_plugs(resolver);
  expand_links(resolver);
  merge_modules(resolver);
  Marked result;
  result.on_threads = recursion_marks_on_threads(resolver);
  result.walked = mark_recursion_and_rename(resolver, run.state.elements);
  result.states = marks_and_states(run.state.elements);
  std::size_t at = 0;
  for (std::size_t end; (end = result.states.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string_view line(result.states.data() + at, end - at);
    std::size_t space = line.find(' ');
    if (line.substr(space, 2) == " R") {
      if (!result.marked.empty()) result.marked += ' ';
      result.marked += line.substr(0, space);
    }
  }
  return result;
}

// Many definitions (several chunks of the threaded walk): links to random
// definitions, to themselves and to memberless ones, inline structures and
// unions, top-level links.
std::string random_graph(unsigned seed, int count) {
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto def = [&](int i) { return "d" + std::to_string(i); };
  std::string text = "struct hollow { };\n";
  int member = 0;
  std::function<void(int, int)> members = [&](int i, int depth) {
    for (int n = pick(0, 4); n > 0; --n) {
      std::string name = " m" + std::to_string(member++) + ";\n";
      int kind = pick(0, 9);
      if (kind == 0) {
        text += "int" + name;
      } else if (kind == 1) {
        text += "hollow" + name;
      } else if (kind == 2) {
        text += def(i) + name;
      } else if (kind <= 7 || depth >= 3) {
        text += def(pick(0, count - 1)) + name;
      } else {
        text += std::string(pick(0, 1) ? "struct" : "union") + " s" + std::to_string(member++) +
                " {\n";
        members(i, depth + 1);
        text += "};\n";
      }
    }
  };
  for (int i = 0; i < count; ++i) {
    int kind = pick(0, 19);
    if (kind == 0) {
      text += def(pick(0, count - 1)) + " " + def(i) + ";\n";
    } else if (kind == 1) {
      text += "int " + def(i) + ";\n";
    } else {
      text += std::string(kind == 2 ? "union " : "struct ") + def(i) + " {\n";
      members(i, 0);
      text += "};\n";
    }
  }
  return text;
}

TEST(RecursionMarks, GatheredOnThreadsAsOnOneThreadOnGeneratedSchemas) {
  int marked = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    auto files = SchemaMaker(seed, false).make();
    Marked one = mark_with_threads(files, 1);
    Marked four = mark_with_threads(files, 4);
    ASSERT_TRUE(four.on_threads) << "seed " << seed << "\n" << schema_text(files);
    ASSERT_EQ(four.states, one.states) << "seed " << seed << "\n" << schema_text(files);
    ASSERT_EQ(four.walked, one.walked) << "seed " << seed << "\n" << schema_text(files);
    marked += !one.marked.empty();
  }
  EXPECT_GE(marked, 100);
}

TEST(RecursionMarks, GatheredOnThreadsAsOnOneThread) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Files files;
    bool on_threads;
    const char* marked;  // nullptr: not written out
  };
  const std::string lib = "module lib\nstruct used { used again; int u; };\n";
  const Case kCases[] = {
      {"self links", {{"m.tdl", "struct a { int x; a self; struct in { a up; }; a again; };"}},
       true, "self again up"},
      {"mutual links", {{"m.tdl", "struct a { b to_b; int z; };\nstruct b { a to_a; };"}}, true,
       "to_a"},
      {"a cycle through inline members",
       {{"m.tdl",
         "struct a { struct in { struct deeper { b x; }; }; };\n"
         "struct b { struct w { a y; }; int k; };"}},
       true, "y"},
      {"several links to one target",
       {{"m.tdl", "struct a { b one; struct in { b two; }; b three; };\nstruct b { a back; b self; };"}},
       true, "back self"},
      {"links to memberless definitions",
       {{"m.tdl",
         "struct hollow { };\nstruct a { hollow h; struct in { hollow g; a back; }; };\n"
         "union u { hollow x; u again; };"}},
       true, "again back"},
      // The first definition of the cycle in the list is entered first, and
      // the link back to it is marked.
      {"a chain entered at a", {{"m.tdl", "struct a { b x; };\nstruct b { c y; };\nstruct c { a z; };"}},
       true, "z"},
      {"a chain entered at c", {{"m.tdl", "struct c { a z; };\nstruct b { c y; };\nstruct a { b x; };"}},
       true, "y"},
      // The first definition is a link: it enters the list it links to.
      {"top-level links",
       {{"m.tdl", "alias first;\nstruct real { alias again; first other; int k; };\nreal alias;"}},
       true, "again other"},
      {"a library", {{"m.tdl", "import lib;\nstruct m { lib::used u; m self; };"}, {"lib.tdl", lib}},
       true, "again self"},
      {"an unresolved link", {{"m.tdl", "struct a { missing m; a self; };"}}, true, "self"},
      {"random definitions, seed 1", {{"m.tdl", random_graph(1, 700)}}, true, nullptr},
      {"random definitions, seed 2", {{"m.tdl", random_graph(2, 700)}}, true, nullptr},
      // A plug grafted twice: its element's list is shared by two trees.
      {"a plug grafted into two definitions",
       {{"m.tdl",
         "struct d1 { struct in { int a; }; };\nstruct d2 { d1 x; };\n"
         "plug struct p { struct inner { d1 back; }; d2 other; }; into d1.in, d2;"}},
       true, "x p back"},
      // Copies at two modules' top levels are definitions sharing the list.
      {"a plug grafted at two top levels",
       {{"m.tdl",
         "import lib;\nimport lib2;\nstruct m { lib::p one; lib2::p two; };\n"
         "plug struct p { struct inner { m back; lib::p self; }; }; into lib::, lib2::;"},
        {"lib.tdl", lib},
        {"lib2.tdl", "module lib2\nstruct other { int o; };\n"}},
       true, nullptr},
      // A plug grafted into the list of another plug's copy, and one whose
      // targets are all missing: its lists are walked by no one.
      {"a plug grafted through a copy, one grafted nowhere",
       {{"m.tdl",
         "struct a { int v; };\nstruct b { a w; };\n"
         "plug struct s { struct t { b back; }; }; into a, b;\n"
         "plug struct deep { a up; struct u { s again; }; }; into a.s;\n"
         "plug struct lost { struct l { a x; }; }; into nowhere, a.none;"}},
       true, nullptr},
      {"a name to change", {{"m.tdl", "struct a { a new; };"}}, false, "new"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Marked one = mark_with_threads(c.files, 1);
    Marked four = mark_with_threads(c.files, 4);
    EXPECT_FALSE(one.on_threads);
    EXPECT_EQ(four.on_threads, c.on_threads);
    EXPECT_EQ(four.states, one.states);
    EXPECT_EQ(four.walked, one.walked);
    if (c.marked != nullptr) {
      EXPECT_EQ(four.marked, c.marked);
    } else {
      EXPECT_NE(four.marked, "");
    }
  }
}

}  // namespace
}  // namespace tdl
