/*
 * Builds block 0 of a data file byte by byte and checks how header fields travel between that
 * block, the in-memory header and the disk. The hand-built block is parsed without a file, then
 * written back through an open file slot. Other tests open a file through the fixture, or write a
 * damaged image and expect reading it to be fatal. Changes reach the cached blocks first, so
 * flush_all_blocks has to come before a block is compared with the disk.
 */
#include "core/datafile/header_block.h"

#include "tests/core/datafile/datafile_fixture.h"

namespace z5::datafile::test {
namespace {

// A header block whose every byte is known: the unused regions carry a pattern the engine
// must leave alone, the kept fields carry distinct values.
Block patterned_header(std::uint8_t byte_order) {
  Block b{};
  // The pattern also serves as test data: bytes 404 to 463 are not overwritten below, so the class
  // heads keep values such as 0xA1 at 404.
  for (std::size_t i = 0; i < 512; ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i % 13);
  // Any non-zero byte selects the high-byte-first layout, so the value 7 used further down encodes
  // its pointers just like 1.
  const PointerLayout layout = byte_order ? PointerLayout::high_byte_first : PointerLayout::low_byte_first;
  auto put_ptr = [&](std::size_t at, DataLocation loc) {
    const auto p = encode_data_pointer(loc, layout);
    std::copy(p.begin(), p.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put_ptr(0, {0, 1, 2});        // directory
  put_ptr(4, {0, 2, 3});        // free head
  be32_into(b, 8, 0x01020304);  // free count
  put_ptr(12, {0, 1, 3});       // workstation block
  // Two of the ten segments are in use. Their never-used marks, 40 and 41, stay below the sizes
  // 100 and 101, and the pointers above name blocks below those marks, so the header passes its
  // plausibility check.
  for (std::size_t i = 0; i < 10; ++i) {
    be32_into(b, 16 + 4 * i, i < 2 ? 100 + static_cast<std::uint32_t>(i) : 0);
    be32_into(b, 80 + 4 * i, i < 2 ? 40 + static_cast<std::uint32_t>(i) : 0);
  }
  be32_into(b, 400, 0x0A0B0C0D);
  b[464] = byte_order;
  b[465] = '$';
  return b;
}

TEST_F(DataFileTest, HeaderReadsEveryKeptFieldOfAHandBuiltBlock) {
  for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(int(order));
    const Block img = patterned_header(order);
    const DataFileHeader h = parse_data_file_header(img);
    EXPECT_EQ(h.pointer_byte_order, order);
    EXPECT_EQ(h.directory, (DataLocation{0, 1, 2}));
    EXPECT_EQ(h.free_head, (DataLocation{0, 2, 3}));
    EXPECT_EQ(h.free_count, 0x01020304);
    EXPECT_EQ(h.workstation_block, (DataLocation{0, 1, 3}));
    EXPECT_EQ(h.segment_size[0], 100);
    EXPECT_EQ(h.segment_size[1], 101);
    EXPECT_EQ(h.next_never_used[1], 41);
    EXPECT_EQ(h.segment_size[9], 0);
    EXPECT_EQ(h.record_block_count, 0x0A0B0C0D);
    // The class heads are 60 single bytes, copied as they stand whatever the pointer layout.
    EXPECT_TRUE(std::equal(h.class_heads.begin(), h.class_heads.end(), img.begin() + 404));
    // A null result means no problem was found. The free count of 0x01020304 is far above the 201
    // blocks of both segments and is still accepted here.
    EXPECT_EQ(data_file_header_problem(h), nullptr);
  }
}

TEST_F(DataFileTest, HeaderWriteChangesOnlyTheKeptFieldsByteExactly) {
  check_at_end_ = false;  // a header of a file that holds only its header block
  // The value 7 shows that the byte itself survives a write: a header that kept only a yes or no
  // for the layout would put 1 back at 464.
  for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{7}}) {
    SCOPED_TRACE(int(order));
    reset_everything();
    write_blocks(path_, {patterned_header(order)});
    ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadWrite));
    // Counts larger than the file are not checked by parsing; reading would refuse them.
    datafile_state().header = parse_data_file_header(patterned_header(order));

    // Unchanged copy written back: the block is byte-identical, byte 464 included.
    write_data_file_header();
    support::flush_all_blocks();
    EXPECT_EQ(block_on_disk(path_, 0), patterned_header(order));

