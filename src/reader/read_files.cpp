// Reading the definition files of a run in pieces on threads.
//
// The calling thread opens the files in order and reads each in blocks; a
// block is cut after its last line that reads "};", and the text up to the
// cut is a piece, which is queued for the workers (and for the calling
// thread itself when the queue is full). A worker reads a piece with a state
// of its own: its records, texts and diagnostics stay in that state. Once
// every piece is queued, the calling thread takes the pieces of each file in
// order into the run's state: it replays their diagnostics, joins their
// element and plug lists to the file's module and takes over their memory.
//
// A cut is a guess: the "};" may lie in a comment or inside a block. So a
// piece counts only when the piece before it ended at the top level between
// two statements, outside any comment, before any top-level '}', with the
// top level's scope as it was at the file's start (no version brackets) and
// no module statement still allowed. A tagged top-level element before a
// piece would have made an untagged one in it an error, so a piece with such
// an element counts only when nothing before it was tagged; likewise a piece
// with an into-list read while no plug of its own was open counts only when
// no plug came before it (whose targets the list would have added to). From
// the first piece that does not count, the rest of the file is read again on
// the calling thread, exactly as a sequential read would read it.
#include "reader/read_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "reader/input_stream.h"
#include "reader/parser.h"

namespace tdl {

namespace {

// The blocks files are read into. A piece's block comes back here once the
// piece is parsed and the next block read takes it, so that reading a large
// file does not map, zero and fault in fresh memory for every block. Once
// every block is read, the shelf is closed and a block that comes back is
// released at once, so the blocks the reading took are gone with it.
class BlockShelf {
 public:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };
  // Room for every block it keeps is made here, so that giving a block
  // back never needs memory (workers give blocks back outside any handler).
  explicit BlockShelf(std::size_t ap_limit) : limit_(ap_limit) { blocks_.reserve(limit_); }
  // A block of at least `size` bytes, its contents undefined. Throws
  // std::bad_alloc when memory is exhausted.
  Block take(std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = blocks_.size(); i-- > 0;) {
        if (blocks_[i].capacity < size) continue;
        Block block = std::move(blocks_[i]);
        if (i + 1 != blocks_.size()) blocks_[i] = std::move(blocks_.back());
        blocks_.pop_back();
        return block;
      }
    }
    // Room for the next block's carry as well, so that the block fits it.
    std::size_t capacity = size + size / 8 + 64;
    return Block{std::make_unique_for_overwrite<char[]>(capacity), capacity};
  }
  void give(Block&& ap_block) noexcept {
    Block block = std::move(ap_block);
    if (!block.data) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ && blocks_.size() < limit_) blocks_.push_back(std::move(block));
  }
  void close() {
    std::vector<Block> blocks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      blocks.swap(blocks_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::size_t limit_;
  bool closed_ = false;
};

struct Piece {
  const char* path = nullptr;
  std::uint64_t offset = 0;
  std::int64_t first_line = 1;
  std::uint32_t module_index = 0;
  bool file_start = false;
  bool file_end = false;
  bool main_file = false;
  const char* text = nullptr;  // the piece's bytes: in data, or in a caller's text
  BlockShelf::Block data;
  BlockShelf* shelf = nullptr;  // where data goes once the piece is parsed
  std::size_t size = 0;
  bool keep_bracket_groups = false;
  // What reading the piece left.
  CompilerState state{};
  bool has_state = false;
  Module* shell = nullptr;  // the state's only module
  PieceEnd end;
  std::vector<RecordedDiagnostic> diagnostics;
  // The top-level definitions it read, in order, listed here so that the
  // run takes them without walking their list.
  std::vector<Element*> definitions;
  bool failed = false;  // an allocation failed or threw: read again on one thread
  bool done = false;    // guarded by the queue's mutex

  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() { release(); }
  void release() {
    if (has_state) release_compiler_state(state);
    has_state = false;
    shell = nullptr;
  }
};

void read_piece(Piece& p) {
  try {
    init_compiler_state(p.state);
    p.has_state = true;
    // One block for about every element of the piece (a definition file
    // holds about one per 24 bytes), so that the records lie together, as
    // they do in the large blocks of a sequential read.
    if (ElementPool* lp_pool = create_element_pool(p.size / 24)) {
      destroy_element_pool(p.state.pool);
      p.state.pool = lp_pool;
    }
    p.shell = new Module{"", p.path, nullptr, 0, nullptr, nullptr, nullptr, p.module_index, nullptr};
    p.state.modules = p.shell;
    p.state.keep_bracket_groups = p.keep_bracket_groups;
    DiagnosticObserver observer = [&p](const Diagnostic& ap_diagnostic) {
      p.diagnostics.push_back({ap_diagnostic, std::string(ap_diagnostic.message)});
    };
    p.state.observer = &observer;
    InputStream stream;
    stream.open_memory(p.text, p.size);
    PieceStart start;
    start.first_line = p.first_line;
    start.file_start = p.file_start;
    start.main_file = p.main_file && p.file_start;
    start.at_start = p.file_start;
    parse_piece(p.state, *p.shell, stream, start, &p.end);
    p.state.observer = nullptr;
    for (Element* e = p.shell->elements; e != nullptr; e = e->next) p.definitions.push_back(e);
  } catch (...) {
    p.failed = true;
    if (p.has_state) p.state.observer = nullptr;
  }
  if (p.shelf != nullptr) {
    p.shelf->give(std::move(p.data));
  } else {
    p.data = {};
  }
}

class PieceQueue {
 public:
  void push(Piece* ap_piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(ap_piece);
    work_.notify_one();
  }
  std::size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  // The next piece, or nullptr: with `wait`, once the queue is closed and empty.
  Piece* pop(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) work_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return nullptr;
    Piece* lp_piece = pending_.front();
    pending_.pop_front();
    return lp_piece;
  }
  void finish(Piece* ap_piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    ap_piece->done = true;
    done_.notify_all();
  }
  void wait_for(Piece* ap_piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ap_piece->done; });
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    work_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Piece*> pending_;
  bool closed_ = false;
};

