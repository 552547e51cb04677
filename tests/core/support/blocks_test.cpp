#include "core/support/blocks.h"
#include "core/support/support_state.h"
#include "tests/support/fatal.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "tests/support/temp_dir.h"

namespace z5::support {
namespace {

using Block = std::array<std::uint8_t, kBlockSize>;

// Block k of a fixture file: every byte tells its block and place, and byte 0 is never 0.
Block pattern_block(int k) {
  Block b{};
  for (int i = 0; i < kBlockSize; ++i) b[i] = static_cast<std::uint8_t>(k * 31 + i * 7 + 1);
  b[0] = static_cast<std::uint8_t>(k + 1);
  return b;
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Block block_on_disk(const std::string& path, int k) {
  auto bytes = read_all(path);
  Block b{};
  EXPECT_GE(bytes.size(), static_cast<std::size_t>((k + 1) * kBlockSize));
  if (bytes.size() >= static_cast<std::size_t>((k + 1) * kBlockSize)) {
    std::copy_n(bytes.begin() + k * kBlockSize, kBlockSize, b.begin());
  }
  return b;
}

void put_block_on_disk(const std::string& path, int k, const Block& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(k) * kBlockSize);
  f.write(reinterpret_cast<const char*>(b.data()), kBlockSize);
}

Block span_copy(BlockSpan s) {
  Block b{};
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

using testing::fatal_number;

class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }

  // The cases below count on the smallest cache the setting allows, 16 buffers, so that a
  // handful of blocks fills it.
  static void reset_all() {
    reset_support_state();
    set_block_buffer_count(kMinBlockBuffers);
  }

  // A file of `blocks` pattern blocks, opened into `slot`.
  std::string make_file(const std::string& name, int slot, int blocks, DosAccess access = DosAccess::kReadWrite) {
    const std::string path = dir_.file(name);
    {
      std::ofstream out(path, std::ios::binary);
      for (int k = 0; k < blocks; ++k) {
        Block b = pattern_block(k);
        out.write(reinterpret_cast<const char*>(b.data()), kBlockSize);
      }
    }
    DosHandle h = 0;
    EXPECT_EQ(open_dos_file(h, path, access, DosSharing::kUsual), 0);
    file_slot(slot).handle = h;
    return path;
  }

