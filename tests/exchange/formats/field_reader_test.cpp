// The field and line reader over real import files (and over received DDE blocks, whose NUL
// rule differs): each case is the bytes, the delimiter and every answer the reads give until
// the data end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/working_value.h"
#include "tests/support/temp_dir.h"

using namespace std::string_literals;

namespace z5::exchange {
namespace {

// What one read gave: "V:" and the value, "LINE" (a line end before any character), "END"
// (the data ended), "NUL" (a NUL ended the file's data), "FAIL".
std::string token(int status) {
  // The working value is read only for kReadValue, so text left there by an earlier read can't
  // show up in an answer that carries none.
  switch (status) {
    case kReadValue: return "V:" + calc::working_value().full_text();
    case kReadLineEnded: return "LINE";
    case kReadDataEnded: return "END";
    case kReadNulEnded: return "NUL";
    default: return "FAIL";
  }
}

class FieldReaderTest : public ::testing::Test {
 protected:
  // Transfer buffers and file slots are reached through free functions and outlast the fixture
  // object, so each test gives them back itself. This runs before dir_ is destroyed, so the slot
  // is closed by then.
  void TearDown() override {
    free_all_transfer_buffers();
    support::close_file_slot(support::kInputSlot);
  }

  // Opens `bytes` as the import file.
  TransferStream& open_file(const std::string& bytes) {
    const std::string path = dir_.file("IMPORT.TXT");
    // The unnamed stream is destroyed at the end of this statement, which puts all bytes on disk
    // before the slot opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_TRUE(support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadOnly));
    // Commas are the buffer's format in every case, also for tab or CR cases: the delimiter that
    // splits the fields is the one handed to each read.
    TransferBuffer* buffer = open_transfer_buffer(kEndpointFile, kFormatCommas, kInput);
    EXPECT_NE(buffer, nullptr);
    return buffer->stream;
  }

