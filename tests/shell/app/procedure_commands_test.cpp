// The message, external-routine, print, report-setting, show-and-start, format, window, menu,
// destination and port commands, each run by the procedure runner of the whole program as the
// start-up procedure of an application the builder made, and what they leave: the procedure
// flag, the report's settings and destination, the printer, the files, the menus, the windows
// and the messages shown, and the failures they report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "core/support/dos_files.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/program_commands.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "shell/windows/user_window.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

// The file is number 1 and its fields count in order, NAME 1 and CITY 2; the sort field and main
// file tests compare these numbers.
constexpr const char* kFiles =
    "file CUSTOMERS 1\n"
    "  field NAME character 20 index key 10\n"
    "  field CITY character 20\n";

// A window, a second menu whose title procedure counts in #2, and a search format.
constexpr const char* kFormats =
    "window CARD \"Card\"\n"
    "  title \"Card\"\n"
    "  rectangle 10 10 200 80\n"
    "  entry NAME at 8 8 120 0\n"
    "window NOTE \"Note\"\n"
    "  title \"Note\"\n"
    "  rectangle 30 30 200 80\n"
    "  entry CITY at 8 8 120 0\n"
    "window MEMO \"Memo\"\n"
    "  title \"Memo\"\n"
    "  rectangle 50 50 200 80\n"
    "  entry CITY at 8 8 120 0\n"
    "menu EXTRA \"More\"\n"
    "  title \"&Extra\"\n"
    "    Calculate #2 := #2 + 1\n"
    "  line \"&One\"\n"
    "    Sound bell\n"
    "search ROMANS\n"
    "  CITY = ROME\n";

// Procedures count their variables from 1 and the storage counts from 0, so number(2) reads index
// 1; n must be at least 1.
double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }
bool flag() { return calc::procedure_flag(); }

// The procedure-error box's message (behind its first line) of the last box shown.
std::string error_of(const std::vector<std::string>& shown) {
  if (shown.empty()) return "<none>";
  const std::string& t = shown.back();
  const auto cut = t.find('\n');
  // A text without a line break is returned whole; otherwise the first line, the box's heading, is
  // dropped.
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

// Installed menus and the chosen search format are recorded by first block, so the tests turn a
// name into that block before comparing. The application must be open for the lookup.
std::uint16_t block_of(const std::string& name) { return appfile::find_format_by_name(name).first_block; }

// Entries count from 1, which leaves 0 free to mean that the menu is not installed. The tests use
// the number itself too, as a standard menu's replacement is recorded by entry.
int installed_entry(const std::string& name) {
  const std::uint16_t block = block_of(name);
  for (int m = 1; m <= kInstalledMenus; ++m)
    if (installed_menu(m).first_block == block) return m;
  return 0;
}

// Follows the chain from the front window until a link of 0, so the frontmost window comes first.
// Only open user windows count, and they appear under their titles ("Memo"), not their format
// names (MEMO).
std::vector<std::string> open_windows() {
  std::vector<std::string> names;
  OpenWindowTable& t = window_table();
  for (int s = t.front; s != 0; s = t[s].next)
    if (t[s].open && t[s].number == windows::kUserWindowNumber) names.push_back(pf::get_window_text(t[s].window));
  return names;
}

// Read in binary so that CR LF and code page bytes compare exactly; a file that cannot be opened
// gives an empty text.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test writes its commands as a start-up procedure, runs the whole program on it and looks at
// the state while the program is still up. Report and printer state is global, so it is made new
// both before and after a test.
class ProcedureCommandsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    fresh_reports();
  }
  void TearDown() override {
    // The base class ends its part first, so the report state is cleared after the program is done
    // with it.
    StartupTest::TearDown();
    fresh_reports();
  }
  static void fresh_reports() {
    reports::reset_report_globals();
    reports::reset_printer_state();
  }
  // The program's state made new for the next row of a table (the folder stays).
  void fresh_program() {
    // The driver is stopped before the state under it is reset and is started again last, when the
    // home folder is set. Setting the folder after the reset keeps WIN.INI and the files a test
    // wrote before its loop in use for every row.
    pf::stop_test_driver();
    reset_whole_program();
    fresh_reports();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  // Replaces the whole file, in binary, so the line ends are as the caller wrote them. It has to
  // be called before the run that should see the settings.
  void write_win_ini(const std::string& text) { std::ofstream(home.file("WIN.INI"), std::ios::binary) << text; }

  // Runs `commands` (one a line) as the start-up procedure; `settled` looks at what they left.
  // `switches` follow the application's name on the command line ("/M": multi-user).
  void run_startup(const std::string& commands, const std::function<void()>& settled, const std::string& more = {},
                   const std::vector<std::string>& switches = {}) {
    std::string body;
    std::size_t from = 0;
    // Each command is indented by four blanks to put it under the menu's title; deeper
    // indentation, as inside Repeat, is kept on top of that. A final line break adds no empty
    // line, because `from` then equals the size and the loop ends.
    while (from < commands.size()) {
      std::size_t to = commands.find('\n', from);
      if (to == std::string::npos) to = commands.size();
      body += "    " + commands.substr(from, to - from) + "\n";
      from = to + 1;
    }
    // The body goes last because the commands belong to the title just above them, and a
    // "procedure 30" line among them opens another procedure of the same menu. Extra formats in
    // `more` therefore have to stand before STARTUP.
    const std::string app = application(std::string(kFiles) + kFormats + more + "menu STARTUP \"Start\"\n  title \"&Start\"\n" + body);
    // The expectations of most tests are inside `settled`; without this check a program that ended
    // before calling it would pass with nothing compared.
    bool seen = false;
    std::vector<std::string> arguments{app};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    EXPECT_EQ(run(arguments, [&] {
                seen = true;
                settled();
              }),
              0);
    EXPECT_TRUE(seen);
  }
};

