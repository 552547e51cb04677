// Reversible blocks: a change made inside a block is found exactly as before once the level
// ends, last change first; the store's limits and the kinds undone by their owners' steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/flow.h"
#include "lang/proc/reversal.h"
#include "tests/lang/proc/proc_fixture.h"

namespace z5::proc::test {
namespace {

constexpr int kRecordStored = 220;  // a redraw command number: records its target's value

class ReversalTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    reset_flow_state();
    stock_.fields = {{calc::kRealNumber, 24, 8, "PRICE"}, {calc::kDate2000, 0, 10, "WHEN"}, {calc::kNumber, 0, 11, "COUNT"}};
    install_stand_in_handlers();
    install_flow_command_handlers();
    // Calculate as the data commands do it inside a block: the old value recorded first.
    install_command_handler(CommandHandlerId::kCalculate, [](CommandLine& line, const ProcedureBody*, std::uint16_t) {
      const NumberParameter p = get_command_number_parameter(line, 1);
      // Recording must come first, because the calculation overwrites the value that the undo
      // needs.
      record_stored_field_value(p.high, p.low);
      evaluate_command_calculation(line, p.high, p.low);
    });
  }
  void TearDown() override {
    reset_flow_state();
    ProcTest::TearDown();
  }
  // Runs the lines as procedure 0 of a fresh MYMENU until the stack is empty, so any undo at the
  // level's end is already done when it returns.
  void run_menu(std::vector<CommandLine> lines) {
    build({{"MYMENU", 5, {Procedure{std::move(lines)}}}});
    push_procedure("MYMENU", 0);
    run_procedure_stack();
  }
  static CommandLine line_begin() { return cmd(kCmdBeginReversible); }
  static CommandLine line_end() { return cmd(kCmdEndReversible); }
  static std::string text_of(int file, int field) {
    calc::field_value(calc::kAsText, file, field);
    return calc::working_value().full_text();
  }
};

TEST_F(ReversalTest, FieldValuesComeBackAsStoredNotAsShown) {
  build({{"MYMENU", 5, {Procedure{}}}});  // binds the field names for the calculations below
  // No End reversible block is needed: the level's own end undoes the changes. PRICE is changed
  // twice, so going back last change first gives 9.99 and then the stored 12.345678; the other
  // order would leave 9.99. The calculations are compiled before this second build runs, with the
  // names bound by the first.
  build({{"MYMENU", 5, {Procedure{{line_begin(), calculate(1, 1, "9.99"), calculate(1, 1, "1"),
                                   calculate(1, 2, "WHEN+1"), calculate(1, 3, "5"),
                                   calculate(100, 1, "0")}}}}});
  // PRICE holds more digits than it shows, WHEN a date of another century than 19xx.
  calc::WorkingValue& wv = calc::working_value();
  // Each field is set in three steps: the describing call readies the working value for the field,
  // the value is put in, and the call with the negated type stores it.
  calc::field_value(calc::kDescribeOnly, 1, 1);
  wv.real = 12.345678;
  calc::field_value(-calc::kOwnType, 1, 1);
  calc::field_value(calc::kDescribeOnly, 1, 2);
  wv.date = {3, 4, 2005};
  calc::field_value(-calc::kOwnType, 1, 2);
  calc::field_value(calc::kDescribeOnly, 1, 3);
  wv.real = 42;
  calc::field_value(-calc::kOwnType, 1, 3);
  // One third has no short decimal form, so a value restored by way of a shown text would not
  // compare equal.
  calc::special_variables_state().numbers[0] = 1.0 / 3.0;
  const std::string before_when = text_of(1, 2);

  push_procedure("MYMENU", 0);
  run_procedure_stack();
  EXPECT_EQ(message_count(), 0u) << last_message();

  // wv is the same shared working value throughout, so each field must be read back just before
  // its check.
  calc::field_value(calc::kOwnType, 1, 1);
  EXPECT_DOUBLE_EQ(wv.real, 12.345678);
  calc::field_value(calc::kOwnType, 1, 2);
  EXPECT_EQ(wv.date, (calc::ValueDate{3, 4, 2005}));
  EXPECT_EQ(text_of(1, 2), before_when);
  calc::field_value(calc::kOwnType, 1, 3);
  EXPECT_EQ(wv.real, 42);
  EXPECT_DOUBLE_EQ(number_variable(1), 1.0 / 3.0);
}

TEST_F(ReversalTest, BlocksDropTheirEarlierRecordsAndChangesAfterTheEndStay) {
  // Variable 1 goes from 1 to 2 with the old 1 recorded, and the second Begin drops that record.
  // Variable 2 has its old 0 recorded and stays 3 until the level ends; End reversible block stops
  // the recording but does not undo.
  run_menu({calculate(100, 1, "1"), line_begin(), calculate(100, 1, "2"), line_begin(), calculate(100, 2, "3"),
            line_end(), calculate(100, 3, "4")});
  EXPECT_EQ(number_variable(1), 2) << "the first block's record was given up";
  EXPECT_EQ(number_variable(2), 0) << "the second block's change is undone";
  EXPECT_EQ(number_variable(3), 4) << "after End reversible block nothing is recorded";
}

