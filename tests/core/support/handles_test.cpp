/*
 * Checks the memory side of the support library: handles, numbered scratch buffers, moves in
 * blocks larger than 64 KB, big-endian and bit-field helpers, and expanded memory with and without
 * an emulated manager. A typical test allocates through the library, then looks through the
 * platform calls at the block's size, flags, lock count or validity. Failures are provoked by
 * capping the heap or by injecting a manager status, and the tests then check both the result and
 * what survived. Heap limit, message log and emulation are shared by the whole process, so the
 * fixture resets them around each test, and the steps inside a test build on one another.
 */
#include "core/support/handles.h"
#include "core/support/support_state.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/memory.h"
#include "platform/ui/msgbox.h"
#include "platform/os/sound.h"

namespace z5::support {
namespace {

// No test here lifts the limit it sets with limit_to, so the tests that follow count on this reset
// to get their memory. It runs before the test as well as after, so that state left by other
// suites in the process does not matter.
class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_support_state();
  }
  // Room for `bytes` more from now on.
  static void limit_to(std::uint64_t bytes) { platform::set_allocation_limit(platform::bytes_allocated() + bytes); }
  // An empty range counts as all zero, so n must be the real length for the check to mean
  // anything.
  static bool all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  }
  // Inside z5 the plain name testing finds z5::testing, the project's own helpers. That is why the
  // gtest base class above is written with a leading ::.
  static int fatal_number(const std::function<void()>& f) { return testing::fatal_number(f); }
};

// ---- Handles ----

TEST_F(HandlesTest, AllocationsAreZeroFilledAndNegativeSizesTakeTheirMagnitude) {
  Handle a = alloc_handle(1000);
  ASSERT_NE(a, 0);
  EXPECT_EQ(platform::global_size(a), 1000u);
  EXPECT_TRUE(all_zero(platform::global_lock(a), 1000));
  // The sign does not change the size: -300 gives a block of 300 bytes. What it does change is how
  // a failure is reported, see OutOfMemoryPaths.
  Handle b = alloc_handle(-300);
  EXPECT_EQ(platform::global_size(b), 300u);
  // The caller names just GMEM_SHARE; the movable flag is added by the allocation itself.
  Handle c = alloc_handle_checked(platform::GMEM_SHARE, 50);
  EXPECT_EQ(platform::global_size(c), 50u);
  EXPECT_TRUE(platform::global_flags(c) & platform::GMEM_SHARE);
  EXPECT_TRUE(platform::global_flags(c) & platform::GMEM_MOVEABLE);
}

TEST_F(HandlesTest, OutOfMemoryPaths) {
  // The limit is relative to what is in use now, so a request for 1000 bytes fails however much
  // the heap already holds.
  limit_to(100);
  std::string prepared = "A message being built";
  // A caller may be composing a message when memory runs out. The buffer is filled first so that
  // the check below can tell whether the warning's own text went through it.
  string_to_text_buffer(prepared);
  // Beeps are compared as a difference, so the check does not depend on the counter starting at 0.
  int beeps = platform::beep_count();

  // Checked: beep, the system-modal box, 0; the buffer survives.
  EXPECT_EQ(alloc_handle_checked(0, 1000), 0);
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  const auto& box = platform::message_box_log()[0];
  EXPECT_EQ(box.text, "Insufficient memory available");
  EXPECT_TRUE(box.system_modal);
  EXPECT_EQ(platform::beep_count(), beeps + 1);
  EXPECT_EQ(resource_text_buffer(), prepared);

  // Negative sizes fail quietly, checked or not.
  EXPECT_EQ(alloc_handle_checked(0, -1000), 0);
  EXPECT_EQ(alloc_handle(-1000), 0);
  EXPECT_EQ(platform::message_box_log().size(), 1u);

  // Unchecked: the fatal insufficient-memory path.
  EXPECT_EQ(fatal_number([] { alloc_handle(1000); }), -1);

  // The text loaded at start-up is shown even when the table is not asked again.
  platform::clear_message_box_log();
  // The log was cleared just before, so the single box expected below can come from this failure
  // alone and not from the earlier ones.
  load_insufficient_memory_text();
  EXPECT_EQ(alloc_handle_checked(0, 1000), 0);
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_EQ(platform::message_box_log()[0].text, "Insufficient memory available");
}

