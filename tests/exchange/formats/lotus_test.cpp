// The Lotus worksheet through the driver over real data files: the bytes of a small export
// spelled out cell by cell, every field type against its golden file and imported back,
// worksheets as other programs write them (INTEGER, STRING and FORMULA cells, a sheet written
// column by column, records the reader passes over), damaged files refused with one message,
// the sheet's row and column limits, and LibreOffice opening what is exported.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "exchange/formats/lotus.h"
#include "lang/calc/value_text.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"
#include "tests/exchange/formats/libreoffice.h"

namespace z5::exchange::test {
namespace {

using Records = std::vector<std::vector<std::string>>;
using Bytes = std::vector<std::uint8_t>;

const std::string kGoldenDir = ZELPA_EXCHANGE_GOLDEN;

// ---- Worksheet records built by hand ----

void put16(Bytes& b, int v) {
  // Low byte first, and a negative value comes out in two's complement: -3 gives FD FF.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The length counts the data alone, without the four bytes of opcode and length: the BOF is 00 00,
// 02 00, then its two data bytes.
Bytes record(int opcode, const Bytes& data) {
  Bytes b;
  put16(b, opcode);
  put16(b, static_cast<int>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The five bytes that open each cell record. Column and row count from zero, so B2 is FF 01 00 01
// 00.
Bytes head(int column, int row) {
  Bytes b{0xFF};
  put16(b, column);
  put16(b, row);
  return b;
}
Bytes with_real(Bytes b, double v) {
  // The double's own bits, lowest byte first: 12.5 ends in 29 40, and -1 in F0 BF.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return b;
}
// The text carries no length of its own; the zero byte ends it.
Bytes with_text(Bytes b, const std::string& t) {
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(0);
  return b;
}
// 0x0404 is the version the export writes; the foreign sheets also use 0x0406.
Bytes bof(int version = 0x0404) {
  Bytes d;
  put16(d, version);
  return record(0, d);
}
Bytes eof() { return record(1, {}); }
Bytes integer(int column, int row, int v) {
  Bytes d = head(column, row);
  put16(d, v);
  return record(13, d);
}
Bytes number(int column, int row, double v) { return record(14, with_real(head(column, row), v)); }
// The prefix character stands between the place and the text, which is the one difference in
// layout from string_cell.
Bytes label(int column, int row, const std::string& t, char prefix = '\'') {
  Bytes d = head(column, row);
  d.push_back(static_cast<std::uint8_t>(prefix));
  return record(15, with_text(d, t));
}
Bytes string_cell(int column, int row, const std::string& t) { return record(51, with_text(head(column, row), t)); }
// A formula's computed value, then its compiled expression (here a bare constant).
Bytes formula(int column, int row, double v) {
  Bytes d = with_real(head(column, row), v);
  // The length of the expression, which is the single byte after it.
  put16(d, 1);
  d.push_back(0x03);
  return record(16, d);
}
// Joins the records exactly as given and adds neither BOF nor EOF, so a case can leave one out or
// put it in the wrong place.
Bytes sheet(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class LotusTest : public ExchangeTest {
 protected:
  void empty_target() {
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
  }
  // Returns what import_records gives: the number of records stored, or -1 when the file is
  // refused. The target and the message log are emptied first, so both show this import alone.
  int import_bytes(const Bytes& bytes, int fields) {
    empty_target();
    platform::clear_message_box_log();
    const std::string path = file_("IN.WKS");
    write_text(path, std::string(bytes.begin(), bytes.end()));
    return import_records(kFormatLotus, path, kTarget, fields);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : platform::message_box_log()) out.push_back(m.text);
    return out;
  }
};

TEST_F(LotusTest, SmallExportSpelledOut) {
  insert(kSource, {"ab", "12.5", "YES"});
  insert(kSource, {"", "-1", ""});
  const std::string path = file_("SMALL.WKS");
  ASSERT_TRUE(export_records(kFormatLotus, path, kSource, 3)) << z5::testing::last_message_shown();
  EXPECT_TRUE(messages().empty());
  const Bytes expected = {
      0x00, 0x00, 0x02, 0x00, 0x04, 0x04,                                                  // BOF
      0x0F, 0x00, 0x09, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x61, 0x62, 0x00,        // A1 'ab
      0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00,                                // B1 12.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40,                                      //
      0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x27, 0x59, 0x45, 0x53, 0x00,  // C1 'YES
      // Row 2: its empty texts leave their cells blank.
      0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x01, 0x00, 0x01, 0x00,  // B2 -1
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF,        //
      0x01, 0x00, 0x00, 0x00,                                // EOF
  };
  EXPECT_EQ(read_bytes(path), expected);
  EXPECT_EQ(import_records(kFormatLotus, path, kTarget, 3), 2);
  // The sheet holds plain numbers; the two decimals are the target field's way of showing them, so
  // 12.5 comes back as "12.50".
  EXPECT_EQ(first_fields(kTarget, 3), (Records{{"ab", "12.50", "YES"}, {"", "-1.00", ""}}));
}

TEST_F(LotusTest, EveryFieldTypeAgainstTheGoldenFileAndBack) {
  // Written as a list of characters because the value starts with a NUL, which would end a string
  // literal at once.
  std::string picture = {'\x00', '\x04', 'p', 'i', 'c'};
  insert(kSource, {"ANNA", "1234.56", "YES", "12.24.1990", "17", "\xC4rger", "09:05", "02.01.1985",
                   std::string(300, 'n'), "3.1416", "-42", "02.29.2024", "200", "l\xF6ng;x", picture});
  insert(kSource, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  insert(kSource, {"Z \"q\"", "-0.5", "NO", "01.01.1900", "5", "a;;b", "23:59", "", "x", "", "0", "", "0", "", ""});
  // A sequence field numbers its records itself, and a picture has no cell; the long note
  // comes back as the 240 characters its label holds.
  auto comparable = [](Records r) {
    for (auto& rec : r) {
      // The order matters. The picture, the fifteenth value, goes first so that index 4 still
      // means the sequence field; once that is gone too, the note has moved from index 8 to 7,
      // where the next line cuts it.
      rec.erase(rec.begin() + (kPhoto - 1));
      rec.erase(rec.begin() + 4);
      if (rec[7].size() > kMaxWorksheetLabel) rec[7].resize(kMaxWorksheetLabel);
    }
    return r;
  };
  const Records source = comparable(records(kSource));
  const std::string golden = kGoldenDir + "/every_type.wks";
  const std::string first = file_("FIRST.WKS");
  ASSERT_TRUE(export_records(kFormatLotus, first)) << z5::testing::last_message_shown();
  // Only the note of 300 characters is too long, and the cut is told once for the whole export.
  EXPECT_EQ(messages(), std::vector<std::string>{"Texts longer than 240 characters were cut to fit the worksheet's cells"});
  // With this variable set the golden file is replaced by the export just made, so the comparison
  // below can't fail in that run.
  if (std::getenv("ZELPA_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << read_text(first);
  EXPECT_EQ(read_text(first), read_text(golden)) << "the export's bytes moved away from the golden file";

  empty_target();
  // Clears the message about cut texts, which would otherwise fail the check for a silent import.
  platform::clear_message_box_log();
  // The golden file is imported, not the fresh export, so the reader is held to the stored bytes.
  // The record inserted with empty texts counts among the three.
  EXPECT_EQ(import_records(kFormatLotus, golden, kTarget, kFieldCount), 3);
  EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
  EXPECT_EQ(comparable(records(kTarget)), source);
}

// Sheets as spreadsheets write them: the values of every cell kind, rows gathered whatever
// order their cells come in, and the records that are no cells passed over.
TEST_F(LotusTest, ForeignSheetsImportEveryRow) {
  struct Case {
    const char* what;
    Bytes bytes;
    // One entry for each row that has cells: rows 5 and 7 give two records and the missing row 6
    // none. A missing amount shows as "0.00", other missing cells as "". Of two values for one
    // cell the later wins, so 1 and then 2 gives "2.00".
    Records expected;  // NAME, AMOUNT, DONE
  } const cases[] = {
      {"INTEGER, STRING and FORMULA cells, a label of another prefix",
       sheet({bof(), integer(1, 0, -3), label(0, 0, "x", '"'), formula(1, 1, 7.25), string_cell(0, 1, "str"), eof()}),
       {{"x", "-3.00", ""}, {"str", "7.25", ""}}},
      {"a sheet written column by column",
       sheet({bof(), label(0, 0, "a"), label(0, 1, "b"), label(0, 2, "c"), number(1, 0, 1), number(1, 1, 2),
              number(1, 2, 3), label(2, 0, "YES"), label(2, 2, "NO"), eof()}),
       {{"a", "1.00", "YES"}, {"b", "2.00", ""}, {"c", "3.00", "NO"}}},
      {"a 1-2-3 release 2 sheet with its other records, starting at row 5, a row missing",
       sheet({bof(0x0406), record(6, {0, 0, 0, 0, 2, 0, 9, 0}), record(8, {0, 0, 12}), record(0x0120, {1, 2, 3}),
              number(1, 5, 4.5), label(0, 5, "five"), record(0x24, {0xFF}), label(0, 7, "seven"), eof()}),
       {{"five", "4.50", ""}, {"seven", "0.00", ""}}},
      {"a text formula followed by its STRING, and a cell written twice",
       sheet({bof(), formula(0, 0, std::bit_cast<double>(std::uint64_t{0xFFF0000000000000})),
              string_cell(0, 0, "text result"), number(1, 0, 1), number(1, 0, 2), eof()}),
       {{"text result", "2.00", ""}}},
      {"a sheet without its EOF", sheet({bof(), label(0, 0, "a"), label(0, 1, "b")}), {{"a", "0.00", ""}, {"b", "0.00", ""}}},
      {"a sheet of no cells", sheet({bof(), eof()}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_bytes(c.bytes, 3), static_cast<int>(c.expected.size()));
    // Unknown records and a missing EOF are taken without a message, unlike the damage in the next
    // test.
    EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
    EXPECT_EQ(first_fields(kTarget, 3), c.expected);
  }
}

// Whatever is wrong with the file, the import gives its one message and stores nothing.
TEST_F(LotusTest, DamagedSheetsAreRefusedWithOneMessage) {
  // The record is shortened after its length was written: the header still promises 13 bytes of
  // data, but 10 follow.
  const Bytes cut_number = [] {
    Bytes b = number(0, 0, 1.5);
    b.resize(b.size() - 3);
    return b;
  }();
  struct Case {
    const char* what;
    // The short NUMBER has its five bytes of place but two of the eight its value needs; the short
    // label has three bytes where the place alone takes five.
    Bytes bytes;
  } const cases[] = {
      {"an empty file", {}},
      {"a text file", {'T', 'A', 'B', 'L', 'E', '\r', '\n', '0', ',', '1'}},
      {"a cell before the BOF", sheet({label(0, 0, "a"), bof(), eof()})},
      {"a header cut short", sheet({bof(), Bytes{0x0F, 0x00, 0x09}})},
      {"a record longer than the file", sheet({bof(), label(0, 0, "a"), cut_number})},
      {"a NUMBER too short for its value", sheet({bof(), record(14, {0xFF, 0, 0, 0, 0, 1, 2}), eof()})},
      {"a cell too short for its place", sheet({bof(), record(15, {0xFF, 0, 0}), eof()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_bytes(c.bytes, 2), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Not a valid Worksheet"});
    // The record longer than the file comes after a whole label, so this also shows that good
    // cells read before the damage are not stored.
    EXPECT_TRUE(records(kTarget).empty());
  }
}

// A value past the sheet's last column or row ends the export with its message; what was
// written stays a whole worksheet, which imports.
TEST_F(LotusTest, TheSheetsLimitsEndTheExportWithAValidFile) {
  // export_field_value takes its value from the working value, so each call needs the text put
  // there first.
  auto put = [](const std::string& text) { calc::working_value().set_text(text); };
  {
    const std::string path = file_("COLUMNS.WKS");
    ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                        support::DosAccess::kReadWrite));
    // 257 fields are announced, one more than the sheet has columns; the export still begins and
    // fails only at the value that doesn't fit.
    ASSERT_TRUE(begin_export(kFormatLotus, kEndpointFile, 257, nullptr));
    put("a");
    EXPECT_TRUE(export_field_value(kEndpointFile, 1, calc::kKindText));
    put("iv");
    // Fields count from 1 and the sheet's columns from 0, so field 256 lands in column 255, which
    // a spreadsheet calls IV.
    EXPECT_TRUE(export_field_value(kEndpointFile, kMaxWorksheetColumns, calc::kKindText));
    put("beyond");
    EXPECT_FALSE(export_field_value(kEndpointFile, kMaxWorksheetColumns + 1, calc::kKindText));
    EXPECT_EQ(messages(),
              std::vector<std::string>{"The worksheet holds at most 256 columns and 65536 rows: the export ends here"});
    // Neither end_export_record nor end_export was called, yet the file gets its EOF record, as
    // the bytes compared below show.
    close_export(kEndpointFile);
    support::close_file_slot(support::kOutputSlot);
    EXPECT_EQ(read_bytes(path), sheet({bof(), label(0, 0, "a"), label(255, 0, "iv"), eof()}));
    EXPECT_EQ(import_records(kFormatLotus, path, kTarget, 1), 1);
  }
  {
    // The columns part left its message in the log, and the check below expects exactly one.
    platform::clear_message_box_log();
    const std::string path = file_("ROWS.WKS");
    ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                        support::DosAccess::kReadWrite));
    ASSERT_TRUE(begin_export(kFormatLotus, kEndpointFile, 1, nullptr));
    bool ok = true;
    // The loop stops at the first refusal, so a failure shows its own message below.
    for (std::int32_t row = 0; ok && row < kMaxWorksheetRows; ++row) {
      put("7");
      ok = export_field_value(kEndpointFile, 1, calc::kKindNumber) && end_export_record(kEndpointFile);
    }
    ASSERT_TRUE(ok) << z5::testing::last_message_shown();
    // All 65536 rows are full now, so this value would open one row too many.
    put("8");
    EXPECT_FALSE(export_field_value(kEndpointFile, 1, calc::kKindNumber));
    EXPECT_EQ(messages(),
              std::vector<std::string>{"The worksheet holds at most 256 columns and 65536 rows: the export ends here"});
    close_export(kEndpointFile);
    support::close_file_slot(support::kOutputSlot);
    const Bytes bytes = read_bytes(path);
    // 6 bytes of BOF, 17 for each NUMBER (4 of header, 5 of place, 8 of value) and 4 of EOF:
    // 1,114,122 in all, with nothing of the refused 8.
    ASSERT_EQ(bytes.size(), 6u + 17u * kMaxWorksheetRows + 4u);
    // The last 21 bytes are one NUMBER and the EOF: the 7 in the last row, counted from zero as
    // 65535.
    EXPECT_EQ(Bytes(bytes.end() - 21, bytes.end()), sheet({number(0, 65535, 7), eof()}));
  }
}

// LibreOffice Calc opens an export with every cell in its place.
TEST_F(LotusTest, LibreOfficeOpensWhatIsExported) {
  if (!has_libreoffice())
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: run scripts/install-deps";
  insert(kSource, {"ANNA", "12.5", "YES"});
  insert(kSource, {"say \"hi\"; 5\" disk", "-1", ""});
  insert(kSource, {"", "1000.25", "NO"});
  const std::string path = file_("SMALL.WKS");
  ASSERT_TRUE(export_records(kFormatLotus, path, kSource, 3));
  // The "lo" directory takes both LibreOffice's profile and the converted file, so a user's own
  // profile is not touched.
  const auto cells = libreoffice_cells(path, file_("lo"));
  ASSERT_TRUE(cells) << "LibreOffice did not convert " << path;
  // LibreOffice shows the stored numbers, hence "12.5" and not the field's "12.50". Nothing is
  // trimmed before comparing, so blank cells must come back as empty ones in their places.
  EXPECT_EQ(*cells, (Records{{"ANNA", "12.5", "YES"}, {"say \"hi\"; 5\" disk", "-1", ""}, {"", "1000.25", "NO"}}));
}

}  // namespace
}  // namespace z5::exchange::test
