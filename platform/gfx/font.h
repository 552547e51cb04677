// Fonts: logical fonts realised through fontconfig and FreeType at a device resolution.
//
// Face aliases: "System" is a fixed-pitch face whose cell is half as wide as it is high (the
// 12-point System font at 96 dpi is 8 × 16 pixels); "Helv" is Liberation Sans, "Tms Rmn"
// Liberation Serif, "Courier" Liberation Mono; other names go to fontconfig. Advance widths are
// whole pixels, with no kerning or ligatures, so a text's extent is the sum of its characters'
// advances and measuring, caret placement and drawing agree. Glyphs are rendered without
// antialiasing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/gdi.h"

namespace z5::platform {

// One glyph as 1-bit coverage: `bits[y * width + x]` is 1 where ink is; its top-left pixel is
// `left` to the right of the pen position and `top` above the baseline.
struct Glyph {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> bits;
};

class RealFont {
 public:
  virtual ~RealFont() = default;
  virtual const TextMetrics& metrics() const = 0;
  // The advance of one byte of text (Windows-1252, or the font's own character set).
  virtual int advance(std::uint8_t c) const = 0;
  virtual const Glyph& glyph(std::uint8_t c) const = 0;
  virtual const std::string& face_name() const = 0;   // as the caller asked, or the alias
  virtual const std::string& file_name() const = 0;   // the font file used
  // Underline and strike-out: offsets below the baseline (negative above) and thickness.
  virtual int underline_offset() const = 0;
  virtual int strikeout_offset() const = 0;
  virtual int line_thickness() const = 0;
};

// The largest cell or character height realised, in pixels; larger requests are clamped.
inline constexpr int max_font_pixels = 1024;

// The realisation of `font` at `dpi_y` pixels per inch (heights are already in device pixels),
// from the cache; never null (an unknown face falls back to what fontconfig offers, and a
// failed load to the System face).
std::shared_ptr<const RealFont> realize_font(const LogFont& font, int dpi_y);
// The faces enumeration lists: the four aliases, then the fontconfig families, sorted.
std::vector<std::string> font_families();
// The family of that name (case folded), as the aliases or fontconfig spell it; nothing when no
// installed font has it. Each name is asked of fontconfig once and the answer kept.
std::optional<std::string> font_family_named(std::string_view face);
// The names asked of fontconfig so far (a name asked again is answered from what was kept).
std::size_t font_family_queries();
// The number of realisations in the cache.
std::size_t font_cache_size();

void reset_font_state();

}  // namespace z5::platform
