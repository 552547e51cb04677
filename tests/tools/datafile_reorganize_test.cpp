// Reorganising a data file after its file format changed, and rewriting it compactly: data
// files made by the engine for an application made by the builder, the application then
// built again with the changed format; every record kept and converted field by field, every
// index listing them, the checker passing; a run killed at any moment leaves the old file or
// the whole new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/file_header.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "lang/calc/working_value.h"
#include "platform/ui/msgbox.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/workstation.h"
#include "tools/datafile_chain_check.h"
#include "tools/datafile_reorganize.h"

namespace z5::tools::test {
namespace {

namespace df = z5::datafile;
namespace sp = z5::support;
using Bytes = std::vector<std::uint8_t>;

constexpr int kGoods = 1;
constexpr int kOther = 2;
constexpr int kOld = 3;
constexpr int kCodeIndex = 2;

// The application as the data were made, and the parts that the changed versions replace.
std::string app_with(const std::string& goods_fields, const std::string& goods_extra = "") {
  return "file GOODS 1\n"
         "  field CODE character 12 index\n" +
         goods_fields + goods_extra +
         "file OTHER 2\n"
         "  field LABEL character 16 index\n"
         "file OLDGOODS 3\n"
         "  field CODE character 12 index\n"
         "  field AMOUNT number 11 2\n"
         "  field NOTE character 60\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Work\"\n"
         "    Calculate #1 := 1\n";
}
const std::string kFields =
    "  field NAME character 20 index\n"
    "  field QTY short-number 9 0\n"
    "  field NOTE long-character 3000\n";

std::string code_of(int n) { return "C" + std::to_string(100000 + n); }
std::string name_of(int n) { return "N" + std::to_string(n % 13); }
int qty_of(int n) { return n * 7; }
std::string note_of(int n) { return std::string(static_cast<std::size_t>((n * 37) % 900 + (n % 17 == 0 ? 1500 : 0)), static_cast<char>('a' + n % 26)); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  std::string s = calc::working_value().full_text();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
double number_of(int file, int field) {
  calc::field_value(calc::kAsNumber, file, field);
  return calc::working_value().real;
}

// The record blocks in use, as a closed data file's header counts them.
int record_blocks(const Bytes& image) {
  return df::parse_data_file_header(std::span<const std::uint8_t>(image).first(512)).record_block_count;
}

class DataFileReorganizeTest : public z5::testing::ApplicationTest {
 protected:
  void SetUp() override {
    ApplicationTest::SetUp();
    df::install_data_semaphore();
    df::install_record_operations();
    df::install_data_file_opening();
    build_and_open(app_with(kFields));
    data_ = dir_.file("STOCK.ZD1");
    z5::testing::write_empty_data_file(data_);
  }
  void TearDown() override {
    if (df::data_files_open()) df::close_data_files();
    sp::set_dos_multi_user_mode(false);
    ApplicationTest::TearDown();
  }

  bool open_data() {
    if (!sp::open_file_slot(sp::kFirstSegmentSlot, data_, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite)) return false;
    if (!df::open_data_files()) {
      df::close_data_files();
      return false;
    }
    return true;
  }
  // The application built again from `description`, as a designer changes it.
  void rebuild_application(const std::string& description) {
    appfile::close_application(false);
    build_and_open(description);
  }

  static df::FileControlBlock& cb(int file) { return *df::file_entry(file).control_block; }
  static void put(int file, int field, const std::string& s) {
    ASSERT_NE(df::lock_file_control_block(file, false), nullptr);
    df::store_record_field(cb(file), field, Bytes(s.begin(), s.end()));
    df::unlock_file_control_block(file);
  }

  void insert_goods(int n) {
    df::clear_current_record(kGoods);
    put(kGoods, 1, code_of(n));
    put(kGoods, 2, name_of(n));
    calc::working_value().real = qty_of(n);
    calc::field_value(-calc::kAsNumber, kGoods, 3);
    put(kGoods, 4, note_of(n));
    df::file_entry(kGoods).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kGoods, df::kAllIndexes), df::kRecordDone);
  }

