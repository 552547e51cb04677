// The segments of a data file in the running program: growing one, adding the next one beside
// the data file (asking before a file already there is made over), deleting the last unused
// one; the data file opens again afterwards with every segment and passes the checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/record_buffer.h"
#include "platform/os/env.h"
#include "platform/ui/listbox.h"
#include "platform/ui/msgbox.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tools/datafile_segments.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;
namespace fs = std::filesystem;
using z5::tools::add_segment;
using z5::tools::delete_last_segment;
using z5::tools::grow_segment;

// Application text with one indexed file GOODS and a STARTUP menu that opens the given data file.
// The path goes between the quotes as it is, so it must not contain a double quote.
std::string application_using(const std::string& data_file) {
  return "file GOODS 1\n"
    "  field CODE character 12 index\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Open data files \"" + data_file + "\"\n";
}

// Stores one GOODS record with the code G followed by n. The field is written while the control
// block is locked, and the lock is given back before the insert. ASSERT leaves only this function,
// so a caller's loop goes on after a failed insert.
void insert_goods(int n) {
  df::clear_current_record(1);
  df::FileControlBlock* cb = df::lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  const std::string code = "G" + std::to_string(n);
  df::store_record_field(*cb, 1, std::vector<std::uint8_t>(code.begin(), code.end()));
  df::unlock_file_control_block(1);
  df::file_entry(1).changed = true;
  ASSERT_EQ(df::fproc(df::kRecordInsert, 1, df::kAllIndexes), df::kRecordDone);
}

// Counts by walking one index from First through Next. Both calls must pass the same index, or
// Next would not continue the order First began. Any result other than kRecordDone ends the walk,
// so an error shows up only as a count that is too low.
int count_goods() {
  int n = 0;
  df::clear_current_record(1);
  for (int r = df::fproc(df::kRecordFirst, 1, 2); r == df::kRecordDone; r = df::fproc(df::kRecordNext, 1, 2)) ++n;
  return n;
}

// Size in whole blocks of 512 bytes; the division drops a last part block, so a file of fewer than
// 512 bytes counts as 0. A missing file makes file_size throw.
std::int64_t blocks_on_disk(const std::string& path) { return static_cast<std::int64_t>(fs::file_size(path) / 512); }

