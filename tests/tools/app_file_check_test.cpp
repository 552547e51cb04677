// The commands on the application file as a whole: the free-block check on sound and damaged
// builder-made files (the invariant checker passes afterwards), the check killed at random
// points (the file always opens again, either as it was or repaired), growing the file and
// locking it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/appfile/app_journal.h"
#include "core/appfile/appfile_layer.h"
#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/support/dos_files.h"
#include "core/support/support_state.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/platform_state.h"
#include "reports/report_records.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/test_services.h"
#include "tests/tools/app_file_support.h"
#include "tools/app_file_check.h"

namespace z5::tools::test {
namespace {

namespace pf = z5::platform;
namespace ap = z5::appfile;
using shell::test::StartupTest;

// Turns an entry's position in the checker's list into its place in the directory: index 2 gives
// kDirectoryPart0Offset + 2 * kEntrySize. That holds for entries in the first directory part,
// listed in slot order. An unknown name fails the test but still returns 0, and the caller goes on
// with that offset.
std::size_t entry_offset(const Bytes& bytes, const std::string& name) {
  const testing::AppFileReport report = testing::check_appfile(bytes);
  for (std::size_t i = 0; i < report.entries.size(); ++i)
    if (report.entries[i].name == name) return ap::kDirectoryPart0Offset + ap::kEntrySize * i;
  ADD_FAILURE() << name << " not found";
  return 0;
}

// The damaged fixtures: each breaks the file in one way the check repairs.
struct Damage {
  const char* what;
  // Edits the file's bytes in place and may lengthen them, as the looping free chain does.
  std::function<void(Bytes&)> damage;
  std::vector<std::string> kept;     // formats still listed afterwards
  std::vector<std::string> removed;  // formats the check had to take out
};

// The descriptions are also keys. The repair test knows the undamaged case by its exact text, and
// the kill test picks its cases by "runs into", "lost" and "looping free", so rewording one
// changes what is tested.
std::vector<Damage> damages() {
  return {
      {"a sound file", [](Bytes&) {}, {"LONGMENU", "CARD", "NAMED"}, {}},
      {"a chain that loops back to its first block",
       [](Bytes& b) {
         const auto chain = chain_of(b, entry_named(b, "LONGMENU").first_block);
         // The last block points back to the first, so a walk along the links never meets an end.
         // No block is lost, which is why LONGMENU is expected to be kept.
         set_link(b, chain.back(), chain.front());
       },
       {"LONGMENU", "CARD"}, {}},
      {"a chain that runs into another format's first block",
       [](Bytes& b) {
         const auto chain = chain_of(b, entry_named(b, "LONGMENU").first_block);
         // LONGMENU needs at least two blocks here. From its second block on it shares CARD's
         // chain, and its own later blocks hang loose; CARD, which owns the shared blocks, has to
         // survive.
         set_link(b, chain[1], entry_named(b, "CARD").first_block);
       },
       {"CARD", "NAMED"}, {"LONGMENU"}},
      {"a lost format: its first block is not marked as one",
       [](Bytes& b) { b[block_at(entry_named(b, "NAMED").first_block) + ap::kFirstMarkOffset] &= 0xFE; },
       {"CARD", "LONGMENU"}, {"NAMED"}},
      {"two entries with the same first block",
       [](Bytes& b) { set_word(b, entry_offset(b, "NAMED") + ap::kEntFirstBlock, entry_named(b, "CARD").first_block); },
       {"CARD"}, {"NAMED"}},
      {"a looping free chain",
       [](Bytes& b) {
         // The never-used blocks strung into a free chain whose last link goes back to its head.
         // Four blocks more at the end first, so that there are never-used blocks to string.
         b.resize(b.size() + 4 * ap::kBlockSize, 0);
         // Total and free count rise by the same 4, because the appended zero blocks lie behind
         // the next-unused mark and count as free. Raising only one of them would add a second
         // kind of damage.
         set_word(b, ap::kAppTotalBlocks, static_cast<std::uint16_t>(word_at(b, ap::kAppTotalBlocks) + 4));
         set_word(b, ap::kAppFreeCount, static_cast<std::uint16_t>(word_at(b, ap::kAppFreeCount) + 4));
         const std::uint16_t total = word_at(b, ap::kAppTotalBlocks);
         const std::uint16_t unused = word_at(b, ap::kAppNextUnused);
         // At least three never-used blocks are needed: with the mark at 40 the total must be 43
         // or more. A failed assertion leaves only this lambda, with the counts already raised.
         ASSERT_LT(unused + 2, total);
         // With the mark at 40 and a total of 44 the links run 40, 41, 42, 43 and back to 40.
         for (std::uint16_t x = unused; x < total; ++x) set_link(b, x, x + 1 < total ? x + 1 : unused);
         set_word(b, ap::kAppFreeHead, unused);
         // With the mark at the total there is no never-used area left, so these blocks are
         // reachable through the free chain alone.
         set_word(b, ap::kAppNextUnused, total);
       },
       {"CARD", "LONGMENU", "NAMED"}, {}},
      {"a block in use by no chain",
       [](Bytes& b) {
         // The first never-used block gets contents, the mark steps past it and the free count
         // drops by one. It then counts as in use although no entry and no chain leads to it.
         const std::uint16_t unused = word_at(b, ap::kAppNextUnused);
         for (std::size_t i = 0; i < ap::kBlockSize; ++i) b[block_at(unused) + i] = 0x5A;
         set_word(b, ap::kAppNextUnused, static_cast<std::uint16_t>(unused + 1));
         set_word(b, ap::kAppFreeCount, static_cast<std::uint16_t>(word_at(b, ap::kAppFreeCount) - 1));
       },
       {"CARD", "LONGMENU", "NAMED"}, {}},
  };
}

// Runs the checks inside the whole program, started several times in one test, so that each look
// at the file is made by a program that remembers nothing of the run before.
class AppFileCheckTest : public StartupTest {
 protected:
  // The program started afresh for the next run in the same test.
  void restart() {
    // The driver is stopped before the state under it is reset. The home override is set again
    // after the reset and before the new start, so that the next run works in the test's own
    // directory.
    pf::stop_test_driver();
    shell::reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

TEST_F(AppFileCheckTest, TheCheckRepairsDamagedFilesAndLeavesASoundOneAsItWas) {
  // Built once and written out afresh for each case, so no damage carries over into the next.
  const Bytes built = testing::build_application(tool_application());
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    // The file as the program leaves it after an opening (font tables added), then damaged.
    write_bytes(home.file("TEST.DAP"), built);
    restart();
    // The step does nothing; the run is there for the opening and closing of the file around it.
    run_steps_on({[] {}}, home.file("TEST.DAP"));
    Bytes bytes = read_bytes(home.file("TEST.DAP"));
    const testing::AppFileReport sound = testing::check_appfile(bytes);
    ASSERT_TRUE(sound.ok()) << sound.text();
    d.damage(bytes);
    // Each damage has to be seen by the invariant checker first. Otherwise a check that repairs
    // nothing would pass the test below.
    if (std::string(d.what) != "a sound file") {
      EXPECT_FALSE(testing::check_appfile(bytes).ok());
    }
    write_bytes(home.file("TEST.DAP"), bytes);
    // The state to compare with afterwards: formats that are kept are measured against the damaged
    // file, and the sound file must match it byte for byte.
    const Bytes damaged = bytes;

    std::vector<std::string> messages;
    restart();
    run_steps_on({[&] {
                    // Drops what the opening may have shown, so that the list compared below holds
                    // the check's messages alone.
                    pf::clear_message_box_log();
                    check_application_free_blocks();
                    messages = shown();
                  }},
                 home.file("TEST.DAP"));
    const Bytes after = read_bytes(home.file("TEST.DAP"));
    const testing::AppFileReport report = testing::check_appfile(after);
    EXPECT_TRUE(report.ok()) << report.text();
    std::vector<std::string> expected = {"Check the application file free blocks ?"};
    // The line about removed formats belongs between the question and the closing line, and only
    // when something was removed. For the case that loses LONGMENU it starts with "1 damaged
    // format(s)".
    if (!d.removed.empty()) expected.push_back(std::to_string(d.removed.size()) + " damaged format(s) could not be kept and were removed");
    // The number comes from the invariant checker's own count over the file on disk, so the total
    // the tool reports and the one it saved must agree.
    expected.push_back("Checking complete. There are " + std::to_string(report.free_count) + " free blocks");
    EXPECT_EQ(messages, expected);
    for (const std::string& n : d.kept) {
      EXPECT_NE(entry_named(after, n).first_block, 0) << n;
      // What was kept reads as it did.
      EXPECT_EQ(testing::read_format_stream(after, entry_named(after, n).first_block).size(),
                testing::read_format_stream(damaged, entry_named(damaged, n).first_block).size())
          << n;
    }
    // A name the directory no longer holds comes back from the lookup with kind 0.
    for (const std::string& n : d.removed) EXPECT_EQ(entry_named(after, n).kind, 0) << n;
    if (std::string(d.what) == "a sound file") {
      EXPECT_EQ(after, damaged) << "nothing changes";
      EXPECT_EQ(report.free_count, sound.free_count);
      EXPECT_EQ(report.next_unused, sound.next_unused) << "the never-used area stays one";
    }
    // The file opens again and the repaired formats load.
    restart();
    // CARD is among the kept formats of every case, so it can be asked for whatever the damage
    // was.
    run_steps_on({[] { EXPECT_NE(listed("CARD").first_block, 0); }}, home.file("TEST.DAP"));
  }
}

TEST_F(AppFileCheckTest, GrowingTheFileAndLockingIt) {
  std::vector<std::string> messages;
  // Set in the first step and read again after the run, when the file has been closed.
  std::uint16_t before = 0;
  std::vector<std::function<void()>> steps = {
      [&] {
        before = application_file_blocks();
        EXPECT_EQ(extend_application_file(before), before) << "the same size changes nothing";
        // The argument is the wanted size of the whole file in blocks, not the number to add: a
        // file of 100 blocks is asked to become 400 and reports 400.
        EXPECT_EQ(extend_application_file(static_cast<std::uint16_t>(before + 300)), before + 300);
        EXPECT_EQ(application_file_blocks(), before + 300);
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
      [&] {
        // No at the question changes nothing; Yes locks the file for good.
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kNo));
        // The answer is queued before the call because the question is asked and answered inside
        // it.
        EXPECT_FALSE(lock_application_file());
        // Read from the file on disk, so a flag written in spite of the No would be noticed.
        EXPECT_EQ(settings_block(read_bytes(home.file("TEST.DAP")))[ap::kSetRuntime], 0);
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
        EXPECT_TRUE(lock_application_file());
        // The lock takes effect in the running program at once, without opening the file again.
        EXPECT_FALSE(shell::menu_options().design_on);
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes after = read_bytes(home.file("TEST.DAP"));
  const testing::AppFileReport report = testing::check_appfile(after);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.total_blocks, before + 300);
  // The length on disk has to follow the count in the header: with 512-byte blocks, 400 blocks
  // make 204800 bytes.
  EXPECT_EQ(after.size(), std::size_t{report.total_blocks} * ap::kBlockSize);
  EXPECT_EQ(settings_block(after)[ap::kSetRuntime], 1);
}

TEST_F(AppFileCheckTest, ThePrintedListEndsWithTheTotals) {
  const std::string listing = home.file("LISTING.PRN");
  std::vector<std::string> listed_lines;
  run_steps({[&] {
              // The report output goes into a plain file. The slot is opened before the printing
              // and closed within the same step, so the whole text is on disk when it is read
              // below.
              ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, listing, support::SlotOpen::kCreate,
                                                  support::DosAccess::kReadWrite));
              reports::report_globals().file_page_size = reports::TextPageSize::make(66, false, 80);
              reports::set_report_destination(calc::kDestinationFile);
              pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
              // Protected before the list is taken, so that both the collected lines and the
              // printed ones carry the mark.
              ASSERT_TRUE(protect_application_formats({listed("NAMED")}));
              const std::vector<ListedFormat> formats = list_application_formats();
              for (const ListedFormat& f : formats) listed_lines.push_back(format_list_line(f));
              EXPECT_TRUE(print_format_list(formats, "TEST"));
              support::close_file_slot(support::kOutputSlot);
            }},
            tool_application());
  const Bytes bytes = read_bytes(home.file("TEST.DAP"));
  const testing::AppFileReport report = testing::check_appfile(bytes);
  std::vector<std::string> out;
  const Bytes printed = read_bytes(listing);
  std::istringstream in(std::string(printed.begin(), printed.end()));
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed and leaves the carriage return of a DOS line end in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  // Guards the indexing below: eight lines of heading, one line for each format, seven lines of
  // totals. With 10 formats there must be more than 25 lines.
  ASSERT_GT(out.size(), 8 + listed_lines.size() + 7);
  // Only the start of the line is compared, since what follows "AS AT " changes from run to run.
  EXPECT_EQ(out[4].rfind("APPLICATION FILE TEST AS AT ", 0), 0u) << out[4];
  EXPECT_EQ(out[6], "  NAME             TYPE              BLOCKS");
  EXPECT_EQ(std::vector<std::string>(out.begin() + 8, out.begin() + 8 + static_cast<std::ptrdiff_t>(listed_lines.size())),
            listed_lines);
  EXPECT_NE(std::find_if(listed_lines.begin(), listed_lines.end(),
                         [](const std::string& l) { return l.rfind(" *NAMED ", 0) == 0; }),
            listed_lines.end())
      << "the protected format keeps its mark on paper";
  // In use: every chain but the free ones, the directory's and the settings format's included.
  const std::size_t in_use = report.total_blocks - report.free_count;
  const std::vector<std::string> totals = {
      "", " * = protected from alteration", "", "",
      "Total disk blocks within application = " + std::to_string(report.total_blocks) + "  (a disk block is 512 bytes)",
      "Total disk blocks in use             = " + std::to_string(in_use),
      "Total disk blocks available          = " + std::to_string(report.free_count)};
  // The totals follow the last format line directly: with 10 formats they start at index 18.
  const auto at = out.begin() + 8 + static_cast<std::ptrdiff_t>(listed_lines.size());
  EXPECT_EQ(std::vector<std::string>(at, at + 7), totals);
}

// ---- Killed during the check ----

// The file's device, killing the process at its n-th write of any kind (a block, the journal,
// a sync, the journal's removal).
class KillingDevice final : public ap::AppBlockDevice {
 public:
  // The wrapped device is borrowed and must outlive this one. A kill_at of 0 never strikes,
  // because the first write already counts as 1.
  KillingDevice(ap::AppBlockDevice& base, long kill_at) : base_(base), kill_at_(kill_at) {}
  void read_block(std::uint16_t block, ap::Block& out) override { base_.read_block(block, out); }
  void write_block(std::uint16_t block, const ap::Block& data) override {
    // Counted before the write is passed on, so the write that kills is never made: killed at 3,
    // the file has seen exactly two. The other counted calls keep the same order.
    step();
    base_.write_block(block, data);
  }
  void read_directory_head(std::span<std::uint8_t, ap::kBlockSize - 1> out) override { base_.read_directory_head(out); }
  bool write_growth_block(std::uint16_t block) override {
    step();
    return base_.write_growth_block(block);
  }
  // The semaphore calls and the reads are passed on uncounted, as they change nothing in the file
  // or its journal, so no kill point falls on them.
  bool take_semaphore() override { return base_.take_semaphore(); }
  void release_semaphore() override { base_.release_semaphore(); }
  void flush() override {
    step();
    base_.flush();
  }
  bool keeps_journal() const override { return base_.keeps_journal(); }
  std::string journal_file_name() const override { return base_.journal_file_name(); }
  int read_journal(std::vector<std::uint8_t>& out) override { return base_.read_journal(out); }
  int write_journal(std::uint32_t position, std::span<const std::uint8_t> data) override {
    step();
    return base_.write_journal(position, data);
  }
  int sync_journal() override {
    step();
    return base_.sync_journal();
  }
  int discard_journal() override {
    step();
    return base_.discard_journal();
  }
  int cut_to(std::uint16_t blocks) override {
    step();
    return base_.cut_to(blocks);
  }
  long steps() const { return steps_; }

