// The block allocator of the data file: the free-block chain, the never-used blocks of each
// segment, and the growth of the first segment.
//
// A segment's blocks from its never-used mark up to its size have never been handed out. A
// released block goes back below the mark when it was the last one handed out, else to the
// head of the free chain, whose blocks are zero but for the link at bytes 506-509. Only
// segment 1 grows, 20 blocks at a time; the others keep the size they were made with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/datafile/data_pointer.h"
#include "core/support/blocks.h"

namespace z5::datafile {

inline constexpr int kGrowthStep = 20;

// True when a block was found; `out` is then (segment, block, offset 0). The block holds
// whatever the free block held (zeros but for a stale link); the caller sets its trailer.
// Runs under the DataFileSemaphore and rereads the header first in multi-user mode. False
// (nothing changed) when the data files are full: the caller reports 1009.
// Fatal 1028 when the wait for the semaphore is interrupted, 1032 when the free chain is
// damaged, 1029 when the header's block accounting is.
bool allocate_data_block(DataLocation& out);

// The block allocate_data_block has just handed out, in the cache for the caller to write
// whole (get_block's buffer hint and result). A never-used block is all zeros on file, so it
// is not read: growth writes zeros, and a block given back at the mark is cleared.
support::BlockSpan get_new_block(const DataLocation& at, int& buffer);

// Gives a block back. Does nothing for a segment outside 1-10, a block that was never handed
// out, the header block, or a block that is already free (owner byte 0). The block is written
// at once; the header is left to the running operation (the header-changed flag is set). The
// caller holds the DataFileSemaphore.
void release_data_block(int segment, std::int32_t block);

// Writes up to 20 zero blocks at the end of segment 1 and commits the file; true when
// segment 1 then has a never-used block. Used by allocate_data_block.
bool grow_first_segment();

// The highest size segment 1 may grow to: 524,288 blocks unless a test sets less.
void set_segment_growth_limit(std::int32_t blocks);
std::int32_t segment_growth_limit();

// The DataFileSemaphore as the allocator takes it. Until the semaphore's owner installs its
// functions, taking always succeeds and releasing does nothing (right for single-user mode).
void set_data_semaphore_hooks(std::function<bool(bool wait, bool no_queue)> acquire,
                              std::function<void(bool release_all)> release);

// ---- Segment files ----

// The name of segment 2-10: the first segment's name with its last character replaced by
// "2" to "9" and "0" (DATA.ZD1 -> DATA.ZD2 ... DATA.ZD0). Segment 1 gives the name itself;
// an empty name or a segment outside 1-10 gives "".
std::string segment_file_name(std::string_view first_segment_name, int segment);

// Opens segment 2-10 into its FileSlot: beside the first segment (the directory of FileSlot
// 1), else by its bare name in the current directory and the folders of the "ZELPA5" list.
// The name found is recorded as the slot's name. False when not found (nothing shown).
bool open_segment_file(int segment, std::string_view bare_first_name);

// Opens every segment 2-10 whose size in block 0 is above 0. When one cannot be opened:
// message 504, "Unable to find the other segments for the data file", FileSlots 2-10 are
// closed and the result is false.
bool open_other_segments(std::string_view bare_first_name);

}  // namespace z5::datafile
