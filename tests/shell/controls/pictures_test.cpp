/*
 * Checks drawing, validating, measuring and converting of pictures by running them on in-memory
 * surfaces and reading the pixels back. The tests build picture bytes with helper functions, or
 * damage good ones, and pass them to the code under test through a DC over a grey surface, so a
 * pixel that is no longer grey was drawn. The conversion tests put the same bytes into a handle
 * block and inspect the block's stored header afterwards. The fixture owns the surface and the
 * colour settings, and resets the GDI and metafile state around each test, which lets tests
 * compare counts of live objects. A final test compares a panel of all four kinds with a stored
 * picture.
 */
#include "shell/controls/pictures.h"

#include <gtest/gtest.h>

#include <array>

#include <memory>
#include <string>

#include "platform/gfx/dib.h"
#include "core/appfile/application.h"
#include "shell/controls/drawing.h"
#include "shell/controls/metafile_player.h"
#include "tests/shell/controls/golden_picture.h"
#include "tests/shell/controls/picture_bytes.h"

namespace z5::controls {
namespace {

using namespace z5::testing;
namespace p = platform;

constexpr p::Rgb kWhite = 0xFFFFFF, kBlack = 0x000000, kGrey = 0x808080;

// Holds the one surface that the pixel readers look at. A test that draws must set surface_ first,
// normally through make_dc, because px, box_of and drawn_box dereference it without a check.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Colour numbers 1-15 that differ from each other and from black and white.
    for (int n = 0; n < 16; ++n) saved_colours_[static_cast<std::size_t>(n)] = appfile::settings_color(n);
    // Number 0 keeps its setting. Number 1 becomes (10, 190, 6) and number 15 becomes (150, 50,
    // 76), so a test that mixes up two colour numbers sees a different pixel.
    for (int n = 1; n < 16; ++n) appfile::set_settings_color(n, p::rgb(10 * n, 200 - 10 * n, 5 * n + 1));
    p::reset_gdi_state();
    p::reset_metafile_state();
  }
  void TearDown() override {
    // The colours are application-wide settings, so they are put back for whatever runs next in
    // the same process.
    for (int n = 0; n < 16; ++n) appfile::set_settings_color(n, saved_colours_[static_cast<std::size_t>(n)]);
    surface_.reset();
    p::reset_gdi_state();
    p::reset_metafile_state();
  }
  // A grey surface (so that white picture pixels show) and a DC on it.
  p::DcHandle make_dc(int w, int h) {
    // Replaces the surface of an earlier call, which is destroyed here. A DC from that call must
    // not be drawn on afterwards, and the pixel readers see only the newest surface.
    surface_ = std::make_unique<p::Surface>(w, h, kGrey);
    return p::create_surface_dc(*surface_, {0, 0}, p::Region(surface_->bounds()));
  }
  p::Rgb px(int x, int y) const { return surface_->pixel(x, y); }
  // Gives the smallest rectangle around the pixels of one colour, not a promise that it is filled
  // with that colour. Right and bottom are exclusive: a single pixel at (3, 2) gives {3, 2, 4, 3}.
  // With no match the result stays the default rectangle, which the tests treat as empty.
  p::Rect box_of(p::Rgb c) const {
    p::Rect b;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x)
        if (px(x, y) == c) b = p::bounding_union(b, p::Rect{x, y, x + 1, y + 1});
    return b;
  }
  // Counts a pixel as drawn when it differs from the grey fill, so a picture that itself contains
  // 0x808080 would be measured too small.
  p::Rect drawn_box() const {
    p::Rect b;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x)
        if (px(x, y) != kGrey) b = p::bounding_union(b, p::Rect{x, y, x + 1, y + 1});
    return b;
  }
  std::unique_ptr<p::Surface> surface_;
  std::array<std::uint32_t, 16> saved_colours_{};
};

// The picture's left column black, the rest white: where the picture lands and which side of it
// is shown can both be read from the pixels.
bool left_column(int x, int) { return x == 0; }

TEST_F(PictureTest, SharedPictureAtNaturalSizeIsPlacedByTheAlignment) {
  // 20 × 3, drawn whole: every row and column it stores.
  const Bytes pic = shared_picture(20, 3, left_column);
  struct Case {
    int alignment;
    p::Rect expected;
  };
  // Alignment 0 starts at the top left, 1 ends at the bottom right (100 - 20 = 80, 50 - 3 = 47)
  // and 2 centres, with halves truncated: (50 - 3) / 2 gives 23.
  for (const Case& c : {Case{0, {0, 0, 20, 3}}, Case{1, {80, 47, 100, 50}}, Case{2, {40, 23, 60, 26}}}) {
    const p::DcHandle dc = make_dc(100, 50);
    draw_picture(dc, {0, 0, 100, 50}, pic, 0, c.alignment, 0, 0, kNaturalWidth | kNaturalHeight);
    EXPECT_EQ(drawn_box(), c.expected) << "alignment " << c.alignment;
    // The black column must be at the left edge of the placed picture whatever the alignment,
    // which shows that the picture is moved whole and not cut or mirrored.
    EXPECT_EQ(box_of(kBlack), (p::Rect{c.expected.left, c.expected.top, c.expected.left + 1, c.expected.bottom}));
    EXPECT_EQ(px(c.expected.left + 1, c.expected.top), kWhite);
  }
}

