// Command lines, bodies, the dispatch table and the readers every handler uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/texts.h"
#include "tests/lang/proc/proc_fixture.h"

namespace z5::proc::test {
namespace {

using CommandLineTest = ProcTest;

// The command word packs three things. Command 184 is 0xB8 in the low nine bits, options 2 and 4
// are bits 10 and 12 (0x1400), and parameter form 2 starts at bit 13 (0x4000), which together make
// 0x54B8. A stored line is that word, the parameter as a signed word, one byte of text length and
// then the text. Words go low byte first, so -3 is stored as FD FF.
TEST(CommandLineForm, WordFieldsAndStoredLinesRoundTrip) {
  const CommandLine line = cmd(184, "ABC", -3, 0b1010, 2);
  EXPECT_EQ(line.number(), 184);
  EXPECT_EQ(line.parameter_form(), 2);
  EXPECT_FALSE(line.option(1));
  EXPECT_TRUE(line.option(2));
  EXPECT_FALSE(line.option(3));
  EXPECT_TRUE(line.option(4));
  // Options are numbered 1 to 4. A number just outside that range answers false and does not read
  // a neighbouring bit of the word.
  EXPECT_FALSE(line.option(0));
  EXPECT_FALSE(line.option(5));
  const std::vector<std::uint8_t> b = command_line_bytes(line);
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0xB8, 0x54, 0xFD, 0xFF, 3, 'A', 'B', 'C'}));
  const auto back = read_command_line(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command_word, line.command_word);
  EXPECT_EQ(back->parameter, -3);
  EXPECT_EQ(back->text, "ABC");
}

