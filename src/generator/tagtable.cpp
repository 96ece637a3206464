#include "generator/tagtable.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <deque>
#include <vector>

#include "generator/output.h"
#include "generator/output_file.h"
#include "generator/table_name.h"
#include "model/parallel.h"

namespace tdl {

namespace {

// Cells start at these columns, counted from the end of the row prefix.
constexpr std::size_t kPointerColumn = 25;
constexpr std::size_t kCommentColumn = 50;

class RowNumber;

constexpr std::string_view kClosing = "             gtdl_is_struct, NULL };\n\n";

// What -c puts before "struct stdl_tag_info"; the table's bound follows its
// name. Without the bound g++ sees no constant in the address of a row of an
// array whose size is still unknown, and fills the table at start-up, in
// writable memory. A const table compiled as C++ would have internal
// linkage; extern "C" gives it the linkage that its header declares.
constexpr std::string_view kConstPrefix = "#ifdef __cplusplus\nextern \"C\"\n#endif\nconst ";

// Top-level definitions whose rows are formatted together, from `first` up
// to `end`, beginning at row `row`.
struct RowChunk {
  Element* first;
  Element* end;
  int row;
};

struct TableWriter {
  CompilerState* state;
  OutputFile* output;  // the file of the writing pass
  int pass;
  int row;
  RowNumber* row_text;            // pass 1: row as decimal text
  std::vector<Element*> cursors;  // emit_rows' worklist, kept for its memory
  std::string table_name;
  std::string reference_prefix;  // "&" table_name "[": the start of a row reference
  int rows;                      // rows before the end marker, from the counting pass
  // Header rows of the blocks of elements without members, shared by the
  // writers of every chunk.
  std::unordered_map<const Element*, int>* empty_rows;
  // The writing pass on threads: how many format (0: none do), and the
  // chunks the counting pass cut the rows into.
  int workers;
  std::vector<RowChunk> chunks;
};

// Rows are formatted straight into the output buffer: each row reserves room
// for its longest form, which its texts' lengths bound, and is then written
// with plain copies.
template <std::size_t N>
char* put(char* ap_out, const char (&text)[N]) {
  std::memcpy(ap_out, text, N - 1);
  return ap_out + (N - 1);
}

char* put(char* ap_out, const char* ap_text, std::size_t length) {
  std::memcpy(ap_out, ap_text, length);
  return ap_out + length;
}

char* put_number(char* ap_out, long value) { return std::to_chars(ap_out, ap_out + 24, value).ptr; }

// Room for the row prefix, the padding to the last column and the fixed
// texts of any row.
constexpr std::size_t kRowRoom = 160;

// Blanks up to the column, counted from the start of the row's cells. A
// padding is shorter than the last column, so a fixed run of blanks is
// stored and the row goes on where the padding ends; the rest of the run
// lies in the room reserved for the row and is written over or not used.
constexpr std::size_t kBlankRun = 64;
static_assert(kCommentColumn <= kBlankRun);
// The prefix ("/* " row " */    ") takes at most 24 characters.
static_assert(24 + kCommentColumn + kBlankRun <= kRowRoom);

char* pad_to(char* ap_out, const char* ap_cells, std::size_t column) {
  static constexpr char kBlanks[kBlankRun + 1] =
      "                                                                ";
  std::size_t length = static_cast<std::size_t>(ap_out - ap_cells);
  if (length >= column) return ap_out;
  std::memcpy(ap_out, kBlanks, kBlankRun);
  return ap_out + (column - length);
}

// The number of the row being written, kept as decimal text as well: rows
// are numbered one after another, so the text is counted up in place
// instead of being formatted anew for every row.
class RowNumber {
 public:
  explicit RowNumber(int row = 0) {
    std::memset(digits_, '0', sizeof digits_);
    for (std::size_t i = kDigits; row > 0; row /= 10) {
      digits_[--i] = static_cast<char>('0' + row % 10);
      first_ = i;
    }
  }
  void increment() {
    std::size_t i = kDigits - 1;
    while (digits_[i] == '9') digits_[i--] = '0';  // a row number has fewer than kDigits digits
    ++digits_[i];
    if (i < first_) first_ = i;
  }
  // "/* nnn */    ": the row number right-aligned in three columns.
  char* put_prefix(char* ap_out) const {
    std::size_t width = kDigits - first_;
    ap_out = put(ap_out, "/* ");
    if (width < 3) {
      std::memset(ap_out, ' ', 3 - width);
      ap_out += 3 - width;
    }
    ap_out = put(ap_out, digits_ + first_, width);
    return put(ap_out, " */    ");
  }

