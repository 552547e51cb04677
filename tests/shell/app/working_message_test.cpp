/*
 * Exercises the working message, the window shown during long operations, together with the check
 * that lets a user interrupt them. Tests queue input or posted messages and then call
 * check_interruption, which takes them off the queue and reports whether the operation should
 * stop. Time comes from a virtual clock, so steps and the indicator's half seconds are exact. A
 * pending Ctrl+Break and the running count outlive a single call, so the order of presses and
 * checks within a test matters.
 */
#include <functional>
#include <vector>

#include "core/support/texts.h"
#include "platform/os/clock.h"
#include "platform/ui/input.h"
#include "tests/shell/app/shell_fixture.h"

namespace z5::shell::test {
namespace {

class WorkingMessageTest : public ShellTest {
 protected:
  // The text is not a parameter of the opening call: it goes through the shared text buffer, so it
  // must be stored first. A double slash in it becomes a line break, and the 1 and 2 come back as
  // the tag 0x00010002. A failed ASSERT here leaves only this helper, not the calling test.
  void open(WorkingSize size, CancelButton cancel, RecordCount count, std::string text = "Sorting//records") {
    support::string_to_text_buffer(text);
    open_working_message(size, WorkingPlace::above_main_bottom, cancel, count, 1, 2, 0);
    ASSERT_TRUE(working_message_open());
  }
  pf::WindowHandle item(std::uint16_t id) { return pf::get_dlg_item(working_message_window(), id); }
  // A long operation: checks between steps while the virtual clock moves on. Returns the step
  // at which it was interrupted, or -1.
  int long_loop(unsigned flags, int steps = 500) {
    // The count goes up before the check, so a loop stopped at step i has counted i + 1 records.
    // Ten clock units pass per step: input scheduled for 1000 is due in the hundredth step, where
    // i is 99.
    for (int i = 0; i < steps; ++i) {
      pf::advance_virtual_clock(10);
      show_working_count(1);
      if (check_interruption(flags)) return i;
    }
    return -1;
  }
};

TEST_F(WorkingMessageTest, CountFieldIsSevenCharactersRightAligned) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, ""}, {5, "      5"}, {1234567, "1234567"}, {12345678, "1234567"}, {-42, "    -42"}};
  // Zero gives an empty field, and a number of more than seven digits keeps its leading ones:
  // 12345678 shows as 1234567.
  for (const auto& [count, text] : cases) EXPECT_EQ(format_working_count(count), text) << count;
}

TEST_F(WorkingMessageTest, BusyDdeMessagesTakeThePrivateNumbers) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {pf::WM_DDE_INITIATE, 1134}, {pf::WM_DDE_TERMINATE, 1135}, {pf::WM_DDE_ADVISE, 1136},
      {pf::WM_DDE_UNADVISE, 1137}, {pf::WM_DDE_ACK, 1138},       {pf::WM_DDE_DATA, 1139},
      {pf::WM_DDE_REQUEST, 1140},  {pf::WM_DDE_POKE, 1141},      {pf::WM_DDE_EXECUTE, 1142},
      {pf::WM_USER, pf::WM_USER}};
  for (const auto& [from, to] : cases) EXPECT_EQ(recode_busy_dde_message(from), to) << from;

  std::vector<std::uint16_t> got;
  handler = [&](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam) -> std::optional<pf::LResult> {
    if (m >= 1134 && m <= 1142) got.push_back(m);
    return std::nullopt;
  };
  // This test opens no working message, and the posted messages still arrive under their private
  // numbers, in the order of posting.
  pf::post_message(main, pf::WM_DDE_EXECUTE, 0, 0);
  pf::post_message(main, pf::WM_DDE_UNADVISE, 0, 0);
  check_interruption(0);
  EXPECT_EQ(got, (std::vector<std::uint16_t>{1142, 1137}));
}

