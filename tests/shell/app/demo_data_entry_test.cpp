// The demo's data entry through the whole program, as a user meets it: "New order" opens the
// order form on a new order under Enter data; the user types the customer's name and the
// product's title (each looked up in its file), Tabs on to the quantity, types it and presses
// OK; the program is closed and started again, and the order is found in the data file with
// its customer and product. The screen is saved as the user sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "core/datafile/connections.h"
#include "core/datafile/fproc.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kOrdersTitle = 2;  // after File and Edit
constexpr int kOrdersLine = 2;
constexpr int kNewOrderLine = 14;

// demo/demo.app: the files and fields, and the order form's fields in the order written.
constexpr int kCustomers = 1, kProducts = 2, kOrders = 3;
constexpr int kOrderQuantity = 3, kOrderTotal = 4;
enum FormField : std::uint16_t { kOrderNoField = 1, kDateField, kNameField, kCityField, kTitleField, kPriceField,
                                 kQuantityField, kTotalField, kOwesField, kLinesField = 16, kLineProductField, kLinePiecesField,
                                 kLineAmountField, kOkField, kCancelField, kNewLineField };

std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

class DemoDataEntryTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
    const testing::ProgramRun made =
        testing::run_program_headless(Z5_DEMO_DATA, tool_, {home.file("DEMO.DAP"), home.file("DEMO.ZD1")});
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  void run_demo_steps(std::vector<std::function<void()>> steps) { run_steps_on(std::move(steps), "DEMO.DAP"); }
  // The program starts afresh, as a user starting it again: nothing of the last run is kept
  // but its files.
  void start_afresh() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::start_test_driver();
  }

  testing::TempDir tool_;
  std::filesystem::path started_in_;
};

pf::WindowHandle order_form() {
  pf::WindowHandle found = 0;
  pf::enum_child_windows(main_window(), [&](pf::WindowHandle w) {
    if (pf::get_parent(w) == main_window() && pf::get_window_text(w).rfind("Order", 0) == 0 &&
        pf::get_dlg_item(w, kOkField) != 0)
      found = w;
    return found == 0;
  });
  return found;
}

std::uint16_t focused_field() {
  const pf::WindowHandle f = pf::get_focus();
  return f != 0 && pf::get_parent(f) == order_form() ? pf::get_dlg_ctrl_id(f) : 0;
}

std::string field_text(std::uint16_t field) { return pf::get_window_text(pf::get_dlg_item(order_form(), field)); }

void click_field(std::uint16_t field) {
  const pf::WindowHandle c = pf::get_dlg_item(order_form(), field);
  const pf::Rect r = pf::get_client_rect(c);
  pf::click(c, {r.right / 2, r.bottom / 2});
}

// What the order form shows of the order in hand: its caption, the calculated line and how
// many lines its list holds.
std::string form_shows() {
  const pf::WindowHandle lines = pf::get_dlg_item(order_form(), kLinesField);
  const auto count = pf::send_message(lines, controls::kListGetCount, 0, 0);
  return pf::get_window_text(order_form()) + " | " + field_text(kOwesField) + " | " + std::to_string(count) + " lines";
}

// The order lines of orders after the demo's own: "order product pieces amount".
std::vector<std::string> lines_on_file() {
  constexpr int kLines = 4;
  constexpr int kDemoLines = 7;
  std::vector<std::string> out;
  int n = 0;
  for (int r = df::fproc(df::kRecordFirst, kLines, 1); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kLines, 1))
    if (++n > kDemoLines) out.push_back(text_of(kLines, 1) + " " + text_of(kLines, 2) + " " + text_of(kLines, 3) + " " + text_of(kLines, 4));
  return out;
}

// Every order: its customer, its product, quantity and total.
std::vector<std::string> orders_on_file() {
  std::vector<std::string> out;
  for (int r = df::fproc(df::kRecordFirst, kOrders, 1); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kOrders, 1)) {
    df::read_connected_records();
    out.push_back(text_of(kCustomers, 2) + ", " + text_of(kProducts, 2) + ", " + text_of(kOrders, kOrderQuantity) + ", " +
                  text_of(kOrders, kOrderTotal));
  }
  return out;
}

