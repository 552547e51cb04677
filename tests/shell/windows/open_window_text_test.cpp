// The text of Open window: the window's name, the STACK and CENTRE options and the
// coordinates read from the end of the text.
#include <gtest/gtest.h>

#include "platform/ui/test_driver.h"
#include "shell/app/user_windows.h"
#include "shell/app/whole_program.h"
#include "shell/controls/fonts.h"
#include "shell/windows/user_window.h"

namespace z5::shell::test {
namespace {

constexpr int kNo = windows::kNotGiven;

TEST(OpenWindowTextTest, TheNameOptionsAndCoordinatesComeFromTheText) {
  reset_whole_program();
  controls::set_display_cell({8, 12, 96});  // stored units are pixels
  struct Case {
    const char* text;
    const char* name;
    int numbers, left, top, right, bottom;
    bool stack, centre;
  };
  const Case cases[] = {
      {"ORDERS", "ORDERS", 0, kNo, kNo, kNo, kNo, false, false},
      {"ORDERS/10/20", "ORDERS", 2, 10, 20, kNo, kNo, false, false},
      {"ORDERS/10/20/110/220", "ORDERS", 4, 10, 20, 110, 220, false, false},
      {"ORDERS/5", "ORDERS/5", 1, kNo, kNo, kNo, kNo, false, false},  // one number: not cut
      {"A/1/2/3", "A/1", 3, 2, 3, kNo, kNo, false, false},             // three: cut before the last two
      {"ORDERS/1/2/3/4/5", "ORDERS/1", 4, 2, 3, 4, 5, false, false},   // the fourth ends the scan
      {"ORDERS/STACK", "ORDERS", 0, kNo, kNo, kNo, kNo, true, false},
      {"orders/stack/10/20", "orders", 2, 10, 20, kNo, kNo, true, false},
      {"ORDERS/Centre", "ORDERS", 0, kNo, kNo, kNo, kNo, false, true},
      {"ORDERS/STACK/CENTRE", "ORDERS/CENTRE", 0, kNo, kNo, kNo, kNo, true, false},  // only the first
      {"ORDERS/-5/ 7", "ORDERS", 2, -5, 7, kNo, kNo, false, false},
      {"ORDERS/7-/2", "ORDERS", 2, -7, 2, kNo, kNo, false, false},  // a "-" anywhere
      {"ORDERS/99999/2", "ORDERS", 2, 9999, 2, kNo, kNo, false, false},  // digits stop past 3000
      {"ORDERS/", "ORDERS/", 0, kNo, kNo, kNo, kNo, false, false},
      {"ORDERS/1//2", "ORDERS/1//2", 1, kNo, kNo, kNo, kNo, false, false},  // "//" ends the scan
      {"NEW ORDERS/1/2", "NEW ORDERS", 2, 1, 2, kNo, kNo, false, false},
      {"ORDERS/x1/2", "ORDERS/x1/2", 1, kNo, kNo, kNo, kNo, false, false},
  };
  for (const Case& c : cases) {
    const WindowRequest r = read_window_request(c.text);
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.numbers, c.numbers) << c.text;
    EXPECT_EQ(r.left, c.left) << c.text;
    EXPECT_EQ(r.top, c.top) << c.text;
    EXPECT_EQ(r.right, c.right) << c.text;
    EXPECT_EQ(r.bottom, c.bottom) << c.text;
    EXPECT_EQ(r.stack, c.stack) << c.text;
    EXPECT_EQ(r.centre, c.centre) << c.text;
  }
  controls::set_display_cell({});
}

TEST(OpenWindowTextTest, CoordinatesAreScaledByTheCell) {
  reset_whole_program();
  controls::set_display_cell({10, 20, 96});
  const WindowRequest r = read_window_request("W/8/12/16/24");
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 20);
  EXPECT_EQ(r.bottom, 40);
  controls::set_display_cell({});
}

}  // namespace
}  // namespace z5::shell::test
