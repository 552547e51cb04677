// A clean program state on the virtual clock with the fatal handler and the interruption check
// installed, and a main window of a recording class.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/support/upcalls.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/fatal.h"
#include "shell/app/whole_program.h"
#include "shell/app/working_message.h"
#include "tests/support/test_services.h"

namespace z5::shell::test {

namespace pf = z5::platform;

// Gives each test a freshly reset program with the test driver running and a 640 by 480 main
// window open. Every message to that window goes first to the test's `handler` and, if that gives
// no result, to the default window procedure. The hooks go in only after the window exists, and
// the final pump empties the queue so that a test body starts idle. TearDown stops the driver
// before it resets the state.
class ShellTest : public ::testing::Test {
 protected:
  using Handler = std::function<std::optional<pf::LResult>(pf::WindowHandle, std::uint16_t, pf::WParam, pf::LParam)>;

  void SetUp() override {
    reset_all();
    pf::start_test_driver();
    pf::WindowClass c;
    c.name = "TestMain";
    c.proc = [this](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) -> pf::LResult {
      // `handler` is looked up at each message, so a test may set or replace it at any time. A
      // handler that returns 0 has answered the message; only an empty optional passes it on.
      if (handler)
        if (auto r = handler(h, m, w, l)) return *r;
      return pf::def_window_proc(h, m, w, l);
    };
    ASSERT_TRUE(pf::register_class(c));
    main = pf::create_window("TestMain", "Main", pf::WS_OVERLAPPEDWINDOW | pf::WS_VISIBLE, 0, 0, 640, 480, 0, 0);
    ASSERT_NE(main, 0);
    working_message_hooks().main_window = [this] { return main; };
    z5::testing::test_services().fatal.on_fatal = handle_fatal_error;
    z5::testing::test_services().interruption.answer = [] { return check_interruption(kBreakCounts); };
    prepare_fatal_path();
    install_working_message_hooks();
    pf::pump_until_idle();
  }
  void TearDown() override {
    pf::stop_test_driver();
    reset_all();
  }
  static void reset_all() { reset_whole_program(); }
  // The texts of the message boxes shown so far.
  static std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& r : pf::message_box_log()) out.push_back(r.text);
    return out;
  }

  pf::WindowHandle main = 0;
  Handler handler;
};

}  // namespace z5::shell::test
