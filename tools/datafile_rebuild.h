// The walkers the data-file maintenance tools run over the open data file: clearing a file's
// indexes, building them anew from the stored records, and the free-block check, which
// rebuilds the free-block chain, the free-space lists of the record blocks, the used count of
// every segment and every file's own-block count.
//
// They rewrite users' data, so they never make it worse:
//   - each tool takes the data file for itself first (in multi-user mode no other workstation
//     may have it open, and the data-file semaphore is held throughout); refused, it says the
//     file is in use elsewhere and changes nothing;
//   - the whole run is one change of the block journal: a run stopped by a fatal error is
//     rolled back at once, and one stopped by a crash or a kill is rolled back by the next
//     opening of the data file, so the file is either as it was or as the run left it, and the
//     tool can simply be run again;
//   - a block that cannot be read (beyond the end of its segment's file) or that fails its
//     checks is passed over and counted, never fatal;
//   - a file whose header cannot be read keeps its records: "unknown" is its own state, not
//     "no file";
//   - the walk of an index tree stops at the engine's depth limit, so a tree that loops ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/datafile/control_block.h"

namespace z5::tools {

// What a run found and did.
struct RebuildCounts {
  std::int64_t records_indexed = 0;   // records entered into their file's indexes
  std::int64_t records_dropped = 0;   // first chunks whose record could not be read: deleted
  std::int64_t renumbered = 0;        // records given a new sequence number (a duplicate)
  std::int64_t bad_blocks = 0;        // blocks passed over: unreadable or failing their checks
  std::int64_t nodes_freed = 0;       // index nodes the clearing gave back
  std::int64_t free_blocks = -1;      // the free-block count after the check (-1: not run)
};

// Called every now and then with the amount of work done since the last call (blocks or
// records), so that a window can move its count and keep the program responsive.
using RebuildProgress = std::function<void(std::int32_t done)>;

// ---- The walkers (the caller holds the data file alone, see run_data_file_tool) ----

// Frees the trees of the indexes in `indexes` (bit i - 1 for index i) of `file` and empties
// their roots in `cb`. A node that does not carry the file's slot and the index's number, or
// lies deeper than the depth limit, is not followed. The own-block count never goes below 0.
void clear_old_indexes(int file, datafile::FileControlBlock& cb, std::uint32_t indexes, RebuildCounts& counts,
                       const RebuildProgress& progress = {});

// Builds every index of the chunked files in `files` from their stored records, which must
// have empty roots (clear_old_indexes). A record that cannot be read is deleted and counted;
// a record whose sequence number is already in index 1 gets the next one. The files' record
// counts and data totals are set from what was found. A file of the older chained layout is
// left alone here (its records are not in record blocks): create_chained_indexes builds its.
void create_new_indexes(const std::vector<int>& files, RebuildCounts& counts, const RebuildProgress& progress = {});

// The free-block check over the whole data file; the resulting free-block count. The files
// in `cleared_slots` have just had every index cleared: any index node of theirs still found
// was out of reach of its tree and is freed too.
std::int32_t check_data_free_blocks(RebuildCounts& counts, const RebuildProgress& progress = {},
                                    const std::vector<std::uint8_t>& cleared_slots = {});

// Deletes the data of the files stored in `slots` (DataFileSlots 1-60): their headers are
// emptied first, then their blocks given back and their chunks emptied, and their names and
// header pointers removed last.
void delete_file_data(const std::vector<int>& slots, RebuildCounts& counts, const RebuildProgress& progress = {});

// ---- Running a tool ----

// Takes the data file alone, opens one journal change around `work`, and commits it. False,
// with nothing changed, when the data file is not open or another workstation has it open
// ("$ is in use elsewhere and cannot be shared"). A fatal error in `work` rolls the whole run
// back and goes on to the caller.
bool run_data_file_tool(const std::function<void()>& work);

// The usual runs: every index of `files` cleared, the free blocks checked when asked (which
// mends the record blocks before their records are read), and the indexes built anew. Empty
// when refused.
std::optional<RebuildCounts> reindex_files(const std::vector<int>& files, bool check_free_blocks,
                                           const RebuildProgress& progress = {});
std::optional<RebuildCounts> check_free_blocks(const RebuildProgress& progress = {});
std::optional<RebuildCounts> delete_data_of(const std::vector<int>& slots, const RebuildProgress& progress = {});

}  // namespace z5::tools