TEST_F(PictureTest, SharedPictureWithInclusiveBoundsDrawsAsBefore) {
  // Written by earlier versions: bottom = height - 1, right = width - 1, all rows stored.
  const Bytes pic = shared_picture(20, 3, left_column, true);
  // 30 bytes come before the rows. 20 one-bit pixels need 3 bytes, rounded up to an even 4, and 3
  // rows of 4 make 42.
  ASSERT_EQ(pic.size(), 42u);
  const p::DcHandle dc = make_dc(100, 50);
  draw_picture(dc, {0, 0, 100, 50}, pic, 0, 2, 0, 0, kNaturalWidth | kNaturalHeight);
  // The size is taken as right - left by bottom - top, here 19 × 2, so the last stored column and
  // row are not shown. Centring gives (100 - 19) / 2 = 40 and (50 - 2) / 2 = 24.
  EXPECT_EQ(drawn_box(), (p::Rect{40, 24, 59, 26}));
  SharedPictureHeader h;
  const p::GdiHandle bm = read_shared_picture(h, pic);
  ASSERT_NE(bm, 0);
  const auto info = p::get_bitmap_info(bm);
  // The bitmap is as wide as its stored rows, 4 bytes of 8 pixels, while the header keeps the
  // narrower picture bounds. Code using the bitmap has to take the visible part from the header.
  EXPECT_EQ(info->width, 32);
  EXPECT_EQ(info->height, 3);
  EXPECT_EQ(h.row_bytes, 4);
  EXPECT_EQ(h.bottom, 2);
  EXPECT_EQ(h.right, 19);
  EXPECT_EQ(picture_size(pic), (p::Size{19, 2}));
}

TEST_F(PictureTest, ColourWordColoursTheOneBitPictures) {
  // Foreground colour number 12 (black pixels), background number 9 (white pixels).
  const std::uint16_t word = 12 | 9 << 4;
  // The word is 0x9C: the low four bits hold the foreground number and the next four the
  // background number. Both one-bit kinds must read it the same way.
  const Bytes pics[] = {shared_picture(4, 2, left_column), device_bitmap_picture(4, 2, left_column)};
  for (const Bytes& pic : pics) {
    const p::DcHandle dc = make_dc(8, 4);
    // Without natural-size flags the 4 × 2 picture is stretched to 8 × 4, so each stored pixel
    // covers 2 × 2. (0, 0) is then in the black column and (7, 3) in the white part.
    draw_picture(dc, {0, 0, 8, 4}, pic, word, 0, 0, 0, 0);
    EXPECT_EQ(px(0, 0), p::to_rgb(colour_of_number(word)));
    EXPECT_EQ(px(7, 3), p::to_rgb(application_colour(word)));
    // Guards the two checks above, which would also pass if both colour functions returned the
    // same colour.
    EXPECT_NE(px(0, 0), px(7, 3));
  }
}

TEST_F(PictureTest, EveryKindStretchesIntoTheRectangle) {
  // A 2 × 2 picture whose top-left pixel is black, drawn stretched into 40 × 20 at (10, 5).
  const auto top_left = [](int x, int y) { return x == 0 && y == 0; };
  const Bytes metafile = quarter_metafile();
  struct Case {
    const char* name;
    Bytes picture;
  };
  const Case cases[] = {
      {"shared", shared_picture(2, 2, top_left)},
      {"device bitmap", device_bitmap_picture(2, 2, top_left)},
      {"DIB", dib_picture(2, 2, [](int x, int y) { return x == 0 && y == 0 ? 0x000000u : 0xFFFFFFu; })},
      {"metafile", metafile_picture(p::MM_ANISOTROPIC, 0, 0, metafile)},
  };
  for (const Case& c : cases) {
    const p::DcHandle dc = make_dc(60, 30);
    draw_picture(dc, {10, 5, 50, 25}, c.picture, 0, 0, 0, 0, 0);
    const p::Rect black = box_of(kBlack);
    if (std::string(c.name) != "metafile") {
      // Each of the 2 × 2 pixels becomes 20 × 10, so the black one covers x 10 to 30 and y 5 to
      // 15.
      EXPECT_EQ(black, (p::Rect{10, 5, 30, 15})) << c.name;
      EXPECT_EQ(drawn_box(), (p::Rect{10, 5, 50, 25})) << c.name;
    } else {
      // A filled shape leaves out its right column and bottom row after the scaling.
      EXPECT_EQ(black.top_left(), (p::Point{10, 5}));
      EXPECT_NEAR(black.right, 30, 1);
      EXPECT_NEAR(black.bottom, 15, 1);
    }
    // These two pixels lie just outside the left and right edges. Column 50 is the exclusive right
    // side and must stay untouched.
    EXPECT_EQ(px(9, 5), kGrey) << c.name;
    EXPECT_EQ(px(50, 24), kGrey) << c.name;
  }
}

TEST_F(PictureTest, AWideBitmapShowsThePartTheAlignmentPicks) {
  // 300 columns, black where x < 100, in a rectangle 200 wide at natural width.
  const Bytes pic = device_bitmap_picture(300, 4, [](int x, int) { return x < 100; });
  struct Case {
    int alignment;
    int black_columns;  // from the rectangle's left
  };
  // The rectangle shows 200 of the 300 columns. Alignment 0 shows 0-199 with 100 black, alignment
  // 1 shows 100-299 with none, and alignment 2 shows 50-249, where 50-99 are black.
  for (const Case& c : {Case{0, 100}, Case{1, 0}, Case{2, 50}}) {
    const p::DcHandle dc = make_dc(200, 4);
    draw_picture(dc, {0, 0, 200, 4}, pic, 0, c.alignment, 0, 0, kNaturalWidth);
    int black = 0;
    for (int x = 0; x < 200; ++x) black += px(x, 2) == kBlack;
    EXPECT_EQ(black, c.black_columns) << "alignment " << c.alignment;
    EXPECT_EQ(px(199, 3), kWhite);
  }
}

