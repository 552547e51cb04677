#include "core/datafile/record_chunks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "resources/text_names.h"
#include "tests/core/datafile/datafile_fixture.h"
#include "tests/support/workstation.h"

namespace z5::datafile::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a record reads back as: its bytes rounded up to an even length with a zero, at least 4.
Bytes stored_form(Bytes data) {
  if (data.size() % 2 != 0) data.push_back(0);
  if (data.size() < 4) data.resize(4, 0);
  return data;
}

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

Bytes whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

testing::DataFileLocation for_check(const DataLocation& l) { return {l.offset, l.segment, l.block}; }

class RecordChunksTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    reset_record_chunks_state();
    cb_.layout = RecordLayout::chunked;
    resize_record_buffer(cb_, 100);
  }
  void TearDown() override {
    end_operation();
    DataFileTest::TearDown();
    reset_record_chunks_state();
  }

  void open_blocks(std::int32_t blocks = 5) {
    HeaderSpec spec;
    spec.sizes = {blocks};
    open_new(spec);
  }

  // What the running record operation does at its end.
  void end_operation() {
    if (support::slot_handle(support::kFirstSegmentSlot) > 0 && header_changed()) {
      write_data_file_header();
      set_header_changed(false);
    }
  }

  void set_current(const Bytes& data) {
    if (data.size() + 2 > cb_.capacity) resize_record_buffer(cb_, static_cast<std::uint32_t>(data.size() + 100));
    auto rec = cb_.record();
    std::fill(rec.begin(), rec.end(), std::uint8_t{0});
    std::copy(data.begin(), data.end(), rec.begin());
    cb_.record_length = static_cast<std::uint32_t>(data.size());
  }
  DataLocation append(int slot, const Bytes& data) {
    set_current(data);
    DataLocation at;
    EXPECT_EQ(record_chunks(kChunksAppend, slot, cb_, at), 0);
    end_operation();
    return at;
  }
  int rewrite(int slot, DataLocation at, const Bytes& data) {
    set_current(data);
    const int r = record_chunks(kChunksRewrite, slot, cb_, at);
    end_operation();
    return r;
  }
  int remove(int slot, DataLocation at) {
    const int r = record_chunks(kChunksDelete, slot, cb_, at);
    end_operation();
    return r;
  }
  std::optional<Bytes> read(int slot, DataLocation at) {
    if (record_chunks(kChunksRead, slot, cb_, at) != 0) return std::nullopt;
    auto rec = cb_.record();
    return Bytes(rec.begin(), rec.begin() + cb_.record_length);
  }

  Block block(const DataLocation& at) {
    support::flush_all_blocks();
    return block_on_disk(path_, at.block);
  }
  // The chunk sizes of a record's chain, from the blocks on disk.
  std::vector<int> chunk_sizes(DataLocation at) {
    std::vector<int> sizes;
    for (int guard = 0; guard < 1000 && !at.empty(); ++guard) {
      const Block b = block(at);
      std::size_t pos = 2;
      for (int n = 0; n < at.offset; ++n) pos += b[pos] * 2u;
      sizes.push_back(b[pos] * 2);
      if (b[pos + 1] & kChunkLast) break;
      at = load_data_pointer(b, pos + 2);
    }
    return sizes;
  }

  testing::DataFileReport check(const std::vector<std::pair<int, DataLocation>>& records, bool loose = false) {
    support::flush_all_blocks();
    testing::DataFileCheckOptions o;
    for (const auto& [slot, at] : records) o.records.push_back({slot, for_check(at)});
    o.require_every_chunk_reached = true;
    o.require_every_block_claimed = true;
    o.loose_class_lists = loose;
    return testing::check_datafile(path_, o);
  }

  FileControlBlock cb_;
};

TEST_F(RecordChunksTest, RecordLengthsGiveTheirChunkSizes) {
  struct Case {
    std::size_t length;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {0, {6}},        {1, {6}},           {2, {6}},  // the shortest chunk carries 4 data bytes
      {4, {6}},        {5, {8}},           {100, {102}},
      {505, {508}},    {506, {508}},       // one last chunk fills a block of its own
      {507, {508, 8}},                     // 502 in a full chunk, 5 rounded up to 6
      {1008, {508, 508}}, {1009, {508, 508, 8}}, {1011, {508, 508, 10}},
      {3000, {508, 508, 508, 508, 508, 492}},
  };
  open_blocks(40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes data = pattern(c.length, static_cast<std::uint32_t>(c.length));
    const DataLocation at = append(3, data);
    EXPECT_EQ(chunk_sizes(at), c.sizes);
    EXPECT_EQ(read(3, at), stored_form(data));
    EXPECT_EQ(remove(3, at), 0);
  }
  const auto report = check({});
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.record_blocks, 0u);
}

