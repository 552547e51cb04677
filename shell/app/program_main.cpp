#include "shell/app/program_main.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/appfile/application.h"
#include "core/appfile/charmap.h"
#include "core/appfile/support_device.h"
#include "core/datafile/application_files.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/memory_files_recode.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/control_block.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/dates.h"
#include "lang/calc/functions.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/field_events.h"
#include "lang/proc/flow.h"
#include "lang/proc/menu_field_commands.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/program_commands.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/ui/controls.h"
#include "platform/os/country.h"
#include "platform/ui/cursor.h"
#include "platform/os/files.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"
#include "platform/ui/resource_load.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/main_loop.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/help.h"
#include "shell/app/format_lists.h"
#include "shell/app/system_dialogs.h"
#include "shell/app/procedure_commands.h"
#include "shell/app/program_wiring.h"
#include "shell/app/user_windows.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace df = z5::datafile;

namespace {

constexpr std::string_view kSeparators = "\t ,;=";
constexpr int kMaxYesNo = 5;
constexpr int kMaxDateFormat = 15;
constexpr std::string_view kShortDateFormat = "m D Y";
constexpr std::string_view kPrintMapDummy = "DUMMY";
constexpr std::string_view kPrintMapDummyValue = "NOV89";
constexpr int kApplicationDialogLevel = 20;  // the application-file dialog

struct ProgramState {
  ProgramValues values;
  bool application_closed_for_end = false;
};

ProgramState& state() {
  static ProgramState s;
  return s;
}

std::string text(int number) { return support::get_resource_text(number); }

std::string trimmed_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string upper(std::string s) {
  support::string_upper(s);
  return s;
}

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// The last part of a name: what follows its last "\", "/" or ":".
std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool exists_on_disk(const std::string& name) {
  std::error_code ec;
  const std::string host = pf::resolve_dos_path(name).host;
  return !host.empty() && std::filesystem::exists(host, ec);
}

// A word that names a file or folder (as written or with ".DAP"), or one whose first folder
// exists and is not the root ("/tmp/gone/app", "./app", "work/app"), however much of the
// rest is missing: its opening then reports what it cannot find. "/m", "/m/s" and "name/x"
// stay switches, as no folder "/m" or "name" exists.
bool names_a_path(const std::string& word) {
  if (exists_on_disk(word) || exists_on_disk(word + support::get_resource_text(texts::kTextApplicationExtension))) return true;
  const auto first = word.find('/', 1);
  if (first == std::string::npos || first + 1 >= word.size()) return false;
  const std::string folder = word.substr(0, first);
  return folder.find_first_not_of('/') != std::string::npos && exists_on_disk(folder);
}

// Removes the first occurrence of `sw` (compared without regard to case) from the text words;
// true when there was one.
bool find_switch(std::vector<CommandWord>& words, std::string_view sw, bool remove) {
  for (auto& w : words) {
    if (w.path) continue;
    const std::string up = upper(w.text);
    const auto at = up.find(sw);
    if (at == std::string::npos) continue;
    if (remove) w.text.erase(at, sw.size());
    return true;
  }
  return false;
}

void show_error_box(const std::string& message) {
  pf::message_box(message, "", pf::MB_OK | pf::MB_ICONHAND);
}

// The application closes with the ending flag once: at the main window's close, else when
// the loop has ended.
void close_application_for_end() {
  if (state().application_closed_for_end) return;
  state().application_closed_for_end = true;
  ap::close_application(true);
}

void install_command_handlers() {
  proc::install_flow_command_handlers();
  proc::install_data_command_handlers();
  proc::install_menu_field_command_handlers();
  proc::install_external_routine_handler();
  proc::install_external_routine_reversal();
  proc::install_channel_command_handler();
  proc::install_print_command_handler();
  proc::install_file_slot_reversal();
  install_procedure_command_handlers();
  proc::install_sna_command_handler();
}

// Every lock this workstation holds: its record locks, the data-file semaphore and the
// application semaphore. The quit commands give them up before anything else; leaving for
// another application gives them up again once the procedures' undo (which may lock a
// record again) has run, so that the next application starts holding nothing.
void release_program_semaphores() {
  for (int f = 1; f <= datafile::highest_file_number(); ++f) datafile::unlock_file_record(f);
  if (datafile::data_semaphore_count() > 0) datafile::release_data_semaphore(true);
  support::release_application_semaphore();
}

}  // namespace

