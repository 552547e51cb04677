// DCs, objects, mapping modes, attributes and clipping.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/dib.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gdi_internal.h"
#include "platform/gfx/metafile.h"

namespace z5::platform {

using namespace detail;

namespace {

// All DCs and objects live here and are known outside by handle, with 0 meaning none. `stock` maps
// a stock index to the handle of its object, and the two counters remember where the next search
// for a free handle begins.
struct GdiState {
  std::map<DcHandle, std::unique_ptr<Dc>> dcs;
  std::map<GdiHandle, GdiObject> objects;
  std::array<GdiHandle, 17> stock{};
  DcHandle next_dc = 1;
  GdiHandle next_object = 1;
};

GdiState& state();

// Hands out numbers from 1 to 0xFFFF, skipping those in use and wrapping from 0xFFFF back to 1.
// The counter moves on even after a success, so a freed number isn't reused until the range comes
// round again. Returns 0 when every number is taken.
template <typename Map, typename Key>
Key next_free(Map& map, Key& next) {
  for (int tries = 0; tries < 0x10000; ++tries) {
    const Key k = next;
    next = static_cast<Key>(next == 0xFFFF ? 1 : next + 1);
    if (k != 0 && !map.contains(k)) return k;
  }
  return 0;
}

// Works on the state it is given and must not call state(), because it also runs inside that
// function's static initialiser.
void make_stock(GdiState& s) {
  auto add = [&](int index, GdiObject o) {
    // The flag makes delete_object refuse these objects and keeps them out of live_object_count.
    o.stock = true;
    const GdiHandle h = next_free(s.objects, s.next_object);
    s.objects.emplace(h, std::move(o));
    s.stock[static_cast<std::size_t>(index)] = h;
  };
  auto brush = [](int style, ColorRef c) {
    GdiObject o;
    o.kind = GdiKind::brush;
    o.brush.log = {style, c, 0};
    return o;
  };
  auto pen = [](int style, ColorRef c) {
    GdiObject o;
    o.kind = GdiKind::pen;
    o.pen = {style, {0, 0}, c};
    return o;
  };
  auto font = [](std::string face, int height, int pitch, int charset) {
    GdiObject o;
    o.kind = GdiKind::font;
    o.font.height = height;
    o.font.face_name = std::move(face);
    o.font.pitch_and_family = pitch;
    o.font.char_set = charset;
    return o;
  };
  add(WHITE_BRUSH, brush(BS_SOLID, rgb(255, 255, 255)));
  add(LTGRAY_BRUSH, brush(BS_SOLID, rgb(192, 192, 192)));
  add(GRAY_BRUSH, brush(BS_SOLID, rgb(128, 128, 128)));
  add(DKGRAY_BRUSH, brush(BS_SOLID, rgb(64, 64, 64)));
  add(BLACK_BRUSH, brush(BS_SOLID, 0));
  add(NULL_BRUSH, brush(BS_NULL, 0));
  add(WHITE_PEN, pen(PS_SOLID, rgb(255, 255, 255)));
  add(BLACK_PEN, pen(PS_SOLID, 0));
  add(NULL_PEN, pen(PS_NULL, 0));
  // A positive height is a cell height, so each stock font asks for a 16-pixel cell.
  add(OEM_FIXED_FONT, font("System", 16, FIXED_PITCH | FF_MODERN, OEM_CHARSET));
  add(ANSI_FIXED_FONT, font("Courier", 16, FIXED_PITCH | FF_MODERN, ANSI_CHARSET));
  add(ANSI_VAR_FONT, font("Helv", 16, VARIABLE_PITCH | FF_SWISS, ANSI_CHARSET));
  add(SYSTEM_FONT, font("System", 16, FIXED_PITCH | FF_MODERN, ANSI_CHARSET));
  add(DEVICE_DEFAULT_FONT, font("System", 16, FIXED_PITCH | FF_MODERN, ANSI_CHARSET));
  GdiObject palette;
  palette.kind = GdiKind::palette;
  add(DEFAULT_PALETTE, std::move(palette));
  add(SYSTEM_FIXED_FONT, font("System", 16, FIXED_PITCH | FF_MODERN, ANSI_CHARSET));
  // A 1 × 1 mono bitmap every new memory DC starts with (index 9 is otherwise unused).
  GdiObject bm;
  bm.kind = GdiKind::bitmap;
  bm.bitmap = std::make_unique<BitmapObject>(BitmapObject{Surface(1, 1, 0), true, 1, 1});
  add(9, std::move(bm));
}

// The stock objects are made once, on the first call. Later resets have to call make_stock
// themselves.
GdiState& state() {
  static GdiState s = [] {
    GdiState g;
    make_stock(g);
    return g;
  }();
  return s;
}

GdiHandle stock(int i) { return state().stock[static_cast<std::size_t>(i)]; }

// A hold counts one selection of an object in a DC's current or saved state. Unknown handles,
// including the 0 that non-memory DCs have as their bitmap, are ignored.
void hold(GdiHandle h) {
  if (auto* o = find_object(h)) ++o->holds;
}

// Drops one hold and carries out a deletion that delete_object had put off: an object marked
// deleted goes when its last hold does.
void release(GdiHandle h) {
  auto& s = state();
  auto it = s.objects.find(h);
  if (it == s.objects.end()) return;
  if (--it->second.holds <= 0 && it->second.deleted) s.objects.erase(it);
}

// Must be paired with release_state for each copy of a DcState that is kept; an unpaired hold
// would keep a deleted object in the table.
void hold_state(const DcState& st) {
  for (GdiHandle h : {st.pen, st.brush, st.font, st.bitmap}) hold(h);
}
void release_state(const DcState& st) {
  for (GdiHandle h : {st.pen, st.brush, st.font, st.bitmap}) release(h);
}

// Takes no holds itself; add_dc does that once the DC has a handle.
DcState default_state(bool memory) {
  DcState st;
  st.pen = stock(BLACK_PEN);
  st.brush = stock(WHITE_BRUSH);
  st.font = stock(SYSTEM_FONT);
  st.bitmap = memory ? stock(9) : 0;
  return st;
}

// The handle is obtained before any holds are taken, so when none is free the DC is simply
// destroyed and no count needs undoing.
DcHandle add_dc(std::unique_ptr<Dc> dc) {
  auto& s = state();
  const DcHandle h = next_free(s.dcs, s.next_dc);
  if (h == 0) return 0;
  hold_state(dc->st);
  s.dcs.emplace(h, std::move(dc));
  return h;
}

DeviceInfo screen_device() {
  DeviceInfo d;
  const Size sz = screen_size();
  d.horz_res = sz.cx;
  d.vert_res = sz.cy;
  return d;
}

// Computes v * num / den in 64 bits, so the product of two ints can't overflow. 5 × 1 / 2 gives 3
// and -5 × 1 / 2 gives -3. A zero denominator returns v unscaled.
long long scale_ll(long long v, long long num, long long den) {
  if (den == 0) return v;
  const long long n = v * num;
  // Round half away from zero, as MulDiv does.
  return (n >= 0) == (den > 0) ? (std::llabs(n) + std::llabs(den) / 2) / std::llabs(den)
                               : -((std::llabs(n) + std::llabs(den) / 2) / std::llabs(den));
}

// With a window of 100 × 100 and a viewport of 200 × 50, the viewport becomes 50 × 50. Signs are
// put back at the end so flipped axes stay flipped, and a shrunken side never falls below 1, since
// a zero extent would break later scaling.
void fix_isotropic(DcState& st) {
  if (st.map_mode != MM_ISOTROPIC) return;
  const long long wx = std::llabs(st.window_ext.cx), wy = std::llabs(st.window_ext.cy);
  long long vx = std::llabs(st.viewport_ext.cx), vy = std::llabs(st.viewport_ext.cy);
  if (wx == 0 || wy == 0 || vx == 0 || vy == 0) return;
  // Shrink the viewport along the axis that would stretch more, so a unit is square.
  if (vx * wy < vy * wx)
    vy = std::max(1LL, vx * wy / wx);
  else
    vx = std::max(1LL, vy * wx / wy);
  st.viewport_ext.cx = static_cast<int>(st.viewport_ext.cx < 0 ? -vx : vx);
  st.viewport_ext.cy = static_cast<int>(st.viewport_ext.cy < 0 ? -vy : vy);
}

// Sets the extents that a fixed mapping mode implies and leaves those of the scalable modes alone.
// In MM_LOENGLISH at 96 dpi, 100 logical units span 96 pixels.
void set_fixed_extents(Dc& dc) {
  DcState& st = dc.st;
  const int lx = dc.device.logpixels_x, ly = dc.device.logpixels_y;
  int per_inch = 0;
  switch (st.map_mode) {
    case MM_LOMETRIC: per_inch = 254; break;
    case MM_HIMETRIC: per_inch = 2540; break;
    case MM_LOENGLISH: per_inch = 100; break;
    case MM_HIENGLISH: per_inch = 1000; break;
    case MM_TWIPS: per_inch = 1440; break;
    case MM_TEXT: st.window_ext = {1, 1}; st.viewport_ext = {1, 1}; return;
    default: return;
  }
  st.window_ext = {per_inch, per_inch};
  // The negative y extent makes logical y grow upwards in the metric, English and twip modes.
  st.viewport_ext = {lx, -ly};
}

// The corners are normalised after conversion because a negative extent swaps them.
Region device_rect_region(const Dc& dc, int l, int t, int r, int b) {
  Point a = to_device(dc.st, {l, t});
  Point c = to_device(dc.st, {r, b});
  return Region(normalized(Rect{a.x, a.y, c.x, c.y}));
}

// The region a DC may draw in, device coordinates.
Region visible_device_region(const Dc& dc) {
  // target_of gives its clip in surface coordinates, so the origin is subtracted to return to the
  // DC's own. A DC with nothing to draw on uses its device's full resolution, cut by its own clip
  // if it has one.
  auto t = target_of(dc);
  Region vis;
  if (t) {
    vis = t->clip;
    vis.offset(-t->origin.x, -t->origin.y);
  } else {
    vis = Region(Rect{0, 0, dc.device.horz_res, dc.device.vert_res});
    if (dc.st.clip) vis &= *dc.st.clip;
  }
  return vis;
}

}  // namespace

namespace detail {

Dc* find_dc(DcHandle dc) {
  auto& s = state();
  auto it = s.dcs.find(dc);
  return it == s.dcs.end() ? nullptr : it->second.get();
}

// The pointer leads into the map: adding other objects leaves it valid, but erasing this one or
// resetting the state does not. An object marked deleted but still held is found here too, so
// callers that must refuse it check the flag.
GdiObject* find_object(GdiHandle h) {
  auto& s = state();
  auto it = s.objects.find(h);
  return it == s.objects.end() ? nullptr : &it->second;
}

// A handle of another kind gives null, just like an unknown one.
GdiObject* find_object(GdiHandle h, GdiKind kind) {
  GdiObject* o = find_object(h);
  return o && o->kind == kind ? o : nullptr;
}

DcHandle register_dc(std::unique_ptr<Dc> dc) { return add_dc(std::move(dc)); }
DcState default_dc_state(bool memory) { return default_state(memory); }

// Returns 0 and drops the object when no handle is free.
GdiHandle add_object(GdiObject obj) {
  auto& s = state();
  const GdiHandle h = next_free(s.objects, s.next_object);
  if (h != 0) s.objects.emplace(h, std::move(obj));
  return h;
}

// Works out where a DC's drawing lands: the surface, the DC's origin on it, and the clip in
// surface coordinates. Info and metafile DCs have no target, nor does a memory DC whose bitmap
// can't be found.
std::optional<Target> target_of(const Dc& dc) {
  Target t;
  if (dc.kind == DcKind::surface) {
    t.surface = dc.surface;
    t.origin = dc.origin;
    t.clip = dc.system_clip;
  } else if (dc.kind == DcKind::memory) {
    auto* bm = find_object(dc.st.bitmap, GdiKind::bitmap);
    if (!bm || !bm->bitmap) return std::nullopt;
    t.surface = &bm->bitmap->surface;
    t.mono = bm->bitmap->mono;
    t.clip = Region(t.surface->bounds());
  } else {
    return std::nullopt;
  }
  // The DC's own clip is relative to its origin: with an origin of (10, 20), a clip from (0, 0) to
  // (5, 5) covers (10, 20) to (15, 25) on the surface.
  if (dc.st.clip) {
    Region c = *dc.st.clip;
    c.offset(t.origin.x, t.origin.y);
    t.clip &= c;
  }
  return t;
}

// Subtracts the window origin, scales by viewport over window extent, then adds the viewport
// origin. With a window origin of 10, extents of 100 and 50 and a viewport origin of 5, logical 30
// becomes 20 × 50 / 100 + 5 = 15.
Point to_device(const DcState& st, Point p) {
  return {static_cast<int>(scale_ll(p.x - st.window_org.x, st.viewport_ext.cx, st.window_ext.cx) + st.viewport_org.x),
          static_cast<int>(scale_ll(p.y - st.window_org.y, st.viewport_ext.cy, st.window_ext.cy) + st.viewport_org.y)};
}

// The inverse of to_device, except for rounding: with the same numbers, logical 31 goes to device
// 16 and comes back as 32.
Point to_logical(const DcState& st, Point p) {
  return {static_cast<int>(scale_ll(p.x - st.viewport_org.x, st.window_ext.cx, st.viewport_ext.cx) + st.window_org.x),
          static_cast<int>(scale_ll(p.y - st.viewport_org.y, st.window_ext.cy, st.viewport_ext.cy) + st.window_org.y)};
}

// A length ignores the origins, and its sign is dropped, so a flipped axis still gives a positive
// width.
int width_to_device(const DcState& st, int w) {
  return static_cast<int>(std::llabs(scale_ll(w, st.viewport_ext.cx, st.window_ext.cx)));
}
int height_to_device(const DcState& st, int h) {
  return static_cast<int>(std::llabs(scale_ll(h, st.viewport_ext.cy, st.window_ext.cy)));
}
int width_to_logical(const DcState& st, int w) {
  return static_cast<int>(std::llabs(scale_ll(w, st.window_ext.cx, st.viewport_ext.cx)));
}

// On a mono target a colour becomes white when its components sum to 384 or more: grey 128 reaches
// exactly 384 and is white, grey 127 gives 381 and is black.
Rgb device_color(bool mono, ColorRef c) {
  const Rgb p = to_rgb(c);
  if (!mono) return p;
  const int sum = red_of(c) + green_of(c) + blue_of(c);
  return sum >= 384 ? 0xFFFFFF : 0x000000;
}

// Expands a brush into an 8 × 8 tile of colours, with a flag for each pixel saying whether it is
// painted. Nothing is returned both for a null brush and for a handle that isn't a brush, so
// callers can't tell them apart.
std::optional<Pattern> brush_pattern(const Dc& dc, GdiHandle brush, bool mono, bool opaque_hatch) {
  const GdiObject* o = find_object(brush, GdiKind::brush);
  if (!o) return std::nullopt;
  const BrushObject& b = o->brush;
  Pattern p;
  switch (b.log.style) {
    case BS_NULL: return std::nullopt;
    case BS_HATCHED: {
      const Rgb ink = device_color(mono, b.log.color);
      const Rgb bk = device_color(mono, dc.st.bk_color);
      // In transparent mode the gaps between hatch lines are left unpainted, unless the caller
      // asks for an opaque hatch.
      const bool gaps = opaque_hatch || dc.st.bk_mode == OPAQUE;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          switch (b.log.hatch) {
            case HS_HORIZONTAL: on = y == 0; break;
            case HS_VERTICAL: on = x == 0; break;
            case HS_FDIAGONAL: on = x == y; break;
            case HS_BDIAGONAL: on = x + y == 7; break;
            case HS_CROSS: on = x == 0 || y == 0; break;
            default: on = x == y || x + y == 7; break;
          }
          const auto i = static_cast<std::size_t>(y * 8 + x);
          p.color[i] = on ? ink : bk;
          p.draw[i] = on || gaps;
        }
      return p;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN: {
      const Rgb fg = device_color(mono, dc.st.text_color);
      const Rgb bg = device_color(mono, dc.st.bk_color);
      for (std::size_t i = 0; i < 64; ++i) {
        p.draw[i] = true;
        // A mono pattern takes its colours from the DC when it is used: white pixels get the
        // background colour and the others the text colour. A coloured pattern keeps its own,
        // reduced to black or white on a mono target.
        if (b.mono_pattern)
          p.color[i] = b.bits[i] ? bg : fg;
        else
          p.color[i] = mono ? device_color(true, to_colorref(b.colors[i])) : b.colors[i];
      }
      return p;
    }
    default: {
      const Rgb c = device_color(mono, b.log.color);
      p.color.fill(c);
      p.draw.fill(true);
      return p;
    }
  }
}

}  // namespace detail

// ---- DCs ----

DcHandle create_surface_dc(Surface& surface, Point origin, const Region& clip) {
  return create_device_surface_dc(surface, screen_device(), origin, &clip);
}

// The DC keeps a bare pointer to the surface, so the surface must outlive it. A null clip means
// the whole surface, and a given one is cut to the surface's bounds.
DcHandle create_device_surface_dc(Surface& surface, const DeviceInfo& device, Point origin, const Region* clip) {
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::surface;
  dc->surface = &surface;
  dc->origin = origin;
  dc->system_clip = clip ? clip->intersected(Region(surface.bounds())) : Region(surface.bounds());
  dc->device = device;
  dc->st = default_state(false);
  return add_dc(std::move(dc));
}

// Moves an existing surface DC. The clip set by the program stays as it is, because it is stored
// relative to the origin and so moves along with it.
void set_surface_dc_area(DcHandle h, Point origin, const Region& clip) {
  Dc* dc = find_dc(h);
  if (!dc || dc->kind != DcKind::surface) return;
  dc->origin = origin;
  dc->system_clip = clip.intersected(Region(dc->surface->bounds()));
}

// The argument is ignored: the new DC describes the screen and starts with the 1 × 1 mono bitmap,
// so a larger one must be selected before real drawing.
DcHandle create_compatible_dc(DcHandle /*like*/) {
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::memory;
  dc->device = screen_device();
  dc->st = default_state(true);
  return add_dc(std::move(dc));
}

DcHandle create_info_dc(const DeviceInfo& device) {
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::info;
  dc->device = device;
  dc->st = default_state(false);
  return add_dc(std::move(dc));
}

DcHandle create_screen_info_dc() { return create_info_dc(screen_device()); }

// Saved states hold objects as well, so they are released along with the current one; otherwise
// objects deleted while selected there would never go.
bool delete_dc(DcHandle h) {
  auto& s = state();
  auto it = s.dcs.find(h);
  if (it == s.dcs.end()) return false;
  std::unique_ptr<Dc> dc = std::move(it->second);
  s.dcs.erase(it);
  release_state(dc->st);
  for (const DcState& st : dc->saved) release_state(st);
  return true;
}

bool is_dc(DcHandle dc) { return find_dc(dc) != nullptr; }

// The saved copy takes holds of its own. The result is the new level, counted from 1, which
// restore_dc accepts.
int save_dc(DcHandle h) {
  Dc* dc = find_dc(h);
  if (!dc) return 0;
  if (dc->meta) meta_record(*dc, META_SAVEDC, {});
  dc->saved.push_back(dc->st);
  hold_state(dc->st);
  return static_cast<int>(dc->saved.size());
}

bool restore_dc(DcHandle h, int level) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  const int n = static_cast<int>(dc->saved.size());
  // A negative level counts back from the newest save: with three saved, -1 means level 3 and -3
  // means level 1. The metafile record uses this relative form even when the caller gave an
  // absolute level.
  if (level < 0) level = n + 1 + level;
  if (level < 1 || level > n) return false;
  if (dc->meta) meta_record(*dc, META_RESTOREDC, {w16(level - n - 1)});
  // Only the current state's holds are dropped here. Objects it shares with the saved state
  // survive through the hold that copy took.
  release_state(dc->st);
  dc->st = dc->saved[static_cast<std::size_t>(level - 1)];
  // The restored state's holds move to the current state; the newer ones go.
  for (int i = level; i < n; ++i) release_state(dc->saved[static_cast<std::size_t>(i)]);
  dc->saved.resize(static_cast<std::size_t>(level - 1));
  return true;
}

