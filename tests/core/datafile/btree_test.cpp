// B-tree indexes: node layout byte for byte, splits at exact fill and new roots, removal with
// its collapsing of nodes down to an empty tree, positioning through a record loader, the
// path as a hint, and damaged nodes and a full data file.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/datafile/btree.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/record_buffer.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"
#include "tests/core/datafile/btree_fixture.h"

namespace z5::datafile::test {
namespace {

using Pointer = std::array<std::uint8_t, 4>;

// The stored form of a place, written out by hand for both pointer byte orders.
Pointer stored(const DataLocation& p, std::uint8_t byte_order) {
  if (p.segment == 0) return {0, 0, 0, 0};
  const unsigned w0 = p.block & 0xFFFF;
  const unsigned high = p.block >> 16;
  if (byte_order == 0) {
    const unsigned w1 = p.offset | (p.segment << 9) | (high << 13);
    return {static_cast<std::uint8_t>(w0), static_cast<std::uint8_t>(w0 >> 8), static_cast<std::uint8_t>(w1),
            static_cast<std::uint8_t>(w1 >> 8)};
  }
  const unsigned w1 = p.segment | (high << 4) | (static_cast<unsigned>(p.offset) << 7);
  return {static_cast<std::uint8_t>(w0 >> 8), static_cast<std::uint8_t>(w0), static_cast<std::uint8_t>(w1 >> 8),
          static_cast<std::uint8_t>(w1)};
}

DataLocation child(const DataLocation& node) { return DataLocation{511, node.segment, node.block}; }

Bytes end_mark(std::size_t k) {
  Bytes b(k, 255);
  b.back() = 254;
  return b;
}

// A node image built from its entries.
Block node_image(std::size_t k, int index, const std::vector<std::pair<Bytes, DataLocation>>& entries,
                 std::uint8_t byte_order = 0) {
  Block b{};
  std::fill(b.begin(), b.begin() + 510, std::uint8_t{255});
  std::size_t at = 0;
  for (const auto& [key, p] : entries) {
    std::copy(key.begin(), key.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    const Pointer s = stored(p, byte_order);
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at + k));
    at += k + 4;
  }
  b[510] = 1;
  b[511] = static_cast<std::uint8_t>(index);
  return b;
}

Bytes conn_key(std::uint32_t value, std::uint32_t seq) {
  Bytes k = be32_bytes(value);
  const Bytes s = be32_bytes(seq);
  k.insert(k.end(), s.begin(), s.end());
  return k;
}

#define EXPECT_BLOCK_EQ(actual, expected)                                                       \
  do {                                                                                          \
    const Block a_ = (actual);                                                                  \
    const Block e_ = (expected);                                                                \
    for (std::size_t i_ = 0; i_ < 512; ++i_) ASSERT_EQ(a_[i_], e_[i_]) << "byte " << i_;        \
  } while (0)

// ---- Layout ----

class BtreeLayoutTest : public BtreeTest, public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  std::uint8_t pointer_byte_order() const override { return GetParam(); }
};

TEST_P(BtreeLayoutTest, ALeafHoldsItsEntriesInOrderThenTheEndMarkThenEmptyEntries) {
  const IndexShape s = shape(kConnectionIndex);
  EXPECT_EQ(s.key_size, 8u);
  EXPECT_EQ(s.entry_size, 12u);
  EXPECT_EQ(s.capacity, 42);
  const DataLocation root = cb_->index(kConnectionIndex).root;
  EXPECT_BLOCK_EQ(node(root), empty_root(8, kConnectionIndex));
  // Block 70,000 needs the high block bits of both pointer forms.
  const DataLocation a{2, 1, 300}, b{17, 3, 70'000}, c{0, 10, 524'287};
  insert_index_entry(s, conn_key(5, 3), a);
  insert_index_entry(s, conn_key(1, 7), b);
  insert_index_entry(s, conn_key(5, 1), c);
  EXPECT_EQ(index_path().depth(), 0);
  EXPECT_BLOCK_EQ(node(root), node_image(8, kConnectionIndex,
                                         {{conn_key(1, 7), b}, {conn_key(5, 1), c}, {conn_key(5, 3), a}, {end_mark(8), {}}},
                                         GetParam()));
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_);
}

INSTANTIATE_TEST_SUITE_P(BothPointerOrders, BtreeLayoutTest, ::testing::Values(0, 1));

