#include "shell/controls/picture_control.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/appfile/application.h"
#include "core/support/messages.h"
#include "lang/calc/services.h"
#include "platform/gfx/surface.h"
#include "platform/os/sound.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/drawing.h"
#include "tests/shell/controls/controls_fixture.h"
#include "tests/shell/controls/picture_bytes.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace p = platform;
using z5::testing::Bytes;

using testing::ControlWindowTest;
using testing::kChildStyle;

// Black pixels in table colour 2, white ones and the background in table colour 5.
constexpr std::uint16_t kColourWord = 0x52;

Bytes black_square(int side) {
  return z5::testing::device_bitmap_picture(side, side, [](int, int) { return true; });
}
// side wide, height tall; black where rows lie in [from, to).
Bytes band_picture(int side, int height, int from, int to) {
  return z5::testing::device_bitmap_picture(side, height, [=](int, int y) { return y >= from && y < to; });
}

class PictureControlTest : public ControlWindowTest {
 protected:
  PictureControlTest() : ControlWindowTest("PictureParent", 500, 400) {}
  void SetUp() override {
    ControlWindowTest::SetUp();
    z5::testing::test_services().entry_mode.mode = 1;
  }
  void reset_control_state() override { reset_picture_control_state(); }
  bool register_control_class() override { return register_picture_class(); }
  void parent_message(std::uint16_t m, p::WParam w, p::LParam l) override {
    if (m == p::WM_COMMAND) notices.emplace_back(w, static_cast<std::uint16_t>((l >> 16) & 0xFFFF));
  }

  // A control whose client area is client_w × client_h whatever bars it has.
  p::WindowHandle make_picture(std::uint32_t style, int client_w = 100, int client_h = 100, int id = 7) {
    const int w = client_w + ((style & p::WS_VSCROLL) ? p::get_system_metrics(p::SM_CXVSCROLL) : 0);
    const int h = client_h + ((style & p::WS_HSCROLL) ? p::get_system_metrics(p::SM_CYHSCROLL) : 0);
    const p::WindowHandle c =
        p::create_window(kPictureClassName, "", kChildStyle | style, 20, 20, w, h, parent_, static_cast<std::uint16_t>(id));
    p::send_message(c, kPictureSetFontAndColours, 0, p::make_lparam(0, kColourWord));
    p::pump_until_idle();
    return c;
  }
  static void show(p::WindowHandle c, const Bytes& picture) {
    set_picture_control_bytes(c, picture);
    p::pump_until_idle();
  }
  static p::ColorRef at(p::WindowHandle c, int x, int y) {
    const p::Point s = p::client_to_screen(c, {x, y});
    return p::to_colorref(p::screen_surface().pixel(s.x, s.y));
  }
  static p::ColorRef black() { return colour_of_number(2); }
  static p::ColorRef white() { return application_colour(0x50); }
  static std::pair<int, int> range(p::WindowHandle c, int bar) {
    int lo = -1, hi = -1;
    p::get_scroll_range(c, bar, lo, hi);
    return {lo, hi};
  }

  z5::testing::FakeClipboardStream& stream_ = z5::testing::test_services().clipboard_stream;
  std::vector<std::pair<p::WParam, std::uint16_t>> notices;
};

TEST_F(PictureControlTest, ShowsThePictureStretchedOrAtNaturalSizeOnItsBackground) {
  const p::WindowHandle c = make_picture(0);
  ASSERT_EQ(p::get_client_rect(c), (p::Rect{0, 0, 100, 100}));
  // Nothing yet: only the background.
  EXPECT_EQ(at(c, 50, 50), white());
  show(c, black_square(20));
  EXPECT_EQ(at(c, 99, 99), black()) << "stretched over the whole control";
  p::send_message(c, kPictureSetScaling, 1, 0);
  p::invalidate_rect(c, nullptr, false);
  p::pump_until_idle();
  EXPECT_EQ(at(c, 5, 5), black());
  EXPECT_EQ(at(c, 19, 19), black());
  EXPECT_EQ(at(c, 20, 20), white()) << "natural size: 20 pixels";
  EXPECT_EQ(at(c, 99, 99), white());
  // An empty picture leaves the background only.
  show(c, {});
  EXPECT_EQ(at(c, 5, 5), white());
}

