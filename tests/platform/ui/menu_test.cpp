/*
 * Drives the menu functions through a real window with a File and Edit bar, and checks the
 * messages its owner receives. Input is queued first, and the menu loop then runs while the test
 * pumps, so anything that must be seen or clicked with a popup open is done from a scheduled
 * callback. The window's handler passes messages to menu_default_proc, and some tests replace it
 * to change a menu or answer a message midway. Expectations are read from the fixture's log, which
 * has to be cleared between separate runs within one test.
 */
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

class MenuTest : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset_menu_state();
    // The result in r counts only when menu_default_proc returns true. Otherwise nullopt leaves
    // the message to the default window procedure.
    handler = [](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> std::optional<LResult> {
      LResult r = 0;
      if (menu_default_proc(h, m, w, l, r)) return r;
      return std::nullopt;
    };
    bar = create_menu();
    file = create_popup_menu();
    edit = create_popup_menu();
    // The tests address items by position as well as by id, so the order matters. File holds Open
    // (0), greyed Save (1), the separator (2) and Exit (3); Edit holds Cut (0) and Copy (1). On
    // the bar, File is 0 and Edit is 1.
    ASSERT_TRUE(append_menu(file, MF_STRING, 101, "&Open..."));
    ASSERT_TRUE(append_menu(file, MF_STRING | MF_GRAYED, 102, "&Save\tCtrl+S"));
    ASSERT_TRUE(append_menu(file, MF_SEPARATOR, 0, ""));
    ASSERT_TRUE(append_menu(file, MF_STRING, 103, "E&xit"));
    ASSERT_TRUE(append_menu(edit, MF_STRING, 201, "Cu&t\tShift+Del"));
    ASSERT_TRUE(append_menu(edit, MF_STRING, 202, "&Copy\tCtrl+Ins"));
    ASSERT_TRUE(append_menu(bar, MF_POPUP, file, "&File"));
    ASSERT_TRUE(append_menu(bar, MF_POPUP, edit, "&Edit"));
    win = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(set_menu(win, bar));
    // Messages from creating the window and attaching the bar are drained and dropped here, so the
    // logs of the tests start empty.
    pump_until_idle();
    log.clear();
  }
  void TearDown() override {
    reset_menu_state();
    WindowFixture::TearDown();
  }

  std::vector<WParam> commands() const {
    std::vector<WParam> out;
    for (const auto& e : entries(WM_COMMAND)) out.push_back(e.wparam);
    return out;
  }
  Point center(const Rect& r) const { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // Clicks a bar title, then (once the popup shows) an item of `popup`.
  void click_title_then_item(int title, MenuHandle popup, int item) {
    // The title's rectangle is relative to the window, whereas popup_item_rect gives screen
    // coordinates for the queued mouse events. The item is looked up in the callback because the
    // popup has a place on the screen only while it is shown.
    click_frame(win, center(menu_bar_item_rect(win, title)));
    schedule_input(10, [=, this] {
      const Point p = center(popup_item_rect(popup, item));
      queue_mouse_button(MouseButton::left, true, p);
      queue_mouse_button(MouseButton::left, false, p);
    });
    pump_until_idle();
  }

  // The popups belong to the bar once they are appended. Destroying the bar ends their lives too,
  // and these handles then go stale.
  MenuHandle bar = 0, file = 0, edit = 0;
  WindowHandle win = 0;
};

