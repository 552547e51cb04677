// Mathematics, the annuity functions ANN and ANNA, the list functions LST and TOT, and the
// system values SYS.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/functions.h"
#include "lang/calc/list_access.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "resources/text_names.h"

namespace z5::calc {

using namespace functions_detail;

namespace {

constexpr double kPi = 3.141592653589793;
// Given as the decimals of a result, this marks a floating number instead of a fixed count of
// places.
constexpr int kFloating = support::kExponentForm;
constexpr int kHighestListNumber = 32767;
// The event variables #BEFORE ... #TOTOP (those of the range that have a name).
constexpr int kFirstEventVariable = kEventBefore;
constexpr int kLastEventVariable = 99;

struct FunctionsState {
  bool bound = false;
};

FunctionsState& state() {
  static FunctionsState s;
  return s;
}

// Every result of the mathematics and annuities: floating, within ±1e100, never NaN.
Operand math_result(double x) {
  // NaN must be replaced before the clamp, which would let it through because its comparisons are
  // all false. Infinities need no test; they end at the limits.
  if (std::isnan(x)) x = 0;
  return Operand::number(std::clamp(x, -kCalcLimit, kCalcLimit), kFloating);
}

// ---- Mathematics ----

void fn_math(CalcCall& call) {
  const int n = call.argument_count();
  const double x = call.number(1);
  const double y = n >= 2 ? call.number(n) : 0;
  const bool radians = trigonometry_in_radians();
  // Angles are degrees unless the setting says radians. SIN of 90 multiplies by pi/180 to get
  // pi/2, and the inverse functions use the reciprocal factor on their result.
  const double to_radians = radians ? 1 : kPi / 180;
  const double to_angle = radians ? 1 : 180 / kPi;
  double r = 0;
  switch (call.token()) {
    case kFnPwr: r = std::pow(x, y); break;
    // The sign is dropped first, so -9 gives 3.
    case kFnSqr: r = std::pow(std::fabs(x), 0.5); break;
    // Growth at x percent over y periods: 10 and 2 give 1.1 squared, 1.21.
    case kFnCmp: r = std::pow(1 + x / 100, y); break;
    case kFnExp: r = std::exp(x); break;
    case kFnLn: r = x > 0 ? std::log(x) : 0; break;
    case kFnLog: r = x > 0 ? std::log10(x) : 0; break;
    case kFnSin: r = std::sin(x * to_radians); break;
    case kFnCos: r = std::cos(x * to_radians); break;
    case kFnTan: r = std::tan(x * to_radians); break;
    case kFnAsin: r = (x >= -1 && x <= 1) ? std::asin(x) * to_angle : 0; break;
    case kFnAcos: r = (x >= -1 && x <= 1) ? std::acos(x) * to_angle : 0; break;
    case kFnAtan: r = std::atan(x) * to_angle; break;
    // The first argument is the vertical coordinate and the last the horizontal one, as in
    // std::atan2.
    case kFnAtan2: r = std::atan2(x, y) * to_angle; break;
    // The quotient is cut towards zero, so the result has the sign of x: -7 and 3 give -7 + 6 =
    // -1.
    case kFnMod: r = y == 0 ? 0 : x - y * std::trunc(x / y); break;
    case kFnFact: {
      // Held to 0 ... 100 before the loop. 100! still fits a double, but from 70! on the product
      // is above 1e100 and math_result returns the limit.
      const double k = x > 100 ? 100 : x < 0 ? 0 : rounded(x);
      r = 1;
      for (int i = 2; i <= static_cast<int>(k); ++i) r *= i;
      break;
    }
    default: break;
  }
  call.set_result(math_result(r));
}

// ---- Annuities ----

enum AnnuityParameter { kRate = 1, kPeriods = 2, kPayment = 3, kPresent = 4, kFuture = 5 };
enum PaymentPart { kWholePayment, kInterestPart, kRepaymentPart };

// The terms of one annuity: rate per period, payment, present and future value, n periods, and the
// period m whose payment is split. Money received and money paid carry opposite signs, so the
// terms balance when f is 0.
struct Annuity {
  double r = 0, pmt = 0, pv = 0, fv = 0;
  int n = 1;
  int m = 1;
  double d = 0;  // 1: payments at the start of each period (ANNA)

