// The data commands over a real data file: an application built from its description, a new
// data file opened by Open data files, records put in through fproc, and a plain model of the
// records that the finds and deletes must agree with.

#include "lang/proc/data_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/datafile/application_files.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/record_locks.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/support_state.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "builder/app_description.h"
#include "tests/support/datafile_checker.h"
#include "tests/lang/proc/data_file_fixture.h"
#include "tests/support/shop.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;
using test::compiled;
using test::line_of;

using z5::testing::shop::kBalance;
using z5::testing::shop::kCity;
using z5::testing::shop::kCustomers;
using z5::testing::shop::kName;

// The shop's customers with a code, and a second file.
const std::string kApplication = z5::testing::shop::description(
    "  field CODE character 6\n"
    "file NOTES 2\n"
    "  field TOPIC character 20 index key 10\n");

// Both numbers must agree with kApplication: CODE is added behind the shop's own customer fields,
// which makes it field 4, and NOTES is declared as file 2.
constexpr int kCode = 4;
constexpr int kNotes = 2;

class DataCommandsTest : public test::DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    // An ASSERT inside the helper leaves just the helper. This wrapper ends SetUp too, so no test
    // runs on an application that did not open.
    ASSERT_NO_FATAL_FAILURE(open_application_with_data_file(kApplication, "data.app"));
  }

  static bool flag() { return calc::procedure_flag(); }

  static void set_text(int file, int field, const std::string& text) { z5::testing::shop::put_text(file, field, text); }
  static std::string text_of(int file, int field) { return z5::testing::shop::text_of(file, field); }

  // Clears the record, fills it, marks the file as changed and stores it through fproc, bypassing
  // the commands under test. The file must be open for writing.
  void insert(const std::string& name, const std::string& city = "X") {
    ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
    set_text(kCustomers, kName, name);
    set_text(kCustomers, kCity, city);
    df::file_entry(kCustomers).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
    // The name joins the model after the insert has succeeded, since a failed ASSERT returns
    // earlier. Sorting keeps the model in index order, so it can be compared directly with a walk
    // through the file.
    model_.push_back(name);
    std::sort(model_.begin(), model_.end());
  }
  void insert_all() {
    // The names go in out of order, so a walk in order of insertion would not match the model
    // ANNA, BERT, CARL, DORA.
    for (const char* n : {"DORA", "ANNA", "CARL", "BERT"}) insert(n);
  }
  // Segment 0 in the current location means that the file has no current record.
  bool has_record(int file = kCustomers) { return df::file_entry(file).current.segment != 0; }
  std::string current_name() { return has_record() ? text_of(kCustomers, kName) : std::string("<none>"); }

  // Every name in index order, read through fproc.
  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    // fproc returns 0 as long as it delivers a record, and any other result ends the walk. The
    // walk uses the file's own record buffer, so a test that needs a certain record afterwards has
    // to find it again.
    for (int r = df::fproc(df::kRecordFirst, kCustomers, 2); r == 0; r = df::fproc(df::kRecordNext, kCustomers, 2)) {
      names.push_back(text_of(kCustomers, kName));
    }
    return names;
  }

  std::vector<std::string> model_;
};

// ---- Open data files ----

