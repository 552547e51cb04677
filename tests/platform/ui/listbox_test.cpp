// The standard list box, combo box and scroll-bar controls, and the directory lists of dialogs,
// driven as a user drives them.
#include "platform/ui/listbox.h"

#include <fstream>
#include <sys/stat.h>

#include "platform/os/paths.h"
#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform::testing {
namespace {

// Gives a test a dialog-like parent whose log shows the notifications, plus helpers for filling
// and reading a list. The combo box and directory tests build on it.
class ListBoxTest : public WindowFixture {
 protected:
  // The classes are registered after the state is reset and before the tests create controls. The
  // pump gets the parent's own start-up messages out of the way.
  void SetUp() override {
    WindowFixture::SetUp();
    reset_listbox_state();
    reset_paths_state();
    register_listbox_class();
    register_combobox_class();
    register_scrollbar_class();
    dlg = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {50, 50, 550, 450}, "Dialog");
    pump_until_idle();
  }
  // The path state is reset before and after each test, since the directory tests point drive D at
  // a temporary folder that disappears with the fixture.
  void TearDown() override {
    reset_paths_state();
    WindowFixture::TearDown();
    reset_listbox_state();
  }

  // The default height of 82 is five lines of 16 pixels plus the border. Tests that page or scroll
  // count on those five.
  WindowHandle list(std::uint32_t style, Rect r = {10, 10, 210, 10 + 16 * 5 + 2}, std::uint16_t id = 20) {
    return create_window("ListBox", "", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.width(), r.height(), dlg, id);
  }
  // wParam stays 0. LB_ADDSTRING picks the place itself, while for LB_INSERTSTRING it means the
  // top. The reply is the new line's index.
  static LResult add(WindowHandle h, const char* text, std::uint16_t msg = LB_ADDSTRING) {
    return send_message(h, msg, 0, pointer_lparam(text));
  }
  static std::vector<std::string> lines(WindowHandle h) {
    std::vector<std::string> out;
    const auto n = send_message(h, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) out.push_back(list_box_text(h, i));
    return out;
  }
  // The notification codes the dialog got from control `id`.
  std::vector<std::uint16_t> codes(std::uint16_t id) const {
    // Matches by id and asks no window, so it also works for a control that has been destroyed.
    std::vector<std::uint16_t> out;
    for (const auto& e : entries(WM_COMMAND))
      if (e.hwnd == dlg && e.wparam == id) out.push_back(hiword(e.lparam));
    return out;
  }
  static Point line_point(int line) { return {20, 16 * line + 8}; }

  WindowHandle dlg = 0;
};

TEST_F(ListBoxTest, SortedListOrdersByAnsiUpperCaseAndKeepsEqualLinesInOrder) {
  WindowHandle h = list(LBS_SORT | WS_BORDER);
  ASSERT_NE(h, 0);
  // The literal is split after \xC9 because the "c" that follows is a hex digit and would be read
  // as part of the escape.
  for (const char* t : {"banana", "Apple", "cherry", "apple", "\xC9" "clair", "Zulu", "[DIR]"}) add(h, t);
  // É (0xC9) and "[" (0x5B) sort after Z in upper case, as DlgDirList's entries expect.
  EXPECT_EQ(lines(h), (std::vector<std::string>{"Apple", "apple", "banana", "cherry", "Zulu", "[DIR]", "\xC9" "clair"}));
  // The selection follows its line when a line is added before it.
  send_message(h, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(add(h, "Aardvark"), 0);
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 3);
}

