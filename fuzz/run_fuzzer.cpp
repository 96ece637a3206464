// One whole run per input. The input is split at the line "+++" into a main
// definition file and up to three library files, which are written to a
// private directory and compiled into a generated file there, as the command
// line "main.tdl + lib1.tdl ... out.c" does. Checks that the run ends with
// the banner and the totals line on the console, that the generated file is
// either absent or complete, that a run with reading errors writes nothing,
// that a table far larger than its input is refused with a message, and
// that nothing besides the generated file is written, that a failed
// link is one line per element and module walk, and that a run on four
// threads writes the table and console of the run on one. Work beyond the input's size
// (a failed link tried at each of 2^n meetings, a flooded name index) shows
// as an input that takes longer than libFuzzer allows.
//
// Besides the mutations of libFuzzer, one mutation in eight builds an input
// of a shape that mutation at these sizes does not reach: plug ladders (plugs
// grafted twice into every copy of the previous level, with links that
// resolve or fail at the bottom, across two modules), ladders whose bottom
// links go along chains longer than the lookup limit or round cycles, and
// names crafted to collide in an unkeyed name hash.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/tdlpos.h"
#include "generator/tagtable.h"
#include "model/console.h"
#include "reader/parser.h"
#include "resolution/tdlpostparse.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "\n+++\n";
constexpr std::size_t kMaxFiles = 4;
constexpr std::string_view kTableEnd = "             gtdl_is_struct, NULL };\n\n";

fs::path g_directory;

[[noreturn]] void fail(const char* what, const std::string& console) {
  std::fprintf(stderr, "run_fuzzer: %s\n--- console ---\n%s--- end ---\n", what, console.c_str());
  std::abort();
}

void remove_directory() {
  std::error_code ignored;
  if (!g_directory.empty()) fs::remove_all(g_directory, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> split(std::string_view input) {
  std::vector<std::string_view> files;
  while (files.size() + 1 < kMaxFiles) {
    std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    files.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  files.push_back(input);
  return files;
}

// A table has a block for every copy of a grafted structure, so a few bytes of
// plugs grafted twice into each other's copies describe a table of 2^n rows.
// Writing such a table takes time in proportion to its size, not to the
// input's; for inputs whose table would exceed this only the reading and the
// resolution of the size check run.
constexpr std::uint64_t kMaxTableRows = 200000;

struct TableSize {
  std::uint64_t rows = 0;
  bool refused = false;  // the compiler refuses it before opening the output
  // Elements that are or were links once resolved, grafted copies included:
  // each may fail once in each module's walk.
  std::uint64_t links = 0;
};

std::uint64_t link_elements(const tdl::CompilerState& state) {
  std::set<const tdl::Element*> links;
  for (const tdl::LinkOrigin& origin : *state.link_origins) {
    if (origin.target != nullptr) links.insert(origin.element);
  }
  std::set<const tdl::Element*> lists;
  std::vector<const tdl::Element*> pending;
  for (const tdl::Module* m = state.modules; m != nullptr; m = m->next) {
    pending.push_back(m->elements);
  }
  while (!pending.empty()) {
    const tdl::Element* list = pending.back();
    pending.pop_back();
    if (list == nullptr || !lists.insert(list).second) continue;
    for (const tdl::Element* e = list; e != nullptr; e = e->next) {
      if (e->type == tdl::ET_LINK) links.insert(e);
      if (e->children != nullptr) pending.push_back(e->children);
    }
  }
  return links.size();
}

TableSize table_size(const std::vector<std::string_view>& files) {
  tdl::CompilerState state;
  tdl::init_compiler_state(state);
  state.keep_link_origins = true;
  bool clean = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = "f" + std::to_string(i);
    if (tdl::parse_memory(state, name.c_str(), files[i].data(), files[i].size()) != 0)
      clean = false;
  }
  TableSize size;
  if (clean && tdl::resolve_definitions(state) == 1) {
    std::int64_t rows = tdl::count_table_rows(state);
    std::int64_t elements = tdl::elements_read(state);
    size.rows = static_cast<std::uint64_t>(rows);
    size.links = link_elements(state);
    size.refused = rows >= INT32_MAX || (rows > (std::int64_t{1} << 24) &&
                                          elements <= INT64_MAX / 256 && rows > 256 * elements);
  }
  tdl::release_compiler_state(state);
  return size;
}

// Names of 13 characters that share the first few home slots of a 1024-slot
// index under FNV-1a folded, the unkeyed hash the name index once used.
const std::vector<std::string>& colliding_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> found;
    std::string name = "n";
    for (std::uint32_t i = 0; found.size() < 400; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "c%08x", i);
      std::uint64_t hash = 0xcbf29ce484222325ull;
      for (const char* c = text; *c != '\0'; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
      hash ^= hash >> 29;
      if ((hash & 1023) < 32) found.emplace_back(text);
    }
    return found;
  }();
  return names;
}

