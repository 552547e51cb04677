// User windows opened headless from window formats in an application held in memory: one
// control per field with its class, style, place and text, the window's frame and place, the
// stacking rule, and damaged formats refused before any window exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/appfile/block_device.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "core/support/upcalls.h"
#include "lang/proc/command_line.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/user_windows.h"
#include "shell/app/whole_program.h"
#include "shell/app/window_table.h"
#include "shell/controls/entry_mode.h"
#include "shell/controls/fonts.h"
#include "shell/controls/list_control.h"
#include "shell/windows/list_binding.h"
#include "shell/windows/user_window.h"
#include "tests/shell/windows/user_window_fixture.h"
#include "tests/shell/windows/window_bytes.h"
#include "tests/support/memory_application.h"
#include "tests/support/test_services.h"

namespace z5::windows::test {
namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

class UserWindowTest : public UserWindowFixture {
 protected:
  // The base class resets the program and starts the driver first; the list binding is then
  // installed on that fresh state.
  void SetUp() override {
    UserWindowFixture::SetUp();
    // The lists of these windows bind as the program's wiring has them do.
    controls::list_binding.install(&z5::windows::user_window_lists());
  }
  // Runs in the reverse order of SetUp: the test services' binding is put back before the base
  // class stops the driver.
  void TearDown() override {
    controls::list_binding.install(&z5::testing::test_services().list_binding);
    UserWindowFixture::TearDown();
  }

  // The formats go into the application; the customers' file is file 1.
  void use_windows(const std::vector<z5::testing::BuiltFormat>& windows) {
    // The file goes in first, so it is format 0 of the builder and the windows follow from 1. The
    // loop at the end skips it, which makes blocks_[0] the first window passed in.
    std::vector<z5::testing::BoundFormat> formats;
    formats.push_back({z5::testing::file_format_of("CUSTOMERS", 1, datafile::kModeMemoryOnly,
                                                   {{0, 0, 20, false, 0, "NAME"}, {1, 2, 6, false, 0, "BALANCE"}}),
                       1, "CUSTOMERS", datafile::kModeMemoryOnly});
    for (const auto& w : windows) formats.push_back({w, 0, w.name, 0});
    z5::testing::AppFileBuilder b;
    for (const auto& f : formats) b.add(f.format);
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    device_.bytes() = b.bytes();
    // The cache must be emptied whenever the device's bytes change, or a format of the previous
    // application could be served for the same block. The test with two cell sizes calls this
    // function twice.
    appfile::reset_format_cache();
    datafile::set_file_entry(1, "CUSTOMERS", b.first_block(0), datafile::kModeMemoryOnly);
    blocks_.clear();
    for (std::size_t i = 1; i < formats.size(); ++i) blocks_.push_back(b.first_block(i));
  }

  static int open(std::uint16_t block) { return open_window_format(block); }

  pf::WindowHandle window_of(int slot) { return sh::window_table()[slot].window; }

  // Each control, by identifier: class, id, style, rectangle in the window's client area
  // (left, top, width, height) and text.
  std::string snapshot(pf::WindowHandle window) {
    std::vector<pf::WindowHandle> children;
    for (pf::WindowHandle c = pf::get_window(window, pf::GW_CHILD); c != 0; c = pf::get_window(c, pf::GW_HWNDNEXT))
      children.push_back(c);
    // Walking the children gives them in z-order. Sorting by identifier ties the text to the order
    // of the fields instead.
    std::sort(children.begin(), children.end(),
              [](auto a, auto b) { return pf::get_dlg_ctrl_id(a) < pf::get_dlg_ctrl_id(b); });
    std::ostringstream out;
    for (const pf::WindowHandle c : children) {
      const pf::Rect r = pf::get_window_rect(c);
      const pf::Point at = pf::screen_to_client(window, {r.left, r.top});
      // Eight hexadecimal digits and the terminating null fit easily.
      char style[16];
      std::snprintf(style, sizeof style, "%08X", pf::get_style(c));
      out << pf::get_class_name(c) << " " << pf::get_dlg_ctrl_id(c) << " " << style << " " << at.x << "," << at.y
          << " " << r.right - r.left << "x" << r.bottom - r.top << " \"" << pf::get_window_text(c) << "\"\n";
    }
    return out.str();
  }

