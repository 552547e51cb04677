// File headers: the stored forms of fields, the image made from a file format, both stored
// layouts byte for byte, and the damage a header read must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "core/support/blocks.h"
#include "tests/core/datafile/control_block_fixture.h"

namespace z5::datafile::test {
namespace {

// Thin local names for the library's high-byte-first writers, so the expected images below can be
// laid out one byte offset at a time.
void be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) { put_be16(b, at, v); }
void be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) { put_be32(b, at, v); }

// Several format types share one stored type, and byte 1 then carries what would be lost. Types 3,
// 7 and 11 are all stored as 11 with byte 1 set to 0, 1 or 2. Types 1 and 9 both become 9 with the
// decimals in byte 1.
TEST(StoredFieldForm, EveryFieldTypeHasItsStoredTypeSizeAndByte1) {
  struct Case {
    std::uint8_t type, decimals;
    std::uint16_t length;
    std::uint8_t stored, byte1;
    std::uint16_t stored_length, size;
  };
  // Columns follow the struct: type, decimals and length of the format field, then stored type,
  // byte 1, stored length and size. A size of 0 marks types without a fixed place in the record.
  // The second row's 12 is a format length that is kept, while the 9 given for type 14 is replaced
  // by 64000.
  const Case cases[] = {
      {0, 0, 30, 8, 0, 30, 0},      {5, 0, 12, 13, 0, 12, 0},    {14, 0, 9, 14, 0, 64000, 0},
      {1, 2, 10, 9, 2, 8, 8},       {9, 4, 8, 9, 4, 8, 8},       {2, 0, 1, 2, 0, 1, 1},
      {3, 0, 8, 11, 0, 4, 4},       {7, 0, 8, 11, 1, 4, 4},      {11, 0, 8, 11, 2, 4, 4},
      {4, 0, 9, 4, 0, 4, 4},        {6, 0, 5, 6, 0, 2, 2},       {10, 3, 9, 10, 3, 4, 4},
      {12, 0, 3, 12, 0, 1, 1},      {8, 0, 300, 8, 0, 300, 0},   {13, 0, 500, 13, 0, 500, 0},
      {15, 0, 7, 15, 0, 2, 2},
  };
  for (const Case& c : cases) {
    FormatField f;
    f.type = c.type;
    f.decimals = c.decimals;
    f.length = c.length;
    const StoredField s = stored_field_form(f);
    EXPECT_EQ(s.type, c.stored) << int(c.type);
    EXPECT_EQ(s.byte1, c.byte1) << int(c.type);
    EXPECT_EQ(s.length, c.stored_length) << int(c.type);
    EXPECT_EQ(s.size, c.size) << int(c.type);
  }
}

// A fixed-size field is keyed on its stored size, so the Number gives 8 and not its format length
// of 10. A text field uses its own key length when that is nonzero, otherwise its full length, and
// 200 is cut to 75.
TEST(StoredFieldForm, KeyLengthsFollowSizeOrByte5CappedAt75) {
  FormatField number{1, 2, 10, 1, 0};
  EXPECT_EQ(field_key_length(number), 8);
  FormatField text{0, 0, 40, 1, 0};
  EXPECT_EQ(field_key_length(text), 40);
  text.key_length = 12;
  EXPECT_EQ(field_key_length(text), 12);
  FormatField long_text{0, 0, 200, 1, 0};
  EXPECT_EQ(field_key_length(long_text), 75);
}

// The arguments are the index count and the field count. The header takes 48 bytes plus 8 per
// descriptor, spread over blocks that carry 496 bytes each. With 1 index and 200 fields that is 48
// + 8 + 1600 = 1656 bytes, hence 4 blocks; one field beyond the exact fit of 55 starts a second
// block.
TEST(HeaderBlockCount, FollowsTheDescriptorCount) {
  EXPECT_EQ(header_block_count(5, 20), 1);
  EXPECT_EQ(header_block_count(1, 200), 4);
  EXPECT_EQ(header_block_count(25, 255), 5);
  EXPECT_EQ(header_block_count(1, 55), 1);  // 48 + 8 + 440 = 496 exactly
  EXPECT_EQ(header_block_count(1, 56), 2);
}

