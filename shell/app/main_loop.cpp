/*
 * Drives the program one message at a time. Each pass serves a pending run request, or else posts
 * an idle message if there may be work, waits, and handles what arrives. The idle step does one
 * piece of work and reports it, so the next pass posts another idle message and the checks start
 * again from the top. The shared state carries the settled flag, the recorded focus and the
 * capture from pass to pass.
 */
#include "shell/app/main_loop.h"

#include "core/support/messages.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/runner.h"
#include "platform/ui/input.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

constexpr std::uint32_t kFlashMs = 1000;

struct LoopState {
  MainLoopHooks hooks;
  bool waiting = false;
  bool idle_off = false;
  // The last idle step found nothing to do: the next pass waits without posting another.
  bool settled = false;
  int idle_handled = 0;
  pf::WindowHandle focus = 0;
  pf::WindowHandle capture = 0;
  pf::WindowHandle refocus = 0;
};

LoopState& state() {
  static LoopState s;
  return s;
}

// An idle message posted before the wait is still queued when another message arrives first.
// Removing it keeps them from piling up, as the next pass posts its own.
void remove_one_queued_idle() {
  pf::Message queued;
  pf::peek_message(queued, main_window(), kMsgIdle, kMsgIdle, pf::PM_REMOVE | pf::PM_NOYIELD);
}

// Steps a-d of the idle message; true when the pass ends there.
bool idle_windows_and_stack() {
  auto& table = window_table();
  // a. Levels above the run base wait to run.
  if (proc::run_base() < proc::stack_depth()) {
    // Running the stack may change windows and focus, so the step ends here and the next idle
    // message looks at them anew.
    proc::run_procedure_stack();
    return true;
  }
  if (table.current != 0) {
    // b. The keyboard stays on the current field.
    const OpenWindowSlot& current = table[table.current];
    // Window and field are read before the message below is sent, so the target is worked out from
    // the values as they were then.
    const pf::WindowHandle window = current.window;
    const std::uint16_t field = window_table_hooks().current_field ? window_table_hooks().current_field() : 0;
    // Sent once when a different user window becomes current. The handle is recorded before
    // sending, and a visit to another kind of window leaves it unchanged.
    if (current.number == kUserWindowGroup && window != state().refocus && window != 0) {
      state().refocus = window;
      pf::send_message(window, kMsgRefocusField, field, 0);
    }
    pf::WindowHandle target = window;
    if (field != 0) target = pf::get_dlg_item(window, field);
    // Compared with the recorded focus, not with the actual keyboard focus. A field without a
    // control gives 0 and leaves the focus alone.
    if (target != 0 && target != state().focus) {
      set_focus_window(target);
      return true;
    }
  } else {
    // c. The front open, visible window becomes current.
    for (int slot = table.front; slot != 0; slot = table[slot].next) {
      const OpenWindowSlot& s = table[slot];
      if (!s.open || s.window == 0 || !pf::is_window_visible(s.window)) continue;
      // The front window belongs to no procedure, so the base drops and the held levels run before
      // it is activated. With base 2 and depth 2, step a finds nothing; with base 0 the two levels
      // qualify.
      if (proc::run_base() > 0 && !s.opened_by_procedure && !is_user_window(slot)) {
        proc::set_run_base(0);
        if (proc::stack_depth() > 0) {
          proc::run_procedure_stack();
          return true;
        }
      }
      activate_window_slot(slot);
      return true;
    }
  }
  // d. Nothing of a procedure is in front any more: the waiting levels go on.
  if (proc::run_base() > 0 && (table.current == 0 || !table[table.current].opened_by_procedure)) {
    proc::set_run_base(0);
    if (proc::run_base() < proc::stack_depth()) {
      proc::run_procedure_stack();
      return true;
    }
  }
  return false;
}

// The idle message; true when it found work (another idle message follows).
bool idle_step() {
  ++state().idle_handled;
  if (idle_windows_and_stack()) return true;
  auto& hooks = state().hooks;
  // e.
  if (hooks.menu_bar_needs_rebuild && hooks.menu_bar_needs_rebuild()) {
    if (hooks.rebuild_menu_bar) hooks.rebuild_menu_bar();
    return true;
  }
  // f.
  if (window_table().menu_owner_changed && hooks.trim_installed_menus) {
    hooks.trim_installed_menus();
    return true;
  }
  // g. Settled: the closed windows go, the arrow comes back.
  destroy_closed_windows();
  support::set_cursor_kind(support::kCursorArrow);
  return false;
}

}  // namespace