  // First block of each window format, in the order given to use_windows; open takes one of these.
  std::vector<std::uint16_t> blocks_;
};

// A window of every kind of object: the fields first, then the background objects.
WindowBytes every_kind() {
  WindowBytes w;
  w.title = "Every kind";
  // The order matters: a field's control identifier is its place in this list, from 1 to 13, and
  // the expected snapshots and states are written by that number. A field inserted in the middle
  // shifts all that follow.
  w.objects = {
      object(kEntryField, 8, 12, 80, 0, 1, 1, 0x01, 1u << 2),          // 1 framed, right
      object(kEntryField, 8, 24, 80, -3, 1, 1, 0x02, 2u << 2),         // 2 multi-line scrolling
      with_value(object(kEntryField, 8, 60, 80, 0, 0, 0, 0, kEntryCalculated), "x"),  // 3
      object(kEntryField, 8, 72, 80, 0, 1, 2, 0, 2u << 2),             // 4 single-line scrolling
      with_value(object(kRadioButton, 8, 84, 80, 0, 1, 2), "&Cash"),          // 5 first of its group
      with_value(object(kCheckBox, 8, 96, 80, 0, 1, 9), "&Paid"),             // 6
      with_value(object(kRadioButton, 8, 108, 80, 0, 1, 2), "C&ard"),         // 7 same group as 5
      with_value(object(kRadioButton, 8, 120, 80, 0, 1, 3), "&Other"),        // 8 a new group
      with_value(object(kPushButton, 8, 132, 80, 0, 1), "OK"),             // 9 the default button
      with_value(object(kUserButton, 96, 132, 80, 0, 2, 0, 0, kButtonHideWhenUnavailable), "&More"),
      object(kListField, 8, 144, 160, -4, 9, 0, 0, kListHorizontalScroll),  // 11 list 9 shows 1
      object(kPictureField, 176, 12, 64, 48, 1, 4, 0x01, kPictureHorizontalScroll),  // 12
      object(kEntryField, 176, 72, 64, 0, 1, 1, 0, kObjectHidden),   // 13 hidden
      with_value(object(kTextObject, 176, 96, 64, 0), "Label"),
      object(kLineOrBox, 176, 108, 64, 12),
      object(kOvalObject, 176, 120, 64, 12),
      object(kRoundedBox, 176, 132, 64, 12),
      object(kLineObject, 176, 144, 64, 0),
      object(kBoxObject, 176, 156, 64, 12),
      with_value(object(kBitmapObject, 176, 168, 64, 12), "bm"),
      with_value(object(kPictureObject, 176, 180, 64, 12), "pc"),
      object(kHiddenObject, 176, 192, 64, 12),
  };
  // Indexes count from 0, so 8 is the object with control identifier 9. It has to be kept in step
  // with the list above.
  w.objects[8].file = 1;  // the OK button
  return w;
}

TEST_F(UserWindowTest, EveryKindOfFieldGetsItsControlForTwoCellSizes) {
  // Places scale from a stored unit of 8 by 12 per cell: 8, 12 becomes 10, 20 with a cell of 10 by
  // 20. A negative height counts lines, so -3 gives 3 * 16 + 2 = 50 pixels for the scrolling entry
  // field and -4 gives 4 * 16 + 3 = 67 for the list. Some controls reach beyond their stored
  // rectangle: the OK button at 8, 176 is 80 by 16 but becomes 86 by 24 at 5, 172.
  struct Case {
    controls::DisplayCell cell;
    // In the styles 10000000 is visible and 08000000 is disabled. Thus 58 at the front is shown
    // but disabled, 50 is shown and enabled, 48 is hidden and disabled, and the user button's 40
    // is hidden without being disabled.
    const char* controls;
  };
  // The fields show their values (the calculated field its text, the memory-only file's
  // number its zero); in display mode the OK button is greyed, not hidden.
  // clang-format off
  const Case cases[] = {
      {{8, 16, 96},
       "editq7 1 58000002 8,16 80x16 \"\"\n"
       "editq7 2 50A00005 6,31 84x50 \"\"\n"
       "editq7 3 58000000 8,80 80x16 \"x\"\n"
       "editq7 4 50000080 8,96 80x16 \"0.00\"\n"
       "buttq7 5 58020004 8,112 80x16 \"&Cash\"\n"
       "buttq7 6 58000002 8,128 80x16 \"&Paid\"\n"
       "buttq7 7 58000004 8,144 80x16 \"C&ard\"\n"
       "buttq7 8 58020004 8,160 80x16 \"&Other\"\n"
       "buttq7 9 58000001 5,172 86x24 \"OK\"\n"
       "buttq7 10 40000008 96,176 80x16 \"&More\"\n"
       "lboxq7 11 50B00001 4,190 166x67 \"\"\n"
       "pictq7 12 50900002 176,16 64x64 \"\"\n"
       "editq7 13 48000000 176,96 64x16 \"\"\n"},
      {{10, 20, 96},
       "editq7 1 58000002 10,20 100x20 \"\"\n"
       "editq7 2 50A00005 8,39 104x62 \"\"\n"
       "editq7 3 58000000 10,100 100x20 \"x\"\n"
       "editq7 4 50000080 10,120 100x20 \"0.00\"\n"
       "buttq7 5 58020004 10,140 100x20 \"&Cash\"\n"
       "buttq7 6 58000002 10,160 100x20 \"&Paid\"\n"
       "buttq7 7 58000004 10,180 100x20 \"C&ard\"\n"
       "buttq7 8 58020004 10,200 100x20 \"&Other\"\n"
       "buttq7 9 58000001 7,216 106x28 \"OK\"\n"
       "buttq7 10 40000008 120,220 100x20 \"&More\"\n"
       "lboxq7 11 50B00001 6,238 206x83 \"\"\n"
       "pictq7 12 50900002 220,20 80x80 \"\"\n"
       "editq7 13 48000000 220,120 80x20 \"\"\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The cell has to be set before the window opens, because the controls get their pixels when
    // they are created.
    controls::set_display_cell(c.cell);
    use_windows({window_format("EVERY", every_kind())});
    const int s = open(blocks_[0]);
    ASSERT_NE(s, 0);
    EXPECT_EQ(snapshot(window_of(s)), c.controls) << c.cell.width << "x" << c.cell.height;
    // The window is closed and the queue emptied before the next round replaces the application
    // and the cell.
    sh::close_window_slot(s);
    pf::pump_until_idle();
  }
}

TEST_F(UserWindowTest, FieldStatesMarkGroupsCalculatedHiddenFramedAndListLineFields) {
  WindowBytes w = every_kind();
  w.objects[5].flags |= kListLineField;  // the check box shows a column of the list's line
  use_windows({window_format("EVERY", w)});
  const int s = open(blocks_[0]);
  ASSERT_NE(s, 0);
  const WindowData* d = user_window_data(s);
  ASSERT_NE(d, nullptr);
  // Only the 13 fields are counted; the background objects that follow them are not.
  ASSERT_EQ(d->field_count, 13);
  // Fields are numbered from 1, so entry 0 is a filler that is never compared.
  const std::uint8_t expected[] = {0,
                                   kStateFramed,       // 1 framed
                                   0,                  // 2 multi-line scrolling: framed by its border
                                   kStateDisabled,     // 3 calculated
                                   kStateFramed,       // 4 single-line scrolling counts as framed
                                   kStateFirstOfGroup, // 5
                                   kStateListLine,     // 6 the check box does not end the group
                                   0,                  // 7 same (file, field) as 5
                                   kStateFirstOfGroup, // 8
                                   0, 0, 0, 0,
                                   kStateHidden};      // 13
  for (int n = 1; n <= 13; ++n) EXPECT_EQ(d->state(n), expected[n]) << n;
  // Built in no mode (forced), the window took the display mode as it became current.
  EXPECT_EQ(d->mode, controls::kDisplayMode);
  EXPECT_EQ(d->format_block, blocks_[0]);
  EXPECT_EQ(pf::get_window_text(window_of(s)), "Every kind");
  // The user button hides when it is not available; the push button greys.
  EXPECT_EQ(pf::get_window_word(pf::get_dlg_item(window_of(s), 10), 4), 1);
  EXPECT_EQ(pf::get_window_word(pf::get_dlg_item(window_of(s), 9), 4), 0);
  // Creating the list field moved the current list only while the window was built.
  EXPECT_EQ(proc::current_list(), 1);
}

TEST_F(UserWindowTest, AListFieldShowsTheListItNamesAndAnyNumberOutsideOneToEightShowsListOne) {
  WindowBytes w;
  w.objects = {object(kListField, 8, 12, 160, -4, 3), object(kListField, 8, 72, 160, -4, 0),
               object(kListField, 8, 132, 160, -4, 9)};
  use_windows({window_format("LISTS", w)});
  // Lists 1 and 3 get different line counts, so the count a control reports tells which list it is
  // bound to.
  proc::list_descriptor(1).line_count = 2;
  proc::list_descriptor(3).line_count = 5;
  // None of the list fields names list 6, so a window that left its own list current would be
  // noticed at the end.
  proc::set_current_list(6);
  const int s = open(blocks_[0]);
  ASSERT_NE(s, 0);
  const auto count = [&](int id) {
    // The control itself is asked for its line count, which tests the binding and not just the
    // stored list number.
    return pf::send_message(pf::get_dlg_item(window_of(s), static_cast<std::uint16_t>(id)), controls::kListGetCount, 0, 0);
  };
  EXPECT_EQ(count(1), 5);
  EXPECT_EQ(count(2), 2);
  EXPECT_EQ(count(3), 2);
  EXPECT_EQ(proc::current_list(), 6);  // the procedures keep theirs
}

TEST_F(UserWindowTest, TheStoredRectangleGivesTheClientAreaAndAZeroWidthTheFallbackPlace) {
  controls::set_display_cell({8, 16, 96});
  WindowBytes stored;  // (16, 12)-(336, 252) stored: 320 by 320 pixels from (16, 16)
  WindowBytes empty;
  // Left equal to right is a width of zero, which makes the window use the fallback place instead
  // of the stored rectangle.
  empty.right = empty.left;
  WindowBytes menu_frame = stored;
  menu_frame.flags = kFrameCaptionAndMenu;
  use_windows({window_format("STORED", stored), window_format("EMPTY", empty), window_format("MENU", menu_frame)});
  // The distance by which a window's corner is expected to lie from its place, seen in cases 0 and
  // 1. The window with the menu frame is expected at 16, 16 itself, without it.
  const int fx = pf::get_system_metrics(pf::SM_CXFRAME) - pf::get_system_metrics(pf::SM_CXBORDER);
  const int fy = pf::get_system_metrics(pf::SM_CYFRAME) - pf::get_system_metrics(pf::SM_CYBORDER);
  struct Case {
    int index;
    pf::Point at, client;
  };
  const Case cases[] = {{0, {16 + fx, 16 + fy}, {320, 320}}, {1, {20 + fx, 5 + fy}, {600, 140}}, {2, {16, 16}, {320, 320}}};
  for (const Case& c : cases) {
    const int s = open(blocks_[static_cast<std::size_t>(c.index)]);
    ASSERT_NE(s, 0) << c.index;
    const pf::WindowHandle w = window_of(s);
    const pf::Rect r = pf::get_window_rect(w);
    EXPECT_EQ(pf::screen_to_client(main_, {r.left, r.top}), c.at) << c.index;
    const pf::Rect client = pf::get_client_rect(w);
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    EXPECT_EQ((pf::Point{client.right, client.bottom}), c.client) << c.index;
    EXPECT_TRUE(pf::is_window_visible(w)) << c.index;
  }
}

TEST_F(UserWindowTest, FrameKindsAndScrollBarsSetTheWindowStyle) {
  struct Case {
    std::uint16_t flags;
    // Every bit of set must be in the style and no bit of clear may be. A 0 in either column
    // checks nothing for that row.
    std::uint32_t set, clear;
  };
  // The low number is the frame kind and the rest are options, which a kind may refuse: kind 2
  // asks for a sizing frame and a vertical bar and gets neither, while kind 0 in the last row gets
  // both bars. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so kinds 2 and 5 are each checked
  // for having one half without the other.
  const Case cases[] = {
      {0, pf::WS_CAPTION, pf::WS_SYSMENU | pf::WS_THICKFRAME | pf::WS_HSCROLL},
      {1 | kWindowSizingFrame | kWindowMaximiseBox, pf::WS_CAPTION | pf::WS_SYSMENU | pf::WS_THICKFRAME | pf::WS_MAXIMIZEBOX, 0},
      {2 | kWindowSizingFrame | kWindowVerticalScroll, pf::WS_DLGFRAME, pf::WS_THICKFRAME | pf::WS_VSCROLL | pf::WS_BORDER},
      {4 | kWindowHorizontalScroll, 0, pf::WS_BORDER | pf::WS_DLGFRAME | pf::WS_HSCROLL},
      {5, pf::WS_BORDER, pf::WS_DLGFRAME},
      {kWindowHorizontalScroll | kWindowVerticalScroll, pf::WS_HSCROLL | pf::WS_VSCROLL, 0},
  };
  std::vector<z5::testing::BuiltFormat> formats;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WindowBytes w;
    w.flags = cases[i].flags;
    w.objects = {object(kEntryField, 8, 12, 80, 0, 1, 1)};
    formats.push_back(window_format("W" + std::to_string(i), w));
  }
  use_windows(formats);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int s = open(blocks_[i]);
    ASSERT_NE(s, 0) << i;
    const std::uint32_t style = pf::get_style(window_of(s));
    EXPECT_EQ(style & cases[i].set, cases[i].set) << i;
    EXPECT_EQ(style & cases[i].clear, 0u) << i;
    EXPECT_TRUE(style & pf::WS_MINIMIZEBOX) << i;
    const WindowData* d = user_window_data(s);
    // Compared with the style the window got and not with the flags it asked for. The row of kind
    // 2 asks for a vertical bar, gets none, and so must have vertical_bar false.
    EXPECT_EQ(d->horizontal_bar, (style & pf::WS_HSCROLL) != 0) << i;
    EXPECT_EQ(d->vertical_bar, (style & pf::WS_VSCROLL) != 0) << i;
  }
}