// Two fields share a byte, the odd-numbered one in the low half. Setting field 2 must therefore
// leave field 1's half alone, giving 0xA3, and field 5 lands two bytes further on, in 396. Field
// 120 was never set and reads as 0.
TEST(ChainedTypeCodes, FieldOneIsTheLowHalfOfByte394) {
  FileHeaderImage img{};
  set_chained_field_type_code(img, 1, 0x3);
  set_chained_field_type_code(img, 2, 0xA);
  set_chained_field_type_code(img, 5, 0x7);
  EXPECT_EQ(img[394], 0xA3);
  EXPECT_EQ(img[396], 0x07);
  EXPECT_EQ(chained_field_type_code(img, 2), 0xA);
  EXPECT_EQ(chained_field_type_code(img, 120), 0);
}

// The format of the hand-built fixture: one connection and seven fields of assorted types.
FileFormatInfo sample_format() {
  FileFormatInfo info;
  info.fields = {
      {0, 0, 20, 1, 10},  // Character, indexed on 10 bytes
      {1, 2, 10, 1, 0},   // Number, 2 decimals, indexed
      {7, 0, 8, 0, 0},    // Date 1980
      {2, 0, 1, 0, 0},    // Boolean
      {14, 0, 0, 0, 0},   // Picture
      {10, 3, 9, 0, 0},   // Short number, 3 decimals
      {4, 0, 9, 0, 0},    // Sequence
  };
  return info;
}

// The image of sample_format() with connection slot `connected`, in image form.
FileHeaderImage expected_sample_image(std::uint8_t slot, std::uint8_t connected, std::uint32_t blocks_owned) {
  // Written out by hand, independently of build_header_image_from, so that a mistake in the
  // builder cannot hide in the expectation. Byte 3 is the field count, byte 4 the index count,
  // byte 5 the connection count, and the number at 16 is the length of the fixed part.
  FileHeaderImage e{};
  e[0] = slot;
  e[1] = 1;
  e[2] = 1;
  e[3] = 7;
  e[4] = 4;
  e[5] = 1;
  be32(e, 8, 32);
  be32(e, 12, 32);
  be32(e, 16, 30);
  be32(e, 24, blocks_owned);
  // Each pair is the field or connected slot and the entry size. An entry is its key plus 4 bytes:
  // index 1 has no key and takes 4, the connection takes 8, the 10-byte text key 14 and the 8-byte
  // Number key 12.
  const std::uint8_t indexes[4][2] = {{0, 4}, {connected, 8}, {1, 14}, {2, 12}};
  for (std::size_t i = 0; i < 4; ++i) {
    e[48 + 8 * i] = indexes[i][0];
    e[49 + 8 * i] = indexes[i][1];
  }
  // Each row is stored type, byte 1, length and offset. Fixed-size fields follow one another from
  // offset 9: 9 + 8 = 17, 17 + 4 = 21, 21 + 1 = 22, 22 + 4 = 26, and 26 + 4 = 30 is the fixed
  // part. Offset 65535 marks a field without a fixed place.
  const std::uint16_t fields[7][4] = {{8, 0, 20, 65535}, {9, 2, 8, 9},      {11, 1, 4, 17}, {2, 0, 1, 21},
                                      {14, 0, 64000, 65535}, {10, 3, 4, 22}, {4, 0, 4, 26}};
  for (std::size_t j = 0; j < 7; ++j) {
    // In image form the field descriptors start at 248 whatever the index count, because 48 + 25 ×
    // 8 leaves room for the largest number of indexes.
    const std::size_t d = 248 + 8 * j;
    e[d] = static_cast<std::uint8_t>(fields[j][0]);
    e[d + 1] = static_cast<std::uint8_t>(fields[j][1]);
    be16(e, d + 2, fields[j][2]);
    be16(e, d + 4, fields[j][3]);
  }
  return e;
}

TEST(HeaderImage, BuiltFromAFormatMatchesTheHandBuiltImage) {
  FileHeaderImage img;
  const std::uint8_t slots[] = {7};
  build_header_image_from(sample_format(), slots, img);
  const FileHeaderImage expected = expected_sample_image(0, 7, 1);
  // ASSERT ends the test at the first differing byte, so one shifted field does not print hundreds
  // of failures.
  for (std::size_t i = 0; i < img.size(); ++i) ASSERT_EQ(img[i], expected[i]) << "byte " << i;
  EXPECT_EQ(file_header_problem(img), nullptr);
}

