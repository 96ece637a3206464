// Memory of one run: the text arena and the pool the element records come from.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tdl {

struct Element;
struct MemoryBlock;

// Bump allocator for the texts of one run. Texts are small and live as long
// as the run, so they are packed into large blocks and released together.
class TextArena {
 public:
  // Bytes the arena asks for when the run's first text needs room, block
  // header included; later blocks are larger.
  static constexpr std::size_t kFirstBlockSize = 256 * 1024;

  TextArena() = default;
  ~TextArena();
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
  // Returns a copy of the text, or the copy an earlier call returned for the
  // same text: names repeat across a schema, and the texts of recently seen
  // ones are shared. The text is never changed afterwards, and a text shared
  // this way must not be passed to extend. nullptr when memory is exhausted.
  const char* copy_shared(std::string_view text);
  // Returns a copy of the text with one character appended.
  const char* copy_with(std::string_view text, char appended);
  // Appends `more` to `ap_text`, the text of `length` characters that the
  // last call of extend returned, or to nothing when ap_text is nullptr, and
  // returns the NUL-terminated result, which may have moved; no other text
  // may have been copied in between. The texts may hold NUL characters.
  // Returns nullptr, leaving ap_text as it was, when memory is exhausted.
  const char* extend(const char* ap_text, std::size_t length, std::string_view more);
  // Takes over every text of another arena, which is left empty; the texts
  // stay where they are and live as long as this arena.
  void adopt(TextArena& ap_other);

 private:
  const char* copy_to_new_block(std::string_view text);
  char* allocate(std::size_t size);
  // A block of `size` bytes, header included, that becomes the last one;
  // returns its memory behind the header, or nullptr.
  char* add_block(std::size_t size);
  // A block of `size` bytes that becomes the current one; false when none.
  bool start_block(std::size_t size);
  // Recently copied shared texts, by a hash of their text; a slot holds the
  // last one of its hash, so that memory and time stay bounded whatever
  // the names are.
  struct SharedText {
    const char* text;
    std::size_t length;
  };
  static constexpr std::size_t kSharedSlots = 1024;
  std::unique_ptr<SharedText[]> shared_;
  MemoryBlock* last_block_ = nullptr;  // chained to the blocks allocated before it
  std::size_t block_count_ = 0;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

// The pool the element records of one run come from.
class ElementPool;
// A new, empty pool, or nullptr when memory is exhausted. Its first block
// holds about ap_expected_elements records (at least a few thousand).
ElementPool* create_element_pool(std::size_t ap_expected_elements = 0);
// Releases the pool and every record still in it.
void destroy_element_pool(ElementPool* ap_pool);

// One record from the pool, uninitialised, or nullptr when memory is
// exhausted.
Element* allocate_element(ElementPool& ap_pool);
// Gives a record back to the pool.
void release_element(ElementPool& ap_pool, Element* ap_element);
// Releases every record at once. Returns false, and releases nothing, when
// records are allocated one by one and `always` is not set: the lists are
// then left for a walk to release, which shows a record that no list owns.
bool release_all_elements(ElementPool& ap_pool, bool always);

// Takes over every record of ap_other, which is left empty: the records
// stay where they are and are released with ap_pool's.
void adopt_elements(ElementPool& ap_pool, ElementPool& ap_other);

// Number of records allocated and not yet released (for leak checks).
std::size_t live_elements(const ElementPool& ap_pool);
// Records that pools still held when they were destroyed, over the whole
// process: no list released them (for leak checks of whole runs).
std::size_t records_left_behind();

}  // namespace tdl
