// Records in shared record blocks: each record of a chunked file is a chain of chunks, packed
// into 512-byte RecordBlocks that hold chunks of any file.
//
// RecordBlock (owner byte 510 = 128):
//   byte 0      used length ÷ 2 (bytes 0-1 and all chunk slots; even, at least 2)
//   byte 1      number of chunk slots, at most 24
//   2 ...       the slots one after the other (slot n follows slots 0 to n − 1)
//   480-483     next block of its free-space class list, 484-487 the previous one; meaningful
//               only while the block is in a list
//   511 − n     the lock byte of the record whose first chunk is in slot n: locked by other
//               workstations, never written; used length + slot count never exceeds 512
// RecordChunk (one slot):
//   byte 0      chunk size ÷ 2 (header, continuation pointer and data)
//   byte 1      bit 7 last chunk, bit 6 first chunk, bits 0-5 the owning file's slot;
//               an empty slot is the two bytes 1, 192
//   2-5         the next chunk (offset field = its slot number), only when not last
//   then        the data; a non-last chunk made by a write carries 502 bytes (508 in all, a
//               block of its own), the last one the rest rounded up to even, at least 4
//
// Free room is found through 15 lists of partly filled blocks, one per class
// (512 − used − slot count) div 32 of blocks with 1-23 slots; 24 slots is class 0 (in no
// list), no slot is class 16 (the block is released). Only the head of each list is tried.
//
// Everything read from a block is checked before it is used: pointers must name handed-out
// blocks, slot sizes must tile the used length exactly, and a list neighbour is written only
// when it is a record block in that class whose link names this block back. A list link that
// fails the check is cut, not followed; the lists are only a guide to free room. A block is
// taken off its list before any of its bytes move, so its links are read intact.
//
// In multi-user mode record blocks go through the partial mode of the block cache: only the
// used part of a block is transferred, so the lock bytes are never read or written. List links
// then read as zero (a list reaches no further than its head) and are never written to disk;
// the checks above make the stale links a later single-user session finds harmless.
#pragma once

#include <cstdint>
#include <span>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/support/blocks.h"

namespace z5::datafile {

inline constexpr std::size_t kRecordBlockNext = 480;
inline constexpr std::size_t kRecordBlockPrevious = 484;
inline constexpr int kMaxChunkSlots = 24;
inline constexpr int kClassCount = 15;
inline constexpr int kReleasedClass = 16;
inline constexpr int kListedUsedLimit = 480;  // a block in a class list never uses bytes from here
inline constexpr int kFullChunkData = 502;
inline constexpr int kFullChunkSize = 508;
inline constexpr int kLongestLastChunkData = 506;
inline constexpr int kShortestChunkData = 4;
inline constexpr std::uint8_t kChunkLast = 0x80;
inline constexpr std::uint8_t kChunkFirst = 0x40;
inline constexpr std::uint8_t kChunkSlotMask = 0x3F;
inline constexpr std::uint8_t kEmptySlotFlags = kChunkLast | kChunkFirst;

enum RecordChunkOperation : int {
  kChunksRead = 0,
  kChunksRewrite = 6,
  kChunksAppend = 7,
  kChunksDelete = 8,
};

// The chunk chain of one record of the file in DataFileSlot `slot`:
//   read     the record into the control block's record buffer (grown to the size + 100 when
//            it does not fit); the record length becomes the number of bytes read;
//   rewrite  the current record, its length rounded up to even, over the existing chain;
//   append   the current record as a new chain; `record` receives its first chunk;
//   delete   frees every chunk of the chain.
// 0 done, 1 the record is not where `record` says (a chunk or block that does not match ends
// the walk there), 1009 no block for a new chunk.
int record_chunks(int operation, int slot, FileControlBlock& cb, DataLocation& record);

// Stores `data` as a new chain; `first` marks its first chunk as a record's first. The
// location of the first chunk goes to `out`. 1009 when no block can be had; the chunks
// already written are freed again.
int write_record_chunks(int slot, std::span<const std::uint8_t> data, bool first, DataLocation& out);

// Whether `at` names a sound record block: a handed-out block with owner 128, used length at
// least 2, used + slots at most 512, at most 24 slots whose sizes tile the used length; with
// `strict` (a block taken from a class list) the used length is at most 480 as well.
bool validate_record_block(const DataLocation& at, bool strict, int& used, int& count);
// The same over bytes already at hand (the owner byte included).
bool validate_record_block_bytes(std::span<const std::uint8_t> block, bool strict, int& used, int& count);

// (512 − used − count) div 32 for 1-23 slots, 0 for 24, 16 for none.
int block_class(int used, int count);

// The list operations on the block `block` at `at` (held in the cache by the caller). Adding
// makes it the head of the list of `cls`; removing unlinks it from that list and clears both
// of its links. Neither touches a neighbour that fails the checks above.
void add_to_class_list(support::BlockSpan block, const DataLocation& at, int cls);
void remove_from_class_list(support::BlockSpan block, const DataLocation& at, int cls);

// After a block's slots changed from (old used, old count) to (new used, new count): stores
// bytes 0-1, clears the bytes between the new and the old used end, and moves the block to the
// list of its new class (releasing it at class 16). The caller must not have moved bytes over
// 480-487 yet when the class changes; the engine itself always takes the block off its old
// list first (see commit in the implementation).
void reclass_record_block(support::BlockSpan block, int buffer, const DataLocation& at, int old_used, int old_count,
                          int new_used, int new_count);

// The head of the class list `cls` (1-15) as kept in the header copy.
DataLocation class_list_head(int cls);

// Clears the main file's current record and those of the files connected to it (fproc 9).
void end_all_file_work();

// Forgets the pins the chunk engine holds (tests; the fatal path leaves none behind).
void reset_record_chunks_state();

}  // namespace z5::datafile
