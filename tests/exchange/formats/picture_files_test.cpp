// The picture file readers: every size a header claims against the bytes really there.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "core/support/dos_files.h"
#include "exchange/formats/picture_files.h"
#include "platform/ui/msgbox.h"
#include "tests/support/temp_dir.h"

namespace z5::exchange {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of `v` with the low byte first, so 64014 (0xFA0E) becomes 0E FA. Higher
// bits are dropped, and both bytes must already exist in `b`, since `[]` does not grow it.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A "BM" file of `total` bytes whose header claims `claimed` and whose info header is `info`.
Bytes bm_file(std::size_t total, std::uint32_t claimed, std::uint32_t info = 40) {
  Bytes b(total, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, claimed);
  // The info header's size field follows the 14-byte file header and fills bytes 14 to 17. Shorter
  // files, such as the 10-byte case, have no room for it, and writing it would run past the
  // vector.
  if (total >= 18) put32(b, 14, info);
  return b;
}

// Builds a 16-byte header followed by `bits` zero bytes. `bits` is what the file really holds,
// independent of what the header fields claim, so a case can make the two disagree. Bytes 0 to 3
// stay zero, which keeps the file from starting with "BM".
Bytes device_file(std::uint32_t width, std::uint32_t height, std::uint32_t row, int planes, int bpp, std::size_t bits) {
  Bytes b(16 + bits, 0);
  put16(b, 4, width);
  put16(b, 6, height);
  put16(b, 8, row);
  b[10] = static_cast<std::uint8_t>(planes);
  b[11] = static_cast<std::uint8_t>(bpp);
  return b;
}

// An accepted DIB is everything after the 14-byte file header, whatever size is claimed: 100 bytes
// give 86. Device bits are row bytes times height times planes: 2 * 4 * 1 = 8, so 7 bytes are too
// few. A row of 2 bytes holds 16 one-bit pixels, so a width of 17 does not fit.
TEST(PictureFiles, BitmapHeadersAgainstTheRealSizes) {
  struct Case {
    const char* what;
    Bytes file;
    BitmapFile::Kind kind;
    int message;
    std::size_t size;  // of the DIB or the bits
  } const cases[] = {
      {"a DIB of exactly 64,000 bytes", bm_file(64014, 64014), BitmapFile::Kind::dib, 0, 64000},
      {"one byte more", bm_file(64015, 64015), BitmapFile::Kind::none, kMessagePictureTooBig, 0},
      {"a header claiming 4 GB of a small file", bm_file(100, 0xFFFFFFFF), BitmapFile::Kind::dib, 0, 86},
      {"a header claiming less than a header", bm_file(100, 3), BitmapFile::Kind::dib, 0, 86},
      {"a claim below the file's size (padding)", bm_file(120, 100), BitmapFile::Kind::dib, 0, 86},
      {"a core header", bm_file(60, 60, 12), BitmapFile::Kind::dib, 0, 46},
      {"a version-5 header", bm_file(200, 200, 124), BitmapFile::Kind::dib, 0, 186},
      {"an unknown info header", bm_file(100, 100, 41), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"an info header longer than the file", bm_file(60, 60, 124), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"cut inside the file header", bm_file(10, 10), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"one byte", Bytes{'B'}, BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"a device bitmap", device_file(16, 4, 2, 1, 1, 8), BitmapFile::Kind::device, 0, 8},
      {"a device bitmap whose bits overflow 32 bits", device_file(100, 65535, 65535, 255, 1, 10),
       BitmapFile::Kind::none, kMessagePictureTooBig, 0},
      {"a device bitmap cut short", device_file(16, 4, 2, 1, 1, 7), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"rows too narrow for their pixels", device_file(17, 4, 2, 1, 1, 8), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"no planes", device_file(16, 4, 2, 0, 1, 8), BitmapFile::Kind::none, kMessageBadDisk, 0},
      {"a device header cut short", Bytes(15, 1), BitmapFile::Kind::none, kMessageBadDisk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BitmapFile got = parse_bitmap_file(c.file);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.message, c.message);
    // For a refused file this compares `bits`, so the expected 0 also checks that no bits are
    // handed back with the message.
    EXPECT_EQ(got.kind == BitmapFile::Kind::dib ? got.dib.size() : got.bits.size(), c.size);
  }
}

TEST(PictureFiles, MetafilesWithAndWithoutThePlaceableHeader) {
  // The filler is nonzero, so header bytes left in front of the metafile would show up in the
  // comparison.
  Bytes plain(40, 7);
  // The 22-byte placeable header (its key first), then the metafile itself.
  Bytes placeable(22 + plain.size(), 0);
  placeable[0] = 0xD7, placeable[1] = 0xCD, placeable[2] = 0xC6, placeable[3] = 0x9A;
  std::copy(plain.begin(), plain.end(), placeable.begin() + 22);
  EXPECT_EQ(parse_metafile(plain).metafile, plain);
  EXPECT_EQ(parse_metafile(placeable).metafile, plain);
  // Thirty bytes leave only 8 after the placeable header, too few for a metafile.
  EXPECT_EQ(parse_metafile(Bytes(placeable.begin(), placeable.begin() + 30)).message, kMessageBadDisk);
  EXPECT_EQ(parse_metafile(Bytes(5, 1)).message, kMessageBadDisk);
}

TEST(PictureFiles, TheFileReadersShowTheirMessage) {
  testing::TempDir dir;
  const std::string path = dir.file("BIG.BMP");
  const Bytes big = bm_file(70000, 70000);
  // The temporary stream closes at the end of this statement, so all 70000 bytes are written out
  // before the slot opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  ASSERT_TRUE(
      support::open_file_slot(support::kPasteSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly));
  // Emptied first so that the single message counted below can only come from this read.
  platform::clear_message_box_log();
  EXPECT_EQ(read_bitmap_file(support::slot_handle(support::kPasteSlot)).kind, BitmapFile::Kind::none);
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_EQ(platform::message_box_log().back().text, "Picture uses too much memory and cannot be pasted");
  const auto whole = read_whole_file(support::slot_handle(support::kPasteSlot));
  ASSERT_TRUE(whole.has_value());
  // The buffer holds one byte more than the file, 70001 here, and that last byte is zero.
  EXPECT_EQ(whole->size(), big.size() + 1);
  EXPECT_EQ(whole->back(), 0);
  support::close_file_slot(support::kPasteSlot);
}

}  // namespace
}  // namespace z5::exchange
