#include "exchange/ports/exchange_windows.h"

#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "lang/proc/format_commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"

namespace z5::exchange {

namespace p = platform;
namespace df = datafile;

namespace {

constexpr int kExportWindow = 1700;
constexpr int kExportFileDialog = 1720;
constexpr int kImportWindow = 1800;
constexpr int kImportFileDialog = 1820;
constexpr int kLoadFieldsDialog = 1710;  // 1711: the fields of a report
constexpr int kLoadFieldsFromReport = 1711;

constexpr std::uint16_t kFormatList = 1;
constexpr std::uint16_t kFieldList = 2;
constexpr std::uint16_t kNameEdit = 10;
constexpr std::uint16_t kFileList = 20;
constexpr std::uint16_t kMainFileEdit = 20;
constexpr std::uint16_t kSearchCheck = 21;
constexpr std::uint16_t kInsertRadio = 21;
constexpr std::uint16_t kUpdateRadio = 22;
constexpr std::uint16_t kFieldEdit = 30;
constexpr std::uint16_t kIndexCheck = 31;
constexpr std::uint16_t kImportFileEdit = 850;
constexpr std::uint16_t kFormatEdit = 851;
constexpr std::uint16_t kFolderText = 901;
constexpr std::uint16_t kNamePrompt = 910;
constexpr std::uint16_t kStart = 254;
constexpr std::uint16_t kCancel = 255;
// What the dialog manager sends for Enter and Esc.
constexpr std::uint16_t kEnter = 1;
constexpr std::uint16_t kEscape = 2;

constexpr int kTextNamePrompt = 225;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextFirstFormat = 10001;
constexpr int kTextFormatName = 10000;
constexpr int kTextFirstExtension = 10050;
constexpr int kTextFileNameNotFound = 6201;
constexpr int kTextNoMainFile = 8203;
constexpr int kTextNotReadWrite = 8208;
constexpr int kTextNoDataFiles = 8209;
constexpr int kTextExporting = 17000;
constexpr int kTextIndexNotIndexed = 17003;
constexpr int kTextNoExportFields = 17004;
constexpr int kTextExportComplete = 17006;
constexpr int kTextExportTerminated = 17007;
constexpr int kTextInserting = 18000;
constexpr int kTextUpdating = 18001;
constexpr int kTextImportComplete = 18002;
constexpr int kTextImportTerminated = 18003;
constexpr int kTextNoImportFields = 18004;
constexpr int kTextNoRecordToUpdate = 18005;
constexpr int kTextFirstFieldNotIndexed = 18006;
constexpr int kTextRecordInUse = 18007;
constexpr int kTextLoadFromFileFormat = 17001;
constexpr int kTextLoadFromReport = 17002;
constexpr int kTextExportMenu = 17100;
constexpr int kTextImportMenu = 18100;

// The windows' menu commands, by their number modulo 100.
constexpr int kMenuLoadFromFileFormat = 1;
constexpr int kMenuLoadFromReport = 2;
constexpr int kMenuSelectSearch = 3;
constexpr int kMenuInsertField = 4;
constexpr int kMenuDeleteField = 5;
constexpr int kMenuClearFields = 6;
constexpr int kMenuLines = 9;
constexpr std::uint16_t kFirstMenuCommand = 3700;  // the export window's; the import's from 3800

constexpr int kFileFormatKind = 1;
constexpr int kReportKind = 3;
constexpr std::size_t kFormatConnections = 32;  // the 12 connected file numbers of a file format
constexpr std::size_t kConnectionCount = 12;

constexpr std::size_t kNameLimit = 15;
constexpr int kNumberLength = 30;
constexpr int kOtherLength = 15;
// The value types the readers give beside the field kinds.
constexpr int kTypeNumber = 1;
constexpr int kTypeLongText = 8;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string cut(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A name in an edit: trailing blanks do not count.
std::string edit_text(p::WindowHandle dialog, std::uint16_t id, std::size_t limit) {
  std::string text = cut(p::get_dlg_item_text(dialog, id), limit);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void show_count_message(int text, std::int32_t count) {
  support::get_resource_text(text);
  support::insert_at_dollar(std::to_string(count));
  support::show_error(0);
}

bool open_dialog(int number) {
  shell::set_next_window_params(number, 0, 0);
  const p::DialogTemplate* form = resources::dialog(number);
  if (form == nullptr || p::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc) == -1) {
    support::show_insufficient_memory();
    return false;
  }
  return true;
}

// The lists 1 and 2 share their numbers with Enter and Esc, which come without a control.
bool is_ok(const shell::EventRecord& record) {
  return record.wparam == kStart || (record.wparam == kEnter && record.lparam_low == 0);
}
bool is_cancel(const shell::EventRecord& record) {
  return record.wparam == kCancel || (record.wparam == kEscape && record.lparam_low == 0);
}

// ---- The shared state ----

ExchangeWindowState& made_state() {
  ExchangeWindowState& s = exchange_window_state();
  if (!s.made) {
    s = ExchangeWindowState{};
    s.made = true;
    s.main_file = df::main_file();
  }
  return s;
}

std::string file_name_of(int file) {
  if (file <= 0 || !df::valid_file_number(file) || file > df::highest_file_number()) return {};
  return df::file_entry(file).name;
}

// The file whose format has exactly this name (case included), 0 none.
int file_named(const std::string& name) {
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    if (e.format_block != 0 && e.name == name) return f;
  }
  return 0;
}

std::string line_text(int line, bool index_mark) {
  const ExchangeWindowState& s = exchange_window_state();
  std::string text = std::to_string(line);
  text.resize(6, ' ');
  const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
  if (index_mark && s.index_flags[static_cast<std::size_t>(line - 1)]) text[4] = '*';
  if (l.field != 0) text += calc::field_name_of_reference(l.file, l.field, static_cast<int>(kNameLimit));
  return text;
}

void fill_field_lines(p::WindowHandle dialog, bool index_mark, int selected) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kFieldList);
  p::send_message(list, p::LB_RESETCONTENT, 0, 0);
  for (int line = 1; line <= kExchangeFieldLines; ++line) {
    const std::string text = line_text(line, index_mark);
    p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(text.c_str()));
  }
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(selected - 1), 0);
}

