// External routines: the table of routines loaded from the users' libraries, the two call
// forms, the one event handler that is offered every window message first, and the ending
// and freeing of routines. The interface the libraries see is public/zelpa5_ext.h.
//
// A routine is known by its library and its name together: a routine of the same name in
// another library is another routine. Libraries are looked for only where
// proc::find_routine_library looks (the application's folder and [ZELPA5] routinefolders=).
//
// A library is never freed while a routine call is in progress (its code may be on the
// stack): the close waits until the outermost call has returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/message.h"

namespace z5::exchange {

inline constexpr int kRoutineEntries = 12;
inline constexpr std::size_t kMaxRoutineName = 80;

// Routine messages.
inline constexpr int kRoutineLoad = 0;
inline constexpr int kRoutineCall = 1;
inline constexpr int kRoutineUnload = 2;

// Creates the table on first use (later calls keep it as it is). True when it exists.
bool create_external_routine_table();
bool routine_table_exists();

// Load external routine (0), Call external routine (1), Unload external routine (2): true
// when the routine was called.
bool send_routine_message(int message, std::string_view name);
// Load event handler: the previous handler is removed first. True when installed.
bool install_event_handler(std::string_view name);
// Unload event handler: an empty name removes any handler, a name only the handler of that
// routine name.
void remove_event_handler(std::string_view name);
// Closing the application: every routine gets message 2 and its library is freed.
void unload_all_external_routines();
// After a fatal error inside the event handler: frees the routines that are not kept.
void free_unused_external_routines();

// Offers a window message to the event handler (when one is installed). The handler may
// change the window, message and parameters. True when it consumed the message; `result`
// is then the window procedure's answer.
bool offer_to_event_handler(platform::WindowHandle& window, std::uint16_t& message, platform::WParam& wparam,
                            platform::LParam& lparam, platform::LResult& result);
bool event_handler_installed();
// Calls of the event handler in progress.
int hook_nesting_count();
// Routine calls of any kind in progress.
int routine_calls_running();

// Set by the callback: the event handler is removed when the running routine call returns.
void request_finish();

// Description of an entry, for the tests: routine name, library path, kept, routine word.
struct RoutineEntryView {
  std::string routine;
  std::string library_path;
  bool kept = false;
  std::uintptr_t routine_word = 0;
  std::uint16_t last_use = 0;
};
RoutineEntryView routine_entry(int number);  // 1-12
int event_handler_entry();                     // 0 none

// Closes every library (also of a table that was never emptied) and forgets the table.
void reset_external_routines_state();

}  // namespace z5::exchange