// Quit to a Zelpa 5 application: `name` is the prepared name (upper-cased, ".DAP" in it).
// False, with the old name kept, when the file is found neither as named nor along ZELPA5.
bool quit_to_application(const std::string& name) {
  support::FileSlot& slot = support::file_slot(support::kApplicationSlot);
  const std::string old_name = slot.name;
  support::record_file_name(support::kApplicationSlot, name);
  const bool same = !old_name.empty() && upper(slot.name) == upper(old_name);
  support::DosHandle handle = 0;
  std::string found = old_name;
  if (!same) {
    std::string list = text(texts::kTextProgramName);
    if (list.empty()) list = "ZELPA5";
    if (support::open_on_path(handle, name, support::DosAccess::kReadWrite, list, support::DosSharing::kUsual) != 0) {
      slot.name = old_name;
      return false;
    }
    found = support::last_opened_name();
    // A file that is no application is refused while the running one is still open: there
    // is no application chooser to fall back on.
    if (!ap::starts_as_application_file(handle)) {
      support::close_dos_file(handle);
      slot.name = old_name;
      return false;
    }
  }
  support::set_cursor_kind(support::kCursorWait);
  close_all_windows();  // every procedure ends with them
  release_program_semaphores();
  ap::close_application(false);
  state().values.application_open = false;
  if (same && support::open_dos_file(handle, found, support::DosAccess::kReadWrite, support::DosSharing::kUsual) != 0) {
    pf::message_box(text(texts::kTextCannotOpenApplication), "", pf::MB_OK);
    proc::push_procedure_level(kApplicationDialogLevel, 0);
    return true;
  }
  slot.handle = handle;
  support::record_file_name(support::kApplicationSlot, found);
  if (!ap::open_application_file()) {
    support::close_file_slot(support::kApplicationSlot);
    // The new application failed on the way (its message has been shown): the one left is
    // opened again as it was when it was left, without its start-up procedure running a
    // second time, since that may be what asked for the switch. Only when it cannot be
    // opened either is the program left without one, for the application-file dialog.
    if (!same && ap::open_application(old_name)) {
      proc::pop_procedure_stack(1);
      state().values.application_open = true;
      state().values.application_file = support::file_slot(support::kApplicationSlot).name;
      return true;
    }
    proc::push_procedure_level(kApplicationDialogLevel, 0);
    return true;
  }
  state().values.application_open = true;
  state().values.application_file = slot.name;
  return true;
}

// The undo of a current record takes its lock again where records are locked at all.
bool retake_record_lock(int file) {
  if (!support::dos_multi_user_mode()) return true;
  const datafile::FileEntry& e = datafile::file_entry(file);
  if (e.mode != datafile::kModeReadWrite || e.current.segment == 0) return true;
  return datafile::lock_current_record(file);
}

const ProgramValues& program_values() { return state().values; }
ProgramValues& mutable_program_values() { return state().values; }

// ---- The command line ----

std::vector<CommandWord> command_words(std::span<const std::string> arguments) {
  std::vector<CommandWord> words;
  for (const auto& a : arguments) {
    // A word with a "/" that names something on disk is a path of this system, not a switch.
    const bool path = a.find('/') != std::string::npos && names_a_path(a);
    words.push_back({a, path});
  }
  return words;
}