// Packing closes the gap left by unused index descriptors. With 4 indexes the fields move from 248
// to 48 + 4 × 8 = 80, and seven of them take 56 bytes, so everything from 136 on must be zero.
// Unpacking has to restore the image exactly.
TEST(HeaderImage, PackingMovesFieldsBehindTheLastIndexAndBack) {
  FileHeaderImage img;
  const std::uint8_t slots[] = {7};
  build_header_image_from(sample_format(), slots, img);
  FileHeaderImage packed = img;
  pack_field_descriptors(packed);
  EXPECT_EQ(0, std::memcmp(packed.data() + 80, img.data() + 248, 56));
  EXPECT_TRUE(std::all_of(packed.begin() + 136, packed.end(), [](std::uint8_t b) { return b == 0; }));
  unpack_field_descriptors(packed);
  EXPECT_EQ(packed, img);
}

// Index descriptors run out at 25, and connections are served before fields: 1 + 3 + 21 = 25.
// Fields 22 to 24 ask for an index but end with index number 0 in the control block, which means
// no index.
TEST(HeaderImage, TwentyFourIndexedFieldsAndThreeConnectionsFillTwentyFiveIndexes) {
  FileFormatInfo info;
  for (int j = 0; j < 24; ++j) info.fields.push_back({12, 0, 1, 1, 0});
  const std::uint8_t slots[] = {3, 4, 5};
  FileHeaderImage img;
  build_header_image_from(info, slots, img);
  EXPECT_EQ(img[kFhIndexCount], 25);
  EXPECT_EQ(img[kFhConnectionCount], 3);
  // Index 1, three connections, then fields 1-21: the last three indexed fields get none.
  EXPECT_EQ(img[48 + 8 * 4], 1);
  EXPECT_EQ(img[48 + 8 * 24], 21);
  auto cb = control_block_from_header(img);
  EXPECT_EQ(cb->field(21).index, 25);
  EXPECT_EQ(cb->field(22).index, 0);
  EXPECT_EQ(cb->field(24).index, 0);
}

TEST(HeaderImage, ProblemsInAnImageAreFound) {
  const std::uint8_t slots[] = {7};
  struct Damage {
    const char* what;
    void (*apply)(FileHeaderImage&);
  };
  // Offsets refer to the sample image. Bytes 64 and 65 are field number and entry size of index 3,
  // the first field index. 248 + 8 + 4 is the offset of field 2, an 8-byte Number, so 28 would run
  // to 36 in a fixed part of 30.
  const Damage damages[] = {
      {"no index", [](FileHeaderImage& i) { i[4] = 0; }},
      {"26 indexes", [](FileHeaderImage& i) { i[4] = 26; }},
      {"more connections than indexes", [](FileHeaderImage& i) { i[5] = 4; }},
      {"index 1 of size 8", [](FileHeaderImage& i) { i[49] = 8; }},
      {"index on field 0", [](FileHeaderImage& i) { i[64] = 0; }},
      {"index on field 9 of 7", [](FileHeaderImage& i) { i[64] = 9; }},
      {"key of 200 bytes", [](FileHeaderImage& i) { i[65] = 200; }},
      {"field past the fixed part", [](FileHeaderImage& i) { put_be16(i, 248 + 8 + 4, 28); }},
      {"field over the sequence number", [](FileHeaderImage& i) { put_be16(i, 248 + 8 + 4, 2); }},
      {"fixed part too short", [](FileHeaderImage& i) { put_be32(i, 16, 6); }},
      {"fixed part beyond 64 KB", [](FileHeaderImage& i) { put_be32(i, 16, 0x10000000); }},
      {"variable type at a fixed offset", [](FileHeaderImage& i) { put_be16(i, 248 + 4, 9); }},
      {"unknown layout", [](FileHeaderImage& i) { i[1] = 2; }},
  };
  for (const Damage& d : damages) {
    FileHeaderImage img;
    // The image is built afresh for each damage, so a case fails on its own change and not on one
    // left over from the case before.
    build_header_image_from(sample_format(), slots, img);
    d.apply(img);
    EXPECT_NE(file_header_problem(img), nullptr) << d.what;
    // The same damage must also stop control_block_from_header with error 1029, so that no control
    // block is made from an image that file_header_problem objects to.
    EXPECT_EQ(fatal_number([&] { control_block_from_header(img); }), 1029) << d.what;
  }
}

class FileHeaderTest : public EngineTest {
 protected:
  // CUSTOMER (file 1) is connected to ORDERS (file 2).
  void use_sample_files() {
    // The fields repeat those of sample_format(), which lets the tests compare the stored header
    // with expected_sample_image(). Changing one list means changing the other.
    FileSpec customer{"CUSTOMER", 1, 0, {}, {}};
    customer.connections[0] = 2;
    customer.fields = {{0, 0, 20, true, 10}, {1, 2, 10, true, 0}, {7, 0, 8}, {2, 0, 1},
                       {14, 0, 0},           {10, 3, 9},          {4, 0, 9}};
    FileSpec orders{"ORDERS", 2, 0, {}, {{0, 0, 10, true, 0}}};
    use_formats({customer, orders});
  }
};