// ---- Splits ----

TEST_F(BtreeTest, AMiddleSplitWaitsForExactFillThenMakesANewRoot) {
  const IndexShape s = shape(kConnectionIndex);
  const DataLocation old_root = cb_->index(kConnectionIndex).root;
  // 41 records and the end mark fill the 42 entries of the root: no split yet.
  std::vector<std::uint32_t> order(41);
  for (std::uint32_t i = 0; i < 41; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (std::uint32_t seq : order) insert_index_entry(s, conn_key(0, seq), record_at(seq));
  EXPECT_EQ(cb_->index(kConnectionIndex).root, old_root);
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_);
  const Block full = node(old_root);
  EXPECT_EQ(full[41 * 12 + 7], 254);  // the end mark in the last entry

  insert_index_entry(s, conn_key(0, 42), record_at(42));
  // Split after (42 + 1) div 2 = 21 entries: the lower 21 go to a new node, the upper part
  // (with the new entry) stays in the old root's block, and a new root leads to both.
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_ + 2);
  const DataLocation new_root = cb_->index(kConnectionIndex).root;
  EXPECT_NE(new_root, old_root);
  const Block r = node(new_root);
  const DataLocation lower = decode_data_pointer(std::span<const std::uint8_t, 4>(&r[8], 4));
  std::vector<std::pair<Bytes, DataLocation>> low, high;
  for (std::uint32_t i = 1; i <= 21; ++i) low.emplace_back(conn_key(0, i), record_at(i));
  for (std::uint32_t i = 22; i <= 42; ++i) high.emplace_back(conn_key(0, i), record_at(i));
  high.emplace_back(end_mark(8), DataLocation{});
  EXPECT_BLOCK_EQ(node(lower), node_image(8, kConnectionIndex, low));
  EXPECT_BLOCK_EQ(node(old_root), node_image(8, kConnectionIndex, high));
  EXPECT_BLOCK_EQ(r, node_image(8, kConnectionIndex, {{conn_key(0, 21), child(lower)}, {end_mark(8), child(old_root)}}));
  // The header records the new root and the blocks owned.
  const Block header = disk(2);
  EXPECT_EQ(decode_data_pointer(std::span<const std::uint8_t, 4>(&header[48 + 8 + 4], 4)), new_root);
  EXPECT_EQ(get_be32(header, 24), initial_blocks_owned_ + 2);
}

TEST_F(BtreeTest, TheRecordOrderSplitsWhereTheEntryGoes) {
  const IndexShape s = shape(kSeqIndex);
  const DataLocation old_root = cb_->index(kSeqIndex).root;
  for (std::uint32_t seq = 1; seq <= 62; ++seq) insert_index_entry(s, be32_bytes(seq), record_at(seq));
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_);
  // Appending 63 splits at its own place: the new node gets all 63 records and is full; the
  // old block keeps only the end mark, so appending goes on into an empty leaf.
  insert_index_entry(s, be32_bytes(63), record_at(63));
  const DataLocation root = cb_->index(kSeqIndex).root;
  const Block r = node(root);
  const DataLocation lower = decode_data_pointer(std::span<const std::uint8_t, 4>(&r[4], 4));
  std::vector<std::pair<Bytes, DataLocation>> all;
  for (std::uint32_t i = 1; i <= 63; ++i) all.emplace_back(be32_bytes(i), record_at(i));
  EXPECT_BLOCK_EQ(node(lower), node_image(4, kSeqIndex, all));
  EXPECT_BLOCK_EQ(node(old_root), node_image(4, kSeqIndex, {{end_mark(4), {}}}));
  EXPECT_BLOCK_EQ(r, node_image(4, kSeqIndex, {{be32_bytes(63), child(lower)}, {end_mark(4), child(old_root)}}));
  insert_index_entry(s, be32_bytes(64), record_at(64));
  EXPECT_BLOCK_EQ(node(old_root), node_image(4, kSeqIndex, {{be32_bytes(64), record_at(64)}, {end_mark(4), {}}}));
  EXPECT_EQ(walk(s, true).size(), 64u);
}

