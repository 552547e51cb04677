// The standard edit control, driven as a user drives it: keys and clicks through the test
// driver, the owner's messages, and what reaches the parent and the screen.
#include "platform/ui/edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/ui/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

using testing::Logged;
using testing::WindowFixture;

// These are the bits of the WM_GETDLGCODE reply. kWantAllKeys is the one that comes and goes with
// the key asked about; the other three together make 0x89 and stay.
constexpr LResult kWantArrows = 0x0001, kWantAllKeys = 0x0004, kHasSetSel = 0x0008, kWantChars = 0x0080;
constexpr int kCell = 8;  // the System font's advance

// Puts an edit control inside a captioned parent whose messages are logged. A test acts through
// the driver, pumps the queue, then asks the control by message or reads the parent's log with
// codes().
class EditTest : public WindowFixture {
 protected:
  // The class must be registered before make() can create a control. ASSERT_NE stops the test body
  // from running when there is no parent to hold one.
  void SetUp() override {
    WindowFixture::SetUp();
    reset_edit_state();
    register_edit_class();
    parent = top(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {50, 50, 650, 450}, "Edit tests");
    ASSERT_NE(parent, 0);
  }
  // The clipboard tests install lambdas that refer to locals of the test body. Those locals are
  // gone by now, so nothing in here may copy or paste.
  void TearDown() override {
    reset_edit_state();
    WindowFixture::TearDown();
  }

  // The rectangle gives edges in the parent's client area and is turned into a size: {10, 10, 250,
  // 34} makes a control 240 by 24. A failed creation is reported with EXPECT, because ASSERT
  // cannot be used in a function that returns a value.
  WindowHandle make(std::uint32_t style, Rect r, std::uint16_t id = 7, const char* text = "") {
    WindowHandle h = create_window("Edit", text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.width(), r.height(),
                                   parent, id);
    EXPECT_NE(h, 0);
    return h;
  }
  // A bordered single-line control that scrolls sideways, focused and empty.
  WindowHandle focused_line(std::uint32_t extra = ES_AUTOHSCROLL) {
    WindowHandle h = make(WS_BORDER | extra, {10, 10, 250, 34});
    set_focus(h);
    pump_until_idle();
    // Drops EN_SETFOCUS and the creation messages, so codes() later starts with what the test
    // itself causes.
    log.clear();
    return h;
  }

  // The reply packs the start in the low word and the end in the high word, so equal halves mean a
  // bare caret. It does not tell which end the caret is at.
  static std::pair<int, int> sel(WindowHandle h) {
    LResult r = send_message(h, EM_GETSEL, 0, 0);
    return {loword(r), hiword(r)};
  }
  // Both ends travel in lParam, start low and end high, each cut to 16 bits.
  static void set_sel(WindowHandle h, int a, int b) {
    send_message(h, EM_SETSEL, 0, make_lparam(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)));
  }
  // The EN_ codes the parent got from control `id`, in order; checks the packing on the way.
  std::vector<std::uint16_t> codes(WindowHandle h) const {
    // WM_COMMAND carries the id in wParam, the control's handle in the low word of lParam and the
    // code in the high word. The id is read from the control itself, so call this while the window
    // still exists.
    std::vector<std::uint16_t> out;
    for (const Logged& l : entries(WM_COMMAND)) {
      if (l.hwnd != parent || l.wparam != get_dlg_ctrl_id(h)) continue;
      EXPECT_EQ(loword(l.lparam), h);
      out.push_back(hiword(l.lparam));
    }
    return out;
  }
  // EM_GETLINE reads the room from the first word of the buffer before it overwrites it with text.
  // The reply counts the characters copied, and the string is built from that count, not from a
  // terminator.
  static std::string line(WindowHandle h, int n) {
    char buf[300] = {};
    std::uint16_t room = 280;
    std::memcpy(buf, &room, sizeof room);
    LResult got = send_message(h, EM_GETLINE, static_cast<WParam>(n), pointer_lparam(buf));
    return std::string(buf, static_cast<std::size_t>(got));
  }
  // The client pixels of a window's row y, as drawn on the screen.
  static std::vector<ColorRef> row(WindowHandle h, int y) {
    // Reads what has been painted so far, so pump the queue first or the pixels are those of an
    // earlier state.
    WindowDc dc(h);
    std::vector<ColorRef> out;
    for (int x = 0; x < get_client_rect(h).width(); ++x) out.push_back(get_pixel(dc.dc(), x, y));
    return out;
  }
  // The left edge of character i in client coordinates while the text is not scrolled: character 2
  // is at 2 + 8 * 2 = 18. The default y lies within the line of a 24-pixel-high control.
  static Point at_char(int i, int y = 12) { return {kBorderX + kCell * i, y}; }
  static constexpr int kBorderX = 2;  // text starts this far inside a bordered control

  WindowHandle parent = 0;
};