TEST(CommandLineForm, AStoredLineLongerThanItsBytesIsRefused) {
  const std::vector<std::uint8_t> b = command_line_bytes(cmd(1, "ABCDEF"));
  // The stored line has 5 bytes of head and 6 of text. The prefixes of 0 to 10 bytes therefore cut
  // it both inside the head and inside the text, and both cuts must be refused.
  for (std::size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(read_command_line(std::span(b).first(n))) << n;
  EXPECT_TRUE(read_command_line(b));
}

TEST(CommandLineForm, BodiesWalkTheirLinesAndRefuseOffsetsOutsideThem) {
  const std::vector<CommandLine> lines = {cmd(20), cmd(145, "hello"), cmd(27)};
  const ProcedureBody body = ProcedureBody::from_lines(lines);
  ASSERT_TRUE(body.valid());
  // Offsets count from byte 0 of the line area, while the first line starts at 1. A line without
  // text takes 5 bytes and "hello" brings its line to 10, so the lines start at 1, 6 and 16 and
  // the area ends at 21.
  EXPECT_EQ(body.end_offset(), 1 + 5 + 10 + 5);
  std::vector<int> numbers;
  for (std::uint16_t o = 1; o < body.end_offset(); o = body.offset_after(o)) numbers.push_back(body.command_number_at(o));
  EXPECT_EQ(numbers, (std::vector<int>{20, 145, 27}));
  EXPECT_EQ(body.line_at(6)->text, "hello");
  // Offset 0 lies before the first line, 21 is the end offset itself and the rest lie past it.
  // Since no line starts at 0, offset_after can use 0 as its answer for a refused offset.
  for (std::uint16_t bad : {0, 21, 22, 500}) {
    EXPECT_FALSE(body.line_at(bad)) << bad;
    EXPECT_EQ(body.offset_after(bad), 0) << bad;
    EXPECT_EQ(body.command_number_at(bad), -1) << bad;
  }

  // A stored body is its line area; the data length ends it.
  const std::vector<std::uint8_t> data = ProcedureBody::stored_data(lines);
  // The size equals the end offset because the unused byte 0 is stored too. The command numbers at
  // 1 and 6 are the low bytes of the first two command words.
  EXPECT_EQ(data.size(), 21u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 20);
  EXPECT_EQ(data[6], 145);
  EXPECT_TRUE(ProcedureBody::from_object_data({}).valid()) << "no lines at all";

  // A command sequence's block has a leading word and its end offset word before the same
  // line area; the end offset, not the block's size, ends it.
  std::vector<std::uint8_t> block = {0xEE, 0xEE, 21, 0};
  block.insert(block.end(), data.begin(), data.end());
  // These bytes after the line area make the block longer than its end offset says. A body that
  // took its end from the block's size would find 24 here instead of 21.
  block.insert(block.end(), {0, 0, 0});
  const ProcedureBody sequence = ProcedureBody::from_sequence_block(block);
  ASSERT_TRUE(sequence.valid());
  EXPECT_EQ(sequence.end_offset(), 21);
  EXPECT_EQ(sequence.line_at(6)->text, "hello");
  EXPECT_FALSE(sequence.line_at(21));
  // One byte cannot hold the two words at the head of a sequence block, so the body is invalid.
  EXPECT_FALSE(ProcedureBody::from_sequence_block(std::vector<std::uint8_t>{1}).valid());
  // The block has 28 bytes, 24 of them after its two words, so an end offset of 40 would let a
  // walk read past its memory.
  block[2] = 40;  // beyond the block
  EXPECT_FALSE(ProcedureBody::from_sequence_block(block).valid());
}

TEST(Dispatch, CommandNumbersSelectTheirGroups) {
  using Id = CommandHandlerId;
  // The cases sit mostly at the edges of each group, where a wrong bound shows first. Groups are
  // not single ranges: 67 goes to the format window between the finds 66 and 68, and 326 returns
  // to the channel group after 320 to 325 went elsewhere.
  const std::vector<std::pair<int, Id>> cases = {
      {1, Id::kCalculate},         {2, Id::kFormatWindow},     {8, Id::kFormatWindow},    {9, Id::kBuildList},
      {10, Id::kReversibleBlock},  {11, Id::kReversibleBlock}, {12, Id::kFormatWindow},   {14, Id::kFlow},
      {15, Id::kFormatWindow},     {16, Id::kList},            {17, Id::kList},           {19, Id::kFormatWindow},
      {20, Id::kFlow},             {38, Id::kFlow},            {40, Id::kProcedureStack}, {49, Id::kProcedureStack},
      {50, Id::kFormatWindow},     {51, Id::kExternalRoutine}, {58, Id::kExternalRoutine}, {60, Id::kFind},
      {66, Id::kFind},             {67, Id::kFormatWindow},    {68, Id::kFind},           {69, Id::kFormatWindow},
      {70, Id::kFormatWindow},     {72, Id::kEnterData},       {73, Id::kEnterData},      {80, Id::kEnterData},
      {99, Id::kEnterData},        {100, Id::kDelete},         {101, Id::kDelete},        {102, Id::kEnterData},
      {120, Id::kClear},           {124, Id::kClear},          {140, Id::kMessage},       {146, Id::kMessage},
      {160, Id::kFile},            {166, Id::kFile},           {179, Id::kFormatWindow},  {199, Id::kFormatWindow},
      {200, Id::kPrint},           {204, Id::kPrint},          {218, Id::kPrint},         {220, Id::kRedraw},
      {225, Id::kRedraw},          {240, Id::kTest},           {252, Id::kTest},          {260, Id::kList},
      {261, Id::kBuildList},       {262, Id::kBuildList},      {263, Id::kList},          {268, Id::kList},
      {269, Id::kBuildList},       {276, Id::kBuildList},      {277, Id::kSortList},      {278, Id::kList},
      {279, Id::kList},            {280, Id::kMenuField},      {299, Id::kMenuField},     {300, Id::kChannel},
      {318, Id::kChannel},         {320, Id::kShowStart},      {325, Id::kShowStart},     {326, Id::kChannel},
      {327, Id::kChannel},         {340, Id::kSna},            {346, Id::kSna},
  };
  for (const auto& [n, id] : cases) EXPECT_EQ(command_handler_of(n), id) << n;

  // Every number that names a command has its name among the texts 2001-2346; the others
  // name none.
  const std::vector<std::pair<int, int>> none = {{0, 0},     {39, 39},   {59, 59},   {71, 71},   {74, 79},
                                                 {103, 119}, {125, 139}, {147, 159}, {167, 178}, {219, 219},
                                                 {226, 239}, {253, 259}, {319, 319}, {328, 339}, {347, 511}};
  // 0 to 511 is the whole range that the nine number bits of a command word can hold, so a stored
  // line cannot carry a number outside this loop.
  for (int n = 0; n < 512; ++n) {
    bool named = true;
    for (const auto& [a, b] : none) named = named && !(n >= a && n <= b);
    EXPECT_EQ(is_command_number(n), named) << n;
    std::string name;
    support::copy_resource_text(kCommandNameBase + n, name);
    if (named) {
      // An empty name is an error just for numbers that name a command. For the gaps the test asks
      // nothing of the text.
      EXPECT_FALSE(name.empty()) << n;
    }
  }
}

// ---- Readers ----

TEST(Readers, NumberParametersSplitIntoFileAndFieldOrAPlainNumber) {
  struct Case {
    std::int16_t parameter;
    int high, low;
  };
  // A parameter from 0 up splits into its high byte as file and its low byte as field: 25601 is
  // 100 * 256 + 1. A negative one is a plain number, marked by low -1, with high = -(parameter +
  // 1). So -5 gives 4, -1 gives 0, and -32768 gives 32767, which still fits a signed word.
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {0x0103, 1, 3}, {25601, 100, 1}, {-1, 0, -1}, {-5, 4, -1}, {-32768, 32767, -1}}) {
    const NumberParameter p = get_command_number_parameter(cmd(1, "", c.parameter), 1);
    EXPECT_EQ(p.high, c.high) << c.parameter;
    EXPECT_EQ(p.low, c.low) << c.parameter;
  }
  // The second number: the first two text bytes, low byte first, only in form 2.
  EXPECT_EQ(get_command_number_parameter(cmd(221, std::string("\x05\x01", 2), 0, 0, 2), 2).high, 1);
  EXPECT_EQ(get_command_number_parameter(cmd(221, std::string("\x05\x01", 2), 0, 0, 2), 2).low, 5);
  EXPECT_EQ(get_command_number_parameter(cmd(221, std::string("\xFB\xFF", 2), 0, 0, 2), 2).high, 4);
  EXPECT_EQ(get_command_number_parameter(cmd(221, std::string("\x05\x01", 2), 0, 0, 0), 2).low, 0);
  EXPECT_EQ(get_command_number_parameter(cmd(221, "\x05", 0, 0, 2), 2).low, 0) << "a text too short holds no number";
}

