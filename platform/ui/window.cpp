// The window tree: creation and destruction, the tree and z-order, geometry, show states,
// styles, texts, words and properties, enabling, activation, focus and capture. This file is
// organized into divisions, each opened by a `// ----` marker:
//
//   * internals the other window files share (window_internal.h): finding a window, its screen
//     rectangles, what of it shows, the frame layout, hit testing, the desktop
//   * system metrics and colours
//   * procedures
//   * geometry helpers
//   * creation and destruction
//   * the tree and z-order
//   * geometry
//   * show states
//   * style, text, words, properties
//   * enabling, activation, focus, capture
//   * frame parts, the menu bar's hooks, ending the session, the reset
//
// Three parts of a window's state live apart: the class registry in window_class.cpp, the
// caret in caret.cpp and the scroll bars' ranges and positions in scroll_state.cpp.
#include "platform/ui/window.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ui/clipboard.h"
#include "platform/os/codepage.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/os/sound.h"
#include "platform/gfx/surface.h"
#include "platform/ui/timer.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Internals shared with the other window files

std::string upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  return r;
}

namespace {

std::array<std::uint32_t, 21>& colors() { return wstate().colors; }

}  // namespace

// Built on first use. A reset assigns a fresh state in place, so references to the state stay good
// while every WindowObj pointer taken before it is dead.
WindowState& wstate() {
  static WindowState s;
  return s;
}

namespace {

void ensure_desktop();

}  // namespace

// Turns a handle into its object, or null for 0 and for a window that is gone. The map owns the
// object and its address stays the same until destroy_window erases it. Sent messages run handlers
// that may destroy any window, so code that goes on after a send must look the handle up again
// instead of keeping the pointer.
WindowObj* find(WindowHandle h) {
  if (h == 0) return nullptr;
  auto& s = wstate();
  if (s.desktop == 0) ensure_desktop();
  auto it = s.windows.find(h);
  if (it == s.windows.end()) return nullptr;
  WindowObj* w = it->second.get();
  if (h == s.desktop) {
    // The desktop is the screen, whatever size a setting gave it.
    Size sz = screen_size();
    if (w->rect.width() != sz.cx || w->rect.height() != sz.cy) w->rect = w->client = {0, 0, sz.cx, sz.cy};
  }
  return w;
}

// The second test keeps out the desktop itself, whose parent is 0, and also holds while no desktop
// exists and both handles are 0.
bool is_top_level(const WindowObj& w) { return w.parent == wstate().desktop && w.parent != 0; }

// A window's rect and client are both kept in its parent's client coordinates, so the screen
// origin is the sum of the client corners of all ancestors. With a top-level client at (104, 123)
// and a child client at (10, 20) inside it, the child's own children are placed from (114, 143).
Point parent_client_origin(const WindowObj& w) {
  Point o{0, 0};
  for (WindowObj* p = find(w.parent); p != nullptr; p = find(p->parent)) {
    o.x += p->client.left;
    o.y += p->client.top;
  }
  return o;
}

Rect screen_rect(const WindowObj& w) { return w.rect.offset(parent_client_origin(w)); }
Rect screen_client(const WindowObj& w) { return w.client.offset(parent_client_origin(w)); }

// A window shows only when it and every ancestor below the desktop have WS_VISIBLE. A chain that
// does not reach the desktop counts as hidden.
bool really_visible(const WindowObj& w) {
  const WindowObj* p = &w;
  while (p != nullptr && p->parent != 0) {
    if (!(p->style & WS_VISIBLE)) return false;
    p = find(p->parent);
  }
  return p != nullptr;
}

std::vector<WindowHandle> children_of(WindowHandle h) {
  WindowObj* w = find(h);
  return w ? w->children : std::vector<WindowHandle>{};
}

// Works out the screen pixels that belong to the window: its own rectangle, cut to the client area
// of each ancestor, less the siblings lying above it or above an ancestor. It is empty for a
// hidden window, so callers that hide or move one must ask before they change it.
Region visible_region(WindowHandle h, bool client_only, bool clip_children) {
  WindowObj* w = find(h);
  if (w == nullptr || !really_visible(*w)) return {};
  if (w->parent == 0) {  // the desktop
    Region r(screen_rect(*w));
    if (clip_children)
      for (WindowHandle c : w->children)
        if (WindowObj* cw = find(c); cw && (cw->style & WS_VISIBLE)) r -= Region(screen_rect(*cw));
    return r;
  }
  Region r(client_only ? screen_client(*w) : screen_rect(*w));
  const WindowObj* cur = w;
  while (cur->parent != 0) {
    WindowObj* p = find(cur->parent);
    if (p == nullptr) return {};
    r &= Region(screen_client(*p));
    // Children lists run front to back, so the siblings ahead of this one cover it and the loop
    // stops at the window itself. Top-level windows are always cut by those above them; a child
    // deeper down only when it has WS_CLIPSIBLINGS, otherwise overlapping siblings share the
    // pixels.
    if (p->parent == 0 || (cur->style & WS_CLIPSIBLINGS) || is_top_level(*cur)) {
      for (WindowHandle s : p->children) {
        if (s == cur->handle) break;
        WindowObj* sw = find(s);
        if (sw && (sw->style & WS_VISIBLE)) r -= Region(screen_rect(*sw));
      }
    }
    cur = p;
  }
  if (clip_children)
    for (WindowHandle c : w->children)
      if (WindowObj* cw = find(c); cw && (cw->style & WS_VISIBLE)) r -= Region(screen_rect(*cw));
  return r;
}

// The order of the tests decides. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so comparing
// the masked bits with WS_DLGFRAME finds that bit alone; a captioned window without a thick frame
// or the modal bit falls through to the thin border of 1.
int frame_thickness(std::uint32_t style, std::uint32_t ex_style) {
  if (style & WS_THICKFRAME) return get_system_metrics(SM_CXFRAME);
  if ((ex_style & WS_EX_DLGMODALFRAME) || (style & WS_CAPTION) == WS_DLGFRAME) return get_system_metrics(SM_CXDLGFRAME);
  if (style & WS_BORDER) return get_system_metrics(SM_CXBORDER);
  return 0;
}

namespace {

// Both bits of WS_CAPTION must be there; a plain non-zero test would take a mere border for a
// caption.
bool has_caption(const WindowObj& w) { return (w.style & WS_CAPTION) == WS_CAPTION; }

struct Layout {
  Rect caption, sysmenu, minbox, maxbox, menu, client, vscroll, hscroll, sizebox;
};

// Divides a window into its frame parts, in coordinates from the window's own top-left corner;
// only the width and height of the rectangle given matter. A window of 200 by 100 with a thick
// frame and caption gets the caption {4, 4, 196, 23} and, without menu or scroll bars, the client
// {4, 23, 196, 96}. Parts the style does not ask for keep their default rectangle.
Layout layout_for(const WindowObj& w, const Rect& window_rect) {
  Layout l;
  const int W = window_rect.width(), H = window_rect.height();
  // An icon has no parts and an empty client area.
  if (w.style & WS_MINIMIZE) {
    l.client = {0, 0, 0, 0};
    return l;
  }
  const int f = frame_thickness(w.style, w.ex_style);
  const int cap = get_system_metrics(SM_CYCAPTION) - 1;
  const int box = get_system_metrics(SM_CXSIZE);
  int top = f;
  if (has_caption(w)) {
    l.caption = {f, f, W - f, f + cap};
    int right = W - f;
    if (w.style & WS_SYSMENU) l.sysmenu = {f, f, f + box + 1, f + cap - 1};
    // The boxes are laid from the right edge inwards, each 19 wide. At width 200 with a frame of 4
    // the maximize box covers 177 to 196 and the minimize box 158 to 177; without a maximize box
    // the minimize box takes its place.
    if (w.style & WS_MAXIMIZEBOX) {
      l.maxbox = {right - box - 1, f, right, f + cap - 1};
      right -= box + 1;
    }
    if (w.style & WS_MINIMIZEBOX) l.minbox = {right - box - 1, f, right, f + cap - 1};
    top += cap;
  }
  auto& s = wstate();
  // For a window without WS_CHILD the id holds its menu, for a child it is the control's number,
  // so only the former can have a menu bar. The hook gets the width available and answers the
  // bar's height; 0 or less means no bar.
  if (!(w.style & WS_CHILD) && w.id != 0 && s.menu_height) {
    int mh = s.menu_height(w.handle, W - 2 * f);
    if (mh > 0) {
      l.menu = {f, top, W - f, top + mh};
      top += mh;
    }
  }
  Rect c{f, top, W - f, H - f};
  // With a frame, the scroll bars overlap its inner edge by one pixel so that no double line
  // shows. In the 200 by 100 example a vertical bar leaves the client's right edge at 180 and
  // itself covers {180, 22, 197, 97}.
  const int o = f > 0 ? 1 : 0;
  const int cx = get_system_metrics(SM_CXVSCROLL), cy = get_system_metrics(SM_CYHSCROLL);
  const bool v = w.style & WS_VSCROLL, hz = w.style & WS_HSCROLL;
  if (v) c.right -= cx - o;
  if (hz) c.bottom -= cy - o;
  // A window too small for its frame and bars gets an empty client area, not one turned inside
  // out.
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  if (v) l.vscroll = {c.right, c.top - o, c.right + cx, hz ? c.bottom : c.bottom + o};
  if (hz) l.hscroll = {c.left - o, c.bottom, v ? c.right : c.right + o, c.bottom + cy};
  if (v && hz) l.sizebox = {c.right, c.bottom, c.right + cx, c.bottom + cy};
  l.client = c;
  return l;
}

}  // namespace

