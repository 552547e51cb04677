// Filling a list of 30,000 lines and painting it once: the program's own list through its bulk
// fill, beside the platform's standard list box filling the same texts with painting off, in
// the same run. The items are the lines; each case checks its count and a text afterwards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/listbox.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/control_host.h"
#include "shell/controls/list_control.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace p = platform;

constexpr int kLines = 30000;

const std::vector<std::string>& line_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    v.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      char t[64];
      std::snprintf(t, sizeof t, "Customer %05d  %s", (i * 7919) % kLines, i % 3 ? "Main Street" : "Market Square");
      v.emplace_back(t);
    }
    return v;
  }();
  return texts;
}

// A window system with one parent window, fresh for each case.
struct Screen {
  p::WindowHandle parent = 0;
  Screen() {
    p::reset_platform_state();
    reset_list_state();
    p::start_test_driver();
    register_list_class();
    p::register_listbox_class();
    // No event handler takes the controls' creation, and no list is a user window's.
    static z5::testing::FakeControlHost host;
    z5::controls::control_host.install(&host);
    static z5::testing::FakeListBinding binding;
    z5::controls::list_binding.install(&binding);
    p::WindowClass cls;
    cls.name = "BenchParent";
    cls.proc = p::def_window_proc;
    p::register_class(cls);
    parent = p::create_window("BenchParent", "", p::WS_POPUP | p::WS_VISIBLE, 0, 0, 600, 400, 0, 0);
    p::pump_until_idle();
  }
  ~Screen() {
    p::stop_test_driver();
    reset_list_state();
    p::reset_platform_state();
  }
};

void check(benchmark::State& state, p::WindowHandle list, std::uint16_t get_count, std::uint16_t get_text) {
  char buffer[300] = {};
  if (p::send_message(list, get_count, 0, 0) != kLines) state.SkipWithError("the list lost lines");
  p::send_message(list, get_text, kLines - 1, reinterpret_cast<p::LParam>(buffer));
  if (line_texts().back() != buffer) state.SkipWithError("the last line is not the one added");
}

void BM_FillList_Program(benchmark::State& state) {
  Screen s;
  const auto& texts = line_texts();
  p::WindowHandle list = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (list) p::destroy_window(list);
    list = p::create_window(kListClassName, "", p::WS_CHILD | p::WS_VISIBLE | p::WS_VSCROLL, 10, 10, 300, 300,
                            s.parent, 1);
    state.ResumeTiming();
    list_begin_bulk_fill(list, kLines, true);
    for (const std::string& t : texts) list_add_string(list, -1, t);
    list_end_bulk_fill(list, 0);
    p::update_window(list);
  }
  check(state, list, kListGetCount, kListGetText);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_FillList_Program)->Unit(benchmark::kMillisecond);

void BM_FillList_PlatformListBox(benchmark::State& state) {
  Screen s;
  const auto& texts = line_texts();
  p::WindowHandle list = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (list) p::destroy_window(list);
    list = p::create_window("ListBox", "", p::WS_CHILD | p::WS_VISIBLE | p::WS_VSCROLL, 10, 10, 300, 300, s.parent, 1);
    state.ResumeTiming();
    p::send_message(list, p::WM_SETREDRAW, 0, 0);
    for (const std::string& t : texts)
      p::send_message(list, p::LB_ADDSTRING, 0, reinterpret_cast<p::LParam>(t.c_str()));
    p::send_message(list, p::WM_SETREDRAW, 1, 0);
    p::send_message(list, p::LB_SETCURSEL, 0, 0);
    p::invalidate_rect(list, nullptr, true);
    p::update_window(list);
  }
  check(state, list, p::LB_GETCOUNT, p::LB_GETTEXT);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_FillList_PlatformListBox)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace z5::controls
