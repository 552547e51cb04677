// Every test of the languages and the shell starts with the fakes in the languages' slots.
#include <gtest/gtest.h>

#include "tests/support/test_services.h"

namespace z5::testing {
namespace {

class FreshLanguageServices final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { install_language_test_services(); }
};

const bool listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLanguageServices);
  return true;
}();

}  // namespace
}  // namespace z5::testing
