// The DataFileSemaphore between workstations: real processes on one data file, each with its
// own open file description, so the byte locks are those another workstation would meet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/support/blocks.h"
#include "tests/core/datafile/control_block_fixture.h"
#include "tests/support/workstation.h"
#include "tests/support/test_services.h"

namespace z5::datafile::test {
namespace {

using testing::exit_code_of;
using testing::Pipe;

class DataSemaphoreTest : public EngineTest {
 protected:
  void open_shared(bool with_gate = false) {
    support::set_dos_multi_user_mode(true);
    open_data_file();
    if (with_gate) {
      // A WorkstationBlock in block 2 carries the gate byte.
      data_file_header().next_never_used[0] = 3;
      --data_file_header().free_count;
      data_file_header().workstation_block = DataLocation{0, 1, 2};
      write_data_file_header();
      int buffer = 0;
      auto b = support::get_block(1, 2, buffer);
      b[510] = 255;
      b[511] = 253;
      support::mark_block_dirty(buffer);
      support::flush_all_blocks();
    }
  }

  // Another workstation: a child process that opens the data file afresh and runs `body`.
  template <class F>
  pid_t workstation(F&& body) {
    return testing::fork_process(
        [&] {
          support::reset_blocks_state();
          support::reset_dos_files_state();  // closes this process's copies of the descriptors
          reset_datafile_state();
          reset_engine();
          support::set_dos_multi_user_mode(true);
          if (!support::open_file_slot(1, path_, support::SlotOpen::kExisting, support::DosAccess::kReadWrite))
            return 90;
          read_data_file_header(true);
          return body();
        },
        99);
  }
  // Whether another workstation could take the semaphore right now (without waiting).
  int other_can_acquire() {
    return exit_code_of(workstation([] {
      const bool got = acquire_data_semaphore(SemaphoreTry::kOnce);
      if (got) release_data_semaphore(false);
      return got ? 1 : 0;
    }));
  }
};

TEST_F(DataSemaphoreTest, SingleUserModeLocksNothing) {
  support::set_dos_multi_user_mode(true);  // shared opening, so the other process gets in
  open_data_file();
  support::set_dos_multi_user_mode(false);
  EXPECT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  EXPECT_EQ(data_semaphore_count(), 0);
  EXPECT_EQ(other_can_acquire(), 1);
  release_data_semaphore(true);
}

TEST_F(DataSemaphoreTest, NestedAcquisitionsKeepTheLockUntilTheLastRelease) {
  open_shared();
  EXPECT_EQ(other_can_acquire(), 1);
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  EXPECT_EQ(data_semaphore_count(), 2);
  EXPECT_EQ(other_can_acquire(), 0);
  release_data_semaphore(false);
  EXPECT_EQ(data_semaphore_count(), 1);
  EXPECT_EQ(other_can_acquire(), 0);
  release_data_semaphore(false);
  EXPECT_EQ(data_semaphore_count(), 0);
  EXPECT_EQ(data_semaphore_held_ms(), 0u);
  EXPECT_EQ(other_can_acquire(), 1);
  // Release-all frees it whatever the count.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  release_data_semaphore(true);
  EXPECT_EQ(data_semaphore_count(), 0);
  EXPECT_EQ(other_can_acquire(), 1);
  release_data_semaphore(false);  // not held: nothing
  EXPECT_EQ(data_semaphore_count(), 0);
}

TEST_F(DataSemaphoreTest, AWaitingWorkstationGetsItAfterTheReleaseAndReadsWhatWasWritten) {
  open_shared();
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  Pipe started;
  const pid_t other = workstation([&] {
    started.send('s');
    // Waits until the parent has released; then must see the parent's block, not an old copy.
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return 2;
    int buffer = 0;
    auto b = support::get_block(1, 5, buffer);
    const int seen = b[0];
    b[0] = 0xB0;
    support::mark_block_dirty(buffer);
    release_data_semaphore(false);
    return seen == 0xA0 ? 0 : 3;
  });
  ASSERT_EQ(started.receive(), 's');
  // While the parent holds the semaphore it writes the block through its cache.
  int buffer = 0;
  auto b = support::get_block(1, 5, buffer);
  b[0] = 0xA0;
  support::mark_block_dirty(buffer);
  release_data_semaphore(false);  // writes the block back, then unlocks
  EXPECT_EQ(exit_code_of(other), 0);
  // The parent still has block 5 cached from before; acquiring drops it.
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
  EXPECT_EQ(support::get_block(1, 5, buffer)[0], 0xB0);
  EXPECT_GT(data_semaphore_held_ms() + 1, 0u);
  release_data_semaphore(false);
  // Leave block 5 as it was (never used) for the checker.
  support::get_block(1, 5, buffer)[0] = 0;
  support::mark_block_dirty(buffer);
}

// A write-back that fails under the semaphore (here the file-size limit refuses every block
// from block 2 on) is an error for the workstation that held it, but the lock is given up all
// the same: every other workstation would otherwise wait for it for good.
TEST_F(DataSemaphoreTest, AFailedWriteBackStillGivesTheSemaphoreUp) {
  open_shared();
  support::flush_all_blocks();
  Pipe failed, checked;
  const pid_t holder = workstation([&] {
    signal(SIGXFSZ, SIG_IGN);
    for (const bool release_all : {false, true}) {
      if (!acquire_data_semaphore(SemaphoreTry::kOnce)) return 2;
      if (release_all && !acquire_data_semaphore(SemaphoreTry::kOnce)) return 2;
      int buffer = 0;
      auto b = support::get_block(1, 5, buffer);
      b[0] = 0xC0;
      support::mark_block_dirty(buffer);
      // Only the soft limit, so that it can be raised again.
      struct rlimit limit {};
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      const rlim_t before = limit.rlim_cur;
      limit.rlim_cur = 2 * 512;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      bool refused = false;
      try {
        release_data_semaphore(release_all);
      } catch (const support::FatalError&) {
        refused = true;
      }
      if (!refused) return 4;
      if (data_semaphore_count() != 0) return 5;
      failed.send('f');
      if (checked.receive() != 'c') return 6;
      // The block, still dirty in the cache, goes back to what it was (never used).
      limit.rlim_cur = before;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 7;
      support::get_block(1, 5, buffer)[0] = 0;
      support::flush_all_blocks();
    }
    return 0;
  });
  for (int round = 0; round < 2; ++round) {
    const char reached = failed.receive();
    const int other = reached == 'f' ? other_can_acquire() : -1;
    EXPECT_EQ(other, 1) << "round " << round << ": " << reached;
    if (other != 1) {
      kill(holder, SIGKILL);
      exit_code_of(holder);
      return;
    }
    checked.send('c');
  }
  EXPECT_EQ(exit_code_of(holder), 0);
}

TEST_F(DataSemaphoreTest, WithoutWaitingABusySemaphoreIsNotObtained) {
  open_shared();
  Pipe held, done;
  const pid_t other = workstation([&] {
    if (!acquire_data_semaphore(SemaphoreTry::kOnce)) return 2;
    held.send('h');
    done.receive();
    release_data_semaphore(false);
    return 0;
  });
  ASSERT_EQ(held.receive(), 'h');
  EXPECT_FALSE(acquire_data_semaphore(SemaphoreTry::kOnce));
  EXPECT_EQ(data_semaphore_count(), 0);
  // Waiting ends with "not obtained" when the user breaks in.
  z5::testing::test_services().interruption.answer = [] { return true; };
  EXPECT_FALSE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
  z5::testing::test_services().interruption.answer = {};
  done.send('d');
  EXPECT_EQ(exit_code_of(other), 0);
  EXPECT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  release_data_semaphore(false);
}

TEST_F(DataSemaphoreTest, NoQueueGivesUpWhileAnotherWorkstationHoldsTheGate) {
  open_shared(true);
  Pipe held, done;
  const pid_t other = workstation([&] {
    if (!support::lock_block_byte(2, 1, kSemaphoreGateOffset)) return 2;
    held.send('h');
    done.receive();
    support::unlock_block_byte(2, 1, kSemaphoreGateOffset);
    return 0;
  });
  ASSERT_EQ(held.receive(), 'h');
  EXPECT_FALSE(acquire_data_semaphore(SemaphoreTry::kOnceUnlessQueued));
  // Without the no-queue flag the lock itself is tried, and it is free.
  EXPECT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  release_data_semaphore(false);
  done.send('d');
  EXPECT_EQ(exit_code_of(other), 0);
  EXPECT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnceUnlessQueued));
  release_data_semaphore(false);
}

