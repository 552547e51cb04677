/*
 * Converts numbers and measures to and from text, places text in print lines, and owns the one
 * shared text block. Output starts from the shortest decimal digits of a real, rounds those digits
 * as characters and lays them out in fixed, general or mantissa form; input gathers digits first
 * and scales by a power of ten once at the end. The separators, exponent setting and unit in
 * NumbersState steer both directions. The text block stores its length in front of the text and a
 * zero byte after it, and `text_length` must follow each change to the block.
 */
#include "core/support/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/support/messages.h"

namespace z5::support {
namespace {

// `text_length` repeats the length stored in the block so that it can be read without locking.
// `reserved` is the least text size of the next first allocation, not the size of the present
// block.
struct NumbersState {
  char decimal = '.';
  char thousands = ',';
  std::int16_t exponent_digits = kDefaultExponentDigits;
  bool centimetres = false;
  Handle text_block = 0;
  std::uint32_t text_length = 0;
  std::uint32_t reserved = kTextBlockStartSize;
};

NumbersState& state() {
  static NumbersState s;
  return s;
}

// A limit below 0 gives an empty text and one above 255 counts as 255. The cut drops trailing
// characters without rounding: 12345 at limit 3 is "123".
std::string cut(std::string text, int limit) {
  auto n = static_cast<std::size_t>(std::clamp(limit, 0, 255));
  if (text.size() > n) text.resize(n);
  return text;
}

// A positive real as decimal digits: value = 0.digits × 10^point, no leading or trailing
// zeros; zero has no digits. The digits are the shortest that read back as the same real,
// so a value typed as 2.675 rounds as 2.675 and not as the binary 2.67499999...
struct Digits {
  std::string digits;
  int point = 0;
};

// Takes a finite magnitude without sign; the callers deal with both beforehand. 150 prints as
// "1.5e+02" and becomes digits "15" with point 3; 0.05 prints as "5e-02" and becomes "5" with
// point -1.
Digits shortest_digits(double magnitude) {
  Digits out;
  if (magnitude == 0) return out;
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') out.digits += c;
  std::string_view exponent = text.substr(e + 1);
  bool negative = exponent.front() == '-';
  // std::from_chars accepts no leading plus sign, so the sign is taken off first.
  if (exponent.front() == '+' || exponent.front() == '-') exponent.remove_prefix(1);
  int x = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), x);
  // Scientific form has one digit before the point and Digits has none, hence one more.
  out.point = (negative ? -x : x) + 1;
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

// Keeps the first `keep` digits, rounding halves away from zero.
void round_digits(Digits& v, int keep) {
  if (v.digits.empty() || keep >= static_cast<int>(v.digits.size())) return;
  // The value is then below a tenth of the last place kept and cannot round up: 0.0004 at two
  // places has point -3, which makes `keep` -1.
  if (keep < 0) {
    v = {};
    return;
  }
  bool up = v.digits[static_cast<std::size_t>(keep)] >= '5';
  v.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && v.digits[static_cast<std::size_t>(i)] == '9') v.digits[static_cast<std::size_t>(i--)] = '0';
    // Every kept digit was a nine, or none was kept. 9.99 at one place turns "99" into "00", then
    // "100" with point 2, which is 10. 0.006 at two places keeps no digit and becomes "1" with
    // point -1, which is 0.01.
    if (i < 0) {
      v.digits.insert(v.digits.begin(), '1');
      ++v.point;
    } else {
      ++v.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!v.digits.empty() && v.digits.back() == '0') v.digits.pop_back();
  if (v.digits.empty()) v.point = 0;
}

// A value that does not fit: infinities and NaN are shown like a value beyond twenty digits.
std::string does_not_fit(bool negative) { return std::string(negative ? "-" : "") + std::string(20, '9'); }