  // What is left over at the end of the last period for a given rate. Rate 0 has its own formula
  // because the general one divides by the rate: a present value of 1000 with 10 payments of -100
  // gives 0. At -1 the growth factor is 0, and the general formula reduces to the values returned
  // here.
  double f(double rate) const {
    if (rate == 0) return pv + n * pmt + fv;
    if (rate <= -1) return d == 0 ? fv + pmt : fv;
    const double t = std::pow(1 + rate, n);
    return pv * t + pmt * (1 + rate * d) * (t - 1) / rate + fv;
  }
};

// A secant search from #RATE. A start of 0 would stop at once at 0 (the two first probes
// coincide), so the search then starts from the rate an application opens with.
double solve_rate(const Annuity& a) {
  double r = default_interest_rate();
  if (r == 0) r = kDefaultRate;
  // Places the first "previous" rate 10% above the start, so that the two probes differ.
  double p = 1.1 * r;
  for (int step = 0; step < 40; ++step) {
    // The second probe lies a tenth of the way from the current rate towards the previous one.
    // Starting from 0.1, the previous rate is 0.11 and the probe 0.101. The probes draw together
    // as the steps shrink.
    const double q = r + 0.1 * (p - r);
    p = r;
    const double fr = a.f(r);
    const double fq = a.f(q);
    // Equal leftovers would make the secant divide by zero, so the midpoint is taken instead.
    double next = fr == fq ? (r + q) / 2 : r - fr * (r - q) / (fr - fq);
    if (!std::isfinite(next)) break;  // a flat or overflowing step: keep the rate reached
    r = next;
    // Keeps the next probe on the side of -1 where the general formula holds.
    if (r <= -1) r = -0.999999;
    if (std::fabs(r - p) < 1e-8) break;
  }
  // Also reached after 40 steps without settling; the last rate is then the answer.
  return r;
}

// Each parameter except the rate has a closed formula, obtained by solving f = 0 for it. Rates of
// 0 and of -1 or less are handled apart, because the formulas divide by r or take the logarithm of
// 1 + r.
double solve_annuity(Annuity a, int sought, PaymentPart part) {
  const double r = a.r;
  const double t = std::pow(1 + r, a.n);
  // The payments expressed as a capital sum, which lets the balance be written as (A + pv) * t = A
  // - fv. The cases below rearrange this.
  const double A = r != 0 ? a.pmt * (1 + r * a.d) / r : 0;
  switch (sought) {
    case kRate:
      return solve_rate(a);
    case kPeriods: {
      double v;
      // With no payment the division is impossible, so a very large number with the right sign
      // stands for it and is limited below.
      if (r == 0) v = a.pmt == 0 ? -(a.fv + a.pv) * kCalcLimit : -(a.fv + a.pv) / a.pmt;
      else if (r <= -1) v = 0;
      else if (A + a.pv == 0) v = (A - a.fv) * kCalcLimit;
      else v = std::log((A - a.fv) / (A + a.pv)) / std::log(1 + r);
      v = std::clamp(std::isnan(v) ? 0 : v, -kCalcLimit, kCalcLimit);
      // Periods are whole and not negative. A NaN from an impossible logarithm has already become
      // 0.
      return v < 0 ? 0 : std::floor(v + 0.5);
    }
    case kPayment: {
      double pmt;
      if (r == 0) pmt = -(a.fv + a.pv) / a.n;
      else if (r <= -1) pmt = -a.fv * kCalcLimit;
      else pmt = -(t * a.pv + a.fv) * r / (t - 1) / (1 + r * a.d);
      // The split into parts is skipped for rates of -1 or less, which give the whole payment.
      if (part == kWholePayment || r <= -1) return pmt;
      // u is the growth up to the start of period m, from which the balance still owed follows.
      // For 1000 at 10% over 2 periods the payment is about -576.19; in period 1 u is 1, the
      // interest is -100 and the repayment about -476.19. The other formula is for payments at the
      // start of the period.
      const double u = std::pow(1 + r, a.m - 1);
      const double interest = a.d == 0 ? -(r * a.pv * u + pmt * (u - 1)) : -(r * a.pv * u + pmt * (u * (1 + r) - 1));
      return part == kInterestPart ? interest : pmt - interest;
    }
    case kPresent:
      if (r == 0) return -(a.n * a.pmt + a.fv);
      if (r <= -1) return -a.fv * kCalcLimit;
      return (A - a.fv) / t - A;
    case kFuture:
      if (r == 0) return -(a.n * a.pmt + a.pv);
      if (r <= -1) return 0;
      return A - (A + a.pv) * t;
    default:
      return 0;
  }
}

// An argument beginning with "?" names the parameter to solve for, and the others supply the known
// values. Its own slot stays 0. When several are marked, the last one counts.
void fn_annuity(CalcCall& call) {
  const int count = std::min(call.argument_count(), 6);
  // Seven slots let the argument position be the index; slot 0 is unused.
  std::array<double, 7> value{};
  int sought = 0;
  PaymentPart part = kWholePayment;
  for (int k = 1; k <= count; ++k) {
    const Operand& o = call.argument(k);
    // The sixth argument, the period to split, cannot be sought. For the payment, one mark asks
    // for the whole, two for the interest and three for the repayment.
    if (k <= 5 && o.kind == OperandKind::kText && !o.text.empty() && o.text[0] == '?') {
      sought = k;
      part = kWholePayment;
      if (k == kPayment && o.text == "??") part = kInterestPart;
      if (k == kPayment && o.text == "???") part = kRepaymentPart;
      continue;
    }
    value[static_cast<std::size_t>(k)] = operand_number(o);
  }
  Annuity a;
  a.d = call.token() == kFnAnna ? 1 : 0;
  a.r = value[kRate];
  // At least 1, since the payment formula divides by it; a missing count becomes 1 as well.
  a.n = static_cast<int>(std::clamp(rounded(value[kPeriods]), 1.0, 30000.0));
  a.pmt = value[kPayment];
  a.pv = value[kPresent];
  a.fv = value[kFuture];
  // Must follow the assignment of n, which is its upper limit.
  a.m = static_cast<int>(std::clamp(rounded(value[6]), 1.0, static_cast<double>(a.n)));
  call.set_result(math_result(sought == 0 ? 0 : solve_annuity(a, sought, part)));
}

// ---- Lists ----

// A list or line number as the list functions take it: rounded when 0 ... 32,767, else not
// given (0).
int list_number(double x) { return (x >= 0 && x <= kHighestListNumber) ? static_cast<int>(rounded(x)) : 0; }

// Takes list, line and column, or line and column, or the column alone. The column is used as a
// field reference and not as a value.
void fn_lst(CalcCall& call) {
  const int n = call.argument_count();
  int list = 0, line = 0;
  if (n >= 3) {
    list = list_number(call.number(n - 2));
    line = list_number(call.number(n - 1));
  } else if (n == 2) {
    line = list_number(call.number(1));
  }
  list = chosen_list(list);
  // The list has to be settled first, because the current line belongs to it.
  if (line < 1) line = list_current_line(list);
  const FieldRef column = call.last_field();
  Operand cell = text_result({});
  const int lines = list_line_count(list);
  // A current line outside the list gives empty text. The cell is also reset when the read fails,
  // in case it was partly filled.
  if (lines > 0 && line >= 1 && line <= lines && !list_cell(list, line, column, cell)) cell = text_result({});
  call.set_result(std::move(cell));
}

void fn_tot(CalcCall& call) {
  const int n = call.argument_count();
  const int list = chosen_list(n >= 2 ? list_number(call.number(1)) : 0);
  const FieldRef column = call.last_field();
  const int lines = list_line_count(list);
  double total = 0;
  int decimals = 0;
  for (int line = 1; line <= lines; ++line) {
    Operand cell;
    // A line that cannot be read ends the loop, and the sum so far is returned.
    if (!list_cell(list, line, column, cell)) break;
    // The first line alone decides the decimals of the total; a text there makes it floating.
    if (line == 1) decimals = cell.kind == OperandKind::kText ? kFloating : cell.decimals;
    total = limit_real(total + operand_number(cell));
  }
  call.set_result(Operand::number(total, decimals));
}

// ---- System values ----

std::string digits_of(std::int64_t v) { return std::to_string(v); }

// Reads the low byte first. Two-byte values pass through a signed 16-bit type so that negatives
// survive: FF FF gives -1 and not 65,535. Other sizes are taken as 32 bits.
std::int32_t read_le(std::span<const std::uint8_t> block, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | block[at + static_cast<std::size_t>(i)];
  if (bytes == 2) return static_cast<std::int16_t>(v);
  return static_cast<std::int32_t>(v);
}

// The event variables that are set, and the event name and field when there is one.
std::string event_summary() {
  std::string out;
  for (int field = kFirstEventVariable; field <= kLastEventVariable; ++field) {
    std::string name = field_name_of_reference(kSpecialFile, field, kMaxFieldName);
    if (name.empty() || name == "#???") continue;
    if (operand_number(fetch_field_operand({kSpecialFile, static_cast<std::uint16_t>(field)})) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  const std::string name = operand_text(fetch_field_operand({kSpecialFile, kEventName}));
  const double event_field = operand_number(fetch_field_operand({kSpecialFile, kEventField}));
  if (!name.empty() || event_field != 0) {
    out += "; " + name + "(" + digits_of(static_cast<std::int64_t>(event_field)) + ")";
  }
  return out;
}

std::string destination_name() {
  const ReportDestination d = report_services().report_destination();
  int text = texts::kTextPrinterDestination;
  switch (d) {
    case kDestinationChannel: text = texts::kTextChannelDestination; break;
    case kDestinationPagePreview: text = texts::kTextPagePreviewDestination; break;
    // Other destinations are offsets from the printer's text, so their values must stay in step
    // with the order of the resource texts.
    default: text = texts::kTextPrinterDestination + d; break;
  }
  std::string name;
  support::copy_resource_text(text, name);
  return name;
}

void fn_sys(CalcCall& call) {
  double x = call.number(call.argument_count());
  // Numbers outside the range become code 0, which has no case below and gives empty text unless
  // the service answers it.
  int code = (x < 0 || x > 32767) ? 0 : static_cast<int>(rounded(x));
  Operand result = text_result({});
  // The service is asked before the built-in codes, which is what allows it to override them.
  if (system_values().answer(code, result)) {
    call.set_result(std::move(result));
    return;
  }
  switch (code) {
    case 1: {
      double version = 0;
      int decimals = 0;
      support::text_to_number(kProgramVersionText, version, decimals);
      result = Operand::number(version, decimals);
      break;
    }
    case 2: result = Operand::number(state().bound ? 10 : 2, 0); break;
    case 24: result = text_result(destination_name()); break;
    case 84: result = text_result(event_summary()); break;
    case 100: result = text_result("1"); break;
    case 102: result = text_result("1"); break;
    case 109: result = text_result(digits_of(kReportedFreeMemory)); break;
    case 110: result = text_result(std::string(kReportedProcessorClass)); break;
    default:
      if (code >= 130 && code <= 137) {
        // Zeroed first, so parts that the service leaves alone read as zero. Texts start at 0,
        // 256, 512 and 782; between the last two lie a 2-byte number at 768 and 4-byte numbers at
        // 770, 774 and 778.
        std::array<std::uint8_t, 1038> block{};
        exchange_services().set_channel_record_buffer(std::span<std::uint8_t, 1038>(block));
        std::span<const std::uint8_t> b(block);
        switch (code) {
          case 130: result = text_result(support::read_stored_text(b.subspan(256))); break;
          case 131: result = Operand::number(read_le(b, 778, 4), 0); break;
          case 132: result = text_result(support::read_stored_text(b.subspan(782))); break;
          case 133: result = Operand::number(read_le(b, 768, 2), 0); break;
          case 134: result = Operand::number(read_le(b, 774, 4), 0); break;
          case 135: result = Operand::number(read_le(b, 770, 4), 0); break;
          case 136: result = text_result(support::read_stored_text(b.subspan(0))); break;
          default: result = text_result(support::read_stored_text(b.subspan(512))); break;
        }
      }
      break;
  }
  call.set_result(std::move(result));
}

}  // namespace

// ---- Hooks ----

support::ServiceSlot<SystemValues> system_values{"calc.system_values"};
void set_bound_application(bool bound) { state().bound = bound; }
void reset_builtin_functions_state() { state() = FunctionsState{}; }

namespace functions_detail {

int list_line_count(int list) { return list_access().line_count(list); }
int list_current_line(int list) { return list_access().current_line(list); }
bool list_cell(int list, int line, FieldRef column, Operand& cell) { return list_access().cell(list, line, column, cell); }
// LST, TOT and TOTC share this choice, so 0 from a missing argument leads each of them to the
// current list.
int chosen_list(int list) {
  if (list >= 1 && list <= 8) return list;
  return list_access().current_list();
}

void install_math_functions() {
  // fn_math has a case for each of these tokens; one added here without a case would give 0.
  for (int t : {kFnPwr, kFnSqr, kFnCmp, kFnExp, kFnLn, kFnLog, kFnSin, kFnCos, kFnTan, kFnAsin, kFnAcos, kFnAtan,
                kFnAtan2, kFnMod, kFnFact}) {
    set_calc_function(t, fn_math);
  }
  set_calc_function(kFnAnn, fn_annuity);
  set_calc_function(kFnAnna, fn_annuity);
  set_calc_function(kFnLst, fn_lst);
  set_calc_function(kFnTot, fn_tot);
  set_calc_function(kFnSys, fn_sys);
}

}  // namespace functions_detail

}  // namespace z5::calc