    // Changed fields land at their offsets, big-endian and in the file's pointer layout.
    DataFileHeader& h = data_file_header();
    // 70000 is 0x11170 and needs more than 16 bits, so a block number cut to two bytes would show
    // up in the comparison.
    h.free_head = {0, 3, 70000};
    h.free_count = -2;
    // The last element of each array is changed to pin down where it ends: 16 + 4 * 9 = 52, 80 + 4
    // * 9 = 116 and 404 + 59 = 463, right before the layout byte.
    h.segment_size[9] = 0x11223344;
    h.next_never_used[9] = 0x00000102;
    h.record_block_count = 7;
    h.class_heads[59] = 0x5A;
    write_data_file_header();
    support::flush_all_blocks();
    Block expected = patterned_header(order);
    const auto p = encode_data_pointer(DataLocation{0, 3, 70000},
                                       order ? PointerLayout::high_byte_first : PointerLayout::low_byte_first);
    std::copy(p.begin(), p.end(), expected.begin() + 4);
    // The count is signed in memory; -2 is stored in two's complement as 0xFFFFFFFE.
    be32_into(expected, 8, 0xFFFFFFFE);
    be32_into(expected, 52, 0x11223344);
    be32_into(expected, 116, 0x00000102);
    be32_into(expected, 400, 7);
    expected[463] = 0x5A;
    EXPECT_EQ(block_on_disk(path_, 0), expected);
  }
}

TEST_F(DataFileTest, ReadTakesThePointerLayoutFromByte464) {
  HeaderSpec spec;
  spec.pointer_byte_order = 1;
  open_new(spec);
  EXPECT_EQ(data_file_header().pointer_layout(), PointerLayout::high_byte_first);
  EXPECT_EQ(data_file_header().segment_size[0], 5);
  EXPECT_EQ(data_file_header().next_never_used[0], 1);
  EXPECT_EQ(data_file_header().free_count, 4);
}

TEST_F(DataFileTest, ReadWithoutRereadKeepsTheCopyInMemory) {
  open_new();
  // The 99 is set in memory only. It survives a read that may keep the copy and is replaced by the
  // 0 on file once a reread is forced.
  data_file_header().record_block_count = 99;
  read_data_file_header(false);
  EXPECT_EQ(data_file_header().record_block_count, 99);
  read_data_file_header(true);
  EXPECT_EQ(data_file_header().record_block_count, 0);
}

TEST_F(DataFileTest, DamagedHeaderAccountingIsFatal1029) {
  check_at_end_ = false;
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Offsets 16 and 20 are the sizes of segments 1 and 2, 80 and 84 their never-used marks. The
  // limits are hit closely: 524289 is 2^19 + 1, and a mark of 6 is one above the size of 5.
  const Case cases[] = {
      {"segment 1 size negative", 16, 0xFFFFFFFF},
      {"segment 2 size above 2^19", 20, 524289},
      {"never-used mark above the size", 80, 6},
      {"never-used mark negative", 84, 0x80000000},
      {"never-used mark of segment 1 below 1", 80, 0},
      {"free count negative", 8, 0x92000004},  // it would grow segment 1 to its limit
      {"directory pointer beyond the handed-out blocks", 0, 0x00020004},  // layout 0: seg 1, block 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    Block b = header_image(HeaderSpec{});
    be32_into(b, c.at, c.value);
    // The value written for this case is replaced here, because a pointer in layout 0 is not a
    // big-endian number.
    if (c.at == 0) {
      b[0] = 4, b[1] = 0, b[2] = 0, b[3] = 2;
    }
    // Five blocks match the size the header gives for segment 1, so the file's length is no second
    // cause for the fatal error.
    std::vector<Block> blocks(5);
    blocks[0] = b;
    write_blocks(path_, blocks);
    ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadWrite));
    EXPECT_EQ(fatal_number([] { read_data_file_header(true); }), 1029);
  }
}

TEST_F(DataFileTest, FileHeaderAndCharMapPointersLiveOnlyInBlock0) {
  HeaderSpec spec;
  spec.pointer_byte_order = 1;
  open_new(spec);
  store_file_header_pointer(1, {1, 1, 3});
  store_file_header_pointer(60, {1, 1, 4});
  store_char_map_pointer({0, 1, 2});
  EXPECT_EQ(read_file_header_pointer(1), (DataLocation{1, 1, 3}));
  EXPECT_EQ(read_file_header_pointer(60), (DataLocation{1, 1, 4}));
  EXPECT_EQ(read_char_map_pointer(), (DataLocation{0, 1, 2}));
  support::flush_all_blocks();
  const Block b = block_on_disk(path_, 0);
  // Slot n lies at 140 + 4 * n, so slot 1 is at 144 and slot 60 at 380.
  const DataPointer slot1{0x00, 0x03, 0x00, 0x81};  // offset 1 (the header's layout byte)
  EXPECT_TRUE(std::equal(slot1.begin(), slot1.end(), b.begin() + 144));
  EXPECT_EQ(b[380 + 3], 0x81);
  EXPECT_EQ(b[468 + 1], 0x02);
  // Slots run from 1 to 60; 0 and 61 are the nearest numbers outside, refused for reading and for
  // storing.
  EXPECT_EQ(fatal_number([] { (void)read_file_header_pointer(0); }), 1029);
  EXPECT_EQ(fatal_number([] { store_file_header_pointer(61, {}); }), 1029);
  // Back to empty so the checker sees no pointers to blocks it cannot account for yet.
  store_file_header_pointer(1, {});
  store_file_header_pointer(60, {});
  store_char_map_pointer({});
}

}  // namespace
}  // namespace z5::datafile::test
