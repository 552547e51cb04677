// The application builder: descriptions turned into application files that the engine opens,
// whose file formats build control blocks, whose procedures read back as the calculations
// written, and the errors of bad descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/datafile/application_files.h"
#include "core/datafile/control_block.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/state.h"
#include "core/support/support_state.h"
#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "builder/app_description.h"
#include "resources/text_names.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/application_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

namespace z5::testing {
namespace {

namespace fs = std::filesystem;

// Numbers in the file have their low byte first: the bytes 0xF4, 1 give 244 + 256 = 500.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened before its shift, because a byte of 128 or more would reach the sign
  // bit of an int.
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Binary mode keeps each byte as it is; text mode on Windows would change line ends, and
// application files are compared byte for byte through this. A file that cannot be opened gives an
// empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One object of a format stream, read by the layout alone.
struct Object {
  std::string name;
  // For a menu line this holds its conditions, such as bit 10 for a disabled line or bit 9 for one
  // that needs a current record.
  std::uint16_t word = 0;
  std::vector<std::uint8_t> length_and_data;  // the data length word and the data
};

// A stream has a header with the start of part 0 at byte 6 and the lengths of four parts from byte
// 8. Part 2 is a table of offsets by object number and part 3 holds the objects. The methods take
// the stream to be whole and do not check ranges.
struct Format {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> stream;
  // Adds up the lengths of the parts before the one wanted. In the ITEMS test below, part 0 is at
  // 48 and the lengths are 20, 18 and 0, so part 1 starts at 68 and parts 2 and 3 both at 86.
  std::uint32_t part_start(int part) const {
    std::uint32_t at = le16(stream, 6);
    for (int p = 0; p < part; ++p) at += le32(stream, 8 + 4 * static_cast<std::size_t>(p));
    return at;
  }
  // Byte 16 is the length of part 2, whose entries take four bytes each: 96 bytes make 24 objects,
  // counting numbers that have no object.
  std::size_t object_count() const { return le32(stream, 16) / 4; }
  std::optional<Object> object(std::size_t n) const {
    const std::uint32_t offset = le32(stream, part_start(2) + 4 * n);
    // Part 3 begins with one byte that belongs to no object, so offset 0 is free to mean that this
    // number is unused.
    if (offset == 0) return std::nullopt;
    std::size_t at = part_start(3) + offset;
    Object o;
    // The name has a length byte before it. Behind the name come the object's word and the data
    // length, each of two bytes.
    o.name.assign(stream.begin() + static_cast<std::ptrdiff_t>(at + 1), stream.begin() + static_cast<std::ptrdiff_t>(at + 1 + stream[at]));
    at += 1 + stream[at];
    o.word = le16(stream, at);
    const std::uint16_t length = le16(stream, at + 2);
    // The copy starts at the length word, so it is two bytes longer than the length says: a length
    // of 7 gives 9 bytes.
    o.length_and_data.assign(stream.begin() + static_cast<std::ptrdiff_t>(at + 2),
                             stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    return o;
  }
};

// Finds the format through the directory that the checker reports and then reads its chain from
// the first block. Empty when no entry has the name, so callers assert the result before using it.
std::optional<Format> format_named(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const AppFileReport report = check_appfile(std::span<const std::uint8_t>(bytes));
  for (const AppFileEntry& e : report.entries) {
    if (e.name == name) return Format{e.kind, read_format_stream(bytes, e.first_block)};
  }
  return std::nullopt;
}

class AppDescriptionTest : public ApplicationTest {
 protected:
  // The lines of procedure n of a menu format, read through the engine's body reader.
  static std::vector<proc::CommandLine> procedure_lines(const Format& f, std::size_t n) {
    const std::optional<Object> o = f.object(n);
    // EXPECT with a return by hand, because ASSERT works only in functions that return void.
    EXPECT_TRUE(o.has_value());
    if (!o) return {};
    // The body begins behind the data length word, so the two bytes of that word are dropped.
    const proc::ProcedureBody body =
        proc::ProcedureBody::from_object_data(std::span<const std::uint8_t>(o->length_and_data).subspan(2));
    EXPECT_TRUE(body.valid());
    std::vector<proc::CommandLine> lines;
    // Offset 0 is the unread byte at the start of the data; the first line is at 1. offset_after
    // steps from line to line up to end_offset.
    for (std::uint16_t at = 1; at < body.end_offset(); at = body.offset_after(at)) {
      const auto line = body.line_at(at);
      if (!line) {
        // An unreadable line ends the walk, as its length cannot be relied on to find the next.
        // The lines read so far are returned, and the callers' size checks then fail as well.
        ADD_FAILURE() << "no line at " << at;
        break;
      }
      lines.push_back(*line);
    }
    return lines;
  }

};

// ---- Byte-exact layouts ----

TEST_F(AppDescriptionTest, FileFormatIsLaidOutByteForByte) {
  // Compares the whole stream, so a change to any byte of a file format shows here, also in fields
  // that no other test reads.
  const std::vector<std::uint8_t> bytes = build_application(
      "file ITEMS 4 \"Stock\"\n"
      "  mode memory-only\n"
      "  field CODE character 6 index key 4 \"Code\"\n"
      "  field PRICE number 9 2\n");
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(bytes));
  const std::optional<Format> f = format_named(bytes, "ITEMS");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 1);
  // The text places follow from the lengths: CODE's name and description take 1 + 4 + 1 + 4 = 10
  // bytes from place 1, so PRICE's begin at 11. PRICE has no description, which leaves the closing
  // 0 of part 1.
  const std::vector<std::uint8_t> expected = {
      // header: level 0, kind 1, one block; part 0 at 48; parts of 20, 18, 0 and 1 bytes
      0, 1, 1, 0, 0, 0, 48, 0, 20, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
      // 24: two fields, mode 2 (memory-only), no connections
      2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // part 0: CODE character 6, indexed, key 4, texts at 1; PRICE number 9.2, texts at 11
      0, 0, 6, 0, 1, 4, 1, 0, 0, 0, 1, 2, 9, 0, 0, 0, 11, 0, 0, 0,
      // part 1: one leading byte, then each field's name and description
      0, 4, 'C', 'O', 'D', 'E', 4, 'C', 'o', 'd', 'e', 5, 'P', 'R', 'I', 'C', 'E', 0,
      // part 3: the leading byte of a format without objects
      0};
  // 24 bytes of header, 24 of settings and parts of 20, 18, 0 and 1 bytes make 87.
  ASSERT_EQ(f->stream.size(), expected.size());
  std::vector<std::uint8_t> got = f->stream;
  // This block number depends on where the format was put in the file, not on its layout, so it is
  // set to the 0 that expected has.
  got[4] = got[5] = 0;  // the chain's last block
  EXPECT_EQ(got, expected);
}

// Covers how menu lines are numbered: the title is object 0, each line or separator takes the next
// number, and a procedure written with a number takes that one.
TEST_F(AppDescriptionTest, MenuLinesAreObjectsWithTheirProcedures) {
  const std::vector<std::uint8_t> bytes = build_application(
      "menu M\n"
      "  title \"T\"\n"
      "    Calculate #1 := 2\n"
      "  separator\n"
      "  line \"&Go\" key Ctrl+G disabled level 2\n"
      "  procedure 23\n"
      "    Quit procedure\n");
  const std::optional<Format> f = format_named(bytes, "M");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 5);
  EXPECT_EQ(le16(f->stream, 6), 24);
  EXPECT_EQ(le32(f->stream, 8), 0u) << "part 0 is empty";
  // The table reaches to the highest number in use, 23, although only four objects exist.
  ASSERT_EQ(f->object_count(), 24u);
  // Procedure 0: the data length word (which ends the lines), then the data: one unread byte, the line
  // Calculate (form 1, a whole calculation) into #1 (file 100, field 1) of the literal "2".
  const std::optional<Object> title = f->object(0);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->name, "T");
  EXPECT_EQ(title->word, 0);
  // The length 7 counts the unread byte, two bytes of command word, two of parameter (0x6401, low
  // byte first), the text length and one character of text.
  EXPECT_EQ(title->length_and_data, (std::vector<std::uint8_t>{7, 0, 0, 0x01, 0x02, 0x01, 0x64, 1, '2'}));
  const std::optional<Object> separator = f->object(1);
  // A separator is a real object with an empty name and no commands, not an unused number; that is
  // why the next line is object 2.
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->name, "");
  EXPECT_EQ(separator->length_and_data, (std::vector<std::uint8_t>{1, 0, 0}));
  const std::optional<Object> go = f->object(2);
  ASSERT_TRUE(go);
  // The key has no place of its own: its letter is added to the line's text behind a backslash.
  EXPECT_EQ(go->name, "&Go\\G");
  EXPECT_EQ(go->word, (1u << 10) | (1u << 2));
  // The numbers between the last line and procedure 23 have offset 0 in the table, which object()
  // gives back as empty.
  for (std::size_t n = 3; n < 23; ++n) EXPECT_FALSE(f->object(n)) << n;
  const std::optional<Object> called = f->object(23);
  ASSERT_TRUE(called);
  // A command without parameter or text still takes its word, a parameter of 0 and a text length
  // of 0, which with the unread byte makes 6.
  EXPECT_EQ(called->length_and_data, (std::vector<std::uint8_t>{6, 0, 0, 41, 0, 0, 0, 0}));
}

