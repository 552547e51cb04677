/*
 * Checks the conversions between numbers and text, the measure and line-placing helpers built
 * beside them, and the shared text block. Most tests run a table of inputs through one function
 * and compare the exact result; two others write random values and read them back within a
 * tolerance. The decimal character, exponent digits, measure unit and text block are module state,
 * so a test sets what it needs before converting and the fixture resets it around each test. The
 * text block tests also look at the raw memory behind the handle and limit allocation to force
 * failures.
 */
#include "core/support/numbers.h"
#include "core/support/support_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/memory.h"
#include "platform/ui/msgbox.h"
#include "platform/os/sound.h"

namespace z5::support {
namespace {

// Resets before and after each test: a setting such as set_exponent_digits(-4) left standing would
// change what later conversions write.
class NumbersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_support_state();
  }
  // A place count of 24 or more selects the exponent form, a smaller one the fixed form. The limit
  // is the largest length of the text.
  static std::string real(double value, int places, int limit = 255) {
    std::string out;
    real_to_text(value, places, limit, out);
    return out;
  }
};

// ---- Integers ----

TEST_F(NumbersTest, IntegersAsText) {
  std::string out;
  long_to_text(0, out);
  EXPECT_EQ(out, "0");
  // Written as a subtraction because 2147483648 does not fit an int, so its negated literal would
  // have a wider type.
  long_to_text(-2147483647 - 1, out);
  EXPECT_EQ(out, "-2147483648");
  long_to_text(2147483647, out);
  EXPECT_EQ(out, "2147483647");
  int_to_text(-32768, 255, out);
  EXPECT_EQ(out, "-32768");
  // A text over the limit loses its end and gives no error: 12345 with limit 3 becomes 123.
  int_to_text(12345, 3, out);
  EXPECT_EQ(out, "123");
}

// ---- Reals: fixed form ----

TEST_F(NumbersTest, FixedForm) {
  // Halves round away from zero, so 0.5 gives 1 and -2.5 gives -3. From 21 digits before the point
  // on, the result is twenty nines with no decimals, whatever the place count. The total is held
  // to 30 digits: a 20-digit whole part leaves room for 10 of the 15 places asked for.
  struct Case {
    double value;
    int places;
    const char* expected;
  } cases[] = {
      {1234.5, 2, "1234.50"},
      {-0.5, 1, "-0.5"},
      {0.001234, 3, "0.001"},
      {0, 2, "0.00"},
      {0, 0, "0"},
      {1e21, 2, "99999999999999999999"},
      {-1e21, 2, "-99999999999999999999"},
      {1e20, 0, "99999999999999999999"},  // 21 digits before the point
      {12345678901234567000.0, 15, "12345678901234567000.0000000000"},  // cut at 30 digits
      {123, 0, "123"},
      {0.4, 0, "0"},
      {0.5, 0, "1"},
      {-2.5, 0, "-3"},
      {2.675, 2, "2.68"},  // the decimal value as written, not the binary 2.67499...
      {1.005, 2, "1.01"},
      {0.005, 2, "0.01"},
      {9.995, 2, "10.00"},
      {0.0001, 3, "0.000"},
      {0.00012, 5, "0.00012"},
      {-123.456, 1, "-123.5"},
      {1.0 / 3.0, 23, "0.33333333333333330000000"},  // the shortest digits that read back
  };
  for (const auto& c : cases) EXPECT_EQ(real(c.value, c.places), c.expected) << c.value << " with " << c.places;
}

// The sign depends on the rounded digits, not on the value: -0.004 at two places leaves only zeros
// and loses its sign, while -0.005 rounds away from zero to -0.01 and keeps it.
TEST_F(NumbersTest, NegativeValuesThatRoundToZeroHaveNoSign) {
  EXPECT_EQ(real(-0.004, 2), "0.00");
  EXPECT_EQ(real(-0.0, 2), "0.00");
  EXPECT_EQ(real(-0.4, 0), "0");
  EXPECT_EQ(real(-0.005, 2), "-0.01");
  EXPECT_EQ(real(-0.0, 24), "0");
}

