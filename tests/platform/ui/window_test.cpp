/*
 * Exercises the window system through its public calls: classes, creation, frame layout, text,
 * show states, activation, z-order, the caret, subclassing and the end of a session. Tests make
 * windows of the fixture's "Logger" class, whose procedure logs a message, offers it to `handler`
 * and falls back to the default procedure when that returns nullopt. Expectations therefore look
 * at both the resulting state and the order of the log. The log covers all Logger windows and is
 * not emptied by itself, so tests clear it just before the operation whose messages they compare.
 */
#include <cstring>
#include <random>

#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

class WindowTest : public WindowFixture {};

TEST_F(WindowTest, ClassesMatchWithoutCaseAndRefuseDuplicates) {
  WindowClass c;
  c.name = "editq7";
  c.window_extra = 2;
  c.proc = def_window_proc;
  ASSERT_TRUE(register_class(c));
  c.name = "EDITQ7";
  EXPECT_FALSE(register_class(c));
  WindowHandle p = top();
  WindowHandle e = create_window("EditQ7", "", WS_CHILD, 0, 0, 10, 10, p, 3);
  ASSERT_NE(e, 0);
  // The name comes back as it was registered, not as the caller of create_window spelled it.
  EXPECT_EQ(get_class_name(e), "editq7");
  EXPECT_FALSE(unregister_class("EDITQ7"));  // a window of it exists
  destroy_window(e);
  EXPECT_TRUE(unregister_class("EditQ7"));
  // The parent and the arguments are still good, so the 0 comes from the class being gone.
  EXPECT_EQ(create_window("editq7", "", WS_CHILD, 0, 0, 10, 10, p, 3), 0);
  EXPECT_EQ(create_window("Logger", "", WS_CHILD, 0, 0, 10, 10, 0, 3), 0);  // a child needs a parent
  EXPECT_TRUE(get_class_info("SCROLLBAR").has_value());
}

TEST_F(WindowTest, CreationSendsItsMessagesInOrderAndPassesTheCreateStruct) {
  WindowHandle p = top();
  log.clear();
  LParam seen_params = 0;
  std::string seen_name;
  handler = [&](WindowHandle, std::uint16_t m, WParam, LParam l) -> std::optional<LResult> {
    if (m == WM_CREATE) {
      auto* cs = lparam_pointer<CreateStruct>(l);
      seen_params = cs->create_params;
      // Copied into a string here, so the check after create_window does not depend on how long
      // the structure lives.
      seen_name = std::string(cs->name);
      EXPECT_EQ(cs->cx, 60);
      EXPECT_EQ(cs->menu, 9);
    }
    return std::nullopt;
  };
  WindowHandle c = create_window("Logger", "Name", WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 6, 60, 40, p, 9, 1234);
  ASSERT_NE(c, 0);
  EXPECT_EQ(seen_params, 1234);
  EXPECT_EQ(seen_name, "Name");
  // Passes its own skip set in place of noise(), because WM_NCCALCSIZE is part of the order under
  // test: it has to come between WM_NCCREATE and WM_CREATE.
  EXPECT_EQ(messages(c, {WM_NCHITTEST, WM_SETCURSOR, WM_NCPAINT, WM_ERASEBKGND, WM_GETTEXT, WM_GETTEXTLENGTH}),
            (std::vector<std::uint16_t>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                                        WM_CHILDACTIVATE}));
  // entries() looks at all windows, so a size of 1 also shows that no window but the parent was
  // told.
  auto pn = entries(WM_PARENTNOTIFY);
  ASSERT_EQ(pn.size(), 1u);
  EXPECT_EQ(pn[0].hwnd, p);
  EXPECT_EQ(pn[0].wparam, WM_CREATE);
  EXPECT_EQ(loword(pn[0].lparam), c);
  EXPECT_EQ(hiword(pn[0].lparam), 9);
  auto size = entries(WM_SIZE).back();
  EXPECT_EQ(size.lparam, make_lparam(58, 38));  // inside a one-pixel border
  // WM_MOVE carries the corner of the client area, not of the frame: (5, 6) plus the one-pixel
  // border is (6, 7).
  auto move = entries(WM_MOVE).back();
  EXPECT_EQ(lparam_to_point(move.lparam), (Point{6, 7}));
  EXPECT_EQ(window_text_raw(c), "Name");

  // Refusals: WM_NCCREATE 0 and WM_CREATE -1 leave no window.
  for (std::uint16_t refuse : {WM_NCCREATE, WM_CREATE}) {
    handler = [&](WindowHandle, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
      if (m == refuse) return refuse == WM_CREATE ? -1 : 0;
      return std::nullopt;
    };
    EXPECT_EQ(create_window("Logger", "", WS_CHILD, 0, 0, 5, 5, p, 1), 0);
  }
  // The window made earlier is still the first child and nothing follows it, so neither refused
  // window stayed in the parent's list.
  EXPECT_EQ(get_window(p, GW_CHILD), c);
  EXPECT_EQ(get_next_window(c), 0);
}

