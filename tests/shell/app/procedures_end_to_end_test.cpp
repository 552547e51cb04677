// Procedures written in an application description, run by the whole program against a real
// data file: loops, nested conditions, calls, Break and reversible blocks, their effect on the
// records and the variables; a record held by a second workstation (a forked process with
// the same data file open); and a data file that may not grow any more.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_locks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "core/appfile/directory.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "platform/ui/window.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/shop.h"
#include "tests/support/test_services.h"
#include "tests/support/workstation.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

using z5::testing::shop::kBalance;
using z5::testing::shop::kCity;
using z5::testing::shop::kCustomers;
using z5::testing::shop::kName;

// The start-up procedure opens the data file and makes CUSTOMERS the main file; `more`
// follows it (commands and further procedures).
std::string shop_application(const std::string& data_file, const std::string& more = {}) {
  return std::string(z5::testing::shop::kCustomersFile) + "menu STARTUP \"Start\"\n  title \"&Start\"\n    Open data files \"" + data_file +
         "\"\n    Set main file CUSTOMERS\n" + more;
}

struct Customer {
  const char* name;
  const char* city;
  const char* balance;
};
constexpr Customer kShop[] = {{"ANNA", "ROME", "150"}, {"BERT", "PARIS", "0"}, {"CARL", "ROME", "300"},
                              {"DORA", "OSLO", "50"},  {"EMIL", "ROME", "0"},  {"FRED", "ROME", "500"}};

void put_text(int field, const std::string& text) { z5::testing::shop::put_text(kCustomers, field, text); }
std::string text_of(int field) { return z5::testing::shop::text_of(kCustomers, field); }

double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

std::string string_variable(int n) {
  calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + n - 1);
  return calc::working_value().full_text();
}

bool has_record() { return df::file_entry(kCustomers).current.segment != 0; }
std::string current_name() { return has_record() ? text_of(kName) : std::string("<none>"); }

// Every name in the order of the NAME index, read through fproc.
std::vector<std::string> stored_names() {
  std::vector<std::string> names;
  for (int r = df::fproc(df::kRecordFirst, kCustomers, 2); r == 0; r = df::fproc(df::kRecordNext, kCustomers, 2))
    names.push_back(text_of(kName));
  return names;
}

proc::CommandLine command(int number, std::string text = {}, int file = 0, int field = 0, unsigned options = 0) {
  return proc::CommandLine{proc::CommandLine::make_word(number, 0, options), static_cast<std::int16_t>(file * 256 + field),
                           std::move(text)};
}

void run_command(proc::CommandLine line) { proc::execute_command_line(line); }

// Positions CUSTOMERS on the record named `name` (Find, exact, on NAME).
void find_customer(const std::string& name) {
  std::string compiled;
  ASSERT_EQ(calc::compile_calculation("\"" + name + "\"", compiled).error, 0);
  run_command(command(62, compiled, kCustomers, kName, 1));
}

class ProceduresEndToEnd : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    proc::reset_data_commands_state();
    data_ = home.file("SHOP.ZD1");
    testing::write_empty_data_file(data_);
  }
  void TearDown() override {
    StartupTest::TearDown();
    proc::reset_data_commands_state();
  }

  // The program's state made new, as for another run of it.
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }

  // Puts the shop's customers into the data file with a run of the program of its own.
  void seed() {
    const std::string app = application(shop_application(data_), "SEED.DAP");
    bool seeded = false;
    const int code = run({app}, [&] {
      ASSERT_EQ(df::main_file(), kCustomers) << (shown().empty() ? "" : shown().back());
      for (const Customer& c : kShop) {
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        put_text(kName, c.name);
        put_text(kCity, c.city);
        put_text(kBalance, c.balance);
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
      }
      seeded = true;
    });
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(seeded);
    EXPECT_DATAFILE_VALID(data_);
    fresh_program();
  }

  // Many customers, all in Rome, whose names (N0000 to N0399) the record order holds shuffled.
  void seed_many() {
    constexpr int kMany = 400;
    const std::string app = application(shop_application(data_), "SEED.DAP");
    const int code = run({app}, [&] {
      ASSERT_EQ(df::main_file(), kCustomers);
      for (int i = 0; i < kMany; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "N%04d", i * 7919 % kMany);
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        put_text(kName, name);
        put_text(kCity, "ROME");
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
      }
    });
    ASSERT_EQ(code, 0);
    fresh_program();
  }

  std::string data_;
};