TEST_F(EditTest, TypingReachesTheTextAndTellsTheParentInOrder) {
  // Built by hand instead of with focused_line(), because the EN_SETFOCUS that focused_line()
  // clears from the log is part of the expected sequence.
  WindowHandle h = make(WS_BORDER | ES_AUTOHSCROLL, {10, 10, 250, 34});
  set_focus(h);
  type_text("Hi!");
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "Hi!");
  EXPECT_EQ(send_message(h, WM_GETTEXTLENGTH, 0, 0), 3);
  EXPECT_EQ(sel(h), std::make_pair(3, 3));
  EXPECT_EQ(send_message(h, EM_GETMODIFY, 0, 0), 1);
  // Taking the focus away adds the closing EN_KILLFOCUS to the log.
  set_focus(parent);
  pump_until_idle();
  // Each of the three characters gives its own EN_UPDATE and EN_CHANGE pair, in that order,
  // between gaining and losing the focus: eight codes.
  EXPECT_EQ(codes(h), (std::vector<std::uint16_t>{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_UPDATE,
                                                  EN_CHANGE, EN_KILLFOCUS}));
  // The window manager's copy follows, so listings show what is typed.
  EXPECT_EQ(window_text_raw(h), "Hi!");
  // WM_GETTEXT cuts to the buffer and always terminates.
  char small[3] = {'x', 'x', 'x'};
  // The size of 3 counts the terminator, so two characters of "Hi!" fit and the reply is 2. The x
  // filling makes a missing zero show up.
  EXPECT_EQ(send_message(h, WM_GETTEXT, 3, pointer_lparam(small)), 2);
  EXPECT_STREQ(small, "Hi");
  // Setting the text starts afresh: nothing to undo, not modified, caret at the start.
  set_window_text(h, "new");
  EXPECT_EQ(send_message(h, EM_CANUNDO, 0, 0), 0);
  EXPECT_EQ(send_message(h, EM_GETMODIFY, 0, 0), 0);
  EXPECT_EQ(sel(h), std::make_pair(0, 0));
}

TEST_F(EditTest, KeysMoveAndSelect) {
  WindowHandle h = focused_line();
  type_text("hello big world");
  pump_until_idle();
  // One key and the selection it must leave. Each row starts from the state the row before left,
  // so rows cannot be moved or dropped alone.
  struct Step {
    std::uint8_t vk;
    unsigned mods;
    std::pair<int, int> want;
  } steps[] = {
      {VK_HOME, 0, {0, 0}},          {VK_RIGHT, kShift, {0, 1}},     {VK_END, kShift, {0, 15}},
      {VK_LEFT, 0, {0, 0}},          {VK_RIGHT, kCtrl, {6, 6}},      {VK_RIGHT, kCtrl | kShift, {6, 10}},
      {VK_RIGHT, 0, {10, 10}},       {VK_LEFT, kCtrl, {6, 6}},       {VK_LEFT, kCtrl, {0, 0}},
      {VK_END, 0, {15, 15}},         {VK_LEFT, kCtrl | kShift, {10, 15}}, {VK_DOWN, 0, {15, 15}},
      {VK_UP, 0, {14, 14}},
  };
  // In "hello big world" the words start at 0, 6 and 10. With a selection, plain Left goes to its
  // start (0, 15 becomes 0) and plain Right to its end (6, 10 becomes 10). On this single line
  // Down and Up act as Right and Left: 10, 15 becomes 15, then 14.
  for (const Step& s : steps) {
    press_key(s.vk, s.mods);
    pump_until_idle();
    EXPECT_EQ(sel(h), s.want) << "vk " << int(s.vk) << " mods " << s.mods;
  }
  // Delete takes the character after the caret, Backspace the one before, both a selection.
  press_key(VK_DELETE);
  // The caret is at 14 after the last step. Delete takes the "d" there, then Backspace the "l"
  // before it.
  press_key(VK_BACK);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "hello big wor");
  // Characters 5 to 8 are " big"; the end of a selection is the position after its last character.
  set_sel(h, 5, 9);
  press_key(VK_BACK);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "hello wor");
}