TEST_F(PictureTest, NaturalSizeKeepsItsInchesOnAPrinter) {
  // The DC reports a 300 dpi printer while the pixels go to an ordinary 400 × 200 surface. Only
  // the reported resolution matters for the scaling, so the surface can be far smaller than the
  // page.
  p::DeviceInfo printer;
  printer.technology = p::DT_RASPRINTER;
  printer.horz_res = 2400;
  printer.vert_res = 3200;
  printer.logpixels_x = printer.logpixels_y = 300;
  // Set directly because make_dc would create a plain surface DC. px and box_of still need
  // surface_ to point at what is drawn on.
  surface_ = std::make_unique<p::Surface>(400, 200, kGrey);
  const p::DcHandle dc = p::create_device_surface_dc(*surface_, printer);
  // 20 × 10 display pixels are 62 × 31 printer pixels (300/96 of each, truncated).
  draw_picture(dc, {0, 0, 400, 200}, shared_picture(20, 10, [](int, int) { return true; }), 0, 0, 0, 0,
               kNaturalWidth | kNaturalHeight);
  EXPECT_EQ(box_of(kBlack), (p::Rect{0, 0, 62, 31}));
  // 100 display columns are 312 on the printer: a 200-wide rectangle shows 64 of them, the
  // right-hand ones with alignment 1 (columns 35-98, of which 35-49 are black).
  surface_->fill(surface_->bounds(), kGrey);
  draw_picture(dc, {0, 0, 200, 200}, device_bitmap_picture(100, 4, [](int x, int) { return x < 50; }), 0, kAlignEnd, 0,
               0, kNaturalWidth);
  int black = 0;
  for (int x = 0; x < 200; ++x) black += px(x, 100) == kBlack;
  // 15 of the 64 visible columns are black and 64 columns fill 200 pixels, so about 46 are
  // expected. The tolerance of 2 allows for rounding in the stretch.
  EXPECT_NEAR(black, 15 * 200 / 64, 2);
  EXPECT_EQ(px(0, 100), kBlack);
  EXPECT_EQ(px(199, 100), kWhite);
  p::delete_dc(dc);
}

TEST_F(PictureTest, ScrollPositionsMoveThePictureUnderTheRectangle) {
  const Bytes pic = device_bitmap_picture(300, 4, [](int x, int) { return x < 100; });
  const p::DcHandle dc = make_dc(200, 4);
  // A horizontal position of 60 puts picture column 60 at the rectangle's left edge. The black
  // part ends at column 100, so its last pixel is at 39.
  draw_picture(dc, {0, 0, 200, 4}, pic, 0, 0, 60, 0, kNaturalWidth);
  EXPECT_EQ(px(39, 0), kBlack);
  EXPECT_EQ(px(40, 0), kWhite);
}

TEST_F(PictureTest, DibAtNaturalSizeKeepsItsColours) {
  const Bytes pic = dib_picture(4, 2, [](int x, int) { return x < 2 ? 0xFF0000u : 0x0000FFu; });
  const p::DcHandle dc = make_dc(20, 10);
  draw_picture(dc, {0, 0, 20, 10}, pic, 0, 2, 0, 0, kNaturalWidth | kNaturalHeight);
  // (20 - 4) / 2 = 8 and (10 - 2) / 2 = 4. The two pixels checked below are opposite corners, one
  // from each colour half.
  EXPECT_EQ(drawn_box(), (p::Rect{8, 4, 12, 6}));
  EXPECT_EQ(px(8, 4), 0xFF0000u);
  EXPECT_EQ(px(11, 5), 0x0000FFu);
}

TEST_F(PictureTest, MetafileAspectRatioFitsTheLargestSquare) {
  // Extents -1 × -1: a square, as large as fits 200 × 100, drawn from the left.
  const Bytes pic = metafile_picture(p::MM_ISOTROPIC, -1, -1, quarter_metafile());
  const p::DcHandle dc = make_dc(200, 100);
  draw_picture(dc, {0, 0, 200, 100}, pic, 0, 0, 0, 0, kNaturalWidth | kNaturalHeight);
  const p::Rect black = box_of(kBlack);
  EXPECT_EQ(black.left, 0);
  EXPECT_EQ(black.top, 0);
  // The largest square in 200 × 100 is 100 × 100, and the metafile blackens its top-left quarter,
  // hence 50 × 50 give or take a pixel of rounding.
  EXPECT_NEAR(black.width(), 50, 1);
  EXPECT_NEAR(black.height(), 50, 1);
}

TEST_F(PictureTest, MetafileAtNaturalSizeIsAlignedAndClipped) {
  // MM_TEXT with extents 40 × 20: a picture 40 × 20 pixels, centred in a 100 × 60 rectangle.
  const p::DcHandle rec = p::create_metafile();
  p::select_object(rec, p::get_stock_object(p::BLACK_BRUSH));
  p::select_object(rec, p::get_stock_object(p::NULL_PEN));
  p::rectangle(rec, 0, 0, 200, 200);  // far past the picture: the rectangle clips it
  const Bytes pic = metafile_picture(p::MM_TEXT, 40, 20, p::get_metafile_bits(p::close_metafile(rec)));
  const p::DcHandle dc = make_dc(120, 80);
  draw_picture(dc, {10, 10, 110, 70}, pic, 0, 2, 0, 0, kNaturalWidth | kNaturalHeight);
  // The picture starts at 10 + (100 - 40) / 2 = 40 and 10 + (60 - 20) / 2 = 30. The oversized
  // shape then runs on to the target rectangle's edges at 110 and 70: clipping is to that
  // rectangle, not to the picture's own 40 × 20. The surface's 10-pixel margin would show any
  // spill.
  EXPECT_EQ(box_of(kBlack), (p::Rect{40, 30, 110, 70}));
  EXPECT_EQ(picture_size(pic), (p::Size{40, 20}));
}

