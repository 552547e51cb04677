/*
 * Builds index keys from the record buffer and compares them. Index numbers fall into three ranges
 * that the builder and the type lookups must split alike: 1 is the record order, the next
 * connection_count numbers are connections, and the rest are fields. With 3 connections, indexes
 * 2-4 are connections and fields start at 5. The type found for an index tells compare_keys
 * whether to compare by value or by bytes.
 */
#include "core/datafile/index_keys.h"

#include <algorithm>
#include <cstring>

#include "core/datafile/record_buffer.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kSequenceType = 4;
constexpr int kRealType = 9;
constexpr std::uint16_t kAllExponentBits = 2047;

int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// All exponent bits set means infinity or NaN. NaN is neither below nor above any number and would
// tie with every key, so such keys are ordered by their bytes instead.
bool exponent_all_set(std::span<const std::uint8_t> key) {
  const std::uint16_t word = static_cast<std::uint16_t>(key[6] | (key[7] << 8));
  return ((word >> 4) & 0x7FF) == kAllExponentBits;
}

// Assembles the value from byte 7 down to byte 0, so the stored low-byte-first form reads the same
// on any host.
double real_of(std::span<const std::uint8_t> key) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | key[static_cast<std::size_t>(i)];
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

void build_index_key(FileControlBlock& cb, int index, std::span<std::uint8_t> key) {
  if (index < 1 || index > cb.index_count) support::fatal_error(texts::kTextBadUprocuParameter);
  const IndexEntry& x = cb.index(index);
  const std::size_t size = x.entry_size;
  // The sequence number goes into the last 4 bytes, so a smaller entry would be written in front
  // of its start.
  if (key.size() < size || size < 4) support::fatal_error(texts::kTextBadUprocuParameter);
  auto rec = cb.record();
  auto out = key.first(size);
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  if (index > 1 && index <= cb.connection_count + 1) {
    // Index 2 takes bytes 5-8 of the record and index 3 bytes 9-12, following the sequence number
    // in bytes 1-4.
    std::copy_n(rec.begin() + (4 * index - 3), 4, out.begin());
  } else if (index > 1) {
    const FieldPlace place = locate_record_field(cb, x.field_or_slot);
    std::copy_n(place.data.begin(), std::min(place.data.size(), size), out.begin());
  }
  // Written last, over the tail of the field: a 10-byte field in a 12-byte key keeps its first 8
  // bytes. For index 1 with a 4-byte entry this is the whole key.
  std::copy_n(rec.begin() + 1, 4, out.end() - 4);
}

void build_all_kept_keys(FileControlBlock& cb) {
  for (int i = 1; i <= cb.index_count; ++i) build_index_key(cb, i, cb.kept_key(i));
}

int index_key_type(const FileControlBlock& cb, int index) {
  if (index <= cb.connection_count + 1 || index > cb.index_count) return kSequenceType;
  return cb.field(cb.index(index).field_or_slot).type;
}

int index_key_subtype(const FileControlBlock& cb, int index) {
  if (index <= cb.connection_count + 1 || index > cb.index_count) return 0;
  return cb.field(cb.index(index).field_or_slot).subtype;
}

int compare_keys(int type, int /*subtype*/, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 std::size_t length) {
  length = std::min({length, a.size(), b.size()});
  if (type == kRealType && length >= 8 && !exponent_all_set(a) && !exponent_all_set(b)) {
    const double x = real_of(a);
    const double y = real_of(b);
    if (x < y) return -1;
    if (x > y) return 1;
    if (length == 8) return 0;
    // Equal reals are ordered by what follows them, in a 12-byte key the sequence number.
    return sign_of(std::memcmp(a.data() + 8, b.data() + 8, length - 8));
  }
  if (length == 0) return 0;
  return sign_of(std::memcmp(a.data(), b.data(), length));
}

int index_number_of_field(int file, int field) {
  if (!valid_file_number(file)) return 0;
  const FileEntry& e = file_entry(file);
  if (e.format_block == 0 || e.mode >= kModeMemoryOnly) return 0;
  FileControlBlock* cb = lock_file_control_block(file, false);
  if (cb == nullptr) return 0;
  // Copied out while the control block is still locked.
  const int index = field >= 1 && field <= cb->field_count ? cb->field(field).index : 0;
  unlock_file_control_block(file);
  return index;
}

}  // namespace z5::datafile
