/*
 * Turns the description of a file in its file format into the header kept in the data file, reads
 * that header back, and keeps the directory whose 60 names give files their slots. Writing goes
 * from the directory slot to an image built from the format, then to a packed copy cut into
 * chained blocks, and last to the pointer stored for the slot. Reading rejoins the pieces, spreads
 * the descriptors to their image places and refreshes some of them from the format. The steps
 * share the FileEntry: its slot and header location must be set before a header can be read. New
 * headers use the chunked layout; the chained one is read as it stands.
 */
#include "core/datafile/file_header.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/appfile/charmap.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

// Thirty 16-byte entries fill bytes 0 to 479 of a block, so the 60 entries take two blocks, the
// second reached through the link of the first.
constexpr std::size_t kDirectoryNamesPerBlock = 30;
constexpr int kDirectoryEntries = 60;
constexpr std::size_t kMaxDirectoryName = 15;

// A cache buffer held in place while other blocks are fetched; given back on every way out.
class PinnedBlock {
 public:
  // The pin must follow the fetch at once: the span stays in use while later calls fetch other
  // blocks, which could otherwise take over the same buffer.
  explicit PinnedBlock(const DataLocation& at) {
    bytes_ = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer_);
    support::pin_block(buffer_);
  }
  // Unpinning writes a dirty buffer back: a failure is the fatal error it is, except while
  // another one unwinds, when it must not end the program.
  ~PinnedBlock() noexcept(false) {
    // Destructors are noexcept by default, so without noexcept(false) an error thrown by the
    // unpinning here would terminate the program instead of reaching its handler.
    if (std::uncaught_exceptions() == 0) {
      support::unpin_block(buffer_);
      return;
    }
    try {
      support::unpin_block(buffer_);
    } catch (...) {
    }
  }
  PinnedBlock(const PinnedBlock&) = delete;
  PinnedBlock& operator=(const PinnedBlock&) = delete;
  support::BlockSpan bytes() const { return bytes_; }
  void mark_dirty() const { support::mark_block_dirty(buffer_); }
  void write_back() const { support::write_back_block(buffer_); }

 private:
  int buffer_ = 0;
  support::BlockSpan bytes_{static_cast<std::uint8_t*>(nullptr), support::kBlockSize};
};

// A block reached through a pointer read from the data file must be one that was handed out.
void require_handed_out(const DataLocation& at) {
  // Only segment and block are taken from the pointer, because the offset of a file header
  // location holds the layout number and not a position.
  if (!is_handed_out_block(data_file_header(), DataLocation{0, at.segment, at.block})) {
    support::fatal_error(texts::kTextBadHeaderBlock);
  }
}

void require_directory_block(std::span<const std::uint8_t> b) {
  if (b[kOwnerByte] != kOwnerSystem || b[kKindByte] != kKindDirectory) support::fatal_error(texts::kTextBadHeaderBlock);
}

// The length byte is capped at 15, so a damaged one cannot run into the next entry: a stored 200
// yields 15 characters.
std::string name_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::size_t n = std::min<std::size_t>(b[at], kMaxDirectoryName);
  return std::string(reinterpret_cast<const char*>(b.data() + at + 1), n);
}

void put_name(std::span<std::uint8_t> b, std::size_t at, const std::string& name) {
  // Clearing the whole entry first leaves no tail of a longer old name. An empty name leaves
  // length 0, which marks the entry as free.
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), kDirectoryNameSize, std::uint8_t{0});
  const std::size_t n = std::min(name.size(), kMaxDirectoryName);
  b[at] = static_cast<std::uint8_t>(n);
  std::memcpy(b.data() + at + 1, name.data(), n);
}

bool mapping_off() { return appfile::charmap_state().data_mapping_off; }

}  // namespace

// ---- Chained-layout type codes ----

