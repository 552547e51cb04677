// A comparison of list lines made outside a sort orders them as Sort list does: lines sorted
// by std::sort with it come out as Sort list leaves the same lines in the list.

#include "lang/proc/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "tests/lang/proc/proc_fixture.h"

namespace z5::proc {
namespace {

class ListLineComparisonTest : public test::ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    reset_lists_state();
    install_list_handlers();
  }
  void TearDown() override {
    reset_lists_state();
    ProcTest::TearDown();
  }

  // The current list defined on #S1, #1 and #2 and filled with `count` lines from `seed`;
  // many lines share a text or a number, so every key decides some comparison.
  void fill(int count, unsigned seed) {
    std::string names = "#S1,#1,#2";
    ASSERT_EQ(calc::compile_field_name_list(names), 0);
    prepare_build_list(true);
    define_list_columns(names);
    std::mt19937 rng(seed);
    static const char* words[] = {"apple", "Birch", "cedar", "Dune", "elm", "  "};
    for (int i = 0; i < count; ++i) {
      calc::working_value().set_text(std::string(words[rng() % 6]) + std::to_string(rng() % 3));
      calc::field_value(-calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable);
      calc::special_variables_state().numbers[0] = static_cast<double>(rng() % 4);
      calc::special_variables_state().numbers[1] = static_cast<double>(rng() % 100) - 50;
      append_list_line();
    }
    ASSERT_EQ(list_descriptor(current_list()).line_count, count);
  }
  // Lines 1..count of the current list, each as its bytes.
  static std::vector<std::string> lines() {
    const ListDescriptor& d = list_descriptor(current_list());
    std::vector<std::string> out;
    for (int n = 1; n <= d.line_count; ++n)
      out.emplace_back(reinterpret_cast<const char*>(get_list_line_address(current_list(), n)), d.width);
    return out;
  }
};

TEST_F(ListLineComparisonTest, OrdersLinesAsSortListDoes) {
  struct Case {
    int count;
    unsigned seed;
  };
  for (const Case c : {Case{2, 1}, Case{11, 2}, Case{40, 3}, Case{700, 4}}) {
    SCOPED_TRACE(c.count);
    fill(c.count, c.seed);
    std::vector<std::string> mine = lines();
    ListLineComparison compare(build_sort_keys());
    std::sort(mine.begin(), mine.end(), [&](const std::string& a, const std::string& b) {
      return compare(reinterpret_cast<const std::uint8_t*>(a.data()), reinterpret_cast<const std::uint8_t*>(b.data())) < 0;
    });
    run_sort_list_command();
    EXPECT_EQ(lines(), mine);
  }
}

}  // namespace
}  // namespace z5::proc
