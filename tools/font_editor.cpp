/*
 * Runs the dialog that assigns a device's faces to the entries of a font table. The created event
 * resets the shared editing state, copies the table into it and fills the two lists. Clicks then
 * go through field_event to select_font_table_entry, which writes the chosen face into the copy
 * before moving to another entry. Ok stores the copy, Cancel closes without storing. Both tables
 * share one static state, so a further command does nothing while either editor is open.
 */
#include "tools/font_editor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/appfile/application.h"
#include "core/appfile/tools_services.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "reports/printer.h"
#include "resources/resources.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/window_table.h"
#include "shell/controls/list_control.h"
#include "tools/font_tables.h"

namespace z5::tools {

namespace p = platform;

namespace {

constexpr std::uint16_t kTableList = 1;
constexpr std::uint16_t kFaceList = 2;
constexpr std::uint16_t kOkButton = 254;
constexpr std::uint16_t kCancelButton = 255;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextNoPrinter = 1112;
constexpr int kTextReportTableCaption = 5078;
constexpr int kTextWindowTableCaption = 5079;
constexpr int kTextReportTableQuestion = 5076;
constexpr int kTextWindowTableQuestion = 5080;
constexpr std::size_t kLongestFace = appfile::kFontFaceField;
constexpr std::size_t kLongestLine = 79;

// What is kept of an offered font besides its name; both values go into the table entry when its
// face is chosen.
struct FaceOffer {
  std::uint8_t pitch_and_family = 0;
  std::uint8_t charset = 0;
};

// The state of the one open editor. `current` is the entry whose face the face list shows, -1
// until the first selection, which keeps that selection from storing anything.
struct FontEditor {
  int table = appfile::kReportFontTable;
  int current = -1;
  std::map<std::string, FaceOffer> faces;  // what the device offers, by face name
  appfile::FontTable edited{};
};

FontEditor& editor() {
  static FontEditor e;
  return e;
}

int table_of_window(shell::WindowNumber number) {
  return number == kWindowFontTableEditor ? appfile::kWindowFontTable : appfile::kReportFontTable;
}

// Looks for either editor under its own number; 0 means that neither is open, and a new one may
// then take over the shared state.
p::WindowHandle open_editor() {
  for (const shell::WindowNumber n : {kReportFontTableEditor, kWindowFontTableEditor})
    if (const int s = shell::find_window_slot(n, 0)) return shell::window_table()[s].window;
  return 0;
}

// The low 16 bits are read as signed, so an answer of 0xFFFF becomes -1, no line chosen.
int list_current(p::WindowHandle list) {
  return static_cast<std::int16_t>(p::send_message(list, controls::kListGetCurrent, 0, 0));
}

std::string face_of(const appfile::FontTable& t, int entry) { return appfile::font_table_entry(t, entry).face; }

// The faces the table's device offers (the screen for the window table, the printer for the
// report table), each once.
std::map<std::string, FaceOffer> device_faces(int table) {
  std::map<std::string, FaceOffer> faces;
  const auto collect = [&](p::DcHandle dc) {
    p::enum_fonts(dc, {}, [&](const p::LogFont& font, const p::TextMetrics&) {
      // emplace leaves an existing key alone, so a face reported several times keeps the pitch and
      // character set of its first font.
      faces.emplace(font.face_name, FaceOffer{static_cast<std::uint8_t>(font.pitch_and_family),
                                              static_cast<std::uint8_t>(font.char_set)});
      return true;
    });
  };
  if (table == appfile::kReportFontTable) {
    if (const p::DcHandle ic = reports::create_printer_ic()) {
      collect(ic);
      p::delete_dc(ic);
    }
  } else {
    const p::WindowHandle main = shell::main_window();
    if (const p::DcHandle dc = p::get_dc(main)) {
      collect(dc);
      p::release_dc(main, dc);
    }
  }
  return faces;
}

// Writes lines `first` to `last` from the copy, replacing those that exist and adding the rest, so
// it serves both the first filling and the refresh of a single line.
void fill_font_table_list(p::WindowHandle dialog, int first, int last, int select) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kTableList);
  const int count = static_cast<int>(p::send_message(list, controls::kListGetCount, 0, 0));
  for (int n = first; n <= last; ++n) {
    const std::string number = std::to_string(n + 1);
    // One-digit numbers get a second space to align the faces: entry 0 starts "1  ", entry 9
    // starts "10 ".
    const std::string line = number + (number.size() == 1 ? "  " : " ") + face_of(editor().edited, n);
    if (n < count)
      p::send_message(list, controls::kListPutLine, static_cast<p::WParam>(n), reinterpret_cast<p::LParam>(line.c_str()));
    else
      p::send_message(list, controls::kListAdd, 0, reinterpret_cast<p::LParam>(line.c_str()));
  }
  p::send_message(list, controls::kListSetCurrent, static_cast<p::WParam>(select), 0);
}

