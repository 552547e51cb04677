/*
 * Tests calendar arithmetic and the switch between the real clock and a virtual one that moves
 * only when told to. use_virtual_clock sets the start time and optionally the millisecond counter,
 * and advancing or sleeping then moves both the date and the ticks. The chosen clock is shared
 * state, so the fixture resets it after each test.
 */
#include "platform/os/clock.h"

#include <gtest/gtest.h>

namespace z5::platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_clock_state(); }
};

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hs = 0) {
  DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.hundredths = hs;
  t.weekday = -1;  // recomputed
  return t;
}

// The weekday is passed separately because at() leaves -1 in the expected value.
void expect_time(const DateTime& t, const DateTime& e, int weekday) {
  EXPECT_EQ(t.year, e.year);
  EXPECT_EQ(t.month, e.month);
  EXPECT_EQ(t.day, e.day);
  EXPECT_EQ(t.hour, e.hour);
  EXPECT_EQ(t.minute, e.minute);
  EXPECT_EQ(t.second, e.second);
  EXPECT_EQ(t.hundredths, e.hundredths);
  EXPECT_EQ(t.weekday, weekday);
}

TEST(Weekday, KnownDates) {
  struct Case {
    int y, m, d, weekday;
  };
  // Sunday is 0. 2000 has a 29 February but 2100 has none, so 1 March 2100 is a Monday; counting a
  // leap day there would give Tuesday.
  const Case cases[] = {{1980, 1, 1, 2}, {1970, 1, 1, 4}, {2000, 2, 29, 2}, {2023, 12, 31, 0},
                        {1999, 12, 31, 5}, {2100, 3, 1, 1}, {1900, 1, 1, 1}};
  for (auto [y, m, d, w] : cases) EXPECT_EQ(weekday_of(y, m, d), w) << y << "-" << m << "-" << d;
}

TEST_F(ClockTest, VirtualClockCarriesAcrossEveryField) {
  // Ten milliseconds make one hundredth, so 23:59:59.99 plus 10 ms carries through to the next
  // day, while 5 ms leaves the reading unchanged.
  struct Case {
    DateTime start;
    std::uint64_t advance_ms;
    DateTime expected;
    int weekday;
  };
  const Case cases[] = {
      {at(2024, 2, 28, 23, 59, 59, 99), 10, at(2024, 2, 29), 4},        // leap day
      {at(2023, 2, 28, 23, 59, 59, 99), 10, at(2023, 3, 1), 3},         // no leap day
      {at(1999, 12, 31, 23, 59, 59), 1000, at(2000, 1, 1), 6},          // new year
      {at(2024, 6, 30, 12, 0, 0, 50), 5, at(2024, 6, 30, 12, 0, 0, 50), 0},  // below a hundredth
      {at(2024, 1, 1), 86'400'000ull * 366, at(2025, 1, 1), 3},
  };
  for (const auto& c : cases) {
    use_virtual_clock(c.start);
    advance_virtual_clock(c.advance_ms);
    expect_time(local_now(), c.expected, c.weekday);
  }
}

TEST_F(ClockTest, SleepAdvancesTheVirtualClockAndTicksWrapAt32Bits) {
  use_virtual_clock(at(2024, 5, 1, 8), 0xFFFF'FFF0ull);
  EXPECT_TRUE(virtual_clock_active());
  EXPECT_EQ(tick_count(), 0xFFFF'FFF0u);
  sleep_ms(0x20);  // returns at once
  // 0xFFFFFFF0 + 0x20 = 0x100000010. The 64-bit counter keeps the carry, and tick_count returns
  // just the low 32 bits, 0x10.
  EXPECT_EQ(monotonic_ms(), 0x1'0000'0010ull);
  EXPECT_EQ(tick_count(), 0x10u);
  // The 32 ms slept show as 3 hundredths; the remaining 2 ms are below the resolution.
  expect_time(local_now(), at(2024, 5, 1, 8, 0, 0, 3), 3);
}

TEST_F(ClockTest, RealClockIsSaneAndResetLeavesTheVirtualOne) {
  use_virtual_clock(at(1990, 1, 1));
  reset_clock_state();
  EXPECT_FALSE(virtual_clock_active());
  DateTime t = local_now();
  // The virtual clock stood at 1990, so a recent year shows that the reset took effect.
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  EXPECT_TRUE(t.hundredths >= 0 && t.hundredths <= 99);
  EXPECT_EQ(t.weekday, weekday_of(t.year, t.month, t.day));
  std::uint64_t a = monotonic_ms();
  sleep_ms(2);
  EXPECT_GE(monotonic_ms(), a + 2);
}

}  // namespace
}  // namespace z5::platform
