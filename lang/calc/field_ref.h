// Field references: the (file, field) pair that names every value a calculation, a command,
// a window field, a report object or an exchange format reads or writes.
//
// Files 1-99 are the application's file formats; file 100 holds the special variables, whose
// field numbers are the SpecialVariableCodes below; files 101-116 and 124 are the number
// variables #1-#60 seen with a fixed number of decimals (file − 101) or with floating ones.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace z5::calc {

// ---- File numbers ----

inline constexpr int kFirstFileFormat = 1;
inline constexpr int kLastFileFormat = 99;
inline constexpr int kSpecialFile = 100;
inline constexpr int kFixedDecimalsFile = 101;      // #nD0; #nDd is file 101 + d
inline constexpr int kLastFixedDecimalsFile = 116;  // #nD15
inline constexpr int kFloatingDecimalsFile = 124;   // #nF
inline constexpr int kMaxFixedDecimals = 15;
inline constexpr int kFloatingDecimals = 24;  // the decimals value of "floating"

constexpr bool is_file_format_number(int file) { return file >= kFirstFileFormat && file <= kLastFileFormat; }
constexpr bool is_number_variable_file(int file) {
  return (file >= kFixedDecimalsFile && file <= kLastFixedDecimalsFile) || file == kFloatingDecimalsFile;
}
// The decimals a number-variable file shows: 0-15, or 24 for file 124.
constexpr int decimals_of_variable_file(int file) {
  return file == kFloatingDecimalsFile ? kFloatingDecimals : file - kFixedDecimalsFile;
}

// ---- Field-type codes (the FieldDescriptor's type, the ValueDescriptor's value type) ----

enum FieldType : int {
  kCharacter = 0,
  kNumber = 1,  // 6-byte packed decimal
  kBoolean = 2,
  kDate1900 = 3,
  kSequence = 4,
  kNational = 5,
  kTime = 6,
  kDate1980 = 7,
  kLongCharacter = 8,
  kRealNumber = 9,
  kShortNumber = 10,
  kDate2000 = 11,
  kInteger = 12,  // 0-255
  kLongNational = 13,
  kPicture = 14,
};

// The kind that groups the types converting alike is support::field_type_kind (low word).

// ---- Special variable codes (the field numbers of file 100) ----

enum SpecialVariableCode : int {
  kNoVariable = 0,
  kFirstNumberVariable = 1,  // #1
  kLastNumberVariable = 60,  // #60
  kPageNumber = 61,          // #P
  kRecordCount = 62,         // #R
  kToday = 63,               // #D
  kFirstStringVariable = 64, // #S1
  kLastStringVariable = 68,  // #S5
  kEventBefore = 69,         // #BEFORE
  kEventBefore1 = 70,
  kEventBefore2 = 71,
  kEventAfter = 72,
  kEventClick = 73,
  kEventDoubleClick = 74,
  kEventTab = 75,
  kEventShiftTab = 76,
  kEventOk = 77,
  kEventCancel = 78,
  kEventClose = 79,
  kEventWindowClick = 80,
  kEventEnteringData = 81,
  kEventToTop = 82,          // #TOTOP
  kTimeOfDay = 100,          // #T
  kProcedureFlag = 101,      // #F
  kListLine = 102,           // #L
  kListMaximum = 103,        // #LM
  kListCount = 104,          // #LN
  kEventCode = 105,          // #EM
  kEventReason = 106,        // #ER
  kEventField = 107,         // #EF
  kEventName = 108,          // #EN
  kDatePicture = 109,        // #FD
  kTimePicture = 110,        // #FT
  kWorkstation = 111,        // #MU
  kUserNumber = 112,         // #UL
  kPi = 113,                 // #PI
  kFloatDigits = 114,        // #FDP
  kRadians = 115,            // #RAD
  kRate = 116,               // #RATE
  kCurrentList = 117,        // #CLIST
  kClockTicks = 118,         // #CT
  kTopWindow = 119,          // #TOP
  kUnknownVariable = 240,    // #???
};

inline constexpr int kNumberVariables = 60;
inline constexpr int kStringVariables = 5;
// Room of #S1-#S5.
inline constexpr std::array<int, kStringVariables> kStringVariableRoom = {80, 80, 40, 20, 15};

// ---- FieldRef ----

// Field 0 means "no field".
struct FieldRef {
  std::uint16_t file = 0;
  std::uint16_t field = 0;

  constexpr bool operator==(const FieldRef&) const = default;
  constexpr bool empty() const { return field == 0; }

  // In memory: 32 bits, file in the high word.
  static constexpr FieldRef from_memory(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF)};
  }
  constexpr std::uint32_t to_memory() const { return (std::uint32_t{file} << 16) | field; }

  // A CommandLine's parameter word: 16 bits, file in the high byte.
  static constexpr FieldRef from_command_word(std::uint16_t word) {
    return {static_cast<std::uint16_t>(word >> 8), static_cast<std::uint16_t>(word & 0xFF)};
  }
  constexpr std::uint16_t to_command_word() const {
    return static_cast<std::uint16_t>(((file & 0xFF) << 8) | (field & 0xFF));
  }

  // In a CompiledCalculation and a compiled field-name list: 128 + file, then field.
  static constexpr bool is_compiled_lead(std::uint8_t byte) { return byte >= 128; }
  static constexpr FieldRef from_compiled(std::uint8_t lead, std::uint8_t field_byte) {
    return {static_cast<std::uint16_t>(lead & 0x7F), field_byte};
  }
  constexpr std::array<std::uint8_t, 2> to_compiled() const {
    return {static_cast<std::uint8_t>(128 + (file & 0x7F)), static_cast<std::uint8_t>(field & 0xFF)};
  }
};

// The variables a range of them from `start` to `end` takes in, as the procedures' commands
// on ranges of fields read it: from a string #S1-#S5, the strings up to the end when that is
// a string too, else up to #S5, and the numbers then start at #1; the numbers run to an end
// of at most #60 that is not below their start. A part that takes in nothing has its last
// below its first.
struct VariableRange {
  int first_string = kFirstStringVariable;
  int last_string = kFirstStringVariable - 1;
  int first_number = kFirstNumberVariable;
  int last_number = kFirstNumberVariable - 1;
};
VariableRange variable_range(FieldRef start, FieldRef end);

// ---- FieldDescriptor ----

// 10 bytes describing a field or variable. As stored in a file format's field table the
// numbers are low byte first.
struct FieldDescriptor {
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;  // 0-15 fixed places; 24 floating
  std::uint16_t length = 11;
  std::uint16_t word = 0;            // bit 0 of the low byte: indexed; high byte: key length
  std::int32_t name_reference = 0;   // where the name lies in the file format; <= 0: no name

  constexpr bool operator==(const FieldDescriptor&) const = default;
  bool has_name() const { return name_reference > 0; }

  static inline constexpr std::size_t kSize = 10;
  // A missing field: all zero apart from the length 11.
  static constexpr FieldDescriptor missing() { return FieldDescriptor{}; }
  static FieldDescriptor from_bytes(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kSize> to_bytes() const;
};

}  // namespace z5::calc
