// What the drawing layer's sources share: the object and DC tables, and the hooks by which a
// metafile DC records instead of drawing. Not for use outside platform/.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gfx/gdi.h"

namespace z5::platform::detail {

// An 8 × 8 pattern of pixels; `draw` false lets the destination show (hatch gaps drawn
// transparently).
struct Pattern {
  std::array<Rgb, 64> color{};
  std::array<bool, 64> draw{};
};

struct BrushObject {
  LogBrush log;
  bool mono_pattern = false;        // BS_PATTERN from a mono bitmap: bits decide text/background
  std::array<bool, 64> bits{};      // mono: true = 1 (background colour)
  std::array<Rgb, 64> colors{};     // colour pattern
  std::vector<std::uint8_t> dib;    // the pattern as a packed DIB (for metafiles)
};

struct BitmapObject {
  Surface surface;
  bool mono = true;
  int planes = 1;
  int bits_pixel = 1;
};

struct GdiObject {
  GdiKind kind = GdiKind::none;
  bool stock = false;
  bool deleted = false;  // delete_object came while selected somewhere
  int holds = 0;         // selections in DCs and their saved states
  LogPen pen;
  BrushObject brush;
  LogFont font;
  std::unique_ptr<BitmapObject> bitmap;
  Region region;
};

enum class DcKind { surface, memory, info, metafile };

struct DcState {
  int map_mode = MM_TEXT;
  Point window_org{}, viewport_org{};
  Size window_ext{1, 1}, viewport_ext{1, 1};
  ColorRef text_color = 0;
  ColorRef bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int text_align = 0;
  int poly_fill = ALTERNATE;
  int stretch_mode = BLACKONWHITE;
  int char_extra = 0;
  int just_extra = 0;
  int just_breaks = 0;
  Point brush_org{};
  Point position{};
  GdiHandle pen = 0, brush = 0, font = 0, bitmap = 0;
  std::optional<Region> clip;  // the DC's own clip region, device coordinates
};

struct MetaRecorder;
struct MetaRecorderDelete {
  void operator()(MetaRecorder* m) const;  // metafile.cpp
};

struct Dc {
  DcKind kind = DcKind::info;
  Surface* surface = nullptr;  // surface DCs
  Point origin{};              // device (0, 0) on the surface
  Region system_clip;          // surface coordinates
  DeviceInfo device;
  DcState st;
  std::vector<DcState> saved;
  std::unique_ptr<MetaRecorder, MetaRecorderDelete> meta;
};

Dc* find_dc(DcHandle dc);
GdiObject* find_object(GdiHandle h);
GdiObject* find_object(GdiHandle h, GdiKind kind);
GdiHandle add_object(GdiObject obj);
// A new DC in the table (its selected objects held); 0 when the table is full.
DcHandle register_dc(std::unique_ptr<Dc> dc);
DcState default_dc_state(bool memory);

// Where a DC's pixels go: the surface, the device-to-surface offset and the clip (surface
// coordinates, inside the surface).
struct Target {
  Surface* surface = nullptr;
  bool mono = false;
  Point origin{};
  Region clip;
};
std::optional<Target> target_of(const Dc& dc);

// Logical to device and back, one point; sizes by the extents alone.
Point to_device(const DcState& st, Point p);
Point to_logical(const DcState& st, Point p);
int width_to_device(const DcState& st, int w);
int height_to_device(const DcState& st, int h);
int width_to_logical(const DcState& st, int w);

// Colour as the device shows it (black or white on a mono target).
Rgb device_color(bool mono, ColorRef c);
// The brush as an 8 × 8 pattern for this DC (nullopt for a null brush). `opaque_hatch` draws
// hatch gaps in the background colour whatever the background mode (the blits do).
std::optional<Pattern> brush_pattern(const Dc& dc, GdiHandle brush, bool mono, bool opaque_hatch = false);

// One horizontal run of pixels, surface coordinates, right end excluded.
struct Span {
  int y;
  int x0;
  int x1;
};
// Writes spans through a raster operation with a pattern aligned to `org` (surface
// coordinates), inside the target's clip.
void paint_spans(Target& t, const std::vector<Span>& spans, const Pattern& pat, Point org, int rop2);
void paint_solid(Target& t, const std::vector<Span>& spans, Rgb color, int rop2);
std::vector<Span> rect_spans(const Rect& r);

std::uint32_t apply_rop2(int rop2, std::uint32_t p, std::uint32_t d);
std::uint32_t apply_rop3(std::uint32_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d);

// Metafile recording (metafile.cpp). Parameters are 16-bit words in file order.
void meta_record(Dc& dc, int function, const std::vector<std::uint16_t>& params);
// Records the creation (first time) and the selection of an object on a metafile DC.
void meta_select(Dc& dc, GdiHandle object);
inline std::uint16_t w16(int v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
void put_colorref(std::vector<std::uint16_t>& p, ColorRef c);
void put_dword(std::vector<std::uint16_t>& p, std::uint32_t v);
void put_bytes(std::vector<std::uint16_t>& p, std::span<const std::uint8_t> bytes);  // padded to a word

}  // namespace z5::platform::detail