  void insert_others() {
    for (int n = 0; n < 40; ++n) {
      df::clear_current_record(kOther);
      put(kOther, 1, "L" + std::to_string(n));
      df::file_entry(kOther).changed = true;
      ASSERT_EQ(df::fproc(df::kRecordInsert, kOther, df::kAllIndexes), df::kRecordDone);
    }
  }

  // `goods` records of GOODS with every third deleted again (so the blocks hold holes) and 40
  // of OTHER, in a closed data file.
  void make_stock(int goods) {
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    for (int n = 0; n < goods && !HasFatalFailure(); ++n) insert_goods(n);
    insert_others();
    for (int n = 0; n < goods; n += 3) {
      df::clear_current_record(kGoods);
      put(kGoods, 1, code_of(n));
      ASSERT_EQ(df::fproc(df::kRecordFind, kGoods, kCodeIndex), df::kRecordDone);
      ASSERT_EQ(df::fproc(df::kRecordDelete, kGoods, df::kAllIndexes), df::kRecordDone);
    }
    df::close_data_files();
    for (int n = 0; n < goods; ++n)
      if (n % 3 != 0) kept_.push_back(n);
  }

  // Every record of GOODS through `index`: code -> what `value` reads from it.
  template <typename F>
  std::map<std::string, std::string> goods_through(int index, F value) {
    std::map<std::string, std::string> seen;
    df::clear_current_record(kGoods);
    int r = df::fproc(df::kRecordFirst, kGoods, index);
    for (; r == df::kRecordDone; r = df::fproc(df::kRecordNext, kGoods, index)) {
      const auto [it, fresh] = seen.emplace(text_of(kGoods, 1), value());
      EXPECT_TRUE(fresh) << "twice in index " << index << ": " << it->first;
    }
    EXPECT_EQ(r, df::kRecordNone) << "index " << index << " after " << seen.size();
    return seen;
  }

