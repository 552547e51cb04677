// The system menu and the menus the default window procedure runs by itself, driven by keys
// and clicks on windows whose procedure hands everything to def_window_proc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

// Queues keys and clicks, lets the menu loop run inside pump_until_idle, and then judges by the
// logged messages and the state of the window and its menus. The loop does not return until the
// menu closes, so whatever must happen while a popup is open is scheduled beforehand through
// when_open, and the pump comes last. Each test works on one window with a system menu, held in
// win, which is also the window whose messages are picked from the log. The log is cleared before
// an action, because the checks compare whole message sequences.
class SystemMenuTest : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset_menu_state();
    win = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Sys");
    pump_until_idle();
    // The messages of creating and showing the window would otherwise count in the tests' exact
    // comparisons.
    log.clear();
  }
  void TearDown() override {
    reset_menu_state();
    WindowFixture::TearDown();
  }

  static Point center(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The WPARAMs of one message in the order they came, for win as it is now. It reads the log and
  // not the window, so it also works once win has been destroyed.
  std::vector<WParam> sent(std::uint16_t message) const {
    std::vector<WParam> out;
    for (const auto& e : entries(message))
      if (e.hwnd == win) out.push_back(e.wparam);
    return out;
  }
  // What the loop showed once it was up: the popup's menu and selection are read off the
  // messages, the windows off the loop.
  void when_open(std::function<void()> then) {
    // Ten milliseconds later the key or click queued before has been handled and the loop is
    // running. The popups are counted before the action, since the action may close them. The
    // action is copied into the callback, which runs after this call has returned.
    schedule_input(10, [this, then] {
      open_popups = menu_popup_windows().size();
      then();
    });
  }
  // Takes screen coordinates, as popup_item_rect gives them; points of the frame go through
  // click_frame instead.
  void click_screen(Point p) {
    queue_mouse_button(MouseButton::left, true, p);
    queue_mouse_button(MouseButton::left, false, p);
  }

  WindowHandle win = 0;
  // Keeps its old value if the scheduled callback never runs, so a test that opens menus in a loop
  // has to zero it first.
  std::size_t open_popups = 0;
};