// ---- Messages and the working message ----

TEST_F(ProcedureCommandsTest, MessageBoxesShowTheirTextAndYesAnswersSetTheFlag) {
  // One message command, the answers waiting for its box, and how the box and the flag should
  // look.
  struct Row {
    const char* commands;
    std::vector<pf::MessageBoxAnswer> answers;
    const char* text;
    int layout;         // 0 large (option 2), 1 small
    int position;       // 1 near the top (option 1)
    std::size_t default_button;
    bool flag;
  };
  // Enter takes the default button, which is index 0 (yes) for Yes/No and index 1 (no) for No/Yes.
  // The number given to press counts differently: press(1) answers yes in a box whose default
  // index 1 is no.
  const Row rows[] = {
      {"Calculate #1 := 3\nOk message Three is [#1]", {}, "Three is 3", 1, 0, 0, false},
      {"Ok message {1,2} Big and high", {}, "Big and high", 0, 1, 0, false},
      {"Yes/No message Go on?", {pf::MessageBoxAnswer::press_enter()}, "Go on?", 1, 0, 0, true},
      {"Yes/No message Go on?", {pf::MessageBoxAnswer::press_escape()}, "Go on?", 1, 0, 0, false},
      {"No/Yes message Sure?", {pf::MessageBoxAnswer::press_enter()}, "Sure?", 1, 0, 1, false},
      {"No/Yes message Sure?", {pf::MessageBoxAnswer::press(1)}, "Sure?", 1, 0, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    // The flag starts as the opposite of the expected answer, and the answers are queued before
    // the run because the box comes up during start-up.
    calc::set_procedure_flag(!row.flag);
    for (const auto& a : row.answers) pf::queue_message_box_answer(a);
    run_startup(row.commands, [&] {
      // The assertion leaves the lambda when no box was shown, before back() is called on an empty
      // log.
      ASSERT_FALSE(pf::message_box_log().empty());
      const pf::MessageBoxRequest& box = pf::message_box_log().back();
      EXPECT_EQ(box.text, row.text);
      EXPECT_EQ(box.layout, row.layout);
      EXPECT_EQ(box.position, row.position);
      EXPECT_EQ(box.default_button, row.default_button);
      // An Ok message asks nothing, so the flag column has no meaning for those rows.
      if (std::string(row.commands).find("Ok message") == std::string::npos) {
        EXPECT_EQ(flag(), row.flag);
      }
    });
  }
}

TEST_F(ProcedureCommandsTest, TheBellBeepsAndOption3BeepsBeforeTheBox) {
  // The beep counter is not reset between tests, so the difference is compared: one beep for Sound
  // bell and one for option 3.
  const int before = platform::beep_count();
  run_startup("Sound bell\nOk message {3} Look", [&] { EXPECT_EQ(platform::beep_count() - before, 2); });
}

// What the working message shows when the next message box comes up (the procedures' end
// closes it with the windows they opened).
struct WorkingSeen {
  // The starting values match no open message, so a presenter that was not called fails the
  // expectations.
  bool open = false;
  int count = -1;
  std::string text;
};

// The presenter keeps a reference to `seen`, so the test has to take it out again, by setting an
// empty one, before `seen` goes out of scope. It answers the box with 1 so that the procedure goes
// on.
void watch_working_message(WorkingSeen& seen) {
  pf::set_message_box_presenter([&seen](const pf::MessageBoxRequest&) {
    seen.open = working_message_open();
    seen.count = working_count();
    // The text is read from the message's window, so it is asked for only while that window is
    // open.
    if (seen.open) seen.text = pf::get_window_text(pf::get_dlg_item(working_message_window(), kWorkingTextItem));
    return 1;
  });
}

TEST_F(ProcedureCommandsTest, AWorkingMessageInALoopOpensOnceAndCountsThePasses) {
  WorkingSeen seen;
  watch_working_message(seen);
  // #1 starts at 0 and the loop ends when it reaches 100, which makes 100 passes through the same
  // working message line.
  run_startup(
      "Repeat\n"
      "  Working message {4} Counting [#1]\n"
      "  Calculate #1 := #1 + 1\n"
      "Until calculation #1 >= 100\n"
      "Ok message Done",
      [] {});
  pf::set_message_box_presenter({});
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.count, 100);
  // The text of the first pass: the box was not opened again.
  EXPECT_EQ(seen.text, "Counting 0");
}

