// The window manager: classes, windows and their tree, z-order, show states, geometry, text,
// extra words, properties, enabling, activation, focus, capture, the caret, and the default
// window procedure with the frame it draws (borders, captions, the system-menu, minimise and
// maximise boxes, scroll bars).
//
// Every window is drawn into the one screen surface. The desktop is a window too (its client
// area is the screen); windows without WS_CHILD are its children, "top-level", and the only
// ones that can be active. A child's rectangle is kept in its parent's client coordinates, so
// moving a parent moves everything inside it.
//
// Handles are 16-bit ids; a handle is not reused while its window lives and not soon after.
// Destroying a window is safe at any time, from inside its own procedure or while someone walks
// the tree: the object lives until the last procedure call on it has returned, every later
// call on the handle fails quietly, and walks (enum_child_windows, the paint and hit-test
// searches) take a snapshot of handles and skip those that died meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/cursor.h"
#include "platform/ui/message.h"
#include "platform/gfx/rect.h"

namespace z5::platform {

using WindowProc = std::function<LResult(WindowHandle, std::uint16_t message, WParam, LParam)>;

// ---- Styles (Windows 3.0 numbers) ----
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000;
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;
inline constexpr std::uint32_t WS_HSCROLL = 0x00100000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr std::uint32_t WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
inline constexpr std::uint32_t WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr std::uint32_t WS_EX_NOPARENTNOTIFY = 0x00000004;

// Class styles.
inline constexpr std::uint16_t CS_VREDRAW = 0x0001;
inline constexpr std::uint16_t CS_HREDRAW = 0x0002;
inline constexpr std::uint16_t CS_KEYCVTWINDOW = 0x0004;
inline constexpr std::uint16_t CS_DBLCLKS = 0x0008;
inline constexpr std::uint16_t CS_OWNDC = 0x0020;
inline constexpr std::uint16_t CS_CLASSDC = 0x0040;
inline constexpr std::uint16_t CS_PARENTDC = 0x0080;
inline constexpr std::uint16_t CS_NOCLOSE = 0x0200;
inline constexpr std::uint16_t CS_SAVEBITS = 0x0800;
inline constexpr std::uint16_t CS_GLOBALCLASS = 0x4000;

// Offsets for get_window_word / get_window_long below 0.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWW_HINSTANCE = -6;
inline constexpr int GWW_HWNDPARENT = -8;
inline constexpr int GWW_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// show_window commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// WM_SIZE wParam.
inline constexpr WParam SIZE_RESTORED = 0;
inline constexpr WParam SIZE_MINIMIZED = 1;
inline constexpr WParam SIZE_MAXIMIZED = 2;

// WM_ACTIVATE wParam; WM_MOUSEACTIVATE answers.
inline constexpr WParam WA_INACTIVE = 0;
inline constexpr WParam WA_ACTIVE = 1;
inline constexpr WParam WA_CLICKACTIVE = 2;
inline constexpr LResult MA_ACTIVATE = 1;
inline constexpr LResult MA_ACTIVATEANDEAT = 2;
inline constexpr LResult MA_NOACTIVATE = 3;

// Hit-test codes (WM_NCHITTEST).
inline constexpr int HTERROR = -2;
inline constexpr int HTTRANSPARENT = -1;
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTSYSMENU = 3;
inline constexpr int HTGROWBOX = 4;
inline constexpr int HTMENU = 5;
inline constexpr int HTHSCROLL = 6;
inline constexpr int HTVSCROLL = 7;
inline constexpr int HTREDUCE = 8;
inline constexpr int HTZOOM = 9;
inline constexpr int HTLEFT = 10;
inline constexpr int HTRIGHT = 11;
inline constexpr int HTTOP = 12;
inline constexpr int HTTOPLEFT = 13;
inline constexpr int HTTOPRIGHT = 14;
inline constexpr int HTBOTTOM = 15;
inline constexpr int HTBOTTOMLEFT = 16;
inline constexpr int HTBOTTOMRIGHT = 17;
inline constexpr int HTBORDER = 18;

// WM_SYSCOMMAND codes (the low four bits are the system's own).
inline constexpr WParam SC_SIZE = 0xF000;
inline constexpr WParam SC_MOVE = 0xF010;
inline constexpr WParam SC_MINIMIZE = 0xF020;
inline constexpr WParam SC_MAXIMIZE = 0xF030;
inline constexpr WParam SC_NEXTWINDOW = 0xF040;
inline constexpr WParam SC_PREVWINDOW = 0xF050;
inline constexpr WParam SC_CLOSE = 0xF060;
inline constexpr WParam SC_VSCROLL = 0xF070;
inline constexpr WParam SC_HSCROLL = 0xF080;
inline constexpr WParam SC_MOUSEMENU = 0xF090;
inline constexpr WParam SC_KEYMENU = 0xF100;
inline constexpr WParam SC_ARRANGE = 0xF110;
inline constexpr WParam SC_RESTORE = 0xF120;
inline constexpr WParam SC_TASKLIST = 0xF130;

// Scroll bars: which bar, and the WM_HSCROLL / WM_VSCROLL codes.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
inline constexpr WParam SB_LINEUP = 0;
inline constexpr WParam SB_LINEDOWN = 1;
inline constexpr WParam SB_PAGEUP = 2;
inline constexpr WParam SB_PAGEDOWN = 3;
inline constexpr WParam SB_THUMBPOSITION = 4;
inline constexpr WParam SB_THUMBTRACK = 5;
inline constexpr WParam SB_TOP = 6;
inline constexpr WParam SB_BOTTOM = 7;
inline constexpr WParam SB_ENDSCROLL = 8;

// get_window relations.
inline constexpr int GW_HWNDFIRST = 0;
inline constexpr int GW_HWNDLAST = 1;
inline constexpr int GW_HWNDNEXT = 2;
inline constexpr int GW_HWNDPREV = 3;
inline constexpr int GW_OWNER = 4;
inline constexpr int GW_CHILD = 5;

// set_window_pos flags and places.
inline constexpr unsigned SWP_NOSIZE = 0x0001;
inline constexpr unsigned SWP_NOMOVE = 0x0002;
inline constexpr unsigned SWP_NOZORDER = 0x0004;
inline constexpr unsigned SWP_NOREDRAW = 0x0008;
inline constexpr unsigned SWP_NOACTIVATE = 0x0010;
inline constexpr unsigned SWP_DRAWFRAME = 0x0020;
inline constexpr unsigned SWP_FRAMECHANGED = 0x0020;
inline constexpr unsigned SWP_SHOWWINDOW = 0x0040;
inline constexpr unsigned SWP_HIDEWINDOW = 0x0080;
inline constexpr WindowHandle HWND_TOP = 0;
inline constexpr WindowHandle HWND_BOTTOM = 1;

inline constexpr int CW_USEDEFAULT = -32768;

// WM_PARENTNOTIFY, WM_ACTIVATE etc. use these; WM_NCACTIVATE wParam is 1 active, 0 not.

// System metrics (get_system_metrics), Windows 3.0 numbers, VGA values.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CYVTHUMB = 9;
inline constexpr int SM_CXHTHUMB = 10;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_MOUSEPRESENT = 19;
inline constexpr int SM_CYVSCROLL = 20;
inline constexpr int SM_CXHSCROLL = 21;
inline constexpr int SM_DEBUG = 22;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXMINTRACK = 34;
inline constexpr int SM_CYMINTRACK = 35;
int get_system_metrics(int index);

// ---- Classes ----

struct WindowClass {
  std::string name;  // matched without regard to case
  std::uint16_t style = 0;  // CS_*
  WindowProc proc;
  int class_extra = 0;   // bytes
  int window_extra = 0;  // bytes, zeroed at creation
  CursorHandle cursor = 0;  // set over the client area by the default WM_SETCURSOR; 0 none
  // What the default WM_ERASEBKGND fills the client area with: a system colour (COLOR_*),
  // or else a GDI brush handle; neither (-1 and 0) leaves the background alone. (Windows put a
  // colour number + 1 into the brush field; here GDI handles are small numbers too, so the
  // colour has a field of its own.)
  int background_color = -1;
  std::uint16_t background = 0;
  std::uint16_t icon = 0;
};

// False when a class of that name exists already, the name is empty or the procedure missing.
bool register_class(const WindowClass& cls);
// False while windows of the class exist, or when there is no such class.
bool unregister_class(std::string_view name);
std::optional<WindowClass> get_class_info(std::string_view name);
// The class name as it was registered.
std::string get_class_name(WindowHandle hwnd);
std::uint16_t get_class_word(WindowHandle hwnd, int offset);
std::uint16_t set_class_word(WindowHandle hwnd, int offset, std::uint16_t value);
// Negative offsets of the class words.
inline constexpr int GCW_HBRBACKGROUND = -10;
inline constexpr int GCW_HCURSOR = -12;
inline constexpr int GCW_HICON = -14;
inline constexpr int GCW_CBWNDEXTRA = -18;
inline constexpr int GCW_CBCLSEXTRA = -20;
inline constexpr int GCW_STYLE = -26;

// ---- Creation and destruction ----

// What WM_NCCREATE and WM_CREATE point to in lParam.
struct CreateStruct {
  LParam create_params = 0;
  std::uint16_t menu = 0;  // the menu of a top-level window, the identifier of a child
  WindowHandle parent = 0;
  int cy = 0, cx = 0, y = 0, x = 0;
  std::uint32_t style = 0;
  std::string_view name;
  std::string_view class_name;
  std::uint32_t ex_style = 0;
};

// Creates a window. `x`, `y` are in the parent's client coordinates for a child and screen
// coordinates otherwise; CW_USEDEFAULT in x (or cx) of a top-level window picks a place (size).
// `id_or_menu` is a child's identifier, a top-level window's menu handle. Sends
// WM_GETMINMAXINFO (sizable windows), WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
// WM_MOVE and WM_PARENTNOTIFY, then shows the window when WS_VISIBLE was given. Returns 0
// when the class does not exist, the parent is not a window, WM_NCCREATE answers 0 or
// WM_CREATE answers -1 (the window is destroyed again).
WindowHandle create_window(std::string_view class_name, std::string_view text, std::uint32_t style, int x, int y,
                           int cx, int cy, WindowHandle parent, std::uint16_t id_or_menu, LParam create_params = 0,
                           std::uint32_t ex_style = 0);
// Hides the window, moves activation, focus and capture away from it and its descendants,
// sends WM_DESTROY (parent before children) and WM_NCDESTROY (children before parent), and
// destroys the windows it owns. False when it is not a window.
bool destroy_window(WindowHandle hwnd);
bool is_window(WindowHandle hwnd);

// ---- Procedures ----

// The procedure the window's class gave it, or the one a subclass installed.
WindowProc get_window_proc(WindowHandle hwnd);
// Installs a procedure (subclassing) and returns the one it replaces.
WindowProc set_window_proc(WindowHandle hwnd, WindowProc proc);
LResult call_window_proc(const WindowProc& proc, WindowHandle hwnd, std::uint16_t message, WParam wparam,
                         LParam lparam);
// The behaviour a window gets for messages its procedure does not handle.
LResult def_window_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam);

