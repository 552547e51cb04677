/*
 * Drives the window table with platform windows and checks the slots, the front-to-back chain and
 * the order of the events sent out. A recording handler sits in the dispatcher's hooks; it notes
 * each event and gives back the answers a test chose beforehand, which steer showing, activation
 * and closing. Opening takes two steps, the parameters first and then the window creation that
 * uses them up. Where keys and clicks are tested, field entry is replaced by a lambda that notes
 * the event code and reason of each request.
 */
#include <map>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/shell_fixture.h"

namespace z5::shell::test {
namespace {

// The meaning of word3 depends on the kind: for activation 1 is gained and 0 lost, and menu_owner
// adds 2 for a window that owned the menus already. The defaulted comparison lets whole event
// sequences be compared at once.
struct Event {
  WindowNumber number;
  EventKind kind;
  std::uint16_t word3;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this operator through the namespace of Event and uses it to print a failed
// sequence readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.number << ", kind " << static_cast<int>(e.kind) << ", " << e.word3 << "}";
}

// Program windows of class "Q7L" inside the test's main window, every event recorded.
class WindowTableTest : public ShellTest {
 protected:
  // Both states are reset before the main window and the hooks are set, so a test starts without
  // slots or handlers of an earlier one. The window classes must be registered before a test can
  // open anything.
  void SetUp() override {
    ShellTest::SetUp();
    reset_dispatcher_state();
    reset_window_table_state();
    set_main_window(main);
    ASSERT_TRUE(register_window_classes());
    // The answer maps are read when the event arrives, not when the handler is installed, so a
    // test can change them between two windows. The handler returns 0 throughout; what a test
    // wants to say travels in rec.answer.
    EventHandler record = [this](WindowNumber n, EventKind kind, EventRecord& rec) {
      events.push_back({n, kind, rec.wparam});
      // The created answer is written each time, 0 when the test chose none. A closing answer is
      // written only if the test chose one, otherwise the record keeps what it came with.
      if (kind == EventKind::created) rec.answer = created_answer.contains(n) ? created_answer[n] : 0;
      if (kind == EventKind::closing && closing_answer.contains(n)) rec.answer = closing_answer[n];
      // The created event comes before the activation of the new window, so the flag is already in
      // place when activation decides which windows to disable.
      if (kind == EventKind::created && modal.contains(n)) window_table()[rec.slot].modal = true;
      return 0;
    };
    auto& h = dispatcher_hooks();
    h.format_list_window_message = record;
    h.open_user_window = h.init_user_window = h.handle_field_event = h.user_window_event = record;
    h.check_data_window_message = record;
    h.report_window_event = record;
    h.data_file_window_message = record;
  }
  // Undoes SetUp in reverse order, with the base fixture last because the main window the table
  // works in comes from it.
  void TearDown() override {
    reset_window_table_state();
    reset_dispatcher_state();
    ShellTest::TearDown();
  }

  // Opens window `number`; its slot (0 when refused).
  int open(WindowNumber number, std::uint16_t argument, int owner = 0, pf::Rect r = {10, 10, 210, 110}) {
    // The parameters wait for the next format window, so nothing else may be created between this
    // call and create_window.
    set_next_window_params(number, argument, owner);
    const pf::WindowHandle w = pf::create_window(kFormatWindowClass, "", pf::WS_CHILD | pf::WS_VISIBLE, r.left, r.top,
                                                 r.width(), r.height(), main, static_cast<std::uint16_t>(number));
    return w ? slot_of_window(w) : 0;
  }
  static pf::WindowHandle window_of(int slot) { return window_table()[slot].window; }
  // Follows the chain from front through next. Slot 0 ends it and is no window, which is why a
  // slot number of 0 can also stand for "none" elsewhere.
  static std::vector<int> front_to_back() {
    std::vector<int> out;
    for (int s = window_table().front; s != 0; s = window_table()[s].next) out.push_back(s);
    return out;
  }
  // Sent rather than posted, so the closing events are already recorded when this returns.
  void close(int slot) { pf::send_message(window_of(slot), pf::WM_CLOSE, 0, 0); }
  std::vector<Event> events_of(EventKind kind) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  // The table's own traffic: creation, closing, activation, menu ownership, menu events.
  std::vector<Event> table_events() const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind != EventKind::paint && e.kind != EventKind::message) out.push_back(e);
    return out;
  }