TEST_F(RecordChunksTest, SmallRecordsShareTheFullestFittingBlockAndFillItExactly) {
  open_blocks();
  // 346 data bytes: a chunk of 348, used 350, one slot: room 161 = 32 × 5 + 1, class 5.
  const DataLocation a = append(1, pattern(346, 1));
  EXPECT_EQ(a, (DataLocation{0, 1, 1}));
  EXPECT_EQ(class_list_head(5), (DataLocation{0, 1, 1}));
  // 158 data bytes start the search at class 5 and take exactly the rest: used 510, 2 slots.
  const DataLocation b = append(2, pattern(158, 2));
  EXPECT_EQ(b, (DataLocation{1, 1, 1}));
  const Block full = block(b);
  EXPECT_EQ(full[0] * 2 + full[1], 512);
  EXPECT_TRUE(class_list_head(5).empty());
  // A full block is in no list; the next record needs a block of its own.
  const DataLocation c = append(1, pattern(2, 3));
  EXPECT_EQ(c.block, 2u);
  EXPECT_EQ(data_file_header().record_block_count, 2);
  const auto report = check({{1, a}, {2, b}, {1, c}});
  ASSERT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.record_data[1], stored_form(pattern(158, 2)));
}

TEST_F(RecordChunksTest, DeletingLeavesAnEmptySlotThatTheNextSmallChunkReuses) {
  open_blocks();
  const DataLocation a = append(4, pattern(20, 1));
  const DataLocation b = append(4, pattern(40, 2));
  const DataLocation c = append(4, pattern(60, 3));
  ASSERT_EQ(b, (DataLocation{1, 1, 1}));
  ASSERT_EQ(remove(4, b), 0);
  Block blk = block(b);
  EXPECT_EQ(blk[1], 3);            // the slot stays, so c keeps its number
  EXPECT_EQ(blk[24], 1);           // slot 1 after a's 22 bytes: an empty slot
  EXPECT_EQ(blk[25], kEmptySlotFlags);
  EXPECT_EQ(read(4, b), std::nullopt);
  EXPECT_EQ(read(4, c), stored_form(pattern(60, 3)));
  const DataLocation d = append(5, pattern(30, 4));
  EXPECT_EQ(d, b);
  EXPECT_EQ(read(4, c), stored_form(pattern(60, 3)));
  // Deleting the last slot drops the run of empty slots before it too.
  ASSERT_EQ(remove(5, d), 0);
  ASSERT_EQ(remove(4, c), 0);
  blk = block(a);
  EXPECT_EQ(blk[1], 1);
  EXPECT_EQ(blk[0] * 2, 24);
  // Deleting the only chunk releases the block.
  ASSERT_EQ(remove(4, a), 0);
  EXPECT_EQ(data_file_header().record_block_count, 0);
  EXPECT_EQ(block(a)[kOwnerByte], 0);
  for (int cls = 1; cls <= kClassCount; ++cls) EXPECT_TRUE(class_list_head(cls).empty()) << cls;
}

