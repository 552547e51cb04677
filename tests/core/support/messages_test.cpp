/*
 * Checks what the user would see and hear from the support library's messages, together with its
 * countdown timer, cursor kinds, field types and decimal helpers. Dialogs do not wait for a
 * person: a test queues an answer, calls the library, then reads the platform's log for text,
 * buttons and icon, and its counter for beeps. Window and timer calls go to callbacks that a test
 * installs in the shared test services. The message-shown flag, text buffer, timer and cursor
 * persist between calls, so the order of calls within a test is part of what it checks.
 */
#include "core/support/messages.h"
#include "core/support/support_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "core/support/texts.h"
#include "platform/ui/cursor.h"
#include "platform/ui/msgbox.h"
#include "platform/os/sound.h"
#include "tests/support/test_services.h"

namespace z5::support {
namespace {

namespace pf = z5::platform;
using Answer = pf::MessageBoxAnswer;

// Tests that touch messages, timers, cursors or services use this fixture. The field type and
// number helpers further down are tested without it, as they depend on their arguments alone.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_support_state();
  }
  // A box must have been shown first. The result refers to the newest entry of the log, so call it
  // again after another dialog instead of keeping it.
  static const pf::MessageBoxRequest& last_box() {
    EXPECT_FALSE(pf::message_box_log().empty());
    return pf::message_box_log().back();
  }
  static std::vector<std::string> labels(const pf::MessageBoxRequest& r) {
    std::vector<std::string> out;
    for (const auto& b : r.buttons) out.push_back(b.label);
    return out;
  }
};

TEST_F(MessagesTest, DoubleSlashBreaksTheLineAndTheBufferIsKept) {
  string_to_text_buffer("Record locked//Try again later");
  // A last argument of 0 takes the text from the buffer. The line break is made in a copy, which
  // is why the buffer still has its slashes below.
  message_dialog(0, 0, 0, false, 0);
  EXPECT_EQ(last_box().text, "Record locked\nTry again later");
  EXPECT_EQ(resource_text_buffer(), "Record locked//Try again later");  // shown again on repaint
  // Slashes are paired from the left: of the three, the first two become the break and the third
  // is shown.
  string_to_text_buffer("a single / stays, ///three: one break and a slash");
  message_dialog(0, 0, 0, false, 0);
  EXPECT_EQ(last_box().text, "a single / stays, \n/three: one break and a slash");
}

TEST_F(MessagesTest, TextArgumentRules) {
  // A negative argument is shown as a number without its sign.
  message_dialog(0, 0, 0, false, -1234);
  EXPECT_EQ(last_box().text, "1234");
  // The magnitude of INT_MIN does not fit in an int, so negating it as one would overflow; the
  // text must still come out as 2147483648.
  message_dialog(0, 0, 0, false, INT_MIN);
  EXPECT_EQ(last_box().text, "2147483648");
  // A positive argument names a text, which is loaded into the buffer and replaces what was there.
  message_dialog(0, 0, 0, false, 9);  // a resource text
  EXPECT_EQ(last_box().text, "Zelpa 5");
  EXPECT_EQ(resource_text_buffer(), "Zelpa 5");
}

TEST_F(MessagesTest, KindsButtonsDefaultsAndIcons) {
  // The default button counts from 0, while the answers in the next test count from 1. Kind 2 has
  // default index 1, the NO button, and Enter on it gives 2.
  struct Case {
    int layout, kind;
    std::vector<std::string> labels;
    std::size_t default_button;
    pf::MessageIcon icon;
  };
  const Case cases[] = {
      {0, 0, {"Ok"}, 0, pf::MessageIcon::exclamation},
      {1, 0, {"Ok"}, 0, pf::MessageIcon::none},  // the small layout draws no icon
      {0, 1, {"YES", "NO"}, 0, pf::MessageIcon::question},
      {0, 2, {"YES", "NO"}, 1, pf::MessageIcon::question},
      {1, 2, {"YES", "NO"}, 1, pf::MessageIcon::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " kind " << c.kind);
    // Position 2 is passed to see that it reaches the box unchanged whatever the layout and kind.
    message_dialog(c.layout, 2, c.kind, false, -1);
    const auto& r = last_box();
    EXPECT_EQ(labels(r), c.labels);
    EXPECT_EQ(r.default_button, c.default_button);
    EXPECT_EQ(r.icon, c.icon);
    EXPECT_EQ(r.layout, c.layout);
    EXPECT_EQ(r.position, 2);
    EXPECT_FALSE(r.system_modal);
  }
}