TEST_F(EditTest, MouseSelectsWithTheCaptureAndDoubleClickTakesAWord) {
  WindowHandle h = make(WS_BORDER | ES_AUTOHSCROLL, {10, 10, 250, 34}, 7, "alpha beta gamma");
  pump_until_idle();
  // The press alone gives the control the focus and the mouse capture, and sets the anchor at 2.
  mouse_down(h, at_char(2));
  pump_until_idle();
  EXPECT_EQ(get_focus(), h);
  EXPECT_EQ(get_capture(), h);
  mouse_move(h, at_char(9));
  mouse_move(h, {400, 12});  // beyond the control: to the end, still ours
  mouse_move(h, at_char(8));
  mouse_up(h, at_char(8));
  pump_until_idle();
  // The drag went out to the end of the text and came back, so just the last position counts
  // together with the anchor.
  EXPECT_EQ(sel(h), std::make_pair(2, 8));
  EXPECT_EQ(get_capture(), 0);
  // Shift+click extends from the anchor.
  click(h, at_char(12), MouseButton::left, kShift);
  pump_until_idle();
  // The anchor at 2 outlives the release of the button, so the Shift+click moves the other end
  // from 8 to 12.
  EXPECT_EQ(sel(h), std::make_pair(2, 12));
  // Character 7 is the "e" of "beta", which covers 6 to 9; the space at 10 is taken too, so the
  // end is 11.
  double_click(h, at_char(7));
  pump_until_idle();
  EXPECT_EQ(sel(h), std::make_pair(6, 11));  // "beta " with its space
}