TEST_F(MenuTest, BuildingAndQueryingItems) {
  EXPECT_EQ(get_menu(win), bar);
  EXPECT_EQ(get_menu_item_count(bar), 2);
  EXPECT_EQ(get_sub_menu(bar, 1), edit);
  EXPECT_EQ(get_menu_item_id(bar, 0), 0xFFFF);  // a popup has no command
  EXPECT_EQ(get_menu_item_id(file, 3), 103);
  EXPECT_EQ(get_menu_item_id(file, 2), 0);  // separator
  // By command the search goes into the popups.
  EXPECT_EQ(get_menu_state(bar, 102, MF_BYCOMMAND), static_cast<int>(MF_GRAYED));
  EXPECT_EQ(get_menu_state(bar, 0, MF_BYPOSITION) >> 8, 4);  // File holds four items
  EXPECT_EQ(get_menu_string(bar, 202, MF_BYCOMMAND), "&Copy\tCtrl+Ins");
  EXPECT_EQ(get_menu_state(bar, 999, MF_BYCOMMAND), -1);

  // With New at 1, File reads Open, New, Save, separator, Exit. Inserting by command puts 151 in
  // front of Exit (103), which is position 4, and File then has six items.
  EXPECT_TRUE(insert_menu(file, 1, MF_BYPOSITION | MF_STRING, 150, "&New"));
  EXPECT_EQ(get_menu_item_id(file, 1), 150);
  EXPECT_TRUE(insert_menu(file, 103, MF_BYCOMMAND | MF_STRING, 151, "Before exit"));
  EXPECT_EQ(get_menu_item_id(file, 4), 151);
  // The search starts at the bar and finds 151 inside File. The id changes together with the text,
  // so the item must be called 152 from here on.
  EXPECT_TRUE(modify_menu(bar, 151, MF_BYCOMMAND | MF_STRING, 152, "Changed"));
  EXPECT_EQ(get_menu_string(file, 4, MF_BYPOSITION), "Changed");
  // MF_DELETE makes this a deletion by command, which takes File from six items to five.
  EXPECT_TRUE(change_menu(file, 152, "", 0, MF_DELETE));
  EXPECT_EQ(get_menu_item_count(file), 5);
  EXPECT_TRUE(remove_menu(file, 150, MF_BYCOMMAND));
  // The item went with the first call, so a second removal finds nothing and fails.
  EXPECT_FALSE(remove_menu(file, 150, MF_BYCOMMAND));

  // A popup cannot hold itself or its parent.
  EXPECT_FALSE(append_menu(file, MF_POPUP, file, "Loop"));
  EXPECT_FALSE(append_menu(file, MF_POPUP, bar, "Bar"));

  // remove_menu leaves a popup alive, delete_menu destroys it.
  EXPECT_TRUE(remove_menu(bar, 1, MF_BYPOSITION));
  EXPECT_TRUE(is_menu(edit));
  EXPECT_TRUE(append_menu(bar, MF_POPUP, edit, "&Edit"));
  EXPECT_TRUE(delete_menu(bar, 1, MF_BYPOSITION));
  EXPECT_FALSE(is_menu(edit));
  // File is still attached and is destroyed with the bar. The window also lets go of the bar, so
  // get_menu does not return a dead handle.
  EXPECT_TRUE(destroy_menu(bar));
  EXPECT_FALSE(is_menu(file));
  EXPECT_EQ(get_menu(win), 0);
}