void rebuild_line(p::WindowHandle dialog, int line, bool index_mark) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kFieldList);
  const std::string text = line_text(line, index_mark);
  const auto at = static_cast<p::WParam>(line - 1);
  const auto selected = p::send_message(list, p::LB_GETCURSEL, 0, 0);
  p::send_message(list, p::LB_DELETESTRING, at, 0);
  p::send_message(list, p::LB_INSERTSTRING, at, p::pointer_lparam(text.c_str()));
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(selected), 0);
}

// The name edit's field into the current line. A name that is not found is told and the
// line keeps what it had; false then.
bool store_current_line(p::WindowHandle dialog, bool index_mark) {
  ExchangeWindowState& s = made_state();
  if (s.current_line == 0) return true;
  const auto at = static_cast<std::size_t>(s.current_line - 1);
  const std::string name = upper(edit_text(dialog, kFieldEdit, kNameLimit));
  ExchangeWindowState::Line line{};
  if (!name.empty()) {
    const calc::NameResolution found = calc::resolve_field_name(name);
    // Only fields of the files take imported or exported values: variables do not.
    if (found.error != 0 || found.file < 1 || found.file > df::highest_file_number()) {
      support::show_error(found.error != 0 ? found.error : texts::kTextFieldNameNotFound);
      return false;
    }
    line = {found.file, found.field};
  }
  s.lines[at] = line;
  if (index_mark) {
    const bool flagged = p::is_dlg_button_checked(dialog, kIndexCheck) != 0;
    if (flagged && !s.index_flags[at]) {
      for (int other = 1; other <= kExchangeFieldLines; ++other) {
        if (other == s.current_line || !s.index_flags[static_cast<std::size_t>(other - 1)]) continue;
        s.index_flags[static_cast<std::size_t>(other - 1)] = false;
        rebuild_line(dialog, other, true);
      }
    }
    s.index_flags[at] = flagged;
  }
  rebuild_line(dialog, s.current_line, index_mark);
  return true;
}

void show_line(p::WindowHandle dialog, int line, bool index_mark) {
  ExchangeWindowState& s = made_state();
  s.current_line = line;
  const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
  p::set_dlg_item_text(dialog, kFieldEdit,
                       l.field == 0 ? std::string{} : calc::field_name_of_reference(l.file, l.field, static_cast<int>(kNameLimit)));
  if (index_mark) p::check_dlg_button(dialog, kIndexCheck, s.index_flags[static_cast<std::size_t>(line - 1)] ? 1 : 0);
}

void select_line(p::WindowHandle dialog, int line, bool index_mark) {
  ExchangeWindowState& s = made_state();
  if (!store_current_line(dialog, index_mark)) {
    p::send_message(p::get_dlg_item(dialog, kFieldList), p::LB_SETCURSEL, static_cast<p::WParam>(s.current_line - 1), 0);
    return;
  }
  if (line != s.current_line) show_line(dialog, line, index_mark);
}

// The main file edit: empty for none, else a file named exactly so; false (told) for another.
bool store_main_file(p::WindowHandle dialog) {
  const std::string name = edit_text(dialog, kMainFileEdit, kNameLimit);
  if (name.empty()) {
    made_state().main_file = 0;
    return true;
  }
  const int file = file_named(name);
  if (file == 0) {
    support::show_error(kTextFileNameNotFound);
    return false;
  }
  made_state().main_file = file;
  return true;
}

void fill_format_list(p::WindowHandle dialog, int format) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kFormatList);
  for (int n = kTextFirstFormat;; ++n) {
    const std::string text = support::get_resource_text(n);
    if (text.empty()) break;
    p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(text.c_str()));
  }
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(format - 1), 0);
}

int selected_format(p::WindowHandle dialog) {
  const auto at = static_cast<int>(p::send_dlg_item_message(dialog, kFormatList, p::LB_GETCURSEL, 0, 0));
  return at < 0 ? 0 : at + 1;
}

int selected_field_line(p::WindowHandle dialog) {
  const auto at = static_cast<int>(p::send_dlg_item_message(dialog, kFieldList, p::LB_GETCURSEL, 0, 0));
  return at < 0 ? 0 : at + 1;
}

// "*.TXT" with the format's own extension when it has one.
std::string file_pattern(int format) {
  const std::string extension = support::get_resource_text(kTextFirstExtension + format);
  return "*." + (extension.empty() ? std::string("TXT") : extension);
}

// The checks both runs begin with; false after the message.
bool main_file_usable() {
  const ExchangeWindowState& s = exchange_window_state();
  if (!df::data_files_open()) {
    support::show_error(kTextNoDataFiles);
    return false;
  }
  if (s.main_file == 0) {
    support::show_error(kTextNoMainFile);
    return false;
  }
  const df::FileEntry& e = df::file_entry(s.main_file);
  if (e.format_block == 0 || e.mode != df::kModeReadWrite) {
    support::show_error(kTextNotReadWrite);
    return false;
  }
  df::set_main_file(s.main_file);
  return true;
}

