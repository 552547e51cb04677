/*
 * Draws the same scene once straight onto a surface and once through a recorded metafile, and
 * expects equal pixels from both. A recording starts with create_metafile, takes ordinary drawing
 * calls on its DC, and becomes a playable handle in close_metafile. The later tests leave pixels
 * aside: they move raw metafile bytes between handles, memory and disk, then feed malformed,
 * hand-built metafiles to the checker, which must refuse them.
 */
#include "platform/gfx/metafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/gfx/dib.h"
#include "tests/platform/gfx/gdi_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

// The drawing both tests compare: every kind of record the recorder writes.
void draw_scene(DcHandle dc) {
  set_bk_mode(dc, TRANSPARENT);
  set_text_color(dc, rgb(0, 0, 128));
  const GdiHandle pen = create_pen(PS_SOLID, 3, rgb(200, 0, 0));
  const GdiHandle brush = create_hatch_brush(HS_DIAGCROSS, rgb(0, 128, 0));
  const GdiHandle font = create_font(-14, 0, 0, 0, FW_BOLD, false, true, false, 0, 0, 0, 0, 0, "Helv");
  GdiHandle old_pen = select_object(dc, pen);
  GdiHandle old_brush = select_object(dc, brush);
  GdiHandle old_font = select_object(dc, font);
  rectangle(dc, 2, 2, 30, 20);
  ellipse(dc, 34, 2, 60, 24);
  round_rect(dc, 2, 26, 30, 46, 8, 8);
  const Point tri[] = {{40, 30}, {60, 46}, {34, 46}};
  polygon(dc, tri);
  move_to(dc, 0, 50);
  line_to(dc, 63, 55);
  pie(dc, 4, 48, 24, 63, 24, 56, 14, 48);
  text_out(dc, 4, 50, "Zelpa");
  const Rect r{30, 50, 60, 63};
  set_bk_color(dc, rgb(255, 255, 0));
  // ETO_OPAQUE fills r with the yellow just set, although the background mode is TRANSPARENT, and
  // ETO_CLIPPED keeps the glyphs inside r.
  ext_text_out(dc, 32, 50, ETO_OPAQUE | ETO_CLIPPED, &r, "ext", {});
  set_pixel(dc, 63, 0, rgb(1, 2, 3));
  // restore_dc with -1 pops this most recent save, which brings back both the full clip and the
  // hatch brush.
  save_dc(dc);
  intersect_clip_rect(dc, 0, 0, 10, 10);
  select_object(dc, get_stock_object(BLACK_BRUSH));
  pat_blt(dc, 0, 0, 64, 64, PATINVERT);
  restore_dc(dc, -1);
  // The old objects go back in before the deletes, because GDI does not delete an object while a
  // DC has it selected.
  select_object(dc, old_pen);
  select_object(dc, old_brush);
  select_object(dc, old_font);
  delete_object(pen);
  delete_object(brush);
  delete_object(font);
}

TEST_F(GdiTest, RecordedMetafilePlaysBackToTheSamePixels) {
  DcHandle direct = make_dc(64, 64);
  draw_scene(direct);
  const Surface& want = *surface_;
  // Moving the owner does not move the Surface, so want stays valid while the next make_dc sets up
  // a surface of its own.
  auto keep = std::move(surface_);

  const DcHandle rec = create_metafile();
  draw_scene(rec);
  // A bitmap blitted into the recording travels as a DIB.
  const MetafileHandle mf = close_metafile(rec);
  ASSERT_NE(mf, 0);
  EXPECT_FALSE(is_dc(rec));
  std::string why;
  EXPECT_TRUE(check_metafile(metafile_bytes(mf), &why)) << why;

  DcHandle played = make_dc(64, 64);
  ASSERT_TRUE(play_metafile(played, mf));
  // Counting the differences gives one failure with a total instead of up to 4096 separate ones.
  int diff = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) diff += want.pixel(x, y) != px(x, y);
  EXPECT_EQ(diff, 0);
  EXPECT_GT(count_of(0x008000), 0);  // the hatch made it
  // Playback leaves the DC as it found it and no object behind.
  EXPECT_EQ(get_bk_mode(played), OPAQUE);
  EXPECT_EQ(current_object(played, GdiKind::pen), get_stock_object(BLACK_PEN));
  EXPECT_EQ(live_object_count(), 0);
}

