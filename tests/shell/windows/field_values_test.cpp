/*
 * Checks how stored values become what a window shows: display patterns, check boxes and radio
 * buttons, justification, and text objects with calculations in them. The first tests call plain
 * functions with tables of inputs. The text object tests need more: a memory-only file is set up,
 * calculations are compiled to tokens, and field values are stored before expand_text_object
 * evaluates them. Field values must therefore be set before the expansion that reads them.
 */
#include "shell/windows/field_values.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/calc/compiler.h"
#include "lang/calc/working_value.h"
#include "tests/lang/calc/values_fixture.h"

namespace z5::windows {
namespace {

// A pattern is a default text followed by /value=text pairs. With "d/a=x/b=y/" the value "a" shows
// "x", while "c" is not listed and shows the default "d".
struct PatternCase {
  const char* pattern;
  std::string value;
  std::string shown;
};

TEST(DisplayPatternTest, ShowsTheTextListedForTheValueOrTheDefault) {
  const PatternCase cases[] = {
      {"d/a=x/b=y/", "a", "x"},
      {"d/a=x/b=y/", "b", "y"},
      {"d/a=x/b=y/", "c", "d"},
      {"d/a=x/b=y/", "", "d"},
      // A pattern that begins with "/" shows the values it does not list as they are.
      {"/1=one/2=two/", "1", "one"},
      {"/1=one/2=two/", "2", "two"},
      {"/1=one/2=two/", "3", "3"},
      // Only a whole value between "/" and "=" is listed.
      {"d/ba=x/a=y/", "a", "y"},
      {"d/ba=x/a=y/", "b", "d"},
      // A listed value whose text is empty shows empty, not the value.
      {"/a=/b=y/", "a", ""},
      {"d/a=x", "a", "x"},
      {"/=none/", "", "none"},
      {"fixed", "anything", "fixed"},
      {"", "v", "v"},
      {"", "", ""},
  };
  for (const PatternCase& c : cases)
    EXPECT_EQ(display_pattern_text(c.pattern, c.value), c.shown) << c.pattern << " / " << c.value;
}

TEST(DisplayPatternTest, ValuesAndPatternsAreCutTo240Characters) {
  const std::string long_value(300, 'v');
  EXPECT_EQ(display_pattern_text("", long_value), long_value.substr(0, 240));
  // The listed value is 240 characters and the value looked up is 300, so a hit proves that the
  // value is cut before the search and not just in the result.
  EXPECT_EQ(display_pattern_text("/" + long_value.substr(0, 240) + "=hit/", long_value), "hit");
  const std::string long_default(300, 'd');
  EXPECT_EQ(display_pattern_text(long_default + "/a=x/", "b"), long_default.substr(0, 240));
}

TEST(ChoiceValueTest, CheckBoxesAndRadioButtonsReadTheirNumber) {
  struct Case {
    double value;
    int number;
    bool check_box;
  };
  // Fractions are dropped, numbers above 200 become 200, and anything below zero becomes -1, so
  // -0.5 gives -1 and not 0. A check box is checked for every number but 0, which includes -1.
  const Case cases[] = {
      {-5, -1, true},  {-0.5, -1, true}, {0, 0, false},   {0.9, 0, false}, {1, 1, true},
      {1.99, 1, true}, {2, 2, true},     {200, 200, true}, {250, 200, true}, {1e100, 200, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choice_number(c.value), c.number) << c.value;
    EXPECT_EQ(check_box_checked(choice_number(c.value)), c.check_box) << c.value;
  }
}

TEST(ChoiceValueTest, ARadioButtonIsCheckedAtItsPlaceInTheGroup) {
  // position in the group, value, checked
  struct Case {
    int position;
    double value;
    bool checked;
  };
  // Positions count from 0. The value 1.5 becomes 1 and checks position 1; -3 becomes -1, which
  // does not match position 0.
  const Case cases[] = {
      {0, 0, true},   {1, 0, false},  {1, 1, true},  {1, 1.5, true},  {2, 1, false},
      {0, -3, false}, {199, 250, false}, {200, 250, true},  // only a group of 201 buttons checks 250
  };
  for (const Case& c : cases)
    EXPECT_EQ(radio_button_checked(choice_number(c.value), c.position), c.checked) << c.position << " " << c.value;
}

TEST(JustificationTest, StoredRightAndCentreAreExchanged) {
  EXPECT_EQ(entry_field_justification(0), 0);
  EXPECT_EQ(entry_field_justification(1), 2);
  EXPECT_EQ(entry_field_justification(2), 1);
  // A stored value outside 0 to 2 falls back to 0.
  EXPECT_EQ(entry_field_justification(5), 0);
}

// A file of 93 number fields: a reference to field 93 compiles to the byte "]".
class TextObjectTest : public calc::test::ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    calc::reset_compiler_state();
    calc::test::FileSpec spec{"WIDE", 1, datafile::kModeMemoryOnly, {}};
    // Counting from 1 makes the name match the field number, so "F93" is field 93, whose number is
    // the ASCII code of "]".
    for (int i = 1; i <= 93; ++i) spec.fields.push_back({calc::kNumber, 0, 11, "F" + std::to_string(i)});
    use_formats({spec});
  }
  static std::string compiled(std::string_view source) {
    std::string out;
    EXPECT_EQ(calc::compile_calculation(source, out).error, 0) << source;
    return out;
  }
  // The field is described first, then the value goes into the shared working value, and the call
  // with the negated type stores it. The assignment has to stand between the two calls.
  static void set_number(int field, double value) {
    calc::field_value(calc::kDescribeOnly, 1, field);
    calc::working_value().real = value;
    calc::field_value(-calc::kOwnType, 1, field);
  }
  static std::string part(std::string_view source) {
    return std::string(1, kCalculationMark) + compiled(source) + "]";
  }
};

