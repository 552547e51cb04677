// The test driver: drives the program as a user would, on the virtual clock, headless.
//
// It queues keys and clicks (at window coordinates), types text, schedules input for later
// virtual times, advances the clock with the timers firing on the way, pumps the queue until it
// is idle, lists the windows and saves the screen. Its input reaches every loop the same way:
// get_message takes it, and polling loops (peek_message in tracking and interruption checks)
// see scheduled input as soon as its time has come, so no test hangs: when nothing more can
// happen, get_message throws QueueStopped back to the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/gfx/rect.h"

namespace z5::platform {

// Switches to the virtual clock (at `start`) and installs the driver's pump and wait hook.
void start_test_driver(const DateTime& start = {}, std::uint64_t start_ms = 1000);
// Removes the hooks and scheduled input (the clock stays as it is).
void stop_test_driver();
bool test_driver_active();

// Runs `action` (which usually queues input) once the virtual clock reaches now + delay_ms.
void schedule_input(std::uint64_t delay_ms, std::function<void()> action);
std::size_t scheduled_input_count();

// Modifier bits for press_key and click.
inline constexpr unsigned kShift = 1;
inline constexpr unsigned kCtrl = 2;
inline constexpr unsigned kAlt = 4;

void key_down(std::uint8_t vk);
void key_up(std::uint8_t vk);
// Modifiers down, the key down and up, modifiers up.
void press_key(std::uint8_t vk, unsigned modifiers = 0);
// Ctrl+Break: VK_CANCEL with Ctrl held.
void press_ctrl_break();
// Each byte (Windows-1252) as the US keyboard types it (Shift where needed); characters the
// layout lacks are typed as characters of their own.
void type_text(std::string_view text);

// A client point of a window on the screen.
Point window_point(WindowHandle hwnd, Point client);
void mouse_move(WindowHandle hwnd, Point client);
void mouse_down(WindowHandle hwnd, Point client, MouseButton button = MouseButton::left);
void mouse_up(WindowHandle hwnd, Point client, MouseButton button = MouseButton::left);
void click(WindowHandle hwnd, Point client, MouseButton button = MouseButton::left, unsigned modifiers = 0);
void double_click(WindowHandle hwnd, Point client);
// The wheel turned by `delta` (120 a notch; positive away from the user) over a client point.
void mouse_wheel(WindowHandle hwnd, Point client, int delta);
// A click at window coordinates (0, 0 the window's top-left corner): the frame parts.
void click_frame(WindowHandle hwnd, Point window);

// Takes and dispatches (after translate_message) every message there is, scheduled input that
// is due included, until nothing is left; stops after `max_messages`. Returns how many.
int pump_until_idle(int max_messages = 100000);
// Moves the virtual clock forward by ms, stopping at every timer and scheduled input on the
// way to pump the queue.
void advance_clock(std::uint64_t ms);
// The same driven by get_message, as the program's own loop would: runs `loop` (which calls
// get_message) and returns normally when the queue stops (QueueStopped) or the loop returns.
// Returns true when the loop returned by itself.
bool run_loop(const std::function<void()>& loop);

struct WindowListing {
  WindowHandle hwnd = 0;
  WindowHandle parent = 0;  // the parent for children, the owner for top-level windows
  int depth = 0;            // 0 top-level
  std::string class_name;
  std::uint16_t id = 0;
  std::uint32_t style = 0;
  Rect rect;  // screen coordinates
  std::string text;
  bool visible = false;
  bool enabled = false;
};
// Every window, top-level ones front first, each followed by its descendants.
std::vector<WindowListing> list_windows();
// The listing as text, one window a line, indented by depth.
std::string describe_windows();
// The first window (any depth) with this class (without regard to case) and, when given, id.
WindowHandle find_window_by_class(std::string_view class_name, int id = -1);

bool save_screen(const std::string& path);

}  // namespace z5::platform