// Stores the face list's choice in the current entry, then makes `entry` current and chooses its
// face in the list. Called with the current entry it just stores, as font_table_list_event and
// store_font_table do.
void select_font_table_entry(p::WindowHandle dialog, int entry) {
  FontEditor& e = editor();
  const p::WindowHandle faces = p::get_dlg_item(dialog, kFaceList);
  if (e.current >= 0) {
    // With no face chosen the entry stays as it was, including its size and character set.
    if (const int line = list_current(faces); line >= 0) {
      std::string face = controls::list_line_text(faces, line);
      if (face.size() > kLongestFace) face.resize(kLongestFace);
      const auto offer = e.faces.find(face);
      appfile::FontTableEntry value;
      value.face = face;
      // Storing a chosen face resets the point size to the default, even when the face is the one
      // the entry already had.
      value.point_size = appfile::kDefaultPointSize;
      value.pitch_and_family = offer != e.faces.end() ? offer->second.pitch_and_family : 0;
      value.charset = offer != e.faces.end() ? offer->second.charset : 0;
      appfile::set_font_table_entry(e.edited, e.current, value);
      // The character sets also stand behind the entries, one byte apiece: entry 3 has its byte at
      // kFontEntriesSize + 3, where load_font_table_entry_charset writes too.
      e.edited[appfile::kFontEntriesSize + static_cast<std::size_t>(e.current)] = value.charset;
    }
  }
  if (entry == e.current) return;
  e.current = entry;
  const std::string face = face_of(e.edited, entry);
  const int count = static_cast<int>(p::send_message(faces, controls::kListGetCount, 0, 0));
  for (int line = 0; line < count; ++line) {
    std::string text = controls::list_line_text(faces, line);
    if (text.size() > kLongestLine) text.resize(kLongestLine);
    if (text == face) {
      p::send_message(faces, controls::kListSetCurrent, static_cast<p::WParam>(line), 0);
      return;
    }
  }
  // No face of the device is the entry's: none is chosen, so that moving on keeps the entry.
  p::send_message(faces, controls::kListSetCurrent, 0, -1);
}

bool load_font_table_editor(p::WindowHandle dialog, shell::WindowNumber number) {
  FontEditor& e = editor();
  // Drops what an earlier editing left, above all its `current`, which would make the first
  // selection store into the new copy.
  e = FontEditor{};
  e.table = table_of_window(number);
  // The check shows its own message; false makes the caller close the dialog.
  if (font_table_protected(e.table)) return false;
  if (e.table == appfile::kReportFontTable) {
    // The report table's faces are the printer's.
    const p::DcHandle ic = reports::create_printer_ic();
    // Tested before the lists are filled, since device_faces would answer a missing printer with
    // an empty map and no message.
    if (ic == 0) {
      support::show_error(kTextNoPrinter);
      return false;
    }
    p::delete_dc(ic);
  }
  p::set_window_text(dialog, support::get_resource_text(e.table == appfile::kReportFontTable ? kTextReportTableCaption
                                                                                             : kTextWindowTableCaption));
  e.edited = appfile::font_table(e.table);
  e.faces = device_faces(e.table);
  const p::WindowHandle faces = p::get_dlg_item(dialog, kFaceList);
  for (const auto& [face, offer] : e.faces)
    p::send_message(faces, controls::kListAdd, 0, reinterpret_cast<p::LParam>(face.c_str()));
  e.current = -1;
  // The face list is already filled here, because the selection that follows searches it for the
  // face of entry 0.
  fill_font_table_list(dialog, 0, appfile::kFontEntries - 1, 0);
  select_font_table_entry(dialog, 0);
  return true;
}

