// The two older data-file layouts, converted in place when they are opened.
//
// Version 3 (byte 465 = 0, byte 464 = 1): a header block holding 25 names of 7 bytes at
// 0-174, the FileHeader pointer of file f at 168 + 8 × f, the free-chain head at 416, ten
// 16-bit segment sizes (low byte first) at 420, ten 16-bit never-used marks at 440 and the
// free-block count at 460. Its FileHeaders pack the connected slots of indexes 2-13 in 5-bit
// fields of four words at 122-128.
//
// Marlun (byte 465 = "#"): the current header with its 32-bit numbers stored low byte first,
// byte 464 counting one higher, and a directory of 60 names of 7 bytes in one block.
//
// Both conversions prepare the new block 0 as a copy and put the old one back on any failure
// before the data file has been changed beyond it, so a refused or failed conversion leaves
// the file as it was.
#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "core/datafile/file_header.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

using Block = std::array<std::uint8_t, support::kBlockSize>;

// ---- Version 3 header ----
constexpr int kV3Files = 25;
constexpr std::size_t kV3NameSize = 7;
constexpr std::size_t kV3FileHeaderBase = 168;  // + 8 × file (1-25)
constexpr std::size_t kV3FreeHead = 416;
constexpr std::size_t kV3SegmentSizes = 420;    // ten 16-bit words, low byte first
constexpr std::size_t kV3NextNeverUsed = 440;
constexpr std::size_t kV3FreeCount = 460;
constexpr std::size_t kV3PackedConnections = 122;  // four words in the FileHeader

// ---- Marlun ----
constexpr int kMarlunNames = 60;
constexpr std::size_t kMarlunNameSize = 7;

constexpr std::size_t kHeaderBytes = 510;  // block 0 without its trailer

