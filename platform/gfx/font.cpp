/*
 * Turns a logical font into a FreeType face with whole-pixel metrics and keeps the result in a
 * process-wide cache. On a miss, realize_font builds an FtFont, which picks a family, finds a file
 * in the packaged folder or through fontconfig, and works out its metrics and 256 advances at
 * once, while glyph bitmaps wait until they are asked for. The FreeType library and the cache are
 * function-local statics, so the library must be created first for cached faces to be released
 * while it still exists. Answers to family lookups by name are kept beside the cache, and
 * reset_font_state drops both.
 */
#include "platform/gfx/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/os/codepage.h"

namespace z5::platform {

namespace {

// Folds one byte at a time through ansi_lower. The cast to an unsigned byte keeps characters above
// 0x7F from arriving as negative numbers.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ansi_lower(static_cast<std::uint8_t>(c)));
  return out;
}

// The face a logical face name stands for, and whether it is the System face.
struct FaceChoice {
  std::string family;
  bool system = false;
};

// Known names are tried first, then the family bits of an empty name; another name passes through
// in the caller's spelling, for match_file to resolve. An empty name with FF_ROMAN gives
// Liberation Serif whatever the pitch, while a family outside the three listed lets the low two
// bits decide between Mono and Sans. Only the first group sets `system`, which makes setup use one
// fixed width.
FaceChoice choose_face(const LogFont& f) {
  const std::string n = lower(f.face_name);
  if (n == "system" || n == "terminal" || n == "fixedsys") return {"Liberation Mono", true};
  if (n == "helv" || n == "ms sans serif" || n == "arial" || n == "helvetica") return {"Liberation Sans", false};
  if (n == "tms rmn" || n == "ms serif" || n == "times new roman" || n == "times") return {"Liberation Serif", false};
  if (n == "courier" || n == "courier new") return {"Liberation Mono", false};
  if (n.empty()) {
    // No face: the family bits choose.
    switch (f.pitch_and_family & 0xF0) {
      case FF_ROMAN: return {"Liberation Serif", false};
      case FF_SWISS: return {"Liberation Sans", false};
      case FF_MODERN: return {"Liberation Mono", false};
      default: return {(f.pitch_and_family & 3) == FIXED_PITCH ? "Liberation Mono" : "Liberation Sans", false};
    }
  }
  return {f.face_name, false};
}

// Owns the FreeType handle. The fontconfig flag is set by start_fontconfig alone, so FcFini is
// called only after an FcInit that succeeded.
struct FontLibrary {
  FT_Library ft = nullptr;
  bool fontconfig = false;
  FontLibrary() { FT_Init_FreeType(&ft); }
  ~FontLibrary() {
    if (ft) FT_Done_FreeType(ft);
    if (fontconfig) FcFini();
  }
};

FontLibrary& library() {
  static FontLibrary lib;
  return lib;
}

// Fontconfig starts by reading its whole configuration, a tenth of the program's start-up, so
// it is started only when a face is asked of it.
void start_fontconfig() {
  FontLibrary& lib = library();
  // A failed FcInit leaves the flag false, so the next call tries again.
  if (!lib.fontconfig) lib.fontconfig = FcInit() == FcTrue;
}

// The faces choose_face picks come with the program's font package (fonts-liberation2), in the
// folder it installs them in, and are taken from there without asking fontconfig; a family
// or style the package lacks, or a package not installed there, is left to fontconfig.
std::string packaged_file(const std::string& family, bool bold, bool italic) {
  static constexpr const char* kFolder = "/usr/share/fonts/truetype/liberation2/";
  if (family != "Liberation Mono" && family != "Liberation Sans" && family != "Liberation Serif") return {};
  const char* style = bold ? (italic ? "BoldItalic" : "Bold") : (italic ? "Italic" : "Regular");
  // The word after the space is joined to "Liberation": "Liberation Sans" in bold italic becomes
  // LiberationSans-BoldItalic.ttf.
  std::string path = kFolder + ("Liberation" + family.substr(family.find(' ') + 1)) + "-" + style + ".ttf";
  // An empty string tells match_file to go on to fontconfig.
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// Returns the font file's path and sets `index` to the face within it, which is 0 for a packaged
// file. Fontconfig gives its closest match for a family it lacks, so an empty result means that it
// had nothing to offer at all.
std::string match_file(const std::string& family, bool bold, bool italic, int& index) {
  index = 0;
  if (std::string packaged = packaged_file(family, bold, italic); !packaged.empty()) return packaged;
  start_fontconfig();
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Scalable faces are preferred because setup asks for arbitrary pixel sizes.
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontMatch expects both substitutions to have been applied to the pattern beforehand.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, pat, &result);
  std::string file;
  if (m) {
    FcChar8* f = nullptr;
    // The string belongs to the matched pattern, so it is copied before that pattern is destroyed.
    if (FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    FcPatternDestroy(m);
  }
  FcPatternDestroy(pat);
  return file;
}

// Everything except the glyph table is settled in the constructor, so the metric getters read
// plain members without locking.
class FtFont final : public RealFont {
 public:
  FtFont(const LogFont& lf, int dpi_y) {
    const FaceChoice choice = choose_face(lf);
    system_ = choice.system;
    face_name_ = lf.face_name.empty() ? choice.family : lf.face_name;
    // Weights from 600 up count as bold: 599 picks the Regular file, 600 the Bold one. setup uses
    // the same threshold for the reported weight and the line thickness.
    const bool bold = lf.weight >= 600;
    int index = 0;
    file_ = match_file(choice.family, bold, lf.italic, index);
    // If the chosen file can't be opened, Liberation Mono is tried in the same style. If that
    // fails too, face_ stays null and the object still works: setup falls back to fixed ratios and
    // render returns empty glyphs.
    if (file_.empty() || FT_New_Face(library().ft, file_.c_str(), index, &face_) != 0) {
      face_ = nullptr;
      file_ = match_file("Liberation Mono", bold, lf.italic, index);
      if (!file_.empty() && FT_New_Face(library().ft, file_.c_str(), index, &face_) != 0) face_ = nullptr;
    }
    // Both flags must be set before setup runs, because it measures characters through
    // glyph_index, which reads them.
    symbol_ = lf.char_set == SYMBOL_CHARSET;
    oem_ = lf.char_set == OEM_CHARSET;
    setup(lf, dpi_y);
  }
  ~FtFont() override {
    if (face_) FT_Done_Face(face_);
  }

  const TextMetrics& metrics() const override { return tm_; }
  int advance(std::uint8_t c) const override { return advances_[c]; }
  // Renders a glyph on first use and never replaces it, so the returned reference lasts as long as
  // the font. The lock covers the table entry and also the face's single glyph slot, which render
  // overwrites.
  const Glyph& glyph(std::uint8_t c) const override {
    std::lock_guard lock(mutex_);
    auto& g = glyphs_[c];
    if (!g) g = render(c);
    return *g;
  }
  const std::string& face_name() const override { return face_name_; }
  const std::string& file_name() const override { return file_; }
  int underline_offset() const override { return underline_; }
  int strikeout_offset() const override { return strikeout_; }
  int line_thickness() const override { return thickness_; }

 private:
  // A symbol font is looked up in the private-use range first: byte 0x41 is tried as U+F041, then
  // as 0x41. OEM text is converted to ANSI before the step to Unicode. Index 0 is the font's
  // missing-character glyph.
  FT_UInt glyph_index(std::uint8_t c) const {
    if (!face_) return 0;
    if (symbol_) {
      if (FT_UInt g = FT_Get_Char_Index(face_, 0xF000u + c)) return g;
      return FT_Get_Char_Index(face_, c);
    }
    const std::uint8_t a = oem_ ? oem_to_ansi(c) : c;
    return FT_Get_Char_Index(face_, ansi_to_unicode(a));
  }

  // A positive height is the whole cell, a negative one the em alone, and the other is derived
  // from the font's ratios. With an ascent of 0.9 and a descent of 0.2, a height of 22 gives an em
  // of 20, ascent 18, descent 4 and internal leading 2; a height of -20 arrives at the same
  // numbers.
  void setup(const LogFont& lf, int /*dpi_y*/) {
    // A height of 0 asks for the default, the System font's 16-pixel cell.
    int cell = lf.height > 0 ? lf.height : 0;
    int em = lf.height < 0 ? -lf.height : 0;
    if (lf.height == 0) cell = 16;
    double win_ascent = 0.8, win_descent = 0.2, line_gap = 0;
    if (face_) {
      const double upem = face_->units_per_EM;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
      auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
      // FreeType reports version 0xFFFF when a font has no OS/2 table. The fallback negates the
      // descender, which FreeType stores as negative below the baseline.
      if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        win_ascent = os2->usWinAscent / upem;
        win_descent = os2->usWinDescent / upem;
      } else {
        win_ascent = face_->ascender / upem;
        win_descent = -face_->descender / upem;
      }
      if (hhea) {
        const double gap = hhea->Line_Gap / upem;
        const double hhea_total = (hhea->Ascender - hhea->Descender) / upem;
        // The gap is reduced by what the Windows metrics already add over the hhea ones: a gap of
        // 0.1 with totals of 1.15 and 1.1 leaves 0.05.
        line_gap = std::max(0.0, gap - ((win_ascent + win_descent) - hhea_total));
      }
    }
    double em_px = em > 0 ? em : cell / (win_ascent + win_descent);
    if (cell == 0) cell = static_cast<int>(std::lround(em_px * (win_ascent + win_descent)));
    cell = std::max(cell, 1);
    em_px = std::max(em_px, 1.0);
    // Sizes are in 64ths of a point, and at 72 dpi a point is one pixel, so this sets the em in
    // pixels directly.
    if (face_) FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(em_px * 64)), 72, 72);
    tm_.height = cell;
    // The descent is the remainder of the cell rather than rounded on its own, so the two always
    // add up to the height.
    tm_.ascent = std::min(cell, static_cast<int>(std::lround(win_ascent * em_px * cell / (em_px * (win_ascent + win_descent)))));
    tm_.descent = cell - tm_.ascent;
    tm_.internal_leading = std::max(0, cell - static_cast<int>(std::lround(em_px)));
    tm_.external_leading = static_cast<int>(std::lround(line_gap * em_px));
    tm_.weight = lf.weight >= 600 ? FW_BOLD : FW_NORMAL;
    tm_.italic = lf.italic;
    tm_.underlined = lf.underline;
    tm_.struck_out = lf.strike_out;
    tm_.char_set = lf.char_set;
    tm_.first_char = symbol_ ? 0x20 : 0x20;
    tm_.last_char = 0xFF;
    // Half the cell, rounded up: 16 gives 8, and 15 gives 8 as well. Zero marks a face that uses
    // its own advances.
    const int fixed_width = system_ ? std::max(1, (cell + 1) / 2) : 0;
    int max_w = 0;
    for (int c = 0; c < 256; ++c) {
      int adv = 0;
      if (fixed_width) {
        adv = fixed_width;
      } else if (face_ && FT_Load_Glyph(face_, glyph_index(static_cast<std::uint8_t>(c)), FT_LOAD_TARGET_MONO) == 0) {
        // Rounds 26.6 fixed point to whole pixels: 480 is 7.5 pixels and becomes 8. A glyph that
        // fails to load keeps an advance of 0.
        adv = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
      }
      advances_[static_cast<std::size_t>(c)] = std::max(0, adv);
      max_w = std::max(max_w, advances_[static_cast<std::size_t>(c)]);
    }
    // Windows' average width is that of 'x' for proportional faces.
    int ave = fixed_width ? fixed_width : advances_['x'];
    // With an average of 8 and a requested width of 6, an advance of 12 becomes 9. The maximum is
    // taken again from the scaled values.
    if (lf.width > 0 && ave > 0 && !fixed_width) {
      max_w = 0;
      for (auto& a : advances_) {
        a = static_cast<int>(std::lround(static_cast<double>(a) * lf.width / ave));
        max_w = std::max(max_w, a);
      }
      // A width asks for a narrower or wider face: every advance is scaled alike.
      ave = lf.width;
    }
    tm_.ave_char_width = ave;
    tm_.max_char_width = max_w;
    bool fixed = true;
    for (int c = 0x20; c < 0x7F; ++c)
      if (advances_[static_cast<std::size_t>(c)] != advances_[' ']) fixed = false;
    // In Windows' text metrics the low pitch bit is set for variable pitch, not for fixed. Only
    // printable ASCII is compared.
    tm_.pitch_and_family = (lf.pitch_and_family & 0xF0) | (fixed ? 0 : 1);
    tm_.overhang = 0;
    underline_ = std::max(1, tm_.descent / 2);
    strikeout_ = -std::max(1, tm_.ascent / 3);
    thickness_ = std::max(1, static_cast<int>(std::lround(em_px / 14)));
    // An em of 20 rounds to a thickness of 1, which bold raises to 2.
    if (lf.weight >= 600) thickness_ = std::max(thickness_, 2);
  }

  // A failure yields an empty glyph, not a null pointer, because glyph() dereferences the result;
  // that empty glyph is then kept like any other.
  std::unique_ptr<Glyph> render(std::uint8_t c) const {
    auto g = std::make_unique<Glyph>();
    if (!face_) return g;
    if (FT_Load_Glyph(face_, glyph_index(c), FT_LOAD_TARGET_MONO) != 0) return g;
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_MONO) != 0) return g;
    const FT_Bitmap& bm = face_->glyph->bitmap;
    g->width = static_cast<int>(bm.width);
    g->height = static_cast<int>(bm.rows);
    g->left = face_->glyph->bitmap_left;
    g->top = face_->glyph->bitmap_top;
    if (system_) {
      // Centre the glyph in its fixed cell.
      const int natural = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
      // A glyph 10 pixels wide in an 8-pixel cell moves one pixel left.
      g->left += (advances_[c] - natural) / 2;
    }
    g->bits.resize(static_cast<std::size_t>(g->width) * static_cast<std::size_t>(g->height));
    for (int y = 0; y < g->height; ++y) {
      // Rows are stepped by the bitmap's pitch, which can exceed the bytes its width needs.
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      // FreeType packs eight pixels to a byte, leftmost in the high bit: x = 10 reads bit 5 of
      // byte 1.
      for (int x = 0; x < g->width; ++x)
        g->bits[static_cast<std::size_t>(y * g->width + x)] = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return g;
  }

  FT_Face face_ = nullptr;
  bool system_ = false;
  bool symbol_ = false;
  bool oem_ = false;
  std::string face_name_;
  std::string file_;
  TextMetrics tm_;
  std::array<int, 256> advances_{};
  int underline_ = 1, strikeout_ = -3, thickness_ = 1;
  mutable std::mutex mutex_;
  mutable std::array<std::unique_ptr<Glyph>, 256> glyphs_;
};

