// zrc's output for a fixture file, compiled as the program's table is, and the lookup over it.
#include "resources/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_table.h"

namespace {

using z5::resources::find_entry;
namespace fixture = z5::resources::fixture;

// Checks the strings and RCDATA that zrc compiled from fixture files, byte for byte, and the
// lookup by number over both tables. Two helpers fetch an entry and copy its contents out; they
// record a failure themselves when the number is missing. The tests cover the conversion to
// Windows-1252, the text syntax, the byte order of numbers, and lookup at run time as well as at
// compile time.
std::string text_of(std::uint16_t id) {
  const auto* e = find_entry(fixture::strings, id);
  EXPECT_NE(e, nullptr) << "text " << id;
  return e ? std::string(e->text) : std::string();
}

std::vector<std::uint8_t> data_of(std::uint16_t id) {
  const auto* e = find_entry(fixture::rcdata, id);
  EXPECT_NE(e, nullptr) << "RCDATA " << id;
  // A missing entry comes back as an empty vector, so the test goes on after the recorded failure.
  return e ? std::vector<std::uint8_t>(e->bytes.begin(), e->bytes.end()) : std::vector<std::uint8_t>();
}

std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  // Values above 0x7F are cast one by one, which keeps the expected bytes apart from the encoding
  // of this source.
  for (unsigned v : values) s += static_cast<char>(v);
  return s;
}

TEST(Windows1252, AccentedLetterAndEuroSign) {
  EXPECT_EQ(text_of(500), bytes({'c', 'a', 'f', 0xE9}));
  EXPECT_EQ(text_of(10), bytes({0x80}));
}

TEST(Windows1252, EveryDefinedCharacterOf80To9F) {
  // The gaps are 81, 8D, 8F, 90 and 9D, which have no character in Windows-1252.
  EXPECT_EQ(text_of(11), bytes({0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                                0x8A, 0x8B, 0x8C, 0x8E, 0x91, 0x92, 0x93, 0x94, 0x95,
                                0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9E, 0x9F}));
}

TEST(Windows1252, Latin1RangeIsTakenAsIs) {
  EXPECT_EQ(text_of(12), bytes({0xA0, 0xA1, 0xFF}));
}

TEST(TextSyntax, EscapesConcatenationAndSpaces) {
  EXPECT_EQ(text_of(13), "a\"b\\c\td\ne");
  EXPECT_EQ(text_of(14), bytes({0x41, 0xE9, 0x80, 0xFF}));
  EXPECT_EQ(text_of(15), "joined from three");
  EXPECT_EQ(text_of(16), "trailing   ");
  EXPECT_EQ(text_of(17), "");
  EXPECT_EQ(text_of(18), "#not a comment");
  EXPECT_EQ(text_of(501), "second file");  // from the file with a byte-order mark and CRLF
}

TEST(TableLookup, FindsEveryEntryAndNothingElse) {
  // Strictly ascending also means that no number occurs twice.
  static_assert(z5::resources::strictly_ascending(fixture::strings));
  static_assert(z5::resources::strictly_ascending(fixture::rcdata));
  const std::set<std::uint16_t> ids = {0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 500, 501, 65535};
  ASSERT_EQ(fixture::strings.size(), ids.size());
  // The counter is wider than the numbers: a 16-bit one would wrap from 65535 to 0 and the loop
  // would never end.
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    const auto* e = find_entry(fixture::strings, static_cast<std::uint16_t>(id));
    EXPECT_EQ(e != nullptr, ids.contains(static_cast<std::uint16_t>(id))) << id;
    if (e) {
      EXPECT_EQ(e->id, id);
    }
  }
  EXPECT_EQ(text_of(0), "zero");
  EXPECT_EQ(text_of(65535), "top");
}

TEST(TableLookup, WorksAtCompileTime) {
  static_assert(find_entry(fixture::strings, 15)->text == "joined from three");
  // 19 falls in the gap between 18 and 500.
  static_assert(find_entry(fixture::strings, 19) == nullptr);
}

TEST(Rcdata, ValuesAreLittleEndianAtTheirWidth) {
  EXPECT_EQ(data_of(7), (std::vector<std::uint8_t>{0x00, 0x01, 0x7F, 0xFF}));
  // The low byte comes first: D0 07 is 0x07D0 = 2000 and 40 1F is 0x1F40 = 8000.
  EXPECT_EQ(data_of(3), (std::vector<std::uint8_t>{0xD0, 0x07, 0x40, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(data_of(9), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(Rcdata, BlockFormRunsOverLinesAndMayBeEmpty) {
  EXPECT_EQ(data_of(20), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // An empty block still has an entry: if 21 were missing, data_of would record a failure of its
  // own.
  EXPECT_TRUE(data_of(21).empty());
  EXPECT_EQ(find_entry(fixture::rcdata, 8), nullptr);
}

}  // namespace
