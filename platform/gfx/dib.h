// Device-independent bitmaps: the packed form (a BITMAPINFOHEADER of 40 bytes or a
// BITMAPCOREHEADER of 12, the colour table, the bits, rows bottom-up and padded to 4 bytes)
// that metafiles, the clipboard and stored pictures carry. Every size is checked against the
// data before a byte of the bits is read; RLE compression is not supported and is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gfx/surface.h"

namespace z5::platform {

inline constexpr int BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2;
// The largest DIB accepted, in pixels (keeps a lying header from asking for gigabytes).
inline constexpr long long max_dib_pixels = 16LL * 1024 * 1024;

struct DibHeader {
  int header_size = 40;  // 40 (BITMAPINFOHEADER) or 12 (BITMAPCOREHEADER)
  int width = 0;
  int height = 0;  // > 0; rows are stored bottom-up
  int planes = 1;
  int bit_count = 0;  // 1, 4, 8 or 24
  int compression = BI_RGB;
  std::uint32_t size_image = 0;
  int x_pels_per_meter = 0;
  int y_pels_per_meter = 0;
  int colors_used = 0;
  int colors_important = 0;
};

struct Dib {
  DibHeader header;
  std::vector<Rgb> colors;  // the colour table, resolved
  std::vector<Rgb> pixels;  // width × height, top row first
  // Whether this is a two-colour DIB whose table is black and white, which becomes a mono bitmap.
  bool mono = false;
  std::size_t packed_size = 0;  // bytes of the packed DIB that were used
};

// The 20 colours of the default palette, for DIB_PAL_COLORS tables.
Rgb default_palette_color(int index);

// Parses a packed DIB; std::nullopt (with `why` set when given) for a malformed one: short
// data, a bad header size, planes other than 1, an unknown bit count, compression, a size over
// max_dib_pixels, a colour table or bits running past the end. `pal_colors` reads the table as
// 16-bit indexes into the default palette.
std::optional<Dib> parse_dib(std::span<const std::uint8_t> packed, bool pal_colors = false, std::string* why = nullptr);
// The number of bytes a packed DIB says it has (header + table + bits), 0 when malformed.
std::size_t packed_dib_size(std::span<const std::uint8_t> packed, bool pal_colors = false);
// The pixels of `surface` (its `area`) as a packed DIB with a BITMAPINFOHEADER and 1, 4, 8
// or 24 bits a pixel. 1 bit: white pixels are 1, the rest 0, table black and white; 4 and 8:
// the nearest colour of the 16 VGA colours (8 bits: of a 6 × 6 × 6 cube plus the 16).
std::vector<std::uint8_t> encode_dib(const Surface& surface, const Rect& area, int bit_count);
// A packed DIB from a ".BMP" file image (it strips the 14-byte file header); nullopt when not one.
std::optional<std::vector<std::uint8_t>> bmp_file_to_packed_dib(std::span<const std::uint8_t> file);

}  // namespace z5::platform
