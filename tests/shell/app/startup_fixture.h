// The whole program on the virtual clock, headless, with ZELPA_HOME in a temporary folder that
// holds an (empty) settings file, and the application built from a description.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/datafile/state.h"
#include "core/support/support_state.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/env.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/main_loop.h"
#include "shell/app/menu_bar.h"
#include "lang/proc/lists.h"
#include "platform/ui/menu.h"
#include "shell/app/message_filter.h"
#include "program/wiring.h"
#include "shell/app/program_main.h"
#include "shell/app/whole_program.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "builder/app_description.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {

namespace pf = z5::platform;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary).flush();
    pf::start_test_driver();
  }
  void TearDown() override {
    pf::stop_test_driver();
    reset_whole_program();
  }
  // Writes the application described and answers its path.
  std::string application(const std::string& description, const std::string& name = "TEST.DAP") {
    const auto bytes = z5::testing::build_application(description);
    std::ofstream out(home.file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return home.file(name);
  }
  // Runs the program on the application described; each time it settles with no input
  // waiting the next step runs, and after the last one it is closed.
  void run_steps(std::vector<std::function<void()>> steps, const std::string& description) {
    run_steps_on(std::move(steps), application(description));
  }
  // The same on an application file already written; `flags` come before its name (as "/M"
  // for multi-user mode).
  void run_steps_on(std::vector<std::function<void()>> steps, const std::string& app, const std::vector<std::string>& flags = {}) {
    std::size_t next = 0;
    bool closing = false;
    main_loop_hooks().settled = [&] {
      // Posted messages come before input: the loop settles between the keys of one step.
      if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
      if (next < steps.size()) {
        steps[next++]();
        // A step that queues nothing must still wake the loop, or it would wait for ever
        // (nothing else, not even a timer, may be coming).
        if (main_window() != 0) pf::post_message(main_window(), pf::WM_NULL, 0, 0);
      } else if (!closing && main_window() != 0) {
        closing = true;
        pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
      }
    };
    ProgramOptions options;
    options.arguments = flags;
    options.arguments.push_back(app);
    EXPECT_EQ(z5::program::run_program(options), 0);
    EXPECT_EQ(next, steps.size());
  }
  // Runs the program headless until it has settled, then closes it as a user would.
  int run(std::vector<std::string> arguments, std::function<void()> settled = {}) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.end_when_settled = true;
    options.on_settled = std::move(settled);
    return z5::program::run_program(options);
  }
  // The first number variable (#1), which the test applications' procedures set.
  static double variable() { return calc::special_variables_state().numbers[0]; }
  static pf::Point center(const pf::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // A click on bar title `title`, then, once its popup shows, on its item `item`.
  static void click_title_then_item(int title, int item) {
    pf::click_frame(main_window(), center(pf::menu_bar_item_rect(main_window(), title)));
    pf::schedule_input(10, [=] {
      const pf::Point p = center(pf::popup_item_rect(pf::get_sub_menu(menu_bar(), title), item));
      pf::queue_mouse_button(pf::MouseButton::left, true, p);
      pf::queue_mouse_button(pf::MouseButton::left, false, p);
    });
  }
  static std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& r : pf::message_box_log()) out.push_back(r.text);
    return out;
  }
  std::vector<std::uint8_t> file_bytes(const std::string& name) const {
    std::ifstream in(home.file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  z5::testing::TempDir home;
};

}  // namespace z5::shell::test
