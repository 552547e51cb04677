/*
 * Turns the stored or freshly built header of a file into a checked FileControlBlock and keeps the
 * table of files that owns these blocks. A first request decodes the header, lays out the key
 * area, allocates the buffer and prepares an empty record; later requests reread just the counters
 * and index roots from the first header block. Changes to those values go back to the same block
 * through store_counters. Two layouts, chunked and chained, are decoded into the same structure,
 * so callers see one form of fields and indexes.
 */
#include "core/datafile/control_block.h"

#include <algorithm>
#include <new>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kOutOfMemory = -1;
constexpr int kClearOperation = 9;
// Field offsets are stored in 16 bits, so a longer fixed part would have bytes no field could
// address.
constexpr std::uint32_t kMaxFixedPart = 65535;

struct ControlBlockState {
  std::array<FileEntry, kMaxFileNumber + 1> files;
  int highest = 0;
  bool data_files_open = false;
  std::function<int(int, int, int)> fproc;
};

ControlBlockState& state() {
  static ControlBlockState s;
  return s;
}

// True when the file's header lives in the data files. Otherwise the control block is built from a
// header image in memory and no block is read or written for it.
bool stored_file(const FileEntry& e) { return data_files_open() && e.mode != kModeMemoryOnly && e.mode != kModeClosed; }

void allocate_buffer(FileControlBlock& cb) {
  try {
    // One buffer holds the kept keys first, then the record, so key_area must be final before this
    // runs.
    cb.buffer.assign(cb.key_area + cb.capacity + 4, 0);
  } catch (const std::bad_alloc&) {
    support::fatal_error(kOutOfMemory);
  }
}

// Assigns the key offsets in index order.
void lay_out_key_area(FileControlBlock& cb) {
  // Key sizes 4, 8 and 24 give offsets 0, 4 and 12 and a key area of 36 bytes.
  std::uint32_t at = 0;
  for (IndexEntry& i : cb.indexes) {
    i.key_offset = at;
    at += i.entry_size;
  }
  cb.key_area = at;
}