  void expect_checker_passes(bool shared = false) {
    z5::testing::DataFileCheckOptions o;
    o.check_index_records = true;
    // Several workstations keep the lists of partly filled blocks only as far as their heads.
    o.loose_class_lists = shared;
    const auto report = z5::testing::check_datafile(data_, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }

  std::string data_;
  std::vector<int> kept_;
};

// ---- Changed file formats ----

struct FormatChange {
  const char* what;
  std::string goods;  // GOODS' fields after CODE in the changed application
  int level;          // the level the change needs
  int indexes;        // GOODS' indexes afterwards
  int field;          // the field whose value is checked
  std::string (*expected)(int n);
  std::string (*read)();
};

std::string read_text(int field) { return text_of(kGoods, field); }

const FormatChange kChanges[] = {
    {"nothing changed", kFields, 0, 3, 2, name_of, [] { return read_text(2); }},
    {"an index given up", "  field NAME character 20\n  field QTY short-number 9 0\n  field NOTE long-character 3000\n", 2, 2, 2,
     name_of, [] { return read_text(2); }},
    {"an index key cut shorter",
     "  field NAME character 20 index key 3\n  field QTY short-number 9 0\n  field NOTE long-character 3000\n", 2, 3, 2, name_of,
     [] { return read_text(2); }},
    {"a number that became a text", "  field NAME character 20 index\n  field QTY character 10\n  field NOTE long-character 3000\n",
     3, 3, 3, [](int n) { return std::to_string(qty_of(n)); }, [] { return read_text(3); }},
    {"a short number that became a number with decimals",
     "  field NAME character 20 index\n  field QTY number 11 2\n  field NOTE long-character 3000\n", 3, 3, 3,
     [](int n) { return std::to_string(qty_of(n)); },
     [] { return std::to_string(static_cast<long>(std::lround(number_of(kGoods, 3)))); }},
    {"a text that became indexed", "  field NAME character 20 index\n  field QTY short-number 9 0\n  field NOTE long-character 3000 index\n",
     2, 4, 4, note_of, [] { return read_text(4); }},
    {"a field added at the end", kFields + "  field PRICE short-number 9 2\n", 3, 3, 5, [](int) { return std::string("0"); },
     [] { return std::to_string(static_cast<long>(std::lround(number_of(kGoods, 5)))); }},
    {"the last field given up", "  field NAME character 20 index\n  field QTY short-number 9 0\n", 3, 3, 3,
     [](int n) { return std::to_string(qty_of(n)); }, [] { return std::to_string(static_cast<long>(std::lround(number_of(kGoods, 3)))); }},
    {"a connection added", kFields + "  connect OTHER\n", 3, 4, 4, note_of, [] { return read_text(4); }},
};

TEST_F(DataFileReorganizeTest, AChangedFileFormatIsFoundAndTheRecordsAreConvertedFieldByField) {
  make_stock(120);
  const Bytes stock = read_file(data_);
  for (const FormatChange& c : kChanges) {
    SCOPED_TRACE(c.what);
    z5::testing::write_file(data_, stock);
    rebuild_application(app_with(c.goods));
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    EXPECT_EQ(reorganize_level_needed(kGoods), c.level);
    EXPECT_EQ(reorganize_level_needed(kOther), 0);
    const auto counts = reorganize_files({kGoods}, kReorganizeHeader);
    ASSERT_TRUE(counts.has_value());
    ASSERT_EQ(counts->levels.size(), 1u);
    EXPECT_EQ(counts->levels[0], std::max(c.level, kReorganizeHeader));
    EXPECT_EQ(counts->damaged, 0);
    EXPECT_EQ(counts->converted, c.level >= kReorganizeRecords ? static_cast<std::int64_t>(kept_.size()) : 0);
    EXPECT_EQ(reorganize_level_needed(kGoods), 0) << "the stored definition is the format's now";
    std::map<std::string, std::string> want;
    for (const int n : kept_) want[code_of(n)] = c.expected(n);
    ASSERT_NE(df::lock_file_control_block(kGoods, false), nullptr);
    EXPECT_EQ(cb(kGoods).index_count, c.indexes);
    df::unlock_file_control_block(kGoods);
    for (int index = 1; index <= c.indexes; ++index) {
      if (c.level == kReorganizeRecords && c.indexes == 4 && index == 2) continue;  // the connection: no values
      EXPECT_EQ(goods_through(index, c.read), want) << "index " << index;
    }
    df::close_data_files();
    expect_checker_passes();
    // The next opening reads the same.
    ASSERT_TRUE(open_data());
    EXPECT_EQ(reorganize_level_needed(kGoods), 0);
    EXPECT_EQ(goods_through(1, c.read), want);
    df::close_data_files();
    if (HasFailure()) break;
  }
}

TEST_F(DataFileReorganizeTest, OptimizingRewritesTheRecordsCompactly) {
  make_stock(300);
  const int before = record_blocks(read_file(data_));
  ASSERT_TRUE(open_data());
  const auto counts = reorganize_files({kGoods, kOther}, kReorganizeOptimize);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->levels, (std::vector<int>{kReorganizeOptimize, kReorganizeOptimize}));
  EXPECT_EQ(counts->converted, static_cast<std::int64_t>(kept_.size()) + 40);
  std::map<std::string, std::string> want;
  for (const int n : kept_) want[code_of(n)] = note_of(n);
  for (const int index : {1, 2, 3}) EXPECT_EQ(goods_through(index, [] { return read_text(4); }), want) << "index " << index;
  df::close_data_files();
  const int after = record_blocks(read_file(data_));
  expect_checker_passes();
  // As compact as the same records stored one after another into an empty data file.
  data_ = dir_.file("FRESH.ZD1");
  z5::testing::write_empty_data_file(data_);
  ASSERT_TRUE(open_data());
  for (const int n : kept_) insert_goods(n);
  insert_others();
  df::close_data_files();
  const int fresh = record_blocks(read_file(data_));
  EXPECT_LT(after, before) << "a third of the records had been deleted";
  // Each file reorganised may end in a block of its own that is only partly filled.
  EXPECT_LE(after, fresh + 2);
}

// ---- The older chained layout ----

// OLDGOODS stored in the older layout: fixed-length records in a chain of its own blocks, as
// a converted data file keeps them (CODE at 5, AMOUNT at 17, NOTE at 25, 85 bytes a record).
void give_chained_header(int file) {
  df::DataLocation at;
  ASSERT_TRUE(df::allocate_data_block(at));
  const int slot = df::new_file_slot(df::file_entry(file).name);
  int buffer = 0;
  auto b = sp::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  b[df::kFhSlot] = static_cast<std::uint8_t>(slot);
  df::put_le16(b, df::kF0FieldCount, 3);
  df::put_le16(b, df::kF0RecordLength, 85);
  df::put_be32(b, df::kF0BlocksOwned, 1);
  const std::uint16_t offsets[3] = {5, 17, 25};
  const std::uint8_t codes[3] = {0, 8 + 2, 0};
  for (int j = 1; j <= 3; ++j) {
    df::put_le16(b, df::kF0FieldOffsets + 2 * static_cast<std::size_t>(j), offsets[j - 1]);
    df::set_chained_field_type_code(b, j, codes[j - 1]);
  }
  b[df::kF0KeyLength + 2] = 12;
  df::put_le16(b, df::kF0IndexFieldOffset + 4, 5);
  b[df::kOwnerByte] = static_cast<std::uint8_t>(slot);
  b[df::kKindByte] = df::kKindFileHeader;
  sp::mark_block_dirty(buffer);
  const df::DataLocation header{0, at.segment, at.block};
  df::store_file_header_pointer(slot, header);
  df::file_entry(file).data_file_slot = static_cast<std::uint8_t>(slot);
  df::file_entry(file).header = header;
  df::write_data_file_header();
}

std::string old_note_of(int n) { return "note " + std::to_string(n * 11); }

TEST_F(DataFileReorganizeTest, AFileOfTheOlderChainedLayoutIsConvertedWithEveryLiveRecord) {
  ASSERT_TRUE(open_data());
  give_chained_header(kOld);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> want;
  for (int n = 0; n < 90; ++n) {
    df::clear_current_record(kOld);
    put(kOld, 1, code_of(n));
    calc::working_value().real = n * 1.25;
    calc::field_value(-calc::kAsNumber, kOld, 2);
    put(kOld, 3, old_note_of(n));
    df::file_entry(kOld).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kOld, df::kAllIndexes), df::kRecordDone) << n;
    want[code_of(n)] = std::to_string(n * 125) + " " + old_note_of(n);
  }
  // Deleted records stay in the chain, marked: they are not carried over.
  for (int n = 0; n < 90; n += 4) {
    df::clear_current_record(kOld);
    put(kOld, 1, code_of(n));
    ASSERT_EQ(df::fproc(df::kRecordFind, kOld, kCodeIndex), df::kRecordDone);
    ASSERT_EQ(df::fproc(df::kRecordDelete, kOld, df::kAllIndexes), df::kRecordDone);
    want.erase(code_of(n));
  }
  ASSERT_NE(df::lock_file_control_block(kOld, false), nullptr);
  ASSERT_EQ(cb(kOld).layout, df::RecordLayout::chained);
  df::unlock_file_control_block(kOld);
  df::close_data_files();
  ASSERT_TRUE(open_data());
  EXPECT_EQ(reorganize_level_needed(kOld), kReorganizeRecords) << "the older layout always needs converting";
  const auto counts = reorganize_files({kOld}, kReorganizeOptimize);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->levels, std::vector<int>{kReorganizeRecords}) << "optimizing an older file converts it";
  EXPECT_EQ(counts->converted, static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(counts->damaged, 0);
  EXPECT_EQ(reorganize_level_needed(kOld), 0);
  ASSERT_NE(df::lock_file_control_block(kOld, false), nullptr);
  EXPECT_EQ(cb(kOld).layout, df::RecordLayout::chunked);
  df::unlock_file_control_block(kOld);
  const auto read = [] {
    return std::to_string(static_cast<long>(std::lround(number_of(kOld, 2) * 100))) + " " + text_of(kOld, 3);
  };
  for (const int index : {1, kCodeIndex}) {
    std::map<std::string, std::string> seen;
    df::clear_current_record(kOld);
    for (int r = df::fproc(df::kRecordFirst, kOld, index); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kOld, index))
      seen[text_of(kOld, 1)] = read();
    EXPECT_EQ(seen, want) << "index " << index;
  }
  df::close_data_files();
  expect_checker_passes();
}

