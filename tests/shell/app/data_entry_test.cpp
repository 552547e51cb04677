// Data entry through the whole program, as a user meets it: an order form over a small data
// file (orders with a look-up into the customers), keys and clicks from the test driver, and
// a procedure that logs every field event's #EM, #ER, #EF and #EN as a line of list 1. Each
// scenario compares the log and the fields' values with a table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"
#include "shell/app/data_entry.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kOrders = 2;
constexpr int kCustomerNumber = 1;
constexpr int kOrderNumber = 1;
constexpr int kQuantity = 2;
constexpr int kPrice = 3;
constexpr int kSize = 4;

// The order form's fields, numbered as written.
enum Field : std::uint16_t { kOrderNoField = 1, kCustomerField, kQuantityField, kPriceField, kSmallField, kLargeField,
                             kRushField, kOkField, kCancelField, kLogField };

// `startup` follows the opening of the data file and of the window; `log_events` is the
// procedure that logs, called from where the scenario needs it.
std::string order_application(const std::string& data_file, const std::string& startup) {
  return "file CUSTOMERS 1\n"
         "  field CUSTNO number 6 0 index\n"
         "  field CNAME character 20\n"
         "file ORDERS 2\n"
         "  field ORDERNO number 6 0 index\n"
         "  field QTY number 6 0\n"
         "  field PRICE number 8 2\n"
         "  field SIZE number 2 0\n"
         "  field RUSH number 2 0\n"
         "  connect CUSTOMERS\n"
         "window ORDERFORM \"Order\"\n"
         "  rectangle 10 10 400 200\n"
         "  entry ORDERNO at 80 8 80 0 unique\n"
         "  entry CUSTNO at 80 24 80 0 lookup\n"
         "  entry QTY at 80 40 80 0\n"
         "  entry PRICE at 80 56 80 0 minus\n"
         "  radio SIZE \"&Small\" at 80 72 80 0\n"
         "  radio SIZE \"&Large\" at 170 72 80 0\n"
         "  check RUSH \"&Rush\" at 80 88 80 0\n"
         "  button \"&OK\" at 80 110 60 0 ok\n"
         "  button \"&Cancel\" at 150 110 60 0 cancel\n"
         "  button \"&Log\" at 220 110 60 0 displaying\n"
         "  procedure 10\n"
         "    Call procedure STARTUP/30\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file ORDERS\n"
         "    Define list #1, #2, #3, #S2\n"
         "    Open window ORDERFORM\n" + startup +
         "  procedure 30\n"
         "    Calculate #1 := #EM\n"
         "    Calculate #2 := #ER\n"
         "    Calculate #3 := #EF\n"
         "    Calculate #S2 := #EN\n"
         "    Add line to list\n";
}

// The log: one "EM ER EF EN" a line.
std::vector<std::string> event_log() {
  std::vector<std::string> lines;
  const int count = proc::list_descriptor(1).line_count;
  for (int n = 1; n <= count; ++n) {
    proc::load_list_line(1, n);
    const auto& numbers = calc::special_variables_state().numbers;
    calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + 1);
    std::ostringstream line;
    line << numbers[0] << ' ' << numbers[1] << ' ' << numbers[2] << ' ' << calc::working_value().full_text();
    lines.push_back(line.str());
  }
  return lines;
}

pf::WindowHandle order_window() {
  pf::WindowHandle found = 0;
  pf::enum_child_windows(main_window(), [&](pf::WindowHandle w) {
    if (pf::get_parent(w) == main_window() && pf::get_dlg_item(w, kLogField) != 0) found = w;
    return found == 0;
  });
  return found;
}

pf::WindowHandle field_control(std::uint16_t field) { return pf::get_dlg_item(order_window(), field); }
std::uint16_t focused_field() {
  const pf::WindowHandle f = pf::get_focus();
  return f != 0 && pf::get_parent(f) == order_window() ? pf::get_dlg_ctrl_id(f) : 0;
}

void click_field(std::uint16_t field) {
  const pf::WindowHandle c = field_control(field);
  const pf::Rect r = pf::get_client_rect(c);
  pf::click(c, {r.right / 2, r.bottom / 2});
}

class DataEntryTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("ORDERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  std::string data_;
};

// In display mode only the Log button takes the focus (the fields take no input, OK and
// Cancel are away): Tab and Shift+Tab wrap onto it.
TEST_F(DataEntryTest, InDisplayModeTabAndShiftTabWalkTheFieldsAndWrap) {
  std::vector<std::uint16_t> focus;
  const auto press = [&](unsigned modifiers) {
    return [&, modifiers] {
      focus.push_back(focused_field());
      pf::press_key(pf::VK_TAB, modifiers);
    };
  };
  run_steps({[] { ASSERT_NE(order_window(), 0); }, press(0), press(0), press(0), press(0), press(0), press(pf::kShift),
             press(pf::kShift), [&] { focus.push_back(focused_field()); }},
            order_application(data_, ""));
  const std::vector<std::uint16_t> expected = {0, kLogField, kLogField, kLogField, kLogField,
                                               kLogField, kLogField, kLogField};
  EXPECT_EQ(focus, expected);
}

// A click on a push button in display mode runs the button's procedure, which sees the click
// in the event variables; field entry then goes on in the same field.
TEST_F(DataEntryTest, AClickOnAButtonRunsItsProcedureWithTheClickEvent) {
  std::vector<std::string> log;
  run_steps({[] { click_field(kLogField); }, [] { click_field(kLogField); }, [&] { log = event_log(); }},
            order_application(data_, ""));
  const std::vector<std::string> expected = {"4 1 10 ", "4 1 10 "};
  EXPECT_EQ(log, expected);
}

// The fields of the first ORDERS record (by its order number), or "none".
std::string first_order() {
  if (df::fproc(df::kRecordFirst, kOrders, 1) != df::kRecordDone) return "none";
  std::string out;
  for (int field : {kOrderNumber, kQuantity, kPrice, kSize}) {
    calc::field_value(calc::kAsText, kOrders, field);
    out += (out.empty() ? "" : " ") + calc::working_value().full_text();
  }
  return out;
}

constexpr const char* kEnterOneOrder =
    "    Insert\n"
    "    Enter data\n"
    "    Update files\n";

// A record typed into the window under Enter data and ended with OK is stored: the program
// settles after each key and the click, and the data file holds what was typed.
TEST_F(DataEntryTest, ARecordTypedUnderEnterDataIsStoredByOk) {
  std::vector<std::uint16_t> focus;
  std::string order;
  run_steps({[&] { focus.push_back(focused_field()); }, [] { pf::type_text("42"); }, [] { pf::press_key(pf::VK_TAB); },
             [&] { focus.push_back(focused_field()); },
             [] { pf::press_key(pf::VK_TAB); }, [&] { focus.push_back(focused_field()); }, [] { pf::type_text("3"); },
             [] { click_field(kOkField); }, [&] { order = first_order(); }},
            order_application(data_, kEnterOneOrder));
  const std::vector<std::uint16_t> expected_focus = {kOrderNoField, kCustomerField, kQuantityField};
  EXPECT_EQ(focus, expected_focus);
  EXPECT_EQ(order, "42 3 0.00 0");
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

}  // namespace
}  // namespace z5::shell::test