TEST_F(MessagesTest, Answers) {
  // Enter gives the number of the default button: 1 for kind 1 and 2 for kind 2. A plain message
  // of kind 0 gives 0 for either key.
  struct Case {
    int kind;
    Answer answer;
    int expected;
  };
  const Case cases[] = {
      {0, Answer::press_enter(), 0}, {0, Answer::press_escape(), 0},
      {1, Answer::press_enter(), 1}, {2, Answer::press_enter(), 2},
      {1, Answer::press_escape(), 2},  // a question has no Cancel: Esc says No
      {2, Answer::press_escape(), 2},
      {2, Answer::press(1), 1},      {1, Answer::press(2), 2},
  };
  for (const auto& c : cases) {
    // The answer has to be queued before the call, because message_dialog returns the answer
    // itself.
    pf::queue_message_box_answer(c.answer);
    EXPECT_EQ(message_dialog(0, 0, c.kind, false, -1), c.expected) << "kind " << c.kind;
  }
}

TEST_F(MessagesTest, AskYesNoAnswersTheDefaultOnEnter) {
  pf::queue_message_box_answer(Answer::press_enter());
  // With false as the default, NO is preselected and Enter means no; the same key gives true
  // further down, where the default is true.
  EXPECT_FALSE(ask_yes_no(-1, false));
  EXPECT_TRUE(message_shown());
  EXPECT_EQ(last_box().layout, 1);
  EXPECT_EQ(last_box().default_button, 1u);
  pf::queue_message_box_answer(Answer::press_enter());
  EXPECT_TRUE(ask_yes_no(-1, true));
  pf::queue_message_box_answer(Answer::press(1));
  EXPECT_TRUE(ask_yes_no(-1, false));
  // Several questions were asked after the message-shown flag was set, and none beeped. The flag
  // makes show_error beep, not ask_yes_no.
  EXPECT_EQ(pf::beep_count(), 0);
}

TEST_F(MessagesTest, ShowErrorBeepsFromTheSecondMessageOn) {
  // The first error finds the flag clear, stays silent and sets the flag; that is what makes the
  // second one beep.
  show_error(-1);
  EXPECT_EQ(pf::beep_count(), 0);
  EXPECT_TRUE(message_shown());
  show_error(-2);
  EXPECT_EQ(pf::beep_count(), 1);
  show_error(-3);
  EXPECT_EQ(pf::beep_count(), 2);
  EXPECT_EQ(labels(last_box()), std::vector<std::string>{"Ok"});
  EXPECT_EQ(last_box().layout, 1);
  // Clearing the flag makes the next error count as a first one again, so the beep count stays at
  // 2.
  set_message_shown(false);  // as the import and tool code does
  show_error(-4);
  EXPECT_EQ(pf::beep_count(), 2);
  // The fourth argument asks message_dialog for a beep directly.
  message_dialog(0, 0, 0, true, -5);
  EXPECT_EQ(pf::beep_count(), 3);
}

TEST_F(MessagesTest, WarningBoxIsSystemModalWithTheProgramCaption) {
  string_to_text_buffer("kept");
  // This beeps although no message came before it, unlike show_error.
  warning_box(-42);
  const auto& r = last_box();
  EXPECT_EQ(r.caption, "Zelpa 5");
  EXPECT_EQ(r.text, "42");
  EXPECT_TRUE(r.system_modal);
  EXPECT_EQ(r.icon, pf::MessageIcon::exclamation);
  EXPECT_EQ(pf::beep_count(), 1);
  EXPECT_EQ(resource_text_buffer(), "42");  // the caption did not overwrite the message
}

// Records the main window's timer calls as text so that their order can be compared, and can
// pretend that no timer is available. The callbacks keep a pointer to this object, so it must
// outlive every call made through the window.
struct TimerLog {
  std::vector<std::string> calls;
  bool can_set = true;
  void install() {
    auto& window = z5::testing::test_services().main_window;
    // can_set is read at the time of the call, so a test may change it after install, as
    // CountdownTimer does.
    window.set = [this](int id, int ms) {
      calls.push_back("set " + std::to_string(id) + " " + std::to_string(ms));
      return can_set;
    };
    window.kill = [this](int id) { calls.push_back("kill " + std::to_string(id)); };
  }
};

