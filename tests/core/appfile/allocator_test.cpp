#include "core/appfile/allocator.h"

#include "tests/core/appfile/appfile_fixture.h"

namespace z5::appfile::test {
namespace {

class AllocatorTest : public AppFileTest {
 protected:
  // The counters as they stand in block 0 on "disk", as the allocator would work on them.
  std::array<std::uint8_t, kAllocationHeaderSize> header() const {
    std::array<std::uint8_t, kAllocationHeaderSize> h{};
    std::memcpy(h.data(), device_.bytes().data(), h.size());
    return h;
  }
  void store(const std::array<std::uint8_t, kAllocationHeaderSize>& h) { std::memcpy(device_.bytes().data(), h.data(), h.size()); }
};

TEST_F(AllocatorTest, FreeChainFirstThenNeverUsedThenGrowthByTen) {
  z5::testing::AppFileBuilder b;
  b.set_free_chain_blocks(2);   // blocks 2, 3
  b.set_never_used_blocks(1);   // block 4
  use(b);
  auto h = header();
  ASSERT_EQ(get16(h, kAppTotalBlocks), 5);
  ASSERT_EQ(get16(h, kAppFreeCount), 3);

  struct Step {
    std::uint16_t block, total, next_unused, free_head, free_count;
  };
  const Step steps[] = {
      {2, 5, 4, 3, 2},    // head of the free chain
      {3, 5, 4, 0, 1},    // its successor
      {4, 5, 5, 0, 0},    // the never-used block
      {5, 15, 6, 0, 9},   // growth: 10 new blocks, one handed out
      {6, 15, 7, 0, 8},
  };
  for (const Step& s : steps) {
    std::uint16_t got = 0;
    ASSERT_TRUE(allocate_app_block(h, got));
    EXPECT_EQ(got, s.block);
    EXPECT_EQ(get16(h, kAppTotalBlocks), s.total) << "block " << s.block;
    EXPECT_EQ(get16(h, kAppNextUnused), s.next_unused) << "block " << s.block;
    EXPECT_EQ(get16(h, kAppFreeHead), s.free_head) << "block " << s.block;
    EXPECT_EQ(get16(h, kAppFreeCount), s.free_count) << "block " << s.block;
  }
  EXPECT_EQ(device_.bytes().size(), 15u * kBlockSize);
}

TEST_F(AllocatorTest, DamagedFreeHeadIsDroppedAndTheNeverUsedRangeServes) {
  z5::testing::AppFileBuilder b;
  b.set_free_chain_blocks(1);  // block 2
  b.set_never_used_blocks(2);  // blocks 3, 4
  use(b);
  device_.bytes()[2 * kBlockSize + kKindOffset] = kKindMenu;  // no longer free
  auto h = header();
  std::uint16_t got = 0;
  ASSERT_TRUE(allocate_app_block(h, got));
  EXPECT_EQ(got, 3);
  EXPECT_EQ(get16(h, kAppFreeHead), 0);
}

TEST_F(AllocatorTest, GrowthStopsAt64000AndAFullFileRefuses) {
  z5::testing::AppFileBuilder b;
  use(b);
  auto h = header();
  // Pretend the file already has 63995 blocks, all handed out.
  put16(h, kAppTotalBlocks, 63995);
  put16(h, kAppNextUnused, 63995);
  put16(h, kAppFreeCount, 0);
  device_.bytes().resize(std::size_t{63995} * kBlockSize);
  std::uint16_t got = 0;
  ASSERT_TRUE(allocate_app_block(h, got));
  EXPECT_EQ(got, 63995);
  EXPECT_EQ(get16(h, kAppTotalBlocks), 64000);
  EXPECT_EQ(get16(h, kAppFreeCount), 4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(allocate_app_block(h, got));
  EXPECT_EQ(got, 63999);
  const auto before = h;
  EXPECT_FALSE(allocate_app_block(h, got));
  EXPECT_EQ(h, before);
  EXPECT_EQ(device_.bytes().size(), std::size_t{64000} * kBlockSize);
}

TEST_F(AllocatorTest, RefusedGrowthWritesEndTheFileBeforeTheFailure) {
  z5::testing::AppFileBuilder b;
  use(b);  // blocks 0 and 1
  device_.set_size_limit(5 * kBlockSize);
  auto h = header();
  std::uint16_t got = 0;
  ASSERT_TRUE(allocate_app_block(h, got));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(get16(h, kAppTotalBlocks), 5);
  EXPECT_EQ(get16(h, kAppFreeCount), 2);
  device_.set_size_limit(5 * kBlockSize);
  ASSERT_TRUE(allocate_app_block(h, got));
  ASSERT_TRUE(allocate_app_block(h, got));
  EXPECT_FALSE(allocate_app_block(h, got));
  EXPECT_EQ(get16(h, kAppTotalBlocks), 5);
}

TEST_F(AllocatorTest, ReleaseReturnsBlocksToTheNeverUsedRangeOrTheFreeChain) {
  z5::testing::AppFileBuilder b;
  b.add_sized("ONE", kKindMenu, 100);   // block 2
  b.add_sized("TWO", kKindMenu, 100);   // block 3
  b.set_never_used_blocks(2);
  use(b);
  auto h = header();
  std::uint16_t next = 99;
  // Block 3 lies just below the never-used range (4): the range grows down to it.
  release_app_block(h, 3, next);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(get16(h, kAppNextUnused), 3);
  EXPECT_EQ(get16(h, kAppFreeHead), 0);
  EXPECT_EQ(get16(h, kAppFreeCount), 3);
  // Block 2 is now just below it as well.
  release_app_block(h, 2, next);
  EXPECT_EQ(get16(h, kAppNextUnused), 2);
  EXPECT_EQ(get16(h, kAppFreeCount), 4);
  // Releasing a free block again changes nothing.
  const auto before = h;
  release_app_block(h, 2, next);
  EXPECT_EQ(h, before);
  for (std::size_t i = 2 * kBlockSize; i < 4 * kBlockSize; ++i) ASSERT_EQ(device_.bytes()[i], 0) << i;
}

TEST_F(AllocatorTest, ReleaseBelowTheRangeGoesOntoTheFreeChain) {
  z5::testing::AppFileBuilder b;
  b.add_sized("ONE", kKindMenu, 100);  // block 2
  b.add_sized("TWO", kKindMenu, 100);  // block 3
  use(b);
  auto h = header();
  std::uint16_t next = 0;
  release_app_block(h, 2, next);
  EXPECT_EQ(get16(h, kAppFreeHead), 2);
  EXPECT_EQ(get16(h, kAppNextUnused), 4);
  // The chain's next link is the old head.
  release_app_block(h, 3, next);
  EXPECT_EQ(get16(h, kAppNextUnused), 3);  // just below: back to the never-used range
  EXPECT_EQ(get16(h, kAppFreeHead), 2);
  EXPECT_EQ(get16(h, kAppFreeCount), 2);
}

}  // namespace
}  // namespace z5::appfile::test
