// The block allocator of the application file.
//
// An allocation header is the first 32 bytes of an AppFileHeader held in memory (the
// directory's image, or a private copy of block 0): total blocks, next never-used block,
// free-chain head and free-block count. Blocks come from the free chain first, then from the
// never-used range, then from growing the file by kGrowthStep blocks up to kMaxBlocks.
#pragma once

#include <cstdint>
#include <span>

namespace z5::appfile {

// True when a block was obtained. The block itself is not written.
bool allocate_app_block(std::span<std::uint8_t> header, std::uint16_t& block);
// Zeroes the block and gives it back (to the never-used range when it lies just below it,
// else to the free chain). `next` receives the block's old link, so a chain can be released
// block by block; a block that was already free gives 0, which ends such a walk.
void release_app_block(std::span<std::uint8_t> header, std::uint16_t block, std::uint16_t& next);
// Releases a whole chain from its first block. A link to a block that is the first block of
// another chain, or to a block already free, ends the walk: a damaged chain never takes a
// neighbour with it.
void release_app_chain(std::span<std::uint8_t> header, std::uint16_t first_block);

}  // namespace z5::appfile