TEST_F(UserWindowTest, ScrollRangesCoverTheObjectsBeyondTheClientArea) {
  controls::set_display_cell({8, 12, 96});  // stored units are pixels
  WindowBytes w;
  w.flags = kWindowHorizontalScroll | kWindowVerticalScroll;
  w.left = 0, w.top = 0, w.right = 200, w.bottom = 100;
  w.objects = {object(kEntryField, 10, 10, 100, 0, 1, 1),
               with_value(object(kTextObject, 150, 300, 400, 20), "far")};
  WindowBytes small = w;
  // Without the far text the entry field is the only object left, and it ends at 110, inside the
  // 200 wide area.
  small.objects.pop_back();
  use_windows({window_format("WIDE", w), window_format("SMALL", small)});
  const int s = open(blocks_[0]);
  ASSERT_NE(s, 0);
  const WindowData* d = user_window_data(s);
  // The far text ends at 150 + 400 = 550 and 300 + 20 = 320; the extent is 2 pixels more each way.
  EXPECT_EQ(d->extent, (pf::Point{552, 322}));
  // Starting from -1 shows whether the call really wrote the limits, since 0 is an expected
  // answer.
  int lo = -1, hi = -1;
  pf::get_scroll_range(window_of(s), pf::SB_HORZ, lo, hi);
  EXPECT_EQ(lo, 0);
  // The range ends where the last part of the extent comes into view: with a client width of 200
  // it would be 552 - 200 = 352. The window's own client size is used, not the stored one.
  EXPECT_EQ(hi, 552 - d->client.x);
  pf::get_scroll_range(window_of(s), pf::SB_VERT, lo, hi);
  EXPECT_EQ(hi, 322 - d->client.y);

  const int t = open(blocks_[1]);
  ASSERT_NE(t, 0);
  pf::get_scroll_range(window_of(t), pf::SB_HORZ, lo, hi);
  // When the objects fit, the range is 0 to 0 and not a negative number.
  EXPECT_EQ(hi, 0);
  pf::get_scroll_range(window_of(t), pf::SB_VERT, lo, hi);
  EXPECT_EQ(hi, 0);
}