TEST_F(WindowTest, FrameLayoutGivesTheClientArea) {
  struct Case {
    std::uint32_t style;
    std::uint32_t ex;
    Rect client;  // window coordinates, for a 200 × 100 window
  };
  // A plain border takes 1 pixel on each side, a dialog or thick frame 4, a caption 19 more at the
  // top (1 + 19 = 20, 4 + 19 = 23) and a scroll bar 17. The bar overlaps the border instead of
  // adding to it: with both, the client area ends at 200 - 17 = 183, not at 182.
  const Case cases[] = {
      {WS_CHILD, 0, {0, 0, 200, 100}},
      {WS_CHILD | WS_BORDER, 0, {1, 1, 199, 99}},
      {WS_CHILD | WS_BORDER | WS_VSCROLL, 0, {1, 1, 183, 99}},
      {WS_CHILD | WS_VSCROLL | WS_HSCROLL, 0, {0, 0, 183, 83}},
      {WS_CHILD | WS_CAPTION, 0, {1, 20, 199, 99}},
      {WS_CHILD | WS_CAPTION | WS_THICKFRAME, 0, {4, 23, 196, 96}},
      {WS_CHILD | WS_DLGFRAME, 0, {4, 4, 196, 96}},
      {WS_POPUP | WS_CAPTION, WS_EX_DLGMODALFRAME, {4, 23, 196, 96}},
  };
  WindowHandle p = top(WS_OVERLAPPED | WS_VISIBLE, {0, 0, 600, 500});
  for (const auto& c : cases) {
    WindowHandle w = create_window("Logger", "", c.style, 10, 10, 200, 100, p, 1, 0, c.ex);
    ASSERT_NE(w, 0);
    Rect wr = get_window_rect(w);
    Point o = client_to_screen(w, {0, 0});
    // The client rectangle starts at (0, 0) by itself, so its place in the frame has to come from
    // the difference between two screen positions.
    Rect got = Rect::from_size(o.x - wr.left, o.y - wr.top, get_client_rect(w).width(), get_client_rect(w).height());
    EXPECT_EQ(got, c.client) << std::hex << c.style;
    destroy_window(w);
  }
  // Style bits written at run time lay the frame out again; the scroll range never touches them.
  WindowHandle w = child(p, 2, {0, 0, 100, 100});
  set_window_long(w, GWL_STYLE, get_style(w) | WS_VSCROLL | WS_BORDER);
  // Across, the client area runs from 1 to 100 - 17 = 83, which is 82 wide; down, the border takes
  // one pixel at each end, which leaves 98.
  EXPECT_EQ(get_client_rect(w), (Rect{0, 0, 82, 98}));
  set_scroll_range(w, SB_VERT, 0, 0, true);
  EXPECT_TRUE(get_style(w) & WS_VSCROLL);
  set_scroll_range(w, SB_VERT, 0, 40000, false);
  // The call returns the position before it, 0, and stores 50,000 cut down to the maximum. A range
  // of 40,000 is more than a signed 16-bit value can hold, so narrowing the type would break this.
  EXPECT_EQ(set_scroll_pos(w, SB_VERT, 50000, false), 0);
  EXPECT_EQ(get_scroll_pos(w, SB_VERT), 40000);
}

