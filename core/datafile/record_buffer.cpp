/*
 * Reads, stores and lays out the fields of the record held in a file control block, and guards
 * that block while callers work in its buffer. Variable-length fields lie one after another, each
 * behind a length prefix, so a change of one field's size moves the bytes and the offsets of those
 * behind it. Offsets come from place_variable_fields and are kept up to date by
 * store_record_field; locate_record_field relies on them. A caller brackets its use of the buffer
 * with lock_file_control_block and unlock_file_control_block, as connection_value does after
 * settling the current record.
 */
#include "core/datafile/record_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datafile/index_keys.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kFindOperation = 1;
constexpr int kClearOperation = 9;

// The prefix and length of a variable-length field whose prefix is at `at`; false when they do
// not lie within `limit` bytes.
bool read_prefix(std::span<const std::uint8_t> rec, std::uint32_t at, std::uint32_t limit, int& prefix,
                 std::uint32_t& length) {
  // The prefix itself must lie within the limit before it is read: one byte here, three bytes for
  // the long form below.
  if (at >= limit) return false;
  if (rec[at] < kLongPrefixMark) {
    prefix = 1;
    length = rec[at];
  } else {
    if (at + 3 > limit) return false;
    prefix = 3;
    length = get_be16(rec, at + 1);
  }
  return at + static_cast<std::uint32_t>(prefix) + length <= limit;
}

}  // namespace

// The returned span points into the record buffer, so it goes stale once a store moves the fields
// or resizes the buffer. A field number out of range or a field reaching past the capacity ends in
// a fatal error.
FieldPlace locate_record_field(FileControlBlock& cb, int field) {
  if (field < 1 || field > cb.field_count) support::fatal_error(texts::kTextBadUprocuParameter);
  const FieldEntry& f = cb.fields[static_cast<std::size_t>(field - 1)];
  auto rec = cb.record();
  if (!f.variable) {
    if (f.offset + f.length > cb.capacity) support::fatal_error(texts::kTextBadDataPointer);
    return {rec.subspan(f.offset, f.length), 0};
  }
  int prefix = 0;
  std::uint32_t length = 0;
  if (!read_prefix(rec, f.offset, cb.capacity, prefix, length)) support::fatal_error(texts::kTextBadDataPointer);
  return {rec.subspan(f.offset + static_cast<std::uint32_t>(prefix), length), prefix};
}

// A fixed field keeps its size: a shorter value is followed by zeros, a longer one is cut. A
// variable field takes at most f.length bytes, and the record grows or shrinks with it.
void store_record_field(FileControlBlock& cb, int field, std::span<const std::uint8_t> value) {
  FieldPlace place = locate_record_field(cb, field);
  FieldEntry& f = cb.fields[static_cast<std::size_t>(field - 1)];
  if (!f.variable) {
    if (value.size() != place.data.size()) std::fill(place.data.begin(), place.data.end(), std::uint8_t{0});
    const std::size_t n = std::min(value.size(), place.data.size());
    if (n > 0) std::memmove(place.data.data(), value.data(), n);
    return;
  }
  // The value may lie in this very buffer, which is about to move.
  const std::vector<std::uint8_t> bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(value.size(), f.length)));
  const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
  if (length == place.data.size()) {
    std::copy(bytes.begin(), bytes.end(), place.data.begin());
    return;
  }
  // Sizes include the prefix. With one-byte prefixes, a 10-byte text at offset 40 of a 100-byte
  // record replaced by 12 bytes gives sizes 11 and 13: the tail moves from 51 to 53 and the record
  // length becomes 102.
  const std::uint32_t old_size = static_cast<std::uint32_t>(place.prefix) + static_cast<std::uint32_t>(place.data.size());
  const std::uint32_t new_size = length + (length < kLongPrefixMark ? 1 : 3);
  const std::uint32_t at = f.offset;
  // The field may end beyond the recorded length; the larger end keeps the tail length below from
  // going negative.
  const std::uint32_t old_end = std::max(cb.record_length, at + old_size);
  const std::uint32_t new_length = old_end - old_size + new_size;
  if (new_length > cb.capacity) resize_record_buffer(cb, new_length + kRecordSlack);
  // Fetched after the possible resize, so that the span covers the new capacity.
  auto rec = cb.record();
  std::memmove(rec.data() + at + new_size, rec.data() + at + old_size, old_end - (at + old_size));
  // A shrunken record leaves old bytes behind its new end; they are cleared.
  if (new_length < old_end) std::fill(rec.begin() + new_length, rec.begin() + old_end, std::uint8_t{0});
  if (length < kLongPrefixMark) {
    rec[at] = static_cast<std::uint8_t>(length);
  } else {
    rec[at] = kLongPrefixMark;
    put_be16(rec, at + 1, static_cast<std::uint16_t>(length));
  }
  std::copy(bytes.begin(), bytes.end(), rec.begin() + (at + new_size - length));
  cb.record_length = new_length;
  const std::int64_t change = static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
  for (FieldEntry& g : cb.fields) {
    // Only fields behind this one move; its own offset still marks its prefix.
    if (g.variable && g.offset > at) g.offset = static_cast<std::uint32_t>(g.offset + change);
  }
}