TEST_F(ReversalTest, TheKindsUndoneHereRestoreTheirState) {
  build({{"MYMENU", 5, {Procedure{}}}});
  datafile::set_main_file(1);
  push_procedure_level(kFirstProcedureLevel, block("MYMENU"));
  // The flag is set by hand, as no Begin command runs here; the calls below then record into this
  // level's store.
  top_procedure_level().reversible = true;

  record_reversible_state(kReverseMainFile, datafile::main_file(), 0);
  datafile::set_main_file(0);
  record_kind_only(kReverseCancelTestOff);
  set_cancel_test_at_loops(false);
  auto& numbers = calc::special_variables_state().numbers;
  numbers[4] = 5.5;
  numbers[5] = 6.25;
  // Two doubles of 8 bytes each make 16. numbers[4] and numbers[5] are variables 5 and 6, the
  // range given to the record.
  std::vector<std::uint8_t> saved(16);
  std::memcpy(saved.data(), &numbers[4], 8);
  std::memcpy(saved.data() + 8, &numbers[5], 8);
  record_reversible_state(kReverseNumberRange, 5, 6, saved);
  numbers[4] = numbers[5] = 0;
  record_current_record(1);  // no current record

  pop_procedure_stack(1);
  EXPECT_EQ(datafile::main_file(), 1);
  EXPECT_TRUE(cancel_test_at_loops());
  EXPECT_EQ(numbers[4], 5.5);
  EXPECT_EQ(numbers[5], 6.25);
  EXPECT_TRUE(datafile::file_entry(1).current.empty());
}

// The 120000 bytes of lines are more than a 16-bit length can count (65535), so a size cut to that
// width would show in the final comparison.
TEST_F(ReversalTest, AListComesBackWholeWhateverItsSize) {
  // A list kept by a stand-in owner: its descriptor and its lines.
  struct FakeList {
    std::vector<std::uint8_t> descriptor;
    std::vector<std::uint8_t> lines;
  } list{{1, 2, 3}, std::vector<std::uint8_t>(120000, 7)};
  std::vector<std::uint16_t> order;
  set_reversal_undo(kReverseListDescriptor, [&](const ReversalRecord& r) {
    order.push_back(r.kind);
    list.lines.clear();  // cleared with its columns, then the descriptor put back
    list.descriptor = r.data;
  });
  set_reversal_undo(kReverseListLines, [&](const ReversalRecord& r) {
    order.push_back(r.kind);
    list.lines = r.data;
  });
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  // The lines must be undone after the descriptor, whose step clears them. As undo goes last
  // record first, the lines have to be recorded first.
  record_list_state(2, list.descriptor, list.lines);
  const FakeList before = list;
  list.descriptor = {9};
  list.lines.assign(10, 1);
  pop_procedure_stack(1);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{kReverseListDescriptor, kReverseListLines}));
  EXPECT_EQ(list.descriptor, before.descriptor);
  EXPECT_EQ(list.lines, before.lines);
}

TEST_F(ReversalTest, AStoreThatCannotGrowIsGivenUpWith8129) {
  std::vector<int> undone;
  set_reversal_undo(kReverseMainFile, [&](const ReversalRecord& r) { undone.push_back(r.value_a); });
  // Room for just two records: one with 4 data bytes and one with none. That comes to 44 bytes, so
  // the third record has no space even for its header.
  set_reversal_store_limit(ReversalStore::kHeaderSize + 2 * ReversalStore::kRecordHeaderSize + 4);
  build({{"MYMENU", 5, {Procedure{{cmd(kComment, "never")}}}}});
  push_procedure_level(kFirstProcedureLevel, block("MYMENU"));
  top_procedure_level().reversible = true;
  const std::vector<std::uint8_t> four(4, 0);
  record_reversible_state(kReverseMainFile, 1, 0, four);
  record_reversible_state(kReverseMainFile, 2, 0);
  EXPECT_EQ(top_procedure_level().reversal->used_size(), 44u);
  record_reversible_state(kReverseMainFile, 3, 0);
  EXPECT_EQ(stack_depth(), 0);
  EXPECT_TRUE(undone.empty()) << "nothing of the level is undone";
  EXPECT_EQ(last_message(), "Error when executing procedure MYMENU/0\nInsufficient memory to reverse reversible commands");
}

TEST_F(ReversalTest, OwnersStepsReplaceTheUndoOfTheirKindsAndAMissingStepIsPassedOver) {
  std::vector<std::string> seen;
  set_reversal_undo(291, [&](const ReversalRecord& r) { seen.push_back(std::string(r.data.begin(), r.data.end())); });
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  const std::string title = "Old title";
  record_reversible_state(291, 0, 0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()));
  record_kind_only(184);  // no window subsystem step installed: ignored
  // Undone last first, kinds 999 and 184 are met before 291, so the title comes back only if a
  // kind without a step does not stop the undo.
  record_reversible_state(999, 1, 2);
  pop_procedure_stack(1);
  EXPECT_EQ(seen, std::vector<std::string>{"Old title"});
}

}  // namespace
}  // namespace z5::proc::test
