/*
 * Plays a user from code: keys, mouse events and timed actions go into the window system's input
 * queue while a virtual clock replaces real time. start_test_driver comes first, since it switches
 * the clock and installs run_due as event pump and wait_hook as wait hook. Scheduled actions wait
 * in one shared list, and run_due runs them once the clock reaches their time. pump_until_idle
 * delivers the resulting messages, and advance_clock moves from one due time to the next, pumping
 * at each. The window listings let the caller check the outcome.
 */
#include "platform/ui/test_driver.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/os/codepage.h"
#include "platform/gfx/surface.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
namespace {

// The time is on the monotonic_ms clock; seq keeps actions with equal times in the order they were
// scheduled.
struct Scheduled {
  std::uint64_t at = 0;
  std::uint64_t seq = 0;
  std::function<void()> action;
};

struct DriverState {
  bool active = false;
  std::vector<Scheduled> scheduled;
  std::uint64_t seq = 0;
};

DriverState& state() {
  static DriverState s;
  return s;
}

// Runs the scheduled actions that are due; true when any ran.
bool run_due() {
  auto& s = state();
  bool any = false;
  for (;;) {
    // Read anew each round, as an action may itself move the clock and make others due.
    const std::uint64_t now = monotonic_ms();
    auto it = std::min_element(s.scheduled.begin(), s.scheduled.end(), [](const Scheduled& a, const Scheduled& b) {
      return a.at != b.at ? a.at < b.at : a.seq < b.seq;
    });
    if (it == s.scheduled.end() || it->at > now) return any;
    // The action is taken out of the list before it runs, because it may schedule more input; that
    // can reallocate the vector and would leave the iterator dangling.
    auto action = std::move(it->action);
    s.scheduled.erase(it);
    if (action) action();
    any = true;
  }
}

std::optional<std::uint64_t> next_scheduled() {
  std::optional<std::uint64_t> t;
  for (auto& e : state().scheduled)
    if (!t || e.at < *t) t = e.at;
  return t;
}

// Replaces a real wait by a jump of the clock. At time 100 with an action due at 150, a deadline
// of 120 moves the clock to 120 and runs nothing; without a deadline it moves to 150 and runs the
// action. On a tie the action runs. False means that nothing is scheduled and the wait was not
// handled.
bool wait_hook(std::optional<std::uint64_t> deadline) {
  auto next = next_scheduled();
  const std::uint64_t now = monotonic_ms();
  if (!next) return false;
  if (deadline && *deadline < *next) {
    if (*deadline > now) advance_virtual_clock(*deadline - now);
    return true;
  }
  if (*next > now) advance_virtual_clock(*next - now);
  run_due();
  return true;
}

void modifiers_down(unsigned m) {
  if (m & kShift) key_down(VK_SHIFT);
  if (m & kCtrl) key_down(VK_CONTROL);
  if (m & kAlt) key_down(VK_MENU);
}

// Releases in the reverse order of modifiers_down, so that the keys nest as they do under a hand.
void modifiers_up(unsigned m) {
  if (m & kAlt) key_up(VK_MENU);
  if (m & kCtrl) key_up(VK_CONTROL);
  if (m & kShift) key_up(VK_SHIFT);
}

// The key and Shift state that type `c` on the US layout; false when it has none.
bool layout_key(std::uint8_t c, std::uint8_t& vk, bool& shift) {
  // Tries each key without Shift before trying it with Shift and takes the lowest key code that
  // gives the character.
  for (int k = 1; k < 256; ++k) {
    for (int sh = 0; sh < 2; ++sh) {
      if (k == VK_CANCEL) continue;
      if (key_character(static_cast<std::uint8_t>(k), sh != 0, false, false) == c) {
        vk = static_cast<std::uint8_t>(k);
        shift = sh != 0;
        return true;
      }
    }
  }
  return false;
}

// Lists depth first, each window before its children, which is what lets describe_windows show the
// tree by indentation alone.
void collect(WindowHandle parent, int depth, std::vector<WindowListing>& out) {
  for (WindowHandle c : detail::children_of(parent)) {
    detail::WindowObj* w = detail::find(c);
    if (w == nullptr) continue;
    WindowListing l;
    l.hwnd = c;
    l.parent = get_parent(c);
    l.depth = depth;
    l.class_name = get_class_name(c);
    l.id = w->id;
    l.style = w->style;
    l.rect = get_window_rect(c);
    l.text = w->text;
    l.visible = is_window_visible(c);
    l.enabled = is_window_enabled(c);
    out.push_back(std::move(l));
    collect(c, depth + 1, out);
  }
}

}  // namespace

