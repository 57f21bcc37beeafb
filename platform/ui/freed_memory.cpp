#include "platform/ui/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvelan {

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc's own grows to the largest block freed so far,
    // after which the images of every sign-in come from the arenas, where
    // they stay resident in pieces that even a trim cannot hand back.
    mallopt(M_MMAP_THRESHOLD, kReturnedBlockBytes);
#endif
}

}  // namespace korvelan
