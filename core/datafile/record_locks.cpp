/*
 * Guards a record against other workstations by locking one byte and noting the record in its
 * FileEntry. Locking and unlocking keep that note in step with the byte, and the two queries
 * compare against it before anything else is tried.
 */
#include "core/datafile/record_locks.h"

#include <algorithm>

#include "core/support/blocks.h"

namespace z5::datafile {
namespace {

constexpr int kLastBlockByte = 511;
constexpr int kLastSlot = 23;  // a record block has at most 24 chunk slots

bool lock_byte(const DataLocation& at) {
  return support::lock_block_byte(static_cast<std::int32_t>(at.block), at.segment, at.offset);
}
void unlock_byte(const DataLocation& at) {
  support::unlock_block_byte(static_cast<std::int32_t>(at.block), at.segment, at.offset);
}

}  // namespace

DataLocation record_lock_byte(RecordLayout layout, const DataLocation& record) {
  if (record.empty()) return {};
  if (layout == RecordLayout::chained) return record;
  // Slot 5 gives byte 506; offsets above 23 all give 488, which stays clear of the list links at
  // 480-487.
  return DataLocation{static_cast<std::uint16_t>(kLastBlockByte - std::min<int>(record.offset, kLastSlot)), record.segment, record.block};
}

bool holds_record_lock(int file, const DataLocation& record) {
  const FileEntry& e = file_entry(file);
  return !record.empty() && e.locked == record;
}

bool lock_current_record(int file) {
  FileEntry& e = file_entry(file);
  if (e.current.empty()) return false;
  if (e.locked == e.current) return true;
  // The old lock goes first, so a failed attempt below leaves the file holding none.
  unlock_file_record(file);
  if (!lock_byte(record_lock_byte(e.layout, e.current))) return false;
  e.locked = e.current;
  return true;
}

void unlock_file_record(int file) {
  FileEntry& e = file_entry(file);
  if (e.locked.empty()) return;
  // Taken from the stored location, since the current record may have moved on.
  unlock_byte(record_lock_byte(e.layout, e.locked));
  e.locked = DataLocation{};
}

bool record_free_of_other_locks(int file, const DataLocation& record) {
  const FileEntry& e = file_entry(file);
  if (record.empty()) return true;
  // Without this return, the probe's unlock below would drop our own lock.
  if (e.locked == record) return true;
  const DataLocation at = record_lock_byte(e.layout, record);
  if (!lock_byte(at)) return false;
  unlock_byte(at);
  return true;
}

}  // namespace z5::datafile