int last_named_line() {
  const ExchangeWindowState& s = exchange_window_state();
  int count = 0;
  for (int line = 1; line <= kExchangeFieldLines; ++line)
    if (s.lines[static_cast<std::size_t>(line - 1)].field != 0) count = line;
  return count;
}

// ---- The file dialogs ----

bool has_pattern(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

void list_files(p::WindowHandle dialog, std::string spec) {
  p::dlg_dir_list(dialog, spec, kFileList, kFolderText, p::DDL_READWRITE | p::DDL_DIRECTORY | p::DDL_DRIVES);
}

void set_file_dialog_texts(p::WindowHandle dialog) {
  p::set_dlg_item_text(dialog, kNamePrompt, support::get_resource_text(kTextNamePrompt));
  p::set_dlg_item_text(dialog, kStart, support::get_resource_text(kTextOk));
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
}

// A click in the file list: a file gives its name, a folder its path and the pattern.
void take_file_selection(p::WindowHandle dialog, const std::string& pattern) {
  std::string selected;
  const bool folder = p::dlg_dir_select(dialog, selected, kFileList);
  p::set_dlg_item_text(dialog, kNameEdit, folder ? selected + pattern : selected);
}

// The name typed, or empty when the dialog dealt with it (a beep for nothing typed, a listing
// for a pattern). The name keeps its case: Linux tells names apart by it.
std::string typed_file_name(p::WindowHandle dialog) {
  const std::string name = p::get_dlg_item_text(dialog, kNameEdit);
  if (name.empty()) {
    support::beep();
    return {};
  }
  if (has_pattern(name)) {
    list_files(dialog, name);
    p::set_dlg_item_text(dialog, kNameEdit, "");
    return {};
  }
  return name;
}

// ---- The windows' menu and the load-fields dialog ----

// The window's own menu, from the texts after `base` (its title): a missing text between two
// lines is a separator. The window is modal, so the main window's menu bar cannot serve it.
void add_window_menu(p::WindowHandle dialog, int base) {
  const p::MenuHandle bar = p::create_menu();
  const p::MenuHandle popup = p::create_popup_menu();
  if (bar == 0 || popup == 0) return;
  bool separator = false;
  int lines = 0;
  for (int i = 1; i <= kMenuLines; ++i) {
    std::string text = support::get_resource_text(base + i);
    std::size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    if (digits == text.size() || digits == 0) {
      separator = lines > 0;
      continue;
    }
    const auto command = static_cast<std::uint16_t>(std::stoi(text.substr(digits)));
    text.resize(digits);
    // The dialog takes no accelerators: a key suffix would promise one.
    if (const auto backslash = text.find('\\'); backslash != std::string::npos) text.resize(backslash);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (separator) p::append_menu(popup, p::MF_SEPARATOR, 0, "");
    separator = false;
    p::append_menu(popup, p::MF_STRING, command, text);
    ++lines;
  }
  p::append_menu(bar, p::MF_POPUP, popup, support::get_resource_text(base));
  p::set_menu(dialog, bar);
}

void remove_window_menu(p::WindowHandle dialog) {
  const p::MenuHandle bar = p::get_menu(dialog);
  if (bar != 0) p::destroy_menu(bar);
}

// A field line appended after the last one filled (`next` counts them); none past line 260.
void append_field_line(int& next, int file, int field) {
  if (next >= kExchangeFieldLines) return;
  exchange_window_state().lines[static_cast<std::size_t>(next++)] = {file, field};
}

// The file's key field appended: its first named Sequence field, else its first named indexed
// field. The field's number, 0 when it has none.
int add_key_field_of_file(int& next, int file) {
  int indexed = 0;
  for (int field = 1; field <= calc::file_field_count(file); ++field) {
    const calc::FieldDescriptor d = calc::get_field_descriptor(file, field);
    if (!d.has_name()) continue;
    if (d.type == static_cast<std::uint8_t>(calc::FieldType::kSequence)) {
      append_field_line(next, file, field);
      return field;
    }
    if (indexed == 0 && (d.word & 1) != 0) indexed = field;
  }
  if (indexed != 0) append_field_line(next, file, indexed);
  return indexed;
}

int file_of_format(std::uint16_t first_block) {
  for (int f = 1; f <= df::highest_file_number(); ++f)
    if (df::file_entry(f).format_block == first_block) return f;
  return 0;
}

// The main file's key field, its other named fields in field order, then the key field of
// each file it connects to.
void load_fields_from_file_format(std::uint16_t first_block) {
  const int file = file_of_format(first_block);
  if (file == 0) return;
  exchange_window_state().main_file = file;
  int next = 0;
  const int key = add_key_field_of_file(next, file);
  for (int field = 1; field <= calc::file_field_count(file); ++field)
    if (field != key && calc::get_field_descriptor(file, field).has_name()) append_field_line(next, file, field);
  std::array<std::uint8_t, kConnectionCount> connected{};
  {
    appfile::FormatUse use(first_block);
    const std::vector<std::uint8_t>& image = use.image();
    for (std::size_t i = 0; i < kConnectionCount && kFormatConnections + i < image.size(); ++i)
      connected[i] = image[kFormatConnections + i];
  }
  for (const std::uint8_t other : connected)
    if (other != 0 && other <= df::highest_file_number() && df::file_entry(other).format_block != 0)
      add_key_field_of_file(next, other);
}

// The fields of the report's record section that name fields of files (variables left out),
// in the report's order; its main file when it names one.
void load_fields_from_report(std::uint16_t first_block) {
  appfile::FormatUse use(first_block);
  const std::vector<std::uint8_t>& image = use.image();
  if (image.size() < reports::kSettingsOffset + reports::kSettingsSize) return;
  const reports::ReportSettings settings = reports::ReportSettings::decode(
      std::span<const std::uint8_t, reports::kSettingsSize>(image.data() + reports::kSettingsOffset, reports::kSettingsSize));
  int next = 0;
  bool in_records = false;
  for (std::size_t k = 0; k < settings.object_count; ++k) {
    const std::size_t at = reports::kFirstObjectOffset + reports::kObjectSize * k;
    // A count beyond the stored objects ends the walk where they end.
    if (at + reports::kObjectSize > image.size()) break;
    const reports::ReportObject o =
        reports::ReportObject::decode(std::span<const std::uint8_t, reports::kObjectSize>(image.data() + at, reports::kObjectSize));
    if (o.kind == reports::kObjectMarker) {
      if (in_records) break;
      in_records = o.style == reports::kSectionRecord;
      continue;
    }
    const bool field_object = o.kind == reports::kObjectField || o.kind == reports::kObjectPictureField;
    if (in_records && field_object && o.field != 0 && o.file >= 1 && o.file <= df::highest_file_number())
      append_field_line(next, o.file, o.field);
  }
  if (settings.main_file >= 1 && settings.main_file <= df::highest_file_number()) exchange_window_state().main_file = settings.main_file;
}

bool confirm_load_fields(p::WindowHandle dialog, int number) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kFormatList);
  const auto at = static_cast<int>(p::send_message(list, p::LB_GETCURSEL, 0, 0));
  const appfile::DirectoryRequest format =
      at < 0 ? appfile::DirectoryRequest{} : appfile::find_format_by_name(p::list_box_text(list, at));
  if (format.first_block == 0) {
    support::beep();
    return false;
  }
  ExchangeWindowState& s = made_state();
  s.lines.fill({});
  s.index_flags.fill(false);
  if (number == kLoadFieldsFromReport) load_fields_from_report(format.first_block);
  else load_fields_from_file_format(format.first_block);
  for (int line = 0; line < kExchangeFieldLines; ++line) {
    const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line)];
    if (l.field != 0 && df::index_number_of_field(l.file, l.field) > 0) {
      s.index_flags[static_cast<std::size_t>(line)] = true;
      break;
    }
  }
  return true;
}

