// The "Change colors" dialog as a user meets it in the running program: the colour buttons,
// the scale, Defaults, Ok and Cancel, and what the application's "#COLORS" holds afterwards.
// The scale's two mappings are checked as tables of their own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "shell/controls/fonts.h"
#include "tests/shell/app/startup_fixture.h"
#include "tools/colors_dialog.h"

namespace z5::shell::test {
namespace {

using tools::colour_of_scale_position;
using tools::scale_position_of_colour;

TEST(ColourScaleTest, PositionsGiveTheirColoursAndColoursTheNearestPosition) {
  struct Case {
    int scale;
    int position;
    std::uint32_t colour;
  } const both_ways[] = {
      {8, 0, pf::rgb(0, 0, 0)},          {8, 1, pf::rgb(255, 0, 0)},        {8, 2, pf::rgb(0, 255, 0)},
      {8, 4, pf::rgb(0, 0, 255)},        {8, 7, pf::rgb(255, 255, 255)},    {125, 0, pf::rgb(0, 0, 0)},
      {125, 1, pf::rgb(64, 0, 0)},       {125, 4, pf::rgb(255, 0, 0)},      {125, 5, pf::rgb(0, 64, 0)},
      {125, 62, pf::rgb(128, 128, 128)}, {125, 63, pf::rgb(192, 128, 128)}, {125, 124, pf::rgb(255, 255, 255)},
      {125, 25, pf::rgb(0, 0, 64)},
  };
  for (const Case& c : both_ways) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.position);
    EXPECT_EQ(colour_of_scale_position(c.scale, c.position), c.colour);
    EXPECT_EQ(scale_position_of_colour(c.scale, c.colour), c.position);
  }
  // Colours off the scale show at the nearest position.
  struct Near {
    int scale;
    std::uint32_t colour;
    int position;
  } const nearest[] = {
      {8, pf::rgb(127, 128, 0), 2},  {8, pf::rgb(200, 100, 130), 5}, {125, pf::rgb(31, 0, 0), 0},
      {125, pf::rgb(32, 0, 0), 1},   {125, pf::rgb(95, 96, 0), 1 + 10}, {125, pf::rgb(224, 223, 159), 4 + 15 + 50},
  };
  for (const Near& c : nearest) EXPECT_EQ(scale_position_of_colour(c.scale, c.colour), c.position) << c.colour;
}

constexpr const char* kApp =
    "window CARD \"A card\"\n"
    "  rectangle 10 10 200 80\n"
    "  text \"Paint\" at 4 4 150 30 fill 9\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Open window CARD\n";

pf::WindowHandle colours_dialog() {
  const int s = find_window_slot(tools::kColorsDialog, 0);
  return s == 0 ? 0 : window_table()[s].window;
}

void click_control(std::uint16_t id, pf::Point at = {-1, -1}) {
  const pf::WindowHandle c = pf::get_dlg_item(colours_dialog(), id);
  ASSERT_NE(c, 0) << id;
  const pf::Rect r = pf::get_client_rect(c);
  pf::click(c, at.x < 0 ? pf::Point{r.right / 2, r.bottom / 2} : at);
}

// The right arrow of the scale.
void scale_right() {
  const pf::Rect r = pf::get_client_rect(pf::get_dlg_item(colours_dialog(), 20));
  click_control(20, {r.right - 2, r.bottom / 2});
}

int scale_position() { return pf::get_scroll_pos(pf::get_dlg_item(colours_dialog(), 20), pf::SB_CTL); }
int scale_length() {
  int low = 0, high = 0;
  pf::get_scroll_range(pf::get_dlg_item(colours_dialog(), 20), pf::SB_CTL, low, high);
  return high - low + 1;
}

// The colours 1-15 of "#COLORS", or nothing when the application has none.
std::vector<std::uint32_t> stored_colours() {
  const std::uint16_t block = appfile::find_format_by_name("#COLORS").first_block;
  if (block == 0) return {};
  appfile::FormatUse use(block);
  const std::vector<std::uint8_t>& image = use.image();
  std::vector<std::uint32_t> out;
  if (image.size() < 86 || (image[24] | image[25] << 8) != 15) return {0xDEAD};
  for (int n = 0; n < 15; ++n) {
    const std::size_t at = 26 + 4 * static_cast<std::size_t>(n);
    out.push_back(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | static_cast<std::uint32_t>(image[at + 3]) << 24);
  }
  return out;
}

std::vector<std::uint32_t> table() {
  std::vector<std::uint32_t> out;
  for (int n = 1; n <= 15; ++n) out.push_back(appfile::settings_color(n));
  return out;
}

std::vector<std::uint32_t> defaults() {
  std::vector<std::uint32_t> out;
  for (int n = 1; n <= 15; ++n) out.push_back(appfile::default_color(n));
  return out;
}