// The description gives the first group out of order, with the calculation first, so the test
// fails if lines are stored merely as they were written.
TEST_F(AppDescriptionTest, SearchLinesAreStoredInTheirNormalOrder) {
  const std::vector<std::uint8_t> bytes = build_application(
      "file F 1\n"
      "  field A character 10\n"
      "  field B number 8\n"
      "search S\n"
      "  calculation B > 2\n"
      "  B <= 9\n"
      "  A contains \"x y\"\n"
      "  and\n"
      "  B = 1\n");
  const std::optional<Format> f = format_named(bytes, "S");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 4);
  // Part 0 follows the 24 bytes of header and the two bytes of the line count.
  EXPECT_EQ(le16(f->stream, 6), 26);
  EXPECT_EQ(le16(f->stream, 24), 5);
  struct Line {
    std::uint8_t file, field, mode;
    std::string value;
  };
  // The first group sorted by file, field and mode with the calculation last; the AND line
  // keeps its place.
  const Line expected[] = {{1, 1, 5, "x y"}, {1, 2, 2, "9"}, {0, 0, 8, ""}, {0, 0, 9, ""}, {1, 2, 4, "1"}};
  const std::uint32_t part1 = f->part_start(1);
  // The calculation has file 0 and would come first by file number alone, yet it is expected last
  // in its group. The line behind the AND must not move in front of it either, although its field
  // is the same as that of an earlier line.
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::size_t at = 26 + 8 * i;
    EXPECT_EQ(f->stream[at], expected[i].file);
    EXPECT_EQ(f->stream[at + 1], expected[i].field);
    EXPECT_EQ(f->stream[at + 2], expected[i].mode);
    const std::uint32_t place = le32(f->stream, at + 4);
    // An AND line has no value, and place 0 says so.
    if (expected[i].mode == 9) {
      EXPECT_EQ(place, 0u);
      continue;
    }
    ASSERT_GT(place, 0u);
    // The value lies at its place in part 1, behind a length byte. Since part 1 has a leading
    // byte, a real value is not at place 0.
    const std::string value(f->stream.begin() + part1 + place + 1, f->stream.begin() + part1 + place + 1 + f->stream[part1 + place]);
    // A calculation is stored compiled: a reference takes two bytes, 128 plus the file number and
    // then the field, so B of file 1 is 129, 2. The operator is one token and the literal stays a
    // character.
    if (expected[i].mode == 8) {
      ASSERT_EQ(value.size(), 4u);
      EXPECT_EQ(static_cast<std::uint8_t>(value[0]), 128 + 1) << "a compiled reference to B";
      EXPECT_EQ(value[1], 2);
      EXPECT_EQ(value[2], calc::kTokenGreater);
      EXPECT_EQ(value[3], '2');
    } else {
      EXPECT_EQ(value, expected[i].value);
    }
  }
}

