// The eight lists: filling, the line commands, sort, search and change over 30000 lines, in
// global memory and in emulated expanded memory, and the limits with their messages. The
// column fields are the variables #S1, #1 and #2, so that no data file is needed.

#include "lang/proc/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/support/handles.h"
#include "lang/calc/current_search.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "platform/os/memory.h"
#include "resources/text_names.h"
#include "tests/lang/proc/proc_fixture.h"
#include "tests/support/test_services.h"

namespace z5::proc {
namespace {

// Drives the list commands by number, as a procedure would, and compares the result with plain
// vectors of rows. A row goes in by setting #S1, #1 and #2 and running a command that stores them,
// and comes out by loading a line and reading the same variables, so each read overwrites what was
// set before. Tests that take a parameter run once with lines in global memory and once in
// emulated expanded memory, which must be switched on before the list is defined. The remaining
// tests cover limits, messages, merging, reversal and the lists built from names.
constexpr int kNumberS1 = calc::kFirstStringVariable;

// `a` travels through #1 and `b` through #2. The doubles are compared exactly, which holds because
// the tests store whole numbers.
struct Row {
  std::string text;
  double a = 0;
  double b = 0;
  bool operator==(const Row&) const = default;
};

// The parameter is true for expanded memory. It exists in TEST_P bodies alone, so a TEST_F body
// must not call GetParam and calls use_ems directly when it needs pages.
class ListsTest : public test::ProcTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    reset_lists_state();
    support::reset_handles_state();
    install_list_handlers();
  }
  // The lists are reset first, while the emulation that may hold their pages is still on; the
  // handles are reset after it is off.
  void TearDown() override {
    reset_lists_state();
    support::disable_ems_emulation();
    support::reset_handles_state();
    ProcTest::TearDown();
  }

  // Has to run before a test defines or fills its list. The page tables must exist before access
  // is switched on.
  void use_ems() {
    support::enable_ems_emulation({.total_pages = 1024, .handles = 600});
    ASSERT_TRUE(init_list_page_tables());
    set_list_ems_access(true);
  }

  void run(CommandLine line) { execute_command_line(line); }
  static CommandLine list_command(int number, std::string text = {}, unsigned options = 0) {
    return test::cmd(number, std::move(text), 0, options);
  }
  // A line number given as a calculation.
  CommandLine at_line(int number, int n) { return list_command(number, compiled(std::to_string(n))); }
  static std::string compiled(std::string_view source) {
    std::string out;
    EXPECT_EQ(calc::compile_calculation(source, out).error, 0) << source;
    return out;
  }
  // A number given directly is carried in the field slot as -(value + 1), so list 3 becomes -4 and
  // 0 becomes -1, which stays distinct from the 0 that list_command passes for no field.
  static CommandLine plain_number(int number, int value, unsigned options = 0) {
    return test::cmd(number, {}, static_cast<std::int16_t>(-(value + 1)), options);
  }

  // Compiling rewrites the names in place, hence the copy; command 261 gets the compiled text.
  void define(const std::string& names) {
    std::string text = names;
    ASSERT_EQ(calc::compile_field_name_list(text), 0);
    run(list_command(261, text));
  }
  // The text has to pass through the working value, where the negative kAsText stores it into #S1.
  // The numbers are written straight into the state: index 0 is #1 and index 1 is #2.
  static void set_fields(const Row& r) {
    calc::working_value().set_text(r.text);
    calc::field_value(-calc::kAsText, calc::kSpecialFile, kNumberS1);
    calc::special_variables_state().numbers[0] = r.a;
    calc::special_variables_state().numbers[1] = r.b;
  }
  static Row fields() {
    calc::field_value(calc::kAsText, calc::kSpecialFile, kNumberS1);
    return {calc::working_value().full_text(), calc::special_variables_state().numbers[0],
            calc::special_variables_state().numbers[1]};
  }
  // Loads line n into the variables, so a test that wants its own values stored next must call
  // set_fields again after this.
  Row line_of_list(int n) {
    run(at_line(263, n));
    return fields();
  }
  const ListDescriptor& list() { return list_descriptor(current_list()); }

