/*
 * Drives button and static controls through real window messages and checks their state, their
 * drawing and what their parent hears. Each test creates controls under one parent window, sends
 * or queues input, and pumps until idle before it looks at the result. Clicks are judged by the
 * WM_COMMAND entries in the fixture's message log, and checks and presses by asking the control
 * itself. The text helpers shared by the controls are measured directly on a device context.
 */
#include <string>

#include "platform/ui/controls.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

class ButtonTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The "Button" and "Static" classes must exist before make() or any test creates a window of
    // them.
    register_standard_controls();
    parent = top();
  }
  // The default rectangle is 100 wide and 24 high, so client point (5, 5) is inside the button and
  // (200, 5) well outside it.
  WindowHandle make(std::uint32_t style, std::uint16_t id = 50, const char* text = "&Press", Rect r = {10, 10, 110, 34}) {
    return create_window("Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, r.left, r.top, r.width(), r.height(),
                         parent, id);
  }
  // The BN_ codes the parent heard from control `id`.
  std::vector<std::uint16_t> notifications(std::uint16_t id = 50) const {
    std::vector<std::uint16_t> out;
    // WM_COMMAND carries the control's id in wparam and the notification code in the high word of
    // lparam. Entries come back in the order they were logged, over the whole test so far.
    for (const auto& e : entries(WM_COMMAND))
      if (e.hwnd == parent && e.wparam == id) out.push_back(hiword(e.lparam));
    return out;
  }
  void press_space(WindowHandle b) {
    // Keys go to the window with the focus, so it has to be set before the key is pressed.
    set_focus(b);
    press_key(VK_SPACE);
    pump_until_idle();
  }
  WindowHandle parent = 0;
};