// Infinity keeps its sign and NaN is written as positive. Place count 24 gives the nines too, not
// an exponent form.
TEST_F(NumbersTest, ValuesThatDoNotFitAreWrittenAsNines) {
  EXPECT_EQ(real(INFINITY, 2), "99999999999999999999");
  EXPECT_EQ(real(-INFINITY, 24), "-99999999999999999999");
  EXPECT_EQ(real(NAN, 2), "99999999999999999999");
}

// ---- Reals: exponent forms ----

TEST_F(NumbersTest, ExponentFormWithTwelveDigits) {
  // The table below holds only for this default, so the test stops here if it differs.
  ASSERT_EQ(exponent_digits(), 12);
  // A value stays in plain form while its whole part fits the 12 digits: 1e11 needs 12 and stays
  // plain, 1e12 needs 13 and gets an exponent. On the small side 0.0001 is still plain and 0.00001
  // is not. Trailing zeros are dropped and the exponent has at least two digits.
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {1.5e14, "1.5e14"},     {1.5e-6, "1.5e-06"},    {1e100, "1e100"},         {1e-10, "1e-10"},
      {-1e-100, "-1e-100"},   {2.5e-300, "2.5e-300"}, {123.456, "123.456"},     {0.0001, "0.0001"},
      {0.00001, "1e-05"},     {1e11, "100000000000"}, {1e12, "1e12"},           {0, "0"},
      {-42, "-42"},           {1.0 / 3.0, "0.333333333333"},                    {1234567890123.4, "1.23456789012e12"},
      {999999999999.5, "1e12"},  // rounding carries into the exponent
      {1.7976931348623157e308, "1.79769313486e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(real(c.value, 24), c.expected) << c.value;
  EXPECT_EQ(real(1.5e14, 30), "1.5e14") << "every place count from 24 on";
}

TEST_F(NumbersTest, ExponentFormWithOtherSettings) {
  // With three significant digits, 123 still fits in plain form, but 1234 needs a fourth and
  // becomes 1.23e03.
  set_exponent_digits(3);
  EXPECT_EQ(real(1.5e5, 24), "1.5e05");  // three-digit exponent 005 loses its first 0
  EXPECT_EQ(real(123.0, 24), "123");
  EXPECT_EQ(real(1234.0, 24), "1.23e03");
  // Zero works like one significant digit: 7 stays plain, and 25 rounds its half up to 3e01.
  set_exponent_digits(0);
  EXPECT_EQ(real(7.0, 24), "7");
  EXPECT_EQ(real(25.0, 24), "3e01");

  // A negative setting forces the exponent form even for 0 and 5. Its size is the number of
  // significant digits, trailing zeros are kept and the exponent has a sign. A carry moves the
  // exponent: 9.9996 rounds to 10.00 and is written 1.000e+01.
  set_exponent_digits(-4);
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {1234.5, "1.235e+03"}, {0.00012, "1.200e-04"}, {0, "0.000e+00"},
      {-1e100, "-1.000e+100"}, {9.9996, "1.000e+01"}, {5, "5.000e+00"},
  };
  for (const auto& c : cases) EXPECT_EQ(real(c.value, 24), c.expected) << c.value;
  // With a single digit the decimal character is still written, though nothing follows it.
  set_exponent_digits(-1);
  EXPECT_EQ(real(5, 24), "5.e+00");
}

TEST_F(NumbersTest, DecimalCommaBothWays) {
  // Both characters are changed together, so that the point is free to act as the grouping
  // character. The writer and the reader follow the same setting.
  set_decimal_character(',');
  set_thousands_character('.');
  EXPECT_EQ(real(3.5, 1), "3,5");
  EXPECT_EQ(real(1.5e-6, 24), "1,5e-06");
  EXPECT_EQ(real(1234.5, 2), "1234,50");
  double value = 0;
  // Starts at a value the reader cannot give, so the check below shows that places was really set.
  int places = -1;
  ASSERT_TRUE(text_to_number("3,5", value, places));
  EXPECT_EQ(value, 3.5);
  EXPECT_EQ(places, 1);
  // The grouping point is skipped and does not count as a place, so only the digit after the comma
  // gives places = 1.
  ASSERT_TRUE(text_to_number("1.234,5", value, places));
  EXPECT_EQ(value, 1234.5);
  EXPECT_EQ(places, 1);
  // A second decimal character makes the text invalid, just as 1.2.3 is with the default setting.
  EXPECT_FALSE(text_to_number("1,2,3", value, places));
}

