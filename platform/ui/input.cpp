/*
 * Turns device reports into window messages in two stages. The queue functions stamp an event with
 * the time, update the async key table at once and append it; take_input later picks the target
 * through route, brings the sync table up to that event and hands out the Message.
 * translate_message reads the sync table, so it belongs right after its key message was taken,
 * before another one changes the modifiers. All state sits in one InputState; its generation
 * number goes up when an event is added, replaced or removed, which tells take_input that sent
 * messages have changed the queue under it.
 */
#include "platform/ui/input.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/os/clock.h"
#include "platform/ui/cursor.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
using namespace detail;

namespace {

// A report as the device gave it, without a window. The modifier fields are snapshots from the
// moment of queuing, so keys pressed later do not alter an event still waiting.
struct InputEvent {
  enum Kind { key, move, button, wheel } kind = key;
  int delta = 0;  // wheel
  std::uint8_t vk = 0;
  bool down = false;
  std::uint8_t character = 0;
  MouseButton which = MouseButton::left;
  Point pt;
  std::uint32_t time = 0;
  bool alt = false;
  bool ctrl = false;
  // Whether the key was already down before this event; route turns it into bit 30 of lParam,
  // which marks auto-repeat.
  bool prev_down = false;
  WParam mk = 0;
};

struct InputState {
  std::deque<InputEvent> queue;
  // Runs ahead of sync by the events still in the queue.
  std::array<std::uint8_t, 256> async{};  // 0x80 down, 0x01 toggled
  std::array<std::uint8_t, 256> sync{};
  Point cursor{0, 0};
  std::uint32_t double_click_ms = 500;
  // Compared before and after calls that can reenter, to find out whether an index into the queue
  // still holds.
  unsigned generation = 0;
  // The last button press taken, for double clicks.
  WindowHandle click_hwnd = 0;
  // The plain press message, without the double-click offset. It differs between client and
  // non-client area, so a press in each never pairs up.
  std::uint16_t click_message = 0;
  std::uint32_t click_time = 0;
  Point click_pt;
  // Keeps a third quick press from counting as a second double click.
  bool click_was_double = false;
};

InputState& state() {
  static InputState s;
  return s;
}

// The toggle bit flips only on the change from up to down, so auto-repeat leaves it alone. From
// 0x00: press 0x81, repeat 0x81, release 0x01, next press 0x80.
void set_state(std::array<std::uint8_t, 256>& a, int vk, bool down) {
  auto& b = a[static_cast<std::uint8_t>(vk)];
  if (down) {
    if (!(b & 0x80)) b ^= 0x01;
    b |= 0x80;
  } else {
    b &= static_cast<std::uint8_t>(~0x80);
  }
}

bool down_in(const std::array<std::uint8_t, 256>& a, int vk) { return a[static_cast<std::uint8_t>(vk)] & 0x80; }

// Callers that queue a button must update the table first: a press then carries its own button's
// flag and a release does not.
WParam mouse_flags(const std::array<std::uint8_t, 256>& a) {
  WParam mk = 0;
  if (down_in(a, VK_LBUTTON)) mk |= MK_LBUTTON;
  if (down_in(a, VK_RBUTTON)) mk |= MK_RBUTTON;
  if (down_in(a, VK_MBUTTON)) mk |= MK_MBUTTON;
  if (down_in(a, VK_SHIFT)) mk |= MK_SHIFT;
  if (down_in(a, VK_CONTROL)) mk |= MK_CONTROL;
  return mk;
}

int button_vk(MouseButton b) { return b == MouseButton::left ? VK_LBUTTON : b == MouseButton::right ? VK_RBUTTON : VK_MBUTTON; }
// Distance from the mouse-move message to the button's press; the release is one further and the
// double click two. Right button: 0x200 + 4 = 0x204 down, 0x205 up, 0x206 double.
int button_offset(MouseButton b) { return b == MouseButton::left ? 1 : b == MouseButton::right ? 4 : 7; }

// A range of 0 to 0 means no filter.
bool in_range(std::uint16_t m, std::uint16_t first, std::uint16_t last) {
  return (first == 0 && last == 0) || (m >= first && m <= last);
}

// Climbs the parents to the top-level window. Gives 0 when the climb ends at a window without a
// parent or at a handle that no longer exists.
WindowHandle top_level_of(WindowHandle h) {
  WindowObj* w = find(h);
  while (w && w->parent != 0 && !is_top_level(*w)) w = find(w->parent);
  return (w && w->parent != 0) ? w->handle : 0;
}


struct Routed {
  bool drop = false;
  int hit = HTCLIENT;
  bool dbl = false;
  Message msg;
};

// Works out target and message for one event without touching the queue. For the mouse it can send
// WM_NCHITTEST, so any window procedure code may run in here and the caller has to recheck its
// index afterwards.
Routed route(const InputEvent& ev) {
  auto& s = state();
  auto& ws = wstate();
  Routed r;
  Message& m = r.msg;
  m.time = ev.time;
  m.pt = ev.kind == InputEvent::key ? s.cursor : ev.pt;
  if (ev.kind == InputEvent::key) {
    WindowHandle target = ws.focus ? ws.focus : ws.active;
    if (target == 0 || find(target) == nullptr) {
      r.drop = true;
      return r;
    }
    // Ctrl together with Alt stays an ordinary key, so Ctrl+Alt+Q gives WM_KEYDOWN while Alt+Q
    // gives WM_SYSKEYDOWN.
    const bool sys = (ev.alt && !ev.ctrl) || ev.vk == VK_F10 || ws.focus == 0;
    m.hwnd = target;
    m.message = ev.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    m.wparam = ev.vk;
    // Repeat count 1 in the low word, bit 30 for previously down, bit 31 for a release. Releasing
    // a key without Alt gives 0xC0000001.
    LParam lp = 1;
    if (ev.alt) lp |= KF_ALTDOWN_BIT;
    if (ev.prev_down || !ev.down) lp |= LParam{1} << 30;
    if (!ev.down) lp |= LParam{1} << 31;
    m.lparam = lp & 0xFFFFFFFF;
    // Stored with 0x100 added; translate_message takes it off again.
    if (ev.down && ev.character != 0) m.character = static_cast<std::uint16_t>(0x100 + ev.character);
    return r;
  }
  if (ev.kind == InputEvent::wheel) {
    const WindowHandle target = ws.focus ? ws.focus : ws.active;
    if (target == 0 || find(target) == nullptr) {
      r.drop = true;
      return r;
    }
    m.hwnd = target;
    m.message = WM_MOUSEWHEEL;
    // Clamped to 16 bits with its sign: -120 has the low word 0xFF88, which a reader must take as
    // signed.
    m.wparam = static_cast<WParam>(static_cast<std::int16_t>(std::clamp(ev.delta, -32768, 32767)));
    m.lparam = point_to_lparam(ev.pt);
    return r;
  }
  // A window holding the capture gets the mouse as client input wherever the pointer is, with no
  // hit test.
  WindowHandle target = ws.capture;
  int hit = HTCLIENT;
  if (target == 0 || find(target) == nullptr) {
    target = hit_window(ev.pt);
    if (target == 0) {
      r.drop = true;
      return r;
    }
    WindowObj* tw = find(target);
    if (tw->style & WS_DISABLED) {
      hit = HTERROR;
    } else {
      // A child that answers HTTRANSPARENT (a group box) lets the mouse through to what lies
      // beneath it: the next sibling down the z-order under the point, else its parent.
      std::vector<WindowHandle> transparent;
      for (;;) {
        // The answer counts as a signed 16-bit value; HTTRANSPARENT is negative and would not
        // compare equal otherwise.
        hit = static_cast<int>(static_cast<std::int16_t>(send_message(target, WM_NCHITTEST, 0, point_to_lparam(ev.pt))));
        if (hit != HTTRANSPARENT) break;
        WindowObj* cw = find(target);
        if (cw == nullptr || !(cw->style & WS_CHILD)) {
          hit = HTNOWHERE;
          break;
        }
        // The list keeps growing, so each pass looks past all windows that have already let the
        // mouse through.
        transparent.push_back(target);
        const WindowHandle beneath = hit_window_skipping(ev.pt, transparent);
        WindowObj* bw = find(beneath);
        if (bw == nullptr) {
          hit = HTNOWHERE;
          break;
        }
        target = beneath;
        if ((bw->style & WS_DISABLED) && is_top_level(*bw)) {
          hit = HTERROR;
          break;
        }
      }
    }
  }
  // The hit test may have destroyed the window.
  if (find(target) == nullptr) {
    r.drop = true;
    return r;
  }
  r.hit = hit;
  m.hwnd = target;
  const bool client = hit == HTCLIENT;
  int offset = 0;
  if (ev.kind == InputEvent::button) {
    offset = button_offset(ev.which) + (ev.down ? 0 : 1);
    if (ev.down) {
      WindowObj* tw = find(target);
      // Outside the client area double clicks need no class style; inside, the class must have
      // CS_DBLCLKS.
      const bool wants = !client || (tw->cls && (tw->cls->info.style & CS_DBLCLKS));
      const std::uint16_t base = static_cast<std::uint16_t>((client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE) + offset);
      // The unsigned subtraction stays right when the tick count wraps. With a limit of 500 ms,
      // left presses at 1000 and 1400 within 2 pixels pair up: the offset goes from 1 to 3, the
      // double-click message.
      if (wants && !s.click_was_double && s.click_hwnd == target && s.click_message == base &&
          ev.time - s.click_time <= s.double_click_ms && std::abs(ev.pt.x - s.click_pt.x) <= 2 &&
          std::abs(ev.pt.y - s.click_pt.y) <= 2) {
        r.dbl = true;
        offset += 2;
      }
    }
  }
  m.message = static_cast<std::uint16_t>((client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE) + offset);
  // Client messages carry key flags and client coordinates, the others the hit code and screen
  // coordinates.
  if (client) {
    m.wparam = ev.mk;
    m.lparam = point_to_lparam(screen_to_client(target, ev.pt));
  } else {
    m.wparam = static_cast<WParam>(static_cast<std::int16_t>(hit));
    m.lparam = point_to_lparam(ev.pt);
  }
  return r;
}

// Brings the sync table up to an event leaving the queue. Moves and the wheel change no key.
void commit_key_state(const InputEvent& ev) {
  auto& s = state();
  if (ev.kind == InputEvent::key) {
    set_state(s.sync, ev.vk, ev.down);
    if (ev.vk == VK_SHIFT || ev.vk == VK_CONTROL || ev.vk == VK_MENU) return;
  } else if (ev.kind == InputEvent::button) {
    set_state(s.sync, button_vk(ev.which), ev.down);
  }
}

}  // namespace

