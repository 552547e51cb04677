// Data files built byte by byte for the tests, and a fixture that opens one as FileSlot 1.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/temp_dir.h"

namespace z5::datafile::test {

using Block = std::array<std::uint8_t, 512>;

inline void be32_into(Block& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// A header block written by hand: segment sizes and never-used marks per segment (index 0 =
// segment 1), the free count made to agree, pointer layout byte, signature "$".
struct HeaderSpec {
  std::vector<std::int32_t> sizes{5};
  std::vector<std::int32_t> never_used{1};
  std::uint8_t pointer_byte_order = 0;
  std::array<std::uint8_t, 4> free_head{};
  std::int32_t extra_free = 0;  // blocks on the free chain
};

inline Block header_image(const HeaderSpec& spec) {
  Block b{};
  std::int32_t free = spec.extra_free;
  for (std::size_t i = 0; i < spec.sizes.size(); ++i) {
    be32_into(b, 16 + 4 * i, static_cast<std::uint32_t>(spec.sizes[i]));
    be32_into(b, 80 + 4 * i, static_cast<std::uint32_t>(spec.never_used[i]));
    free += spec.sizes[i] - spec.never_used[i];
  }
  be32_into(b, 8, static_cast<std::uint32_t>(free));
  std::copy(spec.free_head.begin(), spec.free_head.end(), b.begin() + 4);
  b[464] = spec.pointer_byte_order;
  b[465] = '$';
  return b;
}

inline void write_blocks(const std::string& path, const std::vector<Block>& blocks) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), 512);
}

// Block 0 from `spec`, then zero blocks up to the size of segment 1.
inline void write_segment1(const std::string& path, const HeaderSpec& spec) {
  std::vector<Block> blocks(static_cast<std::size_t>(spec.sizes[0]));
  blocks[0] = header_image(spec);
  write_blocks(path, blocks);
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Block block_on_disk(const std::string& path, std::size_t k) {
  const auto bytes = file_bytes(path);
  Block b{};
  if (bytes.size() >= (k + 1) * 512) std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * 512), 512, b.begin());
  return b;
}

inline void put_block_on_disk(const std::string& path, std::size_t k, const Block& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(k * 512));
  f.write(reinterpret_cast<const char*>(b.data()), 512);
}

template <class F>
int fatal_number(F&& f) {
  try {
    f();
  } catch (const support::FatalError& e) {
    return e.number();
  }
  return 0;
}

inline void reset_everything() {
  support::reset_blocks_state();
  support::reset_dos_files_state();
  platform::reset_msgbox_state();
  platform::reset_env_state();
  reset_datafile_state();
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_everything(); }
  void TearDown() override {
    if (support::slot_handle(support::kFirstSegmentSlot) > 0 && check_at_end_) {
      support::flush_all_blocks();
      const auto report = testing::check_datafile(path_);
      EXPECT_TRUE(report.ok()) << report.text();
    }
    reset_everything();
  }

  // Writes segment 1 from `spec`, opens it into FileSlot 1 and reads the header.
  void open_new(const HeaderSpec& spec = {}) {
    write_segment1(path_, spec);
    open_existing();
  }
  void open_existing() {
    ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadWrite));
    read_data_file_header(true);
  }
  // Sets a trailer as the allocator's callers do.
  static void set_trailer(const DataLocation& at, std::uint8_t owner, std::uint8_t kind) {
    int buffer = 0;
    auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
    b[kOwnerByte] = owner;
    b[kKindByte] = kind;
    support::mark_block_dirty(buffer);
  }
  DataLocation allocate_owned(std::uint8_t owner = 5, std::uint8_t kind = 1) {
    DataLocation at;
    EXPECT_TRUE(allocate_data_block(at));
    set_trailer(at, owner, kind);
    return at;
  }
  std::size_t file_blocks() const { return file_bytes(path_).size() / 512; }

  testing::TempDir dir_;
  std::string path_ = dir_.file("DATA.ZD1");
  bool check_at_end_ = true;  // run the checker on the data file after the test
};

}  // namespace z5::datafile::test
