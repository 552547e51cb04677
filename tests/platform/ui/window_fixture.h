// A fixture for the window half: a clean window system on the virtual clock, and a class
// whose procedure records every message before it handles it (a test's handler first, then
// the default procedure).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/os/clock.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/listbox.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/os/sound.h"
#include "platform/gfx/surface.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace z5::platform::testing {

struct Logged {
  WindowHandle hwnd = 0;
  std::uint16_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
};

class WindowFixture : public ::testing::Test {
 protected:
  using Handler = std::function<std::optional<LResult>(WindowHandle, std::uint16_t, WParam, LParam)>;

  void SetUp() override {
    reset_everything();
    start_test_driver();
    WindowClass c;
    c.name = "Logger";
    c.style = CS_DBLCLKS;
    c.window_extra = 6;
    c.cursor = load_system_cursor(IDC_IBEAM);
    c.background_color = COLOR_WINDOW;
    c.proc = [this](WindowHandle h, std::uint16_t m, WParam w, LParam l) -> LResult {
      log.push_back({h, m, w, l});
      if (handler)
        if (auto r = handler(h, m, w, l)) return *r;
      return def_window_proc(h, m, w, l);
    };
    ASSERT_TRUE(register_class(c));
  }

  void TearDown() override {
    stop_test_driver();
    reset_everything();
  }

  static void reset_everything() { reset_platform_state(); }

  static std::uint16_t focus_id() { return get_focus() ? get_dlg_ctrl_id(get_focus()) : 0; }

  // Schedules one step of a scripted session: `action` at the next tick, then `check` once the
  // input it queued was handled.
  void step(std::function<void()> action, std::function<void()> check = {}) {
    at += 10;
    schedule_input(at, std::move(action));
    if (check) schedule_input(at + 5, std::move(check));
    at += 5;
  }

  WindowHandle top(std::uint32_t style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, Rect r = {100, 100, 500, 400},
                   const char* text = "Top") {
    return create_window("Logger", text, style, r.left, r.top, r.width(), r.height(), 0, 0);
  }
  WindowHandle child(WindowHandle parent, std::uint16_t id, Rect r, std::uint32_t style = WS_CHILD | WS_VISIBLE) {
    return create_window("Logger", "", style, r.left, r.top, r.width(), r.height(), parent, id);
  }

  // The messages one window got (all windows when hwnd is 0), leaving out the ones in `skip`.
  std::vector<std::uint16_t> messages(WindowHandle hwnd = 0, const std::set<std::uint16_t>& skip = noise()) const {
    std::vector<std::uint16_t> out;
    for (const auto& e : log)
      if ((hwnd == 0 || e.hwnd == hwnd) && !skip.count(e.message)) out.push_back(e.message);
    return out;
  }
  std::vector<Logged> entries(std::uint16_t message) const {
    std::vector<Logged> out;
    for (const auto& e : log)
      if (e.message == message) out.push_back(e);
    return out;
  }
  static std::set<std::uint16_t> noise() {
    return {WM_NCHITTEST, WM_SETCURSOR, WM_NCCALCSIZE, WM_GETMINMAXINFO, WM_NCPAINT, WM_ERASEBKGND,
            WM_GETTEXT,   WM_GETTEXTLENGTH, WM_MOUSEACTIVATE, WM_CTLCOLOR, WM_PAINT};
  }

  std::vector<Logged> log;
  Handler handler;
  std::uint64_t at = 0;  // the time of the last scripted step
};

}  // namespace z5::platform::testing
