// Searches installed from search formats and run by the record search over a stored file:
// each search, through every index and in both directions, yields exactly the records a plain
// filter over all records passes, in the index's order. Index 1 (record order) carries no
// search line, so it never jumps ahead: the field indexes, which do, are held against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/layout.h"
#include "core/datafile/find.h"
#include "core/datafile/search_hook.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "tests/core/datafile/fproc_fixture.h"
#include "tests/lang/calc/search_format_fixture.h"
#include "tests/support/test_services.h"

namespace z5::calc::search_table_test {
namespace {

using datafile::find_record;
using datafile::KeyMatch;
using datafile::SearchTest;
using datafile::kFindFound;
using datafile::kFindNotFound;
using datafile::kRecordClear;
using datafile::kRecordFirst;
using datafile::kRecordInsert;
using datafile::kRecordLast;
using datafile::kRecordNext;
using datafile::kRecordPrevious;

constexpr int kFile = 1;
// Fields F1 ... F5 and the indexes on them.
constexpr int kName = 1;    // Character 20, key 8          index 2
// An amount is stored with 2 decimals, so a search value of 2.505 lies between two stored values
// and matches no record, while 3 matches exactly 300 cents.
constexpr int kAmount = 2;  // Number, 2 decimals (a real)  index 3
constexpr int kCount = 3;   // Short number, 1 decimal      index 4
constexpr int kQty = 4;     // Integer                      index 5
constexpr int kCode = 5;    // Character 10                 index 6

// The test's own copy of one stored record, which the filters judge in place of the file. Amount
// and count are kept as scaled whole numbers, so a filter can ask for equality without floating
// point: 7.25 is cents == 725.
struct Goods {
  std::string name;
  int cents = 0;   // the amount × 100
  int tenths = 0;  // the count × 10
  int qty = 0;
  std::string code;
  // Known only after the insert, when add() fills it in; it ties a record met on a walk back to
  // its Goods.
  std::uint32_t sequence = 0;
};

// The division rounds to the same double as the decimal literal: -490 / 100.0 equals -4.9, so a
// record lying exactly on an inclusive bound passes the filter.
double amount(const Goods& g) { return g.cents / 100.0; }
double count(const Goods& g) { return g.tenths / 10.0; }

// A comparison of texts as the search makes it: c < 0 when the search value is below the
// field's; an empty value is below everything but another empty one, a prefix below its
// longer text.
int text_c(const std::string& value, const std::string& field) {
  // The case of two empty texts must come first, because either of the next two lines would
  // otherwise call them unequal.
  if (value.empty() && field.empty()) return 0;
  if (value.empty()) return -1;
  if (field.empty()) return 1;
  // The whole value is compared with the whole field, so "D" against "DORA" gives -1. A search for
  // at least "D" therefore takes DORA in, and one for at most "D" leaves it out.
  const int c = value.compare(0, std::string::npos, field);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
// find() places an empty text at position 0 of any string, so the first condition is what makes an
// empty search text match nothing.
bool contains(const std::string& s, const std::string& t) { return !t.empty() && s.find(t) != std::string::npos; }

// The search format lines and the search modes.
using namespace z5::calc::test;

using Filter = std::function<bool(const Goods&)>;

// One search and its independent answer: the lines go through the compiler and the stored format,
// while the filter states the same condition directly in C++ over a Goods.
struct SearchCase {
  const char* name;
  std::vector<Line> lines;
  Filter filter;
  // The default of -1 equals none of the walked indexes, so such a case checks the records found
  // but not how many were tested.
  int jumping_index = -1;  // an index through which the search must jump (tests far fewer records)
};

// add() stores a record and remembers it in goods_, install() makes a search current and counts
// its calls in tests_, and walk() returns the sequence numbers met through one index. The records
// must be added before the unfiltered orders are taken, and a search must be installed before a
// walk that asks for it.
class SearchTableTest : public datafile::test::FprocFixture {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    reset_calc();
    datafile::reset_find_state();
    datafile::test::FileSpec goods{"GOODS", 1, 0, {}, {}};
    // The rows stand in field-number order: the first is kName with length 20 and key length 8,
    // the second kAmount with 2 decimals, the third kCount with 1. Changing their order would
    // break the field constants above.
    goods.fields = {{0, 0, 20, true, 8}, {1, 2, 10, true, 0}, {10, 1, 8, true, 0}, {12, 0, 3, true, 0}, {0, 0, 10, true, 0}};
    use_formats({goods});
    open_data_file(200);
  }
  // The state is undone in the reverse order of SetUp, with the base fixture last.
  void TearDown() override {
    reset_calc();
    datafile::reset_find_state();
    FprocFixture::TearDown();
  }
  // These modules keep their state outside the fixture object, so it is cleared both before and
  // after a test; otherwise an installed search or a compiled text could carry over into the next
  // one.
  static void reset_calc() {
    reset_current_search_state();
    reset_compiler_state();
    reset_evaluator_state();
    reset_function_dispatch_state();
    reset_working_value_state();
    reset_special_variables_state();
  }

  // A field is written through the shared working value in three steps: describe the field, place
  // the value, then store it with the negated type code. The describing call comes first so that
  // the register is set up for this field when the value goes in.
  static void set_number(int field, double v) {
    field_value(kDescribeOnly, kFile, field);
    working_value().real = v;
    field_value(-kOwnType, kFile, field);
  }
  static void set_text(int field, const std::string& t) {
    field_value(kDescribeOnly, kFile, field);
    working_value().set_text(t);
    field_value(-kOwnType, kFile, field);
  }

  // The record is cleared first so that nothing of the previous one remains, and it joins goods_
  // only after the insert succeeded. goods_ thus holds exactly the records that the file accepted.
  void add(Goods g) {
    ASSERT_EQ(op(kRecordClear), 0);
    set_text(kName, g.name);
    set_number(kAmount, amount(g));
    set_number(kCount, count(g));
    set_number(kQty, g.qty);
    set_text(kCode, g.code);
    datafile::file_entry(kFile).changed = true;
    ASSERT_EQ(op(kRecordInsert), 0);
    // The sequence is read straight after the insert, while the new record is still the current
    // one.
    g.sequence = current_sequence();
    goods_.push_back(g);
  }

  // A few hundred records: names that repeat, share their first 8 characters or are empty;
  // negative amounts; counts and quantities at both ends of their ranges.
  void fill() {
    // Three of the names share the 8-character key ABCDEFGH, so index 2 cannot tell them apart and
    // the search has to look at the full field. BERTHA is there to be left out by a search for
    // names equal to BERT. The list has 13 entries, the same number as the modulus used to pick
    // from it.
    static const char* const names[] = {"ANNA", "BERT", "CARL", "DORA", "EMIL", "", "ABCDEFGHIJ", "ABCDEFGHAA",
                                        "ABCDEFGH", "BERTHA", "ZOE", "DORIS", "FRIDA"};
    // A fixed start value gives the same records on every run. The draws come from one sequence,
    // so adding or removing a call to next() changes all the values after it.
    std::uint32_t x = 12345;
    auto next = [&x] {
      // Unsigned arithmetic wraps by definition, which serves as the modulus of this generator.
      // The shift drops the lowest 8 bits, because in a generator with a power-of-two modulus
      // these repeat after short periods.
      x = x * 1103515245u + 12345u;
      return (x >> 8) & 0xFFFF;
    };
    for (int i = 0; i < 400; ++i) {
      Goods g;
      g.name = names[next() % 13];
      // The cast comes before the subtraction: next() gives an unsigned number, and 0 - 500 would
      // wrap to a huge value instead of giving -500.
      g.cents = static_cast<int>(next() % 2001) - 500;  // -5.00 ... 15.00
      g.tenths = static_cast<int>(next() % 301) - 100;  // -10.0 ... 20.0
      // Records 0, 50, ... 350 get 255, eight in all, and the others 0 to 19. The gap between lets
      // the search for at least 254 show a jump to the top of the index.
      g.qty = i % 50 == 0 ? 255 : static_cast<int>(next() % 20);
      // The number always has four digits, from 1000 to 1899, so the text order of the codes is
      // also their numeric order.
      g.code = "C" + std::to_string(1000 + next() % 900);
      add(g);
    }
  }

  const Goods& goods_of(std::uint32_t sequence) const {
    for (const Goods& g : goods_) {
      if (g.sequence == sequence) return g;
    }
    // A reference has to be returned even after the failure is reported, so the first record
    // stands in; goods_ must not be empty here.
    ADD_FAILURE() << "record " << sequence << " is not one of the test's";
    return goods_.front();
  }

  void install(const std::vector<Line>& lines) {
    // The lines take the whole path of a stored search, from source text through the compiler and
    // the format image, before they become the current search.
    const std::vector<std::uint8_t> img = test::format_of(lines, kFile).bytes();
    ASSERT_TRUE(set_current_search_from_format(img));
    // The same search, counting the records it is asked about.
    z5::testing::install_fake_record_search({[this] {
                                               // The count goes up once for each call, whether the
                                               // record passes or not, so after a walk tests_ tells
                                               // how many records were tested and not how many were
                                               // found. The lambda keeps a pointer to the fixture
                                               // and must not be called after the test has ended.
                                               ++tests_;
                                               return test_current_search();
                                             },
                                             [] { return current_search_block(); }});
  }

  // The records from the first (or last) on, as the search yields them.
  std::vector<std::uint32_t> walk(int index, bool search, bool backward) {
    std::vector<std::uint32_t> seen;
    int r = find_record(backward ? kRecordLast : kRecordFirst, KeyMatch::kAny, search ? SearchTest::kInstalled : SearchTest::kNone, kFile, index);
    // The size limit ends a walk that goes round in circles: with 400 records it stops at 401
    // entries, and r is then still kFindFound, which the check after the loop reports.
    while (r == kFindFound && seen.size() <= goods_.size()) {
      seen.push_back(current_sequence());
      // Each step goes on from the record found before it, so nothing in the loop may move the
      // file's position.
      r = find_record(backward ? kRecordPrevious : kRecordNext, KeyMatch::kAny, search ? SearchTest::kInstalled : SearchTest::kNone, kFile, index);
    }
    EXPECT_EQ(r, kFindNotFound);
    // Running off either end has to leave no current record behind, not the last one that was
    // found.
    EXPECT_TRUE(datafile::file_entry(kFile).current.empty());
    return seen;
  }

  std::vector<Goods> goods_;
  // Set back to 0 before each forward walk, since it would otherwise add up over the indexes and
  // cases.
  int tests_ = 0;
};

TEST_F(SearchTableTest, EverySearchYieldsTheFilteredRecordsInIndexOrderWithAndWithoutJumps) {
  fill();
  // Each index's order, walked without a search.
  std::vector<std::vector<std::uint32_t>> order(7);
  // The vector has seven places so that an index number can be used directly as the position;
  // place 0 stays empty.
  for (int index : {1, 2, 3, 4, 5, 6}) order[static_cast<std::size_t>(index)] = walk(index, false, false);
  // The expected lists are built from these walks, so a record missing here would be missing on
  // both sides of the comparison. The record order is therefore first held against the number of
  // records inserted.
  ASSERT_EQ(order[1].size(), goods_.size());

  // Within a group, equal lines on one field are alternatives, a lower and an upper bound apply
  // together, and lines on different fields must all hold. Groups join from left to right: in "G1
  // OR G2 AND G3" an EMIL with a positive count fails, as G3 applies to both names and amounts.
  // Past the key length, bounds ABCDEFGHB to ABCDEFGHZ admit ABCDEFGHIJ but neither ABCDEFGHAA nor
  // the shorter ABCDEFGH. The last member names an index only where one is expected to skip a
  // large part of the file.
  const std::vector<SearchCase> cases = {
      // Text lines on NAME (key 8 of 20 characters).
      {"name =", {cmp(kSearchEqual, kName, "BERT")}, [](const Goods& g) { return g.name == "BERT"; }, 2},
      {"name = or =",
       {cmp(kSearchEqual, kName, "DORA"), cmp(kSearchEqual, kName, "BERT")},
       [](const Goods& g) { return g.name == "BERT" || g.name == "DORA"; }, 2},
      {"name >=", {cmp(kSearchAtLeast, kName, "D")}, [](const Goods& g) { return text_c("D", g.name) <= 0; }, 2},
      {"name <=", {cmp(kSearchAtMost, kName, "CARL")}, [](const Goods& g) { return text_c("CARL", g.name) >= 0; }},
      {"name between",
       {cmp(kSearchAtLeast, kName, "B"), cmp(kSearchAtMost, kName, "D")},
       [](const Goods& g) { return text_c("B", g.name) <= 0 && text_c("D", g.name) >= 0; }, 2},
      {"name past the key length",
       {cmp(kSearchAtLeast, kName, "ABCDEFGHB"), cmp(kSearchAtMost, kName, "ABCDEFGHZ")},
       [](const Goods& g) { return text_c("ABCDEFGHB", g.name) <= 0 && text_c("ABCDEFGHZ", g.name) >= 0; }},
      {"name = a long value", {cmp(kSearchEqual, kName, "ABCDEFGHAA")}, [](const Goods& g) { return g.name == "ABCDEFGHAA"; }},
      {"name = not stored", {cmp(kSearchEqual, kName, "BOB")}, [](const Goods&) { return false; }, 2},
      {"name >= above all", {cmp(kSearchAtLeast, kName, "ZZ")}, [](const Goods&) { return false; }, 2},
      {"name <= below the first key", {cmp(kSearchAtMost, kName, "0")}, [](const Goods& g) { return g.name.empty(); }, 2},
      {"name empty >= passes all", {cmp(kSearchAtLeast, kName, "")}, [](const Goods&) { return true; }},
      {"name <>", {cmp(kSearchNotEqual, kName, "BERT")}, [](const Goods& g) { return g.name != "BERT"; }},
      {"name contains", {cmp(kSearchContains, kName, "OR")}, [](const Goods& g) { return contains(g.name, "OR"); }},
      {"name begins with", {cmp(kSearchBeginsWith, kName, "BE")}, [](const Goods& g) { return g.name.rfind("BE", 0) == 0 && !g.name.empty(); }},
      {"name = with begins with",
       {cmp(kSearchEqual, kName, "ZOE"), cmp(kSearchBeginsWith, kName, "DOR")},
       [](const Goods& g) { return g.name == "ZOE" || g.name.rfind("DOR", 0) == 0; }},
      // Numbers: a real of 2 decimals, a short number of 1, an integer.
      {"amount >=", {cmp(kSearchAtLeast, kAmount, "12.5")}, [](const Goods& g) { return amount(g) >= 12.5; }, 3},
      {"amount <= negative", {cmp(kSearchAtMost, kAmount, "-4.9")}, [](const Goods& g) { return amount(g) <= -4.9; }, 3},
      {"amount =", {cmp(kSearchEqual, kAmount, "3")}, [](const Goods& g) { return g.cents == 300; }, 3},
      {"amount = or =",
       {cmp(kSearchEqual, kAmount, "7.25"), cmp(kSearchEqual, kAmount, "0.1")},
       [](const Goods& g) { return g.cents == 725 || g.cents == 10; }, 3},
      {"amount between",
       {cmp(kSearchAtLeast, kAmount, "1"), cmp(kSearchAtMost, kAmount, "1.5")},
       [](const Goods& g) { return g.cents >= 100 && g.cents <= 150; }, 3},
      {"amount = between stored values", {cmp(kSearchEqual, kAmount, "2.505")}, [](const Goods&) { return false; }, 3},
      {"amount >= above all", {cmp(kSearchAtLeast, kAmount, "100")}, [](const Goods&) { return false; }, 3},
      {"amount <= below all", {cmp(kSearchAtMost, kAmount, "-100")}, [](const Goods&) { return false; }, 3},
      {"amount <>", {cmp(kSearchNotEqual, kAmount, "0")}, [](const Goods& g) { return g.cents != 0; }},
      {"amount bound from a calculation", {cmp(kSearchAtLeast, kAmount, "[7*2]")}, [](const Goods& g) { return g.cents >= 1400; }, 3},
      {"count =", {cmp(kSearchEqual, kCount, "5.5")}, [](const Goods& g) { return g.tenths == 55; }, 4},
      {"count between",
       {cmp(kSearchAtLeast, kCount, "-0.3"), cmp(kSearchAtMost, kCount, "0.2")},
       [](const Goods& g) { return g.tenths >= -3 && g.tenths <= 2; }, 4},
      {"count >= above all", {cmp(kSearchAtLeast, kCount, "5000")}, [](const Goods&) { return false; }, 4},
      {"qty =", {cmp(kSearchEqual, kQty, "7")}, [](const Goods& g) { return g.qty == 7; }, 5},
      {"qty = or = at the top",
       {cmp(kSearchEqual, kQty, "3"), cmp(kSearchEqual, kQty, "255")},
       [](const Goods& g) { return g.qty == 3 || g.qty == 255; }, 5},
      {"qty <=", {cmp(kSearchAtMost, kQty, "1")}, [](const Goods& g) { return g.qty <= 1; }, 5},
      {"qty >= 254", {cmp(kSearchAtLeast, kQty, "254")}, [](const Goods& g) { return g.qty >= 254; }, 5},
      {"code =", {cmp(kSearchEqual, kCode, "C1500")}, [](const Goods& g) { return g.code == "C1500"; }, 6},
      // Several fields in one group, calculations, AND and OR.
      {"two fields",
       {cmp(kSearchAtLeast, kName, "C"), cmp(kSearchAtMost, kAmount, "2")},
       [](const Goods& g) { return text_c("C", g.name) <= 0 && amount(g) <= 2; }},
      {"calculation", {calc("F2>F3")}, [](const Goods& g) { return amount(g) > count(g); }},
      {"calculation 0", {calc("0")}, [](const Goods&) { return false; }},
      {"field and calculation",
       {cmp(kSearchEqual, kQty, "4"), calc("F2<0")},
       [](const Goods& g) { return g.qty == 4 && g.cents < 0; }, 5},
      {"AND",
       {cmp(kSearchEqual, kName, "ANNA"), sep(kSearchAnd), cmp(kSearchAtLeast, kAmount, "10")},
       [](const Goods& g) { return g.name == "ANNA" && g.cents >= 1000; }, 3},
      {"OR",
       {cmp(kSearchEqual, kName, "ZOE"), sep(kSearchOr), cmp(kSearchAtMost, kQty, "0")},
       [](const Goods& g) { return g.name == "ZOE" || g.qty <= 0; }},
      {"G1 OR G2 AND G3",
       {cmp(kSearchEqual, kName, "EMIL"), sep(kSearchOr), cmp(kSearchAtLeast, kAmount, "14"), sep(kSearchAnd),
        cmp(kSearchAtMost, kCount, "0")},
       [](const Goods& g) { return (g.name == "EMIL" || g.cents >= 1400) && g.tenths <= 0; }},
      {"OR of nothing", {cmp(kSearchEqual, kName, "BOB"), sep(kSearchOr), cmp(kSearchAtLeast, kQty, "256")}, [](const Goods&) { return false; }},
  };

  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.lines);
    // Index 0 is held against the order of index 1, which is why the lookup below replaces 0 by 1.
    for (int index : {0, 2, 3, 4, 5, 6}) {
      SCOPED_TRACE("index " + std::to_string(index));
      std::vector<std::uint32_t> expected;
      // Filtering the unfiltered walk keeps its order, so the expected list needs no sorting and
      // also fixes the order of records with equal keys.
      for (const std::uint32_t s : order[static_cast<std::size_t>(index == 0 ? 1 : index)]) {
        if (c.filter(goods_of(s))) expected.push_back(s);
      }
      tests_ = 0;
      EXPECT_EQ(walk(index, true, false), expected);
      // The count is read before the backward walk adds to it. With 400 records, fewer than 200
      // may have been tested.
      if (index == c.jumping_index) {
        // Straight to the values asked for: the records below them are never tested.
        EXPECT_LT(tests_, static_cast<int>(goods_.size()) / 2) << "no jump ahead";
      }
      // The backward walk must be the exact mirror of the forward one, including records whose
      // keys are equal.
      std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(walk(index, true, true), expected);
    }
  }
}

}  // namespace
}  // namespace z5::calc::search_table_test
