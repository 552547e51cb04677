// Removal from the B-tree indexes as several workstations meet it: entries taken out of the
// nodes that appends are filling, right after those nodes split.
#include <gtest/gtest.h>

#include "core/datafile/btree.h"
#include "tests/core/datafile/btree_fixture.h"

namespace z5::datafile::test {
namespace {

// A record appended into the leaf a split has just left with only the end mark, and deleted
// again before anything else comes (several workstations appending and deleting at once do
// this often), leaves that leaf as it was: the end of the index. Were the leaf released, its
// parent's end mark would stand for no child, the appends would go on into the parent among
// its children, and every split of the root would then stack one more such level on top.
TEST_F(BtreeTest, AnAppendDeletedAgainAfterASplitKeepsTheRecordOrderShallow) {
  const IndexShape s = shape(kSeqIndex);
  std::uint32_t seq = 0;
  std::uint32_t live = 0;
  for (int round = 0; round < 80; ++round) {
    const std::uint32_t owned = cb_->blocks_owned;
    while (cb_->blocks_owned == owned) {
      ++seq;
      insert_index_entry(s, be32_bytes(seq), record_at(seq));
      ++live;
    }
    ++seq;
    insert_index_entry(s, be32_bytes(seq), record_at(seq));
    ASSERT_TRUE(delete_key(s, be32_bytes(seq))) << round;
  }
  const auto report = check();
  ASSERT_TRUE(report.ok()) << report.text();
  const testing::IndexListing* listing = report.index_listing(1, kSeqIndex);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->records.size(), live);
  // About 5,000 records in full leaves of 63 under a root of up to 63: three levels.
  EXPECT_LE(listing->depth, 3);
  EXPECT_EQ(walk(s, true).size(), live);
}
}  // namespace
}  // namespace z5::datafile::test