// The scroll ranges bring the picture's far edge exactly to the control's edge: the bars are
// outside the client area already and are not taken off it a second time.
TEST_F(PictureControlTest, ScrollRangesAreHowFarThePictureOverhangs) {
  struct Case {
    const char* name;
    std::uint32_t style;
    Bytes picture;
    int horizontal, vertical;
  };
  const auto bitmap = [](int w, int h) { return z5::testing::device_bitmap_picture(w, h, [](int, int) { return false; }); };
  const auto shared = [](int w, int h) { return z5::testing::shared_picture(w, h, [](int, int) { return false; }); };
  const Case cases[] = {
      {"bitmap 300x200, both bars", p::WS_HSCROLL | p::WS_VSCROLL, bitmap(300, 200), 200, 100},
      {"bitmap 50x50, both bars", p::WS_HSCROLL | p::WS_VSCROLL, bitmap(50, 50), 0, 0},
      {"bitmap 300x200, vertical bar", p::WS_VSCROLL, bitmap(300, 200), -1, 100},
      {"bitmap 300x200, horizontal bar", p::WS_HSCROLL, bitmap(300, 200), 200, -1},
      {"bitmap 100x101, both bars", p::WS_HSCROLL | p::WS_VSCROLL, bitmap(100, 101), 0, 1},
      {"shared 160x130, both bars", p::WS_HSCROLL | p::WS_VSCROLL, shared(160, 130), 60, 30},
      {"no picture, both bars", p::WS_HSCROLL | p::WS_VSCROLL, {}, 0, 0},
  };
  int id = 10;
  for (const Case& k : cases) {
    const p::WindowHandle c = make_picture(k.style, 100, 100, id++);
    ASSERT_EQ(p::get_client_rect(c), (p::Rect{0, 0, 100, 100})) << k.name;
    show(c, k.picture);
    const PictureControlData* d = picture_control_data(c);
    ASSERT_NE(d, nullptr);
    if (k.horizontal >= 0) {
      EXPECT_EQ(range(c, p::SB_HORZ), std::make_pair(0, k.horizontal)) << k.name;
      EXPECT_EQ(d->horizontal_range, k.horizontal) << k.name;
    }
    if (k.vertical >= 0) {
      EXPECT_EQ(range(c, p::SB_VERT), std::make_pair(0, k.vertical)) << k.name;
      EXPECT_EQ(d->vertical_range, k.vertical) << k.name;
    }
    p::destroy_window(c);
  }
}

TEST_F(PictureControlTest, ScrollsByItsBarWithinTheRange) {
  const p::WindowHandle c = make_picture(p::WS_VSCROLL);
  p::send_message(c, kPictureSetScaling, 0, 0);  // natural height under the vertical bar
  show(c, band_picture(100, 300, 8, 16));         // range 200; black rows 8-15
  EXPECT_EQ(at(c, 5, 8), black());
  EXPECT_EQ(at(c, 5, 0), white());
  struct Step {
    p::WParam code;
    int thumb;
    int position;
  };
  const Step steps[] = {
      {p::SB_LINEDOWN, 0, 8},        {p::SB_LINEDOWN, 0, 16},     {p::SB_LINEUP, 0, 8},
      {p::SB_PAGEDOWN, 0, 108},      {p::SB_PAGEDOWN, 0, 200},    {p::SB_LINEDOWN, 0, 200},
      {p::SB_TOP, 0, 0},             {p::SB_LINEUP, 0, 0},        {p::SB_BOTTOM, 0, 200},
      {p::SB_PAGEUP, 0, 100},        {p::SB_THUMBPOSITION, 37, 37}, {p::SB_THUMBTRACK, 90, 37},
      {p::SB_THUMBPOSITION, 500, 200}, {p::SB_TOP, 0, 0},
  };
  for (const Step& s : steps) {
    p::send_message(c, p::WM_VSCROLL, s.code, p::make_lparam(static_cast<std::uint16_t>(s.thumb), 0));
    p::pump_until_idle();
    EXPECT_EQ(picture_control_data(c)->vertical_position, s.position) << s.code;
    EXPECT_EQ(p::get_scroll_pos(c, p::SB_VERT), s.position) << s.code;
  }
  // The down arrow of the bar, clicked like a user: one line, and what shows moves with it.
  const p::Rect bar = p::frame_part_rect(c, p::FramePart::vscroll);
  ASSERT_FALSE(bar.empty());
  p::click_frame(c, {bar.left + bar.width() / 2, bar.bottom - 2});
  p::pump_until_idle();
  EXPECT_EQ(picture_control_data(c)->vertical_position, 8);
  EXPECT_EQ(at(c, 5, 0), black()) << "row 8 of the picture at the top";
  EXPECT_EQ(at(c, 5, 8), white());
}