// Writing CUSTOMER's header also enters ORDERS in the directory, since the connection index has to
// name a slot: ORDERS gets slot 2 although its own header is not written here. A DataLocation
// reads as offset, segment, block, and for a header the offset holds the layout, here 1.
TEST_F(FileHeaderTest, AWrittenHeaderIsStoredByteForByteAndReadsBack) {
  use_sample_files();
  open_data_file();
  FileHeaderImage built;
  write_file_header(1, built);
  EXPECT_EQ(file_entry(1).data_file_slot, 1);
  EXPECT_EQ(file_entry(2).data_file_slot, 2);
  EXPECT_EQ(file_entry(1).header, (DataLocation{1, 1, 2}));

  // The stored block: the image with its field descriptors behind the four index descriptors.
  FileHeaderImage expected = expected_sample_image(1, 2, 1);
  pack_field_descriptors(expected);
  const Block stored = disk(2);
  for (std::size_t i = 0; i < 496; ++i) ASSERT_EQ(stored[i], expected[i]) << "byte " << i;
  // This stretch includes the chain link in bytes 506-509, which stays zero because the header
  // fits into one block.
  for (std::size_t i = 496; i < 510; ++i) EXPECT_EQ(stored[i], 0) << "byte " << i;
  EXPECT_EQ(stored[510], 1);
  EXPECT_EQ(stored[511], 255);
  // Block 0 points at it with the layout byte in the offset field; the directory names both.
  const Block zero = disk(0);
  EXPECT_EQ((std::array<std::uint8_t, 4>{zero[144], zero[145], zero[146], zero[147]}),
            (std::array<std::uint8_t, 4>{2, 0, 1, 2}));
  // Directory entries are 16 bytes long, a length byte followed by the name, so slot 2 begins at
  // byte 16.
  const Block dir = disk(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dir[1]), dir[0]), "CUSTOMER");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dir[17]), dir[16]), "ORDERS");

  FileHeaderImage read;
  read_file_header(1, read);
  EXPECT_EQ(read, expected_sample_image(1, 2, 1));
  // Writing again finds the stored header and stores nothing new.
  const auto before = file_bytes(path_);
  file_entry(1).data_file_slot = 0;
  write_file_header(1, built);
  EXPECT_EQ(file_entry(1).header, (DataLocation{1, 1, 2}));
  EXPECT_EQ(file_bytes(path_), before);
}

// The file has one index and 200 fields, 48 + 8 + 1600 = 1656 bytes, which is enough to need a
// chain of four blocks.
TEST_F(FileHeaderTest, HighByteFirstPointersInTheHeaderBlockAndChain) {
  FileSpec wide{"WIDE", 1, 0, {}, {}};
  for (int j = 0; j < 200; ++j) wide.fields.push_back({12, 0, 1});
  use_formats({wide});
  open_data_file(20, 1);
  FileHeaderImage built;
  write_file_header(1, built);
  EXPECT_EQ(get_be32(built, kFhBlocksOwned), 4u);
  // Blocks 2-5 are chained through bytes 506-509, high byte first.
  for (std::uint32_t k = 2; k <= 5; ++k) {
    const Block b = disk(k);
    EXPECT_EQ(b[510], 1);
    EXPECT_EQ(b[511], 255);
    const std::array<std::uint8_t, 4> link{b[506], b[507], b[508], b[509]};
    // A link has offset 0, so its last two bytes hold just the segment, 1. The pointer to the
    // header in block 0 has offset 1, which adds 128 and gives 0x81.
    const std::array<std::uint8_t, 4> next{0, static_cast<std::uint8_t>(k + 1), 0, 1};
    const std::array<std::uint8_t, 4> none{};
    EXPECT_EQ(link, (k < 5 ? next : none)) << k;
  }
  const Block zero = disk(0);
  // (segment 1, block 2, offset 1): W1 = 1 + (1 × 128).
  EXPECT_EQ((std::array<std::uint8_t, 4>{zero[144], zero[145], zero[146], zero[147]}),
            (std::array<std::uint8_t, 4>{0, 2, 0, 0x81}));
  // The 200 descriptors run over four blocks and come back in image form.
  FileHeaderImage read;
  read_file_header(1, read);
  EXPECT_EQ(read, built);
}