// A plug ladder: levels plugs, each grafted `width` times into every copy of
// the previous level; the bottom holds a link that resolves, fails, or
// resolves only in the library's walk.
std::string plug_ladder(std::minstd_rand& random) {
  int levels = 2 + static_cast<int>(random() % 40);
  int width = 2 + static_cast<int>(random() % 2);
  const char* bottoms[] = {"int v;", "nosuch v;", "known v;", "hdr v;", "lib::known v;"};
  std::string bottom = bottoms[random() % 5];
  bool library = random() % 2 == 0;
  std::string text = "struct A { int z; };\nascii known;\nplug struct s { int v; }; into A";
  text += library ? ", lib::B;\n" : ";\n";
  std::string path = "A.s";
  for (int level = 2; level <= levels; ++level) {
    text += "plug struct s { " + (level == levels ? bottom : std::string("int v;")) + " }; into ";
    for (int copy = 0; copy < width; ++copy) text += (copy == 0 ? "" : ", ") + path;
    text += ";\n";
    path += ".s";
  }
  if (library) text += "\n+++\nmodule lib\nstruct B { int b; };\nascii hdr;\nascii known;\n";
  return text;
}

// Members at the bottom of a plug ladder whose links go along a chain longer
// than the lookup limit (which a later meeting may finish) or round a cycle
// (which never resolves), with and without cardinalities, the chain and the
// cycle in the main file or in the library. Each member's failure is one
// line per module walk however often the ladder meets it.
std::string chain_ladder(std::minstd_rand& random) {
  int levels = 2 + static_cast<int>(random() % 14);
  int members = 1 + static_cast<int>(random() % 8);
  int chain = 11 + static_cast<int>(random() % 70);
  int cycle = 2 + static_cast<int>(random() % 12);
  bool library = random() % 2 == 0;
  const char* qualifier = library && random() % 2 == 0 ? "lib::" : "";
  auto cardinality = [&random] { return random() % 3 == 0 ? " [0..*]" : ""; };
  std::string bottom;
  for (int m = 0; m < members; ++m) {
    bool round = random() % 2 == 0;
    int start = static_cast<int>(random() % (round ? cycle : chain));
    bottom += std::string(qualifier) + (round ? "c" : "l") + std::to_string(start) + " m" +
              std::to_string(m) + cardinality() + "; ";
  }
  std::string text = "struct A { int z; };\nplug struct s { int v; }; into A";
  text += library ? ", lib::B;\n" : ";\n";
  std::string path = "A.s";
  for (int level = 2; level <= levels; ++level) {
    text += "plug struct s { " + (level == levels ? bottom : std::string("int v; ")) + "}; into " +
            path + ", " + path + ";\n";
    path += ".s";
  }
  std::string links;
  for (int i = 0; i < chain; ++i)
    links += "l" + std::to_string(i + 1) + " l" + std::to_string(i) + cardinality() + ";\n";
  std::string last = "l" + std::to_string(chain);
  switch (random() % 3) {
    case 0:
      links += "struct " + last + " { int end; };\n";
      break;
    case 1:
      links += "ascii " + last + ";\n";
      break;
    default:
      break;  // the chain ends nowhere
  }
  for (int i = 0; i < cycle; ++i)
    links += "c" + std::to_string((i + 1) % cycle) + " c" + std::to_string(i) + cardinality() +
             ";\n";
  if (!library) return text + links;
  // The library's walk meets the bottom list through B and looks unqualified
  // names up there; the main file may hold the same names or none.
  if (random() % 2 == 0) text += links;
  return text + "\n+++\nmodule lib\nstruct B { int b; };\n" + links;
}

// Definitions, members and links named with colliding names.
std::string colliding_definitions(std::minstd_rand& random) {
  const std::vector<std::string>& names = colliding_names();
  std::size_t count = 20 + random() % (names.size() - 20);
  std::string text = "struct first { " + names[random() % count] + " l; };\n";
  for (std::size_t i = 0; i < count; ++i) {
    switch (random() % 3) {
      case 0:
        text += "struct " + names[i] + " { int v; };\n";
        break;
      case 1:
        text += names[random() % count] + " " + names[i] + ";\n";
        break;
      default:
        text += "ascii " + names[i] + ";\n";
        break;
    }
  }
  text += "struct wide {";
  for (std::size_t i = 0; i < count / 4; ++i) text += " struct " + names[i] + " { int v; };";
  text += " };\nplug int added; into wide." + names[random() % (count / 4)] + ";\n";
  return text;
}

