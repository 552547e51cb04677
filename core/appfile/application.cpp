#include "core/appfile/application.h"

#include <algorithm>
#include <cstring>

#include "core/appfile/app_journal.h"
#include "core/appfile/bound_application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::appfile {

support::ServiceSlot<ApplicationShell> application_shell{"appfile.application_shell"};
support::ServiceSlot<ApplicationLanguages> application_languages{"appfile.application_languages"};
support::ServiceSlot<ApplicationExchange> application_exchange{"appfile.application_exchange"};
support::ServiceSlot<ApplicationFileTable> application_file_table{"appfile.file_table"};
support::ServiceSlot<ApplicationDataFiles> application_data_files{"appfile.data_files"};

namespace {

namespace sp = z5::support;
namespace pf = z5::platform;

constexpr int kShownAlready = -1;  // the failure's message has been shown
constexpr int kSecondFileSlot = 12;
constexpr std::uint32_t kShareProbeOffset = 512;
constexpr int kScratchBuffers = 4;
constexpr int kStartupMenuSlot = 1;
constexpr std::size_t kColorSize = 4;

struct ApplicationState {
  bool open = false;
  OpenApplicationInfo info;
  std::array<FontTable, 2> fonts{};
  // The 480 bytes of each table as its format held them at opening (or as they were made):
  // closing writes a table back only when it differs, so a workstation that did not change
  // its fonts never overwrites what another one saved meanwhile.
  std::array<std::array<std::uint8_t, kFontEntriesSize>, 2> stored_fonts{};
  CharacterMap mac_map = identity_char_map();
  SettingsRecord record{};
  std::uint8_t option129 = 0;
  std::uint8_t automatic_names = 0;
};

ApplicationState& state() {
  static ApplicationState s;
  return s;
}

// ---- Small helpers ----

// The format's total size, checked to lie inside the memory that holds it.
std::uint64_t checked_total(std::span<const std::uint8_t> image) {
  const std::uint64_t total = FormatHeader::read(image).total();
  if (total > image.size()) sp::fatal_error(texts::kTextBadInformationPointer);
  return total;
}

// Copies `out.size()` bytes from offset 24 of a loaded configuration format. A format too short
// to hold them is damaged.
void copy_configuration_data(int slot, std::span<std::uint8_t> out) {
  const auto& image = format_image(slot);
  if (checked_total(image) < kConfigurationData + out.size()) sp::fatal_error(texts::kTextBadInformationPointer);
  std::copy_n(image.begin() + kConfigurationData, out.size(), out.begin());
}

// Loads the format at `first_block`, copies the configuration data out and discards it.
void read_configuration_format(std::uint16_t first_block, std::span<std::uint8_t> out) {
  int slot = 0;
  {
    FormatUse use(first_block);
    slot = use.slot();
    copy_configuration_data(slot, out);
  }
  discard_format(slot);
}

// Adds a configuration format whose data (`data`) lie between offset 24 and its part 0, which
// starts at `part0_offset` and is empty. False when it could not be added or saved.
bool create_configuration_format(const char* name, std::uint8_t kind, std::uint16_t part0_offset,
                                 std::span<const std::uint8_t> data) {
  DirectoryRequest add;
  add.name = name;
  add.kind = kind;
  format_directory(kDirAdd, add);
  if (add.first_block == 0) return false;
  const int slot = load_format(add.first_block);
  use_format(slot);
  format_part_pointer(slot, 0, 0, static_cast<std::int32_t>(data.size()));
  auto& image = format_image(slot);
  image[kHdrLevel] = kCurrentLevel;
  put16(image, kHdrPart0Offset, part0_offset);
  put32(image, kHdrPartSize0, 0);
  std::copy(data.begin(), data.end(), image.begin() + kConfigurationData);
  const int saved = save_format(slot);
  end_format_use(slot);
  discard_format(slot);
  return saved == 0;
}

// Rewrites the configuration data of an existing format and saves it (a failed save is shown).
void rewrite_configuration_format(std::uint16_t first_block, std::span<const std::uint8_t> data) {
  int slot = 0;
  {
    FormatUse use(first_block);
    slot = use.slot();
    auto& image = use.image();
    if (checked_total(image) < kConfigurationData + data.size()) sp::fatal_error(texts::kTextBadInformationPointer);
    std::copy(data.begin(), data.end(), image.begin() + kConfigurationData);
    save_cached_format(slot);
  }
  discard_format(slot);
}

void find_font_charsets(int table) {
  FontTable& t = state().fonts[static_cast<std::size_t>(table)];
  std::fill(t.begin() + kFontEntriesSize, t.end(), 0);
  for (int e = 0; e < kFontEntries; ++e) {
    if (t[kFontEntrySize * static_cast<std::size_t>(e)] != 0) call_load_font_table_entry_charset(table, e);
  }
}

// Reads the table from its format, or gives it the defaults when the format is missing
// (`missing` set: the format is still to be made). False when a format of another kind holds
// the name: the table has no place to go.
bool read_font_table(int table, bool& missing) {
  auto& s = state();
  FontTable& t = s.fonts[static_cast<std::size_t>(table)];
  auto& stored = s.stored_fonts[static_cast<std::size_t>(table)];
  const DirectoryRequest found = find_format_by_name(font_format_name(table));
  missing = found.first_block == 0;
  if (!missing) {
    if (found.kind != kKindTable) return false;
    read_configuration_format(found.first_block, stored);
    std::copy(stored.begin(), stored.end(), t.begin());
    find_font_charsets(table);
    return true;
  }
  t = default_font_table(table);
  find_font_charsets(table);
  std::copy_n(t.begin(), kFontEntriesSize, stored.begin());
  return true;
}

// Makes the missing format of a table read with its defaults; false when there is no room.
bool create_font_table(int table) {
  const auto& stored = state().stored_fonts[static_cast<std::size_t>(table)];
  return create_configuration_format(font_format_name(table), kKindTable, kFontFormatPart0, std::span<const std::uint8_t>(stored));
}

// Reads "#MACMAP" when the application uses a map of its own, or builds the map a missing one
// is to be made with (`missing` set). False when a format of another kind holds the name.
bool read_mac_map(CharacterMap& map, bool& missing) {
  map = identity_char_map();
  missing = false;
  if (!state().info.own_mac_map) return true;
  const DirectoryRequest found = find_format_by_name("#MACMAP");
  if (found.first_block != 0) {
    if (found.kind != kKindMacMap) return false;
    read_configuration_format(found.first_block, map);
    return true;
  }
  // Built as though no map of the application's own were in use.
  charmap_state().app_uses_own_mac_map = false;
  build_char_mapping(map);
  charmap_state().app_uses_own_mac_map = true;
  missing = true;
  return true;
}

// Makes a missing "#MACMAP" and puts the map to use; false when there is no room for it.
bool keep_mac_map(const CharacterMap& map, bool missing) {
  auto& s = state();
  if (!s.info.own_mac_map) return true;
  if (missing && !create_configuration_format("#MACMAP", kKindMacMap, kMacMapFormatPart0, map)) return false;
  s.mac_map = map;
  if (!application_data_files().data_file_has_mac_map()) combine_application_map(map);
  return true;
}

// "#COLORS" (kind 13): part 0 holds the number of colours (16-bit), then the colours from entry
// 1 on, 4 bytes each. Colour 0 is the system's own and is never stored.
constexpr std::size_t kColorCountSize = 2;
constexpr int kStoredColors = kColorCount - 1;
constexpr std::size_t kColorTablePart0 = kColorCountSize + kColorSize * kStoredColors;  // 62

// The entries 1-15 that "#COLORS" gives (none when it is missing or of another kind).
std::vector<std::pair<int, std::uint32_t>> read_color_table() {
  std::vector<std::pair<int, std::uint32_t>> colours;
  const DirectoryRequest found = find_format_by_name("#COLORS");
  if (found.first_block == 0 || found.kind != kKindTable) return colours;
  int slot = 0;
  {
    FormatUse use(found.first_block);
    slot = use.slot();
    const auto part0 = format_part(std::span<const std::uint8_t>(use.image()), 0);
    if (part0.size() >= kColorCountSize) {
      const int count = std::min<int>(get16(part0, 0), kStoredColors);
      for (int n = 1; n <= count; ++n) {
        const std::size_t at = kColorCountSize + kColorSize * static_cast<std::size_t>(n - 1);
        if (at + kColorSize <= part0.size()) colours.emplace_back(n, get32(part0, at));
      }
    }
  }
  discard_format(slot);
  return colours;
}

void write_back_font_tables() {
  auto& s = state();
  for (int table = kWindowFontTable; table <= kReportFontTable; ++table) {
    const FontTable& t = s.fonts[static_cast<std::size_t>(table)];
    const auto& stored = s.stored_fonts[static_cast<std::size_t>(table)];
    if (std::equal(stored.begin(), stored.end(), t.begin())) continue;
    const DirectoryRequest found = find_format_by_name(font_format_name(table));
    if (found.first_block == 0 || found.kind != kKindTable) continue;
    rewrite_configuration_format(found.first_block, std::span<const std::uint8_t>(t.data(), kFontEntriesSize));
  }
}

struct StartupMenu {
  std::uint16_t first_block = 0;  // 0: none to install
};

// Finds the STARTUP menu and loads it once, so that a damaged one is met before anything is
// written: 0, or 1108 when it is missing where it is needed. `multi_user` comes in as the mode
// in force and goes out as the mode the keys held choose.
int find_startup_menu(bool& multi_user, StartupMenu& found) {
  found = StartupMenu{};
  const KeysHeld keys = application_shell().keys_held();
  const bool runtime = state().info.runtime || sp::runtime_mode();
  bool install = true;
  if (keys.ctrl) {
    multi_user = false;
    if (!keys.alt) install = runtime;
  } else if (keys.alt) {
    if (application_shell().multi_user_permitted()) multi_user = true;
  }
  std::string name;
  sp::copy_resource_text(texts::kTextStartupMenu, name);
  const DirectoryRequest menu = find_format_by_name(name);
  if (menu.first_block != 0 && menu.kind == kKindMenu) {
    { FormatUse use(menu.first_block); }
    if (install) found.first_block = menu.first_block;
    return 0;
  }
  return multi_user || runtime ? texts::kTextNoStartupMenu : 0;
}

// Installs the menu found and pushes its procedure 0.
void install_found_startup_menu(const StartupMenu& menu) {
  if (menu.first_block == 0) return;
  application_shell().install_menu(kStartupMenuSlot, menu.first_block);
  application_shell().push_procedure_level(kLevelMenuProcedure, menu.first_block);
}

int startup_menu(bool& multi_user) {
  StartupMenu menu;
  const int result = find_startup_menu(multi_user, menu);
  if (result == 0) install_found_startup_menu(menu);
  return result;
}

// Gives back what a failed or fatal opening held: the semaphore always, the companion count of
// a bound application unless the opening succeeded.
class OpeningGuard {
 public:
  OpeningGuard() = default;
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
  ~OpeningGuard() {
    if (semaphore_) sp::release_application_semaphore();
    // The opening has failed already and says so; a count left high only keeps the file
    // looking shared, which harms nothing.
    if (companion_ && !succeeded_) static_cast<void>(sp::close_companion_file());
  }
  void counted_companion() { companion_ = true; }
  void took_semaphore() { semaphore_ = true; }
  void succeeded() { succeeded_ = true; }

