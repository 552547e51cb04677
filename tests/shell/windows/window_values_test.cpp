// Field values shown in the real controls of user windows opened headless from window formats:
// entry fields with display patterns, check boxes and radio groups, files without a current
// record; redraws that touch only what changed; the entry modes applied to the controls;
// scrolling by the bars and by resizing; the background painted, and a text object over its
// limit reported once the paint is over.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/appfile/block_device.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "core/support/numbers.h"
#include "lang/calc/working_value.h"
#include "lang/proc/command_line.h"
#include "lang/proc/procedure_stack.h"
#include "platform/gfx/surface.h"
#include "platform/ui/controls.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/user_window_events.h"
#include "shell/app/user_windows.h"
#include "shell/app/whole_program.h"
#include "shell/app/window_table.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/fonts.h"
#include "shell/controls/picture_control.h"
#include "shell/windows/field_values.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_paint.h"
#include "shell/windows/window_values.h"
#include "tests/shell/windows/user_window_fixture.h"
#include "tests/shell/windows/window_bytes.h"
#include "tests/support/memory_application.h"
#include "tests/support/test_services.h"

namespace z5::windows::test {
namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

// File 1 (memory-only) and file 2 (kept in a data file, without a current record).
enum Field : int { kName = 1, kBalance = 2, kStatus = 3, kPaid = 4 };

// Opens windows from an application image built in memory. A test first calls use_window, then
// stores field values, then calls open. The helpers window, control and checked work through the
// slot that open keeps, so they need it to have succeeded.
class WindowValuesTest : public UserWindowFixture {
 protected:
  void SetUp() override {
    UserWindowFixture::SetUp();
    controls::set_display_cell({8, 16, 96});
  }

  // Builds an image of two file formats and the window, puts it on the fixture's device and enters
  // both files in the file table. first_block counts in the order of the add calls, so 0 and 1 are
  // the files and 2 is the window; a format added in between would shift them.
  void use_window(const WindowBytes& w) {
    // BALANCE differs from STATUS only in its name and its second number, which is why 12.5 shows
    // as 12.50 while a status of 2 shows as 2.
    const std::vector<z5::testing::FileFormatField> fields = {
        {0, 0, 20, false, 0, "NAME"}, {1, 2, 11, false, 0, "BALANCE"}, {1, 0, 11, false, 0, "STATUS"},
        {1, 0, 11, false, 0, "PAID"}};
    z5::testing::AppFileBuilder b;
    b.add(z5::testing::file_format_of("CUSTOMERS", 1, datafile::kModeMemoryOnly, fields));
    b.add(z5::testing::file_format_of("ARCHIVE", 2, datafile::kModeReadWrite, fields));
    b.add(window_format("VALUES", w));
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    device_.bytes() = b.bytes();
    // The device's bytes have just been replaced, and a test may call use_window twice; formats
    // kept from the earlier image must not be served for the same block numbers.
    appfile::reset_format_cache();
    datafile::set_file_entry(1, "CUSTOMERS", b.first_block(0), datafile::kModeMemoryOnly);
    datafile::set_file_entry(2, "ARCHIVE", b.first_block(1), datafile::kModeReadWrite);
    block_ = b.first_block(2);
  }
  // The order matters: the first call only describes the field, then the text goes into the
  // working value, and the call with the negated code stores it in the field.
  static void set_text(int file, int field, const std::string& text) {
    calc::field_value(calc::kDescribeOnly, file, field);
    calc::working_value().set_text(text);
    calc::field_value(-calc::kOwnType, file, field);
  }
  static void set_number(int file, int field, double value) {
    calc::field_value(calc::kDescribeOnly, file, field);
    calc::working_value().real = value;
    calc::field_value(-calc::kOwnType, file, field);
  }
  int open() {
    slot_ = open_window_format(block_);
    return slot_;
  }
  pf::WindowHandle window() const { return sh::window_table()[slot_].window; }
  // An object's number in the window, counted from 1, is also its control's id.
  pf::WindowHandle control(int n) const { return pf::get_dlg_item(window(), static_cast<std::uint16_t>(n)); }
  bool checked(int n) const { return pf::send_message(control(n), pf::BM_GETCHECK, 0, 0) != 0; }

