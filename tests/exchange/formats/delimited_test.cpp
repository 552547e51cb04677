// Delimited text through the driver over real data files: the bytes an export writes, the
// records an import stores from them and from files other programs write, and the record-end
// protocol that must never skip a record.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "exchange/formats/delimited.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"

using namespace std::string_literals;

namespace z5::exchange::test {
namespace {

using Records = std::vector<std::vector<std::string>>;

class DelimitedTest : public ExchangeTest {
 protected:
  // Three fields: a number, a text with a quote, a date.
  void insert_small() {
    insert(kSource, {"ANNA", "1"});
    insert(kSource, {"say \"hi\"", "-12.5"});
  }
  // The first `n` fields of every record.
};

TEST_F(DelimitedTest, ExportedBytesPerFormat) {
  insert_small();
  struct Case {
    int format;
    const char* bytes;
  } const cases[] = {
      {kFormatCommas, "\"ANNA\",1.00,\"\"\r\n\"say \"\"hi\"\"\",-12.50,\"\"\r\n"},
      {kFormatTabs, "\"ANNA\"\t1.00\t\"\"\r\n\"say \"\"hi\"\"\"\t-12.50\t\"\"\r\n"},
      {kFormatOnePerLine, "\"ANNA\"\r\n1.00\r\n\"\"\r\n\"say \"\"hi\"\"\"\r\n-12.50\r\n\"\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string path = file_("OUT" + std::to_string(c.format) + ".TXT");
    ASSERT_TRUE(export_records(c.format, path, kSource, 3)) << z5::testing::last_message_shown();
    EXPECT_EQ(read_text(path), c.bytes);
  }
}

TEST_F(DelimitedTest, EveryFormatRoundTripsEveryRecord) {
  insert(kSource, {"ANNA", "1234.5", "YES", "", "", "Ärger", "", "", std::string(300, 'n'), "0.1234", "7", "", "9", "l"});
  insert(kSource, {"BERT, \"B\"", "-0.01", "NO", "", "", "", "", "", "two\r\nlines", "", "", "", "", ""});
  insert(kSource, {"", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  insert(kSource, {"LAST", "5"});
  // A sequence field numbers its records itself: it is not compared.
  auto without_sequence = [](Records r) {
    for (auto& rec : r) rec.erase(rec.begin() + 4);
    return r;
  };
  const Records source = without_sequence(first_fields(kSource, 14));
  for (int format : {kFormatCommas, kFormatTabs, kFormatOnePerLine}) {
    SCOPED_TRACE(format);
    const std::string path = file_("ROUND" + std::to_string(format) + ".TXT");
    ASSERT_TRUE(export_records(format, path, kSource, 14));
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
    EXPECT_EQ(import_records(format, path, kTarget, 14), 4);
    EXPECT_EQ(without_sequence(first_fields(kTarget, 14)), source);
  }
}

// Files as other programs write them: LF line ends, no final line end, empty fields at the
// end of a line, quoted line ends. Every record arrives with every value (a field the record
// has no value for keeps a new record's value: 0.00 for the amount).
TEST_F(DelimitedTest, ForeignFilesImportEveryRecord) {
  struct Case {
    const char* what;
    int format;
    std::string bytes;
    Records expected;  // NAME and AMOUNT
  } const cases[] = {
      {"LF line ends", kFormatCommas, "a,1\nb,2\nc,3\n", {{"a", "1.00"}, {"b", "2.00"}, {"c", "3.00"}}},
      {"no final line end", kFormatCommas, "a,1\r\nb,2", {{"a", "1.00"}, {"b", "2.00"}}},
      {"one value on the last line, no line end", kFormatCommas, "a,1\nb", {{"a", "1.00"}, {"b", "0.00"}}},
      {"an empty last field", kFormatCommas, "a,\nb,2\n", {{"a", "0.00"}, {"b", "2.00"}}},
      {"more values than fields", kFormatCommas, "a,1,x,y,z\nb,2,\"q\nq\",w\nc,3\n",
       {{"a", "1.00"}, {"b", "2.00"}, {"c", "3.00"}}},
      {"tabs with CR ends", kFormatTabs, "a\t1\rb\t2\r", {{"a", "1.00"}, {"b", "2.00"}}},
      {"one per line with LF and no final end", kFormatOnePerLine, "a\n1\nb\n2", {{"a", "1.00"}, {"b", "2.00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
    const std::string path = file_("IN.CSV");
    write_text(path, c.bytes);
    EXPECT_EQ(import_records(c.format, path, kTarget, 2), static_cast<int>(c.expected.size()));
    EXPECT_EQ(first_fields(kTarget, 2), c.expected);
  }
}

// A record shorter than the fields asked for ends with 1; the next-record step then starts the
// following record instead of skipping it, and reading on after the end gives 1 again.
TEST_F(DelimitedTest, ARecordEndIsNeverFollowedByASkip) {
  const std::string path = file_("SHORT.CSV");
  write_text(path, "a\r\nb,2\r\nc\r\n");
  ASSERT_TRUE(
      support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly));
  int count = 0, type = 0;
  ASSERT_EQ(begin_import(kFormatCommas, kEndpointFile, count, nullptr), 0);
  EXPECT_EQ(read_import_value(kEndpointFile, 1, type), 0);
  EXPECT_EQ(calc::working_value().text, "a");
  EXPECT_EQ(read_import_value(kEndpointFile, 2, type), 1);
  EXPECT_EQ(read_import_value(kEndpointFile, 3, type), 1);
  EXPECT_EQ(next_import_record(kEndpointFile), 0);
  EXPECT_EQ(read_import_value(kEndpointFile, 1, type), 0);
  EXPECT_EQ(calc::working_value().text, "b");
  EXPECT_EQ(next_import_record(kEndpointFile), 0);  // skips ",2"
  EXPECT_EQ(read_import_value(kEndpointFile, 1, type), 0);
  EXPECT_EQ(calc::working_value().text, "c");
  EXPECT_EQ(read_import_value(kEndpointFile, 2, type), 1);
  EXPECT_EQ(next_import_record(kEndpointFile), 0);
  EXPECT_EQ(read_import_value(kEndpointFile, 1, type), 2);
  EXPECT_EQ(next_import_record(kEndpointFile), 2);
  close_import(kEndpointFile);
}

TEST_F(DelimitedTest, ANulInAnImportFileEndsItWithAMessage) {
  const std::string path = file_("NUL.CSV");
  write_text(path, "a,1\r\nb,2\0c,3\r\nd,4\r\n"s);
  EXPECT_EQ(import_records(kFormatCommas, path, kTarget, 2), 2);
  EXPECT_EQ(first_fields(kTarget, 2), (Records{{"a", "1.00"}, {"b", "2.00"}}));
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_EQ(platform::message_box_log().back().text, "The import file holds a NUL byte: its data end there");
}

TEST_F(DelimitedTest, TranslationWritesAndReadsOemTexts) {
  insert(kSource, {"\xC4rger", "3"});  // "Ärger" in Windows-1252
  set_io_translation(true);
  const std::string path = file_("OEM.CSV");
  ASSERT_TRUE(export_records(kFormatCommas, path, kSource, 2));
  EXPECT_EQ(read_text(path), "\"\x8Erger\",3.00\r\n");  // Ä is 8Eh in the OEM code page
  EXPECT_EQ(import_records(kFormatCommas, path, kTarget, 2), 1);
  EXPECT_EQ(first_fields(kTarget, 2), (Records{{"\xC4rger", "3.00"}}));
}

TEST_F(DelimitedTest, DestinationsAndSources) {
  EXPECT_TRUE(check_export_destination(kFormatCommas, kEndpointClipboard));
  EXPECT_FALSE(check_export_destination(kFormatOnePerLine, kEndpointClipboard));
  EXPECT_TRUE(platform::message_box_log().empty());
  EXPECT_FALSE(check_export_destination(kFormatZdt, kEndpointClipboard));
  EXPECT_FALSE(check_export_destination(kFormatZdt, kEndpointPort));
  ASSERT_EQ(platform::message_box_log().size(), 2u);
  EXPECT_EQ(platform::message_box_log().back().text, "Export destination and export format are incompatible");
  platform::clear_message_box_log();
  // Nothing can ever be read from the clipboard through a stream: refused with a message.
  for (int format : {kFormatDif, kFormatSylk, kFormatCommas, kFormatTabs, kFormatOnePerLine}) {
    EXPECT_FALSE(check_import_source(format, kEndpointClipboard)) << format;
  }
  EXPECT_EQ(platform::message_box_log().size(), 5u);
  EXPECT_EQ(platform::message_box_log().back().text, "Data cannot be imported from the clipboard in this format");
  EXPECT_FALSE(check_import_source(kFormatZdt, kEndpointChannel));
  EXPECT_FALSE(check_import_source(kFormatOnePerLine, kEndpointChannel));
  EXPECT_TRUE(check_import_source(kFormatCommas, kEndpointChannel));
  EXPECT_TRUE(check_import_source(kFormatZdt, kEndpointFile));
  // The printer takes no exchange data: said so, not blamed on memory.
  platform::clear_message_box_log();
  EXPECT_FALSE(begin_export(kFormatCommas, 0, 1, nullptr));
  EXPECT_EQ(platform::message_box_log().back().text, "Export destination and export format are incompatible");
}

TEST_F(DelimitedTest, AFileExportFlushesRecordByRecord) {
  for (int i = 0; i < 3; ++i) insert(kSource, {"R" + std::to_string(i), std::to_string(i)});
  const std::string path = file_("GROW.CSV");
  ASSERT_TRUE(
      support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
  ASSERT_TRUE(begin_export(kFormatCommas, kEndpointFile, 2, nullptr));
  std::vector<std::size_t> sizes;
  for (int r = df::fproc(df::kRecordFirst, kSource, 1); r == 0; r = df::fproc(df::kRecordNext, kSource, 1)) {
    for (int f = 1; f <= 2; ++f) {
      calc::field_value(calc::kAsText, kSource, f);
      ASSERT_TRUE(export_field_value(kEndpointFile, f, kind_of(kSource, f)));
    }
    EXPECT_EQ(read_bytes(path).size(), sizes.empty() ? 0u : sizes.back());  // nothing before the record ends
    ASSERT_TRUE(end_export_record(kEndpointFile));
    sizes.push_back(read_bytes(path).size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{11, 22, 33}));
  close_export(kEndpointFile);
}

// A disk that fills during the export (a file size limit in a child): the write error names the
// export file, the file is closed and the waiting bytes are gone.
TEST_F(DelimitedTest, AFailedExportWriteSaysSo) {
  const std::string path = file_("FULL.CSV");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 8;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    if (!support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                 support::DosAccess::kReadWrite))
      _exit(11);
    if (!begin_export(kFormatCommas, kEndpointFile, 1, nullptr)) _exit(12);
    calc::working_value().set_text("more than eight bytes");
    if (!export_field_value(kEndpointFile, 1, 0)) _exit(13);
    if (end_export_record(kEndpointFile)) _exit(14);
    if (z5::testing::last_message_shown() != "Error when writing to the export file (maybe the disk is full)") _exit(15);
    if (support::slot_handle(support::kOutputSlot) != 0) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One field's value as the data of a DDE reply, and one value read out of received data.
TEST_F(DelimitedTest, OneValueInADdeBlock) {
  insert(kSource, {"say \"hi\"", "12.5"});
  ASSERT_EQ(df::fproc(df::kRecordFirst, kSource, 1), 0);
  const auto csv = clipboard_format_of(kFormatCommas);
  const auto zdt = clipboard_format_of(kFormatZdt);
  using Bytes = std::vector<std::uint8_t>;
  auto block = [](std::uint16_t status, platform::ClipboardFormat format, std::string data) {
    Bytes b(4 + data.size());
    b[0] = static_cast<std::uint8_t>(status);
    b[1] = static_cast<std::uint8_t>(status >> 8);
    b[2] = static_cast<std::uint8_t>(format);
    b[3] = static_cast<std::uint8_t>(format >> 8);
    std::copy(data.begin(), data.end(), b.begin() + 4);
    return b;
  };
  EXPECT_EQ(export_value_to_dde_block(kSource, 1, csv, 0x8000), block(0x8000, csv, "\"say \"\"hi\"\"\""));
  EXPECT_EQ(export_value_to_dde_block(kSource, 2, platform::CF_TEXT, 0), block(0, platform::CF_TEXT, "12.50"));
  // ZDT carries only the record: its start and the one value.
  EXPECT_EQ(export_value_to_dde_block(kSource, 2, zdt, 0),
            block(0, zdt, std::string("\xF3\x00\x01\x08\x00\x00\x00\x00\x00\x00\x29\x40", 12)));
  EXPECT_TRUE(export_value_to_dde_block(kSource, 1, platform::CF_DIB, 0).empty());

  struct Case {
    Bytes block;
    bool read;
    const char* value;
  } const cases[] = {
      {block(0, csv, "\"a,b\",c\r\n"), true, "a,b"},
      {block(0, platform::CF_TEXT, "x\ty"), true, "x"},
      {block(0, platform::CF_TEXT, std::string("v\0junk", 6)), true, "v"},
      {block(0, csv, ""), false, ""},
      {Bytes{0, 0, 1}, false, ""},
      {block(0, zdt, "\xF3\x00"), false, ""},
  };
  for (const Case& c : cases) {
    calc::working_value().set_text("");
    EXPECT_EQ(read_dde_block_value(c.block), c.read) << c.value;
    if (c.read) {
      EXPECT_EQ(calc::working_value().full_text(), c.value);
    }
  }
}

}  // namespace
}  // namespace z5::exchange::test