Rect layout_client(const WindowObj& w, const Rect& r) { return layout_for(w, r).client; }

// Lays the window out afresh at each call from its present rectangle and style, so nothing stored
// has to be kept in step. The result is relative to the window's corner, not to the screen.
Rect frame_part(const WindowObj& w, FramePart part) {
  Layout l = layout_for(w, w.rect);
  switch (part) {
    case FramePart::caption: return l.caption;
    case FramePart::system_menu: return l.sysmenu;
    case FramePart::minimize_box: return l.minbox;
    case FramePart::maximize_box: return l.maxbox;
    case FramePart::vscroll: return l.vscroll;
    case FramePart::hscroll: return l.hscroll;
    case FramePart::size_box: return l.sizebox;
    case FramePart::menu_bar: return l.menu;
  }
  return {};
}

// The window under `p` as hit_window finds it, passing over the windows in `skip` (and what
// lies inside them) as if they were not there.
WindowHandle hit_window_skipping(Point p, const std::vector<WindowHandle>& skip) {
  // Goes down one level at a time. At each level the first visible window in front to back order
  // that contains the point is taken, and the search continues among its children. The desktop is
  // only the starting point: a point over bare desktop gives 0.
  WindowObj* d = find(wstate().desktop);
  if (d == nullptr) return 0;
  const auto skipped = [&](WindowHandle h) { return std::find(skip.begin(), skip.end(), h) != skip.end(); };
  WindowHandle found = 0;
  WindowHandle parent = d->handle;
  for (;;) {
    WindowHandle next = 0;
    for (WindowHandle c : children_of(parent)) {
      WindowObj* cw = find(c);
      if (cw == nullptr || !(cw->style & WS_VISIBLE) || skipped(c)) continue;
      if (!screen_rect(*cw).contains(p)) continue;
      next = c;
      break;
    }
    if (next == 0) break;
    WindowObj* nw = find(next);
    // A disabled child lets its parent have the mouse; a disabled top-level window keeps it
    // (and answers HTERROR).
    if ((nw->style & WS_DISABLED) && !is_top_level(*nw)) break;
    found = next;
    // A point on the frame belongs to this window, as children lie only in the client area. A
    // disabled top-level window also ends the search here, so its children are not reached.
    if ((nw->style & WS_DISABLED) || !screen_client(*nw).contains(p)) break;
    parent = next;
  }
  return found;
}

WindowHandle hit_window(Point p) { return hit_window_skipping(p, {}); }

namespace {

// Handles run from 0x0020 to 0x7FFF and then start over, below which 0x0010 is kept for the
// desktop. The counter moves on even after a window dies, so a freed handle is not given out again
// at once. The number of tries exceeds the range, so 0 means that every handle is in use.
WindowHandle allocate_handle() {
  auto& s = wstate();
  for (int tries = 0; tries < 0x8000; ++tries) {
    WindowHandle h = s.next_handle;
    s.next_handle = static_cast<WindowHandle>(h >= 0x7FFF ? 0x0020 : h + 1);
    if (!s.windows.count(h)) return h;
  }
  return 0;
}

// Makes the desktop under its fixed handle and paints the background over the whole screen.
// s.desktop is set before the drawing, so a find reached from there does not start a second
// desktop.
void ensure_desktop() {
  auto& s = wstate();
  if (s.desktop != 0) return;
  auto w = std::make_unique<WindowObj>();
  w->handle = 0x0010;
  Size sz = screen_size();
  w->rect = {0, 0, sz.cx, sz.cy};
  w->client = w->rect;
  w->style = WS_VISIBLE | WS_CLIPCHILDREN;
  w->text = "";
  s.desktop = w->handle;
  // Copied because w is moved into the map on the next line.
  const Rect all = w->rect;
  s.windows.emplace(w->handle, std::move(w));
  screen_surface().fill(all, to_rgb(get_sys_color(COLOR_BACKGROUND)));
  screen_surface().mark_dirty();
}

}  // namespace

// Drops every window at once, without WM_DESTROY or any other message, and puts the colours, the
// menu hooks, the focus and the handle counter back to their initial values.
void reset_windows_only() { wstate() = WindowState{}; }

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------------------------
// System metrics and colours

int get_system_metrics(int index) {
  // The screen sizes follow the present screen and the rest, the mouse flag apart, are fixed.
  // layout_for, default_minmax and icon_slot build on these numbers, so changing one moves client
  // areas and default sizes everywhere. An unknown index gives 0.
  Size sz = screen_size();
  switch (index) {
    case SM_CXSCREEN: return sz.cx;
    case SM_CYSCREEN: return sz.cy;
    case SM_CXVSCROLL: return 17;
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER: return 1;
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: return 4;
    case SM_CYDLGFRAME: return 4;
    case SM_CYVTHUMB: return 17;
    case SM_CXHTHUMB: return 17;
    case SM_CXICON: return 32;
    case SM_CYICON: return 32;
    case SM_CXCURSOR: return 32;
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 18;
    case SM_CXFULLSCREEN: return sz.cx;
    case SM_CYFULLSCREEN: return sz.cy - 20;
    case SM_MOUSEPRESENT: return mouse_present() ? 1 : 0;
    case SM_CYVSCROLL: return 17;
    case SM_CXHSCROLL: return 17;
    case SM_DEBUG: return 0;
    case SM_SWAPBUTTON: return 0;
    case SM_CXMIN: return 100;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: return 18;
    case SM_CYSIZE: return 18;
    case SM_CXFRAME: return 4;
    case SM_CYFRAME: return 4;
    case SM_CXMINTRACK: return 100;
    case SM_CYMINTRACK: return 27;
    default: return 0;
  }
}

std::uint32_t get_sys_color(int index) {
  if (index < 0 || index >= static_cast<int>(colors().size())) return 0;
  return colors()[static_cast<std::size_t>(index)];
}

// Keeps the low 24 bits and ignores an index outside the table. Nothing is repainted here, so
// windows already drawn keep their old colours until they are painted again.
void set_sys_color(int index, std::uint32_t color) {
  if (index < 0 || index >= static_cast<int>(colors().size())) return;
  colors()[static_cast<std::size_t>(index)] = color & 0xFFFFFF;
}

// ---------------------------------------------------------------------------------------------
// Procedures

WindowProc get_window_proc(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w ? w->proc : WindowProc{};
}

// Returns the procedure replaced, which the new one can pass messages on to through
// call_window_proc. The desktop, an unknown window and an empty procedure are refused with an
// empty result, and the window is left as it was.
WindowProc set_window_proc(WindowHandle hwnd, WindowProc proc) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0 || !proc) return {};
  WindowProc old = std::move(w->proc);
  w->proc = std::move(proc);
  return old;
}