TEST_F(SystemMenuTest, EveryWindowWithTheStyleHasTheWindows30Items) {
  const MenuHandle sys = get_system_menu(win, false);
  ASSERT_NE(sys, 0);
  EXPECT_EQ(get_system_menu(win, false), sys);  // the same copy each time
  // The order matters, since other tests use these positions: 4 is Maximize, 5 the separator with
  // id 0 and no text, 6 Close. The tab sets off the shortcut text.
  const std::vector<std::pair<std::uint16_t, std::string>> want = {
      {SC_RESTORE, "&Restore"}, {SC_MOVE, "&Move"}, {SC_SIZE, "&Size"},         {SC_MINIMIZE, "Mi&nimize"},
      {SC_MAXIMIZE, "Ma&ximize"}, {0, ""},         {SC_CLOSE, "&Close\tAlt+F4"}};
  // Must hold before the loop, which indexes by the expected list.
  ASSERT_EQ(get_menu_item_count(sys), static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(get_menu_item_id(sys, static_cast<int>(i)), want[i].first) << i;
    EXPECT_EQ(get_menu_string(sys, static_cast<unsigned>(i), MF_BYPOSITION), want[i].second) << i;
  }
  EXPECT_NE(get_menu_state(sys, 5, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  // A caption alone is not enough: without WS_SYSMENU there is no menu and the answer is 0.
  const WindowHandle plain = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
  EXPECT_EQ(get_system_menu(plain, false), 0);
  // A child without the style does not get its parent's menu either.
  const WindowHandle kid = child(win, 5, {0, 0, 50, 50});
  EXPECT_EQ(get_system_menu(kid, false), 0);
}

TEST_F(SystemMenuTest, AltSpaceOpensItAndEachOpeningGreysByTheWindowsState) {
  // This only queues the key. Nothing opens until the pump, so the Esc can be scheduled after it.
  press_key(VK_SPACE, kAlt);
  when_open([] { press_key(VK_ESCAPE); });
  pump_until_idle();
  EXPECT_EQ(open_popups, 1u);
  EXPECT_FALSE(in_menu_loop());
  EXPECT_TRUE(menu_popup_windows().empty());
  const MenuHandle sys = get_system_menu(win, false);
  // One WM_INITMENU with the system menu's own handle: the loop started once, and on this menu and
  // no other.
  EXPECT_EQ(sent(WM_INITMENU), std::vector<WParam>{sys});
  const auto popups = entries(WM_INITMENUPOPUP);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].wparam, sys);
  EXPECT_EQ(hiword(popups[0].lparam), 1);  // the system-menu flag
  // The keyboard selects the first item, and WM_MENUSELECT says it is the system menu's.
  const auto selects = entries(WM_MENUSELECT);
  // At least one selection and the closing message are needed for front and back to be different
  // entries.
  ASSERT_GE(selects.size(), 2u);
  // Restore is selected although it is greyed in a window of normal size: greying stops an item
  // from being chosen, not from being selected.
  EXPECT_EQ(selects.front().wparam, SC_RESTORE);
  EXPECT_NE(loword(selects.front().lparam) & MF_SYSMENU, 0u);
  // Flags of 0xFFFF are how WM_MENUSELECT reports that the menu has closed.
  EXPECT_EQ(loword(selects.back().lparam), 0xFFFF);
  // Esc chose nothing, so the command that opened the menu is the only one.
  EXPECT_TRUE(sent(WM_SYSCOMMAND) == std::vector<WParam>{SC_KEYMENU});

  // The flags tell which items should be enabled after an opening in that state. A maximized
  // window, for example, can be restored or minimized but not sized or maximized again.
  struct Case {
    int show;
    bool restore, size, minimize, maximize;
  };
  for (const Case c : {Case{SW_SHOWNORMAL, false, true, true, true}, Case{SW_SHOWMAXIMIZED, true, false, true, false},
                       Case{SW_SHOWMINIMIZED, true, false, false, true}}) {
    SCOPED_TRACE(c.show);
    // The state has to change before the menu opens, because the items are set at the opening;
    // reading them without one would show the previous case's.
    show_window(win, c.show);
    pump_until_idle();
    track_system_menu(win, true);  // no input: it opens and gives up
    // A missing item gives -1, which has the grey bit set too, so it reads as not enabled.
    const auto on = [&](unsigned id) { return (get_menu_state(sys, id, MF_BYCOMMAND) & MF_GRAYED) == 0; };
    EXPECT_EQ(on(SC_RESTORE), c.restore);
    EXPECT_EQ(on(SC_SIZE), c.size);
    EXPECT_EQ(on(SC_MINIMIZE), c.minimize);
    EXPECT_EQ(on(SC_MAXIMIZE), c.maximize);
    EXPECT_TRUE(on(SC_CLOSE));
  }
}

