// Workstations joining and leaving one data file: real processes, each with its own open
// file description, so the lock bytes are those another workstation would meet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"
#include "tests/support/test_services.h"

namespace z5::datafile::test {
namespace {

class WorkstationTest : public OpenDataFileTest {
 protected:
  void SetUp() override {
    OpenDataFileTest::SetUp();
    support::set_dos_multi_user_mode(true);
    write_new_data_file(path_);
    use_one_format();
  }
  void TearDown() override {
    OpenDataFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
  }

  // The WorkstationBlock of a first multi-user opening is block 2 (before the map blocks).
  static constexpr std::size_t kBlock = 2;
  std::uint16_t count_on_disk() { return get_be16(block_on_disk(path_, kBlock), kWsCount); }
  void put_count_on_disk(std::uint16_t count) {
    Block b = block_on_disk(path_, kBlock);
    put_be16(b, kWsCount, count);
    put_block_on_disk(path_, kBlock, b);
  }

  // A workstation that opens the data file, reports its number, waits for `go` and closes.
  pid_t joined_workstation(Pipe& joined, Pipe& go) {
    return workstation([&] {
      if (!open()) return 2;
      joined.send(static_cast<char>(workstation_number()));
      go.receive();
      close_data_files();
      return 0;
    });
  }

  // Whether another process could lock this byte of the WorkstationBlock right now.
  int other_can_lock(int offset) {
    return exit_code_of(workstation([&] {
      support::DosHandle h = 0;
      if (support::open_dos_file(h, path_, support::DosAccess::kReadWrite, support::DosSharing::kUsual) != 0) return 2;
      const bool got = support::lock_region(true, h, static_cast<std::int32_t>(kBlock * 512 + offset), 1) == 0;
      return got ? 1 : 0;
    }));
  }
};

TEST_F(WorkstationTest, WorkstationsTakeTheFirstFreeByteAndCountThemselves) {
  ASSERT_TRUE(open());
  EXPECT_EQ(workstation_number(), 1);
  EXPECT_EQ(data_file_header().workstation_block, (DataLocation{0, 1, 2}));
  const Block ws = disk(kBlock);
  EXPECT_EQ(ws[510], 255);
  EXPECT_EQ(ws[511], 253);
  EXPECT_EQ((std::array<std::uint8_t, 4>{disk(0)[12], disk(0)[13], disk(0)[14], disk(0)[15]}),
            (std::array<std::uint8_t, 4>{2, 0, 0, 2}));
  EXPECT_EQ(stored_workstation_count(), 1);
  EXPECT_EQ(other_can_lock(1), 0);  // this workstation's byte stays locked
  EXPECT_EQ(other_can_lock(kWsJoinGate), 1);

  Pipe joined_a, go_a, joined_b, go_b;
  const pid_t a = joined_workstation(joined_a, go_a);
  EXPECT_EQ(joined_a.receive(), 2);
  const pid_t b = joined_workstation(joined_b, go_b);
  EXPECT_EQ(joined_b.receive(), 3);
  EXPECT_EQ(stored_workstation_count(), 3);
  go_a.send('g');
  EXPECT_EQ(exit_code_of(a), 0);
  EXPECT_EQ(stored_workstation_count(), 2);
  // The byte workstation A gave up is the next one taken.
  Pipe joined_c, go_c;
  const pid_t c = joined_workstation(joined_c, go_c);
  EXPECT_EQ(joined_c.receive(), 2);
  go_b.send('g');
  go_c.send('g');
  EXPECT_EQ(exit_code_of(b), 0);
  EXPECT_EQ(exit_code_of(c), 0);
  EXPECT_EQ(stored_workstation_count(), 1);
  close_data_files();
  EXPECT_EQ(count_on_disk(), 0);
  EXPECT_EQ(other_can_lock(1), 1);
}

TEST_F(WorkstationTest, TheFirstToJoinAloneClearsWhatACrashedWorkstationLeft) {
  // A workstation killed while it had the data file open never lowers the count.
  Pipe joined, never;
  const pid_t crashed = joined_workstation(joined, never);
  ASSERT_EQ(joined.receive(), 1);
  kill(crashed, SIGKILL);
  EXPECT_EQ(exit_code_of(crashed), 100);
  EXPECT_EQ(count_on_disk(), 1);
  Block ws = block_on_disk(path_, kBlock);
  ws[kWsSharedArea] = 0x77;
  ws[kWsSharedArea + kWsSharedAreaSize - 1] = 0x77;
  put_block_on_disk(path_, kBlock, ws);

  ASSERT_TRUE(open());
  EXPECT_EQ(workstation_number(), 1);
  EXPECT_EQ(count_on_disk(), 1);
  ws = block_on_disk(path_, kBlock);
  EXPECT_EQ(ws[kWsSharedArea], 0);
  EXPECT_EQ(ws[kWsSharedArea + kWsSharedAreaSize - 1], 0);

  // With another workstation present the area is left alone.
  put_count_on_disk(7);
  Pipe joined_b, go_b;
  const pid_t b = joined_workstation(joined_b, go_b);
  EXPECT_EQ(joined_b.receive(), 2);
  EXPECT_EQ(count_on_disk(), 8);
  go_b.send('g');
  EXPECT_EQ(exit_code_of(b), 0);
  EXPECT_EQ(count_on_disk(), 7);
  // Leaving with a count of 0 leaves it at 0.
  put_count_on_disk(0);
  close_data_files();
  EXPECT_EQ(count_on_disk(), 0);
}

// 450 other workstations, each byte locked through an open file description of its own (more
// descriptors than the program's own handle table holds).
class OtherWorkstations {
 public:
  OtherWorkstations(const std::string& path, std::size_t block, int count) {
    for (int n = 1; n <= count; ++n) {
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0) throw std::runtime_error("open");
      fds_.push_back(fd);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(block * 512 + static_cast<std::size_t>(n));
      fl.l_len = 1;
      if (fcntl(fd, F_OFD_SETLK, &fl) != 0) throw std::runtime_error("lock");
    }
  }
  ~OtherWorkstations() {
    for (const int fd : fds_) ::close(fd);
  }
  OtherWorkstations(const OtherWorkstations&) = delete;
  OtherWorkstations& operator=(const OtherWorkstations&) = delete;
  // The last one leaves.
  void leave_last() {
    ::close(fds_.back());
    fds_.pop_back();
  }