TEST_F(PictureTest, KindsOneAndAboveFourAndShortPicturesDrawNothing) {
  Bytes one = device_bitmap_picture(4, 4, left_column);
  // Byte 1 holds the kind. The rest stays a well-formed device bitmap, so only the kind can be
  // what makes it undrawable.
  one[1] = 1;
  Bytes five = one;
  five[1] = 5;
  const Bytes short_one(17, 0);
  for (const Bytes* pic : std::initializer_list<const Bytes*>{&one, &five, &short_one}) {
    const p::DcHandle dc = make_dc(8, 8);
    draw_picture(dc, {0, 0, 8, 8}, *pic, 0, 0, 0, 0, 0);
    EXPECT_TRUE(drawn_box().empty());
    // This state is distinct from damaged: an unknown kind or 17 bytes counts as nothing to draw,
    // while a known kind with a cut record is damaged, as the next test shows.
    EXPECT_EQ(check_picture(*pic).state, PictureState::nothing_to_draw);
    EXPECT_FALSE(picture_size(*pic));
    support::Handle h = picture_block(*pic);
    const support::Handle before = h;
    EXPECT_FALSE(convert_to_shared_picture(h, true));
    // A failed conversion must leave the caller's handle as it was, because the caller still owns
    // the block and frees it.
    EXPECT_EQ(h, before);
    support::free_handle(h, true);
  }
}

// Each picture here claims more than its bytes hold, or sizes no picture can have. Every one
// is refused: nothing drawn, nothing converted, no size. Each sits in a vector of exactly its
// length, so a read past it is caught by the address sanitizer.
TEST_F(PictureTest, DamagedPicturesAreRefused) {
  struct Case {
    const char* name;
    Bytes picture;
  };
  std::vector<Case> cases;
  // Takes the good picture by value and changes the copy, so each case starts from valid bytes and
  // differs only by its own edit.
  const auto edit = [&](const char* name, Bytes b, const std::function<void(Bytes&)>& f) {
    f(b);
    cases.push_back({name, std::move(b)});
  };
  // Shared header fields are big-endian: row bytes at 20, top at 22, left at 24, bottom at 26 and
  // right at 28, with the rows from 30.
  const Bytes shared = shared_picture(20, 3, left_column);
  edit("shared: header cut short", shared, [](Bytes& b) { b.resize(24); });
  edit("shared: odd row bytes", shared, [](Bytes& b) { put_be16(b, 20, 3); });
  edit("shared: no row bytes", shared, [](Bytes& b) { put_be16(b, 20, 0); });
  edit("shared: negative height", shared, [](Bytes& b) { put_be16(b, 26, -5); });
  edit("shared: negative width", shared, [](Bytes& b) { put_be16(b, 28, -1); });
  // Four rows of 4 bytes need 16 bytes, but only 12 are stored.
  edit("shared: rows past the data", shared, [](Bytes& b) { put_be16(b, 26, 4); });
  edit("shared: huge height", shared, [](Bytes& b) { put_be16(b, 26, 32767); });
  // Rows of 4 bytes hold 32 pixels, so a width of 33 is the first that does not fit.
  edit("shared: wider than its rows", shared, [](Bytes& b) { put_be16(b, 28, 33); });
  // The value is even, so the odd-row-bytes case above does not already cover it. It has to fail
  // on its size.
  edit("shared: huge rows", shared, [](Bytes& b) { put_be16(b, 20, 0xFFFE); });
  edit("shared: top below zero", shared, [](Bytes& b) { put_be16(b, 22, -32768); });
  // The bitmap record starts at 16 and is little-endian: width at 18, height at 20, planes at 24
  // and bits per pixel at 25. The bits follow at 30.
  const Bytes device = device_bitmap_picture(20, 3, left_column);
  edit("device bitmap: record cut short", device, [](Bytes& b) { b.resize(26); });
  edit("device bitmap: negative width", device, [](Bytes& b) { put_le16(b, 18, -20); });
  edit("device bitmap: zero height", device, [](Bytes& b) { put_le16(b, 20, 0); });
  edit("device bitmap: huge height", device, [](Bytes& b) { put_le16(b, 20, 32767); });
  edit("device bitmap: huge width", device, [](Bytes& b) { put_le16(b, 18, 32767); });
  edit("device bitmap: bits past the data", device, [](Bytes& b) { b.pop_back(); });
  edit("device bitmap: three planes", device, [](Bytes& b) { b[24] = 3; });
  edit("device bitmap: 24 bits of 1-bit data", device, [](Bytes& b) { b[25] = 24; });
  // An 8-byte record at 16 precedes the metafile at 24. In the metafile header the total size is
  // at 6 and the first record begins at 18. Both sizes count 16-bit words, so 0x10000 means
  // 131,072 bytes.
  const Bytes metafile = metafile_picture(p::MM_ANISOTROPIC, 0, 0, quarter_metafile());
  edit("metafile: record cut short", metafile, [](Bytes& b) { b.resize(20); });
  edit("metafile: no metafile", metafile, [](Bytes& b) { b.resize(24); });
  edit("metafile: header cut short", metafile, [](Bytes& b) { b.resize(24 + 10); });
  edit("metafile: size past the data", metafile, [](Bytes& b) { put_le32(b, 24 + 6, 0x7FFFFFFF); });
  edit("metafile: last record cut", metafile, [](Bytes& b) { b.resize(b.size() - 2); });
  edit("metafile: record size past the data", metafile, [](Bytes& b) { put_le32(b, 24 + 18, 0x10000); });
  // The DIB header starts at 16, so its width is at 20, height at 24, bit count at 30 and
  // used-colour count at 48.
  const Bytes dib = dib_picture(4, 2, [](int, int) { return 0xFF0000u; });
  edit("DIB: header cut short", dib, [](Bytes& b) { b.resize(16 + 30); });
  edit("DIB: bits past the data", dib, [](Bytes& b) { b.pop_back(); });
  edit("DIB: negative height", dib, [](Bytes& b) { put_le32(b, 24, static_cast<std::uint32_t>(-2)); });
  edit("DIB: huge width", dib, [](Bytes& b) { put_le32(b, 20, 0x7FFFFFFF); });
  // At four bytes an entry this count exceeds 32 bits, so a table size computed in 32-bit
  // arithmetic would wrap to a small number.
  edit("DIB: huge colour count", dib, [](Bytes& b) { put_le32(b, 16 + 32, 0xFFFFFFFF); });
  edit("DIB: header size past the data", dib, [](Bytes& b) { put_le32(b, 16, 0xFFFFFFF0); });
  // A 1-bit DIB needs two table entries of 4 bytes after its 40-byte header. Cutting at 44 leaves
  // room for only one.
  edit("DIB: 1-bit table past the data", dib, [](Bytes& b) {
    put_le16(b, 30, 1);
    b.resize(16 + 44);
  });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shrinking a vector keeps its old capacity, so an overrun in c.picture might still land in
    // allocated memory. A fresh copy is allocated at the shortened length.
    const Bytes exact(c.picture.begin(), c.picture.end());
    const PictureCheck check = check_picture(exact);
    EXPECT_EQ(check.state, PictureState::damaged);
    EXPECT_FALSE(check.why.empty());
    const p::DcHandle dc = make_dc(40, 20);
    // Drawn both centred with scroll positions and plainly stretched, because the two take
    // different size calculations and each must refuse the bytes.
    draw_picture(dc, {0, 0, 40, 20}, exact, 0, 2, 3, 3, 3);
    draw_picture(dc, {0, 0, 40, 20}, exact, 0, 0, 0, 0, 0);
    EXPECT_TRUE(drawn_box().empty());
    EXPECT_FALSE(picture_size(exact));
    SharedPictureHeader h;
    EXPECT_EQ(read_shared_picture(h, exact), 0);
    support::Handle block = picture_block(exact);
    const support::Handle before = block;
    EXPECT_FALSE(convert_to_shared_picture(block, true));
    EXPECT_EQ(block, before);
    support::free_handle(block, true);
    // The DC from make_dc is not part of this count, so anything above zero is a bitmap, brush or
    // similar object left over from a refused picture.
    EXPECT_EQ(p::live_object_count(), 0);
    EXPECT_EQ(p::live_metafile_count(), 0);
    p::reset_gdi_state();
  }
}