TEST_F(UserWindowTest, OpeningAFormatTwiceBringsTheFirstWindowToTheFront) {
  use_windows({window_format("ONE", WindowBytes{}), window_format("TWO", WindowBytes{})});
  const int one = open(blocks_[0]);
  const int two = open(blocks_[1]);
  ASSERT_NE(one, 0);
  ASSERT_NE(two, 0);
  EXPECT_EQ(sh::window_table().front, two);
  // Taken after both windows are open, so an equal count later proves that the second request took
  // no slot.
  const int free_before = sh::free_slot_count();
  EXPECT_EQ(open(blocks_[0]), one);
  EXPECT_EQ(sh::free_slot_count(), free_before);
  // The front was window two a moment ago, so this shows that the request raised window one.
  EXPECT_EQ(sh::window_table().front, one);
}

TEST_F(UserWindowTest, AWindowWithoutFieldsStillRunsItsProcedureZero) {
  // Only the first format is built with a procedure 0; the second is the control case that must
  // leave the stack alone.
  use_windows({window_format("EMPTY", WindowBytes{}, 1), window_format("PLAIN", WindowBytes{})});
  const int s = open(blocks_[0]);
  ASSERT_NE(s, 0);
  // The window has no child at all, so the procedure below cannot have been started by a field.
  EXPECT_EQ(pf::get_window(window_of(s), pf::GW_CHILD), 0);
  ASSERT_EQ(proc::stack_depth(), 1);
  EXPECT_EQ(proc::top_procedure_level().number, proc::kFirstProcedureLevel);
  // The level carries the format's first block as its argument and the window's slot beside it,
  // which ties the procedure to the window that was just opened.
  EXPECT_EQ(proc::top_procedure_level().argument, blocks_[0]);
  EXPECT_EQ(proc::top_procedure_level().window_slot, s);
  EXPECT_NE(open(blocks_[1]), 0);
  EXPECT_EQ(proc::stack_depth(), 1);  // a format without procedure 0 pushes nothing
}