TEST_F(TextObjectTest, CalculationsAreReplacedByTheirValues) {
  set_number(92, 7);
  set_number(93, 41);
  const std::string f93 = compiled("F93+1");
  // Without this byte in the tokens the test would still pass but would no longer show that a "]"
  // inside a calculation does not end it.
  ASSERT_NE(f93.find(']'), std::string::npos);  // the field byte
  // The third mark is followed by "[x] " instead of tokens: the mark disappears and the bracketed
  // text comes out as it is. The last part has its "]" inside a quoted text, which does not end
  // the part either.
  const std::string stored = "a " + part("F93+1") + " b " + part("F92") + " c" + std::string(1, kCalculationMark) +
                             "[x] " + part("'q]'");
  const ExpandedText out = expand_text_object(stored);
  EXPECT_FALSE(out.too_long);
  EXPECT_EQ(out.text, "a 42 b 7 c[x] q]");
}

TEST_F(TextObjectTest, AMarkAtTheEndAndAPartWithoutItsEndStopThere) {
  EXPECT_EQ(expand_text_object("plain" + std::string(1, kCalculationMark)).text, "plain");
  set_number(1, 5);
  // No "]" after the tokens: the part ends with the text.
  const std::string stored = "n=" + std::string(1, kCalculationMark) + compiled("F1");
  EXPECT_EQ(expand_text_object(stored).text, "n=5");
}

TEST_F(TextObjectTest, AnExpansionPast24999BytesIsCutAndSaysSo) {
  const ExpandedText fits = expand_text_object(std::string(24999, 'x'));
  EXPECT_FALSE(fits.too_long);
  EXPECT_EQ(fits.text.size(), 24999u);
  set_number(1, 123);
  // The text leaves room for one byte of "123", so "1" is kept at index 24998 and "tail" is
  // dropped.
  const ExpandedText over = expand_text_object(std::string(24998, 'x') + part("F1") + "tail");
  EXPECT_TRUE(over.too_long);
  EXPECT_EQ(over.text.size(), 24999u);
  EXPECT_EQ(over.text.substr(24998), "1");
}

}  // namespace
}  // namespace z5::windows
