// The user windows as Enter data and the Commands menu see them: the front-most open user
// window, its data-entry mode, its waiting mark, its default button and its control procedure,
// and the unique indexes that the fields of the application's windows ask for.
#pragma once

#include "lang/proc/enter_data.h"

namespace z5::shell {

class UserWindowsForEnterData final : public proc::EnterDataWindows {
 public:
  int front_window() override;
  void forget_entry_modes() override;
  int entry_mode(int window) override;
  void set_entry_mode(int window, int mode) override;
  void clear_visited_marks(int window) override;
  void set_waiting(int window, bool waiting) override;
  void clear_waiting_marks() override;
  void activate(int window) override;
  void show_default_button(int window, bool ok) override;
  void redraw_fields(int window) override;
  proc::WindowProcedure window_control_procedure(int window) override;
  void set_window_control_procedure(int window, proc::WindowProcedure procedure) override;
  // Read from every window format of the application, each time: a format may have been
  // changed since the last store.
  std::uint32_t unique_indexes(int file) override;
};

// Whether the user window of a slot holds a data-entry level that waits for the user.
bool user_window_waiting(int slot);

}  // namespace z5::shell
