/*
 * Checks the packed DIB format in both directions: encode_dib turns part of a Surface into a
 * header, colour table and rows, and parse_dib turns such bytes back into pixels. packed_dib_size
 * has to agree with the parser, giving the full length for good input and 0 for bad. Damaged
 * headers are built by hand and must be refused with a reason. The last test carries the same
 * bytes through GDI bitmaps and drawing calls.
 */
#include "platform/gfx/dib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/gfx/gdi.h"
#include "tests/platform/gfx/gdi_fixture.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

// Builds just the info header: size at 0, width at 4, height at 8, planes at 12, bits per pixel at
// 14, colours used at 32. Callers resize the result to add room for the table and rows. A negative
// height survives the cast as its two's complement pattern.
std::vector<std::uint8_t> header(int w, int h, int bits, int used = 0, int size = 40) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(size), 0);
  auto p32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  p32(0, static_cast<std::uint32_t>(size));
  p32(4, static_cast<std::uint32_t>(w));
  p32(8, static_cast<std::uint32_t>(h));
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(bits);
  p32(32, static_cast<std::uint32_t>(used));
  return b;
}

// The width of 5 makes rows need padding at the three depths in the loop: 3 bytes become 4, 5
// become 8 and 15 become 16. A wrong stride would therefore shift the later rows.
TEST(Dib, EncodeAndParseRoundTripAtEveryDepth) {
  Surface s(5, 3);
  const Rgb colours[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x008080, 0x0000FF};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) s.set_pixel(x, y, colours[(x + y) % 5]);
  for (int bits : {4, 8, 24}) {
    const auto packed = encode_dib(s, s.bounds(), bits);
    EXPECT_EQ(packed_dib_size(packed), packed.size());
    auto dib = parse_dib(packed);
    ASSERT_TRUE(dib) << bits;
    EXPECT_EQ(dib->header.width, 5);
    EXPECT_EQ(dib->header.height, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(dib->pixels[static_cast<std::size_t>(y * 5 + x)], s.pixel(x, y)) << bits;
  }
  auto mono = parse_dib(encode_dib(s, s.bounds(), 1));
  ASSERT_TRUE(mono);
  EXPECT_TRUE(mono->mono);
  EXPECT_EQ(mono->pixels[1], 0xFFFFFFu);  // white stays white, the rest is black
  EXPECT_EQ(mono->pixels[2], 0u);
}

TEST(Dib, RowsAreBottomUpAndCoreHeadersWork) {
  // A 2 × 2 core-header DIB, 24 bits: bottom row first, rows padded to 4 bytes.
  std::vector<std::uint8_t> b = {12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 24, 0};
  // Pixels are stored blue, green, red, so 0, 0, 0xFF is red. Two pixels take 6 bytes and the row
  // is padded to 8. Parsing puts the top row first, so blue and white lead the expected list.
  const std::uint8_t rows[] = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0,   // bottom: red, green
                               0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0};  // top: blue, white
  b.insert(b.end(), std::begin(rows), std::end(rows));
  auto dib = parse_dib(b);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->pixels, (std::vector<Rgb>{0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));
}

TEST(Dib, LyingHeadersAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto bits_cut = header(4, 4, 8);
  // A complete image would be 40 + 1024 + 16 = 1080 bytes; this one stops at 1076.
  bits_cut.resize(40 + 256 * 4 + 4 * 3);  // a row short
  auto table_cut = header(4, 4, 8);
  table_cut.resize(40 + 100);
  // Four bits can index 16 colours, so a count of 17 is impossible. The 4000 bytes are more than
  // this small image needs, which leaves the bad field as the cause of the refusal.
  auto used_big = header(4, 4, 4, 17);
  used_big.resize(4000);
  auto huge = header(100000, 100000, 1);
  huge.resize(4000);
  auto rle = header(4, 4, 8);
  rle[16] = 1;
  rle.resize(4000);
  auto planes = header(4, 4, 8);
  planes[12] = 2;
  planes.resize(4000);
  auto negative = header(4, -4, 24);
  negative.resize(4000);
  // Three bytes cannot even hold the 4-byte size field that is read first.
  std::vector<std::uint8_t> bad_size = {41, 0, 0};
  auto odd_bits = header(4, 4, 16);
  odd_bits.resize(4000);
  std::vector<Case> cases = {{"bits cut", bits_cut},       {"table cut", table_cut}, {"too many colours", used_big},
                             {"too many pixels", huge},    {"compressed", rle},      {"planes", planes},
                             {"negative height", negative}, {"short", bad_size},     {"16 bits", odd_bits}};
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_dib(c.bytes, false, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(packed_dib_size(c.bytes), 0u) << c.what;
  }
}

TEST(Dib, BmpFilesLoseTheirFileHeader) {
  Surface s(2, 2, 0xFF0000);
  auto packed = encode_dib(s, s.bounds(), 24);
  std::vector<std::uint8_t> file = {'B', 'M'};
  file.resize(14, 0);
  file.insert(file.end(), packed.begin(), packed.end());
  EXPECT_EQ(bmp_file_to_packed_dib(file), packed);
  file[0] = 'X';
  EXPECT_FALSE(bmp_file_to_packed_dib(file));
}

TEST_F(GdiTest, DibsBecomeBitmapsAndDrawStretched) {
  Surface s(2, 1);
  s.set_pixel(0, 0, 0xFF0000);
  s.set_pixel(1, 0, 0x0000FF);
  const auto packed = encode_dib(s, s.bounds(), 24);
  const GdiHandle bm = create_dibitmap(0, packed);
  ASSERT_NE(bm, 0);
  EXPECT_EQ(bitmap_surface(bm)->pixel(1, 0), 0x0000FFu);
  EXPECT_EQ(get_dibits(0, bm, 24), packed);
  // The whole DIB is 40 + 8 = 48 bytes, so 45 cut into its single row.
  EXPECT_EQ(create_dibitmap(0, std::span(packed).first(45)), 0);

  DcHandle dc = make_dc(8, 2);
  // The result counts source rows, 1, not the 2 rows drawn. Two pixels over 8 columns give 4 each:
  // red in 0 to 3, blue in 4 to 7.
  EXPECT_EQ(stretch_dibits(dc, {0, 0, 8, 2}, {0, 0, 2, 1}, packed, SRCCOPY), 1);
  EXPECT_EQ(px(3, 1), 0xFF0000u);
  EXPECT_EQ(px(4, 0), 0x0000FFu);
  EXPECT_EQ(set_dibits_to_device(dc, 6, 0, encode_dib(s, s.bounds(), 1)), 1);
  EXPECT_EQ(px(6, 0), 0u);  // mono DIB: the 0 bit in the text colour (black)
}

}  // namespace
}  // namespace z5::platform
