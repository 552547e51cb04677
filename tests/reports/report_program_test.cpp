// The report window in the running program: the real start-up and wiring, the screen report
// shown in the main window, closed by the user from its system menu while the report still
// runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lang/calc/services.h"
#include "platform/gfx/surface.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_driver.h"
#include "reports/page_buffer.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"
#include "tests/reports/report_test_support.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// The tests run the whole program on a one-line application and, once it is up, build a four-page
// screen report by hand through the report engine. They choose the destination, create the report
// state and open the device in that order, then fill, write and emit each page. Closing the report
// window ends the report and drops its state, so handles, paths and results are copied into locals
// and compared after the run. One test follows the window and its slot file, the other the menu
// bar and the Print menu.
constexpr const char* kApp =
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

TEST_F(StartupTest, AScreenReportShowsInTheProgramAndClosingItEndsTheReport) {
  const std::string app = application(kApp);
  std::string slot_path;
  bool shown_while_running = false;
  bool ended = false;
  pf::WindowHandle window = 0;
  ProgramOptions options;
  options.arguments = {app};
  options.on_settled = [&] {
    // The engine the wiring installed answers for the report.
    EXPECT_EQ(calc::report_services().report_destination(), calc::kDestinationPrinter);
    calc::report_services().set_report_destination(calc::kDestinationScreen);
    reports::ReportState& s = reports::create_report_state();
    (void)s;
    ASSERT_TRUE(reports::open_report_device());
    EXPECT_TRUE(calc::report_services().report_in_progress());
    for (int page = 0; page < 4; ++page) {
      reports::ReportState& st = *reports::report_state();
      // Clears the low 16 bits of the position and keeps the high 16: 0x00020037 becomes
      // 0x00020000.
      st.vertical_position &= 0xFFFF0000u;
      ASSERT_TRUE(reports::add_page_item(0, 0, 0, 1, 0, 0, "Page " + std::to_string(page + 1) + " of the report"));
      ASSERT_TRUE(reports::add_page_item(0, 40, 24, 1, 1, 0, "a bold line"));
      // The items are added directly, without the layout code, so the test itself marks the page
      // as used before it asks for a new one.
      st.fresh_page = false;
      reports::new_report_page();
      reports::write_screen_lines();
      reports::emit_report_page();
    }
    // The end is marked before the last write, so that this write already sees a finished report.
    reports::report_state()->report_ended = true;
    reports::write_screen_lines();
    // Both are read now because the close below destroys the report state that holds them.
    window = reports::report_state()->screen->window;
    slot_path = reports::report_state()->screen->slot_file.path();
    pf::show_window(window, pf::SW_SHOW);
    pf::pump_until_idle();
    shown_while_running = pf::is_window_visible(window);
    pf::save_screen(reports::test::keep_image(home, "program_screen_report.png"));
    // The user closes the report window from its system menu: the report ends with it.
    pf::send_message(window, pf::WM_SYSCOMMAND, pf::SC_CLOSE, 0);
    // The queue is emptied first, so that whatever the close left there is done before the state
    // is looked at.
    pf::pump_until_idle();
    ended = !calc::report_services().report_in_progress() && reports::report_state() == nullptr;
    // Posted, not sent: the main window closes after this callback has returned, and the run can
    // then end with code 0.
    pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_TRUE(shown_while_running);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(pf::is_window(window));
  // An empty path would pass the next check without proving that the slot file was deleted.
  EXPECT_FALSE(slot_path.empty());
  EXPECT_FALSE(std::filesystem::exists(slot_path));
}

// The titles of the menu bar, each with whether it is greyed.
std::vector<std::pair<std::string, bool>> bar_titles() {
  std::vector<std::pair<std::string, bool>> titles;
  // The bar is fetched at each call, because the report window puts its own menu in place while it
  // shows.
  const pf::MenuHandle bar = menu_bar();
  for (int i = 0; i < pf::get_menu_item_count(bar); ++i)
    titles.emplace_back(pf::get_menu_string(bar, static_cast<unsigned>(i), pf::MF_BYPOSITION),
                        (pf::get_menu_state(bar, static_cast<unsigned>(i), pf::MF_BYPOSITION) & pf::MF_GRAYED) != 0);
  return titles;
}

TEST_F(StartupTest, WhileTheScreenReportShowsItsPrintMenuPrintsAPageOrTheReport) {
  const std::string pdf = home.file("report.pdf");
  // No device is named, so printing goes to the built-in PDF printer and this file; its page count
  // tells what was printed.
  std::ofstream(home.file("WIN.INI"), std::ios::binary) << "[ZELPA5]\npdffile=" << pdf << "\n";
  std::vector<std::pair<std::string, bool>> before, during, after;
  std::vector<std::string> print_lines;
  int page_pages = 0, report_pages = 0;
  int print_title = -1;
  pf::WindowHandle window = 0;
  // The work is split into steps because each one looks at what the program made of the step
  // before: the changed bar, the first print, the second print, the closed window.
  run_steps(
      {[&] {
         before = bar_titles();
         // A screen report of four pages; the window comes up once more pages are there than
         // it shows, and takes over the menu bar.
         calc::report_services().set_report_destination(calc::kDestinationScreen);
         reports::create_report_state();
         ASSERT_TRUE(reports::open_report_device());
         for (int page = 0; page < 4; ++page) {
           reports::ReportState& st = *reports::report_state();
           st.vertical_position &= 0xFFFF0000u;
           ASSERT_TRUE(reports::add_page_item(0, 0, 0, 1, 0, 0, "Page " + std::to_string(page + 1) + " of the report"));
           st.fresh_page = false;
           reports::new_report_page();
           reports::write_screen_lines();
           reports::emit_report_page();
         }
         reports::report_state()->report_ended = true;
         reports::write_screen_lines();
         window = reports::report_state()->screen->window;
       },
       [&] {
         during = bar_titles();
         // Print is the last title, so its position follows from the count: a bar of three titles
         // grows to four and Print is at 3.
         print_title = static_cast<int>(during.size()) - 1;
         const pf::MenuHandle print = pf::get_sub_menu(menu_bar(), print_title);
         for (int i = 0; i < pf::get_menu_item_count(print); ++i)
           print_lines.push_back(pf::get_menu_string(print, static_cast<unsigned>(i), pf::MF_BYPOSITION));
         click_title_then_item(print_title, 0);  // Print page
       },
       [&] {
         page_pages = reports::test::pdf_pages(pdf);
         // Without this, a second print that wrote nothing would be counted from the first print's
         // file.
         std::filesystem::remove(pdf);
         click_title_then_item(print_title, 1);  // Print report
       },
       [&] {
         report_pages = reports::test::pdf_pages(pdf);
         pf::send_message(window, pf::WM_SYSCOMMAND, pf::SC_CLOSE, 0);
       },
       [&] { after = bar_titles(); }},
      kApp);
  ASSERT_FALSE(before.empty());
  // The checks below rely on this size: the last title is taken as Print, and the ones before it
  // as the program's own.
  ASSERT_EQ(during.size(), before.size() + 1) << "the Print menu joins the bar";
  EXPECT_EQ(during.back(), std::make_pair(std::string("Print"), false));
  // The loop stops one short of the end, as Print is the one title that must stay usable while the
  // others are greyed.
  for (std::size_t i = 0; i + 1 < during.size(); ++i) EXPECT_TRUE(during[i].second) << during[i].first << " greyed";
  EXPECT_EQ(print_lines, (std::vector<std::string>{"Print page  \tCtrl+P", "Print report"}));
  EXPECT_EQ(page_pages, 1);
  EXPECT_EQ(report_pages, 4);
  // With the window gone, the bar is as it was.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(pf::is_window(window));
}

}  // namespace
}  // namespace z5::shell::test