// ---- The tree and z-order ----

WindowHandle get_desktop_window();
// A child's parent; a top-level window's owner (0 when it has none).
WindowHandle get_parent(WindowHandle hwnd);
// Changes a child's parent (0 = the desktop); returns the old one.
WindowHandle set_parent(WindowHandle hwnd, WindowHandle parent);
WindowHandle get_window(WindowHandle hwnd, int relation);  // GW_*
WindowHandle get_top_window(WindowHandle parent);           // the front child; 0 = desktop
WindowHandle get_next_window(WindowHandle hwnd, bool previous = false);
bool is_child(WindowHandle parent, WindowHandle hwnd);     // any depth
// The children of `parent` (0 = desktop) in z-order, front first, each followed by its own
// descendants; stops when `visit` returns false. Windows destroyed during the walk are skipped.
bool enum_child_windows(WindowHandle parent, const std::function<bool(WindowHandle)>& visit);
// The top-level windows, front first.
bool enum_windows(const std::function<bool(WindowHandle)>& visit);
// Brings the window to the front of its siblings (and, for a top-level one, activates it).
bool bring_window_to_top(WindowHandle hwnd);
// Moves, sizes, reorders (after `insert_after`, or HWND_TOP / HWND_BOTTOM), shows or hides.
bool set_window_pos(WindowHandle hwnd, WindowHandle insert_after, int x, int y, int cx, int cy, unsigned flags);
// The child of `parent` (direct) whose window rectangle holds the point (parent client
// coordinates), hidden and disabled ones included; `parent` itself when none but the point is
// in its client area; 0 when the point is outside.
WindowHandle child_window_from_point(WindowHandle parent, Point client_point);
// The deepest visible, enabled window under a screen point (disabled children let their
// parent have it); 0 when the point is off every window.
WindowHandle window_from_point(Point screen_point);
WindowHandle find_window(std::string_view class_name, std::string_view text);  // empty = any
std::uint16_t get_dlg_ctrl_id(WindowHandle hwnd);
WindowHandle get_dlg_item(WindowHandle parent, std::uint16_t id);

