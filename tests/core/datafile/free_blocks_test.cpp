/*
 * Exercises how blocks of a segmented data file are handed out, given back and added, and how the
 * files of the further segments are found and opened. Allocation takes the head of the free chain
 * first, then blocks past a segment's never-used mark, and lengthens segment 1 only when neither
 * has one. The header in memory carries the chain head, the marks, the sizes and the free count,
 * so the tests compare it with the blocks on disk and with an independent checker. Changed blocks
 * can still be cached, so the tests flush before they read the file directly. Damage is built by
 * writing raw block images before the file is opened.
 */
#include "core/datafile/free_blocks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/support/messages.h"
#include "tests/core/datafile/datafile_fixture.h"
#include "tests/support/workstation.h"

namespace z5::datafile::test {
namespace {

TEST_F(DataFileTest, AllocationUsesNeverUsedBlocksThenGrowsSegment1By20) {
  open_new();  // 5 blocks, block 0 the header
  for (std::uint32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, k}));
    // The header block is not counted as free, so a file of 5 blocks starts at 4 and reaches 0
    // with block 4.
    EXPECT_EQ(data_file_header().free_count, static_cast<std::int32_t>(4 - k));
  }
  EXPECT_EQ(file_blocks(), 5u);
  // Nothing is left, so the segment grows from 5 to 25 blocks. One of the 20 new ones is handed
  // out at once, which leaves 19 free and moves the mark to 6.
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, 5}));
  EXPECT_EQ(data_file_header().segment_size[0], 25);
  EXPECT_EQ(data_file_header().free_count, 19);
  EXPECT_EQ(data_file_header().next_never_used[0], 6);
  // Growth wrote the blocks and the header straight to the file.
  EXPECT_EQ(file_blocks(), 25u);
  const auto report = testing::check_datafile(path_);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.segment_size[0], 25);
}

TEST_F(DataFileTest, ReleaseChainsBlocksAndAllocationReusesThemLastFreedFirst) {
  open_new();
  // These are blocks 1, 2 and 3. Block 3 stays in use so that neither a nor b is the last one
  // handed out; releasing that one would lower the mark instead of building a chain.
  const DataLocation a = allocate_owned(), b = allocate_owned(), c = allocate_owned();
  release_data_block(1, static_cast<std::int32_t>(a.block));
  EXPECT_EQ(data_file_header().free_head, a);
  release_data_block(1, static_cast<std::int32_t>(b.block));
  EXPECT_EQ(data_file_header().free_head, b);
  EXPECT_TRUE(header_changed());
  // Three of the 4 free blocks were taken and two came back: 4 - 3 + 2 = 3.
  EXPECT_EQ(data_file_header().free_count, 3);
  // The released block was written at once: zero but for the link to the previous head.
  Block expected{};
  // The link starts at byte 506. The bytes after it stay zero, among them the owner byte at 510,
  // whose 0 marks the block as free.
  const auto link = encode_data_pointer(a);
  std::copy(link.begin(), link.end(), expected.begin() + 506);
  EXPECT_EQ(block_on_disk(path_, b.block), expected);

  // The release only marked the header as changed. The checker reads the file itself, so the
  // header has to be written and flushed before the chain can be seen there.
  write_data_file_header();
  support::flush_all_blocks();
  const auto report = testing::check_datafile(path_);
  ASSERT_TRUE(report.ok()) << report.text();
  ASSERT_EQ(report.free_chain.size(), 2u);
  EXPECT_EQ(report.free_chain[0].block, b.block);
  EXPECT_EQ(report.free_chain[1].block, a.block);

  EXPECT_EQ(allocate_owned(), b);
  EXPECT_EQ(allocate_owned(), a);
  EXPECT_TRUE(data_file_header().free_head.empty());
  // With the chain used up, allocation goes back to the never-used mark, which still stands just
  // after c, at block 4.
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, c.block + 1}));
}

