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
#include "model/char_classes.h"

namespace tdl {

namespace {

// Cells start at these columns, counted from the end of the row prefix.
constexpr std::size_t kPointerColumn = 25;
constexpr std::size_t kCommentColumn = 50;

class RowNumber;

struct TableWriter {
  CompilerState* state;
  OutputFile* output;  // the file of the writing pass
  int pass;
  int row;
  RowNumber* row_text;            // pass 1: row as decimal text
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
      ap_writer.empty_rows[ap_element] = ap_writer.row;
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
    out_format(output, "struct stdl_tag_info %s[] = {\n", ap_writer.table_name.c_str());
  }
  for (Element* lp_definition = state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    emit_rows(ap_writer, lp_definition);
  }
  if (pass == 1) output_write(output, "             gtdl_is_struct, NULL };\n\n");
  ap_writer.output = nullptr;
  ap_writer.row_text = nullptr;
}

// Refuses, before anything is opened for writing, a path that is one of the
// run's definition files or holds a file this compiler did not write.
// Returns false after reporting and counting the refusal.
bool may_write(CompilerState& ap_state, const char* ap_path) {
  // The main file is the first module: a table is only written when every
  // definition file was read.
  std::vector<std::string> inputs;
  for (Module* lp_module = ap_state.modules; lp_module != nullptr; lp_module = lp_module->next) {
    inputs.push_back(lp_module->path);
  }
  SourcePlace place{ap_path, 0, 0, 0};
  switch (check_target(ap_path, inputs, generated_signature(), ap_state.console)) {
    case TargetCheck::kWritable:
      return true;
    case TargetCheck::kInput:
      diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_OUTPUT_IS_INPUT, true, place,
               "Output file -%s- is an input file; not written", ap_path);
      return false;
    case TargetCheck::kForeign:
      diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_FOREIGN_OUTPUT, true, place,
               "Output file -%s- was not generated by tdl2tags; not overwritten", ap_path);
      return false;
  }
  return false;
}

// The header beside the table: the banner's first lines, so that a later
// run may replace it, an include guard, the table's declaration with C
// linkage for C and C++ alike, and its row count before the end marker.
void write_declaration(const CompilerState& ap_state, OutputFile& output,
                       const char* ap_table_path, const std::string& table_name, int rows) {
  std::string guard = "TDL2TAGS_";
  for (char c : table_name) {
    bool word = in_class(c, kAlphanumeric);
    guard += word ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
  }
  guard += "_H";
  output_write(output, generated_signature());
  out_format(output, "//\n// Declares the tag table in %s, generated from %s.\n\n", ap_table_path,
             ap_state.input_path);
  out_format(output, "#ifndef %s\n#define %s\n\n", guard.c_str(), guard.c_str());
  output_write(output, "#include \"tdl-lib.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n");
  out_format(output, "extern struct stdl_tag_info %s[];\n\n", table_name.c_str());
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

// A table name goes into the generated C as an identifier.
bool is_c_identifier(std::string_view name) {
  if (name.empty() || !in_class(name[0], kLetter | kUnderscore)) return false;
  for (char c : name) {
    if (!in_class(c, kCIdentifierChar)) return false;
  }
  return true;
}

// The checks made before any file is opened. Each one that fails is
// reported and counted; the table is then not written.
bool table_can_be_written(CompilerState& ap_state, const char* ap_path,
                          const std::string& table_name) {
  bool writable = true;
  SourcePlace place{ap_path, 0, 0, 0};
  if (!is_c_identifier(table_name)) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_TABLE_NAME, true, SourcePlace{},
             "Table name -%s- is not a C identifier; no table written", table_name.c_str());
    writable = false;
  }
  std::int64_t rows = count_table_rows(ap_state);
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
  return writable;
}

}  // namespace

