// Importing into a window through the whole program: a procedure names the import file,
// prepares a comma-delimited import and, record by record, inserts a record, lets Import data
// fill the window's fields and stores it; the data file then holds every record of the file
// with its values, and the import's mistakes are told as procedure errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kOrders = 1;
constexpr int kOrderNoIndex = 2;

std::string import_application(const std::string& data_file, const std::string& procedure) {
  return "file ORDERS 1\n"
         "  field ORDERNO number 6 0 index\n"
         "  field ITEM character 20\n"
         "  field QTY number 6 0\n"
         "  field RUSH number 2 0\n"
         "  field NOTE character 40\n"
         "window ORDERFORM \"Order\"\n"
         "  rectangle 10 10 400 200\n"
         "  entry ORDERNO at 80 8 80 0\n"
         "  entry ITEM at 80 24 80 0 upper\n"
         "  entry at 80 40 80 0 calculated \"[QTY] pieces\"\n"
         "  entry QTY at 80 56 80 0\n"
         "  check RUSH \"&Rush\" at 80 72 80 0\n"
         "  button \"&OK\" at 80 110 60 0 ok\n"
         "  button \"&Cancel\" at 150 110 60 0 cancel\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file ORDERS\n"
         "    Open window ORDERFORM\n" + procedure;
}

struct Order {
  std::string number, item, quantity, rush, note;
  bool operator==(const Order&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Order& o) {
    return out << '{' << o.number << '|' << o.item << '|' << o.quantity << '|' << o.rush << '|' << o.note << '}';
  }
};

std::string text_of(int field) {
  calc::field_value(calc::kAsText, kOrders, field);
  return calc::working_value().full_text();
}

// The orders of the data file in order-number order.
std::vector<Order> stored_orders() {
  std::vector<Order> orders;
  for (int r = df::fproc(df::kRecordFirst, kOrders, kOrderNoIndex); r == df::kRecordDone;
       r = df::fproc(df::kRecordNext, kOrders, kOrderNoIndex)) {
    orders.push_back({text_of(1), text_of(2), text_of(3), text_of(4), text_of(5)});
  }
  return orders;
}

class ImportWindowTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("ORDERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  // Runs the procedure after the window opened; then reads back what the data file holds.
  std::vector<Order> run_import(const std::string& procedure, std::vector<std::string>* messages = nullptr) {
    std::vector<Order> orders;
    const int code = run({application(import_application(data_, procedure))}, [&] {
      orders = stored_orders();
      if (messages) *messages = shown();
    });
    EXPECT_EQ(code, 0);
    EXPECT_DATAFILE_VALID(data_);
    return orders;
  }
  std::string data_;
};

TEST_F(ImportWindowTest, AProcedureImportsADelimitedFileIntoTheWindowAndStoresEveryRecord) {
  const std::string csv = home.file("IN.CSV");
  // CR LF and bare LF line ends, a quoted comma, a short record, a record with a value too
  // many for the window, and a last record without a line end.
  std::ofstream(csv, std::ios::binary) << "1,pens,12,1\r\n"
                                          "2,\"ink, blue\",3,0\n"
                                          "3,paper,500\r\n"
                                          "4,tape,7,1,extra\r\n"
                                          "5,last,9,0";
  const std::string procedure =
      "    Set import file name \"" + csv + "\"\n"
      "    Prepare for import from file \"Delimited (commas)\"\n"
      "    Calculate #1 := 0\n"
      "    Repeat\n"
      "      Insert\n"
      "      Import data\n"
      "      Calculate #1 := #1 + 1\n"
      "      Update files if flag set\n"
      "    Until flag false\n"
      "    End import\n";
  const std::vector<Order> orders = run_import(procedure);
  const std::vector<Order> expected = {
      {"1", "PENS", "12", "1", ""},      {"2", "INK, BLUE", "3", "0", ""}, {"3", "PAPER", "500", "0", ""},
      {"4", "TAPE", "7", "1", ""},       {"5", "LAST", "9", "0", ""},
  };
  EXPECT_EQ(orders, expected);
  // Five records and the one Import data that found the data ended.
  EXPECT_EQ(variable(), 6);
}

