/*
 * Builds dialogs from templates and drives them by scheduled keys and clicks, then checks their
 * layout, focus, buttons and results, and does the same for drawn message boxes. Most tests share
 * one template and a procedure that records commands and ends the dialog. dialog_box() and the
 * message boxes run their own loop and block, so input has to be scheduled before the call. A
 * dialog from create_dialog() depends on the test to pump messages, and is hidden when it ends,
 * not destroyed.
 */
#include "platform/ui/dialog.h"

#include <filesystem>

#include "platform/ui/msgbox.h"
#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

// For controls that Tab can stop at; the label, the group box and two of the radio buttons go
// without it.
constexpr std::uint32_t kTab = WS_VISIBLE | WS_TABSTOP;
constexpr std::uint16_t kName = 10, kCheck = 11, kGroup = 12, kRed = 13, kGreen = 14, kBlue = 15, kHelp = 16;

// The order matters, as it is both child order and tab order. The label comes right before the
// check box so that its mnemonic leads there. WS_GROUP on Red opens the radio group and on OK
// closes it, which keeps the arrow keys within the three colours.
constexpr DialogItemTemplate kItems[] = {
    {"Static", "&Name:", kName, WS_VISIBLE | SS_LEFT, 8, 8, 40, 8},
    {"Button", "&Check me", kCheck, kTab | BS_AUTOCHECKBOX, 8, 20, 80, 10},
    {"Button", "Colour", kGroup, WS_VISIBLE | BS_GROUPBOX, 4, 34, 100, 46},
    {"Button", "&Red", kRed, kTab | WS_GROUP | BS_AUTORADIOBUTTON, 10, 44, 60, 10},
    {"Button", "&Green", kGreen, WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 54, 60, 10},
    {"Button", "&Blue", kBlue, WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 64, 60, 10},
    {"Button", "OK", IDOK, kTab | WS_GROUP | BS_DEFPUSHBUTTON, 130, 8, 44, 14},
    {"Button", "Cancel", IDCANCEL, kTab | BS_PUSHBUTTON, 130, 26, 44, 14},
    {"Button", "&Help", kHelp, kTab | BS_PUSHBUTTON, 130, 44, 44, 14},
};

// Positions and sizes are in dialog units, not pixels. Passing 0 for extra leaves out WS_VISIBLE
// and builds the dialog hidden.
DialogTemplate test_template(std::uint32_t extra = WS_VISIBLE) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | extra;
  t.x = 20;
  t.y = 10;
  t.cx = 184;
  t.cy = 88;
  t.caption = "Test Dialog";
  t.items = kItems;
  return t;
}

// Clears the dialog and message box state on both sides of each test, so base units, queued
// answers and the like do not carry over.
class DialogTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset_dialog_state();
    reset_msgbox_state();
  }
  void TearDown() override {
    // The reverse of SetUp: the state built on top of the windows goes before the fixture takes
    // down the windows themselves.
    reset_dialog_state();
    reset_msgbox_state();
    WindowFixture::TearDown();
  }

  // A procedure that records its WM_COMMANDs and ends the dialog on the three closing ids.
  DialogProc ending_proc() {
    // The procedure writes to the fixture through this, so a dialog that uses it must not outlive
    // the test.
    return [this](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> LResult {
      // wparam is the control about to get the focus and lparam the creator's parameter. Returning
      // 1 accepts that focus.
      if (m == WM_INITDIALOG) {
        init_focus = w;
        init_param = l;
        return 1;
      }
      if (m == WM_COMMAND) {
        // Recorded ahead of the test for closing ids, so the command that ends the dialog is in
        // the list too.
        commands.push_back(w);
        if (w == IDOK || w == IDCANCEL || w == kHelp) end_dialog(h, w);
        return 1;
      }
      return 0;
    };
  }

  WindowHandle init_focus = 0;
  LParam init_param = 0;
  std::vector<WParam> commands;
};