TEST_F(GdiTest, BlitsAndPatternBrushesRecordAsDibs) {
  const DcHandle mem = create_compatible_dc(0);
  const GdiHandle bm = create_compatible_bitmap(0, 4, 4);
  select_object(mem, bm);
  fill_rect(mem, {0, 0, 4, 4}, create_solid_brush(rgb(255, 0, 0)));
  // The lone blue pixel marks the top left corner. Stretched from 4 by 4 to 8 by 8 it covers (0,0)
  // to (1,1), so a bitmap recorded upside down or mirrored would show.
  set_pixel(mem, 0, 0, rgb(0, 0, 255));
  // Rows of a bitmap are padded to 16 bits, so 8 rows of 8 one-bit pixels take 8 * 2 = 16 bytes.
  std::vector<std::uint8_t> bits(16, 0xAA);
  const GdiHandle pat = create_pattern_brush(create_bitmap(8, 8, 1, 1, bits));

  auto draw = [&](DcHandle dc) {
    stretch_blt(dc, 0, 0, 8, 8, mem, 0, 0, 4, 4, SRCCOPY);
    select_object(dc, pat);
    pat_blt(dc, 8, 0, 8, 8, PATCOPY);
    select_object(dc, get_stock_object(WHITE_BRUSH));
  };
  DcHandle direct = make_dc(16, 8);
  draw(direct);
  auto want = std::move(surface_);
  const DcHandle rec = create_metafile();
  draw(rec);
  const MetafileHandle mf = close_metafile(rec);
  DcHandle played = make_dc(16, 8);
  play_metafile(played, mf);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, y), want->pixel(x, y)) << x << "," << y;
}

TEST_F(GdiTest, MetafileBitsChangeHandsAndFilesRoundTrip) {
  const DcHandle rec = create_metafile();
  rectangle(rec, 0, 0, 5, 5);
  const MetafileHandle mf = close_metafile(rec);
  const auto bytes = get_metafile_bits(mf);
  EXPECT_FALSE(delete_metafile(mf));  // the bytes own it now
  // The header has 9 words, the rectangle 3 words of record head plus 4 coordinates, and the end
  // record 3 words: 18, 14 and 6 bytes.
  ASSERT_GE(bytes.size(), 18u + 14u + 6u);
  EXPECT_EQ(bytes[0], 1);
  // The version is the third header word, stored low byte first.
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 0x0300);
  const MetafileHandle again = set_metafile_bits(bytes);
  ASSERT_NE(again, 0);
  const z5::testing::TempDir dir;
  const std::string path = dir.file("copy.wmf");
  const MetafileHandle disk = copy_metafile(again, path);
  ASSERT_NE(disk, 0);
  const MetafileHandle read = get_metafile(path);
  ASSERT_NE(read, 0);
  EXPECT_EQ(metafile_bytes(read)[0], 2);  // a disk metafile
  EXPECT_TRUE(delete_metafile(again));
  EXPECT_EQ(close_metafile(create_screen_info_dc()), 0);
}

// Builds a metafile of the given records (each: function, parameter words).
std::vector<std::uint8_t> build(const std::vector<std::pair<int, std::vector<std::uint16_t>>>& records, int objects = 0) {
  // In order: type, header size in words, version, total size (low, high), object count, largest
  // record (low, high) and an unused word. The sizes stay 0 until the records are in.
  std::vector<std::uint16_t> w = {1, 9, 0x300, 0, 0, static_cast<std::uint16_t>(objects), 0, 0, 0};
  std::uint32_t max = 3;
  for (const auto& [f, p] : records) {
    const auto size = static_cast<std::uint32_t>(3 + p.size());
    max = std::max(max, size);
    w.insert(w.end(), {static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size >> 16), static_cast<std::uint16_t>(f)});
    w.insert(w.end(), p.begin(), p.end());
  }
  w.insert(w.end(), {3, 0, 0});
  // Sizes count 16-bit words, not bytes. One rectangle with four parameters gives 9 + 7 + 3 = 19
  // words in total and a largest record of 7.
  w[3] = static_cast<std::uint16_t>(w.size());
  w[4] = static_cast<std::uint16_t>(w.size() >> 16);
  w[6] = static_cast<std::uint16_t>(max);
  std::vector<std::uint8_t> out(w.size() * 2);
  // The copy keeps the host's byte order, so the result is a valid metafile only on a
  // little-endian machine.
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

