/*
 * Plays the part of a user with queued mouse and keyboard input and checks what the window system
 * makes of it. Time is virtual: sleeping or waiting moves the clock, which lets scheduled input
 * fall due, so the counts of repeats and polls are exact. Most tests build a window, pump until
 * idle, clear the log, queue their input, pump again and compare messages, positions or
 * rectangles. Modal loops such as sizing take their keys from the same queue, so input has to be
 * queued before the call that starts them.
 */
#include <unistd.h>

#include <filesystem>

#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

using testing::Logged;
using testing::WindowFixture;

class DriverTest : public WindowFixture {
 protected:
  // A bar in a window's frame reports to that window, a scroll bar control to its parent, so h is
  // the window told and not always the one clicked.
  std::vector<WParam> scroll_codes(WindowHandle h, std::uint16_t msg = WM_VSCROLL) const {
    std::vector<WParam> codes;
    for (const auto& e : log)
      if (e.hwnd == h && e.message == msg) codes.push_back(e.wparam);
    return codes;
  }
  // A point of a frame part, in screen coordinates.
  static Point part_point(WindowHandle h, FramePart part, int dx, int dy) {
    // The part's rectangle is relative to the window's corner, hence the sum of both below.
    Rect r = frame_part_rect(h, part);
    Rect w = get_window_rect(h);
    return {w.left + r.left + dx, w.top + r.top + dy};
  }
};

TEST_F(DriverTest, ListsWindowsWithClassIdStyleRectangleAndText) {
  WindowHandle p = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {10, 20, 210, 120}, "Main");
  WindowHandle c = create_window("Logger", "Field", WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 5, 50, 20, p, 901);
  auto list = list_windows();
  // Two entries, the parent before its child; the indexing below relies on it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].hwnd, p);
  EXPECT_EQ(list[0].depth, 0);
  EXPECT_EQ(list[0].rect, (Rect{10, 20, 210, 120}));
  EXPECT_EQ(list[1].hwnd, c);
  EXPECT_EQ(list[1].class_name, "Logger");
  EXPECT_EQ(list[1].id, 901);
  EXPECT_EQ(list[1].style & WS_BORDER, WS_BORDER);
  EXPECT_EQ(list[1].text, "Field");
  EXPECT_EQ(list[1].parent, p);
  // Class names are matched without regard to case: the class was created as Logger.
  EXPECT_EQ(find_window_by_class("LOGGER", 901), c);
  const std::string d = describe_windows();
  EXPECT_NE(d.find("  "), std::string::npos);
  EXPECT_NE(d.find("Logger id=901"), std::string::npos);
  EXPECT_NE(d.find("\"Field\""), std::string::npos);
}

TEST_F(DriverTest, HoldingAScrollArrowRepeatsOnTheVirtualClock) {
  WindowHandle w = top(WS_POPUP | WS_BORDER | WS_VSCROLL | WS_VISIBLE, {0, 0, 200, 300});
  set_scroll_range(w, SB_VERT, 0, 100, false);
  pump_until_idle();
  log.clear();
  // Five pixels above the lower end of the bar, which is inside the down arrow.
  Point down_arrow = part_point(w, FramePart::vscroll, 8, frame_part_rect(w, FramePart::vscroll).height() - 5);
  queue_mouse_move(down_arrow);
  queue_mouse_button(MouseButton::left, true, down_arrow);
  // The release is put on the clock and not queued now, so the button stays down for 1000 ms.
  schedule_input(1000, [=] { queue_mouse_button(MouseButton::left, false, down_arrow); });
  pump_until_idle();
  auto codes = scroll_codes(w);
  // The first at once, the repeats from 400 ms every 50 ms while held, then the end.
  std::vector<WParam> expect(13, SB_LINEDOWN);
  // One code at the press and twelve repeats, at 400, 450 and so on to 950 ms, make 13. The
  // release at 1000 ms comes before a further repeat.
  expect.push_back(SB_ENDSCROLL);
  EXPECT_EQ(codes, expect);
  EXPECT_EQ(get_capture(), 0);
}

