/*
 * Exercises the edit control through real child windows: typing, selection, clipboard, undo,
 * scrolling, line breaking and drawing. Each test builds a control with make_edit, drives it with
 * simulated keys and mouse or with sent messages, then checks its text, its selection pair, its
 * internal data or the pixels on the screen. Key presses and mouse input are pumped before their
 * results are read, while sent messages are checked straight after the call. The clipboard stream
 * and the entry mode live in the shared test services, so a test puts them into the state it needs
 * first.
 */
#include "shell/controls/edit_control.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "platform/gfx/surface.h"
#include "platform/os/sound.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/cursor.h"
#include "platform/ui/window.h"
#include "shell/controls/clipboard_stream.h"
#include "tests/shell/controls/controls_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace p = platform;

using testing::ControlWindowTest;
using testing::kChildStyle;

constexpr std::uint32_t kMultiLine = p::ES_MULTILINE | p::WS_VSCROLL;

class EditControlTest : public ControlWindowTest {
 protected:
  EditControlTest() : ControlWindowTest("EditParent", 500, 400) {}
  void reset_control_state() override { reset_edit_control_state(); }
  bool register_control_class() override { return register_edit_class(); }
  // The notification code is taken from the high word of lParam, so a test reads it in this
  // packing and not from wParam. Codes from all child controls land in the same list.
  void parent_message(std::uint16_t m, p::WParam, p::LParam l) override {
    if (m == p::WM_COMMAND) notices.push_back(p::hiword(l));
  }

  // The rectangle is given by its edges in the parent and turned into a size here: {20, 20, 220,
  // 40} makes a field 200 wide and 20 high. The queue is emptied before the handle is returned, so
  // a test starts with creation and first painting behind it. Tests with several fields pass their
  // own id, as the default is 7 for each.
  p::WindowHandle make_edit(std::uint32_t style, const char* text = "", p::Rect at = {20, 20, 220, 40}, int id = 7) {
    const p::WindowHandle e = p::create_window("EditQ7", text, kChildStyle | style, at.left, at.top, at.width(),
                                               at.height(), parent_, static_cast<std::uint16_t>(id));
    p::pump_until_idle();
    return e;
  }
  static std::string text_of(p::WindowHandle e) { return p::get_window_text(e); }
  // Returns the pair in the control's order, not sorted. The first number is where the selection
  // began and the second the side that Shift+arrow moves, so a backward selection has the larger
  // number first. Both travel as 16-bit words, which is enough for the 32000 characters a field
  // can hold.
  static std::pair<int, int> selection(p::WindowHandle e) {
    const p::LResult r = p::send_message(e, EM_GETSEL, 0, 0);
    return {p::loword(r), p::hiword(r)};
  }
  // Takes the same order as selection() returns, so select(e, 8, 2) makes a backward selection.
  // The ends are packed into lParam and wParam stays 0. The message is sent, not queued, so no
  // pump is needed before the next step.
  static void select(p::WindowHandle e, int start, int end) {
    p::send_message(e, EM_SETSEL, 0, p::make_lparam(static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end)));
  }
  // Focus comes from a real click in the top left corner, which also moves the caret there. A test
  // that needs a certain selection must therefore call select() after this, not before.
  void focus(p::WindowHandle e) {
    p::click(e, {1, 1});
    p::pump_until_idle();
  }
  // What the last cut or copy left in the program's clipboard stream: its text item.
  static std::string clipboard_text() {
    for (const auto& [tag, bytes] : z5::testing::test_services().clipboard_stream.on_clipboard)
      if (tag == kStreamTextItem) return std::string(bytes.begin(), bytes.end());
    return "<none>";
  }
  // Replaces the whole list with one text item, so nothing of an earlier copy, its style item
  // included, is left beside it.
  static void put_clipboard(const std::string& text) {
    z5::testing::test_services().clipboard_stream.on_clipboard = {{kStreamTextItem, std::vector<std::uint8_t>(text.begin(), text.end())}};
  }
  // Counts the client pixels whose red, green and blue are all below 128. They are read from the
  // screen surface after conversion to screen coordinates, so what counts is what is shown.
  // Letters add a few pixels each, an inverted selection nearly its whole area, which lets tests
  // tell the two apart by number.
  int dark_pixels(p::WindowHandle e) const {
    const p::Rect r = p::get_client_rect(e);
    int n = 0;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) {
        const p::Point s = p::client_to_screen(e, {x, y});
        const p::Rgb c = p::screen_surface().pixel(s.x, s.y);
        n += ((c >> 16) & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128 && (c & 0xFF) < 128;
      }
    return n;
  }

  // Grows in order of arrival and is not emptied by the helpers, so counts cover everything since
  // the fixture was made.
  std::vector<std::uint16_t> notices;
};

// Over an entry field the pointer becomes the text cursor in every entry mode but display,
// where it keeps the shape it had.
TEST_F(EditControlTest, ThePointerBecomesTheTextCursorOnlyOutsideDisplayMode) {
  const p::WindowHandle e = make_edit(p::ES_AUTOHSCROLL, "abc");
  const p::CursorHandle arrow = p::load_system_cursor(p::IDC_ARROW);
  const p::CursorHandle ibeam = p::load_system_cursor(p::IDC_IBEAM);
  const std::pair<int, bool> cases[] = {{0, false}, {1, true}, {2, true}, {3, true}};
  for (const auto& [mode, text_cursor] : cases) {
    z5::testing::test_services().entry_mode.mode = mode;
    // The arrow is put back in each round. Otherwise the text cursor set under mode 1 would still
    // be there and modes 2 and 3 would pass without the control doing anything.
    p::set_cursor(arrow);
    p::mouse_move(e, {10, 5});
    p::pump_until_idle();
    EXPECT_EQ(p::current_cursor(), text_cursor ? ibeam : arrow) << mode;
  }
}

