#include <algorithm>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/record_chains.h"
#include "resources/text_names.h"
#include "tests/core/datafile/fproc_fixture.h"

namespace z5::datafile::test {
namespace {

class RecordChainsTest : public FprocFixture {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    open_goods(RecordLayout::chained);
  }
};

// A deleted record's place goes to the next record inserted; the list is empty again after.
TEST_F(RecordChainsTest, ADeletedRecordsPlaceIsReused) {
  std::mt19937 rng(1);
  const std::uint32_t a = insert(random_record(rng, 60));
  insert(random_record(rng, 60));
  const DataLocation place = model_.at(a).place;
  const DataLocation append = cb().append_position;
  remove(a);
  EXPECT_EQ(cb().deleted_list, place);
  const std::uint32_t c = insert(random_record(rng, 60));
  EXPECT_EQ(model_.at(c).place, place);
  EXPECT_TRUE(cb().deleted_list.empty());
  EXPECT_EQ(cb().append_position, append) << "nothing was appended";
  expect_records_match_model();
}

// A list head that is not a deleted record is not trusted: the list is dropped and the record
// appended.
TEST_F(RecordChainsTest, AListHeadThatIsNoDeletedRecordIsDropped) {
  std::mt19937 rng(2);
  const std::uint32_t a = insert(random_record(rng, 60));
  insert(random_record(rng, 60));
  const DataLocation place = model_.at(a).place;
  const DataLocation append = cb().append_position;
  remove(a);
  int buffer = 0;
  auto b = support::get_block(place.segment, static_cast<std::int32_t>(place.block), buffer);
  b[place.offset] = 0;  // no longer marked deleted
  support::mark_block_dirty(buffer);
  const std::uint32_t c = insert(random_record(rng, 60));
  EXPECT_EQ(model_.at(c).place, append);
  EXPECT_TRUE(cb().deleted_list.empty());
  check_at_end_ = false;  // the unmarked record is a live record no index knows
}

// Records run on into the next block of the chain; a record that would start at the end of a
// block's data starts at the next block instead.
TEST_F(RecordChainsTest, RecordsCrossIntoTheNextBlock) {
  std::mt19937 rng(3);
  for (int n = 0; n < 40; ++n) insert(random_record(rng, 60));
  for (const auto& [s, r] : model_) EXPECT_LT(r.place.offset, kChainDataBytes) << s;
  std::size_t crossing = 0;
  for (const auto& [s, r] : model_) crossing += std::size_t{r.place.offset} + kChainedLength > kChainDataBytes ? 1 : 0;
  EXPECT_GT(crossing, 0u);
  expect_records_match_model();
  const auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_GE(cb().blocks_owned, 1u + 40 * kChainedLength / kChainDataBytes);
}

// An append that finds no block for the rest of its record (the data files full) puts back
// what it had written: no byte of the record stays past the append position, in either mode.
class FullChainTest : public RecordChainsTest {
 protected:
  void append_into_a_full_file(bool multi_user) {
    std::mt19937 rng(7);
    // Records until the next one would run on into a block the chain does not have yet.
    for (int n = 0; n < 100; ++n) {
      const std::uint16_t offset = cb().append_position.offset;
      if (n > 0 && offset < kChainDataBytes && static_cast<std::size_t>(offset + kChainedLength) > kChainDataBytes) break;
      insert(random_record(rng, 60));
    }
    const DataLocation end = cb().append_position;
    ASSERT_GT(end.offset + kChainedLength, kChainDataBytes);
    // No block is left, and the file may not grow.
    set_segment_growth_limit(data_file_header().size_of(1));
    for (DataLocation taken; allocate_data_block(taken);) {
    }
    write_data_file_header();
    check_at_end_ = false;  // the blocks taken belong to nothing
    support::flush_all_blocks();
    const Bytes file_before = file_bytes(path_);

    support::set_dos_multi_user_mode(multi_user);
    if (multi_user) { ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad)); }
    Bytes record(kChainedLength);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
    record[0] = kLiveRecordMark;
    DataLocation at = end;
    int fault = 0;
    try {
      chain_transfer(kFile, cb(), false, record, at);
    } catch (const RecordFault& f) {
      fault = f.code;
    }
    if (multi_user) release_data_semaphore(false);
    support::set_dos_multi_user_mode(false);
    EXPECT_EQ(fault, z5::texts::kTextDataFilesFull);
    support::flush_all_blocks();
    const Bytes file_after = file_bytes(path_);
    const std::size_t block = std::size_t{end.block} * 512;
    ASSERT_GE(file_after.size(), block + 512);
    EXPECT_EQ(Bytes(file_after.begin() + static_cast<std::ptrdiff_t>(block + end.offset), file_after.begin() + static_cast<std::ptrdiff_t>(block + 512)),
              Bytes(file_before.begin() + static_cast<std::ptrdiff_t>(block + end.offset), file_before.begin() + static_cast<std::ptrdiff_t>(block + 512)))
        << "bytes of the record were left behind the append position";
    EXPECT_EQ(std::search(file_after.begin(), file_after.end(), record.begin() + 1, record.begin() + 9), file_after.end());
    EXPECT_EQ(cb().append_position, end);
    expect_records_match_model();
  }
};

