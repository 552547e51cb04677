// The external-routine commands ask the exchange for a routine only when its library lies in
// the application's folder (or a folder of the setting) and the line comes from a procedure
// of the program's own; a command sequence from outside asks for none unless the setting
// allows it, and a line from no procedure body runs nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/program_commands.h"
#include "platform/os/env.h"
#include "tests/lang/proc/proc_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::proc::test {
namespace {

class ExternalRoutineCommandTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    platform::set_zelpa_home_override(folder_.path().string());
    std::ofstream(folder_.file("TOOLS.so")) << "x";
    support::record_file_name(support::kApplicationSlot, folder_.file("APP.DAP"));
    testing::test_services().exchange.routine_calls.clear();
  }
  void TearDown() override {
    support::file_slot(support::kApplicationSlot).name.clear();
    platform::set_zelpa_home_override(std::nullopt);
    ProcTest::TearDown();
  }
  testing::TempDir folder_;
};

TEST_F(ExternalRoutineCommandTest, RoutinesComeOnlyFromTheApplicationsFolderAndOnlyFromOwnProcedures) {
  struct Row {
    int level;             // the level the line runs in
    bool from_body;        // the line comes from a procedure body
    const char* setting;   // WIN.INI
    std::string text;
    std::vector<std::string> asked;
    bool flag_before;
    bool flag_after;
  };
  const Row rows[] = {
      {kFirstProcedureLevel, true, "", "tools/run", {"1 TOOLS/RUN"}, true, false},
      {kFirstProcedureLevel, true, "", "LIBC/SYSTEM", {}, true, false},
      {kFirstProcedureLevel, true, "", "", {}, true, false},
      {kCommandSequenceLevel, true, "", "TOOLS/RUN", {}, true, false},
      {kCommandSequenceLevel, true, "[ZELPA5]\r\nddeexternalroutines=1\r\n", "TOOLS/RUN", {"1 TOOLS/RUN"}, true, false},
      {kFirstProcedureLevel, false, "", "TOOLS/RUN", {}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " at level " + std::to_string(row.level));
    std::ofstream(folder_.file("WIN.INI"), std::ios::binary) << row.setting;
    testing::test_services().exchange.routine_calls.clear();
    push_procedure_level(row.level, 0);
    calc::set_procedure_flag(row.flag_before);
    CommandLine line = cmd(51, row.text);
    const ProcedureBody body = ProcedureBody::from_lines(std::span<const CommandLine>(&line, 1));
    run_external_routine_command(line, row.from_body ? &body : nullptr);
    EXPECT_EQ(testing::test_services().exchange.routine_calls, row.asked);
    EXPECT_EQ(calc::procedure_flag(), row.flag_after);
    drop_top_level();
  }
}

TEST_F(ExternalRoutineCommandTest, EachCommandAsksForItsOwnOperation) {
  push_procedure_level(kFirstProcedureLevel, 0);
  for (int number : {51, 52, 54, 55}) {
    CommandLine line = cmd(number, "TOOLS/RUN");
    const ProcedureBody body = ProcedureBody::from_lines(std::span<const CommandLine>(&line, 1));
    run_external_routine_command(line, &body);
  }
  EXPECT_EQ(testing::test_services().exchange.routine_calls,
            (std::vector<std::string>{"1 TOOLS/RUN", "call TOOLS/RUN", "0 TOOLS/RUN", "2 TOOLS/RUN"}));
  drop_top_level();
}

}  // namespace
}  // namespace z5::proc::test