TEST_F(ListBoxTest, ListMessagesAnswerAsWindowsDoes) {
  WindowHandle h = list(WS_BORDER);
  for (const char* t : {"one", "two", "three", "Two more"}) add(h, t);
  char buf[32] = "xxxx";
  struct Case {
    std::uint16_t msg;
    WParam w;
    LParam l;
    LResult want;
  };
  // The rows run in order against one list of four lines, and the data read back in a later row is
  // what an earlier one stored. Searches ignore case and match the start of a line; -1 as the
  // starting line means from the top.
  const Case cases[] = {
      {LB_GETCOUNT, 0, 0, 4},
      {LB_GETTEXTLEN, 2, 0, 5},
      {LB_GETTEXTLEN, 9, 0, LB_ERR},
      {LB_GETTEXT, 9, pointer_lparam(buf), LB_ERR},
      {LB_FINDSTRING, static_cast<WParam>(-1), pointer_lparam("TW"), 1},
      {LB_FINDSTRING, 1, pointer_lparam("tw"), 3},   // starts after the line given
      {LB_FINDSTRING, 3, pointer_lparam("tw"), 1},   // and wraps round
      {LB_FINDSTRING, 0, pointer_lparam("x"), LB_ERR},
      {LB_GETCURSEL, 0, 0, LB_ERR},
      {LB_INSERTSTRING, 9, pointer_lparam("late"), LB_ERR},
      {LB_DELETESTRING, 9, 0, LB_ERR},
      {LB_SETSEL, 1, 0, LB_ERR},        // single selection
      {LB_GETSELCOUNT, 0, 0, LB_ERR},
      {LB_SETITEMDATA, 2, 0x12345678, 0},
      {LB_GETITEMDATA, 2, 0, 0x12345678},
      {LB_GETITEMDATA, 7, 0, LB_ERR},
  };
  for (const Case& c : cases) EXPECT_EQ(send_message(h, c.msg, c.w, c.l), c.want) << "message " << c.msg;
  EXPECT_EQ(send_message(h, LB_GETTEXT, 1, pointer_lparam(buf)), 3);
  EXPECT_STREQ(buf, "two");
  // Unlike LB_FINDSTRING, this also selects the line it finds.
  EXPECT_EQ(send_message(h, LB_SELECTSTRING, static_cast<WParam>(-1), pointer_lparam("th")), 2);
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(send_message(h, LB_GETSEL, 2, 0), 1);
  EXPECT_EQ(add(h, "first", LB_INSERTSTRING), 0);  // wParam 0: at the top
  // An index of -1 appends. There are five lines by now, so the new one is number 5.
  EXPECT_EQ(send_message(h, LB_INSERTSTRING, static_cast<WParam>(-1), pointer_lparam("last")), 5);
  // "three" was selected at 2 and the line put in at the top moved it to 3; the one added at the
  // end did not.
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(send_message(h, LB_DELETESTRING, 3, 0), 5);  // the selected line goes: no selection
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), LB_ERR);
  send_message(h, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(send_message(h, LB_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(codes(20).empty());  // messages never notify
}

TEST_F(ListBoxTest, ClicksAndKeysSelectAndNotify) {
  WindowHandle h = list(LBS_NOTIFY | WS_BORDER | WS_VSCROLL);
  for (const char* t : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "bingo"}) add(h, t);
  pump_until_idle();
  click(h, line_point(1));
  pump_until_idle();
  EXPECT_EQ(get_focus(), h);
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(codes(20), (std::vector<std::uint16_t>{LBN_SETFOCUS, LBN_SELCHANGE}));
  log.clear();
  // Lets the double-click time run out, so the second click on the line is a single click of its
  // own.
  advance_clock(1000);
  click(h, line_point(1));  // the same line again: no change, no notification
  pump_until_idle();
  EXPECT_TRUE(codes(20).empty());

  struct Step {
    std::uint8_t vk;
    char ch;
    int want;
  };
  // Page Down goes from 0 to 4: it moves by the five visible lines less one. A letter looks for
  // the next line starting with it, after the current one and round the end: "b" finds "bravo" at
  // 1, then "bingo" at 9, then "bravo" again.
  const Step steps[] = {{VK_DOWN, 0, 2}, {VK_UP, 0, 1}, {VK_END, 0, 9}, {VK_HOME, 0, 0}, {VK_NEXT, 0, 4},
                        {VK_PRIOR, 0, 0}, {0, 'b', 1}, {0, 'B', 9}, {0, 'b', 1}, {0, 'h', 7}, {VK_UP, 0, 6}};
  for (const Step& s : steps) {
    // A key code of 0 marks a row that types a character instead.
    if (s.vk) press_key(s.vk);
    else type_text(std::string(1, s.ch));
    pump_until_idle();
    EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), s.want) << "after key " << int(s.vk) << " char " << s.ch;
  }
  // End scrolled the last line into view; Home brought the top back.
  press_key(VK_END);
  pump_until_idle();
  EXPECT_EQ(send_message(h, LB_GETTOPINDEX, 0, 0), 5);
  log.clear();
  press_key(VK_END);  // already there
  pump_until_idle();
  EXPECT_TRUE(codes(20).empty());

  double_click(h, line_point(2));
  pump_until_idle();
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 7);
  EXPECT_EQ(codes(20), (std::vector<std::uint16_t>{LBN_SELCHANGE, LBN_DBLCLK}));
  log.clear();
  // Return counts as a double click on the selected line and changes no selection.
  press_key(VK_RETURN);
  pump_until_idle();
  EXPECT_EQ(codes(20), (std::vector<std::uint16_t>{LBN_DBLCLK}));
}

