// Opening and closing data files in single-user mode: a new data file and its round trip,
// what closing forgets, the directory's old repeated name, the segment files, the signature,
// and the character-map block in each of its states.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/appfile/charmap.h"
#include "core/support/blocks.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

namespace ap = z5::appfile;

std::string directory_name(const Block& b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + 16 * n + 1), b[16 * n]);
}

TEST_F(OpenDataFileTest, ANewDataFileGetsItsMapBlockAndATranslatedDirectory) {
  write_new_data_file(path_);
  use_one_format();
  ASSERT_TRUE(open());
  EXPECT_TRUE(data_files_open());
  EXPECT_EQ(file_entry(1).data_file_slot, 0);  // no file of that name yet

  const Block b0 = disk(0);
  // The map block is block 2, the full map block 3: two of the 18 free blocks are gone.
  EXPECT_EQ(get_be32(b0, 8), 16u);
  EXPECT_EQ((std::array<std::uint8_t, 4>{b0[468], b0[469], b0[470], b0[471]}),
            (std::array<std::uint8_t, 4>{2, 0, 0, 2}));
  const Block map_block = disk(2);
  EXPECT_EQ(map_block[510], 255);
  EXPECT_EQ(map_block[511], 252);
  EXPECT_EQ(map_block[kCmState], kCmStateFullMap);
  EXPECT_EQ((std::array<std::uint8_t, 4>{map_block[506], map_block[507], map_block[508], map_block[509]}),
            (std::array<std::uint8_t, 4>{3, 0, 0, 2}));
  const Block full = disk(3);
  EXPECT_EQ(full[510], 255);
  EXPECT_EQ(full[511], 252);
  ap::CharacterMap defaults = ap::identity_char_map();
  ap::load_default_char_map(defaults);
  EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), full.begin()));
  // The map and the order are in force; the stored order lists stored codes, the one in
  // force the characters they show.
  EXPECT_EQ(ap::charmap_state().current_map, defaults);
  EXPECT_FALSE(ap::charmap_state().data_mapping_off);
  for (std::size_t k = 0; k < 256; ++k) EXPECT_EQ(ap::charmap_state().current_order[k], defaults[map_block[k]]) << k;
  EXPECT_EQ(disk(1)[kDirTranslated], 1);
  EXPECT_TRUE(data_file_has_own_map());

  // The application file remembers the data file's full name.
  const auto& app = device_.bytes();
  const std::string& full_name = support::file_slot(1).name;
  ASSERT_EQ(app[46], full_name.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(app.data() + 47), full_name.size()), full_name);
}

TEST_F(OpenDataFileTest, ReopeningBindsTheSameFileAndChangesNoByte) {
  write_new_data_file(path_);
  use_one_format();
  ASSERT_TRUE(open());
  ASSERT_NE(lock_file_control_block(1, false), nullptr);  // the file gets its slot and header
  unlock_file_control_block(1);
  const DataLocation header = file_entry(1).header;
  EXPECT_EQ(file_entry(1).data_file_slot, 1);
  close_data_files();
  EXPECT_DATAFILE_VALID(path_);
  const auto before = file_bytes(path_);
  EXPECT_EQ(directory_name(block_on_disk(path_, 1), 0), "PEOPLE");

  ASSERT_TRUE(open());
  EXPECT_EQ(file_entry(1).data_file_slot, 1);
  EXPECT_EQ(file_entry(1).header, header);
  EXPECT_EQ(file_entry(1).control_block, nullptr);
  close_data_files();
  EXPECT_EQ(file_bytes(path_), before);
}

