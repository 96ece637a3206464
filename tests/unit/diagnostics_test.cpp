// Diagnostics as records: the reader's report, the console's forms, the
// JSON of the diagnostics file, and the one count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/tdlpos.h"
#include "driver/tdlpos.h"
#include "generator/diagnostics_file.h"
#include "model/console.h"
#include "model/diagnostics.h"
#include "reader/input_stream.h"
#include "reader/tokenizer.h"
#include "test_support.h"

namespace tdl {
namespace {

// A reader context over an empty text, in a run whose console is kept.
struct ReportFixture {
  // The context built below points at run.state and at stream. Members are destroyed in reverse
  // order, so declaring these two first lets them outlive it.
  test::Run run;
  InputStream stream;
  // Value-initialized, so a test that sets no token position gets a record with a null column.
  ParseContext context{};
  std::vector<std::string> seen;  // the observer's records, as JSON
  // The lambda captures this, and run.state.observer points at this member. A fixture must
  // therefore stay where it was built: a copy would still append to the first object's list.
  DiagnosticObserver observe = [this](const Diagnostic& d) { seen.push_back(diagnostic_json(d)); };
  ReportFixture() {
    stream.open_memory("", 0);
    context.path = "t.tdl";
    context.line = 1;
    context.stream = &stream;
    context.compiler_state = &run.state;
    context.status = PARSE_OK;
    context.parser_state = PS_AFTER_NAME;
    run.state.observer = &observe;
  }
};

// Reporting and recovery are separate steps. report() formats the message, raises error_count and
// turns PARSE_OK into PARSE_ERROR, but parser_state stays PS_AFTER_NAME until the caller runs
// skip_to_statement_end(), which moves it to PS_SKIP. The single report must reach the observer as
// exactly one record.
TEST(Report, ErrorPrintsCountsAndLeavesRecoveryToTheCaller) {
  ReportFixture f;
  f.context.line = 12;
  report(f.context, SEVERITY_ERROR, DIAG_NAME_TOO_LONG, "Identifier name exceeds %d characters: %s",
         63, "abc");
  EXPECT_EQ(f.run.console(), "t.tdl(12) : error: Identifier name exceeds 63 characters: abc\n");
  EXPECT_EQ(f.run.state.error_count, 1);
  EXPECT_EQ(f.run.state.warning_count, 0);
  EXPECT_EQ(f.context.status, PARSE_ERROR);
  EXPECT_EQ(f.context.parser_state, PS_AFTER_NAME);
  skip_to_statement_end(f.context);
  EXPECT_EQ(f.context.parser_state, PS_SKIP);
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0],
            "{\"severity\": \"error\", \"code\": \"name-too-long\", \"form\": \"reader\", "
            "\"file\": \"t.tdl\", \"line\": 12, \"column\": null, "
            "\"message\": \"Identifier name exceeds 63 characters: abc\", \"counted\": true}");
}

// A status that is already a failure is kept, so a later error cannot hide a premature end of file
// or a lack of memory behind a plain PARSE_ERROR. The error is counted all the same.
TEST(Report, EarlierStatusStays) {
  for (int status : {PARSE_PREMATURE_EOF, PARSE_NO_MEMORY, PARSE_ERROR}) {
    ReportFixture f;
    f.context.status = status;
    report(f.context, SEVERITY_ERROR, DIAG_ILLEGAL_TAG, "Illegal tag format");
    EXPECT_EQ(f.context.status, status);
    EXPECT_EQ(f.run.state.error_count, 1);
  }
}

// A warning raises only its own count. The status stays PARSE_OK, so warnings alone do not make a
// read fail.
TEST(Report, WarningOnlyCounts) {
  ReportFixture f;
  report(f.context, SEVERITY_WARNING, DIAG_DEFINITIONS_END, "w %s", "x");
  EXPECT_EQ(f.run.console(), "t.tdl(1) : warning: w x\n");
  EXPECT_EQ(f.run.state.warning_count, 1);
  EXPECT_EQ(f.run.state.error_count, 0);
  EXPECT_EQ(f.context.status, PARSE_OK);
}

// The 2000 characters would expose a formatter that cuts its text at a smaller fixed buffer.
TEST(Report, LongMessageIsPrintedWhole) {
  ReportFixture f;
  std::string long_text(2000, 'q');
  report(f.context, SEVERITY_ERROR, DIAG_ILLEGAL_CONST, "Illegal const expression: %s",
         long_text.c_str());
  EXPECT_EQ(f.run.console(), "t.tdl(1) : error: Illegal const expression: " + long_text + "\n");
}

