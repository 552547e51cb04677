/*
 * Keeps track of what each window still has to draw and turns it into paint messages, frame
 * redraws and clipped drawing contexts. Damage arrives as client or screen regions and lands in
 * three fields of the window: update (client coordinates), erase and nc_dirty. next_paint_window
 * and update_window look for windows with such damage, and begin_paint takes the update region
 * over and clears it. The contexts come from make_window_dc, which clips in screen coordinates, so
 * client regions are shifted on the way. Window code may run during a redraw or a sent message, so
 * a window is looked up again with find before further use.
 */
#include "platform/ui/paint.h"

#include <algorithm>

#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
using namespace detail;

namespace detail {

void damage_children(WindowHandle h, const Region& r, bool erase);

namespace {

Rect client_box(const WindowObj& w) { return {0, 0, w.client.width(), w.client.height()}; }

Region to_screen_client(const WindowObj& w, Region r) {
  Rect c = screen_client(w);
  r.offset(c.left, c.top);
  return r;
}

void walk(WindowHandle h, const std::function<void(WindowHandle)>& f) {
  for (WindowHandle c : children_of(h)) {
    if (find(c) == nullptr) continue;
    f(c);
    walk(c, f);
  }
}

}  // namespace

// Damage is cut to the client box and added to what is already pending; an erase once asked for
// stays asked for. A hidden window, one with redraw off and one without a parent record nothing.
void invalidate_client(WindowHandle h, const Region& client_region, bool erase) {
  WindowObj* w = find(h);
  if (w == nullptr || w->parent == 0 || !really_visible(*w) || w->redraw_off) return;
  Region r = client_region.intersected(Region(client_box(*w)));
  if (r.empty()) return;
  w->update |= r;
  w->erase = w->erase || erase;
  if (w->style & WS_CLIPCHILDREN) return;
  damage_children(h, r, erase);
}

// Calls invalidate_client for each child, which calls back here for the grandchildren. With a
// child rect of {10,10,50,50} and client {12,20,48,48}, damage {0,0,30,15} leaves the part
// {10,10,30,15}: it lies above the client, so only the frame becomes dirty, and the shifted part
// {-2,-10,18,-5} is cut to nothing.
void damage_children(WindowHandle h, const Region& r, bool erase) {
  for (WindowHandle c : children_of(h)) {
    WindowObj* cw = find(c);
    if (cw == nullptr || !(cw->style & WS_VISIBLE)) continue;
    Region part = r.intersected(Region(cw->rect));
    if (part.empty()) continue;
    if (!part.subtracted(Region(cw->client)).empty()) cw->nc_dirty = true;
    part.offset(-cw->client.left, -cw->client.top);
    invalidate_client(c, part, erase);
  }
}

void paint_desktop(const Region& screen_region) {
  Region r = screen_region.intersected(visible_region(wstate().desktop, true, true));
  if (r.empty()) return;
  Surface& s = screen_surface();
  Rgb color = to_rgb(get_sys_color(COLOR_BACKGROUND));
  for (const Rect& rc : r.rects()) s.fill(rc, color);
  s.mark_dirty();
}

// Moves `from` by delta and returns the part that landed inside `to`. For {0,0,100,100} moved by
// (0,-10) within itself, dest is {0,0,100,90} and src, dest shifted back, is {0,10,100,100}.
Region move_screen_pixels(const Region& from, Point delta, const Region& to) {
  Region dest = from;
  dest.offset(delta.x, delta.y);
  dest &= to;
  if (dest.empty() || (delta.x == 0 && delta.y == 0)) return dest;
  Surface& screen = screen_surface();
  Region src = dest;
  src.offset(-delta.x, -delta.y);
  const Rect bb = src.bounding_box();
  screen.flush();
  // Source and destination may overlap, so the pixels go through a copy; going rectangle by
  // rectangle on the screen itself could read pixels already overwritten.
  Surface tmp(std::max(bb.width(), 1), std::max(bb.height(), 1));
  tmp.copy_from(screen, bb, {0, 0});
  for (const Rect& d : dest.rects())
    screen.copy_from(tmp, d.offset(-delta.x, -delta.y).offset(-bb.left, -bb.top), d.top_left());
  screen.mark_dirty();
  return dest;
}

void expose_screen(const Region& screen_region) {
  if (screen_region.empty()) return;
  paint_desktop(screen_region);
  // The walk reaches every descendant itself, so the damage is written straight into each window
  // instead of going through invalidate_client, which would pass it down a second time.
  walk(wstate().desktop, [&](WindowHandle h) {
    WindowObj* w = find(h);
    if (w == nullptr || !really_visible(*w) || w->redraw_off) return;
    Region v = visible_region(h, false, false).intersected(screen_region);
    if (v.empty()) return;
    const Rect sc = screen_client(*w);
    Region client_part = v.intersected(Region(sc));
    if (!v.subtracted(Region(sc)).empty()) w->nc_dirty = true;
    if (!client_part.empty()) {
      client_part.offset(-sc.left, -sc.top);
      w->update |= client_part;
      w->erase = true;
    }
  });
}

// Recurses on its own because invalidate_client stops at a window with WS_CLIPCHILDREN; here the
// children are damaged in either case, frames included.
void invalidate_whole(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr || w->parent == 0 || !really_visible(*w)) return;
  w->nc_dirty = true;
  invalidate_client(h, Region(client_box(*w)), true);
  for (WindowHandle c : children_of(h)) invalidate_whole(c);
}