TEST_F(OpenDataFileTest, ClosingForgetsControlBlocksPositionsAndConnections) {
  FileSpec people;
  people.name = "PEOPLE";
  people.number = 1;
  people.connections[0] = 2;
  people.fields = {{0, 0, 20, true}};
  FileSpec towns;
  towns.name = "TOWNS";
  towns.number = 2;
  towns.fields = {{0, 0, 12, true}};
  use_formats({people, towns});

  // Data file A: PEOPLE in slot 1, TOWNS in slot 2.
  write_new_data_file(path_);
  ASSERT_TRUE(open());
  ASSERT_NE(lock_file_control_block(1, false), nullptr);
  unlock_file_control_block(1);
  set_main_file(1);
  EXPECT_EQ(connection_of(2), 1);
  FileEntry& e = file_entry(1);
  e.current = DataLocation{3, 1, 9};
  e.has_record = true;
  e.settled = false;
  e.locked = DataLocation{3, 1, 9};
  close_data_files();
  for (int f : {1, 2}) {
    const FileEntry& x = file_entry(f);
    EXPECT_EQ(x.control_block, nullptr) << f;
    EXPECT_TRUE(x.current.empty()) << f;
    EXPECT_TRUE(x.locked.empty()) << f;
    EXPECT_FALSE(x.has_record) << f;
    EXPECT_EQ(x.data_file_slot, 0) << f;
    EXPECT_TRUE(x.header.empty()) << f;
  }
  EXPECT_EQ(connection_of(2), 0);
  EXPECT_EQ(main_file(), 1);
  EXPECT_TRUE(data_file_header().workstation_block.empty());
  EXPECT_EQ(data_file_header().segment_size[0], 0);

  // Data file B names TOWNS first, so the slots differ from A's.
  set_main_file(0);
  const std::string other = dir_.file("OTHER.ZD1");
  write_new_data_file(other);
  ASSERT_TRUE(open(other));
  ASSERT_NE(lock_file_control_block(2, false), nullptr);
  unlock_file_control_block(2);
  close_data_files();
  // Made the main file while no data file is open, PEOPLE's control block comes from its
  // format: its connection names no slot.
  set_main_file(1);
  ASSERT_NE(file_entry(1).control_block, nullptr);
  ASSERT_TRUE(open(other));
  // The main file is set again on opening: PEOPLE gets its header and index roots in B.
  ASSERT_NE(file_entry(1).control_block, nullptr);
  EXPECT_EQ(file_entry(2).data_file_slot, 1);
  EXPECT_EQ(file_entry(1).data_file_slot, 2);
  EXPECT_EQ(connection_of(2), 1);
  const FileControlBlock& cb = *file_entry(1).control_block;
  EXPECT_EQ(cb.index(2).field_or_slot, 1);  // the connection leads to TOWNS' slot in B
  support::flush_all_blocks();
  for (int i = 1; i <= cb.index_count; ++i) {
    const Block node = block_on_disk(other, cb.index(i).root.block);
    EXPECT_EQ(node[510], 2) << i;
    EXPECT_EQ(node[511], i) << i;
  }
  close_data_files();
  EXPECT_DATAFILE_VALID(other);
  EXPECT_DATAFILE_VALID(path_);
}

TEST_F(OpenDataFileTest, OnlyANonEmptyName31RepeatingName30MovesTheNamesDown) {
  struct Case {
    const char* name30;
    const char* name31;
    int expected_slot;  // where the file named "B" (stored as name 32) is bound
  };
  const Case cases[] = {
      {"A", "A", 31},  // the older directory's repeated name: names 32-60 move down
      {"", "", 32},    // two free entries are not a repeated name
      {"A", "C", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name30) + "/" + c.name31);
    write_new_data_file(path_);
    FileSpec b;
    b.name = "B";
    b.number = 1;
    b.fields = {{0, 0, 8}};
    use_formats({b});
    ASSERT_TRUE(open());
    std::array<std::string, 60> names;
    names[29] = c.name30;
    names[30] = c.name31;
    names[31] = "B";
    save_directory_names(names);
    close_data_files();
    ASSERT_TRUE(open());
    EXPECT_EQ(file_entry(1).data_file_slot, c.expected_slot);
    close_data_files();
  }
}

// ---- Segments ----

class SegmentOpenTest : public OpenDataFileTest {
 protected:
  // Segment 1 as a new data file, segments 2 to `segments` of 2 zero blocks each in the header.
  void write_segmented(const std::string& first, int segments) {
    write_new_data_file(first);
    Block b0 = block_on_disk(first, 0);
    for (int n = 2; n <= segments; ++n) be32_into(b0, 16 + 4 * static_cast<std::size_t>(n - 1), 2);
    be32_into(b0, 8, static_cast<std::uint32_t>(18 + 2 * (segments - 1)));
    put_block_on_disk(first, 0, b0);
  }
  static std::string segment_path(const std::string& first, int n) {
    return first.substr(0, first.size() - 1) + static_cast<char>('0' + n % 10);
  }
};

TEST_F(SegmentOpenTest, AllTenSegmentsAreFoundBesideTheFirst) {
  write_segmented(path_, 10);
  for (int n = 2; n <= 10; ++n) write_blocks(segment_path(path_, n), std::vector<Block>(2));
  use_one_format();
  ASSERT_TRUE(open());
  for (int n = 2; n <= 10; ++n) {
    EXPECT_GT(support::slot_handle(n), 0) << n;
    EXPECT_EQ(support::file_slot(n).name.back(), static_cast<char>('0' + n % 10)) << n;
  }
  close_data_files();
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(support::slot_handle(n), 0) << n;
  EXPECT_DATAFILE_VALID(path_);
}

