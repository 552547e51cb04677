#include "core/support/blocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/support/data_device.h"
#include "core/support/data_journal.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/clock.h"
#include "platform/os/profile.h"
#include "resources/text_names.h"

namespace z5::support {
namespace {

// The semaphore byte of an application file that is not bound.
constexpr std::int32_t kSemaphoreBlock = 0;
constexpr int kSemaphoreOffset = 511;

constexpr const char* kJournalSuffix = "-journal";

// wait_or_break: the pause and how often the interruption check runs inside it.
constexpr std::uint64_t kWaitMs = 200;
constexpr std::uint32_t kWaitStepMs = 10;

struct BufferEntry {
  std::int32_t block = -1;
  std::int16_t slot = 0;
  bool dirty = false;
  bool pinned = false;
  bool listed_dirty = false;  // in BlocksState::dirty_list
  // Equal to BlocksState::journal_round while the open journal keeps an image of the block.
  std::uint32_t kept_round = 0;
  std::int32_t stamp = 0;
  std::int32_t hash_next = -1;  // the next buffer of the same hash bucket
  std::int32_t data_at = -1;    // its place in BlocksState::data_buffers, or -1
  // The buffers with a stamp, oldest first (a stamp only ever grows, so appending keeps order).
  std::int32_t older = -1;
  std::int32_t newer = -1;
};

// A block's bytes as they stood when the open journal first met it.
struct JournalImage {
  int file = 0;
  std::int32_t block = -1;
  bool partial = false;
  int written_extent = 0;  // the longest partial write of the block since
  bool written = false;    // the file's copy has been (or is about to be) overwritten
  bool was_dirty = false;  // kept from a buffer not yet written back: newer than the file
  bool spilled = false;    // an entry for it is in the journal file behind a commit mark
  bool patched = false;    // changed to tell of blocks the file gained (patch_block_journal)
  std::array<std::uint8_t, kBlockSize> bytes{};
};

// The journal file of the open data file (data_journal.h), as far as this change has written it.
struct DiskJournal {
  bool attached = false;
  std::uint32_t identity = 0;
  Durability durability = Durability::kFull;
  std::uint32_t size = 0;  // bytes written; 0 while there is no journal file
  std::uint32_t entries = 0;
  std::uint32_t running = 0;  // CRC-32 over the entries' checksums
};

// Where the latest miss on a data-file block was, to tell a forward run of misses (read-ahead,
// hand_out_block).
struct ReadAhead {
  int file = -1;
  std::int32_t last_miss = -1;  // the block of the latest miss in `file`
  std::int32_t reached = -1;    // one past the last block that miss brought in
};

struct FreeArea {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct BlocksState {
  // 0 until the cache is first used; then the setting's count (block_cache_setting).
  int buffer_count = 0;
  // The buffers' bytes in one area, buffer n at (n - 1) × 512. Taken zeroed from calloc, which
  // for an area this size maps fresh pages and clears nothing: a start-up does not pay for
  // clearing megabytes of buffers it never uses.
  std::unique_ptr<std::uint8_t, FreeArea> area;
  std::vector<BufferEntry> buffers;
  std::int32_t stamp_counter = 1;
  // A block is found through a hash of (file, block), whatever the cache's size: every buffer
  // holding a block is in the chain of its bucket.
  std::vector<std::int32_t> buckets;
  int bucket_bits = 0;
  // The buffer given to a new block is the one of the lowest stamp, the lowest number among
  // equal stamps, never a pinned one. Stamp 0 (a free buffer, or any after the counter wraps)
  // is a bit per buffer; the others are in the list from oldest to newest.
  std::vector<std::uint64_t> unstamped;
  std::size_t unstamped_from = 0;  // no bit is set in the words before this one
  std::int32_t oldest = -1;
  std::int32_t newest = -1;
  // Every dirty buffer is listed here (a listed one may have been written back since).
  std::vector<std::int32_t> dirty_list;
  // The buffers holding a block of a file above slot 0, in no order: what the data-file
  // semaphore drops is found without looking at every buffer.
  std::vector<std::int32_t> data_buffers;
  ReadAhead read_ahead;
  bool read_ahead_on = false;

  bool semaphore_held = false;
  std::uint64_t semaphore_taken_at_ms = 0;
  std::function<void()> forget_format_directory;

  DosHandle companion = 0;
  // The slot of the current application file: 0, or 12 while the tools work on another one.
  int application_slot = 0;

  int journal_depth = 0;
  std::vector<JournalImage> journal;
  // Where each kept image is in `journal`, by (file, block).
  std::unordered_map<std::uint64_t, std::size_t> journal_index;
  std::uint32_t journal_round = 1;  // a new one each time the kept images are cleared
  std::function<void(int, std::int32_t)> journal_probe;
  DiskJournal disk;
  std::string journal_name_for_messages;
};

BlocksState& state() {
  static BlocksState s;
  return s;
}

bool is_partial(int slot) { return slot > kPartialSlotBase; }
int file_of(int slot) { return is_partial(slot) ? slot - kPartialSlotBase : slot; }

// A failed transfer is fatal; the message names the file it was on.
[[noreturn]] void transfer_failed(int slot, int message) {
  set_failed_transfer_file(file_slot(file_of(slot)).name);
  fatal_error(message);
}

BlockSpan area_buffer(int index) {
  return BlockSpan(state().area.get() + static_cast<std::size_t>(index) * kBlockSize, kBlockSize);
}

void make_cache(int count) {
  auto& s = state();
  s.buffer_count = count;
  s.area.reset();
  s.area.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(count), kBlockSize)));
  if (!s.area) throw std::bad_alloc();
  s.buffers.assign(static_cast<std::size_t>(count), BufferEntry{});
  s.bucket_bits = 1;
  while ((1 << s.bucket_bits) < 2 * count) ++s.bucket_bits;
  s.buckets.assign(std::size_t{1} << s.bucket_bits, -1);
  s.unstamped.assign((static_cast<std::size_t>(count) + 63) / 64, 0);
  for (int i = 0; i < count; ++i) s.unstamped[static_cast<std::size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
  s.unstamped_from = 0;
  s.oldest = -1;
  s.newest = -1;
  s.dirty_list.clear();
  s.data_buffers.clear();
}

void ensure_cache() {
  if (state().buffer_count == 0) make_cache(block_cache_setting());
}

void check_buffer_number(int buffer_number) {
  ensure_cache();
  if (buffer_number < 1 || buffer_number > state().buffer_count) fatal_error(texts::kTextBadUprocuParameter);
}

// ---- The hash of (file, block) ----

std::size_t bucket_of(int file, std::int32_t block) {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(file)) << 32) | static_cast<std::uint32_t>(block);
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - state().bucket_bits));
}

