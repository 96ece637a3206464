// Reads the input as one definition file and checks that the reader ends the
// way every file must end: each error or warning counted is one diagnostic
// line, a file without errors is read without error, once the end of the
// file was met inside a block nothing but the end-of-file reports follows,
// and the warning about text after a top-level '}' and a read error each
// come last. The input is then read again in blocks of sizes chosen by the
// input, so that reads end inside tokens and comments, and once more from a
// real file; every reading must give the same diagnostics, the same trees
// and the same kept preamble. A last reading in blocks has a read fail.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/console.h"
#include "model/tdl.h"
#include "reader/context.h"
#include "reader/input_stream.h"
#include "reader/parser.h"
#include "reader/tokenizer.h"

namespace {

// The input lives in one in-memory file for the whole process; its name is
// also the name every reading reports.
int input_file() {
  static const int fd = memfd_create("fuzz.tdl", 0);
  return fd;
}

const std::string& input_path() {
  static const std::string path = "/proc/self/fd/" + std::to_string(input_file());
  return path;
}

bool store_input(const std::uint8_t* data, std::size_t size) {
  int fd = input_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return false;
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}
constexpr std::string_view kPremature = "Premature end-of-file encountered";
constexpr std::string_view kDefinitionsEnd =
    "Definitions end at this '}'; the rest of the file is not read";
constexpr std::string_view kReadError = "Unable to read file: ";

[[noreturn]] void fail(const char* what, const std::string& console) {
  std::fprintf(stderr, "reader_fuzzer: %s\n--- console ---\n%s--- end ---\n", what,
               console.c_str());
  std::abort();
}

enum Kind { NOT_A_DIAGNOSTIC, ERROR, WARNING };

// "<path>(<line>) : error: <message>" or the same with "warning"; the
// message is left in ap_message.
Kind diagnostic_kind(std::string_view line, std::string_view& ap_message) {
  const std::string& path = input_path();
  if (line.substr(0, path.size()) != path) return NOT_A_DIAGNOSTIC;
  line.remove_prefix(path.size());
  if (line.empty() || line[0] != '(') return NOT_A_DIAGNOSTIC;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 1) return NOT_A_DIAGNOSTIC;
  line.remove_prefix(i);
  for (auto [prefix, kind] : {std::pair{std::string_view(") : error: "), ERROR},
                              std::pair{std::string_view(") : warning: "), WARNING}}) {
    if (line.substr(0, prefix.size()) == prefix) {
      ap_message = line.substr(prefix.size());
      return kind;
    }
  }
  return NOT_A_DIAGNOSTIC;
}

void check_console(const std::string& console, int status, const tdl::CompilerState& state) {
  int errors = 0;
  int warnings = 0;
  bool in_premature_tail = false;
  bool ended = false;  // a line that must be the last one has been seen
  std::size_t start = 0;
  while (start < console.size()) {
    std::size_t end = console.find('\n', start);
    if (end == std::string::npos) fail("console does not end with a newline", console);
    std::string_view line(console.data() + start, end - start);
    start = end + 1;
    if (ended) fail("message after the file's reading ended", console);
    if (line.substr(0, 25) == "ERROR: Unable to convert ") {
      if (in_premature_tail) fail("message after an end-of-file report", console);
      continue;
    }
    std::string_view message;
    Kind kind = diagnostic_kind(line, message);
    if (kind == NOT_A_DIAGNOSTIC) fail("console line of unknown form", console);
    if (kind == WARNING) {
      if (message != kDefinitionsEnd) fail("unknown warning", console);
      ++warnings;
      ended = true;
      continue;
    }
    ++errors;
    if (message.substr(0, kReadError.size()) == kReadError) {
      ended = true;
      continue;
    }
    bool premature = line.size() >= kPremature.size() &&
                     line.substr(line.size() - kPremature.size()) == kPremature;
    if (in_premature_tail && !premature) fail("message after an end-of-file report", console);
    if (premature) in_premature_tail = true;
  }
  if (errors != state.error_count) fail("error count differs from the diagnostics", console);
  if (warnings != state.warning_count) fail("warning count differs from the diagnostics", console);
  if ((status == tdl::PARSE_OK) != (errors == 0))
    fail("status disagrees with diagnostics", console);
  if ((status == tdl::PARSE_PREMATURE_EOF) != in_premature_tail) {
    fail("premature status without its report, or the reverse", console);
  }
}

