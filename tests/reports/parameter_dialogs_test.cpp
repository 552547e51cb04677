// The parameters and sort-field dialogs of a report format, as a user reaches them: Prompt for
// report opens the Reports chooser, its Parameters or Sort fields button opens the dialog for
// the report selected, the user edits and presses Ok or Cancel. What they stored is seen as
// the report format's bytes and in the report printed afterwards to the print file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "shell/app/passwords.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"

namespace z5::shell::test {
namespace {

constexpr std::uint16_t kParametersButton = 7;
constexpr std::uint16_t kSortFieldsButton = 8;
constexpr const char* kReport = "LIST";

// Four customers stored by the start-up procedure; the report LIST prints name, city and
// balance of each, in record order unless its sort fields say otherwise.
std::string application_text(const std::string& data_file) {
  return "file CUSTOMERS 1\n"
         "  field NAME character 12 index\n"
         "  field CITY character 10\n"
         "  field BALANCE number 8 2\n"
         "report LIST\n"
         "  main CUSTOMERS\n"
         "  margins 500 250 750\n"
         "  record-spacing 100\n"
         "  section record\n"
         "    row\n"
         "      field NAME at 0 1300\n"
         "      field CITY at 1300 1100\n"
         "      field BALANCE at 2400 1000\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file CUSTOMERS\n"
         "    Insert\n    Calculate NAME := \"BAKER\"\n    Calculate CITY := \"LEEDS\"\n    Calculate BALANCE := 12.5\n    Update files\n"
         "    Insert\n    Calculate NAME := \"ADAMS\"\n    Calculate CITY := \"YORK\"\n    Calculate BALANCE := 3\n    Update files\n"
         "    Insert\n    Calculate NAME := \"CLARK\"\n    Calculate CITY := \"LEEDS\"\n    Calculate BALANCE := 7\n    Update files\n"
         "    Insert\n    Calculate NAME := \"DAVIS\"\n    Calculate CITY := \"BATH\"\n    Calculate BALANCE := 1\n    Update files\n"
         "  line \"&Report\" key F5\n    Prompt for report\n";
}

pf::WindowHandle window_titled(const std::string& caption) {
  for (const auto& w : pf::list_windows())
    if (w.text == caption) return w.hwnd;
  return 0;
}

void click_control(pf::WindowHandle dialog, std::uint16_t id) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, id);
  ASSERT_NE(control, 0) << id;
  pf::click(control, {3, 3});
}

// A selection in a list as the user's click makes it.
void select_line(pf::WindowHandle dialog, std::uint16_t list, int line) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, list);
  pf::send_message(control, pf::LB_SETCURSEL, static_cast<pf::WParam>(line), 0);
  pf::send_message(dialog, pf::WM_COMMAND, list, pf::make_lparam(static_cast<std::uint16_t>(control), pf::LBN_SELCHANGE));
}

