// The cache of loaded formats and the writing of format chains.
//
// A loaded format lives in one of 30 slots (numbered 1-30) as two byte vectors:
//   - the image: the whole format as stored (FormatHeader, then parts 0-3), with spare room;
//     image.size() is the memory the slot holds, at least the format's total size;
//   - the part-2 copy: the live object table while the format is loaded. Part 2 of the image
//     keeps its place and size and is refreshed from the copy on every save and when the last
//     use ends.
// Callers reach them with format_image(slot) and format_part2_copy(slot). The vectors belong
// to the slot and stay the same objects for the life of the program, but their contents move
// when a part is resized or the slot is reloaded: hold the slot number (and offsets into the
// format) across calls, never a pointer or span into the bytes. A span taken from the image is
// good until the next call that may resize or reload it (resizing a part, load_format, the slot calls,
// any directory operation).
//
// Use and pin counts keep a slot from being reused for another format: load_format raises the
// pin count when the format was already cached; use_format raises the use count; end_format_use
// lowers both; unpin_format lowers the pin count. FormatUse does the usual load / use / end-of-use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/appfile/layout.h"

namespace z5::appfile {

inline constexpr int kCacheSlots = 30;
inline constexpr std::uint16_t kEmptySlot = 0xFFFF;
// load_format's first block for the directory (the directory's chain begins at block 0).
inline constexpr std::uint16_t kDirectory = 0xFFFF;
inline constexpr std::uint16_t kStampCounterLimit = 32767;

struct FormatSlot {
  std::uint16_t first_block = kEmptySlot;
  std::uint8_t use_count = 0;
  std::uint8_t pin_count = 0;
  std::uint16_t stamp = 0;
  bool present = false;  // both memory blocks hold the format
  // The directory was forgotten while someone still used it: the bytes are those read before,
  // the next load_format reads it again into the same slot, and it cannot be saved.
  bool stale = false;
  // A format deleted while someone still uses it keeps its bytes for that holder, but its
  // slot's first block becomes kEmptySlot: nobody finds it, and it cannot be saved.
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> part2;
};


// Makes the format whose chain starts at `first_block` present and returns its slot.
// `slot_hint` (1-30, or 0) is tried first. kDirectory loads the directory; 0 is fatal 1055,
// as is a first block without its mark or a header whose sizes do not fit its chain. No slot
// free: fatal 1003.
int load_format(std::uint16_t first_block, int slot_hint = 0);
// What a slot is told (1-30, else fatal 51). Saving shows a failure through show_error.
void save_cached_format(int slot);
// Raises the use count (at most 255) of a present format.
void use_format(int slot);
// Lowers the use count and the pin count; the last end of use trims the slot.
void end_format_use(int slot);
void discard_format(int slot);
void unpin_format(int slot);
// 0, or 1052 (memory gone, stale or deleted), 1028 (semaphore wait interrupted), 1005 (full).
int save_format(int slot);
// Writes `image` (at least its total size) to the chain starting at `first_block`, growing or
// shrinking the chain. Updates words 2 and 4 of the image's header. 0 or 1005.
int write_format_chain(std::span<std::uint8_t> image, std::uint16_t first_block);
bool format_slot_loaded(int slot);
void reset_format_cache();
// Rises each time the cache is emptied (an application closing or opening): a slot number
// taken before then names nothing of the application open now, so whoever keeps one across
// a command that may switch applications compares this first.
std::uint32_t format_cache_generation();

const FormatSlot& format_slot(int slot);
std::vector<std::uint8_t>& format_image(int slot);
std::vector<std::uint8_t>& format_part2_copy(int slot);
// The slot that holds the format (present or not), or 0.
int find_cached_format(std::uint16_t first_block);
// Throws the slot's memory away as the system may do with an unused slot (tests only).
void discard_slot_memory_for_test(int slot);
// The stamp counter, so tests can drive it to its limit.
std::uint16_t format_stamp_counter();
void set_format_stamp_counter_for_test(std::uint16_t value);

// Forgets the cached directory: its slot is emptied, or, while in use or pinned, marked
// stale so the holder's next load_format reads the file again.
void forget_cached_directory();
// Deleting a format: its slot is emptied, or, while in use, detached from the chain.
void drop_cached_format(std::uint16_t first_block);

// Takes and releases the application semaphore around a format write; taking it forgets the
// cached directory first, so the writer works on the directory as it is on disk.
bool take_app_semaphore();
void release_app_semaphore();

// use_format on a present slot now, end_format_use when it goes out of scope: the slot stays
// held however the holder leaves.
class FormatSlotUse {
 public:
  explicit FormatSlotUse(int slot) : slot_(slot) { use_format(slot_); }
  ~FormatSlotUse() { end_format_use(slot_); }
  FormatSlotUse(const FormatSlotUse&) = delete;
  FormatSlotUse& operator=(const FormatSlotUse&) = delete;

 private:
  int slot_;
};

// load_format + use_format now, end_format_use when it goes out of scope.
class FormatUse {
 public:
  explicit FormatUse(std::uint16_t first_block, int slot_hint = 0);
  ~FormatUse();
  FormatUse(const FormatUse&) = delete;
  FormatUse& operator=(const FormatUse&) = delete;
  int slot() const { return slot_; }
  std::vector<std::uint8_t>& image() const { return format_image(slot_); }
  std::vector<std::uint8_t>& part2() const { return format_part2_copy(slot_); }

 private:
  int slot_;
  std::uint32_t generation_;  // a use that outlives the cache's emptying ends nothing new
};

}  // namespace z5::appfile
