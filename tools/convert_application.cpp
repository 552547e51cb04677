/*
 * Turns an application file of an older kind into a new one. Window 1900 takes the old name and
 * recognises the file, window 1910 takes the new name, and a static state object carries the kind,
 * the old name and the outcome between them. The conversion holds the old file in memory, lets the
 * reader for its kind hand out the formats, enters them all in the new directory and then writes
 * contents through the clipboard, file formats before the formats that name their fields. The new
 * file has to stay open in the application slot meanwhile; if the conversion fails, it is deleted.
 */
#include "tools/convert_application.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/application_files.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/stream.h"
#include "lang/calc/field_names.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/paths.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/main_loop.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "tools/convert_family.h"

namespace z5::tools {

namespace ap = appfile;
namespace sp = support;
namespace pf = platform;

namespace {

// Also a base number: the text naming an old kind is found at this number plus the kind.
constexpr int kTextQuestion = 19000;
constexpr int kTextWorking = 19012;
constexpr int kTextNotRecognised = 19014;
constexpr int kTextLocked = 19015;
constexpr int kTextNoConversion = 19016;
constexpr int kTextNamePrompt = 225;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;

constexpr shell::WindowNumber kOldFileWindow = 1900;
constexpr shell::WindowNumber kNewFileWindow = 1910;
constexpr shell::WindowNumber kSelectApplicationLevel = 20;
constexpr std::uint16_t kNameEdit = 10;
constexpr std::uint16_t kNamePrompt = 910;
constexpr std::uint16_t kFileList = 20;
constexpr std::uint16_t kFolderText = 901;
constexpr std::uint16_t kOk = 254;
constexpr std::uint16_t kCancel = 255;
// Enter and Escape reach a Windows dialog as commands 1 and 2, so both are accepted beside the
// dialog's own button ids.
constexpr std::uint16_t kEnter = 1;
constexpr std::uint16_t kEscape = 2;
constexpr std::size_t kLongestName = 255;
// Block numbers of the old files are 16-bit: nothing past block 65535 can be named.
constexpr std::uint64_t kLongestOldFile = 65536ull * 512;

// Filled by window 1900 and used by 1910. done becomes true only when the conversion returned 0,
// and decides whether the selection dialog comes back.
struct ConvertState {
  int kind = 0;
  std::string old_name;
  bool done = false;
};
ConvertState& state() {
  static ConvertState s;
  return s;
}

// The whole old file, or nothing when it cannot be opened (its message has been shown).
bool read_old_file(const std::string& name, std::vector<std::uint8_t>& bytes) {
  if (!sp::open_file_slot(sp::kInputSlot, name, sp::SlotOpen::kExisting, sp::DosAccess::kReadOnly)) return false;
  const sp::DosHandle handle = sp::slot_handle(sp::kInputSlot);
  const std::int32_t size = sp::file_size(handle);
  // A negative size counts as 0, and a larger file is cut at 65536 * 512 = 33554432 bytes.
  bytes.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, static_cast<std::int64_t>(kLongestOldFile))), 0);
  auto count = static_cast<std::int32_t>(bytes.size());
  bool ok = sp::seek_dos_file(handle, 0) == 0;
  if (ok && !bytes.empty()) ok = sp::read_file_huge(handle, bytes, count) == 0;
  // A failed read leaves bytes empty but still returns true; recognise_old_application then
  // rejects the empty file with its own message.
  bytes.resize(ok ? static_cast<std::size_t>(std::max<std::int32_t>(count, 0)) : 0);
  sp::close_file_slot(sp::kInputSlot);
  return true;
}

// The services a reader needs from the running program: field names, the decimal character, the
// character map and a place for the report fonts. They refer to the application open at the time
// of the call, so the new file has to be in its slot.
ReaderHost reader_host() {
  ReaderHost host;
  host.field_name = [](int file, int field) { return calc::field_name_of_reference(file, field, 15); };
  host.decimal = sp::decimal_character();
  host.mac_map = ap::charmap_state().current_map;
  host.copy_report_fonts = [](std::span<const std::uint8_t> entries) {
    const ap::DirectoryRequest fonts = ap::find_format_by_name(ap::font_format_name(1));
    if (fonts.first_block == 0) return;
    ap::FormatUse use(fonts.first_block);
    auto& image = use.image();
    // At most kFontEntriesSize bytes are taken, and an image too short to hold them is left as it
    // is, so the copy cannot run past its end.
    const std::size_t n = std::min<std::size_t>(entries.size(), ap::kFontEntriesSize);
    if (image.size() < ap::kConfigurationData + n) return;
    std::copy_n(entries.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(ap::kConfigurationData));
    ap::save_format(use.slot());
  };
  return host;
}