int load_fields_dialog_event(int number, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  if (kind == shell::EventKind::created) {
    p::set_window_text(dialog, support::get_resource_text(number == kLoadFieldsFromReport ? kTextLoadFromReport : kTextLoadFromFileFormat));
    p::set_dlg_item_text(dialog, kStart, support::get_resource_text(kTextOk));
    p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
    const p::WindowHandle list = p::get_dlg_item(dialog, kFormatList);
    appfile::for_each_format_of_kind(number == kLoadFieldsFromReport ? kReportKind : kFileFormatKind,
                                     [&](const std::string& name, const std::string&) {
                                       p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(name.c_str()));
                                     });
    p::send_message(list, p::LB_SETCURSEL, 0, 0);
    return 1;
  }
  if (kind != shell::EventKind::control) return 0;
  if (is_cancel(record)) {
    p::end_dialog(dialog, kCancel);
    return 1;
  }
  const bool double_click = record.wparam == kFormatList && record.lparam_low != 0 && record.lparam_high == p::LBN_DBLCLK;
  if ((is_ok(record) || double_click) && confirm_load_fields(dialog, number)) p::end_dialog(dialog, kStart);
  return 1;
}

// The window shows the shared state again: its main file and the field lines, `line` current.
void show_field_lines(p::WindowHandle dialog, bool index_mark, int line) {
  made_state().current_line = 0;
  fill_field_lines(dialog, index_mark, line);
  show_line(dialog, line, index_mark);
}

// A command of the window's menu (its number modulo 100).
void field_lines_menu_command(p::WindowHandle dialog, int command, bool export_window) {
  ExchangeWindowState& s = made_state();
  // The name being typed belongs to the line it was typed on.
  if (!store_current_line(dialog, export_window)) return;
  const int current = s.current_line == 0 ? 1 : s.current_line;
  const auto at = static_cast<std::size_t>(current - 1);
  const auto last = static_cast<std::size_t>(kExchangeFieldLines - 1);
  switch (command) {
    case kMenuLoadFromFileFormat:
    case kMenuLoadFromReport: {
      const int number = command == kMenuLoadFromReport ? kLoadFieldsFromReport : kLoadFieldsDialog;
      shell::set_next_window_params(number, 0, 0);
      const p::DialogTemplate* form = resources::dialog(kLoadFieldsDialog);
      const int chosen = form == nullptr ? -1 : p::dialog_box(*form, dialog, shell::modal_dialog_proc);
      if (chosen == -1) return support::show_insufficient_memory();
      if (chosen != kStart) return;
      p::set_dlg_item_text(dialog, kMainFileEdit, file_name_of(s.main_file));
      show_field_lines(dialog, export_window, 1);
      return;
    }
    case kMenuSelectSearch:
      if (!export_window) return;
      s.select_using_search = true;
      p::check_dlg_button(dialog, kSearchCheck, 1);
      return;
    case kMenuInsertField:
      for (std::size_t i = last; i > at; --i) {
        s.lines[i] = s.lines[i - 1];
        s.index_flags[i] = s.index_flags[i - 1];
      }
      s.lines[at] = {};
      s.index_flags[at] = false;
      break;
    case kMenuDeleteField:
      for (std::size_t i = at; i < last; ++i) {
        s.lines[i] = s.lines[i + 1];
        s.index_flags[i] = s.index_flags[i + 1];
      }
      s.lines[last] = {};
      s.index_flags[last] = false;
      break;
    case kMenuClearFields:
      s.lines.fill({});
      s.index_flags.fill(false);
      show_field_lines(dialog, export_window, 1);
      return;
    default:
      return;
  }
  show_field_lines(dialog, export_window, current);
  p::set_focus(p::get_dlg_item(dialog, kFieldEdit));
}

