/*
 * Joins the program's layers: small adapter classes answer the service interfaces of the lower
 * layers, mostly by forwarding to shell, report, exchange and platform functions.
 * install_program_services creates one static object for each adapter, puts its address into the
 * matching service slot and fills the function hooks of the dispatcher, the message filter and the
 * fatal path. run_program calls it first, decides whether a DDE server is to open, runs the
 * shell's main and closes the DDE client and server afterwards. The adapters defined here hold no
 * data; they read shared state such as the window table, the report globals and the main window
 * handle at each call.
 */
#include "program/wiring.h"

#include <algorithm>
#include <optional>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "exchange/clipboard/paste_dialog.h"
#include "exchange/ports/port_dialog.h"
#include "exchange/ports/exchange_windows.h"
#include "reports/destination_dialogs.h"
#include "reports/parameter_dialogs.h"
#include "exchange/clipboard/service.h"
#include "exchange/external/routines.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_locks.h"
#include "lang/calc/channel_settings.h"
#include "lang/calc/current_search.h"
#include "lang/calc/functions.h"
#include "lang/calc/list_access.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/field_events.h"
#include "lang/proc/flow.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/lists.h"
#include "lang/proc/menu_field_commands.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/sound.h"
#include "core/support/texts.h"
#include "exchange/formats/format_exchange.h"
#include "exchange/formats/report_export.h"
#include "exchange/formats/transfer.h"
#include "resources/text_names.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/enter_data_windows.h"
#include "shell/app/import_window_fields.h"
#include "shell/app/fatal.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/format_actions.h"
#include "shell/app/passwords.h"
#include "shell/app/main_loop.h"
#include "shell/app/message_filter.h"
#include "shell/app/menu_bar.h"
#include "shell/app/menu_window_commands.h"
#include "shell/app/program_main.h"
#include "shell/app/procedure_commands.h"
#include "shell/app/program_wiring.h"
#include "shell/app/user_windows.h"
#include "shell/app/user_window_events.h"
#include "shell/app/window_table.h"
#include "shell/windows/field_modes.h"
#include "shell/windows/user_window.h"
#include "shell/windows/list_binding.h"
#include "shell/app/working_message.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/window_pointer.h"
#include "program/unbuilt_engines.h"
#include "exchange/dde/channels.h"
#include "exchange/dde/program_host.h"
#include "platform/os/env.h"
#include "reports/report_commands.h"
#include "reports/report_engine.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"
#include "tools/absent_editors.h"
#include "tools/colors_dialog.h"
#include "tools/datafile_window.h"
#include "tools/app_file_window.h"
#include "tools/convert_application.h"
#include "tools/font_editor.h"
#include "tools/font_tables.h"
#include "tools/names_window.h"
#include "tools/search_editor.h"

