// The fakes every test program installs in place of the program's wiring.
//
// Before each test the fakes are put back in every slot and forget what the previous test told
// them, so a test changes only the answers it needs (test_services().interruption.answer = ...)
// and a test that ran the real wiring leaves nothing behind. Message boxes and the pointer go
// to the platform's headless box and cursor state, where the tests read them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/datafile/search_hook.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "lang/calc/current_search.h"
#include "lang/calc/functions.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/field_events.h"
#include "lang/proc/flow.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "shell/controls/clipboard_stream.h"
#include "shell/controls/control_host.h"
#include "shell/controls/entry_mode.h"
#include "shell/controls/list_control.h"
#include "shell/controls/window_pointer.h"

namespace z5::testing {

// The fatal path without the shell: nothing is shown or cleaned up; the numbers are kept.
struct FakeFatalPresenter final : support::FatalPresenter {
  std::vector<int> numbers;
  // Runs before the throw, as the shell's clean-up would.
  std::function<void(int)> on_fatal;
  void present_fatal(int number) override {
    numbers.push_back(number);
    if (on_fatal) on_fatal(number);
  }
};

// Not interrupted unless a test gives an answer.
struct FakeInterruption final : support::InterruptionSource {
  std::function<bool()> answer;
  bool interruption_requested() override { return answer && answer(); }
};

// Every timer can be set (the kills are counted); the window is never minimised.
struct FakeMainWindow final : support::MainWindowServices {
  std::function<bool(int timer_id, int milliseconds)> set;
  std::function<void(int timer_id)> kill;
  std::function<bool()> is_minimised;
  std::function<void()> tick;
  bool set_timer(int timer_id, int milliseconds) override { return set ? set(timer_id, milliseconds) : true; }
  void kill_timer(int timer_id) override {
    if (kill) kill(timer_id);
  }
  bool minimised() override { return is_minimised && is_minimised(); }
  void wait_one_tick() override {
    if (tick) tick();
  }
};

// The platform's headless message box: recorded, answered from the queued answers.
struct HeadlessMessageBoxes final : support::MessagePresenter {
  int present_message(const support::MessageRequest& request) override;
};

// No main file with a current record unless a test says so.
struct FakeCurrentRecord final : support::CurrentRecordQuery {
  bool has_record = false;
  bool main_file_has_record() override { return has_record; }
};

// ---- What the application's opening and closing reach in the layers above ----

// One fake for the five services, so that the order of their calls across layers shows: each
// call is recorded by name in `calls` (with its arguments: "install_menu 1 5", "set_main_title
// Zelpa 5"). No keys are held, the multi-user mode is not permitted, the data file keeps no map
// of its own and resource text 80 is the program's own, unless a test says so.
struct FakeApplicationLayers final : appfile::ApplicationShell,
                                     appfile::ApplicationLanguages,
                                     appfile::ApplicationExchange,
                                     appfile::ApplicationFileTable,
                                     appfile::ApplicationDataFiles {
  std::vector<std::string> calls;
  appfile::KeysHeld keys;
  bool multi_user = false;
  bool data_file_map = false;
  std::function<std::string()> bound_text;

  bool called(const std::string& call) const;

  appfile::KeysHeld keys_held() override;
  bool multi_user_permitted() override;
  void reset_shell_flags() override { calls.emplace_back("reset_shell_flags"); }
  void install_menu(int slot, std::uint16_t first_block) override;
  void push_procedure_level(int level, std::uint32_t argument) override;
  void clear_menus_and_procedures() override { calls.emplace_back("clear_menus_and_procedures"); }
  void remove_installed_menu_items() override { calls.emplace_back("remove_installed_menu_items"); }
  void set_main_title(const std::string& title) override { calls.push_back("set_main_title " + title); }
  void restore_about_menu() override { calls.emplace_back("restore_about_menu"); }
  void free_drawing_caches() override { calls.emplace_back("free_drawing_caches"); }
  std::string bound_application_text() override;
  void reset_lists() override { calls.emplace_back("reset_lists"); }
  void free_list_blocks() override { calls.emplace_back("free_list_blocks"); }
  void release_record_semaphores() override { calls.emplace_back("release_record_semaphores"); }
  void reset_all_channels() override { calls.emplace_back("reset_all_channels"); }
  void close_report_destination() override { calls.emplace_back("close_report_destination"); }
  void unload_all_external_routines() override { calls.emplace_back("unload_all_external_routines"); }
  void close_all_remote_channels() override { calls.emplace_back("close_all_remote_channels"); }
  void free_all_transfer_buffers() override { calls.emplace_back("free_all_transfer_buffers"); }
  void delete_printer_dc() override { calls.emplace_back("delete_printer_dc"); }
  void load_file_slots() override { calls.emplace_back("load_file_slots"); }
  void drop_file_control_blocks() override { calls.emplace_back("drop_file_control_blocks"); }
  void close_data_files() override { calls.emplace_back("close_data_files"); }
  bool data_file_has_mac_map() override;
};

// ---- The application files' services ----

// No file table gives a number unless a test says which.
struct FakeFileTableNumbers final : appfile::FileTableNumbers {
  std::function<bool(int file)> taken;
  bool file_number_taken(int file) override { return taken && taken(file); }
};

// ---- The data files' services ----

// The record search without the calculations: every record passes and there is no search
// block, unless a test gives its own answers.
struct SearchAnswers {
  std::function<bool()> test;
  std::function<std::span<const std::uint8_t>()> block;
};
struct FakeRecordSearch final : datafile::RecordSearch {
  SearchAnswers on;
  bool current_records_pass() override { return !on.test || on.test(); }
  std::span<const std::uint8_t> installed_block() override {
    return on.block ? on.block() : std::span<const std::uint8_t>{};
  }
};
// Puts a fake with these answers in the record search's slot; a fixture that does empties
// the slot again as it ends (remove_fake_record_search), so no later test reaches answers
// that point into a finished one.
inline void install_fake_record_search(SearchAnswers answers = {}) {
  static FakeRecordSearch fake;
  fake.on = std::move(answers);
  datafile::record_search.install(&fake);
}
inline void remove_fake_record_search() { datafile::record_search.install(nullptr); }

// ---- The languages' services ----

// The lists without a shell: the support interruption check, no working message, no report
// settings, and only the formats, menus and windows a test gives.
struct FakeListServices final : proc::ListServices {
  std::function<std::array<proc::ListSortField, 9>()> sort;
  std::function<void(int kind, const std::function<void(const std::string&, const std::string&)>&)> formats;
  std::vector<std::string> menus;
  std::vector<std::pair<std::string, std::string>> windows;
  std::vector<int> working_counts;
  bool interruption_ends_procedures() override { return support::interruption_requested(); }
  void add_to_working_count(int n) override { working_counts.push_back(n); }
  bool working_message_open() override { return false; }
  std::array<proc::ListSortField, 9> sort_fields() override { return sort ? sort() : std::array<proc::ListSortField, 9>{}; }
  void for_each_format(int kind, const std::function<void(const std::string&, const std::string&)>& visit) override {
    if (formats) formats(kind, visit);
  }
  std::vector<std::string> installed_menu_names() override { return menus; }
  std::vector<std::pair<std::string, std::string>> open_user_windows() override { return windows; }
};

// No windows, workstation 0, the master user, not entering data, unless a test says so.
struct FakeEnvironment final : calc::ProgramEnvironment {
  std::function<std::string()> front;
  int workstation = 0;
  int user = 0;
  int mode = 0;
  std::string front_window_format_name() override { return front ? front() : std::string(); }
  int workstation_number() override { return workstation; }
  int current_user() override { return user; }
  int entry_mode() override { return mode; }
};

// The data commands on the engine alone, every program command there unless a test says so.
struct FakeDataEntry final : proc::EngineDataEntry {
  std::function<bool(int command)> available;
  bool program_command_available(int command) override { return !available || available(command); }
};

// The user windows as Enter data sees them, played by a test: no window unless the test opens
// one (front), which then keeps what the commands set on it.
struct FakeEnterDataWindows final : proc::EnterDataWindows {
  int front = 0;
  int mode = 0;
  bool waiting = false;
  int default_shown = 0;  // 1 OK, 2 Cancel, 0 none yet
  int redraws = 0;
  int activations = 0;
  proc::WindowProcedure control;
  std::map<int, std::uint32_t> unique;  // file -> its unique indexes

