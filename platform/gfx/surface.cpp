/*
 * Holds 32-bit pixels in a cairo image surface and works on them directly for filling, copying and
 * saving. Filling, copying and setting pixels clip to the surface and leave it to the caller to
 * tell cairo through `mark_dirty`. The screen is a surface made on first request and kept beside
 * its size in one static state, so a size change drops it and the next request makes a new one.
 * Saving takes a fast libpng path when the whole surface is opaque and cairo's writer otherwise.
 */
#include "platform/gfx/surface.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace z5::platform {

namespace {

constexpr std::uint32_t opaque(Rgb rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

struct SurfaceState {
  std::unique_ptr<Surface> screen;
  Size size{default_screen_width, default_screen_height};
};

SurfaceState& state() {
  static SurfaceState s;
  return s;
}

}  // namespace

// Sizes below 1 are raised to 1. Cairo starts the image fully transparent, so the fill is also
// what makes it opaque.
Surface::Surface(int width, int height, Rgb fill_rgb)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    throw std::bad_alloc();
  }
  fill(bounds(), fill_rgb);
}

Surface::~Surface() {
  if (surface_) cairo_surface_destroy(surface_);
}

// The source keeps its size but no surface; after that it is fit only for destruction or
// assignment.
Surface::Surface(Surface&& other) noexcept
    : width_(other.width_), height_(other.height_), surface_(std::exchange(other.surface_, nullptr)) {}

Surface& Surface::operator=(Surface&& other) noexcept {
  // Without this test a self-move would destroy the surface and then keep the dangling pointer.
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    width_ = other.width_;
    height_ = other.height_;
    surface_ = std::exchange(other.surface_, nullptr);
  }
  return *this;
}

int Surface::stride() const { return cairo_image_surface_get_stride(surface_); }

// `y` is not checked. The stride is in bytes, so the offset is added before the cast to words; the
// span stops at `width_` and leaves out any padding.
std::span<std::uint32_t> Surface::row(int y) {
  auto* base = cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(y) * stride();
  return {reinterpret_cast<std::uint32_t*>(base), static_cast<std::size_t>(width_)};
}

std::span<const std::uint32_t> Surface::row(int y) const {
  const auto* base = cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(y) * stride();
  return {reinterpret_cast<const std::uint32_t*>(base), static_cast<std::size_t>(width_)};
}

Rgb Surface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return row(y)[x] & 0xFFFFFFu;
}

void Surface::set_pixel(int x, int y, Rgb rgb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  row(y)[x] = opaque(rgb);
}

void Surface::fill(const Rect& r, Rgb rgb) {
  const Rect c = intersect(r, bounds());
  if (c.empty()) return;
  const std::uint32_t word = opaque(rgb);
  for (int y = c.top; y < c.bottom; ++y) {
    auto line = row(y);
    std::fill(line.begin() + c.left, line.begin() + c.right, word);
  }
}

void Surface::copy_from(const Surface& src, const Rect& src_rect, Point dest) {
  // Clipping the source shifts the target too: with `src_rect` starting at x = -2 and `dest.x` 10,
  // the first real column, 0, lands at 12.
  Rect s = intersect(src_rect, src.bounds());
  if (s.empty()) return;
  // Clip against the destination too, moving the source rectangle along.
  Rect d = s.offset(dest.x - src_rect.left, dest.y - src_rect.top);
  const Rect dc = intersect(d, bounds());
  if (dc.empty()) return;
  // Carries the cut made by the destination back to the source, so both have the same size.
  s = dc.offset(s.left - d.left, s.top - d.top);
  const auto w = static_cast<std::size_t>(dc.width());
  // Within one surface, moving down must start from the bottom row, or rows would be overwritten
  // before they are read; `memmove` handles overlap along a row.
  const bool upward = &src == this && dc.top > s.top;
  for (int i = 0; i < dc.height(); ++i) {
    const int k = upward ? dc.height() - 1 - i : i;
    const auto from = src.row(s.top + k).subspan(static_cast<std::size_t>(s.left), w);
    auto to = row(dc.top + k).subspan(static_cast<std::size_t>(dc.left), w);
    std::memmove(to.data(), from.data(), w * sizeof(std::uint32_t));
  }
}

void Surface::mark_dirty() { cairo_surface_mark_dirty(surface_); }
void Surface::flush() const { cairo_surface_flush(surface_); }

namespace {

// An opaque surface as an 8-bit RGB PNG, deflated at the fastest level without row filters:
// screens are mostly flat colour, which that compresses well enough, and the general writer
// (alpha, every filter tried, the default level) took five times as long, most of a headless
// start's time.
bool write_opaque_png(const Surface& surface, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  // libpng reports its errors by longjmp: nothing with a destructor may live in this frame
  // past setjmp.
  if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
  // A libpng error in here jumps back to `setjmp`, which clears `ok` and skips this block, so the
  // cleanup below still runs.
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface.width()), static_cast<png_uint_32>(surface.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Each pixel is a native-endian word 0xFFRRGGBB: B, G, R, then the alpha byte, dropped.
    static_assert(std::endian::native == std::endian::little);
    png_set_bgr(png);
    // On writing, this strips the fourth byte of each pixel, matching the three-channel header.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < surface.height(); ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(surface.row(y).data()));
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // `fclose` comes first so that the file is closed even after an error, and a failed final write
  // counts as failure.
  return std::fclose(file) == 0 && ok;
}

bool opaque_everywhere(const Surface& surface) {
  for (int y = 0; y < surface.height(); ++y) {
    for (const std::uint32_t word : surface.row(y)) {
      if ((word >> 24) != 0xFF) return false;
    }
  }
  return true;
}

}  // namespace

bool Surface::save_png(const std::string& path) const {
  flush();
  // The screen and everything drawn here is opaque; anything else keeps its alpha channel.
  if (opaque_everywhere(*this)) return write_opaque_png(*this, path);
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Surface& screen_surface() {
  auto& s = state();
  if (!s.screen) s.screen = std::make_unique<Surface>(s.size.cx, s.size.cy);
  return *s.screen;
}

// Even an unchanged size drops the screen and all that was drawn on it.
void set_screen_size(int width, int height) {
  auto& s = state();
  s.size = {std::max(width, 1), std::max(height, 1)};
  s.screen.reset();
}

Size screen_size() { return state().size; }

bool save_screen_png(const std::string& path) { return screen_surface().save_png(path); }

void reset_surface_state() { state() = SurfaceState{}; }

}  // namespace z5::platform
