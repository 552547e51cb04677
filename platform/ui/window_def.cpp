// The default window procedure: the frame it lays out and draws, hit testing, the system
// commands, and the tracking loops of scroll bars, caption buttons, moving and sizing.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/os/clock.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
using namespace detail;

namespace {

// ---- Drawing helpers (window or client coordinates of the DC) ----

void fill(DcHandle dc, const Rect& r, std::uint32_t color) {
  // An empty rectangle leaves before a brush is made. Callers rely on this and pass parts the
  // window may not have, such as the size box.
  if (r.empty()) return;
  GdiHandle b = create_solid_brush(color);
  fill_rect(dc, r, b);
  delete_object(b);
}

void frame(DcHandle dc, const Rect& r, std::uint32_t color) {
  if (r.empty()) return;
  GdiHandle b = create_solid_brush(color);
  frame_rect(dc, r, b);
  delete_object(b);
}

// A solid triangle pointing up, down, left or right, centred in r.
enum class Dir { up, down, left, right };
// Built from n one-pixel strips, each two pixels longer than the one before, starting at the tip.
// In a 16 by 16 box at the origin n is 4, so the upward triangle has rows 6 to 9 with widths 1, 3,
// 5 and 7.
void triangle(DcHandle dc, const Rect& r, Dir d, std::uint32_t color) {
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const int n = std::max(2, std::min(r.width(), r.height()) / 4);
  for (int i = 0; i < n; ++i) {
    switch (d) {
      case Dir::up: fill(dc, {cx - i, cy - n / 2 + i, cx + i + 1, cy - n / 2 + i + 1}, color); break;
      case Dir::down: fill(dc, {cx - i, cy + n / 2 - i, cx + i + 1, cy + n / 2 - i + 1}, color); break;
      case Dir::left: fill(dc, {cx - n / 2 + i, cy - i, cx - n / 2 + i + 1, cy + i + 1}, color); break;
      case Dir::right: fill(dc, {cx + n / 2 - i, cy - i, cx + n / 2 - i + 1, cy + i + 1}, color); break;
    }
  }
}

// A raised button face (the arrows of scroll bars, the caption boxes, the thumb).
void button_face(DcHandle dc, const Rect& r) {
  if (r.empty()) return;
  fill(dc, r, get_sys_color(COLOR_BTNFACE));
  frame(dc, r, get_sys_color(COLOR_WINDOWFRAME));
  Rect in = r.inflate(-1, -1);
  // The bevel needs an inside of more than 2 pixels each way. The highlight stops one pixel short
  // so that the shadow owns the top right and bottom left corners.
  if (in.width() > 2 && in.height() > 2) {
    fill(dc, {in.left, in.top, in.right - 1, in.top + 1}, get_sys_color(COLOR_BTNHIGHLIGHT));
    fill(dc, {in.left, in.top, in.left + 1, in.bottom - 1}, get_sys_color(COLOR_BTNHIGHLIGHT));
    fill(dc, {in.left, in.bottom - 1, in.right, in.bottom}, get_sys_color(COLOR_BTNSHADOW));
    fill(dc, {in.right - 1, in.top, in.right, in.bottom}, get_sys_color(COLOR_BTNSHADOW));
  }
}

struct BarGeometry {
  bool vertical = true;
  Rect bar, arrow1, arrow2, track, thumb;  // thumb empty when the range is empty
};

// Splits a bar into its parts, in whatever coordinates `bar` has: draw_frame passes window
// coordinates, track_scroll_bar screen ones. Drawing and tracking share it, so a click lands on
// the part that was drawn there.
BarGeometry bar_geometry(const Rect& bar, bool vertical, const ScrollState& st) {
  BarGeometry g;
  g.vertical = vertical;
  g.bar = bar;
  if (bar.empty()) return g;
  if (vertical) {
    // The arrows are square until the bar gets too short, then share it equally: a bar 16 wide and
    // 20 high gets two arrows of 10 and a track of height 0.
    int a = std::min(bar.width(), bar.height() / 2);
    g.arrow1 = {bar.left, bar.top, bar.right, bar.top + a};
    g.arrow2 = {bar.left, bar.bottom - a, bar.right, bar.bottom};
    g.track = {bar.left, bar.top + a, bar.right, bar.bottom - a};
    int thumb = std::min(get_system_metrics(SM_CYVTHUMB), bar.width());
    int len = g.track.height() - thumb;
    // The thumb stays empty when there is no range or the track is shorter than the thumb. The
    // test on max and min also keeps the division below from dividing by zero.
    if (st.max > st.min && len >= 0) {
      // The position is scaled to the free travel of the thumb: a track of 100 with a thumb of 16
      // leaves 84, so position 50 in 0 to 100 puts the thumb 42 pixels down the track. The product
      // is formed in long long because an int could overflow.
      int top = g.track.top + static_cast<int>(static_cast<long long>(len) * (st.pos - st.min) / (st.max - st.min));
      g.thumb = {bar.left, top, bar.right, top + thumb};
    }
  } else {
    int a = std::min(bar.height(), bar.width() / 2);
    g.arrow1 = {bar.left, bar.top, bar.left + a, bar.bottom};
    g.arrow2 = {bar.right - a, bar.top, bar.right, bar.bottom};
    g.track = {bar.left + a, bar.top, bar.right - a, bar.bottom};
    int thumb = std::min(get_system_metrics(SM_CXHTHUMB), bar.height());
    int len = g.track.width() - thumb;
    if (st.max > st.min && len >= 0) {
      int left = g.track.left + static_cast<int>(static_cast<long long>(len) * (st.pos - st.min) / (st.max - st.min));
      g.thumb = {left, bar.top, left + thumb, bar.bottom};
    }
  }
  return g;
}

void draw_bar(DcHandle dc, const BarGeometry& g) {
  if (g.bar.empty()) return;
  fill(dc, g.bar, get_sys_color(COLOR_SCROLLBAR));
  frame(dc, g.bar, get_sys_color(COLOR_WINDOWFRAME));
  button_face(dc, g.arrow1);
  button_face(dc, g.arrow2);
  triangle(dc, g.arrow1, g.vertical ? Dir::up : Dir::left, 0);
  triangle(dc, g.arrow2, g.vertical ? Dir::down : Dir::right, 0);
  button_face(dc, g.thumb);
}

void draw_frame(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr || w->parent == 0 || !really_visible(*w)) return;
  // Drawing is limited to the window less its client area, so the frame can be repainted without
  // touching what the window itself has drawn.
  Region limit = Region(screen_rect(*w)).subtracted(Region(screen_client(*w)));
  DcHandle dc = make_window_dc(h, false, &limit);
  if (dc == 0) return;
  const Rect wr{0, 0, w->rect.width(), w->rect.height()};
  const bool active = w->caption_active;
  // A minimized window has no frame parts to lay out; it is a bordered box with an inner panel in
  // the caption colour. This path returns early and so frees the DC itself.
  if (w->style & WS_MINIMIZE) {
    fill(dc, wr, get_sys_color(COLOR_WINDOW));
    frame(dc, wr, get_sys_color(COLOR_WINDOWFRAME));
    fill(dc, wr.inflate(-4, -4), active ? get_sys_color(COLOR_ACTIVECAPTION) : get_sys_color(COLOR_INACTIVECAPTION));
    frame(dc, wr.inflate(-4, -4), get_sys_color(COLOR_WINDOWFRAME));
    delete_dc(dc);
    return;
  }
  const int f = frame_thickness(w->style, w->ex_style);
  const Rect caption = frame_part(*w, FramePart::caption);
  if (f > 0) {
    frame(dc, wr, get_sys_color(COLOR_WINDOWFRAME));
    if (f > 1) {
      std::uint32_t band = (w->style & WS_THICKFRAME)
                               ? get_sys_color(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER)
                               : get_sys_color(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVEBORDER);
      // The band lies between the outer line and the last frame pixel. With f = 4 the outer line
      // is pixel 0, the band pixels 1 and 2, and a sizing frame's inner line pixel 3.
      Region ring = Region(wr.inflate(-1, -1)).subtracted(Region(wr.inflate(-(f - 1), -(f - 1))));
      GdiHandle b = create_solid_brush(band);
      for (const Rect& r : ring.rects()) fill_rect(dc, r, b);
      delete_object(b);
      if (w->style & WS_THICKFRAME) frame(dc, wr.inflate(-(f - 1), -(f - 1)), get_sys_color(COLOR_WINDOWFRAME));
    }
  }
  if (!caption.empty()) {
    // The bottom row of the caption is kept for the dividing line, so the coloured bar and the
    // title are laid out one pixel shorter.
    const Rect bar{caption.left, caption.top, caption.right, caption.bottom - 1};
    fill(dc, bar, get_sys_color(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    fill(dc, {caption.left, caption.bottom - 1, caption.right, caption.bottom}, get_sys_color(COLOR_WINDOWFRAME));
    // Starts as the whole bar and is cut down by each box drawn below. The title must therefore
    // come after them.
    Rect text_area = bar;
    const Rect sys = frame_part(*w, FramePart::system_menu);
    const Rect mn = frame_part(*w, FramePart::minimize_box);
    const Rect mx = frame_part(*w, FramePart::maximize_box);
    if (!sys.empty()) {
      fill(dc, {sys.left, sys.top, sys.right - 1, sys.bottom}, get_sys_color(COLOR_BTNFACE));
      fill(dc, {sys.right - 1, sys.top, sys.right, sys.bottom}, get_sys_color(COLOR_WINDOWFRAME));
      const int cy = (sys.top + sys.bottom) / 2;
      const int bw = (w->style & WS_CHILD) ? 9 : 13;
      // The small bar is centred in the box without its last column, which is the dividing line. A
      // box 19 wide with a 13 wide bar gives (19 - 1 - 13) / 2 = 2 pixels on the left.
      const int x0 = sys.left + (sys.width() - 1 - bw) / 2;
      fill(dc, {x0 + 1, cy, x0 + bw + 1, cy + 3}, get_sys_color(COLOR_BTNSHADOW));
      fill(dc, {x0, cy - 1, x0 + bw, cy + 2}, get_sys_color(COLOR_WINDOW));
      frame(dc, {x0, cy - 1, x0 + bw, cy + 2}, get_sys_color(COLOR_WINDOWFRAME));
      text_area.left = sys.right;
    }
    // Draws one caption box and moves the right end of the title area to its left edge. Taking the
    // minimum makes the result the same whichever box is drawn first; an absent box changes
    // nothing.
    auto box = [&](const Rect& r, bool up, bool both) {
      if (r.empty()) return;
      Rect face{r.left + 1, r.top, r.right, r.bottom};
      fill(dc, {r.left, r.top, r.left + 1, r.bottom}, get_sys_color(COLOR_WINDOWFRAME));
      button_face(dc, face.inflate(0, 0));
      // On a maximized window the box restores instead of enlarging, shown by an up and a down
      // triangle in its two halves.
      if (both) {
        triangle(dc, {face.left, face.top, face.right, (face.top + face.bottom) / 2 + 1}, Dir::up, 0);
        triangle(dc, {face.left, (face.top + face.bottom) / 2 - 1, face.right, face.bottom}, Dir::down, 0);
      } else {
        triangle(dc, face, up ? Dir::up : Dir::down, 0);
      }
      text_area.right = std::min(text_area.right, r.left);
    };
    box(mx, true, (w->style & WS_MAXIMIZE) != 0);
    box(mn, false, false);
    if (!w->text.empty() && text_area.width() > 0) {
      DcHandle tdc = dc;
      // The clip to the title area has to be undone afterwards, because the menu bar and the
      // scroll bars are drawn with the same DC.
      int saved = save_dc(tdc);
      intersect_clip_rect(tdc, text_area.left, text_area.top, text_area.right, text_area.bottom);
      set_bk_mode(tdc, TRANSPARENT);
      set_text_color(tdc, get_sys_color(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
      Size ext = get_text_extent(tdc, w->text);
      // A title wider than its area starts at the left edge instead of being centred, so its
      // beginning stays readable: with 100 pixels for a text of 140 the offset is 0 and the clip
      // cuts the last 40.
      int x = text_area.left + std::max(0, (text_area.width() - ext.cx) / 2);
      int y = text_area.top + (text_area.height() - ext.cy) / 2;
      text_out(tdc, x, y, w->text);
      restore_dc(tdc, saved);
    }
  }
  const Rect menu = frame_part(*w, FramePart::menu_bar);
  if (!menu.empty() && wstate().menu_paint) wstate().menu_paint(h, dc, menu);
  const Rect vs = frame_part(*w, FramePart::vscroll);
  const Rect hs = frame_part(*w, FramePart::hscroll);
  draw_bar(dc, bar_geometry(vs, true, w->vscroll));
  draw_bar(dc, bar_geometry(hs, false, w->hscroll));
  const Rect sb = frame_part(*w, FramePart::size_box);
  fill(dc, sb, get_sys_color(COLOR_BTNFACE));
  delete_dc(dc);
}

// ---- Hit testing ----

int hit_test(WindowHandle h, Point screen) {
  WindowObj* w = find(h);
  if (w == nullptr) return HTNOWHERE;
  const Rect sr = screen_rect(*w);
  if (!sr.contains(screen)) return HTNOWHERE;
  // The whole of a minimized window counts as caption, so it can be dragged from any point.
  if (w->style & WS_MINIMIZE) return HTCAPTION;
  if (screen_client(*w).contains(screen)) return HTCLIENT;
  const Point p{screen.x - sr.left, screen.y - sr.top};
  const int W = sr.width(), H = sr.height();
  const int f = frame_thickness(w->style, w->ex_style);
  if (f > 0 && (p.x < f || p.y < f || p.x >= W - f || p.y >= H - f)) {
    // A frame that cannot size the window, because it is fixed or the window is maximized, gives
    // HTBORDER, which on_nclbuttondown does not turn into a command.
    if (!(w->style & WS_THICKFRAME) || (w->style & WS_MAXIMIZE)) return HTBORDER;
    // The corners reach along the edges beyond the thickness of the frame, which makes them easier
    // to hit. In a 200 by 100 window with f = 4 and corner = 18, (10, 2) is top left, (50, 2) is
    // top and (2, 90) is bottom left.
    const int corner = get_system_metrics(SM_CYSIZE);
    const bool left = p.x < corner, right = p.x >= W - corner, top = p.y < corner, bottom = p.y >= H - corner;
    if (p.y < f) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (p.y >= H - f) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (p.x < f) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
    return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
  }
  // The boxes are tested before the caption, so a point that lies in both counts as the box.
  if (frame_part(*w, FramePart::system_menu).contains(p)) return HTSYSMENU;
  if (frame_part(*w, FramePart::minimize_box).contains(p)) return HTREDUCE;
  if (frame_part(*w, FramePart::maximize_box).contains(p)) return HTZOOM;
  if (frame_part(*w, FramePart::caption).contains(p)) return HTCAPTION;
  if (frame_part(*w, FramePart::menu_bar).contains(p)) return HTMENU;
  if (frame_part(*w, FramePart::vscroll).contains(p)) return HTVSCROLL;
  if (frame_part(*w, FramePart::hscroll).contains(p)) return HTHSCROLL;
  if (frame_part(*w, FramePart::size_box).contains(p)) return (w->style & WS_THICKFRAME) ? HTGROWBOX : HTNOWHERE;
  return HTNOWHERE;
}

// ---- Tracking loops ----

// Holds the mouse for a tracking loop and gives it back however the loop ends.
class CaptureGuard {
 public:
  // The initializers run in the order of the member declarations; set_capture hands back the
  // previous holder, kept for the destructor.
  explicit CaptureGuard(WindowHandle h) : h_(h), old_(set_capture(h)) {}
  ~CaptureGuard() {
    // If another window has taken the capture meanwhile, it is left alone. If `h` already held it
    // before the loop, it is released instead of being set again, so no capture outlives the
    // tracking.
    if (get_capture() == h_) set_capture(old_ == h_ ? 0 : old_);
  }
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;

 private:
  WindowHandle h_, old_;
};

// Takes the next mouse message of the tracking loop (any window; with the capture set they
// all come to the tracking window). Keys are swallowed; Esc reports `escape`. False when
// nothing can arrive any more (then the loop ends as if the button went up).
struct TrackEvent {
  // Set when `msg` holds a mouse message. When next_track_event returns true with this false, no
  // escape and no key, the deadline has passed.
  bool have = false;
  bool escape = false;
  std::uint8_t key = 0;  // an arrow key or Return (keyboard moving and sizing)
  Message msg;
};

// Looks for mouse messages first, then keys, then checks the deadline, and sleeps when there is
// nothing. Other kinds of message are not taken from the queue here.
bool next_track_event(TrackEvent& ev, std::optional<std::uint64_t> deadline) {
  for (;;) {
    ev = {};
    Message m;
    if (peek_message(m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
      ev.have = true;
      ev.msg = m;
      return true;
    }
    if (peek_message(m, 0, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
      if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
        if (m.wparam == VK_ESCAPE) {
          ev.escape = true;
          return true;
        }
        // The four arrow keys have consecutive codes, Left, Up, Right, Down, so one range test
        // covers them.
        if (m.wparam == VK_RETURN || (m.wparam >= VK_LEFT && m.wparam <= VK_DOWN)) {
          ev.key = static_cast<std::uint8_t>(m.wparam);
          return true;
        }
      }
      // Other keys, and key releases, are already off the queue and are dropped here, so they do
      // not reach a window after the tracking ends.
      continue;
    }
    // Checked after both queues, so input that is already waiting wins over a deadline that has
    // passed.
    if (deadline && now_ms() >= *deadline) return true;
    if (!wait_for_events(deadline)) return false;
  }
}

Point track_point(WindowHandle h, const Message& m) {
  // With the capture, client messages carry client coordinates of the capture window; the
  // frame messages carry screen coordinates.
  Point p = lparam_to_point(m.lparam);
  if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) return client_to_screen(h, p);
  return p;
}

bool is_button_up(std::uint16_t msg) { return msg == WM_LBUTTONUP || msg == WM_NCLBUTTONUP; }

enum class BarPart { none, arrow1, page1, thumb, page2, arrow2 };

BarPart bar_part_at(const BarGeometry& g, Point p) {
  if (!g.bar.contains(p)) return BarPart::none;
  if (g.arrow1.contains(p)) return BarPart::arrow1;
  if (g.arrow2.contains(p)) return BarPart::arrow2;
  // Without a thumb there is nothing to page towards, so the track is dead and just the arrows
  // respond.
  if (g.thumb.empty()) return BarPart::none;
  if (g.thumb.contains(p)) return BarPart::thumb;
  if (g.vertical) return p.y < g.thumb.top ? BarPart::page1 : BarPart::page2;
  return p.x < g.thumb.left ? BarPart::page1 : BarPart::page2;
}

// Runs the scroll bar of `owner` (frame bar SB_VERT/SB_HORZ, or the control itself for SB_CTL):
// `bar_screen` is the bar's rectangle on the screen. Messages go to `notify`.
void track_scroll_bar(WindowHandle owner, int which, const Rect& bar_screen, Point start) {
  WindowObj* w = find(owner);
  if (w == nullptr) return;
  const bool vertical = which == SB_VERT || (which == SB_CTL && (w->style & SBS_VERT));
  // A scroll bar control reports to its parent, a frame bar to the window that owns it. The
  // control's handle goes along in the high word of lparam and is 0 for a frame bar.
  const WindowHandle notify = which == SB_CTL ? get_parent(owner) : owner;
  const std::uint16_t msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  const WindowHandle ctl = which == SB_CTL ? owner : 0;
  // The state is looked up afresh on each call, because the window notified may change the
  // position or destroy the owner while it handles a message. A lost owner gives a default state.
  // A control keeps its state in vscroll even when it is horizontal, as scrollbar_control_proc
  // expects when drawing.
  auto state = [&]() -> ScrollState {
    WindowObj* ww = find(owner);
    if (ww == nullptr) return {};
    return (which == SB_HORZ) ? ww->hscroll : ww->vscroll;
  };
  auto geometry = [&]() { return bar_geometry(bar_screen, vertical, state()); };
  BarGeometry g = geometry();
  const BarPart part = bar_part_at(g, start);
  // Leaves before the mouse is captured, so a press on a dead part sends nothing, not even
  // SB_ENDSCROLL.
  if (part == BarPart::none) return;
  auto send = [&](WParam code, int pos) {
    send_message(notify, msg, code, make_lparam(static_cast<std::uint16_t>(pos), ctl));
  };
  std::optional<CaptureGuard> capture(std::in_place, owner);
  if (part == BarPart::thumb) {
    const ScrollState st0 = state();
    // The distance from the start of the thumb to the pointer is held through the drag; without it
    // the thumb would jump to the pointer at the first move.
    const int grab = vertical ? start.y - g.thumb.top : start.x - g.thumb.left;
    int pos = st0.pos;
    TrackEvent ev;
    while (next_track_event(ev, std::nullopt)) {
      if (ev.escape) {
        // The closing SB_THUMBPOSITION then carries the old position, which tells the window to go
        // back after the SB_THUMBTRACK messages it has already seen.
        pos = st0.pos;
        break;
      }
      if (!ev.have) continue;
      Point p = track_point(owner, ev.msg);
      const int len = (vertical ? g.track.height() - g.thumb.height() : g.track.width() - g.thumb.width());
      const int at = (vertical ? p.y - g.track.top : p.x - g.track.left) - grab;
      int np = st0.min;
      // The reverse of the scaling in bar_geometry: with a travel of 84 and a range of 0 to 100,
      // 42 pixels give 50. The clamp keeps a pointer beyond the track at the end of the range, so
      // 200 pixels give 100.
      if (len > 0) np = st0.min + static_cast<int>(static_cast<long long>(std::clamp(at, 0, len)) * (st0.max - st0.min) / len);
      if (np != pos) {
        pos = np;
        send(SB_THUMBTRACK, pos);
      }
      // Tested after the position is worked out, so the place where the button is released still
      // counts.
      if (is_button_up(ev.msg.message)) break;
    }
    send(SB_THUMBPOSITION, pos);
  } else {
    const WParam code = part == BarPart::arrow1 ? SB_LINEUP
                        : part == BarPart::arrow2 ? SB_LINEDOWN
                        : part == BarPart::page1  ? SB_PAGEUP
                                                  : SB_PAGEDOWN;
    Point cur = start;
    // The first step goes out at once, so a short click scrolls by one. The repeat starts after
    // 400 ms and then runs every 50.
    send(code, state().pos);
    std::uint64_t next = now_ms() + 400;
    TrackEvent ev;
    // A mouse message updates `cur` and goes back to waiting for the same deadline, so moving the
    // pointer does not put off the repeat. The geometry is worked out anew for each repeat: paging
    // stops once the thumb has come under the pointer.
    for (;;) {
      if (!next_track_event(ev, next)) break;
      if (ev.escape) break;
      if (ev.have) {
        cur = track_point(owner, ev.msg);
        if (is_button_up(ev.msg.message)) break;
        continue;
      }
      // The repeat: only while the pointer stays on the part it started on.
      if (bar_part_at(geometry(), cur) == part) send(code, state().pos);
      next = now_ms() + 50;
    }
  }
  // Sent for each way out of the loops, Esc included, and while the mouse is still captured.
  send(SB_ENDSCROLL, 0);
  capture.reset();
}

// A caption box: pressed until the button goes up; true when released over it.
bool track_box(WindowHandle h, const Rect& box_screen) {
  std::optional<CaptureGuard> capture(std::in_place, h);
  bool inside = true;
  TrackEvent ev;
  while (next_track_event(ev, std::nullopt)) {
    if (ev.escape) {
      inside = false;
      break;
    }
    if (!ev.have) continue;
    inside = box_screen.contains(track_point(h, ev.msg));
    if (is_button_up(ev.msg.message)) break;
  }
  return inside;
}

// Moving (edge 0) or sizing by an edge (HTLEFT ... HTBOTTOMRIGHT; -1 lets the first arrow key
// choose it) with the mouse or, started from the keyboard, with the arrow keys: 8 pixels a
// press, Return keeps the new place, Esc the old one.
void track_move_size(WindowHandle h, int edge, Point start, bool keyboard) {
  WindowObj* w = find(h);
  if (w == nullptr) return;
  const Rect r0 = w->rect;
  const MinMaxInfo mm = [&] {
    MinMaxInfo m{};
    // The limits are filled in before the message is sent, so a window that ignores
    // WM_GETMINMAXINFO gets these defaults and one that handles it can change them through the
    // pointer.
    m.min_track_size = {get_system_metrics(SM_CXMINTRACK), get_system_metrics(SM_CYMINTRACK)};
    m.max_track_size = {get_system_metrics(SM_CXSCREEN) * 2, get_system_metrics(SM_CYSCREEN) * 2};
    send_message(h, WM_GETMINMAXINFO, 0, pointer_lparam(&m));
    return m;
  }();
  std::optional<CaptureGuard> capture(std::in_place, h);
  Rect r = r0;
  Point delta{0, 0};
  bool cancelled = false;
  auto apply = [&] {
    // Each step starts again from the original rectangle and the total distance. Adding to the
    // last result would build up errors whenever a limit had been reached.
    r = r0;
    if (edge == 0) {
      r = r0.offset(delta.x, delta.y);
      return;
    }
    if (edge == HTLEFT || edge == HTTOPLEFT || edge == HTBOTTOMLEFT) r.left += delta.x;
    if (edge == HTRIGHT || edge == HTTOPRIGHT || edge == HTBOTTOMRIGHT) r.right += delta.x;
    if (edge == HTTOP || edge == HTTOPLEFT || edge == HTTOPRIGHT) r.top += delta.y;
    if (edge == HTBOTTOM || edge == HTBOTTOMLEFT || edge == HTBOTTOMRIGHT) r.bottom += delta.y;
    // std::clamp needs its lower bound not to exceed the upper. The inner max ensures this when a
    // window answers with a maximum below its minimum; the minimum then wins.
    auto clamp_w = [&](int wd) { return std::clamp(wd, mm.min_track_size.x, std::max(mm.min_track_size.x, mm.max_track_size.x)); };
    auto clamp_h = [&](int ht) { return std::clamp(ht, mm.min_track_size.y, std::max(mm.min_track_size.y, mm.max_track_size.y)); };
    // The limit is applied to the edge that moves, and the opposite one stays put. With left 100,
    // right 300 and a minimum width of 120, dragging the left edge by 150 gives a width of 50, so
    // left becomes 300 - 120 = 180.
    if (r.left != r0.left) r.left = r.right - clamp_w(r.width());
    else r.right = r.left + clamp_w(r.width());
    if (r.top != r0.top) r.top = r.bottom - clamp_h(r.height());
    else r.bottom = r.top + clamp_h(r.height());
  };
  TrackEvent ev;
  while (next_track_event(ev, std::nullopt)) {
    if (ev.escape) {
      cancelled = true;
      break;
    }
    if (ev.key != 0) {
      // Arrow keys and Return have no effect on a drag by mouse; Esc has been handled above for
      // both ways.
      if (!keyboard) continue;
      if (ev.key == VK_RETURN) break;
      // The first arrow key picks the edge and moves it as well: Left chooses the left edge and at
      // once shifts it 8 pixels outwards.
      if (edge == -1) edge = ev.key == VK_LEFT ? HTLEFT : ev.key == VK_RIGHT ? HTRIGHT : ev.key == VK_UP ? HTTOP : HTBOTTOM;
      delta.x += ev.key == VK_LEFT ? -8 : ev.key == VK_RIGHT ? 8 : 0;
      delta.y += ev.key == VK_UP ? -8 : ev.key == VK_DOWN ? 8 : 0;
      apply();
      continue;
    }
    if (!ev.have) continue;
    const Point p = track_point(h, ev.msg);
    // The mouse replaces the distance instead of adding to it. While no edge has been chosen,
    // nothing is applied.
    delta = {p.x - start.x, p.y - start.y};
    if (edge != -1) apply();
    // A drag ends when the button goes up. Keyboard tracking began with no button down, so there a
    // press ends it.
    if (!keyboard && is_button_up(ev.msg.message)) break;
    if (keyboard && (ev.msg.message == WM_LBUTTONDOWN || ev.msg.message == WM_NCLBUTTONDOWN)) break;
  }
  capture.reset();
  // The window is moved once, at the end, and not when Esc was pressed or nothing changed. It is
  // looked up again because it may have gone during the loop.
  if (!cancelled && r != r0 && find(h)) move_window(h, r.left, r.top, r.width(), r.height(), true);
}

void erase_with_class_brush(WindowHandle h, DcHandle dc, LResult& result) {
  WindowObj* w = find(h);
  result = 0;
  if (w == nullptr || !w->cls) return;
  const Rect all{0, 0, w->client.width(), w->client.height()};
  // A system colour index of 0 or more takes precedence over the brush. The result stays 0 when
  // the class has neither, telling the caller that the background was not erased.
  if (w->cls->info.background_color >= 0) {
    fill(dc, all, get_sys_color(w->cls->info.background_color));
    result = 1;
  } else if (w->cls->info.background != 0 && object_kind(w->cls->info.background) == GdiKind::brush) {
    fill_rect(dc, all, w->cls->info.background);
    result = 1;
  }
}

}  // namespace

namespace detail {

void redraw_frame(WindowHandle h) {
  WindowObj* w = find(h);
  if (w == nullptr || w->parent == 0 || !really_visible(*w)) return;
  // Cleared before the message goes out, so a request for a new frame made while the window
  // handles WM_NCPAINT is not lost.
  w->nc_dirty = false;
  // Sent as a message instead of calling draw_frame, so that a window procedure with its own frame
  // gets to draw it.
  send_message(h, WM_NCPAINT, 1, 0);
}

LResult scrollbar_control_proc(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  switch (msg) {
    case WM_PAINT: {
      Painter paint(h);
      if (WindowObj* w = find(h)) {
        Rect all{0, 0, w->client.width(), w->client.height()};
        draw_bar(paint.dc(), bar_geometry(all, (w->style & SBS_VERT) != 0, w->vscroll));
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    // A double click is handled as another press. The class is registered with CS_DBLCLKS, so
    // without this the second of two quick clicks would not scroll.
    case WM_LBUTTONDBLCLK: {
      WindowObj* w = find(h);
      if (w == nullptr) return 0;
      Point p = client_to_screen(h, lparam_to_point(lparam));
      track_scroll_bar(h, SB_CTL, screen_client(*w), p);
      return 0;
    }
    // Claims the background as erased, since draw_bar fills the whole client area anyway; erasing
    // first would just flicker.
    case WM_ERASEBKGND: return 1;
    default: return def_window_proc(h, msg, wparam, lparam);
  }
}

}  // namespace detail

namespace {

// ---- The default answers, one function per message ----

LResult on_nccreate(WindowObj* w, LParam lparam) {
  auto* cs = lparam_pointer<CreateStruct>(lparam);
  if (cs) w->text = std::string(cs->name);
  return 1;
}

LResult on_nccalcsize(WindowObj* w, LParam lparam) {
  // The rectangle comes in as the window's and goes back, in place, as the client area. The layout
  // is shifted by the window's corner to return it to the coordinates that came in.
  auto* r = lparam_pointer<Rect>(lparam);
  if (r == nullptr) return 0;
  *r = layout_client(*w, *r).offset(r->left, r->top);
  return 0;
}

LResult on_ncactivate(WindowHandle hwnd, WindowObj* w, WParam wparam) {
  // draw_frame picks its colours by this flag, so it is set before drawing, and kept for a hidden
  // window too.
  w->caption_active = wparam != 0;
  if (really_visible(*w)) draw_frame(hwnd);
  return 1;
}

LResult on_activate(WindowHandle hwnd, WParam wparam, LParam lparam) {
  // A non-zero high word means the window is minimized; it is activated without being given the
  // focus.
  if (wparam != WA_INACTIVE && hiword(lparam) == 0) set_focus(hwnd);
  return 0;
}

LResult on_settext(WindowHandle hwnd, WindowObj* w, LParam lparam) {
  const char* t = lparam_pointer<const char>(lparam);
  w->text = t ? std::string(t) : std::string();
  // WS_CAPTION is made of two bits, so the whole mask is compared. Testing for a non-zero result
  // would also match a window with just a border.
  if ((w->style & WS_CAPTION) == WS_CAPTION && really_visible(*w)) redraw_frame(hwnd);
  return 1;
}

LResult on_gettext(WindowObj* w, WParam wparam, LParam lparam) {
  char* buf = lparam_pointer<char>(lparam);
  // The size test must come before the subtraction below, which needs room for the terminator. A
  // buffer of 5 gets "Scro" and a NUL from the text "Scroll", and the answer is 4.
  if (buf == nullptr || wparam == 0) return 0;
  std::size_t n = std::min<std::size_t>(w->text.size(), wparam - 1u);
  std::memcpy(buf, w->text.data(), n);
  buf[n] = '\0';
  return static_cast<LResult>(n);
}

LResult on_erasebkgnd(WindowHandle hwnd, WParam wparam) {
  LResult r = 0;
  erase_with_class_brush(hwnd, static_cast<DcHandle>(wparam), r);
  return r;
}

LResult on_paint(WindowHandle hwnd) {
  Painter paint(hwnd);
  return 0;
}

LResult on_setcursor(WindowHandle hwnd, WindowObj* w, WParam wparam, LParam lparam) {
  // The parent is asked first and can settle the cursor for its children by answering non-zero;
  // nested children pass the question further up.
  if ((w->style & WS_CHILD) && send_message(w->parent, WM_SETCURSOR, wparam, lparam) != 0) return 1;
  // The parent's handler may have destroyed this window, so the pointer passed in can no longer be
  // relied on.
  if ((w = find(hwnd)) == nullptr) return 0;
  // Hit codes can be negative, as HTERROR is, so the word has to be read as signed.
  const int hit = static_cast<std::int16_t>(loword(lparam));
  const std::uint16_t mouse = hiword(lparam);
  if (hit == HTERROR) {
    if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN) beep();
    return 0;
  }
  if (hit == HTCLIENT) {
    if (w->cls && w->cls->info.cursor) {
      set_cursor(w->cls->info.cursor);
      return 1;
    }
    return 0;
  }
  int idc = IDC_ARROW;
  switch (hit) {
    case HTLEFT:
    case HTRIGHT: idc = IDC_SIZEWE; break;
    case HTTOP:
    case HTBOTTOM: idc = IDC_SIZENS; break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: idc = IDC_SIZENWSE; break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: idc = IDC_SIZENESW; break;
    default: break;
  }
  // Over the frame the cursor follows the sizing direction, and opposite edges or corners share a
  // shape. Parts that do not size get the arrow.
  set_cursor(load_system_cursor(idc));
  return 0;
}

LResult on_mouseactivate(WindowObj* w, WParam wparam, LParam lparam) {
  // The question climbs through the chain of parents, and the first non-zero answer wins; a window
  // that is not a child activates.
  if (w->style & WS_CHILD) {
    LResult r = send_message(w->parent, WM_MOUSEACTIVATE, wparam, lparam);
    if (r != 0) return r;
  }
  return MA_ACTIVATE;
}

LResult on_cancelmode(WindowHandle hwnd) {
  if (get_capture() == hwnd) release_capture();
  return 0;
}

LResult on_nclbuttondown(WindowHandle hwnd, WindowObj* w, WParam wparam, LParam lparam) {
  switch (static_cast<std::int16_t>(wparam)) {
    // The hit code travels in the low four bits of the command. on_syscommand masks them off to
    // find the command and takes non-zero bits to mean the mouse started it.
    case HTCAPTION: send_message(hwnd, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, lparam); break;
    case HTSYSMENU: send_message(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + HTSYSMENU, lparam); break;
    case HTMENU: send_message(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + HTMENU, lparam); break;
    case HTVSCROLL: send_message(hwnd, WM_SYSCOMMAND, SC_VSCROLL + HTVSCROLL, lparam); break;
    case HTHSCROLL: send_message(hwnd, WM_SYSCOMMAND, SC_HSCROLL + HTHSCROLL, lparam); break;
    case HTREDUCE:
    case HTZOOM: {
      const bool zoom = static_cast<std::int16_t>(wparam) == HTZOOM;
      // Frame parts are relative to the window's corner, while track_box compares screen points,
      // hence the offset.
      Rect box = frame_part(*w, zoom ? FramePart::maximize_box : FramePart::minimize_box)
                     .offset(screen_rect(*w).top_left());
      // Messages run during the tracking, so the window is checked again, and the style below is
      // read through the handle, not through `w`.
      if (track_box(hwnd, box) && find(hwnd)) {
        WParam cmd = zoom ? ((get_style(hwnd) & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE) : SC_MINIMIZE;
        send_message(hwnd, WM_SYSCOMMAND, cmd, lparam);
      }
      break;
    }
    default: {
      const int hit = static_cast<std::int16_t>(wparam);
      // Edges are numbered from 1, since 0 in the low bits means the keyboard: HTLEFT becomes
      // SC_SIZE + 1 and HTLEFT + 3 becomes SC_SIZE + 4. on_syscommand reverses this.
      if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)
        send_message(hwnd, WM_SYSCOMMAND, static_cast<WParam>(SC_SIZE + (hit - HTLEFT + 1)), lparam);
      break;
    }
  }
  return 0;
}

LResult on_nclbuttondblclk(WindowHandle hwnd, WindowObj* w, WParam wparam, LParam lparam) {
  const int hit = static_cast<std::int16_t>(wparam);
  if (hit == HTSYSMENU) {
    send_message(hwnd, WM_SYSCOMMAND, SC_CLOSE, lparam);
  } else if (hit == HTCAPTION && (w->style & WS_MAXIMIZEBOX)) {
    send_message(hwnd, WM_SYSCOMMAND, (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) ? SC_RESTORE : SC_MAXIMIZE, lparam);
  } else if (hit == HTVSCROLL || hit == HTHSCROLL) {
    // The second press of a double click on a scroll bar acts as a plain press, so quick clicking
    // keeps scrolling.
    return def_window_proc(hwnd, WM_NCLBUTTONDOWN, wparam, lparam);
  }
  return 0;
}

LResult on_syscommand(WindowHandle hwnd, WindowObj* w, WParam wparam, LParam lparam) {
  // The low four bits hold the hit code or 0 and must be removed before the comparison.
  const WParam cmd = wparam & 0xFFF0;
  const Point p = lparam_to_point(lparam);
  switch (cmd) {
    case SC_CLOSE: send_message(hwnd, WM_CLOSE, 0, 0); break;
    case SC_MINIMIZE: show_window(hwnd, SW_MINIMIZE); break;
    case SC_MAXIMIZE: show_window(hwnd, SW_SHOWMAXIMIZED); break;
    case SC_RESTORE: show_window(hwnd, SW_RESTORE); break;
    case SC_MOVE:
      // From the caption the mouse drags; from a key or a menu (no hit code) the keys do.
      if (!(w->style & WS_MAXIMIZE)) {
        const bool keys = (wparam & 0x000F) == 0;
        track_move_size(hwnd, 0, keys ? get_cursor_pos() : p, keys);
      }
      break;
    case SC_SIZE: {
      const bool keys = (wparam & 0x000F) == 0;
      // Undoes the numbering of on_nclbuttondown: low bits of 4 give HTLEFT + 3. From the keyboard
      // the edge is -1, left open for the first arrow key.
      const int edge = keys ? -1 : static_cast<int>(wparam & 0x000F) - 1 + HTLEFT;
      if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) track_move_size(hwnd, edge, keys ? get_cursor_pos() : p, keys);
      break;
    }
    case SC_VSCROLL:
    case SC_HSCROLL: {
      const bool v = cmd == SC_VSCROLL;
      // track_scroll_bar works in screen coordinates, so the bar is moved by the window's corner;
      // `p` already is a screen point.
      Rect bar = frame_part(*w, v ? FramePart::vscroll : FramePart::hscroll).offset(screen_rect(*w).top_left());
      track_scroll_bar(hwnd, v ? SB_VERT : SB_HORZ, bar, p);
      break;
    }
    default: break;  // menus: their code handles SC_KEYMENU and SC_MOUSEMENU
  }
  return 0;
}

LResult on_syskeydown(WindowHandle hwnd, WParam wparam, LParam lparam) {
  // Bit 29 of lparam is set while Alt is held down.
  if ((lparam & (1L << 29)) && wparam == VK_F4) {
    WindowHandle top = hwnd;
    // Climbs from a child to the nearest window without WS_CHILD, so Alt+F4 pressed in a control
    // closes the window around it.
    while (WindowObj* tw = find(top)) {
      if (!(tw->style & WS_CHILD)) break;
      top = tw->parent;
    }
    send_message(top, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return 0;
}

// The text and background colours are set on the DC passed in, while the brush for the background
// is the return value.
LResult on_ctlcolor(WParam wparam, LParam lparam) {
  auto dc = static_cast<DcHandle>(wparam);
  set_text_color(dc, get_sys_color(COLOR_WINDOWTEXT));
  set_bk_color(dc, get_sys_color(COLOR_WINDOW));
  return get_stock_object(hiword(lparam) == 5 /* scroll bar */ ? LTGRAY_BRUSH : WHITE_BRUSH);
}

}  // namespace

LResult def_window_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam) {
  WindowObj* w = find(hwnd);
  if (w == nullptr) return 0;
  // The menu code sees these messages first and, when it returns true, its result is final. What
  // it declines goes on to the second switch, where SC_CLOSE or Alt+F4 are handled.
  switch (message) {
    case WM_SYSCOMMAND:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSCHAR:
      {
        // Every window with a system menu has menus to enter, whether or not a bar was ever
        // made: the menus' part runs without waiting for its hook to be installed.
        LResult result = 0;
        const auto& menus = wstate().menu_message;
        if (menus ? menus(hwnd, message, wparam, lparam, result) : menu_default_proc(hwnd, message, wparam, lparam, result))
          return result;
        // The menu code may have destroyed the window even though it declined the message, so `w`
        // is fetched again before the handlers below use it.
        if ((w = find(hwnd)) == nullptr) return 0;
      }
      break;
    default:
      break;
  }
  switch (message) {
    case WM_NCCREATE: return on_nccreate(w, lparam);
    case WM_NCCALCSIZE: return on_nccalcsize(w, lparam);
    case WM_NCHITTEST: return hit_test(hwnd, lparam_to_point(lparam));
    case WM_NCPAINT: draw_frame(hwnd); return 0;
    case WM_NCACTIVATE: return on_ncactivate(hwnd, w, wparam);
    case WM_ACTIVATE: return on_activate(hwnd, wparam, lparam);
    case WM_SETTEXT: return on_settext(hwnd, w, lparam);
    case WM_GETTEXT: return on_gettext(w, wparam, lparam);
    case WM_GETTEXTLENGTH: return static_cast<LResult>(w->text.size());
    // Closing means destroying unless the window handles the message itself, which is where a
    // program can ask first or refuse.
    case WM_CLOSE: destroy_window(hwnd); return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return 1;
    case WM_ERASEBKGND: return on_erasebkgnd(hwnd, wparam);
    case WM_PAINT: return on_paint(hwnd);
    case WM_SETREDRAW: w->redraw_off = wparam == 0; return 0;
    case WM_SETCURSOR: return on_setcursor(hwnd, w, wparam, lparam);
    case WM_MOUSEACTIVATE: return on_mouseactivate(w, wparam, lparam);
    case WM_CANCELMODE: return on_cancelmode(hwnd);
    case WM_NCLBUTTONDOWN: return on_nclbuttondown(hwnd, w, wparam, lparam);
    case WM_NCLBUTTONDBLCLK: return on_nclbuttondblclk(hwnd, w, wparam, lparam);
    case WM_SYSCOMMAND: return on_syscommand(hwnd, w, wparam, lparam);
    case WM_SYSKEYDOWN: return on_syskeydown(hwnd, wparam, lparam);
    case WM_CTLCOLOR: return on_ctlcolor(wparam, lparam);
    case WM_VKEYTOITEM:
    // -1 tells the list box to carry on with its own handling of the key.
    case WM_CHARTOITEM: return -1;
    default: return 0;
  }
}

}  // namespace z5::platform
