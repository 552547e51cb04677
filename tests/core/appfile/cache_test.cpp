/*
 * Drives the format cache through loads, pins, uses, saves and discards, checking which numbered
 * slot each call lands in and what its counters hold. Every test first builds a small application
 * file and gets its menus' first blocks, the keys by which formats are loaded. Slots fill from 1
 * upwards in load order, so format i normally sits in slot i + 1, and the replacement tests rely
 * on that.
 */
#include "tests/core/appfile/appfile_fixture.h"

#include <string>
#include <vector>

#include "platform/ui/msgbox.h"

namespace z5::appfile::test {
namespace {

class CacheTest : public AppFileTest {
 protected:
  // An application with `n` menus M00, M01, ...; returns their first blocks in order.
  std::vector<std::uint16_t> formats(int n) {
    z5::testing::AppFileBuilder b;
    std::vector<std::size_t> idx;
    for (int i = 0; i < n; ++i) {
      std::string name = std::to_string(i);
      name = "M" + std::string(name.size() < 2 ? 1 : 0, '0') + name;
      // Sizes rise by one byte per menu (100, 101, 102, ...), so formats differ in length as well
      // as in name.
      idx.push_back(b.add_sized(name, kKindMenu, 100 + static_cast<std::size_t>(i)));
    }
    use(b);
    std::vector<std::uint16_t> blocks;
    for (auto i : idx) blocks.push_back(b.first_block(i));
    return blocks;
  }
};

TEST_F(CacheTest, UseAndPinCounts) {
  const auto blocks = formats(1);
  const int slot = load_format(blocks[0]);
  EXPECT_EQ(format_slot(slot).pin_count, 0);  // a fresh load does not pin
  EXPECT_EQ(load_format(blocks[0]), slot);
  // Passing the slot already held gives it back and still counts as a pin: three loads, the first
  // without a pin, make 2.
  EXPECT_EQ(load_format(blocks[0], slot), slot);
  EXPECT_EQ(format_slot(slot).pin_count, 2);
  use_format(slot);
  use_format(slot);
  EXPECT_EQ(format_slot(slot).use_count, 2);
  // Ending a use lowers both counters, so use and pin each go from 2 to 1.
  end_format_use(slot);
  EXPECT_EQ(format_slot(slot).use_count, 1);
  EXPECT_EQ(format_slot(slot).pin_count, 1);
  unpin_format(slot);
  unpin_format(slot);  // not below 0
  EXPECT_EQ(format_slot(slot).pin_count, 0);
  end_format_use(slot);
  end_format_use(slot);  // not below 0
  EXPECT_EQ(format_slot(slot).use_count, 0);
  // Zero counts only make a slot replaceable; its format stays loaded until it is discarded or its
  // slot is taken.
  EXPECT_TRUE(format_slot_loaded(slot));
  discard_format(slot);
  EXPECT_FALSE(format_slot_loaded(slot));
  EXPECT_EQ(format_slot(slot).first_block, kEmptySlot);
  // Valid slots run from 1 to 30, so 0 and 31 are the nearest numbers outside on each side.
  EXPECT_EQ(fatal_number([] { use_format(0); }), 51);
  EXPECT_EQ(fatal_number([] { use_format(31); }), 51);
}

TEST_F(CacheTest, ReplacementTakesTheOldestUnusedSlot) {
  const auto blocks = formats(33);
  std::vector<int> slot_of;
  for (int i = 0; i < kCacheSlots; ++i) slot_of.push_back(load_format(blocks[i]));
  for (int i = 0; i < kCacheSlots; ++i) EXPECT_EQ(slot_of[i], i + 1);
  // Format 0 was loaded first; using it again makes format 1 the oldest.
  load_format(blocks[0]);
  // The repeated load also pinned slot 1. Dropping that pin leaves only its fresh stamp to protect
  // it.
  unpin_format(1);
  // Format 2 is in use, format 3 pinned: neither can go.
  use_format(3);
  load_format(blocks[3]);
  EXPECT_EQ(load_format(blocks[30]), 2);  // format 1's slot
  EXPECT_EQ(load_format(blocks[31]), 5);  // format 4's (2 in use, 3 pinned)
  EXPECT_EQ(find_cached_format(blocks[1]), 0);
  EXPECT_EQ(format_slot(3).first_block, blocks[2]);
  EXPECT_EQ(format_slot(4).first_block, blocks[3]);
}

TEST_F(CacheTest, AllSlotsHeldIsEnvironmentTooComplex) {
  const auto blocks = formats(31);
  for (int i = 0; i < kCacheSlots; ++i) use_format(load_format(blocks[i]));
  EXPECT_EQ(fatal_number([&] { load_format(blocks[30]); }), 3);
  // Slot 17 becomes the only candidate, so it is taken although older slots exist.
  end_format_use(17);
  EXPECT_EQ(load_format(blocks[30]), 17);
}

TEST_F(CacheTest, StampCounterWrapsAndClearsAllStamps) {
  const auto blocks = formats(3);
  load_format(blocks[0]);
  load_format(blocks[1]);
  // One load from here is enough to wrap. The slot being loaded ends with stamp 0 like the others,
  // so the earlier age order is lost.
  set_format_stamp_counter_for_test(32766);
  const int slot = load_format(blocks[2]);
  EXPECT_EQ(format_stamp_counter(), 1);
  for (int s = 1; s <= kCacheSlots; ++s) EXPECT_EQ(format_slot(s).stamp, 0) << s;
  // After the wrap the first slot on equal stamps goes first.
  (void)slot;
}

TEST_F(CacheTest, MemoryGoneIsReadAgainIntoTheSameSlot) {
  const auto blocks = formats(2);
  const int slot = load_format(blocks[1]);
  // This must be a copy, because the slot's own image is about to go.
  const auto before = format_image(slot);
  discard_slot_memory_for_test(slot);
  EXPECT_FALSE(format_slot_loaded(slot));
  // With no image in memory there is nothing to write, so the save returns an error number.
  EXPECT_EQ(save_format(slot), 1052);
  EXPECT_EQ(load_format(blocks[1]), slot);
  EXPECT_TRUE(format_slot_loaded(slot));
  EXPECT_EQ(format_image(slot), before);
}

TEST_F(CacheTest, ImageRoomAndTrimAtTheEndOfUse) {
  const auto blocks = formats(1);  // 100 bytes
  // Held by pointer so that the delete below ends the use while the slot number stays available
  // for the checks after it.
  FormatUse* use = new FormatUse(blocks[0]);
  const int slot = use->slot();
  EXPECT_EQ(format_image(slot).size(), 200u);  // at least 200
  format_image(slot).resize(5000);
  format_part2_copy(slot).resize(900);
  delete use;
  // Ending the use cuts the enlarged buffers back, from 5000 to 200 bytes and from 900 to 50,
  // without unloading the format.
  EXPECT_EQ(format_image(slot).size(), 200u);
  EXPECT_EQ(format_part2_copy(slot).size(), 50u);
}

// A format that cannot be saved says why, and the file keeps what it held.
TEST_F(CacheTest, AFailedSaveShowsItsMessageAndWritesNothing) {
  const auto blocks = formats(1);
  const int slot = load_format(blocks[0]);
  format_image(slot)[format_image(slot).size() - 1] ^= 0xFF;
  const std::vector<std::uint8_t> before = device_.bytes();
  device_.set_interrupt_semaphore(true);
  platform::clear_message_box_log();
  // Unlike save_format, which returns its error number, this call is checked through the message
  // box it shows.
  save_cached_format(slot);
  const auto& shown = platform::message_box_log();
  ASSERT_EQ(shown.size(), 1u) << "the failure went unseen";
  EXPECT_EQ(shown.front().text, "Interrupted when waiting for semaphore");
  EXPECT_EQ(device_.bytes(), before);
}

TEST_F(CacheTest, BadFirstBlocksAreDamagedFormats) {
  const auto blocks = formats(2);
  EXPECT_EQ(fatal_number([] { load_format(0); }), 55);
  // Block 3 is format 1's first block; clear its mark.
  device_.bytes()[std::size_t{blocks[1]} * kBlockSize + kFirstMarkOffset] = 0;
  // Nothing has loaded this format yet, so the load must read the altered block from the device.
  EXPECT_EQ(fatal_number([&] { load_format(blocks[1]); }), 55);
  EXPECT_EQ(find_cached_format(blocks[1]), 0);  // no half-loaded slot left behind
  EXPECT_EQ(fatal_number([] { load_format(500); }), 1);  // beyond the file
}

TEST_F(CacheTest, HeaderSizesBeyondTheChainAreRefusedBeforeAllocating) {
  const auto blocks = formats(1);
  const std::size_t at = std::size_t{blocks[0]} * kBlockSize;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    // True for a 32-bit header field, false for a 16-bit one.
    bool wide;
  };
  // Part sizes are 4 bytes each, so part 3's lies 12 bytes after part 0's. Its 600 bytes exceed
  // the 508 that a one-block chain can hold.
  const Case cases[] = {
      {"part 0 of 4 GB", kHdrPartSize0, 0xFFFFFFFFu, true},
      {"part 3 past one block", kHdrPartSize0 + 12, 600, true},
      {"parts overlapping the header", kHdrPart0Offset, 10, false},
      {"chain length 0", kHdrChainLength, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = device_.bytes();
    if (c.wide)
      put32(device_.bytes(), at + c.offset, c.value);
    else
      put16(device_.bytes(), at + c.offset, static_cast<std::uint16_t>(c.value));
    // An empty cache forces each load to read the altered header from the device.
    reset_format_cache();
    EXPECT_EQ(fatal_number([&] { load_format(blocks[0]); }), 55);
    // Restoring the bytes keeps the cases independent, with one wrong field at a time.
    device_.bytes() = saved;
  }
}

}  // namespace
}  // namespace z5::appfile::test