 private:
  std::vector<int> fds_;
};

TEST_F(WorkstationTest, With450WorkstationsTheNextIsRefused) {
  ASSERT_TRUE(open());
  close_data_files();
  OtherWorkstations others(path_, kBlock, kWorkstationSlots);
  platform::clear_message_box_log();
  EXPECT_FALSE(open());
  EXPECT_TRUE(message_shown_containing("Too many workstations in use"));
  EXPECT_EQ(workstation_number(), 0);
  EXPECT_EQ(data_semaphore_count(), 0);
  EXPECT_EQ(other_can_lock(kWsJoinGate), 1);
  EXPECT_EQ(count_on_disk(), 0);
  close_data_files();
  // One leaves: its byte is the one the next workstation gets.
  others.leave_last();
  ASSERT_TRUE(open());
  EXPECT_EQ(workstation_number(), kWorkstationSlots);
  EXPECT_EQ(stored_workstation_count(), 1);
  close_data_files();
}

TEST_F(WorkstationTest, AnInterruptedWaitForTheJoinGateFailsWith1028) {
  ASSERT_TRUE(open());
  close_data_files();
  Pipe held, done;
  const pid_t gate = workstation([&] {
    support::DosHandle h = 0;
    if (support::open_dos_file(h, path_, support::DosAccess::kReadWrite, support::DosSharing::kUsual) != 0) return 2;
    if (support::lock_region(true, h, static_cast<std::int32_t>(kBlock * 512), 1) != 0) return 3;
    held.send('h');
    done.receive();
    return 0;
  });
  ASSERT_EQ(held.receive(), 'h');
  z5::testing::test_services().interruption.answer = [] { return true; };
  platform::clear_message_box_log();
  EXPECT_FALSE(open());
  z5::testing::test_services().interruption.answer = {};
  EXPECT_TRUE(message_shown_containing("Interrupted when waiting for semaphore"));
  EXPECT_EQ(workstation_number(), 0);
  EXPECT_EQ(data_semaphore_count(), 0);
  close_data_files();
  done.send('d');
  EXPECT_EQ(exit_code_of(gate), 0);
  EXPECT_EQ(count_on_disk(), 0);
}

TEST_F(WorkstationTest, TestForOnlyOneUserHoldsTheJoinGate) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(test_only_one_user());
  EXPECT_EQ(join_gate_holds(), 1);
  EXPECT_EQ(other_can_lock(kWsJoinGate), 0);
  ASSERT_TRUE(test_only_one_user());  // nested: nothing more is tried
  EXPECT_EQ(join_gate_holds(), 2);
  end_only_one_user_hold();
  EXPECT_EQ(other_can_lock(kWsJoinGate), 0);
  end_only_one_user_hold();
  EXPECT_EQ(join_gate_holds(), 0);
  EXPECT_EQ(other_can_lock(kWsJoinGate), 1);

  // Another workstation present: false, and the gate is not kept.
  Pipe joined, go;
  const pid_t other = joined_workstation(joined, go);
  ASSERT_EQ(joined.receive(), 2);
  EXPECT_FALSE(test_only_one_user());
  EXPECT_EQ(join_gate_holds(), 0);
  EXPECT_EQ(other_can_lock(kWsJoinGate), 1);
  go.send('g');
  EXPECT_EQ(exit_code_of(other), 0);

  // Leaving while the test holds the gate needs no wait, and gives the gate up.
  ASSERT_TRUE(test_only_one_user());
  close_data_files();
  EXPECT_EQ(join_gate_holds(), 0);
  EXPECT_EQ(count_on_disk(), 0);
  EXPECT_EQ(other_can_lock(kWsJoinGate), 1);
}

TEST_F(WorkstationTest, InSingleUserModeNoWorkstationBlockIsMade) {
  support::set_dos_multi_user_mode(false);
  ASSERT_TRUE(open());
  EXPECT_EQ(workstation_number(), 0);
  EXPECT_TRUE(data_file_header().workstation_block.empty());
  EXPECT_TRUE(test_only_one_user());
  EXPECT_EQ(join_gate_holds(), 0);
}

}  // namespace
}  // namespace z5::datafile::test