TEST_F(EditTest, TheLimitKeepsWhatFitsAndSaysEnMaxText) {
  WindowHandle h = focused_line();
  send_message(h, EM_LIMITTEXT, 5, 0);
  // Five characters fit. The "f" and the "g" are refused one by one, each with its own EN_MAXTEXT
  // and without an update or change.
  type_text("abcdefg");
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "abcde");
  std::vector<std::uint16_t> want;
  for (int i = 0; i < 5; ++i) want.insert(want.end(), {EN_UPDATE, EN_CHANGE});
  want.insert(want.end(), {EN_MAXTEXT, EN_MAXTEXT});
  EXPECT_EQ(codes(h), want);
  // A replacement larger than the room left keeps its beginning.
  log.clear();
  set_sel(h, 1, 3);
  // Removing "bc" leaves three characters, so under the limit of 5 there is room for two: "XY"
  // goes in and the caret ends after it, at 3. The change is reported first, then a single
  // EN_MAXTEXT for the part cut off.
  send_message(h, EM_REPLACESEL, 0, pointer_lparam("XYZ"));
  EXPECT_EQ(get_window_text(h), "aXYde");
  EXPECT_EQ(sel(h), std::make_pair(3, 3));
  EXPECT_EQ(codes(h), (std::vector<std::uint16_t>{EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
}

TEST_F(EditTest, WithoutSidewaysScrollingTheWidthIsTheLimit) {
  // 50 pixels wide with a border: 46 for text, room for five 8-pixel characters.
  WindowHandle h = make(WS_BORDER, {10, 10, 60, 34});
  // Pins the sum above: 50 pixels less one of border on each side. With another frame width the
  // expected five characters could be wrong.
  ASSERT_EQ(get_client_rect(h).width(), 48);
  set_focus(h);
  log.clear();
  type_text("abcdefgh");
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "abcde");
  EXPECT_EQ(codes(h).back(), EN_MAXTEXT);
  // Multi-line without automatic vertical scrolling: no line beyond the visible ones.
  WindowHandle m = make(ES_MULTILINE, {10, 50, 170, 82});  // two lines of 16
  set_focus(m);
  // The first Return fills the two lines. The second is refused, so "three" goes on after "two";
  // the eight characters need 64 of 160 pixels and do not wrap.
  type_text("one\rtwo\rthree");
  pump_until_idle();
  EXPECT_EQ(get_window_text(m), "one\r\ntwothree");
}

TEST_F(EditTest, ReplaceUndoRedoAndModify) {
  WindowHandle h = make(WS_BORDER | ES_AUTOHSCROLL, {10, 10, 250, 34}, 7, "hello world");
  EXPECT_EQ(send_message(h, EM_CANUNDO, 0, 0), 0);
  // Positions are 16-bit, and 0x7FFF lies far past the 11 characters, so it means "to the end".
  set_sel(h, 6, 0x7FFF);  // the end is cut to the text
  EXPECT_EQ(sel(h), std::make_pair(6, 11));
  send_message(h, EM_REPLACESEL, 0, pointer_lparam("there"));
  EXPECT_EQ(get_window_text(h), "hello there");
  EXPECT_EQ(send_message(h, EM_GETMODIFY, 0, 0), 1);
  // The modified flag and the undo record are separate: clearing the flag leaves the replacement
  // undoable.
  send_message(h, EM_SETMODIFY, 0, 0);
  EXPECT_EQ(send_message(h, EM_GETMODIFY, 0, 0), 0);
  ASSERT_EQ(send_message(h, EM_CANUNDO, 0, 0), 1);
  EXPECT_EQ(send_message(h, EM_UNDO, 0, 0), 1);
  EXPECT_EQ(get_window_text(h), "hello world");
  // Undo brings back the selection that was replaced, not just its text.
  EXPECT_EQ(sel(h), std::make_pair(6, 11));
  send_message(h, WM_UNDO, 0, 0);  // a second undo redoes
  EXPECT_EQ(get_window_text(h), "hello there");
  // A run of typing is one step to undo.
  set_focus(h);
  // The caret must be at the end first, so that the typed run is appended to "hello there".
  press_key(VK_END);
  type_text(" now");
  press_key(VK_BACK);
  type_text("w!");
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "hello there now!");
  // The Backspace and the letters after it belong to the same run, so one undo removes all of "
  // now!" instead of stopping where the Backspace was.
  send_message(h, EM_UNDO, 0, 0);
  EXPECT_EQ(get_window_text(h), "hello there");
  send_message(h, EM_EMPTYUNDOBUFFER, 0, 0);
  EXPECT_EQ(send_message(h, EM_CANUNDO, 0, 0), 0);
}

