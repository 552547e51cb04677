/*
 * Moves values between the bytes of fields or variables and one register shared by the whole
 * program. field_to_value is the hub: it picks the encoding by type and direction and works on the
 * place passed in or, for variable-length types with a control block, through the record buffer.
 * Texts are translated between stored codes and shown characters on the way. Long texts and
 * Pictures lie in the TextBlock, so they must be used before another read replaces it. The packed
 * and integer writers replace a value out of range with one they can hold and report nothing.
 */
#include "lang/calc/working_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/datafile/record_buffer.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"

namespace z5::calc {

namespace {

WorkingValue& the_value() {
  // Built at first use, so the register is ready even for code that runs while other static
  // objects are being initialised.
  static WorkingValue value;
  return value;
}

// Adding the bias makes every storable number non-negative: -99,999,999,999 is stored as 0, zero
// as 99,999,999,999 and the highest number as 199,999,999,998. The short number works the same way
// with nine digits.
constexpr double kNumberBias = 99'999'999'999.0;
constexpr double kNumberHighest = 199'999'999'998.0;
constexpr double kShortBias = 999'999'999.0;
constexpr std::uint32_t kShortHighest = 1'999'999'998;
constexpr double kSequenceHighest = 999'999'999.0;
constexpr std::size_t kLongTextLimit = 32000;

std::uint32_t get_be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}
void put_be32(std::span<std::uint8_t> b, std::uint32_t v) {
  b[0] = static_cast<std::uint8_t>(v >> 24);
  b[1] = static_cast<std::uint8_t>(v >> 16);
  b[2] = static_cast<std::uint8_t>(v >> 8);
  b[3] = static_cast<std::uint8_t>(v);
}

double get_le_double(std::span<const std::uint8_t> b) {
  std::uint64_t bits = 0;
  // The byte at the highest address is taken first and ends up most significant, so the result
  // does not depend on the byte order of the machine.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[static_cast<std::size_t>(i)];
  return std::bit_cast<double>(bits);
}
void put_le_double(std::span<std::uint8_t> b, double v) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  for (std::size_t i = 0; i < 8; ++i, bits >>= 8) b[i] = static_cast<std::uint8_t>(bits);
}

double scaled_up(double value, int decimals) {
  support::scale_by_power_of_ten(value, decimals, 0);
  return value;
}
double scaled_down(double value, int decimals) {
  support::scale_by_power_of_ten(value, 0, decimals);
  return value;
}

bool is_national(int type) { return type == kNational || type == kLongNational; }
bool is_variable_length(int type) { return type == kLongCharacter || type == kLongNational || type == kPicture; }

// Text in a field is kept in stored form: Character kinds through the data file's character
// map (unless mapping is off), National kinds always through the national order. The
// variables hold their texts in the form of the values kept in memory.
struct Translation {
  // The table is only borrowed from the character map state, so a Translation is made for one call
  // and not kept across a change of map.
  const std::array<std::uint8_t, 256>* table = nullptr;  // null: the text as it is

  static Translation for_field(int type, bool file_field) {
    const appfile::CharMapState& s = appfile::charmap_state();
    if (is_national(type)) return {&s.current_order};
    // Fields in the data file and variables in memory have separate switches, which is why the
    // callers must say which of the two they handle.
    const bool off = file_field ? s.data_mapping_off : s.memory_mapping_off;
    if (off) return {};
    return {&appfile::map_in_force()};
  }
  std::string shown(std::span<const std::uint8_t> stored) const {
    std::string out(stored.size(), '\0');
    for (std::size_t i = 0; i < stored.size(); ++i) {
      out[i] = static_cast<char>(table ? (*table)[stored[i]] : stored[i]);
    }
    return out;
  }
  std::vector<std::uint8_t> stored(std::string_view shown_text) const {
    std::vector<std::uint8_t> out(shown_text.size());
    for (std::size_t i = 0; i < shown_text.size(); ++i) {
      const auto c = static_cast<std::uint8_t>(shown_text[i]);
      // The table leads from stored code to shown character, so this direction needs the inverse
      // lookup.
      out[i] = table ? appfile::stored_code(*table, c) : c;
    }
    return out;
  }
};

std::size_t text_before_nul(std::span<const std::uint8_t> bytes) {
  // Without a NUL the search ends at the end of the place and gives its full length, as for a text
  // that fills its field exactly.
  const auto it = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return static_cast<std::size_t>(it - bytes.begin());
}

