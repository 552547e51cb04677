// A change to the records stopped by a fatal error at any block it touches: after the fatal
// path the data file on disk is sound, and the record is either wholly there (in every index,
// with all its chunks) or wholly absent; an update leaves the record wholly old or wholly new.
// The fault is raised at every block access of the change in turn, through the inserts of a
// growing file, so that chunk placement, node splits and the header's accounting are each
// cut at every step.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/datafile/file_header.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/texts.h"
#include "platform/ui/msgbox.h"
#include "resources/text_names.h"
#include "shell/app/fatal.h"
#include "tests/core/datafile/open_datafile_fixture.h"
#include "tests/support/test_services.h"

namespace z5::datafile::test {
namespace {

constexpr int kIndexCount = 4;

using Place = std::tuple<int, std::uint32_t, int>;

std::string code_of(int n) { return "C" + std::to_string(1000 + n); }
// Long notes for some records, so a record takes chunks in more than one block.
std::size_t note_length(int n) { return static_cast<std::size_t>(n % 4 == 0 ? 700 : 37 * n % 290); }

struct Mode {
  const char* name;
  bool multi_user;
  bool fatal_path;  // the program's fatal path installed, else only the engine's own handling
};

class ChangeRollbackTest : public GoodsFileTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    shell::reset_fatal_state();
    install_record_operations();
    use_goods_file(800);
    support::set_dos_multi_user_mode(GetParam().multi_user);
    ASSERT_TRUE(open());
    // A file written in multi-user mode keeps only its class-list heads; check_file checks it so.
    check_at_end_ = !GetParam().multi_user;
    if (GetParam().fatal_path) z5::testing::test_services().fatal.on_fatal = shell::handle_fatal_error;
  }
  void TearDown() override {
    support::set_block_journal_probe(nullptr);
    shell::reset_fatal_state();
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
  }

  // The change as a command runs it: under the semaphore, through fproc.
  template <class F>
  static bool under_semaphore(F&& body) {
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return false;
    if (lock_file_control_block(kFile, true) == nullptr) return false;
    const bool ok = body();
    unlock_file_control_block(kFile);
    release_data_semaphore(false);
    return ok;
  }

  static bool insert(int n) {
    return under_semaphore([n] {
      clear_current_record(kFile);
      store_record_field(cb(), kName, text("N" + std::to_string(n * 7 % 11)));
      store_record_field(cb(), kAmount, real_bytes(n));
      store_record_field(cb(), kNote, Bytes(note_length(n), static_cast<std::uint8_t>('a' + n % 26)));
      store_record_field(cb(), kCode, text(code_of(n)));
      file_entry(kFile).changed = true;
      return fproc(kRecordInsert, kFile, kAllIndexes) == kRecordDone;
    });
  }

  // Record n gets another code, name and amount and a longer note: three indexes and the
  // chunk chain change.
  static bool update(int n, int to) {
    return under_semaphore([n, to] {
      clear_current_record(kFile);
      store_record_field(cb(), kCode, text(code_of(n)));
      if (fproc(kRecordFind, kFile, kCodeIndex) != kRecordDone || !lock_current_record(kFile)) return false;
      store_record_field(cb(), kName, text("M" + std::to_string(to)));
      store_record_field(cb(), kAmount, real_bytes(to));
      store_record_field(cb(), kNote, Bytes(900, 'z'));
      store_record_field(cb(), kCode, text(code_of(to)));
      file_entry(kFile).changed = true;
      const bool ok = fproc(kRecordUpdate, kFile, kAllIndexes) == kRecordDone;
      unlock_file_record(kFile);
      return ok;
    });
  }

  // Runs `change` with a write failure raised at the `k`-th block it touches. True when the
  // fault came (the change did not finish), false when the change ended before.
  template <class F>
  bool fail_at(int k, F&& change) {
    int seen = 0;
    bool raised = false;
    support::set_block_journal_probe([&](int, std::int32_t) {
      if (++seen == k) {
        raised = true;
        support::fatal_error(z5::texts::kTextWriteFailed);
      }
    });
    bool finished = false;
    try {
      finished = change();
    } catch (const support::FatalError& e) {
      EXPECT_EQ(e.number(), z5::texts::kTextWriteFailed);
    }
    support::set_block_journal_probe(nullptr);
    EXPECT_NE(raised, finished) << "k " << k;
    if (raised) {
      // What the program does after its fatal path: nothing more is written for the change.
      // Without the fatal path the cache is written back here, as the next release would.
      if (!GetParam().fatal_path) {
        support::flush_all_blocks();
        release_data_semaphore(true);
      }
      EXPECT_EQ(data_semaphore_count(), 0);
      EXPECT_FALSE(support::block_journal_open());
    }
    return raised;
  }

