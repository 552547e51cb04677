// A new user's first use of the demo application, through the whole program on DEMO.DAP as
// the build makes it from demo/demo.app, in its folder beside its empty data file as
// "./run demo" starts it: the program starts with no message, a line that needs a record runs
// once one is current, the start-up procedure with its comment line runs to its end, and
// "Start again" (Quit to the same application) opens the demo afresh. The screen is saved at
// every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/services.h"
#include "lang/calc/working_value.h"
#include "platform/ui/menu.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kOrders = 3;
constexpr int kName = 2;
constexpr int kBalance = 6;

constexpr int kOrdersTitle = 2;  // after File and Edit
constexpr int kCustomersLine = 0;
constexpr int kBalanceLine = 6;  // "Customer's balance", which needs a current record
constexpr int kStartAgainLine = 9;

std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

class DemoFirstUseTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
    testing::write_empty_data_file(home.file("DEMO.ZD1"));
    // As "./run demo" starts it: in its own folder, where it finds its files by name.
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  // The screen as the user sees it now, saved into the test's folder.
  void screenshot(const std::string& name) {
    const std::string path = home.file(name);
    EXPECT_TRUE(pf::save_screen(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) << path;
    saved_.push_back(path);
  }
  std::vector<std::string> saved_;
  std::filesystem::path started_in_;
};

TEST_F(DemoFirstUseTest, TheDemoStartsRunsItsLinesAndStartsAgain) {
  struct Seen {
    int main_file = -1;
    std::string current;
    double balance_variable = -1;
    std::string stored_balance;
    int main_before_restart = -1;
    int main_after_restart = -1;
    std::string current_after_restart = "?";
  } seen;
  std::vector<std::string> boxes_at_start;

  ProgramOptions options;
  options.arguments = {"DEMO.DAP"};
  std::vector<std::function<void()>> steps = {
      // Started: the start-up procedure ran past its comment line to its last line.
      [&] {
        boxes_at_start = shown();
        seen.main_file = df::main_file();
        screenshot("1-started.png");
        // A customer, put in as a first record would be.
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        calc::working_value().set_text("ANNA");
        calc::field_value(-calc::kAsText, kCustomers, kName);
        calc::working_value().set_text("250");
        calc::field_value(-calc::kAsText, kCustomers, kBalance);
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
      },
      // "Customers" makes the customer current.
      [&] { click_title_then_item(kOrdersTitle, kCustomersLine); },
      [&] {
        seen.current = text_of(kCustomers, kName);
        screenshot("2-customer-current.png");
        click_title_then_item(kOrdersTitle, kBalanceLine);
      },
      [&] {
        seen.balance_variable = variable();
        seen.stored_balance = text_of(kCustomers, kBalance);
        seen.main_before_restart = df::main_file();
        screenshot("3-balance-line-ran.png");
        click_title_then_item(kOrdersTitle, kStartAgainLine);
      },
      [&] {
        seen.main_after_restart = df::main_file();
        seen.current_after_restart = text_of(kCustomers, kName);
        screenshot("4-started-again.png");
      },
  };
  std::size_t next = 0;
  bool closing = false;
  main_loop_hooks().settled = [&] {
    if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
    if (next < steps.size()) {
      steps[next++]();
      if (main_window() != 0) pf::post_message(main_window(), pf::WM_NULL, 0, 0);
    } else if (!closing && main_window() != 0) {
      closing = true;
      pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
    }
  };
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_EQ(next, steps.size());

  EXPECT_EQ(boxes_at_start, std::vector<std::string>{});
  EXPECT_EQ(seen.main_file, kOrders);
  EXPECT_EQ(seen.current, "ANNA");
  // BALANCE + TOTAL with no order in hand, and at most 1000: stored back without a message.
  EXPECT_EQ(seen.balance_variable, 250);
  EXPECT_NE(seen.stored_balance.find("250"), std::string::npos) << seen.stored_balance;
  // Opened afresh: the start-up procedure set the main file again, and the customer who was
  // in hand went with the data file that closed.
  EXPECT_EQ(seen.main_before_restart, kCustomers);
  EXPECT_EQ(seen.main_after_restart, kOrders);
  EXPECT_EQ(seen.current_after_restart, "");
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(saved_.size(), 4u);
}

}  // namespace
}  // namespace z5::shell::test
