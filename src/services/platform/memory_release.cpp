#include "services/platform/memory_release.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace q7 {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
  // Setting it at all turns off the allocator's own raising of it.
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void shareAllocatorArenas() {
#if defined(__GLIBC__)
  // The main thread's, the renderer's, QML's loader's and one more: the
  // threads that allocate much at once rarely wait for each other's lock.
  constexpr int kArenas = 4;
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace q7
