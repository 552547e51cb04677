// Reports run in the real program over a data file of orders and their customers (two files,
// twenty orders): each report format is built from its description, printed to the print
// file and compared with its golden text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_buffer.h"
#include "core/support/dos_files.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "reports/page_buffer.h"
#include "reports/report_records.h"
#include "reports/report_run.h"
#include "tests/reports/report_test_support.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/workstation.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/open_datafile.h"
#include "core/support/upcalls.h"
#include "lang/proc/command_line.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"
#include "program/wiring.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kCustName = 2, kCustCity = 3;
constexpr int kOrders = 2;
constexpr int kItem = 2, kAmount = 3, kRegion = 4, kCustNo = 5, kNote = 6;

constexpr const char* kFiles =
    "file CUSTOMERS 1\n"
    "  field CUST_NO sequence\n"
    "  field NAME character 20 index key 10\n"
    "  field CITY character 12\n"
    "file ORDERS 2\n"
    "  field ORDER_NO sequence\n"
    "  field ITEM character 20 index key 20\n"
    "  field AMOUNT number 10 2\n"
    "  field REGION character 8\n"
    "  field CUST short-number 4 index\n"
    "  field NOTE long-character 300\n"
    "  connect CUSTOMERS\n";

struct CustomerRow {
  const char* name;
  const char* city;
};
constexpr CustomerRow kCustomerRows[] = {
    {"ADAMS", "OSLO"}, {"BAKER", "ROME"}, {"CLARK", "PARIS"}, {"DAVIS", "ROME"}, {"EVANS", "OSLO"}};

struct OrderRow {
  const char* item;
  double amount;
  const char* region;
  int customer;  // index into kCustomerRows, -1 none
  const char* note;
};
constexpr OrderRow kOrderRows[] = {
    {"PENCILS", 12.5, "NORTH", 1, ""},
    {"PAPER", 1250.0, "SOUTH", 0, "Deliver to the back door, ring twice and wait."},
    {"INK", 7.25, "NORTH", 2, ""},
    {"STAPLER", 19.9, "EAST", 3, ""},
    {"FOLDERS", 310.0, "SOUTH", 1, ""},
    {"ENVELOPES", 45.0, "WEST", 0, ""},
    {"TONER", 89.99, "NORTH", 4, "Urgent"},
    {"DESK", 2400.0, "EAST", 2, "Two men needed; the lift is out of order until Friday."},
    {"CHAIR", 560.0, "EAST", 2, ""},
    {"LAMP", 64.0, "WEST", 3, ""},
    {"RULERS", 3.6, "NORTH", 1, ""},
    {"PAPER", 125.0, "SOUTH", 3, ""},
    {"SCISSORS", 8.4, "WEST", -1, "No customer on file"},
    {"BINDERS", 36.0, "NORTH", 0, ""},
    {"CALENDAR", 15.0, "SOUTH", 4, ""},
    {"MARKERS", 22.75, "EAST", 1, ""},
    {"INK", 14.5, "WEST", 0, ""},
    {"SHELF", 1999.0, "SOUTH", 2, ""},
    {"CLIPS", 2.1, "NORTH", 3, ""},
    {"TAPE", 5.5, "EAST", 4, ""},
};

void put_text(int file, int field, const std::string& text) {
  calc::working_value().set_text(text);
  calc::field_value(-calc::kAsText, file, field);
}
void put_number(int file, int field, double value) {
  calc::working_value().real = value;
  calc::working_value().number_decimals = 2;
  calc::field_value(-calc::kAsNumber, file, field);
}
std::uint32_t sequence_of(int file) {
  std::uint32_t value = 0;
  df::connection_value(file, 0, true, value);
  return value;
}

// The start-up procedure opens the data file and makes ORDERS the main file.
std::string application_text(const std::string& data_file, const std::string& reports) {
  return std::string(kFiles) + reports + "menu STARTUP \"Start\"\n  title \"&Start\"\n    Open data files \"" + data_file +
         "\"\n    Set main file ORDERS\n";
}

class ReportRunTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    proc::reset_data_commands_state();
    data_ = home.file("ORDERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  void TearDown() override {
    support::close_file_slot(support::kOutputSlot);
    StartupTest::TearDown();
    proc::reset_data_commands_state();
  }
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  // The customers and orders into the data file, with a run of the program of its own.
  void seed() {
    const std::string app = application(application_text(data_, ""), "SEED.DAP");
    const int code = run({app}, [&] {
      std::vector<std::uint32_t> customers;
      for (const CustomerRow& c : kCustomerRows) {
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        put_text(kCustomers, kCustName, c.name);
        put_text(kCustomers, kCustCity, c.city);
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
        customers.push_back(sequence_of(kCustomers));
      }
      for (const OrderRow& o : kOrderRows) {
        ASSERT_EQ(df::fproc(df::kRecordClear, kOrders, 0), 0);
        put_text(kOrders, kItem, o.item);
        put_number(kOrders, kAmount, o.amount);
        put_text(kOrders, kRegion, o.region);
        put_number(kOrders, kCustNo, o.customer + 1);
        put_text(kOrders, kNote, o.note);
        std::uint32_t customer = o.customer < 0 ? 0 : customers[static_cast<std::size_t>(o.customer)];
        df::connection_value(kOrders, 1, false, customer);
        df::file_entry(kOrders).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kOrders, 0), 0);
      }
    });
    ASSERT_EQ(code, 0);
    EXPECT_DATAFILE_VALID(data_);
    fresh_program();
  }

  struct Printed {
    std::string text;
    bool flag = false;
    std::vector<std::string> messages;
  };
  // Prints report `name` of the application to the print file with `lines` lines a page
  // (0: not cut into pages); `before` runs first in the program (it may undo what the print
  // needs), `patch` changes the application file's bytes before the program starts.
  Printed print_run(const std::string& reports, const std::string& name, int lines, const std::function<void()>& before = {},
                    const std::function<void(std::vector<std::uint8_t>&)>& patch = {},
                    calc::ReportDestination destination = calc::kDestinationFile) {
    std::vector<std::uint8_t> bytes = z5::testing::build_application(application_text(data_, reports));
    if (patch) patch(bytes);
    const std::string app = home.file("REPORTS.DAP");
    z5::testing::write_file(app, bytes);
    const std::string out = home.file("REPORT.PRN");
    std::remove(out.c_str());
    Printed printed;
    const int code = run({app}, [&] {
      ASSERT_EQ(df::main_file(), kOrders) << (shown().empty() ? "" : shown().back());
      const appfile::DirectoryRequest report = appfile::find_format_by_name(name);
      ASSERT_NE(report.first_block, 0) << name;
      calc::report_services().load_report_settings(report.first_block);
      reports::report_globals().file_page_size = reports::TextPageSize::make(lines, false, 80);
      calc::report_services().set_report_destination(destination);
      ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, out, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
      pf::clear_message_box_log();
      if (before) before();
      calc::report_services().print_report(5101);
      support::close_file_slot(support::kOutputSlot);
      printed.flag = calc::procedure_flag();
      printed.messages = shown();
    });
    EXPECT_EQ(code, 0);
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    printed.text = ss.str();
    return printed;
  }
  std::string print(const std::string& reports, const std::string& name, int lines) {
    const Printed p = print_run(reports, name, lines);
    EXPECT_TRUE(p.flag) << (p.messages.empty() ? "" : p.messages.back());
    return p.text;
  }

  std::string data_;
};

// The report formats, each with the golden file it prints and its page length.
struct GoldenCase {
  const char* golden;
  int lines;
  const char* report;
};

