/*
 * Converts between packed bitmap bytes and arrays of colours, in both directions. Reading goes
 * through one validation step that works out where the colour table and rows lie and checks them
 * against the data; both the size query and the parser rely on it before touching pixels. Writing
 * builds a 40-byte header, a table chosen by bit depth and then the rows. Rows are stored
 * bottom-up but handled top row first in memory, so both directions flip the row index. Colours
 * are held with red in the high byte and stored blue first.
 */
#include "platform/gfx/dib.h"

#include <array>
#include <cstring>

namespace z5::platform {

namespace {

// The caller must have checked that four bytes exist at this position; the span's index operator
// makes no bounds check of its own.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

constexpr std::array<Rgb, 20> palette20 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                           0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                                           0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// These are the default palette's entries without its numbers 8 to 11: the first eight match, and
// entries 8 to 15 here are 12 to 19 there.
constexpr std::array<Rgb, 16> vga16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                       0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Offsets are in bytes from the start of the packed header, and the total covers header, table and
// padded rows. The contents are to be used only after layout() has returned true.
struct Layout {
  DibHeader h;
  std::size_t table_entries = 0;
  std::size_t entry_size = 4;
  std::size_t bits_offset = 0;
  std::size_t row_bytes = 0;
  std::size_t total = 0;
};

// Each header field is read only after the length check that covers it. The pixel limit is applied
// before the sizes are computed, and the two length checks at the end let the parser index the
// table and rows without checks of its own.
bool layout(std::span<const std::uint8_t> b, bool pal, Layout& l, std::string* why) {
  if (b.size() < 4) return fail(why, "shorter than a header size");
  const std::uint32_t hs = le32(b, 0);
  DibHeader& h = l.h;
  if (hs == 12) {
    if (b.size() < 12) return fail(why, "core header cut short");
    h.header_size = 12;
    h.width = le16(b, 4);
    h.height = le16(b, 6);
    h.planes = le16(b, 8);
    h.bit_count = le16(b, 10);
    // This header has no colour count, so colors_used stays 0 and the full table for the bit count
    // is assumed below. Its entries are three bytes, without the fourth padding byte of the larger
    // header.
    l.entry_size = pal ? 2 : 3;
  } else if (hs >= 40 && hs <= 1024) {
    if (b.size() < hs) return fail(why, "info header cut short");
    h.header_size = static_cast<int>(hs);
    const auto w = static_cast<std::int32_t>(le32(b, 4));
    const auto ht = static_cast<std::int32_t>(le32(b, 8));
    // Sizes are signed in this header, and a negative height, which marks top-down rows, is
    // refused here. The row flip in the parser relies on that.
    if (w <= 0 || ht <= 0) return fail(why, "width or height not positive");
    h.width = w;
    h.height = ht;
    h.planes = le16(b, 12);
    h.bit_count = le16(b, 14);
    h.compression = static_cast<int>(le32(b, 16));
    h.size_image = le32(b, 20);
    h.x_pels_per_meter = static_cast<int>(le32(b, 24));
    h.y_pels_per_meter = static_cast<int>(le32(b, 28));
    const std::uint32_t used = le32(b, 32);
    const std::uint32_t important = le32(b, 36);
    if (used > 256 || important > 256) return fail(why, "colour count too large");
    h.colors_used = static_cast<int>(used);
    h.colors_important = static_cast<int>(important);
    l.entry_size = pal ? 2 : 4;
  } else {
    return fail(why, "unknown header size");
  }
  if (h.planes != 1) return fail(why, "planes other than 1");
  if (h.bit_count != 1 && h.bit_count != 4 && h.bit_count != 8 && h.bit_count != 24)
    return fail(why, "unsupported bit count");
  if (h.compression != BI_RGB) return fail(why, "compressed bits");
  // Only the short header can still bring a zero here, its sizes being unsigned 16-bit values.
  if (h.width <= 0 || h.height <= 0) return fail(why, "width or height not positive");
  // The product is formed in 64 bits so that it cannot overflow. An image of 4096 by 4096 is
  // exactly at the limit and passes.
  if (static_cast<long long>(h.width) * h.height > max_dib_pixels) return fail(why, "too many pixels");
  if (h.bit_count <= 8) {
    const std::size_t full = std::size_t{1} << h.bit_count;
    // A count of 0 stands for the full table: 2, 16 or 256 entries.
    l.table_entries = h.colors_used ? static_cast<std::size_t>(h.colors_used) : full;
    if (l.table_entries > full) return fail(why, "colour table larger than the bit count allows");
  } else {
    // A 24-bit image needs no table, but one may be present, and its entries must be counted to
    // find where the bits begin.
    l.table_entries = static_cast<std::size_t>(h.colors_used);
  }
  l.bits_offset = static_cast<std::size_t>(h.header_size) + l.table_entries * l.entry_size;
  // Rows are rounded up to whole 32-bit units. Ten pixels of 24 bits are 240 bits; (240 + 31) / 32
  // gives 8 units, or 32 bytes, of which the last 2 are padding.
  l.row_bytes = ((static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.bit_count) + 31) / 32) * 4;
  l.total = l.bits_offset + l.row_bytes * static_cast<std::size_t>(h.height);
  if (b.size() < l.bits_offset) return fail(why, "colour table runs past the data");
  if (b.size() < l.total) return fail(why, "bits run past the data");
  return true;
}

}  // namespace