TEST_F(MessagesTest, MessageWaitsWhileMinimisedThenShows) {
  TimerLog timers;
  timers.install();
  int ticks_left = 3;
  int ticks = 0;
  auto& window = z5::testing::test_services().main_window;
  // The window counts as minimised for three ticks. The tick callback lowers ticks_left, so the
  // wait ends by itself when it reaches 0.
  window.is_minimised = [&] { return ticks_left > 0; };
  window.tick = [&] {
    ++ticks;
    --ticks_left;
    EXPECT_TRUE(pf::message_box_log().empty());  // nothing shown while minimised
  };
  message_dialog(0, 0, 0, false, -1);
  EXPECT_EQ(ticks, 3);
  // One timer spans the whole wait: it is set once before the first tick and killed once at the
  // end, not renewed for each tick.
  EXPECT_EQ(timers.calls, (std::vector<std::string>{"set 1 1000", "kill 1"}));
  EXPECT_EQ(pf::message_box_log().size(), 1u);
}

TEST_F(MessagesTest, MinimisedWithoutATimerShowsAtOnce) {
  TimerLog timers;
  timers.can_set = false;
  timers.install();
  int ticks = 0;
  auto& window = z5::testing::test_services().main_window;
  // The window never comes back here, so waiting for it would not end. Without a timer the box
  // must appear without a single tick.
  window.is_minimised = [] { return true; };
  window.tick = [&] { ++ticks; };
  message_dialog(0, 0, 0, false, -1);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(pf::message_box_log().size(), 1u);
}

TEST_F(MessagesTest, CountdownTimer) {
  TimerLog timers;
  timers.install();
  set_countdown_timer(77, 3, 30);
  // The old timer is stopped first even when none is running. Timer 2 is separate from timer 1 of
  // the minimised wait, and it fires every 1000 ms because the countdown is kept in seconds.
  EXPECT_EQ(timers.calls, (std::vector<std::string>{"kill 2", "set 2 1000"}));
  TimerProcedure& t = timer_procedure();
  EXPECT_EQ(t.format_first_block, 77u);
  EXPECT_EQ(t.procedure_number, 3);
  EXPECT_EQ(t.interval_seconds, 30);
  EXPECT_EQ(t.seconds_left, 30);

  // First block 0: only stops.
  timers.calls.clear();
  // With first block 0 the other two arguments are ignored: procedure 4 and interval 10 are not
  // stored.
  set_countdown_timer(0, 4, 10);
  EXPECT_EQ(timers.calls, std::vector<std::string>{"kill 2"});
  EXPECT_EQ(timer_procedure().format_first_block, 0u);
  EXPECT_EQ(timer_procedure().procedure_number, 0);
  EXPECT_EQ(timer_procedure().seconds_left, 0);

  // No timer to be had: the procedure is forgotten.
  timers.can_set = false;
  // The fields must not keep 88, 1 and 5 when no timer could be set, or a procedure would look
  // active that nothing will ever trigger.
  set_countdown_timer(88, 1, 5);
  EXPECT_EQ(timer_procedure().format_first_block, 0u);
  EXPECT_EQ(timer_procedure().interval_seconds, 0);
}

TEST_F(MessagesTest, CursorKinds) {
  const pf::CursorHandle arrow = pf::load_system_cursor(pf::IDC_ARROW);
  auto shape = [] { return pf::cursor_shape(pf::current_cursor()); };
  set_cursor_kind(1);
  EXPECT_EQ(shape(), pf::CursorShape::ibeam);
  // Kind 12 remembers the current cursor and kind 13 brings it back, even with the hour-glass and
  // the lock shown in between.
  set_cursor_kind(12);  // save the I-beam
  set_cursor_kind(2);
  EXPECT_EQ(shape(), pf::CursorShape::hourglass);
  set_cursor_kind(3);
  EXPECT_EQ(pf::cursor_name(pf::current_cursor()), "LOCK");
  set_cursor_kind(13);
  EXPECT_EQ(shape(), pf::CursorShape::ibeam);
  set_cursor_kind(10);
  EXPECT_EQ(pf::current_cursor(), arrow);

  // The arrow already current: kind 10 does nothing, kind 11 puts it up again.
  pf::set_cursor(pf::load_system_cursor(pf::IDC_SIZE));
  // The platform's cursor was changed behind the library's back. Kind 10 compares with the cursor
  // the library last chose, still the arrow, and so leaves the size cursor alone.
  set_cursor_kind(10);
  EXPECT_EQ(shape(), pf::CursorShape::size);
  set_cursor_kind(11);
  EXPECT_EQ(pf::current_cursor(), arrow);

  // Over another program's window the cursor is chosen but not shown until kind 11.
  pf::set_pointer_over_program(false);
  // The hour-glass is remembered although the arrow stays on screen; kind 11 below puts it up once
  // the pointer is back.
  set_cursor_kind(2);
  EXPECT_EQ(pf::current_cursor(), arrow);
  pf::set_pointer_over_program(true);
  set_cursor_kind(11);
  EXPECT_EQ(shape(), pf::CursorShape::hourglass);
  for (int other : {0, 4, 5, 9, 99}) set_cursor_kind(other);
  EXPECT_EQ(shape(), pf::CursorShape::hourglass);
}

