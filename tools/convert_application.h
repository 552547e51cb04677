// Converting an older application: the old file is recognised by its first block, a new
// application file is made, and every old format goes through the reader of its kind, then
// through the private clipboard stream into the new file, where the stream reader resolves
// its names and compiles its calculations again. File formats go first, so that the names the
// other formats use can be found.
//
// Windows 1900 (the old file) and 1910 (the new file's name) are reached from the "Select
// application" dialog's "&Convert application" in single-user mode.
#pragma once

#include <string>

#include "shell/app/dispatcher.h"
#include "tools/convert_reader.h"

namespace z5::tools {

// What the first block of a file says it is: a kind 1-3, or the message that refuses it
// (19014 not recognised, 19015 locked, 19016 a current application).
struct OldApplicationCheck {
  int kind = 0;
  int message = 0;
};
OldApplicationCheck recognise_old_application(std::span<const std::uint8_t> file);

// Converts the old application `old_name` into the new application file `new_name` (created;
// an existing file is confirmed first) and opens the new one as the current application.
// Every failure is shown; a new file that was not finished is removed. 0 when the new
// application is open, else the message shown (or -1 when the user declined).
int convert_old_application(const std::string& old_name, const std::string& new_name);

// The dispatcher's handler of windows 1900-1999.
int convert_application_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);
void install_convert_application(shell::DispatcherHooks& hooks);

}  // namespace z5::tools