TEST_F(EditControlTest, TypingHomeEndAndShiftArrowsThroughTheKeyboard) {
  const p::WindowHandle e = make_edit(p::ES_AUTOHSCROLL | p::WS_BORDER);
  focus(e);
  p::type_text("hello world");
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "hello world");
  EXPECT_EQ(selection(e), std::make_pair(11, 11));
  p::press_key(p::VK_HOME);
  p::type_text(">");
  p::press_key(p::VK_END);
  p::type_text("<");
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), ">hello world<");
  // Shift+Left three times selects back from the end; typing replaces the selection.
  for (int i = 0; i < 3; ++i) p::press_key(p::VK_LEFT, p::kShift);
  p::pump_until_idle();
  // The text is 13 characters long, so the selection began at 13 and its moving end is now 10. The
  // X then replaces positions 10 to 12, "ld<".
  EXPECT_EQ(selection(e), std::make_pair(13, 10));
  p::type_text("X");
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), ">hello worX");
  // Shift+Home selects from the caret to the start; Backspace removes it.
  p::press_key(p::VK_LEFT);
  p::press_key(p::VK_HOME, p::kShift);
  p::press_key(p::VK_BACK);
  p::pump_until_idle();
  // Left first moved the caret from 11 to 10, in front of the X, so the selection up to the start
  // holds the ten characters before it and leaves the X alone.
  EXPECT_EQ(text_of(e), "X");
  // Ctrl+Left goes to the word's start.
  p::press_key(p::VK_END);
  p::type_text(" alpha beta");
  p::press_key(p::VK_LEFT, p::kCtrl);
  p::pump_until_idle();
  // The text is now "X alpha beta", 12 characters: alpha starts at 2 and beta at 8, so one word
  // back from 12 gives 8.
  EXPECT_EQ(selection(e), std::make_pair(8, 8));
  // Every typed character told the parent; the focus did once.
  int changes = 0, focus_notices = 0;
  for (std::uint16_t n : notices) {
    changes += n == kEditNotifyChange;
    focus_notices += n == kEditNotifySetFocus;
  }
  EXPECT_EQ(focus_notices, 1);
  // The sum follows the typed pieces: 11 for "hello world", 2 for the angle brackets, 1 for the X
  // and 11 for " alpha beta", 25 in all. It is a lower bound because the Backspace may report a
  // change as well.
  EXPECT_GE(changes, 11 + 2 + 1 + 11);
}

TEST_F(EditControlTest, ClipboardKeysAndUndo) {
  const p::WindowHandle e = make_edit(p::ES_AUTOHSCROLL, "one two three");
  focus(e);
  select(e, 4, 7);
  p::press_key(p::VK_INSERT, p::kCtrl);  // copy
  p::pump_until_idle();
  EXPECT_EQ(clipboard_text(), "two");
  // The style of the copied text's start goes before it: emphasis, then colour number.
  const auto& copied = z5::testing::test_services().clipboard_stream.on_clipboard;
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].first, kStreamTextStyleItem);
  // The second byte keeps just the low four bits of the colour number, so a control with colour 18
  // would be expected to store 2.
  EXPECT_EQ(copied[0].second, std::vector<std::uint8_t>({edit_data(e)->emphasis, static_cast<std::uint8_t>(edit_data(e)->colour_number & 0x0F)}));
  EXPECT_EQ(text_of(e), "one two three");
  p::press_key(p::VK_DELETE, p::kShift);  // cut
  p::pump_until_idle();
  // Both spaces around "two" stay, hence the double space in this and the later texts.
  EXPECT_EQ(text_of(e), "one  three");
  EXPECT_EQ(clipboard_text(), "two");
  p::press_key(p::VK_END);
  p::press_key(p::VK_INSERT, p::kShift);  // paste
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "one  threetwo");
  // Alt+Backspace takes the paste back, and a second undo does it again.
  p::press_key(p::VK_BACK, p::kAlt);
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "one  three");
  p::send_message(e, EM_UNDO, 0, 0);
  // Undo swaps the present text with the kept one instead of walking back through a history. A
  // second undo therefore brings the paste back, and a third takes it away again.
  EXPECT_EQ(text_of(e), "one  threetwo");
  p::send_message(e, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(e), "one  three");
  // Delete removes the character after the caret.
  p::press_key(p::VK_HOME);
  p::press_key(p::VK_DELETE);
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "ne  three");
}

// Checks the filter by itself first, then pasting into a field with a length limit. The two limits
// are separate: the filter stops at 32000 characters, while the field allows only what its own
// maximum leaves free.
TEST_F(EditControlTest, PastedTextIsFilteredAndCutToTheRoomThereIs) {
  struct Case {
    std::string pasted;
    std::string kept;
  };
  // Tab is dropped and CR LF becomes a bare CR. Control byte 1 goes together with the byte after
  // it, so "x", 1, "y", "z" loses the y too. Byte 2 at the very end has nothing to take along and
  // goes alone. Bytes above 127 are kept as they are.
  const Case cases[] = {
      {"a\tb", "ab"},
      {"line one\r\nline two", "line one\rline two"},
      {std::string("x\x01yz", 4), "xz"},
      {std::string("end\x02", 4), "end"},
      {"\xe9t\xe9", "\xe9t\xe9"},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_pasted_text(c.pasted), c.kept) << c.pasted;
  EXPECT_EQ(filter_pasted_text(std::string(40000, 'a')).size(), 32000u);

  const p::WindowHandle e = make_edit(p::ES_MULTILINE | p::ES_AUTOVSCROLL, "abc", {20, 20, 220, 120});
  focus(e);
  // With "abc" present and a maximum of 5 there is room for two characters, so of "xyz123" only
  // "xy" goes in and the caret ends at 5.
  p::send_message(e, kEditSetMaximumLength, 5, 0);
  p::press_key(p::VK_END);
  p::pump_until_idle();
  put_clipboard("xyz123");
  // The count is read just before the paste, so the check below sees the one beep for the text
  // that did not fit and not earlier ones.
  const int beeps = p::beep_count();
  p::send_message(e, p::WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), "abcxy");
  EXPECT_EQ(p::beep_count(), beeps + 1);
  EXPECT_EQ(selection(e), std::make_pair(5, 5));
  // A clipboard without text changes nothing.
  z5::testing::test_services().clipboard_stream.on_clipboard.clear();
  p::send_message(e, p::WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), "abcxy");
}