TEST_F(MessagesTest, LockCursorFallsBackToTheCross) {
  // With no program cursors to load, LOCK cannot be found and kind 3 has to use a system shape.
  pf::set_program_cursor_names({});
  set_cursor_kind(3);
  EXPECT_EQ(pf::cursor_shape(pf::current_cursor()), pf::CursorShape::cross);
}

TEST_F(MessagesTest, VisibilityWithoutAMouse) {
  // Without a mouse the cursor is visible just for the wait kinds 2 and 3. Kinds 0 and 4 hide it,
  // and 5 shows it again if the current kind is a wait: 2, 4, 5 ends visible, while 1, 5 stays
  // hidden.
  struct Case {
    std::vector<int> kinds;
    bool visible;
  };
  const Case cases[] = {
      {{}, false},       {{2}, true},        {{3}, true},       {{1}, false},       {{2, 1}, false},
      {{2, 0}, false},   {{3, 4}, false},    {{2, 5}, true},    {{2, 4, 5}, true},  {{1, 5}, false},
      {{2, 10}, true},   {{2, 10, 4, 5}, false},                // after the arrow 5 finds no wait
      {{2, 3, 2, 1}, false},                                      // shows never pile up
      {{2, 12, 10, 13, 0, 5}, true},                              // the restored hour-glass is a wait kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kinds " << ::testing::PrintToString(c.kinds));
    reset_messages_state();
    pf::reset_cursor_state();
    // The mouse is removed after the cursor reset because that reset brings it back, which the
    // check after the loop relies on.
    pf::set_mouse_present(false);
    for (int k : c.kinds) set_cursor_kind(k);
    EXPECT_EQ(pf::cursor_visible(), c.visible);
    // Showing the cursor raises a counter. Were it raised by each of 2, 3 and 2, a single hide
    // could not bring it below 0 and the cursor would stay visible.
    EXPECT_LE(pf::cursor_display_count(), 0);
  }
  // With a mouse the kinds never touch visibility.
  reset_messages_state();
  pf::reset_cursor_state();
  for (int k : {0, 1, 2, 3, 4, 5}) set_cursor_kind(k);
  EXPECT_EQ(pf::cursor_display_count(), 0);
}

TEST(FieldTypes, Kinds) {
  // The result has two halves: twice the type in the upper 16 bits and its kind in the lower. Type
  // 7 gives 14 and 3, that is 0x000E0003.
  const int kinds[15] = {0, 1, 2, 3, 4, 5, 6, 3, 0, 1, 1, 3, 1, 5, 14};
  for (int type = 0; type <= 14; ++type)
    EXPECT_EQ(field_type_kind(type), static_cast<std::uint32_t>(type * 2) << 16 | static_cast<std::uint32_t>(kinds[type]))
        << type;
  // Types outside 0 to 14 come back in both halves undoubled, so 200 gives 0x00C8 twice and -1
  // sets all the bits.
  EXPECT_EQ(field_type_kind(15), 0x000F000Fu);
  EXPECT_EQ(field_type_kind(200), 0x00C800C8u);
  EXPECT_EQ(field_type_kind(-1), 0xFFFFFFFFu);
}

