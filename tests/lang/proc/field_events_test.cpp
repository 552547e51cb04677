// The SNA commands: the event result each one leaves in #ER for data entry, the field a text
// names (by number, or by name in the current user window), and the run base they clear.

#include "lang/proc/field_events.h"

#include <gtest/gtest.h>

#include "tests/lang/proc/proc_fixture.h"

namespace z5::proc::test {
namespace {

class SnaCommandsTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    build({});
  }
  static int event_result() { return calc::special_variables_state().event_reason; }
};

struct SnaCase {
  int command;
  const char* text;
  bool window_open;
  int result;
};

TEST_F(SnaCommandsTest, EachCommandLeavesItsResult) {
  // The window shows STOCK's COUNT (file 1, field 1) as its field 7.
  const SnaCase cases[] = {
      {kSnaRemain, "", false, 1},
      {kSnaTab, "", false, 4},
      {kSnaShiftTab, "", false, 5},
      {kSnaOk, "", false, 6},
      {kSnaCancel, "", false, 7},
      {kSnaSetCurrentField, "12", false, 1012},
      {kSnaSetCurrentField, "240", true, 1240},
      {kSnaSetCurrentField, "250", true, 1},
      {kSnaSetCurrentField, "0", true, 1},
      {kSnaSetCurrentField, "12A", true, 1},
      {kSnaSetCurrentField, "", true, 1},
      {kSnaSetCurrentField, "count", true, 1007},
      {kSnaSetCurrentField, "COUNT", false, 1},
      {kSnaSetCurrentField, "NOSUCH", true, 1},
  };
  for (const SnaCase& c : cases) {
    auto& fields = z5::testing::test_sna_window_fields();
    fields.open = c.window_open;
    fields.fields = {{{1, 1}, 7}};
    calc::special_variables_state().event_reason = 99;
    CommandLine line = cmd(c.command, c.text);
    run_sna_command(line);
    EXPECT_EQ(event_result(), c.result) << c.command << " \"" << c.text << "\"";
  }
}

TEST_F(SnaCommandsTest, DefaultActionGivesTheEventsDefaultAndEveryCommandClearsTheRunBase) {
  for (const int action : {0, 1, 4, 1003}) {
    set_event_default_action(action);
    push_procedure_level(kFirstProcedureLevel, 0);
    set_run_base(stack_depth());
    CommandLine line = cmd(kSnaDefaultAction);
    run_sna_command(line);
    EXPECT_EQ(event_result(), action);
    EXPECT_EQ(run_base(), 0);
  }
}

}  // namespace
}  // namespace z5::proc::test