TEST(Metafile, LyingLengthsAndIndexesAreRefused) {
  auto good = build({{META_RECTANGLE, {5, 5, 0, 0}}});
  EXPECT_TRUE(check_metafile(good));

  auto total_big = good;
  // Byte 6 is the low byte of the total, which is really 19 words.
  total_big[6] = 200;
  auto record_big = good;
  record_big[18] = 0xFF;  // the rectangle claims 255 words
  auto record_small = good;
  record_small[18] = 2;
  auto no_end = good;
  // Cuts off the 6 bytes of the end record, then lowers the total from 19 to 16 words to match, so
  // that the absent end record is the only thing wrong.
  no_end.resize(no_end.size() - 6);
  no_end[6] = static_cast<std::uint8_t>(no_end.size() / 2);
  auto bad_type = good;
  bad_type[0] = 7;
  auto bad_header = good;
  bad_header[2] = 8;
  // Most built cases have sound record sizes but contents that do not fit them: the polygon claims
  // 9 points, which need 18 words, and has 4. The object cases depend on slots: the first created
  // object takes index 0, so with one declared object index 1 is out of range, and index 0 is
  // empty before a create or after a delete.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"total past the data", total_big},
      {"record past the end", record_big},
      {"record smaller than a header", record_small},
      {"no end record", no_end},
      {"type", bad_type},
      {"header size", bad_header},
      {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)},
      {"rectangle with three words", build({{META_RECTANGLE, {1, 2, 3}}})},
      {"text longer than its record", build({{META_TEXTOUT, {40, 0x4141, 0, 0}}})},
      {"polygon with too many points", build({{META_POLYGON, {9, 0, 0, 1, 1}}})},
      {"poly-polygon counts lie", build({{META_POLYPOLYGON, {2, 3, 30000, 0, 0, 1, 1, 2, 2}}})},
      {"select of no object", build({{META_SELECTOBJECT, {0}}}, 1)},
      {"index beyond the table", build({{META_CREATEBRUSHINDIRECT, {0, 0, 0, 0}}, {META_SELECTOBJECT, {1}}}, 1)},
      {"more objects than declared", build({{META_CREATEBRUSHINDIRECT, {0, 0, 0, 0}}, {META_CREATEBRUSHINDIRECT, {0, 0, 0, 0}}}, 1)},
      {"deleted then selected", build({{META_CREATEBRUSHINDIRECT, {0, 0, 0, 0}}, {META_DELETEOBJECT, {0}}, {META_SELECTOBJECT, {0}}}, 1)},
      {"stretch-DIB with a bad DIB", build({{META_STRETCHDIB, {0x20, 0xCC, 0, 1, 1, 0, 0, 1, 1, 0, 0, 40, 0, 9, 0}}})},
      {"ext-text with a rectangle cut off", build({{META_EXTTEXTOUT, {0, 0, 2, ETO_OPAQUE, 0}}})},
  };
  // set_metafile_bits must refuse the same bytes, so that none of them gets a handle that could be
  // played.
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(check_metafile(c.bytes, &why)) << c.what;
    EXPECT_EQ(set_metafile_bits(c.bytes), 0) << c.what;
  }
  // A record this layer does not draw is passed over, its size checked all the same.
  EXPECT_TRUE(check_metafile(build({{META_ESCAPE, {1, 2, 3}}, {META_CREATEPALETTE, {0x300, 0}}}, 1)));
  reset_gdi_state();
}

}  // namespace
}  // namespace z5::platform