// Orders the cache by each LogFont field listed plus the resolution. A new field that affects
// rendering must join this list, or two different fonts would share one entry.
struct FontKey {
  LogFont font;
  int dpi;
  bool operator<(const FontKey& o) const {
    auto t = [](const FontKey& k) {
      const LogFont& f = k.font;
      return std::tie(f.height, f.width, f.escapement, f.orientation, f.weight, f.italic, f.underline, f.strike_out,
                      f.char_set, f.out_precision, f.clip_precision, f.quality, f.pitch_and_family, f.face_name, k.dpi);
    };
    return t(*this) < t(o);
  }
};

struct FontState {
  std::map<FontKey, std::shared_ptr<const RealFont>> cache;
  // The families asked for by name (lower case), each with the spelling fontconfig gives it,
  // or nothing when no font has that family: opening an application asks for a handful of
  // faces, and listing every installed family for each would cost time with thousands.
  std::map<std::string, std::optional<std::string>> families;
};

FontState& state() {
  static FontState s;
  return s;
}

}  // namespace

// The key folds the face name's case, so "Arial" and "ARIAL" share one realisation, which reports
// the spelling that came first. A height of -30000 is clamped to -1024 before the lookup, and a
// negative width becomes 0.
std::shared_ptr<const RealFont> realize_font(const LogFont& font, int dpi_y) {
  library();  // first, so it outlives the cached faces
  auto& s = state();
  // Heights beyond any page are clamped: a stored picture may ask for a 30000-pixel font,
  // and rendering one would take the program's time and memory for nothing.
  LogFont capped = font;
  capped.height = std::clamp(capped.height, -max_font_pixels, max_font_pixels);
  capped.width = std::clamp(capped.width, 0, max_font_pixels);
  FontKey key{capped, dpi_y};
  key.font.face_name = lower(font.face_name);
  auto it = s.cache.find(key);
  if (it != s.cache.end()) return it->second;
  auto f = std::make_shared<const FtFont>(capped, dpi_y);
  s.cache.emplace(key, f);
  return f;
}