  // Fills the current list with rows through Add line to list.
  void fill(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      set_fields(r);
      run(list_command(265));
      ASSERT_TRUE(calc::procedure_flag());
    }
  }
  // A seed gives the same rows on each run. The ranges are small so that sort keys repeat: `a`
  // runs from 0 to 49, `b` from -500 to 499, and the text is one of nine words followed by a digit
  // from 0 to 6. Mixed case and a word of spaces exercise the upper-cased comparison.
  static std::vector<Row> random_rows(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows;
    static const char* words[] = {"apple", "Birch", "cedar", "Dune", "elm", "fig", "grape", "  ", "Zed"};
    for (int i = 0; i < n; ++i) {
      rows.push_back({std::string(words[rng() % 9]) + std::to_string(rng() % 7), static_cast<double>(rng() % 50),
                      static_cast<double>(rng() % 1000) - 500});
    }
    return rows;
  }
  std::vector<Row> all_lines() {
    std::vector<Row> out;
    for (int n = 1; n <= list().line_count; ++n) out.push_back(line_of_list(n));
    return out;
  }
};

// ---- Definition and storage ----

TEST_F(ListsTest, DefineListTakesEachFieldsTypeAndLengthAndWidthOneWithoutColumns) {
  define("#S1,#1,#2");
  const ListDescriptor& d = list();
  ASSERT_EQ(d.column_count, 3);
  EXPECT_EQ(d.columns[0].type, calc::kCharacter);
  // The second column starts where the first one ends, so the columns are packed with no gap.
  EXPECT_EQ(d.columns[1].offset, d.columns[0].length);
  EXPECT_EQ(d.width, d.columns[0].length + d.columns[1].length + d.columns[2].length);
  EXPECT_EQ(d.maximum_lines, kMaxListLineCount);
  run(list_command(261, ""));
  EXPECT_EQ(list().column_count, 0);
  EXPECT_EQ(list().width, 1);
}

TEST_F(ListsTest, DescriptorBytesRoundTrip) {
  define("#S1,#1");
  ListDescriptor d = list();
  d.line_count = 7;
  d.current_line = 3;
  // This value does not fit in 16 bits, so a reader that kept fewer would produce different bytes
  // in the comparison below.
  d.allocated = 0x12345;
  const std::vector<std::uint8_t> bytes = list_descriptor_bytes(d);
  ASSERT_EQ(bytes.size(), kListDescriptorBytes);
  const ListDescriptor back = list_descriptor_from_bytes(bytes);
  EXPECT_EQ(list_descriptor_bytes(back), bytes);
}

TEST_F(ListsTest, StoreGrowsInStepsOfFiveSpareLines) {
  define("#S1,#1,#2");
  const std::uint32_t w = list().width;
  fill({{"a", 1, 1}});
  EXPECT_EQ(list().allocated, (1 + 5) * w);
  fill(random_rows(5, 1));  // lines 2..6: the sixth needs (6 + 1) lines
  EXPECT_EQ(list().allocated, (6 + 1) * w + 5 * w);
}

// ---- The line commands, against a plain model ----

TEST_P(ListsTest, LineCommandsAgreeWithAModel) {
  if (GetParam()) use_ems();
  define("#S1,#1,#2");
  std::vector<Row> model = random_rows(40, 7);
  fill(model);
  if (GetParam()) {
    // Shows that the lines really are in pages; otherwise this run would repeat the one in global
    // memory.
    EXPECT_GT(list_page_count(current_list()), 0);
  }
  std::mt19937 rng(11);
  for (int step = 0; step < 300; ++step) {
    const int count = static_cast<int>(model.size());
    // Keeps n within the lines that exist, or 1 when the list is empty, so the empty case is
    // exercised by the same commands.
    const int n = count == 0 ? 1 : 1 + static_cast<int>(rng() % static_cast<unsigned>(count));
    // The step number makes each new row unique, so a line that lands in the wrong place shows up
    // in the comparison.
    const Row r{"r" + std::to_string(step), static_cast<double>(step), static_cast<double>(-step)};
    switch (rng() % 5) {
      case 0:
        set_fields(r);
        run(at_line(266, n));
        // Command 266 inserts before line n, so the new row takes number n and the old line n
        // moves down by one. In an empty list it becomes the first line.
        model.insert(model.begin() + (count == 0 ? 0 : n - 1), r);
        break;
      case 1:
        run(at_line(267, n));
        EXPECT_EQ(calc::procedure_flag(), count > 0);
        if (count > 0) model.erase(model.begin() + n - 1);
        break;
      case 2:
        set_fields(r);
        run(at_line(264, n));
        // Replacing a line of an empty list must not create one, so the model stays as it is.
        if (count > 0) model[static_cast<std::size_t>(n - 1)] = r;
        break;
      case 3:
        set_fields(r);
        run(list_command(265));
        model.push_back(r);
        break;
      default:
        if (count > 0) {
          EXPECT_EQ(line_of_list(n), model[static_cast<std::size_t>(n - 1)]) << step;
        }
        break;
    }
    // Checked at each step, and fatal, because once the counts differ the later line numbers would
    // mean different lines in the list and in the model.
    ASSERT_EQ(list().line_count, model.size()) << step;
  }
  EXPECT_EQ(all_lines(), model);
}

