// The Print report command's own decisions that need no data: without data files it asks for
// them once, and a print level that finds none after asking ends instead of asking again.
#include <gtest/gtest.h>

#include "core/datafile/control_block.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/procedure_stack.h"
#include "reports/report_run.h"
#include "tests/reports/report_test_support.h"

namespace z5::reports::test {
namespace {

constexpr int kDataFileSelection = 51;

TEST_F(ReportTest, PrintReportWithoutDataFilesAsksForThemOnceAndThenEnds) {
  proc::reset_procedure_stack_state();
  datafile::set_data_files_open(false);
  calc::set_procedure_flag(true);
  proc::push_procedure_level(5101, 0);
  print_report(5101);
  // The selection runs above the print level, which waits below it.
  ASSERT_EQ(proc::stack_depth(), 2);
  EXPECT_EQ(proc::top_procedure_level().number, kDataFileSelection);
  EXPECT_EQ(proc::procedure_level(1).number, 5101);
  // The user cancels the data-file dialog: the print level runs again, still without data
  // files, and ends.
  proc::drop_top_level();
  print_report(5101);
  EXPECT_EQ(proc::stack_depth(), 0);
  EXPECT_FALSE(calc::procedure_flag());
  EXPECT_FALSE(report_globals().in_progress);
  // A new print asks again.
  proc::push_procedure_level(5101, 0);
  print_report(5101);
  EXPECT_EQ(proc::stack_depth(), 2);
  proc::reset_procedure_stack_state();
}

}  // namespace
}  // namespace z5::reports::test
