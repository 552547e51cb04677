// The text, selection and format functions, and the list total TOTC.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/dates.h"
#include "lang/calc/field_names.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/functions.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::calc {

using namespace functions_detail;

namespace functions_detail {

Operand text_result(std::string text) { return Operand::of_text(std::move(text)); }

Operand both_result(double number, std::string text) {
  return {OperandKind::kBoth, 0, number, std::move(text)};
}

// 2.5 becomes 2 and 3.5 becomes 4.
double rounded(double x) { return round_half_even(x); }

}  // namespace functions_detail

namespace {

constexpr std::size_t kMaxFormatText = 80;
constexpr std::size_t kMaxShortResult = 255;
constexpr int kMaxNameResult = 80;
// The position of a character decides its meaning, because read_format switches on the index. A
// resource text may replace the characters but has to keep their order.
constexpr std::string_view kDefaultFormatCodes = "-^NFBDTP:LUE(,+X)C!@";

// Digits and bytes from 128 up count as part of a word, so an accented letter does not make the
// next letter a capital.
bool is_word_character(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}

std::string upper(std::string t) {
  // The cast keeps characters above 127 from reaching the conversion as negative numbers.
  for (char& c : t) c = static_cast<char>(support::char_upper(static_cast<std::uint8_t>(c)));
  return t;
}

std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(support::char_lower(static_cast<std::uint8_t>(c)));
  return t;
}

// Capitalises words; with the apostrophe rule (CAP) a possessive "s" stays as it is.
std::string capitalise(std::string t, bool apostrophe_rule) {
  bool starts = true;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(t[i]);
    // The "s" must follow an apostrophe and end the word. "john's book" becomes "John's Book",
    // while in "d'souza" the next letter rules it out and the result is "D'Souza".
    const bool possessive = apostrophe_rule && c == 's' && i >= 2 && t[i - 1] == '\'' &&
                            (i + 1 == t.size() || !is_word_character(static_cast<std::uint8_t>(t[i + 1])));
    if (!possessive) t[i] = static_cast<char>(starts ? support::char_upper(c) : support::char_lower(c));
    starts = !is_word_character(c);
  }
  return t;
}

// Joins two texts of a calculation: the first kept up to the limit, the second up to what
// is left.
std::string join_limited(std::string a, std::string_view b) {
  if (a.size() >= kMaxLongString) {
    a.resize(kMaxLongString);
    return a;
  }
  a.append(b.substr(0, kMaxLongString - a.size()));
  return a;
}

// ---- Simple functions ----

void fn_not(CalcCall& call) {
  int decimals = 0;
  double x = call.number(call.argument_count(), decimals);
  // Zero is judged at the number's own decimals.
  call.set_result(Operand::number(support::real_sign(x, decimals) == 0 ? 1 : 0, 0));
}

void fn_abs(CalcCall& call) {
  int decimals = 0;
  double x = call.number(call.argument_count(), decimals);
  call.set_result(Operand::number(std::fabs(x), decimals));
}

void fn_len(CalcCall& call) {
  call.set_result(Operand::number(static_cast<double>(call.text(call.argument_count()).size()), 0));
}

void fn_pos(CalcCall& call) {
  const int n = call.argument_count();
  std::string p = call.text(1);
  std::string t = call.text(n);
  double at = 0;
  // With a single argument both texts would be the same one and would match at 1, so two are
  // required. Positions count from 1 and 0 means not found: "b" in "abc" gives 2.
  if (n >= 2 && !p.empty() && p.size() <= t.size()) {
    std::size_t found = t.find(p);
    if (found != std::string::npos) at = static_cast<double>(found + 1);
  }
  call.set_result(Operand::number(at, 0));
}

void fn_int(CalcCall& call) {
  int decimals = 0;
  double x = call.number(call.argument_count(), decimals);
  // A tiny push away from zero hides binary rounding: 0.29 * 100 is stored just below 29 and still
  // gives 29. Numbers with ten or more decimals go without it. The cut is towards zero, so -2.7
  // gives -2.
  const double e = decimals < 10 ? 1e-12 : 0;
  double whole = x >= 0 ? std::floor(x + e) : std::ceil(x - e);
  call.set_result(Operand::number(whole == 0 ? 0.0 : whole, 0));  // never "-0"

}

void fn_upp(CalcCall& call) { call.set_result(text_result(upper(call.text(call.argument_count())))); }
void fn_low(CalcCall& call) { call.set_result(text_result(lower(call.text(call.argument_count())))); }
void fn_cap(CalcCall& call) { call.set_result(text_result(capitalise(call.text(call.argument_count()), true))); }

