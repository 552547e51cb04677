// The application semaphore and the one-byte locks, within one process (two open file
// descriptions) and between real processes sharing one file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/blocks.h"
#include "core/support/support_state.h"
#include "tests/support/fatal.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"
#include "tests/support/test_services.h"

namespace z5::support {
namespace {

using testing::Pipe;
using Block = std::array<std::uint8_t, kBlockSize>;

// Replaces any earlier content. Blocks count from 0, so a file of 4 has blocks 0 to 3.
void write_blocks(const std::string& path, int count, std::uint8_t fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> bytes(static_cast<std::size_t>(count) * kBlockSize, static_cast<char>(fill));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads through a stream of its own, so it sees what has reached the file and not what still waits
// in the block cache. A file that cannot be opened gives an empty result.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The count is stored low byte first. A file too short to hold it gives -1, which keeps a missing
// count apart from a count of 0.
int companion_count(const std::string& path) {
  auto bytes = read_all(path);
  return bytes.size() < 2 ? -1 : bytes[0] | (bytes[1] << 8);
}

void reset_all() {
  reset_support_state();
}

// Throws instead of using a test assertion, since an assertion failing inside a Child would be
// recorded in that process alone.
void open_into_slot(int slot, const std::string& path, DosAccess access = DosAccess::kReadWrite) {
  DosHandle h = 0;
  if (open_dos_file(h, path, access, DosSharing::kUsual) != 0) throw std::runtime_error("open failed: " + path);
  file_slot(slot).handle = h;
}

// A second process running `body` with a one-byte message each way. The child starts from a
// clean module state of its own (its inherited descriptions are dropped by the resets, and it
// opens its files afresh); its exit code is the body's result, 90 and up for an escaped
// exception. It is waited for by a deadline, at the latest when the test lets go of it.
class Child {
 public:
  // The fork happens while the members are being initialised. In the child the lambda resets the
  // state and runs the body, with down_ as its input and up_ as its output; to() and from() give
  // the parent the opposite ends.
  explicit Child(const std::function<int(Pipe& in, Pipe& out)>& body)
      : pid_(testing::fork_process(
            [&] {
              try {
                reset_all();
                return body(down_, up_);
              } catch (const FatalError&) {
                return 90;
              }
            },
            91)) {}
  // Also covers a test that leaves early on a failed assertion, so no child is left behind.
  ~Child() { wait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Pipe& to() { return down_; }
  Pipe& from() { return up_; }
  // Checks waited_ first, because a process id may belong to another process once the child has
  // been waited for.
  bool running() const { return !waited_ && testing::still_running(pid_); }
  int wait() {
    // A process can be waited for only once, so the code is kept and later calls, including the
    // destructor's, return it.
    if (!waited_) {
      code_ = testing::exit_code_within(pid_, 60'000);
      waited_ = true;
    }
    return code_;
  }

 private:
  // Made before the fork, so that both processes hold both ends.
  Pipe down_;
  Pipe up_;
  // Must stay below the pipes: members are initialised in the order of declaration, and this one
  // forks.
  pid_t pid_;
  bool waited_ = false;
  int code_ = -1;
};

// A child's interruption check that tells the parent, once, that the child is waiting, and
// interrupts after `interrupt_after` polls (0: never).
std::function<bool()> waiting_reporter(Pipe& out, int interrupt_after = 0) {
  // Shared, because a std::function can be copied and all copies must go on with the same count.
  auto polls = std::make_shared<int>(0);
  // Holds the pipe by reference, so the pipe must outlive the callback.
  return [&out, interrupt_after, polls] {
    if (++*polls == 1) out.send('w');
    return interrupt_after > 0 && *polls >= interrupt_after;
  };
}

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    app_ = dir_.file("APP.DAP");
    data_ = dir_.file("DATA.ZD1");
    write_blocks(app_, 4, 0);
    // A fill that differs from the bytes the tests write, 0x99 and 0x5E, so a change in the file
    // is easy to tell.
    write_blocks(data_, 4, 0x10);
  }
  void TearDown() override { reset_all(); }

  // The application and a data file opened as a workstation in multi-user mode opens them.
  void open_workstation() {
    // This mode is what makes the semaphore necessary. Slot 0 must hold the application file,
    // whose byte 511 carries it.
    set_dos_multi_user_mode(true);
    open_into_slot(0, app_);
    open_into_slot(1, data_);
  }

  testing::TempDir dir_;
  std::string app_;
  std::string data_;
};

// ---- Within one process ----

TEST_F(SemaphoreTest, NotNeededInSingleUserMode) {
  open_into_slot(0, app_);
  int forgotten = 0;
  set_forget_format_directory_hook([&] { ++forgotten; });
  // True means that the caller may go on, not that a lock is held; application_semaphore_held()
  // tells the two apart.
  EXPECT_TRUE(take_application_semaphore());
  EXPECT_FALSE(application_semaphore_held());
  EXPECT_EQ(forgotten, 0);
  release_application_semaphore();

  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, app_, DosAccess::kReadOnly, DosSharing::kUsual), 0);
  EXPECT_EQ(lock_region(true, other, 511, 1), 0) << "nothing was locked";
}

TEST_F(SemaphoreTest, TakeLocksByte511OfBlock0AndReleaseWritesTheCacheBack) {
  open_workstation();
  int forgotten = 0;
  set_forget_format_directory_hook([&] { ++forgotten; });
  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, app_, DosAccess::kReadWrite, DosSharing::kUsual), 0);

  ASSERT_TRUE(take_application_semaphore());
  EXPECT_TRUE(application_semaphore_held());
  EXPECT_EQ(forgotten, 1);
  EXPECT_NE(lock_region(true, other, 511, 1), 0) << "byte 511 is held";
  // The neighbouring byte can be locked, so the semaphore covers one byte only. It is unlocked at
  // once to leave the file as it was.
  EXPECT_EQ(lock_region(true, other, 510, 1), 0);
  EXPECT_EQ(lock_region(false, other, 510, 1), 0);

  EXPECT_TRUE(take_application_semaphore()) << "a second take is a no-op";
  // The format directory is forgotten only when the semaphore is really gained, since another
  // workstation may have changed it in the meantime.
  EXPECT_EQ(forgotten, 1);

  int n = 0;
  // Changes the cached block 2 only; the file keeps its old byte until the release.
  get_block(1, 2, n)[9] = 0x99;
  mark_block_dirty(n);
  release_application_semaphore();
  EXPECT_FALSE(application_semaphore_held());
  EXPECT_EQ(read_all(data_)[2 * kBlockSize + 9], 0x99) << "release writes the cache back";
  EXPECT_EQ(lock_region(true, other, 511, 1), 0) << "and unlocks";
  EXPECT_EQ(lock_region(false, other, 511, 1), 0);

  release_application_semaphore();  // not held: nothing happens
  EXPECT_FALSE(application_semaphore_held());
}