// 30 fields ask for an index, but index 1 leaves room for 24. The total is then 48 + 25 × 8 + 255
// × 8 = 2288 bytes, the full image.
TEST_F(FileHeaderTest, TheLargestHeaderTakesFiveBlocksAndIsCutAt2288Bytes) {
  FileSpec big{"BIG", 1, 0, {}, {}};
  for (int j = 0; j < 255; ++j) big.fields.push_back({12, 0, 1, j < 30});
  use_formats({big});
  open_data_file();
  FileHeaderImage built;
  write_file_header(1, built);
  EXPECT_EQ(built[kFhIndexCount], 25);
  EXPECT_EQ(get_be32(built, kFhBlocksOwned), 5u);
  FileHeaderImage read;
  read_file_header(1, read);
  EXPECT_EQ(read, built);
  // The header lies in blocks 2 to 6, so block 6 starts at byte 4 × 496 = 1984 of the packed
  // header. The last descriptor starts at 2280, which is byte 296 of that block.
  const std::uint8_t last_descriptor_type = disk(6)[2288 - 4 * 496 - 8];
  EXPECT_EQ(last_descriptor_type, 12);
}

TEST_F(FileHeaderTest, ReadingRefusesDamagedHeaders) {
  use_sample_files();
  open_data_file();
  FileHeaderImage built;
  write_file_header(1, built);
  // The blocks must reach the disk first, because the damaged copies are made from what
  // block_on_disk reads there.
  support::flush_all_blocks();
  const Block good = block_on_disk(path_, 2);
  struct Damage {
    const char* what;
    void (*apply)(Block&);
  };
  // Offsets are those of the packed block, where fields start at 80, so 80 + 8 + 5 is the low byte
  // of field 2's offset. In a link, 506 is the low byte of the block number and a 2 in byte 509
  // stands for segment 1.
  const Damage damages[] = {
      {"another slot", [](Block& b) { b[0] = 3; }},
      {"another layout", [](Block& b) { b[1] = 0; }},
      {"not a header block", [](Block& b) { b[511] = 7; }},
      {"another owner", [](Block& b) { b[510] = 9; }},
      {"26 indexes", [](Block& b) { b[4] = 26; }},
      {"chain link past the handed-out blocks", [](Block& b) { b[506] = 19; b[508] = 0; b[509] = 2; }},
      {"chain link to the header block", [](Block& b) { b[506] = 0; b[508] = 0; b[509] = 2; }},
      {"field outside the fixed part", [](Block& b) { b[80 + 8 + 5] = 200; }},
  };
  for (const Damage& d : damages) {
    Block bad = good;
    d.apply(bad);
    // Blocks held in memory are dropped before each damaged block is put on disk; otherwise
    // read_file_header could be served the good copy.
    support::forget_all_blocks();
    put_block_on_disk(path_, 2, bad);
    FileHeaderImage img;
    EXPECT_EQ(fatal_number([&] { read_file_header(1, img); }), 1029) << d.what;
  }
  support::forget_all_blocks();
  put_block_on_disk(path_, 2, good);
  // A location that names a block never handed out.
  file_entry(1).header = DataLocation{1, 1, 15};
  FileHeaderImage img;
  EXPECT_EQ(fatal_number([&] { read_file_header(1, img); }), 1029);
  file_entry(1).header = DataLocation{1, 1, 2};
}

// The stored header still says length 20, 2 decimals and date subtype 1. After the read, the image
// must show the current format's 33, 5 and 0 instead. The order, kinds and indexing of the fields
// stay as they were, so the stored offsets still apply.
TEST_F(FileHeaderTest, ReadingTakesLengthsDecimalsAndDateSubtypesFromTheFormat) {
  use_sample_files();
  open_data_file();
  FileHeaderImage built;
  write_file_header(1, built);
  // The format changes afterwards: longer text, other decimals, Date 1900 in place of 1980.
  FileSpec customer{"CUSTOMER", 1, 0, {}, {}};
  customer.connections[0] = 2;
  customer.fields = {{0, 0, 33, true, 10}, {1, 5, 10, true, 0}, {3, 0, 8}, {2, 0, 1},
                     {14, 0, 0},           {10, 3, 9},          {4, 0, 9}};
  FileSpec orders{"ORDERS", 2, 0, {}, {{0, 0, 10, true, 0}}};
  // Slot and header location are carried across use_formats, so the read below goes to the header
  // already stored under the old format.
  const auto slot1 = file_entry(1).data_file_slot;
  const auto header1 = file_entry(1).header;
  use_formats({customer, orders});
  file_entry(1).data_file_slot = slot1;
  file_entry(1).header = header1;
  FileHeaderImage read;
  read_file_header(1, read);
  EXPECT_EQ(get_be16(read, 248 + 2), 33);
  EXPECT_EQ(read[248 + 8 + 1], 5);
  EXPECT_EQ(read[248 + 16 + 1], 0);
}

