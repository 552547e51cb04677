// A long search on one workstation while another inserts and deletes records in the same
// data file: two real processes. The search never meets a damaged file, never yields a
// record already deleted, visits every record that stays exactly once and in key order, and
// gives the semaphore up often enough that the writer never waits longer than a few of its
// holds of "looplocktics". A workstation that opens the data file while such a search runs
// gets in as soon, although it cannot know where the semaphore's queue is before it has joined.
//
// How long a wait lasts is counted in records the search looked at meanwhile, not in time: a
// loaded machine stretches a hold, a sync under the lock or a process left unscheduled, but
// the search looks at no record while another holds the lock, and at no more than a hold's
// worth of them while it holds it itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/search_hook.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"
#include "tests/support/test_services.h"

namespace z5::datafile::test {
namespace {

constexpr int kRecords = 2000;
constexpr int kLoopLockTics = 10;  // a tenth of a second
constexpr int kJoins = 4;
// The search's test of each record pauses this long, so a hold of "looplocktics" looks at no
// more than kMostPerHold records however fast the machine is.
constexpr int kPauseUs = 1500;
constexpr int kMostPerHold = kLoopLockTics * 10'000 / kPauseUs + 1;
// A waiter queues on the gate, so it gets in after the hold under way ends; one that missed
// the gate (the search was taking it just then) after the next. Three holds leave room for
// both; a search that kept the lock, or took it again at once, would make it wait through
// most of the scan.
constexpr int kMostWhileWaiting = 3 * kMostPerHold;

std::string original_code(int i) {
  char s[12];
  std::snprintf(s, sizeof s, "K%04d", i);
  return s;
}
// Every third original record is deleted by the writer while the search runs.
bool deletable(int i) { return i % 3 == 0; }
std::string name_of(int i) { return "N" + std::to_string((i * 7919) % 97); }

// What both processes see: the writer's marks, written while it holds the semaphore.
struct Shared {
  std::atomic<int> scan_done{0};
  std::atomic<int> writer_ops{0};
  // Records the search has looked at so far, and the most it looked at during one wait.
  std::atomic<int> looked_at{0};
  std::atomic<int> most_during_wait{0};
  std::atomic<std::uint8_t> deleted[kRecords];
  // For the joiner: set by the search well into its scan.
  std::atomic<int> scan_started{0};
  std::atomic<int> joins{0};
  std::atomic<int> joins_during_scan{0};
  std::atomic<int> most_during_join{0};
};

class FindScanTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    reset_find_state();
    z5::testing::install_fake_record_search();
    install_record_operations();
    use_goods_file(100);
    std::ofstream(std::filesystem::path(home_.path()) / "WIN.INI", std::ios::binary)
        << "[ZELPA5]\r\nlooplocktics=" << kLoopLockTics << "\r\n";
  }
  void TearDown() override {
    z5::testing::remove_fake_record_search();
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
    reset_find_state();
  }

  // A record whose amount and note both follow from its code, so a record read half from one
  // and half from another shows.
  static bool insert(const std::string& code, const std::string& name, double amount) {
    clear_current_record(kFile);
    store_record_field(cb(), kName, text(name));
    store_record_field(cb(), kAmount, real_bytes(amount));
    store_record_field(cb(), kNote, text(code + code + code));
    store_record_field(cb(), kCode, text(code));
    file_entry(kFile).changed = true;
    return fproc(kRecordInsert, kFile, kAllIndexes) == kRecordDone;
  }

