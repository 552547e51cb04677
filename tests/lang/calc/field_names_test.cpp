/*
 * Checks how field names, file/field references and compiled name lists convert into one another,
 * for special variables such as "#5D2" and for fields of file formats. A name resolves to a
 * reference, the reference gives back a name and a descriptor, and the list functions apply the
 * same lookups to comma-separated text, rewriting it in place. Results depend on state kept
 * between calls: the file of the last hit steers later searches, a number variable remembers its
 * decimals, and the working value receives the error range of a failed list. The order of calls
 * inside a test therefore matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/calc/field_names.h"
#include "lang/calc/field_ref.h"
#include "resources/text_names.h"
#include "tests/lang/calc/values_fixture.h"

namespace z5::calc::test {
namespace {

// ---- FieldRef and FieldDescriptor forms ----

TEST(FieldRefForms, ThreeEncodings) {
  struct Row {
    FieldRef ref;
    std::uint32_t memory;
    std::uint16_t command;
    std::array<std::uint8_t, 2> compiled;
  };
  // For {103, 5} the memory form puts 103 in the high 16 bits and 5 in the low 16. The command
  // word gives each one byte, 0x6705. The compiled form adds 128 to the file, 103 + 128 = 231,
  // which marks the lead byte.
  const Row rows[] = {
      {{3, 7}, 0x00030007u, 0x0307, {131, 7}},
      {{99, 255}, 0x006300FFu, 0x63FF, {227, 255}},
      {{100, 240}, 0x006400F0u, 0x64F0, {228, 240}},
      {{103, 5}, 0x00670005u, 0x6705, {231, 5}},
      {{124, 60}, 0x007C003Cu, 0x7C3C, {252, 60}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.memory);
    EXPECT_EQ(r.ref.to_memory(), r.memory);
    EXPECT_EQ(FieldRef::from_memory(r.memory), r.ref);
    EXPECT_EQ(r.ref.to_command_word(), r.command);
    EXPECT_EQ(FieldRef::from_command_word(r.command), r.ref);
    EXPECT_EQ(r.ref.to_compiled(), r.compiled);
    EXPECT_TRUE(FieldRef::is_compiled_lead(r.compiled[0]));
    EXPECT_EQ(FieldRef::from_compiled(r.compiled[0], r.compiled[1]), r.ref);
  }
}

TEST(FieldRefForms, DescriptorBytesAreLowByteFirst) {
  // The 32-bit name reference fills the last four bytes: 78 56 34 12 reads as 0x12345678.
  const std::uint8_t bytes[10] = {1, 2, 0x34, 0x12, 0x01, 0x20, 0x78, 0x56, 0x34, 0x12};
  const FieldDescriptor d = FieldDescriptor::from_bytes(bytes);
  EXPECT_EQ(d.type, 1);
  EXPECT_EQ(d.decimals, 2);
  EXPECT_EQ(d.length, 0x1234);
  EXPECT_EQ(d.word, 0x2001);
  EXPECT_EQ(d.name_reference, 0x12345678);
  const auto back = d.to_bytes();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes));
  const FieldDescriptor missing = FieldDescriptor::missing();
  // A missing descriptor is not all zeros: its length is 11.
  EXPECT_EQ(missing, (FieldDescriptor{0, 0, 11, 0, 0}));
}

// ---- Variable names ----

class VariableNames : public ValuesTest {};

TEST_F(VariableNames, NamesToReferencesAndBack) {
  struct Row {
    const char* name;
    int file;
    int field;        // 0: not found
    bool canonical;   // the reference's own name is this one
  };
  // For number variables the file carries the decimals: plain "#5" is file 100, "#5Dn" is 101 + n
  // up to n = 15 (so "#5D12" gives 113), and "#5F" is 124. Variable numbers run from 1 to 60. The
  // other names all belong to file 100 and differ only in the field.
  const Row rows[] = {
      {"#5", 100, 5, true},        {"#5D2", 103, 5, true},     {"#5D12", 113, 5, true},
      {"#5F", 124, 5, true},       {"#60", 100, 60, true},     {"#12D3", 104, 12, true},
      {"#5D0", 101, 5, true},      {"#7D15", 116, 7, true},    {"#5D", 0, 0, false},
      {"#5D16", 0, 0, false},      {"#61", 0, 0, false},       {"#0", 0, 0, false},
      {"#5DX", 0, 0, false},       {"#5G", 0, 0, false},       {"#123", 0, 0, false},
      {"#P", 100, 61, true},       {"#R", 100, 62, true},      {"#D", 100, 63, true},
      {"#S", 100, 64, false},      {"#S1", 100, 64, true},     {"#S5", 100, 68, true},
      {"#S6", 0, 0, false},        {"#s1", 0, 0, false},       {"#T", 100, 100, true},
      {"#F", 100, 101, true},      {"#L", 100, 102, true},     {"#E", 0, 0, false},
      {"#BEFORE", 100, 69, true},  {"#BEFORE1", 100, 70, true}, {"#BEFORE2", 100, 71, true},
      {"#AFTER", 100, 72, true},   {"#CLICK", 100, 73, true},  {"#DCLICK", 100, 74, true},
      {"#TAB", 100, 75, true},     {"#STAB", 100, 76, true},   {"#OK", 100, 77, true},
      {"#CANCEL", 100, 78, true},  {"#CLOSE", 100, 79, true},  {"#WCLICK", 100, 80, true},
      {"#EDATA", 100, 81, true},   {"#TOTOP", 100, 82, true},  {"#LM", 100, 103, true},
      {"#LN", 100, 104, true},     {"#EM", 100, 105, true},    {"#ER", 100, 106, true},
      {"#EF", 100, 107, true},     {"#EN", 100, 108, true},    {"#FD", 100, 109, true},
      {"#FT", 100, 110, true},     {"#MU", 100, 111, true},    {"#UL", 100, 112, true},
      {"#PI", 100, 113, true},     {"#FDP", 100, 114, true},   {"#RAD", 100, 115, true},
      {"#RATE", 100, 116, true},   {"#CLIST", 100, 117, true}, {"#CT", 100, 118, true},
      {"#TOP", 100, 119, true},    {"#???", 100, 240, true},
      // Any tail of a list entry finds that entry.
      {"#TE", 100, 116, false},    {"#AB", 100, 75, false},    {"#ST", 100, 117, false},
      // A bare "#" names nothing.
      {"#", 0, 0, false},          {"#XYZ", 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const NameResolution got = resolve_field_name(r.name);
    EXPECT_EQ(got.error, r.field == 0 ? z5::texts::kTextFieldNameNotFound : 0);
    EXPECT_EQ(got.file, r.file);
    EXPECT_EQ(got.field, r.field);
    // Aliases resolve but are not given back: "#S" leads to field 64, whose own name is "#S1".
    if (r.canonical) {
      EXPECT_EQ(field_name_of_reference(r.file, r.field, 15), r.name);
    }
  }
}

TEST_F(VariableNames, NamesOfOtherCodesAndCuts) {
  EXPECT_EQ(field_name_of_reference(100, 90, 15), "#??");
  EXPECT_EQ(field_name_of_reference(100, 0, 15), "");
  // The last argument limits the length of the name. "#BEFORE1" cut to 4 characters gives "#BEF",
  // and "#12F" cut to 2 gives "#1", which reads like another variable.
  EXPECT_EQ(field_name_of_reference(100, 70, 4), "#BEF");
  EXPECT_EQ(field_name_of_reference(124, 12, 2), "#1");
}

TEST_F(VariableNames, DescriptorsOfVariables) {
  struct Row {
    int field;
    FieldDescriptor expected;
  };
  // Code 90 has no name of its own, yet it is described as a number and not as missing.
  const Row rows[] = {
      {5, {1, 0, 11, 0, 0}},    {61, {1, 0, 11, 0, 0}},   {63, {7, 0, 9, 0, 0}},
      {64, {0, 0, 11, 0, 0}},   {68, {0, 0, 11, 0, 0}},   {75, {1, 0, 11, 0, 0}},
      {100, {6, 0, 5, 0, 0}},   {101, {1, 0, 11, 0, 0}},  {108, {0, 0, 15, 0, 0}},
      {109, {0, 0, 15, 0, 0}},  {110, {0, 0, 15, 0, 0}},  {113, {1, 15, 11, 0, 0}},
      {115, {2, 0, 11, 0, 0}},  {116, {1, 15, 11, 0, 0}}, {119, {0, 0, 15, 0, 0}},
      {240, {0, 0, 11, 0, 0}},  {90, {1, 0, 11, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    EXPECT_EQ(get_field_descriptor(100, r.field), r.expected);
  }
  EXPECT_EQ(get_field_descriptor(0, 5), FieldDescriptor::missing());
  EXPECT_EQ(get_field_descriptor(100, 0), FieldDescriptor::missing());
}

TEST_F(VariableNames, DecimalsAreRememberedFromTheLastAddressing) {
  EXPECT_EQ(get_field_descriptor(100, 5).decimals, 0);
  // Only describing #5D2 is enough.
  EXPECT_EQ(describe_special_variable(103, 5, 15).descriptor.decimals, 2);
  // The reference says file 100, but the 2 decimals come from the earlier use of #5D2. The memory
  // is kept per variable, so #6 still has 0.
  EXPECT_EQ(get_field_descriptor(100, 5).decimals, 2);
  EXPECT_EQ(get_field_descriptor(100, 6).decimals, 0);
  field_value(kDescribeOnly, 124, 5);
  EXPECT_EQ(get_field_descriptor(100, 5).decimals, 24);
  EXPECT_EQ(number_variable_decimals(5), 24);
}

// ---- Field names of file formats ----

class FieldNames : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    // File 1 and file 3 both have a NAME field, and number 2 stays unused, so a search has to
    // choose between files and step over a gap. Field 3 of PEOPLE has no name, and the name of
    // field 4 has the full 15 characters.
    use_formats({
        {"PEOPLE", 1, datafile::kModeMemoryOnly,
         {{0, 0, 20, "NAME"}, {0, 0, 30, "CITY"}, {1, 2, 11, ""}, {9, 3, 8, "ABCDEFGHIJKLMNO"}}},
        {"CODES", 3, datafile::kModeMemoryOnly, {{4, 0, 4, "CODE"}, {0, 0, 15, "NAME"}, {0, 0, 8, "FIRST_NAME"}}},
    });
  }
};

TEST_F(FieldNames, SearchStartsAtTheLastHitFileAndWraps) {
  EXPECT_EQ(resolve_field_name("NAME").ref(), (FieldRef{1, 1}));
  EXPECT_EQ(last_hit_file(), 1);
  EXPECT_EQ(resolve_field_name("CODE").ref(), (FieldRef{3, 1}));
  EXPECT_EQ(last_hit_file(), 3);
  // The same name now resolves to the file found last.
  EXPECT_EQ(resolve_field_name("NAME").ref(), (FieldRef{3, 2}));
  // From file 3 the search wraps round to file 1 (file 2 has no format).
  EXPECT_EQ(resolve_field_name("CITY").ref(), (FieldRef{1, 2}));
  // CITY moved the last hit back to file 1, so NAME changes its meaning once more.
  EXPECT_EQ(resolve_field_name("NAME").ref(), (FieldRef{1, 1}));
}

TEST_F(FieldNames, ExactComparisonBlanksAndMisses) {
  // A blank in the searched name matches the underscore of FIRST_NAME. Case and length must agree:
  // "city" and the shortened "NAM" both miss.
  EXPECT_EQ(resolve_field_name("FIRST NAME").ref(), (FieldRef{3, 3}));
  EXPECT_EQ(resolve_field_name("city").error, z5::texts::kTextFieldNameNotFound);
  const NameResolution miss = resolve_field_name("NAM");
  EXPECT_EQ(miss.error, z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(miss.ref(), (FieldRef{0, 0}));
  // A miss leaves the last-hit file alone.
  EXPECT_EQ(last_hit_file(), 3);
}

TEST_F(FieldNames, ReferencesToNames) {
  EXPECT_EQ(field_name_of_reference(1, 2), "CITY");
  EXPECT_EQ(field_name_of_reference(1, 3), "#???");  // unnamed
  EXPECT_EQ(field_name_of_reference(1, 9), "#???");  // beyond the fields
  EXPECT_EQ(field_name_of_reference(2, 1), "#???");  // no format
  EXPECT_EQ(field_name_of_reference(1, 0), "");
  EXPECT_EQ(field_name_of_reference(3, 3, 5), "FIRST");
  EXPECT_EQ(field_name_of_reference(1, 4), "ABCDEFGHIJKLMNO");
  // Every named field resolves back to itself.
  for (const FieldRef ref : {FieldRef{1, 2}, FieldRef{1, 4}, FieldRef{3, 1}, FieldRef{3, 3}}) {
    // NAME is not among these references because its result depends on the last-hit file.
    EXPECT_EQ(resolve_field_name(field_name_of_reference(ref)).ref(), ref);
  }
}

TEST_F(FieldNames, DescriptorsAreTheFormatEntries) {
  const FieldDescriptor city = get_field_descriptor(1, 2);
  EXPECT_EQ(city.type, 0);
  EXPECT_EQ(city.length, 30);
  EXPECT_GT(city.name_reference, 0);
  const FieldDescriptor real = get_field_descriptor(1, 4);
  EXPECT_EQ(real.type, 9);
  EXPECT_EQ(real.decimals, 3);
  EXPECT_EQ(real.length, 8);
  EXPECT_EQ(get_field_descriptor(1, 3), FieldDescriptor::missing());  // unnamed
  EXPECT_EQ(get_field_descriptor(1, 5), FieldDescriptor::missing());
  EXPECT_EQ(get_field_descriptor(2, 1), FieldDescriptor::missing());
}

// ---- Compiled field-name lists ----

std::string items(std::initializer_list<FieldRef> refs) {
  // Each compiled item takes three bytes: a plus sign, the file + 128 and the field. Commas stand
  // only between items.
  std::string s;
  for (const FieldRef r : refs) {
    if (!s.empty()) s += ',';
    const auto c = r.to_compiled();
    s += '+';
    s += static_cast<char>(c[0]);
    s += static_cast<char>(c[1]);
  }
  return s;
}

TEST_F(FieldNames, ListRoundTrip) {
  // Lower-case names compile here although resolve_field_name("city") misses, so the list
  // conversion raises the case before the lookup.
  std::string text = "city,#5d2,CODE,#44,first name";
  EXPECT_EQ(compile_field_name_list(text), 0);
  // #44 puts a comma byte in the field place.
  EXPECT_EQ(text, items({{1, 2}, {103, 5}, {3, 1}, {100, 44}, {3, 3}}));
  // Items start every 4 bytes, so the fourth is at 12: '+', 100 + 128 = 0xE4, then field 44, which
  // is the comma character. Splitting the compiled text at commas would break this item, so a
  // reader must step over the two bytes after the plus sign.
  EXPECT_EQ(text.substr(12, 3), "+\xE4,");
  EXPECT_EQ(decompile_field_name_list(text), 0);
  EXPECT_EQ(text, "CITY,#5D2,CODE,#44,FIRST_NAME");
}

TEST_F(FieldNames, ListErrorsAndRanges) {
  struct Row {
    const char* text;
    int error;
    CharacterRange range;
  };
  // A range starts at the zero-based index of the name and ends one past the comma or text end
  // that closes it. "#21" starts at 71 and the text ends at 74, giving {71, 75}. The limits are 15
  // characters for a name and 20 names for a list.
  const Row rows[] = {
      {"CITY,,CODE", z5::texts::kTextCommaInWrongPlace, {5, 6}},
      {"CITY,", z5::texts::kTextCommaInWrongPlace, {5, 6}},
      {"CITY,ABCDEFGHIJKLMNOP", z5::texts::kTextNameTooLong, {5, 22}},
      {"#1,#2,#3,#4,#5,#6,#7,#8,#9,#10,#11,#12,#13,#14,#15,#16,#17,#18,#19,#20,#21", z5::texts::kTextTooManyNames, {71, 75}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string text = r.text;
    working_value().error_range = {};
    EXPECT_EQ(convert_field_name_list(text, false), r.error);
    EXPECT_EQ(working_value().error_range, r.range);
    EXPECT_EQ(text, r.text) << "a failed compilation leaves the text";
  }
}

TEST_F(FieldNames, UnknownNamesBecomeUnknownVariable) {
  std::string text = "CITY,NOPE,ZIP,CODE";
  // Unlike the other errors, an unknown name does not stop the compilation. The text is still
  // replaced, each unknown name becomes {100, 240}, and the error and range report the first one.
  EXPECT_EQ(convert_field_name_list(text, false), z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(working_value().error_range, (CharacterRange{5, 10}));  // the first unknown name
  EXPECT_EQ(text, items({{1, 2}, {100, 240}, {100, 240}, {3, 1}}));
  EXPECT_EQ(convert_field_name_list(text, true), 0);
  EXPECT_EQ(text, "CITY,#???,#???,CODE");
}

TEST_F(FieldNames, DecompiledListStopsAt240Characters) {
  const FieldRef lng{1, 4};  // a 15-character name
  std::string text;
  for (int i = 0; i < 13; ++i) text += (text.empty() ? "" : ",") + items({lng});
  // Thirteen long names with their commas take 13 × 15 + 12 = 207 characters. ",#12D3" makes 213
  // and one more long name 229. The next would reach 245 and is left out, while the shorter
  // ",#5D2" and ",#1" still fit, ending at 237.
  text += "," + items({{104, 12}, lng, lng, {103, 5}, {100, 1}});
  EXPECT_EQ(decompile_field_name_list(text), 0);
  std::string expected;
  for (int i = 0; i < 13; ++i) expected += (expected.empty() ? "" : ",") + std::string("ABCDEFGHIJKLMNO");
  expected += ",#12D3,ABCDEFGHIJKLMNO,#5D2,#1";  // the second long name would pass 240
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), 237u);
}

TEST_F(FieldNames, PlainItemsStandAsTheyAre) {
  std::string text = "ABCDEFGHIJ," + items({{1, 2}});
  EXPECT_EQ(decompile_field_name_list(text), 0);
  // An item without a leading plus sign is kept as text, cut to its first 7 characters.
  EXPECT_EQ(text, "ABCDEFG,CITY");
}

}  // namespace
}  // namespace z5::calc::test
