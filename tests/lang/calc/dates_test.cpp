/*
 * Checks conversions between calendar dates, day numbers, weekdays, minutes, pictures and typed
 * text. Tables of cases run through one conversion at a time, while the calendar itself is
 * compared with output piped from Python and with a full round trip. The pictures, national texts
 * and clock are process-wide state rather than arguments, so the fixture resets them around each
 * test and pins the day to 15 June 2024. A test must therefore set its picture before it formats
 * or reads, and the results expected for incomplete dates hold only under that pinned day.
 */
#include "lang/calc/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/support_state.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "platform/os/clock.h"

namespace z5::calc {
namespace {

// "Today" for every reading that fills in missing parts.
constexpr platform::DateTime kToday{2024, 6, 15, 10, 30, 0, 0, 0};

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::reset_support_state();
    reset_working_value_state();
    reset_special_variables_state();
    reset_dates_state();
    // Incomplete dates such as "5" take their month and year from this clock. On the real clock
    // those expectations would change with the day of the run.
    platform::use_virtual_clock(kToday);
  }
  // A clock, picture or set of month letters left behind here would reach later tests in the same
  // process.
  void TearDown() override {
    platform::reset_clock_state();
    reset_special_variables_state();
    reset_dates_state();
  }
  static void set_date_picture(std::string_view picture) { special_variables_state().date_picture = picture; }
  static void set_time_picture(std::string_view picture) { special_variables_state().time_picture = picture; }
};

// Nothing is checked, so tests can also build impossible dates such as month 15. The casts wrap
// negative or oversized values into 16 bits.
ValueDate dmy(int d, int m, int y) {
  return ValueDate{static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(y)};
}

std::string show(const ValueDate& d) {
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

std::string show(const ValueTime& t) {
  // The hour is stored plus one, which keeps midnight apart from no time at all: {1, 0} prints as
  // "0:0" and {13, 34} as "12:34". The empty test has to come before the subtraction.
  if (t.empty()) return "empty";
  return std::to_string(t.hour_plus_one - 1) + ":" + std::to_string(t.minute);
}

// ---- Day numbers against an independent calendar ----

// Python's datetime is a proleptic Gregorian calendar written by other hands; every day from
// 1600 to 2400 and a sample of the years 1-9999 must agree with it in day number, weekday
// and month length, both ways.
TEST_F(DatesTest, DayNumbersAndWeekdaysAgreeWithPythonDatetime) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not installed: the calendar cannot be checked against datetime";
  }
  // Every third day from 1600 to 2400 (all weekdays, all month ends in time), every day of
  // the years around the century leaps, and every 97th day of the years 1-9999.
  const char* script = R"(python3 -c '
import datetime, calendar
o0 = datetime.date(1900, 12, 31).toordinal()
ords = set(range(datetime.date(1600, 1, 1).toordinal(), datetime.date(2400, 12, 31).toordinal() + 1, 3))
for y in (1600, 1700, 1800, 1900, 2000, 2100, 2400):
    ords.update(range(datetime.date(y - 1, 1, 1).toordinal(), datetime.date(y, 12, 31).toordinal() + 1))
ords.update(range(1, datetime.date(9999, 12, 31).toordinal() + 1, 97))
ords.add(datetime.date(9999, 12, 31).toordinal())
out = []
for o in sorted(ords):
    d = datetime.date.fromordinal(o)
    out.append(f"D {d.year} {d.month} {d.day} {o - o0} {d.isoweekday()}")
for y in list(range(1, 10000, 7)) + list(range(1596, 2405)):
    for m in range(1, 13):
        out.append(f"M {y} {m} {calendar.monthrange(y, m)[1]}")