  TransferStream& open_block(const std::string& bytes) {
    open_transfer_buffer(kEndpointReplyBlock, kFormatCommas, kInput);
    // Four header bytes stand before the data of a received block; the reads return only what
    // follows them.
    std::vector<std::uint8_t> block = {0, 0, 0, 0};
    block.insert(block.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(set_reply_input_block(block));
    return transfer_buffer(kEndpointReplyBlock, kInput)->stream;
  }

  // Reads with `delimiter` until the data end (at most `limit` reads).
  static std::vector<std::string> read_all(TransferStream& stream, char delimiter, int limit = 40) {
    std::vector<std::string> out;
    for (int n = 0; n < limit; ++n) {
      std::uint32_t consumed = 0;
      // Zero asks for a field that ends at its delimiter; any other number asks for that many
      // bytes, as CountedReadsTakeBytesAsTheyAre does. The read writes to it, so it starts at zero
      // again each time.
      std::uint32_t wanted = 0;
      const int status = read_delimited_field(stream, consumed, wanted, static_cast<std::uint8_t>(delimiter), true);
      out.push_back(token(status));
      // A NUL does not stop the loop: the read after it has to answer END, which is why the file
      // cases list "NUL", "END". The limit keeps a stream that never ends from hanging the test.
      if (status == kReadDataEnded || status == kReadFailed) break;
    }
    return out;
  }

  testing::TempDir dir_;
};

using Tokens = std::vector<std::string>;

TEST_F(FieldReaderTest, CaseTable) {
  // With 4095 characters in front, a CR is byte 4096, the last of the first refill, and its LF the
  // first byte of the next one. The pair must still count as one line end.
  const std::string x4095(4095, 'x');
  const std::string y5000(5000, 'y');
  // A value's own line end is left for the next read: "a,b" CR LF gives V:a, V:b, LINE. An empty
  // field gives "V:" before a comma but nothing before a line end, so the line "," is "V:", LINE.
  struct Case {
    const char* what;
    // Bytes with a NUL inside are built with an explicit length, since a plain literal would be
    // cut at the NUL.
    std::string bytes;
    // With CR as the delimiter the line end itself closes the field: no LINE is answered, an empty
    // line is "V:" and commas stay in the value.
    char delimiter;
    Tokens expected;
  } const cases[] = {
      {"CR LF", "a,b\r\nc,d\r\n", ',', {"V:a", "V:b", "LINE", "V:c", "V:d", "LINE", "END"}},
      {"bare LF", "a,b\nc,d\n", ',', {"V:a", "V:b", "LINE", "V:c", "V:d", "LINE", "END"}},
      {"bare CR", "a,b\rc,d\r", ',', {"V:a", "V:b", "LINE", "V:c", "V:d", "LINE", "END"}},
      {"LF CR is two line ends", "a\n\rb\r\n", ',', {"V:a", "LINE", "LINE", "V:b", "LINE", "END"}},
      {"quoted CR LF and LF", "\"x\r\ny\",\"p\nq\"\r\n", ',', {"V:x\r\ny", "V:p\nq", "LINE", "END"}},
      {"doubled quotes", "\"a\"\"b\",\"\"\"\"\r\n", ',', {"V:a\"b", "V:\"", "LINE", "END"}},
      {"quotes inside a bare value are dropped", "ab\"c\"d,e\r\n", ',', {"V:abcd", "V:e", "LINE", "END"}},
      {"delimiter inside quotes", "\"1,5\",2\r\n", ',', {"V:1,5", "V:2", "LINE", "END"}},
      {"no final line end", "a,b\r\nc,d", ',', {"V:a", "V:b", "LINE", "V:c", "V:d", "END"}},
      {"one value, no line end", "only", ',', {"V:only", "END"}},
      {"unterminated quote at the end", "\"abc", ',', {"V:abc", "END"}},
      {"empty fields", "a,,c\r\n,\r\n,,x\r\n", ',',
       {"V:a", "V:", "V:c", "LINE", "V:", "LINE", "V:", "V:", "V:x", "LINE", "END"}},
      {"empty quoted value before the line end", "a,\"\"\r\nb\r\n", ',', {"V:a", "LINE", "V:b", "LINE", "END"}},
      {"empty file", "", ',', {"END"}},
      {"NUL after a value's characters", std::string("a,b\0c,d\r\n", 9), ',', {"V:a", "V:b", "NUL", "END"}},
      {"NUL at a field's start", std::string("a,\0x\r\n", 6), ',', {"V:a", "NUL", "END"}},
      {"Ctrl-Z ends the data", "a,b\x1A" "c,d\r\n", ',', {"V:a", "V:b", "END"}},
      {"Ctrl-Z after a line end", "a\r\n\x1A" "b\r\n", ',', {"V:a", "LINE", "END"}},
      {"tabs", "a\tb,c\r\n", '\t', {"V:a", "V:b,c", "LINE", "END"}},
      {"one field per line", "a\r\n\r\nb,c\nd", '\r', {"V:a", "V:", "V:b,c", "V:d", "END"}},
      {"CR LF split at the 4,096-byte refill", x4095 + "\r\ny\r\n", '\r', {"V:" + x4095, "V:y", "END"}},
      {"CR LF split with commas", x4095 + "\r\nz,w\r\n", ',', {"V:" + x4095, "LINE", "V:z", "V:w", "LINE", "END"}},
      {"a value across the refill", "a," + y5000 + ",b\r\n", ',', {"V:a", "V:" + y5000, "V:b", "LINE", "END"}},
      {"a quoted line end across the refill", "\"" + x4095 + "\r\nq\",r\n", ',',
       {"V:" + x4095 + "\r\nq", "V:r", "LINE", "END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferStream& stream = open_file(c.bytes);
    EXPECT_EQ(read_all(stream, c.delimiter), c.expected);
    // TearDown comes only after the last case, so each case closes the slot before the next one
    // writes the same IMPORT.TXT.
    support::close_file_slot(support::kInputSlot);
  }
}

TEST_F(FieldReaderTest, AFieldKeepsItsFirst32000Characters) {
  TransferStream& stream = open_file(std::string(33000, 'k') + ",z\r\n");
  const Tokens got = read_all(stream, ',');
  // The four answers are the cut value, V:z, LINE and END. The 1000 characters past the limit are
  // read and dropped, so they don't come back as a field of their own.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "V:" + std::string(32000, 'k'));
  EXPECT_EQ(got[1], "V:z");
  // The long value lies in the TextBlock; the short text holds its first 255 characters.
  TransferStream& again = open_file(std::string(300, 'm') + "\r\n");
  std::uint32_t consumed = 0, wanted = 0;
  ASSERT_EQ(read_delimited_field(again, consumed, wanted, ',', true), kReadValue);
  // Zero going in, the field's length coming out: 300, more than the 255 the short text can hold.
  EXPECT_EQ(wanted, 300u);
  EXPECT_TRUE(calc::working_value().is_long_text());
  EXPECT_EQ(support::text_block_text(), std::string(300, 'm'));
}

// A NUL here answers END at once, where a file answers NUL first and END on the next read. The
// bytes behind it are never returned.
TEST_F(FieldReaderTest, ReceivedBlocksEndAtANulAndDropTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    Tokens expected;
  } const cases[] = {
      {"NUL after a value", "a,b\0junk,more\r\n"s, {"V:a", "V:b", "END"}},
      {"NUL after a line end", std::string("a\r\n\0b,c", 7), {"V:a", "LINE", "END"}},
      {"no NUL", "a,b", {"V:a", "V:b", "END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_all(open_block(c.bytes), ','), c.expected);
  }
}

TEST_F(FieldReaderTest, ABlockShorterThanItsHeaderIsRefused) {
  open_transfer_buffer(kEndpointReplyBlock, kFormatCommas, kInput);
  // Three bytes, one fewer than the header takes; the empty block below is refused in the same
  // way.
  const std::vector<std::uint8_t> short_block = {1, 0, 1};
  EXPECT_FALSE(set_reply_input_block(short_block));
  EXPECT_FALSE(set_reply_input_block({}));
}

TEST_F(FieldReaderTest, CountedReadsTakeBytesAsTheyAre) {
  // The first seven bytes hold a CR LF, an opening quote and a NUL, each of which would mean
  // something to a delimited read.
  TransferStream& stream = open_file(std::string("ab\r\n\"c\0", 7) + std::string(5000, 'e'));
  std::uint32_t consumed = 0;
  std::uint32_t wanted = 7;
  // The delimiter 13 has no effect on a counted read: the CR at the third byte comes back as data.
  ASSERT_EQ(read_delimited_field(stream, consumed, wanted, 13, true), kReadValue);
  EXPECT_EQ(wanted, 7u);
  EXPECT_EQ(support::text_block_text(), std::string("ab\r\n\"c\0", 7));
  // These bytes run from offset 7 to 5007, so the count has to be met across the 4,096-byte
  // refill.
  wanted = 5000;
  ASSERT_EQ(read_delimited_field(stream, consumed, wanted, 13, true), kReadValue);
  EXPECT_EQ(support::text_block_text(), std::string(5000, 'e'));
  wanted = 3;  // nothing left: the data ended
  EXPECT_EQ(read_delimited_field(stream, consumed, wanted, 13, true), kReadDataEnded);
}

TEST_F(FieldReaderTest, APeekedLineIsReadAgain) {
  TransferStream& stream = open_file("first\r\nsecond\r\n");
  // The last argument true only peeks: the line is delivered but stays in the stream, so the next
  // read gives "first" again and the one after it "second".
  ASSERT_EQ(read_text_line(stream, 0, true, true), kReadValue);
  EXPECT_EQ(calc::working_value().text, "first");
  ASSERT_EQ(read_text_line(stream, 0, true, false), kReadValue);
  EXPECT_EQ(calc::working_value().text, "first");
  ASSERT_EQ(read_text_line(stream, 0, true, false), kReadValue);
  EXPECT_EQ(calc::working_value().text, "second");
}

TEST(TransferTables, FormatsEndpointsAndClipboardFormats) {
  register_transfer_clipboard_formats();
  EXPECT_EQ(exchange_format_of_clipboard_format(platform::CF_TEXT), kFormatTabs);
  EXPECT_EQ(exchange_format_of_clipboard_format(platform::register_clipboard_format("CSV")), kFormatCommas);
  EXPECT_EQ(exchange_format_of_clipboard_format(platform::register_clipboard_format("zdt")), kFormatZdt);
  // Zero is the answer for no counterpart, in both directions of the lookup.
  EXPECT_EQ(exchange_format_of_clipboard_format(platform::CF_DIB), 0);
  EXPECT_EQ(clipboard_format_of(kFormatOnePerLine), 0);
  // Endpoint numbers that are refused both when asked about for output and when opened for input.
  for (int e : {0, 1, 5, 7, 9}) {
    EXPECT_FALSE(endpoint_valid_for_direction(e, kOutput)) << e;
    EXPECT_EQ(open_transfer_buffer(e, kFormatCommas, kInput), nullptr) << e;
  }
  EXPECT_EQ(open_transfer_buffer(kEndpointFile, 11, kOutput), nullptr);
  EXPECT_EQ(open_transfer_buffer(kEndpointFile, 0, kOutput), nullptr);
  // This test has no fixture and so no TearDown to free the buffers.
  free_all_transfer_buffers();
}

}  // namespace
}  // namespace z5::exchange