int get_device_caps(DcHandle h, int index) {
  const Dc* dc = find_dc(h);
  if (!dc) return 0;
  const DeviceInfo& d = dc->device;
  // A memory DC with a mono bitmap reports one bit and two colours whatever its device says, so
  // these answers change with the selected bitmap.
  const bool mono_memory = [&] {
    if (dc->kind != DcKind::memory) return false;
    auto* bm = find_object(dc->st.bitmap, GdiKind::bitmap);
    return bm && bm->bitmap && bm->bitmap->mono;
  }();
  switch (index) {
    case DRIVERVERSION: return 0x0300;
    case TECHNOLOGY: return dc->kind == DcKind::metafile ? DT_METAFILE : d.technology;
    // Millimetres from pixels at 25.4 to the inch: 640 pixels at 96 dpi give 169.
    case HORZSIZE: return std::max(1, static_cast<int>(std::lround(d.horz_res * 25.4 / d.logpixels_x)));
    case VERTSIZE: return std::max(1, static_cast<int>(std::lround(d.vert_res * 25.4 / d.logpixels_y)));
    case HORZRES: return d.horz_res;
    case VERTRES: return d.vert_res;
    case BITSPIXEL: return mono_memory ? 1 : d.bits_pixel;
    case PLANES: return d.planes;
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case NUMCOLORS: return mono_memory || d.bits_pixel == 1 ? 2 : -1;
    case CURVECAPS: return 0xFF;
    case LINECAPS: return 0xFE;
    case POLYGONALCAPS: return 0xFF;
    case TEXTCAPS: return 0;
    case CLIPCAPS: return 1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (d.technology == DT_RASPRINTER ? RC_SCALING : 0);
    case ASPECTX: return d.logpixels_x;
    case ASPECTY: return d.logpixels_y;
    case ASPECTXY:
      return static_cast<int>(std::lround(std::hypot(static_cast<double>(d.logpixels_x), d.logpixels_y)));
    case LOGPIXELSX: return d.logpixels_x;
    case LOGPIXELSY: return d.logpixels_y;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 20;
    case COLORRES: return 24;
    default: return 0;
  }
}

