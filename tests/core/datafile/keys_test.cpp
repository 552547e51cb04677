// Index keys: how they are built from the record and the order in which they compare, for the
// stored encoding of every field type and in the national order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/appfile/charmap.h"
#include "core/datafile/index_keys.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Stored encodings, written from the field-type table ----

Bytes real_bytes(double d) {
  // The bytes go out lowest first on any host. 1.0 becomes six zero bytes, then 0xF0 and 0x3F, so
  // sign and exponent come last and a plain byte comparison from the front would not give the
  // value order.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

Bytes packed_number(double value, int decimals) {
  // Adding 99,999,999,999 makes the lowest value 0, so negative numbers need no sign and the
  // digits compare in value order. The 0.5 rounds away the error of the multiplication. 12.34 with
  // 2 decimals gives 1234 + 99,999,999,999 = 100,000,001,233, stored as 10 00 00 00 12 33 in hex
  // digits.
  const double n = std::floor(value * std::pow(10.0, decimals) + 99'999'999'999.0 + 0.5);
  auto v = static_cast<std::uint64_t>(n);
  Bytes b(6);
  // Digits are taken from the low end, two for each byte, so the pairs fill the array from its
  // last byte and the leading zeros come out by themselves.
  for (int i = 5; i >= 0; --i) {
    const int lo = static_cast<int>(v % 10);
    v /= 10;
    const int hi = static_cast<int>(v % 10);
    v /= 10;
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return b;
}

// Keeps the low n bytes of the value, highest first; anything above them is dropped.
Bytes be_bytes(std::uint32_t v, int n) {
  Bytes b(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  return b;
}

Bytes date_word(int day, int month, int year, int base) {
  // The day takes the low 5 bits, the month the next 4 and the years since the base the 7 above,
  // so the year weighs most. 1 February 1992 from base 1980 is 1 + 64 + 6144 = 0x1841, above 31
  // December 1991 with 0x179F.
  return be_bytes(static_cast<std::uint32_t>(day | (month << 5) | ((year - base) << 9)), 2);
}

Bytes date_2000(int day, int month, int year) {
  // The year is stored whole, without a base, which lets 1899 stand below 2000: 31 December 1899
  // is 07 6B 0C 1F.
  Bytes b = be_bytes(static_cast<std::uint32_t>(year), 2);
  b.push_back(static_cast<std::uint8_t>(month));
  b.push_back(static_cast<std::uint8_t>(day));
  return b;
}

Bytes text(const std::string& s, std::size_t n) {
  // Short texts are filled with zero bytes, which is why "A" sorts before "AB"; longer ones are
  // cut at n.
  Bytes b(n, 0);
  std::memcpy(b.data(), s.data(), std::min(n, s.size()));
  return b;
}

// A key: the field's bytes and a sequence number.
Bytes key(Bytes field, std::uint32_t sequence) {
  const Bytes s = be_bytes(sequence, 4);
  field.insert(field.end(), s.begin(), s.end());
  return field;
}

// The values of one case must differ and rise strictly: the test derives the expected result from
// their positions, so a repeated value would fail.
struct Ordered {
  const char* what;
  int type;
  std::vector<Bytes> ascending;  // field values, lowest first
};

TEST(CompareKeys, StoredValuesOfEveryTypeCompareInValueOrder) {
  // The real values include the smallest steps around zero and next to 1.0, where a comparison
  // through a tolerance or a narrower type would call neighbours equal.
  const Ordered cases[] = {
      {"real", 9,
       {real_bytes(-1e300), real_bytes(-2.5), real_bytes(-std::numeric_limits<double>::denorm_min()), real_bytes(0.0),
        real_bytes(std::numeric_limits<double>::denorm_min()), real_bytes(1.0), real_bytes(1.0 + 1e-15),
        real_bytes(7e300)}},
      {"number (packed)", 1,
       {packed_number(-999'999'999.99, 2), packed_number(-0.01, 2), packed_number(0, 2), packed_number(12.34, 2),
        packed_number(999'999'999.99, 2)}},
      {"short number", 10, {be_bytes(0, 4), be_bytes(999'999'499, 4), be_bytes(999'999'999, 4), be_bytes(1'999'999'998, 4)}},
      {"date 1900", 3, {date_word(0, 0, 1900, 1900), date_word(31, 12, 1950, 1900), date_word(1, 1, 1951, 1900), date_word(2, 1, 1951, 1900)}},
      {"date 1980", 7, {date_word(31, 12, 1991, 1980), date_word(1, 2, 1992, 1980), date_word(15, 2, 1992, 1980)}},
      {"date 2000", 11, {date_2000(0, 0, 0), date_2000(31, 12, 1899), date_2000(1, 1, 2000), date_2000(2, 1, 2000), date_2000(1, 2, 2000)}},
      {"time", 6, {{0, 0}, {1, 0}, {1, 59}, {13, 5}, {24, 59}}},
      {"sequence", 4, {be_bytes(1, 4), be_bytes(255, 4), be_bytes(256, 4), be_bytes(999'999'999, 4)}},
      {"integer", 12, {{0}, {1}, {128}, {255}}},
      {"boolean", 2, {{0}, {1}, {2}}},
      {"character", 0, {text("", 8), text("A", 8), text("AB", 8), text("ABC", 8), text("B", 8), text("a", 8)}},
  };
  for (const Ordered& c : cases) {
    // Each value meets every value of its case, in both orders and with itself. Only for i == j
    // are the sequence numbers the same too, which gives the expected 0.
    for (std::size_t i = 0; i < c.ascending.size(); ++i) {
      for (std::size_t j = 0; j < c.ascending.size(); ++j) {
        // Sequence numbers run against the value order, so only the values can decide.
        const Bytes a = key(c.ascending[i], 1000 - static_cast<std::uint32_t>(i));
        const Bytes b = key(c.ascending[j], 1000 - static_cast<std::uint32_t>(j));
        const int want = i < j ? -1 : i > j ? 1 : 0;
        EXPECT_EQ(compare_keys(c.type, 0, a, b, a.size()), want) << c.what << " " << i << " vs " << j;
      }
    }
  }
}

TEST(CompareKeys, EqualValuesAreOrderedByTheirSequenceNumbers) {
  for (const auto& [type, value] : std::vector<std::pair<int, Bytes>>{
           {9, real_bytes(42.0)}, {9, real_bytes(0.0)}, {1, packed_number(5, 0)}, {0, text("SMITH", 10)}}) {
    const Bytes first = key(value, 7), second = key(value, 8);
    EXPECT_EQ(compare_keys(type, 0, first, second, first.size()), -1) << type;
    EXPECT_EQ(compare_keys(type, 0, second, first, first.size()), 1) << type;
  }
  // Minus zero and zero are the same number.
  EXPECT_EQ(compare_keys(9, 0, key(real_bytes(-0.0), 1), key(real_bytes(0.0), 2), 12), -1);
  // The sign bit makes the last field byte of minus zero 0x80. Compared by bytes, minus zero would
  // be above zero whatever follows, so the sequence numbers are tried both ways round: 1 against
  // 2, then 3 against 2.
  EXPECT_EQ(compare_keys(9, 0, key(real_bytes(-0.0), 3), key(real_bytes(0.0), 2), 12), 1);
}

TEST(CompareKeys, RealsWithAllExponentBitsCompareBytewiseAboveEveryNumber) {
  // Twelve bytes of 255 read as a real are not a number, and ordinary comparisons with such a
  // value are false both ways; the byte comparison gives it a definite place at the top.
  const Bytes empty_entry(12, 255);
  for (double d : {-1e300, -1.0, 0.0, 1.0, 1e300}) {
    EXPECT_EQ(compare_keys(9, 0, key(real_bytes(d), 5), empty_entry, 12), -1) << d;
    EXPECT_EQ(compare_keys(9, 0, empty_entry, key(real_bytes(d), 5), 12), 1) << d;
  }
  // Infinities carry all exponent bits too: bytewise, so negative infinity sorts above +inf.
  const Bytes plus = key(real_bytes(std::numeric_limits<double>::infinity()), 1);
  // The two infinities differ only in their last field byte, 0xFF for the negative and 0x7F for
  // the positive one.
  const Bytes minus = key(real_bytes(-std::numeric_limits<double>::infinity()), 1);
  EXPECT_EQ(compare_keys(9, 0, minus, plus, 12), 1);
  // Equality has to come from the bytes here, since a value that is not a number does not equal
  // itself.
  EXPECT_EQ(compare_keys(9, 0, empty_entry, empty_entry, 12), 0);
}

TEST(CompareKeys, NationalTextsFollowTheNationalOrder) {
  // An order in which "Ä" stands right after "A" (and "ä" after "a").
  std::vector<std::uint8_t> codes;
  // Collects the 255 non-zero codes, each once, in the wanted order. The two moved letters are
  // skipped at their own places and added behind "A" and "a". Position 0 of the order stays 0, so
  // the padding of short texts remains the lowest rank.
  for (int c = 1; c < 256; ++c) {
    if (c == 0xC4 || c == 0xE4) continue;
    codes.push_back(static_cast<std::uint8_t>(c));
    if (c == 'A') codes.push_back(0xC4);
    if (c == 'a') codes.push_back(0xE4);
  }
  appfile::NationalOrder order{};
  std::copy(codes.begin(), codes.end(), order.begin() + 1);
  // A National value is stored as the ranks of its characters.
  auto national = [&](const std::string& shown) {
    Bytes b(10, 0);
    // "A" keeps rank 65, 0xC4 gets 66 and "B" moves up to 67, so comparing the stored ranks as
    // bytes gives the national order.
    for (std::size_t i = 0; i < shown.size(); ++i) b[i] = appfile::stored_code(order, static_cast<std::uint8_t>(shown[i]));
    return b;
  };
  const std::vector<std::string> ascending = {"A", "AXE", "\xC4", "\xC4RGER", "\xC4XE", "B", "BAD", "Z", "a", "\xE4", "b"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    // The lower text carries the higher sequence number, 9 against 1, so a comparison that missed
    // the texts would give the opposite sign.
    const Bytes a = key(national(ascending[i]), 9), b = key(national(ascending[i + 1]), 1);
    // Types 5 and 13 both hold National text; one is checked upwards and the other downwards.
    EXPECT_EQ(compare_keys(5, 0, a, b, a.size()), -1) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_keys(13, 0, b, a, a.size()), 1) << ascending[i + 1] << " > " << ascending[i];
  }
  // The same texts as Character values keep the order of their codes instead.
  EXPECT_EQ(compare_keys(0, 0, key(text("\xC4RGER", 10), 1), key(text("BAD", 10), 1), 14), 1);
}

class IndexKeyTest : public EngineTest {};

TEST_F(IndexKeyTest, KeysOfTheRecordOrderConnectionsAndFields) {
  // Five indexes result: the record order, one for the connection to file 2 and one for each of
  // the three key fields, numbered in that sequence. The first field is 20 long, but its key takes
  // only 6.
  FileSpec f{"PEOPLE", 1, 0, {}, {}};
  f.connections[0] = 2;
  f.fields = {{0, 0, 20, true, 6},  // 1 Character, key of 6
              {1, 2, 10, true},     // 2 Number, real
              {12, 0, 1, true}};    // 3 Integer
  use_formats({f, {"TOWNS", 2, 0, {}, {{12, 0, 1}}}});
  FileControlBlock& cb = *lock_file_control_block(1, false);
  ASSERT_EQ(cb.index_count, 5);
  auto rec = cb.record();
  // Bytes 1 to 4 of the record hold its sequence number, and 5 to 8 the number of the connected
  // TOWNS record. Index 1 uses the first alone; the other keys end with it.
  put_be32(rec, 1, 0x11223344);
  put_be32(rec, 5, 0x0000BEEF);
  const std::string shortname = "ANN", longname = "ALEXANDRA";
  Bytes k(32);
  build_index_key(cb, 1, k);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  build_index_key(cb, 2, k);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 8), (Bytes{0, 0, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44}));
  store_record_field(cb, 1, std::span(reinterpret_cast<const std::uint8_t*>(shortname.data()), shortname.size()));
  // The marker bytes show how far the next key reaches: 6 bytes of text and 4 of sequence number
  // fill 0 to 9, so byte 10 must still be 0xEE.
  std::fill(k.begin(), k.end(), 0xEE);
  build_index_key(cb, 3, k);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 10), (Bytes{'A', 'N', 'N', 0, 0, 0, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(k[10], 0xEE);  // nothing written past the key
  // Nine characters fit the field but not the key, which keeps "ALEXAN" and puts the sequence
  // number directly behind it.
  store_record_field(cb, 1, std::span(reinterpret_cast<const std::uint8_t*>(longname.data()), longname.size()));
  build_index_key(cb, 3, k);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 10), (Bytes{'A', 'L', 'E', 'X', 'A', 'N', 0x11, 0x22, 0x33, 0x44}));
  const Bytes r = real_bytes(-3.25);
  store_record_field(cb, 2, r);
  build_index_key(cb, 4, k);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 8), r);
  // The field is declared as type 1 with subtype 2, yet its key compares as type 9, since the
  // value is stored as a real. The connection's key compares as type 4, the sequence type.
  EXPECT_EQ(index_key_type(cb, 4), 9);
  EXPECT_EQ(index_key_subtype(cb, 4), 2);
  EXPECT_EQ(index_key_type(cb, 2), 4);
  EXPECT_EQ(index_key_type(cb, 5), 12);
  // The key area keeps the keys of the record as prepared.
  build_all_kept_keys(cb);
  EXPECT_EQ(Bytes(cb.kept_key(3).begin(), cb.kept_key(3).end()), (Bytes{'A', 'L', 'E', 'X', 'A', 'N', 0x11, 0x22, 0x33, 0x44}));
  // Gives back the hold taken at the start of the test; the control block and its kept keys are
  // used only before this.
  unlock_file_control_block(1);
}

}  // namespace
}  // namespace z5::datafile::test