// ---- Loops, conditions, calls and Break ----

TEST_F(ProceduresEndToEnd, LoopsConditionsCallsAndBreakWalkTheRecords) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_,
                                                       "    Find first NAME\n"
                                                       "    While flag true\n"
                                                       "      Calculate #1 := #1 + 1\n"
                                                       "      If calculation BALANCE > 100\n"
                                                       "        Calculate #2 := #2 + BALANCE\n"
                                                       "        If calculation CITY = \"ROME\"\n"
                                                       "          Calculate #3 := #3 + 1\n"
                                                       "        End If\n"
                                                       "      Else If calculation BALANCE = 0\n"
                                                       "        Call procedure 30\n"
                                                       "      Else\n"
                                                       "        Calculate #S3 := NAME\n"
                                                       "      End If\n"
                                                       "      If calculation NAME = \"EMIL\"\n"
                                                       "        Break to end of loop\n"
                                                       "      End If\n"
                                                       "      Next\n"
                                                       "    End While\n"
                                                       "    Calculate #S1 := NAME\n"
                                                       "    Repeat\n"
                                                       "      Calculate #5 := #5 + 1\n"
                                                       "    Until calculation #5 >= 3\n"
                                                       "  procedure 30\n"
                                                       "    Calculate #4 := #4 + 1\n"
                                                       "    If calculation #4 = 1\n"
                                                       "      Calculate #S2 := NAME\n"
                                                       "    Else\n"
                                                       "      Calculate #S4 := NAME\n"
                                                       "    End If\n"));
  bool settled = false;
  const int code = run({app}, [&] {
    settled = true;
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_EQ(number(1), 5);    // ANNA to EMIL; FRED is never reached
    EXPECT_EQ(number(2), 450);  // ANNA and CARL
    EXPECT_EQ(number(3), 2);    // both in Rome
    EXPECT_EQ(number(4), 2);    // BERT and EMIL through the call
    EXPECT_EQ(string_variable(2), "BERT");
    EXPECT_EQ(string_variable(4), "EMIL");
    EXPECT_EQ(string_variable(3), "DORA");
    EXPECT_EQ(string_variable(1), "EMIL");  // Break left EMIL current
    EXPECT_EQ(current_name(), "EMIL");
    EXPECT_EQ(number(5), 3);
    EXPECT_EQ(proc::stack_depth(), 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  EXPECT_DATAFILE_VALID(data_);
}

// ---- A look-up field among a list line's fields ----

TEST_F(ProceduresEndToEnd, ALookUpListLineFieldShowsTheRecordItsLineNames) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // The list holds names only; ANNA (of ROME) is the record in hand when the window opens.
  // The look-up field fetches the customer of the line's name, so the city after it is that
  // customer's; without the look-up it is ANNA's.
  struct Case {
    const char* line_name;
    bool lookup;
    const char* name_shown;
    const char* city_shown;
  };
  const Case cases[] = {
      {"DORA", true, "DORA", "OSLO"},
      {"BERT", true, "BERT", "PARIS"},
      // No such customer: the file is left without a record, so neither field shows a value.
      {"ZOE", true, "", ""},
      {"DORA", false, "DORA", "ROME"},
  };
  for (const Case& c : cases) {
    const std::string app = application(shop_application(data_, std::string("    Set current list 1\n"
                                                                             "    Define list NAME\n"
                                                                             "    Calculate NAME := \"") +
                                                                     c.line_name +
                                                                     "\"\n"
                                                                     "    Add line to list\n"
                                                                     "    Calculate #L := 1\n"
                                                                     "    Find first NAME\n"
                                                                     "    Open window LOOKUP\n"
                                                                     "window LOOKUP\n"
                                                                     "  title \"Look-up\"\n"
                                                                     "  rectangle 10 10 300 140\n"
                                                                     "  list 1 at 8 8 200 -3 calculation \"NAME\"\n"
                                                                     "  entry NAME at 8 64 120 0 list-line" +
                                                                     (c.lookup ? " lookup" : "") +
                                                                     "\n"
                                                                     "  entry CITY at 8 84 120 0 list-line\n"));
    std::string name_shown = "<no window>", city_shown = "<no window>";
    const int code = run({app}, [&] {
      EXPECT_TRUE(shown().empty()) << shown().front();
      pf::enum_child_windows(main_window(), [&](pf::WindowHandle w) {
        if (pf::get_window_text(w) != "Look-up") return true;
        name_shown = pf::get_window_text(pf::get_dlg_item(w, 2));
        city_shown = pf::get_window_text(pf::get_dlg_item(w, 3));
        return false;
      });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name_shown, c.name_shown) << c.line_name;
    EXPECT_EQ(city_shown, c.city_shown) << c.line_name << (c.lookup ? " looked up" : "");
    fresh_program();
  }
}

TEST_F(ProceduresEndToEnd, AReversibleBlockIsUndoneWhenItsProcedureEnds) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_,
                                                       "    Find NAME := \"CARL\"\n"
                                                       "    Calculate #1 := 5\n"
                                                       "    Call procedure 31\n"
                                                       "    Calculate #S1 := NAME\n"
                                                       "    Calculate #3 := #1\n"
                                                       "  procedure 31\n"
                                                       "    Begin reversible block\n"
                                                       "      Calculate #1 := 99\n"
                                                       "      Calculate CITY := \"NOWHERE\"\n"
                                                       "      Set read only files CUSTOMERS\n"
                                                       "      Next\n"
                                                       "    End reversible block\n"
                                                       "    Calculate #S2 := NAME\n"
                                                       "    Calculate #2 := #1\n"));
  const int code = run({app}, [&] {
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_EQ(number(2), 99);               // inside the procedure the change held
    EXPECT_EQ(string_variable(2), "DORA");  // and Next moved on (read only still reads)
    EXPECT_EQ(number(3), 5);                // its end gave the old value back
    EXPECT_EQ(string_variable(1), "CARL");  // and the old current record
    EXPECT_EQ(text_of(kCity), "ROME");      // as the file holds it
    EXPECT_EQ(df::file_entry(kCustomers).mode, df::kModeReadWrite);
  });
  EXPECT_EQ(code, 0);
  EXPECT_DATAFILE_VALID(data_);
}

