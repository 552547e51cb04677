// The standard control classes: "Button" and "Static" (and, registered by their own modules,
// the others), with their styles, messages and notifications in Windows 3.0 numbers, and the
// codes controls give the dialog manager through WM_GETDLGCODE.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/gfx/gdi.h"
#include "platform/ui/message.h"
#include "platform/gfx/rect.h"

namespace z5::platform {

// ---- WM_GETDLGCODE answers ----
inline constexpr LResult DLGC_WANTARROWS = 0x0001;
inline constexpr LResult DLGC_WANTTAB = 0x0002;
inline constexpr LResult DLGC_WANTALLKEYS = 0x0004;
inline constexpr LResult DLGC_WANTMESSAGE = 0x0004;
inline constexpr LResult DLGC_HASSETSEL = 0x0008;
inline constexpr LResult DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LResult DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LResult DLGC_RADIOBUTTON = 0x0040;
inline constexpr LResult DLGC_WANTCHARS = 0x0080;
inline constexpr LResult DLGC_STATIC = 0x0100;
inline constexpr LResult DLGC_BUTTON = 0x2000;

// WM_CTLCOLOR: the kind of control in the high word of lParam.
inline constexpr std::uint16_t CTLCOLOR_MSGBOX = 0;
inline constexpr std::uint16_t CTLCOLOR_EDIT = 1;
inline constexpr std::uint16_t CTLCOLOR_LISTBOX = 2;
inline constexpr std::uint16_t CTLCOLOR_BTN = 3;
inline constexpr std::uint16_t CTLCOLOR_DLG = 4;
inline constexpr std::uint16_t CTLCOLOR_SCROLLBAR = 5;
inline constexpr std::uint16_t CTLCOLOR_STATIC = 6;

// ---- Button ----
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x00;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x01;
inline constexpr std::uint32_t BS_CHECKBOX = 0x02;
inline constexpr std::uint32_t BS_AUTOCHECKBOX = 0x03;
inline constexpr std::uint32_t BS_RADIOBUTTON = 0x04;
inline constexpr std::uint32_t BS_3STATE = 0x05;
inline constexpr std::uint32_t BS_AUTO3STATE = 0x06;
inline constexpr std::uint32_t BS_GROUPBOX = 0x07;
inline constexpr std::uint32_t BS_USERBUTTON = 0x08;
inline constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x09;
inline constexpr std::uint32_t BS_OWNERDRAW = 0x0B;
inline constexpr std::uint32_t BS_TYPEMASK = 0x0F;
inline constexpr std::uint32_t BS_LEFTTEXT = 0x20;

inline constexpr std::uint16_t BM_GETCHECK = WM_USER + 0;
inline constexpr std::uint16_t BM_SETCHECK = WM_USER + 1;
inline constexpr std::uint16_t BM_GETSTATE = WM_USER + 2;
inline constexpr std::uint16_t BM_SETSTATE = WM_USER + 3;
inline constexpr std::uint16_t BM_SETSTYLE = WM_USER + 4;  // lParam != 0 redraws

// BM_GETSTATE bits: the check (0-2), highlighted (pressed in), has the focus.
inline constexpr LResult BST_CHECKMASK = 0x0003;
inline constexpr LResult BST_PUSHED = 0x0004;
inline constexpr LResult BST_FOCUS = 0x0008;

// Notifications: WM_COMMAND, wParam the id, lParam = make_lparam(control, code).
inline constexpr std::uint16_t BN_CLICKED = 0;
inline constexpr std::uint16_t BN_PAINT = 1;
inline constexpr std::uint16_t BN_HILITE = 2;
inline constexpr std::uint16_t BN_UNHILITE = 3;
inline constexpr std::uint16_t BN_DISABLE = 4;
inline constexpr std::uint16_t BN_DOUBLECLICKED = 5;

// ---- Static ----
inline constexpr std::uint32_t SS_LEFT = 0x00;
inline constexpr std::uint32_t SS_CENTER = 0x01;
inline constexpr std::uint32_t SS_RIGHT = 0x02;
inline constexpr std::uint32_t SS_ICON = 0x03;
inline constexpr std::uint32_t SS_BLACKRECT = 0x04;
inline constexpr std::uint32_t SS_GRAYRECT = 0x05;
inline constexpr std::uint32_t SS_WHITERECT = 0x06;
inline constexpr std::uint32_t SS_BLACKFRAME = 0x07;
inline constexpr std::uint32_t SS_GRAYFRAME = 0x08;
inline constexpr std::uint32_t SS_WHITEFRAME = 0x09;
inline constexpr std::uint32_t SS_SIMPLE = 0x0B;
inline constexpr std::uint32_t SS_LEFTNOWORDWRAP = 0x0C;
inline constexpr std::uint32_t SS_TYPEMASK = 0x0F;
inline constexpr std::uint32_t SS_NOPREFIX = 0x80;

// The system icons a static (SS_ICON, text "#32515" or the name below) and the message boxes
// draw, 32 × 32 pixels.
inline constexpr int IDI_APPLICATION = 32512;
inline constexpr int IDI_HAND = 32513;
inline constexpr int IDI_QUESTION = 32514;
inline constexpr int IDI_EXCLAMATION = 32515;
inline constexpr int IDI_ASTERISK = 32516;
// The icon a static's text names ("#32514", "32514", "IDI_QUESTION", "question", ...); 0 none.
int system_icon_from_name(std::string_view name);
// Draws a system icon with its top-left at (x, y); false for an unknown icon.
bool draw_system_icon(DcHandle dc, int x, int y, int icon);
// Draws the program's own icon `name` (a static's text, as written) with its top-left at
// (x, y); false when the program has no icon of that name. An SS_ICON static asks it first
// and falls back to the system icons. Installed by resource_load.h's install_program_images;
// empty: statics know the system icons only.
using ProgramIconDrawer = std::function<bool(DcHandle dc, int x, int y, std::string_view name)>;
void set_program_icon_drawer(ProgramIconDrawer drawer);
// The statics' shared state (the drawer above) back to program start.
void reset_static_state();

// ---- Text with mnemonics, as the controls draw it ----

inline constexpr unsigned TEXT_CENTER = 1;     // else left
inline constexpr unsigned TEXT_RIGHT = 2;
inline constexpr unsigned TEXT_WORDBREAK = 4;  // break lines at spaces to fit the width
inline constexpr unsigned TEXT_NOPREFIX = 8;   // "&" is an ordinary character
inline constexpr unsigned TEXT_VCENTER = 16;   // one line, centred in the height
inline constexpr unsigned TEXT_CALCRECT = 32;  // measure only: the rectangle the text needs
// Draws `text` (Windows-1252, "\n" or "\r\n" break lines) into `rect` with the DC's font and
// colours, underlining the character after a single "&" ("&&" is one "&"). Returns the
// rectangle the text took (with TEXT_CALCRECT nothing is drawn).
Rect draw_control_text(DcHandle dc, std::string_view text, const Rect& rect, unsigned flags);
// The mnemonic a control text gives (upper-cased byte), or 0.
std::uint8_t text_mnemonic(std::string_view text);

void register_button_class();
void register_static_class();
// Every standard control class this build has.
void register_standard_controls();

}  // namespace z5::platform
