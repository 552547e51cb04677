// A user window of 200 fields with their values (entry fields of text and numbers, check
// boxes, radio buttons), opened from its format and painted on the 1024 × 768 screen, then
// closed: the time from the open command to the last paint. The items are the fields shown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "lang/calc/working_value.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/user_windows.h"
#include "shell/app/whole_program.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "tests/shell/windows/window_bytes.h"
#include "tests/support/test_services.h"

namespace z5::windows {
namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

constexpr int kFields = 200;
constexpr int kColumns = 4;

test::WindowBytes two_hundred_fields() {
  test::WindowBytes w;
  w.title = "Two hundred fields";
  w.left = 0, w.top = 0, w.right = 1000, w.bottom = 700;
  for (int n = 0; n < kFields; ++n) {
    // Cells step by 124 across and 13 down, so field 6 lies in column 2 of row 1, at 252, 17. With
    // four columns and four cases each column holds one kind of field. The 50 rows end at 654,
    // above the text object at 680.
    const int x = 4 + (n % kColumns) * 124, y = 4 + (n / kColumns) * 13;
    switch (n % 4) {
      case 0: w.objects.push_back(test::object(kEntryField, x, y, 120, 0, 1, 1, 0, 1u << 2)); break;
      case 1: w.objects.push_back(test::object(kEntryField, x, y, 120, 0, 1, 2, 0x01)); break;
      case 2: w.objects.push_back(test::with_value(test::object(kCheckBox, x, y, 120, 0, 1, 3), "&Done")); break;
      default: w.objects.push_back(test::with_value(test::object(kRadioButton, x, y, 120, 0, 1, 3), "&One")); break;
    }
  }
  w.objects.push_back(test::with_value(test::object(kTextObject, 4, 680, 400, 0), "Two hundred fields"));
  return w;
}

void BM_WindowOfTwoHundredFieldsOpenedAndPainted(benchmark::State& state) {
  z5::testing::install_test_services();
  z5::testing::install_language_test_services();
  sh::reset_whole_program();
  pf::start_test_driver();
  sh::register_window_classes();
  pf::WindowClass c;
  c.name = "BenchMain";
  c.proc = pf::def_window_proc;
  pf::register_class(c);
  const pf::WindowHandle main =
      pf::create_window("BenchMain", "Main", pf::WS_OVERLAPPEDWINDOW | pf::WS_CLIPCHILDREN | pf::WS_VISIBLE, 0, 0,
                        1024, 768, 0, 0);
  sh::set_main_window(main);
  z5::testing::test_services().fatal.on_fatal = sh::handle_fatal_error;
  sh::prepare_fatal_path();
  sh::install_user_window_hooks();
  appfile::MemoryBlockDevice device;
  appfile::set_app_block_device(&device);
  z5::testing::AppFileBuilder b;
  b.add(z5::testing::file_format_of("VALUES", 1, datafile::kModeMemoryOnly,
                                    {{0, 0, 20, false, 0, "NAME"}, {1, 2, 11, false, 0, "AMOUNT"},
                                     {1, 0, 11, false, 0, "CHOICE"}}));
  b.add(test::window_format("FIELDS", two_hundred_fields()));
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  device.bytes() = b.bytes();
  // The device's bytes have just been replaced, so formats cached from an earlier image must go
  // before a block is read.
  appfile::reset_format_cache();
  datafile::set_file_entry(1, "VALUES", b.first_block(0), datafile::kModeMemoryOnly);
  // first_block counts in the order of the add calls: 0 is VALUES, bound as file 1 above, and 1 is
  // the window FIELDS.
  const std::uint16_t block = b.first_block(1);
  // Values pass through the one shared working value: a call describes the field, the value is put
  // in, and the call with the negated type stores it. The three steps must stay together for each
  // field, as the next describing call reuses the working value.
  calc::field_value(calc::kDescribeOnly, 1, 1);
  calc::working_value().set_text("A customer's name");
  calc::field_value(-calc::kOwnType, 1, 1);
  calc::field_value(calc::kDescribeOnly, 1, 2);
  calc::working_value().real = 1234.5;
  calc::field_value(-calc::kOwnType, 1, 2);

  int shown = 0;
  for (auto _ : state) {
    sh::EventRecord r;
    r.wparam = block;
    sh::dispatch_window_event(kUserWindowNumber, sh::EventKind::command, r);
    // Works off the messages that the open command leaves behind, painting included, before the
    // clock is stopped.
    pf::pump_until_idle();
    const int s = sh::find_window_slot(kUserWindowNumber, block);
    if (s == 0) {
      state.SkipWithError("the window did not open");
      break;
    }
    shown += kFields;
    // Closing is kept out of the measured time, but it has to happen and be pumped through, so
    // that the next iteration opens the window afresh.
    state.PauseTiming();
    sh::close_window_slot(s);
    pf::pump_until_idle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(shown);
  pf::stop_test_driver();
  sh::reset_whole_program();
  // The device is a local object, so the application's pointer to it must be cleared before this
  // function returns.
  appfile::set_app_block_device(nullptr);
}
BENCHMARK(BM_WindowOfTwoHundredFieldsOpenedAndPainted)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace z5::windows