TEST_F(HandlesTest, ReallocKeepsContentsZeroFillsGrowthAndUnlocks) {
  Handle h = alloc_handle(10);
  std::uint8_t* p = lock_handle(h);
  std::iota(p, p + 10, std::uint8_t{1});
  // A second lock on the same block: the count of 0 expected after the resize then shows that both
  // locks were dropped and not just the last one.
  lock_handle(h);
  // The handle stays the same but the block may move, so p is stale from here until it is fetched
  // again.
  ASSERT_EQ(realloc_handle(h, 5000), h);
  EXPECT_EQ(platform::global_lock_count(h), 0) << "unlocked completely";
  p = lock_handle(h);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[9], 10);
  // Growing from 10 to 5000 bytes adds 4990, and these must read 0 just as in a fresh allocation.
  EXPECT_TRUE(all_zero(p + 10, 4990));
  unlock_handle(h);

  limit_to(100);
  // Going from 5000 to 100000 bytes needs far more than the 100 allowed. The checked form answers
  // 0 and shows one box, so the caller must not overwrite its handle variable with the result
  // before testing it.
  EXPECT_EQ(realloc_handle_checked(h, 100000), 0);
  EXPECT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_EQ(platform::global_size(h), 5000u) << "the old block stays with the caller";
  EXPECT_EQ(lock_handle(h)[9], 10);
  EXPECT_EQ(realloc_handle(h, -100000), 0) << "quiet";
  EXPECT_EQ(fatal_number([h] { realloc_handle(h, 100000); }), -1);
  EXPECT_EQ(realloc_handle(h, 20), h) << "shrinking needs no memory";
}

TEST_F(HandlesTest, FreeHandle) {
  Handle h = alloc_handle(10);
  lock_handle(h);
  lock_handle(h);
  // With false the handle is merely unlocked: two locks drop to none, while the block and the
  // variable stay usable.
  free_handle(h, false);
  EXPECT_NE(h, 0);
  EXPECT_EQ(platform::global_lock_count(h), 0);
  EXPECT_TRUE(platform::global_valid(h));
  // A real free sets the caller's variable to 0, so the old value is copied to ask the platform
  // about it afterwards.
  Handle copy = h;
  free_handle(h, true);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(platform::global_valid(copy));
  std::uint32_t live = platform::live_block_count();
  free_handle(h, true);  // a zero variable is left alone
  EXPECT_EQ(platform::live_block_count(), live);
}

// ---- Scratch buffers ----

TEST_F(HandlesTest, ScratchBufferOwnership) {
  // The arguments are buffer number, owner and size. Numbers 1 to 4 are accepted; the end of this
  // test shows 0 and 5 giving null.
  std::uint8_t* a = scratch_buffer(3, kScratchBracketTexts, 200);
  ASSERT_NE(a, nullptr);
  Handle h = scratch_buffer_handle(3);
  EXPECT_EQ(platform::global_size(h), 200u);
  std::memset(a, 0x5A, 200);
  // Size 0 means fetch what is there. It works for the current owner alone, which is how a caller
  // learns whether its contents are still in place.
  EXPECT_EQ(scratch_buffer(3, kScratchBracketTexts, 0), a) << "the same owner gets its block back";
  EXPECT_EQ(a[199], 0x5A);
  EXPECT_EQ(scratch_buffer(3, kScratchReports, 0), nullptr) << "size 0 for another owner";
  EXPECT_EQ(scratch_buffer_owner(3), kScratchBracketTexts) << "and nothing changed";
  EXPECT_EQ(a[0], 0x5A);

  // A different owner with a real size takes the buffer over: the block is now 300 bytes and
  // zeroed, and pointers the first owner kept are no longer its own.
  std::uint8_t* r = scratch_buffer(3, kScratchReports, 300);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(scratch_buffer_owner(3), kScratchReports);
  EXPECT_EQ(platform::global_size(scratch_buffer_handle(3)), 300u);
  EXPECT_TRUE(all_zero(r, 300)) << "the previous owner's contents are gone";

  // The same owner resizing keeps its contents and zero-fills the growth.
  r[0] = 7;
  // The pointer is taken anew because a resize may move the block.
  r = scratch_buffer(3, kScratchReports, 1000);
  EXPECT_EQ(r[0], 7);
  EXPECT_TRUE(all_zero(r + 300, 700));

  // Release with keep unlocks completely; without frees.
  scratch_buffer(3, kScratchReports, 0);
  release_scratch_buffer(3, true);
  EXPECT_EQ(platform::global_lock_count(scratch_buffer_handle(3)), 0);
  release_scratch_buffer(3, false);
  EXPECT_EQ(scratch_buffer_handle(3), 0);
  // Once freed, the buffer has nothing to fetch, so size 0 gives null even to its last owner.
  EXPECT_EQ(scratch_buffer(3, kScratchReports, 0), nullptr);

  // Owner 0 frees.
  ASSERT_NE(scratch_buffer(4, kScratchListSort, 64), nullptr);
  Handle four = scratch_buffer_handle(4);
  // Owner 0 overrides the size: the 64 passed here allocates nothing.
  EXPECT_EQ(scratch_buffer(4, 0, 64), nullptr);
  EXPECT_FALSE(platform::global_valid(four));

  EXPECT_EQ(scratch_buffer(0, 1, 10), nullptr);
  EXPECT_EQ(scratch_buffer(5, 1, 10), nullptr);
}

