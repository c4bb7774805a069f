#include "platform/desktop/FreedMemory.h"

#include <malloc.h>

namespace platform::FreedMemory {

void limitHeaps(int heaps) noexcept {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, heaps);
#else
    (void)heaps;
#endif
}

void mapLargeBlocks(int bytes) noexcept {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, bytes);
#else
    (void)bytes;
#endif
}

void giveBack() noexcept {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace platform::FreedMemory
