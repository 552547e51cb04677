/*
 * Checks how country settings are read from the [intl] section of win.ini and which US values fill
 * in for what is absent. The fixture points the home folder at a temporary one, so a test loads
 * the win.ini it wrote there, or none. The loaded settings are shared state that
 * country_settings() reads later.
 */
#include "platform/os/country.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

class CountryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_zelpa_home_override(dir.path().string()); }
  // Both resets matter because the settings and the home override outlive the fixture and would
  // leak into the next test.
  void TearDown() override {
    reset_country_state();
    reset_env_state();
  }
  testing::TempDir dir;
};

TEST_F(CountryTest, UnitedStatesWhenWinIniHasNoIntl) {
  const CountrySettings& c = load_country_settings();
  EXPECT_EQ(c.iCountry, 1);
  EXPECT_EQ(c.sDecimal, '.');
  EXPECT_EQ(c.sThousand, ',');
  EXPECT_EQ(c.sDate, "/");
  EXPECT_EQ(c.iDate, 0);
  EXPECT_EQ(c.sTime, ":");
  EXPECT_EQ(c.iTime, 0);
  EXPECT_EQ(c.s1159, "AM");
  EXPECT_EQ(c.s2359, "PM");
  EXPECT_EQ(c.sCurrency, "$");
  EXPECT_EQ(c.iCurrDigits, 2);
}

TEST_F(CountryTest, ReadsIntlFromWinIni) {
  // The sDecimal under [windows] is a decoy: 'x' would show up if sections were ignored. The odd
  // casing of sdecimal and STHOUSAND shows that key case does not count.
  std::ofstream(win_ini_path(), std::ios::binary) << "[windows]\r\nsDecimal=x\r\n"
                                                     "[intl]\r\niCountry=49\r\nsdecimal=,\r\nSTHOUSAND=.\r\n"
                                                     "sDate=.\r\niDate=1\r\niTime=1\r\ns1159=\r\ns2359=\r\n"
                                                     "sCurrency=DM\r\niCurrDigits=3\r\n";
  const CountrySettings& c = load_country_settings();
  EXPECT_EQ(c.iCountry, 49);
  EXPECT_EQ(c.sDecimal, ',');
  EXPECT_EQ(c.sThousand, '.');
  EXPECT_EQ(c.sDate, ".");
  EXPECT_EQ(c.iDate, 1);
  EXPECT_EQ(c.iTime, 1);
  EXPECT_EQ(c.s1159, "");  // present and empty: a 24-hour country shows no suffix
  EXPECT_EQ(c.sCurrency, "DM");
  EXPECT_EQ(c.iCurrDigits, 3);
  EXPECT_EQ(c.sTime, ":");  // absent
  EXPECT_EQ(&country_settings(), &c);
}

TEST_F(CountryTest, EmptySeparatorKeepsItsDefaultAndAQuotedSpaceIsASpace) {
  std::ofstream(win_ini_path(), std::ios::binary) << "[intl]\nsDecimal=\nsThousand=\" \"\nsList=  \n";
  const CountrySettings& c = load_country_settings();
  // A one-character setting has no empty form, so '.' stays.
  EXPECT_EQ(c.sDecimal, '.');
  EXPECT_EQ(c.sThousand, ' ');
  EXPECT_EQ(c.sList, "");  // a text setting takes what is there, blanks trimmed
}

TEST_F(CountryTest, SetAndReset) {
  CountrySettings s;
  s.sDecimal = ',';
  set_country_settings(s);
  EXPECT_EQ(country_settings().sDecimal, ',');
  reset_country_state();
  // Reset drops the ',' set by hand.
  EXPECT_EQ(country_settings().sDecimal, '.');
}

}  // namespace
}  // namespace z5::platform