TEST_F(UserWindowTest, RequestedPlacesCentreMoveOrResizeTheNextWindowOnly) {
  controls::set_display_cell({8, 12, 96});
  std::vector<z5::testing::BuiltFormat> formats;
  // One format for each opening: a format that is already open would only have its window brought
  // to the front, and its place could not be tested as a new one.
  for (int i = 0; i < 6; ++i) formats.push_back(window_format("W" + std::to_string(i), WindowBytes{}));
  use_windows(formats);
  const pf::Rect main_client = pf::get_client_rect(main_);
  // Gives the outer rectangle in the main window's client coordinates, the ones that requests are
  // made in.
  auto rect_of = [&](int s) {
    const pf::Rect r = pf::get_window_rect(window_of(s));
    const pf::Point p = pf::screen_to_client(main_, {r.left, r.top});
    return pf::Rect{p.x, p.y, p.x + r.right - r.left, p.y + r.bottom - r.top};
  };
  // Centred at its own size.
  set_window_open_place(kNotGiven, 0, kNotGiven, 0, false, true);
  int s = open(blocks_[0]);
  pf::Rect r = rect_of(s);
  // Both halves are divided separately, as whole numbers. Joining them into one division could
  // differ by a pixel for odd sizes.
  EXPECT_EQ(r.left, main_client.right / 2 - (r.right - r.left) / 2);
  EXPECT_EQ(r.top, main_client.bottom / 2 - (r.bottom - r.top) / 2);
  // Centred at a given size: right and bottom are the size when not beyond left and top.
  set_window_open_place(300, 200, 100, 50, false, true);
  r = rect_of(open(blocks_[1]));
  // Right 100 is not beyond left 300, nor bottom 50 beyond top 200, so they are taken as a size of
  // 100 by 50. Half of it lies on each side of the centre.
  EXPECT_EQ(r, (pf::Rect{main_client.right / 2 - 50, main_client.bottom / 2 - 25, main_client.right / 2 + 50,
                         main_client.bottom / 2 + 25}));
  // Moved, keeping its size.
  set_window_open_place(40, 30, kNotGiven, kNotGiven, false, false);
  s = open(blocks_[2]);
  r = rect_of(s);
  EXPECT_EQ((pf::Point{r.left, r.top}), (pf::Point{40, 30}));
  // Moved and sized.
  set_window_open_place(40, 30, 240, 130, false, false);
  // With right and bottom beyond left and top they are corners, so the window is 200 by 100.
  EXPECT_EQ(rect_of(open(blocks_[3])), (pf::Rect{40, 30, 240, 130}));
  // Right before left: the window stays where its format puts it, and the request is used up.
  set_window_open_place(240, 30, 40, 130, false, false);
  const pf::Rect stays = rect_of(open(blocks_[4]));
  // Even a request that could not be used is cleared, so it cannot affect the next window.
  EXPECT_EQ(window_place().left, kNotGiven);
  EXPECT_EQ(window_place().right, kNotGiven);
  // The last window opens without any request and lands in the same place, which confirms that the
  // fifth one used its format's place.
  EXPECT_EQ(rect_of(open(blocks_[5])), stays);
}

