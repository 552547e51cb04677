#include "platform/gfx/font.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/gfx/gdi_fixture.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

TEST_F(GdiTest, SystemFontCellIsEightBySixteen) {
  DcHandle dc = make_dc();
  TextMetrics tm;
  ASSERT_TRUE(get_text_metrics(dc, tm));  // the stock System font
  EXPECT_EQ(tm.height, 16);
  EXPECT_EQ(tm.ave_char_width, 8);
  EXPECT_EQ(tm.max_char_width, 8);
  EXPECT_EQ(tm.pitch_and_family & 1, 0);  // fixed pitch
  EXPECT_EQ(get_text_extent(dc, "iWm."), (Size{32, 16}));
  // The 12-point System font at 96 dpi: 16 pixels.
  select_object(dc, create_font(12 * 96 / 72, 0, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, "SYSTEM"));
  EXPECT_EQ(get_text_extent(dc, "ab"), (Size{16, 16}));
}

TEST(Font, AliasesMapToTheirLiberationFaces) {
  struct Case {
    const char* face;
    const char* file_part;
  } cases[] = {{"Helv", "LiberationSans"}, {"Tms Rmn", "LiberationSerif"}, {"Courier", "LiberationMono"},
               {"System", "LiberationMono"}};
  for (const Case& c : cases) {
    LogFont lf;
    lf.face_name = c.face;
    lf.height = 20;
    auto f = realize_font(lf, 96);
    EXPECT_NE(f->file_name().find(c.file_part), std::string::npos) << c.face << " -> " << f->file_name();
    EXPECT_EQ(f->metrics().height, 20) << c.face;  // a positive height is the cell height
  }
  LogFont bold;
  bold.face_name = "Helv";
  bold.weight = FW_BOLD;
  bold.height = -13;  // character height: cell = 13 + internal leading
  auto f = realize_font(bold, 96);
  EXPECT_NE(f->file_name().find("Bold"), std::string::npos);
  EXPECT_EQ(f->metrics().height - f->metrics().internal_leading, 13);
  EXPECT_EQ(realize_font(bold, 96), f);  // from the cache
}

// What fontconfig matches for a family and style, as the system's configuration has it.
// Fontconfig's answer from a configuration of the test's own, given back when the test ends
// (the library's implicit default configuration would outlive the process's last use of it).
struct FontconfigSession {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FontconfigSession() = default;
  FontconfigSession(const FontconfigSession&) = delete;
  FontconfigSession& operator=(const FontconfigSession&) = delete;
  ~FontconfigSession() {
    if (config) FcConfigDestroy(config);
  }
};

std::string fontconfig_file(FcConfig* config, const char* family, bool bold, bool italic) {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* m = FcFontMatch(config, pat, &result);
  std::string file;
  FcChar8* f = nullptr;
  if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(pat);
  return file;
}

// The faces the logical names stand for are taken without asking fontconfig: each must be the
// very file fontconfig gives for that family and style, so that text looks as it always did.
TEST(Font, EveryStyleOfTheLogicalFacesIsTheFileFontconfigMatches) {
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {{"Helv", "Liberation Sans"}, {"Tms Rmn", "Liberation Serif"}, {"Courier", "Liberation Mono"},
               {"System", "Liberation Mono"}, {"", "Liberation Sans"}};
  const FontconfigSession fontconfig;
  ASSERT_NE(fontconfig.config, nullptr);
  for (const Case& c : cases) {
    for (const bool bold : {false, true}) {
      for (const bool italic : {false, true}) {
        LogFont lf;
        lf.face_name = c.face;
        lf.height = 18;
        lf.weight = bold ? FW_BOLD : FW_NORMAL;
        lf.italic = italic;
        const std::string expected = fontconfig_file(fontconfig.config, c.family, bold, italic);
        ASSERT_FALSE(expected.empty()) << c.family;
        EXPECT_EQ(realize_font(lf, 96)->file_name(), expected)
            << "'" << c.face << "'" << (bold ? " bold" : "") << (italic ? " italic" : "");
      }
    }
  }
}

TEST_F(GdiTest, ExtentIsTheSumOfAdvancesWithExtraAndNoKerning) {
  DcHandle dc = make_dc();
  select_object(dc, create_font(-16, 0, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, "Tms Rmn"));
  int w[256];
  ASSERT_TRUE(get_char_widths(dc, 0, 255, w));
  const std::string text = "AVATAR To";  // kerning pairs a kerning layout would tighten
  int sum = 0;
  for (unsigned char c : text) sum += w[c];
  EXPECT_EQ(get_text_extent(dc, text).cx, sum);
  set_text_character_extra(dc, 2);
  EXPECT_EQ(get_text_extent(dc, text).cx, sum + 2 * static_cast<int>(text.size()));
  set_text_character_extra(dc, 0);
  set_text_justification(dc, 7, 1);
  EXPECT_EQ(get_text_extent(dc, text).cx, sum + 7);
}