// Columns are given only while token_line equals the line reported. With both at 3 the record has
// column 5 and endColumn 9. Once the line moves on to 4 the token is still on 3, so column is null
// and endColumn is left out altogether, which is why the second search expects the message right
// after the null.
TEST(Report, TheLastTokenGivesTheColumnsOnItsLine) {
  ReportFixture f;
  f.context.line = 3;
  f.context.token_line = 3;
  f.context.token_column = 5;
  f.context.token_end_column = 9;
  report(f.context, SEVERITY_ERROR, DIAG_ILLEGAL_TAG, "Illegal tag format");
  // A token on another line (a comment behind it moved the line on) says nothing of the place.
  f.context.line = 4;
  report(f.context, SEVERITY_ERROR, DIAG_ILLEGAL_TAG, "Illegal tag format");
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_NE(f.seen[0].find("\"line\": 3, \"column\": 5, \"endColumn\": 9,"), std::string::npos)
      << f.seen[0];
  EXPECT_NE(f.seen[1].find("\"line\": 4, \"column\": null, \"message\""), std::string::npos)
      << f.seen[1];
}

// Each form as the console shows it, and whether the record counts.
struct FormCase {
  // The first five fields are the input to diagnose(); the rest are what the console text, the two
  // counts and the failed flag must be afterwards, starting from a fresh run.
  Severity severity;
  DiagnosticForm form;
  DiagnosticCode code;
  // When false, neither count moves. An uncounted error sets failed instead, while an uncounted
  // warning leaves no trace in the state.
  bool counted;
  const char* message;
  const char* console;
  int errors;
  int warnings;
  bool failed;  // -e gives 1 although the counts do not show it
};

// The severity and the form choose the prefix, not the code: DIAG_OUT_OF_MEMORY appears once with
// a label and uncounted, once plain and counted. The line form is spelled with a space after the
// colon for errors and without one for warnings, and both spellings are fixed here.
const FormCase kFormCases[] = {
    {SEVERITY_ERROR, FORM_LINE, DIAG_UNRESOLVED_LINK, true, "Unable to expand definition of -a- in -b-",
     "Error (Line: 7): Unable to expand definition of -a- in -b-\n", 1, 0, false},
    {SEVERITY_WARNING, FORM_LINE, DIAG_KEYWORD_RENAME, false, "Changed name 'int' to 'int_'",
     "Warning (Line:7): Changed name 'int' to 'int_'\n", 0, 0, false},
    {SEVERITY_ERROR, FORM_LABEL, DIAG_FOREIGN_OUTPUT, true, "Output file -o- was not generated",
     "Error: Output file -o- was not generated\n", 1, 0, false},
    {SEVERITY_WARNING, FORM_LABEL, DIAG_DEFINES_NOTHING, true, "-m- defines nothing",
     "Warning: -m- defines nothing\n", 0, 1, false},
    {SEVERITY_ERROR, FORM_PLAIN, DIAG_NUMBER_CONVERSION, false, "ERROR: Unable to convert ^33",
     "ERROR: Unable to convert ^33\n", 0, 0, true},
    {SEVERITY_ERROR, FORM_LABEL, DIAG_OUT_OF_MEMORY, false, "Unable to allocate memory",
     "Error: Unable to allocate memory\n", 0, 0, true},
    {SEVERITY_ERROR, FORM_PLAIN, DIAG_OUT_OF_MEMORY, true, "Out of memory", "Out of memory\n", 1, 0, false},
    {SEVERITY_ERROR, FORM_READER, DIAG_ILLEGAL_TAG, true, "Illegal tag format",
     "a b.tdl(7) : error: Illegal tag format\n", 1, 0, false},
};

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, RenderedAndCountedFromTheRecord) {
  const FormCase& c = GetParam();
  test::Run run;
  diagnose(run.state, c.severity, c.form, c.code, c.counted, SourcePlace{"a b.tdl", 7, 0, 0}, "%s",
           c.message);
  EXPECT_EQ(run.console(), c.console);
  EXPECT_EQ(run.state.error_count, c.errors);
  EXPECT_EQ(run.state.warning_count, c.warnings);
  EXPECT_EQ(run.state.failed, c.failed);
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, Forms, ::testing::ValuesIn(kFormCases));

