#include "core/datafile/datafile_semaphore.h"
#include "tests/core/datafile/fproc_fixture.h"
#include "tests/support/workstation.h"

namespace z5::datafile::test {
namespace {

using testing::exit_code_within;
using testing::fork_process;
using testing::Pipe;

class RecordLocksTest : public FprocFixture, public ::testing::WithParamInterface<RecordLayout> {};

// What the other workstation (a child process with its own opening of the data file) found.
enum ChildAnswer : char {
  kRefused = 'r',
  kGranted = 'g',
  kReadWrong = 'w',
  kNotFound = 'n',
};

char child_try_lock(FprocFixture& f, std::uint32_t sequence, const std::function<bool()>& record_reads_right) {
  (void)f;
  clear_current_record(kFile);
  put_be32(file_entry(kFile).control_block->record(), 1, sequence);
  if (fproc(kRecordFind, kFile, 1) != 0) return kNotFound;
  if (!record_reads_right()) return kReadWrong;
  return lock_current_record(kFile) ? kGranted : kRefused;
}

// Two workstations lock records: a record one holds is refused to the other, which still reads
// it, and granted once it is unlocked; another record of the same file is free meanwhile.
TEST_P(RecordLocksTest, ALockedRecordIsRefusedToTheOtherWorkstationUntilUnlocked) {
  open_goods(GetParam());
  std::mt19937 rng(7);
  const std::uint32_t a = insert(random_record(rng, 20));
  const std::uint32_t b = insert(random_record(rng, 20));
  const ModelRecord ma = model_.at(a);
  support::flush_all_blocks();
  support::forget_all_blocks();
  // Opened again as a multi-user workstation opens it: sharing with the others.
  support::set_dos_multi_user_mode(true);
  support::close_file_slot(support::kFirstSegmentSlot);
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  ASSERT_EQ(find_sequence(a), 0);
  ASSERT_TRUE(lock_current_record(kFile));
  EXPECT_TRUE(holds_record_lock(kFile, file_entry(kFile).current));

  Pipe to_child, to_parent;
  const pid_t pid = fork_process([&] {
    // A workstation of its own: its own opening of the segment file, so its own locks.
    support::close_file_slot(support::kFirstSegmentSlot);
    support::forget_all_blocks();
    file_entry(kFile).locked = DataLocation{};
    try {
      const bool opened = support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                                  support::DosAccess::kReadWrite);
      char answer = opened ? 0 : kNotFound;
      const auto reads_right = [&] {
        std::string why;
        return fields_match(ma, why);
      };
      if (answer == 0) answer = child_try_lock(*this, a, reads_right);
      char other = child_try_lock(*this, b, [] { return true; });
      if (other == kGranted) unlock_file_record(kFile);
      to_parent.send(answer);
      to_parent.send(other);
      to_child.receive();
      to_parent.send(child_try_lock(*this, a, reads_right));
    } catch (const support::FatalError& e) {
      to_parent.send('f');
      return e.number() % 256;
    }
    return 0;
  });
  ASSERT_GE(pid, 0);
  const char first = to_parent.receive();
  const char other = to_parent.receive();
  unlock_file_record(kFile);
  EXPECT_TRUE(file_entry(kFile).locked.empty());
  to_child.send('x');
  const char second = to_parent.receive();
  const int code = exit_code_within(pid, 60'000);
  EXPECT_EQ(code, 0) << "the other workstation ended with " << code;
  EXPECT_EQ(first, kRefused) << "the other workstation got a record this one holds";
  EXPECT_EQ(other, kGranted) << "another record of the file is free";
  EXPECT_EQ(second, kGranted) << "the record stays refused after the unlock";
  support::set_dos_multi_user_mode(false);
}

// The lock byte of a record: in a record block, byte 511 − n for the chunk in slot n; in a
// record chain, the record's first byte.
TEST(RecordLockByte, IsWhereEachLayoutKeepsIt) {
  struct Case {
    RecordLayout layout;
    DataLocation record;
    DataLocation lock;
  };
  const Case cases[] = {
      {RecordLayout::chunked, {0, 1, 7}, {511, 1, 7}},
      {RecordLayout::chunked, {23, 2, 9}, {488, 2, 9}},
      {RecordLayout::chained, {0, 1, 7}, {0, 1, 7}},
      {RecordLayout::chained, {505, 3, 4}, {505, 3, 4}},
      {RecordLayout::chunked, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(record_lock_byte(c.layout, c.record), c.lock);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, RecordLocksTest, ::testing::Values(RecordLayout::chunked, RecordLayout::chained),
                         layout_name);

}  // namespace
}  // namespace z5::datafile::test
