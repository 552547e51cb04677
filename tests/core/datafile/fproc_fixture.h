// A file of either record layout in a fresh data file, worked through fproc, with an
// in-memory model of its records for the property tests.
//
// File 1 ("GOODS") has four fields and four indexes in both layouts:
//   field 1  NAME    character, key 8 (values repeat)      index 2
//   field 2  AMOUNT  number: a real in the chunked layout, 8 big-endian bytes in the chained
//                    one (both order as numbers)           index 3
//   field 3  NOTE    character, not indexed: 0-1000 bytes chunked, 60 fixed chained
//   field 4  CODE    character, key 10 (values unique)     index 4
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/datafile/btree.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_chains.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/record_locks.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kFile = 1;
inline constexpr int kName = 1;
inline constexpr int kAmount = 2;
inline constexpr int kNote = 3;
inline constexpr int kCode = 4;
inline constexpr int kNameIndex = 2;
inline constexpr int kAmountIndex = 3;
inline constexpr int kCodeIndex = 4;
inline constexpr std::uint16_t kChainedLength = 91;
inline constexpr std::size_t kNameKey = 8;
inline constexpr std::size_t kAmountKey = 8;
inline constexpr std::size_t kCodeKey = 10;

struct ModelRecord {
  std::string name;
  std::int64_t amount = 0;
  Bytes note;
  std::string code;
  DataLocation place;
};

inline Bytes text_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stores a value into a field; an empty value is passed as an empty span at a real address.
inline void store_field(FileControlBlock& cb, int field, const Bytes& value) {
  static const std::uint8_t none = 0;
  store_record_field(cb, field, value.empty() ? std::span<const std::uint8_t>(&none, 0) : std::span<const std::uint8_t>(value));
}