std::uint8_t chained_field_type_code(std::span<const std::uint8_t> header, int field) {
  // Field 6 starts at bit 20, which is the word at 396 shifted by 4, the high half of byte 396.
  // Fields count from 1; a field of 0 would wrap around to a huge offset.
  const std::size_t bit = 4 * static_cast<std::size_t>(field - 1);
  const std::size_t word_at = kF0FieldTypes + 2 * (bit / 16);
  const std::uint16_t word = get_le16(header, word_at);
  return static_cast<std::uint8_t>((word >> (bit % 16)) & 0xF);
}

void set_chained_field_type_code(std::span<std::uint8_t> header, int field, std::uint8_t code) {
  const std::size_t bit = 4 * static_cast<std::size_t>(field - 1);
  const std::size_t word_at = kF0FieldTypes + 2 * (bit / 16);
  std::uint16_t word = get_le16(header, word_at);
  // The four bits are cleared before the new code is merged in, so the other three fields in the
  // word keep theirs. Bits of the code above the low four are dropped.
  word = static_cast<std::uint16_t>((word & ~(0xF << (bit % 16))) | ((code & 0xF) << (bit % 16)));
  put_le16(header, word_at, word);
}

// ---- The file format ----

FileFormatInfo parse_file_format(std::span<const std::uint8_t> image) {
  if (image.size() < appfile::kHeaderSize) support::fatal_error(texts::kTextBadInformationPointer);
  const appfile::FormatHeader h = appfile::FormatHeader::read(image);
  // The smaller of the length the format claims and the bytes present is the limit, so a total
  // that is too large cannot send the field reads past the image.
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(h.total(), image.size()));
  // The count, mode and connections lie between the header and part 0. A file format just
  // added to the directory has part 0 right behind the header: what that area does not hold
  // reads as zero, so such a format is a file of no fields.
  const std::size_t fixed_end = std::min<std::size_t>(h.part0_offset, end);
  const auto fixed = [&](std::size_t at) -> unsigned { return at < fixed_end ? image[at] : 0u; };
  // Each byte is checked on its own, so a word that straddles the limit keeps its low byte and
  // gets 0 for the high one.
  const auto fixed16 = [&](std::size_t at) { return static_cast<std::uint16_t>(fixed(at) | fixed(at + 1) << 8); };
  FileFormatInfo info;
  info.mode = fixed16(kFmtMode);
  for (int i = 0; i < kMaxConnections; ++i) {
    info.connections[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fixed(kFmtConnections + static_cast<std::size_t>(i)));
  }
  const int count = std::min<int>(fixed16(kFmtFieldCount), kMaxHeaderFields);
  for (int j = 1; j <= count; ++j) {
    const std::size_t at = kFmtFieldBase + kFmtFieldSize * static_cast<std::size_t>(j);
    // Field 1 starts at byte 48, so field 3 takes bytes 68 to 77 and needs an end of at least 78.
    // A count that promises more fields than fit is fatal and does not shorten the list.
    if (at + kFmtFieldSize > end) support::fatal_error(texts::kTextBadInformationPointer);
    FormatField f;
    f.type = image[at];
    f.decimals = image[at + 1];
    f.length = appfile::get16(image, at + 2);
    f.flags = image[at + 4];
    f.key_length = image[at + 5];
    info.fields.push_back(f);
  }
  return info;
}

FileFormatInfo load_file_format_info(int file) {
  const FileEntry& e = file_entry(file);
  if (e.format_block == 0) support::fatal_error(texts::kTextBadInformationPointer);
  appfile::FormatUse use(e.format_block);
  const auto& image = use.image();
  // The size is tested first so that the kind byte is known to exist when it is read.
  if (image.size() < appfile::kHeaderSize || image[appfile::kHdrKind] != appfile::kKindFileFormat) {
    support::fatal_error(texts::kTextBadInformationPointer);
  }
  return parse_file_format(image);
}

// ---- Stored forms ----

std::uint16_t stored_type_size(std::uint8_t t) {
  // Expects a stored type, not a format type: a format field of type 1 is stored as type 9 and
  // takes 8 bytes, while passing 1 here would give 2. The types that return 0 must stay the same
  // as in is_variable_stored_type.
  switch (t) {
    case 9: return 8;
    case 2: case 12: return 1;
    case 11: case 4: case 10: return 4;
    case 8: case 13: case 14: return 0;
    default: return 2;
  }
}