 private:
  static constexpr std::size_t kDigits = 12;
  char digits_[kDigits];
  std::size_t first_ = kDigits - 1;  // the number starts as "0"
};

struct TagBytes {
  // Bytes that go into the literal as they are: printable, no quote, no
  // backslash, no question mark (two of them could begin a trigraph).
  bool plain[256] = {};
  constexpr TagBytes() {
    for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '"' && c != '\\' && c != '?';
  }
};

constexpr TagBytes kTagBytes;

// A tag goes into a C string literal that holds exactly the tag's bytes;
// each byte takes at most four characters.
char* put_tag_literal(char* ap_out, const char* ap_tag, std::size_t length) {
  *ap_out++ = '"';
  bool after_question_mark = false;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(ap_tag[i]);
    if (kTagBytes.plain[c]) {
      *ap_out++ = static_cast<char>(c);
      after_question_mark = false;
      continue;
    }
    if (c == '"' || c == '\\') {
      *ap_out++ = '\\';
      *ap_out++ = static_cast<char>(c);
    } else if (c == '?' && after_question_mark) {
      ap_out = put(ap_out, "\\?");  // no trigraph can form
    } else if (c < 0x20 || c > 0x7E) {
      *ap_out++ = '\\';
      *ap_out++ = static_cast<char>('0' + ((c >> 6) & 7));
      *ap_out++ = static_cast<char>('0' + ((c >> 3) & 7));
      *ap_out++ = static_cast<char>('0' + (c & 7));
    } else {
      *ap_out++ = static_cast<char>(c);
    }
    after_question_mark = c == '?';
  }
  return put(ap_out, "\", ");
}

// The definition a link without members resolved to, or nullptr.
Element* empty_link_target(const TableWriter& ap_writer, const Element* ap_element) {
  const auto& targets = *ap_writer.state->empty_link_targets;
  auto found = targets.find(ap_element);
  return found == targets.end() ? nullptr : found->second;
}

// Header row of an element's block when it has no members, or -1.
int empty_block_row(const TableWriter& ap_writer, const Element* ap_element) {
  auto found = ap_writer.empty_rows->find(ap_element);
  return found == ap_writer.empty_rows->end() ? -1 : found->second;
}

// Header row of the block of the member list, or -1 when it has none.
int block_row(const TableWriter& ap_writer, const Element* ap_element) {
  if (ap_element->children != nullptr) return ap_element->children->row_index;
  if (ap_element->link[0] != '\0') {
    // Links end at top-level definitions, and every one of those has a block.
    const Element* lp_target = empty_link_target(ap_writer, ap_element);
    return lp_target != nullptr ? empty_block_row(ap_writer, lp_target) : -1;
  }
  return empty_block_row(ap_writer, ap_element);
}

void write_header_row(TableWriter& ap_writer, const Element* ap_element) {
  std::size_t name_length = std::strlen(ap_element->name);
  OutputFile& output = *ap_writer.output;
  char* out = output_reserve(output, kRowRoom + name_length);
  if (out == nullptr) return;
  out = ap_writer.row_text->put_prefix(out);
  const char* cells = out;
  out = ap_element->type == ET_STRUCT ? put(out, "gtdl_is_struct, ") : put(out, "gtdl_is_union, ");
  out = pad_to(out, cells, kPointerColumn);
  long untagged = 0;
  for (const Element* m = ap_element->children; m != nullptr && m->tag[0] == '\0'; m = m->next) {
    ++untagged;
  }
  out = put(out, "(stdl_tag_info*) ");
  out = put_number(out, untagged);
  out = put(out, ", ");
  out = pad_to(out, cells, kCommentColumn);
  out = put(out, " // ");
  out = put(out, ap_element->name, name_length);
  *out++ = '\n';
  output_commit(output, out);
}

void write_member_row(TableWriter& ap_writer, const Element* ap_member) {
  int row = has_member_kind(ap_member->type) ? block_row(ap_writer, ap_member) : -1;
  std::size_t tag_length = std::strlen(ap_member->tag);
  std::size_t link_length = row >= 0 ? std::strlen(ap_member->link) : 0;
  OutputFile& output = *ap_writer.output;
  char* out = output_reserve(
      output, kRowRoom + 4 * tag_length + ap_writer.reference_prefix.size() + link_length);
  if (out == nullptr) return;
  out = ap_writer.row_text->put_prefix(out);
  const char* cells = out;
  if (tag_length == 0) {
    out = put(out, "gtdl_is_untagged, ");
  } else {
    out = put_tag_literal(out, ap_member->tag, tag_length);
  }
  out = pad_to(out, cells, kPointerColumn);
  if (row >= 0) {
    out = put(out, ap_writer.reference_prefix.data(), ap_writer.reference_prefix.size());
    out = put_number(out, row);
    out = put(out, "],");
    if (link_length != 0) {
      out = pad_to(out, cells, kCommentColumn);
      out = put(out, " // ");
      out = put(out, ap_member->link, link_length);
    }
    *out++ = '\n';
  } else {
    out = put(out, "NULL,\n");
  }
  output_commit(output, out);
}

void next_row(TableWriter& ap_writer) {
  ++ap_writer.row;
  ap_writer.row_text->increment();
}

// The header row and member rows of one block.
void emit_block(TableWriter& ap_writer, Element* ap_element) {
  if (ap_writer.pass == 0) {
    if (ap_element->children != nullptr) {
      ap_element->children->row_index = ap_writer.row;
    } else {
      (*ap_writer.empty_rows)[ap_element] = ap_writer.row;
    }
    ++ap_writer.row;
    for (Element* m = ap_element->children; m != nullptr; m = m->next) ++ap_writer.row;
    return;
  }
  write_header_row(ap_writer, ap_element);
  next_row(ap_writer);
  for (Element* m = ap_element->children; m != nullptr; m = m->next) {
    write_member_row(ap_writer, m);
    next_row(ap_writer);
  }
}

// A member with a block of its own: an inline structure or union, empty or not.
bool has_own_block(const Element* ap_member) {
  return has_member_kind(ap_member->type) && ap_member->link[0] == '\0';
}

// A definition's block, then the blocks of its inline members depth first in
// member order. Inline nesting is as deep as the input, so the blocks still
// to scan wait on a worklist.
void emit_rows(TableWriter& ap_writer, Element* ap_definition) {
  emit_block(ap_writer, ap_definition);
  std::vector<Element*>& cursors = ap_writer.cursors;
  cursors.assign(1, ap_definition->children);
  while (!cursors.empty()) {
    Element* lp_member = cursors.back();
    while (lp_member != nullptr && !has_own_block(lp_member)) lp_member = lp_member->next;
    if (lp_member == nullptr) {
      cursors.pop_back();
      continue;
    }
    cursors.back() = lp_member->next;
    emit_block(ap_writer, lp_member);
    cursors.push_back(lp_member->children);
  }
}

// Rows per chunk of the writing pass on threads: enough chunks for each
// worker to take several, so that uneven chunks even out, and few enough
// rows in each that the chunks waiting to be written stay small.
constexpr int kMaxChunkRows = 16384;
constexpr int kChunksPerWorker = 8;

// Cuts the top-level definitions, in list order, into the writing pass's
// chunks of about an even share of the rows each, at the rows where each
// definition begins. The list is not walked again: its definitions lie far
// apart, and every step to the next one waits for memory.
template <typename Start>
void cut_chunks(TableWriter& ap_writer, const std::vector<Element*>& definitions,
                const std::vector<Start>& starts) {
  int target = ap_writer.row / (kChunksPerWorker * ap_writer.workers);
  target = std::clamp(target, 1, kMaxChunkRows);
  std::vector<RowChunk>& chunks = ap_writer.chunks;
  chunks.clear();
  for (std::size_t index = 0; index < definitions.size(); ++index) {
    const int start = static_cast<int>(starts[index]);
    if (chunks.empty() || start - chunks.back().row >= target) {
      if (!chunks.empty()) chunks.back().end = definitions[index];
      chunks.push_back(RowChunk{definitions[index], nullptr, start});
    }
  }
}

// The rows of one chunk, formatted into ap_buffer by a writer of its own
// that shares only what the counting pass left, which no one changes now.
void format_chunk(const TableWriter& ap_shared, const RowChunk& ap_chunk, OutputFile& ap_buffer) {
  TableWriter writer{};
  writer.state = ap_shared.state;
  writer.pass = 1;
  writer.row = ap_chunk.row;
  RowNumber row_text(ap_chunk.row);
  writer.row_text = &row_text;
  writer.output = &ap_buffer;
  writer.reference_prefix = ap_shared.reference_prefix;
  writer.empty_rows = ap_shared.empty_rows;  // only read in the writing pass
  for (Element* lp_definition = ap_chunk.first; lp_definition != ap_chunk.end;
       lp_definition = lp_definition->next) {
    emit_rows(writer, lp_definition);
  }
}

// The writing pass on threads: the workers format the chunks into buffers,
// taking the next chunk whose buffer is free; this thread writes the
// buffers in chunk order, so that the file is the one a single thread
// writes. A failure on a worker (exhausted memory) stops every worker; once
// they are joined it is raised here, where a single thread would have met
// it, and a failed write here stops and joins them the same way.
class ChunkWriters {
 public:
  ChunkWriters(const TableWriter& ap_writer, int workers)
      : writer_(ap_writer), buffers_(static_cast<std::size_t>(2 * workers)) {
    // A thread that cannot be started leaves the work to those that were,
    // or with none to the single thread's loop.
    try {
      threads_.reserve(static_cast<std::size_t>(workers));
      for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~ChunkWriters() { stop(); }
  ChunkWriters(const ChunkWriters&) = delete;
  ChunkWriters& operator=(const ChunkWriters&) = delete;

  bool started() const { return !threads_.empty(); }

  void write_all(OutputFile& output) {
    const std::size_t count = writer_.chunks.size();
    for (std::size_t k = 0; k < count; ++k) {
      Buffer& buffer = buffers_[k % buffers_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        written_cv_.wait(lock, [&] { return buffer.ready || failure_ != nullptr; });
        if (failure_ != nullptr) break;
      }
      output_write_chunk(output, buffer.output);
      std::lock_guard<std::mutex> lock(mutex_);
      buffer.ready = false;
      written_ = k + 1;
      free_cv_.notify_all();
    }
    stop();
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

 private:
  struct Buffer {
    OutputFile output;
    bool ready = false;
  };

  void work() {
    const std::size_t count = writer_.chunks.size();
    for (;;) {
      std::size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        free_cv_.wait(lock, [&] {
          return stopping_ || next_ >= count || next_ < written_ + buffers_.size();
        });
        if (stopping_ || next_ >= count) return;
        k = next_++;
      }
      Buffer& buffer = buffers_[k % buffers_.size()];
      try {
        output_open_memory(buffer.output, kOutputChunkRoom);
        format_chunk(writer_, writer_.chunks[k], buffer.output);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ == nullptr) failure_ = std::current_exception();
        stopping_ = true;
        free_cv_.notify_all();
        written_cv_.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      buffer.ready = true;
      written_cv_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      free_cv_.notify_all();
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // A chunk's first buffer: room for a chunk of short rows.
  static constexpr std::size_t kOutputChunkRoom = std::size_t{1} << 20;

  const TableWriter& writer_;
  std::vector<Buffer> buffers_;  // chunk k goes into buffers_[k % size]
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable free_cv_;     // a buffer was written, or the run stops
  std::condition_variable written_cv_;  // a buffer is ready, or a worker failed
  std::size_t next_ = 0;                // the next chunk to format
  std::size_t written_ = 0;             // chunks written
  bool stopping_ = false;
  std::exception_ptr failure_;
};

// Writes one pass of the table into the opened file; pass 0 only counts.
void write_rows(TableWriter& ap_writer, OutputFile& output, int pass) {
  CompilerState& state = *ap_writer.state;
  ap_writer.output = &output;
  ap_writer.pass = pass;
  ap_writer.row = 0;
  RowNumber row_text;
  ap_writer.row_text = &row_text;
  if (pass == 1) {
    write_header(output, state);
    output_write(output, "#include \"tdl-lib.h\"\n\n");
    if (state.const_table) {
      output_write(output, kConstPrefix);
      out_format(output, "struct stdl_tag_info %s[%d] = {\n", ap_writer.table_name.c_str(),
                 ap_writer.rows + 1);
    } else {
      out_format(output, "struct stdl_tag_info %s[] = {\n", ap_writer.table_name.c_str());
    }
  }
  bool on_threads = false;
  if (pass == 1 && ap_writer.workers > 0 && ap_writer.chunks.size() > 1) {
    ChunkWriters writers(ap_writer, ap_writer.workers);
    on_threads = writers.started();
    if (on_threads) writers.write_all(output);
  }
  std::vector<Element*> definitions;
  std::vector<int> starts;
  const bool cut = pass == 0 && ap_writer.workers > 0;
  if (!on_threads) {
    for (Element* lp_definition = state.elements; lp_definition != nullptr;
         lp_definition = lp_definition->next) {
      if (cut) {
        definitions.push_back(lp_definition);
        starts.push_back(ap_writer.row);
      }
      emit_rows(ap_writer, lp_definition);
    }
  }
  if (cut) cut_chunks(ap_writer, definitions, starts);
  if (pass == 1) output_write(output, kClosing);
  ap_writer.output = nullptr;
  ap_writer.row_text = nullptr;
}

std::int64_t saturated_add(std::int64_t a, std::int64_t b) {
  return a > INT64_MAX - b ? INT64_MAX : a + b;
}

// The shape of the table before it is written: every member list that gets
// blocks (reached from the top level through inline members) once, however
// many copies share it, so that rows and bytes are counted in time linear
// in the elements. Lists are shared by grafted copies, each of which gets
// blocks of its own; row_index marks a list met with its place in `lists`,
// negated and plus 1 (the writer's header rows are never negative), and
// gets its earlier value back when the shape goes.
class TableShape {
 public:
  explicit TableShape(CompilerState& ap_state);
  ~TableShape() {
    for (const ListShape& entry : lists_) entry.list->row_index = entry.row_index;
  }
  TableShape(const TableShape&) = delete;
  TableShape& operator=(const TableShape&) = delete;

  // Rows before the end marker, saturated at INT64_MAX.
  std::int64_t rows() const { return total_rows_; }
  // Bytes of the generated file; only for a table of fewer than kMaxRows
  // rows, whose row numbers the writer can write.
  std::int64_t file_bytes(const std::string& table_name);

 private:
  struct ListShape {
    Element* list;
    std::int64_t rows;       // member rows and the blocks of inline members, saturated
    std::int32_t row_index;  // the list's row_index before the count
    std::int64_t last = -1;  // header row of the list's last block
    std::int64_t cells = 0;  // bytes after the row prefixes of those rows
  };
  bool met(const Element* ap_list) const { return ap_list->row_index < 0; }
  ListShape& shape_of(const Element* ap_list) {
    return lists_[static_cast<std::size_t>(-ap_list->row_index) - 1];
  }
  std::int64_t block_rows(const Element* ap_element) {
    return ap_element->children != nullptr ? saturated_add(shape_of(ap_element->children).rows, 1)
                                           : 1;
  }
  void place_blocks();
  std::int64_t pointer_row(const Element* ap_member);
  std::int64_t member_row_cells(const Element* ap_member, std::size_t reference_size);

  CompilerState& state_;
  // Each list after every list below it. In stretches, not one array: an
  // array grown to hold a large schema's lists would hold them twice while
  // it moves them, at the run's peak of memory.
  std::deque<ListShape> lists_;
  std::int64_t total_rows_ = 0;
  // Header rows of the last blocks of elements without members.
  std::unordered_map<const Element*, std::int64_t> empty_last_;
};

TableShape::TableShape(CompilerState& ap_state) : state_(ap_state) {
  struct Frame {
    Element* list;
    Element* at;
    std::int64_t rows;
  };
  std::vector<Frame> stack;
  for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    Element* lp_members = lp_definition->children;
    if (lp_members != nullptr && !met(lp_members)) stack.push_back({lp_members, lp_members, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.at == nullptr) {
        std::int64_t rows = frame.rows;
        lists_.push_back({frame.list, rows, frame.list->row_index});
        // A list's place fits: every list holds an element, and fewer than
        // 2^31 elements fit into memory.
        frame.list->row_index = -static_cast<std::int32_t>(lists_.size());
        stack.pop_back();
        if (!stack.empty())
          stack.back().rows = saturated_add(stack.back().rows, saturated_add(rows, 1));
        continue;
      }
      Element* lp_member = frame.at;
      frame.at = lp_member->next;
      frame.rows = saturated_add(frame.rows, 1);
      if (!has_own_block(lp_member)) continue;
      Element* lp_list = lp_member->children;
      if (lp_list == nullptr) {
        frame.rows = saturated_add(frame.rows, 1);
      } else if (met(lp_list)) {
        frame.rows = saturated_add(frame.rows, saturated_add(shape_of(lp_list).rows, 1));
      } else {
        stack.push_back({lp_list, lp_list, 0});
      }
    }
    total_rows_ = saturated_add(total_rows_, block_rows(lp_definition));
  }
}

// The header row of every list's last block, as the counting pass leaves it
// in row_index: a list's blocks lie at its parents' blocks plus a fixed
// offset, so its last one follows from its parents' last ones, which come
// first in the reverse of the order the lists were met.
void TableShape::place_blocks() {
  std::int64_t row = 0;
  for (Element* lp_definition = state_.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    if (lp_definition->children != nullptr) {
      ListShape& shape = shape_of(lp_definition->children);
      shape.last = std::max(shape.last, row);
    } else {
      empty_last_[lp_definition] = row;
    }
    row += block_rows(lp_definition);
  }
  for (auto it = lists_.rbegin(); it != lists_.rend(); ++it) {
    std::int64_t at = it->last + 1;
    for (const Element* m = it->list; m != nullptr; m = m->next) ++at;
    for (const Element* m = it->list; m != nullptr; m = m->next) {
      if (!has_own_block(m)) continue;
      if (m->children != nullptr) {
        ListShape& shape = shape_of(m->children);
        shape.last = std::max(shape.last, at);
      } else {
        empty_last_[m] = at;  // a member lies in one list: this is its last block
      }
      at += block_rows(m);
    }
  }
}

// The row a member row of a structure or union points to, as block_row
// finds it after the counting pass; -1 for none.
std::int64_t TableShape::pointer_row(const Element* ap_member) {
  if (ap_member->children != nullptr) {
    return met(ap_member->children) ? shape_of(ap_member->children).last
                                    : ap_member->children->row_index;
  }
  const Element* lp_block = ap_member;
  if (ap_member->link[0] != '\0') {
    auto found = state_.empty_link_targets->find(ap_member);
    if (found == state_.empty_link_targets->end()) return -1;
    lp_block = found->second;
  }
  auto found = empty_last_.find(lp_block);
  return found == empty_last_.end() ? -1 : found->second;
}

std::size_t decimal_digits(std::int64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The tag cell as put_tag_literal writes it, measured on a copy.
std::size_t tag_literal_size(const char* ap_tag, std::size_t length) {
  constexpr std::size_t kShortTag = 63;  // the reader's limit
  char room[4 * kShortTag + 8];
  if (length <= kShortTag)
    return static_cast<std::size_t>(put_tag_literal(room, ap_tag, length) - room);
  std::string longer(4 * length + 8, '\0');
  return static_cast<std::size_t>(put_tag_literal(longer.data(), ap_tag, length) - longer.data());
}

std::size_t header_row_cells(const Element* ap_element) {
  std::int64_t untagged = 0;
  for (const Element* m = ap_element->children; m != nullptr && m->tag[0] == '\0'; m = m->next) {
    ++untagged;
  }
  // The marker padded to the pointer column, "(stdl_tag_info*) n, " padded
  // to the comment column, " // ", the name and the line end.
  std::size_t count_end = kPointerColumn + 19 + decimal_digits(untagged);
  return std::max(count_end, kCommentColumn) + 5 + std::strlen(ap_element->name);
}

std::int64_t TableShape::member_row_cells(const Element* ap_member, std::size_t reference_size) {
  std::size_t tag_length = std::strlen(ap_member->tag);
  std::size_t cells = tag_length == 0 ? 18 : tag_literal_size(ap_member->tag, tag_length);
  cells = std::max(cells, kPointerColumn);
  std::int64_t row = has_member_kind(ap_member->type) ? pointer_row(ap_member) : -1;
  if (row < 0) return static_cast<std::int64_t>(cells + 6);  // "NULL,\n"
  cells += reference_size + decimal_digits(row) + 2;         // "&name[" row "],"
  std::size_t link_length = std::strlen(ap_member->link);
  if (link_length != 0) cells = std::max(cells, kCommentColumn) + 4 + link_length;
  return static_cast<std::int64_t>(cells + 1);
}

std::int64_t TableShape::file_bytes(const std::string& table_name) {
  place_blocks();
  const std::size_t reference_size = table_name.size() + 2;  // "&" name "["
  std::int64_t cells = 0;
  for (ListShape& shape : lists_) {  // every list after the lists below it
    for (const Element* m = shape.list; m != nullptr; m = m->next) {
      shape.cells += member_row_cells(m, reference_size);
      if (!has_own_block(m)) continue;
      shape.cells += static_cast<std::int64_t>(header_row_cells(m));
      if (m->children != nullptr) shape.cells += shape_of(m->children).cells;
    }
  }
  for (const Element* lp_definition = state_.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    cells += static_cast<std::int64_t>(header_row_cells(lp_definition));
    if (lp_definition->children != nullptr) cells += shape_of(lp_definition->children).cells;
  }
  // Row prefixes: "/* " and the number in three columns or more, " */    ".
  std::int64_t prefixes = 0;
  for (std::int64_t low = 0, high = 10, digits = 1; low < total_rows_;
       low = high, high *= 10, ++digits) {
    prefixes += (std::min(high, total_rows_) - low) * (10 + std::max<std::int64_t>(3, digits));
  }
  constexpr std::string_view kInclude = "#include \"tdl-lib.h\"\n\n";
  constexpr std::string_view kOpening = "struct stdl_tag_info [] = {\n";
  std::size_t const_text =
      state_.const_table ? kConstPrefix.size() + decimal_digits(total_rows_ + 1) : 0;
  return static_cast<std::int64_t>(header_size(state_) + kInclude.size() + const_text +
                                   kOpening.size() + table_name.size() + kClosing.size()) +
         prefixes + cells;
}

// Refuses, before anything is opened for writing, a path that is one of the
// run's definition files or holds a file this compiler did not write; the
// messages call it by ap_kind ("Output", "Header"). Returns false after
// reporting and counting the refusal.
bool may_write(CompilerState& ap_state, const char* ap_path, const char* ap_kind) {
  // The main file is the first module: a table is only written when every
  // definition file was read.
  std::vector<std::string> inputs;
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    inputs.push_back(lp_module->path);
  }
  return may_write_target(ap_state, ap_path, inputs, generated_signature(), ap_kind);
}

// The header beside the table: the banner's first lines, so that a later
// run may replace it, an include guard, the table's declaration with C
// linkage for C and C++ alike, and its row count before the end marker.
void write_declaration(const CompilerState& ap_state, OutputFile& output, const char* ap_table_path,
                       const std::string& table_name, int rows) {
  std::string guard = include_guard(table_name);
  output_write(output, generated_signature());
  std::string comment = "//\n// Declares the tag table in ";
  append_comment_text(comment, ap_table_path);
  comment += ", generated from ";
  append_comment_text(comment, ap_state.input_path);
  comment += ".\n\n";
  output_write(output, comment_lines_kept_whole(comment));
  out_format(output, "#ifndef %s\n#define %s\n\n", guard.c_str(), guard.c_str());
  output_write(output, "#include \"tdl-lib.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n");
  out_format(output, "extern %sstruct stdl_tag_info %s[];\n\n",
             ap_state.const_table ? "const " : "", table_name.c_str());
  output_write(output, "// Rows of the table before its end marker.\n");
  out_format(output, "enum { %s_ROWS = %d };\n\n", table_name.c_str(), rows);
  output_write(output, "#ifdef __cplusplus\n}\n#endif\n\n");
  out_format(output, "#endif  // %s\n", guard.c_str());
}

constexpr std::int32_t kMaxRows = INT32_MAX;

// Grafts into copies of copies describe tables far larger than their input.
// A table is refused when it would hold more than this many rows and more
// than kMaxRowsPerElement rows for each element read; real schemas hold
// about one row per element.
constexpr std::int64_t kLargeTableRows = std::int64_t{1} << 24;
constexpr std::int64_t kMaxRowsPerElement = 256;
// Long escaped tags, long names and links copied into every copy of a graft
// make a table far larger in bytes than in rows: a table of more than this
// many bytes that takes more than kMaxBytesPerInputByte bytes for each byte
// of the definition files is refused. Real tables take about two to three.
constexpr std::int64_t kLargeTableBytes = std::int64_t{64} << 20;
constexpr std::int64_t kMaxBytesPerInputByte = 64;

}  // namespace

// Bytes that a generated file of `rows` rows can take at the most: a row
// holds at most a 63-character tag of four characters a byte, a reference
// into the table and a 255-character link behind its padding; the header's
// texts at most double when they are made safe for a comment.
std::int64_t table_bytes_bound(const CompilerState& ap_state, std::int64_t rows,
                               const std::string& table_name) {
  constexpr std::int64_t kFixedText = 8192;  // banner, include, opening and end lines
  constexpr std::int64_t kRowText = 1024;    // a row's cells without the table name
  std::int64_t header = kFixedText;
  for (const Module* lp_module = ap_state.modules; lp_module != nullptr;
       lp_module = lp_module->next) {
    header = saturated_add(header, 2 * static_cast<std::int64_t>(std::strlen(lp_module->path)) + 16);
    header = saturated_add(header, 5 * static_cast<std::int64_t>(lp_module->preamble_size));
  }
  std::int64_t name = static_cast<std::int64_t>(table_name.size());
  header = saturated_add(header, 2 * name);
  std::int64_t per_row = kRowText + name;
  if (rows > (INT64_MAX - header) / per_row) return INT64_MAX;
  return header + rows * per_row;
}

namespace {

// Numbering on threads. A member list belongs to the element whose block
// built it and has that one block, unless a grafted copy shares it (the
// copy's list is its plug element's, and every copy of that element and of
// the elements above it gives the list another block) or a top-level link
// does (it shares its target's). Apart from those the trees of the
// top-level definitions have no list in common, so the threads count and
// number the blocks of their own definitions, each tree's copies with
// members left out; this thread then counts the copies' blocks, each shared
// list once, and numbers them in row order, so that a shared list keeps
// the row of its last block as on one thread. A top-level link to a
// structure with members sends the whole table to the single thread's
// count, as its target's blocks would have to be numbered twice.

// Members the element does not own (a grafted copy's are its plug
// element's, a link's its target's), which other blocks may hold too.
bool shares_members(const Element* ap_element) {
  return ap_element->children != nullptr &&
         (ap_element->is_copy || ap_element->linked || ap_element->link[0] != '\0');
}

// A block's rows: its header row and a row for each member.
std::int64_t block_rows_of(const Element* ap_element) {
  std::int64_t rows = 1;
  for (const Element* m = ap_element->children; m != nullptr; m = m->next) ++rows;
  return rows;
}

// Calls own(element) for the definition and for each inline member in the
// order emit_rows writes their blocks, and copy(member) instead for each
// member that shares its members, whose blocks below are not walked.
template <typename Own, typename Copy>
void walk_own_blocks(Element* ap_definition, std::vector<Element*>& cursors, Own own, Copy copy) {
  own(ap_definition);
  cursors.assign(1, ap_definition->children);
  while (!cursors.empty()) {
    Element* lp_member = cursors.back();
    while (lp_member != nullptr && !has_own_block(lp_member)) lp_member = lp_member->next;
    if (lp_member == nullptr) {
      cursors.pop_back();
      continue;
    }
    cursors.back() = lp_member->next;
    if (shares_members(lp_member)) {
      copy(lp_member);
      continue;
    }
    own(lp_member);
    cursors.push_back(lp_member->children);
  }
}

// Rows of a member list's member rows and of the blocks below them,
// saturated; each list is counted once, however many copies share it.
std::int64_t list_rows(Element* ap_list,
                       std::unordered_map<const Element*, std::int64_t>& counted) {
  auto found = counted.find(ap_list);
  if (found != counted.end()) return found->second;
  struct Frame {
    Element* list;
    Element* at;
    std::int64_t rows;
  };
  std::vector<Frame> stack{{ap_list, ap_list, 0}};
  std::int64_t result = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.at == nullptr) {
      std::int64_t rows = frame.rows;
      counted.emplace(frame.list, rows);
      stack.pop_back();
      if (stack.empty()) {
        result = rows;
      } else {
        stack.back().rows = saturated_add(stack.back().rows, saturated_add(rows, 1));
      }
      continue;
    }
    Element* lp_member = frame.at;
    frame.at = lp_member->next;
    frame.rows = saturated_add(frame.rows, 1);
    if (!has_own_block(lp_member)) continue;
    Element* lp_list = lp_member->children;
    if (lp_list == nullptr) {
      frame.rows = saturated_add(frame.rows, 1);
      continue;
    }
    found = counted.find(lp_list);
    if (found != counted.end()) {
      frame.rows = saturated_add(frame.rows, saturated_add(found->second, 1));
    } else {
      stack.push_back({lp_list, lp_list, 0});
    }
  }
  return result;
}

// A member met in a definition's tree that shares its members: where its
// block goes and how many rows it and the blocks below it take.
struct SharedBlock {
  Element* element;
  std::size_t definition;  // its place among the top-level definitions
  // Its header row, saturated; while the threads count, the rows of the
  // definition's own blocks before it.
  std::int64_t row;
  std::int64_t rows;  // saturated
};

// The table's rows as the threads counted them, and what numbering them
// needs.
struct RowPlan {
  bool on_threads = false;            // false: the single thread counts and numbers
  std::int64_t rows = 0;              // before the end marker, saturated
  std::vector<Element*> definitions;  // the top-level ones in list order, also when off threads
  std::vector<std::int64_t> starts;   // first row of each definition, saturated
  // The definitions the threads take as one chunk, and the shared blocks
  // met in each: chunk c has the definitions from definition_begin[c] and
  // the shared blocks from shared_begin[c], up to the next chunk's.
  std::vector<std::size_t> definition_begin;
  std::vector<std::size_t> shared_begin;
  std::vector<SharedBlock> shared;
};

// Counts the table's rows on the run's threads; leaves the plan off threads
// when a top-level link shares its target's members.
RowPlan plan_rows(CompilerState& ap_state) {
  RowPlan plan;
  const std::vector<Element*>& merged = *ap_state.definitions;
  if (ap_state.merged && !merged.empty() && merged.front() == ap_state.elements) {
    plan.definitions = merged;
  } else {
    for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
         lp_definition = lp_definition->next) {
      plan.definitions.push_back(lp_definition);
    }
  }
  const std::size_t count = plan.definitions.size();
  const std::size_t chunks = std::max<std::size_t>(
      1,
      std::min<std::size_t>(count, static_cast<std::size_t>(ap_state.threads) * kChunksPerWorker));
  for (std::size_t c = 0; c <= chunks; ++c) plan.definition_begin.push_back(c * count / chunks);
  std::vector<std::int64_t> own_rows(count);
  std::vector<std::vector<SharedBlock>> shared(chunks);
  std::atomic<bool> linked_top{false};
  run_chunks(ap_state.threads, chunks, [&](std::size_t c) {
    std::vector<Element*> cursors;
    for (std::size_t d = plan.definition_begin[c]; d < plan.definition_begin[c + 1]; ++d) {
      Element* lp_definition = plan.definitions[d];
      if (linked_top) return;
      if (shares_members(lp_definition)) {
        linked_top = true;
        return;
      }
      std::int64_t own = 0;
      walk_own_blocks(
          lp_definition, cursors, [&](const Element* e) { own += block_rows_of(e); },
          [&](Element* e) { shared[c].push_back({e, d, own, 0}); });
      own_rows[d] = own;
    }
  });
  if (linked_top) return plan;  // off threads, with the definitions
  std::unordered_map<const Element*, std::int64_t> counted;
  std::vector<std::int64_t> shared_rows(count, 0);
  for (std::size_t c = 0; c < chunks; ++c) {
    plan.shared_begin.push_back(plan.shared.size());
    for (SharedBlock& block : shared[c]) {
      block.rows = saturated_add(list_rows(block.element->children, counted), 1);
      shared_rows[block.definition] = saturated_add(shared_rows[block.definition], block.rows);
      plan.shared.push_back(block);
    }
  }
  plan.shared_begin.push_back(plan.shared.size());
  plan.starts.resize(count);
  for (std::size_t d = 0; d < count; ++d) {
    plan.starts[d] = plan.rows;
    plan.rows = saturated_add(plan.rows, saturated_add(own_rows[d], shared_rows[d]));
  }
  // A shared block follows the definition's own blocks before it and the
  // shared ones before it.
  std::size_t definition = count;
  std::int64_t before = 0;
  for (SharedBlock& block : plan.shared) {
    if (block.definition != definition) {
      definition = block.definition;
      before = 0;
    }
    std::int64_t row = saturated_add(plan.starts[definition], saturated_add(block.row, before));
    before = saturated_add(before, block.rows);
    block.row = row;
  }
  plan.on_threads = true;
  return plan;
}

// Numbers the blocks as the counting pass does, from the plan: the threads
// the definitions' own blocks, this thread the shared ones in row order.
// The table has fewer than kMaxRows rows.
void number_rows(TableWriter& ap_writer, const RowPlan& plan) {
  CompilerState& state = *ap_writer.state;
  const std::size_t chunks = plan.shared_begin.size() - 1;
  std::vector<std::vector<std::pair<const Element*, int>>> empties(chunks);
  run_chunks(state.threads, chunks, [&](std::size_t c) {
    std::vector<Element*> cursors;
    std::size_t d = plan.definition_begin[c];
    std::int64_t row = d < plan.starts.size() ? plan.starts[d] : 0;
    std::size_t next_shared = plan.shared_begin[c];
    for (; d < plan.definition_begin[c + 1]; ++d) {
      walk_own_blocks(
          plan.definitions[d], cursors,
          [&](Element* e) {
            if (e->children != nullptr) {
              e->children->row_index = static_cast<int>(row);
            } else {
              empties[c].emplace_back(e, static_cast<int>(row));
            }
            row += block_rows_of(e);
          },
          [&](const Element*) { row += plan.shared[next_shared++].rows; });
    }
  });
  std::unordered_map<const Element*, int>& empty_rows = *ap_writer.empty_rows;
  for (const auto& chunk : empties) empty_rows.insert(chunk.begin(), chunk.end());
  ap_writer.pass = 0;
  for (const SharedBlock& block : plan.shared) {
    ap_writer.row = static_cast<int>(block.row);
    emit_rows(ap_writer, block.element);
  }
  ap_writer.row = static_cast<int>(plan.rows);
  cut_chunks(ap_writer, plan.definitions, plan.starts);
}

// The checks made before any file is opened, on the rows of the plan when
// the threads counted them. Each one that fails is reported and counted;
// the table is then not written.
bool table_can_be_written(CompilerState& ap_state, const char* ap_path,
                          const std::string& table_name, const RowPlan& plan) {
  bool writable = true;
  SourcePlace place{ap_path, 0, 0, 0};
  if (!table_name_is_free(table_name)) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_TABLE_NAME, true, SourcePlace{},
             "Table name -%s- is not a C identifier; no table written",
             table_name.c_str());
    writable = false;
  }
  std::optional<TableShape> shape;
  std::int64_t rows = plan.on_threads ? plan.rows : shape.emplace(ap_state).rows();
  std::int64_t elements = elements_read(ap_state);
  if (rows > kLargeTableRows && elements <= INT64_MAX / kMaxRowsPerElement &&
      rows > kMaxRowsPerElement * elements) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_TABLE_TOO_LARGE, true, place,
             "Tag table for -%s- would hold %lld rows for %lld elements; not written", ap_path,
             static_cast<long long>(rows), static_cast<long long>(elements));
    return false;
  }
  // Row numbers are 32-bit; a table with more rows cannot be numbered.
  if (rows >= kMaxRows) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_TABLE_TOO_LARGE, true, place,
             "Tag table for -%s- exceeds %d rows", ap_path, kMaxRows - 1);
    return false;
  }
  std::int64_t input = static_cast<std::int64_t>(
      std::min<std::uint64_t>(ap_state.definition_bytes, INT64_MAX / kMaxBytesPerInputByte));
  std::int64_t allowed = std::max(kLargeTableBytes, kMaxBytesPerInputByte * input);
  // Most tables are far inside the limit: when even the longest rows could
  // not reach it, the exact count, another walk over every row, is not needed.
  if (table_bytes_bound(ap_state, rows, table_name) <= allowed) return writable;
  if (!shape) shape.emplace(ap_state);
  std::int64_t bytes = shape->file_bytes(table_name);
  if (bytes > kLargeTableBytes && bytes > kMaxBytesPerInputByte * input) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_TABLE_TOO_MANY_BYTES, true, place,
             "Tag table for -%s- would take %lld bytes for %lld bytes of definitions; not written",
             ap_path, static_cast<long long>(bytes),
             static_cast<long long>(ap_state.definition_bytes));
    return false;
  }
  return writable;
}

}  // namespace

