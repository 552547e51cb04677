// The pieces that join the controls to the rest of the platform: the standard classes and the
// edit control's clipboard, clicks through transparent controls, drawn message boxes answered
// from the queue, the modal loops' filter, and objects loaded from resource templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/os/memory.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource_load.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

// Adds clipboard helpers to the window fixture and undoes the two settings that these tests make
// outside it: the modal filter and the state of the resource loader.
class WiringTest : public WindowFixture {
 protected:
  void TearDown() override {
    // The filter goes first. The one installed by the modal loop test captures that test's locals
    // by reference, so it must not be called once the test body has returned.
    set_modal_message_filter({});
    reset_resource_load_state();
    WindowFixture::TearDown();
  }

  // Follows the order the clipboard demands: open, empty, hand over the data, close. An ASSERT
  // that fails in here leaves this helper only; the calling test goes on.
  static void put_clipboard_text(std::string_view text) {
    ASSERT_TRUE(open_clipboard(0));
    ASSERT_TRUE(empty_clipboard());
    const GlobalHandle h = global_alloc(GMEM_MOVEABLE, static_cast<std::uint32_t>(text.size() + 1));
    std::memcpy(global_lock(h), text.data(), text.size());
    global_unlock(h);
    // From here on the block is the clipboard's, as in Windows, so the helper does not free it.
    ASSERT_NE(set_clipboard_data(CF_TEXT, h), 0);
    ASSERT_TRUE(close_clipboard());
  }
  // Gives nullopt both when the clipboard cannot be opened and when it holds no CF_TEXT. The text
  // is copied into a string before the clipboard closes, because the locked pointer belongs to the
  // clipboard's block.
  static std::optional<std::string> clipboard_text() {
    if (!open_clipboard(0)) return std::nullopt;
    std::optional<std::string> out;
    if (const std::uint16_t h = get_clipboard_data(CF_TEXT)) out = reinterpret_cast<const char*>(global_lock(h));
    close_clipboard();
    return out;
  }
};

TEST_F(WiringTest, StandardControlsAreRegisteredAndEditsUseTheClipboard) {
  register_standard_controls();
  for (const char* name : {"Button", "Static", "Edit", "ListBox", "ComboBox", "ScrollBar"})
    EXPECT_TRUE(get_class_info(name).has_value()) << name;

  const WindowHandle parent = top();
  const WindowHandle edit = create_window("Edit", "Zelpa five", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                                          10, 10, 200, 24, parent, 5);
  ASSERT_NE(edit, 0);
  // The selection travels in lparam, start in the low word and end in the high word. 0 and 5
  // select the characters 0 to 4, "Zelpa".
  send_message(edit, EM_SETSEL, 0, make_lparam(0, 5));
  send_message(edit, WM_COPY, 0, 0);
  EXPECT_EQ(clipboard_text(), "Zelpa") << "copy puts CF_TEXT on the program's clipboard";

  put_clipboard_text("Q7 ");
  // An empty selection at 0 makes the paste a pure insertion: "Q7 " goes in front and no text is
  // replaced.
  send_message(edit, EM_SETSEL, 0, make_lparam(0, 0));
  send_message(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(get_window_text(edit), "Q7 Zelpa five");

  // While another window holds the clipboard open, nothing is pasted and nothing is lost.
  const WindowHandle other = top();
  ASSERT_TRUE(open_clipboard(other));
  send_message(edit, WM_PASTE, 0, 0);
  // Selects "Q7" without its space. Had the cut reached the clipboard it would hold "Q7", so the
  // trailing space in the last check shows that the earlier contents survived.
  send_message(edit, EM_SETSEL, 0, make_lparam(0, 2));
  send_message(edit, WM_CUT, 0, 0);
  // Must come before the check, since clipboard_text() opens the clipboard itself and would give
  // nullopt while it is held.
  close_clipboard();
  EXPECT_EQ(clipboard_text(), "Q7 ");
}

TEST_F(WiringTest, ATransparentChildLetsTheClickThroughToTheSiblingBeneath) {
  const WindowHandle parent = top(WS_POPUP | WS_VISIBLE, {0, 0, 400, 300});
  // Earlier children lie above later ones: the frame covers both buttons' ground.
  const WindowHandle frame = child(parent, 1, {10, 10, 210, 110});
  const WindowHandle beneath = child(parent, 2, {20, 20, 120, 60});
  // The rectangle is relative to the button beneath, whose corner is at 20,20. In the parent's
  // coordinates the inner child therefore covers 20 to 40 both ways, and 25,25 falls on it.
  const WindowHandle inner = child(beneath, 3, {0, 0, 20, 20});
  // Only the frame's hit test gets an answer of its own; nullopt leaves other messages and windows
  // to their usual handling.
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (h == frame && m == WM_NCHITTEST) return HTTRANSPARENT;
    return std::nullopt;
  };
  struct Case {
    Point at;  // in the parent's client area
    WindowHandle gets;
  };
  // The frame covers 10 to 210 across and 10 to 110 down, the button beneath 20 to 120 and 20 to
  // 60. So 180,90 is on the frame but off the button, and the search falls back to the parent.
  const Case cases[] = {
      {{80, 50}, beneath},  // through the frame to the sibling under it
      {{25, 25}, inner},    // and on into that sibling's child
      {{180, 90}, parent},  // nothing beneath the frame but the parent
      {{300, 200}, parent}, // outside the frame
  };
  for (const Case& c : cases) {
    // Starts afresh for each point, so that the count below belongs to this click alone.
    log.clear();
    click(parent, c.at);
    pump_until_idle();
    const auto downs = entries(WM_LBUTTONDOWN);
    // Exactly one press: the windows that the hit test passed through must not receive a copy.
    ASSERT_EQ(downs.size(), 1u) << c.at.x << "," << c.at.y;
    EXPECT_EQ(downs[0].hwnd, c.gets) << c.at.x << "," << c.at.y;
    for (const auto& e : downs) EXPECT_NE(e.hwnd, frame);
  }
}