 private:
  bool semaphore_ = false;
  bool companion_ = false;
  bool succeeded_ = false;
};

// The companion file's full name: a bare name lies in the program's folder.
std::string companion_file_name(const std::string& name) {
  if (name.find_first_of(":\\/") != std::string::npos) return name;
  std::string folder;
  sp::program_file_path(folder);
  return folder + name;
}

// The steps of the opening under the guard; 0, kShownAlready or the message to show.
int open_steps(OpeningGuard& guard, bool& multi_user) {
  auto& s = state();
  const sp::DosHandle handle = sp::slot_handle(sp::kApplicationSlot);

  if (sp::bound_application_offset() > 0) {
    const auto bound = parse_bound_application(application_shell().bound_application_text());
    if (!bound || bound->companion.empty()) return texts::kTextApplicationFileInvalid;
    if (!sp::open_companion_file(companion_file_name(bound->companion))) return texts::kTextApplicationFileInvalid;
    guard.counted_companion();
  } else if (sp::lock_region(true, handle, kShareProbeOffset, 1) == 0) {
    sp::lock_region(false, handle, kShareProbeOffset, 1);
  } else if (sp::dos_result() == pf::kDosInvalidFunction) {
    return texts::kTextShareNotLoaded;
  }

  if (!sp::take_application_semaphore()) return texts::kTextSemaphoreInterrupted;
  guard.took_semaphore();
  // A change a crash stopped half way is undone before anything is read; a journal that is
  // not this file's, or is damaged, leaves file and journal as they are.
  if (const int refused = recover_app_journal(); refused != 0) return refused;
  set_app_file_durability(sp::durability_setting());

  Block head{};
  if (sp::read_raw_block(handle, sp::BlockSpan(head), 0) != 0 || head[kHdrLevel] != kCurrentLevel ||
      head[kHdrKind] != kKindDirectory) {
    return texts::kTextInvalidApplicationFormat;
  }
  s.info.shared_pictures = head[kAppSharedPictures] != 0;
  s.info.own_mac_map = head[kAppOwnMacMap] != 0;
  set_app_uses_own_mac_map(s.info.own_mac_map);

  {
    const int slot = load_format(kSettingsFirstBlock);
    const auto& image = format_image(slot);
    set_stamp_modulus(get32(image, kSetStampModulus));
    if (get16(image, kHdrPart0Offset) != kSettingsPart0Offset) {
      discard_format(slot);
      return texts::kTextInvalidApplicationFormat;
    }
    const ApplicationSettings settings = parse_application_settings(image);
    discard_format(slot);
    // This edition is the run-time edition: the mode is on whatever byte 24 says.
    s.info.runtime = true;
    sp::set_runtime_mode();
    s.info.password_asked = settings.password_asked();
  }

  s.info.name = application_name_of(sp::file_slot(sp::kApplicationSlot).name);

  for (int slot = 1; slot < sp::kFileSlotCount; ++slot) sp::file_slot(slot).name.clear();
  application_shell().reset_shell_flags();
  sp::set_exponent_digits(sp::kDefaultExponentDigits);
  application_languages().reset_lists();

  // Everything the opening reads is read and checked before anything is written: a file that
  // turns out damaged on the way (the fatal path) or that cannot be opened is left byte for
  // byte as it was, and so are the colours and the last application of the settings record.
  std::array<bool, 2> font_missing{};
  for (int table = kWindowFontTable; table <= kReportFontTable; ++table) {
    if (!read_font_table(table, font_missing[static_cast<std::size_t>(table)])) return texts::kTextNoConfigurationRoom;
  }
  CharacterMap mac_map{};
  bool mac_map_missing = false;
  if (!read_mac_map(mac_map, mac_map_missing)) return texts::kTextNoConfigurationRoom;
  const std::vector<std::pair<int, std::uint32_t>> colours = read_color_table();
  StartupMenu startup;
  if (const int result = find_startup_menu(multi_user, startup); result != 0) return result;
  application_file_table().load_file_slots();

  // Then the configuration formats the application lacks, and what the record keeps of it.
  for (int table = kWindowFontTable; table <= kReportFontTable; ++table) {
    if (font_missing[static_cast<std::size_t>(table)] && !create_font_table(table)) return texts::kTextNoConfigurationRoom;
  }
  if (!keep_mac_map(mac_map, mac_map_missing)) return texts::kTextNoConfigurationRoom;
  for (const auto& [n, rgb] : colours) set_settings_color(n, rgb);
  sp::write_stored_text(std::span<std::uint8_t>(s.record).subspan(kRecLastApplication, kRecLastApplicationSize),
                        s.info.name);
  install_found_startup_menu(startup);
  if (s.info.password_asked) application_shell().push_procedure_level(kLevelUserPassword, 0);
  return 0;
}

}  // namespace