TEST_F(UserWindowTest, StackedWindowsTakeTheStackingPlacesAndFreeThemWhenTheyClose) {
  std::vector<z5::testing::BuiltFormat> formats;
  for (int i = 0; i < 3; ++i) formats.push_back(window_format("S" + std::to_string(i), WindowBytes{}));
  use_windows(formats);
  // No corner is given, so only the stacking flag is in effect. Unlike a place, it is set once
  // here and serves all three openings.
  set_window_open_place(kNotGiven, 0, kNotGiven, 0, true, false);
  std::vector<int> slots;
  for (int i = 0; i < 3; ++i) slots.push_back(open(blocks_[static_cast<std::size_t>(i)]));
  // Places are numbered from 1 in the order of opening, so the three windows hold 1, 2 and 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sh::window_table()[slots[static_cast<std::size_t>(i)]].cascade_place, i + 1);
  EXPECT_TRUE(window_place().stack);  // the flag stays for the next windows
  // Closing the middle window shows that just its own place is freed: 2 becomes free while 3 stays
  // in use.
  sh::close_window_slot(slots[1]);
  pf::pump_until_idle();
  EXPECT_FALSE(sh::cascade_place_in_use(2));
  EXPECT_TRUE(sh::cascade_place_in_use(3));
}

TEST_F(UserWindowTest, WithEveryStackingPlaceTakenTheWindowTakesPlace25AndMarksNothing) {
  use_windows({window_format("LAST", WindowBytes{})});
  // Fills every place without opening windows, by marking them all for one slot number.
  for (int p = 1; p <= kCascadePlaces; ++p) sh::mark_cascade_place(kUserWindowSlots, p);
  set_window_open_place(kNotGiven, 0, kNotGiven, 0, true, false);
  const int s = open(blocks_[0]);
  ASSERT_NE(s, 0);
  // Place 25 lies past the last one that can be marked, so the table holds 0 for it and the marks
  // on the others stay as they were.
  EXPECT_EQ(sh::window_table()[s].cascade_place, 0);
  for (int p = 1; p <= kCascadePlaces; ++p) EXPECT_TRUE(sh::cascade_place_in_use(p)) << p;
}

