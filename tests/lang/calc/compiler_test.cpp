#include <gtest/gtest.h>

#include <string>

#include "core/support/numbers.h"
#include "lang/calc/compiler.h"
#include "resources/text_names.h"
#include "tests/lang/calc/calc_fixture.h"

namespace z5::calc::test {
namespace {

// A field reference is two bytes, 128 plus the file number and then the field number, so PRICE in
// file 1 is 129, 1.
constexpr int kF = 129;             // lead byte of file 1 (STOCK)
constexpr int kV = 228;             // lead byte of file 100 (the special variables)
constexpr int kUnknown = 240;       // #???

class Compiler : public CalcTest {};

// ---- Sources and their token bytes ----

TEST_F(Compiler, SourcesCompileToTheirTokens) {
  struct Row {
    const char* source;
    std::string tokens;
  };
  // A function's token stands for its name and its opening bracket together: MAX(1,2,3) is 71, the
  // parameters separated by 19, then 6, with no byte 5. A minus is 2 after an operand and 25 where
  // an operand is expected, so 2*-3 becomes '2', 3, 25, '3'. A double-quoted string is stored in
  // apostrophes with byte 1 after the first, and an apostrophe inside it is doubled.
  const Row rows[] = {
      {"", ""},
      {"PRICE<>COUNT", bytes({kF, kPrice, 9, kF, kCount})},
      {"-PRICE", bytes({25, kF, kPrice})},
      {"PRICE-COUNT", bytes({kF, kPrice, 2, kF, kCount})},
      {"price + count * 2", bytes({kF, kPrice, 1, kF, kCount, 3, '2'})},
      {"2*-3", bytes({'2', 3, 25, '3'})},
      {"PRICE>=1", bytes({kF, kPrice, 11, '1'})},
      {"PRICE<=1", bytes({kF, kPrice, 12, '1'})},
      {"PRICE > = 1", bytes({kF, kPrice, 11, '1'})},  // blanks are dropped before the pair
      {"PRICE>'A'", bytes({kF, kPrice, 7, '\'', 'A', '\''})},
      {"1&0|1", bytes({'1', 13, '0', 14, '1'})},
      {"MAX(1,2,3)", bytes({71, '1', 19, '2', 19, '3', 6})},
      {"sin(#1)", bytes({61, kV, 1, 6})},
      {"(1)", bytes({5, '1', 6})},
      {"(PRICE)-1", bytes({5, kF, kPrice, 6, 2, '1'})},
      {"\"it's\"", bytes({'\'', 1, 'i', 't', '\'', '\'', 's', '\''})},
      {"'a\"b'", "'a\"b'"},
      {"'x]y'", "'x]y'"},
      {"''", "''"},
      {"'mixed Case'", "'mixed Case'"},
      {"1E+5", "1e+5"},
      {"2.5e-3", "2.5e-3"},
      {"1.5", "1.5"},
      {".5", ".5"},
      {"SIN", bytes({kF, kSinField})},  // a field of that name
      {"A B", bytes({kF, kAb})},         // blanks outside strings are dropped
      {"abcdefghijklmno", bytes({kF, kLongName})},
      {"#5D2", bytes({128 + 103, 5})},
      {"#7F", bytes({128 + 124, 7})},
      {"#S2", bytes({kV, 65})},
      {"TOT(PRICE)", bytes({41, kF, kPrice, 6})},
      {"TOT(1,PRICE)", bytes({41, '1', 19, kF, kPrice, 6})},
      {"LST(1,2,PRICE)", bytes({40, '1', 19, '2', 19, kF, kPrice, 6})},
      {"LST(PRICE)", bytes({40, kF, kPrice, 6})},
      {"NAM(PRICE)", bytes({75, kF, kPrice, 6})},
      {"TOTC(PRICE)", bytes({79, kF, kPrice, 6})},
      {"ANN(1,2,3,4,5)", bytes({77, '1', 19, '2', 19, '3', 19, '4', 19, '5', 6})},
      {"JST(PRICE,1)", bytes({38, kF, kPrice, 19, '1', 6})},
      {"ATAN2(1,2)", bytes({67, '1', 19, '2', 6})},
      {"abs(-1)", bytes({16, 25, '1', 6})},
  };
  for (const Row& r : rows) EXPECT_EQ(compile(r.source), r.tokens) << r.source;
}

TEST_F(Compiler, FunctionsTakeTheirNumberOfParameters) {
  // 99 further parameters: 91 to 99 are too few, 100 is the one larger count allowed.
  auto max_of = [](int n) {
    std::string s = "MAX(1";
    for (int i = 1; i < n; ++i) s += ",1";
    return s + ")";
  };
  std::string out;
  // MAX with n one-digit parameters takes 2n + 1 bytes, 203 for n = 101, so the 240-byte limit
  // plays no part in these results.
  EXPECT_EQ(compile_calculation(max_of(90), out).error, 0);
  EXPECT_EQ(compile_calculation(max_of(91), out).error, z5::texts::kTextTooFewParameters);
  EXPECT_EQ(compile_calculation(max_of(99), out).error, z5::texts::kTextTooFewParameters);
  EXPECT_EQ(compile_calculation(max_of(100), out).error, 0);
  EXPECT_EQ(compile_calculation(max_of(101), out).error, z5::texts::kTextCommaInWrongPlace);
  EXPECT_EQ(compile_calculation("ANN(1,2,3,4,5,6)", out).error, 0);
  EXPECT_EQ(compile_calculation("ANN(1,2,3,4)", out).error, z5::texts::kTextTooFewParameters);
  EXPECT_EQ(compile_calculation("TOTC(1,2)", out).error, 0);
  // JST takes its parameters in pairs: two and four pass, three give kTextJstEvenParameters in the
  // error table below.
  EXPECT_EQ(compile_calculation("JST(1,2,3,4)", out).error, 0);
}

// ---- Errors and the characters they cover ----

TEST_F(Compiler, ErrorsCoverTheirCharacters) {
  // first is the zero-based index of the first character reported and last the index after the
  // final one; equal values mark a place between characters, such as the end of PRICE+ at 6, 6.
  struct Row {
    const char* source;
    int error;
    int first, last;
  };
  const Row rows[] = {
      {"PRICE=>COUNT", z5::texts::kTextInvalidOperator, 5, 7},
      {"PRICE><COUNT", z5::texts::kTextInvalidOperator, 5, 7},
      {"1==1", z5::texts::kTextInvalidOperator, 1, 3},
      {"*PRICE", z5::texts::kTextOperatorInWrongPlace, 0, 1},
      {"PRICE+", z5::texts::kTextOperatorInWrongPlace, 6, 6},
      {"1-", z5::texts::kTextOperatorInWrongPlace, 2, 2},
      {"()", z5::texts::kTextOperatorInWrongPlace, 1, 2},
      {"SIN()", z5::texts::kTextOperatorInWrongPlace, 4, 5},
      {"(PRICE)(COUNT)", z5::texts::kTextOperatorMissingAfterBracket, 7, 8},
      {"(1)2", z5::texts::kTextOperatorMissingAfterBracket, 3, 4},
      {"POS(1,2,3)", z5::texts::kTextCommaInWrongPlace, 7, 8},
      {"1,2", z5::texts::kTextCommaInWrongPlace, 1, 2},
      {"MID(1,2)", z5::texts::kTextTooFewParameters, 7, 8},
      {"JST(PRICE,1,COUNT)", z5::texts::kTextJstEvenParameters, 17, 18},
      {"TOT(PRICE+COUNT)", z5::texts::kTextListFieldNameExpected, 15, 16},
      {"LST(1,2,3)", z5::texts::kTextListFieldNameExpected, 9, 10},
      {"NAM(1)", z5::texts::kTextNamFieldNameExpected, 5, 6},
      {"((((((((1))))))))", z5::texts::kTextTooManyBracketLevels, 6, 7},
      {"'it''s'", z5::texts::kTextInvalidNumberOrString, 0, 7},
      {"\"ab\"\"cd\"", z5::texts::kTextInvalidNumberOrString, 0, 8},
      {"1.2.3", z5::texts::kTextInvalidNumberOrString, 0, 5},
      {"1E", z5::texts::kTextInvalidNumberOrString, 0, 2},
      {".", z5::texts::kTextInvalidNumberOrString, 0, 1},
      {"12X", z5::texts::kTextInvalidNumberOrString, 0, 3},
      {"ABCDEFGHIJKLMNOP", z5::texts::kTextInvalidNumberOrString, 0, 16},  // 16 characters: no field name
      {"'abc'x", z5::texts::kTextInvalidNumberOrString, 0, 6},
      {"(1", z5::texts::kTextClosingBracketMissing, 2, 2},
      {"1)", z5::texts::kTextInvalidClosingBracket, 1, 2},
      {"'abc", z5::texts::kTextQuoteMissing, 3, 4},
      {"1+2]", z5::texts::kTextOperatorInWrongPlace, 3, 4},
      // Function names are whole names; "???" marks no function.
      {"T(1)", z5::texts::kTextUnrecognizedFunction, 0, 1},
      {"A(1)", z5::texts::kTextUnrecognizedFunction, 0, 1},
      {"S(1)", z5::texts::kTextUnrecognizedFunction, 0, 1},
      {"AN(1)", z5::texts::kTextUnrecognizedFunction, 0, 2},
      {"N2(1,2)", z5::texts::kTextUnrecognizedFunction, 0, 2},
      {"?(1)", z5::texts::kTextUnrecognizedFunction, 0, 1},
      {"\?\?\?(1)", z5::texts::kTextUnrecognizedFunction, 0, 3},
      {"SINX(1)", z5::texts::kTextUnrecognizedFunction, 0, 4},
      {"PRICE(1)", z5::texts::kTextUnrecognizedFunction, 0, 5},
  };
  for (const Row& r : rows) {
    // Starts with some text so that the empty result proves the failed compile cleared it.
    std::string out = "stale";
    CompileResult c = compile_calculation(r.source, out);
    EXPECT_EQ(c.error, r.error) << r.source;
    EXPECT_EQ(c.range, (CharacterRange{static_cast<std::uint16_t>(r.first), static_cast<std::uint16_t>(r.last)}))
        << r.source;
    EXPECT_EQ(out, "") << r.source;
  }
}

TEST_F(Compiler, UnknownNamesBecomeUnknownVariableAndCompilingGoesOn) {
  std::string out;
  // COS without a bracket is looked up as a field name, as SIN is, but STOCK has no field COS.
  CompileResult r = compile_calculation("COS+XYZ", out);
  EXPECT_EQ(r.error, z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(r.range, (CharacterRange{0, 3})) << "the first unknown name's range is kept";
  // Unlike the errors in the table above, this one leaves a complete token form: both names become
  // the unknown variable, with the plus between them.
  EXPECT_EQ(out, bytes({kV, kUnknown, 1, kV, kUnknown}));

  r = compile_calculation("COS+1.2.3", out);
  EXPECT_EQ(r.error, z5::texts::kTextInvalidNumberOrString) << "a later error replaces 4062";
  EXPECT_EQ(r.range, (CharacterRange{4, 9}));

  r = compile_calculation("#", out);
  EXPECT_EQ(r.error, z5::texts::kTextFieldNameNotFound) << "a bare # is no variable";
  EXPECT_EQ(out, bytes({kV, kUnknown}));

  r = compile_calculation("#???", out);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(out, bytes({kV, kUnknown}));
}

// ---- The 240-byte limit ----

TEST_F(Compiler, ATokenFormBeyond240BytesIsRefusedNeverCut) {
  // Each character of this source becomes one byte, so source positions and compiled size run
  // together: 1 + 119 * 2 = 239.
  std::string ones = "1";
  for (int i = 0; i < 119; ++i) ones += "+1";  // 239 bytes
  std::string out;
  ASSERT_EQ(compile_calculation(ones, out).error, 0);
  ASSERT_EQ(out.size(), 239u);
  EXPECT_EQ(compile_calculation(ones + "+", out).error, z5::texts::kTextOperatorInWrongPlace);
  ASSERT_EQ(compile_calculation(ones + "1", out).error, 0);
  EXPECT_EQ(out.size(), 240u) << "exactly 240 bytes is allowed";
  CompileResult over = compile_calculation(ones + "+1", out);
  EXPECT_EQ(over.error, z5::texts::kTextCalculationTooComplex);
  // The plus fills byte 240; the digit at index 240 is the one that no longer fits.
  EXPECT_EQ(over.range, (CharacterRange{240, 241}));

  // A field reference would pass the limit by one byte: refused, with the name's range.
  CompileResult r = compile_calculation(ones + "+PRICE", out);
  EXPECT_EQ(r.error, z5::texts::kTextCalculationTooComplex);
  EXPECT_EQ(r.range, (CharacterRange{240, 245}));
  EXPECT_TRUE(out.empty());

  // A double-quoted string grows when compiled (byte 1, doubled apostrophes).
  std::string quotes(119, '\'');
  // Two enclosing apostrophes and byte 1 make 3 bytes, and 117 apostrophes doubled make 234, 237
  // in all.
  ASSERT_EQ(compile_calculation("\"" + std::string(117, '\'') + "\"", out).error, 0);
  EXPECT_EQ(out.size(), 3u + 234u);
  // With 119 apostrophes the form needs 3 + 238 = 241 bytes, one too many; the range covers the
  // whole source string, 119 characters and its two quotes.
  r = compile_calculation("\"" + quotes + "\"", out);
  EXPECT_EQ(r.error, z5::texts::kTextCalculationTooComplex);
  EXPECT_EQ(r.range, (CharacterRange{0, 121}));
}

// ---- Bracket mode ----

TEST_F(Compiler, BracketTextsKeepTheTextAroundTheirCalculations) {
  struct Row {
    const char* source;
    std::string compiled;
  };
  // A doubled opening bracket starts no calculation and stays doubled. In [']']! the first closing
  // bracket lies inside a string, so the second one ends the calculation. In [1 the unread last
  // character is the whole calculation, which leaves [].
  const Row rows[] = {
      {"Total [PRICE] items", "Total [" + bytes({kF, kPrice}) + "] items"},
      {"no calculation", "no calculation"},
      {"a [[b", "a [[b"},
      {"[[x]]", "[[x]]"},
      {"x[", "x"},                                 // a "[" that ends the text is dropped
      // Without a "]" the calculation ends before the last character, which is not read.
      {"[1+23", "[1" + bytes({1}) + "2]"},
      {"x [PRICE)", "x [" + bytes({kF, kPrice}) + "]"},
      {"[1", "[]"},
      {"[]", "[]"},
      {"[ ]", "[]"},
      {"[']']!", "[']']!"},
      {"[1] and [2]", "[1] and [2]"},
      {"a]b", "a]b"},
  };
  for (const Row& r : rows) {
    std::string out;
    CompileResult c = compile_bracket_text(r.source, out);
    EXPECT_EQ(c.error, 0) << r.source;
    EXPECT_EQ(out, r.compiled) << r.source;
  }

  std::string out;
  // The unknown COS alone would not stop the conversion; the unfinished SIN( does, and its error
  // replaces the earlier one. Position 23 is the closing square bracket, where an operand was due.
  CompileResult c = compile_bracket_text("[1] and [COS] and [SIN(]", out);
  EXPECT_EQ(c.error, z5::texts::kTextOperatorInWrongPlace) << "converting stops at the first error";
  EXPECT_EQ(c.range, (CharacterRange{23, 23}));
  c = compile_bracket_text("[1] and [COS] and [XYZ]", out);
  EXPECT_EQ(c.error, z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(c.range, (CharacterRange{9, 12})) << "ranges count in the whole text";
  EXPECT_EQ(out, "[1] and [" + bytes({kV, kUnknown}) + "] and [" + bytes({kV, kUnknown}) + "]");
}

TEST_F(Compiler, BracketTextsAreCutOutsideTheirCalculationsOnly) {
  std::string out;
  const std::string plain(250, 'x');
  ASSERT_EQ(compile_bracket_text(plain, out).error, 0);
  EXPECT_EQ(out, std::string(240, 'x'));

  // The compiled form would need 238 + 4 = 242 bytes. A cut at 240 would fall inside the
  // calculation, so the text is refused and the range covers the calculation with its brackets.
  const std::string crossing = std::string(238, 'x') + "[PRICE]";
  CompileResult r = compile_bracket_text(crossing, out);
  EXPECT_EQ(r.error, z5::texts::kTextCalculationTooComplex);
  EXPECT_EQ(r.range, (CharacterRange{238, 245}));

  const std::string fitting = std::string(236, 'x') + "[1]" + "tail";  // 239 bytes + the tail
  ASSERT_EQ(compile_bracket_text(fitting, out).error, 0);
  EXPECT_EQ(out, std::string(236, 'x') + "[1]t");
}

// ---- The national decimal character ----

TEST_F(Compiler, NationalDecimalCharacterStandsForThePoint) {
  // These settings outlive the calls that make them and hold until the fixture's TearDown restores
  // them.
  support::set_decimal_character(',');
  support::set_thousands_character('.');
  std::string out;
  // A comma always separates parameters; the point still reads as the decimal point.
  ASSERT_EQ(compile_calculation("MAX(1,5)", out).error, 0);
  EXPECT_EQ(out, bytes({71, '1', 19, '5', 6}));
  ASSERT_EQ(compile_calculation("1.5", out).error, 0);
  EXPECT_EQ(out, "1.5");
  support::set_decimal_character(':');
  ASSERT_EQ(compile_calculation("1:5", out).error, 0);
  EXPECT_EQ(out, "1.5");
  EXPECT_EQ(compile_calculation(":5E+1", out).error, 0);
  EXPECT_EQ(out, ".5e+1");
}

TEST_F(Compiler, InPlaceConversionLeavesTheSourceOnAnError) {
  std::string text = "PRICE+";
  // The return value carries only the error code; the range is left in the working value.
  EXPECT_EQ(convert_calculation_text(text, CalculationForm::kWhole, TextConversion::kCompile),
            z5::texts::kTextOperatorInWrongPlace);
  EXPECT_EQ(text, "PRICE+");
  EXPECT_EQ(working_value().error_range, (CharacterRange{6, 6}));
  text = "Sum [PRICE+1]";
  EXPECT_EQ(convert_calculation_text(text, CalculationForm::kBracketed, TextConversion::kCompile), 0);
  EXPECT_EQ(text, "Sum [" + bytes({kF, kPrice, 1, '1'}) + "]");
  EXPECT_EQ(convert_calculation_text(text, CalculationForm::kBracketed, TextConversion::kDecompile), 0);
  EXPECT_EQ(text, "Sum [PRICE+1]");
}

TEST_F(Compiler, FunctionNamesComeFromTheNameTexts) {
  EXPECT_EQ(function_token("NOT"), kFnNot);
  EXPECT_EQ(function_token("ASC"), kFnAsc);
  EXPECT_EQ(function_token("TOTC"), kFnTotc);
  EXPECT_EQ(function_token("TOT"), kFnTot);
  // Zero stands for no function, so neither the placeholder name nor an empty one may match a
  // token.
  EXPECT_EQ(function_token("???"), 0);
  EXPECT_EQ(function_token(""), 0);
  EXPECT_EQ(function_name(kFnAtan2), "ATAN2");
  EXPECT_EQ(function_name(19), "");
  EXPECT_EQ(function_name(25), "");
  EXPECT_EQ(function_name(39), "");
  for (int t = 0; t < 128; ++t) {
    std::string name = function_name(t);
    EXPECT_EQ(is_function_token(t), !name.empty()) << t;
    if (!name.empty()) {
      // Name and token must lead back to each other; two tokens sharing a name would fail for one
      // of them.
      EXPECT_EQ(function_token(name), t) << name;
    }
  }
}

}  // namespace
}  // namespace z5::calc::test