namespace z5::program {
namespace {

// The wiring joins the shell's own functions to the lower layers' services.
using namespace z5::shell;

namespace pf = z5::platform;

// ---- What the support library needs ----

class ShellFatalPresenter final : public support::FatalPresenter {
 public:
  void present_fatal(int number) override { handle_fatal_error(number); }
};

// The flags are fixed here, unlike in ShellFlow, where the caller chooses which keys count as an
// interruption.
class ShellInterruption final : public support::InterruptionSource {
 public:
  // Find, Next, Previous, the list builds and the semaphore waits: Esc stops them as
  // Ctrl+Break does, with or without a working message.
  bool interruption_requested() override { return check_interruption(kBreakCounts | kEscapeCounts); }
};

// Each method looks the main window up anew, because services are installed before it exists and
// may be called after it is gone. Without a main window no timer is set or killed, the window does
// not count as minimised and the wait returns at once.
class MainWindowTimers final : public support::MainWindowServices {
 public:
  // True only when there is a main window and the platform accepted the timer. The number is
  // narrowed to 16 bits in the same way here and in kill_timer, so both name the same timer;
  // 65537, for example, would become 1 in both.
  bool set_timer(int timer_id, int milliseconds) override {
    const pf::WindowHandle main = main_window();
    return main != 0 && pf::set_timer(main, static_cast<std::uint16_t>(timer_id), milliseconds) != 0;
  }
  void kill_timer(int timer_id) override {
    if (const pf::WindowHandle main = main_window(); main != 0) pf::kill_timer(main, static_cast<std::uint16_t>(timer_id));
  }
  bool minimised() override {
    const pf::WindowHandle main = main_window();
    return main != 0 && pf::is_iconic(main);
  }
  // Blocks until some message arrives, then works through those of the main window. It ends at the
  // tick or when no more of them are queued, so a return does not prove that a tick has passed.
  void wait_one_tick() override {
    const pf::WindowHandle main = main_window();
    if (main == 0) return;
    pf::wait_message();
    pf::Message msg;
    // Asking for the main window's messages leaves those of unrelated windows in the queue for
    // whoever reads it next.
    while (pf::peek_message(msg, main, 0, 0, pf::PM_REMOVE)) {
      // The tick is used up here and not dispatched: it flashes the window and ends the wait.
      // Other timers of the main window carry another number in wparam and are dispatched like the
      // rest.
      if (msg.message == pf::WM_TIMER && msg.wparam == static_cast<pf::WParam>(support::kMinimisedWaitTimer)) {
        pf::flash_window(main, true);
        return;
      }
      // Dispatching keeps the main window alive during the wait; without it the window could
      // neither repaint nor be restored.
      pf::dispatch_message(msg);
    }
  }
};

class PlatformMessageBoxes final : public support::MessagePresenter {
 public:
  int present_message(const support::MessageRequest& request) override {
    // The request is constant, so the owner is changed on a copy. A numbered message belongs to
    // the main window whatever owner it came with; the others keep their own.
    pf::MessageBoxRequest box = request;
    if (box.numbered) box.owner = main_window();
    if (request.drop_pending_keys) {
      pf::Message key;
      // The loop has no body because the peek itself removes one key message at a time, for any
      // window. Keys typed ahead would otherwise reach the box and could answer it before it has
      // been read.
      while (pf::peek_message(key, 0, pf::WM_KEYFIRST, pf::WM_KEYLAST, pf::PM_REMOVE)) {
      }
    }
    return pf::show_message_box(box);
  }
};

class MainFileCurrentRecord final : public support::CurrentRecordQuery {
 public:
  bool main_file_has_record() override {
    const int file = datafile::main_file();
    // The number is checked first, because file_entry must not be asked for the entry of a file
    // number that is not valid.
    return datafile::valid_file_number(file) && datafile::file_entry(file).has_record;
  }
};

// The dialog helpers' controls, on the window system's own calls.
class PlatformDialogControls final : public support::DialogControls {
 public:
  pf::WindowHandle control(pf::WindowHandle dialog, int id) override {
    // The range test comes before the cast to 16 bits, which would otherwise turn a wrong number
    // into a plausible one: 65546 would find control 10. A dialog that has already been destroyed
    // gives 0 as well.
    if (dialog == 0 || id <= 0 || id > 0xFFFF || !pf::is_window(dialog)) return 0;
    return pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id));
  }
  bool is_button(pf::WindowHandle window) override {
    if (!pf::is_window(window)) return false;
    // Upper-casing first makes the comparison independent of how the class name is written, so
    // "Button" matches. BUTTQ7 is a second class that counts as a button.
    std::string name = pf::get_class_name(window);
    support::string_upper(name);
    return name == "BUTTON" || name == "BUTTQ7";
  }
  void send(pf::WindowHandle window, std::uint16_t message, std::uint16_t wparam) override {
    pf::send_message(window, message, wparam, 0);
  }
  std::string text(pf::WindowHandle window) override { return pf::get_window_text(window); }
  void set_text(pf::WindowHandle window, const std::string& text) override { pf::set_window_text(window, text); }
  int character_width(pf::WindowHandle window) override {
    pf::WindowDc dc(window);
    // Eight pixels is the answer whenever nothing can be measured: no device context, no metrics,
    // or an average width that is not positive. Callers thus never get a zero width to divide by
    // or lay out with.
    if (dc.dc() == 0) return 8;
    // A control answers WM_GETFONT with 0 when it uses the system font. Nothing is selected then,
    // as a fresh device context already has that font.
    const auto font = static_cast<pf::GdiHandle>(pf::send_message(window, pf::WM_GETFONT, 0, 0));
    const pf::GdiHandle old = font != 0 ? pf::select_object(dc.dc(), font) : 0;
    pf::TextMetrics metrics;
    const bool got = pf::get_text_metrics(dc.dc(), metrics);
    // The earlier font goes back before the device context is released, so that the control's font
    // is not left selected in it.
    if (old != 0) pf::select_object(dc.dc(), old);
    return got && metrics.ave_char_width > 0 ? metrics.ave_char_width : 8;
  }
  support::ControlPlacement placement(pf::WindowHandle window) override {
    // The window rectangle is in screen coordinates, while place needs the parent's client
    // coordinates. With the parent's client area starting at (100, 50), a control at (130, 90) on
    // the screen is reported at (30, 40). A window without a parent keeps its screen position.
    const pf::Rect r = pf::get_window_rect(window);
    const pf::WindowHandle parent = pf::get_parent(window);
    const pf::Point corner = parent != 0 ? pf::screen_to_client(parent, {r.left, r.top}) : pf::Point{r.left, r.top};
    return {corner.x, corner.y, r.width(), r.height()};
  }
  void place(pf::WindowHandle window, const support::ControlPlacement& at) override {
    pf::move_window(window, at.x, at.y, at.width, at.height, true);
  }
  bool take_left_button_up() override {
    pf::Message msg;
    // The button may have been let go over a client area or over a frame or caption, which give
    // different messages. The second peek runs only when the first finds nothing, so one call
    // removes at most one release.
    return pf::peek_message(msg, 0, pf::WM_LBUTTONUP, pf::WM_LBUTTONUP, pf::PM_REMOVE) ||
           pf::peek_message(msg, 0, pf::WM_NCLBUTTONUP, pf::WM_NCLBUTTONUP, pf::PM_REMOVE);
  }
  // The high bit of the state tells that the button is down now; the low bits say nothing about
  // that and are masked off.
  bool left_button_down() override { return (pf::get_async_key_state(pf::VK_LBUTTON) & 0x8000) != 0; }
};

