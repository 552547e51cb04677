#include "core/appfile/format_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/appfile/allocator.h"
#include "core/appfile/app_journal.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"

namespace z5::appfile {

namespace {

constexpr int kDamagedHeader = 55;   // 1055 "Application format damaged (bad header block)"
constexpr int kDamagedPointer = 56;  // 1056 "Application format damaged (bad information pointer)"
constexpr int kTooComplex = 3;       // 1003 "Environment too complex"
constexpr int kBadAproc = 51;        // 1051 "Unexpected error (bad aproc parameter)"
constexpr int kOutOfMemory = -1;

FormatSlot& slot_ref(int slot) {
  if (slot < 1 || slot > kCacheSlots) support::fatal_error(kBadAproc);
  return appfile_state().slots[slot - 1];
}

void free_memory(FormatSlot& s) {
  std::vector<std::uint8_t>().swap(s.image);
  std::vector<std::uint8_t>().swap(s.part2);
  s.present = false;
}

void empty_slot(FormatSlot& s) {
  free_memory(s);
  s.first_block = kEmptySlot;
  s.use_count = 0;
  s.pin_count = 0;
  s.stamp = 0;
  s.stale = false;
}

// Resizes a vector, turning an allocation failure into the fatal out-of-memory path.
void resize_or_fail(std::vector<std::uint8_t>& v, std::size_t size) {
  try {
    v.resize(size, 0);
  } catch (const std::bad_alloc&) {
    support::fatal_error(kOutOfMemory);
  }
}

// Reads the format's chain into the slot: the image and its part-2 copy.
void read_into_slot(FormatSlot& s, std::uint16_t first_block) {
  AppBlockDevice& dev = app_block_device();
  Block block{};
  if (first_block == 0) {
    dev.read_directory_head(std::span<std::uint8_t, kBlockSize - 1>(block.data(), kBlockSize - 1));
    block[kFirstMarkOffset] = 1;
  } else {
    dev.read_block(first_block, block);
    if ((block[kFirstMarkOffset] & 1) == 0) support::fatal_error(kDamagedHeader);
  }
  const FormatHeader h = FormatHeader::read(block);
  // Sizes beyond what the chain can hold come from a damaged header; trusting them would
  // allocate gigabytes or copy past the chain.
  if (!h.plausible()) support::fatal_error(kDamagedHeader);
  const std::size_t total = static_cast<std::size_t>(h.total());

  resize_or_fail(s.image, std::max<std::size_t>(total + 100, 200));
  std::size_t copied = 0;
  std::size_t remaining = total;
  for (;;) {
    const std::size_t n = std::min(remaining, kPayloadSize);
    std::memcpy(s.image.data() + copied, block.data(), n);
    copied += n;
    remaining -= n;
    if (remaining == 0) break;
    const std::uint16_t link = get16(block, kLinkOffset);
    if (link == 0) break;  // the chain ends early: the rest stays zero
    dev.read_block(link, block);
  }

  const std::size_t p2_at = static_cast<std::size_t>(h.part_start(2));
  const std::size_t p2 = h.part_size[2];
  resize_or_fail(s.part2, p2 + 50);
  std::memcpy(s.part2.data(), s.image.data() + p2_at, p2);
  s.present = true;
  s.stale = false;
}

// Copies the part-2 copy back into the image's part 2.
void refresh_part2(FormatSlot& s) {
  const FormatHeader h = FormatHeader::read(s.image);
  const std::uint64_t at = h.part_start(2);
  const std::uint64_t size = h.part_size[2];
  if (h.total() > s.image.size() || at + size > s.image.size()) support::fatal_error(kDamagedPointer);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s.part2.size());
  std::memcpy(s.image.data() + at, s.part2.data(), n);
}

void end_use_trim(FormatSlot& s) {
  const FormatHeader h = FormatHeader::read(s.image);
  const std::size_t p2 = h.part_size[2];
  if (s.part2.size() > p2) {
    // Keep what the copy holds beyond part 2 out of the image; shrinking to size + 50 frees
    // the rest of the room that grew while the format was in use.
    s.part2.resize(p2 + 50, 0);
    s.part2.shrink_to_fit();
  }
  refresh_part2(s);
  if (s.image.size() > h.total() + 100) {
    s.image.resize(static_cast<std::size_t>(h.total()) + 100);
    s.image.shrink_to_fit();
  }
}

}  // namespace