TEST_F(DataFileTest, ReleasingTheLastHandedOutBlockLowersTheMarkInstead) {
  open_new();
  allocate_owned();
  const DataLocation last = allocate_owned();
  release_data_block(1, static_cast<std::int32_t>(last.block));
  EXPECT_TRUE(data_file_header().free_head.empty());
  // Blocks 1 and 2 were handed out and the mark stood at 3. Giving back block 2 puts it at 2
  // again, and the free count goes from 2 to 3 without any chain entry.
  EXPECT_EQ(data_file_header().next_never_used[0], static_cast<std::int32_t>(last.block));
  EXPECT_EQ(data_file_header().free_count, 3);
  EXPECT_EQ(block_on_disk(path_, last.block), Block{});
  EXPECT_EQ(allocate_owned(), last);
  write_data_file_header();
}

TEST_F(DataFileTest, ReleaseIgnoresFreeHeaderAndUnknownBlocks) {
  open_new();
  // Block 1 is released while block 2 above it stays in use, so it goes on the chain. A second
  // release of it would link the block to itself if it were not ignored.
  const DataLocation a = allocate_owned();
  allocate_owned();
  release_data_block(1, static_cast<std::int32_t>(a.block));
  const DataFileHeader before = data_file_header();
  // With the flag cleared here, a set flag in the loop below can come only from one of the calls
  // that must be ignored.
  set_header_changed(false);
  struct Case {
    int segment;
    std::int32_t block;
  };
  // The mark stands at 3, so blocks 3 and 4 lie inside the file of 5 blocks but are not in use.
  // Segments are numbered 1 to 10, which puts 0 and 11 just outside the range.
  const Case cases[] = {
      {1, static_cast<std::int32_t>(a.block)},  // already free (owner byte 0)
      {1, 0},                                   // the header block
      {1, 3},                                   // never handed out
      {1, 4},
      {1, -1},
      {0, 1},
      {11, 1},
      {2, 0},  // a segment that does not exist
  };
  const Block header_before = [&] {
    support::flush_all_blocks();
    return block_on_disk(path_, 0);
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segment) + "/" + std::to_string(c.block));
    release_data_block(c.segment, c.block);
    EXPECT_EQ(data_file_header().free_head, before.free_head);
    EXPECT_EQ(data_file_header().free_count, before.free_count);
    EXPECT_EQ(data_file_header().next_never_used, before.next_never_used);
    EXPECT_FALSE(header_changed());
  }
  support::flush_all_blocks();
  EXPECT_EQ(block_on_disk(path_, 0), header_before);
  write_data_file_header();
}

TEST_F(DataFileTest, GrowthGoesInStepsOf20ToTheLimitThenAllocationFails) {
  open_new();
  set_segment_growth_limit(70);
  std::set<std::size_t> sizes;
  std::uint32_t expected_block = 1;
  DataLocation at;
  while (allocate_data_block(at)) {
    ASSERT_EQ(at, (DataLocation{0, 1, expected_block}));
    // An owner byte of 0 means free, so a block taken through the plain allocation call is given
    // its trailer here.
    set_trailer(at, 9, 9);
    ++expected_block;
    sizes.insert(file_blocks());
    // Ends the loop if the growth limit should ever be disregarded.
    ASSERT_LT(expected_block, 100u);
  }
  // The last step is cut short: 65 + 20 would pass the limit of 70, so only 5 blocks are added.
  // Block 0 is the header, so blocks 1 to 69 are handed out and the counter ends at 70.
  EXPECT_EQ(sizes, (std::set<std::size_t>{5, 25, 45, 65, 70}));
  EXPECT_EQ(expected_block, 70u);
  EXPECT_EQ(data_file_header().free_count, 0);

  // A failed allocation changes nothing.
  support::flush_all_blocks();
  const auto bytes = file_bytes(path_);
  EXPECT_FALSE(allocate_data_block(at));
  support::flush_all_blocks();
  EXPECT_EQ(file_bytes(path_), bytes);
}

