// The plain file readers behind paste from file: a whole file, a bitmap file (a Windows "BM"
// file or an older device bitmap) and a metafile (with or without its placeable header).
//
// Every size a header claims is checked against the bytes the file really has, in 64-bit
// arithmetic, and a picture's bits are capped at 64,000 bytes, as pictures are everywhere.
// The parse functions give the message that a reader shows (0 when none); the readers on a
// file handle show it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/os/files.h"

namespace z5::exchange {

inline constexpr std::uint32_t kMaxPictureBits = 64000;
inline constexpr int kMessageBadDisk = 1001;
inline constexpr int kMessageNoMemory = 1109;
inline constexpr int kMessagePictureTooBig = 4070;

struct BitmapFile {
  enum class Kind { none, dib, device };
  Kind kind = Kind::none;
  int message = 0;
  // A "BM" file: the packed device-independent bitmap behind its 14-byte file header.
  std::vector<std::uint8_t> dib;
  // An older device bitmap: its header's fields and its bits.
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  int planes = 0;
  int bits_per_pixel = 0;
  std::vector<std::uint8_t> bits;
};

struct MetafileFile {
  int message = 0;
  // The metafile picture's fields: mapping mode 0, extents 255 by 255.
  int mapping_mode = 0;
  int x_extent = 255;
  int y_extent = 255;
  std::vector<std::uint8_t> metafile;  // the metafile without a placeable header
};

BitmapFile parse_bitmap_file(std::span<const std::uint8_t> file);
MetafileFile parse_metafile(std::span<const std::uint8_t> file);

// The whole file and a NUL behind it; nothing for an empty file or a read error (1001 shown).
std::optional<std::vector<std::uint8_t>> read_whole_file(platform::DosHandle handle);
BitmapFile read_bitmap_file(platform::DosHandle handle);
MetafileFile read_metafile(platform::DosHandle handle);

}  // namespace z5::exchange