// Returns null on success, otherwise the reason as a literal. On failure the control block is left
// partly filled and must be discarded.
const char* decode_chunked(const FileHeaderImage& img, FileControlBlock& cb) {
  cb.layout = RecordLayout::chunked;
  cb.generation = img[kFhGeneration];
  cb.field_count = img[kFhFieldCount];
  cb.index_count = img[kFhIndexCount];
  cb.connection_count = img[kFhConnectionCount];
  if (cb.index_count < 1 || cb.index_count > kMaxIndexes) return "index count out of range";
  if (cb.connection_count > kMaxConnections || cb.connection_count > cb.index_count - 1) {
    return "connection count out of range";
  }
  const std::uint32_t fixed = get_be32(img, kFhFixedLength);
  cb.minimum_length = get_be32(img, kFhMinimumLength);
  cb.longest_length = get_be32(img, kFhLongestLength);
  // The fixed part must at least hold byte 0, the 4-byte sequence number and 4 bytes per
  // connection: with two connections that is 13 bytes.
  if (fixed < 5 + 4u * static_cast<std::uint32_t>(cb.connection_count) || fixed > kMaxFixedPart) {
    return "fixed part out of range";
  }
  cb.fields.assign(static_cast<std::size_t>(cb.field_count), FieldEntry{});
  std::uint64_t variable_room = 0;
  std::uint32_t variable_count = 0;
  for (int j = 1; j <= cb.field_count; ++j) {
    const std::size_t d = kFhImageFields + kFhDescriptorSize * static_cast<std::size_t>(j - 1);
    FieldEntry& f = cb.fields[static_cast<std::size_t>(j - 1)];
    f.type = img[d];
    f.subtype = img[d + 1];
    const std::uint16_t length = get_be16(img, d + 2);
    const std::uint16_t offset = get_be16(img, d + 4);
    if (offset == kVariableOffset) {
      f.variable = true;
      f.length = length;
      // A placeholder: the true start depends on the contents of the variable fields before it,
      // and place_variable_fields sets it per record.
      f.offset = fixed;
      variable_room += length + 3u;
      ++variable_count;
    } else if (f.type == 4) {
      // A type 4 field is the sequence number, so its place is fixed at bytes 1-4 whatever offset
      // the descriptor gives.
      f.offset = 1;
      f.length = 4;
    } else {
      f.length = stored_type_size(f.type);
      if (f.length == 0) return "variable-length type at a fixed offset";
      // A field may neither overlap the sequence number and connection values nor reach past the
      // fixed part. The sum is taken in a wider type, so it cannot wrap round.
      if (offset < 5 + 4u * static_cast<std::uint32_t>(cb.connection_count) || offset + f.length > fixed) {
        return "field outside the fixed part";
      }
      f.offset = offset;
    }
  }
  // Each variable field adds one to three bytes to the shortest record: a fixed part of 40 with
  // two such fields allows 42 to 46.
  if (cb.minimum_length < fixed + variable_count || cb.minimum_length > fixed + 3 * variable_count) {
    return "minimum record length does not fit the fields";
  }
  cb.indexes.assign(static_cast<std::size_t>(cb.index_count), IndexEntry{});
  for (int i = 1; i <= cb.index_count; ++i) {
    const std::size_t d = kFhIndexDescriptors + kFhDescriptorSize * static_cast<std::size_t>(i - 1);
    IndexEntry& x = cb.indexes[static_cast<std::size_t>(i - 1)];
    x.field_or_slot = img[d];
    // This is the key size K alone, without the 4-byte pointer, unlike entry_size in IndexShape,
    // which includes it.
    x.entry_size = img[d + 1];
    x.root = load_data_pointer(img, d + 4);
    if (i == 1) {
      if (x.entry_size != 4) return "index 1 is not the record order";
    } else if (i <= cb.connection_count + 1) {
      if (x.entry_size != 8) return "connection index of a wrong size";
    } else {
      if (x.field_or_slot < 1 || x.field_or_slot > cb.field_count) return "index on a field that does not exist";
      if (x.entry_size < 4 || x.entry_size > kMaxKeyLength + 4) return "index key of a wrong size";
      FieldEntry& f = cb.fields[x.field_or_slot - 1u];
      // FieldEntry has room for one index number, so a second index on the same field is refused
      // here; decode_chained keeps the first instead.
      if (f.index != 0) return "field indexed twice";
      f.index = static_cast<std::uint8_t>(i);
    }
  }
  // Index 1 is keyed on the sequence number and its descriptor is not used to find a field, so the
  // link is made here.
  for (FieldEntry& f : cb.fields) {
    if (f.type == 4 && !f.variable) f.index = 1;
  }
  cb.variable_start = fixed;
  cb.record_length = cb.minimum_length;
  // A longest length beyond what the fields can hold is not trusted for the buffer's size.
  const std::uint64_t most = fixed + variable_room;
  // With a fixed part of 40 and two variable fields of 100, the limit is 40 + 206 = 246, so a
  // stored longest length of 5000 is cut to 246.
  const std::uint64_t longest = std::min<std::uint64_t>(std::max(cb.longest_length, cb.minimum_length), most);
  cb.capacity = static_cast<std::uint32_t>(std::max<std::uint64_t>(longest, cb.minimum_length)) + kRecordSlack;
  cb.record_count = get_be32(img, kFhRecordCount);
  cb.blocks_owned = get_be32(img, kFhBlocksOwned);
  cb.last_sequence = get_be32(img, kFhLastSequence);
  cb.total_bytes = get_be32(img, kFhTotalBytes);
  return nullptr;
}

