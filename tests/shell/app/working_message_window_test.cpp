// The working message in the running program is one of the open windows: it holds a slot of
// the open-window table as window 800, current and modal while it is open, and whatever
// closes the windows closes it too: closing all windows, the fatal path and the end of a
// procedure run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/appfile/directory.h"
#include "core/support/support_state.h"
#include "core/support/texts.h"
#include "lang/proc/runner.h"
#include "platform/ui/input.h"
#include "resources/text_names.h"
#include "shell/app/fatal.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

int working_slot() {
  const pf::WindowHandle w = working_message_window();
  return w == 0 ? 0 : slot_of_window(w);
}

TEST_F(StartupTest, TheWorkingMessageIsAnOpenWindowThatEveryCloserCloses) {
  struct Case {
    const char* what;
    std::function<void()> close;  // run while the message is open
  };
  const Case cases[] = {
      {"closing all windows", [] { close_all_windows(); }},
      {"the fatal path", [] { EXPECT_FALSE(run_at_recovery_point([] { support::fatal_error(1001); })); }},
      // The menu's first line runs as a procedure run of its own; its end closes the
      // windows of the run.
      {"the end of a procedure run",
       [] {
         proc::push_procedure_level(proc::kFirstProcedureLevel + 1, appfile::find_format_by_name("STARTUP").first_block);
         proc::run_procedure_stack();
         EXPECT_EQ(calc::special_variables_state().numbers[1], 2) << "the line did not run";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    int slot = 0;
    bool current = false, modal = false;
    WindowNumber number = 0;
    bool open_after = true;
    int slot_after = -1;
    int free_before = -1, free_after = -1;
    run_steps({[&] {
                 free_before = free_slot_count();
                 open_working_message(WorkingSize::large, WorkingPlace::above_main_bottom, CancelButton::yes,
                                      RecordCount::yes, 0, 0, texts::kTextCancel);
                 slot = working_slot();
                 if (slot != 0) {
                   number = window_table()[slot].number;
                   modal = window_table()[slot].modal;
                   current = window_table().current == slot;
                 }
                 c.close();
               },
               [&] {
                 open_after = working_message_open();
                 slot_after = find_window_slot(kWorkingMessageWindow, 0);
                 free_after = free_slot_count();
               }},
              "menu STARTUP \"Start\"\n"
              "  title \"&Start\"\n"
              "    Calculate #1 := 1\n"
              "  line \"&Count\" key Ctrl+K\n"
              "    Calculate #2 := 2\n");
    ASSERT_NE(slot, 0) << "the working message holds no slot of the open-window table";
    EXPECT_EQ(number, kWorkingMessageWindow);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(current);
    EXPECT_FALSE(open_after);
    EXPECT_EQ(slot_after, 0);
    EXPECT_EQ(free_after, free_before);
  }
}

}  // namespace
}  // namespace z5::shell::test
