// The message queue.
//
// One thread, one queue, Windows 3.0's order. A sent message is a plain, re-entrant call of
// the window procedure. get_message and peek_message then take, in this order: posted
// messages (first in, first out), WM_QUIT once the posted messages are gone, input (keys and
// mouse, given their window when they are taken), WM_PAINT for a window whose update region
// is not empty, and last WM_TIMER for a due timer. So input never overtakes what the program
// posted itself, painting waits until input is handled, and timers fire only when the program
// has nothing better to do.
//
// get_message waits in one poll() over the display, the timers and the file descriptors that
// are registered with add_wait_source. Under the virtual clock it never sleeps: it moves the
// clock to the next timer that is due, asks the test driver's wait hook for more input, and
// throws QueueStopped when nothing can ever arrive, so a test never hangs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "platform/gfx/rect.h"
#include "platform/os/window_handle.h"

namespace z5::platform {

using WParam = std::uint16_t;
// Pointer-sized: carries pointers, or two 16-bit halves where Windows packed them.
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr std::uint16_t loword(LParam v) { return static_cast<std::uint16_t>(static_cast<std::uintptr_t>(v) & 0xFFFF); }
constexpr std::uint16_t hiword(LParam v) {
  return static_cast<std::uint16_t>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF);
}
// lParam from two halves (the high half does not sign-extend: a 32-bit value as Windows had).
constexpr LParam make_lparam(std::uint16_t low, std::uint16_t high) {
  return static_cast<LParam>((static_cast<std::uint32_t>(high) << 16) | low);
}
// A point packed as Windows packs mouse positions: x low, y high, each a signed 16-bit value.
constexpr LParam point_to_lparam(Point p) {
  return make_lparam(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y));
}
constexpr Point lparam_to_point(LParam v) {
  return {static_cast<std::int16_t>(loword(v)), static_cast<std::int16_t>(hiword(v))};
}
inline LParam pointer_lparam(const void* p) { return reinterpret_cast<LParam>(p); }
template <class T>
T* lparam_pointer(LParam v) {
  return reinterpret_cast<T*>(v);
}

struct Message {
  WindowHandle hwnd = 0;
  std::uint16_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  std::uint32_t time = 0;  // tick count when it was queued
  Point pt;                // cursor position (screen) when it was queued
  // For key-down messages: the character the keyboard gave for this key (Windows-1252, plus
  // 0x100 so that 0 means "none"); translate_message uses it instead of the built-in layout.
  std::uint16_t character = 0;
};

