/*
 * Checks the conversion between a segment, block and offset and the four bytes that store them, in
 * both byte orders. A table pins the exact bytes in each direction, because round trips alone
 * would miss an error shared by encoder and decoder; random locations then cover combinations
 * outside the table. The forms without a layout argument take it from the global header state, so
 * the test using them resets that state before and after.
 */
#include "core/datafile/data_pointer.h"

#include <gtest/gtest.h>

#include <random>

#include "core/datafile/header_block.h"
#include "core/datafile/state.h"
#include "tests/support/datafile_checker.h"

namespace z5::datafile {
namespace {

constexpr auto L0 = PointerLayout::low_byte_first;
constexpr auto L1 = PointerLayout::high_byte_first;

// Locations are written as offset, segment, block, unlike the labels: {17, 3, 70000} is offset 17
// in block 70000 of segment 3.
struct PointerCase {
  const char* what;
  PointerLayout layout;
  DataLocation location;
  DataPointer stored;
};

// Worked out by hand from the word layouts.
const PointerCase kCases[] = {
    // W0 = 70,000 - 65,536 = 4,464 = 0x1170; W1 = 3 + 1 × 16 + 17 × 128 = 0x0893.
    {"seg 3 block 70000 off 17", L1, {17, 3, 70000}, {0x11, 0x70, 0x08, 0x93}},
    // W1 = 17 + 3 × 512 + 1 × 8192 = 0x2611, each word low byte first.
    {"seg 3 block 70000 off 17", L0, {17, 3, 70000}, {0x70, 0x11, 0x11, 0x26}},
    {"seg 1 block 1", L0, {0, 1, 1}, {0x01, 0x00, 0x00, 0x02}},
    {"seg 1 block 1", L1, {0, 1, 1}, {0x00, 0x01, 0x00, 0x01}},
    {"seg 10 block 65535 off 0", L0, {0, 10, 65535}, {0xFF, 0xFF, 0x00, 0x14}},
    {"seg 10 block 65536", L1, {0, 10, 65536}, {0x00, 0x00, 0x00, 0x1A}},
    {"every bit set", L0, {511, 15, kBlockNumberMask}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"every bit set", L1, {511, 15, kBlockNumberMask}, {0xFF, 0xFF, 0xFF, 0xFF}},
    // The child-node mark of an index entry: offset 511.
    {"child mark seg 1 block 5", L0, {kChildNodeOffset, 1, 5}, {0x05, 0x00, 0xFF, 0x03}},
    {"child mark seg 1 block 5", L1, {kChildNodeOffset, 1, 5}, {0x00, 0x05, 0xFF, 0x81}},
    {"seg 2 block 2^19-1 off 1", L0, {1, 2, 524287}, {0xFF, 0xFF, 0x01, 0xE4}},
    {"seg 2 block 2^19-1 off 1", L1, {1, 2, 524287}, {0xFF, 0xFF, 0x00, 0xF2}},
};

TEST(DataPointer, EncodesAndDecodesTheTableOfCases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + (c.layout == L0 ? " layout 0" : " layout 1"));
    EXPECT_EQ(encode_data_pointer(c.location, c.layout), c.stored);
    EXPECT_EQ(decode_data_pointer(c.stored, c.layout), c.location);
    // The checker's own decoding agrees, so it is a fair witness for the files.
    const auto w = testing::decode_pointer_for_check(c.stored, c.layout == L1);
    EXPECT_EQ(w.segment, c.location.segment);
    EXPECT_EQ(w.block, c.location.block);
    EXPECT_EQ(w.offset, c.location.offset);
  }
}

TEST(DataPointer, RoundTripsEveryFieldCombinationInBothLayouts) {
  std::mt19937 rng(1111);
  for (auto layout : {L0, L1}) {
    for (int i = 0; i < 20000; ++i) {
      // Segments run from 1 to 15, since segment 0 decodes to the empty location and would not
      // round-trip. Offsets cover all nine bits, 0 to 511.
      DataLocation loc{static_cast<std::uint16_t>(rng() % 512), static_cast<std::uint16_t>(1 + rng() % 15),
                       static_cast<std::uint32_t>(rng() & kBlockNumberMask)};
      ASSERT_EQ(decode_data_pointer(encode_data_pointer(loc, layout), layout), loc);
    }
  }
}

TEST(DataPointer, SegmentZeroIsEmptyWhateverTheOtherBits) {
  // Segment bits clear, every other bit set.
  EXPECT_EQ(decode_data_pointer(DataPointer{0xFF, 0xFF, 0xFF, 0xE1}, L0), DataLocation{});
  // Here the segment is the low four bits of W1 = 0xFFF0; with low byte first it is bits 9 to 12
  // of 0xE1FF.
  EXPECT_EQ(decode_data_pointer(DataPointer{0xFF, 0xFF, 0xFF, 0xF0}, L1), DataLocation{});
  EXPECT_TRUE(decode_data_pointer(DataPointer{0, 0, 0, 0}, L0).empty());
  for (auto layout : {L0, L1}) {
    // Offset 17 and block 70000 are dropped too, so an empty location is stored as four zero
    // bytes.
    EXPECT_EQ(encode_data_pointer(DataLocation{17, 0, 70000}, layout), (DataPointer{0, 0, 0, 0}));
  }
}

TEST(DataPointer, TheOpenFileFormsFollowTheHeaderByteOrder) {
  reset_datafile_state();
  const DataLocation loc{17, 3, 70000};
  EXPECT_EQ(encode_data_pointer(loc), encode_data_pointer(loc, L0));
  // Any non-zero byte 464 means high byte first.
  datafile_state().header.pointer_byte_order = 7;
  EXPECT_EQ(encode_data_pointer(loc), encode_data_pointer(loc, L1));
  std::array<std::uint8_t, 8> bytes{};
  store_data_pointer(bytes, 4, loc);
  // The other layout would put 0x70 in byte 4 and 0x26 in byte 7, so these two values show which
  // one was used.
  EXPECT_EQ(bytes[4], 0x11);
  EXPECT_EQ(bytes[7], 0x93);
  EXPECT_EQ(load_data_pointer(bytes, 4), loc);
  reset_datafile_state();
}

TEST(DataPointer, RoundUpEven) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 2}, {2, 2}, {7, 8}, {64001, 64002},
                                                           {0xFFFFFFFE, 0xFFFFFFFE}};
  // Even input must come back unchanged, including 0xFFFFFFFE, where adding 2 would wrap to 0.
  for (auto [in, out] : cases) EXPECT_EQ(round_up_even(in), out) << in;
}

}  // namespace
}  // namespace z5::datafile