TEST_F(PictureTest, ABlockWhoseCountPassesItsEndHasNoPicture) {
  const Bytes pic = shared_picture(20, 3, left_column);
  support::Handle h = picture_block(pic);
  // The block begins with a two-byte count, which the returned bytes leave out.
  EXPECT_EQ(picture_block_bytes(h).size(), pic.size());
  std::uint8_t* b = support::lock_handle(h);
  // Sets the count to 65,535, far beyond the 42 bytes that follow. The result must be empty rather
  // than shortened to what the block holds.
  b[0] = 0xFF;
  b[1] = 0xFF;
  support::unlock_handle(h);
  EXPECT_TRUE(picture_block_bytes(h).empty());
  EXPECT_FALSE(convert_to_shared_picture(h, true));
  support::free_handle(h, true);
}

// The stored header of a shared picture block: row bytes, bottom, right, and the count.
struct StoredShared {
  // count excludes its own two bytes. The order of the members matters, since stored_shared fills
  // them by position.
  int count, kind, row_bytes, top, left, bottom, right;
};
// Adds 2 to each picture offset to step over the count, which is why the kind is at 3. The count
// is little-endian and the other fields big-endian; be() does not sign-extend, so a negative field
// would read as a large number. The values are copied out before the block is unlocked.
StoredShared stored_shared(support::Handle h) {
  const std::uint8_t* b = support::lock_handle(h);
  const auto be = [&](int at) { return b[2 + at] << 8 | b[2 + at + 1]; };
  StoredShared s{b[0] | b[1] << 8, b[3], be(20), be(22), be(24), be(26), be(28)};
  support::unlock_handle(h);
  return s;
}

