// The program's help through the whole program: F1 shows the index, Shift+F1 the page of the
// window and control that have the focus, the Help menu's topics their pages.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/test_driver.h"
#include "shell/app/help.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// Looks the window up by its title among the visible top-level windows on every call, so no step
// relies on an old handle. The result 0 means no help is open, which is how the tests tell that it
// was closed.
pf::WindowHandle help_window() {
  for (const auto& w : pf::list_windows())
    if (w.depth == 0 && w.visible && w.text == "Zelpa 5 Help") return w.hwnd;
  return 0;
}

// With no help window open this asks for control 10 of handle 0, so the F1 test checks the handle
// first.
std::string shown_page() { return pf::get_dlg_item_text(help_window(), 10); }

// The application opens no window, so F1 has no window or control to explain and the index is
// expected.
constexpr const char* kApp =
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Calculate #1 := 1\n";

class HelpTest : public StartupTest {};

// A context holds a window's number in its upper 16 bits and a control's part in the lower ones.
TEST(HelpPages, EveryTopicHasItsPageAndOthersFallBack) {
  const struct {
    std::uint32_t context;
    const char* begins;
  } cases[] = {
      {201, "Zelpa 5 help"},
      {204, "The keyboard"},
      {201u << 16, "Procedure commands"},
      {(60u << 16) + 512, "Functions"},
      {(60u << 16) + 768, "Temporary fields"},
      {208, "Using help"},
      {50u << 16, "Changing data files"},
      {(50u << 16) + 10, "Changing data files"},  // a control without a page: its window's
      {(700u << 16) + 5, "A field of the window"},
      {12345, "Zelpa 5 help"},                     // no page at all: the index
  };
  // Searching backwards from position 0 can match only at the start, so 0 means the page begins
  // with the text; a match further on does not count.
  for (const auto& c : cases) EXPECT_EQ(help_page_text(c.context).rfind(c.begins, 0), 0u) << c.context;
  EXPECT_EQ(help_page_text(201).find("//"), std::string::npos);
  EXPECT_TRUE(help_file_exists());
}

TEST_F(HelpTest, F1ShowsTheIndexAndEnterGoesBack) {
  std::string page;
  bool gone = false;
  run_steps({[&] { pf::press_key(pf::VK_F1); },
             [&] {
               // A failed assertion leaves only this step. The page then stays empty, so the check
               // after the run fails as well.
               ASSERT_NE(help_window(), 0);
               page = shown_page();
               pf::save_screen(home.file("help-index.png"));
               pf::press_key(pf::VK_RETURN);
             },
             [&] { gone = help_window() == 0; }},
            kApp);
  EXPECT_EQ(page.rfind("Zelpa 5 help", 0), 0u) << page;
  EXPECT_TRUE(gone);
}

TEST_F(HelpTest, TheHelpMenuTopicsShowTheirPages) {
  const struct {
    std::uint32_t command;
    std::uint32_t context;
  } cases[] = {{201, 201}, {204, 204}, {205, 201u << 16}, {206, (60u << 16) + 512}, {207, (60u << 16) + 768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Contexts in the table are not 0, so a step that never ran cannot pass.
    std::uint32_t seen = 0;
    run_steps({[&] { run_help_command(c.command); },
               [&] {
                 seen = last_help_context();
                 pf::press_key(pf::VK_ESCAPE);
               }},
              kApp);
    EXPECT_EQ(seen, c.context);
    // Each topic runs the whole program anew, so the state of the last run is dropped and the
    // fixture's home directory is set again.
    reset_whole_program();
    pf::stop_test_driver();
    pf::start_test_driver();
    pf::set_zelpa_home_override(home.path().string());
  }
}

}  // namespace
}  // namespace z5::shell::test