// A chained-layout header written by hand: 6 fields, record length 40, one connection
// (index 2 to slot 4) and a field index on field 3 (index 3, key length 6).
Block chained_header(std::uint8_t slot) {
  Block b{};
  b[0] = slot;
  b[1] = 0;
  // Byte order is mixed in this layout: the 16-bit values are low byte first, while the 32-bit
  // counters are high byte first even in a file whose pointers are low byte first.
  put_le16(b, kF0FieldCount, 6);
  put_le16(b, kF0RecordLength, 40);
  put_be32(b, kF0RecordCount, 17);
  put_be32(b, kF0BlocksOwned, 9);
  put_be32(b, kF0LastSequence, 23);
  // A pointer here is the block number low byte first, then the offset, then twice the segment.
  const std::uint8_t roots[][4] = {{3, 0, 0, 2}, {4, 0, 0, 2}, {5, 0, 0, 2}};  // blocks 3-5, segment 1
  for (std::size_t i = 0; i < 3; ++i) std::copy_n(roots[i], 4, b.begin() + 34 + 4 * static_cast<std::ptrdiff_t>(i));
  const std::uint8_t first[4] = {6, 0, 0, 2};
  std::copy_n(first, 4, b.begin() + kF0FirstBlock);
  // The per-index and per-field tables are addressed by the number itself, counted from 1, so
  // index 2 sits at + 2 in a byte table and at + 4 in a table of 16-bit values.
  b[kF0KeyLength + 2] = 4;  // a connection index carries a key length too
  put_le16(b, kF0ConnectedSlot + 4, 4);
  b[kF0KeyLength + 3] = 6;
  // A field index names its field by record offset, not by number. Offset 20 is that of field 3 in
  // the table below, and the reader has to find the field from it.
  put_le16(b, kF0IndexFieldOffset + 6, 20);
  const std::uint16_t offsets[6] = {9, 1, 20, 30, 15, 34};
  // The code for field 4 combines 8 with its 2 decimals; the control block must turn it back into
  // type 1 with subtype 2.
  const std::uint8_t codes[6] = {0, 4, 5, 8 + 2, 2, 6};
  for (int j = 1; j <= 6; ++j) {
    put_le16(b, kF0FieldOffsets + 2 * static_cast<std::size_t>(j), offsets[j - 1]);
    set_chained_field_type_code(b, j, codes[j - 1]);
  }
  b[510] = slot;
  b[511] = 255;
  return b;
}