// ---- What the languages need ----

class ShellListServices final : public proc::ListServices {
 public:
  bool interruption_ends_procedures() override { return list_interruption_ends(); }
  void add_to_working_count(int n) override { show_working_count(n); }
  // The shell:: prefix is needed wherever a method forwards to a function of its own name. Without
  // it the name would find the method itself, which would call itself without end. The same holds
  // for the other adapters below.
  bool working_message_open() override { return shell::working_message_open(); }
  // The current report's sort fields, as Set sort field left them.
  std::array<proc::ListSortField, 9> sort_fields() override {
    // All nine places are copied, used or not. The report keeps descending and upper case as
    // numbers, and any value but zero counts as set.
    std::array<proc::ListSortField, 9> fields{};
    const auto& sort = reports::report_globals().current.sort;
    for (std::size_t n = 0; n < fields.size(); ++n)
      fields[n] = {sort[n].file, sort[n].field, sort[n].descending != 0, sort[n].upper_case != 0};
    return fields;
  }
  void for_each_format(int kind, const std::function<void(const std::string&, const std::string&)>& visit) override {
    appfile::for_each_format_of_kind(kind, visit);
  }
  std::vector<std::string> installed_menu_names() override { return installed_menu_format_names(); }
  std::vector<std::pair<std::string, std::string>> open_user_windows() override { return open_user_window_formats(); }
};

class ShellEnvironment final : public calc::ProgramEnvironment {
 public:
  std::string front_window_format_name() override {
    // The first entry of the list is taken as the front window, and the first half of its pair as
    // the format name. An empty name means that no user window is open.
    const auto windows = open_user_window_formats();
    return windows.empty() ? std::string() : windows.front().first;
  }
  int workstation_number() override { return datafile::workstation_number(); }
  int current_user() override { return shell::user_number(); }
  int entry_mode() override { return windows::current_entry_mode(); }
};

// The data commands work on the engine, the records prepared by Edit and Insert locked as they
// are read; the dialogs a prompt runs are the ones the window table has.
class ShellDataEntry final : public proc::EngineDataEntry {
 public:
  bool program_command_available(int command) override { return window_command_available(command); }
  // The advise options the channel commands and the exchange options dialog set.
  bool advise_on_find() override { return calc::channel_settings().advise_on_find; }
};