// Null for a DC that has no drawing target, such as an info DC. For a memory DC the surface
// belongs to the selected bitmap.
Surface* dc_surface(DcHandle h) {
  const Dc* dc = find_dc(h);
  if (!dc) return nullptr;
  auto t = target_of(*dc);
  return t ? t->surface : nullptr;
}

// ---- Mapping ----

int set_map_mode(DcHandle h, int mode) {
  Dc* dc = find_dc(h);
  if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  if (dc->meta) meta_record(*dc, META_SETMAPMODE, {w16(mode)});
  const int old = dc->st.map_mode;
  const bool was_scalable = old == MM_ISOTROPIC || old == MM_ANISOTROPIC;
  // The mode is stored before either helper runs, because both read it from the state.
  dc->st.map_mode = mode;
  if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
    // Entering a scalable mode keeps the extents the previous fixed mode had.
    if (!was_scalable && old != MM_TEXT) {
      // keep
    }
    fix_isotropic(dc->st);
  } else {
    set_fixed_extents(*dc);
  }
  return old;
}

int get_map_mode(DcHandle h) {
  const Dc* dc = find_dc(h);
  return dc ? dc->st.map_mode : 0;
}

// Declares `dc` in the function that uses it and returns the fallback for an unknown handle. It
// expands to two statements, so it can't stand as the body of an unbraced if.
#define Z5_DC_OR(h, fallback) \
  Dc* dc = find_dc(h);        \
  if (!dc) return fallback

