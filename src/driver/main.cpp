#include "driver/tdlpos.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Large blocks (pieces of input, blocks of records and texts, chunks of the
  // table) go straight to the system and back once released. Left to itself,
  // the allocator raises this threshold after the first such block is freed
  // and keeps the later ones in its heaps, one per thread, where a run on its
  // threads leaves the pieces it has read resident (bench/PROFILE.md).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  return tdl::tdl_main(argc, argv);
}
