// The dialogs that choose where reports go, used through the running program as a procedure's
// prompts open them: the destination, its page size, the print file, the port and the
// printer; what each leaves in the report settings, the file slots and the procedure flag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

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

// One step of the user's in a dialog: `act` once the dialog titled so is open (a failure when
// it is not), then the next step.
struct Step {
  std::string dialog;
  std::function<void(pf::WindowHandle)> act;
};

void run_steps_in_dialogs(std::vector<Step> steps, std::size_t at = 0) {
  if (at >= steps.size()) return;
  pf::schedule_input(20, [steps, at] {
    const pf::WindowHandle dialog = window_titled(steps[at].dialog);
    EXPECT_NE(dialog, 0) << steps[at].dialog << "\n" << pf::describe_windows();
    if (dialog == 0) {
      // Whatever dialog is open is left, so that the run can end.
      pf::press_key(pf::VK_ESCAPE);
      return;
    }
    steps[at].act(dialog);
    run_steps_in_dialogs(steps, at + 1);
  });
}

std::function<void(pf::WindowHandle)> click(std::uint16_t id) {
  return [id](pf::WindowHandle d) { click_control(d, id); };
}

class DestinationDialogsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    reports::reset_report_globals();
  }
  void TearDown() override {
    StartupTest::TearDown();
    reports::reset_report_globals();
  }
  // Runs `procedure` at start-up with the user's steps in its dialogs; `settled` looks at the
  // program once it has settled.
  void run_procedure(const std::string& procedure, std::vector<Step> steps, const std::function<void()>& settled) {
    std::string body;
    std::size_t from = 0;
    while (from < procedure.size()) {
      std::size_t to = procedure.find('\n', from);
      if (to == std::string::npos) to = procedure.size();
      body += "    " + procedure.substr(from, to - from) + "\n";
      from = to + 1;
    }
    const std::string app =
        application("file CUSTOMERS 1\n  field NAME character 20 index\nmenu STARTUP \"Start\"\n  title \"&Start\"\n" + body);
    run_steps_in_dialogs(std::move(steps));
    bool seen = false;
    EXPECT_EQ(run({app}, [&] {
                seen = true;
                EXPECT_EQ(window_titled("Set report destination"), 0);
                settled();
              }),
              0);
    EXPECT_TRUE(seen);
  }
  static int destination() { return static_cast<int>(reports::report_globals().destination); }
};

