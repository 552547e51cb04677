/*
 * Exercises opening, sharing, reading, naming and closing of files through numbered slots and
 * plain handles, along with the saved environment, program start, clock and country calls beside
 * them. Tests work on real files in a temporary folder, and a platform layer supplies queued
 * message box answers, a log of boxes shown, drive mappings and a settable clock. Answers,
 * overrides and hooks must be set before the call that uses them, because the call consumes them
 * while it runs. Slots, log and settings are shared by the whole process, so the fixture resets
 * support state around each test.
 */
#include "core/support/dos_files.h"
#include "core/support/support_state.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/os/clock.h"
#include "platform/os/country.h"
#include "platform/os/env.h"
#include "platform/os/memory.h"
#include "platform/ui/msgbox.h"
#include "platform/os/paths.h"
#include "platform/os/sound.h"
#include "platform/os/spawn.h"
#include "tests/support/temp_dir.h"

namespace z5::support {
namespace {

namespace fs = std::filesystem;
namespace pf = z5::platform;

// Binary mode keeps "\r\n" as two bytes. A file that cannot be opened also reads as "", so an
// empty result alone does not prove that the file exists.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. Tests can
// therefore open it at once under any share mode. An existing file is replaced.
void write_all(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Copies the texts in the order shown, so a result stays usable after the log is cleared.
// Comparing the whole vector checks the number of boxes as well as their wording.
std::vector<std::string> shown_texts() {
  std::vector<std::string> out;
  for (const auto& r : pf::message_box_log()) out.push_back(r.text);
  return out;
}

// The reset runs on both sides of a test, so neither an earlier test nor a failed one leaves its
// state to the next. Some tests install hooks that hold references to their local variables, and
// those are gone once the test body returns.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_support_state();
  }

  // As a member it is built before SetUp and destroyed after TearDown, so it outlives the reset of
  // the slots that may hold files inside it.
  testing::TempDir dir_;
};

TEST_F(DosFilesTest, CreateOverAnExistingFileAsksFirst) {
  const std::string name = dir_.file("Report.txt");
  write_all(name, "keep me\r\n");

  // The answer is queued first because the question is asked inside the open call. Refusing must
  // leave both the file's bytes and the slot untouched, and handle 0 means the slot has nothing
  // open.
  pf::queue_message_box_answer(pf::MessageBoxAnswer::press(2));  // No
  EXPECT_FALSE(open_file_slot(kOutputSlot, name, SlotOpen::kCreate, DosAccess::kReadWrite));
  EXPECT_EQ(read_all(name), "keep me\r\n");
  EXPECT_EQ(shown_texts(), std::vector<std::string>{"Delete the existing " + name + " ?"});
  EXPECT_EQ(slot_handle(kOutputSlot), 0);

  // Without this the refused question would still be in the log and the count below would be 2.
  pf::clear_message_box_log();
  int repaints = 0;
  set_repaint_main_window_hook([&] { ++repaints; });
  pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));  // Yes
  EXPECT_TRUE(open_file_slot(kOutputSlot, name, SlotOpen::kCreate, DosAccess::kReadWrite));
  EXPECT_EQ(shown_texts().size(), 1u);
  EXPECT_EQ(repaints, 1);
  // The handle is checked as well as the content, since an empty read could also come from a
  // missing file.
  EXPECT_GT(slot_handle(kOutputSlot), 0);
  EXPECT_EQ(read_all(name), "");

  // A file that does not exist yet is created without a question.
  pf::clear_message_box_log();
  // The slot still holds Report.txt here, so this also covers creating through a slot already in
  // use. No answer is queued, because no box may appear.
  EXPECT_TRUE(open_file_slot(kOutputSlot, dir_.file("new.txt"), SlotOpen::kCreate, DosAccess::kReadWrite));
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_TRUE(fs::exists(dir_.file("new.txt")));
}