// Workers that read queued pieces until the queue closes; joined (after the
// queue is closed) however the run leaves.
class Workers {
 public:
  Workers(PieceQueue& ap_queue, int count) : queue_(ap_queue) {
    try {
      for (int i = 0; i < count; ++i) {
        threads_.emplace_back([this] {
          while (Piece* lp_piece = queue_.pop(true)) {
            read_piece(*lp_piece);
            queue_.finish(lp_piece);
          }
        });
      }
    } catch (...) {
      // Fewer threads than asked for: the calling thread reads what is left.
    }
  }
  ~Workers() {
    queue_.close();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  PieceQueue& queue_;
  std::vector<std::thread> threads_;
};

struct FilePlan {
  const char* path = nullptr;
  const DefinitionSource* source = nullptr;
  bool opened = false;  // a regular file or a text in memory, read in pieces
  bool main_file = false;
  std::uint32_t module_index = 0;
  std::vector<Piece*> pieces;
  std::uint64_t covered = 0;   // bytes the pieces hold, from the file's start
  std::int64_t next_line = 1;  // the line behind them
  bool complete = false;       // they reach the file's end
};

// Where a piece may end in the first `size` bytes of a text that begins at
// a line's start: behind the last line that reads "};" (a CR before its line
// break allowed); 0 when there is none.
std::size_t last_cut(const char* ap_text, std::size_t size) {
  // Line breaks are looked for in windows behind the last one found, so
  // that no search is handed more than a window of the text however many
  // lines come before the cut (a search is accounted over all it is handed
  // where memory accesses are checked).
  constexpr std::size_t kWindow = 4096;
  std::size_t limit = size;
  while (limit > 0) {
    std::size_t low = limit > kWindow ? limit - kWindow : 0;
    const void* lp_break = memrchr(ap_text + low, '\n', limit - low);
    if (lp_break == nullptr) {
      limit = low;
      continue;
    }
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lp_break) - ap_text);
    std::size_t end = at > 0 && ap_text[at - 1] == '\r' ? at - 1 : at;
    if (end >= 2 && ap_text[end - 2] == '}' && ap_text[end - 1] == ';' &&
        (end == 2 || ap_text[end - 3] == '\n')) {
      return at + 1;
    }
    limit = at;
  }
  return 0;
}