TEST_F(ProcedureCommandsTest, ASecondWorkingMessageLineOpensANewBoxAndRedrawExpandsItsTextAgain) {
  WorkingSeen seen;
  watch_working_message(seen);
  // The second line is a different command, so its box starts its own count at 1. It opens while
  // #1 is 0 and shows "Now 42" only because the redraw expands the text again after the
  // calculation.
  run_startup(
      "Working message {4} First\n"
      "Working message {4} Now [#1]\n"
      "Calculate #1 := 42\n"
      "Redraw working message\n"
      "Ok message Done",
      [] {});
  pf::set_message_box_presenter({});
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.text, "Now 42");
}

TEST_F(ProcedureCommandsTest, CloseWorkingMessageClosesIt) {
  run_startup("Working message Busy\nClose working message", [&] { EXPECT_FALSE(working_message_open()); });
}

// ---- Report settings and printing ----

TEST_F(ProcedureCommandsTest, ReportSettingsTakeTheirValuesOrReportTheInvalidOnes) {
  using reports::ReportSettings;
  // A row either names the error it expects or brings a check of the settings. Rows with an error
  // leave `check` empty, so it must not be called for them.
  struct Row {
    const char* commands;
    const char* error;  // "" none
    std::function<void(const reports::ReportGlobals&)> check;
  };
  // The limits are tried from both sides: 3 labels pass and 7 are refused, a repeat factor of 999
  // passes and 1000 is refused. Lines per page with option 1 add 0x400 to the count, 60 becoming
  // 0x43C, but a count of 0 leaves the word 0. Export names ignore case and an empty one clears
  // the format, while the main file name must match in case.
  const Row rows[] = {
      {"Set labels across page 3", "", [](const auto& g) { EXPECT_EQ(g.current.labels_across, 3); EXPECT_EQ(g.current.label_report, 1); }},
      {"Set labels across page 3\nSet labels across page 0", "",
       [](const auto& g) { EXPECT_EQ(g.current.labels_across, 0); EXPECT_EQ(g.current.label_report, 0); }},
      {"Set labels across page 7", "Set report parameter command with an invalid number", {}},
      {"Set repeat factor 999", "", [](const auto& g) { EXPECT_EQ(g.current.repeat_factor, 999); }},
      {"Set repeat factor 1000", "Set report parameter command with an invalid number", {}},
      {"Set repeat factor many", "Set report parameter command with an invalid number", {}},
      {"Set lines per page {1} 60", "", [](const auto& g) { EXPECT_EQ(g.page_size.word & 0xFFFF, 60u | 0x400u); }},
      {"Set lines per page 60", "", [](const auto& g) { EXPECT_EQ(g.page_size.word & 0xFFFF, 60u); }},
      {"Set lines per page {1} 0", "", [](const auto& g) { EXPECT_EQ(g.page_size.word & 0xFFFF, 0u); }},
      {"Set page width 132", "", [](const auto& g) { EXPECT_EQ(g.page_size.characters(), 132); }},
      {"Set left margin 1.5", "", [](const auto& g) { EXPECT_EQ(g.current.left_margin, 1500); }},
      {"Set top margin {1} 2.54", "", [](const auto& g) { EXPECT_EQ(g.current.top_margin, 1000); }},
      {"Set bottom margin 0.25\nSet record spacing 0.5\nSet label width 2", "",
       [](const auto& g) {
         // Distances are kept in thousandths of an inch, so 0.25 becomes 250. With option 1 the
         // value is in centimetres, which is why 2.54 gives 1000 in the row above.
         EXPECT_EQ(g.current.bottom_margin, 250);
         EXPECT_EQ(g.current.record_spacing, 500);
         EXPECT_EQ(g.current.label_width, 2000);
       }},
      {"Set left margin wide", "Set report parameter command with an invalid number", {}},
      {"Set export format sylk", "", [](const auto& g) { EXPECT_EQ(g.current.print_as_export, 1); EXPECT_EQ(g.current.export_format, 2); }},
      {"Set export format Dif\nSet export format \"\"", "",
       [](const auto& g) { EXPECT_EQ(g.current.print_as_export, 0); EXPECT_EQ(g.current.export_format, 0); }},
      {"Set export format Nonsense", "Set export format command with an invalid name", {}},
      {"Set report main file CUSTOMERS", "", [](const auto& g) { EXPECT_EQ(g.current.main_file, 1); }},
      {"Set report main file customers", "Set main file command with no valid file name", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      if (*row.error != 0) {
        EXPECT_EQ(error_of(shown()), row.error);
      } else {
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(shown().empty()) << shown().front();
        row.check(reports::report_globals());
      }
    });
  }
}