TEST_F(ListBoxTest, WithoutNotifyStyleTheParentHearsNothing) {
  WindowHandle h = list(WS_BORDER);
  for (const char* t : {"a", "b", "c"}) add(h, t);
  click(h, line_point(2));
  double_click(h, line_point(1));
  press_key(VK_DOWN);
  pump_until_idle();
  // The double click left the selection on 1 and Down moved it to 2, so the list works as usual
  // and just keeps silent.
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(codes(20).empty());
}

TEST_F(ListBoxTest, DraggingWithTheButtonDownMovesTheSelection) {
  WindowHandle h = list(LBS_NOTIFY);
  for (const char* t : {"a", "b", "c", "d"}) add(h, t);
  // The press takes the first line and holds the mouse; the selection follows the pointer until
  // the release, which also gives up the capture.
  mouse_down(h, line_point(0));
  mouse_move(h, line_point(2));
  mouse_up(h, line_point(2));
  pump_until_idle();
  EXPECT_EQ(send_message(h, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(get_capture(), 0);
}

TEST_F(ListBoxTest, MultipleSelectionTogglesByClickAndSpace) {
  WindowHandle h = list(LBS_MULTIPLESEL | LBS_NOTIFY);
  for (const char* t : {"a", "b", "c", "d", "e"}) add(h, t);
  click(h, line_point(1));
  click(h, line_point(3));
  pump_until_idle();
  EXPECT_EQ(send_message(h, LB_GETSELCOUNT, 0, 0), 2);
  press_key(VK_DOWN);  // moves the caret only
  press_key(VK_SPACE);
  click(h, line_point(1));  // unmarks
  pump_until_idle();
  int got[8] = {};
  ASSERT_EQ(send_message(h, LB_GETSELITEMS, 8, pointer_lparam(got)), 2);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 4);
  // The count in wParam limits how many indices are written, and the reply is the number written,
  // not the number marked.
  EXPECT_EQ(send_message(h, LB_GETSELITEMS, 1, pointer_lparam(got)), 1);  // room for one only
  EXPECT_EQ(send_message(h, LB_GETSEL, 4, 0), 1);
  EXPECT_EQ(send_message(h, LB_GETSEL, 1, 0), 0);
  // LB_SETCURSEL belongs to single-selection lists; here LB_SETSEL marks lines.
  EXPECT_EQ(send_message(h, LB_SETCURSEL, 1, 0), LB_ERR);
  send_message(h, LB_SETSEL, 1, make_lparam(0xFFFF, 0));
  EXPECT_EQ(send_message(h, LB_GETSELCOUNT, 0, 0), 5);
  send_message(h, LB_SETSEL, 0, make_lparam(2, 0));
  EXPECT_EQ(send_message(h, LB_GETSELCOUNT, 0, 0), 4);
  int changes = 0;
  for (auto c : codes(20)) changes += c == LBN_SELCHANGE;
  EXPECT_EQ(changes, 4);  // three clicks and the space
}

TEST_F(ListBoxTest, ScrollBarShowsOnlyWhenLinesOverflowAndScrollsTheList) {
  WindowHandle h = list(WS_BORDER | WS_VSCROLL);
  for (const char* t : {"1", "2", "3"}) add(h, t);
  // The control was created with WS_VSCROLL, but while its lines fit it takes the bit off its own
  // style, so the bar takes up no room.
  EXPECT_EQ(get_style(h) & WS_VSCROLL, 0u);
  for (const char* t : {"4", "5", "6", "7", "8"}) add(h, t);
  EXPECT_NE(get_style(h) & WS_VSCROLL, 0u);
  int lo = 0, hi = 0;
  get_scroll_range(h, SB_VERT, lo, hi);
  const int vis = get_client_rect(h).height() / 16;
  // The range ends at the last useful top line: eight lines with five visible give 3.
  EXPECT_EQ(hi, 8 - vis);
  const Rect bar = frame_part_rect(h, FramePart::vscroll);
  ASSERT_FALSE(bar.empty());
  // The bar is part of the frame, so the point is in window coordinates. Three pixels above its
  // lower end is inside the arrow.
  click_frame(h, {bar.left + bar.width() / 2, bar.bottom - 3});  // the down arrow
  pump_until_idle();
  EXPECT_EQ(send_message(h, LB_GETTOPINDEX, 0, 0), 1);
  EXPECT_EQ(get_scroll_pos(h, SB_VERT), 1);
  // Emptying the list has to hide the bar again and bring the top back to 0.
  send_message(h, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(get_style(h) & WS_VSCROLL, 0u);
  EXPECT_EQ(send_message(h, LB_GETTOPINDEX, 0, 0), 0);
}

// ---- Combo boxes ----

class ComboBoxTest : public ListBoxTest {
 protected:
  // Returns a closed box with four lines and nothing selected. The height of 120 allows for the
  // list; a box of a drop-down kind is itself much lower.
  WindowHandle combo(std::uint32_t kind, std::uint16_t id = 30) {
    WindowHandle c = create_window("ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, 250, 20, 150, 120, dlg, id);
    for (const char* t : {"red", "green", "blue", "black"}) send_message(c, CB_ADDSTRING, 0, pointer_lparam(t));
    pump_until_idle();
    return c;
  }
  // A dropped list is a top-level window of its own, so depth 0 tells it from the list boxes
  // inside the dialog. Returns 0 when none is open.
  static WindowHandle dropped_list() {
    for (const auto& w : list_windows())
      if (w.class_name == "ListBox" && w.visible && w.depth == 0) return w.hwnd;
    return 0;
  }
};

TEST_F(ComboBoxTest, DropDownListOpensByClickAndPicksWithTheMouse) {
  WindowHandle c = combo(CBS_DROPDOWNLIST);
  EXPECT_LT(get_window_rect(c).height(), 40);  // the list is not part of the box
  // This kind has no edit line, so a click on its text opens the list as well as one on the button
  // would.
  click(c, {10, 5});
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 1);
  EXPECT_EQ(codes(30), (std::vector<std::uint16_t>{CBN_SETFOCUS, CBN_DROPDOWN}));
  WindowHandle l = dropped_list();
  ASSERT_NE(l, 0);
  EXPECT_EQ(get_window_rect(l).top, get_window_rect(c).bottom);
  EXPECT_EQ(get_active_window(), dlg);  // the list does not take activation
  log.clear();
  // Releasing on a line picks it, closes the list and puts its text in the box, with the focus
  // still on the box.
  click(l, line_point(2));
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  EXPECT_FALSE(is_window_visible(l));
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(get_window_text(c), "blue");  // the lines stay in the order they were added
  EXPECT_EQ(codes(30), (std::vector<std::uint16_t>{CBN_SELCHANGE}));
  EXPECT_EQ(get_focus(), c);
}

TEST_F(ComboBoxTest, KeysOpenMoveAndClose) {
  WindowHandle c = combo(CBS_DROPDOWNLIST);
  set_focus(c);
  press_key(VK_DOWN);  // closed: moves the selection
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(get_window_text(c), "red");
  press_key(VK_DOWN, kAlt);
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 1);
  press_key(VK_DOWN);
  press_key(VK_DOWN);
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), 2);
  press_key(VK_RETURN);
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  type_text("b");  // the next line starting with b after "blue"
  pump_until_idle();
  EXPECT_EQ(get_window_text(c), "black");
  int changes = 0;
  for (auto code : codes(30)) changes += code == CBN_SELCHANGE;
  // One from the Down while closed, two from the Downs while open and one from the letter. Opening
  // and closing add none.
  EXPECT_EQ(changes, 4);
  press_key(VK_F4);
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 1);
  click(dlg, {5, 300});  // a click outside dismisses it and keeps the selection
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), 3);
}

