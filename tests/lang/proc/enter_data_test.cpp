// Edit, Insert, Update files and their neighbours run by the procedure runner from a
// builder-made application over a real data file: what each procedure leaves stored, the flag
// and the message; the unique indexes kept when a record is stored; the data-entry level
// handing the stack to the window and taking it back at OK and Cancel; the Commands menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "lang/calc/special_variables.h"
#include "platform/ui/msgbox.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/flow.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/runner.h"
#include "tests/lang/proc/data_file_fixture.h"
#include "tests/support/shop.h"
#include "tests/support/test_services.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

using z5::testing::shop::kCustomers;
using z5::testing::shop::kName;

constexpr int kCode = 4;

// The shop's customers with a code kept unique by the card window, and procedures 21-32 of the
// menu TASKS that the cases run.
std::string application(const std::string& procedures) {
  return z5::testing::shop::description("  field CODE character 6 index key 6\n"
                                        "file NOTES 2\n"
                                        "  field TOPIC character 20 index key 10\n") +
         "window CARD \"Card\"\n"
         "  entry NAME at 60 8 120 0\n"
         "  entry CODE at 60 24 60 0 unique\n"
         "menu TASKS \"Tasks\"\n"
         "  title \"&Tasks\"\n" +
         procedures;
}

struct Stored {
  std::string name, city, code;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Stored& s) { return out << s.name << "/" << s.city << "/" << s.code; }

class EnterDataTest : public test::DataFileTest {
 protected:
  void open_with(const std::string& procedures) {
    ASSERT_NO_FATAL_FAILURE(open_application_with_data_file(application(procedures), "entry.app"));
    install_flow_command_handlers();
    z5::testing::test_procedure_shell().on.run_commands_menu_action = [](int level) { run_commands_menu_action(level); };
    open_shop();
  }
  // The file holds ANNA and BERT alone, neither current.
  void reseed() {
    while (df::fproc(df::kRecordFirst, kCustomers, 1) == 0) ASSERT_EQ(df::fproc(df::kRecordDelete, kCustomers, 0), 0);
    for (const Stored& s : {Stored{"ANNA", "ROME", "C1"}, Stored{"BERT", "OSLO", "C2"}}) {
      ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
      put(z5::testing::shop::kName, s.name);
      put(z5::testing::shop::kCity, s.city);
      put(kCode, s.code);
      df::file_entry(kCustomers).changed = true;
      ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
    }
    ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
  }
  static void put(int field, const std::string& text) { z5::testing::shop::put_text(kCustomers, field, text); }
  static std::string text(int field) { return z5::testing::shop::text_of(kCustomers, field); }

  // Runs procedure 20 + n of TASKS to its end, or until a data-entry level waits.
  void run_procedure(int n) {
    const appfile::DirectoryRequest tasks = appfile::find_format_by_name("TASKS");
    ASSERT_NE(tasks.first_block, 0);
    push_procedure_level(kFirstProcedureLevel + 20 + n, tasks.first_block);
    run_procedure_stack();
  }

  // Every record in the order of the NAME index.
  std::vector<Stored> stored() {
    std::vector<Stored> out;
    for (int r = df::fproc(df::kRecordFirst, kCustomers, 2); r == 0; r = df::fproc(df::kRecordNext, kCustomers, 2))
      out.push_back({text(kName), text(z5::testing::shop::kCity), text(kCode)});
    return out;
  }
};

constexpr const char* kTasks =
    "  procedure 21\n"  // Update files alone
    "    Update files\n"
    "  procedure 22\n"  // Edit a record
    "    Find NAME := \"ANNA\"\n"
    "    Edit\n"
    "    Calculate CITY := \"LIMA\"\n"
    "    Update files\n"
    "  procedure 23\n"  // Insert a new one
    "    Insert\n"
    "    Calculate NAME := \"CARL\"\n"
    "    Calculate CODE := \"C3\"\n"
    "    Update files\n"
    "  procedure 24\n"  // Insert a copy
    "    Find NAME := \"BERT\"\n"
    "    Insert with current values\n"
    "    Calculate NAME := \"BETH\"\n"
    "    Calculate CODE := \"C4\"\n"
    "    Update files\n"
    "  procedure 25\n"  // prepared, then cancelled
    "    Insert\n"
    "    Calculate NAME := \"DORA\"\n"
    "    Cancel prepare for update\n"
    "    Update files\n"
    "  procedure 26\n"  // the flag false drops the update
    "    Find NAME := \"ANNA\"\n"
    "    Edit\n"
    "    Calculate CITY := \"LIMA\"\n"
    "    Single file find TOPIC := \"NONE\"\n"
    "    Update files if flag set\n"
    "  procedure 27\n"  // a duplicate of a unique code on an insert
    "    Insert\n"
    "    Calculate NAME := \"CARL\"\n"
    "    Calculate CODE := \"C1\"\n"
    "    Update files\n"
    "  procedure 28\n"  // a duplicate of a unique code on an edit
    "    Find NAME := \"BERT\"\n"
    "    Edit\n"
    "    Calculate CODE := \"C1\"\n"
    "    Update files\n"
    "  procedure 29\n"  // an edit that keeps its own unique code
    "    Find NAME := \"BERT\"\n"
    "    Edit\n"
    "    Calculate CITY := \"BERN\"\n"
    "    Update files\n"
    "  procedure 30\n"  // Enter data with no window
    "    Enter data\n"
    "  procedure 31\n"  // Update files if flag set with the flag true
    "    Find NAME := \"ANNA\"\n"
    "    Edit\n"
    "    Calculate CODE := \"C9\"\n"
    "    Update files if flag set\n"
    "  procedure 32\n"  // a reversible block ends the prepare when its procedure ends
    "    Begin reversible block\n"
    "      Insert\n"
    "    End reversible block\n";