Point set_window_org(DcHandle h, int x, int y) {
  Z5_DC_OR(h, Point{});
  // Metafile records hold a call's parameters in reverse, so y comes before x here and in the
  // similar records below.
  if (dc->meta) meta_record(*dc, META_SETWINDOWORG, {w16(y), w16(x)});
  return std::exchange(dc->st.window_org, Point{x, y});
}

Point set_viewport_org(DcHandle h, int x, int y) {
  Z5_DC_OR(h, Point{});
  if (dc->meta) meta_record(*dc, META_SETVIEWPORTORG, {w16(y), w16(x)});
  return std::exchange(dc->st.viewport_org, Point{x, y});
}

// The call is recorded whatever the mode, but the extents change only in the two scalable modes;
// in a fixed mode the current ones are returned untouched. A zero extent is refused with an empty
// size, since later conversions divide by it.
Size set_window_ext(DcHandle h, int cx, int cy) {
  Z5_DC_OR(h, Size{});
  if (dc->meta) meta_record(*dc, META_SETWINDOWEXT, {w16(cy), w16(cx)});
  const Size old = dc->st.window_ext;
  if (dc->st.map_mode != MM_ISOTROPIC && dc->st.map_mode != MM_ANISOTROPIC) return old;
  if (cx == 0 || cy == 0) return Size{};
  dc->st.window_ext = {cx, cy};
  fix_isotropic(dc->st);
  return old;
}

Size set_viewport_ext(DcHandle h, int cx, int cy) {
  Z5_DC_OR(h, Size{});
  if (dc->meta) meta_record(*dc, META_SETVIEWPORTEXT, {w16(cy), w16(cx)});
  const Size old = dc->st.viewport_ext;
  if (dc->st.map_mode != MM_ISOTROPIC && dc->st.map_mode != MM_ANISOTROPIC) return old;
  if (cx == 0 || cy == 0) return Size{};
  dc->st.viewport_ext = {cx, cy};
  // In isotropic mode the viewport kept can therefore be smaller than the one asked for, and
  // get_viewport_ext reports the adjusted one.
  fix_isotropic(dc->st);
  return old;
}

Point offset_window_org(DcHandle h, int dx, int dy) {
  Z5_DC_OR(h, Point{});
  if (dc->meta) meta_record(*dc, META_OFFSETWINDOWORG, {w16(dy), w16(dx)});
  const Point old = dc->st.window_org;
  dc->st.window_org = {old.x + dx, old.y + dy};
  return old;
}

Point offset_viewport_org(DcHandle h, int dx, int dy) {
  Z5_DC_OR(h, Point{});
  if (dc->meta) meta_record(*dc, META_OFFSETVIEWPORTORG, {w16(dy), w16(dx)});
  const Point old = dc->st.viewport_org;
  dc->st.viewport_org = {old.x + dx, old.y + dy};
  return old;
}

namespace {
// `ext` refers to a member of dc.st, so the old value is copied first, and fix_isotropic then sees
// the new one. The product is taken in 64 bits before a division that truncates: 100 × 2 / 3 gives
// 66. A zero divisor or a zero result leaves the extents as they were.
Size scale_ext(Dc& dc, Size& ext, int xn, int xd, int yn, int yd) {
  const Size old = ext;
  if (dc.st.map_mode != MM_ISOTROPIC && dc.st.map_mode != MM_ANISOTROPIC) return old;
  if (xd == 0 || yd == 0) return old;
  const Size n{static_cast<int>(static_cast<long long>(ext.cx) * xn / xd),
               static_cast<int>(static_cast<long long>(ext.cy) * yn / yd)};
  if (n.cx == 0 || n.cy == 0) return old;
  ext = n;
  fix_isotropic(dc.st);
  return old;
}
}  // namespace

Size scale_window_ext(DcHandle h, int xn, int xd, int yn, int yd) {
  Z5_DC_OR(h, Size{});
  if (dc->meta) meta_record(*dc, META_SCALEWINDOWEXT, {w16(yd), w16(yn), w16(xd), w16(xn)});
  return scale_ext(*dc, dc->st.window_ext, xn, xd, yn, yd);
}

Size scale_viewport_ext(DcHandle h, int xn, int xd, int yn, int yd) {
  Z5_DC_OR(h, Size{});
  if (dc->meta) meta_record(*dc, META_SCALEVIEWPORTEXT, {w16(yd), w16(yn), w16(xd), w16(xn)});
  return scale_ext(*dc, dc->st.viewport_ext, xn, xd, yn, yd);
}