// What the two windows do alike: their menu, the field lines and the main file. 0 when the
// event is not one of them, kStart for a double click that starts the run, else 1.
int field_lines_control_event(p::WindowHandle dialog, const shell::EventRecord& record, bool export_window) {
  const std::uint16_t id = record.wparam;
  const std::uint16_t note = record.lparam_high;
  const std::uint16_t first_command = export_window ? kFirstMenuCommand : kFirstMenuCommand + 100;
  // Menu commands come without a control.
  if (record.lparam_low == 0 && id > first_command && id < first_command + 100) {
    field_lines_menu_command(dialog, id % 100, export_window);
    return 1;
  }
  switch (id) {
    case kFieldList:
      if (note == p::LBN_SELCHANGE && selected_field_line(dialog) != 0) select_line(dialog, selected_field_line(dialog), export_window);
      return note == p::LBN_DBLCLK ? kStart : 1;
    case kMainFileEdit:
      if (note == p::EN_KILLFOCUS) store_main_file(dialog);
      return 1;
    case kFieldEdit:
      if (note == p::EN_KILLFOCUS) store_current_line(dialog, export_window);
      return 1;
    default:
      return 0;
  }
}

// ---- Export ----

bool check_export_settings() {
  if (!main_file_usable()) return false;
  ExchangeWindowState& s = exchange_window_state();
  s.field_count = 0;
  s.index_file = s.main_file;
  s.index_number = 0;
  for (int line = 1; line <= kExchangeFieldLines; ++line) {
    const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
    if (l.field == 0) continue;
    s.field_count = line;
    if (!s.index_flags[static_cast<std::size_t>(line - 1)]) continue;
    s.index_file = l.file;
    s.index_number = 0;
    if (l.file == s.main_file || df::connection_of(l.file) > 0) s.index_number = df::index_number_of_field(l.file, l.field);
    if (s.index_number <= 0) {
      support::show_error(kTextIndexNotIndexed);
      return false;
    }
  }
  if (s.field_count == 0) {
    support::show_error(kTextNoExportFields);
    return false;
  }
  return true;
}

int kind_of(int type) { return static_cast<int>(support::field_type_kind(type) & 0xFFFF); }

bool begin_data_export() {
  const ExchangeWindowState& s = exchange_window_state();
  std::vector<ExportField> fields(static_cast<std::size_t>(s.field_count));
  for (int line = 1; line <= s.field_count; ++line) {
    const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
    ExportField& f = fields[static_cast<std::size_t>(line - 1)];
    if (l.field == 0) continue;
    f.name = calc::field_name_of_reference(l.file, l.field, static_cast<int>(kNameLimit));
    const calc::FieldDescriptor d = calc::get_field_descriptor(l.file, l.field);
    f.kind = kind_of(d.type);
    if (f.kind == calc::kKindText || f.kind == calc::kKindNational) {
      f.length = d.length;
    } else if (f.kind == calc::kKindNumber) {
      f.length = kNumberLength;
      f.decimals = d.decimals;
    } else {
      f.length = kOtherLength;
    }
  }
  return begin_export(s.format, kEndpointFile, s.field_count, &fields);
}

bool export_one_record() {
  const ExchangeWindowState& s = exchange_window_state();
  calc::WorkingValue& wv = calc::working_value();
  for (int line = 1; line <= s.field_count; ++line) {
    const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
    int kind = calc::kKindText;
    if (l.field == 0) {
      wv.set_text("");
    } else {
      kind = kind_of(calc::get_field_descriptor(l.file, l.field).type);
      calc::field_value(kind == calc::kKindPicture ? calc::kWithBlock : calc::kAsText, l.file, l.field);
    }
    if (!export_field_value(kEndpointFile, line, kind)) return false;
  }
  return end_export_record(kEndpointFile);
}

// After the file dialog made the export file: every record, in the chosen order.
void run_data_export() {
  ExchangeWindowState& s = exchange_window_state();
  auto search = df::SearchTest::kNone;
  if (s.select_using_search) {
    if (!calc::current_search_installed()) static_cast<void>(calc::set_current_search());
    if (calc::current_search_installed()) search = df::SearchTest::kInstalled;
  }
  if (!begin_data_export()) {
    close_export(kEndpointFile);
    support::close_file_slot(support::kOutputSlot);
    return;
  }
  shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::yes,
                              shell::RecordCount::yes, 0, 0, kTextExporting);
  std::int32_t count = 0;
  bool complete = false, told = false, failed = false;
  int r = df::find_record(df::kRecordFirst, df::KeyMatch::kAny, search, s.index_file, s.index_number);
  while (r == df::kFindFound) {
    shell::show_working_count(1);
    if (shell::check_interruption(shell::kBreakCounts)) break;
    if (!export_one_record()) {
      failed = true;
      break;
    }
    ++count;
    r = df::find_record(df::kRecordNext, df::KeyMatch::kAny, search, s.index_file, s.index_number);
  }
  complete = r == df::kFindNotFound;
  shell::close_working_message();
  // The file ends validly however the run ended (counts and end marks written), and an
  // unfinished one is said to be so.
  const bool ended = end_export(kEndpointFile);
  if (r == df::kFindInterrupted && !failed) told = true;
  close_export(kEndpointFile);
  support::close_file_slot(support::kOutputSlot);
  if (!told) show_count_message(complete && ended ? kTextExportComplete : kTextExportTerminated, count);
  if (told) show_count_message(kTextExportTerminated, count);
}