TEST_F(BtreeTest, ANodeLeftWithNoEntryGoesWithItsParentsEntry) {
  const IndexShape s = shape(kSeqIndex);
  const DataLocation old_root = cb_->index(kSeqIndex).root;
  for (std::uint32_t seq = 2; seq <= 63; ++seq) insert_index_entry(s, be32_bytes(seq), record_at(seq));
  // Entering 1 in front of a full node splits at position 0: a node of one entry.
  insert_index_entry(s, be32_bytes(1), record_at(1));
  const DataLocation root = cb_->index(kSeqIndex).root;
  const Block r = node(root);
  const DataLocation lower = decode_data_pointer(std::span<const std::uint8_t, 4>(&r[4], 4));
  EXPECT_BLOCK_EQ(node(lower), node_image(4, kSeqIndex, {{be32_bytes(1), record_at(1)}}));
  EXPECT_TRUE(check().ok()) << check().text();

  EXPECT_TRUE(delete_key(s, be32_bytes(1)));
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_ + 1);
  EXPECT_BLOCK_EQ(node(root), node_image(4, kSeqIndex, {{end_mark(4), child(old_root)}}));
  EXPECT_EQ(node(lower)[510], 0);  // released
  const auto keys = walk(s, true);
  ASSERT_EQ(keys.size(), 62u);
  EXPECT_EQ(keys.front().first, be32_bytes(2));
}

TEST_F(BtreeTest, RemovalCollapsesNodesIntoTheirParentsDownToAnEmptyRoot) {
  const IndexShape s = shape(kConnectionIndex);
  const DataLocation old_root = cb_->index(kConnectionIndex).root;
  for (std::uint32_t seq = 1; seq <= 42; ++seq) insert_index_entry(s, conn_key(0, seq), record_at(seq));
  const DataLocation root = cb_->index(kConnectionIndex).root;
  const DataLocation lower = decode_data_pointer(std::span<const std::uint8_t, 4>(&node(root)[8], 4));

  // Removing the lower node's highest key carries its new highest key up.
  EXPECT_TRUE(delete_key(s, conn_key(0, 21)));
  EXPECT_BLOCK_EQ(node(root), node_image(8, kConnectionIndex, {{conn_key(0, 20), child(lower)}, {end_mark(8), child(old_root)}}));
  // Down to one entry: the node goes, and the root points straight at that record.
  for (std::uint32_t seq = 2; seq <= 20; ++seq) EXPECT_TRUE(delete_key(s, conn_key(0, seq)));
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_ + 1);
  EXPECT_BLOCK_EQ(node(root), node_image(8, kConnectionIndex, {{conn_key(0, 1), record_at(1)}, {end_mark(8), child(old_root)}}));
  auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  ASSERT_NE(report.index_listing(1, kConnectionIndex), nullptr);
  EXPECT_EQ(report.index_listing(1, kConnectionIndex)->keys.size(), 22u);  // 1, 22-42
  EXPECT_EQ(walk(s, false).size(), 22u);

  // A key that is not there changes nothing.
  EXPECT_FALSE(delete_key(s, conn_key(0, 21)));
  EXPECT_FALSE(delete_key(s, end_mark(8)));
  EXPECT_TRUE(delete_key(s, conn_key(0, 1)));
  for (std::uint32_t seq = 22; seq <= 42; ++seq) EXPECT_TRUE(delete_key(s, conn_key(0, seq)));
  // The last leaf collapsed into the root, which is an empty root again.
  EXPECT_BLOCK_EQ(node(root), empty_root(8, kConnectionIndex));
  EXPECT_EQ(node(old_root)[510], 0);
  // The new root took the place of the old one, which went as a leaf.
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_);
  EXPECT_EQ(get_be32(disk(2), 24), initial_blocks_owned_);
  EXPECT_TRUE(walk(s, true).empty());
}

// ---- Positioning ----

class BtreePositionTest : public BtreeTest {
 protected:
  // Records of field 3 with these values, in this order of sequence numbers.
  void add(const std::string& value, std::uint32_t seq) {
    put_be32(cb_->record(), 1, seq);
    store_record_field(*cb_, kShortTextField, text_bytes(value));
    insert_key(shape(kShortTextIndex), record_at(seq));
  }
  // Fills the record buffer for a find of `value`.
  void looking_for(const std::string& value) {
    put_be32(cb_->record(), 1, 99);  // the sequence part is left out of a find
    store_record_field(*cb_, kShortTextField, text_bytes(value));
  }
  // The kept key of the record as loaded.
  void current(const std::string& value, std::uint32_t seq) {
    const Bytes k = make_key(10, text_bytes(value), seq);
    auto kept = cb_->kept_key(kShortTextIndex);
    std::copy(k.begin(), k.end(), kept.begin());
  }
  int run(int operation) {
    loaded_.clear();
    return position(shape(kShortTextIndex), operation, [this](const DataLocation& at) {
      loaded_.push_back(at);
      return unreadable_.count(at.block) ? kIndexNotAvailable : kIndexFound;
    });
  }
  DataLocation last_loaded() const { return loaded_.empty() ? DataLocation{} : loaded_.back(); }