// ---- Geometry ----

Rect get_window_rect(WindowHandle hwnd);  // screen coordinates
Rect get_client_rect(WindowHandle hwnd);  // (0, 0, width, height)
Point client_to_screen(WindowHandle hwnd, Point p);
Point screen_to_client(WindowHandle hwnd, Point p);
// Converts points from one window's client coordinates to another's (0 = the screen).
void map_window_points(WindowHandle from, WindowHandle to, std::span<Point> points);
// Places the window (parent client coordinates for a child), sends WM_MOVE and WM_SIZE at
// once, and with `repaint` invalidates what it uncovered and the window itself.
bool move_window(WindowHandle hwnd, int x, int y, int cx, int cy, bool repaint);

struct MinMaxInfo {  // WM_GETMINMAXINFO points to it
  Point reserved;
  Point max_size;
  Point max_position;
  Point min_track_size;
  Point max_track_size;
};

// ---- Show states ----

// Returns whether the window was visible before.
bool show_window(WindowHandle hwnd, int command);
bool is_window_visible(WindowHandle hwnd);  // it and all its ancestors
bool is_iconic(WindowHandle hwnd);
bool is_zoomed(WindowHandle hwnd);
// The rectangle the window has when restored (parent client coordinates).
Rect get_restored_rect(WindowHandle hwnd);

