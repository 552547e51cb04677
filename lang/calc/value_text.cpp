/*
 * Each conversion works in place on the single WorkingValue: the descriptor's type is reduced to a
 * kind, and the kind selects the part that serves as source or target. Callers therefore set the
 * descriptor before they convert. Typed text goes through the parse functions, which store a
 * status as well as returning it. The number conversions leave that status alone, so a text that
 * cannot be read simply becomes 0 there. Long texts and Pictures also involve the TextBlock, which
 * the register shares with other code.
 */
#include "lang/calc/value_text.h"

#include <cstdio>

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"

namespace z5::calc {

namespace {

std::string two_digits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// The limit of 79 lies far below the length 255 that marks a long text, so a display text cut here
// never reaches the TextBlock through set_text.
std::string cut_display(std::string text) {
  if (text.size() > static_cast<std::size_t>(kMaxDisplayText)) text.resize(kMaxDisplayText);
  return text;
}

// The text a reader looks at: the whole of a long text, not only its first 255 characters.
std::string text_to_read() { return working_value().full_text(); }

// An empty text gives 0, which lets the caller tell a missing YES or NO text from a real first
// letter.
std::uint8_t upper_first(std::string_view text) {
  return text.empty() ? 0 : support::char_upper(static_cast<std::uint8_t>(text.front()));
}

int date_variant(const ValueDescriptor& descriptor) {
  switch (descriptor.type) {
    case kDate1980: return 1;
    case kDate2000: return descriptor.decimals;  // a Date 2000 field keeps its reading in its decimals
    default: return 0;
  }
}

}  // namespace

// The range is tested before the lookup, so a code outside the table's types never reaches it. The
// result -1 matches no case label and sends the switches below to their default.
int value_kind(int type) {
  if (type < 0 || type > kPicture) return -1;
  return static_cast<int>(support::field_type_kind(type) & 0xFFFF);
}

std::string boolean_text(std::uint16_t boolean) {
  switch (boolean) {
    case kBooleanYes: return national_texts().yes;
    case kBooleanNo: return national_texts().no;
    default: return {};
  }
}

std::string time_text(const ValueTime& time) {
  if (time.empty()) return {};
  std::string text = current_time_picture();
  std::size_t at = text.find('H');
  // The stored hour is one too high because 0 marks the empty time. With the picture "H:M",
  // hour_plus_one 10 and minute 5 give "09:05". A picture that lacks a letter just omits that
  // part.
  if (at != std::string::npos) text.replace(at, 1, two_digits(time.hour_plus_one - 1));
  at = text.find('M');
  if (at != std::string::npos) text.replace(at, 1, two_digits(time.minute));
  return text;
}

// ---- Readers ----

int parse_number_text() {
  WorkingValue& wv = working_value();
  const std::string text = text_to_read();
  double value = 0;
  int places = 0;
  int status = kConversionValid;
  // An empty text is a valid 0 with no places. After a failed read both results are reset, so
  // nothing the reader left in them gets into the register.
  if (!text.empty() && !support::text_to_number(text, value, places)) {
    value = 0;
    places = 0;
    status = kConversionNotValid;
  }
  wv.real = value;
  wv.number_decimals = static_cast<std::uint16_t>(places);
  wv.conversion_status = static_cast<std::uint16_t>(status);
  return status;
}

int parse_boolean_text() {
  WorkingValue& wv = working_value();
  const std::string text = text_to_read();
  int status = kConversionValid;
  wv.boolean = kBooleanEmpty;
  if (!text.empty()) {
    const std::uint8_t first = upper_first(text);
    // Only the first letter counts, in either case. NO is compared first, so it wins if both
    // national texts begin with the same letter. An empty text is valid and stays the empty
    // Boolean; an unknown letter leaves it empty too, but with the status not valid.
    const std::uint8_t no = upper_first(national_texts().no);
    const std::uint8_t yes = upper_first(national_texts().yes);
    if (no != 0 && first == no) {
      wv.boolean = kBooleanNo;
    } else if (yes != 0 && first == yes) {
      wv.boolean = kBooleanYes;
    } else {
      status = kConversionNotValid;
    }
  }
  wv.conversion_status = static_cast<std::uint16_t>(status);
  return status;
}

int parse_date_text(int variant) {
  WorkingValue& wv = working_value();
  const int status = read_date_text(text_to_read(), variant, wv.date);
  wv.conversion_status = static_cast<std::uint16_t>(status);
  return status;
}

int parse_time_text() {
  WorkingValue& wv = working_value();
  const int status = read_time_text(text_to_read(), wv.time);
  wv.conversion_status = static_cast<std::uint16_t>(status);
  return status;
}

// ---- Between text and value ----

void value_to_display_text() {
  WorkingValue& wv = working_value();
  const ValueDescriptor& d = wv.descriptor;
  switch (value_kind(d.type)) {
    case kKindNumber:
    case kKindSequence: {
      std::string text;
      // A zero hidden this way is not lost: parse_number_text reads the empty text back as a valid
      // 0.
      if (!(wv.real == 0 && d.zero_shows_empty)) support::real_to_text(wv.real, d.decimals, kMaxDisplayText, text);
      wv.set_text(cut_display(std::move(text)));
      break;
    }
    case kKindBoolean:
      wv.set_text(cut_display(boolean_text(wv.boolean)));
      break;
    case kKindDate:
      wv.set_text(format_date_picture(wv.date, {}, kMaxDisplayText));
      break;
    case kKindTime:
      wv.set_text(cut_display(time_text(wv.time)));
      break;
    case kKindPicture:
      wv.set_text({});
      break;
    default:  // texts are their own display text
      break;
  }
}

void text_to_value(int direction) {
  if (direction == 1) {
    value_to_display_text();
    return;
  }
  WorkingValue& wv = working_value();
  // Set in advance because the Picture and text kinds call no reader that would replace the status
  // of an earlier conversion.
  wv.conversion_status = kConversionValid;
  switch (value_kind(wv.descriptor.type)) {
    case kKindNumber:
    case kKindSequence:
      parse_number_text();
      break;
    case kKindBoolean:
      parse_boolean_text();
      break;
    case kKindDate:
      parse_date_text(date_variant(wv.descriptor));
      break;
    case kKindTime:
      parse_time_text();
      break;
    case kKindPicture:
      // Typed text cannot supply a Picture, so the value becomes the empty one.
      support::clear_text_block();
      break;
    default:
      break;
  }
}

// ---- Between value and number ----

void value_to_number() {
  WorkingValue& wv = working_value();
  const ValueDescriptor& d = wv.descriptor;
  // Stays 0 for the kinds that carry no places; only texts and Numbers set it below.
  std::uint16_t places = 0;
  switch (value_kind(d.type)) {
    case kKindText:
    case kKindNational: {
      double value = 0;
      int read_places = 0;
      if (!support::text_to_number(text_to_read(), value, read_places)) {
        value = 0;
        read_places = 0;
      }
      wv.real = value;
      places = static_cast<std::uint16_t>(read_places);
      break;
    }
    case kKindNumber:
      places = d.decimals;
      break;
    case kKindBoolean:
      // The empty Boolean counts as 0, just like NO, so a trip through the number and back turns
      // it into NO.
      wv.real = wv.boolean == kBooleanYes ? 1 : 0;
      break;
    case kKindDate:
      wv.real = date_to_day_number(wv.date);
      break;
    case kKindSequence:
      break;
    case kKindTime:
      wv.real = time_to_minutes(wv.time);
      break;
    default:  // a Picture, and a type without a kind
      wv.real = 0;
      break;
  }
  wv.number_decimals = places;
}

void number_to_value() {
  WorkingValue& wv = working_value();
  const ValueDescriptor& d = wv.descriptor;
  switch (value_kind(d.type)) {
    case kKindText:
    case kKindNational: {
      // As a Number with no decimal places, and never the empty text for 0.
      std::string text;
      support::real_to_text(wv.real, 0, kMaxDisplayText, text);
      wv.set_text(cut_display(std::move(text)));
      break;
    }
    case kKindNumber:
      // Only the number of places is noted. The real keeps any further digits until an encoding
      // rounds it.
      wv.number_decimals = d.decimals;
      break;
    case kKindBoolean:
      // Any real other than 0 becomes YES, negative values and fractions included; the empty
      // Boolean never results.
      wv.boolean = wv.real != 0 ? kBooleanYes : kBooleanNo;
      break;
    case kKindDate:
      wv.date = day_number_to_date(wv.real);
      break;
    case kKindSequence:
      wv.number_decimals = 0;
      break;
    case kKindTime:
      wv.time = minutes_to_time(wv.real);
      break;
    case kKindPicture:
      support::clear_text_block();
      break;
    default:
      break;
  }
}

void value_number_conversion(int direction) {
  if (direction == 1) {
    value_to_number();
  } else {
    number_to_value();
  }
}

}  // namespace z5::calc
