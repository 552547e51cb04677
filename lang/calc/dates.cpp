/*
 * Converts dates and times between their stored parts, plain numbers and text. Day numbers and
 * minutes are the forms for reckoning; pictures say how a date is written and in which order typed
 * numbers are taken. The yes, no and month texts sit in one static state that load_national_texts
 * fills, and both writing and reading month letters depend on it. What a typed date leaves out is
 * taken from the local clock.
 */
#include "lang/calc/dates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/support/texts.h"
#include "lang/calc/special_variables.h"
#include "platform/os/clock.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

constexpr std::string_view kDefaultTimePicture = "H:M";
constexpr std::size_t kMaxNationalWord = 5;

// The words the string table should carry; they stand in for a text that is missing, so a
// picture never shows a hole where a name belongs.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
constexpr std::string_view kDefaultOrdinals = "th$1st$2nd$3rd$21st$22nd$23rd$31st$";

struct DatesState {
  NationalTexts texts;
};

DatesState& state() {
  static DatesState s;
  return s;
}

// Division and remainder that round towards minus infinity, so that dates before the epoch
// (negative day numbers, years before 1) fall into the right week, month and century.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Plain division cuts towards zero, giving 0 for -1 / 4; the correction makes it -1, and
  // floor_mod(-1, 7) is then 6.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

std::string resource_text_or(int number, std::string_view fallback) {
  std::string text;
  support::copy_resource_text(number, text);
  if (text.empty()) text.assign(fallback);
  return text;
}

std::string two_digits(std::int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
  return buffer;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The ending after "$" and the day's digits in the ordinal text ("$21st$" gives "st"),
// else "th".
std::string ordinal_ending(int day) {
  std::string endings = resource_text_or(texts::kTextOrdinalEndings, kDefaultOrdinals);
  // Day 21 looks for "$21" and takes what stands up to the next "$". Day 11 has no entry in the
  // default list and ends in "th".
  std::string key = "$" + std::to_string(day);
  for (std::size_t at = endings.find(key); at != std::string::npos; at = endings.find(key, at + 1)) {
    std::size_t from = at + key.size();
    // "$2" must not take the ending of "$21st".
    if (from < endings.size() && is_digit(endings[from])) continue;
    std::size_t to = endings.find('$', from);
    return endings.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return "th";
}

std::string month_letters_of(int month) {
  const std::string& letters = state().texts.month_letters;
  if (month < 1 || month > 12) return {};
  // The letters stand in one string, three to a month, so March starts at 6. A text that is too
  // short gives nothing for the months it lacks.
  std::size_t at = static_cast<std::size_t>(month - 1) * 3;
  if (at >= letters.size()) return {};
  return letters.substr(at, 3);
}

}  // namespace

// ---- National texts ----

NationalTexts& national_texts() { return state().texts; }

void load_national_texts() {
  // The texts are gathered in a fresh object and put in place together; one that cannot be read
  // keeps its default instead of the former language's word.
  NationalTexts texts;
  std::string text;
  if (support::copy_resource_text(texts::kTextYes, text) > 0) texts.yes = text.substr(0, kMaxNationalWord);
  if (support::copy_resource_text(texts::kTextNo, text) > 0) texts.no = text.substr(0, kMaxNationalWord);
  if (support::copy_resource_text(texts::kTextMonthLetters, text) > 0) texts.month_letters = text;
  state().texts = std::move(texts);
}

void reset_dates_state() {
  state() = DatesState{};
  load_national_texts();
}

std::string current_date_picture() {
  // Writing without an own picture and reading both use this picture, so a date written that way
  // is read back in the same order.
  const std::string& picture = date_picture();
  return picture.empty() ? std::string(kDefaultDatePicture) : picture;
}

std::string current_time_picture() {
  const std::string& picture = time_picture();
  return picture.empty() ? std::string(kDefaultTimePicture) : picture;
}

// ---- Calendar ----

int days_in_month(int year, int month) {
  // Codes less 36, as the month table has always been kept.
  static constexpr std::string_view kLengths = "C@CBCBCCBCBC";
  if (month < 1 || month > 12) return 0;
  int days = kLengths[static_cast<std::size_t>(month - 1)] - 36;
  // The Gregorian rule: 2000 has 29 days in February, 1900 does not.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) days = 29;
  return days;
}

std::int32_t date_to_day_number(int day, int month, int year) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year and lets one formula serve for the months.
  const std::int64_t a = month <= 2 ? 1 : 0;
  const std::int64_t y = year - a;
  // 1461 / 4 is the mean year of 365.25 days and 306 / 10 the mean month from March on. The
  // century term is 15 from March 1900 to February 2100 and cancels the 15 added; from March 2100
  // it is 16. 1 January 1901 gives 1 + 693975 + 428 - 694403 = 1.
  std::int64_t n = day + floor_div(1461 * y, 4) + floor_div(306 * (month + 12 * a + 1), 10) - 694'403 -
                   floor_div(3 * (floor_div(y, 100) + 1), 4) + 15;
  return static_cast<std::int32_t>(n);
}

