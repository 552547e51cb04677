#include "core/datafile/datafile_semaphore.h"

#include <array>

#include "core/datafile/btree.h"
#include "core/datafile/control_block.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "platform/os/clock.h"

namespace z5::datafile {
namespace {

constexpr std::int32_t kLockBlock = 0;
constexpr int kLockOffset = 0;

struct SemaphoreState {
  int count = 0;
  std::uint64_t taken_at = 0;
};

SemaphoreState& state() {
  static SemaphoreState s;
  return s;
}

bool try_lock() { return support::lock_block_byte(kLockBlock, support::kFirstSegmentSlot, kLockOffset); }

using BlockBytes = std::array<std::uint8_t, support::kBlockSize>;

// A block read straight from its segment file, past the block cache; false when the segment
// is not open or the block cannot be read whole.
bool read_block_direct(int segment, std::uint32_t block, BlockBytes& out) {
  const support::DosHandle handle = support::slot_handle(segment);
  if (handle <= 0) return false;
  const auto position = static_cast<std::int32_t>(block * support::kBlockSize);
  return support::seek_dos_file(handle, position) == 0 && support::read_file(handle, out) == 0;
}

// The WorkstationBlock of the data file in FileSlot 1 as stored, for a workstation that has
// not read the header yet (it is opening the data file): without the gate it could not queue,
// and a search on another workstation, which gives the lock up and takes it again at once,
// would keep it polling for as long as the search runs. Read without the lock, so only what
// proves sound is trusted: a current header whose accounting holds, and a pointer that leads
// to a block marked as a WorkstationBlock. Once made, that pointer never changes; a header
// caught half written while the block is being made only means no queue this time.
DataLocation stored_workstation_block() {
  BlockBytes b0{};
  if (!read_block_direct(support::kFirstSegmentSlot, 0, b0) || b0[kHeaderSignature] != kSignatureCurrent) return {};
  const DataFileHeader header = parse_data_file_header(b0);
  if (data_file_header_problem(header) != nullptr || header.workstation_block.empty()) return {};
  BlockBytes ws{};
  if (!read_block_direct(header.workstation_block.segment, header.workstation_block.block, ws) ||
      ws[kOwnerByte] != kOwnerSystem || ws[kKindByte] != kKindWorkstation) {
    return {};
  }
  return DataLocation{0, header.workstation_block.segment, header.workstation_block.block};
}

// Where the semaphore's gate is: in the WorkstationBlock of the header copy, or, while that
// copy knows none (the data file is being opened), in the one its segment file names.
DataLocation semaphore_gate() {
  const DataLocation known = data_file_header().workstation_block;
  return known.empty() ? stored_workstation_block() : known;
}

}  // namespace

bool acquire_data_semaphore(SemaphoreTry how) {
  const bool wait = how == SemaphoreTry::kUntilHad;
  const bool no_queue = how == SemaphoreTry::kOnceUnlessQueued;
  SemaphoreState& s = state();
  if (!support::dos_multi_user_mode()) return true;
  if (s.count > 0) {
    ++s.count;
    return true;
  }
  // Workstations that wait queue on the gate, so the one waiting longest gets the lock next.
  const DataLocation gate = semaphore_gate();
  bool gate_taken = false;
  if (!gate.empty()) {
    gate_taken = support::lock_block_byte(static_cast<std::int32_t>(gate.block), gate.segment, kSemaphoreGateOffset);
    if (!gate_taken && no_queue) return false;
  }
  support::set_cursor_kind(support::kCursorSave);
  bool obtained = false;
  bool first_failure = true;
  for (;;) {
    if (try_lock()) {
      // What other workstations wrote since this one last held the lock must be read again.
      support::forget_data_blocks();
      obtained = true;
      break;
    }
    if (!wait) break;
    // A gate found taken (by a workstation that was just then taking the lock itself) is
    // taken as soon as it is free: a waiter outside the queue would poll in vain behind a
    // search that gives the lock up and takes it again at once.
    if (!gate_taken && !gate.empty()) {
      gate_taken = support::lock_block_byte(static_cast<std::int32_t>(gate.block), gate.segment, kSemaphoreGateOffset);
    }
    if (first_failure) {
      support::set_cursor_kind(support::kCursorLock);
      first_failure = false;
    }
    if (!support::wait_or_break()) break;
  }
  if (gate_taken) support::unlock_block_byte(static_cast<std::int32_t>(gate.block), gate.segment, kSemaphoreGateOffset);
  support::set_cursor_kind(support::kCursorRestore);
  if (!obtained) return false;
  // Counted as held before anything is read: a damaged header is fatal, and the fatal path
  // must find the lock to give it up.
  s.count = 1;
  s.taken_at = platform::monotonic_ms();
  // A workstation that crashed while it held the lock left its change for us to undo. One that
  // cannot be undone stops this workstation before it writes over the damage.
  if (const int refused = support::recover_data_journal(); refused != 0) support::fatal_error(refused);
  forget_unlocked_data_view();
  return true;
}

void forget_unlocked_data_view() {
  // Everything this workstation learned about the data file's blocks while it last held (or
  // did not hold) the lock may be out of date: the header copy (its never-used marks decide
  // which blocks count as handed out, its class heads where new chunks go) and the index path
  // kept as a hint, whose nodes another workstation may have split, freed or reused.
  reset_index_path();
  if (data_files_open()) read_data_file_header(true);
}

void release_data_semaphore(bool release_all) {
  SemaphoreState& s = state();
  if (!support::dos_multi_user_mode() || s.count <= 0) return;
  s.count = release_all ? 0 : s.count - 1;
  if (s.count > 0) return;
  // The lock is given up however the write-back ends: with the count at 0 nothing would give
  // it up later, and every other workstation would wait for it for good. A write that failed
  // goes on as the error it is.
  struct Unlock {
    SemaphoreState& s;
    ~Unlock() {
      support::unlock_block_byte(kLockBlock, support::kFirstSegmentSlot, kLockOffset);
      s.taken_at = 0;
    }
  } unlock{s};
  support::flush_all_blocks();
}

int data_semaphore_count() { return state().count; }

std::uint64_t data_semaphore_held_ms() {
  const SemaphoreState& s = state();
  return s.count > 0 ? platform::monotonic_ms() - s.taken_at : 0;
}

void install_data_semaphore() {
  set_data_semaphore_hooks([](bool wait, bool no_queue) { return acquire_data_semaphore(wait ? SemaphoreTry::kUntilHad
                                  : no_queue ? SemaphoreTry::kOnceUnlessQueued
                                             : SemaphoreTry::kOnce); },
                           [](bool release_all) { release_data_semaphore(release_all); });
}

void reset_data_semaphore_state() { state() = SemaphoreState{}; }

}  // namespace z5::datafile