  int front_window() override { return front; }
  void forget_entry_modes() override { mode = -1; }
  int entry_mode(int) override { return mode; }
  void set_entry_mode(int, int m) override { mode = m; }
  void clear_visited_marks(int) override {}
  void set_waiting(int, bool on) override { waiting = on; }
  void clear_waiting_marks() override { waiting = false; }
  void activate(int) override { ++activations; }
  void show_default_button(int, bool ok) override { default_shown = ok ? 1 : 2; }
  void redraw_fields(int) override { ++redraws; }
  proc::WindowProcedure window_control_procedure(int) override { return control; }
  void set_window_control_procedure(int, proc::WindowProcedure p) override { control = p; }
  std::uint32_t unique_indexes(int file) override {
    const auto it = unique.find(file);
    return it == unique.end() ? 0 : it->second;
  }
};
FakeEnterDataWindows& test_enter_data_windows();

// The procedure stack without a shell: each answer a test gives, else no windows, never
// minimised, the wait cursor, the workstation's locks released, a commands-menu level and an
// error ending their levels, and a window's store undone as its level ends.
struct FakeProcedureShell final : proc::ProcedureShellServices {
  // The answers a test gives, by the name of the call.
  struct Answers {
    std::function<void(int window_number, std::uint16_t argument)> dispatch_window_command;
    std::function<void(int level_number)> run_commands_menu_action;
    std::function<void()> close_design_windows;
    std::function<bool()> report_window_open;
    std::function<bool()> working_message_cancellable;
    std::function<void()> show_wait_cursor;
    std::function<bool()> main_window_minimised;
    std::function<void()> wait_while_iconic;
    std::function<void()> set_window_entry_modes;
    std::function<void()> close_run_windows;
    std::function<void(int action)> set_default_action;
    std::function<void()> clear_pending_break;
    std::function<void()> release_all_semaphores;
    std::function<bool()> external_routine_running;
    std::function<void()> close_all_windows;
    std::function<void(int owner)> close_owned_tool_windows;
    std::function<void(int window_slot, std::unique_ptr<proc::ReversalStore> store)> hand_reversal_to_window;
  } on;