TEST_F(DosFilesTest, OpenFailuresShowTheirMessages) {
  const std::string busy = dir_.file("busy.dat");
  write_all(busy, "x");
  pf::DosHandle holder = 0;
  // This handle stays open through the whole table; its deny-all share is what makes both busy.dat
  // cases fail.
  ASSERT_EQ(pf::dos_open(busy, pf::FileAccess::read, pf::ShareMode::deny_all, holder), 0);
  fs::create_directories(dir_.file("folder"));

  // "$" marks where the name goes. A missing folder reads the same as a missing file when opening,
  // but has its own wording when creating. A folder gives the access message either way.
  const struct {
    std::string name;
    SlotOpen how;
    std::string message;
  } cases[] = {
      {dir_.file("missing.dat"), SlotOpen::kExisting, "Unable to find $"},
      {dir_.file("nofolder/missing.dat"), SlotOpen::kExisting, "Unable to find $"},
      {dir_.file("folder"), SlotOpen::kExisting, "Access to $ is not available"},
      {dir_.file("folder"), SlotOpen::kCreate, "Access to $ is not available"},
      {busy, SlotOpen::kExisting, "$ is in use elsewhere and cannot be shared"},
      {busy, SlotOpen::kCreate, "$ is in use elsewhere and cannot be shared"},
      {dir_.file("nofolder/new.dat"), SlotOpen::kCreate, "Unable to create $"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pf::clear_message_box_log();
    EXPECT_FALSE(open_file_slot(kInputSlot, c.name, c.how, DosAccess::kReadOnly));
    std::string expected = c.message;
    // For example "Unable to find $" becomes "Unable to find " followed by the full path of
    // missing.dat. The exact comparison also shows that creating over busy.dat reports the
    // conflict without first asking to delete it.
    expected.replace(expected.find('$'), 1, c.name);
    EXPECT_EQ(shown_texts(), std::vector<std::string>{expected});
  }
  // A refused create must not have emptied the file before finding that it was in use.
  EXPECT_EQ(read_all(busy), "x");
}

TEST_F(DosFilesTest, MessagesKeepALongFileNameReadable) {
  // A path far longer than a message holds: its beginning and its own name stay, "..." between.
  std::string folder = dir_.path().string();
  // Each level adds 87 characters: 17 for "/folder-number-0-" and 70 letters. Four levels add 348,
  // so the path is longer than any message may be, while each single folder name stays short
  // enough for the file system.
  for (int i = 0; i < 4; ++i) {
    folder += "/folder-number-" + std::to_string(i) + "-" + std::string(70, static_cast<char>('a' + i));
    fs::create_directories(folder);
  }
  const std::string busy = folder + "/busy-orders.dat";
  write_all(busy, "x");
  pf::DosHandle holder = 0;
  ASSERT_EQ(pf::dos_open(busy, pf::FileAccess::read, pf::ShareMode::deny_all, holder), 0);
  fs::create_directories(folder + "/a-folder.dat");
  const struct {
    std::string name;
    SlotOpen how;
    std::string before;  // the message's text before the name
    std::string after;
  } cases[] = {
      {folder + "/missing-orders.dat", SlotOpen::kExisting, "Unable to find ", ""},
      {folder + "/gone/missing-orders.dat", SlotOpen::kExisting, "Unable to find ", ""},
      {folder + "/a-folder.dat", SlotOpen::kExisting, "Access to ", " is not available"},
      {busy, SlotOpen::kExisting, "", " is in use elsewhere and cannot be shared"},
      {folder + "/gone/new-orders.dat", SlotOpen::kCreate, "Unable to create ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the test itself: with a shorter path nothing would need cutting and the checks below
    // would prove little.
    ASSERT_GT(c.name.size(), 300u);
    pf::clear_message_box_log();
    EXPECT_FALSE(open_file_slot(kInputSlot, c.name, c.how, DosAccess::kReadOnly));
    ASSERT_EQ(shown_texts().size(), 1u);
    const std::string text = shown_texts()[0];
    EXPECT_LE(text.size(), 255u);
    // A "$" left in the text would mean the name was never put in its place.
    EXPECT_EQ(text.find('$'), std::string::npos) << text;
    // rfind with position 0 is a "starts with" test. This check and the next stop the test on
    // failure, because the unsigned subtractions below would wrap if the text were shorter than
    // its fixed parts.
    ASSERT_EQ(text.rfind(c.before, 0), 0u) << text;
    ASSERT_GE(text.size(), c.before.size() + c.after.size());
    EXPECT_EQ(text.substr(text.size() - c.after.size()), c.after) << text;
    // What remains between the fixed parts is the name as shown. Its first 20 characters must
    // match the path's start, and its end must be the complete file name.
    const std::string shown_name = text.substr(c.before.size(), text.size() - c.before.size() - c.after.size());
    const std::string own_name = fs::path(c.name).filename().string();
    EXPECT_EQ(shown_name.substr(0, 20), c.name.substr(0, 20)) << text;
    EXPECT_NE(shown_name.find("..."), std::string::npos) << text;
    ASSERT_GE(shown_name.size(), own_name.size());
    EXPECT_EQ(shown_name.substr(shown_name.size() - own_name.size()), own_name) << text;
  }
  // Released before the last part, which needs no conflict, only an existing file with a long
  // path.
  EXPECT_EQ(pf::dos_close(holder), 0);

  // The question before a file is replaced names it the same way.
  const std::string existing = folder + "/existing-report.txt";
  write_all(existing, "keep me");
  pf::clear_message_box_log();
  pf::queue_message_box_answer(pf::MessageBoxAnswer::press(2));  // No
  EXPECT_FALSE(open_file_slot(kOutputSlot, existing, SlotOpen::kCreate, DosAccess::kReadWrite));
  ASSERT_EQ(shown_texts().size(), 1u);
  EXPECT_EQ(shown_texts()[0].rfind("Delete the existing ", 0), 0u) << shown_texts()[0];
  EXPECT_NE(shown_texts()[0].find("existing-report.txt ?"), std::string::npos) << shown_texts()[0];
  EXPECT_EQ(read_all(existing), "keep me");
}

// The name has 41 characters. With room for 23, the result is 6 from the front, 3 dots and the
// last 14, "ber/ORDERS.DAP". With room for 3 the dots are dropped and the name's last characters
// win.
TEST(FileNamesInMessages, ANameIsCutInTheMiddleToFitItsRoom) {
  const std::string name = "/home/ann/orders/2026/december/ORDERS.DAP";
  struct Case {
    std::size_t room;
    std::string fitted;
  } const cases[] = {
      {100, name},
      {name.size(), name},
      {23, "/home/...ber/ORDERS.DAP"},
      {3, "DAP"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(name_to_fit(name, c.room), c.fitted) << c.room;
  // Runs from 0 to two past the full length, so the small rooms where the dots barely fit or do
  // not fit are covered too. The result may be shorter than its room but never longer.
  for (std::size_t room = 0; room < name.size() + 3; ++room) EXPECT_LE(name_to_fit(name, room).size(), room) << room;
}

TEST_F(DosFilesTest, ShareChoiceFollowsTheFlags) {
  const std::string name = dir_.file("app.dap");
  write_all(name, "data");
  DosHandle a = 0, b = 0;
  // After a successful open dos_result holds the handle; after a failed one it holds the error
  // code, and the caller's handle stays 0.
  ASSERT_EQ(open_dos_file(a, name, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  EXPECT_EQ(dos_result(), a);
  EXPECT_EQ(last_opened_name(), name);
  EXPECT_EQ(open_dos_file(b, name, DosAccess::kReadWrite, DosSharing::kUsual), 32) << "single user: deny write";
  EXPECT_EQ(dos_result(), 32);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(open_dos_file(b, name, DosAccess::kReadOnly, DosSharing::kUsual), 0) << "a reader is welcome";
  close_dos_file(b);
  close_dos_file(a);

  // Both handles are closed before the mode changes, so each open below gets its sharing from the
  // new mode and meets no older, stricter handle.
  set_dos_multi_user_mode(true);
  ASSERT_EQ(open_dos_file(a, name, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  ASSERT_EQ(open_dos_file(b, name, DosAccess::kReadWrite, DosSharing::kUsual), 0) << "multi-user: deny none";
  close_dos_file(b);
  // Deny-all is tested from both sides: here it is refused because a is already open, and below it
  // is granted first and then refuses a newcomer.
  EXPECT_EQ(open_dos_file(b, name, DosAccess::kReadOnly, DosSharing::kDenyAll), 32) << "deny-all while another writes";
  close_dos_file(a);
  ASSERT_EQ(open_dos_file(a, name, DosAccess::kReadOnly, DosSharing::kDenyAll), 0);
  EXPECT_EQ(open_dos_file(b, name, DosAccess::kReadOnly, DosSharing::kUsual), 32) << "deny-all keeps readers out";
}

TEST_F(DosFilesTest, ReadWriteResults) {
  const std::string name = dir_.file("rw.bin");
  DosHandle h = 0;
  ASSERT_EQ(create_dos_file(h, name), 0);
  const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(write_file(h, data), 0);
  EXPECT_EQ(dos_result(), 6);
  EXPECT_EQ(file_size(h), 6);
  EXPECT_EQ(file_position(h), 6);
  // From position 2 the first read takes two bytes and leaves two. The next asks for 8, so it
  // returns 20 even though the 2 bytes it got are reported by dos_result. A short read is thus an
  // error code with a usable count.
  ASSERT_EQ(seek_dos_file(h, 2), 0);
  std::uint8_t buf[8] = {};
  EXPECT_EQ(read_file(h, std::span(buf, 2)), 0);
  EXPECT_EQ(read_file_far(h, buf), 20) << "fewer bytes than asked";
  EXPECT_EQ(dos_result(), 2);
  EXPECT_EQ(read_file(0, buf), 19);
  EXPECT_EQ(write_file_far_unsigned(-1, data), 19);

  ASSERT_EQ(seek_dos_file(h, 0), 0);
  // For the huge calls count goes in as the bytes wanted and comes out as the bytes moved. Asking
  // 8 of 6 returns 1 with count 6, an exact read returns 0, and a bad handle returns -1 with count
  // 0.
  std::int32_t count = 8;
  EXPECT_EQ(read_file_huge(h, buf, count), 1);
  EXPECT_EQ(count, 6);
  count = 4;
  ASSERT_EQ(seek_dos_file(h, 0), 0);
  EXPECT_EQ(read_file_huge(h, buf, count), 0);
  EXPECT_EQ(count, 4);
  count = 4;
  EXPECT_EQ(write_file_huge(99, data, count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(file_position(99), -1);
  EXPECT_EQ(file_size(99), -1);

  // The first argument locks when true and unlocks when false. An unlock must name exactly the
  // locked range: length 2 against a lock of length 1 fails, and the lock survives to be released
  // by the matching call.
  EXPECT_EQ(lock_region(true, h, 0, 1), 0);
  EXPECT_EQ(lock_region(false, h, 0, 2), -1);
  EXPECT_EQ(dos_result(), 158);
  EXPECT_EQ(lock_region(false, h, 0, 1), 0);
}

TEST_F(DosFilesTest, BoundOffsetOnlyForTheApplicationSlot) {
  const std::string name = dir_.file("zelpa5");
  write_all(name, std::string(200, 'x'));
  ASSERT_TRUE(open_file_slot(kApplicationSlot, name, SlotOpen::kExisting, DosAccess::kReadOnly));
  // Seeks on the application slot's handle are counted from this offset, so 5 lands at 105, and
  // file_position reports the real place in the file. The second handle on the same file shows
  // that the shift belongs to the slot and not to the file.
  set_bound_application_offset(100);
  ASSERT_EQ(seek_dos_file(slot_handle(kApplicationSlot), 5), 0);
  EXPECT_EQ(file_position(slot_handle(kApplicationSlot)), 105);
  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, name, DosAccess::kReadOnly, DosSharing::kUsual), 0);
  ASSERT_EQ(seek_dos_file(other, 5), 0);
  EXPECT_EQ(file_position(other), 5);
  close_dos_file(other);
}

TEST_F(DosFilesTest, CommitFailureOnlyBeeps) {
  // Compared with the count at the start, so the test does not depend on the counter being zero.
  const int before = pf::beep_count();
  const std::string name = dir_.file("c.dat");
  DosHandle h = 0;
  ASSERT_EQ(create_dos_file(h, name), 0);
  commit_dos_file(h);
  EXPECT_EQ(pf::beep_count(), before);
  commit_dos_file(99);
  EXPECT_EQ(pf::beep_count(), before + 1);
  EXPECT_TRUE(pf::message_box_log().empty());
}

TEST_F(DosFilesTest, RecordedNamesOpenTheFileAgain) {
  fs::create_directories(dir_.path() / "WORK");
  write_all(dir_.file("WORK/data"), "w");
  write_all(dir_.file("data"), "r");
  pf::set_drive_folder('B', dir_.path().string());
  // The folder on disk is "WORK", so entering "work" shows that case is ignored. Recorded names
  // below use the disk's spelling. Both folders hold a file named data with different content, so
  // opening the wrong one is noticed.
  ASSERT_EQ(pf::set_current_directory("B:\\work"), 0);
  std::string long_name = "\\" + std::string(90, 'n') + ".dat";

  // Drive-relative and root-relative names are completed, here with B's current folder or drive C.
  // Full names keep their case and slashes, and the display form only raises letters. An empty
  // display skips that check for the comm slot, whose text is not a file path.
  const struct {
    const char* given;
    int slot;
    std::string full;
    std::string display;
  } cases[] = {
      {"b:data", 1, "B:\\WORK\\data", "B:\\WORK\\DATA"},
      {"\\x\\y", 1, "C:\\x\\y", "C:\\X\\Y"},
      {"B:/Work/Data", 1, "B:/Work/Data", "B:/WORK/DATA"},
      {"/home/Me/a.dap", 1, "/home/Me/a.dap", "/HOME/ME/A.DAP"},
      {"com1:9600,n,8,1", kCommSlot, "com1:9600,n,8,1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    record_file_name(c.slot, c.given);
    EXPECT_EQ(file_slot(c.slot).name, c.full);
    if (!c.display.empty()) {
      EXPECT_EQ(dos_display_name(c.given), c.display);
    }
  }
  // The name has 95 characters and 97 with its drive. The recorded form must stay whole since it
  // is used to open the file again, while the display form stops at 79.
  record_file_name(2, long_name);
  EXPECT_EQ(file_slot(2).name, "C:" + long_name) << "never cut short";
  EXPECT_EQ(dos_display_name(long_name).size(), 79u);

  // With the root of B current the same name is B:\data, and each opens its own file.
  ASSERT_TRUE(open_file_slot(1, "b:data", SlotOpen::kExisting, DosAccess::kReadOnly));
  // Copied while the slot is open, since closing the slot empties its name. The recorded name must
  // still lead to WORK after the current folder changes.
  const std::string in_work = file_slot(1).name;
  ASSERT_EQ(pf::set_current_directory("B:\\"), 0);
  record_file_name(2, "b:data");
  EXPECT_EQ(file_slot(2).name, "B:\\data");
  EXPECT_EQ(read_all(pf::host_path(in_work)), "w");
  EXPECT_EQ(read_all(pf::host_path(file_slot(2).name)), "r");

  close_file_slot(1);
  EXPECT_EQ(slot_handle(1), 0);
  EXPECT_EQ(file_slot(1).name, "");
}

TEST_F(DosFilesTest, CloseFileSlotFreesWhatTheSlotHolds) {
  int comm_closed = 0;
  set_comm_close_hook([&] { ++comm_closed; });
  record_file_name(kCommSlot, "COM1");
  // Closing this slot runs the hook even though only a name was recorded and no file handle was
  // opened.
  close_file_slot(kCommSlot);
  EXPECT_EQ(comm_closed, 1);
  file_slot(kInputSlot).read_buffer = pf::global_alloc(pf::GMEM_MOVEABLE, 512);
  // The handle is copied first so that its validity can be tested after the close. The slot owns
  // its read buffer, and closing frees it.
  const pf::GlobalHandle buffer = file_slot(kInputSlot).read_buffer;
  close_file_slot(kInputSlot);
  EXPECT_FALSE(pf::global_valid(buffer));
  EXPECT_EQ(file_slot(kPartialSlotOffset + 3).handle, file_slot(3).handle);
  // The offset index is an alias: both numbers reach the same object, so a change through one is
  // seen through the other.
  EXPECT_EQ(&file_slot(kPartialSlotOffset + 3), &file_slot(3));
}

TEST_F(DosFilesTest, OpenOnPath) {
  const std::string first = dir_.file("first"), second = dir_.file("second");
  fs::create_directories(first);
  fs::create_directories(fs::path(second) / "sub");
  // The first folder holds no such file, so a hit proves the search moved on along the list. The
  // disk spelling differs from the one asked for, and last_opened_name keeps the asked one.
  write_all(second + "/Found.Dat", "f");
  write_all(second + "/sub/Found.Dat", "s");
  DosHandle h = 0;

  // Linux lists are ":"-separated, DOS ones ";"-separated; both work.
  pf::set_env_override("PATH", first + ":" + second);
  // The colon of a drive must not split this list, and the closing backslash of its last folder
  // must not be doubled in the opened name.
  pf::set_env_override("ZELPA5", "C:" + first + ";C:" + second + "\\");
  // The search uses values saved here, not the live environment, so each change of a variable
  // needs another save before it counts.
  save_environment_values();
  EXPECT_EQ(open_on_path(h, "found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 0);
  EXPECT_EQ(last_opened_name(), second + "\\found.dat");
  EXPECT_EQ(read_all(pf::host_path(last_opened_name())), "f");
  close_dos_file(h);
  EXPECT_EQ(open_on_path(h, "found.dat", DosAccess::kReadOnly, "ZELPA5", DosSharing::kUsual), 0);
  EXPECT_EQ(last_opened_name(), "C:" + second + "\\found.dat");
  close_dos_file(h);

  // A name with ":", "\" or "/" is never looked for along the list.
  EXPECT_EQ(open_on_path(h, "sub\\found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 3);
  EXPECT_EQ(open_on_path(h, "sub/found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 3);
  EXPECT_EQ(open_on_path(h, "Q:found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 2);
  EXPECT_EQ(open_on_path(h, "nothere.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 10);

  // An empty list, and a list in a variable that merely ends in PATH.
  pf::set_env_override("PATH", "");
  // This folder does contain found.dat, so matching "PATH" at the end of "MANPATH" would wrongly
  // find it.
  pf::set_env_override("MANPATH", second);
  save_environment_values();
  EXPECT_EQ(open_on_path(h, "found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 10);
  EXPECT_EQ(h, 0);
  pf::set_env_override("PATH", std::nullopt);
  save_environment_values();
  EXPECT_EQ(saved_environment_value("PATH"), 0);
  EXPECT_EQ(open_on_path(h, "found.dat", DosAccess::kReadOnly, "PATH", DosSharing::kUsual), 10);
}

TEST_F(DosFilesTest, SavedEnvironmentValuesByWholeName) {
  pf::set_env_override("PATH", "/usr/bin");
  pf::set_env_override("ZELPA5", "C:\\APPS;D:\\MORE");
  pf::set_env_override("XZELPA5", "wrong");
  save_environment_values();
  EXPECT_EQ(saved_environment_text("PATH"), "/usr/bin");
  EXPECT_EQ(saved_environment_text("ZELPA5"), "C:\\APPS;D:\\MORE");
  // Only "PATH" selects the path value; another name, even an unknown one, gives the second saved
  // variable.
  EXPECT_EQ(saved_environment_text("anything else"), "C:\\APPS;D:\\MORE");
  const Handle h = saved_environment_value("PATH");
  ASSERT_NE(h, 0);
  // "/usr/bin" has 8 characters, plus the closing 0. A handle from here is good only until the
  // next save, so callers must not keep it.
  EXPECT_EQ(pf::global_size(h), 9u);  // the value and its closing 0
  pf::set_env_override("ZELPA5", std::nullopt);
  save_environment_values();
  EXPECT_EQ(saved_environment_value("ZELPA5"), 0);
  EXPECT_FALSE(pf::global_valid(h)) << "saving again frees the old blocks";
}

TEST_F(DosFilesTest, SettingsFileInTheUsersFolder) {
  pf::set_zelpa_home_override(dir_.path().string());
  // An empty search list keeps a settings file elsewhere on the machine from being found, so the
  // first lookup must fail.
  pf::set_env_override("PATH", "");
  save_environment_values();
  DosHandle h = 0;
  EXPECT_NE(find_settings_file(h), 0);
  write_all(dir_.file("zelpa5.inf"), std::string(512, '\0'));
  ASSERT_EQ(find_settings_file(h), 0);
  EXPECT_EQ(last_opened_name(), dir_.path().string() + "/zelpa5.inf");
  close_dos_file(h);
}

TEST_F(DosFilesTest, StartProgram) {
  pf::set_env_override("PATH", "/usr/bin:/bin");
  // The argument holds a command substitution. If the line were passed to a shell, touch would
  // create "ran"; the last check of the test shows that it did not.
  string_to_text_buffer("true \"$(touch " + dir_.file("ran") + ")\"");
  EXPECT_TRUE(start_program(1, true));
  string_to_text_buffer("NO-SUCH-PROGRAM-ANYWHERE arg");
  // The second argument decides whether a failure is shown. The result is false either way, and
  // the message quotes the whole command line with its arguments.
  EXPECT_FALSE(start_program(1, false));
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_FALSE(start_program(1, true));
  EXPECT_EQ(shown_texts(), std::vector<std::string>{"Unable to open NO-SUCH-PROGRAM-ANYWHERE arg"});
  EXPECT_FALSE(fs::exists(dir_.file("ran")));
}

TEST_F(DosFilesTest, ClockAndVersions) {
  pf::DateTime t;
  t.year = 1991;
  t.month = 5;
  t.day = 22;
  t.hour = 1;
  t.minute = 2;
  t.second = 3;
  t.hundredths = 4;
  pf::use_virtual_clock(t);
  // 1:02:03.04 is 3723 seconds, times 100 plus 4. The next value packs the hour in the high byte
  // and the minute in the low one: 1 * 256 + 2 = 258.
  EXPECT_EQ(time_hundredths(), 372304);
  EXPECT_EQ(time_hour_minute(), 258);
  int day = 0, month = 0, year = 0;
  get_date(day, month, year);
  EXPECT_EQ(day, 22);
  EXPECT_EQ(month, 5);
  EXPECT_EQ(year, 1991);
  EXPECT_EQ(get_dos_version(), 5);
  EXPECT_EQ(windows_version(), 0x0003);
}

TEST_F(DosFilesTest, CountryInformation) {
  pf::CountrySettings c;
  c.iCountry = 49;
  c.iDate = 1;
  c.sCurrency = "DM";
  c.sThousand = '.';
  c.sDecimal = ',';
  c.sDate = ".";
  c.iTime = 1;
  c.iCurrDigits = 2;
  c.sList = ";";
  pf::set_country_settings(c);
  std::uint8_t info[34];
  // Filled with a value none of the checks expects, so a byte the call did not write shows up as a
  // failure, including the zeros at 1 and 33.
  std::fill(std::begin(info), std::end(info), 0xEE);
  ASSERT_EQ(get_country_info(info), 0);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[1], 0);
  // Only the first letter of "DM" is stored, because the next byte belongs to the country code.
  EXPECT_EQ(info[2], 'D');
  EXPECT_EQ(info[3], 49) << "the country code's low byte";
  EXPECT_EQ(info[7], '.');
  EXPECT_EQ(info[9], ',');
  EXPECT_EQ(info[11], '.');
  // The test sets no time separator, so this is the default of the settings structure.
  EXPECT_EQ(info[13], ':');
  EXPECT_EQ(info[16], 2);
  EXPECT_EQ(info[17], 1);
  EXPECT_EQ(info[22], ';');
  EXPECT_EQ(info[33], 0);
  std::uint8_t small[20];
  // A buffer too small for the whole record is refused rather than partly reported; 34 bytes are
  // enough and 20 are not.
  EXPECT_EQ(get_country_info(small), -1);
}

// The part begins after the last backslash, slash or colon, so a path that ends in a separator has
// an empty one.
TEST_F(DosFilesTest, NameParts) {
  const struct {
    const char* name;
    const char* part;
  } cases[] = {
      {"C:\\WORK\\DATA.ZD1", "DATA.ZD1"}, {"B:DATA", "DATA"}, {"DATA", "DATA"},
      {"/home/me/app.dap", "app.dap"},    {"C:\\WORK\\", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    file_name_part(c.name, 255, out);
    EXPECT_EQ(out, c.part) << c.name;
  }
  std::string out;
  // The limit counts from the start of the name part, not of the path, and cuts through the
  // extension if need be.
  file_name_part("C:\\LONGNAME.DAT", 4, out);
  EXPECT_EQ(out, "LONG");
  program_file_path(out);
  ASSERT_FALSE(out.empty());
  // The closing slash lets a caller append a file name directly.
  EXPECT_EQ(out.back(), '/');
  EXPECT_TRUE(fs::is_directory(out));
}

}  // namespace
}  // namespace z5::support