void show_message(int text) {
  // 0 and negative results have no text of their own, so they show nothing here.
  if (text > 0) sp::show_error(text);
}

// A name not yet in the new directory: the old one, else the old one with "~2", "~3" ... in
// place of its last characters.
std::string distinct_name(const std::string& name, std::set<std::string>& taken) {
  // A name that is merely too long is shortened here and so also counts as changed in
  // convert_formats.
  std::string candidate = name.substr(0, ap::kMaxNameLength);
  for (int n = 2; taken.count(candidate) != 0; ++n) {
    const std::string tail = "~" + std::to_string(n);
    // The tail is fitted inside the length limit, so the cut grows with the number: "~2" takes two
    // characters, "~10" three. Each candidate starts from the full name again, so tails do not
    // pile up.
    candidate = name.substr(0, ap::kMaxNameLength - tail.size()) + tail;
  }
  taken.insert(candidate);
  return candidate;
}

// Both names are kept because the directory may hold a changed name while the reader finds the
// format by its old one.
struct NewEntry {
  std::string name;       // in the new directory
  std::string old_name;   // what the reader knows it by
  int kind = 0;
  std::uint16_t first_block = 0;
};

// Sets a directory entry's file-format number and its protection (check word 0).
void mark_entry(std::uint16_t first_block, int file_number, bool protect) {
  const int slot = ap::load_format(ap::kDirectory);
  {
    // The inner block ends this use of the slot before discard_format gives the slot up.
    ap::FormatSlotUse use(slot);
    auto& image = ap::format_image(slot);
    const int count = ap::get16(image, ap::kAppEntryCount);
    for (int i = 1; i <= count; ++i) {
      const std::size_t e = ap::kDirectoryPart0Offset + ap::kEntrySize * static_cast<std::size_t>(i - 1);
      if (e + ap::kEntrySize > image.size() || ap::get16(image, e + ap::kEntFirstBlock) != first_block) continue;
      if (file_number > 0) {
        // The number is kept unless another format already has it.
        bool used = false;
        // Looks through the other file formats for the same number. If one has it, this entry
        // keeps the number the directory gave it, so that two file formats do not share one.
        for (int j = 1; j <= count; ++j) {
          const std::size_t o = ap::kDirectoryPart0Offset + ap::kEntrySize * static_cast<std::size_t>(j - 1);
          used |= j != i && image[o + ap::kEntKind] == ap::kKindFileFormat && image[o + ap::kEntFileNumber] == file_number;
        }
        if (!used) image[e + ap::kEntFileNumber] = static_cast<std::uint8_t>(file_number);
      }
      if (protect) ap::put16(image, e + ap::kEntStamp, 0);
    }
    ap::save_format(slot);
  }
  ap::discard_format(slot);
}

// The settings of the new application from the old header: access words and passwords
// (upper-cased as every stored password is).
int take_access(const OldAccessBlock& access) {
  // The present settings are read first and only the masks and passwords replaced, so the other
  // settings are written back as they were.
  ap::ApplicationSettings settings = ap::read_application_settings();
  for (int u = 0; u < ap::kUserCount; ++u)
    settings.access_masks[static_cast<std::size_t>(u)] = ap::get16(access, kOldAccessWords + 2 * static_cast<std::size_t>(u));
  // There is one password more than there are access masks. Each lies in a 16-byte cell, a length
  // byte and then the text; a length byte above 15 is cut to 15, so the copy stays inside its
  // cell.
  for (int n = 0; n <= ap::kUserCount; ++n) {
    const std::size_t at = kOldPasswords + 16 * static_cast<std::size_t>(n);
    const std::size_t length = std::min<std::size_t>(access[at], 15);
    settings.passwords[static_cast<std::size_t>(n)] = std::string(reinterpret_cast<const char*>(access.data() + at + 1), length);
  }
  return ap::write_application_settings(settings);
}