TEST_F(GdiTest, TextIsDrawnWhereItsExtentSays) {
  DcHandle dc = make_dc(200, 40);
  select_object(dc, create_font(-18, 0, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, "Helv"));
  const std::string text = "Hello, Zelpa";
  const Size ext = get_text_extent(dc, text);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  struct Case {
    int align;
    int x;
    int y;
    Rect cell;
  } cases[] = {
      {TA_LEFT | TA_TOP, 10, 5, Rect::from_size(10, 5, ext.cx, tm.height)},
      {TA_RIGHT | TA_TOP, 190, 5, Rect::from_size(190 - ext.cx, 5, ext.cx, tm.height)},
      {TA_CENTER | TA_BASELINE, 100, 30, Rect::from_size(100 - ext.cx / 2, 30 - tm.ascent, ext.cx, tm.height)},
      {TA_LEFT | TA_BOTTOM, 3, 38, Rect::from_size(3, 38 - tm.height, ext.cx, tm.height)},
  };
  for (const Case& c : cases) {
    fill_rect(dc, {0, 0, 200, 40}, get_stock_object(WHITE_BRUSH));
    set_text_align(dc, c.align);
    // Opaque: the background covers exactly the cell.
    set_bk_mode(dc, OPAQUE);
    set_bk_color(dc, rgb(255, 255, 0));
    set_text_color(dc, rgb(0, 0, 0));
    text_out(dc, c.x, c.y, text);
    const Rect yellow = box_of(0xFFFF00);
    const Rect ink = box_of(0x000000);
    EXPECT_EQ(bounding_union(yellow, ink), c.cell) << c.align;
    EXPECT_TRUE(c.cell.contains(ink)) << c.align;
    // The ink reaches close to both ends: the text spans its extent.
    EXPECT_LE(ink.left - c.cell.left, 3) << c.align;
    EXPECT_LE(c.cell.right - ink.right, 3) << c.align;
  }
  // Transparent: only ink, the same ink.
  fill_rect(dc, {0, 0, 200, 40}, get_stock_object(WHITE_BRUSH));
  set_text_align(dc, TA_LEFT | TA_TOP);
  set_bk_mode(dc, TRANSPARENT);
  text_out(dc, 10, 5, text);
  EXPECT_EQ(count_of(0xFFFF00), 0);
  EXPECT_TRUE(Rect::from_size(10, 5, ext.cx, tm.height).contains(box_of(0)));
}

TEST_F(GdiTest, UpdateCpMovesThePositionPastTheText) {
  DcHandle dc = make_dc(100, 20);
  set_text_align(dc, TA_UPDATECP);
  move_to(dc, 5, 0);
  text_out(dc, 0, 0, "abc");
  EXPECT_EQ(get_current_position(dc), (Point{5 + 24, 0}));
  const int before = count_of(0);
  text_out(dc, 0, 0, "d");
  EXPECT_GT(count_of(0), before);
  EXPECT_EQ(box_of(0).right <= 5 + 32, true);
}

TEST_F(GdiTest, EnumFontsListsTheAliasesFirst) {
  DcHandle dc = make_dc();
  std::vector<std::string> faces;
  enum_fonts(dc, {}, [&](const LogFont& lf, const TextMetrics&) {
    faces.push_back(lf.face_name);
    return faces.size() < 6;
  });
  ASSERT_EQ(faces.size(), 6u);
  EXPECT_EQ(faces[0], "System");
  EXPECT_EQ(faces[1], "Helv");
  EXPECT_EQ(faces[2], "Tms Rmn");
  EXPECT_EQ(faces[3], "Courier");
  int n = 0;
  EXPECT_EQ(enum_fonts(dc, "courier", [&](const LogFont&, const TextMetrics& tm) {
              ++n;
              EXPECT_EQ(tm.pitch_and_family & 1, 0);
              return true;
            }),
            1);
  EXPECT_EQ(n, 1);
}


// A face asked for by name is looked up by itself and the answer kept: each name reaches
// fontconfig once however often it is asked (opening an application asks for every entry of
// its font tables), in any case, and a face no font has is answered too.
TEST_F(GdiTest, FacesAskedForByNameAreLookedUpOnceEach) {
  reset_font_state();
  struct Case {
    const char* asked;
    std::optional<std::string> family;
  } const cases[] = {
      {"DejaVu Sans", "DejaVu Sans"}, {"dejavu sans", "DejaVu Sans"},   {"DEJAVU SANS MONO", "DejaVu Sans Mono"},
      {"helv", "Helv"},               {"Tms Rmn", "Tms Rmn"},           {"No Such Face 17", std::nullopt},
      {"liberation serif", "Liberation Serif"},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) EXPECT_EQ(font_family_named(c.asked), c.family) << c.asked << " round " << round;
  // The aliases need no lookup; "dejavu sans" is the same name as "DejaVu Sans".
  EXPECT_EQ(font_family_queries(), 4u);
  DcHandle dc = make_dc();
  for (const Case& c : cases) {
    std::vector<std::string> faces;
    enum_fonts(dc, c.asked, [&](const LogFont& lf, const TextMetrics&) {
      faces.push_back(lf.face_name);
      return true;
    });
    EXPECT_EQ(faces, c.family ? std::vector<std::string>{*c.family} : std::vector<std::string>{}) << c.asked;
  }
  EXPECT_EQ(font_family_queries(), 4u);
}

}  // namespace
}  // namespace z5::platform