TEST_F(DataFileTest, TheRealGrowthLimitIs2To19Blocks) {
  EXPECT_EQ(segment_growth_limit(), 524288);
  // A limit above 524288 (2 to the 19th) does not raise the value in force.
  set_segment_growth_limit(600000);
  EXPECT_EQ(segment_growth_limit(), 524288);
}

TEST_F(DataFileTest, FullSegment1AtTheAddressLimitGivesNoBlock) {
  check_at_end_ = false;  // a 256 MB file, sparse on disk; the checker would read it whole
  HeaderSpec spec;
  spec.sizes = {kMaxSegmentBlocks};
  // A mark equal to the segment size means that no block is left unused, so only growth could
  // supply one, and the segment already has its greatest size.
  spec.never_used = {kMaxSegmentBlocks};
  write_segment1(path_, HeaderSpec{});
  // Stretching a small file leaves a hole instead of written data. The header goes in afterwards,
  // so that its size field agrees with the new length.
  std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(kMaxSegmentBlocks) * 512);
  put_block_on_disk(path_, 0, header_image(spec));
  open_existing();
  DataLocation at;
  EXPECT_FALSE(allocate_data_block(at));
  EXPECT_EQ(data_file_header().segment_size[0], kMaxSegmentBlocks);
  EXPECT_EQ(std::filesystem::file_size(path_), static_cast<std::uintmax_t>(kMaxSegmentBlocks) * 512);
}

TEST_F(DataFileTest, OtherSegmentsAreUsedBeforeSegment1Grows) {
  HeaderSpec spec;
  spec.sizes = {3, 0, 4};
  // Segment 1 is used up (mark 3 of 3), segment 2 does not exist, and segment 3 still has its
  // blocks 2 and 3. Only after those two does segment 1 grow, from 3 to 23, and give block 3.
  spec.never_used = {3, 0, 2};
  write_segment1(path_, spec);
  write_blocks(dir_.file("DATA.ZD3"), std::vector<Block>(4));
  // Opened by full name from elsewhere: the segments are found beside the first.
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  ASSERT_TRUE(open_other_segments("DATA.ZD1"));
  read_data_file_header(true);
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 3, 2}));
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 3, 3}));
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, 3}));
  EXPECT_EQ(data_file_header().segment_size[0], 23);
  EXPECT_EQ(data_file_header().segment_size[2], 4);
  // Release in segment 3 chains it with the segment in the pointer.
  release_data_block(3, 2);
  EXPECT_EQ(data_file_header().free_head, (DataLocation{0, 3, 2}));
  write_data_file_header();
}

TEST_F(DataFileTest, DamagedFreeChainIsFatal1032) {
  check_at_end_ = false;
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> head;  // layout 0
    std::uint8_t owner_of_block_2;
    std::array<std::uint8_t, 4> link_of_block_2;
  };
  const Case cases[] = {
      {"head block is in use", {2, 0, 0, 2}, 5, {}},
      {"head links to itself", {2, 0, 0, 2}, 0, {2, 0, 0, 2}},
      {"head links past the handed-out blocks", {2, 0, 0, 2}, 0, {4, 0, 0, 2}},
      {"head links into an absent segment", {2, 0, 0, 2}, 0, {1, 0, 0, 4}},
      {"head is the header block", {0, 0, 0, 2}, 0, {}},
      {"head is beyond the handed-out blocks", {4, 0, 0, 2}, 0, {}},
      {"head beyond the address range of the file", {0xFF, 0xFF, 0x00, 0xE2}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so what the previous case left open or in memory must be gone
    // before the file is replaced.
    reset_everything();
    HeaderSpec spec;
    spec.never_used = {3};
    spec.free_head = c.head;
    spec.extra_free = 1;
    std::vector<Block> blocks(5);
    blocks[0] = header_image(spec);
    blocks[2][510] = c.owner_of_block_2;
    std::copy(c.link_of_block_2.begin(), c.link_of_block_2.end(), blocks[2].begin() + 506);
    write_blocks(path_, blocks);
    open_existing();
    DataLocation at;
    // Each case must fail at the first allocation. For the bad links this means that the link is
    // examined when the block carrying it is taken, not one allocation later when it would be
    // followed.
    EXPECT_EQ(fatal_number([&] { allocate_data_block(at); }), 1032);
  }
}

