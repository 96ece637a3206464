// What a tool needs of a resolved run: the file each diagnostic belongs to,
// and what the resolution replaced (the link as written, the definition it
// names and the one it resolved to, the c_name before a keyword rename).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/tagtable.h"
#include "model/tdl.h"
#include "resolution/tdlpostparse.h"
#include "test_support.h"

namespace tdl {
namespace {

struct Seen {
  std::string code;
  std::string file;
  std::int64_t line;
};

// Resolves the files in a run whose diagnostics are kept as records.
struct Recorded {
  test::Run run;
  std::vector<Seen> seen;
  DiagnosticObserver observe = [this](const Diagnostic& d) {
    seen.push_back({diagnostic_code_name(d.code), d.place.file != nullptr ? d.place.file : "",
                    d.place.line});
  };
  explicit Recorded(const std::vector<std::pair<std::string, std::string>>& files,
                    bool keep_origins = false) {
    run.state.observer = &observe;
    run.state.keep_link_origins = keep_origins;
    EXPECT_EQ(run.resolve(files), 1) << run.console();
  }
};

const Element* member_named(const Element* ap_list, std::string_view name) {
  for (const Element* e = ap_list; e != nullptr; e = e->next) {
    if (name == e->name) return e;
  }
  return nullptr;
}

TEST(DiagnosticFiles, EachResolutionMessageNamesTheFileThatHoldsItsElement) {
  Recorded r({{"main.tdl",
               "module main\n"
               "struct msg {\n"
               "  lib::gone g;\n"
               "  struct inner { int i; };\n"
               "};\n"},
              {"lib.tdl",
               "module lib\n"
               "struct part { int x; };\n"
               // Grafted into main's definitions, expanded in main's walk:
               // still written here.
               "plug nowhere n; into main::msg.inner;\n"
               "plug struct body { missing m; }; into main::msg;\n"
               "plug int late; into main::absent;\n"}});
  report_unreferenced(r.run.state);
  std::vector<std::string> got;
  for (const Seen& s : r.seen) got.push_back(s.code + " " + s.file + ":" + std::to_string(s.line));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "unresolved-plug-target lib.tdl:5",
                     "unresolved-link main.tdl:3",
                     "unresolved-link lib.tdl:3",
                     "unresolved-link lib.tdl:4",
                     "unreferenced-definition lib.tdl:2",
                 }))
      << r.run.console();
}

TEST(LinkOrigins, KeptForToolsThatAskForThem) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"main.tdl", "module main\nstruct msg {\n  lib::alias a;\n  lib::part p;\n};\n"},
      {"lib.tdl", "module lib\nstruct part { int x; };\npart alias;\n"}};
  {
    Recorded quiet(files);
    EXPECT_TRUE(quiet.run.state.link_origins->empty());
  }
  Recorded r(files, true);
  const Element* msg = r.run.state.elements;
  const Element* a = member_named(msg->children, "a");
  const Element* p = member_named(msg->children, "p");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(p, nullptr);
  const Element* part = nullptr;
  const Element* alias = nullptr;
  for (const Element* e = r.run.state.elements; e != nullptr; e = e->next) {
    if (std::string_view(e->name) == "part") part = e;
    if (std::string_view(e->name) == "alias") alias = e;
  }
  ASSERT_NE(part, nullptr);
  ASSERT_NE(alias, nullptr);
  struct Expected {
    const Element* element;
    std::string written;
    const Element* named;
  };
  // The member through the top-level link names the link and ends at its
  // target; its link text is now the chain's last one.
  EXPECT_STREQ(a->link, "part");
  const Expected kExpected[] = {{a, "lib::alias", alias}, {p, "lib::part", part}, {alias, "part", part}};
  ASSERT_EQ(r.run.state.link_origins->size(), 3u);
  for (const Expected& e : kExpected) {
    bool found = false;
    for (const LinkOrigin& origin : *r.run.state.link_origins) {
      if (origin.element != e.element) continue;
      found = true;
      EXPECT_EQ(origin.written, e.written);
      EXPECT_EQ(origin.named, e.named);
      EXPECT_EQ(origin.target, part);
    }
    EXPECT_TRUE(found) << e.written;
  }
}

TEST(LinkOrigins, AFailedLinkKeepsItsWrittenTextOnceItsChainMovedIt) {
  Recorded r({{"main.tdl", "module main\nstruct msg { hop h; };\nstep hop;\nnowhere step;\n"},
              {"lib.tdl", ""}},
             true);
  const Element* h = r.run.state.elements->children;
  // The console names where the chain stopped; the record keeps what was written.
  EXPECT_STRNE(h->link, "hop");
  bool found = false;
  for (const LinkOrigin& origin : *r.run.state.link_origins) {
    if (origin.element != h) continue;
    found = true;
    EXPECT_STREQ(origin.written, "hop");
    EXPECT_EQ(origin.target, nullptr);
  }
  EXPECT_TRUE(found);
}

TEST(KeywordRename, TheWrittenCNameStaysKnown) {
  Recorded r({{"main.tdl", "struct msg { int int; bool case-x; };\n"}, {"lib.tdl", ""}});
  const Element* member = r.run.state.elements->children;
  EXPECT_EQ(c_name_of(*member), "int_");
  EXPECT_TRUE(member->renamed);
  EXPECT_EQ(written_c_name(*member), "int");
  EXPECT_FALSE(member->next->renamed);
  EXPECT_EQ(written_c_name(*member->next), "case_x");
}

}  // namespace
}  // namespace tdl
