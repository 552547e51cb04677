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
#include "core/datafile/index_keys.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/special_variables.h"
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

// A field procedure that asks through a prompt dialog: while the dialog is open no window
// waits for input under it, so once the user answers, the procedure goes on at once (it
// notes that it did) and the entry goes on where it was; OK ends it with what was typed.
// (The prompt gives up the records prepared for an update, as every prompt does.)
TEST_F(DataEntryTest, AFieldProcedureAsksThroughAPromptAndTheEntryGoesOnOnceAnswered) {
  std::string app = order_application(data_, "    Enter data\n    If flag true\n      Calculate #6 := QTY\n    End If\n");
  const std::string log_procedure = "  procedure 10\n    Call procedure STARTUP/30\n";
  ASSERT_NE(app.find(log_procedure), std::string::npos);
  app.replace(app.find(log_procedure), log_procedure.size(),
              log_procedure + "  procedure 3\n    Prompt for port name\n    Calculate #5 := #5 + 1\n");
  const auto port_dialog = [] {
    for (const auto& w : pf::list_windows())
      if (w.text == "Set port and parameters") return w.hwnd;
    return pf::WindowHandle{0};
  };
  std::vector<std::uint16_t> focus;
  std::vector<double> went_on;
  bool asked = false;
  double typed = 0;
  const auto noted = [] { return calc::special_variables_state().numbers[4]; };
  run_steps({[] { pf::press_key(pf::VK_TAB); },
             [&] {
               // The dialog holds the user in a loop of its own: the answer is scheduled input.
               pf::schedule_input(20, [&] {
                 asked = port_dialog() != 0;
                 went_on.push_back(noted());
                 if (asked) pf::click(pf::get_dlg_item(port_dialog(), 2), {3, 3});
               });
               pf::press_key(pf::VK_TAB);
             },
             [&] {
               went_on.push_back(noted());
               focus.push_back(focused_field());
               pf::type_text("5");
             },
             [] { click_field(kOkField); }, [&] { typed = calc::special_variables_state().numbers[5]; }},
            app);
  EXPECT_TRUE(asked) << "entering the quantity asks for a port";
  EXPECT_EQ(went_on, (std::vector<double>{0, 1})) << "the procedure waits for the answer, then goes on";
  EXPECT_EQ(focus, std::vector<std::uint16_t>{kQuantityField});
  EXPECT_EQ(typed, 5);
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

// ---- Typing a record under Enter data: one scenario a case ----

constexpr int kCustomerName = 2;
constexpr int kRush = 5;

// What the user does, one step each; the focused field is noted after each.
struct Act {
  enum Kind { type, tab, shift_tab, click, channel } kind;
  std::string text;
  std::uint16_t field = 0;
};
Act typed(std::string text) { return {Act::type, std::move(text), 0}; }
const Act kTab{Act::tab, {}, 0};
const Act kShiftTab{Act::shift_tab, {}, 0};
Act click_on(std::uint16_t field) { return {Act::click, {}, field}; }
// A value arriving from a channel that names `field` of the window (0 none), as the channel
// hands it to the window: in the WorkingValue, with the field in the message.
Act from_channel(std::uint16_t field, std::string text) { return {Act::channel, std::move(text), field}; }

struct Scenario {
  const char* name;
  std::vector<Act> acts;
  std::vector<std::uint16_t> focus;   // after each act
  std::vector<std::string> log;       // "EM ER EF EN" of every field event from the first act on
  std::vector<std::string> messages;  // shown from the first act on
  int beeps;                          // from the first act on
  std::string typed_in;               // the text of the field focused at the end
  std::vector<std::string> orders;    // "ORDERNO QTY PRICE SIZE RUSH customer" by order number
};

// Customer 7 and order 41 are on file; every field event is logged (the application control
// procedure); a new order is typed under Enter data and stored by Update files.
constexpr const char* kScenarioStart =
    "    Set main file CUSTOMERS\n"
    "    Insert\n"
    "    Calculate CUSTNO := 7\n"
    "    Calculate CNAME := \"ACME\"\n"
    "    Update files\n"
    "    Set main file ORDERS\n"
    "    Insert\n"
    "    Calculate ORDERNO := 41\n"
    "    Calculate QTY := 1\n"
    "    Update files\n"
    "    Clear all files\n"
    "    Set application control procedure STARTUP/30\n"
    "    Insert\n"
    "    Enter data\n"
    "    Update files if flag set\n";

// Typed while customer 7 was in hand: it belongs to that customer.
const char* const kOrder41 = "41 1 0.00 0 0 ACME";

std::vector<std::string> stored_orders() {
  std::vector<std::string> out;
  const int index = df::index_number_of_field(kOrders, kOrderNumber);
  for (int r = df::fproc(df::kRecordFirst, kOrders, index); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kOrders, index)) {
    df::read_connected_records();
    std::string line;
    for (int field : {kOrderNumber, kQuantity, kPrice, kSize, kRush}) {
      calc::field_value(calc::kAsText, kOrders, field);
      line += calc::working_value().full_text() + ' ';
    }
    calc::field_value(calc::kAsText, kCustomers, kCustomerName);
    out.push_back(line + calc::working_value().full_text());
  }
  return out;
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class DataEntryScenarioTest : public DataEntryTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DataEntryScenarioTest, TypingIntoTheWindowUnderEnterData) {
  const Scenario& c = GetParam();
  std::vector<std::uint16_t> focus;
  std::vector<std::string> log, messages, orders;
  std::string typed_in;
  std::size_t log_before = 0, messages_before = 0;
  int beeps_before = 0, beeps = 0;
  std::vector<std::function<void()>> steps;
  steps.push_back([&] {
    ASSERT_NE(order_window(), 0);
    log_before = event_log().size();
    messages_before = shown().size();
    beeps_before = platform::beep_count();
  });
  for (const Act& a : c.acts) {
    steps.push_back([a] {
      switch (a.kind) {
        case Act::type: pf::type_text(a.text); break;
        case Act::tab: pf::press_key(pf::VK_TAB); break;
        case Act::shift_tab: pf::press_key(pf::VK_TAB, pf::kShift); break;
        case Act::click: click_field(a.field); break;
        case Act::channel:
          calc::working_value().set_text(a.text);
          pf::send_message(order_window(), kMsgDdeFieldEntry, a.field, 0);
          break;
      }
    });
    steps.push_back([&] { focus.push_back(focused_field()); });
  }
  steps.push_back([&] {
    const std::vector<std::string> all = event_log();
    log.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(log_before, all.size())), all.end());
    const std::vector<std::string> all_shown = shown();
    messages.assign(all_shown.begin() + static_cast<std::ptrdiff_t>(std::min(messages_before, all_shown.size())),
                    all_shown.end());
    if (const pf::WindowHandle f = pf::get_focus()) typed_in = pf::get_window_text(f);
  });
  steps.push_back([&] {
    beeps = platform::beep_count() - beeps_before;
    // Whatever the scenario left open, Cancel ends the entry before the records are read.
    if (pf::is_window_visible(field_control(kCancelField))) click_field(kCancelField);
  });
  steps.push_back([&] { orders = stored_orders(); });
  run_steps(std::move(steps), order_application(data_, kScenarioStart));
  EXPECT_EQ(focus, c.focus);
  EXPECT_EQ(log, c.log);
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(beeps, c.beeps);
  EXPECT_EQ(typed_in, c.typed_in);
  EXPECT_EQ(orders, c.orders);
}