int load_format(std::uint16_t first_block, int slot_hint) {
  if (first_block == 0) support::fatal_error(kDamagedHeader);
  if (first_block == kDirectory) first_block = 0;
  AppFileState& st = appfile_state();
  st.cache_used = true;

  int chosen = 0;
  if (slot_hint >= 1 && slot_hint <= kCacheSlots && st.slots[slot_hint - 1].first_block == first_block) {
    chosen = slot_hint;
  } else {
    int best = 0;
    for (int i = 1; i <= kCacheSlots; ++i) {
      const FormatSlot& s = st.slots[i - 1];
      if (s.first_block == first_block) {
        best = i;
        break;
      }
      if (s.use_count != 0 || s.pin_count != 0) continue;
      // An empty slot goes before a loaded one of the same stamp: the format loaded first
      // after a reset also has stamp 0 and would otherwise make room for the second.
      const auto rank = [](const FormatSlot& x) { return (std::uint32_t{x.stamp} << 1) | (x.first_block == kEmptySlot ? 0u : 1u); };
      if (best == 0 || rank(s) < rank(st.slots[best - 1])) best = i;
    }
    if (best == 0) support::fatal_error(kTooComplex);
    chosen = best;
  }

  FormatSlot& s = st.slots[chosen - 1];
  s.stamp = st.stamp_counter++;
  if (st.stamp_counter >= kStampCounterLimit) {
    st.stamp_counter = 1;
    for (auto& other : st.slots) other.stamp = 0;
  }

  if (s.first_block == first_block) {
    if (s.pin_count < 255) ++s.pin_count;
    if (s.present && !s.stale) return chosen;
    if (s.stale) {
      // Reloaded in place for the holders that still use it; their counts stay.
      read_into_slot(s, first_block);
      return chosen;
    }
  }
  free_memory(s);
  s.first_block = first_block;
  s.use_count = 0;
  s.stale = false;
  try {
    read_into_slot(s, first_block);
  } catch (...) {
    // A slot left half-read would be taken for the format on the next call.
    empty_slot(s);
    throw;
  }
  return chosen;
}

void save_cached_format(int slot) {
  static_cast<void>(slot_ref(slot));  // the slot's range is checked
  const int result = save_format(slot);
  if (result != 0) support::show_error(result);
}

void use_format(int slot) {
  FormatSlot& s = slot_ref(slot);
  if (s.present && s.use_count < 255) ++s.use_count;
}

void end_format_use(int slot) {
  FormatSlot& s = slot_ref(slot);
  if (s.use_count > 0 && s.present) {
    if (s.pin_count > 0) --s.pin_count;
    if (--s.use_count == 0) end_use_trim(s);
  }
}

void discard_format(int slot) { empty_slot(slot_ref(slot)); }

void unpin_format(int slot) {
  FormatSlot& s = slot_ref(slot);
  if (s.pin_count > 0) --s.pin_count;
}

bool take_app_semaphore() {
  forget_cached_directory();
  if (!app_block_device().take_semaphore()) return false;
  // Another workstation may have died in a change. A journal that cannot be rolled back is
  // fatal with the semaphore still held, so no workstation writes over what it would undo.
  if (support::dos_multi_user_mode() || support::bound_application_open()) {
    if (const int refused = recover_app_journal(); refused != 0) support::fatal_error(refused);
  }
  return true;
}

void release_app_semaphore() { app_block_device().release_semaphore(); }

int save_format(int slot) {
  FormatSlot& s = slot_ref(slot);
  if (!s.present || s.stale || s.first_block == kEmptySlot) return 1052;
  const std::uint16_t first_block = s.first_block;
  const bool directory = first_block == 0;
  if (!directory && !take_app_semaphore()) return 1028;
  int result = 0;
  try {
    AppFileChange change;
    // Taking the semaphore may have forgotten the directory; a format slot is untouched.
    refresh_part2(s);
    result = write_format_chain(s.image, first_block);
    if (result == 0) {
      change.commit();
    } else {
      change.give_up();
    }
  } catch (...) {
    if (!directory) {
      try {
        release_app_semaphore();
      } catch (...) {
      }
    }
    throw;
  }
  if (!directory) release_app_semaphore();
  return result;
}

namespace {

// Puts the allocation counters (total, next never-used, free head, free count) into block 0 on
// disk and into the cached directory, leaving the rest of block 0 as it is.
void write_allocation_counters(std::span<const std::uint8_t> alloc, bool directory) {
  AppBlockDevice& dev = app_block_device();
  Block block;
  dev.read_block(0, block);
  std::memcpy(block.data() + kAppTotalBlocks, alloc.data() + kAppTotalBlocks, 8);
  dev.write_block(0, block);
  if (directory) return;
  for (auto& s : appfile_state().slots) {
    if (s.first_block == 0 && s.present && s.image.size() >= kAllocationHeaderSize)
      std::memcpy(s.image.data() + kAppTotalBlocks, alloc.data() + kAppTotalBlocks, 8);
  }
}

}  // namespace