TEST_F(SemaphoreTest, AFailedWriteBackStillGivesTheSemaphoreUp) {
  set_dos_multi_user_mode(true);
  open_into_slot(0, app_);
  // Opened for reading only, so writing the dirty block back must fail.
  open_into_slot(1, data_, DosAccess::kReadOnly);
  ASSERT_TRUE(take_application_semaphore());
  int n = 0;
  get_block(1, 1, n);
  mark_block_dirty(n);

  // The failure still surfaces as fatal error 1002, but the lock must be gone by then, or the
  // other workstations would wait for a semaphore nobody can release.
  EXPECT_EQ(testing::fatal_number([] { release_application_semaphore(); }), 1002);
  EXPECT_FALSE(application_semaphore_held());
  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, app_, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  EXPECT_EQ(lock_region(true, other, 511, 1), 0) << "the byte is free for the other workstations";
}

TEST_F(SemaphoreTest, InterruptedWaitGivesFalse) {
  open_workstation();
  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, app_, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  ASSERT_EQ(lock_region(true, other, 511, 1), 0);

  // Starts the clock at 0, so the time read at the end is the time spent waiting.
  platform::use_virtual_clock(platform::DateTime{}, 0);
  int polls = 0;
  // Interrupts at the 61st poll, late enough for the wait to go through more than one round.
  z5::testing::test_services().interruption.answer = [&] { return ++polls > 60; };
  EXPECT_FALSE(take_application_semaphore());
  EXPECT_FALSE(application_semaphore_held());
  EXPECT_GT(platform::monotonic_ms(), 400u) << "it waited through several rounds";
}