CommandLineRequest read_command_line(std::span<const CommandWord> in) {
  std::vector<CommandWord> words(in.begin(), in.end());
  CommandLineRequest request;
  if (find_switch(words, "/M", true)) request.multi_user = true;
  if (find_switch(words, "/S", true)) request.multi_user = false;
  if (find_switch(words, "/N", true)) request.no_ems = true;
  request.untranslated_data = find_switch(words, "/A", false);

  // Every other "/" word goes: from each "/" up to the next blank.
  std::string line;  // the text words joined; a path stands as one word of its own
  std::vector<std::string> paths;
  for (auto& w : words) {
    if (!line.empty()) line += ' ';
    if (w.path) {
      line += '\x01';
      paths.push_back(w.text);
      continue;
    }
    std::string kept;
    for (std::size_t i = 0; i < w.text.size();) {
      if (w.text[i] == '/') {
        while (i < w.text.size() && w.text[i] != ' ') ++i;
        continue;
      }
      kept += w.text[i++];
    }
    line += kept;
  }
  std::size_t i = 0;
  while (i < line.size() && is_separator(line[i])) ++i;
  if (i < line.size() && line[i] == ':') {
    while (i < line.size() && !is_separator(line[i])) ++i;
  }
  while (i < line.size() && is_separator(line[i])) ++i;
  if (i >= line.size()) return request;
  std::size_t end = i + 1;
  while (end < line.size() && !is_separator(line[end])) ++end;
  std::string name = line.substr(i, end - i);
  // A path placeholder stands for its whole word (a path may hold blanks and separators).
  std::string resolved;
  std::size_t next_path = static_cast<std::size_t>(std::count(line.begin(), line.begin() + static_cast<long>(i), '\x01'));
  for (const char c : name) {
    if (c == '\x01' && next_path < paths.size())
      resolved += paths[next_path++];
    else
      resolved += c;
  }
  if (last_component(resolved).find('.') == std::string_view::npos) resolved += text(texts::kTextApplicationExtension);
  request.application = resolved;
  return request;
}

CommandLineRequest read_command_line(std::string_view line) {
  std::vector<CommandWord> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back({std::string(line.substr(start, i - start)), false});
  }
  return read_command_line(std::span<const CommandWord>(words));
}

bool parse_command_line(const CommandLineRequest& request) {
  ProgramValues& v = state().values;
  if (request.multi_user) v.multi_user = *request.multi_user;
  if (request.no_ems) v.use_ems = false;
  v.untranslated_data = request.untranslated_data;
  support::set_dos_multi_user_mode(v.multi_user);
  datafile::set_untranslated_data_option(v.untranslated_data);
  if (v.bound) {
    if (!open_bound_application()) return false;
  } else {
    if (request.application.empty()) return true;
    // The named file is opened as it is: never created, truncated or deleted.
    if (!ap::open_application(request.application)) return false;
  }
  v.application_open = true;
  v.application_file = support::file_slot(support::kApplicationSlot).name;
  return true;
}

// ---- The settings ----

void read_profile_settings() {
  ProgramValues& v = state().values;
  // The defaults a first start writes go to the file in one rewrite, and a program starting
  // meanwhile finds each of these sections empty or whole.
  pf::ProfileLock lock;
  // [extensions]: the program that opens ".DAP" files.
  const std::string extension = text(texts::kTextApplicationExtension).substr(1);
  if (pf::profile_string("extensions", extension, "\x01") == "\x01")
    pf::write_profile_string("extensions", extension, text(texts::kTextExtensionAssociation));

  const std::string section = text(texts::kTextProgramName);
  if (pf::profile_string(section, "looplocktics", "\x01") == "\x01")
    pf::write_profile_string(section, "looplocktics", std::to_string(v.loop_lock_tics));
  v.loop_lock_tics = pf::get_profile_int(section, "looplocktics", v.loop_lock_tics);

  if (support::ems_present()) {
    const std::string ems = upper(pf::profile_string(section, "ems", v.yes_word));
    if (ems == v.yes_word) v.use_ems = true;
    if (ems == v.no_word) v.use_ems = false;
  }
  const std::string multi = upper(pf::profile_string(section, "multiuser", ""));
  if (!multi.empty() && multi == v.yes_word) v.multi_user = true;
  if (!multi.empty() && multi == v.no_word) v.multi_user = false;

  std::string product = text(texts::kTextProductWord);
  if (product.empty()) product = "Zelpa";
  const std::string print_map = product + ",MainPrintMap";
  if (pf::profile_string(print_map, kPrintMapDummy, "\x01") == "\x01") {
    for (int t = kTextPrintMapFirst; t <= kTextPrintMapLast; ++t) {
      const std::string comment = text(t);
      if (!comment.empty()) pf::write_profile_string(print_map, comment, "");
    }
    pf::write_profile_string(print_map, kPrintMapDummy, kPrintMapDummyValue);
  }
}

