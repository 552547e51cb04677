// Record locks between workstations: an operating-system lock on one byte of the record's
// block in its segment file, held while a workstation changes the record.
//
//   chunked layout  byte 511 − n of the block of the record's first chunk, n being that
//                   chunk's slot number (the record blocks keep these bytes free);
//   chained layout  the record's first byte.
//
// The locks are open-file-description locks through the block byte locks, so every process
// that has the data file open sees the others' locks. The record this workstation holds
// locked is kept in its FileEntry (`locked`).
#pragma once

#include <cstdint>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"

namespace z5::datafile {

// The lock byte of the record at `record` of a file of `layout`: segment and block, and in the
// offset field the byte within the block. Empty for an empty location.
DataLocation record_lock_byte(RecordLayout layout, const DataLocation& record);

// Locks the current record of `file` for this workstation; true when it holds the lock now
// (also when it held it already). False when another workstation holds it, or the file has
// no current record. A lock held on another record of the file is given up first.
bool lock_current_record(int file);
// Gives up the record lock `file` holds, if any.
void unlock_file_record(int file);
// Whether this workstation holds the lock of the record at `record` of `file`.
bool holds_record_lock(int file, const DataLocation& record);

// Tries the lock of the record at `record` without keeping it: true when no other
// workstation holds it. Used to read a record that another workstation may be changing.
bool record_free_of_other_locks(int file, const DataLocation& record);

}  // namespace z5::datafile
