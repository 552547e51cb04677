// Several workstations at once on one data file: four processes open it in multi-user mode,
// join, and insert and update records under the DataFileSemaphore while a fifth is killed
// with the semaphore held. Afterwards every record is there once with its last value, every
// index lists exactly the records, and the checker finds the file sound.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "core/datafile/fproc.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

constexpr int kWorkers = 4;
constexpr int kSteps = 36;
constexpr int kStepsBeforeKill = 10;

std::string code_of(int worker, int step) { return "W" + std::to_string(worker) + "-" + std::to_string(step); }

// What worker `w` leaves after its first `steps` steps: step s inserts code_of(w, s) with
// amount s, except every third step, which updates the record inserted two steps before to
// 1000 + s.
std::map<std::string, double> expected_records(int worker, int steps) {
  std::map<std::string, double> out;
  for (int s = 0; s < steps; ++s) {
    if (s % 3 == 2) {
      out[code_of(worker, s - 2)] = 1000 + s;
    } else {
      out[code_of(worker, s)] = s;
    }
  }
  return out;
}

class MultiUserTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
    use_goods_file(300);
  }
  void TearDown() override {
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
  }

  // One step of a worker, under the semaphore, as the record commands do it.
  static bool step(int worker, int s) {
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return false;
    if (lock_file_control_block(kFile, true) == nullptr) return false;
    bool ok = false;
    clear_current_record(kFile);
    if (s % 3 == 2) {
      store_record_field(cb(), kCode, text(code_of(worker, s - 2)));
      if (fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && lock_current_record(kFile)) {
        store_record_field(cb(), kAmount, real_bytes(1000 + s));
        file_entry(kFile).changed = true;
        ok = fproc(kRecordUpdate, kFile, kAllIndexes) == kRecordDone;
        unlock_file_record(kFile);
      }
    } else {
      store_record_field(cb(), kName, text("N" + std::to_string((worker * 7 + s) % 5)));
      store_record_field(cb(), kAmount, real_bytes(s));
      store_record_field(cb(), kNote, Bytes(static_cast<std::size_t>(17 * s % 290), static_cast<std::uint8_t>('a' + worker)));
      store_record_field(cb(), kCode, text(code_of(worker, s)));
      file_entry(kFile).changed = true;
      ok = fproc(kRecordInsert, kFile, kAllIndexes) == kRecordDone;
    }
    unlock_file_control_block(kFile);
    release_data_semaphore(false);
    return ok;
  }
};

