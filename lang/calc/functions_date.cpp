// The date and time functions: DAT, TIM, DTD, DTM, DTY, DTW, DTCY and DIM. Each works through
// the WorkingValue and gives a number with its display text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/dates.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/functions.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::calc {

using namespace functions_detail;

namespace {

constexpr int kMonthsUpToLastYear = 120'000;  // 10000 × 12: January 10000
constexpr std::string_view kDefaultOrdinals = "th$1st$2nd$3rd$21st$22nd$23rd$31st$";
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};

// The fallback also serves when the resource exists but is empty.
std::string text_or(int number, std::string_view fallback) {
  std::string text;
  support::copy_resource_text(number, text);
  if (text.empty()) text.assign(fallback);
  return text;
}

// The ending after "$" and the day's digits; "th" (the text before the first "$") when the
// day is not listed.
std::string day_with_ending(int day) {
  const std::string endings = text_or(texts::kTextOrdinalEndings, kDefaultOrdinals);
  const std::string key = "$" + std::to_string(day);
  std::string ending = endings.substr(0, endings.find('$'));
  // With the default list, day 2 finds "$2nd" and gives "2nd", while day 11 finds no "$11" and
  // keeps "th". The digit test makes the result independent of the order of the list: "$2" could
  // otherwise stop at "$21st" and return "1st".
  for (std::size_t at = endings.find(key); at != std::string::npos; at = endings.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    if (from < endings.size() && endings[from] >= '0' && endings[from] <= '9') continue;  // "$2" in "$21st"
    const std::size_t to = endings.find('$', from);
    ending = endings.substr(from, to == std::string::npos ? std::string::npos : to - from);
    break;
  }
  return std::to_string(day) + ending;
}

// Fills with zeros up to the width but does not cut: 5 in two digits is "05", and 123 stays "123".
std::string padded(long long value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", digits, value);
  return buffer;
}

long long floor_mod(long long a, long long b) {
  // The remainder in C++ takes the sign of the dividend: -1 % 7 is -1, which becomes 6 here. The
  // divisor must be positive.
  long long r = a % b;
  return r < 0 ? r + b : r;
}

// The value in the WorkingValue as the functions give it: its number and its display text.
Operand working_result() {
  // Expects the type and the value to be set already. The number is copied out before the display
  // text is made, because both conversions work on the same shared WorkingValue.
  WorkingValue& wv = working_value();
  wv.descriptor.length = kMaxDisplayText;
  value_to_number();
  const double number = wv.real;
  value_to_display_text();
  return both_result(number, wv.full_text());
}

// DAT and TIM: a text is read as typed, a number taken as a day number or minutes.
void typed_value(CalcCall& call, int type) {
  const Operand& x = call.argument(call.argument_count());
  WorkingValue& wv = working_value();
  wv.descriptor.type = static_cast<std::uint16_t>(type);
  wv.descriptor.decimals = 0;
  if (x.kind == OperandKind::kText) {
    // Cut to the short text limit before it is parsed.
    wv.set_text(std::string_view(x.text).substr(0, kMaxShortText));
    text_to_value(0);
  } else {
    wv.real = limit_real(x.real);
    number_to_value();
  }
  call.set_result(working_result());
}

void fn_dat(CalcCall& call) { typed_value(call, kDate1980); }
void fn_tim(CalcCall& call) { typed_value(call, kTime); }

// The date of a number argument, through the WorkingValue.
ValueDate date_of(CalcCall& call, int k) {
  // Overwrites the shared WorkingValue, so the date is returned by value and stays valid through
  // later conversions.
  WorkingValue& wv = working_value();
  wv.descriptor.type = kDate1980;
  wv.descriptor.decimals = 0;
  wv.real = call.number(k);
  number_to_value();
  return wv.date;
}

// Serves DTD, DTM, DTY, DTW and DTCY, which differ just in the case chosen by the token. The empty
// date leaves early with 0 and no text, so the cases below work on a real date.
void date_part(CalcCall& call) {
  const ValueDate d = date_of(call, call.argument_count());
  if (is_empty_date(d)) {
    call.set_result(both_result(0, {}));
    return;
  }
  long long number = 0;
  std::string text;
  switch (call.token()) {
    case kFnDtd:
      number = d.day;
      text = day_with_ending(d.day);
      break;
    case kFnDtm:
      number = d.month;
      // The fallback name is looked up even when the resource text exists, so the clamp has to
      // keep the index within the twelve names in either case.
      text = text_or(texts::kTextFirstMonthName - 1 + d.month, kMonthNames[std::clamp<int>(d.month, 1, 12) - 1]);
      break;
    case kFnDty:
      // The year 2005 gives the number 5 and the text "05".
      number = floor_mod(d.year, 100);
      text = padded(number, 2);
      break;
    case kFnDtw: {
      // Floor division keeps the weekdays right before 1900 (negative day numbers).
      const long long day_number = date_to_day_number(d);
      // 420 is 60 weeks, so adding it does not change the weekday. Day number 0 gives 420 mod 7 =
      // 0 and thus 1, Monday; day number -1 gives 419 mod 7 = 6 and thus 7, Sunday. Sums above
      // 9,999,999 are answered with 1.
      number = day_number + 420 > 9'999'999 ? 1 : floor_mod(day_number + 420, 7) + 1;
      text = text_or(texts::kTextFirstWeekdayName - 1 + static_cast<int>(number), kWeekdayNames[number - 1]);
      break;
    }
    default:  // DTCY
      number = d.year;
      text = padded(number, 4);
      break;
  }
  // For DTY zero is a real answer: the year 2000 keeps its "00". Elsewhere a zero means there is
  // nothing to show.
  if (number == 0 && call.token() != kFnDty) text.clear();
  call.set_result(both_result(static_cast<double>(number), std::move(text)));
}

// Moves the date in the first argument by the number of months in the last; with one argument the
// date stays as it is. An empty date passes through unchanged.
void fn_dim(CalcCall& call) {
  const int n = call.argument_count();
  const double months = n >= 2 ? rounded(call.number(n)) : 0;
  ValueDate d = date_of(call, 1);
  if (!is_empty_date(d)) {
    // Counts months from January of year 0, in floating point so that a huge argument cannot
    // overflow an integer. The conversion to int waits until both range tests have passed.
    const double m = static_cast<double>(d.year) * 12 + d.month - 1 + months;
    if (m < 0) {
      d = {};
    } else if (m >= kMonthsUpToLastYear) {
      d = {31, 12, static_cast<std::uint16_t>(kLastYear)};
    } else {
      const auto whole = static_cast<int>(m);
      const int year = whole / 12;
      const int month = whole % 12 + 1;
      // The day is held to the length of the new month. 31 January 2023 plus 1 month is month
      // 24,277, which splits into year 2023 and month 2, and the day becomes 28.
      d = {static_cast<std::uint16_t>(std::min<int>(d.day, days_in_month(year, month))),
           static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(year)};
    }
  }
  WorkingValue& wv = working_value();
  wv.descriptor.type = kDate1980;
  wv.date = d;
  call.set_result(working_result());
}

}  // namespace

namespace functions_detail {

void install_date_functions() {
  set_calc_function(kFnDat, fn_dat);
  set_calc_function(kFnTim, fn_tim);
  set_calc_function(kFnDtd, date_part);
  set_calc_function(kFnDtm, date_part);
  set_calc_function(kFnDty, date_part);
  set_calc_function(kFnDtw, date_part);
  set_calc_function(kFnDtcy, date_part);
  set_calc_function(kFnDim, fn_dim);
}

}  // namespace functions_detail

}  // namespace z5::calc
