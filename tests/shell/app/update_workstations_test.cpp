// Two workstations, each a process running the program in multi-user mode on one data file,
// edit the same record: the second one's Edit waits while the first holds the record, or is
// refused at once when it is told not to wait; after both have updated, the record holds both
// changes and the data file is sound. A unique code typed at both is stored only once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/enter_data.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/shop.h"
#include "tests/support/workstation.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

using z5::testing::shop::kBalance;
using z5::testing::shop::kCity;
using z5::testing::shop::kCustomers;
using z5::testing::shop::kName;

constexpr int kCode = 4;

// CUSTOMERS with a code that the card window keeps unique; the start-up procedure opens the
// data file and makes ANNA current.
std::string shop_with_codes(const std::string& data_file) {
  return std::string(z5::testing::shop::kCustomersFile) +
         "  field CODE character 6 index key 6\n"
         "window CARD \"Card\"\n"
         "  entry NAME at 60 8 120 0\n"
         "  entry CODE at 60 24 60 0 unique\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" +
         data_file +
         "\"\n"
         "    Set main file CUSTOMERS\n"
         "    Find NAME := \"ANNA\"\n";
}

proc::CommandLine command(int number, std::string text = {}, int file = 0, int field = 0) {
  return proc::CommandLine{proc::CommandLine::make_word(number, 0, 0), static_cast<std::int16_t>(file * 256 + field),
                           std::move(text)};
}
void run_command(proc::CommandLine line) { proc::execute_command_line(line); }

// Calculate FIELD := "text".
void calculate(int field, const std::string& text) {
  std::string compiled;
  ASSERT_EQ(calc::compile_calculation("\"" + text + "\"", compiled).error, 0);
  run_command(command(1, compiled, kCustomers, field));
}

std::string text_of(int field) { return z5::testing::shop::text_of(kCustomers, field); }

constexpr int kEdit = 80;
constexpr int kInsert = 81;
constexpr int kUpdateFiles = 85;
constexpr int kDoNotWait = 98;

class UpdateWorkstations : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    data_ = home.file("SHOP.ZD1");
    testing::write_empty_data_file(data_);
    app_ = application(shop_with_codes(data_));
    // ANNA and BERT, stored by a run of the program of its own.
    const int code = run({app_}, [&] {
      for (const char* name : {"ANNA", "BERT"}) {
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        z5::testing::shop::put_text(kCustomers, kName, name);
        z5::testing::shop::put_text(kCustomers, kCode, name[0] == 'A' ? "C1" : "C2");
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
      }
    });
    ASSERT_EQ(code, 0);
    fresh_program();
  }

  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }

  // The record of `name` as the data file holds it, read by a run of the program.
  std::vector<std::string> record_of(const std::string& name) {
    fresh_program();
    std::vector<std::string> out;
    const int code = run({app_}, [&] {
      std::string compiled;
      ASSERT_EQ(calc::compile_calculation("\"" + name + "\"", compiled).error, 0);
      proc::CommandLine find{proc::CommandLine::make_word(62, 0, 1), static_cast<std::int16_t>(kCustomers * 256 + kName), compiled};
      proc::execute_command_line(find);
      if (df::file_entry(kCustomers).current.empty()) return;
      out = {text_of(kName), text_of(kCity), text_of(kBalance), text_of(kCode)};
    });
    EXPECT_EQ(code, 0);
    return out;
  }

  // The other workstation: it starts the program in multi-user mode on the same files, edits
  // ANNA and says 'L' once it holds her record; told to go, it sets `field` to `value`,
  // updates, says 'U' (or 'F' when the update failed) and ends.
  pid_t start_other(int field, std::string value) {
    return testing::fork_process([this, field, value] {
      fresh_program();
      char answer = 'E';
      const int code = run({"/M", app_}, [&] {
        run_command(command(kEdit));
        if (!calc::procedure_flag() || text_of(kName) != "ANNA") return;
        ready_.send('L');
        if (go_.receive(30000) != 'G') return;
        calculate(field, value);
        run_command(command(kUpdateFiles));
        answer = calc::procedure_flag() ? 'U' : 'F';
      });
      ready_.send(answer);
      return code;
    });
  }

  std::string data_;
  std::string app_;
  testing::Pipe ready_;
  testing::Pipe go_;
};

// The user's break key, and the moment to let the other workstation go: the check the wait
// makes between its tries.
struct WaitingUser final : support::InterruptionSource {
  std::function<void(int)> at_check;
  int checks = 0;
  int break_check = 0;
  bool interruption_requested() override {
    ++checks;
    if (at_check) at_check(checks);
    return break_check != 0 && checks >= break_check;
  }
};

