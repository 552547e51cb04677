// The standard list box, combo box and scroll-bar controls (classes "ListBox", "ComboBox",
// "ScrollBar") that system dialogs use, and the directory lists of dialogs (dlg_dir_list,
// dlg_dir_select).
//
// Messages, styles and notification codes carry the Windows 3.0 numbers; the WM_CTLCOLOR
// kinds they ask their parent with (CTLCOLOR_LISTBOX, CTLCOLOR_EDIT) are controls.h's.
// Notifications go to the parent as WM_COMMAND: wParam the control's id, lParam the
// control's handle (low word) and the code (high word).
//
// Texts are Windows-1252 bytes. A sorted list orders its lines by Windows-1252 upper case
// byte by byte (so "[dir]" entries follow the file names); lines that compare equal keep the
// order they were added in.
//
// LB_GETTEXT and CB_GETLBTEXT copy into a caller's buffer whose size they cannot know: ask
// the length first (LB_GETTEXTLEN), or use list_box_text / combo_box_text, which cannot
// overrun.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace z5::platform {

// Registers the class when it is not there yet (after reset_window_state it is gone); safe to
// call any number of times.
void register_listbox_class();
void register_combobox_class();
void register_scrollbar_class();

// ---- List box ----
inline constexpr std::uint32_t LBS_NOTIFY = 0x0001;
inline constexpr std::uint32_t LBS_SORT = 0x0002;
inline constexpr std::uint32_t LBS_NOREDRAW = 0x0004;
inline constexpr std::uint32_t LBS_MULTIPLESEL = 0x0008;
inline constexpr std::uint32_t LBS_HASSTRINGS = 0x0040;
inline constexpr std::uint32_t LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr std::uint32_t LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;

inline constexpr std::uint16_t LB_ADDSTRING = WM_USER + 1;
inline constexpr std::uint16_t LB_INSERTSTRING = WM_USER + 2;
inline constexpr std::uint16_t LB_DELETESTRING = WM_USER + 3;
inline constexpr std::uint16_t LB_RESETCONTENT = WM_USER + 5;
inline constexpr std::uint16_t LB_SETSEL = WM_USER + 6;
inline constexpr std::uint16_t LB_SETCURSEL = WM_USER + 7;
inline constexpr std::uint16_t LB_GETSEL = WM_USER + 8;
inline constexpr std::uint16_t LB_GETCURSEL = WM_USER + 9;
inline constexpr std::uint16_t LB_GETTEXT = WM_USER + 10;
inline constexpr std::uint16_t LB_GETTEXTLEN = WM_USER + 11;
inline constexpr std::uint16_t LB_GETCOUNT = WM_USER + 12;
inline constexpr std::uint16_t LB_SELECTSTRING = WM_USER + 13;
inline constexpr std::uint16_t LB_DIR = WM_USER + 14;
inline constexpr std::uint16_t LB_GETTOPINDEX = WM_USER + 15;
inline constexpr std::uint16_t LB_FINDSTRING = WM_USER + 16;
inline constexpr std::uint16_t LB_GETSELCOUNT = WM_USER + 17;
// wParam the room in the array, lParam an `int*` array; answers how many indexes it stored.
inline constexpr std::uint16_t LB_GETSELITEMS = WM_USER + 18;
inline constexpr std::uint16_t LB_SETTOPINDEX = WM_USER + 24;
inline constexpr std::uint16_t LB_GETITEMDATA = WM_USER + 26;
inline constexpr std::uint16_t LB_SETITEMDATA = WM_USER + 27;

inline constexpr LResult LB_OKAY = 0;
inline constexpr LResult LB_ERR = -1;
inline constexpr LResult LB_ERRSPACE = -2;

inline constexpr std::uint16_t LBN_ERRSPACE = 0xFFFE;  // -2
inline constexpr std::uint16_t LBN_SELCHANGE = 1;
inline constexpr std::uint16_t LBN_DBLCLK = 2;
inline constexpr std::uint16_t LBN_SETFOCUS = 4;
inline constexpr std::uint16_t LBN_KILLFOCUS = 5;

// ---- Combo box ----
inline constexpr std::uint32_t CBS_SIMPLE = 0x0001;
inline constexpr std::uint32_t CBS_DROPDOWN = 0x0002;
inline constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr std::uint32_t CBS_AUTOHSCROLL = 0x0040;
inline constexpr std::uint32_t CBS_SORT = 0x0100;
inline constexpr std::uint32_t CBS_HASSTRINGS = 0x0200;