// The colour of the lower band of swatch `entry` (0 the preview) as it shows on the dialog.
pf::ColorRef swatch_pixel(int entry) {
  const int cw = controls::display_cell().width, ch = controls::display_cell().height;
  const int x = entry == 0 ? 69 * cw / 4 + 25 * cw / 4 : 10 * cw / 8 + 3 * (entry - 1) * cw + cw;
  const int y = entry == 0 ? 52 * ch / 8 + 2 * ch + 6 * ch / 8 : 5 * ch / 8 + 3 * ch / 2 + ch / 2;
  pf::WindowDc dc(colours_dialog());
  return pf::get_pixel(dc.dc(), x, y);
}

// A dot of the card's text background, which is filled with colour 9, far from its letters.
pf::ColorRef card_background() {
  const int s = find_window_slot(kUserWindowGroup, appfile::find_format_by_name("CARD").first_block);
  if (s == 0) return 0xDEAD;
  pf::pump_until_idle();
  pf::WindowDc dc(window_table()[s].window);
  return pf::get_pixel(dc.dc(), 140, 20);
}

class ColorsDialogTest : public StartupTest {};

// Colour 9 chosen, moved one step right on the scale, Ok: the table, the swatch and the
// preview show the new colour, and "#COLORS" is made holding it.
TEST_F(ColorsDialogTest, AColourMovedOnTheScaleAndKeptByOkIsStoredInTheApplication) {
  std::vector<int> lengths, positions;
  std::vector<std::uint32_t> before, after, stored_before, stored;
  pf::ColorRef swatch = 0, preview = 0, card_before = 0, card_after = 0;
  bool closed = false;
  run_steps({[&] {
               card_before = card_background();
               dispatcher_hooks().route_menu_command(70, 0, false);
             },
             [&] {
               ASSERT_NE(colours_dialog(), 0);
               before = table();
               stored_before = stored_colours();
               lengths.push_back(scale_length());
               positions.push_back(scale_position());
               click_control(9);
             },
             [&] {
               lengths.push_back(scale_length());
               positions.push_back(scale_position());
               scale_right();
             },
             [&] {
               positions.push_back(scale_position());
               pf::pump_until_idle();
               swatch = swatch_pixel(9);
               preview = swatch_pixel(0);
               EXPECT_TRUE(pf::save_screen(testing::keep_image(home, "colour-table.png")));
               click_control(254);
             },
             [&] {
               closed = colours_dialog() == 0;
               after = table();
               stored = stored_colours();
               card_after = card_background();
             }},
            kApp);
  EXPECT_EQ(card_before, appfile::default_color(9));
  EXPECT_EQ(card_after, pf::rgb(192, 128, 128)) << "the open window is painted again in the new colour";
  EXPECT_EQ(before, defaults());
  EXPECT_EQ(stored_before, std::vector<std::uint32_t>{}) << "no #COLORS before";
  EXPECT_EQ(lengths, (std::vector<int>{8, 125}));
  EXPECT_EQ(positions, (std::vector<int>{0, 62, 63}));
  EXPECT_EQ(swatch, pf::rgb(192, 128, 128));
  EXPECT_EQ(preview, pf::rgb(192, 128, 128));
  EXPECT_TRUE(closed);
  std::vector<std::uint32_t> expected = defaults();
  expected[8] = pf::rgb(192, 128, 128);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(stored, expected);
}

// The ways out that keep nothing: Defaults then Cancel, a step then Cancel or "Close All
// Windows", and Ok without a change. The table is as before and the application gets no "#COLORS".
struct WayOut {
  const char* name;
  std::vector<std::function<void()>> acts;
};

class ColorsDialogWayOutTest : public StartupTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ColorsDialogWayOutTest, StoresNothingAndLeavesTheTableAsItWas) {
  std::vector<std::uint32_t> before, after, stored{0xDEAD};
  bool closed = false;
  std::vector<std::function<void()>> steps = {
      [] {
        // Colour 2 is not the default, so that Defaults changes it.
        appfile::set_settings_color(2, pf::rgb(10, 20, 30));
        dispatcher_hooks().route_menu_command(70, 0, false);
      },
      [&] {
        ASSERT_NE(colours_dialog(), 0);
        before = table();
      }};
  for (const auto& act : GetParam().acts) steps.push_back(act);
  steps.push_back([&] {
    closed = colours_dialog() == 0;
    after = table();
    stored = stored_colours();
  });
  run_steps(std::move(steps), kApp);
  EXPECT_TRUE(closed);
  EXPECT_EQ(after, before);
  EXPECT_EQ(after[1], pf::rgb(10, 20, 30));
  EXPECT_EQ(stored, std::vector<std::uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ColorsDialogWayOutTest,
    ::testing::Values(WayOut{"DefaultsThenCancel", {[] { click_control(21); }, [] { click_control(255); }}},
                      WayOut{"AStepThenCancel", {[] { scale_right(); }, [] { click_control(255); }}},
                      WayOut{"AStepThenCloseAllWindows",
                             {[] { scale_right(); }, [] { dispatcher_hooks().route_menu_command(48, 0, false); }}},
                      WayOut{"OkUnchanged", {[] { click_control(254); }}}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::shell::test