// ---- Message numbers (Windows 3.0) ----
inline constexpr std::uint16_t WM_NULL = 0x0000;
inline constexpr std::uint16_t WM_CREATE = 0x0001;
inline constexpr std::uint16_t WM_DESTROY = 0x0002;
inline constexpr std::uint16_t WM_MOVE = 0x0003;
inline constexpr std::uint16_t WM_SIZE = 0x0005;
inline constexpr std::uint16_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint16_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint16_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint16_t WM_ENABLE = 0x000A;
inline constexpr std::uint16_t WM_SETREDRAW = 0x000B;
inline constexpr std::uint16_t WM_SETTEXT = 0x000C;
inline constexpr std::uint16_t WM_GETTEXT = 0x000D;
inline constexpr std::uint16_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr std::uint16_t WM_PAINT = 0x000F;
inline constexpr std::uint16_t WM_CLOSE = 0x0010;
inline constexpr std::uint16_t WM_QUERYENDSESSION = 0x0011;
inline constexpr std::uint16_t WM_QUIT = 0x0012;
inline constexpr std::uint16_t WM_QUERYOPEN = 0x0013;
inline constexpr std::uint16_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint16_t WM_SYSCOLORCHANGE = 0x0015;
inline constexpr std::uint16_t WM_ENDSESSION = 0x0016;
inline constexpr std::uint16_t WM_SHOWWINDOW = 0x0018;
inline constexpr std::uint16_t WM_CTLCOLOR = 0x0019;
inline constexpr std::uint16_t WM_WININICHANGE = 0x001A;
inline constexpr std::uint16_t WM_DEVMODECHANGE = 0x001B;
inline constexpr std::uint16_t WM_ACTIVATEAPP = 0x001C;
inline constexpr std::uint16_t WM_FONTCHANGE = 0x001D;
inline constexpr std::uint16_t WM_TIMECHANGE = 0x001E;
inline constexpr std::uint16_t WM_CANCELMODE = 0x001F;
inline constexpr std::uint16_t WM_SETCURSOR = 0x0020;
inline constexpr std::uint16_t WM_MOUSEACTIVATE = 0x0021;
inline constexpr std::uint16_t WM_CHILDACTIVATE = 0x0022;
inline constexpr std::uint16_t WM_QUEUESYNC = 0x0023;
inline constexpr std::uint16_t WM_GETMINMAXINFO = 0x0024;
inline constexpr std::uint16_t WM_PAINTICON = 0x0026;
inline constexpr std::uint16_t WM_ICONERASEBKGND = 0x0027;
inline constexpr std::uint16_t WM_NEXTDLGCTL = 0x0028;
inline constexpr std::uint16_t WM_SPOOLERSTATUS = 0x002A;
inline constexpr std::uint16_t WM_DRAWITEM = 0x002B;
inline constexpr std::uint16_t WM_MEASUREITEM = 0x002C;
inline constexpr std::uint16_t WM_DELETEITEM = 0x002D;
inline constexpr std::uint16_t WM_VKEYTOITEM = 0x002E;
inline constexpr std::uint16_t WM_CHARTOITEM = 0x002F;
inline constexpr std::uint16_t WM_SETFONT = 0x0030;
inline constexpr std::uint16_t WM_GETFONT = 0x0031;
inline constexpr std::uint16_t WM_QUERYDRAGICON = 0x0037;
inline constexpr std::uint16_t WM_COMPAREITEM = 0x0039;
inline constexpr std::uint16_t WM_NCCREATE = 0x0081;
inline constexpr std::uint16_t WM_NCDESTROY = 0x0082;
inline constexpr std::uint16_t WM_NCCALCSIZE = 0x0083;
inline constexpr std::uint16_t WM_NCHITTEST = 0x0084;
inline constexpr std::uint16_t WM_NCPAINT = 0x0085;
inline constexpr std::uint16_t WM_NCACTIVATE = 0x0086;
inline constexpr std::uint16_t WM_GETDLGCODE = 0x0087;
inline constexpr std::uint16_t WM_NCMOUSEMOVE = 0x00A0;
inline constexpr std::uint16_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint16_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr std::uint16_t WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr std::uint16_t WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr std::uint16_t WM_NCRBUTTONUP = 0x00A5;
inline constexpr std::uint16_t WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr std::uint16_t WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr std::uint16_t WM_NCMBUTTONUP = 0x00A8;
inline constexpr std::uint16_t WM_NCMBUTTONDBLCLK = 0x00A9;
inline constexpr std::uint16_t WM_KEYFIRST = 0x0100;
inline constexpr std::uint16_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint16_t WM_KEYUP = 0x0101;
inline constexpr std::uint16_t WM_CHAR = 0x0102;
inline constexpr std::uint16_t WM_DEADCHAR = 0x0103;
inline constexpr std::uint16_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint16_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint16_t WM_SYSCHAR = 0x0106;
inline constexpr std::uint16_t WM_SYSDEADCHAR = 0x0107;
inline constexpr std::uint16_t WM_KEYLAST = 0x0108;
inline constexpr std::uint16_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint16_t WM_COMMAND = 0x0111;
inline constexpr std::uint16_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint16_t WM_TIMER = 0x0113;
inline constexpr std::uint16_t WM_HSCROLL = 0x0114;
inline constexpr std::uint16_t WM_VSCROLL = 0x0115;
inline constexpr std::uint16_t WM_INITMENU = 0x0116;
inline constexpr std::uint16_t WM_INITMENUPOPUP = 0x0117;
inline constexpr std::uint16_t WM_MENUSELECT = 0x011F;
inline constexpr std::uint16_t WM_MENUCHAR = 0x0120;
inline constexpr std::uint16_t WM_ENTERIDLE = 0x0121;
inline constexpr std::uint16_t WM_MOUSEFIRST = 0x0200;
inline constexpr std::uint16_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint16_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint16_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint16_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint16_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint16_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint16_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint16_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint16_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint16_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr std::uint16_t WM_MOUSELAST = 0x0209;
// The wheel turned: wParam the distance as a signed 16-bit value (120 a notch, positive away
// from the user), lParam the pointer's screen point. It goes to the focus window.
inline constexpr std::uint16_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint16_t WM_PARENTNOTIFY = 0x0210;
inline constexpr std::uint16_t WM_MDICREATE = 0x0220;
inline constexpr std::uint16_t WM_CUT = 0x0300;
inline constexpr std::uint16_t WM_COPY = 0x0301;
inline constexpr std::uint16_t WM_PASTE = 0x0302;
inline constexpr std::uint16_t WM_CLEAR = 0x0303;
inline constexpr std::uint16_t WM_UNDO = 0x0304;
inline constexpr std::uint16_t WM_RENDERFORMAT = 0x0305;
inline constexpr std::uint16_t WM_RENDERALLFORMATS = 0x0306;
inline constexpr std::uint16_t WM_DESTROYCLIPBOARD = 0x0307;
inline constexpr std::uint16_t WM_DRAWCLIPBOARD = 0x0308;
inline constexpr std::uint16_t WM_PAINTCLIPBOARD = 0x0309;
inline constexpr std::uint16_t WM_VSCROLLCLIPBOARD = 0x030A;
inline constexpr std::uint16_t WM_SIZECLIPBOARD = 0x030B;
inline constexpr std::uint16_t WM_ASKCBFORMATNAME = 0x030C;
inline constexpr std::uint16_t WM_CHANGECBCHAIN = 0x030D;
inline constexpr std::uint16_t WM_HSCROLLCLIPBOARD = 0x030E;
inline constexpr std::uint16_t WM_QUERYNEWPALETTE = 0x030F;
inline constexpr std::uint16_t WM_PALETTEISCHANGING = 0x0310;
inline constexpr std::uint16_t WM_PALETTECHANGED = 0x0311;
inline constexpr std::uint16_t WM_DDE_FIRST = 0x03E0;
inline constexpr std::uint16_t WM_DDE_INITIATE = 0x03E0;
inline constexpr std::uint16_t WM_DDE_TERMINATE = 0x03E1;
inline constexpr std::uint16_t WM_DDE_ADVISE = 0x03E2;
inline constexpr std::uint16_t WM_DDE_UNADVISE = 0x03E3;
inline constexpr std::uint16_t WM_DDE_ACK = 0x03E4;
inline constexpr std::uint16_t WM_DDE_DATA = 0x03E5;
inline constexpr std::uint16_t WM_DDE_REQUEST = 0x03E6;
inline constexpr std::uint16_t WM_DDE_POKE = 0x03E7;
inline constexpr std::uint16_t WM_DDE_EXECUTE = 0x03E8;
inline constexpr std::uint16_t WM_DDE_LAST = 0x03E8;
inline constexpr std::uint16_t WM_USER = 0x0400;

