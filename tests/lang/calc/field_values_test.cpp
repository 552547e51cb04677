/*
 * Checks how values move between the working value, a shared register with one member per kind of
 * value, and the bytes of a field. The lower tests call field_to_value on a given place, with
 * flags for reading and for raw bytes. The upper ones call field_value with a file and field
 * number, where a positive mode reads and its negative writes. Most tests write, compare the
 * stored bytes, overwrite the register and read back, so that a leftover value cannot pass for a
 * result. Long texts and pictures also use the shared TextBlock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/support/numbers.h"
#include "lang/calc/field_names.h"
#include "lang/calc/working_value.h"
#include "tests/lang/calc/values_fixture.h"

namespace z5::calc::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copying the memory of the double gives the expected stored bytes without any arithmetic or
// rounding.
Bytes le_double(double v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);  // the build hosts are little-endian
  return b;
}

// ---- Stored encodings, byte for byte ----

class Encodings : public ValuesTest {};

TEST_F(Encodings, NumberTypesWrittenAndReadBack) {
  struct Row {
    int type;
    int decimals;
    double value;
    Bytes stored;
    double read_back;
  };
  // Adding the offset keeps stored numbers from going negative. 12.34 with 2 decimals becomes 1234
  // + 99,999,999,999 = 100,000,001,233, whose digits are the packed bytes 10 00 00 00 12 33.
  // Values beyond the range are held at its ends, so 1e12 reads back as 999999999.99. Halves
  // differ by type: 0.5 goes up to 1 as a Number, while 2.5 becomes 2 as a Short number, Integer
  // or Sequence.
  const Row rows[] = {
      // Number: 12 packed digits of value × 10^d + 99,999,999,999.
      {kNumber, 2, 12.34, {0x10, 0x00, 0x00, 0x00, 0x12, 0x33}, 12.34},
      {kNumber, 2, -0.01, {0x09, 0x99, 0x99, 0x99, 0x99, 0x98}, -0.01},
      {kNumber, 2, 0, {0x09, 0x99, 0x99, 0x99, 0x99, 0x99}, 0},
      {kNumber, 2, 1e12, {0x19, 0x99, 0x99, 0x99, 0x99, 0x98}, 999999999.99},
      {kNumber, 2, -1e12, {0, 0, 0, 0, 0, 0}, -999999999.99},
      {kNumber, 0, 0.5, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},  // halves go up
      {kNumber, 0, 123456, {0x10, 0x00, 0x00, 0x12, 0x34, 0x55}, 123456},
      // Short number: signed big-endian L = value × 10^d + 999,999,999.
      {kShortNumber, 2, -5, {0x3B, 0x9A, 0xC8, 0x0B}, -5},  // 999,999,499
      {kShortNumber, 0, 0, {0x3B, 0x9A, 0xC9, 0xFF}, 0},
      {kShortNumber, 0, 2.5, {0x3B, 0x9A, 0xCA, 0x01}, 2},  // half to even
      {kShortNumber, 0, 2e9, {0x77, 0x35, 0x93, 0xFE}, 999999999},
      {kShortNumber, 0, -2e9, {0, 0, 0, 0}, -999999999},
      // Integer 0-255.
      {kInteger, 0, 300, {255}, 255},
      {kInteger, 0, -3, {0}, 0},
      {kInteger, 0, 2.5, {2}, 2},
      {kInteger, 0, 3.5, {4}, 4},
      // Sequence: unsigned big-endian, 0-999,999,999.
      {kSequence, 0, 258, {0, 0, 1, 2}, 258},
      {kSequence, 0, -7, {0, 0, 0, 0}, 0},
      {kSequence, 0, 1e10, {0x3B, 0x9A, 0xC9, 0xFF}, 999999999},
      {kSequence, 0, 4.5, {0, 0, 0, 4}, 4},
      // Real number in a variable: the 8 bytes unchanged, low byte first.
      {kRealNumber, 2, 1.005, le_double(1.005), 1.005},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << r.type << " value " << r.value);
    // The filler 0xEE shows up in the comparison if a byte of the place is not written.
    Bytes place(r.stored.size(), 0xEE);
    working_value().real = r.value;
    // Without a control block the place counts as a variable. The two flags at the end are read
    // and raw: false, false writes the value in its encoded form.
    field_to_value(nullptr, 1, place, r.type, r.decimals, false, false);
    EXPECT_EQ(place, r.stored);
    working_value().real = -12345;
    field_to_value(nullptr, 1, place, r.type, r.decimals, true, false);
    EXPECT_NEAR(working_value().real, r.read_back, 1e-9);
  }
}

TEST_F(Encodings, DatesTimesAndBooleans) {
  struct DateRow {
    int type;
    ValueDate date;
    Bytes stored;
    ValueDate read_back;
  };
  // The two-byte dates pack (year - base) × 512 + month × 32 + day, high byte first. 31.12.1991
  // from base 1980 is 11 × 512 + 12 × 32 + 31 = 0x179F, and from base 1900 the years are 91,
  // giving 0xB79F. Date 2000 stores the full year in two bytes, then month and day. Two zero bytes
  // read back as year 1900 with day and month 0, even for base 1980.
  const DateRow dates[] = {
      {kDate1980, {31, 12, 1991}, {0x17, 0x9F}, {31, 12, 1991}},
      {kDate1980, {1, 1, 1980}, {0x00, 0x21}, {1, 1, 1980}},
      {kDate1980, {5, 6, 2085}, {0xC7, 0x9F}, {31, 12, 2079}},  // beyond: 31.12.2079
      {kDate1980, {5, 6, 1979}, {0, 0}, {0, 0, 1900}},            // before: the empty date
      {kDate1900, {31, 12, 1991}, {0xB7, 0x9F}, {31, 12, 1991}},
      {kDate1900, {1, 1, 1899}, {0, 0}, {0, 0, 1900}},
      {kDate1900, {0, 0, 0}, {0, 0}, {0, 0, 1900}},
      {kDate2000, {29, 2, 2024}, {0x07, 0xE8, 2, 29}, {29, 2, 2024}},
      {kDate2000, {0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}},
  };
  for (const DateRow& r : dates) {
    SCOPED_TRACE(::testing::Message() << "type " << r.type << " year " << r.date.year);
    Bytes place(r.stored.size(), 0xEE);
    working_value().date = r.date;
    field_to_value(nullptr, 1, place, r.type, 0, false, false);
    EXPECT_EQ(place, r.stored);
    working_value().date = {9, 9, 9};
    field_to_value(nullptr, 1, place, r.type, 0, true, false);
    EXPECT_EQ(working_value().date, r.read_back);
  }

  Bytes time(2);
  working_value().time = {14, 30};  // 13:30
  field_to_value(nullptr, 1, time, kTime, 0, false, false);
  // The bytes are the two members of the register as they stand; no offset is added on the way.
  EXPECT_EQ(time, (Bytes{14, 30}));
  working_value().time = {};
  field_to_value(nullptr, 1, time, kTime, 0, true, false);
  EXPECT_EQ(working_value().time, (ValueTime{14, 30}));

  Bytes boolean(1);
  for (const std::uint16_t b : {kBooleanEmpty, kBooleanNo, kBooleanYes}) {
    working_value().boolean = b;
    field_to_value(nullptr, 1, boolean, kBoolean, 0, false, false);
    EXPECT_EQ(boolean[0], b);
    // 77 is none of the stored values, so the read has to replace it.
    working_value().boolean = 77;
    field_to_value(nullptr, 1, boolean, kBoolean, 0, true, false);
    EXPECT_EQ(working_value().boolean, b);
  }
}

TEST_F(Encodings, HelpersRoundAsTheTypesSay) {
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(-3.5), -4);
  EXPECT_EQ(to_command_integer(40000), 32767);
  // Out of range gives 32767 for either sign, and so does NaN; a large negative value does not
  // become -32767. Values in range are rounded to the nearest integer.
  EXPECT_EQ(to_command_integer(-40000), 32767);
  EXPECT_EQ(to_command_integer(-32767.4), -32767);
  EXPECT_EQ(to_command_integer(std::nan("")), 32767);
  // Real numbers in file fields: half away from zero at the field's decimals.
  EXPECT_EQ(round_real_to_decimals(2.5, 0), 3);
  EXPECT_EQ(round_real_to_decimals(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(round_real_to_decimals(12.345, 2), 12.35);
  EXPECT_DOUBLE_EQ(round_real_to_decimals(12.345, kFloatingDecimals), 12.345);
}

// ---- A record of the chained layout, made by hand: fixed Character, National, Number,
// Date 1900 and Date 1980 fields ----

class ChainedRecord : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    cb_.layout = datafile::RecordLayout::chained;
    cb_.capacity = 40;
    cb_.record_length = 40;
    cb_.buffer.assign(44, 0);
    cb_.field_count = 5;
    // The third number is the offset and the fourth the length, and offsets index the record
    // directly: field 2 starts at rec[11]. The fields lie next to each other, so a write that runs
    // one byte too far lands in the next field. The second number is passed on as the decimals.
    cb_.fields = {
        {kNumber, 2, 5, 6, false, 0},       // 1: bytes 5-10
        {kCharacter, 0, 11, 10, false, 0},  // 2: bytes 11-20
        {kDate1900, 0, 21, 2, false, 0},    // 3
        {kDate1980, 0, 23, 2, false, 0},    // 4
        {kNational, 0, 25, 6, false, 0},    // 5: bytes 25-30
    };
  }
  std::span<std::uint8_t> place(int field) { return datafile::locate_record_field(cb_, field).data; }
  void write(int field) {
    const auto& f = cb_.field(field);
    field_to_value(&cb_, field, place(field), f.type, f.subtype, false, false);
  }
  void read(int field) {
    const auto& f = cb_.field(field);
    field_to_value(&cb_, field, place(field), f.type, f.subtype, true, false);
  }
  datafile::FileControlBlock cb_;
};

TEST_F(ChainedRecord, CharacterFieldsEndWithNulOrFillTheField) {
  auto rec = cb_.record();
  // Old contents of 'x' prove that the unused rest of the field is filled with zero bytes, not
  // just ended by one.
  std::fill(rec.begin() + 11, rec.begin() + 21, std::uint8_t{'x'});
  working_value().set_text("ABC");
  write(2);
  EXPECT_EQ(Bytes(rec.begin() + 11, rec.begin() + 21), (Bytes{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0}));
  working_value().set_text("0123456789XYZ");
  write(2);
  // A text of 13 characters is cut to 10 and leaves no room for a NUL, so a reader must also stop
  // at the field length.
  EXPECT_EQ(Bytes(rec.begin() + 11, rec.begin() + 21), (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(rec[21], 0) << "the next field is untouched";
  working_value().text.clear();
  read(2);
  EXPECT_EQ(working_value().text, "0123456789");
}

TEST_F(ChainedRecord, NumbersAndDatesInPlace) {
  auto rec = cb_.record();
  working_value().real = 12.34;
  write(1);
  working_value().date = {31, 12, 1991};
  write(3);
  write(4);
  EXPECT_EQ(Bytes(rec.begin() + 5, rec.begin() + 11), (Bytes{0x10, 0x00, 0x00, 0x00, 0x12, 0x33}));
  // The same date lies twice side by side, first counted from 1900 and then from 1980.
  EXPECT_EQ(Bytes(rec.begin() + 21, rec.begin() + 25), (Bytes{0xB7, 0x9F, 0x17, 0x9F}));
  working_value().real = 0;
  read(1);
  EXPECT_DOUBLE_EQ(working_value().real, 12.34);
}

TEST_F(ChainedRecord, TextGoesThroughTheCharacterMapAndTheNationalOrder) {
  appfile::CharMapState& maps = appfile::charmap_state();
  // Stored 0x80 shows 0xE9 and the other way round.
  std::swap(maps.current_map[0x80], maps.current_map[0xE9]);
  // The national order puts "B" before "A": ranks 0x41 and 0x42 swapped.
  std::swap(maps.current_order[0x41], maps.current_order[0x42]);
  auto rec = cb_.record();

  working_value().set_text("\xE9t\xE9");
  write(2);
  EXPECT_EQ(Bytes(rec.begin() + 11, rec.begin() + 15), (Bytes{0x80, 't', 0x80, 0}));
  EXPECT_EQ(working_value().text, "\xE9t\xE9") << "the register keeps the shown text";
  // Had the first write translated the register itself, this one would turn 0x80 back into 0xE9.
  write(2);  // written again: the same bytes
  EXPECT_EQ(rec[11], 0x80);
  working_value().text.clear();
  read(2);
  EXPECT_EQ(working_value().text, "\xE9t\xE9");

  // National fields take the order, not the map.
  working_value().set_text("AB\xE9");
  write(5);
  // 'A' is stored as its rank 0x42 and 'B' as 0x41. 0xE9 stays as it is, although the swapped map
  // would make it 0x80. Reading turns the ranks back into letters.
  EXPECT_EQ(Bytes(rec.begin() + 25, rec.begin() + 29), (Bytes{0x42, 0x41, 0xE9, 0}));
  working_value().text.clear();
  read(5);
  EXPECT_EQ(working_value().text, "AB\xE9");

  // With mapping off the characters are stored as they are.
  maps.data_mapping_off = true;
  working_value().set_text("\xE9");
  write(2);
  EXPECT_EQ(rec[11], 0xE9);
}

TEST_F(ChainedRecord, RawBytesPassUntranslated) {
  std::swap(appfile::charmap_state().current_map[0x80], appfile::charmap_state().current_map[0xE9]);
  auto rec = cb_.record();
  working_value().text = "\xE9Z";
  field_to_value(&cb_, 2, place(2), kCharacter, 0, false, true);
  // Raw writing skips the map, so 0xE9 stays, but a short text in a Character field still gets its
  // NUL.
  EXPECT_EQ(Bytes(rec.begin() + 11, rec.begin() + 14), (Bytes{0xE9, 'Z', 0}));
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end. They are the packed form of 12.34, as the normal read below confirms.
  working_value().text = std::string("\x10\x00\x00\x00\x12\x33", 6);
  field_to_value(&cb_, 1, place(1), kNumber, 2, false, true);
  working_value().real = 0;
  read(1);
  EXPECT_DOUBLE_EQ(working_value().real, 12.34);
  working_value().text.clear();
  field_to_value(&cb_, 1, place(1), kNumber, 2, true, true);
  EXPECT_EQ(working_value().text, std::string("\x10\x00\x00\x00\x12\x33", 6));
  field_to_value(&cb_, 2, place(2), kCharacter, 0, true, true);
  // A raw read of a Character field still ends at the NUL: two characters come back, not ten.
  EXPECT_EQ(working_value().text, "\xE9Z");
}

// ---- field_value through the record buffer of a memory-only file (chunked layout) ----

class FileFields : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    // Some types change when such a file is built: the comments name the stored type where it
    // differs from the one given. The lengths given are not stored sizes either; RATE is given 11
    // but takes 4 bytes.
    use_formats({{"ITEMS",
                  2,
                  datafile::kModeMemoryOnly,
                  {
                      {kNumber, 2, 11, "PRICE"},           // 1: stored as a real
                      {kCharacter, 0, 20, "TITLE"},        // 2: variable length
                      {kLongCharacter, 0, 2000, "NOTES"},  // 3
                      {kDate1980, 0, 9, "WHEN"},           // 4: stored as Date 2000
                      {kBoolean, 0, 1, "DONE"},            // 5
                      {kPicture, 0, 0, "PHOTO"},           // 6
                      {kShortNumber, 2, 11, "RATE"},       // 7
                      {kInteger, 0, 3, "COUNT"},           // 8
                      {kTime, 0, 5, "AT"},                 // 9
                      {kNational, 0, 10, "SORTNAME"},      // 10
                  }}});
  }
  std::span<std::uint8_t> data(int field) {
    return datafile::locate_record_field(control_block(2), field).data;
  }
};

TEST_F(FileFields, EachTypeStoredAndReadBack) {
  WorkingValue& wv = working_value();
  wv.real = 12.345;
  // Writing through field_value rounds a real to the decimals of the field, whereas a variable
  // keeps all its bits.
  field_value(-kOwnType, 2, 1);
  EXPECT_EQ(Bytes(data(1).begin(), data(1).end()), le_double(12.35)) << "rounded to the field's 2 places";
  wv.date = {31, 12, 1991};
  field_value(-kOwnType, 2, 4);
  EXPECT_EQ(Bytes(data(4).begin(), data(4).end()), (Bytes{0x07, 0xC7, 12, 31}));
  wv.boolean = kBooleanYes;
  field_value(-kOwnType, 2, 5);
  EXPECT_EQ(Bytes(data(5).begin(), data(5).end()), (Bytes{2}));
  wv.real = -5;
  field_value(-kOwnType, 2, 7);
  EXPECT_EQ(Bytes(data(7).begin(), data(7).end()), (Bytes{0x3B, 0x9A, 0xC8, 0x0B}));
  wv.real = 300;
  field_value(-kOwnType, 2, 8);
  EXPECT_EQ(Bytes(data(8).begin(), data(8).end()), (Bytes{255}));
  wv.time = {9, 5};
  field_value(-kOwnType, 2, 9);
  EXPECT_EQ(Bytes(data(9).begin(), data(9).end()), (Bytes{9, 5}));
  wv.set_text("Lamp");
  field_value(-kOwnType, 2, 2);
  EXPECT_EQ(Bytes(data(2).begin(), data(2).end()), (Bytes{'L', 'a', 'm', 'p'})) << "no terminator";
  // Writing a field marks the file as changed.
  EXPECT_TRUE(datafile::file_entry(2).changed);

  // The register still holds the values just written, so it is reset before the same fields are
  // read back.
  reset_working_value_state();
  field_value(kOwnType, 2, 1);
  EXPECT_EQ(wv.descriptor.type, kRealNumber);
  EXPECT_EQ(wv.descriptor.decimals, 2);
  EXPECT_DOUBLE_EQ(wv.real, 12.35);
  field_value(kOwnType, 2, 4);
  EXPECT_EQ(wv.descriptor.type, kDate2000);
  EXPECT_EQ(wv.date, (ValueDate{31, 12, 1991}));
  field_value(kOwnType, 2, 5);
  EXPECT_EQ(wv.boolean, kBooleanYes);
  field_value(kOwnType, 2, 7);
  EXPECT_DOUBLE_EQ(wv.real, -5);
  field_value(kOwnType, 2, 8);
  EXPECT_DOUBLE_EQ(wv.real, 255);
  field_value(kOwnType, 2, 9);
  EXPECT_EQ(wv.time, (ValueTime{9, 5}));
  field_value(kOwnType, 2, 2);
  EXPECT_EQ(wv.descriptor.type, kLongCharacter);
  // 20 is the length allowed by the format, not the 4 characters stored.
  EXPECT_EQ(wv.descriptor.length, 20);
  EXPECT_EQ(wv.text, "Lamp");
}

TEST_F(FileFields, TextsAreCutToTheFieldAndNationalUsesTheOrder) {
  std::swap(appfile::charmap_state().current_order['A'], appfile::charmap_state().current_order['Z']);
  working_value().set_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  field_value(-kOwnType, 2, 2);
  // The 26 letters are cut to the 20 of TITLE, and below to the 10 of SORTNAME.
  EXPECT_EQ(data(2).size(), 20u);
  field_value(-kOwnType, 2, 10);
  ASSERT_EQ(data(10).size(), 10u);
  // With the ranks of 'A' and 'Z' exchanged, the leading 'A' is stored as 'Z'. The read reverses
  // this.
  EXPECT_EQ(data(10)[0], 'Z');
  field_value(kOwnType, 2, 10);
  EXPECT_EQ(working_value().text, "ABCDEFGHIJ");
}

TEST_F(FileFields, LongTextsTravelThroughTheTextBlock) {
  std::string notes(1000, 'n');
  // A different last character shows that the tail of the text arrives, well beyond what the
  // register itself holds.
  notes[999] = 'E';
  working_value().set_text(notes);
  EXPECT_EQ(working_value().text.size(), kLongTextMark);
  field_value(-kOwnType, 2, 3);
  EXPECT_EQ(data(3).size(), 1000u);
  EXPECT_EQ(data(3)[999], 'E');
  // The 1000 data bytes take the 3-byte length prefix.
  const auto& cb = control_block(2);
  const std::uint32_t at = cb.field(3).offset;
  // The offset is counted from the end of the key area and points at the length prefix, not at the
  // text. 254 announces a two-byte length, high byte first: 0x03E8 = 1000.
  EXPECT_EQ(cb.buffer[cb.key_area + at], 254);
  EXPECT_EQ(cb.buffer[cb.key_area + at + 1], 0x03);
  EXPECT_EQ(cb.buffer[cb.key_area + at + 2], 0xE8);

  // With the block and the register both emptied, the full text can only come from the record. The
  // read puts the first 255 characters in the register and all 1000 in the TextBlock.
  support::clear_text_block();
  working_value().text.clear();
  field_value(kOwnType, 2, 3);
  EXPECT_EQ(working_value().text.size(), 255u);
  EXPECT_EQ(working_value().text, std::string(255, 'n'));
  EXPECT_EQ(support::text_block_text(), notes);
  EXPECT_EQ(working_value().full_text(), notes);
}

TEST_F(FileFields, PicturesAndModeFive) {
  // The picture starts with a zero byte and is 5003 bytes long, so its length must be carried
  // separately and not found by a terminator.
  const std::string picture = std::string("\x00\x01\x02", 3) + std::string(5000, 'p');
  support::set_text_block(picture);
  field_value(-kWithBlock, 2, 6);
  EXPECT_EQ(data(6).size(), picture.size());
  support::clear_text_block();
  working_value().text = "kept";
  field_value(kWithBlock, 2, 6);
  EXPECT_EQ(support::text_block_text(), picture);
  EXPECT_EQ(working_value().text, "kept") << "a picture does not touch the text";
  // Mode 5 on another type empties the TextBlock.
  field_value(kWithBlock, 2, 5);
  EXPECT_EQ(support::text_block_length(), 0u);
  // Mode 3 on a picture gives an empty text.
  field_value(kAsText, 2, 6);
  EXPECT_EQ(working_value().text, "");
}

TEST_F(FileFields, RawModeOnAFileField) {
  // 0x07C7 is 1991, 0x0C is December and 0x1F is 31: the stored form of a Date 2000, which the
  // normal read below decodes.
  working_value().text = std::string("\x07\xC7\x0C\x1F", 4);
  field_value(-kRawBytes, 2, 4);
  EXPECT_EQ(Bytes(data(4).begin(), data(4).end()), (Bytes{0x07, 0xC7, 12, 31}));
  field_value(kOwnType, 2, 4);
  EXPECT_EQ(working_value().date, (ValueDate{31, 12, 1991}));
  working_value().text.clear();
  field_value(kRawBytes, 2, 1);
  // The raw text has the size of the stored real, 8 bytes, though PRICE was not written in this
  // test.
  EXPECT_EQ(working_value().text.size(), 8u);
}

TEST_F(FileFields, MissingFieldsReadEmptyAndIgnoreWrites) {
  WorkingValue& wv = working_value();
  // The four cases are a field beyond the ten defined, field number 0, a file without a format and
  // file number 0.
  for (const FieldRef ref : {FieldRef{2, 11}, FieldRef{2, 0}, FieldRef{5, 1}, FieldRef{0, 1}}) {
    SCOPED_TRACE(ref.to_memory());
    wv.text = "old";
    wv.descriptor = {kNumber, 3, 11};
    field_value(kOwnType, ref);
    EXPECT_EQ(wv.descriptor.type, kCharacter);
    // The length is 0 here, unlike FieldDescriptor::missing(), which has 11. The old type and text
    // must both be replaced, or a missing field would appear to hold the previous value.
    EXPECT_EQ(wv.descriptor.length, 0);
    EXPECT_EQ(wv.text, "");
    field_value(-kOwnType, ref);
  }
  // The ignored writes must not mark the file either, since a real write does.
  EXPECT_FALSE(datafile::file_entry(2).changed);
  // Describing only sets the descriptor.
  wv.text = "stays";
  field_value(kDescribeOnly, 2, 7);
  EXPECT_EQ(wv.descriptor.type, kShortNumber);
  EXPECT_EQ(wv.descriptor.decimals, 2);
  // The descriptor gives the 4 stored bytes of a Short number, not the 11 from the format.
  EXPECT_EQ(wv.descriptor.length, 4);
  EXPECT_EQ(wv.text, "stays");
}

}  // namespace
}  // namespace z5::calc::test