// OLDGOODS with `count` records in its chain, every fourth deleted again: code -> note of the
// live ones, in a closed data file.
class ChainedFileTest : public DataFileReorganizeTest {
 protected:
  void make_old(int count) {
    ASSERT_TRUE(open_data());
    give_chained_header(kOld);
    if (HasFatalFailure()) return;
    old_slot_ = df::file_entry(kOld).data_file_slot;
    for (int n = 0; n < count; ++n) {
      df::clear_current_record(kOld);
      put(kOld, 1, code_of(n));
      put(kOld, 3, old_note_of(n));
      df::file_entry(kOld).changed = true;
      ASSERT_EQ(df::fproc(df::kRecordInsert, kOld, df::kAllIndexes), df::kRecordDone) << n;
      if (n % 4 != 0) live_[n] = old_note_of(n);
    }
    for (int n = 0; n < count; n += 4) {
      ASSERT_TRUE(find_old(n));
      ASSERT_EQ(df::fproc(df::kRecordDelete, kOld, df::kAllIndexes), df::kRecordDone);
    }
    df::close_data_files();
  }
  bool find_old(int n) {
    df::clear_current_record(kOld);
    put(kOld, 1, code_of(n));
    return df::fproc(df::kRecordFind, kOld, kCodeIndex) == df::kRecordDone;
  }
  // The live records with a number below `below` as code -> note.
  std::map<std::string, std::string> live_below(int below) const {
    std::map<std::string, std::string> out;
    for (const auto& [n, note] : live_)
      if (n < below) out[code_of(n)] = note;
    return out;
  }
  std::map<std::string, std::string> old_through(int index) {
    std::map<std::string, std::string> seen;
    df::clear_current_record(kOld);
    for (int r = df::fproc(df::kRecordFirst, kOld, index); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kOld, index))
      seen[text_of(kOld, 1)] = text_of(kOld, 3);
    return seen;
  }
  void expect_old_records(const std::map<std::string, std::string>& want) {
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    EXPECT_EQ(old_through(1), want) << "index 1";
    EXPECT_EQ(old_through(kCodeIndex), want) << "index 2";
    ASSERT_NE(df::lock_file_control_block(kOld, false), nullptr);
    EXPECT_EQ(cb(kOld).record_count, want.size());
    df::unlock_file_control_block(kOld);
    df::close_data_files();
    z5::testing::DataFileCheckOptions o;
    o.check_index_records = true;
    o.walk_chained_files = true;
    const auto report = z5::testing::check_datafile(data_, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }
  // Where record `n` (in the order stored) begins: its block of the chain and its offset.
  static std::pair<int, int> place_of(int n) { return {n * 85 / 506, n * 85 % 506}; }
  // The block of the chain at position `k` in the closed file.
  Bytes::size_type chain_block_at(const Bytes& image, int k) {
    const std::uint8_t slot = old_slot_;
    std::vector<std::size_t> blocks;
    for (std::size_t b = 1; b < image.size() / 512; ++b)
      if (image[b * 512 + 510] == slot && image[b * 512 + 511] == df::kKindRecordChain) blocks.push_back(b);
    return blocks.at(static_cast<std::size_t>(k));
  }
  std::map<int, std::string> live_;
  std::uint8_t old_slot_ = 0;
};