// A workstation that comes to wait while the holder is itself at the gate (a search taking
// the lock again) queues as soon as the gate is free, so the holder, giving the lock up and
// taking it again without waiting in line, soon finds the gate taken and lets it in. Counted
// in the holder's rounds: one that never finds the gate taken keeps the waiter out for good.
TEST_F(DataSemaphoreTest, AWaiterThatFoundTheGateTakenQueuesOnceItIsFree) {
  open_shared(true);
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kOnce));
  ASSERT_TRUE(support::lock_block_byte(2, 1, kSemaphoreGateOffset));
  Pipe waiting, got, done;
  const pid_t waiter = workstation([&] {
    waiting.send('w');
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return 2;
    got.send('g');
    done.receive();
    release_data_semaphore(false);
    return 0;
  });
  ASSERT_EQ(waiting.receive(), 'w');
  // Long enough for the waiter to meet the gate taken.
  usleep(300'000);
  support::unlock_block_byte(2, 1, kSemaphoreGateOffset);
  constexpr int kRounds = 250;
  int round = 0;
  for (; round < kRounds; ++round) {
    usleep(40'000);
    release_data_semaphore(false);
    if (!acquire_data_semaphore(SemaphoreTry::kOnceUnlessQueued)) break;
  }
  EXPECT_LT(round, kRounds) << "the waiter never queued";
  EXPECT_EQ(data_semaphore_count(), 0);
  // Given up in any case, so the waiter gets in and the test ends.
  release_data_semaphore(true);
  EXPECT_EQ(got.receive(), 'g');
  done.send('d');
  EXPECT_EQ(exit_code_of(waiter), 0);
}

TEST_F(DataSemaphoreTest, TheAllocatorTakesTheSemaphoreThroughTheInstalledCalls) {
  open_shared();
  DataLocation at;
  ASSERT_TRUE(allocate_data_block(at));
  EXPECT_EQ(data_semaphore_count(), 0);  // taken and given back
  set_trailer(at, 7, 1);
  Pipe held, done;
  const pid_t other = workstation([&] {
    if (!acquire_data_semaphore(SemaphoreTry::kOnce)) return 2;
    held.send('h');
    done.receive();
    release_data_semaphore(false);
    return 0;
  });
  ASSERT_EQ(held.receive(), 'h');
  z5::testing::test_services().interruption.answer = [] { return true; };
  EXPECT_EQ(fatal_number([&] { allocate_data_block(at); }), 1028);
  z5::testing::test_services().interruption.answer = {};
  done.send('d');
  EXPECT_EQ(exit_code_of(other), 0);
}

}  // namespace
}  // namespace z5::datafile::test