  testing::TempDir dir_;
};

// ---- Raw transfers ----

TEST_F(BlocksTest, RawTransfersReportHandleShortAndPositionResults) {
  const std::string path = make_file("raw.zd1", 1, 3);
  const DosHandle h = slot_handle(1);
  Block b{};
  EXPECT_EQ(read_raw_block(0, b, 0), 19);
  EXPECT_EQ(read_raw_block(-1, b, 0), 19);
  EXPECT_EQ(write_raw_block_far(0, b, 0), 19);
  EXPECT_EQ(read_raw_block(h, b, 5), 20) << "past the end moves fewer bytes";

  ASSERT_EQ(read_raw_block_far(h, b, 1), 0);
  EXPECT_EQ(b, pattern_block(1));
  // A negative block reads on from where the last transfer stopped.
  ASSERT_EQ(read_raw_block(h, b, -1), 0);
  EXPECT_EQ(b, pattern_block(2));

  Block w = pattern_block(9);
  ASSERT_EQ(write_raw_block(h, w, 3), 0);
  EXPECT_EQ(block_on_disk(path, 3), w);
  EXPECT_EQ(read_all(path).size(), 4u * kBlockSize);
}

TEST_F(BlocksTest, ReadAndWriteFailuresAreFatal) {
  make_file("ro.zd1", 1, 2, DosAccess::kReadOnly);
  Block b{};
  EXPECT_EQ(fatal_number([&] { read_block(1, 7, b); }), 1001) << "past the end";
  EXPECT_EQ(fatal_number([&] { read_block(2, 0, b); }), 1001) << "closed slot";
  EXPECT_EQ(fatal_number([&] { read_block(130, 0, b); }), 1001) << "closed slot, partial";
  EXPECT_EQ(fatal_number([&] { write_block(1, 0, b); }), 1002) << "read-only file";
  EXPECT_EQ(fatal_number([&] { write_block(2, 0, b); }), 1002) << "closed slot";
  EXPECT_EQ(fatal_number([&] { read_block(1, 1, b); }), 0);
  EXPECT_EQ(b, pattern_block(1));
}

// ---- Partial mode ----

TEST_F(BlocksTest, PartialReadTakesTheUsedLengthAndClearsTheRest) {
  const std::string path = make_file("part.zd1", 1, 4);
  struct Case {
    std::uint8_t byte0;
    int used;  // bytes that come from the file
  };
  for (const Case c : {Case{200, 400}, Case{244, 488}, Case{250, 500}, Case{255, 510}, Case{10, 20}}) {
    SCOPED_TRACE(static_cast<int>(c.byte0));
    Block disk{};
    disk.fill(0xEE);
    disk[0] = c.byte0;
    put_block_on_disk(path, 2, disk);

    Block b{};
    b.fill(0x55);
    read_block(129, 2, b);
    for (int i = 0; i < kBlockSize; ++i) {
      const std::uint8_t expected = i < c.used ? disk[i] : (i == 510 ? 128 : 0);
      ASSERT_EQ(b[i], expected) << "byte " << i;
    }
  }
}

TEST_F(BlocksTest, PartialReadNeeds488BytesEvenForAShortBlock) {
  const std::string path = make_file("short.zd1", 1, 2);
  // The last block holds 300 bytes only; its byte 0 says 200 bytes are used.
  auto bytes = read_all(path);
  bytes.resize(kBlockSize + 300);
  bytes[kBlockSize] = 100;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Block b{};
  EXPECT_EQ(try_read_block(129, 1, b), 20);
}

TEST_F(BlocksTest, PartialWriteMovesOnlyTheUsedLength) {
  const std::string path = make_file("partw.zd1", 1, 4);
  Block b{};
  b.fill(0x11);
  b[0] = 200;
  write_block(129, 2, b);
  const Block before = pattern_block(2);
  const Block after = block_on_disk(path, 2);
  for (int i = 0; i < kBlockSize; ++i) ASSERT_EQ(after[i], i < 400 ? b[i] : before[i]) << "byte " << i;

  // A block that says nothing is used moves nothing, and the file keeps its length.
  Block empty{};
  write_block(129, 3, empty);
  EXPECT_EQ(block_on_disk(path, 3), pattern_block(3));
  EXPECT_EQ(read_all(path).size(), 4u * kBlockSize);
}

// ---- Scrambling of the settings block ----

TEST_F(BlocksTest, SettingsBlockRoundTripsAndIsScrambledFromByte0Of3) {
  const std::string app = make_file("app.dap", 0, 3);
  std::mt19937 rng(1234);
  for (const std::uint8_t byte0 : {0, 2, 3, 255}) {
    SCOPED_TRACE(static_cast<int>(byte0));
    Block plain{};
    for (auto& x : plain) x = static_cast<std::uint8_t>(rng());
    plain[0] = byte0;
    const Block kept = plain;

    write_block(0, 1, plain);
    EXPECT_EQ(plain, kept) << "the caller's buffer stays plain";
    const Block stored = block_on_disk(app, 1);
    EXPECT_EQ(stored[0], byte0) << "byte 0 is stored plain";
    if (byte0 >= 3) {
      const auto same = std::mismatch(stored.begin() + 1, stored.end(), plain.begin() + 1);
      EXPECT_NE(same.first, stored.end());
      int equal = 0;
      for (int i = 1; i < kBlockSize; ++i) equal += stored[i] == plain[i];
      EXPECT_LT(equal, 20) << "most bytes must change on disk";
    } else {
      EXPECT_EQ(stored, plain);
    }

    Block back{};
    read_block(0, 1, back);
    EXPECT_EQ(back, plain);

    int n = 0;
    EXPECT_EQ(span_copy(get_block(0, 1, n)), plain) << "through the cache as well";
    forget_block(n);
  }
}

TEST_F(BlocksTest, OnlyBlock1OfTheApplicationFileIsScrambled) {
  const std::string app = make_file("app.dap", 0, 3);
  const std::string data = make_file("data.zd1", 1, 3);
  Block b = pattern_block(7);
  b[0] = 3;
  write_block(1, 1, b);
  EXPECT_EQ(block_on_disk(data, 1), b) << "block 1 of a data file";
  write_block(0, 2, b);
  EXPECT_EQ(block_on_disk(app, 2), b) << "another block of the application file";
}

TEST_F(BlocksTest, ScramblingIsItsOwnRoutineAndKeepsByte0) {
  Block b = pattern_block(4);
  b[0] = 77;
  const Block plain = b;
  scramble_settings_block(b);
  EXPECT_EQ(b[0], 77);
  EXPECT_NE(b, plain);
  unscramble_settings_block(b);
  EXPECT_EQ(b, plain);
}

// ---- The cache ----

TEST_F(BlocksTest, GetBlockReadsOnceAndUsesTheHint) {
  const std::string path = make_file("c.zd1", 1, 20);
  int n = 0;
  EXPECT_EQ(span_copy(get_block(1, 5, n)), pattern_block(5));
  ASSERT_GE(n, 1);
  const int first = n;

  // A change on disk is not seen while the block stays cached.
  put_block_on_disk(path, 5, pattern_block(99));
  int hint = first;
  EXPECT_EQ(span_copy(get_block(1, 5, hint)), pattern_block(5));
  EXPECT_EQ(hint, first);
  int wrong_hint = first == 16 ? 1 : 16;
  get_block(1, 5, wrong_hint);
  EXPECT_EQ(wrong_hint, first) << "a wrong hint falls back to the search";
  int bad_hint = 0;
  get_block(1, 5, bad_hint);
  EXPECT_EQ(bad_hint, first);

  // The same block number of another slot is another block.
  make_file("d.zd1", 2, 20);
  int other = first;
  EXPECT_EQ(span_copy(get_block(2, 5, other)), pattern_block(5));
  EXPECT_NE(other, first);
}

TEST_F(BlocksTest, ReplacesTheLeastRecentlyUsedUnpinnedBuffer) {
  make_file("lru.zd1", 1, 40);
  std::array<int, 16> buf{};
  for (int k = 0; k < 16; ++k) get_block(1, k, buf[k]);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(block_buffer_info(buf[k]).block, k);
  int again = 0;
  get_block(1, 0, again);  // block 0 is now the most recent; block 1 the oldest
  pin_block(buf[1]);
  int n = 0;
  EXPECT_EQ(span_copy(get_block(1, 20, n)), pattern_block(20));
  EXPECT_EQ(n, buf[2]) << "block 1 is pinned, so block 2 goes";
  int m = 0;
  get_block(1, 21, m);
  EXPECT_EQ(m, buf[3]);
  EXPECT_EQ(block_buffer_info(buf[1]).block, 1);
}

TEST_F(BlocksTest, EvictionWritesOnlyDirtyBuffers) {
  const std::string path = make_file("dirty.zd1", 1, 40);
  std::array<int, 16> buf{};
  for (int k = 0; k < 16; ++k) get_block(1, k, buf[k]);
  // Blocks 0 and 1 are changed in memory; only block 1 is marked.
  block_buffer(buf[0])[100] ^= 0xFF;
  block_buffer(buf[1])[100] ^= 0xFF;
  const Block changed1 = span_copy(block_buffer(buf[1]));
  mark_block_dirty(buf[1]);
  EXPECT_TRUE(block_buffer_info(buf[1]).dirty);

  int n = 0, m = 0;
  get_block(1, 30, n);
  get_block(1, 31, m);
  EXPECT_EQ(n, buf[0]);
  EXPECT_EQ(m, buf[1]);
  EXPECT_EQ(block_on_disk(path, 0), pattern_block(0)) << "the unmarked change is dropped";
  EXPECT_EQ(block_on_disk(path, 1), changed1) << "the dirty buffer was written first";
  EXPECT_FALSE(block_buffer_info(m).dirty);
}

TEST_F(BlocksTest, UprocuWritesBackForgetsAndChecksItsBuffer) {
  const std::string path = make_file("u.zd1", 1, 8);
  int n = 0;
  get_block(1, 3, n);
  block_buffer(n)[7] = 0xAB;

  write_back_block(n);
  EXPECT_EQ(block_on_disk(path, 3)[7], 0xAB) << "operation 0 writes even an unmarked buffer";

  block_buffer(n)[8] = 0xCD;
  mark_block_dirty(n);
  pin_block(n);
  EXPECT_TRUE(block_buffer_info(n).pinned);
  unpin_block(n);
  EXPECT_EQ(block_on_disk(path, 3)[8], 0xCD) << "unpinning writes a dirty buffer";
  EXPECT_FALSE(block_buffer_info(n).pinned);
  EXPECT_FALSE(block_buffer_info(n).dirty);

  block_buffer(n)[9] = 0xEF;
  mark_block_dirty(n);
  forget_block(n);
  EXPECT_EQ(block_on_disk(path, 3)[9], 0xEF);
  const BlockBufferInfo freed = block_buffer_info(n);
  EXPECT_EQ(freed.block, -1);
  EXPECT_FALSE(freed.dirty);
  EXPECT_FALSE(freed.pinned);
  EXPECT_EQ(freed.stamp, 0);
  // A free buffer writes nothing back, whatever the operation.
  write_back_block(n);
  mark_block_dirty(n);
  flush_all_blocks();
  EXPECT_EQ(read_all(path).size(), 8u * kBlockSize);

  for (int bad : {0, 17, -1, 1000}) {
    SCOPED_TRACE(bad);
    for (void (*tell)(int) : {write_back_block, pin_block, unpin_block, forget_block, mark_block_dirty}) {
      EXPECT_EQ(fatal_number([&] { tell(bad); }), 1004);
    }
  }
}

TEST_F(BlocksTest, SeventeenthBlockNeedsAnUnpinnedBuffer) {
  const std::string path = make_file("pin.zd1", 1, 40);
  std::array<int, 16> buf{};
  for (int k = 0; k < 16; ++k) {
    get_block(1, k, buf[k]);
    pin_block(buf[k]);
  }
  int n = 0;
  EXPECT_EQ(fatal_number([&] { get_block(1, 16, n); }), 1003);
  int hit = 0;
  EXPECT_EQ(fatal_number([&] { get_block(1, 9, hit); }), 0) << "a cached block needs no buffer";

  unpin_block(buf[6]);
  block_buffer(buf[6])[0] = 0x42;
  mark_block_dirty(buf[6]);
  n = 0;
  EXPECT_EQ(span_copy(get_block(1, 16, n)), pattern_block(16));
  EXPECT_EQ(n, buf[6]);
  EXPECT_EQ(block_on_disk(path, 6)[0], 0x42) << "the evicted buffer was written first";
  for (int k = 0; k < 16; ++k) {
    if (k != 6) {
      EXPECT_EQ(block_buffer_info(buf[k]).block, k);
    }
  }
}

TEST_F(BlocksTest, StampCounterWrapsAndClearsEveryStamp) {
  make_file("w.zd1", 1, 8);
  int a = 0, b = 0;
  get_block(1, 0, a);
  get_block(1, 1, b);
  EXPECT_LT(block_buffer_info(a).stamp, block_buffer_info(b).stamp);

  set_block_stamp_counter(std::numeric_limits<std::int32_t>::max() - 2);
  int c = 0;
  get_block(1, 2, c);
  EXPECT_EQ(block_buffer_info(c).stamp, std::numeric_limits<std::int32_t>::max() - 2);
  EXPECT_EQ(block_stamp_counter(), std::numeric_limits<std::int32_t>::max() - 1);
  get_block(1, 0, a);
  EXPECT_EQ(block_stamp_counter(), 1) << "reaching 2,147,483,647 restarts at 1";
  for (int n = 1; n <= block_buffer_count(); ++n) EXPECT_EQ(block_buffer_info(n).stamp, 0);
  get_block(1, 1, b);
  EXPECT_EQ(block_buffer_info(b).stamp, 1);
  EXPECT_EQ(block_stamp_counter(), 2);

  // After the wrap the first buffer of the lowest stamp goes first: block 0's buffer (stamp
  // 0, first in order) rather than block 1's (stamp 1).
  int d = 0;
  get_block(1, 5, d);
  EXPECT_EQ(d, std::min({a, c}));
}

TEST_F(BlocksTest, FailedReadLeavesNoBufferClaimingTheBlock) {
  const std::string path = make_file("fail.zd1", 1, 4);
  int n = 0;
  EXPECT_EQ(fatal_number([&] { get_block(1, 6, n); }), 1001);
  for (int i = 1; i <= block_buffer_count(); ++i) EXPECT_EQ(block_buffer_info(i).block, -1) << "buffer " << i;

  // The block comes into existence; the next request reads it rather than trusting garbage.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (int k = 4; k < 7; ++k) {
      Block b = pattern_block(k);
      out.write(reinterpret_cast<const char*>(b.data()), kBlockSize);
    }
  }
  n = 0;
  EXPECT_EQ(span_copy(get_block(1, 6, n)), pattern_block(6));

  // A marked buffer is not written back after its block failed to come in.
  forget_block(n);
  close_dos_file(slot_handle(1));
  file_slot(1).handle = 0;
  n = 0;
  EXPECT_EQ(fatal_number([&] { get_block(1, 2, n); }), 1001) << "closed handle";
  flush_all_blocks();
  for (int i = 1; i <= block_buffer_count(); ++i) EXPECT_EQ(block_buffer_info(i).block, -1);
}

