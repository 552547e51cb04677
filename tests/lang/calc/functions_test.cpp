/*
 * Checks the built-in functions of the calculation language by compiling and evaluating small
 * calculations and comparing the resulting operand: its kind, number, text and decimals. Most
 * tests walk a table of calculations and expected results, and append the calculation to each
 * failure so that the row can be found. Where a fixed answer would prove little, the result is
 * checked against a second method written here, such as a weekday rule, the annuity equation or a
 * loan carried forward. The list tests replace the list hooks with a small price table. Special
 * variables, country characters and test services are shared state that a test sets before it
 * evaluates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/support/numbers.h"
#include "lang/calc/dates.h"
#include "lang/calc/functions.h"
#include "lang/calc/services.h"
#include "resources/text_names.h"
#include "tests/lang/calc/calc_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/test_services.h"

namespace z5::calc::test {
namespace {

// The functions are reset before they are installed, so state left by an earlier test cannot reach
// this one. The base fixture is set up first and torn down last, which keeps its environment in
// place around both resets.
class Functions : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    reset_builtin_functions_state();
    install_builtin_functions();
  }
  void TearDown() override {
    reset_builtin_functions_state();
    CalcTest::TearDown();
  }

  // Gives a date as the digits of its day number, so that it can be pasted into a calculation as a
  // numeric literal.
  static std::string day(int d, int m, int y) { return std::to_string(date_to_day_number(d, m, y)); }
  // Fifteen significant digits keep the literal short but may lose the last bits of the double, so
  // results computed from it are compared with a tolerance.
  static std::string literal(double x) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", x);
    return buffer;
  }
};

// One calculation and the text its result must have. Numeric results are compared as text too,
// which also pins the number of decimals shown.
struct TextRow {
  const char* calc;
  const char* text;
};

// ---- Text functions ----

TEST_F(Functions, TextFunctions) {
  // Several rows fix edge rules. CHK goes character by character: 'B' sorts between 'A0' and 'Z9'
  // as a whole text, yet the answer is 0, while the extra X of 'B5X' does no harm. ASC tests the
  // range before it rounds, so 2.6 reads character 3 but 3.4 and 0.6 give -1. CHR leaves out codes
  // such as 300 and -1. A text that is no number counts as 0, hence NOT('x') is 1.
  const TextRow rows[] = {
      {"POS('', 'abc')", "0"},       {"POS('bc', 'abc')", "2"},     {"POS('abcd', 'abc')", "0"},
      {"POS('c', 'abc')", "3"},      {"POS('x', 'abc')", "0"},      {"POS('abc', 'abc')", "1"},
      {"LEN('abcd')", "4"},          {"LEN('')", "0"},              {"LEN(12.50)", "5"},
      {"UPP('abc x')", "ABC X"},     {"LOW('AbC')", "abc"},         {"CAP('ABC DEF')", "Abc Def"},
      {"CAP(\"o'neil's car\")", "O'Neil's Car"},                    {"CAP(\"it's\")", "It's"},
      {"CAP(\"'s x\")", "'S X"},      {"CAP(\"don'sy\")", "Don'Sy"},  {"CAP('a1b c-d')", "A1b C-D"},
      {"NOT(0)", "1"},               {"NOT(2)", "0"},               {"NOT('x')", "1"},
      {"ABS(-1.25)", "1.25"},        {"INT(-2.5)", "-2"},           {"INT(2.7)", "2"},
      {"INT(-0.9999999999999)", "0"}, {"CHK('B5', 'A0', 'Z9')", "1"}, {"CHK('B5', 'C0', 'Z9')", "0"},
      {"CHK('B', 'A0', 'Z9')", "0"}, {"CHK('B5X', 'A0', 'Z9')", "1"}, {"CHK('Z', 'A', 'Y9')", "0"},
      {"CHK('', '', 'Z')", "1"},     {"RND(3.14159, 2)", "3.14"},   {"RND(3.14159, 2.5)", "3.14"},
      {"RND(2, 20)", "2.000000000000000"},                          {"RND(3.14159, -1)", "3"},
      {"ASC('abc', 2)", "98"},       {"ASC('abc', 0)", "-1"},       {"ASC('abc', 4)", "-1"},
      {"ASC('abc', 2.6)", "99"},     {"ASC('abc', 3.4)", "-1"},     {"ASC('abc', 0.6)", "-1"},     {"ASC('', 1)", "-1"},
      {"CHR(65, 300, 66)", "AB"},    {"CHR(65.4, -1, 97)", "Aa"},   {"CHR(300)", ""},
      {"CON('ab', 'cd', 1)", "abcd1"}, {"CON(1.50)", "1.50"},
      {"PICK(0, 'a', 'b')", "a"},    {"PICK(1, 'a', 'b', 'c')", "b"}, {"PICK(2, 'a', 'b')", ""},
      {"PICK(-1, 'a')", ""},         {"PICK(255, 'a')", ""},        {"PICK(1.5, 'a', 'b', 'c')", "c"},
      {"MIN('b', 'a', 'c')", "a"},   {"MAX('b', 'a', 'c')", "c"},   {"MIN(3, '2')", "2"},
  };
  for (const TextRow& r : rows) EXPECT_EQ(eval_text(r.calc), r.text) << r.calc;
  // RND gives a text; PICK keeps the kind of what it chose.
  EXPECT_EQ(eval("RND(1, 2)").kind, OperandKind::kText);
  // A numeric literal carries both a number and its text, and PICK hands that on unchanged, so the
  // result can still be multiplied in the next check.
  EXPECT_EQ(eval("PICK(1, 5, 7)").kind, OperandKind::kBoth);
  EXPECT_DOUBLE_EQ(eval_number("PICK(1, 5, 7) * 2"), 14);
  EXPECT_EQ(eval("ABS(-1.25)").decimals, 2);
}

// INT cuts towards zero, but a value with few decimals that lies a hair below a whole number is
// taken as that number. With 2 decimals, -2.9999999999999 gives -3; with 13 decimals the same
// digits are meant as written and give -2.
TEST_F(Functions, IntAllowsForTheRoundingOfFewDecimals) {
  // Element 0 of these arrays is what a calculation reads as #1. Setting it directly gives a value
  // and a decimal count that do not agree, which a literal could not do.
  SpecialVariablesState& s = special_variables_state();
  s.numbers[0] = 2.9999999999999;
  s.number_decimals[0] = 2;
  EXPECT_EQ(eval_text("INT(#1)"), "3");
  s.numbers[0] = -2.9999999999999;
  EXPECT_EQ(eval_text("INT(#1)"), "-3");
  s.number_decimals[0] = 13;
  EXPECT_EQ(eval_text("INT(#1)"), "-2");
}

// Whatever start and count MID gets, it reads only inside its text.
TEST_F(Functions, MidNeverLeavesItsText) {
  // Start and count are rounded with halves going to the even neighbour: a count of 2.5 and one of
  // 1.5 both take two characters, a count of 0.5 takes none, and a start of 3.5 becomes 4, past
  // the end of 'abc'. The 1e99 rows show that huge values are limited before they are used as
  // positions.
  const TextRow rows[] = {
      {"MID('abcdef', 3, 2)", "cd"}, {"MID('abcdef', 5, 10)", "ef"}, {"MID('abc', 0, 2)", ""},
      {"MID('abc', 4, 1)", ""},      {"MID('abc', 2, 0.5)", ""},     {"MID('abc', 0.5, 2)", ""},
      {"MID('abc', 0.4, 2)", ""},    {"MID('abc', 0.6, 2)", "ab"},   {"MID('abc', 3.4, 5)", "c"},
      {"MID('abc', 3.5, 1)", ""},    {"MID('abc', -1e99, 1e99)", ""}, {"MID('abc', 1, 1e99)", "abc"},
      {"MID('abcdef', 2, 2.5)", "bc"}, {"MID('abcdef', 2, 1.5)", "bc"}, {"MID('', 1, 1)", ""},
      {"MID('abc', 1e99, 1)", ""},   {"MID('abc', 'x', 2)", ""},
  };
  for (const TextRow& r : rows) EXPECT_EQ(eval_text(r.calc), r.text) << r.calc;
}

TEST_F(Functions, JoinedTextsStopAt32000Characters) {
  // A calculation's literals are too short to reach the limit: the call is made directly.
  Operand a = Operand::of_text(std::string(20000, 'a'));
  // The frame is built as it stands when CON is about to run with two arguments: the first lies on
  // the operand stack in slot 1, and the last is still in the working operand. The result replaces
  // the working operand.
  EvaluatorFrame frame;
  frame.operators[0] = {kFnCon, 1, 0, 0, {}};
  frame.operator_depth = 1;
  frame.operands[1] = a;
  frame.operand_depth = 2;
  frame.working = Operand::of_text(std::string(20000, 'b'));
  CalcCall call(frame, 0, true);
  call_calc_function(call);
  // The two texts make 40,000 characters, so 8,000 are cut from the end: all 20,000 of a stay and
  // 12,000 of b. The checks at 19999 and 20000 show that the join itself is in the right place.
  // ASSERT stops here on a wrong size, before those indexes are read.
  ASSERT_EQ(frame.working.text.size(), 32000u);
  EXPECT_EQ(frame.working.text[19999], 'a');
  EXPECT_EQ(frame.working.text[20000], 'b');
}

TEST_F(Functions, NamAndFld) {
  set_number(1, kPrice, 12.5);
  set_text(1, kTitle, "Lamp");
  EXPECT_EQ(eval_text("NAM(PRICE)"), "PRICE");
  EXPECT_EQ(eval_text("NAM(TITLE)"), "TITLE");
  // FLD joins its arguments into one field name and ignores case: 'PR' and 'ice' find PRICE, and
  // 12.5 * 2 is 25.
  EXPECT_DOUBLE_EQ(eval_number("FLD('PR', 'ice') * 2"), 25);
  Operand o = eval("FLD('tit', 'le')");
  EXPECT_EQ(o.kind, OperandKind::kText);
  EXPECT_EQ(o.text, "Lamp");
  EXPECT_EQ(eval("FLD('')").kind, OperandKind::kNumber);
  EXPECT_EQ(eval_text("FLD('')"), "0");
  // Compiled outside the lambda, so that the fatal message can only come from the evaluation. The
  // name is built at run time, and the compiler cannot know that no such field exists.
  std::string c = compile("FLD('NO', 'SUCH')");
  EXPECT_EQ(z5::testing::fatal_number([&] { evaluate_to_operand(c); }), z5::texts::kTextFldNameNotFound);
}

// ---- JST ----

TEST_F(Functions, JstFormatsEachPair) {
  // The picture is read from left to right, and its arguments come in pairs of value and picture.
  // A text picture such as '3X' cuts 'abcdef' to its width, but a plain number as picture only
  // pads, so width 3 leaves it whole. Centring puts an odd space on the right: 'abc' in 6 becomes
  // *abc**. With ')' a positive number keeps a blank where the minus would stand, so columns line
  // up. Unknown letters are skipped, as in 'Q?7'.
  const TextRow rows[] = {
      {"JST(12.5, '10-N2')", "     12.50"},
      {"JST(-1234.5, 'N2,)')", "1,234.50-"},
      {"JST(1234.5, 'N2,)')", "1,234.50 "},
      {"JST(1234.5, 'N2,)+')", "1,234.50+"},
      {"JST('abc', '5^P*')", "*abc*"},
      {"JST('abc', '6^P*')", "*abc**"},
      {"JST('abcdef', '3X')", "abc"},
      {"JST('abcdef', 3)", "abcdef"},
      {"JST('abc', 2)", "abc"},
      {"JST(7, ':No. X')", "No. 7"},
      {"JST(7, ':No. ')", "No. 7"},
      {"JST('a', 3, 'b', -3)", "a    b"},
      {"JST('x', '-5')", "    x"},
      {"JST(1234567, 'N,')", "1,234,567"},
      {"JST(-1234567, 'N,')", "-1,234,567"},
      {"JST(-123, 'N,')", "-123"},
      {"JST(-5, 'N(')", "(5)"},
      {"JST(5, 'N(')", "5 "},
      {"JST(5, 'N+')", "+5"},
      {"JST(-5, 'N+')", "-5"},
      {"JST(0, 'NE')", ""},
      {"JST(0, 'N')", "0"},
      {"JST(2.5, 'N')", "2.5"},
      {"JST('2.5', 'N3')", "2.500"},
      {"JST('abc', 'u')", "ABC"},
      {"JST('AbC', 'L')", "abc"},
      {"JST(\"hello o'neil's\", 'C')", "Hello O'Neil'S"},
      {"JST(1, 'B')", "YES"},
      {"JST(0, 'B')", "NO"},
      {"JST(90, 'T')", "01:30"},
      {"JST(90, 'T:M.H')", "30.01"},
      {"JST(5, 'Q?7')", "5      "},
      {"JST(1234.5, 'F')", "1234.5"},
      {"JST(1234.5, 'F3')", "1.23e03"},
      {"JST(1234.5, 'F-3')", "1.23e+03"},
      {"JST('yes', 'B')", "YES"},
      {"JST('MAR 5 91', 'D')", "MAR 5 91"},
      {"JST('1:30', 'T')", "01:30"},
      {"JST(CON('a', 'b'), 'U5-P.')", "...AB"},
  };
  for (const TextRow& r : rows) EXPECT_EQ(eval_text(r.calc), r.text) << r.calc;
  EXPECT_EQ(eval_text("JST(" + day(5, 3, 1991) + ", 'D:w, d n CY')"), "Tuesday, 5th March 1991");
  EXPECT_EQ(eval_text("JST(" + day(5, 3, 1991) + ", '20-D:D.M.CY')"), "          05.03.1991");
  // Digits of the width stop at 100 and more; digits after N belong to the decimals.
  EXPECT_EQ(eval_text("JST(5, '250')"), "5" + std::string(249, ' '));
  // The width grows 1, 12, 123 and then takes no more digits, so the 4 is ignored.
  EXPECT_EQ(eval_text("JST(1, '1234')").size(), 123u);
  // The digits after the minus are still read as part of the decimals, not as a width: the result
  // has 20 decimals and no padding to 10.
  EXPECT_EQ(eval_text("JST(12.5, 'N2-10')"), "12.50000000000000000000");
}

TEST_F(Functions, JstUsesTheCountryCharactersAndRestoresThePictures) {
  // The picture still writes a comma for thousands, whatever the country; only the output uses the
  // characters set here.
  support::set_decimal_character(',');
  support::set_thousands_character('.');
  EXPECT_EQ(eval_text("JST(-1234.5, 'N2,)')"), "1.234,50-");
  // The F and T pictures work through settings that other code also reads. JST must put them back,
  // or one formatted value would change how later numbers and times are shown.
  const std::int16_t digits = support::exponent_digits();
  eval_text("JST(2, 'F3')");
  EXPECT_EQ(support::exponent_digits(), digits);
  special_variables_state().time_picture = "H.M";
  EXPECT_EQ(eval_text("JST(90, 'T:M-H')"), "30-01");
  EXPECT_EQ(special_variables_state().time_picture, "H.M");
}

// ---- Dates ----

TEST_F(Functions, DayOfMonthWithItsEnding) {
  struct Row {
    int d;
    const char* text;
  };
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21, 22 and 23 go back to the normal
  // endings.
  const Row rows[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"}, {12, "12th"},
                      {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
  for (const Row& r : rows) {
    Operand o = eval("DTD(" + day(r.d, 3, 1991) + ")");
    EXPECT_EQ(o.kind, OperandKind::kBoth);
    EXPECT_EQ(o.real, r.d);
    EXPECT_EQ(o.text, r.text);
  }
}

TEST_F(Functions, DateParts) {
  struct Row {
    std::string calc;
    double number;
    const char* text;
  };
  // The number and the text are checked apart because they differ: 2005 gives the number 5 but the
  // text "05". Weekdays count from Monday as 1. The day number -1e7-1 is no date, and gives 0 with
  // an empty text instead of a fatal message.
  const std::vector<Row> rows = {
      {"DTM(" + day(5, 3, 1991) + ")", 3, "March"},
      {"DTM(" + day(5, 12, 1991) + ")", 12, "December"},
      {"DTY(" + day(5, 3, 1991) + ")", 91, "91"},
      {"DTY(" + day(5, 3, 2005) + ")", 5, "05"},
      {"DTY(" + day(5, 3, 2000) + ")", 0, "00"},
      {"DTCY(" + day(5, 3, 1991) + ")", 1991, "1991"},
      {"DTCY(" + day(5, 3, 800) + ")", 800, "0800"},
      {"DTW(" + day(1, 1, 1901) + ")", 2, "Tuesday"},
      {"DTW(" + day(4, 7, 1776) + ")", 4, "Thursday"},
      {"DTW(" + day(21, 12, 2026) + ")", 1, "Monday"},
      {"DTD(-1e7-1)", 0, ""},
      {"DTY(-1e7-1)", 0, ""},
      {"DTW(-1e7-1)", 0, ""},
  };
  for (const Row& r : rows) {
    Operand o = eval(r.calc);
    EXPECT_EQ(o.kind, OperandKind::kBoth) << r.calc;
    EXPECT_EQ(o.real, r.number) << r.calc;
    EXPECT_EQ(o.text, r.text) << r.calc;
  }
}

// Sakamoto's rule, 1 Monday ... 7 Sunday.
int independent_weekday(int d, int m, int y) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so that a leap day comes at the end
  // of the counted year. For 1 January 1901, y becomes 1900 and the sum is 1900 + 475 - 19 + 4 + 0
  // + 1 = 2361, which leaves 2, a Tuesday.
  if (m < 3) y -= 1;
  int w = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;  // 0 Sunday
  return w == 0 ? 7 : w;
}

TEST_F(Functions, WeekdaysAreRightBeforeAndAfter1900) {
  // The years take in centuries without a leap day (1800, 1900, 2100), one with it (2000) and the
  // last year of four digits. January and February are there because the leap day rule shifts
  // them.
  for (int y : {1583, 1699, 1752, 1800, 1899, 1900, 1901, 1999, 2000, 2024, 2100, 9999}) {
    for (int m : {1, 2, 3, 7, 12}) {
      for (int d : {1, 13, 28}) {
        Operand o = eval("DTW(" + day(d, m, y) + ")");
        EXPECT_EQ(o.real, independent_weekday(d, m, y)) << d << "." << m << "." << y;
      }
    }
  }
}

TEST_F(Functions, DimMovesByMonthsAndKeepsTheDayInTheMonth) {
  struct Row {
    std::string calc;
    ValueDate date;
  };
  // The day is cut to the length of the target month: 31 January plus 1 month is 28 February, and
  // 29 February 2000 plus 12 is 28 February 2001, but plus 48 it is the 29th again. Too far
  // forward stops at the last day of 9999; too far back gives the empty date, as does a start that
  // is no date.
  const std::vector<Row> rows = {
      {"DIM(" + day(31, 1, 1991) + ", 1)", {28, 2, 1991}},
      {"DIM(" + day(31, 1, 1991) + ", -1)", {31, 12, 1990}},
      {"DIM(" + day(29, 2, 2000) + ", 12)", {28, 2, 2001}},
      {"DIM(" + day(29, 2, 2000) + ", 48)", {29, 2, 2004}},
      {"DIM(" + day(15, 6, 1991) + ", 0)", {15, 6, 1991}},
      {"DIM(" + day(15, 6, 1850) + ", 7)", {15, 1, 1851}},
      {"DIM(" + day(15, 6, 1991) + ", 1e9)", {31, 12, 9999}},
      {"DIM(" + day(15, 6, 1991) + ", -1e9)", {}},
      {"DIM(-1e7-1, 3)", {}},
  };
  for (const Row& r : rows) {
    Operand o = eval(r.calc);
    EXPECT_EQ(o.kind, OperandKind::kBoth) << r.calc;
    // Number and text are expected to describe the same date, so both are derived from the one
    // ValueDate in the row. This holds for the empty date as well.
    EXPECT_EQ(o.real, date_to_day_number(r.date)) << r.calc;
    EXPECT_EQ(o.text, format_date_picture(r.date, {}, 79)) << r.calc;
  }
}

TEST_F(Functions, DatAndTim) {
  Operand o = eval("DAT(" + day(5, 3, 1991) + ")");
  EXPECT_EQ(o.kind, OperandKind::kBoth);
  EXPECT_EQ(o.real, date_to_day_number(5, 3, 1991));
  EXPECT_EQ(o.text, "MAR 5 91");
  o = eval("DAT('MAR 5 91')");
  EXPECT_EQ(o.real, date_to_day_number(5, 3, 1991));
  // DAT turns a text into a day number, which is what makes subtracting two dates give days.
  EXPECT_DOUBLE_EQ(eval_number("DAT('MAR 6 91') - DAT('MAR 5 91')"), 1);
  o = eval("TIM(90)");
  EXPECT_EQ(o.kind, OperandKind::kBoth);
  EXPECT_EQ(o.real, 90);
  EXPECT_EQ(o.text, "01:30");
  EXPECT_EQ(eval("TIM('1:30')").real, 90);
}

// ---- Mathematics ----

TEST_F(Functions, Mathematics) {
  struct Row {
    const char* calc;
    double value;
  };
  // Angles are in degrees until the radians setting is on. MOD takes the sign of its first
  // argument, so MOD(-7, 3) is -1 and MOD(7, -3) is 1. Arguments outside a function's domain give
  // 0, and results too large are limited to 1e100 with their sign kept, so no infinity or NaN
  // leaves a function.
  const Row rows[] = {
      {"PWR(2, 10)", 1024}, {"SQR(-16)", 4},      {"CMP(10, 2)", 1.21},   {"SIN(30)", 0.5},
      {"COS(60)", 0.5},     {"TAN(45)", 1},       {"ATAN(1)", 45},        {"ASIN(0.5)", 30},
      {"ACOS(0)", 90},      {"ATAN2(1, 1)", 45},  {"ATAN2(1, -1)", 135},  {"EXP(0)", 1},
      {"LN(EXP(2))", 2},    {"LOG(1000)", 3},     {"MOD(7, 3)", 1},       {"MOD(-7, 3)", -1},
      {"MOD(7, -3)", 1},    {"MOD(7, 0)", 0},     {"MOD(7.5, 2)", 1.5},   {"FACT(5)", 120},
      {"FACT(0)", 1},       {"FACT(-3)", 1},      {"FACT(2.5)", 2},       {"LN(0)", 0},
      {"LN(-1)", 0},        {"LOG(-5)", 0},       {"ASIN(2)", 0},         {"ACOS(-1.5)", 0},
      {"PWR(-8, 0.5)", 0},  {"PWR(-2, 3)", -8},   {"EXP(1000)", 1e100},   {"PWR(10, 200)", 1e100},
      {"-PWR(10, 200)", -1e100}, {"PWR(0, -1)", 1e100},
  };
  for (const Row& r : rows) {
    Operand o = eval(r.calc);
    // The tolerance grows with the expected value, because a fixed 1e-12 could not be met near
    // 1e100.
    EXPECT_NEAR(operand_number(o), r.value, 1e-12 * std::max(1.0, std::fabs(r.value))) << r.calc;
  }
  EXPECT_EQ(eval("PWR(2, 10)").decimals, 24);
  // Both factorials lie far above 1e100 (100! is about 9e157), so both come out as the same limit.
  EXPECT_DOUBLE_EQ(eval_number("FACT(170)"), eval_number("FACT(100)"));
  special_variables_state().radians = true;
  EXPECT_NEAR(eval_number("ATAN(1)"), 0.7853981633974483, 1e-15);
  EXPECT_NEAR(eval_number("SIN(#PI/6)"), 0.5, 1e-12);
}

// ---- Annuities ----

// The annuity equation, written out: the balance after n periods.
double balance(double r, int n, double pmt, double pv, double d) {
  // The general formula would divide 0 by 0 here. Without interest the balance is just the start
  // value plus the payments.
  if (r == 0) return pv + n * pmt;
  double t = std::pow(1 + r, n);
  // Money received is positive and money paid negative. With d = 1 each payment is made at the
  // start of its period and earns one period more, hence the factor 1 + r * d.
  return pv * t + pmt * (1 + r * d) * (t - 1) / r;
}

// One complete set of values that satisfies the annuity equation. d is 0 for payments at the end
// of a period and 1 for payments at the start, and chooses between ANN and ANNA.
struct Loan {
  double r;
  int n;
  double pmt;
  double pv;
  double fv;
  double d;
};

TEST_F(Functions, AnnuitiesSolveTheirEquationForEachParameter) {
  // Complete sets of parameters: the payment from an independent closed form, the future
  // value from the balance.
  std::vector<Loan> loans;
  for (double d : {0.0, 1.0}) {
    for (auto [r, n, pv, fv] : std::vector<std::tuple<double, int, double, double>>{
             {0.01, 12, 1000, 0}, {0.005, 360, 200000, 0}, {0.08, 10, 0, 50000}, {0.03, 24, 5000, -1000},
             {0.12, 5, 10000, 0}}) {
      // The equation pv * t + pmt * (1 + r * d) * (t - 1) / r + fv = 0, solved for pmt. For r =
      // 0.01, n = 12, pv = 1000 and fv = 0, t is about 1.126825 and pmt about -88.85.
      double t = std::pow(1 + r, n);
      double pmt = -(pv * t + fv) * r / ((t - 1) * (1 + r * d));
      loans.push_back({r, n, pmt, pv, fv, d});
    }
  }
  for (const Loan& l : loans) {
    const char* fn = l.d == 1 ? "ANNA" : "ANN";
    // Element 0 is unused, so that the index is the position of the argument in the call.
    double p[6] = {0, l.r, static_cast<double>(l.n), l.pmt, l.pv, l.fv};
    // Each parameter in turn is replaced by '?' while the other four are given, so every loan is
    // solved five ways and must return the value left out.
    for (int sought = 1; sought <= 5; ++sought) {
      std::string calc = std::string(fn) + "(";
      for (int k = 1; k <= 5; ++k) {
        if (k > 1) calc += ", ";
        calc += k == sought ? "'?'" : literal(p[k]);
      }
      calc += ")";
      Operand o = eval(calc);
      EXPECT_EQ(o.decimals, 24) << calc;
      double got = operand_number(o);
      // The rate comes from a search and is compared loosely. The number of periods must be a
      // whole number and match exactly.
      if (sought == 1) EXPECT_NEAR(got, l.r, 1e-8) << calc;
      else if (sought == 2) EXPECT_EQ(got, l.n) << calc;
      else EXPECT_NEAR(got, p[sought], 1e-7 * std::max(1.0, std::fabs(p[sought]))) << calc;
      // Whatever was sought, the equation holds with it.
      if (sought >= 3) {
        // The answer is put in place of the original value and the equation evaluated again. The
        // tolerance follows the size of the loan, since rounding errors grow with the amounts.
        double q[6] = {p[0], p[1], p[2], p[3], p[4], p[5]};
        q[sought] = got;
        EXPECT_NEAR(balance(q[1], l.n, q[3], q[4], l.d) + q[5], 0, 1e-6 * std::max(1.0, std::fabs(l.pv) + std::fabs(l.fv)))
            << calc;
      }
    }
  }
}

// A text that starts with '?' marks the sought parameter, whatever follows it. With two marked,
// the earlier one is read as the number 0: the periods become 0, are raised to 1, and the payment
// is -1000 * 1.01 = -1010.
TEST_F(Functions, AnnuityExamples) {
  double pmt = eval_number("ANN(0.01, 12, '?', 1000, 0)");
  EXPECT_NEAR(pmt, -88.8487886783417, 1e-9);
  EXPECT_NEAR(eval_number("ANNA(0.01, 12, '?', 1000, 0)"), pmt / 1.01, 1e-9);
  EXPECT_NEAR(eval_number("ANN('?x', 12, -88.85, 1000, 0)"), 0.01, 1e-4);
  EXPECT_DOUBLE_EQ(eval_number("ANN(0, '?', -100, 1000, 0)"), 10);
  // With all five values given there is nothing to solve, and the result is 0.
  EXPECT_DOUBLE_EQ(eval_number("ANN(0.01, 12, -88.85, 1000, 0)"), 0);
  // The last of several sought parameters is the one solved.
  EXPECT_NEAR(eval_number("ANN(0.01, '?', '?', 1000, 0)"), -1010, 1e-9);
  // Rate 0 and rates of -1 and below.
  EXPECT_DOUBLE_EQ(eval_number("ANN(0, 10, '?', 1000, 0)"), -100);
  EXPECT_DOUBLE_EQ(eval_number("ANN(0, 10, -50, '?', 0)"), 500);
  EXPECT_DOUBLE_EQ(eval_number("ANN(0, 10, -50, 1000, '?')"), -500);
  EXPECT_DOUBLE_EQ(eval_number("ANN(0, '?', 0, 1000, 0)"), 0);  // -1000 × 1e100, limited, negative
  EXPECT_DOUBLE_EQ(eval_number("ANN(-1, 10, '?', 1000, 5)"), -1e100);
  EXPECT_DOUBLE_EQ(eval_number("ANN(-2, 10, 1, 1000, '?')"), 0);
  // n is limited to 1 ... 30,000.
  EXPECT_NEAR(eval_number("ANN(0, 0, '?', 1000, 0)"), -1000, 1e-9);
  // The 1e9 periods are cut to 30,000, so repaying 30000 without interest costs 1 each period.
  EXPECT_NEAR(eval_number("ANN(0, 1e9, '?', 30000, 0)"), -1, 1e-9);
}

// The interest and repayment parts of payment m, against the loan carried period by period.
TEST_F(Functions, AnnuityPaymentParts) {
  EXPECT_NEAR(eval_number("ANN(0.01, 12, '?\?', 1000, 0, 1)"), -10, 1e-9);
  EXPECT_NEAR(eval_number("ANN(0.01, 12, '?\?\?', 1000, 0, 1)"), -88.8487886783417 + 10, 1e-9);
  for (double d : {0.0, 1.0}) {
    const double r = 0.01, pv = 1000;
    const int n = 12;
    const double t = std::pow(1 + r, n);
    const double pmt = -pv * t * r / ((t - 1) * (1 + r * d));
    double owed = pv;
    for (int m = 1; m <= n; ++m) {
      // ANNA pays at the start of the period, before the interest.
      double before = d == 1 ? owed + pmt : owed;
      double interest = -r * before;
      std::string args = "(0.01, 12, '?\?', 1000, 0, " + std::to_string(m) + ")";
      std::string rest = "(0.01, 12, '?\?\?', 1000, 0, " + std::to_string(m) + ")";
      const char* fn = d == 1 ? "ANNA" : "ANN";
      EXPECT_NEAR(eval_number(fn + args), interest, 1e-9) << fn << args;
      EXPECT_NEAR(eval_number(fn + rest), pmt - interest, 1e-9) << fn << rest;
      // Interest is added to what was owed after any payment at the start. With d = 0 the payment
      // comes off afterwards; with d = 1 it is already inside before and must not be taken twice.
      owed = before * (1 + r) + (d == 1 ? 0 : pmt);
    }
    // The loan must end at zero, which proves that the payment and the carrying forward used as
    // the reference agree.
    EXPECT_NEAR(owed, 0, 1e-9);
  }
}

TEST_F(Functions, AnnuitiesNeverGiveNanAndTheRateSearchNeedsNoStartingRate) {
  // A payment that never repays the loan: the number of periods has no answer.
  EXPECT_DOUBLE_EQ(eval_number("ANN(0.01, '?', -5, 1000, 0)"), 0);
  // The first period's interest is 10, more than the payment of 5, so the debt only grows. The
  // text is checked too, so that neither a NaN nor a minus sign shows up in it.
  EXPECT_EQ(eval_text("ANN(0.01, '?', -5, 1000, 0)"), "0");
  // Nothing to solve for: the search stays finite.
  EXPECT_TRUE(std::isfinite(eval_number("ANN('?', 12, 0, 0, 0)")));
  // The rate kept in the special variables is set to 0 here; the search must still find 1 percent.
  special_variables_state().rate = 0;
  EXPECT_NEAR(eval_number("ANN('?', 12, -88.8487886783417, 1000, 0)"), 0.01, 1e-8);
}

// ---- Lists ----

class ListFunctions : public Functions {
 protected:
  void SetUp() override {
    Functions::SetUp();
    auto& h = z5::testing::test_list_access().on;
    h.line_count = [this](int list) { return list == 2 ? 0 : static_cast<int>(prices.size()); };
    h.current_line = [](int) { return 3; };
    h.cell = [this](int list, int line, FieldRef column, Operand& cell) { return read(list, line, column, cell); };
    set_number(1, kPrice, 100);
  }
  // Lines count from 1. The list is noted even when the read fails, so a test can see which list
  // was asked for. False means the cell has no value, and the cell is then left untouched.
  bool read(int list, int line, FieldRef column, Operand& cell) {
    lists_seen.push_back(list);
    if (column != FieldRef{1, kPrice} || line < 1 || line > static_cast<int>(prices.size()) || list == 2) return false;
    cell = Operand::number(prices[static_cast<std::size_t>(line - 1)], 2);
    return true;
  }
  std::vector<double> prices = {1, 2.5, 3};
  std::vector<int> lists_seen;
};

TEST_F(ListFunctions, TotalsAndCells) {
  EXPECT_DOUBLE_EQ(eval_number("TOTC(PRICE)"), 6.5);
  // TOTC evaluates its whole argument once for each line: 2 + 5 + 6 is 13, plus 10 is 23.
  EXPECT_DOUBLE_EQ(eval_number("10 + TOTC(PRICE * 2)"), 23);
  EXPECT_DOUBLE_EQ(eval_number("TOTC(2, PRICE)"), 0);  // an empty list
  EXPECT_DOUBLE_EQ(eval_number("TOT(PRICE)"), 6.5);
  EXPECT_EQ(eval("TOT(PRICE)").decimals, 2);
  EXPECT_DOUBLE_EQ(eval_number("TOT(TITLE)"), 0);
  EXPECT_DOUBLE_EQ(eval_number("TOT(2, PRICE)"), 0);
  EXPECT_EQ(eval_text("LST(2, PRICE)"), "2.50");
  EXPECT_EQ(eval_text("LST(PRICE)"), "3.00");  // the current line
  EXPECT_EQ(eval_text("LST(1, 1, PRICE)"), "1.00");
  EXPECT_EQ(eval_text("LST(5, PRICE)"), "");
  EXPECT_EQ(eval_text("LST(1, TITLE)"), "");
  // After TOTC the record's own field reads again.
  EXPECT_DOUBLE_EQ(eval_number("TOTC(PRICE) + PRICE"), 106.5);
  // The same calculation is evaluated again over other data, so a total kept from before would be
  // noticed.
  prices = {1, 2, 3};
  EXPECT_DOUBLE_EQ(eval_number("TOTC(PRICE)"), 6);
  prices.clear();
  EXPECT_DOUBLE_EQ(eval_number("TOTC(PRICE)"), 0);
  // A list number outside 1-8 means the current list.
  prices = {4};
  // Forgets the reads made above, so that the last entry can only come from the next calculation.
  lists_seen.clear();
  EXPECT_DOUBLE_EQ(eval_number("TOTC(9, PRICE)"), 4);
  ASSERT_FALSE(lists_seen.empty());
  EXPECT_EQ(lists_seen.back(), 1);
}

// ---- System values ----

// A remote channel's record: "abc", -2 and 1,000,000 where SYS reads them.
void channel_record(std::span<std::uint8_t, 1038> block) {
  // The text starts with its length, followed by the characters.
  block[0] = 3;
  block[1] = 'a';
  block[2] = 'b';
  block[3] = 'c';
  // Numbers lie with the low byte first: FE FF is 0xFFFE, which is -2 as a signed 16-bit value,
  // and 40 42 0F is 0x0F4240, or 1,000,000.
  block[768] = 0xFE;
  block[769] = 0xFF;  // -2
  block[778] = 0x40;
  block[779] = 0x42;
  block[780] = 0x0F;  // 1,000,000
}

TEST_F(Functions, SystemValues) {
  Operand o = eval("SYS(1)");
  EXPECT_EQ(o.kind, OperandKind::kNumber);
  EXPECT_DOUBLE_EQ(o.real, 1.2);
  EXPECT_EQ(o.decimals, 2);
  EXPECT_DOUBLE_EQ(eval_number("SYS(2)"), 2);
  set_bound_application(true);
  EXPECT_DOUBLE_EQ(eval_number("SYS(2)"), 10);
  EXPECT_EQ(eval("SYS(3)").kind, OperandKind::kText);
  EXPECT_EQ(eval_text("SYS(3)"), "");
  EXPECT_EQ(eval_text("SYS(-5)"), "");
  EXPECT_EQ(eval_text("SYS(24)"), "Printer");
  EXPECT_EQ(eval_text("SYS(110)"), "4");
  EXPECT_EQ(eval_text("SYS(84)"), "");
  EXPECT_EQ(eval_text("SYS(136)"), "");
  // Until this is set SYS(136) gives an empty text; afterwards the values are read from the record
  // filled in above.
  z5::testing::test_services().exchange.channel_record = channel_record;
  EXPECT_EQ(eval_text("SYS(136)"), "abc");
  EXPECT_DOUBLE_EQ(eval_number("SYS(133)"), -2);
  EXPECT_DOUBLE_EQ(eval_number("SYS(131)"), 1000000);
  // The handler answers one code and returns false for the rest, which leaves those to the normal
  // answers: SYS(110) is still "4" afterwards.
  z5::testing::test_services().system_values.answers = [](int code, Operand& r) {
    if (code != 104) return false;
    r = Operand::of_text("640");
    return true;
  };
  EXPECT_EQ(eval_text("SYS(104)"), "640");
  EXPECT_EQ(eval_text("SYS(110)"), "4");
}

// Token forms no compiler makes (missing arguments, stray commas and brackets, every
// function) evaluate without reading outside a text or a stack; a fatal message is allowed.
TEST_F(ListFunctions, ArbitraryTokenFormsEvaluateSafely) {
  std::vector<int> pieces = {kTokenComma, kTokenClose, kTokenOpen, kTokenMinus, kTokenTimes, kTokenUnaryMinus};
  // The filter takes in whatever function tokens exist in the range, so the list need not name
  // them.
  for (int t = 15; t <= 79; ++t) {
    if (is_function_token(t)) pieces.push_back(t);
  }
  // A lone "-" is no operand but a mark: the loop below replaces it with the token bytes of the
  // field PRICE.
  const std::vector<std::string> operands = {"'abc'", "'?'", "'?\?'", "0", "1", "3", "-", "'N2,)'", "'x'", "''"};
  std::uint32_t seed = 12345;
  // A small generator with a fixed seed makes the same calculations on each run, so a failure can
  // be repeated. Unsigned arithmetic wraps without harm, and the upper bits are used because the
  // low bits of such a generator repeat quickly.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string c;
    const int length = 1 + static_cast<int>(next() % 12);
    for (int k = 0; k < length; ++k) {
      // About one piece in three is a token and the rest are operands, so operands often stand
      // side by side with nothing between them.
      if (next() % 3 == 0) {
        c += static_cast<char>(pieces[next() % pieces.size()]);
      } else {
        std::string o = operands[next() % operands.size()];
        if (o == "-") c += bytes({kTokenFieldLead + 1, kPrice});
        else c += o;
      }
    }
    Operand o;
    // A fatal message ends the evaluation inside the lambda and leaves o as it was created. The
    // check after it therefore tests the computed number only when the evaluation came to its end.
    z5::testing::fatal_number([&] { o = evaluate_to_operand(c); });
    EXPECT_TRUE(std::isfinite(o.real));
  }
}

}  // namespace
}  // namespace z5::calc::test
