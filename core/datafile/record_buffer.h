// Fields in the record buffer of a FileControlBlock, and the public locking of control blocks.
//
// A record is the generation byte, the 4-byte sequence number, the connection values, the
// fixed-size fields at their offsets and, in the chunked layout, the variable-length fields
// one after the other from the start of the variable part. A variable-length field is a
// length prefix and its bytes: one byte below 254, else 254 and a 16-bit big-endian length.
#pragma once

#include <cstdint>
#include <span>

#include "core/datafile/control_block.h"

namespace z5::datafile {

inline constexpr std::uint8_t kLongPrefixMark = 254;
// Room the record buffer keeps beyond the record it was sized for.
inline constexpr std::uint32_t kRecordSlack = 100;

struct FieldPlace {
  std::span<std::uint8_t> data;  // the field's bytes (its current length)
  int prefix = 0;                // 0 fixed, 1 or 3 variable
};

// The field's data in the record buffer (field 1-based). A field outside the field table is
// fatal 1004; a variable-length field whose prefix reaches past the buffer is damage: 1029.
FieldPlace locate_record_field(FileControlBlock& cb, int field);
// Stores a value: a variable-length field is cut to its maximum and resizes the record; a
// fixed field is cleared to zeros and then receives the value, cut to its size.
void store_record_field(FileControlBlock& cb, int field, std::span<const std::uint8_t> value);

// The value written into fields of an empty record: for table type 1 the bytes 9, 153, 153,
// 153, 153, 153; for type 10 the number 999,999,999, big-endian. Other types: nothing.
void highest_key_value(int table_type, std::span<std::uint8_t> out);

// Places the variable-length fields of a chunked record from the start of its variable part
// (clearing and placing them again when one would reach past the capacity) and sets the
// record length to the end of the last one.
void place_variable_fields(FileControlBlock& cb);

// The control block of `file` with its record buffer locked, or null for a file without a
// file format or a closed one. `reload` (callers pass the multi-user flag) refreshes it from
// the stored header.
FileControlBlock* lock_file_control_block(int file, bool reload);
void unlock_file_control_block(int file);
// Frees the control block, so the next lock builds it again from the stored header.
void discard_file_control_block(int file);

// Brings the current record back in line with the data file: finds it again by its sequence
// number, and clears it when it is not there.
void settle_current_record(int file);

// Reads (get) or writes the value of connection c (0 = the record's own sequence number).
// Getting from a memory-only or closed file gives 0; a connection the file does not have
// reads 0 and is not written.
void connection_value(int file, int connection, bool get, std::uint32_t& value);

}  // namespace z5::datafile
