/*
 * Checks which COLORREF a colour number or an application colour yields, first from the return
 * values alone and then from pixels drawn through a DC. The fixture loads known table and system
 * colours before each test, so a wrong lookup shows as an unequal colour. The last test turns to
 * the background fill and the default text setup, and checks that the fill leaves no GDI object
 * behind.
 */
#include <gtest/gtest.h>

#include "shell/controls/drawing.h"
#include "tests/shell/controls/controls_fixture.h"

namespace z5::controls::testing {
namespace {

using ColoursTest = ControlsTest;

TEST_F(ColoursTest, EveryColourNumberNamesItsColour) {
  struct Case {
    int number;
    pf::ColorRef line;  // colour_of_number
  };
  // Non-negative numbers count by their low four bits: 0x31 gives entry 1, 0x7FFF entry 15, and 16
  // comes down to 0, the window text.
  const Case cases[] = {
      {0, kWindowText}, {16, kWindowText}, {-1, kWindow}, {-2, kWindowFrame}, {-3, 0}, {-32768, 0},
      {0x31, table_colour(1)}, {0x7FFF, table_colour(15)},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_of_number(c.number), c.line) << c.number;
  // Both halves of the table (1-7 and 8-15) come from the one colour table.
  for (int n = 1; n < 16; ++n) {
    EXPECT_EQ(colour_of_number(n), table_colour(n)) << n;
    EXPECT_EQ(application_colour(n << 4), table_colour(n)) << n;
    // The high four bits choose the entry and the low four are ignored, so 0x9F and 0x90 both give
    // entry 9.
    EXPECT_EQ(application_colour((n << 4) | 0x0F), table_colour(n)) << n;
  }
  EXPECT_EQ(application_colour(0x0F), kWindow);
  EXPECT_EQ(application_colour(-1), kWindow);
  EXPECT_EQ(application_colour(-16), kWindow);
}

TEST_F(ColoursTest, ChangingTheTableChangesTheColoursDrawn) {
  appfile::set_settings_color(9, pf::rgb(12, 34, 56));
  EXPECT_EQ(colour_of_number(9), pf::rgb(12, 34, 56));
  EXPECT_EQ(application_colour(0x90), pf::rgb(12, 34, 56));
}

TEST_F(ColoursTest, EachColourNumberIsDrawnAtItsPixel) {
  // One pixel per colour number, drawn through the DC as a caller would draw it.
  const pf::DcHandle dc = make_dc(20, 2);
  for (int n = -2; n < 16; ++n) pf::set_pixel(dc, n + 2, 0, colour_of_number(n));
  for (int n = -2; n < 16; ++n) EXPECT_EQ(cr(n + 2, 0), colour_of_number(n)) << n;
  EXPECT_EQ(cr(0, 0), kWindowFrame);
  EXPECT_EQ(cr(1, 0), kWindow);
  EXPECT_EQ(cr(2, 0), kWindowText);
  EXPECT_EQ(cr(3, 0), table_colour(1));
}

TEST_F(ColoursTest, BackgroundFillAndDefaultTextLeaveNoObjectBehind) {
  const pf::DcHandle dc = make_dc(10, 10, 0x000000);
  const int before = pf::live_object_count();
  fill_background({2, 2, 6, 5}, dc);
  EXPECT_EQ(pf::live_object_count(), before);
  // Right and bottom are exclusive: 4 columns by 3 rows make the 12 pixels counted next.
  EXPECT_EQ(box_of(kWindow), (pf::Rect{2, 2, 6, 5}));
  EXPECT_EQ(count_of(kWindow), 12);
  set_default_text_colour(dc);
  EXPECT_EQ(pf::get_text_color(dc), kWindowText);
  EXPECT_EQ(pf::get_bk_mode(dc), pf::TRANSPARENT);
}

}  // namespace
}  // namespace z5::controls::testing