TEST_F(EditTest, MultiLineQueriesAfterWrapping) {
  // No border: the text is 80 pixels wide, ten characters.
  WindowHandle h = make(ES_MULTILINE | ES_AUTOVSCROLL, {10, 10, 90, 110}, 7,
                        "aaaa bbbb cccc\r\ndd\r\nabcdefghijklmn");
  // The rows below rest on exactly ten 8-pixel characters to a line.
  ASSERT_EQ(get_client_rect(h).width(), 80);
  EXPECT_EQ(send_message(h, EM_GETLINECOUNT, 0, 0), 5);
  // Where a line starts in the whole text, and what it holds. CR LF counts as two characters, so
  // "cccc" at 10 to 13 is followed by "dd" at 16. A break at a space leaves the space on the upper
  // line; a word with no space is cut after ten characters.
  struct Row {
    int index;
    std::string text;
  } rows[] = {{0, "aaaa bbbb "}, {10, "cccc"}, {16, "dd"}, {20, "abcdefghij"}, {30, "klmn"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(send_message(h, EM_LINEINDEX, static_cast<WParam>(i), 0), rows[i].index) << i;
    EXPECT_EQ(line(h, i), rows[i].text) << i;
    // EM_LINELENGTH takes a character position, not a line number, and counts neither CR nor LF.
    EXPECT_EQ(send_message(h, EM_LINELENGTH, static_cast<WParam>(rows[i].index), 0),
              static_cast<LResult>(rows[i].text.size()));
    EXPECT_EQ(send_message(h, EM_LINEFROMCHAR, static_cast<WParam>(rows[i].index), 0), i);
  }
  // Lines are numbered from 0, so 5 is one past the last and gets -1.
  EXPECT_EQ(send_message(h, EM_LINEINDEX, 5, 0), -1);
  set_sel(h, 12, 17);
  EXPECT_EQ(send_message(h, EM_LINEINDEX, 0xFFFF, 0), 16);  // the caret's line
  // 0xFFFF is -1 in 16 bits. Here it asks for the characters on the selected lines that lie
  // outside the selection.
  EXPECT_EQ(send_message(h, EM_LINELENGTH, 0xFFFF, 0), 2 + 1);  // "cc" before, "d" after
  // Narrowing the control wraps again.
  move_window(h, 10, 10, 40, 110, true);
  // Forty pixels hold five characters, so the first line now breaks after "aaaa ".
  EXPECT_EQ(line(h, 0), "aaaa ");
  // Down keeps the column; Return breaks a line with CR LF.
  set_focus(h);
  set_sel(h, 2, 2);
  press_key(VK_DOWN);
  pump_until_idle();
  // The second line now starts at 5, so column 2 of it is position 7.
  EXPECT_EQ(sel(h), std::make_pair(7, 7));
  set_window_text(h, "ab");
  set_sel(h, 1, 1);
  press_key(VK_RETURN);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "a\r\nb");
  press_key(VK_LEFT);  // over the pair at once
  pump_until_idle();
  EXPECT_EQ(sel(h), std::make_pair(1, 1));
  // The caret stands before the CR, and Delete takes both characters of the break, which joins the
  // lines again.
  press_key(VK_DELETE);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "ab");
}

TEST_F(EditTest, DialogCodesLeaveReturnTabAndEscToTheDialog) {
  WindowHandle s = make(WS_BORDER, {10, 10, 250, 34}, 1);
  WindowHandle m = make(ES_MULTILINE, {10, 50, 250, 150}, 2);
  WindowHandle w = make(ES_MULTILINE | ES_WANTRETURN, {10, 160, 250, 250}, 3);
  const LResult base = kWantChars | kHasSetSel | kWantArrows;
  // Asks as a dialog does for one key: lParam points to the message in question. A zero lParam, as
  // in the first two checks, asks in general.
  auto code = [](WindowHandle h, std::uint16_t msg, WParam key) {
    Message m;
    m.hwnd = h;
    m.message = msg;
    m.wparam = key;
    return send_message(h, WM_GETDLGCODE, 0, pointer_lparam(&m));
  };
  EXPECT_EQ(send_message(s, WM_GETDLGCODE, 0, 0), base);
  // A multi-line control claims all keys in general, but gives up the claim when asked about
  // Return, Tab or Esc, so the dialog can act on them.
  EXPECT_EQ(send_message(m, WM_GETDLGCODE, 0, 0), base | kWantAllKeys);
  EXPECT_EQ(code(m, WM_KEYDOWN, VK_RETURN), base);
  EXPECT_EQ(code(m, WM_KEYDOWN, VK_TAB), base);
  EXPECT_EQ(code(m, WM_KEYDOWN, VK_ESCAPE), base);
  EXPECT_EQ(code(m, WM_KEYDOWN, 'A'), base | kWantAllKeys);
  // ES_WANTRETURN changes the answer for Return; Esc still goes to the dialog.
  EXPECT_EQ(code(w, WM_KEYDOWN, VK_RETURN), base | kWantAllKeys);
  EXPECT_EQ(code(w, WM_KEYDOWN, VK_ESCAPE), base);
  // A single-line control takes no Return at all.
  set_focus(s);
  type_text("a\rb");
  pump_until_idle();
  EXPECT_EQ(get_window_text(s), "ab");
}

