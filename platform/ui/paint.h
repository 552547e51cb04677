// Painting: update regions, WM_PAINT, window DCs and scrolling a window's pixels.
//
// Each window keeps an update region in client coordinates and a flag saying whether its
// background is to be erased. Invalidating a window that does not clip its children
// (WS_CLIPCHILDREN) invalidates the children under the area too, so they paint after it.
// The queue hands out WM_PAINT for a window whose region is not empty, parents before their
// children; begin_paint takes the region (the window is then valid), sends WM_NCPAINT when the
// frame was damaged and WM_ERASEBKGND when an erase was asked for, and gives a DC clipped to
// the region.
#pragma once

#include <cstdint>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"
#include "platform/gfx/region.h"

namespace z5::platform {

struct PaintStruct {
  std::uint16_t hdc = 0;
  bool erase = false;  // the background still has to be erased (WM_ERASEBKGND answered 0)
  Rect paint;          // bounding box of what is to be painted, client coordinates
  bool caret_hidden = false;  // begin_paint hid the caret; end_paint shows it again
};

// `rect` null: the whole client area. With `erase`, begin_paint sends WM_ERASEBKGND.
bool invalidate_rect(WindowHandle hwnd, const Rect* rect, bool erase);
bool invalidate_region(WindowHandle hwnd, const Region& region, bool erase);
bool validate_rect(WindowHandle hwnd, const Rect* rect);
bool validate_region(WindowHandle hwnd, const Region& region);
// The update region's bounding box (client coordinates); false when it is empty. With `erase`
// the background is erased now (WM_ERASEBKGND) if an erase was pending.
bool get_update_rect(WindowHandle hwnd, Rect* rect, bool erase);
// The update region (client coordinates); its kind (NULLREGION, SIMPLEREGION, COMPLEXREGION).
int get_update_rgn(WindowHandle hwnd, Region& region, bool erase);
// Whether a WM_PAINT (or frame repaint) is pending for the window.
bool needs_paint(WindowHandle hwnd);

std::uint16_t begin_paint(WindowHandle hwnd, PaintStruct& ps);
void end_paint(WindowHandle hwnd, const PaintStruct& ps);

// A DC for the client area (get_dc) or the whole window (get_window_dc), clipped to what of it
// shows on the screen; hwnd 0 is the whole screen. release_dc deletes it.
std::uint16_t get_dc(WindowHandle hwnd);
std::uint16_t get_window_dc(WindowHandle hwnd);
bool release_dc(WindowHandle hwnd, std::uint16_t dc);

// begin_paint / end_paint as an object, so that an exception leaving the paint code (the
// fatal path) still ends the paint.
class Painter {
 public:
  explicit Painter(WindowHandle hwnd) : hwnd_(hwnd) { begin_paint(hwnd_, ps_); }
  ~Painter() { end_paint(hwnd_, ps_); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  std::uint16_t dc() const { return ps_.hdc; }
  const PaintStruct& paint() const { return ps_; }

 private:
  WindowHandle hwnd_;
  PaintStruct ps_;
};

// get_dc / release_dc as an object.
class WindowDc {
 public:
  explicit WindowDc(WindowHandle hwnd) : hwnd_(hwnd), dc_(get_dc(hwnd)) {}
  ~WindowDc() {
    if (dc_ != 0) release_dc(hwnd_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  std::uint16_t dc() const { return dc_; }

 private:
  WindowHandle hwnd_;
  std::uint16_t dc_;
};

// Sends WM_PAINT at once when the window's update region is not empty (then its children's).
void update_window(WindowHandle hwnd);
// Redraws the whole window: frame now, client through WM_PAINT with erase.
void redraw_window(WindowHandle hwnd);

// Moves the pixels of the client area (or of `scroll`, client coordinates) by dx, dy, limited
// to `clip` when given. What had no valid pixels to receive joins the update region (erase),
// and the update region inside the area moves with the pixels. Without `scroll` the child
// windows move too and the caret follows.
bool scroll_window(WindowHandle hwnd, int dx, int dy, const Rect* scroll, const Rect* clip);

}  // namespace z5::platform
