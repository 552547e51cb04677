// The program's entry and exit: the one-time initialisation, the configuration from the
// command line and WIN.INI, the start-up and the orderly end.
//
// program_main runs the whole program: it initialises, opens the application named on the
// command line, builds the menu bar, pushes the start-up box (window 11, once the system
// dialogs give it its contents) and runs the main loop until the quit message; its result is
// the quit message's code. The shutdown itself runs in
// the main window's procedure (WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION, WM_DESTROY); what
// it needs of this module are refuse_close_while_busy and the hooks installed at start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/message.h"

namespace z5::shell {

// ---- Texts the start-up uses (besides the named ones) ----

inline constexpr int kTextPrintMapFirst = 20000;
inline constexpr int kTextPrintMapLast = 20015;

inline constexpr int kStartupBoxLevel = 11;

// ---- Program-wide values set at start ----

struct ProgramValues {
  std::uint16_t windows_version = 0;  // low byte major, high byte minor
  int loop_lock_tics = 150;
  bool multi_user = false;  // off until WIN.INI or the command line switch it on
  bool use_ems = false;
  bool untranslated_data = false;  // "/A"
  std::int32_t bound_offset = 0;
  bool bound = false;
  bool application_open = false;
  bool mouse_present = false;
  bool module_absent = false;
  // The display and the system font's cell.
  int pixels_x = 96;
  int pixels_y = 96;
  int pixels_x_tenth = 10;  // (x + 5) / 10
  bool high_resolution = true;
  int cell_height = 16;
  int cell_width = 8;
  // National texts.
  std::string yes_word = "YES";
  std::string no_word = "NO";
  std::string months;
  std::string special_letters;
  std::string date_format;
  std::string time_format;
  char argument_separator = ',';
  char decimal_char = '.';
  char thousands_char = ',';
  // The name the application was opened under (empty when none).
  std::string application_file;
};

const ProgramValues& program_values();
ProgramValues& mutable_program_values();

// ---- The command line ----

// One word of the command line. On this system a word that holds a "/" and names an existing
// file or folder (as written or with ".DAP"), or a file in an existing folder other than the
// root, is a path: it is kept whole and in its case, and never taken for a switch.
struct CommandWord {
  std::string text;
  bool path = false;
};

// What the command line asks for, before anything is opened.
struct CommandLineRequest {
  std::optional<bool> multi_user;  // "/M" on, "/S" off (both: off, "/S" is applied last)
  bool no_ems = false;             // "/N"
  bool untranslated_data = false;  // "/A"
  std::string application;         // empty: run without an application
};

// The words of the program's arguments (argv[1] and on), each marked as a path or not.
std::vector<CommandWord> command_words(std::span<const std::string> arguments);
// The rules of the command line over its words: the switches, the other "/" words removed,
// a first word beginning with ":" skipped, the application's name with ".DAP" added when its
// last part holds no ".". The name keeps its case.
CommandLineRequest read_command_line(std::span<const CommandWord> words);
// The same over one line of text, as a single string (no word is a path).
CommandLineRequest read_command_line(std::string_view line);

// Applies the request (the switches override WIN.INI) and opens the named application;
// false when an application was named and could not be opened (its message has been shown).
bool parse_command_line(const CommandLineRequest& request);

// ---- The settings ----

// [extensions], [ZELPA5] "looplocktics", "ems", "multiuser" and the print-map section.
void read_profile_settings();
// The bound-application offset from the leading digits of text 80.
bool read_bound_application_offset();
bool open_bound_application();

// Quit to a Zelpa 5 application: `name` is the prepared name (upper-cased, ".DAP" in it).
// False, with the old name kept, when the file is found neither as named nor along ZELPA5.
bool quit_to_application(const std::string& name);
// The undo of a current record takes its lock again where records are locked at all.
bool retake_record_lock(int file);

// A beep and an error box with the text on the main window.
void show_startup_error(int text);
// The same with "$" replaced by the settings file's name.
void show_configuration_error(int text);

// Fills the hooks of the shell's own layer and below that the shell joins itself (the fatal
// path, the application and data-file installs, the dispatcher's main-loop hooks). The
// services of every layer are the program's wiring's (program/wiring.h), installed before
// this runs. Safe to call again.
void install_program_hooks();

// The one-time initialisation in its order; false ends the program.
bool initialise_program(bool first_instance, int show_command, const CommandLineRequest& request);
bool create_main_window(int show_command);
void measure_system_font();

// What closing the main window asks while the program is busy (not waiting in the main loop):
// every dirty block written back, "Zelpa 5 is working and cannot be closed" shown, true. When
// the loop is waiting: idle messages off for good, false (the close goes on).
bool refuse_close_while_busy();

// ---- The whole program ----

struct ProgramOptions {
  std::vector<std::string> arguments;  // argv[1] and on
  int show_command = 1;                // SW_SHOWNORMAL
  // Called once the start-up is done and the main loop has settled for the first time (the
  // start-up box open, the start-up procedure run): the headless program saves its screen.
  std::function<void()> on_settled;
  // Ends the program once it has settled (the headless run), instead of waiting for input.
  bool end_when_settled = false;
};

// Start to quit; the quit message's code, or 1 when the start-up failed. The services must be
// installed already (program::run_program does both).
int program_main(const ProgramOptions& options);

void reset_program_state();

}  // namespace z5::shell
