// Comma-delimited, tab-delimited and one-field-per-line text: no header or trailer, values
// as the stream's value writer writes them, separated by the format's separator, each record
// ended by CR LF. Read back through the field reader, every value as text.
#pragma once

#include <cstdint>

#include "exchange/formats/transfer.h"

namespace z5::exchange {

// The begin step of export and import: the separator of the format, a record about to start.
void set_delimited_separators(FormatState& state, int format);
// The delimiter byte the reader splits values at: comma, tab, or CR (one field per line).
std::uint8_t delimiter_of(int format);

int write_delimited_value(TransferStream& stream, FormatState& state, int field_type);
int end_delimited_record(TransferStream& stream, FormatState& state);
// 0 a value (type 0, or 8 above 254 characters), 1 the record ended, 2 the data ended, or the
// message that ends them.
int read_delimited_value(TransferStream& stream, int& value_type, std::uint8_t delimiter);
// Moves past the rest of the record (a quoted line end is data): 0, or 2 at the end of data.
int skip_delimited_record(TransferStream& stream);

}  // namespace z5::exchange
