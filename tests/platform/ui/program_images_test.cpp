// The program's own pictures as the platform shows them: the icon a static names, the cursor
// resources by name, the shade patterns; and the platform's reset taking every module back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/platform_state.h"
#include "platform/ui/resource_load.h"
#include "resources/resources.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

// Drives the platform's resource lookups through real windows and bitmaps and reads the results
// back as pixels, handles and bits. The function here wraps the icon and cursor lookups into the
// one value a test installs; before the install the same names give no picture. The fixture clears
// the resource-load state on both sides of a test, while the two plain tests at the end have no
// fixture and do their own resets. The last one changes state in several modules, resets once and
// then probes each through the handles and names it kept.
ProgramImages program_resources() {
  return {[](std::string_view n) { return resources::icon(n); },
          [](std::string_view n) { return resources::cursor(n); }};
}

// Installed lookups are global, so they are cleared before the test and again after it; otherwise
// one test's pictures would answer the names asked for in the next.
class ProgramImagesTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset_resource_load_state();
    register_standard_controls();
    parent = top();
  }
  void TearDown() override {
    reset_resource_load_state();
    WindowFixture::TearDown();
  }
  static ColorRef pixel(WindowHandle h, int x, int y) {
    WindowDc dc(h);
    return get_pixel(dc.dc(), x, y);
  }
  // The text of the static is the icon's name. The 5 x 5 size is deliberately not the icon's, and
  // callers space x by 40 so that 32 pixel pictures do not overlap.
  WindowHandle icon_static(const char* name, int x) {
    return create_window("Static", name, WS_CHILD | WS_VISIBLE | SS_ICON, x, 0, 5, 5, parent, 0);
  }
  WindowHandle parent = 0;
};

// The icon's pixels, as the resource holds them, against what the static shows.
void expect_shows_icon(WindowHandle st, const ImageTemplate& icon, ColorRef under) {
  int checked = 0;
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) {
      // Pixels are one character each, row after row: in a 32 wide picture (4, 13) is character 13
      // * 32 + 4 = 420.
      const char c = icon.pixels[static_cast<std::size_t>(y) * icon.width + x];
      // Dereferenced unchecked, so the picture may hold only characters that have a code.
      const int code = *image_pixel_code(c);
      const ColorRef want = code == kTransparentPixel ? under : palette_color(code);
      // What an inverted pixel shows depends on what lies under it, so it is not compared.
      if (code == kInvertedPixel) continue;
      WindowDc dc(st);
      // A failed ASSERT leaves this helper only; the calling test goes on.
      ASSERT_EQ(get_pixel(dc.dc(), x, y), want) << "at " << x << "," << y;
      ++checked;
    }
  // Without this a picture with no comparable pixel would pass untested.
  EXPECT_GT(checked, 0);
}

TEST_F(ProgramImagesTest, IconStaticsDrawTheProgramIconByNameAndTheSystemOnesStill) {
  const ImageTemplate* q7 = resources::icon("Q7");
  ASSERT_NE(q7, nullptr);
  // The handle is dropped: loading an icon by hand does not make its name known, as the static
  // below still draws nothing.
  ASSERT_EQ(load_icon(*q7) != 0, true) << "the program icon is a valid 32 x 32 picture";
  // Before the program's pictures are installed a static knows the system icons only.
  WindowHandle before = icon_static("Q7", 0);
  pump_until_idle();
  EXPECT_EQ(pixel(before, 4, 13), rgb(255, 255, 255)) << "nothing drawn but the background";

  install_program_images(program_resources());
  // Lower case on purpose: the name is matched without regard to case.
  WindowHandle named = icon_static("q7", 40);
  WindowHandle system = icon_static("#32515", 80);
  WindowHandle unknown = icon_static("NOSUCH", 120);
  pump_until_idle();
  // It was created 5 x 5, so the static has taken the icon's size.
  EXPECT_EQ(get_client_rect(named), (Rect{0, 0, 32, 32}));
  expect_shows_icon(named, *q7, rgb(255, 255, 255));
  EXPECT_EQ(pixel(system, 16, 16), rgb(255, 255, 0)) << "the exclamation's yellow";
  // Every fourth pixel each way, 64 samples, is enough to notice a picture drawn for an unknown
  // name.
  for (int y = 0; y < 32; y += 4)
    for (int x = 0; x < 32; x += 4) ASSERT_EQ(pixel(unknown, x, y), rgb(255, 255, 255));

  // The reset takes the program's pictures away again.
  reset_resource_load_state();
  // The picture already on the screen would stay without a repaint; true also erases the
  // background, which brings back the white.
  invalidate_rect(named, nullptr, true);
  pump_until_idle();
  EXPECT_EQ(pixel(named, 4, 13), rgb(255, 255, 255));
}

