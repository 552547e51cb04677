// Square-bracket texts: expansion of short texts (cut and complete), the whole-calculation
// entry, and the long texts' conversion to their stored form and back.
#include "lang/calc/bracket_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/texts.h"
#include "platform/os/memory.h"
#include "resources/text_names.h"
#include "tests/lang/calc/calc_fixture.h"

namespace z5::calc::test {
namespace {

class BracketTextTest : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    set_number(1, kCount, 3);
    // A part naming PRICE expands to "2.50", not "2.5", so the expected texts carry two decimals.
    set_number(1, kPrice, 2.5);
    set_text(1, kTitle, "Apple");
  }
  // The short stored form, as the compiler's bracket mode makes it.
  static std::string short_form(std::string_view source) {
    std::string out;
    // An EXPECT, because a fatal ASSERT returns without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(compile_bracket_text(source, out).error, 0) << source;
    return out;
  }
};

struct ExpandCase {
  const char* source;
  const char* expanded;
};

TEST_F(BracketTextTest, ShortTextsExpandTheirCalculations) {
  // In "[[[COUNT]" the first two brackets make one literal "[" and the third opens the part, hence
  // "[3".
  const ExpandCase cases[] = {
      {"Total: [COUNT+2]", "Total: 5"},
      {"Use [[brackets]", "Use [brackets]"},
      {"[[[COUNT]", "[3"},
      {"plain text", "plain text"},
      {"", ""},
      {"[TITLE] costs [PRICE]", "Apple costs 2.50"},
      {"['a]b'] and [\"c]\"]", "a]b and c]"},  // a "]" inside quotes does not end the part
      {"trailing [", "trailing "},              // a last "[" is dropped
      {"a]b", "a]b"},                           // a lone "]" outside brackets stays
  };
  for (const ExpandCase& c : cases) {
    const std::string stored = short_form(c.source);
    EXPECT_EQ(expanded_bracket_text(stored), c.expanded) << c.source;

    // No expansion here is 999 long, so a call that failed to set the length would show, even for
    // the empty text, whose length is 0.
    working_value().conversion_status = 999;
    expand_bracket_text(stored, 0, 0, false);
    EXPECT_EQ(support::resource_text_buffer(), c.expanded) << c.source;
    EXPECT_EQ(std::size_t{working_value().conversion_status}, std::string(c.expanded).size()) << c.source;
  }
}

TEST_F(BracketTextTest, ShortModeCutsAt254AndTheBlockModeKeepsEverything) {
  // The stored short form keeps to 240 bytes; its expansion does not.
  const std::string title = "abcdefghijklmnopqrst";
  // With 20 characters in the title the full expansion is 200 + 60 + 2 + 40 = 302 long. The cut at
  // 254 falls 14 characters into the third title, so it goes through the middle of a value.
  set_text(1, kTitle, title);
  const std::string stored = short_form(std::string(200, 'x') + "[TITLE][TITLE][TITLE][[[COUNT][TITLE][TITLE]");
  ASSERT_LE(stored.size(), 240u);
  const std::string full = std::string(200, 'x') + title + title + title + "[3" + title + title;

  EXPECT_EQ(expanded_bracket_text(stored, true), full.substr(0, 254));
  EXPECT_EQ(expanded_bracket_text(stored, false), full);

  expand_bracket_text(stored, 1, 0, false);
  EXPECT_EQ(support::resource_text_buffer(), full.substr(0, 254));
  EXPECT_EQ(working_value().conversion_status, 254);

  // The expansion is not in the working value here: its text is just two bytes, and the block has
  // to be adopted from it.
  expand_bracket_text(stored, kExpandToBlock, 0, false);
  ASSERT_EQ(working_value().text.size(), 2u);
  ExpandedTextBlock block = ExpandedTextBlock::adopt_from_working_value();
  ASSERT_NE(block.handle(), 0);
  EXPECT_EQ(block.text(), full);
  const std::uint8_t* p = platform::global_lock(block.handle());
  // The block starts with a low-byte-first length that counts its own two bytes: 302 + 2 = 304.
  // The text follows, then a zero byte at offset 304, which makes 305 bytes in use and 405 with
  // the spare 100.
  EXPECT_EQ(p[0] | (p[1] << 8), static_cast<int>(full.size() + 2));
  EXPECT_EQ(p[2 + full.size()], 0);
  platform::global_unlock(block.handle());
  EXPECT_EQ(platform::global_size(block.handle()), full.size() + 3 + 100);

  // The handle is copied before reset() gives the block up, so that the old value can still be
  // tested.
  const support::Handle h = block.handle();
  block.reset();
  EXPECT_FALSE(platform::global_valid(h));
}

