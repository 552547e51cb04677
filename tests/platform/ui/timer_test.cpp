/*
 * Checks timers by moving a virtual clock and looking at which WM_TIMER messages reached the
 * fixture's log or which timer procedures ran. After advance_clock the due messages are already in
 * the log without another pump, while advance_virtual_clock only moves time and leaves delivery to
 * a later pump or peek. The log keeps growing through a test, so an expected list includes earlier
 * firings unless the log was cleared.
 */
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

class TimerTest : public WindowFixture {
 protected:
  std::vector<WParam> timer_ids(WindowHandle h) const {
    std::vector<WParam> ids;
    for (const auto& e : log)
      if (e.hwnd == h && e.message == WM_TIMER) ids.push_back(e.wparam);
    return ids;
  }
};

TEST_F(TimerTest, WindowTimersFireOnTheVirtualClock) {
  WindowHandle w = top();
  pump_until_idle();
  ASSERT_EQ(set_timer(w, 1, 1000), 1);
  ASSERT_EQ(set_timer(w, 2, 8000), 2);
  advance_clock(999);
  EXPECT_TRUE(timer_ids(w).empty());
  advance_clock(1);
  EXPECT_EQ(timer_ids(w), std::vector<WParam>{1});
  advance_clock(6999);
  // The clock stands at 1,000 + 6,999 = 7,999, so timer 1 has fired at 1,000 to 7,000: seven
  // entries, the first one included.
  EXPECT_EQ(timer_ids(w), (std::vector<WParam>(7, 1)));
  log.clear();
  advance_clock(1);  // both due at 8,000
  EXPECT_EQ(timer_ids(w), (std::vector<WParam>{1, 2}));
}

TEST_F(TimerTest, MissedIntervalsDoNotPileUpAndTheNextCountsFromTheMessage) {
  WindowHandle w = top();
  pump_until_idle();
  set_timer(w, 3, 100);
  advance_virtual_clock(1050);  // ten intervals pass without anybody looking
  EXPECT_EQ(pump_until_idle(), 1);
  EXPECT_EQ(timer_ids(w).size(), 1u);
  // Taking the message at 1,050 restarted the interval, so the next one is due at 1,150 and not at
  // 1,100.
  advance_virtual_clock(99);
  EXPECT_EQ(pump_until_idle(), 0);
  advance_virtual_clock(1);
  EXPECT_EQ(pump_until_idle(), 1);
}

TEST_F(TimerTest, SettingAgainRestartsAndKillingStops) {
  WindowHandle w = top();
  pump_until_idle();
  set_timer(w, 1, 500);
  advance_clock(400);
  set_timer(w, 1, 500);  // restarts: due 500 from now
  advance_clock(400);
  // 800 after the first call, but only 400 after the restart.
  EXPECT_TRUE(timer_ids(w).empty());
  advance_clock(100);
  EXPECT_EQ(timer_ids(w).size(), 1u);
  EXPECT_TRUE(kill_timer(w, 1));
  EXPECT_FALSE(kill_timer(w, 1));
  advance_clock(5000);
  EXPECT_EQ(timer_ids(w).size(), 1u);
  // A queued-but-not-taken timer message goes with its timer.
  set_timer(w, 4, 10);
  advance_virtual_clock(20);
  Message m;
  // PM_NOREMOVE leaves the message where it is, so the second peek would find it again if killing
  // the timer had not dropped it.
  ASSERT_TRUE(peek_message(m, 0, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  kill_timer(w, 4);
  EXPECT_FALSE(peek_message(m, 0, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

TEST_F(TimerTest, ProceduresRunInsteadOfTheWindowAndMayKillThemselves) {
  WindowHandle w = top();
  pump_until_idle();
  std::vector<std::pair<WindowHandle, std::uint16_t>> calls;
  int own_calls = 0;
  const std::uint16_t free_id = set_timer(0, 0, 1000, [&](WindowHandle h, std::uint16_t msg, std::uint16_t id, std::uint32_t) {
    EXPECT_EQ(msg, WM_TIMER);
    calls.emplace_back(h, id);
    // The third call comes at 3,000, so nothing from this timer follows at 4,000 or 5,000.
    if (++own_calls == 3) kill_timer(0, id);
  });
  ASSERT_NE(free_id, 0);
  EXPECT_EQ(set_timer(0, 0, 1000, {}), 0);  // a window-less timer needs a procedure
  set_timer(w, 9, 1500, [&](WindowHandle h, std::uint16_t, std::uint16_t id, std::uint32_t) { calls.emplace_back(h, id); });
  advance_clock(5000);
  EXPECT_EQ(calls, (std::vector<std::pair<WindowHandle, std::uint16_t>>{
                       // 1,000, 1,500, 2,000, then both due at 3,000 (the older first), 4,500
                       {0, free_id}, {w, 9}, {0, free_id}, {0, free_id}, {w, 9}, {w, 9}}));
  EXPECT_TRUE(timer_ids(w).empty());  // the window procedure never saw them
}

TEST_F(TimerTest, TimersGoWithTheirWindowAndThereAreOnlySoMany) {
  WindowHandle w = top();
  set_timer(w, 1, 100);
  set_timer(w, 2, 100);
  EXPECT_EQ(timer_count(), 2u);
  destroy_window(w);
  EXPECT_EQ(timer_count(), 0u);
  EXPECT_EQ(set_timer(w, 1, 100), 0);  // no such window
  WindowHandle v = top();
  set_timer_limit(1);
  // The timers of w went with it, so this one takes the only place.
  EXPECT_EQ(set_timer(v, 3, 8000), 3);
  EXPECT_EQ(set_timer(v, 4, 8000), 0);
  EXPECT_EQ(set_timer(v, 3, 100), 3);  // the same timer again needs no new one
}

}  // namespace
}  // namespace z5::platform
