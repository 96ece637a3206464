#include "model/arena.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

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

constexpr std::size_t kArenaBlock = TextArena::kFirstBlockSize;

}  // namespace

// Every block of the arena and the pool begins with this header, which
// chains it to the block allocated before it: keeping a block needs no
// memory besides the block itself.
struct alignas(std::max_align_t) MemoryBlock {
  MemoryBlock* previous;
  std::size_t size;  // as allocated, header included
};

namespace {

// Size of the block that follows `count` blocks: blocks grow with the
// schema, so small runs stay small and large ones take few, large blocks.
std::size_t grown_block(std::size_t first, std::size_t count) {
  return first << (count < 6 ? count : 6);
}

// Memory for records and texts in large blocks, from operator new like
// every other allocation of the program. The blocks are not offered to the
// kernel as huge pages: measured, a run that had to wait for the kernel to
// find and zero them was slower from a cold start at every thread count,
// and held more memory (bench/PROFILE.md). Returns nullptr when memory is
// exhausted.
MemoryBlock* allocate_block(std::size_t size, MemoryBlock* ap_previous) {
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) return nullptr;
  return ::new (memory) MemoryBlock{ap_previous, size};
}

// Releases a block and every block before it in its chain.
void release_blocks(MemoryBlock* ap_last) {
  while (ap_last != nullptr) {
    MemoryBlock* lp_previous = ap_last->previous;
    ::operator delete(ap_last);
    ap_last = lp_previous;
  }
}

// Puts the chain that ends at ap_last in front of the chain that ends at
// ap_behind (either may be empty) and returns the joined chain's last block.
MemoryBlock* chain_blocks(MemoryBlock* ap_last, MemoryBlock* ap_behind) {
  if (ap_last == nullptr) return ap_behind;
  MemoryBlock* lp_first = ap_last;
  while (lp_first->previous != nullptr) lp_first = lp_first->previous;
  lp_first->previous = ap_behind;
  return ap_last;
}

}  // namespace

// Elements come from large blocks: schemas hold millions of them, and
// members read one after another then lie next to each other in memory.
// The blocks are returned to the system once no element is alive any more.
class ElementPool {
 public:
  explicit ElementPool(std::size_t ap_first_block_elements)
      : first_block_elements_(std::max<std::size_t>(ap_first_block_elements, kFirstBlockElements)) {}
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
      // The block's header takes the place of its first record.
      std::size_t count = grown_block(first_block_elements_, block_count_);
      MemoryBlock* lp_block = allocate_block(count * sizeof(Element), last_block_);
      if (lp_block == nullptr) return nullptr;
      last_block_ = lp_block;
      ++block_count_;
      cursor_ = reinterpret_cast<Element*>(reinterpret_cast<char*>(lp_block) + sizeof(Element));
      left_ = count - 1;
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

  // Takes over every record and block of another pool, which is left empty.
  void adopt(ElementPool& ap_other) {
#if TDL_POOL_DISABLED
    if (Header* lp_first = unscramble(ap_other.first_)) {
      Header* lp_last = lp_first;
      while (Header* lp_next = unscramble(lp_last->next)) lp_last = lp_next;
      lp_last->next = first_;
      if (Header* lp_mine = unscramble(first_)) lp_mine->prev = scramble(lp_last);
      first_ = ap_other.first_;
      ap_other.first_ = scramble(nullptr);
    }
#endif
    if (ap_other.last_block_ != nullptr) {
      last_block_ = chain_blocks(ap_other.last_block_, last_block_);
      block_count_ += ap_other.block_count_;
    }
    live_ += ap_other.live_;
    ap_other.last_block_ = nullptr;
    ap_other.block_count_ = 0;
    ap_other.cursor_ = nullptr;
    ap_other.left_ = 0;
    ap_other.live_ = 0;
  }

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
    release_blocks(last_block_);
    last_block_ = nullptr;
    block_count_ = 0;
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
  static_assert(sizeof(MemoryBlock) <= sizeof(Element) &&
                    alignof(MemoryBlock) % alignof(Element) == 0,
                "a block's header fits in the place of one record");
  std::size_t first_block_elements_;
  MemoryBlock* last_block_ = nullptr;
  std::size_t block_count_ = 0;
  Element* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t live_ = 0;
};

TextArena::~TextArena() { release_blocks(last_block_); }

void TextArena::adopt(TextArena& ap_other) {
  last_block_ = chain_blocks(ap_other.last_block_, last_block_);
  block_count_ += ap_other.block_count_;
  ap_other.last_block_ = nullptr;
  ap_other.block_count_ = 0;
  ap_other.cursor_ = nullptr;
  ap_other.left_ = 0;
  ap_other.shared_.reset();  // its texts are this arena's now
}

