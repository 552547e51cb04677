// The test commands, which answer a question about records, menus, windows, files, programs
// and other workstations in the procedure flag, and the commands that change the installed
// menus' lines, the fields of the front user window, the main and top window titles, the
// About procedure and the program's switches.
//
// Every change is recorded for reversal first, with the command's number as the record kind:
//   280-283  A the menu's first block, B the line
//   284, 285, 288, 289, 294, 295   the kind alone
//   286, 287, 297, 298  A the window's argument, B first + 256 × last, the fields' states
//   290      A the About procedure before (format in the low word, procedure in the high)
//   291      the main window's title before, as the data
//   292      A the Design switch, B the Commands switch (Defaults and Utilities follow Design)
//   293, 299 A the switch before
//   296      A the window's argument, the title before as the data
//   243      a hold of "Test for only one user", released when the level that took it ends
// The menus and windows live in the shell; what these commands read and change of them goes
// through MenuWindowServices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// The line sets of one installed menu (bit n = line n).
struct MenuLineSets {
  std::uint32_t disabled = 0;
  std::uint32_t checked = 0;
  std::uint32_t effective = 0;  // the lines disabled at the last build of the bar
};

enum class MenuLineSet { kDisabled, kChecked };

// The Design, Commands, Defaults and Utilities menus' switches.
struct DesignMenus {
  bool design = false;
  bool commands = false;
  bool defaults = false;
  bool utilities = false;
};

// What these commands need of the menu bar and the user windows (a service, installed by the
// program's wiring). Windows are named by their open-window slot (1-24).
class MenuWindowServices {
 public:
  virtual ~MenuWindowServices() = default;

  // ---- The installed menus (entries 1-12) ----
  // The sets of the entry that holds the menu format `first_block`; nullopt when none does.
  virtual std::optional<MenuLineSets> installed_menu_lines(std::uint16_t first_block) = 0;
  // Makes line `line`'s bit of one set `on`; true when it changed (the bar is then to be
  // built again). False when no entry holds the menu.
  virtual bool set_menu_line(std::uint16_t first_block, MenuLineSet set, int line, bool on) = 0;
  // Builds the bar again when a rebuild is wanted, so that the effective sets are current.
  virtual void rebuild_pending_menu_bar() = 0;
  // Whether standard menu n (find_standard_menu's numbers 1-6) is on.
  virtual bool standard_menu_on(int menu) = 0;
  virtual bool all_menus_disabled() = 0;
  // Sets the switch and asks for the bar to be built again.
  virtual void set_all_menus_disabled(bool disabled) = 0;
  virtual DesignMenus design_menus() = 0;
  // Sets the switches and asks for the bar to be built again.
  virtual void set_design_menus(const DesignMenus& menus) = 0;
  // Format in the low word, procedure in the high word; 0 the program's own About.
  virtual std::uint32_t about_procedure() = 0;
  // The About line shows line `procedure` of the menu `format` and runs its procedure
  // (format 0: the program's own About).
  virtual void set_about_procedure(std::uint16_t format, int procedure) = 0;

  // ---- Program switches the menus show ----
  virtual bool expanded_memory_used() = 0;
  virtual bool translate_input_output() = 0;
  // Each sets its switch and, when it changed, asks for the bar to be built again.
  virtual void set_expanded_memory_used(bool on) = 0;
  virtual void set_translate_input_output(bool on) = 0;

  // ---- The user windows ----
  // The user window nearest the front, 0 when none is open.
  virtual int front_user_window() = 0;
  // The open user window showing the window format `first_block`, 0 when none.
  virtual int user_window_of_format(std::uint16_t first_block) = 0;
  // The window's argument (its format's first block).
  virtual std::uint16_t window_argument(int slot) = 0;
  virtual int field_count(int slot) = 0;
  // Field n's state byte (1 to the field count).
  virtual std::uint8_t field_state(int slot, int field) = 0;
  virtual void set_field_state(int slot, int field, std::uint8_t state) = 0;
  // Fields first to last shown or hidden as their states now say.
  virtual void redraw_field_visibility(int slot, int first, int last) = 0;
  // The next entry-mode setting is applied to the window and keeps its current field.
  virtual void keep_field_at_next_mode(int slot) = 0;
  // Fields first to last can no longer take the keyboard: when the window's current field
  // lies among them, the current window puts the focus on itself and another window forgets
  // its saved field.
  virtual void leave_fields(int slot, int first, int last) = 0;
  virtual std::string window_title(int slot) = 0;
  virtual void set_window_title(int slot, const std::string& title) = 0;

  // ---- The main window ----
  virtual std::string main_title() = 0;
  virtual void set_main_title(const std::string& title) = 0;
  // The active window is not the main window.
  virtual bool running_in_background() = 0;
};
extern support::ServiceSlot<MenuWindowServices> menu_window_services;

// ---- Handlers ----

// Commands 240-252; 253-259 leave the flag as it was.
void run_test_command(CommandLine& line);
// Commands 280-299.
void run_menu_field_command(CommandLine& line);

// Installs the handlers above and the undo of their record kinds.
void install_menu_field_command_handlers();

// ---- Switches ----

// Enter and Escape press a user window's OK and Cancel buttons (on when an application opens).
bool enter_escape_keys_enabled();
void set_enter_escape_keys_enabled(bool on);

// An application opens: the enter and escape keys work again.
void start_application_menu_field_commands();

void reset_menu_field_commands_state();

}  // namespace z5::proc