// One format's stream through the clipboard into its new chain; 0 or a message number.
int carry_format(const NewEntry& entry, std::vector<std::uint8_t>& stream) {
  // The clipboard reader does the decoding, so converted formats take the same way in as pasted
  // ones. The calls keep a fixed order: put the stream, open, read the format, close.
  if (!exchange::put_ready_clipboard_stream(stream)) return texts::kTextBadInformationPointer;
  exchange::ClipboardReadResult result;
  exchange::read_clipboard_stream(exchange::kReadOpen, result);
  // The clipboard only carried the stream: it is left empty.
  if (pf::open_clipboard(shell::main_window())) {
    pf::empty_clipboard();
    pf::close_clipboard();
  }
  // The tag asked for is the kind times 256, so kind 2 asks for 512.
  const int tag = exchange::read_clipboard_stream(entry.kind * 256, result);
  int status = 0;
  if (tag == entry.kind * 256 && result.has_first) {
    if (ap::write_format_chain(result.first, entry.first_block) != 0) status = texts::kTextApplicationFileFull;
    // A copy of the empty format read before (a file format's, when the file table was
    // loaded) would hide the fields just written from the names the later formats use.
    ap::drop_cached_format(entry.first_block);
  }
  // Reached after a failed write as well, so that the reader is closed before the next format
  // opens it.
  exchange::read_clipboard_stream(exchange::kReadClose, result);
  return status;
}

// This edition opens an application only with its "STARTUP" menu. An old application that
// had none (version 3 had no menus) gets an empty one, so that it can be opened and its menus
// made later.
int add_startup_menu(const std::set<std::string>& taken) {
  const std::string name = "STARTUP";
  // taken holds the names in the new directory, so a STARTUP menu from the old file is kept and
  // not doubled.
  if (taken.count(name) != 0) return 0;
  ap::DirectoryRequest add;
  add.name = name;
  add.kind = ap::kKindMenu;
  ap::format_directory(ap::kDirAdd, add);
  // A zero first block means the entry was not added; file_number then carries the message number.
  if (add.first_block == 0) return add.file_number;
  family::StreamBuilder menu;
  std::vector<std::uint8_t> head(ap::kHeaderSize + 4, 0);
  // The smallest menu: a header with level and kind, its first part directly behind it with four
  // zero bytes, then a procedure of two zero bytes.
  head[0] = ap::kCurrentLevel;
  head[1] = ap::kKindMenu;
  ap::put16(head, ap::kHdrPart0Offset, ap::kHeaderSize);
  menu.item(exchange::kTagMenuFormat, head);
  const std::uint8_t empty_procedure[2] = {0, 0};
  menu.item(exchange::kTagProcedure, empty_procedure);
  std::vector<std::uint8_t> stream = menu.finish();
  return carry_format({name, name, ap::kKindMenu, add.first_block}, stream);
}

