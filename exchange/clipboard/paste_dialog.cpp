/*
 * Runs a modal file picker whose edit field holds either a pattern or a file name. One refresh
 * serves both: it lists a folder and reports whether the text named a plain file. Ok and a double
 * click on a file meet in one paste path, which closes the dialog once the file has reached the
 * clipboard. The window to paste into is remembered before the dialog opens, since the dialog
 * takes the focus itself.
 */
#include "exchange/clipboard/paste_dialog.h"

#include <string>

#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/clipboard/paste.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "shell/app/main_loop.h"
#include "shell/app/window_table.h"

namespace z5::exchange {

namespace p = platform;

namespace {

constexpr int kDialogNumber = 65;
constexpr std::uint16_t kNameEdit = 10;
constexpr std::uint16_t kNamePrompt = 910;
constexpr std::uint16_t kFileList = 20;
constexpr std::uint16_t kFolderText = 901;
constexpr std::uint16_t kOk = 1;
constexpr std::uint16_t kCancel = 2;
constexpr int kTextNamePrompt = 225;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
// Names on Linux run longer than DOS's 80 characters.
constexpr std::size_t kLongestName = 255;
constexpr std::uint16_t kPasteCommand = 4;

// The window that had the focus when the dialog opened: it receives the paste.
p::WindowHandle& remembered_focus() {
  static p::WindowHandle w = 0;
  return w;
}

// Index at which the last path part begins: behind the last backslash, colon or slash, or 0
// without one. "docs/a.txt" gives 5, and a text ending in a separator gives its own length, so its
// file part is empty.
std::size_t file_part_start(const std::string& text) {
  const std::size_t cut = text.find_last_of("\\:/");
  return cut == std::string::npos ? 0 : cut + 1;
}

bool has_pattern(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Lists what the edit's text selects and leaves its file part in the edit; true when that is a
// plain file name (no pattern).
bool refresh(p::WindowHandle dialog) {
  std::string text = p::get_dlg_item_text(dialog, kNameEdit).substr(0, kLongestName);
  const std::size_t start = file_part_start(text);
  const std::string file = text.substr(start);
  const bool plain = !has_pattern(text);
  std::string spec = plain ? text.substr(0, start) + "*.*" : text;
  p::dlg_dir_list(dialog, spec, kFileList, kFolderText, p::DDL_READWRITE | p::DDL_DIRECTORY | p::DDL_DRIVES);
  p::set_dlg_item_text(dialog, kNameEdit, file);
  return plain;
}

void paste_named_file(p::WindowHandle dialog) {
  // A pattern just refreshes the list and keeps the dialog open. The name is read from the edit
  // again because refresh has cut it to its file part; a text such as "docs/" is no pattern but
  // leaves nothing, hence the beep.
  if (!refresh(dialog)) return;
  const std::string name = p::get_dlg_item_text(dialog, kNameEdit);
  if (name.empty()) {
    support::beep();
    return;
  }
  if (!paste_file_to_clipboard(name)) return;
  // The dialog ends before the focus goes back to the remembered window, and the command is sent
  // last, so that it finds that window in focus.
  p::end_dialog(dialog, kOk);
  shell::set_focus_window(remembered_focus());
  if (const p::WindowHandle main = shell::main_window())
    p::send_message(main, shell::kMsgForwardedCommand, kPasteCommand, 0);
}

void list_event(p::WindowHandle dialog, std::uint16_t notification) {
  std::string selected;
  const bool folder = p::dlg_dir_select(dialog, selected, kFileList);
  if (notification == p::LBN_SELCHANGE) {
    if (!folder) {
      p::set_dlg_item_text(dialog, kNameEdit, selected);
      return;
    }
    std::string pattern = p::get_dlg_item_text(dialog, kNameEdit);
    pattern = pattern.substr(file_part_start(pattern));
    if (!has_pattern(pattern)) pattern = "*.*";
    for (char& c : pattern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    p::set_dlg_item_text(dialog, kNameEdit, selected + pattern);
  } else if (notification == p::LBN_DBLCLK) {
    if (folder) {
      // The selection step first writes folder and pattern into the edit, which is what refresh
      // then lists.
      list_event(dialog, p::LBN_SELCHANGE);
      refresh(dialog);
    } else if (!selected.empty()) {
      p::set_dlg_item_text(dialog, kNameEdit, selected);
      paste_named_file(dialog);
    }
  }
}

}  // namespace

int paste_file_dialog_event(shell::WindowNumber, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command: {
      remembered_focus() = shell::focus_window();
      shell::set_next_window_params(kDialogNumber, 0, 0);
      const p::DialogTemplate* form = resources::dialog(kDialogNumber);
      if (form == nullptr || p::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc) == -1)
        support::show_insufficient_memory();
      return 1;
    }
    case shell::EventKind::created:
      p::set_dlg_item_text(dialog, kNamePrompt, support::get_resource_text(kTextNamePrompt));
      p::set_dlg_item_text(dialog, kOk, support::get_resource_text(kTextOk));
      p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
      p::set_dlg_item_text(dialog, kNameEdit, "*.*");
      refresh(dialog);
      // The pattern is selected, so that what the user types replaces it.
      p::set_focus(p::get_dlg_item(dialog, kNameEdit));
      p::send_message(p::get_dlg_item(dialog, kNameEdit), p::EM_SETSEL, 0, p::make_lparam(0, 0x7FFF));
      return 1;
    case shell::EventKind::control:
      switch (record.wparam) {
        case kOk: paste_named_file(dialog); return 1;
        case kCancel: p::end_dialog(dialog, kCancel); return 1;
        case kFileList: list_event(dialog, record.lparam_high); return 1;
        default: return 0;
      }
    default:
      return 0;
  }
}

}  // namespace z5::exchange