// Every report has the same heading and record columns; what differs is the sort and the
// sections around them.
const GoldenCase kGoldenCases[] = {
    {"run_no_sort.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  section page-heading\n"
     "    row\n"
     "      text \"ORDERS\" at 0 1000\n"
     "  section record\n"
     "    row\n"
     "      field ORDER_NO at 0 500\n"
     "      field ITEM at 600 1200\n"
     "      field AMOUNT at 1800 1000 right\n"
     "      field NAME at 3000 1200\n"
     "  section totals\n"
     "    row\n"
     "      text \"[#R] orders\" at 0 1500\n"
     "      field AMOUNT at 1800 1000 right total\n"},
    {"run_amount_up.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  sort AMOUNT\n"
     "  section record\n"
     "    row\n"
     "      field ORDER_NO at 0 500\n"
     "      field ITEM at 600 1200\n"
     "      field AMOUNT at 1800 1000 right\n"},
    {"run_item_down.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  sort ITEM descending\n"
     "  section record\n"
     "    row\n"
     "      field ITEM at 0 1200\n"
     "      field ORDER_NO at 1300 500 right\n"},
    {"run_three_sorts.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  sort REGION\n"
     "  sort NAME descending\n"
     "  sort AMOUNT descending\n"
     "  section record\n"
     "    row\n"
     "      field REGION at 0 800 duplicates-blank\n"
     "      field NAME at 900 1200\n"
     "      field AMOUNT at 2100 1000 right commas\n"
     "      field ITEM at 3200 1200\n"},
    {"run_subtotals.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  sort REGION subtotals\n"
     "  sort NAME subtotals\n"
     "  section subtotal-heading\n"
     "    row\n"
     "      field REGION at 0 1000\n"
     "  section record\n"
     "    row\n"
     "      field NAME at 200 1200 duplicates-blank\n"
     "      field ITEM at 1500 1200\n"
     "      field AMOUNT at 2700 1000 right total\n"
     "  section subtotal 2\n"
     "    row\n"
     "      text \"  [#R] for [NAME]\" at 200 2400\n"
     "      field AMOUNT at 2700 1000 right total\n"
     "  section subtotal 1\n"
     "    row\n"
     "      text \"[#R] in [REGION]\" at 0 2600\n"
     "      field AMOUNT at 2700 1000 right total\n"
     "    row\n"
     "      text \"\" at 0 100\n"
     "  section totals\n"
     "    row\n"
     "      text \"[#R] orders in all\" at 0 2600\n"
     "      field AMOUNT at 2700 1000 right total commas\n"},
    {"run_overflow.txt", 12,
     "report R\n"
     "  main ORDERS\n"
     "  margins 0 167 167\n"
     "  section page-heading\n"
     "    row\n"
     "      text \"PAGE [#P]\" at 0 1000\n"
     "    row\n"
     "      line at 0 3000 1\n"
     "  section record\n"
     "    row\n"
     "      field ORDER_NO at 0 500\n"
     "      field ITEM at 600 1200\n"
     "  section totals break-below 500\n"
     "    row\n"
     "      text \"[#R] orders on [#P] pages\" at 0 3000\n"},
    {"run_labels.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  labels 3 2500\n"
     "  section record\n"
     "    row\n"
     "      field ITEM at 0 2000\n"
     "    row\n"
     "      field NAME at 0 2000\n"
     "    row\n"
     "      field AMOUNT at 0 2000\n"
     "    row\n"
     "      text \"\" at 0 100\n"},
    {"run_wrapped.txt", 0,
     "report R\n"
     "  main ORDERS\n"
     "  section record\n"
     "    row\n"
     "      field ORDER_NO at 0 400\n"
     "      field NOTE at 500 1800 lines 3 no-line-if-empty\n"
     "    row\n"
     "    row\n"
     "    row\n"
     "      text \"Order [ORDER_NO]: [ITEM] for [AMOUNT]\" at 500 1200 grow lines 9\n"},
};

TEST_F(ReportRunTest, ReportsPrintAsTheirGoldenTexts) {
  ASSERT_NO_FATAL_FAILURE(seed());
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.golden);
    reports::test::expect_golden(c.golden, print(c.report, "R", c.lines));
    fresh_program();
  }
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// A single ascending sort field with an index of its own is read in that index's order; the
// same field upper-cased is sorted in memory: both print the same lines.
TEST_F(ReportRunTest, TheIndexOrderAndTheSortInMemoryPrintTheSame) {
  ASSERT_NO_FATAL_FAILURE(seed());
  auto report = [](const char* words) {
    return std::string("report R\n  main ORDERS\n  sort ITEM") + words +
           "\n  section record\n    row\n      field ITEM at 0 1200\n      field AMOUNT at 1300 1000 right\n";
  };
  const std::string by_index = print(report(""), "R", 0);
  fresh_program();
  const std::string sorted = print(report(" upper"), "R", 0);
  EXPECT_EQ(by_index.substr(0, 7), "BINDERS");
  EXPECT_EQ(std::count(by_index.begin(), by_index.end(), '\n'), 20);
  // Equal items (two of INK, two of PAPER) may come in either order in memory; the rest
  // stand where the index has them.
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(lines_of(by_index), lines_of(sorted));
}

