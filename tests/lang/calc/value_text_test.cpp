/*
 * Checks the conversions of the working value between a typed value, its display text and a plain
 * number. A test describes a type, puts a value into the shared register, calls text_to_value or
 * value_number_conversion, and looks at the register afterwards. Direction 1 goes from the typed
 * value to the text or number, and direction 0 goes back. Setting a new descriptor leaves the
 * other members in place, and this is how one type is converted into another. Country characters,
 * pictures and the clock are state outside the register and are reset around each test.
 */
#include "lang/calc/value_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/support/numbers.h"
#include "core/support/support_state.h"
#include "lang/calc/dates.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "platform/os/clock.h"

namespace z5::calc {
namespace {

constexpr platform::DateTime kToday{2024, 6, 15, 10, 30, 0, 0, 0};

class ValueTextTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  // reset_all() installs the virtual clock again, so the real clock can only be restored after it.
  void TearDown() override {
    reset_all();
    platform::reset_clock_state();
  }
  static void reset_all() {
    support::reset_support_state();
    reset_working_value_state();
    reset_special_variables_state();
    reset_dates_state();
    platform::use_virtual_clock(kToday);
  }
  static WorkingValue& wv() { return working_value(); }
  // Starts from a fresh descriptor, so no setting of an earlier type remains, but leaves the text,
  // real, date and time alone. The tests that convert between types depend on this.
  static void describe(int type, int decimals = 0, bool zero_shows_empty = false) {
    wv().descriptor = ValueDescriptor{};
    wv().descriptor.type = static_cast<std::uint16_t>(type);
    wv().descriptor.decimals = static_cast<std::uint16_t>(decimals);
    wv().descriptor.zero_shows_empty = zero_shows_empty ? 1 : 0;
  }
  // The display text of a value already in the register.
  static std::string shown() {
    // The text in the register is overwritten by the call, so a test that needs the old text has
    // to keep it itself.
    text_to_value(1);
    return wv().text;
  }
  // Reads `text` as the described type; gives the status.
  static int read(std::string_view text) {
    wv().set_text(text);
    // 99 marks the status as not yet set, so a conversion that forgot to report one would not pass
    // for a valid or an invalid result.
    wv().conversion_status = 99;
    text_to_value(0);
    return wv().conversion_status;
  }
  static void use_country_characters(char decimal, char thousands) {
    support::set_decimal_character(decimal);
    support::set_thousands_character(thousands);
  }
};

// The casts are needed because the braces do not allow an int to be narrowed to 16 bits.
ValueDate dmy(int d, int m, int y) {
  return ValueDate{static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(y)};
}

// ---- Numbers ----

TEST_F(ValueTextTest, NumbersAsText) {
  struct Case {
    int type;
    double value;
    int decimals;
    bool zero_empty;
    char decimal;
    const char* text;
  };
  // Zero shows as "0.00" or as nothing depending on the flag, while a 7 with the same flag still
  // shows. With 24 decimals the number appears in floating form, as in 1.5e14.
  const Case cases[] = {
      {kNumber, 1234.5, 2, false, '.', "1234.50"},
      {kNumber, 1234.5, 2, false, ',', "1234,50"},
      {kRealNumber, -0.5, 1, false, '.', "-0.5"},
      {kRealNumber, -0.5, 1, false, ',', "-0,5"},
      {kShortNumber, 0, 2, false, '.', "0.00"},
      {kShortNumber, 0, 2, true, '.', ""},
      {kInteger, 7, 0, true, '.', "7"},
      {kSequence, 42, 0, false, '.', "42"},
      {kSequence, 0, 0, true, '.', ""},
      {kRealNumber, 1.5e14, 24, false, '.', "1.5e14"},
  };
  for (const Case& c : cases) {
    // The thousands character is always set to the other of the two, so that the pair never
    // coincides.
    use_country_characters(c.decimal, c.decimal == ',' ? '.' : ',');
    describe(c.type, c.decimals, c.zero_empty);
    wv().real = c.value;
    EXPECT_EQ(shown(), c.text) << c.value << " with " << c.decimals << " decimals";
  }
}

TEST_F(ValueTextTest, TextAsNumbers) {
  struct Case {
    char decimal;
    char thousands;
    const char* text;
    bool valid;
    double value;
    int decimals;
  };
  // The decimals are those found in the text: "1 234.50" gives 2 although its last digit is 0, and
  // an exponent gives 24. A text that is refused leaves 0 with 0 decimals, not the part read
  // before the error, so "12-3" does not become 12.
  const Case cases[] = {
      {'.', ',', "1 234.50", true, 1234.5, 2},
      {'.', ',', "1,234.5", true, 1234.5, 1},
      {',', '.', "3,5", true, 3.5, 1},
      {',', '.', "1.234,5", true, 1234.5, 1},
      {',', '.', "3.5", true, 35, 0},  // the thousands character is passed over
      {'.', ',', "-12", true, -12, 0},
      {'.', ',', "1.5E3", true, 1500, 24},
      {'.', ',', "", true, 0, 0},
      {'.', ',', "7", true, 7, 0},
      {'.', ',', "1.2.3", false, 0, 0},
      {'.', ',', "12-3", false, 0, 0},
      {'.', ',', "abc", false, 0, 0},
      {'.', ',', "x", false, 0, 0},
      {',', '.', "3,5,1", false, 0, 0},
  };
  for (int type : {int{kNumber}, int{kRealNumber}, int{kSequence}}) {
    for (const Case& c : cases) {
      use_country_characters(c.decimal, c.thousands);
      describe(type);
      // 99 and 9 appear in no expected result, so a value or a number of decimals left untouched
      // would be noticed.
      wv().real = 99;
      wv().number_decimals = 9;
      EXPECT_EQ(read(c.text), c.valid ? kConversionValid : kConversionNotValid) << "\"" << c.text << "\"";
      EXPECT_EQ(wv().real, c.value) << "\"" << c.text << "\"";
      EXPECT_EQ(wv().number_decimals, c.decimals) << "\"" << c.text << "\"";
    }
  }
}

// ---- Booleans ----

TEST_F(ValueTextTest, Booleans) {
  describe(kBoolean);
  for (auto [value, text] : {std::pair{kBooleanYes, "YES"}, {kBooleanNo, "NO"}, {kBooleanEmpty, ""}}) {
    wv().boolean = value;
    EXPECT_EQ(shown(), text);
  }
  struct Case {
    const char* text;
    bool valid;
    std::uint16_t value;
  };
  // A single letter is enough and case does not matter, but a leading blank or a digit is refused.
  // The empty text is a valid way to write the empty Boolean, while a refused text gives the same
  // value with the other status.
  const Case cases[] = {
      {"n", true, kBooleanNo},   {"yes", true, kBooleanYes}, {"Y", true, kBooleanYes},
      {"No", true, kBooleanNo},  {"NO", true, kBooleanNo},   {"", true, kBooleanEmpty},
      {"x", false, kBooleanEmpty}, {" yes", false, kBooleanEmpty}, {"1", false, kBooleanEmpty},
  };
  for (const Case& c : cases) {
    describe(kBoolean);
    wv().boolean = kBooleanYes;
    EXPECT_EQ(read(c.text), c.valid ? kConversionValid : kConversionNotValid) << c.text;
    EXPECT_EQ(wv().boolean, c.value) << c.text;
  }
}

TEST_F(ValueTextTest, BooleansInAnotherLanguage) {
  // The national words replace the English ones instead of adding to them: "j" and "nein" are
  // read, and "yes" is no longer valid.
  national_texts().yes = "JA";
  national_texts().no = "NEIN";
  describe(kBoolean);
  wv().boolean = kBooleanYes;
  EXPECT_EQ(shown(), "JA");
  EXPECT_EQ(read("j"), kConversionValid);
  EXPECT_EQ(wv().boolean, kBooleanYes);
  EXPECT_EQ(read("nein"), kConversionValid);
  EXPECT_EQ(wv().boolean, kBooleanNo);
  EXPECT_EQ(read("yes"), kConversionNotValid);
  EXPECT_EQ(wv().boolean, kBooleanEmpty);
}

// ---- Dates ----

TEST_F(ValueTextTest, DatesOfEveryDateType) {
  for (int type : {int{kDate1900}, int{kDate1980}, int{kDate2000}}) {
    describe(type);
    wv().date = dmy(5, 3, 1991);
    EXPECT_EQ(shown(), "MAR 5 91") << type;
    wv().date = ValueDate{};
    EXPECT_EQ(shown(), "") << type;
  }
  // The picture builds the year from two parts, so C gives 19 and Y gives 99.
  special_variables_state().date_picture = "D.M.CY";
  describe(kDate2000);
  wv().date = dmy(31, 12, 1999);
  EXPECT_EQ(shown(), "31.12.1999");
}

TEST_F(ValueTextTest, TwoDigitYearsByDateType) {
  struct Case {
    int type;
    int decimals;
    const char* text;
    int year;
  };
  // For kDate1980 two digits fall into 1980 to 2079, so 79 is 2079 and 80 is 1980; kDate1900 puts
  // them into the 1900s. For kDate2000 the decimals of the descriptor choose the rule: 95 is 1995
  // under 0 and 1, but 2095 under 2. A year written with four digits is taken as it stands.
  const Case cases[] = {
      {kDate1980, 0, "1/1/79", 2079}, {kDate1980, 0, "1/1/80", 1980}, {kDate1900, 0, "1/1/05", 1905},
      {kDate1900, 0, "1/1/79", 1979}, {kDate2000, 0, "1/1/95", 1995}, {kDate2000, 1, "1/1/95", 1995},
      {kDate2000, 1, "1/1/79", 2079}, {kDate2000, 2, "1/1/95", 2095}, {kDate2000, 2, "1/1/1995", 1995},
  };
  for (const Case& c : cases) {
    describe(c.type, c.decimals);
    ASSERT_EQ(read(c.text), kConversionValid) << c.type << " " << c.text;
    EXPECT_EQ(wv().date, dmy(1, 1, c.year)) << c.type << "/" << c.decimals << " " << c.text;
  }
}

// A text that is not a date leaves the empty date, never the value held before.
TEST_F(ValueTextTest, InvalidTextsLeaveEmptyValues) {
  special_variables_state().date_picture = "D m Y";
  describe(kDate1900);
  wv().date = dmy(1, 1, 1991);
  // Read day first, this is 31 April, a day that the calendar does not have.
  EXPECT_EQ(read("31/4/91"), kConversionNotValid);
  EXPECT_EQ(wv().date, ValueDate{});
  // An empty text also gives the empty date, but as a valid entry; only the status tells the two
  // apart.
  EXPECT_EQ(read(""), kConversionValid);
  EXPECT_EQ(wv().date, ValueDate{});

  describe(kTime);
  wv().time = ValueTime{10, 10};
  EXPECT_EQ(read("24:00"), kConversionNotValid);
  EXPECT_TRUE(wv().time.empty());

  describe(kNumber, 2);
  wv().real = 5;
  EXPECT_EQ(read("5x"), kConversionNotValid);
  EXPECT_EQ(wv().real, 0);
}

// ---- Times ----

TEST_F(ValueTextTest, Times) {
  describe(kTime);
  EXPECT_EQ(read("9:5"), kConversionValid);
  EXPECT_EQ(shown(), "09:05");
  // Without a separator the last two digits are the minutes, so 930 is 9:30 and 1234 is 12:34.
  EXPECT_EQ(read("930"), kConversionValid);
  EXPECT_EQ(shown(), "09:30");
  EXPECT_EQ(read("1234"), kConversionValid);
  EXPECT_EQ(shown(), "12:34");
  EXPECT_EQ(read(""), kConversionValid);
  EXPECT_EQ(shown(), "");

  special_variables_state().time_picture = "M min H h";
  // The hour is held as one more than the clock shows: 24 is 23 h, and 1 is midnight. This keeps
  // midnight, shown as 00.00 below, distinct from the empty time, which shows nothing.
  wv().time = ValueTime{24, 7};
  EXPECT_EQ(shown(), "07 min 23 h");
  special_variables_state().time_picture = "H.M";
  wv().time = ValueTime{1, 0};
  EXPECT_EQ(shown(), "00.00");
}

// ---- Texts and pictures ----

TEST_F(ValueTextTest, TextsAreTheirOwnDisplayText) {
  for (int type : {int{kCharacter}, int{kNational}, int{kLongCharacter}, int{kLongNational}}) {
    describe(type);
    wv().set_text("MAR 5 91");
    // A number beside the text proves that the display text is not made from it.
    wv().real = 3;
    EXPECT_EQ(shown(), "MAR 5 91");
    EXPECT_EQ(read("anything at all"), kConversionValid);
    EXPECT_EQ(wv().text, "anything at all");
  }
}

TEST_F(ValueTextTest, PicturesHaveNoText) {
  describe(kPicture);
  support::set_text_block(std::string_view("\x01\x02picture data"));
  wv().text = "left over";
  EXPECT_EQ(shown(), "");
  // The two control bytes and the 12 characters after them make 14. Asking for the display text
  // leaves the block whole, while reading a text as a picture empties it.
  EXPECT_EQ(support::text_block_length(), 14u);
  read("x");
  EXPECT_EQ(support::text_block_length(), 0u);
}

TEST_F(ValueTextTest, DisplayTextIsCutAt79) {
  describe(kNumber, 2);
  wv().real = 1e100;
  EXPECT_LE(shown().size(), 79u);
  // The 100 dashes put the hour and minute beyond the limit, so the cut at 79 falls inside the
  // literal part of the picture.
  special_variables_state().time_picture = std::string(100, '-') + "H:M";
  describe(kTime);
  wv().time = ValueTime{10, 30};
  EXPECT_EQ(shown(), std::string(79, '-'));
}

// ---- Values and numbers ----

TEST_F(ValueTextTest, ValuesToNumbers) {
  struct Case {
    const char* what;
    int type;
    int decimals;
    void (*set)(WorkingValue&);
    double real;
    int number_decimals;
  };
  // Day 1 is 1 January 1901, so 1 January 1900, 365 days earlier, is -364. An empty date has
  // -10000000, far from the number of any date used here. A time counts minutes from midnight: the
  // stored hour 13 means 12, and 12 * 60 + 34 is 754. The empty time gives 0, the same as
  // midnight.
  const Case cases[] = {
      {"text 12.50", kCharacter, 0, [](WorkingValue& v) { v.set_text("12.50"); }, 12.5, 2},
      {"national -3", kNational, 0, [](WorkingValue& v) { v.set_text("-3"); }, -3, 0},
      {"text abc", kCharacter, 0, [](WorkingValue& v) { v.set_text("abc"); }, 0, 0},
      {"number", kNumber, 3, [](WorkingValue& v) { v.real = 1.234; }, 1.234, 3},
      {"real floating", kRealNumber, 24, [](WorkingValue& v) { v.real = 0.1; }, 0.1, 24},
      {"YES", kBoolean, 0, [](WorkingValue& v) { v.boolean = kBooleanYes; }, 1, 0},
      {"NO", kBoolean, 0, [](WorkingValue& v) { v.boolean = kBooleanNo; }, 0, 0},
      {"empty Boolean", kBoolean, 0, [](WorkingValue& v) { v.boolean = kBooleanEmpty; }, 0, 0},
      {"1 Jan 2000", kDate2000, 0, [](WorkingValue& v) { v.date = dmy(1, 1, 2000); }, 36160, 0},
      {"1 Jan 1900", kDate1900, 0, [](WorkingValue& v) { v.date = dmy(1, 1, 1900); }, -364, 0},
      {"empty date", kDate1980, 0, [](WorkingValue& v) { v.date = ValueDate{}; }, -10'000'000, 0},
      {"sequence", kSequence, 0, [](WorkingValue& v) { v.real = 17; }, 17, 0},
      {"12:34", kTime, 0, [](WorkingValue& v) { v.time = ValueTime{13, 34}; }, 754, 0},
      {"empty time", kTime, 0, [](WorkingValue& v) { v.time = ValueTime{}; }, 0, 0},
      {"picture", kPicture, 0, [](WorkingValue& v) { v.real = 8; }, 0, 0},
  };
  for (const Case& c : cases) {
    describe(c.type, c.decimals);
    // The marks must be set before the case's own value, because several of the setters write to
    // real themselves.
    wv().real = 99;
    wv().number_decimals = 9;
    c.set(wv());
    value_number_conversion(1);
    EXPECT_EQ(wv().real, c.real) << c.what;
    EXPECT_EQ(wv().number_decimals, c.number_decimals) << c.what;
  }
}

TEST_F(ValueTextTest, NumbersToValues) {
  describe(kCharacter, 2, true);
  wv().real = 12.6;
  value_number_conversion(0);
  // The number is rounded to a whole one, although the descriptor asks for 2 decimals.
  EXPECT_EQ(wv().text, "13");
  wv().real = 0;
  value_number_conversion(0);
  EXPECT_EQ(wv().text, "0");  // never the empty text of a zero-shows-empty number
  EXPECT_EQ(wv().descriptor.type, kCharacter);
  EXPECT_EQ(wv().descriptor.decimals, 2);

  describe(kBoolean);
  // Anything but exactly 0 is YES, even -0.001, so there is no rounding before the test.
  for (auto [real, value] : {std::pair{0.0, kBooleanNo}, {3.0, kBooleanYes}, {-0.001, kBooleanYes}}) {
    wv().real = real;
    value_number_conversion(0);
    EXPECT_EQ(wv().boolean, value) << real;
  }

  describe(kDate1980);
  // The number of the empty date leads back to the empty date, and a number beyond the calendar
  // stops at 31 December 9999.
  for (auto [real, date] : {std::pair{36160.0, dmy(1, 1, 2000)}, {-10'000'000.0, ValueDate{}}, {1e9, dmy(31, 12, 9999)}}) {
    wv().real = real;
    value_number_conversion(0);
    EXPECT_EQ(wv().date, date) << real;
  }

  describe(kTime);
  // Minutes below 0 count back from midnight: -30 is 1410 minutes, or 23:30, held as 24 and 30.
  for (auto [real, time] : {std::pair{2.5, ValueTime{1, 2}}, {-30.0, ValueTime{24, 30}}, {754.0, ValueTime{13, 34}}}) {
    wv().real = real;
    value_number_conversion(0);
    EXPECT_EQ(wv().time, time) << real;
  }

  describe(kNumber, 3);
  wv().real = 1.5;
  value_number_conversion(0);
  EXPECT_EQ(wv().real, 1.5);
  // The value passes through unchanged and takes its number of decimals from the descriptor.
  EXPECT_EQ(wv().number_decimals, 3);

  describe(kPicture);
  support::set_text_block(std::string_view("data"));
  value_number_conversion(0);
  EXPECT_EQ(support::text_block_length(), 0u);
}

// One type into another: direction 1 of an operation under the source type, direction 0 of
// the same operation under the target type.
TEST_F(ValueTextTest, ConvertsBetweenTypes) {
  // A date through its day number into a number and back into a date of another type.
  describe(kDate1900);
  wv().date = dmy(5, 3, 1991);
  value_number_conversion(1);
  EXPECT_EQ(wv().real, 32936);
  describe(kDate2000);
  // The date is emptied so that the result can only have come from the day number in real.
  wv().date = ValueDate{};
  value_number_conversion(0);
  EXPECT_EQ(wv().date, dmy(5, 3, 1991));

  // A date through its text into a Character value.
  describe(kDate1980);
  // The date is still the one that the step before left in the register.
  text_to_value(1);
  describe(kCharacter);
  text_to_value(0);
  EXPECT_EQ(wv().text, "MAR 5 91");

  // A text into a date and a time.
  wv().set_text("5 March 1991");
  describe(kDate1980);
  text_to_value(0);
  EXPECT_EQ(wv().date, dmy(5, 3, 1991));
  EXPECT_EQ(wv().conversion_status, kConversionValid);

  // A Boolean into a number and that number into text.
  describe(kBoolean);
  wv().boolean = kBooleanYes;
  value_number_conversion(1);
  describe(kCharacter);
  value_number_conversion(0);
  EXPECT_EQ(wv().text, "1");

  // A time through its minutes into a Sequence.
  describe(kTime);
  // The stored hour 2 is 1 o'clock, so 1:30 gives the 90 minutes checked below.
  wv().time = ValueTime{2, 30};
  value_number_conversion(1);
  describe(kSequence);
  value_number_conversion(0);
  EXPECT_EQ(wv().real, 90);
  EXPECT_EQ(wv().number_decimals, 0);
}

// A long text is read whole, not from the 255 characters that the register repeats.
TEST_F(ValueTextTest, LongTextsAreReadWhole) {
  describe(kNumber);
  // The first 255 characters are all blanks and would read as a valid empty number, so it is the
  // 42, not the status, that shows that the whole text was used.
  const std::string long_text = std::string(300, ' ') + "42";
  EXPECT_EQ(read(long_text), kConversionValid);
  EXPECT_EQ(wv().real, 42);
}

}  // namespace
}  // namespace z5::calc
