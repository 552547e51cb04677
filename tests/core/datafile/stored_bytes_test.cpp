// The bytes a fixed run of changes leaves in the data file are pinned: a checksum of the whole
// file after thousands of inserts, rewrites and deletes drawn from a fixed seed (splits at
// every level of the four indexes, new roots, nodes released and taken back), and after the
// file has filled up so that inserts were refused. Any change to how records and index
// entries are placed, or to the order in which blocks are taken, shows up here; speeding up
// the insertion must leave these figures as they are.
//
// The figures were taken from the insertion as it stood before its room check and its
// descent were made one.
#include <cstdint>
#include <ostream>
#include <random>

#include "resources/text_names.h"
#include "tests/core/datafile/fproc_fixture.h"

namespace z5::datafile::test {
namespace {

// FNV-1a over every byte of the file.
std::uint64_t checksum(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

struct StoredBytesCase {
  RecordLayout layout;
  std::uint32_t seed;
  std::uint64_t after_changes;   // the file after the random changes
  std::uint64_t after_refusals;  // and after inserts refused by a full file
};

void PrintTo(const StoredBytesCase& c, std::ostream* os) {
  *os << (c.layout == RecordLayout::chunked ? "chunked" : "chained") << " seed " << c.seed;
}

class StoredBytesTest : public FprocFixture, public ::testing::WithParamInterface<StoredBytesCase> {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    open_goods(GetParam().layout);
  }
  std::size_t max_note() const { return GetParam().layout == RecordLayout::chunked ? 300 : 60; }

  std::uint64_t file_checksum() {
    support::flush_all_blocks();
    return checksum(file_bytes(path_));
  }
};

TEST_P(StoredBytesTest, AFixedRunOfChangesWritesTheSameBytes) {
  std::mt19937 rng(GetParam().seed);
  for (int step = 0; step < 4000; ++step) {
    const unsigned dice = rng() % 10;
    if (model_.empty() || dice < 7) {
      ASSERT_NE(insert(random_record(rng, max_note())), 0u) << "step " << step;
      continue;
    }
    auto it = model_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % model_.size()));
    if (dice < 9) {
      ModelRecord r = random_record(rng, max_note());
      if (rng() % 2 == 0) r.code = it->second.code;
      ASSERT_NO_FATAL_FAILURE(update(it->first, r)) << "step " << step;
    } else {
      ASSERT_NO_FATAL_FAILURE(remove(it->first)) << "step " << step;
    }
  }
  const auto report = check();
  ASSERT_TRUE(report.ok()) << report.text();
  ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
  EXPECT_EQ(file_checksum(), GetParam().after_changes) << "the changes wrote other bytes";

  // The file may grow only a little further: inserts go on until several have been refused.
  // Once the file is at its limit, a refused insert writes nothing at all.
  set_segment_growth_limit(static_cast<std::int32_t>(file_blocks()) + 30);
  int refused = 0;
  for (int n = 0; n < 5000 && refused < 6; ++n) {
    ModelRecord r = random_record(rng, max_note());
    op(kRecordClear);
    put_fields(r);
    support::flush_all_blocks();
    const Bytes before = file_bytes(path_);
    const int fatal = fatal_number([&] {
      ASSERT_EQ(op(kRecordInsert), 0);
      r.place = file_entry(kFile).current;
      model_[current_sequence()] = r;
    });
    if (fatal == 0) continue;
    ASSERT_EQ(fatal, z5::texts::kTextDataFilesFull);
    support::flush_all_blocks();
    if (refused > 0) {
      EXPECT_TRUE(file_bytes(path_) == before) << "refusal " << refused << " wrote to the file";
    }
    ++refused;
  }
  ASSERT_EQ(refused, 6) << "the data file never filled up";
  const auto full = check();
  ASSERT_TRUE(full.ok()) << full.text();
  ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(full));
  EXPECT_EQ(file_checksum(), GetParam().after_refusals) << "the refused inserts left other bytes";
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, StoredBytesTest,
                         ::testing::Values(StoredBytesCase{RecordLayout::chunked, 20261227, 3454438268846164967ull, 5404979672123946317ull},
                                           StoredBytesCase{RecordLayout::chained, 20261227, 17760758575243911668ull, 16905872348671916171ull},
                                           StoredBytesCase{RecordLayout::chunked, 7, 4313783378277583635ull, 2690312378728104877ull}),
                         [](const ::testing::TestParamInfo<StoredBytesCase>& info) {
                           return std::string(info.param.layout == RecordLayout::chunked ? "Chunked" : "Chained") +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace z5::datafile::test