TEST_F(DemoDataEntryTest, ANewOrderTypedIntoTheOrderFormIsThereWhenTheDemoStartsAgain) {
  std::vector<std::uint16_t> focus;
  std::string city, price, quantity;
  std::vector<std::string> before, after;
  run_demo_steps({
      [&] { before = orders_on_file(); },
      [&] { click_title_then_item(kOrdersTitle, kNewOrderLine); },
      [&] {
        ASSERT_NE(order_form(), 0);
        focus.push_back(focused_field());
        click_field(kNameField);
      },
      [&] { pf::type_text("Anna Berg"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] {
        focus.push_back(focused_field());
        city = field_text(kCityField);
        click_field(kTitleField);
      },
      [&] { pf::type_text("Desk lamp"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] {
        focus.push_back(focused_field());
        price = field_text(kPriceField);
        pf::press_key(pf::VK_TAB);
      },
      [&] {
        focus.push_back(focused_field());
        pf::type_text("4");
      },
      [&] {
        quantity = field_text(kQuantityField);
        // What waits to be painted is painted first, so that the screen shows what was typed.
        pf::update_window(order_form());
        EXPECT_TRUE(pf::save_screen(home.file("demo-new-order-typed.png")));
        click_field(kOkField);
      },
  });
  // The demo says so once the order is stored.
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_TRUE(std::regex_match(shown().front(), std::regex("Order [0-9]+ is stored\\."))) << shown().front();
  const std::vector<std::uint16_t> expected_focus = {kOrderNoField, kCityField, kPriceField, kQuantityField};
  EXPECT_EQ(focus, expected_focus);
  EXPECT_EQ(city, "Uppsala") << "the customer looked up by name";
  EXPECT_EQ(price, "39.90") << "the product looked up by title";
  EXPECT_EQ(quantity, "4");
  EXPECT_DATAFILE_VALID(home.file("DEMO.ZD1"));

  // Started again: the order is on file, with its customer and product.
  start_afresh();
  run_demo_steps({[&] { after = orders_on_file(); }});
  std::vector<std::string> expected = before;
  expected.push_back("Anna Berg, Desk lamp, 4, 0.00");
  EXPECT_EQ(after, expected);
}

// What the form shows of the order in hand follows each change at once: New order shows an
// empty order (no customer, no lines, the new order's number in the caption); each look-up
// shows the customer's line; once stored, the caption names the new order.
TEST_F(DemoDataEntryTest, TheOrderFormShowsTheNewOrderAtOnceAfterNewOrderAndAfterEachLookUp) {
  std::vector<std::string> seen;
  run_demo_steps({
      [&] { click_title_then_item(kOrdersTitle, kOrdersLine); },
      [&] {
        ASSERT_NE(order_form(), 0);
        seen.push_back(form_shows());
        click_title_then_item(kOrdersTitle, kNewOrderLine);
      },
      [&] {
        seen.push_back(form_shows());
        click_field(kNameField);
      },
      [&] { pf::type_text("Dirk de Vries"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] {
        seen.push_back(form_shows());
        click_field(kNameField);
      },
      [&] { pf::type_text("Anna Berg"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] {
        seen.push_back(form_shows());
        click_field(kTitleField);
      },
      [&] { pf::type_text("Desk lamp"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] {
        seen.push_back(form_shows());
        click_field(kOkField);
      },
      [&] { seen.push_back(form_shows()); },
  });
  EXPECT_EQ(shown(), std::vector<std::string>{"Order 4 is stored."}) << "the only message";
  const std::vector<std::string> expected = {
      "Order 1 | Carla Rossi of Torino owes 1200.00 | 3 lines",
      "Order 0 |  of  owes 0.00 | 0 lines",
      "Order 0 | Dirk de Vries of Utrecht owes 0.00 | 0 lines",
      "Order 0 | Anna Berg of Uppsala owes 0.00 | 0 lines",
      "Order 0 | Anna Berg of Uppsala owes 0.00 | 0 lines",
      "Order 4 | Anna Berg of Uppsala owes 0.00 | 0 lines",
  };
  EXPECT_EQ(seen, expected);
}

// A new order with two lines: New line adds an empty line at the end of the list and puts the
// user into the line's product; what is typed into the fields below the list changes the line;
// OK stores the order and its lines under the order's new number.
TEST_F(DemoDataEntryTest, ANewOrderIsTypedWithTwoLinesAndTheLinesAreStoredWithTheOrder) {
  std::vector<std::uint16_t> focus;
  std::vector<std::string> seen;
  const auto type_line = [&](const char* product, const char* pieces, const char* amount) {
    return std::vector<std::function<void()>>{
        [&] { click_field(kNewLineField); },
        [&, product] {
          focus.push_back(focused_field());
          pf::type_text(product);
        },
        [&] { pf::press_key(pf::VK_TAB); },
        [&, pieces] {
          focus.push_back(focused_field());
          pf::type_text(pieces);
        },
        [&] { pf::press_key(pf::VK_TAB); },
        [&, amount] {
          focus.push_back(focused_field());
          pf::type_text(amount);
        },
        [&] { pf::press_key(pf::VK_TAB); },
        [&] { seen.push_back(form_shows()); },
    };
  };
  std::vector<std::function<void()>> steps = {
      [&] { click_title_then_item(kOrdersTitle, kNewOrderLine); },
      [&] { click_field(kNameField); },
      [&] { pf::type_text("Anna Berg"); },
      [&] { pf::press_key(pf::VK_TAB); },
      [&] { click_field(kTitleField); },
      [&] { pf::type_text("Desk lamp"); },
      [&] { pf::press_key(pf::VK_TAB); },
  };
  for (auto& step : type_line("Desk lamp", "2", "79.80")) steps.push_back(step);
  for (auto& step : type_line("Bulb", "3", "4.50")) steps.push_back(step);
  steps.push_back([&] {
    pf::update_window(order_form());
    EXPECT_TRUE(pf::save_screen(home.file("demo-new-order-lines.png")));
    click_field(kOkField);
  });
  std::vector<std::string> lines;
  steps.push_back([&] { lines = lines_on_file(); });
  run_demo_steps(std::move(steps));
  EXPECT_EQ(shown(), std::vector<std::string>{"Order 4 is stored."}) << "the only message";
  const std::vector<std::uint16_t> expected_focus = {kLineProductField, kLinePiecesField, kLineAmountField,
                                                     kLineProductField, kLinePiecesField, kLineAmountField};
  EXPECT_EQ(focus, expected_focus);
  const std::vector<std::string> expected_seen = {"Order 0 | Anna Berg of Uppsala owes 0.00 | 1 lines",
                                                  "Order 0 | Anna Berg of Uppsala owes 0.00 | 2 lines"};
  EXPECT_EQ(seen, expected_seen);
  EXPECT_DATAFILE_VALID(home.file("DEMO.ZD1"));
  const std::vector<std::string> expected_lines = {"4 Desk lamp 2 79.80", "4 Bulb 3 4.50"};
  EXPECT_EQ(lines, expected_lines);
}

}  // namespace
}  // namespace z5::shell::test
