// The main window's menu bar: the standard menus from the menu texts of the string table, the
// application's installed menus from its menu formats, and the menus the menu owner adds.
//
// The bar is always built again from scratch. While it is built the accelerators of the menu
// lines are collected into the accelerator table the message filter searches, and menu
// commands come back here to be routed by their number:
//   6000 + 100 × m + n   line n of installed menu m (0: the current menu) pushes procedure n
//   5900-5999            the "Recent Formats" entries
//   5000-5899            the Commands menu, OK and Cancel of data entry
//   2000-4999            the menus of windows
//   below 2000           the fixed commands, else the dispatcher
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/message.h"

namespace z5::shell {

inline constexpr int kInstalledMenus = 12;
inline constexpr int kMaxAccelerators = 50;
inline constexpr int kFixedAccelerators = 5;
inline constexpr int kMaxMenuLines = 20;  // line 0 is the title
inline constexpr int kFirstInstalledCommand = 6000;
inline constexpr int kFirstRecentCommand = 5900;
inline constexpr int kFirstCommandsMenuCommand = 5000;
inline constexpr int kFirstWindowMenuCommand = 2000;
inline constexpr int kLastWindowMenuCommand = 4999;

// Key modifiers of an accelerator key (the low byte is the virtual key).
inline constexpr std::uint16_t kAccelShift = 0x200;
inline constexpr std::uint16_t kAccelCtrl = 0x400;
inline constexpr std::uint16_t kAccelAlt = 0x800;

// Standard menu bases (title text; the lines follow from base + 1).
inline constexpr int kFileMenuBase = 100;
inline constexpr int kEditMenuBase = 120;
inline constexpr int kDesignMenuBase = 140;
inline constexpr int kDefaultsMenuBase = 160;
inline constexpr int kUtilitiesMenuBase = 180;
inline constexpr int kHelpMenuBase = 200;
inline constexpr int kCommandsMenuBase = 8020;
inline constexpr std::uint16_t kHelpMenuMarker = 209;  // the command that tells the Help menu

// Menu-line flag bits of a menu format's line object.
inline constexpr std::uint16_t kLineNeedsRecord = 1u << 9;
inline constexpr std::uint16_t kLineDisabled = 1u << 10;
inline constexpr std::uint16_t kLineChecked = 1u << 11;
inline constexpr std::uint16_t kLineClears = 1u << 12;

struct AcceleratorEntry {
  std::uint16_t position = 0;  // bar position (1 the first menu) of the menu holding it; 0 none
  std::uint16_t command = 0;
  std::uint16_t key = 0;
  bool disabled = false;
};

struct InstalledMenu {
  std::uint16_t first_block = 0;  // 0: no menu
  std::uint32_t disabled = 0xFFFFFFFFu;  // all bits before the first build
  std::uint32_t checked = 0;
  std::uint32_t effective = 0;  // the lines disabled at the last build
  std::uint32_t clearing = 0;   // the lines that end the running procedures first
};

struct MenuOptions {
  bool file_on = true;
  bool edit_on = true;
  bool design_on = false;
  bool defaults_on = false;
  bool utilities_on = false;
  bool commands_on = false;
  bool all_disabled = false;
  int file_replacement = 0;  // installed menu number, 0 none, -1 pending
  int edit_replacement = 0;
  int stay_count = 0;
  int menu_count = 0;
  bool current_record = false;  // the main file's current-record flag at the last build
  bool rebuild_wanted = false;
  std::uint32_t about_procedure = 0;  // format in the low word, procedure in the high word
  // The program options the Defaults menu checks.
  bool automatic_names_window = false;
  bool shared_pictures = false;
  bool use_ems = false;
  bool translate_io = true;
};

struct RecentFormat {
  std::uint8_t id = 0;  // 1-63: command 5900 + id
  std::uint8_t kind = 0;
  std::uint16_t first_block = 0;
};

// What the bar needs of other subsystems; the stand-in beside each is used when it is empty.
struct MenuBarHooks {
  std::function<bool()> application_open;         // Stand-in: the application layer's answer
  std::function<bool()> bound_application;        // Stand-in: false
  std::function<bool()> multi_user;               // Stand-in: false
  // Items 40 and 41 leave the bar: the opened application runs in run-time mode. "Examine
  // application file" (1300) stays: its tools work on the open file.
  std::function<bool()> lock_design_toggles;      // Stand-in: false
  std::function<int()> user_level;                // password level (-1 none yet). Stand-in: 0
  std::function<std::uint16_t()> user_access_mask;  // a set bit denies. Stand-in: 0
  std::function<bool()> help_file_exists;         // Stand-in: false
  std::function<bool()> long_menus;               // settings byte 131. Stand-in: false
  std::function<bool()> run_dialog_has_programs;  // WIN.INI maps a Run choice. Stand-in: false
  std::function<bool()> ems_present;              // Stand-in: false
  std::function<int()> character_cell_height;     // Stand-in: 12
  // The external routine's ProgramMessage 1164: the number of menus it added, or nothing
  // when it did not consume the message. Stand-in: no routine.
  std::function<std::optional<int>(platform::MenuHandle bar, int menus_before_help)> external_menus;
  // A format cannot be altered (format_number_changed). Stand-in: protected.
  std::function<bool(std::uint16_t first_block)> format_protected;
  // Scratch buffer 2 claimed for the Commands menu unless held under owner tag 41.
  std::function<void()> claim_commands_scratch;   // Stand-in: nothing
  std::function<void()> show_wait_cursor;         // Stand-in: nothing
  // A recent format's name and the opening of a chosen entry (4 plain, 5 with Shift).
  std::function<std::string(std::uint16_t first_block)> format_name;  // Stand-in: empty
  std::function<void(const RecentFormat&, bool shift)> open_recent_format;  // Stand-in: nothing
  // Command 49: the current user window's format in design. Stand-in: nothing.
  std::function<void()> design_current_window;
  // Command 66 with the application semaphore: false when it was not obtained. Stand-in:
  // the option is toggled without storing it.
  std::function<bool(bool shared)> store_shared_pictures;
};

MenuBarHooks& menu_bar_hooks();
MenuOptions& menu_options();
InstalledMenu& installed_menu(int number);  // 1-12
std::uint16_t& current_menu_format();       // menu number 0
const std::vector<AcceleratorEntry>& accelerator_table();
const std::vector<RecentFormat>& recent_formats();
platform::MenuHandle menu_bar();

// ---- Building ----

void rebuild_menu_bar();
// Adds standard menu `base`; its bar position (1 the first).
int build_standard_menu(int base);
void add_menu_line(int position, platform::MenuHandle menu, std::size_t maximum, std::string text);
// Turns the "\" suffix of `text` into TAB and the shown key and collects the accelerator; the
// key, or nothing when the text has none.
std::optional<std::uint16_t> parse_accelerator_suffix(int position, std::uint16_t command, bool disabled,
                                                      std::size_t maximum, std::string& text);
void build_installed_menu_bar(int number);
void trim_installed_menus(bool draw);
void grey_all_menus();
void drop_menu_accelerators(int position);
void set_about_menu_text(std::uint16_t format, int procedure);
// Where a new menu goes: before the Help menu when the bar ends with it, else at the end.
int menu_insert_position();

// ---- Recent formats ----

void update_recent_formats(int operation, std::uint32_t value);
// Value of operations 1-3: the format's first block and kind.
inline constexpr std::uint32_t recent_format_value(std::uint16_t first_block, std::uint8_t kind) {
  return first_block | (static_cast<std::uint32_t>(kind) << 16);
}

// ---- Commands ----

void route_menu_command(int command, platform::LParam lparam, bool shift);
int run_fixed_menu_command(int command);
// True when the command was not run (its line is missing or disabled).
bool run_menu_command_if_enabled(int command, platform::LParam lparam);
// The accelerator entry of a key, last entry first; its menu title is highlighted until the
// command has run.
std::optional<AcceleratorEntry> find_menu_accelerator(std::uint16_t key);

// ---- The installed menus ----

// Installs a menu format as menu `number` (1-12); the bar is rebuilt at the next idle step.
void install_menu(int number, std::uint16_t first_block);
void remove_menu(int number);
void clear_installed_menus();

// Fills the hooks of the dispatcher, the main loop, the fatal path, the message filter, the
// window table and the application layer with the menu bar's routines.
void install_menu_bar_hooks();

void reset_menu_bar_state();

}  // namespace z5::shell
