// The standard edit control: the window class "Edit" that dialogs and the system's own windows
// create for plain text entry, single-line or multi-line.
//
// Text is bytes of Windows-1252; a line break in a multi-line control is CR LF. Positions are
// byte offsets 0 .. length. The control tells its parent through WM_COMMAND (wParam = its id,
// lParam = its handle low, the EN_ code high), asks the parent for its colours with
// WM_CTLCOLOR (CTLCOLOR_EDIT) and draws in the System font unless WM_SETFONT gave another.
//
// In a dialog, WM_GETDLGCODE with lParam pointing to the Message about to be dispatched lets a
// multi-line control leave Return (unless ES_WANTRETURN or Ctrl is held), Tab (unless Ctrl)
// and Esc to the dialog; asked without a message it claims all keys.
//
// Cut, copy and paste go through the text hook set_edit_clipboard installs; without one, a
// clipboard of this module's own serves, so the control works on its own and in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/message.h"

namespace z5::platform {

// ---- Styles (Windows numbers) ----
inline constexpr std::uint32_t ES_LEFT = 0x0000;
inline constexpr std::uint32_t ES_CENTER = 0x0001;
inline constexpr std::uint32_t ES_RIGHT = 0x0002;
inline constexpr std::uint32_t ES_MULTILINE = 0x0004;
inline constexpr std::uint32_t ES_UPPERCASE = 0x0008;
inline constexpr std::uint32_t ES_LOWERCASE = 0x0010;
inline constexpr std::uint32_t ES_PASSWORD = 0x0020;
inline constexpr std::uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_NOHIDESEL = 0x0100;
inline constexpr std::uint32_t ES_OEMCONVERT = 0x0400;
inline constexpr std::uint32_t ES_READONLY = 0x0800;
inline constexpr std::uint32_t ES_WANTRETURN = 0x1000;

// ---- Messages (WM_USER-based, Windows numbers) ----
inline constexpr std::uint16_t EM_GETSEL = WM_USER + 0;      // start low, end high
inline constexpr std::uint16_t EM_SETSEL = WM_USER + 1;      // lParam: start low, end high
inline constexpr std::uint16_t EM_GETRECT = WM_USER + 2;     // lParam: Rect*
inline constexpr std::uint16_t EM_LINESCROLL = WM_USER + 6;  // lParam: lines low, characters high
inline constexpr std::uint16_t EM_GETMODIFY = WM_USER + 8;
inline constexpr std::uint16_t EM_SETMODIFY = WM_USER + 9;   // wParam: the flag
inline constexpr std::uint16_t EM_GETLINECOUNT = WM_USER + 10;
inline constexpr std::uint16_t EM_LINEINDEX = WM_USER + 11;  // wParam: line, 0xFFFF the caret's
inline constexpr std::uint16_t EM_LINELENGTH = WM_USER + 17; // wParam: a position, 0xFFFF see below
inline constexpr std::uint16_t EM_REPLACESEL = WM_USER + 18; // lParam: const char*, zero-terminated
inline constexpr std::uint16_t EM_GETLINE = WM_USER + 20;    // wParam: line; lParam: buffer, first word its size
inline constexpr std::uint16_t EM_LIMITTEXT = WM_USER + 21;  // wParam: bytes, 0 the largest
inline constexpr std::uint16_t EM_CANUNDO = WM_USER + 22;
inline constexpr std::uint16_t EM_UNDO = WM_USER + 23;
inline constexpr std::uint16_t EM_LINEFROMCHAR = WM_USER + 25;  // wParam: position, 0xFFFF the caret's
inline constexpr std::uint16_t EM_SETPASSWORDCHAR = WM_USER + 28;
inline constexpr std::uint16_t EM_EMPTYUNDOBUFFER = WM_USER + 29;
inline constexpr std::uint16_t EM_GETFIRSTVISIBLELINE = WM_USER + 30;
inline constexpr std::uint16_t EM_SETREADONLY = WM_USER + 31;  // wParam: the flag

// ---- Notifications (high word of WM_COMMAND's lParam) ----
inline constexpr std::uint16_t EN_SETFOCUS = 0x0100;
inline constexpr std::uint16_t EN_KILLFOCUS = 0x0200;
inline constexpr std::uint16_t EN_CHANGE = 0x0300;
inline constexpr std::uint16_t EN_UPDATE = 0x0400;
inline constexpr std::uint16_t EN_ERRSPACE = 0x0500;
inline constexpr std::uint16_t EN_MAXTEXT = 0x0501;
inline constexpr std::uint16_t EN_HSCROLL = 0x0601;
inline constexpr std::uint16_t EN_VSCROLL = 0x0602;

// The largest text a control holds when EM_LIMITTEXT was not sent, and what EM_LIMITTEXT 0
// allows.
inline constexpr std::size_t kEditDefaultLimit = 30000;
inline constexpr std::size_t kEditLargestLimit = 0xFFFE;

// Registers the class "Edit" (again after reset_window_state). Safe to call twice.
void register_edit_class();

// The clipboard's text: `get` gives it (nullopt when the clipboard holds none), `set` replaces
// it and says whether that worked. Empty functions put back the module's own clipboard.
using EditClipboardGet = std::function<std::optional<std::string>()>;
using EditClipboardSet = std::function<bool(std::string_view)>;
void set_edit_clipboard(EditClipboardGet get, EditClipboardSet set);

// Every control's state goes, and the hooks and the module's clipboard with it.
void reset_edit_state();

}  // namespace z5::platform