void drop_paint(WindowHandle h) {
  if (WindowObj* w = find(h)) {
    w->update.clear();
    w->erase = false;
    w->nc_dirty = false;
  }
  walk(h, [](WindowHandle c) {
    if (WindowObj* w = find(c)) {
      w->update.clear();
      w->erase = false;
      w->nc_dirty = false;
    }
  });
}

// Searches depth first, a parent before its children, and returns 0 when nothing is pending. A
// window that does not match the filter is still searched for matching children, but a hidden one
// is skipped with its whole subtree.
WindowHandle next_paint_window(WindowHandle filter) {
  WindowHandle found = 0;
  std::function<bool(WindowHandle)> scan = [&](WindowHandle parent) -> bool {
    for (WindowHandle c : children_of(parent)) {
      WindowObj* w = find(c);
      if (w == nullptr || !(w->style & WS_VISIBLE) || !really_visible(*w)) continue;
      if (filter == 0 || filter == c) {
        // No WM_PAINT will be handed out for this window, so begin_paint would not get to its
        // frame; it is redrawn here, as a side effect of the search.
        if (w->nc_dirty && (w->update.empty() || w->redraw_off)) redraw_frame(c);
        if ((w = find(c)) == nullptr) continue;
        if (!w->update.empty() && !w->redraw_off) {
          found = c;
          return true;
        }
      }
      if (scan(c)) return true;
    }
    return false;
  };
  scan(wstate().desktop);
  return found;
}

// `limit` is in screen coordinates and can only narrow the clip. Handle 0 stands for the desktop.
std::uint16_t make_window_dc(WindowHandle h, bool client, const Region* limit) {
  WindowObj* w = find(h ? h : wstate().desktop);
  if (w == nullptr) return 0;
  h = w->handle;
  const Point origin = client ? screen_client(*w).top_left() : screen_rect(*w).top_left();
  Region clip = visible_region(h, client, client && (w->style & WS_CLIPCHILDREN));
  // A window without a parent gets its full rectangle, so drawing there also goes over the windows
  // on top of it.
  if (w->parent == 0) clip = Region(screen_rect(*w));
  if (limit) clip &= *limit;
  return create_surface_dc(screen_surface(), origin, clip);
}

}  // namespace detail

bool invalidate_rect(WindowHandle hwnd, const Rect* rect, bool erase) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  // For a window without a parent the rectangle is taken as screen coordinates and the damage goes
  // to all windows under it, always with erase.
  if (w->parent == 0) {
    expose_screen(Region(rect ? *rect : screen_rect(*w)));
    return true;
  }
  invalidate_client(hwnd, Region(rect ? *rect : client_box(*w)), erase);
  return true;
}