char* TextArena::add_block(std::size_t size) {
  MemoryBlock* lp_block = allocate_block(size, last_block_);
  if (lp_block == nullptr) return nullptr;
  last_block_ = lp_block;
  ++block_count_;
  return reinterpret_cast<char*>(lp_block + 1);
}

bool TextArena::start_block(std::size_t size) {
  char* memory = add_block(size);
  if (memory == nullptr) return false;
  cursor_ = memory;
  left_ = size - sizeof(MemoryBlock);
  return true;
}

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // An oversized text gets a block of its own; the current block stays.
    if (size > kArenaBlock / 4) return add_block(sizeof(MemoryBlock) + size);
    // Blocks grow with the schema, as element blocks do.
    if (!start_block(grown_block(kArenaBlock, block_count_))) return nullptr;
  }
  char* result = cursor_;
  cursor_ += size;
  left_ -= size;
  return result;
}

const char* TextArena::extend(const char* ap_text, std::size_t length, std::string_view more) {
  std::size_t kept = ap_text == nullptr ? 0 : length + 1;  // what the text takes now
  std::size_t size = length + more.size() + 1;
  char* text = nullptr;
  if ((kept == 0 || ap_text + kept == cursor_) && size - kept <= left_) {
    // The text is the last one of the current block, which has room behind it.
    text = cursor_ - kept;
  } else {
    // A new block with room for the text to double in size, so that a text
    // grown piece by piece is moved no more than its final length in all.
    if (!start_block(
            std::max(grown_block(kArenaBlock, block_count_), sizeof(MemoryBlock) + 2 * size))) {
      return nullptr;
    }
    text = cursor_;
    if (length != 0) std::memcpy(text, ap_text, length);
    kept = 0;
  }
  cursor_ = text + size;
  left_ -= size - kept;
  if (!more.empty()) std::memcpy(text + length, more.data(), more.size());
  text[size - 1] = '\0';
  return text;
}

const char* TextArena::copy_to_new_block(std::string_view text) {
  char* memory = allocate(text.size() + 1);
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, text.data(), text.size());
  memory[text.size()] = '\0';
  return memory;
}

const char* TextArena::copy_shared(std::string_view text) {
  if (text.empty()) return "";
  // Only names are worth sharing; a long text is copied as it is.
  constexpr std::size_t kLongestShared = 64;
  if (text.size() > kLongestShared) return copy(text);
  if (!shared_) {
    shared_.reset(new (std::nothrow) SharedText[kSharedSlots]());
    if (!shared_) return copy(text);
  }
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  SharedText& slot = shared_[(hash ^ (hash >> 15)) & (kSharedSlots - 1)];
  if (slot.length == text.size() && slot.text != nullptr &&
      std::memcmp(slot.text, text.data(), text.size()) == 0) {
    return slot.text;
  }
  const char* lp_copy = copy(text);
  if (lp_copy != nullptr) slot = SharedText{lp_copy, text.size()};
  return lp_copy;
}

const char* TextArena::copy_with(std::string_view text, char appended) {
  char* memory = allocate(text.size() + 2);
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, text.data(), text.size());
  memory[text.size()] = appended;
  memory[text.size() + 1] = '\0';
  return memory;
}

ElementPool* create_element_pool(std::size_t ap_expected_elements) {
  return new (std::nothrow) ElementPool(ap_expected_elements);
}

namespace {

std::atomic<std::size_t> g_records_left_behind{0};

}  // namespace

std::size_t records_left_behind() { return g_records_left_behind.load(); }

void destroy_element_pool(ElementPool* ap_pool) {
  if (ap_pool == nullptr) return;
  if (ap_pool->live() != 0) g_records_left_behind += ap_pool->live();
  // Records allocated one by one stay where no list released them, so that
  // the leak checker reports them.
  ap_pool->release_all(false);
  delete ap_pool;
}

Element* allocate_element(ElementPool& ap_pool) { return ap_pool.allocate(); }

void release_element(ElementPool& ap_pool, Element* ap_element) { ap_pool.release(ap_element); }

bool release_all_elements(ElementPool& ap_pool, bool always) { return ap_pool.release_all(always); }

std::size_t live_elements(const ElementPool& ap_pool) { return ap_pool.live(); }

void adopt_elements(ElementPool& ap_pool, ElementPool& ap_other) { ap_pool.adopt(ap_other); }

}  // namespace tdl
