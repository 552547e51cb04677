/*
 * Checks the text helpers at their edges: texts loaded by number, the one shared text buffer,
 * strings held to 255 bytes, byte scans, case changes and the length-prefixed stored form. Loading
 * a text, converting a string and inserting at "$" work on the same shared buffer, so each test
 * reads back what the call before it left there. The copy, append, insert and delete operations
 * work on the caller's own string instead. Buffer and loaded limits outlive a call, which makes
 * the order of calls within a test matter.
 */
#include "core/support/texts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace z5::support {
namespace {

class TextsTest : public ::testing::Test {
 protected:
  // Resetting on both sides gives each test an empty buffer and unloaded limits whatever ran
  // before it, and leaves nothing behind for other suites in the same program.
  void SetUp() override { reset_texts_state(); }
  void TearDown() override { reset_texts_state(); }
};

// ---- Resource texts ----

TEST_F(TextsTest, ResourceTextsLoadIntoTheSharedBuffer) {
  EXPECT_EQ(get_resource_text(9), "Zelpa 5");
  EXPECT_EQ(resource_text_buffer(), "Zelpa 5");
  std::string out;
  // The return value is the text's length: 12 + 1 + 6 + 1 + 9 = 29 characters, blanks included.
  EXPECT_EQ(copy_resource_text(1109, out), 29);
  EXPECT_EQ(out, "Insufficient memory available");
  EXPECT_EQ(resource_text_buffer(), "Zelpa 5") << "copy_resource_text must not touch the buffer";
  // A missing text leaves the buffer empty (the fatal path then shows "Error number $").
  EXPECT_EQ(get_resource_text(64999), "");
  // A missing text also empties the caller's string, so the 29 characters from the copy above may
  // not survive in it.
  EXPECT_EQ(copy_resource_text(-5, out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(TextsTest, TextLibraryRangeComesFromRcdata2003) {
  // Before the limits are loaded even the lowest number of the later range is outside. This line
  // depends on the reset in SetUp.
  EXPECT_FALSE(text_in_library_range(2000)) << "empty until loaded";
  ASSERT_EQ(load_resource_limits(), 1);
  EXPECT_FALSE(text_in_library_range(1999));
  // Both ends belong to the range: 2000 and 7999 are in, 1999 and 8000 are out.
  EXPECT_TRUE(text_in_library_range(2000));
  EXPECT_TRUE(text_in_library_range(7999));
  EXPECT_FALSE(text_in_library_range(8000));
  // Texts inside the range load like all others.
  EXPECT_EQ(get_resource_text(9), "Zelpa 5");
}

TEST_F(TextsTest, BufferConversionsCutAtTheirLimits) {
  std::string long_text(300, 'x');
  EXPECT_EQ(string_to_text_buffer(long_text).size(), 255u);
  std::string out;
  text_buffer_to_string(out, 10);
  EXPECT_EQ(out, std::string(10, 'x'));
  // A limit above the buffer's own length adds nothing: the 300 characters were already cut to 255
  // on the way in, so 400 still gives 255.
  text_buffer_to_string(out, 400);
  EXPECT_EQ(out.size(), 255u);
  // The buffer can be copied onto itself.
  string_to_text_buffer("abc");
  string_to_text_buffer(resource_text_buffer());
  EXPECT_EQ(resource_text_buffer(), "abc");
}

TEST_F(TextsTest, InsertAtDollar) {
  // Only the first "$" is replaced, and a buffer without one stays as it is. An empty text takes
  // the "$" out and keeps the blanks on both sides, hence the two spaces in "Remove  here".
  struct Case {
    std::string buffer;
    std::string text;
    std::string expected;
  } cases[] = {
      {"Unable to open $", "A:\\DATA.DAT", "Unable to open A:\\DATA.DAT"},
      {"No parameter here", "x", "No parameter here"},
      {"$ and $", "one", "one and $"},
      {"Remove $ here", "", "Remove  here"},
      {"$", "X", "X"},
  };
  for (const auto& c : cases) {
    string_to_text_buffer(c.buffer);
    insert_at_dollar(c.text);
    EXPECT_EQ(resource_text_buffer(), c.expected) << c.buffer << " / " << c.text;
  }
}

TEST_F(TextsTest, InsertAtDollarStopsWhenBufferAndTextReach256) {
  // n (buffer with its "$") + text length below 256 is replaced; 256 or more changes nothing.
  struct Case {
    std::size_t buffer_length;
    std::size_t text_length;
    bool replaced;
  } cases[] = {{200, 55, true}, {200, 56, false}, {254, 1, true}, {255, 1, false}, {1, 254, true}, {1, 255, false}};
  for (const auto& c : cases) {
    // The "$" counts towards the buffer's length and stands first, so a replaced result is simply
    // the text followed by the rest. With 200 + 55 = 255 the result has 199 + 55 = 254 characters;
    // with 200 + 56 = 256 the "$" stays.
    std::string buffer = "$" + std::string(c.buffer_length - 1, 'b');
    std::string text(c.text_length, 't');
    string_to_text_buffer(buffer);
    insert_at_dollar(text);
    if (c.replaced) {
      EXPECT_EQ(resource_text_buffer(), text + buffer.substr(1)) << c.buffer_length << "+" << c.text_length;
    } else {
      EXPECT_EQ(resource_text_buffer(), buffer) << c.buffer_length << "+" << c.text_length;
    }
  }
  // An empty text always removes the "$", even from a full buffer.
  string_to_text_buffer(std::string(254, 'b') + "$");
  insert_at_dollar("");
  EXPECT_EQ(resource_text_buffer(), std::string(254, 'b'));
}

// ---- Length-prefixed operations ----

TEST_F(TextsTest, CopiesCutAtTheLimit) {
  // The old content shows that a copy replaces the string and does not append to it.
  std::string out = "old";
  string_copy(out, 3, "ABCDEF");
  EXPECT_EQ(out, "ABC");
  far_string_copy(out, 0, "ABCDEF");
  EXPECT_EQ(out, "");
  copy_string_max(out, std::string(300, 'z'), 255);
  EXPECT_EQ(out.size(), 255u);
  out = "self";
  // Source and destination are the same string here, so the copy has to cut it without losing the
  // characters it still reads.
  string_copy(out, 2, out);
  EXPECT_EQ(out, "se");
}

TEST_F(TextsTest, AppendInsertDelete) {
  struct Append {
    std::size_t destination;
    std::size_t source;
    std::size_t result;
  } appends[] = {{250, 10, 255}, {250, 5, 255}, {250, 4, 254}, {255, 1, 255}, {0, 300, 255}};
  // 250 + 10 would be 260 and is cut to 255, while 250 + 4 fits and gives 254. The near and far
  // forms have to agree in every case.
  for (const auto& a : appends) {
    std::string d(a.destination, 'd');
    string_append(d, std::string(a.source, 's'));
    EXPECT_EQ(d.size(), a.result) << a.destination << "+" << a.source;
    std::string f(a.destination, 'd');
    far_string_append(f, std::string(a.source, 's'));
    EXPECT_EQ(f, d);
  }

  struct Insert {
    std::string source, destination;
    int position;
    std::string expected;
  } inserts[] = {
      {"XY", "ABC", 4, "ABCXY"}, {"XY", "ABC", 5, "ABC"}, {"XY", "ABC", 1, "XYABC"},
      {"XY", "ABC", 0, "ABC"},   {"XY", "ABC", 2, "AXYBC"}, {"XY", "", 1, "XY"},
  };
  // Positions count from 1. In "ABC" position 4 is just behind the last character and appends; 0
  // and 5 lie outside and change nothing.
  for (const auto& i : inserts) {
    std::string d = i.destination;
    string_insert(i.source, d, i.position);
    EXPECT_EQ(d, i.expected) << i.source << " at " << i.position;
  }
  // With 254 characters present there is room for one more, so only the "X" of "XYZ" goes in and
  // the old text keeps its tail.
  std::string nearly_full(254, 'a');
  string_insert("XYZ", nearly_full, 1);
  EXPECT_EQ(nearly_full, "X" + std::string(254, 'a')) << "the inserted part is cut to keep 255";

  struct Delete {
    std::string text;
    int position, count;
    std::string expected;
  } deletes[] = {
      {"ABCDE", 3, 10, "AB"}, {"ABCDE", 1, 1, "BCDE"}, {"ABCDE", 5, 1, "ABCD"},
      {"ABCDE", 6, 1, "ABCDE"}, {"ABCDE", 0, 2, "ABCDE"}, {"ABCDE", 2, 0, "ABCDE"},
  };
  // A count that runs past the end deletes to the end: from position 3 of "ABCDE", 10 characters
  // leave "AB". A position outside the text or a count of 0 deletes nothing.
  for (const auto& d : deletes) {
    std::string t = d.text;
    string_delete(t, d.position, d.count);
    EXPECT_EQ(t, d.expected) << d.position << "," << d.count;
  }
}

TEST_F(TextsTest, PosAndCompare) {
  struct Pos {
    std::string pattern, text;
    int expected;
  } positions[] = {
      {"CD", "ABCDCD", 3}, {"DX", "ABCDCD", 0}, {"", "ABCDCD", 0}, {"A", "A", 1}, {"CDC", "ABCDCD", 3},
      {"DCD", "ABCDCD", 4}, {"CDCDX", "ABCDCD", 0}, {"AB", "", 0}, {"CC", "CCC", 1}, {"DD", "ABCDCD", 0},
  };
  // Results count from 1, which leaves 0 free for "not found"; an empty pattern also gives 0.
  // "CDCDX" agrees with the text up to its last character and must still fail.
  for (const auto& p : positions)
    EXPECT_EQ(string_pos(p.pattern, p.text), p.expected) << p.pattern << " in " << p.text;

  struct Compare {
    std::string a, b;
    int sign;
  } compares[] = {
      {"AB", "ABC", -1}, {"ABC", "ABD", -1}, {"ABC", "ABC", 0}, {"", "", 0}, {"", "A", -1},
      {"\xC8", "A", 1},  // byte 200 after byte 65: unsigned
      {"B", "AZZ", 1},
  };
  for (const auto& c : compares) {
    // Only the sign is compared, so the function may return any size of number. Swapping the
    // arguments has to turn the sign round.
    int r = compare_strings(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    int back = compare_strings(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

// ---- Byte scans ----

TEST_F(TextsTest, ScanBytesForwardAndBackward) {
  const std::array<std::uint8_t, 8> bytes = {' ', ' ', ' ', 'A', 'B', ' ', ' ', 0};
  // Mode 0 passes over bytes equal to the given one, mode 1 over bytes that differ from it. The
  // result is the signed distance covered.
  struct Case {
    int mode;
    std::int32_t count;
    std::uint8_t byte;
    int from;  // index of the address
    std::int32_t expected;
  } cases[] = {
      {0, 8, ' ', 0, 3},     // spaces from the start
      {0, 2, ' ', 0, 2},     // stops at the count
      {1, 8, 'B', 0, 4},     // bytes before the B
      {1, 8, 0, 0, 7},       // a NUL-terminated length
      {0, -8, ' ', 7, -2},   // backward: two spaces before the NUL
      {1, -5, 'A', 7, -3},   // backward up to the A
      {0, -1, ' ', 1, -1},
      {0, 0, ' ', 0, 0},
  };
  // A negative count scans backward, beginning with the byte before the address: from index 7 it
  // passes the spaces at 6 and 5, stops at the B and gives -2.
  for (const auto& c : cases)
    EXPECT_EQ(scan_bytes(c.mode, c.count, c.byte, bytes.data() + c.from), c.expected)
        << "mode " << c.mode << " count " << c.count << " from " << c.from;
}

TEST_F(TextsTest, FindByteGivesZeroForFirstByteAndForAbsentByte) {
  const std::string text = "HELLO";
  auto p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(find_byte(1, 5, 'L', p), 2);
  EXPECT_EQ(find_byte(1, 5, 'H', p), 0) << "first byte";
  EXPECT_EQ(find_byte(1, 5, 'Z', p), 0) << "absent: the same 0";
  EXPECT_EQ(find_byte(0, 5, 'H', p), 1);
  // Mode 0 looks for the first byte that differs. With a count of 1 it sees only the "H", so
  // reaching the count gives 0 as well.
  EXPECT_EQ(find_byte(0, 1, 'H', p), 0) << "ran to the count";
}

// ---- Case ----

TEST_F(TextsTest, CaseFollowsWindows1252NotTheCLocale) {
  struct Case {
    std::uint8_t lower, upper;
  } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {'i', 'I'}, {0xE9, 0xC9}, {0xFF, 0x9F}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0xE0, 0xC0}};
  // Subtracting 0x20 is not enough for all pairs: 0xFF would become 0xDF, which is another letter,
  // where 0x9F is expected.
  for (const auto& p : pairs) {
    EXPECT_EQ(char_upper(p.lower), p.upper) << int(p.lower);
    EXPECT_EQ(char_lower(p.upper), p.lower) << int(p.upper);
  }
  // These bytes have no upper-case partner in the code page and must come back unchanged.
  for (std::uint8_t unchanged : {std::uint8_t{0xDF}, std::uint8_t{0xB5}, std::uint8_t{'1'}, std::uint8_t{0xD7}}) {
    EXPECT_EQ(char_upper(unchanged), unchanged) << int(unchanged);
  }
  std::string text = "abc\xE9\xDF\xFFz1";
  string_upper(text);
  EXPECT_EQ(text, "ABC\xC9\xDF\x9FZ1");
}

// ---- Stored form ----

TEST_F(TextsTest, StoredTextsNeverReadOrWritePastTheirStore) {
  // The first byte is the length, so the "D" behind the three counted characters is not part of
  // the text.
  const std::vector<std::uint8_t> stored = {3, 'A', 'B', 'C', 'D'};
  EXPECT_EQ(read_stored_text(stored), "ABC");
  // The length byte claims 200 but two bytes follow, so the read ends with the store.
  const std::vector<std::uint8_t> damaged = {200, 'A', 'B'};
  EXPECT_EQ(read_stored_text(damaged), "AB");
  EXPECT_EQ(read_stored_text({}), "");

  std::array<std::uint8_t, 4> out{};
  write_stored_text(out, "HELLO");
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{3, 'H', 'E', 'L'}));
  // The filler shows where writing stops: one length byte and 255 characters fill indexes 0 to
  // 255, and index 256 must keep 0xEE.
  std::vector<std::uint8_t> big(300, 0xEE);
  write_stored_text(big, std::string(280, 'q'));
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(big[255], 'q');
  EXPECT_EQ(big[256], 0xEE);
}

}  // namespace
}  // namespace z5::support