TEST_F(DestinationDialogsTest, TheDestinationChosenIsSetAndCancelGivesTheEarlierOneBack) {
  struct Case {
    const char* what;
    std::string procedure;
    std::vector<Step> steps;
    int destination;
    bool preview, flag;
  };
  const Case cases[] = {
      {"screen", "Prompt for destination", {{"Set report destination", click(2)}, {"Set report destination", click(254)}},
       calc::kDestinationScreen, false, true},
      {"page preview", "Prompt for destination", {{"Set report destination", click(6)}, {"Set report destination", click(254)}},
       calc::kDestinationScreen, true, true},
      {"clipboard", "Send to screen\nPrompt for destination",
       {{"Set report destination", click(5)}, {"Set report destination", click(254)}}, calc::kDestinationClipboard, false,
       true},
      {"preview cancelled", "Send to clipboard\nPrompt for destination",
       {{"Set report destination", click(6)}, {"Set report destination", click(255)}}, calc::kDestinationClipboard, false,
       false},
      {"preview kept on cancel", "Send to Page Preview\nPrompt for destination",
       {{"Set report destination", click(7)}, {"Set report destination", click(255)}}, calc::kDestinationScreen, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_whole_program();
    reports::reset_report_globals();
    pf::stop_test_driver();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    run_procedure(c.procedure, c.steps, [&] {
      EXPECT_EQ(destination(), c.destination);
      EXPECT_EQ(reports::report_globals().preview, c.preview);
      EXPECT_EQ(calc::procedure_flag(), c.flag);
    });
  }
}

// File: the page size chosen from the destination dialog stays with the print file, and the
// print file dialog makes the file under the name typed, its case kept.
TEST_F(DestinationDialogsTest, FileAsksForThePrintFileAndKeepsThePageSizeChosen) {
  std::vector<bool> page_fields_shown;
  bool size_button_before = true, size_button_after = false;
  const std::string name = home.file("Monthly Report.txt");
  run_procedure(
      "Prompt for destination",
      {{"Set report destination",
        [&](pf::WindowHandle d) {
          size_button_before = pf::is_window_visible(pf::get_dlg_item(d, 253));
          click_control(d, 3);
        }},
       {"Set report destination",
        [&](pf::WindowHandle d) {
          size_button_after = pf::is_window_visible(pf::get_dlg_item(d, 253));
          click_control(d, 253);
        }},
       {"Set page size",
        [&](pf::WindowHandle d) {
          // Nothing paged yet: the fields hide, with 66 and 80 waiting in them.
          page_fields_shown = {pf::is_window_visible(pf::get_dlg_item(d, 12)), pf::is_window_visible(pf::get_dlg_item(d, 22))};
          EXPECT_EQ(pf::get_dlg_item_text(d, 12), "66");
          EXPECT_EQ(pf::get_dlg_item_text(d, 22), "80");
          click_control(d, 10);
          click_control(d, 20);
        }},
       {"Set page size",
        [&](pf::WindowHandle d) {
          page_fields_shown.push_back(pf::is_window_visible(pf::get_dlg_item(d, 12)));
          click_control(d, 11);
          // Only three characters count: 1200 is read as 120.
          pf::set_dlg_item_text(d, 12, "1200");
          pf::set_dlg_item_text(d, 22, "72");
          click_control(d, 254);
        }},
       {"Set report destination", click(254)},
       {"Set print file name",
        [&](pf::WindowHandle d) {
          // Nothing typed: a beep, and the dialog stays.
          pf::set_dlg_item_text(d, 10, "");
          click_control(d, 254);
        }},
       {"Set print file name",
        [&](pf::WindowHandle d) {
          pf::set_dlg_item_text(d, 10, name);
          click_control(d, 254);
        }}},
      [&] {
        EXPECT_TRUE(calc::procedure_flag());
        EXPECT_EQ(destination(), calc::kDestinationFile);
        EXPECT_EQ(support::file_slot(support::kOutputSlot).name, name);
        const reports::ReportGlobals& g = reports::report_globals();
        EXPECT_EQ(g.page_size.lines(), 120);
        EXPECT_TRUE(g.page_size.form_feed());
        EXPECT_EQ(g.page_size.characters(), 72);
        EXPECT_EQ(g.file_page_size.word, g.page_size.word);
        // Choosing the file again keeps the page size chosen for it.
        reports::set_report_destination(calc::kDestinationPort);
        reports::set_report_destination(calc::kDestinationFile);
        EXPECT_EQ(g.page_size.lines(), 120);
      });
  EXPECT_FALSE(size_button_before);
  EXPECT_TRUE(size_button_after);
  EXPECT_EQ(page_fields_shown, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(DestinationDialogsTest, ThePrinterDialogListsWinIniDevicesAndKeepsTheChoice) {
  std::ofstream(home.file("WIN.INI"), std::ios::binary)
      << "[windows]\ndevice=Office Laser,PSCRIPT,LPT1:\n[devices]\nPDF Printer=PDF,FILE:\nOffice Laser=PSCRIPT,LPT1:\n";
  std::vector<std::string> listed;
  std::string selected;
  run_procedure("Prompt for destination",
                {{"Set report destination", click(1)},
                 {"Set report destination", click(254)},
                 {"Set printer name",
                  [&](pf::WindowHandle d) {
                    const pf::WindowHandle list = pf::get_dlg_item(d, 20);
                    for (int i = 0; i < static_cast<int>(pf::send_message(list, pf::LB_GETCOUNT, 0, 0)); ++i)
                      listed.push_back(pf::list_box_text(list, i));
                    const auto at = static_cast<int>(pf::send_message(list, pf::LB_GETCURSEL, 0, 0));
                    if (at >= 0) selected = pf::list_box_text(list, at);
                    pf::send_message(list, pf::LB_SETCURSEL, 0, 0);
                    click_control(d, 254);
                  }}},
                [&] {
                  EXPECT_TRUE(calc::procedure_flag());
                  EXPECT_EQ(destination(), calc::kDestinationPrinter);
                  EXPECT_EQ(reports::chosen_printer_name(), "PDF PRINTER");
                });
  EXPECT_EQ(listed, (std::vector<std::string>{"PDF PRINTER", "OFFICE LASER"}));
  EXPECT_EQ(selected, "OFFICE LASER");
}

// A port a procedure opened stays open when the user sends the report to the screen; the
// destination Port opens the port dialog, whose Ok ends the destination dialog too.
TEST_F(DestinationDialogsTest, PortOpensThePortDialogAndScreenLeavesTheProceduresPortOpen) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  std::ofstream(home.file("WIN.INI"), std::ios::binary) << "[ZELPA5]\ncom1=" << slave << "\n[ports]\nCOM1:=9600,n,8,1\n";
  run_procedure("Set port name COM1\nSend to port\nPrompt for destination",
                {{"Set report destination", click(2)}, {"Set report destination", click(254)}}, [&] {
                  EXPECT_EQ(destination(), calc::kDestinationScreen);
                  EXPECT_NE(support::slot_handle(support::kCommSlot), 0);
                  EXPECT_EQ(support::file_slot(support::kCommSlot).name, "COM1");
                });

  reset_whole_program();
  reports::reset_report_globals();
  pf::stop_test_driver();
  pf::set_zelpa_home_override(home.path().string());
  pf::start_test_driver();
  run_procedure("Prompt for destination",
                {{"Set report destination", click(4)},
                 {"Set report destination", click(254)},
                 {"Set port and parameters",
                  [](pf::WindowHandle d) {
                    pf::send_message(pf::get_dlg_item(d, 100), pf::LB_SETCURSEL, 0, 0);
                    click_control(d, 1);
                  }}},
                [&] {
                  EXPECT_TRUE(calc::procedure_flag());
                  EXPECT_EQ(destination(), calc::kDestinationPort);
                  EXPECT_EQ(support::file_slot(support::kCommSlot).name, "COM1:");
                });
  ::close(master);
}

}  // namespace
}  // namespace z5::shell::test
