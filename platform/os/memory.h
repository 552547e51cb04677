// Global memory: movable blocks behind 16-bit handles.
//
// Handles are small integers (never pointers) because they are stored in 16-bit fields of
// records and handed to external routines. A block is a byte vector; "locking" it yields a
// stable pointer and raises its lock count, and the pointer stays valid until the block is
// resized or freed. A test-settable limit on the total bytes allocated lets the
// out-of-memory paths be exercised.
#pragma once

#include <cstdint>
#include <optional>

namespace z5::platform {

using GlobalHandle = std::uint16_t;  // 0 is "none"

// Allocation flags, with the Windows numbers (stored data and callers use them).
inline constexpr std::uint16_t GMEM_FIXED = 0x0000;
inline constexpr std::uint16_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint16_t GMEM_ZEROINIT = 0x0040;
inline constexpr std::uint16_t GMEM_DISCARDABLE = 0x0100;
inline constexpr std::uint16_t GMEM_SHARE = 0x2000;  // GMEM_DDESHARE

// A new block of `size` bytes (always zero-filled), or 0 when the limit or the handle space
// is exhausted.
GlobalHandle global_alloc(std::uint16_t flags, std::uint32_t size);
// Resizes; the growth is zero-filled and the contents kept. Returns the handle (unchanged) or 0
// on failure, in which case the old block is untouched.
GlobalHandle global_realloc(GlobalHandle h, std::uint32_t size, std::uint16_t flags);
// Frees the block; returns 0 on success, the handle when it was not a valid handle.
GlobalHandle global_free(GlobalHandle h);
// Raises the lock count and returns the block's bytes; nullptr for an invalid handle.
std::uint8_t* global_lock(GlobalHandle h);
// Lowers the lock count (not below 0); returns true while the block is still locked.
bool global_unlock(GlobalHandle h);
// Size in bytes; 0 for an invalid handle.
std::uint32_t global_size(GlobalHandle h);
std::uint16_t global_lock_count(GlobalHandle h);
std::uint16_t global_flags(GlobalHandle h);
bool global_valid(GlobalHandle h);
// A discardable block the system has thrown away (only tests make that happen).
bool global_discarded(GlobalHandle h);
void global_discard_for_test(GlobalHandle h);

// Limit on the total bytes of all live blocks; nullopt means none.
void set_allocation_limit(std::optional<std::uint64_t> total_bytes);
std::uint64_t bytes_allocated();
std::uint32_t live_block_count();
// Frees everything and removes the limit.
void reset_memory_state();

}  // namespace z5::platform
