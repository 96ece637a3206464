#include "model/arena.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "model/tdl.h"

namespace tdl {

// Under AddressSanitizer every element is allocated on its own, so that a use
// after release or a leak of an element is reported.
#if defined(__SANITIZE_ADDRESS__)
#define TDL_POOL_DISABLED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TDL_POOL_DISABLED 1
#endif
#endif
#ifndef TDL_POOL_DISABLED
#define TDL_POOL_DISABLED 0
#endif

namespace {

constexpr std::size_t kArenaBlock = 256 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Memory for records and texts in large blocks. Blocks of huge-page size are
// aligned and offered to the kernel as huge pages, which saves most of the
// page faults of a large schema.
void* allocate_block(std::size_t size) {
  if (size < kHugePage) return std::malloc(size);
  std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

// Elements come from large blocks: schemas hold millions of them, and
// members read one after another then lie next to each other in memory.
// The blocks are returned to the system once no element is alive any more.
class ElementPool {
 public:
  ~ElementPool() { trim(); }

  Element* allocate() {
#if TDL_POOL_DISABLED
    auto* lp_header =
        static_cast<Header*>(::operator new(sizeof(Header) + sizeof(Element), std::nothrow));
    if (lp_header == nullptr) return nullptr;
    lp_header->prev = scramble(nullptr);
    lp_header->next = first_;
    if (Header* lp_first = unscramble(first_)) lp_first->prev = scramble(lp_header);
    first_ = scramble(lp_header);
    ++live_;
    return reinterpret_cast<Element*>(lp_header + 1);
#endif
    if (left_ == 0) {
      // Blocks grow with the schema, so small runs stay small and large ones
      // take few, large blocks.
      std::size_t count = kFirstBlockElements << (blocks_.size() < 6 ? blocks_.size() : 6);
      Element* block = static_cast<Element*>(allocate_block(count * sizeof(Element)));
      if (block == nullptr) return nullptr;
      try {
        blocks_.push_back(block);
      } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
      }
      cursor_ = block;
      left_ = count;
    }
    --left_;
    ++live_;
    return cursor_++;
  }

  void release(Element* ap_element) {
#if TDL_POOL_DISABLED
    Header* lp_header = reinterpret_cast<Header*>(ap_element) - 1;
    Header* lp_prev = unscramble(lp_header->prev);
    Header* lp_next = unscramble(lp_header->next);
    if (lp_prev != nullptr) {
      lp_prev->next = lp_header->next;
    } else {
      first_ = lp_header->next;
    }
    if (lp_next != nullptr) lp_next->prev = lp_header->prev;
    ::operator delete(lp_header);
    --live_;
    return;
#endif
    // A released record is not reused: the blocks go back to the system
    // together once no record is alive, so releasing a large tree writes to
    // none of its records.
    (void)ap_element;
    if (--live_ == 0) trim();
  }

  std::size_t live() const { return live_; }

  // Releases every record at once. Returns false when records are
  // allocated one by one and `always` is not set: the lists are then left
  // for a walk to release, which shows a record that no list owns.
  bool release_all(bool always) {
#if TDL_POOL_DISABLED
    if (!always) return false;
    while (Header* lp_header = unscramble(first_)) {
      first_ = lp_header->next;
      ::operator delete(lp_header);
    }
    live_ = 0;
    return true;
#endif
    (void)always;
    live_ = 0;
    trim();
    return true;
  }

 private:
  void trim() {
    for (Element* block : blocks_) std::free(block);
    blocks_.clear();
    cursor_ = nullptr;
    left_ = 0;
  }

#if TDL_POOL_DISABLED
  // Records allocated one by one are chained through a header in front of
  // each, so that release_all can still find them all. The links are kept
  // scrambled: the leak checker must not take them for references, or it
  // would no longer report a record that was never released.
  struct alignas(std::max_align_t) Header {
    std::uintptr_t prev;
    std::uintptr_t next;
  };
  static constexpr std::uintptr_t kScramble = 0xa5a5a5a5a5a5a5a5u;
  static std::uintptr_t scramble(Header* ap_header) {
    return reinterpret_cast<std::uintptr_t>(ap_header) ^ kScramble;
  }
  static Header* unscramble(std::uintptr_t link) {
    return reinterpret_cast<Header*>(link ^ kScramble);
  }
  std::uintptr_t first_ = scramble(nullptr);
#endif
  static constexpr std::size_t kFirstBlockElements = 4096;
  std::vector<Element*> blocks_;
  Element* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t live_ = 0;
};

ElementPool& element_pool() {
  static ElementPool pool;
  return pool;
}

}  // namespace

void TextArena::BlockFree::operator()(char* block) const { std::free(block); }

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // Blocks grow with the schema, as element blocks do.
    std::size_t grown = kArenaBlock << (blocks_.size() < 6 ? blocks_.size() : 6);
    std::size_t block = size > kArenaBlock / 4 ? size : grown;
    char* memory = static_cast<char*>(allocate_block(block));
    if (memory == nullptr) return nullptr;
    try {
      blocks_.emplace_back(memory);
    } catch (const std::bad_alloc&) {
      std::free(memory);
      return nullptr;
    }
    if (block == size) return memory;  // oversized text: a block of its own
    cursor_ = memory;
    left_ = block;
  }
  char* result = cursor_;
  cursor_ += size;
  left_ -= size;
  return result;
}

const char* TextArena::copy_to_new_block(std::string_view text) {
  char* memory = allocate(text.size() + 1);
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, text.data(), text.size());
  memory[text.size()] = '\0';
  return memory;
}

const char* TextArena::copy_with(std::string_view text, char appended) {
  char* memory = allocate(text.size() + 2);
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, text.data(), text.size());
  memory[text.size()] = appended;
  memory[text.size() + 1] = '\0';
  return memory;
}

Element* allocate_element() { return element_pool().allocate(); }

void release_element(Element* ap_element) { element_pool().release(ap_element); }

bool release_all_elements(bool always) { return element_pool().release_all(always); }

std::size_t live_element_count() { return element_pool().live(); }

}  // namespace tdl