  std::vector<DataLocation> loaded_;
  std::set<std::uint32_t> unreadable_;
};

TEST_F(BtreePositionTest, AnEmptyIndexHasNoFirstLastNextOrFoundRecord) {
  for (int op : {kPositionFirst, kPositionLast, kPositionNext, kPositionPrevious, kPositionFind, kPositionTest}) {
    looking_for("A");
    EXPECT_EQ(run(op), kIndexNoRecord) << op;
    EXPECT_TRUE(loaded_.empty()) << op;
    EXPECT_EQ(index_path().depth(), 0) << op;
  }
}

TEST_F(BtreePositionTest, FindFirstLastNextAndPrevious) {
  add("B", 1);
  add("F", 4);
  add("D", 3);  // equal values: in the order of their sequence numbers
  add("D", 2);
  struct Case {
    int op;
    std::string find;  // for find: the value; for next/previous: the current value
    std::uint32_t seq;  // for next/previous: the current sequence number
    int result;
    std::uint32_t loaded;  // the sequence number of the record loaded, 0 none
  };
  const Case cases[] = {
      {kPositionFind, "D", 0, kIndexFound, 2},       {kPositionFind, "C", 0, kIndexNextGreater, 2},
      {kPositionFind, "E", 0, kIndexNextGreater, 4}, {kPositionFind, "", 0, kIndexNextGreater, 1},
      {kPositionFind, "G", 0, kIndexNoRecord, 0},    {kPositionTest, "D", 0, kIndexFound, 0},
      {kPositionTest, "C", 0, kIndexNextGreater, 0}, {kPositionFirst, "", 0, kIndexFound, 1},
      {kPositionLast, "", 0, kIndexFound, 4},        {kPositionNext, "D", 2, kIndexFound, 3},
      {kPositionNext, "D", 3, kIndexFound, 4},       {kPositionNext, "F", 4, kIndexNoRecord, 0},
      {kPositionPrevious, "D", 2, kIndexFound, 1},   {kPositionPrevious, "B", 1, kIndexNoRecord, 0},
      {kPositionPrevious, "F", 4, kIndexFound, 3},
      // Next and previous from a key no longer in the index (the record was deleted).
      {kPositionNext, "C", 9, kIndexFound, 2},       {kPositionPrevious, "C", 9, kIndexFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.op) + " " + c.find + " " + std::to_string(c.seq));
    reset_index_path();
    if (c.op == kPositionFind || c.op == kPositionTest) looking_for(c.find);
    if (c.op == kPositionNext || c.op == kPositionPrevious) current(c.find, c.seq);
    EXPECT_EQ(run(c.op), c.result);
    if (c.loaded == 0) {
      EXPECT_TRUE(loaded_.empty());
    } else {
      EXPECT_EQ(last_loaded(), record_at(c.loaded));
    }
  }
}

TEST_F(BtreePositionTest, UnreadableRecordsArePassedOverInTheDirectionOfTheOperation) {
  add("B", 1);
  add("D", 2);
  add("D", 3);
  add("F", 4);
  unreadable_ = {record_at(2).block};
  looking_for("D");
  EXPECT_EQ(run(kPositionFind), kIndexFound);  // D 3 has the value searched for
  EXPECT_EQ(last_loaded(), record_at(3));
  unreadable_ = {record_at(2).block, record_at(3).block};
  EXPECT_EQ(run(kPositionFind), kIndexNextGreater);  // landed on F: not the value searched for
  EXPECT_EQ(last_loaded(), record_at(4));
  current("F", 4);
  EXPECT_EQ(run(kPositionPrevious), kIndexFound);
  EXPECT_EQ(loaded_, (std::vector<DataLocation>{record_at(3), record_at(2), record_at(1)}));
  unreadable_ = {record_at(4).block};
  EXPECT_EQ(run(kPositionLast), kIndexFound);
  EXPECT_EQ(last_loaded(), record_at(3));
  current("D", 3);
  EXPECT_EQ(run(kPositionNext), kIndexNoRecord);
  unreadable_ = {record_at(1).block, record_at(2).block, record_at(3).block, record_at(4).block};
  EXPECT_EQ(run(kPositionFirst), kIndexNoRecord);
  EXPECT_EQ(loaded_.size(), 4u);
}