int write_format_chain(std::span<std::uint8_t> image, std::uint16_t first_block) {
  AppBlockDevice& dev = app_block_device();
  const bool directory = first_block == 0;
  if (image.size() < (directory ? kAllocationHeaderSize : kHeaderSize)) support::fatal_error(kDamagedPointer);
  Block block;

  std::array<std::uint8_t, kAllocationHeaderSize> private_header{};
  std::span<std::uint8_t> alloc;
  if (directory) {
    alloc = image.first(kAllocationHeaderSize);
  } else {
    dev.read_block(first_block, block);
    if ((block[kFirstMarkOffset] & 1) == 0) support::fatal_error(kDamagedHeader);
    put16(image, kHdrChainLength, get16(block, kHdrChainLength));
    put16(image, kHdrLastBlock, get16(block, kHdrLastBlock));
    dev.read_block(0, block);
    std::memcpy(private_header.data(), block.data(), kAllocationHeaderSize);
    alloc = private_header;
  }
  std::array<std::uint8_t, 8> counters_before{};
  std::memcpy(counters_before.data(), alloc.data() + kAppTotalBlocks, 8);

  const FormatHeader h = FormatHeader::read(image);
  if (h.part0_offset < kHeaderSize || h.total() > kMaxFormatSize || h.total() > image.size())
    support::fatal_error(kDamagedPointer);
  const std::size_t total = static_cast<std::size_t>(h.total());
  const std::uint32_t needed = blocks_for_size(total);
  const std::uint8_t kind = image[kHdrKind];

  bool grew = false;
  bool lost = false;
  int result = 0;

  // Growing: every new block is taken first, and block 0 stops counting them as free before
  // anything else is written. Then they are written, each with its kind and its link to the
  // next, and only then does the chain's last block link to the first of them. A crash on the
  // way loses the new blocks (they belong to nothing) but never leaves a block both in a chain
  // and free, to be handed out a second time, nor a chain that runs into blocks not yet its own.
  std::uint16_t chain_length = get16(image, kHdrChainLength);
  if (chain_length == 0 || chain_length > kMaxBlocks) support::fatal_error(kDamagedHeader);
  if (chain_length < needed) {
    std::vector<std::uint16_t> taken;
    while (chain_length + taken.size() < needed) {
      std::uint16_t fresh = 0;
      if (!allocate_app_block(alloc, fresh)) {
        result = 1005;
        break;
      }
      taken.push_back(fresh);
    }
    std::uint16_t current = get16(image, kHdrLastBlock);
    if (!taken.empty()) {
      write_allocation_counters(alloc, directory);
      for (std::size_t i = taken.size(); i-- > 0;) {
        block.fill(0);
        block[kKindOffset] = kind;
        put16(block, kLinkOffset, i + 1 < taken.size() ? taken[i + 1] : 0);
        dev.write_block(taken[i], block);
      }
      dev.read_block(current, block);
      put16(block, kLinkOffset, taken.front());
      dev.write_block(current, block);
      current = taken.back();
      chain_length = static_cast<std::uint16_t>(chain_length + taken.size());
      put16(image, kHdrLastBlock, current);
      put16(image, kHdrChainLength, chain_length);
      grew = true;
    }
    if (result != 0) {
      // The chain keeps what it got; its first block says so.
      dev.read_block(first_block, block);
      put16(block, kHdrChainLength, chain_length);
      put16(block, kHdrLastBlock, current);
      dev.write_block(first_block, block);
    }
  }

  if (result == 0) {
    std::size_t remaining = total;
    std::size_t at = 0;
    std::uint16_t link = first_block;
    for (unsigned steps = 0;; ++steps) {
      if (steps >= kMaxBlocks) support::fatal_error(kDamagedHeader);
      dev.read_block(link, block);
      const std::uint16_t next = get16(block, kLinkOffset);
      if (link != first_block && (block[kKindOffset] == 0 || (block[kFirstMarkOffset] & 1) != 0)) {
        // The chain runs into a free block or another format's first block: writing on would
        // destroy something that is not ours.
        support::fatal_error(kDamagedHeader);
      }
      if (remaining == 0) {
        put16(image, kHdrChainLength, static_cast<std::uint16_t>(get16(image, kHdrChainLength) - 1));
        std::uint16_t ignored = 0;
        release_app_block(alloc, link, ignored);
        lost = true;
      } else if (remaining <= kPayloadSize) {
        put16(image, kHdrLastBlock, link);
        std::memset(block.data(), 0, kKindOffset);
        std::memcpy(block.data(), image.data() + at, remaining);
        remaining = 0;
        dev.write_block(link, block);
      } else {
        std::memcpy(block.data(), image.data() + at, kPayloadSize);
        at += kPayloadSize;
        remaining -= kPayloadSize;
        dev.write_block(link, block);
      }
      if (next == 0) break;
      link = next;
    }
    // The header promised more blocks than the links hold.
    if (remaining != 0) support::fatal_error(kDamagedHeader);
  }

  // The counters go back to block 0 whenever they changed, also when growing failed half-way:
  // the blocks already linked into the chain must not stay counted as free.
  const bool counters_changed = std::memcmp(counters_before.data(), alloc.data() + kAppTotalBlocks, 8) != 0;
  if (grew || lost || counters_changed) {
    dev.read_block(0, block);
    if (directory && result == 0) {
      std::memcpy(block.data(), image.data(), kAllocationHeaderSize);
    } else if (directory) {
      // The image describes a directory that did not reach the disk; only the chain words
      // (already written) and the counters may go to block 0.
      std::memcpy(block.data() + kAppTotalBlocks, image.data() + kAppTotalBlocks, 8);
    } else {
      std::memcpy(block.data() + kAppTotalBlocks, alloc.data() + kAppTotalBlocks, 8);
      for (auto& s : appfile_state().slots) {
        if (s.first_block == 0 && s.present && s.image.size() >= kAllocationHeaderSize)
          std::memcpy(s.image.data() + kAppTotalBlocks, alloc.data() + kAppTotalBlocks, 8);
      }
    }
    dev.write_block(0, block);
  }
  if (lost && !directory) {
    dev.read_block(first_block, block);
    std::memcpy(block.data(), image.data(), kHeaderSize);
    dev.write_block(first_block, block);
  }
  dev.flush();
  return result;
}