void hash_insert(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  auto& head = s.buckets[bucket_of(file_of(e.slot), e.block)];
  e.hash_next = head;
  head = index;
  if (file_of(e.slot) > 0) {
    e.data_at = static_cast<std::int32_t>(s.data_buffers.size());
    s.data_buffers.push_back(index);
  }
}

void hash_remove(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  std::int32_t* link = &s.buckets[bucket_of(file_of(e.slot), e.block)];
  while (*link >= 0 && *link != index) link = &s.buffers[static_cast<std::size_t>(*link)].hash_next;
  if (*link == index) *link = e.hash_next;
  e.hash_next = -1;
  if (e.data_at >= 0) {
    const std::int32_t last = s.data_buffers.back();
    s.data_buffers[static_cast<std::size_t>(e.data_at)] = last;
    s.buffers[static_cast<std::size_t>(last)].data_at = e.data_at;
    s.data_buffers.pop_back();
    e.data_at = -1;
  }
}

// The buffer holding the block, or -1.
int find_buffer(int file, std::int32_t block) {
  auto& s = state();
  if (block < 0 || s.buffer_count == 0) return -1;
  for (std::int32_t i = s.buckets[bucket_of(file, block)]; i >= 0; i = s.buffers[static_cast<std::size_t>(i)].hash_next) {
    const auto& e = s.buffers[static_cast<std::size_t>(i)];
    if (e.block == block && file_of(e.slot) == file) return i;
  }
  return -1;
}

// ---- The order of reuse ----

void set_unstamped(int index) {
  auto& s = state();
  const std::size_t word = static_cast<std::size_t>(index) / 64;
  s.unstamped[word] |= std::uint64_t{1} << (index % 64);
  s.unstamped_from = std::min(s.unstamped_from, word);
}

void unlist(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  if (e.stamp == 0) {
    s.unstamped[static_cast<std::size_t>(index) / 64] &= ~(std::uint64_t{1} << (index % 64));
    return;
  }
  if (e.older >= 0) s.buffers[static_cast<std::size_t>(e.older)].newer = e.newer; else s.oldest = e.newer;
  if (e.newer >= 0) s.buffers[static_cast<std::size_t>(e.newer)].older = e.older; else s.newest = e.older;
  e.older = -1;
  e.newer = -1;
}

void list_as_newest(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  e.older = s.newest;
  e.newer = -1;
  if (s.newest >= 0) s.buffers[static_cast<std::size_t>(s.newest)].newer = index; else s.oldest = index;
  s.newest = index;
}

// The unpinned buffer of the lowest stamp, or -1 when every buffer is pinned.
int reusable_buffer() {
  auto& s = state();
  for (std::size_t w = s.unstamped_from; w < s.unstamped.size(); ++w) {
    std::uint64_t bits = s.unstamped[w];
    if (bits == 0 && w == s.unstamped_from) ++s.unstamped_from;
    for (; bits != 0; bits &= bits - 1) {
      const int i = static_cast<int>(w * 64) + std::countr_zero(bits);
      if (!s.buffers[static_cast<std::size_t>(i)].pinned) return i;
    }
  }
  for (std::int32_t i = s.oldest; i >= 0; i = s.buffers[static_cast<std::size_t>(i)].newer) {
    if (!s.buffers[static_cast<std::size_t>(i)].pinned) return i;
  }
  return -1;
}

void set_dirty(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  e.dirty = true;
  if (!e.listed_dirty) {
    e.listed_dirty = true;
    s.dirty_list.push_back(index);
  }
}

// ---- The settings block's scrambling ----
//
// Block 1 of the application file holds the application's settings: among them the user
// names, the passwords and the access masks. Scrambling keeps that block from being read at a
// glance in a hex dump or with a text viewer, and that is all it does. It is no encryption:
// the routine and its key are in the program, anyone with the program (or this comment) can
// undo it, and nothing that must stay secret may rely on it. Passwords stored there must be
// protected on their own account.
//
// The routine: byte i (1-511) is XORed with bits 13-20 of i × 2654435761 taken modulo 2^32,
// then with 0xA5. Byte 0 stays plain, because it tells whether the block is scrambled at all.
// The stored bytes depend on this formula: it must never change.
std::uint8_t scramble_key(std::uint32_t i) {
  return static_cast<std::uint8_t>(((i * 2654435761u) >> 13) ^ 0xA5u);
}

void xor_settings_block(BlockSpan block) {
  for (std::uint32_t i = 1; i < kBlockSize; ++i) block[i] ^= scramble_key(i);
}

bool is_settings_block(int file, std::int32_t block) { return file == state().application_slot && block == 1; }

// ---- Transfers ----

int seek_block(DosHandle handle, std::int32_t block) {
  return seek_dos_file(handle, static_cast<std::int32_t>(static_cast<std::uint32_t>(block) * kBlockSize));
}

int read_partial(DosHandle handle, BlockSpan buffer, std::int32_t block) {
  if (handle <= 0) return kResultBadHandle;
  if (block >= 0) {
    if (int r = seek_block(handle, block); r != 0) return r;
  }
  if (int r = read_file(handle, buffer.first(kPartialReadMinimum)); r != 0) return r;
  const int used = buffer[0] * 2;
  if (used > kPartialReadMinimum) {
    if (int r = read_file(handle, buffer.subspan(kPartialReadMinimum, used - kPartialReadMinimum)); r != 0) return r;
  }
  std::fill(buffer.begin() + used, buffer.end(), std::uint8_t{0});
  buffer[510] = 128;
  return 0;
}

int write_partial(DosHandle handle, ConstBlockSpan buffer, std::int32_t block) {
  if (handle <= 0) return kResultBadHandle;
  if (block < 0) return platform::kDosNegativeSeek;
  const int used = buffer[0] * 2;
  // Nothing to move; a write of no bytes would cut the file at this block.
  if (used == 0) return 0;
  if (int r = seek_block(handle, block); r != 0) return r;
  return write_file(handle, buffer.first(used));
}

int read_raw(DosHandle handle, BlockSpan buffer, std::int32_t block) {
  if (handle <= 0) return kResultBadHandle;
  if (block >= 0) {
    if (int r = seek_block(handle, block); r != 0) return r;
  }
  return read_file(handle, buffer);
}

int write_raw(DosHandle handle, ConstBlockSpan buffer, std::int32_t block) {
  if (handle <= 0) return kResultBadHandle;
  if (block < 0) return platform::kDosNegativeSeek;
  if (int r = seek_block(handle, block); r != 0) return r;
  return write_file(handle, buffer);
}

// The data file's segments go through the device (data_device.h), in the same two modes.
bool segment_file(int file) { return file >= kFirstSegmentSlot && file <= kLastSegmentSlot; }

