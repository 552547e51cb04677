// The current application: opening and closing it, its configuration formats, the settings it
// keeps in its own file, and the program's settings record of "zelpa5.inf".
//
// Opening checks the file already placed in file slot 0, reads the settings format (the one
// whose chain begins at block 1), loads or creates the font tables ("#WFONTS", "#RFONTS") and
// the Macintosh character map ("#MACMAP"), reads the colour table ("#COLORS"), installs the
// "STARTUP" menu and builds the file table of the application's file formats. All of it runs
// under the application semaphore, so no other workstation changes formats between the check
// of block 0 and the loading of the configuration.
//
// What opening and closing do in the layers above goes through five services, each named by
// what this layer needs of it: the shell (keys, menus, the procedure stack, the main window),
// the languages (the lists and the semaphores the procedures took), the reports and data
// exchange, the data-file layer's file table and its open data files. The program's wiring
// installs the first three; the data-file layer installs its own two at its set-up. A service
// nobody installed throws ServiceMissing at its first call rather than doing nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/support/services.h"
#include "platform/os/files.h"

namespace z5::appfile {

// Procedure levels the opening pushes.
inline constexpr int kLevelUserPassword = 32;
inline constexpr int kLevelMenuProcedure = 6000;  // + procedure number; procedure 0 here

// ---- The settings format of an application (the chain that begins at block 1) ----

inline constexpr std::uint16_t kSettingsFirstBlock = 1;
inline constexpr std::uint16_t kSettingsPart0Offset = 192;
inline constexpr std::size_t kSetRuntime = 24;        // byte
inline constexpr std::size_t kSetStampModulus = 26;   // 32-bit
inline constexpr std::size_t kSetAccessMasks = 32;    // 16-bit per user 1-8
inline constexpr std::size_t kSetPasswords = 48;      // 16 bytes per user 0-8 (0 the master)
inline constexpr std::size_t kPasswordField = 16;
inline constexpr int kUserCount = 8;
inline constexpr int kMaxPasswordLength = 15;

struct ApplicationSettings {
  bool runtime = false;            // byte 24: the application runs in run-time mode
  std::uint32_t stamp_modulus = 0;
  std::array<std::uint16_t, kUserCount> access_masks{};  // user n at [n − 1]; a set bit denies
  std::array<std::string, kUserCount + 1> passwords;     // [0] the master password
  // The master password's length byte doubles as "ask the user's password at opening".
  bool password_asked() const { return !passwords[0].empty(); }
};

// Reads the settings from the format image of the settings format (at least 192 bytes; a
// shorter image is fatal 1056). Passwords are cut at 15 characters.
ApplicationSettings parse_application_settings(std::span<const std::uint8_t> image);
// Writes the access masks and passwords (cut at 15, upper-cased) into the image.
void store_application_settings(std::span<std::uint8_t> image, const ApplicationSettings& settings);
// The settings of the current application file, read from its settings format.
ApplicationSettings read_application_settings();
// Stores the access masks and passwords of `settings` in the current application's settings
// format and saves it; 0 or save_format's message number.
int write_application_settings(const ApplicationSettings& settings);

// ---- Font tables ----

inline constexpr int kFontEntries = 16;
inline constexpr std::size_t kFontEntrySize = 30;
inline constexpr std::size_t kFontFaceField = 28;  // length-prefixed, zero-padded
inline constexpr std::size_t kFontEntriesSize = kFontEntries * kFontEntrySize;  // 480
inline constexpr std::size_t kFontTableSize = kFontEntriesSize + kFontEntries;  // 496
inline constexpr std::uint16_t kFontFormatPart0 = 504;
inline constexpr std::uint16_t kMacMapFormatPart0 = 280;
inline constexpr std::size_t kConfigurationData = 24;  // where a configuration format's data begin
inline constexpr std::uint8_t kDefaultPointSize = 10;

// The 16 entries as stored (30 bytes each: face, point size, pitch and family), then one
// character-set byte per entry.
using FontTable = std::array<std::uint8_t, kFontTableSize>;

struct FontTableEntry {
  std::string face;  // at most 27 characters
  std::uint8_t point_size = 0;
  std::uint8_t pitch_and_family = 0;
  std::uint8_t charset = 0;
};
FontTableEntry font_table_entry(const FontTable& table, int entry);
void set_font_table_entry(FontTable& table, int entry, const FontTableEntry& value);

// Window table (0) or report table (1) of the current application.
FontTable& font_table(int table);
// The names of the formats the two tables are kept in.
const char* font_format_name(int table);  // "#WFONTS", "#RFONTS"
// The default entries a new table gets (point size 10, no character set yet).
FontTable default_font_table(int table);

// Loads both tables, creating a missing format with the defaults; false when a format could
// not be made (no room).
bool load_font_tables();
// Loads the colour table into colours 1-15 of the settings record when "#COLORS" exists.
// "#COLORS" holds in part 0 the number of colours (16-bit), then colours 1, 2, ... of 4 bytes.
void load_color_table();
// Writes colours 1-15 of the settings record into "#COLORS" (the count 15, then the colours),
// adding the format when the application has none; false when it could not be added or saved,
// or a format of another kind holds the name.
bool store_color_table();
// Loads or creates "#MACMAP" when the application uses its own Macintosh map; false when it
// could not be made.
bool load_mac_map();
// Installs the "STARTUP" menu and pushes its procedure 0; false (1108 shown) when the menu is
// missing and the run-time or the multi-user mode needs it.
bool install_startup_menu();

// The application's own Macintosh map as loaded (identity until then).
const CharacterMap& application_mac_map();

// ---- Opening and closing ----

// A beep, then a system-modal error box with the message and the program's caption.
void show_open_error(int message);

// Makes the application file already open in file slot 0 the current application; false
// when it failed (the message has been shown). The caller closes slot 0 after a failure.
bool open_application_file();
// Whether the file open as `handle` starts as an application file of this level does (its
// directory's first block): what switching applications checks before it closes the running
// one, so that a file that is no application never leaves the program without one.
bool starts_as_application_file(platform::DosHandle handle);
// Opens the existing file `name` into slot 0 and makes it the current application. It never
// creates, truncates or deletes a file: a name that does not exist gives the slot's open
// error. After a failure slot 0 is closed again.
bool open_application(std::string_view name);
// Closes the current application; `ending` closes the program's own resources as well and
// writes the settings record back into the settings file.
void close_application(bool ending);
bool application_open();

// Makes slot 12 (second file) or slot 0 the current application file for all format access.
void select_application_file(bool second_file);

// What opening took from the application.
struct OpenApplicationInfo {
  bool shared_pictures = false;  // block 0 byte 36
  bool own_mac_map = false;      // block 0 byte 37
  bool runtime = false;          // the run-time mode of the open application
  bool password_asked = false;   // the user's password is asked (procedure level 32 pushed)
  std::string name;              // the name recorded in the settings record
};
const OpenApplicationInfo& open_application_info();

// The name the settings record keeps for an application file: the last component of its
// path, without its extension (the part from its last "."), at most 79 characters.
std::string application_name_of(std::string_view file_name);

// ---- What the layers above do during opening and closing ----

struct KeysHeld {
  bool ctrl = false;
  bool alt = false;
};

// What opening and closing need of the shell: the keys held, the menus, the procedure stack,
// the main window and what it draws with, and the program's own text that places a bound
// application.
class ApplicationShell {
 public:
  virtual ~ApplicationShell() = default;
  // Ctrl and Alt held at this moment.
  virtual KeysHeld keys_held() = 0;
  // Whether the multi-user mode may be switched on.
  virtual bool multi_user_permitted() = 0;
  // The procedure flag and the settings each application starts with afresh.
  virtual void reset_shell_flags() = 0;
  virtual void install_menu(int slot, std::uint16_t first_block) = 0;
  virtual void push_procedure_level(int level, std::uint32_t argument) = 0;
  // The 12 installed menus and the procedure stack.
  virtual void clear_menus_and_procedures() = 0;
  virtual void remove_installed_menu_items() = 0;
  virtual void set_main_title(const std::string& title) = 0;
  virtual void restore_about_menu() = 0;
  // The cached pens and font metrics.
  virtual void free_drawing_caches() = 0;
  // Resource text 80: the bound application's offset and its companion file.
  virtual std::string bound_application_text() = 0;
};
extern support::ServiceSlot<ApplicationShell> application_shell;

// What opening and closing need of the languages: the eight lists and the semaphores the
// procedures took.
class ApplicationLanguages {
 public:
  virtual ~ApplicationLanguages() = default;
  // The eight lists cleared, with their default columns.
  virtual void reset_lists() = 0;
  // The eight lists' line blocks given back (their columns stay).
  virtual void free_list_blocks() = 0;
  // Every record semaphore and the data-file semaphore this workstation holds.
  virtual void release_record_semaphores() = 0;
};
extern support::ServiceSlot<ApplicationLanguages> application_languages;

// What closing needs of the reports and the data exchange.
class ApplicationExchange {
 public:
  virtual ~ApplicationExchange() = default;
  // Every DDE channel.
  virtual void reset_all_channels() = 0;
  virtual void close_report_destination() = 0;
  virtual void unload_all_external_routines() = 0;
  virtual void close_all_remote_channels() = 0;
  virtual void free_all_transfer_buffers() = 0;
  virtual void delete_printer_dc() = 0;
};
extern support::ServiceSlot<ApplicationExchange> application_exchange;

// What the application needs of the data-file layer's file table: the files the application's
// file formats describe.
class ApplicationFileTable {
 public:
  virtual ~ApplicationFileTable() = default;
  // The file table built from the file formats of the current application file.
  virtual void load_file_slots() = 0;
  // The control blocks of files 1-99.
  virtual void drop_file_control_blocks() = 0;
};
extern support::ServiceSlot<ApplicationFileTable> application_file_table;

// What the application needs of the open data files.
class ApplicationDataFiles {
 public:
  virtual ~ApplicationDataFiles() = default;
  virtual void close_data_files() = 0;
  // Whether the open data file keeps a Macintosh map of its own.
  virtual bool data_file_has_mac_map() = 0;
};
extern support::ServiceSlot<ApplicationDataFiles> application_data_files;

// ---- The settings record of "zelpa5.inf" ----

inline constexpr std::size_t kSettingsRecordSize = 512;
inline constexpr std::uint16_t kSettingsRecordValid = 23;
inline constexpr std::size_t kRecLastApplication = 8;   // 80 bytes, length-prefixed, at most 79
inline constexpr std::size_t kRecLastApplicationSize = 80;
inline constexpr std::size_t kRecColors0to7 = 88;       // 4 bytes per colour
inline constexpr std::size_t kRecPageSettings = 120;    // 4 × 16-bit
inline constexpr std::size_t kRecMeasureUnit = 128;     // 1 centimetres, 0 inches
inline constexpr std::size_t kRecOption129 = 129;
inline constexpr std::size_t kRecAutomaticNames = 130;
inline constexpr std::size_t kRecOption131 = 131;
inline constexpr std::size_t kRecColors8to15 = 132;
inline constexpr std::size_t kRecPortName = 164;        // 6 bytes, length-prefixed, at most 5
inline constexpr std::size_t kRecPortSettings = 170;    // 16-bit and 3 bytes
inline constexpr std::size_t kFreshRecordBytes = 230;
inline constexpr int kColorCount = 16;

using SettingsRecord = std::array<std::uint8_t, kSettingsRecordSize>;

SettingsRecord& settings_record();
bool settings_record_valid();
// Where colour n (0-15) of the ColorTable lies in the record.
constexpr std::size_t color_offset(int n) { return n < 8 ? kRecColors0to7 + 4 * n : kRecColors8to15 + 4 * (n - 8); }
std::uint32_t settings_color(int n);
void set_settings_color(int n, std::uint32_t rgb);
// The record of a first start: the first 230 bytes cleared, word 0 = 23, byte 129 = 1 and the
// 15 default colours (colour i from the bits of i − 1: red, green, blue, and 128 added to all
// three). The other bytes are kept.
void make_fresh_settings_record();
std::uint32_t default_color(int n);

// Reads the first 512 bytes of the settings file into the record (a shorter file leaves the
// rest zero); 0, or the DOS error when the file was not found.
int read_settings_record();
// Writes the record at offset 0 of the settings file when the record is valid and the file
// can be found; true when it was written.
bool write_settings_record();

// The program options kept in bytes 128-130: taken from the record at start-up and put back
// when the program ends.
void take_settings_options();
void store_settings_options();
std::uint8_t program_option_129();
bool automatic_names_window();
void set_automatic_names_window(bool on);

// Forgets the application, the record and the options.
void reset_application_state();

}  // namespace z5::appfile
