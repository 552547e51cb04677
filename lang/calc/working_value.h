// The WorkingValue: the one register through which values move between fields, variables,
// calculations, texts, lists, reports and exchange formats, and the operations that read a
// field or variable into it and write it back, with each field type's stored encoding.
//
// Each read replaces only the parts its type uses; a reader looks at the part that the
// descriptor's type selects. The register and the TextBlock hold the value read or converted
// last, so a caller that nests another read must save what it still needs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lang/calc/field_ref.h"

namespace z5::datafile {
struct FileControlBlock;
}

namespace z5::calc {

struct ValueDescriptor {
  std::uint16_t type = 0;      // field-type code
  std::uint16_t decimals = 0;  // 0-15 fixed places, 24 floating
  std::uint16_t length = 0;    // the field's stored length
  std::array<std::uint8_t, 3> unused_a{};
  // Set by the callers that show values: a zero number then shows as an empty text.
  std::uint8_t zero_shows_empty = 0;
  std::array<std::uint8_t, 2> unused_b{};
};

// A text of up to 254 characters lies in `text` in full; the length 255 marks a long text
// whose whole lies in the TextBlock, its first 255 characters repeated in `text`.
inline constexpr std::size_t kMaxShortText = 254;
inline constexpr std::size_t kLongTextMark = 255;

enum BooleanValue : std::uint16_t { kBooleanEmpty = 0, kBooleanNo = 1, kBooleanYes = 2 };

// Status of the last conversion of text to a value.
inline constexpr std::uint16_t kConversionValid = 0;
inline constexpr std::uint16_t kConversionNotValid = 2;

struct ValueDate {
  std::uint16_t day = 0;
  std::uint16_t month = 0;
  std::uint16_t year = 0;  // in full, for example 1991
  constexpr bool operator==(const ValueDate&) const = default;
};

struct ValueTime {
  std::uint8_t hour_plus_one = 0;  // 0: the empty time
  std::uint8_t minute = 0;
  constexpr bool empty() const { return hour_plus_one == 0; }
  constexpr bool operator==(const ValueTime&) const = default;
};

// The characters a name error or compile error covers: the position just before the
// offending text and the one just after it.
struct CharacterRange {
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  constexpr bool operator==(const CharacterRange&) const = default;
};

struct WorkingValue {
  ValueDescriptor descriptor;
  double real = 0;                    // every number type, and any value turned into a number
  std::uint16_t number_decimals = 0;  // the places the real carries after a conversion
  std::string text;                   // at most 255 bytes (see kLongTextMark)
  std::uint16_t boolean = kBooleanEmpty;
  ValueDate date;
  ValueTime time;
  std::uint16_t conversion_status = kConversionValid;
  CharacterRange error_range;

  bool is_long_text() const { return text.size() == kLongTextMark; }
  // Puts a text of any length in: above 254 characters the whole goes to the TextBlock and
  // the first 255 stay here.
  void set_text(std::string_view value);
  // The whole text: the TextBlock's for a long text, else `text`.
  std::string full_text() const;
};

WorkingValue& working_value();
void reset_working_value_state();

// ---- Reading and writing fields and variables ----

// Positive modes read into the WorkingValue, negative ones write it (0 only describes):
//   1 raw bytes into/from the text, no translation, at most 254;
//   2 the value in its own type;
//   3 the display text (read) / the text turned into a value of the field's type (write);
//   4 the value as a number (read) / the real turned into a value of the field's type (write);
//   5 a Picture through the TextBlock; other types read their value and empty the TextBlock,
//     and are written as their empty value.
enum FieldValueMode : int {
  kDescribeOnly = 0,
  kRawBytes = 1,
  kOwnType = 2,
  kAsText = 3,
  kAsNumber = 4,
  kWithBlock = 5,
};

// Afterwards the descriptor holds the field's type, decimals and length (Character of
// length 0 for a field that does not exist).
void field_value(int mode, int file, int field);
inline void field_value(int mode, FieldRef ref) { field_value(mode, ref.file, ref.field); }

// Between a field's stored bytes and the WorkingValue. `cb` and `field` serve the
// variable-length types (their data are located and rewritten through the record buffer)
// and tell a file field from a variable (no control block); `bytes` is the fixed place.
void field_to_value(datafile::FileControlBlock* cb, int field, std::span<std::uint8_t> bytes, int type,
                    int decimals, bool reading, bool raw);

// ---- Stored encodings (one value each; the clamps are those of the types) ----

// Number: 12 packed decimal digits of value × 10^decimals + 99,999,999,999.
double read_packed_number(std::span<const std::uint8_t> bytes, int decimals);
void write_packed_number(double value, int decimals, std::span<std::uint8_t> bytes);
// Date 1900 / Date 1980: a big-endian word, day in bits 0-4, month 5-8, year − base 9-15.
ValueDate read_packed_date(std::span<const std::uint8_t> bytes, int base_year);
void write_packed_date(const ValueDate& date, int base_year, std::span<std::uint8_t> bytes);
// Short number: signed big-endian 32 bits of value × 10^decimals + 999,999,999.
double read_short_number(std::span<const std::uint8_t> bytes, int decimals);
void write_short_number(double value, int decimals, std::span<std::uint8_t> bytes);
// Sequence: unsigned big-endian 32 bits, 0 to 999,999,999.
double read_sequence(std::span<const std::uint8_t> bytes);
void write_sequence(double value, std::span<std::uint8_t> bytes);
// Integer: one byte 0-255.
void write_integer(double value, std::span<std::uint8_t> bytes);
// Real number as written into a file field: rounded to its decimals unless floating.
double round_real_to_decimals(double value, int decimals);

// Halves go to the even neighbour.
double round_half_even(double value);
// A 16-bit integer for the settable special variables: rounded half to even; outside
// −32767 ... 32767 it becomes 32767.
int to_command_integer(double value);

// ---- Conversions of values and texts (defined with the values-as-text code) ----

// 0: the text read as a value of the descriptor's type (sets the conversion status);
// 1: the value turned into its display text.
void text_to_value(int direction);
// 1: the value turned into the real and number decimals; 0: the real turned into a value of
// the descriptor's type.
void value_number_conversion(int direction);

}  // namespace z5::calc