void init_export_window(p::WindowHandle dialog) {
  ExchangeWindowState& s = made_state();
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
  fill_format_list(dialog, s.format);
  p::set_dlg_item_text(dialog, kMainFileEdit, file_name_of(s.main_file));
  p::check_dlg_button(dialog, kSearchCheck, s.select_using_search ? 1 : 0);
  s.current_line = 0;
  fill_field_lines(dialog, true, 1);
  show_line(dialog, 1, true);
  add_window_menu(dialog, kTextExportMenu);
}

int export_file_dialog_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  const std::string pattern = file_pattern(exchange_window_state().format);
  if (kind == shell::EventKind::created) {
    set_file_dialog_texts(dialog);
    list_files(dialog, pattern);
    p::set_dlg_item_text(dialog, kNameEdit, pattern);
    return 1;
  }
  if (kind != shell::EventKind::control) return 0;
  const std::uint16_t id = record.wparam;
  if (is_cancel(record)) {
    p::end_dialog(dialog, kCancel);
    return 1;
  }
  const bool double_click = id == kFileList && record.lparam_high == p::LBN_DBLCLK;
  if (id == kFileList && record.lparam_high == p::LBN_SELCHANGE) {
    take_file_selection(dialog, pattern);
    return 1;
  }
  if (!is_ok(record) && !double_click) return 0;
  if (double_click) take_file_selection(dialog, pattern);
  const std::string name = typed_file_name(dialog);
  if (name.empty()) return 1;
  // Made anew, the application, a data segment or the import file would be lost.
  if (proc::names_an_open_file(name)) {
    support::beep();
    return 1;
  }
  if (!support::open_file_slot(support::kOutputSlot, name, support::SlotOpen::kCreate, support::DosAccess::kReadWrite)) {
    list_files(dialog, pattern);
    return 1;
  }
  p::end_dialog(dialog, kStart);
  return 1;
}

void start_export(p::WindowHandle dialog) {
  if (!store_main_file(dialog) || !store_current_line(dialog, true)) return;
  if (!check_export_settings()) return;
  shell::set_next_window_params(kExportFileDialog, 0, 0);
  const p::DialogTemplate* form = resources::dialog(kExportFileDialog);
  if (form == nullptr) return support::show_insufficient_memory();
  const int chosen = p::dialog_box(*form, dialog, shell::modal_dialog_proc);
  if (chosen == -1) return support::show_insufficient_memory();
  if (chosen == kStart) run_data_export();
}

void close_exchange_window(p::WindowHandle dialog, int slot) {
  remove_window_menu(dialog);
  reset_exchange_window_state();
  if (slot == support::kOutputSlot) close_export(kEndpointFile);
  else close_import(kEndpointFile);
  support::close_file_slot(slot);
  p::end_dialog(dialog, kCancel);
}