  // The file on disk: sound, every record in all indexes, every chunk on a record's chain,
  // every block accounted for. Returns the codes listed by the code index.
  std::set<std::string> check_file(const std::string& where) {
    support::flush_all_blocks();
    testing::DataFileCheckOptions options;
    options.loose_class_lists = GetParam().multi_user;
    options.check_index_records = true;
    auto first = testing::check_datafile(path_, options);
    EXPECT_TRUE(first.ok()) << where << "\n" << first.text();
    const testing::IndexListing* by_sequence = first.index_listing(1, 1);
    if (by_sequence == nullptr) return {};
    for (const auto& at : by_sequence->records) options.records.push_back({1, at});
    options.require_every_chunk_reached = true;
    options.require_every_block_claimed = true;
    const auto report = testing::check_datafile(path_, options);
    EXPECT_TRUE(report.ok()) << where << "\n" << report.text();
    std::set<Place> places;
    for (const auto& at : by_sequence->records) places.insert({at.segment, at.block, at.offset});
    for (int i = 2; i <= kIndexCount; ++i) {
      const testing::IndexListing* listing = report.index_listing(1, i);
      if (listing == nullptr) {
        ADD_FAILURE() << where << ": no index " << i;
        continue;
      }
      std::set<Place> listed;
      for (const auto& at : listing->records) listed.insert({at.segment, at.block, at.offset});
      EXPECT_EQ(listed, places) << where << ": index " << i;
    }
    std::set<std::string> codes;
    const testing::IndexListing* by_code = report.index_listing(1, kCodeIndex);
    for (const auto& key : by_code->keys) {
      std::string code(key.begin(), key.end() - 4);
      while (!code.empty() && (code.back() == '\0' || code.back() == ' ')) code.pop_back();
      codes.insert(code);
    }
    return codes;
  }

  // The record with `code` as the engine reads it: its amount, or -1 when there is none.
  static double amount_of(const std::string& code) {
    double v = -1;
    under_semaphore([&] {
      clear_current_record(kFile);
      store_record_field(cb(), kCode, text(code));
      if (fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone) {
        if (field_text(kCode) == code) v = field_real(kAmount);
      }
      clear_current_record(kFile);
      return true;
    });
    return v;
  }

  static std::uint32_t stored_record_count() {
    std::uint32_t n = 0;
    under_semaphore([&] {
      n = cb().record_count;
      return true;
    });
    return n;
  }
};

TEST_P(ChangeRollbackTest, AnInsertStoppedAtAnyBlockLeavesTheRecordWhollyAbsent) {
  constexpr int kRecords = 40;
  std::set<std::string> expected;
  std::size_t most_nodes = 0;
  for (int n = 0; n < kRecords; ++n) {
    int k = 1;
    for (; fail_at(k, [n] { return insert(n); }); ++k) {
      const std::string where = "record " + std::to_string(n) + ", fault at block " + std::to_string(k);
      EXPECT_EQ(check_file(where), expected) << where;
      EXPECT_EQ(stored_record_count(), expected.size()) << where;
      EXPECT_EQ(amount_of(code_of(n)), -1) << where;
      if (HasFailure()) return;
    }
    ASSERT_GT(k, 3) << "the insert touched hardly any block";
    expected.insert(code_of(n));
    EXPECT_EQ(amount_of(code_of(n)), n);
  }
  EXPECT_EQ(check_file("at the end"), expected);
  EXPECT_EQ(stored_record_count(), expected.size());
  // The inserts split nodes, so splits were cut at every step too.
  testing::DataFileCheckOptions options;
  const auto report = testing::check_datafile(path_, options);
  for (const auto& l : report.indexes) most_nodes = std::max(most_nodes, l.nodes);
  EXPECT_GT(most_nodes, 2u);
}

TEST_P(ChangeRollbackTest, AnUpdateStoppedAtAnyBlockLeavesTheRecordWhollyOldOrWhollyNew) {
  constexpr int kRecords = 30;
  std::set<std::string> expected;
  for (int n = 0; n < kRecords; ++n) {
    ASSERT_TRUE(insert(n));
    expected.insert(code_of(n));
  }
  for (const int n : {0, 5, 13, 29}) {
    const int to = 500 + n;
    int k = 1;
    for (; fail_at(k, [n, to] { return update(n, to); }); ++k) {
      const std::string where = "record " + std::to_string(n) + ", fault at block " + std::to_string(k);
      EXPECT_EQ(check_file(where), expected) << where;
      EXPECT_EQ(amount_of(code_of(n)), n) << where;
      EXPECT_EQ(amount_of(code_of(to)), -1) << where;
      if (HasFailure()) return;
    }
    ASSERT_GT(k, 3);
    expected.erase(code_of(n));
    expected.insert(code_of(to));
    EXPECT_EQ(amount_of(code_of(to)), to);
    EXPECT_EQ(amount_of(code_of(n)), -1);
  }
  EXPECT_EQ(check_file("at the end"), expected);
  EXPECT_EQ(stored_record_count(), expected.size());
}