LResult call_window_proc(const WindowProc& proc, WindowHandle hwnd, std::uint16_t message, WParam wparam,
                         LParam lparam) {
  if (!proc || find(hwnd) == nullptr) return 0;
  WindowProc copy = proc;  // the call may replace the procedure it runs in
  return copy(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Geometry helpers

namespace {

// Recomputes the client rectangle through WM_NCCALCSIZE.
void recalc_client(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr) return;
  Rect r = w->rect;
  // The handler gets the window rectangle, in the parent's client coordinates, and shrinks it in
  // place to the client rectangle.
  send_message(h, WM_NCCALCSIZE, 0, pointer_lparam(&r));
  // The handler may have destroyed the window; there is then nothing to store the result in.
  if ((w = find(h)) == nullptr) return;
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  w->client = r;
}

Point client_origin_in_parent(const WindowObj& w) { return w.client.top_left(); }

// Tells the window its new client place and size. WM_MOVE carries the client corner in the
// parent's client coordinates and WM_SIZE the client width and height cut to 16 bits each. The
// window is looked up again between the two, because the WM_MOVE handler may destroy it.
void send_size_move(WindowHandle h, bool size, bool move) {
  WindowObj* w = find(h);
  if (w == nullptr) return;
  if (move) {
    Point o = client_origin_in_parent(*w);
    send_message(h, WM_MOVE, 0, point_to_lparam(o));
  }
  if (size && (w = find(h)) != nullptr) {
    WParam kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    send_message(h, WM_SIZE, kind,
                 make_lparam(static_cast<std::uint16_t>(w->client.width()), static_cast<std::uint16_t>(w->client.height())));
  }
}

// The limits before the window has its say. The maximized size is the parent's client area plus
// the frame on every side: in a parent of 640 by 480 with a frame of 4 it is 648 by 488 at (-4,
// -4), which puts the frame just out of sight. The largest tracking size comes from the screen,
// even for a child.
MinMaxInfo default_minmax(const WindowObj& w) {
  MinMaxInfo mm;
  WindowObj* p = find(w.parent);
  Rect pc = p ? Rect{0, 0, p->client.width(), p->client.height()} : Rect{};
  int f = frame_thickness(w.style, w.ex_style);
  mm.max_size = {pc.width() + 2 * f, pc.height() + 2 * f};
  mm.max_position = {-f, -f};
  mm.min_track_size = {get_system_metrics(SM_CXMINTRACK), get_system_metrics(SM_CYMINTRACK)};
  mm.max_track_size = {get_system_metrics(SM_CXSCREEN) + 2 * f, get_system_metrics(SM_CYSCREEN) + 2 * f};
  return mm;
}

MinMaxInfo query_minmax(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr) return {};
  MinMaxInfo mm = default_minmax(*w);
  // The handler edits the structure in place; what it leaves alone keeps the default.
  send_message(h, WM_GETMINMAXINFO, 0, pointer_lparam(&mm));
  return mm;
}

// Places the window without any message but WM_NCCALCSIZE; returns the screen area it had.
void place(WindowHandle h, const Rect& r) {
  WindowObj* w = find(h);
  if (w == nullptr) return;
  // The restored rectangle is not touched here, nor is anything drawn. Callers take the old
  // visible region first and decide afterwards what to expose and whether the new place counts as
  // the normal one.
  w->rect = r;
  recalc_client(h);
}

// Finds the first free place for an icon in a row along the bottom of the parent's client area. In
// a client area 480 high the places are (16, 426), (80, 426) and so on, 64 apart. A place is taken
// only when another minimized sibling has exactly that rectangle, so an icon moved away frees it.
// When all 64 are taken the first one is used again.
Rect icon_slot(WindowHandle h) {
  WindowObj* w = find(h);
  WindowObj* p = w ? find(w->parent) : nullptr;
  if (p == nullptr) return {};
  const int ch = p->client.height();
  const int icon = get_system_metrics(SM_CXICON);
  for (int slot = 0; slot < 64; ++slot) {
    Rect r = Rect::from_size(slot * 64 + 16, ch - icon - 22, icon, icon);
    bool taken = false;
    for (WindowHandle s : p->children) {
      WindowObj* sw = find(s);
      if (s != h && sw && (sw->style & WS_MINIMIZE) && sw->rect == r) taken = true;
    }
    if (!taken) return r;
  }
  return Rect::from_size(16, ch - icon - 22, icon, icon);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and destruction

WindowHandle create_window(std::string_view class_name, std::string_view text, std::uint32_t style, int x, int y,
                           int cx, int cy, WindowHandle parent, std::uint16_t id_or_menu, LParam create_params,
                           std::uint32_t ex_style) {
  // The checks up to the handle leave nothing behind when they fail. From the moment the object is
  // in the map its handlers run, and each may destroy it, hence the repeated lookups. The order is
  // WM_GETMINMAXINFO where it applies, WM_NCCREATE, the client area, WM_CREATE, size and place,
  // the notice to the parents, and only then the showing.
  register_builtin_classes();
  auto& s = wstate();
  find(0x0010);  // the desktop exists from here on
  auto cls = class_by_name(class_name);
  if (!cls) return 0;
  WindowObj* pw = nullptr;
  if (parent != 0) {
    pw = find(parent);
    if (pw == nullptr) return 0;
  }
  if ((style & WS_CHILD) && pw == nullptr) return 0;
  WindowHandle h = allocate_handle();
  if (h == 0) return 0;

  auto obj = std::make_unique<WindowObj>();
  WindowObj& w = *obj;
  w.handle = h;
  w.cls = cls;
  w.proc = cls->info.proc;
  w.ex_style = ex_style;
  const std::uint32_t wanted = style;
  // The window starts hidden and in its normal state whatever was asked for; show_window applies
  // these bits at the end. The original style goes to the handlers in the CreateStruct.
  w.style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  if (style & WS_CHILD) {
    w.parent = parent;
  } else {
    w.parent = s.desktop;
    // The owner is the top-level window of the one given.
    WindowObj* o = pw;
    while (o && o->parent != 0 && !is_top_level(*o)) o = find(o->parent);
    // The climb makes a dialog created with a button as its parent belong to the button's
    // top-level window. The desktop given as parent makes no owner.
    w.owner = (o && o->parent != 0) ? o->handle : 0;
    if (!(style & WS_POPUP)) w.style |= WS_CAPTION | WS_CLIPSIBLINGS;  // overlapped windows always have a caption
  }
  w.id = id_or_menu;
  w.extra.assign(static_cast<std::size_t>(cls->info.window_extra), 0);
  if (cls->key == "SCROLLBAR") w.vscroll = w.hscroll = {0, 0, 0};

  // Default places for top-level windows.
  if (!(style & WS_CHILD)) {
    Size sz = screen_size();
    // Default places step down the screen by 20 pixels, from 0 to 140, and start over after eight
    // windows. A default x sets y too, and a default cx sets cy: on a 640 by 480 screen the size
    // becomes 480 by 360.
    if (x == CW_USEDEFAULT) {
      int step = (s.cascade++ % 8) * 20;
      x = step;
      y = step;
    }
    if (cx == CW_USEDEFAULT) {
      cx = sz.cx * 3 / 4;
      cy = sz.cy * 3 / 4;
    }
  } else {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
  }
  w.rect = Rect::from_size(x, y, std::max(cx, 0), std::max(cy, 0));
  w.restored = w.rect;
  w.client = w.rect;
  WindowHandle real_parent = w.parent;
  s.windows.emplace(h, std::move(obj));
  // A new window goes in front of its siblings. The object has to be in the map and in the tree
  // before the first message, since the handlers look it up by handle.
  if (WindowObj* p = find(real_parent)) p->children.insert(p->children.begin(), h);
  // Counts the living windows of the class; destroy_window takes it back, also when creation is
  // refused below.
  ++cls->windows;

  CreateStruct cs;
  cs.create_params = create_params;
  cs.menu = id_or_menu;
  cs.parent = parent;
  cs.style = wanted;
  cs.name = text;
  cs.class_name = class_name;
  cs.ex_style = ex_style;

  // Overlapped and thick-framed windows are both asked for their limits, but only a thick frame
  // makes the size obey them.
  if ((wanted & WS_THICKFRAME) || !(wanted & (WS_CHILD | WS_POPUP))) {
    MinMaxInfo mm = query_minmax(h);
    if (WindowObj* ww = find(h)) {
      Rect r = ww->rect;
      // std::clamp needs its lower bound not to exceed the upper one, and the handler may have set
      // them so. With a minimum of 200 and a maximum of 150 the width becomes 150.
      int wd = std::clamp(r.width(), std::min(mm.min_track_size.x, mm.max_track_size.x), mm.max_track_size.x);
      int ht = std::clamp(r.height(), std::min(mm.min_track_size.y, mm.max_track_size.y), mm.max_track_size.y);
      if (wanted & WS_THICKFRAME) {
        ww->rect = Rect::from_size(r.left, r.top, wd, ht);
        ww->restored = ww->rect;
      }
    }
  }
  // Run before each of the two creation messages, as the limits or the WM_NCCREATE handler may
  // have changed the rectangle since.
  auto fill_cs = [&](WindowHandle hh) {
    if (WindowObj* ww = find(hh)) {
      cs.x = ww->rect.left;
      cs.y = ww->rect.top;
      cs.cx = ww->rect.width();
      cs.cy = ww->rect.height();
    }
  };
  fill_cs(h);
  // An answer of 0 refuses the window. destroy_window then takes it out of the tree again with its
  // usual messages, and does nothing when the handler has already destroyed it.
  if (send_message(h, WM_NCCREATE, 0, pointer_lparam(&cs)) == 0 || find(h) == nullptr) {
    destroy_window(h);
    return 0;
  }
  recalc_client(h);
  fill_cs(h);
  // Here only -1 refuses, unlike WM_NCCREATE where 0 does.
  if (send_message(h, WM_CREATE, 0, pointer_lparam(&cs)) == -1 || find(h) == nullptr) {
    destroy_window(h);
    return 0;
  }
  send_size_move(h, true, false);  // creation tells the size first, then the place
  send_size_move(h, false, true);
  if (find(h) == nullptr) return 0;
  // The notice climbs from parent to parent and ends after the first receiver that is no child
  // itself or has WS_EX_NOPARENTNOTIFY. Each receiver gets the handle and id of the new window,
  // not of the one in between.
  if ((wanted & WS_CHILD) && !(ex_style & WS_EX_NOPARENTNOTIFY)) {
    WindowHandle cur = h;
    while (WindowObj* cw = find(cur)) {
      if (!(cw->style & WS_CHILD) || (cw->ex_style & WS_EX_NOPARENTNOTIFY)) break;
      WindowHandle par = cw->parent;
      send_message(par, WM_PARENTNOTIFY, WM_CREATE, make_lparam(h, id_or_menu));
      cur = par;
    }
  }
  if (find(h) == nullptr) return 0;
  // Minimized wins when both states are asked for. A visible window gets its state through
  // show_window; a hidden one only has it recorded, without WM_SIZE or WM_SHOWWINDOW.
  if (wanted & WS_MINIMIZE) {
    if (wanted & WS_VISIBLE) show_window(h, SW_SHOWMINIMIZED);
    else if (WindowObj* ww = find(h)) {
      ww->restored = ww->rect;
      ww->style |= WS_MINIMIZE;
      place(h, icon_slot(h));
    }
  } else if (wanted & WS_MAXIMIZE) {
    if (wanted & WS_VISIBLE) show_window(h, SW_SHOWMAXIMIZED);
    else if (WindowObj* ww = find(h)) ww->style |= WS_MAXIMIZE;
  } else if (wanted & WS_VISIBLE) {
    show_window(h, SW_SHOW);
  }
  // Showing runs handlers too, so the window may be gone by now.
  return find(h) ? h : 0;
}

bool is_window(WindowHandle hwnd) { return find(hwnd) != nullptr; }

namespace {

// Lists a window before its descendants, so walking the result backwards meets every child before
// its parent.
void collect_subtree(WindowHandle h, std::vector<WindowHandle>& out) {
  out.push_back(h);
  for (WindowHandle c : children_of(h)) collect_subtree(c, out);
}

// Climbs from h towards the desktop; a window counts as part of its own subtree.
bool in_subtree(WindowHandle root, WindowHandle h) {
  for (WindowObj* w = find(h); w != nullptr; w = find(w->parent))
    if (w->handle == root) return true;
  return false;
}

// The top-level window that should be active once `leaving` stops being a candidate.
WindowHandle next_active_candidate(WindowHandle leaving) {
  WindowObj* lw = find(leaving);
  auto ok = [&](WindowObj* w) {
    return w && w->handle != leaving && w->parent != 0 && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
           !w->destroying && !in_subtree(leaving, w->handle);
  };
  if (lw && lw->owner != 0 && ok(find(lw->owner))) return lw->owner;
  for (WindowHandle c : children_of(wstate().desktop)) {
    WindowObj* w = find(c);
    if (ok(w) && !(w->style & WS_MINIMIZE)) return c;
  }
  for (WindowHandle c : children_of(wstate().desktop))
    if (ok(find(c))) return c;
  return 0;
}

// Clears only this window's bit; its children keep theirs and are hidden through really_visible.
// The region is taken and the caret removed while the window still shows, since afterwards the
// region would be empty and the uncovered area could not be repainted. With reactivate, the
// activation passes on when this was the active window.
void hide_now(WindowHandle h, bool reactivate) {
  WindowObj* w = find(h);
  if (w == nullptr || !(w->style & WS_VISIBLE)) return;
  Region was = visible_region(h, false, false);
  caret_undraw_in(h);
  w->style &= ~WS_VISIBLE;
  drop_paint(h);
  expose_screen(was);
  auto& s = wstate();
  if (reactivate && s.active == h) {
    WindowHandle next = next_active_candidate(h);
    set_active_window(next);
  }
  caret_redraw();
}

void show_now(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr || (w->style & WS_VISIBLE)) return;
  w->style |= WS_VISIBLE;
  // Under a hidden ancestor only the bit changes; nothing can be drawn yet.
  if (!really_visible(*w)) return;
  // What lay under the window now lies under it: it has to be drawn in full.
  invalidate_whole(h);
  redraw_frame(h);
}

}  // namespace

// Takes down a window with its descendants and the windows it owns. Activation, focus, capture and
// caret leave first, then the owned windows die, then the messages go out while all handles still
// work, and only at the end are the objects erased. The desktop cannot be destroyed.
bool destroy_window(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  // A handler that destroys the same window again gets true and the outer call finishes the work.
  if (w->destroying) return true;
  auto& s = wstate();
  std::vector<WindowHandle> tree;
  collect_subtree(hwnd, tree);
  // Marking the whole subtree first makes nested calls on its windows harmless repeats and keeps
  // next_active_candidate from choosing one of them.
  for (WindowHandle t : tree)
    if (WindowObj* tw = find(t)) tw->destroying = true;

  // Children tell their parents first, while everything still exists.
  if (w->style & WS_CHILD && !(w->ex_style & WS_EX_NOPARENTNOTIFY)) {
    WindowHandle cur = hwnd;
    std::uint16_t id = w->id;
    while (WindowObj* cw = find(cur)) {
      if (!(cw->style & WS_CHILD) || (cw->ex_style & WS_EX_NOPARENTNOTIFY)) break;
      WindowHandle par = cw->parent;
      send_message(par, WM_PARENTNOTIFY, WM_DESTROY, make_lparam(hwnd, id));
      cur = par;
    }
  }
  hide_now(hwnd, true);
  // hide_now does nothing for a window that was already hidden, so an active but hidden one hands
  // on the activation here.
  if (s.active == hwnd) set_active_window(next_active_candidate(hwnd));
  if (s.focus != 0 && in_subtree(hwnd, s.focus)) {
    WindowObj* top = find(hwnd);
    // The focus goes to the parent of a dying child, but to no window when a top-level window
    // dies.
    WindowHandle to = (top && !is_top_level(*top)) ? top->parent : 0;
    set_focus(to);
    // A focus handler may have put the focus back inside; it is then dropped without a message.
    if (s.focus != 0 && in_subtree(hwnd, s.focus)) s.focus = 0;
  }
  if (s.capture != 0 && in_subtree(hwnd, s.capture)) s.capture = 0;
  if (s.caret.hwnd != 0 && in_subtree(hwnd, s.caret.hwnd)) destroy_caret();

  // Owned windows go first.
  std::vector<WindowHandle> owned;
  // The handles are collected first because each destruction erases entries from the map being
  // walked.
  for (auto& [hh, ow] : s.windows)
    if (ow->owner == hwnd && !ow->destroying) owned.push_back(hh);
  for (WindowHandle o : owned) destroy_window(o);

  // The clipboard's owner renders what it still owes while it can still answer.
  for (WindowHandle t : tree) clipboard_window_destroying(t);
  // WM_DESTROY goes from the parent down to the children, WM_NCDESTROY from the innermost child
  // up. The whole tree still exists during both, so a handler can still read its children.
  for (WindowHandle t : tree) send_message(t, WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) send_message(*it, WM_NCDESTROY, 0, 0);
  // A window's menus die with it.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it)
    if (WindowObj* tw = find(*it)) menus_window_destroyed(*it, is_top_level(*tw) ? tw->id : std::uint16_t{0});

  // Children are erased before their parents, so each window still finds the parent whose list it
  // must leave. Timers and posted messages go with it, so none is left for a handle that may later
  // name another window.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    WindowObj* tw = find(*it);
    if (tw == nullptr) continue;
    kill_timers_of(*it);
    purge_posted(*it);
    // Cleared again because the handlers of the messages above may have taken capture, focus or
    // caret once more.
    if (s.capture == *it) s.capture = 0;
    if (s.focus == *it) s.focus = 0;
    if (s.active == *it) s.active = 0;
    if (s.caret.hwnd == *it) destroy_caret();
    if (tw->cls) --tw->cls->windows;
    if (WindowObj* p = find(tw->parent)) {
      auto& v = p->children;
      v.erase(std::remove(v.begin(), v.end(), *it), v.end());
    }
    // A window that still names this one as its owner, such as one created by a handler during the
    // destruction, lives on without an owner.
    for (auto& [hh, ow] : s.windows)
      if (ow->owner == *it) ow->owner = 0;
    s.windows.erase(*it);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The tree and z-order

WindowHandle get_desktop_window() {
  // The lookup creates the desktop when there is none yet.
  find(0x0010);
  return wstate().desktop;
}

// The style decides which link is meant: the tree parent with WS_CHILD, the owner without it, 0
// for a top-level window nobody owns.
WindowHandle get_parent(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return 0;
  if (w->style & WS_CHILD) return w->parent;
  return w->owner;
}

// Moves the window to the front of another parent's children. Its rectangle keeps its numbers and
// now counts from the new parent's client corner; the style is not changed. The result is 0 on
// failure and also when the old parent was the desktop.
WindowHandle set_parent(WindowHandle hwnd, WindowHandle parent) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return 0;
  WindowHandle np = parent ? parent : wstate().desktop;
  // Putting a window into its own subtree would close a loop in the tree, and every climb to the
  // desktop would run for ever.
  if (find(np) == nullptr || in_subtree(hwnd, np)) return 0;
  WindowHandle old = w->parent;
  bool vis = w->style & WS_VISIBLE;
  // Hiding at the old place and showing at the new one repaints both, without the messages of
  // show_window and without a change of activation.
  if (vis) hide_now(hwnd, false);
  if (WindowObj* op = find(old)) {
    auto& v = op->children;
    v.erase(std::remove(v.begin(), v.end(), hwnd), v.end());
  }
  w = find(hwnd);
  w->parent = np;
  find(np)->children.insert(find(np)->children.begin(), hwnd);
  if (vis) show_now(hwnd);
  return old == wstate().desktop ? 0 : old;
}

WindowHandle get_window(WindowHandle hwnd, int relation) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  // The child and the owner are answered before the sibling lookup, so asking for the desktop's
  // first child works although the desktop has no siblings.
  if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  WindowObj* p = find(w->parent);
  if (p == nullptr) return 0;
  auto& v = p->children;
  auto it = std::find(v.begin(), v.end(), hwnd);
  if (it == v.end()) return 0;
  switch (relation) {
    case GW_HWNDFIRST: return v.front();
    case GW_HWNDLAST: return v.back();
    case GW_HWNDNEXT: return (it + 1) == v.end() ? 0 : *(it + 1);
    case GW_HWNDPREV: return it == v.begin() ? 0 : *(it - 1);
    default: return 0;
  }
}

