/*
 * Checks which parts of which windows get repainted, in what order, and what ends up on the screen
 * surface. A test installs a painting handler, drains the first paints, clears its records, causes
 * damage by invalidating, moving, hiding or scrolling, and pumps again. Results are read in two
 * ways: from the recorded paint rectangles and from the pixels themselves. Without the drain and
 * the clear, the paints caused by creating the windows would be counted too.
 */
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

// Adds a handler that paints windows in solid colours and records each paint, and a way to read
// back a pixel by client position.
class PaintTest : public WindowFixture {
 protected:
  // A handler painting the whole update area of `painted` in one colour per window.
  void paint_solid(std::map<WindowHandle, ColorRef> colours) {
    // The colours are captured by value, because the handler outlives this call.
    handler = [this, colours](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
      if (m != WM_PAINT || !colours.count(h)) return std::nullopt;
      PaintStruct ps;
      DcHandle dc = begin_paint(h, ps);
      // ps.paint is the bounding rectangle of the damage in client coordinates; the damage itself
      // may be a more complex region.
      rects.push_back({h, ps.paint});
      GdiHandle b = create_solid_brush(colours.at(h));
      fill_rect(dc, get_client_rect(h), b);
      delete_object(b);
      end_paint(h, ps);
      return 0;
    };
  }
  // The result has red in the high byte, so a window painted rgb(255, 0, 0) reads back as
  // 0xFF0000.
  Rgb at(WindowHandle h, Point client) {
    Point s = client_to_screen(h, client);
    return screen_surface().pixel(s.x, s.y);
  }
  // In the order the paints happened, which several tests compare.
  std::vector<std::pair<WindowHandle, Rect>> rects;
};

TEST_F(PaintTest, InvalidateGivesOnePaintWithTheBoundingRectAndEraseOnlyWhenAsked) {
  WindowHandle w = top();
  paint_solid({{w, rgb(255, 0, 0)}});
  pump_until_idle();
  rects.clear();
  log.clear();
  Rect a{10, 10, 20, 20}, b{50, 5, 60, 15};
  invalidate_rect(w, &a, false);
  invalidate_rect(w, &b, false);
  Region upd;
  // The two rectangles do not touch, so the update area is kept as a region and not merged into
  // one box.
  EXPECT_EQ(get_update_rgn(w, upd, false), COMPLEXREGION);
  EXPECT_EQ(pump_until_idle(), 1);
  ASSERT_EQ(rects.size(), 1u);
  // Smallest left and top, largest right and bottom: 10 from a, 5 from b, 60 from b, 20 from a.
  EXPECT_EQ(rects[0].second, (Rect{10, 5, 60, 20}));
  EXPECT_TRUE(entries(WM_ERASEBKGND).empty());
  EXPECT_FALSE(needs_paint(w));

  invalidate_rect(w, &a, true);
  pump_until_idle();
  EXPECT_EQ(entries(WM_ERASEBKGND).size(), 1u);
  // Validated parts are not painted.
  rects.clear();
  // Validating before the pump cancels the damage, so no WM_PAINT is ever produced.
  invalidate_rect(w, nullptr, false);
  validate_rect(w, nullptr);
  EXPECT_EQ(pump_until_idle(), 0);
  EXPECT_TRUE(rects.empty());
}

TEST_F(PaintTest, ChildrenUnderTheAreaPaintAfterTheirParentUnlessItClipsThem) {
  for (bool clip : {false, true}) {
    WindowHandle p = top(WS_OVERLAPPED | WS_VISIBLE | (clip ? WS_CLIPCHILDREN : 0), {0, 0, 300, 200});
    WindowHandle c1 = child(p, 1, {10, 10, 60, 60});
    WindowHandle c2 = child(p, 2, {100, 10, 150, 60});
    paint_solid({{p, rgb(0, 0, 255)}, {c1, rgb(0, 255, 0)}, {c2, rgb(255, 255, 0)}});
    pump_until_idle();
    EXPECT_EQ(at(c1, {5, 5}), 0x00FF00u);
    EXPECT_EQ(at(p, {5, 5}), 0x0000FFu);
    rects.clear();
    Rect r{0, 0, 80, 80};  // covers c1, not c2
    invalidate_rect(p, &r, false);
    pump_until_idle();
    std::vector<WindowHandle> order;
    for (auto& [h, rc] : rects) order.push_back(h);
    if (clip) {
      // A clipping parent cannot draw over the child, so the child has nothing to repair and is
      // not painted.
      EXPECT_EQ(order, std::vector<WindowHandle>{p});
    } else {
      EXPECT_EQ(order, (std::vector<WindowHandle>{p, c1}));
      // The parent painted over the whole child, so the child repaints in full: 10 to 60 in the
      // parent is 0 to 50 in its own coordinates.
      EXPECT_EQ(rects[1].second, (Rect{0, 0, 50, 50}));
    }
    // The child's pixels are the child's colour either way.
    EXPECT_EQ(at(c1, {5, 5}), 0x00FF00u);
    // The next round creates its windows in the same place, so these must not stay on the screen.
    destroy_window(p);
  }
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnce) {
  WindowHandle w = top();
  paint_solid({{w, rgb(1, 2, 3)}});
  pump_until_idle();
  rects.clear();
  invalidate_rect(w, nullptr, false);
  update_window(w);
  EXPECT_EQ(rects.size(), 1u);
  // The paint took place inside update_window, which leaves nothing for the queue to deliver.
  EXPECT_EQ(pump_until_idle(), 0);
  update_window(w);  // nothing left: no paint
  EXPECT_EQ(rects.size(), 1u);
}