  void dispatch_window_command(int window_number, std::uint16_t argument) override;
  void run_commands_menu_action(int level_number) override;
  void close_design_windows() override;
  bool report_window_open() override;
  bool working_message_cancellable() override;
  void show_wait_cursor() override;
  bool main_window_minimised() override;
  void wait_while_iconic() override;
  void set_window_entry_modes() override;
  void close_run_windows() override;
  void set_default_action(int action) override;
  void clear_pending_break() override;
  void release_all_semaphores() override;
  bool external_routine_running() override;
  void close_all_windows() override;
  void close_owned_tool_windows(int owner) override;
  void hand_reversal_to_window(int window_slot, std::unique_ptr<proc::ReversalStore> store) override;
};

// The lists the calculations read: the procedures' own eight unless a test says otherwise,
// either one empty list (list 1, no lines, keeping the current line and maximum written) or
// lines of its own for the list functions and list contexts.
struct FakeListAccess final : calc::ListAccess {
  bool procedure_lists = true;
  struct Answers {
    std::function<int(int list)> line_count;
    std::function<int(int list)> current_line;
    std::function<bool(int list, int line, calc::FieldRef column, calc::Operand& out)> cell;
  } on;
  int line = 0;
  int maximum = 0;
  proc::ProcedureListAccess procedures;