TEST_F(BtreePositionTest, NextFollowsTheKeyWhenAnotherWorkstationRemovedTheEntryUnderThePath) {
  add("B", 1);
  add("D", 2);
  add("F", 3);
  current("D", 2);
  looking_for("D");
  ASSERT_EQ(run(kPositionFind), kIndexFound);
  ASSERT_EQ(index_path().depth(), 1);
  // Another workstation takes D out of the node; the path still names its place.
  const DataLocation root = cb_->index(kShortTextIndex).root;
  int buffer = 0;
  auto b = support::get_block(root.segment, static_cast<std::int32_t>(root.block), buffer);
  std::copy(b.begin() + 28, b.begin() + 510, b.begin() + 14);
  std::fill(b.begin() + 496, b.begin() + 510, std::uint8_t{255});
  support::mark_block_dirty(buffer);
  EXPECT_EQ(run(kPositionNext), kIndexFound);
  EXPECT_EQ(last_loaded(), record_at(3));
  current("D", 2);
  EXPECT_EQ(run(kPositionPrevious), kIndexFound);
  EXPECT_EQ(last_loaded(), record_at(1));
}

TEST_F(BtreePositionTest, ThePathOfAnotherIndexIsNotTrusted) {
  for (std::uint32_t seq = 1; seq <= 100; ++seq) {
    add(std::string(1, static_cast<char>('A' + seq % 26)), seq);
    insert_index_entry(shape(kSeqIndex), be32_bytes(seq), record_at(seq));
  }
  // The path is left on record 50 of the record order; stepping the text index from its own
  // key must not follow it.
  const IndexShape seq = shape(kSeqIndex);
  ASSERT_TRUE(search_path(seq, be32_bytes(50)));
  current("Y", 50);  // 50 % 26 = 24: "Y"
  EXPECT_EQ(run(kPositionNext), kIndexFound);
  EXPECT_EQ(last_loaded(), record_at(76));  // the next "Y"
}

// ---- Keys built from the record ----

TEST_F(BtreeTest, KeysFromTheRecordBufferOrderEqualValuesBySequenceNumber) {
  const IndexShape s = shape(kRealIndex);
  const double values[] = {2.5, -1.0, 2.5, 0.0, -0.0, 1e300, -3.75, 2.5};
  for (std::uint32_t seq = 8; seq >= 1; --seq) {
    put_be32(cb_->record(), 1, seq);
    store_record_field(*cb_, kRealField, real_bytes(values[seq - 1]));
    insert_key(s, record_at(seq));
  }
  std::vector<std::uint32_t> order;
  for (const auto& [key, at] : walk(s, true)) order.push_back(at.block - 10'000);
  // -3.75 (7), -1 (2), 0 and -0 equal (4, 5), 2.5 (1, 3, 8), 1e300 (6)
  EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 2, 4, 5, 1, 3, 8, 6}));
}

// ---- The checker's walk ----

