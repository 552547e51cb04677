// The ZDT transfer format: a data file of every field type exported byte for byte as the
// golden file holds it, imported into another file with every value, and exported again to
// the same bytes; the item lengths; and the damaged files a reader must refuse with its
// message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "exchange/formats/zdt.h"
#include "lang/calc/value_text.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"

namespace z5::exchange::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kGolden = std::string(ZELPA_EXCHANGE_GOLDEN) + "/every_type.zdt";

// A picture block: its length word's place, kind 4, then bytes of every value.
std::string picture_bytes() {
  std::string p = {'\x00', '\x04'};
  for (int i = 0; i < 300; ++i) p.push_back(static_cast<char>(i * 7));
  return p;
}

class ZdtTest : public ExchangeTest {
 protected:
  void insert_every_type() {
    insert(kSource, {"ANNA", "1234.56", "YES", "12.24.1990", "17", "\xC4rger", "09:05", "02.01.1985",
                     std::string(300, 'n'), "3.1416", "-42", "02.29.2024", "200", "l\xF6ng", picture_bytes()});
    insert(kSource, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
    insert(kSource, {"Z \"q\"", "-0.5", "NO", "01.01.1900", "5", "", "23:59", "", "x", "", "0", "", "0", "", ""});
  }
};

TEST_F(ZdtTest, EveryFieldTypeRoundTripsByteForByteAgainstTheGoldenFile) {
  insert_every_type();
  const std::string first = file_("FIRST.ZDT");
  ASSERT_TRUE(export_records(kFormatZdt, first)) << z5::testing::last_message_shown();
  if (std::getenv("ZELPA_WRITE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << read_text(first);
  EXPECT_EQ(read_bytes(first), read_bytes(kGolden)) << "the export's bytes moved away from the golden file";

  std::vector<std::string> names;
  EXPECT_EQ(import_records(kFormatZdt, kGolden, kTarget, kFieldCount, &names), 3);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFieldCount));
  EXPECT_EQ(names.front(), "F1");
  const auto source = records(kSource);
  const auto target = records(kTarget);
  ASSERT_EQ(target.size(), source.size());
  for (std::size_t r = 0; r < source.size(); ++r) {
    for (int f = 1; f <= kFieldCount; ++f) {
      EXPECT_EQ(target[r][static_cast<std::size_t>(f - 1)], source[r][static_cast<std::size_t>(f - 1)])
          << "record " << r << " field " << f;
    }
  }
  const std::string second = file_("SECOND.ZDT");
  ASSERT_TRUE(export_records(kFormatZdt, second, kTarget));
  // The copies number their sequence field alike, so the second export is the same file.
  EXPECT_EQ(read_bytes(second), read_bytes(kGolden));
}

TEST_F(ZdtTest, TwoRecordsOfThreeFields) {
  insert(kSource, {"A", "1", "YES"});
  insert(kSource, {"B", "", "NO"});
  const std::string path = file_("SMALL.ZDT");
  ASSERT_TRUE(export_records(kFormatZdt, path, kSource, 3));
  const Bytes bytes = read_bytes(path);
  const Bytes head = {'Z', 'D', 'T', ' ', 0xF0, 8, 0, 1, 0, 3, 0, 0, 0, 2, 0xF1, 2, 'F', '1'};
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  // The second record: its number (a new record's 0) as a number item, its Boolean as 1 (No).
  const Bytes tail = {0xF3, 0, 0, 1, 'B', 1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 0xF4, 0};
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);
  // The first record's number is a number item: 1.0 as a double, low byte first.
  const Bytes number = {1, 8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), number.begin(), number.end()), bytes.end());
}