bool is_variable_stored_type(std::uint8_t t) { return t == 8 || t == 13 || t == 14; }

StoredField stored_field_form(const FormatField& f) {
  // Each result lists stored type, subtype or decimals, length, and size in the fixed part. Size 0
  // is what makes a field variable-length, so a fixed type must give a size above 0.
  switch (f.type) {
    // Long character and Long national are variable-length wherever their values are
    // described; a fixed 2-byte slot would cut every value to two characters.
    case 0: case 8: return {8, 0, f.length, 0};
    case 5: case 13: return {13, 0, f.length, 0};
    case 14: return {14, 0, kPictureMaximum, 0};
    case 1: case 9: return {9, f.decimals, 8, 8};
    case 2: return {2, 0, 1, 1};
    // Format types 3, 7 and 11 share stored type 11 and are told apart by the second byte, 0, 1 or
    // 2. read_file_header restores that byte by the same numbering, so both places must change
    // together.
    case 3: return {11, 0, 4, 4};
    case 7: return {11, 1, 4, 4};
    case 11: return {11, 2, 4, 4};
    case 4: return {4, 0, 4, 4};
    case 6: return {6, 0, 2, 2};
    case 10: return {10, f.decimals, 4, 4};
    case 12: return {12, 0, 1, 1};
    default: return {f.type, 0, 2, 2};
  }
}

int field_key_length(const FormatField& f) {
  // A type 0 field of length 200 gives 75 when its key length is 0, and 30 when its key length is
  // 30. A fixed field ignores the key length byte and uses its size.
  const StoredField s = stored_field_form(f);
  int length = s.size;
  if (s.variable()) length = f.key_length > 0 ? f.key_length : s.length;
  return std::min(length, kMaxKeyLength);
}

// The fixed part is laid out as 5 bytes, then 4 for each connection, then the fixed fields in
// field order. With two connections and fields of types 4, 0 and 6, field 1 is at 13, field 2 has
// offset 65535 and field 3 is at 17; the fixed length is 19 and the minimum 20.
void build_header_image_from(const FileFormatInfo& format, std::span<const std::uint8_t> connection_slots,
                             FileHeaderImage& image) {
  image.fill(0);
  image[kFhLayout] = static_cast<std::uint8_t>(RecordLayout::chunked);
  image[kFhGeneration] = 1;
  int indexes = 1;
  // Index 1 exists in every header built here, with number byte 0 and key length 4, so counting
  // starts at 1 before any connection or field is seen.
  image[kFhIndexDescriptors + 1] = 4;
  std::uint32_t fixed = 5;  // the generation byte and the sequence number
  int connections = 0;
  for (const std::uint8_t slot : connection_slots) {
    // Connections claim their indexes before the fields do. Twelve of them with index 1 make 13,
    // which leaves at least 12 for indexed fields.
    if (connections == kMaxConnections || indexes == kMaxIndexes) break;
    fixed += 4;
    ++connections;
    const std::size_t at = kFhIndexDescriptors + kFhDescriptorSize * static_cast<std::size_t>(indexes);
    image[at] = slot;
    image[at + 1] = 8;
    ++indexes;
  }
  int variable = 0;
  const int count = std::min<int>(static_cast<int>(format.fields.size()), kMaxHeaderFields);
  for (int j = 1; j <= count; ++j) {
    const FormatField& f = format.fields[static_cast<std::size_t>(j - 1)];
    const StoredField s = stored_field_form(f);
    const std::size_t at = kFhImageFields + kFhDescriptorSize * static_cast<std::size_t>(j - 1);
    image[at] = s.type;
    image[at + 1] = s.byte1;
    put_be16(image, at + 2, s.length);
    if (s.variable()) {
      put_be16(image, at + 4, kVariableOffset);
      // Each variable-length field adds one byte to the minimum length below and nothing to the
      // fixed part.
      ++variable;
    } else {
      put_be16(image, at + 4, static_cast<std::uint16_t>(fixed));
      fixed += s.size;
    }
    // The limit also protects the image: descriptor 25 ends at byte 247, right before the field
    // descriptors. Indexed fields met after that are stored without an index, so field order
    // decides which ones get one.
    if (f.indexed() && indexes < kMaxIndexes) {
      const std::size_t ix = kFhIndexDescriptors + kFhDescriptorSize * static_cast<std::size_t>(indexes);
      image[ix] = static_cast<std::uint8_t>(j);
      image[ix + 1] = static_cast<std::uint8_t>(field_key_length(f) + 4);
      ++indexes;
    }
  }
  image[kFhFieldCount] = static_cast<std::uint8_t>(count);
  image[kFhIndexCount] = static_cast<std::uint8_t>(indexes);
  image[kFhConnectionCount] = static_cast<std::uint8_t>(connections);
  put_be32(image, kFhMinimumLength, fixed + static_cast<std::uint32_t>(variable));
  put_be32(image, kFhLongestLength, fixed + static_cast<std::uint32_t>(variable));
  put_be32(image, kFhFixedLength, fixed);
  // write_file_header replaces this 1 with the number of blocks the header chain really takes.
  put_be32(image, kFhBlocksOwned, 1);
}