std::uint32_t block_position(std::int32_t block) { return static_cast<std::uint32_t>(block) * kBlockSize; }

int read_segment_block(int file, BlockSpan buffer, std::int32_t block, bool partial) {
  DataFileDevice& d = data_file_device();
  if (!partial) return d.read(file, block_position(block), buffer);
  if (int r = d.read(file, block_position(block), buffer.first(kPartialReadMinimum)); r != 0) return r;
  const int used = buffer[0] * 2;
  if (used > kPartialReadMinimum) {
    if (int r = d.read(file, block_position(block) + kPartialReadMinimum, buffer.subspan(kPartialReadMinimum, used - kPartialReadMinimum));
        r != 0) {
      return r;
    }
  }
  std::fill(buffer.begin() + used, buffer.end(), std::uint8_t{0});
  buffer[510] = 128;
  return 0;
}

// Makes sure the journal file holds the old image of the block before any of it is overwritten.
int guard_segment_write(int file, std::int32_t block, int end);

int write_segment_block(int file, ConstBlockSpan buffer, std::int32_t block, bool partial) {
  if (block < 0) return platform::kDosNegativeSeek;
  const int used = partial ? buffer[0] * 2 : kBlockSize;
  // Nothing to move; a write of no bytes would cut the file at this block.
  if (used == 0) return 0;
  if (int r = guard_segment_write(file, block, used); r != 0) return r;
  return data_file_device().write(file, block_position(block), buffer.first(static_cast<std::size_t>(used)));
}

// ---- Cache internals ----

bool holds(const BufferEntry& e, int file, std::int32_t block) {
  return block >= 0 && e.block == block && file_of(e.slot) == file;
}

void free_buffer(int index) {
  auto& e = state().buffers[static_cast<std::size_t>(index)];
  if (e.block >= 0) hash_remove(index);
  e.block = -1;
  e.kept_round = 0;
  e.dirty = false;
  e.pinned = false;
  if (e.stamp != 0) {
    unlist(index);
    e.stamp = 0;
    set_unstamped(index);
  }
}

// The buffer's read; a failure frees the buffer before the fatal path, so it never claims a
// block it does not hold.
void load_buffer(int index) {
  auto& e = state().buffers[index];
  if (e.block < 0) return;
  if (try_read_block(e.slot, e.block, area_buffer(index)) != 0) {
    const int slot = e.slot;
    free_buffer(index);
    transfer_failed(slot, texts::kTextReadFailed);
  }
}

// ---- Journal internals ----

bool journaled_file(int file) { return file >= kFirstSegmentSlot && file <= kLastSegmentSlot; }

std::uint64_t journal_key(int file, std::int32_t block) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(file)) << 32) | static_cast<std::uint32_t>(block);
}

JournalImage* journal_image(int file, std::int32_t block) {
  auto& s = state();
  const auto it = s.journal_index.find(journal_key(file, block));
  return it == s.journal_index.end() ? nullptr : &s.journal[it->second];
}

// A new kept image of the block, its bytes still to be filled in.
JournalImage& new_journal_image(int file, std::int32_t block) {
  auto& s = state();
  s.journal_index.emplace(journal_key(file, block), s.journal.size());
  JournalImage& image = s.journal.emplace_back();
  image.file = file;
  image.block = block;
  return image;
}

void clear_journal_images() {
  auto& s = state();
  s.journal.clear();
  s.journal_index.clear();
  if (++s.journal_round == 0) {
    s.journal_round = 1;
    for (auto& e : s.buffers) e.kept_round = 0;
  }
}

void note_partial_write(int file, std::int32_t block, ConstBlockSpan buffer) {
  if (state().journal_depth == 0) return;
  if (JournalImage* image = journal_image(file, block)) image->written_extent = std::max(image->written_extent, buffer[0] * 2);
}

void keep_journal_image(int index) {
  auto& s = state();
  auto& e = s.buffers[static_cast<std::size_t>(index)];
  if (e.kept_round == s.journal_round) return;
  const int file = file_of(e.slot);
  if (s.journal_depth == 0 || !journaled_file(file)) return;
  e.kept_round = s.journal_round;
  if (journal_image(file, e.block) != nullptr) return;
  JournalImage& image = new_journal_image(file, e.block);
  image.partial = is_partial(e.slot);
  image.was_dirty = e.dirty;
  const auto b = area_buffer(index);
  std::copy(b.begin(), b.end(), image.bytes.begin());
}

// How much of a kept image goes back: all of it in full mode; in partial mode the old used
// part and the bytes a later, longer write put behind it, never the rest of the block (the lock
// bytes).
int image_extent(const JournalImage& image) {
  if (!image.partial) return kBlockSize;
  return std::min(kBlockSize, std::max(image.bytes[0] * 2, image.written_extent));
}

// A kept image back into the file, in the mode it was read in.
int restore_image(const JournalImage& image) {
  const int extent = image_extent(image);
  if (extent == 0) return 0;
  if (slot_handle(image.file) <= 0) return kResultBadHandle;
  return data_file_device().write(image.file, block_position(image.block),
                                  std::span<const std::uint8_t>(image.bytes).first(static_cast<std::size_t>(extent)));
}

// ---- The journal file ----

bool buffer_dirty_for(const JournalImage& image) {
  const int i = find_buffer(image.file, image.block);
  return i >= 0 && state().buffers[static_cast<std::size_t>(i)].dirty;
}

int sync_if_full(int file) {
  if (state().disk.durability != Durability::kFull) return 0;
  return data_file_device().sync(file);
}

int sync_segments() {
  int result = 0;
  for (int file = kFirstSegmentSlot; file <= kLastSegmentSlot; ++file) {
    if (slot_handle(file) > 0) {
      if (int r = sync_if_full(file); r != 0 && result == 0) result = r;
    }
  }
  return result;
}

