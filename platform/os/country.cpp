/*
 * Holds one process-wide set of country settings, filled from the [intl] section of the profile on
 * request. Loading replaces the whole set, while country_settings only returns what is stored, so
 * a profile change shows after the next load.
 */
#include "platform/os/country.h"

#include "platform/os/profile.h"

namespace z5::platform {
namespace {

constexpr std::string_view kIntl = "intl";

struct CountryState {
  CountrySettings settings;
};

CountryState& state() {
  static CountryState s;
  return s;
}

void read_text(const char* key, std::string& field) { field = profile_string(kIntl, key, field); }

void read_char(const char* key, char& field) {
  // The current value is passed as the fallback. Of a longer text only the first character counts.
  std::string v = profile_string(kIntl, key, std::string(1, field));
  if (!v.empty()) field = v.front();
}

void read_int(const char* key, int& field) { field = get_profile_int(kIntl, key, field); }

}  // namespace

const CountrySettings& load_country_settings() {
  // Starts from the defaults and not from the stored set, so a key removed since the last load
  // returns to its default.
  CountrySettings c;
  read_int("iCountry", c.iCountry);
  read_text("sCountry", c.sCountry);
  read_text("sLanguage", c.sLanguage);
  read_text("sList", c.sList);
  read_int("iMeasure", c.iMeasure);
  read_char("sDecimal", c.sDecimal);
  read_char("sThousand", c.sThousand);
  read_int("iDigits", c.iDigits);
  read_int("iLzero", c.iLzero);
  read_text("sDate", c.sDate);
  read_int("iDate", c.iDate);
  read_text("sShortDate", c.sShortDate);
  read_text("sLongDate", c.sLongDate);
  read_text("sTime", c.sTime);
  read_int("iTime", c.iTime);
  read_int("iTLZero", c.iTLZero);
  read_text("s1159", c.s1159);
  read_text("s2359", c.s2359);
  read_text("sCurrency", c.sCurrency);
  read_int("iCurrency", c.iCurrency);
  read_int("iCurrDigits", c.iCurrDigits);
  read_int("iNegCurr", c.iNegCurr);
  // Assigns into the existing object, so references returned earlier stay valid and show the new
  // values.
  state().settings = std::move(c);
  return state().settings;
}

const CountrySettings& country_settings() { return state().settings; }

void set_country_settings(const CountrySettings& settings) { state().settings = settings; }

void reset_country_state() { state() = CountryState{}; }

}  // namespace z5::platform
