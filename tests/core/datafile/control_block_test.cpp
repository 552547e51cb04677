// FileControlBlocks built from real file formats: field and index tables, the key area, the
// empty record, the index roots made for a new file, and refreshing from the stored header.
#include <gtest/gtest.h>

#include "core/datafile/index_keys.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

class ControlBlockTest : public EngineTest {
 protected:
  void use_sample_files(int mode = kModeReadWrite) {
    FileSpec customer{"CUSTOMER", 1, static_cast<std::uint16_t>(mode), {}, {}};
    customer.connections[0] = 2;
    customer.connections[5] = 50;  // no such file: not a connection
    customer.fields = {{0, 0, 20, true, 10},  // 1 Character, variable, key 10
                       {1, 2, 10, true, 0},   // 2 Number -> real, key 8
                       {10, 2, 9, false, 0},  // 3 Short number
                       {5, 0, 300, false},    // 4 National, variable
                       {4, 0, 9, true, 0},    // 5 Sequence
                       {6, 0, 5, false}};     // 6 Time
    FileSpec orders{"ORDERS", 2, 0, {}, {{0, 0, 10, true, 0}}};
    use_formats({customer, orders});
  }
};

TEST_F(ControlBlockTest, ATableOfFieldsAndIndexesFromAFileFormat) {
  use_sample_files();
  open_data_file();
  FileControlBlock* cb = lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->layout, RecordLayout::chunked);
  EXPECT_EQ(cb->field_count, 6);
  EXPECT_EQ(cb->connection_count, 1);
  ASSERT_EQ(cb->index_count, 5);
  // index: field or slot, entry size, key offset
  const std::uint32_t indexes[5][3] = {{0, 4, 0}, {2, 8, 4}, {1, 14, 12}, {2, 12, 26}, {5, 8, 38}};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(cb->index(i).field_or_slot, indexes[i - 1][0]) << i;
    EXPECT_EQ(cb->index(i).entry_size, indexes[i - 1][1]) << i;
    EXPECT_EQ(cb->index(i).key_offset, indexes[i - 1][2]) << i;
    EXPECT_FALSE(cb->index(i).root.empty()) << i;
  }
  EXPECT_EQ(cb->key_area, 46u);
  struct Expect {
    std::uint8_t type, subtype;
    std::uint32_t offset;
    std::uint16_t length;
    bool variable;
    std::uint8_t index;
  };
  // Fixed part: 5 + 4 (connection) = 9; real at 9, short number at 17, sequence (4 bytes kept
  // at 21 but read at 1), time at 25; fixed part 27; variable fields from 27.
  const Expect fields[6] = {{8, 0, 27, 20, true, 3},   {9, 2, 9, 8, false, 4}, {10, 2, 17, 4, false, 0},
                            {13, 0, 28, 300, true, 0}, {4, 0, 1, 4, false, 1}, {6, 0, 25, 2, false, 0}};
  for (int j = 1; j <= 6; ++j) {
    const FieldEntry& f = cb->field(j);
    EXPECT_EQ(f.type, fields[j - 1].type) << j;
    EXPECT_EQ(f.subtype, fields[j - 1].subtype) << j;
    EXPECT_EQ(f.offset, fields[j - 1].offset) << j;
    EXPECT_EQ(f.length, fields[j - 1].length) << j;
    EXPECT_EQ(f.variable, fields[j - 1].variable) << j;
    EXPECT_EQ(f.index, fields[j - 1].index) << j;
  }
  EXPECT_EQ(cb->variable_start, 27u);
  EXPECT_EQ(cb->minimum_length, 29u);
  EXPECT_EQ(cb->record_length, 29u);
  EXPECT_EQ(cb->capacity, 129u);
  EXPECT_EQ(cb->buffer.size(), 46u + 129u + 4u);
  // The empty record: the short number at its highest key value, both variable fields empty.
  const auto rec = cb->record();
  EXPECT_EQ(get_be32(rec, 17), 999'999'999u);
  EXPECT_EQ(rec[27], 0);
  EXPECT_EQ(rec[28], 0);
  EXPECT_TRUE(file_entry(1).settled);
  EXPECT_FALSE(file_entry(1).has_record);
  unlock_file_control_block(1);
  EXPECT_EQ(index_number_of_field(1, 2), 4);
  EXPECT_EQ(index_number_of_field(1, 3), 0);
  EXPECT_EQ(index_number_of_field(1, 7), 0);
}

TEST_F(ControlBlockTest, ANewFileGetsEmptyRootsThatTheHeaderRecords) {
  use_sample_files();
  open_data_file();
  FileControlBlock* cb = lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  // Header in block 2, roots in blocks 3-7.
  EXPECT_EQ(cb->blocks_owned, 6u);
  for (int i = 1; i <= 5; ++i) {
    const DataLocation root = cb->index(i).root;
    EXPECT_EQ(root, (DataLocation{0, 1, static_cast<std::uint32_t>(2 + i)})) << i;
    const Block node = disk(root.block);
    const std::size_t key_end = cb->index(i).entry_size - 1u;
    for (std::size_t k = 0; k < 510; ++k) {
      const std::uint8_t want = k == key_end ? 254 : (k > key_end && k <= key_end + 4) ? 0 : 255;
      ASSERT_EQ(node[k], want) << "index " << i << " byte " << k;
    }
    EXPECT_EQ(node[510], 1);
    EXPECT_EQ(node[511], i);
    // The root pointer in the header, behind the index descriptor.
    const Block header = disk(2);
    const DataLocation stored =
        decode_data_pointer(std::span<const std::uint8_t, 4>(&header[48 + 8 * (i - 1) + 4], 4), PointerLayout::low_byte_first);
    EXPECT_EQ(stored, root);
  }
  EXPECT_EQ(get_be32(disk(2), kFhBlocksOwned), 6u);
  unlock_file_control_block(1);
  // Built again from the stored header: the roots are found, no block is added.
  discard_file_control_block(1);
  cb = lock_file_control_block(1, false);
  EXPECT_EQ(cb->blocks_owned, 6u);
  EXPECT_EQ(data_file_header().next_never_used[0], 8);
  unlock_file_control_block(1);
}

