/*
 * Holds the DOS-style file layer to DOS rules on top of a POSIX system: share modes, byte-range
 * locks, seeking, handle numbers and error codes. Many tests hold a file open in the test process
 * and try a second open or lock from a forked child, whose exit code carries the DOS result back.
 * Handles and locks are process-wide state, so the fixture resets them around each test and writes
 * a fresh ten-byte file. Results are DOS error numbers, with 0 for success.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"

namespace z5::platform {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using z5::testing::exit_code_within;
using z5::testing::fork_process;
using z5::testing::Pipe;

// Runs `body` in a forked child and returns its exit code (the child's DOS result).
int in_other_process(const std::function<int()>& body) {
  // An exit status keeps eight bits. The codes expected from children, such as 32 and 33, fit in
  // that.
  return exit_code_within(fork_process([&] { return body() & 0xFF; }), 60'000);
}

// Closes again at once when the open succeeds, so that a probe leaves no handle behind to disturb
// the next one.
int try_open(const std::string& name, FileAccess access, ShareMode share) {
  DosHandle h = 0;
  int rc = dos_open(name, access, share, h);
  if (rc == 0) {
    EXPECT_EQ(dos_close(h), 0);
  }
  return rc;
}

// A failed open comes back as 100 plus its code, so a sharing violation at open reads as 132 and
// cannot be mistaken for a refused lock, 33.
int try_lock(const std::string& name, std::uint32_t offset, std::uint32_t length) {
  DosHandle h = 0;
  if (int rc = dos_open(name, FileAccess::read_write, ShareMode::deny_none, h)) return 100 + rc;
  int rc = dos_lock(h, offset, length);
  EXPECT_EQ(dos_close(h), 0);
  return rc;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before as well as after, since tests such as HandlesAreSmallAndReused count on the
    // first handle being 5.
    reset_files_state();
    file_ = dir_.file("shared.dat");
    write_all(file_, "0123456789");
  }
  void TearDown() override { reset_files_state(); }

  testing::TempDir dir_;
  std::string file_;
};

// The first open is held while the second is tried; expected is the result of the second, 0 or 32
// for a sharing violation.
struct ShareCase {
  const char* what;
  FileAccess first_access;
  ShareMode first_share;
  FileAccess second_access;
  ShareMode second_share;
  int expected;
};

constexpr FileAccess R = FileAccess::read;
constexpr FileAccess W = FileAccess::write;
constexpr FileAccess RW = FileAccess::read_write;

// Two opens go together only if each one's share mode allows the other's access, so the check runs
// both ways. In the third case the holder permits reading, yet the newcomer denies writing to a
// holder that already writes, and gets 32.
const ShareCase kShareCases[] = {
    {"deny-write holder refuses a second writer", RW, ShareMode::deny_write, RW, ShareMode::deny_none, 32},
    {"deny-write holder admits a reader", RW, ShareMode::deny_write, R, ShareMode::deny_none, 0},
    {"reader may not deny writing to a writer", RW, ShareMode::deny_write, R, ShareMode::deny_write, 32},
    {"deny-none writers share", RW, ShareMode::deny_none, RW, ShareMode::deny_none, 0},
    {"deny-write refused while another writes", RW, ShareMode::deny_none, RW, ShareMode::deny_write, 32},
    {"deny-all holder refuses a reader", R, ShareMode::deny_all, R, ShareMode::deny_none, 32},
    {"deny-all holder refuses a writer", RW, ShareMode::deny_all, W, ShareMode::deny_none, 32},
    {"deny-all refused while another reads", R, ShareMode::deny_none, RW, ShareMode::deny_all, 32},
    {"deny-read holder admits a writer", R, ShareMode::deny_read, W, ShareMode::deny_none, 0},
    {"deny-read holder refuses a reader", R, ShareMode::deny_read, R, ShareMode::deny_none, 32},
    {"deny-write beside a reader", R, ShareMode::deny_none, R, ShareMode::deny_write, 0},
    {"compatibility counts as deny-write", RW, ShareMode::compatibility, RW, ShareMode::deny_none, 32},
    {"compatibility admits a reader", RW, ShareMode::compatibility, R, ShareMode::deny_none, 0},
};

TEST_F(FilesTest, ShareModesBetweenProcessesAndWithinOne) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(c.what);
    DosHandle held = 0;
    ASSERT_EQ(dos_open(file_, c.first_access, c.first_share, held), 0);
    EXPECT_EQ(in_other_process([&] { return try_open(file_, c.second_access, c.second_share); }), c.expected)
        << "other process";
    // Two handles in one process must clash just as two processes do, so a check that looks at
    // other processes alone would fail here.
    EXPECT_EQ(try_open(file_, c.second_access, c.second_share), c.expected) << "same process";
    ASSERT_EQ(dos_close(held), 0);
    // Once the holder has closed, nothing stands in the way.
    EXPECT_EQ(in_other_process([&] { return try_open(file_, c.second_access, c.second_share); }), 0);
  }
}

TEST_F(FilesTest, CreateOverAFileOthersDenyWritingLeavesItAlone) {
  DosHandle held = 0;
  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_write, held), 0);
  // Creating empties an existing file, so the share check has to come before the cut. Otherwise
  // the caller would get 32 and the contents would be gone all the same.
  EXPECT_EQ(in_other_process([&] {
              DosHandle h = 0;
              return dos_create(file_, h);
            }),
            32);
  EXPECT_EQ(read_all(file_), "0123456789");
  EXPECT_EQ(dos_delete(file_), 32);
  EXPECT_EQ(dos_close(held), 0);
  EXPECT_EQ(dos_delete(file_), 0);
  // The first delete worked, so now the file is not found.
  EXPECT_EQ(dos_delete(file_), 2);
}

TEST_F(FilesTest, LocksBetweenProcesses) {
  DosHandle h = 0;
  ASSERT_EQ(dos_open(file_, RW, ShareMode::deny_none, h), 0);
  // Covers bytes 100 to 109, well past the end of the ten-byte file. Byte 105 is therefore refused
  // to others, while 110 is the first free one.
  ASSERT_EQ(dos_lock(h, 100, 10), 0);
  EXPECT_EQ(in_other_process([&] { return try_lock(file_, 105, 1); }), 33);
  EXPECT_EQ(in_other_process([&] { return try_lock(file_, 110, 5); }), 0);
  ASSERT_EQ(dos_unlock(h, 100, 10), 0);
  EXPECT_EQ(in_other_process([&] { return try_lock(file_, 105, 1); }), 0);

  // A holder that ends gives its locks up.
  Pipe ready, go;
  // The two pipes fix the order: the child reports once it holds the lock, then waits while the
  // parent tries the same byte. It exits without unlocking or closing, so its end alone must free
  // the lock.
  const pid_t holder = fork_process([&] {
    // The fork copied the parent's handle state; the child drops it before opening its own.
    reset_files_state();
    char c = try_lock(file_, 0, 0) == 87 ? 'z' : 'n';  // zero length is refused, not "to the end"
    DosHandle mine = 0;
    // Overwrites the earlier letter, so 'z' proves both that the zero-length lock was refused and
    // that the real one was taken.
    if (dos_open(file_, RW, ShareMode::deny_none, mine) != 0 || dos_lock(mine, 0, 1) != 0) c = 'x';
    ready.send(c);
    go.receive();
    return 0;
  });
  EXPECT_EQ(ready.receive(), 'z');
  EXPECT_EQ(dos_lock(h, 0, 1), 33);
  go.send('g');
  EXPECT_EQ(exit_code_within(holder, 60'000), 0);
  EXPECT_EQ(dos_lock(h, 0, 1), 0);
}

// Classic POSIX record locks vanish when a process closes any descriptor of the file. This test
// fails if the layer lets that show through, whether on close, commit or disk reset.
TEST_F(FilesTest, LockSurvivesClosingAnotherHandleAndCommit) {
  DosHandle locker = 0, other = 0;
  ASSERT_EQ(dos_open(file_, RW, ShareMode::deny_none, locker), 0);
  ASSERT_EQ(dos_lock(locker, 0, 1), 0);
  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, other), 0);
  // Another description in this very process is refused too.
  EXPECT_EQ(dos_lock(other, 0, 1), 33);
  ASSERT_EQ(dos_close(other), 0);
  EXPECT_EQ(in_other_process([&] { return try_lock(file_, 0, 1); }), 33);
  ASSERT_EQ(dos_commit(locker), 0);
  ASSERT_EQ(dos_disk_reset(), 0);
  EXPECT_EQ(in_other_process([&] { return try_lock(file_, 0, 1); }), 33);
}

TEST_F(FilesTest, LockBookkeepingFollowsDos) {
  DosHandle h = 0;
  ASSERT_EQ(dos_open(file_, RW, ShareMode::deny_none, h), 0);
  // Locks bytes 10 to 19, so 15 overlaps and 20 is the first byte outside.
  EXPECT_EQ(dos_lock(h, 10, 10), 0);
  EXPECT_EQ(dos_lock(h, 15, 1), 33) << "overlapping one's own lock";
  EXPECT_EQ(dos_lock(h, 20, 1), 0) << "adjacent is fine";
  EXPECT_EQ(dos_unlock(h, 10, 5), 158) << "unlock must match a lock exactly";
  EXPECT_EQ(dos_unlock(h, 10, 10), 0);
  EXPECT_EQ(dos_unlock(h, 10, 10), 158);
  EXPECT_EQ(dos_lock(h, 0, 0), 87);
  // Locks far past the end and at the top of the 32-bit range are fine.
  EXPECT_EQ(dos_lock(h, 0xFFFFFFF0u, 0x10), 0);
  EXPECT_EQ(dos_lock(99, 0, 1), 6);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  DosHandle h = 0;
  ASSERT_EQ(dos_create(dir_.file("new.bin"), h), 0);
  // DOS gives 0 to 4 to the standard devices, so files start at 5.
  EXPECT_GE(h, 5);
  const std::uint8_t data[] = {'a', 'b', 'c', 'd', 'e'};
  std::uint32_t moved = 0, pos = 0, size = 0;
  ASSERT_EQ(dos_write(h, data, moved), 0);
  EXPECT_EQ(moved, 5u);
  // From position 1, four of the five bytes are left for the ten-byte read.
  ASSERT_EQ(dos_seek(h, 1, SeekOrigin::start, pos), 0);
  std::uint8_t buf[10] = {};
  ASSERT_EQ(dos_read(h, buf, moved), 0);
  EXPECT_EQ(moved, 4u);  // short at the end, no error
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "bcde");
  ASSERT_EQ(dos_seek(h, -2, SeekOrigin::end, pos), 0);
  EXPECT_EQ(pos, 3u);
  // From 3, going back 4 would land at -1; DOS reports 131 for a negative seek.
  EXPECT_EQ(dos_seek(h, -4, SeekOrigin::current, pos), 131);
  ASSERT_EQ(dos_seek(h, 2, SeekOrigin::start, pos), 0);
  // A write of nothing cuts the file at the position, as DOS does.
  ASSERT_EQ(dos_write(h, {}, moved), 0);
  ASSERT_EQ(dos_file_size(h, size), 0);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(dos_close(h), 0);
  // A closed handle is invalid at once, hence 6 rather than a silent success.
  EXPECT_EQ(dos_close(h), 6);

  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, h), 0);
  EXPECT_EQ(dos_write(h, data, moved), 5) << "writing through a read handle";
  EXPECT_EQ(dos_close(h), 0);
  ASSERT_EQ(dos_open(file_, W, ShareMode::deny_none, h), 0);
  EXPECT_EQ(dos_read(h, buf, moved), 5) << "reading through a write handle";
  EXPECT_EQ(dos_close(h), 0);
}

// Lengthening with zeros: only a file that ends at or before the place gains them, the old
// bytes stay, the position is left where it was, and a read handle may not.
TEST_F(FilesTest, ExtendingWithZerosAddsZerosOnlyAtTheEnd) {
  struct Case {
    const char* what;
    FileAccess access;
    std::uint32_t position;
    std::uint32_t length;
    int expected;
    std::string after;
  };
  // The final length is position plus length: 12 and 3 give 15, so two gap bytes and three
  // requested ones are added to the ten. Position 4 lies before the end at 10 and is refused with
  // 87, although 4 + 20 would reach past it.
  const Case cases[] = {
      {"from the end", RW, 10, 6, 0, "0123456789" + std::string(6, '\0')},
      {"past the end: the gap is zeros too", W, 12, 3, 0, "0123456789" + std::string(5, '\0')},
      {"nothing asked", RW, 10, 0, 0, "0123456789"},
      {"inside the file", RW, 4, 20, 87, "0123456789"},
      {"through a read handle", R, 10, 6, 5, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten for each case because the earlier ones lengthen the file.
    write_all(file_, "0123456789");
    DosHandle h = 0;
    ASSERT_EQ(dos_open(file_, c.access, ShareMode::deny_none, h), 0);
    std::uint32_t pos = 0;
    // Parks the position at 3, away from both ends, so that any move made by the extension shows
    // up below.
    ASSERT_EQ(dos_seek(h, 3, SeekOrigin::start, pos), 0);
    EXPECT_EQ(dos_extend_with_zeros(h, c.position, c.length), c.expected);
    ASSERT_EQ(dos_seek(h, 0, SeekOrigin::current, pos), 0);
    EXPECT_EQ(pos, 3u);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(read_all(file_), c.after);
  }
  EXPECT_EQ(dos_extend_with_zeros(0, 0, 1), 6);
}

TEST_F(FilesTest, HandlesAreSmallAndReused) {
  DosHandle a = 0, b = 0;
  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, a), 0);
  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, b), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(dos_close(a), 0);
  // Handle 5 is free again while 6 is still open; the lowest free number must be given out, not
  // the next one up.
  ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, a), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(open_handle_count(), 2);
}

TEST_F(FilesTest, OpenErrors) {
  DosHandle h = 0;
  // DOS tells a missing file, 2, from a missing folder on the way to it, 3, though POSIX reports
  // ENOENT for both.
  EXPECT_EQ(dos_open(dir_.file("missing.dat"), R, ShareMode::deny_none, h), 2);
  EXPECT_EQ(dos_open(dir_.file("nofolder/x.dat"), R, ShareMode::deny_none, h), 3);
  EXPECT_EQ(dos_create(dir_.file("nofolder/x.dat"), h), 3);
  EXPECT_EQ(dos_open(dir_.path().string(), R, ShareMode::deny_none, h), 5) << "a folder";
  // A drive must be a letter, so "1:" is an invalid drive, 15.
  EXPECT_EQ(dos_open("1:x", R, ShareMode::deny_none, h), 15);
  // Root bypasses permission bits, so these checks mean something only for an ordinary user.
  if (geteuid() != 0) {
    chmod(file_.c_str(), 0444);
    EXPECT_EQ(try_open(file_, RW, ShareMode::deny_none), 5);
    EXPECT_EQ(try_open(file_, R, ShareMode::deny_none), 0);
    // A handle on a file we may only read still locks against others.
    ASSERT_EQ(dos_open(file_, R, ShareMode::deny_none, h), 0);
    EXPECT_EQ(dos_lock(h, 0, 1), 0);
    // try_lock() opens for reading and writing. Without this change the open would fail with 105
    // and the lock would not be tested.
    chmod(file_.c_str(), 0644);
    EXPECT_EQ(try_lock(file_, 0, 1), 33);
  }
}

// POSIX rename() silently replaces an existing target, whereas DOS refuses with 5, so the layer
// must prevent the overwrite.
TEST_F(FilesTest, RenameNeverReplaces) {
  write_all(dir_.file("b.dat"), "b");
  EXPECT_EQ(dos_rename(file_, dir_.file("b.dat")), 5);
  EXPECT_EQ(read_all(dir_.file("b.dat")), "b");
  EXPECT_EQ(dos_rename(file_, dir_.file("c.dat")), 0);
  EXPECT_EQ(read_all(dir_.file("c.dat")), "0123456789");
}

// Several errno values share one DOS code; EACCES, EPERM, EROFS and EISDIR all become 5. EAGAIN
// maps to 33 because a refused POSIX record lock can report it.
TEST(DosErrors, ErrnoTable) {
  const std::pair<int, int> cases[] = {
      {0, 0},       {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {EACCES, 5},
      {EPERM, 5},   {EROFS, 5},   {EISDIR, 5},  {EBADF, 6},        {ENOMEM, 8}, {EIO, 31},
      {ENOSPC, 39}, {EDQUOT, 39}, {EAGAIN, 33}, {EINVAL, 87},      {EXDEV, 17}, {EPIPE, 31},
  };
  for (auto [err, dos] : cases) EXPECT_EQ(dos_error_from_errno(err), dos) << "errno " << err;
}

TEST(ProgramFile, IsThisTestProgram) {
  std::string name = program_file_name();
  // Must stop the test here, since the next check reads the first character.
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name[0], '/');
  EXPECT_TRUE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace z5::platform