TEST(Readers, LineMarkersAreStripped) {
  struct Case {
    const char* text;
    bool starred;
    const char* rest;
  };
  // At most one marker goes: "**" keeps its second star. A leading space is taken off as well but
  // does not count as a star, so the result is false while the text still changes.
  for (const Case& c : std::vector<Case>{{"*&File", true, "&File"}, {" MENU", false, "MENU"}, {"MENU", false, "MENU"}, {"", false, ""}, {"**", true, "*"}}) {
    CommandLine line = cmd(180, c.text);
    EXPECT_EQ(strip_line_marker(line), c.starred) << c.text;
    EXPECT_EQ(line.text, c.rest) << c.text;
  }
}

TEST_F(CommandLineTest, StandardMenusAreFoundByTheirTitlesWithoutTheFirstAmpersand) {
  // The whole title must match, including case and trailing spaces. "&File" finds nothing, so a
  // caller has to take the ampersand off before it asks.
  const std::vector<std::pair<std::string, int>> cases = {{"Design", 1}, {"Commands", 2}, {"Defaults", 3}, {"Utilities", 4},
                                                          {"File", 5},   {"Edit", 6},     {"&File", 0},   {"FILE", 0},
                                                          {"", 0},       {"Edit ", 0}};
  for (const auto& [title, n] : cases) EXPECT_EQ(find_standard_menu(title), n) << title;
}

TEST_F(CommandLineTest, CommandTextsExpandTheirBracketedCalculations) {
  build({});
  std::string compiled;
  // Compiling turns [2+3] into a calculation that is evaluated when the text is loaded, and makes
  // the doubled bracket a literal one. The expanded text is both returned and left in the resource
  // text buffer, so the next load overwrites it there.
  ASSERT_EQ(calc::compile_bracket_text("Total: [2+3] and [[x", compiled).error, 0);
  EXPECT_EQ(load_command_text(cmd(140, compiled)), "Total: 5 and [x");
  EXPECT_EQ(support::resource_text_buffer(), "Total: 5 and [x");
  EXPECT_EQ(load_command_text(cmd(140, "Plain text")), "Plain text");
  // A bracket with nothing after it starts no calculation; it is dropped and the text before it
  // stays.
  EXPECT_EQ(load_command_text(cmd(140, "ends in [")), "ends in ");

  // Four copies of an 80-character #S1 pass 254 characters; the expansion stops there.
  std::string value;
  ASSERT_EQ(calc::compile_calculation("'" + std::string(70, 'b') + "0123456789'", value).error, 0);
  // File 100 stands for the special variables, and its field 64 is #S1, so this puts the 80
  // characters where the bracket texts below read them.
  evaluate_command_calculation(cmd(1, value), 100, 64);
  std::string many;
  ASSERT_EQ(calc::compile_bracket_text("[#S1][#S1][#S1][#S1]", many).error, 0);
  const std::string s1 = std::string(70, 'b') + "0123456789";
  // The copies would make 320 characters. Three of them take 240, so the result ends 14 characters
  // into the fourth.
  EXPECT_EQ(load_command_text(cmd(140, many)), (s1 + s1 + s1 + s1).substr(0, 254)) << "cut at 254 characters";
}