TEST_F(ProgramImagesTest, CursorResourcesAreKnownByTheirNames) {
  // The picture is what is missing here. The name itself may be known without one, as the reset
  // test at the end shows.
  EXPECT_EQ(cursor_image(load_program_cursor("LOCK")), nullptr) << "no picture before the install";
  install_program_images(program_resources());
  const CursorHandle lock = load_program_cursor("lock");
  ASSERT_NE(lock, 0);
  // Asked for in lower case, the cursor still reports the name in capitals.
  EXPECT_EQ(cursor_name(lock), "LOCK");
  EXPECT_EQ(cursor_shape(lock), CursorShape::program);
  const ImageTemplate* picture = cursor_image(lock);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 32);
  EXPECT_EQ(picture->height, 32);
  EXPECT_EQ(picture->hot_x, 15);
  EXPECT_EQ(picture->hot_y, 19);
  // An unknown name gives 0 and not some default cursor.
  EXPECT_EQ(load_program_cursor("NOSUCH"), 0);

  // Any name a cursor resource has: one loaded by hand joins the program's set.
  const std::string pixels(32 * 32, '0');
  // Hot spot (0, 31) is the bottom left pixel, a value the LOCK picture does not share.
  const CursorHandle pen = load_cursor("PenNib", {32, 32, pixels, 0, 31});
  ASSERT_NE(pen, 0);
  // The same handle comes back, so the lookup finds the loaded cursor and does not make a second
  // one.
  EXPECT_EQ(load_program_cursor("PENNIB"), pen);
  EXPECT_EQ(cursor_image(pen)->hot_y, 31);

  // Naming the set outright leaves the resources' lookup out: the program has no LOCK then.
  set_program_cursor_names({"PENNIB"});
  EXPECT_EQ(load_program_cursor("LOCK"), 0);
  // Naming the set does not unload the cursor: the handle from before still answers.
  EXPECT_EQ(load_program_cursor("pennib"), pen);
}

// The shade patterns of object fills 9-15: mono 8 x 8, set bits the background.
TEST(ProgramResources, ShadePatternsHoldTheirRows) {
  // Indexed by type - 9, so type 9 is the first line and 15 the last. The high bit is the leftmost
  // pixel: 0x22 is 00100010, pixels 2 and 6 set.
  const std::array<std::array<std::uint8_t, 8>, 7> rows = {{
      {0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88, 0x00},
      {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88},
      {0x55, 0x22, 0x55, 0x22, 0x55, 0x22, 0x55, 0x22},
      {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
      {0xAA, 0x77, 0xAA, 0xDD, 0xAA, 0x77, 0xAA, 0xDD},
      {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
      {0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF, 0x77},
  }};
  reset_gdi_state();
  for (int type = 9; type <= 15; ++type) {
    SCOPED_TRACE(type);
    const ImageTemplate* t = resources::bitmap(static_cast<std::uint16_t>(type));
    ASSERT_NE(t, nullptr);
    const GdiHandle bmp = load_bitmap(*t);
    ASSERT_NE(bmp, 0);
    const auto info = get_bitmap_info(bmp);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 8);
    EXPECT_EQ(info->height, 8);
    EXPECT_EQ(info->bits_pixel, 1);
    // Rows are padded to width_bytes, which can exceed the one byte that 8 mono pixels need, so
    // the buffer is sized by it and not by the width.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(info->width_bytes) * 8);
    ASSERT_EQ(get_bitmap_bits(bmp, bits), static_cast<long>(bits.size()));
    // Only the first byte of each row is compared; the padding after it carries no pixels. With 2
    // bytes a row, row 3 starts at byte 6.
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(bits[static_cast<std::size_t>(r) * info->width_bytes], rows[type - 9][r]) << "row " << r;
    delete_object(bmp);
  }
  // One past the last pattern there is no bitmap.
  EXPECT_EQ(resources::bitmap(16), nullptr);
  reset_gdi_state();
}

// What each module keeps, set and then gone after one reset_platform_state.
TEST(PlatformState, ResetTakesEveryModuleBack) {
  reset_platform_state();
  const ImageTemplate q7 = *resources::icon("Q7");
  const IconHandle icon = load_icon(q7);
  ASSERT_NE(icon, 0);
  install_program_images(program_resources());
  // Shows the picture is there before the reset, so that its absence afterwards means something.
  // It must come before the names are emptied below, which would make LOCK unknown.
  ASSERT_NE(cursor_image(load_program_cursor("LOCK")), nullptr);
  const ClipboardFormat format = register_clipboard_format("Zelpa rows");
  set_clipboard_busy(true);
  const Size units = get_dialog_base_units();
  // Added to the current units, so the new ones differ in both directions whatever the defaults
  // are.
  set_dialog_base_units({units.cx + 3, units.cy + 5});
  set_program_cursor_names({});

  reset_platform_state();

  // Made after the reset, so that a failed draw is down to the stale icon handle and not to a DC
  // from before.
  const DcHandle dc = create_compatible_dc(0);
  EXPECT_FALSE(draw_icon(dc, 0, 0, icon)) << "resource-load icons";
  delete_dc(dc);
  EXPECT_EQ(get_clipboard_format_name(format), "") << "clipboard formats";
  // Opening succeeds only if the busy flag is gone.
  EXPECT_TRUE(open_clipboard(0)) << "clipboard busy";
  close_clipboard();
  EXPECT_EQ(get_dialog_base_units(), units) << "dialog units";
  // The empty set of names is undone, so LOCK is known again, but as a name without a picture.
  const CursorHandle lock = load_program_cursor("LOCK");
  EXPECT_NE(lock, 0) << "cursor names";
  EXPECT_EQ(cursor_image(lock), nullptr) << "the installed cursor pictures";
  reset_platform_state();
}

}  // namespace
}  // namespace z5::platform