TEST_F(PictureControlTest, TheKeysScrollAsTheBarsDo) {
  const p::WindowHandle c = make_picture(p::WS_VSCROLL | p::WS_HSCROLL);
  p::send_message(c, kPictureSetScaling, 0, 0);  // natural size under both bars
  show(c, band_picture(300, 300, 8, 16));         // ranges 200 and 200; black rows 8-15
  ASSERT_EQ(range(c, p::SB_VERT), std::make_pair(0, 200));
  ASSERT_EQ(range(c, p::SB_HORZ), std::make_pair(0, 200));
  p::set_focus(c);
  p::pump_until_idle();
  struct Press {
    std::uint8_t vk;
    unsigned modifiers;
    int vertical, horizontal;  // the positions after it
  };
  const Press presses[] = {
      {p::VK_DOWN, 0, 8, 0},          {p::VK_DOWN, 0, 16, 0},        {p::VK_UP, 0, 8, 0},
      {p::VK_NEXT, 0, 108, 0},        {p::VK_END, 0, 200, 0},        {p::VK_DOWN, 0, 200, 0},
      {p::VK_NEXT, 0, 200, 0},        {p::VK_PRIOR, 0, 100, 0},      {p::VK_HOME, 0, 0, 0},
      {p::VK_UP, 0, 0, 0},            {p::VK_RIGHT, 0, 0, 8},        {p::VK_RIGHT, p::kCtrl, 0, 108},
      {p::VK_RIGHT, p::kCtrl, 0, 200}, {p::VK_LEFT, 0, 0, 192},      {p::VK_LEFT, p::kCtrl, 0, 92},
      {p::VK_LEFT, p::kCtrl, 0, 0},   {p::VK_LEFT, 0, 0, 0},         {'A', 0, 0, 0},
      {p::VK_DOWN, 0, 8, 0},
  };
  int step = 0;
  for (const Press& k : presses) {
    p::press_key(k.vk, k.modifiers);
    p::pump_until_idle();
    EXPECT_EQ(picture_control_data(c)->vertical_position, k.vertical) << "press " << step;
    EXPECT_EQ(picture_control_data(c)->horizontal_position, k.horizontal) << "press " << step;
    EXPECT_EQ(p::get_scroll_pos(c, p::SB_VERT), k.vertical) << "press " << step;
    EXPECT_EQ(p::get_scroll_pos(c, p::SB_HORZ), k.horizontal) << "press " << step;
    ++step;
  }
  // What shows moved with the last line down: row 8 of the picture is at the top (clear of
  // the caret in the corner).
  EXPECT_EQ(at(c, 50, 0), black());
  EXPECT_EQ(at(c, 50, 8), white());
}

TEST_F(PictureControlTest, TheSamePictureAgainNeitherRepaintsNorResetsTheScrolling) {
  const p::WindowHandle c = make_picture(p::WS_VSCROLL);
  const Bytes picture = band_picture(100, 300, 8, 16);
  show(c, picture);
  p::send_message(c, p::WM_VSCROLL, p::SB_PAGEDOWN, 0);
  p::pump_until_idle();
  set_picture_control_bytes(c, picture);
  p::Rect due;
  EXPECT_FALSE(p::get_update_rect(c, &due, false));
  EXPECT_EQ(picture_control_data(c)->vertical_position, 100);
  Bytes other = picture;
  other.back() ^= 1;
  set_picture_control_bytes(c, other);
  EXPECT_TRUE(p::get_update_rect(c, &due, false));
  EXPECT_EQ(picture_control_data(c)->vertical_position, 0);
  EXPECT_EQ(p::get_scroll_pos(c, p::SB_VERT), 0);
}

// The owner reads back what the control holds, however it got there.
TEST_F(PictureControlTest, TheOwnerReadsThePictureBack) {
  const p::WindowHandle c = make_picture(0);
  EXPECT_EQ(picture_control_bytes(c), Bytes{});
  const Bytes picture = black_square(12);
  show(c, picture);
  EXPECT_EQ(picture_control_bytes(c), picture);
  // A paste from another control's copy.
  const p::WindowHandle other = make_picture(0, 100, 100, 8);
  const Bytes second = band_picture(30, 30, 0, 4);
  show(other, second);
  p::send_message(other, p::WM_COPY, 0, 0);
  p::send_message(c, p::WM_PASTE, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), second);
  show(c, {});
  EXPECT_EQ(picture_control_bytes(c), Bytes{});
  EXPECT_EQ(picture_control_bytes(parent_), std::nullopt) << "no picture control";
}