TEST_F(UserWindowTest, ADamagedFormatIsRefusedWithTheMessageBeforeAnyWindowExists) {
  WindowBytes lying;
  lying.objects = {object(kEntryField, 8, 12, 80, 0, 1, 1)};
  // The format claims 30 objects but contains one, so reading it by the count would run past its
  // end.
  lying.object_count = 30;
  use_windows({window_format("LIES", lying)});
  EXPECT_THROW(open(blocks_[0]), support::FatalError);
  // Exactly one fatal error, number 56, is reported.
  EXPECT_EQ(z5::testing::test_services().fatal.numbers, std::vector<int>{56});
  EXPECT_EQ(sh::find_window_slot(kUserWindowNumber, blocks_[0]), 0);
  // All slots are still free and the main window has no child, so the refusal came before a slot
  // was taken or a window created.
  EXPECT_EQ(sh::free_slot_count(), kUserWindowSlots);
  EXPECT_EQ(pf::get_window(main_, pf::GW_CHILD), 0);
}

TEST_F(UserWindowTest, CloseOtherWindowsKeepsTheFrontUserWindowAndCloseAllWindowsClosesEveryOne) {
  use_windows({window_format("A", WindowBytes{}), window_format("B", WindowBytes{}), window_format("C", WindowBytes{})});
  for (const std::uint16_t b : blocks_) ASSERT_NE(open(b), 0);
  // Runs a command by its number through the same dispatch the procedures use, then empties the
  // queue so that the closings are done before the checks.
  const auto run = [](int command) {
    proc::CommandLine line;
    line.command_word = proc::CommandLine::make_word(command);
    proc::execute_command_line(line);
    pf::pump_until_idle();
  };
  // The third window was opened last and is in front, which makes it the one that stays.
  run(15);
  EXPECT_EQ(sh::find_window_slot(kUserWindowNumber, blocks_[0]), 0);
  EXPECT_EQ(sh::find_window_slot(kUserWindowNumber, blocks_[1]), 0);
  EXPECT_NE(sh::find_window_slot(kUserWindowNumber, blocks_[2]), 0);  // the front one
  run(12);
  EXPECT_EQ(sh::free_slot_count(), kUserWindowSlots);
}

TEST_F(UserWindowTest, TheCommandsMenuIsSwitchedOnByTheWindowThatAsksForIt) {
  WindowBytes asks;
  asks.commands_menu = 1;
  use_windows({window_format("ASKS", asks), window_format("ASKS2", asks)});
  const int s = open(blocks_[0]);
  EXPECT_TRUE(sh::menu_options().commands_on);
  // The flag in a window's data records that this window switched the menu on, not merely that its
  // format asks for it.
  EXPECT_TRUE(user_window_data(s)->commands_menu);
  const int t = open(blocks_[1]);
  // The second format asks as well, but the menu is already on, so the flag stays false for this
  // window.
  EXPECT_FALSE(user_window_data(t)->commands_menu);  // already shown
}

