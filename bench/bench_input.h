// Input texts for the micro-benchmarks.
#pragma once

#include <string>

namespace tdl::bench {

// A message set of `definitions` top-level structures in one file, shaped
// like the sets that gen_schema.py writes: ranges, masks, cardinalities,
// tags and untagged members, an inline structure, a union, two links to
// earlier definitions, version brackets and a plug extension every 25
// definitions. Compiles without a diagnostic.
std::string synthetic_schema(int definitions);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const char* path);

}  // namespace tdl::bench
