// Block I/O, the block cache, one-byte locks and the application semaphore.
//
// Every file the system keeps in 512-byte blocks (the application file, the data-file
// segments, the tools' second file) is read and written here by file slot and block number.
// Block n lies at byte n × 512 of its file; for slot 0 the bound application's base is added
// underneath by the file layer.
//
// A slot number above 128 names the file of slot number − 128 in partial mode. There byte 0
// of a block holds the block's used length in 16-bit words, and only the used part moves:
//   reading transfers bytes 0-487, plus bytes 488 to 2 × byte 0 when that is longer; the
//   buffer is then zero from 2 × byte 0 on, except byte 510, which is set to 128;
//   writing transfers the first 2 × byte 0 bytes (none at all when byte 0 is 0: a write of no
//   bytes would cut the file short at that block).
// Record blocks are moved this way in multi-user mode so the lock bytes at their end, which
// other workstations lock, are never read or written.
//
// The cache keys its buffers on (file, block): slot n and slot n + 128 are the same file and
// share one buffer. Partial mode is an attribute of the buffer's transfers, the mode of the
// latest get_block; when a request changes the mode the buffer is written back in its old
// mode (when dirty) and read again in the new one, so one copy of a block exists and no stale
// partial copy can later be written over a block that has been reused in full mode.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/files.h"