// ---- The stacking rule ----

TEST(StackingTest, PlacesRunDownTheColumnsAndHalfAStepAcrossEveryOtherRound) {
  // The parent's client 640 by 480, steps 16 by 20: columns 21 (19 made a multiple of the 7
  // rows), from (2, 2).
  const StackingMetrics m{16, 20, {640, 480}};
  struct Case {
    int in_use_up_to;  // places 1 to this in use
    int place;
    pf::Point at;
  };
  // With place - 1 as the index, the column is index modulo 21 and the row is index modulo 7.
  // Place 8 has index 7, column 7 and row 0, so it is at 2 + 7 * 16 = 114, 2. Place 22 begins the
  // second round, moved by half a step to 2 + 8, 2 + 10. Place 24 is two steps further, at 42, 52.
  const Case cases[] = {{0, 1, {2, 2}},     {1, 2, {18, 22}},    {6, 7, {98, 122}},  {7, 8, {114, 2}},
                        {20, 21, {322, 122}}, {21, 22, {10, 12}}, {23, 24, {42, 52}}, {24, 25, {58, 72}}};
  for (const Case& c : cases) {
    // Only the size of this rectangle, 100 by 50, should survive; its starting corner must have no
    // effect on the result.
    pf::Rect r{500, 400, 600, 450};
    // The places in use are asked for through the callback, so the rule can be tested without
    // opening any windows.
    const int place = default_window_place(r, kNotGiven, 0, kNotGiven, 0, m, [&](int p) { return p <= c.in_use_up_to; });
    EXPECT_EQ(place, c.place) << c.in_use_up_to;
    EXPECT_EQ(r, (pf::Rect{c.at.x, c.at.y, c.at.x + 100, c.at.y + 50})) << c.in_use_up_to;
  }
}

TEST(StackingTest, ThePlaceIsAboveTheHighestInUseOrTheLowestFreeOnceTheTopIsTaken) {
  const StackingMetrics m{16, 20, {640, 480}};
  struct Case {
    std::vector<int> in_use;
    int place;
  };
  // With {5} the answer is 6 although 1 to 4 are free, since it goes above the highest. Once 24 is
  // taken the search starts again from the bottom: {1, 2, 24} gives 3 and {2, 3, 4, 24} gives 1.
  const Case cases[] = {{{}, 1}, {{5}, 6}, {{1, 2, 9}, 10}, {{24}, 1}, {{1, 2, 24}, 3}, {{2, 3, 4, 24}, 1}};
  for (const Case& c : cases) {
    pf::Rect r{0, 0, 10, 10};
    const auto used = [&](int p) { return std::find(c.in_use.begin(), c.in_use.end(), p) != c.in_use.end(); };
    EXPECT_EQ(default_window_place(r, kNotGiven, 0, kNotGiven, 0, m, used), c.place);
  }
}

TEST(StackingTest, GivenCornersAndSizesSetTheGrid) {
  // From (100, 50) to (164, 110): 4 columns of 16 and 3 rows of 20, so 4 becomes 6 columns.
  const StackingMetrics m{16, 20, {640, 480}};
  pf::Rect r{0, 0, 10, 10};
  EXPECT_EQ(default_window_place(r, 100, 50, 164, 110, m, [](int p) { return p <= 5; }), 6);
  // Place 6 has index 5: column 5 is at 100 + 5 * 16 = 180, and row 5 modulo 3 = 2 is at 50 + 2 *
  // 20 = 90.
  EXPECT_EQ(r, (pf::Rect{180, 90, 190, 100}));
  // Narrower than three steps: still three.
  EXPECT_EQ(default_window_place(r, 100, 50, 101, 51, m, [](int p) { return p <= 3; }), 4);
  // Index 3 passes the three columns, so it starts again at the corner plus half a step: 100 + 8
  // and 50 + 10. The rectangle keeps its 10 by 10 size from the call before.
  EXPECT_EQ(r, (pf::Rect{108, 60, 118, 70}));  // place 4 begins the second round
}

}  // namespace
}  // namespace z5::windows::test