// There is one undo owner for all edit controls. The test follows it from the edit that makes a
// the owner, past other controls that are opened, restyled or asked to undo, to the destruction of
// a.
TEST_F(EditControlTest, TheUndoCopyBelongsToOneControl) {
  const p::WindowHandle a = make_edit(p::ES_AUTOHSCROLL, "first", {20, 20, 220, 40}, 1);
  const p::WindowHandle b = make_edit(p::ES_AUTOHSCROLL, "second", {20, 60, 220, 80}, 2);
  focus(a);
  p::press_key(p::VK_END);
  p::type_text("!");
  p::pump_until_idle();
  EXPECT_EQ(p::send_message(a, EM_CANUNDO, 0, 0), 1);
  EXPECT_EQ(p::send_message(b, EM_CANUNDO, 0, 0), 0);
  // A third control opened (and restyled) while the user edits takes nothing away.
  const p::WindowHandle c = make_edit(p::ES_AUTOHSCROLL, "third", {20, 100, 220, 120}, 3);
  p::send_message(c, kEditSetFontAndColours, 1, 0);
  // Creating c with text and changing its font and colours must not claim the undo copy. If either
  // did, the user's edit in a could no longer be taken back.
  EXPECT_EQ(edit_undo_owner(), a);
  // Another control's undo does nothing to it or to a.
  p::send_message(b, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(b), "second");
  p::send_message(a, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(a), "first");
  p::destroy_window(a);
  // Destroying the owner must clear the handle, or it would go on naming a window that no longer
  // exists. The ownership does not pass to b either.
  EXPECT_EQ(edit_undo_owner(), 0);
  EXPECT_EQ(p::send_message(b, EM_CANUNDO, 0, 0), 0);
}

TEST_F(EditControlTest, RepliesToTextAndLengthMessages) {
  const p::WindowHandle e = make_edit(p::ES_AUTOHSCROLL, "abcdefghijklmnopqrst");
  struct Case {
    int buffer;
    int reply;
    std::string copied;
  };
  // wParam is the buffer's size, as for every window of the platform.
  const Case cases[] = {{11, 10, "abcdefghij"}, {1, 0, ""}, {0, 0, "?"}, {100, 20, "abcdefghijklmnopqrst"}};
  for (const Case& c : cases) {
    // The buffer is filled with '?' so that a byte the control did not write can be recognised.
    // The last byte is 0.
    std::vector<char> buf(102, '?');
    buf[101] = 0;
    const p::LResult r = p::send_message(e, p::WM_GETTEXT, static_cast<p::WParam>(c.buffer), reinterpret_cast<p::LParam>(buf.data()));
    EXPECT_EQ(r, c.reply) << c.buffer;
    EXPECT_EQ(std::string(buf.data(), c.copied.size()), c.copied) << c.buffer;
    if (c.buffer > 0) {
      EXPECT_EQ(buf[static_cast<std::size_t>(c.reply)], '\0') << c.buffer;
    }
    // Looks at the byte after the terminator. With size 11 the reply is 10, the terminator is at
    // 10 and index 11 must be untouched; with size 0 not even index 0 may be written.
    EXPECT_EQ(buf[static_cast<std::size_t>(c.buffer == 0 ? 0 : c.reply + 1)], '?') << "nothing written past the buffer";
  }
  struct Limit {
    int asked;
    std::size_t kept;
  };
  // A maximum of 0 is raised to 1 and 40000 is lowered to 32000, while 7 is taken as it is. The
  // 33000 characters set below exceed all three, so the kept length shows the limit in force. It
  // applies to text set by the program as well as to typing.
  for (const Limit l : {Limit{0, 1}, Limit{40000, 32000}, Limit{7, 7}}) {
    p::send_message(e, kEditSetMaximumLength, static_cast<p::WParam>(l.asked), 0);
    p::set_window_text(e, std::string(33000, 'z'));
    EXPECT_EQ(text_of(e).size(), l.kept) << l.asked;
  }
  // The present text changes nothing; another text in a plain single-line field is selected.
  const p::WindowHandle plain = make_edit(0, "same", {20, 60, 220, 80}, 8);
  select(plain, 1, 1);
  p::set_window_text(plain, "same");
  EXPECT_EQ(selection(plain), std::make_pair(1, 1));
  p::set_window_text(plain, "other text");
  // "other text" has ten characters, so the pair (0, 10) means that all of it is selected.
  EXPECT_EQ(selection(plain), std::make_pair(0, 10));
}