WindowHandle get_top_window(WindowHandle parent) {
  WindowObj* p = find(parent ? parent : get_desktop_window());
  return (p == nullptr || p->children.empty()) ? 0 : p->children.front();
}

WindowHandle get_next_window(WindowHandle hwnd, bool previous) {
  return get_window(hwnd, previous ? GW_HWNDPREV : GW_HWNDNEXT);
}

// Climbs only while the windows have WS_CHILD, so descendants at any depth count but a popup never
// does, whoever owns it.
bool is_child(WindowHandle parent, WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  while (w != nullptr && (w->style & WS_CHILD)) {
    if (w->parent == parent) return true;
    w = find(w->parent);
  }
  return false;
}

namespace {

// Visits each window before its descendants, over copies of the child lists, because the visitor
// may create, destroy or restack windows. Windows gone in the meantime are skipped, and one false
// from the visitor ends the whole walk.
bool enum_tree(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) {
  for (WindowHandle c : children_of(parent)) {
    if (find(c) == nullptr) continue;
    if (!visit(c)) return false;
    if (find(c) != nullptr && !enum_tree(c, visit)) return false;
  }
  return true;
}

// Moves h to the front (or back) of its siblings; true when it moved.
bool restack(WindowHandle h, WindowHandle after) {
  WindowObj* w = find(h);
  WindowObj* p = w ? find(w->parent) : nullptr;
  if (p == nullptr) return false;
  auto& v = p->children;
  auto old = v;
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
  if (after == HWND_TOP) {
    v.insert(v.begin(), h);
  } else if (after == HWND_BOTTOM) {
    v.push_back(h);
  } else {
    // The window goes just behind `after`; when that is not a sibling, or is the window itself, it
    // goes to the front.
    auto it = std::find(v.begin(), v.end(), after);
    v.insert(it == v.end() ? v.begin() : it + 1, h);
  }
  if (v == old) return false;
  // Where the window overlaps a sibling that changed sides with it, the pixels belong to the
  // other one now.
  WindowObj* ww = find(h);
  if (ww && really_visible(*ww)) {
    auto index = [](const std::vector<WindowHandle>& list, WindowHandle x) {
      return std::find(list.begin(), list.end(), x) - list.begin();
    };
    const auto old_h = index(old, h), new_h = index(v, h);
    Region flipped;
    for (WindowHandle s : v) {
      if (s == h) continue;
      WindowObj* sw = find(s);
      if (sw == nullptr || !(sw->style & WS_VISIBLE)) continue;
      // Only siblings that changed sides need painting. When C goes behind A in A, B, C, the order
      // becomes A, C, B: B was above C and is now below it, so the overlap of B and C is exposed,
      // while A is left alone.
      const bool was_above = index(old, s) < old_h, now_above = index(v, s) < new_h;
      if (was_above != now_above) flipped |= Region(screen_rect(*sw));
    }
    expose_screen(flipped.intersected(Region(screen_rect(*ww))));
  }
  return true;
}

}  // namespace