// ---- A record held by another workstation ----

class SecondWorkstation {
 public:
  // The child joins first: it opens the application and the data file in multi-user mode,
  // locks CARL's record, gives the data-file semaphore back and says 'L' (or 'E'); then it
  // holds the lock until told to go (or its own deadline passes). `while_holding` runs once
  // the lock is had; its false answer is an 'E'.
  SecondWorkstation(const std::string& home, const std::string& app, const std::string& data,
                    const std::function<bool()>& while_holding = {}) {
    pid_ = testing::fork_process([&] {
      char answer = 'E';
      try {
        pf::stop_test_driver();
        reset_whole_program();
        proc::reset_data_commands_state();
        pf::set_zelpa_home_override(home);
        support::set_dos_multi_user_mode(true);
        z5::program::install_program_services();
        install_program_hooks();
        if (appfile::open_application(app)) {
          while (proc::stack_depth() > 0) proc::drop_top_level();
          run_command(command(165, data));
          run_command(command(160, "CUSTOMERS"));
          find_customer("CARL");
          if (current_name() == "CARL" && df::lock_current_record(kCustomers)) answer = 'L';
          if (answer == 'L' && while_holding && !while_holding()) answer = 'E';
          while (df::data_semaphore_count() > 0) df::release_data_semaphore(true);
        }
      } catch (...) {
        answer = 'E';
      }
      ready_.send(answer);
      go_.receive(30000);
      return answer == 'L' ? 0 : 1;
    });
  }
  ~SecondWorkstation() { end(); }