  int current_list() override { return procedure_lists ? procedures.current_list() : 1; }
  int line_count(int list) override {
    if (on.line_count) return on.line_count(list);
    return procedure_lists ? procedures.line_count(list) : 0;
  }
  int current_line(int list) override {
    if (on.current_line) return on.current_line(list);
    return procedure_lists ? procedures.current_line(list) : line;
  }
  void set_current_line(int list, int value) override {
    if (procedure_lists) return procedures.set_current_line(list, value);
    line = value;
  }
  int maximum_lines(int list) override { return procedure_lists ? procedures.maximum_lines(list) : maximum; }
  void set_maximum_lines(int list, int value) override {
    if (procedure_lists) return procedures.set_maximum_lines(list, value);
    maximum = value;
  }
  bool cell(int list, int line_number, calc::FieldRef column, calc::Operand& out) override {
    if (on.cell) return on.cell(list, line_number, column, out);
    return procedure_lists && procedures.cell(list, line_number, column, out);
  }
};

// SYS answers every code itself unless a test answers some.
struct FakeSystemValues final : calc::SystemValues {
  std::function<bool(int code, calc::Operand& result)> answers;
  bool answer(int code, calc::Operand& result) override { return answers && answers(code, result); }
};

// The flow commands without a shell: the support interruption check, an application not
// bound, and a Quit to an application that finds no file, unless a test says so.
struct FakeFlowServices final : proc::FlowServices {
  std::function<bool(unsigned flags)> interruption;
  bool bound = false;
  std::function<bool(const std::string& name)> quit;
  int main_window_closes = 0;
  bool interruption_requested(unsigned flags) override {
    return interruption ? interruption(flags) : support::interruption_requested();
  }
  bool application_bound() override { return bound; }
  bool quit_to_application(const std::string& name) override { return quit && quit(name); }
  void close_main_window() override { ++main_window_closes; }
};

// No layer above owns a kind unless a test gives its step; every record semaphore is taken
// again unless a test says otherwise.
struct FakeReversalServices final : proc::ReversalServices {
  std::map<std::uint16_t, std::function<void(const proc::ReversalRecord&)>> steps;
  std::function<bool(int file)> retake;
  bool undo_owned_kind(const proc::ReversalRecord& record) override {
    const auto it = steps.find(record.kind);
    if (it == steps.end()) return false;
    it->second(record);
    return true;
  }
  bool retake_record_semaphore(int file) override { return !retake || retake(file); }
};

// No report runs unless a test says so: the Print report levels are kept, the page and #R
// are what a test gives or writes.
struct FakeReports final : calc::ReportServices {
  std::vector<int> printed;
  int cancels = 0;
  bool in_progress = false;
  std::uint16_t page = 0;
  std::uint32_t record_count = 0;
  void run_report_step(int) override {}
  void print_report(int level_number) override { printed.push_back(level_number); }
  int write_destination_text(int, std::string_view, bool) override { return 0; }
  void set_report_destination(int) override {}
  void close_report_destination() override {}
  void cancel_report() override { ++cancels; }
  void delete_printer_dc() override {}
  void load_report_settings(std::uint16_t) override {}
  void report_destination_dialog_event(int, const calc::EventArgs&) override {}
  calc::MessageParam report_parameters_dialog_event(int, const calc::EventArgs&) override { return 0; }
  calc::MessageParam sort_fields_dialog_event(int, const calc::EventArgs&) override { return 0; }
  void report_window_event(int, const calc::EventArgs&) override {}
  calc::ReportDestination report_destination() const override { return calc::kDestinationPrinter; }
  bool report_in_progress() const override { return in_progress; }
  std::uint16_t report_page_number() const override { return page; }
  std::uint32_t report_record_count() const override { return record_count; }
  void set_report_record_count(std::uint32_t count) override { record_count = count; }
  std::vector<int> commands;  // the numbers of the report commands run
  void run_report_command(std::span<const std::uint8_t> line) override {
    if (line.size() >= 2) commands.push_back((line[0] | line[1] << 8) & 0x1FF);
  }
};

// No channel, routine or import unless a test says so: the channel item name is kept as the
// exchange keeps it, the remote channel's record is what a test writes into it (else zeros).
struct FakeExchange final : calc::ExchangeServices {
  std::string item_name;
  int advises = 0;
  std::function<void(std::span<std::uint8_t, 1038> block)> channel_record;
  void register_transfer_clipboard_formats() override {}
  void reset_all_channels() override {}
  void unload_all_external_routines() override {}
  void close_all_remote_channels() override {}
  void free_all_transfer_buffers() override {}
  void create_external_routine_table() override {}
  // The routine operations asked for ("1 LIB/NAME" for load_event_handler's operation 1,
  // "call LIB/NAME" for call_external_routine); none succeeds.
  std::vector<std::string> routine_calls;
  bool load_event_handler(int operation, std::string_view name) override {
    routine_calls.push_back(std::to_string(operation) + " " + std::string(name));
    return false;
  }
  bool call_external_routine(std::string_view name) override {
    routine_calls.push_back("call " + std::string(name));
    return false;
  }
  void end_external_routine(std::string_view) override {}
  void free_unused_external_routines() override {}
  void run_channel_command(std::span<const std::uint8_t>) override {}
  void set_channel_option(int, std::int32_t, std::int32_t, std::span<const std::uint8_t>) override {}
  void send_pending_advises() override { ++advises; }
  void close_idle_channels() override {}
  calc::WindowHandle take_queued_channel_item() override { return 0; }
  const std::string& channel_event_item_name() const override { return item_name; }
  void set_channel_event_item_name(std::string_view name) override { item_name.assign(name.substr(0, 15)); }
  bool current_channel_open() override { return false; }
  bool serve_channel_import() override { return false; }
  bool check_import_source(int, int) override { return false; }
  int begin_import(int, int, int& field_count) override { return field_count = 0, 2; }
  int next_import_record(int) override { return 2; }
  int import_field_value(int, int, int& value_type) override { return value_type = 0, 2; }
  int read_from_format_buffer(int, int) override { return 2; }
  void close_import(int) override {}
  int send_remote_command(std::span<const std::uint8_t>) override { return 0; }
  void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) override {
    for (auto& b : block) b = 0;
    if (channel_record) channel_record(block);
  }
  bool set_port_parameters(std::string_view) override { return false; }
  void set_port_output_translation(bool on) override { port_output_translation = on; }
  bool port_output_translation = false;
};

