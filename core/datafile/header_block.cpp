/*
 * Moves header fields between the bytes of block 0 and the one copy kept in datafile_state().
 * Reading parses the block into a local value, checks it, and only then replaces the copy; writing
 * lays the copy over the cached block and marks it dirty. File-header and character-map pointers
 * bypass the copy and go straight to the cached block. Each fetch of block 0 records its buffer
 * number in header_buffer, so a fetch has to come before the dirty marking that uses that number.
 */
#include "core/datafile/header_block.h"

#include <algorithm>

#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

// The layout is an argument because it comes from the header being parsed, not from the copy in
// force, which may still describe an earlier header.
DataLocation pointer_at(std::span<const std::uint8_t> block, std::size_t at, PointerLayout layout) {
  return decode_data_pointer(block.subspan(at).first<4>(), layout);
}

void put_pointer(std::span<std::uint8_t> block, std::size_t at, const DataLocation& loc, PointerLayout layout) {
  const DataPointer p = encode_data_pointer(loc, layout);
  std::copy(p.begin(), p.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
}

support::BlockSpan header_block() {
  auto& s = datafile_state();
  return support::get_block(support::kFirstSegmentSlot, 0, s.header_buffer);
}

void check_slot(int slot) {
  // A slot outside 1-60 would address bytes of other header fields.
  if (slot < 1 || slot > kFileSlotCount) support::fatal_error(texts::kTextBadHeaderBlock);
}

}  // namespace

DataFileHeader parse_data_file_header(std::span<const std::uint8_t> block) {
  DataFileHeader h;
  // Has to be read before any pointer, since pointer_layout() depends on it.
  h.pointer_byte_order = block[kHeaderPointerByteOrder];
  const PointerLayout layout = h.pointer_layout();
  h.directory = pointer_at(block, kHeaderDirectory, layout);
  h.free_head = pointer_at(block, kHeaderFreeHead, layout);
  h.free_count = static_cast<std::int32_t>(get_be32(block, kHeaderFreeCount));
  h.workstation_block = pointer_at(block, kHeaderWorkstation, layout);
  for (std::size_t i = 0; i < kSegmentCount; ++i) {
    h.segment_size[i] = static_cast<std::int32_t>(get_be32(block, kHeaderSegmentSizes + 4 * i));
    h.next_never_used[i] = static_cast<std::int32_t>(get_be32(block, kHeaderNextNeverUsed + 4 * i));
  }
  h.record_block_count = static_cast<std::int32_t>(get_be32(block, kHeaderRecordBlockCount));
  // Kept as raw bytes, not decoded, so storing them again gives the same 60 bytes.
  std::copy_n(block.begin() + kHeaderClassHeads, kHeaderClassHeadsSize, h.class_heads.begin());
  return h;
}

// Encodes with the layout of `h`, whatever byte 464 of the block says at that moment, then stores
// that byte too. Pointers outside the kept fields are not re-encoded, so changing
// pointer_byte_order in the copy alone would leave them in the old layout.
void store_data_file_header(const DataFileHeader& h, std::span<std::uint8_t> block) {
  const PointerLayout layout = h.pointer_layout();
  put_pointer(block, kHeaderDirectory, h.directory, layout);
  put_pointer(block, kHeaderFreeHead, h.free_head, layout);
  put_be32(block, kHeaderFreeCount, static_cast<std::uint32_t>(h.free_count));
  put_pointer(block, kHeaderWorkstation, h.workstation_block, layout);
  for (std::size_t i = 0; i < kSegmentCount; ++i) {
    put_be32(block, kHeaderSegmentSizes + 4 * i, static_cast<std::uint32_t>(h.segment_size[i]));
    put_be32(block, kHeaderNextNeverUsed + 4 * i, static_cast<std::uint32_t>(h.next_never_used[i]));
  }
  put_be32(block, kHeaderRecordBlockCount, static_cast<std::uint32_t>(h.record_block_count));
  std::copy(h.class_heads.begin(), h.class_heads.end(), block.begin() + kHeaderClassHeads);
  block[kHeaderPointerByteOrder] = h.pointer_byte_order;
}

