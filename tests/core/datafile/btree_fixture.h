// A file with one index of every kind, opened in a fresh data file, for the B-tree tests.
//
// File 1 ("PEOPLE") is connected to file 2 and has three indexed fields:
//   index 1  record order          K = 4   N = 63
//   index 2  connection to file 2  K = 8   N = 42
//   index 3  character, key 75     K = 79  N = 6
//   index 4  number (real)         K = 12  N = 31
//   index 5  character, key 6      K = 10  N = 36
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/datafile/btree.h"
#include "core/datafile/index_keys.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kSeqIndex = 1;
inline constexpr int kConnectionIndex = 2;
inline constexpr int kLongTextIndex = 3;
inline constexpr int kRealIndex = 4;
inline constexpr int kShortTextIndex = 5;
inline constexpr int kLongTextField = 1;
inline constexpr int kRealField = 2;
inline constexpr int kShortTextField = 3;

inline Bytes be32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// An IEEE double as stored: low byte first.
inline Bytes real_bytes(double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

inline double real_of(const Bytes& b) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[static_cast<std::size_t>(i)];
  double d = 0;
  std::memcpy(&d, &bits, 8);
  return d;
}

// A key of `size` bytes: the field part zero-filled, then the sequence number.
inline Bytes make_key(std::size_t size, const Bytes& field, std::uint32_t sequence) {
  Bytes k(size, 0);
  std::copy_n(field.begin(), std::min(field.size(), size - 4), k.begin());
  const Bytes s = be32_bytes(sequence);
  std::copy(s.begin(), s.end(), k.end() - 4);
  return k;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class BtreeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    reset_btree_state();
    FileSpec people{"PEOPLE", 1, 0, {}, {}};
    people.connections[0] = 2;
    people.fields = {{0, 0, 100, true, 75},  // 1 Character, key 75
                     {1, 2, 10, true, 0},    // 2 Number: a real, key 8
                     {0, 0, 20, true, 6}};   // 3 Character, key 6
    FileSpec other{"OTHER", 2, 0, {}, {{0, 0, 10, false, 0}}};
    use_formats({people, other});
    open_data_file(40, pointer_byte_order());
    cb_ = lock_file_control_block(1, false);
    ASSERT_NE(cb_, nullptr);
    ASSERT_EQ(cb_->index_count, 5);
    initial_blocks_owned_ = cb_->blocks_owned;
  }
  void TearDown() override {
    if (cb_ != nullptr) unlock_file_control_block(1);
    reset_btree_state();
    EngineTest::TearDown();
  }
  virtual std::uint8_t pointer_byte_order() const { return 0; }

  IndexShape shape(int index) { return setup_index(1, *cb_, index); }

  // A made-up record place, different for every n: the index never reads the record.
  static DataLocation record_at(std::uint32_t n) {
    return DataLocation{static_cast<std::uint16_t>(n % 24), 1, 10'000 + n};
  }

  // The image of an empty root of an index of key size k, owned by slot 1.
  static Block empty_root(std::size_t k, int index) {
    Block b{};
    std::fill(b.begin(), b.begin() + 510, std::uint8_t{255});
    b[k - 1] = 254;
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(k), 4, std::uint8_t{0});
    b[510] = 1;
    b[511] = static_cast<std::uint8_t>(index);
    return b;
  }

  // The index's record entries, stepping forward from the first (or back from the last).
  std::vector<std::pair<Bytes, DataLocation>> walk(const IndexShape& s, bool forward) {
    std::vector<std::pair<Bytes, DataLocation>> out;
    DataLocation at;
    Bytes k(s.key_size);
    const int first = position(s, forward ? kPositionFirst : kPositionLast, [](const DataLocation&) { return 0; }, &at);
    if (first == kIndexNoRecord) return out;
    EXPECT_TRUE(path_entry(s, k, at));
    while (!at.empty()) {
      out.emplace_back(k, at);
      if (out.size() > 100'000) {
        ADD_FAILURE() << "endless walk";
        break;
      }
      if (!step(s, k, forward ? StepWay::kForward : StepWay::kBack, PathCheck::kCheck) || !path_entry(s, k, at)) break;
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  testing::DataFileReport check(const testing::DataFileCheckOptions& options = {}) {
    support::flush_all_blocks();
    return testing::check_datafile(path_, options);
  }

  Block node(const DataLocation& at) { return disk(at.block); }

  FileControlBlock* cb_ = nullptr;
  std::uint32_t initial_blocks_owned_ = 0;
};

}  // namespace z5::datafile::test