TEST_F(ProcedureCommandsTest, PrintCommandsNeedAReportFormatAndTheirDestinationReady) {
  struct Row {
    const char* commands;
    const char* error;
  };
  // Nothing has been chosen in a fresh program, so each command stops at its first requirement: a
  // report format, a print file or a port. Without the reset, a choice made by an earlier row
  // could satisfy a later one.
  const Row rows[] = {
      {"Prepare for print", "Print command with no report format selected"},
      {"Print record", "Print command with no report format selected"},
      {"Print report", "Print command with no report format selected"},
      {"Transmit text to print file Hello", "Print file command with no print file selected"},
      {"Transmit text to port Hello", "Port command with no port selected"},
      {"Set port parameters 9600,n,8,1", "Port command with no port selected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] { EXPECT_EQ(error_of(shown()), row.error); });
  }
}

TEST_F(ProcedureCommandsTest, PrepareRecordAndTotalsPrintTheReportToThePrintFile) {
  const std::string data = home.file("SHOP.ZD1");
  // The data file has to exist before the run, as the procedure opens it with its first command.
  testing::write_empty_data_file(data);
  const std::string out = home.file("report.txt");
  constexpr const char* kReport =
      "report PASSES \"Passes\"\n"
      "  main CUSTOMERS\n"
      "  section record\n"
      "    row\n"
      "      text \"Pass [#1]\" at 0 2000\n";
  // Both start as the opposite of what is expected, so they prove something only if the lambda
  // sets them.
  bool running_after_prepare = false, running_after_totals = true;
  // Print record before Prepare leaves the flag false, so #2 stays 1. Prepare sets the flag and #3
  // becomes 1. The two records are then printed with #1 at 1 and 2, which gives "Pass 1" and "Pass
  // 2", and Print totals ends the report.
  run_startup("Open data files \"" + data +
                  "\"\n"
                  "Set main file CUSTOMERS\n"
                  "Set report name PASSES\n"
                  "Set print file name " + out +
                  "\n"
                  "Send to file\n"
                  "Print record\n"
                  "Calculate #2 := 1\n"
                  "If flag true\n"
                  "  Calculate #2 := 2\n"
                  "End If\n"
                  "Prepare for print\n"
                  "If flag true\n"
                  "  Calculate #3 := 1\n"
                  "End If\n"
                  "Calculate #1 := 1\n"
                  "Print record\n"
                  "Calculate #1 := 2\n"
                  "Print record\n"
                  "Print totals\n"
                  "Close print file",
              [&] {
                EXPECT_TRUE(shown().empty()) << shown().front();
                // #3 keeps the flag as it was right after Prepare, since the commands that follow
                // can change it before the lambda looks.
                running_after_prepare = number(3) == 1;
                running_after_totals = calc::report_services().report_in_progress();
                EXPECT_EQ(number(2), 1) << "Print record with no report prepared leaves the flag false";
              },
              kReport);
  EXPECT_TRUE(running_after_prepare);
  EXPECT_FALSE(running_after_totals);
  // Read after the program has ended, when Close print file has long completed the file.
  const std::string printed = file_text(out);
  EXPECT_NE(printed.find("Pass 1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Pass 2"), std::string::npos) << printed;
  EXPECT_LT(printed.find("Pass 1"), printed.find("Pass 2"));
}

TEST_F(ProcedureCommandsTest, TextsGoToThePrintFileWholeAndTranslated) {
  const std::string out = home.file("out.txt");
  // The earlier contents must be gone from the final comparison, which shows that setting the name
  // starts the file anew.
  std::ofstream(out) << "old contents";
  // #S1 holds 70 characters and is expanded four times, so one command sends 280 characters that
  // must arrive uncut.
  run_startup("Set print file name " + out +
                  "\n"
                  "Calculate #S1 := \"0123456789012345678901234567890123456789012345678901234567890123456789\"\n"
                  "Transmit text to print file {1} [#S1][#S1][#S1][#S1]\n"
                  "Transmit text to print file caf\xC3\xA9",
              [&] {
                EXPECT_TRUE(shown().empty()) << shown().front();
                EXPECT_TRUE(flag());
                EXPECT_EQ(support::file_slot(support::kOutputSlot).name, out);
              });
  const std::string seventy = "0123456789012345678901234567890123456789012345678901234567890123456789";
  // Written in the OEM code page (850: é is 0x82), with CR LF for option 1.
  EXPECT_EQ(file_text(out), seventy + seventy + seventy + seventy + "\r\ncaf\x82");
}

TEST_F(ProcedureCommandsTest, SetPrintFileNameRefusesAFileTheProgramHoldsOpen) {
  const std::string data = home.file("SHOP.ZD1");
  testing::write_empty_data_file(data);
  const std::string app_path = home.file("TEST.DAP");
  // Builds the lines that store the flag in variable #n as 1, because the next command overwrites
  // the flag. A variable left at 0 means the name was refused.
  const auto flag_into = [](int n) { return "If flag true\nCalculate #" + std::to_string(n) + " := 1\nEnd If\n"; };
  std::uintmax_t app_size = 0, data_size = 0;
  // The application file and the data file are both open when they are named, so #1 and #2 stay 0;
  // the unused name is accepted and #3 becomes 1. A refusal shows in the flag and brings up no
  // box.
  run_startup("Open data files \"" + data + "\"\nSet print file name " + app_path + "\n" + flag_into(1) +
                  "Set print file name " + data + "\n" + flag_into(2) + "Set print file name " + home.file("fresh.txt") +
                  "\n" + flag_into(3),
              [&] {
                EXPECT_TRUE(shown().empty()) << shown().front();
                EXPECT_EQ(number(1), 0);
                EXPECT_EQ(number(2), 0);
                EXPECT_EQ(number(3), 1);
                // The sizes are taken while the program still runs, so nothing written at closing
                // can hide a file that was emptied.
                app_size = std::filesystem::file_size(app_path);
                data_size = std::filesystem::file_size(data);
              },
              {}, {"/M"});  // multi-user: the files are open to other workstations too
  // Made anew they would have been empty.
  EXPECT_GT(app_size, 0u);
  EXPECT_GT(data_size, 0u);
  EXPECT_TRUE(std::filesystem::exists(home.file("fresh.txt")));
}

// ---- Destinations, the printer, sort fields ----

TEST_F(ProcedureCommandsTest, DestinationCommandsSetTheDestinationAndTheReversalGivesItBack) {
  struct Row {
    const char* commands;
    calc::ReportDestination destination;
  };
  // The printer row goes to the screen first, so its result must come from the second command. In
  // the last row procedure 30 switches to the screen inside a reversible block, and its end brings
  // back the file chosen before the call.
  const Row rows[] = {
      {"Send to screen", calc::kDestinationScreen},
      {"Send to file", calc::kDestinationFile},
      {"Send to port", calc::kDestinationPort},
      {"Send to clipboard", calc::kDestinationClipboard},
      {"Send to Page Preview", calc::kDestinationPagePreview},
      {"Send to channel", calc::kDestinationChannel},
      {"Send to screen\nSend to printer", calc::kDestinationPrinter},
      {"Send to file\nCall procedure 30\nprocedure 30\nBegin reversible block\nSend to screen", calc::kDestinationFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      EXPECT_EQ(calc::report_services().report_destination(), row.destination);
    });
  }
}

