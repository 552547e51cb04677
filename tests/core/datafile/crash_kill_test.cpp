// Four workstations (processes) insert and update records of one data file in multi-user mode
// and are killed (SIGKILL) at random moments, each one started again at once; then the file is
// opened once more. Every change a workstation reported as stored must be there, and the file
// must pass the checker: a change a killed workstation left half written is rolled back by the
// next workstation that takes the semaphore, or by the opening.
//
// 40 kills by default; ZELPA_KILL_ROUNDS asks for more.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/datafile/fproc.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"
#include "tests/support/datafile_checker.h"

namespace z5::datafile::test {
namespace {

constexpr int kWorkstations = 4;

// Step s of a workstation: an update (of the record inserted at step s - 2) when s % 3 == 2,
// else an insert of the record of step s. An update sets AMOUNT to s; an insert sets it to s.
bool is_update(int step) { return step % 3 == 2; }
std::string code_of(int worker, int step) { return "W" + std::to_string(worker) + "-" + std::to_string(step); }

struct Progress {
  // Steps each workstation has reported as stored, in order.
  std::atomic<int> reported[kWorkstations];
};

class CrashKillTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
    use_goods_file(200);
    for (auto& r : progress_->reported) r = 0;
  }
  void TearDown() override {
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
  }

  bool find(const std::string& code) {
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text(code));
    return fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && field_text(kCode) == code;
  }

  // A workstation's life: open the data file, settle the step a killed predecessor may have
  // stored without reporting, then store steps until killed.
  pid_t start_workstation(int worker) {
    return workstation([this, worker] {
      install_record_operations();
      if (!open()) return 10;
      if (lock_file_control_block(kFile, false) == nullptr) return 11;
      unlock_file_control_block(kFile);
      std::atomic<int>& reported = progress_->reported[worker];
      for (int step = reported.load();; ++step) {
        const std::string code = code_of(worker, is_update(step) ? step - 2 : step);
        const bool there = find(code);
        if (is_update(step)) {
          if (!there) return 12;
          if (field_real(kAmount) != step) {
            store_record_field(cb(), kAmount, real_bytes(step));
            store_record_field(cb(), kNote, Bytes(static_cast<std::size_t>(step * 7 % 180), 'u'));
            file_entry(kFile).changed = true;
            if (fproc(kRecordUpdate, kFile, kAllIndexes) != kRecordDone) return 13;
          }
        } else if (!there) {
          clear_current_record(kFile);
          store_record_field(cb(), kName, text("N" + std::to_string(step % 7)));
          store_record_field(cb(), kAmount, real_bytes(step));
          store_record_field(cb(), kNote, Bytes(static_cast<std::size_t>(step * 13 % 190), 'i'));
          store_record_field(cb(), kCode, text(code));
          file_entry(kFile).changed = true;
          if (fproc(kRecordInsert, kFile, kAllIndexes) != kRecordDone) return 14;
        }
        reported.store(step + 1);
      }
    });
  }

  testing::SharedState<Progress> progress_;
};

TEST_F(CrashKillTest, KilledWorkstationsLoseNoReportedChangeAndLeaveASoundFile) {
  int rounds = 40;
  if (const char* e = std::getenv("ZELPA_KILL_ROUNDS")) rounds = std::max(1, std::atoi(e));
  pid_t pids[kWorkstations];
  for (int w = 0; w < kWorkstations; ++w) pids[w] = start_workstation(w);
  std::mt19937 rng(20261227);
  int started_at[kWorkstations] = {};
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    // The victim is one that has stored something since it was started (so the run gets work
    // done however slow the machine is and whoever the semaphore favours), killed at a random
    // moment after that: a few milliseconds, so kills land inside changes often.
    std::vector<int> candidates;
    testing::wait_until(
        [&] {
          candidates.clear();
          for (int k = 0; k < kWorkstations; ++k) {
            if (progress_->reported[k] > started_at[k] || !testing::still_running(pids[k])) candidates.push_back(k);
          }
          return !candidates.empty();
        },
        60'000);
    ASSERT_FALSE(candidates.empty()) << "no workstation stored anything for a minute";
    const int w = candidates[rng() % candidates.size()];
    usleep(static_cast<useconds_t>(rng() % 4000));
    if (!testing::still_running(pids[w])) {
      ADD_FAILURE() << "workstation " << w << " ended by itself with " << testing::exit_code_of(pids[w]);
      break;
    }
    kill(pids[w], SIGKILL);
    ++kills;
    EXPECT_EQ(testing::exit_code_of(pids[w]), 100);
    started_at[w] = progress_->reported[w];
    pids[w] = start_workstation(w);
  }
  for (int w = 0; w < kWorkstations; ++w) {
    kill(pids[w], SIGKILL);
    testing::exit_code_of(pids[w]);
  }

  support::set_dos_multi_user_mode(true);
  ASSERT_TRUE(open());
  ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
  unlock_file_control_block(kFile);
  EXPECT_FALSE(std::filesystem::exists(path_ + "-journal"));
  int records_checked = 0;
  int steps_reported = 0;
  for (int w = 0; w < kWorkstations; ++w) {
    const int reported = progress_->reported[w];
    steps_reported += reported;
    SCOPED_TRACE("workstation " + std::to_string(w) + ", " + std::to_string(reported) + " steps reported");
    for (int step = 0; step < reported; ++step) {
      if (is_update(step)) continue;
      const std::string code = code_of(w, step);
      ASSERT_TRUE(find(code)) << code << " is missing";
      ++records_checked;
      // The record's amount: its insert's, or the update's once that was reported.
      const int expected = step + 2 < reported && is_update(step + 2) ? step + 2 : static_cast<int>(field_real(kAmount));
      EXPECT_EQ(field_real(kAmount), expected) << code;
      EXPECT_TRUE(field_real(kAmount) == step || field_real(kAmount) == step + 2) << code;
    }
    // Nothing beyond the step in flight.
    EXPECT_FALSE(find(code_of(w, reported + 1)));
  }
  // What the run did, for the record of a long run.
  std::printf("kills %d, changes reported %d, records checked %d\n", kills, steps_reported, records_checked);
  close_data_files();
  // Written in multi-user mode: the record blocks' list links never reach the disk.
  testing::DataFileCheckOptions o;
  o.loose_class_lists = true;
  o.check_index_records = true;
  // A workstation killed while segment 1 grew leaves the new zero blocks uncounted.
  o.uncounted_zero_growth = true;
  const auto report = testing::check_datafile(path_, o);
  EXPECT_TRUE(report.ok()) << report.text();
  support::set_dos_multi_user_mode(false);
  // The fixture's own closing has nothing left to do.
  check_at_end_ = false;
}

}  // namespace
}  // namespace z5::datafile::test