// The start is rounded before it is tested, so no start ever lies before the text.
void fn_mid(CalcCall& call) {
  const int n = call.argument_count();
  std::string t = call.text(1);
  const double s = n >= 2 ? rounded(call.number(2)) : 0;
  const double count = n >= 3 ? call.number(n) : 0;
  std::string r;
  if (n >= 3 && s >= 1 && s <= static_cast<double>(t.size()) && count >= 1) {
    const auto from = static_cast<std::size_t>(s);
    const double available = static_cast<double>(t.size() - from + 1);
    // The count is compared before rounding, so a huge one is simply replaced by what is left.
    // "abcdef" from 5 for 10 has 2 characters left and gives "ef".
    const double take = available <= count ? available : std::min(rounded(count), available);
    r = t.substr(from - 1, static_cast<std::size_t>(take));
  }
  call.set_result(text_result(std::move(r)));
}

// Tests the value character by character against the limits and not by sort order. "B5" fails
// against "A6" and "C9" because 5 is below 6, although "B5" sorts after "A6".
void fn_chk(CalcCall& call) {
  const int n = call.argument_count();
  std::string v = call.text(1);
  // With two arguments the lower limit is empty and passes.
  std::string lo = n >= 3 ? call.text(2) : std::string();
  std::string hi = call.text(n);
  auto code = [](const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  bool pass = true;
  // Compares just the length both texts share, so characters beyond the upper limit's end are not
  // tested.
  for (std::size_t i = 0; i < std::min(v.size(), hi.size()) && pass; ++i) pass = code(v, i) <= code(hi, i);
  if (pass) {
    // A value shorter than the lower limit fails.
    pass = lo.size() <= v.size();
    for (std::size_t i = 0; i < lo.size() && pass; ++i) pass = code(lo, i) <= code(v, i);
  }
  call.set_result(Operand::number(pass ? 1 : 0, 0));
}

void fn_rnd(CalcCall& call) {
  const int n = call.argument_count();
  double x = call.number(1);
  double d = n >= 2 ? call.number(n) : 0;
  // Places are held to 0 ... 15.
  int places = d > 15 ? 15 : d <= 0 ? 0 : static_cast<int>(rounded(d));
  std::string text;
  support::real_to_text(x, places, static_cast<int>(kMaxFormatText), text);
  call.set_result(text_result(std::move(text)));
}

void fn_asc(CalcCall& call) {
  const int n = call.argument_count();
  std::string t = call.text(1);
  double k = n >= 2 ? call.number(n) : 0;
  // Stays -1 when the position is missing or outside the text.
  double code = -1;
  if (n >= 2 && k >= 1 && k <= static_cast<double>(t.size())) {
    double at = std::clamp(rounded(k), 1.0, static_cast<double>(t.size()));
    code = static_cast<std::uint8_t>(t[static_cast<std::size_t>(at) - 1]);
  }
  call.set_result(Operand::number(code, 0));
}

void fn_nam(CalcCall& call) {
  call.set_result(text_result(field_name_of_reference(call.last_field(), kMaxNameResult)));
}

// ---- Per-argument functions ----

void fn_con(CalcCall& call) {
  int& s = call.state();
  std::string joined;
  if (s < 0) joined = call.text(call.argument_count());
  else joined = join_limited(call.text(1), call.text(call.argument_count()));
  s = 1;
  call.set_result(text_result(std::move(joined)));
}

// Builds the name through fn_con, piece by piece, and looks it up when the bracket closes. An
// empty name gives 0; an unknown one is a fatal error.
void fn_fld(CalcCall& call) {
  fn_con(call);
  if (!call.final_call()) return;
  std::string name = call.result().text.substr(0, kMaxFieldName);
  support::string_upper(name);
  if (name.empty()) {
    call.set_result(Operand::number(0, 0));
    return;
  }
  NameResolution r = resolve_field_name(name);
  if (r.error != 0) support::fatal_error(texts::kTextFldNameNotFound);
  call.set_result_from_field(r.ref());
}

// Adds one character per argument to the text carried in argument 1: 72 and 105 give "Hi". Codes
// outside 0 ... 255 add nothing.
void fn_chr(CalcCall& call) {
  int& s = call.state();
  const int n = call.argument_count();
  std::string t = s < 0 ? std::string() : call.text(1);
  double c = call.number(n);
  if (c >= 0 && c <= 255 && t.size() < kMaxLongString) t += static_cast<char>(static_cast<std::uint8_t>(rounded(c)));
  s = 1;
  call.set_result(text_result(std::move(t)));
}

// Lies above the highest index that can be asked for, 254, so it cannot be mistaken for a
// countdown.
constexpr int kNothingToPick = 255;

// The state counts down to the wanted value, and choices count from 0. With index 1 and the values
// a, b, c, the first call stores 1, a lowers it to 0, b is taken and the state becomes 255, and c
// is passed over. An index out of range leaves the empty text.
void fn_pick(CalcCall& call) {
  int& s = call.state();
  const int n = call.argument_count();
  if (s < 0) {
    double k = call.number(n);
    s = (k < 0 || k > 254) ? kNothingToPick : static_cast<int>(rounded(k));
    call.set_result(text_result({}));
    return;
  }
  if (s == 0) {
    call.set_result(std::move(call.argument(n)));
    s = kNothingToPick;
    return;
  }
  if (s != kNothingToPick) --s;
  call.set_result(std::move(call.argument(1)));
}

// ---- JST ----

enum Justification { kLeft = 0, kRight = 1, kCentred = 2 };

// Width 0 means as wide as the text, and decimals of -1 mean none were given.
struct PieceFormat {
  int width = 0;
  int justification = kLeft;
  char fill = ' ';
  int type = kCharacter;
  int decimals = -1;
  bool negative_decimals = false;
  std::string literal;
  bool lower = false, upper = false, zero_empty = false, parentheses = false, thousands = false, plus = false,
       cut = false, sign_after = false, capitals = false;
};

PieceFormat read_format(const Operand& f) {
  PieceFormat p;
  // A number as format is just a width, with a minus for right justification: -10 is 10 wide, to
  // the right. Widths beyond the text limit are dropped.
  if (f.kind != OperandKind::kText) {
    double w = std::fabs(limit_real(f.real));
    if (w > 0 && w <= static_cast<double>(kMaxLongString)) p.width = static_cast<int>(rounded(w));
    if (f.real < 0) p.justification = kRight;
    return p;
  }
  std::string codes;
  support::copy_resource_text(texts::kTextFormatCodes, codes);
  if (codes.empty()) codes.assign(kDefaultFormatCodes);
  const std::string_view text = std::string_view(f.text).substr(0, kMaxFormatText);
  // State 0 reads codes and the width, state 1 takes the next character as the fill whatever it
  // is, and state 2 collects the decimals after a number code. Digits thus mean width before such
  // a code and decimals after it: "10N2" is 10 wide with 2 decimals.
  int state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (state == 1) {
      p.fill = c;
      state = 0;
      continue;
    }
    if (state == 2) {
      if (c == '-') {
        p.negative_decimals = true;
        continue;
      }
      if (digit) {
        // The maximum turns the "not given" -1 into 0 before the first digit is added; the result
        // stops at 20.
        p.decimals = std::min(std::max(p.decimals, 0) * 10 + (c - '0'), 20);
        continue;
      }
      state = 0;  // read again below
    }
    if (digit) {
      // No digit is added once the width has reached 100, so it cannot exceed 999.
      if (p.width < 100) p.width = p.width * 10 + (c - '0');
      continue;
    }
    const char u = static_cast<char>(support::char_upper(static_cast<std::uint8_t>(c)));
    const std::size_t at = codes.find(u);
    if (at == std::string::npos) continue;
    switch (at + 1) {
      case 1: p.justification = kRight; break;
      case 2: p.justification = kCentred; break;
      case 3: p.type = kNumber; state = 2; break;
      case 4: p.type = kRealNumber; state = 2; break;
      case 5: p.type = kBoolean; break;
      case 6: p.type = kDate1980; break;
      case 7: p.type = kTime; break;
      case 8: state = 1; break;
      // The literal takes the whole rest of the format, so codes after the colon are not read.
      case 9: p.literal.assign(text.substr(i + 1)); return p;
      case 10: p.lower = true; break;
      case 11: p.upper = true; break;
      case 12: p.zero_empty = true; break;
      case 13: p.parentheses = true; break;
      case 14: p.thousands = true; break;
      case 15: p.plus = true; break;
      case 16: p.cut = true; break;
      case 17: p.sign_after = true; break;
      case 18: p.capitals = true; break;
      default: break;  // "!" and "@" are accepted and do nothing
    }
  }
  return p;
}

