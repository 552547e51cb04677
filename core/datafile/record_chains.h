// Records of the chained layout: fixed-length records stored one after the other in a chain
// of blocks that belong to the file, with a list of deleted records.
//
// Record-chain block (owner byte 510 = the file's DataFileSlot, kind byte 511 = 0):
//   0-505    record data; a record may run on into the next block of the chain
//   506-509  the next block of the chain (empty in the last)
// A record is addressed by the DataLocation of its first byte. The FileHeader keeps the first
// and last block of the chain, the append position (where the next record goes) and the head
// of the deleted-record list. A live record has 0 in byte 0; a deleted one 255, and in bytes
// 1-4 the pointer to the next deleted record.
//
// In single-user mode the blocks go through the block cache. In multi-user mode they are read
// and written directly in the segment file, never cached, so that a record that another
// workstation holds (its first byte locked) is never brought in and written back stale; a
// block this engine makes is written out at once for the same reason.
//
// The inner steps of a record operation end it at once on a fault, by throwing RecordFault
// with the result number; fproc catches it and reports it.
#pragma once

#include <cstdint>
#include <span>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/support/blocks.h"

namespace z5::datafile {

inline constexpr std::size_t kChainDataBytes = 506;  // data bytes of a record-chain block
inline constexpr std::uint8_t kLiveRecordMark = 0;
inline constexpr std::uint8_t kDeletedRecordMark = 255;

// Ends the running record operation with `code` (above 100).
struct RecordFault {
  int code = 0;
};
[[noreturn]] void record_fault(int code);

// Moves `bytes.size()` bytes between `bytes` and the record chain of `file` from `at` on,
// crossing into the next block of the chain where a block's 506 data bytes end. Writing past
// the end of the chain makes a new block (and writes the file's counters). On return `at` is
// where the transfer ended (offset 506 when it ended with a block), which is also remembered
// as last_chain_end(). Faults: 1011 for a location of segment 0 or an offset above 506, or a
// read that runs off the end of the chain; 1010 for a block that is not the file's chain block;
// 1009 when no block can be had. Direct transfers that fail are fatal 1001 (read) and 1002
// (write).
void chain_transfer(int file, FileControlBlock& cb, bool read, std::span<std::uint8_t> bytes, DataLocation& at);

// Where the last chain transfer ended.
DataLocation last_chain_end();

// A location at the end of a block's data (offset 506) names the first byte of the next
// block: the location of that byte, making the next block when the chain ends there.
DataLocation chain_record_start(int file, FileControlBlock& cb, const DataLocation& at);

// Allocates a cleared block with `owner` and `kind` in its trailer; 1009 when none can be
// had. Chained layout: the file's blocks owned rise, and a kind-0 block is linked behind the
// last block of the record chain (or becomes the first) and becomes the last. Chunked layout:
// a kind-0 block counts as a record block, any other as owned by the file. The counters are
// written.
DataLocation new_data_block(int file, FileControlBlock& cb, std::uint8_t owner, std::uint8_t kind);

// The block at `at` through the cache. With an owner above 0, a block whose trailer is not
// `owner` and `kind` (or that was never handed out) is fault 1010.
support::BlockSpan get_data_block(const DataLocation& at, std::uint8_t owner, std::uint8_t kind, int& buffer);

// Direct transfers in a segment file (multi-user mode): fatal 1001 / 1002 on failure.
void read_segment_bytes(int segment, std::uint32_t block, std::size_t offset, std::span<std::uint8_t> out);
void write_segment_bytes(int segment, std::uint32_t block, std::size_t offset, std::span<const std::uint8_t> data);

void reset_record_chains_state();

}  // namespace z5::datafile