// The text read from a field: a long one goes to the TextBlock with its first 255 repeated.
void take_read_text(WorkingValue& wv, std::string text) {
  // The whole text must go to the TextBlock before it is cut. A text of 300 characters leaves 300
  // there and 255 here, and that length marks it as long; 254 characters stay here alone.
  if (text.size() > kMaxShortText) {
    support::set_text_block(std::string_view(text));
    text.resize(kLongTextMark);
  }
  wv.text = std::move(text);
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void read_raw(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
              WorkingValue& wv) {
  std::span<const std::uint8_t> source = bytes;
  // Only Character and National end at the first NUL. Other types keep zero bytes, since in a
  // packed number, for example, they are part of the value.
  if (is_variable_length(type) && cb) {
    source = datafile::locate_record_field(*cb, field).data;
  } else if (type == kCharacter || type == kNational) {
    source = source.first(text_before_nul(source));
  }
  // Stopping at 254 keeps raw bytes from reaching the length 255, which would make full_text take
  // the TextBlock's content instead.
  source = source.first(std::min(source.size(), kMaxShortText));
  wv.text.assign(reinterpret_cast<const char*>(source.data()), source.size());
}

void write_raw(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
               const WorkingValue& wv) {
  const std::span<const std::uint8_t> text = bytes_of(wv.text);
  if (is_variable_length(type) && cb) {
    datafile::store_record_field(*cb, field, text);
    return;
  }
  // The field is filled from the text; what the text does not cover is cleared.
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
}

void read_text_field(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
                     WorkingValue& wv) {
  std::span<const std::uint8_t> data;
  if (type == kLongCharacter || type == kLongNational) {
    if (cb) data = datafile::locate_record_field(*cb, field).data;
    else data = bytes;
    // Long texts are taken by length and not by NUL, at most 32,000 bytes.
    data = data.first(std::min(data.size(), kLongTextLimit));
  } else {
    data = std::span<const std::uint8_t>(bytes).first(text_before_nul(bytes));
  }
  take_read_text(wv, Translation::for_field(type, cb != nullptr).shown(data));
}

void write_text_field(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
                      WorkingValue& wv) {
  const std::string source = wv.full_text();
  // A copy is translated: the register keeps the shown text, so the same value can be
  // written to several fields.
  const std::vector<std::uint8_t> stored = Translation::for_field(type, cb != nullptr).stored(source);
  if (type == kLongCharacter || type == kLongNational) {
    if (cb) {
      datafile::store_record_field(*cb, field, stored);
    } else {
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
      std::copy_n(stored.begin(), std::min(stored.size(), bytes.size()), bytes.begin());
    }
    return;
  }
  // A text longer than the field is cut: "ABCDEFG" in a field of 5 keeps "ABCDE". No NUL follows
  // then, and reading takes the full length.
  const std::size_t m = std::min(bytes.size(), stored.size());
  std::copy_n(stored.begin(), m, bytes.begin());
  // The rest is cleared, not only the byte after the text: index keys take the whole field,
  // so bytes left from an older value would make equal texts differ.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(m), bytes.end(), std::uint8_t{0});
}

void read_picture(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes) {
  std::span<const std::uint8_t> data = cb ? datafile::locate_record_field(*cb, field).data : bytes;
  // Data above the maximum read as an empty Picture, whereas a long text would be cut.
  if (data.size() > datafile::kPictureMaximum) data = {};
  support::set_text_block(data);
}

void write_picture(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes) {
  const std::string_view data = support::text_block_text();
  if (cb) {
    datafile::store_record_field(*cb, field, bytes_of(data));
  } else {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::copy_n(data.begin(), std::min(data.size(), bytes.size()), bytes.begin());
  }
}

}  // namespace

// ---- The register ----

WorkingValue& working_value() { return the_value(); }

// Only the register is cleared; the TextBlock keeps its content.
void reset_working_value_state() { the_value() = WorkingValue{}; }

void WorkingValue::set_text(std::string_view value) {
  // A short text leaves the TextBlock as it is. What remains there does no harm, since full_text
  // looks at it only when the length here is exactly 255.
  if (value.size() > kMaxShortText) {
    support::set_text_block(value);
    text.assign(value.substr(0, kLongTextMark));
  } else {
    text.assign(value);
  }
}

std::string WorkingValue::full_text() const {
  if (is_long_text()) return std::string(support::text_block_text());
  return text;
}

// ---- Rounding ----

double round_half_even(double value) { return std::nearbyint(value); }

int to_command_integer(double value) {
  // Rounding comes before the range test, so 32767.4 is still in range. Halves go to the even
  // side: 2.5 gives 2 and 3.5 gives 4.
  const double r = round_half_even(value);
  // Written as a negated test so that NaN, which fails both comparisons, also ends as 32767 and
  // never reaches the cast.
  if (!(r >= -32767.0 && r <= 32767.0)) return 32767;
  return static_cast<int>(r);
}