  // Kept in order of arrival. Tests clear it after their preparations, so that the expected list
  // holds only the step being checked.
  std::vector<Event> events;
  // By window number. Bit 1 of the answer keeps the new window hidden and bit 2 keeps it from
  // becoming current, so 3 does both.
  std::map<WindowNumber, std::uint16_t> created_answer;
  // By window number. An answer of 1 keeps the window alive after its close, until
  // destroy_closed_windows runs.
  std::map<WindowNumber, std::uint16_t> closing_answer;
  std::set<WindowNumber> modal;
};

TEST_F(WindowTableTest, OpeningMakesTheNewWindowFrontCurrentAndMenuOwnerInThatOrder) {
  const int a = open(110, 5000);
  const int b = open(120, 6000);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  auto& t = window_table();
  EXPECT_EQ(front_to_back(), (std::vector<int>{b, a}));
  EXPECT_EQ(t.current, b);
  EXPECT_EQ(t.menu_owner, b);
  EXPECT_TRUE(t.menu_owner_changed);
  // A format window opened with owner 0 owns itself. A tool window such as 1200 is given the menu
  // owner instead, as the closing test shows.
  EXPECT_EQ(t[b].owner, b);
  // The old window loses activation before the new one gains it, and menu ownership moves only
  // after both. For the first window there is nobody to lose either, so it has three events and
  // the second has five.
  const std::vector<Event> expected = {
      {110, EventKind::created, 0},    {110, EventKind::activation, 1}, {110, EventKind::menu_owner, 1},
      {120, EventKind::created, 0},    {110, EventKind::activation, 0}, {120, EventKind::activation, 1},
      {110, EventKind::menu_owner, 0}, {120, EventKind::menu_owner, 1},
  };
  EXPECT_EQ(table_events(), expected);

  // Activating the back window again: it comes to the front, ownership moves back.
  events.clear();
  activate_window_slot(a);
  EXPECT_EQ(front_to_back(), (std::vector<int>{a, b}));
  EXPECT_EQ(table_events(), (std::vector<Event>{{120, EventKind::activation, 0},
                                        {110, EventKind::activation, 1},
                                        {120, EventKind::menu_owner, 0},
                                        {110, EventKind::menu_owner, 1}}));
  // Asked again while it owns the menus.
  events.clear();
  // Ownership does not move here, so no loss is reported; the owner just gets the single event
  // with word 2.
  set_menu_owner(a);
  EXPECT_EQ(table_events(), (std::vector<Event>{{110, EventKind::menu_owner, 2}}));
}

TEST_F(WindowTableTest, TheCreatedAnswerDecidesShowingAndActivation) {
  struct Case {
    std::uint16_t answer;
    bool current;
    bool visible;
  } cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {3, false, false}};
  for (const Case& c : cases) {
    created_answer[1200] = c.answer;
    // The window is created below without WS_VISIBLE, so whether it shows depends on the answer
    // alone. With answer 2, for example, it is shown but does not become current.
    set_next_window_params(1200, 0, 0);
    const pf::WindowHandle w =
        pf::create_window(kFormatWindowClass, "", pf::WS_CHILD, 0, 0, 100, 50, main, 1200);
    const int s = slot_of_window(w);
    ASSERT_NE(s, 0) << c.answer;
    EXPECT_EQ(window_table().current == s, c.current) << c.answer;
    EXPECT_EQ(pf::is_window_visible(w), c.visible) << c.answer;
    pf::destroy_window(w);
    EXPECT_EQ(slot_of_window(w), 0);
    // Each row must give its slot back, or later rows would start with a smaller table.
    EXPECT_EQ(free_slot_count(), kWindowSlots);
  }
}