TEST_F(WiringTest, DrawnBoxesTakeTheQueuedAnswersAsButtonPresses) {
  use_drawn_message_boxes(true);
  const WindowHandle owner = top();
  struct Case {
    unsigned style;
    std::vector<MessageBoxAnswer> answers;
    int expected;
  };
  // Enter takes the default button, which MB_DEFBUTTON3 makes Cancel. Esc needs a Cancel button or
  // a lone OK; a Yes/No box has neither, and has no Retry, so two of the last case's three answers
  // do nothing and IDNO decides.
  const Case cases[] = {
      {MB_YESNOCANCEL, {MessageBoxAnswer::press(IDNO)}, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {MessageBoxAnswer::press_enter()}, IDCANCEL},
      {MB_OKCANCEL, {MessageBoxAnswer::press_escape()}, IDCANCEL},
      {MB_OK, {MessageBoxAnswer::press_escape()}, IDOK},
      // Answers the box cannot take are used up; the next one counts.
      {MB_YESNO, {MessageBoxAnswer::press_escape(), MessageBoxAnswer::press(IDRETRY), MessageBoxAnswer::press(IDNO)},
       IDNO},
  };
  for (const Case& c : cases) {
    // Queued beforehand because message_box() returns only when the box has been answered.
    for (const auto& a : c.answers) queue_message_box_answer(a);
    log.clear();
    EXPECT_EQ(message_box("Save?", "Zelpa 5", c.style), c.expected) << c.style;
    EXPECT_EQ(queued_message_box_answers(), 0u);
    // The box was really up: its owner was disabled while it showed, and enabled again.
    const auto enables = entries(WM_ENABLE);
    // One message with wparam 0 for disabling and one with 1 for enabling. No owner is passed to
    // message_box(), yet the program's window is held.
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wparam, 0u);
    EXPECT_EQ(enables[1].wparam, 1u);
    EXPECT_EQ(enables[0].hwnd, owner);
  }
  // Only unusable answers: the box waits for input as if nothing had been queued.
  queue_message_box_answer(MessageBoxAnswer::press_escape());
  // The key is scheduled before the blocking call. Without it the box would have nothing left to
  // end it once the Esc is used up; N is the mnemonic of No.
  schedule_input(10, [] { press_key('N'); });
  EXPECT_EQ(message_box("Save?", "Zelpa 5", MB_YESNO), IDNO);
}

