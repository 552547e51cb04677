// Drawing on a full 1024 × 768 screen: a solid fill, a pattern fill, a copying blit, an XOR
// blit, and a screenful of System-font text. The items are the pixels drawn; where the outcome
// is one colour it is checked after the loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/gfx/gdi.h"

namespace z5::platform {
namespace {

constexpr std::int64_t kScreenPixels = 1024 * 768;

struct Screen {
  Surface surface{1024, 768};
  DcHandle dc = create_surface_dc(surface, {0, 0}, Region(surface.bounds()));
  ~Screen() { reset_gdi_state(); }
};

// The case ends in an error unless the screen's far corner has the colour `want`.
void expect_corner(benchmark::State& state, const Screen& s, ColorRef want) {
  if (get_pixel(s.dc, 1023, 767) != want) state.SkipWithError("the screen was not drawn as asked");
}

void BM_FillScreen(benchmark::State& state) {
  Screen s;
  const GdiHandle brush = create_solid_brush(rgb(0, 128, 128));
  for (auto _ : state) fill_rect(s.dc, {0, 0, 1024, 768}, brush);
  expect_corner(state, s, rgb(0, 128, 128));
  state.SetItemsProcessed(state.iterations() * kScreenPixels);
}
BENCHMARK(BM_FillScreen);

void BM_HatchFillScreen(benchmark::State& state) {
  Screen s;
  const GdiHandle brush = create_hatch_brush(HS_DIAGCROSS, rgb(0, 0, 128));
  for (auto _ : state) fill_rect(s.dc, {0, 0, 1024, 768}, brush);
  state.SetItemsProcessed(state.iterations() * kScreenPixels);
}
BENCHMARK(BM_HatchFillScreen);

void BM_BlitScreen(benchmark::State& state, std::uint32_t rop) {
  Screen s;
  const DcHandle mem = create_compatible_dc(s.dc);
  select_object(mem, create_compatible_bitmap(s.dc, 1024, 768));
  pat_blt(mem, 0, 0, 1024, 768, WHITENESS);
  for (auto _ : state) bit_blt(s.dc, 0, 0, 1024, 768, mem, 0, 0, rop);
  if (rop == SRCCOPY) expect_corner(state, s, rgb(255, 255, 255));
  state.SetItemsProcessed(state.iterations() * kScreenPixels);
}
BENCHMARK_CAPTURE(BM_BlitScreen, srccopy, SRCCOPY);
BENCHMARK_CAPTURE(BM_BlitScreen, srcinvert, SRCINVERT);
BENCHMARK_CAPTURE(BM_BlitScreen, pattern_rop3, 0x00B8074A);

void BM_TextScreen(benchmark::State& state) {
  Screen s;
  const std::string line(128, 'W');  // 128 cells of 8 pixels: one screen row
  for (auto _ : state)
    for (int y = 0; y < 768; y += 16) text_out(s.dc, 0, y, line);
  state.SetItemsProcessed(state.iterations() * kScreenPixels);
}
BENCHMARK(BM_TextScreen);

}  // namespace
}  // namespace z5::platform