TEST_F(UpdateWorkstations, TheSecondEditWaitsForTheFirstAndBothChangesAreStored) {
  const pid_t other = start_other(kBalance, "7");
  ASSERT_EQ(ready_.receive(30000), 'L') << "the other workstation did not get ANNA's record";

  bool settled = false;
  const int code = run({"/M", app_}, [&] {
    settled = true;
    ASSERT_EQ(text_of(kName), "ANNA");
    WaitingUser user;
    user.at_check = [&](int n) {
      if (n == 3) go_.send('G');
    };
    support::InterruptionSource* const program = support::interruption_source.install(&user);
    run_command(command(kEdit));
    support::interruption_source.install(program);
    EXPECT_TRUE(calc::procedure_flag()) << "the Edit gave up";
    EXPECT_GE(user.checks, 3) << "the Edit did not wait";
    EXPECT_EQ(ready_.receive(30000), 'U') << "the other workstation's update failed";
    // The record is read again once it is had: the other workstation's change is in it.
    EXPECT_EQ(text_of(kBalance), "7.00");
    calculate(kCity, "LIMA");
    run_command(command(kUpdateFiles));
    EXPECT_TRUE(calc::procedure_flag());
    EXPECT_EQ(proc::prepare_mode(), proc::PrepareMode::kNone);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
  EXPECT_EQ(testing::exit_code_within(other, 30000), 0);
  EXPECT_DATAFILE_VALID(data_);
  EXPECT_EQ(record_of("ANNA"), (std::vector<std::string>{"ANNA", "LIMA", "7.00", "C1"}));
}

TEST_F(UpdateWorkstations, WithoutWaitingTheSecondEditIsRefusedAtOnceAndNothingIsHeld) {
  const pid_t other = start_other(kCity, "OSLO");
  ASSERT_EQ(ready_.receive(30000), 'L');

  const int code = run({"/M", app_}, [&] {
    run_command(command(kDoNotWait));
    WaitingUser user;
    support::InterruptionSource* const program = support::interruption_source.install(&user);
    run_command(command(kEdit));
    support::interruption_source.install(program);
    EXPECT_FALSE(calc::procedure_flag());
    EXPECT_EQ(user.checks, 0) << "it waited";
    EXPECT_EQ(proc::prepare_mode(), proc::PrepareMode::kNone);
    calculate(kCity, "LIMA");
    run_command(command(kUpdateFiles));
    EXPECT_FALSE(calc::procedure_flag());
    go_.send('G');
    EXPECT_EQ(ready_.receive(30000), 'U');
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::exit_code_within(other, 30000), 0);
  EXPECT_DATAFILE_VALID(data_);
  EXPECT_EQ(record_of("ANNA"), (std::vector<std::string>{"ANNA", "OSLO", "0.00", "C1"}));
}

// Both workstations insert a customer with the same new code: the one that stores first gets
// it, the other is told and stores nothing.
TEST_F(UpdateWorkstations, AUniqueCodeTypedAtBothIsStoredOnce) {
  const pid_t other = testing::fork_process([this] {
    fresh_program();
    char answer = 'E';
    const int code = run({"/M", app_}, [&] {
      run_command(command(kInsert));
      calculate(kName, "CARL");
      calculate(kCode, "C7");
      ready_.send('L');
      if (go_.receive(30000) != 'G') return;
      run_command(command(kUpdateFiles));
      answer = calc::procedure_flag() ? 'U' : 'F';
    });
    ready_.send(answer);
    return code;
  });
  ASSERT_EQ(ready_.receive(30000), 'L');

  const int code = run({"/M", app_}, [&] {
    run_command(command(kInsert));
    calculate(kName, "CLEO");
    calculate(kCode, "C7");
    go_.send('G');
    EXPECT_EQ(ready_.receive(30000), 'U');
    pf::clear_message_box_log();
    run_command(command(kUpdateFiles));
    EXPECT_FALSE(calc::procedure_flag());
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(), "Duplicate unique index value");
    EXPECT_EQ(text_of(kName), "CLEO") << "what was typed is kept";
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::exit_code_within(other, 30000), 0);
  EXPECT_DATAFILE_VALID(data_);
  EXPECT_EQ(record_of("CARL"), (std::vector<std::string>{"CARL", "", "0.00", "C7"}));
  EXPECT_TRUE(record_of("CLEO").empty());
}

}  // namespace
}  // namespace z5::shell::test