// Every field the reader sets, element by element in depth-first order.
// Member blocks nest as deep as the input, so the walk keeps a worklist.
void describe(const tdl::Element* ap_list, std::string& out) {
  std::vector<std::pair<const tdl::Element*, int>> pending{{ap_list, 0}};
  while (!pending.empty()) {
    auto [lp_element, depth] = pending.back();
    pending.pop_back();
    if (lp_element == nullptr) continue;
    pending.push_back({lp_element->next, depth});
    const tdl::Element& e = *lp_element;
    out += std::to_string(depth) + " " + std::to_string(e.type) + " " + e.name + "|" + e.c_name +
           "|" + e.tag + "|" + e.link + "|" + e.const_name + " " + std::to_string(e.line) + " " +
           std::to_string(e.constrained) + std::to_string(e.min_negative) +
           std::to_string(e.max_negative) + std::to_string(e.has_cardinality) +
           std::to_string(e.is_plugin) + " " + std::to_string(e.min) + " " + std::to_string(e.max) +
           " " + std::to_string(e.cardinality_min) + " " + std::to_string(e.cardinality_max) + "\n";
    pending.push_back({e.children, depth + 1});
  }
}

// How one reading gets the input: from memory, from its file, or in blocks
// of at most `block` bytes with the read numbered failing_read failing (0:
// none).
struct Reading {
  enum Source { kMemory, kFile, kBlocks } source;
  std::size_t block = 0;
  std::size_t failing_read = 0;
};

// Bytes of the input, at most `block` of them a read.
tdl::ByteSource blocks_of(const std::uint8_t* data, std::size_t size, const Reading& reading) {
  std::size_t at = 0;
  std::size_t reads = 0;
  return [=](char* ap_into, std::size_t wanted, bool& ap_failed) mutable {
    if (++reads == reading.failing_read) {
      ap_failed = true;
      return std::size_t{0};
    }
    std::size_t got = std::min({wanted, reading.block, size - at});
    std::memcpy(ap_into, data + at, got);
    at += got;
    return got;
  };
}

// Status, console, modules, preamble, plugs and trees of one reading of the
// input.
std::string read_once(const std::uint8_t* data, std::size_t size, const Reading& reading,
                      bool check) {
  tdl::CompilerState state;
  tdl::init_compiler_state(state);
  tdl::Console captured = tdl::captured_console();
  state.console = &captured;
  const std::string& path = input_path();
  int status;
  if (reading.source == Reading::kFile) {
    status = tdl::parse_file(state, path.c_str());
  } else if (reading.source == Reading::kMemory) {
    status = tdl::parse_memory(state, path.c_str(), reinterpret_cast<const char*>(data), size);
  } else {
    tdl::InputStream stream;
    stream.open_source(blocks_of(data, size, reading));
    status = tdl::parse_stream(state, path.c_str(), stream);
  }
  std::string console = tdl::console_take(captured);
  if (check) check_console(console, status, state);
  std::string out = std::to_string(status) + "\n" + console;
  for (const tdl::Module* m = state.modules; m != nullptr; m = m->next) {
    out += "module " + std::string(m->name) + "\n";
    out += "preamble " + std::string(std::string_view(m->preamble, m->preamble_size)) + "\n";
    describe(m->elements, out);
    for (const tdl::Plug* p = m->plugs; p != nullptr; p = p->next) {
      out += "plug\n";
      describe(p->elements, out);
      for (const tdl::PlugTarget* t = p->targets; t != nullptr; t = t->next) {
        out += "into " + std::string(t->path) + " " + std::to_string(t->line) + "\n";
      }
    }
  }
  tdl::release_compiler_state(state);
  return out;
}

}  // namespace

// Reads that end inside tokens and comments, around the tokenizer's window
// of 130 bytes, and those of a file.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, 129, 130, 131, tdl::InputStream::kReadBlock};
constexpr std::size_t kBlockKinds = sizeof kBlockSizes / sizeof kBlockSizes[0];

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in_memory = read_once(data, size, {Reading::kMemory}, true);
  // The block sizes follow from the input, so that every input is read the
  // same way each time.
  for (std::size_t block : {kBlockSizes[size % kBlockKinds],
                            kBlockSizes[(size / kBlockKinds + 1 + size) % kBlockKinds]}) {
    std::string in_blocks = read_once(data, size, {Reading::kBlocks, block}, false);
    if (in_blocks != in_memory) {
      fail("reading from memory and in blocks differ",
           in_memory + "--- in blocks of " + std::to_string(block) + " ---\n" + in_blocks);
    }
  }
  if (!store_input(data, size)) {
    fail("cannot store the input in its file", "");
  }
  std::string from_file = read_once(data, size, {Reading::kFile}, false);
  if (from_file != in_memory) {
    fail("reading from memory and from the file differ",
         in_memory + "--- from the file ---\n" + from_file);
  }
  read_once(data, size, {Reading::kBlocks, 130 + size % 97, 2}, true);
  return 0;
}