TEST_F(EditTest, CaseStylesAndTheClipboardHook) {
  // Stands in for the clipboard: no value means that it holds nothing.
  std::optional<std::string> clip;
  // The first function supplies the text to paste, the second takes the text copied and returns
  // true for success.
  set_edit_clipboard([&] { return clip; },
                     [&](std::string_view t) {
                       clip = std::string(t);
                       return true;
                     });
  WindowHandle h = focused_line(ES_AUTOHSCROLL | ES_UPPERCASE);
  // The accented letters are single Windows-1252 bytes, 0xE9 in lower case and 0xC9 in upper, so
  // converting just a to z would not pass.
  type_text("Zelpa \xE9t\xE9");
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "ZELPA \xC9T\xC9");
  set_sel(h, 0, 5);
  press_key(VK_INSERT, kCtrl);
  pump_until_idle();
  EXPECT_EQ(clip, "ZELPA");
  // The selection is still there after the copy, so this removes the same five letters.
  send_message(h, WM_CUT, 0, 0);
  EXPECT_EQ(get_window_text(h), " \xC9T\xC9");
  press_key(VK_END);
  clip = "x\r\nsecond line";  // a single line takes the first line of what is pasted, converted
  press_key(VK_INSERT, kShift);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), " \xC9T\xC9X");
  set_sel(h, 0, 1);
  send_message(h, WM_CLEAR, 0, 0);
  EXPECT_EQ(get_window_text(h), "\xC9T\xC9X");
  // Read-only: copying still works, nothing changes the text.
  send_message(h, EM_SETREADONLY, 1, 0);
  // The message shows up as the ES_READONLY style bit, so the window's style tells the state.
  EXPECT_TRUE(get_style(h) & ES_READONLY);
  type_text("q");
  send_message(h, WM_PASTE, 0, 0);
  send_message(h, WM_CUT, 0, 0);
  pump_until_idle();
  EXPECT_EQ(get_window_text(h), "\xC9T\xC9X");
}

TEST_F(EditTest, PasswordShowsStarsAndNeverLeaves) {
  std::optional<std::string> clip = "before";
  set_edit_clipboard([&] { return clip; },
                     [&](std::string_view t) {
                       clip = std::string(t);
                       return true;
                     });
  WindowHandle pw = make(WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, {10, 10, 250, 34}, 1);
  // The yardstick for the password control: same size and style, but holding six real asterisks
  // for the six letters of "secret".
  WindowHandle stars = make(WS_BORDER | ES_AUTOHSCROLL, {10, 40, 250, 64}, 2, "******");
  WindowHandle plain = make(WS_BORDER | ES_AUTOHSCROLL, {10, 70, 250, 94}, 3, "secret");
  set_focus(pw);
  type_text("secret");
  pump_until_idle();
  // Moves the focus away so that the caret does not take part in the pixel comparison.
  set_focus(parent);
  pump_until_idle();
  EXPECT_EQ(get_window_text(pw), "secret");  // the owner reads the real text
  for (int y = 0; y < get_client_rect(pw).height(); ++y) {
    EXPECT_EQ(row(pw, y), row(stars, y)) << y;
  }
  // Guards the comparison above: if plain text gave the same pixels as well, equality with the
  // stars would prove nothing.
  bool differs = false;
  for (int y = 0; y < get_client_rect(pw).height(); ++y) differs |= row(pw, y) != row(plain, y);
  EXPECT_TRUE(differs);
  set_sel(pw, 0, 6);
  send_message(pw, WM_COPY, 0, 0);
  send_message(pw, WM_CUT, 0, 0);
  // Neither copying nor cutting may hand out the hidden text, and the refused cut leaves it in
  // place.
  EXPECT_EQ(clip, "before");
  EXPECT_EQ(get_window_text(pw), "secret");
}