TEST_F(DataFileTest, ACircularFreeChainIsCaughtWithoutLooping) {
  // Blocks 1 and 2 on the chain, 2 linking back to 1.
  HeaderSpec spec;
  spec.never_used = {3};
  spec.free_head = {2, 0, 0, 2};
  spec.extra_free = 2;
  std::vector<Block> blocks(5);
  blocks[0] = header_image(spec);
  blocks[2][506] = 1, blocks[2][509] = 2;
  blocks[1][506] = 2, blocks[1][509] = 2;
  write_blocks(path_, blocks);
  // The checker walks the whole chain and meets a block for the second time. It runs before the
  // allocations below, which change the blocks.
  const auto report = testing::check_datafile(path_);
  EXPECT_FALSE(report.ok());
  EXPECT_NE(report.text().find("twice"), std::string::npos) << report.text();
  open_existing();
  // The two allocations take block 2 and then block 1, each with a link that looks valid. The head
  // then points to block 2 again, which now has an owner, so the third allocation finds a head in
  // use and stops.
  allocate_owned();
  allocate_owned();
  DataLocation at;
  EXPECT_EQ(fatal_number([&] { allocate_data_block(at); }), 1032);
  check_at_end_ = false;
}

TEST_F(DataFileTest, AllocationRunsUnderTheSemaphoreAndRereadsInMultiUserMode) {
  open_new();
  int held = 0;
  int takes = 0;
  set_data_semaphore_hooks(
      [&](bool wait, bool no_queue) {
        EXPECT_TRUE(wait);
        EXPECT_FALSE(no_queue);
        ++takes;
        ++held;
        support::forget_data_blocks();  // as the real semaphore does
        return true;
      },
      [&](bool release_all) {
        EXPECT_FALSE(release_all);
        --held;
        // Changes have to reach the file before the semaphore is free, since the next holder reads
        // them from there.
        support::flush_all_blocks();
      });
  support::set_dos_multi_user_mode(true);
  allocate_owned();
  EXPECT_EQ(held, 0);
  EXPECT_EQ(takes, 1);

  // Another workstation released block 1 and wrote the header: this one sees it.
  support::flush_all_blocks();
  support::forget_data_blocks();
  HeaderSpec spec;
  spec.never_used = {2};
  spec.free_head = {1, 0, 0, 2};
  spec.extra_free = 1;
  put_block_on_disk(path_, 1, Block{});
  put_block_on_disk(path_, 0, header_image(spec));
  // The header in memory had an empty chain and its mark at 2, so without a fresh read this would
  // give block 2.
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, 1}));
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(data_file_header().free_head.empty());

  // The data files full: the semaphore is still given back.
  set_segment_growth_limit(5);
  allocate_owned();
  allocate_owned();
  allocate_owned();
  DataLocation at;
  EXPECT_FALSE(allocate_data_block(at));
  EXPECT_EQ(held, 0);
  support::set_dos_multi_user_mode(false);
}

TEST_F(DataFileTest, AnInterruptedSemaphoreWaitIsFatal1028) {
  open_new();
  // A take that answers false was never granted, so giving the semaphore back would be wrong; the
  // second hook turns such a call into a test failure.
  set_data_semaphore_hooks([](bool, bool) { return false; }, [](bool) { ADD_FAILURE() << "released"; });
  DataLocation at;
  EXPECT_EQ(fatal_number([&] { allocate_data_block(at); }), 1028);
  EXPECT_EQ(data_file_header().next_never_used[0], 1);
}