bool read_bound_application_offset() {
  ProgramValues& v = state().values;
  std::int64_t offset = 0;
  for (const char c : text(texts::kTextBoundMarker)) {
    if (c < '0' || c > '9') break;
    offset = std::min<std::int64_t>(offset * 10 + (c - '0'), INT32_MAX);
  }
  v.bound = offset > 0;
  v.bound_offset = v.bound ? static_cast<std::int32_t>(offset) : 0;
  support::set_bound_application_offset(static_cast<std::uint32_t>(v.bound_offset));
  calc::set_bound_application(v.bound);
  return v.bound;
}

bool open_bound_application() {
  const std::string own = pf::program_file_name();
  support::DosHandle handle{};
  if (support::open_dos_file(handle, own, support::DosAccess::kReadWrite, support::DosSharing::kUsual) != 0) {
    show_startup_error(texts::kTextApplicationFileInvalid);
    return false;
  }
  support::file_slot(support::kApplicationSlot).handle = handle;
  support::record_file_name(support::kApplicationSlot, own);
  if (!ap::open_application_file()) {
    support::close_file_slot(support::kApplicationSlot);
    return false;
  }
  return true;
}

void show_startup_error(int number) {
  support::beep();
  show_error_box(text(number));
}

void show_configuration_error(int number) {
  support::beep();
  std::string message = text(number);
  const auto dollar = message.find('$');
  if (dollar != std::string::npos) message.replace(dollar, 1, trimmed_right(text(texts::kTextSettingsFile)));
  show_error_box(message);
}

// ---- Hooks ----

void install_program_hooks() {
  prepare_fatal_path();
  install_working_message_hooks();
  install_user_window_hooks();
  install_file_dialog_hooks();
  install_help_hooks();
  install_system_dialog_hooks();
  install_format_list_hooks();
  ap::install_appfile_hooks();
  datafile::install_application_file_table();
  datafile::install_data_semaphore();
  datafile::install_data_file_opening();
  datafile::install_record_operations();
  datafile::install_memory_file_recoder();
  calc::install_string_variable_recoder();
  install_command_handlers();
  install_menu_list_and_function_hooks();

  // Whether the procedures' end or a stop has any lock to give up.
  auto any_held = [] {
    for (int f = 1; f <= df::highest_file_number(); ++f)
      if (df::file_entry(f).locked.segment != 0) return true;
    return df::data_semaphore_count() > 0 || support::application_semaphore_held();
  };
  auto& dh = dispatcher_hooks();
  dh.release_all_semaphores = proc::release_workstation_locks;
  dh.semaphores_held = any_held;
  dh.clear_waiting = [] { set_main_loop_waiting(false); };
  dh.main_loop_waiting = [] { return main_loop_waiting(); };
  dh.close_application = [] { ap::close_application(false); };
  dh.close_application_ending = [] { close_application_for_end(); };
  dh.refuse_close_while_busy = [] { return refuse_close_while_busy(); };
  dh.focus_window = [] { return focus_window(); };
  dh.set_focus_window = [](pf::WindowHandle w) { set_focus_window(w); };

  window_table_hooks().set_focus_window = [](pf::WindowHandle w) { set_focus_window(w); };
  working_message_hooks().main_window = [] { return main_window(); };
}

bool refuse_close_while_busy() {
  if (!main_loop_waiting()) {
    support::flush_all_blocks();
    pf::message_box(text(texts::kTextWorkingCannotClose), "", pf::MB_OK | pf::MB_ICONHAND | pf::MB_SYSTEMMODAL);
    return true;
  }
  set_idle_off();
  return false;
}

// ---- The initialisation ----