Point get_window_org(DcHandle h) { Z5_DC_OR(h, Point{}); return dc->st.window_org; }
Point get_viewport_org(DcHandle h) { Z5_DC_OR(h, Point{}); return dc->st.viewport_org; }
Size get_window_ext(DcHandle h) { Z5_DC_OR(h, Size{}); return dc->st.window_ext; }
Size get_viewport_ext(DcHandle h) { Z5_DC_OR(h, Size{}); return dc->st.viewport_ext; }

// The points are converted in place; with an unknown DC they are left untouched.
bool lp_to_dp(DcHandle h, std::span<Point> points) {
  Z5_DC_OR(h, false);
  for (Point& p : points) p = to_device(dc->st, p);
  return true;
}

bool dp_to_lp(DcHandle h, std::span<Point> points) {
  Z5_DC_OR(h, false);
  for (Point& p : points) p = to_logical(dc->st, p);
  return true;
}

// ---- Attributes ----

ColorRef set_text_color(DcHandle h, ColorRef c) {
  Z5_DC_OR(h, CLR_INVALID);
  if (dc->meta) {
    std::vector<std::uint16_t> p;
    put_colorref(p, c);
    meta_record(*dc, META_SETTEXTCOLOR, p);
  }
  // As in the other setters of this section, the previous value is returned so that the caller can
  // put it back later.
  return std::exchange(dc->st.text_color, c);
}
ColorRef get_text_color(DcHandle h) { Z5_DC_OR(h, CLR_INVALID); return dc->st.text_color; }

ColorRef set_bk_color(DcHandle h, ColorRef c) {
  Z5_DC_OR(h, CLR_INVALID);
  if (dc->meta) {
    std::vector<std::uint16_t> p;
    put_colorref(p, c);
    meta_record(*dc, META_SETBKCOLOR, p);
  }
  return std::exchange(dc->st.bk_color, c);
}
ColorRef get_bk_color(DcHandle h) { Z5_DC_OR(h, CLR_INVALID); return dc->st.bk_color; }

int set_bk_mode(DcHandle h, int mode) {
  Z5_DC_OR(h, 0);
  // Checked before recording, so a refused mode never reaches the metafile. The drawing mode, fill
  // mode and stretch mode setters keep the same order.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  if (dc->meta) meta_record(*dc, META_SETBKMODE, {w16(mode)});
  return std::exchange(dc->st.bk_mode, mode);
}
int get_bk_mode(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.bk_mode; }

int set_rop2(DcHandle h, int rop2) {
  Z5_DC_OR(h, 0);
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  if (dc->meta) meta_record(*dc, META_SETROP2, {w16(rop2)});
  return std::exchange(dc->st.rop2, rop2);
}
int get_rop2(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.rop2; }

int set_text_align(DcHandle h, int align) {
  Z5_DC_OR(h, 0);
  if (dc->meta) meta_record(*dc, META_SETTEXTALIGN, {w16(align)});
  return std::exchange(dc->st.text_align, align);
}
int get_text_align(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.text_align; }

int set_poly_fill_mode(DcHandle h, int mode) {
  Z5_DC_OR(h, 0);
  if (mode != ALTERNATE && mode != WINDING) return 0;
  if (dc->meta) meta_record(*dc, META_SETPOLYFILLMODE, {w16(mode)});
  return std::exchange(dc->st.poly_fill, mode);
}
int get_poly_fill_mode(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.poly_fill; }

int set_stretch_blt_mode(DcHandle h, int mode) {
  Z5_DC_OR(h, 0);
  if (mode < BLACKONWHITE || mode > COLORONCOLOR) return 0;
  if (dc->meta) meta_record(*dc, META_SETSTRETCHBLTMODE, {w16(mode)});
  return std::exchange(dc->st.stretch_mode, mode);
}
int get_stretch_blt_mode(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.stretch_mode; }

int set_text_character_extra(DcHandle h, int extra) {
  Z5_DC_OR(h, 0);
  if (dc->meta) meta_record(*dc, META_SETTEXTCHAREXTRA, {w16(extra)});
  return std::exchange(dc->st.char_extra, extra);
}
int get_text_character_extra(DcHandle h) { Z5_DC_OR(h, 0); return dc->st.char_extra; }

bool set_text_justification(DcHandle h, int extra, int breaks) {
  Z5_DC_OR(h, false);
  if (dc->meta) meta_record(*dc, META_SETTEXTJUSTIFICATION, {w16(breaks), w16(extra)});
  // A break count of zero or less turns justification off: an extra of 12 with 0 breaks stores 0
  // and 0, so drawing code never sees extra space with nothing to share it among.
  dc->st.just_extra = breaks > 0 ? extra : 0;
  dc->st.just_breaks = breaks > 0 ? breaks : 0;
  return true;
}

// This setter adds no metafile record, unlike the colour and mode setters above.
Point set_brush_org(DcHandle h, int x, int y) {
  Z5_DC_OR(h, Point{});
  return std::exchange(dc->st.brush_org, Point{x, y});
}
Point get_brush_org(DcHandle h) { Z5_DC_OR(h, Point{}); return dc->st.brush_org; }

// ---- Objects ----

GdiHandle get_stock_object(int index) {
  // Index 9 is the hidden bitmap of new memory DCs, which callers can't ask for by number.
  if (index < 0 || index > SYSTEM_FIXED_FONT || index == 9) return 0;
  return stock(index);
}

// Only the x part of the width counts; y is cleared, and a negative width becomes 0. get_pen_info
// returns these adjusted values.
GdiHandle create_pen_indirect(const LogPen& pen) {
  if (pen.style < PS_SOLID || pen.style > PS_INSIDEFRAME) return 0;
  GdiObject o;
  o.kind = GdiKind::pen;
  o.pen = pen;
  o.pen.width.y = 0;
  if (o.pen.width.x < 0) o.pen.width.x = 0;
  return add_object(std::move(o));
}

GdiHandle create_pen(int style, int width, ColorRef color) { return create_pen_indirect({style, {width, 0}, color}); }

GdiHandle create_brush_indirect(const LogBrush& brush) {
  // For BS_PATTERN the hatch field carries a bitmap handle instead of a hatch style.
  if (brush.style == BS_PATTERN) return create_pattern_brush(static_cast<GdiHandle>(brush.hatch));
  if (brush.style == BS_HATCHED && (brush.hatch < HS_HORIZONTAL || brush.hatch > HS_DIAGCROSS)) return 0;
  if (brush.style != BS_SOLID && brush.style != BS_NULL && brush.style != BS_HATCHED) return 0;
  GdiObject o;
  o.kind = GdiKind::brush;
  o.brush.log = brush;
  if (brush.style == BS_SOLID) o.brush.log.hatch = 0;
  return add_object(std::move(o));
}

GdiHandle create_solid_brush(ColorRef color) { return create_brush_indirect({BS_SOLID, color, 0}); }
GdiHandle create_hatch_brush(int hatch, ColorRef color) { return create_brush_indirect({BS_HATCHED, color, hatch}); }