TEST_F(DialogTest, TemplateBuildsControlsInOrderAtDialogUnits) {
  const WindowHandle owner = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {100, 50, 700, 550});
  const WindowHandle d = create_dialog(test_template(), owner, ending_proc(), 77);
  ASSERT_NE(d, 0);
  EXPECT_EQ(get_class_name(d), "Dialog");
  EXPECT_EQ(get_window_text(d), "Test Dialog");
  // Template order is child order.
  std::vector<std::uint16_t> ids;
  // Walks the siblings from the first child on, which shows the order that the template gave them.
  for (WindowHandle c = get_window(d, GW_CHILD); c; c = get_window(c, GW_HWNDNEXT)) ids.push_back(get_dlg_ctrl_id(c));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{kName, kCheck, kGroup, kRed, kGreen, kBlue, IDOK, IDCANCEL, kHelp}));
  // The System font's cell is 8 × 16: a dialog unit is 2 pixels each way.
  EXPECT_EQ(get_dialog_base_units(), (Size{8, 16}));
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height: 184 * 8 / 4 = 368 and 88 * 16 / 8 = 176.
  EXPECT_EQ(get_client_rect(d), (Rect{0, 0, 368, 176}));
  const Point origin = client_to_screen(d, {0, 0});
  const Rect ok = get_window_rect(get_dlg_item(d, IDOK));
  // Taking off the client origin turns screen coordinates into the dialog's own. OK at 130,8 with
  // size 44 by 14 becomes 260,16 to 348,44.
  EXPECT_EQ(ok.offset(-origin.x, -origin.y), (Rect{260, 16, 348, 44}));
  // Placed relative to the owner's client area, the frame around the template's client size.
  const Point owner_origin = client_to_screen(owner, {0, 0});
  // The template's position 20,10 comes to 40,20 pixels.
  EXPECT_EQ(get_window_rect(d).left, owner_origin.x + 40);
  EXPECT_EQ(get_window_rect(d).top, owner_origin.y + 20);
  // The label comes first but is no tab stop, so the focus starts on the check box.
  EXPECT_EQ(init_focus, get_dlg_item(d, kCheck));
  EXPECT_EQ(init_param, 77);
  EXPECT_EQ(get_focus(), get_dlg_item(d, kCheck));
  // The answer packs two values: the default button's id in the low word and the flag that there
  // is one in the high word.
  EXPECT_EQ(loword(send_message(d, DM_GETDEFID, 0, 0)), IDOK);
  EXPECT_EQ(hiword(send_message(d, DM_GETDEFID, 0, 0)), DC_HASDEFID);
  EXPECT_TRUE(is_dialog(d));
}

TEST_F(DialogTest, DialogUnitsRoundToNearestPixel) {
  struct Case {
    Size base;
    Rect units, pixels;
  };
  const Case cases[] = {
      {{8, 16}, {1, 1, 3, 3}, {2, 2, 6, 6}},
      {{7, 12}, {1, 1, 3, 3}, {2, 2, 5, 5}},      // 1.75 → 2, 1.5 → 2, 5.25 → 5, 4.5 → 5
      {{7, 12}, {-1, -10, 0, 0}, {-2, -15, 0, 0}},  // rounding is symmetric about zero
      {{6, 13}, {4, 8, 40, 16}, {6, 13, 60, 26}},
  };
  for (const auto& c : cases) {
    set_dialog_base_units(c.base);
    EXPECT_EQ(dialog_units_to_pixels(c.units), c.pixels) << c.base.cx << "x" << c.base.cy;
  }
  set_dialog_base_units({7, 12});
  const WindowHandle d = create_dialog(test_template(0), 0, {});
  Rect r{4, 8, 8, 16};
  // Sets other units after the dialog was made. With its own 7 by 12, the rectangle 4,8,8,16 maps
  // to 7,12,14,24; units of 8 by 16 would give 8,16,16,32.
  set_dialog_base_units({0, 0});  // the dialog keeps the units it was made with
  map_dialog_rect(d, r);
  EXPECT_EQ(r, (Rect{7, 12, 14, 24}));
}

