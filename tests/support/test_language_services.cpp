#include "tests/support/test_services.h"

#include <utility>

#include "core/support/messages.h"

namespace z5::testing {

void FakeProcedureShell::dispatch_window_command(int window_number, std::uint16_t argument) {
  if (on.dispatch_window_command) on.dispatch_window_command(window_number, argument);
}
// A handler replaces the default altogether: the early return keeps the stack from being popped as
// well. The default passes the current depth, where close_all_windows passes 1.
void FakeProcedureShell::run_commands_menu_action(int level_number) {
  if (on.run_commands_menu_action) return on.run_commands_menu_action(level_number);
  proc::pop_procedure_stack(proc::stack_depth());
}
void FakeProcedureShell::close_design_windows() {
  if (on.close_design_windows) on.close_design_windows();
}
// With no handler the left side is false, so the empty handler is not called and the answer is
// false.
bool FakeProcedureShell::report_window_open() { return on.report_window_open && on.report_window_open(); }
bool FakeProcedureShell::working_message_cancellable() {
  return on.working_message_cancellable && on.working_message_cancellable();
}
void FakeProcedureShell::show_wait_cursor() {
  if (on.show_wait_cursor) return on.show_wait_cursor();
  support::set_cursor_kind(support::kCursorWait);
}
bool FakeProcedureShell::main_window_minimised() { return on.main_window_minimised && on.main_window_minimised(); }
void FakeProcedureShell::wait_while_iconic() {
  if (on.wait_while_iconic) return on.wait_while_iconic();
  support::wait_while_minimised();
}
void FakeProcedureShell::set_window_entry_modes() {
  if (on.set_window_entry_modes) on.set_window_entry_modes();
}
void FakeProcedureShell::close_run_windows() {
  if (on.close_run_windows) on.close_run_windows();
}
void FakeProcedureShell::set_default_action(int action) {
  if (on.set_default_action) on.set_default_action(action);
}
void FakeProcedureShell::clear_pending_break() {
  if (on.clear_pending_break) on.clear_pending_break();
}
void FakeProcedureShell::release_all_semaphores() {
  if (on.release_all_semaphores) return on.release_all_semaphores();
  proc::release_workstation_locks();
}
bool FakeProcedureShell::external_routine_running() { return on.external_routine_running && on.external_routine_running(); }
// The default releases through this object's own method, so a handler set for
// release_all_semaphores still runs here. A handler for close_all_windows bypasses both steps.
void FakeProcedureShell::close_all_windows() {
  if (on.close_all_windows) return on.close_all_windows();
  proc::pop_procedure_stack(1);
  release_all_semaphores();
}
void FakeProcedureShell::close_owned_tool_windows(int owner) {
  if (on.close_owned_tool_windows) on.close_owned_tool_windows(owner);
}
// Ownership of the store passes to the handler if there is one. Otherwise its changes are undone
// at once and the store is destroyed with the parameter; a null store is passed over.
void FakeProcedureShell::hand_reversal_to_window(int window_slot, std::unique_ptr<proc::ReversalStore> store) {
  if (on.hand_reversal_to_window) return on.hand_reversal_to_window(window_slot, std::move(store));
  if (store) store->undo();
}

// The object is made at the first call and lives until the program ends, so an address registered
// with a service stays valid between tests.
FakeListAccess& test_list_access() {
  static FakeListAccess fake;
  return fake;
}

FakeProcedureShell& test_procedure_shell() {
  static FakeProcedureShell fake;
  return fake;
}

FakeEnterDataWindows& test_enter_data_windows() {
  static FakeEnterDataWindows fake;
  return fake;
}

FakeSnaWindowFields& test_sna_window_fields() {
  static FakeSnaWindowFields fake;
  return fake;
}

FakeDataEntry& test_data_entry() {
  static FakeDataEntry fake;
  return fake;
}

void install_language_test_services() {
  TestServices& t = test_services();
  t.lists = FakeListServices{};
  proc::list_services.install(&t.lists);
  t.environment = FakeEnvironment{};
  calc::program_environment.install(&t.environment);
  // Assigning a fresh value clears what an earlier test left but keeps the object at the same
  // address, so references a test already holds still reach the installed fake.
  test_list_access() = FakeListAccess{};
  calc::list_access.install(&test_list_access());
  test_procedure_shell() = FakeProcedureShell{};
  proc::procedure_shell_services.install(&test_procedure_shell());
  test_data_entry() = FakeDataEntry{};
  proc::data_entry_services.install(&test_data_entry());
  test_enter_data_windows() = FakeEnterDataWindows{};
  proc::enter_data_windows.install(&test_enter_data_windows());
  test_sna_window_fields() = FakeSnaWindowFields{};
  proc::sna_window_fields.install(&test_sna_window_fields());
  t.flow = FakeFlowServices{};
  t.system_values = FakeSystemValues{};
  calc::system_values.install(&t.system_values);
  proc::flow_services.install(&t.flow);
  t.reversal = FakeReversalServices{};
  proc::reversal_services.install(&t.reversal);
  t.reports = FakeReports{};
  calc::report_services.install(&t.reports);
  t.exchange = FakeExchange{};
  calc::exchange_services.install(&t.exchange);
  t.search_format = FakeSearchFormat{};
  calc::search_format_choice.install(&t.search_format);
  // The record search asks the calculations' own CurrentSearch, as in the program.
  static calc::CurrentSearchRecordTest current_search;
  // Static because its address is handed over and must outlive this call; later calls register the
  // same object again.
  datafile::record_search.install(&current_search);
  t.control_host = FakeControlHost{};
  controls::control_host.install(&t.control_host);
  t.clipboard_stream = FakeClipboardStream{};
  controls::clipboard_stream.install(&t.clipboard_stream);
  t.entry_mode = FakeEntryMode{};
  controls::entry_mode_source.install(&t.entry_mode);
  controls::list_binding.install(&t.list_binding);
}

}  // namespace z5::testing
