// Control flow over stored procedures: conditions, loops, Break and Jump, calls and the
// Quit commands, the partners found by scanning, the loop errors and the interruption test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/calc/special_variables.h"
#include "lang/proc/flow.h"
#include "tests/lang/proc/proc_fixture.h"
#include "tests/support/test_services.h"

namespace z5::proc::test {
namespace {

class FlowTest : public ProcTest {
 protected:
  // The loop and interruption state lives outside the fixture and would pass from one test to the
  // next, so it is reset here and again in TearDown.
  void SetUp() override {
    ProcTest::SetUp();
    reset_flow_state();
    install_stand_in_handlers();
    install_flow_command_handlers();
  }
  void TearDown() override {
    reset_flow_state();
    ProcTest::TearDown();
  }

  // A command whose text is a compiled calculation.
  CommandLine when(int number, std::string_view source) {
    std::string compiled;
    // A source that does not compile fails the test here with its own text, instead of showing up
    // later as a branch that went the wrong way.
    EXPECT_EQ(calc::compile_calculation(source, compiled).error, 0) << source;
    return cmd(number, compiled);
  }
  // Stores the result of `source` in number variable #`variable`: set(1, "#1+1") adds one to what
  // number_variable(1) reads back.
  CommandLine set(int variable, std::string_view source) { return calculate(100, variable, source); }
  static CommandLine line(int number) { return cmd(number); }

