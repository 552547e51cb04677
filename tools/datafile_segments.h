// The segments of the open data file: growing them, adding one, deleting the last unused one
// ("Change data file size" of window 1400).
//
// A segment file holds 512-byte blocks; segment 1 is the data file itself, segment n its base
// name with the previous segment's extension ending in the segment's digit (ZD2 .. ZD9, ZD0).
// Each change takes the data file for itself first (like the other data-file tools) and
// writes the new blocks before the header that counts them: a program stopped in between
// leaves zero blocks beyond a segment's recorded size, which the next growth writes over.
#pragma once

#include <cstdint>
#include <string>

namespace z5::tools {

// The largest a segment may grow, and the blocks a new segment starts with.
inline constexpr std::int32_t kLongestSegment = 524'288;
inline constexpr std::int32_t kNewSegmentBlocks = 20;

// Grows `segment` (1-10, existing) to `blocks`. When a block cannot be written the growth
// stops there, the header counts exactly the blocks written, and "Segment $ cannot be
// extended" or "Segment $ can only be extended to $ blocks" is shown. The segment's size
// afterwards; -1 when the data file could not be taken (nothing changed).
std::int32_t grow_segment(int segment, std::int32_t blocks);

// The name a new segment gets in `folder` (ending in a separator; empty: the data file's own
// folder): the data file's base name with the previous segment's extension ending in the new
// segment's digit. Empty when ten segments exist.
std::string new_segment_name(const std::string& folder = {});

// Adds the next segment as `new_segment_name(folder)` with 20 blocks. A file already there is
// made over only after the user agrees; one that cannot be created, or cannot take its blocks
// ("Insufficient disk space to create new data file"), changes nothing in the header. "Only
// 10 data segments are allowed" when ten exist. The new segment's number, or 0.
int add_segment(const std::string& folder = {});

// Deletes the highest segment above 1 while none of its blocks is in use; its file is closed
// and deleted ("Unable to delete $" when the file stays). "The final segment is in use and
// cannot be deleted" when there is no such segment. The deleted segment's number, or 0.
int delete_last_segment();

}  // namespace z5::tools
