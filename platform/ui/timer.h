// Timers. A timer belongs to a window (identified by the window and its id) or, with a
// procedure and no window, to the program (its id is chosen here). A due timer produces one
// WM_TIMER, the lowest-priority message of the queue; missed intervals do not pile up, and the
// next interval counts from when the message was taken. Everything reads the platform clock,
// so under the virtual clock timers fire exactly when a test advances it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/message.h"

namespace z5::platform {

// Called by dispatch_message for a WM_TIMER that carries a procedure:
// (window or 0, WM_TIMER, timer id, tick count).
using TimerProc = std::function<void(WindowHandle, std::uint16_t, std::uint16_t, std::uint32_t)>;

// Starts (or restarts, with the new interval and procedure) a timer. With a window: returns
// `id` (or 0 when hwnd is not a window or no timer is free). Without a window: `proc` is
// required, `id` is ignored and a new id is returned. An interval of 0 counts as 1 ms.
std::uint16_t set_timer(WindowHandle hwnd, std::uint16_t id, std::uint32_t interval_ms, TimerProc proc = {});
// Stops the timer and removes its queued WM_TIMER; false when there is no such timer.
bool kill_timer(WindowHandle hwnd, std::uint16_t id);
std::size_t timer_count();
// The most timers that can run at once (Windows had few; tests lower it to reach "none free").
void set_timer_limit(std::size_t limit);

}  // namespace z5::platform
