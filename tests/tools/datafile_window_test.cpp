// "Examine Data File" in the running program: the window lists the files of the open data file
// with their statistics, and its menu's free-block check mends the free-block accounting and
// tells the count the checker finds in the file afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "lang/calc/services.h"
#include "lang/calc/working_value.h"
#include "platform/os/sound.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/msgbox.h"
#include "reports/report_records.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tools/datafile_window.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;
namespace sp = z5::support;

// Two files, of which GOODS has a second, long field so that its records differ in length. Tests
// that need other files or a connection write their own application text.
std::string application_using(const std::string& data_file) {
  return "file GOODS 1\n"
    "  field CODE character 12 index\n"
    "  field NOTE long-character 3000\n"
    "file EMPTY 2\n"
    "  field LABEL character 16 index\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Open data files \"" + data_file + "\"\n";
}

// Stores a GOODS record with both fields. The order matters: clear the record, store under the
// lock, unlock, mark the file as changed, then insert into all indexes.
void insert_goods(int n) {
  df::clear_current_record(1);
  df::FileControlBlock* cb = df::lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  const std::string code = "G" + std::to_string(n);
  // The length depends on n alone, so a later test can work it out again: n = 0 gives an empty
  // note, 17 gives 697 characters and 18 wraps round to 38.
  const std::string note(static_cast<std::size_t>(n * 41 % 700), 'x');
  df::store_record_field(*cb, 1, std::vector<std::uint8_t>(code.begin(), code.end()));
  df::store_record_field(*cb, 2, std::vector<std::uint8_t>(note.begin(), note.end()));
  df::unlock_file_control_block(1);
  df::file_entry(1).changed = true;
  ASSERT_EQ(df::fproc(df::kRecordInsert, 1, df::kAllIndexes), df::kRecordDone);
}

// Copies the lines of the list, which is item 1 in each of the windows this is used on. The copy
// does not follow later changes, so the steps call it again after every action.
std::vector<std::string> list_lines(pf::WindowHandle window) {
  std::vector<std::string> out;
  const pf::WindowHandle list = pf::get_dlg_item(window, 1);
  const auto n = pf::send_message(list, pf::LB_GETCOUNT, 0, 0);
  for (int k = 0; k < n; ++k) out.push_back(pf::list_box_text(list, k));
  return out;
}

// The header is given a wrong free count on purpose. The count the program tells is kept and
// compared, after the run, with the one the checker works out from the file itself.
TEST_F(StartupTest, ExamineDataFileListsTheFilesAndItsFreeBlockCheckTellsTheFreeBlocks) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  pf::WindowHandle window = 0;
  std::string told;
  std::vector<std::function<void()>> steps;
  steps.push_back([] {
    ASSERT_TRUE(df::data_files_open());
    for (int n = 0; n < 40; ++n) insert_goods(n);
    // Records deleted again leave free room behind; a header whose free count went wrong is
    // what the check puts right.
    df::clear_current_record(1);
    // First makes a record current and Delete then removes it, so 39 of the 40 records are left.
    ASSERT_EQ(df::fproc(df::kRecordFirst, 1, 2), df::kRecordDone);
    ASSERT_EQ(df::fproc(df::kRecordDelete, 1, df::kAllIndexes), df::kRecordDone);
    // Only the count is changed, by 5, and not the free blocks themselves. Writing the header puts
    // the wrong count on disk as well, so a check that merely repeated the header would tell 5 too
    // many.
    df::data_file_header().free_count += 5;
    df::write_data_file_header();
  });
  steps.push_back([] { dispatcher_hooks().route_menu_command(1400, 0, false); });
  steps.push_back([&] {
    const int s = find_window_slot(1400, static_cast<std::uint16_t>(-136));
    // The last message shown is added to the failure text, as it may tell why the window did not
    // open.
    ASSERT_NE(s, 0) << "the window opened; shown: " << (shown().empty() ? std::string() : shown().back());
    window = window_table()[s].window;
    EXPECT_EQ(pf::get_window_text(window), "Data file STOCK");
    EXPECT_EQ(pf::get_window_text(pf::get_dlg_item(window, 850)),
              " NAME            FIELDS   RECORDS   AVG LEN   MAX LEN   BLOCKS");
    const auto lines = list_lines(window);
    // EMPTY never stored anything, so the data file holds no file of that name.
    ASSERT_EQ(lines.size(), 1u);
    // The numbers end under their headings.
    EXPECT_EQ(lines[0].substr(0, 32), " GOODS              2         39");
    pf::clear_message_box_log();
    // No answer is queued for the question this brings up. The second message in the next step
    // shows that the check went ahead.
    dispatcher_hooks().route_menu_command(3401, 0, false);
  });
  steps.push_back([&] {
    const auto s = shown();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "Check the free blocks (it may take a long time) ?");
    // Kept for after the run, when the checker can read the finished file.
    told = s[1];
    EXPECT_EQ(list_lines(window).size(), 1u);
  });
  run_steps(std::move(steps), application_using(data));
  const auto report = z5::testing::check_datafile(data);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(told, "Checking complete. There are " + std::to_string(report.free_count) + " free blocks");
}

