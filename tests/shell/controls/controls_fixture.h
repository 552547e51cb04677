// A white surface with a DC on it, a colour table of distinct colours and system colours that
// no colour-table entry shares, all fresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "core/appfile/application.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/window.h"

namespace z5::controls::testing {

namespace pf = z5::platform;

// The table colours 1-15 (COLORREF): every one differs from the others and from the system's.
constexpr pf::ColorRef table_colour(int n) { return pf::rgb(10 * n, 200 - 10 * n, 5 * n + 1); }

inline constexpr pf::ColorRef kWindowText = pf::rgb(1, 2, 3);
inline constexpr pf::ColorRef kWindow = pf::rgb(250, 251, 252);
inline constexpr pf::ColorRef kWindowFrame = pf::rgb(7, 8, 9);

class ControlsTest : public ::testing::Test {
 public:
  void SetUp() override {
    pf::reset_gdi_state();
    for (int n = 0; n < 16; ++n) saved_colours_[static_cast<std::size_t>(n)] = appfile::settings_color(n);
    for (int n = 1; n < 16; ++n) appfile::set_settings_color(n, table_colour(n));
    saved_text_ = pf::get_sys_color(pf::COLOR_WINDOWTEXT);
    saved_window_ = pf::get_sys_color(pf::COLOR_WINDOW);
    saved_frame_ = pf::get_sys_color(pf::COLOR_WINDOWFRAME);
    pf::set_sys_color(pf::COLOR_WINDOWTEXT, kWindowText);
    pf::set_sys_color(pf::COLOR_WINDOW, kWindow);
    pf::set_sys_color(pf::COLOR_WINDOWFRAME, kWindowFrame);
  }
  void TearDown() override {
    if (dc_ != 0) pf::delete_dc(dc_);
    pf::reset_gdi_state();
    for (int n = 0; n < 16; ++n) appfile::set_settings_color(n, saved_colours_[static_cast<std::size_t>(n)]);
    pf::set_sys_color(pf::COLOR_WINDOWTEXT, saved_text_);
    pf::set_sys_color(pf::COLOR_WINDOW, saved_window_);
    pf::set_sys_color(pf::COLOR_WINDOWFRAME, saved_frame_);
  }

  // A w × h surface of `fill` and a DC covering all of it.
  pf::DcHandle make_dc(int w = 32, int h = 32, pf::Rgb fill = 0xFFFFFF) {
    surface_ = std::make_unique<pf::Surface>(w, h, fill);
    dc_ = pf::create_surface_dc(*surface_, {0, 0}, pf::Region(surface_->bounds()));
    return dc_;
  }
  pf::Rgb px(int x, int y) const { return surface_->pixel(x, y); }
  // The pixel as a COLORREF, to compare with the colours above.
  pf::ColorRef cr(int x, int y) const { return pf::to_colorref(px(x, y)); }
  int count_of(pf::ColorRef c) const {
    int n = 0;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x) n += cr(x, y) == c;
    return n;
  }
  pf::Rect box_of(pf::ColorRef c) const {
    pf::Rect b;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x)
        if (cr(x, y) == c) b = pf::bounding_union(b, pf::Rect{x, y, x + 1, y + 1});
    return b;
  }

  std::unique_ptr<pf::Surface> surface_;
  pf::DcHandle dc_ = 0;

 private:
  std::array<std::uint32_t, 16> saved_colours_{};
  pf::ColorRef saved_text_ = 0, saved_window_ = 0, saved_frame_ = 0;
};

}  // namespace z5::controls::testing
