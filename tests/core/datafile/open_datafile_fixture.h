// What the tests of opening and closing data files start from: an application with file
// formats in memory, its own WIN.INI, and data files made as the "Change data files" dialog
// makes them (or byte by byte in the older layouts).
#pragma once

#include <cstdio>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/datafile/btree.h"
#include "core/datafile/open_datafile.h"
#include "platform/env.h"
#include "platform/msgbox.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {

// A new data file: 20 zero blocks; block 0 with the directory pointer (segment 1, block 1),
// free count 18, segment 1 of 20 blocks, next never-used block 2, pointer byte order 0,
// signature "$", trailer 255, 255; block 1 an empty directory block.
inline void write_new_data_file(const std::string& path) {
  std::vector<Block> blocks(20);
  Block& b0 = blocks[0];
  b0[0] = 1;  // block 1 ...
  b0[3] = 2;  // ... of segment 1 (W1 = segment << 9, low byte first)
  be32_into(b0, 8, 18);
  be32_into(b0, 16, 20);
  be32_into(b0, 80, 2);
  b0[464] = 0;
  b0[465] = '$';
  b0[510] = 255;
  b0[511] = 255;
  blocks[1][510] = 255;
  blocks[1][511] = 254;
  write_blocks(path, blocks);
}

// The same in either pointer byte order, with `extra` blocks after the directory handed out
// (blocks 2, 3, ...) and their images given; `map_block` (0 = none) is the character-map
// block's number.
inline void write_data_file_with(const std::string& path, bool high_byte_first, const std::vector<Block>& extra,
                                 std::uint32_t map_block) {
  write_new_data_file(path);
  auto pointer = [&](std::uint32_t block) {
    return high_byte_first ? std::array<std::uint8_t, 4>{0, static_cast<std::uint8_t>(block), 0, 1}
                           : std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(block), 0, 0, 2};
  };
  Block b0 = block_on_disk(path, 0);
  const auto dir = pointer(1);
  std::copy(dir.begin(), dir.end(), b0.begin());
  b0[464] = high_byte_first ? 1 : 0;
  be32_into(b0, 8, static_cast<std::uint32_t>(18 - extra.size()));
  be32_into(b0, 80, static_cast<std::uint32_t>(2 + extra.size()));
  if (map_block != 0) {
    const auto p = pointer(map_block);
    std::copy(p.begin(), p.end(), b0.begin() + 468);
  }
  put_block_on_disk(path, 0, b0);
  for (std::size_t k = 0; k < extra.size(); ++k) put_block_on_disk(path, 2 + k, extra[k]);
}

inline bool message_shown_containing(const std::string& text) {
  for (const auto& r : platform::message_box_log()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A one-byte message between processes.
class Pipe {
 public:
  Pipe() {
    if (pipe(fd_) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    close(fd_[0]);
    close(fd_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void send(char c) { EXPECT_EQ(write(fd_[1], &c, 1), 1); }
  // The next byte, or '?' when none came within a minute (a process that ended early must not
  // leave the test waiting for good).
  char receive() {
    pollfd p{fd_[0], POLLIN, 0};
    if (poll(&p, 1, 60'000) != 1) return '?';
    char c = 0;
    return read(fd_[0], &c, 1) == 1 ? c : '?';
  }

 private:
  int fd_[2];
};

inline int exit_code_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class OpenDataFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    platform::set_zelpa_home_override(home_.path().string());
    reset_open_datafile_state();
    reset_btree_state();
  }
  void TearDown() override {
    if (support::slot_handle(support::kFirstSegmentSlot) > 0) {
      // The checker runs on what the data file holds after it has been closed properly.
      close_data_files();
      if (check_at_end_) EXPECT_DATAFILE_VALID(path_);
    }
    EngineTest::TearDown();
    reset_open_datafile_state();
    reset_btree_state();
    platform::set_zelpa_home_override(std::nullopt);
  }

  // Opens `path` into FileSlot 1 and as the data file.
  bool open(const std::string& path) {
    if (!support::open_file_slot(support::kFirstSegmentSlot, path, false, false)) return false;
    return open_data_files();
  }
  bool open() { return open(path_); }

  // One file format with an indexed field.
  void use_one_format(const std::string& name = "PEOPLE") {
    FileSpec f;
    f.name = name;
    f.number = 1;
    f.fields = {{0, 0, 20, true}, {9, 2, 8}};
    use_formats({f});
  }

  // Another workstation: a child process with an engine of its own (the file table and the
  // application copied from this one) that runs `body` and exits with its result.
  template <class F>
  pid_t workstation(F&& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        support::reset_blocks_state();
        support::reset_dos_files_state();  // closes this process's copies of the descriptors
        reset_datafile_state();
        reset_data_semaphore_state();
        reset_open_datafile_state();
        reset_btree_state();
        install_data_semaphore();
        for (int f = 1; f <= kMaxFileNumber; ++f) {
          FileEntry& e = file_entry(f);
          e.control_block.reset();
          e.data_file_slot = 0;
          e.header = DataLocation{};
          e.current = DataLocation{};
          e.locked = DataLocation{};
        }
        support::set_dos_multi_user_mode(true);
        code = body();
      } catch (const support::FatalError& e) {
        // The number tells which failure it was when a workstation dies of one.
        std::fprintf(stderr, "workstation %d: fatal error %d\n", static_cast<int>(getpid()), e.number());
        code = 99;
      } catch (...) {
        code = 98;
      }
      _exit(code);
    }
    return pid;
  }

  testing::TempDir home_;
};

}  // namespace z5::datafile::test