TEST_F(DialogTest, AMissingControlClassFailsTheWholeDialog) {
  const DialogItemTemplate items[] = {{"Button", "OK", IDOK, kTab, 0, 0, 40, 14},
                                      {"NoSuchClass", "", 5, WS_VISIBLE, 0, 20, 40, 14}};
  DialogTemplate t = test_template();
  t.items = items;
  EXPECT_EQ(create_dialog(t, 0, {}), 0);
  // The OK button precedes the bad item, so this shows that what had been built is taken down
  // again.
  EXPECT_TRUE(list_windows().empty());
  // The modal call reports failure as -1, which cannot be mistaken for a button's id.
  EXPECT_EQ(dialog_box(t, 0, {}), -1);
}

TEST_F(DialogTest, ModalDialogIsNavigatedByTheKeyboard) {
  const WindowHandle owner = top();
  std::vector<std::string> seen;
  WindowHandle dlg = 0;
  // Puts the dialog's state into one line: the id with the focus, the ids that are checked, then
  // which push button has the default style. "15 15 defOK" reads as focus on Blue, Blue checked,
  // OK the default.
  const auto note = [&] {
    dlg = get_active_window();
    std::string s = std::to_string(focus_id());
    for (std::uint16_t id : {kCheck, kRed, kGreen, kBlue})
      if (is_dlg_button_checked(dlg, id)) s += " " + std::to_string(id);
    if ((get_style(get_dlg_item(dlg, IDOK)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) s += " defOK";
    if ((get_style(get_dlg_item(dlg, IDCANCEL)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) s += " defCancel";
    seen.push_back(s);
  };
  // A step pairs input with a look at the result. This one presses nothing and records the state
  // at opening; all steps are set up in advance because dialog_box() blocks.
  step([] {}, [&] {
    note();
    EXPECT_FALSE(is_window_enabled(owner));
  });
  // Tab only moves the focus to Red, so its id appears once in the record; the arrow keys also
  // select.
  step([] { press_key(VK_TAB); }, note);              // into the radio group: Red
  step([] { press_key(VK_DOWN); }, note);             // Green, selected
  step([] { press_key(VK_DOWN); }, note);             // Blue
  step([] { press_key(VK_DOWN); }, note);             // wraps to Red
  step([] { press_key(VK_UP); }, note);               // back to Blue
  step([] { press_key(VK_TAB); }, note);              // OK
  step([] { press_key(VK_TAB); }, note);              // Cancel becomes the default
  step([] { press_key(VK_TAB, kShift); }, note);      // OK
  // Entering a radio group by Tab goes to its checked button, here Blue, and not to the first one.
  step([] { press_key(VK_TAB, kShift); }, note);      // the group again, at its checked button
  step([] { press_key('C', kAlt); }, note);           // Alt+C: focus and check
  step([] { press_key(VK_SPACE); }, note);            // Space unchecks
  // Two moves in one step, so Blue itself leaves no record.
  step([] { press_key(VK_TAB); press_key(VK_TAB); }, note);  // Blue, then OK
  step([] { press_key('G'); }, note);                 // a letter on a button is a mnemonic
  step([] { press_key('N', kAlt); }, note);           // a label's mnemonic: the control after it
  step([] { press_key(VK_RETURN); });                 // the default button
  const int result = dialog_box(test_template(), owner, ending_proc());
  EXPECT_EQ(result, IDOK);
  // The default follows the focus between push buttons: "2 15 defCancel" has the focus on Cancel,
  // and back on OK the default returns. In the last entry Alt+N has moved the focus to the check
  // box without checking it, unlike the check box's own mnemonic.
  const std::vector<std::string> expected = {
      "11 defOK",    "13 defOK",    "14 14 defOK", "15 15 defOK", "13 13 defOK",
      "15 15 defOK", "1 15 defOK",  "2 15 defCancel", "1 15 defOK", "15 15 defOK",
      "11 11 15 defOK", "11 15 defOK", "1 15 defOK", "14 14 defOK", "11 14 defOK"};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(is_window(dlg));
  EXPECT_TRUE(is_window_enabled(owner));
  EXPECT_EQ(get_active_window(), owner);
}

TEST_F(DialogTest, EnterEscapeAndCloseChooseTheirCommands) {
  struct Case {
    const char* what;
    std::function<void()> keys;
    int result;
  };
  // The focus starts on the check box. Three Tabs go to Red, OK and Cancel, so Enter then presses
  // Cancel and not the template's default.
  const Case cases[] = {
      {"enter on a check box: the default button", [] { press_key(VK_RETURN); }, IDOK},
      {"escape", [] { press_key(VK_ESCAPE); }, IDCANCEL},
      {"enter on a focused push button", [] { press_key(VK_TAB); press_key(VK_TAB); press_key(VK_TAB);
                                               press_key(VK_RETURN); }, IDCANCEL},
      {"Alt+H clicks Help", [] { press_key('H', kAlt); }, kHelp},
      {"Alt+F4 closes: IDCANCEL", [] { press_key(VK_F4, kAlt); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    schedule_input(10, c.keys);
    EXPECT_EQ(dialog_box(test_template(), 0, ending_proc()), c.result) << c.what;
    EXPECT_TRUE(list_windows().empty()) << c.what;
  }
}

TEST_F(DialogTest, DisabledDefaultButtonIgnoresEnter) {
  DialogProc base = ending_proc();
  // Wraps the recording procedure: OK is disabled during initialisation, and messages still pass
  // on to the original.
  DialogProc proc = [&](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> LResult {
    if (m == WM_INITDIALOG) enable_dlg_item(h, IDOK, false);
    return base(h, m, w, l);
  };
  schedule_input(10, [] { press_key(VK_RETURN); });
  // Ends the dialog after the Enter that should do nothing. Without it the modal loop would have
  // no way out.
  schedule_input(20, [] { press_key(VK_ESCAPE); });
  EXPECT_EQ(dialog_box(test_template(), 0, proc), IDCANCEL);
  // One entry only: the Enter was dropped without even a command to the procedure.
  EXPECT_EQ(commands, std::vector<WParam>{IDCANCEL});
}

TEST_F(DialogTest, ClicksToggleChecksAndSelectRadios) {
  const WindowHandle d = create_dialog(test_template(), 0, ending_proc());
  pump_until_idle();
  // Gives the centre in the control's own client coordinates, which is what the mouse helpers are
  // passed together with the control.
  const auto centre = [&](std::uint16_t id) {
    const Rect r = get_client_rect(get_dlg_item(d, id));
    return Point{r.width() / 2, r.height() / 2};
  };
  click(get_dlg_item(d, kCheck), centre(kCheck));
  pump_until_idle();
  EXPECT_EQ(is_dlg_button_checked(d, kCheck), 1);
  // Blue is checked first so that the click on Red has something to clear.
  click(get_dlg_item(d, kBlue), centre(kBlue));
  pump_until_idle();
  click(get_dlg_item(d, kRed), centre(kRed));
  pump_until_idle();
  EXPECT_EQ(is_dlg_button_checked(d, kRed), 1);
  EXPECT_EQ(is_dlg_button_checked(d, kBlue), 0);
  EXPECT_EQ(get_focus(), get_dlg_item(d, kRed));
  click(get_dlg_item(d, kCheck), centre(kCheck));
  pump_until_idle();
  EXPECT_EQ(is_dlg_button_checked(d, kCheck), 0);
  // Pressed on OK, dragged off and released: no click.
  const WindowHandle ok = get_dlg_item(d, IDOK);
  mouse_down(ok, centre(IDOK));
  // The point lies above and to the left of the button. The move and the release are still sent to
  // OK, as they would be while it has the mouse captured.
  mouse_move(ok, {-30, -30});
  mouse_up(ok, {-30, -30});
  pump_until_idle();
  EXPECT_FALSE(dialog_result(d));
  click(ok, centre(IDOK));
  pump_until_idle();
  EXPECT_EQ(dialog_result(d), IDOK);
  EXPECT_FALSE(is_window_visible(d));  // a modeless dialog is hidden, not destroyed
  EXPECT_TRUE(is_window(d));
}

TEST_F(DialogTest, ModelessDialogRunsInTheProgramsLoop) {
  const WindowHandle main = top();
  const WindowHandle d = create_dialog(test_template(), main, ending_proc());
  ASSERT_NE(d, 0);
  int for_dialog = 0, for_others = 0;
  schedule_input(10, [] { press_key(VK_TAB); });
  schedule_input(20, [&] { post_message(main, WM_USER + 5, 0, 0); });
  schedule_input(30, [] { press_key(VK_ESCAPE); });
  // The loop body belongs to the program here, so it must hand messages to the dialog itself and
  // decide when to stop.
  const bool returned = run_loop([&] {
    Message m;
    while (get_message(m)) {
      // Asked first, because a message it accepts has already been processed. Dispatching it as
      // well would deliver it twice.
      if (is_dialog_message(d, m)) {
        ++for_dialog;
      } else {
        ++for_others;
        translate_message(m);
        dispatch_message(m);
      }
      // Looked at after each message: ending a modeless dialog only sets its result and hides it,
      // so the loop has to notice for itself.
      if (dialog_result(d)) return;
    }
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(dialog_result(d), IDCANCEL);
  EXPECT_GT(for_dialog, 0);
  EXPECT_GE(for_others, 1);
  EXPECT_EQ(entries(WM_USER + 5).size(), 1u);  // the main window's message reached it
  EXPECT_EQ(commands, std::vector<WParam>{IDCANCEL});
}

TEST_F(DialogTest, ItemCallsReadAndWriteControls) {
  // No procedure is given; the item calls work on the controls directly and need none.
  const WindowHandle d = create_dialog(test_template(), 0, {});
  EXPECT_TRUE(set_dlg_item_text(d, kName, "Label"));
  EXPECT_EQ(get_dlg_item_text(d, kName), "Label");
  EXPECT_FALSE(set_dlg_item_text(d, 999, "x"));
  EXPECT_TRUE(set_dlg_item_int(d, kName, -12, true));
  EXPECT_EQ(get_dlg_item_text(d, kName), "-12");
  // The value is taken as a 16-bit number, so -1 written as unsigned comes out as 65535.
  EXPECT_TRUE(set_dlg_item_int(d, kName, -1, false));
  EXPECT_EQ(get_dlg_item_text(d, kName), "65535");
  struct IntCase {
    const char* text;
    bool is_signed;
    std::optional<int> value;
  };
  // Reading gives nullopt unless the whole text is a number that fits 16 bits. Spaces around it
  // are accepted and so is a plus sign, but a letter at the end is not. 32768 is one over the
  // signed limit of 32767, and 70000 is over the unsigned one of 65535.
  const IntCase ints[] = {{"  42 ", false, 42}, {"-5", true, -5},       {"-5", false, std::nullopt},
                          {"70000", false, std::nullopt}, {"32768", true, std::nullopt}, {"65535", false, 65535},
                          {"12a", false, std::nullopt},   {"", false, std::nullopt},     {"+7", true, 7}};
  for (const auto& c : ints) {
    set_dlg_item_text(d, kName, c.text);
    EXPECT_EQ(get_dlg_item_int(d, kName, c.is_signed), c.value) << '"' << c.text << '"';
  }
  EXPECT_TRUE(check_dlg_button(d, kCheck, 1));
  EXPECT_EQ(is_dlg_button_checked(d, kCheck), 1);
  // The first two ids give the range and the third the button to check; the others in the range
  // are cleared, as the second call shows for Green.
  EXPECT_TRUE(check_radio_button(d, kRed, kBlue, kGreen));
  EXPECT_EQ(is_dlg_button_checked(d, kGreen), 1);
  EXPECT_TRUE(check_radio_button(d, kRed, kBlue, kBlue));
  EXPECT_EQ(is_dlg_button_checked(d, kGreen), 0);
  EXPECT_EQ(is_dlg_button_checked(d, kBlue), 1);
  EXPECT_TRUE(enable_dlg_item(d, kHelp, false));
  EXPECT_FALSE(is_window_enabled(get_dlg_item(d, kHelp)));
  EXPECT_TRUE(show_dlg_item(d, kHelp, false));
  EXPECT_FALSE(get_style(get_dlg_item(d, kHelp)) & WS_VISIBLE);
  // Hidden and disabled controls drop out of the tab order.
  EXPECT_EQ(get_next_dlg_tab_item(d, get_dlg_item(d, IDCANCEL), false), get_dlg_item(d, kCheck));
  // With Help out of the order Cancel is the last stop, so going backwards from the first stop
  // wraps round to it.
  EXPECT_EQ(get_next_dlg_tab_item(d, get_dlg_item(d, kCheck), true), get_dlg_item(d, IDCANCEL));
  EXPECT_EQ(send_dlg_item_message(d, kBlue, BM_GETCHECK, 0, 0), 1);
}

TEST_F(DialogTest, SetDefIdMovesTheThickBorder) {
  const WindowHandle d = create_dialog(test_template(), 0, {});
  EXPECT_EQ(send_message(d, DM_SETDEFID, IDCANCEL, 0), 1);
  EXPECT_EQ(loword(send_message(d, DM_GETDEFID, 0, 0)), IDCANCEL);
  // The style is exchanged along with the id: exactly one of the two buttons carries the default
  // border.
  EXPECT_EQ(get_style(get_dlg_item(d, IDCANCEL)) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(get_style(get_dlg_item(d, IDOK)) & BS_TYPEMASK, BS_PUSHBUTTON);
  schedule_input(10, [] { press_key(VK_RETURN); });
  run_loop([&] {
    Message m;
    while (get_message(m)) {
      if (!is_dialog_message(d, m)) {
        translate_message(m);
        dispatch_message(m);
      }
    }
  });
  EXPECT_EQ(commands, std::vector<WParam>{});  // no procedure: nobody records, but nothing breaks
}

TEST_F(DialogTest, CloseIsCancel) {
  const WindowHandle d = create_dialog(test_template(), 0, ending_proc());
  // Closing is turned into the Cancel command, so the procedure needs no case of its own for
  // WM_CLOSE. The window remains because the dialog is modeless.
  send_message(d, WM_CLOSE, 0, 0);
  EXPECT_EQ(commands, std::vector<WParam>{IDCANCEL});
  EXPECT_TRUE(is_window(d));
}

TEST_F(DialogTest, DrawnDialogLooksLikeItsTemplate) {
  const z5::testing::TempDir shots;
  const WindowHandle d = create_dialog(test_template(), 0, ending_proc());
  check_radio_button(d, kRed, kBlue, kGreen);
  check_dlg_button(d, kCheck, 1);
  pump_until_idle();
  // The picture is written but not compared; the pixel checks that follow are what judge the
  // drawing.
  ASSERT_TRUE(save_screen(shots.file("dialog.png")));
  // The default button's border is two pixels thick, the other's one.
  const WindowHandle ok = get_dlg_item(d, IDOK), cancel = get_dlg_item(d, IDCANCEL);
  DcHandle okdc = get_dc(ok), cdc = get_dc(cancel);
  // Halfway down, the row crosses the straight left border and stays clear of the corners.
  const int mid = get_client_rect(ok).height() / 2;
  EXPECT_EQ(get_pixel(okdc, 1, mid), rgb(0, 0, 0));
  EXPECT_EQ(get_pixel(cdc, 0, mid), rgb(0, 0, 0));
  EXPECT_NE(get_pixel(cdc, 1, mid), rgb(0, 0, 0));
  // The dialog's face is the window colour.
  DcHandle ddc = get_dc(d);
  // The items begin at least 4 units, or 8 pixels, from the edges, so at 2,2 only the dialog's
  // background can show.
  EXPECT_EQ(get_pixel(ddc, 2, 2), get_sys_color(COLOR_WINDOW));
  release_dc(ok, okdc);
  release_dc(cancel, cdc);
  release_dc(d, ddc);
  // The focus on Cancel makes it the default while it has it; Help held down.
  set_dialog_focus(d, cancel);
  // Draws Help as pressed without a click, so no command is sent.
  send_dlg_item_message(d, kHelp, BM_SETSTATE, 1, 0);
  enable_dlg_item(d, kBlue, false);
  pump_until_idle();
  EXPECT_EQ(get_style(ok) & BS_TYPEMASK, BS_PUSHBUTTON);
  ASSERT_TRUE(save_screen(shots.file("focus.png")));
}

class DrawnMessageBoxTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // Must follow the base SetUp, which resets the message box state.
    use_drawn_message_boxes(true);
  }
  // Looks for the label as stored, with its ampersand, and gives 0 when no button has it.
  WindowHandle button(const char* label) {
    for (const auto& w : list_windows())
      if (w.class_name == "Button" && w.text == label) return w.hwnd;
    return 0;
  }
};

TEST_F(DrawnMessageBoxTest, AnsweredByKeys) {
  struct Case {
    unsigned style;
    std::function<void()> keys;
    int answer;
  };
  // MB_DEFBUTTON2 makes No the default, so Enter gives IDNO. In the Yes/No box Esc is ignored and
  // the Enter after it takes Yes. In the OK/Cancel box one Tab moves from OK to Cancel before
  // Enter.
  const Case cases[] = {
      {MB_YESNOCANCEL | MB_ICONQUESTION, [] { press_key('N'); }, IDNO},
      {MB_YESNOCANCEL | MB_ICONQUESTION, [] { press_key(VK_ESCAPE); }, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, [] { press_key(VK_RETURN); }, IDNO},
      {MB_YESNO, [] { press_key(VK_ESCAPE); press_key(VK_RETURN); }, IDYES},  // no Esc button
      {MB_OK | MB_ICONEXCLAMATION, [] { press_key(VK_ESCAPE); }, IDOK},
      {MB_OKCANCEL, [] { press_key(VK_TAB); press_key(VK_RETURN); }, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONSTOP, [] { press_key('I', kAlt); }, IDIGNORE},
  };
  for (const auto& c : cases) {
    schedule_input(10, c.keys);
    EXPECT_EQ(message_box("Save the changes?", "Zelpa 5", c.style), c.answer) << c.style;
    EXPECT_TRUE(list_windows().empty());
  }
  // One log entry for each box shown.
  EXPECT_EQ(message_box_log().size(), std::size(cases));
}

TEST_F(DrawnMessageBoxTest, AnsweredByAClickAndDrawn) {
  const z5::testing::TempDir shots;
  const WindowHandle owner = top();
  // Runs inside the box's own loop, the only time when the owner's disabled state and the box's
  // buttons can be seen.
  schedule_input(10, [&] {
    EXPECT_FALSE(is_window_enabled(owner));
    EXPECT_TRUE(save_screen(shots.file("msgbox.png")));
    const WindowHandle no = button("&No");
    ASSERT_NE(no, 0);
    click(no, {5, 5});
  });
  EXPECT_EQ(message_box("The file has changed.\nSave the changes?", "Zelpa 5", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
  EXPECT_TRUE(is_window_enabled(owner));
  EXPECT_TRUE(std::filesystem::exists(shots.file("msgbox.png")));
}

// The numbered message dialogs' small box: no icon, the text in control 900, the buttons in a
// column at its right, the answers taken by Esc (No has Cancel's id), Enter and queued
// answers alike; a text longer than the box holds makes it taller.
TEST_F(DrawnMessageBoxTest, ANumberedDialogsSmallBoxHasItsButtonsInAColumn) {
  const WindowHandle owner = top();
  std::string long_text;
  // Makes 1100 characters, far more than the small box holds.
  for (int i = 0; i < 100; ++i) long_text += "many words ";
  struct Case {
    std::string text;
    std::function<void()> keys;  // none: the answer is queued before the box comes up
    int expected;
  };
  const Case cases[] = {
      {"Delete current record. Are you sure ?", [] { press_key(VK_ESCAPE); }, 2},
      {"Delete current record. Are you sure ?", [] { press_key(VK_RETURN); }, 1},
      {"Delete current record. Are you sure ?", nullptr, 2},
      {long_text, [] { press_key(VK_RETURN); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    MessageBoxRequest r;
    r.text = c.text;
    r.buttons = {{"YES", 1}, {"NO", 2}};
    // Esc gives 2, so it answers NO, while Enter takes the first button, YES, with 1.
    r.escape_id = 2;
    // An icon is requested on purpose: this layout leaves it out, and the count of icons below
    // must be 0.
    r.icon = MessageIcon::question;
    r.layout = 1;
    r.numbered = true;
    r.owner = owner;
    // Without keys the queued answer ends the box by itself. There is no moment to measure it, so
    // only the result is checked and that the owner alone is left.
    if (!c.keys) {
      queue_message_box_answer(MessageBoxAnswer::press(2));
      EXPECT_EQ(show_message_box(r), c.expected);
      EXPECT_EQ(list_windows().size(), 1u);
      continue;
    }
    std::vector<WindowListing> windows;
    Rect client;
    // The windows are listed while the box is up, before the keys that close it; afterwards there
    // would be nothing to measure.
    schedule_input(10, [&] {
      windows = list_windows();
      for (const auto& w : windows)
        if (w.depth == 0 && w.hwnd != owner) client = get_client_rect(w.hwnd);
      c.keys();
    });
    EXPECT_EQ(show_message_box(r), c.expected);
    const WindowListing* text = nullptr;
    std::vector<WindowListing> buttons;
    int icons = 0;
    // Depth 1 means a direct child of a top-level window. The owner has no children, so these are
    // the box's parts, and whatever is neither the text nor a button counts as an icon.
    for (const auto& w : windows) {
      if (w.depth != 1) continue;
      if (w.id == 900) text = &w;
      else if (w.class_name == "Button") buttons.push_back(w);
      else ++icons;
    }
    ASSERT_NE(text, nullptr) << describe_windows();
    EXPECT_EQ(icons, 0);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].id, 1);
    EXPECT_EQ(buttons[1].id, 2);
    EXPECT_EQ(buttons[0].rect.left, buttons[1].rect.left);
    // Same left edge and a gap in between: the second button stands wholly below the first.
    EXPECT_GT(buttons[1].rect.top, buttons[0].rect.bottom);
    EXPECT_GE(buttons[0].rect.left, text->rect.right);
    const Size base = get_dialog_base_units();
    // The client area is 220 units wide, or 440 pixels at a base width of 8. Its usual height of
    // 30 units is 60 pixels at a base height of 16.
    EXPECT_EQ(client.width(), 220 * base.cx / 4);
    // Separates the short question from the 1100 characters, for which the box must grow in height
    // while its width stays the same.
    if (c.text.size() < 100) {
      EXPECT_EQ(client.height(), 30 * base.cy / 8);
    } else {
      EXPECT_GT(client.height(), 30 * base.cy / 8);
    }
    // Above the owner's bottom, unless that would take it off the top of the screen.
    const Rect box = windows.front().rect;
    // The box is placed with its bottom 10 pixels above the owner's. If its height exceeds the
    // room from there to the top of the screen, it starts at 0 instead.
    if (box.bottom - box.top <= get_window_rect(owner).bottom - 10) {
      EXPECT_EQ(box.bottom, get_window_rect(owner).bottom - 10);
    } else {
      EXPECT_EQ(box.top, 0);
    }
  }
}

TEST_F(DrawnMessageBoxTest, HeadlessAgainWhenSwitchedOff) {
  use_drawn_message_boxes(false);
  // With drawing off the answer comes straight from the queue, so no input is scheduled.
  queue_message_box_answer(MessageBoxAnswer::press(IDNO));
  EXPECT_EQ(message_box("x", "y", MB_YESNO), IDNO);
  EXPECT_TRUE(list_windows().empty());
}

}  // namespace
}  // namespace z5::platform