TEST_F(ControlBlockTest, AMemoryOnlyFileIsBuiltFromItsFormatAndStoresNothing) {
  use_sample_files(kModeMemoryOnly);
  open_data_file();
  FileControlBlock* cb = lock_file_control_block(1, true);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->field_count, 6);
  EXPECT_EQ(cb->index_count, 5);
  EXPECT_TRUE(cb->index(1).root.empty());
  unlock_file_control_block(1);
  support::flush_all_blocks();
  // The connected file got a slot; no header, no roots were written.
  EXPECT_TRUE(file_entry(1).header.empty());
  EXPECT_EQ(data_file_header().next_never_used[0], 2);
}

TEST_F(ControlBlockTest, WithoutDataFilesTheFormatGivesTheControlBlock) {
  use_sample_files();
  FileControlBlock* cb = lock_file_control_block(1, true);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->connection_count, 1);
  EXPECT_EQ(cb->index(2).field_or_slot, 0);  // the connected file has no slot
  unlock_file_control_block(1);
  EXPECT_EQ(lock_file_control_block(3, false), nullptr);  // no file format
  file_entry(2).mode = kModeClosed;
  EXPECT_EQ(lock_file_control_block(2, false), nullptr);
}

TEST_F(ControlBlockTest, AReloadSeesWhatAnotherWorkstationWroteIntoTheHeader) {
  use_sample_files();
  open_data_file();
  FileControlBlock* cb = lock_file_control_block(1, false);
  unlock_file_control_block(1);
  support::flush_all_blocks();
  Block header = block_on_disk(path_, 2);
  put_be32(header, kFhRecordCount, 41);
  put_be32(header, kFhLastSequence, 97);
  put_be32(header, kFhTotalBytes, 1234);
  header[48 + 4] = 19;  // root of index 1 now block 19 (segment 1)
  support::forget_all_blocks();
  put_block_on_disk(path_, 2, header);
  cb = lock_file_control_block(1, false);
  EXPECT_EQ(cb->record_count, 0u);  // no reload asked
  unlock_file_control_block(1);
  cb = lock_file_control_block(1, true);
  EXPECT_EQ(cb->record_count, 41u);
  EXPECT_EQ(cb->last_sequence, 97u);
  EXPECT_EQ(cb->total_bytes, 1234u);
  EXPECT_EQ(cb->index(1).root.block, 19u);
  unlock_file_control_block(1);
  // Put back for the checker: block 19 was never handed out.
  header[48 + 4] = 3;
  support::forget_all_blocks();
  put_block_on_disk(path_, 2, header);
}

TEST_F(ControlBlockTest, CountersGoBackOnlyForReadWriteFilesAndTheLongestOnlyGrows) {
  use_sample_files();
  open_data_file();
  FileControlBlock* cb = lock_file_control_block(1, false);
  cb->record_count = 5;
  cb->last_sequence = 6;
  cb->total_bytes = 300;
  cb->record_length = 250;
  write_file_header_counters(1);
  Block header = disk(2);
  EXPECT_EQ(get_be32(header, kFhRecordCount), 5u);
  EXPECT_EQ(get_be32(header, kFhLastSequence), 6u);
  EXPECT_EQ(get_be32(header, kFhTotalBytes), 300u);
  EXPECT_EQ(get_be32(header, kFhLongestLength), 250u);
  cb->record_length = 40;
  write_file_header_counters(1);
  EXPECT_EQ(get_be32(disk(2), kFhLongestLength), 250u);
  file_entry(1).mode = kModeReadOnly;
  cb->record_count = 77;
  write_file_header_counters(1);
  EXPECT_EQ(get_be32(disk(2), kFhRecordCount), 5u);
  file_entry(1).mode = kModeReadWrite;
  unlock_file_control_block(1);
  // A rebuilt control block knows the longest record; with no current record its buffer is
  // for the shortest one.
  discard_file_control_block(1);
  cb = lock_file_control_block(1, false);
  EXPECT_EQ(cb->longest_length, 250u);
  EXPECT_EQ(cb->capacity, 129u);
  unlock_file_control_block(1);
}

TEST_F(ControlBlockTest, ResizingTheRecordBufferKeepsItsLocksAndBytes) {
  use_sample_files();
  FileControlBlock* cb = lock_file_control_block(1, false);
  cb->record()[10] = 0x5A;
  const int locks = cb->buffer_locks;
  auto rec = resize_record_buffer(*cb, 5000);
  EXPECT_EQ(rec.size(), 5004u);
  EXPECT_EQ(rec[10], 0x5A);
  EXPECT_EQ(cb->buffer_locks, locks);
  unlock_file_control_block(1);
}

}  // namespace
}  // namespace z5::datafile::test
