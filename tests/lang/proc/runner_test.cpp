// The runner over procedures stored in application files, the level kinds, and the reports
// of procedure errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/messages.h"
#include "lang/calc/services.h"
#include "tests/lang/proc/proc_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/test_services.h"

namespace z5::proc::test {
namespace {

class RunnerTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    install_stand_in_handlers();
  }
};

TEST_F(RunnerTest, RunsAProceduresLinesInOrderSettingVariablesAndTheFlag) {
  // Variable 1 becomes 5 and the third line reads it back as #1, so 50 in variable 2 shows that
  // the lines ran in order.
  build({{"MYMENU",
          5,
          {Procedure{{calculate(100, 1, "2+3"), cmd(kTestCommand, "YES"), calculate(100, 2, "#1*10"),
                      cmd(kComment, "done")}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();

  EXPECT_EQ(number_variable(1), 5);
  EXPECT_EQ(number_variable(2), 50);
  EXPECT_TRUE(calc::procedure_flag());
  EXPECT_EQ(trace_, std::vector<std::string>{"done"});
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_EQ(message_count(), 0u);
  EXPECT_EQ(semaphore_releases_, 1) << "an emptied stack releases the semaphores";
  EXPECT_EQ(run_window_closes_, 1);
}

TEST_F(RunnerTest, AProcedureWithoutLinesEndsAtItsFirstPass) {
  build({{"MYMENU", 5, {Procedure{}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_EQ(message_count(), 0u);
}

TEST_F(RunnerTest, AProcedureTheFormatDoesNotHaveIsDroppedWithoutAMessage) {
  build({{"MYMENU", 5, {Procedure{{cmd(kComment, "zero")}}, std::nullopt}}});
  // Procedure 1 is an absent object inside the format's list, while 2 and 240 lie behind its end.
  for (int n : {1, 2, 240}) {
    push_procedure("MYMENU", n);
    run_procedure_stack();
    EXPECT_EQ(stack_depth(), 0) << n;
  }
  push_procedure_level(6000, 0);  // no format at all
  run_procedure_stack();
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_EQ(message_count(), 0u);
  EXPECT_TRUE(trace_.empty());
}

TEST_F(RunnerTest, ACalledProcedureRunsToItsEndBeforeTheCallersNextLine) {
  // The text "1" calls into the caller's own format and "OTHER/0" into a named one. Each level
  // keeps its own next line, so after "other" the run goes back to "c" and then to "d".
  build({{"MYMENU",
          5,
          {Procedure{{cmd(kComment, "a"), cmd(kCall, "1"), cmd(kComment, "d")}},
           Procedure{{cmd(kComment, "b"), cmd(kCall, "OTHER/0"), cmd(kComment, "c")}}}},
         {"OTHER", 2, {Procedure{{cmd(kComment, "other")}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(trace_, (std::vector<std::string>{"a", "b", "other", "c", "d"}));
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(RunnerTest, AProcedureThatCallsItselfRunsInEveryLevelUpToTheLimit) {
  // Each pass adds 1 and then calls again. The first push and 23 calls fill the 24 levels; the
  // call made in level 24 finds the stack full and reports the error.
  build({{"MYMENU", 5, {Procedure{{calculate(100, 1, "#1+1"), cmd(kCall, "MYMENU/0"), cmd(kComment, "behind")}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();

  EXPECT_EQ(number_variable(1), 24) << "one pass of the body in each of the 24 levels";
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nToo many nested procedure calls");
  EXPECT_EQ(message_count(), 1u);
  EXPECT_TRUE(trace_.empty()) << "the error ends every level before any caller goes on";
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(RunnerTest, TheSameProcedurePushedTwiceRunsInBothLevels) {
  build({{"MYMENU", 5, {Procedure{{calculate(100, 1, "#1+1")}}}}});
  // Both levels carry the same format and number, so the runner must tell them apart by level: the
  // second one starts at its first line, not where the other ended.
  push_procedure("MYMENU", 0);
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(number_variable(1), 2);
}

TEST_F(RunnerTest, AnErrorNamesTheFormatAndProcedureAndEndsEverything) {
  // Procedures 1 to 4 are empty and only hold places, so that the failing one is number 5. The
  // message must name that procedure and not its caller, MYMENU/0.
  build({{"MYMENU",
          5,
          {Procedure{{cmd(kCall, "5"), cmd(kComment, "caller goes on")}}, Procedure{}, Procedure{}, Procedure{},
           Procedure{},
           Procedure{{cmd(kComment, "before"), cmd(kFailCommand, "", 8138), cmd(kComment, "after")}}}}});
  int timer_stops = 0;
  z5::testing::test_services().main_window.kill = [&](int id) { timer_stops += id == support::kProcedureTimer; };
  push_procedure("MYMENU", 0);
  run_procedure_stack();

  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/5\nData handling command with no main file selected");
  EXPECT_EQ(trace_, (std::vector<std::string>{"before", "fail"}));
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_GE(semaphore_releases_, 1);
  EXPECT_GE(timer_stops, 1) << "the timer procedure's countdown stops";
}

TEST_F(RunnerTest, AnErrorInACommandSequenceOrAProgramLevelShowsTheMessageAlone) {
  build({});
  const std::vector<CommandLine> lines = {cmd(kFailCommand, "", 8138), cmd(kComment, "after")};
  push_command_sequence(ProcedureBody::from_lines(lines));
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Data handling command with no main file selected");
  EXPECT_TRUE(trace_ == std::vector<std::string>{"fail"});

  // Level 150 is a window command, not a procedure, so the error has to come from the hook that
  // the runner calls for it.
  z5::testing::test_procedure_shell().on.dispatch_window_command = [](int, std::uint16_t) { report_procedure_error(8137); };
  push_procedure_level(150, 0);
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Unable to open specified data files");
}

TEST_F(RunnerTest, AnErrorWhileAnExternalRoutineRunsTakesTheFatalPath) {
  build({{"MYMENU", 5, {Procedure{{cmd(kFailCommand, "", 8138)}}}}});
  // The failing line is an ordinary one, but the hook says that a routine is running, so the
  // report ends in fatal error -2, which fatal_number catches around the run.
  z5::testing::test_procedure_shell().on.external_routine_running = [] { return true; };
  push_procedure("MYMENU", 0);
  EXPECT_EQ(z5::testing::fatal_number([] { run_procedure_stack(); }), -2);
}

TEST_F(RunnerTest, CommandNumbersThatNameNoCommandOnlyReportAnError) {
  build({});
  for (int n : {0, 39, 59, 71, 103, 110, 119, 125, 219, 259, 319, 347, 359, 360, 511}) {
    // The handlers capture this vector by reference, and it is new for each number, so they are
    // installed again on each round.
    std::vector<int> ran;
    // Ids run from 1 to kCount - 1, so a recorder sits on each handler and a number routed to the
    // wrong one is noticed.
    for (int id = 1; id < static_cast<int>(CommandHandlerId::kCount); ++id) {
      install_command_handler(static_cast<CommandHandlerId>(id),
                              [&ran](CommandLine& line, const ProcedureBody*, std::uint16_t) { ran.push_back(line.number()); });
    }
    platform::clear_message_box_log();
    const std::vector<CommandLine> lines = {cmd(n, "x", 25601), cmd(kComment, "after")};
    push_command_sequence(ProcedureBody::from_lines(lines));
    run_procedure_stack();
    EXPECT_TRUE(ran.empty()) << n << " ran command " << (ran.empty() ? 0 : ran.front());
    EXPECT_EQ(last_message(), "Command number " + std::to_string(n) + " is not a command");
    EXPECT_EQ(stack_depth(), 0);
  }
}

TEST_F(RunnerTest, ACommandWithoutItsHandlerReportsItselfNotAvailable) {
  // Number 184 is a known command, so the message gives its name, where a number that names no
  // command is reported as a number.
  build({{"MYMENU", 5, {Procedure{{cmd(kOpenWindow, "CUSTOMERS"), cmd(kComment, "after")}}}}});
  ASSERT_FALSE(command_handler_installed(CommandHandlerId::kFormatWindow));
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nCommand Open window is not available");
  EXPECT_TRUE(trace_.empty());
  EXPECT_EQ(stack_depth(), 0);
}

// ---- Stored layout ----

TEST_F(RunnerTest, AProcedureLaidOutByHandFromTheStoredLayoutRuns) {
  // The object data exactly as an application file or the clipboard holds it: one byte that
  // is never read, then the lines, each its command word, parameter (both low byte first),
  // text length and text. The object's own data length word, in front of it, ends the lines.
  const std::vector<std::uint8_t> data = {
      0x00,                                         // line offset 0
      145, 0, 0, 0, 5, 'f', 'i', 'r', 's', 't',     // Comment "first" at offset 1
      240, 0, 0, 0, 3, 'Y', 'E', 'S',               // the test command at offset 11
      145, 0, 0, 0, 4, 'l', 'a', 's', 't'};         // Comment "last" at offset 19
  // Each line takes 5 bytes plus its text: 1 + 10 = 11, 11 + 8 = 19, and 19 + 9 = 28, the size of
  // the data, so the lines end exactly where the data does.
  build({{"HAND", 5, {Procedure::of_raw(data)}}});
  push_procedure("HAND", 0);
  run_procedure_stack();
  EXPECT_EQ(trace_, (std::vector<std::string>{"first", "last"}));
  EXPECT_TRUE(calc::procedure_flag());
  EXPECT_EQ(message_count(), 0u);
  EXPECT_EQ(stack_depth(), 0);

  // And what the engine writes for the same lines is exactly those bytes.
  EXPECT_EQ(ProcedureBody::stored_data(std::vector<CommandLine>{cmd(kComment, "first"), cmd(kTestCommand, "YES"),
                                                                cmd(kComment, "last")}),
            data);
}

// ---- Damaged procedures ----

TEST_F(RunnerTest, ADamagedProcedureIsRefusedWithAMessageBeforeAnyLineRuns) {
  const std::vector<CommandLine> good = {cmd(kComment, "first"), cmd(kComment, "second")};
  const std::vector<std::uint8_t> stored = ProcedureBody::stored_data(good);
  std::vector<std::uint8_t> long_text = stored;
  // Byte 0 is never read, and the command word and parameter take bytes 1 to 4, so the text length
  // is byte 5.
  long_text[1 + 4] = 200;  // the first line's text length
  std::vector<std::uint8_t> long_last = stored;
  long_last[1 + 5 + 5 + 4] = 7;  // the last line's text length, two beyond the data
  std::vector<std::uint8_t> stray = stored;
  stray.push_back(7);  // a byte behind the last line, too short for a line
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  // The sound data is 22 bytes: 1, then 10 for "first" and 11 for "second". Cutting 2 bytes leaves
  // "second" with 4 of its 6 letters; keeping 4 leaves 3 of the 5 header bytes; a length of 200
  // stands against the 16 bytes behind it.
  const std::vector<Case> cases = {
      {"the last line's text beyond the data", long_last},
      {"the last line cut short", std::vector<std::uint8_t>(stored.begin(), stored.end() - 2)},
      {"a text length beyond the end", long_text},
      {"a line header cut short", std::vector<std::uint8_t>(stored.begin(), stored.begin() + 4)},
      {"a stray byte behind the lines", stray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build({{"BAD", 5, {Procedure::of_raw(c.data)}}});
    trace_.clear();
    platform::clear_message_box_log();
    push_procedure("BAD", 0);
    run_procedure_stack();
    // In three of the cases the first line is undamaged. That it leaves no trace shows that the
    // whole body is checked before the run begins.
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(last_message(), "Error when executing procedure BAD/0\nApplication format damaged (bad information pointer)");
    EXPECT_EQ(stack_depth(), 0);
  }
}

TEST_F(RunnerTest, AnOffsetLeftInsideALineIsRefusedNotRead) {
  build({{"MYMENU", 5, {Procedure{{cmd(kTestCommand, "YES"), cmd(kComment, std::string(30, 'z')), cmd(kComment, "last")}}}}});
  // A flow command gone wrong: the next line is set into the middle of the second line's text,
  // where the bytes read as a line longer than what is left.
  install_command_handler(CommandHandlerId::kTest, [](CommandLine&, const ProcedureBody* body, std::uint16_t offset) {
    // The test line fills offsets 1 to 8, so the next line starts at 9 and its text at 14. Offset
    // 9 + 8 = 17 is inside that text: five letters read as a header give a text length of 'z',
    // 122, while only 31 bytes are left. The stored body itself is sound, so the runner has to
    // check the offset when it takes the line.
    top_procedure_level().next_line = static_cast<std::uint16_t>(body->offset_after(offset) + 8);
  });
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nApplication format damaged (bad information pointer)");
  EXPECT_TRUE(trace_.empty());
}

// ---- Level kinds ----

TEST_F(RunnerTest, EachKindOfLevelGetsItsOwnAction) {
  build({{"MYMENU", 5, {Procedure{{cmd(kComment, "procedure")}}}}});
  std::vector<std::string> events;
  auto& h = z5::testing::test_procedure_shell().on;
  // The depth is recorded to show that the runner drops the level before it calls out to the
  // shell.
  h.dispatch_window_command = [&](int w, std::uint16_t arg) {
    events.push_back("window " + std::to_string(w) + " " + std::to_string(arg) + " at depth " + std::to_string(stack_depth()));
  };
  h.run_commands_menu_action = [&](int level) {
    events.push_back("commands " + std::to_string(level));
    pop_procedure_stack(stack_depth());
  };
  h.close_design_windows = [&] { events.push_back("close design"); };
  z5::testing::FakeReports& reports = z5::testing::test_services().reports;

  struct Case {
    int level;
    std::uint16_t argument;
    std::vector<std::string> expected;
  };
  // The numbers try the ranges near their edges: below 0 and from 2000 to 4999 nothing happens, 0
  // to 1999 is a window command, 5000 to 5099 a commands action, and 5101 to 5999 a report to
  // print.
  const std::vector<Case> cases = {
      {-5, 1, {}},
      {2000, 1, {}},
      {4999, 1, {}},
      {0, 9, {"window 0 9 at depth 0"}},
      {1999, 3, {"window 1999 3 at depth 0"}},
      {5000, 0, {"commands 5000"}},
      {5099, 0, {"commands 5099"}},
      {5101, 0, {"close design"}},
      {5999, 0, {"close design"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    events.clear();
    reports.printed.clear();
    push_procedure_level(c.level, c.argument);
    run_procedure_stack();
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(stack_depth(), 0) << "the print level the report engine left is dropped";
    if (c.level >= 5100) {
      EXPECT_EQ(reports.printed, std::vector<int>{c.level});
    }
  }

  // Tool windows close only when the print level is the only one above the run base.
  events.clear();
  // Level 2500 does nothing by itself; it only lies under the print level, so that two levels are
  // above the run base and the windows stay open.
  push_procedure_level(2500, 0);
  push_procedure_level(5102, 0);
  run_procedure_stack();
  EXPECT_TRUE(events.empty());

  // The timer's re-arm sets the countdown to the argument.
  support::timer_procedure().seconds_left = 1;
  push_procedure_level(31001, 45);
  run_procedure_stack();
  EXPECT_EQ(support::timer_procedure().seconds_left, 45);

  // 6000 + n and every other number from 6000 up: procedure n of the format.
  push_procedure_level(6000, block("MYMENU"));
  run_procedure_stack();
  EXPECT_EQ(trace_, std::vector<std::string>{"procedure"});
}

TEST_F(RunnerTest, WithoutTheShellTheDataEntryLevelsAreDropped) {
  build({});
  // 5050 is in the range of the commands action, but this test installs no hook for it, so the
  // runner has to drop the level itself for the run to end.
  push_procedure_level(5050, 0);
  run_procedure_stack();
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(RunnerTest, TheRunStopsAtTheRunBase) {
  build({{"MYMENU", 5, {Procedure{{cmd(kComment, "under")}}, Procedure{{cmd(kComment, "over")}}}}});
  push_procedure("MYMENU", 0);
  // The base is the depth at which the run stops. With 1, the first procedure is under it and
  // waits, and only the level pushed afterwards runs.
  set_run_base(1);
  push_procedure("MYMENU", 1);
  run_procedure_stack();
  EXPECT_EQ(trace_, std::vector<std::string>{"over"});
  EXPECT_EQ(stack_depth(), 1);
  EXPECT_EQ(semaphore_releases_, 0) << "levels are still waiting";
}

// ---- The event context and the cursor ----

TEST_F(RunnerTest, ARunResetsTheEventContextUnlessItFollowsAFieldExit) {
  build({});
  calc::set_field_event(5, 7, 3);
  push_procedure_level(2500, 0);
  // This request marks the run as following a field exit. It is used up by the run, which is why
  // the second run below, made without it, resets the event to 0, 1 and 0.
  set_main_loop_request(kRequestRunAfterFieldExit);
  run_procedure_stack();
  EXPECT_EQ(calc::special_variables_state().event_code, 5);
  EXPECT_EQ(calc::special_variables_state().event_reason, 7);
  EXPECT_EQ(calc::special_variables_state().event_field, 3);
  EXPECT_EQ(default_action_, -1);
  EXPECT_EQ(main_loop_request(), kRequestNone);

  push_procedure_level(2500, 0);
  run_procedure_stack();
  EXPECT_EQ(calc::special_variables_state().event_code, 0);
  EXPECT_EQ(calc::special_variables_state().event_reason, 1);
  EXPECT_EQ(calc::special_variables_state().event_field, 0);
  EXPECT_EQ(default_action_, 1);
}

TEST_F(RunnerTest, TheWaitCursorIsShownAgainEvery52Passes) {
  build({{"MYMENU", 5, {Procedure{std::vector<CommandLine>(120, cmd(kComment, "."))}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();  // 121 passes: 120 lines and the end
  // The 121 passes hold two full rounds of 52, 104 in all; a third would need 156.
  EXPECT_EQ(cursor_shows_, 2);

  cursor_shows_ = 0;
  z5::testing::test_procedure_shell().on.report_window_open = [] { return true; };
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(cursor_shows_, 0);
}

TEST_F(RunnerTest, TheRunnerHoldsTheRunningFormatOnlyWhileItRuns) {
  build({{"MYMENU", 5, {Procedure{{cmd(kComment, "a")}}}}});
  int slot_seen = 0;
  install_command_handler(CommandHandlerId::kMessage, [&](CommandLine&, const ProcedureBody*, std::uint16_t) {
    slot_seen = appfile::find_cached_format(block("MYMENU"));
    EXPECT_GT(appfile::format_slot(slot_seen).use_count, 0);
  });
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  // Slot 0 means not found, so the test stops here rather than look at a slot that was never seen.
  ASSERT_NE(slot_seen, 0);
  EXPECT_EQ(appfile::format_slot(slot_seen).use_count, 0);
  EXPECT_EQ(appfile::format_slot(slot_seen).pin_count, 0);
}

}  // namespace
}  // namespace z5::proc::test
