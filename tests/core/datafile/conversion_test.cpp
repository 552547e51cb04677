// The older data-file layouts, built byte by byte, converted when they are opened: what the
// converted header, directory and file headers hold, and that a declined, refused or failed
// conversion leaves the file as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "core/appfile/charmap.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

namespace pf = z5::platform;

void le16_into(Block& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t le16_of(const Block& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// A low-byte-first pointer with an offset in it.
void pointer_into(Block& b, std::size_t at, std::uint32_t block, std::uint16_t segment, std::uint16_t offset) {
  le16_into(b, at, static_cast<std::uint16_t>(block));
  le16_into(b, at + 2, static_cast<std::uint16_t>(offset | (segment << 9) | ((block >> 16) << 13)));
}

std::string directory_name(const Block& b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + 16 * n + 1), b[16 * n]);
}

// A chained-layout FileHeader block of `slot` with no indexes beyond the record order.
Block chained_header(std::uint8_t slot) {
  Block b{};
  b[0] = slot;
  b[1] = 0;
  return b;
}

class ConversionTest : public OpenDataFileTest {
 protected:
  void SetUp() override {
    OpenDataFileTest::SetUp();
    FileSpec people;
    people.name = "PEOPLE";
    people.number = 1;
    people.fields = {{0, 0, 20}};
    FileSpec towns;
    towns.name = "TOWNS";
    towns.number = 2;
    towns.fields = {{0, 0, 12}};
    use_formats({people, towns});
  }
  static void answer(bool yes) { pf::queue_message_box_answer(pf::MessageBoxAnswer::press(yes ? 1 : 2)); }

  // Version 3: names PEOPLE, TOWNS and ABCDEFG (7 characters, no end byte); files 1 and 2
  // with chained headers in blocks 2 and 3; segment 1 of 6 blocks (4 handed out), and
  // optionally segment 2 of 3 never-used blocks.
  void write_version3(bool two_segments) {
    std::vector<Block> blocks(6);
    Block& b0 = blocks[0];
    std::memcpy(b0.data() + 0, "PEOPLE", 6);
    std::memcpy(b0.data() + 7, "TOWNS", 5);
    std::memcpy(b0.data() + 14, "ABCDEFG", 7);
    pointer_into(b0, 168 + 8 * 1, 2, 1, 5);  // the offset is dropped
    pointer_into(b0, 168 + 8 * 2, 3, 1, 0);
    le16_into(b0, 420, 6);
    le16_into(b0, 440, 4);
    std::uint32_t free = 2;
    if (two_segments) {
      le16_into(b0, 422, 3);
      le16_into(b0, 442, 0);
      free += 3;
    }
    be32_into(b0, 460, free);
    b0[464] = 1;
    b0[465] = 0;
    b0[470] = 0x5A;  // beyond the kept bytes: cleared by the conversion
    blocks[2] = chained_header(1);
    // Connected slots of indexes 2-4 and 11-13 packed three to a word.
    le16_into(blocks[2], 122, static_cast<std::uint16_t>(3 | (0 << 5) | (7 << 10)));
    le16_into(blocks[2], 128, static_cast<std::uint16_t>(1 | (2 << 5) | (31 << 10)));
    blocks[3] = chained_header(2);
    write_blocks(path_, blocks);
    if (two_segments) write_blocks(dir_.file("DATA.ZD2"), std::vector<Block>(3));
  }

  // Marlun: the header's 32-bit numbers low byte first, byte 464 = 1, signature "#"; the
  // directory in block 1 with 60 names of 7 bytes (1 PEOPLE, 40 TOWNS, 60 LAST) and a stray
  // link; the header of slot 1 in block 2, of slot 40 in block 3.
  void write_marlun(std::uint8_t byte464) {
    std::vector<Block> blocks(6);
    Block& b0 = blocks[0];
    pointer_into(b0, 0, 1, 1, 0);
    be32_into(b0, 8, 2);
    b0[16] = 6;  // segment 1 size 6, low byte first
    b0[80] = 4;  // next never-used block 4
    pointer_into(b0, 140 + 4 * 1, 2, 1, 3);
    pointer_into(b0, 140 + 4 * 40, 3, 1, 0);
    b0[464] = byte464;
    b0[465] = '#';
    Block& dir = blocks[1];
    std::memcpy(dir.data() + 0, "PEOPLE", 6);
    std::memcpy(dir.data() + 7 * 39, "TOWNS", 5);
    std::memcpy(dir.data() + 7 * 59, "LAST", 4);
    dir[506] = 0xAB;
    dir[508] = 0xCD;
    dir[509] = 0xEF;
    dir[510] = 255;
    dir[511] = 254;
    blocks[2] = chained_header(1);
    blocks[3] = chained_header(40);
    write_blocks(path_, blocks);
  }
};

