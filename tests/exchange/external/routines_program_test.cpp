// External routines through the whole program: an application the builder made calls the
// example library's routines and a test library's from its procedures, installs an event
// handler that sees the keys the user types, and the libraries reach back through the
// callbacks into fields, variables, lists, the flag and procedure commands. The libraries
// lie in the application's folder, as a user would put them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange/external/routines.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "platform/os/profile.h"
#include "platform/ui/input.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/program_run.h"

namespace z5::shell::test {
namespace {

namespace fs = std::filesystem;

double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }
bool flag() { return calc::procedure_flag(); }

std::string field_text(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

// One file with a text, a date and a time field, and list 2 over NAME and PIECES.
std::string description(const std::string& startup, const std::string& lines = "") {
  return "file PEOPLE 1\n"
         "  mode memory-only\n"
         "  field NAME character 20 index\n"
         "  field CITY character 20\n"
         "  field DAY date2000\n"
         "  field AT time\n"
         "  field PIECES short-number 5\n"
         "  field AMOUNT number 12 2\n"
         "  field TOTAL number 12 2\n"
         "menu STARTUP\n"
         "  title \"&Work\"\n" +
         startup + lines;
}

class ExternalRoutinesTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    fs::copy_file(Z5_EXAMPLE_ROUTINES, home.file("zorders.so"));
    fs::copy_file(Z5_TEST_ROUTINES, home.file("ZTest.so"));
  }
  void TearDown() override {
    exchange::reset_external_routines_state();
    StartupTest::TearDown();
  }
  // Runs the start-up procedure, then `look` once the program has settled.
  void run_startup(const std::string& startup, const std::function<void()>& look) {
    EXPECT_EQ(run({application(description(startup))}, look), 0);
  }
};

// ---- The example library ----

TEST_F(ExternalRoutinesTest, TheExampleRoutineTotalsTheOrderLinesOfListOne) {
  run_startup("    Set current list 1\n"
              "    Define list NAME, AMOUNT\n"
              "    Calculate NAME := \"Tea\"\n"
              "    Calculate AMOUNT := 12.5\n"
              "    Add line to list\n"
              "    Calculate AMOUNT := 30\n"
              "    Add line to list\n"
              "    Calculate AMOUNT := 7.25\n"
              "    Add line to list\n"
              "    Calculate TOTAL := 0\n"
              "    Call external routine ZORDERS/TOTALORDER\n",
              [&] {
                EXPECT_TRUE(flag());
                calc::field_value(calc::kAsNumber, 1, 7);
                EXPECT_DOUBLE_EQ(calc::working_value().real, 49.75);
                EXPECT_EQ(number(2), 3);
                EXPECT_EQ(field_text(100, 64), "3 lines");
                // Called alone, the routine is freed again at once.
                for (int e = 1; e <= exchange::kRoutineEntries; ++e) EXPECT_EQ(exchange::routine_entry(e).routine, "");
              });
}

TEST_F(ExternalRoutinesTest, TheEventHandlerCountsTheKeysTheUserTypesUntilItIsUnloaded) {
  const std::string app = description("    Load event handler ZORDERS/COUNTKEYS\n",
                                      "  line \"&Unload\" key F5\n"
                                      "    Unload event handler\n");
  double after_typing = -1, after_f12 = -1, after_unload = -1;
  bool handler_after_unload = true;
  run_steps_on({[] { pf::type_text("abc"); },
                [&] {
                  after_typing = number(3);
                  pf::press_key(pf::VK_F12);
                },
                [&] {
                  after_f12 = number(3);
                  pf::press_key(pf::VK_F5);
                },
                [&] {
                  handler_after_unload = exchange::event_handler_installed();
                  pf::type_text("de");
                },
                [&] { after_unload = number(3); }},
               application(app));
  // One key-down a key, offered by the message filter and again by the window procedure it
  // goes to when that is one of the program's own; the main window has the focus here.
  EXPECT_EQ(after_typing, 6);
  // F12 is consumed by the handler at the filter: no second offer, no count.
  EXPECT_EQ(after_f12, 6);
  EXPECT_FALSE(handler_after_unload);
  // F5's key-down was counted at the filter (its accelerator takes it there) before the
  // handler went; nothing after.
  EXPECT_EQ(after_unload, after_f12 + 1);
}

// ---- Call forms, the routine word, the table ----