// Only the used part of a record block moves in multi-user mode, yet what a block gives up
// must read as zero on disk as well, and the lock bytes of its slots must keep what other
// workstations hold there.
TEST_F(RecordChunksTest, AMultiUserShrinkClearsTheBytesGivenUpOnDiskAndLeavesTheLockBytes) {
  struct Case {
    const char* name;
    int slot;        // of the record changed
    std::size_t to;  // its new length; 0 with `remove_it` set: deleted
    bool remove_it;
  };
  const Case cases[] = {
      {"delete the last slot", 3, 0, true},
      {"delete a middle slot", 1, 0, true},
      {"rewrite the first slot shorter", 0, 6, false},
      {"rewrite the last slot shorter", 3, 10, false},
  };
  const std::size_t lengths[] = {20, 140, 60, 90};
  constexpr std::uint8_t kMark = 0xA7;
  open_blocks(20);
  support::set_dos_multi_user_mode(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DataLocation> at;
    for (std::uint32_t k = 0; k < 4; ++k) at.push_back(append(4, pattern(lengths[k], k + 1)));
    for (const auto& l : at) ASSERT_TRUE(l.segment == at[0].segment && l.block == at[0].block);
    // Slots 2 and 3 are held by others (slot 0's byte 511 and slot 1's owner byte are not
    // marked: the owner byte must stay 128 for the checker).
    support::flush_all_blocks();
    Block disk = block_on_disk(path_, at[0].block);
    const int old_used = disk[0] * 2;
    disk[509] = kMark;
    disk[508] = kMark;
    put_block_on_disk(path_, at[0].block, disk);

    DataLocation changed = at[static_cast<std::size_t>(c.slot)];
    if (c.remove_it) {
      ASSERT_EQ(remove(4, changed), 0);
    } else {
      ASSERT_EQ(rewrite(4, changed, pattern(c.to, 99)), 0);
    }
    support::flush_all_blocks();
    disk = block_on_disk(path_, at[0].block);
    const int used = disk[0] * 2;
    ASSERT_LT(used, old_used);
    EXPECT_EQ(disk[509], kMark);
    EXPECT_EQ(disk[508], kMark);
    for (int k = used; k < 508; ++k) ASSERT_EQ(disk[static_cast<std::size_t>(k)], 0) << "byte " << k << ", used " << used;

    disk[509] = 0;
    disk[508] = 0;
    put_block_on_disk(path_, at[0].block, disk);
    std::vector<std::pair<int, DataLocation>> records;
    for (int k = 0; k < 4; ++k) {
      if (k == c.slot && c.remove_it) continue;
      const Bytes want = k == c.slot ? pattern(c.to, 99) : pattern(lengths[k], static_cast<std::uint32_t>(k) + 1);
      EXPECT_EQ(read(4, at[static_cast<std::size_t>(k)]), stored_form(want)) << k;
      records.emplace_back(4, at[static_cast<std::size_t>(k)]);
    }
    const auto report = check(records, true);
    ASSERT_TRUE(report.ok()) << report.text();
    for (const auto& [slot, l] : records) ASSERT_EQ(remove(slot, l), 0);
    EXPECT_EQ(data_file_header().record_block_count, 0);
  }
}

TEST_F(RecordChunksTest, RewritesShrinkGrowAndFreeWhatTheyNoLongerNeed) {
  struct Case {
    std::size_t from;
    std::size_t to;
  };
  const Case cases[] = {
      {3000, 10},  {10, 3000}, {600, 505}, {505, 600}, {507, 1200}, {1200, 507},
      {2, 0},      {0, 506},   {100, 380}, {1500, 1500}, {5000, 20000},
  };
  open_blocks(80);
  std::vector<std::pair<int, DataLocation>> others;
  // Neighbours in the same blocks, so growth finds partly used blocks and moves their bytes.
  for (std::uint32_t k = 0; k < 6; ++k) others.emplace_back(9, append(9, pattern(30 + 40 * k, 100 + k)));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const DataLocation at = append(2, pattern(c.from, 7));
    const Bytes next = pattern(c.to, 8);
    ASSERT_EQ(rewrite(2, at, next), 0);
    EXPECT_EQ(read(2, at), stored_form(next));
    auto all = others;
    all.emplace_back(2, at);
    const auto report = check(all);
    ASSERT_TRUE(report.ok()) << report.text();
    for (std::size_t k = 0; k < others.size(); ++k) EXPECT_EQ(report.record_data[k], stored_form(pattern(30 + 40 * k, 100 + static_cast<std::uint32_t>(k))));
    ASSERT_EQ(remove(2, at), 0);
  }
  // Shrinking 3000 bytes to 10 kept one block and freed the other five.
  const DataLocation big = append(2, pattern(3000, 1));
  const auto before = data_file_header().record_block_count;
  ASSERT_EQ(rewrite(2, big, pattern(10, 2)), 0);
  EXPECT_EQ(data_file_header().record_block_count, before - 5);
}