// Each call returns the state from before it, so the expected values follow from the preceding
// line: checking Open returns unchecked, and unchecking it returns checked. An id that is not
// found gives -1, which cannot be mistaken for a state.
TEST_F(MenuTest, CheckAndEnableReturnThePreviousState) {
  EXPECT_EQ(check_menu_item(bar, 101, MF_BYCOMMAND | MF_CHECKED), static_cast<int>(MF_UNCHECKED));
  EXPECT_EQ(check_menu_item(bar, 101, MF_BYCOMMAND | MF_UNCHECKED), static_cast<int>(MF_CHECKED));
  // Position 0 of File is the same Open item that was addressed by id above, so it was last left
  // unchecked.
  EXPECT_EQ(check_menu_item(file, 0, MF_BYPOSITION | MF_CHECKED), static_cast<int>(MF_UNCHECKED));
  EXPECT_NE(get_menu_state(file, 101, MF_BYCOMMAND) & MF_CHECKED, 0);
  EXPECT_EQ(enable_menu_item(bar, 102, MF_BYCOMMAND | MF_ENABLED), static_cast<int>(MF_GRAYED));
  EXPECT_EQ(enable_menu_item(bar, 102, MF_BYCOMMAND | MF_DISABLED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(enable_menu_item(bar, 999, MF_BYCOMMAND | MF_GRAYED), -1);
  EXPECT_EQ(check_menu_item(bar, 999, MF_BYCOMMAND | MF_CHECKED), -1);
}

TEST_F(MenuTest, BarTakesRoomFromTheClientArea) {
  const Rect bar_rect = frame_part_rect(win, FramePart::menu_bar);
  ASSERT_FALSE(bar_rect.empty());
  EXPECT_EQ(bar_rect.height(), get_system_metrics(SM_CYMENU));
  // The client height with a bar of one row. Later heights are worked out from it, so it must be
  // read before the bar is taken away.
  const int with = get_client_rect(win).height();
  set_menu(win, 0);
  EXPECT_EQ(get_client_rect(win).height(), with + get_system_metrics(SM_CYMENU));
  EXPECT_TRUE(frame_part_rect(win, FramePart::menu_bar).empty());
  // Titles that do not fit wrap onto a second row.
  set_menu(win, bar);
  for (int i = 0; i < 12; ++i) append_menu(bar, MF_STRING, static_cast<std::uint16_t>(300 + i), "Long title");
  // Redrawing the bar comes before measuring, so that its height takes in the new titles.
  draw_menu_bar(win);
  const int h = frame_part_rect(win, FramePart::menu_bar).height();
  EXPECT_GE(h, 2 * get_system_metrics(SM_CYMENU));
  EXPECT_EQ(h % get_system_metrics(SM_CYMENU), 0);
  // The height without a bar is one row more than the first measurement, and the bar now takes h
  // of it. With rows of 20 and h at 40, the client area would be 20 lower than at the start.
  EXPECT_EQ(get_client_rect(win).height(), with + get_system_metrics(SM_CYMENU) - h);
  // Children have no bar.
  WindowHandle c = child(win, 5, {0, 0, 50, 50});
  EXPECT_FALSE(set_menu(c, bar));
}

TEST_F(MenuTest, ClickingATitleAndAnItemSendsItsCommand) {
  // The separator counts as a position, so item 3 is Exit.
  click_title_then_item(0, file, 3);
  EXPECT_EQ(commands(), std::vector<WParam>{103});
  EXPECT_FALSE(in_menu_loop());
  EXPECT_TRUE(menu_popup_windows().empty());
  // The order the owner hears about it.
  std::vector<std::uint16_t> seq;
  for (std::uint16_t m : messages(win))
    if (m == WM_INITMENU || m == WM_INITMENUPOPUP || m == WM_COMMAND) seq.push_back(m);
  // WM_INITMENU comes once for the bar and WM_INITMENUPOPUP for the popup being dropped, both
  // ahead of the command, which gives the owner the chance to bring items up to date.
  EXPECT_EQ(seq, (std::vector<std::uint16_t>{WM_INITMENU, WM_INITMENUPOPUP, WM_COMMAND}));
  auto init = entries(WM_INITMENU);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].wparam, bar);
  auto popups = entries(WM_INITMENUPOPUP);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].wparam, file);
  EXPECT_EQ(loword(popups[0].lparam), 0);  // its place on the bar
  // The last WM_MENUSELECT says the menu closed.
  auto selects = entries(WM_MENUSELECT);
  ASSERT_FALSE(selects.empty());
  // Flags of 0xFFFF with a menu of 0 are the mark for a closed menu, so they must not be read as
  // an ordinary selection.
  EXPECT_EQ(loword(selects.back().lparam), 0xFFFF);
  EXPECT_EQ(hiword(selects.back().lparam), 0);
  bool saw_exit = false;
  // For an item that is no popup, wparam is its id and the high word of lparam the menu holding
  // it.
  for (const auto& e : selects) saw_exit |= e.wparam == 103 && hiword(e.lparam) == file;
  EXPECT_TRUE(saw_exit);
}

