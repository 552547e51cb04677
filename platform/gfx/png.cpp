/*
 * Encodes surfaces as PNG in memory or to a file and reads PNG files back into surfaces. For
 * memory, cairo hands over the bytes piece by piece through a callback; reading flattens
 * transparency onto white, so what comes back is opaque.
 */
#include "platform/gfx/png.h"

#include <cairo.h>

#include <algorithm>

namespace z5::platform {

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const Surface& surface) {
  std::vector<std::uint8_t> out;
  surface.flush();
  // A write that fails midway may have appended bytes already; clearing them keeps an empty result
  // as the sign of failure.
  if (cairo_surface_write_to_png_stream(surface.native(), append_bytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

bool write_png(const Surface& surface, const std::string& path) { return surface.save_png(path); }

std::unique_ptr<Surface> read_png(const std::string& path) {
  cairo_surface_t* img = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return nullptr;
  }
  const int w = cairo_image_surface_get_width(img);
  const int h = cairo_image_surface_get_height(img);
  auto out = std::make_unique<Surface>(w, h);
  const auto* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // Without an alpha channel the top byte means nothing and is not looked at.
  const bool alpha = cairo_image_surface_get_format(img) == CAIRO_FORMAT_ARGB32;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      if (alpha && (p >> 24) != 0xFF) {
        // Composite onto white so a translucent file still reads as the colour it shows.
        const unsigned a = p >> 24;
        // Cairo's colours are premultiplied by alpha, so white adds just 255 - a: half-transparent
        // red 0x80800000 gives 128 + 127 = 255 and 0 + 127 = 127, hence 0xFF7F7F.
        auto ch = [&](int shift) { return (((p >> shift) & 0xFF) + (255 - a)) & 0x1FF; };
        p = (std::min(ch(16), 255u) << 16) | (std::min(ch(8), 255u) << 8) | std::min(ch(0), 255u);
      }
      out->set_pixel(x, y, p & 0xFFFFFF);
    }
  }
  out->mark_dirty();
  cairo_surface_destroy(img);
  return out;
}

}  // namespace z5::platform