// The conversion proper, into the new file open in slot 0; 0 or a message number.
int convert_formats(ApplicationReader& reader, bool mac_map) {
  // Set from the new application's own settings before any of the formats is written.
  ap::set_stamp_modulus(ap::read_application_settings().stamp_modulus);
  if (mac_map) {
    const int slot = ap::load_format(ap::kDirectory);
    ap::format_image(slot)[ap::kAppOwnMacMap] = 1;
    ap::save_format(slot);
    ap::discard_format(slot);
  }
  OldAccessBlock access{};
  // start fills the access block that take_access copies, so it has to come first; it also
  // precedes the first next_format call.
  if (const int status = reader.start(access); status != 0) return status;
  if (const int status = take_access(access); status != 0) return status;
  datafile::load_file_slots();

  std::vector<NewEntry> entries;
  std::set<std::string> taken;
  std::vector<std::string> renamed;
  // First all formats get their directory entries, without contents, so that names, blocks and
  // file numbers are settled before anything is converted. A status other than kReaderNoMore ends
  // the whole conversion.
  for (;;) {
    OldFormatEntry old;
    const int status = reader.next_format(old);
    if (status == kReaderNoMore) break;
    if (status != 0) return status;
    shell::show_working_count(1);
    NewEntry e;
    e.old_name = old.name;
    e.name = distinct_name(old.name, taken);
    if (e.name != old.name) renamed.push_back(old.name + " > " + e.name);
    // A kind word above 256 is a file format with its file number added: 259 means file number 3.
    // Other values are the kind itself.
    e.kind = old.kind_word > 256 ? ap::kKindFileFormat : old.kind_word;
    ap::DirectoryRequest add;
    add.name = e.name;
    add.description = old.description.substr(0, ap::kMaxDescriptionLength);
    add.kind = static_cast<std::uint8_t>(e.kind);
    ap::format_directory(ap::kDirAdd, add);
    if (add.first_block == 0) return add.file_number;
    e.first_block = add.first_block;
    const int number = old.kind_word > 256 ? old.kind_word - 256 : 0;
    if (number > 0 || old.is_protected) mark_entry(e.first_block, number, old.is_protected);
    // Reloaded after each file format, so the file table takes in the entry just added and the
    // number mark_entry may have given it.
    if (e.kind == ap::kKindFileFormat) datafile::load_file_slots();
    entries.push_back(e);
  }
  if (!renamed.empty()) {
    std::string list;
    for (const std::string& r : renamed) list += (list.empty() ? "" : ", ") + r;
    sp::get_resource_text(texts::kTextConvertedNamesChanged);
    // The list is cut at 180 characters, so with many changed names the message shows just the
    // first ones.
    sp::insert_at_dollar(list.substr(0, 180));
    sp::show_error(0);
  }
  // In directory order, file formats first.
  std::sort(entries.begin(), entries.end(), [](const NewEntry& a, const NewEntry& b) { return a.name < b.name; });
  for (int pass = 1; pass <= 2; ++pass) {
    // The other formats name the fields of the file formats now written.
    if (pass == 2) datafile::load_file_slots();
    for (const NewEntry& e : entries) {
      const bool file_format = e.kind == ap::kKindFileFormat;
      // Pass 1 takes the file formats. Pass 2 takes the kinds from window to menu and, of the
      // tables, the colour table alone.
      const bool wanted = pass == 1 ? file_format
                                    : (!file_format && ((e.kind >= ap::kKindWindow && e.kind <= ap::kKindMenu) ||
                                                        (e.kind == ap::kKindTable && e.name == "#COLORS")));
      if (!wanted) continue;
      shell::show_working_count(1);
      std::vector<std::uint8_t> stream;
      // Asked for by the old name, since the reader knows nothing of a name changed by
      // distinct_name.
      const int status = reader.convert(e.old_name, stream);
      // A name the reader handed out and then does not find is damage as well.
      if (status != 0) return status == kReaderNotThisKind ? texts::kTextBadInformationPointer : status;
      if (const int carried = carry_format(e, stream); carried != 0) return carried;
    }
  }
  return add_startup_menu(taken);
}

}  // namespace

// Tries the readers in order of kind and stops at the first that accepts the file or finds it
// locked. A nonzero message means it cannot be converted; a locked file still reports its kind.
OldApplicationCheck recognise_old_application(std::span<const std::uint8_t> file) {
  if (file.empty()) return {0, kTextNotRecognised};
  // A file starting with the bytes 3 and 15 gets its own message before any reader is tried.
  if (file.size() >= 2 && file[0] == 3 && file[1] == 15) return {0, kTextNoConversion};
  // An empty host is enough here, as the readers are asked only to recognise the file; the
  // conversion makes a new reader with a filled one.
  const ReaderHost host;
  for (int kind = kOldMacintosh; kind <= kOldZelpa3; ++kind) {
    const auto reader = make_application_reader(kind, file, host);
    if (!reader) continue;
    const int status = reader->recognise();
    if (status == kReaderOk) return {kind, 0};
    if (status == kReaderLocked) return {kind, kTextLocked};
  }
  return {0, kTextNotRecognised};
}