TEST_F(ExternalRoutinesTest, LoadCallAndUnloadEachSendTheirMessageAndTheRoutineWordLastsWhileLoaded) {
  struct Case {
    const char* what;
    std::string procedure;
    double messages;  // one digit per message received, message + 1
    double word;
    bool flag;
  };
  const Case cases[] = {
      {"called alone twice: loaded anew each time", "    Call external routine ZTEST/LIFECYCLE\n"
                                                    "    Call external routine ZTEST/LIFECYCLE\n",
       22, 1, true},
      {"loaded, called twice, unloaded", "    Load external routine ZTEST/LIFECYCLE\n"
                                         "    Call external routine LIFECYCLE\n"
                                         "    Call external routine ZTEST/LIFECYCLE\n"
                                         "    Unload external routine ZTEST/LIFECYCLE\n",
       1223, 2, true},
      {"loaded twice: the second sends nothing", "    Load external routine ZTEST/LIFECYCLE\n"
                                                 "    Load external routine ZTEST/LIFECYCLE\n",
       1, 0, false},
      {"unloaded without a load: nothing", "    Unload external routine ZTEST/LIFECYCLE\n", 0, 0, false},
      {"the library's name in another case and with .DLL", "    Call external routine ztest.dll/LIFECYCLE\n", 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_startup(c.procedure, [&] {
      EXPECT_EQ(number(16), c.messages);
      EXPECT_EQ(number(17), c.word);
      if (c.messages != 0) {
        EXPECT_EQ(number(18), 1);  // the main window was handed over
      }
      EXPECT_EQ(flag(), c.flag);
    });
    exchange::reset_external_routines_state();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
}

TEST_F(ExternalRoutinesTest, ARoutineIsFoundByItsLibraryAndItsNameTogether) {
  run_startup("    Load external routine ZORDERS/TOTALORDER\n"
              "    Calculate #4 := 1\n"
              "    Call external routine ZTEST/TOTALORDER\n",
              [&] {
                // The test library's routine of the same name ran, not the example's.
                EXPECT_EQ(number(4), 4242);
                EXPECT_TRUE(flag());
              });
}

TEST_F(ExternalRoutinesTest, MissingLibrariesRoutinesAndLibrariesOutsideTheFoldersAreRefusedWithoutAMessage) {
  const fs::path elsewhere = fs::path(home.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(Z5_TEST_ROUTINES, elsewhere / "outside.so");
  // The current folder is never searched either.
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  const std::string outside = (elsewhere / "outside.so").string();
  for (const std::string& command :
       {std::string("Call external routine NOSUCH/LIFECYCLE"), std::string("Call external routine ZTEST/NOSUCH"),
        std::string("Call external routine LIFECYCLE"), std::string("Call external routine OUTSIDE/LIFECYCLE"),
        "Call external routine " + outside + "/LIFECYCLE", std::string("Call external routine ../ZTEST/LIFECYCLE"),
        std::string("Load event handler ELSEWHERE/OUTSIDE.SO/FAILING")}) {
    SCOPED_TRACE(command);
    run_startup("    Calculate #16 := 0\n    " + command + "\n", [&] {
      EXPECT_FALSE(flag());
      EXPECT_EQ(number(16), 0);
      EXPECT_TRUE(shown().empty());
    });
    exchange::reset_external_routines_state();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  fs::current_path(before);
}

// ---- Callbacks ----

TEST_F(ExternalRoutinesTest, CallbacksGetAndSetValuesOfEveryKindWithinTheBufferSize) {
  run_startup("    Calculate NAME := \"ABCDEFGHIJKL\"\n"
              "    Call external routine ZTEST/VALUES\n",
              [&] {
                EXPECT_EQ(number(5), 1);   // 9 characters and the NUL in a buffer of 10
                EXPECT_EQ(number(6), 4);   // a length byte and 4 characters in 5
                EXPECT_EQ(number(7), 4);   // a length word and 4 characters in 6
                EXPECT_EQ(number(8), 12);  // the whole length
                EXPECT_EQ(number(19), 1);  // a size of 0 writes nothing
                EXPECT_EQ(field_text(1, 2), "Rome");
                EXPECT_EQ(field_text(1, 1), "ABCDEFGHIJKL");  // kind 4 stores nothing
                EXPECT_EQ(number(9), 3.25);
                EXPECT_EQ(number(10), 20261227);
                EXPECT_EQ(number(11), 1345);
                EXPECT_EQ(number(12), 1);  // an unknown name, callback 1 and 28 give 0
              });
}

TEST_F(ExternalRoutinesTest, CallbacksReadAndChangeAListAndLeaveTheCurrentListAsItWas) {
  run_startup("    Set current list 2\n"
              "    Define list NAME, PIECES\n"
              "    Calculate NAME := \"Ann\"\n"
              "    Add line to list\n"
              "    Calculate NAME := \"Bob\"\n"
              "    Add line to list\n"
              "    Calculate NAME := \"Cy\"\n"
              "    Add line to list\n"
              "    Set current list 1\n"
              "    Call external routine ZTEST/LISTS\n"
              "    Calculate #27 := #CLIST\n",
              [&] {
                EXPECT_EQ(number(13), 3);
                EXPECT_EQ(field_text(100, 65), "Bob");
                EXPECT_EQ(number(20), 0);
                EXPECT_EQ(number(21), 1);
                EXPECT_EQ(number(14), 2);
                EXPECT_EQ(number(27), 1);
                // Line 3 got 7 pieces and was line 2 after the delete; #L of list 2 was 3.
                EXPECT_EQ(proc::list_descriptor(2).line_count, 2);
              });
}

TEST_F(ExternalRoutinesTest, CommandCallbacksRunAtOnceAndAFinishRequestEndsTheHandler) {
  run_startup("    Calculate #1 := 7\n"
              "    Load event handler ZORDERS/COUNTKEYS\n"
              "    Call external routine ZTEST/COMMANDS\n",
              [&] {
                ASSERT_FALSE(shown().empty());
                EXPECT_NE(shown().front().find("Hello 7"), std::string::npos) << shown().front();
                EXPECT_EQ(number(22), 1);  // selector 6 finds nothing
                // A command's callback answers the procedure flag the command left.
                EXPECT_EQ(number(23), number(24));
                EXPECT_FALSE(exchange::event_handler_installed());
              });
}

// ---- Unloading and failures ----

TEST_F(ExternalRoutinesTest, UnloadingALibraryFirstRemovesTheEventHandlerLivingInIt) {
  const std::string app = description("    Load external routine ZORDERS/TOTALORDER\n"
                                       "    Load event handler ZORDERS/COUNTKEYS\n",
                                       "  line \"&Unload\" key F5\n"
                                       "    Unload external routine ZORDERS/TOTALORDER\n"
                                       "  line \"Unload &handler\" key F6\n"
                                       "    Unload external routine ZORDERS/COUNTKEYS\n");
  for (const std::uint8_t key : {pf::VK_F5, pf::VK_F6}) {
    SCOPED_TRACE(key);
    bool before = false, after = true;
    double count = -1;
    run_steps_on({[&] {
                    before = exchange::event_handler_installed();
                    pf::press_key(key);
                  },
                  [&] {
                    after = exchange::event_handler_installed();
                    count = number(3);
                    pf::type_text("xyz");
                  },
                  [&] { EXPECT_EQ(number(3), count); }},
                 application(app));
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    exchange::reset_external_routines_state();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
}

TEST_F(ExternalRoutinesTest, AFatalErrorInsideACallbackReturnsAtOnceAndTheProgramRecoversAfterTheRoutine) {
  const int recovered_before = recoveries();
  double keys_after = -1;
  bool kept = false;
  run_steps_on({[] { pf::press_key(pf::VK_F11); },
                [&] {
                  kept = exchange::event_handler_installed();
                  pf::type_text("q");
                },
                [&] { keys_after = number(26); }},
               application(description("    Load event handler ZTEST/FAILING\n")));
  EXPECT_GT(recoveries(), recovered_before);
  EXPECT_EQ(number(25), 0);  // the callback after the failure did nothing
  EXPECT_TRUE(kept);         // the installed handler stays
  EXPECT_GT(keys_after, 1);
  EXPECT_EQ(exchange::routine_calls_running(), 0);
  EXPECT_EQ(exchange::hook_nesting_count(), 0);
}

}  // namespace
}  // namespace z5::shell::test

namespace z5::shell::test {
namespace {

// The demo's own use: "Total the order's lines" (F9) on the first order, whose three lines
// come to 2 x 189.00 + 39.90 + 10 x 3.50.
TEST_F(ExternalRoutinesTest, TheDemoTotalsTheLinesOfAnOrderThroughTheExampleLibrary) {
  testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
  testing::TempDir tool;
  const testing::ProgramRun made =
      testing::run_program_headless(Z5_DEMO_DATA, tool, {home.file("DEMO.DAP"), home.file("DEMO.ZD1")});
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  const fs::path started_in = fs::current_path();
  fs::current_path(home.path());
  run_steps_on({[] { pf::press_key('O', pf::kCtrl); }, [] { pf::press_key(pf::VK_F9); }},
               home.file("DEMO.DAP"));
  fs::current_path(started_in);
  ASSERT_FALSE(shown().empty());
  EXPECT_NE(shown().back().find("The 3 lines of order"), std::string::npos) << shown().back();
  EXPECT_NE(shown().back().find("452.90"), std::string::npos) << shown().back();
}

}  // namespace
}  // namespace z5::shell::test