TEST_F(WiringTest, TheModalLoopOffersEveryMessageToTheFilterFirst) {
  const WindowHandle owner = top();
  const Accelerator keys[] = {{FVIRTKEY, VK_F2, 77}, {FVIRTKEY | FCONTROL, VK_INSERT, 78}};
  const AccelHandle table = create_accelerator_table(keys);
  std::vector<WindowHandle> filtered_for;
  // A true result means that the filter has dealt with the message and the dialog does not see it.
  // The accelerators turn F2 into command 77 and Ctrl+Ins into 78, both addressed to the owner
  // although the dialog is what has the focus.
  set_modal_message_filter([&](WindowHandle dialog, const Message& m) {
    filtered_for.push_back(dialog);
    return translate_accelerator(owner, table, m);
  });
  constexpr DialogItemTemplate items[] = {
      {"Edit", "", 10, WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 4, 4, 80, 12},
      {"Button", "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 4, 40, 14},
  };
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  t.cx = 140;
  t.cy = 24;
  t.caption = "Filter";
  t.items = items;
  std::vector<WParam> dialog_commands;
  // The letters go to the edit, the first tab stop. F2 and Ctrl+Ins are for the filter, and Enter
  // must still get past it to press the default button and end the dialog.
  schedule_input(10, [] {
    type_text("ab");
    press_key(VK_F2);
    press_key(VK_INSERT, kCtrl);
    press_key(VK_RETURN);
  });
  const int result = dialog_box(t, owner, [&](WindowHandle h, std::uint16_t m, WParam w, LParam) -> LResult {
    // The text is read before end_dialog(), while the edit still exists; a modal dialog's windows
    // are gone when dialog_box() returns.
    if (m == WM_COMMAND && w == IDOK) {
      EXPECT_EQ(get_dlg_item_text(h, 10), "ab") << "F2 and Ctrl+Ins never reached the edit";
      end_dialog(h, IDOK);
    }
    return 0;
  });
  EXPECT_EQ(result, IDOK);
  ASSERT_FALSE(filtered_for.empty());
  // The log is narrowed to the owner, so commands sent to other windows do not blur the result: 77
  // and 78, once each and in the order of the keys.
  std::vector<WParam> owner_commands;
  for (const auto& e : entries(WM_COMMAND))
    if (e.hwnd == owner) owner_commands.push_back(e.wparam);
  EXPECT_EQ(owner_commands, (std::vector<WParam>{77, 78}));
  destroy_accelerator_table(table);
}

// ---- Loading from templates ----

constexpr MenuItemTemplate kMenu[] = {
    {MF_POPUP, 0, "&File"},
    {0, 101, "&New\tCtrl+N"},
    {MF_SEPARATOR, 0, ""},
    {MF_GRAYED | kMenuEnd, 102, "&Print"},
    {MF_POPUP | kMenuEnd, 0, "&Edit"},
    {MF_POPUP | kMenuEnd, 0, "&More"},
    {MF_CHECKED | kMenuEnd, 103, "&Deep"},
};

TEST_F(WiringTest, MenusAreBuiltFromTemplatesOrNotAtAll) {
  // The template is a flat list read depth first: a popup's items follow it directly, and kMenuEnd
  // marks the last item of a level. &File takes the next three entries, &Edit closes the bar,
  // &More is its only item and &Deep the only one in that. Hence 2 items on the bar and 3 under
  // &File.
  const MenuHandle bar = load_menu({kMenu});
  ASSERT_NE(bar, 0);
  ASSERT_EQ(get_menu_item_count(bar), 2);
  const MenuHandle file = get_sub_menu(bar, 0);
  ASSERT_EQ(get_menu_item_count(file), 3);
  EXPECT_EQ(get_menu_string(file, 101, MF_BYCOMMAND), "&New\tCtrl+N");
  EXPECT_TRUE(get_menu_state(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(get_menu_state(bar, 102, MF_BYCOMMAND) & MF_GRAYED) << "found through the popups";
  const MenuHandle more = get_sub_menu(get_sub_menu(bar, 1), 0);
  EXPECT_TRUE(get_menu_state(more, 103, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(destroy_menu(bar));

  // Entries 1 to 3 make a complete level by themselves, because &Print carries the end mark.
  const MenuHandle popup = load_popup_menu({std::span(kMenu).subspan(1, 3)});
  EXPECT_EQ(get_menu_item_count(popup), 3);

  struct Bad {
    const char* what;
    std::vector<MenuItemTemplate> items;
  };
  // A malformed list yields 0, not a partial menu. In the last case the end mark closes the bar,
  // but the level that the popup promises is absent.
  const Bad bad[] = {
      {"no items", {}},
      {"no end mark", {{0, 1, "a"}, {0, 2, "b"}}},
      {"items after the end", {{kMenuEnd, 1, "a"}, {0, 2, "b"}}},
      {"a popup without items", {{MF_POPUP | kMenuEnd, 0, "a"}}},
  };
  for (const Bad& b : bad) EXPECT_EQ(load_menu({b.items}), 0) << b.what;
}

TEST_F(WiringTest, BitmapsAreMonoOnlyWhenBlackAndWhite) {
  // One hex digit stands for one pixel, row after row, with 0 black and F white. A white pixel
  // sets a bit, leftmost highest: the first row is 01010101 01, padded to 0x55 0x40, and the
  // second 11111000 00, or 0xF8 0x00.
  const GdiHandle mono = load_bitmap({10, 2, "0F0F0F0F0F" "FFFFF00000"});
  ASSERT_NE(mono, 0);
  EXPECT_EQ(get_bitmap_info(mono)->bits_pixel, 1);
  // Ten pixels need 10 bits, rounded up to a 16-bit word: 2 bytes a row, 4 for both rows.
  std::vector<std::uint8_t> bits(4);  // rows of whole words
  ASSERT_EQ(get_bitmap_bits(mono, bits), 4);
  EXPECT_EQ(bits, (std::vector<std::uint8_t>{0x55, 0x40, 0xF8, 0x00}));

  // 9 is red and C is blue. Neither is black or white, so the bitmap must keep colours, which are
  // read back through a memory DC.
  const GdiHandle colour = load_bitmap({2, 1, "9C"});
  ASSERT_NE(colour, 0);
  const DcHandle dc = create_compatible_dc(0);
  select_object(dc, colour);
  EXPECT_EQ(get_pixel(dc, 0, 0), rgb(255, 0, 0));
  EXPECT_EQ(get_pixel(dc, 1, 0), rgb(0, 0, 255));
  delete_dc(dc);

  EXPECT_EQ(load_bitmap({2, 1, "0."}), 0) << "a bitmap has no transparent pixels";
  EXPECT_EQ(load_bitmap({2, 2, "000"}), 0) << "short of pixels";
}

TEST_F(WiringTest, IconsDrawOverTheScreenAndCursorsNeedTheirName) {
  std::string pixels(32 * 32, '.');
  pixels[0] = 'C';   // blue
  pixels[1] = '~';   // inverts
  // Index 33 is 1 * 32 + 1, the second pixel of the second row.
  pixels[33] = 'F';  // white, second row
  const IconHandle icon = load_icon({32, 32, pixels});
  ASSERT_NE(icon, 0);
  const DcHandle dc = create_compatible_dc(0);
  // 24 bits a pixel, so that the exact values below, such as 127, can be stored.
  const GdiHandle bmp = create_bitmap(40, 40, 1, 24);
  select_object(dc, bmp);
  // A green ground tells the cases apart: a transparent pixel leaves 0,128,0, while an inverting
  // one gives 255,127,255.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) set_pixel(dc, x, y, rgb(0, 128, 0));
  ASSERT_TRUE(draw_icon(dc, 4, 4, icon));
  // The icon's corner is at 4,4, so its pixel 0 lands there, pixel 1 at 5,4, pixel 33 at 5,5 and
  // the transparent pixel 2 at 6,4.
  EXPECT_EQ(get_pixel(dc, 4, 4), rgb(0, 0, 255));
  EXPECT_EQ(get_pixel(dc, 5, 4), rgb(255, 127, 255));
  EXPECT_EQ(get_pixel(dc, 5, 5), rgb(255, 255, 255));
  EXPECT_EQ(get_pixel(dc, 6, 4), rgb(0, 128, 0)) << "transparent";
  EXPECT_TRUE(destroy_icon(icon));
  EXPECT_FALSE(draw_icon(dc, 4, 4, icon));
  delete_dc(dc);
  EXPECT_EQ(load_icon({16, 16, std::string(256, '0')}), 0) << "icons are 32 x 32";

  ImageTemplate arrow{32, 32, pixels, 1, 2};
  const CursorHandle lock = load_cursor("LOCK", arrow);
  ASSERT_NE(lock, 0);
  EXPECT_EQ(cursor_shape(lock), CursorShape::program);
  ASSERT_NE(cursor_image(lock), nullptr);
  EXPECT_EQ(cursor_image(lock)->hot_y, 2);
  // A cursor that brings its own picture may have an unknown name, unlike load_program_cursor(),
  // which refuses this one.
  const CursorHandle other = load_cursor("NOSUCH", arrow);
  EXPECT_NE(other, 0) << "a cursor resource by any name";
  EXPECT_EQ(cursor_name(other), "NOSUCH");
  EXPECT_NE(other, lock);
  EXPECT_EQ(load_cursor("", arrow), 0) << "but not without one";
  // Columns run from 0 to 31, so 32 is the first value outside the picture.
  arrow.hot_x = 32;
  EXPECT_EQ(load_cursor("LOCK", arrow), 0) << "the hot spot lies in the picture";
}

}  // namespace
}  // namespace z5::platform
