// The header block of a data file (block 0 of segment 1) and the trailers of all other blocks.
//
// Numbers in the header are big-endian; pointers are DataPointers in the file's own pointer
// layout (byte 464). The engine keeps one copy of the header fields it works with in memory
// and writes them back through the block cache; the bytes it does not use are never touched,
// so whatever the maintenance tools keep there survives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/datafile/data_pointer.h"

namespace z5::datafile {

// ---- Header block offsets ----
inline constexpr std::size_t kHeaderDirectory = 0;        // pointer: first FileNameDirectory block
inline constexpr std::size_t kHeaderFreeHead = 4;         // pointer: head of the free-block chain
inline constexpr std::size_t kHeaderFreeCount = 8;        // free chain + never-used blocks
inline constexpr std::size_t kHeaderWorkstation = 12;     // pointer: WorkstationBlock
inline constexpr std::size_t kHeaderSegmentSizes = 16;    // 10 × 32 bits, segments 1-10
inline constexpr std::size_t kHeaderNextNeverUsed = 80;   // 10 × 32 bits, segments 1-10
inline constexpr std::size_t kHeaderFileHeaderBase = 140; // + 4 × slot (1-60): FileHeader pointers
inline constexpr std::size_t kHeaderRecordBlockCount = 400;
inline constexpr std::size_t kHeaderClassHeads = 404;     // 15 pointers, classes 1-15 (400 + 4 × class)
inline constexpr std::size_t kHeaderClassHeadsSize = 60;
inline constexpr std::size_t kHeaderPointerByteOrder = 464;
inline constexpr std::size_t kHeaderSignature = 465;
inline constexpr std::size_t kHeaderCharMap = 468;        // pointer: character-map block

inline constexpr std::uint8_t kSignatureCurrent = '$';
inline constexpr std::uint8_t kSignatureMarlun = '#';
inline constexpr int kFileSlotCount = 60;

// ---- Block trailers ----
inline constexpr std::size_t kLinkOffset = 506;  // next block of a chained block
inline constexpr std::size_t kOwnerByte = 510;
inline constexpr std::size_t kKindByte = 511;

inline constexpr std::uint8_t kOwnerFree = 0;
inline constexpr std::uint8_t kOwnerSystem = 255;       // directory, workstation and map blocks
inline constexpr std::uint8_t kOwnerRecordBlock = 128;
inline constexpr std::uint8_t kKindFree = 0;
inline constexpr std::uint8_t kKindDirectory = 254;
inline constexpr std::uint8_t kKindWorkstation = 253;
inline constexpr std::uint8_t kKindCharMap = 252;
inline constexpr std::uint8_t kKindFileHeader = 255;    // owner = the file slot
inline constexpr std::uint8_t kKindRecordChain = 0;     // owner = the file slot (older layout)

// The segments' addressing limit: block numbers have 19 bits.
inline constexpr std::int32_t kMaxSegmentBlocks = 524'288;

// The header fields the engine keeps in memory.
struct DataFileHeader {
  std::uint8_t pointer_byte_order = 0;  // byte 464 as stored: 0 low byte first, else high byte first
  DataLocation directory;
  DataLocation free_head;
  std::int32_t free_count = 0;
  DataLocation workstation_block;
  std::array<std::int32_t, kSegmentCount> segment_size{};     // index 0 = segment 1
  std::array<std::int32_t, kSegmentCount> next_never_used{};  // index 0 = segment 1
  std::int32_t record_block_count = 0;
  std::array<std::uint8_t, kHeaderClassHeadsSize> class_heads{};  // exactly as stored

  PointerLayout pointer_layout() const {
    return pointer_byte_order == 0 ? PointerLayout::low_byte_first : PointerLayout::high_byte_first;
  }
  std::int32_t size_of(int segment) const { return segment_size[static_cast<std::size_t>(segment - 1)]; }
  std::int32_t never_used_of(int segment) const { return next_never_used[static_cast<std::size_t>(segment - 1)]; }
};

// Decoding and storing the kept fields of a header block image (pure; the pointers in the
// image's own pointer layout). Storing writes only the kept fields.
DataFileHeader parse_data_file_header(std::span<const std::uint8_t> block);
void store_data_file_header(const DataFileHeader& header, std::span<std::uint8_t> block);

// What is wrong with a header's block accounting, or nullptr when it is sound: every segment
// size lies in 0-524,288, every never-used mark in 0 up to its size, segment 1 holds at least
// the header block itself, and the directory and workstation pointers are empty or name a
// handed-out block. The free-chain head is the allocator's to check (a bad one is 1032).
const char* data_file_header_problem(const DataFileHeader& header);
// Whether `location` names a block of the data file that has been handed out (below its
// segment's never-used mark), other than the header block itself.
bool is_handed_out_block(const DataFileHeader& header, const DataLocation& location);

// The engine's copy of the header of the open data file.
DataFileHeader& data_file_header();

// With `reread` set, reads block 0 (FileSlot 1) through the block cache and refreshes the copy,
// taking the pointer layout from byte 464. A header whose accounting is unsound is fatal
// 1029, "Data damaged (bad header block)". Callers pass the multi-user flag.
void read_data_file_header(bool reread);
// Reads block 0 again without holding the semaphore: the copy is replaced only by a sound
// header (a block caught while another workstation writes it is left for the next read).
// True when replaced.
bool refresh_data_file_header();
// Writes the copy into block 0 and marks it dirty; the cache writes it later.
void write_data_file_header();

// The FileHeader pointer of a file slot (1-60) and the character-map pointer; these live only
// in block 0. Storing marks block 0 dirty.
DataLocation read_file_header_pointer(int slot);
void store_file_header_pointer(int slot, const DataLocation& location);
DataLocation read_char_map_pointer();
void store_char_map_pointer(const DataLocation& location);

// The engine's header-changed flag: set when block accounting changed without the header
// being written; the running record or index operation writes the header at its end.
bool header_changed();
void set_header_changed(bool changed);

}  // namespace z5::datafile