std::int64_t count_table_rows(CompilerState& ap_state) {
  // Rows below a member list: its member rows and the blocks of its inline
  // members. Lists are shared by grafted copies, each of which gets blocks
  // of its own, so each list is counted once and its count kept in `counts`;
  // row_index marks a counted list with its place there, negated and plus 1
  // (the writer's header rows are never negative), and gets its earlier
  // value back at the end. Counts saturate at INT64_MAX.
  struct Frame {
    Element* list;
    Element* at;
    std::int64_t rows;
  };
  struct Counted {
    Element* list;
    std::int64_t rows;
    std::int32_t row_index;  // the list's row_index before the count
  };
  auto add = [](std::int64_t a, std::int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; };
  std::vector<Frame> stack;
  std::vector<Counted> counts;
  auto rows_of = [&counts](const Element* ap_list) {
    return counts[static_cast<std::size_t>(-ap_list->row_index) - 1].rows;
  };
  auto counted = [](const Element* ap_list) { return ap_list->row_index < 0; };
  std::int64_t total = 0;
  for (Element* lp_definition = ap_state.elements; lp_definition != nullptr;
       lp_definition = lp_definition->next) {
    Element* lp_members = lp_definition->children;
    if (lp_members != nullptr && !counted(lp_members)) stack.push_back({lp_members, lp_members, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.at == nullptr) {
        std::int64_t rows = frame.rows;
        counts.push_back({frame.list, rows, frame.list->row_index});
        // A list's place fits: every list holds an element, and fewer than
        // 2^31 elements fit into memory.
        frame.list->row_index = -static_cast<std::int32_t>(counts.size());
        stack.pop_back();
        if (!stack.empty()) stack.back().rows = add(stack.back().rows, add(rows, 1));
        continue;
      }
      Element* lp_member = frame.at;
      frame.at = lp_member->next;
      frame.rows = add(frame.rows, 1);
      if (!has_own_block(lp_member)) continue;
      Element* lp_list = lp_member->children;
      if (lp_list == nullptr) {
        frame.rows = add(frame.rows, 1);
      } else if (counted(lp_list)) {
        frame.rows = add(frame.rows, add(rows_of(lp_list), 1));
      } else {
        stack.push_back({lp_list, lp_list, 0});
      }
    }
    total = add(total, add(lp_members != nullptr ? rows_of(lp_members) : 0, 1));
  }
  for (const Counted& entry : counts) entry.list->row_index = entry.row_index;
  return total;
}

bool check_output_paths(CompilerState& ap_state, const char* ap_path, const char* ap_header_path) {
  if (ap_header_path != nullptr && same_target(ap_header_path, ap_path)) {
    diagnose(ap_state, SEVERITY_ERROR, FORM_LABEL, DIAG_HEADER_IS_OUTPUT, true,
             SourcePlace{ap_header_path, 0, 0, 0},
             "Header file -%s- is the output file; not written", ap_header_path);
    return false;
  }
  if (!may_write(ap_state, ap_path)) return false;
  return ap_header_path == nullptr || may_write(ap_state, ap_header_path);
}

int write_table(CompilerState& ap_state, const char* ap_path, const std::string& ap_table_name) {
  TableWriter writer{};
  writer.state = &ap_state;
  writer.table_name = ap_table_name;
  writer.reference_prefix = "&" + writer.table_name + "[";
  // The counting pass writes nothing: the file is opened once, for the rows.
  OutputFile counting;
  write_rows(writer, counting, 0);
  const int rows = writer.row;
  if (!write_file_whole(ap_state, ap_path,
                        [&writer](OutputFile& output) { write_rows(writer, output, 1); })) {
    return -1;
  }
  return rows;
}

bool write_table_header(CompilerState& ap_state, const char* ap_header_path,
                        const char* ap_table_path, const std::string& ap_table_name, int rows) {
  return write_file_whole(ap_state, ap_header_path, [&](OutputFile& output) {
    write_declaration(ap_state, output, ap_table_path, ap_table_name, rows);
  });
}

void report_unreferenced(CompilerState& ap_state) {
  // References were counted by link expansion: every definition a member's
  // link chain found.
  for (Element* lp_definition = ap_state.elements != nullptr ? ap_state.elements->next : nullptr;
       lp_definition != nullptr; lp_definition = lp_definition->next) {
    if (lp_definition->ref_count == 0) {
      diagnose(ap_state, SEVERITY_WARNING, FORM_LABEL, DIAG_UNREFERENCED_DEFINITION, false,
               place_of(ap_state, *lp_definition), "%-15s : has not been referenced",
               lp_definition->name);
    }
  }
}

std::string table_name_of(const CompilerState& ap_state) {
  if (ap_state.table_name != nullptr) return ap_state.table_name;
  return std::string("mtdl_") + ap_state.elements->c_name;
}

void write_tag_table(CompilerState& ap_state, const char* ap_path, const char* ap_header_path) {
  if (ap_path == nullptr) return;
  std::string table_name = table_name_of(ap_state);
  if (!table_can_be_written(ap_state, ap_path, table_name)) return;
  if (!check_output_paths(ap_state, ap_path, ap_header_path)) return;
  int rows = write_table(ap_state, ap_path, table_name);
  if (rows < 0) return;
  if (ap_header_path != nullptr &&
      !write_table_header(ap_state, ap_header_path, ap_path, table_name, rows)) {
    return;
  }
  report_unreferenced(ap_state);
}

}  // namespace tdl
