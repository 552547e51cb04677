// The program's wiring, through the real start-up: every service slot is filled (and the list
// here names every slot there is, so a new service cannot be left out of the wiring unseen),
// and the seams the wiring joins work in the running program: the main window's countdown
// timer, menu lines that need a current record, the lists of a new application and the
// menu list built from the application's formats.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/support/messages.h"
#include "core/support/services.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "platform/os/memory.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "shell/app/menu_bar.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

// Every slot of the program, by name.
const std::vector<std::string> kServices = {
    "appfile.application_exchange",
    "appfile.application_languages",
    "appfile.application_shell",
    "appfile.data_files",
    "appfile.file_table",
    "appfile.file_table_numbers",
    "calc.exchange_services",
    "calc.list_access",
    "calc.program_environment",
    "calc.report_services",
    "calc.search_format_choice",
    "calc.system_values",
    "controls.clipboard_stream",
    "controls.control_host",
    "controls.entry_mode",
    "controls.list_binding",
    "datafile.record_search",
    "exchange.transfer_links",
    "proc.data_entry_services",
    "proc.enter_data_windows",
    "proc.flow_services",
    "proc.import_window_fields",
    "proc.list_services",
    "proc.menu_window_services",
    "proc.procedure_shell",
    "proc.reversal_services",
    "proc.sna_window_fields",
    "reports.export_driver",
    "support.current_record_query",
    "support.dialog_controls",
    "support.fatal_presenter",
    "support.interruption_source",
    "support.main_window",
    "support.message_presenter",
    "support.pointer_display",
};

constexpr const char* kPlainApp =
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

std::vector<std::string> slot_names(bool installed_only) {
  std::vector<std::string> names;
  for (const support::ServiceSlotBase* slot : support::registered_services())
    if (!installed_only || slot->installed()) names.push_back(slot->name());
  return names;
}

TEST_F(StartupTest, TheWiringFillsEveryServiceSlot) {
  EXPECT_EQ(slot_names(false), kServices) << "a service was added or removed: name it here and in the wiring";
  // Nothing the tests installed may stand in for the program's own.
  support::empty_all_service_slots();
  ASSERT_TRUE(slot_names(true).empty());
  std::vector<std::string> while_running;
  EXPECT_EQ(run({application(kPlainApp)}, [&] { while_running = slot_names(true); }), 0);
  EXPECT_EQ(while_running, kServices);
}

// The countdown of a timer procedure runs on the main window's timer 2: a second later one
// second of it is gone.
TEST_F(StartupTest, TheTimerProcedureCountsDownOnTheMainWindowsTimer) {
  const std::string app = application(kPlainApp);
  bool armed = false;
  int left_after_a_second = -1;
  ProgramOptions options;
  options.arguments = {app};
  options.on_settled = [&] {
    support::set_countdown_timer(appfile::find_format_by_name("STARTUP").first_block, 1, 5);
    armed = support::timer_procedure().format_first_block != 0;
    pf::schedule_input(1100, [&] {
      left_after_a_second = support::timer_procedure().seconds_left;
      pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
    });
  };
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_TRUE(armed);
  EXPECT_EQ(left_after_a_second, 4);
}

// A line marked as needing a current record is grey until the main file has one.
TEST_F(StartupTest, AMenuLineThatNeedsARecordFollowsTheMainFile) {
  const std::string data = home.file("SHOP.ZD1");
  testing::write_empty_data_file(data);
  const std::string shop =
      "file CUSTOMERS 1\n"
      "  field NAME character 20 index key 10\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Shop\"\n"
      "    Open data files \"" + data + "\"\n"
      "    Set main file CUSTOMERS\n"
      "  line \"&Edit the customer\" needs-record\n"
      "    Calculate #1 := 1\n";
  auto line_grey = [] {
    const pf::MenuHandle bar = menu_bar();
    for (int title = 0; title < pf::get_menu_item_count(bar); ++title) {
      const pf::MenuHandle popup = pf::get_sub_menu(bar, title);
      for (int i = 0; i < pf::get_menu_item_count(popup); ++i)
        if (pf::get_menu_string(popup, static_cast<unsigned>(i), pf::MF_BYPOSITION) == "&Edit the customer")
          return (pf::get_menu_state(popup, static_cast<unsigned>(i), pf::MF_BYPOSITION) & pf::MF_GRAYED) != 0;
    }
    ADD_FAILURE() << "the line is not in the menu bar";
    return false;
  };
  bool grey_without = false;
  bool grey_with = true;
  run_steps({[&] {
               ASSERT_EQ(df::main_file(), 1) << (shown().empty() ? "" : shown().back());
               grey_without = line_grey();
               ASSERT_EQ(df::fproc(df::kRecordClear, 1, 0), 0);
               calc::working_value().set_text("ANNA");
               calc::field_value(-calc::kAsText, 1, 1);
               df::file_entry(1).changed = true;
               ASSERT_EQ(df::fproc(df::kRecordInsert, 1, 0), 0);
               ASSERT_TRUE(df::file_entry(1).has_record);
             },
             // The main loop sees the change and builds the bar again.
             [&] { grey_with = line_grey(); }},
            shop);
  EXPECT_TRUE(grey_without);
  EXPECT_FALSE(grey_with);
}