// The counts go past 2^31 without wrapping, and the totals line shows them.
TEST(Counts, GoPastThirtyTwoBits) {
  test::TempDir dir;
  std::string bad = dir.file("bad.tdl", "struct a { int x as 1x; };\n").string();
  std::string out = (dir.path() / "out.c").string();
  test::Run run;
  // Both counts start at 2^31 - 1 = 2147483647, so a single further error must give 2147483648. A
  // signed 32-bit count could not hold that value.
  run.state.error_count = std::numeric_limits<std::int32_t>::max();
  run.state.warning_count = std::numeric_limits<std::int32_t>::max();
  // The array holds only the input and the output path, without a program name. The pointers lead
  // into bad and out, which must stay alive and unchanged during the run.
  char* arguments[] = {bad.data(), out.data()};
  run_compiler(run.state, arguments, 2);
  EXPECT_EQ(run.state.error_count, std::int64_t{1} << 31);
  EXPECT_EQ(run.console(), bad + "(1) : error: Illegal tag format\n"
                                 "2147483648 error(s), 2147483647 warning(s)\n");
  // The compile raised only the error count, so the warning count is taken over the same edge by a
  // direct call. The label form shows no place, and an empty one will do.
  diagnose(run.state, SEVERITY_WARNING, FORM_LABEL, DIAG_DEFINES_NOTHING, true, SourcePlace{},
           "w");
  EXPECT_EQ(run.state.warning_count, std::int64_t{1} << 31);
}

// Walking up to DIAG_CODE_COUNT takes in new codes as they are added: one without a name of its
// own fails here, either as "unknown" or as a repeat of an earlier name.
TEST(DiagnosticCodes, EveryCodeHasItsOwnName) {
  std::vector<std::string> names;
  for (int code = 0; code < DIAG_CODE_COUNT; ++code) {
    std::string name = diagnostic_code_name(static_cast<DiagnosticCode>(code));
    EXPECT_NE(name, "unknown");
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << name;
    for (const std::string& earlier : names) EXPECT_NE(earlier, name);
    names.push_back(name);
  }
}

// The JSON strings hold the bytes as printed, with nothing a line-based
// reader could take for a list separator or bracket.
TEST(DiagnosticJson, StringsAreEscaped) {
  struct Case {
    std::string message;
    std::string json;
  };
  // The messages are std::string because one holds a NUL byte that would end a C string. In the
  // fifth case 0xC3 opens a two-byte character but the bracket behind it cannot continue it, so
  // 0xC3 is escaped alone and the bracket is kept.
  const Case kCases[] = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"x;y[z]", "x\\u003by\\u005bz\\u005d"},
      {std::string("t\tn\nnul") + '\0' + "end", "t\\u0009n\\u000anul\\u0000end"},
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},  // whole UTF-8 characters stay
      {"\xFF\xC3(\x7F", "\\u00ff\\u00c3(\\u007f"},      // stray bytes become code points
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},         // no surrogates
  };
  for (const Case& c : kCases) {
    Diagnostic d{SEVERITY_NOTE, FORM_PLAIN, DIAG_COMMAND_LINE, false, SourcePlace{}, c.message};
    std::string json = diagnostic_json(d);
    EXPECT_NE(json.find("\"message\": \"" + c.json + "\""), std::string::npos) << json;
    // These two checks cover the whole record, not just the message: it has to fit on one line and
    // hold no semicolon.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(json.find(';'), std::string::npos);
  }
}

// The diagnostics file is written like the table: never over an input, the
// table, or a file this compiler did not write; the compile goes on without it.
TEST(DiagnosticsFile, RefusedWhereTheTableWouldBe) {
  test::TempDir dir;
  std::string main_file = dir.file("m.tdl", "struct m { int x; };\n").string();
  std::string foreign = dir.file("notes.json", "my notes\n").string();
  std::string table = (dir.path() / "out.c").string();
  struct Case {
    std::string path;
    std::string message;
  };
  const Case kCases[] = {
      {main_file, "Error: Diagnostics file -" + main_file + "- is an input file; not written\n"},
      {table, "Error: Diagnostics file -" + table + "- is also an output file; not written\n"},
      {foreign, "Error: Diagnostics file -" + foreign +
                    "- was not generated by tdl2tags; not overwritten\n"},
  };
  // The cases share one folder, so out.c already exists from the first run when the second names
  // it for the diagnostics. It is refused there as an output of the same run.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> arguments = {"tdlpos", "-e", "--diagnostics-json", c.path, main_file,
                                          table};
    std::vector<char*> argv;
    // The pointers are taken once arguments is complete, since growing that vector could move the
    // strings. The closing null is not part of the count passed on.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Console console = captured_console();
    int status = tdl_main(static_cast<int>(arguments.size()), argv.data(), &console);
    std::string text = console_take(console);
    EXPECT_EQ(text, "tdlpos version 0.90\n\n" + c.message + "1 error(s), 0 warning(s)\n") << text;
    // The refusal counts as an error, and with -e that gives exit status 1 although the table
    // itself was written.
    EXPECT_EQ(status, 1);
    EXPECT_NE(test::read_file(table).find("struct stdl_tag_info mtdl_m[]"), std::string::npos);
  }
  EXPECT_EQ(test::read_file(foreign), "my notes\n");
}

}  // namespace
}  // namespace tdl