// One procedure holds commands of different shapes, to pin down which argument goes into the
// parameter word and which into the text. The order in the source does not decide it: Request
// field has its field second, yet TOTAL is the parameter.
TEST_F(AppDescriptionTest, ParametersLandWhereTheirCommandsReadThem) {
  const std::vector<std::uint8_t> bytes = build_application(
      "file CUSTOMERS 1\n  field NAME character 20\n  field TOTAL number 9 2\n"
      "menu M\n  title \"t\"\n"
      "    Clear range of fields #1, #5\n"
      "    Redraw numbered fields 3, 7\n"
      "    Define list NAME, TOTAL\n"
      "    Request field Item one, TOTAL\n"
      "    Set timer procedure TIMER/3, 60\n"
      "    Set current list 2\n"
      "    Test for a unique index value NAME\n"
      "    Ok message {1,3} Hi, you\n"
      "    Find NAME\n"
      "    Working message {4} \"  spaced \"\" \"\n"
      "    Set read only files CUSTOMERS,ORDERS\n");
  const std::optional<Format> f = format_named(bytes, "M");
  ASSERT_TRUE(f);
  struct Expected {
    int number;
    // Tells how the text is to be read: 2 goes with a second parameter in binary, 3 with a list of
    // fields, 1 with a calculation and 0 with plain text.
    int form;
    // A field is its file times 256 plus its number, so NAME is 0x0101 and #1 is 0x6401. A plain
    // number n is stored as -(n + 1), so 60 becomes -61; this keeps numbers apart from fields, and
    // 0 free for no parameter.
    std::int16_t parameter;
    // A second number follows the same rule, low byte first: 7 becomes -8, which is 0xFFF8 and so
    // the bytes F8, FF. In a list, each field is a plus sign, 128 plus the file and the field
    // number.
    std::string text;
    // Option o is bit o - 1, so {1,3} gives 0b101 and {4} gives 0b1000. The bits sit above the
    // lowest 11 of the command word.
    unsigned options = 0;
  } const expected[] = {
      {124, 2, 0x6401, {0x05, 0x64}},                     // #1 to #5: the second field in the text
      {221, 2, -4, {static_cast<char>(0xF8), static_cast<char>(0xFF)}},  // numbers as -(n + 1)
      {261, 3, 0, {'+', static_cast<char>(129), 1, ',', '+', static_cast<char>(129), 2}},
      {303, 0, 0x0102, "Item one"},
      {92, 0, -61, "TIMER/3"},
      {260, 0, -3, ""},
      {242, 0, 0x0101, ""},
      {140, 0, 0, "Hi, you", 0b101},
      {62, 1, 0x0101, ""},
      {143, 0, 0, "  spaced \" ", 0b1000},
      {162, 0, 0, "CUSTOMERS,ORDERS"},
  };
  const std::vector<proc::CommandLine> lines = procedure_lines(*f, 0);
  // Text arguments are kept as written: the comma in "Hi, you" splits nothing, quotes save the
  // outer spaces, a doubled quote becomes one, and ORDERS passes although no such file is
  // described.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The trace names the command number, which finds the row of the table faster than an index
    // would.
    SCOPED_TRACE(expected[i].number);
    EXPECT_EQ(lines[i].number(), expected[i].number);
    EXPECT_EQ(lines[i].parameter_form(), expected[i].form);
    EXPECT_EQ(lines[i].parameter, expected[i].parameter);
    EXPECT_EQ(lines[i].text, expected[i].text);
    EXPECT_EQ(lines[i].command_word >> 11, expected[i].options);
  }
}

