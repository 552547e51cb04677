// Byte layout of the application file: blocks, trailers, format headers, the block-0 header
// and directory entries. Every number is stored low byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/support/blocks.h"
#include "core/support/byte_order.h"

namespace z5::appfile {

// The block of the file's transfers, as an unsigned size for the layout's offsets.
inline constexpr std::size_t kBlockSize = support::kBlockSize;
inline constexpr std::size_t kPayloadSize = 508;
inline constexpr std::size_t kLinkOffset = 508;
inline constexpr std::size_t kKindOffset = 510;
inline constexpr std::size_t kFirstMarkOffset = 511;
inline constexpr std::uint16_t kMaxBlocks = 64000;
inline constexpr std::uint16_t kGrowthStep = 10;
// The largest format a chain of kMaxBlocks blocks can hold.
inline constexpr std::uint64_t kMaxFormatSize = std::uint64_t{kMaxBlocks} * kPayloadSize;

using Block = std::array<std::uint8_t, kBlockSize>;

// FormatKind values.
inline constexpr std::uint8_t kKindFileFormat = 1;
inline constexpr std::uint8_t kKindWindow = 2;
inline constexpr std::uint8_t kKindReport = 3;
inline constexpr std::uint8_t kKindSearch = 4;
inline constexpr std::uint8_t kKindMenu = 5;
inline constexpr std::uint8_t kKindMacMap = 12;
inline constexpr std::uint8_t kKindTable = 13;
inline constexpr std::uint8_t kKindSettings = 14;  // the passwords and access masks (block 1)
inline constexpr std::uint8_t kKindDirectory = 15;

// FormatHeader (the first 24 bytes of every format).
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kHdrLevel = 0;
inline constexpr std::size_t kHdrKind = 1;
inline constexpr std::size_t kHdrChainLength = 2;
inline constexpr std::size_t kHdrLastBlock = 4;
inline constexpr std::size_t kHdrPart0Offset = 6;
inline constexpr std::size_t kHdrPartSize0 = 8;  // + 4 × part

// AppFileHeader (block 0, the directory's header area).
inline constexpr std::size_t kAppTotalBlocks = 24;
inline constexpr std::size_t kAppNextUnused = 26;
inline constexpr std::size_t kAppFreeHead = 28;
inline constexpr std::size_t kAppFreeCount = 30;
inline constexpr std::size_t kAppEntryCount = 32;
inline constexpr std::size_t kAppLastFileNumber = 34;
inline constexpr std::size_t kAppSharedPictures = 36;
inline constexpr std::size_t kAppOwnMacMap = 37;
inline constexpr std::size_t kAllocationHeaderSize = 32;  // what the allocator reads and writes
inline constexpr std::uint16_t kDirectoryPart0Offset = 128;
inline constexpr std::uint8_t kCurrentLevel = 3;

// FormatDirectoryEntry.
inline constexpr std::size_t kEntrySize = 10;
inline constexpr std::size_t kEntKind = 0;
inline constexpr std::size_t kEntFileNumber = 1;
inline constexpr std::size_t kEntFirstBlock = 2;
inline constexpr std::size_t kEntStamp = 4;
inline constexpr std::size_t kEntNameOffset = 6;
inline constexpr int kMaxEntries = 2000;
inline constexpr int kMaxNameLength = 15;
inline constexpr int kMaxDescriptionLength = 255;
inline constexpr int kMaxFileNumber = 99;

using support::get16;
using support::get32;
using support::put16;
using support::put32;

// The decoded FormatHeader. `total()` is computed in 64 bits so a damaged header cannot
// overflow it; callers bound it before trusting it.
struct FormatHeader {
  std::uint8_t level = 0;
  std::uint8_t kind = 0;
  std::uint16_t chain_length = 0;
  std::uint16_t last_block = 0;
  std::uint16_t part0_offset = 0;
  std::array<std::uint32_t, 4> part_size{};

  static FormatHeader read(std::span<const std::uint8_t> image) {
    FormatHeader h;
    h.level = image[kHdrLevel];
    h.kind = image[kHdrKind];
    h.chain_length = get16(image, kHdrChainLength);
    h.last_block = get16(image, kHdrLastBlock);
    h.part0_offset = get16(image, kHdrPart0Offset);
    for (int p = 0; p < 4; ++p) h.part_size[p] = get32(image, kHdrPartSize0 + 4 * p);
    return h;
  }
  void write(std::span<std::uint8_t> image) const {
    image[kHdrLevel] = level;
    image[kHdrKind] = kind;
    put16(image, kHdrChainLength, chain_length);
    put16(image, kHdrLastBlock, last_block);
    put16(image, kHdrPart0Offset, part0_offset);
    for (int p = 0; p < 4; ++p) put32(image, kHdrPartSize0 + 4 * p, part_size[p]);
  }
  std::uint64_t total() const {
    return std::uint64_t{part0_offset} + part_size[0] + part_size[1] + part_size[2] + part_size[3];
  }
  // Offset of part p (0-3) from the start of the format.
  std::uint64_t part_start(int p) const {
    std::uint64_t at = part0_offset;
    for (int i = 0; i < p; ++i) at += part_size[i];
    return at;
  }
  // A header that can be trusted for copying: the parts start after the header and the
  // format fits in the blocks its chain claims (and a chain can have at most kMaxBlocks).
  bool plausible() const {
    return part0_offset >= kHeaderSize && chain_length >= 1 && chain_length <= kMaxBlocks &&
           total() <= std::uint64_t{chain_length} * kPayloadSize;
  }
};

inline std::uint32_t blocks_for_size(std::uint64_t total) {
  return static_cast<std::uint32_t>((total + kPayloadSize - 1) / kPayloadSize);
}

}  // namespace z5::appfile