MainLoopHooks& main_loop_hooks() { return state().hooks; }

bool main_loop_waiting() { return state().waiting; }
void set_main_loop_waiting(bool waiting) { state().waiting = waiting; }
void set_idle_off() { state().idle_off = true; }
bool idle_off() { return state().idle_off; }
int idle_messages_handled() { return state().idle_handled; }
bool main_loop_settled() { return state().settled; }

pf::WindowHandle focus_window() { return state().focus; }
// The handle is recorded even when the main window is not active; the keyboard focus then stays
// where it is.
void set_focus_window(pf::WindowHandle window) {
  state().focus = window;
  const pf::WindowHandle main = main_window();
  if (main != 0 && pf::get_active_window() == main) {
    pf::release_capture();
    pf::set_focus(window);
  }
}
void set_capture_window(pf::WindowHandle window) { state().capture = window; }
pf::WindowHandle capture_window() { return state().capture; }
pf::WindowHandle refocus_window() { return state().refocus; }

// The result stays true unless get_message reports the quit message, so every other early return
// from the lambda just ends this pass.
bool main_loop_pass(int& exit_code) {
  bool quit = false;
  run_at_recovery_point([&] {
    clear_pending_break();
    auto& s = state();
    // 2-3. The run requests.
    const int request = proc::main_loop_request();
    if (request == proc::kRequestStartFieldEntry) {
      // Cleared before it is served, so the next pass does not start field entry a second time.
      proc::set_main_loop_request(proc::kRequestNone);
      const int front = window_table().front;
      if (front != 0 && window_table()[front].window != 0)
        format_window_message(window_table()[front].window, kMsgStartFieldEntry, 0, 0);
      s.settled = false;
      return;
    }
    // This request is not cleared here; while it stays set, each pass runs the stack and returns
    // without waiting for a message.
    if (request == proc::kRequestRun || request == proc::kRequestRunAfterFieldExit) {
      proc::run_procedure_stack();
      s.settled = false;
      return;
    }
    // 4. A capture whose button is up is over.
    if (s.capture != 0 && pf::get_key_state(pf::VK_LBUTTON) >= 0) {
      s.capture = 0;
      set_focus_window(s.focus);
    }
    // 5.
    if (!s.idle_off && !s.settled && main_window() != 0) pf::post_message(main_window(), kMsgIdle, 0, 0);
    // Called before the wait, so a message the hook posts can wake get_message at once.
    if (s.settled && s.hooks.settled) s.hooks.settled();
    // 6. Wait.
    pf::Message msg;
    s.waiting = true;
    const bool got = pf::get_message(msg);
    s.waiting = false;
    if (!got) {
      quit = true;
      exit_code = static_cast<int>(msg.wparam);
      return;
    }
    // 7.
    if (!(msg.message == kMsgIdle && msg.hwnd == main_window())) {
      remove_one_queued_idle();
      s.settled = false;
      pretranslate_message(msg);
      return;
    }
    // 8.
    s.settled = !idle_step();
  });
  return !quit;
}

int run_main_loop() {
  int exit_code = 0;
  while (main_loop_pass(exit_code)) {
  }
  return exit_code;
}

void wait_while_iconic() {
  const pf::WindowHandle main = main_window();
  if (main == 0 || !pf::is_iconic(main)) return;
  // Without the timer nothing would flash, so a failure to set it returns at once.
  if (pf::set_timer(main, kFlashTimer, kFlashMs) == 0) return;
  while (pf::is_iconic(main)) {
    pf::wait_message();
    pf::Message msg;
    // Empties the main window's queue before sleeping again, because wait_message waits for new
    // messages and does not wake for those already seen. The flash timer's ticks are used up here
    // and not dispatched.
    while (pf::peek_message(msg, main, 0, 0, pf::PM_REMOVE)) {
      if (msg.message == pf::WM_TIMER && msg.wparam == kFlashTimer)
        pf::flash_window(main, true);
      else
        pf::dispatch_message(msg);
    }
  }
  pf::kill_timer(main, kFlashTimer);
}

// Drops the installed hooks too, so they must be set again afterwards. This is also the only way
// idle_off becomes false again.
void reset_main_loop_state() { state() = LoopState{}; }

}  // namespace z5::shell
