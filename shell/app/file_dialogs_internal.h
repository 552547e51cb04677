// What the application-file, password and data-file dialogs share: their control numbers, the
// folder list and the running of a dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/support/blocks.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"

namespace z5::shell::file_dialogs {

inline constexpr std::uint16_t kNameField = 10;
inline constexpr std::uint16_t kFolderList = 20;
inline constexpr std::uint16_t kFolderText = 901;
inline constexpr std::uint16_t kPrompt = 910;
inline constexpr std::uint16_t kOk = 254;
inline constexpr std::uint16_t kCancel = 255;
// What the dialog manager sends for Enter and Esc when no button of these numbers has them.
inline constexpr std::uint16_t kEnter = 1;
inline constexpr std::uint16_t kEscape = 2;
// The blocks a new application file and a new data file start with.
inline constexpr int kNewFileBlocks = 20;

// The new file open in `slot` as `name` gets its kNewFileBlocks blocks of zeros; when the disk
// has no room the file is closed and deleted and `no_room` is shown.
bool zero_new_file(int slot, std::string_view name, int no_room);
// Writes a new file's first two blocks and makes them durable; in multi-user mode the slot is
// opened again as an existing file, shared like any other.
bool finish_new_file(int slot, support::ConstBlockSpan block0, support::ConstBlockSpan block1);

// Runs dialog `number` over the main window; false when it could not be made (the memory
// message shown).
bool run_dialog(WindowNumber number, std::uint16_t argument);
void end(const EventRecord& record, int result);
platform::WindowHandle dialog_of(const EventRecord& record);

// The prompt, "Ok" and "Cancel", and the list of `pattern` in the current folder.
void set_common_texts(platform::WindowHandle dialog);
void fill_folder_list(platform::WindowHandle dialog, std::string_view pattern);
// A click on the list: a folder or drive gives its path and `pattern`, a file its name, into
// the name field.
void take_list_selection(platform::WindowHandle dialog, std::string_view pattern);
bool is_pattern(std::string_view name);
std::string upper(std::string_view text);

// The control and notification of a control event.
inline std::uint16_t control_of(const EventRecord& r) { return r.wparam; }
inline std::uint16_t notification_of(const EventRecord& r) { return r.lparam_high; }
bool is_ok(std::uint16_t control);
bool is_cancel(std::uint16_t control);

}  // namespace z5::shell::file_dialogs
