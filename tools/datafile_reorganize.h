// Reorganising a file of the open data file: bringing its stored records in line with its file
// format as the application now defines it, or rewriting them compactly ("optimize").
//
// The stored definition (the file's header in the data file) is compared with the one the file
// format gives now, and the work needed is a level:
//   0 nothing to do;
//   1 only the header is replaced (the records and the indexes stay as they are);
//   2 the header is replaced and the indexes are built anew from the records;
//   3 as 2, with every record converted to the new field layout, field by field, and given the
//     next definition generation;
//   4 as 3, with every record written anew one after the other in sequence-number order, so
//     that the records lie compactly in as few record blocks as they need (only when asked).
// A file of the older chained layout always needs 3 and is converted into the current layout.
//
// Fields are matched by number: one of the same type keeps its bytes (a shorter fixed field
// keeps its first bytes); one whose type changed is carried through its value as a text, a
// number or a picture; a new field gets the value an empty record has. Connection values move
// to the index of the same connected file.
//
// Like the other data-file tools, a reorganisation takes the data file for itself and is one
// change of the block journal: an interruption at any point leaves the old file or the whole
// new one. From level 2 on the indexes and the free blocks of the file are built again from
// the records, which is also what mends a file whose indexes had gone wrong; a record that
// cannot be read is deleted and counted, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/datafile_rebuild.h"

namespace z5::tools {

inline constexpr int kReorganizeNothing = 0;
inline constexpr int kReorganizeHeader = 1;
inline constexpr int kReorganizeIndexes = 2;
inline constexpr int kReorganizeRecords = 3;
inline constexpr int kReorganizeOptimize = 4;

struct ReorganizeCounts {
  RebuildCounts rebuild;            // the rebuild of the indexes and the free blocks
  std::int64_t converted = 0;       // records converted or moved
  std::int64_t damaged = 0;         // records passed over: unreadable, or neither live nor deleted
  std::vector<int> levels;          // the level done for each file asked, in order
};

// The level `file` needs now (0-3), reading only. -1 when it has no stored header that can be
// read (the file is then neither listed nor reorganised).
int reorganize_level_needed(int file);

// Reorganises each of `files` in turn at `level` (1-4), raised to the level a file needs
// when that is higher; a file that needs 0 or 1 and is asked for 1 only has its header
// replaced. Empty, with nothing changed, when another workstation has the data file.
std::optional<ReorganizeCounts> reorganize_files(const std::vector<int>& files, int level,
                                                 const RebuildProgress& progress = {});

}  // namespace z5::tools
