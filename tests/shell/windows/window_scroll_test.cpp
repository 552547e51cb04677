#include "shell/windows/window_scroll.h"

#include <gtest/gtest.h>

#include "platform/ui/window.h"

namespace z5::windows {
namespace {

namespace p = platform;

TEST(WindowScrollTest, ScrollBarCodesKeepTheOriginWithinTheRange) {
  // extent 500, client 200: range 300.
  struct Case {
    p::WParam code;
    int thumb;
    int origin;
    int expected;
  };
  const Case cases[] = {
      {p::SB_LINEDOWN, 0, 0, 8},        {p::SB_LINEUP, 0, 8, 0},         {p::SB_LINEUP, 0, 3, 0},
      {p::SB_LINEDOWN, 0, 296, 300},    {p::SB_PAGEDOWN, 0, 50, 250},    {p::SB_PAGEDOWN, 0, 250, 300},
      {p::SB_PAGEUP, 0, 150, 0},        {p::SB_THUMBPOSITION, 123, 0, 123}, {p::SB_THUMBPOSITION, 999, 0, 300},
      {p::SB_THUMBTRACK, 123, 40, 40},  {p::SB_TOP, 0, 200, 0},          {p::SB_BOTTOM, 0, 0, 300},
      {p::SB_ENDSCROLL, 0, 77, 77},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scroll_bar_origin(static_cast<int>(c.code), c.thumb, c.origin, 500, 200), c.expected)
        << c.code << " " << c.origin;
  // A client that holds the whole extent scrolls back to 0.
  EXPECT_EQ(scroll_bar_origin(static_cast<int>(p::SB_LINEDOWN), 0, 40, 300, 300), 0);
}

TEST(WindowScrollTest, TheRangeIsTheOverhangOfTheObjects) {
  EXPECT_EQ(scroll_range(500, 200), 300);
  EXPECT_EQ(scroll_range(200, 200), 0);
  EXPECT_EQ(scroll_range(100, 200), 0);
}

TEST(WindowScrollTest, ScrollingByTheProgramStopsAtBothEnds) {
  EXPECT_EQ(scrolled_origin(100, 40, 300), 60);
  EXPECT_EQ(scrolled_origin(100, 400, 300), 0);
  EXPECT_EQ(scrolled_origin(100, -150, 300), 250);
  EXPECT_EQ(scrolled_origin(100, -900, 300), 300);
  EXPECT_EQ(scrolled_origin(0, -10, 0), 0);
}

TEST(WindowScrollTest, AControlNearAnEdgeIsCentred) {
  // client 200; the control 40 wide.
  EXPECT_EQ(origin_bringing_into_view(0, 50, 90, 200, 300), 0);      // clear of both edges
  EXPECT_EQ(origin_bringing_into_view(0, 170, 210, 200, 300), 90);   // past the right edge: to 80
  EXPECT_EQ(origin_bringing_into_view(100, 1, 41, 200, 300), 21);    // at the left edge: to 80
  EXPECT_EQ(origin_bringing_into_view(0, 190, 230, 200, 100), 100);  // within the range only
  EXPECT_EQ(origin_bringing_into_view(50, -10, 250, 200, 300), 50);  // wider than the client
}

}  // namespace
}  // namespace z5::windows
