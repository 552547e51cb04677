/*
 * Feeds keys, clicks and mouse moves into the window system and checks which window gets which
 * message, with what parameters. The driver calls put input in a queue, pump_until_idle() delivers
 * it, and the windows record what they receive in the fixture's shared log, which the tests read
 * through entries() or typed(). Tests clear that log after setting up, so that creation and focus
 * messages are not counted. Asking before the pump shows the state before delivery, which the
 * key-state test uses on purpose.
 */
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

class InputTest : public WindowFixture {
 protected:
  // Joins the WM_CHAR characters that one window got, in order. Characters that came as WM_SYSCHAR
  // are left out.
  std::string typed(WindowHandle h) const {
    std::string s;
    for (const auto& e : log)
      if (e.hwnd == h && e.message == WM_CHAR) s.push_back(static_cast<char>(e.wparam));
    return s;
  }
};

TEST_F(InputTest, KeysGiveWindows1252CharactersOnTheUsLayout) {
  struct Case {
    std::uint8_t vk;
    bool shift, ctrl, caps;
    std::uint8_t ch;
  };
  // Caps Lock and Shift cancel out for letters. Ctrl with C gives 3 and Ctrl with the [ key gives
  // 27. A 0 means that the key makes no character, as for F1 and Delete.
  const Case cases[] = {
      {'A', false, false, false, 'a'}, {'A', true, false, false, 'A'}, {'A', false, false, true, 'A'},
      {'A', true, false, true, 'a'},   {'C', false, true, false, 3},    {'1', true, false, false, '!'},
      {VK_OEM_2, true, false, false, '?'}, {VK_RETURN, false, false, false, 13}, {VK_BACK, false, false, false, 8},
      {VK_CANCEL, false, true, false, 3}, {VK_F1, false, false, false, 0},  {VK_NUMPAD0 + 7, false, false, false, '7'},
      {VK_OEM_4, false, true, false, 27}, {VK_DELETE, false, false, false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(key_character(c.vk, c.shift, c.ctrl, c.caps), c.ch) << int(c.vk);
}

TEST_F(InputTest, TypedTextReachesTheFocusAsCharactersIncludingOnesOffTheLayout) {
  WindowHandle w = top();
  WindowHandle edit = child(w, 1, {0, 0, 100, 20});
  set_focus(edit);
  pump_until_idle();
  log.clear();
  type_text("Ab1! \xe9\xff");
  pump_until_idle();
  // The last two characters have no key on the US layout, yet they arrive as WM_CHAR in their
  // place among the others.
  EXPECT_EQ(typed(edit), "Ab1! \xe9\xff");
  EXPECT_EQ(get_key_state(VK_SHIFT), 0);  // released again
  // Each key went down and up through the focus window.
  auto downs = entries(WM_KEYDOWN);
  ASSERT_GE(downs.size(), 2u);
  // A capital needs Shift, so the driver presses that first and the letter's own key comes second.
  EXPECT_EQ(downs[0].wparam, VK_SHIFT);
  EXPECT_EQ(downs[1].wparam, 'A');
  EXPECT_EQ(downs[1].hwnd, edit);
}

TEST_F(InputTest, AltKeysAreSystemKeysAndWithoutFocusTheActiveWindowGetsThem) {
  WindowHandle w = top();
  WindowHandle c = child(w, 1, {0, 0, 50, 20});
  set_focus(c);
  pump_until_idle();
  log.clear();
  press_key('F', kAlt);
  pump_until_idle();
  auto sys = entries(WM_SYSKEYDOWN);
  ASSERT_EQ(sys.size(), 2u);  // Alt itself, then F
  EXPECT_EQ(sys[1].wparam, 'F');
  // This bit says that Alt was down. The same message without it comes when no window has the
  // focus, as further down.
  EXPECT_TRUE(sys[1].lparam & KF_ALTDOWN_BIT);
  auto sc = entries(WM_SYSCHAR);
  ASSERT_EQ(sc.size(), 1u);
  // Lower case, because Alt does not act as Shift.
  EXPECT_EQ(sc[0].wparam, 'f');
  EXPECT_EQ(sc[0].hwnd, c);

  // With no focus window, keys go to the active top-level window as system keys, even though Alt
  // is up.
  set_focus(0);
  log.clear();
  press_key(VK_F5);
  pump_until_idle();
  ASSERT_EQ(entries(WM_SYSKEYDOWN).size(), 1u);
  EXPECT_EQ(entries(WM_SYSKEYDOWN)[0].hwnd, w);
  EXPECT_TRUE(entries(WM_CHAR).empty());
  EXPECT_TRUE(entries(WM_SYSCHAR).empty());  // F5 gives no character
  type_text("q");
  pump_until_idle();
  ASSERT_EQ(entries(WM_SYSCHAR).size(), 1u);
  EXPECT_EQ(entries(WM_SYSCHAR)[0].wparam, 'q');
  EXPECT_FALSE(entries(WM_SYSCHAR)[0].lparam & KF_ALTDOWN_BIT);
}

TEST_F(InputTest, KeyStateFollowsTheMessagesTakenAndAsyncStateTheDevice) {
  WindowHandle w = top();
  set_focus(w);
  pump_until_idle();
  key_down(VK_CONTROL);
  // The down state is the top bit of a signed 16-bit value, so a held key reads as negative.
  EXPECT_LT(get_async_key_state(VK_CONTROL), 0);
  EXPECT_EQ(get_key_state(VK_CONTROL), 0);  // not taken yet
  pump_until_idle();
  EXPECT_LT(get_key_state(VK_CONTROL), 0);
  key_up(VK_CONTROL);
  pump_until_idle();
  // Looks at the down bit alone, since the low bit holds the toggle state and may have changed
  // with the press.
  EXPECT_EQ(get_key_state(VK_CONTROL) & 0x8000, 0);
  // Held when the program starts: no message, but both states say so.
  set_key_held(VK_MENU, true);
  EXPECT_LT(get_key_state(VK_MENU), 0);
  EXPECT_LT(get_async_key_state(VK_MENU), 0);
  set_key_toggled(VK_CAPITAL, true);
  EXPECT_EQ(get_key_state(VK_CAPITAL) & 1, 1);
}

TEST_F(InputTest, ClickReachesTheChildUnderThePointWithItsClientCoordinates) {
  WindowHandle p = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {100, 100, 500, 400});
  WindowHandle a = child(p, 1, {10, 10, 110, 60});
  // The border sets this child's client area apart from its window corner; the points clicked and
  // expected are counted from the client area.
  WindowHandle b = create_window("Logger", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 150, 20, 100, 50, p, 2);
  WindowHandle inner = child(b, 3, {5, 5, 25, 25});
  WindowHandle off = child(p, 4, {300, 200, 350, 250}, WS_CHILD | WS_VISIBLE | WS_DISABLED);
  pump_until_idle();
  struct Case {
    WindowHandle where;  // window whose client point is clicked
    Point at;
    WindowHandle expect;
    Point expect_at;
  };
  const Case cases[] = {
      {a, {3, 4}, a, {3, 4}},
      {b, {2, 3}, b, {2, 3}},
      {b, {10, 12}, inner, {5, 7}},       // inner sits at (5, 5) of b's client area
      {off, {10, 10}, p, {310, 210}},     // a disabled child lets its parent have the click
      {p, {200, 150}, p, {200, 150}},
  };
  for (const auto& c : cases) {
    // Each case must see exactly one press, so the messages of the case before have to go.
    log.clear();
    click(c.where, c.at);
    pump_until_idle();
    auto downs = entries(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, c.expect);
    EXPECT_EQ(lparam_to_point(downs[0].lparam), c.expect_at);
    // Masked, because wParam can carry other key and button bits besides the left button.
    EXPECT_EQ(downs[0].wparam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(entries(WM_LBUTTONUP).size(), 1u);
  }
  // The frame of the top-level window gives non-client messages with the hit code.
  log.clear();
  // The point is counted from the corner of the window, not of its client area, and 10 pixels down
  // is in the caption.
  click_frame(p, {200, 10});
  pump_until_idle();
  auto nc = entries(WM_NCLBUTTONDOWN);
  ASSERT_EQ(nc.size(), 1u);
  EXPECT_EQ(nc[0].wparam, HTCAPTION);
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleTimeAndPlace) {
  WindowClass plain;
  plain.name = "Plain";
  // Logs as the fixture's windows do, so entries() also sees this class, which does not ask for
  // double clicks.
  plain.proc = [this](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> LResult {
    log.push_back({h, m, w, l});
    return def_window_proc(h, m, w, l);
  };
  register_class(plain);
  WindowHandle p = top(WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
  WindowHandle dbl = child(p, 1, {0, 0, 100, 100});
  WindowHandle no = create_window("Plain", "", WS_CHILD | WS_VISIBLE, 150, 0, 100, 100, p, 2);
  pump_until_idle();
  double_click(dbl, {10, 10});
  pump_until_idle();
  EXPECT_EQ(entries(WM_LBUTTONDBLCLK).size(), 1u);
  log.clear();
  double_click(no, {10, 10});
  pump_until_idle();
  EXPECT_TRUE(entries(WM_LBUTTONDBLCLK).empty());
  // Without the class style, the second press comes as another plain WM_LBUTTONDOWN.
  EXPECT_EQ(entries(WM_LBUTTONDOWN).size(), 2u);
  log.clear();
  click(dbl, {10, 10});
  pump_until_idle();
  // One tick past the limit makes the next click too late. The third comes in time, but 30 pixels
  // away in each direction.
  advance_virtual_clock(get_double_click_time() + 1);
  click(dbl, {10, 10});
  click(dbl, {40, 40});  // moved away: a single click again
  pump_until_idle();
  EXPECT_TRUE(entries(WM_LBUTTONDBLCLK).empty());
}

TEST_F(InputTest, CaptureTakesTheMouseWhereverItIsAndAClickActivates) {
  WindowHandle a = top(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  WindowHandle b = top(WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
  pump_until_idle();
  // The window created last is the active one, so the click on the other has something to change.
  ASSERT_EQ(get_active_window(), b);
  log.clear();
  click(a, {5, 5});
  pump_until_idle();
  EXPECT_EQ(get_active_window(), a);
  // The first message goes with the old window losing activation, the second with the new one
  // gaining it by a click.
  ASSERT_EQ(entries(WM_ACTIVATE).size(), 2u);
  EXPECT_EQ(entries(WM_ACTIVATE)[1].wparam, WA_CLICKACTIVE);
  EXPECT_EQ(entries(WM_MOUSEACTIVATE).size(), 1u);

  set_capture(a);
  log.clear();
  click(b, {10, 10});
  pump_until_idle();
  auto downs = entries(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, a);
  // The point is in the capturing window's coordinates: that window starts at 0 and the clicked
  // one at 200, so x is 200 + 10.
  EXPECT_EQ(lparam_to_point(downs[0].lparam), (Point{210, 10}));
  release_capture();
  EXPECT_EQ(get_capture(), 0);
}

TEST_F(InputTest, ClassCursorIsSetOverTheClientArea) {
  WindowHandle w = top();
  pump_until_idle();
  // Starts from the arrow, so the I-beam seen next can have come just from moving over the client
  // area.
  set_cursor(load_system_cursor(IDC_ARROW));
  mouse_move(w, {20, 20});
  pump_until_idle();
  EXPECT_EQ(cursor_shape(current_cursor()), CursorShape::ibeam);
  queue_mouse_move({get_window_rect(w).left + 50, get_window_rect(w).top + 5});  // the caption
  pump_until_idle();
  EXPECT_EQ(cursor_shape(current_cursor()), CursorShape::arrow);
}

TEST_F(InputTest, ClicksOnADisabledTopLevelWindowBeepAndGoNowhere) {
  WindowHandle w = top(WS_POPUP | WS_VISIBLE | WS_DISABLED, {0, 0, 100, 100});
  pump_until_idle();
  log.clear();
  click(w, {10, 10});
  pump_until_idle();
  // A disabled child passes its click to its parent, but a top-level window has none to pass it
  // to. The press and release beep once between them, and the input does not stay queued.
  EXPECT_TRUE(entries(WM_LBUTTONDOWN).empty());
  EXPECT_EQ(beep_count(), 1);
  EXPECT_EQ(queued_input_count(), 0u);
}

}  // namespace
}  // namespace z5::platform
