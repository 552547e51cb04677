/*
 * Checks the cursor handles, the current cursor and the display count that decides whether the
 * pointer shows. Loading gives a handle, which set_cursor() makes current while returning the one
 * before it. All of this is state shared across the program, so the fixture resets it after each
 * test.
 */
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

namespace z5::platform {
namespace {

class CursorTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_cursor_state(); }
};

TEST_F(CursorTest, SystemCursorsLoadOncePerNumber) {
  struct Case {
    int idc;
    CursorShape shape;
  };
  const Case cases[] = {{IDC_ARROW, CursorShape::arrow}, {IDC_IBEAM, CursorShape::ibeam},
                        {IDC_WAIT, CursorShape::hourglass}, {IDC_CROSS, CursorShape::cross},
                        {IDC_SIZENS, CursorShape::size_ns}};
  for (auto [idc, shape] : cases) {
    CursorHandle h = load_system_cursor(idc);
    ASSERT_NE(h, 0) << idc;
    EXPECT_EQ(load_system_cursor(idc), h);
    EXPECT_EQ(cursor_shape(h), shape);
    EXPECT_EQ(cursor_name(h), "");
  }
  EXPECT_NE(load_system_cursor(IDC_ARROW), load_system_cursor(IDC_IBEAM));
  EXPECT_EQ(load_system_cursor(12345), 0);
}

TEST_F(CursorTest, ProgramCursorsByNameAndUnknownOnesFail) {
  CursorHandle lock = load_program_cursor("lock");
  ASSERT_NE(lock, 0);
  // Names match without regard to case and are reported in capitals.
  EXPECT_EQ(load_program_cursor("LOCK"), lock);
  EXPECT_EQ(cursor_shape(lock), CursorShape::program);
  EXPECT_EQ(cursor_name(lock), "LOCK");
  EXPECT_EQ(load_program_cursor("NOSUCH"), 0);
  // An empty list withdraws the names, even from a cursor that is already loaded.
  set_program_cursor_names({});
  EXPECT_EQ(load_program_cursor("LOCK"), 0);
}

TEST_F(CursorTest, SetCursorReturnsThePreviousOne) {
  CursorHandle arrow = load_system_cursor(IDC_ARROW);
  CursorHandle wait = load_system_cursor(IDC_WAIT);
  EXPECT_EQ(current_cursor(), arrow);  // the arrow to begin with
  EXPECT_EQ(set_cursor(wait), arrow);
  EXPECT_EQ(current_cursor(), wait);
  EXPECT_EQ(set_cursor(0), wait);
  EXPECT_EQ(current_cursor(), 0);
  // The previous cursor was 0, hence this result; the unknown handle is not stored.
  EXPECT_EQ(set_cursor(999), 0);  // not a cursor: no shape
  EXPECT_EQ(current_cursor(), 0);
}

TEST_F(CursorTest, DisplayCountAndMouse) {
  EXPECT_TRUE(mouse_present());
  EXPECT_TRUE(cursor_visible());
  // The count starts at 0 and the pointer shows while it is not negative.
  EXPECT_EQ(show_cursor(false), -1);
  EXPECT_FALSE(cursor_visible());
  EXPECT_EQ(show_cursor(true), 0);
  EXPECT_EQ(show_cursor(true), 1);
  EXPECT_EQ(show_cursor(false), 0);
  EXPECT_TRUE(cursor_visible());

  set_mouse_present(false);
  EXPECT_FALSE(mouse_present());
  // The count was back at 0; losing the mouse takes it to -1.
  EXPECT_EQ(cursor_display_count(), -1);
  EXPECT_FALSE(cursor_visible());

  EXPECT_TRUE(pointer_over_program());
  set_pointer_over_program(false);
  EXPECT_FALSE(pointer_over_program());
  reset_cursor_state();
  EXPECT_TRUE(pointer_over_program());
  EXPECT_TRUE(mouse_present());
}

}  // namespace
}  // namespace z5::platform