// An undo step of the rollback that fails on its own: the disk has spoilt GOODS's header block
// under the program while a change to STOCK runs, so reading GOODS's counters back fails. The
// user is told, and the steps after it still run: STOCK's counters come back from the file.
class FailedUndoTest : public GoodsFileTest, public ::testing::WithParamInterface<Mode> {
 protected:
  static constexpr int kStock = 2;

  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    shell::reset_fatal_state();
    install_record_operations();
    FileSpec goods{"GOODS", kFile, 0, {}, {{0, 0, 20, true, 8}, {1, 2, 10, true, 0}, {0, 0, 40, false, 0}, {0, 0, 10, true, 0}}};
    FileSpec stock{"STOCK", kStock, 0, {}, {{0, 0, 10, true, 10}}};
    use_formats({goods, stock});
    write_new_data_file(path_);
    ASSERT_TRUE(open());
    if (GetParam().fatal_path) z5::testing::test_services().fatal.on_fatal = shell::handle_fatal_error;
  }
  void TearDown() override {
    support::set_block_journal_probe(nullptr);
    shell::reset_fatal_state();
    GoodsFileTest::TearDown();
    reset_fproc_state();
  }

  static FileControlBlock& control_block(int file) {
    if (lock_file_control_block(file, false) == nullptr) throw std::runtime_error("no control block");
    unlock_file_control_block(file);
    return *file_entry(file).control_block;
  }
  static int insert(int file, const std::string& value) {
    clear_current_record(file);
    store_record_field(control_block(file), 1, text(value));
    file_entry(file).changed = true;
    return fproc(kRecordInsert, file, kAllIndexes);
  }
};

TEST_P(FailedUndoTest, IsToldAndTheStepsAfterItStillRun) {
  ASSERT_EQ(insert(kFile, "SPADE"), kRecordDone);
  ASSERT_EQ(insert(kStock, "S1"), kRecordDone);
  const std::uint32_t stock_records = control_block(kStock).record_count;
  support::flush_all_blocks();
  support::forget_data_blocks();

  const DataLocation goods_header = file_entry(kFile).header;
  const Block sound = block_on_disk(path_, goods_header.block);
  Block spoilt = sound;
  spoilt[kFhSlot] ^= 0xFF;
  put_block_on_disk(path_, goods_header.block, spoilt);

  // The insert into STOCK stops at the first block it touches once it has counted the record.
  bool raised = false;
  support::set_block_journal_probe([&](int, std::int32_t) {
    if (!raised && file_entry(kStock).control_block->record_count != stock_records) {
      raised = true;
      support::fatal_error(z5::texts::kTextWriteFailed);
    }
  });
  platform::clear_message_box_log();
  try {
    static_cast<void>(insert(kStock, "S2"));
  } catch (const support::FatalError& e) {
    EXPECT_EQ(e.number(), z5::texts::kTextWriteFailed);
  }
  support::set_block_journal_probe(nullptr);
  ASSERT_TRUE(raised) << "the insert never counted its record";

  EXPECT_TRUE(message_shown_containing(support::get_resource_text(z5::texts::kTextBadHeaderBlock)))
      << "the failed undo went unseen";
  EXPECT_EQ(file_entry(kStock).control_block->record_count, stock_records) << "STOCK's counters were not read back";
  EXPECT_FALSE(file_entry(kStock).has_record);
  EXPECT_FALSE(support::block_journal_open());

  // Mended, the file is whole without the stopped record (the checker runs as the file closes).
  put_block_on_disk(path_, goods_header.block, sound);
  support::forget_data_blocks();
  EXPECT_EQ(control_block(kStock).record_count, stock_records);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedUndoTest,
                         ::testing::Values(Mode{"SingleUserFatalPath", false, true},
                                           Mode{"SingleUserEngineOnly", false, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Modes, ChangeRollbackTest,
                         ::testing::Values(Mode{"SingleUserFatalPath", false, true},
                                           Mode{"MultiUserFatalPath", true, true},
                                           Mode{"SingleUserEngineOnly", false, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::datafile::test