TEST_F(NumbersTest, ResultIsCutAtTheLimit) {
  // The cut is made on the finished text without rounding again: 1234.50 loses its last three
  // characters. A limit of 0 leaves nothing, even of the nines.
  EXPECT_EQ(real(1234.5, 2, 4), "1234");
  EXPECT_EQ(real(-1e21, 2, 0), "");
}

// ---- Text to number ----

TEST_F(NumbersTest, TextToNumberValidity) {
  // Spaces and the thousands character are skipped, and a blank text is a valid 0. Places counts
  // the digits after the decimal character, but any exponent makes it 24, the count that selects
  // the exponent form when writing. An exponent of 100 is accepted and 101 refused. Repeated minus
  // signs do not cancel, so --12 is -12, and E5 has an empty mantissa that counts as 0.
  struct Case {
    const char* text;
    bool valid;
    double value;
    int places;
  } cases[] = {
      {"1 234.50", true, 1234.5, 2},
      {"1,234", true, 1234, 0},
      {"1.2.3", false, 0, 0},
      {"12-3", false, 0, 0},
      {"-12", true, -12, 0},
      {"--12", true, -12, 0},
      {"1.5E3", true, 1500, 24},
      {"1.5e-3", true, 0.0015, 24},
      {"1E", false, 0, 0},
      {"1E-", false, 0, 0},
      {"1E101", false, 0, 0},
      {"1E100", true, 1e100, 24},
      {"1E-100", true, 1e-100, 24},
      {"1E5-", false, 0, 0},
      {"1E5E", false, 0, 0},
      {"1E 5", true, 1e5, 24},
      {"E5", true, 0, 24},
      {"", true, 0, 0},
      {"  ", true, 0, 0},
      {"7", true, 7, 0},
      {"x", false, 0, 0},
      {"-", false, 0, 0},
      {".", false, 0, 0},
      {".5", true, 0.5, 1},
      {"12a", false, 0, 0},
      {"a12", false, 0, 0},
      {"123456789012", true, 123456789012.0, 0},
      {"0.000001", true, 1e-6, 6},
      {"- 5", true, -5, 0},
  };
  for (const auto& c : cases) {
    // Neither start value is an expected result, so a refused text must set both outputs to 0 and
    // not leave them untouched.
    double value = -99;
    int places = -99;
    EXPECT_EQ(text_to_number(c.text, value, places), c.valid) << '"' << c.text << '"';
    // Allows a few units in the last place; the exact value of the scaling is pinned down in a
    // test of its own.
    EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(places, c.places) << '"' << c.text << '"';
  }
}

TEST_F(NumbersTest, NegativeZeroIsReadAsZero) {
  double value = 1;
  int places = 0;
  ASSERT_TRUE(text_to_number("-0.00", value, places));
  EXPECT_EQ(value, 0.0);
  // Needed beside the comparison above, because -0.0 == 0.0 is true.
  EXPECT_FALSE(std::signbit(value));
}

TEST_F(NumbersTest, ScalingGoesInStepsOfAtMostSixPowers) {
  // 14 places: divided by 10^6, 10^6 and 10^2 in turn, which can differ from a correctly
  // rounded parse; every reader of reals must give exactly this value.
  double value = 0;
  int places = 0;
  ASSERT_TRUE(text_to_number("1.23456789012345", value, places));
  // The digits without their point form a whole number below 2^53, so the starting value is exact
  // and only the divisions round.
  double expected = 123456789012345.0;
  expected /= 1e6;
  expected /= 1e6;
  expected /= 1e2;
  // An exact comparison on purpose: a reader that rounds correctly in one go may differ in the
  // last bit and would fail here.
  EXPECT_EQ(value, expected);
  EXPECT_EQ(places, 14);

  // The exponent and the places meet in one scaling: 10^(3 - 9) is one step of 10^6.
  ASSERT_TRUE(text_to_number("1.234567891E3", value, places));
  double one_step = 1234567891.0;
  one_step /= 1e6;
  EXPECT_EQ(value, one_step);
}