TEST_P(ListsTest, MissingLinesClearTheFieldsAndLineNumbersFollowTheCurrentLine) {
  if (GetParam()) use_ems();
  define("#S1,#1,#2");
  fill({{"one", 1, 2}, {"two", 3, 4}});
  set_fields({"x", 9, 9});
  run(at_line(263, 0));  // line 0 with no current line
  EXPECT_FALSE(calc::procedure_flag());
  EXPECT_EQ(fields(), (Row{"", 0, 0}));
  // The variables are filled with junk again because the previous load has just cleared them;
  // without this the second check would pass whatever the command did.
  set_fields({"x", 9, 9});
  run(at_line(263, 3));
  EXPECT_FALSE(calc::procedure_flag());
  EXPECT_EQ(fields(), (Row{"", 0, 0}));
  // Delete without a line number and no current line: nothing.
  run(list_command(267));
  EXPECT_FALSE(calc::procedure_flag());
  // Insert without a line number before the current line.
  list_descriptor(current_list()).current_line = 2;
  // The current line was set to 2 by hand, so the new row goes between "one" and "two".
  set_fields({"mid", 5, 5});
  run(list_command(266));
  EXPECT_EQ(all_lines(), (std::vector<Row>{{"one", 1, 2}, {"mid", 5, 5}, {"two", 3, 4}}));
  // A line number above the maximum names no line.
  run(at_line(264, 40000));
  EXPECT_FALSE(calc::procedure_flag());
}

TEST_F(ListsTest, ClearLineAndSetFinalLineNumberGiveEmptyValues) {
  define("#S1,#1,#2");
  fill({{"one", 1, 2}, {"two", 3, 4}});
  run(at_line(268, 1));
  EXPECT_TRUE(calc::procedure_flag());
  EXPECT_EQ(line_of_list(1), (Row{"", 0, 0}));
  run(list_command(278, compiled("5")));
  EXPECT_EQ(list().line_count, 5);
  EXPECT_EQ(line_of_list(5), (Row{"", 0, 0}));
  EXPECT_EQ(line_of_list(2), (Row{"two", 3, 4}));
  run(list_command(278, compiled("0")));
  EXPECT_EQ(list().line_count, 0);
  EXPECT_EQ(list().column_count, 3);
}

// ---- Limits and messages ----

TEST_F(ListsTest, LimitsGiveTheirMessages) {
  define("#S1");
  // One more than the 30000 lines a list may have.
  run(list_command(278, compiled("30001")));
  EXPECT_EQ(last_message(), "Set final line number command with an invalid line number");
  // There are eight lists, so 9 is refused, while 3 at the end of the test is accepted and becomes
  // the current list.
  run(plain_number(260, 9));
  EXPECT_EQ(last_message(), "List command with an invalid line number");
  run(plain_number(17, current_list()));
  EXPECT_EQ(last_message(), "Merge list or swap list command with the current list number");
  run(plain_number(260, 3));
  EXPECT_EQ(current_list(), 3);
}