// Writes an entry for every kept image whose block has been or is about to be overwritten and
// has none yet, then the commit mark that makes them count: entries, sync, mark, sync.
int spill_journal() {
  auto& s = state();
  auto& j = s.disk;
  DataFileDevice& d = data_file_device();
  std::vector<JournalImage*> due;
  for (auto& image : s.journal) {
    if (!image.spilled && (image.written || buffer_dirty_for(image))) due.push_back(&image);
  }
  if (due.empty()) return 0;
  // Everything up to the mark goes in one write; without syncs (durability normal) the mark
  // too: the bytes land in order, so a program killed part way leaves entries without their
  // mark, which count as no journal.
  const bool full = j.durability == Durability::kFull;
  const DiskJournal before = j;
  std::vector<std::uint8_t> out;
  out.reserve(kJournalHeaderSize + (due.size() + 1) * kJournalRecordSize);
  // A failed write may still have put some of the bytes down: the journal counts as there,
  // so that the rollback that follows removes it.
  auto fail = [&](int r) {
    const std::uint32_t reached = j.size + static_cast<std::uint32_t>(out.size());
    j = before;
    j.size = reached;
    return r;
  };
  if (j.size == 0) {
    // A journal file that is still there (its deletion failed after the rollback or commit
    // that ended it) must not lend its old records to this one.
    if (std::uint32_t stale = 0; d.size(kJournalFile, stale) == 0 && stale > 0) {
      if (int r = d.discard_journal(); r != 0) return r;
    }
    const auto header = journal_header(j.identity);
    out.insert(out.end(), header.begin(), header.end());
    j.entries = 0;
    j.running = 0;
  }
  for (JournalImage* image : due) {
    JournalEntry entry;
    entry.segment = image->file;
    entry.block = image->block;
    // A write-back still to come may reach further than anything written so far (a record
    // added behind the old used part), and the entry is not written again for it: a block
    // moved in partial mode is restored as far as a partial write can reach (its used part is
    // at most 255 words), the old image being zero behind its own used part.
    entry.extent = image->partial ? std::max(image_extent(*image), 255 * 2) : image_extent(*image);
    entry.bytes = image->bytes;
    std::uint32_t sum = 0;
    const auto record = journal_entry_record(entry, j.entries, sum);
    out.insert(out.end(), record.begin(), record.end());
    ++j.entries;
    std::array<std::uint8_t, 4> sum_bytes{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                          static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
    j.running = crc32(sum_bytes, j.running);
  }
  if (!full) {
    const auto mark = journal_mark_record(j.entries, j.running, j.identity);
    out.insert(out.end(), mark.begin(), mark.end());
  }
  if (int r = d.write(kJournalFile, j.size, out); r != 0) return fail(r);
  j.size += static_cast<std::uint32_t>(out.size());
  if (full) {
    // A patched image counts blocks the segment gained since its last sync: they reach the
    // disk before any journal entry that counts them does, or a rollback after a power cut
    // could give the segment a size its file does not have.
    for (JournalImage* image : due) {
      if (!image->patched) continue;
      if (int r = sync_if_full(image->file); r != 0) return r;
      for (JournalImage& other : s.journal) {
        if (other.file == image->file) other.patched = false;
      }
    }
    if (int r = sync_if_full(kJournalFile); r != 0) return r;
    const auto mark = journal_mark_record(j.entries, j.running, j.identity);
    if (int r = d.write(kJournalFile, j.size, mark); r != 0) return r;
    j.size += static_cast<std::uint32_t>(mark.size());
    if (int r = sync_if_full(kJournalFile); r != 0) return r;
  }
  for (JournalImage* image : due) image->spilled = true;
  return 0;
}

int discard_disk_journal() {
  auto& j = state().disk;
  const int r = data_file_device().discard_journal();
  j.size = 0;
  j.entries = 0;
  j.running = 0;
  return r;
}

// The commit's end of the journal: left empty for the next change, which counts as none.
int empty_disk_journal() {
  auto& j = state().disk;
  const int r = data_file_device().empty_journal();
  j.size = 0;
  j.entries = 0;
  j.running = 0;
  return r;
}

int guard_segment_write(int file, std::int32_t block, int end) {
  auto& s = state();
  if (s.journal_depth == 0 || !journaled_file(file)) return 0;
  JournalImage* image = journal_image(file, block);
  if (image == nullptr && !s.disk.attached) return 0;
  if (image == nullptr) {
    // Written straight to the file without the cache having handed it out: kept as it is on disk.
    JournalImage kept;
    kept.file = file;
    kept.block = block;
    kept.partial = dos_multi_user_mode();
    if (int r = data_file_device().read(file, block_position(block), kept.bytes); r != 0 && r != kResultShortTransfer) return r;
    image = &new_journal_image(file, block);
    *image = kept;
  }
  image->written_extent = std::max(image->written_extent, end);
  const bool was_written = image->written;
  image->written = true;
  if (!s.disk.attached || image->spilled) return 0;
  const int r = spill_journal();
  // Refused before the block was touched: the file's copy is still the old one.
  if (r != 0) journal_image(file, block)->written = was_written;
  return r;
}

void write_back(int index) {
  auto& e = state().buffers[index];
  if (e.block < 0) return;
  write_block(e.slot, e.block, area_buffer(index));
  if (is_partial(e.slot)) note_partial_write(file_of(e.slot), e.block, area_buffer(index));
  e.dirty = false;
}

void write_back_if_dirty(int index) {
  if (state().buffers[index].dirty) write_back(index);
}

// Writes back, in buffer order, every dirty buffer `wanted` accepts.
template <class Wanted>
void write_back_dirty(Wanted wanted) {
  auto& s = state();
  std::sort(s.dirty_list.begin(), s.dirty_list.end());
  for (std::size_t k = 0; k < s.dirty_list.size(); ++k) {
    const int i = s.dirty_list[k];
    const auto& e = s.buffers[static_cast<std::size_t>(i)];
    if (e.dirty && wanted(e)) write_back(i);
  }
  std::erase_if(s.dirty_list, [&](std::int32_t i) {
    auto& e = s.buffers[static_cast<std::size_t>(i)];
    e.listed_dirty = e.dirty;
    return !e.dirty;
  });
}

void stamp(int index) {
  auto& s = state();
  unlist(index);
  s.buffers[static_cast<std::size_t>(index)].stamp = s.stamp_counter;
  list_as_newest(index);
  if (++s.stamp_counter == std::numeric_limits<std::int32_t>::max()) {
    s.stamp_counter = 1;
    for (auto& e : s.buffers) {
      e.stamp = 0;
      e.older = -1;
      e.newer = -1;
    }
    s.oldest = -1;
    s.newest = -1;
    for (int i = 0; i < s.buffer_count; ++i) set_unstamped(i);
  }
}

// ---- Locks ----

bool lock_at(DosHandle handle, std::uint32_t position) {
  return handle > 0 && lock_region(true, handle, static_cast<std::int32_t>(position), 1) == 0;
}

void unlock_at(DosHandle handle, std::uint32_t position) {
  if (handle > 0) lock_region(false, handle, static_cast<std::int32_t>(position), 1);
}

std::uint32_t byte_position(std::int32_t block, int offset) {
  return static_cast<std::uint32_t>(block) * kBlockSize + static_cast<std::uint32_t>(offset);
}

bool try_semaphore_lock() {
  auto& s = state();
  if (s.companion > 0) return lock_at(s.companion, 0);
  return lock_block_byte(kSemaphoreBlock, 0, kSemaphoreOffset);
}

void release_semaphore_lock() {
  auto& s = state();
  if (s.companion > 0) {
    unlock_at(s.companion, 0);
  } else {
    unlock_block_byte(kSemaphoreBlock, 0, kSemaphoreOffset);
  }
}

// Retries `attempt` every wait_or_break round with the cursor saved, the "LOCK" cursor shown
// from the first failure on, and the cursor restored at the end. false when interrupted.
template <class Attempt>
bool wait_for_lock(Attempt attempt) {
  set_cursor_kind(kCursorSave);
  bool first_failure = true;
  for (;;) {
    if (attempt()) {
      set_cursor_kind(kCursorRestore);
      return true;
    }
    if (first_failure) {
      set_cursor_kind(kCursorLock);
      first_failure = false;
    }
    if (!wait_or_break()) {
      set_cursor_kind(kCursorRestore);
      return false;
    }
  }
}

// ---- Companion file ----

int read_count(DosHandle handle, std::uint16_t& count) {
  std::uint32_t position = 0;
  if (int r = platform::dos_seek(handle, 0, platform::SeekOrigin::start, position); r != 0) return r;
  std::array<std::uint8_t, 2> word{};
  std::uint32_t moved = 0;
  if (int r = platform::dos_read(handle, word, moved); r != 0) return r;
  // A file cut short (a workstation stopped between creating it and writing the count) counts
  // as no workstation rather than locking everyone out of the application.
  if (moved < 2) word = {};
  count = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
  return 0;
}

int write_count(DosHandle handle, std::uint16_t count) {
  std::uint32_t position = 0;
  if (int r = platform::dos_seek(handle, 0, platform::SeekOrigin::start, position); r != 0) return r;
  const std::array<std::uint8_t, 2> word{static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8)};
  std::uint32_t moved = 0;
  if (int r = platform::dos_write(handle, word, moved); r != 0) return r;
  return moved == 2 ? 0 : kResultShortTransfer;
}