TEST_F(ProcedureCommandsTest, SelectPrinterKeepsTheOldChoiceWhenTheNameIsRefused) {
  const std::string long_name(39, 'P');
  // One printer is the [windows] device and two are in [devices]; the PDF printer of the fourth
  // row is in neither. The file is written once, as fresh_program leaves the folder alone.
  write_win_ini("[windows]\r\ndevice=Office Jet,pdf,LPT1:\r\n[devices]\r\nLaser=pdf,LPT2:\r\n" + long_name + "=pdf,LPT3:\r\n");
  struct Row {
    const char* commands;
    bool flag;
    std::string chosen;
  };
  // Names are found whatever their case and kept in capitals. A refused name clears the flag but
  // leaves the earlier choice, so the second row still has LASER, while the fifth had nothing to
  // keep.
  const Row rows[] = {
      {"Select printer laser", true, "LASER"},
      {"Select printer laser\nSelect printer No Such", false, "LASER"},
      {"Select printer Office Jet", true, "OFFICE JET"},
      {"Select printer Zelpa PDF", true, "ZELPA PDF"},
      {"Select printer no such", false, ""},
      {"Select printer PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP", true, long_name},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      EXPECT_EQ(flag(), row.flag);
      EXPECT_EQ(reports::chosen_printer_name(), row.chosen);
    });
  }
}

TEST_F(ProcedureCommandsTest, SortFieldsFillUpToNineAndClear) {
  std::string nine;
  // Nine lines fill every sort field; one more must report an error and leave the nine as they
  // were.
  for (int i = 0; i < 9; ++i) nine += "Set sort field {1,3} CITY\n";
  struct Row {
    std::string commands;
    const char* error;
    int used;
  };
  const Row rows[] = {
      {"Set sort field NAME\nSet sort field {1,2,3,4} CITY", "", 2},
      {nine, "", 9},
      {nine + "Set sort field NAME", "Set sort fields command with 9 sort fields already set", 9},
      {"Set sort field NAME\nClear sort fields", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      if (*row.error != 0) {
        EXPECT_EQ(error_of(shown()), row.error);
      } else {
        EXPECT_TRUE(shown().empty()) << shown().front();
      }
      const auto& sort = reports::report_globals().current.sort;
      int used = 0;
      // A sort field is free while its field number is 0, so each comparison adds 1 for a field in
      // use.
      for (const auto& f : sort) used += f.field != 0;
      EXPECT_EQ(used, row.used);
    });
  }
  fresh_program();
  // Checks the contents that the table only counts: NAME without options has all four settings
  // off, and CITY with options 1 to 4 has all four on.
  run_startup("Set sort field NAME\nSet sort field {1,2,3,4} CITY", [&] {
    const auto& sort = reports::report_globals().current.sort;
    EXPECT_EQ(sort[0].file, 1);
    EXPECT_EQ(sort[0].field, 1);
    EXPECT_EQ(sort[0].descending + sort[0].upper_case + sort[0].new_page + sort[0].subtotals, 0);
    EXPECT_EQ(sort[1].field, 2);
    EXPECT_EQ(sort[1].descending, 1);
    EXPECT_EQ(sort[1].upper_case, 1);
    EXPECT_EQ(sort[1].subtotals, 1);
    EXPECT_EQ(sort[1].new_page, 1);
  });
}

