#include "shell/controls/metafile_player.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/controls/pictures.h"

namespace z5::controls {

namespace p = platform;

namespace {

int le16s(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | b[at + 1] << 8));
}

// Extents and origins are 16-bit on the device; sizes computed in 64 bits are brought into
// that range rather than wrapped.
int clamp16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32767, 32767)); }

bool scalable(int mapping_mode) { return mapping_mode == p::MM_ISOTROPIC || mapping_mode == p::MM_ANISOTROPIC; }

struct DeviceMetrics {
  long long horz_res, horz_size, vert_res, vert_size;
};

DeviceMetrics metrics_of(p::DcHandle dc) {
  // A device that reports no physical size would divide by zero below.
  return {std::max(1, p::get_device_caps(dc, p::HORZRES)), std::max(1, p::get_device_caps(dc, p::HORZSIZE)),
          std::max(1, p::get_device_caps(dc, p::VERTRES)), std::max(1, p::get_device_caps(dc, p::VERTSIZE))};
}

// A positive pair of extents in 0.01 mm as device pixels.
p::Size natural_pixels(const DeviceMetrics& m, const MetafilePict& mf) {
  return {clamp16(mf.x_extent * m.horz_res / m.horz_size / 100), clamp16(mf.y_extent * m.vert_res / m.vert_size / 100)};
}

// Extents that are only an aspect ratio: both negative. A negative x extent beside a y extent
// that is not negative gives no ratio (it would divide by zero), so it gives no size.
bool aspect_only(const MetafilePict& mf) { return mf.x_extent < 0 && mf.y_extent < 0; }

// The largest picture of the extents' aspect ratio that fits a `width` by `height` area.
p::Size aspect_fit(const DeviceMetrics& m, const MetafilePict& mf, int width, int height) {
  const long long ax = -static_cast<long long>(mf.x_extent), ay = -static_cast<long long>(mf.y_extent);
  const long long a = width * m.horz_size * 100 / m.horz_res / ax;
  const long long b = height * m.vert_size * 100 / m.vert_res / ay;
  const long long s = std::min(a, b);
  return {clamp16(ax * m.horz_res * s / m.horz_size / 100), clamp16(ay * m.vert_res * s / m.vert_size / 100)};
}

}  // namespace

void metafile_from_picture(std::span<const std::uint8_t> picture, MetafilePict& out) {
  out = {};
  if (picture.size() < kMetafileBits) return;
  out.mapping_mode = le16s(picture, 16) & 0xFFFF;
  out.x_extent = le16s(picture, 18);
  out.y_extent = le16s(picture, 20);
  // set_metafile_bits checks the header and every record against the bytes before it keeps them.
  out.metafile = p::set_metafile_bits(picture.subspan(kMetafileBits));
}

void play_metafile_picture(p::DcHandle dc, const MetafilePict& mf, const p::Rect& rectangle, int alignment,
                           int horizontal_position, int vertical_position, int scaling_mode) {
  if (!mf.metafile || !p::is_dc(dc)) return;
  p::save_dc(dc);
  if (const p::GdiHandle clip = p::create_rect_rgn_indirect(rectangle)) {
    p::select_clip_rgn(dc, clip);
    p::delete_object(clip);
  }
  const bool natural_x = (scaling_mode & kNaturalWidth) != 0, natural_y = (scaling_mode & kNaturalHeight) != 0;
  p::Point destination = rectangle.top_left();
  // Only the destination's position follows the fitting: a picture larger than the rectangle
  // is drawn from the rectangle's edge, whatever the alignment, and clipped.
  const auto fit = [&](p::Size natural) {
    if (natural_x) destination.x += fit_axis(natural.cx, rectangle.width(), alignment).destination_offset;
    if (natural_y) destination.y += fit_axis(natural.cy, rectangle.height(), alignment).destination_offset;
  };
  if (scalable(mf.mapping_mode)) {
    const DeviceMetrics m = metrics_of(dc);
    if (mf.x_extent == 0 || scaling_mode == 0 || (mf.x_extent < 0 && !aspect_only(mf)) ||
        (mf.x_extent > 0 && mf.y_extent <= 0)) {
      p::set_map_mode(dc, mf.mapping_mode);
      p::set_viewport_ext(dc, rectangle.width(), rectangle.height());
    } else if (mf.x_extent > 0) {
      const p::Size natural = natural_pixels(m, mf);
      fit(natural);
      p::set_map_mode(dc, mf.mapping_mode);
      p::set_viewport_ext(dc, natural.cx, natural.cy);
    } else {
      const p::Size fitted = aspect_fit(m, mf, rectangle.width(), rectangle.height());
      p::set_map_mode(dc, mf.mapping_mode);
      p::set_viewport_ext(dc, fitted.cx, fitted.cy);
    }
    if (scaling_mode != 0) {
      const p::Size now = p::get_viewport_ext(dc);
      p::set_viewport_ext(dc, natural_x ? now.cx : rectangle.width(), natural_y ? now.cy : rectangle.height());
    }
  } else {
    if (mf.x_extent > 0) fit({mf.x_extent, mf.y_extent});
    p::set_map_mode(dc, mf.mapping_mode);
  }
  p::set_viewport_org(dc, clamp16(static_cast<long long>(destination.x) - horizontal_position),
                      clamp16(static_cast<long long>(destination.y) - vertical_position));
  p::play_metafile(dc, mf.metafile);
  p::restore_dc(dc, -1);
}