  bool joined() { return pid_ > 0 && ready_.receive(20000) == 'L'; }
  // Tells the child to go and waits for it; its exit status.
  int end() {
    if (pid_ <= 0) return -1;
    go_.send('Q');
    const int status = testing::exit_code_within(pid_, 20000);
    pid_ = -1;
    return status;
  }

 private:
  testing::Pipe ready_;
  testing::Pipe go_;
  pid_t pid_ = -1;
};

TEST_F(ProceduresEndToEnd, ARecordLockedByAnotherWorkstationIsNotDeleted) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_, "    Find NAME := \"CARL\"\n"));
  SecondWorkstation other(home.path().string(), app, data_);
  ASSERT_TRUE(other.joined()) << "the second workstation did not lock CARL";

  bool settled = false;
  const int code = run({"/M", app}, [&] {
    settled = true;
    ASSERT_EQ(current_name(), "CARL") << (shown().empty() ? "" : shown().back());
    // Without waiting: the delete fails at once and says nothing.
    proc::set_wait_for_semaphores(false);
    pf::clear_message_box_log();
    run_command(command(101));
    EXPECT_FALSE(calc::procedure_flag());
    EXPECT_TRUE(shown().empty());
    // Waiting: tried again until the user breaks in, which is reported.
    proc::set_wait_for_semaphores(true);
    struct BreakInAtTheThirdCheck final : support::InterruptionSource {
      int checks = 0;
      bool interruption_requested() override { return ++checks >= 3; }
    } user;
    support::InterruptionSource* const program = support::interruption_source.install(&user);
    run_command(command(101));
    support::interruption_source.install(program);
    EXPECT_FALSE(calc::procedure_flag());
    EXPECT_GE(user.checks, 3);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(), "Interrupted when waiting for semaphore");
    EXPECT_EQ(df::data_semaphore_count(), 0) << "the semaphore taken for the delete was given back";
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"ANNA", "BERT", "CARL", "DORA", "EMIL", "FRED"}));
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  EXPECT_EQ(other.end(), 0);
  EXPECT_DATAFILE_VALID(data_);
}

// ---- The test commands on the records ----

// The procedure flag into number variable n (1 true, 2 false).
std::string flag_into(int n) {
  const std::string v = "#" + std::to_string(n);
  return "    If flag true\n      Calculate " + v + " := 1\n    Else\n      Calculate " + v + " := 2\n    End If\n";
}