// Plain notation with `places` decimals. The digits to keep are those before the point plus the
// places: 2.675 at two places has point 1, keeps three of "2675", and the 5 rounds it to "2.68".
std::string fixed_form(double value, int places) {
  if (!std::isfinite(value)) return does_not_fit(!std::isnan(value) && value < 0);
  bool negative = std::signbit(value);
  Digits v = shortest_digits(std::fabs(value));
  round_digits(v, v.point + places);
  bool zero = v.digits.empty();
  // A value that rounds to zero has no sign: "-0.00" would read as a negative amount.
  std::string out = negative && !zero ? "-" : "";
  // More than twenty whole digits are shown as twenty nines, tested after rounding because a carry
  // can add a digit.
  if (!zero && v.point > 20) return out + std::string(20, '9');
  if (!zero && v.point >= 1) {
    std::string all = v.digits;
    // Zeros stripped earlier are put back up to the last place, then the whole is held to 30
    // digits; a 20-digit whole part leaves at most ten decimals.
    all.resize(std::max(all.size(), static_cast<std::size_t>(v.point + places)), '0');
    if (all.size() > 30) all.resize(30);
    auto p = static_cast<std::size_t>(v.point);
    out += all.substr(0, p);
    if (all.size() > p) out += "." + all.substr(p);
    return out;
  }
  if (places == 0) return out + "0";
  // A value below 1 needs -point zeros before its digits: 0.05 has point -1, so "0" and "5" make
  // "0.05".
  std::string fraction(zero ? 0 : static_cast<std::size_t>(-v.point), '0');
  fraction += v.digits;
  fraction.resize(static_cast<std::size_t>(places), '0');
  return out + "0." + fraction;
}

std::string exponent_digits_text(int exponent, std::size_t at_least) {
  std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < at_least) digits.insert(0, at_least - digits.size(), '0');
  return digits;
}

// The general notation with `significant` digits, written with a three-digit exponent and
// then tidied: "1.5e+014" becomes "1.5e14", "1.5e-006" becomes "1.5e-06".
std::string general_form(double value, int significant) {
  if (!std::isfinite(value)) return does_not_fit(!std::isnan(value) && value < 0);
  // A setting of 0 still shows one digit.
  int precision = std::clamp(significant, 1, 400);
  if (value == 0) return "0";
  Digits v = shortest_digits(std::fabs(value));
  round_digits(v, precision);
  std::string out = value < 0 ? "-" : "";
  int e = v.point - 1;
  // Plain notation is kept while the exponent is at least -4 and below the precision. With six
  // digits 123456 stays as it is, and 1234567 has exponent 6 and ends as "1.23457e06".
  if (e >= -4 && e < precision) {
    if (v.point >= 1) {
      std::string whole = v.digits;
      auto p = static_cast<std::size_t>(v.point);
      whole.resize(std::max(whole.size(), p), '0');
      out += whole.substr(0, p);
      if (whole.size() > p) out += "." + whole.substr(p);
    } else {
      out += "0." + std::string(static_cast<std::size_t>(-v.point), '0') + v.digits;
    }
  } else {
    out += v.digits[0];
    if (v.digits.size() > 1) out += "." + v.digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    out += exponent_digits_text(e, 3);
  }
  std::size_t at = out.find('e');
  if (at != std::string::npos && at != 0) {
    if (out[at - 1] == '.') out.erase(at - 1, 1);
    std::size_t plus = out.find('+');
    if (plus != std::string::npos) out.erase(plus, 1);
    // The exponent was written with three digits or more, so the third character from the end is
    // its hundreds digit. Only a zero there is dropped, and two digits remain: 1e100 keeps all
    // three.
    if (out.size() >= 3 && out[out.size() - 3] == '0') out.erase(out.size() - 3, 1);
  } else if (at == std::string::npos && !out.empty() && out.back() == '.') {
    out.pop_back();
  }
  return out;
}

// One digit, ".", the other digits of `significant` and a signed exponent of two digits at
// least, trailing zeros kept.
std::string mantissa_form(double value, int significant) {
  // With three digits 1500 gives "1.50e+03" and zero gives "0.00e+00". The point is written even
  // when only one digit is asked for.
  if (!std::isfinite(value)) return does_not_fit(!std::isnan(value) && value < 0);
  auto count = static_cast<std::size_t>(std::clamp(significant, 1, 400));
  Digits v = shortest_digits(std::fabs(value));
  round_digits(v, static_cast<int>(count));
  bool zero = v.digits.empty();
  std::string digits = v.digits;
  digits.resize(count, '0');
  int exponent = zero ? 0 : v.point - 1;
  std::string out = value < 0 && !zero ? "-" : "";
  out += digits[0];
  out += '.';
  out += digits.substr(1);
  out += exponent < 0 ? "e-" : "e+";
  out += exponent_digits_text(exponent, 2);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Goes through 64 bits because the lowest 32-bit value has no positive counterpart.
std::uint32_t magnitude(std::int32_t size) {
  return size < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(size)) : static_cast<std::uint32_t>(size);
}