TEST_F(WindowTableTest, ClosingAnOwnerClosesItsWindowsFirst) {
  const int owner = open(110, 5000);
  // Answer 3 leaves the list window active while the tools open, so it is still the menu owner
  // when the second one looks for its owner.
  created_answer[1200] = 3;
  created_answer[1400] = 3;
  const int tool1 = open(1200, 0);   // owned by the menu owner
  const int tool2 = open(1400, 0);
  ASSERT_EQ(window_table()[tool1].owner, owner);
  ASSERT_EQ(window_table()[tool2].owner, owner);
  // The slot is emptied by the close, so the handle is taken first to ask afterwards whether the
  // window is gone.
  const pf::WindowHandle w = window_of(owner);
  events.clear();
  close(owner);
  // The owned windows close in the order they were opened, and the owner only after them.
  EXPECT_EQ(events_of(EventKind::closing), (std::vector<Event>{{1200, EventKind::closing, 0},
                                                               {1400, EventKind::closing, 0},
                                                               {110, EventKind::closing, 0}}));
  EXPECT_FALSE(pf::is_window(w));
  EXPECT_EQ(free_slot_count(), kWindowSlots);
  EXPECT_EQ(window_table().current, 0);
  EXPECT_EQ(window_table().menu_owner, 0);
  EXPECT_EQ(window_table().front, 0);
  EXPECT_EQ(window_table().back, 0);
}

TEST_F(WindowTableTest, AKeptWindowReads32767UntilTheIdleStepDestroysIt) {
  // With this answer the close takes the window out of use but does not destroy it; number,
  // argument and open flag change at once, the window itself goes later.
  closing_answer[110] = 1;
  const int s = open(110, 5000);
  const pf::WindowHandle w = window_of(s);
  close(s);
  EXPECT_TRUE(pf::is_window(w));
  EXPECT_TRUE(pf::is_window_visible(w));
  EXPECT_EQ(window_table()[s].number, kClosingWindowNumber);
  EXPECT_EQ(window_table()[s].argument, 0);
  EXPECT_FALSE(window_table()[s].open);
  EXPECT_EQ(window_table().current, 0);
  // The slot no longer carries 110, so a lookup cannot hand out a window that is about to go.
  EXPECT_EQ(find_window_slot(110, 0), 0);
  destroy_closed_windows();
  EXPECT_FALSE(pf::is_window(w));
  EXPECT_EQ(window_table()[s].window, 0);
}

TEST_F(WindowTableTest, The25thWindowIsRefusedWithTheMessageAndDestroyed) {
  created_answer[1200] = 3;
  // Fills the table with tool windows that differ in their argument, 64000 and up. Answer 3 keeps
  // them hidden and inactive, so opening one does not disturb the others.
  for (int i = 0; i < kWindowSlots; ++i) ASSERT_NE(open(1200, static_cast<std::uint16_t>(64000 + i)), 0) << i;
  EXPECT_EQ(free_slot_count(), 0);
  pf::clear_message_box_log();
  EXPECT_EQ(open(1200, 64100), 0);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Some windows must be closed before other windows are opened"}));
  int children = 0;
  // The comma expression counts the child and then returns true, which keeps the enumeration
  // going. A refused window left behind would make the count one too high.
  pf::enum_child_windows(main, [&](pf::WindowHandle) { return ++children, true; });
  EXPECT_EQ(children, kWindowSlots);
  // A refused dialog is destroyed rather than left without a slot.
  set_next_window_params(1200, 64200, 0);
  // A window of the plain class takes no slot by itself, so the WM_INITDIALOG sent by hand is what
  // asks for one in the full table.
  const pf::WindowHandle dialog = pf::create_window(kPlainChildClass, "", pf::WS_CHILD, 0, 0, 10, 10, main, 1200);
  EXPECT_EQ(format_window_message(dialog, pf::WM_INITDIALOG, 0, 0), 0);
  EXPECT_FALSE(pf::is_window(dialog));
  // The next-window parameters were used up by the refused window.
  pf::destroy_window(window_of(1));
  const pf::WindowHandle plain = pf::create_window(kFormatWindowClass, "", pf::WS_CHILD, 0, 0, 10, 10, main, 5);
  EXPECT_EQ(slot_of_window(plain), 0);
}

TEST_F(WindowTableTest, ActivatingAUserWindowClosesToolWindowsWithoutArgument) {
  created_answer[1200] = 3;
  // Argument 0 is what marks this tool window for closing; the answer 3 above keeps it from
  // becoming current itself.
  const int tool = open(1200, 0);
  const pf::WindowHandle tw = window_of(tool);
  const int user = open(700, 7000);
  EXPECT_FALSE(pf::is_window(tw));
  EXPECT_EQ(window_table().current, user);
  EXPECT_EQ(events_of(EventKind::closing), (std::vector<Event>{{1200, EventKind::closing, 0}}));
}