bool invalidate_region(WindowHandle hwnd, const Region& region, bool erase) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  invalidate_client(hwnd, region, erase);
  return true;
}

bool validate_rect(WindowHandle hwnd, const Rect* rect) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  if (rect == nullptr) {
    w->update.clear();
    w->erase = false;
  } else {
    w->update -= Region(*rect);
  }
  // A pending erase is dropped only once nothing is left to paint; nc_dirty is not touched by
  // validating.
  if (w->update.empty()) w->erase = false;
  return true;
}

bool validate_region(WindowHandle hwnd, const Region& region) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  w->update -= region;
  if (w->update.empty()) w->erase = false;
  return true;
}

namespace {

void erase_now(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !w->erase) return;
  // Cleared before the message goes out, so a handler that asks for the update region or begins a
  // paint does not start the same erase again. The update region stays, and WM_PAINT still
  // follows.
  w->erase = false;
  Region clip = to_screen_client(*w, w->update);
  DcHandle dc = make_window_dc(hwnd, true, &clip);
  send_message(hwnd, WM_ERASEBKGND, dc, 0);
  delete_dc(dc);
}

}  // namespace

bool get_update_rect(WindowHandle hwnd, Rect* rect, bool erase) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  if (rect) *rect = w->update.bounding_box();
  bool any = !w->update.empty();
  if (any && erase) erase_now(hwnd);
  return any;
}

int get_update_rgn(WindowHandle hwnd, Region& region, bool erase) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return REGION_ERROR;
  // Copied before the erase, since the handler may change or destroy the window; the result
  // describes the region as it was on entry.
  region = w->update;
  if (!region.empty() && erase) erase_now(hwnd);
  return region.kind();
}

bool needs_paint(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && really_visible(*w) && (!w->update.empty() || w->nc_dirty);
}

std::uint16_t begin_paint(WindowHandle hwnd, PaintStruct& ps) {
  ps = {};
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  // Recorded before anything can fail, so end_paint brings the caret back even when the window
  // vanishes during the frame redraw and 0 is returned.
  ps.caret_hidden = hide_caret(hwnd);
  if (w->nc_dirty) redraw_frame(hwnd);
  if ((w = find(hwnd)) == nullptr) return 0;
  Region update = w->update.intersected(Region(client_box(*w)));
  const bool erase = w->erase;
  // Painting that does not clip the children draws over them: they paint again after it.
  if (!(w->style & WS_CLIPCHILDREN)) damage_children(hwnd, update, erase);
  // Cleared before WM_ERASEBKGND is sent: whatever is invalidated from here on, by the erase or by
  // the painting, is kept for another WM_PAINT.
  w->update.clear();
  w->erase = false;
  Region clip = to_screen_client(*w, update);
  DcHandle dc = make_window_dc(hwnd, true, &clip);
  ps.hdc = dc;
  ps.paint = update.bounding_box();
  if (erase && dc != 0) ps.erase = send_message(hwnd, WM_ERASEBKGND, dc, 0) == 0;
  return dc;
}

void end_paint(WindowHandle hwnd, const PaintStruct& ps) {
  if (ps.hdc != 0) delete_dc(ps.hdc);
  if (ps.caret_hidden) show_caret(hwnd);
}

std::uint16_t get_dc(WindowHandle hwnd) {
  if (hwnd != 0 && find(hwnd) == nullptr) return 0;
  return make_window_dc(hwnd, true, nullptr);
}

std::uint16_t get_window_dc(WindowHandle hwnd) {
  if (hwnd != 0 && find(hwnd) == nullptr) return 0;
  return make_window_dc(hwnd, false, nullptr);
}

bool release_dc(WindowHandle, std::uint16_t dc) { return dc != 0 && delete_dc(dc); }