  std::uint16_t block_ = 0;
  int slot_ = 0;
};

// The text is the display pattern, kept in the value block. With file and field 0 there is no
// value to look up, and the pattern itself is shown.
ObjectBytes calculated(int top, int file, int field, const std::string& text) {
  return with_value(object(kEntryField, 8, top, 120, 0, file, field, 0, kEntryCalculated), text);
}

TEST_F(WindowValuesTest, EntryFieldsCheckBoxesAndRadioButtonsShowTheirFieldsValues) {
  WindowBytes w;
  w.objects = {
      object(kEntryField, 8, 0, 120, 0, 1, kName),            // 1
      object(kEntryField, 8, 12, 120, 0, 1, kBalance, 0x01),  // 2 right
      calculated(24, 1, kStatus, "/1=one/2=two/"),            // 3 a listed value
      calculated(36, 1, kStatus, "/1=one/"),                  // 4 not listed: the value itself
      calculated(48, 1, kStatus, "other/1=one/"),             // 5 not listed: the default
      calculated(60, 0, 0, "Fixed text"),                     // 6 no data field: the pattern
      object(kCheckBox, 8, 72, 120, 0, 1, kPaid),             // 7 -5: checked
      object(kRadioButton, 8, 84, 120, 0, 1, kStatus),        // 8 group of three, value 2
      object(kCheckBox, 8, 96, 120, 0, 1, kName),             // 9 does not end the group
      object(kRadioButton, 8, 108, 120, 0, 1, kStatus),       // 10
      object(kRadioButton, 8, 120, 120, 0, 1, kStatus),       // 11 checked
      object(kRadioButton, 8, 132, 120, 0, 1, kBalance),      // 12 a group of its own: 12.5 -> 12
      object(kEntryField, 8, 144, 120, 0, 2, kName),          // 13 no current record: empty
  };
  use_window(w);
  set_text(1, kName, "Ann");
  set_number(1, kBalance, 12.5);
  set_number(1, kStatus, 2);
  set_number(1, kPaid, -5);
  // What the last record of file 2 left in its buffer is no value of a record.
  set_text(2, kName, "left over");
  datafile::file_entry(2).changed = false;
  ASSERT_NE(open(), 0);
  // With the status at 2, "/1=one/2=two/" gives "two". "/1=one/" has no entry for 2 and nothing
  // ahead of its first slash, so the plain 2 shows; "other/1=one/" has "other" there, and that is
  // used.
  const std::map<int, std::string> texts = {{1, "Ann"},   {2, "12.50"},      {3, "two"}, {4, "2"},
                                            {5, "other"}, {6, "Fixed text"}, {13, ""}};
  for (const auto& [n, text] : texts) EXPECT_EQ(pf::get_window_text(control(n)), text) << n;
  EXPECT_EQ(pf::get_style(control(1)) & 3, 0u);
  EXPECT_EQ(pf::get_style(control(2)) & 3, 2u);  // stored right is the edit style's 2
  // The buttons of a group count from 0: 8, 10 and 11 share the status field, and its 2 picks the
  // third, 11. Object 12 names another field, so it is alone in its group and the value 12 points
  // past it.
  const std::map<int, bool> marks = {{7, true}, {8, false}, {9, false}, {10, false}, {11, true}, {12, false}};
  for (const auto& [n, mark] : marks) EXPECT_EQ(checked(n), mark) << n;

  // A value beyond the group checks none of its buttons; a negative one none either.
  for (const double v : {250.0, -1.0}) {
    set_number(1, kStatus, v);
    // The range 8 to 11 takes in the whole group, so the mark that 11 got at opening has to be
    // cleared.
    redraw_user_window_fields(slot_, 8, 11, RedrawMode::range);
    EXPECT_FALSE(checked(8) || checked(10) || checked(11)) << v;
  }
}

// Every WM_SETTEXT a control gets is counted, so a redraw shows which texts it really set.
class SetTextCounter {
 public:
  // Puts itself in front of the control's window procedure and passes each message on, so the
  // control behaves as before. The lambda holds this, so the counter must stay where it was made
  // until its destructor has run.
  explicit SetTextCounter(pf::WindowHandle control) : control_(control) {
    previous_ = pf::set_window_proc(control, [this](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) {
      if (m == pf::WM_SETTEXT) ++count;
      return pf::call_window_proc(previous_, h, m, w, l);
    });
  }
  // Puts the old procedure back while the control still exists: the counters are locals of a test
  // body, which ends before the fixture is torn down.
  ~SetTextCounter() { pf::set_window_proc(control_, previous_); }
  int count = 0;