namespace detail {

bool input_queued() { return !state().queue.empty(); }

// Finds the first event that passes the filters. With `remove` false it stays queued and no cursor
// or activation messages go out; with `remove` true it leaves the queue before any of them is
// sent, so a nested call cannot take it twice.
bool take_input(WindowHandle filter, std::uint16_t first, std::uint16_t last, bool remove, Message& msg) {
  auto& s = state();
restart:
  for (std::size_t i = 0; i < s.queue.size(); ++i) {
    const unsigned gen = s.generation;
    const InputEvent ev = s.queue[i];
    Routed r = route(ev);
    // Window procedures run by route may have queued or taken input; `i` may then name another
    // event, so the search starts over.
    if (s.generation != gen || i >= s.queue.size()) goto restart;
    if (r.drop) {
      // An event without a target is thrown away only when removing, and still updates the key
      // state so that a release is not lost.
      if (remove && !(r.hit == HTERROR)) {
        s.queue.erase(s.queue.begin() + static_cast<std::ptrdiff_t>(i));
        ++s.generation;
        commit_key_state(ev);
        goto restart;
      }
      continue;
    }
    if (r.hit == HTERROR) {
      // A disabled top-level window: the mouse only sets the cursor (and beeps on a press).
      if (!remove) continue;
      s.queue.erase(s.queue.begin() + static_cast<std::ptrdiff_t>(i));
      ++s.generation;
      commit_key_state(ev);
      s.cursor = ev.kind == InputEvent::key ? s.cursor : ev.pt;
      std::uint16_t mm = static_cast<std::uint16_t>(
          ev.kind == InputEvent::button ? WM_MOUSEMOVE + button_offset(ev.which) + (ev.down ? 0 : 1) : WM_MOUSEMOVE);
      send_message(r.msg.hwnd, WM_SETCURSOR, r.msg.hwnd, make_lparam(static_cast<std::uint16_t>(HTERROR), mm));
      goto restart;
    }
    // Skipped events stay where they are, so a later event that matches can overtake them.
    if (filter != 0 && r.msg.hwnd != filter) continue;
    if (!in_range(r.msg.message, first, last)) continue;
    if (!remove) {
      msg = r.msg;
      return true;
    }
    s.queue.erase(s.queue.begin() + static_cast<std::ptrdiff_t>(i));
    ++s.generation;
    commit_key_state(ev);
    if (ev.kind == InputEvent::move || ev.kind == InputEvent::button) {
      set_pointer_over_program(true);
      const WindowHandle target = r.msg.hwnd;
      if (ev.kind == InputEvent::button && ev.down) {
        // Remembered before activation, so a press that is eaten below can still be the first half
        // of a double click.
        s.click_hwnd = target;
        s.click_message = static_cast<std::uint16_t>((r.hit == HTCLIENT ? WM_MOUSEMOVE : WM_NCMOUSEMOVE) +
                                                     button_offset(ev.which));
        s.click_time = ev.time;
        s.click_pt = ev.pt;
        s.click_was_double = r.dbl;
        const WindowHandle top = top_level_of(target);
        // Only a press on a window of an inactive top-level window asks about activation, and none
        // does while the mouse is captured.
        if (wstate().capture == 0 && top != 0 && top != wstate().active) {
          LResult a = send_message(target, WM_MOUSEACTIVATE, top, make_lparam(static_cast<std::uint16_t>(r.hit), r.msg.message));
          if (a == MA_ACTIVATE || a == MA_ACTIVATEANDEAT) activate_by_click(top);
          // The press is already off the queue; starting over hides it from the caller.
          if (a == MA_ACTIVATEANDEAT || a == 4 /* no activation, eaten */) goto restart;
        }
      }
      if (wstate().capture == 0 && find(target))
        send_message(target, WM_SETCURSOR, target, make_lparam(static_cast<std::uint16_t>(r.hit), r.msg.message));
      // Activation or cursor handling may have destroyed the target, and a message to it would be
      // pointless.
      if (find(target) == nullptr) goto restart;
    }
    msg = r.msg;
    return true;
  }
  return false;
}

void reset_input_state() { state() = InputState{}; }

}  // namespace detail

