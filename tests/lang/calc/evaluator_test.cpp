/*
 * Evaluates compiled calculations and checks the value, kind, decimals and text of the result,
 * where it is stored, and when evaluation stops or refuses. Short sources go through the fixture's
 * eval helpers, while token strings are handed to the evaluator directly when the end position,
 * the target or malformed input matters. Results of evaluate_calculation are read back through the
 * shared working value, so they must be checked before another field is loaded. The later tests
 * install handlers in the function table to see which arguments and state a call receives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/support/numbers.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "platform/os/clock.h"
#include "resources/text_names.h"
#include "tests/lang/calc/calc_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/test_services.h"

namespace z5::calc::test {
namespace {

class Evaluator : public CalcTest {
 protected:
  // A variable is addressed like a field: the number that stands for its decimals takes the place
  // of the file, and the variable's number that of the field.
  void set_variable(int n, int decimals_file, double value) { set_number(decimals_file, n, value); }
  void set_today(int year, int month, int day) { platform::use_virtual_clock({year, month, day, 12, 0, 0, 0, 0}); }
  void TearDown() override {
    platform::reset_clock_state();
    CalcTest::TearDown();
  }
};

// ---- Numbers: precedence, grouping, limits ----

TEST_F(Evaluator, OperatorsBindAndGroupAsTheyShould) {
  struct Row {
    const char* calc;
    double value;
  };
  // Operators of equal rank group from the left. "1|0&0" is (1|0)&0 = 0, so & does not bind
  // tighter than |, and "3>2>1" compares 1 with 1. Division by zero gives 1e100 whatever the sign
  // of the dividend. Products beyond 1e100 are cut back to it, but the finite sum 2e100 is left
  // alone.
  const Row rows[] = {
      {"2+3*4", 14},       {"(2+3)*4", 20},    {"-2*3", -6},        {"2*-3", -6},       {"10-4-3", 3},
      {"8/4/2", 1},        {"-(2+3)*2", -10},  {"2--3", 5},         {"-2-3", -5},       {"1<2=1", 1},
      {"1|0&0", 0},        {"0&0|1", 1},       {"1=1&2=2", 1},      {"1+1=2", 1},       {"2*3>5", 1},
      {"3>2>1", 0},        {"1<>2", 1},        {"2>=2", 1},         {"2<=1", 0},        {"-(-(3))", 3},
      {"1.5+2.25", 3.75},  {"10/4", 2.5},      {"7/0", 1e100},      {"0/0", 1e100},     {"-7/0", 1e100},
      {"1e60*1e60", 1e100}, {"-1e60*1e60", -1e100}, {"1e60*-1e60", -1e100}, {"1e-60/1e60", 1e-120},
      {"1e60/1e-60", 1e100}, {"1e100+1e100", 2e100}, {"'A'+1", 1},  {"'12'*'3'", 36},   {"'1.5e1'+0", 15},
      {"'abc'&1", 0},      {"'1'|0", 1},       {"2.5|0", 1},        {"0.0000000000001|0", 1},
      {"MAX(1,5,3)", 5},   {"MIN(4,2,8)+1", 3}, {"1+MAX(2,MIN(7,3))*2", 7},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(eval_number(r.calc), r.value) << r.calc;
}

TEST_F(Evaluator, ResultsCarryKindAndDecimals) {
  struct Row {
    const char* calc;
    OperandKind kind;
    int decimals;
    const char* text;
  };
  // A literal has a number and a text form and keeps its spelling, so "1.50" retains its zero.
  // Arithmetic leaves only a number. Sums and differences take the larger count of decimals, while
  // a product gets 24, which does not pad: 2*1.5 shows "3". MIN compares as texts when all
  // arguments are texts, but as numbers once a number is among them.
  const Row rows[] = {
      {"1", OperandKind::kBoth, 0, "1"},
      {"1.50", OperandKind::kBoth, 2, "1.50"},
      {"1e3", OperandKind::kBoth, 24, "1e3"},
      {"'x'", OperandKind::kText, 0, "x"},
      {"1.5+2.25", OperandKind::kNumber, 2, "3.75"},
      {"1.5-1", OperandKind::kNumber, 1, "0.5"},
      {"2*1.5", OperandKind::kNumber, 24, "3"},
      {"1<2", OperandKind::kNumber, 0, "1"},
      {"-1.25", OperandKind::kNumber, 2, "-1.25"},
      {"\"it's\"", OperandKind::kText, 0, "it's"},
      {"MIN('b','a','c')", OperandKind::kText, 0, "a"},
      {"MIN(3,'2')", OperandKind::kNumber, 0, "2"},
  };
  for (const Row& r : rows) {
    Operand o = eval(r.calc);
    EXPECT_EQ(o.kind, r.kind) << r.calc;
    EXPECT_EQ(o.decimals, r.decimals) << r.calc;
    EXPECT_EQ(eval_text(r.calc), r.text) << r.calc;
  }
  EXPECT_EQ(eval_text(""), "");
  EXPECT_EQ(eval_number(""), 0);
}

// The same stored values are read with different suffixes, and the suffix decides how strictly
// they compare. The difference here is 1e-13.
TEST_F(Evaluator, EqualityHoldsWithinTheToleranceOfFewDecimals) {
  set_variable(1, 103, 1.1);               // #1D2
  set_variable(2, 103, 1.1000000000001);   // #2D2
  EXPECT_EQ(eval_number("#1D2=#2D2"), 1) << "a difference below 1e-12 counts as none";
  EXPECT_EQ(eval_number("#1D2<>#2D2"), 0);
  EXPECT_EQ(eval_number("#1F=#2F"), 0) << "floating decimals compare exactly";
  EXPECT_EQ(eval_number("#1F<#2F"), 1);
  EXPECT_EQ(eval_number("#1D9=#2D9"), 1);
  EXPECT_EQ(eval_number("#1D10=#2D10"), 0) << "ten decimals or more compare exactly";
  // A result whose sign is 0 is stored as exactly 0.
  set_variable(3, 103, 1e-13);
  EXPECT_EQ(eval_number("#3D2"), 0.0);
  // Negating a plain zero would give -0.0, whose sign bit is set although it compares equal to 0,
  // so the sign bit is looked at directly.
  EXPECT_FALSE(std::signbit(eval_number("-#3D2")));
  EXPECT_DOUBLE_EQ(eval_number("#3F"), 1e-13);
}

TEST_F(Evaluator, ArithmeticNeverYieldsNanOrInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double real;
    const char* calc;
    double value;
  };
  // Infinities are cut to 1e100 as they are read, so infinity minus infinity becomes 0 and not
  // NaN. A NaN reads as 0. The value 1e308 is finite by itself, and only the sum, product or
  // quotient that overflows is replaced by 1e100.
  const Row rows[] = {
      {1e308, "REAL+REAL", 1e100},  {1e308, "-REAL-REAL", -1e100}, {1e308, "REAL-REAL", 0},
      {1e308, "REAL*REAL", 1e100},  {1e308, "REAL*0", 0},          {1e308, "REAL/1e-10", 1e100},
      {inf, "REAL", 1e100},         {-inf, "REAL", -1e100},        {inf, "REAL-REAL", 0},
      {std::nan(""), "REAL", 0},     {std::nan(""), "REAL=0", 1},   {std::nan(""), "REAL+1", 1},
      {inf, "REAL*0", 0},           {inf, "REAL>1e99", 1},
  };
  for (const Row& r : rows) {
    set_number(1, kReal, r.real);
    double v = eval_number(r.calc);
    EXPECT_TRUE(std::isfinite(v)) << r.calc;
    EXPECT_DOUBLE_EQ(v, r.value) << r.calc << " with " << r.real;
  }
  // A text is read as a number from its first 40 characters only.
  const std::string forty(40, '1');
  EXPECT_DOUBLE_EQ(eval_number("'" + forty + "x'*1"), std::stod(forty));
  // With 39 digits the "x" is the fortieth character and still inside the part that is read, so
  // the whole text counts as 0. In the line above it comes forty-first and is ignored.
  EXPECT_DOUBLE_EQ(eval_number("'" + forty.substr(1) + "x'*1"), 0);
}

// ---- Texts and mixed comparisons ----

TEST_F(Evaluator, TextsCompareByteByByteThenByLength) {
  set_text(1, kTitle, "ABC");
  set_number(1, kCount, 9);
  struct Row {
    const char* calc;
    double value;
  };
  // The operand on the right chooses the rule. In "9<'10'" it is a text and the literal 9 has a
  // text form, so "9" is compared with "10" and is not smaller. COUNT holds the same 9 but only as
  // a number, so '10' is read as a number and 9 < 10 holds.
  const Row rows[] = {
      {"TITLE='abc'", 0},   {"TITLE='ABC'", 1},   {"'ABC'<'ABCD'", 1}, {"'ABCD'<'ABC'", 0},
      {"'a'<'B'", 0},       {"'B'<'a'", 1},       {"''<'a'", 1},       {"''=''", 1},
      {"'b'>='b'", 1},      {"'\xe9'>'z'", 1},    // character codes, unsigned
      // The text rule needs a text on the right and a text form on the left.
      {"'10'>9", 1},        // right is a literal number: numbers
      {"9<'10'", 0},        // "9" against "10" as texts
      {"COUNT<'10'", 1},    // a number field has no text form: numbers
      {"'10'>COUNT", 1},
      {"'abc'=0", 1},       // a text that is no number counts as 0
      {"TITLE=0", 1},
  };
  for (const Row& r : rows) EXPECT_EQ(eval_number(r.calc), r.value) << r.calc;
}

TEST_F(Evaluator, DatesCompareAsTextOnTheLeftAndAsNumbersOnTheRight) {
  set_date(kWhen, 5, 3, 1991);
  EXPECT_EQ(eval_text("WHEN"), "MAR 5 91");
  EXPECT_EQ(eval_number("WHEN"), 32936) << "a date counts as its day number";
  EXPECT_EQ(eval_number("WHEN='MAR 5 91'"), 1) << "the display texts are compared";
  // Here the date is on the right. It has a number as well as a text, so the comparison is
  // numeric: 'MAR 5 91' counts as 0, against 32936.
  EXPECT_EQ(eval_number("'MAR 5 91'=WHEN"), 0) << "the literal on the left is read as a number";
  EXPECT_EQ(eval_number("'32936'=WHEN"), 1);
  EXPECT_EQ(eval_number("WHEN=32936"), 1);
  EXPECT_EQ(eval_number("WHEN+1"), 32937);
  Operand o = eval("WHEN");
  EXPECT_EQ(o.kind, OperandKind::kBoth);
}

TEST_F(Evaluator, DatesAcrossCenturies) {
  special_variables_state().date_picture = "CY-M-D";
  struct Row {
    int day, month, year;  // WHEN
    int tday, tmonth, tyear;  // today (#D)
    double when_number;
    double today_minus_when;
    const char* when_text;
  };
  // Each row steps over a place where the calendar can go wrong. From 28 February to 1 March is
  // one day in 1900 and 2100 but two in 2000, and the century from 1900 to 2000 has 100 * 365 + 24
  // = 36524 days.
  const Row rows[] = {
      {31, 12, 1999, 1, 1, 2000, 36159, 1, "1999-12-31"},
      {28, 2, 1900, 1, 3, 1900, -306, 1, "1900-02-28"},     // 1900 is no leap year
      {28, 2, 2000, 1, 3, 2000, 36218, 2, "2000-02-28"},    // 2000 is one
      {28, 2, 2100, 1, 3, 2100, 72743, 1, "2100-02-28"},
      {1, 1, 1900, 1, 1, 2000, -364, 36524, "1900-01-01"},
      {15, 6, 1850, 15, 6, 1851, -18461, 365, "1850-06-15"},
  };
  for (const Row& r : rows) {
    set_date(kWhen, r.day, r.month, r.year);
    set_today(r.tyear, r.tmonth, r.tday);
    EXPECT_EQ(eval_number("WHEN"), r.when_number) << r.when_text;
    EXPECT_EQ(eval_number("#D-WHEN"), r.today_minus_when) << r.when_text;
    EXPECT_EQ(eval_number("#D>WHEN"), 1) << r.when_text;
    EXPECT_EQ(eval_text("WHEN"), r.when_text);
    EXPECT_EQ(eval_number(std::string("WHEN='") + r.when_text + "'"), 1) << r.when_text;
    // The added 0 makes the right-hand text longer with the same beginning, so the comparison is
    // decided by length alone.
    EXPECT_EQ(eval_number(std::string("WHEN<'") + r.when_text + "0'"), 1) << "shorter text first";
  }
}

// ---- Storing the result ----

TEST_F(Evaluator, ResultsGoIntoFieldsByTheFieldsType) {
  WorkingValue& wv = working_value();
  // The end position is passed as a variable because the evaluator writes back where it stopped.
  auto store = [&](int field, const char* calc) {
    std::string c = compile(calc);
    std::size_t end = c.size();
    evaluate_calculation(1, field, c, 0, end);
  };
  store(kPrice, "'12.5'");  // a text into a number field is read as a number
  // Loads the field again, so the check sees what was stored and not what the evaluation left in
  // the working value.
  field_value(kOwnType, 1, kPrice);
  EXPECT_DOUBLE_EQ(wv.real, 12.5);
  store(kTitle, "1+1.5");  // a number into a text field goes in as its text
  field_value(kOwnType, 1, kTitle);
  EXPECT_EQ(wv.text, "2.5");
  store(kWhen, "32936");  // a number into a date field is a day number
  field_value(kOwnType, 1, kWhen);
  EXPECT_EQ(wv.date, (ValueDate{5, 3, 1991}));
  // The field is both operand and target. Its old day 32936 plus 30 is 32966, and 5 March plus 30
  // days is 4 April.
  store(kWhen, "WHEN+30");  // a date and a number: the day number
  field_value(kOwnType, 1, kWhen);
  EXPECT_EQ(wv.date, (ValueDate{4, 4, 1991}));
  store(kDone, "'YES'");  // a text into a Boolean is read as YES or NO
  field_value(kOwnType, 1, kDone);
  EXPECT_EQ(wv.boolean, kBooleanYes);

  // Variables as targets.
  std::string c = compile("7/2");
  std::size_t end = c.size();
  // File 100 addresses the variables: field 1 is read back as #1, and field 64 further down as
  // #S1.
  evaluate_calculation(100, 1, c, 0, end);
  EXPECT_DOUBLE_EQ(eval_number("#1"), 3.5);
  c = compile("'hello'");
  end = c.size();
  evaluate_calculation(100, 64, c, 0, end);
  EXPECT_EQ(eval_text("#S1"), "hello");
}

TEST_F(Evaluator, LongTextResultsGoIntoTheTextBlock) {
  const std::string calc = "'" + std::string(300, 'x') + "'";  // past what the compiler makes
  std::size_t end = calc.size();
  evaluate_calculation(1, 0, calc, 0, end);
  // The working text holds the first 255 characters only. Code that needs a long result whole has
  // to ask for full_text().
  EXPECT_EQ(working_value().text.size(), 255u);
  EXPECT_EQ(working_value().full_text(), std::string(300, 'x'));
}

TEST_F(Evaluator, EvaluationStopsAtTheEndOrAtABracket) {
  const std::string calc = "1" + bytes({1}) + "2]+5";
  std::size_t end = calc.size();
  evaluate_calculation(1, 0, calc, 0, end);
  EXPECT_EQ(end, 3u) << "the position stays on the ]";
  EXPECT_EQ(working_value().text, "3");
  // A "]" inside a string or as a field byte does not stop it.
  const std::string strings = "'a]'" + bytes({1}) + "'b'";
  end = strings.size();
  evaluate_calculation(1, 0, strings, 0, end);
  EXPECT_EQ(end, strings.size());
  EXPECT_EQ(working_value().text, "0") << "two texts that are no numbers add to 0";
  // The end is an upper limit as well as a result. Only '1' and the plus token lie before it, so
  // the 5 is not read and the sum stays 1 instead of 6.
  end = 2;
  evaluate_calculation(0, 0, bytes({'1', 1, '5'}), 0, end);
  EXPECT_EQ(working_value().real, 1);
}

TEST_F(Evaluator, NationalDecimalCharacterInLiteralsAndResults) {
  support::set_decimal_character(',');
  support::set_thousands_character('.');
  // Literals inside the tokens keep the point whatever the national character is. Results are
  // shown with the comma, and a text such as '2,5' is read with it. In MAX below, the comma still
  // separates arguments.
  EXPECT_EQ(eval_text("1.5+1"), "2,5");
  EXPECT_EQ(eval_text("1.25"), "1,25");
  EXPECT_DOUBLE_EQ(eval_number("'2,5'*2"), 5);
  EXPECT_DOUBLE_EQ(eval_number("MAX(1.5,1.25)"), 1.5);
}

// ---- Limits ----

TEST_F(Evaluator, FifteenWaitingOperatorsAreTooComplex) {
  // Each "1&1<1+1*(" leaves five entries waiting, because every operator binds tighter than the
  // one before it and the parenthesis holds them all back. Three groups make fifteen, two make
  // ten.
  const std::string calc = compile("1&1<1+1*(1&1<1+1*(1&1<1+1*(1)))");
  EXPECT_EQ(z5::testing::fatal_number([&] { evaluate_to_operand(calc); }), z5::texts::kTextCalculationTooComplex);
  // Two groups wait with ten operators: fine.
  EXPECT_EQ(eval_number("1&1<1+1*(1&1<1+1*(1))"), 1);
  // Fifteen operands waiting at once (bytes the compiler would not make).
  std::string operands;
  // Each pair is a reference with its field byte. With no operator between them nothing is
  // combined, so every pair adds one waiting operand; fourteen fit and the fifteenth is refused.
  for (int i = 0; i < 14; ++i) operands += bytes({228, 1});
  EXPECT_EQ(z5::testing::fatal_number([&] { evaluate_to_operand(operands); }), 0);
  operands += bytes({228, 1});
  EXPECT_EQ(z5::testing::fatal_number([&] { evaluate_to_operand(operands); }), z5::texts::kTextCalculationTooComplex);
}

TEST_F(Evaluator, ArbitraryBytesEvaluateSafely) {
  // Operators without operands, a reference lacking its field byte, a string that is not closed,
  // and a leading end token. The required result is only that evaluation returns with a finite
  // number.
  const std::vector<std::string> odd = {
      bytes({1}), bytes({6}), bytes({19, 19}), bytes({71}), bytes({71, 6, 6}), bytes({25}),
      bytes({129}), bytes({'\'', 1}), bytes({'-', '-'}), bytes({5, 5, 5, '1'}), bytes({70, '1', 19}),
      bytes({200, 1, 200, 2, 3}), bytes({0, '1'}),
  };
  for (const std::string& c : odd) {
    Operand o = evaluate_to_operand(c);
    EXPECT_TRUE(std::isfinite(o.real));
  }
}

// ---- Function calls through the dispatch ----

struct CallRecord {
  int token;
  bool final_call;
  // Taken before the handler changes it, so this is the state the call arrived with; -1 marks the
  // first call.
  int state;
  int arguments;
  std::vector<double> values;
};
// The list outlives a single test, so a test clears it before the calls it wants to count.
std::vector<CallRecord>& calls() {
  static std::vector<CallRecord> c;
  return c;
}

// Records each call and answers the sum of its arguments.
void recording_sum(CalcCall& call) {
  CallRecord r{call.token(), call.final_call(), call.state(), call.argument_count(), {}};
  double sum = 0;
  for (int k = 1; k <= call.argument_count(); ++k) {
    r.values.push_back(call.number(k));
    sum += call.number(k);
  }
  calls().push_back(r);
  // Moves the state by two, so the records can show that it is handed on from call to call: -1,
  // then 1, then 3.
  call.state() = call.state() + 2;
  call.set_result(Operand::number(sum, 0));
}

TEST_F(Evaluator, FunctionsSeeTheirArgumentsAndKeepTheirState) {
  calls().clear();
  set_calc_function(kFnPwr, recording_sum);
  // PWR is called once, when its arguments are complete: 6 + 4 = 10, and 10 + 10 * 2 = 30.
  EXPECT_DOUBLE_EQ(eval_number("10+PWR(2*3,4)*2"), 30);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_TRUE(calls()[0].final_call);
  EXPECT_EQ(calls()[0].state, -1);
  EXPECT_EQ(calls()[0].values, (std::vector<double>{6, 4}));

  // A per-argument function is called at each comma with the value kept so far.
  calls().clear();
  set_calc_function(kFnCon, recording_sum);
  // At each comma the result so far becomes the first argument of the next call. The sums run 1,
  // then 1 + 2 = 3, then 3 + 3 = 6, and 1 - 6 = -5.
  EXPECT_DOUBLE_EQ(eval_number("1-CON(1,2,3)"), -5);
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_FALSE(calls()[0].final_call);
  EXPECT_EQ(calls()[0].state, -1);
  EXPECT_EQ(calls()[0].values, (std::vector<double>{1}));
  EXPECT_EQ(calls()[1].state, 1);
  EXPECT_EQ(calls()[1].values, (std::vector<double>{1, 2}));
  EXPECT_TRUE(calls()[2].final_call);
  EXPECT_EQ(calls()[2].state, 3);
  EXPECT_EQ(calls()[2].values, (std::vector<double>{3, 3}));

  // A token without an entry leaves its operand and removes the others.
  EXPECT_DOUBLE_EQ(eval_number("1+SIN(5)"), 6);
  // The last argument is the one that stays, so ATAN2(4,7) counts as 7 and 1 + 7 * 2 = 15. Once
  // its handler is removed, PWR(2,3) likewise leaves 3.
  EXPECT_DOUBLE_EQ(eval_number("1+ATAN2(4,7)*2"), 15);
  set_calc_function(kFnPwr, nullptr);
  EXPECT_DOUBLE_EQ(eval_number("2*PWR(2,3)"), 6);
}

// Read by the handler on each run, so a test must set it before it evaluates.
int reopen_limit = 3;
// Reopens its call until it has run reopen_limit times, adding up its argument in the carried
// operand and counting the openings in its state word.
void reopening(CalcCall& call) {
  int& s = call.state();
  // The state is negative on the first run, which starts the count at 1; later runs add to it.
  s = s < 0 ? 1 : s + 1;
  Operand& total = call.carried();
  // The total has to live in the carried operand, since the argument is evaluated afresh for each
  // opening. Only the last argument is added: TOTC(1,PRICE+1) with a price of 2 gives 3 * 3 = 9.
  total = Operand::number(operand_number(total) + call.number(call.argument_count()), 0);
  if (s < reopen_limit) call.reopen();
  call.set_result(total);
}

TEST_F(Evaluator, AFunctionCanReopenItsCall) {
  set_calc_function(kFnTotc, reopening);
  set_number(1, kPrice, 2);
  reopen_limit = 3;
  EXPECT_DOUBLE_EQ(eval_number("100+TOTC(PRICE)"), 106);
  EXPECT_DOUBLE_EQ(eval_number("TOTC(PRICE)*2+1"), 13);
  EXPECT_DOUBLE_EQ(eval_number("1+TOTC(1,PRICE+1)-1"), 9);
  // Each opening leaves the stacks as the first one did, however often it reopens.
  reopen_limit = 1000;
  // A thousand openings are far more than the fifteen or so entries the stacks allow, so even one
  // entry left behind per opening would end in an error. 1 + 2 * (1000 * 2) = 4001.
  EXPECT_DOUBLE_EQ(eval_number("1+(2*TOTC(PRICE))"), 4001);
}

// Ignores its argument and answers with a field reference, so the result takes the field's own
// kind and text.
void field_result(CalcCall& call) { call.set_result_from_field({1, kTitle}); }

TEST_F(Evaluator, AFunctionCanHandAFieldsValueOn) {
  set_text(1, kTitle, "Lamp");
  set_calc_function(kFnUpp, field_result);
  Operand o = eval("UPP(1)");
  EXPECT_EQ(o.kind, OperandKind::kText);
  EXPECT_EQ(o.text, "Lamp");
}

TEST_F(Evaluator, FieldsReadByTheirTypeClass) {
  set_number(1, kPrice, 12.5);
  set_text(1, kTitle, "Lamp");
  set_number(1, kQty, 7);
  // Loads the description of the field before its value is set. The call with the negative type
  // then stores the working value into the field.
  field_value(kDescribeOnly, 1, kDone);
  working_value().boolean = kBooleanNo;
  field_value(-kOwnType, 1, kDone);
  struct Row {
    int field;
    OperandKind kind;
    double real;
    const char* text;
  };
  const Row rows[] = {
      {kPrice, OperandKind::kNumber, 12.5, "12.50"},
      {kTitle, OperandKind::kText, 0, "Lamp"},
      {kQty, OperandKind::kNumber, 7, "7"},
      {kDone, OperandKind::kBoth, 0, "NO"},
      {kCount, OperandKind::kNumber, 0, "0"},  // a zero number shows its digits
  };
  for (const Row& r : rows) {
    // Set again before each fetch because the descriptor is shared. Even with it on, COUNT has to
    // come back as "0" and not as an empty text.
    working_value().descriptor.zero_shows_empty = 1;
    Operand o = fetch_field_operand({1, static_cast<std::uint16_t>(r.field)});
    EXPECT_EQ(o.kind, r.kind) << r.field;
    EXPECT_DOUBLE_EQ(o.real, r.real) << r.field;
    EXPECT_EQ(operand_text(o), r.text) << r.field;
  }
  // A list context reads the columns of its list through the installed reader.
  z5::testing::test_list_access().on.cell = [](int, int line, FieldRef ref, Operand& out) {
    // Returning false hands the column back to the ordinary field value, which is why TITLE still
    // gives "Lamp" in a list context.
    if (ref != FieldRef{1, kPrice}) return false;
    out = Operand::number(line * 10, 0);
    return true;
  };
  EXPECT_DOUBLE_EQ(fetch_field_operand({1, kPrice}, {2, 4}).real, 40);
  EXPECT_EQ(fetch_field_operand({1, kTitle}, {2, 4}).text, "Lamp");
  EXPECT_DOUBLE_EQ(fetch_field_operand({1, kPrice}).real, 12.5);
}

}  // namespace
}  // namespace z5::calc::test