TEST_F(ComboBoxTest, MessagesReachTheListAndTheEditLine) {
  WindowHandle c = combo(CBS_DROPDOWN);
  EXPECT_EQ(send_message(c, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(send_message(c, CB_FINDSTRING, static_cast<WParam>(-1), pointer_lparam("BL")), 2);
  // Selecting by text also copies the whole line, "green", into the edit line.
  EXPECT_EQ(send_message(c, CB_SELECTSTRING, static_cast<WParam>(-1), pointer_lparam("gr")), 1);
  EXPECT_EQ(get_window_text(c), "green");
  EXPECT_EQ(send_message(c, CB_GETLBTEXTLEN, 3, 0), 5);
  char buf[16];
  EXPECT_EQ(send_message(c, CB_GETLBTEXT, 3, pointer_lparam(buf)), 5);
  EXPECT_STREQ(buf, "black");
  EXPECT_EQ(send_message(c, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(send_message(c, CB_INSERTSTRING, 0, pointer_lparam("white")), 0);
  // An index outside the list is an error, and it also takes away the selection there was.
  EXPECT_EQ(send_message(c, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(send_message(c, CB_GETCURSEL, 0, 0), CB_ERR);
  // The edit line: typing, Backspace, the limit.
  set_window_text(c, "");
  send_message(c, CB_LIMITTEXT, 4, 0);
  set_focus(c);
  log.clear();
  // With a limit of 4 just "cyan" gets in, and the Backspace then makes it "cya".
  type_text("cyanide");
  press_key(VK_BACK);
  pump_until_idle();
  EXPECT_EQ(get_window_text(c), "cya");
  int edits = 0;
  for (auto code : codes(30)) edits += code == CBN_EDITCHANGE;
  EXPECT_EQ(edits, 5);  // four characters and the Backspace; the rest met the limit
  // The button drops the list; the edit part does not.
  click(c, {10, 5});
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  // Four pixels from the right edge is on the button.
  click(c, {get_client_rect(c).right - 4, 5});
  pump_until_idle();
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 1);
  send_message(c, CB_SHOWDROPDOWN, 0, 0);
  EXPECT_EQ(send_message(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  send_message(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(send_message(c, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ComboBoxTest, SimpleComboShowsItsListAndReportsDoubleClicks) {
  WindowHandle c = combo(CBS_SIMPLE);
  // The list of a simple combo box is a child of the box and found by its id, not a window of its
  // own like a dropped list.
  WindowHandle l = get_dlg_item(c, kComboListId);
  ASSERT_NE(l, 0);
  EXPECT_TRUE(is_window_visible(l));
  double_click(l, line_point(1));
  pump_until_idle();
  EXPECT_EQ(get_window_text(c), "green");
  // The log was not cleared, so the exact match also shows that clicking in the list reported no
  // CBN_SETFOCUS.
  EXPECT_EQ(codes(30), (std::vector<std::uint16_t>{CBN_SELCHANGE, CBN_DBLCLK}));
  // The list belongs to the box and has to go with it.
  destroy_window(c);
  EXPECT_FALSE(is_window(l));
}

// Every control asks its dialog for colours with its own WM_CTLCOLOR kind, and paints with
// the brush it gets: a dialog telling lists from edit lines by the kind colours each right.
TEST_F(ComboBoxTest, ControlsAskTheDialogForColoursWithTheirOwnKind) {
  // SetUp() registers the list box, combo box and scroll bar; this brings in the "Edit" class used
  // below.
  register_standard_controls();
  const GdiHandle list_brush = create_solid_brush(rgb(0, 128, 0));
  const GdiHandle edit_brush = create_solid_brush(rgb(0, 0, 128));
  // Set before the controls exist, so their first painting already gets these brushes. The low
  // word of lParam is the control and the high word its kind; the reply is the brush.
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam l) -> std::optional<LResult> {
    if (h != dlg || m != WM_CTLCOLOR) return std::nullopt;
    if (hiword(l) == CTLCOLOR_LISTBOX) return list_brush;
    if (hiword(l) == CTLCOLOR_EDIT) return edit_brush;
    return std::nullopt;
  };
  WindowHandle lb = list(WS_BORDER);
  add(lb, "one");
  WindowHandle ed = create_window("Edit", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 200, 100, 24, dlg, 21);
  WindowHandle typed = combo(CBS_DROPDOWN, 31);
  WindowHandle picked = combo(CBS_DROPDOWNLIST, 32);
  send_message(picked, CB_SHOWDROPDOWN, 1, 0);
  WindowHandle dropped = dropped_list();
  ASSERT_NE(dropped, 0);
  pump_until_idle();
  // A set, because a control may ask again each time it paints; what matters is which kinds it
  // used.
  const auto kinds_from = [&](WindowHandle control) {
    std::set<std::uint16_t> out;
    for (const auto& e : entries(WM_CTLCOLOR))
      if (e.hwnd == dlg && loword(e.lparam) == control) out.insert(hiword(e.lparam));
    return out;
  };
  EXPECT_EQ(kinds_from(lb), (std::set<std::uint16_t>{CTLCOLOR_LISTBOX}));
  EXPECT_EQ(kinds_from(ed), (std::set<std::uint16_t>{CTLCOLOR_EDIT}));
  EXPECT_EQ(kinds_from(typed), (std::set<std::uint16_t>{CTLCOLOR_EDIT}));
  // A dropped list reports to its box, which passes the question on to the dialog.
  EXPECT_EQ(kinds_from(dropped), (std::set<std::uint16_t>{CTLCOLOR_LISTBOX}));
  const auto pixel = [](WindowHandle h, Point p) {
    WindowDc dc(h);
    return get_pixel(dc.dc(), p.x, p.y);
  };
  // Three lines down, below the single line of the list, so the pixel shows the brush and no text.
  const int below_lines = 16 * 3;
  EXPECT_EQ(pixel(lb, {150, below_lines}), rgb(0, 128, 0));
  EXPECT_EQ(pixel(dropped, {100, get_client_rect(dropped).bottom - 2}), rgb(0, 128, 0));
  EXPECT_EQ(pixel(ed, {90, 10}), rgb(0, 0, 128));
  send_message(picked, CB_SHOWDROPDOWN, 0, 0);
  // The handler refers to the brushes, so it goes before they are deleted; otherwise a later
  // painting could be handed a dead one.
  handler = nullptr;
  delete_object(list_brush);
  delete_object(edit_brush);
}

// WS_VSCROLL on a combo box is its list's: the box keeps no scroll bar beside its edit line,
// and the list shows one once its lines overflow.
TEST_F(ComboBoxTest, ScrollStyleGoesToTheListNotTheBox) {
  for (const std::uint32_t kind : {CBS_SIMPLE, CBS_DROPDOWN, CBS_DROPDOWNLIST}) {
    SCOPED_TRACE(kind);
    WindowHandle c = combo(kind | WS_VSCROLL, 33);
    ASSERT_NE(c, 0);
    EXPECT_EQ(get_style(c) & WS_VSCROLL, 0u);
    EXPECT_TRUE(frame_part_rect(c, FramePart::vscroll).empty());
    // Equal widths mean that the frame takes nothing away at the side.
    EXPECT_EQ(get_client_rect(c).width(), get_window_rect(c).width()) << "no bar in the box's frame";
    if (kind != CBS_SIMPLE) send_message(c, CB_SHOWDROPDOWN, 1, 0);
    // The simple kind always shows its list as a child; the other two must be opened before there
    // is a visible one to find.
    WindowHandle l = kind == CBS_SIMPLE ? get_dlg_item(c, kComboListId) : dropped_list();
    ASSERT_NE(l, 0);
    EXPECT_EQ(get_style(l) & WS_VSCROLL, 0u) << "four lines fit";
    // With the four lines from combo() this makes fourteen, more than the list can show.
    for (int i = 0; i < 10; ++i) send_message(c, CB_ADDSTRING, 0, pointer_lparam("more"));
    pump_until_idle();
    EXPECT_NE(get_style(l) & WS_VSCROLL, 0u);
    EXPECT_FALSE(frame_part_rect(l, FramePart::vscroll).empty());
    // Takes the open list away too, so the next round's dropped_list() cannot find this one.
    destroy_window(c);
  }
  // Without the style the list has no bar however many lines it holds.
  WindowHandle c = combo(CBS_SIMPLE, 34);
  for (int i = 0; i < 10; ++i) send_message(c, CB_ADDSTRING, 0, pointer_lparam("more"));
  EXPECT_EQ(get_style(get_dlg_item(c, kComboListId)) & WS_VSCROLL, 0u);
}

// ---- Scroll-bar controls ----

TEST_F(ListBoxTest, ScrollBarControlSendsItsCodesToTheParent) {
  WindowHandle sb = create_window("ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 300, 200, 16, dlg, 40);
  ASSERT_NE(sb, 0);
  set_scroll_range(sb, SB_CTL, 0, 100, false);
  set_scroll_pos(sb, SB_CTL, 50, true);
  EXPECT_EQ(get_scroll_pos(sb, SB_CTL), 50);
  // WM_HSCROLL has the code in wParam, the position in the low word of lParam and the bar's handle
  // in the high word. The position is read as signed. The log is emptied so that each call returns
  // just the messages since the last.
  auto scrolls = [&] {
    std::vector<std::pair<WParam, int>> out;
    for (const auto& e : entries(WM_HSCROLL)) {
      EXPECT_EQ(hiword(e.lparam), sb);
      out.emplace_back(e.wparam, static_cast<std::int16_t>(loword(e.lparam)));
    }
    log.clear();
    return out;
  };
  struct Case {
    Point at;
    WParam code;
  };
  // The bar is 200 wide with a 16-pixel arrow at each end, and its thumb covers 92 to 108. So 4
  // and 196 are on the arrows, and 30 and 170 on the track at either side of the thumb.
  const Case cases[] = {{{4, 8}, SB_LINEUP}, {{196, 8}, SB_LINEDOWN}, {{30, 8}, SB_PAGEUP}, {{170, 8}, SB_PAGEDOWN}};
  for (const Case& c : cases) {
    click(sb, c.at);
    pump_until_idle();
    auto got = scrolls();
    // One click gives the action and then SB_ENDSCROLL.
    ASSERT_EQ(got.size(), 2u) << "code " << c.code;
    EXPECT_EQ(got[0].first, c.code);
    EXPECT_EQ(got[1].first, SB_ENDSCROLL);
  }
  // The thumb sits in the middle of the track (16 to 184, thumb 16 wide at 50 of 100: 92).
  mouse_down(sb, {100, 8});
  mouse_move(sb, {184, 8});
  mouse_up(sb, {184, 8});
  pump_until_idle();
  auto got = scrolls();
  // Needed before the entry next to last is read. The number of SB_THUMBTRACK messages is left
  // open.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].first, SB_THUMBTRACK);
  EXPECT_EQ(got[got.size() - 2].first, SB_THUMBPOSITION);
  // Dragging to the right must report a higher position than the 50 it started from.
  EXPECT_GT(got[got.size() - 2].second, 50);
  EXPECT_EQ(got.back().first, SB_ENDSCROLL);
}

// ---- Directory lists ----

class DirListTest : public ListBoxTest {
 protected:
  void SetUp() override {
    ListBoxTest::SetUp();
    // Names in mixed case, a dotted one that counts as hidden, and one in a subfolder, whose
    // folder is made on the way.
    for (const char* f : {"a.txt", "B.TXT", "c.dat", ".hidden.txt", "sub/inner.txt"}) {
      std::filesystem::create_directories(std::filesystem::path(tmp.file(f)).parent_path());
      std::ofstream(tmp.file(f)) << "x";
    }
    std::filesystem::create_directory(tmp.file("Other"));
    std::ofstream(tmp.file("locked.txt")) << "x";
    ::chmod(tmp.file("locked.txt").c_str(), 0444);
    // Makes the temporary folder the root of drive D, so the specs below can use DOS paths.
    set_drive_folder('D', tmp.path().string());
    lb = list(WS_BORDER | WS_VSCROLL, {10, 10, 210, 170}, 20);
    // Stands for the dialog's path line: dlg_dir_list writes the current folder into this child.
    shown = child(dlg, 901, {10, 200, 210, 220});
  }
  z5::testing::TempDir tmp;
  WindowHandle lb = 0, shown = 0;
};

TEST_F(DirListTest, ListsFilesFoldersAndDrivesAndChangesDirectory) {
  std::string spec = "d:\\*.TXT";
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY | DDL_DRIVES));
  // The path part has been used to change directory, so the pattern alone is left in the caller's
  // string.
  EXPECT_EQ(spec, "*.TXT");
  // Folders and drives come in whatever the pattern is, after the files. The hidden and the
  // read-only file also match *.TXT, but stay out because their flags were not given.
  EXPECT_EQ(lines(lb), (std::vector<std::string>{"A.TXT", "B.TXT", "[OTHER]", "[SUB]", "[-c-]", "[-d-]"}));
  EXPECT_EQ(get_window_text(shown), "D:\\");
  // Drives count from 0 for A, so D is 3: listing another drive also makes it current.
  EXPECT_EQ(current_drive_number(), 3);

  spec = "SUB\\*.*";
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY | DDL_READONLY));
  EXPECT_EQ(lines(lb), (std::vector<std::string>{"INNER.TXT", "[..]"}));
  EXPECT_EQ(file_name_upper(get_window_text(shown)), "D:\\SUB");

  spec = "..";  // a folder alone lists everything in it
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_READONLY | DDL_HIDDEN));
  EXPECT_EQ(spec, "*.*");
  // The two flags let in the hidden and the read-only file besides the ordinary ones. Without
  // DDL_DIRECTORY no folders are listed.
  EXPECT_EQ(lines(lb), (std::vector<std::string>{".HIDDEN.TXT", "A.TXT", "B.TXT", "C.DAT", "LOCKED.TXT"}));
  EXPECT_EQ(get_window_text(shown), "D:\\");

  spec = "nowhere\\*.*";
  EXPECT_FALSE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY));
  EXPECT_EQ(spec, "nowhere\\*.*");
  // A folder that does not exist changes nothing: the spec and the five lines of the previous
  // listing are still there.
  EXPECT_EQ(lines(lb).size(), 5u);

  spec = "*.*";
  // An id of 0 means that there is no path line to fill. DDL_EXCLUSIVE drops the ordinary files
  // and leaves just what the other flag asks for.
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 0, DDL_DIRECTORY | DDL_EXCLUSIVE));
  EXPECT_EQ(lines(lb), (std::vector<std::string>{"[OTHER]", "[SUB]"}));
}