class ShellProcedures final : public proc::ProcedureShellServices {
 public:
  void dispatch_window_command(int window_number, std::uint16_t argument) override {
    // No real message lies behind this command, so a record is made up: the window number doubles
    // as the message and the argument travels in wparam. No window handle is filled in.
    EventRecord record;
    record.message = static_cast<std::uint16_t>(window_number);
    record.wparam = argument;
    dispatch_window_event(window_number, EventKind::command, record);
  }
  void run_commands_menu_action(int number) override {
    // This one action is run by run_open_window_level; every other number goes on to the procedure
    // language's own handling.
    if (number == kOpenWindowLevel) {
      run_open_window_level();
      return;
    }
    proc::run_commands_menu_action(number);
  }
  void close_design_windows() override { shell::close_design_windows(); }
  bool report_window_open() override { return reports::report_window_open(); }
  bool working_message_cancellable() override { return shell::working_message_cancellable(); }
  void show_wait_cursor() override { support::set_cursor_kind(support::kCursorWait); }
  bool main_window_minimised() override { return main_window() != 0 && pf::is_iconic(main_window()); }
  void wait_while_iconic() override { shell::wait_while_iconic(); }
  void set_window_entry_modes() override { shell::set_user_window_entry_modes(); }
  void set_default_action(int action) override { proc::set_event_default_action(action); }
  // The working message (and the report window, once there is one).
  void close_run_windows() override { close_working_message(); }
  void clear_pending_break() override { shell::clear_pending_break(); }
  void release_all_semaphores() override { proc::release_workstation_locks(); }
  // While the event handler runs: an error then goes the fatal path, without a message.
  bool external_routine_running() override { return exchange::hook_nesting_count() > 0; }
  void close_all_windows() override { shell::close_all_windows(); }
  void close_owned_tool_windows(int owner) override { shell::close_owned_tool_windows(owner); }
  // No window of this edition keeps a procedure's store: it is undone as the level ends.
  void hand_reversal_to_window(int, std::unique_ptr<proc::ReversalStore> store) override {
    // The store arrives by value, so it is destroyed when this returns, after its undo has run. An
    // empty pointer is accepted and means there is nothing to undo.
    if (store) store->undo();
  }
};

// The fields of the current user window (else the front-most one) for SNA set current field.
class UserWindowFields final : public proc::SnaWindowFields {
 public:
  bool user_window_open() override { return window_data() != nullptr; }
  // Gives the number, counted from 1, of the first object in the window that shows the given field
  // of the given file. Zero means that there is no user window or that the field is not on it.
  int window_field(int file, int field) override {
    const windows::WindowData* data = window_data();
    if (data == nullptr) return 0;
    for (int n = 1; n <= data->field_count; ++n) {
      const windows::WindowObject& o = data->format->object(n);
      // The comparison relies on the order of the kinds: all those up to kRadioButton show a
      // value, and the picture field is named separately because it comes later. A new kind put
      // before kRadioButton would be searched too.
      const bool shows_value = o.kind <= windows::kRadioButton || o.kind == windows::kPictureField;
      // File numbers above 100 in an object are treated as 100, so an object with file 130 is
      // found by asking for file 100, and asking for 130 finds nothing.
      if (shows_value && std::min<int>(o.file, 100) == file && o.field == field) return n;
    }
    return 0;
  }

 private:
  static const windows::WindowData* window_data() {
    const OpenWindowTable& t = window_table();
    // The current window decides alone when it is a user window. Otherwise the slots are followed
    // from the front through their next links, where 0 ends the chain, and the first one with user
    // window data is taken.
    if (is_user_window(t.current)) return windows::user_window_data(t.current);
    for (int s = t.front; s != 0; s = t.slots[static_cast<std::size_t>(s)].next)
      if (const windows::WindowData* d = windows::user_window_data(s)) return d;
    return nullptr;
  }
};

class ShellSystemValues final : public calc::SystemValues {
 public:
  bool answer(int code, calc::Operand& result) override { return program_system_value(code, result); }
};

class ShellFlow final : public proc::FlowServices {
 public:
  bool interruption_requested(unsigned flags) override { return check_interruption(flags); }
  bool application_bound() override { return program_values().bound; }
  bool quit_to_application(const std::string& name) override { return shell::quit_to_application(name); }
  void close_main_window() override {
    // The close message is posted and not sent, so the running procedure command returns before
    // the main window handles it.
    if (main_window() != 0) pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
  }
};