 private:
  pf::WindowHandle control_;
  pf::WindowProc previous_;
};

TEST_F(WindowValuesTest, RedrawsSetOnlyTheTextsThatChangedAndOneFilesFields) {
  WindowBytes w;
  w.objects = {
      object(kEntryField, 8, 0, 120, 0, 1, kName),          // 1
      object(kEntryField, 8, 12, 120, 0, 1, kBalance),      // 2
      object(kEntryField, 8, 24, 120, 0, 100, 1),           // 3 a variable of file 100
      object(kEntryField, 8, 36, 120, 0, 103, 2),           // 4 a variable of file 103
      object(kEntryField, 8, 48, 120, 0, 1, kStatus),       // 5
  };
  use_window(w);
  set_text(1, kName, "Ann");
  ASSERT_NE(open(), 0);
  // Made after the window has opened, so the texts set while opening are not counted.
  SetTextCounter name(control(1)), balance(control(2)), first_variable(control(3)), second_variable(control(4)),
      status(control(5));

  redraw_user_window_fields(slot_, 1, 5, RedrawMode::range);
  EXPECT_EQ(name.count + balance.count + first_variable.count + second_variable.count + status.count, 0);

  set_text(1, kName, "Bob");
  redraw_user_window_fields(slot_, 1, 5, RedrawMode::range);
  EXPECT_EQ(name.count, 1);
  EXPECT_EQ(pf::get_window_text(control(1)), "Bob");
  EXPECT_EQ(balance.count + status.count, 0);

  // Mode 1: file 1's field 2 only.
  set_number(1, kBalance, 3);
  set_number(1, kStatus, 4);
  // In this mode the first number holds the file in its high byte and the first field in its low
  // byte, here 1 * 256 + 2 = 258, and the second number is the last field.
  redraw_user_window_fields(slot_, (1 << 8) | kBalance, kBalance, RedrawMode::file_fields);
  EXPECT_EQ(pf::get_window_text(control(2)), "3.00");
  EXPECT_EQ(pf::get_window_text(control(5)), "0");
  // File number 100 stands for every variable: both variables' fields in the range.
  set_number(100, 1, 7);
  set_number(103, 2, 8);
  // 100 * 256 + 1 = 25,601 is file 100, field 1, and the range ends at field 2. Control 3 shows
  // field 1 of file 100 and control 4 field 2 of file 103, so both are set although the second
  // belongs to another file.
  redraw_user_window_fields(slot_, (100 << 8) | 1, 2, RedrawMode::file_fields);
  EXPECT_EQ(first_variable.count, 1);
  EXPECT_EQ(second_variable.count, 1);
  EXPECT_EQ(balance.count, 1);
  EXPECT_EQ(status.count, 0);
}

TEST_F(WindowValuesTest, EachEntryModeEnablesShowsAndGreysTheControls) {
  WindowBytes w;
  w.objects = {
      object(kEntryField, 8, 0, 120, 0, 1, kName),                                          // 1
      object(kCheckBox, 8, 12, 120, 0, 1, kPaid),                                           // 2
      with_value(object(kPushButton, 8, 24, 60, 0, 1), "OK"),                               // 3 default
      with_value(object(kPushButton, 72, 24, 60, 0, 0, 0, 0, kButtonInDisplay), "Find"),    // 4
      with_value(object(kPushButton, 8, 40, 60, 0, 0, 0, 0, kButtonInEnterData), "Save"),   // 5
      with_value(object(kPushButton, 72, 40, 60, 0, 0, 0, 0, kButtonInEnterData | kButtonHideWhenUnavailable),
                 "Undo"),                                                                   // 6
      object(kPictureField, 8, 56, 60, 24, 1, kName),                                       // 7
  };
  use_window(w);
  ASSERT_NE(open(), 0);
  struct Expected {
    bool editable;
    bool check_enabled;
    bool ok_visible, ok_enabled;
    bool find_visible, find_enabled;
    bool save_visible, save_enabled, save_grey;
    bool undo_visible;
    bool picture_enabled;
    std::uint16_t default_button;
  };
  // Mode 1 enables Save and disables Find, mode 0 the reverse, as their flags ask. Undo has Save's
  // flag and the hiding one, so in mode 0 it disappears where Save is only greyed. In mode 3 OK,
  // Find and Save are all disabled but shown, and Undo stays visible too. The default button is 3
  // only in mode 1, the one mode here in which OK is enabled.
  const std::pair<int, Expected> cases[] = {
      // A push button in grey style stays shown when it is not available, greyed.
      {1, {true, true, true, true, true, false, true, true, false, true, true, 3}},
      {0, {false, false, true, false, true, true, true, false, true, false, true, 0}},
      // Import: every field but entry and picture fields disabled, nothing greyed.
      {3, {true, false, true, false, true, false, true, false, false, true, true, 0}},
  };
  for (const auto& [mode, e] : cases) {
    sh::set_window_entry_mode(slot_, mode);
    pf::pump_until_idle();
    const WindowData* d = user_window_data(slot_);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mode, mode);
    EXPECT_EQ(controls::edit_data(control(1))->read_only, !e.editable) << mode;
    EXPECT_EQ(pf::is_window_enabled(control(2)), e.check_enabled) << mode;
    EXPECT_EQ(pf::is_window_visible(control(3)), e.ok_visible) << mode;
    EXPECT_EQ(pf::is_window_enabled(control(3)), e.ok_enabled) << mode;
    EXPECT_EQ(pf::is_window_visible(control(4)), e.find_visible) << mode;
    EXPECT_EQ(pf::is_window_enabled(control(4)), e.find_enabled) << mode;
    EXPECT_EQ(pf::is_window_visible(control(5)), e.save_visible) << mode;
    EXPECT_EQ(pf::is_window_enabled(control(5)), e.save_enabled) << mode;
    EXPECT_EQ(pf::is_window_visible(control(6)), e.undo_visible) << mode;
    EXPECT_EQ(pf::is_window_enabled(control(7)), e.picture_enabled) << mode;
    EXPECT_EQ(d->default_button, e.default_button) << mode;
    // Disabled and greyed are two things: mode 3 disables Save without greying it, so the button's
    // own word at offset 2 is read besides its enabled state.
    EXPECT_EQ(pf::get_window_word(control(5), 2), e.save_grey ? 1 : 0) << mode;
  }
}