const Stored kAnna{"ANNA", "ROME", "C1"};
const Stored kBert{"BERT", "OSLO", "C2"};

TEST_F(EnterDataTest, ProceduresStoreWhatTheyPreparedAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(open_with(kTasks));
  struct Case {
    int procedure;
    int flag;             // 1 true, 0 false, -1 left as it was (a procedure error)
    const char* message;  // the end of the last message shown, "" none
    std::vector<Stored> stored;
  };
  const Case cases[] = {
      {1, -1, "Update files command when not in prepare mode", {kAnna, kBert}},
      {2, 1, "", {{"ANNA", "LIMA", "C1"}, kBert}},
      {3, 1, "", {kAnna, kBert, {"CARL", "", "C3"}}},
      {4, 1, "", {kAnna, kBert, {"BETH", "OSLO", "C4"}}},
      {5, -1, "Update files command when not in prepare mode", {kAnna, kBert}},
      {6, 0, "", {kAnna, kBert}},
      {7, 0, "Duplicate unique index value", {kAnna, kBert}},
      {8, 0, "Duplicate unique index value", {kAnna, kBert}},
      {9, 1, "", {kAnna, {"BERT", "BERN", "C2"}}},
      {10, -1, "Enter data command with no window open", {kAnna, kBert}},
      {11, 1, "", {{"ANNA", "ROME", "C9"}, kBert}},
      {12, 1, "", {kAnna, kBert}},
  };
  z5::testing::test_enter_data_windows().unique[kCustomers] = 1u << df::index_number_of_field(kCustomers, kCode);
  for (const Case& c : cases) {
    SCOPED_TRACE("procedure " + std::to_string(c.procedure));
    ASSERT_NO_FATAL_FAILURE(reseed());
    platform::clear_message_box_log();
    calc::set_procedure_flag(c.flag != 1);
    ASSERT_NO_FATAL_FAILURE(run_procedure(c.procedure));
    EXPECT_EQ(stack_depth(), 0);
    EXPECT_EQ(calc::procedure_flag(), c.flag != 0);
    const std::string shown = platform::message_box_log().empty() ? std::string() : last_message();
    EXPECT_TRUE(shown.ends_with(c.message) && (shown.empty() || *c.message != 0)) << shown;
    std::vector<Stored> expected = c.stored;
    std::sort(expected.begin(), expected.end(), [](const Stored& a, const Stored& b) { return a.name < b.name; });
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(prepare_mode(), PrepareMode::kNone) << "the update or the stack's end lets the records go";
  }
}

}  // namespace
}  // namespace z5::proc

namespace z5::proc {
namespace {

// A data file that cannot grow any more: Insert and Update files go on storing until the
// file is full; the update that does not fit says so, reports nothing stored, keeps what was
// typed and leaves the file sound, holding every record reported stored.
TEST_F(EnterDataTest, AFullDataFileSaysSoAndKeepsWhatWasTyped) {
  ASSERT_NO_FATAL_FAILURE(open_with("  procedure 21\n"
                                    "    Insert\n"
                                    "    Calculate NAME := #1\n"
                                    "    Calculate CITY := \"ROME\"\n"
                                    "    Update files\n"));
  ASSERT_NO_FATAL_FAILURE(reseed());
  df::set_segment_growth_limit(df::data_file_header().segment_size[0]);
  int reported = 2;
  bool full = false;
  for (int n = 1; n <= 20000 && !full; ++n) {
    calc::special_variables_state().numbers[0] = n;
    platform::clear_message_box_log();
    ASSERT_NO_FATAL_FAILURE(run_procedure(1));
    if (calc::procedure_flag()) {
      ++reported;
      continue;
    }
    full = true;
    ASSERT_FALSE(platform::message_box_log().empty());
    EXPECT_EQ(last_message(), "The data files are full");
    EXPECT_EQ(std::atof(text(kName).c_str()), n) << "what was typed is kept: " << text(kName);
    EXPECT_EQ(text(z5::testing::shop::kCity), "ROME");
  }
  df::set_segment_growth_limit(524288);
  ASSERT_TRUE(full) << "the file never filled";
  EXPECT_EQ(static_cast<int>(stored().size()), reported);
  EXPECT_EQ(stack_depth(), 0);
}

}  // namespace
}  // namespace z5::proc
