#include "tests/core/appfile/appfile_fixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace z5::appfile::test {
namespace {

using z5::testing::read_format_stream;

class ChainTest : public AppFileTest {
 protected:
  // The format as the engine holds it, up to its total size.
  std::vector<std::uint8_t> cached_stream(std::uint16_t block) {
    const int slot = load_format(block);
    const auto& img = format_image(slot);
    const auto total = FormatHeader::read(img).total();
    unpin_format(slot);
    return {img.begin(), img.begin() + static_cast<std::ptrdiff_t>(total)};
  }
  std::uint16_t chain_length_on_disk(std::uint16_t block) const {
    return get16(device_.bytes(), std::size_t{block} * kBlockSize + kHdrChainLength);
  }
};

TEST_F(ChainTest, FormatSizesAndTheirChains) {
  use_empty();
  const std::uint16_t block = add("F");
  ASSERT_NE(block, 0);
  struct Case {
    std::size_t total;
    std::uint16_t blocks;
  };
  // Growing and shrinking again: 508 bytes fill one block exactly, 509 need a second.
  const Case cases[] = {{26, 1}, {508, 1}, {509, 2}, {1016, 2}, {1017, 3}, {6000, 12}, {509, 2}, {26, 1}, {3000, 6}};
  std::uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ASSERT_EQ(resize_and_save(block, c.total, seed++), 0);
    EXPECT_EQ(chain_length_on_disk(block), c.blocks);
    const auto on_disk = read_format_stream(device_.bytes(), block);
    EXPECT_EQ(on_disk, cached_stream(block));
    EXPECT_EQ(on_disk.size(), c.total);
    EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
  }
}

TEST_F(ChainTest, ShrinkingReleasesSurplusBlocksAndRewritesTheHeader) {
  use_empty();
  const std::uint16_t a = add("A");
  ASSERT_EQ(resize_and_save(a, 5000), 0);
  const std::uint16_t b = add("B");  // after A's chain
  const std::uint16_t free_before = header16(kAppFreeCount);
  ASSERT_EQ(resize_and_save(a, 600), 0);
  EXPECT_EQ(chain_length_on_disk(a), 2);
  EXPECT_EQ(header16(kAppFreeCount), free_before + 8);
  const auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.free_chain_length, 8u);  // below B's block: onto the free chain
  // B is untouched and the freed blocks are handed out again.
  ASSERT_EQ(resize_and_save(b, 4000), 0);
  EXPECT_EQ(check().free_chain_length, 1u);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

TEST_F(ChainTest, ObjectTableCopyReachesTheDiskOnSave) {
  z5::testing::AppFileBuilder builder;
  z5::testing::BuiltFormat f;
  f.name = "MENU";
  f.kind = kKindMenu;
  f.part0 = {1, 2, 3};
  f.objects.push_back(z5::testing::BuiltObject{"PROC0", 7, {9, 9}});
  f.objects.push_back(std::nullopt);
  const std::size_t index = builder.add(f);
  use(builder);
  const std::uint16_t block = builder.first_block(index);
  const auto expected = z5::testing::AppFileBuilder::format_stream(f);
  {
    FormatUse use(block);
    const FormatHeader h = FormatHeader::read(use.image());
    ASSERT_EQ(h.part_size[2], 8u);
    // Part 2 lives in the copy; the image keeps its place.
    ASSERT_GE(use.part2().size(), 8u + 50u);
    EXPECT_EQ(get32(use.part2(), 0), 1u);
    EXPECT_EQ(get32(use.part2(), 4), 0u);
    put32(use.part2(), 4, 1);
    ASSERT_EQ(save_format(use.slot()), 0);
  }
  auto stream = read_format_stream(device_.bytes(), block);
  ASSERT_EQ(stream.size(), expected.size());
  const std::size_t table = 24 + 3 + 1;
  EXPECT_EQ(get32(stream, table + 4), 1u);
  put32(stream, table + 4, 0);
  // Everything else is as the builder laid it out, chain words included.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + 6, stream.end()),
            std::vector<std::uint8_t>(expected.begin() + 6, expected.end()));
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

TEST_F(ChainTest, FailedGrowthKeepsTheCountersOnDisk) {
  for (const bool journal : {false, true}) {
  SCOPED_TRACE(journal ? "with a journal" : "without a journal");
  reset_appfile_state();
  set_app_block_device(&device_);
  device_.set_size_limit(std::nullopt);
  device_.set_keeps_journal(journal);
  use_empty();
  const std::uint16_t a = add("A");
  const std::uint16_t b = add("B");
  ASSERT_NE(b, 0);
  ASSERT_EQ(resize_and_save(a, 1000), 0);
  // The disk takes a few more blocks and then refuses.
  device_.set_size_limit(device_.bytes().size() + 3 * kBlockSize);
  const std::size_t total_before = header16(kAppTotalBlocks);
  const std::vector<std::uint8_t> before = device_.bytes();
  EXPECT_EQ(resize_and_save(a, 20 * 508), 1005);
  if (journal) {
    // The save is given up whole: the file is as it was, the blocks it grew by cut off.
    EXPECT_EQ(device_.bytes(), before);
  } else {
    // The file grew by 3 blocks and they are now in A's chain: block 0 must say so.
    EXPECT_EQ(header16(kAppTotalBlocks), total_before + 3);
  }
  const auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  // The chain's old content is still there.
  const auto stream = read_format_stream(device_.bytes(), a);
  EXPECT_EQ(stream.size(), 1000u);
  // A later allocation does not hand out a block that is already in A's chain.
  device_.set_size_limit(std::nullopt);
  ASSERT_EQ(resize_and_save(b, 3000), 0);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
  ASSERT_EQ(resize_and_save(a, 20 * 508), 0);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
  }
}