// What a print needs and does not have ends it with its message and the flag false; nothing
// is written.
TEST_F(ReportRunTest, APrintThatCannotRunSaysWhyAndLeavesTheFlagFalse) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string report = "report R\n  section record\n    row\n      field ITEM at 0 1200\n";
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* message;
  };
  const Case cases[] = {
      {"no report format", [] { reports::report_globals().current_report = 0; }, "Print command with no report format selected"},
      {"no print file", [] { support::close_file_slot(support::kOutputSlot); }, "Print file command with no print file selected"},
      {"no main file", [] { df::set_main_file(0); }, "Print report with no main file specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = print_run(report, "R", 0, c.before);
    EXPECT_FALSE(p.flag);
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back(), c.message);
    EXPECT_EQ(p.text, "");
    fresh_program();
  }
}

// A report format whose rows, sections, object count or text locators lie outside what the
// format can hold is refused with a message before anything is printed.
TEST_F(ReportRunTest, ADamagedReportFormatIsRefusedBeforeItIsUsed) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string report = "report R\n  main ORDERS\n  section record\n    row\n      text \"X\" at 0 500\n";
  // Object 1 is the record section's marker, object 2 the text.
  constexpr std::size_t kObject1 = 112, kObject2 = 134;
  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"a row above 239", kObject2 + 2, {240, 0}},
      {"section 0", kObject1 + 11, {0}},
      {"section 16", kObject1 + 11, {16}},
      {"more objects than the format holds", 24, {200, 0}},
      {"a text outside the format", kObject2 + 18, {0x00, 0xF0, 0, 0}},
      {"a text running past the format", kObject2 + 18, {0x9A, 0x00, 0, 0}},
  };
  // The report's format lies in one block: the one of kind 3 whose part 0 starts at 112.
  auto patch_with = [](const Case& c) {
    return [&c](std::vector<std::uint8_t>& bytes) {
      for (std::size_t block = 0; block * appfile::kBlockSize < bytes.size(); ++block) {
        std::uint8_t* f = bytes.data() + block * appfile::kBlockSize;
        if (f[1] == appfile::kKindReport && f[6] == 112 && f[7] == 0) {
          if (c.at == kObject2 + 18 && c.bytes[0] == 0x9A) {
            // The text's own length word made to run past the format's end.
            const std::size_t text = f[kObject2 + 18] | (f[kObject2 + 19] << 8);
            f[text] = 0xFF;
            f[text + 1] = 0x01;
            return;
          }
          std::copy(c.bytes.begin(), c.bytes.end(), f + c.at);
          return;
        }
      }
      ADD_FAILURE() << "no report format block";
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = print_run(report, "R", 0, {}, patch_with(c));
    EXPECT_FALSE(p.flag);
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back(), "Application format damaged (bad information pointer)");
    EXPECT_EQ(p.text, "");
    fresh_program();
  }
  // The format as built prints.
  EXPECT_EQ(print(report, "R", 0).substr(0, 3), "X\r\n");
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// Another workstation on the same data file: it joins in multi-user mode, and when told to it
// deletes every other order and adds orders of its own ("FOREIGN"), which may take the places
// the deleted ones gave up; then it says so.
class ChangingWorkstation {
 public:
  ChangingWorkstation(const std::string& home, const std::string& app, const std::string& data) {
    pid_ = testing::fork_process([&] {
      char answer = 'E';
      pf::stop_test_driver();
      reset_whole_program();
      proc::reset_data_commands_state();
      pf::set_zelpa_home_override(home);
      support::set_dos_multi_user_mode(true);
      z5::program::install_program_services();
      install_program_hooks();
      if (appfile::open_application(app)) {
        while (proc::stack_depth() > 0) proc::drop_top_level();
        proc::CommandLine open_data_files{proc::CommandLine::make_word(165, 0, 0), 0, data};
        proc::execute_command_line(open_data_files);
        if (df::data_files_open()) answer = 'J';
      }
      ready_.send(answer);
      if (answer != 'J' || go_.receive(30000) != 'G') return 1;
      int deleted = 0, added = 0;
      if (!df::acquire_data_semaphore(df::SemaphoreTry::kUntilHad)) return 1;
      std::vector<std::pair<df::DataLocation, std::uint32_t>> places;
      for (int r = df::find_record(df::kRecordFirst, df::KeyMatch::kAny, df::SearchTest::kNone, kOrders, 0); r == 0;
           r = df::find_record(df::kRecordNext, df::KeyMatch::kAny, df::SearchTest::kNone, kOrders, 0)) {
        places.emplace_back(df::file_entry(kOrders).current, df::file_entry(kOrders).sequence);
      }
      for (std::size_t i = 0; i < places.size(); i += 2) {
        df::file_entry(kOrders).current = places[i].first;
        df::file_entry(kOrders).sequence = places[i].second;
        if (df::fproc(df::kRecordReload, kOrders, 0) == 0 && df::fproc(df::kRecordDelete, kOrders, 0) == 0) ++deleted;
      }
      for (int i = 0; i < 12; ++i) {
        if (df::fproc(df::kRecordClear, kOrders, 0) != 0) break;
        put_text(kOrders, kItem, "FOREIGN");
        put_number(kOrders, kAmount, 1000 + i);
        df::file_entry(kOrders).changed = true;
        if (df::fproc(df::kRecordInsert, kOrders, 0) == 0) ++added;
      }
      while (df::data_semaphore_count() > 0) df::release_data_semaphore(true);
      std::fprintf(stderr, "child: %zu places, deleted %d, added %d\n", places.size(), deleted, added);
      df::close_data_files();
      done_.send(deleted == 10 && added == 12 ? 'D' : 'F');
      return 0;
    });
  }
  ~ChangingWorkstation() { end(); }
  bool joined() { return pid_ > 0 && ready_.receive(20000) == 'J'; }
  // Tells it to change the records; true once it has.
  bool change() {
    go_.send('G');
    return done_.receive(30000) == 'D';
  }
  int end() {
    if (pid_ <= 0) return -1;
    go_.send('Q');
    const int status = testing::exit_code_within(pid_, 20000);
    pid_ = -1;
    return status;
  }

