// The caret: one for the whole system, owned by one window at a time. It is drawn by inverting
// its rectangle, so it is taken off before anything draws or moves pixels under it and put back
// after (caret_undraw_in, caret_redraw).
#include <algorithm>

#include "platform/gfx/gdi.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// The caret

namespace detail {

namespace {

Rect caret_rect(const CaretState& c) { return Rect::from_size(c.pos.x, c.pos.y, c.width, c.height); }

// Flips the pixels and the drawn flag together; because inverting twice restores the pixels, the
// same call both shows and removes the caret. With no window or no DC it returns early and leaves
// the flag as it was.
void caret_invert() {
  auto& c = wstate().caret;
  WindowObj* w = find(c.hwnd);
  if (w == nullptr) return;
  DcHandle dc = make_window_dc(c.hwnd, true, nullptr);
  if (dc == 0) return;
  if (c.grey) {
    GdiHandle old = select_object(dc, get_stock_object(GRAY_BRUSH));
    Rect r = caret_rect(c);
    pat_blt(dc, r.left, r.top, r.width(), r.height(), PATINVERT);
    select_object(dc, old);
  } else {
    invert_rect(dc, caret_rect(c));
  }
  delete_dc(dc);
  c.drawn = !c.drawn;
}

bool caret_should_show() {
  auto& c = wstate().caret;
  WindowObj* w = find(c.hwnd);
  return w && c.hide_count <= 0 && really_visible(*w) && c.width > 0 && c.height > 0;
}

}  // namespace

// A zero h takes the caret off whichever window has it; otherwise h must be the caret's window or
// be tied to it by is_child.
void caret_undraw_in(WindowHandle h) {
  auto& c = wstate().caret;
  if (!c.drawn || (h != 0 && h != c.hwnd && !is_child(h, c.hwnd))) return;
  caret_invert();
  // caret_invert leaves the flag set when it cannot draw, so it is cleared here in any case.
  c.drawn = false;
}

void caret_redraw() {
  auto& c = wstate().caret;
  if (!c.drawn && caret_should_show()) {
    caret_invert();
    // A fresh caret stays on for a whole period: drawn at 1000 with a blink time of 500, it first
    // flips at 1500.
    c.next_blink = now_ms() + c.blink_ms;
  }
}

void caret_blink(std::uint64_t now) {
  auto& c = wstate().caret;
  if (!caret_should_show()) {
    if (c.drawn) caret_invert();
    return;
  }
  if (now < c.next_blink) return;
  caret_invert();
  // Counted from now and not from the missed deadline, so a late call flips once instead of
  // catching up.
  c.next_blink = now + c.blink_ms;
}

std::optional<std::uint64_t> caret_next_blink() {
  if (!caret_should_show()) return std::nullopt;
  return wstate().caret.next_blink;
}

}  // namespace detail

bool create_caret(WindowHandle hwnd, std::uint16_t bitmap, int width, int height) {
  if (find(hwnd) == nullptr) return false;
  // The old caret must come off while its own position and size are still stored.
  destroy_caret();
  auto& c = wstate().caret;
  c.hwnd = hwnd;
  c.width = width > 0 ? width : get_system_metrics(SM_CXBORDER);
  c.height = height > 0 ? height : get_system_metrics(SM_CYBORDER);
  c.grey = bitmap == 1;
  c.pos = {0, 0};
  // Starts hidden, so one show_caret is needed before it appears.
  c.hide_count = 1;
  c.drawn = false;
  return true;
}

bool destroy_caret() {
  auto& c = wstate().caret;
  if (c.hwnd == 0) return false;
  if (c.drawn) caret_undraw_in(c.hwnd);
  // The blink time outlives the caret, so it is carried over the reset.
  std::uint32_t blink = c.blink_ms;
  c = CaretState{};
  c.blink_ms = blink;
  return true;
}

bool set_caret_pos(int x, int y) {
  auto& c = wstate().caret;
  if (c.hwnd == 0) return false;
  if (c.pos == Point{x, y}) return true;
  bool was = c.drawn;
  // Undrawing must come before the move: inverting at the new position would leave the old
  // rectangle on the screen.
  if (was) caret_undraw_in(c.hwnd);
  c.pos = {x, y};
  if (was || c.hide_count <= 0) caret_redraw();
  return true;
}

Point get_caret_pos() { return wstate().caret.pos; }

bool show_caret(WindowHandle hwnd) {
  auto& c = wstate().caret;
  if (c.hwnd == 0 || (hwnd != 0 && hwnd != c.hwnd)) return false;
  // Shows do not add up below zero, but hides do: two hide_caret calls need two show_caret calls.
  if (c.hide_count > 0) --c.hide_count;
  if (c.hide_count == 0) caret_redraw();
  return true;
}

bool hide_caret(WindowHandle hwnd) {
  auto& c = wstate().caret;
  if (c.hwnd == 0 || (hwnd != 0 && hwnd != c.hwnd)) return false;
  ++c.hide_count;
  if (c.drawn) caret_undraw_in(c.hwnd);
  return true;
}

// At least 1, since with 0 the next blink would be due at once and each caret_blink call would
// flip the caret.
void set_caret_blink_time(std::uint32_t ms) { wstate().caret.blink_ms = std::max<std::uint32_t>(ms, 1); }
std::uint32_t get_caret_blink_time() { return wstate().caret.blink_ms; }

CaretInfo caret_info() {
  auto& c = wstate().caret;
  CaretInfo i;
  i.hwnd = c.hwnd;
  i.rect = Rect::from_size(c.pos.x, c.pos.y, c.width, c.height);
  i.hide_count = c.hide_count;
  i.drawn = c.drawn;
  return i;
}

}  // namespace z5::platform
