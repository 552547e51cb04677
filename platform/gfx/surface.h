// Pixel surfaces: the screen every window is drawn into, and the pixels of colour bitmaps and
// memory DCs. Pixels are 32-bit ARGB (0xAARRGGBB in a native-endian word, alpha always 0xFF
// on the screen), rows `stride()` bytes apart, as a cairo image surface holds them, so cairo
// can draw into a surface and the raster operations can work on its words directly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/gfx/rect.h"

typedef struct _cairo_surface cairo_surface_t;

namespace z5::platform {

// 0x00RRGGBB, the form a pixel is read and written in here (GDI's COLORREF is 0x00BBGGRR; see
// gdi.h for the conversions).
using Rgb = std::uint32_t;

class Surface {
 public:
  // A surface of width × height pixels (each at least 1), filled with `fill`.
  Surface(int width, int height, Rgb fill = 0xFFFFFF);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  Surface(Surface&& other) noexcept;
  Surface& operator=(Surface&& other) noexcept;

  int width() const { return width_; }
  int height() const { return height_; }
  Rect bounds() const { return {0, 0, width_, height_}; }
  int stride() const;  // bytes between rows

  // A pixel; outside the surface it reads 0 and writing does nothing.
  Rgb pixel(int x, int y) const;
  void set_pixel(int x, int y, Rgb rgb);
  // One row of ARGB words (y must be inside).
  std::span<std::uint32_t> row(int y);
  std::span<const std::uint32_t> row(int y) const;
  // Fills the part of `r` inside the surface.
  void fill(const Rect& r, Rgb rgb);
  // Copies pixels between surfaces (or within one, overlapping allowed); clipped to both.
  void copy_from(const Surface& src, const Rect& src_rect, Point dest);

  // Writes the surface as a PNG file; false when the file cannot be written.
  bool save_png(const std::string& path) const;

  // The cairo surface behind it (for the drawing layer; flushed and marked dirty by it).
  cairo_surface_t* native() const { return surface_; }
  // Must be called after writing words directly, before cairo draws again.
  void mark_dirty();
  void flush() const;

 private:
  int width_ = 0;
  int height_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

// The screen: one surface all windows are drawn into. Default 1024 × 768; a setting changes
// it (a new size replaces the surface, white). The reference stays valid until the next
// size change or reset.
inline constexpr int default_screen_width = 1024;
inline constexpr int default_screen_height = 768;
Surface& screen_surface();
void set_screen_size(int width, int height);
Size screen_size();
// Saves the screen as PNG.
bool save_screen_png(const std::string& path);

void reset_surface_state();

}  // namespace z5::platform