Rgb default_palette_color(int index) {
  return index >= 0 && index < 20 ? palette20[static_cast<std::size_t>(index)] : 0;
}

std::size_t packed_dib_size(std::span<const std::uint8_t> packed, bool pal_colors) {
  Layout l;
  return layout(packed, pal_colors, l, nullptr) ? l.total : 0;
}

std::optional<Dib> parse_dib(std::span<const std::uint8_t> b, bool pal, std::string* why) {
  Layout l;
  if (!layout(b, pal, l, why)) return std::nullopt;
  Dib d;
  d.header = l.h;
  d.packed_size = l.total;
  for (std::size_t i = 0; i < l.table_entries; ++i) {
    const std::size_t at = static_cast<std::size_t>(l.h.header_size) + i * l.entry_size;
    if (pal)
      d.colors.push_back(default_palette_color(le16(b, at)));
    else
      d.colors.push_back(static_cast<Rgb>(b[at + 2] << 16 | b[at + 1] << 8 | b[at]));
  }
  // Either order of black and white counts, but both entries must be present and exact.
  d.mono = l.h.bit_count == 1 && d.colors.size() == 2 &&
           ((d.colors[0] == 0 && d.colors[1] == 0xFFFFFF) || (d.colors[0] == 0xFFFFFF && d.colors[1] == 0));
  const int w = l.h.width, h = l.h.height;
  d.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    // Stored rows run bottom-up, so in an image 3 rows high, y = 0 reads stored row 2.
    const std::size_t row = l.bits_offset + l.row_bytes * static_cast<std::size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      Rgb p = 0;
      const auto ux = static_cast<std::size_t>(x);
      // A table may be shorter than the bit count allows, so a pixel can hold an index past its
      // end; such a pixel becomes black.
      auto index = [&](std::size_t i) { return i < d.colors.size() ? d.colors[i] : Rgb{0}; };
      switch (l.h.bit_count) {
        // The leftmost pixel is in the highest bit: x = 10 reads byte 1 with a shift of 5. With 4
        // bits, even x takes the high half of the byte.
        case 1: p = index((b[row + ux / 8] >> (7 - ux % 8)) & 1); break;
        case 4: p = index((b[row + ux / 2] >> (ux % 2 ? 0 : 4)) & 0xF); break;
        case 8: p = index(b[row + ux]); break;
        default: p = static_cast<Rgb>(b[row + ux * 3 + 2] << 16 | b[row + ux * 3 + 1] << 8 | b[row + ux * 3]); break;
      }
      d.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + ux] = p;
    }
  }
  return d;
}