TEST_F(NumbersTest, FixedFormReadsBackWithinHalfAUnitOfTheLastPlace) {
  // A fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(20240501);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> magnitude(-6, 12);
  // At most 9 places with values below 10^12 make 21 digits, which stays clear of both the nines
  // and the cut at 30 digits.
  std::uniform_int_distribution<int> places_dist(0, 9);
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(random) * std::pow(10.0, magnitude(random));
    int d = places_dist(random);
    std::string text = real(x, d);
    double back = 0;
    int places = 0;
    ASSERT_TRUE(text_to_number(text, back, places)) << text;
    EXPECT_EQ(places, d) << text;
    // With d = 2 this is 0.005. The small extra terms in the check allow for exact halves and for
    // the limited precision of large doubles.
    double half_unit = 0.5 * std::pow(10.0, -d);
    EXPECT_LE(std::fabs(back - x), half_unit * (1 + 1e-9) + std::fabs(x) * 1e-15) << x << " with " << d << ": " << text;
  }
}

TEST_F(NumbersTest, ExponentFormReadsBackToTwelveDigits) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Keeps the written exponent within the 100 that the reader accepts.
  std::uniform_int_distribution<int> exponent(-99, 99);
  for (int i = 0; i < 5000; ++i) {
    double x = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 2) x = -x;
    std::string text = real(x, 24);
    double back = 0;
    int places = 0;
    ASSERT_TRUE(text_to_number(text, back, places)) << text;
    // With twelve digits the last one is worth 1e-11 of a mantissa near 1, so rounding costs up to
    // 5e-12; the rest is room for the scaling when reading.
    EXPECT_NEAR(back, x, std::fabs(x) * 6e-12) << text;
  }
}

// ---- Measures ----

TEST_F(NumbersTest, TextToMeasure) {
  // The result is in thousandths of an inch, and the text must lie between 0 and 30 inches.
  // Centimetres are divided by 2.54 first: 76.2 gives exactly 30 inches, 76.3 is just over and
  // refused. A refused text sets the result to 0.
  struct Case {
    bool centimetres;
    const char* text;
    bool valid;
    int thousandths;
  } cases[] = {
      {true, "2.54", true, 1000}, {true, "76.2", true, 30000}, {true, "76.3", false, 0},
      {false, "31", false, 0},    {false, "30", true, 30000},  {false, "1.5", true, 1500},
      {false, "-1", false, 0},    {false, "abc", false, 0},    {false, "0.0004", true, 0},
      {false, "0.0015", true, 2},  // halves go to the even neighbour
      {false, "0.0025", true, 2},
  };
  for (const auto& c : cases) {
    set_measure_in_centimetres(c.centimetres);
    int t = -1;
    EXPECT_EQ(text_to_measure(c.text, t), c.valid) << c.text;
    EXPECT_EQ(t, c.thousandths) << c.text;
  }
}

TEST_F(NumbersTest, MeasureToText) {
  std::string out;
  measure_to_text(1500, true, 255, out);
  EXPECT_EQ(out, "1.50 ins");
  measure_to_text(1500, false, 255, out);
  EXPECT_EQ(out, "1.50");
  set_measure_in_centimetres(true);
  measure_to_text(1000, true, 255, out);
  EXPECT_EQ(out, "2.54 cms");
  // The full text would be 76.20 cms; the limit of 5 cuts off the unit.
  measure_to_text(30000, true, 5, out);
  EXPECT_EQ(out, "76.20");
  set_decimal_character(',');
  measure_to_text(1000, false, 255, out);
  EXPECT_EQ(out, "2,54");
}

// ---- place_text_in_line ----