// ---- The demo through the engine ----

TEST_F(AppDescriptionTest, DemoOpensWithItsStartupMenuAndFileTable) {
  // Builds the demo and opens the result with the engine, so the checks below show that the engine
  // reads what the builder wrote, not only that the layout is right.
  const std::vector<std::uint8_t> bytes = build_and_open(read_text(Z5_DEMO_DESCRIPTION), Z5_DEMO_DESCRIPTION);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(appfile::application_open());
  // The test services write down each call as text; the lines looked for below carry the block
  // that the directory gives for STARTUP.
  const auto& log = z5::testing::test_services().application.calls;
  const AppFileReport report = check_appfile(std::span<const std::uint8_t>(bytes));
  const auto startup = std::find_if(report.entries.begin(), report.entries.end(), [](const AppFileEntry& e) { return e.name == "STARTUP"; });
  ASSERT_NE(startup, report.entries.end());
  // Searched for anywhere in the log, so other calls made while opening do not disturb the test.
  EXPECT_NE(std::find(log.begin(), log.end(), "install_menu 1 " + std::to_string(startup->first_block)), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "push_procedure_level 6000 " + std::to_string(startup->first_block)), log.end());
  EXPECT_EQ(appfile::stamp_modulus(), 1994u);
  // The directory holds a stamp for each format, and the engine's own answer for the same block
  // must agree with it.
  for (const AppFileEntry& e : report.entries) EXPECT_EQ(e.stamp, appfile::format_alteration_stamp(e.first_block)) << e.name;
  // The font tables are there already: opening adds nothing to the file.
  EXPECT_TRUE(std::any_of(report.entries.begin(), report.entries.end(), [](const AppFileEntry& e) { return e.name == "#WFONTS"; }));

  struct File {
    int number;
    const char* name;
    int fields;
    // ORDERS shows the sum: one for the record order, two for its connections to files 1 and 2,
    // and one for an indexed field, 4 in all.
    int indexes;  // the record order, one per connection, one per indexed field
  } const files[] = {{1, "CUSTOMERS", 6, 3}, {2, "PRODUCTS", 5, 2}, {3, "ORDERS", 8, 4}, {4, "LINES", 4, 2}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const datafile::FileEntry& e = datafile::file_entry(f.number);
    EXPECT_EQ(e.name, f.name);
    EXPECT_NE(e.format_block, 0);
    EXPECT_EQ(e.mode, datafile::kModeReadWrite);
    // The block is read between lock and unlock. The checks in between are EXPECT, so a wrong
    // count still reaches the unlock and the next file is tested too.
    datafile::FileControlBlock* cb = datafile::lock_file_control_block(f.number, false);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->field_count, f.fields);
    EXPECT_EQ(cb->index_count, f.indexes);
    datafile::unlock_file_control_block(f.number);
  }
  // The demo's four files are the whole table; a higher number would mean an entry that the
  // description does not have.
  EXPECT_EQ(datafile::highest_file_number(), 4);

  // CUSTOMERS: NAME is a variable-length text with an index of key length 12; BALANCE a
  // number of 8 bytes in the fixed part behind the sequence number.
  datafile::FileControlBlock* cb = datafile::lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  // This list counts from 0 while references count from 1, so NAME, field 2 of file 1, is at(1).
  const datafile::FieldEntry& number = cb->fields.at(0);
  EXPECT_EQ(number.type, 4);
  EXPECT_EQ(number.index, 1);
  const datafile::FieldEntry& name = cb->fields.at(1);
  EXPECT_TRUE(name.variable);
  EXPECT_EQ(name.length, 30);
  // Index 1 is the record order, so a field's own index is 2 or more. It has to be asserted,
  // because 0 for no index would wrap round in the subtraction below.
  ASSERT_GE(name.index, 2);
  // An index entry is the 12 bytes of the key and 4 more.
  EXPECT_EQ(cb->indexes.at(name.index - 1u).entry_size, 12 + 4);
  EXPECT_EQ(cb->fields.at(5).type, 9);
  EXPECT_EQ(cb->fields.at(5).subtype, 2);
  EXPECT_EQ(cb->fields.at(4).index, 0) << "PHONE has no index";
  datafile::unlock_file_control_block(1);

  const datafile::FileFormatInfo orders = datafile::load_file_format_info(3);
  // Connections are listed by file number from the front, and 0 marks the first free place.
  EXPECT_EQ(orders.connections[0], 1);
  EXPECT_EQ(orders.connections[1], 2);
  EXPECT_EQ(orders.connections[2], 0);
  EXPECT_EQ(calc::field_name_of_reference(3, 4), "TOTAL");
  EXPECT_EQ(calc::field_name_of_reference(1, 2), "NAME");

  // The file is closed before it is read, so that anything written on closing is part of the
  // comparison.
  appfile::close_application(false);
  const std::string after = read_text(dir_.file("TEST.DAP"));
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.end()), bytes) << "opening and closing change nothing";
}