// The mark is the first block not yet handed out: with a mark of 5 in segment 2, blocks 0-4 pass
// and block 5 does not. The offset plays no part.
bool is_handed_out_block(const DataFileHeader& h, const DataLocation& loc) {
  if (loc.segment < 1 || loc.segment > kSegmentCount) return false;
  if (loc.segment == 1 && loc.block == 0) return false;
  const std::int32_t mark = h.never_used_of(loc.segment);
  // A negative mark would turn into a huge unsigned number and let almost any block through, so
  // the sign is tested before the cast.
  return mark > 0 && loc.block < static_cast<std::uint32_t>(mark);
}

// Returns the first problem found. The sizes and marks are checked before the pointers because
// is_handed_out_block relies on the marks. A mark equal to the size is sound and means the segment
// has no never-used block left: size 20 with mark 20 passes, mark 21 fails.
const char* data_file_header_problem(const DataFileHeader& h) {
  for (std::size_t i = 0; i < kSegmentCount; ++i) {
    if (h.segment_size[i] < 0 || h.segment_size[i] > kMaxSegmentBlocks) return "segment size out of range";
    if (h.next_never_used[i] < 0 || h.next_never_used[i] > h.segment_size[i]) return "never-used mark out of range";
  }
  if (h.next_never_used[0] < 1) return "segment 1 does not hold the header block";
  // A count below zero would have the first segment grown to its limit for room it lacks.
  if (h.free_count < 0) return "free count below zero";
  // An empty pointer is accepted here, so code that needs the directory or workstation block must
  // test for that itself.
  if (!h.directory.empty() && !is_handed_out_block(h, h.directory)) return "directory pointer outside the data file";
  if (!h.workstation_block.empty() && !is_handed_out_block(h, h.workstation_block)) {
    return "workstation-block pointer outside the data file";
  }
  return nullptr;
}

DataFileHeader& data_file_header() { return datafile_state().header; }

// Without `reread` the copy stays as it is, including changes not yet written to block 0; with it,
// such changes are lost.
void read_data_file_header(bool reread) {
  if (!reread) return;
  const DataFileHeader h = parse_data_file_header(header_block());
  if (data_file_header_problem(h) != nullptr) support::fatal_error(texts::kTextBadHeaderBlock);
  datafile_state().header = h;
  // Emptied whenever the copy is replaced, so nothing gathered under the previous header is
  // carried over.
  datafile_state().blocks_on_file = {};
}

// Takes the same steps as a forced read, but an unsound block leaves both the copy and
// blocks_on_file untouched instead of ending the program.
bool refresh_data_file_header() {
  const DataFileHeader h = parse_data_file_header(header_block());
  if (data_file_header_problem(h) != nullptr) return false;
  datafile_state().header = h;
  datafile_state().blocks_on_file = {};
  return true;
}

// Does not clear the header-changed flag; that is left to the caller.
void write_data_file_header() {
  auto& s = datafile_state();
  store_data_file_header(s.header, header_block());
  support::mark_block_dirty(s.header_buffer);
}

DataLocation read_file_header_pointer(int slot) {
  check_slot(slot);
  // Slot 1 lies at byte 144 and slot 60 at byte 380, which ends before the record block count at
  // 400.
  return load_data_pointer(header_block(), kHeaderFileHeaderBase + 4 * static_cast<std::size_t>(slot));
}

void store_file_header_pointer(int slot, const DataLocation& location) {
  check_slot(slot);
  store_data_pointer(header_block(), kHeaderFileHeaderBase + 4 * static_cast<std::size_t>(slot), location);
  support::mark_block_dirty(datafile_state().header_buffer);
}

DataLocation read_char_map_pointer() { return load_data_pointer(header_block(), kHeaderCharMap); }

void store_char_map_pointer(const DataLocation& location) {
  store_data_pointer(header_block(), kHeaderCharMap, location);
  support::mark_block_dirty(datafile_state().header_buffer);
}

bool header_changed() { return datafile_state().header_changed; }
void set_header_changed(bool changed) { datafile_state().header_changed = changed; }

}  // namespace z5::datafile