std::int32_t date_to_day_number(const ValueDate& date) {
  if (is_empty_date(date)) return kEmptyDayNumber;
  return date_to_day_number(date.day, date.month, date.year);
}

ValueDate day_number_to_date(double x) {
  // NaN and far values are dealt with before the cast to 32 bits, which is undefined for a number
  // that does not fit.
  if (std::isnan(x) || x < kLowestDayNumber) return ValueDate{};
  if (x > kHighestDayNumber) return ValueDate{31, 12, kLastYear};
  const std::int32_t n = static_cast<std::int32_t>(round_half_even(x));
  // The year is held in 16 unsigned bits: the calendar is closed at both ends, 1 January of
  // year 1 and 31 December 9999.
  if (n > date_to_day_number(31, 12, kLastYear)) return ValueDate{31, 12, kLastYear};
  if (n < date_to_day_number(1, 1, 1)) return ValueDate{1, 1, 1};

  // A first guess that the two loops below correct. Day 1 gives 694001 * 4 / 1461 = 1900; as 31
  // December 1900 is day 0, the first loop moves on to 1901.
  std::int64_t year = floor_div((static_cast<std::int64_t>(n) + 694'000) * 4, 1461);
  year = std::clamp<std::int64_t>(year, 1, kLastYear);
  while (year < kLastYear && date_to_day_number(31, 12, static_cast<int>(year)) < n) ++year;
  while (year > 1 && date_to_day_number(31, 12, static_cast<int>(year - 1)) >= n) --year;
  const int y = static_cast<int>(year);

  // Counting back in steps of 31 days can land too late but not too early, so one downward loop is
  // enough. Day 31 gives 12 - 334 / 31 = 2; 1 February is day 32, so the month becomes 1.
  int month = 12 - static_cast<int>((date_to_day_number(31, 12, y) - n) / 31);
  month = std::clamp(month, 1, 12);
  while (month > 1 && date_to_day_number(1, month, y) > n) --month;
  const int day = n - date_to_day_number(1, month, y) + 1;
  return ValueDate{static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
                   static_cast<std::uint16_t>(y)};
}

int weekday_number(std::int32_t day_number) {
  // 1 is Monday and 7 Sunday. Adding 420, a multiple of 7, does not change the result: day 0, 31
  // December 1900, gives 1.
  return static_cast<int>(floor_mod(static_cast<std::int64_t>(day_number) + 420, 7)) + 1;
}

int time_to_minutes(const ValueTime& time) {
  // The hour is stored plus one, so midnight can be told from an empty time; here both give 0.
  if (time.empty()) return 0;
  return (time.hour_plus_one - 1) * 60 + time.minute;
}

ValueTime minutes_to_time(double x) {
  if (std::isnan(x)) x = 0;
  // Whole days are added, so the clock time is kept: -30 becomes 719970, which is 1410 minutes
  // into its day, or 23:30. What is still negative after this becomes 0:00.
  if (x < 0) x += 720'000;  // 500 days
  std::int64_t r;
  if (x < 0) {
    r = 0;
  } else if (x >= 1'440'000) {
    // The limit is 1000 days, and larger values end at 23:59. It also keeps the cast below within
    // range.
    r = 1'439'999;
  } else {
    r = static_cast<std::int64_t>(round_half_even(x));
  }
  const int minutes = static_cast<int>(r % 1440);
  return ValueTime{static_cast<std::uint8_t>(minutes / 60 + 1), static_cast<std::uint8_t>(minutes % 60)};
}

// ---- Date pictures ----

std::string format_date_picture(const ValueDate& date, std::string_view picture, int maximum_length) {
  if (is_empty_date(date)) return {};
  // Only a picture passed in gives d, n, W and w a meaning; in the national picture these letters
  // are copied as they stand.
  const bool own_picture = !picture.empty();
  std::string copy = own_picture ? std::string(picture) : current_date_picture();
  if (copy.size() > kMaxPictureCopy) copy.resize(kMaxPictureCopy);
  // With a month in digits the day gets two digits as well: 5 March is "05-03" in "D-M" but starts
  // with "5" in "D m".
  const bool two_digit_day = copy.find('M') != std::string::npos;

  std::string out;
  for (char c : copy) {
    switch (c) {
      case 'D':
        out += two_digit_day ? two_digits(date.day) : std::to_string(date.day);
        continue;
      case 'M':
        out += two_digits(date.month);
        continue;
      case 'Y':
        out += two_digits(floor_mod(date.year, 100));
        continue;
      case 'C':
        out += two_digits(floor_div(date.year, 100));
        continue;
      case 'm':
        out += month_letters_of(date.month);
        continue;
      default:
        break;
    }
    if (own_picture) {
      switch (c) {
        case 'd':
          out += std::to_string(date.day) + ordinal_ending(date.day);
          continue;
        case 'n':
          // The check guards the index into kMonthNames, for a date whose month lies outside 1 to
          // 12.
          if (date.month >= 1 && date.month <= 12)
            out += resource_text_or(texts::kTextFirstMonthName + date.month - 1, kMonthNames[date.month - 1u]);
          continue;
        case 'W':
          out += std::to_string(weekday_number(date_to_day_number(date)));
          continue;
        case 'w': {
          int w = weekday_number(date_to_day_number(date));
          out += resource_text_or(texts::kTextFirstWeekdayName + w - 1, kWeekdayNames[static_cast<std::size_t>(w - 1)]);
          continue;
        }
        default:
          break;
      }
    }
    out += c;
  }
  // The cut goes by length alone and may fall inside a name; a negative maximum gives an empty
  // text.
  const std::size_t limit = static_cast<std::size_t>(std::clamp(maximum_length, 0, support::kMaxTextLength));
  if (out.size() > limit) out.resize(limit);
  return out;
}

// ---- Reading dates and times ----

int read_date_text(std::string_view text, int variant, ValueDate& date) {
  date = ValueDate{};
  if (text.empty()) return kConversionValid;
  // The pivot decides the century of a year below 100: for variant 1, 79 becomes 2079 and 80
  // becomes 1980; for variant 2 such years fall in 20xx, otherwise in 19xx.
  const int pivot = variant == 1 ? 80 : variant == 2 ? 100 : 0;

  int day = 0;
  int month = 0;
  int year = 0;
  bool day_set = false;
  bool month_set = false;
  bool year_set = false;
  bool year_as_typed = false;  // three or more digits: no century is added
  bool month_in_letters = false;

  std::array<int, 3> kept{};
  int kept_count = 0;
  int numbers_closed = 0;

  bool in_number = false;
  int value = 0;
  int digits = 0;

  std::string letters;  // the last three non-digits, upper-cased
  const std::string& month_letters = state().texts.month_letters;

  auto close_number = [&] {
    in_number = false;
    ++numbers_closed;
    // 0, a value above 31 or three digits cannot be a day or month, so it is the year at once.
    // Other numbers wait in `kept` until the picture gives them a role; a fourth is dropped.
    if (value == 0 || value > 31 || digits >= 3) {
      year = value;
      year_set = true;
      year_as_typed = digits >= 3;
    } else if (kept_count < 3) {
      kept[static_cast<std::size_t>(kept_count++)] = value;
    }
  };

  // The loop goes one step past the end so that a number at the very end is closed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_digit(text[i])) {
      if (!in_number) {
        in_number = true;
        value = 0;
        digits = 0;
      }
      ++digits;
      // Digits after the fourth are counted but not added, so a long row of digits cannot overflow
      // `value`.
      if (digits <= 4) value = value * 10 + (text[i] - '0');
      // Lets a date without separators be read: "120397" closes 12 and 03 after two digits and
      // leaves 97 open as the year. After a month in letters the second number runs on, so
      // "12MAR1997" keeps 1997 whole.
      const bool closes_early = numbers_closed == 0 || (numbers_closed == 1 && !month_in_letters);
      if (digits == 2 && closes_early) close_number();
      continue;
    }
    if (in_number) close_number();
    if (i == text.size()) break;
    letters += static_cast<char>(support::char_upper(static_cast<std::uint8_t>(text[i])));
    if (letters.size() > 3) letters.erase(0, 1);
    if (letters.size() == 3) {
      // The last three letters are held against the month letters, so "March" already matches at
      // "MAR". The text is upper-cased, so the month letters must be in capitals to match.
      for (std::size_t at = 0; at + 3 <= month_letters.size() && at < 36; at += 3) {
        if (month_letters.compare(at, 3, letters) == 0) {
          month = static_cast<int>(at / 3) + 1;
          month_set = true;
          month_in_letters = true;
          break;
        }
      }
    }
  }

  // Parts the text leaves out come from today, as far as the kept numbers cannot give them.
  const int k = kept_count - (year_set ? 0 : 1) - (month_set ? 0 : 1) - 1;
  if (k < 0) {
    const platform::DateTime today = platform::local_now();
    if (k < 0 && !year_set) {
      year = today.year;
      year_set = true;
      year_as_typed = true;
    }
    if (k < -1 && !month_set) {
      month = today.month;
      month_set = true;
    }
  }

  int next = 0;
  // The picture's order hands out the numbers: "3-4" is 3 April with the day first and 4 March
  // with the month first. A part already known is passed over without using up a number.
  for (char c : current_date_picture()) {
    if (next >= kept_count) break;
    switch (support::char_upper(static_cast<std::uint8_t>(c))) {
      case 'D':
        if (!day_set) day = kept[static_cast<std::size_t>(next++)], day_set = true;
        break;
      case 'M':
        if (!month_set) month = kept[static_cast<std::size_t>(next++)], month_set = true;
        break;
      case 'Y':
        if (!year_set) year = kept[static_cast<std::size_t>(next++)], year_set = true, year_as_typed = false;
        break;
      default:
        break;
    }
  }

  // "97" gets a century while "097" stays the year 97. Today's year is marked as typed and is left
  // alone.
  if (year < 100 && !year_as_typed) year += year < pivot ? 2000 : 1900;

  // A day that was not found is still 0 and is refused here. `date` was cleared at the start, so a
  // refused text leaves it empty.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return kConversionNotValid;
  date = ValueDate{static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
                   static_cast<std::uint16_t>(year)};
  return kConversionValid;
}

