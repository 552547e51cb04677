/*
 * Tests the button control in a real parent window: mouse and key input goes through the input
 * queue, the parent collects WM_COMMAND messages as clicks, and pixels are read back from the
 * screen surface after painting. Input and invalidation take effect when the queue is pumped, so
 * tests pump before looking at such results and between steps that must not run together. Check
 * mark, state, graying and default marking are set by messages or window words, as an owner would
 * do it, and the final test compares a whole panel with a stored picture.
 */
#include "shell/controls/button.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/support/messages.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "tests/shell/controls/controls_fixture.h"
#include "tests/shell/controls/golden_picture.h"

namespace z5::controls {
namespace {

namespace p = platform;

using testing::ControlWindowTest;
using testing::kChildStyle;

// The base fixture supplies the parent window; this class tells it how to reset and register the
// button class and keeps the wParam of WM_COMMAND in clicks. That value is later compared whole
// with a control id, so a click must leave exactly the id there.
class ButtonTest : public ControlWindowTest {
 protected:
  ButtonTest() : ControlWindowTest("ButtonParent", 400, 300) {}
  void reset_control_state() override { reset_button_state(); }
  bool register_control_class() override { return register_button_class(); }
  void parent_message(std::uint16_t m, p::WParam w, p::LParam) override {
    if (m == p::WM_COMMAND) clicks.push_back(w);
  }

  // The id takes the menu argument, as usual for child windows. Pumping here lets creation and
  // first painting finish, so later input meets a settled button. The button may end up taller
  // than asked, which is why centre() works from the client rectangle.
  p::WindowHandle make_button(std::uint32_t style, const char* text, int id, p::Rect at = {20, 20, 120, 50}) {
    const p::WindowHandle b = p::create_window(kButtonClassName, text, kChildStyle | style, at.left, at.top,
                                               at.width(), at.height(), parent_, static_cast<std::uint16_t>(id));
    p::pump_until_idle();
    return b;
  }
  p::Point centre(p::WindowHandle b) const {
    const p::Rect r = p::get_client_rect(b);
    return {r.width() / 2, r.height() / 2};
  }
  p::Rgb screen_px(p::WindowHandle b, p::Point client) const {
    const p::Point s = p::client_to_screen(b, client);
    return p::screen_surface().pixel(s.x, s.y);
  }

