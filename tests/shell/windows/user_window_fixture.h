// What the tests of user windows start from: the whole program reset, the test driver, the
// program's window classes, a visible main window, the fatal path and the user windows' hooks
// as the program has them, and the application held in memory that the tests fill.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/appfile/block_device.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/user_windows.h"
#include "shell/app/whole_program.h"
#include "shell/app/window_table.h"
#include "shell/controls/fonts.h"
#include "shell/windows/user_window.h"
#include "tests/support/test_services.h"

namespace z5::windows::test {

class UserWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::reset_whole_program();
    platform::start_test_driver();
    ASSERT_TRUE(shell::register_window_classes());
    platform::WindowClass c;
    c.name = "UserWindowMain";
    c.proc = platform::def_window_proc;
    ASSERT_TRUE(platform::register_class(c));
    main_ = platform::create_window("UserWindowMain", "Main",
                                    platform::WS_OVERLAPPEDWINDOW | platform::WS_CLIPCHILDREN | platform::WS_VISIBLE, 0,
                                    0, 800, 600, 0, 0);
    ASSERT_NE(main_, 0);
    shell::set_main_window(main_);
    z5::testing::test_services().fatal.on_fatal = shell::handle_fatal_error;
    shell::prepare_fatal_path();
    shell::install_user_window_hooks();
    appfile::set_app_block_device(&device_);
  }
  void TearDown() override {
    platform::stop_test_driver();
    shell::reset_whole_program();
    controls::set_display_cell({});
    appfile::set_app_block_device(nullptr);
  }

  // Command 700 with the format at `block`; the slot of its window afterwards (0 none).
  static int open_window_format(std::uint16_t block) {
    shell::EventRecord r;
    r.wparam = block;
    shell::dispatch_window_event(kUserWindowNumber, shell::EventKind::command, r);
    platform::pump_until_idle();
    return shell::find_window_slot(kUserWindowNumber, block);
  }

  appfile::MemoryBlockDevice device_;
  platform::WindowHandle main_ = 0;
};

}  // namespace z5::windows::test
