// Time. Everything in the system reads the date, the time and elapsed milliseconds through
// here, so tests can replace the real clock with a virtual one they set and advance.
#pragma once

#include <cstdint>

namespace z5::platform {

struct DateTime {
  int year = 1980;      // four digits
  int month = 1;        // 1-12
  int day = 1;          // 1-31
  int hour = 0;         // 0-23
  int minute = 0;
  int second = 0;
  int hundredths = 0;   // 0-99
  int weekday = 2;      // 0 = Sunday ... 6 = Saturday, as DOS counts (1 January 1980 was a Tuesday)
};

// The local date and time.
DateTime local_now();
// Milliseconds from an arbitrary start, never going back (wall-clock changes do not move it).
std::uint64_t monotonic_ms();
// The same cut to 32 bits, as Windows' tick count (wraps after about 49.7 days).
std::uint32_t tick_count();
// Waits; under the virtual clock it advances the clock instead and returns at once.
void sleep_ms(std::uint32_t ms);

// ---- Virtual clock (tests) ----

// Switches to a virtual clock that shows `start` (its weekday is recomputed) and whose
// millisecond counter reads `start_ms`; both move only with advance_virtual_clock / sleep_ms.
void use_virtual_clock(const DateTime& start, std::uint64_t start_ms = 0);
void advance_virtual_clock(std::uint64_t ms);
bool virtual_clock_active();
// Back to the real clock.
void reset_clock_state();

// 0 = Sunday for a date of the Gregorian calendar.
int weekday_of(int year, int month, int day);

}  // namespace z5::platform