// Adds `delta` to the count under the lock of byte 0 (already ours while the semaphore is
// held). The count never goes below 0.
bool update_count(DosHandle handle, int delta) {
  auto& s = state();
  const bool need_lock = !(s.semaphore_held && s.companion == handle);
  if (need_lock && !wait_for_lock([&] { return lock_at(handle, 0); })) return false;
  std::uint16_t count = 0;
  int r = read_count(handle, count);
  if (r == 0) {
    int next = static_cast<int>(count) + delta;
    next = std::clamp(next, 0, 0xFFFF);
    r = write_count(handle, static_cast<std::uint16_t>(next));
  }
  if (need_lock) unlock_at(handle, 0);
  return r == 0;
}

}  // namespace

// ---- Raw transfers ----

int read_raw_block(DosHandle handle, BlockSpan buffer, std::int32_t block) { return read_raw(handle, buffer, block); }
int write_raw_block(DosHandle handle, ConstBlockSpan buffer, std::int32_t block) { return write_raw(handle, buffer, block); }
int read_raw_block_far(DosHandle handle, BlockSpan buffer, std::int32_t block) { return read_raw(handle, buffer, block); }
int write_raw_block_far(DosHandle handle, ConstBlockSpan buffer, std::int32_t block) { return write_raw(handle, buffer, block); }

// ---- Block transfers ----

void scramble_settings_block(BlockSpan block) { xor_settings_block(block); }
void unscramble_settings_block(BlockSpan block) { xor_settings_block(block); }

int try_read_block(int slot, std::int32_t block, BlockSpan buffer) {
  const int file = file_of(slot);
  if (segment_file(file) && block >= 0) {
    if (slot_handle(file) <= 0) return kResultBadHandle;
    return read_segment_block(file, buffer, block, is_partial(slot));
  }
  const DosHandle handle = slot_handle(file);
  if (is_partial(slot)) return read_partial(handle, buffer, block);
  const int r = read_raw(handle, buffer, block);
  if (r == 0 && is_settings_block(file, block) && settings_block_is_scrambled(buffer[0])) {
    unscramble_settings_block(buffer);
  }
  return r;
}

int try_write_block(int slot, std::int32_t block, ConstBlockSpan buffer) {
  const int file = file_of(slot);
  if (segment_file(file)) {
    if (slot_handle(file) <= 0) return kResultBadHandle;
    return write_segment_block(file, buffer, block, is_partial(slot));
  }
  const DosHandle handle = slot_handle(file);
  if (is_partial(slot)) return write_partial(handle, buffer, block);
  if (is_settings_block(file, block) && settings_block_is_scrambled(buffer[0])) {
    std::array<std::uint8_t, kBlockSize> copy{};
    std::copy(buffer.begin(), buffer.end(), copy.begin());
    scramble_settings_block(copy);
    return write_raw(handle, copy, block);
  }
  return write_raw(handle, buffer, block);
}

void read_block(int slot, std::int32_t block, BlockSpan buffer) {
  if (try_read_block(slot, block, buffer) != 0) transfer_failed(slot, texts::kTextReadFailed);
}

void write_block(int slot, std::int32_t block, ConstBlockSpan buffer) {
  if (try_write_block(slot, block, buffer) != 0) transfer_failed(slot, texts::kTextWriteFailed);
}

// ---- The block cache ----