TEST_F(FileHeaderTest, AChainedHeaderIsReadAndItsCountersWrittenInPlace) {
  FileSpec old{"OLD", 1, 0, {}, {{0, 0, 6}, {4, 0, 4}, {5, 0, 10}, {1, 2, 4}, {2, 0, 1}, {6, 0, 2}}};
  use_formats({old});
  open_data_file();
  // Blocks 2-6 handed out: the header and the roots and chain block it names.
  data_file_header().next_never_used[0] = 7;
  // The file has 20 blocks; with 0 to 6 in use, 13 remain. Both numbers have to agree with the
  // blocks prepared below.
  data_file_header().free_count = 13;
  write_data_file_header();
  for (std::uint32_t k = 3; k <= 6; ++k) {
    Block owned{};
    owned[510] = 1;
    // The last byte tells what a block is for: the roots in blocks 3 to 5 carry their index
    // numbers 1 to 3, and the record block carries 0.
    owned[511] = k == 6 ? 0 : static_cast<std::uint8_t>(k - 2);
    put_block_on_disk(path_, k, owned);
  }
  support::forget_all_blocks();
  put_block_on_disk(path_, 2, chained_header(1));
  file_entry(1).data_file_slot = 1;
  // Layout 0 in the location must match byte 1 of the header block.
  file_entry(1).header = DataLocation{0, 1, 2};

  FileHeaderImage img;
  read_file_header(1, img);
  const Block stored = chained_header(1);
  // A chained header is taken over as it stands, without moving descriptors: its first 472 bytes
  // fill the start of the image and the rest is zero.
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 472, img.begin()));
  EXPECT_TRUE(std::all_of(img.begin() + 472, img.end(), [](std::uint8_t v) { return v == 0; }));

  FileControlBlock& cb = get_file_control_block(1);
  EXPECT_EQ(cb.layout, RecordLayout::chained);
  EXPECT_EQ(cb.index_count, 3);
  EXPECT_EQ(cb.connection_count, 1);
  EXPECT_EQ(cb.capacity, 40u);
  EXPECT_EQ(cb.record_count, 17u);
  EXPECT_EQ(cb.first_record_block, (DataLocation{0, 1, 6}));
  EXPECT_EQ(cb.index(2).field_or_slot, 4);
  EXPECT_EQ(cb.index(2).entry_size, 8);
  EXPECT_EQ(cb.index(3).field_or_slot, 3);
  EXPECT_EQ(cb.index(3).entry_size, 10);
  // The sum of the three entry sizes, 4 + 8 + 10, where the connection and field 3 have keys of 4
  // and 6 bytes.
  EXPECT_EQ(cb.key_area, 22u);
  struct Expect {
    std::uint8_t type, subtype;
    std::uint32_t offset;
    std::uint16_t length;
    std::uint8_t index;
  };
  // Fields are not in offset order, and several lengths come from the gap to the next higher
  // offset. Field 5 starts at 15 and field 3 at 20, so field 5 gets 5 although its format length
  // is 1. Field 6 runs from 34 to the record length of 40.
  const Expect fields[6] = {{0, 0, 9, 6, 0}, {4, 0, 1, 4, 1}, {5, 0, 20, 10, 3},
                            {1, 2, 30, 4, 0}, {2, 0, 15, 5, 0}, {6, 0, 34, 6, 0}};
  for (int j = 1; j <= 6; ++j) {
    const FieldEntry& f = cb.field(j);
    const Expect& x = fields[j - 1];
    EXPECT_EQ(f.type, x.type) << j;
    EXPECT_EQ(f.subtype, x.subtype) << j;
    EXPECT_EQ(f.offset, x.offset) << j;
    EXPECT_EQ(f.length, x.length) << j;
    EXPECT_EQ(f.index, x.index) << j;
  }
  // An empty record of a chained file: the Number field holds the highest key value.
  const std::uint8_t highest[4] = {9, 153, 153, 153};
  EXPECT_TRUE(std::equal(highest, highest + 4, cb.record().begin() + 30));

  // Distinct bytes in the counters make a swapped byte order show. Comparing the whole block
  // afterwards also proves that nothing but the three counters and the deleted list was touched.
  cb.record_count = 0x01020304;
  cb.blocks_owned = 10;
  cb.last_sequence = 0x0A0B0C0D;
  cb.deleted_list = DataLocation{7, 1, 6};
  write_file_header_counters(1);
  Block expected = chained_header(1);
  put_be32(expected, kF0RecordCount, 0x01020304);
  put_be32(expected, kF0BlocksOwned, 10);
  put_be32(expected, kF0LastSequence, 0x0A0B0C0D);
  const std::uint8_t deleted[4] = {6, 0, 7, 2};
  std::copy_n(deleted, 4, expected.begin() + kF0DeletedList);
  EXPECT_EQ(disk(2), expected);
}

// One directory block holds 30 names, so name 31 is the first entry of the next block, reached
// through the pointer at 506. Slot numbers run on across both blocks, and after 60 names another
// one ends in error 1016.
TEST_F(FileHeaderTest, ANameBeyondThirtyGoesIntoASecondDirectoryBlock) {
  use_formats({});
  open_data_file();
  for (int n = 1; n <= 31; ++n) EXPECT_EQ(new_file_slot("FILE" + std::to_string(n)), n);
  const Block first = disk(1);
  const DataLocation second = decode_data_pointer(std::span<const std::uint8_t, 4>(&first[506], 4), PointerLayout::low_byte_first);
  ASSERT_FALSE(second.empty());
  const Block b = disk(second.block);
  EXPECT_EQ(b[510], 255);
  EXPECT_EQ(b[511], 254);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1]), b[0]), "FILE31");
  EXPECT_EQ(find_file_slot("FILE31"), 31);
  EXPECT_EQ(find_file_slot("FILE7"), 7);
  EXPECT_EQ(find_file_slot("NONE"), 0);
  for (int n = 32; n <= 60; ++n) new_file_slot("X" + std::to_string(n));
  EXPECT_EQ(fatal_number([] { new_file_slot("ONE MORE"); }), 1016);
}

