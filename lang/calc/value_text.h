// Values as display text, typed text as values, and values as plain numbers, by the kind of
// the WorkingValue's type.
//
// The two operations declared with the WorkingValue (text_to_value, value_number_conversion)
// are defined here; the names below are the directions callers mean most often. A value is
// converted from one type to another by setting the descriptor to the source type, taking
// direction 1 of an operation, setting the target type and taking direction 0 of the same
// operation.
#pragma once

#include "lang/calc/dates.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

// The longest display text.
inline constexpr int kMaxDisplayText = 79;

// The kinds of field_type_kind.
enum ValueKind : int {
  kKindText = 0,
  kKindNumber = 1,
  kKindBoolean = 2,
  kKindDate = 3,
  kKindSequence = 4,
  kKindNational = 5,
  kKindTime = 6,
  kKindPicture = 14,
};
// The kind of a field-type code; an unknown code has no kind of its own (-1) and converts
// like nothing at all.
int value_kind(int type);

// text_to_value(1): the value into the WorkingValue's text; texts stay as they are.
void value_to_display_text();
// value_number_conversion(1) and (0).
void value_to_number();
void number_to_value();

// The readers behind text_to_value(0). Each reads the WorkingValue's text into the part of
// the value its type uses, sets the conversion status and returns it.
int parse_date_text(int variant);
int parse_time_text();
int parse_boolean_text();
int parse_number_text();

// The YES or NO text of a Boolean (empty for the empty Boolean).
std::string boolean_text(std::uint16_t boolean);
// The time through #FT: the first "H" becomes the hour, the first "M" the minute, two
// digits each; the empty time shows as the empty text.
std::string time_text(const ValueTime& time);

}  // namespace z5::calc
