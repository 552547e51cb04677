// The demo's order report, in the running program on the demo as the build makes it (its
// description and demo_data's records): to the PDF printer, read back with poppler, and to the
// screen report window, saved as a picture of the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "platform/gfx/png.h"
#include "platform/gfx/surface.h"
#include "platform/os/profile.h"
#include "reports/page_buffer.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"
#include "tests/reports/report_test_support.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/program_run.h"

namespace z5::shell::test {
namespace {

class DemoReportTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
    const testing::ProgramRun made = testing::run_program_headless(Z5_DEMO_DATA, tool_, {home.file("DEMO.DAP"), home.file("DEMO.ZD1")});
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    pdf_ = home.file("report.pdf");
    std::ofstream(home.file("WIN.INI"), std::ios::binary) << "[ZELPA5]\npdffile=" << pdf_ << "\n";
    pf::reset_profile_state();
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  // Makes the order report the current one and prints it to `destination`.
  static bool print_order_report(int destination) {
    const appfile::DirectoryRequest report = appfile::find_format_by_name("ORDERLIST");
    if (report.first_block == 0) return false;
    calc::report_services().load_report_settings(report.first_block);
    calc::report_services().set_report_destination(destination);
    calc::report_services().print_report(5101);
    return calc::procedure_flag();
  }
  testing::TempDir tool_;
  std::filesystem::path started_in_;
  std::string pdf_;
};

TEST_F(DemoReportTest, TheOrderReportPrintsGroupedByCustomerToThePrinterAndTheScreen) {
  bool printed = false, shown_on_screen = false, closed = false;
  std::vector<std::string> messages;
  const int code = run({home.file("DEMO.DAP")}, [&] {
    printed = print_order_report(calc::kDestinationPrinter);
    messages = shown();
    shown_on_screen = print_order_report(calc::kDestinationScreen) && reports::report_window_open();
    if (shown_on_screen) {
      const pf::WindowHandle window = reports::report_state()->screen->window;
      pf::pump_until_idle();
      pf::save_screen(reports::test::keep_image(home, "demo_order_report_screen.png"));
      pf::send_message(window, pf::WM_SYSCOMMAND, pf::SC_CLOSE, 0);
      pf::pump_until_idle();
      closed = !calc::report_services().report_in_progress() && !pf::is_window(window);
    }
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(printed) << (messages.empty() ? "" : messages.back());
  ASSERT_TRUE(std::filesystem::exists(pdf_));
  EXPECT_EQ(reports::test::pdf_pages(pdf_), 1);
  // The page as an image (the printer's pages are pictures, without a text layer): the
  // heading, three groups of three lines, the rules and the grand total lie where the layout
  // puts them, inside the margins.
  const std::string prefix = reports::test::keep_image(home, "demo_order_report");
  reports::test::run_command("pdftoppm -r 100 -png '" + pdf_ + "' '" + prefix + "'");
  const auto page = pf::read_png(prefix + "-1.png");
  ASSERT_TRUE(page);
  // Rows of ink: each printed line is one band of dark pixels.
  std::vector<std::pair<int, int>> bands;  // top and bottom of each band
  int left = page->width();
  for (int y = 0; y < page->height(); ++y) {
    bool ink = false;
    for (int x = 0; x < page->width(); ++x) {
      const pf::Rgb p = page->pixel(x, y);
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128) {
        ink = true;
        left = std::min(left, x);
      }
    }
    if (ink && (bands.empty() || bands.back().second != y - 1)) bands.emplace_back(y, y);
    else if (ink) bands.back().second = y;
  }
  // Heading, rule, 3 × (customer, order, subtotal), rule, grand total; at this resolution a
  // rule may join the line it stands under, or be too faint to count.
  EXPECT_GE(bands.size(), 11u);
  EXPECT_LE(bands.size(), 13u);
  EXPECT_NEAR(left, 75, 3);  // the left margin of three quarters of an inch
  ASSERT_FALSE(bands.empty());
  EXPECT_NEAR(bands.front().first, 50, 6);  // the top margin of half an inch
  EXPECT_LT(bands.back().second, 400);       // one page, the rest of it empty
  EXPECT_TRUE(shown_on_screen);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace z5::shell::test
