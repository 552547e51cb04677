#include "shell/app/fatal.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/support/blocks.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/msgbox.h"
#include "resources/text_names.h"

namespace z5::shell {
namespace {

namespace pf = z5::platform;

struct FatalState {
  FatalHooks hooks;
  bool in_fatal = false;
  std::string out_of_memory_text;
  std::vector<std::function<void()>> deferred;
  int recoveries = 0;
};

FatalState& state() {
  static FatalState s;
  return s;
}

// A step of the clean-up: a fault inside it (the fatal path re-entered, or a failure of the
// step itself) must not skip the steps after it.
template <class F>
void step(F&& f) {
  try {
    f();
  } catch (const support::FatalError&) {
  } catch (const std::exception&) {
  }
}

void call(const std::function<void()>& hook) {
  if (hook) step(hook);
}

bool external_routine_running() {
  const auto& h = state().hooks.external_routine_running;
  if (h) return h();
  // A fatal error before the wiring has no procedures to ask.
  auto& procedures = proc::procedure_shell_services;
  return procedures.installed() && procedures().external_routine_running();
}

void show_fatal_message(int number) {
  if (number == -1) {
    support::beep();
    pf::message_box(state().out_of_memory_text, "", pf::MB_OK | pf::MB_ICONHAND | pf::MB_SYSTEMMODAL);
    return;
  }
  if (number > 0) {
    const int text = number < 100 ? 1000 + number : number;
    if (support::get_resource_text(text).empty()) {
      support::get_resource_text(texts::kTextErrorNumber);
      support::insert_at_dollar(std::to_string(text));
    }
    // A disk that failed: which file it was on.
    if (text == texts::kTextReadFailed || text == texts::kTextWriteFailed) support::add_failed_transfer_file();
  }
  // 0 and the other values below 0 show the buffer as the failing code prepared it.
  support::show_error(0);
}

void release_all_semaphores() {
  if (proc::procedure_shell_services.installed()) step([] { proc::procedure_shell_services().release_all_semaphores(); });
  step([] { datafile::release_data_semaphore(true); });
  step([] { support::release_application_semaphore(); });
}

void close_all_windows() {
  const FatalHooks& h = state().hooks;
  if (h.close_all_windows) return call(h.close_all_windows);
  if (proc::procedure_shell_services.installed()) return step([] { proc::procedure_shell_services().close_all_windows(); });
  step([] { proc::pop_procedure_stack(1); });
  release_all_semaphores();
}

// Clears the in-fatal mark however the clean-up ends.
struct InFatalMark {
  InFatalMark() { state().in_fatal = true; }
  ~InFatalMark() { state().in_fatal = false; }
  InFatalMark(const InFatalMark&) = delete;
  InFatalMark& operator=(const InFatalMark&) = delete;
};

}  // namespace

FatalHooks& fatal_hooks() { return state().hooks; }

void keep_out_of_memory_text(std::string text) { state().out_of_memory_text = std::move(text); }

void prepare_fatal_path() {
  std::string text;
  support::copy_resource_text(texts::kTextInsufficientMemory, text);
  keep_out_of_memory_text(std::move(text));
}

void handle_fatal_error(int number) {
  FatalState& s = state();
  // A fault while the path runs (a message box's loop painting a window that fails again, a
  // window closing during the clean-up) adds nothing: the outer run finishes the work.
  if (s.in_fatal) return;
  // The mark goes up before the message: the box runs a message loop, and a fault repeating
  // in a handler there must not open a box of its own, and so on without end.
  InFatalMark mark;
  const FatalHooks& h = s.hooks;

  if (!external_routine_running()) step([number] { show_fatal_message(number); });
  step([] { support::set_cursor_kind(support::kCursorWait); });
  // A change to the records that was stopped half way goes back first, while the semaphore
  // still keeps other workstations out: the blocks it touched (written back already or still
  // dirty) get their earlier bytes, so the write-back below stores a data file in which the
  // record and its index entries are either all there or all absent, never part of them.
  step([] { datafile::roll_back_record_change(); });
  step([] { support::forget_all_blocks(); });
  step([] { support::set_countdown_timer(0, 0, 0); });
  call(h.select_application_file);
  close_all_windows();
  if (external_routine_running() && h.routine_table_exists && h.routine_table_exists()) {
    call(h.free_unused_external_routines);
  } else {
    call(h.reset_format_cache);
    call(h.free_scratch_buffers);
  }
  step([] { support::forget_all_blocks(); });
  call(h.delete_printer_dc);
  call(h.rebuild_menu_bar);
  step([] { proc::set_main_loop_request(proc::kRequestNone); });
  release_all_semaphores();
  call(h.resize_text_block);
}

void report_out_of_memory() { support::fatal_error(-1); }

bool in_fatal() { return state().in_fatal; }

void defer_until_recovered(std::function<void()> action) { state().deferred.push_back(std::move(action)); }

bool run_at_recovery_point(const std::function<void()>& pass) {
  try {
    pass();
    return true;
  } catch (const support::FatalError&) {
  }
  FatalState& s = state();
  ++s.recoveries;
  // Taken out first: an action may defer another.
  std::vector<std::function<void()>> actions = std::move(s.deferred);
  s.deferred.clear();
  for (auto& a : actions) step(a);
  return false;
}

int recoveries() { return state().recoveries; }

void reset_fatal_state() {
  state() = FatalState{};
}

}  // namespace z5::shell