TEST_F(ListsTest, AFullListRefusesTheNextLineQuietlyAndNoMemoryGives8132) {
  define("#S1,#1,#2");
  // Lowering the maximum by hand makes the list full after three lines. The refusal then shows in
  // the flag alone, with no message.
  list_descriptor(current_list()).maximum_lines = 3;
  fill(random_rows(3, 2));
  const std::size_t shown = message_count();
  run(list_command(265));
  EXPECT_FALSE(calc::procedure_flag());
  EXPECT_EQ(message_count(), shown);
  list_descriptor(current_list()).maximum_lines = kMaxListLineCount;
  // The limit equals what is already in use, so the next request for more memory fails. The first
  // appends may still fit in the spare lines, which is why the command is repeated until the list
  // has been cleared; the bound of 10 keeps a failing test from looping on.
  platform::set_allocation_limit(platform::bytes_allocated());
  for (int i = 0; i < 10 && list().line_count > 0; ++i) run(list_command(265));
  // Lifted before the checks, so that they can allocate again.
  platform::set_allocation_limit(std::nullopt);
  EXPECT_EQ(list().line_count, 0);  // the list was cleared
  EXPECT_EQ(last_message(), "Insufficient memory to expand a list");
}

TEST_F(ListsTest, TheThirtyThousandthLineGoesInAndTheNextDoesNot) {
  define("#1");
  // Reaches 29999 lines with one command, so that just the last permitted append and the first
  // refused one have to be run.
  run(list_command(278, compiled("29999")));
  run(list_command(265));
  EXPECT_TRUE(calc::procedure_flag());
  EXPECT_EQ(list().line_count, kMaxListLineCount);
  run(list_command(265));
  EXPECT_FALSE(calc::procedure_flag());
}

// ---- Expanded memory ----

TEST_F(ListsTest, PagesCoverTheSizeAndLinesCrossingAPageReadBack) {
  use_ems();
  define("#S1,#1,#2");  // a width that does not divide 16,384
  // A size of exactly 16,384 bytes, one full page, is given two pages.
  EXPECT_TRUE(init_paged_list(2, 16384));
  EXPECT_EQ(list_page_count(2), 2);
  clear_list(2, false);
  std::vector<Row> rows = random_rows(700, 5);
  fill(rows);
  EXPECT_GT(list_page_count(current_list()), 2);
  // No global memory is held while the lines are in pages. With a width that does not divide the
  // page size, some lines begin in one page and end in the next, and they must still read back
  // whole.
  EXPECT_EQ(list().store, 0);
  EXPECT_EQ(all_lines(), rows);
}

TEST_F(ListsTest, AListThatNeedsMoreThan253PagesMovesIntoGlobalMemory) {
  use_ems();
  define("#S1,#S2,#1,#2");
  run(list_command(278, compiled("1000")));
  ASSERT_GT(list_page_count(current_list()), 0);
  set_fields({"keep", 1, 2});
  run(at_line(264, 1000));
  // 29001 × 176 is 5,104,176 bytes, or 312 pages of 16,384. The emulation has 1024, so it is the
  // limit of 253 pages that forces the move and not a lack of pages.
  run(list_command(278, compiled("29000")));  // 29001 × 176 bytes is more than 253 pages
  EXPECT_EQ(list_page_count(current_list()), 0);
  EXPECT_NE(list().store, 0);
  // This line was written while the list was in pages, so reading it here shows that the move
  // copied the contents.
  EXPECT_EQ(line_of_list(1000), (Row{"keep", 1, 2}));
  EXPECT_EQ(support::ems_allocated_pages(), 1);  // only the page-map table is left
}

TEST_F(ListsTest, StoreErrorMessages) {
  // Of the codes tried, -2 alone gives the software message; -1 and a positive code both give the
  // hardware one.
  EXPECT_EQ(list_store_error_message(-2), z5::texts::kTextEmsSoftware);
  EXPECT_EQ(list_store_error_message(-1), z5::texts::kTextEmsHardware);
  EXPECT_EQ(list_store_error_message(85), z5::texts::kTextEmsHardware);
}

// ---- Sort, search and change over 30000 lines ----