// ---- The settings format ----

ApplicationSettings parse_application_settings(std::span<const std::uint8_t> image) {
  if (image.size() < kSettingsPart0Offset) sp::fatal_error(texts::kTextBadInformationPointer);
  ApplicationSettings s;
  s.runtime = image[kSetRuntime] != 0;
  s.stamp_modulus = get32(image, kSetStampModulus);
  for (int n = 1; n <= kUserCount; ++n) {
    s.access_masks[static_cast<std::size_t>(n - 1)] = get16(image, kSetAccessMasks + 2 * static_cast<std::size_t>(n - 1));
  }
  for (int n = 0; n <= kUserCount; ++n) {
    std::string p = sp::read_stored_text(image.subspan(kSetPasswords + kPasswordField * static_cast<std::size_t>(n), kPasswordField));
    if (p.size() > kMaxPasswordLength) p.resize(kMaxPasswordLength);
    s.passwords[static_cast<std::size_t>(n)] = std::move(p);
  }
  return s;
}

void store_application_settings(std::span<std::uint8_t> image, const ApplicationSettings& s) {
  if (image.size() < kSettingsPart0Offset) sp::fatal_error(texts::kTextBadInformationPointer);
  for (int n = 1; n <= kUserCount; ++n) {
    put16(image, kSetAccessMasks + 2 * static_cast<std::size_t>(n - 1), s.access_masks[static_cast<std::size_t>(n - 1)]);
  }
  for (int n = 0; n <= kUserCount; ++n) {
    std::string p = s.passwords[static_cast<std::size_t>(n)];
    if (p.size() > kMaxPasswordLength) p.resize(kMaxPasswordLength);
    sp::string_upper(p);
    auto field = image.subspan(kSetPasswords + kPasswordField * static_cast<std::size_t>(n), kPasswordField);
    std::fill(field.begin(), field.end(), 0);
    sp::write_stored_text(field, p);
  }
}