TEST_F(ChainedFileTest, AReindexBuildsTheIndexesOfAChainedFileFromItsChain) {
  make_old(90);
  ASSERT_TRUE(open_data());
  ASSERT_NE(df::lock_file_control_block(kOld, false), nullptr);
  const df::DataLocation root = cb(kOld).index(kCodeIndex).root;
  df::unlock_file_control_block(kOld);
  df::close_data_files();
  // The code index's root made garbage.
  Bytes image = read_file(data_);
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(root.block * 512), 100, std::uint8_t{0x55});
  z5::testing::write_file(data_, image);
  ASSERT_TRUE(open_data());
  const auto counts = reindex_files({kOld}, true);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->records_indexed, static_cast<std::int64_t>(live_.size()));
  df::close_data_files();
  expect_old_records(live_below(1000));
}

// Damage in the chain: the question, and with No the file exactly as it was; with Yes the
// records before the damage kept, the chain cut there and the indexes built anew.
struct ChainDamage {
  const char* what;
  int record;      // the record whose place is damaged
  bool in_owner;   // the owner byte of its block, else its first byte
  int kept_below;  // live records below this number survive a Yes
};

TEST_F(ChainedFileTest, ARecordChainIsCheckedAndItsDamageRemovedOnlyWhenTheUserSaysSo) {
  make_old(120);
  const Bytes stock = read_file(data_);
  {
    SCOPED_TRACE("a sound chain with wrong counts");
    ASSERT_TRUE(open_data());
    ASSERT_NE(df::lock_file_control_block(kOld, false), nullptr);
    cb(kOld).record_count = 7;
    cb(kOld).deleted_list = df::DataLocation{};
    df::write_file_header_counters(kOld);
    df::unlock_file_control_block(kOld);
    df::close_data_files();
    ASSERT_TRUE(open_data());
    platform::clear_message_box_log();
    const auto counts = check_record_chains({kOld, kGoods}, false);
    ASSERT_TRUE(counts.has_value());
    EXPECT_TRUE(platform::message_box_log().empty()) << "no question for a sound chain";
    EXPECT_EQ(counts->live, static_cast<std::int64_t>(live_.size()));
    EXPECT_EQ(counts->deleted, 30);
    EXPECT_EQ(counts->damaged_files, 0);
    // A record stored now takes a deleted one's place: the list was linked anew.
    df::clear_current_record(kOld);
    put(kOld, 1, code_of(500));
    put(kOld, 3, old_note_of(500));
    df::file_entry(kOld).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kOld, df::kAllIndexes), df::kRecordDone);
    df::close_data_files();
    auto want = live_below(1000);
    want[code_of(500)] = old_note_of(500);
    expect_old_records(want);
  }
  const ChainDamage cases[] = {
      {"a first byte that is neither live nor deleted", 30, false, 30},
      // Record 50 begins in chain block 8, which starts at byte 4048: record 47 runs into it.
      {"a block of the chain owned by another file", 50, true, 47},
  };
  for (const ChainDamage& c : cases) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (yes ? ", Yes" : ", No"));
      Bytes image = stock;
      const auto [k, offset] = place_of(c.record);
      const auto block = chain_block_at(image, k);
      if (c.in_owner) image[block * 512 + 510] ^= 0x3F;
      else image[block * 512 + static_cast<std::size_t>(offset)] = 7;
      z5::testing::write_file(data_, image);
      ASSERT_TRUE(open_data());
      const Bytes damaged = read_file(data_);
      platform::clear_message_box_log();
      platform::queue_message_box_answer(platform::MessageBoxAnswer::press(yes ? 1 : 2));
      const auto counts = check_record_chains({kOld}, false);
      ASSERT_TRUE(counts.has_value());
      const std::size_t recovered = live_below(c.kept_below).size();
      EXPECT_EQ(z5::testing::last_message_shown(),
                "The data for OLDGOODS is damaged after " + std::to_string(recovered) +
                    " records have been recovered. Delete the unrecovered records ?");
      EXPECT_EQ(counts->damaged_files, 1);
      df::close_data_files();
      if (!yes) {
        EXPECT_EQ(read_file(data_), damaged) << "No leaves the file as it was";
        continue;
      }
      expect_old_records(live_below(c.kept_below));
      if (HasFailure()) return;
    }
  }
}

