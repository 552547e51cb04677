// Menus: menu bars and popup menus behind 16-bit handles, the bar in a top-level window's
// frame, the tracking loop (mouse and keys), and accelerator tables.
//
// A menu is a list of items: strings (with "&" before the mnemonic and, after a TAB, the
// accelerator text shown right-aligned), separators and popups (submenus). Items are found by
// position or by command; a search by command looks into the popups too.
//
// Tracking runs a loop of its own that takes the mouse and key input from the queue, as
// Windows' menu loop did. The owner window is told WM_INITMENU when the loop starts,
// WM_INITMENUPOPUP before each popup shows (so it can grey or check items), WM_MENUSELECT
// for every change of selection (and flags 0xFFFF, menu 0 when the loop ends), WM_ENTERIDLE
// when the loop would wait, and at the end WM_COMMAND (posted, wParam the item id, lParam 0)
// for a chosen item. Greyed and disabled items can be selected but never chosen.
//
// The loop starts from WM_SYSCOMMAND SC_MOUSEMENU (a press on the bar) and SC_KEYMENU (Alt
// alone, F10, or Alt with a mnemonic in lParam). menu_default_proc does that part of the
// default window procedure: a window procedure (or def_window_proc) passes its messages
// through it first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"

namespace z5::platform {

using MenuHandle = std::uint16_t;   // 0 is "none"
using AccelHandle = std::uint16_t;  // 0 is "none"

// ---- Item flags (Windows 3.0 numbers) ----
inline constexpr unsigned MF_INSERT = 0x0000;
inline constexpr unsigned MF_CHANGE = 0x0080;
inline constexpr unsigned MF_APPEND = 0x0100;
inline constexpr unsigned MF_DELETE = 0x0200;
inline constexpr unsigned MF_REMOVE = 0x1000;
inline constexpr unsigned MF_BYCOMMAND = 0x0000;
inline constexpr unsigned MF_BYPOSITION = 0x0400;
inline constexpr unsigned MF_SEPARATOR = 0x0800;
inline constexpr unsigned MF_ENABLED = 0x0000;
inline constexpr unsigned MF_GRAYED = 0x0001;
inline constexpr unsigned MF_DISABLED = 0x0002;
inline constexpr unsigned MF_UNCHECKED = 0x0000;
inline constexpr unsigned MF_CHECKED = 0x0008;
inline constexpr unsigned MF_USECHECKBITMAPS = 0x0200;
inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_BITMAP = 0x0004;
inline constexpr unsigned MF_OWNERDRAW = 0x0100;
inline constexpr unsigned MF_POPUP = 0x0010;
inline constexpr unsigned MF_MENUBARBREAK = 0x0020;
inline constexpr unsigned MF_MENUBREAK = 0x0040;
inline constexpr unsigned MF_UNHILITE = 0x0000;
inline constexpr unsigned MF_HILITE = 0x0080;
inline constexpr unsigned MF_SYSMENU = 0x2000;
inline constexpr unsigned MF_HELP = 0x4000;
inline constexpr unsigned MF_MOUSESELECT = 0x8000;

// track_popup_menu flags.
inline constexpr unsigned TPM_LEFTALIGN = 0x0000;
inline constexpr unsigned TPM_CENTERALIGN = 0x0004;
inline constexpr unsigned TPM_RIGHTALIGN = 0x0008;

// WM_ENTERIDLE wParam while a menu waits.
inline constexpr WParam MSGF_MENU = 2;

// ---- Menus and items ----

MenuHandle create_menu();        // an empty menu bar
MenuHandle create_popup_menu();  // an empty popup
// Destroys the menu and its popups; false when it is no menu. A bar still set in a window is
// taken out of it first.
bool destroy_menu(MenuHandle menu);
bool is_menu(MenuHandle menu);

// `id_or_popup` is the item's command, or with MF_POPUP the submenu's handle (the menu then
// owns it). Text is ignored for MF_SEPARATOR. False for an unknown menu, a popup that is not a
// menu, or a popup that would hold itself.
bool append_menu(MenuHandle menu, unsigned flags, std::uint16_t id_or_popup, std::string_view text);
// Before the item at `position` (MF_BYPOSITION; past the end appends) or the item with that
// command.
bool insert_menu(MenuHandle menu, unsigned position, unsigned flags, std::uint16_t id_or_popup,
                 std::string_view text);
// Replaces the item (a popup it held is destroyed when the new item is not that popup).
bool modify_menu(MenuHandle menu, unsigned position, unsigned flags, std::uint16_t id_or_popup,
                 std::string_view text);
// Takes the item out; delete_menu destroys a popup it held, remove_menu leaves it alive.
bool delete_menu(MenuHandle menu, unsigned position, unsigned flags);
bool remove_menu(MenuHandle menu, unsigned position, unsigned flags);
// The old ChangeMenu: MF_CHANGE, MF_APPEND, MF_DELETE, MF_REMOVE or (none of them) insert.
bool change_menu(MenuHandle menu, unsigned position, std::string_view text, std::uint16_t id_or_popup,
                 unsigned flags);

// MF_CHECKED / MF_UNCHECKED; returns the previous one, or -1 when there is no such item.
int check_menu_item(MenuHandle menu, unsigned item, unsigned flags);
// MF_ENABLED / MF_GRAYED / MF_DISABLED; returns the previous one, or -1.
int enable_menu_item(MenuHandle menu, unsigned item, unsigned flags);
// MF_HILITE / MF_UNHILITE on an item of the window's bar, drawn at once.
bool hilite_menu_item(WindowHandle hwnd, MenuHandle menu, unsigned item, unsigned flags);

int get_menu_item_count(MenuHandle menu);  // -1 for no menu
// The command at a position; 0xFFFF for a popup or no item.
std::uint16_t get_menu_item_id(MenuHandle menu, int position);
MenuHandle get_sub_menu(MenuHandle menu, int position);
// The item's MF_ flags (for a popup by position, its item count in the high byte); -1 for none.
int get_menu_state(MenuHandle menu, unsigned item, unsigned flags);
// The item's text as given ("&" and TAB included); empty for none.
std::string get_menu_string(MenuHandle menu, unsigned item, unsigned flags);

// ---- The menu bar of a window ----

// Installs (or with 0 takes away) the bar of a top-level window and lays its frame out again.
// False for a child window or a handle that is not a menu bar.
bool set_menu(WindowHandle hwnd, MenuHandle menu);
MenuHandle get_menu(WindowHandle hwnd);
// Draws the bar again after its items changed.
void draw_menu_bar(WindowHandle hwnd);
// The height the bar needs in a frame `width` pixels wide (items wrap onto more rows).
int menu_bar_height(WindowHandle hwnd, int width);
// Where bar item `position` lies, in window coordinates (empty when there is none).
Rect menu_bar_item_rect(WindowHandle hwnd, int position);

// ---- Tracking ----

// What the default window procedure does with menus: WM_SYSCOMMAND SC_MOUSEMENU and
// SC_KEYMENU run the loop; Alt pressed and let go alone and F10 send SC_KEYMENU 0; WM_SYSCHAR
// (Alt and a character) sends SC_KEYMENU with the character. True when it handled the message
// (its answer in `result`).
bool menu_default_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam, LResult& result);
// Runs the bar of `hwnd` from a press at `screen`.
void track_menu_bar_mouse(WindowHandle hwnd, Point screen);
// Runs the bar from the keyboard; `character` opens the menu with that mnemonic (0 selects the
// first title).
void track_menu_bar_keys(WindowHandle hwnd, std::uint8_t character);
// Shows a popup at a screen point and runs it; commands go to `owner`. False when it is no
// menu or the owner no window.
bool track_popup_menu(MenuHandle menu, unsigned flags, int x, int y, WindowHandle owner);
// ---- The system menu ----
//
// Every window with WS_SYSMENU has one: Restore, Move, Size, Minimize, Maximize, a separator
// and Close (Alt+F4), with the SC_ commands. It opens by Alt+Space (and by Alt or F10 when the
// window has no bar) and by a press on the system-menu box; WM_INITMENUPOPUP tells it by 1 in
// the high word of lParam, WM_MENUSELECT by MF_SYSMENU, and a chosen item is posted as
// WM_SYSCOMMAND. Each opening greys what the window's state does not allow.

