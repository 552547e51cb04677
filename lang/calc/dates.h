// Dates and times: day numbers, month lengths, date pictures and the reading of typed dates
// and times.
//
// A day number counts the days after 31 December 1900 in the Gregorian calendar, carried
// backwards without a break, so dates before 1900 have negative numbers and every division
// here rounds towards minus infinity. A time as a number is the minutes after midnight.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/calc/working_value.h"

namespace z5::calc {

inline constexpr std::int32_t kEmptyDayNumber = -10'000'000;
// Day numbers beyond these limits are the empty date and 31 December 9999.
inline constexpr double kLowestDayNumber = -9'999'999;
inline constexpr double kHighestDayNumber = 9'999'999;
inline constexpr int kLastYear = 9999;
// A picture is copied at most this long before its codes are replaced.
inline constexpr std::size_t kMaxPictureCopy = 80;

inline constexpr std::string_view kDefaultDatePicture = "m D Y";

// The national words read from the string table at start-up.
struct NationalTexts {
  std::string yes = "YES";  // at most 5 characters
  std::string no = "NO";
  std::string month_letters = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";  // three a month
};
NationalTexts& national_texts();
// Reads texts 700, 701 and 702 again (the defaults above where a text is missing).
void load_national_texts();
void reset_dates_state();

// The pictures in force: the special variables #FD and #FT, or "m D Y" and "H:M" while
// they are empty (an empty picture would show every date and time as nothing).
std::string current_date_picture();
std::string current_time_picture();

constexpr bool is_empty_date(const ValueDate& date) { return date.month == 0; }

// 28-31; a month outside 1-12 has 0 days, so no day of it is valid.
int days_in_month(int year, int month);
// The empty date (month 0) gives kEmptyDayNumber.
std::int32_t date_to_day_number(const ValueDate& date);
std::int32_t date_to_day_number(int day, int month, int year);
// Rounds x half to even; below -9,999,999 (or not a number) the empty date, above 9,999,999
// 31 December 9999.
ValueDate day_number_to_date(double x);
// 1 Monday ... 7 Sunday.
int weekday_number(std::int32_t day_number);

// Minutes after midnight; the empty time is 0.
int time_to_minutes(const ValueTime& time);
// Negative minutes count back from midnight (within 500 days); the result is never empty.
ValueTime minutes_to_time(double x);

// The date shown through `picture`; an empty picture means #FD, in which only D, M, Y, C and
// m are codes. The result is cut to `maximum_length`.
std::string format_date_picture(const ValueDate& date, std::string_view picture, int maximum_length);

// A typed date read in the order of #FD, with today's year and month filling parts left out.
// Variant 0 reads two-digit years as 19xx, 1 as 20xx below 80, 2 as 20xx. Gives the status
// (kConversionValid or kConversionNotValid); `date` is empty unless the text is a valid date.
int read_date_text(std::string_view text, int variant, ValueDate& date);
// A typed time in the order of #FT; `time` is empty unless the text is a valid time.
int read_time_text(std::string_view text, ValueTime& time);

}  // namespace z5::calc