ApplicationSettings read_application_settings() {
  int slot = 0;
  ApplicationSettings s;
  {
    FormatUse use(kSettingsFirstBlock);
    slot = use.slot();
    checked_total(use.image());
    s = parse_application_settings(use.image());
  }
  discard_format(slot);
  return s;
}

int write_application_settings(const ApplicationSettings& settings) {
  int slot = 0;
  int result = 0;
  {
    FormatUse use(kSettingsFirstBlock);
    slot = use.slot();
    if (checked_total(use.image()) < kSettingsPart0Offset) sp::fatal_error(texts::kTextBadInformationPointer);
    store_application_settings(use.image(), settings);
    result = save_format(slot);
  }
  discard_format(slot);
  return result;
}

// ---- Font tables ----

FontTableEntry font_table_entry(const FontTable& table, int entry) {
  const std::size_t at = kFontEntrySize * static_cast<std::size_t>(entry);
  FontTableEntry e;
  e.face = sp::read_stored_text(std::span<const std::uint8_t>(table).subspan(at, kFontFaceField));
  e.point_size = table[at + kFontFaceField];
  e.pitch_and_family = table[at + kFontFaceField + 1];
  e.charset = table[kFontEntriesSize + static_cast<std::size_t>(entry)];
  return e;
}

void set_font_table_entry(FontTable& table, int entry, const FontTableEntry& value) {
  const std::size_t at = kFontEntrySize * static_cast<std::size_t>(entry);
  auto face = std::span<std::uint8_t>(table).subspan(at, kFontFaceField);
  std::fill(face.begin(), face.end(), 0);
  sp::write_stored_text(face, value.face);
  table[at + kFontFaceField] = value.point_size;
  table[at + kFontFaceField + 1] = value.pitch_and_family;
  table[kFontEntriesSize + static_cast<std::size_t>(entry)] = value.charset;
}

