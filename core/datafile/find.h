// The search loop behind Find, Next and Previous, the data-entry look-ups and the reports and
// exports that walk through records.
//
// A search positions a file through one of its indexes (or, for a file of the chained layout
// searched through index 0, along its record chain), brings the connected records in line and
// steps on until a record passes the installed search or, in exact mode, until the key
// changes. When the file searched is not the main file, each record found leads to the main
// records connected to it, one after the other.
//
// In multi-user mode a search that manages the DataFileSemaphore itself holds it for at most
// "looplocktics" hundredths of a second at a time ([ZELPA5] in WIN.INI, default 150; 0 = the
// loop leaves the semaphore to its caller), so a long search does not lock out the writers of
// other workstations. Every step of such a search reads under the semaphore: between holds
// another workstation may be writing its blocks one by one, and a node read in the middle of
// that would make a healthy file look damaged.
#pragma once

#include <cstdint>

#include "core/datafile/data_pointer.h"

namespace z5::datafile {

enum FindResult : int {
  kFindFound = 0,        // the record (and its connected records) are current
  kFindNotFound = 1,     // the main file and its connected files have no current record
  kFindInterrupted = 2,  // the records are left where the search stood
};

// Which keys qualify: any, or only those (without their sequence number) equal to the starting
// record's.
enum class KeyMatch { kAny, kSameKey };
// Whether a record must also pass the installed search.
enum class SearchTest { kNone, kInstalled };

// `operation` is kRecordFind (from the key in the record buffer), kRecordFirst, kRecordLast,
// kRecordNext or kRecordPrevious. Index 0 is the record order; for a chained-layout file, a
// scan of the record chain.
int find_record(int operation, KeyMatch keys, SearchTest test, int file, int index);

// True when the user asked to stop; the interruption check is asked only at every 20th call,
// the count being shared by all searches.
bool interruption_due();

// Makes current the first main record connected to the current record of `file`; true when
// one is found.
bool connected_main_record(int file);

// The "looplocktics" setting as the next search will use it.
int loop_lock_tics();

// Where the record-chain scan of `file` goes on (empty before its first scan).
DataLocation chain_scan_position(int file);

void reset_find_state();

}  // namespace z5::datafile