// The controls' creation is consumed by no event handler unless a test gives one; every
// offered message is kept.
struct FakeControlHost final : controls::ControlHost {
  std::function<bool(platform::WindowHandle, std::uint16_t, platform::WParam, platform::LParam,
                     platform::LResult& result)>
      consume;
  std::vector<std::uint16_t> offered;
  bool offer_creation(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                      platform::LParam lparam, platform::LResult& result) override {
    offered.push_back(message);
    return consume && consume(hwnd, message, wparam, lparam, result);
  }
};

// The program's clipboard stream as the controls see it: the items written between a begin and
// an end are what the clipboard holds; a reader finds them by tag, and asking for a text also
// finds the text style items on the way.
struct FakeClipboardStream final : controls::ClipboardStream {
  std::vector<std::pair<int, std::vector<std::uint8_t>>> on_clipboard;
  int puts = 0;
  bool open = false;

  void write_clipboard_stream(int code, std::span<const std::uint8_t> data) override {
    if (code == controls::kStreamBegin) {
      writing_.clear();
    } else if (code == controls::kStreamEnd) {
      on_clipboard = writing_;
      ++puts;
    } else {
      writing_.emplace_back(code, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
  }
  int read_clipboard_stream(int code, std::span<const std::uint8_t>& item) override {
    item = {};
    if (code < 256) {
      if (code == controls::kStreamOpen) open = true;
      if (code == controls::kStreamClose) open = false;
      if (code != controls::kStreamClose) at_ = 0;
      return 0;
    }
    if (!open) return 0;
    for (; at_ < on_clipboard.size(); ++at_) {
      const int tag = on_clipboard[at_].first;
      if (tag == code || (code == controls::kStreamTextItem && tag == controls::kStreamTextStyleItem)) {
        item = on_clipboard[at_++].second;
        return tag;
      }
    }
    return 0;
  }

 private:
  std::vector<std::pair<int, std::vector<std::uint8_t>>> writing_;
  std::size_t at_ = 0;
};

// The user windows are in display mode unless a test says otherwise.
struct FakeEntryMode final : controls::EntryModeSource {
  int mode = controls::kDisplayMode;
  int current_entry_mode() override { return mode; }
};

// No window is a user window: every list keeps its own lines.
struct FakeListBinding final : controls::ListBinding {
  bool is_user_window(platform::WindowHandle) override { return false; }
  bool has_window_slot(platform::WindowHandle) override { return false; }
  std::string line_text(platform::WindowHandle, std::uint16_t) override { return {}; }
  bool interrupted() override { return false; }
  bool take_type_ahead(platform::WindowHandle, std::uint16_t, const std::string&) override { return false; }
};

// No user window open unless a test opens one: its fields then answer by (file, field).
struct FakeSnaWindowFields final : proc::SnaWindowFields {
  bool open = false;
  std::map<std::pair<int, int>, int> fields;
  bool user_window_open() override { return open; }
  int window_field(int file, int field) override {
    const auto it = fields.find({file, field});
    return it == fields.end() ? 0 : it->second;
  }
};

// No search format is chosen unless a test gives one.
struct FakeSearchFormat final : calc::SearchFormatChoice {
  std::uint16_t first_block = 0;
  std::uint16_t current_search_format() override { return first_block; }
};

struct TestServices {
  FakeFatalPresenter fatal;
  FakeInterruption interruption;
  FakeMainWindow main_window;
  HeadlessMessageBoxes message_boxes;
  controls::WindowPointer pointer;  // the program's own, on the platform's cursor state
  FakeCurrentRecord current_record;
  FakeFileTableNumbers file_table_numbers;
  FakeListServices lists;
  FakeEnvironment environment;
  FakeFlowServices flow;
  FakeSystemValues system_values;
  FakeReversalServices reversal;
  FakeApplicationLayers application;
  FakeReports reports;
  FakeExchange exchange;
  FakeSearchFormat search_format;
  FakeControlHost control_host;
  FakeClipboardStream clipboard_stream;
  FakeEntryMode entry_mode;
  FakeListBinding list_binding;
};

TestServices& test_services();
// The data commands' fake, kept apart: it is built on the procedures' own engine commands,
// which only the programs that link the languages have.
FakeDataEntry& test_data_entry();
FakeProcedureShell& test_procedure_shell();
FakeListAccess& test_list_access();
FakeSnaWindowFields& test_sna_window_fields();

// Fresh fakes into the support library's slots (done before each test; benchmarks and fuzz
// targets call it themselves).
void install_test_services();
// The same for the languages' slots (test programs that link the languages).
void install_language_test_services();

}  // namespace z5::testing