TEST_F(BtreeTest, TheCheckerFindsWhatIsWrongWithATree) {
  check_at_end_ = false;
  const IndexShape s = shape(kConnectionIndex);
  for (std::uint32_t seq = 1; seq <= 42; ++seq) insert_index_entry(s, conn_key(0, seq), record_at(seq));
  const DataLocation root = cb_->index(kConnectionIndex).root;
  const DataLocation lower = decode_data_pointer(std::span<const std::uint8_t, 4>(&node(root)[8], 4));
  {
    const auto report = check();
    ASSERT_TRUE(report.ok()) << report.text();
    const testing::IndexListing* l = report.index_listing(1, kConnectionIndex);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->keys.size(), 42u);
    EXPECT_EQ(l->nodes, 3u);
    EXPECT_EQ(l->depth, 2);
  }
  struct Damage {
    const char* what;
    DataLocation block;
    std::size_t at;
    std::uint8_t value;
    const char* expected;  // a part of the problem reported
  };
  const Damage cases[] = {
      {"keys out of order", lower, 7, 200, "is not above"},
      {"an inner key that is not the child's highest", root, 7, 22, "highest key"},
      {"a byte behind the entries", lower, 505, 0, "behind its entries"},
      {"a wrong trailer", lower, 511, 4, "trailer"},
      {"no end mark", root, 12 + 7, 253, "end mark"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    int buffer = 0;
    auto b = support::get_block(d.block.segment, static_cast<std::int32_t>(d.block.block), buffer);
    const std::uint8_t was = b[d.at];
    b[d.at] = d.value;
    support::mark_block_dirty(buffer);
    const auto report = check();
    EXPECT_FALSE(report.ok());
    EXPECT_NE(report.text().find(d.expected), std::string::npos) << report.text();
    b = support::get_block(d.block.segment, static_cast<std::int32_t>(d.block.block), buffer);
    b[d.at] = was;
    support::mark_block_dirty(buffer);
  }
  // The blocks owned must count the nodes.
  ++cb_->blocks_owned;
  write_file_header_counters(1);
  EXPECT_NE(check().text().find("index nodes"), std::string::npos);
  --cb_->blocks_owned;
  write_file_header_counters(1);
  // The hook for the records: asked for every record entry.
  testing::DataFileCheckOptions options;
  int asked = 0;
  options.index_entry_check = [&](int slot, int index, std::span<const std::uint8_t>, testing::DataFileLocation at) {
    if (slot == 1 && index == kConnectionIndex) ++asked;
    return at.block == record_at(7).block ? std::string("no such record") : std::string();
  };
  const auto report = check(options);
  EXPECT_EQ(asked, 42);
  EXPECT_NE(report.text().find("no such record"), std::string::npos) << report.text();
}

// ---- Failures ----

TEST_F(BtreeTest, ABadIndexNumberIsFatal1012) {
  EXPECT_EQ(fatal_number([&] { setup_index(1, *cb_, 0); }), z5::texts::kTextBadIndexNumber);
  EXPECT_EQ(fatal_number([&] { setup_index(1, *cb_, 6); }), z5::texts::kTextBadIndexNumber);
  EXPECT_EQ(fatal_number([&] { setup_index(1, *cb_, 5); }), 0);
}

class BtreeDamageTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    check_at_end_ = false;
    const IndexShape s = shape(kLongTextIndex);
    for (std::uint32_t seq = 1; seq <= 40; ++seq) {
      insert_index_entry(s, make_key(79, text_bytes(std::string(1 + seq % 7, 'a' + seq % 5)), seq), record_at(seq));
    }
    root_ = cb_->index(kLongTextIndex).root;
  }
  // Overwrites the pointer of entry 0 of the root.
  void point_root_at(const DataLocation& p) {
    int buffer = 0;
    auto b = support::get_block(root_.segment, static_cast<std::int32_t>(root_.block), buffer);
    const DataPointer d = encode_data_pointer(p);
    std::copy(d.begin(), d.end(), b.begin() + 79);
    support::mark_block_dirty(buffer);
  }
  // Every use of the index ends in 1010.
  void expect_damaged() {
    const IndexShape s = shape(kLongTextIndex);
    const Bytes low = make_key(79, {}, 0);
    EXPECT_EQ(fatal_number([&] { static_cast<void>(search_path(s, low)); }), z5::texts::kTextBadDataPointer);
    EXPECT_EQ(fatal_number([&] { walk(s, true); }), z5::texts::kTextBadDataPointer);
    EXPECT_EQ(fatal_number([&] { insert_index_entry(s, low, record_at(99)); }), z5::texts::kTextBadDataPointer);
    EXPECT_EQ(fatal_number([&] { static_cast<void>(delete_key(s, low)); }), z5::texts::kTextBadDataPointer);
    EXPECT_EQ(index_path().depth(), 0);  // changes reset the path, also when they fail
  }
  DataLocation root_;
};

TEST_F(BtreeDamageTest, AChildPointerOutsideTheIndexIsFatal1010) {
  ASSERT_EQ(shape(kLongTextIndex).capacity, 6);
  ASSERT_EQ(decode_data_pointer(std::span<const std::uint8_t, 4>(&node(root_)[79], 4)).offset, 511);  // to a child
  const DataLocation other_index = cb_->index(kRealIndex).root;
  const DataLocation header_block{511, 1, 2};
  const DataLocation never_used{511, 1, static_cast<std::uint32_t>(data_file_header().next_never_used[0])};
  const DataLocation block_zero{511, 1, 0};
  const DataLocation segment_absent{511, 4, 3};
  for (const DataLocation& p : {child(other_index), header_block, never_used, block_zero, segment_absent, child(root_)}) {
    SCOPED_TRACE(std::to_string(p.segment) + "/" + std::to_string(p.block));
    point_root_at(p);
    expect_damaged();
  }
}