FontTable& font_table(int table) { return state().fonts.at(static_cast<std::size_t>(table)); }

const char* font_format_name(int table) { return table == kWindowFontTable ? "#WFONTS" : "#RFONTS"; }

FontTable default_font_table(int table) {
  struct Default {
    const char* face;
    std::uint8_t pitch_and_family;
  };
  static constexpr Default kWindow[] = {{"System", 0x31}, {"Courier", 0x31}, {"Helv", 0x22}};
  static constexpr Default kReport[] = {{"Courier", 0x31}, {"Helv", 0x22}, {"Tms Rmn", 0x12}, {"Tms Rmn", 0x12}};
  FontTable t{};
  const std::span<const Default> defaults = table == kWindowFontTable ? std::span<const Default>(kWindow)
                                                                      : std::span<const Default>(kReport);
  for (std::size_t e = 0; e < defaults.size(); ++e) {
    set_font_table_entry(t, static_cast<int>(e), FontTableEntry{defaults[e].face, kDefaultPointSize, defaults[e].pitch_and_family, 0});
  }
  return t;
}

bool load_font_tables() {
  std::array<bool, 2> missing{};
  for (int table = kWindowFontTable; table <= kReportFontTable; ++table) {
    if (!read_font_table(table, missing[static_cast<std::size_t>(table)])) return false;
  }
  for (int table = kWindowFontTable; table <= kReportFontTable; ++table) {
    if (missing[static_cast<std::size_t>(table)] && !create_font_table(table)) return false;
  }
  return true;
}

void load_color_table() {
  for (const auto& [n, rgb] : read_color_table()) set_settings_color(n, rgb);
}