namespace {

// What the caller of hand_out_block does with the block.
enum class BlockUse {
  kChange,
  kRead,
  kOverwriteZeros,  // written whole; all zeros on file
};

// The buffer of lowest stamp made ready to take `block` (written back when dirty, its old
// block forgotten); its bytes are still the old ones.
int claim_buffer(int slot, std::int32_t block) {
  auto& s = state();
  const int reused = reusable_buffer();
  if (reused < 0) fatal_error(texts::kTextEnvironmentTooComplex);
  write_back_if_dirty(reused);
  auto& e = s.buffers[static_cast<std::size_t>(reused)];
  if (e.block >= 0) hash_remove(reused);
  e.slot = static_cast<std::int16_t>(slot);
  e.block = block;
  e.dirty = false;
  e.kept_round = 0;
  if (block >= 0) hash_insert(reused);
  return reused;
}

// ---- Read-ahead ----
//
// A walk through every record of a data file meets its blocks in the order they lie in the
// file, and a file larger than the cache misses on nearly every one of them: a read call per
// block. So while such a walk has read-ahead on, with one user, a miss on a data-file block in full mode that follows closely
// ahead of the previous miss in the same file reads the blocks after it in the same call,
// kReadAheadBlocks in all, and puts those not cached yet into the buffers of lowest stamp, in
// block order, each stamped as used; the block asked for is stamped last. A window that runs
// past the end of the file reads only the block asked for. With several users a block another
// workstation may be writing is read when it is needed, never before.
ReadAhead& read_ahead() { return state().read_ahead; }

bool read_ahead_due(int slot, std::int32_t block, BlockUse use) {
  const int file = file_of(slot);
  if (!state().read_ahead_on || use == BlockUse::kOverwriteZeros || is_partial(slot) || !segment_file(file) || block < 0 ||
      dos_multi_user_mode()) {
    return false;
  }
  ReadAhead& r = read_ahead();
  const bool run = r.file == file && block > r.last_miss && block <= r.reached + kReadAheadGap;
  r.file = file;
  r.last_miss = block;
  r.reached = block + 1;
  return run;
}

// The miss on `block` served from one read of the window starting there; -1 (nothing taken,
// nothing read into the cache) when the window cannot be read whole.
int read_window(int slot, std::int32_t block) {
  auto& s = state();
  const int file = file_of(slot);
  if (slot_handle(file) <= 0) return -1;
  static std::array<std::uint8_t, static_cast<std::size_t>(kReadAheadBlocks) * kBlockSize> window{};
  if (data_file_device().read(file, block_position(block), window) != 0) return -1;
  const auto window_block = [](int k) { return std::span<const std::uint8_t>(window).subspan(static_cast<std::size_t>(k) * kBlockSize, kBlockSize); };
  // Which blocks are wanted is settled before any buffer is taken: taking one may write a
  // dirty block of the window back, and the window's copy of that block is then out of date.
  std::array<bool, kReadAheadBlocks> wanted{};
  for (int k = 1; k < kReadAheadBlocks; ++k) wanted[static_cast<std::size_t>(k)] = find_buffer(file, block + k) < 0;
  const int asked = claim_buffer(slot, block);
  std::ranges::copy(window_block(0), area_buffer(asked).begin());
  // Held while the others are placed, so none of them takes its buffer.
  auto& e = s.buffers[static_cast<std::size_t>(asked)];
  e.pinned = true;
  int k = 1;
  for (; k < kReadAheadBlocks; ++k) {
    if (!wanted[static_cast<std::size_t>(k)]) continue;
    if (reusable_buffer() < 0) break;
    const int into = claim_buffer(slot, block + k);
    std::ranges::copy(window_block(k), area_buffer(into).begin());
    stamp(into);
  }
  e.pinned = false;
  read_ahead().reached = block + k;
  return asked;
}

// get_block's work. A block handed out for reading only keeps no journal image while its
// buffer is clean: the bytes are the file's own, nothing is changed through the span, and a
// change to the block asks for it through get_block first, which keeps the image then.
BlockSpan hand_out_block(int slot, std::int32_t block, int& buffer_number, BlockUse use) {
  auto& s = state();
  ensure_cache();
  const int file = file_of(slot);

  int found = -1;
  if (buffer_number >= 1 && buffer_number <= s.buffer_count && holds(s.buffers[static_cast<std::size_t>(buffer_number - 1)], file, block)) {
    found = buffer_number - 1;
  } else {
    found = find_buffer(file, block);
    if (found < 0 && read_ahead_due(slot, block, use)) found = read_window(slot, block);
    if (found < 0) {
      const int reused = claim_buffer(slot, block);
      if (use == BlockUse::kOverwriteZeros) {
        const auto b = area_buffer(reused);
        std::fill(b.begin(), b.end(), std::uint8_t{0});
      } else {
        load_buffer(reused);
      }
      found = reused;
    }
  }

  auto& e = s.buffers[found];
  if (is_partial(e.slot) != is_partial(slot)) {
    // The same block asked for in the other mode: one copy, moved in the mode now asked for.
    write_back_if_dirty(found);
    e.slot = static_cast<std::int16_t>(slot);
    load_buffer(found);
  }

  buffer_number = found + 1;
  stamp(found);
  if (s.journal_depth > 0 && journaled_file(file)) {
    if (use != BlockUse::kRead || e.dirty) keep_journal_image(found);
    if (s.journal_probe) s.journal_probe(slot, block);
  }
  return area_buffer(found);
}

}  // namespace

BlockSpan get_block(int slot, std::int32_t block, int& buffer_number) {
  return hand_out_block(slot, block, buffer_number, BlockUse::kChange);
}

ConstBlockSpan peek_block(int slot, std::int32_t block, int& buffer_number) {
  return hand_out_block(slot, block, buffer_number, BlockUse::kRead);
}

BlockSpan get_block_to_overwrite(int slot, std::int32_t block, int& buffer_number) {
  return hand_out_block(slot, block, buffer_number, BlockUse::kOverwriteZeros);
}

BlockSpan block_buffer(int buffer_number) {
  check_buffer_number(buffer_number);
  return area_buffer(buffer_number - 1);
}

void write_back_block(int buffer_number) {
  check_buffer_number(buffer_number);
  write_back(buffer_number - 1);
}

void pin_block(int buffer_number) {
  check_buffer_number(buffer_number);
  state().buffers[buffer_number - 1].pinned = true;
}

void unpin_block(int buffer_number) {
  check_buffer_number(buffer_number);
  write_back_if_dirty(buffer_number - 1);
  state().buffers[buffer_number - 1].pinned = false;
}

void unpin_block_kept_dirty(int buffer_number) {
  check_buffer_number(buffer_number);
  state().buffers[buffer_number - 1].pinned = false;
}

void forget_block(int buffer_number) {
  check_buffer_number(buffer_number);
  write_back_if_dirty(buffer_number - 1);
  free_buffer(buffer_number - 1);
}

void mark_block_dirty(int buffer_number) {
  check_buffer_number(buffer_number);
  set_dirty(buffer_number - 1);
}

void flush_all_blocks() {
  write_back_dirty([](const BufferEntry&) { return true; });
  reset_disks();
}

void forget_all_blocks() {
  for (int n = 1; n <= state().buffer_count; ++n) forget_block(n);
}

void forget_data_blocks() {
  // In buffer order, as a walk over every buffer would write them back.
  std::vector<std::int32_t> held = state().data_buffers;
  std::sort(held.begin(), held.end());
  for (const std::int32_t i : held) forget_block(i + 1);
}

void set_block_read_ahead(bool on) { state().read_ahead_on = on; }
bool block_read_ahead() { return state().read_ahead_on; }

int block_cache_setting() {
  const int n = static_cast<int>(platform::get_profile_int("ZELPA5", "blockcache", kDefaultBlockBuffers));
  return std::clamp(n, kMinBlockBuffers, kMaxBlockBuffers);
}

int block_buffer_count() {
  ensure_cache();
  return state().buffer_count;
}

void set_block_buffer_count(int count) {
  if (state().buffer_count > 0) forget_all_blocks();
  make_cache(std::clamp(count, kMinBlockBuffers, kMaxBlockBuffers));
}

