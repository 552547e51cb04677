// Hide fields and Disable fields run from a button of the window being typed into: the user
// goes on typing where the focus lands, so it must land on a field that takes input, and stay
// on the field being typed when the command took another one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

enum Field : std::uint16_t { kA = 1, kB, kC, kHideC, kHideB, kDisableB, kHideUser, kUser };

// Three entry fields and buttons whose procedures hide or disable them; `startup` runs once
// the window is open.
std::string card_application(const std::string& startup) {
  return "file NOTES 1\n"
         "  mode memory-only\n"
         "  field A character 20\n"
         "  field B character 20\n"
         "  field C character 20\n"
         "window CARD \"Card\"\n"
         "  rectangle 10 10 420 200\n"
         "  entry A at 8 8 200 0\n"
         "  entry B at 8 28 200 0\n"
         "  entry C at 8 48 200 0\n"
         "  button \"Hide &C\" at 8 80 80 0 entering displaying\n"
         "  button \"Hide &B\" at 96 80 80 0 entering displaying\n"
         "  button \"&Disable B\" at 184 80 80 0 entering displaying\n"
         "  button \"Hide &user\" at 272 80 80 0 entering displaying\n"
         "  user-button \"&Mine\" at 8 110 80 0 entering displaying\n"
         "  procedure 4\n"
         "    Hide fields 3\n"
         "  procedure 5\n"
         "    Hide fields 2\n"
         "  procedure 6\n"
         "    Disable fields 2\n"
         "  procedure 7\n"
         "    Hide fields 8\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open window CARD\n" +
         startup +
         "  line \"Hide &C\"\n"
         "    Hide fields 3\n"
         "  line \"Hide &B\"\n"
         "    Hide fields 2\n"
         "  line \"&Disable B\"\n"
         "    Disable fields 2\n";
}

pf::WindowHandle card_window() {
  pf::WindowHandle found = 0;
  pf::enum_child_windows(main_window(), [&](pf::WindowHandle w) {
    if (pf::get_parent(w) == main_window() && pf::get_dlg_item(w, kUser) != 0) found = w;
    return found == 0;
  });
  return found;
}

pf::WindowHandle control(std::uint16_t field) { return pf::get_dlg_item(card_window(), field); }

// The field with the keyboard focus; 0 for the window itself, -1 for anything else.
int focused() {
  const pf::WindowHandle f = pf::get_focus();
  if (f != 0 && f == card_window()) return 0;
  return f != 0 && pf::get_parent(f) == card_window() ? pf::get_dlg_ctrl_id(f) : -1;
}

void click(std::uint16_t field) {
  const pf::Rect r = pf::get_client_rect(control(field));
  pf::click(control(field), {r.right / 2, r.bottom / 2});
}

class HideFieldsFocusTest : public StartupTest {};

constexpr int kStartTitle = 2;  // after File and Edit
enum MenuLine { kHideCLine, kHideBLine, kDisableBLine };

// Under Enter data: Tab to B, then a line of the menu (the field being typed stays the
// current field meanwhile). The focus afterwards, and where the next keys go.
TEST_F(HideFieldsFocusTest, TheFocusLeavesTheFieldsTakenAndStaysOnTheFieldBeingTyped) {
  struct Case {
    const char* what;
    int line;
    int focus;  // the field with the focus afterwards
  };
  const std::vector<Case> cases = {
      {"hiding another field keeps the one being typed", kHideCLine, kB},
      {"hiding the field being typed moves to the first that takes input", kHideBLine, kA},
      {"disabling the field being typed moves to the first that takes input", kDisableBLine, kA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    std::vector<int> focus;
    std::string typed;
    run_steps({[&] { focus.push_back(focused()); }, [] { pf::press_key(pf::VK_TAB); },
               [&] { focus.push_back(focused()); }, [&] { click_title_then_item(kStartTitle, c.line); },
               [&] { focus.push_back(focused()); }, [] { pf::type_text("xy"); },
               [&] { typed = focused() > 0 ? pf::get_window_text(control(static_cast<std::uint16_t>(focused()))) : "-"; }},
              card_application("    Enter data\n"));
    EXPECT_EQ(focus, (std::vector<int>{kA, kB, c.focus}));
    EXPECT_EQ(typed, "xy") << "the keys went to the field with the focus";
  }
}

// A click on a button makes the button the current field, so a field its procedure hides
// leaves the focus on the first field that takes input.
TEST_F(HideFieldsFocusTest, AfterAButtonHidesAFieldTheFocusIsOnTheFirstFieldThatTakesInput) {
  std::vector<int> focus;
  run_steps({[] { pf::press_key(pf::VK_TAB); }, [&] { focus.push_back(focused()); }, [] { click(kHideC); },
             [&] { focus.push_back(focused()); }},
            card_application("    Enter data\n"));
  EXPECT_EQ(focus, (std::vector<int>{kB, kA}));
}

// A hidden field's control is hidden on the screen, a user button as well as an entry field,
// in display mode and under Enter data.
TEST_F(HideFieldsFocusTest, AHiddenFieldIsNoLongerShown) {
  for (const char* startup : {"", "    Enter data\n"}) {
    SCOPED_TRACE(*startup ? "under Enter data" : "in display mode");
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    std::vector<bool> before, after;
    const auto look = [](std::vector<bool>& seen) {
      return [&seen] {
        for (std::uint16_t f : {kB, kC, kUser}) seen.push_back(pf::is_window_visible(control(f)));
      };
    };
    run_steps({look(before), [] { click(kHideC); }, [] { click(kHideB); }, [] { click(kHideUser); }, look(after)},
              card_application(startup));
    EXPECT_EQ(before, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(after, (std::vector<bool>{false, false, false}));
  }
}

}  // namespace
}  // namespace z5::shell::test