inline constexpr std::uint16_t CB_GETEDITSEL = WM_USER + 0;
inline constexpr std::uint16_t CB_LIMITTEXT = WM_USER + 1;
inline constexpr std::uint16_t CB_SETEDITSEL = WM_USER + 2;
inline constexpr std::uint16_t CB_ADDSTRING = WM_USER + 3;
inline constexpr std::uint16_t CB_DELETESTRING = WM_USER + 4;
inline constexpr std::uint16_t CB_DIR = WM_USER + 5;
inline constexpr std::uint16_t CB_GETCOUNT = WM_USER + 6;
inline constexpr std::uint16_t CB_GETCURSEL = WM_USER + 7;
inline constexpr std::uint16_t CB_GETLBTEXT = WM_USER + 8;
inline constexpr std::uint16_t CB_GETLBTEXTLEN = WM_USER + 9;
inline constexpr std::uint16_t CB_INSERTSTRING = WM_USER + 10;
inline constexpr std::uint16_t CB_RESETCONTENT = WM_USER + 11;
inline constexpr std::uint16_t CB_FINDSTRING = WM_USER + 12;
inline constexpr std::uint16_t CB_SELECTSTRING = WM_USER + 13;
inline constexpr std::uint16_t CB_SETCURSEL = WM_USER + 14;
inline constexpr std::uint16_t CB_SHOWDROPDOWN = WM_USER + 15;
inline constexpr std::uint16_t CB_GETITEMDATA = WM_USER + 16;
inline constexpr std::uint16_t CB_SETITEMDATA = WM_USER + 17;
// Whether the list is dropped down (a later Windows' message, handy for tests).
inline constexpr std::uint16_t CB_GETDROPPEDSTATE = WM_USER + 23;

inline constexpr LResult CB_OKAY = 0;
inline constexpr LResult CB_ERR = -1;
inline constexpr LResult CB_ERRSPACE = -2;

inline constexpr std::uint16_t CBN_ERRSPACE = 0xFFFF;  // -1
inline constexpr std::uint16_t CBN_SELCHANGE = 1;
inline constexpr std::uint16_t CBN_DBLCLK = 2;
inline constexpr std::uint16_t CBN_SETFOCUS = 3;
inline constexpr std::uint16_t CBN_KILLFOCUS = 4;
inline constexpr std::uint16_t CBN_EDITCHANGE = 5;
inline constexpr std::uint16_t CBN_EDITUPDATE = 6;
inline constexpr std::uint16_t CBN_DROPDOWN = 7;

// The identifiers of a combo box's own parts (a CBS_SIMPLE box's list is a child with this id).
inline constexpr std::uint16_t kComboListId = 1000;

// ---- Directory lists ----
inline constexpr unsigned DDL_READWRITE = 0x0000;
inline constexpr unsigned DDL_READONLY = 0x0001;
inline constexpr unsigned DDL_HIDDEN = 0x0002;
inline constexpr unsigned DDL_SYSTEM = 0x0004;
inline constexpr unsigned DDL_DIRECTORY = 0x0010;
inline constexpr unsigned DDL_ARCHIVE = 0x0020;
inline constexpr unsigned DDL_POSTMSGS = 0x2000;
inline constexpr unsigned DDL_DRIVES = 0x4000;
inline constexpr unsigned DDL_EXCLUSIVE = 0x8000;

// Fills list `list_id` of `dlg` (0: no list) with what `path_spec` names and, when
// `static_id` is not 0, puts the current drive and directory ("C:\DATA") into that control.
// `path_spec` is a pattern ("*.DAP"), a folder, or a folder and a pattern
// ("C:\DATA\*.TXT", "..\*.*"); an empty one means "*.*". The folder it names becomes the
// current drive and directory, and `path_spec` is left holding the pattern alone.
// Files match the pattern (DOS rules, without regard to case) and are listed in upper case;
// DDL_DIRECTORY adds "[..]" (below a drive's root) and "[NAME]" for each folder; DDL_DRIVES
// adds "[-x-]" for drive C (the file system root by default), the current drive and every
// drive mapped to a folder of its own;
// DDL_EXCLUSIVE leaves the files out. Hidden files (a leading ".") only with DDL_HIDDEN,
// files without write permission only with DDL_READONLY (plain files always).
// False when the folder does not exist or the drive is bad (nothing is changed then).
bool dlg_dir_list(WindowHandle dlg, std::string& path_spec, int list_id, int static_id, unsigned attrs);
// The selected line of list `list_id` as a name: a file as it stands, a folder "[NAME]" as
// "NAME\", a drive "[-c-]" as "c:". True when the selection is a folder or drive, false
// for a file or when nothing is selected (`out` is then empty).
bool dlg_dir_select(WindowHandle dlg, std::string& out, int list_id);

// The lines of a list box as LB_DIR would add them for `attrs` and a pattern in the current
// directory (a name with a folder part is listed in that folder). Exposed for tests.
std::vector<std::string> dir_list_entries(std::string_view path_spec, unsigned attrs);

// Safe text reads: the line's text, or "" outside the lines.
std::string list_box_text(WindowHandle list, int index);
std::string combo_box_text(WindowHandle combo, int index);

// Every list box's and combo box's private state back to nothing (tests; reset_window_state
// removes the windows, this their data).
void reset_listbox_state();

namespace detail {
// A combo box's drop-down list: it reports to `combo`, closes on a click outside, and takes
// the mouse while it shows.
void list_box_set_dropdown_of(WindowHandle list, WindowHandle combo);
// What a drop-down list tells its combo box (WM_COMMAND codes of its own): a line was picked
// with the mouse, or the list was dismissed by a click outside it.
inline constexpr std::uint16_t kDropdownPicked = 0x7F01;
inline constexpr std::uint16_t kDropdownDismissed = 0x7F02;
// The line height a list box gives the font (0: the system font).
int item_height_for_font(std::uint16_t font);
void reset_combobox_state();
}  // namespace detail

}  // namespace z5::platform