TEST_F(WindowTest, HitTestNamesTheFrameParts) {
  WindowHandle w = top(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, {0, 0, 300, 200});
  Rect r = get_window_rect(w);
  struct Case {
    Point at;  // window coordinates
    int hit;
  };
  // At y = 10 the points run from left to right through the caption: system menu at 8, bare
  // caption at 150, minimise box at 270, maximise box at 290, and at 400 a point beyond the
  // 300-pixel window. At (1, 1) two edges meet and the corner code wins over the plain top edge.
  const Case cases[] = {{{1, 1}, HTTOPLEFT},   {{150, 1}, HTTOP},       {{298, 100}, HTRIGHT},
                        {{8, 10}, HTSYSMENU},  {{150, 10}, HTCAPTION},  {{290, 10}, HTZOOM},
                        {{270, 10}, HTREDUCE}, {{150, 100}, HTCLIENT},  {{288, 100}, HTVSCROLL},
                        {{150, 198}, HTBOTTOM}, {{400, 10}, HTNOWHERE}};
  for (const auto& c : cases)
    EXPECT_EQ(send_message(w, WM_NCHITTEST, 0, point_to_lparam({r.left + c.at.x, r.top + c.at.y})), c.hit)
        << c.at.x << "," << c.at.y;
}

TEST_F(WindowTest, WordsLongsAndPropertiesStayInsideTheirBytes) {
  WindowHandle w = top();
  // The class has 6 extra bytes, offsets 0 to 5. The setters return the old value, so 0 here means
  // that the bytes were still clear.
  EXPECT_EQ(set_window_word(w, 0, 0x1234), 0);
  EXPECT_EQ(set_window_word(w, 4, 0xBEEF), 0);
  EXPECT_EQ(get_window_word(w, 0), 0x1234);
  EXPECT_EQ(get_window_long(w, 0), 0x00001234u);
  // Longs are read low byte first and may straddle two words: bytes 2 and 3 are zero and form the
  // low half, bytes 4 and 5 hold 0xBEEF and form the high half.
  EXPECT_EQ(get_window_long(w, 2), 0xBEEF0000u);
  EXPECT_EQ(set_window_word(w, 5, 1), 0);  // would pass the end of the 6 bytes
  // A long at 3 would need bytes 3 to 6, one past the end, so the whole read gives 0 rather than
  // the part that exists.
  EXPECT_EQ(get_window_long(w, 3), 0u);
  EXPECT_EQ(get_window_word(w, -1), 0);
  WindowHandle c = child(w, 77, {0, 0, 5, 5});
  EXPECT_EQ(get_window_word(c, GWW_ID), 77);
  EXPECT_EQ(get_dlg_ctrl_id(c), 77);
  EXPECT_EQ(get_dlg_item(w, 77), c);
  EXPECT_EQ(get_window_word(c, GWW_HWNDPARENT), w);

  EXPECT_TRUE(set_prop(w, "Slot", 5));
  EXPECT_EQ(get_prop(w, "SLOT"), 5);
  EXPECT_TRUE(set_prop(w, "slot", 6));
  // One removal returns the newer value and leaves nothing behind, so the second set_prop replaced
  // the entry and did not add another under a different spelling.
  EXPECT_EQ(remove_prop(w, "Slot"), 6);
  EXPECT_EQ(get_prop(w, "Slot"), 0);
}

TEST_F(WindowTest, TextGoesThroughTheMessagesAndTheDefaultProcedureKeepsIt) {
  WindowHandle w = top();
  EXPECT_TRUE(set_window_text(w, "Caf\xe9"));
  EXPECT_EQ(get_window_text(w), "Caf\xe9");
  EXPECT_EQ(get_window_text_length(w), 4);
  char buf[3];
  // The size passed counts the terminating zero, so three bytes hold two characters, and the
  // result counts only those two.
  EXPECT_EQ(send_message(w, WM_GETTEXT, sizeof buf, pointer_lparam(buf)), 2);
  EXPECT_STREQ(buf, "Ca");
  // A procedure may answer for itself.
  handler = [](WindowHandle, std::uint16_t m, WParam wp, LParam lp) -> std::optional<LResult> {
    if (m == WM_GETTEXTLENGTH) return 3;
    if (m == WM_GETTEXT) {
      std::strncpy(lparam_pointer<char>(lp), "own", wp);
      return 3;
    }
    return std::nullopt;
  };
  // The window still has its stored text from above; getting "own" shows that get_window_text asks
  // the procedure and does not read the store directly.
  EXPECT_EQ(get_window_text(w), "own");
}