// The pixels are copied into the brush, so the bitmap can be changed or deleted afterwards. Of a
// bitmap larger than 8 × 8 only the top left corner is used.
GdiHandle create_pattern_brush(GdiHandle bitmap) {
  GdiObject* b = find_object(bitmap, GdiKind::bitmap);
  if (!b || !b->bitmap) return 0;
  GdiObject o;
  o.kind = GdiKind::brush;
  o.brush.log = {BS_PATTERN, 0, 0};
  o.brush.mono_pattern = b->bitmap->mono;
  const Surface& s = b->bitmap->surface;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // A bitmap smaller than 8 × 8 repeats.
      const Rgb p = s.pixel(x % s.width(), y % s.height());
      const auto i = static_cast<std::size_t>(y * 8 + x);
      // Both forms are stored: brush_pattern reads `bits` for a mono pattern and `colors` for a
      // coloured one.
      o.brush.bits[i] = p == 0xFFFFFF;
      o.brush.colors[i] = p;
    }
  Surface pat(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pat.set_pixel(x, y, o.brush.colors[static_cast<std::size_t>(y * 8 + x)]);
  o.brush.dib = encode_dib(pat, pat.bounds(), o.brush.mono_pattern ? 1 : 24);
  return add_object(std::move(o));
}

GdiHandle create_dib_pattern_brush(std::span<const std::uint8_t> packed) {
  auto dib = parse_dib(packed);
  if (!dib) return 0;
  GdiObject o;
  o.kind = GdiKind::brush;
  o.brush.log = {BS_DIBPATTERN, 0, 0};
  o.brush.mono_pattern = dib->mono;
  const int w = dib->header.width, h = dib->header.height;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Smaller images repeat: in one four pixels wide, x = 5 reads column 1.
      const Rgb p = dib->pixels[static_cast<std::size_t>((y % h) * w + (x % w))];
      const auto i = static_cast<std::size_t>(y * 8 + x);
      o.brush.bits[i] = p == 0xFFFFFF;
      o.brush.colors[i] = p;
    }
  // Keeps just the bytes that the bitmap occupies, without anything that follows it in the input.
  o.brush.dib.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(dib->packed_size));
  return add_object(std::move(o));
}

GdiHandle create_font_indirect(const LogFont& font) {
  GdiObject o;
  o.kind = GdiKind::font;
  o.font = font;
  // Windows' LOGFONT has room for 32 characters of face name, the last being the terminator, so 31
  // are kept.
  if (o.font.face_name.size() > 31) o.font.face_name.resize(31);
  return add_object(std::move(o));
}

GdiHandle create_font(int height, int width, int escapement, int orientation, int weight, bool italic,
                      bool underline, bool strike_out, int char_set, int out_precision, int clip_precision,
                      int quality, int pitch_and_family, std::string_view face) {
  LogFont f{height,    width,         escapement,     orientation, weight,  italic,           underline,
            strike_out, char_set,     out_precision,  clip_precision, quality, pitch_and_family, std::string(face)};
  return create_font_indirect(f);
}

namespace {
constexpr long long max_bitmap_pixels = 64LL * 1024 * 1024;

// Rows are padded to 16-bit words: at one bit a pixel, 9 pixels take 2 bytes and 17 take 4.
int width_bytes_for(int width, int bits) {
  return static_cast<int>(((static_cast<long long>(width) * bits + 15) / 16) * 2);
}
}  // namespace

GdiHandle create_bitmap(int width, int height, int planes, int bits_pixel, std::span<const std::uint8_t> bits) {
  if (width <= 0 || height <= 0 || planes <= 0 || bits_pixel <= 0) return 0;
  // The product is taken in 64 bits. The limit is 67,108,864 pixels, so 8192 × 8192 is just
  // accepted.
  if (static_cast<long long>(width) * height > max_bitmap_pixels) return 0;
  // Depth is judged by planes times bits, so four planes of one bit and one plane of four are both
  // 16-colour bitmaps. Only a total of 1 makes a bitmap mono.
  const int total = planes * bits_pixel;
  if (total != 1 && total != 4 && total != 8 && total != 24 && total != 32) return 0;
  GdiObject o;
  o.kind = GdiKind::bitmap;
  o.bitmap = std::make_unique<BitmapObject>(BitmapObject{Surface(width, height, 0), total == 1, planes, bits_pixel});
  const GdiHandle h = add_object(std::move(o));
  if (h && !bits.empty()) set_bitmap_bits(h, bits);
  return h;
}

// The result is mono only when the memory DC has a mono bitmap selected. That includes a newly
// created one with its 1 × 1 bitmap, so a colour bitmap has to be requested through another kind
// of DC. A zero size gives a 1 × 1 mono bitmap rather than a failure.
GdiHandle create_compatible_bitmap(DcHandle h, int width, int height) {
  const Dc* dc = find_dc(h);
  bool mono = false;
  if (dc && dc->kind == DcKind::memory) {
    auto* bm = find_object(dc->st.bitmap, GdiKind::bitmap);
    mono = bm && bm->bitmap && bm->bitmap->mono;
  }
  if (width == 0 || height == 0) return create_bitmap(1, 1, 1, 1);
  return mono ? create_bitmap(width, height, 1, 1) : create_bitmap(width, height, 1, 24);
}

GdiHandle create_region(const Region& region) {
  GdiObject o;
  o.kind = GdiKind::region;
  o.region = region;
  return add_object(std::move(o));
}

GdiHandle create_rect_rgn(int l, int t, int r, int b) { return create_region(Region(normalized(Rect{l, t, r, b}))); }
GdiHandle create_rect_rgn_indirect(const Rect& r) { return create_rect_rgn(r.left, r.top, r.right, r.bottom); }

// Builds one rectangle for each pixel row, taking the pixels whose centres lie within the ellipse.
// In a 4 × 4 box, row 0 has a half-width of about 1.32 and covers x = 1 and 2, while row 1 has
// about 1.94 and covers all four. An empty box gives an empty region.
GdiHandle create_elliptic_rgn(int l, int t, int r, int b) {
  const Rect box = normalized(Rect{l, t, r, b});
  std::vector<Rect> rows;
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = box.width() / 2.0, ry = box.height() / 2.0;
  for (int y = box.top; y < box.bottom && rx > 0 && ry > 0; ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    if (dy * dy >= 1) continue;
    const double half = rx * std::sqrt(1 - dy * dy);
    const int x0 = static_cast<int>(std::ceil(cx - half - 0.5));
    const int x1 = static_cast<int>(std::floor(cx + half - 0.5)) + 1;
    if (x1 > x0) rows.push_back({x0, y, x1, y + 1});
  }
  return create_region(Region::from_rects(rows));
}

