// Several workstations (processes) inserting, updating and deleting on one data file, taking
// their steps in turns or all at once. Each repeats a cycle of six steps, every one under the
// DataFileSemaphore with the file's control block locked and, for the update and the delete,
// the record locked: insert, insert, update the record inserted two steps before, insert,
// insert, delete the record inserted one step before. The deletes take entries out of nodes
// that other workstations are filling, and out of nodes just split. Afterwards every step a
// workstation saw done is in the file, the file is sound with every index entry leading to its
// live record, and index 1 is no deeper than a tree of that many records needs to be.
//
// ZELPA_LONG_MULTIUSER=<cycles> runs every workstation for that many cycles instead of the
// short default (3,000 cycles of two workstations end with some 18,000 records).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "core/datafile/fproc.h"
#include "core/datafile/record_locks.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

constexpr int kStepsPerCycle = 6;
// The steps of all workstations together in the short run: about 700 records in the end.
constexpr int kStepsInCi = 1440;

// The cycles each of `workers` workstations runs.
int cycles(int workers) {
  const char* long_run = std::getenv("ZELPA_LONG_MULTIUSER");
  const int n = long_run == nullptr ? 0 : std::atoi(long_run);
  return n > 0 ? n : kStepsInCi / kStepsPerCycle / workers;
}

std::string code_of(int worker, int step) { return "W" + std::to_string(worker) + "-" + std::to_string(step); }

enum class StepKind { insert, update, erase };

StepKind kind_of(int step) {
  switch (step % kStepsPerCycle) {
    case 2:
      return StepKind::update;
    case 5:
      return StepKind::erase;
    default:
      return StepKind::insert;
  }
}

// The record a step works on: its own new one, or for an update the one inserted two steps
// before, for a delete the one inserted one step before.
int subject_of(int step) {
  switch (kind_of(step)) {
    case StepKind::update:
      return step - 2;
    case StepKind::erase:
      return step - 1;
    case StepKind::insert:
      break;
  }
  return step;
}

// What worker `w` leaves after `steps` steps: the code of each record left, with its amount.
std::map<std::string, double> expected_records(int worker, int steps) {
  std::map<std::string, double> out;
  for (int s = 0; s < steps; ++s) {
    const std::string code = code_of(worker, subject_of(s));
    switch (kind_of(s)) {
      case StepKind::insert:
        out[code] = s;
        break;
      case StepKind::update:
        out[code] = 1000 + s;
        break;
      case StepKind::erase:
        out.erase(code);
        break;
    }
  }
  return out;
}