TEST_F(EditTest, SelectionIsInvertedAndHiddenWithoutTheFocus) {
  WindowHandle h = make(WS_BORDER | ES_AUTOHSCROLL, {10, 10, 250, 34}, 1, "abcdef");
  WindowHandle keep = make(WS_BORDER | ES_AUTOHSCROLL | ES_NOHIDESEL, {10, 40, 250, 64}, 2, "abcdef");
  set_focus(h);
  set_sel(h, 1, 3);
  // This control gets a selection without ever having the focus.
  set_sel(keep, 1, 3);
  pump_until_idle();
  // EM_GETRECT fills in where the text is laid out, so the sampled pixels follow the control's own
  // margins.
  const Rect f = [&] {
    Rect r;
    send_message(h, EM_GETRECT, 0, pointer_lparam(&r));
    return r;
  }();
  const int y = f.top;  // the cell's top row holds no ink
  // Samples the middle column of character cell ch, 4 pixels into its 8.
  auto px = [&](WindowHandle w, int ch) { return row(w, y)[static_cast<std::size_t>(f.left + kCell * ch + 4)]; };
  const ColorRef white = get_sys_color(COLOR_WINDOW);
  EXPECT_EQ(px(h, 0), white);
  // Selection 1 to 3 covers cells 1 and 2. Their white background turns black, while cells 0 and 3
  // stay white.
  EXPECT_EQ(px(h, 1), 0u);
  EXPECT_EQ(px(h, 2), 0u);
  EXPECT_EQ(px(h, 3), white);
  EXPECT_EQ(caret_info().hwnd, h);
  set_focus(parent);
  pump_until_idle();
  EXPECT_EQ(px(h, 1), white);
  // ES_NOHIDESEL keeps the selection visible without the focus; the other control's is no longer
  // drawn.
  EXPECT_EQ(px(keep, 1), 0u);
  EXPECT_NE(caret_info().hwnd, h);
}

