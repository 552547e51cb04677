/*
 * Runs the If, loop and reversible-block commands of procedures and the commands that call, quit
 * or clear them. Blocks carry no links to their ends: a FlowRun scans the procedure body forward
 * by command number, counting nesting depth, until it meets the matching line. Open loops are kept
 * as signed offsets on the procedure level, so they last from one command to the next. The
 * next-line offset is worked on as a copy and written back at the end. A break seen at a loop
 * command either ends all procedures or is remembered for a later If canceled.
 */
#include "lang/proc/flow.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/upcalls.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

constexpr unsigned kBreakCounts = 1;
constexpr int kConditionFlag = 0;
constexpr int kConditionCalculation = 2;
// Loop starts are kept in 16 bits with their sign telling Repeat from While.
constexpr std::uint16_t kHighestLoopOffset = 32767;

// With cancel_test on, a break at a loop command ends all procedures. With it off, the break only
// sets break_pending, which stays until interruption_test takes it.
struct FlowState {
  bool cancel_test = true;
  bool break_pending = false;
};

FlowState& state() {
  static FlowState s;
  return s;
}

bool interrupted(unsigned flags) { return flow_services().interruption_requested(flags); }

// The interruption test of If canceled and Quit all if canceled: a remembered break counts
// once.
bool interruption_test() {
  // Both sources are read before they are combined. Returning early on a new break would leave the
  // remembered one set, and the next test would report a cancel again.
  const bool now = interrupted(kBreakCounts);
  const bool pending = std::exchange(state().break_pending, false);
  return now || pending;
}

// Else and Else if are neither openers nor closers: they divide a block without changing its
// depth. Openers and closers of all kinds share one depth counter, so a command missing from
// either list would upset every scan that crosses it.
bool is_opener(int n) {
  return n == kCmdBeginReversible || (n >= kCmdIfFlagTrue && n <= kCmdIfCalculation) || n == kCmdRepeat ||
         (n >= kCmdWhileFlagTrue && n <= kCmdWhileCalculation) || n == kCmdIfCanceled;
}

bool is_closer(int n) {
  return n == kCmdEndReversible || n == kCmdUntilBreak || n == kCmdEndIf ||
         (n >= kCmdUntilFlagTrue && n <= kCmdUntilCalculation) || n == kCmdEndWhile;
}

// One run of a flow command: the offsets it works with, written back to the level at the end.
class FlowRun {
 public:
  // On entry the level's next_line is already the line behind this command. A command that leaves
  // next_ alone therefore simply goes on there, and scans start there too.
  FlowRun(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset)
      : line_(line), body_(body), line_offset_(line_offset), level_(top_procedure_level()),
        next_(level_.next_line), scan_(next_) {}

  void run();

 private:
  // Forward from the scan offset, for a line numbered first..last (29 takes 14 too) at depth
  // 0; it is copied over the current line.
  bool find_matching_command(int first, int last);
  // False when the command must stop: all procedures ended.
  bool interruption_step();
  // The procedure error `message`: the level is gone afterwards.
  void fail(int message) {
    failed_ = true;
    report_procedure_error(message);
  }
  void continue_behind_found() { next_ = scan_; }

  void run_if(int number);
  void run_else();
  void run_repeat();
  void run_until(int number);
  void run_while(int number);
  void run_end_while();
  void run_break();
  void run_jump_to_start();

  std::int16_t loop_start() const { return level_.loop_starts[static_cast<std::size_t>(level_.loop_count - 1)]; }
  // The sign tells the loops apart: a Repeat whose first inner line is at 500 is stored as 500, a
  // While standing at 500 as -500. Callers may ignore the result, since fail() already keeps run()
  // from writing the offset back.
  bool open_loop(std::int32_t start) {
    if (level_.loop_count >= kMaxLoops) {
      fail(texts::kTextTooManyLoops);
      return false;
    }
    if (start > kHighestLoopOffset || start < -kHighestLoopOffset) {
      // A loop start beyond 16 bits would turn into the other kind of loop.
      fail(texts::kTextBadInformationPointer);
      return false;
    }
    level_.loop_starts[level_.loop_count] = static_cast<std::int16_t>(start);
    ++level_.loop_count;
    return true;
  }