TEST_F(BlocksTest, PartialAndFullRequestsShareOneBuffer) {
  const std::string path = make_file("alias.zd1", 1, 8);
  Block disk = pattern_block(5);
  disk[0] = 100;  // 200 bytes used
  put_block_on_disk(path, 5, disk);

  // A record block read in partial mode, changed and marked...
  int p = 0;
  BlockSpan rec = get_block(129, 5, p);
  EXPECT_EQ(rec[300], 0);
  EXPECT_EQ(rec[510], 128);
  rec[50] = 0x77;
  mark_block_dirty(p);
  EXPECT_EQ(block_buffer_info(p).slot, 129);

  // ...then released and reused in full mode as another kind of block.
  int f = 0;
  BlockSpan node = get_block(1, 5, f);
  EXPECT_EQ(f, p) << "one buffer per block of a file";
  EXPECT_EQ(block_buffer_info(f).slot, 1);
  EXPECT_EQ(node[50], 0x77) << "the partial change was written before the full read";
  EXPECT_EQ(node[300], disk[300]) << "a full request sees the whole block";
  Block full{};
  full.fill(0x3C);
  std::copy(full.begin(), full.end(), node.begin());
  mark_block_dirty(f);

  // Whatever happens to the cache afterwards, the full block is what the file keeps.
  make_file("other.zd1", 2, 40);
  for (int k = 0; k < 40; ++k) {
    int x = 0;
    get_block(2, k, x);
  }
  flush_all_blocks();
  EXPECT_EQ(block_on_disk(path, 5), full);
  int count = 0;
  for (int i = 1; i <= block_buffer_count(); ++i) count += block_buffer_info(i).block == 5 && block_buffer_info(i).slot % 128 == 1;
  EXPECT_LE(count, 1);

  // And back to partial mode: the full change is written in full, then re-read partially.
  int q = 0;
  get_block(1, 5, q);
  block_buffer(q)[0] = 10;
  block_buffer(q)[400] = 0x99;
  mark_block_dirty(q);
  int r = 0;
  BlockSpan again = get_block(129, 5, r);
  EXPECT_EQ(r, q);
  EXPECT_EQ(block_on_disk(path, 5)[400], 0x99);
  EXPECT_EQ(again[400], 0);
  EXPECT_EQ(again[510], 128);
}