TEST_F(DirListTest, SelectionReadsBackAsANameAndSaysWhetherItIsAFolder) {
  std::string spec = "D:\\*.TXT";
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY | DDL_DRIVES));
  std::string out = "old";
  // With no line selected the answer is false, the same as for a file, so the emptied string is
  // what tells the two apart.
  EXPECT_FALSE(dlg_dir_select(dlg, out, 20));
  EXPECT_EQ(out, "");
  struct Case {
    const char* line;
    const char* name;
    bool folder;
  };
  // The brackets are taken off and the name is made ready to go before a pattern: a folder gets a
  // backslash, a drive its colon.
  for (const Case& c : {Case{"B.TXT", "B.TXT", false}, Case{"[SUB]", "SUB\\", true}, Case{"[-d-]", "d:", true}}) {
    send_message(lb, LB_SELECTSTRING, static_cast<WParam>(-1), pointer_lparam(c.line));
    EXPECT_EQ(dlg_dir_select(dlg, out, 20), c.folder) << c.line;
    EXPECT_EQ(out, c.name);
  }
  // Selecting by mouse and feeding the result back, as the dialogs do.
  click(lb, line_point(3));
  pump_until_idle();
  ASSERT_TRUE(dlg_dir_select(dlg, out, 20));
  // The fourth line is "[SUB]", so this builds "SUB\*.TXT", and the listing moves into that
  // folder.
  spec = out + "*.TXT";
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY));
  EXPECT_EQ(lines(lb), (std::vector<std::string>{"INNER.TXT", "[..]"}));
}

