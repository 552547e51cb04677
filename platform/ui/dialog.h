// The dialog manager: modal and modeless dialogs built from templates, the keyboard
// navigation of dialogs (is_dialog_message), and the dialog item calls.
//
// A dialog is a top-level (or child) window of the class "Dialog", or of a class its template
// names whose procedure passes what it does not handle to def_dlg_proc. Its controls are
// created in template order, which is their order among the dialog's children (GW_CHILD is
// the first) and the tab order. The dialog procedure sees every message first; it returns 0
// to leave the message to the default handling, otherwise its answer (for WM_INITDIALOG:
// nonzero sets the focus to the control in wParam).
//
// Dialog units: a quarter of the base character width across, an eighth of the base
// character height down. The base unit is the program's cell, the System font's unless the
// program sets another (set_dialog_base_units).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/gfx/rect.h"
#include "platform/ui/window.h"

namespace z5::platform {

// Dialog styles (template style bits).
inline constexpr std::uint32_t DS_ABSALIGN = 0x01;   // x, y are screen coordinates
inline constexpr std::uint32_t DS_SYSMODAL = 0x02;
inline constexpr std::uint32_t DS_LOCALEDIT = 0x20;
inline constexpr std::uint32_t DS_SETFONT = 0x40;    // the template's font goes to every control
inline constexpr std::uint32_t DS_MODALFRAME = 0x80; // the thick dialog frame
inline constexpr std::uint32_t DS_NOIDLEMSG = 0x100; // no WM_ENTERIDLE to the owner

// Dialog messages.
inline constexpr std::uint16_t DM_GETDEFID = WM_USER + 0;  // answers make_lparam(id, DC_HASDEFID)
inline constexpr std::uint16_t DM_SETDEFID = WM_USER + 1;  // wParam the id
inline constexpr std::uint16_t DC_HASDEFID = 0x534B;
// WM_ENTERIDLE wParam while a dialog's loop waits.
inline constexpr WParam MSGF_DIALOGBOX = 0;

// The extra bytes of a dialog window, free for the program's own words.
inline constexpr int DLGWINDOWEXTRA = 30;

using DialogProc = std::function<LResult(WindowHandle, std::uint16_t, WParam, LParam)>;

// ---- Units ----

Size get_dialog_base_units();
// The program's cell; {0, 0} goes back to the System font's.
void set_dialog_base_units(Size units);
// Dialog units of the dialog to pixels, in place.
void map_dialog_rect(WindowHandle dialog, Rect& rect);
// The same with the base units alone (for a dialog not yet made).
Rect dialog_units_to_pixels(const Rect& units);

// ---- Making and ending ----

// A modeless dialog: created hidden, every control made, WM_SETFONT sent when the template
// asks, WM_INITDIALOG sent (lParam `init_param`), and shown when the template has WS_VISIBLE.
// 0 when the dialog class or a control's class is missing (nothing is left behind).
WindowHandle create_dialog(const DialogTemplate& tmpl, WindowHandle owner, DialogProc proc, LParam init_param = 0);
// A modal dialog: as create_dialog, then shown, the owner disabled, and a message loop run
// (with is_dialog_message) until end_dialog; the owner is enabled again before the dialog is
// destroyed. Returns end_dialog's result, or -1 when the dialog could not be made. WM_QUIT
// ends the loop (it is posted again for the outer loop) with IDCANCEL.
int dialog_box(const DialogTemplate& tmpl, WindowHandle owner, DialogProc proc, LParam init_param = 0);
// What a modal dialog's loop offers every message first (the program's accelerators and the
// edit keys it keeps while a dialog is up): true when the filter took the message, which then
// goes no further. One filter for every modal loop; an empty function removes it.
using ModalMessageFilter = std::function<bool(WindowHandle dialog, const Message& msg)>;
void set_modal_message_filter(ModalMessageFilter filter);
// Ends a modal dialog with `result` (its loop returns it). A modeless dialog is hidden and
// keeps the result; destroying it stays the program's business.
bool end_dialog(WindowHandle dialog, int result);
// The result end_dialog gave, while the dialog lives.
std::optional<int> dialog_result(WindowHandle dialog);
bool is_dialog(WindowHandle hwnd);

// The default handling of a dialog's messages (background, focus kept across activation,
// WM_CLOSE as IDCANCEL, DM_GETDEFID / DM_SETDEFID, WM_NEXTDLGCTL). The procedure of a
// template's own class calls it for what it leaves.
LResult def_dlg_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam);

// ---- Keyboard ----

// Handles `msg` when it is for the dialog or one of its controls: Tab and Shift+Tab through the
// tab stops, arrows through a group (selecting radio buttons), mnemonics (Alt+letter, or a
// letter where the focus control takes no characters), Enter for the focused push button or
// else the default one, Esc as IDCANCEL. Anything else is translated and dispatched. Returns
// false (and does nothing) for a message of another window.
bool is_dialog_message(WindowHandle dialog, const Message& msg);

// The next (or previous) control of the dialog with WS_TABSTOP that is visible and enabled,
// after `control` (0: from the start), wrapping around; 0 when there is none.
WindowHandle get_next_dlg_tab_item(WindowHandle dialog, WindowHandle control, bool previous);
// The next (or previous) visible, enabled control of `control`'s group (WS_GROUP starts one),
// wrapping within the group.
WindowHandle get_next_dlg_group_item(WindowHandle dialog, WindowHandle control, bool previous);
// Moves the focus to a control as the keyboard does: a push button becomes the default one
// while it has the focus; an edit control has its text selected.
void set_dialog_focus(WindowHandle dialog, WindowHandle control);

// ---- Items ----

// get_dlg_item comes from window.h.
LResult send_dlg_item_message(WindowHandle dialog, std::uint16_t id, std::uint16_t message, WParam wparam,
                              LParam lparam);
bool set_dlg_item_text(WindowHandle dialog, std::uint16_t id, std::string_view text);
std::string get_dlg_item_text(WindowHandle dialog, std::uint16_t id);
bool set_dlg_item_int(WindowHandle dialog, std::uint16_t id, int value, bool is_signed);
// The number the item's text holds (leading and trailing spaces allowed); nullopt when it is
// not a number or out of range (0-65535 unsigned, -32768-32767 signed).
std::optional<int> get_dlg_item_int(WindowHandle dialog, std::uint16_t id, bool is_signed);
bool check_dlg_button(WindowHandle dialog, std::uint16_t id, int check);
// Checks `check` and clears every other button with an id in first..last.
bool check_radio_button(WindowHandle dialog, std::uint16_t first, std::uint16_t last, std::uint16_t check);
int is_dlg_button_checked(WindowHandle dialog, std::uint16_t id);
bool enable_dlg_item(WindowHandle dialog, std::uint16_t id, bool enable);
bool show_dlg_item(WindowHandle dialog, std::uint16_t id, bool show);

// ---- Drawn message boxes ----

// Makes show_message_box draw its boxes as modal dialogs (true) or go back to the headless
// answers (false). A drawn box is answered by input (keys, clicks) like any dialog; the
// queued headless answers serve only headless boxes.
void use_drawn_message_boxes(bool on);
// The drawn box itself (what the presenter runs).
int run_message_box_dialog(const MessageBoxRequest& request);

// Forgets every dialog, the base units and the modal filter.
void reset_dialog_state();

}  // namespace z5::platform