bool enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit) {
  return enum_tree(parent ? parent : get_desktop_window(), visit);
}

bool enum_windows(const std::function<bool(WindowHandle)>& visit) {
  for (WindowHandle c : children_of(get_desktop_window())) {
    if (find(c) == nullptr) continue;
    if (!visit(c)) return false;
  }
  return true;
}

// Activating a visible top-level window brings it to the front by itself. A child, a hidden window
// or the one already active is only moved in the z-order.
bool bring_window_to_top(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  if (is_top_level(*w)) {
    if (wstate().active != hwnd && (w->style & WS_VISIBLE)) {
      set_active_window(hwnd);
      return true;
    }
  }
  restack(hwnd, HWND_TOP);
  return true;
}

// The point is in the parent's client coordinates. Only direct children are tested, hidden and
// disabled ones included; the parent itself is the answer where no child lies, and 0 outside its
// client area.
WindowHandle child_window_from_point(WindowHandle parent, Point p) {
  WindowObj* pw = find(parent);
  if (pw == nullptr) return 0;
  if (!Rect{0, 0, pw->client.width(), pw->client.height()}.contains(p)) return 0;
  for (WindowHandle c : pw->children)
    if (WindowObj* cw = find(c); cw && cw->rect.contains(p)) return c;
  return parent;
}

WindowHandle window_from_point(Point p) {
  WindowHandle h = hit_window(p);
  WindowObj* w = find(h);
  // hit_window passes a disabled child's point to its parent, so a disabled result can only be a
  // top-level window, and that gives no window here.
  if (w && (w->style & WS_DISABLED)) return 0;
  return h;
}

