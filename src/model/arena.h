// Memory of one run: the text arena and the pool the element records come from.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tdl {

struct Element;

// Bump allocator for the texts of one run. Texts are small and live as long
// as the run, so they are packed into large blocks and released together.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Returns a NUL-terminated copy of the text, or nullptr when memory is exhausted.
  const char* copy(std::string_view text) {
    if (text.empty()) return "";
    if (text.size() < left_) {  // the common case: room in the current block
      char* memory = cursor_;
      cursor_ += text.size() + 1;
      left_ -= text.size() + 1;
      std::memcpy(memory, text.data(), text.size());
      memory[text.size()] = '\0';
      return memory;
    }
    return copy_to_new_block(text);
  }
  // Returns a copy of the text with one character appended.
  const char* copy_with(std::string_view text, char appended);

 private:
  const char* copy_to_new_block(std::string_view text);
  char* allocate(std::size_t size);
  struct BlockFree {
    void operator()(char* block) const;
  };
  std::vector<std::unique_ptr<char, BlockFree>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

// One record from the element pool, uninitialised, or nullptr when memory is
// exhausted.
Element* allocate_element();
// Gives a record back to the pool.
void release_element(Element* ap_element);
// Releases every record at once. Returns false, and releases nothing, when
// records are allocated one by one and `always` is not set: the lists are
// then left for a walk to release, which shows a record that no list owns.
bool release_all_elements(bool always);

// Number of elements created and not yet released (for leak checks).
std::size_t live_element_count();

}  // namespace tdl
