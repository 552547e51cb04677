// Typing into a long text: 10,000 characters typed one by one into the middle of a 1,000-line
// multi-line field, each character reflowed and painted as a user would see it, in the
// program's own edit control and, in the same run, in the platform's standard edit control
// doing the same work. The items are the characters typed.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/ui/edit.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/control_host.h"
#include "shell/controls/edit_control.h"
#include "tests/support/test_services.h"

namespace z5::controls {
namespace {

namespace pf = z5::platform;

constexpr int kLines = 1000;
constexpr int kTyped = 10000;

std::string thousand_lines() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "Line " + std::to_string(1000 + i) + " of text\r\n";
  return text;
}

void type_into(benchmark::State& state, const char* class_name, std::uint16_t select_message) {
  const std::string text = thousand_lines();
  const std::string typed = "the quick brown fox jumps over the lazy dog. ";
  for (auto _ : state) {
    state.PauseTiming();
    pf::reset_platform_state();
    reset_edit_control_state();
    pf::start_test_driver();
    register_edit_class();
    pf::register_edit_class();
    // No event handler takes the controls' creation.
    static z5::testing::FakeControlHost host;
    z5::controls::control_host.install(&host);
    pf::WindowClass parent;
    parent.name = "EditBenchParent";
    parent.proc = pf::def_window_proc;
    pf::register_class(parent);
    const pf::WindowHandle top = pf::create_window("EditBenchParent", "", pf::WS_POPUP | pf::WS_VISIBLE, 0, 0, 640, 480, 0, 0);
    const pf::WindowHandle edit = pf::create_window(class_name, "", pf::WS_CHILD | pf::WS_VISIBLE | pf::ES_MULTILINE | pf::WS_VSCROLL,
                                                    10, 10, 600, 400, top, 1);
    pf::send_message(edit, pf::EM_LIMITTEXT, static_cast<pf::WParam>(pf::kEditLargestLimit), 0);
    pf::set_window_text(edit, text);
    pf::set_focus(edit);
    const std::uint16_t middle = static_cast<std::uint16_t>(text.size() / 2);
    pf::send_message(edit, select_message, 0, pf::make_lparam(middle, middle));
    pf::update_window(edit);
    state.ResumeTiming();
    for (int i = 0; i < kTyped; ++i) {
      pf::send_message(edit, pf::WM_CHAR, static_cast<pf::WParam>(static_cast<unsigned char>(typed[static_cast<std::size_t>(i) % typed.size()])), 0);
      pf::update_window(edit);
    }
    state.PauseTiming();
    if (pf::get_window_text_length(edit) != static_cast<int>(text.size()) + kTyped) state.SkipWithError("not every character went in");
    pf::stop_test_driver();
    pf::reset_platform_state();
    reset_edit_control_state();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTyped);
}

void BM_EditTyping_ProgramControl(benchmark::State& state) { type_into(state, kEditClassName, EM_SETSEL); }
void BM_EditTyping_StandardEditControl(benchmark::State& state) { type_into(state, "Edit", pf::EM_SETSEL); }

BENCHMARK(BM_EditTyping_ProgramControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditTyping_StandardEditControl)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace z5::controls