// Searches the top-level windows from the front. An empty class or text matches any window; the
// class is compared without regard to case, the text exactly and as stored, without asking the
// window by message.
WindowHandle find_window(std::string_view class_name, std::string_view text) {
  for (WindowHandle c : children_of(get_desktop_window())) {
    WindowObj* w = find(c);
    if (w == nullptr) continue;
    if (!class_name.empty() && (!w->cls || w->cls->key != upper(class_name))) continue;
    if (!text.empty() && w->text != text) continue;
    return c;
  }
  return 0;
}

// For other windows the id holds a menu, which is not a control number, hence 0.
std::uint16_t get_dlg_ctrl_id(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return (w && (w->style & WS_CHILD)) ? w->id : 0;
}

// Looks at direct children only; when several share the id the frontmost wins, so the answer can
// change with the z-order.
WindowHandle get_dlg_item(WindowHandle parent, std::uint16_t id) {
  for (WindowHandle c : children_of(parent))
    if (WindowObj* w = find(c); w && w->id == id) return c;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

Rect get_window_rect(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w ? screen_rect(*w) : Rect{};
}

Rect get_client_rect(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w ? Rect{0, 0, w->client.width(), w->client.height()} : Rect{};
}

Point client_to_screen(WindowHandle hwnd, Point p) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return p;
  Rect c = screen_client(*w);
  return {p.x + c.left, p.y + c.top};
}

Point screen_to_client(WindowHandle hwnd, Point p) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return p;
  Rect c = screen_client(*w);
  return {p.x - c.left, p.y - c.top};
}

// Goes through screen coordinates. A handle of 0 on either side means that side is the screen; an
// unknown window leaves its step out.
void map_window_points(WindowHandle from, WindowHandle to, std::span<Point> points) {
  for (auto& p : points) {
    Point s = from ? client_to_screen(from, p) : p;
    p = to ? screen_to_client(to, s) : s;
  }
}

namespace {

// The one path by which move_window and set_window_pos change a rectangle. The old region, origin
// and client are saved before place overwrites them, the screen is put right next, and WM_MOVE and
// WM_SIZE come last, when the window already has its new place.
bool move_impl(WindowHandle hwnd, const Rect& r, bool repaint) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  const bool vis = really_visible(*w);
  Region before = vis ? visible_region(hwnd, false, false) : Region{};
  const Point before_origin = screen_rect(*w).top_left();
  const Rect old_client = w->client;
  if (vis) caret_undraw_in(hwnd);
  place(hwnd, r);
  if ((w = find(hwnd)) == nullptr) return true;
  // Moving an icon or a maximized window must not change the place it returns to when restored.
  if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->restored = w->rect;
  // Both are judged by the client area: a change of the frame alone can send WM_SIZE, while a call
  // that changes nothing sends neither message.
  const bool moved = old_client.top_left() != w->client.top_left();
  const bool sized = old_client.width() != w->client.width() || old_client.height() != w->client.height();
  if (vis && repaint) {
    Region after = visible_region(hwnd, false, false);
    expose_screen(before.subtracted(after));
    invalidate_whole(hwnd);
    redraw_frame(hwnd);
  } else if (vis) {
    // Without repaint the window's pixels travel with it and nothing of it is painted again,
    // but what it uncovered and what has no pixels to show is (the screen is one surface:
    // leaving those would leave a ghost).
    Region after = visible_region(hwnd, false, false);
    const Point delta = screen_rect(*w).top_left() - before_origin;
    Region copied = move_screen_pixels(before, delta, after);
    expose_screen(before.subtracted(after));
    // The part that is visible now but had no pixels to bring along, for example the columns that
    // were off the screen's left edge before the window moved right.
    expose_screen(after.subtracted(copied));
    if (sized) redraw_frame(hwnd);
  }
  send_size_move(hwnd, sized, moved);
  caret_redraw();
  return true;
}

}  // namespace

bool move_window(WindowHandle hwnd, int x, int y, int cx, int cy, bool repaint) {
  return move_impl(hwnd, Rect::from_size(x, y, std::max(cx, 0), std::max(cy, 0)), repaint);
}