TEST_F(BlocksTest, ForgettingBuffers) {
  const std::string app = make_file("app.dap", 0, 4);
  const std::string data = make_file("data.zd1", 1, 4);
  int a = 0, d = 0;
  get_block(0, 2, a);
  get_block(1, 2, d);
  block_buffer(d)[3] = 0x5A;
  mark_block_dirty(d);
  forget_data_blocks();
  EXPECT_EQ(block_buffer_info(a).block, 2);
  EXPECT_EQ(block_buffer_info(d).block, -1);
  EXPECT_EQ(block_on_disk(data, 2)[3], 0x5A);
  forget_all_blocks();
  EXPECT_EQ(block_buffer_info(a).block, -1);
}

// The cache at any size against a model of its rules: a cached block is found wherever it
// is, a block not cached goes into the unpinned buffer of the lowest stamp (the lowest number
// among equal ones), and every change marked dirty survives whatever buffer the block moves
// through. The stamp counter is sent near its wrap now and then, and now and then the data
// files' blocks are forgotten (those of the application file, slot 0, stay). With read-ahead
// on, a miss on a data file's block that follows closely ahead of the previous miss in that
// file also brings in the blocks of its window that are not cached, into the buffers the
// model chooses for them, unless the window runs past the end of the file.
TEST_F(BlocksTest, TheCacheOfEverySizeKeepsItsRulesAgainstAModel) {
  struct Model {
    std::int32_t block = -1;
    int file = 0;
    bool pinned = false;
    std::int32_t stamp = 0;
  };
  for (const bool read_ahead : {false, true}) {
  for (const int size : {16, 61, 1000}) {
    SCOPED_TRACE(size);
    SCOPED_TRACE(read_ahead ? "read-ahead" : "no read-ahead");
    reset_all();
    set_block_buffer_count(size);
    set_block_read_ahead(read_ahead);
    ASSERT_EQ(block_buffer_count(), size);
    const int blocks = size + size / 2 + 5;
    make_file("m0.dap", 0, blocks);
    make_file("m1.zd1", 1, blocks);
    make_file("m2.zd1", 2, blocks);
    std::vector<Model> model(static_cast<std::size_t>(size));
    std::int32_t counter = block_stamp_counter();
    // Byte 7 of every block as the latest change left it.
    std::vector<std::vector<std::uint8_t>> value(3, std::vector<std::uint8_t>(static_cast<std::size_t>(blocks)));
    for (int k = 0; k < blocks; ++k) value[0][k] = value[1][k] = value[2][k] = pattern_block(k)[7];
    int pinned = 0;
    // The latest miss on a data file's block: its file and block, and one past what it read.
    int miss_file = -1;
    std::int32_t last_miss = -1;
    std::int32_t reached = -1;
    int windows = 0;
    std::mt19937 rng(static_cast<unsigned>(size));
    const auto lowest_unpinned = [&] {
      int i = -1;
      for (int k = 0; k < size; ++k) {
        if (!model[k].pinned && (i < 0 || model[k].stamp < model[i].stamp)) i = k;
      }
      return i;
    };
    const auto next_stamp = [&](Model& m) {
      m.stamp = counter;
      if (++counter == std::numeric_limits<std::int32_t>::max()) {
        counter = 1;
        for (auto& other : model) other.stamp = 0;
      }
    };
    int previous_file = 0;
    std::int32_t previous_block = 0;
    for (int step = 0; step < 6000; ++step) {
      int file = static_cast<int>(rng() % 3);
      auto block = static_cast<std::int32_t>(rng() % static_cast<unsigned>(blocks));
      // Now and then a walk forward through a file, as a search makes.
      if (rng() % 3 == 0) {
        file = previous_file;
        block = (previous_block + 1 + static_cast<std::int32_t>(rng() % 3)) % blocks;
      }
      const unsigned what = rng() % 20;
      if (what == 0 && pinned < size - 1) {
        // Pin a cached buffer.
        const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(size));
        if (model[n - 1].block >= 0 && !model[n - 1].pinned) {
          pin_block(n);
          model[n - 1].pinned = true;
          ++pinned;
        }
        continue;
      }
      if (what == 1 || what == 2) {
        const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(size));
        if (model[n - 1].pinned) {
          unpin_block(n);
          model[n - 1].pinned = false;
          --pinned;
        } else if (what == 2) {
          forget_block(n);
          model[n - 1] = Model{};
        }
        continue;
      }
      if (what == 4 && step % 3 == 0) {
        forget_data_blocks();
        for (auto& m : model) {
          if (m.block < 0 || m.file == 0) continue;
          if (m.pinned) --pinned;
          m = Model{};
        }
        continue;
      }
      // (Only forward: stamps tell the order of use.)
      if (what == 3 && step % 7 == 0 && counter < std::numeric_limits<std::int32_t>::max() - 10) {
        counter = std::numeric_limits<std::int32_t>::max() - 1 - static_cast<std::int32_t>(rng() % 3);
        set_block_stamp_counter(counter);
      }
      // The model's choice.
      int expect = -1;
      for (int i = 0; i < size; ++i) {
        if (model[i].block == block && model[i].file == file) expect = i;
      }
      if (expect < 0) {
        expect = lowest_unpinned();
        const bool run = read_ahead && file > 0 && file == miss_file && block > last_miss && block <= reached + kReadAheadGap;
        if (file > 0) {
          miss_file = file;
          last_miss = block;
          reached = block + 1;
        }
        if (run && block + kReadAheadBlocks <= blocks) {
          ++windows;
          std::vector<bool> wanted(kReadAheadBlocks);
          for (int k = 1; k < kReadAheadBlocks; ++k) {
            wanted[k] = std::none_of(model.begin(), model.end(), [&](const Model& m) { return m.file == file && m.block == block + k; });
          }
          model[expect].block = block;
          model[expect].file = file;
          model[expect].pinned = true;
          int k = 1;
          for (; k < kReadAheadBlocks; ++k) {
            if (!wanted[k]) continue;
            const int into = lowest_unpinned();
            if (into < 0) break;
            model[into].block = block + k;
            model[into].file = file;
            next_stamp(model[into]);
          }
          model[expect].pinned = false;
          reached = block + k;
        }
        model[expect].block = block;
        model[expect].file = file;
      }
      previous_file = file;
      previous_block = block;
      int hint = static_cast<int>(rng() % static_cast<unsigned>(size + 2));
      BlockSpan b = get_block(file, block, hint);
      ASSERT_EQ(hint, expect + 1) << "step " << step << ": block " << block << " of file " << file;
      next_stamp(model[expect]);
      ASSERT_EQ(b[7], value[file][block]) << "step " << step << ": a change was lost";
      if (rng() % 3 == 0) {
        b[7] = static_cast<std::uint8_t>(rng());
        value[file][block] = b[7];
        mark_block_dirty(hint);
      }
      if (step % 500 == 0) {
        for (int i = 0; i < size; ++i) {
          const BlockBufferInfo info = block_buffer_info(i + 1);
          ASSERT_EQ(info.block, model[i].block) << "buffer " << i + 1;
          ASSERT_EQ(info.stamp, model[i].stamp) << "buffer " << i + 1;
          ASSERT_EQ(info.pinned, model[i].pinned) << "buffer " << i + 1;
        }
      }
    }
    // Every change reaches the files.
    for (int n = 1; n <= size; ++n) {
      if (model[n - 1].pinned) unpin_block(n);
    }
    flush_all_blocks();
    for (int file = 0; file <= 2; ++file) {
      const std::string path = dir_.file(file == 0 ? "m0.dap" : file == 1 ? "m1.zd1" : "m2.zd1");
      const auto bytes = read_all(path);
      ASSERT_EQ(bytes.size(), static_cast<std::size_t>(blocks) * kBlockSize);
      for (int k = 0; k < blocks; ++k) EXPECT_EQ(bytes[static_cast<std::size_t>(k) * kBlockSize + 7], value[file][k]) << k;
    }
    if (read_ahead) {
      EXPECT_GT(windows, 20) << "too few windows read ahead to tell";
    }
  }
  }
}

