// Places in the data file: the unpacked DataLocation and the 4-byte DataPointer stored on disk.
//
// A pointer is two 16-bit words, W0 then W1. W0 always holds block bits 0-15; W1 packs the
// offset (9 bits), the segment (4 bits) and block bits 16-18. The two pointer byte orders
// differ in the order of the bytes of each word and in how W1 is packed:
//   low byte first:  W1 bits 0-8 offset, bits 9-12 segment, bits 13-15 block bits 16-18;
//   high byte first: W1 bits 0-3 segment, bits 4-6 block bits 16-18, bits 7-15 offset.
// The order is a property of the whole data file (byte 464 of its header block).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace z5::datafile {

// The byte order of the DataPointers of one data file. Not to be confused with the layout
// byte of a FileHeader (records in chunks or in chains), which is a different thing.
enum class PointerLayout : std::uint8_t {
  low_byte_first = 0,
  high_byte_first = 1,
};

inline constexpr int kSegmentCount = 10;
inline constexpr std::uint32_t kBlockNumberBits = 19;
inline constexpr std::uint32_t kBlockNumberMask = (1u << kBlockNumberBits) - 1;  // 524,287
inline constexpr std::uint16_t kOffsetMask = 0x1FF;                                // 511
inline constexpr std::uint16_t kSegmentMask = 0xF;
// In an index entry a pointer with this offset leads to a child node, not to a record.
inline constexpr std::uint16_t kChildNodeOffset = 511;

struct DataLocation {
  std::uint16_t offset = 0;   // 0-511: byte offset, or chunk number in a record block
  std::uint16_t segment = 0;  // 1-10; 0 = no place
  std::uint32_t block = 0;    // 0-524,287

  bool empty() const { return segment == 0; }
  bool operator==(const DataLocation&) const = default;
};

using DataPointer = std::array<std::uint8_t, 4>;

// A pointer whose segment field is 0 decodes to the empty location (all fields 0), whatever
// its other bits hold.
DataLocation decode_data_pointer(std::span<const std::uint8_t, 4> stored, PointerLayout layout);
// An empty location encodes as four zero bytes. Fields wider than their bits are cut to them.
DataPointer encode_data_pointer(const DataLocation& location, PointerLayout layout);

// The same in the pointer layout of the open data file.
DataLocation decode_data_pointer(std::span<const std::uint8_t, 4> stored);
DataPointer encode_data_pointer(const DataLocation& location);

// Reading and storing a pointer at a byte offset of a block or header image.
DataLocation load_data_pointer(std::span<const std::uint8_t> bytes, std::size_t at);
void store_data_pointer(std::span<std::uint8_t> bytes, std::size_t at, const DataLocation& location);

// The length rounded up to the next even number; stored record lengths are always even.
constexpr std::uint32_t round_up_even(std::uint32_t length) { return length + (length & 1u); }

// Big-endian numbers, the order of every other number in the data file.
inline std::uint32_t get_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}
inline void put_be32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}
inline std::uint16_t get_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
inline void put_be16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace z5::datafile