TEST_F(BracketTextTest, ExpansionBlockGrowsToNeededSizePlus100) {
  const std::string text(400, 'q');
  ExpandedTextBlock block(make_expanded_text_block(text));
  // 2 length bytes, 400 of text, the closing zero and 100 spare make 503.
  EXPECT_EQ(platform::global_size(block.handle()), 400u + 3 + 100);
  EXPECT_EQ(block.text(), text);
}

TEST_F(BracketTextTest, WholeCalculationGoesToTheWorkingValueOrAField) {
  const std::string calc = compile("COUNT*2");
  // The last argument says that the whole string is one compiled calculation, with no text or
  // brackets around it. Second argument 0 leaves a number in the working value; 1 makes it text,
  // or stores it when a field is given.
  expand_bracket_text(calc, 0, 0, true);
  EXPECT_EQ(working_value().real, 6);
  expand_bracket_text(calc, 1, 0, true);
  EXPECT_EQ(working_value().text, "6");
  expand_bracket_text(calc, 1, kPrice, true);
  // PRICE was 2.5 from SetUp, so a 6 can only have come from the call above.
  EXPECT_EQ(eval_number("PRICE"), 6);
}

// ---- Long texts ----

struct RoundTrip {
  std::string source;
  std::string stored;  // empty: not checked byte for byte
};

TEST_F(BracketTextTest, LongTextsConvertToStoredFormAndBack) {
  // The expected tokens come from the compiler itself, so the cases fix the 0x1F and "]" around
  // them without spelling out token bytes.
  const std::string count_plus_2 = compile("COUNT+2");
  const std::string quoted = compile("'a]b'");
  const std::vector<RoundTrip> cases = {
      {"Hello [COUNT+2] world", "Hello \x1f" + count_plus_2 + "] world"},
      {"Use [[brackets] here", "Use \x1f[brackets] here"},
      {"['a]b']", "\x1f" + quoted + "]"},
      {"line one\rline [TITLE]\x0e\x02styled", ""},
      {"no calculations at all", "no calculations at all"},
      {"[COUNT][[[PRICE]]", ""},
      {"", ""},
  };
  for (const RoundTrip& c : cases) {
    BracketBlock block;
    CharacterRange range;
    ASSERT_EQ(compile_bracket_text(c.source, block, range), 0) << c.source;
    if (!c.stored.empty()) {
      EXPECT_EQ(block.text(), c.stored) << c.source;
    }
    const std::string stored = block.text();
    BracketBlock back;
    decompile_bracket_text(stored, back);
    EXPECT_EQ(back.text(), c.source);
  }
}

TEST_F(BracketTextTest, LongTextErrorsKeepTheSource) {
  // 39 times "COUNT+" is 234 characters, and the last "COUNT" makes 239, the longest part accepted
  // here. The case with one space more, 240, is refused, so blanks count too.
  const std::string part239 = [] {
    std::string s;
    for (int i = 0; i < 39; ++i) s += "COUNT+";
    return s + "COUNT";
  }();
  ASSERT_EQ(part239.size(), 239u);
  struct ErrorCase {
    std::string source;
    int error;
  };
  const std::vector<ErrorCase> cases = {
      {"a [" + part239 + "] b", 0},
      {"a [ " + part239 + "] b", z5::texts::kTextBracketTooLong},
      {"open [COUNT+1", z5::texts::kTextUnfinishedBracket},
      {"open ['x]'", z5::texts::kTextUnfinishedBracket},  // the only "]" is inside quotes
      {"[COUNT\r+1]", z5::texts::kTextBracketLineBreak},
      {"[COUNT\x0e+1]", z5::texts::kTextBracketStyleChange},
      {"[COUNT\x0f+1]", z5::texts::kTextBracketStyleChange},
      {"ok [COUNT] then [COUNT+*2]", -1},  // any compile error
  };
  for (const ErrorCase& c : cases) {
    BracketBlock block;
    CharacterRange range;
    const int error = compile_bracket_text(c.source, block, range);
    if (c.error == -1) {
      EXPECT_NE(error, 0) << c.source;
    } else {
      EXPECT_EQ(error, c.error) << c.source;
    }
    // Also true for the -1 case. After an error the block holds the source unchanged, and the
    // range, given both to the caller and in the working value, stays within the source.
    if (c.error != 0) {
      EXPECT_EQ(block.text(), c.source);
      EXPECT_EQ(working_value().error_range, range);
      EXPECT_LE(range.before, range.after);
      EXPECT_LE(std::size_t{range.after}, c.source.size());
    }
  }
}