TEST_F(WindowTableTest, AModalWindowDisablesTheOthers) {
  const int a = open(110, 5000);
  const int u1 = open(700, 7000);
  // The handler sets the modal flag when window 130 reports its creation, so its first activation
  // already disables the list and the user window.
  modal.insert(130);
  const int m = open(130, 5100);
  EXPECT_FALSE(pf::is_window_enabled(window_of(a)));
  EXPECT_FALSE(pf::is_window_enabled(window_of(u1)));
  EXPECT_TRUE(pf::is_window_enabled(window_of(m)));
  // Activating a window that is not modal enables the others again, including the modal one it
  // replaces.
  activate_window_slot(a);
  EXPECT_TRUE(pf::is_window_enabled(window_of(m)));
  EXPECT_TRUE(pf::is_window_enabled(window_of(u1)));
  // A modal user window leaves the other user windows enabled.
  window_table()[u1].modal = true;
  // The second activation of this window, after the other user window has opened, is the one that
  // sets the states checked below: user window enabled, format window disabled.
  activate_window_slot(u1);
  const int u2 = open(710, 7100);
  activate_window_slot(u1);
  EXPECT_TRUE(pf::is_window_enabled(window_of(u2)));
  EXPECT_FALSE(pf::is_window_enabled(window_of(a)));
}

TEST_F(WindowTableTest, CyclingForwardVisitsEveryFormatWindow) {
  const int a = open(110, 5000);
  const int b = open(120, 5100);
  const int c = open(130, 5200);
  ASSERT_EQ(window_table().current, c);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    cycle_windows(true);
    seen.push_back(window_table().current);
  }
  // The chain starts as c, b, a. A cycle that just brought the second window to the front each
  // time would swing between b and c and miss a; three steps must pass through all and end at c.
  EXPECT_EQ(seen, (std::vector<int>{b, a, c}));
  cycle_windows(false);
  EXPECT_NE(window_table().current, c);
}

TEST_F(WindowTableTest, FindWindowSlotMatchesTheArgumentWhenGiven) {
  const int a = open(400, 5000);
  const int b = open(400, 6000);
  // Argument 0 matches any window with the number, and the search starts at the front, so the
  // later of the two is found.
  EXPECT_EQ(find_window_slot(400, 0), b);  // the front one
  EXPECT_EQ(find_window_slot(400, 5000), a);
  EXPECT_EQ(find_window_slot(400, 7000), 0);
  EXPECT_EQ(find_window_slot(401, 0), 0);
}

TEST_F(WindowTableTest, SideWindowsSitOnTheLeftAtTheBottomOfTheMainWindow) {
  created_answer[1200] = 3;
  const pf::Rect client = pf::get_client_rect(main);
  const int low = open(1200, 64001, 0, {50, 50, 250, 150});
  set_side_window(low);
  pf::Rect r = pf::get_window_rect(window_of(low));
  // The window rectangle is in screen coordinates, while the place being checked is relative to
  // the main window's client area.
  pf::Point tl = pf::screen_to_client(main, {r.left, r.top});
  EXPECT_EQ(tl.x, 0);
  EXPECT_EQ(tl.y + r.height(), client.bottom);
  EXPECT_EQ(r.width(), 200);
  // Made 40 higher than the client area, so it cannot fit. As second side window it must have its
  // top at half the client height.
  const int tall = open(1200, 64002, 0, {50, 50, 250, 50 + client.height() + 40});
  set_second_side_window(tall);
  r = pf::get_window_rect(window_of(tall));
  tl = pf::screen_to_client(main, {r.left, r.top});
  EXPECT_EQ(tl, (pf::Point{0, client.height() / 2}));
  // A new first side window closes both old ones.
  const int next = open(1200, 64003);
  set_side_window(next);
  // The old side windows may be closed by queued messages, so these are worked off before their
  // slots are looked at.
  pf::pump_until_idle();
  EXPECT_EQ(window_table()[low].window, 0);
  EXPECT_EQ(window_table()[tall].window, 0);
  EXPECT_EQ(window_table().first_side, next);
}