int read_time_text(std::string_view text, ValueTime& time) {
  time = ValueTime{};
  if (text.empty()) return kConversionValid;
  // "930" is 9:30, not 93:0.
  const bool three_characters = text.size() == 3;

  std::array<int, 2> numbers{};
  int count = 0;
  bool too_many = false;
  bool in_number = false;
  int value = 0;
  int digits = 0;

  // Two numbers are kept; a third one makes the whole text not valid, so "12:30:15" is refused.
  auto close_number = [&] {
    in_number = false;
    if (count < 2) {
      numbers[static_cast<std::size_t>(count)] = value;
    } else {
      too_many = true;
    }
    ++count;
  };

  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_digit(text[i])) {
      if (!in_number) {
        in_number = true;
        value = 0;
        digits = 0;
      }
      ++digits;
      value = value * 10 + (text[i] - '0');
      // Closing after two digits reads "0930" as 9 and 30 and keeps a number from growing beyond
      // 99.
      if (digits == 2 || (three_characters && count == 0 && digits == 1)) close_number();
      continue;
    }
    if (in_number) close_number();
  }

  // A text without a single digit names no time; reading it as midnight would store a
  // value nobody typed.
  if (too_many || count == 0) return kConversionNotValid;
  int hour = numbers[0];
  // A single number is the hour: "14" is 14:00.
  int minute = count == 2 ? numbers[1] : 0;
  if (count == 2) {
    const std::string picture = current_time_picture();
    const std::size_t m = picture.find('M');
    const std::size_t h = picture.find('H');
    // The numbers were taken as hour, then minute; a picture with M before H means they were typed
    // the other way round.
    if (m != std::string::npos && h != std::string::npos && m < h) std::swap(hour, minute);
  }
  // 24:00 is refused, so the stored hour lies between 1 and 24.
  if (hour > 23 || minute > 59) return kConversionNotValid;
  time = ValueTime{static_cast<std::uint8_t>(hour + 1), static_cast<std::uint8_t>(minute)};
  return kConversionValid;
}

}  // namespace z5::calc