std::int64_t count_table_rows(CompilerState& ap_state) { return TableShape(ap_state).rows(); }

std::int64_t table_file_bytes(CompilerState& ap_state, const std::string& ap_table_name) {
  TableShape shape(ap_state);
  return shape.file_bytes(ap_table_name);
}

bool check_output_paths(CompilerState& ap_state, const char* ap_path, const char* ap_header_path) {
  if (ap_header_path != nullptr && same_target(ap_header_path, ap_path)) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_HEADER_IS_OUTPUT, true,
             SourcePlace{ap_header_path, 0, 0, 0},
             "Header file -%s- is the output file; not written", ap_header_path);
    return false;
  }
  if (!may_write(ap_state, ap_path, "Output")) return false;
  return ap_header_path == nullptr || may_write(ap_state, ap_header_path, "Header");
}

namespace {

// write_table with the rows as plan_rows counted them, or as it counts them.
int write_planned_table(CompilerState& ap_state, const char* ap_path,
                        const std::string& ap_table_name, const char* ap_header_path,
                        const RowPlan* ap_plan) {
  TableWriter writer{};
  writer.state = &ap_state;
  std::unordered_map<const Element*, int> empty_rows;
  writer.empty_rows = &empty_rows;
  // Rows are formatted on threads where the input is large enough for it to
  // pay; this thread writes them.
  if (runs_on_threads(ap_state)) {
    writer.workers = ap_state.threads - 1;
  }
  writer.table_name = ap_table_name;
  writer.reference_prefix = "&" + writer.table_name + "[";
  RowPlan counted;
  if (ap_plan == nullptr && writer.workers > 0) {
    counted = plan_rows(ap_state);
    ap_plan = &counted;
  }
  if (ap_plan != nullptr && ap_plan->on_threads && ap_plan->rows < kMaxRows) {
    number_rows(writer, *ap_plan);
  } else {
    // The counting pass writes nothing: the file is opened once, for the rows.
    OutputFile counting;
    write_rows(writer, counting, 0);
  }
  const int rows = writer.row;
  writer.rows = rows;
  std::vector<WholeFile> files = {
      {ap_path, [&writer](OutputFile& output) { write_rows(writer, output, 1); }}};
  if (ap_header_path != nullptr) {
    files.push_back({ap_header_path, [&](OutputFile& output) {
                       write_declaration(ap_state, output, ap_path, ap_table_name, rows);
                     }});
  }
  return write_files_whole(ap_state, files) ? rows : -1;
}

}  // namespace