TEST_F(EditControlTest, MouseSelectsByDragAndByWords) {
  const p::WindowHandle e = make_edit(kMultiLine, "first line\r\nsecond line here\r\nthird", {20, 20, 320, 120});
  focus(e);
  // The System cell is 8 pixels wide and 16 high; the formatting rectangle starts 1 pixel in.
  auto at = [](int column, int row) { return p::Point{1 + column * 8 + 2, row * 16 + 8}; };
  p::mouse_down(e, at(6, 0));
  p::mouse_move(e, at(6, 1));
  p::mouse_up(e, at(6, 1));
  p::pump_until_idle();
  // The first line holds positions 0 to 9 with CR LF at 10 and 11, so the second row starts at 12
  // and its column 6 is 18. The twelve positions between include the CR LF pair.
  EXPECT_EQ(selection(e), std::make_pair(6, 18));
  EXPECT_GT(dark_pixels(e), 12 * 16) << "the selected rows are shown inverted";
  // Clicking right of a line that ends in CR LF puts the caret at the CR.
  p::click(e, {250, 8});
  p::pump_until_idle();
  EXPECT_EQ(selection(e), std::make_pair(10, 10));
  p::type_text("!");
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "first line!\r\nsecond line here\r\nthird");
  // A double click selects the word; Shift+click stretches from the caret.
  p::double_click(e, at(2, 1));
  p::pump_until_idle();
  // The typed "!" has moved the second row from 12 to 13, so "second" now covers 13 to 19. The
  // point at column 2 is position 15, inside that word.
  EXPECT_EQ(selection(e), std::make_pair(13, 19));
  p::click(e, at(2, 2), p::MouseButton::left, p::kShift);
  p::pump_until_idle();
  // The third row starts at 31: 13, plus 16 characters, plus CR LF. Column 2 gives 33. Just the
  // moving end is checked here.
  EXPECT_EQ(selection(e).second, 33);
}

// Holding the button below the field must scroll by the clock, one line per kEditAutoScrollMs, and
// not as fast as messages can be handled. The test clock is moved by hand, so the number of lines
// can be foretold.
TEST_F(EditControlTest, DraggingBelowTheFieldScrollsAtAHumanPace) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  const p::WindowHandle e = make_edit(kMultiLine, text.c_str(), {20, 20, 320, 100});
  focus(e);
  p::mouse_down(e, {10, 8});
  p::mouse_move(e, {10, 200});
  p::pump_until_idle();
  ASSERT_TRUE(edit_data(e)->dragging);
  // The point at y 200 is outside the field, which is 80 high. Without the capture the control
  // would not get the mouse messages there, nor the release that ends the drag.
  ASSERT_EQ(p::get_capture(), e);
  // Taken after the pump, so that any scrolling caused by the move itself does not count towards
  // the timed part.
  const int top_before = edit_data(e)->top_line;
  p::advance_clock(600);
  const int scrolled = edit_data(e)->top_line - top_before;
  // One line either way is allowed, since the 600 milliseconds need not start or end exactly on a
  // timer tick.
  EXPECT_GE(scrolled, 600 / static_cast<int>(kEditAutoScrollMs) - 1);
  EXPECT_LE(scrolled, 600 / static_cast<int>(kEditAutoScrollMs) + 1);
  p::mouse_up(e, {10, 200});
  p::pump_until_idle();
  p::advance_clock(600);
  EXPECT_EQ(edit_data(e)->top_line - top_before, scrolled) << "nothing scrolls after the release";
  EXPECT_GT(selection(e).second, selection(e).first);
}

TEST_F(EditControlTest, ScrollBarMessagesMoveTheTopLine) {
  std::string text;
  // A bare CR ends a line too. The last one opens an empty line, so 100 rows make 101 lines,
  // numbered 0 to 100.
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\r";
  const p::WindowHandle e = make_edit(kMultiLine, text.c_str(), {20, 20, 320, 100});
  p::send_message(e, p::WM_VSCROLL, p::SB_LINEDOWN, 0);
  EXPECT_EQ(edit_data(e)->top_line, 1);
  p::send_message(e, p::WM_VSCROLL, p::SB_PAGEDOWN, 0);
  EXPECT_EQ(edit_data(e)->top_line, 1 + edit_data(e)->visible_lines);
  p::send_message(e, p::WM_VSCROLL, p::SB_BOTTOM, 0);
  // At the bottom the last line stands in the last visible row, so the top line is the line count,
  // 101, less the rows that fit.
  EXPECT_EQ(edit_data(e)->top_line, 101 - edit_data(e)->visible_lines);
  p::send_message(e, p::WM_VSCROLL, p::SB_TOP, 0);
  EXPECT_EQ(edit_data(e)->top_line, 0);
  // Ctrl+End's plain End goes to the text's end and brings it into view.
  focus(e);
  p::press_key(p::VK_END);
  p::pump_until_idle();
  EXPECT_EQ(edit_data(e)->caret_line, 100);
  EXPECT_GE(edit_data(e)->top_line, 100 - edit_data(e)->visible_lines + 1);
}

TEST_F(EditControlTest, KeysMoveAndStretchTheSelection) {
  // Three paragraphs; the System cell is 8 pixels, so columns line up.
  const char* text = "alpha beta\r\ngamma\r\ndelta epsilon";
  struct Case {
    const char* name;
    // The end is the moving side and may be smaller than the start, as in {8, 2}, which was
    // selected backwards.
    int start, end;  // the selection before
    std::uint8_t vk;
    unsigned modifiers;
    int new_start, new_end;
  };
  // Positions: alpha 0-5, beta 6-10, gamma 12-17, delta 19-24, epsilon 25-32. Down from 3 gives 12
  // + 3 = 15; from column 9 it stops at 17, as gamma has only five letters. Shift+Home on {4, 9}
  // moves the start to 0 and leaves the end at 9, so the part already selected stays selected.
  const Case cases[] = {
      {"Down keeps the column", 3, 3, p::VK_DOWN, 0, 15, 15},
      {"Down to a shorter line stops at its CR", 9, 9, p::VK_DOWN, 0, 17, 17},
      {"Up from the first line stays", 3, 3, p::VK_UP, 0, 3, 3},
      {"Shift+Down stretches the end", 3, 3, p::VK_DOWN, p::kShift, 3, 15},
      {"Left collapses a selection to its earlier end", 8, 2, p::VK_LEFT, 0, 2, 2},
      {"Right collapses to the later end", 2, 8, p::VK_RIGHT, 0, 8, 8},
      {"Left over CR LF is one step", 12, 12, p::VK_LEFT, 0, 10, 10},
      {"Right over CR LF is one step", 10, 10, p::VK_RIGHT, 0, 12, 12},
      {"Ctrl+Left from a word's middle goes to its start", 8, 8, p::VK_LEFT, p::kCtrl, 6, 6},
      {"Ctrl+Left from a word's start goes to the one before", 6, 6, p::VK_LEFT, p::kCtrl, 0, 0},
      {"Ctrl+Right goes to the word's end", 1, 1, p::VK_RIGHT, p::kCtrl, 5, 5},
      {"Shift+End selects to the end", 4, 4, p::VK_END, p::kShift, 4, 32},
      {"Shift+Home selects from the start", 4, 9, p::VK_HOME, p::kShift, 0, 9},
      {"Right at the end stays", 32, 32, p::VK_RIGHT, 0, 32, 32},
      {"Home goes to the start", 4, 9, p::VK_HOME, 0, 0, 0},
  };
  const p::WindowHandle e = make_edit(kMultiLine, text, {20, 20, 320, 120});
  focus(e);
  for (const Case& c : cases) {
    // The selection is set anew for each case, and the keys must not change the text, so the cases
    // do not depend on their order.
    select(e, c.start, c.end);
    p::press_key(c.vk, c.modifiers);
    p::pump_until_idle();
    EXPECT_EQ(selection(e), std::make_pair(c.new_start, c.new_end)) << c.name;
    EXPECT_EQ(text_of(e), text) << c.name;
  }
}