std::optional<p::Size> metafile_natural_size(p::DcHandle dc, const MetafilePict& mf) {
  if (mf.x_extent <= 0 || mf.y_extent <= 0) return std::nullopt;
  if (scalable(mf.mapping_mode)) return natural_pixels(metrics_of(dc), mf);
  return p::Size{mf.x_extent, mf.y_extent};
}

p::Size monochrome_size_of_metafile(p::DcHandle dc, const MetafilePict& mf) {
  constexpr int default_side = 252;  // the whole part of the square root of the pixel limit
  long long x = default_side, y = default_side;
  if (scalable(mf.mapping_mode)) {
    const DeviceMetrics m = metrics_of(dc);
    if (mf.x_extent > 0 && mf.y_extent > 0) {
      const p::Size s = natural_pixels(m, mf);
      x = s.cx;
      y = s.cy;
    } else if (aspect_only(mf)) {
      const p::Size s = aspect_fit(m, mf, default_side, default_side);
      x = s.cx;
      y = s.cy;
    }
  } else if (mf.x_extent > 0) {
    const int saved = p::save_dc(dc);
    p::set_map_mode(dc, mf.mapping_mode);
    p::Point points[2] = {{mf.x_extent, 0}, {mf.y_extent, 0}};
    p::lp_to_dp(dc, points);
    p::restore_dc(dc, saved);
    x = std::abs(points[0].x);
    y = std::abs(points[1].x);
  }
  x = std::max<long long>(x, 1);
  y = std::max<long long>(y, 1);
  if (x * y > kSharedPictureLimit) {
    // Scaled once in floating point; the rounding that could leave the product a hair over
    // the limit is taken off one pixel at a time, so this always ends.
    const double q = std::sqrt(static_cast<double>(x) * static_cast<double>(y) / kSharedPictureLimit);
    x = std::max<long long>(1, static_cast<long long>(static_cast<double>(x) / q));
    y = std::max<long long>(1, static_cast<long long>(static_cast<double>(y) / q));
    while (x * y > kSharedPictureLimit) (x >= y ? x : y) -= 1;
  }
  const auto row_bytes = [](long long width) { return 2 * ((width + 15) / 16); };
  while (row_bytes(x) * y > kSharedPictureLimit && x > 16) x -= 16;
  // A picture so tall that even 16 columns pass the limit loses rows instead of going negative.
  if (row_bytes(x) * y > kSharedPictureLimit) y = kSharedPictureLimit / row_bytes(x);
  return {static_cast<int>(x), static_cast<int>(y)};
}

bool read_metafile_pict(support::Handle handle, MetafilePict& out) {
  out = {};
  if (!handle || p::global_size(handle) < kMetafilePictBytes) return false;
  const std::uint8_t* b = support::lock_handle(handle);
  if (!b) return false;
  const std::span<const std::uint8_t> bytes(b, kMetafilePictBytes);
  out.mapping_mode = le16s(bytes, 0) & 0xFFFF;
  out.x_extent = le16s(bytes, 2);
  out.y_extent = le16s(bytes, 4);
  out.metafile = static_cast<p::MetafileHandle>(le16s(bytes, 6) & 0xFFFF);
  support::unlock_handle(handle);
  return true;
}

bool write_metafile_pict(support::Handle handle, const MetafilePict& mf) {
  if (!handle || p::global_size(handle) < kMetafilePictBytes) return false;
  std::uint8_t* b = support::lock_handle(handle);
  if (!b) return false;
  const int words[4] = {mf.mapping_mode, mf.x_extent, mf.y_extent, mf.metafile};
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    b[2 * i + 1] = static_cast<std::uint8_t>((words[i] >> 8) & 0xFF);
  }
  support::unlock_handle(handle);
  return true;
}

void free_metafile_picture(support::Handle& handle) {
  if (!handle) return;
  MetafilePict mf;
  if (read_metafile_pict(handle, mf) && mf.metafile) p::delete_metafile(mf.metafile);
  support::free_handle(handle, true);
}

}  // namespace z5::controls