TEST(FieldTypes, Classes) {
  // Row n lists the types in class n. Membership does not work both ways: type 13 is in class 8,
  // but type 8 is not in class 13.
  const std::vector<std::vector<int>> members = {
      {0, 5, 8, 13}, {1, 9, 10, 12}, {2}, {3, 7, 11}, {1, 4, 9, 10, 12}, {5, 13}, {6}, {7},
      {8, 13},       {9},            {10}, {11},      {4, 12},           {13},    {14},
  };
  for (int cls = 0; cls <= 14; ++cls)
    for (int type = -1; type <= 15; ++type) {
      bool expected = std::find(members[cls].begin(), members[cls].end(), type) != members[cls].end();
      EXPECT_EQ(field_type_in_class(type, cls), expected) << "type " << type << " class " << cls;
    }
  EXPECT_TRUE(field_type_in_class(13, 8));
  EXPECT_FALSE(field_type_in_class(8, 5));
  // Above 14 a class holds just the type with its own number.
  EXPECT_TRUE(field_type_in_class(40, 40));
  EXPECT_FALSE(field_type_in_class(41, 40));
}

TEST(RealSign, ToleranceUpToNineDecimals) {
  // With up to 9 places, anything within 1e-12 of zero counts as 0: 1e-12 gives 0 and 2e-12 gives
  // 1. From 10 places on there is no tolerance, so even 1e-300 has a sign.
  struct Case {
    double value;
    int places;
    int expected;
  };
  const Case cases[] = {
      {0.0000000000005, 2, 0},  {0.0000000000005, 12, 1}, {-0.0000000000005, 9, 0}, {-0.0000000000005, 10, -1},
      {1e-12, 9, 0},            {-1e-12, 0, 0},           {2e-12, 9, 1},            {1e-11, 2, 1},
      {0.0, 2, 0},              {-0.0, 12, 0},            {-3.0, 0, -1},            {123.0, 20, 1},
      {1e-300, 24, 1},          {-std::numeric_limits<double>::infinity(), 2, -1},
  };
  for (auto [v, d, e] : cases) EXPECT_EQ(real_sign(v, d), e) << v << " with " << d << " places";
}

TEST(ScaleByPowerOfTen, Table) {
  // The power is a minus b, and b may be negative: 5 and -2 multiply by 10^7.
  struct Case {
    double value;
    int a, b;
    double expected;
  };
  const Case cases[] = {
      {1.5, 3, 0, 1500.0},        {1.5, 0, 3, 0.0015},        {2.0, 13, 0, 2e13},     {3.0, 5, -2, 3e7},
      {7.0, 2, 2, 7.0},           {0.0, 30, 0, 0.0},          {-4.0, 0, 1, -0.4},     {1.0, 6, 0, 1e6},
      {12345.0, 0, 20, 12345.0 / 1e6 / 1e6 / 1e6 / 100.0},
  };
  for (auto [v, a, b, e] : cases) {
    double x = v;
    scale_by_power_of_ten(x, a, b);
    EXPECT_DOUBLE_EQ(x, e) << v << " by 10^(" << a << " - " << b << ")";
  }
  // The steps are those of the table: 10^13 as 10^6 · 10^6 · 10, exactly.
  double x = 3.0;
  scale_by_power_of_ten(x, 13, 0);
  // Compared exactly, unlike the table above, because another order of multiplications could round
  // differently in the last bits.
  EXPECT_EQ(x, 3.0 * 1e6 * 1e6 * 10.0);
}

TEST(ScaleByPowerOfTen, HugePowersEndInInfinityOrZeroAtOnce) {
  double up = 1.0;
  // The difference of these two is 4294967295, too large for an int. Working through it in steps
  // of 10^6 would take some 700 million rounds, so the result has to be settled early.
  scale_by_power_of_ten(up, INT_MAX, INT_MIN);
  EXPECT_TRUE(std::isinf(up));
  double down = -1.0;
  scale_by_power_of_ten(down, INT_MIN, INT_MAX);
  EXPECT_EQ(down, 0.0);
  // The zero keeps the sign of the value it came from.
  EXPECT_TRUE(std::signbit(down));
}

TEST_F(MessagesTest, SmallFlagsAndQueries) {
  EXPECT_FALSE(main_file_has_record());
  // The answer follows the service's current record at the time of the call; nothing has to be
  // refreshed in between.
  z5::testing::test_services().current_record.has_record = true;
  EXPECT_TRUE(main_file_has_record());
  EXPECT_FALSE(runtime_mode());
  set_runtime_mode();
  EXPECT_TRUE(runtime_mode());
  // Runtime mode is part of the messages state, so this reset clears it as well.
  reset_messages_state();
  EXPECT_FALSE(runtime_mode());
}

}  // namespace
}  // namespace z5::support
