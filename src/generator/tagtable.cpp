#include "generator/tagtable.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "generator/output.h"
#include "generator/output_file.h"
#include "model/console.h"

namespace tdl {

namespace {

// Cells start at these columns, counted from the end of the row prefix.
constexpr std::size_t kPointerColumn = 25;
constexpr std::size_t kCommentColumn = 50;

class RowNumber;

struct TableWriter {
  CompilerState* state;
  int pass;
  int row;
  RowNumber* row_text;  // pass 1: row as decimal text
  std::vector<Element*> cursors;  // emit_rows' worklist, kept for its memory
  std::string table_name;
  std::string reference_prefix;  // "&" table_name "[": the start of a row reference
  // Header rows of the blocks of elements without members.
  std::unordered_map<const Element*, int> empty_rows;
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

char* put_number(char* ap_out, long value) {
  return std::to_chars(ap_out, ap_out + 24, value).ptr;
}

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
  RowNumber() { std::memset(digits_, '0', sizeof digits_); }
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
  auto found = ap_writer.empty_rows.find(ap_element);
  return found == ap_writer.empty_rows.end() ? -1 : found->second;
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

// A link shares the member list of the definition it names, so references
// are counted on the list (in the ref_count of its first element, which no
// member uses otherwise) and handed to the list's owner after pass 1.
void mark_referenced(TableWriter& ap_writer, const Element* ap_element) {
  if (ap_element->children != nullptr) {
    ++ap_element->children->ref_count;
  } else if (Element* lp_target = empty_link_target(ap_writer, ap_element)) {
    // Empty member lists are all alike; an empty definition is referenced by
    // the links that resolved to it.
    ++lp_target->ref_count;
  }
}

void write_header_row(TableWriter& ap_writer, const Element* ap_element) {
  std::size_t name_length = std::strlen(ap_element->name);
  OutputFile& output = *ap_writer.state->output;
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
  // References are counted while the rows are written: a linked member's
  // row reads the target's header row, which lies next to the count.
  if (ap_member->link[0] != '\0') mark_referenced(ap_writer, ap_member);
  std::size_t tag_length = std::strlen(ap_member->tag);
  std::size_t link_length = row >= 0 ? std::strlen(ap_member->link) : 0;
  OutputFile& output = *ap_writer.state->output;
  char* out = output_reserve(output, kRowRoom + 4 * tag_length +
                                         ap_writer.reference_prefix.size() + link_length);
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
      ap_writer.empty_rows[ap_element] = ap_writer.row;
    }
    ++ap_writer.row;
    for (Element* m = ap_element->children; m != nullptr; m = m->next) ++ap_writer.row;
    return;
  }
  write_header_row(ap_writer, ap_element);
  next_row(ap_writer);
  for (Element* m = ap_element->children; m != nullptr; m = m->next) {
    // A linked member's row reads the header row of a list anywhere in
    // memory: the next member's list is fetched while this row is written.
    if (m->next != nullptr && m->next->children != nullptr) __builtin_prefetch(m->next->children);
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

// Writes one pass of the table into the opened file; pass 0 only counts.
void write_rows(TableWriter& ap_writer, OutputFile& output, int pass) {
  CompilerState& state = *ap_writer.state;
  state.output = &output;
  ap_writer.pass = pass;
  ap_writer.row = 0;
  RowNumber row_text;
  ap_writer.row_text = &row_text;
  if (pass == 1) {
    if (state.table_name != nullptr) {
      ap_writer.table_name = state.table_name;
    } else {
      ap_writer.table_name = "mtdl_";
      ap_writer.table_name += state.elements->c_name;
    }
    ap_writer.reference_prefix = "&" + ap_writer.table_name + "[";
    write_header(state);
    output_write(output, "#include \"tdl-lib.h\"\n\n");
    out_format(state, "struct stdl_tag_info %s[] = {\n", ap_writer.table_name.c_str());
  }
  for (Element* lp_definition = state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    if (pass == 1 && lp_definition->type == ET_LINK) mark_referenced(ap_writer, lp_definition);
    emit_rows(ap_writer, lp_definition);
  }
  if (pass == 1) output_write(output, "             gtdl_is_struct, NULL };\n\n");
  state.output = nullptr;
  ap_writer.row_text = nullptr;
}

// Refuses, before anything is opened for writing, a path that is one of the
// run's definition files or holds a file this compiler did not write.
// Returns false after reporting and counting the refusal.
bool may_write(CompilerState& ap_state, const char* ap_path) {
  std::vector<std::string> inputs;
  if (ap_state.input_path != nullptr) inputs.emplace_back(ap_state.input_path);
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    inputs.push_back(lp_module->path);
  }
  switch (check_target(ap_path, inputs, generated_signature())) {
    case TargetCheck::kWritable:
      return true;
    case TargetCheck::kInput:
      console_printf("Error: Output file -%s- is an input file; not written\n", ap_path);
      break;
    case TargetCheck::kForeign:
      console_printf("Error: Output file -%s- was not generated by tdl2tags; not overwritten\n",
                     ap_path);
      break;
  }
  ++ap_state.error_count;
  return false;
}

// Opens the path once and writes it whole with ap_write, or reports the
// failure and leaves neither a partial file nor the old one. A write error
// stops ap_write at once. A failed allocation ends the run from here, with
// the file failed the same way.
template <typename Write>
bool write_file(CompilerState& ap_state, const char* ap_path, Write ap_write) {
  // Console text written so far comes before the file, where both go to
  // one place.
  console_flush();
  TargetFile target;
  std::FILE* file = target.open_stream(ap_path);
  if (file == nullptr) {
    console_printf("Unable to open file: %s\n", ap_path);
    ++ap_state.error_count;
    return false;
  }
  OutputFile output;
  output_open(output, file);
  bool written = false;
  try {
    ap_write(output);
    written = output_close(output);
  } catch (const OutputWriteFailed&) {
    ap_state.output = nullptr;
    output_discard(output);
  } catch (...) {
    ap_state.output = nullptr;
    output_discard(output);
    target.fail();
    throw;
  }
  if (!written || !target.commit()) {
    target.fail();
    console_printf("Unable to write file: %s\n", ap_path);
    ++ap_state.error_count;
    return false;
  }
  return true;
}

// The header beside the table: the banner's first lines, so that a later
// run may replace it, an include guard, the table's declaration with C
// linkage for C and C++ alike, and its row count before the end marker.
void write_declaration(CompilerState& ap_state, OutputFile& output, const char* ap_table_path,
                       const std::string& table_name, int rows) {
  std::string guard = "TDL2TAGS_";
  for (char c : table_name) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    guard += word ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
  }
  guard += "_H";
  ap_state.output = &output;
  output_write(output, generated_signature());
  out_format(ap_state, "//\n// Declares the tag table in %s, generated from %s.\n\n", ap_table_path,
             ap_state.input_path);
  out_format(ap_state, "#ifndef %s\n#define %s\n\n", guard.c_str(), guard.c_str());
  output_write(output, "#include \"tdl-lib.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n");
  out_format(ap_state, "extern struct stdl_tag_info %s[];\n\n", table_name.c_str());
  output_write(output, "// Rows of the table before its end marker.\n");
  out_format(ap_state, "enum { %s_ROWS = %d };\n\n", table_name.c_str(), rows);
  output_write(output, "#ifdef __cplusplus\n}\n#endif\n\n");
  out_format(ap_state, "#endif  // %s\n", guard.c_str());
  ap_state.output = nullptr;
}

constexpr std::int32_t kMaxRows = INT32_MAX;

}  // namespace