// Puts an object into the slot for its kind and returns the handle that was there, or 0 on
// failure. A region instead becomes the clip, and the result is then the region kind, not a
// handle.
GdiHandle select_object(DcHandle h, GdiHandle object) {
  Dc* dc = find_dc(h);
  GdiObject* o = find_object(object);
  // An object marked deleted can't be selected anew, though DCs that already hold it go on using
  // it.
  if (!dc || !o || o->deleted) return 0;
  GdiHandle* slot = nullptr;
  switch (o->kind) {
    case GdiKind::pen: slot = &dc->st.pen; break;
    case GdiKind::brush: slot = &dc->st.brush; break;
    case GdiKind::font: slot = &dc->st.font; break;
    case GdiKind::bitmap:
      if (dc->kind != DcKind::memory) return 0;
      slot = &dc->st.bitmap;
      break;
    case GdiKind::region: return static_cast<GdiHandle>(select_clip_rgn(h, object));
    default: return 0;
  }
  if (dc->meta) meta_select(*dc, object);
  const GdiHandle old = *slot;
  // Selecting the current object again changes no hold counts, but it has already been recorded in
  // the metafile by this point.
  if (old == object) return old;
  hold(object);
  *slot = object;
  // The clip was set for the previous bitmap's area, so it doesn't carry over to the new one.
  if (o->kind == GdiKind::bitmap) dc->st.clip.reset();
  // This may erase the old object if it was waiting for deletion, in which case the returned
  // handle no longer finds anything.
  release(old);
  return old;
}

// An object selected in some DC is only marked and disappears with its last hold. The call reports
// success either way, while a second deletion of the same handle fails.
bool delete_object(GdiHandle h) {
  auto& s = state();
  auto it = s.objects.find(h);
  if (it == s.objects.end() || it->second.stock || it->second.deleted) return false;
  if (it->second.holds > 0)
    it->second.deleted = true;
  else
    s.objects.erase(it);
  return true;
}

bool unrealize_object(GdiHandle h) { return find_object(h) != nullptr; }

// A deleted object reads as none, even while a DC still draws with it.
GdiKind object_kind(GdiHandle h) {
  const GdiObject* o = find_object(h);
  return o && !o->deleted ? o->kind : GdiKind::none;
}

GdiHandle current_object(DcHandle h, GdiKind kind) {
  const Dc* dc = find_dc(h);
  if (!dc) return 0;
  switch (kind) {
    case GdiKind::pen: return dc->st.pen;
    case GdiKind::brush: return dc->st.brush;
    case GdiKind::font: return dc->st.font;
    case GdiKind::bitmap: return dc->st.bitmap;
    default: return 0;
  }
}

std::optional<LogPen> get_pen_info(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::pen);
  return o ? std::optional<LogPen>(o->pen) : std::nullopt;
}
std::optional<LogBrush> get_brush_info(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::brush);
  return o ? std::optional<LogBrush>(o->brush.log) : std::nullopt;
}
std::optional<LogFont> get_font_info(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::font);
  return o ? std::optional<LogFont>(o->font) : std::nullopt;
}

std::optional<BitmapInfo> get_bitmap_info(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::bitmap);
  if (!o || !o->bitmap) return std::nullopt;
  const BitmapObject& b = *o->bitmap;
  BitmapInfo info;
  info.width = b.surface.width();
  info.height = b.surface.height();
  info.planes = b.planes;
  info.bits_pixel = b.bits_pixel;
  info.width_bytes = width_bytes_for(info.width, b.planes * b.bits_pixel) / b.planes;
  return info;
}

namespace {
// The 16 VGA colours, for 4-bit device bitmaps.
constexpr std::array<Rgb, 16> vga = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                     0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Compares squared distances in red, green and blue. A tie keeps the lowest index: 0x404040 is
// equally far from black and from 0x808080, and gives 0.
int nearest_vga(Rgb p) {
  int best = 0;
  long best_d = -1;
  for (int i = 0; i < 16; ++i) {
    const auto c = vga[static_cast<std::size_t>(i)];
    const long dr = static_cast<long>((p >> 16) & 0xFF) - static_cast<long>((c >> 16) & 0xFF);
    const long dg = static_cast<long>((p >> 8) & 0xFF) - static_cast<long>((c >> 8) & 0xFF);
    const long db = static_cast<long>(p & 0xFF) - static_cast<long>(c & 0xFF);
    const long d = dr * dr + dg * dg + db * db;
    if (best_d < 0 || d < best_d) best_d = d, best = i;
  }
  return best;
}
// Indices 0 to 15 are the VGA colours, 16 to 231 a 6 × 6 × 6 cube in steps of 51, and the rest
// black. Index 60 is cube entry 44, with levels 1, 1 and 2, so 0x333366.
Rgb cube_color(int i) {
  if (i < 16) return vga[static_cast<std::size_t>(i)];
  i -= 16;
  if (i >= 216) return 0;
  const int r = i / 36, g = (i / 6) % 6, b = i % 6;
  return static_cast<Rgb>((r * 51) << 16 | (g * 51) << 8 | (b * 51));
}
}  // namespace

// Packs the whole bitmap first and then copies as much as `out` can take, so a short buffer
// receives the leading bytes, possibly ending within a row. The result is the number of bytes
// copied.
long get_bitmap_bits(GdiHandle h, std::span<std::uint8_t> out) {
  const GdiObject* o = find_object(h, GdiKind::bitmap);
  if (!o || !o->bitmap) return 0;
  const BitmapObject& b = *o->bitmap;
  const int bits = b.planes * b.bits_pixel;
  const int w = b.surface.width(), hgt = b.surface.height();
  const auto wb = static_cast<std::size_t>(width_bytes_for(w, bits));
  // The buffer must start at zero, because the 1-bit and 4-bit cases OR their pixels in; row
  // padding stays zero too.
  std::vector<std::uint8_t> all(wb * static_cast<std::size_t>(hgt), 0);
  for (int y = 0; y < hgt; ++y) {
    std::uint8_t* row = all.data() + wb * static_cast<std::size_t>(y);
    for (int x = 0; x < w; ++x) {
      const Rgb p = b.surface.pixel(x, y);
      switch (bits) {
        case 1:
          // Only pure white sets a bit, the leftmost pixel being the high bit.
          if (p == 0xFFFFFF) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
        // Two pixels share a byte, the even x in the high half.
        case 4: row[x / 2] |= static_cast<std::uint8_t>(nearest_vga(p) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<std::uint8_t>(nearest_vga(p)); break;
        default: {
          // Three or four bytes a pixel, blue first. With four, the last byte stays zero.
          const int n = bits / 8;
          row[x * n] = static_cast<std::uint8_t>(p & 0xFF);
          row[x * n + 1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
          row[x * n + 2] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
        }
      }
    }
  }
  const std::size_t n = std::min(all.size(), out.size());
  std::memcpy(out.data(), all.data(), n);
  return static_cast<long>(n);
}

// Unpacks rows in the layout get_bitmap_bits writes. Rows beyond the supplied data keep their
// pixels.
long set_bitmap_bits(GdiHandle h, std::span<const std::uint8_t> in) {
  GdiObject* o = find_object(h, GdiKind::bitmap);
  if (!o || !o->bitmap) return 0;
  BitmapObject& b = *o->bitmap;
  const int bits = b.planes * b.bits_pixel;
  const int w = b.surface.width(), hgt = b.surface.height();
  const auto wb = static_cast<std::size_t>(width_bytes_for(w, bits));
  // Only whole rows the data holds are set.
  const int rows = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(hgt), in.size() / wb));
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = in.data() + wb * static_cast<std::size_t>(y);
    for (int x = 0; x < w; ++x) {
      Rgb p = 0;
      switch (bits) {
        case 1: p = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0; break;
        case 4: p = vga[static_cast<std::size_t>((row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF)]; break;
        case 8: p = cube_color(row[x]); break;
        default: {
          const int n = bits / 8;
          p = static_cast<Rgb>(row[x * n] | (row[x * n + 1] << 8) | (row[x * n + 2] << 16));
        }
      }
      b.surface.set_pixel(x, y, p);
    }
  }
  b.surface.mark_dirty();
  // Counts the bytes used, not those offered: a mono bitmap 10 pixels wide has 2-byte rows, so 5
  // bytes set two rows and return 4.
  return static_cast<long>(wb * static_cast<std::size_t>(rows));
}