namespace z5::support {

inline constexpr int kBlockSize = 512;
// The cache's size in buffers: WIN.INI [ZELPA5] blockcache, clamped to these limits.
inline constexpr int kMinBlockBuffers = 16;
inline constexpr int kMaxBlockBuffers = 65536;
inline constexpr int kDefaultBlockBuffers = 16384;
inline constexpr int kPartialSlotBase = 128;
// Partial-mode reads always take at least this many bytes.
inline constexpr int kPartialReadMinimum = 488;
// Read-ahead (while a caller has it on, single-user mode, data-file blocks in full mode): a miss
// no more than kReadAheadGap blocks past what the previous miss in the same file brought in
// reads kReadAheadBlocks blocks from the one asked for in one call (see get_block).
inline constexpr int kReadAheadBlocks = 16;
inline constexpr int kReadAheadGap = 8;

using BlockSpan = std::span<std::uint8_t, kBlockSize>;
using ConstBlockSpan = std::span<const std::uint8_t, kBlockSize>;

// ---- Raw transfers ----
// Result 0 when 512 bytes moved, 20 when fewer, 19 for a handle of 0 or below, else the DOS
// error (a failed seek returns its error). A negative block number makes a read take the
// bytes at the current position. The far forms are the same transfers; they exist because
// callers were written against both.
[[nodiscard]] int read_raw_block(platform::DosHandle handle, BlockSpan buffer, std::int32_t block);
[[nodiscard]] int write_raw_block(platform::DosHandle handle, ConstBlockSpan buffer, std::int32_t block);
[[nodiscard]] int read_raw_block_far(platform::DosHandle handle, BlockSpan buffer, std::int32_t block);
[[nodiscard]] int write_raw_block_far(platform::DosHandle handle, ConstBlockSpan buffer, std::int32_t block);

// ---- Block transfers by slot ----
// Failures are fatal: 1001 for reading, 1002 for writing. Block 1 of the application file
// (slot 0, full mode) is kept scrambled on disk when its byte 0 is 3 or more; the caller
// always sees it plain, and write_block leaves the caller's buffer plain.
void read_block(int slot, std::int32_t block, BlockSpan buffer);
void write_block(int slot, std::int32_t block, ConstBlockSpan buffer);

// The same transfers with the result instead of the fatal path (0 or the DOS error / 19 / 20).
[[nodiscard]] int try_read_block(int slot, std::int32_t block, BlockSpan buffer);
[[nodiscard]] int try_write_block(int slot, std::int32_t block, ConstBlockSpan buffer);

// The scrambling of the settings block, in place; byte 0 is never touched. Exposed for the
// tools that copy another application file's blocks raw.
void scramble_settings_block(BlockSpan block);
void unscramble_settings_block(BlockSpan block);
// True when a block 1 with this byte 0 is stored scrambled.
constexpr bool settings_block_is_scrambled(std::uint8_t byte0) { return byte0 >= 3; }
// The file slot whose block 1 is the settings block: the current application file's (0, or 12
// while the tools work on a second application file).
void set_settings_block_slot(int slot);

// ---- The block cache ----

// The cache has block_buffer_count() buffers, numbered from 1; a block is looked up by a hash
// of its file and number, so the size costs nothing per request. When a block that is not
// cached is asked for, it goes into the unpinned buffer used longest ago (a free one first).

// Makes the block present in the cache and returns its buffer. `buffer_number` is a hint on
// entry (a buffer that may hold the block) and the buffer used on return. A negative block
// claims a buffer without reading. Every buffer pinned: fatal 1003. A failed read leaves the
// buffer free, then is fatal 1001.
// A miss that reads ahead places every block of the window that was not cached, in block
// order, into the unpinned buffer of the lowest stamp then, each stamped as used, until no
// unpinned buffer is left; the block asked for takes its buffer first and is stamped last.
// A window that runs past the end of the file is not read ahead.
BlockSpan get_block(int slot, std::int32_t block, int& buffer_number);
// get_block for a caller that only reads the block: the same buffer, found or read the same
// way; its bytes must not be changed through the span. While the change journal is open, a
// clean buffer handed out this way keeps no image (its bytes are the file's).
ConstBlockSpan peek_block(int slot, std::int32_t block, int& buffer_number);
// get_block for a block the caller is about to write whole and whose copy on file is all
// zeros (a block never handed out since the file grew, as a new block is): when not cached it
// is not read but cleared, and the journal keeps zeros as its old image, as the file holds.
BlockSpan get_block_to_overwrite(int slot, std::int32_t block, int& buffer_number);
// A buffer as it stands (no checks beyond the range: fatal 1004 outside it).
BlockSpan block_buffer(int buffer_number);

// Read-ahead on or off (off after a reset): on while a walk meets a data file's blocks in the
// order they lie in the file.
void set_block_read_ahead(bool on);
bool block_read_ahead();

// The number of buffers the setting asks for, within the limits (read from WIN.INI each call).
int block_cache_setting();
// The cache's size, taken from the setting when the cache is first used after a reset.
int block_buffer_count();
// Another size (clamped to the limits): every buffer is forgotten first (dirty ones written).
void set_block_buffer_count(int count);

// What a buffer is told; a buffer number outside the cache is fatal 1004. A free buffer
// writes nothing back.
// When the buffer holds a block, writes it and clears the dirty mark.
void write_back_block(int buffer_number);
void pin_block(int buffer_number);
// A dirty buffer is written back first.
void unpin_block(int buffer_number);
// unpin_block for a block that may stay dirty in the cache: it goes out with the next write-back
// of dirty buffers (a change's commit, a flush, its buffer's reuse), not now.
void unpin_block_kept_dirty(int buffer_number);
// Writes back when dirty, then frees the buffer.
void forget_block(int buffer_number);
void mark_block_dirty(int buffer_number);

// Writes back every dirty buffer, then asks the system to write its disk buffers.
void flush_all_blocks();
// Forgets (forget_block) every buffer, or every buffer holding a block of a slot above 0: in
// multi-user mode what another workstation may have changed is read again, however large the
// cache.
void forget_all_blocks();
void forget_data_blocks();

// ---- The change journal ----
// Keeps the data file as it was before a change that has not finished. While the journal is
// open, the first time get_block hands out a block of a data-file segment (slots 1-10, either
// mode) its bytes as they then stand are kept, together with the mode they were read in.
// Rolling back writes every kept image back over the file (a partial-mode image over at
// least as many bytes as any write of that block made meanwhile) and puts it into the cached
// copy, which is left clean: the file and the cache are then as they were when the journal
// was opened, whatever the change had written back or left dirty. Closing forgets the images.
// Openings nest; only the outermost opening starts the journal and only its closing ends it.
void open_block_journal();
void close_block_journal();
bool block_journal_open();
// Rolls back and ends the journal. False when none was open; a failed write does not stop the
// others (the caller is on the fatal path already).
bool roll_back_block_journal();
// Changes a kept image, for a change that must survive a rollback (a segment that grew stays
// grown: its new blocks are on disk already). Nothing when the block is not kept.
void patch_block_journal(int slot, std::int32_t block, const std::function<void(BlockSpan)>& change);
// Writes the block to the file as a rollback would leave it, without a sync: the kept image
// while the journal keeps one (so no journal entry is needed first), else the cached copy.
// For a change that survives a rollback, so the file tells of it at once. Fatal 1002 when
// the write fails.
void write_kept_block(int slot, std::int32_t block);
// ---- The journal file (data_journal.h) ----
// While a data file is attached, the journal is also kept on disk beside it: before the first
// byte of a block the change has touched is overwritten, the block's old image goes into the
// journal file and is synced; the outermost close is the change's commit point, which writes
// the remaining entries, then every dirty data-file block, syncs the segments and empties the
// journal (cut to no bytes, which counts as none). A failed commit is fatal 1002 with the journal still open, so the caller's rollback
// can put the file back as it was.
enum class Durability { kFull, kNormal };
// WIN.INI [ZELPA5] durability: "normal" syncs only where the cache is written back anyway (the
// semaphore's release, the closing); anything else is "full", a sync at every commit point.
Durability durability_setting();
void set_durability(Durability durability);
void commit_block_journal();
// `segment_name` is segment 1's full name; the journal is that name with "-journal" added.
void attach_data_journal(const std::string& segment_name);
void detach_data_journal();
bool data_journal_attached();
// Rolls back a journal a crash left behind (this workstation's or another's; the caller holds
// the data semaphore in multi-user mode), then deletes it: 0. Else the message to show: 1029
// when the journal is damaged or another file's (the data file and the journal are left as
// they are), 1001 or 1002 when a transfer failed (the journal stays for the next try).
[[nodiscard]] int recover_data_journal();
// Bytes of a segment straight from or to the file, outside the cache (the record chains);
// writing is journaled like a write-back. 0 or the transfer's error.
[[nodiscard]] int write_segment_bytes(int file, std::int32_t block, std::size_t offset, std::span<const std::uint8_t> data);
[[nodiscard]] int read_segment_bytes(int file, std::int32_t block, std::size_t offset, std::span<std::uint8_t> out);

// A test's look at every data-file block handed out while the journal is open, after the
// image is kept (the call may raise a fatal error to stop the change there).
void set_block_journal_probe(std::function<void(int slot, std::int32_t block)> probe);

// What a buffer holds, for tests and diagnostics.
struct BlockBufferInfo {
  std::int32_t block = -1;  // -1 when free
  std::int16_t slot = 0;    // as last requested: above 128 in partial mode
  bool dirty = false;
  bool pinned = false;
  std::int32_t stamp = 0;
};
BlockBufferInfo block_buffer_info(int buffer_number);
std::int32_t block_stamp_counter();
void set_block_stamp_counter(std::int32_t value);  // tests: reach the wrap quickly

// ---- One-byte locks ----
// The one-byte region at block × 512 + offset of the slot's file (a partial-mode slot names
// the same file).
[[nodiscard]] bool lock_block_byte(std::int32_t block, int slot, int offset);
void unlock_block_byte(std::int32_t block, int slot, int offset);

// A pause of a little over 20 hundredths of a second on the monotonic clock, during which the
// interruption check is polled; false as soon as it reports an interruption.
[[nodiscard]] bool wait_or_break();

// ---- The application semaphore ----
// Needed only while a bound application is open or the multi-user mode is on. Its lock is
// byte 511 of block 0 of the application file, or byte 0 of a bound application's companion
// file. A second take while held returns true at once; a release when not held does nothing.
// take returns false when the user interrupted the wait (the caller shows 1028).
[[nodiscard]] bool take_application_semaphore();
void release_application_semaphore();
bool application_semaphore_held();
// Milliseconds on the monotonic clock since the semaphore was taken (0 when not held).
std::uint64_t application_semaphore_held_ms();

// Whether the semaphore is needed: in multi-user mode (dos_multi_user_mode), and while a
// bound application is open, which is exactly while its companion file is open.
bool bound_application_open();

// Called when the semaphore is taken, so the application-file layer forgets its cached
// format directory (another writer may have changed it).
void set_forget_format_directory_hook(std::function<void()> hook);

// ---- The companion file of a bound application ----
// Its first word counts the workstations that have the application open; its byte 0 is the
// application semaphore. Opening opens (creating it holding a 16-bit 0 when missing) with
// sharing allowed, then raises the count under a one-try lock of byte 0; the file stays open.
// Closing lowers the count the same way and closes the file. false on any failure (the
// caller fails the opening with 1125); a failed open leaves nothing open.
[[nodiscard]] bool open_companion_file(std::string_view full_name);
[[nodiscard]] bool close_companion_file();
platform::DosHandle companion_file_handle();

// Frees every buffer without writing, forgets the semaphore and the flags, closes nothing but
// the companion handle.
void reset_blocks_state();

}  // namespace z5::support