// ---- Between processes ----

TEST_F(SemaphoreTest, SecondProcessWaitsUntilTheFirstReleases) {
  open_workstation();
  ASSERT_TRUE(take_application_semaphore());
  // Written under the semaphore; the waiting workstation must see it once it gets in.
  Block b{};
  b.fill(0x5E);
  int n = 0;
  auto buf = get_block(1, 3, n);
  std::copy(b.begin(), b.end(), buf.begin());
  // Only marked here: the block goes to the file with the release, which must come before the
  // child is let in.
  mark_block_dirty(n);

  Child child([&](Pipe&, Pipe& out) {
    set_dos_multi_user_mode(true);
    open_into_slot(0, app_);
    open_into_slot(1, data_);
    z5::testing::test_services().interruption.answer = waiting_reporter(out);
    // The exit codes tell the failures apart: 1 for an interrupted wait, 2 for getting in but
    // reading old data.
    if (!take_application_semaphore()) return 1;
    int m = 0;
    if (get_block(1, 3, m)[100] != 0x5E) return 2;
    release_application_semaphore();
    return 0;
  });
  // Without this message the release could come first, and the child would get in without having
  // waited.
  ASSERT_EQ(child.from().receive(), 'w') << "the child is waiting";
  EXPECT_TRUE(child.running());
  release_application_semaphore();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(SemaphoreTest, InterruptionWhileWaitingForAnotherProcessGivesFalse) {
  open_workstation();
  ASSERT_TRUE(take_application_semaphore());
  Child child([&](Pipe&, Pipe& out) {
    set_dos_multi_user_mode(true);
    open_into_slot(0, app_);
    // Interrupts at the third poll, while the parent goes on holding the semaphore.
    z5::testing::test_services().interruption.answer = waiting_reporter(out, 3);
    if (take_application_semaphore()) return 1;
    return application_semaphore_held() ? 2 : 0;
  });
  EXPECT_EQ(child.from().receive(), 'w');
  EXPECT_EQ(child.wait(), 0);
  // The child's failed attempt must leave the parent's lock as it was.
  EXPECT_TRUE(application_semaphore_held());
  release_application_semaphore();
}

TEST_F(SemaphoreTest, HeldRecordByteIsRefusedToAnotherProcessUntilReleased) {
  open_workstation();
  ASSERT_TRUE(lock_block_byte(3, 1, 200));
  Child child([&](Pipe& in, Pipe& out) {
    set_dos_multi_user_mode(true);
    open_into_slot(1, data_);
    // 129 is 1 + 128 and still meets the lock the parent took with 1, while the neighbour 201 on
    // the next line is free.
    const bool refused = !lock_block_byte(3, 129, 200);
    const bool neighbour = lock_block_byte(3, 1, 201);
    out.send('r');
    // Waits until the parent has unlocked; trying again earlier would be refused and make the
    // result depend on timing.
    if (in.receive() != 'u') return 3;
    const bool granted = lock_block_byte(3, 1, 200);
    return refused && neighbour && granted ? 0 : 1;
  });
  ASSERT_EQ(child.from().receive(), 'r');
  unlock_block_byte(3, 1, 200);
  child.to().send('u');
  EXPECT_EQ(child.wait(), 0);
}

// With classic POSIX record locks, closing any descriptor of a file drops all locks the process
// holds on it. The tests below close one directly and one through a commit, and the lock must
// outlast both.
TEST_F(SemaphoreTest, LockSurvivesClosingAnotherDescriptorOfTheFile) {
  open_workstation();
  ASSERT_TRUE(lock_block_byte(0, 1, 7));
  DosHandle second = 0;
  ASSERT_EQ(open_dos_file(second, data_, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  close_dos_file(second);
  commit_dos_file(slot_handle(1));  // the commit duplicates and closes a descriptor too

  Child child([&](Pipe&, Pipe&) {
    set_dos_multi_user_mode(true);
    open_into_slot(1, data_);
    // Getting the byte is the failure here: it would mean that the parent's lock was lost.
    return lock_block_byte(0, 1, 7) ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
}

// ---- The companion file of a bound application ----

TEST_F(SemaphoreTest, CompanionFileCountsWorkstationsAndCarriesTheSemaphore) {
  const std::string companion = dir_.file("APP.SEM");
  open_into_slot(0, app_);
  ASSERT_TRUE(open_companion_file(companion));
  EXPECT_EQ(companion_count(companion), 1) << "created with 0, then counted";
  EXPECT_TRUE(bound_application_open());
  EXPECT_FALSE(open_companion_file(companion)) << "one companion at a time";

  // The semaphore is needed for a bound application even in single-user mode, on byte 0.
  ASSERT_TRUE(take_application_semaphore());
  EXPECT_TRUE(application_semaphore_held());
  DosHandle other = 0;
  // Opened through the platform layer, separately from the module's own handle, so that the probe
  // meets the module's lock.
  ASSERT_EQ(platform::dos_open(companion, platform::FileAccess::read_write, platform::ShareMode::deny_none, other), 0);
  EXPECT_NE(platform::dos_lock(other, 0, 1), 0);
  DosHandle app_other = 0;
  ASSERT_EQ(open_dos_file(app_other, app_, DosAccess::kReadOnly, DosSharing::kUsual), 0);
  EXPECT_EQ(lock_region(true, app_other, 511, 1), 0) << "the application file's byte is not used";

  // Another workstation opening the application waits while the semaphore is held.
  Child child([&](Pipe&, Pipe& out) {
    z5::testing::test_services().interruption.answer = waiting_reporter(out);
    // The child already waits here, before it asks for the semaphore itself, because the count is
    // raised only once the semaphore is free. It then reads 2: the parent and itself.
    if (!open_companion_file(companion)) return 1;
    if (companion_count(companion) != 2) return 2;
    if (!take_application_semaphore()) return 3;
    release_application_semaphore();
    return close_companion_file() ? 0 : 4;
  });
  ASSERT_EQ(child.from().receive(), 'w');
  release_application_semaphore();
  EXPECT_EQ(child.wait(), 0);
  // The child gave its own count back when closing, so 2 went down to 1.
  EXPECT_EQ(companion_count(companion), 1);

  EXPECT_EQ(platform::dos_lock(other, 0, 1), 0) << "released";
  // The probe lock must go before the companion is closed, as it would stand in the way of this
  // process's own use of byte 0.
  EXPECT_EQ(platform::dos_unlock(other, 0, 1), 0);
  EXPECT_TRUE(close_companion_file());
  EXPECT_EQ(companion_count(companion), 0);
  EXPECT_FALSE(bound_application_open());
  // Single-user mode with no bound application again, so the take succeeds without locking
  // anything.
  EXPECT_TRUE(take_application_semaphore());
  EXPECT_FALSE(application_semaphore_held()) << "no longer needed";
}

TEST_F(SemaphoreTest, CompanionCountNeverGoesBelowZeroAndSurvivesAnEmptyFile) {
  const std::string companion = dir_.file("EMPTY.SEM");
  // Leaves a file of 0 bytes: the missing count must be taken as 0, so that opening makes it 1.
  std::ofstream(companion, std::ios::binary).close();
  ASSERT_TRUE(open_companion_file(companion));
  EXPECT_EQ(companion_count(companion), 1);
  // Another workstation ended without giving its count back... and this one closes twice.
  {
    // Opened for reading and writing so that the file is not truncated. The inner block closes the
    // stream, which puts the zero count in the file before the companion is closed.
    std::fstream f(companion, std::ios::binary | std::ios::in | std::ios::out);
    f.put('\0').put('\0');
  }
  // Taking 1 from a stored 0 must leave 0; a wrapped 16-bit count would read 65535.
  EXPECT_TRUE(close_companion_file());
  EXPECT_EQ(companion_count(companion), 0);
  EXPECT_TRUE(close_companion_file()) << "nothing open";

  // A companion that cannot be created gives false and must not leave the application marked as
  // bound.
  EXPECT_FALSE(open_companion_file(dir_.file("NO/SUCH/DIR.SEM")));
  EXPECT_FALSE(bound_application_open());
}

}  // namespace
}  // namespace z5::support
