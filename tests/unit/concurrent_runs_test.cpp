// Two compiles on two threads of one process, each with its own inputs and
// outputs, give exactly what each gives alone: every piece of state belongs
// to its run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/tdlpos.h"
#include "model/console.h"
#include "test_support.h"

namespace tdl {
namespace {

// Compiles two small schemas through tdl_main, first one after the other for reference results,
// then repeatedly on two threads, and compares each later result with its reference. A Job owns
// the folder and command line for one schema, and run() gathers the exit status, captured console
// and generated files into a Result. Every run of a Job writes to the same output paths, so one
// Job must not run on two threads at once. The defaulted comparison covers each field, so a field
// added to Result joins the check.
struct Result {
  int status = -1;
  std::string console;
  std::string table;
  std::string header;
  std::string diagnostics;
  bool operator==(const Result&) const = default;
};

// A folder with a main file and a library, compiled with -e, a header and a
// diagnostics file.
struct Job {
  test::TempDir dir;
  std::vector<std::string> arguments;

  Job(const std::string& main_text, const std::string& library_text) {
    std::string main_file = dir.file("main.tdl", main_text).string();
    std::string library = dir.file("lib.tdl", library_text).string();
    std::string folder = dir.path().string();
    arguments = {"tdlpos",   "-e",     "-H",    folder + "/out.h", "--diagnostics-json",
                 folder + "/diag.json", main_file, "+",     library,          folder + "/out.c"};
  }

  // The three files are read back before returning, since the next run of this Job reuses their
  // names.
  Result run() {
    // argv needs writable strings, so the pointers go into a local copy that must outlive the call
    // and stay unresized; arguments keeps its original text for later rounds.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Console console = captured_console();
    Result result;
    result.status = tdl_main(static_cast<int>(copy.size()), argv.data(), &console);
    result.console = console_take(console);
    result.table = test::read_file(dir.path() / "out.c");
    result.header = test::read_file(dir.path() / "out.h");
    result.diagnostics = test::read_file(dir.path() / "diag.json");
    return result;
  }
};

// Links across files, a plug grafted from the library, keyword renames, an
// unresolved link and unreferenced definitions: every stage reports.
const char kFirstMain[] =
    "// First schema\n"
    "module app\n"
    "struct int {\n"
    "  lib::address from as ?;\n"
    "  lib::address to;\n"
    "  missing gone;\n"
    "  struct body [0..*] { ascii text; int case; };\n"
    "};\n"
    "struct unused { bool b; };\n";
const char kFirstLibrary[] =
    "module lib\n"
    "struct address { ipv4addr host; int <0..65535> port; };\n"
    "plug struct extra { date when; }; into app::int.body;\n";

const char kSecondMain[] =
    "module other\n"
    "union choice {\n"
    "  base::item one;\n"
    "  base::item two [1..4];\n"
    "  int bad as 9x;\n"
    "};\n";
const char kSecondLibrary[] =
    "module base\n"
    "struct item { unicode name; bytearray data; const <limit> c; };\n"
    "struct spare { void v; };\n";

TEST(ConcurrentRuns, TwoThreadsGiveWhatEachGivesAlone) {
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  // Copied because the setenv below may invalidate the pointer from getenv; after that, epoch
  // serves only to tell unset from set.
  std::string saved = epoch != nullptr ? epoch : "";
  // A fixed epoch keeps clock time from making two runs differ. It is set before the second thread
  // starts, as changing the environment while another thread reads it is a data race.
  setenv("SOURCE_DATE_EPOCH", "1", 1);
  Job first(kFirstMain, kFirstLibrary);
  Job second(kSecondMain, kSecondLibrary);
  Result first_alone = first.run();
  Result second_alone = second.run();
  // The cases are worth comparing: both compile, both report.
  EXPECT_EQ(first_alone.status, 1);
  EXPECT_NE(first_alone.console.find("Unable to expand definition of -missing-"), std::string::npos)
      << first_alone.console;
  EXPECT_NE(first_alone.console.find("Changed name 'int' to 'int_'"), std::string::npos);
  // The table name follows the rename: struct int becomes int_, giving mtdl_int_.
  EXPECT_NE(first_alone.table.find("struct stdl_tag_info mtdl_int_[]"), std::string::npos);
  EXPECT_NE(second_alone.console.find("error: Illegal tag format"), std::string::npos)
      << second_alone.console;
  EXPECT_NE(first_alone.diagnostics.find("\"file\": \""), std::string::npos);

  constexpr int kRounds = 8;
  // Sized up front, so each thread assigns only to elements of its own vector and no lock is
  // needed.
  std::vector<Result> first_results(kRounds);
  std::vector<Result> second_results(kRounds);
  std::thread other([&] {
    for (Result& result : second_results) result = second.run();
  });
  for (Result& result : first_results) result = first.run();
  // The join must precede both the comparisons, which read second_results, and the environment
  // restore.
  other.join();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(first_results[round], first_alone) << "round " << round << ":\n"
                                                 << first_results[round].console;
    EXPECT_EQ(second_results[round], second_alone) << "round " << round << ":\n"
                                                   << second_results[round].console;
  }
  if (epoch != nullptr) {
    setenv("SOURCE_DATE_EPOCH", saved.c_str(), 1);
  } else {
    unsetenv("SOURCE_DATE_EPOCH");
  }
}

}  // namespace
}  // namespace tdl
