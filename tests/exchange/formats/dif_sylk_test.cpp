// DIF and SYLK through the driver over real data files: the bytes an export writes (a small
// export spelled out, and every field type against the golden files), the records an import
// stores back from them, files other programs write, the damaged files a reader refuses with
// its message, and LibreOffice opening what is exported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "exchange/formats/dif_sylk.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"
#include "tests/exchange/formats/libreoffice.h"

using namespace std::string_literals;

namespace z5::exchange::test {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Held as a std::string, so that a file name can be appended to it with + further down.
const std::string kGoldenDir = ZELPA_EXCHANGE_GOLDEN;

// Gives 42 bytes that no text would hold: 00 and 04, then multiples of 7 cut to one byte, so that
// i = 36 gives 252 and i = 37 gives 259 - 256 = 3. The first two bytes come from a list of
// characters because a string literal would end at its leading NUL.
std::string picture_bytes() {
  std::string p = {'\x00', '\x04'};
  for (int i = 0; i < 40; ++i) p.push_back(static_cast<char>(i * 7));
  return p;
}

class DifSylkTest : public ExchangeTest {
 protected:
  // The second name holds a ";" and an odd number of quotes, the characters the two formats treat
  // specially: DIF doubles each quote and SYLK doubles each ";". Both records give values for the
  // first three fields alone.
  void insert_small() {
    insert(kSource, {"ANNA", "12.5", "YES"});
    insert(kSource, {"say \"hi\"; 5\" disk", "-1", "NO"});
  }
  // The values follow the order of kFields, and the fifteenth goes through insert's picture branch
  // as raw bytes. The records are one with every field filled, one with every field empty, and one
  // that mixes both.
  void insert_every_type() {
    insert(kSource, {"ANNA", "1234.56", "YES", "12.24.1990", "17", "\xC4rger", "09:05", "02.01.1985",
                     std::string(300, 'n'), "3.1416", "-42", "02.29.2024", "200", "l\xF6ng;x", picture_bytes()});
    insert(kSource, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
    // "a;;b" has a doubled ";" of its own: SYLK has to write it as four and read it back as two,
    // or the text changes on the way.
    insert(kSource, {"Z \"q\"", "-0.5", "NO", "01.01.1900", "5", "a;;b", "23:59", "", "x", "", "0", "", "0", "", ""});
  }
  // Deletes the first record until there is none. A delete that fails ends the loop through
  // ASSERT_EQ, which would otherwise find the same record for ever; that macro needs a function
  // returning void, and it leaves this helper alone, not the test that called it.
  void empty_target() {
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
  }
  // A file's bytes, the import of them into the first `fields` fields of the copy, and the
  // messages shown meanwhile.
  int import_text(int format, const std::string& bytes, int fields, std::vector<std::string>* names = nullptr) {
    // Cases run one after another in the same test, so records and messages of the case before
    // must go first, or they would be counted as this one's.
    empty_target();
    platform::clear_message_box_log();
    const std::string path = file_(format == kFormatDif ? "IN.DIF" : "IN.SYL");
    // Cases of one format share a file name; opening the stream for writing truncates the file, so
    // no tail of a longer case before it stays behind.
    write_text(path, bytes);
    return import_records(format, path, kTarget, fields, names);
  }
  // Returns the texts in the order they were shown, so one comparison with a list checks their
  // number as well as their wording.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : platform::message_box_log()) out.push_back(m.text);
    return out;
  }
};

TEST_F(DifSylkTest, SmallExportsSpelledOut) {
  insert_small();
  const std::string dif = file_("SMALL.DIF");
  // export_records closes the output slot before it returns, so the file read next is complete and
  // its count already patched. The count is ten digits wide with leading zeros, as is the one in
  // SYLK's B record.
  ASSERT_TRUE(export_records(kFormatDif, dif, kSource, 3)) << z5::testing::last_message_shown();
  // The TUPLES count is patched to the records written once the export ends.
  EXPECT_EQ(read_text(dif),
            "TABLE\r\n0,1\r\n\"ZELPA5\"\r\nVECTORS\r\n0,3\r\n\"\"\r\nTUPLES\r\n0,0000000002\r\n\"\"\r\n"
            "LABEL\r\n1,1\r\n\"F1\"\r\nLABEL\r\n2,1\r\n\"F2\"\r\nLABEL\r\n3,1\r\n\"F3\"\r\nDATA\r\n0,0\r\n\"\"\r\n"
            "-1,0\r\nBOT\r\n1,0\r\n\"ANNA\"\r\n0,12.50\r\nV\r\n1,0\r\n\"YES\"\r\n"
            "-1,0\r\nBOT\r\n1,0\r\n\"say \"\"hi\"\"; 5\"\" disk\"\r\n0,-1.00\r\nV\r\n1,0\r\n\"NO\"\r\n"
            "-1,0\r\nEOD\r\n");
  const std::string slk = file_("SMALL.SYL");
  // Only the first cell of a record names its row: "C;X2" belongs to the row of the last Y before
  // it. The names F1 to F3 that export_records passes appear in DIF as LABEL items and nowhere in
  // SYLK.
  ASSERT_TRUE(export_records(kFormatSylk, slk, kSource, 3)) << z5::testing::last_message_shown();
  // Inner quotes as they are, ";" doubled, Booleans as TRUE and FALSE, the B record patched.
  EXPECT_EQ(read_text(slk),
            "ID;PZ5\r\nB;Y0000000002;X3\r\nC;Y1;X1;K\"ANNA\"\r\nC;X2;K12.50\r\nC;X3;K\"TRUE\"\r\n"
            "C;Y2;X1;K\"say \"hi\";; 5\" disk\"\r\nC;X2;K-1.00\r\nC;X3;K\"FALSE\"\r\nE\r\n");
}

// For each format the source is exported and compared with the golden file, then the golden file
// is imported into the emptied copy, and the copy is compared with the source and exported in its
// turn.
TEST_F(DifSylkTest, EveryFieldTypeAgainstTheGoldenFilesAndBack) {
  insert_every_type();
  // A sequence field numbers its records itself, and a picture travels as an empty text.
  auto comparable = [](Records r) {
    for (auto& rec : r) {
      // The picture, at index 14, goes before the sequence at index 4. The other way round the
      // picture would have moved to index 13, and erasing at index 14 would be erasing at the end
      // of the vector, which is undefined.
      rec.erase(rec.begin() + (kPhoto - 1));
      rec.erase(rec.begin() + 4);
    }
    return r;
  };
  const Records source = comparable(records(kSource));
  for (int format : {kFormatDif, kFormatSylk}) {
    SCOPED_TRACE(format);
    const std::string golden = kGoldenDir + (format == kFormatDif ? "/every_type.dif" : "/every_type.slk");
    const std::string first = file_(format == kFormatDif ? "FIRST.DIF" : "FIRST.SYL");
    ASSERT_TRUE(export_records(format, first)) << z5::testing::last_message_shown();
    // With this variable set, the golden file is replaced by the present export before the
    // comparison, which then passes whatever the bytes are. The temporary stream closes at the end
    // of the statement, so the file is complete when it is read back.
    if (std::getenv("ZELPA_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << read_text(first);
    EXPECT_EQ(read_text(first), read_text(golden)) << "the export's bytes moved away from the golden file";

    empty_target();
    platform::clear_message_box_log();
    std::vector<std::string> names;
    // The empty record counts among the three: its fields still arrive as values, though empty
    // ones, so import_records has something to store.
    EXPECT_EQ(import_records(format, golden, kTarget, kFieldCount, &names), 3);
    EXPECT_TRUE(platform::message_box_log().empty()) << z5::testing::last_message_shown();
    EXPECT_EQ(comparable(records(kTarget)), source);
    // Only DIF is checked for names, since its LABEL items carry them; the fifteen expected are
    // those export_records made up.
    if (format == kFormatDif) {
      ASSERT_EQ(names.size(), static_cast<std::size_t>(kFieldCount));
      EXPECT_EQ(names.front(), "F1");
      EXPECT_EQ(names.back(), "F15");
    }
    const std::string second = file_(format == kFormatDif ? "SECOND.DIF" : "SECOND.SYL");
    ASSERT_TRUE(export_records(format, second, kTarget));
    EXPECT_EQ(comparable(records(kTarget)), source);
  }
}

// Files as other programs write them, and the reader's rules on them.
TEST_F(DifSylkTest, ForeignFilesImportEveryRecord) {
  // A value the file lacks keeps what a cleared record holds: in the fourth case "C;X3;KTRUE"
  // stays on row 1, so column 2 is missing there and AMOUNT is 0.00, while DONE becomes YES. MAYBE
  // stands in column 1 and is stored as plain text. In the first case the quoted "7" is a string
  // item, yet it arrives in the number field as 7.00.
  struct Case {
    const char* what;
    int format;
    std::string bytes;
    int fields;
    Records expected;  // NAME, AMOUNT, DONE
  } const cases[] = {
      {"DIF with LF line ends, a lower-case table and a number in a string item", kFormatDif,
       "table\n0,1\n\"\"\nVECTORS\n0,2\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n1,0\n\"a\"\n0,3.5\nV\n"
       "-1,0\nBOT\n1,0\nb\n1,0\n\"7\"\n-1,0\nEOD\n",
       2, {{"a", "3.50"}, {"b", "7.00"}}},
      {"DIF with a short record and no EOD", kFormatDif,
       "TABLE\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"a\"\r\n"
       "-1,0\r\nBOT\r\n1,0\r\n\"b\"\r\n0,2\r\nV\r\n",
       2, {{"a", "0.00"}, {"b", "2.00"}}},
      {"SYLK with the column before the row, quotes and ;; kept", kFormatSylk,
       "ID;PWXL;N;E\r\nP;PGeneral\r\nB;Y2;X2\r\nC;X1;Y1;K\"say \"hi\";; 5\" disk\"\r\nC;X2;K4\r\n"
       "C;X1;Y2;K\"b\"\r\nC;X2;Y2;K-1\r\nE\r\n",
       2, {{"say \"hi\"; 5\" disk", "4.00"}, {"b", "-1.00"}}},
      {"SYLK rows lacking a column, TRUE, FALSE and MAYBE", kFormatSylk,
       "ID;P\nC;Y1;X1;K\"a\"\nC;X3;KTRUE\nC;Y2;X3;K\"FALSE\"\nC;Y3;X1;K\"MAYBE\"\nC;X2;K1\nE\n",
       3, {{"a", "0.00", "YES"}, {"", "0.00", "NO"}, {"MAYBE", "1.00", ""}}},
      {"SYLK without a final E or line end", kFormatSylk, "ID\r\nC;Y1;X1;K\"a\"\r\nC;Y2;X1;K\"b\"", 1,
       {{"a"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_text(c.format, c.bytes, c.fields), static_cast<int>(c.expected.size()));
    // The oddities of these files are all accepted silently; a message here means the reader took
    // one for damage.
    EXPECT_TRUE(messages().empty()) << z5::testing::last_message_shown();
    EXPECT_EQ(first_fields(kTarget, static_cast<std::size_t>(c.fields)), c.expected);
  }
}

// A label's number, not its place in the file, decides which name it sets: 3 comes before 1 here
// and still fills the third entry.
TEST_F(DifSylkTest, DifLabelsNameTheFieldsTheyNumber) {
  std::vector<std::string> names;
  const std::string bytes =
      "TABLE\r\n0,1\r\n\"\"\r\nLABEL\r\n3,1\r\n\"THIRD NAME TOO LONG\"\r\nLABEL\r\n1,1\r\n\"FIRST\"\r\n"
      "LABEL\r\n300,1\r\n\"FAR\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"a\"\r\n-1,0\r\nEOD\r\n";
  EXPECT_EQ(import_text(kFormatDif, bytes, 1, &names), 1);
  // Number 2 has no label and stays empty, number 300 does not lengthen the list, and the long
  // name is cut to 15 characters, its last one a space. All three names arrive although only one
  // field is imported.
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST", "", "THIRD NAME TOO "}));
}

TEST_F(DifSylkTest, DamagedFilesAreRefusedWithTheirMessage) {
  // The shortest header the reader accepts, as the cases that store a record on top of it show;
  // the damage then lies in what follows it.
  const std::string head = "TABLE\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
  struct Case {
    const char* what;
    int format;
    // Cases with a NUL inside need the s suffix on their literal, since a plain literal would be
    // taken only up to the NUL.
    std::string bytes;
    int stored;           // records stored, -1 when the import cannot begin
    const char* message;  // the one message shown, or none
  } const cases[] = {
      {"an empty DIF file", kFormatDif, "", -1, "Not a valid Dif file"},
      {"TABLES for TABLE", kFormatDif, "TABLES\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n", -1,
       "Not a valid Dif file"},
      {"a delimited file for DIF", kFormatDif, "\"a\",1\r\n\"b\",2\r\n", -1, "Not a valid Dif file"},
      {"cut before DATA", kFormatDif, "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,1\r\n", -1, "Not a valid Dif file"},
      {"no BOT after DATA", kFormatDif, head + "1,0\r\n\"a\"\r\n", -1, "Not a valid Dif file"},
      {"a -1,0 item other than BOT or EOD", kFormatDif, head + "-1,0\r\nBOT\r\n1,0\r\n\"a\"\r\n-1,0\r\nXYZ\r\n", 1,
       "Not a valid Dif file"},
      {"a NUL inside DIF data", kFormatDif, head + "-1,0\r\nBOT\r\n1,0\r\n\"a\0\"\r\n"s, 1,
       "The import file holds a NUL byte: its data end there"},
      {"an empty SYLK file", kFormatSylk, "", -1, "Not a valid SYLK file"},
      {"a first line without ID", kFormatSylk, "C;Y1;X1;K1\r\nE\r\n", -1, "Not a valid SYLK file"},
      {"a DIF file for SYLK", kFormatSylk, head, -1, "Not a valid SYLK file"},
      {"SYLK without any cell", kFormatSylk, "ID;P\r\nB;Y0;X0\r\n", -1, nullptr},
      {"SYLK cells after a NUL", kFormatSylk, "ID;P\r\nC;Y1;X1;K1\r\n\0C;Y2;X1;K2\r\n"s, 1,
       "The import file holds a NUL byte: its data end there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage found while the import begins gives -1; damage found later leaves the records stored
    // so far. With XYZ after the first record, that record stays and the result is 1.
    EXPECT_EQ(import_text(c.format, c.bytes, 1), c.stored);
    if (c.message) {
      EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    } else if (c.stored < 0 && c.format == kFormatSylk) {
      // A SYLK file with a valid ID line but no cell is turned down without a message: there is
      // nothing to import, but the file is not called invalid.
      EXPECT_TRUE(messages().empty());
    }
  }
}

// One value out of DDE data: a value this program sends, a whole DIF file as a peer sends
// one (its header and the record's BOT passed over), SYLK cells with or without an ID line.
TEST_F(DifSylkTest, ValuesReadOutOfDdeData) {
  // No record is looked up after these inserts, so the exported blocks take their values from the
  // record inserted last: field 2 gives -1.00, not 12.50.
  insert_small();
  using Bytes = std::vector<std::uint8_t>;
  // The data start at byte 4. Bytes 2 and 3 hold the clipboard format, low byte first, and the
  // first two stay zero because the vector zeroes its elements.
  auto block = [](platform::ClipboardFormat format, const std::string& data) {
    Bytes b(4 + data.size());
    b[2] = static_cast<std::uint8_t>(format);
    b[3] = static_cast<std::uint8_t>(format >> 8);
    std::copy(data.begin(), data.end(), b.begin() + 4);
    return b;
  };
  struct Case {
    const char* what;
    Bytes block;
    bool read;
    const char* value;
  } const cases[] = {
      {"our own DIF text", export_value_to_dde_block(kSource, 1, platform::CF_DIF, 0), true, "say \"hi\"; 5\" disk"},
      {"our own DIF number", export_value_to_dde_block(kSource, 2, platform::CF_DIF, 0), true, "-1.00"},
      {"a peer's whole DIF file",
       block(platform::CF_DIF,
             "TABLE\r\n0,1\r\n\"EXCEL\"\r\nVECTORS\r\n0,1\r\n\"\"\r\nTUPLES\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n"
             "-1,0\r\nBOT\r\n1,0\r\n\"hello\"\r\n-1,0\r\nEOD\r\n"),
       true, "hello"},
      {"a header in lower case", block(platform::CF_DIF, "table\r\n0,1\r\n\"\"\r\ndata\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n0,12.5\r\nV\r\n"),
       true, "12.5"},
      {"a DIF record alone", block(platform::CF_DIF, "-1,0\r\nBOT\r\n0,7\r\nV\r\n"), true, "7"},
      {"DIF without a value", block(platform::CF_DIF, "-1,0\r\nEOD\r\n"), false, ""},
      {"DIF empty", block(platform::CF_DIF, ""), false, ""},
      {"our own SYLK text", export_value_to_dde_block(kSource, 1, platform::CF_SYLK, 0), true, "say \"hi\"; 5\" disk"},
      {"a peer's SYLK with its ID line", block(platform::CF_SYLK, "ID;PWXL;N;E\r\nC;Y1;X1;K\"abc\"\r\nE\r\n"), true, "abc"},
      {"a SYLK number", block(platform::CF_SYLK, "C;Y1;X1;K12.5\r\n"), true, "12.5"},
      {"SYLK without a cell", block(platform::CF_SYLK, "ID;PWXL\r\nE\r\n"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, so that an old value cannot pass for one just read.
    calc::working_value().set_text("");
    EXPECT_EQ(read_dde_block_value(c.block), c.read);
    if (c.read) {
      // The value is compared as the text in the data, before any field formats it: a peer's 12.5
      // stays "12.5", while our own number has the two places its export wrote.
      EXPECT_EQ(calc::working_value().full_text(), c.value);
    }
  }
}

// LibreOffice Calc opens both exports with every cell in its place: the quotes and the ";"
// of a text as they were, SYLK's Booleans as the texts they travel as.
TEST_F(DifSylkTest, LibreOfficeOpensWhatIsExported) {
  // Stands before any work, as GTEST_SKIP returns from the test at once.
  if (!has_libreoffice())
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: run scripts/install-deps";
  insert_small();
  // Numbers are expected as cell values, not as the text in the file: 12.50 is exported and 12.5
  // comes back, -1.00 comes back as -1.
  struct Case {
    int format;
    const char* name;
    Records expected;
  } const cases[] = {
      {kFormatDif, "SMALL.DIF", {{"ANNA", "12.5", "YES"}, {"say \"hi\"; 5\" disk", "-1", "NO"}}},
      {kFormatSylk, "SMALL.SLK", {{"ANNA", "12.5", "TRUE"}, {"say \"hi\"; 5\" disk", "-1", "FALSE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file_(c.name);
    ASSERT_TRUE(export_records(c.format, path, kSource, 3));
    const auto cells = libreoffice_cells(path, file_("lo"));
    // Has to be an ASSERT: the next line dereferences the result, which a failed conversion leaves
    // empty.
    ASSERT_TRUE(cells) << "LibreOffice did not convert " << path;
    EXPECT_EQ(*cells, c.expected);
  }
}

}  // namespace
}  // namespace z5::exchange::test