  std::vector<p::WParam> clicks;
};

TEST_F(ButtonTest, KindComesFromTheStyleBitsInOrder) {
  struct Case {
    std::uint32_t style;
    ButtonKind kind;
  };
  // The 8 bit gives a user button, also together with the 1 bit. The 2 bit wins over the 4 bit, so
  // 6 and 7 are check boxes, not radio buttons. The 1 bit matters only on its own, where it turns
  // a push button into a default one.
  const Case cases[] = {
      {0, ButtonKind::push_button},  {1, ButtonKind::default_push_button}, {2, ButtonKind::check_box},
      {3, ButtonKind::check_box},    {4, ButtonKind::radio_button},        {5, ButtonKind::radio_button},
      {6, ButtonKind::check_box},    {7, ButtonKind::check_box},           {8, ButtonKind::user_button},
      {9, ButtonKind::user_button},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(button_kind_of_style(c.style), c.kind) << c.style;
    const p::WindowHandle b = make_button(c.style, "Kind", 100 + static_cast<int>(c.style));
    ASSERT_NE(button_data(b), nullptr);
    EXPECT_EQ(button_data(b)->kind, c.kind) << c.style;
  }
}

// A click is counted only from the button's own press: each case drives the real input queue.
TEST_F(ButtonTest, ClicksComeOnlyFromThePressOnTheButton) {
  struct Case {
    const char* name;
    std::uint32_t style;
    std::function<void(p::WindowHandle button, p::WindowHandle other)> act;
    std::size_t clicks;
  };
  // With the button at 60, 20 this point falls at 30, 80 in the parent, clear of both buttons.
  const auto outside = p::Point{-30, 60};  // parent area left of and below the button
  const Case cases[] = {
      {"push button, click", 0, [&](p::WindowHandle b, p::WindowHandle) { p::click(b, centre(b)); }, 1},
      {"push button, released outside", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::mouse_down(b, centre(b));
         p::mouse_up(b, outside);
       },
       0},
      {"radio button, released outside", 4,
       [&](p::WindowHandle b, p::WindowHandle) {
         // Unlike the push button, a radio button keeps its click when the release misses it.
         p::mouse_down(b, centre(b));
         p::mouse_up(b, outside);
       },
       1},
      {"check box, click", 2, [&](p::WindowHandle b, p::WindowHandle) { p::click(b, centre(b)); }, 1},
      {"user button, click", 8, [&](p::WindowHandle b, p::WindowHandle) { p::click(b, centre(b)); }, 1},
      {"double click", 0, [&](p::WindowHandle b, p::WindowHandle) { p::double_click(b, centre(b)); }, 2},
      {"pressed elsewhere, released over the focused button", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::set_focus(b);
         p::mouse_down(b, outside);
         p::mouse_up(b, centre(b));
       },
       0},
      {"pressed on another button, released over this one", 0,
       [&](p::WindowHandle b, p::WindowHandle other) {
         p::set_focus(b);
         p::mouse_down(other, centre(other));
         p::mouse_up(b, centre(b));
       },
       0},
      {"space down and up", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::set_focus(b);
         p::press_key(p::VK_SPACE);
       },
       1},
      {"space key-up without its key-down", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::set_focus(b);
         p::key_up(p::VK_SPACE);
       },
       0},
      {"space pressed on another control, released on this one", 0,
       [&](p::WindowHandle b, p::WindowHandle other) {
         p::set_focus(other);
         p::key_down(p::VK_SPACE);
         // The key-down must be delivered while the other button still has the focus; without this
         // pump it could be handled after the focus has moved, and the stroke would look complete
         // to the second button.
         p::pump_until_idle();
         p::set_focus(b);
         p::key_up(p::VK_SPACE);
       },
       0},
      {"default button marked, stray release over it", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::set_focus(b);
         p::send_message(b, support::kDefaultButtonMessage, 1, 0);
         p::mouse_down(b, outside);
         p::mouse_up(b, centre(b));
       },
       0},
      {"default button marked, space clicks it", 0,
       [&](p::WindowHandle b, p::WindowHandle) {
         p::set_focus(b);
         p::send_message(b, support::kDefaultButtonMessage, 1, 0);
         p::press_key(p::VK_SPACE);
       },
       1},
  };
  int id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const p::WindowHandle b = make_button(c.style, "OK", ++id, {60, 20, 160, 50});
    const p::WindowHandle other = make_button(0, "Other", ++id, {200, 20, 300, 50});
    clicks.clear();
    c.act(b, other);
    p::pump_until_idle();
    const std::size_t on_b = static_cast<std::size_t>(std::count(clicks.begin(), clicks.end(), p::get_dlg_ctrl_id(b)));
    EXPECT_EQ(on_b, c.clicks);
    EXPECT_EQ(std::count(clicks.begin(), clicks.end(), p::get_dlg_ctrl_id(other)), 0);
    ASSERT_NE(button_data(b), nullptr);
    // A counted click must also have ended the press, including that of the radio button released
    // outside and the second half of a double click.
    if (c.clicks > 0) {
      EXPECT_FALSE(button_data(b)->pressed);
    }
    p::destroy_window(b);
    p::destroy_window(other);
    p::pump_until_idle();
  }
}