// A lock the semaphore holds on byte 0 of block 0 survives growth's commit: another process
// still cannot take it.
TEST_F(DataFileTest, GrowthKeepsTheSemaphoreLock) {
  // With 2 blocks only block 1 is free, so the second allocation must grow the segment, from 2 to
  // 22.
  HeaderSpec spec;
  spec.sizes = {2};
  open_new(spec);
  ASSERT_TRUE(support::lock_block_byte(0, support::kFirstSegmentSlot, 0));
  allocate_owned();
  EXPECT_EQ(allocate_owned(), (DataLocation{0, 1, 2}));  // grew and committed
  EXPECT_EQ(data_file_header().segment_size[0], 22);
  // Such locks belong to a process and do not conflict within it, so only another process can tell
  // whether the lock still holds. POSIX drops them when the owner closes any descriptor of the
  // file, which is why a commit could lose this one. The child answers 0 when its own attempt is
  // refused.
  const pid_t child = testing::fork_process([&] {
    const int fd = ::open(path_.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fd >= 0 && fcntl(fd, F_SETLK, &fl) != 0 ? 0 : 1;
  });
  EXPECT_EQ(testing::exit_code_within(child, 60'000), 0) << "byte 0 was free after growth";
  support::unlock_block_byte(0, support::kFirstSegmentSlot, 0);
}

// A write refused by the file-size limit ends the growth quietly with the blocks written.
TEST_F(DataFileTest, GrowthStopsQuietlyAtAFailedWrite) {
  write_segment1(path_, HeaderSpec{});
  // The size limit applies to a whole process, so it is set in a child, and the number of blocks
  // obtained comes back as the exit code.
  const pid_t child = testing::fork_process(
      [&] {
        // The signal's default action would kill the child; when it is ignored, the write past the
        // limit simply fails.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {12 * 512, 12 * 512};
        setrlimit(RLIMIT_FSIZE, &lim);
        reset_everything();
        if (!support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                     support::DosAccess::kReadWrite))
          return 100;
        read_data_file_header(true);
        int got = 0;
        DataLocation at;
        // The bound keeps the count at 50 or less, apart from the 100 that reports a failed open.
        while (got < 50 && allocate_data_block(at)) {
          set_trailer(at, 3, 3);
          ++got;
        }
        support::flush_all_blocks();
        return got;
      },
      101);
  EXPECT_EQ(testing::exit_code_within(child, 60'000), 11);  // blocks 1-11: the file ends at 12 blocks
  EXPECT_EQ(file_blocks(), 12u);
  const auto report = testing::check_datafile(path_);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.segment_size[0], 12);
  EXPECT_EQ(report.free_count, 0);
  check_at_end_ = false;
}

// ---- Segment files ----

TEST(SegmentNames, LastCharacterBecomesTheSegmentDigit) {
  struct Case {
    const char* first;
    int segment;
    const char* name;
  };
  // Whatever the last character is, it is replaced, even without an extension: DATA becomes DAT2.
  // Segment 10 takes the digit 0, and a number outside 1 to 10 or an empty name gives an empty
  // result.
  const Case cases[] = {
      {"DATA.ZD1", 1, "DATA.ZD1"}, {"DATA.ZD1", 2, "DATA.ZD2"},      {"DATA.ZD1", 9, "DATA.ZD9"},
      {"DATA.ZD1", 10, "DATA.ZD0"}, {"C:\\W\\X.ZD1", 4, "C:\\W\\X.ZD4"}, {"A.Z", 3, "A.3"},
      {"DATA", 2, "DAT2"},          {"DATA.ZD1", 0, ""},               {"DATA.ZD1", 11, ""},
      {"", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_file_name(c.first, c.segment), c.name) << c.first << " " << c.segment;
}

TEST_F(DataFileTest, SegmentsAreFoundAlongTheZelpa5List) {
  HeaderSpec spec;
  // Only segments 1, 2 and 10 have a size. Segment 2 is put in a folder of the list and segment 10
  // beside the first file, so both places must be searched.
  spec.sizes = {5, 2, 0, 0, 0, 0, 0, 0, 0, 3};
  spec.never_used = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_segment1(path_, spec);
  testing::TempDir other;
  write_blocks(other.file("DATA.ZD2"), std::vector<Block>(2));
  write_blocks(dir_.file("DATA.ZD0"), std::vector<Block>(3));
  // The folder that does not exist comes first, to show that the search goes on to the next entry.
  // The override must be in place before the environment values are saved.
  platform::set_env_override("ZELPA5", "/nonexistent;" + other.path().string());
  support::save_environment_values();
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  ASSERT_TRUE(open_other_segments("DATA.ZD1"));
  EXPECT_GT(support::slot_handle(2), 0);
  EXPECT_GT(support::slot_handle(10), 0);
  EXPECT_EQ(support::slot_handle(3), 0);
  // The slot records where it was found (the list's folder, joined DOS-fashion).
  EXPECT_EQ(support::file_slot(2).name.rfind(other.path().string(), 0), 0u) << support::file_slot(2).name;
  EXPECT_NE(support::file_slot(2).name.find("DATA.ZD2"), std::string::npos);
  read_data_file_header(true);
  check_at_end_ = false;  // segment 2 lies elsewhere than the checker looks
}

TEST_F(DataFileTest, AMissingSegmentShows504AndLeavesOnlySegment1Open) {
  HeaderSpec spec;
  // Segments 2 and 3 are both expected, but only the file of segment 2 is created.
  spec.sizes = {5, 2, 2};
  spec.never_used = {1, 0, 0};
  write_segment1(path_, spec);
  write_blocks(dir_.file("DATA.ZD2"), std::vector<Block>(2));
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  platform::clear_message_box_log();
  EXPECT_FALSE(open_other_segments("DATA.ZD1"));
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_NE(platform::message_box_log()[0].text.find("Unable to find the other segments for the data file"),
            std::string::npos);
  // Slot 2 is checked too: although its file exists, it must not stay open once segment 3 is
  // missing.
  for (int n = 2; n <= 10; ++n) EXPECT_EQ(support::slot_handle(n), 0) << n;
  EXPECT_GT(support::slot_handle(1), 0);
  check_at_end_ = false;
}

TEST_F(DataFileTest, ASegmentThatIsOpenAlreadyOpensAgain) {
  HeaderSpec spec;
  spec.sizes = {5, 2};
  spec.never_used = {1, 0};
  write_segment1(path_, spec);
  write_blocks(dir_.file("DATA.ZD2"), std::vector<Block>(2));
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  ASSERT_TRUE(open_other_segments("DATA.ZD1"));
  // Single-user handles deny writing to others; reopening must not trip over its own.
  EXPECT_TRUE(open_segment_file(2, "DATA.ZD1"));
  EXPECT_GT(support::slot_handle(2), 0);
  check_at_end_ = false;
}

TEST_F(DataFileTest, ASingleSegmentFileLooksForNoOtherFile) {
  open_new();
  // A list without a usable folder: a needless search would find nothing and show the message for
  // missing segments, so the empty log proves that none was made.
  platform::set_env_override("ZELPA5", "/nonexistent");
  support::save_environment_values();
  platform::clear_message_box_log();
  EXPECT_TRUE(open_other_segments("DATA.ZD1"));
  EXPECT_TRUE(platform::message_box_log().empty());
  for (int n = 2; n <= 10; ++n) EXPECT_EQ(support::slot_handle(n), 0) << n;
}

}  // namespace
}  // namespace z5::datafile::test