print("\n".join(out))
')";
  // The script prints two kinds of line. "D" carries year, month, day, day number and ISO weekday,
  // with 31 December 1900 as day 0 and Monday as 1. "M" carries year, month and month length.
  FILE* pipe = popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  // Drains the pipe to its end before pclose, because the script writes far more than one buffer
  // and must be able to finish writing.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // A script that died halfway would leave a shorter list that could still agree line by line, so
  // its exit status is checked before the output is used.
  ASSERT_EQ(pclose(pipe), 0) << "python3 failed";

  std::istringstream in(output);
  std::string tag;
  int days = 0;
  int months = 0;
  int failures = 0;
  // Stops after 20 failures, since one error in the calendar arithmetic could otherwise report
  // many thousands of days.
  while (in >> tag && failures < 20) {
    if (tag == "D") {
      int y, m, d, n, w;
      in >> y >> m >> d >> n >> w;
      ++days;
      const ValueDate date = dmy(d, m, y);
      // The weekday is computed from Python's number, not from the number under test, so a wrong
      // day number and a wrong weekday show up as separate faults in the message.
      if (date_to_day_number(date) != n || weekday_number(n) != w || day_number_to_date(n) != date) {
        ++failures;
        ADD_FAILURE() << show(date) << ": day number " << date_to_day_number(date) << " (python " << n
                      << "), weekday " << weekday_number(n) << " (python " << w << "), back "
                      << show(day_number_to_date(n));
      }
      // The script lists each day of these three years, so the weekday digit of the picture code
      // is compared over whole years without formatting the complete sample.
      if (y == 1600 || y == 1899 || y == 2400) {
        if (format_date_picture(date, "W", 10) != std::to_string(w)) ++failures, ADD_FAILURE() << show(date);
      }
    } else {
      int y, m, length;
      in >> y >> m >> length;
      ++months;
      if (days_in_month(y, m) != length) {
        ++failures;
        ADD_FAILURE() << y << "-" << m << ": " << days_in_month(y, m) << " days, python " << length;
      }
    }
  }
  // The floors catch a list that came out empty or short, which the loop would pass without
  // complaint. The month lines cover 1429 sampled years plus 809 consecutive ones, so 2238 * 12 =
  // 26,856 are expected.
  EXPECT_GT(days, 130'000);
  EXPECT_GT(months, 25'000);
}

// Every day of the calendar turns into a date and back into the same number.
TEST_F(DatesTest, EveryDayNumberRoundTrips) {
  const std::int32_t first = date_to_day_number(1, 1, 1);
  const std::int32_t last = date_to_day_number(31, 12, 9999);
  ValueDate previous{};
  int failures = 0;
  for (std::int32_t n = first; n <= last && failures < 10; ++n) {
    const ValueDate d = day_number_to_date(n);
    // The round trip alone would not rule out an impossible date that happens to convert back to
    // the same number, so day and month are also held to their ranges. Comparing with the previous
    // date shows that neighbouring numbers give different days.
    const bool ok = d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month) &&
                    date_to_day_number(d) == n && !(d == previous);
    if (!ok) ++failures, ADD_FAILURE() << n << " -> " << show(d);
    previous = d;
  }
}

TEST_F(DatesTest, FixedDayNumbers) {
  struct Case {
    ValueDate date;
    std::int32_t number;
  };
  // Day 0 is 31 December 1900 and earlier days are negative. The pair -306 and -305 puts 28
  // February 1900 next to 1 March, as 1900 has no leap day, while 1 January 2000 plus 59 days is
  // 29 February: 36160 + 59 = 36219.
  const Case cases[] = {
      {dmy(31, 12, 1900), 0},      {dmy(1, 1, 1901), 1},       {dmy(1, 1, 1900), -364},
      {dmy(1, 1, 2000), 36160},    {dmy(5, 3, 1991), 32936},   {dmy(29, 2, 2000), 36219},
      {dmy(1, 3, 1900), -305},     {dmy(28, 2, 1900), -306},   {dmy(31, 12, 1899), -365},
      {dmy(1, 1, 1600), -109'937}, {dmy(31, 12, 9999), 2'958'099}, {dmy(1, 1, 1), -693'959},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_to_day_number(c.date), c.number) << show(c.date);
    EXPECT_EQ(day_number_to_date(c.number), c.date) << c.number;
  }
  // An empty date has a number of its own instead of 0, because 0 is a real day.
  EXPECT_EQ(date_to_day_number(ValueDate{}), kEmptyDayNumber);
}

