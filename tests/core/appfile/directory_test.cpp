/*
 * Exercises adding, finding, renaming, deleting and forgetting formats in an application file
 * whose bytes the tests can read and edit directly. Changes go through the directory requests, and
 * their outcome is checked twice: by the lookup functions and on the device bytes. A refused add
 * returns block 0, leaves those bytes identical and puts its error in the out parameter that
 * otherwise carries a file format's number. Lookups work on a cached directory, so bytes changed
 * behind it show only after the cache is reset or the directory forgotten.
 */
#include "tests/core/appfile/appfile_fixture.h"
#include "tests/support/test_services.h"

namespace z5::appfile::test {
namespace {

class DirectoryTest : public AppFileTest {
 protected:
  // The names stay in the order the checker reports them and are not sorted here, so comparing
  // with a literal list tests the order as well as the set.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : check().entries) out.push_back(e.name);
    return out;
  }
};

TEST_F(DirectoryTest, AddKeepsNamesSortedBytewise) {
  use_empty();
  // The insertion order is deliberately unsorted. \xC4X must come last because bytes compare as
  // unsigned: as a signed char, 0xC4 would be negative and sort before "A".
  for (const char* n : {"B", "A", "AB", "b", "\xC4X", "AA"}) ASSERT_NE(add(n), 0) << n;
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "AA", "AB", "B", "b", "\xC4X"}));
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));

  struct Lookup {
    const char* name;
    bool found;
  };
  // The misses probe different places: the empty name sorts before everything, "ABC" extends the
  // existing "AB", and "C" falls between "B" and "b".
  for (const Lookup& l : {Lookup{"AB", true}, Lookup{"ABC", false}, Lookup{"", false}, Lookup{"\xC4X", true}, Lookup{"C", false}}) {
    const auto r = find_format_by_name(l.name);
    EXPECT_EQ(r.first_block != 0, l.found) << l.name;
    EXPECT_EQ(r.kind, l.found ? kKindMenu : 0) << l.name;
    if (l.found) {
      EXPECT_EQ(r.description, std::string("about ") + l.name);
    }
  }
}

TEST_F(DirectoryTest, AddedFormatIsTwentySixBytesWithTheMatchingStamp) {
  use_empty();
  set_stamp_modulus(0x12345678u);
  const std::uint16_t block = add("NEW", kKindReport);
  const auto stream = z5::testing::read_format_stream(device_.bytes(), block);
  // The expected stream is written at plain numeric offsets instead of through the header type, so
  // a mistake in that type cannot cancel itself out here.
  std::vector<std::uint8_t> expected(26, 0);
  expected[1] = kKindReport;
  put16(expected, 2, 1);
  put16(expected, 4, block);
  put16(expected, 6, 24);
  put32(expected, 12, 1);
  put32(expected, 20, 1);
  EXPECT_EQ(stream, expected);
  const auto& b = device_.bytes();
  EXPECT_EQ(b[std::size_t{block} * kBlockSize + kKindOffset], kKindReport);
  EXPECT_EQ(b[std::size_t{block} * kBlockSize + kFirstMarkOffset], 1);
  const auto report = check();
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].stamp, format_alteration_stamp(block));
  // The report was taken under the earlier modulus. Changing the modulus alters what the function
  // computes for the same block, so the stamp already stored no longer matches.
  set_stamp_modulus(0x12345679u);
  EXPECT_NE(report.entries[0].stamp, format_alteration_stamp(block));
}

