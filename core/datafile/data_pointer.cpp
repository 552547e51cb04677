/*
 * Converts between a DataLocation and its 4 stored bytes by assembling two 16-bit words and
 * shifting the fields in or out. The overloads without a layout take it from the shared data-file
 * state, so the header there must already describe the open file; the load and store helpers go
 * through them.
 */
#include "core/datafile/data_pointer.h"

#include "core/datafile/state.h"

namespace z5::datafile {

DataLocation decode_data_pointer(std::span<const std::uint8_t, 4> stored, PointerLayout layout) {
  std::uint16_t w0 = 0;
  std::uint16_t w1 = 0;
  DataLocation loc;
  if (layout == PointerLayout::low_byte_first) {
    w0 = static_cast<std::uint16_t>(stored[0] | (stored[1] << 8));
    w1 = static_cast<std::uint16_t>(stored[2] | (stored[3] << 8));
    loc.offset = w1 & kOffsetMask;
    loc.segment = (w1 >> 9) & kSegmentMask;
    // Block 70,000 is 0x11170: W0 holds 0x1170 and these three bits hold 1, giving 65,536 + 4,464.
    loc.block = w0 | (std::uint32_t{static_cast<std::uint32_t>(w1 >> 13) & 7u} << 16);
  } else {
    w0 = static_cast<std::uint16_t>((stored[0] << 8) | stored[1]);
    w1 = static_cast<std::uint16_t>((stored[2] << 8) | stored[3]);
    loc.segment = w1 & kSegmentMask;
    loc.block = w0 | (std::uint32_t{static_cast<std::uint32_t>(w1 >> 4) & 7u} << 16);
    loc.offset = (w1 >> 7) & kOffsetMask;
  }
  // Dropping leftover block and offset bits makes all empty locations compare equal.
  if (loc.segment == 0) return {};
  return loc;
}

DataPointer encode_data_pointer(const DataLocation& location, PointerLayout layout) {
  if (location.segment == 0) return {};
  const std::uint16_t w0 = static_cast<std::uint16_t>(location.block & 0xFFFF);
  // Bits above the 19th are lost here, so block 524,288 would be stored as block 0.
  const unsigned high = (location.block >> 16) & 7u;
  const unsigned segment = location.segment & kSegmentMask;
  const unsigned offset = location.offset & kOffsetMask;
  if (layout == PointerLayout::low_byte_first) {
    const auto w1 = static_cast<std::uint16_t>(offset | (segment << 9) | (high << 13));
    return {static_cast<std::uint8_t>(w0), static_cast<std::uint8_t>(w0 >> 8), static_cast<std::uint8_t>(w1),
            static_cast<std::uint8_t>(w1 >> 8)};
  }
  // Segment 3, block 70,000, offset 5 gives 3 + 16 + 640 = 0x0293, stored as 11 70 02 93.
  const auto w1 = static_cast<std::uint16_t>(segment | (high << 4) | (offset << 7));
  return {static_cast<std::uint8_t>(w0 >> 8), static_cast<std::uint8_t>(w0), static_cast<std::uint8_t>(w1 >> 8),
          static_cast<std::uint8_t>(w1)};
}

DataLocation decode_data_pointer(std::span<const std::uint8_t, 4> stored) {
  return decode_data_pointer(stored, datafile_state().header.pointer_layout());
}

DataPointer encode_data_pointer(const DataLocation& location) {
  return encode_data_pointer(location, datafile_state().header.pointer_layout());
}

DataLocation load_data_pointer(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The caller must ensure that four bytes remain from this position.
  return decode_data_pointer(bytes.subspan(at).first<4>());
}

void store_data_pointer(std::span<std::uint8_t> bytes, std::size_t at, const DataLocation& location) {
  const DataPointer p = encode_data_pointer(location);
  for (std::size_t i = 0; i < p.size(); ++i) bytes[at + i] = p[i];
}

}  // namespace z5::datafile