void start_test_driver(const DateTime& start, std::uint64_t start_ms) {
  auto& s = state();
  // Drops actions left from an earlier run and restarts the sequence numbers.
  s = DriverState{};
  s.active = true;
  use_virtual_clock(start, start_ms);
  detail::note_activity();
  set_event_pump([] { run_due(); });
  set_wait_hook(wait_hook);
}

void stop_test_driver() {
  state() = DriverState{};
  set_event_pump({});
  set_wait_hook({});
}

bool test_driver_active() { return state().active; }

void schedule_input(std::uint64_t delay_ms, std::function<void()> action) {
  auto& s = state();
  // The delay counts from the clock's present value; with 0 the action runs at the next run_due,
  // not inside this call.
  s.scheduled.push_back({monotonic_ms() + delay_ms, s.seq++, std::move(action)});
}

std::size_t scheduled_input_count() { return state().scheduled.size(); }

void key_down(std::uint8_t vk) { queue_key(vk, true); }
void key_up(std::uint8_t vk) { queue_key(vk, false); }

void press_key(std::uint8_t vk, unsigned modifiers) {
  modifiers_down(modifiers);
  queue_key(vk, true);
  queue_key(vk, false);
  modifiers_up(modifiers);
}

void press_ctrl_break() { press_key(VK_CANCEL, kCtrl); }

void type_text(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    std::uint8_t vk = 0;
    bool shift = false;
    // Printable ASCII goes in as real key strokes, with Shift around them when the layout needs
    // it. Bytes without a key, such as accented letters, are queued as characters further down.
    if (c >= 0x20 && c < 0x7F && layout_key(c, vk, shift)) {
      if (shift) key_down(VK_SHIFT);
      queue_key(vk, true);
      queue_key(vk, false);
      if (shift) key_up(VK_SHIFT);
    } else if (c == '\r' || c == '\t' || c == '\b' || c == 27) {
      press_key(c == '\r' ? VK_RETURN : c == '\t' ? VK_TAB : c == '\b' ? VK_BACK : VK_ESCAPE);
    } else {
      queue_typed_character(c);
    }
  }
}

Point window_point(WindowHandle hwnd, Point client) { return client_to_screen(hwnd, client); }

void mouse_move(WindowHandle hwnd, Point client) { queue_mouse_move(window_point(hwnd, client)); }

void mouse_down(WindowHandle hwnd, Point client, MouseButton button) {
  Point p = window_point(hwnd, client);
  // The pointer moves first, so that the press arrives with the mouse already at that place.
  queue_mouse_move(p);
  queue_mouse_button(button, true, p);
}

void mouse_up(WindowHandle hwnd, Point client, MouseButton button) {
  queue_mouse_button(button, false, window_point(hwnd, client));
}

void click(WindowHandle hwnd, Point client, MouseButton button, unsigned modifiers) {
  modifiers_down(modifiers);
  mouse_down(hwnd, client, button);
  mouse_up(hwnd, client, button);
  modifiers_up(modifiers);
}

void double_click(WindowHandle hwnd, Point client) {
  click(hwnd, client);
  // Both clicks fall on the same point, and the clock is not moved between them.
  click(hwnd, client);
}

