// The program's own controls and the program around them: each offers its creation to the
// host first and keeps out when the host takes it; each focus taker ends the typed search of
// the list that had the focus.
#include "shell/controls/control_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/button.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/list_control.h"
#include "shell/controls/picture_control.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace p = platform;

// Pairs a window class with a probe for the control's own data, which tells a window the control
// set up from one that merely exists.
struct ControlKind {
  const char* class_name;
  std::function<bool(p::WindowHandle)> has_state;
};

const std::vector<ControlKind>& kinds() {
  static const std::vector<ControlKind> table = {
      {"BUTTQ7", [](p::WindowHandle h) { return button_data(h) != nullptr; }},
      {"EDITQ7", [](p::WindowHandle h) { return edit_data(h) != nullptr; }},
      {"LBOXQ7", [](p::WindowHandle h) { return list_data(h) != nullptr; }},
      {"PICTQ7", [](p::WindowHandle h) { return picture_control_data(h) != nullptr; }},
  };
  return table;
}

class ControlHostTest : public ::testing::Test {
 protected:
  // The resets come before the registrations, so classes and parent are made in a fresh window
  // system. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    p::reset_platform_state();
    reset_button_state();
    reset_edit_control_state();
    reset_list_state();
    reset_picture_control_state();
    p::start_test_driver();
    ASSERT_TRUE(register_button_class());
    ASSERT_TRUE(register_edit_class());
    ASSERT_TRUE(register_list_class());
    ASSERT_TRUE(register_picture_class());
    p::WindowClass parent;
    parent.name = "HostParent";
    parent.proc = p::def_window_proc;
    ASSERT_TRUE(p::register_class(parent));
    parent_ = p::create_window("HostParent", "", p::WS_OVERLAPPEDWINDOW | p::WS_VISIBLE, 0, 0, 400, 300, 0, 0);
    ASSERT_NE(parent_, 0);
  }
  void TearDown() override {
    p::stop_test_driver();
    p::reset_platform_state();
  }

  p::WindowHandle child(const char* class_name, int id, int y) {
    return p::create_window(class_name, "", p::WS_CHILD | p::WS_VISIBLE, 10, y, 120, 40, parent_,
                            static_cast<std::uint16_t>(id));
  }

  testing::FakeControlHost& host = testing::test_services().control_host;
  p::WindowHandle parent_ = 0;
};

TEST_F(ControlHostTest, EveryControlOffersItsCreationAndKeepsOutWhenTaken) {
  for (const ControlKind& kind : kinds()) {
    SCOPED_TRACE(kind.class_name);
    // Emptied for each kind, so the comparison below sees this creation alone. With no consume
    // function the host records the offer and lets the control carry on.
    host.offered.clear();
    host.consume = nullptr;
    const p::WindowHandle own = child(kind.class_name, 10, 10);
    ASSERT_NE(own, 0);
    EXPECT_EQ(host.offered, std::vector<std::uint16_t>{p::WM_CREATE});
    EXPECT_TRUE(kind.has_state(own));
    // Takes WM_CREATE only and answers 0, which lets the creation succeed: the window exists, yet
    // the control has attached no data to it. The false for other messages leaves those to the
    // control.
    host.consume = [](p::WindowHandle, std::uint16_t m, p::WParam, p::LParam, p::LResult& r) {
      r = 0;
      return m == p::WM_CREATE;
    };
    const p::WindowHandle taken = child(kind.class_name, 11, 60);
    ASSERT_NE(taken, 0);
    EXPECT_FALSE(kind.has_state(taken));
    // A refusing answer is the creation's answer: the window is not made.
    host.consume = [](p::WindowHandle, std::uint16_t, p::WParam, p::LParam, p::LResult& r) {
      r = -1;
      return true;
    };
    EXPECT_EQ(child(kind.class_name, 12, 110), 0);
  }
}

TEST_F(ControlHostTest, TakingTheFocusEndsTheListsTypedSearch) {
  const p::WindowHandle list = child("LBOXQ7", 20, 10);
  ASSERT_NE(list, 0);
  // The items start with different letters, so the "s" typed below has "south" to find.
  for (const char* t : {"north", "south"}) p::send_message(list, kListAdd, 0, reinterpret_cast<p::LParam>(t));
  for (const char* taker : {"BUTTQ7", "EDITQ7", "PICTQ7"}) {
    SCOPED_TRACE(taker);
    p::set_focus(list);
    p::type_text("s");
    p::pump_until_idle();
    // The search text is held in capitals. This must be an ASSERT: if no search had begun, the
    // empty text expected at the end would prove nothing.
    ASSERT_EQ(list_type_ahead_text(), "S");
    const p::WindowHandle other = child(taker, 21, 60);
    ASSERT_NE(other, 0);
    // The focus goes away and comes back before the text is read, so the search must have ended on
    // the way and not merely be hidden while another control has the focus.
    p::set_focus(other);
    p::set_focus(list);
    p::pump_until_idle();
    EXPECT_EQ(list_type_ahead_text(), "");  // back in the list, typing starts afresh
    // The next taker is created with the same id and at the same place, so this one goes first.
    p::destroy_window(other);
  }
}

}  // namespace
}  // namespace z5::controls