TEST_F(DirectoryTest, FindByBlockRenameAndDelete) {
  use_empty();
  const std::uint16_t b = add("B");
  const std::uint16_t a = add("A");
  const std::uint16_t c = add("C");
  auto r = find_format_by_block(b);
  EXPECT_EQ(r.name, "B");
  EXPECT_EQ(r.kind, kKindMenu);
  EXPECT_EQ(find_format_by_block(999).kind, 0);
  EXPECT_EQ(find_format_by_block(999).name, "");

  // Entries are in name order, so B is at index 1 among A, B, C. Renamed to D it moves to index 2,
  // and its stamp must move with it unchanged.
  const auto stamp_before = check().entries[1].stamp;
  DirectoryRequest rename;
  rename.first_block = b;
  rename.name = "D";
  rename.description = "a much longer description than before";
  format_directory(kDirRename, rename);
  EXPECT_EQ(rename.kind, kKindMenu);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(check().entries[2].stamp, stamp_before);
  EXPECT_EQ(find_format_by_name("B").first_block, 0);
  EXPECT_EQ(find_format_by_name("D").first_block, b);
  EXPECT_EQ(find_format_by_name("D").description, rename.description);
  EXPECT_EQ(find_format_by_name("A").description, "about A");
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));

  ASSERT_EQ(resize_and_save(a, 3000), 0);
  // Read after A has grown, so the difference of 6 counts the blocks the deletion gives back and
  // not those the growth took.
  const std::uint16_t free_before = header16(kAppFreeCount);
  DirectoryRequest del;
  del.first_block = a;
  format_directory(kDirDelete, del);
  EXPECT_EQ(del.kind, kKindMenu);
  EXPECT_EQ(header16(kAppFreeCount), free_before + 6);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(find_format_by_name("C").first_block, c);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

TEST_F(DirectoryTest, The2001stEntryIsRefusedAndChangesNothing) {
  z5::testing::AppFileBuilder b;
  for (int i = 0; i < kMaxEntries; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%04d", i);
    b.add_sized(name, kKindMenu, 30);
  }
  // Leaves blocks to spare, so the refusal comes from the entry limit and not from lack of space,
  // which reports the same 1005.
  b.set_never_used_blocks(5);
  use(b);
  ASSERT_TRUE(check().ok()) << check().text();
  const auto before = device_.bytes();
  int number = 0;
  EXPECT_EQ(add("EXTRA", kKindMenu, &number), 0);
  EXPECT_EQ(number, 1005);
  EXPECT_EQ(device_.bytes(), before);
  EXPECT_EQ(find_format_by_name("EXTRA").first_block, 0);
  EXPECT_EQ(find_format_by_name("F1999").kind, kKindMenu);
}

TEST_F(DirectoryTest, AFullFileRefusesTheAdd) {
  z5::testing::AppFileBuilder b;
  b.add_sized("ONLY", kKindMenu, 30);
  use(b);
  // A file at 64000 blocks with none free.
  auto& bytes = device_.bytes();
  // The size and the header fields have to agree: with the next unused block equal to the total
  // and a free count of 0, neither source can supply a block.
  bytes.resize(std::size_t{64000} * kBlockSize);
  put16(bytes, kAppTotalBlocks, 64000);
  put16(bytes, kAppNextUnused, 64000);
  put16(bytes, kAppFreeCount, 0);
  const auto before = bytes;
  int number = 0;
  EXPECT_EQ(add("MORE", kKindMenu, &number), 0);
  EXPECT_EQ(number, 1005);
  EXPECT_TRUE(device_.bytes() == before);
}

