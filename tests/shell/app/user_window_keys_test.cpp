// A user window's keys through the whole program on builder-made applications, as a user meets
// them: Enter and Escape press OK and Cancel of a window under Enter data unless a procedure
// switched them off.
#include <gtest/gtest.h>

#include <string>

#include "core/appfile/directory.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

class UserWindowKeysTest : public StartupTest {
 protected:
  // Gives each row a program of its own. The driver is stopped before the reset and started again
  // only once the home directory is named, so that a row does not depend on how the row before
  // left the Enter and Escape switch.
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

// Finds CARD by the first block of its format, the argument a user window is looked up under. Slot
// 0 means no such window and becomes handle 0, so the steps can test for an open window by
// comparing with 0.
pf::WindowHandle card() {
  const int s = find_window_slot(kUserWindowGroup, appfile::find_format_by_name("CARD").first_block);
  return s == 0 ? 0 : window_table()[s].window;
}

TEST_F(UserWindowKeysTest, EnterAndEscapeEndEnterDataOnlyWhileTheSwitchIsOn) {
  const struct {
    const char* name;
    const char* switch_command;
    std::uint8_t key;
    double after;  // #1 once the key was pressed: 1 Enter data ended, 0 it goes on
  } rows[] = {
      {"Enter, switch as it starts", "", pf::VK_RETURN, 1},
      {"Escape, switch as it starts", "", pf::VK_ESCAPE, 1},
      {"Enter, switched off", "    Disable enter & escape keys\n", pf::VK_RETURN, 0},
      {"Escape, switched off", "    Disable enter & escape keys\n", pf::VK_ESCAPE, 0},
      {"Enter, switched off and on again", "    Disable enter & escape keys\n    Enable enter & escape keys\n",
       pf::VK_RETURN, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    // The procedure leaves #1 at 0 or 1, so a step that did not run is caught by the -1 still
    // standing here.
    double before = -1, after = -1;
    bool open_after = false;
    run_steps({[&] {
                 // Calculate stands after Enter data, so #1 is still 0 while the program waits.
                 // The key is pressed only once the window is known to be open, and its effect is
                 // read in the next step.
                 before = variable();
                 ASSERT_NE(card(), 0);
                 pf::press_key(row.key);
               },
               [&] {
                 after = variable();
                 open_after = card() != 0;
               }},
              "file NOTES 1\n"
              "  mode memory-only\n"
              "  field NAME character 20\n"
              "window CARD \"A card\"\n"
              "  title \"Card\"\n"
              "  rectangle 10 10 300 140\n"
              "  entry NAME at 8 8 200 0\n"
              "  button \"&OK\" at 8 48 60 20 ok\n"
              "  button \"&Cancel\" at 80 48 60 20 cancel\n"
              "menu STARTUP \"Start\"\n"
              "  title \"&Start\"\n" +
                  std::string(row.switch_command) +
                  "    Open window CARD\n"
                  "    Enter data\n"
                  "    Calculate #1 := 1\n");
    EXPECT_EQ(before, 0) << "Enter data waits for the user";
    EXPECT_EQ(after, row.after);
    EXPECT_TRUE(open_after) << "Enter data leaves the window open";
    EXPECT_TRUE(shown().empty()) << shown().front();
  }
}

}  // namespace
}  // namespace z5::shell::test