TEST_F(NumbersTest, PlaceTextInLine) {
  // Positions count from 1. Alignments 0 and 1 start at the position, 2 ends there and 3 centres
  // on it: right-aligning four characters at 10 starts at 10 - 4 + 1 = 7. The text overwrites what
  // stands there, and a shorter line is first filled up with spaces. An empty text does not even
  // pad the line.
  struct Case {
    const char* text;
    int alignment, position;
    std::string line, expected;
  } cases[] = {
      {"ABCD", 2, 10, "", "      ABCD"},
      {"ABCD", 2, 10, "xxx", "xxx   ABCD"},
      {"ABCD", 2, 10, "0123456789012", "012345ABCD012"},
      {"ABCD", 1, 3, "", "  ABCD"},
      {"ABCD", 0, 3, "-----------", "--ABCD-----"},
      {"ABCD", 3, 10, "", "        ABCD"},  // starts at 10 - 2 + 1
      {"ABC", 3, 10, "", "         ABC"},   // 10 - 1 + 1
      {"ABCD", 2, 2, "xxxxxxxx", "ABCDxxxx"},  // a start below 1 becomes 1
      {"", 1, 5, "keep", "keep"},
      {"ABCD", 1, 255, "same", "same"},  // no room left
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    place_text_in_line(c.text, c.alignment, c.position, line);
    EXPECT_EQ(line, c.expected) << c.text << " align " << c.alignment << " at " << c.position;
  }
  std::string line;
  // Starting at 253 leaves n = 2, since 253 + 2 = 255, so the line ends up 254 characters long.
  place_text_in_line("ABCD", 1, 253, line);
  EXPECT_EQ(line, std::string(252, ' ') + "AB") << "cut so that q + n stays at 255";
}

// ---- The TextBlock ----

TEST_F(NumbersTest, TextBlockStartsAt4200AndStoresLengthTextAndNul) {
  // Nothing is allocated until a text is first stored.
  EXPECT_EQ(text_block_handle(), 0);
  set_text_block(std::string_view("Hello"));
  Handle h = text_block_handle();
  ASSERT_NE(h, 0);
  EXPECT_EQ(platform::global_size(h), 4200u + 16u);
  EXPECT_EQ(platform::global_lock_count(h), 0) << "left unlocked";
  EXPECT_EQ(text_block_length(), 5u);
  EXPECT_EQ(text_block_text(), "Hello");
  // The pointer is used only between lock and unlock, because a movable block may lie elsewhere
  // later. The length comes first, low byte then high byte, so the text starts at offset 2 and its
  // NUL is at 2 + 5 = 7.
  const std::uint8_t* p = platform::global_lock(h);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(std::memcmp(p + 2, "Hello", 5), 0);
  EXPECT_EQ(p[7], 0);
  platform::global_unlock(h);

  // More than the start size, so the block must grow. The size is checked as a minimum, leaving
  // the growth step open.
  std::string big(10000, 'q');
  set_text_block(std::string_view(big));
  EXPECT_GE(platform::global_size(text_block_handle()), 10000u + 16u);
  EXPECT_EQ(text_block_text(), big);
  p = platform::global_lock(text_block_handle());
  EXPECT_EQ(p[0] | (p[1] << 8), 10000);
  platform::global_unlock(text_block_handle());

  // Clearing sets the length to 0 but keeps the block, which can still be locked below.
  clear_text_block();
  EXPECT_EQ(text_block_length(), 0u);
  EXPECT_EQ(text_block_text(), "");
  p = platform::global_lock(text_block_handle());
  EXPECT_EQ(p[0] | (p[1] << 8), 0);
  platform::global_unlock(text_block_handle());
}