// An import walks the window's fields as a user typing them would: each field's value is
// looked up in its connected file (a number with no customer is no message, nobody typed it),
// and the application's control procedure sees every step, logging #EM #ER #EF #EN.
TEST_F(ImportWindowTest, AnImportLooksEachRecordUpAndShowsEveryStepToTheControlProcedure) {
  const std::string csv = home.file("IN.CSV");
  std::ofstream(csv, std::ios::binary) << "1,7,3\r\n2,8,5\r\n3,99,1\r\n";
  const std::string application_text =
      "file CUSTOMERS 1\n"
      "  field CUSTNO number 6 0 index\n"
      "  field CNAME character 20\n"
      "file ORDERS 2\n"
      "  field ORDERNO number 6 0 index\n"
      "  field QTY number 6 0\n"
      "  connect CUSTOMERS\n"
      "window ORDERFORM \"Order\"\n"
      "  rectangle 10 10 400 200\n"
      "  entry ORDERNO at 80 8 80 0\n"
      "  entry CUSTNO at 80 24 80 0 lookup\n"
      "  entry at 170 24 120 0 calculated \"[CNAME]\"\n"
      "  entry QTY at 80 40 80 0\n"
      "  button \"&OK\" at 80 110 60 0 ok\n"
      "  button \"&Cancel\" at 150 110 60 0 cancel\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Open data files \"" + data_ + "\"\n"
      "    Set main file CUSTOMERS\n"
      "    Insert\n"
      "    Calculate CUSTNO := 7\n"
      "    Calculate CNAME := \"Ann\"\n"
      "    Update files\n"
      "    Insert\n"
      "    Calculate CUSTNO := 8\n"
      "    Calculate CNAME := \"Bob\"\n"
      "    Update files\n"
      "    Clear main & connected\n"
      "    Set main file ORDERS\n"
      "    Define list #1, #2, #3, #S2\n"
      "    Open window ORDERFORM\n"
      "    Set import file name \"" + csv + "\"\n"
      "    Prepare for import from file \"Delimited (commas)\"\n"
      "    Set application control procedure STARTUP/30\n"
      "    Repeat\n"
      "      Insert\n"
      "      Import data\n"
      "      Update files if flag set\n"
      "    Until flag false\n"
      "    Clear application control procedure\n"
      "  procedure 30\n"
      "    Calculate #1 := #EM\n"
      "    Calculate #2 := #ER\n"
      "    Calculate #3 := #EF\n"
      "    Calculate #S2 := #EN\n"
      "    Add line to list\n";
  std::vector<std::string> orders, log, messages;
  const int code = run({application(application_text)}, [&] {
    messages = shown();
    for (int r = df::fproc(df::kRecordFirst, 2, 2); r == df::kRecordDone; r = df::fproc(df::kRecordNext, 2, 2)) {
      df::read_connected_records();
      calc::field_value(calc::kAsText, 2, 1);
      std::string order = calc::working_value().full_text();
      calc::field_value(calc::kAsText, 2, 2);
      order += " " + calc::working_value().full_text();
      calc::field_value(calc::kAsText, 1, 2);
      orders.push_back(order + " " + calc::working_value().full_text());
    }
    std::sort(orders.begin(), orders.end());
    const int count = proc::list_descriptor(1).line_count;
    for (int n = 1; n <= count; ++n) {
      proc::load_list_line(1, n);
      const auto& numbers = calc::special_variables_state().numbers;
      calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + 1);
      log.push_back(std::to_string(static_cast<int>(numbers[0])) + " " + std::to_string(static_cast<int>(numbers[1])) + " " +
                    std::to_string(static_cast<int>(numbers[2])) + " " + calc::working_value().full_text());
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_DATAFILE_VALID(data_);
  EXPECT_EQ(messages, std::vector<std::string>{});
  // The third order's customer number has no customer: it is stored with none.
  const std::vector<std::string> expected_orders = {"1 3 Ann", "2 5 Bob", "3 1 "};
  EXPECT_EQ(orders, expected_orders);
  // Each record: before and after each field that takes a value (the calculated one takes
  // none), then past the last field the record is done (OK); the fourth Import data finds
  // the data ended (Cancel).
  const std::vector<std::string> one_record = {"1 1 1 ORDERNO", "3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO",
                                               "1 1 4 QTY",     "3 4 4 QTY",     "1 6 0 "};
  std::vector<std::string> expected_log;
  for (int r = 0; r < 3; ++r) expected_log.insert(expected_log.end(), one_record.begin(), one_record.end());
  expected_log.push_back("1 1 1 ORDERNO");
  expected_log.push_back("3 7 1 ORDERNO");
  EXPECT_EQ(log, expected_log);
}

// The fields under a list show its current line: imported into, they change that line, the
// line's other columns keep its values (the record gives the product alone), and a field
// calculated from them is worked out again.
TEST_F(ImportWindowTest, AnImportIntoTheFieldsOfAListLineChangesTheLine) {
  const std::string csv = home.file("IN.CSV");
  std::ofstream(csv, std::ios::binary) << "1,pens\r\n";
  const std::string application_text =
      "file ORDERS 1\n"
      "  field ORDERNO number 6 0 index\n"
      "window ORDERFORM \"Order\"\n"
      "  rectangle 10 10 400 200\n"
      "  entry ORDERNO at 80 8 80 0\n"
      "  list 1 at 8 24 200 -3 calculation \"#S3\"\n"
      "  entry #S3 at 8 80 100 0 list-line\n"
      "  entry #3 at 110 80 40 0 list-line\n"
      "  entry #4 at 160 80 40 0 list-line calculation \"#3 * 2\"\n"
      "  button \"&OK\" at 80 110 60 0 ok\n"
      "  button \"&Cancel\" at 150 110 60 0 cancel\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Open data files \"" + data_ + "\"\n"
      "    Set main file ORDERS\n"
      "    Define list #S3, #3, #4\n"
      "    Calculate #S3 := \"ink\"\n"
      "    Calculate #3 := 1\n"
      "    Calculate #4 := 0\n"
      "    Add line to list\n"
      "    Calculate #S3 := \"tape\"\n"
      "    Calculate #4 := 2\n"
      "    Add line to list\n"
      "    Calculate #L := 1\n"
      "    Calculate #S3 := \"\"\n"
      "    Calculate #3 := 0\n"
      "    Calculate #4 := 0\n"
      "    Open window ORDERFORM\n"
      "    Set import file name \"" + csv + "\"\n"
      "    Prepare for import from file \"Delimited (commas)\"\n"
      "    Insert\n"
      "    Import data\n"
      "    Update files if flag set\n";
  std::vector<std::string> lines;
  const int code = run({application(application_text)}, [&] {
    for (int n = 1; n <= proc::list_descriptor(1).line_count; ++n) {
      proc::load_list_line(1, n);
      const auto& numbers = calc::special_variables_state().numbers;
      calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + 2);
      lines.push_back(calc::working_value().full_text() + " " + std::to_string(static_cast<int>(numbers[2])) + " " +
                      std::to_string(static_cast<int>(numbers[3])));
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(shown(), std::vector<std::string>{});
  const std::vector<std::string> expected = {"pens 1 2", "tape 1 2"};
  EXPECT_EQ(lines, expected);
}

// One raw value a line, without a prepared import, into a named field and the flag.
TEST_F(ImportWindowTest, ImportFieldFromFileReadsOneLineIntoTheField) {
  const std::string lines = home.file("LINES.TXT");
  std::ofstream(lines, std::ios::binary) << "first line, with a comma\r\nsecond\n";
  const std::string procedure =
      "    Set import file name \"" + lines + "\"\n"
      "    Calculate #1 := 0\n"
      "    Repeat\n"
      "      Insert\n"
      "      Calculate ORDERNO := #1 + 1\n"
      "      Import field from file NOTE\n"
      "      Update files if flag set\n"
      "      Calculate #1 := #1 + 1\n"
      "    Until flag false\n";
  const std::vector<Order> orders = run_import(procedure);
  const std::vector<Order> expected = {{"1", "", "0", "0", "first line, with a comma"}, {"2", "", "0", "0", "second"}};
  EXPECT_EQ(orders, expected);
}

// What an import needs and does not have is a procedure error naming it; nothing is stored.
TEST_F(ImportWindowTest, AnImportThatCannotBeginSaysWhy) {
  const std::string csv = home.file("IN.CSV");
  std::ofstream(csv, std::ios::binary) << "1,pens,12,1\r\n";
  struct Case {
    const char* name;
    std::string procedure;
    const char* message;
  };
  const Case cases[] = {
      {"a format of no such name",
       "    Set import file name \"" + csv + "\"\n    Prepare for import from file \"Commas\"\n",
       "Prepare for import command with an invalid format name"},
      {"no import file", "    Prepare for import from file \"Delimited (commas)\"\n",
       "Import command with no import file selected"},
      {"no port", "    Prepare for import from port \"Sylk\"\n", "Port command with no port selected"},
      {"no window", "    Close all windows\n    Import data\n", "Import data command with no window open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    const std::vector<Order> orders = run_import(c.procedure + "    Insert\n    Import data\n    Update files if flag set\n", &messages);
    EXPECT_EQ(orders, std::vector<Order>{});
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find(c.message), std::string::npos) << messages.front();
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    testing::write_empty_data_file(data_);
  }
}

}  // namespace
}  // namespace z5::shell::test