TEST_P(ListsTest, SortSearchAndChangeThirtyThousandLines) {
  if (GetParam()) use_ems();
  define("#S1,#1,#2");
  std::vector<Row> rows = random_rows(kMaxListLineCount, 3);
  fill(rows);
  ASSERT_EQ(list().line_count, kMaxListLineCount);
  // Keys: #1 down, then #S1 up (upper-cased), then #2 up.
  z5::testing::test_services().lists.sort = [] {
    // The list takes its sort fields from this hook, which has nine slots; the six not filled stay
    // zeroed. The third member of a slot reverses the order and the fourth asks for an upper-cased
    // comparison.
    std::array<ListSortField, 9> f{};
    f[0] = {calc::kSpecialFile, 1, true, false};
    f[1] = {calc::kSpecialFile, kNumberS1, false, true};
    f[2] = {calc::kSpecialFile, 2, false, false};
    return f;
  };
  run(list_command(277));
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Negating `a` turns its descending order into an ascending one, so that a plain tuple
  // comparison gives the whole order: 49 becomes -49 and sorts before -48.
  auto key = [&](const Row& r) { return std::make_tuple(-r.a, upper(r.text), r.b); };
  std::vector<Row> sorted = all_lines();
  std::vector<std::tuple<double, std::string, double>> got, want;
  for (const Row& r : sorted) got.push_back(key(r));
  for (const Row& r : rows) want.push_back(key(r));
  std::sort(want.begin(), want.end());
  // Comparing the keys of all lines checks the order and also that no line was lost or doubled on
  // the way.
  EXPECT_EQ(got, want);

  // Search: the first line with #2 = 499 after the current line.
  calc::set_current_search_from_calculation(compiled("#2=499"));
  // With option 1 the search starts at the first line; without it, as further down, it goes on
  // after the current line.
  run(list_command(279, {}, 1));
  const auto it = std::find_if(sorted.begin(), sorted.end(), [](const Row& r) { return r.b == 499; });
  ASSERT_NE(it, sorted.end());
  ASSERT_TRUE(calc::procedure_flag());
  // The iterator distance counts from 0 and lines from 1, hence the addition.
  EXPECT_EQ(list().current_line, it - sorted.begin() + 1);
  EXPECT_EQ(fields().b, 499);
  // Change the found line and search again from it: the next one.
  set_fields({"changed", 1, 0});
  // No line number is given, so the change applies to the current line, the one the search has
  // just found.
  run(list_command(264));
  EXPECT_EQ(line_of_list(list().current_line), (Row{"changed", 1, 0}));
  const int changed = list().current_line;
  run(list_command(279));
  const auto next = std::find_if(sorted.begin() + changed, sorted.end(), [](const Row& r) { return r.b == 499; });
  EXPECT_EQ(calc::procedure_flag(), next != sorted.end());
  // A search that finds nothing puts the fields back.
  calc::set_current_search_from_calculation(compiled("#2=12345"));
  set_fields({"mine", 4, 4});
  // The values of #2 end at 499, so 12345 matches nothing. The search has to load lines into the
  // variables to test them, which is why it must restore them afterwards.
  run(list_command(279, {}, 1));
  EXPECT_FALSE(calc::procedure_flag());
  EXPECT_EQ(fields(), (Row{"mine", 4, 4}));
}

TEST_F(ListsTest, ShortListsSortByTheInsertionPassAlone) {
  define("#1,#2");
  for (int n : {1, 2, 10, 11}) {
    // Empties the list but keeps its columns, so each size starts from no lines.
    run(list_command(262));
    std::vector<Row> rows = random_rows(n, static_cast<unsigned>(n));
    // #S1 is not a column here, so loading a line leaves it alone. Storing empty texts makes the
    // rows read back equal to the expected ones.
    for (Row& r : rows) r.text.clear();
    fill(rows);
    run(list_command(277));
    std::vector<Row> got = all_lines();
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
    EXPECT_EQ(got, rows) << n;
  }
}

// ---- Merge, swap and reversal ----

TEST_F(ListsTest, MergeWithASearchAndSwap) {
  define("#S1,#1,#2");
  fill({{"a", 1, 10}, {"b", 2, 20}, {"c", 3, 30}});
  run(plain_number(260, 2));
  calc::set_current_search_from_calculation(compiled("#1>1"));
  // List 2 was given no columns of its own, yet its lines read back in full, so the merge with
  // these options brings over the definition as well. Row "a" fails #1>1 and is left out.
  run(plain_number(16, 1, 1 | 2));
  EXPECT_EQ(all_lines(), (std::vector<Row>{{"b", 2, 20}, {"c", 3, 30}}));
  run(plain_number(17, 1));
  // List 2 is still current but now holds the three original lines; list 1 has the two merged
  // ones.
  EXPECT_EQ(list().line_count, 3);
  run(plain_number(260, 1));
  EXPECT_EQ(list().line_count, 2);
}