TEST_F(DatesTest, DayNumberLimitsAndRounding) {
  struct Case {
    double x;
    ValueDate date;
  };
  // The two ends behave differently: too small a number or NaN gives the empty date, too large a
  // one gives the last day of 9999. The value -9'999'999.5 has -10'000'000 as its even neighbour
  // and is empty too, while -9'999'999 still gives the first day.
  const Case cases[] = {
      {-10'000'000, ValueDate{}},
      {-9'999'999.5, ValueDate{}},
      {-1e300, ValueDate{}},
      {std::numeric_limits<double>::quiet_NaN(), ValueDate{}},
      {-std::numeric_limits<double>::infinity(), ValueDate{}},
      // Within the limits but before the calendar's first day.
      {-9'999'999, dmy(1, 1, 1)},
      {9'999'999, dmy(31, 12, 9999)},
      {1e7, dmy(31, 12, 9999)},
      {std::numeric_limits<double>::infinity(), dmy(31, 12, 9999)},
      // Halves go to the even neighbour.
      {1.5, dmy(2, 1, 1901)},
      {2.5, dmy(2, 1, 1901)},
      {-0.5, dmy(31, 12, 1900)},
      {36159.6, dmy(1, 1, 2000)},
  };
  for (const Case& c : cases) EXPECT_EQ(day_number_to_date(c.x), c.date) << c.x;
}

TEST_F(DatesTest, MonthLengths) {
  struct Case {
    int year, month, days;
  };
  // Century years have a leap day only when 400 divides them, hence 28 days for 1900 and 2100 but
  // 29 for 1600 and 2000. A month outside 1 to 12 has length 0, so a range check against the
  // length rejects it.
  const Case cases[] = {{1991, 1, 31}, {1991, 2, 28}, {1992, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
                        {2100, 2, 28}, {1600, 2, 29}, {1991, 4, 30}, {1991, 12, 31}, {1991, 0, 0},
                        {1991, 13, 0}};
  for (const Case& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// Weekdays of dates whose day number + 420 is negative: a truncating remainder would give 0
// or a negative weekday and a name before "Monday".
TEST_F(DatesTest, WeekdaysBeforeNineteenHundred) {
  struct Case {
    ValueDate date;
    const char* shown;
  };
  // Day 0 was a Monday. 30 October 1899 is day -427, and -427 + 420 = -7 is an exact multiple of
  // seven, so it must be Monday again. 31 December 1899 is day -365, which gives 55, remainder 6,
  // and so the seventh weekday.
  const Case cases[] = {
      {dmy(31, 12, 1899), "7 Sunday"},   {dmy(1, 1, 1800), "3 Wednesday"}, {dmy(14, 7, 1789), "2 Tuesday"},
      {dmy(1, 1, 1600), "6 Saturday"},   {dmy(1, 1, 1), "1 Monday"},       {dmy(30, 10, 1899), "1 Monday"},
      {dmy(5, 3, 1991), "2 Tuesday"},    {dmy(31, 12, 9999), "5 Friday"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date_picture(c.date, "W w", 40), c.shown) << show(c.date);
}

// ---- Times as numbers ----

TEST_F(DatesTest, MinutesToTime) {
  struct Case {
    double x;
    const char* time;
  };
  // Minutes wrap around the day, so -30 is 23:30 and 1440 is midnight, and halves round to the
  // even minute. Beyond -720'000 and 1'439'999 the limit's own time is used: -720'001 gives 0:0,
  // where plain wrapping would give 23:59.
  const Case cases[] = {
      {0, "0:0"},           {754, "12:34"},       {1439, "23:59"},     {1440, "0:0"},
      {2.5, "0:2"},         {3.5, "0:4"},         {-30, "23:30"},      {-1440, "0:0"},
      {-720'000, "0:0"},    {-720'001, "0:0"},    {1'439'999, "23:59"}, {1e12, "23:59"},
      {std::numeric_limits<double>::quiet_NaN(), "0:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(minutes_to_time(c.x)), c.time) << c.x;
  // An empty time and midnight both count as 0 minutes, so the difference is lost once a time has
  // become a number.
  EXPECT_EQ(time_to_minutes(ValueTime{}), 0);
  EXPECT_EQ(time_to_minutes(ValueTime{13, 34}), 754);
  EXPECT_EQ(time_to_minutes(ValueTime{1, 0}), 0);
}

// ---- Date pictures ----

TEST_F(DatesTest, DatePictures) {
  struct Case {
    ValueDate date;
    const char* picture;
    const char* shown;
  };
  // An empty picture falls back on the special variable, here still at its default. Days 11 to 13
  // take "th" although they end in 1, 2 and 3. Inserted names hold letters that are codes
  // themselves, such as the "d" in "Tuesday", which is why the scan must continue after the
  // inserted text.
  const Case cases[] = {
      {dmy(5, 3, 1991), "", "MAR 5 91"},
      {dmy(5, 3, 1991), "w, d n CY", "Tuesday, 5th March 1991"},
      {dmy(22, 3, 1991), "d", "22nd"},
      {dmy(11, 3, 1991), "d", "11th"},
      {dmy(12, 3, 1991), "d", "12th"},
      {dmy(13, 3, 1991), "d", "13th"},
      {dmy(1, 3, 1991), "d", "1st"},
      {dmy(2, 3, 1991), "d", "2nd"},
      {dmy(3, 3, 1991), "d", "3rd"},
      {dmy(4, 3, 1991), "d", "4th"},
      {dmy(21, 3, 1991), "d", "21st"},
      {dmy(23, 3, 1991), "d", "23rd"},
      {dmy(30, 3, 1991), "d", "30th"},
      {dmy(31, 3, 1991), "d", "31st"},
      // The day has two digits only beside a month number.
      {dmy(5, 3, 1991), "D/M/Y", "05/03/91"},
      {dmy(5, 3, 1991), "M-D-CY", "03-05-1991"},
      {dmy(5, 3, 1991), "CY.M.D", "1991.03.05"},
      {dmy(5, 3, 1991), "D m CY", "5 MAR 1991"},
      {dmy(5, 3, 2005), "D.M.Y", "05.03.05"},
      {dmy(1, 1, 905), "CY", "0905"},
      {dmy(5, 2, 1991), "n", "February"},
      {dmy(5, 9, 1991), "n", "September"},
      {dmy(7, 3, 1991), "w", "Thursday"},
      {dmy(9, 3, 1991), "w", "Saturday"},
      {dmy(10, 3, 1991), "W", "7"},
      // Other characters stay; an inserted text is not scanned again.
      {dmy(5, 3, 1991), "(at D)", "(at 5)"},
      {dmy(5, 12, 1991), "m", "DEC"},
      {dmy(1, 5, 1991), "n m", "May MAY"},
      {ValueDate{}, "D M Y", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date_picture(c.date, c.picture, 79), c.shown) << c.picture;
}

TEST_F(DatesTest, DatePictureOfTheSpecialVariableHasOnlyTheShortCodes) {
  // An empty picture argument selects this variable. There w, d, n and W are plain characters that
  // come through unchanged, although the same letters are codes in a picture passed directly.
  set_date_picture("w d D m Y n W");
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), "", 79), "w d 5 MAR 91 n W");
  set_date_picture("D.M.CY");
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), "", 79), "05.03.1991");
}

TEST_F(DatesTest, DatePictureLengths) {
  // The last argument limits the finished text, not the picture, and may cut through an inserted
  // part: "Tuesday, 5th" loses its "th" at ten characters.
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), "w, d n CY", 10), "Tuesday, 5");
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), "D M Y", 0), "");
  // The picture itself is cut at 80 characters before its codes grow it: the "M" beyond
  // that is gone, so the day loses its leading zero too.
  const std::string picture = std::string(79, '.') + "DM";
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), picture, 255), std::string(79, '.') + "5");
  // Twenty codes of seven letters each make 140 characters. That passes the 80 allowed for the
  // picture, which shows that only the limit given by the caller holds for the result.
  const std::string names(20, 'w');
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), names, 255).size(), 140u);
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), names, 100).size(), 100u);
}