// Runs each key from a fixed text and selection. The styled text is written as two literals
// because B, c and d are hex digits and would otherwise be read as part of the \x0e escape.
TEST_F(EditControlTest, CtrlArrowsGoByWordsAndCtrlShiftArrowsTakeWholeWords) {
  // alpha 0-5, beta 6-10, CR LF, gamma 12-17, CR LF, delta 19-24, epsilon 25-32.
  const char* lines = "alpha beta\r\ngamma\r\ndelta epsilon";
  // s0 u1 m2 =3 a4 +5 b6 ;7: punctuation ends words as a space does.
  const char* sum = "sum=a+b;";
  // A style-code pair (14 and the byte it takes) before "cd" is one character, not a word.
  const char* styled = "ab \x0e" "Bcd";
  constexpr unsigned kBoth = p::kCtrl | p::kShift;
  struct Case {
    const char* name;
    const char* text;
    int start, end;  // the selection before
    std::uint8_t vk;
    unsigned modifiers;
    int new_start, new_end;
  };
  // Three rows show the rules at work. {8, 10} with Right takes the end on to 17 and widens the
  // start from 8 to 6. {8, 10} with Left would carry the end past the start, so both finish at 6.
  // In {3, 4} with Left a single step back already meets the start at 3, and both go to the word's
  // start, 0.
  const Case cases[] = {
      // Ctrl alone: one step, then on to the nearest word boundary, staying on one.
      {"Ctrl+Left from just after a one-letter word stops at its start", "a b c", 5, 5, p::VK_LEFT, p::kCtrl, 4, 4},
      {"Ctrl+Left from a line's first word goes to the line before", lines, 12, 12, p::VK_LEFT, p::kCtrl, 6, 6},
      {"Ctrl+Left from a line's end stops at the line's first word", lines, 17, 17, p::VK_LEFT, p::kCtrl, 12, 12},
      {"Ctrl+Left collapses to the earlier end, a word start, and stays", lines, 10, 6, p::VK_LEFT, p::kCtrl, 6, 6},
      {"Ctrl+Right from a word's end goes to the next word's end", lines, 5, 5, p::VK_RIGHT, p::kCtrl, 10, 10},
      {"Ctrl+Right stops before a line's CR LF", lines, 7, 7, p::VK_RIGHT, p::kCtrl, 10, 10},
      {"Ctrl+Right crosses a line end to the next word's end", lines, 10, 10, p::VK_RIGHT, p::kCtrl, 17, 17},
      {"Ctrl+Left passes a style-code pair", styled, 5, 5, p::VK_LEFT, p::kCtrl, 0, 0},
      // Ctrl+Shift with nothing selected takes the word the caret stands in, or the next one.
      {"Ctrl+Shift+Left in a word selects it back to front", lines, 8, 8, p::VK_LEFT, kBoth, 10, 6},
      {"Ctrl+Shift+Right in a word selects it front to back", lines, 8, 8, p::VK_RIGHT, kBoth, 6, 10},
      {"Ctrl+Shift+Left at a word's start takes the word before", lines, 6, 6, p::VK_LEFT, kBoth, 5, 0},
      {"Ctrl+Shift+Right at a word's end takes the word after", lines, 5, 5, p::VK_RIGHT, kBoth, 6, 10},
      {"Ctrl+Shift+Left at a line's start takes the last word above", lines, 12, 12, p::VK_LEFT, kBoth, 10, 6},
      {"Ctrl+Shift+Right at a line's end takes the first word below", lines, 10, 10, p::VK_RIGHT, kBoth, 12, 17},
      {"Ctrl+Shift+Left before a semicolon takes the letter before", sum, 8, 8, p::VK_LEFT, kBoth, 7, 6},
      {"Ctrl+Shift+Left takes a styled word without its style code", styled, 7, 7, p::VK_LEFT, kBoth, 7, 5},
      {"Ctrl+Shift at the text's start stays", lines, 0, 0, p::VK_LEFT, kBoth, 0, 0},
      {"Ctrl+Shift at the text's end stays", lines, 32, 32, p::VK_RIGHT, kBoth, 32, 32},
      // Growing: the end goes on by a word, the start widens to its own word.
      {"Ctrl+Shift+Right stretches a forward selection by a word", lines, 0, 5, p::VK_RIGHT, kBoth, 0, 10},
      {"Ctrl+Shift+Right stretches it across a line end", lines, 0, 10, p::VK_RIGHT, kBoth, 0, 17},
      {"Ctrl+Shift+Right widens a start inside a word", lines, 8, 10, p::VK_RIGHT, kBoth, 6, 17},
      {"Ctrl+Shift+Left stretches a backward selection by a word", lines, 10, 6, p::VK_LEFT, kBoth, 10, 0},
      {"Ctrl+Shift+Left stretches it past punctuation", sum, 7, 6, p::VK_LEFT, kBoth, 7, 4},
      {"Ctrl+Shift+Left widens a start inside a word", lines, 15, 12, p::VK_LEFT, kBoth, 17, 6},
      // Shrinking: the end goes back by a word, never past the start, and the start widens.
      {"Ctrl+Shift+Left shrinks a forward selection to a word start", lines, 0, 17, p::VK_LEFT, kBoth, 0, 12},
      {"Ctrl+Shift+Left shrinking widens the start back to its word", lines, 8, 17, p::VK_LEFT, kBoth, 6, 12},
      {"Ctrl+Shift+Left shrinking inside one word ends empty at its start", lines, 8, 10, p::VK_LEFT, kBoth, 6, 6},
      {"Ctrl+Shift+Right shrinks a backward selection to a word end", lines, 17, 6, p::VK_RIGHT, kBoth, 17, 10},
      {"Ctrl+Shift+Right shrinking widens the start on to its word's end", lines, 15, 6, p::VK_RIGHT, kBoth, 17, 10},
      {"Ctrl+Shift+Right does not shrink past the start", lines, 8, 6, p::VK_RIGHT, kBoth, 10, 10},
      // Meeting: one character selected the other way; both ends go to the word boundary.
      {"Ctrl+Shift+Left onto the start puts both at its word's start", lines, 3, 4, p::VK_LEFT, kBoth, 0, 0},
      {"Ctrl+Shift+Right onto the start puts both at its word's end", lines, 2, 1, p::VK_RIGHT, kBoth, 5, 5},
  };
  const p::WindowHandle e = make_edit(kMultiLine, "", {20, 20, 320, 120});
  focus(e);
  for (const Case& c : cases) {
    // The text is set before the selection, because the positions are meant for this text and
    // might lie beyond the end of the one before.
    p::set_window_text(e, c.text);
    select(e, c.start, c.end);
    p::press_key(c.vk, c.modifiers);
    p::pump_until_idle();
    EXPECT_EQ(selection(e), std::make_pair(c.new_start, c.new_end)) << c.name;
    EXPECT_EQ(text_of(e), c.text) << c.name;
  }
}