TEST_F(AppDescriptionTest, DemoProceduresReadBackAsWritten) {
  const std::vector<std::uint8_t> bytes = build_and_open(read_text(Z5_DEMO_DESCRIPTION), Z5_DEMO_DESCRIPTION);
  const std::optional<Format> startup = format_named(bytes, "STARTUP");
  ASSERT_TRUE(startup);
  // Looks the number up from the command's name in the resource texts, so the tables below can use
  // names. A name that is not found gives 0, which shows as a wrong command number.
  auto number_of = [](const char* name) {
    for (int n = 1; n < 512; ++n) {
      if (support::get_resource_text(proc::kCommandNameBase + n) == name) return n;
    }
    return 0;
  };
  struct Expected {
    const char* command;
    int form;
    const char* parameter;  // field name of the parameter, "" for 0
    const char* text;       // decompiled (form 1) or expanded source (form 0)
    // A bit mask as in the test above: 2 is bit 1 and so means option 2, as for Find first.
    unsigned options = 0;
  };
  auto check = [&](std::size_t procedure, const std::vector<Expected>& expected) {
    SCOPED_TRACE("procedure " + std::to_string(procedure));
    const std::vector<proc::CommandLine> lines = procedure_lines(*startup, procedure);
    // Inside a lambda ASSERT leaves only the lambda, so the procedures after this one are still
    // checked.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(expected[i].command);
      const proc::CommandLine& l = lines[i];
      EXPECT_EQ(l.number(), number_of(expected[i].command));
      EXPECT_EQ(l.parameter_form(), expected[i].form);
      for (int o = 1; o <= 4; ++o) EXPECT_EQ(l.option(o), (expected[i].options & (1u << (o - 1))) != 0) << o;
      // The high byte is the file and the low byte the field: 0x0304 is field 4 of file 3, TOTAL.
      // Both 0 and the negative numbers give an empty name.
      const std::string parameter = l.parameter > 0 ? calc::field_name_of_reference(l.parameter >> 8, l.parameter & 0xFF) : "";
      EXPECT_EQ(parameter, expected[i].parameter);
      const std::string text = expected[i].form == 1 ? calc::decompile_calculation(l.text) : calc::decompile_bracket_text(l.text);
      EXPECT_EQ(text, expected[i].text);
      if (expected[i].form == 1) {
        std::string again;
        // Compiling the result again catches a text that reads well but has lost something, such
        // as brackets that change the order of evaluation.
        ASSERT_EQ(calc::compile_calculation(text, again).error, 0);
        EXPECT_EQ(again, l.text) << "the decompiled text compiles to the stored bytes";
      }
    }
  };
  // The first argument is the object number in the menu: 0 is the procedure of the title, the
  // others belong to the lines in their order.
  check(0, {{"Comment", 0, "", "DEMO.ZD1 is the data file the build makes, empty, beside DEMO.DAP"},
            {"Open data files", 0, "", "DEMO"},
            {"Set main file", 0, "", "ORDERS"}});
  check(5, {{"Set main file", 0, "", "ORDERS"},
            {"Set search name", 0, "", "BIGORDERS"},
            {"Find first", 0, "ORDER_NO", "", 2},
            {"If flag false", 0, "", ""},
            {"Ok message", 0, "", "No order is as large as that."},
            {"End If", 0, "", ""}});
  // The calculation comes back through the compiled form, and the fields in the message's brackets
  // come back as names again.
  check(6, {{"Calculate", 1, "TOTAL", "QUANTITY*PRICE"}, {"Ok message", 0, "", "Order [ORDER_NO] comes to [TOTAL]."}});
  check(7, {{"Calculate", 1, "#1", "BALANCE+TOTAL"},
            {"If calculation", 1, "", "#1>1000"},
            {"Ok message", 0, "", "[NAME] owes more than 1000."},
            {"Else", 0, "", ""},
            {"Calculate", 1, "BALANCE", "#1"},
            {"End If", 0, "", ""}});
  // A text literal comes back with its double quotes, while the window title shows a variable used
  // inside brackets.
  check(8, {{"Calculate", 1, "#S1", "\"Zelpa 5 order entry\""},
            {"Set Zelpa 5 window title", 0, "", "[#S1]"},
            {"Install menu", 0, "", "RECORDS"}});
  check(10, {{"Quit to a Zelpa 5 application", 0, "", "DEMO"}});
  check(11, {{"Set report name", 0, "", "ORDERLIST"}, {"Print report", 0, "", ""}});
  const std::optional<Object> report = startup->object(11);
  ASSERT_TRUE(report);
  // A line without a key has no backslash in its name; the quit line below has one.
  EXPECT_EQ(report->name, "Order &report");
  const std::optional<Object> quit = startup->object(12);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->name, "&Quit\\Q");
  const std::optional<Object> price = startup->object(6);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->word, 1u << 9) << "needs a current record";
}