TEST_F(WindowTest, ShowStatesSendSizesAndKeepTheRestoredPlace) {
  WindowHandle p = top(WS_OVERLAPPED | WS_VISIBLE, {0, 0, 640, 480});
  WindowHandle c = create_window("Logger", "Report", WS_CHILD | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                                         WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                                 20, 30, 200, 150, p, 900);
  EXPECT_FALSE(is_window_visible(c));
  log.clear();
  // show_window returns whether the window was visible before the call, hence false here and true
  // for the calls below that are checked.
  EXPECT_FALSE(show_window(c, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(is_zoomed(c));
  EXPECT_EQ(entries(WM_SIZE).back().wparam, SIZE_MAXIMIZED);
  // Maximised inside the parent: the frame lies outside the parent's client area.
  EXPECT_EQ(get_client_rect(c).width(), get_client_rect(p).width());
  // The restored rectangle is in the parent's client coordinates and keeps the place given at
  // creation while the window is maximised.
  EXPECT_EQ(get_restored_rect(c), Rect::from_size(20, 30, 200, 150));
  EXPECT_TRUE(show_window(c, SW_MINIMIZE));
  EXPECT_TRUE(is_iconic(c));
  EXPECT_FALSE(is_zoomed(c));
  EXPECT_EQ(entries(WM_SIZE).back().wparam, SIZE_MINIMIZED);
  // The window was maximised before it was minimised, yet it comes back at its normal size and
  // place, not maximised.
  show_window(c, SW_RESTORE);
  EXPECT_FALSE(is_iconic(c));
  EXPECT_EQ(entries(WM_SIZE).back().wparam, SIZE_RESTORED);
  Rect r = get_window_rect(c);
  Point po = client_to_screen(p, {0, 0});
  EXPECT_EQ(r, Rect::from_size(po.x + 20, po.y + 30, 200, 150));
  EXPECT_TRUE(show_window(c, SW_HIDE));
  EXPECT_FALSE(is_window_visible(c));
  auto sw = entries(WM_SHOWWINDOW);
  // Only the first show and the final hide change visibility. Minimising and restoring a window
  // that is already visible sends WM_SIZE but no WM_SHOWWINDOW.
  ASSERT_EQ(sw.size(), 2u);
  EXPECT_EQ(sw[0].wparam, 1);
  EXPECT_EQ(sw[1].wparam, 0);
}

TEST_F(WindowTest, MoveWindowSendsMoveAndSizeOnlyForWhatChanged) {
  WindowHandle p = top();
  WindowHandle c = child(p, 1, {0, 0, 50, 50});
  struct Case {
    Rect to;
    std::vector<std::uint16_t> expect;
  };
  // The order matters, since a case starts from where the one before it left the window. The first
  // goes from (0, 0) to (10, 10) and keeps 50 × 50, the second keeps the corner and grows to 70 ×
  // 80, the third changes both, and the last repeats it and must send nothing.
  const Case cases[] = {
      {{10, 10, 60, 60}, {WM_MOVE}},
      {{10, 10, 80, 90}, {WM_SIZE}},
      {{0, 0, 30, 30}, {WM_MOVE, WM_SIZE}},
      {{0, 0, 30, 30}, {}},
  };
  for (const auto& cs : cases) {
    log.clear();
    ASSERT_TRUE(move_window(c, cs.to.left, cs.to.top, cs.to.width(), cs.to.height(), true));
    EXPECT_EQ(messages(c), cs.expect);
  }
  // The parent's client coordinates move with it.
  move_window(p, 200, 150, 400, 300, false);
  EXPECT_EQ(get_window_rect(c).top_left(), client_to_screen(p, {0, 0}));
}

TEST_F(WindowTest, ActivationAndFocusSequences) {
  WindowHandle a = top();
  WindowHandle a1 = child(a, 1, {0, 0, 20, 20});
  WindowHandle a2 = child(a, 2, {30, 0, 50, 20});
  ASSERT_EQ(get_active_window(), a);
  EXPECT_EQ(get_focus(), a);  // the default WM_ACTIVATE gave it the focus
  set_focus(a1);
  log.clear();
  EXPECT_EQ(set_focus(a2), a1);
  auto kill = entries(WM_KILLFOCUS);
  auto setf = entries(WM_SETFOCUS);
  ASSERT_EQ(kill.size(), 1u);
  ASSERT_EQ(setf.size(), 1u);
  EXPECT_EQ(kill[0].hwnd, a1);
  EXPECT_EQ(kill[0].wparam, a2);
  EXPECT_EQ(setf[0].hwnd, a2);
  EXPECT_EQ(setf[0].wparam, a1);
  // Called without a handle, messages() covers all windows: moving the focus inside the active
  // window sends no activation messages to anybody.
  EXPECT_EQ(messages(), (std::vector<std::uint16_t>{WM_KILLFOCUS, WM_SETFOCUS}));

  // Created without WS_VISIBLE, so that activation happens in show_window, after the log was
  // cleared.
  WindowHandle b = top(WS_OVERLAPPED | WS_CAPTION, {50, 50, 300, 300}, "B");
  log.clear();
  show_window(b, SW_SHOW);
  std::vector<std::pair<WindowHandle, std::uint16_t>> seq;
  for (auto& e : log)
    if (!noise().count(e.message)) seq.emplace_back(e.hwnd, e.message);
  // The old window hears that it is inactive before the new one hears that it is active. The focus
  // moves last, because it is the default handling of WM_ACTIVATE in b that takes it, and the
  // loser is a2, the child that had it, not a.
  EXPECT_EQ(seq, (std::vector<std::pair<WindowHandle, std::uint16_t>>{{b, WM_SHOWWINDOW},
                                                                     {a, WM_NCACTIVATE},
                                                                     {a, WM_ACTIVATE},
                                                                     {b, WM_NCACTIVATE},
                                                                     {b, WM_ACTIVATE},
                                                                     {a2, WM_KILLFOCUS},
                                                                     {b, WM_SETFOCUS}}));
  EXPECT_EQ(entries(WM_ACTIVATE)[0].wparam, WA_INACTIVE);
  EXPECT_EQ(loword(entries(WM_ACTIVATE)[0].lparam), b);
  EXPECT_EQ(entries(WM_ACTIVATE)[1].wparam, WA_ACTIVE);
  EXPECT_TRUE(caption_active(b));
  EXPECT_FALSE(caption_active(a));
  EXPECT_EQ(get_top_window(0), b);

  // Focusing a child of an inactive window activates that window first.
  set_focus(a1);
  EXPECT_EQ(get_active_window(), a);
  EXPECT_EQ(get_focus(), a1);
  // Disabling the focus window takes the focus away; destroying the active one activates another.
  EXPECT_FALSE(enable_window(a, false));
  // The focus was on a1, not on the window being disabled, so disabling a parent must clear the
  // focus of its children too.
  EXPECT_EQ(get_focus(), 0);
  EXPECT_FALSE(is_window_enabled(a));
  EXPECT_EQ(entries(WM_ENABLE).back().wparam, 0);
  enable_window(a, true);
  destroy_window(a);
  EXPECT_EQ(get_active_window(), b);
  EXPECT_EQ(get_focus(), b);
}

TEST_F(WindowTest, ActivateAppComesWithTheFirstAndLastActivation) {
  WindowHandle a = top(WS_OVERLAPPED | WS_CAPTION);
  // The window is still hidden and nothing is active, so showing it is the change from no active
  // window to one. Hiding it leaves none again, which brings the second WM_ACTIVATEAPP.
  log.clear();
  show_window(a, SW_SHOW);
  ASSERT_EQ(entries(WM_ACTIVATEAPP).size(), 1u);
  EXPECT_EQ(entries(WM_ACTIVATEAPP)[0].wparam, 1);
  show_window(a, SW_HIDE);
  EXPECT_EQ(get_active_window(), 0);
  ASSERT_EQ(entries(WM_ACTIVATEAPP).size(), 2u);
  EXPECT_EQ(entries(WM_ACTIVATEAPP)[1].wparam, 0);
}

TEST_F(WindowTest, ZOrderAndPointQueries) {
  WindowHandle p = top(WS_OVERLAPPED | WS_VISIBLE, {0, 0, 400, 300});
  WindowHandle back = child(p, 1, {10, 10, 110, 110});
  WindowHandle front = child(p, 2, {50, 50, 150, 150});
  WindowHandle hidden = child(p, 3, {200, 10, 250, 60}, WS_CHILD);
  // A new child goes to the front of its siblings, hidden or not.
  EXPECT_EQ(get_top_window(p), hidden);
  EXPECT_EQ(child_window_from_point(p, {60, 60}), front);
  EXPECT_EQ(child_window_from_point(p, {220, 20}), hidden);  // hidden ones count here
  // Inside the parent but on no child gives the parent itself; outside its client area, as at (-1,
  // 0) below, gives 0.
  EXPECT_EQ(child_window_from_point(p, {300, 200}), p);
  EXPECT_EQ(child_window_from_point(p, {-1, 0}), 0);
  bring_window_to_top(back);
  EXPECT_EQ(get_top_window(p), back);
  EXPECT_EQ(child_window_from_point(p, {60, 60}), back);
  // This query takes screen coordinates and passes over hidden windows, unlike
  // child_window_from_point.
  EXPECT_EQ(window_from_point(client_to_screen(p, {60, 60})), back);
  EXPECT_EQ(window_from_point(client_to_screen(p, {220, 20})), p);  // hidden: the parent
  std::vector<WindowHandle> order;
  enum_child_windows(p, [&](WindowHandle h) {
    order.push_back(h);
    return true;
  });
  // Children are listed from front to back: `back` was just raised, and the other two keep their
  // order, newest first.
  EXPECT_EQ(order, (std::vector<WindowHandle>{back, hidden, front}));
  EXPECT_TRUE(is_child(p, front));
  EXPECT_FALSE(is_child(front, p));
  EXPECT_EQ(get_parent(front), p);
  // The owner passed is a child window, but the one recorded is its top-level ancestor. That is
  // why destroying p below takes the popup along.
  WindowHandle owned = create_window("Logger", "", WS_POPUP, 0, 0, 10, 10, front, 0);
  EXPECT_EQ(get_parent(owned), p);  // a popup's owner is the top-level window
  destroy_window(p);
  EXPECT_FALSE(is_window(owned));
}

TEST_F(WindowTest, CaretIsCountedAndBelongsToOneWindow) {
  WindowHandle w = top();
  // Lets waiting messages, painting among them, finish first, so that a late repaint does not
  // change the pixel compared further down.
  pump_until_idle();
  ASSERT_TRUE(create_caret(w, 0, 2, 16));
  // A new caret starts hidden once, so a single show_caret draws it. Hides add up: after two of
  // them the count is 2, and it takes two shows to draw the caret again.
  EXPECT_EQ(caret_info().hide_count, 1);
  EXPECT_FALSE(caret_info().drawn);
  EXPECT_TRUE(show_caret(w));
  EXPECT_TRUE(caret_info().drawn);
  EXPECT_TRUE(hide_caret(w));
  EXPECT_TRUE(hide_caret(w));
  EXPECT_TRUE(show_caret(w));
  EXPECT_FALSE(caret_info().drawn);  // still hidden once
  EXPECT_TRUE(show_caret(w));
  EXPECT_TRUE(caret_info().drawn);
  // Drawn by inversion: the pixels under it change, and hiding puts them back.
  Point o = client_to_screen(w, {0, 0});
  // The caret is 2 × 16 at (0, 0) and does not cover (5, 5) yet, so this reads the plain
  // background even though the caret is drawn.
  const Rgb before = screen_surface().pixel(o.x + 5, o.y + 5);
  set_caret_pos(5, 5);
  EXPECT_NE(screen_surface().pixel(o.x + 5, o.y + 5), before);
  hide_caret(w);
  EXPECT_EQ(screen_surface().pixel(o.x + 5, o.y + 5), before);
  WindowHandle other = top();
  // The caret belongs to w, so another window cannot show it.
  EXPECT_FALSE(show_caret(other));
  EXPECT_TRUE(destroy_caret());
  EXPECT_FALSE(destroy_caret());
}

TEST_F(WindowTest, CaretBlinksOnTheVirtualClock) {
  WindowHandle w = top();
  pump_until_idle();
  set_caret_blink_time(500);
  create_caret(w, 0, 1, 10);
  show_caret(w);
  ASSERT_TRUE(caret_info().drawn);
  // The blink time is the length of one state, not of a whole cycle: the caret goes off at 500 and
  // on again at 1,000.
  advance_clock(499);
  EXPECT_TRUE(caret_info().drawn);
  advance_clock(1);
  EXPECT_FALSE(caret_info().drawn);
  advance_clock(500);
  EXPECT_TRUE(caret_info().drawn);
}

TEST_F(WindowTest, CloseAndSystemCommandsByDefault) {
  WindowHandle w = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  send_message(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(is_zoomed(w));
  send_message(w, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(is_zoomed(w));
  send_message(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(is_iconic(w));
  send_message(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(is_window(w));
  // The log keeps its entries after the window is gone, so the dead handle can still be used to
  // pick them out.
  std::vector<std::uint16_t> tail = messages(w);
  // Guards the index below, which would wrap around in an unsigned size if fewer than three
  // messages were logged. WM_CLOSE must be third from the end, with the two messages of
  // destruction after it.
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(tail[tail.size() - 3], WM_CLOSE);
}

TEST_F(WindowTest, SubclassingChainsAndMayReplaceTheProcedureItRunsIn) {
  WindowHandle w = top();
  std::vector<std::string> trace;
  // This is the fixture's own procedure, so messages passed on by `sub` are still logged and still
  // reach `handler`.
  WindowProc original = get_window_proc(w);
  WindowProc sub = [&](WindowHandle h, std::uint16_t m, WParam wp, LParam lp) -> LResult {
    if (m == WM_USER) {
      trace.push_back("sub");
      // Unhooks itself while running: its own closure must survive until it returns.
      set_window_proc(h, original);
      return call_window_proc(original, h, m, wp, lp) + 1;
    }
    return call_window_proc(original, h, m, wp, lp);
  };
  WindowProc old = set_window_proc(w, sub);
  ASSERT_TRUE(old);
  handler = [&](WindowHandle, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WM_USER) {
      trace.push_back("class");
      return 10;
    }
    return std::nullopt;
  };
  // The first send goes through both procedures, 10 from the handler plus 1 from `sub`. By the
  // second `sub` has removed itself, so the plain 10 comes back and the trace gains only "class".
  EXPECT_EQ(send_message(w, WM_USER, 0, 0), 11);
  EXPECT_EQ(send_message(w, WM_USER, 0, 0), 10);
  EXPECT_EQ(trace, (std::vector<std::string>{"sub", "class", "class"}));
  EXPECT_FALSE(set_window_proc(w, {}));  // an empty procedure is refused
}

// Thousands of random operations, with procedures that destroy, show and move windows while
// they are being told about other changes: nothing dangles and the tree stays whole.
TEST_F(WindowTest, RandomOperationsKeepTheTreeWhole) {
  // A fixed seed, so the generator gives the same numbers on each run and a failure can be
  // repeated.
  std::mt19937 rng(5);
  std::vector<WindowHandle> live;
  // Gives 0 when there is no window yet. The list is pruned only between operations, so a handler
  // may also pick a window that was destroyed a moment ago; the calls must put up with both.
  auto pick = [&]() -> WindowHandle { return live.empty() ? 0 : live[rng() % live.size()]; };
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if ((m == WM_SIZE || m == WM_KILLFOCUS || m == WM_ACTIVATE) && rng() % 7 == 0) destroy_window(pick());
    if (m == WM_MOVE && rng() % 11 == 0) show_window(h, SW_HIDE);
    if (m == WM_PAINT && rng() % 5 == 0) destroy_window(h);
    return std::nullopt;
  };
  for (int i = 0; i < 3000; ++i) {
    // Handlers may have destroyed any number of windows during the last operation, so dead handles
    // are dropped before the next one is picked.
    std::erase_if(live, [](WindowHandle h) { return !is_window(h); });
    const WindowHandle a = pick();
    const int x = static_cast<int>(rng() % 400), y = static_cast<int>(rng() % 300);
    switch (rng() % 12) {
      case 0:
      case 1: {
        // A child needs a parent, so without a window to use as one this falls back to a popup,
        // which is created without an owner.
        std::uint32_t style = (a && rng() % 2) ? WS_CHILD : WS_POPUP;
        if (rng() % 2) style |= WS_VISIBLE;
        if (rng() % 2) style |= WS_CAPTION | WS_THICKFRAME | WS_VSCROLL;
        WindowHandle h = create_window("Logger", "r", style, x, y, 50 + x / 4, 40 + y / 4, style & WS_CHILD ? a : 0, 1);
        if (h) live.push_back(h);
        break;
      }
      case 2: destroy_window(a); break;
      case 3: show_window(a, static_cast<int>(rng() % 10)); break;
      case 4: move_window(a, x, y, 30 + x / 3, 30 + y / 3, rng() % 2); break;
      case 5: set_focus(a); break;
      case 6: enable_window(a, rng() % 2); break;
      case 7: bring_window_to_top(a); break;
      case 8: {
        Rect r{x, y, x + 40, y + 40};
        invalidate_rect(a, &r, true);
        break;
      }
      case 9: scroll_window(a, static_cast<int>(rng() % 21) - 10, static_cast<int>(rng() % 21) - 10, nullptr, nullptr); break;
      case 10: click(a, {x % 30, y % 30}); break;
      case 11: pump_until_idle(200); break;
    }
    auto& list = live;
    for (WindowHandle h : list) {
      // The operation just done may have destroyed windows that are still in the list.
      if (!is_window(h)) continue;
      // Windows that are not children are linked under the desktop. get_parent would name a
      // popup's owner, whose child list does not hold it.
      WindowHandle p = get_style(h) & WS_CHILD ? get_parent(h) : get_desktop_window();
      ASSERT_TRUE(is_window(p));
      bool listed = false;
      // Walks the whole chain of siblings, which also has to end: a window linked back into its
      // own chain would keep the loop from finishing.
      for (WindowHandle c = get_window(p, GW_CHILD); c; c = get_next_window(c)) listed |= c == h;
      ASSERT_TRUE(listed);
    }
    // Focus, activation, capture and caret are kept apart from the tree, so they could go on
    // naming a destroyed window even when all the links are right.
    for (WindowHandle h : {get_focus(), get_active_window(), get_capture(), caret_info().hwnd}) ASSERT_TRUE(h == 0 || is_window(h));
  }
  pump_until_idle();
}

TEST_F(WindowTest, EndSessionAsksEveryTopLevelWindowUntilOneRefuses) {
  WindowHandle a = top();
  WindowHandle b = top();
  WindowHandle c = top();  // front
  // The first round uses 0, which matches no window, so all agree. In the second c agrees, b
  // refuses and the asking stops there.
  for (WindowHandle refuser : {WindowHandle{0}, b}) {
    log.clear();
    handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
      if (m == WM_QUERYENDSESSION && h == refuser) return 0;
      return std::nullopt;
    };
    EXPECT_EQ(end_session(), refuser == 0);
    std::vector<std::pair<WindowHandle, WParam>> ends;
    for (auto& e : entries(WM_ENDSESSION)) ends.emplace_back(e.hwnd, e.wparam);
    if (refuser == 0) {
      EXPECT_EQ(ends, (std::vector<std::pair<WindowHandle, WParam>>{{c, 1}, {b, 1}, {a, 1}}));
    } else {
      EXPECT_EQ(entries(WM_QUERYENDSESSION).size(), 2u);  // a was never asked
      // The windows that were asked, the refuser included, are told with 0 that the session goes
      // on; a was not asked and hears nothing.
      EXPECT_EQ(ends, (std::vector<std::pair<WindowHandle, WParam>>{{c, 0}, {b, 0}}));
    }
  }
}

}  // namespace
}  // namespace z5::platform