double round_real_to_decimals(double value, int decimals) {
  if (value == 0 || decimals == kFloatingDecimals) return value;
  double t = scaled_up(value, decimals);
  // Halves move away from zero, unlike in round_half_even. At one decimal, 1.25 scales to 12.5 and
  // becomes 1.3, and -1.25 becomes -1.3.
  t = t > 0 ? std::floor(t + 0.5) : std::ceil(t - 0.5);
  return scaled_down(t, decimals);
}

// ---- Stored encodings ----

double read_packed_number(std::span<const std::uint8_t> bytes, int decimals) {
  double n = 0;
  // Each byte holds two decimal digits, the tens in its high half. With two decimals the bytes 10
  // 00 00 00 12 33 give 100,000,001,233; less the bias that is 1234, hence 12.34.
  for (std::size_t i = 0; i < 6; ++i) n = n * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 15);
  return scaled_down(n - kNumberBias, decimals);
}

void write_packed_number(double value, int decimals, std::span<std::uint8_t> bytes) {
  double n = kNumberBias;
  if (value != 0) {
    const double t = scaled_up(value, decimals);
    if (t > kNumberBias) {
      n = kNumberHighest;
    } else {
      // The half is added after the bias, so halves go upward for negative numbers too: -2.5 at no
      // decimals is stored as -2, where round_real_to_decimals would give -3.
      n = std::floor(t + kNumberBias + 0.5);
      // Catches values below the range and NaN, neither of which may be cast to an unsigned
      // integer. The stored 0 reads back as the lowest number.
      if (!(n >= 0)) n = 0;
    }
  }
  auto digits = static_cast<std::uint64_t>(n);
  // The lowest digits come off first, so the bytes are filled from the last to the first.
  for (std::size_t i = 6; i-- > 0;) {
    const auto low = static_cast<std::uint8_t>(digits % 10);
    digits /= 10;
    const auto high = static_cast<std::uint8_t>(digits % 10);
    digits /= 10;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
}

ValueDate read_packed_date(std::span<const std::uint8_t> bytes, int base_year) {
  // Example for base 1900: bytes B6 6F form 46,703, which splits into year 91, month 3 and day 15,
  // thus 15 March 1991.
  const unsigned w = static_cast<unsigned>(bytes[0] << 8 | bytes[1]);
  ValueDate d;
  d.day = static_cast<std::uint16_t>(w & 31);
  d.month = static_cast<std::uint16_t>((w >> 5) & 15);
  d.year = static_cast<std::uint16_t>((w >> 9) + 1900);
  // The empty date reads as year 1900 in either base.
  if (base_year != 1900 && d.month != 0) d.year = static_cast<std::uint16_t>(d.year + (base_year - 1900));
  return d;
}

void write_packed_date(const ValueDate& date, int base_year, std::span<std::uint8_t> bytes) {
  // A year before the base is stored as 0, the empty date. An empty date read as year 1900
  // therefore returns to 0 in either base.
  const int y = static_cast<int>(date.year) - base_year;
  unsigned w = 0;
  if (y > 99) {
    // Later years become 31 December of the base year plus 99, thus of 1999 or 2079, although
    // seven bits could hold more.
    w = 99u << 9 | 12u << 5 | 31u;
  } else if (y >= 0) {
    w = static_cast<unsigned>(y) << 9 | (date.month & 15u) << 5 | (date.day & 31u);
  }
  bytes[0] = static_cast<std::uint8_t>(w >> 8);
  bytes[1] = static_cast<std::uint8_t>(w);
}

double read_short_number(std::span<const std::uint8_t> bytes, int decimals) {
  const auto l = static_cast<std::int32_t>(get_be32(bytes));
  return scaled_down(static_cast<double>(l) - kShortBias, decimals);
}

void write_short_number(double value, int decimals, std::span<std::uint8_t> bytes) {
  const double t = scaled_up(value, decimals);
  std::uint32_t l = 0;
  if (t > kShortBias) {
    // Both limits and NaN are settled before the conversion to an integer, which is defined only
    // for values that fit. A stored 0 reads back as the lowest number, not as zero.
    l = kShortHighest;
  } else if (t < -kShortBias || std::isnan(t)) {
    l = 0;
  } else {
    // Here halves go to the even neighbour, unlike in the packed number. With one decimal, 1.5
    // scales to 15 and is stored as 1,000,000,014.
    l = static_cast<std::uint32_t>(static_cast<std::int64_t>(round_half_even(t)) + 999'999'999);
  }
  put_be32(bytes, l);
}

double read_sequence(std::span<const std::uint8_t> bytes) { return get_be32(bytes); }

void write_sequence(double value, std::span<std::uint8_t> bytes) {
  // Negative values and NaN fail both tests below and are stored as 0.
  std::uint32_t v = 0;
  if (value > kSequenceHighest) v = 999'999'999;
  else if (value > 0) v = static_cast<std::uint32_t>(round_half_even(value));
  put_be32(bytes, v);
}

void write_integer(double value, std::span<std::uint8_t> bytes) {
  std::uint8_t v = 0;
  // NaN fails this test and the next and leaves 0. Fractions round half to even, so 254.5 gives
  // 254.
  if (value >= 255) v = 255;
  else if (value > 0) v = static_cast<std::uint8_t>(round_half_even(value));
  bytes[0] = v;
}

// ---- field_to_value ----

void field_to_value(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
                    int decimals, bool reading, bool raw) {
  WorkingValue& wv = the_value();
  // Raw mode is settled before the types are told apart, so it serves types without a case below
  // as well.
  if (raw) {
    if (reading) read_raw(cb, field, bytes, type, wv);
    else write_raw(cb, field, bytes, type, wv);
    return;
  }
  // Each fixed type reads and writes exactly its stored size; a shorter place (a damaged
  // description) is left alone rather than overrun.
  auto fits = [&](std::size_t size) { return bytes.size() >= size; };
  // Text and Picture cases need no size test, because their helpers limit each copy to the place.
  // A type without a case changes neither side.
  switch (type) {
    case kCharacter:
    case kNational:
    case kLongCharacter:
    case kLongNational:
      if (reading) read_text_field(cb, field, bytes, type, wv);
      else write_text_field(cb, field, bytes, type, wv);
      break;
    case kNumber:
      // With a place too short, neither side changes: a read leaves the real that was already in
      // the register.
      if (!fits(6)) break;
      if (reading) wv.real = read_packed_number(bytes, decimals);
      else write_packed_number(wv.real, decimals, bytes);
      break;
    case kBoolean:
      if (!fits(1)) break;
      if (reading) wv.boolean = bytes[0];
      else bytes[0] = static_cast<std::uint8_t>(wv.boolean);
      break;
    case kDate1900:
    case kDate1980:
      if (!fits(2)) break;
      if (reading) wv.date = read_packed_date(bytes, type == kDate1900 ? 1900 : 1980);
      else write_packed_date(wv.date, type == kDate1900 ? 1900 : 1980, bytes);
      break;
    case kSequence:
      if (!fits(4)) break;
      if (reading) wv.real = read_sequence(bytes);
      else write_sequence(wv.real, bytes);
      break;
    case kTime:
      if (!fits(2)) break;
      if (reading) {
        wv.time.hour_plus_one = bytes[0];
        wv.time.minute = bytes[1];
      } else {
        bytes[0] = wv.time.hour_plus_one;
        bytes[1] = wv.time.minute;
      }
      break;
    case kRealNumber:
      if (!fits(8)) break;
      if (reading) {
        wv.real = get_le_double(bytes);
      } else {
        // A control block means a file field, which stores the value rounded to its decimals; a
        // variable keeps full precision. The register itself is not rounded in either case.
        put_le_double(bytes, cb ? round_real_to_decimals(wv.real, decimals) : wv.real);
      }
      break;
    case kShortNumber:
      if (!fits(4)) break;
      if (reading) wv.real = read_short_number(bytes, decimals);
      else write_short_number(wv.real, decimals, bytes);
      break;
    case kDate2000:
      if (!fits(4)) break;
      if (reading) {
        // The year is stored in full, so this type needs neither a base nor a clamp: 1991 is the
        // byte pair 07 C7.
        wv.date.year = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
        wv.date.month = bytes[2];
        wv.date.day = bytes[3];
      } else {
        bytes[0] = static_cast<std::uint8_t>(wv.date.year >> 8);
        bytes[1] = static_cast<std::uint8_t>(wv.date.year);
        bytes[2] = static_cast<std::uint8_t>(wv.date.month);
        bytes[3] = static_cast<std::uint8_t>(wv.date.day);
      }
      break;
    case kInteger:
      if (!fits(1)) break;
      if (reading) wv.real = bytes[0];
      else write_integer(wv.real, bytes);
      break;
    case kPicture:
      if (reading) read_picture(cb, field, bytes);
      else write_picture(cb, field, bytes);
      break;
    default:
      break;
  }
}

}  // namespace z5::calc
