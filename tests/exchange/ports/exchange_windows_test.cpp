// The Export data and Import data windows of the Utilities menu, used as a user uses them
// through the running program: the format chosen in the list, the field lines typed, Start,
// the file named in the file dialog; the exported file's bytes, and the records an import
// inserts or updates in the data file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/calc/working_value.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "shell/app/menu_bar.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/workstation.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kNameIndex = 2;

// Three customers stored by the start-up procedure when the data file is empty; `formats`
// are more formats of the application.
std::string customers_application(const std::string& data_file, const std::string& formats = {}) {
  return "file CUSTOMERS 1\n"
         "  field NAME character 20 index\n"
         "  field CITY character 20\n"
         "  field BALANCE number 8 2\n" + formats +
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file CUSTOMERS\n";
}

std::string text_of(int field) {
  calc::field_value(calc::kAsText, kCustomers, field);
  return calc::working_value().full_text();
}

// The customers by name: name|city|balance.
std::vector<std::string> stored_customers() {
  std::vector<std::string> out;
  for (int r = df::fproc(df::kRecordFirst, kCustomers, kNameIndex); r == df::kRecordDone;
       r = df::fproc(df::kRecordNext, kCustomers, kNameIndex))
    out.push_back(text_of(1) + "|" + text_of(2) + "|" + text_of(3));
  return out;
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

// Field names onto the lines from the first on, each taken in when the next line is selected.
void type_field_lines(pf::WindowHandle dialog, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    select_line(dialog, 2, static_cast<int>(i));
    pf::set_dlg_item_text(dialog, 30, names[i]);
  }
  select_line(dialog, 2, static_cast<int>(names.size()));
}

std::vector<std::string> list_lines(pf::WindowHandle dialog, std::uint16_t list, int count) {
  std::vector<std::string> out;
  const pf::WindowHandle control = pf::get_dlg_item(dialog, list);
  for (int i = 0; i < count; ++i) out.push_back(pf::list_box_text(control, i));
  return out;
}

// The actions one after another, each once the input before it has been taken.
void in_turn(std::vector<std::function<void()>> actions, std::size_t next = 0) {
  if (next >= actions.size()) return;
  pf::schedule_input(20, [actions, next] {
    actions[next]();
    in_turn(actions, next + 1);
  });
}

// The lines of a window's own menu.
std::vector<std::string> window_menu_lines(pf::WindowHandle window) {
  std::vector<std::string> out;
  const pf::MenuHandle bar = pf::get_menu(window);
  if (bar == 0) return out;
  out.push_back(pf::get_menu_string(bar, 0, pf::MF_BYPOSITION));
  const pf::MenuHandle popup = pf::get_sub_menu(bar, 0);
  for (int i = 0; i < pf::get_menu_item_count(popup); ++i) {
    const std::string text = pf::get_menu_string(popup, static_cast<unsigned>(i), pf::MF_BYPOSITION);
    out.push_back(text.empty() ? "-" : text);
  }
  return out;
}

// Line `item` of the window's menu chosen with the mouse.
void choose_menu_line(pf::WindowHandle window, int item) {
  pf::click_frame(window, {pf::menu_bar_item_rect(window, 0).left + 4, pf::menu_bar_item_rect(window, 0).top + 4});
  pf::schedule_input(10, [window, item] {
    const pf::Rect r = pf::popup_item_rect(pf::get_sub_menu(pf::get_menu(window), 0), item);
    const pf::Point p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    pf::queue_mouse_button(pf::MouseButton::left, true, p);
    pf::queue_mouse_button(pf::MouseButton::left, false, p);
  });
}

class ExchangeWindowsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("CUSTOMERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  // The start-up stores these customers (name, city, balance).
  void store_customers(const std::vector<std::vector<std::string>>& rows) {
    std::string procedure;
    for (const auto& r : rows)
      procedure += "    Insert\n    Calculate NAME := \"" + r[0] + "\"\n    Calculate CITY := \"" + r[1] +
                   "\"\n    Calculate BALANCE := " + r[2] + "\n    Update files\n";
    extra_ = procedure;
  }
  // Runs the program: each step once it has settled; `last` reads the data file before the
  // program closes.
  void run_program(std::vector<std::function<void()>> steps, std::function<void()> last = {}) {
    if (last) steps.push_back(last);
    run_steps(std::move(steps), customers_application(data_, formats_) + extra_);
    EXPECT_DATAFILE_VALID(data_);
  }
  std::string file_text(const std::string& name) const {
    const std::vector<std::uint8_t> bytes = file_bytes(name);
    return {bytes.begin(), bytes.end()};
  }
  // Export data with `format` (the list's line + 1) and these field lines into `file`; the
  // window is then closed.
  std::function<void()> export_step(int format, const std::vector<std::string>& fields, const std::string& file,
                                    std::function<void(pf::WindowHandle)> before_start = {}) {
    return [=, this] {
      pf::schedule_input(20, [=, this] {
        const pf::WindowHandle window = window_titled("Export data");
        ASSERT_NE(window, 0) << pf::describe_windows();
        select_line(window, 1, format - 1);
        type_field_lines(window, fields);
        if (before_start) before_start(window);
        click_control(window, 254);
        pf::schedule_input(20, [=, this] {
          const pf::WindowHandle files = window_titled("Select export file");
          if (files != 0) {
            pf::set_dlg_item_text(files, 10, home.file(file));
            click_control(files, 254);
          }
          pf::schedule_input(40, [] {
            // A window left open is closed; the program settles again either way.
            if (const pf::WindowHandle w = window_titled("Export data")) click_control(w, 255);
            else pf::post_message(main_window(), pf::WM_NULL, 0, 0);
          });
        });
      });
      route_menu_command(1700, 0, false);
    };
  }
  // Import data of `file` in `format`, inserting or updating, with these field lines (none:
  // the lines the file's names gave).
  std::function<void()> import_step(int format, const std::string& file, bool update, const std::vector<std::string>& fields,
                                    std::vector<std::string>* lines_shown = nullptr) {
    return [=, this] {
      pf::schedule_input(20, [=, this] {
        const pf::WindowHandle files = window_titled("Select import format and file");
        ASSERT_NE(files, 0) << pf::describe_windows();
        select_line(files, 1, format - 1);
        pf::set_dlg_item_text(files, 10, home.file(file));
        click_control(files, 254);
        pf::schedule_input(20, [=, this] {
          const pf::WindowHandle window = window_titled("Import data");
          ASSERT_NE(window, 0) << pf::describe_windows();
          if (lines_shown) *lines_shown = list_lines(window, 2, 4);
          if (!fields.empty()) type_field_lines(window, fields);
          click_control(window, update ? 22 : 21);
          click_control(window, 254);
          pf::schedule_input(40, [] {
            // A window left open is closed; the program settles again either way.
            if (const pf::WindowHandle w = window_titled("Import data")) click_control(w, 255);
            else pf::post_message(main_window(), pf::WM_NULL, 0, 0);
          });
        });
      });
      route_menu_command(1820, 0, false);
    };
  }

  std::string data_;
  std::string extra_;
  std::string formats_;
};

const std::vector<std::vector<std::string>> kCustomerRows = {
    {"BAKER", "Leeds", "12.5"}, {"ADAMS", "York", "1250"}, {"CLARK", "Bath, Avon", "0.75"}};