TEST_F(PictureTest, ConvertingGivesTheSharedPictureOfTheSamePixels) {
  // A pattern that tells rows and columns apart, 20 × 3.
  const auto pattern = [](int x, int y) { return (x + 2 * y) % 5 == 0; };
  // The DIB uses red instead of black for the pattern, so the conversion also has to turn a colour
  // into one bit: red must come out black.
  const Bytes sources[] = {
      device_bitmap_picture(20, 3, pattern),
      dib_picture(20, 3, [&](int x, int y) { return pattern(x, y) ? 0xFF0000u : 0xFFFFFFu; }),
  };
  for (const Bytes& source : sources) {
    support::Handle h = picture_block(source);
    ASSERT_TRUE(convert_to_shared_picture(h, true));
    const StoredShared s = stored_shared(h);
    // A new picture stores exclusive bounds, bottom 3 and right 20, unlike the older inclusive
    // form, and its count is 42.
    EXPECT_EQ(s.count, 30 + 4 * 3);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.row_bytes, 4);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.bottom, 3);
    EXPECT_EQ(s.right, 20);
    // Taken after the conversion, since that may replace the handle. The bytes belong to the
    // block, so it is freed only after the drawing.
    const std::span<const std::uint8_t> converted = picture_block_bytes(h);
    const p::DcHandle dc = make_dc(20, 3);
    draw_picture(dc, {0, 0, 20, 3}, converted, 0, 0, 0, 0, kNaturalWidth | kNaturalHeight);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 20; ++x) EXPECT_EQ(px(x, y), pattern(x, y) ? kBlack : kWhite) << x << "," << y;
    support::free_handle(h, true);
  }
}

TEST_F(PictureTest, ConversionNeedsTheOptionAndKeepsTheLimit) {
  support::Handle small = picture_block(device_bitmap_picture(20, 3, left_column));
  const support::Handle before = small;
  // A picture of the same kind and size converts in the test above, so the false option alone
  // causes this refusal.
  EXPECT_FALSE(convert_to_shared_picture(small, false));
  EXPECT_EQ(small, before);
  support::free_handle(small, true);
  // 16 × 32,700: 65,400 bytes of rows, which the count word can still hold.
  Bytes tall = picture_prefix(2, 30 + 2 * 32700);
  put_le16(tall, 18, 16);
  put_le16(tall, 20, 32700);
  tall[24] = 1;
  tall[25] = 1;
  // Makes sure the picture is valid, so that the refusal below comes from its size. The count
  // would be 30 + 65,400 = 65,430, which still fits in 16 bits, so the limit being tested is
  // tighter than the count word.
  ASSERT_EQ(check_picture(tall).state, PictureState::drawable);
  support::Handle t = picture_block(tall);
  const support::Handle tall_before = t;
  ASSERT_EQ(picture_block_bytes(t).size(), tall.size());
  EXPECT_FALSE(convert_to_shared_picture(t, true));
  EXPECT_EQ(t, tall_before);
  support::free_handle(t, true);
}

