// Left and Right along a window's menu bar go round through its system-menu box, as in
// Windows 3.0: the box sits before the first title and after the last, its menu drops when the
// titles' menus were dropped, and whatever is chosen there comes as WM_SYSCOMMAND.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

// The ids differ from one another, so the WParam of a WM_COMMAND is enough to tell which item was
// chosen.
constexpr std::uint16_t kOpen = 101, kQuit = 102, kCut = 201, kHelp = 150;

class MenuSystemBoxTest : public testing::WindowFixture {
 protected:
  // The base fixture is set up before the menu state is reset, and TearDown undoes this in
  // reverse. The reset on both sides keeps a loop or popup left by a failed test out of the next
  // one.
  void SetUp() override {
    WindowFixture::SetUp();
    reset_menu_state();
  }
  void TearDown() override {
    reset_menu_state();
    WindowFixture::TearDown();
  }

  // File (Open, Quit), Edit (Cut) and the plain command Help.
  WindowHandle window_with_bar() {
    const WindowHandle w = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Bar");
    const MenuHandle bar = create_menu(), file = create_popup_menu(), edit = create_popup_menu();
    append_menu(file, MF_STRING, kOpen, "&Open");
    append_menu(file, MF_STRING, kQuit, "&Quit");
    append_menu(edit, MF_STRING, kCut, "Cu&t");
    append_menu(bar, MF_POPUP, file, "&File");
    append_menu(bar, MF_POPUP, edit, "&Edit");
    append_menu(bar, MF_STRING, kHelp, "&Help");
    set_menu(w, bar);
    // Creating the window and setting its menu may produce messages. They are drained before the
    // log is cleared, so a test sees just what its own input causes.
    pump_until_idle();
    log.clear();
    return w;
  }
  // Keeps the order and duplicates of the logged messages, so comparing the result with a vector
  // checks count, order and receiving window at once.
  std::vector<WParam> sent(WindowHandle w, std::uint16_t message) const {
    std::vector<WParam> out;
    for (const auto& e : entries(message))
      if (e.hwnd == w) out.push_back(e.wparam);
    return out;
  }
  // The presses are queued, not handled here. They take effect once the caller pumps, when the
  // menu loop reads them one after another.
  static void keys(std::initializer_list<std::uint8_t> vks) {
    for (std::uint8_t vk : vks) press_key(vk);
  }
};