// Bit 15 makes the result negative, which is why callers can test for a held key with `< 0`.
std::int16_t get_key_state(int vk) {
  auto b = state().sync[static_cast<std::uint8_t>(vk)];
  return static_cast<std::int16_t>(((b & 0x80) ? 0x8000 : 0) | (b & 0x01));
}

std::int16_t get_async_key_state(int vk) {
  auto b = state().async[static_cast<std::uint8_t>(vk)];
  return static_cast<std::int16_t>(((b & 0x80) ? 0x8000 : 0) | (b & 0x01));
}

// Unlike set_state this leaves the toggle bit as it was.
void set_key_held(int vk, bool down) {
  auto& s = state();
  auto set = [&](std::array<std::uint8_t, 256>& a) {
    auto& b = a[static_cast<std::uint8_t>(vk)];
    b = static_cast<std::uint8_t>(down ? (b | 0x80) : (b & ~0x80));
  };
  set(s.async);
  set(s.sync);
}

void set_key_toggled(int vk, bool on) {
  auto& s = state();
  for (auto* a : {&s.async, &s.sync}) {
    auto& b = (*a)[static_cast<std::uint8_t>(vk)];
    b = static_cast<std::uint8_t>(on ? (b | 0x01) : (b & ~0x01));
  }
}