TEST_F(DirListTest, ScreenShowsTheControls) {
  const z5::testing::TempDir shots;
  std::string spec = "D:\\*.*";
  ASSERT_TRUE(dlg_dir_list(dlg, spec, 20, 901, DDL_DIRECTORY | DDL_DRIVES));
  // Makes the list longer than its 160 pixels, so the picture includes a scroll bar.
  for (int i = 0; i < 6; ++i) add(lb, "extra line");
  send_message(lb, LB_SETCURSEL, 2, 0);
  WindowHandle m = list(LBS_MULTIPLESEL | WS_BORDER, {10, 240, 210, 320}, 21);
  for (const char* t : {"one", "two", "three", "four"}) add(m, t);
  send_message(m, LB_SETSEL, 1, make_lparam(1, 0));
  send_message(m, LB_SETSEL, 1, make_lparam(3, 0));
  WindowHandle s = create_window("ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_SIMPLE, 250, 200, 150, 100, dlg, 31);
  for (const char* t : {"simple", "combo"}) send_message(s, CB_ADDSTRING, 0, pointer_lparam(t));
  set_window_text(s, "typed");
  WindowHandle sb = create_window("ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 250, 330, 200, 16, dlg, 40);
  set_scroll_range(sb, SB_CTL, 0, 10, false);
  set_scroll_pos(sb, SB_CTL, 3, true);
  WindowHandle c = create_window("ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 250, 20, 150, 100, dlg, 30);
  for (const char* t : {"red", "green", "blue"}) send_message(c, CB_ADDSTRING, 0, pointer_lparam(t));
  send_message(c, CB_SETCURSEL, 1, 0);
  set_focus(c);
  // Opened last, after the other controls exist, so the picture shows a dropped list along with
  // them.
  send_message(c, CB_SHOWDROPDOWN, 1, 0);
  pump_until_idle();
  EXPECT_TRUE(save_screen(shots.file("controls.png")));
}

}  // namespace
}  // namespace z5::platform::testing
