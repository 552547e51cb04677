// The stack itself: pushes, the 24-level limit, ending levels and their reversal stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "resources/text_names.h"
#include "tests/lang/proc/proc_fixture.h"
#include "tests/support/fatal.h"

namespace z5::proc::test {
namespace {

using StackTest = ProcTest;

// The first level is dirtied and then ended so that the second push lands in the same place, at
// depth 1. A field that kept its old value would show up in the checks below.
TEST_F(StackTest, PushGivesAClearedLevelAndAsksForARun) {
  push_procedure_level(6003, 77);
  ProcedureLevel& l = top_procedure_level();
  l.next_line = 40;
  l.loop_count = 3;
  l.reversible = true;
  l.loop_starts[2] = -9;
  l.window_slot = 4;
  pop_procedure_stack(1);
  // The first push has already asked for a run. Without this reset the check on the second push
  // would pass on that older request.
  set_main_loop_request(kRequestNone);

  push_procedure_level(6001, 12);
  EXPECT_EQ(stack_depth(), 1);
  EXPECT_EQ(main_loop_request(), kRequestRun);
  const ProcedureLevel& again = top_procedure_level();
  EXPECT_EQ(again.number, 6001);
  EXPECT_EQ(again.argument, 12);
  EXPECT_EQ(again.next_line, 0);
  EXPECT_EQ(again.loop_count, 0);
  EXPECT_EQ(again.window_slot, 0);
  EXPECT_FALSE(again.reversible);
  EXPECT_EQ(again.loop_starts[2], 0);
  EXPECT_FALSE(again.body);
  EXPECT_FALSE(again.reversal);
}

TEST_F(StackTest, TwentyFourLevelsFitAndTheTwentyFifthIsFatal8111) {
  for (int i = 0; i < kMaxLevels; ++i) EXPECT_EQ(z5::testing::fatal_number([] { push_procedure_level(6000, 1); }), 0);
  EXPECT_EQ(stack_depth(), 24);
  // The refused push has to leave the stack as it was, so the depth is read again afterwards and
  // must still be 24.
  EXPECT_EQ(z5::testing::fatal_number([] { push_procedure_level(6000, 1); }), z5::texts::kTextTooManyCalls);
  EXPECT_EQ(stack_depth(), 24);
}

TEST_F(StackTest, EndingLevelsUndoesTheirStoresLastFirstButNotACommandSequencesAndHandsAWindowsOver) {
  std::vector<std::string> undone;
  set_record_reverser([&](const ReversalRecord& r) { undone.push_back(std::to_string(r.kind) + ":" + std::to_string(r.value_a)); });
  std::vector<std::pair<int, std::size_t>> handed;
  // The store arrives by unique_ptr, so the receiver owns it and it dies when the lambda returns;
  // the slot and the record count are copied out before that.
  z5::testing::test_procedure_shell().on.hand_reversal_to_window = [&](int slot, std::unique_ptr<ReversalStore> store) {
    handed.emplace_back(slot, store ? store->records().size() : 0);
  };

  push_procedure_level(6000, 1);  // level 1: a procedure with two records
  top_procedure_level().reversible = true;
  record_reversible_state(160, 1, 0);
  record_reversible_state(260, 2, 0);
  push_command_sequence(ProcedureBody::from_lines({}));  // level 2
  top_procedure_level().reversible = true;
  record_kind_only(72);
  push_procedure_level(6001, 1);  // level 3: a window's procedure 0
  top_procedure_level().window_slot = 3;
  top_procedure_level().reversible = true;
  record_reversible_state(291, 5, 0);
  push_procedure_level(6002, 1);  // level 4: recording off
  record_reversible_state(999, 9, 9);
  EXPECT_FALSE(top_procedure_level().reversal);

  set_run_base(3);
  // The argument is the lowest level to end, so levels 4 down to 1 all go. Level 3's store goes to
  // slot 3 with its one record, level 2's record 72 is neither undone nor handed over, and level
  // 1's two records are undone newest first. The run base of 3 lies above the new depth 0, so it
  // falls back to 0.
  pop_procedure_stack(1);
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_EQ(run_base(), 0);
  EXPECT_EQ(undone, (std::vector<std::string>{"260:2", "160:1"}));
  EXPECT_EQ(handed, (std::vector<std::pair<int, std::size_t>>{{3, 1}}));
}

TEST_F(StackTest, AnUndoThatPushesALevelFindsTheEndedPlacesCleared) {
  // The reverser runs during the pop and pushes at depth 1, so 6009 takes the very place level 2
  // is leaving. If that place were cleared after the undo, the new level would be wiped; if it
  // were never cleared, 6009 could inherit next_line 33 or the old store.
  set_record_reverser([](const ReversalRecord&) { push_procedure_level(6009, 5); });
  push_procedure_level(6000, 1);
  push_procedure_level(6001, 1);
  top_procedure_level().reversible = true;
  record_kind_only(1);
  top_procedure_level().next_line = 33;

  pop_procedure_stack(2);
  ASSERT_EQ(stack_depth(), 2);
  EXPECT_EQ(procedure_level(1).number, 6000);
  EXPECT_EQ(top_procedure_level().number, 6009);
  EXPECT_EQ(top_procedure_level().next_line, 0);
  EXPECT_FALSE(top_procedure_level().reversal);
}

TEST_F(StackTest, PoppingBelowTheRunBaseResetsItAndPoppingAboveTheTopDoesNothing) {
  for (int i = 0; i < 4; ++i) push_procedure_level(6000, 1);
  set_run_base(2);
  pop_procedure_stack(4);
  EXPECT_EQ(run_base(), 2) << "the base stays while the depth does not fall below it";
  pop_procedure_stack(7);
  EXPECT_EQ(stack_depth(), 3);
  pop_procedure_stack(2);
  EXPECT_EQ(stack_depth(), 1);
  EXPECT_EQ(run_base(), 0);
}

TEST_F(StackTest, QuitAllProceduresClosesTheOwnedToolWindowsAndEndsEveryLevel) {
  // Starts at -1 because the expected owner is 0: a callback that never ran cannot pass for one
  // called with 0.
  int closed_for = -1;
  z5::testing::test_procedure_shell().on.close_owned_tool_windows = [&](int owner) { closed_for = owner; };
  for (int i = 0; i < 5; ++i) push_procedure_level(6000 + i, 1);
  quit_all_procedures();
  EXPECT_EQ(closed_for, 0);
  EXPECT_EQ(stack_depth(), 0);
}

}  // namespace
}  // namespace z5::proc::test
