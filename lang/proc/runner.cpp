#include "lang/proc/runner.h"

#include <memory>
#include <new>

#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/support/messages.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

// The wait cursor is shown again on every 52nd pass.
constexpr int kPassesBetweenCursors = 50;
constexpr int kDefaultActionRemain = 1;

// The format of the running procedure stays loaded and in use across passes, so that a
// procedure is read from its format only when the runner comes to a level without a body.
// A command that switches applications empties the cache under it: the slot kept then is
// let go without touching the new application's cache, and the format is loaded afresh even
// where the new application has one at the same block.
class HeldFormat {
 public:
  HeldFormat() = default;
  HeldFormat(const HeldFormat&) = delete;
  HeldFormat& operator=(const HeldFormat&) = delete;
  ~HeldFormat() {
    try {
      release();
    } catch (...) {
      // Unwinding from the fatal path, which empties the cache itself.
    }
  }

  int hold(std::uint16_t first_block) {
    if (slot_ != 0 && block_ == first_block && generation_ == appfile::format_cache_generation()) return slot_;
    release();
    const int slot = appfile::load_format(first_block);
    appfile::use_format(slot);
    slot_ = slot;
    block_ = first_block;
    generation_ = appfile::format_cache_generation();
    return slot_;
  }

  void release() {
    if (slot_ == 0) return;
    const int slot = slot_;
    slot_ = 0;
    block_ = 0;
    if (generation_ == appfile::format_cache_generation()) appfile::end_format_use(slot);
  }

 private:
  int slot_ = 0;
  std::uint16_t block_ = 0;
  std::uint32_t generation_ = 0;
};

// Procedure n of the format in `slot`, as the level's own copy; null when the format has no
// such object or memory is short.
std::shared_ptr<const ProcedureBody> copy_procedure(int slot, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= appfile::format_object_count(slot)) return nullptr;
  try {
    const auto object = appfile::format_object(slot, n);
    if (!object) return nullptr;
    return std::make_shared<const ProcedureBody>(ProcedureBody::from_object_data(object->data));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ProcedureShellServices& shell() { return procedure_shell_services(); }

void show_wait_cursor() { shell().show_wait_cursor(); }

void reset_event_context() {
  calc::set_field_event(0, kDefaultActionRemain, 0);
  calc::exchange_services().set_channel_event_item_name("");
  shell().set_default_action(kDefaultActionRemain);
}

// Runs the next line of the top level, whose body is present.
void run_next_line(ProcedureLevel& top) {
  // Held here: the command may end the level, and with it the level's hold on the body.
  const std::shared_ptr<const ProcedureBody> body = top.body;
  if (!body->valid()) {
    report_procedure_error(texts::kTextBadInformationPointer);
    return;
  }
  if (top.next_line == 0) top.next_line = 1;
  const std::uint16_t offset = top.next_line;
  if (offset >= body->end_offset()) {
    pop_procedure_stack(stack_depth());
    return;
  }
  std::optional<CommandLine> line = body->line_at(offset);
  if (!line) {
    // A flow command left the offset inside a line.
    report_procedure_error(texts::kTextBadInformationPointer);
    return;
  }
  top.next_line = body->offset_after(offset);
  execute_command_line(*line, body.get(), offset);
}

void run_print_level(int number) {
  const int depth = stack_depth();
  const std::uint32_t serial = top_procedure_level().serial;
  if (depth - run_base() == 1) shell().close_design_windows();
  calc::report_services().print_report(number);
  // The report engine ends its level; one it leaves in place is dropped here, so that the
  // runner never meets the same print level again.
  if (stack_depth() == depth && depth > 0 && top_procedure_level().serial == serial) drop_top_level();
}

// Levels below 6000 and the timer's re-arm.
void run_program_level(int number) {
  if (number == kTimerRearmLevel) {
    support::timer_procedure().seconds_left = top_procedure_level().argument;
    drop_top_level();
  } else if (number < 0 || (number >= kFirstIgnoredLevel && number < kFirstCommandsMenuLevel)) {
    drop_top_level();
  } else if (number <= kLastProgramCommand) {
    const std::uint16_t argument = top_procedure_level().argument;
    drop_top_level();
    show_wait_cursor();
    shell().dispatch_window_command(number, argument);
  } else if (number <= kLastCommandsMenuLevel) {
    shell().run_commands_menu_action(number);
  } else if (number <= kLastPrintLevel) {
    run_print_level(number);
  } else {
    drop_top_level();
  }
}

}  // namespace

void run_procedure_stack() {
  ProcedureShellServices& hooks = shell();
  if (main_loop_request() != kRequestRunAfterFieldExit) reset_event_context();
  set_main_loop_request(kRequestNone);
  hooks.clear_pending_break();
  const bool was_minimised = hooks.main_window_minimised();

  HeldFormat held;
  int passes = 0;
  while (stack_depth() > run_base()) {
    if (passes > kPassesBetweenCursors) {
      passes = 0;
      if (!hooks.report_window_open() && !hooks.working_message_cancellable()) show_wait_cursor();
    } else {
      ++passes;
    }
    set_main_loop_request(kRequestNone);

    ProcedureLevel& top = top_procedure_level();
    const int number = top.number;
    if (is_format_procedure_level(number)) {
      if (top.argument == 0) {
        // No format to run a procedure of.
        drop_top_level();
        continue;
      }
      const int slot = held.hold(top.argument);
      // Every level gets its own copy, so a procedure that calls itself runs in each level.
      if (!top.body) {
        std::shared_ptr<const ProcedureBody> body = copy_procedure(slot, number - kFirstProcedureLevel);
        if (!body) {
          drop_top_level();
          continue;
        }
        top.body = std::move(body);
      }
      run_next_line(top);
    } else if (number == kCommandSequenceLevel) {
      if (!top.body) {
        drop_top_level();
        continue;
      }
      run_next_line(top);
    } else {
      held.release();
      run_program_level(number);
    }
  }

  held.release();
  hooks.set_window_entry_modes();
  if (stack_depth() == 0) {
    hooks.release_all_semaphores();
    hooks.close_run_windows();
  }
  if (!was_minimised && hooks.main_window_minimised()) hooks.wait_while_iconic();
}

}  // namespace z5::proc