// The children come after the parent's WM_PAINT because begin_paint may have just added damage to
// them. Redraw off holds back only this window's paint, not theirs.
void update_window(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !really_visible(*w)) return;
  if (w->nc_dirty && w->update.empty()) redraw_frame(hwnd);
  if ((w = find(hwnd)) != nullptr && !w->update.empty() && !w->redraw_off) send_message(hwnd, WM_PAINT, 0, 0);
  for (WindowHandle c : children_of(hwnd)) update_window(c);
}

void redraw_window(WindowHandle hwnd) {
  invalidate_whole(hwnd);
  redraw_frame(hwnd);
}

bool scroll_window(WindowHandle hwnd, int dx, int dy, const Rect* scroll, const Rect* clip) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  const Rect all = client_box(*w);
  const Rect S = scroll ? intersect(*scroll, all) : all;
  const Rect C = clip ? intersect(*clip, all) : all;
  const Region A(intersect(S, C));
  auto& caret = wstate().caret;
  const bool caret_here = caret.hwnd == hwnd;
  // The caret has to be off the screen before the copy, or its image would travel with the pixels.
  if (caret_here) caret_undraw_in(hwnd);

  if (really_visible(*w) && !A.empty() && (dx != 0 || dy != 0)) {
    const Rect sc = screen_client(*w);
    // Children are cut out when they must not travel with the copy: they are clipped by the
    // parent, or only a part scrolls and they stay where they are.
    Region V = visible_region(hwnd, true, (w->style & WS_CLIPCHILDREN) || scroll != nullptr);
    V.offset(-sc.left, -sc.top);
    // Only visible pixels that are not waiting for a repaint are worth moving. With a 100 by 100
    // client, dy -10 and rows 50 to 60 dirty, rows 0 to 50 and 60 to 100 qualify and fill rows 0
    // to 40 and 50 to 90; rows 40 to 50 and 90 to 100 are left as `fresh`.
    Region valid_src = A.intersected(V).subtracted(w->update);
    Region dest = valid_src;
    dest.offset(dx, dy);
    dest &= A.intersected(V);
    if (!dest.empty()) {
      Region from = valid_src, to = dest;
      from.offset(sc.left, sc.top);
      to.offset(sc.left, sc.top);
      move_screen_pixels(from, {dx, dy}, to);
    }
    // The update region inside the area travels with the pixels.
    Region inside = w->update.intersected(A);
    inside.offset(dx, dy);
    w->update = w->update.subtracted(A).united(inside.intersected(A));
    Region fresh = A.subtracted(dest);
    if (!fresh.empty()) invalidate_client(hwnd, fresh, true);
    if (!w->update.empty()) w->erase = w->erase || !fresh.empty();
  } else if (!A.empty()) {
    Region inside = w->update.intersected(A);
    inside.offset(dx, dy);
    w->update = w->update.subtracted(A).united(inside.intersected(A));
  }

  if (scroll == nullptr) {
    const bool clips = w->style & WS_CLIPCHILDREN;
    const std::vector<WindowHandle> kids = children_of(hwnd);
    for (WindowHandle c : kids) {
      if (WindowObj* cw = find(c)) {
        cw->rect = cw->rect.offset(dx, dy);
        cw->client = cw->client.offset(dx, dy);
        cw->restored = cw->restored.offset(dx, dy);
        // The copy left these children out, so they have to draw themselves anew at their new
        // places.
        if (clips) invalidate_whole(c);
      }
    }
    // A second pass, so that each WM_MOVE handler finds all siblings already moved; find is asked
    // again because an earlier handler may have destroyed a child.
    for (WindowHandle c : kids)
      if (WindowObj* cw = find(c)) send_message(c, WM_MOVE, 0, point_to_lparam(cw->client.top_left()));
  }
  if (caret_here && (scroll == nullptr || S.contains(caret.pos))) {
    caret.pos.x += dx;
    caret.pos.y += dy;
  }
  caret_redraw();
  return true;
}

}  // namespace z5::platform
