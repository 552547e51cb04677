// Shared state of the window half of the platform (windows, queue, input, paint, timers).
// Nothing outside platform/ui/window*.cpp, caret.cpp, scroll_state.cpp, menu*.cpp, message.cpp,
// input.cpp, paint.cpp, timer.cpp and test_driver.cpp includes this.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/message.h"
#include "platform/gfx/region.h"
#include "platform/ui/window.h"

namespace z5::platform::detail {

struct ClassRec {
  WindowClass info;
  std::string key;  // upper-cased name
  std::vector<std::uint8_t> class_extra;
  int windows = 0;
};

struct ScrollState {
  int min = 0;
  int max = 100;
  int pos = 0;
};

struct WindowObj {
  WindowHandle handle = 0;
  std::shared_ptr<ClassRec> cls;
  WindowProc proc;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  WindowHandle parent = 0;  // the desktop for top-level windows; 0 only for the desktop
  WindowHandle owner = 0;
  std::vector<WindowHandle> children;  // z-order, front first
  std::uint16_t id = 0;                // child identifier or top-level menu
  Rect rect;                           // window rectangle, parent client coordinates
  Rect client;                         // client rectangle, parent client coordinates
  Rect restored;                       // the normal placement while minimised or maximised
  std::string text;
  std::vector<std::uint8_t> extra;
  std::vector<std::pair<std::string, std::uint16_t>> props;  // upper-cased names
  ScrollState vscroll;
  ScrollState hscroll;
  Region update;  // client coordinates
  bool erase = false;
  bool nc_dirty = false;
  bool redraw_off = false;
  bool caption_active = false;
  bool destroying = false;
};

struct CaretState {
  WindowHandle hwnd = 0;
  int width = 0;
  int height = 0;
  bool grey = false;
  Point pos;
  int hide_count = 1;
  bool drawn = false;
  std::uint32_t blink_ms = 530;
  std::uint64_t next_blink = 0;
};

// The system colours at start, by their colour index.
inline constexpr std::array<std::uint32_t, 21> kDefaultSystemColors = {
    0xC0C0C0,  // scroll bar
    0xC0C0C0,  // desktop
    0x800000,  // active caption (navy)
    0xFFFFFF,  // inactive caption
    0xFFFFFF,  // menu
    0xFFFFFF,  // window
    0x000000,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0xFFFFFF,  // caption text
    0xC0C0C0,  // active border
    0xC0C0C0,  // inactive border
    0xFFFFFF,  // application workspace
    0x800000,  // highlight
    0xFFFFFF,  // highlight text
    0xC0C0C0,  // button face
    0x808080,  // button shadow
    0x808080,  // grey text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
};

struct WindowState {
  std::vector<std::shared_ptr<ClassRec>> classes;
  std::map<WindowHandle, std::unique_ptr<WindowObj>> windows;
  WindowHandle desktop = 0;
  WindowHandle next_handle = 0x0020;
  WindowHandle active = 0;
  WindowHandle focus = 0;
  WindowHandle capture = 0;
  bool app_active = false;
  CaretState caret;
  int cascade = 0;
  std::function<int(WindowHandle, int)> menu_height;
  std::function<void(WindowHandle, std::uint16_t, const Rect&)> menu_paint;
  std::function<bool(WindowHandle, std::uint16_t, WParam, LParam, LResult&)> menu_message;
  std::array<std::uint32_t, 21> colors = kDefaultSystemColors;
  // The built-in classes are being registered (register_class asks for them again).
  bool registering_builtin_classes = false;
};

WindowState& wstate();
// A name upper-cased in the ANSI code page, as classes and properties are keyed.
std::string upper(std::string_view s);
// A live window (the desktop included); nullptr for 0, unknown and destroyed handles.
WindowObj* find(WindowHandle h);
bool is_top_level(const WindowObj& w);
// Screen coordinates of a window's rectangle and of its client rectangle.
Point parent_client_origin(const WindowObj& w);
Rect screen_rect(const WindowObj& w);
Rect screen_client(const WindowObj& w);
// The window and all its ancestors have WS_VISIBLE.
bool really_visible(const WindowObj& w);
// What of the window's area (or client area) shows on the screen (screen coordinates).
Region visible_region(WindowHandle h, bool client_only, bool clip_children);
// Geometry of the frame parts in window coordinates.
Rect frame_part(const WindowObj& w, FramePart part);
// The client rectangle (window coordinates) the frame leaves when the window is placed at r.
Rect layout_client(const WindowObj& w, const Rect& r);
int frame_thickness(std::uint32_t style, std::uint32_t ex_style);
// The window under a screen point for mouse input (visible; disabled children pass it to their
// parent); 0 when none.
WindowHandle hit_window(Point screen);
// The same, passing over the windows in `skip` (and what lies inside them) as if they were not
// there.
WindowHandle hit_window_skipping(Point screen, const std::vector<WindowHandle>& skip);
// Snapshot of a window's children, front first.
std::vector<WindowHandle> children_of(WindowHandle h);
// Default-procedure entry for scroll-bar controls.
LResult scrollbar_control_proc(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam);

// ---- paint.cpp ----
// Adds to the update region (client coordinates); children are included unless the window
// clips them.
void invalidate_client(WindowHandle h, const Region& client_region, bool erase);
// Whatever shows in this part of the screen has to be drawn again.
void expose_screen(const Region& screen_region);
void invalidate_whole(WindowHandle h);  // frame, client, children
void drop_paint(WindowHandle h);        // the window and its descendants (hidden or dying)
// The window that needs painting next (for the queue); frame-only damage is drawn here.
WindowHandle next_paint_window(WindowHandle filter);
// Draws the frame now when the window is visible (WM_NCPAINT).
void redraw_frame(WindowHandle h);
void paint_desktop(const Region& screen_region);
// Copies the pixels of `from` (screen) moved by `delta`, as far as they land in `to`; returns
// where pixels landed.
Region move_screen_pixels(const Region& from, Point delta, const Region& to);
// A DC over the window (or its client area) clipped to what shows, plus `extra` (screen).
std::uint16_t make_window_dc(WindowHandle h, bool client, const Region* limit);

// ---- window_class.cpp ----
// The class of that name (any case); nullptr when none is registered.
std::shared_ptr<ClassRec> class_by_name(std::string_view name);
// Registers the built-in classes (the scroll bar) unless they are there already.
void register_builtin_classes();

// ---- caret.cpp ----
void caret_undraw_in(WindowHandle h);  // before drawing or moving pixels under it
void caret_redraw();                   // after; draws it again when it should show
void caret_blink(std::uint64_t now);
std::optional<std::uint64_t> caret_next_blink();

// ---- timer.cpp ----
std::optional<std::uint64_t> next_timer_due();
bool take_timer(WindowHandle filter, bool remove, Message& msg);
void kill_timers_of(WindowHandle h);
bool run_timer_proc(const Message& msg);  // a WM_TIMER with a procedure
void reset_timer_state();

// ---- input.cpp ----
bool take_input(WindowHandle filter, std::uint16_t first, std::uint16_t last, bool remove, Message& msg);
bool input_queued();
void reset_input_state();

// ---- message.cpp ----
// Waits for input or a deadline; under the virtual clock asks the wait hook and, when it has
// nothing, moves the clock to the deadline if there is one. False when nothing can come.
bool wait_for_events(std::optional<std::uint64_t> deadline);
void purge_posted(WindowHandle h);
void note_activity();  // a message other than a timer was taken
std::uint64_t now_ms();

// ---- menu.cpp ----
// A dying window's menus go with it: its system menu and (`menu`, 0 for none) its bar.
void menus_window_destroyed(WindowHandle h, std::uint16_t menu);

// ---- window.cpp ----
void reset_windows_only();
// Activates the top-level window of hwnd as a click does (WM_ACTIVATE with WA_CLICKACTIVE).
WindowHandle activate_by_click(WindowHandle hwnd);

}  // namespace z5::platform::detail
