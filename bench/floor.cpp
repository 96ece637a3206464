// The floor of a compiler run: reads the definition files the way the
// compiler does (64 kB blocks), splits them into words and counts lines with
// one table lookup per byte, and writes a file of the generated table's size
// in 1 MB blocks. It builds no record, resolves nothing and formats nothing,
// so no compiler of this format can run faster than it on the same machine;
// bench/measure.py reports its time next to the compiler's and `wc -l`'s.
//
//   tdl_floor OUTPUT_BYTES OUTPUT_FILE INPUT_FILE...

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 1024 * 1024;

struct WordBytes {
  std::array<bool, 256> in_word{};
  constexpr WordBytes() {
    for (int c = 0; c < 256; ++c) {
      in_word[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                                             c == '.' || c == ':';
    }
  }
};

constexpr WordBytes kWordBytes;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tdl_floor OUTPUT_BYTES OUTPUT_FILE INPUT_FILE...\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long long output_bytes = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "tdl_floor: not a byte count: %s\n", argv[1]);
    return 2;
  }
  auto block = std::make_unique<char[]>(kWriteBlock > kReadBlock ? kWriteBlock : kReadBlock);
  unsigned long long words = 0;
  unsigned long long lines = 0;
  for (int i = 3; i < argc; ++i) {
    std::FILE* input = std::fopen(argv[i], "rb");
    if (input == nullptr) {
      std::fprintf(stderr, "tdl_floor: cannot open %s\n", argv[i]);
      return 1;
    }
    bool in_word = false;
    std::size_t got;
    while ((got = std::fread(block.get(), 1, kReadBlock, input)) > 0) {
      for (std::size_t k = 0; k < got; ++k) {
        unsigned char c = static_cast<unsigned char>(block[k]);
        bool word = kWordBytes.in_word[c];
        words += word && !in_word;
        lines += c == '\n';
        in_word = word;
      }
    }
    std::fclose(input);
  }
  std::memset(block.get(), ' ', kWriteBlock);
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) {
    std::fprintf(stderr, "tdl_floor: cannot create %s\n", argv[2]);
    return 1;
  }
  std::setvbuf(output, nullptr, _IONBF, 0);
  bool failed = false;
  for (unsigned long long left = output_bytes; left > 0 && !failed;) {
    std::size_t size = left < kWriteBlock ? static_cast<std::size_t>(left) : kWriteBlock;
    failed = std::fwrite(block.get(), 1, size, output) != size;
    left -= size;
  }
  failed = std::fclose(output) != 0 || failed;
  if (failed) {
    std::fprintf(stderr, "tdl_floor: cannot write %s\n", argv[2]);
    return 1;
  }
  // The counts keep the scan from being optimised away.
  std::printf("%llu words, %llu lines\n", words, lines);
  return 0;
}