int export_window_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      made_state();
      open_dialog(kExportWindow);
      return 1;
    case shell::EventKind::created:
      init_export_window(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      const std::uint16_t note = record.lparam_high;
      ExchangeWindowState& s = made_state();
      if (is_cancel(record)) {
        close_exchange_window(dialog, support::kOutputSlot);
        return 1;
      }
      if (is_ok(record)) {
        start_export(dialog);
        return 1;
      }
      if (const int shared = field_lines_control_event(dialog, record, true); shared != 0) {
        if (shared == kStart) start_export(dialog);
        return 1;
      }
      switch (id) {
        case kFormatList:
          if (note == p::LBN_SELCHANGE && selected_format(dialog) != 0) s.format = selected_format(dialog);
          if (note == p::LBN_DBLCLK) start_export(dialog);
          return 1;
        case kSearchCheck:
          s.select_using_search = p::is_dlg_button_checked(dialog, kSearchCheck) != 0;
          return 1;
        case kIndexCheck:
          store_current_line(dialog, true);
          return 1;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

// ---- Import ----

// The names a file carries become the field lines of the fields they name; the first one
// found makes its file the main file. A file without names keeps the lines.
bool begin_data_import() {
  ExchangeWindowState& s = made_state();
  int count = 0;
  std::vector<std::string> names;
  if (begin_import(s.format, kEndpointFile, count, &names) != 0) return false;
  bool first = true;
  for (std::size_t i = 0; i < names.size() && i < kExchangeFieldLines; ++i) {
    if (names[i].empty()) continue;
    const calc::NameResolution found = calc::resolve_field_name(upper(names[i]));
    if (found.error != 0 || found.file < 1 || found.file > df::highest_file_number()) continue;
    if (first) {
      s.lines.fill({});
      s.index_flags.fill(false);
      s.main_file = found.file;
      first = false;
    }
    s.lines[i] = {found.file, found.field};
  }
  return true;
}

int import_file_dialog_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  ExchangeWindowState& s = made_state();
  if (kind == shell::EventKind::created) {
    set_file_dialog_texts(dialog);
    fill_format_list(dialog, s.format);
    list_files(dialog, file_pattern(s.format));
    p::set_dlg_item_text(dialog, kNameEdit, file_pattern(s.format));
    return 1;
  }
  if (kind != shell::EventKind::control) return 0;
  const std::uint16_t id = record.wparam;
  const std::uint16_t note = record.lparam_high;
  if (is_cancel(record)) {
    p::end_dialog(dialog, kCancel);
    return 1;
  }
  if (id == kFormatList && note == p::LBN_SELCHANGE) {
    const int format = selected_format(dialog);
    if (format != 0 && file_pattern(format) != file_pattern(s.format)) {
      s.format = format;
      list_files(dialog, file_pattern(format));
      if (has_pattern(p::get_dlg_item_text(dialog, kNameEdit))) p::set_dlg_item_text(dialog, kNameEdit, file_pattern(format));
    }
    if (format != 0) s.format = format;
    return 1;
  }
  if (id == kFileList && note == p::LBN_SELCHANGE) {
    take_file_selection(dialog, file_pattern(s.format));
    return 1;
  }
  const bool double_click = (id == kFileList || id == kFormatList) && note == p::LBN_DBLCLK;
  if (!is_ok(record) && !double_click) return 0;
  if (id == kFileList && double_click) take_file_selection(dialog, file_pattern(s.format));
  const std::string name = typed_file_name(dialog);
  if (name.empty()) return 1;
  if (support::open_file_slot(support::kInputSlot, name, support::SlotOpen::kExisting, support::DosAccess::kReadOnly)) {
    if (begin_data_import()) {
      p::end_dialog(dialog, kStart);
      return 1;
    }
    close_import(kEndpointFile);
    support::close_file_slot(support::kInputSlot);
  }
  list_files(dialog, file_pattern(s.format));
  return 1;
}

void init_import_window(p::WindowHandle dialog) {
  ExchangeWindowState& s = made_state();
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
  p::set_dlg_item_text(dialog, kMainFileEdit, file_name_of(s.main_file));
  p::check_radio_button(dialog, kInsertRadio, kUpdateRadio, s.update ? kUpdateRadio : kInsertRadio);
  p::set_dlg_item_text(dialog, kImportFileEdit, support::file_slot(support::kInputSlot).name);
  p::set_dlg_item_text(dialog, kFormatEdit, support::get_resource_text(kTextFormatName + s.format));
  s.current_line = 0;
  fill_field_lines(dialog, false, 1);
  show_line(dialog, 1, false);
  add_window_menu(dialog, kTextImportMenu);
}

bool has_current_record(int file) { return !df::file_entry(file).current.empty(); }

// One value read into the field of its line, by the kind of value the reader gave.
void store_imported_value(int file, int field, int value_type) {
  calc::WorkingValue& wv = calc::working_value();
  const int field_kind = calc::value_kind(calc::get_field_descriptor(file, field).type);
  const bool text_field = field_kind == calc::kKindText || field_kind == calc::kKindNational;
  if (value_type == kTypeNumber) {
    calc::field_value(-calc::kAsNumber, file, field);
  } else if (value_type == calc::kKindText || value_type == kTypeLongText) {
    std::string text = wv.full_text();
    if (!text_field && text.size() > calc::kMaxShortText) text.resize(calc::kMaxShortText);
    wv.set_text(text);
    calc::field_value(-calc::kAsText, file, field);
  } else if (value_type == calc::kKindPicture) {
    calc::field_value(-calc::kWithBlock, file, field);
  } else if (value_type == field_kind) {
    calc::field_value(-calc::kOwnType, file, field);
  } else if (text_field) {
    calc::value_to_display_text();
    calc::field_value(-calc::kAsText, file, field);
  } else {
    calc::value_to_number();
    calc::field_value(-calc::kAsNumber, file, field);
  }
}

struct ImportRun {
  std::int32_t count = 0;
  bool go_on = true;
};

// Stores the record read: the main record connected to the current records of its connected
// files (none where a connected key was not found), a new main record in insert mode, and
// every changed record.
void store_imported_record(const ExchangeWindowState& s, const std::array<bool, 100>& held_elsewhere) {
  const int main = s.main_file;
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const int c = f == main ? 0 : df::connection_of(f);
    if (c == 0) continue;
    std::uint32_t current = 0;
    if (has_current_record(f)) df::connection_value(f, 0, true, current);
    df::connection_value(main, c, false, current);
    df::file_entry(main).changed = true;
  }
  if (!s.update) static_cast<void>(df::store_record(df::kRecordInsert, main));
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    if ((f == main && !s.update) || held_elsewhere[static_cast<std::size_t>(f)]) continue;
    if (df::file_entry(f).changed && has_current_record(f)) static_cast<void>(df::store_record(df::kRecordUpdate, f));
  }
}