// ---- Style, text, extra words, properties ----

std::uint32_t get_style(WindowHandle hwnd);
// Replaces the style bits and lays the frame out again (the client area changes when frame
// parts come or go; no message about the style itself is sent).
void set_style(WindowHandle hwnd, std::uint32_t style);
// Sends WM_SETTEXT / WM_GETTEXT; the default procedure keeps the text.
bool set_window_text(WindowHandle hwnd, std::string_view text);
std::string get_window_text(WindowHandle hwnd);
int get_window_text_length(WindowHandle hwnd);
// The text the default procedure keeps, without sending anything.
const std::string& window_text_raw(WindowHandle hwnd);

// Words and longs at byte offsets into the window's extra bytes (0, 2, 4 ...), or at the
// negative GWW_ / GWL_ offsets. An offset outside gives 0 and changes nothing.
std::uint16_t get_window_word(WindowHandle hwnd, int offset);
std::uint16_t set_window_word(WindowHandle hwnd, int offset, std::uint16_t value);
std::uint32_t get_window_long(WindowHandle hwnd, int offset);
std::uint32_t set_window_long(WindowHandle hwnd, int offset, std::uint32_t value);

// Properties: 16-bit values under names (without regard to case).
bool set_prop(WindowHandle hwnd, std::string_view name, std::uint16_t value);
std::uint16_t get_prop(WindowHandle hwnd, std::string_view name);
std::uint16_t remove_prop(WindowHandle hwnd, std::string_view name);
bool enum_props(WindowHandle hwnd, const std::function<bool(std::string_view, std::uint16_t)>& visit);

// ---- Enabling, activation, focus, capture ----

// Sends WM_ENABLE when the state changes; disabling the focus window (or its ancestor) takes
// the focus away. Returns whether the window was disabled before.
bool enable_window(WindowHandle hwnd, bool enable);
bool is_window_enabled(WindowHandle hwnd);

