// A window's worth of styled field text: 200 one-line fields with emphasis and colour codes
// laid out and drawn on a 1024 × 768 surface, beside cairo drawing the same runs of text
// straight from its own font machinery in the same run. The items are the fields drawn.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "platform/gfx/gdi.h"
#include "shell/controls/fonts.h"
#include "shell/controls/styled_text.h"

namespace z5::controls {
namespace {

namespace pf = z5::platform;

constexpr int kFields = 200;
constexpr int kColumns = 5;
// Both benchmarks depend on this style word: window_fields puts it into the layouts, and the cairo
// benchmark passes it to font_of_style to get the ascent that places its baselines.
constexpr std::uint16_t kHelv10 = 0x0040 + 10;

struct Field {
  FieldTextLayout layout;
  std::string text;
};

// Sets the font table and the settings colours, which are shared state, before it builds the
// fields, so either benchmark can run alone and both work on the same 200 texts.
std::vector<Field> window_fields() {
  appfile::set_font_table_entry(appfile::font_table(0), 1, {"Helv", 0, 0x22, 0});
  for (int n = 1; n < 16; ++n) appfile::set_settings_color(n, appfile::default_color(n));
  const char* values[] = {"Smith & Sons", "1991/92 report", "Amount 1,234.50", "Due (net) 30 days", "Berlin-Mitte"};
  std::vector<Field> fields;
  for (int i = 0; i < kFields; ++i) {
    Field f;
    f.layout.style = kHelv10;
    // A cell is 1024 / 5 = 204 pixels wide and 19 high, so field 7 stands in column 2 of row 1, at
    // 408, 19. The 40 rows end at 760, inside the surface's 768.
    const int x = (i % kColumns) * (1024 / kColumns), y = (i / kColumns) * 19;
    f.layout.rectangle = {x + 2, y + 1, x + 1024 / kColumns - 2, y + 18};
    // The control pairs split a field into several runs: field 7 holds "F7: ", then "Amount
    // 1,234.50" between two 0x0E pairs, then "ok" behind a 0x0F pair.
    f.text = std::string("F") + std::to_string(i) + ": \x0e\x02" + values[i % 5] + "\x0e\x01 \x0f\x03" + "ok";
    fields.push_back(std::move(f));
  }
  return fields;
}

// Takes a pixel other than 0xFFFFFF as drawn, so it counts on a surface that was white before the
// drawing.
bool anything_drawn(const pf::Surface& s) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) != 0xFFFFFF) return true;
  return false;
}

void BM_StyledFieldsOnTheSurface(benchmark::State& state) {
  const std::vector<Field> fields = window_fields();
  pf::Surface surface(1024, 768);
  const pf::DcHandle dc = pf::create_surface_dc(surface, {0, 0}, pf::Region(surface.bounds()));
  pf::set_bk_mode(dc, pf::TRANSPARENT);
  for (auto _ : state)
    for (const Field& f : fields) draw_field_text(f.layout, kJustifyLeft, dc, f.text);
  if (!anything_drawn(surface)) state.SkipWithError("nothing was drawn");
  pf::reset_gdi_state();
  state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_StyledFieldsOnTheSurface);

// The same runs at the same places, each shown by cairo in the face and emphasis its run has.
void BM_StyledFieldsByCairo(benchmark::State& state) {
  const std::vector<Field> fields = window_fields();
  struct Run {
    double x, y;
    std::string text;
    bool bold;
    double red, green, blue;
  };
  // Filled once, ahead of the timed loop, so that cairo's time covers showing the text and not
  // splitting it into runs.
  std::vector<Run> runs;
  {
    pf::Surface measure(8, 8);
    const pf::DcHandle dc = pf::create_surface_dc(measure, {0, 0}, pf::Region(measure.bounds()));
    const pf::LogFont font = font_of_style(false, kHelv10, 0);
    const pf::GdiHandle plain = pf::create_font_indirect(font);
    pf::select_object(dc, plain);
    pf::TextMetrics tm;
    pf::get_text_metrics(dc, tm);
    for (const Field& f : fields)
      for (const TextLine& line : lay_out_field_text(f.layout, dc, f.text)) {
        int x = f.layout.rectangle.left;
        for (const TextRun& r : line.runs) {
          const pf::ColorRef c = r.colour == 0 ? 0 : appfile::settings_color(r.colour);
          // cairo_move_to sets the baseline, while the field's rectangle gives the top of the
          // line, so the ascent is added.
          runs.push_back({static_cast<double>(x), static_cast<double>(f.layout.rectangle.top + tm.ascent),
                          f.text.substr(r.start, r.end - r.start), (r.emphasis & 1) != 0, pf::red_of(c) / 255.0,
                          pf::green_of(c) / 255.0, pf::blue_of(c) / 255.0});
          x += r.width;
        }
      }
    pf::reset_gdi_state();
  }
  pf::Surface surface(1024, 768);
  cairo_t* cr = cairo_create(surface.native());
  cairo_font_options_t* options = cairo_font_options_create();
  // Turns off grey glyph edges; the next option rounds the font's metrics to whole pixels.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_set_font_size(cr, 13);
  for (auto _ : state) {
    for (const Run& r : runs) {
      cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                             r.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_source_rgb(cr, r.red, r.green, r.blue);
      cairo_move_to(cr, r.x, r.y);
      cairo_show_text(cr, r.text.c_str());
    }
    // Flushed inside the loop, so drawing that cairo still holds back is counted in the iteration
    // that asked for it.
    cairo_surface_flush(surface.native());
  }
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  if (!anything_drawn(surface)) state.SkipWithError("nothing was drawn");
  state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_StyledFieldsByCairo);

}  // namespace
}  // namespace z5::controls