TEST_F(DriverTest, DraggingTheThumbTracksAndEndsWithItsPosition) {
  WindowHandle w = top(WS_POPUP | WS_VSCROLL | WS_VISIBLE, {0, 0, 100, 217});
  // The bar is 217 high: arrows of 17, a track of 183 with a thumb of 17, so 166 pixels of travel.
  set_scroll_range(w, SB_VERT, 0, 166, false);
  handler = [](WindowHandle h, std::uint16_t m, WParam code, LParam lp) -> std::optional<LResult> {
    // The bar does not keep the dragged position by itself: the window has to set it from the low
    // word of lparam, or the position read at the end would not be 40.
    if (m == WM_VSCROLL && (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)) set_scroll_pos(h, SB_VERT, loword(lp), true);
    return std::nullopt;
  };
  pump_until_idle();
  log.clear();
  // The thumb at position 0 covers 17 to 34, just under the arrow, so 17 + 8 grabs it near its
  // middle.
  Point thumb = part_point(w, FramePart::vscroll, 8, 17 + 8);
  queue_mouse_move(thumb);
  queue_mouse_button(MouseButton::left, true, thumb);
  // With 166 pixels of travel for a range of 166, one pixel is one position, so 40 down means
  // position 40. A single move gives a single SB_THUMBTRACK.
  queue_mouse_move({thumb.x, thumb.y + 40});
  queue_mouse_button(MouseButton::left, false, {thumb.x, thumb.y + 40});
  pump_until_idle();
  std::vector<Logged> sc;
  for (auto& e : log)
    if (e.message == WM_VSCROLL) sc.push_back(e);
  ASSERT_EQ(sc.size(), 3u);
  EXPECT_EQ(sc[0].wparam, SB_THUMBTRACK);
  EXPECT_EQ(loword(sc[0].lparam), 40);
  EXPECT_EQ(sc[1].wparam, SB_THUMBPOSITION);
  EXPECT_EQ(loword(sc[1].lparam), 40);
  EXPECT_EQ(hiword(sc[1].lparam), 0);  // a frame bar: no control handle
  EXPECT_EQ(sc[2].wparam, SB_ENDSCROLL);
  EXPECT_EQ(get_scroll_pos(w, SB_VERT), 40);
}