TEST_F(BtreeDamageTest, GarbageInANodeEndsInTheDamageMessageOrAnAnswerNeverACrash) {
  // A leaf whose trailer is right but whose entries are random bytes.
  const DataLocation leaf = decode_data_pointer(std::span<const std::uint8_t, 4>(&node(root_)[79], 4));
  std::mt19937 rng(11);
  const IndexShape s = shape(kLongTextIndex);
  for (int round = 0; round < 200; ++round) {
    int buffer = 0;
    auto b = support::get_block(leaf.segment, static_cast<std::int32_t>(leaf.block), buffer);
    const int from = static_cast<int>(rng() % 500);
    for (int i = from; i < 510; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 255 : rng());
    if (round % 3 == 0) {  // now and then, child marks pointing back at the leaf or the root
      const DataPointer d = encode_data_pointer(child(rng() % 2 ? leaf : root_));
      std::copy(d.begin(), d.end(), b.begin() + 83 * static_cast<long>(rng() % 6) + 79);
    }
    support::mark_block_dirty(buffer);
    const Bytes k = make_key(79, text_bytes(std::string(1, static_cast<char>('a' + rng() % 6))), rng() % 50);
    for (int what = 0; what < 4; ++what) {
      try {
        switch (what) {
          case 0: static_cast<void>(search_path(s, k)); break;
          case 1: walk(s, round % 2 == 0); break;
          case 2:
            static_cast<void>(step(s, k, round % 2 == 0 ? StepWay::kForward : StepWay::kBack, PathCheck::kCheck));
            break;
          case 3: static_cast<void>(delete_key(s, k)); break;
        }
      } catch (const support::FatalError& e) {
        EXPECT_EQ(e.number(), z5::texts::kTextBadDataPointer);
      }
    }
  }
}

TEST_F(BtreeTest, ASplitWithoutRoomLeavesTheIndexAsItWasAndIsFatal1009) {
  const IndexShape s = shape(kLongTextIndex);
  // Ascending keys until both the root and its last leaf are full: the next insertion there
  // needs two new nodes and a new root.
  std::uint32_t seq = 0;
  // The last key byte of the last entry: 254 for the end mark, 255 only when empty.
  auto full = [&](const DataLocation& at) { return node(at)[5 * 83 + 78] != 255; };
  for (;;) {
    ASSERT_LT(++seq, 1000u);
    insert_index_entry(s, make_key(79, be32_bytes(seq), seq), record_at(seq));
    const DataLocation root = cb_->index(kLongTextIndex).root;
    if (root == DataLocation{} || !full(root)) continue;
    const Block r = node(root);
    const DataLocation last = decode_data_pointer(std::span<const std::uint8_t, 4>(&r[5 * 83 + 79], 4));
    if (last.offset == 511 && full(last)) break;
  }
  const auto before = walk(s, true);
  const std::uint32_t owned = cb_->blocks_owned;
  // Leave exactly one block to be had.
  set_segment_growth_limit(data_file_header().segment_size[0]);
  DataLocation spare;
  while (data_file_header().free_count > 1) {
    ASSERT_TRUE(allocate_data_block(spare));
  }
  const std::int32_t free_before = data_file_header().free_count;
  const std::int32_t mark_before = data_file_header().next_never_used[0];
  EXPECT_EQ(fatal_number([&] { insert_index_entry(s, make_key(79, be32_bytes(seq + 1), seq + 1), record_at(seq + 1)); }),
            z5::texts::kTextDataFilesFull);
  EXPECT_EQ(walk(s, true), before);
  EXPECT_EQ(cb_->blocks_owned, owned);
  EXPECT_EQ(data_file_header().free_count, free_before);
  EXPECT_EQ(data_file_header().next_never_used[0], mark_before);
  // One new node is still possible: an insertion into a leaf that is not full works.
  insert_index_entry(s, make_key(79, be32_bytes(0), 0), record_at(0));
}

}  // namespace
}  // namespace z5::datafile::test
