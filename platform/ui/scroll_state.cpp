// The scroll bars' ranges and positions, of a window's own bars and of scroll-bar controls.
#include <algorithm>

#include "platform/gfx/region.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Scroll bars

namespace {

// SB_CTL shares the vertical slot, since hwnd is then the scroll-bar control itself and needs only
// one record. Null comes back for a dead handle or another bar number, and the callers turn that
// into zeros or do nothing.
ScrollState* bar_state(WindowHandle hwnd, int bar) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return nullptr;
  if (bar == SB_VERT) return &w->vscroll;
  if (bar == SB_HORZ) return &w->hscroll;
  if (bar == SB_CTL) return &w->vscroll;
  return nullptr;
}

// A control's bar fills its client area, so that is invalidated and painted at once; a window's
// own bars belong to its frame.
void redraw_bar(WindowHandle hwnd, int bar) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !really_visible(*w)) return;
  if (bar == SB_CTL) {
    invalidate_client(hwnd, Region(Rect{0, 0, w->client.width(), w->client.height()}), false);
    update_window(hwnd);
  } else {
    redraw_frame(hwnd);
  }
}

}  // namespace

int set_scroll_pos(WindowHandle hwnd, int bar, int pos, bool redraw) {
  ScrollState* st = bar_state(hwnd, bar);
  if (st == nullptr) return 0;
  int old = st->pos;
  // The range may be given backwards, but std::clamp needs its bounds in order: with min 10 and
  // max 0, a pos of 15 becomes 10.
  int lo = std::min(st->min, st->max), hi = std::max(st->min, st->max);
  st->pos = std::clamp(pos, lo, hi);
  if (redraw && st->pos != old) redraw_bar(hwnd, bar);
  return old;
}

int get_scroll_pos(WindowHandle hwnd, int bar) {
  ScrollState* st = bar_state(hwnd, bar);
  return st ? st->pos : 0;
}

void set_scroll_range(WindowHandle hwnd, int bar, int min, int max, bool redraw) {
  ScrollState* st = bar_state(hwnd, bar);
  if (st == nullptr) return;
  st->min = min;
  st->max = max;
  // A narrower range pulls the position in: 80 becomes 50 when the range turns into 0 to 50.
  st->pos = std::clamp(st->pos, std::min(min, max), std::max(min, max));
  if (redraw) redraw_bar(hwnd, bar);
}

void get_scroll_range(WindowHandle hwnd, int bar, int& min, int& max) {
  ScrollState* st = bar_state(hwnd, bar);
  min = st ? st->min : 0;
  max = st ? st->max : 0;
}

}  // namespace z5::platform
