// The format code on a real application file through the support library's block I/O:
// failures of the disk itself and two processes sharing one file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "core/appfile/app_journal.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "builder/appfile_builder.h"
#include "tests/support/app_journal_maker.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"

namespace z5::appfile::test {
namespace {

// Clears the block, DOS-file and application-file state first, since a forked child inherits
// whatever the test process held. The hooks and the sharing mode are set before slot 0 is opened.
// An existing file is required, so a wrong path throws instead of making a new file.
void start_engine(const std::string& path, bool multi_user) {
  support::reset_blocks_state();
  support::reset_dos_files_state();
  reset_appfile_state();
  set_app_block_device(nullptr);
  install_appfile_hooks();
  support::set_dos_multi_user_mode(multi_user);
  if (!support::open_file_slot(0, path, support::SlotOpen::kExisting, support::DosAccess::kReadWrite))
    throw std::runtime_error("cannot open " + path);
}

// Slot 0 is closed while the state behind it still exists; the resets follow.
void stop_engine() {
  support::close_file_slot(0);
  support::reset_blocks_state();
  support::reset_dos_files_state();
  reset_appfile_state();
}

// Grows part 0 of a format to make it `total` bytes and saves it.
int grow_and_save(std::uint16_t block, std::size_t total, std::uint8_t fill) {
  // `img` refers to the vector inside the cache, so it stays usable through the resize below, and
  // the save by slot number sees the change.
  FormatUse use(block);
  auto& img = use.image();
  FormatHeader h = FormatHeader::read(img);
  // Parts 1 to 3 taken together. They keep their size and only move behind the longer part 0.
  const std::size_t tail = static_cast<std::size_t>(h.total() - h.part_start(1));
  // Part 0 gets what the header and the tail leave over. Growing a 1000-byte format to 30 * 508 =
  // 15240 bytes adds 14240 bytes here. `total` must cover header and tail, or the unsigned
  // subtraction wraps.
  const std::size_t p0 = total - h.part0_offset - tail;
  std::vector<std::uint8_t> rest(img.begin() + static_cast<std::ptrdiff_t>(h.part_start(1)),
                                 img.begin() + static_cast<std::ptrdiff_t>(h.total()));
  // The 100 bytes past `total` are spare room. The header does not count them, so they are no part
  // of the format.
  img.resize(total + 100);
  std::memset(img.data() + h.part0_offset, fill, p0);
  if (!rest.empty()) std::memcpy(img.data() + h.part0_offset + p0, rest.data(), rest.size());
  // Only this size changes, as the later parts start where the sizes before them end. The header
  // must be written back before the save, or the format would keep its old total.
  h.part_size[0] = static_cast<std::uint32_t>(p0);
  h.write(img);
  return save_format(use.slot());
}

// A missing file throws from file_size, before fopen is tried. The last resize keeps only the
// bytes really read.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// Mode "wb" truncates, so nothing of a longer earlier file remains behind the new bytes.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Runs `body` in a child process; returns its exit status (100 for a signal, -1 for a child
// that did not end in time).
template <typename F>
int in_child(F&& body) {
  // A separate process keeps file size limits, signal settings and engine state away from the test
  // process and from later children.
  return z5::testing::exit_code_within(z5::testing::fork_process(
                                           [&] {
                                             try {
                                               return body();
                                             } catch (const support::FatalError& e) {
                                               // An exit status holds only 8 bits, so fatal numbers
                                               // are folded into 200 to 249, above the small codes
                                               // the bodies return: 1002 becomes 202.
                                               return 200 + (e.number() % 50);
                                             }
                                           },
                                           99),
                                       60'000);
}

TEST(AppFileOnDisk, GrowthRefusedByTheFileSizeLimitKeepsTheFileWhole) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("LIMIT.DAP");
  z5::testing::AppFileBuilder b;
  b.add_sized("A", 5, 1000);
  b.add_sized("B", 5, 100);
  b.write(path);
  const std::uint16_t a = b.first_block(0);
  const auto size_before = std::filesystem::file_size(path);
  const std::vector<std::uint8_t> before = read_file(path);

  const int status = in_child([&] {
    start_engine(path, false);
    // With the signal ignored, a write beyond the limit fails with an error the code can handle;
    // by default the signal would end the child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // Leaves 3 * 512 = 1536 bytes of growth, far less than the 14240 bytes the save adds.
    limit.rlim_cur = limit.rlim_max = size_before + 3 * 512;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
    const int result = grow_and_save(a, 30 * 508, 0x5A);
    stop_engine();
    // Compared inside the child because 1005 does not fit an exit status. The refusal has to come
    // back as a result; a fatal error would show as 200 or more.
    return result == 1005 ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  const auto report = z5::testing::check_appfile(std::filesystem::path(path));
  EXPECT_TRUE(report.ok()) << report.text();
  // The save was refused whole: the file is byte for byte as it was, the blocks it grew by
  // cut off again, and no journal is left.
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(z5::testing::read_format_stream(before, a).size(), 1000u);

  // Without the limit the same save succeeds on the file left behind.
  ASSERT_EQ(in_child([&] {
              // A new child is free of the limit, which ended with the first one.
              start_engine(path, false);
              const int result = grow_and_save(a, 30 * 508, 0x5A);
              stop_engine();
              return result;
            }),
            0);
  EXPECT_TRUE(z5::testing::check_appfile(std::filesystem::path(path)).ok())
      << z5::testing::check_appfile(std::filesystem::path(path)).text();
}

TEST(AppFileOnDisk, AJournalTheDiskCannotHoldRefusesTheSaveWithTheFileAsItWas) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("FULL.DAP");
  z5::testing::AppFileBuilder b;
  // A save that rewrites nearly every block of the file needs a journal longer than the file.
  b.add_sized("A", 5, 150 * 508);
  b.write(path);
  const std::uint16_t a = b.first_block(0);
  const std::vector<std::uint8_t> before = read_file(path);

  const int status = in_child([&] {
    start_engine(path, false);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // The limit is the file's own size: blocks can still be rewritten in place, but a longer
    // journal cannot be written.
    limit.rlim_cur = limit.rlim_max = before.size();
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
    // The format keeps its size of 150 * 508 bytes and only its contents change, so the file need
    // not grow. The save is expected to end in a fatal error; reaching the return below means it
    // did not.
    static_cast<void>(grow_and_save(a, 150 * 508, 0x3C));
    return 1;
  });
  // Fatal 1002 ("Unable to write to disk"), nothing of the save in the file, no journal left.
  EXPECT_EQ(status, 200 + 2);
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST(AppFileOnDisk, TakingTheSemaphoreRollsBackTheChangeAnotherWorkstationLeftHalfWritten) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("SHARED.DAP");
  z5::testing::AppFileBuilder b;
  b.add_sized("STARTUP", 5, 60);
  b.add_sized("A", 5, 3 * 508);
  b.write(path);
  const std::uint16_t a = b.first_block(1);
  const std::vector<std::uint8_t> before = read_file(path);
  // Block 0 and the first two blocks of A are the ones damaged in the file and covered by the
  // journal.
  const std::vector<std::uint16_t> touched{0, a, static_cast<std::uint16_t>(a + 1)};

  struct Case {
    const char* what;
    bool multi_user;
    bool rolled_back;
  };
  for (const Case& c : {Case{"multi-user", true, true}, Case{"single-user: nobody else can have left it", false, false}}) {
    SCOPED_TRACE(c.what);
    // Both files are written anew for each case, because the multi-user case repairs the file and
    // removes the journal.
    write_file(path, z5::testing::half_written(before, touched));
    write_file(path + "-journal", z5::testing::make_app_journal(before, {"SHARED.DAP", touched}));
    const int status = in_child([&] {
      start_engine(path, c.multi_user);
      // Nothing else touches the file between start and stop, so a repair can only come from
      // starting up or from taking the semaphore.
      if (!take_app_semaphore()) return 2;
      release_app_semaphore();
      stop_engine();
      return 0;
    });
    ASSERT_EQ(status, 0);
    if (c.rolled_back) {
      EXPECT_EQ(read_file(path), before);
      EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    } else {
      // In single-user mode the journal is not applied here: the half-written file and the journal
      // both stay.
      EXPECT_NE(read_file(path), before);
      EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
    }
  }
  // A save after the rollback works on the file as it was.
  std::filesystem::remove(path + "-journal");
  // The single-user case ran last and left its damage, so the journal is removed and the good
  // bytes are put back before the save is tried.
  write_file(path, before);
  ASSERT_EQ(in_child([&] {
              start_engine(path, true);
              const int result = grow_and_save(a, 5 * 508, 0x11);
              stop_engine();
              return result;
            }),
            0);
  EXPECT_APPFILE_VALID(std::filesystem::path(path));
  EXPECT_EQ(z5::testing::read_format_stream(read_file(path), a).size(), 5u * 508);
}

TEST(AppFileOnDisk, TwoProcessesAddAndSaveUnderTheSemaphore) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("SHARED.DAP");
  z5::testing::AppFileBuilder b;
  b.add_sized("STARTUP", 5, 60);
  b.write(path);
  constexpr int kRounds = 25;

  auto worker = [&](char tag) {
    // `tag` is captured by value because the parameter is gone once worker returns; `path`
    // outlives both children.
    return [&, tag] {
      start_engine(path, true);
      for (int i = 0; i < kRounds; ++i) {
        // Held over both the directory add and the save, so the other process cannot come in
        // between an entry's creation and its contents.
        if (!take_app_semaphore()) return 2;
        DirectoryRequest r;
        r.name = std::string(1, tag) + std::to_string(i);
        r.kind = 5;
        format_directory(kDirAdd, r);
        // The add reports the new format's first block in the request; zero counts as failure.
        if (r.first_block == 0) return 3;
        // The save takes the semaphore again (already held) and grows the chain from the
        // counters on disk.
        if (grow_and_save(r.first_block, 600 + 100 * static_cast<std::size_t>(i % 7), static_cast<std::uint8_t>(tag)) != 0) return 4;
        release_app_semaphore();
      }
      stop_engine();
      return 0;
    };
  };
  std::vector<pid_t> pids;
  // Both children are started before either is waited for, so they compete for the semaphore.
  for (char tag : {'P', 'Q'}) pids.push_back(z5::testing::fork_process(worker(tag), 99));
  for (pid_t pid : pids) EXPECT_EQ(z5::testing::exit_code_within(pid, 60'000), 0);
  const auto report = z5::testing::check_appfile(std::filesystem::path(path));
  EXPECT_TRUE(report.ok()) << report.text();
  std::set<std::string> names;
  for (const auto& e : report.entries) names.insert(e.name);
  // STARTUP and 25 names from each process make 51. An entry overwritten by the other process
  // would lower the count.
  EXPECT_EQ(names.size(), 1u + 2 * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(names.count("P" + std::to_string(i))) << i;
    EXPECT_TRUE(names.count("Q" + std::to_string(i))) << i;
  }
}

}  // namespace
}  // namespace z5::appfile::test