  // The position in `procedures` is the procedure's number, and the run starts at number 0. MYMENU
  // stays built afterwards, so a test can push it again and run it under changed hooks.
  void run_menu(std::vector<Procedure> procedures) {
    std::vector<std::optional<Procedure>> p(procedures.begin(), procedures.end());
    build({{"MYMENU", 5, std::move(p)}});
    push_procedure("MYMENU", 0);
    run_procedure_stack();
  }
};

TEST_F(FlowTest, LoopsConditionsBreakAndJumpComputeTheirVariables) {
  // Each block counts in variables of its own, because they start at zero and nothing resets them
  // between blocks. A wrong total therefore points to one block.
  run_menu({Procedure{{
      // Repeat until a calculation: five passes.
      line(kCmdRepeat), set(1, "#1+1"), when(kCmdUntilCalculation, "#1>=5"),
      // While: three passes, and a While false at once skips its body.
      when(kCmdWhileCalculation, "#2<3"), set(2, "#2+1"), line(kCmdEndWhile),
      when(kCmdWhileCalculation, "1=0"), set(9, "99"), line(kCmdEndWhile),
      // A false If skips a nested If block whole; the Else If is taken, the Else not.
      when(kCmdIfCalculation, "1=0"), when(kCmdIfCalculation, "1=1"), set(3, "99"), line(kCmdEndIf),
      when(kCmdElseIfCalculation, "1=0"), set(3, "5"), when(kCmdElseIfCalculation, "1=1"), set(3, "7"),
      line(kCmdElse), set(3, "8"), line(kCmdEndIf),
      // A taken branch passes over the Else If behind it without testing it.
      when(kCmdIfCalculation, "1=1"), set(10, "1"), when(kCmdElseIfCalculation, "1=1"), set(10, "2"), line(kCmdEndIf),
      // Break out of Until break from inside an If.
      line(kCmdRepeat), set(4, "#4+1"), when(kCmdIfCalculation, "#4=3"), line(kCmdBreak), line(kCmdEndIf),
      line(kCmdUntilBreak),
      // Jump to start runs the Until's test: it ends the loop at 3, not at 10.
      line(kCmdRepeat), set(5, "#5+1"), when(kCmdIfCalculation, "#5<10"), line(kCmdJumpToStart), line(kCmdEndIf),
      when(kCmdUntilCalculation, "#5>=3"),
      // Break and Jump in a While loop.
      when(kCmdWhileCalculation, "#6<100"), set(6, "#6+1"), when(kCmdIfCalculation, "#6<4"), line(kCmdJumpToStart),
      line(kCmdEndIf), set(7, "#7+1"), when(kCmdIfCalculation, "#6=6"), line(kCmdBreak), line(kCmdEndIf),
      line(kCmdEndWhile),
      // The flag forms.
      cmd(kTestCommand, "YES"), line(kCmdIfFlagFalse), set(8, "1"), line(kCmdElse), set(8, "2"), line(kCmdEndIf),
      cmd(kComment, "end")}}});

  EXPECT_EQ(message_count(), 0u) << last_message();
  EXPECT_EQ(number_variable(1), 5);
  EXPECT_EQ(number_variable(2), 3);
  // #9 is set only in the body of the While whose condition is false from the start, so zero
  // proves the body was skipped on the first test too.
  EXPECT_EQ(number_variable(9), 0);
  EXPECT_EQ(number_variable(3), 7);
  EXPECT_EQ(number_variable(10), 1);
  EXPECT_EQ(number_variable(4), 3);
  EXPECT_EQ(number_variable(5), 3);
  // Jump to start skips the rest of the body while #6 is 1, 2 or 3. The passes with #6 at 4, 5 and
  // 6 reach #7, which ends at 3, and Break leaves at 6, well before the While's own limit of 100.
  EXPECT_EQ(number_variable(6), 6);
  EXPECT_EQ(number_variable(7), 3);
  EXPECT_EQ(number_variable(8), 2);
  // The closing comment is reached once, so no block ended the procedure early or sent control
  // back too far.
  EXPECT_EQ(trace_, std::vector<std::string>{"end"});
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(FlowTest, NestedLoopsKeepTheirOwnStartsAndSixFit) {
  // Six loops are open at once, the most that fit: a seventh is an error in the next test. The two
  // loops that follow can open only if all six gave up their places when they closed.
  std::vector<CommandLine> lines;
  for (int k = 0; k < 6; ++k) lines.push_back(line(kCmdRepeat));
  lines.push_back(set(1, "#1+1"));
  for (int k = 0; k < 6; ++k) lines.push_back(line(kCmdUntilFlagTrue));
  // Each Until flag true closes at once: the flag is set first.
  lines.insert(lines.begin(), cmd(kTestCommand, "YES"));
  // An inner loop run three times inside an outer one run twice.
  lines.push_back(line(kCmdRepeat));
  lines.push_back(set(2, "#2+1"));
  // The bound grows with the outer pass, so the inner loop has three passes each time: #3 goes
  // from 0 to 3 while #2 is 1, then from 3 to 6 while #2 is 2. A fixed bound of 3 would leave the
  // second entry nothing to do.
  lines.push_back(when(kCmdWhileCalculation, "#3<3*#2"));
  lines.push_back(set(3, "#3+1"));
  lines.push_back(line(kCmdEndWhile));
  lines.push_back(when(kCmdUntilCalculation, "#2>=2"));
  run_menu({Procedure{lines}});
  EXPECT_EQ(message_count(), 0u) << last_message();
  EXPECT_EQ(number_variable(1), 1);
  EXPECT_EQ(number_variable(2), 2);
  EXPECT_EQ(number_variable(3), 6);
}

// One faulty command list and the error it must give. `message` is only the second line of the
// text shown; the first names the procedure.
struct FlowErrorCase {
  const char* name;
  std::vector<int> commands;  // bare lines; 0 stands for a false If calculation
  const char* message;
};

TEST_F(FlowTest, UnmatchedPartnersAndTooManyLoopsAreProcedureErrors) {
  // When a closer meets an open loop of the other kind, the error names the open loop and not the
  // closer: an Until inside a While is reported as a While without its End While. With no loop
  // open, the closer itself is named.
  const std::vector<FlowErrorCase> cases = {
      {"false If without End If", {0, kComment}, "If or Else command with no matching End If"},
      {"Else reached without End If", {kCmdIfFlagFalse, kCmdElse}, "If or Else command with no matching End If"},
      {"Until without Repeat", {kCmdUntilBreak}, "Until command with no matching Repeat"},
      {"Until inside a While", {kCmdWhileFlagFalse, kCmdUntilFlagTrue, kCmdEndWhile}, "While command with no matching End While"},
      {"End While without While", {kCmdEndWhile}, "End While command with no matching While"},
      {"End While inside a Repeat", {kCmdRepeat, kCmdEndWhile}, "Repeat command with no matching Until"},
      {"Break without a loop", {kCmdBreak}, "Break command with no matching Repeat or While"},
      {"Jump without a loop", {kCmdJumpToStart}, "Cycle command with no matching Repeat or While"},
      {"Break without its Until", {kCmdRepeat, kCmdBreak}, "Repeat command with no matching Until"},
      {"false While without End While", {kCmdWhileFlagTrue}, "While command with no matching End While"},
      {"seven loops", {kCmdRepeat, kCmdRepeat, kCmdRepeat, kCmdRepeat, kCmdRepeat, kCmdRepeat, kCmdRepeat},
       "Too many nested Repeat or While commands"},
  };
  for (const FlowErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so each starts from cleared state. The hooks and handlers are
    // installed again after the reset and before the procedure runs.
    reset_proc_state();
    reset_flow_state();
    install_recording_hooks();
    install_stand_in_handlers();
    install_flow_command_handlers();
    // The cases with flag commands depend on a false flag: If flag false is taken and so reaches
    // its Else, While flag false enters its loop, and While flag true fails at once and looks for
    // its End While.
    calc::set_procedure_flag(false);
    std::vector<CommandLine> lines;
    for (int n : c.commands) lines.push_back(n == 0 ? when(kCmdIfCalculation, "1=0") : line(n));
    // This line would leave "after" in trace_ if the procedure went on past the error, so an empty
    // trace shows that the error stopped it.
    lines.push_back(cmd(kComment, "after"));
    // Counting from here makes the check exact: one message for the case, not a second one as the
    // stack unwinds.
    const std::size_t before = message_count();
    run_menu({Procedure{lines}});
    ASSERT_EQ(message_count(), before + 1);
    EXPECT_EQ(last_message(), std::string("Error when executing procedure MYMENU/0\n") + c.message);
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(stack_depth(), 0);
    // A failed expectation does not leave the loop, so an unwanted entry is removed here before it
    // can make the following cases fail as well.
    trace_.clear();
  }
}

TEST_F(FlowTest, ClosersAtDepthZeroThatAreNotWantedArePassedOver) {
  // The false If meets an End While and an Until before its own End If; neither may end the
  // scan or push the depth below zero.
  run_menu({Procedure{{when(kCmdIfCalculation, "1=0"), line(kCmdEndWhile), line(kCmdUntilBreak), set(1, "9"),
                       line(kCmdEndIf), set(2, "1")}}});
  EXPECT_EQ(message_count(), 0u) << last_message();
  // #1 would be 9 if the scan had stopped at the End While or the Until. #2 at 1 shows that it
  // stopped at the End If and that the run went on from there.
  EXPECT_EQ(number_variable(1), 0);
  EXPECT_EQ(number_variable(2), 1);
}

TEST_F(FlowTest, CallsRunBeforeTheCallersNextLineAndQuitWithTheFlagReturns) {
  // Each value needs the call before it to have finished: the callee sets #1 to 7 and the flag to
  // true, so the If gives #2 = 70, OTHER/1 makes #3 = 71, and the caller's last line makes #4 =
  // 72. A bare "2" is looked up in the caller's own menu. The empty procedures only hold their
  // numbers so that the called ones land at 2 and 1.
  build({{"MYMENU", 5,
          {Procedure{{cmd(kCmdCallProcedure, "2"), line(kCmdIfFlagTrue), set(2, "#1*10"), line(kCmdEndIf),
                      cmd(kCmdCallProcedure, "OTHER/1"), set(4, "#3+1")}},
           Procedure{}, Procedure{{set(1, "7"), line(kCmdQuitProcedureFlagSet), set(1, "99")}}}},
         {"OTHER", 5, {Procedure{}, Procedure{{set(3, "#2+1"), line(kCmdQuitProcedureFlagClear)}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(message_count(), 0u) << last_message();
  EXPECT_EQ(number_variable(1), 7);
  EXPECT_EQ(number_variable(2), 70);
  EXPECT_EQ(number_variable(3), 71);
  EXPECT_EQ(number_variable(4), 72);
  // The flag comes from the last Quit, the one in OTHER/1 that clears it; the caller's own lines
  // leave it alone.
  EXPECT_FALSE(calc::procedure_flag());
}

TEST_F(FlowTest, CallErrorsAndACommandSequenceWithoutAFormat) {
  // A menu name without "/number" does not fall back to procedure 0, which here would make the
  // procedure call itself.
  build({{"MYMENU", 5, {Procedure{{cmd(kCmdCallProcedure, "MYMENU"), cmd(kComment, "after")}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nCall command with no procedure number specified");

  // The same kind of bare number that works inside a menu fails here, because a command sequence
  // has no menu to look it up in. For the same reason the message has no first line naming a
  // procedure.
  const std::vector<CommandLine> lines = {cmd(kCmdCallProcedure, "3"), cmd(kComment, "after")};
  push_command_sequence(ProcedureBody::from_lines(lines));
  run_procedure_stack();
  EXPECT_EQ(last_message(), "Call command with no menu specified");
  EXPECT_TRUE(trace_.empty());
}

TEST_F(FlowTest, QuitAllEndsEveryLevelAndClearStackUndoesTheCallersBlocks) {
  std::vector<std::string> undone;
  // Undoing a record only notes its first value, so `undone` lists the blocks' records in the
  // order they were reversed.
  set_record_reverser([&](const ReversalRecord& r) { undone.push_back(std::to_string(r.value_a)); });
  install_command_handler(CommandHandlerId::kRedraw, [](CommandLine& l, const ProcedureBody*, std::uint16_t) {
    record_reversible_state(160, l.parameter, 0);
  });
  constexpr int kRecord = 220;  // a redraw command number, recording its parameter
  // The handler above is reached only if this number belongs to its group, so that is checked
  // before the procedures rely on it.
  ASSERT_EQ(command_handler_of(kRecord), CommandHandlerId::kRedraw);
  build({{"MYMENU", 5,
          {Procedure{{line(kCmdBeginReversible), cmd(kRecord, {}, 1), cmd(kCmdCallProcedure, "1"),
                      cmd(kComment, "caller goes on")}},
           Procedure{{line(kCmdBeginReversible), cmd(kRecord, {}, 2), line(kCmdClearProcedureStack),
                      cmd(kComment, "alone"), cmd(kCmdCallProcedure, "2"), cmd(kComment, "not reached")}},
           Procedure{{line(kCmdQuitAllProcedures), cmd(kComment, "not reached")}}}}});
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  // Clear procedure stack removes the caller but lets the running procedure continue, hence
  // "alone". Quit all in procedure 2 then ends both remaining levels, so neither line after the
  // call or the quit is reached.
  EXPECT_EQ(trace_, std::vector<std::string>{"alone"});
  // The caller's block is undone at Clear procedure stack, the callee's at Quit all.
  EXPECT_EQ(undone, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(stack_depth(), 0);
}

TEST_F(FlowTest, QuitToEnterDataEndsTheLevelsAboveTheDataEntryLevel) {
  build({{"MYMENU", 5, {Procedure{{line(kCmdQuitToEnterData), cmd(kComment, "not reached")}}}}});
  // This level has no stored format and takes the place of a waiting data-entry level. Making its
  // depth the run base marks where Quit to enter data has to stop.
  push_procedure_level(5050, 0);
  const int base = stack_depth();
  set_run_base(base);
  push_procedure("MYMENU", 0);
  // Two levels above the base show that the quit removes all of them and not just the one that is
  // running.
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(stack_depth(), 1);
  EXPECT_EQ(top_procedure_level().number, 5050);
  EXPECT_TRUE(trace_.empty());
}

TEST_F(FlowTest, AnInterruptionEndsALoopOrIsKeptForIfCanceled) {
  int checks = 0;
  // Until break has no condition that could end the loop, so only the interruption can. The fourth
  // check reports it during the third pass, which leaves #1 at 3.
  testing::test_services().flow.interruption = [&](unsigned) { return ++checks == 4; };
  const std::vector<CommandLine> lines = {line(kCmdRepeat), set(1, "#1+1"), line(kCmdUntilBreak)};
  run_menu({Procedure{lines}});
  EXPECT_EQ(stack_depth(), 0) << "the endless loop ended at the interruption";
  EXPECT_EQ(number_variable(1), 3);

  // With the cancel test off the loop goes on; If canceled sees the interruption once.
  reset_proc_state();
  install_recording_hooks();
  install_stand_in_handlers();
  install_flow_command_handlers();
  set_cancel_test_at_loops(false);
  // The hook counts through a reference to this variable, so the count must start again for the
  // second run.
  checks = 0;
  testing::test_services().flow.interruption = [&](unsigned) { return ++checks == 3; };  // seen by the first Until
  run_menu({Procedure{{line(kCmdRepeat), set(1, "#1+1"), line(kCmdIfCanceled), set(2, "#2+1"), line(kCmdEndIf),
                       when(kCmdUntilCalculation, "#1>=10")}}});
  // The loop runs to its own limit of 10 despite the interruption. The interruption is held until
  // If canceled meets it on the next pass and uses it up, so #2 is raised once and nothing is
  // pending at the end.
  EXPECT_EQ(number_variable(1), 10);
  EXPECT_EQ(number_variable(2), 1);
  EXPECT_FALSE(loop_break_pending());
}

TEST_F(FlowTest, QuitAllIfCanceledEndsOnlyWhenInterrupted) {
  bool interrupt = false;
  testing::test_services().flow.interruption = [&](unsigned flags) {
    EXPECT_EQ(flags, 1u);
    return interrupt;
  };
  const std::vector<CommandLine> lines = {line(kCmdQuitAllIfCanceled), cmd(kComment, "on")};
  run_menu({Procedure{lines}});
  EXPECT_EQ(trace_, std::vector<std::string>{"on"});
  // The hook reads this variable by reference, so the same stored procedure now finds an
  // interruption. trace_ keeps its single "on" from the first run, which shows that the second
  // ended before its comment.
  interrupt = true;
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(trace_, std::vector<std::string>{"on"});
}

TEST_F(FlowTest, QuitToAnApplicationPreparesTheNameAndReportsAFailure) {
  // The name is put in upper case and gets an extension only when it has none; an overlong one is
  // cut, here from 100 characters to 84.
  EXPECT_EQ(application_name_for_quit("orders"), "ORDERS.DAP");
  EXPECT_EQ(application_name_for_quit("a.dap"), "A.DAP");
  EXPECT_EQ(application_name_for_quit(std::string(100, 'x')).size(), 84u);
  std::vector<std::string> asked;
  // Returning false plays an application that cannot be opened, which must be reported as a
  // procedure error after the prepared name was asked for.
  testing::test_services().flow.quit = [&](const std::string& name) {
    asked.push_back(name);
    return false;
  };
  run_menu({Procedure{{cmd(kCmdQuitToApplication, "sales"), cmd(kComment, "after")}}});
  EXPECT_EQ(asked, std::vector<std::string>{"SALES.DAP"});
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nUnable to open specified application file");

  // With a bound application the command does nothing: the hook is not asked again and the next
  // line runs. The single "after" comes from this run, so the failed quit before it had stopped
  // its procedure.
  testing::test_services().flow.bound = true;
  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(asked.size(), 1u) << "a bound application stays";
  EXPECT_EQ(trace_, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace z5::proc::test