// ---- Read-ahead ----

// The blocks of `file` the cache holds, in block order.
std::vector<std::int32_t> cached_blocks_of(int file) {
  std::vector<std::int32_t> held;
  for (int n = 1; n <= block_buffer_count(); ++n) {
    const BlockBufferInfo info = block_buffer_info(n);
    if (info.block >= 0 && (info.slot == file || info.slot == file + kPartialSlotBase)) held.push_back(info.block);
  }
  std::sort(held.begin(), held.end());
  return held;
}

std::vector<std::int32_t> block_range(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> v;
  for (std::int32_t b = from; b < to; ++b) v.push_back(b);
  return v;
}

// Two misses in a row, the second just ahead of the first, bring in the window after the
// second, and only where a walk of one user's data file in full mode has it on.
TEST_F(BlocksTest, AForwardRunOfMissesReadsAheadOnlyWhereItMay) {
  struct Case {
    const char* what;
    bool on;
    bool multi_user;
    int slot;             // of the requests
    int file_blocks;
    std::int32_t first;   // the two misses: first, then second
    std::int32_t second;
    bool window;          // whether second's window comes in
  };
  const std::int32_t w = kReadAheadBlocks;
  for (const Case c : {Case{"next block", true, false, 1, 100, 10, 11, true},
                       Case{"a gap as wide as allowed", true, false, 1, 100, 10, 11 + kReadAheadGap, true},
                       Case{"a wider gap", true, false, 1, 100, 10, 12 + kReadAheadGap, false},
                       Case{"backwards", true, false, 1, 100, 11, 10, false},
                       Case{"read-ahead off", false, false, 1, 100, 10, 11, false},
                       Case{"several users", true, true, 1, 100, 10, 11, false},
                       Case{"partial mode", true, false, 1 + kPartialSlotBase, 100, 10, 11, false},
                       Case{"the application file", true, false, 0, 100, 10, 11, false},
                       Case{"window past the end", true, false, 1, 11 + w - 1, 10, 11, false},
                       Case{"window reaching the end", true, false, 1, 11 + w, 10, 11, true}}) {
    SCOPED_TRACE(c.what);
    reset_all();
    set_block_buffer_count(64);
    set_dos_multi_user_mode(c.multi_user);
    set_block_read_ahead(c.on);
    const int file = c.slot % kPartialSlotBase;
    make_file(std::string("ra") + std::to_string(file) + ".zd1", file, c.file_blocks);
    int n = 0;
    get_block(c.slot, c.first, n);
    int m = 0;
    const Block second = span_copy(get_block(c.slot, c.second, m));
    if (c.slot != 1 + kPartialSlotBase) {
      EXPECT_EQ(second, pattern_block(c.second));
    }
    std::vector<std::int32_t> expected = c.window ? block_range(c.second, c.second + w) : std::vector<std::int32_t>{c.second};
    if (c.first < c.second && c.window) {
      expected.insert(expected.begin(), c.first);
    } else if (c.first != c.second) {
      expected.push_back(c.first);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(cached_blocks_of(file), expected);
    // The block asked for is the one used last.
    EXPECT_EQ(block_buffer_info(m).block, c.second);
    for (int k = 1; k <= block_buffer_count(); ++k) {
      if (k != m && block_buffer_info(k).block >= 0) {
        EXPECT_LT(block_buffer_info(k).stamp, block_buffer_info(m).stamp);
      }
    }
    // What came in is the file's: each block read again from the cache is its own.
    if (c.slot == 1 || c.slot == 0) {
      for (const std::int32_t b : cached_blocks_of(file)) {
        int k = 0;
        EXPECT_EQ(span_copy(get_block(c.slot, b, k)), pattern_block(b)) << "block " << b;
      }
    }
    set_dos_multi_user_mode(false);
  }
}

// Read-ahead never puts an old copy over a newer one: a block of the window held dirty in
// the cache keeps its change, as does one written back while the window's blocks are placed
// (its copy in the window was read before), and a block written straight to the file while
// the cache holds it is not handed out as it was.
TEST_F(BlocksTest, ReadAheadKeepsEveryChangeOfTheBlocksItMeets) {
  set_block_read_ahead(true);
  const std::string path = make_file("keep.zd1", 1, 100);
  make_file("keep.dap", 0, 40);

  // Block 40 changed and left dirty, then 14 blocks of the application file: block 40's buffer
  // is the oldest when the miss on 31 takes one, so it is written back first.
  int d = 0;
  get_block(1, 40, d)[7] = 0xE1;
  mark_block_dirty(d);
  // Block 36 changed and dirty too, used after: it stays cached through the window.
  for (int k = 0; k < 13; ++k) {
    int a = 0;
    get_block(0, k, a);
  }
  int e = 0;
  get_block(1, 36, e)[7] = 0xE2;
  mark_block_dirty(e);
  int x = 0;
  get_block(1, 30, x);
  get_block(1, 31, x);  // the window 31 to 46
  EXPECT_EQ(block_on_disk(path, 40)[7], 0xE1) << "written back when its buffer was taken";
  int n = 0;
  EXPECT_EQ(get_block(1, 40, n)[7], 0xE1) << "the window's copy of block 40 was read before its write-back";
  EXPECT_EQ(get_block(1, 36, n)[7], 0xE2) << "the dirty block in the window kept its change";

  // Straight to the file: a clean cached copy, a dirty one and one held pinned.
  reset_all();
  set_block_read_ahead(true);
  const std::string direct = make_file("direct.zd1", 1, 100);
  get_block(1, 10, x);
  get_block(1, 11, x);  // the window 11 to 26
  int dirty = 0;
  get_block(1, 21, dirty)[7] = 0xD1;
  mark_block_dirty(dirty);
  int held = 0;
  get_block(1, 17, held);
  pin_block(held);
  const std::array<std::uint8_t, 3> bytes{0x51, 0x52, 0x53};
  // From block 15 byte 510 to block 17 byte 1: three blocks at once, and two bytes of one.
  std::vector<std::uint8_t> across(2 + kBlockSize + 2, 0x5A);
  ASSERT_EQ(write_segment_bytes(1, 15, 510, across), 0);
  ASSERT_EQ(write_segment_bytes(1, 20, 100, bytes), 0);
  ASSERT_EQ(write_segment_bytes(1, 21, 100, bytes), 0);
  const Block clean = span_copy(get_block(1, 20, n));
  EXPECT_EQ(clean[100], 0x51);
  EXPECT_EQ(clean[102], 0x53);
  EXPECT_EQ(clean[99], pattern_block(20)[99]);
  EXPECT_EQ(get_block(1, 15, n)[511], 0x5A);
  EXPECT_EQ(get_block(1, 15, n)[509], pattern_block(15)[509]);
  EXPECT_EQ(get_block(1, 16, n)[300], 0x5A);
  const Block was_dirty = span_copy(get_block(1, 21, n));
  EXPECT_EQ(was_dirty[7], 0xD1);
  EXPECT_EQ(was_dirty[101], 0x52);
  const Block pinned = span_copy(block_buffer(held));
  EXPECT_EQ(pinned[1], 0x5A);
  EXPECT_EQ(pinned[2], pattern_block(17)[2]);
  unpin_block(held);
  flush_all_blocks();
  EXPECT_EQ(block_on_disk(direct, 21)[7], 0xD1);
  EXPECT_EQ(block_on_disk(direct, 21)[102], 0x53) << "the dirty copy written back over the file kept the direct write";
  EXPECT_EQ(block_on_disk(direct, 16)[300], 0x5A);
}

// The size comes from WIN.INI when the cache is first used after a reset, within its limits;
// a new size keeps every change made in the old one.
TEST_F(BlocksTest, TheCacheSizeIsASettingWithinLimits) {
  testing::TempDir home;
  platform::set_zelpa_home_override(home.path().string());
  struct Case {
    const char* value;  // nullptr: not in WIN.INI
    int buffers;
  };
  for (const Case c : {Case{nullptr, kDefaultBlockBuffers}, Case{"300", 300}, Case{"16", 16}, Case{"3", 16},
                       Case{"-5", 16}, Case{"65536", 65536}, Case{"999999", 65536}}) {
    SCOPED_TRACE(c.value ? c.value : "none");
    ASSERT_TRUE(platform::write_profile_string("ZELPA5", "blockcache", c.value ? std::optional<std::string_view>(c.value) : std::nullopt));
    if (c.value) {
      ASSERT_TRUE(std::filesystem::exists(home.path() / "WIN.INI")) << "the test's own WIN.INI";
    }
    EXPECT_EQ(block_cache_setting(), c.buffers);
    reset_blocks_state();
    EXPECT_EQ(block_buffer_count(), c.buffers);
    EXPECT_EQ(fatal_number([&] { block_buffer_info(c.buffers); }), 0);
    EXPECT_EQ(fatal_number([&] { block_buffer_info(c.buffers + 1); }), 1004);
  }
  platform::set_zelpa_home_override(std::nullopt);

  reset_all();
  const std::string path = make_file("size.zd1", 1, 40);
  for (int k = 0; k < 10; ++k) {
    int n = 0;
    get_block(1, k, n)[9] = static_cast<std::uint8_t>(0xA0 + k);
    mark_block_dirty(n);
  }
  set_block_buffer_count(100);
  EXPECT_EQ(block_buffer_count(), 100);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(block_on_disk(path, k)[9], 0xA0 + k);
    int n = 0;
    EXPECT_EQ(get_block(1, k, n)[9], 0xA0 + k);
  }
}