// Returns 0 on success, otherwise a message number, or -1 when there is no number to give. The
// open application is closed on the way, but not before the old file has been read and recognised.
int convert_old_application(const std::string& old_name, const std::string& new_name) {
  std::vector<std::uint8_t> bytes;
  if (!read_old_file(old_name, bytes)) return -1;
  const OldApplicationCheck check = recognise_old_application(bytes);
  if (check.message != 0) {
    show_message(check.message);
    return check.message;
  }
  std::error_code error;
  // Names are DOS names (typed names are upper-cased): the files they stand for are compared.
  if (std::filesystem::equivalent(pf::host_path(old_name), pf::host_path(new_name), error)) {
    show_message(texts::kTextConvertOntoOldFile);
    return texts::kTextConvertOntoOldFile;
  }
  if (ap::application_open()) ap::close_application(false);
  sp::close_file_slot(sp::kApplicationSlot);
  if (!sp::open_file_slot(sp::kApplicationSlot, new_name, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite)) return -1;
  // The name is copied from the slot now, because the slot is closed before the file is deleted by
  // this name.
  const std::string created = sp::file_slot(sp::kApplicationSlot).name;
  if (!shell::create_application_file(new_name)) return texts::kTextNoRoomForNewApplication;

  // The reader gets a view of bytes, not a copy, so bytes has to outlive it and stay unchanged.
  const auto reader = make_application_reader(check.kind, bytes, reader_host());
  sp::get_resource_text(kTextWorking);
  shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, 0, 0);
  int status = 0;
  try {
    // A damaged old file may show itself deep inside a reader as an exception; it is turned into a
    // message number, so that the cleanup below still runs.
    status = convert_formats(*reader, check.kind == kOldMacintosh);
  } catch (const family::OldFileDamaged&) {
    status = texts::kTextBadInformationPointer;
  }
  shell::close_working_message();
  // Blocks still held in memory are written out before the new file is opened as an application.
  sp::flush_all_blocks();
  // Both have to succeed: a converted file that cannot be opened is removed as well, and -1 is
  // returned since status is 0.
  if (status == 0 && ap::open_application_file()) {
    if (auto& mark = shell::dispatcher_hooks().mark_menu_bar_for_rebuild) mark();
    return 0;
  }
  // A new file that does not hold the whole application is not left behind.
  ap::reset_format_cache();
  sp::close_file_slot(sp::kApplicationSlot);
  static_cast<void>(sp::delete_dos_file(created));
  show_message(status);
  return status == 0 ? -1 : status;
}

// ---- Windows 1900 and 1910 ----