TEST_F(WindowValuesTest, TheScrollBarsKeepTheOriginInRangeAndResizingScrollsBackToTheTop) {
  WindowBytes w;
  w.flags = kWindowVerticalScroll;
  w.bottom = static_cast<std::int16_t>(w.top + 60);  // a client area lower than the objects
  // Ten fields 12 units apart: the last starts at 108, well below a window 60 high, which gives
  // the bar something to scroll.
  for (int n = 0; n < 10; ++n) w.objects.push_back(object(kEntryField, 8, 12 * n, 120, 0, 1, kName));
  use_window(w);
  ASSERT_NE(open(), 0);
  WindowData* d = user_window_data(slot_);
  ASSERT_NE(d, nullptr);
  const int range = d->extent.y - d->client.y;
  // A range under 8 would clip the first line step, and the checks below would fail for a reason
  // that has nothing to do with scrolling.
  ASSERT_GT(range, 8);
  pf::send_message(window(), pf::WM_VSCROLL, pf::SB_LINEDOWN, 0);
  EXPECT_EQ(d->scroll_origin.y, 8);
  EXPECT_EQ(pf::get_scroll_pos(window(), pf::SB_VERT), 8);
  pf::send_message(window(), pf::WM_VSCROLL, pf::SB_BOTTOM, 0);
  EXPECT_EQ(d->scroll_origin.y, range);  // not one pixel past the bar's range
  pf::send_message(window(), pf::WM_VSCROLL, pf::SB_PAGEDOWN, 0);
  EXPECT_EQ(d->scroll_origin.y, range);
  pf::send_message(window(), pf::WM_VSCROLL, pf::SB_THUMBPOSITION, pf::make_lparam(5, 0));
  EXPECT_EQ(d->scroll_origin.y, 5);
  const pf::Rect before = pf::get_window_rect(control(1));
  pf::send_message(window(), pf::WM_VSCROLL, pf::SB_LINEDOWN, 0);
  // From 5 the line step goes to 13. The window itself stays put, so the control's place on the
  // screen rises by just those 8.
  EXPECT_EQ(pf::get_window_rect(control(1)).top, before.top - 8);  // the controls moved with it
  const pf::Rect r = pf::get_window_rect(window());
  pf::move_window(window(), r.left, r.top, r.right - r.left, r.bottom - r.top + 30, true);
  pf::pump_until_idle();
  EXPECT_EQ(d->scroll_origin.y, 0);
  EXPECT_EQ(pf::get_scroll_pos(window(), pf::SB_VERT), 0);
}