// Test for a unique index value asks whether another record has the key: the record in hand
// (found, then edited) is not its own duplicate, a second record with the same name is.
TEST_F(ProceduresEndToEnd, TestForAUniqueIndexValuePassesOverTheRecordInHand) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string test = "    Test for a unique index value NAME\n";
  const std::string app = application(shop_application(
      data_, "    Find NAME := \"CARL\"\n" + test + flag_into(1) +        // its own name only
                 "    Calculate NAME := \"DORA\"\n" + test + flag_into(2) +  // another's
                 "    Calculate NAME := \"ZENO\"\n" + test + flag_into(3) +  // nobody's
                 "    Calculate NAME := \"CARL\"\n" + test + flag_into(4) +  // its own again
                 "    Clear main file\n"
                 "    Calculate NAME := \"ANNA\"\n" + test + flag_into(5) +  // a new record's
                 "    Calculate NAME := \"ANNE\"\n" + test + flag_into(6) +
                 "    Test for a unique index value CITY\n"));
  int code = run({app}, [&] {
    EXPECT_EQ(number(1), 1);
    EXPECT_EQ(number(2), 2);
    EXPECT_EQ(number(3), 1);
    EXPECT_EQ(number(4), 1);
    EXPECT_EQ(number(5), 2);
    EXPECT_EQ(number(6), 1);
    ASSERT_FALSE(shown().empty());
    EXPECT_NE(shown().back().find("Test for unique index command with no indexed field specified"), std::string::npos)
        << shown().back();
  });
  EXPECT_EQ(code, 0);
  fresh_program();

  // A second CARL: each of the two finds the other, whichever comes first in the index.
  const std::string seed_app = application(shop_application(data_), "SEED.DAP");
  code = run({seed_app}, [&] {
    ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
    put_text(kName, "CARL");
    put_text(kCity, "TORINO");
    df::file_entry(kCustomers).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
  });
  ASSERT_EQ(code, 0);
  fresh_program();
  const std::string twice = application(shop_application(
      data_, "    Find NAME := \"CARL\"\n    Calculate #S1 := CITY\n" + test + flag_into(1) +
                 "    Next\n    Calculate #S2 := CITY\n" + test + flag_into(2) +
                 "    Next\n" + test + flag_into(3)), "TWICE.DAP");
  code = run({twice}, [&] {
    EXPECT_EQ(string_variable(1), "ROME");
    EXPECT_EQ(string_variable(2), "TORINO");
    EXPECT_EQ(number(1), 2);
    EXPECT_EQ(number(2), 2);
    EXPECT_EQ(current_name(), "DORA");
    EXPECT_EQ(number(3), 1);
    EXPECT_TRUE(shown().empty()) << shown().back();
  });
  EXPECT_EQ(code, 0);
  EXPECT_DATAFILE_VALID(data_);
}