TEST(DataFileName, ExtensionRules) {
  // The name is put in upper case. A missing extension or one of four letters becomes ZD1, and
  // .zd3 and .xyz get 1 as their third character, while the two-letter .zd stays. The dot in the
  // directory work.d does not count as an extension, A.ZD1.BAK keeps both of its parts, and an
  // empty name stays empty.
  struct Case {
    const char* text;
    const char* name;
  } const cases[] = {
      {"shop", "SHOP.ZD1"},          {"shop.zd3", "SHOP.ZD1"},     {"shop.abcd", "SHOP.ZD1"},
      {"shop.zd", "SHOP.ZD"},        {"c:\\work.d\\shop", "C:\\WORK.D\\SHOP.ZD1"},
      {"/tmp/a.ZD1.bak", "/TMP/A.ZD1.BAK"}, {"shop.xyz", "SHOP.XY1"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(data_file_name_for_open(c.text), c.name) << c.text;
}

TEST_F(DataCommandsTest, OpenDataFilesOpensTheFirstSegmentOfANamedThird) {
  std::string third = data_path_;
  // The last character of the path is its segment digit. The file with 3 is not the one to open:
  // the name rules above turn the digit back into 1.
  third.back() = '3';
  run(line_of(165, third));
  EXPECT_TRUE(df::data_files_open()) << last_message();
  EXPECT_TRUE(platform::message_box_log().empty());
}

TEST_F(DataCommandsTest, OpenDataFilesThatFailsClosesAndClearsTheMainFile) {
  // Files are opened first, so that there is an open file and a main file for the failed command
  // to take away.
  open_shop();
  run(line_of(165, dir_.file("MISSING")));
  EXPECT_FALSE(df::data_files_open());
  EXPECT_EQ(df::main_file(), 0);
  EXPECT_EQ(last_message(), "Unable to open specified data files");
}

// ---- The Find family ----

TEST_F(DataCommandsTest, FindFamilyWalksTheIndexOfTheNamedField) {
  open_shop();
  insert_all();
  // Command 60 finds the first record and sets the file and index to walk. The 65, 61 and 66 that
  // follow (next, last, previous) name no field and rely on that target.
  run(line_of(60, {}, kCustomers, kName));
  ASSERT_TRUE(flag());
  std::vector<std::string> seen{current_name()};
  for (;;) {
    run(line_of(65));
    // The flag is the way the walk learns of its end: a next past DORA clears it, and the current
    // record goes with it.
    if (!flag()) break;
    seen.push_back(current_name());
  }
  EXPECT_EQ(seen, model_);
  // A failed Next leaves no current record.
  EXPECT_FALSE(has_record());
  // The target outlives the failed next, so last still knows its index although there is no
  // current record to start from.
  run(line_of(61));
  EXPECT_TRUE(flag());
  EXPECT_EQ(current_name(), model_.back());
  // Previous steps back from the record that last made current, which gives CARL, the one before
  // DORA.
  run(line_of(66));
  EXPECT_EQ(current_name(), model_[model_.size() - 2]);
  EXPECT_EQ(find_target(kCustomers).file, kCustomers);
  EXPECT_NE(find_target(kCustomers).index, 0);
}

TEST_F(DataCommandsTest, FindEvaluatesTheValueToFindOrTakesTheFieldsValue) {
  open_shop();
  insert_all();
  struct Case {
    const char* calculation;  // empty: the field's value as it stands
    const char* preset;
    bool exact;
    bool found;
    const char* name;
  } const cases[] = {
      {"\"CARL\"", "", true, true, "CARL"},
      {"\"ZED\"", "", true, false, "<none>"},
      {"", "BERT", true, true, "BERT"},
      {"\"BZ\"", "", false, true, "CARL"},  // without exact matching the next greater one
      {"\"BZ\"", "", true, false, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    // Each round starts without a current record, so a name found in the round before cannot pass
    // as this round's result. The preset goes in after the clearing, since it is meant to be the
    // value the find sees.
    df::clear_current_record(kCustomers);
    set_text(kCustomers, kName, c.preset);
    // An empty command text tells the find that there is no calculation and that the field's own
    // value counts.
    const std::string text = *c.calculation ? compiled(c.calculation) : std::string();
    run(line_of(62, text, kCustomers, kName, c.exact ? 1u : 0u));
    EXPECT_EQ(flag(), c.found);
    EXPECT_EQ(current_name(), c.name);
  }
}

TEST_F(DataCommandsTest, FindRefusals) {
  // This has to run before open_shop, while no main file is selected; afterwards the same command
  // would succeed.
  run(line_of(60, {}, kCustomers, kName));
  EXPECT_EQ(last_message(), "Data handling command with no main file selected");
  open_shop();
  insert_all();
  // CITY is a field of the main file but has no index, which is enough for the refusal.
  run(line_of(60, {}, kCustomers, kCity));
  EXPECT_EQ(last_message(), "Find/next command without an indexed field");
  // NOTES is neither the main file nor connected to it.
  run(line_of(60, {}, kNotes, 1));
  EXPECT_EQ(last_message(), "Find/next command without an indexed field");
  // Without a file and field in its parameter, 64 has nothing to search in, while 63 fails for
  // want of a window and 68 for a name that no file has.
  run(line_of(64));
  EXPECT_EQ(last_message(), "Calculated find command with no field specified");
  run(line_of(63));
  EXPECT_EQ(last_message(), "Prompted find command with no window open");
  run(line_of(68, "NOSUCHFILE"));
  EXPECT_EQ(last_message(), "Load connected records command with an invalid file name");
}

TEST_F(DataCommandsTest, SingleFileFindReadsOneFileByItsIndex) {
  open_shop();
  insert_all();
  run(line_of(64, compiled("\"ANNA\""), kCustomers, kName, 1));
  EXPECT_TRUE(flag());
  EXPECT_EQ(current_name(), "ANNA");
  // The exact search for AZ fails after ANNA was found. The earlier record must not stay current,
  // or a procedure that ignored the flag would go on working with ANNA.
  run(line_of(64, compiled("\"AZ\""), kCustomers, kName, 1));
  EXPECT_FALSE(flag());
  EXPECT_FALSE(has_record());
}

TEST_F(DataCommandsTest, FindsRecordCurrentRecordsForReversal) {
  open_shop();
  insert_all();
  // Inserting may leave a record current. Clearing it makes the first find start from nothing,
  // which the 0 in its reversal entry below depends on.
  df::clear_current_record(kCustomers);
  push_procedure_level(kFirstProcedureLevel, 0);
  // The commands write reversal entries when the level on top is reversible, so the mark has to be
  // set before the first find.
  top_procedure_level().reversible = true;
  run(line_of(62, compiled("\"CARL\""), kCustomers, kName, 1));
  // The place of CARL has to be copied while CARL is current; the next find moves on to DORA.
  const df::DataLocation carl = df::file_entry(kCustomers).current;
  run(line_of(62, compiled("\"DORA\""), kCustomers, kName, 1));
  run(line_of(120));
  // Each entry describes the state before its command: nothing before CARL, CARL before DORA, and
  // DORA before the clear. That is why CARL's place is looked for in the second entry and not in
  // the first. The finds are entered as kind 60 although the command was 62.
  const auto& records = top_procedure_level().reversal->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, 60);
  EXPECT_EQ(records[0].value_b, 0);  // no current record before the first find
  EXPECT_EQ(records[1].value_b, 1);
  const df::DataPointer pointer = df::encode_data_pointer(carl);
  ASSERT_EQ(records[1].data.size(), 8u);  // the place, then the record's sequence number
  // The compare covers the encoded place alone, as the sequence number that follows it is not
  // known to the test.
  EXPECT_TRUE(std::equal(pointer.begin(), pointer.end(), records[1].data.begin()));
  EXPECT_EQ(records[2].value_a, kCustomers);
  EXPECT_FALSE(has_record());
  // Undone last first: DORA, then CARL, then no record at all.
  top_procedure_level().reversal->undo();
  EXPECT_FALSE(has_record());
  EXPECT_TRUE(platform::message_box_log().empty());
}

TEST_F(DataCommandsTest, UndoingAClearGivesTheRecordBackFromItsFile) {
  open_shop();
  insert_all();
  run(line_of(62, compiled("\"CARL\""), kCustomers, kName, 1));
  ASSERT_EQ(current_name(), "CARL");
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  set_text(kCustomers, kName, "CHANGED");  // an unsaved edit is not what the undo brings back
  run(line_of(120));
  EXPECT_FALSE(has_record());
  // The entry holds the place of the record, not its contents, so undoing reads CARL again from
  // the data file and the edit made in memory is lost.
  top_procedure_level().reversal->undo();
  EXPECT_EQ(current_name(), "CARL");
}

// ---- Calculate ----

TEST_F(DataCommandsTest, CalculateCopiesSingleFieldsAndEvaluatesTheRest) {
  open_shop();
  // Field 0 means that there is no target, so the result goes nowhere and no message appears.
  run(line_of(1, compiled("7"), 0, 0));  // field 0: nothing, no error
  EXPECT_TRUE(platform::message_box_log().empty());
  set_text(kCustomers, kCity, "42.5");
  // The text 42.5 becomes a number with the two decimals of BALANCE and reads back as 42.50.
  run(line_of(1, compiled("CITY"), kCustomers, kBalance));  // text into a number: through text
  EXPECT_EQ(text_of(kCustomers, kBalance), "42.50");
  run(line_of(1, compiled("BALANCE * 2"), kCustomers, kBalance));
  EXPECT_EQ(text_of(kCustomers, kBalance), "85.00");
  // Going the other way, CODE receives the number as it is displayed, decimals included, and not a
  // shortened 85.
  run(line_of(1, compiled("BALANCE"), kCustomers, kCode));  // a number into a text
  EXPECT_EQ(text_of(kCustomers, kCode), "85.00");
  // Option 1: the target is the field that CITY names.
  set_text(kCustomers, kCity, "code");
  // With option 1 the parameter names the field that holds the target's name, not the target
  // itself. The lower-case "code" still finds CODE, and a name that no field has gives the error
  // below.
  run(line_of(1, compiled("\"ABC\""), kCustomers, kCity, 1));
  EXPECT_EQ(text_of(kCustomers, kCode), "ABC");
  set_text(kCustomers, kCity, "NOFIELD");
  run(line_of(1, compiled("\"ABC\""), kCustomers, kCity, 1));
  EXPECT_EQ(last_message(), "Calculation error: unable to find the FLD function field name");
}

TEST_F(DataCommandsTest, CalculateInABlockRecordsTheOldValue) {
  open_shop();
  set_text(kCustomers, kCode, "OLD");
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  // The old value has to be saved before the assignment, so the entry is made by the same command
  // that overwrites OLD.
  run(line_of(1, compiled("\"NEW\""), kCustomers, kCode));
  const auto& records = top_procedure_level().reversal->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 1);
  EXPECT_EQ(records[0].value_a, kCustomers);
  // The field number and the mark share one value: undo has to take the mark off to get field 4,
  // and learns from it that the data is in stored form.
  EXPECT_EQ(records[0].value_b, kCode | kStoredValueMark);  // the stored value, not its text
  EXPECT_EQ(text_of(kCustomers, kCode), "NEW");
  top_procedure_level().reversal->undo();
  EXPECT_EQ(text_of(kCustomers, kCode), "OLD");
}

TEST_F(DataCommandsTest, CalculateInABlockGivesBackEveryDigitOfANumber) {
  open_shop();
  set_text(kCustomers, kBalance, "1234567.89");
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  // The number has nine digits, so an undo that went through a shortened or rounded text would not
  // bring back 1234567.89.
  run(line_of(1, compiled("0"), kCustomers, kBalance));
  EXPECT_EQ(text_of(kCustomers, kBalance), "0.00");
  top_procedure_level().reversal->undo();
  EXPECT_EQ(text_of(kCustomers, kBalance), "1234567.89");
}

// ---- Delete ----

TEST_F(DataCommandsTest, DeleteWithConfirmationDeletesOnlyOnYes) {
  open_shop();
  insert_all();
  run(line_of(62, compiled("\"BERT\""), kCustomers, kName, 1));
  ASSERT_TRUE(flag());
  // The answer must be queued before the command runs, because the message box takes it while the
  // command is still at work. Escape counts as no: the flag is cleared and the record stays.
  platform::queue_message_box_answer(platform::MessageBoxAnswer::press_escape());
  run(line_of(100));
  EXPECT_FALSE(flag());
  EXPECT_EQ(last_message(), "Delete current record. Are you sure ?");
  EXPECT_EQ(stored_names(), model_);

  // BERT has to be found again because stored_names walked the index in between.
  run(line_of(62, compiled("\"BERT\""), kCustomers, kName, 1));
  platform::queue_message_box_answer(platform::MessageBoxAnswer::press_enter());
  // The command's own text replaces the standard question. Enter accepts, and the flag then
  // reports the deletion.
  run(line_of(100, "Really?"));
  EXPECT_TRUE(flag());
  EXPECT_EQ(last_message(), "Really?");
  model_.erase(std::find(model_.begin(), model_.end(), "BERT"));
  EXPECT_EQ(stored_names(), model_);

  run(line_of(62, compiled("\"ANNA\""), kCustomers, kName, 1));
  // Command 101 deletes without asking, so the number of boxes shown must not grow.
  const std::size_t shown = platform::message_box_log().size();
  run(line_of(101));
  EXPECT_TRUE(flag());
  EXPECT_EQ(platform::message_box_log().size(), shown);
  // ANNA is the first name of the sorted model, so the first entry is the one to take out.
  model_.erase(model_.begin());
  EXPECT_EQ(stored_names(), model_);
}

TEST_F(DataCommandsTest, DeleteWithoutCurrentRecordOrReadWriteFile) {
  open_shop();
  insert_all();
  df::clear_current_record(kCustomers);
  // With no current record there is nothing to delete: the flag is cleared and the stored records
  // stay as they were.
  run(line_of(101));
  EXPECT_FALSE(flag());
  EXPECT_EQ(stored_names(), model_);
  // Command 162 makes the named file read-only. Deleting is then refused with a message, unlike
  // the missing record above, which just clears the flag.
  run(line_of(162, "CUSTOMERS"));
  EXPECT_TRUE(flag());
  EXPECT_EQ(df::file_entry(kCustomers).mode, df::kModeReadOnly);
  run(line_of(101));
  EXPECT_EQ(last_message(), "Delete command without a read/write file");
}

// ---- Clear ----

TEST_F(DataCommandsTest, ClearCommandsEndTheWorkOnTheirFiles) {
  open_shop();
  insert_all();
  // Makes CARL the current customer again before each clear, as a clear of an empty record would
  // prove nothing. A failed ASSERT in here leaves the lambda and not the test.
  auto load_both = [&] {
    run(line_of(62, compiled("\"CARL\""), kCustomers, kName, 1));
    ASSERT_TRUE(has_record());
  };
  load_both();
  run(line_of(120));
  EXPECT_FALSE(has_record());
  load_both();
  run(line_of(122));
  EXPECT_FALSE(has_record());
  load_both();
  // The names are a list split at commas, and CUSTOMERS is cleared although it stands second.
  run(line_of(123, "NOTES,CUSTOMERS"));
  EXPECT_FALSE(has_record());
  run(line_of(123, "CUSTOMERS,BAD"));
  EXPECT_EQ(last_message(), "Clear selected files command with an invalid file name");
  // The clears empty the records in memory; what is stored in the data file must be untouched.
  EXPECT_EQ(stored_names(), model_);
}

TEST_F(DataCommandsTest, ClearRangeOfFields) {
  open_shop();
  auto& numbers = calc::special_variables_state().numbers;
  // Variable #n is at index n - 1, so each one starts with its own number as its value and a
  // cleared one stands out as 0.
  for (int n = 1; n <= 8; ++n) numbers[static_cast<std::size_t>(n - 1)] = n;
  CommandLine range = line_of(124, std::string("\x05\x64", 2), 100, 3);  // #3 to #5 (second: 100 * 256 + 5)
  // line_of builds the word without the second-number form. Without this new word the two text
  // bytes would not be read as the end of the range.
  range.command_word = CommandLine::make_word(124, kSecondNumberForm);
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  run(range);
  // The range includes both of its ends: #3 and #5 are cleared while their neighbours #2 and #6
  // keep their values.
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 0);
  EXPECT_EQ(numbers[4], 0);
  EXPECT_EQ(numbers[5], 6);
  const auto& records = top_procedure_level().reversal->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 124);
  EXPECT_EQ(records[0].value_a, 3);
  EXPECT_EQ(records[0].value_b, 5);
  // Three numbers of 8 bytes each, so one entry is enough to undo the whole range.
  EXPECT_EQ(records[0].data.size(), 24u);

  set_text(kCustomers, kCity, "HERE");
  set_text(kCustomers, kBalance, "12");
  // The bytes 03 01 mean field 3 of file 1, so the range runs from CITY to BALANCE within the
  // customers.
  CommandLine fields = line_of(124, std::string("\x03\x01", 2), kCustomers, kCity);
  fields.command_word = CommandLine::make_word(124, kSecondNumberForm);
  run(fields);
  EXPECT_EQ(text_of(kCustomers, kCity), "");
  EXPECT_EQ(text_of(kCustomers, kBalance), "0.00");  // the empty value of a number

  // The bytes 01 02 mean field 1 of file 2, which is NOTES. A range cannot run from one file into
  // another, so this is refused.
  CommandLine mixed = line_of(124, std::string("\x01\x02", 2), kCustomers, kCity);
  mixed.command_word = CommandLine::make_word(124, kSecondNumberForm);
  run(mixed);
  // The text is searched for behind a line break because the message box holds more text in front
  // of it.
  EXPECT_NE(last_message().find("\nClear fields command with fields in different files"), std::string::npos);
}