bool store_color_table() {
  std::array<std::uint8_t, kColorTablePart0> data{};
  put16(data, 0, kStoredColors);
  for (int n = 1; n <= kStoredColors; ++n) put32(data, kColorCountSize + kColorSize * static_cast<std::size_t>(n - 1), settings_color(n));
  DirectoryRequest found = find_format_by_name("#COLORS");
  if (found.first_block == 0) {
    DirectoryRequest add;
    add.name = "#COLORS";
    add.kind = kKindTable;
    format_directory(kDirAdd, add);
    if (add.first_block == 0) return false;
    found.first_block = add.first_block;
    found.kind = kKindTable;
  }
  if (found.kind != kKindTable) return false;
  const int slot = load_format(found.first_block);
  use_format(slot);
  const std::uint32_t size = FormatHeader::read(format_image(slot)).part_size[0];
  format_part_pointer(slot, 0, 0, static_cast<std::int32_t>(kColorTablePart0) - static_cast<std::int32_t>(size));
  auto& image = format_image(slot);
  image[kHdrLevel] = kCurrentLevel;
  const auto part0 = format_part(image, 0);
  std::copy(data.begin(), data.end(), part0.begin());
  const int saved = save_format(slot);
  end_format_use(slot);
  discard_format(slot);
  return saved == 0;
}

bool load_mac_map() {
  CharacterMap map{};
  bool missing = false;
  return read_mac_map(map, missing) && keep_mac_map(map, missing);
}

bool install_startup_menu() {
  bool multi_user = sp::dos_multi_user_mode();
  const int result = startup_menu(multi_user);
  sp::set_dos_multi_user_mode(multi_user);
  if (result != 0) show_open_error(result);
  return result == 0;
}

const CharacterMap& application_mac_map() { return state().mac_map; }

// ---- Opening and closing ----

void show_open_error(int message) {
  sp::beep();
  std::string text;
  sp::copy_resource_text(message, text);
  // A box given no caption of its own is captioned "Error".
  sp::system_message_box(text, "Error", sp::MessageIcon::stop);
}

bool open_application_file() {
  auto& s = state();
  s.open = false;
  s.info = OpenApplicationInfo{};
  sp::forget_all_blocks();
  reset_format_cache();
  set_application_file_slot(sp::kApplicationSlot);
  bool multi_user = sp::dos_multi_user_mode();
  int result = 0;
  {
    OpeningGuard guard;
    result = open_steps(guard, multi_user);
    if (result == 0) guard.succeeded();
  }
  // The keys held choose the mode only now that the semaphore is given back under the mode it
  // was taken in.
  sp::set_dos_multi_user_mode(multi_user);
  if (result != 0) {
    if (result != kShownAlready) show_open_error(result);
    return false;
  }
  s.open = true;
  return true;
}

bool starts_as_application_file(platform::DosHandle handle) {
  Block head{};
  return sp::read_raw_block(handle, sp::BlockSpan(head), 0) == 0 && head[kHdrLevel] == kCurrentLevel &&
         head[kHdrKind] == kKindDirectory;
}

bool open_application(std::string_view name) {
  if (!sp::open_file_slot(sp::kApplicationSlot, name, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite)) return false;
  if (open_application_file()) return true;
  sp::close_file_slot(sp::kApplicationSlot);
  return false;
}

void close_application(bool ending) {
  auto& s = state();
  ApplicationShell& shell = application_shell();
  ApplicationExchange& exchange = application_exchange();
  exchange.reset_all_channels();
  if (s.open) {
    exchange.close_report_destination();
    exchange.unload_all_external_routines();
    exchange.close_all_remote_channels();
    exchange.free_all_transfer_buffers();
    write_back_font_tables();
    application_data_files().close_data_files();
    application_languages().release_record_semaphores();
    sp::forget_all_blocks();
    for (int slot = 0; slot < sp::kFileSlotCount; ++slot) sp::close_file_slot(slot);
    sp::flush_all_blocks();
    reset_format_cache();
    for (int b = 1; b <= kScratchBuffers; ++b) sp::release_scratch_buffer(b, false);
    application_languages().free_list_blocks();
    application_file_table().drop_file_control_blocks();
    shell.clear_menus_and_procedures();
    sp::set_countdown_timer(0, 0, 0);
    shell.remove_installed_menu_items();
    s.open = false;
  }
  // The file is closed whatever the count's update did; a count left high only makes the
  // next workstations take the semaphore, which is always safe.
  if (sp::bound_application_open()) static_cast<void>(sp::close_companion_file());
  if (!ending) {
    std::string title;
    sp::copy_resource_text(texts::kTextProgramTitle, title);
    shell.set_main_title(title);
    shell.restore_about_menu();
    sp::reserve_text_block(sp::kTextBlockStartSize);
    return;
  }
  sp::free_all_ems();
  store_settings_options();
  write_settings_record();
  sp::flush_all_blocks();
  sp::free_text_block();
  exchange.delete_printer_dc();
  shell.free_drawing_caches();
}