TEST_F(ChainTest, InterruptedSemaphoreWaitGives1028AndWritesNothing) {
  use_empty();
  const std::uint16_t a = add("A");
  const auto before = device_.bytes();
  device_.set_interrupt_semaphore(true);
  EXPECT_EQ(resize_and_save(a, 900), 1028);
  EXPECT_EQ(device_.bytes(), before);
}

// ---- A crash between the writes of a growth ----

// Passes every transfer to the memory device and keeps a journal of the blocks written, in
// order, so that a test can rebuild the disk as a crash after any of them would leave it.
class JournalDevice final : public AppBlockDevice {
 public:
  explicit JournalDevice(MemoryBlockDevice& disk) : disk_(disk) {}
  void read_block(std::uint16_t block, Block& out) override { disk_.read_block(block, out); }
  void write_block(std::uint16_t block, const Block& data) override {
    disk_.write_block(block, data);
    journal_.emplace_back(block, data);
  }
  void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) override { disk_.read_directory_head(out); }
  bool write_growth_block(std::uint16_t block) override {
    if (!disk_.write_growth_block(block)) return false;
    journal_.emplace_back(block, Block{});
    return true;
  }
  bool take_semaphore() override { return disk_.take_semaphore(); }
  void release_semaphore() override { disk_.release_semaphore(); }
  void flush() override { disk_.flush(); }

  // The disk as it was at the start with the first `n` writes on it.
  std::vector<std::uint8_t> after_writes(const std::vector<std::uint8_t>& start, std::size_t n) const {
    std::vector<std::uint8_t> bytes = start;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = std::size_t{journal_[i].first} * kBlockSize;
      if (bytes.size() < at + kBlockSize) bytes.resize(at + kBlockSize, 0);
      std::memcpy(bytes.data() + at, journal_[i].second.data(), kBlockSize);
    }
    return bytes;
  }
  std::size_t writes() const { return journal_.size(); }

 private:
  MemoryBlockDevice& disk_;
  std::vector<std::pair<std::uint16_t, Block>> journal_;
};

TEST_F(ChainTest, ACrashWhileAChainGrowsNeverLeavesABlockBothInTheChainAndFree) {
  struct Case {
    const char* what;
    // Prepares the file and gives the format that then grows to `size` bytes.
    std::function<std::uint16_t()> prepare;
    std::size_t size;
  };
  const Case cases[] = {
      {"blocks never used before",
       [this] {
         use_empty();
         return add("A");
       },
       5 * 508},
      {"blocks from the free chain",
       [this] {
         use_empty();
         const std::uint16_t a = add("A");
         const std::uint16_t b = add("B");
         EXPECT_EQ(resize_and_save(a, 8 * 508), 0);
         EXPECT_EQ(resize_and_save(a, 100), 0);  // its blocks go onto the free chain
         return b;
       },
       6 * 508},
      {"blocks the file grows by",
       [this] {
         use_empty();
         const std::uint16_t a = add("A");
         const std::uint16_t b = add("B");
         // Every block the file has is used: growing B grows the file.
         EXPECT_EQ(resize_and_save(a, static_cast<std::size_t>(header16(kAppFreeCount)) * 508 + 26), 0);
         EXPECT_EQ(header16(kAppFreeCount), 0);
         return b;
       },
       3 * 508},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_appfile_state();
    set_app_block_device(&device_);
    const std::uint16_t block = c.prepare();
    ASSERT_NE(block, 0);
    ASSERT_TRUE(check().ok()) << check().text();
    const std::vector<std::uint8_t> start = device_.bytes();
    reset_appfile_state();
    JournalDevice journal(device_);
    set_app_block_device(&journal);
    ASSERT_EQ(resize_and_save(block, c.size), 0);
    set_app_block_device(&device_);
    ASSERT_GT(journal.writes(), 2u);
    EXPECT_TRUE(check().ok()) << check().text();
    for (std::size_t n = 0; n <= journal.writes(); ++n) {
      const std::vector<std::uint8_t> crashed = journal.after_writes(start, n);
      const z5::testing::AppFileReport report = z5::testing::check_appfile(std::span<const std::uint8_t>(crashed));
      for (const std::string& p : report.problems) {
        // A block may be lost; it must never be both the chain's and free.
        EXPECT_EQ(p.find("already belongs to the"), std::string::npos) << "crash after write " << n << ": " << p;
        EXPECT_EQ(p.find("free chain meets"), std::string::npos) << "crash after write " << n << ": " << p;
        EXPECT_EQ(p.find("never-used block"), std::string::npos) << "crash after write " << n << ": " << p;
      }
    }
  }
}

}  // namespace
}  // namespace z5::appfile::test