int write_table(CompilerState& ap_state, const char* ap_path, const std::string& ap_table_name,
                const char* ap_header_path) {
  return write_planned_table(ap_state, ap_path, ap_table_name, ap_header_path, nullptr);
}

namespace {

// References were counted by link expansion: every definition a member's
// link chain found.
void report_if_unreferenced(CompilerState& ap_state, const Element& ap_definition) {
  if (ap_definition.ref_count != 0) return;
  diagnose(ap_state, SEVERITY_WARNING, FORM_LABEL, DIAG_UNREFERENCED_DEFINITION, false,
           place_of(ap_state, ap_definition), "%-15s : has not been referenced",
           ap_definition.name);
}

}  // namespace

void report_unreferenced(CompilerState& ap_state) {
  // The first definition is the table's own.
  const std::vector<Element*>& definitions = *ap_state.definitions;
  if (runs_on_threads(ap_state) && ap_state.merged && !definitions.empty()) {
    // On threads: each chunk of definitions formats its warnings, which are
    // then said in list order.
    constexpr std::size_t kChunk = 4096;
    const std::size_t chunks = (definitions.size() + kChunk - 1) / kChunk;
    std::vector<std::vector<RecordedDiagnostic>> records(chunks);
    run_chunks(ap_state.threads, chunks, [&](std::size_t chunk) {
      RecordingState recording(ap_state, records[chunk]);
      CompilerState& out = recording.state();
      std::size_t end = std::min(definitions.size(), (chunk + 1) * kChunk);
      for (std::size_t i = std::max<std::size_t>(chunk * kChunk, 1); i < end; ++i) {
        report_if_unreferenced(out, *definitions[i]);
      }
    });
    for (const std::vector<RecordedDiagnostic>& kept : records) {
      emit_recorded(ap_state, kept.data(), kept.data() + kept.size());
    }
    return;
  }
  for (Element* lp_definition = ap_state.elements != nullptr ? ap_state.elements->next : nullptr;
       lp_definition != nullptr; lp_definition = lp_definition->next) {
    report_if_unreferenced(ap_state, *lp_definition);
  }
}

std::string table_name_of(const CompilerState& ap_state) {
  if (ap_state.table_name != nullptr) return ap_state.table_name;
  return "mtdl_" + c_name_of(*ap_state.elements);
}

void write_tag_table(CompilerState& ap_state, const char* ap_path, const char* ap_header_path) {
  if (ap_path == nullptr) return;
  std::string table_name = table_name_of(ap_state);
  // Rows are counted on threads where the input is large enough for it to
  // pay, once for the checks and the numbering.
  RowPlan plan;
  if (runs_on_threads(ap_state)) plan = plan_rows(ap_state);
  if (!table_can_be_written(ap_state, ap_path, table_name, plan)) return;
  if (!check_output_paths(ap_state, ap_path, ap_header_path)) return;
  if (write_planned_table(ap_state, ap_path, table_name, ap_header_path, &plan) < 0) return;
  report_unreferenced(ap_state);
}

}  // namespace tdl