std::vector<std::string> list_lines(pf::WindowHandle dialog, std::uint16_t list) {
  std::vector<std::string> out;
  const pf::WindowHandle control = pf::get_dlg_item(dialog, list);
  const int n = static_cast<int>(pf::send_message(control, pf::LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(pf::list_box_text(control, i));
  return out;
}

std::uint16_t report_block() { return appfile::find_format_by_name(kReport).first_block; }

reports::ReportSettings stored_settings() {
  appfile::FormatUse use(report_block());
  std::array<std::uint8_t, reports::kSettingsSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = use.image()[reports::kSettingsOffset + i];
  return reports::ReportSettings::decode(bytes);
}

// The Reports chooser stays open behind the dialog; once the dialog has gone the user leaves
// the chooser with Esc. A dialog still open after `tries` looks is left for the test to see.
void close_chooser_after(const std::string& title, int tries) {
  pf::schedule_input(20, [title, tries] {
    if (window_titled(title) != 0 && tries > 0) return close_chooser_after(title, tries - 1);
    if (window_titled("Reports") != 0) pf::press_key(pf::VK_ESCAPE);
  });
}

class ParameterDialogsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("CUSTOMERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  void TearDown() override {
    support::close_file_slot(support::kOutputSlot);
    support::set_measure_in_centimetres(false);
    StartupTest::TearDown();
  }
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    support::set_measure_in_centimetres(false);
    testing::write_empty_data_file(data_);
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  // The Reports chooser opened by the F5 line; `button` opens the dialog titled `title`, where
  // `in_dialog` acts (it may schedule more input; the dialog must have closed when it is done).
  // Then `before_print` runs, the report is printed to the print file, and the file's text
  // answered; `after` sees the program before it closes.
  std::string run_dialog(std::uint16_t button, const std::string& title, std::function<void(pf::WindowHandle)> in_dialog,
                         std::function<void()> before_open = {}, std::function<void()> after = {}) {
    const std::string out = home.file("LIST.PRN");
    std::remove(out.c_str());
    run_steps({[&] {
                 if (before_open) before_open();
                 pf::press_key(pf::VK_F5);
               },
               [&] {
                 const pf::WindowHandle chooser = window_titled("Reports");
                 ASSERT_NE(chooser, 0) << pf::describe_windows();
                 pf::schedule_input(20, [&] {
                   const pf::WindowHandle d = window_titled(title);
                   ASSERT_NE(d, 0) << pf::describe_windows();
                   in_dialog(d);
                   close_chooser_after(title, 50);
                 });
                 click_control(chooser, button);
               },
               [&] {
                 EXPECT_EQ(window_titled(title), 0) << "the dialog stayed open";
                 pf::clear_message_box_log();
                 calc::report_services().load_report_settings(report_block());
                 calc::report_services().set_report_destination(calc::kDestinationFile);
                 ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, out, support::SlotOpen::kCreate,
                                                     support::DosAccess::kReadWrite));
                 calc::report_services().print_report(5101);
                 support::close_file_slot(support::kOutputSlot);
                 if (after) after();
               }},
              application_text(data_));
    EXPECT_DATAFILE_VALID(data_);
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string data_;
};

// The actions one after another, each once the input before it has been taken.
void in_turn(std::vector<std::function<void()>> actions, std::size_t next = 0) {
  if (next >= actions.size()) return;
  pf::schedule_input(20, [actions, next] {
    actions[next]();
    in_turn(actions, next + 1);
  });
}

