/*
 * Holds the fixed array of procedure levels together with its depth, run base and main loop
 * request. Pushing only fills the next place and sets the request; nothing is run from here.
 * Popping first empties the ended places and then deals with their reversal stores, because an
 * undo may itself push levels. Dropping and resetting skip the undo.
 */
#include "lang/proc/procedure_stack.h"

#include <utility>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/upcalls.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/flow.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/reversal.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

// Level n lives at index n - 1, and places above the depth are kept cleared. Serials start at 1,
// so 0 marks a place that holds no pushed level.
struct StackState {
  std::array<ProcedureLevel, kMaxLevels> levels;
  int depth = 0;
  int run_base = 0;
  int request = kRequestNone;
  std::uint32_t next_serial = 1;
};

StackState& state() {
  static StackState s;
  return s;
}

}  // namespace

support::ServiceSlot<ProcedureShellServices> procedure_shell_services{"proc.procedure_shell"};

void release_workstation_locks() {
  for (int f = 1; f <= datafile::highest_file_number(); ++f) datafile::unlock_file_record(f);
  while (datafile::data_semaphore_count() > 0) datafile::release_data_semaphore(true);
  support::release_application_semaphore();
  end_prepare_mode();
}

void release_all_semaphores() { procedure_shell_services().release_all_semaphores(); }

int stack_depth() { return state().depth; }
int run_base() { return state().run_base; }
// Limits the base to 0 to 24: -3 becomes 0 and 30 becomes 24. It is not compared with the depth
// here.
void set_run_base(int base) { state().run_base = base < 0 ? 0 : base > kMaxLevels ? kMaxLevels : base; }

// Checks n against the capacity, not the depth. The reference names a place in the array, so after
// a pop and a push it shows a different level; compare serials to notice that.
ProcedureLevel& procedure_level(int n) {
  StackState& s = state();
  // A level outside the stack is a fault of the caller, taken as an unexpected error.
  if (n < 1 || n > kMaxLevels) support::fatal_error(1004);
  return s.levels[static_cast<std::size_t>(n - 1)];
}

// Needs a level on the stack: at depth 0 it asks for level 0, which is a fatal error.
ProcedureLevel& top_procedure_level() { return procedure_level(state().depth); }

void push_procedure_level(int level_number, std::uint16_t argument) {
  StackState& s = state();
  if (s.depth >= kMaxLevels) support::fatal_error(texts::kTextTooManyCalls);
  ProcedureLevel& level = s.levels[static_cast<std::size_t>(s.depth)];
  level = ProcedureLevel{};
  level.number = static_cast<std::int16_t>(level_number);
  level.argument = argument;
  level.serial = s.next_serial++;
  ++s.depth;
  s.request = kRequestRun;
}

// The push must come first, since it clears the place and would wipe a body stored earlier.
void push_command_sequence(ProcedureBody body) {
  push_procedure_level(kCommandSequenceLevel, 0);
  top_procedure_level().body = std::make_shared<const ProcedureBody>(std::move(body));
}

// Ends levels from the top down, so the latest changes are undone first. At depth 5, level 3 ends
// 5, 4 and 3 and leaves depth 2. A level below 1 counts as 1; one above the depth does nothing.
void pop_procedure_stack(int level) {
  StackState& s = state();
  if (level < 1) level = 1;
  if (level > s.depth) return;
  const int old_top = s.depth;
  s.depth = level - 1;
  if (s.run_base > s.depth) s.run_base = 0;

  // Every ended level is cleared before any undo runs: an undo may push levels, and they
  // take the places freed here.
  struct Ended {
    int number;
    int window_slot;
    std::unique_ptr<ReversalStore> store;
  };
  std::vector<Ended> ended;
  ended.reserve(static_cast<std::size_t>(old_top - level + 1));
  for (int n = old_top; n >= level; --n) {
    ProcedureLevel& l = s.levels[static_cast<std::size_t>(n - 1)];
    ended.push_back({l.number, l.window_slot, std::move(l.reversal)});
    l = ProcedureLevel{};
  }
  for (Ended& e : ended) {
    if (e.window_slot != 0) {
      // The store is handed over even when it is null, and its undo is left to the window.
      procedure_shell_services().hand_reversal_to_window(e.window_slot, std::move(e.store));
      continue;
    }
    if (!e.store) continue;
    // A command sequence comes from another program; what it changed stays.
    if (e.number != kCommandSequenceLevel) e.store->undo();
    e.store.reset();
  }
}

// Clearing the place destroys its store and body without calling undo or handing the store to a
// window.
void drop_top_level() {
  StackState& s = state();
  if (s.depth == 0) return;
  s.levels[static_cast<std::size_t>(s.depth - 1)] = ProcedureLevel{};
  --s.depth;
  if (s.run_base > s.depth) s.run_base = 0;
}

void quit_all_procedures() {
  procedure_shell_services().close_owned_tool_windows(0);
  pop_procedure_stack(1);
}

int main_loop_request() { return state().request; }
void set_main_loop_request(int request) { state().request = request; }

// Replacing the state destroys the remaining levels with no undo call and restarts the serials at
// 1.
void reset_procedure_stack_state() { state() = StackState{}; }

void reset_proc_state() {
  reset_procedure_stack_state();
  reset_dispatch_state();
  reset_reversal_state();
  reset_flow_state();
}

}  // namespace z5::proc