TEST_F(MultiUserTest, FourWorkstationsInsertAndUpdateWhileAFifthIsKilled) {
  Pipe numbers, go, holding;
  std::vector<pid_t> workers;
  for (int w = 1; w <= kWorkers; ++w) {
    workers.push_back(workstation([&, w] {
      if (!open()) return 2;
      numbers.send(static_cast<char>(workstation_number()));
      if (go.receive() != 'g') return 3;
      for (int s = 0; s < kSteps; ++s) {
        if (!step(w, s)) return 10;
      }
      close_data_files();
      return 0;
    }));
  }
  // The fifth works a while, then is killed holding the semaphore, its workstation byte and
  // a record half built in its buffer.
  const int victim_number = kWorkers + 1;
  const pid_t victim = workstation([&] {
    if (!open()) return 2;
    numbers.send(static_cast<char>(workstation_number()));
    if (go.receive() != 'g') return 3;
    for (int s = 0; s < kStepsBeforeKill; ++s) {
      if (!step(victim_number, s)) {
        holding.send('f');
        return 10;
      }
    }
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad) || lock_file_control_block(kFile, true) == nullptr) {
      holding.send('f');
      return 11;
    }
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text("NEVER"));
    holding.send('h');
    pause();
    return 0;
  });
  std::set<int> seen;
  for (int k = 0; k <= kWorkers; ++k) seen.insert(numbers.receive());
  // All have joined before any starts: the workstation bytes are held at the same time.
  for (int k = 0; k <= kWorkers; ++k) go.send('g');
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWorkers + 1));  // each its own byte
  for (const int n : seen) {
    EXPECT_GE(n, 1);
    EXPECT_LE(n, kWorkstationSlots);
  }
  const char held = holding.receive();
  kill(victim, SIGKILL);
  EXPECT_EQ(held, 'h');
  EXPECT_EQ(exit_code_of(victim), 100);
  for (const pid_t p : workers) ASSERT_EQ(exit_code_of(p), 0);

  // Alone again: the count the killed workstation left behind is cleared.
  support::set_dos_multi_user_mode(true);
  ASSERT_TRUE(open());
  EXPECT_EQ(workstation_number(), 1);
  EXPECT_EQ(stored_workstation_count(), 1);

  std::map<std::string, double> expected;
  for (int w = 1; w <= kWorkers; ++w) expected.merge(expected_records(w, kSteps));
  expected.merge(expected_records(victim_number, kStepsBeforeKill));
  std::map<std::string, double> found;
  std::set<std::tuple<int, std::uint32_t, int>> places;
  ASSERT_NE(lock_file_control_block(kFile, true), nullptr);
  for (int r = fproc(kRecordFirst, kFile, 1); r == kRecordDone; r = fproc(kRecordNext, kFile, 1)) {
    const std::string code = field_text(kCode);
    EXPECT_FALSE(found.contains(code)) << code << " twice";
    found[code] = field_real(kAmount);
    const DataLocation at = file_entry(kFile).current;
    places.insert({at.segment, at.block, at.offset});
  }
  unlock_file_control_block(kFile);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(cb().record_count, expected.size());
  close_data_files();

  testing::DataFileCheckOptions options;
  options.loose_class_lists = true;
  const auto report = testing::check_datafile(path_, options);
  EXPECT_TRUE(report.ok()) << report.text();
  for (int i = 1; i <= 4; ++i) {
    const testing::IndexListing* listing = report.index_listing(1, i);
    ASSERT_NE(listing, nullptr) << i;
    std::set<std::tuple<int, std::uint32_t, int>> listed;
    for (const auto& at : listing->records) listed.insert({at.segment, at.block, at.offset});
    EXPECT_EQ(listing->records.size(), expected.size()) << i;
    EXPECT_EQ(listed, places) << i;
  }
}

// A workstation that has worked on the file, then waited while another one grew an index by
// new nodes, must see those nodes as part of the file when it takes the semaphore again: they
// lie past the never-used marks of the header it read last time.
TEST_F(MultiUserTest, NodesAnotherWorkstationAddedMeanwhileAreNotTakenForDamage) {
  Pipe first_done, others_done;
  const pid_t early = workstation([&] {
    if (!open()) return 2;
    if (!step(1, 0)) return 10;
    first_done.send('d');
    if (others_done.receive() != 'd') return 3;
    // A find through the code index: its root is one of the new nodes.
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad) || lock_file_control_block(kFile, true) == nullptr) return 11;
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text(code_of(2, 40)));
    const bool found = fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && field_text(kCode) == code_of(2, 40);
    unlock_file_control_block(kFile);
    release_data_semaphore(false);
    if (!found) return 12;
    // And a change of its own on top, through the same indexes.
    if (!step(1, 1)) return 13;
    close_data_files();
    return 0;
  });
  const pid_t later = workstation([&] {
    if (first_done.receive() != 'd') return 3;
    if (!open()) return 2;
    // Enough records that every index splits its root more than once.
    for (int s = 0; s < 80; ++s) {
      if (s % 3 != 2 && !step(2, s)) return 10;
    }
    close_data_files();
    others_done.send('d');
    return 0;
  });
  EXPECT_EQ(exit_code_of(later), 0);
  EXPECT_EQ(exit_code_of(early), 0);

  testing::DataFileCheckOptions options;
  options.loose_class_lists = true;
  const auto report = testing::check_datafile(path_, options);
  EXPECT_TRUE(report.ok()) << report.text();
  const testing::IndexListing* listing = report.index_listing(1, kCodeIndex);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->records.size(), 2u + 54u);
}

}  // namespace
}  // namespace z5::datafile::test