TEST_F(MenuTest, SecondTitleAndInitMenuPopupCanGreyBeforeShowing) {
  // The owner greys Copy as the Edit popup opens: the click on it then sends nothing.
  handler = [this](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> std::optional<LResult> {
    // The item is greyed before the message goes on to menu_default_proc, while the popup is not
    // yet shown. Item 1 of Edit, clicked below, is this same Copy.
    if (m == WM_INITMENUPOPUP && w == edit) enable_menu_item(edit, 202, MF_BYCOMMAND | MF_GRAYED);
    LResult r = 0;
    if (menu_default_proc(h, m, w, l, r)) return r;
    return std::nullopt;
  };
  click_title_then_item(1, edit, 1);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(in_menu_loop() == false);
  auto popups = entries(WM_INITMENUPOPUP);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(loword(popups[0].lparam), 1);
}

TEST_F(MenuTest, GreyedItemsSendNothing) {
  // A click on greyed Save keeps the menu open; Esc twice leaves it.
  click_frame(win, center(menu_bar_item_rect(win, 0)));
  schedule_input(10, [this] {
    const Point p = center(popup_item_rect(file, 1));
    queue_mouse_button(MouseButton::left, true, p);
    queue_mouse_button(MouseButton::left, false, p);
  });
  // Runs after the click at 10, so the Escapes meet a popup that should still be open. The first
  // closes the popup and the second leaves the bar.
  schedule_input(20, [] {
    press_key(VK_ESCAPE);
    press_key(VK_ESCAPE);
  });
  pump_until_idle();
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(in_menu_loop());
  // Nor by the keyboard: Alt+F, S (greyed), then Esc.
  log.clear();
  press_key('F', kAlt);
  press_key('S');
  press_key(VK_ESCAPE);
  press_key(VK_ESCAPE);
  pump_until_idle();
  EXPECT_TRUE(commands().empty());
  // The log was cleared before the keyboard part, so the one message is from Alt+F. The press of S
  // opened no further popup.
  EXPECT_EQ(entries(WM_INITMENUPOPUP).size(), 1u);
}

TEST_F(MenuTest, KeyboardRoutesToAnItem) {
  struct Case {
    const char* name;
    std::function<void()> keys;
    // The command expected from the route. Exactly one WM_COMMAND must arrive, so a repeated or
    // additional one fails the case.
    WParam command;
  };
  const std::vector<Case> cases = {
      {"Alt+F then O", [] { press_key('F', kAlt); press_key('O'); }, 101},
      {"Alt+E then C", [] { press_key('E', kAlt); press_key('C'); }, 202},
      {"mnemonic in the middle of a word", [] { press_key('F', kAlt); press_key('X'); }, 103},
      {"Alt alone, Enter, Down over the separator",
       [] {
         // Alt selects File, and Enter drops it with Open selected. The first Down goes to Save,
         // which can be selected although it is greyed, and the second passes over the separator
         // to Exit (103).
         press_key(VK_MENU);
         press_key(VK_RETURN);
         press_key(VK_DOWN);
         press_key(VK_DOWN);
         press_key(VK_RETURN);
       },
       103},
      {"F10, Right to Edit, Down, Enter",
       [] {
         // On the bar, Down drops the selected title's menu with its first item selected. It does
         // not move on to the second, so Enter sends Cut (201).
         press_key(VK_F10);
         press_key(VK_RIGHT);
         press_key(VK_DOWN);
         press_key(VK_RETURN);
       },
       201},
      {"Right in a popup moves to the next title",
       [] {
         // With File's popup open, Right drops Edit's menu at once with Cut selected. Down
         // therefore moves to Copy (202), unlike in the case above, where Down was what dropped
         // the menu.
         press_key('F', kAlt);
         press_key(VK_RIGHT);
         press_key(VK_DOWN);
         press_key(VK_RETURN);
       },
       202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one window and one log, so the commands of the previous case are dropped
    // first.
    log.clear();
    c.keys();
    pump_until_idle();
    EXPECT_EQ(commands(), std::vector<WParam>{c.command});
    EXPECT_FALSE(in_menu_loop());
  }
}

TEST_F(MenuTest, TheDefaultWindowProcedureRunsTheMenusForAWindowThatDoesNot) {
  // Returning nullopt for everything keeps menu_default_proc out of the handler, so both key
  // routes have to work through the default window procedure alone.
  handler = [](WindowHandle, std::uint16_t, WParam, LParam) -> std::optional<LResult> { return std::nullopt; };
  press_key('F', kAlt);
  press_key('O');
  pump_until_idle();
  EXPECT_EQ(commands(), std::vector<WParam>{101});
  log.clear();
  press_key(VK_F10);
  press_key(VK_RIGHT);
  press_key(VK_DOWN);
  press_key(VK_RETURN);
  pump_until_idle();
  EXPECT_EQ(commands(), std::vector<WParam>{201});
  EXPECT_FALSE(in_menu_loop());
}

TEST_F(MenuTest, EscapeAndUnknownMnemonicsLeaveWithoutCommand) {
  // The count runs on across tests, so it is compared with its value at the start.
  const int beeps = beep_count();
  press_key('Q', kAlt);  // no title has Q
  pump_until_idle();
  // The unmatched letter is first offered to the owner as WM_MENUCHAR, and the beep follows
  // because the default answer names no item.
  EXPECT_EQ(beep_count(), beeps + 1);
  EXPECT_EQ(entries(WM_MENUCHAR).size(), 1u);
  press_key('F', kAlt);
  press_key(VK_ESCAPE);  // the popup closes, the bar stays selected
  press_key(VK_ESCAPE);
  pump_until_idle();
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(in_menu_loop());
  // WM_MENUCHAR may choose an item itself.
  handler = [](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> std::optional<LResult> {
    // The high word 2 tells the loop to execute the item whose position is in the low word, here
    // 0, which is Open (101). WM_MENUCHAR carries the character, so the key 'Z' without Shift
    // arrives as 'z'.
    if (m == WM_MENUCHAR && w == 'z') return make_lparam(0, 2);  // the first item
    LResult r = 0;
    if (menu_default_proc(h, m, w, l, r)) return r;
    return std::nullopt;
  };
  log.clear();
  press_key('F', kAlt);
  press_key('Z');
  pump_until_idle();
  EXPECT_EQ(commands(), std::vector<WParam>{101});
}

TEST_F(MenuTest, ClickOutsideCancels) {
  click_frame(win, center(menu_bar_item_rect(win, 0)));
  schedule_input(10, [] {
    queue_mouse_button(MouseButton::left, true, {900, 700});
    queue_mouse_button(MouseButton::left, false, {900, 700});
  });
  pump_until_idle();
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(in_menu_loop());
  // Cancelling must also take the highlight off the title, or File would go on looking selected
  // with no loop running.
  EXPECT_EQ(get_menu_state(bar, 0, MF_BYPOSITION) & MF_HILITE, 0);
}

TEST_F(MenuTest, PopupsShowAsWindowsWithCheckMarks) {
  check_menu_item(file, 101, MF_BYCOMMAND | MF_CHECKED);
  click_frame(win, center(menu_bar_item_rect(win, 0)));
  std::vector<WindowHandle> shown;
  Rect item;
  // The popup window and its item rectangle are read inside the loop, because the window is
  // destroyed when the menu closes. The Escapes come last for the same reason.
  schedule_input(10, [&] {
    shown = menu_popup_windows();
    item = popup_item_rect(file, 0);
    press_key(VK_ESCAPE);
    press_key(VK_ESCAPE);
  });
  pump_until_idle();
  ASSERT_EQ(shown.size(), 1u);
  // The popup lies under its title, and its first item is where the check mark goes.
  const Rect title = menu_bar_item_rect(win, 0).offset(get_window_rect(win).top_left());
  // The popup starts at the lower edge of the title, and its own border lies above the first item.
  EXPECT_EQ(item.top, title.bottom + get_system_metrics(SM_CXBORDER));
  EXPECT_FALSE(is_window(shown[0]));  // gone once the menu closed
  EXPECT_NE(get_menu_state(file, 0, MF_BYPOSITION) & MF_CHECKED, 0);
}

TEST_F(MenuTest, TrackPopupMenuAndSubmenus) {
  MenuHandle pop = create_popup_menu();
  MenuHandle sub = create_popup_menu();
  append_menu(sub, MF_STRING, 502, "&Deep");
  append_menu(pop, MF_STRING, 501, "&One");
  append_menu(pop, MF_POPUP, sub, "&More");
  // The keys are queued ahead of the call, so they are waiting when the popup's loop starts. M
  // opens the submenu and D chooses Deep (502) in it.
  press_key('M');
  press_key('D');
  EXPECT_TRUE(track_popup_menu(pop, TPM_LEFTALIGN, 200, 200, win));
  pump_until_idle();
  EXPECT_EQ(commands(), std::vector<WParam>{502});
  auto popups = entries(WM_INITMENUPOPUP);
  // One message is for the popup itself and the next for the submenu, whose low word of 1 is its
  // position within pop.
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[1].wparam, sub);
  EXPECT_EQ(loword(popups[1].lparam), 1);
  EXPECT_FALSE(track_popup_menu(bar, 0, 0, 0, win));  // a bar is no popup
  // This popup was never attached to a window or a bar, so the test has to destroy it. The submenu
  // is part of it.
  destroy_menu(pop);
}

TEST_F(MenuTest, AcceleratorTableTurnsKeysIntoCommands) {
  const Accelerator table[] = {
      {FVIRTKEY | FCONTROL, 'S', 102},
      {FVIRTKEY | FSHIFT, VK_DELETE, 201},
      {FVIRTKEY | FALT, VK_BACK, 1},
      {0, 'q', 400},  // a character entry
  };
  AccelHandle acc = create_accelerator_table(table);
  ASSERT_NE(acc, 0);
  EXPECT_EQ(accelerator_entries(acc).size(), 4u);
  // Returns each command with the high word of its lparam, which is 1 when an accelerator sent it.
  // The log is cleared on entry but not on return, so later checks can still read the messages of
  // the last run.
  auto run = [&](std::function<void()> keys) {
    log.clear();
    keys();
    Message m;
    // Pumping by hand puts translate_accelerator ahead of the normal path. A message it takes must
    // not be translated or dispatched as well, or the key would act twice.
    while (peek_message(m, 0, 0, 0, PM_REMOVE)) {
      if (translate_accelerator(win, acc, m)) continue;
      translate_message(m);
      dispatch_message(m);
    }
    std::vector<std::pair<WParam, std::uint16_t>> out;
    for (const auto& e : entries(WM_COMMAND)) out.push_back({e.wparam, hiword(e.lparam)});
    return out;
  };
  using Sent = std::vector<std::pair<WParam, std::uint16_t>>;
  EXPECT_EQ(run([] { press_key(VK_DELETE, kShift); }), (Sent{{201, 1}}));
  EXPECT_EQ(run([] { press_key(VK_DELETE); }), Sent{});           // Shift is part of the key
  EXPECT_EQ(run([] { press_key(VK_DELETE, kCtrl); }), Sent{});
  EXPECT_EQ(run([] { press_key(VK_BACK, kAlt); }), (Sent{{1, 1}}));
  EXPECT_EQ(run([] { type_text("q"); }), (Sent{{400, 1}}));
  // Ctrl+S names greyed Save: the key is taken, nothing is sent, the menu was asked first.
  EXPECT_EQ(run([] { press_key('S', kCtrl); }), Sent{});
  EXPECT_EQ(entries(WM_INITMENU).size(), 1u);
  ASSERT_EQ(entries(WM_INITMENUPOPUP).size(), 1u);
  EXPECT_EQ(entries(WM_INITMENUPOPUP)[0].wparam, file);
  // The same key now sends 102, which shows that the greyed state held it back and not the table.
  enable_menu_item(bar, 102, MF_BYCOMMAND | MF_ENABLED);
  EXPECT_EQ(run([] { press_key('S', kCtrl); }), (Sent{{102, 1}}));
  EXPECT_TRUE(destroy_accelerator_table(acc));
  EXPECT_FALSE(destroy_accelerator_table(acc));
}

TEST_F(MenuTest, DestroyingTheMenuDuringInitMenuPopupEndsTheLoop) {
  handler = [this](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> std::optional<LResult> {
    // The bar goes while the loop is about to show one of its popups. The loop has to notice that
    // its handles are dead and end, so the O queued behind it finds no item to choose.
    if (m == WM_INITMENUPOPUP) destroy_menu(bar);
    LResult r = 0;
    if (menu_default_proc(h, m, w, l, r)) return r;
    return std::nullopt;
  };
  press_key('F', kAlt);
  press_key('O');
  pump_until_idle();
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(in_menu_loop());
  EXPECT_EQ(get_menu(win), 0);
}

}  // namespace
}  // namespace z5::platform