const Scenario kScenarios[] = {
    // Tab and Shift+Tab over every field; the radio group is one stop, at its checked button.
    {"TabAndShiftTabWrapAndARadioGroupIsOneStop",
     {kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kShiftTab, kShiftTab, kShiftTab, kShiftTab, kShiftTab},
     {kCustomerField, kQuantityField, kPriceField, kSmallField, kRushField, kOkField, kCancelField, kOrderNoField,
      kCancelField, kOkField, kRushField, kSmallField, kPriceField},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO", "1 1 3 QTY", "3 4 3 QTY", "1 1 4 PRICE", "3 4 4 PRICE",
      "1 1 5 SIZE", "3 4 5 SIZE", "1 1 7 RUSH", "3 4 7 RUSH", "1 1 8 ", "3 4 8 ", "1 1 9 ", "3 4 9 ", "2 1 1 ORDERNO",
      "3 5 1 ORDERNO", "2 1 9 ", "3 5 9 ", "2 1 8 ", "3 5 8 ", "2 1 7 RUSH", "3 5 7 RUSH", "2 1 5 SIZE", "3 5 5 SIZE",
      "2 1 4 PRICE"},
     {}, 0, "0.00", {kOrder41}},
    // A number that does not convert stays in its field with a beep; nothing moves on.
    {"AnInvalidNumberStaysWithABeep",
     {kTab, kTab, kTab, typed("1.2.3"), kTab},
     {kCustomerField, kQuantityField, kPriceField, kPriceField, kPriceField},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO", "1 1 3 QTY", "3 4 3 QTY", "1 1 4 PRICE"},
     {}, 1, "1.2.3", {kOrder41}},
    // A field that allows no minus refuses the key with a beep; one that allows it takes it.
    {"AMinusIsRefusedWhereTheFieldAllowsNone",
     {typed("43"), kTab, kTab, typed("-3"), kTab, typed("-2.5"), click_on(kOkField)},
     {kOrderNoField, kCustomerField, kQuantityField, kQuantityField, kPriceField, kPriceField, 0},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO", "1 1 3 QTY", "3 4 3 QTY", "1 1 4 PRICE", "3 6 4 PRICE"},
     {}, 1, "", {kOrder41, "43 3 -2.50 0 0 "}},
    // A look-up finds the customer (the order is stored as theirs), or says it finds none and
    // keeps the user in the field; Cancel goes without a word.
    {"ALookUpHitFindsTheCustomer",
     {typed("43"), kTab, typed("7"), kTab, click_on(kOkField)},
     {kOrderNoField, kCustomerField, kCustomerField, kQuantityField, 0},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO", "1 1 3 QTY", "3 6 3 QTY"},
     {}, 0, "", {kOrder41, "43 0 0.00 0 0 ACME"}},
    {"ALookUpMissKeepsTheTypedNumber",
     {typed("43"), kTab, typed("8"), kTab},
     {kOrderNoField, kCustomerField, kCustomerField, kCustomerField},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO"},
     {"No matching record found"}, 0, "8", {kOrder41}},
    {"ALookUpMissThenCancelSaysNothing",
     {typed("43"), kTab, typed("8"), click_on(kCancelField)},
     {kOrderNoField, kCustomerField, kCustomerField, 0},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 7 2 CUSTNO"},
     {}, 0, "", {kOrder41}},
    // A refused field has no field event: it is entered again.
    {"ADuplicateUniqueValueIsRefused",
     {typed("41"), kTab},
     {kOrderNoField, kOrderNoField},
     {},
     {"Duplicate unique index value"}, 0, "41", {kOrder41}},
    // The checked button of a group: nothing changes and no event comes.
    {"AClickOnTheCheckedRadioButtonDoesNothing",
     {click_on(kSmallField)},
     {kSmallField},
     {},
     {}, 0, "&Small", {kOrder41}},
    // The click leaves the current field for the button, enters it and reaches it.
    {"AClickOnAnotherRadioButtonStoresIt",
     {typed("43"), click_on(kLargeField), click_on(kOkField)},
     {kOrderNoField, kLargeField, 0},
     {"3 2006 1 ORDERNO", "1 3 6 SIZE", "4 1 6 SIZE", "3 6 6 SIZE"},
     {}, 0, "", {kOrder41, "43 0 0.00 1 0 "}},
    // OK ends the entry with the flag set, and "Update files if flag set" stores; Cancel clears it.
    {"OkStoresTheRecord",
     {typed("42"), kTab, kTab, typed("3"), click_on(kOkField)},
     {kOrderNoField, kCustomerField, kQuantityField, kQuantityField, 0},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 4 2 CUSTNO", "1 1 3 QTY", "3 6 3 QTY"},
     {}, 0, "", {kOrder41, "42 3 0.00 0 0 "}},
    {"CancelStoresNothing",
     {typed("42"), kTab, typed("7"), click_on(kCancelField)},
     {kOrderNoField, kCustomerField, kCustomerField, 0},
     {"3 4 1 ORDERNO", "1 1 2 CUSTNO", "3 7 2 CUSTNO"},
     {}, 0, "", {kOrder41}},
    // A channel value goes into the current field (its after event has reason 8); then the
    // channel event tells in #EF the field the channel names, 0 when it names none of the
    // window's, and entry goes on in the current field. The channel gives no item name here,
    // so #EN keeps the one it had.
    {"AChannelValueTellsTheFieldItNames",
     {from_channel(kQuantityField, "5")},
     {kOrderNoField},
     {"3 8 1 ORDERNO", "8 1001 3 ORDERNO", "2 1 1 ORDERNO"},
     {}, 0, "5", {kOrder41}},
    {"AChannelValueNamingNoFieldTellsZero",
     {from_channel(0, "5")},
     {kOrderNoField},
     {"3 8 1 ORDERNO", "8 1001 0 ORDERNO", "2 1 1 ORDERNO"},
     {}, 0, "5", {kOrder41}},
    {"AChannelValueNamingAFieldBeyondTheWindowTellsZero",
     {from_channel(40, "5")},
     {kOrderNoField},
     {"3 8 1 ORDERNO", "8 1001 0 ORDERNO", "2 1 1 ORDERNO"},
     {}, 0, "5", {kOrder41}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, DataEntryScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::shell::test