TEST_F(ButtonTest, StylesAnswerTheDialogManager) {
  struct Case {
    std::uint32_t style;
    LResult code;
  };
  // The automatic styles answer just as their manual counterparts do. A group box answers as a
  // static, since it takes no input.
  const Case cases[] = {
      {BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON}, {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
      {BS_CHECKBOX, DLGC_BUTTON},                          {BS_AUTOCHECKBOX, DLGC_BUTTON},
      {BS_3STATE, DLGC_BUTTON},                            {BS_RADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
      {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON}, {BS_GROUPBOX, DLGC_STATIC},
  };
  for (const auto& c : cases) {
    const WindowHandle b = make(c.style);
    EXPECT_EQ(send_message(b, WM_GETDLGCODE, 0, 0), c.code) << c.style;
    destroy_window(b);
  }
  const WindowHandle s = create_window("Static", "x", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, 60);
  EXPECT_EQ(send_message(s, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

TEST_F(ButtonTest, SetCheckKeepsToWhatTheStyleCanShow) {
  struct Case {
    std::uint32_t style;
    WParam set;
    LResult got;
  };
  // A two-state box given 2 settles on 1 instead of ignoring the message, while push buttons and
  // group boxes stay at 0 whatever they are given.
  const Case cases[] = {
      {BS_CHECKBOX, 1, 1}, {BS_CHECKBOX, 2, 1},   {BS_3STATE, 2, 2},     {BS_AUTO3STATE, 2, 2},
      {BS_RADIOBUTTON, 1, 1}, {BS_PUSHBUTTON, 1, 0}, {BS_GROUPBOX, 1, 0}, {BS_AUTOCHECKBOX, 0, 0},
  };
  for (const auto& c : cases) {
    const WindowHandle b = make(c.style);
    send_message(b, BM_SETCHECK, c.set, 0);
    EXPECT_EQ(send_message(b, BM_GETCHECK, 0, 0), c.got) << c.style << " " << c.set;
    EXPECT_EQ(send_message(b, BM_GETSTATE, 0, 0) & BST_CHECKMASK, c.got);
    destroy_window(b);
  }
}

TEST_F(ButtonTest, AutoButtonsChangeTheirOwnCheckOnClick) {
  const WindowHandle check = make(BS_AUTOCHECKBOX, 50);
  const WindowHandle tri = make(BS_AUTO3STATE, 51, "Three", {10, 40, 110, 60});
  const WindowHandle manual = make(BS_CHECKBOX, 52, "Manual", {10, 70, 110, 90});
  // Read after each round to record the whole cycle: from 0 the clicks lead to 1, 2 and back to 0.
  std::vector<LResult> tri_states;
  for (int i = 0; i < 3; ++i) {
    click(check, {5, 5});
    click(tri, {5, 5});
    click(manual, {5, 5});
    pump_until_idle();
    tri_states.push_back(send_message(tri, BM_GETCHECK, 0, 0));
  }
  EXPECT_EQ(send_message(check, BM_GETCHECK, 0, 0), 1);  // on, off, on
  EXPECT_EQ(tri_states, (std::vector<LResult>{1, 2, 0}));
  EXPECT_EQ(send_message(manual, BM_GETCHECK, 0, 0), 0);  // only its owner checks it
  EXPECT_EQ(notifications(52), (std::vector<std::uint16_t>{BN_CLICKED, BN_CLICKED, BN_CLICKED}));
}

TEST_F(ButtonTest, AutoRadioButtonsClearTheirGroupOnly) {
  // WS_GROUP starts a new group, which runs up to the next control that has it: A and B form one,
  // and C begins another.
  const WindowHandle a = make(BS_AUTORADIOBUTTON | WS_GROUP, 1, "A", {0, 0, 80, 20});
  const WindowHandle b = make(BS_AUTORADIOBUTTON, 2, "B", {0, 20, 80, 40});
  const WindowHandle c = make(BS_AUTORADIOBUTTON | WS_GROUP, 3, "C", {0, 40, 80, 60});
  // Created in order: child order is front first, so put each behind the last as dialogs do.
  set_window_pos(b, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  set_window_pos(c, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // C is checked beforehand so that a click which clears too much would be noticed.
  send_message(c, BM_SETCHECK, 1, 0);
  // A is checked by its own click first, so the 0 expected of it later can only come from the
  // click on B.
  click(a, {5, 5});
  pump_until_idle();
  click(b, {5, 5});
  pump_until_idle();
  EXPECT_EQ(send_message(a, BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(send_message(b, BM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(send_message(c, BM_GETCHECK, 0, 0), 1);  // another group
}

TEST_F(ButtonTest, ClicksOnlyWhenReleasedFromThePressedState) {
  const WindowHandle b = make(BS_PUSHBUTTON);
  // A release with no press before it (pressed elsewhere, released here): nothing.
  set_focus(b);
  mouse_up(b, {5, 5});
  pump_until_idle();
  EXPECT_TRUE(notifications().empty());
  // Pressed, dragged out (no longer shown pressed), released outside: nothing.
  mouse_down(b, {5, 5});
  pump_until_idle();
  EXPECT_TRUE(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // The capture keeps mouse messages coming to the button while the pointer is outside it, which
  // is how it learns of the drag out and the release.
  EXPECT_EQ(get_capture(), b);
  mouse_move(b, {200, 5});
  pump_until_idle();
  EXPECT_FALSE(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  mouse_up(b, {200, 5});
  pump_until_idle();
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(get_capture(), 0);
  // Dragged out and back in again: a click.
  mouse_down(b, {5, 5});
  // The moves are not pumped one at a time; the whole drag is worked through in order by the
  // single pump below.
  mouse_move(b, {200, 5});
  mouse_move(b, {6, 6});
  mouse_up(b, {6, 6});
  pump_until_idle();
  EXPECT_EQ(notifications(), std::vector<std::uint16_t>{BN_CLICKED});
  // A key-up of Space with no key-down before it: nothing.
  key_up(VK_SPACE);
  pump_until_idle();
  // The log is not cleared between steps, so from here on the totals matter: still one click from
  // the drag, then two with the Space press.
  EXPECT_EQ(notifications().size(), 1u);
  press_space(b);
  EXPECT_EQ(notifications().size(), 2u);
  // Space held while the focus leaves: the press is let go without a click.
  key_down(VK_SPACE);
  pump_until_idle();
  EXPECT_TRUE(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // The key-up that follows goes to the parent, so the button has to drop its pressed state when
  // it loses the focus.
  set_focus(parent);
  key_up(VK_SPACE);
  pump_until_idle();
  EXPECT_EQ(notifications().size(), 2u);
  EXPECT_FALSE(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

TEST_F(ButtonTest, StateAndStyleMessages) {
  const WindowHandle b = make(BS_PUSHBUTTON);
  send_message(b, BM_SETSTATE, 1, 0);
  EXPECT_EQ(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  send_message(b, BM_SETSTATE, 0, 0);
  EXPECT_EQ(send_message(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  set_focus(b);
  EXPECT_EQ(send_message(b, BM_GETSTATE, 0, 0) & BST_FOCUS, BST_FOCUS);
  send_message(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
  // The type is kept in the low bits of the window style, so it must be masked out before
  // comparing.
  EXPECT_EQ(get_style(b) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_TRUE(get_style(b) & WS_TABSTOP);  // only the type changes
  EXPECT_EQ(send_message(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  // A disabled button takes no clicks.
  enable_window(b, false);
  click(b, {5, 5});
  pump_until_idle();
  EXPECT_TRUE(notifications().empty());
}

TEST_F(ButtonTest, ControlTextMnemonicsAndBreaks) {
  struct Case {
    const char* text;
    std::uint8_t mnemonic;
  };
  // A doubled ampersand is a literal one and marks nothing, so the mnemonic of "Fish && &chips"
  // comes from the later single one. An ampersand at the very end has no character to mark. The
  // result is in upper case.
  const Case cases[] = {{"&Yes", 'Y'}, {"No &way", 'W'}, {"Fish && &chips", 'C'}, {"A&&B", 0}, {"End&", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(text_mnemonic(c.text), c.mnemonic) << c.text;
  DcHandle dc = create_screen_info_dc();
  select_object(dc, get_stock_object(SYSTEM_FONT));  // 8 × 16 cells
  // Six visible characters of 8 pixels make 48. With TEXT_NOPREFIX the ampersand is drawn too, and
  // seven make 56.
  EXPECT_EQ(draw_control_text(dc, "&Cancel", {0, 0, 200, 50}, TEXT_CALCRECT), (Rect{0, 0, 48, 16}));
  EXPECT_EQ(draw_control_text(dc, "&Cancel", {0, 0, 200, 50}, TEXT_CALCRECT | TEXT_NOPREFIX), (Rect{0, 0, 56, 16}));
  // Breaks at spaces to fit 10 characters; "\n" always breaks.
  EXPECT_EQ(draw_control_text(dc, "one two three four\nfive", {0, 0, 80, 200}, TEXT_CALCRECT | TEXT_WORDBREAK),
            (Rect{0, 0, 80, 48}));
  // Two characters are 16 wide, which leaves 84 of the 100 pixels; half of that puts the left edge
  // at 42.
  EXPECT_EQ(draw_control_text(dc, "ab", {0, 0, 100, 40}, TEXT_CALCRECT | TEXT_CENTER), (Rect{42, 0, 58, 16}));
  delete_dc(dc);
}

TEST_F(ButtonTest, StaticsDrawTheirKind) {
  const WindowHandle black = create_window("Static", "", WS_CHILD | WS_VISIBLE | SS_BLACKRECT, 0, 0, 20, 20, parent, 1);
  const WindowHandle frame = create_window("Static", "", WS_CHILD | WS_VISIBLE | SS_BLACKFRAME, 30, 0, 20, 20, parent, 2);
  const WindowHandle icon = create_window("Static", "#32515", WS_CHILD | WS_VISIBLE | SS_ICON, 60, 0, 5, 5, parent, 3);
  const WindowHandle text = create_window("Static", "&Label", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 30, 80, 16, parent, 4);
  pump_until_idle();
  EXPECT_EQ(get_client_rect(icon), (Rect{0, 0, 32, 32}));  // an icon sizes itself
  // Coordinates are relative to the control's own client area. The device context is released
  // after each read so that none is left held.
  const auto pixel = [](WindowHandle h, int x, int y) {
    DcHandle dc = get_dc(h);
    ColorRef c = get_pixel(dc, x, y);
    release_dc(h, dc);
    return c;
  };
  EXPECT_EQ(pixel(black, 10, 10), rgb(0, 0, 0));
  EXPECT_EQ(pixel(frame, 0, 10), rgb(0, 0, 0));
  EXPECT_EQ(pixel(frame, 10, 10), rgb(255, 255, 255));
  EXPECT_EQ(pixel(icon, 16, 16), rgb(255, 255, 0));  // the exclamation's yellow
  // The mnemonic's underline lies under the first character, one pixel below the baseline.
  bool underlined = false;
  // Column 3 lies in the first 8-pixel cell and column 10 in the second. A row that is black in
  // one but not the other is an underline below the first character only.
  for (int y = 12; y < 16; ++y)
    if (pixel(text, 3, y) == rgb(0, 0, 0) && pixel(text, 10, y) != rgb(0, 0, 0)) underlined = true;
  EXPECT_TRUE(underlined);
  // An icon can be given by its IDI_ name or by "#" and its number; an unknown name gives 0.
  EXPECT_EQ(system_icon_from_name("IDI_QUESTION"), IDI_QUESTION);
  EXPECT_EQ(system_icon_from_name("#32513"), IDI_HAND);
  EXPECT_EQ(system_icon_from_name("LOCK"), 0);
}

}  // namespace
}  // namespace z5::platform