TEST_F(ButtonTest, ChecksAndStatesAreTheOwners) {
  const p::WindowHandle check = make_button(2, "Check", 1);
  p::click(check, centre(check));
  p::pump_until_idle();
  EXPECT_EQ(p::send_message(check, p::BM_GETCHECK, 0, 0), 0);  // a click never toggles it
  p::send_message(check, p::BM_SETCHECK, 1, 0);
  EXPECT_EQ(p::send_message(check, p::BM_GETCHECK, 0, 0), 1);

  const p::WindowHandle user = make_button(8, "User", 2);
  // A user button takes no check, state or new text: the values read back as 0 and the caption
  // stays as created, while the push button below does change its caption.
  p::send_message(user, p::BM_SETCHECK, 1, 0);
  p::send_message(user, p::BM_SETSTATE, 1, 0);
  EXPECT_EQ(p::send_message(user, p::BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(p::send_message(user, p::BM_GETSTATE, 0, 0), 0);
  p::set_window_text(user, "Changed");
  EXPECT_EQ(p::window_text_raw(user), "User");
  const p::WindowHandle push = make_button(0, "Push", 3);
  p::set_window_text(push, "Changed");
  EXPECT_EQ(p::window_text_raw(push), "Changed");
}

TEST_F(ButtonTest, AShortPushButtonGrowsByTheMissingMargin) {
  const int line = style_line_height(false, 1);
  struct Case {
    std::uint32_t style;
    int height;
    int grown;  // the height after creation
  };
  // A push button needs 3 pixels above and below its line, a default push button 4.
  const Case cases[] = {{0, line + 6, line + 6}, {0, line + 2, line + 6}, {0, line + 10, line + 10},
                        {1, line + 6, line + 8}, {1, line + 8, line + 8}};
  int id = 10;
  for (const Case& c : cases) {
    // A height of line + 2 lacks 4 pixels, so the button grows by 4 and its top moves up by half
    // of that, from 100 to 98. A default button of line + 6 lacks 2, and its top goes to 99.
    // Buttons that are tall enough keep their place and height.
    const p::WindowHandle b = make_button(c.style, "Grow", ++id, p::Rect::from_size(20, 100, 80, c.height));
    const p::Rect r = p::get_window_rect(b);
    EXPECT_EQ(r.height(), c.grown) << c.style << " " << c.height;
    EXPECT_EQ(r.top, 100 - (c.grown - c.height) / 2) << c.style << " " << c.height;
    p::destroy_window(b);
  }
}

// Pixel checks on the drawn screen, through WM_PAINT of the real window.
TEST_F(ButtonTest, GrayedTextKeepsEveryOtherDot) {
  // Red text can be told from the black outline and the grey edges when dots are counted.
  const std::uint16_t red_text = 12;  // foreground colour number
  const auto text_pixels = [&](p::WindowHandle b) {
    std::vector<p::Point> dots;
    // Inside the text's rectangle: a check box's mark is drawn in the text colour too.
    const p::Rect r = button_data(b)->text_rect;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (screen_px(b, {x, y}) == p::to_rgb(colour_of_number(red_text))) dots.push_back({x, y});
    return dots;
  };
  // Looks only right and down from a dot, so a touching pair is counted once. Diagonal neighbours
  // do not count, which is what lets a checkerboard give 0.
  const auto adjacent_pairs = [](const std::vector<p::Point>& dots) {
    int n = 0;
    for (const p::Point& a : dots)
      for (const p::Point& b : dots) n += (b.x == a.x + 1 && b.y == a.y) || (b.y == a.y + 1 && b.x == a.x);
    return n;
  };
  // The strokes of an H run straight up and across, so the plain text has many touching dots and a
  // result of 0 for the grayed ones means something.
  const p::WindowHandle plain = make_button(0, "HHH", 1, {20, 20, 120, 50});
  const p::WindowHandle disabled = make_button(p::WS_DISABLED, "HHH", 2, {20, 60, 120, 90});
  const p::WindowHandle flagged = make_button(2, "HHH", 3, {20, 100, 120, 130});
  for (const p::WindowHandle b : {plain, disabled, flagged})
    p::send_message(b, kButtonSetFontAndColours, 1, p::make_lparam(0, red_text));
  // There are two ways to gray: WS_DISABLED at creation, or this word on a window that stays
  // enabled. The word is only stored, so the buttons are invalidated afterwards to be painted
  // again.
  p::set_window_word(flagged, kButtonGrayedWord, 1);
  for (const p::WindowHandle b : {plain, disabled, flagged}) p::invalidate_rect(b, nullptr, true);
  p::pump_until_idle();
  const auto plain_dots = text_pixels(plain);
  ASSERT_GT(plain_dots.size(), 20u);
  EXPECT_GT(adjacent_pairs(plain_dots), 10);
  for (const p::WindowHandle b : {disabled, flagged}) {
    const auto dots = text_pixels(b);
    // A checkerboard keeps about half the dots, but how the strokes fall on it shifts the number,
    // so the limits are loose. Of 40 plain dots, 11 to 29 would pass.
    EXPECT_GT(dots.size(), plain_dots.size() / 4);
    EXPECT_LT(dots.size(), plain_dots.size() * 3 / 4);
    EXPECT_EQ(adjacent_pairs(dots), 0);  // a checkerboard: no two dots touch side by side
  }
}

TEST_F(ButtonTest, PressedAndDefaultPushButtonFaces) {
  const p::WindowHandle normal = make_button(0, "", 1, {20, 20, 120, 50});
  const p::WindowHandle pressed = make_button(0, "", 2, {20, 60, 120, 90});
  const p::WindowHandle dflt = make_button(1, "", 3, {20, 100, 120, 130});
  p::send_message(pressed, p::BM_SETSTATE, 1, 0);
  p::pump_until_idle();
  const p::Rgb grey = 0x828282, light = 0xC0C0C0, white = 0xFFFFFF, black = 0;
  // Half of the 30 pixel height, away from the corners. The captions are empty so that no letter
  // covers the face at 50, 15.
  const int mid = 15;
  // The outline is the client rectangle's edge; a default button's is two pixels wide.
  EXPECT_EQ(screen_px(normal, {0, mid}), black);
  EXPECT_NE(screen_px(normal, {1, mid}), black);
  EXPECT_EQ(screen_px(dflt, {0, mid}), black);
  EXPECT_EQ(screen_px(dflt, {1, mid}), black);
  // Not pressed: a white edge at the top and left of the face; pressed: one grey line there.
  EXPECT_EQ(screen_px(normal, {1, mid}), white);
  EXPECT_EQ(screen_px(normal, {2, mid}), white);
  EXPECT_EQ(screen_px(pressed, {1, mid}), grey);
  EXPECT_EQ(screen_px(pressed, {2, mid}), light);
  EXPECT_EQ(screen_px(pressed, {50, 1}), grey);
  // The white edge starts one pixel further in, behind the wider outline.
  EXPECT_EQ(screen_px(dflt, {2, mid}), white);
  EXPECT_EQ(screen_px(normal, {50, mid}), light);
}

TEST_F(ButtonTest, MnemonicsUnderlineTheCharacterAfterTheAmpersand) {
  // Two pairs of surfaces: a and c get the mnemonic text, b and d the same words drawn plainly, so
  // a pixel difference points to the ampersand handling. All four select the same font, each
  // through its own cache.
  p::Surface a(200, 30), b(200, 30), c(200, 30), d(200, 30);
  const auto dc_on = [](p::Surface& s) { return p::create_surface_dc(s, {0, 0}, p::Region(s.bounds())); };
  const p::DcHandle da = dc_on(a), db = dc_on(b), dcc = dc_on(c), dd = dc_on(d);
  FontCache fa, fb, fc, fd;
  select_font_style(false, da, 1, 0, fa);
  select_font_style(false, db, 1, 0, fb);
  select_font_style(false, dcc, 1, 0, fc);
  select_font_style(false, dd, 1, 0, fd);
  const int end = draw_mnemonic_text(da, 0, 0, "Dup&licate", false, true, 1, 0);
  p::text_out(db, 0, 0, "Duplicate");
  EXPECT_EQ(end, p::get_text_extent(db, "Duplicate").cx);
  // The underline may cover only the columns of the l, from the width of Dup up to but not
  // including the width of Dupl.
  const int l_from = p::get_text_extent(db, "Dup").cx, l_to = p::get_text_extent(db, "Dupl").cx;
  int differing = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ++differing;
        EXPECT_GE(x, l_from);
        EXPECT_LT(x, l_to);
      }
  EXPECT_GT(differing, 0);  // the underline
  // Two ampersands draw one, not underlined.
  draw_mnemonic_text(dcc, 0, 0, "Save && go", false, true, 1, 0);
  p::text_out(dd, 0, 0, "Save & go");
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(c.pixel(x, y), d.pixel(x, y)) << x << "," << y;
  // An ampersand with nothing after it takes no room.
  EXPECT_EQ(draw_mnemonic_text(dcc, 0, 0, "End&", false, false, 1, 0), p::get_text_extent(dd, "End").cx);
}

TEST_F(ButtonTest, FocusTellsTheParentAndShowsAGrayFrameRoundTheText) {
  std::vector<p::WParam> notices;
  p::Rect told;
  p::WindowClass owner;
  owner.name = "FocusOwner";
  owner.proc = [&](p::WindowHandle h, std::uint16_t m, p::WParam w, p::LParam l) -> p::LResult {
    if (m == kButtonFocusNotice) {
      notices.push_back(w);
      // Copied during the message, so the later comparison does not depend on how long the sender
      // keeps the rectangle.
      told = *reinterpret_cast<const p::Rect*>(l);
    }
    if (m == p::WM_COMMAND) clicks.push_back(w);
    return p::def_window_proc(h, m, w, l);
  };
  ASSERT_TRUE(p::register_class(owner));
  const p::WindowHandle dialog = p::create_window("FocusOwner", "", p::WS_POPUP | p::WS_VISIBLE, 0, 0, 300, 200, 0, 0);
  const p::WindowHandle b = p::create_window(kButtonClassName, "Focus", kChildStyle, 20, 20, 100, 30, dialog, 7);
  p::pump_until_idle();
  const p::Rect frame = button_data(b)->frame_rect;
  const p::Rgb gray = p::to_rgb(p::rgb(128, 128, 128));
  EXPECT_NE(screen_px(b, frame.top_left()), gray);
  p::set_focus(b);
  p::pump_until_idle();
  // Exactly one notice, with the button's handle as wParam and the address of its client rectangle
  // as lParam.
  EXPECT_EQ(notices, std::vector<p::WParam>{b});
  EXPECT_EQ(told, p::get_client_rect(b));
  EXPECT_TRUE(button_data(b)->focus);
  EXPECT_EQ(screen_px(b, frame.top_left()), gray);
  EXPECT_EQ(screen_px(b, {frame.right - 1, frame.bottom - 1}), gray);
  // Losing the focus takes the frame away and releases a press without a click.
  p::key_down(p::VK_SPACE);
  p::pump_until_idle();
  EXPECT_TRUE(button_data(b)->pressed);
  // The focus leaves while the space key is still down, so the key-up goes to the dialog and the
  // button has to drop its press on losing the focus.
  p::set_focus(dialog);
  p::pump_until_idle();
  p::key_up(p::VK_SPACE);
  p::pump_until_idle();
  EXPECT_FALSE(button_data(b)->focus);
  EXPECT_FALSE(button_data(b)->pressed);
  EXPECT_NE(screen_px(b, frame.top_left()), gray);
  EXPECT_TRUE(clicks.empty());
}

// The five kinds as a user sees them, in every look, compared with a picture made with the
// bundled fonts.
TEST_F(ButtonTest, APanelOfButtonsInEveryLook) {
  make_button(0, "Push", 1, {10, 10, 90, 34});
  make_button(1, "Default", 2, {100, 10, 180, 34});
  const p::WindowHandle pressed = make_button(0, "Pressed", 3, {190, 10, 270, 34});
  make_button(p::WS_DISABLED, "Grayed", 4, {280, 10, 360, 34});
  make_button(2, "Check", 5, {10, 44, 110, 60});
  const p::WindowHandle checked = make_button(2, "Checked", 6, {120, 44, 220, 60});
  make_button(4, "Radio", 7, {230, 44, 330, 60});
  const p::WindowHandle chosen = make_button(4, "Chosen", 8, {10, 70, 110, 86});
  const p::WindowHandle grayed = make_button(2, "Grayed", 9, {120, 70, 220, 86});
  const p::WindowHandle focused = make_button(0, "Dup&licate", 10, {230, 66, 330, 90});
  p::send_message(pressed, p::BM_SETSTATE, 1, 0);
  // The check marks are set by message because a click would not set them.
  p::send_message(checked, p::BM_SETCHECK, 1, 0);
  p::send_message(chosen, p::BM_SETCHECK, 1, 0);
  p::set_window_word(grayed, kButtonGrayedWord, 1);
  p::invalidate_rect(grayed, nullptr, true);
  p::set_focus(focused);
  p::pump_until_idle();
  // The buttons reach to 360 and 90, so 370 by 100 takes in the whole panel with its margin.
  // Copying from the screen's corner relies on the parent's client area starting there.
  p::Surface panel(370, 100);
  panel.copy_from(p::screen_surface(), {0, 0, 370, 100}, {0, 0});
  testing::expect_golden_picture(panel, "buttons");
}

}  // namespace
}  // namespace z5::controls
