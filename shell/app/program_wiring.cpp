#include "shell/app/program_wiring.h"

#include <string>
#include <utility>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/support/handles.h"
#include "lang/calc/functions.h"
#include "lang/proc/flow.h"
#include "lang/proc/lists.h"
#include "lang/proc/reversal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/working_message.h"

namespace z5::shell {

namespace {

// The interruption seen by a list command ends the procedures only while the cancel test is
// on; with it off the sort or build runs to its end, as a loop does.
bool list_interruption_ends_procedures() {
  const bool interrupted = check_interruption(kBreakCounts);
  return interrupted && proc::cancel_test_at_loops();
}

std::vector<std::string> installed_menu_names() {
  std::vector<std::string> names;
  for (int m = 1; m <= kInstalledMenus; ++m) {
    const std::uint16_t block = installed_menu(m).first_block;
    if (block == 0) continue;
    const appfile::DirectoryRequest found = appfile::find_format_by_block(block);
    if (!found.name.empty()) names.push_back(found.name);
  }
  return names;
}

}  // namespace

void install_menu_and_list_hooks() {
  install_menu_bar_hooks();
  menu_bar_hooks().ems_present = [] { return support::ems_present(); };

  proc::install_list_handlers();
  if (support::ems_present()) proc::init_list_page_tables();
  for (const std::uint16_t kind : {proc::kReverseCurrentList, proc::kReverseListLines, proc::kReverseListDescriptor,
                                   proc::kReverseListPages})
    proc::set_reversal_undo(kind, [](const proc::ReversalRecord& r) {
      proc::reverse_list_record(r.kind, r.value_a, r.value_b, r.data);
    });

  auto& lh = proc::list_hooks();
  lh.interruption_ends_procedures = list_interruption_ends_procedures;
  lh.add_to_working_count = [](int n) { show_working_count(n); };
  lh.working_message_open = [] { return working_message_open(); };
  lh.installed_menu_names = installed_menu_names;
  lh.character_mapping_off = [] { return appfile::charmap_state().data_mapping_off; };
  // The built-in functions, and LST, TOT and TOTC reading the lists.
  calc::install_builtin_functions();
  calc::ListFunctionHooks fh;
  fh.line_count = [](int list) { return list >= 1 && list <= 8 ? int{proc::list_descriptor(list).line_count} : 0; };
  fh.current_line = [](int list) { return list >= 1 && list <= 8 ? int{proc::list_descriptor(list).current_line} : 0; };
  fh.cell = [](int list, int line, calc::FieldRef column, calc::Operand& cell) {
    return proc::list_cell_value(list, line, column, cell);
  };
  calc::set_list_function_hooks(std::move(fh));
  // The report settings' sort fields, the format directory's walk by kind and the open user
  // windows keep their stand-ins until those parts offer them.
}

}  // namespace z5::shell