// Fills in the value for table types 1 and 10 and leaves `out` untouched for other types. A
// shorter `out` receives just the leading bytes.
void highest_key_value(int table_type, std::span<std::uint8_t> out) {
  if (table_type == 1) {
    static constexpr std::uint8_t kHighest[6] = {9, 153, 153, 153, 153, 153};
    std::copy_n(kHighest, std::min<std::size_t>(6, out.size()), out.begin());
  } else if (table_type == 10) {
    std::uint8_t be[4];
    put_be32(be, 0, 999'999'999);
    std::copy_n(be, std::min<std::size_t>(4, out.size()), out.begin());
  }
}

// Walks the prefixes from variable_start to find each variable field's offset and the record's
// end. It needs the record already in the buffer.
void place_variable_fields(FileControlBlock& cb) {
  if (cb.layout != RecordLayout::chunked) return;
  auto rec = cb.record();
  std::uint32_t end = cb.variable_start;
  for (int pass = 0; pass < 2; ++pass) {
    bool fits = true;
    end = cb.variable_start;
    for (FieldEntry& f : cb.fields) {
      if (!f.variable) continue;
      int prefix = 0;
      std::uint32_t length = 0;
      if (!read_prefix(rec, end, cb.capacity, prefix, length)) {
        fits = false;
        break;
      }
      f.offset = end;
      end += static_cast<std::uint32_t>(prefix) + length;
    }
    if (fits) break;
    // A prefix that runs past the capacity makes the rest unreadable, so the variable part is
    // zeroed and walked again. Every field is then empty and takes one byte: three fields from
    // offset 40 land at 40, 41 and 42, with a record length of 43.
    std::fill(rec.begin() + std::min(cb.variable_start, cb.capacity), rec.end(), std::uint8_t{0});
  }
  cb.record_length = end;
}

// Returns null, with nothing locked, for a bad number, a file without a format or a closed one.
// Each non-null result needs one unlock_file_control_block, since the count and the buffer lock
// are raised together. `reload` takes effect only for modes up to kModeReadOnly while the data
// files are open; otherwise an existing block is used as it is.
FileControlBlock* lock_file_control_block(int file, bool reload) {
  if (!valid_file_number(file)) return nullptr;
  FileEntry& e = file_entry(file);
  if (e.format_block == 0 || e.mode == kModeClosed) return nullptr;
  const bool refresh = reload && e.mode <= kModeReadOnly && data_files_open();
  FileControlBlock* cb = e.control_block.get();
  if (cb == nullptr || refresh) cb = &get_file_control_block(file);
  ++cb->lock_count;
  lock_record_buffer(*cb);
  return cb;
}

void unlock_file_control_block(int file) {
  if (!valid_file_number(file)) return;
  FileControlBlock* cb = file_entry(file).control_block.get();
  if (cb == nullptr) return;
  if (cb->lock_count > 0) --cb->lock_count;
  unlock_record_buffer(*cb);
}

// The lock count is not consulted: pointers and spans obtained from the block must be out of use
// by now.
void discard_file_control_block(int file) {
  if (!valid_file_number(file)) return;
  file_entry(file).control_block.reset();
}

void settle_current_record(int file) {
  if (!valid_file_number(file)) return;
  FileEntry& e = file_entry(file);
  if (e.format_block == 0 || e.settled) return;
  // Files in the modes above kModeReadOnly have no stored record to find again, so they count as
  // settled at once.
  if (e.mode > kModeReadOnly) {
    e.settled = true;
    return;
  }
  // Only an exact find is the same record: a find that lands on the next key (the record was
  // deleted meanwhile) must not make a different record current.
  if (e.has_record && call_record_operation(kFindOperation, file, 1) == 0) return;
  call_record_operation(kClearOperation, file, 0);
}

// Reads or writes a four-byte big-endian value in the record. When the file or connection number
// does not qualify, a get yields 0 and a set is dropped silently.
void connection_value(int file, int connection, bool get, std::uint32_t& value) {
  const bool stored = valid_file_number(file) && file_entry(file).format_block != 0 &&
                      file_entry(file).mode <= kModeReadOnly;
  if (!stored) {
    if (get) value = 0;
    return;
  }
  // Settling runs a record operation that can change the current record, so it comes before the
  // buffer is locked and read.
  if (connection > 0) settle_current_record(file);
  FileControlBlock* cb = lock_file_control_block(file, false);
  if (cb == nullptr || connection < 0 || connection > cb->connection_count) {
    if (get) value = 0;
    if (cb != nullptr) unlock_file_control_block(file);
    return;
  }
  // Connection 0 lies at offset 1, connection 1 at 5, connection 2 at 9.
  const std::size_t at = connection == 0 ? 1 : 4 * static_cast<std::size_t>(connection) + 1;
  auto rec = cb->record();
  if (get) {
    value = get_be32(rec, at);
  } else {
    put_be32(rec, at, value);
    // Writing connection 0 does not mark the record as changed.
    if (connection > 0) file_entry(file).changed = true;
  }
  unlock_file_control_block(file);
}

}  // namespace z5::datafile
