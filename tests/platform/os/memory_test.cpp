/*
 * Exercises the global memory blocks behind 16-bit handles: allocation, locking, resizing, freeing
 * and discarding, and the byte and block totals kept beside them. A handle stands for a block
 * whose bytes are reached only through the address that a lock returns. Failure is reported by
 * return value, mostly 0 or null, while a failed free hands back its argument. Handles, totals and
 * the allocation limit are shared by the whole process, so the fixture resets them around each
 * test, and exact counts and handle values rely on that.
 */
#include "platform/os/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace z5::platform {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_memory_state(); }
  void TearDown() override { reset_memory_state(); }
};

TEST_F(MemoryTest, AllocLockAndSize) {
  GlobalHandle h = global_alloc(GMEM_MOVEABLE | GMEM_SHARE, 100);
  ASSERT_NE(h, 0);
  EXPECT_TRUE(global_valid(h));
  EXPECT_EQ(global_size(h), 100u);
  EXPECT_EQ(global_flags(h), GMEM_MOVEABLE | GMEM_SHARE);
  std::uint8_t* p = global_lock(h);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 100, [](std::uint8_t b) { return b == 0; }));
  p[99] = 7;
  EXPECT_EQ(global_lock(h), p);  // the address is stable while the block keeps its size
  EXPECT_EQ(global_lock_count(h), 2);
  // Unlock tells whether locks remain: the count goes 2 to 1 (true), then 1 to 0 (false).
  EXPECT_TRUE(global_unlock(h));
  EXPECT_FALSE(global_unlock(h));
  EXPECT_FALSE(global_unlock(h));  // not below zero
  EXPECT_EQ(global_lock_count(h), 0);
  EXPECT_EQ(global_lock(h)[99], 7);

  // An empty block still has an address, which tells it from a discarded one, whose lock gives
  // null.
  GlobalHandle empty = global_alloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, 0);
  EXPECT_NE(global_lock(empty), nullptr);
  EXPECT_EQ(global_size(empty), 0u);
}

TEST_F(MemoryTest, InvalidHandlesAnswerSafely) {
  // Nothing is allocated here, so 1 and 0xFFFF, the ends of the handle range, are as invalid as 0.
  for (GlobalHandle bad : {GlobalHandle(0), GlobalHandle(1), GlobalHandle(0xFFFF)}) {
    EXPECT_FALSE(global_valid(bad));
    EXPECT_EQ(global_lock(bad), nullptr);
    EXPECT_FALSE(global_unlock(bad));
    EXPECT_EQ(global_size(bad), 0u);
    EXPECT_EQ(global_lock_count(bad), 0);
    EXPECT_EQ(global_realloc(bad, 10, 0), 0);
    EXPECT_EQ(global_free(bad), bad);
  }
}

TEST_F(MemoryTest, ReallocKeepsContentsAndZeroFillsGrowth) {
  GlobalHandle h = global_alloc(GMEM_MOVEABLE, 4);
  std::uint8_t* p = global_lock(h);
  std::copy_n("abcd", 4, p);
  global_unlock(h);
  ASSERT_EQ(global_realloc(h, 4000, GMEM_MOVEABLE), h);
  // Lock again after each resize, as the earlier address need not hold once the size has changed.
  p = global_lock(h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4), "abcd");
  EXPECT_TRUE(std::all_of(p + 4, p + 4000, [](std::uint8_t b) { return b == 0; }));
  // A nonzero fill makes leftovers visible: after 4000 to 2 to 8 bytes, two 0xEE and six zeros
  // must remain.
  std::fill(p, p + 4000, 0xEE);
  ASSERT_EQ(global_realloc(h, 2, 0), h);
  ASSERT_EQ(global_realloc(h, 8, 0), h);
  p = global_lock(h);
  // What was cut off does not come back when the block grows again.
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + 8), (std::vector<std::uint8_t>{0xEE, 0xEE, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes_allocated(), 8u);
}