// With 3 indexes and 10 fields, the 80 descriptor bytes move from 248 down to 72 and everything
// from 152 on is cleared. The two ranges can overlap, hence memmove.
void pack_field_descriptors(FileHeaderImage& image) {
  const std::size_t indexes = std::min<std::size_t>(image[kFhIndexCount], kMaxIndexes);
  const std::size_t to = kFhIndexDescriptors + kFhDescriptorSize * indexes;
  const std::size_t size = kFhDescriptorSize * image[kFhFieldCount];
  // With 25 indexes the stored place and the image place are the same, so nothing has to move.
  if (to == kFhImageFields) return;
  std::memmove(image.data() + to, image.data() + kFhImageFields, size);
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(to + size), image.end(), std::uint8_t{0});
}

// Run this once per image: on an image already spread out it would take the cleared gap for field
// descriptors. The largest table, 255 fields of 8 bytes, ends exactly at byte 2288, so the move
// stays inside the image.
void unpack_field_descriptors(FileHeaderImage& image) {
  const std::size_t indexes = std::min<std::size_t>(image[kFhIndexCount], kMaxIndexes);
  const std::size_t from = kFhIndexDescriptors + kFhDescriptorSize * indexes;
  const std::size_t size = kFhDescriptorSize * image[kFhFieldCount];
  if (from == kFhImageFields) return;
  std::memmove(image.data() + kFhImageFields, image.data() + from, size);
  // With 3 indexes this clears bytes 72 to 247, where field descriptors would otherwise remain and
  // look like indexes 4 to 25.
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(from), image.begin() + kFhImageFields, std::uint8_t{0});
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(kFhImageFields + size), image.end(), std::uint8_t{0});
}

// ---- The FileNameDirectory ----

std::array<std::string, 60> load_directory_names() {
  std::array<std::string, 60> names;
  const DataLocation first = data_file_header().directory;
  if (first.empty()) support::fatal_error(texts::kTextBadHeaderBlock);
  require_handed_out(first);
  DataLocation second;
  {
    int buffer = 0;
    auto b = support::get_block(first.segment, static_cast<std::int32_t>(first.block), buffer);
    require_directory_block(b);
    for (std::size_t n = 0; n < kDirectoryNamesPerBlock; ++n) names[n] = name_at(b, kDirectoryNameSize * n);
    // The link is copied out while the buffer still holds the first block, as the next fetch may
    // reuse that buffer. Without a second block, entries 30 to 59 stay empty and count as free.
    second = load_data_pointer(b, kLinkOffset);
  }
  if (!second.empty()) {
    require_handed_out(second);
    int buffer = 0;
    auto b = support::get_block(second.segment, static_cast<std::int32_t>(second.block), buffer);
    require_directory_block(b);
    for (std::size_t n = 0; n < kDirectoryNamesPerBlock; ++n) {
      names[kDirectoryNamesPerBlock + n] = name_at(b, kDirectoryNameSize * n);
    }
    // An older directory repeated name 30 as name 31.
    if (!names[30].empty() && names[30] == names[29]) {
      // Moves every later name down by one, so the name at entry 31 becomes entry 30 and belongs
      // to slot 31. This changes the returned array, not the block.
      for (std::size_t n = 30; n + 1 < names.size(); ++n) names[n] = names[n + 1];
      names[59].clear();
    }
  }
  return names;
}