void mouse_wheel(WindowHandle hwnd, Point client, int delta) {
  const Point p = window_point(hwnd, client);
  queue_mouse_move(p);
  queue_mouse_wheel(delta, p);
}

// The point counts from the window's outer top-left corner, so the caption, menu bar and borders
// can be reached, which lie outside client coordinates.
void click_frame(WindowHandle hwnd, Point window) {
  Rect r = get_window_rect(hwnd);
  Point p{r.left + window.x, r.top + window.y};
  queue_mouse_move(p);
  queue_mouse_button(MouseButton::left, true, p);
  queue_mouse_button(MouseButton::left, false, p);
}

// Delivers messages until the queue is empty and returns how many it took. The limit ends the loop
// when handlers keep posting new ones.
int pump_until_idle(int max_messages) {
  int n = 0;
  Message m;
  while (n < max_messages) {
    run_due();
    if (!peek_message(m, 0, 0, 0, PM_REMOVE)) break;
    ++n;
    if (m.message == WM_QUIT) {
      post_quit_message(static_cast<int>(m.wparam));  // leave it for the program's own loop
      break;
    }
    translate_message(m);
    dispatch_message(m);
  }
  return n;
}

// Stops at each timer or action on the way instead of jumping to the end: with a timer every 30
// ms, advancing 100 from 0 pumps at 30, 60 and 90 and then goes to 100.
void advance_clock(std::uint64_t ms) {
  const std::uint64_t target = monotonic_ms() + ms;
  pump_until_idle();
  for (;;) {
    const std::uint64_t now = monotonic_ms();
    std::optional<std::uint64_t> next = detail::next_timer_due();
    auto sched = next_scheduled();
    if (sched && (!next || *sched < *next)) next = sched;
    if (!next || *next > target) break;
    if (*next > now) advance_virtual_clock(*next - now);
    const int n = pump_until_idle();
    if (n == 0 && *next <= now) break;  // nothing came of it: do not spin
  }
  // Covers the stretch after the last due time. The handlers may have moved the clock past the
  // target already, and the unsigned difference must not wrap.
  const std::uint64_t now = monotonic_ms();
  if (target > now) advance_virtual_clock(target - now);
  pump_until_idle();
}

// Returns false when the loop was ended by QueueStopped; other exceptions pass through to the
// caller.
bool run_loop(const std::function<void()>& loop) {
  try {
    loop();
    return true;
  } catch (const QueueStopped&) {
    return false;
  }
}

std::vector<WindowListing> list_windows() {
  std::vector<WindowListing> out;
  collect(get_desktop_window(), 0, out);
  return out;
}

std::string describe_windows() {
  std::ostringstream os;
  for (const auto& l : list_windows()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%*s%04X %s id=%u style=%08X (%d,%d)-(%d,%d)%s%s \"", l.depth * 2, "", l.hwnd,
                  l.class_name.c_str(), l.id, l.style, l.rect.left, l.rect.top, l.rect.right, l.rect.bottom,
                  l.visible ? "" : " hidden", l.enabled ? "" : " disabled");
    // The window text bypasses the fixed buffer, so its length does not matter, and is converted
    // to UTF-8 for the report.
    os << buf << ansi_to_utf8(l.text) << "\"\n";
  }
  return os.str();
}

// Compares class names without regard to case and returns the first match in list_windows order,
// or 0. A negative id accepts every id.
WindowHandle find_window_by_class(std::string_view class_name, int id) {
  std::string want(class_name);
  for (auto& c : want) c = static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  for (const auto& l : list_windows()) {
    std::string have = l.class_name;
    for (auto& c : have) c = static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
    if (have == want && (id < 0 || l.id == id)) return l.hwnd;
  }
  return 0;
}

bool save_screen(const std::string& path) { return save_screen_png(path); }

}  // namespace z5::platform
