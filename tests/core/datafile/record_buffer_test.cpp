// Fields in the record buffer: the length prefixes of variable-length fields, moving the
// fields behind one that changes size, fixed fields cleared before a shorter value, and the
// connection values.
#include <gtest/gtest.h>

#include <numeric>

#include "core/datafile/index_keys.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

class RecordBufferTest : public EngineTest {
 protected:
  // No data file: the control block comes from the format.
  FileControlBlock& variable_file() {
    FileSpec f{"NOTES", 1, 0, {}, {}};
    f.connections[0] = 2;
    f.fields = {{0, 0, 400},   // 1 Character, variable, maximum 400
                {12, 0, 1},    // 2 Integer
                {8, 0, 1000},  // 3 Long character
                {0, 0, 30}};   // 4 Character
    FileSpec other{"OTHER", 2, 0, {}, {{12, 0, 1}}};
    use_formats({f, other});
    return *lock_file_control_block(1, false);
  }
};

TEST_F(RecordBufferTest, TheLengthPrefixTakesOneOrThreeBytes) {
  FileControlBlock& cb = variable_file();
  struct Case {
    std::size_t stored;
    std::vector<std::uint8_t> prefix;
    std::size_t kept;
  };
  const Case cases[] = {{0, {0}, 0},          {1, {1}, 1},           {253, {253}, 253},
                        {254, {254, 0, 254}, 254}, {399, {254, 1, 143}, 399}, {500, {254, 1, 144}, 400}};
  for (const Case& c : cases) {
    const auto value = pattern(c.stored, 3);
    store_record_field(cb, 1, value);
    const FieldPlace p = locate_record_field(cb, 1);
    EXPECT_EQ(p.prefix, static_cast<int>(c.prefix.size())) << c.stored;
    EXPECT_EQ(p.data.size(), c.kept) << c.stored;
    const auto rec = cb.record();
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), rec.begin() + cb.field(1).offset)) << c.stored;
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), value.begin())) << c.stored;
    // The record ends after the two empty fields behind it.
    EXPECT_EQ(cb.record_length, cb.variable_start + c.prefix.size() + c.kept + 2) << c.stored;
  }
  unlock_file_control_block(1);
}

TEST_F(RecordBufferTest, FieldsBehindAChangedFieldMoveWithIt) {
  FileControlBlock& cb = variable_file();
  const auto a = pattern(100, 1), b = pattern(300, 2), c = pattern(20, 3);
  store_record_field(cb, 1, a);
  store_record_field(cb, 3, b);
  store_record_field(cb, 4, c);
  const std::uint32_t full = cb.record_length;
  EXPECT_EQ(full, cb.variable_start + 101 + 303 + 21);
  // Shrinking the first field moves the two others down and zeroes what they left.
  store_record_field(cb, 1, std::span(a).first(10));
  EXPECT_EQ(cb.record_length, full - 90);
  EXPECT_EQ(bytes_of(locate_record_field(cb, 3).data), b);
  EXPECT_EQ(bytes_of(locate_record_field(cb, 4).data), c);
  EXPECT_EQ(cb.field(3).offset, cb.variable_start + 11);
  const auto rec = cb.record();
  EXPECT_TRUE(std::all_of(rec.begin() + cb.record_length, rec.begin() + full, [](std::uint8_t v) { return v == 0; }));
  // Lengthening past the buffer enlarges it and keeps everything.
  const std::uint32_t capacity = cb.capacity;
  const auto big = pattern(1000, 9);
  store_record_field(cb, 3, big);
  EXPECT_GT(cb.capacity, capacity);
  EXPECT_EQ(cb.capacity, cb.record_length + 100);
  EXPECT_EQ(bytes_of(locate_record_field(cb, 1).data), std::vector<std::uint8_t>(a.begin(), a.begin() + 10));
  EXPECT_EQ(bytes_of(locate_record_field(cb, 3).data), big);
  EXPECT_EQ(bytes_of(locate_record_field(cb, 4).data), c);
  // A value taken from the buffer itself.
  const FieldPlace own = locate_record_field(cb, 3);
  store_record_field(cb, 4, own.data.first(25));
  EXPECT_EQ(bytes_of(locate_record_field(cb, 4).data), std::vector<std::uint8_t>(big.begin(), big.begin() + 25));
  unlock_file_control_block(1);
}

TEST_F(RecordBufferTest, FixedFieldsAreClearedBeforeAShorterValueAndCut) {
  FileControlBlock& cb = variable_file();
  const std::uint8_t seven[] = {7};
  const std::uint8_t two[] = {1, 2};
  store_record_field(cb, 2, two);
  EXPECT_EQ(locate_record_field(cb, 2).data[0], 1);
  store_record_field(cb, 2, seven);
  EXPECT_EQ(locate_record_field(cb, 2).data[0], 7);
  unlock_file_control_block(1);
}

