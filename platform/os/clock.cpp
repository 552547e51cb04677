/*
 * Supplies the date, the time of day, elapsed milliseconds and sleeping from one of two sources,
 * picked at each call by a flag in one process-wide state. With the flag off, the calls go to the
 * POSIX clocks and nanosleep. With it on, they use two counters, local time and ticks, which
 * use_virtual_clock sets and advance_virtual_clock moves together. Calendar arithmetic goes
 * through day counts from 1970-01-01.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>

namespace z5::platform {
namespace {

struct ClockState {
  bool virtual_clock = false;
  // The virtual local time, as milliseconds since 1970-01-01 00:00 of a clock without zones.
  std::int64_t virtual_local_ms = 0;
  std::uint64_t virtual_ticks = 0;
};

ClockState& state() {
  static ClockState s;
  return s;
}

std::int64_t days_from_civil(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))))
      .time_since_epoch()
      .count();
}

DateTime from_local_ms(std::int64_t ms) {
  using namespace std::chrono;
  // Rounds the day down, also before 1970, so that in_day stays within 0 to 86,399,999. For ms =
  // -1 the day is -1 and in_day is 86,399,999, which is 31 December 1969 at 23:59:59.99; plain
  // division would give day 0 and a negative time.
  std::int64_t days = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
  std::int64_t in_day = ms - days * 86'400'000;
  year_month_day ymd{sys_days(std::chrono::days(days))};
  DateTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(in_day / 3'600'000);
  t.minute = static_cast<int>(in_day / 60'000 % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.hundredths = static_cast<int>(in_day % 1000 / 10);
  t.weekday = weekday_of(t.year, t.month, t.day);
  return t;
}

}  // namespace

int weekday_of(int year, int month, int day) {
  // 1970-01-01 was a Thursday.
  std::int64_t d = days_from_civil(year, month, day);
  // The remainder of a negative day count is lifted by 7 before the Thursday offset is added: day
  // 0 gives 4, and day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  return static_cast<int>(((d % 7) + 7 + 4) % 7);
}

DateTime local_now() {
  auto& s = state();
  if (s.virtual_clock) return from_local_ms(s.virtual_local_ms);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  DateTime t;
  t.year = lt.tm_year + 1900;
  t.month = lt.tm_mon + 1;
  t.day = lt.tm_mday;
  t.hour = lt.tm_hour;
  t.minute = lt.tm_min;
  t.second = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second shows as :59
  t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  t.weekday = lt.tm_wday;
  return t;
}

std::uint64_t monotonic_ms() {
  auto& s = state();
  if (s.virtual_clock) return s.virtual_ticks;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

std::uint32_t tick_count() { return static_cast<std::uint32_t>(monotonic_ms()); }

void sleep_ms(std::uint32_t ms) {
  if (state().virtual_clock) {
    advance_virtual_clock(ms);
    return;
  }
  // tv_nsec must stay below one billion, so 1500 ms becomes 1 s and 500,000,000 ns. When a signal
  // ends nanosleep early, rem holds the time still to wait.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void use_virtual_clock(const DateTime& start, std::uint64_t start_ms) {
  auto& s = state();
  s.virtual_clock = true;
  s.virtual_local_ms = days_from_civil(start.year, start.month, start.day) * 86'400'000 +
                       static_cast<std::int64_t>(start.hour) * 3'600'000 + start.minute * 60'000 +
                       start.second * 1000 + start.hundredths * 10;
  s.virtual_ticks = start_ms;
}

void advance_virtual_clock(std::uint64_t ms) {
  auto& s = state();
  s.virtual_local_ms += static_cast<std::int64_t>(ms);
  s.virtual_ticks += ms;
}

bool virtual_clock_active() { return state().virtual_clock; }

void reset_clock_state() { state() = ClockState{}; }

}  // namespace z5::platform