// ---- The change journal ----

void open_block_journal() {
  auto& s = state();
  if (s.journal_depth++ == 0) clear_journal_images();
}

void close_block_journal() {
  auto& s = state();
  if (s.journal_depth == 0) return;
  if (s.journal_depth == 1) commit_block_journal();
  if (--s.journal_depth == 0) clear_journal_images();
}

void commit_block_journal() {
  auto& s = state();
  if (s.journal_depth == 0 || !s.disk.attached) return;
  // A failure leaves the journal open, so the caller's rollback still has every image.
  if (int r = spill_journal(); r != 0) {
    set_failed_transfer_file(s.journal_name_for_messages);
    fatal_error(texts::kTextWriteFailed);
  }
  if (s.disk.size == 0) return;
  write_back_dirty([](const BufferEntry& e) { return e.block >= 0 && journaled_file(file_of(e.slot)); });
  if (int r = sync_segments(); r != 0) transfer_failed(kFirstSegmentSlot, texts::kTextWriteFailed);
  // The change is in the data file once the journal is gone. A journal that cannot be deleted
  // would undo it at the next opening, so the change fails instead: the caller's rollback puts
  // the old blocks back, and the journal left behind does the same should that fail too.
  if (empty_disk_journal() != 0) {
    set_failed_transfer_file(s.journal_name_for_messages);
    fatal_error(texts::kTextWriteFailed);
  }
}

bool block_journal_open() { return state().journal_depth > 0; }

bool roll_back_block_journal() {
  auto& s = state();
  if (s.journal_depth == 0) return false;
  // Ended first: nothing the restoring does is kept as a change of its own.
  s.journal_depth = 0;
  const std::vector<JournalImage> images = std::move(s.journal);
  clear_journal_images();
  bool restored = true;
  for (const JournalImage& image : images) {
    // A block whose file copy was never overwritten needs only its cached copy put back (a
    // full disk may refuse every write by now).
    if ((image.written || image.was_dirty) && restore_image(image) != 0) restored = false;
    if (const int i = find_buffer(image.file, image.block); i >= 0) {
      auto& e = s.buffers[static_cast<std::size_t>(i)];
      auto b = area_buffer(i);
      std::copy(image.bytes.begin(), image.bytes.end(), b.begin());
      e.slot = static_cast<std::int16_t>(image.partial ? image.file + kPartialSlotBase : image.file);
      e.dirty = false;
    }
  }
  // With every image back in place the journal file has nothing left to undo; when one could
  // not be written it stays, for the next opening to roll back.
  if (s.disk.size > 0 && restored && sync_segments() == 0) discard_disk_journal();
  s.disk.size = 0;
  s.disk.entries = 0;
  s.disk.running = 0;
  return true;
}

void attach_data_journal(const std::string& segment_name) {
  auto& j = state().disk;
  j = DiskJournal{};
  j.attached = true;
  j.identity = journal_identity(segment_name);
  j.durability = durability_setting();
  state().journal_name_for_messages = segment_name + kJournalSuffix;
  data_file_device().set_journal_name(state().journal_name_for_messages);
}

void detach_data_journal() {
  state().disk = DiskJournal{};
  data_file_device().set_journal_name("");
}

bool data_journal_attached() { return state().disk.attached; }

Durability durability_setting() {
  std::string value(16, '\0');
  const std::size_t n = platform::get_profile_string("ZELPA5", "durability", "full", std::span<char>(value.data(), value.size()));
  value.resize(n);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "normal" ? Durability::kNormal : Durability::kFull;
}

void set_durability(Durability d) { state().disk.durability = d; }

int recover_data_journal() {
  auto& s = state();
  if (!s.disk.attached || s.journal_depth > 0) return 0;
  DataFileDevice& d = data_file_device();
  std::uint32_t size = 0;
  if (const int r = d.size(kJournalFile, size); r != 0) {
    if (r == platform::kDosFileNotFound) return 0;
    set_failed_transfer_file(s.journal_name_for_messages);
    return texts::kTextReadFailed;
  }
  if (size == 0) {
    // Created, and the crash came before its first byte.
    discard_disk_journal();
    return 0;
  }
  std::vector<std::uint8_t> bytes(size);
  if (d.read(kJournalFile, 0, bytes) != 0) {
    set_failed_transfer_file(s.journal_name_for_messages);
    return texts::kTextReadFailed;
  }
  const ParsedJournal parsed = parse_journal(bytes, s.disk.identity);
  switch (parsed.verdict) {
    case JournalVerdict::kEmpty:
      // Never got as far as a commit mark: the data file was not touched.
      discard_disk_journal();
      return 0;
    case JournalVerdict::kForeign:
    case JournalVerdict::kDamaged:
      return texts::kTextBadHeaderBlock;
    case JournalVerdict::kRollBack:
      break;
  }
  for (const JournalEntry& entry : parsed.entries) {
    if (slot_handle(entry.segment) <= 0) return texts::kTextBadHeaderBlock;
  }
  for (const JournalEntry& entry : parsed.entries) {
    if (entry.extent == 0) continue;
    if (d.write(entry.segment, block_position(entry.block),
                std::span<const std::uint8_t>(entry.bytes).first(static_cast<std::size_t>(entry.extent))) != 0) {
      set_failed_transfer_file(file_slot(entry.segment).name);
      return texts::kTextWriteFailed;
    }
    // A cached copy is of the torn state: dropped unwritten.
    if (const int i = find_buffer(entry.segment, entry.block); i >= 0) free_buffer(i);
  }
  // The restored blocks reach the disk before the journal goes, whatever the durability.
  for (int file = kFirstSegmentSlot; file <= kLastSegmentSlot; ++file) {
    if (slot_handle(file) > 0 && d.sync(file) != 0) {
      set_failed_transfer_file(file_slot(file).name);
      return texts::kTextWriteFailed;
    }
  }
  discard_disk_journal();
  return 0;
}

