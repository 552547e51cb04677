#include "lang/proc/proc_layer.h"

#include "lang/calc/calc_layer.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/import_commands.h"
#include "lang/proc/field_events.h"
#include "lang/proc/lists.h"
#include "lang/proc/menu_field_commands.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/program_commands.h"

namespace z5::proc {

void reset_proc_layer() {
  // The lists give their stores back while the memory they came from is still there.
  reset_list_commands_state();
  reset_lists_state();
  reset_data_commands_state();
  reset_menu_field_commands_state();
  reset_format_commands_state();
  reset_import_commands_state();
  reset_program_commands_state();
  reset_enter_data_state();
  reset_field_events_state();
  reset_proc_state();  // the stack, the dispatch, reversible blocks and control flow
  calc::reset_calc_layer();
}

}  // namespace z5::proc
