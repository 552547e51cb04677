// fproc: the single entry through which records move. It positions the current record of a
// file through an index, reloads or clears it, and inserts, rewrites and deletes it together
// with all its index entries, in either record layout (chunks in shared record blocks, or the
// file's own record chain).
//
// A change either happens whole or not at all: before a record or an index is touched, the
// blocks that the record and every index split could need are made sure of (the first segment
// grown when it must be), so "The data files are full" is met before anything changes. Should
// an allocation fail all the same, the index entries already made are taken out again and the
// record is given back before the error goes on.
//
// A record is only trusted where its sequence number says it is the one wanted: a record
// reached through an index entry must carry the sequence number that ends the entry's key,
// and the record that an update or delete is about to change must still carry the sequence
// number of the record loaded. Anything else is "not available" (3), never another record.
#pragma once

#include <cstdint>

namespace z5::datafile {

enum RecordOperation : int {
  kRecordReload = 0,
  kRecordFind = 1,
  kRecordTest = 2,  // find, positioning only the index
  kRecordNext = 3,
  kRecordFirst = 4,
  kRecordPrevious = 5,
  kRecordUpdate = 6,
  kRecordInsert = 7,
  kRecordDelete = 8,
  kRecordClear = 9,
  kRecordLast = 10,
};

enum RecordResult : int {
  kRecordDone = 0,
  kRecordNextGreater = 1,  // find: positioned on the next greater key
  kRecordNone = 2,         // end of the index, or an empty index
  kRecordNotAvailable = 3,
  // The operation was not done because the file does not store records here: it is closed,
  // memory-only, read-only (for the changes) or the data files are closed. The current record
  // is left as it is. Callers that store (Update files, data entry) take it as nothing to do;
  // callers that position (find, settle) take it as not found.
  kRecordRefused = 4,
};

// Index numbers of insert, update and delete beside 1-25 (that index's entry only).
inline constexpr int kAllIndexes = 0;
inline constexpr int kRecordOnly = 255;

// Runs `operation` on file `file` through index `index`: the result as above, or an error
// above 100 (1009, 1010, 1011, 1012), which also clears the current record and goes to the
// fatal path.
[[nodiscard]] int fproc(int operation, int file, int index);

// Test for a unique index value: whether a stored record other than the current one has the
// record buffer's key in index `index` (2-25), compared without the sequence number. The
// current record's own entry does not count, so a record being edited is not its own
// duplicate. kRecordDone when another record has the key; kRecordNextGreater or kRecordNone
// when none has; kRecordRefused as for fproc (also for an index the file does not have).
// Nothing is loaded: the current record and the record buffer stay as they are.
[[nodiscard]] int test_key_of_other_record(int file, int index);

// Insert (7) or update (6) with all indexes as fproc does them, except that a data file too
// full for the record answers 1009 ("The data files are full") as the result instead of
// taking the fatal path: nothing has changed then, and the record buffer and the current
// record are as they were, so that what the user typed is kept.
[[nodiscard]] int store_record(int operation, int file);

// Leaves the file without a current record (fproc's clear). Clearing has no outcome to look
// at: it is done, or the file stores no records, which leaves nothing to clear.
void clear_current_record(int file);

// A change to the records (insert, update, delete) runs with the block journal open. When a
// fatal error stops it half way, this puts the data file back as it was before the change:
// every block it touched, whether written back meanwhile or still dirty, the header copy, the
// control blocks' counters and roots, and the index path. The fatal path calls it before it
// writes back the cache or gives up the semaphore; fproc calls it too on its way out (a no-op
// then). False when no change was running.
bool roll_back_record_change();

// Installs fproc as the record operation of the file table (call_record_operation).
void install_record_operations();

void reset_fproc_state();

}  // namespace z5::datafile