int write_segment_bytes(int file, std::int32_t block, std::size_t offset, std::span<const std::uint8_t> data) {
  if (slot_handle(file) <= 0) return kResultBadHandle;
  if (data.empty()) return 0;
  const std::uint32_t from = block_position(block) + static_cast<std::uint32_t>(offset);
  const std::uint32_t to = from + static_cast<std::uint32_t>(data.size());
  for (std::uint32_t b = from / kBlockSize; b <= (to - 1) / kBlockSize; ++b) {
    const std::uint32_t end = std::min<std::uint32_t>(kBlockSize, to - b * kBlockSize);
    if (int r = guard_segment_write(file, static_cast<std::int32_t>(b), static_cast<int>(end)); r != 0) return r;
  }
  const int r = data_file_device().write(file, from, data);
  // A cached copy of a block written here (read ahead with its neighbours, say) must not be
  // handed out or written back as it was: a clean one is forgotten, one that is held or dirty
  // takes the new bytes too. (Forgotten or changed whatever the write's result: after a failed
  // write the file's bytes there are not known.)
  for (std::uint32_t b = from / kBlockSize; b <= (to - 1) / kBlockSize; ++b) {
    const int i = find_buffer(file, static_cast<std::int32_t>(b));
    if (i < 0) continue;
    auto& e = state().buffers[static_cast<std::size_t>(i)];
    if (!e.dirty && !e.pinned) {
      free_buffer(i);
      continue;
    }
    const std::uint32_t first = std::max(from, b * kBlockSize);
    const std::uint32_t last = std::min(to, (b + 1) * kBlockSize);
    std::copy(data.begin() + (first - from), data.begin() + (last - from), area_buffer(i).begin() + (first - b * kBlockSize));
  }
  return r;
}

int read_segment_bytes(int file, std::int32_t block, std::size_t offset, std::span<std::uint8_t> out) {
  if (slot_handle(file) <= 0) return kResultBadHandle;
  return data_file_device().read(file, block_position(block) + static_cast<std::uint32_t>(offset), out);
}

void patch_block_journal(int slot, std::int32_t block, const std::function<void(BlockSpan)>& change) {
  if (state().journal_depth == 0) return;
  if (JournalImage* image = journal_image(file_of(slot), block)) {
    change(image->bytes);
    // The image now differs from the file's copy, so a rollback must write it, and the journal
    // file must learn it too (a later entry replaces an earlier one).
    image->written = true;
    image->spilled = false;
    image->patched = true;
  }
}

void write_kept_block(int slot, std::int32_t block) {
  const int file = file_of(slot);
  if (JournalImage* image = state().journal_depth > 0 ? journal_image(file, block) : nullptr) {
    if (restore_image(*image) != 0) transfer_failed(slot, texts::kTextWriteFailed);
    return;
  }
  if (const int i = find_buffer(file, block); i >= 0) write_back(i);
}

void set_block_journal_probe(std::function<void(int, std::int32_t)> probe) { state().journal_probe = std::move(probe); }

BlockBufferInfo block_buffer_info(int buffer_number) {
  check_buffer_number(buffer_number);
  const auto& e = state().buffers[static_cast<std::size_t>(buffer_number - 1)];
  return {e.block, e.slot, e.dirty, e.pinned, e.stamp};
}

std::int32_t block_stamp_counter() { return state().stamp_counter; }
void set_block_stamp_counter(std::int32_t value) { state().stamp_counter = value; }

// ---- Locks ----

bool lock_block_byte(std::int32_t block, int slot, int offset) {
  return lock_at(slot_handle(file_of(slot)), byte_position(block, offset));
}

void unlock_block_byte(std::int32_t block, int slot, int offset) {
  unlock_at(slot_handle(file_of(slot)), byte_position(block, offset));
}

bool wait_or_break() {
  // The monotonic clock: a wait that spans midnight or a change of the system time is still
  // one short pause.
  const std::uint64_t start = platform::monotonic_ms();
  for (;;) {
    if (interruption_requested()) return false;
    if (platform::monotonic_ms() - start > kWaitMs) return true;
    platform::sleep_ms(kWaitStepMs);
  }
}

// ---- The application semaphore ----

bool take_application_semaphore() {
  auto& s = state();
  if ((!bound_application_open() && !dos_multi_user_mode()) || s.semaphore_held) return true;
  if (s.forget_format_directory) s.forget_format_directory();
  if (!wait_for_lock(try_semaphore_lock)) return false;
  s.semaphore_held = true;
  s.semaphore_taken_at_ms = platform::monotonic_ms();
  return true;
}

void release_application_semaphore() {
  auto& s = state();
  if ((!bound_application_open() && !dos_multi_user_mode()) || !s.semaphore_held) return;
  // Given up before the write-back: a failed write is fatal, and the fatal path releases the
  // semaphore again; the byte is unlocked whether or not the write-back got through, so a
  // failing disk never leaves the other workstations waiting for good.
  s.semaphore_held = false;
  struct Unlock {
    ~Unlock() { release_semaphore_lock(); }
  } unlock;
  flush_all_blocks();
}

bool application_semaphore_held() { return state().semaphore_held; }

std::uint64_t application_semaphore_held_ms() {
  const auto& s = state();
  return s.semaphore_held ? platform::monotonic_ms() - s.semaphore_taken_at_ms : 0;
}

bool bound_application_open() { return state().companion > 0; }

void set_forget_format_directory_hook(std::function<void()> hook) { state().forget_format_directory = std::move(hook); }

// ---- Companion file ----

bool open_companion_file(std::string_view full_name) {
  auto& s = state();
  if (s.companion > 0) return false;
  const std::string name(full_name);
  DosHandle handle = 0;
  int r = platform::dos_open(name, platform::FileAccess::read_write, platform::ShareMode::deny_none, handle);
  if (r == platform::kDosFileNotFound) {
    // Created holding a count of 0, then opened again with sharing allowed (a created file is
    // held deny-write). When another workstation creates it at the same moment, its file is
    // as good as ours.
    DosHandle created = 0;
    if (platform::dos_create(name, created) == 0) {
      const bool written = write_count(created, 0) == 0;
      // Opened again below: a file that did not close well is met there.
      static_cast<void>(platform::dos_close(created));
      if (!written) return false;
    }
    r = platform::dos_open(name, platform::FileAccess::read_write, platform::ShareMode::deny_none, handle);
  }
  if (r != 0) return false;
  if (!update_count(handle, +1)) {
    static_cast<void>(platform::dos_close(handle));  // failing already
    return false;
  }
  s.companion = handle;
  return true;
}

bool close_companion_file() {
  auto& s = state();
  if (s.companion <= 0) return true;
  const DosHandle handle = s.companion;
  const bool counted = update_count(handle, -1);
  if (s.semaphore_held) {
    unlock_at(handle, 0);
    s.semaphore_held = false;
  }
  s.companion = 0;
  // Nothing was written through this handle but the count, whose result is returned.
  static_cast<void>(platform::dos_close(handle));
  return counted;
}

DosHandle companion_file_handle() { return state().companion; }

void set_settings_block_slot(int slot) { state().application_slot = slot; }

void reset_blocks_state() {
  auto& s = state();
  data_file_device().set_journal_name("");
  if (s.companion > 0) static_cast<void>(platform::dos_close(s.companion));  // forgetting all
  s = BlocksState{};
}

}  // namespace z5::support