// peek_message flags.
inline constexpr unsigned PM_NOREMOVE = 0x0000;
inline constexpr unsigned PM_REMOVE = 0x0001;
inline constexpr unsigned PM_NOYIELD = 0x0002;

// ---- Sending and posting ----

// Calls the window's procedure at once and returns its result; 0 for a window that does not
// exist (or is gone by the time of the call). Re-entrant: a procedure may send to any window,
// itself included.
LResult send_message(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam);
// Queues a message (hwnd 0 is a message for the thread, which dispatch_message ignores).
// False when hwnd is not 0 and not a window.
bool post_message(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam);
// WM_QUIT with this exit code is taken once the posted messages are gone.
void post_quit_message(int exit_code);
// Whether a send is being handled right now (nested in another send).
bool in_send_message();

// ---- Taking messages ----

// The next message in queue order that matches the filters (hwnd 0: any window and the
// thread's own messages; first = last = 0: any number). PM_REMOVE takes it out of the queue;
// WM_PAINT stays until the window is validated, a timer message restarts the timer's
// interval. Returns false when none matches; never waits.
bool peek_message(Message& msg, WindowHandle hwnd, std::uint16_t first, std::uint16_t last, unsigned flags);
// Waits for the next matching message and removes it. Returns false for WM_QUIT.
bool get_message(Message& msg, WindowHandle hwnd = 0, std::uint16_t first = 0, std::uint16_t last = 0);
// Waits until some message is queued (or a timer is due, or a window needs painting).
void wait_message();
// A polling loop's wait (a drag that reads the pointer itself): until input arrives or the
// clock reaches `deadline` (monotonic_ms), whichever is first. Under the virtual clock the
// test driver's next input comes, the clock moving at most to the deadline. False when
// nothing can arrive any more.
bool wait_for_input(std::optional<std::uint64_t> deadline);
// Calls the procedure of the message's window (or the timer procedure of a WM_TIMER that
// has one) and returns its result. Messages for no window, or for a window that is gone, are
// dropped.
LResult dispatch_message(const Message& msg);

// The time and cursor position of the message last taken.
std::uint32_t get_message_time();
Point get_message_pos();

// Whether anything is waiting that get_message would return now (without waiting).
bool queue_has_messages();
std::size_t posted_message_count();

// Thrown by get_message and wait_message under the virtual clock when nothing is queued, no
// timer will ever be due within the wait limit and the wait hook has nothing more to give.
struct QueueStopped : std::exception {
  const char* what() const noexcept override { return "message queue stopped: nothing can arrive"; }
};

// ---- Wait sources (display, sockets, pipes) ----

// get_message polls `fd` for `events` (POLLIN, ...) while it waits and calls `ready` with the
// returned events; `ready` may post or send messages. Returns an id for remove_wait_source.
int add_wait_source(int fd, short events, std::function<void(short revents)> ready);
void remove_wait_source(int id);
// Called before every look into the queue (the display pumps its events here).
void set_event_pump(std::function<void()> pump);

// Under the virtual clock: called when get_message (or a tracking loop) would wait, with the
// tick by which the waiter wants to wake (a timer), if any. It may queue input or move the
// clock (not past the deadline, unless it has input to give earlier) and returns true when it
// did something, false when it has nothing more.
void set_wait_hook(std::function<bool(std::optional<std::uint64_t> deadline)> hook);
// How far the virtual clock may be advanced to reach timers while waiting, counted since the
// last message that was not a timer (default 24 hours of virtual time).
void set_virtual_wait_limit(std::uint64_t ms);

// Empties the queue, the quit flag, the wait sources and hooks.
void reset_message_state();

}  // namespace z5::platform
