// The clipboard: the program's own, with the standard formats (Windows 3.0 numbers) and the
// formats a program registers by name.
//
// One window has it open at a time. Emptying it makes the opener the owner (the old owner is
// told WM_DESTROYCLIPBOARD first). Data handed over with set_clipboard_data belongs to the
// clipboard from then on: it frees the block when the format is replaced or the clipboard
// emptied (bitmaps and palettes as GDI objects, metafile pictures with their metafile, the
// private range CF_PRIVATEFIRST..CF_PRIVATELAST not at all: their owner frees them on
// WM_DESTROYCLIPBOARD). Data set with handle 0 is rendered late: the owner gets
// WM_RENDERFORMAT when someone asks for it, and WM_RENDERALLFORMATS when it is destroyed.
//
// While a desktop display runs, plain text is bridged: CF_TEXT the program puts on the
// clipboard is offered to the desktop when the clipboard is closed, and text another desktop
// program copied appears as CF_TEXT on the next open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/memory.h"
#include "platform/ui/message.h"

namespace z5::platform {

using ClipboardFormat = std::uint16_t;

inline constexpr ClipboardFormat CF_TEXT = 1;
inline constexpr ClipboardFormat CF_BITMAP = 2;
inline constexpr ClipboardFormat CF_METAFILEPICT = 3;
inline constexpr ClipboardFormat CF_SYLK = 4;
inline constexpr ClipboardFormat CF_DIF = 5;
inline constexpr ClipboardFormat CF_TIFF = 6;
inline constexpr ClipboardFormat CF_OEMTEXT = 7;
inline constexpr ClipboardFormat CF_DIB = 8;
inline constexpr ClipboardFormat CF_PALETTE = 9;
inline constexpr ClipboardFormat CF_OWNERDISPLAY = 0x0080;
inline constexpr ClipboardFormat CF_DSPTEXT = 0x0081;
inline constexpr ClipboardFormat CF_DSPBITMAP = 0x0082;
inline constexpr ClipboardFormat CF_DSPMETAFILEPICT = 0x0083;
inline constexpr ClipboardFormat CF_PRIVATEFIRST = 0x0200;
inline constexpr ClipboardFormat CF_PRIVATELAST = 0x02FF;
inline constexpr ClipboardFormat CF_GDIOBJFIRST = 0x0300;
inline constexpr ClipboardFormat CF_GDIOBJLAST = 0x03FF;
// Registered formats are numbered from here.
inline constexpr ClipboardFormat CF_REGISTEREDFIRST = 0xC000;

// Opens the clipboard for `owner` (0: for the program without a window). False while another
// window (or another program) has it open, or when `owner` is no window.
bool open_clipboard(WindowHandle owner);
bool close_clipboard();
// Frees everything on it and makes the opener its owner. False when it is not open.
bool empty_clipboard();
// Puts `data` on the clipboard under `format` (0 renders late) and returns it; 0 when the
// clipboard is not open (a late rendering may set its format without opening it), the format
// is 0 or the block is not valid. Setting a format again replaces (and frees) its data and
// keeps its place in the order.
std::uint16_t set_clipboard_data(ClipboardFormat format, std::uint16_t data);
// The data of a format (rendered now when it was set late); 0 when it is not there or the
// clipboard is not open. The handle stays the clipboard's.
std::uint16_t get_clipboard_data(ClipboardFormat format);
bool is_clipboard_format_available(ClipboardFormat format);
int count_clipboard_formats();
// The format set after `format` (0: the first); 0 after the last or when the clipboard is not
// open.
ClipboardFormat enum_clipboard_formats(ClipboardFormat format);
// Registers a format by name (without regard to case; the same name gives the same number).
// 0 for an empty name or one longer than 255 characters, or when the numbers run out.
ClipboardFormat register_clipboard_format(std::string_view name);
// The name a registered format was first given; empty for standard and unknown formats.
std::string get_clipboard_format_name(ClipboardFormat format);
WindowHandle get_clipboard_owner();
WindowHandle get_open_clipboard_window();

// Another program holds the clipboard open: open_clipboard fails while this is on.
void set_clipboard_busy(bool busy);

// Back to program start: the data is freed, no format registered, nothing open, not busy.
void reset_clipboard_state();

namespace detail {

// The desktop's clipboard as the display offers it: text in UTF-8, "" when it holds none.
struct DesktopClipboard {
  std::function<bool(const std::string& utf8)> set_text;
  std::function<std::string()> get_text;
};
// Installed by the display while it runs (empty functions: no desktop). Kept across
// reset_clipboard_state, which belongs to the program, not to the desktop.
void set_desktop_clipboard(DesktopClipboard desktop);

// What the bridge does to the text on its way: CF_TEXT bytes (up to the first NUL) to desktop
// UTF-8 with LF line ends, and desktop UTF-8 to CF_TEXT bytes with CR LF line ends, control
// characters other than TAB left out, a NUL at the end.
std::string clipboard_text_to_desktop(std::string_view ansi);
std::string desktop_text_to_clipboard(std::string_view utf8);

// The window manager calls this while `hwnd` is destroyed, before WM_DESTROY.
void clipboard_window_destroying(WindowHandle hwnd);

}  // namespace detail

}  // namespace z5::platform