TEST_F(WindowTableTest, LimitWindowSizeArithmetic) {
  struct Case {
    pf::Point cell;
    int height, width, want_height, want_width;
  } cases[] = {
      {{8, 12}, 400, 100, 400 - 132, 200},  // 12*88/8 = 132; width at least 800/4
      {{8, 12}, 100, 300, 150, 300},        // at least 12*100/8 = 150
      {{7, 13}, 1000, 0, 1000 - 143, 175},  // 1144/8 = 143
      {{7, 15}, 0, 0, 187, 175},            // 1500 halved thrice: 750, 375, 187
  };
  for (const Case& c : cases) {
    window_table_hooks().character_cell = [&] { return c.cell; };
    int h = c.height, w = c.width;
    // Height and width are changed in place, height first. In the second row 100 - 132 is
    // negative, so the height becomes the minimum of 150, while the width of 300 is already above
    // 200 and stays.
    limit_window_size(h, w);
    EXPECT_EQ(h, c.want_height) << c.height;
    EXPECT_EQ(w, c.want_width) << c.width;
  }
}

TEST_F(WindowTableTest, CascadePlacesStayWithinTheTable) {
  const int s = open(700, 7000);
  // Places run from 1 to 24. 25 lies past the table and 0 is the value for "no place", so both are
  // refused and the slot keeps its 0.
  EXPECT_FALSE(mark_cascade_place(s, 25));
  EXPECT_EQ(window_table()[s].cascade_place, 0);
  EXPECT_FALSE(mark_cascade_place(s, 0));
  EXPECT_TRUE(mark_cascade_place(s, 24));
  EXPECT_TRUE(cascade_place_in_use(24));
  // The place belongs to the slot, so closing the window makes it available again.
  close(s);
  EXPECT_FALSE(cascade_place_in_use(24));
}

TEST_F(WindowTableTest, KeysAndMessagesBecomeFieldEntryRequests) {
  std::vector<std::pair<int, int>> requests;
  window_table_hooks().run_field_entry = [&] {
    requests.emplace_back(field_entry_request().event_code, field_entry_request().reason);
  };
  const int u = open(700, 7000);
  // Opening the window may already have asked for field entry; only the messages sent below should
  // count.
  requests.clear();
  const pf::WindowHandle w = window_of(u);
  pf::send_message(w, pf::WM_KEYDOWN, pf::VK_TAB, 0);
  pf::send_message(w, kMsgForwardedCommand, 42, 0);
  pf::send_message(w, kMsgClickElsewhere, 3, pf::make_lparam(5, 5));
  pf::send_message(w, kMsgDdeFieldEntry, 0, 0);
  pf::send_message(w, pf::WM_COMMAND, 254, 0);
  // The event code is 3 throughout and the reason tells the source. A forwarded command adds its
  // number to 11000, so 42 gives 11042, and a click elsewhere adds the slot to 10000, so slot 3
  // gives 10003. Tab is 4 and OK is 6.
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 4}, {3, 11042}, {3, 10003}, {3, 8}, {3, 6}}));
  // Events only go to open windows; the close request of a user window still does.
  closing_answer[700] = 1;
  close(u);
  requests.clear();
  pf::send_message(w, kMsgForwardedCommand, 42, 0);
  pf::send_message(w, kMsgUserClose, 0, 0);
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 10}}));
}