TEST_F(DirectoryTest, FileFormatNumbers) {
  use_empty();
  int n = 0;
  const std::uint16_t first = add("FILE01", kKindFileFormat, &n);
  EXPECT_EQ(n, 1);
  add("MENU", kKindMenu, &n);
  // Formats of other kinds take no number and report 0, so the menu does not disturb the numbering
  // of the file formats.
  EXPECT_EQ(n, 0);
  // Number 2 is taken in the open application's file table: it is dropped and the lowest
  // free number is used.
  z5::testing::test_services().file_table_numbers.taken = [](int k) { return k == 2; };
  add("FILE02", kKindFileFormat, &n);
  EXPECT_EQ(n, 3);
  z5::testing::test_services().file_table_numbers.taken = nullptr;
  // 2 was the last number handed out (and dropped); 3, the next, is used: the lowest free
  // number comes instead.
  add("FILE03", kKindFileFormat, &n);
  EXPECT_EQ(n, 2);
  // Numbers 1, 2 and 3 are held by now, so the loop continues at 4 and fills the range up to 99
  // without a gap.
  for (int i = 4; i <= 99; ++i) {
    add("G" + std::to_string(i), kKindFileFormat, &n);
    ASSERT_EQ(n, i);
  }
  // The 100th file format.
  const auto before = device_.bytes();
  EXPECT_EQ(add("G100", kKindFileFormat, &n), 0);
  EXPECT_EQ(n, 1054);
  EXPECT_TRUE(device_.bytes() == before);
  // A deleted file format's number is used again.
  DirectoryRequest del;
  // With all 99 numbers in use, deleting the first format leaves 1 as the only free number, so the
  // next add can get no other.
  del.first_block = first;
  format_directory(kDirDelete, del);
  EXPECT_EQ(del.file_number, 1);
  add("AGAIN", kKindFileFormat, &n);
  EXPECT_EQ(n, 1);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

TEST_F(DirectoryTest, ForgetWhileInUseMarksStaleAndReloads) {
  z5::testing::AppFileBuilder one;
  one.add_sized("A", kKindMenu, 40);
  use(one);
  const int held = load_format(kDirectory);
  // The use count is what makes the forget below keep this slot; once the use has ended, the same
  // request empties it.
  use_format(held);
  EXPECT_EQ(find_format_by_name("B").first_block, 0);
  // Another workstation adds "B"; the file on disk now lists both.
  z5::testing::AppFileBuilder two;
  two.add_sized("A", kKindMenu, 40);
  two.add_sized("B", kKindMenu, 40);
  use(two);
  EXPECT_EQ(find_format_by_name("B").first_block, 0);  // still the cached copy
  DirectoryRequest none;
  format_directory(kDirForget, none);
  // The holder's slot is kept, not freed under it.
  EXPECT_TRUE(format_slot(held).stale);
  EXPECT_EQ(format_slot(held).first_block, 0);
  EXPECT_TRUE(format_slot_loaded(held));
  // The refusal matters because a save from this slot would replace the directory listing both
  // formats with the old one listing only A.
  EXPECT_EQ(save_format(held), 1052);  // changes made on the old copy never reach the disk
  EXPECT_EQ(find_format_by_name("B").first_block, two.first_block(1));
  // The reload goes into the slot the holder already has, so its slot number stays valid. The use
  // count is still 1: the holder's use outlives the reload, and loading adds none.
  EXPECT_EQ(load_format(kDirectory), held);
  EXPECT_FALSE(format_slot(held).stale);
  EXPECT_EQ(format_slot(held).use_count, 1);
  end_format_use(held);
  // Unused, the directory's slot is simply emptied.
  format_directory(kDirForget, none);
  EXPECT_EQ(find_cached_format(kDirectory), 0);
}

TEST_F(DirectoryTest, DeletingAFormatInUseDetachesItsSlot) {
  use_empty();
  const std::uint16_t a = add("A");
  // Holds the format in use until the test ends, so the deletion has to detach the slot instead of
  // emptying it. The refused save then keeps the old contents out of blocks that no longer belong
  // to the format.
  FormatUse use(a);
  DirectoryRequest del;
  del.first_block = a;
  format_directory(kDirDelete, del);
  EXPECT_EQ(find_cached_format(a), 0);
  EXPECT_TRUE(format_slot_loaded(use.slot()));
  EXPECT_EQ(save_format(use.slot()), 1052);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

TEST_F(DirectoryTest, DamagedDirectoriesAreRefused) {
  use_empty();
  add("A");
  add("B");
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    int bytes;
  };
  // Each case damages one field of a valid directory with two entries: a count of 3 is one more
  // than part 0 holds, and 2001 is one above the limit.
  const Case cases[] = {
      {"count beyond part 0", kAppEntryCount, 3, 2},
      {"count above 2000", kAppEntryCount, 2001, 2},
      {"huge part 1", kHdrPartSize0 + 4, 0x7FFFFFFFu, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto saved = device_.bytes();
    if (c.bytes == 2)
      put16(device_.bytes(), c.offset, static_cast<std::uint16_t>(c.value));
    else
      put32(device_.bytes(), c.offset, c.value);
    // Without this the lookup would be answered from the cached directory and never read the
    // damaged bytes.
    reset_format_cache();
    EXPECT_EQ(fatal_number([] { find_format_by_name("A"); }), 55);
    device_.bytes() = saved;
  }
  // A name offset beyond part 1 reads as an empty name, never beyond the image.
  reset_format_cache();
  // The damage and the lookup use the same entry, at byte 128. Its block number is intact, so the
  // entry is still found and only its name comes back empty.
  put32(device_.bytes(), 128 + kEntNameOffset, 100000);
  EXPECT_EQ(find_format_by_block(get16(device_.bytes(), 128 + kEntFirstBlock)).name, "");
}

}  // namespace
}  // namespace z5::appfile::test
