// The controls' fixtures. ControlsTest: a white surface with a DC on it, a colour table of
// distinct colours and system colours that no colour-table entry shares, all fresh for each
// test. ControlWindowTest: the window system under the test driver with a parent window for
// the control under test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/appfile/application.h"
#include "core/support/messages.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"

namespace z5::controls::testing {

namespace pf = z5::platform;

// The table colours 1-15 (COLORREF): every one differs from the others and from the system's.
constexpr pf::ColorRef table_colour(int n) { return pf::rgb(10 * n, 200 - 10 * n, 5 * n + 1); }

inline constexpr pf::ColorRef kWindowText = pf::rgb(1, 2, 3);
inline constexpr pf::ColorRef kWindow = pf::rgb(250, 251, 252);
inline constexpr pf::ColorRef kWindowFrame = pf::rgb(7, 8, 9);

// The table colours 1-15 set to table_colour for a test, and those in force before put back.
class TableColours {
 public:
  void set() {
    for (int n = 0; n < 16; ++n) saved_[static_cast<std::size_t>(n)] = appfile::settings_color(n);
    for (int n = 1; n < 16; ++n) appfile::set_settings_color(n, table_colour(n));
  }
  void restore() const {
    for (int n = 0; n < 16; ++n) appfile::set_settings_color(n, saved_[static_cast<std::size_t>(n)]);
  }

 private:
  std::array<std::uint32_t, 16> saved_{};
};

class ControlsTest : public ::testing::Test {
 public:
  void SetUp() override {
    pf::reset_gdi_state();
    colours_.set();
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
    colours_.restore();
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
  TableColours colours_;
  pf::ColorRef saved_text_ = 0, saved_window_ = 0, saved_frame_ = 0;
};

// What the dialog helpers need of the window system, as the program wires it.
class WindowDialogControls final : public support::DialogControls {
 public:
  pf::WindowHandle control(pf::WindowHandle dialog, int id) override {
    return pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id));
  }
  bool is_button(pf::WindowHandle) override { return false; }
  void send(pf::WindowHandle window, std::uint16_t message, std::uint16_t wparam) override {
    pf::send_message(window, message, wparam, 0);
  }
  std::string text(pf::WindowHandle window) override { return pf::get_window_text(window); }
  void set_text(pf::WindowHandle window, const std::string& text) override { pf::set_window_text(window, text); }
  int character_width(pf::WindowHandle) override { return 8; }
  support::ControlPlacement placement(pf::WindowHandle) override { return {}; }
  void place(pf::WindowHandle, const support::ControlPlacement&) override {}
  bool take_left_button_up() override {
    pf::Message msg;
    return pf::peek_message(msg, 0, pf::WM_LBUTTONUP, pf::WM_LBUTTONUP, pf::PM_REMOVE);
  }
  bool left_button_down() override { return (pf::get_async_key_state(pf::VK_LBUTTON) & 0x8000) != 0; }
};

inline constexpr std::uint32_t kChildStyle = pf::WS_CHILD | pf::WS_VISIBLE;

// One of the program's controls in a fresh window system: the table colours, the dialog
// helpers as the program wires them, the control's class, and a visible popup parent (of the
// class `parent_class`, width × height) whose messages a test sees through parent_message.
class ControlWindowTest : public ::testing::Test {
 protected:
  ControlWindowTest(std::string parent_class, int width, int height)
      : parent_class_(std::move(parent_class)), width_(width), height_(height) {}

  // The control's own state, reset before and after each test.
  virtual void reset_control_state() = 0;
  virtual bool register_control_class() = 0;
  // Each message the parent gets, before the default window procedure.
  virtual void parent_message(std::uint16_t, pf::WParam, pf::LParam) {}

  void SetUp() override {
    colours_.set();
    pf::reset_platform_state();
    reset_control_state();
    pf::start_test_driver();
    previous_controls_ = support::dialog_controls.install(&controls_);
    ASSERT_TRUE(register_control_class());
    pf::WindowClass parent;
    parent.name = parent_class_;
    parent.background_color = pf::COLOR_WINDOW;
    parent.proc = [this](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) -> pf::LResult {
      parent_message(m, w, l);
      return pf::def_window_proc(h, m, w, l);
    };
    ASSERT_TRUE(pf::register_class(parent));
    parent_ = pf::create_window(parent_class_, "", pf::WS_POPUP | pf::WS_VISIBLE, 0, 0, width_, height_, 0, 0);
    ASSERT_NE(parent_, 0);
    pf::pump_until_idle();
  }
  void TearDown() override {
    colours_.restore();
    support::dialog_controls.install(previous_controls_);
    pf::stop_test_driver();
    reset_control_state();
    pf::reset_platform_state();
  }

  pf::WindowHandle parent_ = 0;

 private:
  std::string parent_class_;
  int width_, height_;
  TableColours colours_;
  WindowDialogControls controls_;
  support::DialogControls* previous_controls_ = nullptr;
};

}  // namespace z5::controls::testing