  CommandLine& line_;
  const ProcedureBody* body_;
  std::uint16_t line_offset_;
  ProcedureLevel& level_;
  // The address of the top level alone does not prove that it is still the same level, so the
  // serial is kept for the check at the end of run().
  std::uint32_t serial_ = level_.serial;
  std::uint16_t next_;
  std::uint16_t scan_;
  std::uint16_t found_ = 0;
  bool failed_ = false;
};

// On success found_ is the matching line and scan_ the line behind it, so a further call goes on
// from there. From an If, a nested If raises the depth to 1, its End if lowers it to 0, and only
// the next End if matches. Since line_ is overwritten, a caller must have taken what it needs from
// its own command before.
bool FlowRun::find_matching_command(int first, int last) {
  if (!body_) return false;
  int depth = 0;
  while (scan_ != 0 && scan_ < body_->end_offset()) {
    const std::uint16_t at = scan_;
    const int n = body_->command_number_at(at);
    if (n < 0) return false;
    scan_ = body_->offset_after(at);
    const bool wanted = (n >= first && n <= last) || (first == kCmdUntilFlagTrue && n == kCmdUntilBreak);
    if (wanted && depth == 0) {
      found_ = at;
      if (auto copy = body_->line_at(at)) line_ = std::move(*copy);
      return true;
    }
    if (is_opener(n)) {
      ++depth;
    } else if (is_closer(n) && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool FlowRun::interruption_step() {
  FlowState& s = state();
  if (!interrupted(s.cancel_test ? 1u : 0u)) return true;
  if (s.cancel_test) {
    // Marks the run as failed because its level has ended and must not be given an offset.
    failed_ = true;
    quit_all_procedures();
    return false;
  }
  s.break_pending = true;
  return true;
}

// Tries each Else if in turn until one holds; Else and End if are accepted without a test. They
// must be compared first, because their numbers are no condition kind and would reach the
// interruption test, using up a remembered break.
void FlowRun::run_if(int number) {
  if (test_flow_condition(number - kCmdIfFlagTrue, line_)) return;
  for (;;) {
    if (!find_matching_command(kCmdElseIfFlagTrue, kCmdEndIf)) {
      fail(texts::kTextIfWithoutEndIf);
      return;
    }
    const int found = line_.number();
    if (found == kCmdElse || found == kCmdEndIf || test_flow_condition(found - kCmdElseIfFlagTrue, line_)) {
      continue_behind_found();
      return;
    }
  }
}

// An Else or Else if is executed only when the branch above it has run to its end, so the rest is
// skipped up to End if and no further condition is evaluated.
void FlowRun::run_else() {
  if (!find_matching_command(kCmdEndIf, kCmdEndIf)) {
    fail(texts::kTextIfWithoutEndIf);
    return;
  }
  continue_behind_found();
}

void FlowRun::run_repeat() {
  if (!interruption_step()) return;
  // The loop starts behind the Repeat line. Going back to the Repeat itself would open another
  // loop on each pass.
  open_loop(next_);
}

void FlowRun::run_until(int number) {
  if (!interruption_step()) return;
  if (level_.loop_count == 0) {
    fail(texts::kTextUntilWithoutRepeat);
    return;
  }
  const std::int16_t start = loop_start();
  if (start < 0) {
    fail(texts::kTextWhileWithoutEndWhile);
    return;
  }
  // Until break has no condition and always goes back, so such a loop is left by a Break or by
  // ending the procedure. The loop entry is dropped only when a condition holds; otherwise the
  // next pass still needs it.
  if (number != kCmdUntilBreak && test_flow_condition(number - kCmdUntilFlagTrue, line_)) {
    --level_.loop_count;
    return;
  }
  next_ = static_cast<std::uint16_t>(start);
}

void FlowRun::run_while(int number) {
  if (!interruption_step()) return;
  if (test_flow_condition(number - kCmdWhileFlagTrue, line_)) {
    // Stores the While line itself, so that End while returns to the test. A While at 120 stores
    // -120; End while drops that entry and goes to 120, where the While opens the loop again if
    // its condition still holds. When it fails, there is no entry to remove.
    open_loop(-static_cast<std::int32_t>(line_offset_));
    return;
  }
  if (!find_matching_command(kCmdEndWhile, kCmdEndWhile)) {
    fail(texts::kTextWhileWithoutEndWhile);
    return;
  }
  continue_behind_found();
}

void FlowRun::run_end_while() {
  if (level_.loop_count == 0) {
    fail(texts::kTextEndWhileWithoutWhile);
    return;
  }
  const std::int16_t start = loop_start();
  if (start > 0) {
    fail(texts::kTextRepeatWithoutUntil);
    return;
  }
  next_ = static_cast<std::uint16_t>(-start);
  --level_.loop_count;
}

void FlowRun::run_break() {
  if (level_.loop_count == 0) {
    fail(texts::kTextBreakWithoutLoop);
    return;
  }
  // The innermost loop's sign decides which end to look for. Execution goes on behind that end, so
  // an Until's condition is not evaluated.
  if (loop_start() > 0) {
    if (!find_matching_command(kCmdUntilFlagTrue, kCmdUntilCalculation)) {
      fail(texts::kTextRepeatWithoutUntil);
      return;
    }
  } else if (!find_matching_command(kCmdEndWhile, kCmdEndWhile)) {
    fail(texts::kTextWhileWithoutEndWhile);
    return;
  }
  --level_.loop_count;
  continue_behind_found();
}

void FlowRun::run_jump_to_start() {
  if (level_.loop_count == 0) {
    fail(texts::kTextCycleWithoutLoop);
    return;
  }
  const std::int16_t start = loop_start();
  if (start > 0) {
    if (!find_matching_command(kCmdUntilFlagTrue, kCmdUntilCalculation)) {
      fail(texts::kTextRepeatWithoutUntil);
      return;
    }
    next_ = found_;  // the Until runs its test
    return;
  }
  // For a While this does the same as End while: the entry goes, because the While line adds a new
  // one.
  next_ = static_cast<std::uint16_t>(-start);
  --level_.loop_count;
}

void FlowRun::run() {
  // Taken now because a scan replaces line_ with the line it finds.
  const int number = line_.number();
  switch (number) {
    case kCmdBeginReversible:
      // Earlier records are given up without being undone.
      level_.reversal.reset();
      level_.reversible = true;
      break;
    case kCmdEndReversible:
      // Only the mark is cleared; the records gathered in the block stay on the level.
      level_.reversible = false;
      break;
    case kCmdIfFlagTrue:
    case kCmdIfFlagFalse:
    case kCmdIfCalculation:
    case kCmdIfCanceled:
      run_if(number);
      break;
    case kCmdElseIfFlagTrue:
    case kCmdElseIfFlagFalse:
    case kCmdElseIfCalculation:
    case kCmdElse:
      run_else();
      break;
    case kCmdEndIf:
      break;
    case kCmdRepeat:
      run_repeat();
      break;
    case kCmdUntilBreak:
    case kCmdUntilFlagTrue:
    case kCmdUntilFlagFalse:
    case kCmdUntilCalculation:
      run_until(number);
      break;
    case kCmdWhileFlagTrue:
    case kCmdWhileFlagFalse:
    case kCmdWhileCalculation:
      run_while(number);
      break;
    case kCmdEndWhile:
      run_end_while();
      break;
    case kCmdBreak:
      run_break();
      break;
    case kCmdJumpToStart:
      run_jump_to_start();
      break;
    default:
      return;
  }
  // A condition's calculation may have ended levels or pushed others; the offset belongs only
  // to the level this command came from.
  if (failed_ || stack_depth() == 0) return;
  ProcedureLevel& top = top_procedure_level();
  if (&top == &level_ && top.serial == serial_) top.next_line = next_;
}

// A reference without a format block means a procedure of the caller's own format, taken from its
// argument. A command sequence has no such format to lend, so there the format must be named.
void call_procedure(CommandLine& line) {
  if (stack_depth() >= kMaxLevels) {
    report_procedure_error(texts::kTextTooManyCalls);
    return;
  }
  const FormatReference ref = parse_format_reference(line, 0, 240);
  if (!ref.ok) return;
  const ProcedureLevel& caller = top_procedure_level();
  if (caller.number == kCommandSequenceLevel && ref.first_block == 0) {
    report_procedure_error(texts::kTextCallWithoutMenu);
    return;
  }
  if (ref.number < 0) {
    report_procedure_error(texts::kTextCallWithoutNumber);
    return;
  }
  const std::uint16_t format = ref.first_block != 0 ? ref.first_block : caller.argument;
  push_procedure_level(kFirstProcedureLevel + ref.number, format);
}

void quit_to_application(const CommandLine& line) {
  FlowServices& shell = flow_services();
  if (shell.application_bound()) return;
  // Every lock goes first, so that no other workstation waits on an application that is going.
  release_all_semaphores();
  const std::string name = application_name_for_quit(load_command_text(line));
  if (!shell.quit_to_application(name)) report_procedure_error(texts::kTextCannotOpenApplication);
}

// The semaphores go first and the main window last, after the other windows are closed.
void quit_program() {
  release_all_semaphores();
  procedure_shell_services().close_all_windows();
  flow_services().close_main_window();
}

// The running level becomes level 1, its callers move up one place each and then end.
void clear_procedure_stack() {
  const int depth = stack_depth();
  if (depth < 2) return;
  ProcedureLevel current = std::move(procedure_level(depth));
  // Runs from the top down so that each place is emptied before it is filled. With levels A B C D,
  // D is taken out, C, B and A move to 4, 3 and 2, D becomes 1, and the pop ends 2 to 4.
  for (int n = depth; n > 1; --n) procedure_level(n) = std::move(procedure_level(n - 1));
  procedure_level(1) = std::move(current);
  pop_procedure_stack(2);
}

// Looks from the top for the nearest level that is not a procedure and ends everything above it:
// with 5050 below two procedures, only 5050 remains. When there are only procedures, all of them
// end.
void quit_to_enter_data() {
  for (int n = stack_depth(); n >= 1; --n) {
    if (procedure_level(n).number < kFirstProcedureLevel) {
      pop_procedure_stack(n + 1);
      return;
    }
  }
  pop_procedure_stack(1);
}

}  // namespace

support::ServiceSlot<FlowServices> flow_services{"proc.flow_services"};
bool cancel_test_at_loops() { return state().cancel_test; }
void set_cancel_test_at_loops(bool on) { state().cancel_test = on; }
bool loop_break_pending() { return state().break_pending; }

// Callers pass the command number less the first of its family, so each family must be numbered in
// the order flag true, flag false, calculation. Any other kind, as If canceled gives, is the
// interruption test, which also clears a remembered break.
bool test_flow_condition(int kind, const CommandLine& line) {
  switch (kind) {
    case kConditionFlag:
      return calc::procedure_flag();
    case kConditionFlag + 1:
      return !calc::procedure_flag();
    case kConditionCalculation:
      evaluate_command_calculation(line, 0, 0);
      return calc::working_value().real != 0;
    default:
      return interruption_test();
  }
}

void run_flow_command(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset) {
  // FlowRun binds to the top level when it is constructed, so there must be one.
  if (stack_depth() == 0) return;
  FlowRun(line, body, line_offset).run();
}

void run_procedure_stack_command(CommandLine& line) {
  if (stack_depth() == 0) return;
  switch (line.number()) {
    case kCmdCallProcedure:
      call_procedure(line);
      break;
    case kCmdQuitProcedureFlagSet:
    case kCmdQuitProcedureFlagClear:
      // The flag is not part of the level, so the caller can test it after this procedure has
      // ended.
      calc::set_procedure_flag(line.number() == kCmdQuitProcedureFlagSet);
      [[fallthrough]];
    case kCmdQuitProcedure:
      pop_procedure_stack(stack_depth());
      break;
    case kCmdQuitAllProcedures:
      quit_all_procedures();
      break;
    case kCmdQuitAllIfCanceled:
      if (interruption_test()) quit_all_procedures();
      break;
    case kCmdQuitToApplication:
      quit_to_application(line);
      break;
    case kCmdQuitProgram:
      quit_program();
      break;
    case kCmdClearProcedureStack:
      clear_procedure_stack();
      break;
    case kCmdQuitToEnterData:
      quit_to_enter_data();
      break;
    default:
      break;
  }
}

void install_flow_command_handlers() {
  const CommandHandler flow = [](CommandLine& line, const ProcedureBody* body, std::uint16_t offset) {
    run_flow_command(line, body, offset);
  };
  install_command_handler(CommandHandlerId::kFlow, flow);
  install_command_handler(CommandHandlerId::kReversibleBlock, flow);
  install_command_handler(CommandHandlerId::kProcedureStack,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_procedure_stack_command(line); });
}

// The text is cut before the extension is added, so the result can be longer than
// kMaxApplicationName. An extension found anywhere in the uppercased name counts as present.
std::string application_name_for_quit(std::string_view text) {
  std::string name(text.substr(0, std::min(text.size(), kMaxApplicationName)));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.find(kApplicationExtension) == std::string::npos) name += kApplicationExtension;
  return name;
}

void reset_flow_state() { state() = FlowState{}; }

}  // namespace z5::proc