// A chained-layout control block (fixed-length records), made from a hand-built header:
// field 1 Character of 12 bytes at 5, indexed with key length 12; field 2 Number at 17.
std::unique_ptr<FileControlBlock> chained_block() {
  FileHeaderImage img{};
  img[1] = 0;
  put_le16(img, kF0FieldCount, 2);
  put_le16(img, kF0RecordLength, 23);
  img[kF0KeyLength + 2] = 12;
  put_le16(img, kF0IndexFieldOffset + 4, 5);
  put_le16(img, kF0FieldOffsets + 2, 5);
  put_le16(img, kF0FieldOffsets + 4, 17);
  set_chained_field_type_code(img, 1, 0);
  set_chained_field_type_code(img, 2, 8 + 2);
  return control_block_from_header(img);
}

TEST(ChainedRecord, AShorterCharacterValueLeavesNoStaleBytesInTheKey) {
  auto cb = chained_block();
  ASSERT_EQ(cb->field(1).length, 12);
  put_be32(cb->record(), 1, 0x01020304);
  const std::string long_name = "WILLIAMSONS", short_name = "WU";
  store_record_field(*cb, 1, std::span(reinterpret_cast<const std::uint8_t*>(long_name.data()), long_name.size()));
  store_record_field(*cb, 1, std::span(reinterpret_cast<const std::uint8_t*>(short_name.data()), short_name.size()));
  std::vector<std::uint8_t> key(16);
  build_index_key(*cb, 2, key);
  const std::vector<std::uint8_t> expected = {'W', 'U', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(key, expected);
  // A value longer than the field is cut to it.
  const std::string too_long = "ABCDEFGHIJKLMNOP";
  store_record_field(*cb, 1, std::span(reinterpret_cast<const std::uint8_t*>(too_long.data()), too_long.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(locate_record_field(*cb, 1).data.data()), 12), "ABCDEFGHIJKL");
  EXPECT_EQ(cb->record()[17], 0);  // the next field is untouched
}

TEST_F(RecordBufferTest, ADamagedVariablePartIsClearedWhenPlaced) {
  FileControlBlock& cb = variable_file();
  auto rec = cb.record();
  rec[cb.variable_start] = 255;  // a 3-byte prefix announcing 65,535 bytes
  rec[cb.variable_start + 1] = 255;
  rec[cb.variable_start + 2] = 255;
  place_variable_fields(cb);
  EXPECT_EQ(cb.record_length, cb.minimum_length);
  for (int j : {1, 3, 4}) EXPECT_EQ(locate_record_field(cb, j).data.size(), 0u) << j;
  unlock_file_control_block(1);
}

TEST_F(RecordBufferTest, ConnectionValuesLieBehindTheSequenceNumber) {
  FileControlBlock& cb = variable_file();
  unlock_file_control_block(1);
  std::uint32_t v = 0xA1B2C3D4;
  connection_value(1, 1, false, v);
  EXPECT_EQ(get_be32(cb.record(), 5), 0xA1B2C3D4u);
  EXPECT_TRUE(file_entry(1).changed);
  v = 0;
  connection_value(1, 1, true, v);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  // Connection 0 is the record's own sequence number; a connection it does not have reads 0.
  put_be32(cb.record(), 1, 77);
  connection_value(1, 0, true, v);
  EXPECT_EQ(v, 77u);
  v = 5;
  connection_value(1, 2, true, v);
  EXPECT_EQ(v, 0u);
  v = 9;
  connection_value(1, 2, false, v);
  EXPECT_EQ(get_be32(cb.record(), 9), 0u);
  file_entry(1).mode = kModeMemoryOnly;
  v = 5;
  connection_value(1, 1, true, v);
  EXPECT_EQ(v, 0u);
}

TEST_F(RecordBufferTest, SettlingTakesOnlyAnExactFind) {
  FileControlBlock& cb = variable_file();
  unlock_file_control_block(1);
  std::vector<std::pair<int, int>> calls;
  int find_result = 0;
  set_record_operation([&](int op, int file, int index) {
    calls.emplace_back(op, index);
    if (op == 9) {
      file_entry(file).current = {};
      prepare_record_state(file, *file_entry(file).control_block);
    }
    return op == 1 ? find_result : 0;
  });
  struct Case {
    int find;
    bool has_record;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {{0, true, {{1, 1}}}, {1, true, {{1, 1}, {9, 0}}}, {2, true, {{1, 1}, {9, 0}}},
                        {3, true, {{1, 1}, {9, 0}}}, {0, false, {{9, 0}}}};
  for (const Case& c : cases) {
    calls.clear();
    find_result = c.find;
    file_entry(1).settled = false;
    file_entry(1).has_record = c.has_record;
    settle_current_record(1);
    EXPECT_EQ(calls, c.expected) << c.find;
  }
  // Already settled: nothing. A memory-only file is only marked settled.
  calls.clear();
  settle_current_record(1);
  EXPECT_TRUE(calls.empty());
  file_entry(1).mode = kModeMemoryOnly;
  file_entry(1).settled = false;
  settle_current_record(1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(file_entry(1).settled);
  (void)cb;
}

}  // namespace
}  // namespace z5::datafile::test