// The same steps as insert_goods for any file number, but storing field 1 alone. The values must
// suit the first field of that file.
void insert_into(int file, const std::string& value) {
  df::clear_current_record(file);
  df::FileControlBlock* cb = df::lock_file_control_block(file, false);
  ASSERT_NE(cb, nullptr);
  df::store_record_field(*cb, 1, std::vector<std::uint8_t>(value.begin(), value.end()));
  df::unlock_file_control_block(file);
  df::file_entry(file).changed = true;
  ASSERT_EQ(df::fproc(df::kRecordInsert, file, df::kAllIndexes), df::kRecordDone);
}

// Walks index 2 of the file to its end. A damaged index or a failing call stops the walk early and
// gives a lower count, not an error of its own.
int count_through_index(int file) {
  int n = 0;
  df::clear_current_record(file);
  for (int r = df::fproc(df::kRecordFirst, file, 2); r == df::kRecordDone; r = df::fproc(df::kRecordNext, file, 2)) ++n;
  return n;
}

// LB_SETSEL adds the line to the choice and leaves lines chosen earlier as they are, so several
// calls choose several files.
void select_line(pf::WindowHandle window, int line) {
  pf::send_message(pf::get_dlg_item(window, 1), pf::LB_SETSEL, 1, line);
}
void press_delete(pf::WindowHandle window) { pf::click(pf::get_dlg_item(window, 21), {10, 5}); }