TEST_F(FullChainTest, AnAppendStoppedByAFullDataFileLeavesNoByteBehindIt) { append_into_a_full_file(false); }
TEST_F(FullChainTest, InMultiUserModeTooNoByteIsLeftBehind) { append_into_a_full_file(true); }

// A current position that no chain can hold is damage, reported and forgotten.
TEST_F(RecordChainsTest, ABadPositionIsDamage) {
  std::mt19937 rng(4);
  const std::uint32_t a = insert(random_record(rng, 60));
  const DataLocation place = model_.at(a).place;
  struct Case {
    const char* what;
    DataLocation at;
    int fatal;
  };
  const Case cases[] = {
      {"an offset beyond the block's data", {507, place.segment, place.block}, z5::texts::kTextBadRecordChain},
      {"a block of the directory", {0, 1, 1}, z5::texts::kTextBadDataPointer},
      {"a block never handed out", {0, 1, 39}, z5::texts::kTextBadDataPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(find_sequence(a), 0);
    file_entry(kFile).current = c.at;
    EXPECT_EQ(fatal_number([&] { op(kRecordReload); }), c.fatal);
    EXPECT_TRUE(file_entry(kFile).current.empty());
  }
}

// In multi-user mode the chain is read and written directly in the segment file; the changes
// run under the data-file semaphore, as their callers hold it, and agree with the model.
TEST_F(RecordChainsTest, InMultiUserModeTheChainIsWorkedDirectly) {
  support::set_dos_multi_user_mode(true);
  std::mt19937 rng(5);
  for (int step = 0; step < 600; ++step) {
    ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
    if (model_.size() < 10 || rng() % 3 != 0) {
      ASSERT_NE(insert(random_record(rng, 60)), 0u);
    } else {
      auto it = model_.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % model_.size()));
      if (rng() % 2 == 0) {
        ASSERT_NO_FATAL_FAILURE(update(it->first, random_record(rng, 60)));
      } else {
        ASSERT_NO_FATAL_FAILURE(remove(it->first));
      }
    }
    release_data_semaphore(false);
    // No block of the record chain is ever held in the cache.
    for (int n = 1; n <= support::block_buffer_count(); ++n) {
      const auto info = support::block_buffer_info(n);
      if (info.block < 0) continue;
      const auto b = support::block_buffer(n);
      EXPECT_FALSE(b[kOwnerByte] == 1 && b[kKindByte] == kKindRecordChain) << "chain block " << info.block << " cached";
    }
    if (step % 100 == 99) {
      expect_records_match_model();
      const auto report = check();
      ASSERT_TRUE(report.ok()) << report.text();
      ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
    }
  }
}

}  // namespace
}  // namespace z5::datafile::test