namespace {

std::string upper(std::string text) {
  sp::string_upper(text);
  return text;
}

void fill_list(pf::WindowHandle dialog, std::string pattern) {
  pf::dlg_dir_list(dialog, pattern, kFileList, kFolderText, pf::DDL_READWRITE | pf::DDL_DIRECTORY | pf::DDL_DRIVES);
}

// Old files may have any extension, while new applications are listed as DAP files.
const char* pattern_of(shell::WindowNumber number) { return number == kOldFileWindow ? "*.*" : "*.DAP"; }

// The name typed, or empty when the field held nothing (a beep) or a pattern (listed).
std::string typed_name(pf::WindowHandle dialog) {
  // Callers treat an empty result as nothing to do yet and leave the dialog open. The name comes
  // back in upper case.
  std::string name = pf::get_dlg_item_text(dialog, kNameEdit).substr(0, kLongestName);
  if (name.empty()) {
    sp::beep();
    return {};
  }
  // A star or question mark makes the text a pattern: typing *.DAP refills the list and clears the
  // field, and no file is opened.
  if (name.find_first_of("*?") != std::string::npos) {
    fill_list(dialog, name);
    pf::set_dlg_item_text(dialog, kNameEdit, "");
    return {};
  }
  return upper(name);
}

// Ok of window 1900: the old file recognised and the user asked; true when dialog 1910 is to
// follow.
bool check_application_to_convert(pf::WindowHandle dialog) {
  // Each way out with false leaves window 1900 open for another name; after a file that was
  // refused or declined the list is filled afresh.
  const std::string name = typed_name(dialog);
  if (name.empty()) return false;
  ConvertState& s = state();
  s.done = false;
  std::vector<std::uint8_t> bytes;
  if (!read_old_file(name, bytes)) {
    fill_list(dialog, "*.*");
    return false;
  }
  const OldApplicationCheck check = recognise_old_application(bytes);
  if (check.message != 0) {
    show_message(check.message);
    fill_list(dialog, "*.*");
    return false;
  }
  sp::get_resource_text(kTextQuestion);
  sp::insert_at_dollar(sp::get_resource_text(kTextQuestion + check.kind));
  // Any answer but 1 counts as no.
  if (sp::message_dialog(0, 0, 2, false, 0) != 1) {
    fill_list(dialog, "*.*");
    return false;
  }
  // Stored only after the user has agreed, so dialog 1910 works with a file that has been read and
  // recognised.
  s.kind = check.kind;
  s.old_name = name;
  return true;
}

// The dialog ends and no longer waits for the user.
void end_name_dialog(pf::WindowHandle dialog, int result) {
  shell::set_waiting_dialog(0);
  pf::end_dialog(dialog, result);
}

// Serves both dialogs; the window number chooses the list pattern and what Ok does.
int name_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<pf::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::created:
      pf::set_dlg_item_text(dialog, kNamePrompt, sp::get_resource_text(kTextNamePrompt));
      pf::set_dlg_item_text(dialog, kOk, sp::get_resource_text(kTextOk));
      pf::set_dlg_item_text(dialog, kCancel, sp::get_resource_text(kTextCancel));
      fill_list(dialog, pattern_of(number));
      pf::set_focus(pf::get_dlg_item(dialog, kNameEdit));
      // Waiting for the name, the program is settled, as in the other file dialogs.
      shell::set_waiting_dialog(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t control = record.wparam;
      // A double click in the file list counts as Ok. It acts on the name field, which the
      // selection change has already filled.
      const bool ok = control == kOk || control == kEnter ||
                      (control == kFileList && record.lparam_high == pf::LBN_DBLCLK);
      if (control == kFileList && record.lparam_high == pf::LBN_SELCHANGE) {
        std::string selected;
        const bool folder = pf::dlg_dir_select(dialog, selected, kFileList);
        if (!selected.empty()) pf::set_dlg_item_text(dialog, kNameEdit, folder ? selected + pattern_of(number) : selected);
      } else if (ok && number == kOldFileWindow) {
        if (check_application_to_convert(dialog)) end_name_dialog(dialog, kOk);
      } else if (ok) {
        const std::string name = typed_name(dialog);
        if (name.empty()) return 1;
        // Dialog 1910 ends whether or not the conversion worked; the outcome travels in done, not
        // in the dialog result.
        state().done = convert_old_application(state().old_name, name) == 0;
        end_name_dialog(dialog, kOk);
      } else if (control == kCancel || control == kEscape) {
        end_name_dialog(dialog, kCancel);
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Returns the control id the dialog ended with, or -1 when it could not be shown, for which the
// memory message appears. The waiting dialog is cleared again here, for a dialog that ended
// without end_name_dialog.
int run_name_dialog(shell::WindowNumber number) {
  shell::set_next_window_params(number, 0, 0);
  const pf::DialogTemplate* form = resources::dialog(number);
  const int result = form == nullptr ? -1 : pf::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc);
  shell::set_waiting_dialog(0);
  if (result == -1) sp::show_insufficient_memory();
  return result;
}

}  // namespace

int convert_application_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number != kOldFileWindow && number != kNewFileWindow) return 0;
  // A command starts the whole sequence. The other events come from the two dialogs while that
  // command is still waiting in dialog_box.
  if (kind != shell::EventKind::command) return name_dialog_event(number, kind, record);
  // Window 1900 asks for the old file, dialog 1910 for the new name; without a finished
  // conversion the "Select application" dialog comes back.
  state() = ConvertState{};
  // The second dialog runs only after Ok in the first, which implies that kind and old_name are
  // set.
  if (run_name_dialog(kOldFileWindow) == kOk) run_name_dialog(kNewFileWindow);
  if (!state().done) proc::push_procedure_level(kSelectApplicationLevel, 0);
  return 1;
}

// Returns null for an unknown kind, which recognise_old_application skips. The readers work on the
// caller's bytes, so the caller keeps them alive.
std::unique_ptr<ApplicationReader> make_application_reader(int kind, std::span<const std::uint8_t> file,
                                                           const ReaderHost& host) {
  switch (kind) {
    case kOldMacintosh: return make_macintosh_reader(file, host);
    case kOldMarlun: return make_marlun_reader(file, host);
    case kOldZelpa3: return make_zelpa3_reader(file, host);
    default: return nullptr;
  }
}

void install_convert_application(shell::DispatcherHooks& hooks) {
  hooks.convert_application_window_message = convert_application_window_message;
}

}  // namespace z5::tools
