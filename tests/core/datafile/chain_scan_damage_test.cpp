// The scan of a chained-layout file along its record chain, on a chain whose link leads back
// to a block already passed: a search that no record passes would go round it for ever. It
// stops with "Data damaged (bad pointer)" instead.
#include <gtest/gtest.h>

#include "core/datafile/find.h"
#include "core/datafile/record_chains.h"
#include "core/datafile/search_hook.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/fproc_fixture.h"
#include "tests/support/test_services.h"

namespace z5::datafile::test {
namespace {

constexpr int kDamaged = 1010;  // "Data damaged (bad pointer)"

class ChainScanDamageTest : public FprocFixture {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    reset_find_state();
    z5::testing::install_fake_record_search();
    open_goods(RecordLayout::chained);
    std::mt19937 rng(5);
    for (int i = 0; i < 30; ++i) insert(random_record(rng, 3));
    // A search no record passes: the scan reads the whole chain.
    z5::testing::SearchAnswers h;
    h.test = [] { return false; };
    z5::testing::install_fake_record_search(std::move(h));
  }
  void TearDown() override {
    z5::testing::remove_fake_record_search();
    reset_find_state();
    FprocFixture::TearDown();
  }

  // The place of the block after `block` in the chain (from its bytes 506-509).
  static DataLocation next_block(const DataLocation& block) {
    int buffer = 0;
    const auto b = support::get_block(block.segment, static_cast<std::int32_t>(block.block), buffer);
    return load_data_pointer(b, kChainDataBytes);
  }
};

TEST_F(ChainScanDamageTest, AChainLeadingBackToABlockItPassedIsDamage) {
  EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, 0), kFindNotFound);
  FileControlBlock* cb = lock_file_control_block(kFile, false);
  ASSERT_NE(cb, nullptr);
  const DataLocation first = cb->first_record_block;
  unlock_file_control_block(kFile);
  const DataLocation second = next_block(first);
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(next_block(second).empty()) << "the chain should have three blocks at least";
  // The second block's link now leads back to the first.
  int buffer = 0;
  auto b = support::get_block(second.segment, static_cast<std::int32_t>(second.block), buffer);
  store_data_pointer(b, kChainDataBytes, DataLocation{0, first.segment, first.block});
  support::mark_block_dirty(buffer);
  check_at_end_ = false;

  EXPECT_EQ(fatal_number([&] { find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, 0); }), kDamaged);
}

}  // namespace
}  // namespace z5::datafile::test
