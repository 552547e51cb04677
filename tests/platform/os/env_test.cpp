/*
 * Checks environment lookup, the overrides laid over it, and the choice of home folder built on
 * both. Overrides are process-wide and win over real variables until reset_env_state() drops them,
 * so the fixture resets them and unsets its own variables after each test.
 */
#include "platform/os/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace z5::platform {
namespace {

class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    reset_env_state();
    unsetenv("Z5_ENV_TEST");
    unsetenv("Z5_ENV_TEST_LONGER");
  }
};

TEST_F(EnvTest, MatchesWholeNamesOnly) {
  setenv("Z5_ENV_TEST_LONGER", "long", 1);
  // Only the longer name is set, so a prefix match would wrongly find it.
  EXPECT_FALSE(get_env("Z5_ENV_TEST").has_value());
  EXPECT_FALSE(get_env("Z5_ENV").has_value());
  setenv("Z5_ENV_TEST", "short", 1);
  EXPECT_EQ(get_env("Z5_ENV_TEST"), "short");
  EXPECT_EQ(get_env("Z5_ENV_TEST_LONGER"), "long");
  // The environment stores "Z5_ENV_TEST=short" as one string; a name containing '=' must not match
  // that.
  EXPECT_FALSE(get_env("Z5_ENV_TEST=short").has_value());
  EXPECT_FALSE(get_env("").has_value());
}

TEST_F(EnvTest, OverridesComeFirstAndCanHide) {
  setenv("Z5_ENV_TEST", "real", 1);
  set_env_override("Z5_ENV_TEST", "test");
  EXPECT_EQ(get_env("Z5_ENV_TEST"), "test");
  set_env_override("Z5_ENV_TEST", std::nullopt);
  EXPECT_FALSE(get_env("Z5_ENV_TEST").has_value());
  reset_env_state();
  EXPECT_EQ(get_env("Z5_ENV_TEST"), "real");
}

TEST_F(EnvTest, HomeFolderChoice) {
  struct Case {
    std::optional<std::string> zelpa_home, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/zelpa", "/home/ann", "/srv/zelpa"},
      {std::nullopt, "/home/ann", "/home/ann/.zelpa5"},
      {std::nullopt, "/home/ann/", "/home/ann/.zelpa5"},
      {"", "/home/ann", "/home/ann/.zelpa5"},  // set but empty counts as unset
  };
  for (const auto& c : cases) {
    // An empty optional hides the variable, which keeps the real ZELPA_HOME of whoever runs the
    // test out of the result.
    set_env_override("ZELPA_HOME", c.zelpa_home);
    set_env_override("HOME", c.home);
    EXPECT_EQ(zelpa_home(), c.expected);
  }
  set_zelpa_home_override("/tmp/override");
  EXPECT_EQ(zelpa_home(), "/tmp/override");

  // Without HOME the password database still names a folder.
  reset_env_state();
  // The reset above dropped the overrides, so both variables must be hidden again.
  set_env_override("ZELPA_HOME", std::nullopt);
  set_env_override("HOME", std::nullopt);
  std::string home = zelpa_home();
  EXPECT_TRUE(home.ends_with("/.zelpa5")) << home;
  EXPECT_GT(home.size(), std::string("/.zelpa5").size());
}

}  // namespace
}  // namespace z5::platform