TEST_F(EditControlTest, CtrlShiftArrowsWalkWordByWordAndBack) {
  // Held down, Ctrl+Shift+Right takes a word at a time across the lines, and Ctrl+Shift+Left
  // gives them back one at a time down to the start it began from.
  const p::WindowHandle e = make_edit(kMultiLine, "alpha beta\r\ngamma\r\ndelta epsilon", {20, 20, 320, 120});
  focus(e);
  select(e, 0, 0);
  std::vector<std::pair<int, int>> seen;
  // Five presses reach the end of the text at 32; the sixth shows that a further press changes
  // nothing. The second loop does the same towards the start.
  for (int i = 0; i < 6; ++i) {
    p::press_key(p::VK_RIGHT, p::kCtrl | p::kShift);
    p::pump_until_idle();
    seen.push_back(selection(e));
  }
  for (int i = 0; i < 6; ++i) {
    p::press_key(p::VK_LEFT, p::kCtrl | p::kShift);
    p::pump_until_idle();
    seen.push_back(selection(e));
  }
  // The way back does not stop at the same places. Going right the end halts at word ends, 5, 10,
  // 17, 24 and 32, while going left it halts at word starts, 25, 19, 12, 6 and 0.
  const std::vector<std::pair<int, int>> expected = {
      {0, 5}, {0, 10}, {0, 17}, {0, 24}, {0, 32}, {0, 32},
      {0, 25}, {0, 19}, {0, 12}, {0, 6}, {0, 0}, {0, 0},
  };
  EXPECT_EQ(seen, expected);
  // The caret stands at the start throughout; the text is untouched.
  EXPECT_EQ(p::get_caret_pos(), (p::Point{1, 0}));
}

// Guards against moving the caret only when the selection numbers change. The same position can
// lie at another place once the text is different, so the caret must be worked out again after
// each change of text.
TEST_F(EditControlTest, TheCaretFollowsTheTextWhenTheSelectionStaysTheSame) {
  const p::WindowHandle e = make_edit(kMultiLine, "abcdefg", {20, 20, 320, 120});
  focus(e);
  select(e, 5, 5);
  EXPECT_EQ(p::get_caret_pos(), (p::Point{1 + 5 * 8, 0}));
  // The same position is on the second line of the new text.
  p::set_window_text(e, "ab\r\ncdefg");
  p::pump_until_idle();
  // In "ab", CR, LF, "cdefg" the second line starts at 4, so position 5 is its column 1: x is 1 +
  // 8 and y is one row of 16.
  EXPECT_EQ(selection(e), std::make_pair(5, 5));
  EXPECT_EQ(p::get_caret_pos(), (p::Point{1 + 1 * 8, 16}));
  // And back again by undo.
  p::send_message(e, EM_UNDO, 0, 0);
  // Text set by the program can be undone like an edit by the user.
  EXPECT_EQ(text_of(e), "abcdefg");
  EXPECT_EQ(p::get_caret_pos(), (p::Point{1 + 5 * 8, 0}));
}