// A stored date with a month beyond 12 (damaged data) shows no month letters or name rather
// than text from outside the month table.
TEST_F(DatesTest, DamagedMonthShowsNoName) {
  EXPECT_EQ(format_date_picture(dmy(5, 15, 1991), "[m][n]D", 79), "[][]5");
}

// ---- Reading dates ----

struct DateCase {
  const char* picture;
  // Selects the century given to a year typed with two digits.
  int variant;
  const char* text;
  bool valid;
  // Ignored when the text is not valid, as the result must then be empty. An empty date on a valid
  // row means that the text clears the date.
  ValueDate date;
};

void expect_dates(std::initializer_list<DateCase> cases) {
  for (const DateCase& c : cases) {
    special_variables_state().date_picture = c.picture;
    // Starts from a date that no row expects, so a reader that refuses a text but leaves the old
    // value in place fails the check.
    ValueDate date = dmy(9, 9, 1999);
    const int status = read_date_text(c.text, c.variant, date);
    EXPECT_EQ(status, c.valid ? kConversionValid : kConversionNotValid) << c.picture << " \"" << c.text << "\"";
    EXPECT_EQ(show(date), show(c.valid ? c.date : ValueDate{})) << c.picture << " \"" << c.text << "\"";
  }
}

TEST_F(DatesTest, ReadsInTheOrderOfThePicture) {
  // The picture decides which number is which, and the reader does not swap them to make a date
  // fit: month first, "5/13/91" reads but "13/5/91" does not. A month in letters fixes its own
  // place, so the numbers around it can stand either way. Under "D M Y", "91/5/3" takes 91 as the
  // year and reads 5 and 3 as day and month.
  expect_dates({
      {"m D Y", 0, "5/3/91", true, dmy(3, 5, 1991)},
      {"m D Y", 0, "MAR 5 91", true, dmy(5, 3, 1991)},
      {"m D Y", 0, "5 March 1991", true, dmy(5, 3, 1991)},
      {"m D Y", 0, "mar 5, 1991", true, dmy(5, 3, 1991)},
      {"m D Y", 0, "050391", true, dmy(3, 5, 1991)},
      {"m D Y", 0, "5/13/91", true, dmy(13, 5, 1991)},
      {"m D Y", 0, "13/5/91", false, {}},
      {"D m Y", 0, "31/4/91", false, {}},
      {"D m Y", 0, "30/4/91", true, dmy(30, 4, 1991)},
      {"D m Y", 0, "5 MAR 91", true, dmy(5, 3, 1991)},
      {"D m Y", 0, "29/2/1900", false, {}},
      {"D m Y", 0, "29/2/2000", true, dmy(29, 2, 2000)},
      {"D m Y", 0, "29/2/1996", true, dmy(29, 2, 1996)},
      // The country's usual orders and separators.
      {"M/D/Y", 0, "12/31/91", true, dmy(31, 12, 1991)},
      {"D.M.Y", 0, "31.12.91", true, dmy(31, 12, 1991)},
      {"D.M.CY", 0, "31.12.1991", true, dmy(31, 12, 1991)},
      {"D-M-Y", 0, "31-12-91", true, dmy(31, 12, 1991)},
      {"Y-M-D", 0, "91-12-31", true, dmy(31, 12, 1991)},
      {"Y/M/D", 0, "91/12/31", true, dmy(31, 12, 1991)},
      {"D M Y", 0, "31 12 91", true, dmy(31, 12, 1991)},
      // A four-digit year first is read as two numbers of two digits, so it does not read.
      {"CY-M-D", 0, "1991-12-31", false, {}},
      // A year is any number of 0, above 31, or of three digits or more, wherever it stands.
      {"D M Y", 0, "91/5/3", true, dmy(5, 3, 1991)},
      {"D M Y", 0, "5/3/095", true, dmy(5, 3, 95)},
      {"D M Y", 0, "5/3/0", true, dmy(5, 3, 1900)},
      {"D M Y", 0, "", true, {}},
      {"D M Y", 0, "abc", false, {}},
      {"D M Y", 0, "0/0/0", false, {}},
      {"D M Y", 0, "32/1/91", false, {}},
  });
}

