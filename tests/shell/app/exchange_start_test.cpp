// The exchange in the running program: the languages' imports reach the exchange formats
// through the wiring, read an import file's records one by one without skipping one, and
// refuse the clipboard as a source with a message.
#include <gtest/gtest.h>

#include <fstream>

#include "core/support/dos_files.h"
#include "lang/calc/services.h"
#include "lang/calc/working_value.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

TEST_F(StartupTest, TheLanguagesImportThroughTheExchangeFormats) {
  const std::string csv = home.file("IN.CSV");
  std::ofstream(csv, std::ios::binary) << "a,1\nb\r\n\"c\nd\",2";
  std::vector<std::string> values;
  bool clipboard_refused = false;
  std::vector<std::string> messages;
  const int code = run({application("menu STARTUP \"Start\"\n  title \"&Work\"\n    Calculate #1 := 1\n")}, [&] {
    calc::ExchangeServices& exchange = calc::exchange_services();
    clipboard_refused = !exchange.check_import_source(5, 4);
    messages = shown();
    ASSERT_TRUE(exchange.check_import_source(5, 2));
    ASSERT_TRUE(support::open_file_slot(support::kInputSlot, csv, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadOnly));
    int count = 0;
    ASSERT_EQ(exchange.begin_import(2, 5, count), 0);
    // Each record read to its end, then the next one: "1" "R" marks a record end.
    for (int record = 0; record < 5; ++record) {
      int type = 0;
      int r = 0;
      for (int field = 1; (r = exchange.import_field_value(2, field, type)) == 0; ++field)
        values.push_back(calc::working_value().full_text());
      values.push_back(r == 1 ? "R" : "END");
      if (r == 2 || exchange.next_import_record(2) != 0) break;
    }
    exchange.close_import(2);
    support::close_file_slot(support::kInputSlot);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(clipboard_refused);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Data cannot be imported from the clipboard in this format");
  EXPECT_EQ(values, (std::vector<std::string>{"a", "1", "R", "b", "R", "c\nd", "2", "END"}));
}

}  // namespace
}  // namespace z5::shell::test
