// The special variables as a running program gives them to its procedures: what every
// application starts with (#RAD, #RATE), the pictures a new user reads before setting them
// (#FD, #FT), this workstation's number (#MU) and the front user window's name (#TOP), which
// follows the windows as they open and close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/datafile/open_datafile.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

std::string text_of(int variable) {
  calc::field_value(calc::kAsText, calc::kSpecialFile, variable);
  std::string t = calc::working_value().full_text();
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}
std::string string_variable(int n) { return text_of(calc::kFirstStringVariable + n - 1); }
double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

class SpecialVariablesStartTest : public StartupTest {
 protected:
  void TearDown() override {
    StartupTest::TearDown();
    proc::reset_data_commands_state();
  }
};

// #RAD and #RATE are set afresh whenever an application opens, not only at the program's
// start: what the first application left does not reach the second.
TEST_F(SpecialVariablesStartTest, EachApplicationStartsInDegreesAtTheDefaultRate) {
  application(
      "menu STARTUP \"Second\"\n"
      "  title \"&Second\"\n"
      "    Calculate #2 := #RATE\n"
      "    Calculate #3 := SIN(30)\n"
      "    Calculate #4 := #FDP\n",
      "SECOND.DAP");
  const std::string first = application(
      "menu STARTUP \"First\"\n"
      "  title \"&First\"\n"
      "    Calculate #1 := #RATE\n"
      "    Calculate #RATE := 0.2\n"
      "    Calculate #RAD := 1 = 1\n"
      "    Calculate #FDP := 5\n"
      "    Calculate #5 := SIN(30)\n"
      "    Quit to a Zelpa 5 application \"" + home.file("SECOND.DAP") + "\"\n");
  EXPECT_EQ(run({first}), 0);
  EXPECT_TRUE(shown().empty()) << shown().front();
  EXPECT_DOUBLE_EQ(number(1), 0.05);
  EXPECT_NEAR(number(5), -0.988031624, 1e-6) << "#RAD was not set in the first application";
  EXPECT_DOUBLE_EQ(number(2), 0.05);
  EXPECT_NEAR(number(3), 0.5, 1e-12);
  EXPECT_EQ(number(4), 12);
}

// A new user reads the pictures the program uses before anything sets them; an empty value
// set later reads as the same pictures.
TEST_F(SpecialVariablesStartTest, TheDateAndTimePicturesReadAsUsedUntilSet) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Calculate #S1 := #FD\n"
      "    Calculate #S2 := #FT\n"
      "    Calculate #FD := \"D.M.Y\"\n"
      "    Calculate #S3 := #FD\n"
      "    Calculate #FD := \"\"\n"
      "    Calculate #S4 := #FD\n");
  std::vector<std::string> seen;
  EXPECT_EQ(run({app}, [&] {
              for (int n = 1; n <= 4; ++n) seen.push_back(string_variable(n));
            }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"m D Y", "H:M", "D.M.Y", "m D Y"}));
}

// #MU is the number this workstation took in the data file in multi-user mode, and 0 in
// single-user mode.
TEST_F(SpecialVariablesStartTest, TheWorkstationNumberIsThisWorkstations) {
  const std::string data = home.file("PARTS.ZD1");
  testing::write_empty_data_file(data);
  const std::string app = application(
      "file PARTS 1\n"
      "  field NAME character 20 index key 10\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Open data files \"" + data + "\"\n"
      "    Set main file PARTS\n"
      "    Calculate #1 := #MU\n");
  struct Case {
    bool multi_user;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.multi_user ? "multi-user" : "single-user");
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
    int workstation = -1;
    EXPECT_EQ(run(c.multi_user ? std::vector<std::string>{"/M", app} : std::vector<std::string>{"/S", app},
                  [&] { workstation = datafile::workstation_number(); }),
              0);
    EXPECT_TRUE(shown().empty()) << shown().front();
    if (c.multi_user) {
      EXPECT_GE(workstation, 1);
      EXPECT_EQ(number(1), workstation);
    } else {
      EXPECT_EQ(number(1), 0);
    }
  }
}

// #TOP names the front user window's format, as it is after each window opens or closes.
TEST_F(SpecialVariablesStartTest, TheTopWindowNameFollowsTheWindows) {
  const std::string app = application(
      "file PARTS 1\n"
      "  field NAME character 20\n"
      "search BIG \"Big ones\"\n"
      "  NAME begins \"B\"\n"
      "search SMALL \"Small ones\"\n"
      "  NAME begins \"S\"\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Calculate #1 := 1\n");
  std::vector<std::string> seen;
  EXPECT_EQ(run({app}, [&] {
              auto open = [](const char* format) {
                set_next_window_params(700, appfile::find_format_by_name(format).first_block, 0);
                return pf::create_window(kFormatWindowClass, "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 200, 100,
                                         main_window(), 700);
              };
              seen.push_back(text_of(calc::kTopWindow));  // nothing open
              open("BIG");
              seen.push_back(text_of(calc::kTopWindow));
              const pf::WindowHandle small = open("SMALL");
              seen.push_back(text_of(calc::kTopWindow));
              pf::destroy_window(small);
              seen.push_back(text_of(calc::kTopWindow));
            }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "BIG", "SMALL", "BIG"}));
}

}  // namespace
}  // namespace z5::shell::test