Block block0_copy() {
  int buffer = 0;
  const auto b = support::get_block(support::kFirstSegmentSlot, 0, buffer);
  Block out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

void put_block0(const Block& image) {
  int buffer = 0;
  auto b = support::get_block(support::kFirstSegmentSlot, 0, buffer);
  std::copy(image.begin(), image.end(), b.begin());
  support::mark_block_dirty(buffer);
}

void close_other_segments() {
  for (int n = 2; n <= kSegmentCount; ++n) support::close_file_slot(n);
}

// A name of `size` bytes ending at its first zero byte.
std::string short_name(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) {
  std::size_t n = 0;
  while (n < size && b[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// The old block 0 goes back into the cache, the further segments are closed, and the data
// file is reported as damaged.
[[noreturn]] void damaged(const Block& original) {
  put_block0(original);
  close_other_segments();
  support::fatal_error(texts::kTextBadHeaderBlock);
}

}  // namespace

bool refuse_old_mac_data_file() {
  support::show_error(texts::kTextUnconvertible);
  return false;
}

bool convert_version3_data_file(std::string_view bare_name) {
  if (!support::ask_yes_no(texts::kTextConvertVersion3, false)) return false;
  const Block original = block0_copy();
  Block b0 = original;
  std::fill_n(b0.begin(), kHeaderBytes, std::uint8_t{0});
  b0[kHeaderPointerByteOrder] = 0;
  b0[kHeaderSignature] = kSignatureCurrent;
  std::copy_n(original.begin() + kV3FreeHead, 4, b0.begin() + kHeaderFreeHead);
  std::copy_n(original.begin() + kV3FreeCount, 4, b0.begin() + kHeaderFreeCount);
  for (std::size_t n = 0; n < kSegmentCount; ++n) {
    // Segment sizes cannot be negative: the words are widened as unsigned numbers.
    put_be32(b0, kHeaderSegmentSizes + 4 * n, get_le16(original, kV3SegmentSizes + 2 * n));
    put_be32(b0, kHeaderNextNeverUsed + 4 * n, get_le16(original, kV3NextNeverUsed + 2 * n));
  }
  put_block0(b0);
  if (!open_other_segments(bare_name)) {
    put_block0(original);
    return false;
  }
  const DataFileHeader h = parse_data_file_header(b0);
  if (data_file_header_problem(h) != nullptr) damaged(original);

  // Every FileHeader the old header names must be a block of the data file, each named once,
  // before anything is written.
  std::array<DataLocation, kV3Files + 1> headers{};
  std::set<std::pair<int, std::uint32_t>> seen;
  for (int f = 1; f <= kV3Files; ++f) {
    const std::size_t at = kV3FileHeaderBase + 8 * static_cast<std::size_t>(f);
    DataLocation loc = decode_data_pointer(std::span<const std::uint8_t>(original).subspan(at).first<4>(),
                                           PointerLayout::low_byte_first);
    if (loc.empty()) continue;
    loc.offset = static_cast<std::uint16_t>(RecordLayout::chained);
    if (!is_handed_out_block(h, loc) || !seen.insert({loc.segment, loc.block}).second) damaged(original);
    headers[static_cast<std::size_t>(f)] = loc;
  }

  read_data_file_header(true);
  DataLocation directory;
  if (!allocate_data_block(directory)) {
    support::show_error(texts::kTextDataFilesFull);
    close_other_segments();
    put_block0(original);
    return false;
  }
  {
    int buffer = 0;
    auto b = support::get_block(directory.segment, static_cast<std::int32_t>(directory.block), buffer);
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    b[kOwnerByte] = kOwnerSystem;
    b[kKindByte] = kKindDirectory;
    support::write_back_block(buffer);
  }
  data_file_header().directory = directory;
  write_data_file_header();

  std::array<std::string, 60> names;
  for (int f = 1; f <= kV3Files; ++f) {
    names[static_cast<std::size_t>(f - 1)] = short_name(original, kV3NameSize * static_cast<std::size_t>(f - 1), kV3NameSize);
  }
  save_directory_names(names);

  for (int f = 1; f <= kV3Files; ++f) {
    const DataLocation& loc = headers[static_cast<std::size_t>(f)];
    store_file_header_pointer(f, loc);
    if (loc.empty()) continue;
    int buffer = 0;
    auto b = support::get_block(loc.segment, static_cast<std::int32_t>(loc.block), buffer);
    std::array<std::uint16_t, 4> packed{};
    for (std::size_t k = 0; k < packed.size(); ++k) packed[k] = get_le16(b, kV3PackedConnections + 2 * k);
    for (std::size_t k = 0; k < packed.size(); ++k) {
      for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t index = 2 + 3 * k + j;
        put_le16(b, kF0ConnectedSlot + 2 * index, static_cast<std::uint16_t>((packed[k] >> (5 * j)) & 31));
      }
    }
    support::mark_block_dirty(buffer);
  }
  write_data_file_header();
  support::flush_all_blocks();
  // The opening opens them again; a segment file still open here would refuse a second open
  // that denies writing to others.
  close_other_segments();
  return true;
}

bool convert_marlun_data_file(std::string_view bare_name) {
  if (!support::ask_yes_no(texts::kTextConvertMarlun, false)) return false;
  const Block original = block0_copy();
  Block b0 = original;
  std::uint8_t order = b0[kHeaderPointerByteOrder];
  if (order == 2) {
    order = 1;
  } else if (order == 1) {
    order = 0;
  }
  // Refused before anything is changed: block 0 stays a Marlun header.
  if (order != 0) {
    support::show_error(texts::kTextUnconvertible);
    return false;
  }
  b0[kHeaderPointerByteOrder] = order;
  b0[kHeaderSignature] = kSignatureCurrent;
  for (std::size_t n = 0; n < kSegmentCount; ++n) {
    std::reverse(b0.begin() + static_cast<std::ptrdiff_t>(kHeaderSegmentSizes + 4 * n),
                 b0.begin() + static_cast<std::ptrdiff_t>(kHeaderSegmentSizes + 4 * n + 4));
    std::reverse(b0.begin() + static_cast<std::ptrdiff_t>(kHeaderNextNeverUsed + 4 * n),
                 b0.begin() + static_cast<std::ptrdiff_t>(kHeaderNextNeverUsed + 4 * n + 4));
  }
  for (int slot = 1; slot <= kFileSlotCount; ++slot) {
    const std::size_t at = kHeaderFileHeaderBase + 4 * static_cast<std::size_t>(slot);
    DataLocation loc = decode_data_pointer(std::span<const std::uint8_t>(b0).subspan(at).first<4>(),
                                           PointerLayout::low_byte_first);
    loc.offset = 0;
    const DataPointer p = encode_data_pointer(loc, PointerLayout::low_byte_first);
    std::copy(p.begin(), p.end(), b0.begin() + static_cast<std::ptrdiff_t>(at));
  }
  put_block0(b0);
  if (!open_other_segments(bare_name)) {
    put_block0(original);
    return false;
  }
  const DataFileHeader h = parse_data_file_header(b0);
  if (data_file_header_problem(h) != nullptr || h.directory.empty()) damaged(original);
  Block directory{};
  {
    int buffer = 0;
    auto b = support::get_block(h.directory.segment, static_cast<std::int32_t>(h.directory.block), buffer);
    if (b[kOwnerByte] != kOwnerSystem || b[kKindByte] != kKindDirectory) damaged(original);
    std::copy(b.begin(), b.end(), directory.begin());
    // All 60 names lived in this one block: whatever its link bytes held leads nowhere.
    std::fill_n(b.begin() + kLinkOffset, 4, std::uint8_t{0});
    support::mark_block_dirty(buffer);
  }
  read_data_file_header(true);
  std::array<std::string, 60> names;
  for (int n = kMarlunNames; n >= 1; --n) {
    names[static_cast<std::size_t>(n - 1)] =
        short_name(directory, kMarlunNameSize * static_cast<std::size_t>(n - 1), kMarlunNameSize);
  }
  save_directory_names(names);
  write_data_file_header();
  support::flush_all_blocks();
  close_other_segments();
  return true;
}

}  // namespace z5::datafile
