/*
 * Checks, measures, draws and converts pictures held as bytes with a kind byte at offset 1: shared
 * one-bit pictures, device bitmaps, metafiles and DIBs. Drawing and measuring first pass the bytes
 * through check_picture, and the per-kind code then relies on the lengths it has proved. The
 * bitmap kinds all become a GDI bitmap that draw_bitmap places with fit_axis, while metafiles go
 * to the metafile player. Conversion draws the picture into a one-bit bitmap and swaps the
 * caller's block for a new shared picture only once that is complete. GDI objects live in scope
 * guards, so early returns release them.
 */
#include "shell/controls/pictures.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/gfx/dib.h"
#include "platform/gfx/metafile.h"
#include "shell/controls/drawing.h"
#include "shell/controls/metafile_player.h"

namespace z5::controls {

namespace p = platform;

namespace {

// The three readers do no bounds check, so a caller tests the span's length before using them.
// Shared picture headers hold their words high byte first, device bitmap and metafile records low
// byte first.
int be16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
int be16s(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int16_t>(be16(b, at)); }
int le16s(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | b[at + 1] << 8));
}
void put_be16(std::uint8_t* b, int v) {
  b[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  b[1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Bytes in a one-bit row padded to whole 16-bit words: 16 pixels take 2 bytes, 17 pixels take 2 *
// (32 / 16) = 4.
constexpr long row_bytes_for(long width) { return 2 * ((width + 15) / 16); }

PictureCheck damaged(int kind, std::string why) { return {PictureState::damaged, kind, std::move(why)}; }

// A device bitmap's record (the platform's BITMAP, words low byte first) at `at`: the width,
// height and pixel format drawing reads, and the bytes its bits take.
struct BitmapRecord {
  int width = 0, height = 0, planes = 0, bits_pixel = 0;
  std::size_t bits_bytes = 0;
};

// Returns the reason for a refusal and no value on success, so a caller's `if
// (read_bitmap_record(...))` is the failure branch. The fields of `r` may be partly filled after a
// refusal and mean nothing then.
std::optional<std::string> read_bitmap_record(std::span<const std::uint8_t> b, std::size_t at, BitmapRecord& r) {
  if (b.size() < at + 14) return "bitmap record cut short";
  r.width = le16s(b, at + 2);
  r.height = le16s(b, at + 4);
  r.planes = b[at + 8];
  r.bits_pixel = b[at + 9];
  if (r.width <= 0 || r.height <= 0) return "width or height not positive";
  // Planes times bits per plane gives the colour depth, so four planes of one bit count as 4 bits
  // a pixel just as one plane of four does.
  const int total = r.planes * r.bits_pixel;
  if (total != 1 && total != 4 && total != 8 && total != 24 && total != 32) return "unknown pixel format";
  // Each row is a whole number of 16-bit words, as CreateBitmap takes them.
  const auto row = static_cast<std::size_t>(((static_cast<long>(r.width) * total + 15) / 16) * 2);
  // For example 3 pixels of 24 bits are 72 bits, (72 + 15) / 16 = 5 words, so 10 bytes a row. The
  // record's own row length at offset 6 is not consulted.
  r.bits_bytes = row * static_cast<std::size_t>(r.height);
  // The subtraction cannot wrap because the first test has shown that the 14 record bytes are
  // there.
  if (b.size() - (at + 14) < r.bits_bytes) return "bits run past the data";
  return std::nullopt;
}

struct SharedLayout {
  SharedPictureHeader header;
  int width = 0, height = 0;  // drawn
  int rows = 0;               // rows of the bitmap read
};

// Follows read_bitmap_record's convention: a reason means refusal, no value means the layout can
// be used. An empty picture (zero width or height) passes here and is stopped later, by the row
// test in read_shared_picture or the size test in draw_bitmap.
std::optional<std::string> read_shared_layout(std::span<const std::uint8_t> b, SharedLayout& l) {
  if (b.size() < kSharedPictureBits) return "shared picture header cut short";
  SharedPictureHeader& h = l.header;
  h.reserved = static_cast<std::uint32_t>(be16(b, 16)) << 16 | static_cast<std::uint32_t>(be16(b, 18));
  h.row_bytes = be16(b, 20);
  h.top = be16s(b, 22);
  h.left = be16s(b, 24);
  h.bottom = be16s(b, 26);
  h.right = be16s(b, 28);
  if (h.row_bytes == 0 || h.row_bytes % 2 != 0) return "row bytes not a positive even count";
  if (h.bottom < h.top || h.right < h.left) return "negative width or height";
  l.width = h.right - h.left;
  l.height = h.bottom - h.top;
  // Without this test the drawn width could reach past the right edge of the bitmap, which is
  // row_bytes * 8 pixels wide.
  if (l.width > h.row_bytes * 8) return "wider than its rows";
  const long rows_held = static_cast<long>((b.size() - kSharedPictureBits) / static_cast<std::size_t>(h.row_bytes));
  if (rows_held < l.height) return "rows run past the data";
  // Pictures written with inclusive bounds hold one row more than they show; those written
  // with exclusive bounds hold exactly the rows they show. Either way only rows there are.
  l.rows = static_cast<int>(std::min<long>(rows_held, static_cast<long>(l.height) + 1));
  return std::nullopt;
}

// Selects `bitmap` into a new memory DC compatible with `like`; the DC goes with the object.
class MemoryDc {
 public:
  // With no bitmap this is a plain memory DC, as render_to_monochrome uses for measuring. With a
  // bitmap that cannot be selected the DC is dropped at once, so a true object has its bitmap in
  // place. Passing 0 for `like` makes a DC compatible with the screen.
  MemoryDc(DcHandle like, GdiHandle bitmap) : dc_(p::create_compatible_dc(like)) {
    if (dc_ && bitmap) old_ = p::select_object(dc_, bitmap);
    if (dc_ && bitmap && !old_) {
      p::delete_dc(dc_);
      dc_ = 0;
    }
  }
  ~MemoryDc() {
    if (!dc_) return;
    // GDI does not delete a bitmap that is still selected, so the earlier one goes back first. For
    // the same reason a MemoryDc must be declared after the OwnedObject whose bitmap it holds: it
    // is then destroyed before it.
    if (old_) p::select_object(dc_, old_);
    p::delete_dc(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  DcHandle get() const { return dc_; }
  explicit operator bool() const { return dc_ != 0; }

 private:
  DcHandle dc_ = 0;
  GdiHandle old_ = 0;
};

// Deletes a bitmap (or any object) at the end of a scope unless it is released to a caller.
class OwnedObject {
 public:
  explicit OwnedObject(GdiHandle h) : h_(h) {}
  ~OwnedObject() {
    if (h_) p::delete_object(h_);
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  GdiHandle get() const { return h_; }
  GdiHandle release() { return std::exchange(h_, 0); }
  explicit operator bool() const { return h_ != 0; }

 private:
  GdiHandle h_;
};

// Draws a bitmap of w × h pixels into the rectangle, natural size or stretched per axis.
void draw_bitmap(DcHandle dc, const Rect& rectangle, GdiHandle bitmap, int w, int h, std::uint16_t colour_word,
                 int alignment, int horizontal_position, int vertical_position, int scaling_mode) {
  if (w <= 0 || h <= 0) return;
  const Size display = display_pixels_per_inch();
  // Both resolutions act as divisors or factors below; the lower bound of 1 keeps a device that
  // reports 0 from causing a division by zero.
  const long long target_x = std::max(1, p::get_device_caps(dc, p::LOGPIXELSX));
  const long long target_y = std::max(1, p::get_device_caps(dc, p::LOGPIXELSY));
  const bool natural_x = (scaling_mode & kNaturalWidth) != 0, natural_y = (scaling_mode & kNaturalHeight) != 0;
  struct Axis {
    long long dest_pos, dest_size, src_pos, src_size;
  };
  // Works out one axis. Natural size fits the picture in target pixels, then turns the source part
  // back into bitmap pixels. A 200 pixel bitmap, display 96 and target 192 per inch, becomes 400
  // target pixels; centred in a 300 pixel rectangle it gets source offset 50 and size 300, which
  // is bitmap pixels 25 to 175. A stretched axis ignores the alignment and maps the whole bitmap
  // onto the whole rectangle.
  const auto place = [&](bool natural, int bitmap_size, int rect_pos, int rect_size, long long target,
                         long long reference) {
    if (!natural) return Axis{rect_pos, rect_size, 0, bitmap_size};
    // On the target the picture keeps its size in inches.
    const auto size = static_cast<int>(std::min<long long>(bitmap_size * target / reference, 1 << 30));
    const AxisFit f = fit_axis(size, rect_size, alignment);
    return Axis{rect_pos + f.destination_offset, f.destination_size, f.source_offset * reference / target,
                f.source_size * reference / target};
  };
  const Axis x = place(natural_x, w, rectangle.left, rectangle.width(), target_x, display.cx);
  const Axis y = place(natural_y, h, rectangle.top, rectangle.height(), target_y, display.cy);
  const MemoryDc source(dc, bitmap);
  if (!source) return;
  // The colours and stretch mode set below belong to the caller's DC, so they are saved here and
  // put back after the blit.
  const int saved = p::save_dc(dc);
  // When a one-bit bitmap is copied to a colour device, GDI paints its 0 bits in the text colour
  // and its 1 bits in the background colour. That is how the colour word reaches such pictures;
  // bitmaps with colours of their own are not affected.
  p::set_text_color(dc, colour_of_number(colour_word));
  p::set_bk_color(dc, application_colour(colour_word));
  p::set_stretch_blt_mode(dc, p::COLORONCOLOR);
  // The scroll positions are added to the source position in bitmap pixels, after the resolution
  // conversion, and the 64-bit results are limited so that the narrowing to int cannot overflow.
  const auto i = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -(1 << 30), 1 << 30)); };
  p::stretch_blt(dc, i(x.dest_pos), i(y.dest_pos), i(x.dest_size), i(y.dest_size), source.get(),
                 i(x.src_pos + horizontal_position), i(y.src_pos + vertical_position), i(x.src_size), i(y.src_size),
                 p::SRCCOPY);
  p::restore_dc(dc, saved);
}

// The bits follow the 14-byte record directly. Returns 0 for a refused record; otherwise the
// caller owns the bitmap and has `r` to tell its size.
GdiHandle device_bitmap_at(std::span<const std::uint8_t> b, std::size_t at, BitmapRecord& r) {
  if (read_bitmap_record(b, at, r)) return 0;
  return p::create_bitmap(r.width, r.height, r.planes, r.bits_pixel, b.subspan(at + 14, r.bits_bytes));
}

// The shared picture's block: the count, the kind byte, the header words high byte first and
// the rows of the one-bit bitmap (whose 1 bits are the black pixels here). Exclusive bounds:
// the picture shows every row and column it stores.
bool store_shared_picture(support::Handle& picture, GdiHandle mono, int width, int height) {
  const long rb = row_bytes_for(width);
  const long n = static_cast<long>(kSharedPictureBits) + rb * height;
  support::Handle block = support::alloc_handle(-static_cast<std::int32_t>(n + 2));
  if (!block) return false;
  std::uint8_t* b = support::lock_handle(block);
  if (!b) {
    support::free_handle(block, true);
    return false;
  }
  // The count is low byte first, unlike the header words, and leaves out its own two bytes: n
  // counts the header and the rows.
  b[0] = static_cast<std::uint8_t>(n & 0xFF);
  b[1] = static_cast<std::uint8_t>(n >> 8);
  std::uint8_t* data = b + 2;
  data[1] = kSharedPicture;
  // Top and left are not written here; the height and width go in as bottom and right, which makes
  // the picture's origin 0, 0.
  put_be16(data + 20, static_cast<int>(rb));
  put_be16(data + 26, height);
  put_be16(data + 28, width);
  p::get_bitmap_bits(mono, std::span<std::uint8_t>(data + kSharedPictureBits, static_cast<std::size_t>(rb * height)));
  support::unlock_handle(block);
  support::free_handle(picture, true);
  picture = block;
  return true;
}

// The one-bit bitmap for a source bitmap: its background (white) pixels 0, all others 1.
bool convert_bitmap(support::Handle& picture, GdiHandle source, int width, int height) {
  if (row_bytes_for(width) * height > kSharedPictureLimit) return false;
  // The bitmap is widened to whole words, so 20 pixels make 32 columns and its rows have the 4
  // bytes that store_shared_picture expects.
  const OwnedObject mono(p::create_bitmap(static_cast<int>(row_bytes_for(width) * 8), height, 1, 1));
  if (!mono) return false;
  {
    const MemoryDc from(0, source), to(0, mono.get());
    if (!from || !to) return false;
    // Copying colour to one bit gives 1 where a pixel equals the source DC's background colour,
    // white by default, and 0 elsewhere. The inverting copy turns that round, so white becomes 0
    // and the rest 1.
    p::bit_blt(to.get(), 0, 0, width, height, from.get(), 0, 0, p::NOTSRCCOPY);
  }
  return store_shared_picture(picture, mono.get(), width, height);
}

bool render_to_monochrome(support::Handle& picture, std::span<const std::uint8_t> bytes) {
  MetafilePict mf;
  metafile_from_picture(bytes, mf);
  if (!mf.metafile) return false;
  // Deletes the metafile on every way out, including the early returns below. It must outlive both
  // the measuring and the playing.
  struct MetafileGuard {
    p::MetafileHandle h;
    ~MetafileGuard() { p::delete_metafile(h); }
  } guard{mf.metafile};
  Size size;
  {
    const MemoryDc probe(0, 0);
    if (!probe) return false;
    size = monochrome_size_of_metafile(probe.get(), mf);
  }
  const int columns = static_cast<int>(row_bytes_for(size.cx) * 8);
  const OwnedObject mono(p::create_bitmap(columns, size.cy, 1, 1));
  if (!mono) return false;
  {
    const MemoryDc dc(0, mono.get());
    if (!dc) return false;
    // A metafile need not paint its whole area, so the bitmap starts white. After playing, the
    // inversion makes black pixels 1 and untouched ones 0, the padding columns included.
    p::pat_blt(dc.get(), 0, 0, columns, size.cy, p::WHITENESS);
    play_metafile_picture(dc.get(), mf, Rect{0, 0, size.cx, size.cy}, 0, 0, 0, 0);
    p::pat_blt(dc.get(), 0, 0, columns, size.cy, p::DSTINVERT);
  }
  return store_shared_picture(picture, mono.get(), size.cx, size.cy);
}

}  // namespace

// Places a picture along one axis. A smaller picture moves within the rectangle: 40 in 100 gets
// destination offset 30 centred or 60 at the end. A picture as large or larger fills the rectangle
// and the alignment picks the part shown: 100 in 40 gets source offset 30 centred or 60 at the
// end. Destination and source sizes are equal either way, so nothing is scaled here.
AxisFit fit_axis(int picture_size, int rectangle_size, int alignment) {
  AxisFit f;
  if (picture_size < rectangle_size) {
    f.destination_size = picture_size;
    f.source_size = picture_size;
    if (alignment == kAlignEnd) f.destination_offset = rectangle_size - picture_size;
    if (alignment == kAlignCentre) f.destination_offset = (rectangle_size - picture_size) / 2;
  } else {
    f.destination_size = rectangle_size;
    f.source_size = rectangle_size;
    if (alignment == kAlignEnd) f.source_offset = picture_size - rectangle_size;
    if (alignment == kAlignCentre) f.source_offset = (picture_size - rectangle_size) / 2;
  }
  return f;
}

Size display_pixels_per_inch() {
  const DcHandle screen = p::create_screen_info_dc();
  // 96 is used when no screen DC can be had. draw_bitmap divides by these values, so they are
  // never below 1.
  Size s{96, 96};
  if (screen) {
    s = {std::max(1, p::get_device_caps(screen, p::LOGPIXELSX)), std::max(1, p::get_device_caps(screen, p::LOGPIXELSY))};
    p::delete_dc(screen);
  }
  return s;
}

// Separates bytes that are too short or of a kind not handled here (nothing to draw) from a known
// kind whose contents do not hold together (damaged, with a reason). The kind is -1 when there is
// not even a kind byte to report.
PictureCheck check_picture(std::span<const std::uint8_t> b) {
  if (b.size() < kShortestPicture) return {PictureState::nothing_to_draw, b.size() >= 2 ? b[1] : -1, {}};
  const int kind = b[1];
  switch (kind) {
    case kSharedPicture: {
      SharedLayout l;
      if (auto why = read_shared_layout(b, l)) return damaged(kind, *why);
      break;
    }
    case kDeviceBitmapPicture: {
      BitmapRecord r;
      if (auto why = read_bitmap_record(b, kPicturePrefixBytes, r)) return damaged(kind, *why);
      break;
    }
    case kMetafilePicture: {
      if (b.size() < kMetafileBits) return damaged(kind, "metafile record cut short");
      std::string why;
      if (!p::check_metafile(b.subspan(kMetafileBits), &why)) return damaged(kind, "metafile: " + why);
      break;
    }
    case kDibPicture: {
      std::string why;
      if (!p::parse_dib(b.subspan(kPicturePrefixBytes), false, &why)) return damaged(kind, "DIB: " + why);
      break;
    }
    default: return {PictureState::nothing_to_draw, kind, {}};
  }
  return {PictureState::drawable, kind, {}};
}

std::span<const std::uint8_t> picture_block_bytes(support::Handle block) {
  if (!block) return {};
  const std::uint32_t size = p::global_size(block);
  const std::uint8_t* b = support::lock_handle(block);
  if (!b) return {};
  // A block's bytes stay where they are until it is resized or freed, so the span outlives
  // the lock; callers read it before they replace the block.
  support::unlock_handle(block);
  if (size < 2) return {};
  // The count may be smaller than the block: 28 in a block of 32 bytes gives a span of 28, and the
  // last two bytes are left out. A count larger than what the block holds gives an empty span, not
  // a shortened one.
  const std::uint32_t n = static_cast<std::uint32_t>(b[0] | b[1] << 8);
  if (n > size - 2) return {};
  return {b + 2, n};
}

std::optional<Size> picture_size(std::span<const std::uint8_t> b) {
  const PictureCheck c = check_picture(b);
  if (c.state != PictureState::drawable) return std::nullopt;
  switch (c.kind) {
    case kSharedPicture: {
      // The layout is read a second time just for its numbers; check_picture has already accepted
      // the same bytes, so the result needs no test.
      SharedLayout l;
      read_shared_layout(b, l);
      return Size{l.width, l.height};
    }
    case kDeviceBitmapPicture: {
      BitmapRecord r;
      read_bitmap_record(b, kPicturePrefixBytes, r);
      return Size{r.width, r.height};
    }
    case kDibPicture: {
      const auto dib = p::parse_dib(b.subspan(kPicturePrefixBytes));
      return Size{dib->header.width, dib->header.height};
    }
    case kMetafilePicture: {
      MetafilePict mf;
      // The mask undoes the sign extension, leaving a mapping mode from 0 to 65535, while the
      // extents keep their sign.
      mf.mapping_mode = le16s(b, 16) & 0xFFFF;
      mf.x_extent = le16s(b, 18);
      mf.y_extent = le16s(b, 20);
      const DcHandle screen = p::create_screen_info_dc();
      auto size = metafile_natural_size(screen, mf);
      p::delete_dc(screen);
      return size;
    }
    default: return std::nullopt;
  }
}

// Returns a bitmap the caller must delete, or 0 with `header` left zeroed. The bitmap covers the
// padded rows and perhaps one extra row, so its size is not the picture's; the bounds in `header`
// give that.
GdiHandle read_shared_picture(SharedPictureHeader& header, std::span<const std::uint8_t> b) {
  header = {};
  if (b.size() < kShortestPicture || b[1] != kSharedPicture) return 0;
  SharedLayout l;
  if (read_shared_layout(b, l) || l.rows <= 0) return 0;
  header = l.header;
  const int columns = l.header.row_bytes * 8;
  const auto bytes = static_cast<std::size_t>(l.header.row_bytes) * static_cast<std::size_t>(l.rows);
  const GdiHandle bitmap = p::create_bitmap(columns, l.rows, 1, 1, b.subspan(kSharedPictureBits, bytes));
  if (!bitmap) return 0;
  // A set bit is black in the picture but white in a platform bitmap.
  const MemoryDc dc(0, bitmap);
  // After the inversion black pixels are 0 bits, which draw_bitmap's copy paints in the text
  // colour.
  if (dc) p::pat_blt(dc.get(), 0, 0, columns, l.rows, p::DSTINVERT);
  return bitmap;
}

void draw_picture(DcHandle dc, const Rect& rectangle, std::span<const std::uint8_t> b, std::uint16_t colour_word,
                  int alignment, int horizontal_position, int vertical_position, int scaling_mode) {
  const PictureCheck c = check_picture(b);
  if (c.state != PictureState::drawable) return;
  switch (c.kind) {
    case kSharedPicture: {
      SharedPictureHeader h;
      const OwnedObject bitmap(read_shared_picture(h, b));
      if (bitmap)
        draw_bitmap(dc, rectangle, bitmap.get(), h.right - h.left, h.bottom - h.top, colour_word, alignment,
                    horizontal_position, vertical_position, scaling_mode);
      break;
    }
    case kDeviceBitmapPicture: {
      BitmapRecord r;
      const OwnedObject bitmap(device_bitmap_at(b, kPicturePrefixBytes, r));
      if (bitmap)
        draw_bitmap(dc, rectangle, bitmap.get(), r.width, r.height, colour_word, alignment, horizontal_position,
                    vertical_position, scaling_mode);
      break;
    }
    case kMetafilePicture: {
      MetafilePict mf;
      metafile_from_picture(b, mf);
      if (!mf.metafile) break;
      play_metafile_picture(dc, mf, rectangle, alignment, horizontal_position, vertical_position, scaling_mode);
      p::delete_metafile(mf.metafile);
      break;
    }
    case kDibPicture: {
      const OwnedObject bitmap(dib_to_bitmap(b.subspan(kPicturePrefixBytes)));
      // The size is asked of the finished bitmap instead of being taken from the DIB header.
      const auto info = bitmap ? p::get_bitmap_info(bitmap.get()) : std::nullopt;
      if (info)
        draw_bitmap(dc, rectangle, bitmap.get(), info->width, info->height, colour_word, alignment,
                    horizontal_position, vertical_position, scaling_mode);
      break;
    }
    default: break;
  }
}

void draw_bitmap_stretched(DcHandle dc, const Rect& rectangle, std::span<const std::uint8_t> value) {
  BitmapRecord r;
  // Here the value begins with the bitmap record itself, at offset 0, without the prefix that
  // picture bytes carry. The whole bitmap is stretched over the rectangle, with no alignment or
  // scrolling.
  const OwnedObject bitmap(device_bitmap_at(value, 0, r));
  if (!bitmap) return;
  const MemoryDc source(dc, bitmap.get());
  if (!source) return;
  p::stretch_blt(dc, rectangle.left, rectangle.top, rectangle.width(), rectangle.height(), source.get(), 0, 0, r.width,
                 r.height, p::SRCCOPY);
}

// True only when `picture` has been replaced by a new shared picture. A picture that is shared
// already falls to the default case and returns false, as does any failure, and the caller's block
// then stays as it was.
bool convert_to_shared_picture(support::Handle& picture, bool shared_pictures) {
  if (!picture || !shared_pictures) return false;
  // This span points into the block being converted. It stays good through the drawing because
  // store_shared_picture frees the old block last; nothing may read it after that.
  const std::span<const std::uint8_t> b = picture_block_bytes(picture);
  const PictureCheck c = check_picture(b);
  if (c.state != PictureState::drawable) return false;
  switch (c.kind) {
    case kDeviceBitmapPicture: {
      BitmapRecord r;
      if (read_bitmap_record(b, kPicturePrefixBytes, r)) return false;
      // convert_bitmap makes the same test, but doing it here avoids building a source bitmap that
      // would be refused.
      if (row_bytes_for(r.width) * r.height > kSharedPictureLimit) return false;
      const OwnedObject source(device_bitmap_at(b, kPicturePrefixBytes, r));
      return source && convert_bitmap(picture, source.get(), r.width, r.height);
    }
    case kDibPicture: {
      const OwnedObject source(dib_to_bitmap(b.subspan(kPicturePrefixBytes)));
      const auto info = source ? p::get_bitmap_info(source.get()) : std::nullopt;
      return info && convert_bitmap(picture, source.get(), info->width, info->height);
    }
    case kMetafilePicture: return render_to_monochrome(picture, b);
    default: return false;
  }
}

// Writes the packed DIB behind the first `offset` bytes of the block, which are the caller's to
// fill, and returns the total size including them. An existing block is resized, a null one
// allocated. On failure it returns 0 and the block passed in is freed, so the caller must not go
// on using its contents.
std::uint32_t bitmap_to_dib(GdiHandle bitmap, support::Handle& block, std::uint32_t offset) {
  const auto fail = [&]() -> std::uint32_t {
    support::free_handle(block, true);
    return 0;
  };
  if (!bitmap) return fail();
  const auto info = p::get_bitmap_info(bitmap);
  if (!info) return fail();
  const int bits = info->planes * info->bits_pixel;
  // Depths of 1, 4 and 8 bits are kept with their colour tables; any other depth is written as 24
  // bits.
  std::vector<std::uint8_t> packed = p::get_dibits(0, bitmap, bits == 1 || bits == 4 || bits == 8 ? bits : 24);
  if (packed.size() < 40) return fail();
  // No resolution is claimed: the picture's size in inches is the display's.
  std::fill(packed.begin() + 24, packed.begin() + 32, std::uint8_t{0});
  const std::uint64_t total = std::uint64_t{offset} + packed.size();
  // The allocation calls take a signed 32-bit size, so the total is summed in 64 bits and limited
  // before it is narrowed.
  if (total > 0x7FFFFFFF) return fail();
  const auto size = static_cast<std::int32_t>(total);
  const support::Handle resized = block ? support::realloc_handle(block, -size) : support::alloc_handle(-size);
  // `block` still holds the old handle when resizing fails, so fail() frees that one.
  if (!resized) return fail();
  block = resized;
  std::uint8_t* b = support::lock_handle(block);
  if (!b) return fail();
  std::copy(packed.begin(), packed.end(), b + offset);
  support::unlock_handle(block);
  return static_cast<std::uint32_t>(total);
}

GdiHandle dib_to_bitmap(std::span<const std::uint8_t> packed_dib) {
  if (packed_dib.empty()) return 0;
  return p::create_dibitmap(0, packed_dib);
}

// Counts colour table entries, not bytes. The 12-byte core header has its bit count at offset 10
// and no count of colours used; longer headers have them at 14 and 32. A non-zero used count wins
// at any depth: 8 bits with 20 used gives 20, with 0 used 256. A header too short for its form
// gives 0.
std::uint32_t dib_colour_table_size(std::span<const std::uint8_t> header) {
  if (header.size() < 4) return 0;
  const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  int bit_count = 0;
  if (size == 12) {
    if (header.size() < 12) return 0;
    bit_count = header[10] | header[11] << 8;
  } else {
    if (header.size() < 40) return 0;
    const std::uint32_t used =
        header[32] | header[33] << 8 | header[34] << 16 | static_cast<std::uint32_t>(header[35]) << 24;
    if (used != 0) return used;
    bit_count = header[14] | header[15] << 8;
  }
  switch (bit_count) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

std::uint32_t dib_colour_table_bytes(std::span<const std::uint8_t> header) {
  const std::uint64_t entries = dib_colour_table_size(header);
  const bool core = header.size() >= 4 && header[0] == 12 && header[1] == 0 && header[2] == 0 && header[3] == 0;
  // Core header entries take 3 bytes, the others 4, so 16 colours need 48 or 64 bytes. The product
  // is formed in 64 bits because the used count comes straight from the data: 0x40000000 entries
  // of 4 bytes would wrap to 0 and are capped instead.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(entries * (core ? 3 : 4), 0xFFFFFFFF));
}

}  // namespace z5::controls
