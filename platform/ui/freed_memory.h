#pragma once
// Memory the program has freed goes back to the system only when the
// allocator lets it: glibc keeps freed blocks in its arenas (one per thread
// that allocated, and the map engine's workers are many), so a page closed
// or a member signed out would otherwise leave the process as large as at
// its busiest.
namespace korvelan {

// Hands the allocator's free memory back to the system now.
void returnFreedMemory();

// Large blocks (images, tile and label buffers) go back to the system as soon
// as they are freed, for the whole process; called once at start-up.
void returnLargeBlocksWhenFreed();

// Blocks of this size and more are given back when freed.
inline constexpr int kReturnedBlockBytes = 512 * 1024;

}  // namespace korvelan
