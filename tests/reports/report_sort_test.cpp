// The report sort's order: keys of text and number parts, ascending and descending, compared
// with a plain stable sort over the same keys (equal keys may come in any order, so only the
// sequence of keys is compared).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reports/report_run.h"

namespace z5::reports {
namespace {

std::string number_part(double v) {
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

std::string text_part(const std::string& t, int length) {
  std::string s = t.substr(0, static_cast<std::size_t>(length));
  s.resize(static_cast<std::size_t>(length), '\0');
  return s;
}

// Parts: a text of 6 (ascending or not), then a number (descending or not).
std::vector<SortKeyPart> parts(bool text_descending, bool number_descending) {
  SortKeyPart text;
  text.type = 0;
  text.length = 6;
  text.offset = 0;
  text.descending = text_descending;
  SortKeyPart number;
  number.type = 9;
  number.length = 8;
  number.offset = 6;
  number.descending = number_descending;
  return {text, number};
}

std::vector<std::string> keys_of(const std::vector<SortEntry>& entries) {
  std::vector<std::string> keys;
  for (const SortEntry& e : entries) keys.push_back(e.key);
  return keys;
}

TEST(ReportSort, OrdersLikeAStableSortOfTheSameKeys) {
  std::mt19937 random(1994);
  const char* words[] = {"", "A", "AB", "ABC", "ABCD", "B", "BA", "ZZZZZZ", "M"};
  for (int size : {0, 1, 2, 9, 10, 11, 12, 31, 200, 1000}) {
    for (int direction = 0; direction < 4; ++direction) {
      SCOPED_TRACE("size " + std::to_string(size) + " direction " + std::to_string(direction));
      const std::vector<SortKeyPart> p = parts((direction & 1) != 0, (direction & 2) != 0);
      std::vector<SortEntry> entries;
      for (int i = 0; i < size; ++i) {
        SortEntry e;
        e.sequence = static_cast<std::uint32_t>(i);
        // Few distinct keys, so that equal ones are common.
        e.key = text_part(words[random() % std::size(words)], 6) + number_part(static_cast<double>(random() % 7) - 3.0);
        entries.push_back(std::move(e));
      }
      std::vector<std::string> expected = keys_of(entries);
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const std::string& a, const std::string& b) { return compare_sort_keys(p, a, b) < 0; });
      sort_report_entries(p, entries);
      EXPECT_EQ(keys_of(entries), expected);
    }
  }
}

TEST(ReportSort, ComparesTextPartsUpToTheirEndAndShorterFirst) {
  struct Case {
    const char* a;
    const char* b;
    bool descending;
    int expected;
  };
  const Case cases[] = {
      {"ABC", "ABCD", false, -1}, {"ABC", "ABCD", true, 1}, {"ABCD", "ABC", false, 1},
      {"", "A", false, -1},       {"B", "AZ", false, 1},    {"SAME", "SAME", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    SortKeyPart part;
    part.type = 0;
    part.length = 6;
    part.descending = c.descending;
    EXPECT_EQ(compare_sort_keys({part}, text_part(c.a, 6), text_part(c.b, 6)), c.expected);
  }
}

TEST(ReportSort, NumbersCompareAsNumbersNotAsBytes) {
  SortKeyPart part;
  part.type = 9;
  part.length = 8;
  EXPECT_EQ(compare_sort_keys({part}, number_part(-2.5), number_part(1.0)), -1);
  EXPECT_EQ(compare_sort_keys({part}, number_part(1000.0), number_part(99.0)), 1);
  EXPECT_EQ(compare_sort_keys({part}, number_part(0.0), number_part(-0.0)), 0);
}

}  // namespace
}  // namespace z5::reports
