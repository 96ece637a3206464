// Reads the input as one definition file and checks that the reader ends the
// way every file must end: the console is its diagnostic records rendered,
// each error or warning counted is one record, a file without errors is read without error, once the end of the
// file was met inside a block nothing but the end-of-file reports follows,
// and the warning about text after a top-level '}' and a read error each
// come last. The input is then read again in blocks of sizes chosen by the
// input, so that reads end inside tokens and comments, and once more from a
// real file; every reading must give the same diagnostics, the same trees
// and the same kept preamble, also when it is read in pieces on threads. A
// last reading in blocks has a read fail.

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
#include "reader/read_files.h"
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

[[noreturn]] void fail(const char* what, const std::string& console) {
  std::fprintf(stderr, "reader_fuzzer: %s\n--- console ---\n%s--- end ---\n", what,
               console.c_str());
  std::abort();
}

// A diagnostic as the reader made it, kept past its delivery.
struct Record {
  tdl::Severity severity;
  tdl::DiagnosticForm form;
  tdl::DiagnosticCode code;
  bool counted;
  std::string file;
  std::int64_t line;
  std::int32_t column;
  std::int32_t end_column;
  std::string message;
};

// Checks the reader's records, not the console's text: the console must be
// exactly the records rendered, every record a reader diagnostic of this
// file (the conversion line aside, which is said and not counted), each
// counted one counted once, and the order of the endings kept.
void check_records(const std::vector<Record>& records, const std::string& console, int status,
                   const tdl::CompilerState& state) {
  tdl::Console rendered = tdl::captured_console();
  for (const Record& r : records) {
    tdl::render_diagnostic(rendered,
                           tdl::Diagnostic{r.severity, r.form, r.code, r.counted,
                                           tdl::SourcePlace{r.file.c_str(), r.line, r.column,
                                                            r.end_column},
                                           r.message});
  }
  if (tdl::console_take(rendered) != console) fail("the console is not its records rendered", console);
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  bool in_premature_tail = false;
  bool in_open_comment = false;  // a comment that the end of the file closes was met
  bool ended = false;  // a record that must be the last one has been seen
  for (const Record& r : records) {
    if (r.file != input_path()) fail("a record of another file", console);
    if (r.column < 0 || (r.column == 0) != (r.end_column == 0) || r.end_column < r.column) {
      fail("a record's columns are not a range", console);
    }
    if (ended) fail("message after the file's reading ended", console);
    if (r.code == tdl::DIAG_NUMBER_CONVERSION) {
      if (r.counted || r.form != tdl::FORM_PLAIN) fail("the conversion line is counted", console);
      if (in_premature_tail) fail("message after an end-of-file report", console);
      continue;
    }
    if (r.form != tdl::FORM_READER || !r.counted) fail("a record of unknown form", console);
    if (r.severity == tdl::SEVERITY_WARNING) {
      ++warnings;
      if (r.code == tdl::DIAG_COMMENT_NOT_CLOSED) {
        // The file ends inside the comment: what the end of the file cuts
        // short may still be reported, but no further ending.
        if (in_premature_tail) fail("message after an end-of-file report", console);
        if (in_open_comment) fail("a second comment that the end of the file closes", console);
        in_open_comment = true;
        continue;
      }
      if (in_open_comment) fail("text read after a comment that the end of the file closes", console);
      if (r.code != tdl::DIAG_DEFINITIONS_END) fail("unknown warning", console);
      ended = true;
      continue;
    }
    ++errors;
    if (r.code == tdl::DIAG_READ_FAILED) {
      ended = true;
      continue;
    }
    bool premature = r.code == tdl::DIAG_PREMATURE_EOF;
    if (premature != (r.message == kPremature)) fail("premature code and text disagree", console);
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
void describe(const tdl::CompilerState& state, const tdl::Element* ap_list, std::string& out) {
  std::vector<std::pair<const tdl::Element*, int>> pending{{ap_list, 0}};
  while (!pending.empty()) {
    auto [lp_element, depth] = pending.back();
    pending.pop_back();
    if (lp_element == nullptr) continue;
    pending.push_back({lp_element->next, depth});
    const tdl::Element& e = *lp_element;
    out += std::to_string(depth) + " " + std::to_string(e.type) + " " + e.name + "|" +
           tdl::c_name_of(e) + "|" + e.tag + "|" + e.link + "|" + tdl::const_name_of(state, e) +
           " " + std::to_string(e.line) + " " +
           std::to_string(e.constrained) + std::to_string(e.min_negative) +
           std::to_string(e.max_negative) + std::to_string(e.has_cardinality) +
           std::to_string(e.is_plugin) + " " + std::to_string(e.min) + " " + std::to_string(e.max) +
           " " + std::to_string(e.cardinality_min) + " " + std::to_string(e.cardinality_max) + "\n";
    pending.push_back({e.children, depth + 1});
  }
}

// How one reading gets the input: from memory, from its file, or in blocks
// of at most `block` bytes with the read numbered failing_read failing (0:
// none); or at -j 4 in pieces of `block` bytes, from memory or from its file.
struct Reading {
  enum Source { kMemory, kFile, kBlocks, kMemoryPieces, kFilePieces } source;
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
  std::vector<Record> records;
  tdl::DiagnosticObserver keep = [&records](const tdl::Diagnostic& d) {
    records.push_back({d.severity, d.form, d.code, d.counted, d.place.file ? d.place.file : "",
                       d.place.line, d.place.column, d.place.end_column, std::string(d.message)});
  };
  state.observer = &keep;
  const std::string& path = input_path();
  int status;
  if (reading.source == Reading::kMemoryPieces || reading.source == Reading::kFilePieces) {
    state.threads = 4;
    state.parallel_min_bytes = 0;
    state.piece_bytes = reading.block;
    bool memory = reading.source == Reading::kMemoryPieces;
    tdl::DefinitionSource source{path.c_str(), reinterpret_cast<const char*>(data), size, memory};
    // Only whether the file was read without error comes back.
    status = tdl::read_definition_sources(state, {source}) ? tdl::PARSE_OK : -1;
  } else if (reading.source == Reading::kFile) {
    status = tdl::parse_file(state, path.c_str());
  } else if (reading.source == Reading::kMemory) {
    status = tdl::parse_memory(state, path.c_str(), reinterpret_cast<const char*>(data), size);
  } else {
    tdl::InputStream stream;
    stream.open_source(blocks_of(data, size, reading));
    status = tdl::parse_stream(state, path.c_str(), stream);
  }
  std::string console = tdl::console_take(captured);
  if (check) check_records(records, console, status, state);
  std::string out = std::to_string(status) + "\n" + console;
  for (const tdl::Module* m = state.modules; m != nullptr; m = m->next) {
    out += "module " + std::string(m->name) + "\n";
    out += "preamble " + std::string(std::string_view(m->preamble, m->preamble_size)) + "\n";
    describe(state, m->elements, out);
    for (const tdl::Plug* p = m->plugs; p != nullptr; p = p->next) {
      out += "plug\n";
      describe(state, p->elements, out);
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
  // At -j 4 in pieces cut at nearly every "};" line, from memory and from
  // the file: the same, but for the status, which comes back as sound or not.
  std::string sound_or_not = in_memory;
  if (sound_or_not.rfind("0\n", 0) != 0) sound_or_not.replace(0, sound_or_not.find('\n'), "-1");
  for (Reading::Source source : {Reading::kMemoryPieces, Reading::kFilePieces}) {
    std::string in_pieces = read_once(data, size, {source, 16 + size % 64}, false);
    if (in_pieces != sound_or_not) {
      fail("reading in pieces on threads and on one thread differ",
           in_memory + "--- in pieces ---\n" + in_pieces);
    }
  }
  read_once(data, size, {Reading::kBlocks, 130 + size % 97, 2}, true);
  return 0;
}
