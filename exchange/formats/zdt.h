// The ZDT transfer format, the environment's own: each value keeps its kind.
//
// An item is a tag byte, a length (one byte 0-252; 254 and 16 bits; 255 and 32 bits, both
// high byte first) and the data. A document is "ZDT ", the 10-byte header item (version 1,
// the field count, the record count, all high byte first), one name item per field, the end
// of the names, per record a record-start item and one value item per field, and the end of
// the data. On the DDE endpoints only the records travel.
//
// Values: a text as its characters; a number as an IEEE double, low byte first (the one
// number of the format that is); a Boolean as 0, 1 or 2; a date as the year (16 bits, high
// byte first), the month and the day; a time as the hour (0-23) and the minute; a picture as
// its bytes. Any number with a text travels as a number; the empty number, and the empty
// time, travel as an empty text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exchange/formats/transfer.h"

namespace z5::exchange {

enum ZdtTag : std::uint8_t {
  kZdtText = 0,
  kZdtNumber = 1,
  kZdtBoolean = 2,
  kZdtDate = 3,
  kZdtTime = 6,
  kZdtPicture = 14,
  kZdtHeader = 240,
  kZdtName = 241,
  kZdtNamesEnd = 242,
  kZdtRecord = 243,
  kZdtEnd = 244,
};

inline constexpr int kMessageNotZdt = 10107;
inline constexpr std::size_t kMaxZdtNames = 260;
inline constexpr std::size_t kZdtNameLength = 15;

bool write_zdt_item(TransferStream& stream, std::uint8_t tag, std::span<const std::uint8_t> data);
int write_zdt_start(TransferStream& stream, FormatState& state, const std::vector<std::string>* names, int count);
int write_zdt_value(TransferStream& stream, FormatState& state, int field_kind);
int end_zdt_record(FormatState& state);
int write_zdt_end(TransferStream& stream, FormatState& state);

// Reads one item; its data become the WorkingValue's text (and TextBlock).
bool read_zdt_item(TransferStream& stream, std::uint8_t& tag, std::uint32_t& length);
// 0 positioned at the first value of the first record, or 10107.
int read_zdt_start(TransferStream& stream, std::vector<std::string>* names, int& count);
// 0 a value (its type in value_type), 1 the next record began, 2 the data ended, or 10107.
int read_zdt_value(TransferStream& stream, int& value_type);
int skip_zdt_record(TransferStream& stream);

}  // namespace z5::exchange