// A workstation that holds a record lock and then probes the data file (opens its segment and
// closes it again, tries the workstation bytes) keeps its lock: the other workstation is still
// refused the record, and gets it once the first has gone.
TEST_F(ProceduresEndToEnd, ProbesOfTheDataFileKeepTheRecordLockOfTheirWorkstation) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_, "    Find NAME := \"CARL\"\n"));
  const std::string segment = data_;
  SecondWorkstation other(home.path().string(), app, data_, [&] {
    run_command(command(250, segment));
    const bool segment_seen = calc::procedure_flag();
    run_command(command(250, app));
    const bool application_seen = calc::procedure_flag();
    run_command(command(243));  // alone so far: true
    return segment_seen && application_seen && calc::procedure_flag() && df::join_gate_holds() == 0;
  });
  ASSERT_TRUE(other.joined()) << "the second workstation did not lock CARL and probe";

  bool settled = false;
  int code = run({"/M", app}, [&] {
    settled = true;
    ASSERT_EQ(current_name(), "CARL") << (shown().empty() ? "" : shown().back());
    EXPECT_FALSE(df::lock_current_record(kCustomers)) << "the probes gave the other workstation's lock up";
    run_command(command(243));
    EXPECT_FALSE(calc::procedure_flag()) << "the other workstation is there";
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  EXPECT_EQ(other.end(), 0);

  fresh_program();
  settled = false;
  code = run({"/M", app}, [&] {
    settled = true;
    ASSERT_EQ(current_name(), "CARL");
    EXPECT_TRUE(df::lock_current_record(kCustomers));
    df::unlock_file_record(kCustomers);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  EXPECT_DATAFILE_VALID(data_);
}

// Test for only one user takes the join gate once, however often it is asked, and each true
// answer is a hold that ends with the procedure level that asked: the gate is free again when
// the last of them has ended. Alone in multi-user mode the answer is true; in single-user mode
// it is true without a hold.
TEST_F(ProceduresEndToEnd, OnlyOneUserHoldsTheJoinGateUntilTheLastLevelThatAskedEnds) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_));
  const auto ask = [] {
    calc::set_procedure_flag(false);
    run_command(command(243));
    return calc::procedure_flag();
  };
  bool settled = false;
  int code = run({"/M", app}, [&] {
    settled = true;
    const std::uint16_t startup = appfile::find_format_by_name("STARTUP").first_block;
    proc::push_procedure_level(proc::kFirstProcedureLevel + 30, startup);
    EXPECT_TRUE(ask());
    EXPECT_TRUE(ask());
    EXPECT_EQ(df::join_gate_holds(), 2);
    proc::push_procedure_level(proc::kFirstProcedureLevel + 31, startup);
    EXPECT_TRUE(ask());
    EXPECT_EQ(df::join_gate_holds(), 3);
    proc::pop_procedure_stack(2);  // the inner level ends
    EXPECT_EQ(df::join_gate_holds(), 2);
    proc::pop_procedure_stack(1);
    EXPECT_EQ(df::join_gate_holds(), 0);
    // Asked with no level to end the hold, the answer stays and the gate is not kept.
    EXPECT_TRUE(ask());
    EXPECT_EQ(df::join_gate_holds(), 0);
    // A level whose store cannot take the hold reports it, and no hold is left behind.
    proc::set_reversal_store_limit(proc::ReversalStore::kHeaderSize);
    proc::push_procedure_level(proc::kFirstProcedureLevel + 30, startup);
    pf::clear_message_box_log();
    static_cast<void>(ask());
    proc::set_reversal_store_limit(std::nullopt);
    EXPECT_EQ(proc::stack_depth(), 0);
    EXPECT_EQ(df::join_gate_holds(), 0);
    ASSERT_FALSE(shown().empty());
    EXPECT_NE(shown().back().find("Insufficient memory to reverse reversible commands"), std::string::npos) << shown().back();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  fresh_program();
  settled = false;
  code = run({app}, [&] {
    settled = true;
    proc::push_procedure_level(proc::kFirstProcedureLevel + 30, appfile::find_format_by_name("STARTUP").first_block);
    EXPECT_TRUE(ask());
    EXPECT_EQ(df::join_gate_holds(), 0) << "a hold in single-user mode";
    proc::pop_procedure_stack(1);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
}

// A record nobody else holds is deleted in multi-user mode, and the file stays sound: the
// bytes its chunk gave up are cleared on disk too, although only the used part of a record
// block moves in that mode.
TEST_F(ProceduresEndToEnd, AMultiUserDeleteLeavesTheRecordBlockSound) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_, "    Find NAME := \"DORA\"\n"));
  const int code = run({"/M", app}, [&] {
    ASSERT_EQ(current_name(), "DORA");
    run_command(command(101));
    EXPECT_TRUE(calc::procedure_flag());
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"ANNA", "BERT", "CARL", "EMIL", "FRED"}));
  });
  EXPECT_EQ(code, 0);
  EXPECT_DATAFILE_VALID(data_);
}

// ---- A data file that may not grow ----

// No data command writes record data (Calculate changes only the record buffer, the finds
// and clears read records or drop them); Delete is the one that changes the file, and it
// must work on a file that cannot grow any more.
TEST_F(ProceduresEndToEnd, DeletesAndFindsWorkOnAFileThatCannotGrow) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string app = application(shop_application(data_));
  const int code = run({app}, [&] {
    df::set_segment_growth_limit(df::data_file_header().segment_size[0]);
    for (const char* name : {"DORA", "CARL", "ANNA", "FRED"}) {
      find_customer(name);
      ASSERT_EQ(current_name(), name);
      run_command(command(101));
      EXPECT_TRUE(calc::procedure_flag()) << name;
    }
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"BERT", "EMIL"}));
    df::set_segment_growth_limit(524288);
  });
  EXPECT_EQ(code, 0);
  EXPECT_DATAFILE_VALID(data_);
}

// ---- A long search broken off by the user ----

