// The current records of memory-only files when the tables in force change: text keeps the
// characters it shows, National fields keep their characters' ranks in the new order, and
// nothing else (other fields, files that are stored in the data file) is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/memory_files_recode.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

namespace ap = z5::appfile;

using Bytes = std::vector<std::uint8_t>;

constexpr int kMemo = 1;
constexpr int kStored = 2;
// MEMO's fields.
constexpr int kText = 1;
constexpr int kNational = 2;
constexpr int kLongText = 3;
constexpr int kLongNational = 4;
constexpr int kNumber = 5;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class MemoryFilesRecodeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FileSpec memo;
    memo.name = "MEMO";
    memo.number = kMemo;
    memo.mode = kModeMemoryOnly;
    memo.fields = {{0, 0, 10}, {5, 0, 10}, {8, 0, 40}, {13, 0, 40}, {1, 2, 10}};
    FileSpec stored;
    stored.name = "STORED";
    stored.number = kStored;
    stored.fields = {{0, 0, 10}};
    use_formats({memo, stored});
    install_memory_file_recoder();
    fill(kMemo, {{kText, "AB"}, {kNational, "ab"}, {kLongText, "BAAB"}, {kLongNational, "ba"}, {kNumber, "\x01\x02"}});
    fill(kStored, {{1, "AB"}});
  }
  void TearDown() override {
    unlock_file_control_block(kMemo);
    unlock_file_control_block(kStored);
    EngineTest::TearDown();
  }
  static void fill(int file, const std::vector<std::pair<int, std::string>>& values) {
    FileControlBlock* cb = lock_file_control_block(file, false);
    ASSERT_NE(cb, nullptr);
    for (const auto& [field, text] : values) store_record_field(*cb, field, bytes(text));
  }
  static Bytes field(int file, int j) {
    const auto data = locate_record_field(*file_entry(file).control_block, j).data;
    Bytes out(data.begin(), data.end());
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  }
  // Tables in which codes 65 and 66 show "B" and "A", and "a" and "b" trade ranks.
  static ap::CharacterMap swapped_map() {
    ap::CharacterMap m = ap::identity_char_map();
    std::swap(m['A'], m['B']);
    return m;
  }
  static ap::NationalOrder swapped_order() {
    ap::NationalOrder o = ap::identity_national_order();
    std::swap(o['a'], o['b']);
    return o;
  }
};

TEST_F(MemoryFilesRecodeTest, ANewMapAndOrderReencodeTheMemoryOnlyFilesTextAndNationalFields) {
  ap::recode_memory_values(swapped_order(), swapped_map(), false);
  EXPECT_EQ(field(kMemo, kText), (Bytes{'B', 'A'}));  // stored so that it still shows "AB"
  EXPECT_EQ(field(kMemo, kLongText), (Bytes{'A', 'B', 'B', 'A'}));
  EXPECT_EQ(field(kMemo, kNational), (Bytes{'b', 'a'}));  // the ranks of "a" and "b" now
  EXPECT_EQ(field(kMemo, kLongNational), (Bytes{'a', 'b'}));
  EXPECT_EQ(field(kMemo, kNumber), (Bytes{1, 2}));
  EXPECT_EQ(field(kStored, 1), bytes("AB"));  // kept in the data file's form already

  // And back: the values are as they were.
  ap::recode_memory_values(ap::identity_national_order(), ap::identity_char_map(), false);
  EXPECT_EQ(field(kMemo, kText), bytes("AB"));
  EXPECT_EQ(field(kMemo, kLongText), bytes("BAAB"));
  EXPECT_EQ(field(kMemo, kNational), bytes("ab"));
  EXPECT_EQ(field(kMemo, kLongNational), bytes("ba"));
}

TEST_F(MemoryFilesRecodeTest, OnlyTheOrderChangedLeavesTheTextFieldsAlone) {
  ap::recode_memory_values(swapped_order(), ap::identity_char_map(), false);
  EXPECT_EQ(field(kMemo, kText), bytes("AB"));
  EXPECT_EQ(field(kMemo, kLongText), bytes("BAAB"));
  EXPECT_EQ(field(kMemo, kNational), bytes("ba"));
  EXPECT_EQ(field(kMemo, kLongNational), bytes("ab"));
}

TEST_F(MemoryFilesRecodeTest, ADataFileUsedUntranslatedTakesTheValuesAsTheyShow) {
  ap::recode_memory_values(ap::identity_national_order(), swapped_map(), false);
  ASSERT_EQ(field(kMemo, kText), bytes("BA"));
  // The next data file's text is used untranslated: the values take that form, the map stays.
  ap::set_data_mapping_off(true);
  ap::recode_memory_values(ap::identity_national_order(), swapped_map(), false);
  EXPECT_EQ(field(kMemo, kText), bytes("AB"));
  EXPECT_EQ(field(kMemo, kLongText), bytes("BAAB"));
  EXPECT_EQ(field(kMemo, kNational), bytes("ab"));
}

}  // namespace
}  // namespace z5::datafile::test
