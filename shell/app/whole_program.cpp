#include "shell/app/whole_program.h"

#include "lang/proc/proc_layer.h"
#include "platform/ui/platform_state.h"
#include "shell/app/data_entry.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/format_actions.h"
#include "shell/app/help.h"
#include "shell/app/system_dialogs.h"
#include "shell/app/main_loop.h"
#include "shell/app/menu_bar.h"
#include "shell/app/message_filter.h"
#include "shell/app/passwords.h"
#include "shell/app/procedure_commands.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "shell/windows/user_window.h"

namespace z5::shell {

void reset_whole_program() {
  reset_program_state();
  // The menu bar destroys its menu while the platform still knows it.
  reset_menu_bar_state();
  reset_main_loop_state();
  reset_message_filter_state();
  reset_dispatcher_state();
  reset_window_table_state();
  reset_current_user();
  reset_format_actions_state();
  reset_help_state();
  reset_system_dialogs_state();
  reset_data_entry_state();
  windows::reset_user_window_state();
  reset_working_message_state();
  reset_procedure_commands_state();
  reset_fatal_state();
  proc::reset_proc_layer();
  // Last, as before the layers were parted: the window system, which no layer beneath the
  // shell resets.
  platform::reset_platform_state();
}

}  // namespace z5::shell