TEST_F(MenuSystemBoxTest, LeftAndRightGoRoundThroughTheSystemMenuBox) {
  struct Case {
    const char* name;
    std::function<void()> act;
    // The exact WM_COMMAND ids expected, in order. An empty list means that none may arrive.
    std::vector<WParam> commands;
    std::vector<WParam> syscommands;  // after the SC_KEYMENU that opened the loop
  };
  // How many Enters a case needs depends on the title. After F10, Left, Right the selection is on
  // File, so the first Enter drops its menu and the second takes Open (101). Help has no popup, so
  // one Enter sends 150 at once.
  const std::vector<Case> cases = {
      {"F10, Left: the box; Down drops it; N", [] { keys({VK_F10, VK_LEFT, VK_DOWN, 'N'}); }, {}, {SC_MINIMIZE}},
      {"F10, Left, Enter drops it too", [] { keys({VK_F10, VK_LEFT, VK_RETURN, 'N'}); }, {}, {SC_MINIMIZE}},
      {"F10, Left, Right: back on File", [] { keys({VK_F10, VK_LEFT, VK_RIGHT, VK_RETURN, VK_RETURN}); }, {kOpen}, {}},
      {"F10, Left, Left: round to Help", [] { keys({VK_F10, VK_LEFT, VK_LEFT, VK_RETURN}); }, {kHelp}, {}},
      {"F10, Right x3: past Help to the box", [] { keys({VK_F10, VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_DOWN, 'N'}); },
       {}, {SC_MINIMIZE}},
      {"Alt+F, Left: from File's menu into the system menu", [] { press_key('F', kAlt); keys({VK_LEFT, 'N'}); }, {},
       {SC_MINIMIZE}},
      {"Alt+F, Left, Left: on to Help", [] { press_key('F', kAlt); keys({VK_LEFT, VK_LEFT, VK_RETURN}); }, {kHelp},
       {}},
      {"Alt+F, Left, Right: File's menu again", [] { press_key('F', kAlt); keys({VK_LEFT, VK_RIGHT, 'Q'}); },
       {kQuit}, {}},
      {"Alt+Space, Right: File's menu, a WM_COMMAND", [] { press_key(VK_SPACE, kAlt); keys({VK_RIGHT, VK_RETURN}); },
       {kOpen}, {}},
      {"Alt+Space, Right, Left: the system menu again", [] { press_key(VK_SPACE, kAlt); keys({VK_RIGHT, VK_LEFT, 'N'}); },
       {}, {SC_MINIMIZE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case ending in SC_MINIMIZE leaves its window iconic, so each case gets a new window and
    // destroys it at the end.
    const WindowHandle w = window_with_bar();
    const MenuHandle sys = get_system_menu(w, false);
    c.act();
    pump_until_idle();
    EXPECT_FALSE(in_menu_loop());
    EXPECT_TRUE(menu_popup_windows().empty());
    EXPECT_EQ(sent(w, WM_COMMAND), c.commands);
    // The keyboard opens the loop in each case, so SC_KEYMENU always comes first. The first case
    // therefore wants {SC_KEYMENU, SC_MINIMIZE}, and the File and Help cases want SC_KEYMENU
    // alone.
    std::vector<WParam> want = {SC_KEYMENU};
    want.insert(want.end(), c.syscommands.begin(), c.syscommands.end());
    EXPECT_EQ(sent(w, WM_SYSCOMMAND), want);
    // Every drop of the system menu says so in WM_INITMENUPOPUP; the bar's menus do not.
    for (const auto& e : entries(WM_INITMENUPOPUP)) EXPECT_EQ(hiword(e.lparam) == 1, e.wparam == sys);
    if (!c.syscommands.empty()) {
      // Landing on the box is a selection of the system menu itself.
      bool box_selected = false;
      // The low word of lparam holds the flags and the high word the menu. Both flags must be set,
      // since MF_POPUP alone would also fit a title on the bar.
      for (const auto& e : entries(WM_MENUSELECT))
        if (e.wparam == sys && hiword(e.lparam) == sys && (loword(e.lparam) & (MF_SYSMENU | MF_POPUP)) == (MF_SYSMENU | MF_POPUP))
          box_selected = true;
      EXPECT_TRUE(box_selected);
      EXPECT_TRUE(is_iconic(w));
    }
    destroy_window(w);
  }
}

TEST_F(MenuSystemBoxTest, TheBoxIsInvertedWhileSelected) {
  const WindowHandle w = window_with_bar();
  // The frame rectangle is relative to the window, while the pixel is read from the screen, so it
  // is moved by the window's top-left corner.
  const Rect box = frame_part_rect(w, FramePart::system_menu).offset(get_window_rect(w).top_left());
  ASSERT_FALSE(box.empty());
  const Point p = {(box.left + box.right) / 2, box.top + 1};
  const auto pixel = [&] {
    DcHandle dc = get_dc(0);
    const ColorRef c = get_pixel(dc, p.x, p.y);
    release_dc(0, dc);
    return c;
  };
  const ColorRef before = pixel();
  ColorRef during = before;
  press_key(VK_F10);
  press_key(VK_LEFT);
  // The sample has to be taken while the menu loop is running, which happens inside
  // pump_until_idle. No menu has been dropped, so a single Esc ends the loop.
  schedule_input(10, [&] {
    during = pixel();
    press_key(VK_ESCAPE);
  });
  pump_until_idle();
  EXPECT_NE(during, before);
  EXPECT_EQ(pixel(), before);
  EXPECT_FALSE(in_menu_loop());
}

TEST_F(MenuSystemBoxTest, AClickOnTheBoxInTheBarsLoopDropsTheSystemMenu) {
  const WindowHandle w = window_with_bar();
  press_key('F', kAlt);
  std::size_t popups = 0;
  schedule_input(10, [&] {
    // The lambda is called on the spot to work out the centre of the box. The point stays relative
    // to the window, as click_frame expects.
    click_frame(w, [&] {
      const Rect r = frame_part_rect(w, FramePart::system_menu);
      return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }());
    // Counting waits for a second callback so that the click is handled first. A count of 1 then
    // shows that the system menu replaced File's popup and did not open beside it.
    schedule_input(10, [&] {
      popups = menu_popup_windows().size();
      press_key('N');
    });
  });
  pump_until_idle();
  EXPECT_EQ(popups, 1u);
  EXPECT_EQ(sent(w, WM_SYSCOMMAND), (std::vector<WParam>{SC_KEYMENU, SC_MINIMIZE}));
  EXPECT_TRUE(sent(w, WM_COMMAND).empty());
}

TEST_F(MenuSystemBoxTest, WithoutABarLeftAndRightInTheSystemMenuDoNothing) {
  const WindowHandle w = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Plain");
  pump_until_idle();
  log.clear();
  std::size_t popups = 0;
  bool looping = false;
  press_key(VK_SPACE, kAlt);
  schedule_input(10, [&] {
    // The keys go both ways, so a step to another menu in either direction would show up as a
    // further WM_INITMENUPOPUP or WM_MENUSELECT in the checks below.
    keys({VK_LEFT, VK_RIGHT, VK_RIGHT, VK_LEFT});
    schedule_input(10, [&] {
      popups = menu_popup_windows().size();
      looping = in_menu_loop();
      press_key(VK_DOWN);  // Restore to Move
      press_key(VK_ESCAPE);
    });
  });
  pump_until_idle();
  EXPECT_TRUE(looping);
  EXPECT_EQ(popups, 1u);
  EXPECT_EQ(entries(WM_INITMENUPOPUP).size(), 1u);
  // The only selections: Restore by the opening, Move by Down, and the end.
  std::vector<WParam> selected;
  for (const auto& e : entries(WM_MENUSELECT)) selected.push_back(e.wparam);
  EXPECT_EQ(selected, (std::vector<WParam>{SC_RESTORE, SC_MOVE, 0}));
  EXPECT_EQ(sent(w, WM_SYSCOMMAND), std::vector<WParam>{SC_KEYMENU});
}

}  // namespace
}  // namespace z5::platform