TEST_F(WindowValuesTest, TextObjectsArePaintedAndATextOverItsLimitIsReportedAfterThePaint) {
  WindowBytes w;
  w.objects = {object(kEntryField, 8, 0, 120, 0, 1, kName),
               with_value(object(kTextObject, 8, 20, 160, 0, 0, 0, 0, 0, 0x10, 1), "Painted words")};
  use_window(w);
  ASSERT_NE(open(), 0);
  pf::invalidate_rect(window(), nullptr, true);
  pf::pump_until_idle();
  // The text's rectangle holds the fill colour and darker text dots.
  pf::Rect own, ctl;
  controls::field_rectangle({8, 20, 160, 0, kTextObject, 1, 0}, own, ctl);
  // The surface read below is the whole screen, so client coordinates have to be converted first.
  const pf::Point at = pf::client_to_screen(window(), {own.left, own.top});
  int dark = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) dark += (pf::screen_surface().pixel(at.x + x, at.y + y) & 0xFF) < 100;
  // Only the low byte of a pixel is looked at, and below 100 counts as dark. Asking for more than
  // 20 such dots shows that something was written without tying the test to the exact shapes of a
  // font.
  EXPECT_GT(dark, 20);
  EXPECT_TRUE(pf::message_box_log().empty());
  sh::close_window_slot(slot_);
  pf::pump_until_idle();

  // Over 24,999 bytes: the paint ends first, then the window says there is no memory.
  WindowBytes big;
  // 24,990 + 1 + 1 + 20 = 25,012 bytes: over the paint's limit, yet under the 32,000 at which the
  // format itself would be refused, so the error comes from painting and not from reading.
  std::string text(24990, 'x');
  text += std::string(1, kCalculationMark) + "[" + std::string(20, 'y');
  big.objects = {object(kEntryField, 8, 0, 120, 0, 1, kName),
                 with_value(object(kTextObject, 8, 20, 160, 0, 0, 0, 0, 0, 0, 1), text)};
  use_window(big);
  pf::clear_message_box_log();
  // Stays -1 if the fatal handler is never reached, which the last check tells apart from 0, a
  // handler reached before the paint was over.
  int painted_before_box = -1;
  z5::testing::test_services().fatal.on_fatal = [&](int number) {
    // An update rectangle still waiting means the paint has not finished. It has to be asked for
    // before handle_fatal_error runs, since the state wanted is the one before the message box.
    painted_before_box = pf::get_update_rect(sh::window_table()[slot_].window, nullptr, false) ? 0 : 1;
    sh::handle_fatal_error(number);
  };
  sh::run_at_recovery_point([this] { open(); });
  ASSERT_FALSE(pf::message_box_log().empty());
  EXPECT_EQ(painted_before_box, 1);
}

