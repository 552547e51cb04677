// Pictures laid out byte by byte as data files and clipboards carry them, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/support/handles.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"

namespace z5::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_le16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void put_be16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}
inline void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 16-byte prefix with the kind byte.
inline Bytes picture_prefix(int kind, std::size_t total) {
  Bytes b(total, 0);
  b[1] = static_cast<std::uint8_t>(kind);
  return b;
}

// A kind-0 picture of width × height whose black pixels are those `black` says. With
// `inclusive`, the bounds are written as bottom = height - 1 and right = width - 1.
inline Bytes shared_picture(int width, int height, const std::function<bool(int, int)>& black, bool inclusive = false) {
  const int r = 2 * ((width + 15) / 16);
  Bytes b = picture_prefix(0, 30 + static_cast<std::size_t>(r * height));
  put_be16(b, 20, r);
  put_be16(b, 26, inclusive ? height - 1 : height);
  put_be16(b, 28, inclusive ? width - 1 : width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (black(x, y)) b[30 + static_cast<std::size_t>(y * r + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return b;
}

// A one-bit device bitmap picture (kind 2): the platform's bits, 1 white, rows of whole words.
inline Bytes device_bitmap_picture(int width, int height, const std::function<bool(int, int)>& black) {
  const int r = 2 * ((width + 15) / 16);
  Bytes b = picture_prefix(2, 30 + static_cast<std::size_t>(r * height));
  put_le16(b, 18, width);
  put_le16(b, 20, height);
  put_le16(b, 22, r);
  b[24] = 1;
  b[25] = 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < r * 8; ++x)
      if (x >= width || !black(x, y)) b[30 + static_cast<std::size_t>(y * r + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return b;
}

// A 24-bit DIB picture (kind 4) from colours (0x00RRGGBB), top row first.
inline Bytes dib_picture(int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
  const int row = ((width * 24 + 31) / 32) * 4;
  Bytes b = picture_prefix(4, 16 + 40 + static_cast<std::size_t>(row * height));
  put_le32(b, 16, 40);
  put_le32(b, 20, static_cast<std::uint32_t>(width));
  put_le32(b, 24, static_cast<std::uint32_t>(height));
  put_le16(b, 28, 1);
  put_le16(b, 30, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      const std::size_t at = 56 + static_cast<std::size_t>((height - 1 - y) * row + x * 3);
      b[at] = static_cast<std::uint8_t>(c & 0xFF);
      b[at + 1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
      b[at + 2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
    }
  return b;
}

// A metafile picture (kind 3) from the bytes of a metafile and its METAFILEPICT.
inline Bytes metafile_picture(int mapping_mode, int x_extent, int y_extent, const Bytes& metafile) {
  Bytes b = picture_prefix(3, 24 + metafile.size());
  put_le16(b, 16, mapping_mode);
  put_le16(b, 18, x_extent);
  put_le16(b, 20, y_extent);
  std::copy(metafile.begin(), metafile.end(), b.begin() + 24);
  return b;
}

// A metafile of a 100 × 100 logical window with its left half's top half (0-50, 0-50) black.
inline Bytes quarter_metafile() {
  using namespace z5::platform;
  const DcHandle rec = create_metafile();
  set_window_org(rec, 0, 0);
  set_window_ext(rec, 100, 100);
  select_object(rec, get_stock_object(BLACK_BRUSH));
  select_object(rec, get_stock_object(NULL_PEN));
  rectangle(rec, 0, 0, 51, 51);
  return get_metafile_bits(close_metafile(rec));
}

// A picture block: the count word and the bytes.
inline support::Handle picture_block(const Bytes& picture) {
  const support::Handle h = support::alloc_handle(static_cast<std::int32_t>(picture.size() + 2));
  std::uint8_t* b = support::lock_handle(h);
  b[0] = static_cast<std::uint8_t>(picture.size() & 0xFF);
  b[1] = static_cast<std::uint8_t>((picture.size() >> 8) & 0xFF);
  std::copy(picture.begin(), picture.end(), b + 2);
  support::unlock_handle(h);
  return h;
}

}  // namespace z5::testing