// A Find first over many records that no record passes. Esc and Ctrl+Break, pressed while the
// procedure runs and no working message is open, end the search and every procedure; without
// a key the search runs to its end, finds nothing, and the procedure goes on. Nothing is
// written either way.
TEST_F(ProceduresEndToEnd, EscOrCtrlBreakEndsALongSearchWithNoWorkingMessage) {
  ASSERT_NO_FATAL_FAILURE(seed_many());
  const std::vector<std::uint8_t> before = file_bytes("SHOP.ZD1");

  struct Case {
    const char* name;
    std::function<void()> user;
    bool interrupted;
  };
  const Case cases[] = {
      {"Esc", [] { pf::press_key(pf::VK_ESCAPE); }, true},
      {"Ctrl+Break", [] { pf::press_ctrl_break(); }, true},
      {"no key", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool checked = false;
    run_steps({[&] {
                 ASSERT_EQ(df::main_file(), kCustomers);
                 // This edition has no command that picks a search format: the choice is
                 // given here.
                 z5::testing::FakeSearchFormat& chosen = z5::testing::test_services().search_format;
                 chosen.first_block = appfile::find_format_by_name("NOWHERE").first_block;
                 calc::search_format_choice.install(&chosen);
                 // The key follows the one that starts the search, which meets it at its
                 // first interruption test.
                 pf::press_key(pf::VK_F5);
                 c.user();
               },
               [&] {
                 checked = true;
                 EXPECT_TRUE(shown().empty()) << shown().front();
                 EXPECT_FALSE(working_message_open());
                 EXPECT_EQ(proc::stack_depth(), 0);
                 EXPECT_EQ(number(1), 1);
                 EXPECT_EQ(number(2), c.interrupted ? 0 : 1) << "the lines behind the Find ran";
                 if (!c.interrupted) { EXPECT_FALSE(has_record()) << "a record passed the search"; }
               }},
              "search NOWHERE \"No city\"\n"
              "  CITY = \"NOWHERE\"\n" +
                  shop_application(data_,
                                   "  line \"&Search\" key F5\n"
                                   "    Calculate #1 := 1\n"
                                   "    Find first {2}\n"
                                   "    Calculate #2 := 1\n"));
    EXPECT_TRUE(checked);
    EXPECT_EQ(file_bytes("SHOP.ZD1"), before) << "the search wrote to the data file";
    EXPECT_DATAFILE_VALID(data_);
    fresh_program();
  }
}

// A list built from the records, then sorted by a second menu line: Esc pressed as the sort
// starts ends it and every procedure, with no working message open; without it the sort runs
// to its end.
TEST_F(ProceduresEndToEnd, EscEndsTheSortOfALongList) {
  ASSERT_NO_FATAL_FAILURE(seed_many());
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Esc" : "no key");
    bool checked = false;
    run_steps({[] { pf::press_key(pf::VK_F5); },
               [&] {
                 EXPECT_EQ(proc::list_descriptor(proc::current_list()).line_count, 400) << "the list was not built";
                 pf::press_key(pf::VK_F6);
                 if (escape) pf::press_key(pf::VK_ESCAPE);
               },
               [&] {
                 checked = true;
                 EXPECT_TRUE(shown().empty()) << shown().front();
                 EXPECT_FALSE(working_message_open());
                 EXPECT_EQ(proc::stack_depth(), 0);
                 EXPECT_EQ(number(2), 1);
                 EXPECT_EQ(number(3), escape ? 0 : 1) << "the lines behind Sort list ran";
               }},
              shop_application(data_,
                               "  line \"&Build\" key F5\n"
                               "    Define list NAME\n"
                               "    Build list from file\n"
                               "  line \"&Sort\" key F6\n"
                               "    Calculate #2 := 1\n"
                               "    Sort list\n"
                               "    Calculate #3 := 1\n"));
    EXPECT_TRUE(checked);
    fresh_program();
  }
}

}  // namespace
}  // namespace z5::shell::test