TEST_F(ConversionTest, AVersion3DataFileBecomesACurrentOne) {
  write_version3(true);
  answer(true);
  ASSERT_TRUE(open());
  EXPECT_NE(pf::message_box_log().at(0).text.find("not be usable with Zelpa 3"), std::string::npos);
  EXPECT_EQ(file_entry(1).data_file_slot, 1);
  EXPECT_EQ(file_entry(1).header, (DataLocation{0, 1, 2}));
  EXPECT_EQ(file_entry(1).layout, RecordLayout::chained);
  EXPECT_EQ(file_entry(2).data_file_slot, 2);
  EXPECT_EQ(file_entry(2).header, (DataLocation{0, 1, 3}));
  EXPECT_GT(support::slot_handle(2), 0);
  close_data_files();

  const Block b0 = block_on_disk(path_, 0);
  EXPECT_EQ(b0[464], 0);
  EXPECT_EQ(b0[465], '$');
  EXPECT_EQ(b0[470], 0);
  EXPECT_EQ(get_be32(b0, 16 + 4), 3u);  // segment 2
  EXPECT_EQ(get_be32(b0, 80), 6u);      // blocks 4 and 5: the directory and the map block
  // The directory in block 4; the map block took block 5, its full map the first of segment 2.
  EXPECT_EQ((std::array<std::uint8_t, 4>{b0[0], b0[1], b0[2], b0[3]}), (std::array<std::uint8_t, 4>{4, 0, 0, 2}));
  EXPECT_EQ((std::array<std::uint8_t, 4>{b0[144], b0[145], b0[146], b0[147]}),
            (std::array<std::uint8_t, 4>{2, 0, 0, 2}));
  for (int slot = 3; slot <= 60; ++slot) EXPECT_EQ(get_be32(b0, 140 + 4 * static_cast<std::size_t>(slot)), 0u);
  const Block dir = block_on_disk(path_, 4);
  EXPECT_EQ(dir[510], 255);
  EXPECT_EQ(dir[511], 254);
  EXPECT_EQ(directory_name(dir, 0), "PEOPLE");
  EXPECT_EQ(directory_name(dir, 1), "TOWNS");
  EXPECT_EQ(directory_name(dir, 2), "ABCDEFG");
  EXPECT_EQ(dir[16 * 3], 0);
  // The connected slots of indexes 2-13 spread into their words at 126 + 2 × index.
  const Block h = block_on_disk(path_, 2);
  const std::uint16_t expected[12] = {3, 0, 7, 0, 0, 0, 0, 0, 0, 1, 2, 31};
  for (std::size_t i = 2; i <= 13; ++i) EXPECT_EQ(le16_of(h, 126 + 2 * i), expected[i - 2]) << i;
  EXPECT_DATAFILE_VALID(path_);
}

TEST_F(ConversionTest, ADeclinedOrFailedVersion3ConversionChangesNothing) {
  struct Case {
    const char* what;
    bool yes;
    bool remove_segment2;
  };
  const Case cases[] = {{"declined", false, false}, {"segment 2 missing", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_version3(true);
    if (c.remove_segment2) std::filesystem::remove(dir_.file("DATA.ZD2"));
    const auto before = file_bytes(path_);
    pf::clear_message_box_log();
    answer(c.yes);
    EXPECT_FALSE(open());
    EXPECT_EQ(message_shown_containing("Unable to find the other segments"), c.remove_segment2);
    EXPECT_EQ(data_semaphore_count(), 0);
    close_data_files();
    EXPECT_EQ(file_bytes(path_), before);
  }
}

TEST_F(ConversionTest, AMarlunDataFileBecomesACurrentOneKeptUntranslated) {
  write_marlun(1);
  answer(true);
  ASSERT_TRUE(open());
  EXPECT_NE(pf::message_box_log().at(0).text.find("not be usable with Marlun"), std::string::npos);
  EXPECT_EQ(file_entry(1).data_file_slot, 1);
  EXPECT_EQ(file_entry(1).header, (DataLocation{0, 1, 2}));
  EXPECT_EQ(file_entry(2).data_file_slot, 40);
  EXPECT_EQ(file_entry(2).header, (DataLocation{0, 1, 3}));
  // Just converted from Marlun, the text stays as stored.
  EXPECT_TRUE(appfile::charmap_state().data_mapping_off);
  close_data_files();

  const Block b0 = block_on_disk(path_, 0);
  EXPECT_EQ(b0[464], 0);
  EXPECT_EQ(b0[465], '$');
  EXPECT_EQ(get_be32(b0, 80), 6u);  // the second directory block and the map block
  EXPECT_EQ(get_be32(b0, 8), 0u);
  EXPECT_EQ((std::array<std::uint8_t, 4>{b0[144], b0[145], b0[146], b0[147]}),
            (std::array<std::uint8_t, 4>{2, 0, 0, 2}));
  const Block dir = block_on_disk(path_, 1);
  EXPECT_EQ(directory_name(dir, 0), "PEOPLE");
  EXPECT_EQ(dir[16 * 1], 0);
  EXPECT_EQ(dir[kDirTranslated], 1);
  // Names 31-60 went to a second block, which the link now leads to.
  EXPECT_EQ((std::array<std::uint8_t, 4>{dir[506], dir[507], dir[508], dir[509]}),
            (std::array<std::uint8_t, 4>{4, 0, 0, 2}));
  const Block second = block_on_disk(path_, 4);
  EXPECT_EQ(directory_name(second, 9), "TOWNS");
  EXPECT_EQ(directory_name(second, 29), "LAST");
  EXPECT_EQ(block_on_disk(path_, 5)[kCmState], kCmStateSet);
  EXPECT_DATAFILE_VALID(path_);
}

TEST_F(ConversionTest, ARefusedOrDeclinedMarlunConversionChangesNothing) {
  struct Case {
    const char* what;
    std::uint8_t byte464;
    bool yes;
    bool shows_508;
  };
  const Case cases[] = {
      {"declined", 1, false, false},
      {"a Zelpa 3.25 file", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_marlun(c.byte464);
    const auto before = file_bytes(path_);
    pf::clear_message_box_log();
    answer(c.yes);
    EXPECT_FALSE(open());
    EXPECT_EQ(message_shown_containing("Please convert on the Mac first!"), c.shows_508);
    close_data_files();
    EXPECT_EQ(file_bytes(path_), before);
  }
}

}  // namespace
}  // namespace z5::datafile::test