TEST_F(PictureTest, MetafilesConvertAtTheirSizeWithinThePixelLimit) {
  struct Case {
    const char* name;
    int mapping_mode, x_extent, y_extent;
    // Row bytes are the width rounded up to whole 16-bit words: 357 pixels need 23 words, which is
    // 46 bytes, and 40 pixels need 3 words, which is 6.
    int width, height, row_bytes;
  };
  // The display is 1024 × 768 at 96 pixels per inch: 271 × 203 mm.
  const Case cases[] = {
      {"no size: the default square", p::MM_ANISOTROPIC, 0, 0, 252, 252, 32},
      // 100 × 50 mm is 377 × 189 pixels, 71,253: scaled down by the square root of the excess.
      {"100 x 50 mm", p::MM_ANISOTROPIC, 10000, 5000, 357, 179, 46},
      {"20 x 10 mm, under the limit", p::MM_ISOTROPIC, 2000, 1000, 75, 37, 10},
      {"aspect ratio 2:1", p::MM_ISOTROPIC, -2, -1, 251, 126, 32},
      {"text mode, 40 x 20", p::MM_TEXT, 40, 20, 40, 20, 6},
      {"negative x beside a positive y: no size", p::MM_ANISOTROPIC, -3, 7, 252, 252, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A metafile has no pixel size of its own, so the conversion derives one from the mapping mode
    // and extents. Extents of 2000 × 1000 hundredths of a millimetre give 20 × 1024 / 271 = 75 by
    // 10 × 768 / 203 = 37.
    support::Handle h = picture_block(metafile_picture(c.mapping_mode, c.x_extent, c.y_extent, quarter_metafile()));
    ASSERT_TRUE(convert_to_shared_picture(h, true));
    const StoredShared s = stored_shared(h);
    EXPECT_EQ(s.right, c.width);
    EXPECT_EQ(s.bottom, c.height);
    EXPECT_EQ(s.row_bytes, c.row_bytes);
    EXPECT_EQ(s.count, 30 + c.row_bytes * c.height);
    // The conversion has to load the metafile to play it, and must delete that metafile before
    // returning.
    EXPECT_EQ(p::live_metafile_count(), 0);
    support::free_handle(h, true);
  }
}

TEST_F(PictureTest, AConvertedMetafileHoldsItsDrawing) {
  support::Handle h = picture_block(metafile_picture(p::MM_ANISOTROPIC, 0, 0, quarter_metafile()));
  ASSERT_TRUE(convert_to_shared_picture(h, true));
  const p::DcHandle dc = make_dc(252, 252);
  // The surface matches the converted size of 252 × 252, so surface pixels are stored pixels. The
  // black quarter ends near 126, which puts 120 inside it and 130 outside.
  draw_picture(dc, {0, 0, 252, 252}, picture_block_bytes(h), 0, 0, 0, 0, 3);
  EXPECT_EQ(px(10, 10), kBlack);
  EXPECT_EQ(px(120, 120), kBlack);
  EXPECT_EQ(px(130, 10), kWhite);
  EXPECT_EQ(px(10, 130), kWhite);
  EXPECT_EQ(px(251, 251), kWhite);
  support::free_handle(h, true);
}

TEST_F(PictureTest, MonochromeSizeStaysPositiveForThinTallMetafiles) {
  const p::DcHandle dc = p::create_compatible_dc(0);
  struct Case {
    int x, y;
  };
  // Extreme shapes, where scaling down could truncate the short side to 0. The metafile handle is
  // 0 because only the mode and extents enter the calculation.
  for (const Case c : {Case{1, 32767}, Case{32767, 1}, Case{32767, 32767}, Case{15, 20000}}) {
    const MetafilePict mf{p::MM_TEXT, c.x, c.y, 0};
    const p::Size s = monochrome_size_of_metafile(dc, mf);
    EXPECT_GT(s.cx, 0);
    EXPECT_GT(s.cy, 0);
    EXPECT_LE(static_cast<long>(s.cx) * s.cy, kSharedPictureLimit);
    // Limits the stored bytes as well as the pixels. A row takes at least 2 bytes, so 1 × 32,767
    // is only 32,767 pixels but 65,534 bytes.
    EXPECT_LE(2L * ((s.cx + 15) / 16) * s.cy, kSharedPictureLimit);
  }
  p::delete_dc(dc);
}

TEST_F(PictureTest, BitmapToDibKeepsTheBytesBeforeTheOffset) {
  const p::GdiHandle colour = p::create_bitmap(3, 2, 1, 24);
  p::bitmap_surface(colour)->set_pixel(0, 0, 0xFF0000);
  p::bitmap_surface(colour)->set_pixel(2, 1, 0x00FF00);
  support::Handle h = support::alloc_handle(18);
  // Marks a byte in the first 18, which belong to the caller. bitmap_to_dib must carry them along
  // when it enlarges the block.
  support::lock_handle(h)[5] = 0xAB;
  support::unlock_handle(h);
  // 40 bytes of header, no table, two rows of 9 bytes padded to 12.
  EXPECT_EQ(bitmap_to_dib(colour, h, 18), 18u + 40 + 24);
  ASSERT_NE(h, 0);
  EXPECT_EQ(p::global_size(h), 18u + 40 + 24);
  // Locked again because the block grew from 18 to 82 bytes and may have moved.
  const std::uint8_t* b = support::lock_handle(h);
  EXPECT_EQ(b[5], 0xAB);
  const auto dib = p::parse_dib(std::span<const std::uint8_t>(b + 18, 64));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->header.bit_count, 24);
  EXPECT_EQ(dib->header.x_pels_per_meter, 0);
  EXPECT_EQ(dib->pixels[0], 0xFF0000u);
  // Index 5 is row 1, column 2 of a bitmap 3 wide, the second pixel set above.
  EXPECT_EQ(dib->pixels[5], 0x00FF00u);
  support::unlock_handle(h);

  const p::GdiHandle mono = p::create_bitmap(8, 2, 1, 1);
  // Two table entries take 8 bytes, and two rows of one byte padded to 4 take 8 more. The handle
  // is reused, so the block goes from 82 to 74 bytes.
  EXPECT_EQ(bitmap_to_dib(mono, h, 18), 18u + 40 + 8 + 8);
  const p::GdiHandle back = dib_to_bitmap(std::span<const std::uint8_t>(support::lock_handle(h) + 18, 56));
  support::unlock_handle(h);
  EXPECT_TRUE(p::bitmap_is_mono(back));

  // Here failure sets the handle to 0, unlike convert_to_shared_picture, which leaves it
  // unchanged.
  EXPECT_EQ(bitmap_to_dib(0, h, 18), 0u);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(dib_to_bitmap({}), 0);
}