class ShellReversal final : public proc::ReversalServices {
 public:
  // The menus, the windows the procedures opened and the report's choices; channels record
  // nothing yet.
  bool undo_owned_kind(const proc::ReversalRecord& record) override {
    // The report is asked only when the menu side did not take the record, so one record is never
    // undone by both.
    return shell::undo_menu_record(record) || reports::undo_report_record(record);
  }
  bool retake_record_semaphore(int file) override { return retake_record_lock(file); }
};

// ---- What the application's opening and closing need ----

class ShellApplication final : public appfile::ApplicationShell {
 public:
  appfile::KeysHeld keys_held() override {
    // Ctrl comes first and Alt, which Windows calls VK_MENU, second. The state is a signed number
    // whose top bit is set while the key is down, so a negative value means held.
    return {pf::get_async_key_state(pf::VK_CONTROL) < 0, pf::get_async_key_state(pf::VK_MENU) < 0};
  }
  // Every installation of this edition may run multi-user: the data files' locks work between
  // processes on one machine and over a network file system alike.
  bool multi_user_permitted() override { return true; }
  // Each application starts with the data commands' and the loops' settings of their own,
  // and in degrees at the default interest rate.
  void reset_shell_flags() override {
    // Each application opens with the master current, until its password is asked.
    shell::reset_current_user();
    shell::reset_format_actions_state();
    calc::reset_variables_for_application();
    proc::start_application_data_commands();
    // Without this, a cancel test that the previous application had switched off would stay off
    // for the next one.
    proc::set_cancel_test_at_loops(true);
    proc::start_application_menu_field_commands();
  }
  void install_menu(int slot, std::uint16_t first_block) override { shell::install_menu(slot, first_block); }
  void push_procedure_level(int level, std::uint32_t argument) override {
    // The level's argument is 16 bits wide, so the upper half is dropped: 0x12345 would arrive as
    // 0x2345.
    proc::push_procedure_level(level, static_cast<std::uint16_t>(argument));
  }
  void clear_menus_and_procedures() override {
    clear_installed_menus();
    // The stack is popped only when it has a level, since this can also run while no procedure is
    // active.
    if (proc::stack_depth() > 0) proc::pop_procedure_stack(1);
  }
  void remove_installed_menu_items() override { clear_installed_menus(); }
  void set_main_title(const std::string& title) override {
    if (main_window() != 0) pf::set_window_text(main_window(), title);
  }
  void restore_about_menu() override { set_about_menu_text(0, 0); }
  void free_drawing_caches() override {
    controls::free_drawing_caches();
    controls::free_font_caches();
  }
  std::string bound_application_text() override {
    std::string marker;
    support::copy_resource_text(texts::kTextBoundMarker, marker);
    return marker;
  }
};

class ShellApplicationLanguages final : public appfile::ApplicationLanguages {
 public:
  void reset_lists() override {
    // Lists are numbered from 1. The true passed here, against the false in free_list_blocks, is
    // the only difference between the two methods.
    for (int list = 1; list <= proc::kListTotal; ++list) proc::clear_list(list, true);
  }
  // The columns stay defined: only the lines go, as no application is left to read them.
  void free_list_blocks() override {
    for (int list = 1; list <= proc::kListTotal; ++list) proc::clear_list(list, false);
  }
  // Another workstation waiting for a record or for the data file goes on as soon as this
  // one closes its application.
  void release_record_semaphores() override {
    // Record locks go first, file by file. The data semaphore is counted, so it is released until
    // the count is zero: taken three times, it takes three releases. The loop ends only because
    // each release lowers the count.
    for (int file = 1; file <= datafile::highest_file_number(); ++file) datafile::unlock_file_record(file);
    while (datafile::data_semaphore_count() > 0) datafile::release_data_semaphore(true);
  }
};