TEST_F(EditTest, MultiLineScrollsToTheCaretAndByItsBar) {
  WindowHandle h = make(ES_MULTILINE | WS_VSCROLL | WS_BORDER, {10, 10, 250, 85});
  std::string text;
  // The last line gets no CR LF, which would otherwise add an empty line and make 21.
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + (i < 19 ? "\r\n" : "");
  set_window_text(h, text);
  set_focus(h);
  const int vis = (get_client_rect(h).height() - 1) / 16;
  ASSERT_GT(vis, 1);
  press_key(VK_END, kCtrl);
  pump_until_idle();
  EXPECT_EQ(send_message(h, EM_GETFIRSTVISIBLELINE, 0, 0), 20 - vis);
  EXPECT_EQ(get_scroll_pos(h, SB_VERT), 20 - vis);
  // The caret is on the last visible line: 1 + 3 * 16 = 49 when four show.
  EXPECT_EQ(caret_info().rect.top, 1 + (vis - 1) * 16);
  log.clear();
  send_message(h, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(send_message(h, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  send_message(h, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(get_scroll_pos(h, SB_VERT), 1);
  // One EN_VSCROLL for each of the two scroll messages; the log was cleared after Ctrl+End.
  EXPECT_EQ(codes(h), (std::vector<std::uint16_t>{EN_VSCROLL, EN_VSCROLL}));
  // Typing brings the caret back into view.
  type_text("!");
  pump_until_idle();
  // Scrolling by the bar left the caret on the last line, so typing there scrolls the view back
  // down.
  EXPECT_EQ(send_message(h, EM_GETFIRSTVISIBLELINE, 0, 0), 20 - vis);
  // A single line scrolls sideways to keep the caret inside.
  WindowHandle s = make(WS_BORDER | ES_AUTOHSCROLL, {10, 100, 90, 124});
  set_focus(s);
  type_text("0123456789abcdefghij");
  pump_until_idle();
  // Twenty characters need 160 pixels and the control is 80 wide, so the caret stays inside just
  // if the text has moved left.
  const CaretInfo c = caret_info();
  EXPECT_EQ(c.hwnd, s);
  EXPECT_GE(c.rect.left, 0);
  EXPECT_LT(c.rect.left, get_client_rect(s).width());
  press_key(VK_HOME);
  pump_until_idle();
  EXPECT_EQ(caret_info().rect.left, kBorderX);
}

TEST_F(EditTest, FontAndAlignment) {
  WindowHandle c = make(WS_BORDER | ES_CENTER | ES_MULTILINE, {10, 10, 250, 60}, 1, "abcd");
  WindowHandle r = make(WS_BORDER | ES_RIGHT | ES_MULTILINE, {10, 70, 250, 120}, 2, "abcd");
  EXPECT_EQ(send_message(c, WM_GETFONT, 0, 0), 0);
  // The width left for text between equal margins: 238 - 4 = 234. Centred text of 32 pixels then
  // starts at 2 + 101 = 103.
  const int w = get_client_rect(c).width() - 2 * kBorderX;
  set_focus(c);
  EXPECT_EQ(caret_info().rect.left, kBorderX + (w - 4 * kCell) / 2);
  set_focus(r);
  press_key(VK_END);
  pump_until_idle();
  EXPECT_EQ(caret_info().rect.left, kBorderX + w);
  GdiHandle big = create_font(32, 0, 0, 0, FW_NORMAL, false, false, false, ANSI_CHARSET, 0, 0, 0, 0, "System");
  send_message(r, WM_SETFONT, big, make_lparam(1, 0));
  EXPECT_EQ(send_message(r, WM_GETFONT, 0, 0), big);
  EXPECT_EQ(caret_info().rect.height(), 32);
  // The right edge holds with the larger font too, since right-aligned text ends there however
  // wide its characters are.
  EXPECT_EQ(caret_info().rect.left, kBorderX + w);
  delete_object(big);
}

TEST_F(EditTest, AParentMayDestroyTheControlFromANotification) {
  WindowHandle h = focused_line();
  // Destroys the control from inside its own EN_UPDATE, while it is still handling the first
  // character. Returning nullopt lets the message take its usual course.
  handler = [&](WindowHandle w, std::uint16_t m, WParam, LParam l) -> std::optional<LResult> {
    if (w == parent && m == WM_COMMAND && hiword(l) == EN_UPDATE) destroy_window(loword(l));
    return std::nullopt;
  };
  type_text("ab");
  pump_until_idle();
  EXPECT_FALSE(is_window(h));
  // Losing the focus on the way out is told; no EN_CHANGE, no second character.
  std::vector<std::uint16_t> got;
  // Reads the log directly instead of through codes(), which needs a living control to ask for its
  // id.
  for (const Logged& l : entries(WM_COMMAND)) got.push_back(hiword(l.lparam));
  EXPECT_EQ(got, (std::vector<std::uint16_t>{EN_UPDATE, EN_KILLFOCUS}));
}

TEST_F(EditTest, Screenshot) {
  // The picture goes to a temporary folder. The test checks that the screen can be saved, not what
  // it looks like.
  const z5::testing::TempDir shots;
  WindowHandle a = make(WS_BORDER | ES_AUTOHSCROLL, {20, 20, 300, 44}, 1, "Single line, selected part");
  make(WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, {20, 54, 300, 78}, 2, "hidden");
  make(WS_BORDER | ES_MULTILINE | WS_VSCROLL, {20, 88, 300, 200}, 3,
       "A multi-line control that wraps its words at the right edge.\r\nSecond paragraph\r\n\tTabbed");
  WindowHandle d = make(WS_BORDER | ES_CENTER, {320, 20, 420, 44}, 4, "12");
  enable_window(d, false);
  set_focus(a);
  set_sel(a, 14, 22);
  pump_until_idle();
  ASSERT_TRUE(save_screen(shots.file("controls.png")));
}

}  // namespace
}  // namespace z5::platform