void save_directory_names(const std::array<std::string, 60>& names) {
  const DataLocation first = data_file_header().directory;
  if (first.empty()) support::fatal_error(texts::kTextBadHeaderBlock);
  require_handed_out(first);
  // The first block stays pinned because its link is read and set after the allocation and the
  // fetches of the second block.
  PinnedBlock head(first);
  require_directory_block(head.bytes());
  for (std::size_t n = 0; n < kDirectoryNamesPerBlock; ++n) put_name(head.bytes(), kDirectoryNameSize * n, names[n]);
  head.mark_dirty();
  const bool any_second = std::any_of(names.begin() + 30, names.end(), [](const std::string& s) { return !s.empty(); });
  if (any_second) {
    DataLocation second = load_data_pointer(head.bytes(), kLinkOffset);
    if (second.empty()) {
      if (!allocate_data_block(second)) support::fatal_error(texts::kTextDataFilesFull);
      int buffer = 0;
      auto b = support::get_block(second.segment, static_cast<std::int32_t>(second.block), buffer);
      // A new block may hold old contents, so it is cleared and given its owner and kind before it
      // is linked in; the check further down relies on those two bytes.
      std::fill(b.begin(), b.end(), std::uint8_t{0});
      b[kOwnerByte] = kOwnerSystem;
      b[kKindByte] = kKindDirectory;
      support::mark_block_dirty(buffer);
      store_data_pointer(head.bytes(), kLinkOffset, second);
      head.mark_dirty();
    }
    require_handed_out(second);
    int buffer = 0;
    auto b = support::get_block(second.segment, static_cast<std::int32_t>(second.block), buffer);
    require_directory_block(b);
    for (std::size_t n = 0; n < kDirectoryNamesPerBlock; ++n) {
      put_name(b, kDirectoryNameSize * n, names[kDirectoryNamesPerBlock + n]);
    }
    support::write_back_block(buffer);
  }
  // The first block is written last, after the second block its link leads to.
  head.write_back();
}

int find_file_slot(std::string_view name) {
  const auto names = load_directory_names();
  const auto& map = appfile::map_in_force();
  for (int n = 0; n < kDirectoryEntries; ++n) {
    const std::string& stored = names[static_cast<std::size_t>(n)];
    if (stored.empty()) continue;
    // Names are compared as they are shown under the character map in force, so the caller passes
    // the shown form. The result is the entry number plus 1, which leaves 0 free to mean not
    // found.
    if (appfile::shown_text(stored, map, mapping_off()) == name) return n + 1;
  }
  return 0;
}

int new_file_slot(std::string_view name) {
  auto names = load_directory_names();
  for (int n = 0; n < kDirectoryEntries; ++n) {
    std::string& entry = names[static_cast<std::size_t>(n)];
    if (!entry.empty()) continue;
    std::string stored = appfile::stored_text(name.substr(0, kMaxDirectoryName), appfile::map_in_force(), mapping_off());
    // A name must not read back as a free entry.
    if (stored.empty()) stored.assign(1, ' ');
    entry = stored;
    save_directory_names(names);
    // A pointer left in this slot by an earlier file would make write_file_header adopt that
    // file's header, so it is emptied when the slot is handed out.
    store_file_header_pointer(n + 1, DataLocation{});
    return n + 1;
  }
  support::fatal_error(texts::kTextNoRoomForFile);
}

// ---- Headers in the data file ----

