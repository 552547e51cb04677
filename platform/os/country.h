// The country settings of WIN.INI [intl], with Windows' United States defaults for whatever
// is absent.
#pragma once

#include <string>

namespace z5::platform {

struct CountrySettings {
  int iCountry = 1;
  std::string sCountry = "United States";
  std::string sLanguage = "usa";
  std::string sList = ",";
  int iMeasure = 1;  // 0 metric, 1 English
  char sDecimal = '.';
  char sThousand = ',';
  int iDigits = 2;
  int iLzero = 0;
  std::string sDate = "/";
  int iDate = 0;  // 0 M-D-Y, 1 D-M-Y, 2 Y-M-D
  std::string sShortDate = "M/d/yy";
  std::string sLongDate = "dddd, MMMM dd, yyyy";
  std::string sTime = ":";
  int iTime = 0;  // 0 12-hour, 1 24-hour
  int iTLZero = 0;
  std::string s1159 = "AM";
  std::string s2359 = "PM";
  std::string sCurrency = "$";
  int iCurrency = 0;
  int iCurrDigits = 2;
  int iNegCurr = 0;
};

// Reads [intl] from WIN.INI now and keeps the result. A one-character setting that is present
// but empty keeps its default.
const CountrySettings& load_country_settings();
// The settings last loaded (the defaults before the first load).
const CountrySettings& country_settings();
// Tests may set them directly.
void set_country_settings(const CountrySettings& settings);
void reset_country_state();

}  // namespace z5::platform