TEST_F(EditControlTest, TheWheelScrollsThreeLinesANotch) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\r";
  const p::WindowHandle e = make_edit(kMultiLine, text.c_str(), {20, 20, 320, 100});
  focus(e);
  p::mouse_wheel(e, {10, 10}, -240);
  p::pump_until_idle();
  // One notch is 120, so -240 is two notches down and 6 lines. The single notch back up below
  // leaves 3.
  EXPECT_EQ(edit_data(e)->top_line, 6);
  p::mouse_wheel(e, {10, 10}, 120);
  p::pump_until_idle();
  EXPECT_EQ(edit_data(e)->top_line, 3);
}

// Where the ink of a field's text lies: the leftmost and rightmost dark columns.
TEST_F(EditControlTest, InactiveAlignedFieldsDrawTheirTextToTheRightOrCentre) {
  struct Case {
    std::uint32_t style;
    const char* name;
  };
  const Case cases[] = {
      {p::ES_RIGHT, "single-line, right"},
      {p::ES_CENTER, "single-line, centred"},
      {p::ES_MULTILINE | p::ES_RIGHT, "multi-line, right"},
      {p::ES_MULTILINE | p::ES_CENTER, "multi-line, centred"},
  };
  int id = 20;
  for (const Case& c : cases) {
    const p::WindowHandle e = make_edit(c.style, "abcd", {20, 20, 220, 60}, id++);
    p::pump_until_idle();
    int left = 1000, right = -1;
    const p::Rect r = p::get_client_rect(e);
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) {
        const p::Point s = p::client_to_screen(e, {x, y});
        if ((p::screen_surface().pixel(s.x, s.y) & 0xFF) < 128) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    // The field is 200 wide and "abcd" takes 32 pixels. Flush right its ink should start near 168,
    // and centred it should lie between about 84 and 116. The bounds allow one more cell of 8
    // pixels for margins and letter shapes.
    const bool right_aligned = (c.style & p::ES_RIGHT) != 0;
    if (right_aligned) {
      EXPECT_GT(left, 200 - 4 * 8 - 8) << c.name;
    } else {
      EXPECT_GT(left, 100 - 2 * 8 - 8) << c.name;
      EXPECT_LT(right, 100 + 2 * 8 + 8) << c.name;
    }
    // All cases use the same rectangle, so the field is removed and the screen repainted before
    // the next one is measured.
    p::destroy_window(e);
    p::pump_until_idle();
  }
}

TEST_F(EditControlTest, APasswordIsMaskedAndNeverCopied) {
  const p::WindowHandle e = make_edit(p::ES_AUTOHSCROLL | p::ES_PASSWORD);
  focus(e);
  p::type_text("secret");
  p::pump_until_idle();
  EXPECT_EQ(text_of(e), "secret");
  EXPECT_EQ(p::describe_windows().find("secret"), std::string::npos) << p::describe_windows();
  put_clipboard("before");
  // Five ways to copy or cut are tried on the fully selected text: Ctrl+Insert, the Ctrl+C
  // character, WM_COPY, WM_CUT and Shift+Delete. The clipboard must still hold "before", and the
  // cuts must not delete anything, since the text would then be lost without a copy.
  p::send_message(e, EM_SETSEL, 0, kEditSelectAll);
  p::press_key(p::VK_INSERT, p::kCtrl);
  p::type_text("\x03");
  p::send_message(e, p::WM_COPY, 0, 0);
  p::send_message(e, p::WM_CUT, 0, 0);
  p::press_key(p::VK_DELETE, p::kShift);
  p::pump_until_idle();
  EXPECT_EQ(clipboard_text(), "before");
  EXPECT_EQ(text_of(e), "secret");
  // The mask is what shows: six cells of "*", whatever the letters.
  const p::WindowHandle plain = make_edit(p::ES_AUTOHSCROLL | p::ES_PASSWORD, "", {20, 60, 220, 80}, 9);
  p::set_window_text(plain, "xxxxxx");
  p::pump_until_idle();
  // The selection is emptied and the focus taken away so that neither inversion nor a caret adds
  // dark pixels. The two fields can then be compared by their masks alone.
  select(e, 6, 6);
  p::set_focus(0);
  p::pump_until_idle();
  EXPECT_EQ(dark_pixels(e), dark_pixels(plain));
}

// The field is 4 pixels wide, less than one cell of 8, so no character fits. The breaker must
// still put one on each line, or it would make no progress.
TEST_F(EditControlTest, ANarrowFieldStillShowsEveryCharacter) {
  const p::WindowHandle e = make_edit(p::ES_MULTILINE | p::ES_AUTOVSCROLL, "abc def", {20, 20, 24, 200});
  const EditControlData* d = edit_data(e);
  ASSERT_NE(d, nullptr);
  // A copy is broken, so that the control's own line table stays as it was.
  TextLayout copy = d->layout;
  // The result lists the start of each line and closes with one entry past the text's length. "abc
  // def" has 7 characters, so the starts 0, 1, 2, 4, 5 and 6 are followed by 8.
  const std::vector<int> lines = copy.full_break();
  // One character a line; the space after "c" goes with it, as spaces at a wrap do.
  EXPECT_EQ(lines, (std::vector<int>{0, 1, 2, 4, 5, 6, 8}));
  focus(e);
  for (int i = 0; i < 7; ++i) p::press_key(p::VK_DOWN);
  p::pump_until_idle();
  EXPECT_EQ(edit_data(e)->caret_line, 5);
}