TEST_F(WindowTableTest, KeysOnControlsOfAFormatWindow) {
  if (!pf::get_class_info("Button")) pf::register_button_class();
  std::vector<std::pair<int, int>> requests;
  std::uint16_t field = 0;
  auto& h = window_table_hooks();
  h.run_field_entry = [&] {
    requests.emplace_back(field_entry_request().event_code, field_entry_request().reason);
  };
  // The current field is held in a local variable, so the test can see which button the arrow keys
  // made current.
  h.set_current_field = [&](std::uint16_t f) { field = f; };
  h.current_field = [&] { return field; };
  const int s = open(110, 5000, 0, {0, 0, 300, 200});
  const pf::WindowHandle w = window_of(s);
  // In tab order, as the dialog manager lays out a template.
  auto button = [&](std::uint16_t id, std::uint32_t style, int y) {
    const pf::WindowHandle b = pf::create_window("Button", "b", pf::WS_CHILD | pf::WS_VISIBLE | style, 10, y, 80, 20, w, id);
    // Sending each button to the bottom makes the sibling order the order of creation, on which
    // the search for a radio group depends.
    pf::set_window_pos(b, pf::HWND_BOTTOM, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    return b;
  };
  // WS_GROUP here starts the radio group, and the check box with the same style ends it. That is
  // how 11 and 12 come to belong to 10.
  const pf::WindowHandle r10 = button(10, pf::WS_GROUP | pf::BS_RADIOBUTTON, 0);
  button(11, pf::BS_RADIOBUTTON, 20);
  const pf::WindowHandle r12 = button(12, pf::BS_RADIOBUTTON, 40);
  const pf::WindowHandle check = button(20, pf::WS_GROUP | pf::BS_CHECKBOX, 60);
  button(254, pf::WS_GROUP | pf::BS_PUSHBUTTON, 80);
  const ButtonState group = button_state(w, 12);
  EXPECT_TRUE(group.in_radio_group);
  EXPECT_EQ(group.buttons, (std::vector<std::uint16_t>{10, 11, 12}));
  EXPECT_FALSE(button_state(w, 20).in_radio_group);

  // Arrows cycle through the radio group, wrapping at both ends.
  struct Case {
    pf::WindowHandle focus;
    std::uint8_t key;
    std::uint16_t checked;
  } cases[] = {{r12, pf::VK_DOWN, 10}, {r10, pf::VK_UP, 12}, {r10, pf::VK_RIGHT, 11}};
  for (const Case& c : cases) {
    requests.clear();
    // Each case sets its own focus, because the arrows move on from the focused button: Down on
    // 12, the last, wraps to 10, and Up on 10 wraps to 12.
    pf::set_focus(c.focus);
    pf::send_message(w, pf::WM_KEYDOWN, c.key, 0);
    pf::pump_until_idle();
    EXPECT_EQ(pf::is_dlg_button_checked(w, c.checked), 1) << c.checked;
    EXPECT_EQ(field, c.checked);
    EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{4, 1}}));
  }
  // The last case checked 11. Asked through 10, the state still names it, since the answer covers
  // the whole group.
  EXPECT_EQ(button_state(w, 10).checked, 11);

  // A check box toggles on its click.
  pf::send_message(w, pf::WM_COMMAND, 20, pf::make_lparam(check, 0));
  EXPECT_EQ(pf::send_message(check, pf::BM_GETCHECK, 0, 0), 1);
  pf::send_message(w, pf::WM_COMMAND, 20, pf::make_lparam(check, 0));
  EXPECT_EQ(pf::send_message(check, pf::BM_GETCHECK, 0, 0), 0);

  // Return and Esc press OK and Cancel; Tab asks for the next field.
  requests.clear();
  pf::set_focus(check);
  pf::send_message(w, pf::WM_KEYDOWN, pf::VK_RETURN, 0);
  pf::send_message(w, pf::WM_KEYDOWN, pf::VK_ESCAPE, 0);
  pf::send_message(w, pf::WM_KEYDOWN, pf::VK_TAB, 0);
  pf::pump_until_idle();
  // Tab was sent last but its reason 4 comes first: it asks for field entry at once, while the
  // presses of OK (6) and Cancel (7) arrive only when the queue is pumped.
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 4}, {3, 6}, {3, 7}}));
  // Keys of a window that does not hold the focus are not its business.
  requests.clear();
  pf::set_focus(main);
  pf::send_message(w, pf::WM_KEYDOWN, pf::VK_TAB, 0);
  EXPECT_TRUE(requests.empty());
}

TEST_F(WindowTableTest, ReturnInAUserWindowPressesOkOnlyDuringDataEntry) {
  std::vector<std::pair<int, int>> requests;
  // The hook reads this variable through its reference, so the same window can be tried without
  // and then with data entry running.
  bool entry = false;
  window_table_hooks().run_field_entry = [&] {
    requests.emplace_back(field_entry_request().event_code, field_entry_request().reason);
  };
  window_table_hooks().data_entry_running = [&] { return entry; };
  const int u = open(700, 7000);
  requests.clear();
  pf::send_message(window_of(u), pf::WM_KEYDOWN, pf::VK_RETURN, 0);
  pf::pump_until_idle();
  EXPECT_TRUE(requests.empty());
  entry = true;
  pf::send_message(window_of(u), pf::WM_KEYDOWN, pf::VK_RETURN, 0);
  pf::pump_until_idle();
  // The same request that command 254 gives, so Return takes the path of a press on OK.
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 6}}));
}

