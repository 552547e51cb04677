// One workstation alone in multi-user mode, each change through fproc with no hold of its own
// around it: the DataFileSemaphore is taken and given back around every insert, update and
// delete, so every change starts from the cached blocks dropped and the header read again.
// Records of many lengths share record blocks, so the changes move blocks between the
// free-space classes over and over; afterwards every record is there with its last value and
// the checker finds the file sound.
//
// The first records are stored in single-user mode, so the class lists on file have links. In
// multi-user mode record blocks move in partial mode: their list links read as zero and never
// reach the disk, so the links a single-user session left stay on file, stale, and only the
// heads of the lists are held to their classes.
#include <gtest/gtest.h>

#include <map>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_locks.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

class MultiUserAloneTest : public GoodsFileTest {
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

  static std::string code_of(int n) { return "C" + std::to_string(n); }
  // Lengths from a few bytes to most of a block, so chunks of several records share blocks.
  static std::size_t note_length(int n, int round) { return static_cast<std::size_t>((37 * n + 91 * round) % 290); }

  static bool insert(int n) {
    clear_current_record(kFile);
    store_record_field(cb(), kName, text("N" + std::to_string(n % 7)));
    store_record_field(cb(), kAmount, real_bytes(n));
    store_record_field(cb(), kNote, Bytes(note_length(n, 0), static_cast<std::uint8_t>('a' + n % 26)));
    store_record_field(cb(), kCode, text(code_of(n)));
    file_entry(kFile).changed = true;
    return fproc(kRecordInsert, kFile, kAllIndexes) == kRecordDone;
  }
  static bool find(int n) {
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text(code_of(n)));
    return fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && field_text(kCode) == code_of(n);
  }
  static bool update(int n, int round) {
    if (!find(n) || !lock_current_record(kFile)) return false;
    store_record_field(cb(), kAmount, real_bytes(1000 * round + n));
    store_record_field(cb(), kNote, Bytes(note_length(n, round), static_cast<std::uint8_t>('A' + n % 26)));
    file_entry(kFile).changed = true;
    const bool ok = fproc(kRecordUpdate, kFile, kAllIndexes) == kRecordDone;
    unlock_file_record(kFile);
    return ok;
  }
  static bool erase(int n) { return find(n) && fproc(kRecordDelete, kFile, kAllIndexes) == kRecordDone; }
};

// The work each case does after the first records are in, every change on its own.
enum class Work { deletes, inserts, updates, all };

class MultiUserAloneWorkTest : public MultiUserAloneTest, public ::testing::WithParamInterface<Work> {};

TEST_P(MultiUserAloneWorkTest, ChangesEachUnderASemaphoreTakenForItLeaveTheFileSound) {
  constexpr int kFirst = 60;
  const Work work = GetParam();
  ASSERT_TRUE(open());
  for (int n = 0; n < kFirst; ++n) ASSERT_TRUE(insert(n)) << n;
  close_data_files();
  const pid_t alone = workstation([&] {
    if (!open()) return 2;
    std::map<int, double> expected;
    for (int n = 0; n < kFirst; ++n) expected[n] = n;
    if (work == Work::deletes || work == Work::all) {
      for (int n = 0; n < kFirst; n += 2) {
        if (!erase(n)) return 12;
        expected.erase(n);
      }
    }
    if (work == Work::inserts || work == Work::all) {
      for (int n = kFirst; n < 2 * kFirst; ++n) {
        if (!insert(n)) return 13;
        expected[n] = n;
      }
    }
    if (work == Work::updates || work == Work::all) {
      for (int round = 1; round <= 2; ++round) {
        for (const auto& [n, amount] : std::map<int, double>(expected)) {
          if (!update(n, round)) return 14;
          expected[n] = 1000 * round + n;
        }
      }
    }
    for (const auto& [n, amount] : expected) {
      if (!find(n) || field_real(kAmount) != amount) return 15;
    }
    if (data_semaphore_count() != 0) return 16;
    close_data_files();
    return 0;
  });
  ASSERT_EQ(exit_code_of(alone), 0);
  testing::DataFileCheckOptions options;
  options.loose_class_lists = true;
  const auto report = testing::check_datafile(path_, options);
  EXPECT_TRUE(report.ok()) << report.text();
}

INSTANTIATE_TEST_SUITE_P(Work, MultiUserAloneWorkTest,
                         ::testing::Values(Work::deletes, Work::inserts, Work::updates, Work::all),
                         [](const ::testing::TestParamInfo<Work>& info) {
                           switch (info.param) {
                             case Work::deletes:
                               return "Deletes";
                             case Work::inserts:
                               return "Inserts";
                             case Work::updates:
                               return "Updates";
                             case Work::all:
                               break;
                           }
                           return "All";
                         });

}  // namespace
}  // namespace z5::datafile::test
