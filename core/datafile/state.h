// The data-file engine's state: one struct, so tests can start from a clean engine with
// reset_datafile_state().
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/datafile/header_block.h"

namespace z5::datafile {

struct DataFileState {
  DataFileHeader header;
  int header_buffer = 0;  // cache buffer that last held block 0 (a hint for get_block)
  bool header_changed = false;
  // Blocks each segment's file was last seen to hold (index = segment; 0 when not looked at
  // since the header was last read from the file): a file does not shrink under its open
  // handle, so a block below that count needs no new look at the file's size.
  std::array<std::int32_t, kSegmentCount + 1> blocks_on_file{};
  std::int32_t growth_limit = kMaxSegmentBlocks;
  // The block allocate_data_block handed out last, when it was a never-used one (zeros on
  // file) not yet asked for through get_new_block; else empty.
  DataLocation fresh_block;
  std::function<bool(bool wait, bool no_queue)> acquire_semaphore;
  std::function<void(bool release_all)> release_semaphore;
};

DataFileState& datafile_state();
void reset_datafile_state();

}  // namespace z5::datafile