TEST_F(SegmentOpenTest, SegmentsAreLookedForBesideTheFirstThenAlongZelpa5) {
  // The current directory is neither of the two folders.
  testing::TempDir elsewhere, listed;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  write_segmented(path_, 3);
  write_blocks(segment_path(path_, 2), std::vector<Block>(2));
  write_blocks(listed.file("DATA.ZD3"), std::vector<Block>(2));
  platform::set_env_override("ZELPA5", listed.path().string());
  support::save_environment_values();
  use_one_format();
  const bool opened = open();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(opened);
  EXPECT_EQ(support::file_slot(2).name, segment_path(path_, 2));
  std::string found = support::file_slot(3).name;
  std::replace(found.begin(), found.end(), '\\', '/');
  EXPECT_EQ(found, listed.file("DATA.ZD3"));
  check_at_end_ = false;  // segment 3 lies where the checker does not look
}

TEST_F(SegmentOpenTest, AMissingSegment3Shows504AndLeavesOnlyTheFirstOpen) {
  write_segmented(path_, 3);
  write_blocks(segment_path(path_, 2), std::vector<Block>(2));
  use_one_format();
  platform::clear_message_box_log();
  EXPECT_FALSE(open());
  EXPECT_TRUE(message_shown_containing("Unable to find the other segments for the data file"));
  EXPECT_GT(support::slot_handle(1), 0);
  for (int n = 2; n <= 10; ++n) EXPECT_EQ(support::slot_handle(n), 0) << n;
  EXPECT_FALSE(data_files_open());
  EXPECT_EQ(data_semaphore_count(), 0);
  close_data_files();
}

TEST_F(OpenDataFileTest, AnUnknownSignatureShows508WithOnlyAnOkButton) {
  for (const std::array<std::uint8_t, 2> bytes : {std::array<std::uint8_t, 2>{0, 'X'}, {0, 0}, {2, 0}}) {
    write_new_data_file(path_);
    Block b0 = block_on_disk(path_, 0);
    b0[464] = bytes[0];
    b0[465] = bytes[1];
    put_block_on_disk(path_, 0, b0);
    const auto before = file_bytes(path_);
    platform::clear_message_box_log();
    EXPECT_FALSE(open());
    ASSERT_EQ(platform::message_box_log().size(), 1u);
    EXPECT_NE(platform::message_box_log()[0].text.find("Please convert on the Mac first!"), std::string::npos);
    EXPECT_EQ(platform::message_box_log()[0].buttons.size(), 1u);
    EXPECT_GT(support::slot_handle(1), 0);
    close_data_files();
    EXPECT_EQ(file_bytes(path_), before);
  }
}

// ---- The character map kept with the data file ----

TEST_F(OpenDataFileTest, WithSwitchANamesAreKeptUntranslated) {
  const std::string name = "CAF\xC9";
  ap::CharacterMap defaults = ap::identity_char_map();
  ap::load_default_char_map(defaults);
  ASSERT_NE(ap::stored_code(defaults, 0xC9), 0xC9);  // the map would change this name

  struct Case {
    bool switch_a;
    std::uint8_t stored_last;
    std::uint8_t state;
    std::uint32_t free_after;
  };
  const Case cases[] = {
      // One or two map blocks, then the file's header and its two index roots.
      {true, 0xC9, kCmStateSet, 18 - 1 - 3},
      {false, ap::stored_code(defaults, 0xC9), kCmStateFullMap, 18 - 2 - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_a ? "/A" : "mapped");
    ap::reset_charmap_state();
    write_new_data_file(path_);
    use_one_format(name);
    set_untranslated_data_option(c.switch_a);
    ASSERT_TRUE(open());
    EXPECT_EQ(ap::charmap_state().data_mapping_off, c.switch_a);
    ASSERT_NE(lock_file_control_block(1, false), nullptr);
    unlock_file_control_block(1);
    close_data_files();
    const Block dir = block_on_disk(path_, 1);
    ASSERT_EQ(dir[0], 4);
    EXPECT_EQ(dir[4], c.stored_last);
    const Block map_block = block_on_disk(path_, 2);
    EXPECT_EQ(map_block[kCmState], c.state);
    if (c.switch_a) {
      EXPECT_EQ(map_block[509], 0);  // no second block: the link is empty
    }
    EXPECT_EQ(get_be32(block_on_disk(path_, 0), 8), c.free_after);

    // Opened again without the switch, the block decides: the file is found by its name.
    set_untranslated_data_option(false);
    ASSERT_TRUE(open());
    EXPECT_EQ(ap::charmap_state().data_mapping_off, c.switch_a);
    EXPECT_EQ(file_entry(1).data_file_slot, 1);
    close_data_files();
    EXPECT_DATAFILE_VALID(path_);
  }
}

