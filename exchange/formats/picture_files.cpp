/*
 * Reads a file through its handle and cuts it down to the picture data that can be pasted. The
 * work is split in two: whole() fetches the bytes, and the parse functions judge them without
 * touching a file or showing anything. The readers join both steps and put up the box. A result
 * whose message is not 0 holds no picture data, though a refused device bitmap may already have
 * its header fields filled.
 */
#include "exchange/formats/picture_files.h"

#include "core/support/dos_files.h"
#include "core/support/messages.h"

namespace z5::exchange {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kDeviceHeader = 16;
constexpr std::size_t kPlaceableHeader = 22;
// The smallest metafile header: type, header size, version, size, objects, largest record,
// parameters.
constexpr std::size_t kMetafileHeader = 18;

// Does no range check; callers compare the file's size with the header they are about to read
// first.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// The bitmap-info header sizes the DIB readers know.
bool known_info_header(std::uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// The whole file read from its start; nothing on a read error.
std::optional<std::vector<std::uint8_t>> whole(platform::DosHandle handle) {
  const std::int32_t size = support::file_size(handle);
  if (size <= 0 || support::seek_dos_file(handle, 0) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::int32_t count = size;
  if (support::read_file_huge(handle, bytes, count) < 0) return std::nullopt;
  // The read reports how many bytes it got, so a file that gave fewer than its size yields a
  // shorter block, not a padded one.
  bytes.resize(static_cast<std::size_t>(count));
  return bytes;
}

}  // namespace

BitmapFile parse_bitmap_file(std::span<const std::uint8_t> file) {
  BitmapFile out;
  if (file.size() < 2) {
    out.message = kMessageBadDisk;
    return out;
  }
  if (file[0] == 'B' && file[1] == 'M') {
    // Four bytes behind the file header are needed to read the info header's own size at offset
    // 14.
    if (file.size() < kFileHeader + 4) {
      out.message = kMessageBadDisk;
      return out;
    }
    // The header's own size (bytes 2-5) may lie; the bytes really there decide, and the
    // claim may only be smaller where a writer padded the file.
    const std::uint64_t claimed = le32(file, 2);
    const std::uint64_t real = file.size();
    // A claim counts from 26 bytes up and below the real size. For a file of 1000 bytes a claim of
    // 900 gives 886 bytes of bitmap, while a claim of 0 or 5000 gives 986.
    const std::uint64_t size = (claimed >= kFileHeader + 12 && claimed < real ? claimed : real) - kFileHeader;
    if (size > kMaxPictureBits) {
      out.message = kMessagePictureTooBig;
      return out;
    }
    const std::uint32_t info = le32(file, kFileHeader);
    if (!known_info_header(info) || info > size) {
      out.message = kMessageBadDisk;
      return out;
    }
    out.kind = BitmapFile::Kind::dib;
    out.dib.assign(file.begin() + kFileHeader, file.begin() + static_cast<std::ptrdiff_t>(kFileHeader + size));
    return out;
  }
  // Whatever does not start with "BM" is taken for a device bitmap, so its header fields alone
  // decide below.
  if (file.size() < kDeviceHeader) {
    out.message = kMessageBadDisk;
    return out;
  }
  out.width = static_cast<int>(le16(file, 4));
  out.height = static_cast<int>(le16(file, 6));
  out.bytes_per_row = static_cast<int>(le16(file, 8));
  out.planes = file[10];
  out.bits_per_pixel = file[11];
  const std::uint64_t bits = std::uint64_t(out.bytes_per_row) * std::uint64_t(out.height) * std::uint64_t(out.planes);
  // The size is judged before the file's length, so a huge picture is told as too big, not as a
  // bad file.
  if (bits > kMaxPictureBits) {
    out.message = kMessagePictureTooBig;
    return out;
  }
  // Each row must hold its pixels, and the file its rows.
  const bool rows_hold = std::uint64_t(out.bytes_per_row) * 8 >= std::uint64_t(out.width) * out.bits_per_pixel;
  // A row may be padded but not short: 100 pixels of 1 bit fit in 13 bytes (104 bits) and not in
  // 12 (96 bits).
  if (out.planes == 0 || out.bits_per_pixel == 0 || out.width == 0 || out.height == 0 || !rows_hold ||
      file.size() - kDeviceHeader < bits) {
    out.message = kMessageBadDisk;
    return out;
  }
  out.kind = BitmapFile::Kind::device;
  out.bits.assign(file.begin() + kDeviceHeader, file.begin() + static_cast<std::ptrdiff_t>(kDeviceHeader + bits));
  return out;
}

MetafileFile parse_metafile(std::span<const std::uint8_t> file) {
  MetafileFile out;
  std::size_t start = 0;
  // The top bit of each byte is ignored, so D7 CD C6 9A matches. The file must then have at least
  // 22 + 18 = 40 bytes, without the mark 18.
  if (file.size() >= 4 && (file[0] & 0x7F) == 0x57 && (file[1] & 0x7F) == 0x4D && (file[2] & 0x7F) == 0x46 &&
      (file[3] & 0x7F) == 0x1A)
    start = kPlaceableHeader;
  if (file.size() < start + kMetafileHeader) {
    out.message = kMessageBadDisk;
    return out;
  }
  out.metafile.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(platform::DosHandle handle) {
  const std::int32_t size = support::file_size(handle);
  // Left before whole(), which answers an empty file and a read error alike, so that an empty file
  // shows no box.
  if (size <= 0) return std::nullopt;
  auto bytes = whole(handle);
  if (!bytes) {
    support::warning_box(kMessageBadDisk);
    return std::nullopt;
  }
  // The block is thus one byte longer than the file, which a caller that uses its size must allow
  // for.
  bytes->push_back(0);
  return bytes;
}

BitmapFile read_bitmap_file(platform::DosHandle handle) {
  auto bytes = whole(handle);
  BitmapFile out;
  if (!bytes) {
    out.message = kMessageBadDisk;
  } else {
    out = parse_bitmap_file(*bytes);
  }
  if (out.message != 0) support::warning_box(out.message);
  return out;
}

MetafileFile read_metafile(platform::DosHandle handle) {
  auto bytes = whole(handle);
  MetafileFile out;
  if (!bytes) {
    out.message = kMessageBadDisk;
  } else {
    out = parse_metafile(*bytes);
  }
  if (out.message != 0) support::warning_box(out.message);
  return out;
}

}  // namespace z5::exchange