// Decodes the layout whose records all have one length. Field lengths are not stored and are
// worked out from the offsets; the result follows the same rule as decode_chunked, null or a
// reason.
const char* decode_chained(const FileHeaderImage& img, FileControlBlock& cb) {
  cb.layout = RecordLayout::chained;
  cb.generation = 0;
  cb.field_count = get_le16(img, kF0FieldCount);
  const std::uint32_t length = get_le16(img, kF0RecordLength);
  if (cb.field_count > kF0MaxFields) return "too many fields";
  if (length < 5) return "record length too short";
  std::vector<std::uint16_t> offsets(static_cast<std::size_t>(cb.field_count));
  for (int j = 1; j <= cb.field_count; ++j) offsets[static_cast<std::size_t>(j - 1)] = get_le16(img, kF0FieldOffsets + 2 * static_cast<std::size_t>(j));
  // Index 1 is set up without looking at its table entries: a 4-byte key on the record order. The
  // tables count from 1, so its root is one pointer past their start.
  cb.indexes.assign(1, IndexEntry{0, 4, 0, load_data_pointer(img, kF0Roots + 4)});
  cb.fields.assign(static_cast<std::size_t>(cb.field_count), FieldEntry{});
  bool field_index_seen = false;
  cb.connection_count = 0;
  for (int i = 2; i <= kF0MaxIndexes; ++i) {
    const std::uint8_t key_length = img[kF0KeyLength + static_cast<std::size_t>(i)];
    // The first key length of 0 ends the list; entries after it are not looked at.
    if (key_length == 0) break;
    IndexEntry x;
    x.root = load_data_pointer(img, kF0Roots + 4 * static_cast<std::size_t>(i));
    const auto slot = static_cast<std::int16_t>(get_le16(img, kF0ConnectedSlot + 2 * static_cast<std::size_t>(i)));
    // A positive slot marks a connection index, whose 8-byte key does not depend on the stored key
    // length. Zero or a negative number marks an index on a field.
    if (slot > 0) {
      // Connection indexes come first: a key's connection value is found by its index number.
      if (field_index_seen || slot > kFileSlotCount) return "connection index out of place";
      x.field_or_slot = static_cast<std::uint8_t>(slot);
      x.entry_size = 8;
      ++cb.connection_count;
    } else {
      field_index_seen = true;
      // Four bytes are added below and the sum is kept in one byte: 251 + 4 = 255 is the largest
      // that fits.
      if (key_length > 251) return "index key of a wrong size";
      const std::uint16_t on = get_le16(img, kF0IndexFieldOffset + 2 * static_cast<std::size_t>(i));
      // An index names its field by byte offset, so the field number is found by searching the
      // offsets; when two fields share one, the lower number is taken.
      const auto it = std::find(offsets.begin(), offsets.end(), on);
      if (it == offsets.end()) return "index on a field that does not exist";
      x.field_or_slot = static_cast<std::uint8_t>(it - offsets.begin() + 1);
      x.entry_size = static_cast<std::uint8_t>(key_length + 4);
    }
    cb.indexes.push_back(x);
  }
  cb.index_count = static_cast<int>(cb.indexes.size());
  if (length < 5 + 4u * static_cast<std::uint32_t>(cb.connection_count)) return "record length too short";
  for (int j = 1; j <= cb.field_count; ++j) {
    FieldEntry& f = cb.fields[static_cast<std::size_t>(j - 1)];
    const std::uint8_t code = chained_field_type_code(img, j);
    // Codes above 7 are type 1 with a subtype: code 10 becomes type 1, subtype 2.
    f.type = code > 7 ? 1 : code;
    f.subtype = code > 7 ? static_cast<std::uint8_t>(code - 8) : 0;
    const std::uint16_t at = offsets[static_cast<std::size_t>(j - 1)];
    if (f.type == 4) {
      f.offset = 1;
      f.length = 4;
      f.index = 1;
      continue;
    }
    if (at < 1 || at >= length) return "field outside the record";
    // A field ends where the nearest higher offset begins, or at the record's end, whatever order
    // the fields are listed in. Offsets 5, 25 and 33 in a record of 40 bytes give lengths 20, 8
    // and 7.
    std::uint32_t next = length;
    for (const std::uint16_t o : offsets) {
      if (o > at && o < next) next = o;
    }
    f.offset = at;
    f.length = static_cast<std::uint16_t>(next - at);
  }
  for (int i = 2; i <= cb.index_count; ++i) {
    const IndexEntry& x = cb.indexes[static_cast<std::size_t>(i - 1)];
    if (i > cb.connection_count + 1) {
      FieldEntry& f = cb.fields[x.field_or_slot - 1u];
      // The first index on a field wins, and a type 4 field keeps index 1.
      if (f.index == 0) f.index = static_cast<std::uint8_t>(i);
    }
  }
  // Records of this layout do not vary in length, so one number serves for all of these and the
  // capacity gets no slack.
  cb.minimum_length = cb.record_length = cb.capacity = cb.variable_start = cb.longest_length = length;
  cb.record_count = get_be32(img, kF0RecordCount);
  cb.blocks_owned = get_be32(img, kF0BlocksOwned);
  cb.last_sequence = get_be32(img, kF0LastSequence);
  cb.first_record_block = load_data_pointer(img, kF0FirstBlock);
  cb.append_position = load_data_pointer(img, kF0AppendPosition);
  cb.last_record_block = load_data_pointer(img, kF0LastBlock);
  cb.deleted_list = load_data_pointer(img, kF0DeletedList);
  return nullptr;
}

