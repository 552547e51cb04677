// The rules of data entry that need no window: the Tab order over a window's controls with
// its radio groups, and what a typed text becomes when its field is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "shell/app/data_entry.h"
#include "shell/app/whole_program.h"

namespace z5::shell::test {
namespace {

// 'e' a plain control, 'R' a radio button that starts a group, 'r' one that goes on with it.
std::vector<TabControl> controls_of(const std::string& shape) {
  std::vector<TabControl> out;
  std::uint16_t id = 1;
  for (char c : shape) out.push_back({id++, c != 'e', c == 'R'});
  return out;
}

struct TabCase {
  const char* shape;
  int from;
  bool forward;
  int to;
};

TEST(FieldEntryRules, TabAndShiftTabWrapAndPassRadioGroupsWhole) {
  const TabCase cases[] = {
      {"eee", 0, true, 1},    // from no field: the first
      {"eee", 0, false, 3},   // Shift+Tab from no field: the last
      {"eee", 1, true, 2},
      {"eee", 3, true, 1},    // Tab on the last wraps to the first
      {"eee", 1, false, 3},   // Shift+Tab on the first wraps to the last
      {"eRrre", 2, true, 5},  // from the group's first button past its last
      {"eRrre", 3, true, 5},
      {"eRrre", 4, false, 1}, // from inside the group back before its first
      {"eRrre", 5, false, 4}, // into the group at its last (the checked one is taken later)
      {"eRrRre", 3, true, 4}, // a button that starts a group ends the one before
      {"eRrRre", 4, false, 3},
      {"Rrr", 2, true, 1},    // a group that is the whole window wraps onto itself
      {"Rrr", 1, false, 3},   // (the checked button of the group is taken later)
      {"", 0, true, 0},
  };
  for (const TabCase& c : cases)
    EXPECT_EQ(next_tab_position(controls_of(c.shape), c.from, c.forward), c.to)
        << c.shape << " from " << c.from << (c.forward ? " Tab" : " Shift+Tab");
}

struct TypedCase {
  const char* typed;
  int type;
  int decimals;
  bool minus;
  bool valid;
  double value;
};

TEST(FieldEntryRules, TypedTextsAreConvertedAndNegativeNumbersNeedTheMinusFlag) {
  reset_whole_program();
  const TypedCase cases[] = {
      {"  42 ", calc::kNumber, 0, false, true, 42},
      {"-1", calc::kNumber, 0, false, false, 0},
      {"-1", calc::kNumber, 0, true, true, -1},
      {"-1", calc::kRealNumber, 2, true, true, -1},
      {"-1", calc::kShortNumber, 0, false, false, 0},
      {"-1", calc::kSequence, 0, true, false, 0},  // the flag never reaches a Sequence field
      {"-1", calc::kInteger, 0, true, false, 0},   // nor an Integer field
      {"12x", calc::kNumber, 0, false, false, 0},
      {"", calc::kNumber, 0, false, true, 0},
  };
  for (const TypedCase& c : cases) {
    const bool minus = c.minus && c.type != calc::kSequence && c.type != calc::kInteger;
    const bool valid = convert_typed_text(c.typed, c.type, c.decimals, 11, minus);
    EXPECT_EQ(valid, c.valid) << '"' << c.typed << "\" type " << c.type;
    if (valid && c.valid) {
      EXPECT_EQ(calc::working_value().real, c.value) << c.typed;
    }
  }
  // A text is taken as typed, without its outer blanks.
  ASSERT_TRUE(convert_typed_text("  two words  ", calc::kCharacter, 0, 20, false));
  EXPECT_EQ(calc::working_value().text, "two words");
  reset_whole_program();
}

}  // namespace
}  // namespace z5::shell::test
