/*
 * Keeps blocks of bytes in a table indexed by handle, with running totals of bytes and live blocks
 * in one static state. Allocation takes a freed slot or adds one, and the other calls reach a
 * block through find, which turns away handles that are not live. Locking counts uses and gives
 * the address, while resizing, freeing and discarding keep the totals in step, because the limit
 * is tested against them.
 */
#include "platform/os/memory.h"

#include <new>
#include <vector>

namespace z5::platform {
namespace {

struct Block {
  bool live = false;
  // The bytes are gone but the handle stays live; global_realloc gives the block contents again.
  bool discarded = false;
  std::uint16_t flags = 0;
  std::uint16_t locks = 0;
  std::vector<std::uint8_t> bytes;
};

struct MemoryState {
  // Index = handle; slot 0 stays unused so that 0 means "none".
  std::vector<Block> blocks = std::vector<Block>(1);
  std::vector<GlobalHandle> free_handles;
  std::optional<std::uint64_t> limit;
  std::uint64_t allocated = 0;
  std::uint32_t live = 0;
};

MemoryState& state() {
  static MemoryState s;
  return s;
}

// The pointer leads into the table itself, so it must not be kept across a global_alloc, which may
// move the table.
Block* find(GlobalHandle h) {
  auto& s = state();
  if (h == 0 || h >= s.blocks.size() || !s.blocks[h].live) return nullptr;
  return &s.blocks[h];
}

bool fits(std::uint64_t more) {
  auto& s = state();
  // The sum is 64 bits wide, so a 32-bit size near 4 GB cannot wrap it past the limit.
  return !s.limit || s.allocated + more <= *s.limit;
}

}  // namespace

GlobalHandle global_alloc(std::uint16_t flags, std::uint32_t size) {
  auto& s = state();
  if (!fits(size)) return 0;
  GlobalHandle h;
  if (!s.free_handles.empty()) {
    h = s.free_handles.back();
    s.free_handles.pop_back();
  } else {
    // At size 65535 the new handle is 65535; at 65536 the handles are used up.
    if (s.blocks.size() > 0xFFFF) return 0;
    h = static_cast<GlobalHandle>(s.blocks.size());
    s.blocks.emplace_back();
  }
  Block& b = s.blocks[h];
  try {
    b.bytes.assign(size, 0);
  } catch (const std::bad_alloc&) {
    // The slot is not live yet and the totals are untouched, so giving back the handle undoes
    // everything.
    s.free_handles.push_back(h);
    return 0;
  }
  b.live = true;
  b.discarded = false;
  b.flags = flags;
  b.locks = 0;
  s.allocated += size;
  ++s.live;
  return h;
}

GlobalHandle global_realloc(GlobalHandle h, std::uint32_t size, std::uint16_t flags) {
  Block* b = find(h);
  if (!b) return 0;
  auto& s = state();
  std::uint64_t old = b->bytes.size();
  // Just the growth is tested: with a limit of 100 and 90 allocated, going from 40 to 60 asks for
  // 20 and is refused. Shrinking passes even when the total is above the limit.
  if (size > old && !fits(size - old)) return 0;
  try {
    b->bytes.resize(size, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  b->discarded = false;
  if (flags & GMEM_DISCARDABLE) b->flags |= GMEM_DISCARDABLE;
  s.allocated = s.allocated - old + size;
  return h;
}

GlobalHandle global_free(GlobalHandle h) {
  Block* b = find(h);
  if (!b) return h;
  auto& s = state();
  s.allocated -= b->bytes.size();
  --s.live;
  *b = Block{};
  s.free_handles.push_back(h);
  return 0;
}

std::uint8_t* global_lock(GlobalHandle h) {
  Block* b = find(h);
  if (!b || b->discarded) return nullptr;
  // The count stops at 65535, as wrapping to 0 would make a locked block look unlocked.
  if (b->locks < 0xFFFF) ++b->locks;
  // A zero-length block still yields a usable (non-null) address.
  static std::uint8_t empty_block[1];
  return b->bytes.empty() ? empty_block : b->bytes.data();
}

bool global_unlock(GlobalHandle h) {
  Block* b = find(h);
  if (!b) return false;
  if (b->locks > 0) --b->locks;
  return b->locks > 0;
}

std::uint32_t global_size(GlobalHandle h) {
  Block* b = find(h);
  return b ? static_cast<std::uint32_t>(b->bytes.size()) : 0;
}

std::uint16_t global_lock_count(GlobalHandle h) {
  Block* b = find(h);
  return b ? b->locks : 0;
}

std::uint16_t global_flags(GlobalHandle h) {
  Block* b = find(h);
  return b ? b->flags : 0;
}

bool global_valid(GlobalHandle h) { return find(h) != nullptr; }

bool global_discarded(GlobalHandle h) {
  Block* b = find(h);
  return b && b->discarded;
}

void global_discard_for_test(GlobalHandle h) {
  Block* b = find(h);
  // A locked block is left alone because a caller may still hold its address.
  if (!b || !(b->flags & GMEM_DISCARDABLE) || b->locks > 0) return;
  state().allocated -= b->bytes.size();
  b->bytes.clear();
  b->bytes.shrink_to_fit();
  b->discarded = true;
}

// Setting a limit below the present total frees nothing; it makes later allocations and growth
// fail.
void set_allocation_limit(std::optional<std::uint64_t> total_bytes) { state().limit = total_bytes; }
std::uint64_t bytes_allocated() { return state().allocated; }
std::uint32_t live_block_count() { return state().live; }

void reset_memory_state() { state() = MemoryState{}; }

}  // namespace z5::platform