TEST_F(RecordChunksTest, ReadingThroughAStalePointerReportsTheRecordAsNotThere) {
  open_blocks();
  const DataLocation mine = append(3, pattern(40, 1));
  const DataLocation theirs = append(4, pattern(40, 2));
  const DataLocation chain = append(3, pattern(800, 3));
  const DataLocation middle = load_data_pointer(block(chain), 2 + 2);
  struct Case {
    const char* what;
    DataLocation at;
  };
  const Case cases[] = {
      {"another file's chunk", theirs},
      {"a non-first chunk", DataLocation{middle.offset, middle.segment, middle.block}},
      {"a slot beyond the block", DataLocation{7, mine.segment, mine.block}},
      {"a block never handed out", DataLocation{0, 1, 4000}},
      {"the header block", DataLocation{0, 1, 0}},
      {"no place", DataLocation{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataLocation at = c.at;
    EXPECT_EQ(record_chunks(kChunksRead, 3, cb_, at), 1);
    EXPECT_EQ(record_chunks(kChunksDelete, 3, cb_, at), 1);
    set_current(pattern(10, 1));
    EXPECT_EQ(record_chunks(kChunksRewrite, 3, cb_, at), 1);
  }
  const auto report = check({{3, mine}, {4, theirs}, {3, chain}});
  EXPECT_TRUE(report.ok()) << report.text();
}

// ---- Damage ----

// Writes a record block by hand: slots given as (size, flags) with the data bytes zero.
Block record_block_image(const std::vector<std::pair<int, std::uint8_t>>& slots) {
  Block b{};
  std::size_t pos = 2;
  for (const auto& [size, flags] : slots) {
    b[pos] = static_cast<std::uint8_t>(size / 2);
    b[pos + 1] = flags;
    pos += static_cast<std::size_t>(size);
  }
  b[0] = static_cast<std::uint8_t>(pos / 2);
  b[1] = static_cast<std::uint8_t>(slots.size());
  b[kOwnerByte] = kOwnerRecordBlock;
  return b;
}

TEST_F(RecordChunksTest, DamagedBlocksReadAsNotThereAndAreNeverWritten) {
  check_at_end_ = false;
  struct Case {
    const char* what;
    void (*damage)(Block&);
    bool untouched = true;  // the walk fails at the first chunk, before anything is written
  };
  const Case cases[] = {
      {"more than 24 slots", [](Block& b) { b[1] = 30; }},
      {"used length and slots over 512", [](Block& b) { b[0] = 255; b[1] = 3; }},
      {"used length below 2", [](Block& b) { b[0] = 0; }},
      {"a slot of size 0", [](Block& b) { b[2 + 22] = 0; }},
      {"a slot beyond the used length", [](Block& b) { b[2 + 22] = 200; }},
      {"slots shorter than the used length", [](Block& b) { b[0] += 5; }},
      {"not a record block", [](Block& b) { b[kOwnerByte] = 7; }},
      {"a continuation back to itself", [](Block& b) {
         b[2 + 1] = 3 | kChunkFirst;  // slot 0 becomes a middle chunk pointing at slot 0
         b[4] = 1; b[5] = 0; b[6] = 0; b[7] = 2;  // low byte first: block 1, segment 1, offset 0
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    reset_record_chunks_state();
    open_blocks();
    HeaderSpec spec;
    spec.sizes = {5};
    spec.never_used = {2};
    std::vector<Block> file(5);
    file[0] = header_image(spec);
    file[1] = record_block_image({{22, 3 | kChunkFirst | kChunkLast}, {30, 3 | kChunkFirst | kChunkLast}});
    c.damage(file[1]);
    support::forget_all_blocks();
    write_blocks(path_, file);
    read_data_file_header(true);
    DataLocation at{0, 1, 1};
    EXPECT_EQ(fatal_number([&] { EXPECT_EQ(record_chunks(kChunksRead, 3, cb_, at), 1); }), 0);
    EXPECT_EQ(fatal_number([&] { EXPECT_EQ(record_chunks(kChunksDelete, 3, cb_, at), 1); }), 0);
    set_current(pattern(300, 1));
    EXPECT_EQ(fatal_number([&] { EXPECT_EQ(record_chunks(kChunksRewrite, 3, cb_, at), 1); }), 0);
    support::flush_all_blocks();
    if (c.untouched) {
      EXPECT_EQ(block_on_disk(path_, 1), file[1]);
    }
  }
}

// The fault the list code must not have: a class-1 block whose empty middle slot is reused
// moves its bytes over 480-487; the links must be read (and the block unlinked) before that.
TEST_F(RecordChunksTest, ReusingASlotUnlinksTheBlockBeforeItsBytesMoveOverTheLinks) {
  HeaderSpec spec;
  spec.sizes = {6};
  spec.never_used = {4};
  std::vector<Block> file(6);
  const DataLocation a{0, 1, 1}, b{0, 1, 2}, c{0, 1, 3};
  // Block A, class 1: slot 0 (22), an empty slot 1, slot 2 (432); used 458, 3 slots.
  file[1] = record_block_image({{22, 3 | kChunkFirst | kChunkLast}, {2, kEmptySlotFlags}, {432, 3 | kChunkFirst | kChunkLast}});
  // The data of slot 2 that will land on 480-487 looks like pointers to block C.
  const auto to_c = encode_data_pointer(c, PointerLayout::low_byte_first);
  for (std::size_t k = 0; k < 8; ++k) file[1][28 + 422 + k] = to_c[k % 4];
  // Block B, class 1, behind A in the list.
  file[2] = record_block_image({{460, 3 | kChunkFirst | kChunkLast}});
  const auto to_a = encode_data_pointer(a, PointerLayout::low_byte_first);
  const auto to_b = encode_data_pointer(b, PointerLayout::low_byte_first);
  std::copy(to_b.begin(), to_b.end(), file[1].begin() + kRecordBlockNext);
  std::copy(to_a.begin(), to_a.end(), file[2].begin() + kRecordBlockPrevious);
  // C: a class-0 record block whose chunk data covers 480-487.
  file[3] = record_block_image({{500, 3 | kChunkFirst | kChunkLast}});
  for (std::size_t k = 4; k < 502; ++k) file[3][k] = 0x5A;
  file[0] = header_image(spec);
  std::copy(to_a.begin(), to_a.end(), file[0].begin() + 404);  // class 1 head
  file[0][403] = 3;                                             // three record blocks
  write_blocks(path_, file);
  open_existing();
  ASSERT_EQ(block_class(458, 3), 1);

  const Bytes slot2_before(file[1].begin() + 28, file[1].begin() + 458);
  const DataLocation n = append(3, pattern(30, 9));
  EXPECT_EQ(n, (DataLocation{1, 1, 1}));
  const Block after = block(a);
  EXPECT_EQ(after[0] * 2, 488);
  EXPECT_EQ(class_list_head(1), b);
  EXPECT_TRUE(load_data_pointer(block(b), kRecordBlockPrevious).empty());
  EXPECT_EQ(block(c), file[3]);
  EXPECT_EQ(read(3, DataLocation{2, 1, 1}), slot2_before);
  const auto report = check({{3, DataLocation{0, 1, 1}}, {3, n}, {3, DataLocation{2, 1, 1}}, {3, b}, {3, c}});
  EXPECT_TRUE(report.ok()) << report.text();
}

// Links left stale on disk (multi-user sessions never write them) or damaged: a neighbour is
// written only when it is a record block of the list's class that names this block back.
TEST_F(RecordChunksTest, BadListLinksAreCutAndTheirTargetsLeftAlone) {
  check_at_end_ = false;
  struct Case {
    const char* what;
    std::size_t link;  // the link of B that is bad
    std::uint32_t target;
    bool target_ok_class;
  };
  // Block 3: class-0 block using 480-487; block 4: not a record block; block 5: a class-1
  // block that does not name B back; block 40: never handed out.
  const Case cases[] = {
      {"next into a full block", kRecordBlockNext, 3, false},
      {"previous into a full block", kRecordBlockPrevious, 3, false},
      {"next into another kind of block", kRecordBlockNext, 4, false},
      {"next into a block that does not name B back", kRecordBlockNext, 5, true},
      {"previous into a block that does not name B", kRecordBlockPrevious, 5, true},
      {"next beyond the handed-out blocks", kRecordBlockNext, 40, false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    reset_everything();
    reset_record_chunks_state();
    HeaderSpec spec;
    spec.sizes = {8};
    spec.never_used = {6};
    std::vector<Block> file(8);
    const DataLocation b{0, 1, 2};
    file[2] = record_block_image({{460, 3 | kChunkFirst | kChunkLast}});  // class 1
    file[3] = record_block_image({{500, 3 | kChunkFirst | kChunkLast}});
    for (std::size_t k = 4; k < 502; ++k) file[3][k] = 0x5A;
    file[4][kOwnerByte] = 9;
    file[4][kKindByte] = 1;
    for (std::size_t k = 0; k < 500; ++k) file[4][k] = 0x33;
    file[5] = record_block_image({{460, 3 | kChunkFirst | kChunkLast}});  // class 1, links empty
    const auto bad = encode_data_pointer(DataLocation{0, 1, cs.target}, PointerLayout::low_byte_first);
    std::copy(bad.begin(), bad.end(), file[2].begin() + cs.link);
    file[0] = header_image(spec);
    const auto to_b = encode_data_pointer(b, PointerLayout::low_byte_first);
    std::copy(to_b.begin(), to_b.end(), file[0].begin() + 404);
    file[0][403] = 3;
    write_blocks(path_, file);
    open_existing();
    // B is not the head when its previous link is tested.
    if (cs.link == kRecordBlockPrevious) {
      const auto to_5 = encode_data_pointer(DataLocation{0, 1, 5}, PointerLayout::low_byte_first);
      int buffer = 0;
      auto h = support::get_block(1, 0, buffer);
      std::copy(to_5.begin(), to_5.end(), h.begin() + 404);
      support::mark_block_dirty(buffer);
      read_data_file_header(true);
    }
    // Deleting B's only chunk takes it off its list and releases it.
    EXPECT_EQ(fatal_number([&] { EXPECT_EQ(remove(3, b), 0); }), 0);
    EXPECT_EQ(block(b)[kOwnerByte], 0);
    for (std::uint32_t k : {3u, 4u, 5u}) EXPECT_EQ(block(DataLocation{0, 1, k}), file[k]) << k;
    if (cs.link == kRecordBlockNext) {
      EXPECT_TRUE(class_list_head(1).empty());
    }
  }
}

TEST_F(RecordChunksTest, AHeadThatFailsItsCheckEmptiesItsList) {
  open_blocks();
  const DataLocation a = append(1, pattern(100, 1));  // class 12 or so
  const int cls = block_class(block(a)[0] * 2, 1);
  ASSERT_EQ(class_list_head(cls), (DataLocation{0, 1, 1}));
  // The head now names a block never handed out.
  store_data_pointer(data_file_header().class_heads, static_cast<std::size_t>(4 * (cls - 1)), DataLocation{0, 1, 300});
  const DataLocation b = append(1, pattern(100, 2));
  EXPECT_EQ(b.block, 2u);  // the list was emptied; a new block took the chunk and heads it now
  EXPECT_EQ(class_list_head(cls), (DataLocation{0, 1, 2}));
  check_at_end_ = false;  // block 1 is now in no list, as the lists allow
  const auto report = check({{1, a}, {1, b}});
  EXPECT_NE(report.text().find("is in no list"), std::string::npos) << report.text();
}

TEST_F(RecordChunksTest, AFullDataFileGives1009AndLeavesNoChunkBehind) {
  open_blocks(5);
  set_segment_growth_limit(5);
  const DataLocation small = append(1, pattern(40, 1));
  set_current(pattern(3000, 2));  // needs 6 blocks, 3 remain
  DataLocation at;
  EXPECT_EQ(record_chunks(kChunksAppend, 1, cb_, at), z5::texts::kTextDataFilesFull);
  end_operation();
  EXPECT_TRUE(at.empty());
  // A rewrite that cannot place its rest keeps a whole (cut short) chain.
  set_current(pattern(3000, 3));
  DataLocation s = small;
  EXPECT_EQ(record_chunks(kChunksRewrite, 1, cb_, s), z5::texts::kTextDataFilesFull);
  end_operation();
  const auto back = read(1, small);
  ASSERT_TRUE(back.has_value());
  const Bytes wanted = pattern(3000, 3);
  ASSERT_LT(back->size(), wanted.size());
  EXPECT_EQ(*back, Bytes(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(back->size())));
  const auto report = check({{1, small}});
  EXPECT_TRUE(report.ok()) << report.text();
}

// Whether any 8 bytes in a row of `data` (its first 3000) lie anywhere in `file`.
bool holds_a_piece_of(const Bytes& file, const Bytes& data) {
  for (std::size_t at = 0; at + 8 <= std::min<std::size_t>(data.size(), 3000); at += 8) {
    if (std::search(file.begin(), file.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + 8)) != file.end())
      return true;
  }
  return false;
}

TEST_F(RecordChunksTest, AnAppendStoppedByAFullDataFileLeavesNoByteOfTheRecordOnDisk) {
  struct Case {
    const char* what;
    bool multi_user;
    std::size_t length;  // of the record that does not fit
  } const cases[] = {
      {"single-user, several chunks", false, 3000},
      {"multi-user, several chunks", true, 3000},
      {"single-user, one block short", false, 2100},
      {"multi-user, one block short", true, 2100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_everything();
    reset_record_chunks_state();
    open_blocks(5);
    set_segment_growth_limit(5);
    support::set_dos_multi_user_mode(c.multi_user);
    const DataLocation small = append(1, pattern(40, 1));
    const Bytes big = pattern(c.length, 7);
    set_current(big);
    DataLocation at;
    EXPECT_EQ(record_chunks(kChunksAppend, 1, cb_, at), z5::texts::kTextDataFilesFull);
    end_operation();
    support::flush_all_blocks();
    EXPECT_FALSE(holds_a_piece_of(whole_file(path_), big)) << "bytes of the record that was not stored";
    EXPECT_EQ(read(1, small), stored_form(pattern(40, 1)));
    const auto report = check({{1, small}});
    EXPECT_TRUE(report.ok()) << report.text();
    support::set_dos_multi_user_mode(false);
  }
}

// ---- Against a model ----

struct ModelRecord {
  int slot = 0;
  DataLocation at;
  Bytes data;
};

std::size_t random_length(std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 20);
  if (kind < 8) return rng() % 64;                 // small: many share a block
  if (kind < 13) return 64 + rng() % 443;           // up to one chunk
  if (kind < 16) return 498 + rng() % 16;           // around the one-chunk limit
  if (kind < 18) return 1000 + rng() % 24;          // around two chunks
  if (kind < 19) return 507 + rng() % 2500;         // several chunks
  return 3000 + rng() % 9000;                       // long records
}

class RecordChunksModelTest : public RecordChunksTest {
 protected:
  void run(std::uint32_t seed, int steps, int check_every, bool multi_user) {
    std::mt19937 rng(seed);
    std::map<int, ModelRecord> model;
    int next_id = 0;
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int op = static_cast<int>(rng() % 10);
      if (model.empty() || (op < 4 && model.size() < 250)) {
        ModelRecord r;
        r.slot = 1 + static_cast<int>(rng() % 4);
        r.data = pattern(random_length(rng), rng());
        before_operation(multi_user);
        r.at = append(r.slot, r.data);
        after_operation(multi_user);
        ASSERT_FALSE(r.at.empty());
        model[next_id++] = r;
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        ModelRecord& r = it->second;
        before_operation(multi_user);
        if (op < 7) {
          r.data = pattern(random_length(rng), rng());
          ASSERT_EQ(rewrite(r.slot, r.at, r.data), 0);
        } else if (op < 9) {
          ASSERT_EQ(remove(r.slot, r.at), 0);
          model.erase(it);
        } else {
          ASSERT_EQ(read(r.slot, r.at), stored_form(r.data));
        }
        after_operation(multi_user);
      }
      if (step % check_every == 0 || step == steps) {
        std::vector<std::pair<int, DataLocation>> records;
        std::vector<const ModelRecord*> order;
        for (const auto& [id, r] : model) {
          records.emplace_back(r.slot, r.at);
          order.push_back(&r);
          ASSERT_EQ(read(r.slot, r.at), stored_form(r.data)) << "record " << id;
        }
        const auto report = check(records, multi_user);
        ASSERT_TRUE(report.ok()) << report.text();
        for (std::size_t k = 0; k < order.size(); ++k) ASSERT_EQ(report.record_data[k], stored_form(order[k]->data));
      }
    }
    for (const auto& [id, r] : model) ASSERT_EQ(remove(r.slot, r.at), 0);
    const auto report = check({}, multi_user);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.record_blocks, 0u);
  }

  // Multi-user mode: the lock bytes of the slots in use are set on disk to a mark that no
  // transfer may change, a new mark for every operation while the cache keeps its copies (as
  // another workstation's locks come and go); a block moved whole would write an old mark
  // back.
  void before_operation(bool multi_user) {
    if (!multi_user) return;
    support::flush_all_blocks();
    marks_.clear();
    mark_ = mark_ == 0xEE ? 0xDD : 0xEE;
    auto bytes = whole_file(path_);
    for (std::size_t k = 1; (k + 1) * 512 <= bytes.size(); ++k) {
      std::uint8_t* b = bytes.data() + k * 512;
      if (b[kOwnerByte] != kOwnerRecordBlock || b[1] <= 2) continue;
      // 511 and 510 are the kind and owner bytes as well; the marks go on the others.
      for (int n = 2; n < b[1]; ++n) b[511 - n] = mark_;
      marks_.push_back({k, b[1]});
    }
    rewrite_file(bytes);
  }
  void after_operation(bool multi_user) {
    if (!multi_user) return;
    support::flush_all_blocks();
    auto bytes = whole_file(path_);
    for (const auto& [k, count] : marks_) {
      if ((k + 1) * 512 > bytes.size()) continue;
      std::uint8_t* b = bytes.data() + k * 512;
      if (b[kOwnerByte] != kOwnerRecordBlock) continue;
      for (int n = 2; n < count; ++n) {
        const int p = 511 - n;
        if (p < b[0] * 2) continue;
        ASSERT_EQ(b[p], mark_) << "block " << k << ": the lock byte of slot " << n << " was written";
        b[p] = 0;  // unmarked, so the checker sees what the engine wrote
      }
    }
    rewrite_file(bytes);
  }
  void rewrite_file(const Bytes& bytes) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::pair<std::size_t, int>> marks_;
  std::uint8_t mark_ = 0xDD;
};

TEST_F(RecordChunksModelTest, ThousandsOfRandomOperationsAgreeWithTheModel) {
  open_blocks(200);
  run(20240601, 8000, 25, false);
}

TEST_F(RecordChunksModelTest, MultiUserTransfersNeverTouchTheLockBytes) {
  open_blocks(200);
  support::set_dos_multi_user_mode(true);
  run(7, 2500, 20, true);
}

// Two workstations (two processes, each with its own opening of the file) store, rewrite and
// delete records in the shared blocks at the same time, each under the DataFileSemaphore.
struct SharedRecord {
  std::uint32_t slot, segment, block, offset, seed, length;
};

constexpr int kWorkSteps = 150;

// The other workstation's records, handed back when it is done: a step adds one at the most.
struct HandedOver {
  std::size_t count;
  SharedRecord records[kWorkSteps];
};

class TwoWorkstationsTest : public RecordChunksTest {
 protected:
  // The work of one workstation: its records at the end.
  std::vector<SharedRecord> work(std::uint32_t seed, int slot) {
    std::mt19937 rng(seed);
    std::vector<SharedRecord> mine;
    for (int step = 0; step < kWorkSteps; ++step) {
      if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) throw std::runtime_error("semaphore");
      read_data_file_header(true);
      const int op = static_cast<int>(rng() % 4);
      if (mine.empty() || op < 2) {
        SharedRecord r{static_cast<std::uint32_t>(slot), 0, 0, 0, static_cast<std::uint32_t>(rng()),
                       static_cast<std::uint32_t>(rng() % 1200)};
        const DataLocation at = append(slot, pattern(r.length, r.seed));
        r.segment = at.segment;
        r.block = at.block;
        r.offset = at.offset;
        mine.push_back(r);
      } else {
        const std::size_t k = rng() % mine.size();
        SharedRecord& r = mine[k];
        const DataLocation at{static_cast<std::uint16_t>(r.offset), static_cast<std::uint16_t>(r.segment), r.block};
        if (read(slot, at) != stored_form(pattern(r.length, r.seed))) throw std::runtime_error("read back");
        if (op == 2) {
          r.seed = static_cast<std::uint32_t>(rng());
          r.length = static_cast<std::uint32_t>(rng() % 1200);
          if (rewrite(slot, at, pattern(r.length, r.seed)) != 0) throw std::runtime_error("rewrite");
        } else {
          if (remove(slot, at) != 0) throw std::runtime_error("delete");
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      end_operation();
      release_data_semaphore(false);
    }
    return mine;
  }
  void open_shared() {
    support::set_dos_multi_user_mode(true);
    open_existing();
    install_data_semaphore();
  }
};

TEST_F(TwoWorkstationsTest, RecordsOfBothSurviveInTheSharedBlocks) {
  check_at_end_ = false;  // written in multi-user mode: checked below with loose lists
  HeaderSpec spec;
  spec.sizes = {40};
  write_segment1(path_, spec);
  testing::SharedState<HandedOver> handed;
  const pid_t child = testing::fork_process(
      [&] {
        open_shared();
        const auto mine = work(2, 7);
        if (mine.size() > std::size(handed->records)) return 3;
        std::copy(mine.begin(), mine.end(), handed->records);
        handed->count = mine.size();
        return 0;
      },
      2);
  ASSERT_GE(child, 0);
  open_shared();
  std::vector<SharedRecord> all = work(1, 6);
  ASSERT_EQ(testing::exit_code_within(child, 60'000), 0);
  all.insert(all.end(), handed->records, handed->records + handed->count);

  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
  read_data_file_header(true);
  std::vector<std::pair<int, DataLocation>> records;
  for (const auto& x : all) {
    const DataLocation at{static_cast<std::uint16_t>(x.offset), static_cast<std::uint16_t>(x.segment), x.block};
    EXPECT_EQ(read(static_cast<int>(x.slot), at), stored_form(pattern(x.length, x.seed)));
    records.emplace_back(static_cast<int>(x.slot), at);
  }
  release_data_semaphore(true);
  const auto report = check(records, true);
  ASSERT_TRUE(report.ok()) << report.text();
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(report.record_data[k], stored_form(pattern(all[k].length, all[k].seed)));
}

}  // namespace
}  // namespace z5::datafile::test