// The window's own copy, which the program may change (append, delete, grey) and which is
// destroyed with the window; `revert` throws the copy away (the next call makes a fresh one)
// and returns 0. 0 for a window without WS_SYSMENU.
MenuHandle get_system_menu(WindowHandle hwnd, bool revert);
// Runs the system menu of `hwnd`; `keyboard` selects its first item.
void track_system_menu(WindowHandle hwnd, bool keyboard);

// Whether a menu loop is running, and the popup windows it shows (deepest last), for tests.
bool in_menu_loop();
std::vector<WindowHandle> menu_popup_windows();
// Where item `position` of a shown popup lies, in screen coordinates (empty when not shown).
Rect popup_item_rect(MenuHandle menu, int position);

// ---- Accelerators ----

inline constexpr std::uint8_t FVIRTKEY = 0x01;
inline constexpr std::uint8_t FNOINVERT = 0x02;
inline constexpr std::uint8_t FSHIFT = 0x04;
inline constexpr std::uint8_t FCONTROL = 0x08;
inline constexpr std::uint8_t FALT = 0x10;

struct Accelerator {
  std::uint8_t flags = 0;  // FVIRTKEY: `key` is a virtual key, else a character (WM_CHAR)
  std::uint16_t key = 0;
  std::uint16_t command = 0;
};

AccelHandle create_accelerator_table(std::span<const Accelerator> entries);
bool destroy_accelerator_table(AccelHandle table);
std::vector<Accelerator> accelerator_entries(AccelHandle table);
// When `msg` (a key-down or character message) matches an entry, sends WM_COMMAND (wParam the
// command, lParam high word 1) to `hwnd` and returns true. A command that is an item of the
// window's bar gets WM_INITMENU / WM_INITMENUPOPUP first; when that item is greyed or disabled
// nothing is sent, and the key still counts as translated.
bool translate_accelerator(WindowHandle hwnd, AccelHandle table, const Message& msg);

// Every menu and accelerator table goes; no loop runs.
void reset_menu_state();

}  // namespace z5::platform