void build_file_header_image(int file, FileHeaderImage& image) {
  FileEntry& e = file_entry(file);
  const FileFormatInfo info = load_file_format_info(file);
  std::vector<std::uint8_t> slots;
  for (const std::uint8_t connected : info.connections) {
    // Unused connections and files without a format are skipped, and the rest close up:
    // connections 5, 0, 7 give two slots, which become indexes 2 and 3.
    if (connected < 1 || connected > kMaxFileNumber) continue;
    FileEntry& c = file_entry(connected);
    if (c.format_block == 0) continue;
    // Building an image can therefore change the data file, by entering a connected file in the
    // directory. While the data files are closed, a file without a slot contributes slot 0 and
    // still takes an index.
    if (c.data_file_slot == 0 && data_files_open()) {
      int slot = find_file_slot(c.name);
      if (slot == 0) slot = new_file_slot(c.name);
      c.data_file_slot = static_cast<std::uint8_t>(slot);
    }
    slots.push_back(c.data_file_slot);
  }
  build_header_image_from(info, slots, image);
  // Set after the build, which clears the whole image first.
  image[kFhSlot] = e.data_file_slot;
}

void read_file_header(int file, FileHeaderImage& image) {
  FileEntry& e = file_entry(file);
  image.fill(0);
  const DataLocation at = e.header;
  // The offset of a header location is the layout number, so a value above 1 cannot be a header.
  if (at.empty() || at.offset > 1 || e.data_file_slot == 0) support::fatal_error(texts::kTextBadHeaderBlock);
  const auto layout = static_cast<RecordLayout>(at.offset);
  DataLocation block{0, at.segment, at.block};
  require_handed_out(block);
  int buffer = 0;
  auto b = support::get_block(block.segment, static_cast<std::int32_t>(block.block), buffer);
  // The block names its own slot and layout, so a pointer that leads to another file's header is
  // caught here.
  if (b[kFhSlot] != e.data_file_slot || b[kFhLayout] != at.offset) support::fatal_error(texts::kTextBadHeaderBlock);
  if (layout == RecordLayout::chained) {
    // Converted files carry no trailer of their own on this block: bytes 0 and 1 are the check.
    std::copy_n(b.begin(), kF0HeaderSize, image.begin());
  } else {
    std::size_t filled = 0;
    for (int k = 0;; ++k) {
      if (b[kOwnerByte] != e.data_file_slot || b[kKindByte] != kKindFileHeader) support::fatal_error(texts::kTextBadHeaderBlock);
      // Four pieces of 496 bytes make 1984, and the fifth supplies the last 304. A shorter chain
      // leaves the rest of the image at 0 from the fill above.
      const std::size_t n = std::min(kFileHeaderPieceSize, kFileHeaderImageSize - filled);
      std::copy_n(b.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += n;
      const DataLocation next = load_data_pointer(b, kFhChainLink);
      // The block limit also ends a chain whose links run in a circle.
      if (filled >= kFileHeaderImageSize || next.empty() || k + 1 >= kMaxFileHeaderBlocks) break;
      require_handed_out(next);
      b = support::get_block(next.segment, static_cast<std::int32_t>(next.block), buffer);
    }
    // The index count tells where the field descriptors begin, so it must be checked before they
    // are moved.
    if (image[kFhIndexCount] < 1 || image[kFhIndexCount] > kMaxIndexes) support::fatal_error(texts::kTextBadHeaderBlock);
    unpack_field_descriptors(image);
    if (e.format_block != 0) {
      const FileFormatInfo info = load_file_format_info(file);
      // The format may have been changed since the header was stored, so lengths, decimals and
      // subtypes are taken from it. Stored types and offsets stay, since they describe the
      // existing records. Fields the header does not have yet are passed over.
      const int n = std::min<int>(image[kFhFieldCount], static_cast<int>(info.fields.size()));
      for (int j = 1; j <= n; ++j) {
        const FormatField& f = info.fields[static_cast<std::size_t>(j - 1)];
        const std::size_t d = kFhImageFields + kFhDescriptorSize * static_cast<std::size_t>(j - 1);
        const std::uint8_t t = image[d];
        const bool variable = get_be16(image, d + 4) == kVariableOffset;
        if ((t == 8 || t == 13) && variable) put_be16(image, d + 2, f.length);
        if (t == 9 && f.type == 1) image[d + 1] = f.decimals;
        if (t == 11) image[d + 1] = f.type == 3 ? 0 : f.type == 7 ? 1 : 2;
      }
    }
  }
  // Runs for both layouts and after the refresh, so values taken from the format are checked too.
  if (file_header_problem(image) != nullptr) support::fatal_error(texts::kTextBadHeaderBlock);
}

void write_file_header(int file, FileHeaderImage& image) {
  FileEntry& e = file_entry(file);
  read_data_file_header(support::dos_multi_user_mode());
  if (e.data_file_slot == 0) {
    const int slot = find_file_slot(e.name);
    if (slot != 0) e.data_file_slot = static_cast<std::uint8_t>(slot);
  }
  if (e.data_file_slot != 0) {
    const DataLocation stored = read_file_header_pointer(e.data_file_slot);
    // A header that is already stored is adopted, not replaced. `image` is left untouched on this
    // path, so the caller cannot count on its contents.
    if (!stored.empty()) {
      e.header = stored;
      e.layout = static_cast<RecordLayout>(stored.offset & 1);
      return;
    }
  } else {
    e.data_file_slot = static_cast<std::uint8_t>(new_file_slot(e.name));
  }

  // The slot must be known by now, as the build copies it into the image. Any directory block that
  // connected files need is also taken here, before the header's own blocks.
  build_file_header_image(file, image);
  // With 3 indexes and 60 fields the header is 48 + 24 + 480 = 552 bytes, which takes 2 blocks.
  const int blocks = header_block_count(image[kFhIndexCount], image[kFhFieldCount]);
  put_be32(image, kFhBlocksOwned, static_cast<std::uint32_t>(blocks));
  // A copy is packed so that the caller's image keeps its field descriptors at offset 248.
  FileHeaderImage packed = image;
  pack_field_descriptors(packed);

  std::vector<DataLocation> taken;
  // All blocks are taken before any piece is written: a shortage can then be undone whole, and
  // each block's link needs the location of the next one.
  for (int k = 0; k < blocks; ++k) {
    DataLocation at;
    if (!allocate_data_block(at)) {
      // Newest first, so blocks taken from the never-used end go back there.
      for (auto t = taken.rbegin(); t != taken.rend(); ++t) release_data_block(t->segment, static_cast<std::int32_t>(t->block));
      write_data_file_header();
      support::fatal_error(texts::kTextDataFilesFull);
    }
    // Marked as this file's at once: a block without an owner cannot be given back.
    int buffer = 0;
    auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
    b[kOwnerByte] = e.data_file_slot;
    b[kKindByte] = kKindFileHeader;
    support::mark_block_dirty(buffer);
    taken.push_back(at);
  }
  for (std::size_t k = 0; k < taken.size(); ++k) {
    int buffer = 0;
    auto b = support::get_block(taken[k].segment, static_cast<std::int32_t>(taken[k].block), buffer);
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    const std::size_t from = kFileHeaderPieceSize * k;
    const std::size_t n = std::min(kFileHeaderPieceSize, kFileHeaderImageSize - from);
    std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin());
    // The link lies behind the 496 header bytes and does not touch them. The last block gets an
    // empty link, which ends the chain for the reader.
    store_data_pointer(b, kFhChainLink, k + 1 < taken.size() ? taken[k + 1] : DataLocation{});
    b[kOwnerByte] = e.data_file_slot;
    b[kKindByte] = kKindFileHeader;
    support::mark_block_dirty(buffer);
  }
  DataLocation first = taken.front();
  // The offset carries the layout number, which read_file_header later compares with the layout
  // byte in the block.
  first.offset = static_cast<std::uint16_t>(RecordLayout::chunked);
  // The pointer is stored after the whole chain has been filled in, so the slot does not lead to a
  // half-built header.
  store_file_header_pointer(e.data_file_slot, first);
  e.header = first;
  e.layout = RecordLayout::chunked;
  support::flush_all_blocks();
}

}  // namespace z5::datafile
