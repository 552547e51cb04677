// A dialog's worth of buttons: 60 buttons of every kind repainted through their own WM_PAINT
// on the 1024 × 768 screen, beside cairo drawing the same frames and texts straight onto a
// surface in the same run. The items are the buttons painted.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/window.h"
#include "shell/controls/button.h"
#include "shell/controls/control_host.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace pf = z5::platform;

// 60 buttons in 6 columns make 10 rows; the last ends at x = 960, y = 398, inside the 1024 × 768
// screen.
constexpr int kButtons = 60;
constexpr int kColumns = 6;
// Read with the same i % 6 as the texts, so both arrays must keep six entries. The last style
// makes every "Help" button a disabled one.
constexpr std::uint32_t kStyles[] = {0, 1, 2, 4, 0, pf::WS_DISABLED};
const char* const kTexts[] = {"OK", "Cancel", "&Print", "Dup&licate", "Save && close", "Help"};

// Cells are 160 by 40 and buttons 150 by 28, so neighbours never overlap. Button 8 is in column 2,
// row 1, and covers x 330 to 480, y 50 to 78.
pf::Rect place_of(int i) {
  const int x = 10 + (i % kColumns) * 160, y = 10 + (i / kColumns) * 40;
  return {x, y, x + 150, y + 28};
}

// Stops at the first pixel that differs from the background; both cases call it after their loop,
// so the scan is not timed.
bool anything_drawn(const pf::Surface& s, pf::Rgb background) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) != background) return true;
  return false;
}

void BM_ButtonsPaintedByThemselves(benchmark::State& state) {
  // The reset comes first, because the window classes and windows made below belong to the state
  // it clears.
  pf::reset_platform_state();
  reset_button_state();
  register_button_class();
  // No event handler takes the controls' creation.
  static z5::testing::FakeControlHost host;
  // The host is static, so the pointer installed here remains valid after the case returns.
  z5::controls::control_host.install(&host);
  pf::WindowClass parent_class;
  parent_class.name = "BenchDialog";
  parent_class.proc = pf::def_window_proc;
  parent_class.background_color = pf::COLOR_WINDOW;
  pf::register_class(parent_class);
  const pf::WindowHandle dialog =
      pf::create_window("BenchDialog", "", pf::WS_POPUP | pf::WS_VISIBLE, 0, 0, 1024, 768, 0, 0);
  std::vector<pf::WindowHandle> buttons;
  for (int i = 0; i < kButtons; ++i) {
    const pf::Rect r = place_of(i);
    buttons.push_back(pf::create_window(kButtonClassName, kTexts[i % 6], pf::WS_CHILD | pf::WS_VISIBLE | kStyles[i % 6],
                                        r.left, r.top, r.width(), r.height(), dialog, static_cast<std::uint16_t>(i + 1)));
  }
  // Paints the dialog before the loop, keeping its first drawing out of the measurement.
  pf::update_window(dialog);
  for (auto _ : state)
    for (const pf::WindowHandle b : buttons) {
      // With a null rectangle the whole button becomes invalid. Without this step the update would
      // find nothing to paint from the second pass on.
      pf::invalidate_rect(b, nullptr, true);
      pf::update_window(b);
    }
  // Has to look at the screen before the reset below discards the state behind it.
  if (!anything_drawn(pf::screen_surface(), 0xFFFFFF)) state.SkipWithError("nothing was drawn");
  pf::reset_platform_state();
  reset_button_state();
  state.SetItemsProcessed(state.iterations() * kButtons);
}
BENCHMARK(BM_ButtonsPaintedByThemselves);

// The same faces by cairo: a black outline, a light gray face with a white and a dark edge,
// and the text centred in the System font's stand-in.
void BM_ButtonsByCairo(benchmark::State& state) {
  pf::Surface surface(1024, 768);
  cairo_t* cr = cairo_create(surface.native());
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* options = cairo_font_options_create();
  // Text takes its antialiasing from the font options, not from the context's setting, so it is
  // switched off in both places.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, options);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  cairo_set_line_width(cr, 1);
  for (auto _ : state) {
    for (int i = 0; i < kButtons; ++i) {
      const pf::Rect r = place_of(i);
      cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
      // The order matters, as each shape covers the one before: face, light edge, dark edge, then
      // outline.
      cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, r.left + 1, r.top + 1, r.width() - 2, 2);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.375, 0.375, 0.375);
      cairo_rectangle(cr, r.left + 1, r.bottom - 3, r.width() - 2, 2);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      // A line of width 1 centred on a half coordinate fills exactly one pixel. For left = 10 and
      // width 150 the sides run at 10.5 and 159.5, covering columns 10 and 159.
      cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
      cairo_stroke(cr);
      const std::string text = kTexts[i % 6];
      cairo_text_extents_t extents;
      cairo_text_extents(cr, text.c_str(), &extents);
      // Centred by the text's advance, so an advance of 80 in a 150-wide button starts 35 from the
      // left; the baseline is fixed 19 below the top.
      cairo_move_to(cr, r.left + (r.width() - extents.x_advance) / 2, r.top + 19);
      cairo_show_text(cr, text.c_str());
    }
    // Completes pending drawing within the timed pass, and before the pixels are read directly
    // afterwards.
    cairo_surface_flush(surface.native());
  }
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  if (!anything_drawn(surface, 0xFFFFFF)) state.SkipWithError("nothing was drawn");
  state.SetItemsProcessed(state.iterations() * kButtons);
}
BENCHMARK(BM_ButtonsByCairo);

}  // namespace
}  // namespace z5::controls