const char* decode_header(const FileHeaderImage& img, FileControlBlock& cb) {
  switch (img[kFhLayout]) {
    case 0: return decode_chained(img, cb);
    case 1: return decode_chunked(img, cb);
    default: return "unknown layout";
  }
}

// The first block of a stored header, checked against the file's slot and layout.
support::BlockSpan first_header_block(const FileEntry& e, int& buffer) {
  const DataLocation at{0, e.header.segment, e.header.block};
  if (!is_handed_out_block(data_file_header(), at)) support::fatal_error(texts::kTextBadHeaderBlock);
  auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  if (b[kFhSlot] != e.data_file_slot || b[kFhLayout] != e.header.offset) support::fatal_error(texts::kTextBadHeaderBlock);
  return b;
}

// The counters into the first header block, whatever the file's mode.
void store_counters(FileEntry& e, FileControlBlock& cb) {
  int buffer = 0;
  auto b = first_header_block(e, buffer);
  if (cb.layout == RecordLayout::chunked) {
    b[kFhGeneration] = cb.generation;
    // The stored longest length can only grow, because a shorter record says nothing about the
    // others in the file.
    if (cb.record_length > get_be32(b, kFhLongestLength)) {
      put_be32(b, kFhLongestLength, cb.record_length);
      cb.longest_length = cb.record_length;
    }
    put_be32(b, kFhRecordCount, cb.record_count);
    put_be32(b, kFhBlocksOwned, cb.blocks_owned);
    put_be32(b, kFhLastSequence, cb.last_sequence);
    put_be32(b, kFhTotalBytes, cb.total_bytes);
    for (int i = 1; i <= cb.index_count; ++i) {
      // refresh_counters reads the roots back from these same offsets, so the two must be changed
      // together.
      store_data_pointer(b, 44 + 8 * static_cast<std::size_t>(i), cb.index(i).root);
    }
  } else {
    put_be32(b, kF0RecordCount, cb.record_count);
    put_be32(b, kF0BlocksOwned, cb.blocks_owned);
    put_be32(b, kF0LastSequence, cb.last_sequence);
    store_data_pointer(b, kF0FirstBlock, cb.first_record_block);
    store_data_pointer(b, kF0AppendPosition, cb.append_position);
    store_data_pointer(b, kF0LastBlock, cb.last_record_block);
    store_data_pointer(b, kF0DeletedList, cb.deleted_list);
    for (int i = 1; i <= cb.index_count; ++i) {
      store_data_pointer(b, kF0Roots + 4 * static_cast<std::size_t>(i), cb.index(i).root);
    }
  }
  support::mark_block_dirty(buffer);
}

}  // namespace

// Defined here: the decoding is the control block's.
const char* file_header_problem(const FileHeaderImage& image) {
  FileControlBlock cb;
  return decode_header(image, cb);
}

// ---- The FileTable ----

bool valid_file_number(int file) { return file >= 1 && file <= kMaxFileNumber; }

FileEntry& file_entry(int file) {
  if (!valid_file_number(file)) support::fatal_error(texts::kTextBadUprocuParameter);
  return state().files[static_cast<std::size_t>(file)];
}

// Replaces the whole entry, which also destroys any control block it owned, so references to that
// block end here. The name is cut to 15 bytes, and a format block of 0 does not raise the highest
// number.
void set_file_entry(int file, std::string name, std::uint16_t format_block, int mode) {
  FileEntry& e = file_entry(file);
  e = FileEntry{};
  e.name = std::move(name);
  if (e.name.size() > 15) e.name.resize(15);
  e.format_block = format_block;
  e.mode = mode;
  if (format_block != 0) state().highest = std::max(state().highest, file);
}

// With files 1, 2 and 5 in use, clearing 5 brings the highest number to 2, while clearing 2 leaves
// it at 5.
void clear_file_entry(int file) {
  file_entry(file) = FileEntry{};
  // The highest number in use follows the table down, so a reloaded table with fewer file
  // formats does not keep counting the ones that are gone.
  auto& s = state();
  while (s.highest > 0 && file_entry(s.highest).format_block == 0) --s.highest;
}
int highest_file_number() { return state().highest; }