class FprocFixture : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    reset_btree_state();
    reset_fproc_state();
    install_record_operations();
  }
  void TearDown() override {
    EngineTest::TearDown();
    support::set_dos_multi_user_mode(false);
    reset_btree_state();
    reset_fproc_state();
  }

  // The data file with file 1 in `layout`, its control block made.
  void open_goods(RecordLayout layout, std::int32_t size = 40) {
    layout_ = layout;
    FileSpec goods{"GOODS", 1, 0, {}, {}};
    if (layout == RecordLayout::chunked) {
      goods.fields = {{0, 0, 20, true, 8}, {1, 2, 10, true, 0}, {0, 0, 1000, false, 0}, {0, 0, 10, true, 0}};
    } else {
      goods.fields = {{0, 0, 8, true, 0}, {1, 2, 8, true, 0}, {0, 0, 60, false, 0}, {0, 0, 10, true, 0}};
    }
    use_formats({goods});
    open_data_file(size);
    if (layout == RecordLayout::chained) make_chained_header();
    FileControlBlock* cb = lock_file_control_block(kFile, false);
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(cb->layout, layout);
    ASSERT_EQ(cb->index_count, 4);
    unlock_file_control_block(kFile);
  }

  // A chained-layout header as the conversions leave it, with no record chain and no roots
  // yet: record length 91, NAME at 5, AMOUNT at 13 (type 1), NOTE at 21, CODE at 81.
  void make_chained_header() {
    DataLocation at;
    ASSERT_TRUE(allocate_data_block(at));
    int buffer = 0;
    auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    b[0] = 1;
    b[1] = 0;
    put_le16(b, kF0FieldCount, 4);
    put_le16(b, kF0RecordLength, kChainedLength);
    put_be32(b, kF0BlocksOwned, 1);
    const std::uint16_t offsets[4] = {5, 13, 21, 81};
    const std::uint8_t codes[4] = {0, 8 + 2, 0, 0};
    for (int j = 1; j <= 4; ++j) {
      put_le16(b, kF0FieldOffsets + 2 * static_cast<std::size_t>(j), offsets[j - 1]);
      set_chained_field_type_code(b, j, codes[j - 1]);
    }
    const int key_fields[3] = {1, 2, 4};
    const std::uint8_t key_lengths[3] = {8, 8, 10};
    for (int i = 2; i <= 4; ++i) {
      b[kF0KeyLength + static_cast<std::size_t>(i)] = key_lengths[i - 2];
      put_le16(b, kF0IndexFieldOffset + 2 * static_cast<std::size_t>(i), offsets[key_fields[i - 2] - 1]);
    }
    b[510] = 1;
    b[511] = 255;
    support::mark_block_dirty(buffer);
    const DataLocation header{0, at.segment, at.block};
    store_file_header_pointer(1, header);
    file_entry(kFile).data_file_slot = 1;
    file_entry(kFile).header = header;
    write_data_file_header();
  }

  FileControlBlock& cb() {
    FileControlBlock* c = file_entry(kFile).control_block.get();
    EXPECT_NE(c, nullptr);
    return *c;
  }

  Bytes amount_bytes(std::int64_t v) const {
    Bytes b(8);
    if (layout_ == RecordLayout::chunked) {
      const double d = static_cast<double>(v) / 100.0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    } else {
      const auto u = static_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * (7 - i)));
    }
    return b;
  }

  // The fields into the record buffer.
  void put_fields(const ModelRecord& r) {
    FileControlBlock& c = cb();
    store_field(c, kName, text_of(r.name));
    store_field(c, kAmount, amount_bytes(r.amount));
    store_field(c, kNote, r.note);
    store_field(c, kCode, text_of(r.code));
    file_entry(kFile).changed = true;
  }

  // What the engine holds for the current record, in the model's form (note: the bytes as
  // stored, which in the chained layout is the fixed field).
  bool fields_match(const ModelRecord& r, std::string& why) {
    FileControlBlock& c = cb();
    auto field = [&](int f) {
      const FieldPlace p = locate_record_field(c, f);
      return Bytes(p.data.begin(), p.data.end());
    };
    auto padded = [&](Bytes v, std::size_t n) {
      v.resize(std::max(v.size(), n), 0);
      return v;
    };
    const bool fixed = layout_ == RecordLayout::chained;
    const Bytes name = field(kName);
    const Bytes amount = field(kAmount);
    const Bytes note = field(kNote);
    const Bytes code = field(kCode);
    if (name != (fixed ? padded(text_of(r.name), 8) : text_of(r.name))) why = "NAME differs";
    if (amount != amount_bytes(r.amount)) why = "AMOUNT differs";
    if (note != (fixed ? padded(r.note, 60) : r.note)) why = "NOTE differs";
    if (code != (fixed ? padded(text_of(r.code), 10) : text_of(r.code))) why = "CODE differs";
    return why.empty();
  }

  int op(int operation, int index = 0) { return fproc(operation, kFile, index); }

  // Makes the record of `sequence` current through index 1.
  int find_sequence(std::uint32_t sequence) {
    op(kRecordClear);
    put_be32(cb().record(), 1, sequence);
    return op(kRecordFind, 1);
  }

  std::uint32_t current_sequence() { return file_entry(kFile).sequence; }

  // The key of index i of a model record, as the model orders it: the field part (as stored,
  // zero-filled to the key length), then the sequence number.
  Bytes model_key(int index, const ModelRecord& r, std::uint32_t sequence) const {
    Bytes k;
    auto field_part = [&](Bytes v, std::size_t n) {
      v.resize(n, 0);
      return v;
    };
    if (index == kNameIndex) k = field_part(text_of(r.name), kNameKey);
    if (index == kAmountIndex) k = amount_bytes(r.amount);
    if (index == kCodeIndex) k = field_part(text_of(r.code), kCodeKey);
    for (int s = 24; s >= 0; s -= 8) k.push_back(static_cast<std::uint8_t>(sequence >> s));
    return k;
  }

  // The sequence numbers of the model in the order of index i.
  std::vector<std::uint32_t> model_order(int index) const {
    std::vector<std::uint32_t> seqs;
    for (const auto& [s, r] : model_) seqs.push_back(s);
    if (index == 1) return seqs;
    std::stable_sort(seqs.begin(), seqs.end(), [&](std::uint32_t a, std::uint32_t b) {
      const ModelRecord& x = model_.at(a);
      const ModelRecord& y = model_.at(b);
      if (index == kAmountIndex) {
        if (x.amount != y.amount) return x.amount < y.amount;
        return a < b;
      }
      return model_key(index, x, a) < model_key(index, y, b);
    });
    return seqs;
  }

  testing::DataFileReport check() {
    support::flush_all_blocks();
    testing::DataFileCheckOptions o;
    o.walk_chained_files = true;
    o.check_index_records = true;
    o.index_entry_check = [this](int, int, std::span<const std::uint8_t> key, testing::DataFileLocation at) {
      const std::uint32_t s = get_be32(key, key.size() - 4);
      const auto it = model_.find(s);
      if (it == model_.end()) return std::string("entry of a record the model does not have");
      const DataLocation& p = it->second.place;
      if (p.segment != at.segment || p.block != at.block || p.offset != at.offset) return std::string("entry at the wrong place");
      return std::string();
    };
    return testing::check_datafile(path_, o);
  }

  // Every index as the checker lists it agrees with the model.
  void expect_indexes_match_model(const testing::DataFileReport& report) {
    for (int i = 1; i <= 4; ++i) {
      const testing::IndexListing* l = report.index_listing(1, i);
      ASSERT_NE(l, nullptr) << "index " << i;
      const auto order = model_order(i);
      ASSERT_EQ(l->keys.size(), order.size()) << "index " << i;
      for (std::size_t n = 0; n < order.size(); ++n) {
        const Bytes expected = i == 1 ? model_key(1, {}, order[n]) : model_key(i, model_.at(order[n]), order[n]);
        const Bytes& got = l->keys[n];
        ASSERT_EQ(i == 1 ? Bytes(got.end() - 4, got.end()) : got, i == 1 ? Bytes(expected.end() - 4, expected.end()) : expected)
            << "index " << i << " entry " << n;
      }
    }
  }

  ModelRecord random_record(std::mt19937& rng, std::size_t max_note) {
    static const char* const names[] = {"ANNA", "BERT", "CARL", "DORA", "EMIL", "FRIDA", "GUS", ""};
    ModelRecord r;
    r.name = names[rng() % 8];
    r.amount = static_cast<std::int64_t>(rng() % 2000) - (layout_ == RecordLayout::chunked ? 1000 : 0);
    const std::size_t n = rng() % (max_note + 1);
    r.note.resize(n);
    for (auto& c : r.note) c = static_cast<std::uint8_t>('a' + rng() % 26);
    r.code = "C" + std::to_string(next_code_++);
    return r;
  }

  // Inserts `r` as a new record; its sequence number, or 0 on a failure.
  std::uint32_t insert(ModelRecord r) {
    EXPECT_EQ(op(kRecordClear), 0);
    put_fields(r);
    const int result = op(kRecordInsert);
    EXPECT_EQ(result, 0);
    if (result != 0) return 0;
    r.place = file_entry(kFile).current;
    const std::uint32_t s = current_sequence();
    model_[s] = r;
    return s;
  }

  void update(std::uint32_t s, ModelRecord r) {
    ASSERT_EQ(find_sequence(s), 0);
    put_fields(r);
    ASSERT_EQ(op(kRecordUpdate), 0);
    r.place = file_entry(kFile).current;
    model_[s] = r;
  }

  void remove(std::uint32_t s) {
    ASSERT_EQ(find_sequence(s), 0);
    ASSERT_EQ(op(kRecordDelete), 0);
    model_.erase(s);
  }

  // Reads every record through index 1 and compares it with the model.
  void expect_records_match_model() {
    std::vector<std::uint32_t> seen;
    int r = op(kRecordFirst, 1);
    while (r == 0) {
      const std::uint32_t s = current_sequence();
      seen.push_back(s);
      const auto it = model_.find(s);
      if (it == model_.end()) {
        ADD_FAILURE() << "record " << s << " is not in the model";
      } else {
        std::string why;
        EXPECT_TRUE(fields_match(it->second, why)) << "record " << s << ": " << why;
      }
      if (seen.size() > model_.size() + 1) break;
      r = op(kRecordNext, 1);
    }
    EXPECT_EQ(r, kRecordNone);
    std::vector<std::uint32_t> expected;
    for (const auto& [s, m] : model_) expected.push_back(s);
    EXPECT_EQ(seen, expected);
  }

  RecordLayout layout_ = RecordLayout::chunked;
  std::map<std::uint32_t, ModelRecord> model_;
  int next_code_ = 1000;
};

inline std::string layout_name(const ::testing::TestParamInfo<RecordLayout>& info) {
  return info.param == RecordLayout::chunked ? "Chunked" : "Chained";
}

}  // namespace z5::datafile::test
