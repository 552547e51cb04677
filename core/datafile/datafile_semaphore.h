// The DataFileSemaphore: serialises the writers of several workstations on one data file.
//
// The lock is an operating-system byte lock on byte 0 of block 0 of segment 1; within one
// workstation acquisitions nest and only the count changes. Waiting workstations queue on the
// gate byte 451 of the WorkstationBlock, a workstation that is opening the data file too: it
// finds the block through the header block as stored, since it has read no header yet.
// Taking the semaphore drops the cached data-file blocks, the header copy and the index path,
// so what the previous holder wrote is read again; releasing it writes the blocks back
// before the lock is given up. In single-user mode nothing is locked and taking always
// succeeds.
#pragma once

#include <cstdint>

namespace z5::datafile {

inline constexpr int kSemaphoreGateOffset = 451;

// How hard a take tries. kOnce: one try. kUntilHad: retries every 20 hundredths of a second
// (the "LOCK" cursor shown) until the lock is had or the user breaks in. kOnceUnlessQueued: one
// try, given up at once when another workstation holds the gate.
enum class SemaphoreTry { kOnce, kUntilHad, kOnceUnlessQueued };
// True when obtained.
[[nodiscard]] bool acquire_data_semaphore(SemaphoreTry how);
// Lowers the count by one, or to 0 with `release_all`; at 0 writes back every dirty block
// and unlocks.
void release_data_semaphore(bool release_all);

// The nesting count (0 = not held).
int data_semaphore_count();
// Milliseconds on the monotonic clock since the lock was taken (0 when not held).
std::uint64_t data_semaphore_held_ms();

// Drops what was learned of the data file before the lock was (re)taken: the index path and
// the header copy, which is read again from block 0 while a data file is open. Called when the
// lock is newly had; a damaged header block is fatal 1029.
void forget_unlocked_data_view();

// Installs the two calls as the semaphore the block allocator takes.
void install_data_semaphore();

void reset_data_semaphore_state();

}  // namespace z5::datafile