TEST_F(OpenDataFileTest, AStoredMapBlockIsSettledByItsState) {
  ap::CharacterMap defaults = ap::identity_char_map();
  ap::load_default_char_map(defaults);
  ap::CharacterMap earlier = ap::identity_char_map();
  for (int c = 128; c < 256; ++c) earlier[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(383 - c);

  struct Case {
    const char* what;
    bool high_byte_first;
    std::uint8_t state;
    std::uint8_t byte506;
    bool mapping_off;
    std::uint8_t state_after;
    const ap::CharacterMap* map;  // the map in force afterwards; null = unchanged
  };
  const Case cases[] = {
      {"new, low byte first", false, kCmStateNew, 0, true, kCmStateSet, nullptr},
      {"set, low byte first", false, kCmStateSet, 0, true, kCmStateSet, nullptr},
      {"earlier form", false, kCmStateNew, 7, false, kCmStateFullMap, &earlier},
      {"set, high byte first", true, kCmStateSet, 0, false, kCmStateFullMap, &defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ap::reset_charmap_state();
    Block map_block{};
    for (int k = 0; k < 256; ++k) map_block[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
    for (int k = 128; k < 256; ++k) map_block[static_cast<std::size_t>(k + 128)] = earlier[static_cast<std::size_t>(k)];
    map_block[kCmState] = c.state;
    map_block[506] = c.byte506;
    map_block[510] = 255;
    map_block[511] = 252;
    write_data_file_with(path_, c.high_byte_first, {map_block}, 2);
    use_one_format();
    ASSERT_TRUE(open());
    EXPECT_EQ(ap::charmap_state().data_mapping_off, c.mapping_off);
    const Block after = disk(2);
    EXPECT_EQ(after[kCmState], c.state_after);
    if (c.map != nullptr) {
      EXPECT_EQ(ap::charmap_state().current_map, *c.map);
      const DataLocation second = load_data_pointer(after, kCmLink);
      ASSERT_FALSE(second.empty());
      const Block full = disk(second.block);
      EXPECT_TRUE(std::equal(c.map->begin(), c.map->end(), full.begin()));
      // The order in force is the stored one read through the map.
      EXPECT_EQ(ap::charmap_state().current_order[200], (*c.map)[200]);
    } else {
      EXPECT_EQ(ap::charmap_state().current_map, ap::identity_char_map());
    }
    close_data_files();
    EXPECT_DATAFILE_VALID(path_);
  }
}

TEST_F(OpenDataFileTest, AFullMapBlockIsReadUnlessTheApplicationHasItsOwn) {
  ap::CharacterMap stored = ap::identity_char_map();
  stored[0xE0] = 0x41;
  Block map_block{};
  map_block[kCmState] = kCmStateFullMap;
  map_block[506] = 3;  // block 3, segment 1, low byte first
  map_block[509] = 2;
  map_block[510] = 255;
  map_block[511] = 252;
  Block full{};
  std::copy(stored.begin(), stored.end(), full.begin());
  full[510] = 255;
  full[511] = 252;
  for (const bool app_map : {false, true}) {
    SCOPED_TRACE(app_map);
    ap::reset_charmap_state();
    ap::CharacterMap own = ap::identity_char_map();
    own[0xE1] = 0x42;
    if (app_map) {
      ap::charmap_state().current_map = own;
      ap::set_app_uses_own_mac_map(true);
    }
    write_data_file_with(path_, false, {map_block, full}, 2);
    use_one_format();
    ASSERT_TRUE(open());
    EXPECT_FALSE(ap::charmap_state().data_mapping_off);
    EXPECT_EQ(ap::charmap_state().current_map, app_map ? own : stored);
    EXPECT_EQ(disk(3), full);  // the stored map is left as it is
    close_data_files();
  }
}

}  // namespace
}  // namespace z5::datafile::test