TEST_F(ListsTest, ClearingInAReversibleLevelIsUndoneWithItsLines) {
  define("#S1,#1,#2");
  const std::vector<Row> rows = random_rows(50, 9);
  fill(rows);
  set_record_reverser([](const ReversalRecord& r) { reverse_list_record(r.kind, r.value_a, r.value_b, r.data); });
  push_procedure_level(1, 0);
  // Set before the command runs, since the undo below depends on the definition being changed
  // inside a reversible level.
  top_procedure_level().reversible = true;
  run(list_command(261, ""));
  EXPECT_EQ(list().column_count, 0);
  // Removing the level plays the saved records back through the reverser installed above, which
  // restores the columns and then allows the 50 lines to be compared.
  pop_procedure_stack(stack_depth());
  EXPECT_EQ(list().column_count, 3);
  EXPECT_EQ(all_lines(), rows);
}

// ---- Builds from names, and what the calculation language reads ----

TEST_F(ListsTest, BuildExportFormatListRedefinesWithS4AndTakesEveryText) {
  define("#1");
  run(list_command(9, {}, 1));
  ASSERT_EQ(list().column_count, 1);
  EXPECT_EQ(list().width, 20);
  std::vector<std::string> names;
  for (int n = 1; n <= list().line_count; ++n) {
    run(at_line(263, n));
    // The fourth string variable, #S4, which the command made the list's single column in place of
    // #1.
    calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + 3);
    names.push_back(calc::working_value().full_text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Dif", "Sylk", "dBase", "Lotus", "Delimited (commas)", "Delimited (tabs)",
                                             "One field per line", "Zelpa data transfer"}));
}

TEST_F(ListsTest, BuildReportListFillsOnlyTheColumnsTheListHas) {
  // Stands in for the application's formats. Names are supplied for kind 3 alone, so a request for
  // another kind would give an empty list.
  z5::testing::test_services().lists.formats = [](int kind, const auto& each) {
    if (kind != 3) return;
    each("SALES", "Sales by month");
    each("A_VERY_LONG_REPORT_NAME", "Long");
  };
  run(list_command(272, {}, 1));
  ASSERT_EQ(list().line_count, 2);
  run(at_line(263, 2));
  calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + 4);
  // The name column keeps 15 of the 23 characters.
  EXPECT_EQ(calc::working_value().full_text(), "A_VERY_LONG_REP");
  // A list without #S5 or #S1 still gets its lines, carrying its own column fields.
  define("#1");
  calc::special_variables_state().numbers[0] = 7;
  run(list_command(272));
  ASSERT_EQ(list().line_count, 2);
  // The 7 was in #1 before the build, and both lines were stored with it because the build sets no
  // value for that column.
  EXPECT_EQ(line_of_list(2).a, 7);
}

TEST_F(ListsTest, ListFunctionsReadColumnsFromTheLineAndTheSpecialVariablesSeeTheCurrentList) {
  define("#S1,#1,#2");
  fill({{"one", 1, 2}, {"two", 3, 4}});
  const calc::ListContext at2{current_list(), 2};
  EXPECT_EQ(calc::fetch_field_operand({calc::kSpecialFile, kNumberS1}, at2).text, "two");
  EXPECT_EQ(calc::fetch_field_operand({calc::kSpecialFile, 2}, at2).real, 4);
  EXPECT_EQ(calc::fetch_field_operand({calc::kSpecialFile, calc::kListLine}, at2).real, 2);
  list_descriptor(current_list()).current_line = 1;
  calc::field_value(calc::kAsNumber, calc::kSpecialFile, calc::kListCount);
  EXPECT_EQ(calc::working_value().real, 2);
  calc::field_value(calc::kAsNumber, calc::kSpecialFile, calc::kListLine);
  EXPECT_EQ(calc::working_value().real, 1);
}

// Applies to the TEST_P tests, which run once for each store and carry Memory or Ems at the end of
// their names.
INSTANTIATE_TEST_SUITE_P(Stores, ListsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Ems") : std::string("Memory"); });

}  // namespace
}  // namespace z5::proc
