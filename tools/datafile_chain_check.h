// The record chain of a file of the older chained layout checked and repaired, and such a
// file's indexes built from its chain.
//
// The check walks the chain from its first block to the append position in memory first: a
// block that cannot be read, is not the file's chain block or is met twice, and a record whose
// first byte is neither 0 (live) nor 255 (deleted), is damage, and the walk stops there. A
// sound chain is put right at once: the list of deleted records, the record count, the last
// block and the end of the chain. A damaged one asks whether to delete the records after the
// damage; No leaves the file exactly as it was; Yes ends the chain at the damage, gives the
// file's chain blocks beyond it back, and builds the file's indexes anew.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/datafile_rebuild.h"

namespace z5::tools {

struct ChainCheckCounts {
  RebuildCounts rebuild;
  std::int64_t live = 0;            // live records in the chain (as far as it was kept)
  std::int64_t deleted = 0;         // deleted records, linked anew
  std::int64_t damaged_files = 0;   // files whose chain was damaged
  std::int64_t blocks_released = 0;  // chain blocks beyond the end, given back
};

// Builds every index of `file`, a chained file whose roots have just been emptied, from the
// live records of its chain.
void create_chained_indexes(int file, RebuildCounts& counts, const RebuildProgress& progress = {});

// Checks the chains of the chained files among `files` (others are passed over), then the free
// blocks when asked. Empty when another workstation has the data file.
std::optional<ChainCheckCounts> check_record_chains(const std::vector<int>& files, bool check_free,
                                                    const RebuildProgress& progress = {});

}  // namespace z5::tools