TEST_F(ExchangeWindowsTest, ExportDataWritesEveryRecordInTheChosenFormat) {
  struct Case {
    int format;
    std::vector<std::string> fields;
    std::string expected;
  };
  const Case cases[] = {
      {5, {"NAME", "CITY", "BALANCE"},
       "\"BAKER\",\"Leeds\",12.50\r\n\"ADAMS\",\"York\",1250.00\r\n\"CLARK\",\"Bath, Avon\",0.75\r\n"},
      {6, {"BALANCE", "NAME"}, "12.50\t\"BAKER\"\r\n1250.00\t\"ADAMS\"\r\n0.75\t\"CLARK\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    reset_whole_program();
    testing::write_empty_data_file(data_);
    pf::stop_test_driver();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    store_customers(kCustomerRows);
    const std::string name = "OUT" + std::to_string(c.format) + ".TXT";
    run_program({export_step(c.format, c.fields, name)});
    EXPECT_EQ(file_text(name), c.expected);
    EXPECT_EQ(shown(), std::vector<std::string>{"Export complete (3 records)"});
  }
}

// Insert and update by key, a key not found (Yes skips that record, No ends the import), a
// short record, and a reader's failure midway: records before it stay, and the import is not
// called complete.
TEST_F(ExchangeWindowsTest, ImportDataInsertsOrUpdatesRecordsByKey) {
  struct Case {
    const char* what;
    bool update;
    std::string file;
    std::vector<std::string> fields;
    std::vector<pf::MessageBoxAnswer> answers;
    std::vector<std::string> stored, messages;
  };
  const std::string all_three[] = {"ADAMS|York|1250.00", "BAKER|Leeds|12.50", "CLARK|Bath, Avon|0.75"};
  const Case cases[] = {
      {"insert", false, "DAVIS,Hull,3.5\r\n\"ADAMS\",York,1\r\nEVANS,\"Ely, Cambs\"\n", {"NAME", "CITY", "BALANCE"}, {},
       {"ADAMS|York|1250.00", "ADAMS|York|1.00", "BAKER|Leeds|12.50", "CLARK|Bath, Avon|0.75", "DAVIS|Hull|3.50",
        "EVANS|Ely, Cambs|0.00"},
       {"Import complete (3 records)"}},
      {"update", true, "CLARK,Paris\r\nZED,Nowhere\r\nADAMS,Rome\r\n", {"NAME", "CITY"}, {},
       {"ADAMS|Rome|1250.00", "BAKER|Leeds|12.50", "CLARK|Paris|0.75"},
       {"No record found to update (ZED). Continue ?", "Import complete (2 records)"}},
      {"update, No ends it", true, "CLARK,Paris\r\nZED,Nowhere\r\nADAMS,Rome\r\n", {"NAME", "CITY"},
       {pf::MessageBoxAnswer::press(2)},
       {"ADAMS|York|1250.00", "BAKER|Leeds|12.50", "CLARK|Paris|0.75"},
       {"No record found to update (ZED). Continue ?", "Import terminated (1 records)"}},
      {"a NUL byte midway", false, std::string("DAVIS,Hull,3.5\r\nEV\0ANS,Ely,7\r\nFOX,Rye,1\r\n", 37), {"NAME", "CITY", "BALANCE"}, {},
       {"ADAMS|York|1250.00", "BAKER|Leeds|12.50", "CLARK|Bath, Avon|0.75", "DAVIS|Hull|3.50"},
       {"The import file holds a NUL byte: its data end there", "Import terminated (1 records)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_whole_program();
    testing::write_empty_data_file(data_);
    pf::stop_test_driver();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    std::ofstream(home.file("IN.TXT"), std::ios::binary | std::ios::trunc) << c.file;
    store_customers(kCustomerRows);
    std::vector<std::string> stored;
    run_program({[] { pf::clear_message_box_log(); },
                 [&] {
                   for (const pf::MessageBoxAnswer& a : c.answers) pf::queue_message_box_answer(a);
                   import_step(5, "IN.TXT", c.update, c.fields)();
                 }},
                [&] { stored = stored_customers(); });
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(shown(), c.messages);
  }
}

// An export in the transfer format carries the field names: importing it fills the field lines
// and chooses their file, and an update with changed values reaches the data file.
TEST_F(ExchangeWindowsTest, AnExportedTransferFileComesBackWithItsFieldNames) {
  store_customers(kCustomerRows);
  std::vector<std::string> lines, stored;
  run_program({export_step(8, {"NAME", "BALANCE"}, "OUT.ZDT"),
               [] { pf::clear_message_box_log(); },
               import_step(8, "OUT.ZDT", false, {}, &lines)},
              [&] { stored = stored_customers(); });
  EXPECT_EQ(lines, (std::vector<std::string>{"1     NAME", "2     BALANCE", "3     ", "4     "}));
  // Inserted again after the first ones: every customer twice, the city left empty.
  EXPECT_EQ(stored, (std::vector<std::string>{"ADAMS|York|1250.00", "ADAMS||1250.00", "BAKER|Leeds|12.50", "BAKER||12.50",
                                              "CLARK|Bath, Avon|0.75", "CLARK||0.75"}));
  EXPECT_EQ(shown(), std::vector<std::string>{"Import complete (3 records)"});
}

// The Export data window's menu: the field lines loaded from a file format (its key field
// first, then its other named fields, then the key of each file it connects to; the first
// indexed line becomes the index field) and from a report's record section (the page
// heading's field left out), a line inserted and one deleted, all cleared; the lines loaded
// from the report then exported.
TEST_F(ExchangeWindowsTest, TheExportWindowsMenuLoadsInsertsDeletesAndClearsFieldLines) {
  formats_ =
      "file ORDERS 2\n"
      "  field ORDER_NO sequence\n"
      "  field ITEM character 12 index\n"
      "  field AMOUNT number 8 2\n"
      "  field NOTE character 10\n"
      "  connect CUSTOMERS\n"
      "report BYCITY\n"
      "  main CUSTOMERS\n"
      "  section page-heading\n    row\n      field NAME at 0 1000\n"
      "  section record\n    row\n      field CITY at 0 1000\n      text \"at\" at 1000 300\n      field BALANCE at 1300 1000\n";
  store_customers(kCustomerRows);
  std::vector<std::string> menu, load_captions, formats_listed, reports_listed;
  std::vector<std::vector<std::string>> lines;  // after each change
  std::string main_after_file_format, main_after_report;
  const std::string out = home.file("CITIES.TXT");
  const auto look = [&](pf::WindowHandle w) { lines.push_back(list_lines(w, 2, 6)); };
  run_program({[&] {
    pf::schedule_input(20, [&] {
      const pf::WindowHandle w = window_titled("Export data");
      ASSERT_NE(w, 0) << pf::describe_windows();
      menu = window_menu_lines(w);
      select_line(w, 1, 4);  // Delimited (commas)
      choose_menu_line(w, 0);
      in_turn({[&] {
                 const pf::WindowHandle load = window_titled("Load fields from file format");
                 ASSERT_NE(load, 0) << pf::describe_windows();
                 formats_listed = list_lines(load, 1, 2);
                 select_line(load, 1, 1);  // ORDERS
                 click_control(load, 254);
               },
               [&, w] {
                 look(w);
                 main_after_file_format = pf::get_dlg_item_text(w, 20);
                 select_line(w, 2, 1);
                 choose_menu_line(w, 5);  // Insert Field on line 2
               },
               [&, w] {
                 look(w);
                 select_line(w, 2, 0);
                 choose_menu_line(w, 6);  // Delete Field on line 1
               },
               [&, w] {
                 look(w);
                 choose_menu_line(w, 7);  // Clear Fields
               },
               [&, w] {
                 look(w);
                 choose_menu_line(w, 1);
               },
               [&] {
                 const pf::WindowHandle load = window_titled("Load fields from report");
                 ASSERT_NE(load, 0) << pf::describe_windows();
                 load_captions.push_back(pf::get_window_text(load));
                 reports_listed = list_lines(load, 1, 1);
                 // A double click on the line loads it (its notice comes through the queue).
                 const pf::WindowHandle list = pf::get_dlg_item(load, 1);
                 pf::post_message(load, pf::WM_COMMAND, 1, pf::make_lparam(static_cast<std::uint16_t>(list), pf::LBN_DBLCLK));
               },
               [&, w] {
                 look(w);
                 main_after_report = pf::get_dlg_item_text(w, 20);
                 click_control(w, 254);
               },
               [&] {
                 const pf::WindowHandle files = window_titled("Select export file");
                 ASSERT_NE(files, 0) << pf::describe_windows();
                 pf::set_dlg_item_text(files, 10, out);
                 click_control(files, 254);
               },
               [&] {
                 if (const pf::WindowHandle w = window_titled("Export data")) click_control(w, 255);
               }});
    });
    route_menu_command(1700, 0, false);
  }});
  EXPECT_EQ(menu, (std::vector<std::string>{"E&xport Data", "Load Fields From &File Format", "Load Fields From &Report", "-",
                                            "&Select Search", "-", "&Insert Field", "&Delete Field", "&Clear Fields"}));
  EXPECT_EQ(formats_listed, (std::vector<std::string>{"CUSTOMERS", "ORDERS"}));
  EXPECT_EQ(reports_listed, std::vector<std::string>{"BYCITY"});
  EXPECT_EQ(main_after_file_format, "ORDERS");
  EXPECT_EQ(main_after_report, "CUSTOMERS");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"1   * ORDER_NO", "2     ITEM", "3     AMOUNT", "4     NOTE", "5     NAME", "6     "}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"1   * ORDER_NO", "2     ", "3     ITEM", "4     AMOUNT", "5     NOTE", "6     NAME"}));
  // The index field's flag goes with its line.
  EXPECT_EQ(lines[2], (std::vector<std::string>{"1     ", "2     ITEM", "3     AMOUNT", "4     NOTE", "5     NAME", "6     "}));
  EXPECT_EQ(lines[3], (std::vector<std::string>{"1     ", "2     ", "3     ", "4     ", "5     ", "6     "}));
  EXPECT_EQ(lines[4], (std::vector<std::string>{"1     CITY", "2     BALANCE", "3     ", "4     ", "5     ", "6     "}));
  EXPECT_EQ(file_text("CITIES.TXT"), "\"Leeds\",12.50\r\n\"York\",1250.00\r\n\"Bath, Avon\",0.75\r\n");
}