// ---- Search formats, the import file and the port ----

TEST_F(ProcedureCommandsTest, SearchCommandsChooseTheSearchFormat) {
  struct Row {
    const char* commands;
    bool chosen;
    const char* error;
  };
  // An empty name keeps the chosen format, unlike Clear search format. Setting a search as a
  // calculation drops the format, and a name that exists but belongs to a window is refused with
  // an error of its own.
  const Row rows[] = {
      {"Set search name ROMANS", true, ""},
      {"Set search name ROMANS\nClear search format", false, ""},
      {"Set search name ROMANS\nSet search name \"\"", true, ""},
      {"Set search name NOSUCH", false, "Unable to find format NOSUCH"},
      {"Set search name CARD", false, "Format CARD has the wrong type"},
      {"Set search name ROMANS\nSet search as calculation CITY = \"ROME\"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      if (*row.error != 0) {
        EXPECT_EQ(error_of(shown()), row.error);
      } else {
        EXPECT_TRUE(shown().empty()) << shown().front();
      }
      // The block is looked up here, while the application is open; 0 means that no search format
      // is chosen.
      EXPECT_EQ(proc::current_search_format(), row.chosen ? block_of("ROMANS") : 0);
    });
  }
}

TEST_F(ProcedureCommandsTest, ImportFileAndPortCommandsOpenWhatTheyCan) {
  std::ofstream(home.file("in.csv")) << "A,B\r\n";
  struct Row {
    std::string commands;
    bool flag;
    bool import_open;
  };
  // A missing file or port only clears the flag and shows no box. Closing the import file leaves
  // the flag true from the opening, so the third row differs from the first only in the handle.
  const Row rows[] = {
      {"Set import file name " + home.file("in.csv"), true, true},
      {"Set import file name " + home.file("missing.csv"), false, false},
      {"Set import file name " + home.file("in.csv") + "\nClose import file", true, false},
      // COM1 stands for a device that is not there: a port that cannot be opened.
      {"Set port name COM1", false, false},
  };
  write_win_ini("[ZELPA5]\ncom1=" + home.file("no-such-port") + "\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      EXPECT_EQ(flag(), row.flag);
      // An open import file has a handle above 0 in the input slot.
      EXPECT_EQ(support::file_slot(support::kInputSlot).handle > 0, row.import_open);
    });
  }
}

// ---- Menus ----