// ---- Crashes ----

// A conversion killed at a random moment: the file opens, passes the checker and holds either
// the old records under the old definition or every record converted, never a mix.
TEST_F(DataFileReorganizeTest, AConversionKilledAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
  make_stock(240);
  const Bytes stock = read_file(data_);
  rebuild_application(app_with("  field NAME character 20 index\n  field QTY character 10\n  field NOTE long-character 3000\n"));
  int rounds = 25;  // ZELPA_KILL_ROUNDS asks for more (the long runs use 200)
  if (const char* e = std::getenv("ZELPA_KILL_ROUNDS")) rounds = std::max(1, std::atoi(e));
  std::mt19937 rng(6107);
  int old_file = 0;
  int new_file = 0;
  std::map<std::string, std::string> want;
  for (const int n : kept_) want[code_of(n)] = std::to_string(qty_of(n));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    z5::testing::write_file(data_, stock);
    z5::testing::Pipe ready;
    const pid_t pid = z5::testing::fork_process([&] {
      if (!open_data()) return 10;
      ready.send('r');
      if (!reorganize_files({kGoods}, kReorganizeRecords)) return 11;
      df::close_data_files();
      pause();
      return 0;
    });
    ASSERT_EQ(ready.receive(), 'r');
    // The conversion of these records takes some tens of milliseconds.
    usleep(static_cast<useconds_t>(rng() % 60'000));
    kill(pid, SIGKILL);
    z5::testing::exit_code_of(pid);
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    const int level = reorganize_level_needed(kGoods);
    EXPECT_TRUE(level == 0 || level == 3) << level;
    (level == 0 ? new_file : old_file)++;
    // The old definition reads the quantity as a number, the new one as a text: both show it.
    EXPECT_EQ(goods_through(kCodeIndex, [] { return read_text(3); }), want);
    EXPECT_EQ(goods_through(1, [] { return read_text(3); }).size(), want.size());
    df::close_data_files();
    expect_checker_passes();
    if (HasFailure()) break;
  }
  std::printf("kills %d: old file %d times, converted %d times\n", rounds, old_file, new_file);
}

// Another workstation has the data file open: the reorganisation is refused with the message,
// and the file is left as it was.
TEST_F(DataFileReorganizeTest, AReorganizationIsRefusedWhileAnotherWorkstationHasTheFile) {
  make_stock(30);
  sp::set_dos_multi_user_mode(true);
  z5::testing::Pipe opened;
  z5::testing::Pipe done;
  const pid_t other = z5::testing::fork_process([&] {
    if (!open_data()) return 10;
    opened.send('o');
    if (done.receive() != 'd') return 11;
    df::close_data_files();
    opened.send('c');
    return 0;
  });
  ASSERT_EQ(opened.receive(), 'o');
  ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
  const Bytes before = read_file(data_);
  platform::clear_message_box_log();
  EXPECT_FALSE(reorganize_files({kGoods}, kReorganizeOptimize).has_value());
  EXPECT_EQ(z5::testing::last_message_shown(), "STOCK.ZD1 is in use elsewhere and cannot be shared");
  EXPECT_EQ(read_file(data_), before) << "a refused reorganisation changed the file";
  done.send('d');
  ASSERT_EQ(opened.receive(), 'c');
  EXPECT_EQ(z5::testing::exit_code_of(other), 0);
  const auto counts = reorganize_files({kGoods}, kReorganizeOptimize);
  ASSERT_TRUE(counts.has_value()) << "alone now, it runs";
  EXPECT_EQ(counts->converted, static_cast<std::int64_t>(kept_.size()));
  df::close_data_files();
  expect_checker_passes(true);
}

}  // namespace
}  // namespace z5::tools::test
