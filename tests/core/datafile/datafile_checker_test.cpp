// The checker must see the damage it is there to see, or every test that trusts it is blind.
#include "tests/support/datafile_checker.h"

#include "tests/core/datafile/datafile_fixture.h"

namespace z5::datafile::test {
namespace {

// Each case damages a fresh copy of one sound five-block file and looks for a word of the matching
// problem, so a report about something else does not pass.
TEST(DataFileChecker, FindsEachKindOfDamage) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<Block>&);
    const char* expected;  // a word of the problem text
  };
  // Byte 11 is the low byte of the free count, 3 at first: one chained block plus two never used.
  // In the chain case, bytes 506 to 509 of block 2 become 04 00 00 02, segment 1 block 4, and the
  // count rises to match. The directory cases point at block 1, then at block 2, which is already
  // free.
  const Case cases[] = {
      {"sound file", [](std::vector<Block>&) {}, nullptr},
      {"free count one off", [](std::vector<Block>& f) { f[0][11] += 1; }, "free-block count"},
      {"wrong signature", [](std::vector<Block>& f) { f[0][465] = '#'; }, "signature"},
      {"never-used block not zero", [](std::vector<Block>& f) { f[4][100] = 1; }, "never-used"},
      {"free block not zero", [](std::vector<Block>& f) { f[2][510] = 128; }, "byte 510"},
      {"file shorter than its size", [](std::vector<Block>& f) { f.pop_back(); }, "bytes"},
      {"free chain into the never-used range", [](std::vector<Block>& f) { f[2][506] = 4; f[2][509] = 2; f[0][11] += 1; },
       "not a handed-out block"},
      {"directory without its trailer", [](std::vector<Block>& f) { f[0][0] = 1; f[0][3] = 2; }, "trailer"},
      {"directory on the free chain", [](std::vector<Block>& f) { f[0][0] = 2; f[0][3] = 2; }, "also"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    HeaderSpec spec;
    spec.never_used = {3};
    // Low byte first, this is segment 1, block 2. With the mark at 3, block 1 is handed out and
    // blocks 3 and 4 are never used.
    spec.free_head = {2, 0, 0, 2};
    spec.extra_free = 1;
    std::vector<Block> file(5);
    file[0] = header_image(spec);
    file[1][510] = 7;
    c.damage(file);
    write_blocks(dir.file("D.ZD1"), file);
    const auto report = testing::check_datafile(dir.file("D.ZD1"));
    if (c.expected == nullptr) {
      EXPECT_TRUE(report.ok()) << report.text();
      EXPECT_EQ(report.free_chain_length, 1u);
    } else {
      EXPECT_NE(report.text().find(c.expected), std::string::npos) << report.text();
    }
  }
}

TEST(DataFileChecker, ChecksEverySegmentFileAgainstItsSize) {
  testing::TempDir dir;
  HeaderSpec spec;
  spec.sizes = {2, 0, 3};
  spec.never_used = {1, 0, 0};
  std::vector<Block> first(2);
  first[0] = header_image(spec);
  write_blocks(dir.file("D.ZD1"), first);
  EXPECT_NE(testing::check_datafile(dir.file("D.ZD1")).text().find("segment 3 has size 3 but no file"),
            std::string::npos);
  // Segment 3 is entirely never used, so zero blocks satisfy it; segment 2 has size 0 and needs no
  // file.
  write_blocks(dir.file("D.ZD3"), std::vector<Block>(3));
  const auto report = testing::check_datafile(dir.file("D.ZD1"));
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.uses[2].size(), 3u);
  EXPECT_EQ(report.uses[2][0], testing::DataBlockUse::never_used);
  // Handed-out blocks no check knows about count as leaks only when asked.
  spec.never_used = {2, 0, 0};
  // A mark of 2 hands out block 1. The image is rebuilt because the free count drops with it, from
  // 4 to 3.
  first[0] = header_image(spec);
  write_blocks(dir.file("D.ZD1"), first);
  EXPECT_TRUE(testing::check_datafile(dir.file("D.ZD1")).ok());
  EXPECT_FALSE(testing::check_datafile(dir.file("D.ZD1"), {.require_every_block_claimed = true}).ok());
}

}  // namespace
}  // namespace z5::datafile::test