Point get_cursor_pos() { return state().cursor; }
void set_cursor_pos(Point screen) { state().cursor = screen; }
std::uint32_t get_double_click_time() { return state().double_click_ms; }
void set_double_click_time(std::uint32_t ms) { state().double_click_ms = ms; }

void queue_key(std::uint8_t vk, bool down, std::uint8_t character) {
  auto& s = state();
  InputEvent ev;
  ev.kind = InputEvent::key;
  ev.vk = vk;
  ev.down = down;
  ev.character = character;
  ev.time = tick_count();
  // Has to be read before set_state marks the key as down. Alt and Ctrl are read after it, so the
  // press of Alt itself counts as an Alt key.
  ev.prev_down = down_in(s.async, vk);
  set_state(s.async, vk, down);
  ev.alt = down_in(s.async, VK_MENU);
  ev.ctrl = down_in(s.async, VK_CONTROL);
  if (vk == VK_MENU && !down) ev.alt = true;  // the release of Alt is still an Alt key
  s.queue.push_back(ev);
  ++s.generation;
}

void queue_typed_character(std::uint8_t character) {
  queue_key(0, true, character);
  queue_key(0, false, 0);
}

void queue_mouse_move(Point screen) {
  auto& s = state();
  s.cursor = screen;
  InputEvent ev;
  ev.kind = InputEvent::move;
  ev.pt = screen;
  ev.time = tick_count();
  ev.mk = mouse_flags(s.async);
  // Moves that nobody has seen yet collapse into the last one.
  if (!s.queue.empty() && s.queue.back().kind == InputEvent::move) {
    // Only a move at the very end is replaced. One followed by a press stays, since the order of
    // moves and buttons matters.
    s.queue.back() = ev;
  } else {
    s.queue.push_back(ev);
  }
  ++s.generation;
}