TEST_F(CommandLineTest, FormatReferencesReadNamesAndNumbers) {
  build({{"MYMENU", 5, {Procedure{}}}, {"CUSTOMERS", 2, {Procedure{}}}});
  struct Case {
    std::string text;
    int kind, highest;
    bool ok;
    std::string format;  // "" for block 0
    int number;
  };
  // The slash before the number may be missing, leading zeros are accepted, and a number without a
  // name gives block 0. Number -1 means that none was given. Kind 0 accepts a format of either
  // type here, while 5 and 2 ask for that type.
  const std::vector<Case> cases = {
      {"MYMENU/12", 0, 240, true, "MYMENU", 12}, {"MYMENU12", 0, 240, true, "MYMENU", 12},
      {"/3", 0, 240, true, "", 3},               {"3", 0, 240, true, "", 3},
      {"MYMENU", 0, 240, true, "MYMENU", -1},    {"MYMENU", 5, 0, true, "MYMENU", -1},
      {"CUSTOMERS", 2, 0, true, "CUSTOMERS", -1}, {"MYMENU/0240", 5, 240, true, "MYMENU", 240},
      {"", 0, 240, false, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FormatReference r = parse_format_reference(cmd(40, c.text), c.kind, c.highest);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.first_block, c.format.empty() ? 0 : block(c.format));
    EXPECT_EQ(r.number, c.number);
  }
  // The empty text was refused above without a message, unlike the failures below, so a caller has
  // to look at ok as well.
  EXPECT_EQ(message_count(), 0u);

  // 241 is one past the highest number allowed, where 240 passed above. The message quotes the
  // reference as it was written, with its number.
  const std::vector<std::pair<Case, std::string>> errors = {
      {{"ABCDEFGHIJKLMNOP", 0, 0, false, "", -1}, "Unable to find format ABCDEFGHIJKLMNOP"},
      {{"NOSUCH/2", 0, 240, false, "", -1}, "Unable to find format NOSUCH/2"},
      {{"MYMENU", 2, 0, false, "", -1}, "Format MYMENU has the wrong type"},
      {{"MYMENU/12345", 0, 240, false, "", -1}, "Format MYMENU/12345 has invalid number specified"},
      {{"MYMENU/241", 0, 240, false, "", -1}, "Format MYMENU/241 has invalid number specified"},
  };
  for (const auto& [c, message] : errors) {
    SCOPED_TRACE(c.text);
    // The log is emptied for each case so that last_message cannot be left over from the one
    // before.
    platform::clear_message_box_log();
    push_procedure_level(2500, 0);  // an error ends every level
    const FormatReference r = parse_format_reference(cmd(40, c.text), c.kind, c.highest);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.first_block, 0);
    EXPECT_EQ(r.number, -1);
    EXPECT_EQ(last_message(), message);
    EXPECT_EQ(stack_depth(), 0);
  }
}

TEST_F(CommandLineTest, CalculationsGoIntoTheirFieldOrStayInTheWorkingValue) {
  build({});
  std::string compiled;
  ASSERT_EQ(calc::compile_calculation("6*7", compiled).error, 0);
  // File 100, field 3 is the variable #3. With file 0 there is no target and the number stays in
  // the working value; with field 0 of file 1 the working value holds the result as text instead.
  evaluate_command_calculation(cmd(1, compiled), 100, 3);
  EXPECT_EQ(number_variable(3), 42);
  evaluate_command_calculation(cmd(1, compiled), 0, 0);
  EXPECT_EQ(calc::working_value().real, 42);
  evaluate_command_calculation(cmd(1, compiled), 1, 0);
  EXPECT_EQ(calc::working_value().text, "42");
}

}  // namespace
}  // namespace z5::proc::test
