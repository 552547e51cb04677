// The current search: search formats and calculations installed and tested against records
// held in a memory-only file, each search compared with a plain filter over the same records.
#include "lang/calc/current_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/layout.h"
#include "core/datafile/search_hook.h"
#include "platform/ui/msgbox.h"
#include "tests/lang/calc/calc_fixture.h"
#include "tests/lang/calc/search_format_fixture.h"
#include "tests/support/test_services.h"

namespace z5::calc::test {
namespace {

// Mirrors four STOCK fields as plain values, so that a filter can judge a record without the
// search code.
struct Record {
  int count;
  double price;
  std::string title;
  bool done;
};

// Results are lists of indexes into this table. Records 4 and 9 share count 5 but not the price,
// so a calculation added to a field line has something to decide, and the lower-case banana split
// shows whether matching respects case.
const std::vector<Record> kRecords = {
    {0, 0.00, "", false},          {1, 1.50, "Apple", true},      {2, 2.50, "Banana", false},
    {3, 3.00, "Cherry", true},     {5, 4.25, "banana split", false}, {6, 9.99, "Bandana", true},
    {7, 7.00, "Apricot", false},   {9, 12.50, "Chestnut", true},  {12, 0.50, "Date", false},
    {5, 5.00, "Cantaloupe", true},
};

using Filter = std::function<bool(const Record&)>;

// std::string finds an empty text at position 0, so the test for empty is what makes it match
// nothing, as the search does.
bool contains(const std::string& s, const std::string& t) { return !t.empty() && s.find(t) != std::string::npos; }
bool begins(const std::string& s, const std::string& t) { return !t.empty() && s.rfind(t, 0) == 0; }

class CurrentSearchTest : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    // The installed search and the message box state outlive a test, so both are reset before and
    // after each one.
    reset_current_search_state();
    platform::reset_msgbox_state();
  }
  void TearDown() override {
    reset_current_search_state();
    platform::reset_msgbox_state();
    CalcTest::TearDown();
  }

  // Puts one record into the current field values of file 1, which is where the search reads them.
  // DONE has no helper in the fixture, so its three steps are written out: describe the field,
  // change the working value, store it back.
  void load(const Record& r) {
    set_number(1, kCount, r.count);
    set_number(1, kPrice, r.price);
    set_text(1, kTitle, r.title);
    field_value(kDescribeOnly, 1, kDone);
    working_value().boolean = r.done ? kBooleanYes : kBooleanNo;
    field_value(-kOwnType, 1, kDone);
  }