// ---- Set main file and the file modes ----

TEST_F(DataCommandsTest, SetMainFileWithoutDataFileAsksForOneAndRunsAgain) {
  const std::vector<CommandLine> lines = {line_of(145), line_of(160, "CUSTOMERS")};
  const ProcedureBody body = ProcedureBody::from_lines(lines);
  push_procedure_level(kFirstProcedureLevel, 0);
  const std::uint16_t second = body.offset_after(1);
  top_procedure_level().next_line = body.offset_after(second);
  CommandLine line = *body.line_at(second);
  run_file_command(line, &body, second);
  // The command sets the level back to its own line before the dialog goes on top, so it runs once
  // more when the dialog has ended. The main file is not set until then.
  EXPECT_EQ(procedure_level(1).next_line, second);
  ASSERT_EQ(stack_depth(), 2);
  EXPECT_EQ(top_procedure_level().number, kDataFileDialogCommand);
  EXPECT_EQ(df::main_file(), 0);
}

// A dialog that comes back without a data file does not send the line round again for ever.
TEST_F(DataCommandsTest, SetMainFileGivesUpWhenTheDialogOpenedNoDataFile) {
  const std::vector<CommandLine> lines = {line_of(145), line_of(160, "CUSTOMERS")};
  const ProcedureBody body = ProcedureBody::from_lines(lines);
  push_procedure_level(kFirstProcedureLevel, 0);
  const std::uint16_t second = body.offset_after(1);
  CommandLine line = *body.line_at(second);
  run_file_command(line, &body, second);
  ASSERT_EQ(stack_depth(), 2);
  drop_top_level();  // the runner takes the dialog's level off; no data file was opened
  ASSERT_EQ(stack_depth(), 1);
  // The same line runs a second time and still finds no data file. It has to give the message now;
  // another dialog would send the procedure round in a loop.
  run_file_command(line, &body, second);
  EXPECT_NE(last_message().find("No data files have been selected"), std::string::npos) << last_message();
  // The test accepts both outcomes for the calling level, ended by the error or still there. What
  // counts is that no dialog was added.
  EXPECT_LE(stack_depth(), 1);
  EXPECT_EQ(df::main_file(), 0);
}