void set_data_files_open(bool open) { state().data_files_open = open; }
bool data_files_open() { return state().data_files_open; }

void set_record_operation(std::function<int(int, int, int)> fproc) { state().fproc = std::move(fproc); }

int call_record_operation(int operation, int file, int index) {
  if (state().fproc) return state().fproc(operation, file, index);
  if (operation != kClearOperation) return 2;
  FileEntry& e = file_entry(file);
  // An empty place tells prepare_record_state that there is no record, so it fills the buffer with
  // the blank one.
  e.current = DataLocation{};
  if (e.control_block) prepare_record_state(file, *e.control_block);
  return 0;
}

// ---- Control blocks ----

std::unique_ptr<FileControlBlock> control_block_from_header(const FileHeaderImage& image) {
  std::unique_ptr<FileControlBlock> cb;
  try {
    cb = std::make_unique<FileControlBlock>();
  } catch (const std::bad_alloc&) {
    support::fatal_error(kOutOfMemory);
  }
  if (decode_header(image, *cb) != nullptr) support::fatal_error(texts::kTextBadHeaderBlock);
  // The key offsets come from the decoded index sizes, and the buffer size from the key area,
  // which fixes the order of these steps.
  lay_out_key_area(*cb);
  allocate_buffer(*cb);
  return cb;
}

// Returns the file's control block, building it on first use. Reading the header and making the
// roots happen under one hold of the semaphore; a file without a stored header has one written
// first. The new block starts with no current record.
FileControlBlock& get_file_control_block(int file) {
  FileEntry& e = file_entry(file);
  if (e.control_block) return refresh_counters(file);
  FileHeaderImage image{};
  if (stored_file(e)) {
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) support::fatal_error(texts::kTextSemaphoreInterrupted);
    if (e.header.empty()) write_file_header(file, image);
    read_file_header(file, image);
    e.control_block = control_block_from_header(image);
    e.layout = e.control_block->layout;
    // The roots are made while the semaphore is still held, so two workstations cannot both
    // give the same index a root.
    make_missing_index_roots(file, *e.control_block);
    release_data_semaphore(false);
  } else {
    build_file_header_image(file, image);
    e.control_block = control_block_from_header(image);
    e.layout = e.control_block->layout;
  }
  e.current = DataLocation{};
  prepare_record_state(file, *e.control_block);
  return *e.control_block;
}

// Needs an existing control block. Counters, roots and record chain places are taken again from
// the stored header, since another workstation may have moved them; fields, key sizes, generation
// and longest length keep their loaded values.
FileControlBlock& refresh_counters(int file) {
  FileEntry& e = file_entry(file);
  FileControlBlock& cb = *e.control_block;
  if (!stored_file(e) || e.header.empty()) return cb;
  int buffer = 0;
  auto b = first_header_block(e, buffer);
  if (cb.layout == RecordLayout::chunked) {
    cb.record_count = get_be32(b, kFhRecordCount);
    cb.blocks_owned = get_be32(b, kFhBlocksOwned);
    cb.last_sequence = get_be32(b, kFhLastSequence);
    cb.total_bytes = get_be32(b, kFhTotalBytes);
    for (int i = 1; i <= cb.index_count; ++i) {
      cb.indexes[static_cast<std::size_t>(i - 1)].root = load_data_pointer(b, 44 + 8 * static_cast<std::size_t>(i));
    }
  } else {
    cb.record_count = get_be32(b, kF0RecordCount);
    cb.blocks_owned = get_be32(b, kF0BlocksOwned);
    cb.last_sequence = get_be32(b, kF0LastSequence);
    cb.first_record_block = load_data_pointer(b, kF0FirstBlock);
    cb.append_position = load_data_pointer(b, kF0AppendPosition);
    cb.last_record_block = load_data_pointer(b, kF0LastBlock);
    cb.deleted_list = load_data_pointer(b, kF0DeletedList);
    for (int i = 1; i <= cb.index_count; ++i) {
      cb.indexes[static_cast<std::size_t>(i - 1)].root = load_data_pointer(b, kF0Roots + 4 * static_cast<std::size_t>(i));
    }
  }
  return cb;
}