TEST_F(FileHeaderTest, DirectoryNamesGoThroughTheCharacterMap) {
  use_formats({});
  open_data_file();
  // Both directions are set, so the map stays a one-to-one exchange of the two characters.
  appfile::CharacterMap map = appfile::identity_char_map();
  map[0x8A] = 0xC4;  // stored 0x8A shows as 0xC4
  map[0xC4] = 0x8A;
  appfile::charmap_state().current_map = map;
  const std::string shown = "\xC4RGER";
  EXPECT_EQ(new_file_slot(shown), 1);
  EXPECT_EQ(disk(1)[1], 0x8A);
  EXPECT_EQ(find_file_slot(shown), 1);
  // With mapping off the name is compared as given. 0xC4 no longer matches the stored 0x8A, so the
  // same name counts as new and takes slot 2 with its bytes unchanged.
  appfile::set_data_mapping_off(true);
  EXPECT_EQ(find_file_slot(shown), 0);
  EXPECT_EQ(new_file_slot(shown), 2);
  EXPECT_EQ(disk(1)[17], 0xC4);
}

// The growth limit equals the present size, so the file cannot grow. The write takes the two free
// blocks, fails on the third with 1009, and must leave the counters as before and no header
// pointer in block 0.
TEST_F(FileHeaderTest, AFullDataFileGivesBackTheHeaderBlocksAlreadyTaken) {
  FileSpec wide{"WIDE", 1, 0, {}, {}};
  for (int j = 0; j < 200; ++j) wide.fields.push_back({12, 0, 1});
  use_formats({wide});
  open_data_file(4);  // two blocks free, four needed
  set_segment_growth_limit(4);
  FileHeaderImage built;
  EXPECT_EQ(fatal_number([&] { write_file_header(1, built); }), 1009);
  EXPECT_EQ(data_file_header().next_never_used[0], 2);
  EXPECT_EQ(data_file_header().free_count, 2);
  EXPECT_TRUE(read_file_header_pointer(1).empty());
}

}  // namespace
}  // namespace z5::datafile::test

namespace z5::datafile::test {
namespace {

// One indexed field and 100 descriptors make 48 + 16 + 800 = 864 bytes, so the header fills blocks
// 2 and 3. The cases then break one property at a time and look for the checker's matching
// message.
TEST_F(FileHeaderTest, TheCheckerFindsDamagedFileHeaders) {
  FileSpec wide{"WIDE", 1, 0, {}, {}};
  for (int j = 0; j < 100; ++j) wide.fields.push_back({12, 0, 1, j == 0});
  use_formats({wide});
  open_data_file();
  // No test code writes the header directly here: taking and releasing the control block is what
  // brings it into the file.
  lock_file_control_block(1, false);
  unlock_file_control_block(1);
  support::flush_all_blocks();
  EXPECT_DATAFILE_VALID(path_);
  const Block second = block_on_disk(path_, 3);
  struct Damage {
    std::size_t block, at;
    std::uint8_t value;
    const char* expect;
  };
  // 200 fields would need 48 + 16 + 1600 = 1664 bytes, four blocks, where the chain has two. Byte
  // 24 + 3 is the low byte of the owned-block count, and 1 is less than the two header blocks
  // alone.
  const Damage damages[] = {
      {3, 511, 7, "trailer"},                 // second chain block of another kind
      {3, 506, 4, "blocks, its counts need"},  // a third block the counts do not need
      {2, 3, 200, "blocks, its counts need"},  // more fields than the chain holds
      {2, 24 + 3, 1, "owns fewer"},
      {2, 48 + 4, 0, "root of index 1"},       // root moved onto the header block itself
  };
  for (const Damage& d : damages) {
    Block b = block_on_disk(path_, d.block);
    const std::uint8_t old = b[d.at];
    b[d.at] = d.value;
    // A link needs more than its block number, so the offset and segment bytes are filled in too,
    // making it a well-formed pointer that is wrong merely in being there.
    if (d.block == 3 && d.at == 506) {
      b[508] = 0;
      b[509] = 2;  // segment 1, block 4: the root of index 1
    }
    put_block_on_disk(path_, d.block, b);
    const auto report = z5::testing::check_datafile(path_);
    EXPECT_NE(report.text().find(d.expect), std::string::npos) << d.expect << "\n" << report.text();
    b[d.at] = old;
    // That case changed three bytes, and putting back b[d.at] undoes one of them, so block 3 is
    // restored whole.
    if (d.block == 3) b = second;
    put_block_on_disk(path_, d.block, b);
  }
  EXPECT_DATAFILE_VALID(path_);
  support::forget_all_blocks();
}

}  // namespace
}  // namespace z5::datafile::test