bool format_slot_loaded(int slot) { return slot_ref(slot).present; }

namespace {
// Outside the module's state, which tests replace: a holder from before a replacement must
// still see a new generation.
std::uint32_t cache_generation = 0;
}  // namespace

std::uint32_t format_cache_generation() { return cache_generation; }

void reset_format_cache() {
  ++cache_generation;
  AppFileState& st = appfile_state();
  for (auto& s : st.slots) empty_slot(s);
  st.stamp_counter = 0;
  st.cache_used = true;
}

const FormatSlot& format_slot(int slot) { return slot_ref(slot); }
std::vector<std::uint8_t>& format_image(int slot) { return slot_ref(slot).image; }
std::vector<std::uint8_t>& format_part2_copy(int slot) { return slot_ref(slot).part2; }

int find_cached_format(std::uint16_t first_block) {
  if (first_block == kDirectory) first_block = 0;
  const auto& slots = appfile_state().slots;
  for (int i = 0; i < kCacheSlots; ++i)
    if (slots[i].first_block == first_block) return i + 1;
  return 0;
}

void discard_slot_memory_for_test(int slot) {
  FormatSlot& s = slot_ref(slot);
  if (s.use_count == 0 && s.pin_count == 0) free_memory(s);
}

std::uint16_t format_stamp_counter() { return appfile_state().stamp_counter; }
void set_format_stamp_counter_for_test(std::uint16_t value) { appfile_state().stamp_counter = value; }

void forget_cached_directory() {
  for (auto& s : appfile_state().slots) {
    if (s.first_block != 0) continue;
    if (s.use_count == 0 && s.pin_count == 0)
      empty_slot(s);
    else
      s.stale = true;
  }
}

void drop_cached_format(std::uint16_t first_block) {
  for (auto& s : appfile_state().slots) {
    if (s.first_block != first_block) continue;
    if (s.use_count == 0 && s.pin_count == 0) {
      empty_slot(s);
    } else {
      s.first_block = kEmptySlot;
    }
  }
}

FormatUse::FormatUse(std::uint16_t first_block, int slot_hint)
    : slot_(load_format(first_block, slot_hint)), generation_(cache_generation) {
  use_format(slot_);
}

FormatUse::~FormatUse() {
  if (generation_ == cache_generation) end_format_use(slot_);
}

}  // namespace z5::appfile