void write_file_header_counters(int file) {
  FileEntry& e = file_entry(file);
  // Counters of a file not opened for writing are left out here; make_missing_index_roots calls
  // store_counters directly to get past this test.
  if (e.mode != kModeReadWrite || !e.control_block || !data_files_open() || e.header.empty()) return;
  store_counters(e, *e.control_block);
}

void make_missing_index_roots(int file, FileControlBlock& cb) {
  FileEntry& e = file_entry(file);
  if (!stored_file(e) || e.mode > kModeReadOnly || e.header.empty()) return;
  bool made = false;
  for (int i = 1; i <= cb.index_count; ++i) {
    IndexEntry& x = cb.indexes[static_cast<std::size_t>(i - 1)];
    if (!x.root.empty()) continue;
    DataLocation at;
    if (!allocate_data_block(at)) support::fatal_error(texts::kTextDataFilesFull);
    int buffer = 0;
    auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
    // Builds a node that holds just the end mark. For a key size of 8, bytes 0-6 are 255, byte 7
    // is 254 and the pointer in bytes 8-11 is zero; the rest stays 255, which means empty entries.
    std::fill(b.begin(), b.begin() + kOwnerByte, std::uint8_t{255});
    // The slot and index number in the trailer are what a walk through the index checks before it
    // follows a pointer to this block.
    b[kOwnerByte] = e.data_file_slot;
    b[kKindByte] = static_cast<std::uint8_t>(i);
    b[x.entry_size - 1u] = 254;
    std::fill_n(b.begin() + x.entry_size, 4, std::uint8_t{0});
    support::mark_block_dirty(buffer);
    x.root = at;
    ++cb.blocks_owned;
    made = true;
  }
  // Written for a read-only file too: a root that is not recorded would be lost.
  if (made) store_counters(e, cb);
}

// Brings the buffer and the entry's flags into step after the current place changed. With a
// current record, its bytes must already be in the buffer; without one, a blank record is made.
void prepare_record_state(int file, FileControlBlock& cb) {
  FileEntry& e = file_entry(file);
  e.changed = false;
  e.settled = true;
  e.has_record = !e.current.empty();
  if (!e.has_record) {
    // Shrinks a buffer that grew for a long record. This comes before the span is taken, because
    // resizing may move the buffer.
    if (cb.layout == RecordLayout::chunked) resize_record_buffer(cb, cb.minimum_length + kRecordSlack);
    auto rec = cb.record();
    std::fill(rec.begin(), rec.end(), std::uint8_t{0});
    cb.record_length = cb.minimum_length;
    for (const FieldEntry& f : cb.fields) {
      // Fixed fields of types 1 and 10 get their highest key value in a blank record; the others
      // stay zero.
      if (f.variable || (f.type != 1 && f.type != 10)) continue;
      highest_key_value(f.type, rec.subspan(f.offset, f.length));
    }
  }
  // Keys may be built from variable fields, so those must have their places before the kept keys
  // are made.
  if (cb.layout == RecordLayout::chunked) place_variable_fields(cb);
  build_all_kept_keys(cb);
  e.sequence = get_be32(cb.record(), 1);
  cb.loaded_length = cb.record_length;
}

// Keeps the key area and the start of the record, and zeroes added bytes. Spans taken earlier may
// be invalid afterwards; use the returned one.
std::span<std::uint8_t> resize_record_buffer(FileControlBlock& cb, std::uint32_t capacity) {
  cb.capacity = capacity;
  try {
    cb.buffer.resize(static_cast<std::size_t>(cb.key_area) + capacity + 4, 0);
  } catch (const std::bad_alloc&) {
    support::fatal_error(kOutOfMemory);
  }
  return cb.record();
}

// Locks are counted, so nested users each release their own; an unlock with none held does
// nothing.
void lock_record_buffer(FileControlBlock& cb) { ++cb.buffer_locks; }
void unlock_record_buffer(FileControlBlock& cb) {
  if (cb.buffer_locks > 0) --cb.buffer_locks;
}

// The table entries stay, so the next get_file_control_block decodes the header again. References
// to the old blocks are no longer valid.
void drop_all_control_blocks() {
  for (FileEntry& e : state().files) e.control_block.reset();
}

// Also forgets the record operation handler and marks the data files as closed, so both must be
// set again.
void reset_control_block_state() { state() = ControlBlockState{}; }

}  // namespace z5::datafile