bool set_window_pos(WindowHandle hwnd, WindowHandle insert_after, int x, int y, int cx, int cy, unsigned flags) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  // The steps run in this order: z-order, rectangle, showing or hiding, activation. Each can run
  // handlers, so the window is looked up again on the way.
  if (!(flags & SWP_NOZORDER)) restack(hwnd, insert_after);
  if ((w = find(hwnd)) == nullptr) return true;
  // SWP_FRAMECHANGED goes through move_impl even with an unchanged rectangle, so the client area
  // is computed again through WM_NCCALCSIZE.
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE) || (flags & SWP_FRAMECHANGED)) {
    Rect r = w->rect;
    if (!(flags & SWP_NOMOVE)) r = Rect::from_size(x, y, r.width(), r.height());
    if (!(flags & SWP_NOSIZE)) r = Rect::from_size(r.left, r.top, std::max(cx, 0), std::max(cy, 0));
    move_impl(hwnd, r, !(flags & SWP_NOREDRAW));
  }
  if (flags & SWP_SHOWWINDOW) show_window(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(hwnd, SW_HIDE);
  // Activation moves a window that was not active to the front, so a place given in insert_after
  // lasts for it only with SWP_NOACTIVATE.
  if (!(flags & SWP_NOACTIVATE) && !(flags & SWP_HIDEWINDOW)) {
    if ((w = find(hwnd)) != nullptr && is_top_level(*w) && (w->style & WS_VISIBLE)) set_active_window(hwnd);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Show states

bool show_window(WindowHandle hwnd, int command) {
  // Returns whether the window's own WS_VISIBLE bit was set before the call, not whether the call
  // succeeded. The state changes first, then a hidden window appears, and the activation comes
  // last.
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  const bool was_visible = w->style & WS_VISIBLE;
  auto& s = wstate();
  if (command == SW_HIDE) {
    if (!was_visible) return false;
    send_message(hwnd, WM_SHOWWINDOW, 0, 0);
    hide_now(hwnd, true);
    return true;
  }
  bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE;
  // SW_MINIMIZE passes the activation on further down, whereas SW_SHOWMINIMIZED activates the
  // icon.
  if (command == SW_MINIMIZE) activate = false;
  if (!was_visible) {
    send_message(hwnd, WM_SHOWWINDOW, 1, 0);
    if ((w = find(hwnd)) == nullptr) return false;
  }
  // Swaps the minimized and maximized bits for `set` and moves the window to its new rectangle.
  // Callers save the restored rectangle before this. A hidden window changes without any drawing,
  // but is still told its size and place.
  auto state_change = [&](std::uint32_t set, Rect target) {
    WindowObj* ww = find(hwnd);
    if (ww == nullptr) return;
    bool vis = really_visible(*ww);
    Region before = vis ? visible_region(hwnd, false, false) : Region{};
    if (vis) caret_undraw_in(hwnd);
    ww->style = (ww->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | set;
    place(hwnd, target);
    if (vis) {
      expose_screen(before);
      invalidate_whole(hwnd);
      redraw_frame(hwnd);
    }
    send_size_move(hwnd, true, true);
  };
  switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      if (!(w->style & WS_MINIMIZE)) {
        // Saved only from the normal state. A maximized window that is minimized keeps the
        // rectangle it had before it was maximized, and that is where a later restore puts it.
        if (!(w->style & WS_MAXIMIZE)) w->restored = w->rect;
        state_change(WS_MINIMIZE, icon_slot(hwnd));
        // An icon's contents cannot be seen, so the focus must not stay in them.
        if (s.focus != 0 && in_subtree(hwnd, s.focus)) set_focus(0);
      }
      break;
    case SW_SHOWMAXIMIZED:
      if (!(w->style & WS_MAXIMIZE)) {
        if (!(w->style & WS_MINIMIZE)) w->restored = w->rect;
        MinMaxInfo mm = query_minmax(hwnd);
        state_change(WS_MAXIMIZE, Rect::from_size(mm.max_position.x, mm.max_position.y, mm.max_size.x, mm.max_size.y));
      }
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWNOACTIVATE:
      if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
        // An icon may refuse to open.
        if ((w->style & WS_MINIMIZE) && send_message(hwnd, WM_QUERYOPEN, 0, 0) == 0) return was_visible;
        if ((w = find(hwnd)) == nullptr) return was_visible;
        // Restoring clears both bits, so an icon opens in its normal state even if it was
        // maximized before.
        state_change(0, w->restored);
      }
      break;
    default:
      break;
  }
  if ((w = find(hwnd)) == nullptr) return was_visible;
  if (!(w->style & WS_VISIBLE)) show_now(hwnd);
  if ((w = find(hwnd)) == nullptr) return was_visible;
  if (command == SW_MINIMIZE && s.active == hwnd) set_active_window(next_active_candidate(hwnd));
  if (activate) {
    // Top-level windows are activated, which also brings them to the front. A child cannot be
    // active, so it is raised among its siblings and told with WM_CHILDACTIVATE.
    if (is_top_level(*w)) {
      set_active_window(hwnd);
    } else {
      restack(hwnd, HWND_TOP);
      send_message(hwnd, WM_CHILDACTIVATE, 0, 0);
    }
  }
  return was_visible;
}

bool is_window_visible(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && really_visible(*w);
}

bool is_iconic(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

bool is_zoomed(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

// In the normal state the present rectangle is the answer; the saved one counts only for an icon
// or a maximized window.
Rect get_restored_rect(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w ? ((w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->restored : w->rect) : Rect{};
}

// ---------------------------------------------------------------------------------------------
// Style, text, words, properties

std::uint32_t get_style(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w ? w->style : 0;
}

// Sets the whole style word and makes the screen follow. A change of visibility shows or hides the
// window; a change of frame bits recomputes the client area, and WM_SIZE follows only when its
// width or height came out different.
void set_style(WindowHandle hwnd, std::uint32_t style) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return;
  const std::uint32_t old = w->style;
  w->style = style;
  constexpr std::uint32_t frame_bits = WS_CAPTION | WS_THICKFRAME | WS_VSCROLL | WS_HSCROLL | WS_SYSMENU |
                                       WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  if ((old ^ style) & WS_VISIBLE) {
    // Visibility follows the bit as the program set it, without the messages of show_window.
    w->style = style & ~WS_VISIBLE;
    // show_now and hide_now do nothing when the bit already has the wanted value, so the old one
    // is put back for them to change.
    w->style |= old & WS_VISIBLE;
    if (style & WS_VISIBLE) show_now(hwnd);
    else hide_now(hwnd, false);
    if ((w = find(hwnd)) == nullptr) return;
    // Written again so that the style ends up exactly as given, whatever the steps above left in
    // it.
    w->style = style;
  }
  if ((old ^ style) & frame_bits) {
    Rect old_client = w->client;
    recalc_client(hwnd);
    if ((w = find(hwnd)) == nullptr) return;
    if (really_visible(*w)) {
      invalidate_whole(hwnd);
      redraw_frame(hwnd);
    }
    if (old_client.width() != w->client.width() || old_client.height() != w->client.height())
      send_size_move(hwnd, true, false);
  }
}

bool set_window_text(WindowHandle hwnd, std::string_view text) {
  if (find(hwnd) == nullptr) return false;
  // The message carries a bare pointer, so the text has to end in a zero byte, which a string_view
  // does not promise. The copy lives until the handler has returned.
  std::string copy(text);
  return send_message(hwnd, WM_SETTEXT, 0, pointer_lparam(copy.c_str())) != 0;
}

std::string get_window_text(WindowHandle hwnd) {
  if (find(hwnd) == nullptr) return {};
  LResult len = send_message(hwnd, WM_GETTEXTLENGTH, 0, 0);
  if (len <= 0) return {};
  // The length the window reports is capped at 0xFFFE, which with the closing zero makes a buffer
  // of at most 0xFFFF bytes.
  std::vector<char> buf(static_cast<std::size_t>(std::min<LResult>(len, 0xFFFE)) + 1, '\0');
  LResult got = send_message(hwnd, WM_GETTEXT, static_cast<WParam>(buf.size()), pointer_lparam(buf.data()));
  // The window's answer is not taken on trust: for a reported length of 5 the buffer holds 6 bytes
  // and at most 5 are returned, even if the handler claims more.
  got = std::clamp<LResult>(got, 0, static_cast<LResult>(buf.size() - 1));
  return std::string(buf.data(), static_cast<std::size_t>(got));
}

int get_window_text_length(WindowHandle hwnd) {
  if (find(hwnd) == nullptr) return 0;
  return static_cast<int>(send_message(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Reads the stored text without sending a message, so a window that answers WM_GETTEXT itself may
// show something else. The reference is good only while the window lives.
const std::string& window_text_raw(WindowHandle hwnd) {
  static const std::string empty;
  WindowObj* w = find(hwnd);
  return w ? w->text : empty;
}

namespace {

// The whole value must fit: with 4 extra bytes a word may start at 2 but not at 3. Negative
// offsets fail here, so callers must deal with the named ones first.
bool extra_range(const WindowObj& w, int offset, int size) {
  return offset >= 0 && static_cast<std::size_t>(offset) + static_cast<std::size_t>(size) <= w.extra.size();
}

}  // namespace

std::uint16_t get_window_word(WindowHandle hwnd, int offset) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  switch (offset) {
    case GWW_ID: return w->id;
    case GWW_HWNDPARENT: return get_parent(hwnd);
    case GWW_HINSTANCE: return 1;
    default: break;
  }
  if (!extra_range(*w, offset, 2)) return 0;
  // The low byte comes first, as set_window_word stores it.
  return static_cast<std::uint16_t>(w->extra[offset] | (w->extra[offset + 1] << 8));
}

std::uint16_t set_window_word(WindowHandle hwnd, int offset, std::uint16_t value) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  if (offset == GWW_ID) {
    std::uint16_t old = w->id;
    w->id = value;
    return old;
  }
  if (offset == GWW_HWNDPARENT) {
    std::uint16_t old = get_parent(hwnd);
    // Changes the owner only, and an unknown handle clears it. For a child this does nothing;
    // set_parent is what moves it in the tree.
    if (!(w->style & WS_CHILD)) w->owner = find(value) ? value : 0;
    return old;
  }
  if (!extra_range(*w, offset, 2)) return 0;
  std::uint16_t old = get_window_word(hwnd, offset);
  w->extra[offset] = static_cast<std::uint8_t>(value);
  w->extra[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return old;
}

std::uint32_t get_window_long(WindowHandle hwnd, int offset) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  if (offset == GWL_STYLE) return w->style;
  if (offset == GWL_EXSTYLE) return w->ex_style;
  if (!extra_range(*w, offset, 4)) return 0;
  return static_cast<std::uint32_t>(w->extra[offset]) | (static_cast<std::uint32_t>(w->extra[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(w->extra[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(w->extra[offset + 3]) << 24);
}

std::uint32_t set_window_long(WindowHandle hwnd, int offset, std::uint32_t value) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  if (offset == GWL_STYLE) {
    std::uint32_t old = w->style;
    // Goes through set_style so that visibility and frame follow the new bits.
    set_style(hwnd, value);
    return old;
  }
  if (offset == GWL_EXSTYLE) {
    std::uint32_t old = w->ex_style;
    w->ex_style = value;
    // This is the one extended bit that frame_thickness looks at, so only it calls for a new
    // client area.
    if ((old ^ value) & WS_EX_DLGMODALFRAME) {
      recalc_client(hwnd);
      if (find(hwnd) && really_visible(*find(hwnd))) {
        invalidate_whole(hwnd);
        redraw_frame(hwnd);
      }
    }
    return old;
  }
  if (!extra_range(*w, offset, 4)) return 0;
  std::uint32_t old = get_window_long(hwnd, offset);
  // Stored low byte first: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) w->extra[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return old;
}

// Names are kept in upper case, so they match without regard to case, and setting a name twice
// replaces the value. An empty name is refused. A stored 0 is allowed, but get_prop then answers
// the same as for a missing name.
bool set_prop(WindowHandle hwnd, std::string_view name, std::uint16_t value) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || name.empty()) return false;
  std::string key = upper(name);
  for (auto& [k, v] : w->props)
    if (k == key) {
      v = value;
      return true;
    }
  w->props.emplace_back(std::move(key), value);
  return true;
}

std::uint16_t get_prop(WindowHandle hwnd, std::string_view name) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  std::string key = upper(name);
  for (auto& [k, v] : w->props)
    if (k == key) return v;
  return 0;
}

std::uint16_t remove_prop(WindowHandle hwnd, std::string_view name) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  std::string key = upper(name);
  for (auto it = w->props.begin(); it != w->props.end(); ++it)
    if (it->first == key) {
      std::uint16_t v = it->second;
      w->props.erase(it);
      return v;
    }
  return 0;
}

bool enum_props(WindowHandle hwnd, const std::function<bool(std::string_view, std::uint16_t)>& visit) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  // The visitor may add or remove properties while the walk goes on over the copy.
  auto copy = w->props;
  for (auto& [k, v] : copy)
    if (!visit(k, v)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Enabling, activation, focus, capture

bool enable_window(WindowHandle hwnd, bool enable) {
  // Returns whether the window was disabled before. Asking for the state it already has changes
  // nothing and sends no WM_ENABLE.
  WindowObj* w = find(hwnd);
  if (w == nullptr || w->parent == 0) return false;
  const bool was_disabled = w->style & WS_DISABLED;
  if (was_disabled == !enable) return was_disabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    auto& s = wstate();
    if (s.focus != 0 && in_subtree(hwnd, s.focus)) set_focus(0);
    // Whoever holds the mouse inside a window being disabled is told to cancel; this code does not
    // take the capture away itself.
    if (s.capture != 0 && in_subtree(hwnd, s.capture)) send_message(s.capture, WM_CANCELMODE, 0, 0);
  }
  send_message(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool is_window_enabled(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

namespace {

// Gives the window itself when it is top-level, its top-level ancestor for a child, and 0 for the
// desktop or an unknown handle.
WindowHandle top_level_of(WindowHandle h) {
  WindowObj* w = find(h);
  while (w && w->parent != 0 && !is_top_level(*w)) w = find(w->parent);
  return (w && w->parent != 0) ? w->handle : 0;
}

// Makes the top-level window of hwnd active and returns the one that was; 0 leaves none active.
// The old window is told first, while it still counts as active, then the program's windows when
// activity begins or ends as a whole, then the new window, which comes to the front.
WindowHandle activate(WindowHandle hwnd, WParam how) {
  auto& s = wstate();
  WindowHandle target = hwnd ? top_level_of(hwnd) : 0;
  if (hwnd != 0 && target == 0) return s.active;
  const WindowHandle old = s.active;
  if (target == old) return old;
  if (old != 0 && find(old)) {
    send_message(old, WM_NCACTIVATE, 0, 0);
    send_message(old, WM_ACTIVATE, WA_INACTIVE, make_lparam(target, is_iconic(old) ? 1 : 0));
  }
  // The old window's handlers may have destroyed the target; then no window becomes active.
  if (target != 0 && find(target) == nullptr) target = 0;
  s.active = target;
  const bool app_now = target != 0;
  // WM_ACTIVATEAPP goes out only when the program passes between no active window and some active
  // window, not when one window takes over from another.
  if (app_now != s.app_active) {
    s.app_active = app_now;
    for (WindowHandle t : children_of(s.desktop)) send_message(t, WM_ACTIVATEAPP, app_now ? 1 : 0, 0);
  }
  if (target != 0 && find(target)) {
    restack(target, HWND_TOP);
    send_message(target, WM_NCACTIVATE, 1, 0);
    // The handler of WM_NCACTIVATE may have activated another window, and then this one must not
    // be told it is active.
    if (s.active == target)
      send_message(target, WM_ACTIVATE, how, make_lparam(old, is_iconic(target) ? 1 : 0));
  }
  // The focus never stays in a window that is no longer active.
  if (s.focus != 0 && top_level_of(s.focus) != s.active) set_focus(0);
  return old;
}

}  // namespace

WindowHandle set_active_window(WindowHandle hwnd) { return activate(hwnd, WA_ACTIVE); }

WindowHandle get_active_window() { return wstate().active; }

namespace detail {
WindowHandle activate_by_click(WindowHandle hwnd) { return activate(hwnd, WA_CLICKACTIVE); }
}  // namespace detail

// Moves the keyboard focus, activating the window's top-level window first when needed. Returns
// the previous holder, so 0 can mean that nobody had the focus as well as that hwnd was refused.
WindowHandle set_focus(WindowHandle hwnd) {
  auto& s = wstate();
  const WindowHandle old = s.focus;
  if (hwnd != 0) {
    WindowObj* w = find(hwnd);
    if (w == nullptr || w->parent == 0) return 0;
    if (hwnd == old) return old;
    WindowHandle top = top_level_of(hwnd);
    if (top != s.active) {
      activate(top, WA_ACTIVE);
      // A handler run by the activation may already have set the focus here; sending the messages
      // again would tell the window twice.
      if (s.focus == hwnd) return old;
    }
    if (find(hwnd) == nullptr) return 0;
  } else if (old == 0) {
    return 0;
  }
  // Read again because activation may have taken the focus from its old holder, which must not get
  // a second WM_KILLFOCUS.
  const WindowHandle before = s.focus;
  // Set before the messages, so a handler that calls get_focus sees the new holder.
  s.focus = hwnd;
  if (before != 0 && find(before)) send_message(before, WM_KILLFOCUS, hwnd, 0);
  // Skipped when the WM_KILLFOCUS handler moved the focus elsewhere or destroyed the window.
  if (hwnd != 0 && s.focus == hwnd && find(hwnd)) send_message(hwnd, WM_SETFOCUS, before, 0);
  return old;
}

WindowHandle get_focus() { return wstate().focus; }

WindowHandle set_capture(WindowHandle hwnd) {
  auto& s = wstate();
  WindowHandle old = s.capture;
  // An unknown handle or 0 releases the capture. The previous holder is returned but gets no
  // message.
  s.capture = find(hwnd) ? hwnd : 0;
  return old;
}

void release_capture() { wstate().capture = 0; }
WindowHandle get_capture() { return wstate().capture; }

bool flash_window(WindowHandle hwnd, bool invert) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return false;
  bool was = w->caption_active;
  // Inverting flips the caption as drawn; without it the caption goes back to what the real
  // activation calls for. The activation itself does not change.
  bool now = invert ? !was : (wstate().active == top_level_of(hwnd));
  send_message(hwnd, WM_NCACTIVATE, now ? 1 : 0, 0);
  return was;
}

bool caption_active(WindowHandle hwnd) {
  WindowObj* w = find(hwnd);
  return w && w->caption_active;
}

// ---------------------------------------------------------------------------------------------
// Frame parts, the menu bar's hooks, ending the session, the reset

Rect frame_part_rect(WindowHandle hwnd, FramePart part) {
  WindowObj* w = find(hwnd);
  return w ? frame_part(*w, part) : Rect{};
}

void set_menu_bar_hooks(std::function<int(WindowHandle, int)> height,
                        std::function<void(WindowHandle, std::uint16_t, const Rect&)> paint) {
  // layout_for calls the height hook whenever it lays out a window with a menu. Installing hooks
  // does not recompute client areas that already exist.
  auto& s = wstate();
  s.menu_height = std::move(height);
  s.menu_paint = std::move(paint);
}

void set_menu_message_hook(std::function<bool(WindowHandle, std::uint16_t, WParam, LParam, LResult&)> hook) {
  wstate().menu_message = std::move(hook);
}

// Asks the top-level windows from the front until one refuses, then tells the outcome to those
// that were asked. If the second of three refuses, the first two get WM_ENDSESSION with 0 and the
// third hears nothing.
bool end_session() {
  std::vector<WindowHandle> asked;
  bool agreed = true;
  for (WindowHandle t : children_of(get_desktop_window())) {
    if (find(t) == nullptr) continue;
    asked.push_back(t);
    if (send_message(t, WM_QUERYENDSESSION, 0, 0) == 0) {
      agreed = false;
      break;
    }
  }
  for (WindowHandle t : asked)
    if (find(t)) send_message(t, WM_ENDSESSION, agreed ? 1 : 0, 0);
  return agreed;
}

void reset_window_state() {
  // The clipboard first: its data is still its own to free.
  reset_clipboard_state();
  // The windows are dropped last, and without being destroyed one by one, so no handler hears of
  // the reset through WM_DESTROY.
  reset_message_state();
  reset_timer_state();
  reset_input_state();
  reset_windows_only();
}

}  // namespace z5::platform