TEST_F(DriverTest, ScrollBarControlsTellTheirParent) {
  WindowHandle p = top(WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
  WindowHandle bar = create_window("scrollbar", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 280, 0, 17, 200, p, 1);
  ASSERT_NE(bar, 0);
  // Starting at -1 shows that the call really wrote both values.
  int lo = -1, hi = -1;
  get_scroll_range(bar, SB_CTL, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  set_scroll_range(bar, SB_CTL, 0, 10, true);
  pump_until_idle();
  log.clear();
  // The bar is 200 high with its thumb at the top, so 150 is past the thumb and still above the
  // lower arrow.
  click(bar, {8, 150});  // below the thumb: a page down
  pump_until_idle();
  auto codes = scroll_codes(p);
  EXPECT_EQ(codes, (std::vector<WParam>{SB_PAGEDOWN, SB_ENDSCROLL}));
  for (auto& e : log) {
    if (e.message == WM_VSCROLL) {
      // The high word names the control, which is how a parent with several bars tells them apart.
      EXPECT_EQ(hiword(e.lparam), bar);
    }
  }
}

TEST_F(DriverTest, CaptionDragMovesAndBoxesMaximise) {
  WindowHandle p = top(WS_OVERLAPPED | WS_VISIBLE, {0, 0, 800, 600});
  WindowHandle c = create_window("Logger", "Child",
                                 WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                                     WS_MAXIMIZEBOX,
                                 50, 50, 300, 200, p, 700);
  pump_until_idle();
  const Rect before = get_window_rect(c);
  // 100 pixels in is clear of the boxes at both ends of the caption.
  Point grab = part_point(c, FramePart::caption, 100, 8);
  queue_mouse_move(grab);
  queue_mouse_button(MouseButton::left, true, grab);
  queue_mouse_move({grab.x + 30, grab.y + 20});
  queue_mouse_button(MouseButton::left, false, {grab.x + 30, grab.y + 20});
  pump_until_idle();
  // The window moves by the distance dragged, not to where the pointer ends.
  EXPECT_EQ(get_window_rect(c), before.offset(30, 20));

  log.clear();
  // Asked for after the drag, since the box has moved with the window.
  Point zoom = part_point(c, FramePart::maximize_box, 9, 9);
  queue_mouse_move(zoom);
  queue_mouse_button(MouseButton::left, true, zoom);
  queue_mouse_button(MouseButton::left, false, zoom);
  pump_until_idle();
  EXPECT_TRUE(is_zoomed(c));
  auto sys = entries(WM_SYSCOMMAND);
  ASSERT_FALSE(sys.empty());
  EXPECT_EQ(sys.back().wparam, SC_MAXIMIZE);
}

TEST_F(DriverTest, MovingAndSizingFromTheKeyboard) {
  WindowHandle w = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 100, 400, 300});
  pump_until_idle();
  const Rect r0 = get_window_rect(w);
  struct Case {
    WParam command;
    std::vector<std::uint8_t> keys;
    Rect expect;
  };
  // An arrow key is worth 8 pixels, and the cases build on each other. From {100, 100, 400, 300}
  // two Rights and a Down give {116, 108, 416, 308}; Esc then returns to that place. In sizing,
  // the two Lefts take the left edge from 116 back to 100 while the right edge stays at 416.
  const Case cases[] = {
      {SC_MOVE, {VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, r0.offset(16, 8)},
      {SC_MOVE, {VK_LEFT, VK_ESCAPE}, r0.offset(16, 8)},  // Esc: where it was
      {SC_SIZE, {VK_LEFT, VK_LEFT, VK_RETURN}, {r0.left + 16 - 16, r0.top + 8, r0.right + 16, r0.bottom + 8}},
  };
  for (const auto& c : cases) {
    // The command runs its own loop and returns when Enter or Esc ends it, so the keys must be
    // waiting already.
    for (auto k : c.keys) press_key(k);
    send_message(w, WM_SYSCOMMAND, c.command, 0);
    EXPECT_EQ(get_window_rect(w), c.expect) << c.command;
    EXPECT_EQ(get_capture(), 0);
  }
}

TEST_F(DriverTest, PollingLoopsSeeScheduledInputAsTheClockMoves) {
  WindowHandle w = top();
  set_focus(w);
  pump_until_idle();
  schedule_input(120, [] { press_key(VK_ESCAPE); });
  // An interruption check as long operations do it: peek, do some work, look again.
  int looks = 0;
  Message m;
  bool escape = false;
  // The limit keeps a lost key from turning this into an endless loop.
  while (!escape && looks < 1000) {
    ++looks;
    while (peek_message(m, 0, 0, 0, PM_REMOVE))
      if (m.message == WM_KEYDOWN && m.wparam == VK_ESCAPE) escape = true;
    sleep_ms(10);  // the work; under the virtual clock it moves the clock
  }
  EXPECT_TRUE(escape);
  // Look n happens at (n - 1) * 10 ms, so the key due at 120 ms is seen by look 13.
  EXPECT_EQ(looks, 13);
}

TEST_F(DriverTest, RunLoopEndsWhenNothingMoreCanHappen) {
  WindowHandle w = top();
  set_focus(w);
  schedule_input(100, [] { type_text("ok"); });
  schedule_input(5000, [w] { post_message(w, WM_USER, 0, 0); });
  int chars = 0, users = 0;
  // The inner loop has no exit of its own without a quit message. run_loop stops it once the queue
  // and the schedule are both empty, and says so by returning false.
  bool returned = run_loop([&] {
    Message m;
    while (get_message(m)) {
      translate_message(m);
      dispatch_message(m);
      if (m.message == WM_CHAR) ++chars;
      if (m.message == WM_USER) ++users;
    }
  });
  EXPECT_FALSE(returned);  // stopped, not quit
  EXPECT_EQ(chars, 2);
  // The message due at 5000 ms arrived, so a long idle gap did not count as the end.
  EXPECT_EQ(users, 1);
  EXPECT_EQ(scheduled_input_count(), 0u);

  post_message(w, WM_CLOSE, 0, 0);
  // Closing destroys the window, which posts the quit message; get_message then returns false, the
  // body ends by itself and run_loop returns true.
  handler = [](WindowHandle, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WM_DESTROY) post_quit_message(0);
    return std::nullopt;
  };
  EXPECT_TRUE(run_loop([] {
    Message m;
    while (get_message(m)) dispatch_message(m);
  }));
}

TEST_F(DriverTest, SavesTheScreenAsPng) {
  top();
  pump_until_idle();
  const z5::testing::TempDir dir;
  const std::string path = dir.file("screen.png");
  ASSERT_TRUE(save_screen(path));
  // A bare signature would be smaller than this, so the file has content beyond it.
  EXPECT_GT(std::filesystem::file_size(path), 100u);
}

}  // namespace
}  // namespace z5::platform
