/*
 * Hands out and takes back blocks by editing the header image the caller passes in, while the
 * blocks themselves are read and written through the current device. The header is never written
 * to the device here, so saving it is the caller's part. Releasing a chain repeats the
 * single-block release, following the link each call returns.
 */
#include "core/appfile/allocator.h"

#include "core/appfile/block_device.h"
#include "core/appfile/layout.h"
#include "core/support/upcalls.h"

namespace z5::appfile {

bool allocate_app_block(std::span<std::uint8_t> header, std::uint16_t& block) {
  AppBlockDevice& dev = app_block_device();
  std::uint16_t total = get16(header, kAppTotalBlocks);
  std::uint16_t next_unused = get16(header, kAppNextUnused);
  std::uint16_t free_head = get16(header, kAppFreeHead);
  bool got = false;

  if (free_head != 0) {
    Block b;
    // A head outside the file cannot be read; it is as damaged as one that is not free.
    if (free_head < total) {
      dev.read_block(free_head, b);
      // A usable head has kind 0 and a link inside the file; link 0 ends the chain. Otherwise the
      // head is reset to 0 below, abandoning the chain, and the later sources are tried.
      if (b[kKindOffset] == 0 && get16(b, kLinkOffset) < total) {
        block = free_head;
        put16(header, kAppFreeHead, get16(b, kLinkOffset));
        got = true;
      }
    }
    if (!got) put16(header, kAppFreeHead, 0);
  }
  if (!got && next_unused < total) {
    block = next_unused;
    put16(header, kAppNextUnused, static_cast<std::uint16_t>(next_unused + 1));
    got = true;
  }
  if (!got && total < kMaxBlocks && next_unused <= total) {
    const std::uint16_t wanted = static_cast<std::uint16_t>(std::min<unsigned>(total + kGrowthStep, kMaxBlocks));
    // Growth may stop early when a write fails; even one added block is enough to go on.
    std::uint16_t grown = total;
    while (grown < wanted && dev.write_growth_block(grown)) ++grown;
    if (grown > total) {
      // All the new blocks count as free first, and the common step below takes off the one handed
      // out: growing by 4 adds 3.
      put16(header, kAppFreeCount, static_cast<std::uint16_t>(get16(header, kAppFreeCount) + (grown - total)));
      put16(header, kAppTotalBlocks, grown);
      block = next_unused;
      put16(header, kAppNextUnused, static_cast<std::uint16_t>(next_unused + 1));
      got = true;
    }
  }
  if (got) {
    const std::uint16_t free_count = get16(header, kAppFreeCount);
    // The test for 0 keeps a count that is already too low from wrapping to 65,535.
    if (free_count > 0) put16(header, kAppFreeCount, static_cast<std::uint16_t>(free_count - 1));
  }
  return got;
}

void release_app_block(std::span<std::uint8_t> header, std::uint16_t block, std::uint16_t& next) {
  AppBlockDevice& dev = app_block_device();
  Block b;
  dev.read_block(block, b);
  // The link must be read before the block is zeroed.
  next = get16(b, kLinkOffset);
  if (b[kKindOffset] == 0) {
    // Already free: its link belongs to the free chain, not to the chain being released.
    next = 0;
    return;
  }
  b.fill(0);
  const std::uint16_t next_unused = get16(header, kAppNextUnused);
  // With next_unused 8, releasing block 7 lowers it to 7; releasing block 5 puts 5 at the head of
  // the free chain.
  if (next_unused > 0 && block == next_unused - 1) {
    put16(header, kAppNextUnused, block);
  } else {
    put16(b, kLinkOffset, get16(header, kAppFreeHead));
    put16(header, kAppFreeHead, block);
  }
  dev.write_block(block, b);
  put16(header, kAppFreeCount, static_cast<std::uint16_t>(get16(header, kAppFreeCount) + 1));
}

void release_app_chain(std::span<std::uint8_t> header, std::uint16_t first_block) {
  AppBlockDevice& dev = app_block_device();
  std::uint16_t block = first_block;
  for (unsigned steps = 0; block != 0 && steps < kMaxBlocks; ++steps) {
    Block b;
    dev.read_block(block, b);
    const bool first_mark = (b[kFirstMarkOffset] & 1) != 0;
    // The first mark must be set on the starting block and clear on every later one. A chain that
    // loops back also stops here, because released blocks now have kind 0.
    if (b[kKindOffset] == 0 || first_mark != (block == first_block)) break;
    std::uint16_t next = 0;
    release_app_block(header, block, next);
    block = next;
  }
}

}  // namespace z5::appfile