TEST_F(DatesTest, MissingPartsComeFromToday) {
  // A single number is the day, even where the picture puts the month first. The completed date is
  // still checked, so "31" fails in June. A month or a year without a day is refused instead of
  // being filled in.
  expect_dates({
      {"m D Y", 0, "5", true, dmy(5, 6, 2024)},
      {"m D Y", 0, "5/3", true, dmy(3, 5, 2024)},
      {"D m Y", 0, "5/3", true, dmy(5, 3, 2024)},
      {"m D Y", 0, "DEC 12", true, dmy(12, 12, 2024)},
      {"m D Y", 0, "12 dec", true, dmy(12, 12, 2024)},
      {"D m Y", 0, "31", false, {}},  // June has 30 days
      {"D m Y", 0, "30", true, dmy(30, 6, 2024)},
      {"m D Y", 0, "MAR", false, {}},
      {"m D Y", 0, "1999", false, {}},
  });
}

TEST_F(DatesTest, TwoDigitYearsByVariant) {
  // Variant 1 changes century between 79, read as 2079, and 80, read as 1980. Variant 0 puts the
  // years tested here in the 1900s and variant 2 in the 2000s.
  expect_dates({
      {"D M Y", 1, "1/1/79", true, dmy(1, 1, 2079)},
      {"D M Y", 1, "1/1/80", true, dmy(1, 1, 1980)},
      {"D M Y", 1, "1/1/00", true, dmy(1, 1, 2000)},
      {"D M Y", 0, "1/1/05", true, dmy(1, 1, 1905)},
      {"D M Y", 0, "1/1/00", true, dmy(1, 1, 1900)},
      {"D M Y", 2, "1/1/95", true, dmy(1, 1, 2095)},
      {"D M Y", 2, "1/1/99", true, dmy(1, 1, 2099)},
      {"D M Y", 3, "1/1/95", true, dmy(1, 1, 1995)},
      // Four digits are kept as typed in every variant.
      {"D M Y", 2, "1/1/1995", true, dmy(1, 1, 1995)},
      {"D M Y", 1, "1/1/1979", true, dmy(1, 1, 1979)},
  });
}