  // Indexes of the records that pass the installed search.
  std::vector<int> passing() {
    std::vector<int> out;
    for (std::size_t i = 0; i < kRecords.size(); ++i) {
      load(kRecords[i]);
      if (test_current_search()) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  static std::vector<int> filtered(const Filter& f) {
    std::vector<int> out;
    for (std::size_t i = 0; i < kRecords.size(); ++i) {
      if (f(kRecords[i])) out.push_back(static_cast<int>(i));
    }
    return out;
  }
};

// One search given twice, as format lines and as a predicate that must pass the same records.
struct SearchCase {
  const char* name;
  std::vector<Line> lines;
  Filter filter;
};

TEST_F(CurrentSearchTest, SearchesPassTheSameRecordsAsPlainFilters) {
  // Within a group, a lower and an upper bound on one field must both hold, while several equals,
  // contains or begins lines on one field are alternatives; lines on different fields and
  // calculations must all hold. Separators join the groups strictly left to right. G1 OR G2 AND G3
  // shows it with record 1, Apple with count 1: it passes the OR but lacks "an", so it fails,
  // while an AND taken first would let it through.
  const std::vector<SearchCase> cases = {
      {">=", {cmp(kSearchAtLeast, kCount, "5")}, [](const Record& r) { return r.count >= 5; }},
      {"<=", {cmp(kSearchAtMost, kCount, "5")}, [](const Record& r) { return r.count <= 5; }},
      {"<>", {cmp(kSearchNotEqual, kCount, "5")}, [](const Record& r) { return r.count != 5; }},
      {"=", {cmp(kSearchEqual, kCount, "5")}, [](const Record& r) { return r.count == 5; }},
      {"bounds 5 to 7",
       {cmp(kSearchAtLeast, kCount, "5"), cmp(kSearchAtMost, kCount, "7")},
       [](const Record& r) { return r.count >= 5 && r.count <= 7; }},
      {"= 5 or = 7",
       {cmp(kSearchEqual, kCount, "5"), cmp(kSearchEqual, kCount, "7")},
       [](const Record& r) { return r.count == 5 || r.count == 7; }},
      {"decimals", {cmp(kSearchAtLeast, kPrice, "2.5")}, [](const Record& r) { return r.price >= 2.5; }},
      {"value with a calculation", {cmp(kSearchAtLeast, kCount, "[2+3]")}, [](const Record& r) { return r.count >= 5; }},
      {"text =", {cmp(kSearchEqual, kTitle, "Banana")}, [](const Record& r) { return r.title == "Banana"; }},
      {"text >=", {cmp(kSearchAtLeast, kTitle, "C")}, [](const Record& r) { return r.title >= "C"; }},
      {"text <= prefix", {cmp(kSearchAtMost, kTitle, "Ban")}, [](const Record& r) { return r.title <= "Ban"; }},
      {"text <>", {cmp(kSearchNotEqual, kTitle, "Date")}, [](const Record& r) { return r.title != "Date"; }},
      {"contains", {cmp(kSearchContains, kTitle, "an")}, [](const Record& r) { return contains(r.title, "an"); }},
      {"begins with", {cmp(kSearchBeginsWith, kTitle, "Ba")}, [](const Record& r) { return begins(r.title, "Ba"); }},
      {"contains or begins",
       {cmp(kSearchContains, kTitle, "err"), cmp(kSearchBeginsWith, kTitle, "Ap")},
       [](const Record& r) { return contains(r.title, "err") || begins(r.title, "Ap"); }},
      {"begins with a bracket value",
       {cmp(kSearchBeginsWith, kTitle, "[\"Ch\"]")},
       [](const Record& r) { return begins(r.title, "Ch"); }},
      {"contains nothing", {cmp(kSearchContains, kTitle, "")}, [](const Record&) { return false; }},
      {"empty >= passes all", {cmp(kSearchAtLeast, kTitle, "")}, [](const Record&) { return true; }},
      {"empty <= passes empty", {cmp(kSearchAtMost, kTitle, "")}, [](const Record& r) { return r.title.empty(); }},
      {"boolean =", {cmp(kSearchEqual, kDone, "YES")}, [](const Record& r) { return r.done; }},
      {"calculation", {calc("COUNT>PRICE")}, [](const Record& r) { return r.count > r.price; }},
      {"calculation 0 fails", {calc("0")}, [](const Record&) { return false; }},
      {"calculation after a field",
       {cmp(kSearchEqual, kCount, "5"), calc("PRICE>4.5")},
       [](const Record& r) { return r.count == 5 && r.price > 4.5; }},
      {"nothing matches", {cmp(kSearchAtLeast, kCount, "100")}, [](const Record&) { return false; }},
      {"empty range", {cmp(kSearchAtLeast, kCount, "8"), cmp(kSearchAtMost, kCount, "6")}, [](const Record&) { return false; }},
      {"AND",
       {cmp(kSearchAtLeast, kCount, "5"), sep(kSearchAnd), cmp(kSearchContains, kTitle, "a")},
       [](const Record& r) { return r.count >= 5 && contains(r.title, "a"); }},
      {"OR",
       {cmp(kSearchAtMost, kCount, "1"), sep(kSearchOr), cmp(kSearchBeginsWith, kTitle, "Ch")},
       [](const Record& r) { return r.count <= 1 || begins(r.title, "Ch"); }},
      {"G1 OR G2 AND G3, left to right",
       {cmp(kSearchEqual, kCount, "1"), sep(kSearchOr), cmp(kSearchEqual, kCount, "2"), sep(kSearchAnd),
        cmp(kSearchContains, kTitle, "an")},
       [](const Record& r) { return (r.count == 1 || r.count == 2) && contains(r.title, "an"); }},
      {"G1 AND G2 OR G3",
       {cmp(kSearchAtLeast, kCount, "5"), sep(kSearchAnd), cmp(kSearchContains, kTitle, "an"), sep(kSearchOr),
        cmp(kSearchEqual, kTitle, "Date")},
       [](const Record& r) { return (r.count >= 5 && contains(r.title, "an")) || r.title == "Date"; }},
      {"lines out of order within a group",
       {cmp(kSearchAtMost, kCount, "7"), cmp(kSearchContains, kTitle, "an"), calc("PRICE<9"),
        cmp(kSearchAtLeast, kCount, "2")},
       [](const Record& r) { return r.count >= 2 && r.count <= 7 && contains(r.title, "an") && r.price < 9; }},
      {"an empty line and its text drop out",
       {cmp(kSearchEqual, 0, "ignored"), cmp(kSearchBeginsWith, kTitle, "Ba")},
       [](const Record& r) { return begins(r.title, "Ba"); }},
  };
  for (const SearchCase& c : cases) {
    // Each install replaces the search of the case before, so no reset is needed between them.
    ASSERT_TRUE(set_current_search_from_format(format_of(c.lines).bytes())) << c.name;
    EXPECT_EQ(passing(), filtered(c.filter)) << c.name;
  }
}

TEST_F(CurrentSearchTest, NoSearchPassesEveryRecordThroughTheHook) {
  EXPECT_TRUE(test_current_search());
  EXPECT_TRUE(datafile::current_records_pass_search());
  set_current_search_from_format(format_of({cmp(kSearchAtLeast, kCount, "5")}).bytes());
  load(kRecords[1]);
  EXPECT_FALSE(datafile::current_records_pass_search());
  load(kRecords[5]);
  EXPECT_TRUE(datafile::current_records_pass_search());
  free_current_search();
  load(kRecords[1]);
  EXPECT_TRUE(datafile::current_records_pass_search());
  EXPECT_TRUE(datafile::installed_search_block().empty());
}

TEST_F(CurrentSearchTest, CalculationSearchIsOneLineWithItsValueAt34) {
  const std::string c = compile("COUNT=3|TITLE='Date'");
  set_current_search_from_calculation(c);
  const auto block = current_search_block();
  ASSERT_EQ(block.size(), kCurrentSearchFirstSize);
  EXPECT_EQ(datafile::search_line_count(block), 1);
  const SearchLine line = *datafile::search_line(block, 0);
  EXPECT_EQ(line.mode, kSearchCalculation);
  EXPECT_EQ(line.place, kCalculationSearchValue);
  // The value lies after 26 bytes of header and one line of 8 bytes, 26 + 8 = 34, and begins with
  // its length byte.
  EXPECT_EQ(std::size_t{block[34]}, c.size());
  EXPECT_EQ(passing(), filtered([](const Record& r) { return r.count == 3 || r.title == "Date"; }));
}

TEST_F(CurrentSearchTest, InstalledValuesTakeTheFieldsForm) {
  // Must come before the install, which reads TITLE while it expands x[TITLE].
  set_text(1, kTitle, "Kiwi");
  ASSERT_TRUE(set_current_search_from_format(format_of({cmp(kSearchEqual, kCount, "[3*4]"),
                                                        cmp(kSearchContains, kTitle, "x[TITLE]"),
                                                        cmp(kSearchEqual, kDone, "YES")})
                                                 .bytes()));
  const auto block = current_search_block();
  ASSERT_EQ(datafile::search_line_count(block), 3);
  // Sorted by field: COUNT (2), TITLE (3), DONE (5).
  const SearchLine number = *datafile::search_line(block, 0);
  EXPECT_EQ(number.field, kCount);
  EXPECT_TRUE(number.numeric());
  const auto v = datafile::search_value(block, number);
  ASSERT_EQ(v.size(), 8u);
  double x = 0;
  // A number is held as the 8 bytes of a double, already evaluated from [3*4]; it is copied out
  // because the bytes need not be aligned.
  std::memcpy(&x, v.data(), 8);
  EXPECT_EQ(x, 12);
  const SearchLine text = *datafile::search_line(block, 1);
  EXPECT_FALSE(text.numeric());
  const auto t = datafile::search_value(block, text);
  EXPECT_EQ(std::string(t.begin(), t.end()), "xKiwi");  // expanded when installed
  const SearchLine boolean = *datafile::search_line(block, 2);
  const auto b = datafile::search_value(block, boolean);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], kBooleanYes);
  // Values lie behind the 50 lines.
  EXPECT_GE(number.place, kCurrentSearchFirstSize);
}

