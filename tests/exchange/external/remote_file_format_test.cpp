// The fields "<BUILDFILE>" makes of a column list: names made valid and unique, the type
// names and what they set, lengths, decimals and keys only where the type takes them, and
// no more than twelve indexed fields besides sequences.
#include "exchange/external/remote_file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5::exchange {
namespace {

// One line of a column list as a host would report it, with every value as text and "" for one not
// given.
struct Row {
  std::string name, type, length, decimals, index;
};

// Hands the rows over value by value, as a fetch would, with rows and columns counted from 1. The
// index text is column 6 and the description column 7.
std::vector<BuiltField> build(const std::vector<Row>& rows) {
  FileFormatFromColumns b;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int row = static_cast<int>(r) + 1;
    b.take_value(row, 1, rows[r].name);
    b.take_value(row, 2, rows[r].type);
    b.take_value(row, 3, rows[r].length);
    b.take_value(row, 4, rows[r].decimals);
    // No expectation mentions this text, so a field that picked up column 5 would show it.
    b.take_value(row, 5, "ignored");
    b.take_value(row, 6, rows[r].index);
    b.take_value(row, 7, "about " + rows[r].name);
  }
  return b.finished();
}

// All cases go through one build, so a row's position matters: the nameless row is the twelfth and
// becomes XXX12. A case put in before it changes that name.
TEST(RemoteFileFormat, EachRowBecomesAFieldAsItsColumnsSay) {
  struct Case {
    Row row;
    std::string name;
    int type, decimals, length;
    bool indexed;
    int key;
  };
  // "2nd name" shows the repair of names: the leading digit becomes X and the blank an underscore,
  // giving XND_NAME. The last name is cut to 15 characters. A character field without a length, or
  // with one of 50000, gets 32000. A key length of 12 is kept, 90 is lowered to 75, and 100 on a
  // field of 40 gives 0.
  const Case cases[] = {
      {{"customer", "char", "30", "", ""}, "CUSTOMER", 0, 0, 30, false, 0},
      {{"2nd name", "CHARACTER", "", "", "IND 12"}, "XND_NAME", 0, 0, 32000, true, 12},
      {{"city", "National", "40", "3", "INDEXED100"}, "CITY", 5, 0, 40, true, 0},   // a key not below the length
      {{"code", "VARCHAR", "50000", "", "INDEXED 90"}, "CODE", 0, 0, 32000, true, 75},  // too long a length
      {{"price", "NUMBER", "8", "2", ""}, "PRICE", 1, 2, 0, false, 0},
      {{"rate", "NUMBER", "", "7", ""}, "RATE", 1, 24, 0, false, 0},  // 7 places are none of the allowed
      {{"no", "SEQUENCE", "", "", "INDEXED"}, "NO", 4, 0, 0, true, 0},
      {{"when", "DATETIME", "", "", ""}, "WHEN", 7, 0, 0, false, 0},
      {{"at", "time", "", "", ""}, "AT", 6, 0, 0, false, 0},
      {{"ok", "BOOLEAN", "1", "", "unique"}, "OK", 2, 0, 0, false, 0},
      {{"photo", "PICTURE", "", "", ""}, "PHOTO", 14, 0, 0, false, 0},
      {{"", "LONG", "", "", ""}, "XXX12", 0, 0, 32000, false, 0},
      {{"\xE9-mail address too long", "BINARY", "10", "", ""}, "\xC9_MAIL_ADDRESS_", 0, 0, 10, false, 0},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  const std::vector<BuiltField> fields = build(rows);
  // The loop indexes `cases` by field, so a differing count has to stop the test here.
  ASSERT_EQ(fields.size(), std::size(cases));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Case& c = cases[i];
    const BuiltField& f = fields[i];
    SCOPED_TRACE(c.row.name);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.decimals, c.decimals);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.indexed, c.indexed);
    EXPECT_EQ(f.key_length, c.key);
    EXPECT_EQ(f.description, "about " + c.row.name);
  }
}

// Six character fields and eight numbers ask for an index, 14 in all, so the last two numbers, k6
// and k7, lose theirs.
TEST(RemoteFileFormat, RepeatedNamesAreMadeUniqueAndOnlyTwelveFieldsStayIndexed) {
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({"name", "CHAR", "10", "", "INDEXED"});
  for (int i = 0; i < 3; ++i) rows.push_back({"a_very_long_name", "CHAR", "10", "", "INDEXED"});
  // The sequence asks for no index and gets one all the same, and it takes none of the twelve
  // places.
  rows.push_back({"no", "SEQUENCE", "", "", ""});
  for (int i = 0; i < 8; ++i) rows.push_back({"k" + std::to_string(i), "NUMBER", "", "", "IND"});
  const std::vector<BuiltField> fields = build(rows);
  std::vector<std::string> names;
  int indexed = 0;
  for (const BuiltField& f : fields) {
    names.push_back(f.name);
    if (f.indexed && f.type != 4) ++indexed;
  }
  // A short name grows by an X until it is unique. A name already 15 characters long has no room
  // for that, so its first 8 are kept and XXX with a number from 1001 follows: 8 + 3 + 4 = 15.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"NAME", "NAMEX", "NAMEXX", "A_VERY_LONG_NAM", "A_VERY_LXXX1001", "A_VERY_LXXX1002"}));
  EXPECT_EQ(indexed, 12);
  EXPECT_TRUE(fields[6].indexed) << "a sequence stays indexed";
  EXPECT_FALSE(fields.back().indexed) << "the thirteenth is not";
}

TEST(RemoteFileFormat, RowsBeyondTwoHundredFiftyFiveAreIgnored) {
  FileFormatFromColumns b;
  // Only the name column is given, which is enough for a row to count as a field.
  for (int row = 1; row <= 300; ++row) b.take_value(row, 1, "f" + std::to_string(row));
  EXPECT_EQ(b.finished().size(), 255u);
}

}  // namespace
}  // namespace z5::exchange