TEST_F(WorkingMessageTest, OpensWithTextCancelAndCountNearTheBottomOfTheMainWindow) {
  open(WorkingSize::large, CancelButton::yes, RecordCount::yes);
  const pf::WindowHandle w = working_message_window();
  EXPECT_TRUE(pf::is_window_visible(w));
  EXPECT_FALSE(pf::is_window_enabled(w));
  EXPECT_EQ(pf::get_window_text(item(kWorkingTextItem)), "Sorting\r\nrecords");
  EXPECT_EQ(pf::get_window_text(item(kWorkingCancelItem)), "Cancel");
  ASSERT_NE(item(kWorkingCountItem), 0);
  const pf::Rect c = pf::get_client_rect(main);
  // Window rectangles are in screen coordinates, so the bottom of the client area is converted
  // before comparing; the window ends 10 pixels above it.
  EXPECT_EQ(pf::get_window_rect(w).bottom, pf::client_to_screen(main, {0, c.bottom}).y - 10);
  // Cancel and count side by side, inside the window.
  const pf::Rect cancel = pf::get_window_rect(item(kWorkingCancelItem));
  const pf::Rect count = pf::get_window_rect(item(kWorkingCountItem));
  EXPECT_LE(count.right, cancel.left);
  EXPECT_LE(cancel.right, pf::get_window_rect(w).right);
  EXPECT_EQ(working_message_tag(), 0x00010002u);

  // The calls add up: 12345677 + 1 is 12345678, of which the field shows the first seven digits.
  show_working_count(12345677);
  show_working_count(1);
  EXPECT_EQ(pf::get_window_text(item(kWorkingCountItem)), "1234567");
  close_working_message();
  EXPECT_FALSE(working_message_open());
  EXPECT_FALSE(pf::is_window(w));
}

TEST_F(WorkingMessageTest, EscCtrlBreakAndCancelEachEndALongLoop) {
  struct Case {
    const char* name;
    std::function<void()> input;
  } cases[] = {
      {"Esc", [] { pf::press_key(pf::VK_ESCAPE); }},
      {"Ctrl+Break", [] { pf::press_ctrl_break(); }},
      {"Cancel", [this] { pf::click(item(kWorkingCancelItem), {4, 4}); }},
  };
  for (const Case& c : cases) {
    open(WorkingSize::large, CancelButton::yes, RecordCount::yes);
    pf::schedule_input(1000, c.input);
    // No flag is passed: with a Cancel button on show, Esc and Ctrl+Break interrupt without one.
    // The limits admit step 99, when the input falls due, and the two steps after it.
    const int stopped = long_loop(0);
    EXPECT_GE(stopped, 99) << c.name << " stopped before the input came";
    EXPECT_LE(stopped, 101) << c.name;
    EXPECT_TRUE(working_cancel_is_default()) << c.name;
    EXPECT_TRUE(working_message_open()) << c.name << ": the caller closes it";
    EXPECT_EQ(working_count(), stopped + 1) << c.name;
    close_working_message();
  }
}

