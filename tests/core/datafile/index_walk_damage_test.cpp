// A damaged index can lead a walk back to records it has passed: a child pointer that names a
// node already walked makes Next and Previous go round for ever. Such a walk stops with "Data
// damaged (bad pointer)" as soon as it comes back, and writes nothing.
#include <gtest/gtest.h>

#include "core/datafile/fproc.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

constexpr int kDamaged = 1010;  // "Data damaged (bad pointer)"
constexpr std::uint32_t kRecords = 130;

class IndexWalkDamageTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
    use_goods_file(10);
    check_at_end_ = false;  // the file is damaged on purpose
    ASSERT_TRUE(open());
    ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
    for (std::uint32_t n = 1; n <= kRecords; ++n) {
      clear_current_record(kFile);
      store_record_field(cb(), kCode, text("C" + std::to_string(1000 + n)));
      file_entry(kFile).changed = true;
      ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    }
    root_ = cb().index(1).root;
    unlock_file_control_block(kFile);
    close_data_files();
  }
  void TearDown() override {
    GoodsFileTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_fproc_state();
  }

  // Index 1 of 130 records: a root over two full leaves and the rightmost one. The root's
  // second entry is made to lead to the first leaf again.
  void second_child_leads_to_the_first() {
    Block root = block_on_disk(path_, root_.block);
    ASSERT_EQ(root[12 + 2] & 0x01, 0x01);  // a child pointer (offset 511) ...
    std::copy_n(root.begin() + 4, 4, root.begin() + 12);  // ... now that of entry 0
    put_block_on_disk(path_, root_.block, root);
  }

  // Walks from `start` with `step` until the end or a fatal error; the error's number (0 for
  // none) and the records passed.
  std::pair<int, int> walk(int start, int step) {
    int passed = 0;
    const int number = fatal_number([&] {
      ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
      for (int r = fproc(start, kFile, 1); r == kRecordDone && passed <= 10 * static_cast<int>(kRecords);
           r = fproc(step, kFile, 1)) {
        ++passed;
      }
    });
    unlock_file_control_block(kFile);
    return {number, passed};
  }

  DataLocation root_;
};

TEST_F(IndexWalkDamageTest, ASoundIndexIsWalkedWholeBothWays) {
  ASSERT_TRUE(open());
  EXPECT_EQ(walk(kRecordFirst, kRecordNext), (std::pair<int, int>{0, static_cast<int>(kRecords)}));
  EXPECT_EQ(walk(kRecordLast, kRecordPrevious), (std::pair<int, int>{0, static_cast<int>(kRecords)}));
}

// Alone on the file the path carries a walk on past the node it came back to, so it passes
// records twice; with other workstations every step searches its key from the root again, and
// the walk goes round the first leaf for ever.
TEST_F(IndexWalkDamageTest, AWalkThatComesBackToWhatItPassedIsDamage) {
  second_child_leads_to_the_first();
  struct Case {
    const char* name;
    bool multi_user;
    int start;
    int step;
    int passed;  // the records before the walk comes back
  };
  const Case cases[] = {
      {"next", false, kRecordFirst, kRecordNext, 63},
      // Back from the rightmost leaf through the first one twice: 4 records, then 63.
      {"previous", false, kRecordLast, kRecordPrevious, 4 + 63},
      {"next with other workstations", true, kRecordFirst, kRecordNext, 63},
  };
  for (const Case& c : cases) {
    support::set_dos_multi_user_mode(c.multi_user);
    ASSERT_TRUE(open()) << c.name;
    support::flush_all_blocks();
    const auto opened = file_bytes(path_);
    const auto [number, passed] = walk(c.start, c.step);
    EXPECT_EQ(number, kDamaged) << c.name;
    EXPECT_EQ(passed, c.passed) << c.name;
    support::flush_all_blocks();
    EXPECT_TRUE(file_bytes(path_) == opened) << c.name << ": the walk wrote";
    close_data_files();
    support::set_dos_multi_user_mode(false);
  }
}

}  // namespace
}  // namespace z5::datafile::test