  // The writer: alternately deletes the next deletable original and inserts a new record,
  // each under the semaphore, until the search is done; returns 0 when all went well.
  int writer(Pipe& joined) {
    if (!open()) return 2;
    joined.send('j');
    int next_delete = 0;
    for (int k = 0; shared_->scan_done.load() == 0; ++k) {
      const int asked = shared_->looked_at.load();
      if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return 3;
      const int during = shared_->looked_at.load() - asked;
      if (during > shared_->most_during_wait.load()) shared_->most_during_wait.store(during);
      if (lock_file_control_block(kFile, true) == nullptr) return 4;
      while (next_delete < kRecords && !deletable(next_delete)) ++next_delete;
      if (k % 2 == 0 && next_delete < kRecords) {
        clear_current_record(kFile);
        store_record_field(cb(), kCode, text(original_code(next_delete)));
        if (const int fr = fproc(kRecordFind, kFile, kCodeIndex); fr != kRecordDone) {
          std::fprintf(stderr, "writer: %s not found (%d) after %d operations\n", original_code(next_delete).c_str(), fr, k);
          return 5;
        }
        if (fproc(kRecordDelete, kFile, kAllIndexes) != kRecordDone) return 6;
        // Marked before the semaphore goes: a search that reads it later must not yield it.
        shared_->deleted[next_delete].store(1);
        ++next_delete;
      } else {
        if (!insert("W" + std::to_string(k), name_of(k), 5000 + k)) return 7;
      }
      unlock_file_control_block(kFile);
      release_data_semaphore(false);
      shared_->writer_ops.fetch_add(1);
      usleep(100'000);
    }
    close_data_files();
    return 0;
  }

  // The joiner: once the search is well under way, opens the data files, closes them again
  // and opens them anew a few times while the search runs, noting how many records the search
  // looked at during each opening.
  int joiner() {
    if (!testing::wait_until([&] { return shared_->scan_started.load() != 0; }, 60'000)) return 2;
    for (int k = 0; k < kJoins && shared_->scan_done.load() == 0; ++k) {
      const int asked = shared_->looked_at.load();
      if (!open()) return 3;
      const int during = shared_->looked_at.load() - asked;
      if (during > shared_->most_during_join.load()) shared_->most_during_join.store(during);
      shared_->joins.fetch_add(1);
      if (shared_->scan_done.load() == 0) shared_->joins_during_scan.fetch_add(1);
      close_data_files();
      usleep(100'000);
    }
    return 0;
  }

  // Fills the file with the original records (as the one workstation present).
  void fill() {
    ASSERT_TRUE(open());
    ASSERT_EQ(loop_lock_tics(), kLoopLockTics);
    ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
    ASSERT_NE(lock_file_control_block(kFile, true), nullptr);
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(insert(original_code(i), name_of(i), i));
    unlock_file_control_block(kFile);
    release_data_semaphore(false);
  }

  testing::SharedState<Shared> shared_;
};

TEST_F(FindScanTest, ASearchWithNextOverAGrowingAndShrinkingFileStaysSoundAndLetsTheWriterIn) {
  support::set_dos_multi_user_mode(true);
  ASSERT_NO_FATAL_FAILURE(fill());

  // Each record the search looks at is checked while the search holds the semaphore; the
  // test is slow on purpose (a search that has to look at many records), and passes only a
  // few records, so that one search runs well past "looplocktics".
  std::vector<std::string> visited;
  std::vector<std::string> names;
  int yielded_deleted = 0;
  int torn = 0;
  int outside_hold = 0;
  z5::testing::SearchAnswers hooks;
  hooks.test = [&] {
    if (data_semaphore_count() == 0) ++outside_hold;
    const std::string code = field_text(kCode);
    visited.push_back(code);
    names.push_back(field_text(kName));
    if (field_text(kNote) != code + code + code) ++torn;
    if (code.size() == 5 && code[0] == 'K') {
      const int i = std::stoi(code.substr(1));
      if (shared_->deleted[i].load() != 0) ++yielded_deleted;
      if (field_real(kAmount) != i) ++torn;
    }
    shared_->looked_at.fetch_add(1);
    usleep(kPauseUs);
    return code.size() == 5 && code[0] == 'K' && code.substr(2) == "000";
  };
  z5::testing::install_fake_record_search(hooks);

  // The writer joins first: while it joins it cannot queue for the semaphore yet.
  Pipe joined;
  const pid_t w = workstation([&] { return writer(joined); });
  ASSERT_EQ(joined.receive(), 'j');
  int found = 0;
  int r = find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex);
  while (r == kFindFound) {
    ++found;
    EXPECT_EQ(field_text(kCode).substr(2), "000");
    r = find_record(kRecordNext, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex);
  }
  shared_->scan_done.store(1);
  EXPECT_EQ(exit_code_of(w), 0);
  EXPECT_EQ(r, kFindNotFound);
  EXPECT_GE(found, 1);  // K1000 stays
  EXPECT_GE(shared_->writer_ops.load(), 3) << "the writer hardly ever got in";

  EXPECT_EQ(yielded_deleted, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(outside_hold, 0);
  // Every original record the writer left alone is looked at exactly once, in name order.
  std::map<std::string, int> times;
  for (const std::string& c : visited) ++times[c];
  for (int i = 0; i < kRecords; ++i) {
    if (!deletable(i)) EXPECT_EQ(times[original_code(i)], 1) << original_code(i);
    else EXPECT_LE(times[original_code(i)], 1) << original_code(i);
  }
  for (std::size_t k = 1; k < names.size(); ++k) {
    ASSERT_LE(names[k - 1].substr(0, 8), names[k].substr(0, 8)) << "at " << k;
  }
  EXPECT_LE(shared_->most_during_wait.load(), kMostWhileWaiting)
      << "records the search looked at while the writer waited, of " << shared_->looked_at.load();

  close_data_files();
  testing::DataFileCheckOptions options;
  options.loose_class_lists = true;
  const auto report = testing::check_datafile(path_, options);
  EXPECT_TRUE(report.ok()) << report.text();
}

// The joiner knows nothing of the data file before it has the semaphore, yet must not be left
// polling behind a search that gives the lock up and takes it again at once.
TEST_F(FindScanTest, AWorkstationOpeningTheDataFilesWhileASearchRunsGetsInSoon) {
  support::set_dos_multi_user_mode(true);
  ASSERT_NO_FATAL_FAILURE(fill());

  std::vector<std::string> visited;
  z5::testing::SearchAnswers hooks;
  hooks.test = [&] {
    visited.push_back(field_text(kCode));
    // A quarter in: the search for the second record found lies ahead, most of the scan still
    // to come.
    if (visited.size() == kRecords / 4) shared_->scan_started.store(1);
    shared_->looked_at.fetch_add(1);
    usleep(kPauseUs);
    return field_text(kCode).substr(2) == "000";
  };
  z5::testing::install_fake_record_search(hooks);

  const pid_t j = workstation([&] { return joiner(); });
  int found = 0;
  int r = find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex);
  while (r == kFindFound) {
    ++found;
    r = find_record(kRecordNext, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex);
  }
  shared_->scan_started.store(1);  // a joiner still waiting for it must not wait on
  shared_->scan_done.store(1);
  EXPECT_EQ(exit_code_of(j), 0);
  EXPECT_EQ(r, kFindNotFound);
  EXPECT_EQ(found, 2);  // K0000 and K1000
  std::map<std::string, int> times;
  for (const std::string& c : visited) ++times[c];
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(times[original_code(i)], 1) << original_code(i);

  EXPECT_GE(shared_->joins_during_scan.load(), 1) << "no opening ended while the search ran";
  // A joiner shut out until the search ends waits for the three quarters of the scan still to
  // come; one let in waits for the search's hold under way, as the writer does.
  EXPECT_LE(shared_->most_during_join.load(), kMostWhileWaiting)
      << "records the search looked at during an opening, " << shared_->joins.load() << " openings";

  close_data_files();
  testing::DataFileCheckOptions options;
  options.loose_class_lists = true;
  const auto report = testing::check_datafile(path_, options);
  EXPECT_TRUE(report.ok()) << report.text();
}

}  // namespace
}  // namespace z5::datafile::test