// Random typing, deleting, pasting and undoing through the control: its line table is always
// the final text broken afresh, and the caret and selection stay inside the text.
TEST_F(EditControlTest, RandomEditsKeepTheLineTableAndSelectionSound) {
  const p::WindowHandle e = make_edit(kMultiLine, "", {20, 20, 220, 180});
  focus(e);
  // The fixed seed gives the same run of steps each time, so a failing step number can be reached
  // again.
  std::mt19937 rng(7);
  const std::string letters = "abc de, fgh-ij.  ";
  for (int step = 0; step < 1500; ++step) {
    // The number picks the action by weight: of 20 values, 10 type a character, 2 each go to
    // Backspace and to a new selection, and 1 each to Enter, paste, replace, undo, a key code and
    // clear.
    const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
    const int len = p::get_window_text_length(e);
    if (kind < 10) {
      // Messages are sent directly instead of using the keyboard driver, so the control has
      // finished with each one before the checks below look at its data.
      p::send_message(e, p::WM_CHAR, static_cast<p::WParam>(static_cast<unsigned char>(
                                         letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(rng)])), 0);
    } else if (kind < 11) {
      p::send_message(e, p::WM_CHAR, '\r', 0);
    } else if (kind < 13) {
      p::send_message(e, p::WM_KEYDOWN, p::VK_BACK, 0);
    } else if (kind < 15) {
      // The two ends are drawn independently, so backward selections and ones that land between a
      // CR and its LF are tried too.
      const int a = std::uniform_int_distribution<int>(0, len)(rng);
      const int b = std::uniform_int_distribution<int>(0, len)(rng);
      select(e, a, b);
    } else if (kind < 16) {
      put_clipboard(std::string("pasted\ttext\r\nwith lines ", 24) + std::to_string(step));
      p::send_message(e, p::WM_PASTE, 0, 0);
    } else if (kind < 17) {
      p::send_message(e, EM_REPLACESEL, 0, reinterpret_cast<p::LParam>("replaced words "));
    } else if (kind < 18) {
      p::send_message(e, EM_UNDO, 0, 0);
    } else if (kind < 19) {
      p::send_message(e, p::WM_KEYDOWN, static_cast<p::WParam>(std::uniform_int_distribution<int>(0x21, 0x28)(rng)), 0);
    } else {
      p::send_message(e, p::WM_CLEAR, 0, 0);
    }
    const EditControlData* d = edit_data(e);
    ASSERT_NE(d, nullptr);
    // full_break works through the whole text on a copy. The control's own table, kept up to date
    // edit by edit, must agree with it, and the copy also serves for the caret checks below.
    TextLayout fresh = d->layout;
    const std::vector<int> full = fresh.full_break();
    const std::vector<int>& table = d->layout.table();
    for (std::size_t n = 0; n < table.size() && n < full.size(); ++n)
      ASSERT_EQ(table[n], full[n]) << "step " << step << " line " << n;
    // The control's table may be shorter than the full one but not longer; the entries it has were
    // compared above.
    ASSERT_LE(table.size(), full.size()) << "step " << step;
    const int length = d->layout.length();
    ASSERT_LE(d->selection_start, length) << step;
    ASSERT_LE(d->selection_end, length) << step;
    ASSERT_GE(d->selection_start, 0) << step;
    const std::string& t = d->layout.text();
    // Neither end may stand between a CR and its LF, since the pair counts as one step for the
    // caret. Positions 0 and the text's length are left out because they lack a neighbour on one
    // side.
    for (int pos : {d->selection_start, d->selection_end}) {
      if (pos > 0 && pos < length) {
        ASSERT_FALSE(t[static_cast<std::size_t>(pos) - 1] == '\r' && t[static_cast<std::size_t>(pos)] == '\n') << step;
      }
    }
    // The caret belongs to the selection's start, not its moving end, so both its line and its x
    // are worked out from there.
    ASSERT_EQ(d->caret_line, fresh.line_of(d->selection_start)) << "the caret's line, step " << step;
    ASSERT_EQ(d->caret_x, fresh.x_of_position(d->selection_start)) << "the caret's x, step " << step;
  }
  p::pump_until_idle();
}

TEST_F(EditControlTest, ScreensFocusedAndUnfocused) {
  const z5::testing::TempDir dir;
  const p::WindowHandle one = make_edit(p::ES_AUTOHSCROLL | p::WS_BORDER, "Selected words", {20, 20, 220, 40}, 1);
  const p::WindowHandle many = make_edit(kMultiLine, "A multi-line text\r\nwith a second line", {20, 60, 320, 140}, 2);
  focus(one);
  select(one, 0, 8);
  p::pump_until_idle();
  // Eight selected cells of 8 by 16 pixels are mostly dark while inverted. Once the focus is gone
  // only the letters remain, which must come to less than half of this count.
  const int selected = dark_pixels(one);
  ASSERT_TRUE(p::save_screen(dir.file("focused.png")));
  EXPECT_TRUE(std::filesystem::file_size(dir.file("focused.png")) > 0);
  focus(many);
  p::pump_until_idle();
  ASSERT_TRUE(p::save_screen(dir.file("unfocused.png")));
  // Without the focus the selection is no longer shown inverted.
  EXPECT_LT(dark_pixels(one), selected / 2);
  // Losing the focus changes just how the selection is shown; the control still holds it.
  EXPECT_EQ(selection(one), std::make_pair(0, 8));
  // With ES_NOHIDESEL a selection made by EM_SETSEL stays shown.
  const p::WindowHandle kept = make_edit(p::ES_AUTOHSCROLL | p::ES_NOHIDESEL, "Kept words", {20, 160, 220, 180}, 3);
  select(kept, 0, 4);
  p::pump_until_idle();
  // This field never had the focus. Four inverted cells cover 512 pixels, and the bound of 320
  // leaves room for the light letters inside them.
  EXPECT_GT(dark_pixels(kept), 4 * 8 * 10);
  // When the variable is set, it names a directory that must already exist, because copy_file does
  // not create one. Overwriting is allowed so that a second run does not fail on the pictures of
  // the first.
  if (const char* keep = std::getenv("Z5_KEEP_SCREENS")) {
    std::filesystem::copy_file(dir.file("focused.png"), std::string(keep) + "/edit_focused.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir.file("unfocused.png"), std::string(keep) + "/edit_unfocused.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace z5::controls
