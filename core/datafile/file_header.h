// The FileHeader of each file stored in a data file, in its two layouts, and the description
// of a file that its file format gives.
//
// A file's header records how its records are laid out, its counters and the roots of its
// indexes. The current layout ("chunked": records in chunks of shared record blocks) keeps
// the header in a chain of up to five blocks, 496 header bytes each; the older layout
// ("chained": fixed-length records in a chain of the file's own blocks) keeps it in one block.
//
// In memory a header is always a 2,288-byte image in which the field descriptors sit behind
// room for 25 index descriptors (offset 248), whatever the number of indexes; on disk they
// follow the last index descriptor.
//
// The layout byte of a FileHeader has nothing to do with the pointer byte order of the data
// file (PointerLayout): a data file of either pointer order may hold headers of either layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/data_pointer.h"

namespace z5::datafile {

// How a file's records are stored.
enum class RecordLayout : std::uint8_t {
  chained = 0,  // fixed-length records in a chain of the file's own blocks (converted files)
  chunked = 1,  // records in chunks of shared record blocks
};

inline constexpr std::size_t kFileHeaderImageSize = 2288;
inline constexpr std::size_t kFileHeaderPieceSize = 496;
inline constexpr int kMaxFileHeaderBlocks = 5;
inline constexpr int kMaxIndexes = 25;
inline constexpr int kMaxConnections = 12;
inline constexpr int kMaxHeaderFields = 255;
inline constexpr int kMaxFileNumber = 99;
inline constexpr std::uint16_t kVariableOffset = 65535;
inline constexpr std::uint16_t kPictureMaximum = 64000;
inline constexpr int kMaxKeyLength = 75;
// A file name in the directory blocks: a length byte and the name.
inline constexpr std::size_t kDirectoryNameSize = 16;

using FileHeaderImage = std::array<std::uint8_t, kFileHeaderImageSize>;

// ---- Chunked layout (numbers big-endian) ----
inline constexpr std::size_t kFhSlot = 0;
inline constexpr std::size_t kFhLayout = 1;
inline constexpr std::size_t kFhGeneration = 2;
inline constexpr std::size_t kFhFieldCount = 3;
inline constexpr std::size_t kFhIndexCount = 4;
inline constexpr std::size_t kFhConnectionCount = 5;
inline constexpr std::size_t kFhMinimumLength = 8;
inline constexpr std::size_t kFhLongestLength = 12;
inline constexpr std::size_t kFhFixedLength = 16;
inline constexpr std::size_t kFhRecordCount = 20;
inline constexpr std::size_t kFhBlocksOwned = 24;
inline constexpr std::size_t kFhLastSequence = 28;
inline constexpr std::size_t kFhTotalBytes = 32;
inline constexpr std::size_t kFhIndexDescriptors = 48;  // + 8 × (index − 1)
inline constexpr std::size_t kFhDescriptorSize = 8;
// Where the field descriptors sit in an image.
inline constexpr std::size_t kFhImageFields = kFhIndexDescriptors + kFhDescriptorSize * kMaxIndexes;  // 248
// Header chain blocks: the link to the next block and the trailer.
inline constexpr std::size_t kFhChainLink = 506;

// ---- Chained layout (16-bit counts low byte first, 32-bit numbers big-endian) ----
inline constexpr std::size_t kF0HeaderSize = 472;
inline constexpr std::size_t kF0FieldCount = 2;
inline constexpr std::size_t kF0RecordLength = 4;
inline constexpr std::size_t kF0RecordCount = 6;
inline constexpr std::size_t kF0BlocksOwned = 10;
inline constexpr std::size_t kF0LastSequence = 14;
inline constexpr std::size_t kF0FirstBlock = 18;
inline constexpr std::size_t kF0AppendPosition = 22;
inline constexpr std::size_t kF0LastBlock = 26;
inline constexpr std::size_t kF0DeletedList = 30;
inline constexpr std::size_t kF0Roots = 30;            // + 4 × index (1-13)
inline constexpr std::size_t kF0IndexFieldOffset = 82;  // + 2 × index (2-13)
inline constexpr std::size_t kF0KeyLength = 108;       // + index (2-13)
inline constexpr std::size_t kF0ConnectedSlot = 126;   // + 2 × index (2-13), signed
inline constexpr std::size_t kF0FieldOffsets = 152;    // + 2 × field (1-120)
inline constexpr std::size_t kF0FieldTypes = 394;      // 4 bits per field
inline constexpr int kF0MaxIndexes = 13;
inline constexpr int kF0MaxFields = 120;

inline std::uint16_t get_le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The 4-bit type code of field j (1-120) of a chained-layout header: field j at bit 4 × (j − 1)
// of the little-endian 16-bit words from offset 394, so field 1 is the low half of byte 394.
std::uint8_t chained_field_type_code(std::span<const std::uint8_t> header, int field);
void set_chained_field_type_code(std::span<std::uint8_t> header, int field, std::uint8_t code);

// ---- The file format's description of a file ----

struct FormatField {
  std::uint8_t type = 0;      // field-type code
  std::uint8_t decimals = 0;  // byte 1: decimals, or the subtype of a short number
  std::uint16_t length = 0;
  std::uint8_t flags = 0;       // byte 4: bit 0 = indexed
  std::uint8_t key_length = 0;  // byte 5: key length of an indexed variable-length field
  bool indexed() const { return (flags & 1) != 0; }
};

struct FileFormatInfo {
  std::uint16_t mode = 0;                              // the word at offset 26
  std::array<std::uint8_t, kMaxConnections> connections{};  // connected file numbers, 0 none
  std::vector<FormatField> fields;
};

// File format layout: field count at 24, mode at 26, the 12 connections at 32-43, field j
// (from 1) as a 10-byte descriptor at 38 + 10 × j; all numbers low byte first.
inline constexpr std::size_t kFmtFieldCount = 24;
inline constexpr std::size_t kFmtMode = 26;
inline constexpr std::size_t kFmtConnections = 32;
inline constexpr std::size_t kFmtFieldBase = 38;
inline constexpr std::size_t kFmtFieldSize = 10;

// Reads the description from a format image. Fields beyond 255 are not kept (a header holds no
// more). A field table that does not lie inside the format is fatal 1056.
FileFormatInfo parse_file_format(std::span<const std::uint8_t> image);
// The description of file `file` from its format in the application file (fatal 1056 when it
// has none or it is not a file format).
FileFormatInfo load_file_format_info(int file);

// How a field of the format is kept in a record of the chunked layout.
struct StoredField {
  std::uint8_t type = 0;   // stored type
  std::uint8_t byte1 = 0;  // subtype or decimals
  std::uint16_t length = 0;
  std::uint16_t size = 0;  // bytes in the fixed part; 0 for a variable-length field
  bool variable() const { return size == 0; }
};
StoredField stored_field_form(const FormatField& field);
// The bytes a fixed field of a stored type takes in the record.
std::uint16_t stored_type_size(std::uint8_t stored_type);
bool is_variable_stored_type(std::uint8_t stored_type);
// The key length of an indexed field: its size, or for a variable-length field byte 5 of its
// descriptor when above 0, else its length; at most 75.
int field_key_length(const FormatField& field);

// Number of blocks a chunked header of that many indexes and fields takes.
constexpr int header_block_count(int indexes, int fields) {
  return (48 + 8 * indexes + 8 * fields + 495) / 496;
}

// Builds a chunked-layout image from a description: `connection_slots` holds, in connection
// order, the DataFileSlot of each connection that leads to a bound file (one index each).
// Indexed fields get indexes while fewer than 25 exist. The slot byte is left 0.
void build_header_image_from(const FileFormatInfo& format, std::span<const std::uint8_t> connection_slots,
                             FileHeaderImage& image);

// Moves the field descriptors of a chunked image between their stored place (behind the last
// index descriptor) and the image's place (offset 248).
void pack_field_descriptors(FileHeaderImage& image);
void unpack_field_descriptors(FileHeaderImage& image);

// What is wrong with a header image (image form), or nullptr: counts out of range, index
// descriptors that do not fit their kind, fields overlapping or outside the fixed part.
const char* file_header_problem(const FileHeaderImage& image);

// ---- The header in the data file ----

// Reads the header of file `file` (1-99) from its header location into `image` (image form).
// A first block whose slot or layout does not match the location, a chain block that is not
// this file's header block, or a header whose counts do not fit is fatal 1029.
void read_file_header(int file, FileHeaderImage& image);
// Finds the file in the data file or gives it a slot, and stores a new header built from its
// file format unless one already exists. `image` receives the image that was built. Runs
// under the DataFileSemaphore (the caller holds it). No block: fatal 1009.
void write_file_header(int file, FileHeaderImage& image);
// The image of file `file` built from its file format (connected files without a slot are
// found in the directory or given one while the data files are open).
void build_file_header_image(int file, FileHeaderImage& image);
// The first empty entry of the FileNameDirectory takes `name` (shown form): returns the slot.
// No empty entry: fatal 1016.
int new_file_slot(std::string_view name);
// The slot whose directory name shows as `name`, 0 when none.
int find_file_slot(std::string_view name);

// The 60 names of the FileNameDirectory in their stored form (entry 0 = slot 1).
std::array<std::string, 60> load_directory_names();
void save_directory_names(const std::array<std::string, 60>& names);

}  // namespace z5::datafile