// Closing an application ends the channels, routines, transfers and report destination it
// leaves, through the exchange's and the report engine's own services (the exchange is
// NoDataExchange in this edition, with nothing to end).
class ApplicationExchangeThroughEngines final : public appfile::ApplicationExchange {
 public:
  // The service is looked up at each call, so these requests reach whatever is installed at that
  // moment. After install_program_services that is the FormatExchange object built on
  // NoDataExchange.
  void reset_all_channels() override { calc::exchange_services().reset_all_channels(); }
  void close_report_destination() override { calc::report_services().close_report_destination(); }
  void unload_all_external_routines() override { calc::exchange_services().unload_all_external_routines(); }
  void close_all_remote_channels() override { calc::exchange_services().close_all_remote_channels(); }
  void free_all_transfer_buffers() override { calc::exchange_services().free_all_transfer_buffers(); }
  void delete_printer_dc() override { calc::report_services().delete_printer_dc(); }
};

// The event handler sees every message the message filter takes from the queue and every
// message the program's window procedures get; the fatal path frees the routines it may.
void install_external_routine_hooks() {
  // The dispatcher's hook has the same shape as offer_to_event_handler: the return value tells
  // whether the message was taken, and the handler's answer comes back through result.
  shell::dispatcher_hooks().call_message_hook = [](pf::WindowHandle window, std::uint16_t message, pf::WParam wparam,
                                                   pf::LParam lparam, pf::LResult& result) {
    return exchange::offer_to_event_handler(window, message, wparam, lparam, result);
  };
  // The message filter wants it the other way round, with the answer returned and the taken mark
  // in consumed. The answer starts at 0, so that is what the filter gets when the handler sets
  // none.
  shell::message_filter_hooks().call_message_hook = [](pf::Message& msg, bool& consumed) -> pf::LResult {
    pf::LResult result = 0;
    consumed = exchange::offer_to_event_handler(msg.hwnd, msg.message, msg.wparam, msg.lparam, result);
    return result;
  };
  // Handler calls can nest, so any depth above zero counts as running. The two hooks after this
  // one need no lambda, as the functions already have the right shape.
  shell::fatal_hooks().external_routine_running = [] { return exchange::hook_nesting_count() > 0; };
  shell::fatal_hooks().routine_table_exists = exchange::routine_table_exists;
  shell::fatal_hooks().free_unused_external_routines = exchange::free_unused_external_routines;
}

}  // namespace