// The surface belongs to the bitmap object, so the pointer must not be kept once that object may
// be gone.
Surface* bitmap_surface(GdiHandle h) {
  GdiObject* o = find_object(h, GdiKind::bitmap);
  return o && o->bitmap ? &o->bitmap->surface : nullptr;
}

bool bitmap_is_mono(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::bitmap);
  return o && o->bitmap && o->bitmap->mono;
}

// ---- Region objects ----

const Region* region_of(GdiHandle h) {
  const GdiObject* o = find_object(h, GdiKind::region);
  return o ? &o->region : nullptr;
}

int combine_rgn(GdiHandle dest, GdiHandle a, GdiHandle b, int mode) {
  GdiObject* d = find_object(dest, GdiKind::region);
  const Region* ra = region_of(a);
  // A copy needs one source only, so `b` is not looked up and may be any value, 0 included.
  const Region* rb = mode == RGN_COPY ? ra : region_of(b);
  if (!d || !ra || !rb) return REGION_ERROR;
  return combine_region(d->region, *ra, *rb, mode);
}

int offset_rgn(GdiHandle h, int dx, int dy) {
  GdiObject* o = find_object(h, GdiKind::region);
  if (!o) return REGION_ERROR;
  o->region.offset(dx, dy);
  return o->region.kind();
}

int get_rgn_box(GdiHandle h, Rect& box) {
  const Region* r = region_of(h);
  if (!r) return REGION_ERROR;
  box = r->bounding_box();
  return r->kind();
}

bool pt_in_region(GdiHandle h, int x, int y) {
  const Region* r = region_of(h);
  return r && r->contains(x, y);
}

bool rect_in_region(GdiHandle h, const Rect& rc) {
  const Region* r = region_of(h);
  return r && r->intersects(normalized(rc));
}

// An invalid handle equals nothing, not even another invalid one.
bool equal_rgn(GdiHandle a, GdiHandle b) {
  const Region* ra = region_of(a);
  const Region* rb = region_of(b);
  return ra && rb && *ra == *rb;
}

bool set_rect_rgn(GdiHandle h, const Rect& r) {
  GdiObject* o = find_object(h, GdiKind::region);
  if (!o) return false;
  o->region.set_rect(normalized(r));
  return true;
}

// ---- Clipping ----

int select_clip_rgn(DcHandle h, GdiHandle rgn) {
  Z5_DC_OR(h, REGION_ERROR);
  // Handle 0 removes the DC's clip, leaving the limits of its surface or device.
  if (rgn == 0) {
    dc->st.clip.reset();
  } else {
    const Region* r = region_of(rgn);
    if (!r) return REGION_ERROR;
    if (dc->meta) meta_select(*dc, rgn);
    // The region is copied, not held, so the region object can be changed or deleted without
    // affecting this DC. Its coordinates are taken as device units, without mapping.
    dc->st.clip = *r;
  }
  return visible_device_region(*dc).kind();
}

int intersect_clip_rect(DcHandle h, int l, int t, int r, int b) {
  Z5_DC_OR(h, REGION_ERROR);
  if (dc->meta) meta_record(*dc, META_INTERSECTCLIPRECT, {w16(b), w16(r), w16(t), w16(l)});
  const Region rect = device_rect_region(*dc, l, t, r, b);
  // An absent clip means no limit, so the rectangle alone becomes the clip; target_of still cuts
  // it to the surface.
  dc->st.clip = dc->st.clip ? dc->st.clip->intersected(rect) : rect;
  return visible_device_region(*dc).kind();
}

int exclude_clip_rect(DcHandle h, int l, int t, int r, int b) {
  Z5_DC_OR(h, REGION_ERROR);
  if (dc->meta) meta_record(*dc, META_EXCLUDECLIPRECT, {w16(b), w16(r), w16(t), w16(l)});
  const Region rect = device_rect_region(*dc, l, t, r, b);
  if (!dc->st.clip) {
    // Without a clip region of its own, the DC's whole device area is the starting point.
    Region all = visible_device_region(*dc);
    dc->st.clip = all.united(Region(rect.bounding_box()));
  }
  dc->st.clip = dc->st.clip->subtracted(rect);
  return visible_device_region(*dc).kind();
}

int offset_clip_rgn(DcHandle h, int dx, int dy) {
  Z5_DC_OR(h, REGION_ERROR);
  if (dc->meta) meta_record(*dc, META_OFFSETCLIPRGN, {w16(dy), w16(dx)});
  // width_to_device and height_to_device drop the sign, so it is put back from dx and dy.
  if (dc->st.clip) dc->st.clip->offset(width_to_device(dc->st, dx) * (dx < 0 ? -1 : 1),
                                       height_to_device(dc->st, dy) * (dy < 0 ? -1 : 1));
  return visible_device_region(*dc).kind();
}

// The box is returned in logical units, normalised because a flipped axis would leave top and
// bottom swapped. The result describes the visible region itself, which can be more complex than
// its box.
int get_clip_box(DcHandle h, Rect& box) {
  Z5_DC_OR(h, REGION_ERROR);
  const Region vis = visible_device_region(*dc);
  const Rect d = vis.bounding_box();
  const Point a = to_logical(dc->st, d.top_left());
  const Point b = to_logical(dc->st, d.bottom_right());
  box = normalized(Rect{a.x, a.y, b.x, b.y});
  return vis.kind();
}

// True when even a part of the rectangle lies in the visible region.
bool rect_visible(DcHandle h, const Rect& r) {
  Z5_DC_OR(h, false);
  return visible_device_region(*dc).intersects(device_rect_region(*dc, r.left, r.top, r.right, r.bottom).bounding_box());
}

bool pt_visible(DcHandle h, int x, int y) {
  Z5_DC_OR(h, false);
  return visible_device_region(*dc).contains(to_device(dc->st, {x, y}));
}

// ---- State ----

void reset_gdi_state() {
  // Every handle given out before becomes invalid, and the counters start again at 1. The stock
  // objects are rebuilt by hand, because state()'s initialiser runs only once.
  state() = GdiState{};
  make_stock(state());
  reset_font_state();
  reset_metafile_state();
}

int live_dc_count() { return static_cast<int>(state().dcs.size()); }

// Objects deleted but still selected somewhere are counted, so a DC that was never deleted can
// show up here through what it holds.
int live_object_count() {
  int n = 0;
  for (const auto& [h, o] : state().objects)
    if (!o.stock) ++n;
  return n;
}

}  // namespace z5::platform