// ---- Reading times ----

TEST_F(DatesTest, ReadsTimes) {
  struct Case {
    const char* picture;
    const char* text;
    bool valid;
    const char* time;
  };
  // Digits without a separator split before the last two, so "930" is 9:30 and "1234" is 12:34.
  // One number alone is the hour under either picture, but with "M.H" the text "9.30" means minute
  // 9 of hour 30 and is refused. An empty text is valid and clears the time.
  const Case cases[] = {
      {"H:M", "9:5", true, "9:5"},     {"H:M", "09:05", true, "9:5"},  {"H:M", "1234", true, "12:34"},
      {"H:M", "930", true, "9:30"},    {"H:M", "9", true, "9:0"},      {"H:M", "23:59", true, "23:59"},
      {"H:M", "0:0", true, "0:0"},     {"H:M", "24:00", false, "empty"}, {"H:M", "12:60", false, "empty"},
      {"H:M", "1:2:3", false, "empty"}, {"H:M", "12345", false, "empty"}, {"H:M", "", true, "empty"},
      {"H:M", "noon", false, "empty"}, {"H:M", ":", false, "empty"},   {"H.M", "9.30", true, "9:30"},
      // A picture with the minute first reads the minute first.
      {"M.H", "30.9", true, "9:30"},   {"M.H", "9", true, "9:0"},      {"M.H", "9.30", false, "empty"},
  };
  for (const Case& c : cases) {
    set_time_picture(c.picture);
    ValueTime time{5, 5};
    const int status = read_time_text(c.text, time);
    EXPECT_EQ(status, c.valid ? kConversionValid : kConversionNotValid) << c.picture << " \"" << c.text << "\"";
    EXPECT_EQ(show(time), c.time) << c.picture << " \"" << c.text << "\"";
  }
}

// ---- National texts ----

TEST_F(DatesTest, NationalTextsComeFromTheStringTable) {
  const NationalTexts& t = national_texts();
  EXPECT_EQ(t.yes, "YES");
  EXPECT_EQ(t.no, "NO");
  // Twelve groups of three letters without separators; a month's place gives its number. "OCT"
  // starts at offset 27, and 27 / 3 + 1 = 10.
  EXPECT_EQ(t.month_letters, "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC");
  EXPECT_EQ(current_date_picture(), "m D Y");
  EXPECT_EQ(current_time_picture(), "H:M");
}

// Month letters of another language are what typed dates are matched against.
TEST_F(DatesTest, OtherMonthLetters) {
  // The accessor returns the shared texts themselves, so this replaces the table for reading and
  // for formatting alike.
  national_texts().month_letters = "JANFEBMRZAPRMAIJUNJULAUGSEPOKTNOVDEZ";
  set_date_picture("D m Y");
  ValueDate date;
  EXPECT_EQ(read_date_text("5 Okt 91", 0, date), kConversionValid);
  EXPECT_EQ(date, dmy(5, 10, 1991));
  EXPECT_EQ(format_date_picture(dmy(5, 3, 1991), "", 79), "5 MRZ 91");
  // Three letters count only where a month starts in the table ("ZAP" straddles two).
  EXPECT_EQ(read_date_text("5 ZAP 91", 0, date), kConversionNotValid);
}

}  // namespace
}  // namespace z5::calc
