// Micro-benchmarks: the tokenizer, the parser, the resolution and the table
// writer, each on input held in memory.
//
// Every benchmark runs on the built-in synthetic sets (1,000 and 10,000
// definitions). With TDL_BENCH_FILE naming a single-file message set (for
// example one written by gen_schema.py -k 0), each benchmark also runs on
// that file, as "<name>/file".

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_input.h"
#include "generator/tagtable.h"
#include "model/console.h"
#include "reader/context.h"
#include "reader/parser.h"
#include "reader/tokenizer.h"
#include "resolution/tdlpostparse.h"

namespace {

struct Input {
  std::string text;
  long long definitions;
};

const Input& synthetic(int definitions) {
  static std::map<int, Input> inputs;
  auto found = inputs.find(definitions);
  if (found == inputs.end()) {
    found =
        inputs.emplace(definitions, Input{tdl::bench::synthetic_schema(definitions), definitions})
            .first;
  }
  return found->second;
}

// Definitions in a file: top-level "struct " or "union " at the start of a line.
long long count_definitions(const std::string& text) {
  long long count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 7, "struct ") == 0 || text.compare(at, 6, "union ") == 0) ++count;
    std::size_t newline = text.find('\n', at);
    if (newline == std::string::npos) break;
    at = newline + 1;
  }
  return count;
}

void set_counters(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(input.text.size()));
  state.SetItemsProcessed(state.iterations() * input.definitions);
}

// Reads a parsed and (optionally) resolved compiler state for one iteration.
void parse_into(tdl::CompilerState& compiler, const Input& input) {
  tdl::init_compiler_state(compiler);
  tdl::parse_memory(compiler, "bench.tdl", input.text.data(), input.text.size());
  // The table's header names the main file, as the driver sets it.
  compiler.input_path = "bench.tdl";
}

void finish(tdl::CompilerState& compiler) {
  tdl::release_compiler_state(compiler);
}

// Reads every token of the input in a run of its own, handing each text to
// ap_take.
template <typename Take>
void for_each_token(tdl::CompilerState& compiler, const Input& input, Take&& ap_take) {
  tdl::InputStream stream;
  stream.open_memory(input.text.data(), input.text.size());
  tdl::ParseContext context{};
  context.path = "bench.tdl";
  context.stream = &stream;
  context.compiler_state = &compiler;
  context.line = 1;
  tdl::TokenText text;
  while (tdl::next_token(context, text) != tdl::TK_EOF) ap_take(text);
}

void tokenizer(benchmark::State& state, const Input& input) {
  tdl::CompilerState compiler;
  tdl::init_compiler_state(compiler);
  long long tokens = 0;
  for (auto _ : state) {
    for_each_token(compiler, input, [&tokens](const char*) { ++tokens; });
    benchmark::DoNotOptimize(tokens);
  }
  tdl::release_compiler_state(compiler);
  state.counters["tokens"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  set_counters(state, input);
}

// The keyword lookup alone, over the text of every token of the input in
// reading order (most are names; the rest keywords and punctuation).
void classify(benchmark::State& state, const Input& input) {
  static std::map<const Input*, std::vector<std::string>> texts_of;
  std::vector<std::string>& texts = texts_of[&input];
  if (texts.empty()) {
    tdl::CompilerState compiler;
    tdl::init_compiler_state(compiler);
    for_each_token(compiler, input, [&texts](const char* ap_text) { texts.emplace_back(ap_text); });
    tdl::release_compiler_state(compiler);
  }
  long long keywords = 0;
  for (auto _ : state) {
    for (const std::string& text : texts)
      keywords += tdl::classify_token(text.c_str()) < tdl::TK_NUMBER;
    benchmark::DoNotOptimize(keywords);
  }
  state.counters["tokens"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<long long>(texts.size())),
      benchmark::Counter::kIsRate);
}

void parser(benchmark::State& state, const Input& input) {
  for (auto _ : state) {
    tdl::CompilerState compiler;
    parse_into(compiler, input);
    state.PauseTiming();
    if (compiler.error_count != 0) state.SkipWithError("the input has errors");
    finish(compiler);
    state.ResumeTiming();
  }
  set_counters(state, input);
}

void resolution(benchmark::State& state, const Input& input) {
  for (auto _ : state) {
    state.PauseTiming();
    tdl::CompilerState compiler;
    parse_into(compiler, input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tdl::resolve_definitions(compiler));
    state.PauseTiming();
    if (compiler.error_count != 0) state.SkipWithError("resolution reported errors");
    finish(compiler);
    state.ResumeTiming();
  }
  set_counters(state, input);
}

void table_writer(benchmark::State& state, const Input& input) {
  std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("tdl_bench_" + std::to_string(::getpid()) + ".c");
  for (auto _ : state) {
    state.PauseTiming();
    tdl::CompilerState compiler;
    parse_into(compiler, input);
    tdl::resolve_definitions(compiler);
    state.ResumeTiming();
    tdl::write_tag_table(compiler, output.c_str());
    state.PauseTiming();
    finish(compiler);
    state.ResumeTiming();
  }
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  set_counters(state, input);
}

using Body = void (*)(benchmark::State&, const Input&);

void register_all(const char* name, Body body) {
  for (int definitions : {1000, 10000}) {
    benchmark::RegisterBenchmark(
        (std::string(name) + "/" + std::to_string(definitions)).c_str(),
        [body, definitions](benchmark::State& state) { body(state, synthetic(definitions)); })
        ->Unit(benchmark::kMillisecond);
  }
  if (const char* path = std::getenv("TDL_BENCH_FILE")) {
    static Input file_input{tdl::bench::read_file(path), 0};
    if (file_input.text.empty()) {
      std::fprintf(stderr, "TDL_BENCH_FILE: cannot read %s\n", path);
      std::exit(1);
    }
    file_input.definitions = count_definitions(file_input.text);
    benchmark::RegisterBenchmark((std::string(name) + "/file").c_str(),
                                 [body](benchmark::State& state) { body(state, file_input); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The runs have no console: their warnings go nowhere.
  register_all("classify", classify);
  register_all("tokenizer", tokenizer);
  register_all("parser", parser);
  register_all("resolution", resolution);
  register_all("table_writer", table_writer);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