bool application_open() { return state().open; }

void select_application_file(bool second_file) {
  const int wanted = second_file ? kSecondFileSlot : sp::kApplicationSlot;
  if (application_file_slot() == wanted) return;
  reset_format_cache();
  set_application_file_slot(wanted);
  application_file_table().load_file_slots();
  const int slot = load_format(kSettingsFirstBlock);
  set_stamp_modulus(get32(format_image(slot), kSetStampModulus));
  discard_format(slot);
}

const OpenApplicationInfo& open_application_info() { return state().info; }

std::string application_name_of(std::string_view file_name) {
  const std::size_t separator = file_name.find_last_of(":\\/");
  std::string_view name = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.size() > kRecLastApplicationSize - 1) name = name.substr(0, kRecLastApplicationSize - 1);
  return std::string(name);
}


// ---- The settings record ----

SettingsRecord& settings_record() { return state().record; }

bool settings_record_valid() { return get16(state().record, 0) == kSettingsRecordValid; }

std::uint32_t settings_color(int n) { return get32(state().record, color_offset(n)); }
void set_settings_color(int n, std::uint32_t rgb) { put32(state().record, color_offset(n), rgb); }

std::uint32_t default_color(int n) {
  if (n < 1 || n >= kColorCount) return 0;
  const int bits = n - 1;
  const std::uint32_t low = (bits & 8) != 0 ? 128 : 0;
  const std::uint32_t red = (bits & 1) != 0 ? 255 : low;
  const std::uint32_t green = (bits & 2) != 0 ? 255 : low;
  const std::uint32_t blue = (bits & 4) != 0 ? 255 : low;
  return red | (green << 8) | (blue << 16);
}

void make_fresh_settings_record() {
  auto& r = state().record;
  std::fill_n(r.begin(), kFreshRecordBytes, 0);
  put16(r, 0, kSettingsRecordValid);
  r[kRecOption129] = 1;
  for (int n = 1; n < kColorCount; ++n) set_settings_color(n, default_color(n));
}

int read_settings_record() {
  sp::DosHandle handle = 0;
  const int found = sp::find_settings_file(handle);
  if (found != 0) return found;
  auto& r = state().record;
  r.fill(0);
  std::int32_t count = static_cast<std::int32_t>(r.size());
  sp::read_file_huge(handle, r, count);
  sp::close_dos_file(handle);
  return 0;
}

bool write_settings_record() {
  if (!settings_record_valid()) return false;
  sp::DosHandle handle = 0;
  if (sp::find_settings_file(handle) != 0) return false;
  const std::string name = sp::last_opened_name();
  sp::close_dos_file(handle);
  if (sp::open_dos_file(handle, name, sp::DosAccess::kReadWrite, sp::DosSharing::kUsual) != 0) return false;
  const bool written = sp::seek_dos_file(handle, 0) == 0 && sp::write_file(handle, state().record) == 0;
  sp::close_dos_file(handle);
  return written;
}

void take_settings_options() {
  auto& s = state();
  sp::set_measure_in_centimetres(s.record[kRecMeasureUnit] == 1);
  s.option129 = s.record[kRecOption129];
  s.automatic_names = s.record[kRecAutomaticNames];
}

void store_settings_options() {
  auto& s = state();
  s.record[kRecMeasureUnit] = sp::measure_in_centimetres() ? 1 : 0;
  s.record[kRecOption129] = s.option129;
  s.record[kRecAutomaticNames] = s.automatic_names;
}

std::uint8_t program_option_129() { return state().option129; }
bool automatic_names_window() { return state().automatic_names != 0; }
void set_automatic_names_window(bool on) { state().automatic_names = on ? 1 : 0; }

void reset_application_state() { state() = ApplicationState{}; }

}  // namespace z5::appfile