std::vector<std::string> font_families() {
  std::vector<std::string> out = {"System", "Helv", "Tms Rmn", "Courier"};
  start_fontconfig();
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  // The set sorts the names and drops the repeats that come from a family having several styles.
  std::set<std::string> names;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch)
        names.insert(reinterpret_cast<const char*>(fam));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

std::optional<std::string> font_family_named(std::string_view face) {
  static constexpr std::array<const char*, 4> kAliases = {"System", "Helv", "Tms Rmn", "Courier"};
  const std::string key = lower(std::string(face));
  for (const char* alias : kAliases)
    if (lower(alias) == key) return std::string(alias);
  auto& known = state().families;
  // A stored "nothing" is an answer too, so a family no font has isn't looked up again.
  if (const auto it = known.find(key); it != known.end()) return it->second;
  start_fontconfig();
  const std::string name(face);
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  std::optional<std::string> found;
  if (set) {
    // A font may carry several family names; the one asked for is the one it answers to.
    for (int i = 0; i < set->nfont && !found; ++i) {
      FcChar8* fam = nullptr;
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &fam) == FcResultMatch; ++n)
        if (lower(reinterpret_cast<const char*>(fam)) == key) {
          found = reinterpret_cast<const char*>(fam);
          break;
        }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  known.emplace(key, found);
  return found;
}

std::size_t font_family_queries() { return state().families.size(); }

std::size_t font_cache_size() { return state().cache.size(); }

// Fonts that callers still hold survive this through their shared pointers.
void reset_font_state() { state() = FontState{}; }

}  // namespace z5::platform