// ---- Locks and waiting ----

TEST_F(BlocksTest, ByteLocksConflictBetweenDescriptions) {
  set_dos_multi_user_mode(true);  // so the file can be opened twice for writing
  const std::string path = make_file("lock.zd1", 1, 4);
  DosHandle other = 0;
  ASSERT_EQ(open_dos_file(other, path, DosAccess::kReadWrite, DosSharing::kUsual), 0);
  file_slot(2).handle = other;

  EXPECT_TRUE(lock_block_byte(2, 1, 100));
  EXPECT_FALSE(lock_block_byte(2, 2, 100)) << "held through the other open";
  EXPECT_FALSE(lock_block_byte(2, 130, 100)) << "partial slot numbers name the same file";
  EXPECT_TRUE(lock_block_byte(2, 2, 101)) << "the next byte is free";
  unlock_block_byte(2, 129, 100);
  EXPECT_TRUE(lock_block_byte(2, 2, 100));
  EXPECT_FALSE(lock_block_byte(0, 5, 0)) << "a closed slot locks nothing";
}

TEST_F(BlocksTest, WaitOrBreakPausesALittleOver20Hundredths) {
  platform::use_virtual_clock(platform::DateTime{}, 1000);
  EXPECT_TRUE(wait_or_break());
  const std::uint64_t waited = platform::monotonic_ms() - 1000;
  EXPECT_GT(waited, 200u);
  EXPECT_LE(waited, 250u);

  int polls = 0;
  z5::testing::test_services().interruption.answer = [&] { return ++polls == 4; };
  const std::uint64_t start = platform::monotonic_ms();
  EXPECT_FALSE(wait_or_break());
  EXPECT_EQ(polls, 4);
  EXPECT_LT(platform::monotonic_ms() - start, 200u) << "stops as soon as the user interrupts";
}

TEST_F(BlocksTest, WaitIsMeasuredOnTheMonotonicClockAcrossMidnight) {
  platform::DateTime late{};
  late.year = 2024;
  late.month = 3;
  late.day = 9;
  late.hour = 23;
  late.minute = 59;
  late.second = 59;
  late.hundredths = 95;
  platform::use_virtual_clock(late, 5000);
  EXPECT_TRUE(wait_or_break());
  const std::uint64_t waited = platform::monotonic_ms() - 5000;
  EXPECT_GT(waited, 200u);
  EXPECT_LE(waited, 250u);
}

}  // namespace
}  // namespace z5::support