TEST_F(AppDescriptionTest, ZappWritesTheDemoAndRefusesABadDescription) {
  const fs::path out = dir_.path() / "DEMO.DAP";
  build_application_file(Z5_DEMO_DESCRIPTION, out);
  const std::string written = read_text(out);
  // Built a second time in memory, so the comparison also fails if anything that varies from run
  // to run gets into the file.
  const std::vector<std::uint8_t> expected = build_application(read_text(Z5_DEMO_DESCRIPTION), Z5_DEMO_DESCRIPTION);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), expected) << "the same description gives the same bytes";

  const fs::path bad = dir_.path() / "bad.app";
  // The stream is a temporary and closes at the end of this statement, so the description is
  // complete on disk before it is built.
  std::ofstream(bad) << "menu STARTUP\n  title \"x\"\n    Calculate #1 := (\n";
  EXPECT_THROW(build_application_file(bad, out), DescriptionError);
  // Uses the same output path as the good build: a builder that emptied or began the file before
  // finding the error would fail here.
  EXPECT_EQ(read_text(out), written) << "a failed build leaves the old output";
}

// ---- Errors ----

TEST_F(AppDescriptionTest, BadDescriptionsNameTheirLineAndFault) {
  const std::string files = "file CUSTOMERS 1\n  field NAME character 20\n  field TOTAL number 9 2\n";  // lines 1-3
  struct Case {
    std::string text;
    // The line where the fault is found, counted from 1. For a menu without a title that is the
    // line after the menu statement, and for a second use of a name it is the later one.
    int line;
    std::string message;  // the start of the message
  } const cases[] = {
      {"frobnicate\n", 1, "unknown statement \"frobnicate\""},
      {files + "menu M\n  title \"t\"\n    Calculat #1 := 1\n", 6, "unknown command \"Calculat #1 := 1\""},
      {files + "menu M\n  title \"t\"\n    Calculate #1 := NOSUCH + 1\n", 6,
       support::get_resource_text(z5::texts::kTextFieldNameNotFound) + " at \"NOSUCH\""},
      {files + "menu M\n  title \"t\"\n    Calculate #1 := (1 + 2\n", 6, support::get_resource_text(z5::texts::kTextClosingBracketMissing)},
      {files + "menu M\n  title \"t\"\n    Calculate #1 := 'abc\n", 6, support::get_resource_text(z5::texts::kTextQuoteMissing)},
      {files + "menu M\n  title \"t\"\n    Find first NOSUCH\n", 6, "unknown field name \"NOSUCH\""},
      {files + "menu M\n  title \"t\"\n    Next {3}\n", 6, "\"Next\" has no option 3"},
      {files + "menu M\n  title \"t\"\n    Quit Zelpa 5 now\n", 6, "\"Quit Zelpa 5\" takes no parameters"},
      {files + "menu M\n  title \"t\"\n    Set current list 40000\n", 6, "number must be a number from 0 to 30000"},
      {files + "menu M\n  title \"t\"\n    Ok message [TOTAL +]\n", 6, support::get_resource_text(z5::texts::kTextOperatorInWrongPlace)},
      {files + "menu M\n    Quit procedure\n", 5, "command before the menu's title"},
      {files + "menu M\n  line \"x\"\n", 5, "a menu begins with its title"},
      {files + "menu M\n  title \"t\"\n  line \"x\" key Alt+X\n", 6, "key must be"},
      {files + "menu M\n  title \"" + std::string(80, 'x') + "\"\n", 5, "menu text longer than 79 characters"},
      {"file ABCDEFGHIJKLMNOP\n", 1, "format name longer than 15 characters"},
      {"file F\n  field ABCDEFGHIJKLMNOP character 5\n", 2, "field name longer than 15 characters"},
      {"file F\n  field name character 5\n", 2, "field name must be capitals"},
      {"file F\n  field A text 5\n", 2, "unknown field type \"text\""},
      {"file F\n  field A character\n", 2, "a character field needs a length"},
      {"file F\n  field A number 9 16\n", 2, "decimals must be a number from 0 to 15"},
      {"file F\n  field A character 5\n  field A number\n", 3, "field \"A\" exists already"},
      {"file F\n  connect G\n", 2, "unknown file format \"G\""},
      {"file F 1\nfile G 1\n", 2, "file-format number 1 is used already"},
      {"file F\nmenu F\n", 2, "a format named \"F\" exists already"},
      {"file F \"open\n", 1, "closing \" missing"},
      {"file \xD0\x96\n", 1, "character without a Windows-1252 form"},
      {files + "search S\n  TOTAL > 5\n", 5, "unknown comparison \">\""},
      {files + "search S\n  COUNT >= 5\n", 5, "unknown field name \"COUNT\""},
      {files + "search S\n  calculation TOTAL >\n", 5, support::get_resource_text(z5::texts::kTextOperatorInWrongPlace)},
  };
  // Each case runs even if an earlier one failed, and the trace gives the description that was
  // being built.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // The name given here is not opened as a file; it only has to appear at the start of the
      // error's full text.
      build_application(c.text, "bad.app");
      ADD_FAILURE() << "no error";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // Only as much of the message as the case gives is compared, so details that follow, such as
      // character positions, are left to the next test.
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << e.what();
      // rfind with position 0 looks only at the start: what() must begin with the name and line,
      // such as "bad.app:6: ".
      EXPECT_EQ(std::string(e.what()).rfind("bad.app:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
    }
  }
}