TEST_F(BracketTextTest, CompileErrorRangeIsMovedToThePart) {
  BracketBlock block;
  CharacterRange range;
  const std::string source = "ok [COUNT] then [COUNT+*2]";
  // The search text includes the "+", which skips the first "[COUNT]" and finds the second part at
  // 16. The range must then lie between 17 and 25, the place of the closing "]"; a range counted
  // from the part's own start would fall below 17.
  ASSERT_NE(compile_bracket_text(source, block, range), 0);
  // The range lies inside the second part.
  EXPECT_GE(std::size_t{range.before}, source.find("[COUNT+") + 1);
  EXPECT_LE(std::size_t{range.after}, source.size() - 1);
}

TEST_F(BracketTextTest, UnknownFieldNamesCompileAsUnknownAndKeepTheFirstRange) {
  const std::string source = "a [NOSUCH+1] b [COUNT] c [OTHER]";
  BracketBlock block;
  CharacterRange range;
  EXPECT_EQ(compile_bracket_text(source, block, range), z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(source.substr(range.before, range.after - range.before), "NOSUCH");
  EXPECT_EQ(working_value().error_range, range);
  BracketBlock back;
  decompile_bracket_text(block.text(), back);
  EXPECT_EQ(back.text(), "a [#???+1] b [COUNT] c [#???]");
}

TEST_F(BracketTextTest, LongTextsAreCutAt32000) {
  BracketBlock block;
  CharacterRange range;
  // 31998 characters leave room for the 0x1F and one token byte before 32000. The cut goes through
  // the calculation, drops its "]" and the tail, and still reports no error.
  const std::string source = std::string(31998, 'x') + "[COUNT+2]tail";
  EXPECT_EQ(compile_bracket_text(source, block, range), 0);
  ASSERT_EQ(block.size(), kMaxLongBracketText);
  EXPECT_EQ(block.text().substr(31998), "\x1f" + compile("COUNT+2").substr(0, 1));
}

// A reference to field 93 compiles to the byte "]": turning the text back walks the tokens,
// so the part does not end at that byte.
class FieldNinetyThreeTest : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    reset_compiler_state();
    FileSpec spec{"WIDE", 1, datafile::kModeMemoryOnly, {}};
    // Fields are numbered in the order they are added, so F93 gets number 93, which is 0x5D, the
    // code of "]".
    for (int i = 1; i <= 93; ++i) spec.fields.push_back({kNumber, 0, 11, "F" + std::to_string(i)});
    use_formats({spec});
  }
};

TEST_F(FieldNinetyThreeTest, PartNamingField93TurnsBackWhole) {
  // F92 stands in a second part, so ending the first one too early would also upset the text after
  // it.
  const std::string source = "x [F93+1] y [F92] z";
  BracketBlock block;
  CharacterRange range;
  ASSERT_EQ(compile_bracket_text(source, block, range), 0);
  EXPECT_NE(block.text().find(std::string("\x81]")), std::string::npos);  // file 1, field 93
  BracketBlock back;
  decompile_bracket_text(block.text(), back);
  EXPECT_EQ(back.text(), source);
}

}  // namespace
}  // namespace z5::calc::test