void queue_mouse_button(MouseButton button, bool down, Point screen) {
  auto& s = state();
  s.cursor = screen;
  set_state(s.async, button_vk(button), down);
  InputEvent ev;
  ev.kind = InputEvent::button;
  ev.which = button;
  ev.down = down;
  ev.pt = screen;
  ev.time = tick_count();
  ev.mk = mouse_flags(s.async);
  s.queue.push_back(ev);
  ++s.generation;
}

// Does not change the stored pointer position.
void queue_mouse_wheel(int delta, Point screen) {
  auto& s = state();
  InputEvent ev;
  ev.kind = InputEvent::wheel;
  ev.delta = delta;
  ev.pt = screen;
  ev.time = tick_count();
  s.queue.push_back(ev);
  ++s.generation;
}

std::size_t queued_input_count() { return state().queue.size(); }

std::uint8_t key_character(std::uint8_t vk, bool shift, bool ctrl, bool caps) {
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return static_cast<std::uint8_t>(vk - 'A' + 1);
    // Shift and Caps Lock cancel out: 'A' with both gives 'a' (65 + 32 = 97).
    return (shift != caps) ? vk : static_cast<std::uint8_t>(vk + 32);
  }
  if (vk >= '0' && vk <= '9') {
    if (ctrl) return 0;
    static const char shifted[] = ")!@#$%^&*(";
    return shift ? static_cast<std::uint8_t>(shifted[vk - '0']) : vk;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return ctrl ? 0 : static_cast<std::uint8_t>('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return ctrl ? 10 : 13;
    case VK_BACK: return ctrl ? 127 : 8;
    case VK_TAB: return ctrl ? 0 : 9;
    case VK_ESCAPE: return 27;
    case VK_CANCEL: return ctrl ? 3 : 0;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: break;
  }
  struct Oem {
    std::uint8_t vk;
    char plain, shifted;
    std::uint8_t control;
  };
  // The last column is the control character, 0 for none: Ctrl+[ gives 27, the same as Esc.
  static const Oem oem[] = {{VK_OEM_1, ';', ':', 0},     {VK_OEM_PLUS, '=', '+', 0},  {VK_OEM_COMMA, ',', '<', 0},
                            {VK_OEM_MINUS, '-', '_', 31}, {VK_OEM_PERIOD, '.', '>', 0}, {VK_OEM_2, '/', '?', 0},
                            {VK_OEM_3, '`', '~', 0},     {VK_OEM_4, '[', '{', 27},    {VK_OEM_5, '\\', '|', 28},
                            {VK_OEM_6, ']', '}', 29},    {VK_OEM_7, '\'', '"', 0}};
  for (const auto& o : oem)
    if (o.vk == vk) return ctrl ? o.control : static_cast<std::uint8_t>(shift ? o.shifted : o.plain);
  return 0;
}

bool translate_message(const Message& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // A system key gives WM_SYSCHAR: Alt+key, and any key while no window has the focus.
  const bool sys = msg.message == WM_SYSKEYDOWN;
  std::uint8_t ch = 0;
  if (msg.character != 0) {
    ch = static_cast<std::uint8_t>(msg.character - 0x100);
  } else {
    const bool shift = get_key_state(VK_SHIFT) < 0;
    // Ctrl is ignored for system keys: Ctrl+A while no window has the focus gives 'a', not 1.
    const bool ctrl = !sys && get_key_state(VK_CONTROL) < 0;
    const bool caps = get_key_state(VK_CAPITAL) & 1;
    ch = key_character(static_cast<std::uint8_t>(msg.wparam), shift, ctrl, caps);
  }
  if (ch == 0) return false;
  return post_message(msg.hwnd, sys ? WM_SYSCHAR : WM_CHAR, ch, msg.lparam);
}

}  // namespace z5::platform
