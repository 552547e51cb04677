// The drawing layer: device contexts, GDI objects (pens, brushes, fonts, bitmaps, regions),
// mapping modes, clipping, drawing, text, and the blits with their raster operations.
//
// Handles are 16-bit ids, 0 is "none": DCs have their own id space, every other GDI object
// shares one. Constant numbers are the Windows 3.0 numbers, since stored data and metafiles
// carry them. Colours are COLORREF values 0x00BBGGRR; a pixel is drawn in the nearest colour the
// device has (a mono bitmap: black or white by brightness).
//
// Pixel rules: a filled shape covers its bounding rectangle less the right column and bottom
// row; a line leaves out its last point; antialiasing is never used. Every primitive writes
// through the DC's raster operation (R2_) with its pen or brush, inside the DC's clip region.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/rect.h"
#include "platform/gfx/region.h"
#include "platform/gfx/surface.h"

namespace z5::platform {

using DcHandle = std::uint16_t;   // 0 is "none"
using GdiHandle = std::uint16_t;  // pen, brush, font, bitmap, region; 0 is "none"
using ColorRef = std::uint32_t;   // 0x00BBGGRR

constexpr ColorRef rgb(int r, int g, int b) {
  return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int red_of(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int green_of(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blue_of(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }
// Between a COLORREF and a surface pixel (0x00RRGGBB); the COLORREF's high byte is ignored.
constexpr Rgb to_rgb(ColorRef c) { return static_cast<Rgb>((red_of(c) << 16) | (green_of(c) << 8) | blue_of(c)); }
constexpr ColorRef to_colorref(Rgb p) { return rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }
inline constexpr ColorRef CLR_INVALID = 0xFFFFFFFF;

// ---- Constants (Windows 3.0 numbers) ----
// Binary raster operations.
inline constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5,
                     R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11,
                     R2_MERGENOTPEN = 12, R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
// Ternary raster operations (any of the 256 works; these are the named ones).
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                               SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                               NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                               PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                               DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
// Background modes, mapping modes, poly-fill and stretch modes.
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
inline constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5,
                     MM_TWIPS = 6, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
inline constexpr int ALTERNATE = 1, WINDING = 2;
inline constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3;
// Text alignment and ExtTextOut options.
inline constexpr int TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0,
                     TA_BOTTOM = 8, TA_BASELINE = 24;
inline constexpr int ETO_GRAYED = 1, ETO_OPAQUE = 2, ETO_CLIPPED = 4;
// Pens, brushes, hatches.
inline constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
                     PS_INSIDEFRAME = 6;
inline constexpr int BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_INDEXED = 4,
                     BS_DIBPATTERN = 5;
inline constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4,
                     HS_DIAGCROSS = 5;
// Stock objects.
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
                     NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
                     OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
                     DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16;
// GetDeviceCaps indexes.
inline constexpr int DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10,
                     BITSPIXEL = 12, PLANES = 14, NUMBRUSHES = 16, NUMPENS = 18, NUMMARKERS = 20, NUMFONTS = 22,
                     NUMCOLORS = 24, PDEVICESIZE = 26, CURVECAPS = 28, LINECAPS = 30, POLYGONALCAPS = 32,
                     TEXTCAPS = 34, CLIPCAPS = 36, RASTERCAPS = 38, ASPECTX = 40, ASPECTY = 42, ASPECTXY = 44,
                     LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104, NUMRESERVED = 106, COLORRES = 108;
inline constexpr int DT_PLOTTER = 0, DT_RASDISPLAY = 1, DT_RASPRINTER = 2, DT_METAFILE = 5;
inline constexpr int RC_BITBLT = 1, RC_BANDING = 2, RC_SCALING = 4, RC_BITMAP64 = 8, RC_DI_BITMAP = 0x80,
                     RC_DIBTODEV = 0x200, RC_STRETCHBLT = 0x800, RC_STRETCHDIB = 0x2000;
// Font weights, charsets, pitch and family.
inline constexpr int FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700;
inline constexpr int ANSI_CHARSET = 0, SYMBOL_CHARSET = 2, OEM_CHARSET = 255;
inline constexpr int DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2;
inline constexpr int FF_DONTCARE = 0x00, FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30, FF_SCRIPT = 0x40,
                     FF_DECORATIVE = 0x50;
// Object kinds (ours; Windows 3.0 had no GetObjectType).
enum class GdiKind { none, pen, brush, font, bitmap, region, palette };

// ---- Logical objects ----
struct LogPen {
  int style = PS_SOLID;
  Point width{};  // x is the width; 0 is a hairline (one pixel in every mapping mode)
  ColorRef color = 0;
  friend bool operator==(const LogPen&, const LogPen&) = default;
};

struct LogBrush {
  int style = BS_SOLID;
  ColorRef color = 0;
  int hatch = 0;  // HS_ for BS_HATCHED; for BS_PATTERN the bitmap handle
  friend bool operator==(const LogBrush&, const LogBrush&) = default;
};

struct LogFont {
  int height = 0;  // > 0: cell height; < 0: character height (cell less internal leading); 0: default
  int width = 0;   // average character width; 0: the face's own proportion
  int escapement = 0;
  int orientation = 0;
  int weight = FW_DONTCARE;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  int char_set = ANSI_CHARSET;
  int out_precision = 0;
  int clip_precision = 0;
  int quality = 0;
  int pitch_and_family = 0;
  std::string face_name;  // at most 31 bytes are kept
  friend bool operator==(const LogFont&, const LogFont&) = default;
};

struct TextMetrics {
  int height = 0, ascent = 0, descent = 0, internal_leading = 0, external_leading = 0;
  int ave_char_width = 0, max_char_width = 0, weight = 0;
  bool italic = false, underlined = false, struck_out = false;
  int first_char = 0x20, last_char = 0xFF, default_char = 0x80, break_char = 0x20;
  int pitch_and_family = 0;  // bit 0 set means VARIABLE pitch, as Windows has it
  int char_set = ANSI_CHARSET;
  int overhang = 0;
  int digitized_aspect_x = 96, digitized_aspect_y = 96;
};

// GetObject on a bitmap (Windows' BITMAP less the bits pointer).
struct BitmapInfo {
  int type = 0;
  int width = 0;
  int height = 0;
  int width_bytes = 0;  // bytes per row of GetBitmapBits, even
  int planes = 1;
  int bits_pixel = 1;
};

// What an information DC or a device reports (screen: 96 dpi, the screen size).
struct DeviceInfo {
  int technology = DT_RASDISPLAY;
  int horz_res = default_screen_width;
  int vert_res = default_screen_height;
  int logpixels_x = 96;
  int logpixels_y = 96;
  int bits_pixel = 24;
  int planes = 1;
};

// ---- Device contexts ----
// A DC drawing on `surface` (the screen, for window DCs): device point (0, 0) is `origin` on the
// surface, and nothing is drawn outside `clip` (surface coordinates; it is intersected with
// the surface). The window half makes these for GetDC/BeginPaint and releases them with
// delete_dc. The surface must outlive the DC.
DcHandle create_surface_dc(Surface& surface, Point origin, const Region& clip);
// A DC drawing on `surface` as the device `device` describes (a printer's resolution, say):
// GetDeviceCaps answers for that device, drawing lands on the surface's pixels.
DcHandle create_device_surface_dc(Surface& surface, const DeviceInfo& device, Point origin = {},
                                  const Region* clip = nullptr);
// Changes the origin and clip of a surface DC (the window moved, the visible region changed).
void set_surface_dc_area(DcHandle dc, Point origin, const Region& clip);
// A memory DC like `dc` (0: the screen) with a 1 × 1 mono bitmap selected.
DcHandle create_compatible_dc(DcHandle dc);
// An information DC: measures, maps and answers GetDeviceCaps, draws nothing.
DcHandle create_info_dc(const DeviceInfo& device);
DcHandle create_screen_info_dc();
// Deletes any DC (window, memory, information); false for an unknown handle. Objects
// selected into it stay alive, the stock ones and the caller's alike.
bool delete_dc(DcHandle dc);
bool is_dc(DcHandle dc);
// Saves the DC's state; returns its level (1, 2, ...) or 0. restore_dc(dc, -1) restores the last.
int save_dc(DcHandle dc);
bool restore_dc(DcHandle dc, int level);
int get_device_caps(DcHandle dc, int index);
// The surface a DC draws on, with the device origin; nullptr for information and metafile DCs.
Surface* dc_surface(DcHandle dc);

// ---- Mapping ----
int set_map_mode(DcHandle dc, int mode);  // returns the previous mode, 0 on failure
int get_map_mode(DcHandle dc);
Point set_window_org(DcHandle dc, int x, int y);
Point set_viewport_org(DcHandle dc, int x, int y);
Size set_window_ext(DcHandle dc, int cx, int cy);   // ignored outside ISOTROPIC/ANISOTROPIC
Size set_viewport_ext(DcHandle dc, int cx, int cy); // likewise
Point offset_window_org(DcHandle dc, int dx, int dy);
Point offset_viewport_org(DcHandle dc, int dx, int dy);
Size scale_window_ext(DcHandle dc, int xnum, int xdenom, int ynum, int ydenom);
Size scale_viewport_ext(DcHandle dc, int xnum, int xdenom, int ynum, int ydenom);
Point get_window_org(DcHandle dc);
Point get_viewport_org(DcHandle dc);
Size get_window_ext(DcHandle dc);
Size get_viewport_ext(DcHandle dc);
bool lp_to_dp(DcHandle dc, std::span<Point> points);
bool dp_to_lp(DcHandle dc, std::span<Point> points);

// ---- Attributes (each returns the previous value) ----
ColorRef set_text_color(DcHandle dc, ColorRef c);
ColorRef get_text_color(DcHandle dc);
ColorRef set_bk_color(DcHandle dc, ColorRef c);
ColorRef get_bk_color(DcHandle dc);
int set_bk_mode(DcHandle dc, int mode);
int get_bk_mode(DcHandle dc);
int set_rop2(DcHandle dc, int rop2);
int get_rop2(DcHandle dc);
int set_text_align(DcHandle dc, int align);
int get_text_align(DcHandle dc);
int set_poly_fill_mode(DcHandle dc, int mode);
int get_poly_fill_mode(DcHandle dc);
int set_stretch_blt_mode(DcHandle dc, int mode);
int get_stretch_blt_mode(DcHandle dc);
int set_text_character_extra(DcHandle dc, int extra);
int get_text_character_extra(DcHandle dc);
// Spreads `extra` pixels over the next `breaks` break characters of each TextOut.
bool set_text_justification(DcHandle dc, int extra, int breaks);
// The brush origin, in device units (only its value modulo 8 matters): a pattern's top-left
// pixel lands on device pixels (org.x + 8i, org.y + 8j). It applies to every pattern the DC
// draws from then on, so UnrealizeObject has nothing left to do.
Point set_brush_org(DcHandle dc, int x, int y);
Point get_brush_org(DcHandle dc);

// ---- Objects ----
GdiHandle get_stock_object(int index);
GdiHandle create_pen(int style, int width, ColorRef color);
GdiHandle create_pen_indirect(const LogPen& pen);
GdiHandle create_solid_brush(ColorRef color);
GdiHandle create_hatch_brush(int hatch, ColorRef color);
// An 8 × 8 pattern from the bitmap's top-left corner (the bitmap may be deleted afterwards). A
// mono pattern draws its 0 bits in the text colour and its 1 bits in the background colour.
GdiHandle create_pattern_brush(GdiHandle bitmap);
// From a packed DIB (header, colours, bits), as META_DIBCREATEPATTERNBRUSH and BS_DIBPATTERN.
GdiHandle create_dib_pattern_brush(std::span<const std::uint8_t> packed_dib);
GdiHandle create_brush_indirect(const LogBrush& brush);
GdiHandle create_font_indirect(const LogFont& font);
GdiHandle create_font(int height, int width, int escapement, int orientation, int weight, bool italic,
                      bool underline, bool strike_out, int char_set, int out_precision, int clip_precision,
                      int quality, int pitch_and_family, std::string_view face);
// A bitmap with planes × bits_pixel bits per pixel (1: mono; 4, 8, 24 and 32 are colour), from
// `bits` in the GetBitmapBits layout when given. 0 when the size is not positive or too large.
GdiHandle create_bitmap(int width, int height, int planes, int bits_pixel, std::span<const std::uint8_t> bits = {});
GdiHandle create_compatible_bitmap(DcHandle dc, int width, int height);  // colour unless dc holds a mono bitmap
GdiHandle create_rect_rgn(int left, int top, int right, int bottom);
GdiHandle create_rect_rgn_indirect(const Rect& r);
GdiHandle create_elliptic_rgn(int left, int top, int right, int bottom);
GdiHandle create_region(const Region& region);

// Selects a pen, brush, font or bitmap (memory DCs only) and returns the one it replaces, or
// 0 on failure. A region handle does what select_clip_rgn does and returns the region kind.
GdiHandle select_object(DcHandle dc, GdiHandle object);
// Deletes an object. Stock objects are never deleted. An object still selected into a DC is
// deleted when it is deselected or the DC goes (and the DC keeps drawing with it meanwhile).
bool delete_object(GdiHandle object);
// Kept for callers that reset a brush before moving the origin (see set_brush_org).
bool unrealize_object(GdiHandle object);
GdiKind object_kind(GdiHandle object);
GdiHandle current_object(DcHandle dc, GdiKind kind);
std::optional<LogPen> get_pen_info(GdiHandle pen);
std::optional<LogBrush> get_brush_info(GdiHandle brush);
std::optional<LogFont> get_font_info(GdiHandle font);
std::optional<BitmapInfo> get_bitmap_info(GdiHandle bitmap);
// GetBitmapBits/SetBitmapBits: rows top-down, each width_bytes long (mono: 1 bit a pixel, 1 is
// white, first pixel in the high bit; 24: B, G, R; 32: B, G, R, 0). Return bytes copied.
long get_bitmap_bits(GdiHandle bitmap, std::span<std::uint8_t> out);
long set_bitmap_bits(GdiHandle bitmap, std::span<const std::uint8_t> bits);
// The bitmap's pixels (mono bitmaps hold only black and white); nullptr for a non-bitmap.
Surface* bitmap_surface(GdiHandle bitmap);
bool bitmap_is_mono(GdiHandle bitmap);

// Region objects.
const Region* region_of(GdiHandle rgn);
int combine_rgn(GdiHandle dest, GdiHandle src1, GdiHandle src2, int mode);
int offset_rgn(GdiHandle rgn, int dx, int dy);
int get_rgn_box(GdiHandle rgn, Rect& box);
bool pt_in_region(GdiHandle rgn, int x, int y);
bool rect_in_region(GdiHandle rgn, const Rect& r);
bool equal_rgn(GdiHandle a, GdiHandle b);
bool set_rect_rgn(GdiHandle rgn, const Rect& r);

// ---- Clipping (logical coordinates; the results are region kinds) ----
int select_clip_rgn(DcHandle dc, GdiHandle rgn);  // 0 removes the DC's own clip region; device coordinates
int intersect_clip_rect(DcHandle dc, int left, int top, int right, int bottom);
int exclude_clip_rect(DcHandle dc, int left, int top, int right, int bottom);
int offset_clip_rgn(DcHandle dc, int dx, int dy);
int get_clip_box(DcHandle dc, Rect& box);
bool rect_visible(DcHandle dc, const Rect& r);
bool pt_visible(DcHandle dc, int x, int y);

// ---- Drawing (logical coordinates) ----
Point move_to(DcHandle dc, int x, int y);  // returns the previous position
bool line_to(DcHandle dc, int x, int y);
Point get_current_position(DcHandle dc);
bool polyline(DcHandle dc, std::span<const Point> points);
bool polygon(DcHandle dc, std::span<const Point> points);
bool poly_polygon(DcHandle dc, std::span<const Point> points, std::span<const int> counts);
bool rectangle(DcHandle dc, int left, int top, int right, int bottom);
bool round_rect(DcHandle dc, int left, int top, int right, int bottom, int ellipse_width, int ellipse_height);
bool ellipse(DcHandle dc, int left, int top, int right, int bottom);
bool arc(DcHandle dc, int left, int top, int right, int bottom, int xstart, int ystart, int xend, int yend);
bool pie(DcHandle dc, int left, int top, int right, int bottom, int xstart, int ystart, int xend, int yend);
bool chord(DcHandle dc, int left, int top, int right, int bottom, int xstart, int ystart, int xend, int yend);
ColorRef set_pixel(DcHandle dc, int x, int y, ColorRef color);  // the colour drawn, or CLR_INVALID
ColorRef get_pixel(DcHandle dc, int x, int y);                   // CLR_INVALID outside the clip
// FillRect, FrameRect, InvertRect: brush (or inversion) without the pen and the raster operation.
bool fill_rect(DcHandle dc, const Rect& r, GdiHandle brush);
bool frame_rect(DcHandle dc, const Rect& r, GdiHandle brush);
bool invert_rect(DcHandle dc, const Rect& r);
bool draw_focus_rect(DcHandle dc, const Rect& r);  // dotted XOR frame; a second call removes it
bool fill_rgn(DcHandle dc, GdiHandle rgn, GdiHandle brush);
bool frame_rgn(DcHandle dc, GdiHandle rgn, GdiHandle brush, int width, int height);
bool invert_rgn(DcHandle dc, GdiHandle rgn);
bool paint_rgn(DcHandle dc, GdiHandle rgn);

// ---- Text (bytes are Windows-1252) ----
bool text_out(DcHandle dc, int x, int y, std::string_view text);
// ETO_OPAQUE fills `rect` with the background colour, ETO_CLIPPED clips to it; `dx`, when not
// empty, gives each character's advance.
bool ext_text_out(DcHandle dc, int x, int y, int options, const Rect* rect, std::string_view text,
                  std::span<const int> dx = {});
// Advance widths added up, plus the character extra, in logical units; height is the cell height.
Size get_text_extent(DcHandle dc, std::string_view text);
bool get_text_metrics(DcHandle dc, TextMetrics& metrics);
std::string get_text_face(DcHandle dc);
// Advance widths of the characters first..last.
bool get_char_widths(DcHandle dc, int first, int last, std::span<int> widths);
// The faces there are (the aliases first), then, per face, nothing more: a callback returning
// false stops. Returns the last value the callback returned (1 when it was never called).
int enum_fonts(DcHandle dc, std::string_view face,
               const std::function<bool(const LogFont&, const TextMetrics&)>& callback);

// ---- Blits (logical coordinates on both DCs) ----
// The ternary raster operation combines pattern (the destination's brush), source and
// destination bit by bit. A mono source on a colour destination draws 0 bits in the
// destination's text colour and 1 bits in its background colour; a colour source on a mono
// destination gives 1 (white) where the pixel equals the source DC's background colour.
bool bit_blt(DcHandle dest, int x, int y, int width, int height, DcHandle src, int xsrc, int ysrc, std::uint32_t rop);
// Negative sizes mirror. Shrinking combines the rows and columns dropped by the stretch mode:
// BLACKONWHITE keeps black (AND), WHITEONBLACK keeps white (OR), COLORONCOLOR drops them.
bool stretch_blt(DcHandle dest, int x, int y, int width, int height, DcHandle src, int xsrc, int ysrc,
                 int src_width, int src_height, std::uint32_t rop);
bool pat_blt(DcHandle dc, int x, int y, int width, int height, std::uint32_t rop);

// ---- Device-independent bitmaps (packed DIB: BITMAPINFOHEADER or BITMAPCOREHEADER, colour
// table, bits; see dib.h) ----
inline constexpr int DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;
// A device bitmap from a packed DIB; 0 when the DIB is malformed.
GdiHandle create_dibitmap(DcHandle dc, std::span<const std::uint8_t> packed_dib);
// The bitmap as a packed DIB with 1, 4, 8 or 24 bits a pixel (empty on failure).
std::vector<std::uint8_t> get_dibits(DcHandle dc, GdiHandle bitmap, int bit_count);
// Replaces the bitmap's pixels from a packed DIB of the same size; returns rows copied.
int set_dibits(DcHandle dc, GdiHandle bitmap, std::span<const std::uint8_t> packed_dib);
// Draws a packed DIB (its src rectangle, top-down coordinates) stretched into dest.
int stretch_dibits(DcHandle dc, const Rect& dest, const Rect& src, std::span<const std::uint8_t> packed_dib,
                   std::uint32_t rop);
int set_dibits_to_device(DcHandle dc, int x, int y, std::span<const std::uint8_t> packed_dib);

// Every DC and object goes (tests call it between cases); the stock objects come back.
void reset_gdi_state();
// Live handles, for leak checks in tests.
int live_dc_count();
int live_object_count();  // not counting stock objects

}  // namespace z5::platform