// Errors on the totals line: the errors of the reader.
long reader_errors(const std::string& console) {
  std::size_t at = console.find(" error(s), ");
  if (at == std::string::npos) return -1;
  std::size_t begin = console.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return std::strtol(console.c_str() + begin, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tdl_run_fuzzer.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("run_fuzzer: mkdtemp");
    std::abort();
  }
  g_directory = pattern;
  std::atexit(remove_directory);
  // Runs on threads whatever the input's size, with files read in pieces
  // cut at every "};" line, and tables that two runs write alike to the byte.
  setenv("TDL_PARALLEL_MIN_BYTES", "0", 1);
  setenv("TDL_PIECE_BYTES", "16", 1);
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& entry : fs::directory_iterator(g_directory)) fs::remove_all(entry.path());

  std::vector<std::string_view> files =
      split(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> arguments{"tdlpos", "-j", "1"};
  std::set<fs::path> inputs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path path =
        g_directory / (i == 0 ? std::string("main.tdl") : "lib" + std::to_string(i) + ".tdl");
    std::ofstream(path, std::ios::binary)
        .write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
    inputs.insert(path);
    if (i > 0) arguments.emplace_back("+");
    arguments.push_back(path.string());
  }
  const fs::path output = g_directory / "out.c";
  TableSize planned = table_size(files);
  if (planned.rows > kMaxTableRows && !planned.refused) return 0;
  arguments.push_back(output.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  tdl::Console captured = tdl::captured_console();
  int status = tdl::tdl_main(static_cast<int>(argv.size() - 1), argv.data(), &captured);
  std::string console = tdl::console_take(captured);

  if (status != 0) fail("exit status is not 0", console);
  if (console.rfind("tdlpos version 0.90\n\n", 0) != 0) fail("no banner", console);
  long errors = reader_errors(console);
  if (errors < 0) fail("no totals line", console);
  for (const auto& entry : fs::directory_iterator(g_directory)) {
    if (entry.path() != output && inputs.count(entry.path()) == 0) {
      fail("a file besides the generated one was written", console);
    }
  }
  std::uint64_t unresolved = 0;
  for (std::size_t at = console.find("Unable to expand definition of -"); at != std::string::npos;
       at = console.find("Unable to expand definition of -", at + 1)) {
    ++unresolved;
  }
  if (unresolved > planned.links * files.size()) {
    fail("a failed link was reported more than once in a module's walk", console);
  }
  if (planned.refused) {
    if (fs::exists(output)) fail("a table far larger than its input was written", console);
    if (errors == 0 && console.find("; not written\n") == std::string::npos &&
        console.find("rows\n") == std::string::npos) {
      fail("a table far larger than its input was refused without a message", console);
    }
  }
  if (fs::exists(output)) {
    if (errors != 0) fail("generated file written after reading errors", console);
    std::string table = read_file(output);
    if (table.size() < kTableEnd.size() ||
        table.compare(table.size() - kTableEnd.size(), kTableEnd.size(), kTableEnd) != 0 ||
        table.rfind("//\n", 0) != 0) {
      fail("generated file is incomplete", console);
    }
    arguments[2] = "4";
    argv.clear();
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    tdl::Console threaded = tdl::captured_console();
    tdl::tdl_main(static_cast<int>(argv.size() - 1), argv.data(), &threaded);
    if (tdl::console_take(threaded) != console) fail("the console differs at -j 4", console);
    if (read_file(output) != table) fail("the table differs at -j 4", console);
  } else if (console.find("Unable to write file: ") == std::string::npos &&
             console.find("Unable to open file: " + output.string()) != std::string::npos) {
    fail("generated file could not be opened in a private directory", console);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 8 != 0) return LLVMFuzzerMutate(data, size, max_size);
  std::string shape;
  switch (random() % 3) {
    case 0:
      shape = plug_ladder(random);
      break;
    case 1:
      shape = chain_ladder(random);
      break;
    default:
      shape = colliding_definitions(random);
      break;
  }
  if (shape.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, shape.data(), shape.size());
  return shape.size();
}