// p is the position just after the whole digits and moves left by three. "1234567.89" starts at 8
// and gets separators at 5 and 2, giving "1,234,567.89". The lower bound is one higher with a
// minus, so "-123" does not become "-,123".
void insert_thousands(std::string& t) {
  const char point = support::decimal_character();
  const char thousands = support::thousands_character();
  std::size_t found = t.find(point);
  std::size_t p = found == std::string::npos ? t.size() + 1 : found + 1;
  const std::size_t least = !t.empty() && t[0] == '-' ? 5 : 4;
  while (p > least) {
    p -= 3;
    t.insert(p - 1, 1, thousands);
  }
}

// Turns one value and its format into a piece in fixed order: convert to the type, make the
// display text, add separators and sign, change the case, insert into the literal, then fit to the
// width. It works through the shared WorkingValue.
std::string format_piece(const Operand& x, const Operand& f) {
  PieceFormat p = read_format(f);
  WorkingValue& wv = working_value();
  wv.descriptor.type = static_cast<std::uint16_t>(p.type);
  wv.descriptor.zero_shows_empty = p.zero_empty ? 1 : 0;
  int own_decimals = 0;
  const bool numeric = p.type == kNumber || p.type == kRealNumber;
  // A text meant as a date, time or Boolean is parsed as typed; a number for those types is
  // converted directly.
  if (numeric || (p.type != kCharacter && x.kind != OperandKind::kText)) {
    wv.real = operand_number(x, own_decimals);
    number_to_value();
  } else {
    std::string t = operand_text(x);
    if (p.type != kCharacter && t.size() > kMaxShortText) t.resize(kMaxShortText);
    wv.set_text(t);
    text_to_value(0);
  }

  std::string text;
  switch (p.type) {
    case kNumber:
      // Without decimals in the format, the value's own are shown.
      wv.descriptor.decimals = static_cast<std::uint16_t>(p.decimals >= 0 ? p.decimals : own_decimals);
      value_to_display_text();
      text = wv.full_text();
      break;
    case kRealNumber: {
      // The digit count is a global setting, borrowed for one conversion and put back right after
      // it.
      const std::int16_t digits = support::exponent_digits();
      if (p.decimals >= 0) {
        support::set_exponent_digits(static_cast<std::int16_t>(p.negative_decimals ? -p.decimals : p.decimals));
      }
      wv.descriptor.decimals = support::kExponentForm;
      value_to_display_text();
      support::set_exponent_digits(digits);
      text = wv.full_text();
      break;
    }
    case kDate1980:
      // For dates the literal serves as the picture. It is cleared so that the later step does not
      // insert the result into it again.
      text = format_date_picture(wv.date, p.literal, static_cast<int>(kMaxShortResult));
      p.literal.clear();
      break;
    case kTime: {
      std::string& picture = special_variables_state().time_picture;
      // The shared time picture is replaced for this one conversion and then restored; otherwise
      // later times would appear in this format.
      const std::string kept = picture;
      if (!p.literal.empty()) picture = p.literal.substr(0, kMaxPictureLength);
      value_to_display_text();
      picture = kept;
      text = wv.full_text();
      p.literal.clear();
      break;
    }
    default:
      value_to_display_text();
      text = wv.full_text();
      break;
  }

  // Separators go in first, because insert_thousands expects nothing but a minus before the
  // digits. A text left empty for zero gets no sign.
  if (numeric && !text.empty()) {
    if (p.thousands) insert_thousands(text);
    if (p.sign_after) {
      // "-12" becomes "12-". Positive numbers get a plus or a space, so that the digits of a
      // column stay aligned.
      if (text[0] == '-') text = text.substr(1) + '-';
      else text += p.plus ? '+' : ' ';
    } else {
      if (p.plus && text[0] != '-') text.insert(0, 1, '+');
      if (p.parentheses) {
        // "-12" becomes "(12)", and other numbers get a space where the bracket would be.
        if (text[0] == '-') text = '(' + text.substr(1) + ')';
        else text += ' ';
      }
    }
  }

  if (p.upper) text = upper(std::move(text));
  else if (p.lower) text = lower(std::move(text));
  else if (p.capitals) text = capitalise(std::move(text), false);

  if (!p.literal.empty()) {
    std::string joined = p.literal;
    // The first "X" is the place of the value: "No. X!" with 5 gives "No. 5!". Without one the
    // value follows the literal. The case change is done by now, so the literal keeps its own.
    std::size_t at = joined.find('X');
    if (at == std::string::npos) joined += text;
    else joined.replace(at, 1, text);
    if (joined.size() > kMaxShortResult) joined.resize(kMaxShortResult);
    text = std::move(joined);
  }

  std::size_t length = text.size();
  std::size_t width = static_cast<std::size_t>(p.width);
  // A text that is too long is cut at its end if the format says so; otherwise the piece grows to
  // hold it.
  if (length > width) {
    if (p.cut) length = width;
    else width = length;
  }
  std::string piece(width, p.fill);
  // When centring leaves an odd space, the extra one goes to the right: 3 characters in 6 start at
  // offset 1.
  std::size_t offset = p.justification == kRight ? width - length : p.justification == kCentred ? (width - length) / 2 : 0;
  piece.replace(offset, length, text, 0, length);
  return piece;
}

