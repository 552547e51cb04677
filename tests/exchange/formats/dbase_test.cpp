// dBASE tables and their memo files through the driver over real data files: the bytes of a
// small export spelled out, every field type against golden files and imported back, the memo
// file's name and its making, tables as other programs write them (deleted records, a record
// count and record length of their own, logical letters, dates), damaged tables refused with
// one message, the field names, and what does not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/support/dos_files.h"
#include "exchange/formats/dbase.h"
#include "lang/calc/value_text.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"

namespace z5::exchange::test {
namespace {

using Records = std::vector<std::vector<std::string>>;
using Bytes = std::vector<std::uint8_t>;

const std::string kGoldenDir = ZELPA_EXCHANGE_GOLDEN;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Column {
  std::string name;
  char letter;
  int length;
  int decimals = 0;
};

// A table as dBASE itself writes it: the header, the descriptors, a single 0Dh ending the
// header, the records as given (flag first), and the end mark.
Bytes table(const std::vector<Column>& columns, const std::vector<std::string>& rows, std::uint8_t version = 0x03,
            int count = -1, int extra_length = 0, int header_length = -1) {
  int record_length = 1 + extra_length;
  for (const Column& c : columns) record_length += c.length;
  Bytes b{version, 126, 3, 5};
  put32(b, static_cast<std::uint32_t>(count < 0 ? static_cast<int>(rows.size()) : count));
  put16(b, static_cast<std::uint32_t>(header_length < 0 ? 32 * static_cast<int>(columns.size()) + 33 : header_length));
  put16(b, static_cast<std::uint32_t>(record_length));
  b.resize(32, 0);
  for (const Column& c : columns) {
    Bytes d(32, 0);
    std::copy(c.name.begin(), c.name.end(), d.begin());
    d[11] = static_cast<std::uint8_t>(c.letter);
    d[16] = static_cast<std::uint8_t>(c.length);
    d[17] = static_cast<std::uint8_t>(c.decimals);
    b.insert(b.end(), d.begin(), d.end());
  }
  b.push_back(0x0D);
  for (const std::string& r : rows) append(b, r);
  b.push_back(0x1A);
  return b;
}

std::string pad(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }
std::string right(const std::string& s, std::size_t n) { return std::string(n - s.size(), ' ') + s; }

Bytes today() {
  int day = 0, month = 0, year = 0;
  support::get_date(day, month, year);
  return {static_cast<std::uint8_t>(year - 1900), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

class DbaseTest : public ExchangeTest {
 protected:
  void empty_target() {
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
  }
  int import_bytes(const Bytes& bytes, int fields, const std::string& name = "IN.DBF") {
    empty_target();
    platform::clear_message_box_log();
    const std::string path = file_(name);
    write_text(path, std::string(bytes.begin(), bytes.end()));
    return import_records(kFormatDbase, path, kTarget, fields);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : platform::message_box_log()) out.push_back(m.text);
    return out;
  }
};

TEST_F(DbaseTest, SmallExportSpelledOut) {
  insert(kSource, {"ab", "12.5", "YES", "03.05.1991"});
  insert(kSource, {"", "-1", "NO", ""});
  const std::string path = file_("SMALL.DBF");
  ASSERT_TRUE(export_records(kFormatDbase, path, kSource, 4)) << z5::testing::last_message_shown();
  EXPECT_TRUE(messages().empty());
  Bytes expected{0x03};
  const Bytes date = today();
  expected.insert(expected.end(), date.begin(), date.end());
  put32(expected, 2);
  put16(expected, 192);  // 32 + 4 descriptors + the 32-byte end block
  put16(expected, 49);   // 1 + 20 + 19 + 1 + 8
  expected.resize(32, 0);
  const Column columns[] = {{"F1", 'C', 20}, {"F2", 'N', 19, 2}, {"F3", 'L', 1}, {"F4", 'D', 8}};
  for (const Column& c : columns) {
    Bytes d(32, 0);
    std::copy(c.name.begin(), c.name.end(), d.begin());
    d[11] = static_cast<std::uint8_t>(c.letter);
    d[16] = static_cast<std::uint8_t>(c.length);
    d[17] = static_cast<std::uint8_t>(c.decimals);
    expected.insert(expected.end(), d.begin(), d.end());
  }
  expected.push_back(0x0D);
  expected.resize(192, 0);
  append(expected, " " + pad("ab", 20) + right("12.50", 19) + "T" + "19910305");
  append(expected, " " + pad("", 20) + right("-1.00", 19) + "F" + pad("", 8));
  expected.push_back(0x1A);
  EXPECT_EQ(read_bytes(path), expected);
  EXPECT_FALSE(std::filesystem::exists(file_("SMALL.dbt"))) << "a table without memo fields has no memo file";

  platform::clear_message_box_log();
  EXPECT_EQ(import_records(kFormatDbase, path, kTarget, 4), 2);
  EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
  EXPECT_EQ(first_fields(kTarget, 4), first_fields(kSource, 4));
}

TEST_F(DbaseTest, EveryFieldTypeAgainstTheGoldenFilesAndBack) {
  std::string picture = {'\x00', '\x04', 'p', 'i', 'c'};
  insert(kSource, {"ANNA", "1234.56", "YES", "12.24.1990", "17", "\xC4rger", "09:05", "02.01.1985",
                   std::string(300, 'n') + "\r\nend", "3.1416", "-42", "02.29.2024", "200", std::string(700, 'l'), picture});
  insert(kSource, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  insert(kSource, {"Z \"q\"", "-0.5", "NO", "01.01.1900", "5", "a;;b", "23:59", "", "x", "", "0", "", "0", "", ""});
  // A sequence field numbers its records itself, and a picture goes as a blank.
  auto comparable = [](Records r) {
    for (auto& rec : r) {
      rec.erase(rec.begin() + (kPhoto - 1));
      rec.erase(rec.begin() + 4);
    }
    return r;
  };
  const Records source = comparable(records(kSource));
  const std::string first = file_("FIRST.DBF");
  ASSERT_TRUE(export_records(kFormatDbase, first)) << z5::testing::last_message_shown();
  EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
  ASSERT_TRUE(std::filesystem::exists(file_("FIRST.dbt")));
  Bytes table_bytes = read_bytes(first);
  ASSERT_GT(table_bytes.size(), 4u);
  EXPECT_EQ(table_bytes[0], 0x83) << "a table with memo fields says so";
  EXPECT_EQ(Bytes(table_bytes.begin() + 1, table_bytes.begin() + 4), today()) << "the update date is the export's";
  const std::string golden = kGoldenDir + "/every_type.dbf";
  const std::string golden_memo = kGoldenDir + "/every_type.dbt";
  if (std::getenv("ZELPA_WRITE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << read_text(first);
    std::ofstream(golden_memo, std::ios::binary) << read_text(file_("FIRST.dbt"));
  }
  Bytes golden_bytes = read_bytes(golden);
  ASSERT_GT(golden_bytes.size(), 4u);
  std::copy(golden_bytes.begin() + 1, golden_bytes.begin() + 4, table_bytes.begin() + 1);
  EXPECT_EQ(table_bytes, golden_bytes) << "the table's bytes moved away from the golden file";
  EXPECT_EQ(read_bytes(file_("FIRST.dbt")), read_bytes(golden_memo)) << "the memo file moved away from its golden file";

  empty_target();
  platform::clear_message_box_log();
  // The golden table with its memo file beside it, as a user copies them.
  std::filesystem::copy_file(golden, file_("COPY.DBF"));
  std::filesystem::copy_file(golden_memo, file_("COPY.dbt"));
  EXPECT_EQ(import_records(kFormatDbase, file_("COPY.DBF"), kTarget, kFieldCount), 3);
  EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
  EXPECT_EQ(comparable(records(kTarget)), source);
}

// The memo file is named after the table's own name up to its last ".", is made anew on
// export even where an older file of the name stands, and is found on import whatever the
// case of its name; without it the import is refused.
TEST_F(DbaseTest, TheMemoFileBesideTheTable) {
  EXPECT_EQ(dbase_memo_name("C:\\DATA\\CUST.DBF"), "C:\\DATA\\CUST.dbt");
  EXPECT_EQ(dbase_memo_name("C:\\DATA.OLD\\CUST"), "C:\\DATA.OLD\\CUST.dbt");
  EXPECT_EQ(dbase_memo_name("/tmp/a.b/cust.2024.dbf"), "/tmp/a.b/cust.2024.dbt");
  EXPECT_EQ(dbase_memo_name("CUST"), "CUST.dbt");

  insert(kSource, {"ANNA", "", "", "", "", "", "", "", "a memo of its own"});
  insert(kSource, {"BERT", "", "", "", "", "", "", "", ""});
  const std::string path = file_("CUST.2024.DBF");
  const std::string memo = file_("CUST.2024.dbt");
  write_text(memo, std::string(5000, 'X'));  // somebody else's file of that name
  ASSERT_TRUE(export_records(kFormatDbase, path, kSource, 9)) << z5::testing::last_message_shown();
  const Bytes memo_bytes = read_bytes(memo);
  Bytes expected(512, 0);
  expected[0] = 2;  // the next free block
  append(expected, "a memo of its own\x1A\x1A");
  EXPECT_EQ(memo_bytes, expected);
  // The first record's memo field holds block 1, the second's empty memo blanks.
  const std::string text = read_text(path);
  const std::size_t records_at = 32 + 9 * 32 + 32;
  ASSERT_GT(text.size(), records_at);
  const std::string first_memo = text.substr(records_at + 1 + 20 + 19 + 1 + 8 + 19 + 20 + 5 + 8, 10);
  EXPECT_EQ(first_memo, right("1", 10));

  std::filesystem::rename(memo, file_("CUST.2024.DBT"));
  EXPECT_EQ(import_records(kFormatDbase, path, kTarget, 9), 2);
  EXPECT_EQ(first_fields(kTarget, 9), first_fields(kSource, 9));

  std::filesystem::remove(file_("CUST.2024.DBT"));
  empty_target();
  platform::clear_message_box_log();
  EXPECT_EQ(import_records(kFormatDbase, path, kTarget, 9), -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"Unable to open the Memo file"});
}

// Tables as other programs write them.
TEST_F(DbaseTest, ForeignTablesImportTheRecordsTheirHeaderCounts) {
  const std::vector<Column> columns = {{"NAME", 'C', 6}, {"AMOUNT", 'N', 8, 2}, {"DONE", 'L', 1}, {"BORN", 'D', 8}};
  auto row = [](const std::string& name, const std::string& amount, char done, const std::string& born) {
    return " " + pad(name, 6) + right(amount, 8) + std::string(1, done) + pad(born, 8);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int fields;
    Records expected;
  };
  const std::string deleted = "*" + row("GONE", "1.00", 'T', "").substr(1);
  // 5 March 1991 as a date field shows it.
  insert(kSource, {"", "", "", "03.05.1991"});
  const std::string march5 = records(kSource).front()[3];
  const Case cases[] = {
      {"plain, logical letters, dates",
       table(columns, {row("ANNA", "12.50", 'y', "19910305"), row("BERT", "-3", 'n', ""), row("CARL", "", '?', "19911399")}),
       4,
       {{"ANNA", "12.50", "YES", march5}, {"BERT", "-3.00", "NO", ""}, {"CARL", "0.00", "", ""}}},
      {"a deleted record passed over", table(columns, {row("ANNA", "1", 'T', ""), deleted, row("BERT", "2", 'F', "")}), 4,
       {{"ANNA", "1.00", "YES", ""}, {"BERT", "2.00", "NO", ""}}},
      {"the header counts fewer records than follow",
       table(columns, {row("ANNA", "1", 'T', ""), row("BERT", "2", 'F', "")}, 0x03, 1), 4, {{"ANNA", "1.00", "YES", ""}}},
      {"no end mark", [&] {
         Bytes b = table(columns, {row("ANNA", "1", 'T', "")});
         b.pop_back();
         return b;
       }(), 4, {{"ANNA", "1.00", "YES", ""}}},
      {"records longer than their fields",
       table(columns, {row("ANNA", "1", 'T', "") + "PAD", row("BERT", "2", 'F', "") + "PAD"}, 0x03, -1, 3), 4,
       {{"ANNA", "1.00", "YES", ""}, {"BERT", "2.00", "NO", ""}}},
      // Asking for more fields than the table has ends each record without eating the next.
      {"more fields asked for than the table has", table(columns, {row("ANNA", "1", 'T', ""), row("BERT", "2", 'F', "")}), 6,
       {{"ANNA", "1.00", "YES", ""}, {"BERT", "2.00", "NO", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stored = import_bytes(c.bytes, c.fields);
    EXPECT_EQ(stored, static_cast<int>(c.expected.size()));
    EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
    EXPECT_EQ(first_fields(kTarget, 4), c.expected);
  }
}

TEST_F(DbaseTest, DamagedTablesAreRefusedWithOneMessage) {
  const std::vector<Column> columns = {{"NAME", 'C', 6}};
  const std::string row = " ANNA  ";
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> messages;
  };
  Bytes long_name = table({{"ELEVENCHARS", 'C', 6}}, {row});
  const Case cases[] = {
      {"another version", table(columns, {row}, 0x04), {"Not a valid dBASEIII file"}},
      {"a name of eleven characters", long_name, {"Not a valid dBASEIII file"}},
      {"an unknown type letter", table({{"NAME", 'X', 6}}, {row}), {"Not a valid dBASEIII file"}},
      {"a header shorter than its descriptors", table(columns, {row}, 0x03, -1, 0, 40), {"Not a valid dBASEIII file"}},
      {"records shorter than their fields", table(columns, {row.substr(0, 4)}, 0x03, -1, -3), {"Not a valid dBASEIII file"}},
      {"a memo field without its memo file", table({{"NOTE", 'M', 10}}, {" " + right("1", 10)}, 0x83),
       {"Unable to open the Memo file"}},
      {"a header cut short", Bytes{0x03, 1, 2, 3, 4}, {}},
      {"descriptors cut short", [&] {
         Bytes b = table(columns, {row});
         b.resize(40);
         return b;
       }(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_bytes(c.bytes, 1), -1);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(records(kTarget).size(), 0u);
  }
}

// Names are upper case, of letters, digits and "_", begin with a letter and stay unique
// after the cut to ten characters.
TEST_F(DbaseTest, FieldNamesAreValidAndUniqueInTenCharacters) {
  const std::vector<std::string> given = {"order number", "ORDER_NUMBER_2", "ORDER_NUMBE", "9lives", "", "\xC4rger", "NAME",
                                          "name"};
  const std::vector<std::string> expected = {"ORDER_NUMB", "ORDER_NU_2", "ORDER_NU_3", "F9LIVES", "F", "F_RGER", "NAME",
                                             "NAME_2"};
  EXPECT_EQ(dbase_field_names(given), expected);
}

// A number longer than its 19 characters is refused, not cut into another number; a table
// of more than 128 fields is refused before anything is written.
TEST_F(DbaseTest, WhatDoesNotFitIsRefused) {
  const std::string path = file_("BIG.DBF");
  ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
  std::vector<ExportField> fields = {{"N", calc::kKindNumber, 30, 0}};
  ASSERT_TRUE(begin_export(kFormatDbase, kEndpointFile, 1, &fields));
  calc::working_value().set_text("12345678901234567890");
  EXPECT_FALSE(export_field_value(kEndpointFile, 1, calc::kKindNumber));
  EXPECT_EQ(messages(), std::vector<std::string>{"A number is too long for its dBASE field: the export ends here"});
  close_export(kEndpointFile);
  support::close_file_slot(support::kOutputSlot);

  platform::clear_message_box_log();
  const std::string wide = file_("WIDE.DBF");
  ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, wide, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
  const std::vector<ExportField> many(129, ExportField{"F", calc::kKindText, 5, 0});
  EXPECT_FALSE(begin_export(kFormatDbase, kEndpointFile, 129, &many));
  EXPECT_EQ(messages(), std::vector<std::string>{"A dBASE file holds at most 128 fields"});
  close_export(kEndpointFile);
  support::close_file_slot(support::kOutputSlot);
  EXPECT_EQ(read_text(wide), "");
}

}  // namespace
}  // namespace z5::exchange::test