TEST_F(WindowValuesTest, APictureFieldHandsItsPictureToItsControl) {
  WindowBytes w;
  w.objects = {object(kPictureField, 8, 0, 120, 48, 3, 1)};
  const std::vector<z5::testing::FileFormatField> fields = {{14, 0, 0, false, 0, "PHOTO"}};
  z5::testing::AppFileBuilder b;
  b.add(z5::testing::file_format_of("PICTURES", 3, datafile::kModeMemoryOnly, fields));
  b.add(window_format("VALUES", w));
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  device_.bytes() = b.bytes();
  appfile::reset_format_cache();
  datafile::set_file_entry(3, "PICTURES", b.first_block(0), datafile::kModeMemoryOnly);
  block_ = b.first_block(1);
  const std::vector<std::uint8_t> picture = {2, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  support::set_text_block(picture);
  calc::field_value(calc::kDescribeOnly, 3, 1);
  // The picture travels in the text block and not in the working value, so it is stored with
  // kWithBlock rather than kOwnType.
  calc::field_value(-calc::kWithBlock, 3, 1);
  // Emptied after storing, so that the bytes found in the control cannot be a leftover of this
  // block.
  support::clear_text_block();
  ASSERT_NE(open(), 0);
  EXPECT_EQ(controls::picture_control_bytes(control(1)), picture);
}

// The first number goes into the parameter, a second one into the text as two bytes, low byte
// first: 513 becomes 1 and 2. A second of 0 means there is none, so a range ending in 0 cannot be
// made here.
proc::CommandLine redraw_line(int number, std::int16_t first = 0, std::int16_t second = 0, unsigned options = 0) {
  proc::CommandLine line;
  line.command_word = proc::CommandLine::make_word(number, second != 0 ? proc::kSecondNumberForm : 0, options);
  line.parameter = first;
  if (second != 0) line.text = {static_cast<char>(second & 0xFF), static_cast<char>((second >> 8) & 0xFF)};
  return line;
}

TEST_F(WindowValuesTest, TheRedrawCommandsRedrawTheFrontWindowsFields) {
  WindowBytes w;
  w.objects = {object(kEntryField, 8, 0, 120, 0, 1, kName), object(kEntryField, 8, 12, 120, 0, 1, kBalance),
               object(kEntryField, 8, 24, 120, 0, 2, kName)};
  use_window(w);
  // Commands may end in an error message, as two below do; the recovery point lets the test go on
  // after it.
  auto run = [](proc::CommandLine line) { sh::run_at_recovery_point([&] { sh::run_redraw_command(line); }); };
  // Without a window: nothing to redraw by number.
  pf::clear_message_box_log();
  run(redraw_line(221, -2, -4));
  ASSERT_EQ(pf::message_box_log().size(), 1u);
  EXPECT_NE(pf::message_box_log().back().text.find("no window open"), std::string::npos);

  ASSERT_NE(open(), 0);
  set_text(1, kName, "Ann");
  set_number(1, kBalance, 4);
  run(redraw_line(222, (1 << 8) | kBalance));  // one named field
  // "Ann" is stored by now but its field was not named, so control 1 still shows its old text.
  EXPECT_EQ(pf::get_window_text(control(1)), "");
  EXPECT_EQ(pf::get_window_text(control(2)), "4.00");
  run(redraw_line(221, -2, -2));  // numbered field 1 only
  EXPECT_EQ(pf::get_window_text(control(1)), "Ann");
  set_text(1, kName, "Bob");
  run(redraw_line(220));
  EXPECT_EQ(pf::get_window_text(control(1)), "Bob");
  // Named fields of two files.
  pf::clear_message_box_log();
  run(redraw_line(222, (1 << 8) | kName, (2 << 8) | kName));
  ASSERT_EQ(pf::message_box_log().size(), 1u);
  EXPECT_NE(pf::message_box_log().back().text.find("different files"), std::string::npos);
}

TEST_F(WindowValuesTest, RedrawNamedFieldsTakesInTheStringsThenTheNumbersOfTheVariables) {
  WindowBytes w;
  // Objects 4 and 5 reach their numbers through file 101, while the commands below name them in
  // file 124; both lead to the same variables, #1 and #5.
  w.objects = {
      object(kEntryField, 8, 0, 120, 0, 100, 64),   // 1 #S1
      object(kEntryField, 8, 12, 120, 0, 100, 65),  // 2 #S2
      object(kEntryField, 8, 24, 120, 0, 100, 68),  // 3 #S5
      object(kEntryField, 8, 36, 120, 0, 101, 1),   // 4 #1
      object(kEntryField, 8, 48, 120, 0, 101, 5),   // 5 #5
      object(kEntryField, 8, 60, 120, 0, 124, 60),  // 6 #60
  };
  use_window(w);
  ASSERT_NE(open(), 0);
  const auto named = [](int file, int field) { return static_cast<std::int16_t>((file << 8) | field); };
  const std::int16_t s1 = named(100, 64), s2 = named(100, 65), s3 = named(100, 66), s5 = named(100, 68);
  const std::int16_t n1 = named(124, 1), n5 = named(124, 5), n60 = named(124, 60);
  struct Case {
    const char* name;
    std::int16_t first, second;  // second 0: the first alone
    std::vector<int> redrawn;    // the window's fields
  };
  // For #S2 to #5, the strings 65 to 68 take in controls 2 and 3, and the numbers 1 to 5 take in
  // controls 4 and 5. #S3 has no control and serves only as the start of a backward range.
  const Case cases[] = {
      {"one string", s2, 0, {2}},
      {"the strings", s1, s5, {1, 2, 3}},
      {"a string to a number: the strings to #S5, then the numbers from #1", s2, n5, {2, 3, 4, 5}},
      {"every string and number", s1, n60, {1, 2, 3, 4, 5, 6}},
      {"numbers", n1, n5, {4, 5}},
      {"numbers to the last", n5, n60, {5, 6}},
      {"one number", n60, 0, {6}},
      {"numbers backwards", n5, n1, {}},
      {"strings backwards: no numbers either", s3, s1, {}},
      {"a number to a string: no numbers past #60", n1, s2, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    // New values for every variable, so that each field redrawn shows a new text.
    for (int k = 64; k <= 68; ++k) set_text(100, k, "v" + std::to_string(round));
    // Round 3 gives 301, 305 and 360. The round makes each value new, and a field left out of a
    // redraw keeps its text from before.
    for (int n : {1, 5, 60}) set_number(124, n, round * 100 + n);
    std::vector<std::string> before;
    // Taken after the values are stored, so what differs later is due to the command alone.
    for (int n = 1; n <= 6; ++n) before.push_back(pf::get_window_text(control(n)));
    proc::CommandLine line = redraw_line(222, c.first, c.second);
    sh::run_at_recovery_point([&] { sh::run_redraw_command(line); });
    std::vector<int> redrawn;
    for (int n = 1; n <= 6; ++n)
      if (pf::get_window_text(control(n)) != before[static_cast<std::size_t>(n - 1)]) redrawn.push_back(n);
    EXPECT_EQ(redrawn, c.redrawn) << c.name;
  }
  // What a redraw shows is the variable's value.
  proc::CommandLine every = redraw_line(222, s1, n60);
  sh::run_at_recovery_point([&] { sh::run_redraw_command(every); });
  EXPECT_EQ(pf::get_window_text(control(2)), "v" + std::to_string(round));
}

}  // namespace
}  // namespace z5::windows::test