bool create_main_window(int show_command) {
  const pf::WindowHandle main =
      pf::create_window(kMainWindowClass, text(texts::kTextProgramTitle),
                        pf::WS_OVERLAPPEDWINDOW | pf::WS_CLIPCHILDREN | pf::WS_CLIPSIBLINGS, 0, 0, pf::CW_USEDEFAULT,
                        0, 0, 0);
  if (main == 0) {
    show_startup_error(texts::kTextCannotLoad);
    return false;
  }
  set_main_window(main);
  set_focus_window(main);
  if (show_command == pf::SW_SHOWNORMAL || show_command == pf::SW_SHOW) show_command = pf::SW_SHOWMAXIMIZED;
  pf::show_window(main, show_command);
  return true;
}

void measure_system_font() {
  ProgramValues& v = state().values;
  pf::WindowDc dc(main_window());
  v.pixels_y = pf::get_device_caps(dc.dc(), pf::LOGPIXELSY);
  v.pixels_x = pf::get_device_caps(dc.dc(), pf::LOGPIXELSX);
  v.pixels_x_tenth = (v.pixels_x + 5) / 10;
  v.high_resolution = v.pixels_y >= 96;
  pf::LogFont lf;
  lf.height = (v.pixels_y * 12 + 36) / 72;
  lf.pitch_and_family = 0x31;
  lf.face_name = "System";
  const pf::GdiHandle font = pf::create_font_indirect(lf);
  if (font == 0) show_startup_error(texts::kTextInsufficientMemory);
  const pf::GdiHandle old = font != 0 ? pf::select_object(dc.dc(), font) : 0;
  pf::TextMetrics tm;
  if (pf::get_text_metrics(dc.dc(), tm)) {
    v.cell_height = tm.height;
    v.cell_width = tm.max_char_width;
  }
  if (font != 0) {
    pf::select_object(dc.dc(), old);
    pf::delete_object(font);
  }
  set_working_character_cell(v.cell_width, v.cell_height);
  controls::set_display_cell({v.cell_width, v.cell_height, v.pixels_y});
}

namespace {

void copy_national_texts() {
  ProgramValues& v = state().values;
  v.yes_word = text(texts::kTextYes).substr(0, kMaxYesNo);
  v.no_word = text(texts::kTextNo).substr(0, kMaxYesNo);
  v.months = text(texts::kTextMonthLetters);
  v.special_letters = upper(text(texts::kTextSpecialLetters));
  v.date_format = text(texts::kTextDatePicture).substr(0, kMaxDateFormat);
  v.time_format = text(texts::kTextTimePicture);
  const std::string separators = text(texts::kTextSeparators);
  if (separators.size() >= 3) v.argument_separator = separators[2];
  const std::string dec = pf::profile_string("intl", "sdecimal", ".");
  const std::string thousand = pf::profile_string("intl", "sThousand", ",");
  v.decimal_char = dec.empty() ? '.' : dec[0];
  v.thousands_char = thousand.empty() ? ',' : thousand[0];
  pf::load_country_settings();
  calc::load_national_texts();
}

}  // namespace

