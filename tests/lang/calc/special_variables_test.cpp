/*
 * Writes and reads the # variables of the calculation language and checks what each one keeps: its
 * type, rounding, limits and room for text. The helpers turn a name into a file and field number
 * and pass the value through the shared working value. A check on the descriptor must therefore
 * follow directly after the read it belongs to, before another variable is touched. Values that
 * come from outside, such as the clock, the front window, the workstation and the report counters,
 * are supplied by a virtual clock and fake services.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "lang/calc/field_names.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "platform/os/clock.h"
#include "tests/lang/calc/values_fixture.h"
#include "tests/support/test_services.h"

namespace z5::calc::test {
namespace {

class SpecialVariables : public ValuesTest {
 protected:
  double read_number(const char* name) {
    const NameResolution r = resolve_field_name(name);
    EXPECT_EQ(r.error, 0) << name;
    field_value(kOwnType, r.file, r.field);
    return working_value().real;
  }
  // The variable is described first, then the real is placed in the register, and the negated type
  // code turns the last call into a write.
  void write_number(const char* name, double value) {
    const NameResolution r = resolve_field_name(name);
    EXPECT_EQ(r.error, 0) << name;
    field_value(kDescribeOnly, r.file, r.field);
    working_value().real = value;
    field_value(-kOwnType, r.file, r.field);
  }
  std::string read_text(const char* name) {
    const NameResolution r = resolve_field_name(name);
    field_value(kOwnType, r.file, r.field);
    return working_value().text;
  }
  void write_text(const char* name, const std::string& text) {
    const NameResolution r = resolve_field_name(name);
    working_value().set_text(text);
    field_value(-kOwnType, r.file, r.field);
  }
};

TEST_F(SpecialVariables, NumberVariablesKeepTheirRealAndDecimals) {
  write_number("#7", 1.23456789);
  EXPECT_DOUBLE_EQ(read_number("#7"), 1.23456789) << "a variable keeps the real unrounded";
  field_value(kOwnType, 103, 5);  // #5D2
  EXPECT_EQ(working_value().descriptor.type, kRealNumber);
  EXPECT_EQ(working_value().descriptor.decimals, 2);
  EXPECT_EQ(working_value().descriptor.length, 8);
  field_value(kOwnType, 100, 5);
  EXPECT_EQ(working_value().descriptor.decimals, 2) << "#5 shows the places #5D2 used";
  // The F form stores the floating format along with the value, and 24 decimals is how that format
  // shows. A read under the plain name #60 still reports it.
  write_number("#60F", 4.5);
  EXPECT_DOUBLE_EQ(read_number("#60"), 4.5);
  EXPECT_EQ(working_value().descriptor.decimals, 24);
}

TEST_F(SpecialVariables, TextVariablesAreCutToTheirRoom) {
  const std::string long_text(100, 'q');
  const int rooms[] = {80, 80, 40, 20, 15};
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const std::string name = "#S" + std::to_string(k);
    // The long text goes in first so that the bytes behind "hi" were filled before. Byte 2 held a
    // q, and finding 0 there proves that the shorter write ended the text.
    write_text(name.c_str(), long_text);
    EXPECT_EQ(read_text(name.c_str()), std::string(static_cast<std::size_t>(rooms[k - 1]), 'q'));
    EXPECT_EQ(working_value().descriptor.type, kCharacter);
    EXPECT_EQ(working_value().descriptor.length, rooms[k - 1]);
    write_text(name.c_str(), "hi");
    EXPECT_EQ(read_text(name.c_str()), "hi");
    const auto bytes = string_variable_bytes(k);
    EXPECT_EQ(bytes[2], 0) << "a shorter text ends with a NUL";
  }
}

TEST_F(SpecialVariables, WritesAreRoundedAndClamped) {
  struct Row {
    const char* name;
    double written;
    double read_back;
  };
  // One empty list: #L may be 0 or 1.
  z5::testing::test_list_access().procedure_lists = false;
  // The rows run in order on the same variables, so a refused write shows the value of the row
  // before: #RATE stays 0.07 after 100 and after -1. Halves go to the even neighbour, 3.5 to 4 but
  // 2.5 to 2. For #F anything but 0 counts as 1, and -40000 for #LM ends at the upper limit, not
  // the lower. #P, #LN, #MU and #PI ignore the write.
  const Row rows[] = {
      {"#L", 1, 1},        {"#L", 40000, 1},  {"#L", 2, 1},        {"#L", 0.5, 0},
      {"#LM", 50000, 30000}, {"#LM", 0, 1},   {"#LM", 17.5, 18},   {"#LM", -40000, 30000},
      {"#F", 0.5, 1},      {"#F", 0, 0},      {"#F", -3, 1},
      {"#FDP", 25, 20},    {"#FDP", -30, -20}, {"#FDP", 7.5, 8},
      {"#RATE", 0.07, 0.07}, {"#RATE", 100, 0.07}, {"#RATE", -1, 0.07}, {"#RATE", -0.5, -0.5},
      {"#EM", 3.5, 4},     {"#ER", 2.5, 2},   {"#EF", 40000, 32767},
      {"#R", 2.5, 2},      {"#R", 1e10, 2147483647},
      {"#P", 9, 0},        {"#LN", 9, 0},     {"#MU", 9, 0},       {"#PI", 1, 3.141592653589793},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.name << " = " << r.written);
    write_number(r.name, r.written);
    EXPECT_DOUBLE_EQ(read_number(r.name), r.read_back);
  }
  // These are the traces of the last rows for #FDP, where 7.5 became 8, and for #F, where -3
  // became 1.
  EXPECT_EQ(support::exponent_digits(), 8);
  EXPECT_TRUE(procedure_flag());
}

TEST_F(SpecialVariables, UnknownCodesLeaveTheValue) {
  working_value().real = 42;
  // A number code without a variable still sets the descriptor, a real of length 20, but leaves
  // the 42 alone. kUnknownVariable below behaves differently and gives an empty text.
  field_value(kOwnType, 100, 90);
  EXPECT_EQ(working_value().descriptor.type, kRealNumber);
  EXPECT_EQ(working_value().descriptor.length, 20);
  EXPECT_EQ(working_value().real, 42);
  working_value().text = "x";
  field_value(kOwnType, 100, kUnknownVariable);
  EXPECT_EQ(working_value().descriptor.type, kCharacter);
  EXPECT_EQ(working_value().text, "");
}

TEST_F(SpecialVariables, EventTests) {
  struct Row {
    int code;
    int reason;
    const char* true_tests;
  };
  // One event can make several tests true: code 3 with reason 4 is both #AFTER and #TAB. The last
  // row has no event and expects every test to be 0.
  const Row rows[] = {
      {1, 0, "#BEFORE #BEFORE1"}, {2, 0, "#BEFORE #BEFORE2"}, {3, 4, "#AFTER #TAB"},
      {4, 5, "#CLICK #STAB"},     {6, 6, "#CLICK #OK"},       {5, 7, "#DCLICK #CANCEL"},
      {7, 10, "#DCLICK #CLOSE"},  {10, 0, "#WCLICK"},         {12, 0, "#TOTOP"},
      {0, 0, ""},
  };
  const char* all[] = {"#BEFORE", "#BEFORE1", "#BEFORE2", "#AFTER", "#CLICK", "#DCLICK", "#TAB",
                       "#STAB",   "#OK",      "#CANCEL",  "#CLOSE", "#WCLICK", "#EDATA", "#TOTOP"};
  for (const Row& r : rows) {
    set_field_event(r.code, r.reason, 3);
    // A later write to #ER does not change the tests.
    write_number("#ER", 99);
    for (const char* test : all) {
      SCOPED_TRACE(::testing::Message() << "event " << r.code << " reason " << r.reason << " " << test);
      // The blanks on both sides make the search match whole names only; without them #BEFORE1
      // alone would also count as #BEFORE.
      const bool expected = (" " + std::string(r.true_tests) + " ").find(" " + std::string(test) + " ") != std::string::npos;
      EXPECT_EQ(read_number(test), expected ? 1 : 0);
    }
  }
  EXPECT_EQ(read_number("#EF"), 3);
  // #EDATA follows the mode of the environment and not the field event, so it stayed 0 through all
  // the rows above.
  z5::testing::test_services().environment.mode = 1;
  EXPECT_EQ(read_number("#EDATA"), 1);
}

TEST_F(SpecialVariables, ClockValues) {
  platform::use_virtual_clock({1991, 12, 31, 13, 45, 10, 50});
  field_value(kOwnType, 100, kToday);
  EXPECT_EQ(working_value().descriptor.type, kDate1980);
  EXPECT_EQ(working_value().date, (ValueDate{31, 12, 1991}));
  field_value(kOwnType, 100, kTimeOfDay);
  EXPECT_EQ(working_value().descriptor.type, kTime);
  // The stored hour is one more than the hour on the clock, so 13:45 is held as 14 and 45.
  EXPECT_EQ(working_value().time, (ValueTime{14, 45}));
  // 13:45 is 825 minutes, or 4950000 hundredths of a second; 10.50 seconds add 1050, and the
  // factor 0.6 gives 2970630.
  EXPECT_DOUBLE_EQ(read_number("#CT"), ((13 * 60 + 45) * 6000 + 1050) * 0.6);
  platform::reset_clock_state();
}

TEST_F(SpecialVariables, TextAttributesAndHooks) {
  write_text("#FD", "DD.MM.YYYY and more text");
  // The picture is cut after 15 characters, so the blank behind "and" is the last one kept.
  EXPECT_EQ(date_picture(), "DD.MM.YYYY and ");
  write_text("#FT", "HH:MM");
  EXPECT_EQ(time_picture(), "HH:MM");
  write_text("#EN", "ITEM_NAME_LONGER_THAN_15");
  EXPECT_EQ(read_text("#EN"), "ITEM_NAME_LONGE");
  set_field_event(3, 0, 1);
  EXPECT_EQ(read_text("#EN"), "") << "a field event empties the item name";

  std::string front = "ORDERS";
  // The lambda refers to the local variable, so the later assignment changes what the service
  // answers without installing it again. That #TOP still reads ORDERS afterwards shows that the
  // name is remembered.
  z5::testing::test_services().environment.front = [&] { return front; };
  EXPECT_EQ(read_text("#TOP"), "ORDERS");
  front = "CUSTOMERS";
  EXPECT_EQ(read_text("#TOP"), "ORDERS") << "kept until the front window changes";
  forget_top_window_name();
  EXPECT_EQ(read_text("#TOP"), "CUSTOMERS");

  field_value(kOwnType, 100, kRadians);
  EXPECT_EQ(working_value().boolean, kBooleanNo);
  working_value().boolean = kBooleanYes;
  field_value(-kOwnType, 100, kRadians);
  EXPECT_TRUE(trigonometry_in_radians());

  support::set_dos_multi_user_mode(true);
  EXPECT_EQ(read_number("#MU"), 1) << "workstation 0 shows as 1";
  z5::testing::test_services().environment.workstation = 4;
  EXPECT_EQ(read_number("#MU"), 4);
  support::set_dos_multi_user_mode(false);
  EXPECT_EQ(read_number("#MU"), 0);

  // Radians were switched on above, so the check that follows shows a real change back to degrees.
  reset_variables_for_application();
  EXPECT_FALSE(trigonometry_in_radians());
  EXPECT_EQ(support::exponent_digits(), 12);
  EXPECT_DOUBLE_EQ(default_interest_rate(), 0.05);
}

TEST_F(SpecialVariables, ReportCountersGoThroughTheReportServices) {
  z5::testing::FakeReports& report = z5::testing::test_services().reports;
  report.page = 7;
  EXPECT_EQ(read_number("#P"), 7);
  // The half goes to the even number, so 12.5 arrives at the report as 12.
  write_number("#R", 12.5);
  EXPECT_EQ(report.record_count, 12u);
}

}  // namespace
}  // namespace z5::calc::test