TEST_F(AppDescriptionTest, CompileErrorsGiveTheCharactersTheyCover) {
  try {
    build_application("menu M\n  title \"t\"\n    Calculate #1 := 1 + NOSUCH\n");
    ADD_FAILURE() << "no error";
  } catch (const DescriptionError& e) {
    // Positions count from 1 within the calculation, not within the line: "1 + " takes characters
    // 1 to 4, so the six letters of NOSUCH are 5 to 10.
    EXPECT_NE(e.message().find(" at \"NOSUCH\" (characters 5-10 of \"1 + NOSUCH\")"), std::string::npos) << e.what();
  }
  try {
    build_application("menu M\n  title \"t\"\n    Calculate #1 := (1 +\n");
    ADD_FAILURE() << "no error";
  } catch (const DescriptionError& e) {
    // The text has four characters, so character 5 is the place just behind its end, where
    // something more was expected.
    EXPECT_NE(e.message().find("(at character 5 of \"(1 +\")"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace z5::testing

namespace z5::testing {
namespace {

// Uses a report with one section and one field, in which each setting differs from its default, so
// a value stored in the wrong place shows up.
TEST_F(AppDescriptionTest, ReportFormatIsLaidOutByteForByte) {
  const std::vector<std::uint8_t> bytes = build_application(
      "file CUSTOMERS 1\n  field NAME character 20\n  field TOTAL number 9 2\n"
      "report R \"Sales\"\n"
      "  main CUSTOMERS\n"
      "  margins 500 250 125\n"
      "  repeat 2\n"
      "  sort NAME descending subtotals\n"
      "  section record spacing new-page\n"
      "    row\n"
      "      field TOTAL at 100 900 right total commas\n");
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(bytes));
  const std::optional<Format> f = format_named(bytes, "R");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 3);
  // The whole stream is 180 bytes: 112 up to part 0, three objects of 22 bytes each (66), and one
  // byte each for parts 1 and 3.
  std::vector<std::uint8_t> expected = {
      // header: level 0, kind 3, one block; part 0 at 112; parts of 66, 1, 0 and 1 bytes
      0, 3, 1, 0, 0, 0, 112, 0, 66, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
      // 24: three objects; margins 500, 250, 125; no record spacing; repeat 2; no labels, no
      // export; main file 1; sort field 1 is NAME (1, 1), descending, with subtotals
      3, 0, 0xF4, 1, 0xFA, 0, 125, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1};
  // The bytes listed so far end at 52. The settings take 22 bytes from 24, then nine sort fields
  // of 6 bytes reach from 46 to 100, and the twelve bytes behind them end at 112.
  expected.resize(112, 0);  // sort fields 2-9 and the twelve bytes behind the settings
  // The section marker and the end of the layout are objects of the same size as the field, which
  // makes the count three. The marker is on row 0, the row statement leads to row 1, and the end
  // is on row 2. The width 900 is stored as 0x84, 3, which is 132 + 768.
  const std::vector<std::uint8_t> objects = {
      // 1: the record section's marker on row 0: new page (1) and record spacing (bit 7)
      0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0, 32, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // 2: TOTAL (1, 2) on row 1 at 100, 900 wide, one line, right, font style 1, Totaled and
      // "Shown like 1,234.5"
      100, 0, 1, 0, 0x84, 3, 0xFF, 0xFF, 1, 2, 0, 1, 0, 0, 1, 0, 0x02, 0x02, 0, 0, 0, 0,
      // 3: the end of the layout, on the row after the last
      0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 32, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // part 1 and part 3: their leading bytes
      0, 0};
  expected.insert(expected.end(), objects.begin(), objects.end());
  // A difference in length stops the test here, before the header is indexed and while the sizes
  // are still the clearest message.
  ASSERT_EQ(f->stream.size(), expected.size());
  std::vector<std::uint8_t> got = f->stream;
  // Cleared as in the file-format test, since expected has 0 there whatever block the report ends
  // in.
  got[4] = got[5] = 0;  // the chain's last block
  EXPECT_EQ(got, expected);
}

TEST_F(AppDescriptionTest, BadReportStatementsNameTheirLineAndFault) {
  const std::string files = "file CUSTOMERS 1\n  field NAME character 20\n  field TOTAL number 9 2\n";  // lines 1-3
  struct Case {
    std::string text;
    int line;
    std::string message;
  } const cases[] = {
      {files + "report R\n  field NAME at 0 100\n", 5, "an object needs a row statement before it"},
      {files + "report R\n  section heading\n", 5, "unknown section \"heading\""},
      {files + "report R\n  section subtotal 10\n", 5, "sort field must be a number from 1 to 9"},
      {files + "report R\n  section totals spacing\n", 5, "spacing belongs to the record section"},
      {files + "report R\n  row\n    field NOSUCH at 0 100\n", 6, "unknown field name \"NOSUCH\""},
      {files + "report R\n  row\n    field - at 0 100\n", 6, "a field without a field needs text or find"},
      {files + "report R\n  row\n    field NAME at 0 100 find-index\n", 6, "find-index needs find"},
      {files + "report R\n  row\n    text \"[NAME +]\" at 0 100\n", 6, support::get_resource_text(z5::texts::kTextOperatorInWrongPlace)},
      {files + "report R\n  row\n    line at 0 100\n", 6, "line needs at X WIDTH HEIGHT"},
      {files + "report R\n  row\n    picture at 0 100 10\n", 6, "picture needs the name of the file that holds it, in double quotes"},
      {files + "report R\n  row\n    bitmap \"nosuch.bit\" at 0 100 10\n", 6, "cannot read \"nosuch.bit\""},
      {files + "report R\n  row\n    picture \"x.bmp\" at 0 100\n", 6, "picture needs at X WIDTH HEIGHT"},
      {files + "report R\n  main NOSUCH\n", 5, "unknown file format \"NOSUCH\""},
      {files + "report R\n  sort NOSUCH\n", 5, "unknown field name \"NOSUCH\""},
      {files + "report R\n  sort NAME sideways\n", 5, "unknown word in sort: \"sideways\""},
      {files + "report R\n  frobnicate\n", 5, "unknown statement in a report: \"frobnicate\""},
      {files + "report R\n" + [] {
         std::string rows;
         for (int i = 0; i < 241; ++i) rows += "  row\n";
         return rows;
       }(),
       245, "a report has at most 240 rows"},
  };
  for (const Case& c : cases) {
    // Shortened because the case with 241 rows would otherwise fill the output of a failure.
    SCOPED_TRACE(c.text.substr(0, 200));
    try {
      build_application(c.text, "bad.app");
      ADD_FAILURE() << "no error";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // Compares the start of the message only, so the cases need not spell out the details that
      // follow it.
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

}  // namespace
}  // namespace z5::testing