// Makes room for the text plus slack and returns the block locked, so the caller must unlock it.
// It never shrinks the block. A null return leaves the stored handle as it was.
std::uint8_t* grow(std::int32_t size, bool checked) {
  auto& s = state();
  std::uint64_t need64 = static_cast<std::uint64_t>(magnitude(size)) + kTextBlockSlack;
  auto need = static_cast<std::int32_t>(std::min<std::uint64_t>(need64, std::numeric_limits<std::int32_t>::max()));
  if (!s.text_block) {
    // The first allocation takes at least the reserved size, which spares short texts a series of
    // small resizes.
    auto first = std::max(need, static_cast<std::int32_t>(s.reserved + kTextBlockSlack));
    s.text_block = checked ? alloc_handle_checked(0, first) : alloc_handle(first);
    if (!s.text_block) return nullptr;
  } else if (platform::global_size(s.text_block) < static_cast<std::uint32_t>(need)) {
    // The result is only tested, since a successful resize returns the same handle.
    Handle h = checked ? realloc_handle_checked(s.text_block, need) : realloc_handle(s.text_block, need);
    if (!h) return nullptr;
  }
  return lock_handle(s.text_block);
}

// Writes the length low byte first and the closing zero, which the length does not count. The
// block must already reach one byte past the text.
void store_length(std::uint8_t* block, std::uint32_t length) {
  block[0] = static_cast<std::uint8_t>(length);
  block[1] = static_cast<std::uint8_t>(length >> 8);
  block[kTextBlockTextOffset + length] = 0;
}

}  // namespace

// ---- Settings ----

void set_decimal_character(char c) { state().decimal = c; }
char decimal_character() { return state().decimal; }
void set_thousands_character(char c) { state().thousands = c; }
char thousands_character() { return state().thousands; }
void set_exponent_digits(std::int16_t digits) { state().exponent_digits = digits; }
std::int16_t exponent_digits() { return state().exponent_digits; }
void set_measure_in_centimetres(bool centimetres) { state().centimetres = centimetres; }
bool measure_in_centimetres() { return state().centimetres; }

// ---- Conversions ----

void long_to_text(std::int32_t value, std::string& out) { out = std::to_string(value); }

// A limit shorter than the number loses its last digits, so the caller must allow for the sign and
// every digit.
void int_to_text(std::int16_t value, int limit, std::string& out) { out = cut(std::to_string(value), limit); }

void real_to_text(double value, int decimal_places, int limit, std::string& out) {
  std::string text;
  if (decimal_places < kExponentForm) {
    text = fixed_form(value, std::max(decimal_places, 0));
  } else {
    int digits = state().exponent_digits;
    // The sign of the setting chooses the notation: 6 gives general form with six digits, -6
    // mantissa form with six.
    text = digits >= 0 ? general_form(value, digits) : mantissa_form(value, -digits);
  }
  // Replaced only now because the forms build and tidy their text with "." throughout.
  if (state().decimal != '.') {
    std::size_t at = text.find('.');
    if (at != std::string::npos) text[at] = state().decimal;
  }
  out = cut(std::move(text), limit);
}