TEST_F(PictureControlTest, CutCopyPasteClearAndUndoThroughTheClipboard) {
  const p::WindowHandle c = make_picture(0);
  const Bytes first = black_square(16);
  show(c, first);
  p::set_focus(c);
  p::pump_until_idle();

  // Copy leaves the picture and puts one picture item on the clipboard.
  p::send_message(c, p::WM_COPY, 0, 0);
  ASSERT_EQ(stream_.on_clipboard.size(), 1u);
  EXPECT_EQ(stream_.on_clipboard[0], std::make_pair(kPictureItemTag, first));
  EXPECT_EQ(picture_control_bytes(c), first);

  // Cut empties the control; undo brings the picture back, and again swaps.
  p::send_message(c, p::WM_CUT, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), Bytes{});
  p::pump_until_idle();
  EXPECT_EQ(at(c, 12, 12), white());
  EXPECT_EQ(p::send_message(c, kPictureCanUndo, 0, 0), 1);
  p::send_message(c, kPictureUndo, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), first);
  p::pump_until_idle();
  EXPECT_EQ(at(c, 12, 12), black());

  // Paste takes the clipboard's picture; the one it replaces is the undo copy.
  stream_.on_clipboard = {{0x804, Bytes{'t'}}, {kPictureItemTag, band_picture(40, 40, 0, 1)}};
  p::send_message(c, p::WM_PASTE, 0, 0);
  EXPECT_FALSE(stream_.open);
  EXPECT_EQ(picture_control_bytes(c), band_picture(40, 40, 0, 1));
  p::send_message(c, kPictureUndo, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), first);

  // Clear, then undo; once the focus has left there is nothing to undo.
  p::send_message(c, p::WM_CLEAR, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), Bytes{});
  EXPECT_EQ(p::send_message(c, kPictureCanUndo, 0, 0), 1);
  p::send_message(c, kPictureUndo, 0, 0);
  EXPECT_EQ(picture_control_bytes(c), first);
  p::set_focus(parent_);
  p::pump_until_idle();
  EXPECT_EQ(p::send_message(c, kPictureCanUndo, 0, 0), 0);

  // A clipboard without a picture changes nothing; copying an empty control writes nothing.
  stream_.on_clipboard = {{0x804, Bytes{'t'}}};
  p::send_message(c, p::WM_PASTE, 0, 0);
  EXPECT_FALSE(stream_.open);
  EXPECT_EQ(picture_control_bytes(c), first);
  const p::WindowHandle empty = make_picture(0, 100, 100, 9);
  const int puts = stream_.puts;
  p::send_message(empty, p::WM_COPY, 0, 0);
  EXPECT_EQ(stream_.puts, puts);
}

// A pasted picture longer than the control holds is refused with a beep: the stored picture,
// its undo copy and its scrolling stay as they were.
TEST_F(PictureControlTest, APasteOverTheLimitIsRefusedWithABeepAndThePictureKept) {
  const auto long_picture = [](std::size_t n) {
    Bytes b = z5::testing::picture_prefix(1, n);
    b[2] = 0x5A;
    return b;
  };
  struct Case {
    std::size_t length;
    bool taken;
  };
  const Case cases[] = {{kLongestPastedPicture - 1, true}, {kLongestPastedPicture, true},
                        {kLongestPastedPicture + 1, false}, {65535, false}};
  int id = 20;
  for (const Case& k : cases) {
    const p::WindowHandle c = make_picture(p::WS_VSCROLL, 100, 100, id++);
    const Bytes stored = band_picture(100, 300, 8, 16);
    show(c, stored);
    p::set_focus(c);
    p::send_message(c, p::WM_VSCROLL, p::SB_LINEDOWN, 0);
    p::pump_until_idle();
    const Bytes pasted = long_picture(k.length);
    stream_.on_clipboard = {{kPictureItemTag, pasted}};
    const int beeps = p::beep_count();
    p::send_message(c, p::WM_PASTE, 0, 0);
    EXPECT_FALSE(stream_.open) << k.length;
    if (k.taken) {
      EXPECT_EQ(picture_control_bytes(c), pasted) << k.length;
      EXPECT_EQ(p::beep_count(), beeps) << k.length;
    } else {
      EXPECT_EQ(picture_control_bytes(c), stored) << k.length;
      EXPECT_EQ(p::beep_count(), beeps + 1) << k.length;
      EXPECT_EQ(picture_control_data(c)->vertical_position, 8) << k.length;
      // The undo copy is still the focus-time picture, so undo changes nothing visible.
      p::send_message(c, kPictureUndo, 0, 0);
      EXPECT_EQ(picture_control_bytes(c), stored) << k.length;
    }
    p::set_focus(parent_);
    p::destroy_window(c);
  }
}

