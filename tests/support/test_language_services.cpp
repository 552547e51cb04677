#include "tests/support/test_services.h"

namespace z5::testing {

void install_language_test_services() {
  TestServices& t = test_services();
  t.lists = FakeListServices{};
  proc::list_services.install(&t.lists);
  t.environment = FakeEnvironment{};
  calc::program_environment.install(&t.environment);
}

}  // namespace z5::testing