// Activates a top-level window (a child's top-level ancestor): to the old one WM_NCACTIVATE 0
// and WM_ACTIVATE WA_INACTIVE; WM_ACTIVATEAPP when the program gains or loses activation;
// the new one comes to the front and gets WM_NCACTIVATE 1 and WM_ACTIVATE (whose default
// sets the focus to it). Returns the window that was active.
WindowHandle set_active_window(WindowHandle hwnd);
WindowHandle get_active_window();
// WM_KILLFOCUS (wParam = new) to the old window, then WM_SETFOCUS (wParam = old) to the new;
// the new window's top-level window is activated first. 0 takes the focus away. Returns the
// window that had it.
WindowHandle set_focus(WindowHandle hwnd);
WindowHandle get_focus();
// Mouse messages go to this window wherever the pointer is. Returns the previous one.
WindowHandle set_capture(WindowHandle hwnd);
void release_capture();
WindowHandle get_capture();
// Flashes the caption: inverts its active state once (true) or puts it back (false).
bool flash_window(WindowHandle hwnd, bool invert);

// ---- The caret (one for the program) ----

// Creates the caret for `hwnd`, `width` × `height` (0 takes the border width or height), hidden.
// `bitmap` 1 makes it grey as Windows allows; other bitmaps are drawn solid.
bool create_caret(WindowHandle hwnd, std::uint16_t bitmap, int width, int height);
bool destroy_caret();
bool set_caret_pos(int x, int y);  // client coordinates of the caret's window
Point get_caret_pos();
// Counted: show_caret undoes one hide_caret; the caret shows while the count is 0.
bool show_caret(WindowHandle hwnd);
bool hide_caret(WindowHandle hwnd);
void set_caret_blink_time(std::uint32_t ms);
std::uint32_t get_caret_blink_time();
struct CaretInfo {
  WindowHandle hwnd = 0;
  Rect rect;  // client coordinates of hwnd
  int hide_count = 1;
  bool drawn = false;  // inverted on the screen right now
};
CaretInfo caret_info();

// ---- Frame scroll bars (SB_HORZ, SB_VERT) and scroll-bar controls (SB_CTL) ----

// Ranges and positions are 32-bit. The style bits are never touched: a bar of a window
// without WS_VSCROLL/WS_HSCROLL keeps its values but is not shown, and an empty range shows
// the bar without a thumb.
int set_scroll_pos(WindowHandle hwnd, int bar, int pos, bool redraw);  // returns the old one
int get_scroll_pos(WindowHandle hwnd, int bar);
void set_scroll_range(WindowHandle hwnd, int bar, int min, int max, bool redraw);
void get_scroll_range(WindowHandle hwnd, int bar, int& min, int& max);
// The class of scroll-bar controls ("Scrollbar"; style SBS_VERT for a vertical one).
inline constexpr std::uint32_t SBS_HORZ = 0x0000;
inline constexpr std::uint32_t SBS_VERT = 0x0001;

// ---- Non-client layout, for drawing and tests ----

enum class FramePart { caption, system_menu, minimize_box, maximize_box, vscroll, hscroll, size_box, menu_bar };
// A part of the frame in window coordinates (0, 0 the window's top-left); empty when absent.
Rect frame_part_rect(WindowHandle hwnd, FramePart part);
// Lets the menu code put a menu bar into top-level frames: its height for a window, and how
// to draw it into a window DC at the given rectangle (window coordinates).
void set_menu_bar_hooks(std::function<int(WindowHandle, int width)> height,
                        std::function<void(WindowHandle, std::uint16_t dc, const Rect&)> paint);
// The menus' part of the default window procedure (Alt, F10, Alt+letter, SC_KEYMENU and
// SC_MOUSEMENU), installed by the menu module; it returns true when it handled the message.
void set_menu_message_hook(std::function<bool(WindowHandle, std::uint16_t, WParam, LParam, LResult&)> hook);
// Whether the window's caption shows as active (WM_NCACTIVATE's last word).
bool caption_active(WindowHandle hwnd);

// ---- System colours (Windows 3.0 numbers and default scheme) ----
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
// 0x00BBGGRR, as GDI's colours; 0 for an unknown index.
std::uint32_t get_sys_color(int index);
// Changes one colour (tests, settings); the next frame drawn uses it.
void set_sys_color(int index, std::uint32_t color);

// The desktop session is ending (the display was closed, SIGTERM): every top-level window is
// asked WM_QUERYENDSESSION, front first, until one refuses; those asked then get
// WM_ENDSESSION with whether the session really ends. Returns that.
bool end_session();

// All windows back to program start (classes, windows, focus, caret), with their queue,
// timers, input state and paint state.
void reset_window_state();

}  // namespace z5::platform