 private:
  void step() {
    // SIGKILL cannot be handled, so no destructor and no exit handler gets to tidy the file, much
    // as when the machine stops.
    if (++steps_ == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  ap::AppBlockDevice& base_;
  long kill_at_;
  long steps_ = 0;
};

// Works on the application file layer directly, without the running program, so that a forked
// child has little more to do than open the file and check it.
class AppFileCheckKillTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    support::reset_support_state();
    pf::reset_platform_state();
    ap::reset_appfile_state();
    ap::reset_charmap_state();
    ap::reset_application_state();
    ap::set_app_block_device(nullptr);
    ap::set_application_file_slot(0);
    ap::install_appfile_hooks();
  }
  // Opens the file, checks it with the device killing at `kill_at` (0 never), closes it; the
  // number of writes the check made.
  static long check_with(const std::string& path, long kill_at) {
    // Nothing from an earlier opening may be left, in the parent or in a child that inherited the
    // parent's memory.
    reset();
    EXPECT_TRUE(ap::open_application(path));
    KillingDevice device(ap::base_app_block_device(), kill_at);
    ap::set_app_block_device(&device);
    // The check is called below the level that asks the user, so the test takes the file's
    // semaphore around it.
    EXPECT_TRUE(ap::take_app_semaphore());
    const FreeBlockCheck found = check_free_blocks();
    ap::release_app_semaphore();
    EXPECT_TRUE(found.done);
    // The device lives on this function's stack and has to be taken out before the return. The
    // closing that follows is then not counted, and it cannot be hit by the kill.
    ap::set_app_block_device(nullptr);
    ap::close_application(false);
    return device.steps();
  }
  testing::TempDir dir;
};

TEST_F(AppFileCheckKillTest, AKilledCheckLeavesAFileThatOpensAsItWasOrRepaired) {
  // A file with several kinds of damage at once, as an opening leaves it.
  const std::string path = dir.file("APP.DAP");
  write_bytes(path, testing::build_application(tool_application()));
  reset();
  ASSERT_TRUE(ap::open_application(path));
  ap::close_application(false);
  Bytes damaged = read_bytes(path);
  for (const Damage& d : damages()) {
    const std::string what = d.what;
    // These three damages do not disturb one another: they touch LONGMENU's chain, the mark on
    // NAMED's first block and the free chain.
    if (what.find("runs into") != std::string::npos || what.find("lost") != std::string::npos ||
        what.find("looping free") != std::string::npos)
      d.damage(damaged);
  }
  ASSERT_FALSE(testing::check_appfile(damaged).ok());

  write_bytes(path, damaged);
  // A run without a kill gives the repaired file and the number of writes, which bounds the kill
  // points. The count holds for later rounds because each starts from the same damaged bytes.
  const long writes = check_with(path, 0);
  const Bytes repaired = read_bytes(path);
  ASSERT_TRUE(testing::check_appfile(repaired).ok()) << testing::check_appfile(repaired).text();
  ASSERT_GT(writes, 3);

  // The fixed seed makes a failing round come up again on the next run with the same standard
  // library.
  std::mt19937 random(38);
  std::uniform_int_distribution<long> point(1, writes);
  for (int round = 0; round < 100; ++round) {
    const long kill_at = point(random);
    SCOPED_TRACE("killed at write " + std::to_string(kill_at) + " of " + std::to_string(writes));
    write_bytes(path, damaged);
    // A journal left over from an earlier round would belong to other contents and must not be
    // rolled into the file just written.
    std::filesystem::remove(ap::app_journal_name(path));
    // The check runs in a child because the kill takes the whole process. The _exit below keeps a
    // child that survived from going on with the parent's test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      check_with(path, kill_at);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The kill point lies between 1 and the counted writes, so the child must die of the signal. A
    // normal exit would mean that its run made fewer writes than the counting one.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Opening rolls back what the killed check left half done.
    reset();
    ASSERT_TRUE(ap::open_application(path));
    ap::close_application(false);
    const Bytes after = read_bytes(path);
    // Only two outcomes are allowed: the damaged bytes exactly as they were, or a file that passes
    // the checker. A partly repaired file is neither.
    EXPECT_TRUE(after == damaged || testing::check_appfile(after).ok()) << testing::check_appfile(after).text();
    // From either outcome, a check that is left to finish has to bring the file into order.
    check_with(path, 0);
    EXPECT_TRUE(testing::check_appfile(read_bytes(path)).ok());
  }
}

}  // namespace
}  // namespace z5::tools::test
