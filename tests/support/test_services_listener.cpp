// Every test starts with the fakes in every service slot, whatever the previous test installed.
#include <gtest/gtest.h>

#include "tests/support/test_services.h"

namespace z5::testing {
namespace {

class FreshServices final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { install_test_services(); }
};

const bool listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshServices);
  return true;
}();

}  // namespace
}  // namespace z5::testing