bool initialise_program(bool first_instance, int show_command, const CommandLineRequest& request) {
  ProgramValues& v = state().values;
  // 1. The default of looplocktics sits in the digits of its marker text.
  const std::string marker = text(texts::kTextLoopLockDefault);
  if (marker.size() >= 17) {
    int tics = 0;
    for (std::size_t i = 12; i < 17 && std::isdigit(static_cast<unsigned char>(marker[i])); ++i)
      tics = tics * 10 + (marker[i] - '0');
    v.loop_lock_tics = tics;
  }
  // 2-3.
  support::save_environment_values();
  support::load_insufficient_memory_text();
  v.windows_version = support::windows_version();
  // 4.
  // The standard controls first: the program's own dialogs and the working message are made of them.
  if (first_instance) {
    platform::register_standard_controls();
    // Statics draw the program's icons by name, and its cursors ("LOCK") come with pictures.
    platform::install_program_images({[](std::string_view n) { return resources::icon(n); },
                                      [](std::string_view n) { return resources::cursor(n); }});
  }
  if (first_instance && !register_window_classes()) {
    show_startup_error(texts::kTextCannotLoad);
    return false;
  }
  if (!create_main_window(show_command)) return false;
  // 5.
  const int major = v.windows_version & 0xFF;
  const int minor = v.windows_version >> 8;
  if (major < 2) {
    show_startup_error(texts::kTextWindowsTooOld);
    return false;
  }
  if (major == 10 && minor < 20) {
    show_startup_error(texts::kTextOs2TooOld);
    return false;
  }
  // Settings that cannot be read (a folder of that name, no permission) leave every default in
  // force and take no change; the user is told once.
  if (!pf::win_ini_readable()) support::show_error(texts::kTextSettingsUnreadable);
  // 7. The block cache, tables and work buffers of 6-11 are the modules' own, made empty.
  ap::NationalOrder order{};
  ap::CharacterMap map = ap::identity_char_map();
  ap::build_national_order(ap::MapSource::kSettings, order, map, ap::OrderInstall::kInstall);
  measure_system_font();
  v.mouse_present = pf::get_system_metrics(pf::SM_MOUSEPRESENT) != 0;
  // 8.
  copy_national_texts();
  // 12.
  if (support::get_dos_version() < 3) {
    show_startup_error(texts::kTextDosTooOld);
    return false;
  }
  // 13. The settings file.
  if (ap::read_settings_record() != 0) {
    show_configuration_error(texts::kTextFileNotFound);
    return false;
  }
  if (!ap::settings_record_valid()) ap::make_fresh_settings_record();
  // 14-17.
  support::set_runtime_mode();
  read_bound_application_offset();
  v.module_absent = true;  // no DOS module is ever loaded here
  ap::take_settings_options();
  // 18.
  if (v.date_format.size() < 2) v.date_format = kShortDateFormat;
  // 19.
  if (support::ems_present()) {
    std::uint16_t pages = 1;
    int error = 0;
    v.use_ems = support::ems_allocate(pages, error) != 0;
  }
  // 21-22.
  read_profile_settings();
  return parse_command_line(request);
}

int program_main(const ProgramOptions& options) {
  install_program_hooks();
  set_startup_box_closes_at_once(options.end_when_settled);
  bool ok = false;
  const bool reached = run_at_recovery_point([&] {
    if (support::load_resource_limits() == 0) return;
    const std::vector<CommandWord> words = command_words(options.arguments);
    ok = initialise_program(true, options.show_command, read_command_line(std::span<const CommandWord>(words)));
  });
  if (!reached || !ok) {
    support::set_cursor_kind(support::kCursorIdle);
    return 1;
  }
  support::set_cursor_kind(support::kCursorWait);
  // The menu bar reads the application's menus: a damaged one is met here, before the main
  // loop's recovery point exists, and ends the program with its message as a failed start does.
  const bool started = run_at_recovery_point([] {
    if (main_loop_hooks().rebuild_menu_bar) main_loop_hooks().rebuild_menu_bar();
    // The start-up box, the About box of the system dialogs; a test that puts in no handler
    // for them starts without it.
    if (window_command_available(kStartupBoxLevel)) proc::push_procedure_level(kStartupBoxLevel, 0);
  });
  if (!started) {
    run_at_recovery_point([] { close_application_for_end(); });
    support::set_cursor_kind(support::kCursorIdle);
    return 1;
  }

  bool told = false;
  auto previous = main_loop_hooks().settled;
  main_loop_hooks().settled = [&, previous] {
    if (previous) previous();
    if (told) return;
    told = true;
    if (options.on_settled) options.on_settled();
    if (options.end_when_settled && main_window() != 0) pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
  };
  const int code = run_main_loop();
  main_loop_hooks().settled = previous;
  // Closing writes the application and the settings file back; past the main loop a fault
  // there has nothing left to recover to but the end, with its message shown.
  const bool closed = run_at_recovery_point([] { close_application_for_end(); });
  support::set_cursor_kind(support::kCursorIdle);
  return closed ? code : 1;
}

void reset_program_state() { state() = ProgramState{}; }

}  // namespace z5::shell