std::uint64_t count_table_rows(CompilerState& ap_state) {
  // Rows below a member list: its member rows and the blocks of its inline
  // members. Lists are shared by grafted copies, each of which gets blocks
  // of its own, so the count is kept per list (in row_index, which pass 0
  // sets afresh) and each list is counted once. Counts saturate at kMaxRows.
  struct Frame {
    Element* list;
    Element* at;
    std::int64_t rows;
  };
  auto add = [](std::int64_t a, std::int64_t b) { return a + b > kMaxRows ? kMaxRows : a + b; };
  std::vector<Frame> stack;
  std::int64_t total = 0;
  for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    Element* lp_members = lp_definition->children;
    if (lp_members != nullptr && lp_members->row_index == 0)
      stack.push_back({lp_members, lp_members, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.at == nullptr) {
        std::int64_t rows = frame.rows;
        frame.list->row_index = static_cast<std::int32_t>(rows == 0 ? 1 : rows);
        stack.pop_back();
        if (!stack.empty()) stack.back().rows = add(stack.back().rows, 1 + rows);
        continue;
      }
      Element* lp_member = frame.at;
      frame.at = lp_member->next;
      frame.rows = add(frame.rows, 1);
      if (!has_own_block(lp_member)) continue;
      Element* lp_list = lp_member->children;
      if (lp_list == nullptr) {
        frame.rows = add(frame.rows, 1);
      } else if (lp_list->row_index != 0) {
        frame.rows = add(frame.rows, 1 + std::int64_t{lp_list->row_index});
      } else {
        stack.push_back({lp_list, lp_list, 0});
      }
    }
    total = add(total, 1 + (lp_members != nullptr ? std::int64_t{lp_members->row_index} : 0));
  }
  return static_cast<std::uint64_t>(total);
}

void write_tag_table(CompilerState& ap_state, const char* ap_path, const char* ap_header_path) {
  if (ap_path == nullptr) return;
  // Row numbers are 32-bit; a table with more rows cannot be numbered.
  if (count_table_rows(ap_state) >= static_cast<std::uint64_t>(kMaxRows)) {
    console_printf("Error: Tag table for -%s- exceeds %d rows\n", ap_path, kMaxRows - 1);
    ++ap_state.error_count;
    return;
  }
  TableWriter writer{};
  writer.state = &ap_state;
  for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    lp_definition->ref_count = 0;
    if (lp_definition->children != nullptr) lp_definition->children->ref_count = 0;
  }
  if (!may_write(ap_state, ap_path)) return;
  if (ap_header_path != nullptr && !may_write(ap_state, ap_header_path)) return;
  // The counting pass writes nothing: the file is opened once, for the rows.
  OutputFile counting;
  write_rows(writer, counting, 0);
  const int rows = writer.row;
  if (!write_file(ap_state, ap_path, [&](OutputFile& output) { write_rows(writer, output, 1); }))
    return;
  if (ap_header_path != nullptr) {
    auto declare = [&](OutputFile& output) {
      write_declaration(ap_state, output, ap_path, writer.table_name, rows);
    };
    if (!write_file(ap_state, ap_header_path, declare)) return;
  }
  // A list's references belong to the first top-level definition that has
  // it; a later one sharing the list (a top-level link) counts none of them.
  for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    Element* lp_members = lp_definition->children;
    if (lp_members == nullptr) continue;
    if (lp_members->ref_count >= 0) lp_definition->ref_count = lp_members->ref_count;
    lp_members->ref_count = -1;
  }
  for (Element* lp_definition = ap_state.elements != nullptr ? ap_state.elements->next : nullptr;
       lp_definition != nullptr; lp_definition = lp_definition->next) {
    if (lp_definition->ref_count == 0) {
      console_printf("Warning: %-15s : has not been referenced\n", lp_definition->name);
    }
  }
}

}  // namespace tdl