// The call state counts the arguments: after a value nothing is done and it stays on the
// stack; after its format the pair becomes a piece joined to the text made so far. A value
// left without a format at the close is shown as its plain text.
void fn_jst(CalcCall& call) {
  int& s = call.state();
  if (s < 0) s = 0;
  const int n = call.argument_count();
  // An even state means a value has arrived, an odd one its format. For a second pair the stack
  // holds the text so far, the value and the format, which is why that text is at n - 2.
  const bool after_format = s % 2 == 1;
  if (!after_format && !call.final_call()) {
    ++s;
    call.keep_arguments();
    return;
  }
  std::string piece;
  std::string before;
  if (after_format) {
    piece = format_piece(call.argument(n - 1), call.argument(n));
    if (s > 1) before = operand_text(call.argument(n - 2));
  } else {
    // A format of 0 means no set width, left justified, as Character.
    piece = format_piece(call.argument(n), Operand::number(0, 0));
    if (s > 0) before = operand_text(call.argument(n - 1));
  }
  ++s;
  call.set_result(text_result(join_limited(std::move(before), piece)));
}

// ---- TOTC ----

// The state word holds the line being totalled (above 4 bits) and the list (low 4 bits);
// the carried operand holds the total. While the lines are read, the evaluator reads the
// list's columns from the line.
void fn_totc(CalcCall& call) {
  int& s = call.state();
  const int n = call.argument_count();
  Operand& total = call.carried();
  int list = 0;
  int line = 0;
  if (s < 0) {
    total = Operand::number(0, 0);
    double named = 0;
    if (n >= 2) {
      named = call.number(1);
      named = (named >= 0 && named < 32767) ? rounded(named) : 0;
    }
    list = chosen_list(static_cast<int>(named));
  } else {
    list = s & 0xF;
    line = s >> 4;
    int dv = 0;
    double v = call.number(n, dv);
    // The total takes on the most decimals met so far.
    total = Operand::number(limit_real(v + total.real), std::max(dv, total.decimals));
  }
  ++line;
  if (list_line_count(list) < line) {
    // Past the last line, columns are no longer tied to the list. Without a reopen the function
    // ends here; an empty list arrives on the first call with total 0.
    call.frame().list = {};
    call.set_result(total);
    return;
  }
  s = (line << 4) | list;
  // The line is set before the reopen, so that the next evaluation reads its columns from it.
  call.frame().list = {list, line};
  call.set_result(total);
  call.reopen();
}

}  // namespace

