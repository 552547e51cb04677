// A long random run of insertions and removals on each kind of index, against an ordered map
// as the model: after every step the index lists exactly the model's keys in order, stepping
// forward and back from random keys (present or not) agrees with the model, and at intervals
// the independent checker walks the stored tree. The run ends by removing everything, which
// must leave an empty root and the blocks owned as they were.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/datafile/btree.h"
#include "tests/core/datafile/btree_fixture.h"

namespace z5::datafile::test {
namespace {

// The model's order: type 9 keys by the value of their first 8 bytes (-0 equal to 0), then
// bytewise; all others bytewise.
struct ModelOrder {
  bool real = false;
  bool operator()(const Bytes& a, const Bytes& b) const {
    if (real) {
      const double x = real_of(a);
      const double y = real_of(b);
      if (x != y) return x < y;
      return std::lexicographical_compare(a.begin() + 8, a.end(), b.begin() + 8, b.end());
    }
    return a < b;
  }
};

struct Case {
  const char* name;
  int index;
  std::size_t key_size;
  int steps;
  int walk_every;  // the whole index is listed at every step of the first 300, then at this interval
  int min_depth;   // the depth the run must reach at least
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BtreeModelTest : public BtreeTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The field part of a new key: drawn from few values, so that many keys share it and
  // differ only by their sequence numbers.
  Bytes field_part(std::mt19937& rng) {
    const Case& c = GetParam();
    switch (c.index) {
      case kConnectionIndex:
        return be32_bytes(rng() % 12);
      case kRealIndex: {
        static const double values[] = {-1e300, -2.5, -1.0, -0.0, 0.0, 1e-300, 0.25, 1.0, 3.0, 1e6, 1e300};
        return real_bytes(values[rng() % std::size(values)]);
      }
      default: {
        // Lengths from empty to the whole key (and beyond, cut), from a small alphabet.
        const std::size_t room = c.key_size - 4;
        const std::size_t length = rng() % 3 == 0 ? rng() % (room + 3) : rng() % 4;
        std::string s;
        for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('a' + rng() % 3));
        return text_bytes(s);
      }
    }
  }
};

TEST_P(BtreeModelTest, InsertionsAndRemovalsAgreeWithTheModel) {
  const Case& c = GetParam();
  const IndexShape s = shape(c.index);
  ASSERT_EQ(s.key_size, c.key_size);
  std::mt19937 rng(20'240'000u + static_cast<unsigned>(c.index));
  std::map<Bytes, DataLocation, ModelOrder> model(ModelOrder{c.index == kRealIndex});
  std::vector<Bytes> removed;
  std::uint32_t sequence = 0;

  auto new_key = [&]() -> Bytes {
    if (c.index == kSeqIndex) {
      // Mostly appended in order, as records are; now and then one entered again (as an index
      // rebuild does), which lands inside a node.
      if (!removed.empty() && rng() % 4 == 0) {
        const std::size_t i = rng() % removed.size();
        Bytes k = removed[i];
        removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(i));
        return k;
      }
      return be32_bytes(++sequence);
    }
    return make_key(c.key_size, field_part(rng), ++sequence);
  };
  auto some_key = [&]() -> Bytes {
    auto it = model.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % model.size()));
    return it->first;
  };

  auto compare_with_model = [&](int at_step) {
    SCOPED_TRACE("step " + std::to_string(at_step));
    const auto forward = walk(s, true);
    ASSERT_EQ(forward.size(), model.size());
    std::size_t i = 0;
    for (const auto& [key, place] : model) {
      ASSERT_EQ(forward[i].first, key) << "entry " << i;
      ASSERT_EQ(forward[i].second, place) << "entry " << i;
      ++i;
    }
    // Stepping from random keys, kept in the index or not.
    for (int probe = 0; probe < 4; ++probe) {
      Bytes from;
      if (!model.empty() && probe % 2 == 0) {
        from = some_key();
      } else if (!removed.empty()) {
        from = removed[rng() % removed.size()];
      } else {
        continue;
      }
      const bool fwd = rng() % 2 == 0;
      // The path is left wherever the last walk ended, or reset.
      if (rng() % 2 == 0) reset_index_path();
      Bytes got(s.key_size);
      DataLocation place;
      const bool moved = step(s, from, fwd ? StepWay::kForward : StepWay::kBack, PathCheck::kCheck) &&
                         path_entry(s, got, place) && !place.empty();
      auto it = fwd ? model.upper_bound(from) : model.lower_bound(from);
      bool expected = fwd ? it != model.end() : it != model.begin();
      if (!fwd && expected) --it;
      ASSERT_EQ(moved, expected) << (fwd ? "forward" : "back") << " probe " << probe;
      if (moved) {
        ASSERT_EQ(got, it->first);
        ASSERT_EQ(place, it->second);
      }
    }
  };
  int deepest = 0;
  auto check_stored = [&](int at_step) {
    const auto report = check();
    if (report.index_listing(1, c.index) != nullptr) deepest = std::max(deepest, report.index_listing(1, c.index)->depth);
    ASSERT_TRUE(report.ok()) << "step " << at_step << "\n" << report.text();
    const testing::IndexListing* listing = report.index_listing(1, c.index);
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(listing->keys.size(), model.size()) << "step " << at_step;
    std::size_t i = 0;
    for (const auto& [key, place] : model) {
      ASSERT_EQ(listing->keys[i], key);
      ASSERT_EQ((DataLocation{listing->records[i].offset, listing->records[i].segment, listing->records[i].block}), place);
      ++i;
    }
  };

  for (int step_no = 0; step_no < c.steps; ++step_no) {
    // Growing for the first half, then mixed, then emptied completely.
    const int phase = step_no < c.steps / 2 ? 0 : step_no < c.steps * 3 / 4 ? 1 : 2;
    const bool insert = model.empty() || (phase == 0 ? rng() % 4 != 0 : phase == 1 ? rng() % 2 == 0 : false);
    if (insert) {
      const Bytes k = new_key();
      const DataLocation place = record_at(sequence * 7 + static_cast<std::uint32_t>(k.back()));
      insert_index_entry(s, k, place);
      model[k] = place;
    } else {
      const Bytes k = some_key();
      ASSERT_TRUE(delete_key(s, k)) << "step " << step_no;
      model.erase(k);
      removed.push_back(k);
      // A second removal finds nothing.
      if (rng() % 8 == 0) {
        ASSERT_FALSE(delete_key(s, k));
      }
    }
    if (phase == 2 && model.empty()) break;
    if (step_no < 300 || step_no % c.walk_every == 0) compare_with_model(step_no);
    if (step_no < 150 || step_no % 25 == 0) check_stored(step_no);
    if (HasFatalFailure()) return;
  }
  while (!model.empty()) {
    const Bytes k = some_key();
    ASSERT_TRUE(delete_key(s, k));
    model.erase(k);
  }
  // Empty again: one root holding only the end mark, and no node left over.
  EXPECT_GE(deepest, c.min_depth) << "the run should have made a tree of several levels";
  const DataLocation root = cb_->index(c.index).root;
  EXPECT_EQ(node(root), empty_root(c.key_size, c.index));
  EXPECT_EQ(cb_->blocks_owned, initial_blocks_owned_);
  check_stored(c.steps);
  EXPECT_TRUE(walk(s, false).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfIndex, BtreeModelTest,
                         ::testing::Values(Case{"RecordOrder", kSeqIndex, 4, 12'000, 4, 3},
                                           Case{"Connection", kConnectionIndex, 8, 4000, 1, 3},
                                           Case{"LongText", kLongTextIndex, 79, 2000, 1, 5},
                                           Case{"Number", kRealIndex, 12, 3000, 1, 3},
                                           Case{"ShortText", kShortTextIndex, 10, 3000, 1, 3}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::datafile::test
