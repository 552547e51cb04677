/*
 * Keeps the running timers in one list and makes their WM_TIMER messages on demand instead of
 * queuing them. set_timer records when a timer is due, next_timer_due tells how far off the
 * earliest one is, and take_timer builds the message and moves the due time on. run_timer_proc
 * later matches the message to its timer by token, window and id. Stopping a timer is therefore
 * just erasing its entry, since no message made for it waits here.
 */
#include "platform/ui/timer.h"

#include <algorithm>
#include <vector>

#include "platform/os/clock.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
namespace {

struct Timer {
  WindowHandle hwnd = 0;
  std::uint16_t id = 0;
  std::uint32_t interval = 1;
  std::uint64_t due = 0;
  TimerProc proc;
  std::uint32_t token = 0;  // what WM_TIMER carries in lParam when there is a procedure
};

struct TimerState {
  std::vector<Timer> timers;
  std::size_t limit = 32;
  std::uint16_t next_free_id = 0x7000;
  std::uint32_t next_token = 1;
};

TimerState& state() {
  static TimerState s;
  return s;
}

Timer* find_timer(WindowHandle hwnd, std::uint16_t id) {
  for (auto& t : state().timers)
    if (t.hwnd == hwnd && t.id == id) return &t;
  return nullptr;
}

}  // namespace

std::uint16_t set_timer(WindowHandle hwnd, std::uint16_t id, std::uint32_t interval_ms, TimerProc proc) {
  auto& s = state();
  if (hwnd != 0 && !is_window(hwnd)) return 0;
  if (hwnd == 0) {
    if (!proc) return 0;
    // Ids for timers without a window run from 0x7000 to 0xFFFF and wrap back to 0x7000, passing
    // over those still running.
    do {
      id = s.next_free_id++;
      if (s.next_free_id == 0) s.next_free_id = 0x7000;
    } while (id == 0 || find_timer(0, id));
  }
  const std::uint32_t interval = std::max<std::uint32_t>(interval_ms, 1);
  if (Timer* t = find_timer(hwnd, id)) {
    t->interval = interval;
    t->due = detail::now_ms() + interval;
    t->proc = std::move(proc);
    // A restart takes a new token, so a WM_TIMER already taken for the old procedure no longer
    // matches and calls nothing.
    t->token = t->proc ? s.next_token++ : 0;
    return id;
  }
  if (s.timers.size() >= s.limit) return 0;
  Timer t;
  t.hwnd = hwnd;
  t.id = id;
  t.interval = interval;
  t.due = detail::now_ms() + interval;
  t.proc = std::move(proc);
  t.token = t.proc ? s.next_token++ : 0;
  s.timers.push_back(std::move(t));
  return id;
}

bool kill_timer(WindowHandle hwnd, std::uint16_t id) {
  auto& v = state().timers;
  auto it = std::find_if(v.begin(), v.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

std::size_t timer_count() { return state().timers.size(); }
void set_timer_limit(std::size_t limit) { state().limit = limit; }

namespace detail {

std::optional<std::uint64_t> next_timer_due() {
  std::optional<std::uint64_t> best;
  for (auto& t : state().timers)
    if (!best || t.due < *best) best = t.due;
  return best;
}

bool take_timer(WindowHandle filter, bool remove, Message& msg) {
  const std::uint64_t now = now_ms();
  Timer* pick = nullptr;
  for (auto& t : state().timers) {
    if (t.due > now) continue;
    if (filter != 0 && t.hwnd != filter) continue;
    // The longest overdue timer wins; on a tie, the one set first.
    if (pick == nullptr || t.due < pick->due) pick = &t;
  }
  if (pick == nullptr) return false;
  msg = {};
  msg.hwnd = pick->hwnd;
  msg.message = WM_TIMER;
  msg.wparam = pick->id;
  msg.lparam = static_cast<LParam>(pick->token);
  msg.time = static_cast<std::uint32_t>(now);
  // Counting from now drops missed intervals: with interval 50, due at 1050 and taken at 1230, the
  // next is due at 1280, not 1100.
  if (remove) pick->due = now + pick->interval;
  return true;
}

bool run_timer_proc(const Message& msg) {
  if (msg.message != WM_TIMER || msg.lparam == 0) return false;
  for (auto& t : state().timers) {
    if (t.token == static_cast<std::uint32_t>(msg.lparam) && t.hwnd == msg.hwnd && t.id == msg.wparam) {
      TimerProc p = t.proc;  // the procedure may kill its own timer
      p(msg.hwnd, WM_TIMER, msg.wparam, tick_count());
      return true;
    }
  }
  return true;  // its timer is gone: nothing to call
}

void kill_timers_of(WindowHandle h) {
  auto& v = state().timers;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Timer& t) { return t.hwnd == h; }), v.end());
}

void reset_timer_state() { state() = TimerState{}; }

}  // namespace detail
}  // namespace z5::platform