TEST_F(PictureTest, ColourTableSizes) {
  struct Case {
    const char* name;
    std::uint32_t header_size;
    int bit_count;
    std::uint32_t used;
    std::uint32_t entries, bytes;
  };
  // A 40-byte header has 4-byte entries and a 12-byte one 3-byte entries, so 256 colours take 1024
  // or 768 bytes. A non-zero used count replaces the full number, as 10 entries in 40 bytes, and
  // 24-bit pixels have no table.
  const Case cases[] = {
      {"40 bytes, 4 bits", 40, 4, 0, 16, 64},   {"40 bytes, 1 bit", 40, 1, 0, 2, 8},
      {"40 bytes, 8 bits", 40, 8, 0, 256, 1024}, {"40 bytes, 24 bits", 40, 24, 0, 0, 0},
      {"40 bytes, 8 bits, 10 used", 40, 8, 10, 10, 40}, {"12 bytes, 8 bits", 12, 8, 0, 256, 768},
      {"12 bytes, 1 bit", 12, 1, 0, 2, 6},       {"12 bytes, 24 bits", 12, 24, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes h(40, 0);
    put_le32(h, 0, c.header_size);
    // The short header keeps its bit count at 10 and has no used-colour field. The buffer is cut
    // to 12 bytes so that nothing beyond the header is there to read.
    if (c.header_size == 12) {
      put_le16(h, 10, c.bit_count);
      h.resize(12);
    } else {
      put_le16(h, 14, c.bit_count);
      put_le32(h, 32, c.used);
    }
    EXPECT_EQ(dib_colour_table_size(h), c.entries) << c.name;
    EXPECT_EQ(dib_colour_table_bytes(h), c.bytes) << c.name;
  }
  // Three bytes cannot hold even the four-byte header size, so the answer is 0.
  EXPECT_EQ(dib_colour_table_size(Bytes{40, 0, 0}), 0u);
}

TEST_F(PictureTest, BitmapObjectsDrawStretched) {
  // A window format's bitmap object: the BITMAP record and bits, without prefix or kind.
  const Bytes pic = device_bitmap_picture(2, 2, [](int x, int y) { return x == 1 && y == 1; });
  // Skips the 16 bytes of prefix and kind that a picture carries before its bitmap record.
  const Bytes value(pic.begin() + 16, pic.end());
  const p::DcHandle dc = make_dc(20, 20);
  draw_bitmap_stretched(dc, {0, 0, 20, 20}, value);
  EXPECT_EQ(box_of(kBlack), (p::Rect{10, 10, 20, 20}));
  const p::DcHandle dc2 = make_dc(20, 20);
  // One missing byte of bits is enough for nothing to be drawn, not even the rows that are
  // complete.
  draw_bitmap_stretched(dc2, {0, 0, 20, 20}, Bytes(value.begin(), value.end() - 1));
  EXPECT_TRUE(drawn_box().empty());
}

TEST_F(PictureTest, MetafilePictureHandlesAreFreedWithTheirMetafile) {
  support::Handle h = support::alloc_handle(8);
  MetafilePict mf;
  metafile_from_picture(metafile_picture(p::MM_ANISOTROPIC, 0, 0, quarter_metafile()), mf);
  ASSERT_NE(mf.metafile, 0);
  ASSERT_TRUE(write_metafile_pict(h, mf));
  MetafilePict back;
  ASSERT_TRUE(read_metafile_pict(h, back));
  EXPECT_EQ(back.metafile, mf.metafile);
  EXPECT_EQ(back.mapping_mode, p::MM_ANISOTROPIC);
  // Writing and reading the block pass on the same metafile handle and make no copy, so one
  // metafile is alive and must be freed only once.
  EXPECT_EQ(p::live_metafile_count(), 1);
  // Deletes the metafile as well as the block that refers to it, and zeroes the caller's handle.
  free_metafile_picture(h);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(p::live_metafile_count(), 0);
}

TEST_F(PictureTest, DrawingLeavesNothingBehind) {
  const Bytes pics[] = {shared_picture(20, 3, left_column), device_bitmap_picture(20, 3, left_column),
                        dib_picture(4, 2, [](int, int) { return 0xFF0000u; }),
                        metafile_picture(p::MM_ANISOTROPIC, -1, -1, quarter_metafile())};
  const p::DcHandle dc = make_dc(50, 50);
  // Counted after make_dc, so the test's own DC is part of the baseline.
  const int objects = p::live_object_count(), dcs = p::live_dc_count();
  for (const Bytes& pic : pics) draw_picture(dc, {0, 0, 50, 50}, pic, 0x12, 1, 2, 3, 1);
  EXPECT_EQ(p::live_object_count(), objects);
  EXPECT_EQ(p::live_dc_count(), dcs);
  EXPECT_EQ(p::live_metafile_count(), 0);
  // Playing an anisotropic metafile needs another mapping mode, so the drawing has to restore the
  // caller's mode before it returns.
  EXPECT_EQ(p::get_map_mode(dc), p::MM_TEXT);
}

// Each kind stretched, at natural size centred and at natural size aligned to the end, as a
// user sees them, compared with a picture made once.
TEST_F(PictureTest, APanelOfEveryKindInEveryPlacing) {
  const auto arrow = [](int x, int y) { return x == y || x == 0 || y == 11 || (x + y == 11 && x > 5); };
  const p::DcHandle rec = p::create_metafile();
  // Gives the drawing a 100 × 100 coordinate space, which is scaled to whatever size the picture
  // is shown at.
  p::set_window_ext(rec, 100, 100);
  p::select_object(rec, p::get_stock_object(p::BLACK_BRUSH));
  p::ellipse(rec, 10, 10, 90, 60);
  p::move_to(rec, 0, 99);
  p::line_to(rec, 99, 0);
  const Bytes pictures[] = {
      shared_picture(16, 12, arrow),
      device_bitmap_picture(16, 12, arrow),
      dib_picture(16, 12, [](int x, int y) { return static_cast<std::uint32_t>((x * 16) << 16 | (y * 20) << 8 | 0x80); }),
      metafile_picture(p::MM_ANISOTROPIC, 500, 300, p::get_metafile_bits(p::close_metafile(rec))),
  };
  const p::DcHandle dc = make_dc(3 * 70 + 10, 4 * 50 + 10);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 3; ++m) {
      // Cells are 60 × 40 with gaps of 10. Kind 1 in placing 2, for example, starts at (150, 60).
      const p::Rect cell = p::Rect::from_size(10 + 70 * m, 10 + 50 * k, 60, 40);
      const p::GdiHandle white = p::create_solid_brush(p::rgb(255, 255, 255));
      // The white cell on the grey surface makes the edges of the target rectangle visible around
      // pictures that do not fill it.
      p::fill_rect(dc, cell, white);
      p::delete_object(white);
      const std::uint16_t colours = k == 0 ? 0x3C : 0;  // a one-bit picture in colours 12 on 3
      draw_picture(dc, cell, pictures[k], colours, m == 1 ? kAlignCentre : kAlignEnd, 0, 0,
                   m == 0 ? 0 : kNaturalWidth | kNaturalHeight);
    }
  testing::expect_golden_picture(*surface_, "pictures");
}

}  // namespace
}  // namespace z5::controls