namespace functions_detail {

void install_text_functions() {
  set_calc_function(kFnNot, fn_not);
  set_calc_function(kFnAbs, fn_abs);
  set_calc_function(kFnLen, fn_len);
  set_calc_function(kFnPos, fn_pos);
  set_calc_function(kFnInt, fn_int);
  set_calc_function(kFnUpp, fn_upp);
  set_calc_function(kFnLow, fn_low);
  set_calc_function(kFnCap, fn_cap);
  set_calc_function(kFnMid, fn_mid);
  set_calc_function(kFnChk, fn_chk);
  set_calc_function(kFnRnd, fn_rnd);
  set_calc_function(kFnAsc, fn_asc);
  set_calc_function(kFnNam, fn_nam);
  set_calc_function(kFnCon, fn_con);
  set_calc_function(kFnFld, fn_fld);
  set_calc_function(kFnChr, fn_chr);
  set_calc_function(kFnPick, fn_pick);
  // Already in the default table; installing them again restores them if they had been removed or
  // replaced.
  set_calc_function(kFnMin, calc_min_max);
  set_calc_function(kFnMax, calc_min_max);
  set_calc_function(kFnJst, fn_jst);
  set_calc_function(kFnTotc, fn_totc);
}

}  // namespace functions_detail

void install_builtin_functions() {
  install_text_functions();
  install_date_functions();
  install_math_functions();
}

}  // namespace z5::calc