TEST_F(ProcedureCommandsTest, MenuCommandsInstallRemoveAndReplaceMenus) {
  struct Row {
    const char* commands;
    std::function<void()> check;
  };
  // #2 counts the runs of EXTRA's title procedure, so a second Install that leaves it at 1 did not
  // run it again. Names with a star mean the standard menus, which are switched in the menu
  // options instead of taking an entry.
  const Row rows[] = {
      {"Install menu EXTRA",
       [] {
         EXPECT_NE(installed_entry("EXTRA"), 0);
         EXPECT_EQ(number(2), 1);  // its procedure 0 ran
       }},
      {"Install menu EXTRA\nInstall menu EXTRA", [] { EXPECT_EQ(number(2), 1); }},
      {"Install menu EXTRA\nRemove menu EXTRA", [] { EXPECT_EQ(installed_entry("EXTRA"), 0); }},
      {"Install menu EXTRA\nRemove final menu", [] { EXPECT_EQ(installed_entry("EXTRA"), 0); EXPECT_NE(installed_entry("STARTUP"), 0); }},
      {"Install menu EXTRA\nRemove all menus",
       [] {
         // STARTUP goes as well: every entry must be empty, not just the one EXTRA had.
         for (int m = 1; m <= kInstalledMenus; ++m) EXPECT_EQ(installed_menu(m).first_block, 0) << m;
       }},
      {"Install menu *Defaults", [] { EXPECT_TRUE(menu_options().defaults_on); EXPECT_TRUE(flag()); }},
      {"Remove menu *File", [] { EXPECT_FALSE(menu_options().file_on); }},
      {"Install menu *Nothing", [] { EXPECT_FALSE(menu_options().defaults_on); EXPECT_FALSE(flag()); }},
      {"Replace standard File menu EXTRA",
       [] {
         EXPECT_NE(installed_entry("EXTRA"), 0);
         // The option holds the entry number of the menu that stands in for File, so the
         // replacement is an installed menu too and its title procedure has run.
         EXPECT_EQ(menu_options().file_replacement, installed_entry("EXTRA"));
         EXPECT_EQ(number(2), 1);
       }},
      {"Replace standard File menu EXTRA\nReplace standard File menu *",
       [] {
         // The star gives the standard menu back and also takes the replacement out of its entry.
         EXPECT_EQ(installed_entry("EXTRA"), 0);
         EXPECT_EQ(menu_options().file_replacement, 0);
       }},
      {"Replace standard Edit menu *", [] { EXPECT_EQ(menu_options().edit_replacement, 0); EXPECT_NE(installed_entry("STARTUP"), 0); }},
      {"Install menu NOSUCH", [] { EXPECT_EQ(error_of(shown()), "Unable to find format NOSUCH"); }},
      {"Install menu \"\"", [] { EXPECT_TRUE(shown().empty()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    fresh_program();
    run_startup(row.commands, row.check);
  }
}

TEST_F(ProcedureCommandsTest, TheReversalUndoesEveryMenuChangeTheStarRemovalToo) {
  struct Row {
    const char* before;   // in the start-up procedure before the call
    const char* changes;  // inside a reversible block of procedure 30
  };
  // Each change is tried from a state in which it has something to do, so the removals first get
  // EXTRA installed by `before`.
  const Row rows[] = {
      {"", "Install menu EXTRA"},
      {"", "Install menu *Defaults"},
      {"", "Remove menu *Edit"},
      {"Install menu EXTRA", "Remove menu EXTRA"},
      {"Install menu EXTRA", "Remove final menu"},
      {"Install menu EXTRA", "Remove all menus"},
      {"", "Replace standard File menu EXTRA"},
      {"Replace standard Edit menu EXTRA", "Replace standard Edit menu *"},
  };
  struct Menus {
    // No reading gives -1 for an entry, so values that were never filled in are easy to tell in a
    // failure.
    int extra = -1, startup = -1, file = -1, edit = -1;
    bool defaults = false, edit_on = false;
    bool operator==(const Menus&) const = default;
  };
  const auto menus = [] {
    return Menus{installed_entry("EXTRA"), installed_entry("STARTUP"), menu_options().file_replacement,
                 menu_options().edit_replacement, menu_options().defaults_on, menu_options().edit_on};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    fresh_program();
    const std::string before = *row.before != 0 ? std::string(row.before) + "\n" : "";
    Menus expected, changed, undone;
    // The first of three runs with the same beginning: without the change, with it, and with it
    // inside a reversible block. The calculation touches no menu and only stands in for the
    // change.
    run_startup(before + "Calculate #1 := 1", [&] { expected = menus(); });
    fresh_program();
    run_startup(before + row.changes, [&] { changed = menus(); });
    // Without a visible change, the comparison after the reversal would pass even if nothing had
    // been undone.
    EXPECT_FALSE(changed == expected);
    fresh_program();
    // `before` runs outside the block, so its menus must survive; only the changes made in
    // procedure 30 are taken back when it ends.
    run_startup(before + "Call procedure 30\nprocedure 30\nBegin reversible block\n" + row.changes, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      undone = menus();
    });
    EXPECT_TRUE(undone == expected) << "EXTRA " << undone.extra << " STARTUP " << undone.startup << " File "
                                    << undone.file << " Edit " << undone.edit;
  }
}

// ---- Windows ----

TEST_F(ProcedureCommandsTest, CloseOtherWindowsLeavesTheFrontOneAndCloseAllClosesEvery) {
  struct Row {
    const char* last;
    std::vector<std::string> open;
  };
  // Memo is opened last and so is in front. Closing the top window leaves Note before Card, the
  // order in which open_windows follows the chain.
  const Row rows[] = {
      {"Close other windows", {"Memo"}},
      {"Close all windows", {}},
      {"Close top window", {"Note", "Card"}},
      {"Close window NOTE", {"Memo", "Card"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last);
    fresh_program();
    run_startup(std::string("Open window CARD\nOpen window NOTE\nOpen window MEMO\n") + row.last,
                [&] { EXPECT_EQ(open_windows(), row.open); });
  }
}

TEST_F(ProcedureCommandsTest, AWindowOpenedInAReversibleBlockClosesWhenItsProcedureEnds) {
  // CARD is opened before the call, outside the block, and so stays when the end of procedure 30
  // closes NOTE.
  run_startup("Open window CARD\nCall procedure 30\nprocedure 30\nBegin reversible block\nOpen window NOTE",
              [&] { EXPECT_EQ(open_windows(), std::vector<std::string>{"Card"}); });
}

// ---- Showing the program and starting others ----

TEST_F(ProcedureCommandsTest, ShowCommandsMaximiseAndRestoreTheMainWindow) {
  // (A procedure that ends with the window minimised waits for it to be restored.)
  run_startup("Show Zelpa 5 minimized\nShow Zelpa 5 normal", [&] {
    EXPECT_FALSE(pf::is_iconic(main_window()));
    EXPECT_FALSE(pf::is_zoomed(main_window()));
  });
  fresh_program();
  run_startup("Show Zelpa 5 minimized\nShow Zelpa 5 maximized", [&] {
    EXPECT_FALSE(pf::is_iconic(main_window()));
    EXPECT_TRUE(pf::is_zoomed(main_window()));
  });
}

TEST_F(ProcedureCommandsTest, StartProgramRunsOnlyMappedQkermitCommandsWithoutAShell) {
  // The program the map names writes its arguments, one a line, beside itself; the record
  // appears whole, by a rename, so that a record that exists is complete.
  const std::string script = home.file("kermit.sh");
  const std::string record = home.file("args.txt");
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record << ".part && mv "
                        << record << ".part " << record << "\n";
  ::chmod(script.c_str(), 0755);
  struct Row {
    const char* command;
    const char* map;  // the [ZELPA5 programs] lines
    bool started;
    const char* arguments;
  };
  // A program starts only if its command text contains QKERMIT and the map names the program:
  // notepad passes through its argument, kermit fails although mapped, and sh fails as unmapped.
  // Folder, case and .EXE do not matter for the match. Arguments arrive in capitals, with ";" and
  // "$(" as plain characters since no shell reads them.
  const Row rows[] = {
      {"Start program normal qkermit.exe -l com1", "QKERMIT=", true, "-L\nCOM1\n"},
      {"Start program minimized C:\\UTIL\\QKERMIT.EXE x;y $(id)", "QKERMIT=", true, "X;Y\n$(ID)\n"},
      {"Start program maximized QKERMIT.EXE", "QKERMIT.EXE=", true, ""},
      {"Start program normal qkermit -x", "", false, ""},
      {"Start program normal notepad.exe qkermit", "NOTEPAD=", true, "QKERMIT\n"},
      {"Start program normal sh -c \"touch pwned\" #QKERMIT", "", false, ""},
      {"Start program normal kermit", "KERMIT=", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    fresh_program();
    // The record of an earlier row is removed, so one that exists afterwards comes from this row's
    // program.
    std::filesystem::remove(record);
    std::string map = row.map;
    // The script's path completes the row's line, as in "QKERMIT=" followed by the path. An empty
    // map still overwrites WIN.INI, which removes the mapping of the row before.
    if (!map.empty()) map = "[ZELPA5 programs]\r\n" + map + script + "\r\n";
    write_win_ini(map);
    bool started = false;
    run_startup(row.command, [&] { started = flag(); });
    EXPECT_EQ(started, row.started);
    if (row.started) {
      // The children that end are collected until the program has written its record.
      int status = 0;
      // When no child is left waitpid gives -1, which ends the loop even if no record was written.
      while (!std::filesystem::exists(record) && ::waitpid(-1, &status, 0) > 0) {
      }
      EXPECT_EQ(file_text(record), row.arguments);
    } else {
      EXPECT_FALSE(std::filesystem::exists(record));
    }
    EXPECT_FALSE(std::filesystem::exists(home.file("pwned")));
  }
}

// ---- External routines ----

TEST_F(ProcedureCommandsTest, ExternalRoutinesComeOnlyFromTheApplicationsFolderAndTheSettingsFolders) {
  const std::filesystem::path extra = home.path() / "routines";
  std::filesystem::create_directories(extra);
  // The contents do not matter, as the search goes by file name and the test loads none of these
  // files.
  std::ofstream(home.file("Tools.so")) << "x";
  std::ofstream((extra / "MORE.so").string()) << "x";
  std::ofstream((extra / "plain").string()) << "x";
  write_win_ini("[ZELPA5]\r\nroutinefolders= /nowhere ; " + extra.string() + " ;relative\r\n");
  run_startup("Calculate #1 := 1", [&] {
    // The application's own folder comes first. Blanks around the entries are cut off, /nowhere is
    // kept although it was not created here, and the relative entry is dropped, which makes three.
    const std::vector<std::string> folders = proc::routine_folders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], home.path().string());
    struct Row {
      const char* name;
      std::string found;
    };
    // The part before "/" names the library; case does not matter and the .so ending may be
    // missing from the file. A name with a folder, a drive or "..", or with nothing before the
    // "/", finds no library, even where Tools.so would match the rest.
    const Row rows[] = {
        {"TOOLS/RUN", home.file("Tools.so")},
        {"tools", home.file("Tools.so")},
        {"MORE/X", (extra / "MORE.so").string()},
        {"PLAIN/X", (extra / "plain").string()},
        {"LIBC/PRINTF", ""},
        {"../TOOLS/RUN", ""},
        {"C:TOOLS/RUN", ""},
        {"SUB\\TOOLS/RUN", ""},
        {"/RUN", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(proc::find_routine_library(row.name, folders), row.found) << row.name;
  });
}

TEST_F(ProcedureCommandsTest, ExternalRoutineCommandsWithoutALibraryLeaveTheFlagFalse) {
  for (const char* command : {"Call external routine LIBC/SYSTEM", "Load external routine NOSUCH/X",
                              "Load event handler LIBM/COS", "Call external routine \"\""}) {
    SCOPED_TRACE(command);
    fresh_program();
    // The flag starts true, so finding it false shows that the command itself cleared it. The
    // missing routine is reported by the flag alone, without a box.
    calc::set_procedure_flag(true);
    run_startup(command, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      EXPECT_FALSE(flag());
    });
  }
}

}  // namespace
}  // namespace z5::shell::test
