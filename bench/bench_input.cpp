/*
 * Builds schema text in memory by appending numbered definitions to one string, and loads existing
 * files whole. A definition links only to lower-numbered ones, so its index decides both its name
 * and its links. Nothing is random: the same count gives the same text.
 */
#include "bench_input.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tdl::bench {

namespace {

void append_definition(std::string& out, int i) {
  char line[160];
  auto add = [&out](const char* text) { out += text; };
  std::snprintf(line, sizeof line, "struct msg_%d as m%d {\n", i, i);
  add(line);
  add("    ascii note as ?;\n");
  add("    int <0..255> kind as k;\n");
  add("    int <-^7..^7> delta;   // signed seven-bit step\n");
  add("    bool flag [0..1];\n");
  add("    date created as dt;\n");
  if (i > 0) {
    std::snprintf(line, sizeof line, "    msg_%d prev as pv;\n", i - 1);
    add(line);
  }
  // The modulus i - 1 needs i > 1 and yields 0 to i - 2, never the prev target; for i = 10, 79190
  // % 9 = 8 links msg_8. The product is widened because large indexes would overflow int.
  if (i > 1) {
    // A fixed scatter over the earlier definitions.
    std::snprintf(line, sizeof line, "    msg_%d ref [0..*];\n",
                  static_cast<int>((static_cast<long long>(i) * 7919) % (i - 1)));
    add(line);
  }
  add("    struct part as pt {\n        int code;\n        ascii text [0..*];\n    };\n");
  add("    union choice {\n        ipv4addr v4 as h4;\n        ipv6addr v6 as h6;\n    };\n");
  add("    const <0x0100> version as ver;\n");
  add("    [\n    unicode comment [0..1] as cm;\n    time expires;\n    ]\n");
  add("};\n\n");
}

}  // namespace

std::string synthetic_schema(int definitions) {
  std::string out = "// Synthetic message set for the micro-benchmarks\nmodule app\n\n";
  out.reserve(static_cast<std::size_t>(definitions) * 480 + 64);
  char line[160];
  for (int i = 0; i < definitions; ++i) {
    append_definition(out, i);
    // First true at i = 24, so i - 3 stays non-negative: origin msg_12, targets msg_21, msg_8.part
    // and msg_24, all already written.
    if (i % 25 == 24) {
      std::snprintf(line, sizeof line,
                    "plug\n    time stamp-%d as ts%d;\n    app::msg_%d origin as org;\n"
                    "into msg_%d, msg_%d.part, msg_%d;\n\n",
                    i, i, i / 2, i - 3, i / 3, i);
      out += line;
    }
  }
  return out;
}

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  // An empty file gives the same result as a failed open.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace tdl::bench