TEST_F(ParameterDialogsTest, ParametersAreCheckedShownInTheUnitAndSavedIntoTheFormat) {
  std::vector<std::string> at_opening, in_centimetres, messages;
  bool list_shown = true, labels_shown = true, labels_shown_after = false;
  reports::ReportSettings stored{};
  const std::string title = "Parameters for Report LIST";
  const std::string printed = run_dialog(
      kParametersButton, title,
      [&](pf::WindowHandle d) {
        for (std::uint16_t id : {15, 16, 17, 14, 12}) at_opening.push_back(pf::get_dlg_item_text(d, id));
        list_shown = pf::is_window_visible(pf::get_dlg_item(d, 30));
        labels_shown = pf::is_window_visible(pf::get_dlg_item(d, 11));
        pf::clear_message_box_log();
        click_control(d, 40);
        in_turn({[&, d] {
                   labels_shown_after = pf::is_window_visible(pf::get_dlg_item(d, 11));
                   pf::set_dlg_item_text(d, 11, "7");
                   pf::set_dlg_item_text(d, 10, "3.4");
                   pf::set_dlg_item_text(d, 12, "2");
                   click_control(d, 254);
                 },
                 [&, d] {
                   // Seven labels across are refused, then 40 inches of spacing: the dialog
                   // stays for another value.
                   ASSERT_NE(window_titled(title), 0);
                   pf::set_dlg_item_text(d, 11, "2");
                   pf::set_dlg_item_text(d, 14, "40");
                   click_control(d, 254);
                 },
                 [&, d] {
                   ASSERT_NE(window_titled(title), 0);
                   pf::set_dlg_item_text(d, 14, "0.2");
                   click_control(d, 51);
                 },
                 [&, d] {
                   for (std::uint16_t id : {15, 10, 14}) in_centimetres.push_back(pf::get_dlg_item_text(d, id));
                   pf::set_dlg_item_text(d, 17, "2.54");
                   messages = shown();
                   click_control(d, 254);
                 }});
      },
      {}, [&] { stored = stored_settings(); });
  EXPECT_EQ(at_opening, (std::vector<std::string>{"0.50", "0.25", "0.75", "0.10", "1"}));
  EXPECT_FALSE(list_shown);
  EXPECT_FALSE(labels_shown);
  EXPECT_TRUE(labels_shown_after);
  EXPECT_EQ(in_centimetres, (std::vector<std::string>{"1.27", "8.64", "0.51"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Valid range is 1 to 6", "Valid values are between 0 and 30.00 inches"}));
  // The margins not typed in keep their thousandths through the change of unit.
  EXPECT_EQ(stored.left_margin, 500);
  EXPECT_EQ(stored.top_margin, 250);
  EXPECT_EQ(stored.bottom_margin, 1000);
  EXPECT_EQ(stored.record_spacing, 200);
  EXPECT_EQ(stored.label_report, 1);
  EXPECT_EQ(stored.labels_across, 2);
  EXPECT_EQ(stored.label_width, 3400);
  EXPECT_EQ(stored.repeat_factor, 2);
  EXPECT_EQ(stored.print_as_export, 0);
  EXPECT_EQ(stored.export_format, 1);
  // Two labels across, each record printed twice.
  EXPECT_EQ(printed,
            "\r\n\r\n"
            "     BAKER        LEEDS      12.50     BAKER        LEEDS      12.50\r\n"
            "     ADAMS        YORK       3.00      ADAMS        YORK       3.00\r\n"
            "     CLARK        LEEDS      7.00      CLARK        LEEDS      7.00\r\n"
            "     DAVIS        BATH       1.00      DAVIS        BATH       1.00\r\n"
            "\r\n\r\n\r\n\r\n\r\n\r\n");
}

// Print as export with the comma-delimited format chosen in the list: the report prints as
// that export; Cancel, a user without the Modify reports right and a protected format store
// nothing.
TEST_F(ParameterDialogsTest, PrintAsExportAndWhoMayChangeIt) {
  struct Case {
    const char* what;
    std::uint16_t button;
    std::function<void()> before_open;
    bool stored;
    std::string printed;
    std::vector<std::string> messages;
  };
  const std::string plain =
      "\r\n\r\n"
      "     BAKER        LEEDS      12.50\r\n"
      "     ADAMS        YORK       3.00\r\n"
      "     CLARK        LEEDS      7.00\r\n"
      "     DAVIS        BATH       1.00\r\n"
      "\r\n\r\n\r\n\r\n\r\n";
  const Case cases[] = {
      {"Ok", 254, {}, true, "\"BAKER\",\"LEEDS\",12.50\r\n\"ADAMS\",\"YORK\",3.00\r\n\"CLARK\",\"LEEDS\",7.00\r\n\"DAVIS\",\"BATH\",1.00\r\n", {}},
      {"Cancel", 255, {}, false, plain, {}},
      {"no Modify reports right", 254, [] { set_current_user(1, 1u << 3); }, false, plain, {"Access to LIST is not available"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_program();
    std::vector<std::string> messages;
    reports::ReportSettings stored{};
    const std::string printed = run_dialog(
        kParametersButton, "Parameters for Report LIST",
        [&](pf::WindowHandle d) {
          click_control(d, 29);
          in_turn({[&, d] {
                     pf::clear_message_box_log();
                     select_line(d, 30, 4);
                     click_control(d, c.button);
                   },
                   [&] { messages = shown(); }});
        },
        c.before_open, [&] { stored = stored_settings(); });
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(stored.print_as_export, c.stored ? 1 : 0);
    EXPECT_EQ(stored.export_format, c.stored ? 5 : 0);
    EXPECT_EQ(printed, c.printed);
  }
}

// The sort fields typed and their options checked: the list shows each with its letters, a
// name or a main file that is not found keeps the dialog with its message, and the report
// prints in the new order. Clear empties all nine.
TEST_F(ParameterDialogsTest, SortFieldsSetTheOrderTheReportPrintsIn) {
  struct Case {
    const char* what;
    std::vector<std::function<void(pf::WindowHandle)>> actions;
    std::vector<std::string> lines_at_ok;  // the first three
    std::vector<std::string> messages;
    std::vector<std::uint8_t> stored;  // file, field, descending, upper case, new page, subtotals of the first two
    std::vector<std::string> order;
  };
  const auto type = [](std::uint16_t id, std::string text) {
    return [id, text](pf::WindowHandle d) { pf::set_dlg_item_text(d, id, text); };
  };
  const auto click = [](std::uint16_t id) { return [id](pf::WindowHandle d) { click_control(d, id); }; };
  const auto line = [](int n) { return [n](pf::WindowHandle d) { select_line(d, 1, n - 1); }; };
  const Case cases[] = {
      {"city descending, then name",
       {type(20, "TOWN"), line(2), type(20, "CITY"), click(10), click(12), line(2), type(20, "NAME"), type(30, "NOPE"),
        click(254), type(30, "CUSTOMERS"), line(3)},
       {"1 CITY            D S ", "2 NAME                ", "3                     "},
       {"Field name not found", "File name not found"},
       {1, 2, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0},
       {"YORK", "LEEDS", "LEEDS", "BATH"}},
      {"upper case and new page shown, Clear", {type(20, "BALANCE"), click(11), click(13), line(2), line(1), click(40)},
       {"1                     ", "2                     ", "3                     "},
       {},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {"LEEDS", "YORK", "LEEDS", "BATH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_program();
    std::vector<std::string> at_opening, lines, messages;
    std::string main_file;
    std::vector<std::uint8_t> stored;
    std::uint16_t main_stored = 99;
    std::vector<std::function<void()>> acts;
    pf::WindowHandle dialog = 0;
    const std::string printed = run_dialog(
        kSortFieldsButton, "Sort fields for Report LIST",
        [&](pf::WindowHandle d) {
          dialog = d;
          at_opening = list_lines(d, 1);
          main_file = pf::get_dlg_item_text(d, 30);
          pf::clear_message_box_log();
          for (const auto& a : c.actions) acts.push_back([&, a] { a(dialog); });
          acts.push_back([&] {
            lines = list_lines(dialog, 1);
            lines.resize(3);
            messages = shown();
            click_control(dialog, 254);
          });
          in_turn(acts);
        },
        {},
        [&] {
          const reports::ReportSettings s = stored_settings();
          for (int i = 0; i < 2; ++i) {
            const reports::SortField& f = s.sort[static_cast<std::size_t>(i)];
            for (std::uint8_t b : {f.file, f.field, f.descending, f.upper_case, f.new_page, f.subtotals}) stored.push_back(b);
          }
          main_stored = s.main_file;
        });
    ASSERT_EQ(at_opening.size(), 9u);
    EXPECT_EQ(at_opening[0], "1                     ");
    EXPECT_EQ(main_file, "CUSTOMERS");
    EXPECT_EQ(lines, c.lines_at_ok);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(main_stored, 1);
    std::vector<std::string> cities;
    std::istringstream in(printed);
    for (std::string l; std::getline(in, l);) {
      std::istringstream words(l);
      std::string name, city;
      if (words >> name >> city) cities.push_back(city);
    }
    EXPECT_EQ(cities, c.order);
  }
}

}  // namespace
}  // namespace z5::shell::test