// The test has two runs of the program on the same data file. The first one changes the segments,
// the checker then reads the file, and the second run shows that the changed file can still be
// used.
TEST_F(StartupTest, SegmentsGrowAreAddedBesideTheDataFileAndTheLastUnusedOneIsDeleted) {
  const std::string data = home.file("STOCK.ZD1");
  const std::string second = home.file("STOCK.ZD2");
  const std::string third = home.file("STOCK.ZD3");
  z5::testing::write_empty_data_file(data);
  // Declared outside the step because the checks after the run need the free count too. The step
  // captures by reference, which holds because the run ends before this test's locals do.
  std::int32_t size_before = 0, free_before = 0;
  const std::string app = application(application_using(data));
  std::vector<std::function<void()>> steps;
  steps.push_back([&] {
    for (int n = 0; n < 20; ++n) insert_goods(n);
    size_before = df::data_file_header().size_of(1);
    free_before = df::data_file_header().free_count;
    // Growing: the header counts the new blocks as free; a size beyond the largest, or
    // below the present one, changes nothing.
    struct Case {
      // What is asked for, and the size the segment must have afterwards. The cases build on each
      // other: the first grows the segment by 25 blocks, and the two after it must leave exactly
      // that size.
      std::int32_t asked;
      std::int32_t size;
    };
    const std::vector<Case> cases = {
        {size_before + 25, size_before + 25},
        {z5::tools::kLongestSegment + 1, size_before + 25},
        {size_before, size_before + 25},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.asked);
      // The size is compared in three places: what the call returns, what the header says and what
      // the file occupies on disk. The free count must rise by 25 once and stay there for the
      // refused sizes.
      EXPECT_EQ(grow_segment(1, c.asked), c.size);
      EXPECT_EQ(df::data_file_header().size_of(1), c.size);
      EXPECT_EQ(blocks_on_disk(data), c.size);
      EXPECT_EQ(df::data_file_header().free_count, free_before + 25);
    }
    // Only segment 1: nothing to delete.
    pf::clear_message_box_log();
    // Here 0 means that no segment was deleted; further down, a successful call returns the number
    // of the segment it removed.
    EXPECT_EQ(delete_last_segment(), 0);
    EXPECT_EQ(shown(), std::vector<std::string>{"The final segment is in use and cannot be deleted"});
    // Two segments added beside the data file, 20 blocks each.
    // Named as the data file's slot names it (the program keeps full names upper-cased).
    std::string expected = second;
    // The whole path is upper-cased, folders included. The cast to unsigned char is needed because
    // toupper is undefined for negative values, which a plain char can hold for letters outside
    // ASCII.
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(z5::tools::new_segment_name(), expected);
    // The result is the new segment's number, so two calls in a row give 2 and 3.
    EXPECT_EQ(add_segment(), 2);
    EXPECT_EQ(add_segment(), 3);
    EXPECT_EQ(blocks_on_disk(second), z5::tools::kNewSegmentBlocks);
    EXPECT_EQ(blocks_on_disk(third), z5::tools::kNewSegmentBlocks);
    EXPECT_EQ(df::data_file_header().size_of(2), z5::tools::kNewSegmentBlocks);
    // With 20 blocks in each new segment the free count is now 25 + 40 = 65 above the start.
    // Deleting segment 3 takes it back to 45.
    EXPECT_EQ(df::data_file_header().free_count, free_before + 25 + 2 * z5::tools::kNewSegmentBlocks);
    // The last one goes, file and all.
    EXPECT_EQ(delete_last_segment(), 3);
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(df::data_file_header().size_of(3), 0);
    EXPECT_EQ(df::data_file_header().free_count, free_before + 25 + z5::tools::kNewSegmentBlocks);
  });
  run_steps_on(std::move(steps), app);
  {
    // The checker reads the file only after the run, and the numbers it reports must agree with
    // those the header held in the running program.
    const auto report = z5::testing::check_datafile(data);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.free_count, free_before + 25 + z5::tools::kNewSegmentBlocks);
    // The checker's sizes count from 0, so entry 1 is segment 2; the header's size_of counts from
    // 1.
    EXPECT_EQ(report.segment_size[1], z5::tools::kNewSegmentBlocks);
  }
  // The data file opens again with its second segment, keeps its records and takes more.
  std::vector<std::function<void()>> again;
  again.push_back([] {
    ASSERT_TRUE(df::data_files_open());
    EXPECT_EQ(count_goods(), 20);
    // Codes G20 to G399 follow the first twenty without a duplicate, so the count must end at
    // exactly 400.
    for (int n = 20; n < 400; ++n) insert_goods(n);
    EXPECT_EQ(count_goods(), 400);
  });
  // A second start of the program, as a user would start it again.
  reset_whole_program();
  pf::stop_test_driver();
  pf::start_test_driver();
  // The home folder is given again before the second run, so that it works in the same folder as
  // the first. The application text is the same one too.
  pf::set_zelpa_home_override(home.path().string());
  run_steps_on(std::move(again), app);
  const auto report = z5::testing::check_datafile(data);
  EXPECT_TRUE(report.ok()) << report.text();
}

// The first step answers No and the second answers Yes to the same question, so the second also
// shows that a refusal does not keep a later attempt from succeeding.
TEST_F(StartupTest, ANewSegmentIsMadeOverAFileAlreadyThereOnlyWhenTheUserAgrees) {
  const std::string data = home.file("STOCK.ZD1");
  const std::string second = home.file("STOCK.ZD2");
  z5::testing::write_empty_data_file(data);
  const std::string other = "somebody else's file";
  { std::ofstream(second, std::ios::binary) << other; }
  std::int32_t free_before = 0;
  std::vector<std::function<void()>> steps;
  steps.push_back([&] {
    free_before = df::data_file_header().free_count;
    pf::clear_message_box_log();
    // The answer must be queued before add_segment, because the box is asked and answered inside
    // that call.
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(2));  // No
    EXPECT_EQ(add_segment(), 0);
    // ASSERT rather than EXPECT, since the next line reads the first message and needs one to be
    // there.
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_NE(shown()[0].find("STOCK.ZD2"), std::string::npos) << shown()[0];
    EXPECT_EQ(df::data_file_header().size_of(2), 0);
    EXPECT_EQ(df::data_file_header().free_count, free_before);
  });
  steps.push_back([&] {
    std::ifstream in(second, std::ios::binary);
    // Braces instead of parentheses keep this from being read as the declaration of a function.
    const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(kept, other) << "No leaves the file as it was";
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));  // Yes
    EXPECT_EQ(add_segment(), 2);
    // The old text is far shorter than one block, so a size of 20 blocks shows that the file was
    // really made over.
    EXPECT_EQ(blocks_on_disk(second), z5::tools::kNewSegmentBlocks);
  });
  run_steps(std::move(steps), application_using(data));
  const auto report = z5::testing::check_datafile(data);
  EXPECT_TRUE(report.ok()) << report.text();
  // Only the agreed attempt may count: 20 more free blocks, not 40.
  EXPECT_EQ(report.free_count, free_before + z5::tools::kNewSegmentBlocks);
}