TEST_F(WorkingMessageTest, WithoutCancelEscIsSwallowedAndCtrlBreakWaitsForTheFlag) {
  std::vector<std::uint16_t> keys;
  handler = [&](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam) -> std::optional<pf::LResult> {
    if (m == pf::WM_KEYDOWN || m == pf::WM_SYSKEYDOWN || m == pf::WM_CHAR) keys.push_back(m);
    return std::nullopt;
  };
  // Keys go to the focused window, so this makes main the place where a key that got past the
  // check would show up in the handler.
  pf::set_focus(main);
  open(WorkingSize::small, CancelButton::no, RecordCount::no);
  pf::press_key(pf::VK_ESCAPE);
  pf::press_key('A');
  EXPECT_FALSE(check_interruption(0));
  EXPECT_TRUE(keys.empty()) << "input reached a window during the check";

  // Without the flag the break is kept, not dropped: it survives two checks and is used up by the
  // first one that passes kBreakCounts.
  pf::press_ctrl_break();
  EXPECT_FALSE(check_interruption(0));
  EXPECT_TRUE(pending_break());
  EXPECT_FALSE(check_interruption(0));
  EXPECT_TRUE(check_interruption(kBreakCounts));
  EXPECT_FALSE(pending_break());
  EXPECT_FALSE(check_interruption(kBreakCounts));
  // With the flag Ctrl+Break interrupts at once.
  pf::press_ctrl_break();
  EXPECT_TRUE(check_interruption(kBreakCounts));
  // Through support's upcall, as the lock waits ask.
  pf::press_ctrl_break();
  EXPECT_TRUE(support::interruption_requested());
  // The searches' and sorts' flag lets Esc interrupt without a Cancel button, with the
  // working message open or not.
  pf::press_key(pf::VK_ESCAPE);
  EXPECT_TRUE(check_interruption(kEscapeCounts));
  EXPECT_FALSE(check_interruption(kEscapeCounts)) << "one Esc, one interruption";
  close_working_message();
  pf::press_key(pf::VK_ESCAPE);
  EXPECT_FALSE(check_interruption(kBreakCounts));
  pf::press_key(pf::VK_ESCAPE);
  EXPECT_TRUE(check_interruption(kBreakCounts | kEscapeCounts));
  EXPECT_TRUE(keys.empty()) << "input reached a window during the check";
}

TEST_F(WorkingMessageTest, APressOnCancelReleasedOutsideDoesNotInterrupt) {
  open(WorkingSize::large, CancelButton::yes, RecordCount::no);
  pf::mouse_down(item(kWorkingCancelItem), {4, 4});
  EXPECT_FALSE(check_interruption(0));
  pf::mouse_up(main, {5, 5});
  EXPECT_FALSE(check_interruption(0));
  // A press outside released on Cancel in the same check is swallowed too, yet interrupts.
  pf::mouse_down(main, {5, 5});
  pf::mouse_up(item(kWorkingCancelItem), {4, 4});
  EXPECT_TRUE(check_interruption(0));
}

TEST_F(WorkingMessageTest, TheIndicatorFlipsAtMostTwiceASecond) {
  open(WorkingSize::large, CancelButton::no, RecordCount::no);
  // The clock stands still here, so the number of checks cannot move the indicator. It flips at
  // 490 + 10 = 500, and the second check at that same moment does not flip it back.
  for (int i = 0; i < 100; ++i) check_interruption(0);
  EXPECT_EQ(working_indicator_phase(), 0);
  pf::advance_virtual_clock(490);
  check_interruption(0);
  EXPECT_EQ(working_indicator_phase(), 0);
  pf::advance_virtual_clock(10);
  check_interruption(0);
  check_interruption(0);
  EXPECT_EQ(working_indicator_phase(), 1);
  pf::advance_virtual_clock(500);
  check_interruption(0);
  EXPECT_EQ(working_indicator_phase(), 0);
}

TEST_F(WorkingMessageTest, OtherMessagesAreDispatchedDuringTheCheck) {
  int seen = 0;
  handler = [&](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam) -> std::optional<pf::LResult> {
    if (m == pf::WM_USER + 7) ++seen;
    return std::nullopt;
  };
  pf::post_message(main, pf::WM_USER + 7, 0, 0);
  EXPECT_FALSE(check_interruption(0));
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(pf::queue_has_messages());
}

TEST_F(WorkingMessageTest, AFatalErrorDuringTheLoopReachesTheRecoveryPoint) {
  // The fatal path closes windows through this hook, so the test supplies one that closes the
  // working message. The error is raised after the short loop and makes the run return false.
  fatal_hooks().close_all_windows = [] { close_working_message(); };
  open(WorkingSize::large, CancelButton::yes, RecordCount::no);
  EXPECT_FALSE(run_at_recovery_point([this] {
    long_loop(0, 10);
    support::fatal_error(3);
  }));
  EXPECT_EQ(shown(), std::vector<std::string>{"Environment too complex"});
  EXPECT_FALSE(working_message_open());
}

}  // namespace
}  // namespace z5::shell::test
