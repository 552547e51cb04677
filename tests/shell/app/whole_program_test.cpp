// The whole program's reset reaches every layer: something changed in each comes back as it
// was at start, whichever layer it lives in.
#include "shell/app/whole_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/state.h"
#include "core/appfile/support_device.h"
#include "core/datafile/free_blocks.h"
#include "core/support/numbers.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/codepage.h"
#include "platform/ui/window.h"
#include "shell/app/main_loop.h"

namespace z5::shell {
namespace {

// One setting of one layer: how to change it and how to tell that it has its start value. The test
// runs both for each case, so another layer is covered by adding an entry.
struct LayerCase {
  std::string layer;
  std::function<void()> change;
  std::function<bool()> as_at_start;
};

TEST(WholeProgramReset, PutsEveryLayerBackAsAtStart) {
  // The device case captures this object by reference and hands out its address, so it is declared
  // before the cases and outlives the second reset.
  appfile::MemoryBlockDevice device;
  const std::vector<LayerCase> cases = {
      {"platform/os", [] { platform::set_oem_code_page(platform::OemCodePage::cp437); },
       [] { return platform::oem_code_page() == platform::OemCodePage::cp850; }},
      {"platform/ui", [] { platform::set_sys_color(1, 0x123456); }, [] { return platform::get_sys_color(1) == 0xC0C0C0; }},
      {"core/support", [] { support::set_decimal_character(','); }, [] { return support::decimal_character() == '.'; }},
      {"core/appfile (format cache)", [] { appfile::appfile_state().stamp_modulus = 4711; },
       [] { return appfile::appfile_state().stamp_modulus == 0; }},
      {"core/appfile (character map)", [] { appfile::set_data_mapping_off(true); },
       [] { return !appfile::charmap_state().data_mapping_off; }},
      {"core/appfile (device)", [&] { appfile::set_app_block_device(&device); },
       [&] { return &appfile::app_block_device() == &appfile::support_block_device(); }},
      {"core/datafile", [] { datafile::set_segment_growth_limit(7); },
       [] { return datafile::segment_growth_limit() != 7; }},
      {"lang/calc", [] { calc::special_variables_state().numbers[0] = 5; },
       [] { return calc::special_variables_state().numbers[0] == 0; }},
      {"lang/proc (stack)", [] { proc::set_main_loop_request(proc::kRequestNone + 1); },
       [] { return proc::main_loop_request() == proc::kRequestNone; }},
      {"lang/proc (lists)", [] { proc::set_current_list(3); }, [] { return proc::current_list() == 1; }},
      {"shell/app", [] { main_loop_hooks().settled = [] {}; }, [] { return !main_loop_hooks().settled; }},
  };
  // Settings left by tests that ran earlier in the same process would spoil the first check, so
  // the start state is made here.
  reset_whole_program();
  for (const LayerCase& c : cases) {
    // A probe that is true all along, or a change without effect, would let the last loop pass
    // without proving anything. For the decimal character the probe must go from true with '.' to
    // false with ','.
    ASSERT_TRUE(c.as_at_start()) << c.layer << " is not as at start before the change";
    c.change();
    ASSERT_FALSE(c.as_at_start()) << c.layer << ": the change did not take";
  }
  // One reset has to undo all the changes together. The loop expects rather than asserts, so a
  // layer that stays changed does not hide the ones after it.
  reset_whole_program();
  for (const LayerCase& c : cases) EXPECT_TRUE(c.as_at_start()) << c.layer;
}

}  // namespace
}  // namespace z5::shell