// The slots are given addresses, so the objects are function statics: they outlive this call, and
// a second call installs the same objects again and builds none anew.
void install_program_services() {
  static ShellFatalPresenter fatal;
  static ShellInterruption interruption;
  static MainWindowTimers main_window_timers;
  static PlatformMessageBoxes message_boxes;
  static controls::WindowPointer pointer;
  static MainFileCurrentRecord current_record;
  static PlatformDialogControls dialog_controls;
  static ShellListServices lists;
  static ShellEnvironment environment;
  static ShellDataEntry data_entry;
  static UserWindowsForEnterData enter_data_windows;
  static ShellProcedures procedures;
  static proc::ProcedureListAccess list_access;
  static ShellFlow flow;
  static ShellSystemValues system_values;
  static ShellReversal reversal;
  static ShellApplication application;
  static ShellApplicationLanguages application_languages;
  static ApplicationExchangeThroughEngines application_exchange;
  static reports::ReportEngine report_engine;
  static proc::ProcedureSearchFormat search_format;
  static UserWindowFields sna_fields;
  static calc::CurrentSearchRecordTest record_search;
  static NoDataExchange unbuilt_exchange;
  // This object is built on unbuilt_exchange, which therefore has to be declared before it.
  // Statics are destroyed in reverse order, so the wrapper also goes before the object it rests
  // on.
  static exchange::FormatExchange formats_exchange(unbuilt_exchange);
  static NoTransferLinks no_transfer_links;
  static exchange::DriverReportExport report_export;
  static UserWindowImportFields import_fields;
  static exchange::ControlsClipboardStream clipboard_stream;

  support::fatal_presenter.install(&fatal);
  support::interruption_source.install(&interruption);
  support::main_window_services.install(&main_window_timers);
  support::message_presenter.install(&message_boxes);
  support::pointer_display.install(&pointer);
  support::current_record_query.install(&current_record);
  support::dialog_controls.install(&dialog_controls);
  proc::list_services.install(&lists);
  calc::program_environment.install(&environment);
  proc::data_entry_services.install(&data_entry);
  proc::enter_data_windows.install(&enter_data_windows);
  proc::procedure_shell_services.install(&procedures);
  calc::list_access.install(&list_access);
  proc::flow_services.install(&flow);
  calc::system_values.install(&system_values);
  proc::reversal_services.install(&reversal);
  // The object behind this service is not one of the statics above: the shell owns it and only its
  // address is taken. The control host, the entry mode source and the list binding below are
  // installed in the same way.
  proc::menu_window_services.install(&menu_window_commands());
  appfile::application_shell.install(&application);
  appfile::application_languages.install(&application_languages);
  appfile::application_exchange.install(&application_exchange);
  calc::report_services.install(&report_engine);
  shell::dispatcher_hooks().report_window_event = reports::report_window_event;
  calc::search_format_choice.install(&search_format);
  proc::sna_window_fields.install(&sna_fields);
  datafile::record_search.install(&record_search);
  // The languages get the FormatExchange object, not unbuilt_exchange itself, which is reached
  // only through it.
  calc::exchange_services.install(&formats_exchange);
  exchange::transfer_links.install(&no_transfer_links);
  reports::report_export_driver.install(&report_export);
  proc::import_window_fields.install(&import_fields);
  controls::control_host.install(&program_control_host());
  controls::clipboard_stream.install(&clipboard_stream);
  shell::dispatcher_hooks().paste_from_file_dialog = exchange::paste_file_dialog_event;
  shell::dispatcher_hooks().port_settings_dialog_message = exchange::port_settings_dialog_event;
  shell::dispatcher_hooks().export_data_window_message = exchange::export_data_window_message;
  shell::dispatcher_hooks().import_data_window_message = exchange::import_data_window_message;
  shell::dispatcher_hooks().report_destination_dialog_event = reports::report_destination_dialog_event;
  shell::dispatcher_hooks().report_parameters_dialog_event = reports::report_parameters_dialog_event;
  shell::dispatcher_hooks().sort_fields_dialog_event = reports::sort_fields_dialog_event;
  // The installers from here on share one hooks object, so where two of them set the same hook the
  // later one stays. The absent editors come first so that they cannot replace a real tool
  // installed below.
  tools::install_absent_editors(shell::dispatcher_hooks());
  tools::install_data_file_window(shell::dispatcher_hooks());
  // The hook asks at each call, because data files open and close while the program runs.
  shell::dispatcher_hooks().data_file_open = [] { return datafile::data_files_open(); };
  tools::install_application_file_window(shell::dispatcher_hooks());
  tools::install_convert_application(shell::dispatcher_hooks());
  tools::install_names_window(shell::dispatcher_hooks());
  tools::install_colors_dialog(shell::dispatcher_hooks());
  tools::install_font_tables();
  tools::install_font_editor(shell::dispatcher_hooks());
  tools::install_search_editor(shell::dispatcher_hooks());
  install_external_routine_hooks();
  controls::entry_mode_source.install(&windows::window_entry_mode_source());
  controls::list_binding.install(&windows::user_window_lists());
}

int run_program(const shell::ProgramOptions& options) {
  install_program_services();
  // The caller's options are constant, so the two settings changed below are changed on a copy.
  shell::ProgramOptions run = options;
  // The DDE server opens once the start-up has settled, so that no client sees the program
  // half started. A program that serves stays up without a display too, until it is closed;
  // only an explicit end at idle still ends it.
  const auto end_at_idle = platform::get_env("ZELPA_END_AT_IDLE");
  // Only an empty or unset variable lets the program stay; any text ends it at idle, even "0". In
  // that case program_server_wanted is not asked and no server is opened here.
  const bool stay = !(end_at_idle && !end_at_idle->empty()) && exchange::dde::program_server_wanted();
  if (stay) {
    run.end_when_settled = false;
    // The caller's own callback is kept inside the new one and runs first, if there is one; then
    // the server opens. Replacing it outright would lose what the caller wanted done at that
    // moment.
    run.on_settled = [settled = options.on_settled] {
      if (settled) settled();
      exchange::dde::open_program_server();
    };
  }
  const int code = shell::program_main(run);
  // Both calls run after the main loop has ended, whether or not a server was opened, so both have
  // to cope with having nothing to close.
  exchange::dde::close_program_client();
  exchange::dde::close_program_server();
  return code;
}

}  // namespace z5::program