TEST_F(HandlesTest, ScratchBufferWithoutMemoryGivesNull) {
  // Buffer 1 exists before the limit is set, so the next request fails as a resize; buffer 2 below
  // fails as a first allocation.
  ASSERT_NE(scratch_buffer(1, kScratchImportWindow, 100), nullptr);
  limit_to(50);
  EXPECT_EQ(scratch_buffer(1, kScratchImportWindow, 100000), nullptr);
  EXPECT_EQ(scratch_buffer_handle(1), 0) << "a failed resize frees the buffer";
  EXPECT_EQ(scratch_buffer(2, kScratchMenuAndWindows, 100000), nullptr);
  // The owner is recorded although no block was obtained. A non-zero owner therefore does not
  // prove that the buffer exists; the returned pointer does.
  EXPECT_EQ(scratch_buffer_owner(2), kScratchMenuAndWindows);
  EXPECT_TRUE(platform::message_box_log().empty()) << "the caller reports";
}

// ---- Large blocks and byte moves ----

TEST_F(HandlesTest, OverlappingMovesOf70000Bytes) {
  constexpr std::int32_t kCount = 70000;
  // The 20 spare bytes leave room for the block shifted up by 10. The count itself is above 65536,
  // so the moves have to cross a 64 KB boundary.
  Handle h = alloc_handle(kCount + 20);
  std::uint8_t* block = lock_handle(h);
  std::vector<std::uint8_t> pattern(kCount);
  // Multiples of 7 alone would repeat every 256 bytes. Adding i / 256 makes neighbouring stretches
  // differ: byte 0 is 0 and byte 256 is 1, so data copied from the next stretch would show.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 256);

  std::memcpy(block, pattern.data(), kCount);
  // The source comes first and the destination second, the reverse of memcpy. The destination
  // overlaps the source from above, so a plain forward copy would overwrite bytes before reading
  // them and repeat the first 10.
  move_huge(block, add_huge_offset(block, 10), kCount);  // up by 10
  EXPECT_EQ(std::memcmp(block + 10, pattern.data(), kCount), 0);

  std::memcpy(block + 10, pattern.data(), kCount);
  // Moving down reverses the danger: here a copy running from the end backwards would destroy
  // source bytes not yet read.
  move_huge_2(block + 10, block, kCount);  // down by 10
  EXPECT_EQ(std::memcmp(block, pattern.data(), kCount), 0);

  move_huge(block, block + 5, 0);
  move_huge(block, block + 5, -3);
  EXPECT_EQ(std::memcmp(block, pattern.data(), kCount), 0) << "counts of 0 or below do nothing";

  fill_huge(block, kCount + 20, 0xAB);
  // Offset 65536 is the first that does not fit in 16 bits; cut to 16 bits it would become 0. The
  // neighbours 65535 and 65537 are checked below to show that the store touched one byte.
  EXPECT_EQ(get_huge_byte(block, 65536), 0xAB);
  put_huge_byte(block, 65536, 0x01);
  EXPECT_EQ(*add_huge_offset(static_cast<const std::uint8_t*>(block), 65536), 0x01);
  EXPECT_EQ(block[65535], 0xAB);
  EXPECT_EQ(block[65537], 0xAB);
}

