// What the tests of opening and closing data files start from: an application with file
// formats in memory, its own WIN.INI, and data files made as the "Change data files" dialog
// makes them (or byte by byte in the older layouts).
#pragma once

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/datafile/btree.h"
#include "core/datafile/open_datafile.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "tests/core/datafile/control_block_fixture.h"
#include "tests/support/workstation.h"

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

using testing::exit_code_of;
using testing::Pipe;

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
    if (!support::open_file_slot(support::kFirstSegmentSlot, path, support::SlotOpen::kExisting,
                                 support::DosAccess::kReadWrite))
      return false;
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
    return testing::fork_process([&] {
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
        return body();
      } catch (const support::FatalError& e) {
        // The number tells which failure it was when a workstation dies of one.
        std::fprintf(stderr, "workstation %d: fatal error %d\n", static_cast<int>(getpid()), e.number());
        return 99;
      }
    });
  }

  testing::TempDir home_;
};

// The file the tests of several workstations share: GOODS, file 1, with an indexed NAME
// (character 20, key 8), AMOUNT (a real) and CODE (character 10) and an unindexed NOTE whose
// length each test picks, so that a record can take chunks in more than one block.
class GoodsFileTest : public OpenDataFileTest {
 protected:
  static constexpr int kFile = 1;
  static constexpr int kName = 1;
  static constexpr int kAmount = 2;
  static constexpr int kNote = 3;
  static constexpr int kCode = 4;
  static constexpr int kNameIndex = 2;
  static constexpr int kCodeIndex = 4;

  using Bytes = std::vector<std::uint8_t>;

  // The format in the application and a new data file at path_ (not yet open).
  void use_goods_file(std::uint16_t note_length) {
    FileSpec goods;
    goods.name = "GOODS";
    goods.number = 1;
    goods.fields = {{0, 0, 20, true, 8}, {1, 2, 10, true, 0}, {0, 0, note_length, false, 0}, {0, 0, 10, true, 0}};
    use_formats({goods});
    write_new_data_file(path_);
  }

  static FileControlBlock& cb() { return *file_entry(kFile).control_block; }

  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  static Bytes real_bytes(double v) {
    Bytes b(8);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return b;
  }
  // The current record's field as stored.
  static std::string field_text(int field) {
    const FieldPlace p = locate_record_field(cb(), field);
    return std::string(p.data.begin(), p.data.end());
  }
  static double field_real(int field) {
    const FieldPlace p = locate_record_field(cb(), field);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{p.data[static_cast<std::size_t>(i)]} << (8 * i);
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
  }
};

}  // namespace z5::datafile::test