// "Change data file size" from the menu of "Examine Data File": the segments listed with their
// sizes; a size below the present one or above the largest is refused with the valid range;
// segments are added (in a folder chosen in "Select directory for new segment": the data
// file's own, the current one, or one the ZELPA5 variable names) and deleted from the dialog;
// OK grows the chosen segment.
TEST_F(StartupTest, ChangeDataFileSizeListsTheSegmentsRefusesBadSizesAndGrowsOnOk) {
  const std::string data = home.file("STOCK.ZD1");
  z5::testing::write_empty_data_file(data);
  // Segment 1 is the whole data file here, so its size on disk is the size the dialog must list
  // and the lower limit it must name.
  const std::int32_t size = static_cast<std::int32_t>(blocks_on_disk(data));
  char first_line[40];
  // The number is set right in six places, so the line has 12 + 6 + 7 = 25 characters and fits the
  // buffer with its end mark.
  std::snprintf(first_line, sizeof first_line, "Segment 1   %6d blocks", size);
  pf::WindowHandle dialog = 0;
  // Reads the list of whatever window the variable dialog holds at the time of the call. A later
  // step sets it, so this must not be used before then.
  const auto lines = [&] {
    std::vector<std::string> out;
    const pf::WindowHandle list = pf::get_dlg_item(dialog, 1);
    for (int k = 0; k < pf::send_message(list, pf::LB_GETCOUNT, 0, 0); ++k) out.push_back(pf::list_box_text(list, k));
    return out;
  };
  z5::testing::TempDir elsewhere;
  const std::string other = elsewhere.path().string() + "/";
  // The variable names two folders, the second of them the data file's own. That one is offered
  // anyway, so the test can see whether it is listed twice.
  pf::set_env_override("ZELPA5", other + ";" + home.path().string());
  pf::WindowHandle folders = 0;
  const auto folder_lines = [&] {
    std::vector<std::string> out;
    const pf::WindowHandle list = pf::get_dlg_item(folders, 1);
    for (int k = 0; k < pf::send_message(list, pf::LB_GETCOUNT, 0, 0); ++k) out.push_back(pf::list_box_text(list, k));
    return out;
  };
  // Puts the text in the size field and presses OK. The outcome is looked at in the following
  // step, not right after the click.
  const auto type_and_ok = [&](const std::string& typed) {
    pf::set_window_text(pf::get_dlg_item(dialog, 10), typed);
    pf::click(pf::get_dlg_item(dialog, 41), {10, 5});
  };
  std::vector<std::function<void()>> steps;
  steps.push_back([] { dispatcher_hooks().route_menu_command(1400, 0, false); });
  // A step of its own, because the window of the step before must be open when its menu command is
  // sent.
  steps.push_back([] { dispatcher_hooks().route_menu_command(3402, 0, false); });
  steps.push_back([&] {
    const int s = find_window_slot(1420, 0);
    ASSERT_NE(s, 0);
    dialog = window_table()[s].window;
    EXPECT_EQ(pf::get_window_text(dialog), "Change data file size");
    EXPECT_EQ(lines(), std::vector<std::string>{first_line});
    EXPECT_EQ(pf::get_window_text(pf::get_dlg_item(dialog, 10)), std::to_string(size));
    pf::clear_message_box_log();
    type_and_ok(std::to_string(size - 1));
  });
  const std::vector<std::string> refused = {std::to_string(z5::tools::kLongestSegment + 1), "lots"};
  // Each round checks the answer to what the step before typed, then types the next bad size.
  // Round 0 checks size - 1, round 1 the size above the largest, round 2 the word; with nothing
  // left to type, round 2 presses Add segment instead. The counter is captured by value because
  // the steps run after the loop is over.
  for (std::size_t k = 0; k <= refused.size(); ++k) {
    steps.push_back([&, k] {
      EXPECT_EQ(shown(), std::vector<std::string>{"Valid sizes are between " + std::to_string(size) + " and 524288 blocks"});
      EXPECT_NE(find_window_slot(1420, 0), 0) << "the dialog stays";
      EXPECT_EQ(df::data_file_header().size_of(1), size);
      pf::clear_message_box_log();
      if (k < refused.size())
        type_and_ok(refused[k]);
      else
        pf::click(pf::get_dlg_item(dialog, 20), {10, 5});
    });
  }
  steps.push_back([&] {
    const int s = find_window_slot(1430, 0);
    ASSERT_NE(s, 0) << "Add segment asks for the folder";
    folders = window_table()[s].window;
    EXPECT_EQ(pf::get_window_text(folders), "Select directory for new segment");
    const auto found = folder_lines();
    // At least two and not exactly two, since the current folder may stand between the data file's
    // own and those of ZELPA5.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.front(), home.path().string() + "/") << "the data file's own folder first";
    EXPECT_EQ(found.back(), other) << "the folders ZELPA5 names last";
    EXPECT_EQ(std::count(found.begin(), found.end(), home.path().string() + "/"), 1) << "each folder once";
    EXPECT_EQ(pf::send_message(pf::get_dlg_item(folders, 1), pf::LB_GETCURSEL, 0, 0), 0);
    pf::click(pf::get_dlg_item(folders, 42), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(find_window_slot(1430, 0), 0) << "Cancel closed it";
    EXPECT_EQ(lines(), std::vector<std::string>{first_line}) << "and added nothing";
    pf::click(pf::get_dlg_item(dialog, 20), {10, 5});
  });
  steps.push_back([&] {
    // The first folder dialog was closed by Cancel, so the new one has to be looked up again; its
    // old handle is of no use.
    const int s = find_window_slot(1430, 0);
    ASSERT_NE(s, 0);
    folders = window_table()[s].window;
    const auto count = pf::send_message(pf::get_dlg_item(folders, 1), pf::LB_GETCOUNT, 0, 0);
    pf::send_message(pf::get_dlg_item(folders, 1), pf::LB_SETCURSEL, static_cast<pf::WParam>(count - 1), 0);
    pf::click(pf::get_dlg_item(folders, 41), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(find_window_slot(1430, 0), 0) << "Ok closed it";
    EXPECT_EQ(lines(), (std::vector<std::string>{first_line, "Segment 2       20 blocks"}));
    EXPECT_TRUE(fs::exists(other + "STOCK.ZD2")) << "in the folder chosen";
    EXPECT_FALSE(fs::exists(home.file("STOCK.ZD2")));
    pf::click(pf::get_dlg_item(dialog, 21), {10, 5});
  });
  steps.push_back([&] {
    EXPECT_EQ(lines(), std::vector<std::string>{first_line});
    EXPECT_FALSE(fs::exists(other + "STOCK.ZD2"));
    type_and_ok(std::to_string(size + 25));
  });
  steps.push_back([&] {
    // The log was last cleared before the first Add segment, so this also shows that adding,
    // deleting and growing gave no message.
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(find_window_slot(1420, 0), 0) << "OK closes the dialog";
    EXPECT_EQ(df::data_file_header().size_of(1), size + 25);
  });
  run_steps(std::move(steps), application_using(data));
  // Read after the run, so the growth must have reached the file on disk and not only the header
  // in memory.
  EXPECT_EQ(blocks_on_disk(data), size + 25);
  const auto report = z5::testing::check_datafile(data);
  EXPECT_TRUE(report.ok()) << report.text();
}

}  // namespace
}  // namespace z5::shell::test