TEST_F(NumbersTest, TextBlockTakesATextFromItselfWhileGrowing) {
  // Exactly fills the start size, so no growth has happened yet.
  set_text_block(std::string_view(std::string(4200, 'a')));
  ASSERT_EQ(platform::global_size(text_block_handle()), 4216u);
  // The whole block from its length word on, 4210 bytes: storing it needs 4226 bytes, so the
  // block grows (and moves) while its own bytes are the source.
  const std::uint8_t* p = platform::global_lock(text_block_handle());
  platform::global_unlock(text_block_handle());
  // Copied beforehand, because p no longer points at the block's bytes once it has moved.
  std::vector<std::uint8_t> expected(p, p + 4210);
  set_text_block(std::span<const std::uint8_t>(p, 4210));
  ASSERT_GE(platform::global_size(text_block_handle()), 4226u);
  std::string_view now = text_block_text();
  ASSERT_EQ(now.size(), 4210u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(now.data())));
  // The old length word is now the start of the text: 4200 is 0x1068, so its first byte is 0x68.
  EXPECT_EQ(expected[0], 4200 & 0xFF);
  EXPECT_EQ(expected[2], 'a');
  // A shifted copy inside the block without growth.
  set_text_block(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(now.data()) + 2, 100));
  EXPECT_EQ(text_block_text(), std::string(100, 'a'));
}

TEST_F(NumbersTest, ReserveTextBlock) {
  ASSERT_TRUE(reserve_text_block(32000));
  EXPECT_EQ(text_block_reserved(), 32000u);
  EXPECT_EQ(platform::global_size(text_block_handle()), 32016u);
  set_text_block(std::string_view("kept"));
  // Back to the start size, the text surviving.
  ASSERT_TRUE(reserve_text_block(kTextBlockStartSize));
  EXPECT_EQ(platform::global_size(text_block_handle()), 4216u);
  EXPECT_EQ(text_block_text(), "kept");

  // Leaves 1000 bytes to spare, far too few for the 20000 asked for; the old reservation, size and
  // handle must survive the refusal.
  platform::set_allocation_limit(platform::bytes_allocated() + 1000);
  EXPECT_FALSE(reserve_text_block(20000));
  EXPECT_EQ(text_block_reserved(), kTextBlockStartSize);
  EXPECT_EQ(platform::global_size(text_block_handle()), 4216u);
  EXPECT_TRUE(platform::message_box_log().empty()) << "a reservation fails quietly";
}

TEST_F(NumbersTest, TextBlockOutOfMemory) {
  set_text_block(std::string_view("x"));
  // No spare bytes at all, so any growth fails.
  platform::set_allocation_limit(platform::bytes_allocated());
  int beeps = platform::beep_count();
  // The checked form reports the failure with one message box and a beep and returns null; the
  // unchecked form below throws instead.
  EXPECT_EQ(grow_text_block_checked(20000), nullptr);
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_EQ(platform::message_box_log()[0].text, "Insufficient memory available");
  EXPECT_GT(platform::beep_count(), beeps);
  EXPECT_EQ(text_block_text(), "x") << "the old block stays";

  try {
    grow_text_block(20000);
    FAIL() << "expected the fatal path";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.number(), -1);
  }
  // Within the memory it has, the block still serves.
  EXPECT_NE(grow_text_block_checked(100), nullptr);
}

TEST_F(NumbersTest, ReplaceTextBlockTakesAReceivedBlock) {
  set_text_block(std::string_view("old"));
  Handle old = text_block_handle();
  Handle received = platform::global_alloc(platform::GMEM_MOVEABLE, 10);
  std::uint8_t* p = platform::global_lock(received);
  // Laid out as the text block expects: length 4 in two bytes, the text, then the NUL.
  const std::uint8_t bytes[] = {4, 0, 'D', 'A', 'T', 'A', 0};
  std::memcpy(p, bytes, sizeof bytes);
  platform::global_unlock(received);
  // Ownership passes with this call: the old block is freed, and the received one is later freed
  // by free_text_block, not by the caller.
  replace_text_block(received);
  EXPECT_FALSE(platform::global_valid(old));
  EXPECT_EQ(text_block_handle(), received);
  EXPECT_EQ(text_block_text(), "DATA");
  free_text_block();
  EXPECT_EQ(text_block_handle(), 0);
  EXPECT_FALSE(platform::global_valid(received));
}

}  // namespace
}  // namespace z5::support
