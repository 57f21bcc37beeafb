// Large blocks go back to the system when freed, however large the blocks
// freed before them: glibc would otherwise raise its threshold to each one
// and keep the next ones resident in its arenas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/ui/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// Bytes held in blocks of their own, handed back on free.
std::size_t ownBlockBytes() { return mallinfo2().hblkhd; }

TEST(FreedMemory, LargeBlocksStayTheirOwnAfterLargerOnesWereFreed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer has an allocator of its own";
#endif
    korvelan::returnLargeBlocksWhenFreed();
    // Tests before this one may have left the arena's top larger than an
    // image (glibc keeps it up to twice the largest block freed); the next
    // image would be cut from it, whatever the threshold.
    korvelan::returnFreedMemory();
    constexpr std::size_t kImage = 12u << 20;  // a map image at full size
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = ownBlockBytes();
        void* block = std::malloc(kImage);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kImage);
        EXPECT_GE(ownBlockBytes(), before + kImage) << "round " << round;
        std::free(block);
        EXPECT_LT(ownBlockBytes(), before + kImage) << "round " << round;
    }
    void* small = std::malloc(korvelan::kReturnedBlockBytes / 4);
    const std::size_t withSmall = ownBlockBytes();
    std::free(small);
    EXPECT_EQ(ownBlockBytes(), withSmall) << "small blocks stay in the arenas";
}

}  // namespace
#endif