// The Import data window's menu: the lines loaded from the customers' file format, the city's
// line deleted; the import then stores name and balance.
TEST_F(ExchangeWindowsTest, TheImportWindowsMenuLoadsAndDeletesFieldLines) {
  store_customers(kCustomerRows);
  std::ofstream(home.file("IN.TXT"), std::ios::binary | std::ios::trunc) << "ZED,5\r\n";
  std::vector<std::string> menu, loaded, after_delete, stored;
  run_program({[] { pf::clear_message_box_log(); },
               [&] {
                 pf::schedule_input(20, [&] {
                   const pf::WindowHandle files = window_titled("Select import format and file");
                   ASSERT_NE(files, 0) << pf::describe_windows();
                   select_line(files, 1, 4);
                   pf::set_dlg_item_text(files, 10, home.file("IN.TXT"));
                   click_control(files, 254);
                   in_turn({[&] {
                              const pf::WindowHandle w = window_titled("Import data");
                              ASSERT_NE(w, 0) << pf::describe_windows();
                              menu = window_menu_lines(w);
                              choose_menu_line(w, 0);
                            },
                            [&] {
                              const pf::WindowHandle load = window_titled("Load fields from file format");
                              ASSERT_NE(load, 0) << pf::describe_windows();
                              click_control(load, 254);  // the first, CUSTOMERS
                            },
                            [&] {
                              const pf::WindowHandle w = window_titled("Import data");
                              loaded = list_lines(w, 2, 4);
                              select_line(w, 2, 1);
                              choose_menu_line(w, 4);  // Delete Field
                            },
                            [&] {
                              const pf::WindowHandle w = window_titled("Import data");
                              after_delete = list_lines(w, 2, 4);
                              click_control(w, 254);
                            }});
                 });
                 route_menu_command(1820, 0, false);
               }},
              [&] { stored = stored_customers(); });
  EXPECT_EQ(menu, (std::vector<std::string>{"&Import Data", "Load Fields From &File Format", "Load Fields From &Report", "-",
                                            "&Insert Field", "&Delete Field", "&Clear Fields"}));
  EXPECT_EQ(loaded, (std::vector<std::string>{"1     NAME", "2     CITY", "3     BALANCE", "4     "}));
  EXPECT_EQ(after_delete, (std::vector<std::string>{"1     NAME", "2     BALANCE", "3     ", "4     "}));
  EXPECT_EQ(stored, (std::vector<std::string>{"ADAMS|York|1250.00", "BAKER|Leeds|12.50", "CLARK|Bath, Avon|0.75", "ZED||5.00"}));
  EXPECT_EQ(shown(), std::vector<std::string>{"Import complete (1 records)"});
}