// One record of the import file; false when the data ended or the user ended the import.
bool import_one_record(ImportRun& run) {
  const ExchangeWindowState& s = exchange_window_state();
  std::array<bool, 100> marked{};
  std::array<bool, 100> held_elsewhere{};
  bool skip = false, go_on = true;
  if (!s.update) marked[static_cast<std::size_t>(s.main_file)] = true;
  // Each record starts afresh in the main file; a connected file keeps its current record
  // unless a key of its own is read.
  df::clear_current_record(s.main_file);
  // Another workstation's writers wait while this record is looked up and stored.
  if (!df::acquire_data_semaphore(df::SemaphoreTry::kUntilHad)) {
    run.go_on = false;
    return false;
  }
  bool read_to_end = true;
  for (int line = 1; line <= s.field_count && go_on; ++line) {
    int type = 0;
    const int r = read_import_value(kEndpointFile, line, type);
    if (r == 1) {
      // The record ended early: the values it had are stored, and the reading goes on at the
      // next record.
      read_to_end = false;
      if (next_import_record(kEndpointFile) == 2) go_on = false;
      break;
    }
    if (r == 2) {
      // At the data's end the values read so far make the last record; a record the reader
      // refused half way is not stored.
      read_to_end = false;
      go_on = false;
      if (line == 1 || import_read_failed(kEndpointFile)) skip = true;
      break;
    }
    const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
    if (l.field == 0) continue;
    const auto f = static_cast<std::size_t>(l.file);
    // A record another workstation is editing is not written over.
    if (held_elsewhere[f]) continue;
    store_imported_value(l.file, l.field, type);
    if (marked[f]) continue;
    marked[f] = true;
    const int index = df::index_number_of_field(l.file, l.field);
    if (index <= 0) continue;
    const int found = df::fproc(df::kRecordFind, l.file, index);
    if (found == df::kRecordDone && df::lock_current_record(l.file)) {
      // The key read is stored again: the record found was loaded over it.
      store_imported_value(l.file, l.field, type);
      continue;
    }
    if (found == df::kRecordDone && l.file != s.main_file) {
      // The main record still links to the connected record; it keeps its own values.
      held_elsewhere[f] = true;
      continue;
    }
    if (l.file == s.main_file) {
      std::string key;
      calc::field_value(calc::kAsText, l.file, l.field);
      key = calc::working_value().full_text();
      support::get_resource_text(found == df::kRecordDone ? kTextRecordInUse : kTextNoRecordToUpdate);
      support::insert_at_dollar(key);
      if (support::ask_yes_no(0, true)) {
        skip = true;
      } else {
        skip = true;
        go_on = false;
        run.go_on = false;
      }
    }
    df::clear_current_record(l.file);
  }
  if (read_to_end && go_on && next_import_record(kEndpointFile) == 2) go_on = false;
  if (!skip) {
    store_imported_record(s, held_elsewhere);
    ++run.count;
    shell::show_working_count(1);
  }
  for (int f = 1; f <= df::highest_file_number(); ++f) df::unlock_file_record(f);
  df::release_data_semaphore(false);
  return go_on;
}

void run_data_import(p::WindowHandle dialog) {
  if (!store_main_file(dialog) || !store_current_line(dialog, false)) return;
  ExchangeWindowState& s = exchange_window_state();
  if (!main_file_usable()) return;
  s.field_count = last_named_line();
  if (s.update) {
    for (int line = 1; line <= s.field_count; ++line) {
      const ExchangeWindowState::Line& l = s.lines[static_cast<std::size_t>(line - 1)];
      if (l.field == 0 || l.file != s.main_file) continue;
      if (df::index_number_of_field(l.file, l.field) <= 0) {
        support::show_error(kTextFirstFieldNotIndexed);
        return;
      }
      break;
    }
  }
  if (s.field_count == 0) {
    support::show_error(kTextNoImportFields);
    return;
  }
  shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::yes,
                              shell::RecordCount::yes, 0, 0, s.update ? kTextUpdating : kTextInserting);
  ImportRun run;
  bool interrupted = false;
  while (import_one_record(run)) {
    if (shell::check_interruption(shell::kBreakCounts)) {
      interrupted = true;
      break;
    }
  }
  // A reader's failure midway leaves the data's end unreached: the import is not complete.
  const bool complete = run.go_on && !interrupted && !import_read_failed(kEndpointFile);
  support::flush_all_blocks();
  shell::close_working_message();
  show_count_message(complete ? kTextImportComplete : kTextImportTerminated, run.count);
  close_exchange_window(dialog, support::kInputSlot);
}

int import_window_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::created:
      init_import_window(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      ExchangeWindowState& s = made_state();
      if (is_cancel(record)) {
        close_exchange_window(dialog, support::kInputSlot);
        return 1;
      }
      if (is_ok(record)) {
        run_data_import(dialog);
        return 1;
      }
      if (const int shared = field_lines_control_event(dialog, record, false); shared != 0) {
        if (shared == kStart) run_data_import(dialog);
        return 1;
      }
      if (id == kInsertRadio || id == kUpdateRadio) {
        p::check_radio_button(dialog, kInsertRadio, kUpdateRadio, id);
        s.update = id == kUpdateRadio;
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

ExchangeWindowState& exchange_window_state() {
  static ExchangeWindowState s;
  return s;
}

void reset_exchange_window_state() { exchange_window_state() = ExchangeWindowState{}; }

int export_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number >= kExportFileDialog && number < kExportFileDialog + 10) return export_file_dialog_event(kind, record);
  if (number == kLoadFieldsDialog || number == kLoadFieldsFromReport) return load_fields_dialog_event(number, kind, record);
  if (number == kExportWindow) return export_window_event(kind, record);
  return 0;
}

int import_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number >= kImportFileDialog) {
    if (kind == shell::EventKind::command) {
      made_state();
      shell::set_next_window_params(kImportFileDialog, 0, 0);
      const p::DialogTemplate* form = resources::dialog(kImportFileDialog);
      if (form == nullptr) return support::show_insufficient_memory(), 1;
      const int chosen = p::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc);
      if (chosen == -1) return support::show_insufficient_memory(), 1;
      if (chosen == kStart) open_dialog(kImportWindow);
      return 1;
    }
    return import_file_dialog_event(kind, record);
  }
  return import_window_event(kind, record);
}

}  // namespace z5::exchange