 private:
  testing::Pipe ready_, go_, done_;
  pid_t pid_ = -1;
};

// A report sorted in memory while another workstation deletes half the orders and adds its
// own: it runs to its end, prints none of the other workstation's orders in the places of
// the deleted ones, and the data file stays sound.
TEST_F(ReportRunTest, AReportWhileAnotherWorkstationDeletesAndAddsRecords) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(application_text(data_,
                                                        "report R\n  main ORDERS\n  sort ITEM descending\n"
                                                        "  section record\n    row\n      field ITEM at 0 1200\n"
                                                        "      field AMOUNT at 1300 1000 right\n"),
                                      "REPORTS.DAP");
  ChangingWorkstation other(home.path().string(), app, data_);
  ASSERT_TRUE(other.joined());
  const std::string out = home.file("REPORT.PRN");
  bool printed = false, changed = false;
  const int code = run({"/M", app}, [&] {
    calc::report_services().load_report_settings(appfile::find_format_by_name("R").first_block);
    calc::report_services().set_report_destination(calc::kDestinationFile);
    ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, out, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
    // The other workstation changes the records once the report has printed a few of them.
    struct ChangeMidway final : support::InterruptionSource {
      ChangingWorkstation* other = nullptr;
      bool* changed = nullptr;
      int asked = 0;
      bool interruption_requested() override {
        if (++asked == 8) {
          while (df::data_semaphore_count() > 0) df::release_data_semaphore(true);
          *changed = other->change();
        }
        return false;
      }
    } midway;
    midway.other = &other;
    midway.changed = &changed;
    support::InterruptionSource* const program = support::interruption_source.install(&midway);
    calc::report_services().print_report(5101);
    support::interruption_source.install(program);
    support::close_file_slot(support::kOutputSlot);
    printed = calc::procedure_flag();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(printed);
  EXPECT_EQ(other.end(), 0);
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_EQ(text.find("FOREIGN"), std::string::npos) << text;
  const long lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_GT(lines, 5) << text;
  EXPECT_LT(lines, 20) << text;
  EXPECT_DATAFILE_VALID(data_);
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// A text object whose expansion would pass 24,999 characters prints what fits and says the
// rest is left out; the report itself runs to its end.
TEST_F(ReportRunTest, ATextPastItsLimitIsCutWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string text(26000, 'X');
  const std::string report = "report R\n  main ORDERS\n  section totals\n    row\n      text \"" + text +
                             "[ITEM]\" at 0 8000 grow lines 2\n";
  const Printed p = print_run(report, "R", 0);
  EXPECT_TRUE(p.flag);
  ASSERT_FALSE(p.messages.empty());
  EXPECT_EQ(p.messages.back(), "A report text is longer than 25,000 characters: the rest is left out");
  EXPECT_EQ(std::count(p.text.begin(), p.text.end(), 'X'), 24999);
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// #R counts the report's records in the record section, also after a subtotal section has
// shown a group's count in it.
TEST_F(ReportRunTest, TheRecordCountRunsOnAfterSubtotals) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string report =
      "report R\n  main ORDERS\n  sort REGION subtotals\n"
      "  section record\n    row\n      text \"[#R]\" at 0 500\n"
      "  section subtotal 1\n    row\n      text \"[REGION] [#R]\" at 0 2000\n";
  const std::string text = print(report, "R", 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find('\r')));
  std::vector<std::string> expected;
  // EAST 5, NORTH 6, SOUTH 5, WEST 4 orders.
  int n = 0;
  for (const auto& [region, count] : std::vector<std::pair<std::string, int>>{{"EAST", 5}, {"NORTH", 6}, {"SOUTH", 5}, {"WEST", 4}}) {
    for (int i = 0; i < count; ++i) expected.push_back(std::to_string(++n));
    expected.push_back(region + " " + std::to_string(count));
  }
  EXPECT_EQ(lines, expected);
}

// Printing from a procedure (Prepare for print, Print record, Print totals) while the record
// in hand holds a value not yet stored: the record prints with it, and it is still there
// afterwards although the totals were stored into the fields meanwhile.
TEST_F(ReportRunTest, PrintingTheRecordInHandKeepsItsUnsavedValues) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string report =
      "report R\n  main ORDERS\n  section record\n    row\n      field ITEM at 0 1200\n"
      "      field AMOUNT at 1300 1000 right total\n"
      "  section totals\n    row\n      field AMOUNT at 1300 1000 right total\n";
  std::string item_after, amount_after;
  const Printed p = print_run(report, "R", 0, [&] {
    ASSERT_EQ(df::fproc(df::kRecordFirst, kOrders, 1), 0);
    put_text(kOrders, kItem, "UNSAVED");
    put_number(kOrders, kAmount, 77);
    df::file_entry(kOrders).changed = true;
    calc::report_services().run_report_step(0);
    calc::report_services().run_report_step(1);
    calc::report_services().run_report_step(3);
    calc::field_value(calc::kAsText, kOrders, kItem);
    item_after = calc::working_value().text;
    calc::field_value(calc::kAsText, kOrders, kAmount);
    amount_after = calc::working_value().text;
    EXPECT_TRUE(df::file_entry(kOrders).changed);
    // The change is dropped (the program would ask about it when closing), and Print report's
    // own run, which follows, finds no report format.
    df::clear_current_record(kOrders);
    reports::report_globals().current_report = 0;
  });
  EXPECT_EQ(item_after, "UNSAVED");
  EXPECT_EQ(amount_after, "77.00");
  EXPECT_NE(p.text.find("UNSAVED"), std::string::npos) << p.text;
  EXPECT_EQ(p.text.find("12.50"), std::string::npos) << "the stored values were not printed";
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// A report printed as export writes its record section's visible fields, one exported record
// for each report record in the report's order, in its export format into the print file:
// numbers undisplayed (no thousands separators), a connected file's field, a long text whole;
// no heading and no totals.
TEST_F(ReportRunTest, AReportPrintedAsExportWritesItsRecordsInTheExportFormat) {
  ASSERT_NO_FATAL_FAILURE(seed());
  auto report = [](int format) {
    return "report R\n  main ORDERS\n  export " + std::to_string(format) +
           "\n  sort AMOUNT descending\n"
           "  section page-heading\n    row\n      text \"ORDERS\" at 0 1000\n"
           "  section record\n    row\n"
           "      field ORDER_NO at 0 500\n"
           "      field ITEM at 600 1200\n"
           "      field AMOUNT at 1800 1000 right commas\n"
           "      field REGION at 2800 800 invisible\n"
           "      field NAME at 3000 1200\n"
           "      field NOTE at 4200 3000\n"
           "  section totals\n    row\n      text \"[#R] orders\" at 0 1500\n";
  };
  // The orders by amount, largest first: number, item, amount, customer, note.
  const std::vector<std::vector<std::string>> rows = {
      {"8", "DESK", "2400.00", "CLARK", "Two men needed; the lift is out of order until Friday."},
      {"18", "SHELF", "1999.00", "CLARK", ""},
      {"2", "PAPER", "1250.00", "ADAMS", "Deliver to the back door, ring twice and wait."},
      {"9", "CHAIR", "560.00", "CLARK", ""},
      {"5", "FOLDERS", "310.00", "BAKER", ""},
      {"12", "PAPER", "125.00", "DAVIS", ""},
      {"7", "TONER", "89.99", "EVANS", "Urgent"},
      {"10", "LAMP", "64.00", "DAVIS", ""},
      {"6", "ENVELOPES", "45.00", "ADAMS", ""},
      {"14", "BINDERS", "36.00", "ADAMS", ""},
      {"16", "MARKERS", "22.75", "BAKER", ""},
      {"4", "STAPLER", "19.90", "DAVIS", ""},
      {"15", "CALENDAR", "15.00", "EVANS", ""},
      {"17", "INK", "14.50", "ADAMS", ""},
      {"1", "PENCILS", "12.50", "BAKER", ""},
      {"13", "SCISSORS", "8.40", "", "No customer on file"},
      {"3", "INK", "7.25", "CLARK", ""},
      {"20", "TAPE", "5.50", "EVANS", ""},
      {"11", "RULERS", "3.60", "BAKER", ""},
      {"19", "CLIPS", "2.10", "DAVIS", ""},
  };
  auto delimited = [&](char separator) {
    std::string text;
    for (const auto& r : rows) {
      text += r[0] + separator + '"' + r[1] + '"' + separator + r[2] + separator + '"' + r[3] + '"' + separator + '"' +
              r[4] + "\"\r\n";
    }
    return text;
  };
  struct Case {
    int format;
    std::string expected;
  };
  const Case cases[] = {{5, delimited(',')}, {6, delimited('\t')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Printed p = print_run(report(c.format), "R", 66);
    EXPECT_TRUE(p.flag) << (p.messages.empty() ? "" : p.messages.back());
    EXPECT_EQ(p.messages, std::vector<std::string>{});
    EXPECT_EQ(p.text, c.expected);
    fresh_program();
  }

  // DIF takes the fields' names for its labels and the record count, filled in at the end.
  const Printed dif = print_run(report(1), "R", 66);
  EXPECT_TRUE(dif.flag);
  EXPECT_EQ(dif.text.find("ORDERS"), std::string::npos);
  for (const char* name : {"\"ORDER_NO\"", "\"ITEM\"", "\"AMOUNT\"", "\"NAME\"", "\"NOTE\""})
    EXPECT_NE(dif.text.find(name), std::string::npos) << name;
  EXPECT_EQ(dif.text.find("\"REGION\""), std::string::npos);
  EXPECT_NE(dif.text.find("TUPLES\r\n0,0000000020\r\n"), std::string::npos) << dif.text.substr(0, 120);
  EXPECT_NE(dif.text.find("0,2400.00\r\nV\r\n"), std::string::npos);
  std::size_t tuples = 0;
  for (std::size_t at = dif.text.find("\r\nBOT\r\n"); at != std::string::npos; at = dif.text.find("\r\nBOT\r\n", at + 1)) ++tuples;
  EXPECT_EQ(tuples, 20u);
  fresh_program();

  // dBASE: the long note goes to the memo file beside the print file.
  const Printed dbf = print_run(report(3), "R", 66);
  EXPECT_TRUE(dbf.flag) << (dbf.messages.empty() ? "" : dbf.messages.back());
  ASSERT_GT(dbf.text.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(dbf.text[0]), 0x83);
  EXPECT_EQ(dbf.text.substr(4, 4), std::string("\x14\0\0\0", 4)) << "twenty records";
  EXPECT_NE(dbf.text.find("DESK"), std::string::npos);
  std::ifstream memo(home.file("REPORT.dbt"), std::ios::binary);
  const std::string memo_text{std::istreambuf_iterator<char>(memo), std::istreambuf_iterator<char>()};
  EXPECT_NE(memo_text.find("Two men needed; the lift is out of order until Friday.\x1A\x1A"), std::string::npos);
  fresh_program();

  // A worksheet goes only to a file: on the screen the report is refused with the driver's
  // word and nothing is written.
  const Printed refused = print_run(report(4), "R", 66, {}, {}, calc::kDestinationScreen);
  EXPECT_FALSE(refused.flag);
  ASSERT_FALSE(refused.messages.empty());
  EXPECT_EQ(refused.messages.back(), "Export destination and export format are incompatible");
  EXPECT_EQ(refused.text, "");
}

}  // namespace
}  // namespace z5::shell::test