TEST_F(WindowTableTest, AClickHandedPastTheFrontWindowIsReplayedInTheOther) {
  std::vector<std::pair<int, int>> requests;
  auto& h = window_table_hooks();
  h.run_field_entry = [&] {
    requests.emplace_back(field_entry_request().event_code, field_entry_request().reason);
  };
  // Splits the window by height: points above 50 hit field 3, lower ones hit nothing. The replay
  // reason shows which field was found.
  h.window_at_point = [](int, pf::Point p) -> std::uint16_t { return p.y < 50 ? 3 : 0; };
  bool allowed = true;
  h.replay_allowed = [&](int) { return allowed; };
  const int back = open(700, 7000, 0, {0, 0, 200, 100});
  const int front = open(710, 7100, 0, {20, 20, 220, 120});
  ASSERT_EQ(window_table().current, front);
  requests.clear();
  // The front window gets the message, with the slot of the clicked window and the position. It
  // only asks field entry for permission, with 10000 plus that slot; the click is kept for the
  // replay.
  pf::send_message(window_of(front), kMsgClickElsewhere, static_cast<pf::WParam>(back), pf::make_lparam(30, 10));
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, static_cast<int>(10000 + back)}}));
  // Field entry let the front window go: the click is replayed where it fell.
  requests.clear();
  pf::send_message(window_of(back), kMsgReplayClick, 0, 0);
  EXPECT_EQ(window_table().current, back);
  // The kept position falls on field 3, and the reason is 3000 plus that field.
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 3003}}));
  // Not allowed: the window becomes current and field entry is asked to re-focus.
  allowed = false;
  // The roles are now swapped, since the replay made the back window current. Handing the click
  // over records a request of its own, which is cleared before the replay.
  pf::send_message(window_of(back), kMsgClickElsewhere, static_cast<pf::WParam>(front), pf::make_lparam(30, 10));
  requests.clear();
  pf::send_message(window_of(front), kMsgReplayClick, 0, 0);
  EXPECT_EQ(window_table().current, front);
  EXPECT_EQ(refocus_window_slot(), front);
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{12, 1000}}));
  // A replay asked of a window the click was not handed to does nothing.
  requests.clear();
  // The last click was handed to the front window, so the other one has nothing to replay and must
  // not take over as current.
  pf::send_message(window_of(back), kMsgReplayClick, 0, 0);
  EXPECT_EQ(window_table().current, front);
  EXPECT_TRUE(requests.empty());
}

TEST_F(WindowTableTest, AProgramWindowsSystemMenuNamesCtrlKeys) {
  set_next_window_params(110, 5000, 0);
  // Caption and system menu styles are given here because without them there would be no system
  // menu to read.
  const pf::WindowHandle w = pf::create_window(kFormatWindowClass, "", pf::WS_CHILD | pf::WS_VISIBLE | pf::WS_CAPTION |
                                                   pf::WS_SYSMENU, 0, 0, 200, 100, main, 110);
  ASSERT_NE(slot_of_window(w), 0);
  const pf::MenuHandle menu = pf::get_system_menu(w, false);
  ASSERT_NE(menu, 0);
  // All the item texts are joined, so one search covers the menu and a failure prints the whole of
  // it.
  std::string all;
  for (int i = 0; i < pf::get_menu_item_count(menu); ++i)
    all += pf::get_menu_string(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION) + "|";
  EXPECT_EQ(all.find("Alt"), std::string::npos) << all;
  EXPECT_NE(all.find("Ctrl+F4"), std::string::npos) << all;
}

TEST_F(WindowTableTest, SaveAllChangesAsksTheFormatWindowsThatOwnThemselves) {
  const int list = open(110, 5000);
  created_answer[1200] = 3;
  open(1200, 0);         // owned by the list
  open(1400, 64005);     // no format
  open(700, 7000);       // a user window
  (void)list;
  events.clear();
  save_all_changes();
  // Just window 110 is asked, through a menu event with word 2. The owned tool, the window without
  // a format and the user window must stay out of the list.
  EXPECT_EQ(table_events(), (std::vector<Event>{{110, EventKind::menu, 2}}));
}

}  // namespace
}  // namespace z5::shell::test
