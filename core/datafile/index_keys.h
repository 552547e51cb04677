// Index keys built from the record buffer, and their order.
//
// Index 1 is the record order: its key is the sequence number. A connection index's key is
// the connection value followed by the sequence number. A field index's key is the field's
// bytes (zero-filled to the key size) with the sequence number in its last 4 bytes, so equal
// field values are ordered by insertion.
#pragma once

#include <cstdint>
#include <span>

#include "core/datafile/control_block.h"

namespace z5::datafile {

// Every index but the first ends its keys with the record's 32-bit sequence number.
inline constexpr std::size_t kSequenceBytes = 4;

// Builds the key of index i (1-based) into `key` (at least the index's entry size).
void build_index_key(FileControlBlock& cb, int index, std::span<std::uint8_t> key);
// The key of the current record into the key area for every index.
void build_all_kept_keys(FileControlBlock& cb);
// The table type that decides how the keys of index i compare (the field's table type; for
// index 1 and connection indexes, Sequence).
int index_key_type(const FileControlBlock& cb, int index);
int index_key_subtype(const FileControlBlock& cb, int index);

// −1, 0 or 1 as key A is below, equal to or above key B (length bytes each). Type 9 keys
// compare as reals unless either has all exponent bits set; everything else bytewise.
int compare_keys(int type, int subtype, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 std::size_t length);

// The number of the index on field `field` of file `file`, 0 when none (or for an unknown
// file, a memory-only or closed file, or a field out of range).
int index_number_of_field(int file, int field);

}  // namespace z5::datafile