TEST_F(HandlesTest, ByteMovesFillsAndWordSwaps) {
  std::array<std::uint8_t, 8> b = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 0 to 4 go to 2 to 6. The overlap must not matter: 1 2 3 4 5 arrives whole instead of
  // repeating 1 2.
  move_bytes(b.data(), b.data() + 2, 5);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{1, 2, 1, 2, 3, 4, 5, 8}));
  move_bytes_2(b.data() + 2, b.data(), 5);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 4, 5, 8}));
  // The count comes before the value, unlike memset: three bytes are set to 0.
  fill_bytes(b.data() + 1, 3, 0);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 5, 4, 5, 8}));
  // The count is in words, so 3 covers six bytes: 1 0 becomes 0 1, 5 4 becomes 4 5, and the last
  // pair 5 8 is left alone.
  swap_word_bytes(b.data(), 3);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{0, 1, 0, 0, 4, 5, 5, 8}));
}

// ---- Big-endian stores ----

TEST_F(HandlesTest, BigEndianStores) {
  std::array<std::uint8_t, 12> b{};
  // The highest byte goes to the lowest address whatever the machine's own order, so the bytes can
  // be compared directly below.
  put_long_big_endian(0x01020304, b.data());
  put_word_big_endian(0xABCD, b.data() + 4);
  put_long_big_endian_2(0xFFFEFDFC, b.data() + 6);
  put_word_big_endian_2(0x0102, b.data() + 10);
  EXPECT_EQ(b, (std::array<std::uint8_t, 12>{1, 2, 3, 4, 0xAB, 0xCD, 0xFF, 0xFE, 0xFD, 0xFC, 1, 2}));
  EXPECT_EQ(get_long_big_endian(b.data()), 0x01020304u);
  EXPECT_EQ(get_word_big_endian(b.data() + 4), 0xABCD);
  EXPECT_EQ(get_long_big_endian(b.data() + 6), 0xFFFEFDFCu);

  // Across a 64 KB boundary inside one block.
  Handle h = alloc_handle(70000);
  std::uint8_t* block = lock_handle(h);
  // Offset 65534 puts CA FE at the end of the first 64 KB and BA BE at the start of the next. An
  // address that wrapped at 16 bits would put BA at offset 0.
  put_long_big_endian(0xCAFEBABE, add_huge_offset(block, 65534));
  EXPECT_EQ(block[65535], 0xFE);
  EXPECT_EQ(block[65536], 0xBA);
  EXPECT_EQ(get_long_big_endian(block + 65534), 0xCAFEBABEu);
}

// ---- Bit fields ----

TEST_F(HandlesTest, BitFields) {
  std::uint16_t w = 0xFFFF;
  // The mask is shifted with the field: 0xF << 4 is 0x00F0, and clearing those bits turns 0xFFFF
  // into 0xFF0F before the value is put in.
  set_bits(w, 4, 0xF, 0);
  EXPECT_EQ(w, 0xFF0F);
  set_bits(w, 4, 0xF, 0xA);
  EXPECT_EQ(w, 0xFFAF);
  std::uint16_t unmasked = 0;
  // Mask 1 clears bit 4 alone, but 3 << 4 sets bits 4 and 5. Callers must keep the value within
  // the mask or it spills into the next field.
  set_bits(unmasked, 4, 0x1, 0x3);
  EXPECT_EQ(unmasked, 0x30) << "the value is not masked";
  EXPECT_EQ(get_bits(0xFFAF, 4, 0xF), 0xA);
  EXPECT_EQ(get_bits(0x8000, 15, 1), 1);

  std::array<std::uint16_t, 3> words{};
  set_packed_bits(words, 20, 0x7, 5);  // word 1, bit 4
  EXPECT_EQ(words[1], 5 << 4);
  EXPECT_EQ(get_packed_bits(words, 20, 0x7), 5);
  set_packed_bits(words, 47, 1, 1);  // word 2, bit 15
  EXPECT_EQ(words[2], 0x8000);
  // Three words hold bits 0 to 47, so bit 48 is ignored when written and reads as 0.
  set_packed_bits(words, 48, 1, 1);  // past the array: nothing
  EXPECT_EQ(get_packed_bits(words, 48, 1), 0);
  EXPECT_EQ(words[0], 0);
}

// ---- Expanded memory ----

TEST_F(HandlesTest, ExpandedMemoryIsAbsentAsUnderWindows3) {
  EXPECT_FALSE(ems_present());
  std::uint16_t count = 4;
  int error = 0;
  EXPECT_EQ(ems_allocate(count, error), 0);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(ems_page_frame(error), nullptr);
  EXPECT_EQ(error, -1);
  std::uint16_t none = 0;
  EXPECT_EQ(ems_free(none), 0) << "a handle of 0 does nothing";
  std::uint16_t h = 5;
  EXPECT_EQ(ems_free(h), -1);
  EXPECT_EQ(h, 5) << "a failed free keeps the handle";
}

