// The one way the program acts on a named format: act_on_format, the current format of each
// kind, the installed menus' table, and the deletion of a format with what must forget it.
//
// Kinds: 1 file formats, 2 windows, 3 reports, 4 search formats, 5 menus. The current format of
// kind 5 is the current menu (menu number 0 of the menu bar).
//
// Actions of act_on_format by kind (10 is 1 after the other design windows are closed):
//   kind  0                1           2                 3                 4
//   1     nothing          edit (300)  nothing           nothing           nothing
//   2     open (5060)      edit (400)  close one window  close all         nothing
//   3     print (5100)     edit (500)  parameters (610)  sort fields (620) nothing
//   4     accept           edit (600)  no current search nothing           nothing
//   5     install          edit (200)  remove            remove final      remove all
// The numbers are the procedure levels pushed; they run at the main loop's next idle step.
#pragma once

#include <cstdint>

namespace z5::shell {

inline constexpr int kFileFormatKind = 1;
inline constexpr int kWindowKind = 2;
inline constexpr int kReportKind = 3;
inline constexpr int kSearchKind = 4;
inline constexpr int kMenuKind = 5;

std::uint16_t current_format(int kind);
// Asks for the menu bar to be built again.
void set_current_format(int kind, std::uint16_t first_block);

// True when the action pushed a level that replaces the caller's window (an editor or an
// opened window). Refusals (no access, a protected format) are shown; the result is false.
bool act_on_format(int action, int kind, std::uint16_t first_block);

// The installed-menu table: the entry a menu went into, 0 when all twelve were in use (the
// refusal said); removing one moves the later entries down.
int install_menu_format(std::uint16_t first_block);
void remove_menu_format(std::uint16_t first_block);
void remove_final_menu();
void remove_all_menus();

// Why the format may not be deleted (a text number), 0 when it may.
int format_deletion_refusal(int kind, std::uint16_t first_block);
// Deletes the format after its refusals (shown) and, with `ask`, the question; true when it is
// gone. Nothing keeps it afterwards: the current format of its kind, the recent formats, the
// timer procedure and the About procedure forget it.
bool delete_format(int kind, std::uint16_t first_block, bool ask);
// What a deleted format must no longer be named by.
void forget_format(std::uint16_t first_block);

void reset_format_actions_state();

}  // namespace z5::shell