// Reads digits, one decimal character, a leading minus and an optional exponent; blanks and
// thousands characters are skipped wherever they stand. On failure both results stay 0. An empty
// text succeeds with 0, while a single character must be a digit.
bool text_to_number(std::string_view text, double& value, int& decimal_places) {
  value = 0;
  decimal_places = 0;
  if (text.size() == 1) {
    if (!is_digit(text[0])) return false;
    value = text[0] - '0';
    return true;
  }
  const char decimal = state().decimal;
  const char thousands = state().thousands;
  // The first eight digits are gathered exactly as an integer, the rest as a real.
  std::uint32_t whole = 0;
  double large = 0;
  int digits = 0;
  int places = 0;
  bool decimal_seen = false;
  bool negative = false;
  bool exponent_mode = false;
  int exponent = 0;
  int exponent_digit_count = 0;
  bool exponent_negative = false;
  for (char c : text) {
    if (!exponent_mode) {
      if (is_digit(c)) {
        ++digits;
        if (decimal_seen) ++places;
        int d = c - '0';
        // Eight digits always fit 32 bits; the ninth moves the sum into the double, where further
        // digits may lose precision but cannot wrap.
        if (digits <= 8) {
          whole = whole * 10 + static_cast<std::uint32_t>(d);
        } else {
          if (digits == 9) large = whole;
          large = large * 10 + d;
        }
      } else if (c == decimal) {
        if (decimal_seen) return false;
        decimal_seen = true;
      } else if (c == 'E' || c == 'e') {
        exponent_mode = true;
      } else if (c == '-') {
        // A minus is accepted only before the first digit, so "5-3" is refused.
        if (digits > 0) return false;
        negative = true;
      } else if (c != ' ' && c != thousands) {
        return false;
      }
    } else {
      if (is_digit(c)) {
        exponent = exponent * 10 + (c - '0');
        ++exponent_digit_count;
        // Tested at each digit, so a long exponent is refused before the int could overflow.
        if (exponent > 100) return false;
      } else if (c == '-') {
        if (exponent_digit_count > 0) return false;
        exponent_negative = true;
      } else if (c != ' ' && c != thousands) {
        return false;
      }
    }
  }
  if (exponent_mode && exponent_digit_count == 0) return false;
  double mantissa = digits <= 8 ? static_cast<double>(whole) : large;
  // A written "-0" is zero: a negative zero would sort and store apart from 0.
  if (negative && mantissa != 0) mantissa = -mantissa;
  // Decimals and exponent are settled in one scaling, which keeps rounding steps few: "1.5e3" has
  // gathered 15 with one place, and 3 - 1 = 2 makes it 1500.
  scale_by_power_of_ten(mantissa, exponent_negative ? -exponent : exponent, places);
  value = mantissa;
  // The result can be handed back to real_to_text, so a number typed with an exponent is shown in
  // exponent notation again.
  decimal_places = exponent_mode ? kExponentForm : places;
  return true;
}

bool text_to_measure(std::string_view text, int& thousandths) {
  thousandths = 0;
  double value = 0;
  int places = 0;
  if (!text_to_number(text, value, places)) return false;
  value *= 1000;
  // The stored unit is a thousandth of an inch whatever the setting: "2.54" in centimetres is 2540
  // / 2.54 = 1000.
  if (state().centimetres) value /= 2.54;
  // Written as a negated range so that NaN is refused as well; 0 and 30000 are both allowed.
  if (!(value >= 0 && value <= 30000)) return false;
  thousandths = static_cast<int>(std::nearbyint(value));
  return true;
}

void measure_to_text(int thousandths, bool unit_word, int limit, std::string& out) {
  bool cm = state().centimetres;
  double value = cm ? thousandths * 254.0 / 100000.0 : thousandths / 1000.0;
  std::string text;
  // Converted with the widest limit, because the caller's limit covers the unit word too and is
  // applied after it.
  real_to_text(value, 2, 255, text);
  if (unit_word) text += cm ? " cms" : " ins";
  out = cut(std::move(text), limit);
}

// Positions count from 1. Four characters at position 10 start at 7 with alignment 2, ending on
// the position, at 9 with alignment 3, around it, and at 10 otherwise.
void place_text_in_line(std::string_view text, int alignment, int position, std::string& line) {
  int n = static_cast<int>(std::min<std::size_t>(text.size(), 255));
  // Length is held back from column 255 before alignment is considered: at position 250 ten
  // characters become five. From position 255 on, nothing is placed.
  if (position + n > 255) n = 255 - position;
  if (n < 1) return;
  int start = alignment == 2 ? position - n + 1 : alignment == 3 ? position - n / 2 + 1 : position;
  // A text reaching left of the line is moved right, not cut: four characters ending at position 2
  // would start at -1 and start at 1 instead.
  if (start < 1) start = 1;
  std::string piece(text.substr(0, static_cast<std::size_t>(n)));  // text may be a view of line
  auto end = static_cast<std::size_t>(start + n - 1);
  // The gap is filled with blanks first; characters of the line after the new piece stay.
  if (line.size() < end) line.resize(end, ' ');
  line.replace(static_cast<std::size_t>(start - 1), piece.size(), piece);
}