void store_font_table(p::WindowHandle dialog) {
  FontEditor& e = editor();
  // Takes in the face still chosen for the current entry, which a double click may not have stored
  // yet.
  select_font_table_entry(dialog, e.current);
  appfile::font_table(e.table) = e.edited;
  // The open windows show their texts in the table's faces: they draw again in the new ones.
  const shell::OpenWindowTable& t = shell::window_table();
  for (int s = 1; s <= shell::kWindowSlots; ++s)
    if (const p::WindowHandle w = t.slots[static_cast<std::size_t>(s)].window) shell::invalidate_client(w);
}

void font_table_list_event(p::WindowHandle dialog, std::uint16_t list) {
  FontEditor& e = editor();
  if (list == kTableList) {
    const int s = list_current(p::get_dlg_item(dialog, kTableList));
    if (s >= 0 && s != e.current) select_font_table_entry(dialog, s);
  } else if (list == kFaceList && e.current >= 0) {
    // The choice must be stored first, as the refreshed line is read from the copy.
    select_font_table_entry(dialog, e.current);
    fill_font_table_list(dialog, e.current, e.current, e.current);
  }
}

// Tells which list a click concerns: the reported field if it is a list, otherwise the focused
// control of this dialog. Another control's id may come back, which font_table_list_event ignores.
std::uint16_t event_list(p::WindowHandle dialog, std::uint16_t field) {
  if (field == kTableList || field == kFaceList) return field;
  const p::WindowHandle focus = p::get_focus();
  if (focus != 0 && p::get_parent(focus) == dialog) return static_cast<std::uint16_t>(p::get_dlg_ctrl_id(focus));
  return 0;
}

void field_event(p::WindowHandle dialog) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  if (r.reason == shell::kReasonCancel) {
    shell::close_window(dialog);
    return;
  }
  if (r.event_code == shell::kEventClick) font_table_list_event(dialog, event_list(dialog, r.field));
  // A double click counts as Ok, so it falls into the store and close below.
  if (r.event_code == shell::kEventDoubleClick) r.reason = shell::kReasonOk;
  if (r.reason == shell::kReasonOk) {
    store_font_table(dialog);
    shell::close_window(dialog);
  }
}

int font_table_editor_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  if (open_editor() == 0 && kind != shell::EventKind::created) {
    if (kind != shell::EventKind::command) return 0;
    shell::set_next_window_params(number, 0, 0);
    // Both windows use the form of 630; the number passed on just before and the caption set while
    // loading tell them apart.
    const p::DialogTemplate* form = resources::dialog(kReportFontTableEditor);
    if (form == nullptr || p::create_dialog(*form, shell::main_window(), shell::format_dialog_proc) == 0)
      shell::report_out_of_memory();
    return 1;
  }
  switch (kind) {
    case shell::EventKind::created: {
      p::set_dlg_item_text(dialog, kCancelButton, support::get_resource_text(kTextCancel));
      p::set_dlg_item_text(dialog, kOkButton, support::get_resource_text(kTextOk));
      if (!load_font_table_editor(dialog, number)) {
        shell::close_window(dialog);
        return 3;
      }
      p::show_window(dialog, p::SW_SHOWNORMAL);
      const int question = editor().table == appfile::kReportFontTable ? kTextReportTableQuestion : kTextWindowTableQuestion;
      // Asked once the window is visible; an answer other than 1 closes it with the application's
      // table untouched.
      if (support::message_dialog(0, 0, 2, true, question) != 1) {
        shell::close_window(dialog);
        return 3;
      }
      return 0;
    }
    case shell::EventKind::field_event: field_event(dialog); return 0;
    default: return 0;
  }
}

}  // namespace

// One handler serves both windows and picks the table from the window number.
void install_font_editor(shell::DispatcherHooks& hooks) { hooks.font_table_window_message = font_table_editor_event; }

}  // namespace z5::tools