std::int64_t line_breaks(const char* ap_text, std::size_t size) {
  return static_cast<std::int64_t>(std::count(ap_text, ap_text + size, '\n'));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading; anything else (a directory, a pipe, a
// terminal) is left to the sequential reader, which reads it once. The open
// does not wait for a pipe's writer.
FileHandle open_regular(const char* ap_path, std::uint64_t* ap_size) {
  int descriptor = open(ap_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(descriptor);
    return nullptr;
  }
  FileHandle file(fdopen(descriptor, "r"));
  if (!file) {
    close(descriptor);
    return nullptr;
  }
  if (ap_size != nullptr) *ap_size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// Queues the next piece of a file: `size` bytes of `text`, which `data`
// owns when it is not the caller's.
void queue_piece(FilePlan& ap_plan, const CompilerState& ap_state, PieceQueue& ap_queue,
                 std::deque<Piece>& ap_pieces, std::size_t ap_max_pending, const char* ap_text,
                 std::size_t size, BlockShelf::Block data, BlockShelf* ap_shelf, bool at_end) {
  ap_pieces.emplace_back();
  Piece& piece = ap_pieces.back();
  piece.path = ap_plan.path;
  piece.offset = ap_plan.covered;
  piece.first_line = ap_plan.next_line;
  piece.module_index = ap_plan.module_index;
  piece.file_start = ap_plan.covered == 0;
  piece.file_end = at_end;
  piece.main_file = ap_plan.main_file;
  piece.keep_bracket_groups = ap_state.keep_bracket_groups;
  piece.text = ap_text;
  piece.size = size;
  piece.data = std::move(data);
  piece.shelf = ap_shelf;
  std::int64_t lines = line_breaks(ap_text, size);
  ap_plan.pieces.push_back(&piece);
  ap_plan.covered += size;
  ap_plan.next_line += lines;
  if (at_end) ap_plan.complete = true;
  // The queue stays short: with enough pieces waiting, this thread reads
  // one of them itself.
  if (ap_queue.pending() >= ap_max_pending) {
    if (Piece* lp_piece = ap_queue.pop(false)) {
      read_piece(*lp_piece);
      ap_queue.finish(lp_piece);
    }
  }
  ap_queue.push(&piece);
}

// Reads a file in blocks and queues its pieces. A read that fails, or memory
// that runs out, ends the pieces there: the rest is read on one thread.
void cut_file(FilePlan& ap_plan, FileHandle file, const CompilerState& ap_state,
              PieceQueue& ap_queue, std::deque<Piece>& ap_pieces, std::size_t ap_max_pending,
              BlockShelf& ap_shelf) {
  const std::size_t piece_bytes = std::max<std::size_t>(ap_state.piece_bytes, 16);
  try {
    // The buffer begins with the carry: what followed the last cut.
    BlockShelf::Block buffer = ap_shelf.take(piece_bytes);
    std::size_t carry_size = 0;
    std::size_t read_size = piece_bytes;
    for (;;) {
      std::size_t have =
          carry_size + std::fread(buffer.data.get() + carry_size, 1, read_size, file.get());
      if (std::ferror(file.get())) return;
      bool at_end = have < carry_size + read_size;
      if (at_end && have == 0 && ap_plan.covered != 0) {
        // The last piece ended where the file ends.
        ap_plan.complete = true;
        return;
      }
      std::size_t cut = at_end ? have : last_cut(buffer.data.get(), have);
      if (cut == 0 && !at_end) {
        // No statement ends in it yet: read on, in blocks that grow with it,
        // so that a long definition is copied no more than its length.
        carry_size = have;
        read_size = std::max(piece_bytes, carry_size);
        if (buffer.capacity < carry_size + read_size) {
          BlockShelf::Block larger = ap_shelf.take(carry_size + read_size);
          std::memcpy(larger.data.get(), buffer.data.get(), carry_size);
          ap_shelf.give(std::move(buffer));
          buffer = std::move(larger);
        }
        continue;
      }
      std::size_t rest = have - cut;
      BlockShelf::Block next;
      if (!at_end) {
        next = ap_shelf.take(rest + piece_bytes);
        if (rest != 0) std::memcpy(next.data.get(), buffer.data.get() + cut, rest);
      }
      const char* lp_text = buffer.data.get();
      queue_piece(ap_plan, ap_state, ap_queue, ap_pieces, ap_max_pending, lp_text, cut,
                  std::move(buffer), &ap_shelf, at_end);
      if (at_end) return;
      buffer = std::move(next);
      carry_size = rest;
      read_size = piece_bytes;
    }
  } catch (...) {
    // Out of memory: what is not in a queued piece is read on one thread.
  }
}

// Cuts a text in memory into pieces, which stay in the text.
void cut_text(FilePlan& ap_plan, const CompilerState& ap_state, PieceQueue& ap_queue,
              std::deque<Piece>& ap_pieces, std::size_t ap_max_pending) {
  const std::size_t piece_bytes = std::max<std::size_t>(ap_state.piece_bytes, 16);
  const char* lp_text = ap_plan.source->text;
  const std::size_t size = ap_plan.source->size;
  try {
    std::size_t window = piece_bytes;
    do {
      std::size_t left = size - ap_plan.covered;
      const char* lp_start = lp_text + ap_plan.covered;
      if (left <= window) {
        queue_piece(ap_plan, ap_state, ap_queue, ap_pieces, ap_max_pending, lp_start, left, {},
                    nullptr, true);
        return;
      }
      std::size_t cut = last_cut(lp_start, window);
      if (cut == 0) {
        window *= 2;
        continue;
      }
      queue_piece(ap_plan, ap_state, ap_queue, ap_pieces, ap_max_pending, lp_start, cut, {},
                  nullptr, false);
      window = piece_bytes;
    } while (ap_plan.covered < size);
    ap_plan.complete = true;
  } catch (...) {
    // Out of memory: what is not in a queued piece is read on one thread.
  }
}

// Reads a file from a piece's start to its end on the calling thread.
int read_rest(CompilerState& ap_state, Module& ap_module, const FilePlan& ap_plan,
              std::uint64_t offset, const PieceStart& ap_start) {
  if (ap_plan.source->in_memory) {
    InputStream stream;
    stream.open_memory(ap_plan.source->text + offset,
                       ap_plan.source->size - static_cast<std::size_t>(offset));
    return parse_piece(ap_state, ap_module, stream, ap_start, nullptr);
  }
  FileHandle file = open_regular(ap_module.path, nullptr);
  if (!file || fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_READER, DIAG_READ_FAILED, true,
             SourcePlace{ap_module.path, ap_start.first_line, 0, 0}, "Unable to read file: %s",
             ap_module.path);
    return PARSE_ERROR;
  }
  std::shared_ptr<std::FILE> shared(file.release(), FileCloser{});
  InputStream stream;
  stream.open_source([shared, at_end = false](char* ap_into, std::size_t size,
                                              bool& ap_failed) mutable {
    if (at_end) return std::size_t{0};
    std::size_t wanted = size < InputStream::kReadBlock ? size : InputStream::kReadBlock;
    std::size_t got = std::fread(ap_into, 1, wanted, shared.get());
    if (std::ferror(shared.get())) ap_failed = true;
    if (std::feof(shared.get())) at_end = true;
    return got;
  });
  return parse_piece(ap_state, ap_module, stream, ap_start, nullptr);
}

// A file's status after a text read behind the ones before it: what the
// text ended with, unless it ended as it began.
int combined_status(int before, int after) { return after == PARSE_OK ? before : after; }

// Moves what a piece read into the run: its diagnostics, in order, its
// elements, plugs and references behind the module's, and its memory.
void take_piece(CompilerState& ap_state, Module& ap_module, Element**& ap_tail,
                Plug**& ap_plug_tail, Piece& ap_piece) {
  emit_recorded(ap_state, ap_piece.diagnostics.data(),
                ap_piece.diagnostics.data() + ap_piece.diagnostics.size());
  Module& shell = *ap_piece.shell;
  if (ap_piece.file_start) {
    ap_module.name = shell.name;
    ap_module.preamble = shell.preamble;
    ap_module.preamble_size = shell.preamble_size;
    ap_module.references = shell.references;
    shell.references = nullptr;
  }
  *ap_tail = shell.elements;
  if (!ap_piece.definitions.empty()) ap_tail = &ap_piece.definitions.back()->next;
  ap_state.definitions->insert(ap_state.definitions->end(), ap_piece.definitions.begin(),
                               ap_piece.definitions.end());
  shell.elements = nullptr;
  // The module's plugs end where the last piece's ended: a file of many
  // pieces and plugs is not walked again for each piece.
  *ap_plug_tail = shell.plugs;
  while (*ap_plug_tail != nullptr) ap_plug_tail = &(*ap_plug_tail)->next;
  shell.plugs = nullptr;
  // Bracket groups are numbered across the run in reading order: the
  // piece's follow the groups before it.
  if (ap_state.keep_bracket_groups) {
    for (const auto& [lp_element, group] : *ap_piece.state.bracket_groups) {
      (*ap_state.bracket_groups)[lp_element] = ap_state.bracket_group_count + group;
    }
    ap_state.bracket_group_count += ap_piece.state.bracket_group_count;
  }
  ap_state.constants->insert(ap_piece.state.constants->begin(), ap_piece.state.constants->end());
  ap_state.texts->adopt(*ap_piece.state.texts);
  adopt_elements(*ap_state.pool, *ap_piece.state.pool);
  ap_state.created_elements += ap_piece.state.created_elements;
  ap_state.definition_bytes += ap_piece.state.definition_bytes;
  ap_state.keyword_c_names += ap_piece.state.keyword_c_names;
  ap_piece.release();
}

// Takes a file's pieces into the run while they count, then reads the rest
// of the file on this thread. Returns the file's status.
int assemble_file(CompilerState& ap_state, const FilePlan& ap_plan, PieceQueue& ap_queue) {
  bool main_file = ap_state.module_table->empty();
  if (main_file != ap_plan.main_file || ap_state.module_table->size() != ap_plan.module_index) {
    // An earlier file was read differently from what the pieces assumed.
    for (Piece* lp_piece : ap_plan.pieces) {
      ap_queue.wait_for(lp_piece);
      lp_piece->release();
    }
    ap_state.definitions_listed = false;
    return parse_file(ap_state, ap_plan.path);
  }
  Module* lp_module = add_module(ap_state, ap_plan.path);
  std::size_t taken = 0;
  int status = PARSE_OK;
  PieceStart next;  // where the file's unread rest begins
  next.main_file = main_file;
  if (lp_module != nullptr) {
    Element** lp_tail = &lp_module->elements;
    Plug** lp_plug_tail = &lp_module->plugs;
    bool tagged_before = false;
    for (Piece* lp_piece : ap_plan.pieces) {
      ap_queue.wait_for(lp_piece);
      const PieceEnd& end = lp_piece->end;
      bool counts = !lp_piece->failed && end.status != PARSE_NO_MEMORY;
      if (!lp_piece->file_start) {
        counts = counts && !next.at_start && !(tagged_before && end.untagged_before_any_tag) &&
                 !(lp_module->plugs != nullptr && end.into_without_plug) &&
                 lp_piece->shell->name[0] == '\0' && lp_piece->shell->references == nullptr;
      }
      if (!lp_piece->file_end) {
        const Scope& scope = end.top_scope;
        counts = counts && end.between_statements && !end.reading_ended &&
                 scope.in_version_brackets == 0 && scope.had_version_brackets == 0;
      }
      if (!counts) break;
      take_piece(ap_state, *lp_module, lp_tail, lp_plug_tail, *lp_piece);
      status = combined_status(status, end.status);
      tagged_before = tagged_before || end.top_scope.tagged_seen != 0;
      next.file_start = false;
      next.at_start = end.at_start;
      next.top_scope = Scope{};
      next.top_scope.tagged_seen = tagged_before ? 1 : 0;
      ++taken;
    }
  }
  for (std::size_t i = taken; i < ap_plan.pieces.size(); ++i) {
    ap_queue.wait_for(ap_plan.pieces[i]);
    ap_plan.pieces[i]->release();
  }
  if (lp_module == nullptr) return PARSE_NO_MEMORY;
  bool rest_unread = taken < ap_plan.pieces.size() || !ap_plan.complete;
  if (rest_unread) {
    ap_state.definitions_listed = false;
    std::uint64_t offset = ap_plan.covered;
    next.first_line = ap_plan.next_line;
    if (taken < ap_plan.pieces.size()) {
      offset = ap_plan.pieces[taken]->offset;
      next.first_line = ap_plan.pieces[taken]->first_line;
    }
    if (offset == 0) {
      next = PieceStart{};
      next.main_file = main_file;
    }
    status = combined_status(status, read_rest(ap_state, *lp_module, ap_plan, offset, next));
  }
  return status;
}

}  // namespace

bool read_definition_sources(CompilerState& ap_state,
                             const std::vector<DefinitionSource>& ap_sources) {
  bool sound = true;
  std::uint64_t total = 0;
  // Regular files stay open from here to their reading in pieces.
  std::vector<FileHandle> files(ap_sources.size());
  if (ap_state.threads > 1) {
    for (std::size_t i = 0; i < ap_sources.size(); ++i) {
      const DefinitionSource& source = ap_sources[i];
      std::uint64_t size = source.size;
      if (!source.in_memory) files[i] = open_regular(source.path, &size);
      if (source.in_memory || files[i]) total += size;
    }
  }
  auto read_one = [&ap_state](const DefinitionSource& ap_source) {
    return ap_source.in_memory
               ? parse_memory(ap_state, ap_source.path, ap_source.text, ap_source.size)
               : parse_file(ap_state, ap_source.path);
  };
  if (ap_state.threads <= 1 || total < ap_state.parallel_min_bytes) {
    for (const DefinitionSource& source : ap_sources) {
      if (read_one(source) != PARSE_OK) sound = false;
    }
    return sound;
  }

  // The pieces list the definitions they read; a file read otherwise
  // leaves the list incomplete.
  ap_state.definitions->clear();
  ap_state.definitions_listed = ap_state.module_table->empty();
  std::deque<Piece> pieces;  // declared before the workers: they are joined first
  PieceQueue queue;
  // A block for each piece that may wait in the queue or be read, and one
  // for the carry.
  BlockShelf shelf(3 * static_cast<std::size_t>(ap_state.threads) + 2);
  std::vector<FilePlan> plans(ap_sources.size());
  {
    Workers workers(queue, ap_state.threads - 1);
    std::size_t max_pending = 2 * static_cast<std::size_t>(ap_state.threads);
    std::uint32_t opened = static_cast<std::uint32_t>(ap_state.module_table->size());
    bool first = ap_state.module_table->empty();
    for (std::size_t i = 0; i < ap_sources.size(); ++i) {
      FilePlan& plan = plans[i];
      plan.source = &ap_sources[i];
      plan.path = plan.source->path;
      FileHandle file = std::move(files[i]);
      if (!plan.source->in_memory && !file) continue;
      plan.opened = true;
      plan.main_file = first;
      plan.module_index = opened++;
      first = false;
      if (file) {
        cut_file(plan, std::move(file), ap_state, queue, pieces, max_pending, shelf);
      } else {
        cut_text(plan, ap_state, queue, pieces, max_pending);
      }
    }
    shelf.close();
    // Whatever is still queued is read here as well.
    while (Piece* lp_piece = queue.pop(false)) {
      read_piece(*lp_piece);
      queue.finish(lp_piece);
    }
    for (const FilePlan& plan : plans) {
      if (!plan.opened) ap_state.definitions_listed = false;
      int status = plan.opened ? assemble_file(ap_state, plan, queue) : read_one(*plan.source);
      if (status != PARSE_OK) sound = false;
    }
  }
  return sound;
}

bool read_definition_files(CompilerState& ap_state, const std::vector<const char*>& ap_paths) {
  std::vector<DefinitionSource> sources;
  sources.reserve(ap_paths.size());
  for (const char* lp_path : ap_paths) sources.push_back(DefinitionSource{lp_path, nullptr, 0, false});
  return read_definition_sources(ap_state, sources);
}

}  // namespace tdl