TEST_F(DataCommandsTest, SetMainFileAndFileModeRefusals) {
  open_shop();
  struct Case {
    int command;
    const char* text;
    const char* message;
  } const cases[] = {
      {160, "", "Set main file command with no valid file name"},
      {160, "customers", "Set main file command with no valid file name"},
      {161, "CUSTOMERS,NOPE", "Set file mode command with an invalid file name"},
      {163, "CUSTOMERS", "The main file cannot be a closed or memory-only file"},
      {164, "NOTES, CUSTOMERS", "The main file cannot be a closed or memory-only file"},
  };
  for (const Case& c : cases) {
    platform::clear_message_box_log();
    run(line_of(c.command, c.text));
    EXPECT_EQ(last_message(), c.message) << c.command << " " << c.text;
  }
  // A list is worked through from left to right and is not taken back on an error, so NOTES stays
  // closed although CUSTOMERS was refused.
  EXPECT_EQ(df::file_entry(kNotes).mode, df::kModeClosed);  // done before the main file refused
  run(line_of(160, "NOTES"));
  EXPECT_EQ(last_message(), "The main file cannot be a closed or memory-only file");
  // NOTES must be opened by 161 first, because a closed file was just refused as main file.
  run(line_of(161, "NOTES"));
  EXPECT_TRUE(flag());
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  run(line_of(160, "NOTES"));
  EXPECT_EQ(df::main_file(), kNotes);
  ASSERT_EQ(top_procedure_level().reversal->records().size(), 1u);
  EXPECT_EQ(top_procedure_level().reversal->records()[0].kind, 160);
  // The entry keeps the main file that was replaced. That is still CUSTOMERS, since the refused
  // commands above did not change it.
  EXPECT_EQ(top_procedure_level().reversal->records()[0].value_a, kCustomers);
}