namespace {
// Compares squared distances over red, green and blue. Only a strictly smaller distance replaces
// the best, so the lowest index wins a tie, and an exact match ends the search.
int nearest(const std::vector<Rgb>& table, Rgb p) {
  int best = 0;
  long bd = -1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Rgb c = table[i];
    const long dr = static_cast<long>(p >> 16 & 0xFF) - static_cast<long>(c >> 16 & 0xFF);
    const long dg = static_cast<long>(p >> 8 & 0xFF) - static_cast<long>(c >> 8 & 0xFF);
    const long db = static_cast<long>(p & 0xFF) - static_cast<long>(c & 0xFF);
    const long dd = dr * dr + dg * dg + db * db;
    if (bd < 0 || dd < bd) bd = dd, best = static_cast<int>(i);
    if (dd == 0) break;
  }
  return best;
}
}  // namespace

// The bit count must be 1, 4, 8 or 24, since the last branch of the pixel loop writes three bytes
// a pixel into rows sized from it. An empty area is treated as one pixel in each empty direction.
std::vector<std::uint8_t> encode_dib(const Surface& s, const Rect& area_in, int bits) {
  const Rect area = area_in;
  const int w = std::max(area.width(), 1), h = std::max(area.height(), 1);
  std::vector<Rgb> table;
  if (bits == 1) table = {0x000000, 0xFFFFFF};
  if (bits == 4) table.assign(vga16.begin(), vga16.end());
  if (bits == 8) {
    table.assign(vga16.begin(), vga16.end());
    // Each channel has six steps of 51, so i = 37 gives 0x330033 and i = 215 gives white. With the
    // 16 colours before them this makes 232 entries; black fills the rest and is never chosen,
    // because entry 0 is black too.
    for (int i = 0; i < 216; ++i)
      table.push_back(static_cast<Rgb>((i / 36 * 51) << 16 | ((i / 6) % 6 * 51) << 8 | (i % 6 * 51)));
    table.resize(256, 0);
  }
  const std::size_t row_bytes = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  put32(out, static_cast<std::uint32_t>(h));
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(bits));
  put32(out, BI_RGB);
  put32(out, static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(h)));
  put32(out, 3780);  // 96 dpi
  put32(out, 3780);
  // A zero colour count means a full table, which matches the 2, 16 or 256 entries written below;
  // for 24 bits it means none.
  put32(out, 0);
  put32(out, 0);
  for (Rgb c : table) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8 & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 16 & 0xFF));
    out.push_back(0);
  }
  const std::size_t bits_at = out.size();
  // The rows start as zeros, which the 1-bit and 4-bit branches need because they OR pixels into
  // shared bytes. It also clears the padding.
  out.resize(bits_at + row_bytes * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out.data() + bits_at + row_bytes * static_cast<std::size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const Rgb p = s.pixel(area.left + x, area.top + y);
      const auto ux = static_cast<std::size_t>(x);
      switch (bits) {
        case 1:
          if (p == 0xFFFFFF) row[ux / 8] |= static_cast<std::uint8_t>(0x80 >> (ux % 8));
          break;
        case 4: row[ux / 2] |= static_cast<std::uint8_t>(nearest(table, p) << (ux % 2 ? 0 : 4)); break;
        case 8: row[ux] = static_cast<std::uint8_t>(nearest(table, p)); break;
        default:
          row[ux * 3] = static_cast<std::uint8_t>(p & 0xFF);
          row[ux * 3 + 1] = static_cast<std::uint8_t>(p >> 8 & 0xFF);
          row[ux * 3 + 2] = static_cast<std::uint8_t>(p >> 16 & 0xFF);
      }
    }
  }
  return out;
}

// Only the signature of the file header is examined; the length comes from the bitmap header after
// it. Bytes beyond that length are dropped, and a malformed bitmap gives nullopt.
std::optional<std::vector<std::uint8_t>> bmp_file_to_packed_dib(std::span<const std::uint8_t> file) {
  if (file.size() < 14 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  auto rest = file.subspan(14);
  const std::size_t n = packed_dib_size(rest);
  if (n == 0) return std::nullopt;
  return std::vector<std::uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace z5::platform