// Any number with a text is a number item, however short its text; only the empty number
// travels as an empty text, and the empty time too.
TEST(ZdtItems, ValuesKeepTheirKind) {
  struct Case {
    int kind;
    const char* text;
    double real;
    Bytes item;
  } const cases[] = {
      {calc::kKindNumber, "3", 3, {1, 8, 0, 0, 0, 0, 0, 0, 8, 0x40}},
      {calc::kKindNumber, "-1", -1, {1, 8, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {calc::kKindSequence, "12", 12, {1, 8, 0, 0, 0, 0, 0, 0, 0x28, 0x40}},
      {calc::kKindNumber, "", 0, {0, 0}},
      {calc::kKindTime, "", 0, {0, 0}},
      {calc::kKindText, "abc", 0, {0, 3, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    TransferStream stream;
    stream.endpoint = kEndpointReplyBlock;
    FormatState state;
    state.in_record = true;
    calc::working_value().set_text(c.text);
    calc::working_value().real = c.real;
    calc::working_value().time = {};
    ASSERT_EQ(write_zdt_value(stream, state, c.kind), 0);
    EXPECT_EQ(Bytes(stream.data.begin(), stream.data.begin() + stream.length), c.item) << c.text;
  }
  // A time: the hour 0-23 and the minute.
  TransferStream stream;
  stream.endpoint = kEndpointReplyBlock;
  FormatState state;
  state.in_record = true;
  calc::working_value().time = {1, 5};  // 00:05
  ASSERT_EQ(write_zdt_value(stream, state, calc::kKindTime), 0);
  EXPECT_EQ(Bytes(stream.data.begin(), stream.data.begin() + stream.length), (Bytes{6, 2, 0, 5}));
}

TEST(ZdtItems, LengthForms) {
  struct Case {
    std::size_t n;
    Bytes header;
  } const cases[] = {
      {0, {5, 0}},          {252, {5, 0xFC}},          {253, {5, 0xFE, 0, 0xFD}},
      {65535, {5, 0xFE, 0xFF, 0xFF}}, {65536, {5, 0xFF, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    TransferStream stream;
    stream.endpoint = kEndpointReplyBlock;
    ASSERT_TRUE(write_zdt_item(stream, 5, Bytes(c.n, 'a')));
    EXPECT_EQ(stream.length, c.header.size() + c.n) << c.n;
    EXPECT_EQ(Bytes(stream.data.begin(), stream.data.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header)
        << c.n;
  }
}

// Damaged and foreign files: each refused with the reader's message, never a hang.
TEST_F(ZdtTest, DamagedFilesAreRefusedWithTheirMessage) {
  const Bytes start = {'Z', 'D', 'T', ' ', 0xF0, 8, 0, 1, 0, 1, 0, 0, 0, 1, 0xF1, 1, 'A', 0xF2, 0};
  auto with = [&](Bytes tail) {
    Bytes b = start;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    int stored;   // records stored, -1 when the import cannot begin
    bool refused;  // the reader's message shown
  } const cases[] = {
      {"a wrong signature", Bytes{'Z', 'D', 'X', ' ', 0xF0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0xF2, 0, 0xF3, 0}, -1, true},
      {"version 2", Bytes{'Z', 'D', 'T', ' ', 0xF0, 8, 0, 2, 0, 0, 0, 0, 0, 0, 0xF2, 0, 0xF3, 0}, -1, true},
      {"a short header item", Bytes{'Z', 'D', 'T', ' ', 0xF0, 6, 0, 1, 0, 0, 0, 0, 0xF2, 0, 0xF3, 0}, -1, true},
      {"no record start after the names", with({0, 1, 'x'}), -1, true},
      {"cut inside the header", Bytes{'Z', 'D', 'T', ' ', 0xF0, 8, 0}, -1, true},
      {"tag 4", with({0xF3, 0, 4, 1, 'x', 0xF4, 0}), 0, true},
      {"tag 5", with({0xF3, 0, 5, 0, 0xF4, 0}), 0, true},
      {"tag 7", with({0xF3, 0, 7, 0, 0xF4, 0}), 0, true},
      {"tag 15", with({0xF3, 0, 15, 0, 0xF4, 0}), 0, true},
      {"a number item of 3 bytes", with({0xF3, 0, 1, 3, 1, 2, 3, 0xF4, 0}), 0, true},
      {"an hour of 24", with({0xF3, 0, 6, 2, 24, 0, 0xF4, 0}), 0, true},
      {"an item cut off by the end", with({0xF3, 0, 0, 200, 'x'}), 0, true},
      {"no end of the data", with({0xF3, 0, 0, 1, 'x'}), 1, true},
      {"a 32-bit length counts its low 16 bits", with({0xF3, 0, 0, 0xFF, 0, 1, 0, 2, 'o', 'k', 0xF4, 0}), 1, false},
      {"no records", with({0xF4, 0}), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::clear_message_box_log();
    const std::string path = file_("BAD.ZDT");
    write_text(path, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(import_records(kFormatZdt, path, kTarget, 1), c.stored);
    if (c.refused) {
      ASSERT_EQ(platform::message_box_log().size(), 1u);
      EXPECT_EQ(platform::message_box_log().back().text, "Not a valid Zelpa data transfer file");
    } else {
      EXPECT_TRUE(platform::message_box_log().empty());
    }
  }
}

TEST_F(ZdtTest, ABooleanAbove2ReadsAsEmptyAndNamesBeyond260AreLeft) {
  Bytes b = {'Z', 'D', 'T', ' ', 0xF0, 8, 0, 1, 1, 5, 0, 0, 0, 1};
  for (int i = 0; i < 261; ++i) b.insert(b.end(), {0xF1, 1, 'N'});
  b.insert(b.end(), {0xF2, 0, 0xF3, 0, 0, 1, 'x', 2, 1, 3, 0xF4, 0});
  const std::string path = file_("MANY.ZDT");
  write_text(path, std::string(b.begin(), b.end()));
  ASSERT_TRUE(
      support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly));
  std::vector<std::string> names;
  int count = 0, type = 0;
  ASSERT_EQ(begin_import(kFormatZdt, kEndpointFile, count, &names), 0);
  EXPECT_EQ(count, 260);
  EXPECT_EQ(names.size(), 260u);
  EXPECT_EQ(read_import_value(kEndpointFile, 1, type), 0);
  EXPECT_EQ(calc::working_value().text, "x");
  EXPECT_EQ(read_import_value(kEndpointFile, 2, type), 0);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(calc::working_value().boolean, 0);
  EXPECT_EQ(read_import_value(kEndpointFile, 3, type), 2);
  close_import(kEndpointFile);
}

}  // namespace
}  // namespace z5::exchange::test