TEST_F(DataCommandsTest, FileModesChangedInABlockComeBackLastFirst) {
  open_shop();
  // The starting mode of NOTES is read before the changes, so the test does not depend on what the
  // fixture chose.
  const int notes_mode = df::file_entry(kNotes).mode;
  push_procedure_level(kFirstProcedureLevel, 0);
  top_procedure_level().reversible = true;
  run(line_of(162, "CUSTOMERS"));
  run(line_of(164, "NOTES"));
  // NOTES changes twice, to closed and then to memory-only. Undone last first it goes back through
  // closed to its first mode; in the opposite order it would end as closed.
  run(line_of(163, "NOTES"));
  EXPECT_TRUE(flag());
  EXPECT_EQ(df::file_entry(kCustomers).mode, df::kModeReadOnly);
  EXPECT_EQ(df::file_entry(kNotes).mode, df::kModeMemoryOnly);
  ASSERT_EQ(top_procedure_level().reversal->records().size(), 3u);
  top_procedure_level().reversal->undo();
  EXPECT_EQ(df::file_entry(kCustomers).mode, df::kModeReadWrite);
  EXPECT_EQ(df::file_entry(kNotes).mode, notes_mode);
  // The main file still takes records after its mode came back.
  insert("EMMA");
  EXPECT_EQ(stored_names(), std::vector<std::string>{"EMMA"});
}

TEST_F(DataCommandsTest, PromptForDataFilesPushesTheDialogAsANestedRun) {
  push_procedure_level(kFirstProcedureLevel, 0);
  run(line_of(166));
  // One level was there before. The command adds two: level 2, which is reversible and becomes the
  // base of the nested run, and the dialog's level on top of it. The run base of 2 keeps the
  // procedure below it out of the nested run.
  ASSERT_EQ(stack_depth(), 3);
  EXPECT_EQ(procedure_level(2).number, 5053);
  EXPECT_TRUE(procedure_level(2).reversible);
  EXPECT_EQ(run_base(), 2);
  EXPECT_EQ(top_procedure_level().number, kPromptDataFilesCommand);
}

}  // namespace
}  // namespace z5::proc