TEST_F(PaintTest, HidingAWindowExposesOnlyWhatItCovered) {
  WindowHandle below = top(WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
  // Created second, so it lies in front of the first window.
  WindowHandle above = top(WS_POPUP | WS_VISIBLE, {50, 60, 100, 120});
  paint_solid({{below, rgb(0, 0, 255)}, {above, rgb(255, 0, 0)}});
  pump_until_idle();
  EXPECT_EQ(at(below, {70, 70}), 0xFF0000u);  // above covers it
  rects.clear();
  show_window(above, SW_HIDE);
  Region upd;
  get_update_rgn(below, upd, false);
  // The damage is exactly the hidden window's rectangle, not the whole 200 by 200 window beneath
  // it.
  EXPECT_EQ(upd, Region(Rect{50, 60, 100, 120}));
  pump_until_idle();
  EXPECT_EQ(at(below, {70, 70}), 0x0000FFu);
}

TEST_F(PaintTest, MovingWithoutRepaintTakesThePixelsAlongAndPaintsOnlyWhatItUncovered) {
  WindowHandle below = top(WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
  WindowHandle w = top(WS_POPUP | WS_VISIBLE, {10, 10, 60, 60});
  paint_solid({{below, rgb(0, 0, 255)}, {w, rgb(255, 0, 0)}});
  pump_until_idle();
  rects.clear();
  ASSERT_TRUE(move_window(w, 100, 100, 50, 50, false));
  // The pixels were copied to the new place, so the moved window has no damage of its own.
  EXPECT_FALSE(needs_paint(w));
  pump_until_idle();
  ASSERT_EQ(rects.size(), 1u);
  // The one paint belongs to the window below and covers the square that was vacated.
  EXPECT_EQ(rects[0], std::make_pair(below, Rect{10, 10, 60, 60}));
  EXPECT_EQ(screen_surface().pixel(120, 120), 0xFF0000u);
  EXPECT_EQ(screen_surface().pixel(20, 20), 0x0000FFu);
  // With repaint the window paints itself again.
  rects.clear();
  move_window(w, 150, 100, 50, 50, true);
  pump_until_idle();
  std::vector<WindowHandle> painted;
  for (auto& [h, r] : rects) painted.push_back(h);
  // The front window paints before the one behind it.
  EXPECT_EQ(painted, (std::vector<WindowHandle>{w, below}));
}

TEST_F(PaintTest, ScrollWindowMovesPixelsAndInvalidatesTheUncoveredStrip) {
  WindowHandle w = top(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  // Each row painted in its own colour, so moved rows can be recognised.
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (m != WM_PAINT || h != w) return std::nullopt;
    PaintStruct ps;
    DcHandle dc = begin_paint(h, ps);
    rects.push_back({h, ps.paint});
    for (int y = ps.paint.top; y < ps.paint.bottom; ++y) {
      GdiHandle b = create_solid_brush(rgb(y, 0, 0));
      // Only rows inside the paint rectangle are drawn, so rows outside it keep whatever a scroll
      // left there.
      Rect row{0, y, 100, y + 1};
      fill_rect(dc, row, b);
      delete_object(b);
    }
    end_paint(h, ps);
    return 0;
  };
  pump_until_idle();
  // The row number is the red value, which sits in the high byte of the pixel.
  ASSERT_EQ(at(w, {10, 40}), 40u << 16);
  rects.clear();
  Rect pending{0, 80, 10, 90};  // damage that must travel with the pixels
  invalidate_rect(w, &pending, false);
  ASSERT_TRUE(scroll_window(w, 0, -10, nullptr, nullptr));
  EXPECT_EQ(at(w, {10, 30}), 40u << 16);  // row 40 is now at 30
  Region upd;
  get_update_rgn(w, upd, false);
  // Moving up by 10 uncovers rows 90 to 100, and the pending damage at rows 80 to 90 moves with
  // its pixels to 70 to 80.
  Region expect = Region(Rect{0, 90, 100, 100}).united(Region(Rect{0, 70, 10, 80}));
  EXPECT_EQ(upd, expect);
  pump_until_idle();
  EXPECT_EQ(at(w, {50, 95}), 95u << 16);  // repainted as the row it now is

  // A scroll rectangle and a clip: only pixels inside both move.
  rects.clear();
  Rect area{0, 0, 50, 100};
  Rect clip{0, 0, 50, 50};
  // Moving down by 5 brings row 15, coloured 25 since the first scroll, to row 20, and uncovers
  // rows 0 to 5 of the area.
  scroll_window(w, 0, 5, &area, &clip);
  get_update_rgn(w, upd, false);
  EXPECT_EQ(upd, Region(Rect{0, 0, 50, 5}));
  // (Rows still show the first scroll: row y holds colour y + 10 below row 90.)
  EXPECT_EQ(at(w, {10, 20}), 25u << 16);
  EXPECT_EQ(at(w, {10, 60}), 70u << 16);  // outside the clip: untouched
  EXPECT_EQ(at(w, {70, 20}), 30u << 16);  // outside the scroll rectangle: untouched
}

TEST_F(PaintTest, ScrollWindowMovesChildrenAndTheCaret) {
  WindowHandle w = top(WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
  WindowHandle c = child(w, 1, {10, 10, 30, 30});
  pump_until_idle();
  create_caret(w, 0, 1, 8);
  set_caret_pos(40, 40);
  // Drops the creation messages, so that what is left for the child comes from the scroll.
  log.clear();
  scroll_window(w, 5, 7, nullptr, nullptr);
  // The child starts at 10, 10 and moves by 5, 7 to 15, 17; its window rectangle is in screen
  // coordinates, hence the conversion.
  EXPECT_EQ(get_window_rect(c).top_left(), client_to_screen(w, {15, 17}));
  // The child is told of its new position and gets no other message from the scroll itself.
  EXPECT_EQ(messages(c), std::vector<std::uint16_t>{WM_MOVE});
  // The caret moves by the same offset, from 40, 40 to 45, 47.
  EXPECT_EQ(get_caret_pos(), (Point{45, 47}));
}

TEST_F(PaintTest, TheFrameIsDrawnWithoutTouchingTheClientArea) {
  WindowHandle w = top(WS_POPUP | WS_BORDER | WS_VSCROLL | WS_VISIBLE, {20, 20, 120, 120});
  paint_solid({{w, rgb(0, 255, 0)}});
  pump_until_idle();
  Rect r = get_window_rect(w);
  EXPECT_EQ(screen_surface().pixel(r.left, r.top + 50), 0x000000u);  // the border
  EXPECT_EQ(at(w, {0, 0}), 0x00FF00u);
  const Rect bar = frame_part_rect(w, FramePart::vscroll);
  // The bar is given relative to the window, not the screen: its right edge, 100, is the window's
  // width although the window starts at 20.
  EXPECT_EQ(bar, (Rect{83, 0, 100, 100}));
  // Redrawing the frame leaves the client pixels alone.
  send_message(w, WM_NCPAINT, 1, 0);
  // This column lies close to the bar's left edge at 83, where a frame drawn too wide would show.
  EXPECT_EQ(at(w, {81, 50}), 0x00FF00u);
}

// The parent's paint (which does not clip its children) draws over a child whose frame was
// already drawn; the child's frame comes back after it.
TEST_F(PaintTest, ChildFramesSurviveTheirParentsFirstPaint) {
  // Created without WS_CLIPCHILDREN, so its paint does cover the child.
  WindowHandle p = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {20, 20, 620, 460});
  WindowHandle c = create_window("Logger", "Report", WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_VSCROLL, 30, 30, 300,
                                 200, p, 900);
  pump_until_idle();
  Rect r = get_window_rect(c);
  // A point on the child's left edge, which must show the frame and not the parent's background.
  EXPECT_EQ(screen_surface().pixel(r.left, r.top + 100), 0x000000u);
  Rect bar = frame_part_rect(c, FramePart::vscroll);
  // The bar is relative to the window, so the window's screen position is added; 8 and 60 further
  // in lands inside the bar, away from its edges.
  EXPECT_EQ(screen_surface().pixel(r.left + bar.left + 8, r.top + bar.top + 60), to_rgb(get_sys_color(COLOR_SCROLLBAR)));
}

}  // namespace
}  // namespace z5::platform
