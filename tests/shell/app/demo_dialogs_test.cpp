// The demo as a new user meets its dialogs, through the whole program on DEMO.DAP as the build
// makes it, in its folder beside its data file: File > Open Data File offers the data file the
// demo remembers and opens it; Shift+F1 in the order form shows the page of its fields. The
// screen is saved at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "builder/app_description.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "platform/ui/dialog.h"
#include "platform/ui/test_driver.h"
#include "shell/app/help.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

constexpr int kFileTitle = 0;
// Positions count from 0, so File is title 0.
constexpr int kOpenDataFileLine = 3;

// The caption must match in full, and hidden or child windows are passed over. Returns 0 when
// there is none, which the test also uses to see that a dialog has closed.
pf::WindowHandle top_window_titled(const std::string& caption) {
  for (const auto& w : pf::list_windows())
    if (w.depth == 0 && w.visible && w.text == caption) return w.hwnd;
  return 0;
}

class DemoDialogsTest : public StartupTest {
 protected:
  // The folder to return to is noted before the change. The data file is an empty one, so these
  // tests can't rely on any order or customer being there.
  void SetUp() override {
    StartupTest::SetUp();
    testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
    testing::write_empty_data_file(home.file("DEMO.ZD1"));
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  // A failed save is reported but does not stop the step, so the keys that follow are still sent.
  void screenshot(const std::string& name) {
    const std::string path = home.file(name);
    EXPECT_TRUE(pf::save_screen(path)) << path;
  }
  std::filesystem::path started_in_;
};

TEST_F(DemoDialogsTest, TheUserPicksTheDemosDataFileAndAsksForHelpInTheOrderForm) {
  std::string offered;
  int main_after = -1;
  std::string help_page;
  // Each step ends with the input whose effect the next step looks at. The results go into locals
  // outside the steps, because the windows they come from are gone by the time they are checked.
  run_steps_on({[&] { click_title_then_item(kFileTitle, kOpenDataFileLine); },
                [&] {
                  const pf::WindowHandle d = top_window_titled("Change data files");
                  // Inside a lambda, ASSERT leaves only this step and not the test, so the checks
                  // after the run are still reached.
                  ASSERT_NE(d, 0);
                  // Read before Return is pressed, while the dialog still exists.
                  offered = pf::get_dlg_item_text(d, 10);
                  screenshot("demo-data-file-dialog.png");
                  pf::press_key(pf::VK_RETURN);
                },
                [&] {
                  EXPECT_EQ(top_window_titled("Change data files"), 0);
                  EXPECT_TRUE(datafile::data_files_open());
                  pf::press_key('O', pf::kCtrl);  // the order form
                },
                [&] {
                  // Read one step after Ctrl+O, when the order form has opened; the starting -1
                  // would show that this step was never reached.
                  main_after = datafile::main_file();
                  pf::press_key(pf::VK_F1, pf::kShift);
                },
                [&] {
                  ASSERT_NE(top_window_titled("Zelpa 5 Help"), 0);
                  help_page = pf::get_dlg_item_text(top_window_titled("Zelpa 5 Help"), 10);
                  screenshot("demo-help-on-field.png");
                  pf::press_key(pf::VK_ESCAPE);
                }},
               home.file("DEMO.DAP"));
  EXPECT_NE(offered.find("DEMO.ZD1"), std::string::npos) << offered;
  // The main file is now number 3, the orders.
  EXPECT_EQ(main_after, 3);
  // rfind from position 0 matches only at the start, so the page must begin with these words.
  EXPECT_EQ(help_page.rfind("A field of the window", 0), 0u) << help_page;
  // Only the upper 16 bits are compared: 700 there is 700 * 65536 = 45875200 plus whatever the
  // lower half holds, which is left open.
  EXPECT_EQ(last_help_context() >> 16, 700u);
}

TEST_F(DemoDialogsTest, TheUserLooksAtTheAboutBox) {
  std::string version;
  bool picture_shown = false;
  // Sends the command straight to the menu routing, without clicking through the menu.
  run_steps_on({[&] { route_menu_command(209, 0, false); },
                [&] {
                  pf::WindowHandle box = 0;
                  // The box is found by its dialog number, so its caption does not matter. The
                  // loop runs to the end, so the last match would win.
                  for (const auto& w : pf::list_windows())
                    if (w.depth == 0 && w.visible && dialog_number(w.hwnd) == 10) box = w.hwnd;
                  ASSERT_NE(box, 0);
                  version = pf::get_dlg_item_text(box, 121);
                  // Visibility has to be asked while the box is open; the starting false makes the
                  // test fail if this step stops early.
                  picture_shown = pf::is_window_visible(pf::get_dlg_item(box, 100));
                  screenshot("demo-about-box.png");
                  pf::click(box, {2, 2});
                }},
               home.file("DEMO.DAP"));
  EXPECT_EQ(version, "Version 1.20R");
  EXPECT_TRUE(picture_shown);
}

}  // namespace
}  // namespace z5::shell::test