// A second application starts with the eight lists cleared, whatever the first one left.
TEST_F(StartupTest, EachApplicationStartsWithItsListsCleared) {
  const std::string second = application(
      "menu STARTUP \"Second\"\n"
      "  title \"&Second\"\n"
      "    Calculate #3 := 33\n",
      "SECOND.DAP");
  const std::string first = application(
      "menu STARTUP \"First\"\n"
      "  title \"&First\"\n"
      "    Define list #1\n"
      "    Calculate #1 := 7\n"
      "    Add line to list\n"
      "    Quit to a Zelpa 5 application \"" + home.path().string() + "/second\"\n",
      "FIRST.DAP");
  int lines_seen = -1;
  int columns_seen = -1;
  EXPECT_EQ(run({first}, [&] {
              lines_seen = proc::list_descriptor(1).line_count;
              columns_seen = proc::list_descriptor(1).column_count;
            }),
            0);
  EXPECT_EQ(calc::special_variables_state().numbers[2], 33) << "the second application ran";
  EXPECT_EQ(lines_seen, 0);
  EXPECT_EQ(columns_seen, 0);
  EXPECT_EQ(proc::list_descriptor(1).maximum_lines, proc::kMaxListLineCount);
}

// Closing the application gives the lists' lines back: once the program has ended, the list
// its start-up filled holds no line and its block is freed, while its columns stay defined.
TEST_F(StartupTest, ClosingTheApplicationFreesTheListsLines) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Define list #1\n"
      "    Calculate #1 := 7\n"
      "    Add line to list\n"
      "    Add line to list\n");
  int lines_running = -1;
  support::Handle store = 0;
  EXPECT_EQ(run({app}, [&] {
              lines_running = proc::list_descriptor(1).line_count;
              store = proc::list_descriptor(1).store;
            }),
            0);
  ASSERT_EQ(lines_running, 2);
  ASSERT_NE(store, 0);
  const proc::ListDescriptor& after = proc::list_descriptor(1);
  EXPECT_EQ(after.line_count, 0);
  EXPECT_EQ(after.store, 0);
  EXPECT_FALSE(pf::global_valid(store)) << "the lines' block is still allocated";
  EXPECT_EQ(after.column_count, 1);
}

// Build menu list fills the current list with the application's menus, in name order.
TEST_F(StartupTest, BuildMenuListAddsALinePerMenu) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Define list #S5\n"
      "    Build menu list\n"
      "menu ORDERS \"The orders\"\n"
      "  title \"&Orders\"\n"
      "    Calculate #2 := 2\n");
  std::vector<std::string> names;
  EXPECT_EQ(run({app}, [&] {
              for (int line = 1; line <= proc::list_descriptor(1).line_count; ++line) {
                calc::Operand cell;
                ASSERT_TRUE(proc::list_cell_value(1, line, calc::FieldRef{calc::kSpecialFile, calc::kFirstStringVariable + 4}, cell));
                std::string name = cell.text;
                while (!name.empty() && name.back() == ' ') name.pop_back();
                names.push_back(name);
              }
            }),
            0);
  EXPECT_EQ(names, (std::vector<std::string>{"ORDERS", "STARTUP"}));
}

// Each of the format lists takes the formats of its own kind from the directory, in name
// order, with the name in #S5 and the description in #S1; option 1 first makes the list one
// of #S5 alone; without it the lines are added to the list's own columns.
TEST_F(StartupTest, EachFormatListTakesTheFormatsOfItsKind) {
  struct Case {
    const char* command;
    bool two_columns;  // the list is defined with #S5 and #S1 first, else option 1 defines it
    std::vector<std::string> names;
    std::vector<std::string> descriptions;  // when the list has #S1
  };
  const Case cases[] = {
      {"Build menu list {1}", false, {"ORDERS", "STARTUP"}, {}},
      {"Build menu list", true, {"ORDERS", "STARTUP"}, {"The orders", "Start"}},
      {"Build file list {1}", false, {"CUSTOMERS", "PARTS"}, {}},
      {"Build file list", true, {"CUSTOMERS", "PARTS"}, {"People", "Things"}},
      {"Build search list", true, {"BIG", "SMALL"}, {"Big ones", "Small ones"}},
      {"Build window list {1}", false, {}, {}},
      {"Build report list {1}", false, {}, {}},
  };
  auto cell = [](int line, int variable) {
    calc::Operand value;
    if (!proc::list_cell_value(1, line, calc::FieldRef{calc::kSpecialFile, static_cast<std::uint16_t>(calc::kFirstStringVariable + variable - 1)}, value))
      return std::string("<none>");
    std::string text = value.text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary).flush();
    pf::start_test_driver();
    const std::string app = application(
        "file PARTS 2 \"Things\"\n"
        "  field CODE character 10\n"
        "file CUSTOMERS 1 \"People\"\n"
        "  field NAME character 20\n"
        "search SMALL \"Small ones\"\n"
        "  NAME begins \"S\"\n"
        "search BIG \"Big ones\"\n"
        "  NAME begins \"B\"\n"
        "menu STARTUP \"Start\"\n"
        "  title \"&Work\"\n" +
        std::string(c.two_columns ? "    Define list #S5, #S1\n" : "    Define list #1\n") + "    " + c.command +
        "\n"
        "menu ORDERS \"The orders\"\n"
        "  title \"&Orders\"\n"
        "    Calculate #2 := 2\n");
    std::vector<std::string> names, descriptions;
    int columns = -1;
    EXPECT_EQ(run({app}, [&] {
                columns = proc::list_descriptor(1).column_count;
                for (int line = 1; line <= proc::list_descriptor(1).line_count; ++line) {
                  names.push_back(cell(line, 5));
                  if (c.two_columns) descriptions.push_back(cell(line, 1));
                }
              }),
              0);
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_EQ(columns, c.two_columns ? 2 : 1);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(descriptions, c.descriptions);
  }
}

}  // namespace
}  // namespace z5::shell::test