TEST_F(CurrentSearchTest, NormalizeDropsEmptyLinesWithTheirTextsAndSortsEachGroup) {
  // Texts: "A" at 1, "BB" at 3, "CCC" at 6.
  std::vector<std::uint8_t> texts = {0, 1, 'A', 2, 'B', 'B', 3, 'C', 'C', 'C'};
  // The last member of a line is the place of its text, counted from the start of texts, with 0
  // for no text; that is why the texts begin with an unused byte.
  std::vector<SearchLine> lines = {
      {0, 0, kSearchCalculation, 0, 6},  // calculation: sorts last in its group
      {1, 3, kSearchEqual, 0, 0},
      {0, 0, kSearchEqual, 0, 3},        // no field: empty, its text "BB" goes
      {1, 2, kSearchAtMost, 0, 1},
      {1, 2, kSearchAtLeast, 0, 0},
      {0, 0, kSearchOr, 0, 0},
      {1, 3, kSearchContains, 0, 0},
      {1, 1, kSearchContains, 0, 0},
      {0, 0, 0, 0, 0},                   // empty
  };
  normalize_search_lines(lines, &texts);
  // BB took three bytes with its length, so CCC moves from 6 to 3 and the line that names it must
  // follow.
  EXPECT_EQ(texts, (std::vector<std::uint8_t>{0, 1, 'A', 3, 'C', 'C', 'C'}));
  // Sorting stays within a group: the OR keeps its place between them. On one field the lower
  // bound comes before the upper one, and the calculation comes last although it stood first.
  const std::vector<SearchLine> expected = {
      {1, 2, kSearchAtLeast, 0, 0}, {1, 2, kSearchAtMost, 0, 1}, {1, 3, kSearchEqual, 0, 0},
      {0, 0, kSearchCalculation, 0, 3}, {0, 0, kSearchOr, 0, 0}, {1, 1, kSearchContains, 0, 0},
      {1, 3, kSearchContains, 0, 0},
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(CurrentSearchTest, DamagedSearchFormatsAreRefusedWithAMessage) {
  const FormatImage good = format_of({cmp(kSearchAtLeast, kCount, "5"), cmp(kSearchContains, kTitle, "an")});
  // Proves the undamaged format installs, so that the refusals of its altered copies below are due
  // to the damage.
  ASSERT_TRUE(set_current_search_from_format(good.bytes()));

  std::vector<std::vector<std::uint8_t>> bad;
  {
    FormatImage f;
    const std::string t = "1";
    for (int i = 0; i < 51; ++i) f.add(1, kCount, kSearchAtLeast, &t);
    bad.push_back(f.bytes());  // 51 lines
  }
  bad.push_back(good.bytes(40));  // a count beyond the lines the format holds
  {
    auto img = good.bytes();
    img[26 + 8 + 4] = 200;  // the second line's text lies beyond part 1
    bad.push_back(img);
  }
  {
    auto img = good.bytes();
    // The last text is "an", a length byte and two characters, so its length is the third byte
    // from the end.
    img[img.size() - 3] = 250;  // the last text's length runs past part 1
    bad.push_back(img);
  }
  {
    auto img = good.bytes();
    // Takes away the two characters of "an" but leaves the length byte that announces them.
    img.resize(img.size() - 2);  // part 1 is cut short
    bad.push_back(img);
  }
  {
    auto img = good.bytes();
    img[appfile::kHdrKind] = appfile::kKindReport;
    bad.push_back(img);
  }
  bad.push_back(std::vector<std::uint8_t>(10, 0));
  for (std::size_t i = 0; i < bad.size(); ++i) {
    platform::clear_message_box_log();
    // A good search is installed before each attempt, so the later check shows that a refusal also
    // removes the search that was there.
    ASSERT_TRUE(set_current_search_from_format(good.bytes()));
    EXPECT_FALSE(set_current_search_from_format(bad[i])) << "case " << i;
    EXPECT_FALSE(current_search_installed()) << "case " << i;
    // The log was cleared at the top of the loop, so this counts the messages of this refusal
    // alone.
    ASSERT_EQ(platform::message_box_log().size(), 1u) << "case " << i;
    EXPECT_NE(platform::message_box_log()[0].text.find("bad information pointer"), std::string::npos);
  }
}

TEST_F(CurrentSearchTest, InstallingFromTheCurrentSearchFormatLeavesTheFormatAlone) {
  // The line without a field has to be dropped during the install, so an install that worked on
  // the caller's bytes would change the image.
  const FormatImage f = format_of({cmp(kSearchEqual, 0, "gone"), cmp(kSearchAtMost, kCount, "2")});
  const std::vector<std::uint8_t> image = f.bytes();
  const std::vector<std::uint8_t> before = image;
  ASSERT_TRUE(set_current_search_from_format(image));
  EXPECT_EQ(image, before);
  EXPECT_EQ(passing(), filtered([](const Record& r) { return r.count <= 2; }));

  // Without a current search format nothing is installed.
  EXPECT_FALSE(set_current_search());
  EXPECT_FALSE(current_search_installed());
}

// The search format stored in the application file, named by the current-format table.
class StoredSearchFormatTest : public ValuesTest {};

TEST_F(StoredSearchFormatTest, InstallsTheCurrentSearchFormatFromTheApplicationFile) {
  // StoredSearchFormatTest adds no SetUp of its own, so the test clears the search and compiler
  // state itself.
  reset_current_search_state();
  reset_compiler_state();
  FormatImage lines;
  const std::string five = "5";
  lines.add(1, 1, kSearchAtLeast, &five);
  const std::vector<std::uint8_t> image = lines.bytes();

  z5::testing::AppFileBuilder b;
  // Added first, so the file is format 0 in the builder and the search format is 1; first_block is
  // asked by that number.
  b.add(file_format({"STOCK", 1, datafile::kModeMemoryOnly, {{kNumber, 0, 11, "COUNT"}}}));
  z5::testing::BuiltFormat search;
  search.name = "BIG";
  search.kind = appfile::kKindSearch;
  search.level = 3;
  search.part0_offset = 26;
  // Bytes 24 and 25 hold the number of lines, low byte first.
  search.header_area = {image[24], image[25]};
  search.part0.assign(image.begin() + 26, image.begin() + 26 + 8);
  // With a single line of 8 bytes after the 26-byte header, the texts begin at 34.
  search.part1.assign(image.begin() + 34, image.end());
  b.add(search);
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  device_.bytes() = b.bytes();
  // The cache is emptied after the device bytes change, so the formats are read from the new
  // image.
  appfile::reset_format_cache();
  datafile::set_file_entry(1, "STOCK", b.first_block(0), datafile::kModeMemoryOnly);

  const std::uint16_t first = b.first_block(1);
  // set_current_search takes no argument; it finds the format by the first block named here.
  z5::testing::test_services().search_format.first_block = first;
  ASSERT_TRUE(set_current_search());
  for (int count : {3, 5, 8}) {
    field_value(kDescribeOnly, 1, 1);
    working_value().real = count;
    field_value(-kOwnType, 1, 1);
    EXPECT_EQ(datafile::current_records_pass_search(), count >= 5) << count;
  }
  // The format is no longer in use.
  const int slot = appfile::find_cached_format(first);
  // Slot 0 means not found: the format stays cached after the install, only its use has ended.
  ASSERT_NE(slot, 0);
  EXPECT_EQ(appfile::format_slot(slot).use_count, 0);
  // There is no TearDown in this test's own class to remove the search, so it is removed here.
  reset_current_search_state();
}

TEST(SearchBlockReaders, NeverReadPastTheBlock) {
  // Room for three lines behind the 26-byte header and 4 bytes for a value, 54 bytes in all; those
  // 4 are too few for another line.
  std::vector<std::uint8_t> block(26 + 3 * 8 + 4, 0);
  block[24] = 60;  // more lines than the block holds
  EXPECT_EQ(datafile::search_line_count(block), 3);
  EXPECT_FALSE(datafile::search_line(block, 3).has_value());
  EXPECT_FALSE(datafile::search_line(block, -1).has_value());
  const auto at = static_cast<std::uint32_t>(block.size() - 4);
  // The length byte at 50 and three bytes after it end exactly at 54, the block's size.
  block[at] = 3;  // a value of 3 bytes that fits
  EXPECT_EQ(datafile::search_value(block, {1, 1, 1, 0, at}).size(), 3u);
  block[at] = 4;  // one byte too long
  EXPECT_TRUE(datafile::search_value(block, {1, 1, 1, 0, at}).empty());
  EXPECT_TRUE(datafile::search_value(block, {1, 1, 1, 0, 5000}).empty());
  // Place 0 means no value.
  EXPECT_TRUE(datafile::search_value(block, {1, 1, 1, 0, 0}).empty());
  block[25] = 1;  // count 316: still capped by the lines held
  EXPECT_EQ(datafile::search_line_count(block), 3);
}

TEST_F(CurrentSearchTest, TextPositionFindsTheTextInTheValue) {
  struct Case {
    const char* value;
    const char* text;
    int position;
  };
  // Positions count from 1 and name the first match: "an" is in banana at 2 and 4, and 2 is
  // returned. 0 means not found, which includes an empty text.
  const Case cases[] = {{"banana", "an", 2}, {"banana", "b", 1}, {"banana", "", 0}, {"banana", "x", 0}, {"", "a", 0}};
  for (const Case& c : cases) {
    working_value().set_text(c.value);
    EXPECT_EQ(text_position(c.text), c.position) << c.value << " / " << c.text;
  }
  const std::string long_value = std::string(400, 'a') + "needle";
  working_value().set_text(long_value);
  EXPECT_EQ(text_position("needle"), 401);
}

}  // namespace
}  // namespace z5::calc::test