// ---- The TextBlock ----

std::uint8_t* grow_text_block(std::int32_t size) { return grow(size, false); }

std::uint8_t* grow_text_block_checked(std::int32_t size) { return grow(size, true); }

void set_text_block(std::span<const std::uint8_t> text) {
  auto& s = state();
  // The stored length has two bytes, so a longer text is cut to 65535.
  std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
  // A text that lies in the block itself would move when the block grows.
  std::vector<std::uint8_t> copy;
  if (s.text_block && n > 0) {
    const std::uint8_t* base = platform::global_lock(s.text_block);
    std::uint32_t size = platform::global_size(s.text_block);
    platform::global_unlock(s.text_block);
    if (text.data() >= base && text.data() < base + size) {
      copy.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
      text = copy;
    }
  }
  std::uint8_t* block = grow_text_block(static_cast<std::int32_t>(n));
  // An empty span may carry a null pointer, which memmove must not be given even for zero bytes.
  if (n > 0) std::memmove(block + kTextBlockTextOffset, text.data(), n);
  store_length(block, static_cast<std::uint32_t>(n));
  unlock_handle(s.text_block);
  s.text_length = static_cast<std::uint32_t>(n);
}

void set_text_block(std::string_view text) {
  set_text_block(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Empties the text but keeps the block and its size for the next one.
void clear_text_block() {
  auto& s = state();
  s.text_length = 0;
  if (!s.text_block) return;
  std::uint8_t* block = lock_handle(s.text_block);
  if (block && platform::global_size(s.text_block) >= kTextBlockTextOffset + 1) store_length(block, 0);
  unlock_handle(s.text_block);
}

// Unlike grow, this sets the size exactly and can shrink the block. False means nothing changed,
// including `reserved`.
bool reserve_text_block(std::uint32_t size) {
  auto& s = state();
  std::uint64_t need64 = static_cast<std::uint64_t>(size) + kTextBlockSlack;
  if (need64 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  auto need = static_cast<std::int32_t>(need64);
  // Negative sizes ask quietly: a failed reservation only keeps the old size.
  if (!s.text_block) {
    s.text_block = alloc_handle(-need);
    if (!s.text_block) return false;
  } else if (!realloc_handle(s.text_block, -need)) {
    return false;
  }
  // Text that no longer fits with its closing zero is dropped whole, as a shrunken block would
  // leave the stored length pointing past its end.
  if (s.text_length + kTextBlockTextOffset + 1 > static_cast<std::uint32_t>(need)) clear_text_block();
  s.reserved = size;
  return true;
}

// Takes over `block` and frees the old one, unless both are the same handle. Zero just frees, and
// the reserved size stays for the next allocation.
void replace_text_block(Handle block) {
  auto& s = state();
  if (s.text_block && s.text_block != block) free_handle(s.text_block, true);
  s.text_block = block;
  s.text_length = 0;
  if (!block) return;
  const std::uint8_t* p = lock_handle(block);
  std::uint32_t size = platform::global_size(block);
  if (p && size >= kTextBlockTextOffset + 1) {
    std::uint32_t stored = p[0] | (p[1] << 8);
    // The length comes from the block's own bytes, so it is held to what the block can contain
    // with the closing zero.
    s.text_length = std::min(stored, size - kTextBlockTextOffset - 1);
  }
  unlock_handle(block);
}

void free_text_block() {
  auto& s = state();
  // Also zeroes the stored handle, so the next grow allocates afresh from the start size.
  free_handle(s.text_block, true);
  s.text_length = 0;
  s.reserved = kTextBlockStartSize;
}

Handle text_block_handle() { return state().text_block; }

std::uint32_t text_block_length() { return state().text_length; }

std::uint32_t text_block_reserved() { return state().reserved; }

// The view points into the block and copies nothing: it holds only until the block is resized,
// replaced or freed. set_text_block copies such a view itself before growing.
std::string_view text_block_text() {
  auto& s = state();
  if (!s.text_block || s.text_length == 0) return {};
  const std::uint8_t* p = lock_handle(s.text_block);
  unlock_handle(s.text_block);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p + kTextBlockTextOffset), s.text_length);
}

void reset_numbers_state() { state() = NumbersState{}; }

}  // namespace z5::support