// The window format's alignment (1 right, 2 centre) and the window style's (1 centre, 2 right)
// are one another exchanged: a control created from its style and one told its alignment
// draw the same place, and the told alignment is written back to the style.
TEST_F(PictureControlTest, AlignmentFromTheStyleAndFromTheOwnerAgree) {
  struct Case {
    std::uint32_t style_bits;
    std::uint16_t alignment;
    int black_x;  // where the 20-pixel square starts across and down in a 100-pixel control
  };
  const Case cases[] = {{0, 0, 0}, {1, 2, 40}, {2, 1, 80}, {3, 3, 0}};
  int id = 30;
  for (const Case& k : cases) {
    for (const bool told : {false, true}) {
      const p::WindowHandle c = p::create_window(kPictureClassName, "", kChildStyle | (told ? 0 : k.style_bits), 20, 20,
                                                 100, 100, parent_, static_cast<std::uint16_t>(id++));
      p::send_message(c, kPictureSetScaling, 1, 0);
      if (told) {
        p::send_message(c, kPictureSetFontAndColours, 0, p::make_lparam(k.alignment, kColourWord));
        EXPECT_EQ(p::get_style(c) & 3, k.style_bits) << k.alignment;
      } else {
        // The colours alone; the alignment the style gave is kept.
        EXPECT_EQ(picture_control_data(c)->frame_style, k.alignment) << k.style_bits;
        p::send_message(c, kPictureSetFontAndColours, 0, p::make_lparam(k.alignment, kColourWord));
      }
      show(c, black_square(20));
      EXPECT_EQ(at(c, k.black_x, k.black_x), black()) << k.style_bits << " told " << told;
      EXPECT_EQ(at(c, k.black_x + 19, k.black_x + 19), black()) << k.style_bits << " told " << told;
      if (k.black_x > 0) {
        EXPECT_EQ(at(c, k.black_x - 1, k.black_x), white()) << k.style_bits;
      }
      if (k.black_x < 80) {
        EXPECT_EQ(at(c, k.black_x + 20, k.black_x), white()) << k.style_bits;
      }
      p::destroy_window(c);
      p::pump_until_idle();
    }
  }
}

// The caret shows only while user windows enter data; in the other entry modes (none, find,
// import) a picture takes no input.
TEST_F(PictureControlTest, TheCaretShowsOnlyWhileEnteringData) {
  const int modes[][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}};
  for (const auto& m : modes) {
    z5::testing::test_services().entry_mode.mode = m[0];
    const p::WindowHandle c = make_picture(0, 100, 100, 40 + m[0]);
    p::set_focus(c);
    p::pump_until_idle();
    const p::CaretInfo caret = p::caret_info();
    EXPECT_EQ(caret.hwnd, c) << m[0];
    EXPECT_EQ(caret.rect, (p::Rect{0, 0, 10, 10})) << m[0];
    EXPECT_EQ(caret.hide_count == 0, m[1] == 1) << m[0];
    p::set_focus(parent_);
    p::pump_until_idle();
    EXPECT_EQ(p::caret_info().hwnd, 0) << m[0];
    p::destroy_window(c);
  }
}

TEST_F(PictureControlTest, ClicksAndDoubleClicksAreToldToTheParent) {
  const p::WindowHandle c = make_picture(0, 100, 100, 51);
  p::click(c, {50, 50});
  p::pump_until_idle();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), std::make_pair(p::WParam{51}, kPictureClicked));
  notices.clear();
  p::double_click(c, {50, 50});
  p::pump_until_idle();
  bool doubled = false;
  for (const auto& n : notices) doubled |= n == std::make_pair(p::WParam{51}, kPictureDoubleClicked);
  EXPECT_TRUE(doubled);
}

}  // namespace
}  // namespace z5::controls
