// Drawing on a full 1024 × 768 screen: a solid fill, a pattern fill, a copying blit, an XOR
// blit, and a screenful of System-font text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/gdi.h"

namespace z5::platform {
namespace {

struct Screen {
  Surface surface{1024, 768};
  DcHandle dc = create_surface_dc(surface, {0, 0}, Region(surface.bounds()));
  ~Screen() { reset_gdi_state(); }
};

void BM_FillScreen(benchmark::State& state) {
  Screen s;
  const GdiHandle brush = create_solid_brush(rgb(0, 128, 128));
  for (auto _ : state) fill_rect(s.dc, {0, 0, 1024, 768}, brush);
}
BENCHMARK(BM_FillScreen);

void BM_HatchFillScreen(benchmark::State& state) {
  Screen s;
  const GdiHandle brush = create_hatch_brush(HS_DIAGCROSS, rgb(0, 0, 128));
  for (auto _ : state) fill_rect(s.dc, {0, 0, 1024, 768}, brush);
}
BENCHMARK(BM_HatchFillScreen);

void BM_BlitScreen(benchmark::State& state, std::uint32_t rop) {
  Screen s;
  const DcHandle mem = create_compatible_dc(s.dc);
  select_object(mem, create_compatible_bitmap(s.dc, 1024, 768));
  pat_blt(mem, 0, 0, 1024, 768, WHITENESS);
  for (auto _ : state) bit_blt(s.dc, 0, 0, 1024, 768, mem, 0, 0, rop);
}
BENCHMARK_CAPTURE(BM_BlitScreen, srccopy, SRCCOPY);
BENCHMARK_CAPTURE(BM_BlitScreen, srcinvert, SRCINVERT);
BENCHMARK_CAPTURE(BM_BlitScreen, pattern_rop3, 0x00B8074A);

void BM_TextScreen(benchmark::State& state) {
  Screen s;
  const std::string line(128, 'W');  // 128 cells of 8 pixels: one screen row
  for (auto _ : state)
    for (int y = 0; y < 768; y += 16) text_out(s.dc, 0, y, line);
}
BENCHMARK(BM_TextScreen);

}  // namespace
}  // namespace z5::platform