// PARTS connects to GOODS, and KEEP stands apart. The test tries GOODS alone, then both with No,
// then both with Yes, and counts the list lines after each try. The choice made in one step
// carries over into the next.
TEST_F(StartupTest, DeletingDataTakesConnectedFilesOnlyTogetherAndLeavesTheOtherFilesWhole) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  const std::string app =
      "file GOODS 1\n"
      "  field CODE character 12 index\n"
      "  field NOTE long-character 3000\n"
      "file PARTS 2\n"
      "  field PART character 12 index\n"
      "  connect GOODS\n"
      "file KEEP 3\n"
      "  field LABEL character 16 index\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Open data files \"" + data + "\"\n";
  pf::WindowHandle window = 0;
  std::vector<std::function<void()>> steps;
  steps.push_back([] {
    // Each file gets records because a file that stored nothing is not listed. The different
    // numbers, 40, 10 and 30, make a mix-up between the files visible in the counts.
    for (int n = 0; n < 40; ++n) insert_goods(n);
    for (int n = 0; n < 10; ++n) insert_into(2, "P" + std::to_string(n));
    for (int n = 0; n < 30; ++n) insert_into(3, "K" + std::to_string(n));
    dispatcher_hooks().route_menu_command(1400, 0, false);
  });
  steps.push_back([&] {
    const int s = find_window_slot(1400, 0);
    ASSERT_NE(s, 0);
    window = window_table()[s].window;
    const auto lines = list_lines(window);
    // The list is in name order: GOODS, KEEP, PARTS. The line numbers chosen below depend on it.
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[0].substr(0, 6), " GOODS");
    ASSERT_EQ(lines[2].substr(0, 6), " PARTS");
    pf::clear_message_box_log();
    // GOODS alone: PARTS connects to it.
    select_line(window, 0);
    press_delete(window);
  });
  steps.push_back([&] {
    EXPECT_EQ(shown(), std::vector<std::string>{"GOODS is a connected file for PARTS so they must both be deleted"});
    EXPECT_EQ(list_lines(window).size(), 3u) << "nothing deleted";
    pf::clear_message_box_log();
    // Both, but No to the question.
    select_line(window, 2);
    press_delete(window);
  });
  steps.push_back([&] {
    EXPECT_EQ(shown(), std::vector<std::string>{"Delete the data for 2 file(s)\nAre you sure ?"});
    EXPECT_EQ(list_lines(window).size(), 3u) << "nothing deleted after No";
    pf::clear_message_box_log();
    // The program's own question box: button 1 is YES.
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));
    // Both lines are still chosen after the No, so pressing the button again is enough.
    press_delete(window);
  });
  steps.push_back([&] {
    const auto lines = list_lines(window);
    ASSERT_EQ(lines.size(), 1u) << (shown().empty() ? std::string() : shown().back());
    EXPECT_EQ(lines[0].substr(0, 5), " KEEP");
    // Posted and not sent, so the window closes after this step has returned. The records are
    // counted in the next step for that reason.
    pf::post_message(window, pf::WM_CLOSE, 0, 0);
  });
  steps.push_back([&] {
    // Bound again by name: KEEP's records are all there, GOODS and PARTS start empty.
    EXPECT_EQ(count_through_index(3), 30);
    EXPECT_EQ(count_through_index(1), 0);
    EXPECT_EQ(count_through_index(2), 0);
    // An insert after the deletion shows that GOODS can be used again and is not merely empty.
    insert_goods(7);
    EXPECT_EQ(count_through_index(1), 1);
  });
  run_steps(std::move(steps), app);
  // Both options are on in this test alone: besides the records behind the indexes, every block
  // must be accounted for, including those the deleted files gave up.
  z5::testing::DataFileCheckOptions o;
  o.check_index_records = true;
  o.require_every_block_claimed = true;
  const auto report = z5::testing::check_datafile(data, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

// The first entry of the index's root: scrambled, the index no longer finds its records.
void scramble_index_root(int file, int index) {
  df::FileControlBlock* cb = df::lock_file_control_block(file, false);
  ASSERT_NE(cb, nullptr);
  // A copy of the location, taken under the lock, because the block is fetched after the control
  // block has been unlocked.
  const df::DataLocation root = cb->index(index).root;
  df::unlock_file_control_block(file);
  int buffer = 0;
  auto b = support::get_block(root.segment, static_cast<std::int32_t>(root.block), buffer);
  // Overwrites the first twelve bytes with the letters from Z down to O.
  for (int k = 0; k < 12; ++k) b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>('Z' - k);
  // The block is marked as changed before the flush, as otherwise the spoiled bytes might stay in
  // the buffer and not reach the file.
  support::mark_block_dirty(buffer);
  support::flush_all_blocks();
}

// Puts the code into the empty record and looks it up through index 2. When it returns true, the
// record found is the current one and its other fields can be read, as the reorganizing test does.
bool find_code(const std::string& code) {
  df::clear_current_record(1);
  df::FileControlBlock* cb = df::lock_file_control_block(1, false);
  df::store_record_field(*cb, 1, std::vector<std::uint8_t>(code.begin(), code.end()));
  df::unlock_file_control_block(1);
  return df::fproc(df::kRecordFind, 1, 2) == df::kRecordDone;
}

// The index of GOODS is spoiled before the check window opens. The test then tries OK with nothing
// chosen, reindexes GOODS alone and looks records up again; EMPTY must come through unchanged.
TEST_F(StartupTest, CheckDataFileReindexesTheChosenFilesAndTellsWhatItFound) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  pf::WindowHandle window = 0;
  std::vector<std::function<void()>> steps;
  steps.push_back([] {
    for (int n = 0; n < 60; ++n) insert_goods(n);
    // Despite its name EMPTY gets five records here, so that it is listed and there is a second
    // file to leave out.
    for (int n = 0; n < 5; ++n) insert_into(2, "E" + std::to_string(n));
    scramble_index_root(1, 2);
    dispatcher_hooks().route_menu_command(1250, 0, false);
  });
  steps.push_back([&] {
    const int s = find_window_slot(1250, 0);
    ASSERT_NE(s, 0);
    window = window_table()[s].window;
    EXPECT_EQ(pf::get_window_text(window), "Check data file STOCK");
    EXPECT_EQ(pf::is_dlg_button_checked(window, 30), 1) << "Reorganize is the first choice";
    pf::click(pf::get_dlg_item(window, 32), {5, 5});
    // The three spaces in front are the place of the star that marks a file in need of
    // reorganizing. Neither file is marked: a damaged index does not count as a changed format.
    EXPECT_EQ(list_lines(window), (std::vector<std::string>{"   EMPTY", "   GOODS"}));
    pf::clear_message_box_log();
    // Nothing chosen and no free-block check: nothing to do.
    pf::click(pf::get_dlg_item(window, 41), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(shown(), std::vector<std::string>{"No files selected"});
    // The refusal must leave the window as it was, with the choice made before it, so the next
    // step only has to choose a line.
    EXPECT_EQ(pf::is_dlg_button_checked(window, 32), 1) << "Reindex is the choice";
    EXPECT_EQ(pf::is_dlg_button_checked(window, 30), 0);
    pf::clear_message_box_log();
    select_line(window, 1);
    pf::click(pf::get_dlg_item(window, 40), {5, 5});
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));
    pf::click(pf::get_dlg_item(window, 41), {10, 5});
  });
  steps.push_back([&] {
    // All 60 records come back and none are lost, since the damage was to the index and not to the
    // data.
    EXPECT_EQ(shown(), (std::vector<std::string>{
                           "Reindex 1 file(s). This may take a long time. Only continue if you have a copy of the data. "
                           "Continue ?",
                           "60 records indexed. 0 records that could not be read were deleted and 0 damaged blocks "
                           "passed over"}));
    pf::click(pf::get_dlg_item(window, 42), {10, 5});
  });
  steps.push_back([] {
    EXPECT_EQ(find_window_slot(1250, 0), 0) << "Cancel closed the window";
    // The first record, one from the middle and the last one. Looking up single codes tests the
    // way down from the root, while the count after it tests the walk along the index.
    for (const int n : {0, 17, 59}) EXPECT_TRUE(find_code("G" + std::to_string(n))) << n;
    EXPECT_EQ(count_through_index(1), 60);
    EXPECT_EQ(count_through_index(2), 5);
  });
  run_steps(std::move(steps), application_using(data));
  z5::testing::DataFileCheckOptions o;
  // Makes the checker compare the indexes with the records, which is what the reindex had to put
  // right.
  o.check_index_records = true;
  const auto report = z5::testing::check_datafile(data, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

// No window or data file is needed here; the sharing is plain arithmetic on the totals.
TEST(DataFileRecordBlockShares, AreInProportionToTheDataTotalsAndAddUp) {
  // The blocks to share out, the data total of each file and the shares expected, in the same
  // order. For 7 blocks and totals of 300 and 100 the exact shares are 5.25 and 1.75; the first is
  // cut to 5 and the last file takes the remaining 2. A file without data gets nothing, and with
  // no data at all no block is given out. With 10 blocks for three totals of 1 the first two get 1
  // each and the last gets 8.
  struct Case {
    std::uint32_t blocks;
    std::vector<std::uint32_t> totals;
    std::vector<std::uint32_t> shares;
  } const cases[] = {
      {7, {300, 100}, {5, 2}},
      {7, {100, 300}, {1, 6}},
      {7, {0, 0}, {0, 0}},
      {0, {300, 100}, {0, 0}},
      {3, {0, 50, 0}, {0, 3, 0}},
      {10, {1, 1, 1}, {1, 1, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z5::tools::share_record_blocks(c.blocks, c.totals), c.shares) << c.blocks;
  }
}


// The printed list of files: under the listing's heading, every list line as the window shows
// it, then the totals of the data file's blocks.
TEST_F(StartupTest, PrintFileListPrintsEveryFileAndTheDataFilesBlockTotals) {
  const std::string data = home.file("STOCK.ZD1");
  const std::string print_file = home.file("LIST.PRN");
  z5::testing::write_empty_data_file(data);
  const std::string app =
      "file GOODS 1\n"
      "  field CODE character 12 index\n"
      "  field NOTE long-character 3000\n"
      "file KEEP 3\n"
      "  field LABEL character 16 index\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Open data files \"" + data + "\"\n";
  std::vector<std::string> window_lines;
  std::vector<std::function<void()>> steps;
  steps.push_back([&] {
    for (int n = 0; n < 40; ++n) insert_goods(n);
    for (int n = 0; n < 30; ++n) insert_into(3, "K" + std::to_string(n));
    dispatcher_hooks().route_menu_command(1400, 0, false);
  });
  steps.push_back([&] {
    const int s = find_window_slot(1400, static_cast<std::uint16_t>(-136));
    ASSERT_NE(s, 0);
    // Taken before printing, so the printed lines are compared with what the window showed at that
    // moment.
    window_lines = list_lines(window_table()[s].window);
    // The slot must be open, and the page size and destination set, before the print command is
    // sent, as the listing goes out through them.
    ASSERT_TRUE(sp::open_file_slot(sp::kOutputSlot, print_file, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite));
    z5::reports::report_globals().file_page_size = z5::reports::TextPageSize::make(66, false, 80);
    z5::calc::report_services().set_report_destination(z5::calc::kDestinationFile);
    dispatcher_hooks().route_menu_command(3403, 0, false);
  });
  // Closed in a step after the command, so the listing is finished first; the test then reads the
  // file from disk.
  steps.push_back([] { sp::close_file_slot(sp::kOutputSlot); });
  run_steps(std::move(steps), app);
  ASSERT_EQ(window_lines.size(), 2u);

  std::vector<std::string> out;
  {
    // Read as binary so that the carriage returns are still there on every platform; they are
    // taken off below.
    std::ifstream in(print_file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
  }
  // Three lines of margin, the heading of five lines, then the listing.
  ASSERT_GE(out.size(), 15u);
  // Only the beginning is compared, because the date that follows changes from run to run.
  EXPECT_EQ(out[4].rfind("DATA FILE STOCK AS AT ", 0), 0u) << out[4];
  EXPECT_EQ(out[6], " NAME            FIELDS   RECORDS   AVG LEN   MAX LEN   BLOCKS");
  EXPECT_EQ(out[8], window_lines[0]);
  EXPECT_EQ(out[9], window_lines[1]);
  EXPECT_EQ(out[10], "");
  EXPECT_EQ(out[11], "");
  const auto report = z5::testing::check_datafile(data);
  ASSERT_TRUE(report.ok()) << report.text();
  // The block count is the last column, so the text after the last space is the number: a line
  // ending in two spaces and 12 gives 12.
  const auto blocks_of = [](const std::string& line) { return std::stoll(line.substr(line.find_last_of(' ') + 1)); };
  const std::int64_t on_disk = static_cast<std::int64_t>(std::filesystem::file_size(data) / 512);
  struct Total {
    std::string label;
    std::int64_t value;
  };
  const std::vector<Total> totals = {
      {"Total disk blocks within data files = ", on_disk},
      // The header, the directory and one more of the data file's own, and each file's blocks.
      {"Total disk blocks in use            = ", 3 + blocks_of(window_lines[0]) + blocks_of(window_lines[1])},
      {"Total disk blocks available         = ", report.free_count},
  };
  for (std::size_t k = 0; k < totals.size(); ++k) {
    SCOPED_TRACE(totals[k].label);
    std::string expected = totals[k].label + std::to_string(totals[k].value);
    if (k == 0) expected += "  (a disk block is 512 bytes)";
    EXPECT_EQ(out[12 + k], expected);
  }
}


// Renaming goes through the chosen files in slot order, whatever the list order; an empty name
// or one another file has is refused and the dialog stays on the file; the renamed data then
// belongs to the file format of its new name.
TEST_F(StartupTest, RenameDataVisitsTheChosenFilesInSlotOrderAndTheDataFollowsItsNewName) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  const std::string app =
      "file GOODS 1\n"
      "  field CODE character 12 index\n"
      "  field NOTE long-character 3000\n"
      "file PARTS 2\n"
      "  field PART character 12 index\n"
      "file KEEP 3\n"
      "  field PART character 12 index\n"
      "file ARCHIVE 4\n"
      "  field PART character 12 index\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Open data files \"" + data + "\"\n";
  pf::WindowHandle window = 0;
  pf::WindowHandle dialog = 0;
  int beeps = 0;
  // Fills in the name and presses the given button, 41 for Ok. The result is looked at in the step
  // after it.
  const auto type_and_press = [&](const std::string& name, int button) {
    pf::set_window_text(pf::get_dlg_item(dialog, 1), name);
    pf::click(pf::get_dlg_item(dialog, button), {10, 5});
  };
  // Reads the prompt anew at each call, since the same dialog changes its text when it moves on to
  // the next file.
  const auto prompt = [&] { return pf::get_window_text(pf::get_dlg_item(dialog, 901)); };
  std::vector<std::function<void()>> steps;
  steps.push_back([] {
    // Stored in this order, so GOODS has slot 1, PARTS 2 and KEEP 3.
    for (int n = 0; n < 5; ++n) insert_goods(n);
    for (int n = 0; n < 10; ++n) insert_into(2, "P" + std::to_string(n));
    for (int n = 0; n < 30; ++n) insert_into(3, "K" + std::to_string(n));
    dispatcher_hooks().route_menu_command(1400, 0, false);
  });
  steps.push_back([&] {
    const int s = find_window_slot(1400, static_cast<std::uint16_t>(-136));
    ASSERT_NE(s, 0);
    window = window_table()[s].window;
    const auto lines = list_lines(window);
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[1].substr(0, 5), " KEEP");
    ASSERT_EQ(lines[2].substr(0, 6), " PARTS");
    // Nothing chosen: a beep, and no dialog.
    beeps = z5::platform::beep_count();
    pf::click(pf::get_dlg_item(window, 20), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(find_window_slot(1410, 0), 0);
    EXPECT_EQ(z5::platform::beep_count(), beeps + 1);
    select_line(window, 1);
    select_line(window, 2);
    pf::click(pf::get_dlg_item(window, 20), {10, 5});
  });
  steps.push_back([&] {
    const int s = find_window_slot(1410, 0);
    ASSERT_NE(s, 0);
    dialog = window_table()[s].window;
    EXPECT_EQ(pf::get_window_text(dialog), "Rename data");
    EXPECT_EQ(pf::get_window_text(pf::get_dlg_item(dialog, 41)), "Ok");
    EXPECT_EQ(pf::get_window_text(pf::get_dlg_item(dialog, 42)), "Cancel");
    // PARTS first: its slot comes before KEEP's, though KEEP is listed first.
    EXPECT_EQ(prompt(), "New name for PARTS:");
    EXPECT_EQ(pf::get_window_text(pf::get_dlg_item(dialog, 1)), "PARTS");
    beeps = z5::platform::beep_count();
    pf::clear_message_box_log();
    type_and_press("", 41);
  });
  // One name that must be refused, the messages it brings and the beeps it makes; -1 leaves the
  // beeps unchecked.
  struct Refused {
    std::string typed;
    std::vector<std::string> shown;
    int beeps;
  };
  const std::vector<Refused> refused = {
      // An empty name only beeps; a name in use says so (the message box sounds its own way).
      {"", {}, 1},
      {"KEEP", {"That name is already in use"}, -1},
      {"GOODS", {"That name is already in use"}, -1},
  };
  // Round k checks what came of name k and types name k + 1. The first name was typed by the step
  // before the loop, and the last round types nothing and leaves the dialog to the next step.
  for (std::size_t k = 0; k < refused.size(); ++k) {
    steps.push_back([&, k] {
      SCOPED_TRACE(refused[k].typed);
      EXPECT_EQ(shown(), refused[k].shown);
      if (refused[k].beeps >= 0) {
        EXPECT_EQ(z5::platform::beep_count() - beeps, refused[k].beeps);
      }
      EXPECT_EQ(prompt(), "New name for PARTS:") << "still on the same file";
      EXPECT_EQ(list_lines(window)[2].substr(0, 6), " PARTS");
      beeps = z5::platform::beep_count();
      pf::clear_message_box_log();
      if (k + 1 < refused.size()) type_and_press(refused[k + 1].typed, 41);
    });
  }
  // ARCHIVE is free because the application declares it but nothing was stored under it. It has
  // the same field as PARTS, so the records fit its format.
  steps.push_back([&] { type_and_press("ARCHIVE", 41); });
  steps.push_back([&] {
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(prompt(), "New name for KEEP:");
    // Renamed in place: the list keeps its order.
    const auto lines = list_lines(window);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 32), " ARCHIVE            1         10");
    EXPECT_EQ(lines[1].substr(0, 5), " KEEP");
    // Cancel skips KEEP, the last chosen file, and the dialog goes.
    pf::click(pf::get_dlg_item(dialog, 42), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(find_window_slot(1410, 0), 0);
    EXPECT_EQ(list_lines(window)[1].substr(0, 5), " KEEP");
    pf::post_message(window, pf::WM_CLOSE, 0, 0);
  });
  steps.push_back([] {
    // Bound again by name: PARTS's records are ARCHIVE's now, the others kept theirs.
    EXPECT_EQ(count_through_index(4), 10);
    EXPECT_EQ(count_through_index(2), 0);
    EXPECT_EQ(count_through_index(3), 30);
    EXPECT_EQ(count_through_index(1), 5);
  });
  run_steps(std::move(steps), app);
  z5::testing::DataFileCheckOptions o;
  o.check_index_records = true;
  const auto report = z5::testing::check_datafile(data, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

// The application changed after its data were stored: the check window marks and chooses the
// file whose records no longer fit its format, Reorganize converts them, and Reorganize and
// optimize then rewrites them compactly.
TEST_F(StartupTest, CheckDataFileReorganizesAFileWhoseFormatChangedAndOptimizesIt) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  std::vector<std::function<void()>> first;
  first.push_back([] {
    ASSERT_TRUE(df::data_files_open());
    for (int n = 0; n < 60; ++n) insert_goods(n);
  });
  run_steps(std::move(first), application_using(data));
  // The designer changes the application: the program starts afresh on it.
  pf::stop_test_driver();
  reset_whole_program();
  // Given again before the driver starts, so that the second run works in the same home folder and
  // finds the data of the first.
  pf::set_zelpa_home_override(home.path().string());
  pf::start_test_driver();

  std::string changed = application_using(data);
  const std::string note = "  field NOTE long-character 3000\n";
  // PRICE goes in right after NOTE and so becomes field 3 of GOODS. The text searched for must
  // match application_using letter for letter; otherwise find returns npos and replace throws.
  changed.replace(changed.find(note), note.size(), note + "  field PRICE short-number 9 2\n");
  pf::WindowHandle window = 0;
  std::vector<std::function<void()>> steps;
  steps.push_back([] { dispatcher_hooks().route_menu_command(1250, 0, false); });
  steps.push_back([&] {
    const int s = find_window_slot(1250, 0);
    ASSERT_NE(s, 0);
    window = window_table()[s].window;
    EXPECT_EQ(pf::is_dlg_button_checked(window, 30), 1) << "Reorganize is the first choice";
    const auto lines = list_lines(window);
    // EMPTY is not listed, since nothing was ever stored in it in this test.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " * GOODS") << "marked as needing reorganisation";
    EXPECT_GT(pf::send_message(pf::get_dlg_item(window, 1), pf::LB_GETSEL, 0, 0), 0) << "and chosen";
    pf::clear_message_box_log();
    // Queued before OK is pressed, as the question comes up while the click is handled.
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));
    pf::click(pf::get_dlg_item(window, 41), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(shown(), (std::vector<std::string>{
                           "Reorganize 1 file(s). This may take a long time. Only continue if you have a copy of the data. "
                           "Continue ?",
                           "Reorganization complete"}));
    EXPECT_EQ(list_lines(window), std::vector<std::string>{"   GOODS"}) << "nothing left to do";
    // The window takes back its own choice once the file fits. The line therefore has to be chosen
    // by hand for the second pass.
    EXPECT_EQ(pf::send_message(pf::get_dlg_item(window, 1), pf::LB_GETSEL, 0, 0), 0);
    pf::clear_message_box_log();
    // Button 31 is Reorganize and optimize, as the wording of the next question confirms.
    pf::click(pf::get_dlg_item(window, 31), {5, 5});
    select_line(window, 0);
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));
    pf::click(pf::get_dlg_item(window, 41), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(shown(), (std::vector<std::string>{"Reorganize and optimize 1 file(s). This may take a long time. Only "
                                                 "continue if you have a copy of the data. Continue ?",
                                                 "Reorganization complete"}));
    pf::click(pf::get_dlg_item(window, 42), {10, 5});
  });
  steps.push_back([] {
    EXPECT_EQ(find_window_slot(1250, 0), 0);
    EXPECT_EQ(count_through_index(1), 60);
    for (const int n : {0, 17, 59}) {
      // ASSERT, because the lines below read the fields of the current record and mean nothing if
      // the code was not found.
      ASSERT_TRUE(find_code("G" + std::to_string(n))) << n;
      // The length insert_goods gave the note: 0, 697 and 319 characters for the three records.
      // This covers an empty note and a long one after both conversions.
      const std::string want(static_cast<std::size_t>(n * 41 % 700), 'x');
      // Field 2 is read from the control block of the record just found and copied into a string
      // at once for the comparison.
      const df::FieldPlace p = df::locate_record_field(*df::file_entry(1).control_block, 2);
      EXPECT_EQ(std::string(p.data.begin(), p.data.end()), want) << n;
      // The value is left in the shared working value, so it must be read before another
      // calculation replaces it.
      calc::field_value(calc::kAsNumber, 1, 3);
      EXPECT_EQ(calc::working_value().real, 0) << "the new field is empty";
    }
  });
  run_steps(std::move(steps), changed);
  z5::testing::DataFileCheckOptions o;
  // After two rewrites of the records, the indexes must still lead to each of them in its new
  // place.
  o.check_index_records = true;
  const auto report = z5::testing::check_datafile(data, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

}  // namespace
}  // namespace z5::shell::test
