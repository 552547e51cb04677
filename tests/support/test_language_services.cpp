#include "tests/support/test_services.h"

namespace z5::testing {

FakeDataEntry& test_data_entry() {
  static FakeDataEntry fake;
  return fake;
}

void install_language_test_services() {
  TestServices& t = test_services();
  t.lists = FakeListServices{};
  proc::list_services.install(&t.lists);
  t.environment = FakeEnvironment{};
  calc::program_environment.install(&t.environment);
  test_data_entry() = FakeDataEntry{};
  proc::data_entry_services.install(&test_data_entry());
  t.flow = FakeFlowServices{};
  proc::flow_services.install(&t.flow);
  t.reversal = FakeReversalServices{};
  proc::reversal_services.install(&t.reversal);
}

}  // namespace z5::testing