TEST_F(HandlesTest, EmulatedAllocationRetriesWithOnePageFewer) {
  // The first number is the count of pages. The second caps the handles, as the next test shows by
  // running out after two.
  enable_ems_emulation({10, 4});
  ASSERT_TRUE(ems_present());
  int error = 0;
  std::uint16_t total = 0;
  EXPECT_EQ(ems_free_pages(total, error), 10);
  EXPECT_EQ(total, 10);

  // The count goes in as the request and comes back as what was obtained, so it is set afresh
  // before every allocation.
  std::uint16_t count = 4;
  std::uint16_t first = ems_allocate(count, error);
  EXPECT_NE(first, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(count, 4);

  count = 8;  // 6 left: 88h twice, then 6 pages
  std::uint16_t second = ems_allocate(count, error);
  EXPECT_NE(second, 0);
  EXPECT_EQ(error, 0);
  // A smaller allocation is still a success with error 0. The caller finds out from the count
  // alone that it got 6 pages and not 8.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(ems_free_pages(total, error), 0);

  count = 3;  // nothing left
  EXPECT_EQ(ems_allocate(count, error), 0);
  // The request shrinks from 3 to 0 without success, and the last refusal, status 88h, is reported
  // as decimal 88.
  EXPECT_EQ(error, 88);
  EXPECT_EQ(count, 0);

  ASSERT_EQ(ems_free(second), 0);
  EXPECT_EQ(second, 0);
  count = 50;  // more than exist at all (87h), retried down to the 6 free
  EXPECT_NE(ems_allocate(count, error), 0);
  EXPECT_EQ(count, 6);

  ems_free(first);
  count = 2;
  // Four pages are free again, so 2 would fit; the refusal is the injected one, and the retry with
  // 1 succeeds.
  inject_ems_status(0x88);  // the manager refuses once: one page fewer
  EXPECT_NE(ems_allocate(count, error), 0);
  EXPECT_EQ(count, 1);
  count = 0;
  EXPECT_EQ(ems_allocate(count, error), 0) << "a count of 0 does nothing";
  EXPECT_EQ(error, 0);
}

TEST_F(HandlesTest, EmulatedManagerErrorValues) {
  enable_ems_emulation({64, 2});
  int error = 0;
  std::uint16_t count = 1;
  std::uint16_t a = ems_allocate(count, error);
  count = 1;
  ems_allocate(count, error);
  count = 1;
  EXPECT_EQ(ems_allocate(count, error), 0);
  EXPECT_EQ(error, 85) << "no more handles";

  // One manager status turns into different error values depending on the call. Status 85h is
  // decimal 85 from an allocation but 0x8500 from a mapping. Where no special value applies, the
  // status is moved up one byte, as 84h gives 0x8400 in all three columns.
  struct Case {
    std::uint8_t status;
    int allocation, mapping, other;
  } cases[] = {
      {0x80, -1, -1, -1},         {0x81, -2, -2, -2},         {0x83, 0x8300, 83, 0x8300},
      {0x85, 85, 0x8500, 0x8500}, {0x89, 89, 0x8900, 0x8900}, {0x8A, 0x8A00, 810, 0x8A00},
      {0x8B, 0x8B00, 811, 0x8B00}, {0x84, 0x8400, 0x8400, 0x8400},
  };
  for (const auto& c : cases) {
    inject_ems_status(c.status);
    count = 1;
    ems_allocate(count, error);
    EXPECT_EQ(error, c.allocation) << std::hex << int(c.status);
    EXPECT_EQ(ems_last_status(), c.status);
    // An injected status is used up by one manager call, so it is set again before each operation.
    inject_ems_status(c.status);
    ems_map_page(0, 0, a, error);
    EXPECT_EQ(error, c.mapping) << std::hex << int(c.status);
    inject_ems_status(c.status);
    ems_page_frame(error);
    EXPECT_EQ(error, c.other) << std::hex << int(c.status);
  }

  // The real manager's answers to bad mappings.
  ems_map_page(0, 0, 77, error);
  EXPECT_EQ(error, 83);
  // Handle a owns a single page, so logical page 1 is out of range.
  ems_map_page(0, 1, a, error);
  EXPECT_EQ(error, 810);
  // The frame has physical pages 0 to 3, so 4 is refused.
  ems_map_page(4, 0, a, error);
  EXPECT_EQ(error, 811);
  std::uint16_t stranger = 77;
  // A failed free returns its error instead of storing it, and reports 83h as 0x8300 where mapping
  // gives 83.
  EXPECT_EQ(ems_free(stranger), 0x8300);
  EXPECT_EQ(stranger, 77);
}

TEST_F(HandlesTest, EmulatedPagesKeepTheirBytesThroughTheFrame) {
  enable_ems_emulation();
  int error = 0;
  std::uint16_t count = 3;
  std::uint16_t h = ems_allocate(count, error);
  // The frame address is fetched once. Mapping changes which page is seen there, not where the
  // frame lies.
  std::uint8_t* frame = ems_page_frame(error);
  ASSERT_NE(frame, nullptr);
  // All three pages are filled through physical page 0, so each mapping must put away the bytes of
  // the page it replaces.
  for (std::uint16_t page = 0; page < 3; ++page) {
    ems_map_page(0, page, h, error);
    ASSERT_EQ(error, 0);
    std::memset(frame, 'A' + page, kEmsPageSize);
  }
  // A line that crosses a page boundary: two consecutive physical pages.
  ems_map_page(1, 0, h, error);
  ems_map_page(2, 1, h, error);
  EXPECT_EQ(frame[kEmsPageSize * 2 - 1], 'A');
  EXPECT_EQ(frame[kEmsPageSize * 2], 'B');
  // This writes to the last byte of logical page 0, seen through physical page 1. Replacing that
  // page and mapping it at physical page 3 must bring the z back.
  frame[kEmsPageSize * 2 - 1] = 'z';
  ems_map_page(1, 2, h, error);
  ems_map_page(3, 0, h, error);
  EXPECT_EQ(frame[kEmsPageSize * 3 + kEmsPageSize - 1], 'z');
  EXPECT_EQ(frame[kEmsPageSize], 'C');
  EXPECT_EQ(ems_allocated_pages(), 3);
  ems_free(h);
  EXPECT_EQ(ems_allocated_pages(), 0);
}

TEST_F(HandlesTest, FreeAllEmsFreesTheListsPagesFromTheirTables) {
  enable_ems_emulation({32, 16});
  int error = 0;
  std::uint16_t count = 1;
  std::uint16_t tables = ems_allocate(count, error);
  // free_all_ems takes the tables from this handle and leaves the handle itself allocated.
  set_ems_table_handle(tables);
  ems_map_page(0, 0, tables, error);
  std::uint8_t* frame = ems_page_frame(error);
  // List 0 holds two pages, list 5 one.
  std::vector<std::uint16_t> pages;
  // Allocates one page and writes its handle, low byte first, into the list's table. The tables
  // must be mapped at physical page 0 while this runs, since entries are written straight into the
  // frame.
  auto give = [&](int list, int index) {
    std::uint16_t one = 1;
    std::uint16_t page = ems_allocate(one, error);
    pages.push_back(page);
    std::uint8_t* entry = frame + list * kEmsListTableBytes + 2 * index;
    entry[0] = static_cast<std::uint8_t>(page);
    entry[1] = static_cast<std::uint8_t>(page >> 8);
  };
  give(0, 0);
  give(0, 1);
  give(5, 0);
  // free_all_ems goes by these counts, so they must match the entries written above.
  set_ems_list_page_count(0, 2);
  set_ems_list_page_count(5, 1);
  // With the tables out of the frame, free_all_ems has to map them itself to find the handles.
  ems_map_page(0, kEmsUnmapPage, tables, error);  // the tables leave the frame
  ASSERT_EQ(ems_allocated_pages(), 4);

  free_all_ems();
  EXPECT_EQ(ems_allocated_pages(), 1) << "only the tables' own allocation remains";
  EXPECT_EQ(ems_list_page_count(0), 0);
  EXPECT_EQ(ems_list_page_count(5), 0);
  std::uint16_t total = 0;
  // Of 32 pages, the one with the tables is still in use.
  EXPECT_EQ(ems_free_pages(total, error), 31);
  // Freed entries read 0 in the tables.
  ems_map_page(0, 0, tables, error);
  EXPECT_EQ(frame[0] | (frame[1] << 8), 0);
  EXPECT_EQ(frame[5 * kEmsListTableBytes], 0);

  // Nothing held: nothing is mapped or freed.
  inject_ems_status(0x80);
  // Had any manager call been made, it would have picked up the injected 80h and left it as the
  // last status.
  free_all_ems();
  EXPECT_EQ(ems_last_status(), 0) << "no manager call was made";
}

}  // namespace
}  // namespace z5::support