class MultiUserDeleteTest : public GoodsFileTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
    use_goods_file(40);
  }
  void TearDown() override {
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
  }

  // The current record's code without the padding of its field.
  static std::string stored_code() {
    std::string code = field_text(kCode);
    while (!code.empty() && (code.back() == '\0' || code.back() == ' ')) code.pop_back();
    return code;
  }

  // Finds the record of `code` through the code index and locks it.
  static bool find_and_lock(const std::string& code) {
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text(code));
    return fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && stored_code() == code && lock_current_record(kFile);
  }

  // One step of a worker, as the record commands do it; false when it could not be done.
  static bool step(int worker, int s) {
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return false;
    if (lock_file_control_block(kFile, true) == nullptr) {
      release_data_semaphore(false);
      return false;
    }
    bool ok = false;
    const std::string code = code_of(worker, subject_of(s));
    switch (kind_of(s)) {
      case StepKind::insert:
        clear_current_record(kFile);
        store_record_field(cb(), kName, text("N" + std::to_string((worker * 7 + s) % 11)));
        store_record_field(cb(), kAmount, real_bytes(s));
        store_record_field(cb(), kNote, Bytes(static_cast<std::size_t>(3 * s % 40), static_cast<std::uint8_t>('a' + worker)));
        store_record_field(cb(), kCode, text(code));
        file_entry(kFile).changed = true;
        ok = fproc(kRecordInsert, kFile, kAllIndexes) == kRecordDone;
        break;
      case StepKind::update:
        if (find_and_lock(code)) {
          // Both indexed fields change: their entries move.
          store_record_field(cb(), kName, text("U" + std::to_string((worker + s) % 13)));
          store_record_field(cb(), kAmount, real_bytes(1000 + s));
          file_entry(kFile).changed = true;
          ok = fproc(kRecordUpdate, kFile, kAllIndexes) == kRecordDone;
          unlock_file_record(kFile);
        }
        break;
      case StepKind::erase:
        if (find_and_lock(code)) {
          ok = fproc(kRecordDelete, kFile, kAllIndexes) == kRecordDone;
          unlock_file_record(kFile);
        }
        break;
    }
    unlock_file_control_block(kFile);
    release_data_semaphore(false);
    return ok;
  }

  // Runs `workers` workstations of `steps` steps each. In turns: each step is a turn, handed
  // out in an order drawn from a fixed seed, so the interleavings that matter (a delete right
  // after another workstation's insert split a node, an insert between a workstation's insert
  // and its delete) come in every run, not only when the operating system happens to switch
  // processes at those points. Otherwise all run at once and meet at the semaphore.
  void run_workstations(int workers, int steps, bool in_turns) {
    std::vector<std::unique_ptr<Pipe>> turns;
    for (int w = 1; w <= workers; ++w) turns.push_back(std::make_unique<Pipe>());
    Pipe joined, done;
    std::vector<pid_t> pids;
    for (int w = 1; w <= workers; ++w) {
      Pipe& turn = *turns[static_cast<std::size_t>(w - 1)];
      pids.push_back(workstation([&, w] {
        if (!open()) return 2;
        joined.send('j');
        if (!in_turns && turn.receive() != 'g') return 3;
        for (int s = 0; s < steps; ++s) {
          if (in_turns && turn.receive() != 'g') return 3;
          const bool ok = step(w, s);
          if (in_turns) done.send(ok ? 'd' : 'f');
          if (!ok) {
            std::fprintf(stderr, "workstation %d: step %d not done\n", w, s);
            return 10;
          }
        }
        close_data_files();
        return 0;
      }));
    }
    for (int w = 1; w <= workers; ++w) ASSERT_EQ(joined.receive(), 'j');
    bool all_done = true;
    if (in_turns) {
      std::mt19937 order(20'240'613u + static_cast<unsigned>(workers));
      std::vector<int> left(static_cast<std::size_t>(workers), steps);
      for (int turn = 0; turn < workers * steps && all_done; ++turn) {
        int w = std::uniform_int_distribution<int>(0, workers - 1)(order);
        while (left[static_cast<std::size_t>(w)] == 0) w = (w + 1) % workers;
        --left[static_cast<std::size_t>(w)];
        turns[static_cast<std::size_t>(w)]->send('g');
        all_done = done.receive() == 'd';
      }
    } else {
      for (const auto& turn : turns) turn->send('g');
    }
    EXPECT_TRUE(all_done);
    for (const pid_t p : pids) ASSERT_EQ(testing::exit_code_within(p, all_done ? 300'000 : 1), 0);
  }

  // What the workstations leave behind: every step each saw done, and a sound, shallow file.
  void check_file(int workers, int steps) {
    std::map<std::string, double> expected;
    for (int w = 1; w <= workers; ++w) expected.merge(expected_records(w, steps));

    support::set_dos_multi_user_mode(true);
    ASSERT_TRUE(open());
    std::map<std::string, double> found;
    ASSERT_NE(lock_file_control_block(kFile, true), nullptr);
    for (int r = fproc(kRecordFirst, kFile, 1); r == kRecordDone; r = fproc(kRecordNext, kFile, 1)) {
      const std::string code = stored_code();
      EXPECT_FALSE(found.contains(code)) << code << " twice";
      found[code] = field_real(kAmount);
    }
    unlock_file_control_block(kFile);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(cb().record_count, expected.size());
    close_data_files();

    testing::DataFileCheckOptions options;
    options.loose_class_lists = true;
    options.check_index_records = true;
    const auto report = testing::check_datafile(path_, options);
    EXPECT_TRUE(report.ok()) << report.text();
    for (int i = 1; i <= 4; ++i) {
      const testing::IndexListing* listing = report.index_listing(1, i);
      ASSERT_NE(listing, nullptr) << i;
      EXPECT_EQ(listing->records.size(), expected.size()) << i;
    }
    // Index 1 is appended to in order: every node but the rightmost one of its level was left
    // behind by a split holding 63 live entries, and loses no more after that than the records
    // inserted before the split and deleted after it, at most one for each workstation (its
    // delete follows its insert). So such a node keeps 63 − workers entries or more, every leaf
    // lies at the same depth, and a tree of depth d holds (63 − workers)^(d − 1) records at the
    // least.
    const testing::IndexListing* sequence = report.index_listing(1, 1);
    ASSERT_NE(sequence, nullptr);
    const double fan_out = 63 - workers;
    int bound = 1;
    for (double least = fan_out; least <= static_cast<double>(expected.size()); least *= fan_out) ++bound;
    EXPECT_LE(sequence->depth, bound) << expected.size() << " records";
  }
};

TEST_P(MultiUserDeleteTest, IndexesStaySoundAndShallowUnderInsertsUpdatesAndDeletesInTurns) {
  const int workers = GetParam();
  const int steps = cycles(workers) * kStepsPerCycle;
  run_workstations(workers, steps, true);
  if (HasFatalFailure()) return;
  check_file(workers, steps);
}

TEST_P(MultiUserDeleteTest, IndexesStaySoundAndShallowUnderInsertsUpdatesAndDeletesAllAtOnce) {
  const int workers = GetParam();
  const int steps = cycles(workers) * kStepsPerCycle;
  run_workstations(workers, steps, false);
  if (HasFatalFailure()) return;
  check_file(workers, steps);
}

INSTANTIATE_TEST_SUITE_P(Workstations, MultiUserDeleteTest, ::testing::Values(2, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workstations"; });

}  // namespace
}  // namespace z5::datafile::test