TEST_F(SystemMenuTest, CloseByAltF4ByTheMenuAndByAClickOnItsItem) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // The actions capture this and not a window handle, so each works on the window the loop below
  // has just put into win.
  const std::vector<Case> cases = {
      {"Alt+F4", [] { press_key(VK_F4, kAlt); }},
      {"Alt+Space, C", [this] {
         press_key(VK_SPACE, kAlt);
         when_open([] { press_key('C'); });
       }},
      {"Alt+Space, Up, Enter", [this] {
         press_key(VK_SPACE, kAlt);
         when_open([] {
           press_key(VK_UP);  // from Restore round to Close, over the separator
           press_key(VK_RETURN);
         });
       }},
      {"click the box, then Close", [this] {
         click_frame(win, center(frame_part_rect(win, FramePart::system_menu)));
         // The item's rectangle is asked for inside the callback, once the popup is up and has a
         // place on the screen. Position 6 is Close.
         when_open([this] { click_screen(center(popup_item_rect(get_system_menu(win, false), 6))); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case destroys its window, so the next needs a new one. Assigning it to win also makes
    // sent() follow it.
    win = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Sys");
    pump_until_idle();
    log.clear();
    c.act();
    pump_until_idle();
    EXPECT_FALSE(is_window(win));
    EXPECT_FALSE(in_menu_loop());
    const auto cmds = sent(WM_SYSCOMMAND);
    EXPECT_FALSE(cmds.empty());
    // EXPECT lets the other cases run after a failure, so back() has to be kept off an empty list
    // here.
    if (!cmds.empty()) {
      // The low four bits of a system command can carry a hit code, so they are masked off before
      // comparing.
      EXPECT_EQ(cmds.back() & 0xFFF0, SC_CLOSE);
    }
    // Exactly one: no route asks the window to close twice.
    EXPECT_EQ(sent(WM_CLOSE).size(), 1u);
  }
}

TEST_F(SystemMenuTest, AClickOnTheBoxOpensItAndTheReleaseLeavesItOpen) {
  click_frame(win, center(frame_part_rect(win, FramePart::system_menu)));
  bool open_after_release = false;
  Rect item;
  // Runs after both press and release have been handled, so a loop still running here means the
  // release did not close the menu. The item's place is noted now because the popup is gone by the
  // time it is checked.
  when_open([&] {
    open_after_release = in_menu_loop();
    item = popup_item_rect(get_system_menu(win, false), 4);  // Maximize
    click_screen(center(item));
  });
  pump_until_idle();
  EXPECT_TRUE(open_after_release);
  EXPECT_EQ(open_popups, 1u);
  // Just below the box.
  const Rect box = frame_part_rect(win, FramePart::system_menu).offset(get_window_rect(win).top_left());
  // The hit code is added to SC_MOUSEMENU, which tells a click on the box from one on the menu
  // bar, where HTMENU is added.
  EXPECT_EQ(sent(WM_SYSCOMMAND), (std::vector<WParam>{SC_MOUSEMENU + HTSYSMENU, SC_MAXIMIZE}));
  EXPECT_NE(get_style(win) & WS_MAXIMIZE, 0u);
  EXPECT_GE(item.top, box.bottom);
  // A click anywhere else closes it without a command.
  show_window(win, SW_RESTORE);
  pump_until_idle();
  log.clear();
  click_frame(win, center(frame_part_rect(win, FramePart::system_menu)));
  // Left of the window and below it, so neither the frame nor the popup is hit.
  when_open([this] { click_screen({5, 700}); });
  pump_until_idle();
  EXPECT_FALSE(in_menu_loop());
  EXPECT_EQ(sent(WM_SYSCOMMAND), std::vector<WParam>{SC_MOUSEMENU + HTSYSMENU});
}

TEST_F(SystemMenuTest, TheProgramCanChangeItsCopyAndRevertIt) {
  const MenuHandle sys = get_system_menu(win, false);
  ASSERT_TRUE(append_menu(sys, MF_SEPARATOR, 0, ""));
  // The id lies below the SC_ values and has its low four bits clear, so it cannot be taken for a
  // standard command.
  ASSERT_TRUE(append_menu(sys, MF_STRING, 0x0100, "&About Zelpa..."));
  ASSERT_TRUE(delete_menu(sys, SC_MAXIMIZE, MF_BYCOMMAND));
  ASSERT_TRUE(append_menu(sys, MF_STRING | MF_GRAYED, 0x0110, "&Tools"));
  // The new item chosen by its mnemonic comes as WM_SYSCOMMAND.
  press_key(VK_SPACE, kAlt);
  when_open([] { press_key('A'); });
  pump_until_idle();
  // The default procedure does nothing with a command it does not know, so the window is still
  // there afterwards.
  EXPECT_EQ(sent(WM_SYSCOMMAND), (std::vector<WParam>{SC_KEYMENU, 0x0100}));
  EXPECT_TRUE(is_window(win));
  // 7 standard items, plus separator, About and Tools, less Maximize: 9.
  EXPECT_EQ(get_menu_item_count(sys), 9);
  EXPECT_EQ(get_menu_state(sys, SC_MAXIMIZE, MF_BYCOMMAND), -1);
  // Greyed items are never chosen: the program's own stays greyed, a standard one it greys
  // when the menu opens (each opening sets those by the window's state).
  handler = [](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> std::optional<LResult> {
    // The high word is 1 for the system menu, which keeps other popups out; w is the menu's
    // handle. The message still goes on to the default procedure.
    if (m == WM_INITMENUPOPUP && hiword(l) == 1) enable_menu_item(w, SC_MOVE, MF_BYCOMMAND | MF_GRAYED);
    (void)h;
    return std::nullopt;
  };
  for (char key : {'M', 'T'}) {
    log.clear();
    press_key(VK_SPACE, kAlt);
    // The mnemonic and then Enter both try to choose the greyed item. Since neither ends the loop,
    // Esc has to close the menu.
    when_open([key] {
      press_key(static_cast<std::uint8_t>(key));
      press_key(VK_RETURN);
      press_key(VK_ESCAPE);
    });
    pump_until_idle();
    EXPECT_EQ(sent(WM_SYSCOMMAND), std::vector<WParam>{SC_KEYMENU}) << key;
  }
  handler = nullptr;

  // Reverting destroys the program's copy and returns 0, so the old handle is dead and the menu
  // must be fetched again.
  EXPECT_EQ(get_system_menu(win, true), 0);
  EXPECT_FALSE(is_menu(sys));
  const MenuHandle fresh = get_system_menu(win, false);
  EXPECT_EQ(get_menu_item_count(fresh), 7);
  EXPECT_EQ(get_menu_item_id(fresh, 4), SC_MAXIMIZE);
}

TEST_F(SystemMenuTest, TheDefaultProcedureRunsTheBarByItself) {
  // No menu function has run before the bar exists: the default procedure does not wait for one.
  const MenuHandle bar = create_menu(), file = create_popup_menu();
  ASSERT_TRUE(append_menu(file, MF_STRING, 101, "&Open"));
  ASSERT_TRUE(append_menu(file, MF_STRING, 102, "&Quit"));
  ASSERT_TRUE(append_menu(bar, MF_POPUP, file, "&File"));
  ASSERT_TRUE(append_menu(bar, MF_STRING, 150, "&Help"));
  ASSERT_TRUE(set_menu(win, bar));
  pump_until_idle();
  struct Case {
    const char* name;
    std::function<void()> act;
    WParam command;
    WParam syscommand;
  };
  // The keys of a case are queued together and the menu loop takes them one by one. With Alt,
  // Enter, Enter the bar starts on File, the first Enter drops its popup with Open selected and
  // the second chooses it, 101. With F10, Right, Enter the selection moves to Help, which has no
  // popup, so one Enter gives 150.
  const std::vector<Case> cases = {
      {"Alt+F, Q", [] { press_key('F', kAlt); press_key('Q'); }, 102, SC_KEYMENU},
      {"Alt+H (an item of the bar itself)", [] { press_key('H', kAlt); }, 150, SC_KEYMENU},
      {"Alt alone, Enter, Enter", [] { press_key(VK_MENU); press_key(VK_RETURN); press_key(VK_RETURN); }, 101,
       SC_KEYMENU},
      {"F10, Right, Enter", [] { press_key(VK_F10); press_key(VK_RIGHT); press_key(VK_RETURN); }, 150, SC_KEYMENU},
      {"click File, then Open",
       [this] {
         click_frame(win, center(menu_bar_item_rect(win, 0)));
         when_open([this] { click_screen(center(popup_item_rect(get_sub_menu(get_menu(win), 0), 0))); });
       },
       101, SC_MOUSEMENU + HTMENU},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.act();
    pump_until_idle();
    // Comparing the whole list also catches a command sent twice or to the wrong item.
    EXPECT_EQ(sent(WM_COMMAND), std::vector<WParam>{c.command});
    EXPECT_EQ(sent(WM_SYSCOMMAND), std::vector<WParam>{c.syscommand});
    EXPECT_FALSE(in_menu_loop());
  }
  // With a bar Alt+Space still opens the system menu.
  log.clear();
  press_key(VK_SPACE, kAlt);
  when_open([] { press_key('N'); });  // Minimize
  pump_until_idle();
  EXPECT_EQ(sent(WM_SYSCOMMAND), (std::vector<WParam>{SC_KEYMENU, SC_MINIMIZE}));
  EXPECT_TRUE(is_iconic(win));
}

TEST_F(SystemMenuTest, WithoutABarAltAndF10OpenTheSystemMenu) {
  for (std::uint8_t vk : {std::uint8_t{VK_MENU}, std::uint8_t{VK_F10}}) {
    SCOPED_TRACE(vk);
    log.clear();
    // Left at 1 by the first key, it would hide a second key that opens nothing.
    open_popups = 0;
    press_key(vk);
    when_open([] { press_key(VK_ESCAPE); });
    pump_until_idle();
    EXPECT_EQ(open_popups, 1u);
    EXPECT_EQ(sent(WM_SYSCOMMAND), std::vector<WParam>{SC_KEYMENU});
    EXPECT_TRUE(sent(WM_COMMAND).empty());
  }
  // A window with neither: Alt does nothing.
  const WindowHandle bare = top(WS_POPUP | WS_BORDER | WS_VISIBLE, {10, 10, 60, 60});
  // Keys go to the active window, so it has to be this one and not win.
  set_active_window(bare);
  pump_until_idle();
  log.clear();
  press_key(VK_MENU);
  press_key(VK_SPACE, kAlt);
  pump_until_idle();
  EXPECT_FALSE(in_menu_loop());
  // Uses the whole log, since sent() looks at win alone and would miss commands to the bare
  // window.
  EXPECT_TRUE(entries(WM_SYSCOMMAND).empty());
}

TEST_F(SystemMenuTest, DestroyingAWindowDestroysItsMenus) {
  // The popup called file goes down with the bar it hangs from; spare belongs to no window and
  // shows that unattached menus are left alone.
  const MenuHandle bar = create_menu(), file = create_popup_menu(), spare = create_popup_menu();
  ASSERT_TRUE(append_menu(bar, MF_POPUP, file, "&File"));
  ASSERT_TRUE(set_menu(win, bar));
  const MenuHandle sys = get_system_menu(win, false);
  const WindowHandle other = top();
  const MenuHandle other_sys = get_system_menu(other, false);
  ASSERT_TRUE(destroy_window(win));
  EXPECT_FALSE(is_menu(bar));
  EXPECT_FALSE(is_menu(file));
  EXPECT_FALSE(is_menu(sys));
  EXPECT_TRUE(is_menu(spare));  // in no window
  EXPECT_TRUE(is_menu(other_sys));
  // A child's id is no menu, even when a menu has that number.
  const WindowHandle kid = child(other, spare, {0, 0, 20, 20});
  ASSERT_TRUE(destroy_window(kid));
  EXPECT_TRUE(is_menu(spare));
  // Destroyed inside its own menu loop, the window takes the menu down and the loop ends.
  log.clear();
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    // WM_ENTERIDLE arrives while the menu waits for input, so the window goes away with its loop
    // still running and its popup open.
    if (h == other && m == WM_ENTERIDLE) destroy_window(other);
    return std::nullopt;
  };
  set_active_window(other);
  press_key(VK_SPACE, kAlt);
  pump_until_idle();
  EXPECT_FALSE(is_window(other));
  EXPECT_FALSE(is_menu(other_sys));
  EXPECT_FALSE(in_menu_loop());
}

TEST_F(SystemMenuTest, ScreenshotWithTheSystemMenuOpen) {
  const z5::testing::TempDir shots;
  const MenuHandle bar = create_menu(), file = create_popup_menu();
  ASSERT_TRUE(append_menu(file, MF_STRING, 101, "&Open"));
  ASSERT_TRUE(append_menu(bar, MF_POPUP, file, "&File"));
  ASSERT_TRUE(append_menu(bar, MF_STRING, 150, "&Help"));
  ASSERT_TRUE(set_menu(win, bar));
  show_window(win, SW_SHOWMAXIMIZED);
  show_window(win, SW_RESTORE);
  pump_until_idle();
  bool saved = false;
  press_key(VK_SPACE, kAlt);
  when_open([&] {
    press_key(VK_DOWN);  // onto Move
    // A second delay lets the loop handle the Down key and redraw before the picture is taken. Esc
    // comes after the save, since it closes the menu.
    schedule_input(10, [&] {
      saved = save_screen(shots.file("system-menu.png"));
      press_key(VK_ESCAPE);
    });
  });
  pump_until_idle();
  // Stays false if either callback never ran, so this also shows that the menu did open.
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace z5::platform