// Update mode in multi-user mode while another workstation, a process of its own, edits
// BAKER: the import says that BAKER's record is in use and leaves it; the other workstation's
// change is what BAKER keeps, the other records are updated, and the data file is sound.
TEST_F(ExchangeWindowsTest, AnUpdateLeavesTheRecordAnotherWorkstationIsEditing) {
  store_customers(kCustomerRows);
  run_program({});
  const std::string app = application(customers_application(data_), "SHARED.DAP");
  std::ofstream(home.file("IN.TXT"), std::ios::binary | std::ios::trunc) << "CLARK,Paris\r\nBAKER,Rome\r\nADAMS,Oslo\r\n";
  const auto fresh_program = [this] {
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  };
  const auto command = [](int number) {
    proc::CommandLine line{proc::CommandLine::make_word(number, 0, 0), 0, {}};
    proc::execute_command_line(line);
  };
  constexpr int kEdit = 80, kUpdateFiles = 85;
  testing::Pipe ready, go;
  // The other workstation edits BAKER, says 'L' once it holds the record, and when told to go
  // stores a new balance, says 'U' (or 'F' when that failed) and ends.
  const pid_t other = testing::fork_process([&] {
    fresh_program();
    char answer = 'E';
    const int code = run({"/M", app}, [&] {
      calc::working_value().set_text("BAKER");
      calc::field_value(-calc::kAsText, kCustomers, 1);
      if (df::fproc(df::kRecordFind, kCustomers, kNameIndex) != df::kRecordDone) return;
      command(kEdit);
      if (!calc::procedure_flag()) return;
      ready.send('L');
      if (go.receive(30000) != 'G') return;
      calc::working_value().real = 99;
      calc::working_value().number_decimals = 2;
      calc::field_value(-calc::kAsNumber, kCustomers, 3);
      command(kUpdateFiles);
      answer = calc::procedure_flag() ? 'U' : 'F';
    });
    ready.send(answer);
    return code;
  });
  ASSERT_EQ(ready.receive(30000), 'L') << "the other workstation did not get BAKER's record";
  fresh_program();
  run_steps_on({[] { pf::clear_message_box_log(); }, import_step(5, "IN.TXT", true, {"NAME", "CITY"})}, app, {"/M"});
  const std::vector<std::string> messages = shown();
  go.send('G');
  EXPECT_EQ(ready.receive(30000), 'U') << "the other workstation's update failed";
  EXPECT_EQ(testing::exit_code_within(other, 30000), 0);
  EXPECT_DATAFILE_VALID(data_);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "The record to update (BAKER) is in use at another workstation and is left as it is. Continue ?",
                          "Import complete (2 records)"}));
  fresh_program();
  std::vector<std::string> stored;
  run_steps_on({[&] { stored = stored_customers(); }}, app);
  EXPECT_EQ(stored, (std::vector<std::string>{"ADAMS|Oslo|1250.00", "BAKER|Leeds|99.00", "CLARK|Paris|0.75"}));
}

}  // namespace
}  // namespace z5::shell::test