TEST_F(MemoryTest, LimitMakesAllocationAndGrowthFailWithoutHarm) {
  set_allocation_limit(1000);
  GlobalHandle a = global_alloc(0, 600);
  ASSERT_NE(a, 0);
  // The limit is inclusive: 600 + 401 is one byte too many, while 600 + 400 fits exactly.
  EXPECT_EQ(global_alloc(0, 401), 0);
  GlobalHandle b = global_alloc(0, 400);
  ASSERT_NE(b, 0);
  EXPECT_EQ(bytes_allocated(), 1000u);
  global_lock(a)[0] = 42;
  // Growth counts against the same total: 601 + 400 is over 1000.
  EXPECT_EQ(global_realloc(a, 601, 0), 0);
  EXPECT_EQ(global_size(a), 600u);  // the failed growth left the block as it was
  EXPECT_EQ(global_lock(a)[0], 42);
  EXPECT_EQ(global_realloc(a, 100, 0), a);  // shrinking always works
  // The shrink left 100 + 400 in use, so 500 more just reach the limit.
  EXPECT_EQ(global_alloc(0, 500), static_cast<GlobalHandle>(b + 1));
  set_allocation_limit(std::nullopt);
  EXPECT_NE(global_alloc(0, 100000), 0);
}

TEST_F(MemoryTest, FreeAccountsAndReusesHandles) {
  GlobalHandle a = global_alloc(0, 10);
  GlobalHandle b = global_alloc(0, 20);
  EXPECT_EQ(live_block_count(), 2u);
  EXPECT_EQ(bytes_allocated(), 30u);
  EXPECT_EQ(global_free(a), 0);
  EXPECT_FALSE(global_valid(a));
  EXPECT_EQ(global_free(a), a);  // twice is an error, not a crash
  // The second free must not be counted again: only the 20-byte block remains.
  EXPECT_EQ(live_block_count(), 1u);
  EXPECT_EQ(bytes_allocated(), 20u);
  GlobalHandle c = global_alloc(GMEM_DISCARDABLE, 5);
  EXPECT_EQ(c, a);  // a freed handle is used again
  EXPECT_EQ(global_lock_count(c), 0);
  EXPECT_EQ(global_flags(c), GMEM_DISCARDABLE);
  EXPECT_TRUE(global_valid(b));
}

TEST_F(MemoryTest, DiscardOnlyTakesUnlockedDiscardableBlocks) {
  GlobalHandle plain = global_alloc(GMEM_MOVEABLE, 16);
  GlobalHandle locked = global_alloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 16);
  GlobalHandle free_one = global_alloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 16);
  global_lock(locked);
  for (GlobalHandle h : {plain, locked, free_one}) global_discard_for_test(h);
  EXPECT_FALSE(global_discarded(plain));
  EXPECT_FALSE(global_discarded(locked));
  EXPECT_TRUE(global_discarded(free_one));
  EXPECT_TRUE(global_valid(free_one));  // the handle lives on
  EXPECT_EQ(global_lock(free_one), nullptr);
  EXPECT_EQ(global_size(free_one), 0u);
  // Discarding gives back the block's 16 bytes of the 48, though its handle stays in use.
  EXPECT_EQ(bytes_allocated(), 32u);
  ASSERT_EQ(global_realloc(free_one, 16, GMEM_MOVEABLE), free_one);  // brought back, zero-filled
  EXPECT_FALSE(global_discarded(free_one));
  std::uint8_t* p = global_lock(free_one);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0);
  EXPECT_EQ(bytes_allocated(), 48u);
}

TEST_F(MemoryTest, HandleSpaceRunsOutAtSixteenBits) {
  GlobalHandle last = 0;
  int count = 0;
  // Handle 0 means failure and ends the loop, leaving 1 to 0xFFFF to give out; empty blocks keep
  // memory use from ending it sooner.
  while (GlobalHandle h = global_alloc(0, 0)) {
    last = h;
    ++count;
  }
  EXPECT_EQ(count, 0xFFFF);
  EXPECT_EQ(last, 0xFFFF);
  EXPECT_EQ(global_free(1234), 0);
  // With all other handles taken, the allocator has to find the single freed one.
  EXPECT_EQ(global_alloc(0, 0), 1234);
}

TEST_F(MemoryTest, ResetFreesEverythingAndLiftsTheLimit) {
  set_allocation_limit(10);
  GlobalHandle h = global_alloc(0, 10);
  reset_memory_state();
  EXPECT_FALSE(global_valid(h));
  EXPECT_EQ(bytes_allocated(), 0u);
  EXPECT_EQ(live_block_count(), 0u);
  // This would fail if the limit of 10 were still in force.
  EXPECT_NE(global_alloc(0, 1000), 0);
}

}  // namespace
}  // namespace z5::platform
