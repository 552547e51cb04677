// Enter data and the updates of the data files: Edit, Insert and Insert with current values
// prepare the main file's records and lock them, Update files writes them back under the
// data-file semaphore, and the data-entry levels (Enter data, Prompted find, Import data) hand
// the stack over to a user window until the user presses OK or Cancel. The standard Commands
// menu runs the same commands as small state machines on levels 5002-5010. The control and
// timer procedures, the import preparation and the wait setting share the command group.
//
// What these need of the user windows goes through EnterDataWindows (a service installed by
// the program's wiring).
#pragma once

#include <cstdint>
#include <string>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// ---- Levels ----

inline constexpr int kCommandsMenuSetMainFile = 5010;
inline constexpr int kEnterDataLevel = 5050;
inline constexpr int kImportDataLevel = 5052;
inline constexpr int kFieldEntryLevel = 5054;

// The event results of #ER that a data-entry level reads when it resumes.
inline constexpr int kEntryResultNone = 0;
inline constexpr int kEntryResultRemain = 1;
inline constexpr int kEntryResultOk = 6;
inline constexpr int kEntryResultCancel = 7;

// The prepare mode (what Update files will do).
enum class PrepareMode : std::uint16_t { kNone = 0, kEdit = 1, kInsert = 2, kInsertWithCurrentValues = 3 };

PrepareMode prepare_mode();
// Set to kNone whenever every semaphore is released.
void end_prepare_mode();

// A control procedure of a window or of the application: the level it pushes (6000 + n) and
// its format's first block; level 0 for none.
struct WindowProcedure {
  int level = 0;
  std::uint16_t format = 0;
  bool operator==(const WindowProcedure&) const = default;
};
// The application's control procedure, pushed at every field event of data entry.
WindowProcedure application_procedure();

// What Enter data and the Commands menu need of the user windows. A window is named by its
// open-window slot; 0 is none.
class EnterDataWindows {
 public:
  virtual ~EnterDataWindows() = default;
  // The front-most open user window, 0 none.
  virtual int front_window() = 0;
  // Every open user window forgets its data-entry mode, so that the runner's last step puts
  // the current one on it again.
  virtual void forget_entry_modes() = 0;
  virtual int entry_mode(int window) = 0;
  virtual void set_entry_mode(int window, int mode) = 0;
  // Clears the visited mark of every field of the window.
  virtual void clear_visited_marks(int window) = 0;
  // The waiting mark: the window holds a data-entry level that waits for the user.
  virtual void set_waiting(int window, bool waiting) = 0;
  // Every open window's waiting mark is cleared (a prompt dialog takes the user over).
  virtual void clear_waiting_marks() = 0;
  virtual void activate(int window) = 0;
  // The window's OK (or Cancel) button becomes its default button, when it has one.
  virtual void show_default_button(int window, bool ok) = 0;
  // Redraws every field of the window.
  virtual void redraw_fields(int window) = 0;
  virtual WindowProcedure window_control_procedure(int window) = 0;
  virtual void set_window_control_procedure(int window, WindowProcedure procedure) = 0;
  // The indexes (bit n for index n, 2-25) of `file` that a field of any window of the
  // application keeps unique; a record that would repeat a key of one of them is not stored.
  virtual std::uint32_t unique_indexes(int file) = 0;
};
extern support::ServiceSlot<EnterDataWindows> enter_data_windows;

// Commands 72, 73, 80-99 and 102.
void run_enter_data_command(CommandLine& line);
// Levels 5000-5099.
void run_commands_menu_action(int level_number);

// ---- Record semaphores ----

// Reads the current record of a locked file again now that this workstation holds its lock
// (what it read before may be another workstation's old version); when the record is no
// longer there, work on it ends and its lock is given up.
void end_locked_record_work(int file);

// ---- Storing ----

// The index (2-25) of `file` marked in `indexes` whose key, built from the record buffer, a
// stored record other than the file's current one already holds; 0 when there is none.
int duplicate_unique_key(int file, std::uint32_t indexes);

// Installs run_enter_data_command for its command group and the undo of its record kinds.
void install_enter_data_command_handlers();

void reset_enter_data_state();

}  // namespace z5::proc
