#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/support/numbers.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "resources/text_names.h"
#include "tests/lang/calc/calc_fixture.h"

namespace z5::calc::test {
namespace {

class Decompiler : public CalcTest {};

TEST_F(Decompiler, TokensComeBackAsCompactText) {
  struct Row {
    const char* source;
    const char* text;
  };
  // Blanks outside strings vanish, even within a name, so "A B" becomes "AB". Field names come
  // back in capitals and functions in small letters. Parentheses and the kind of quote stay as
  // typed.
  const Row rows[] = {
      {"price + count * 2", "PRICE+COUNT*2"},
      {"SIN(#1)", "sin(#1)"},
      {"Max(1, 2,3)", "max(1,2,3)"},
      {"atan2(1,2)", "atan2(1,2)"},
      {"\"it's\"", "\"it's\""},
      {"'a\"b'", "'a\"b'"},
      {"''", "''"},
      {"\"\"", "\"\""},
      {"1E+5", "1e+5"},
      {"1.5", "1.5"},
      {"-PRICE", "-PRICE"},
      {"2--3", "2--3"},
      {"PRICE<>COUNT", "PRICE<>COUNT"},
      {"1>=2", "1>=2"},
      {"1 <= 2 & 3 | 4", "1<=2&3|4"},
      {"#5D2+#7F+#S1+#TAB", "#5D2+#7F+#S1+#TAB"},
      {"A B", "AB"},
      {"(1)*(2)", "(1)*(2)"},
  };
  for (const Row& r : rows) EXPECT_EQ(decompile_calculation(compile(r.source)), r.text) << r.source;

  std::string out;
  ASSERT_EQ(compile_calculation("COS", out).error, z5::texts::kTextFieldNameNotFound);
  EXPECT_EQ(decompile_calculation(out), "#???");
}

TEST_F(Decompiler, TheWalkGoesByTokensNotByBytes) {
  // A field byte of 93 ("]") or a string holding "]" does not end the calculation.
  EXPECT_EQ(decompile_calculation(bytes({129, 93, 1, '1'})), "#???+1");
  EXPECT_EQ(decompile_bracket_text("[" + bytes({129, 93}) + "]x"), "[#???]x");
  EXPECT_EQ(decompile_bracket_text("[']'" + bytes({1}) + "1]!"), "[']'+1]!");
  // A 0 or "]" token ends it; the stop is reported.
  std::size_t stop = 0;
  EXPECT_EQ(decompile_calculation(bytes({'1', 1, '2', 93, '3'}), 0, 5, &stop), "1+2");
  // The position is that of the stopping token itself, so a caller can go on from the "]" at index
  // 3.
  EXPECT_EQ(stop, 3u);
  EXPECT_EQ(decompile_calculation(bytes({'1', 0, '3'}), 0, 3, &stop), "1");
  EXPECT_EQ(stop, 1u);
  // A reference cut off before its field byte names nothing.
  EXPECT_EQ(decompile_calculation(bytes({'1', 1, 129})), "1+");
}

TEST_F(Decompiler, BracketTextsComeBackWhole) {
  // A number before "]" does not take the "]" and the text after it into its literal.
  const char* texts[] = {
      "Total [1] items", "[1]e and [2.5]x", "[PRICE]%", "a [[b", "[[x]] [1]", "[']']!", "plain", "[]",
      "Sum: [PRICE*COUNT] ([TITLE])",
  };
  // These texts are already in compact form, which is why the result can be compared with the
  // source itself.
  for (const char* t : texts) {
    std::string compiled;
    ASSERT_EQ(compile_bracket_text(t, compiled).error, 0) << t;
    EXPECT_EQ(decompile_bracket_text(compiled), t);
  }
  EXPECT_EQ(decompile_bracket_text("x["), "x");
  // Without a "]" the last character is not read.
  EXPECT_EQ(decompile_bracket_text("[12"), "[1]");
  EXPECT_EQ(decompile_bracket_text("[1"), "[]");
  // An apostrophe string that begins with byte 1 and holds a double quote keeps its form.
  const std::string odd = bytes({'\'', 1, 'a', '"', 'b', '\''});
  // These bytes were not compiled from a source, so the tokens are compared after a second compile
  // instead of the text.
  EXPECT_EQ(compile(decompile_calculation(odd)), odd);
}

TEST_F(Decompiler, NumbersComeBackWithTheNationalDecimalCharacter) {
  support::set_decimal_character(':');
  EXPECT_EQ(decompile_calculation(compile("1:5+2")), "1:5+2");
  // Where the national character is the comma, which separates parameters, the point
  // stays, so the text still compiles to the same tokens.
  support::set_decimal_character(',');
  support::set_thousands_character('.');
  // Written with the national comma, this would read "max(1,5,2)" and compile as three arguments.
  EXPECT_EQ(decompile_calculation(compile("MAX(1.5,2)")), "max(1.5,2)");
}

// ---- Random calculations ----

class Generator {
 public:
  // The same seed repeats the same sources within one build. Another standard library may map the
  // engine's numbers differently, so a failing index need not carry over.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string calculation() {
    depth_ = 0;
    return expression(0);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string blanks() { return pick(4) == 0 ? " " : ""; }

  std::string expression(int nesting) {
    std::string s = term(nesting);
    // Nested expressions get at most two further terms instead of four, which keeps the total size
    // within what usually compiles.
    int n = pick(nesting == 0 ? 5 : 3);
    static const char* ops[] = {"+", "-", "*", "/", ">", "<", "<>", "=", ">=", "<=", "&", "|"};
    for (int i = 0; i < n; ++i) s += blanks() + ops[pick(12)] + blanks() + term(nesting);
    return s;
  }

  std::string term(int nesting) {
    // The range of the draw limits recursion. Functions are possible only at nesting 0 and 1,
    // where two of the seven draws select them, and parentheses stop at nesting 5. There only
    // numbers, strings, fields and a minus sign before another term remain.
    int k = pick(nesting >= 5 ? 4 : nesting >= 2 ? 5 : 7);
    switch (k) {
      case 0: return number();
      case 1: return string();
      case 2: return field();
      case 3: return "-" + term(nesting);
      case 4: return "(" + expression(nesting + 1) + ")";
      default: return function(nesting);
    }
  }

  std::string number() {
    std::string s = std::to_string(pick(100000));
    if (pick(3) == 0) s += "." + std::to_string(pick(1000));
    // This assigns instead of appending, so any integer and fraction built above are dropped and
    // the literal starts with its point.
    if (pick(5) == 0) s = "." + std::to_string(pick(100));
    if (pick(6) == 0) s += std::string(pick(2) ? "E" : "e") + (pick(3) == 0 ? "+" : pick(2) ? "-" : "") +
                          std::to_string(pick(99));
    return s;
  }

  std::string string() {
    static const std::string chars = "abcXYZ 09+-*/()<>=&|,[]#.e\x01\xe9";
    std::string body;
    int n = pick(6);
    // The body may hold only the quote that does not enclose it, so a string cannot end early.
    // Brackets, operators and byte 1 inside it check that the walk skips string contents.
    bool doubled = pick(2) == 0;
    for (int i = 0; i < n; ++i) {
      if (doubled && pick(5) == 0) body += '\'';
      else if (!doubled && pick(8) == 0) body += '"';
      else body += chars[static_cast<std::size_t>(pick(static_cast<int>(chars.size())))];
    }
    return doubled ? "\"" + body + "\"" : "'" + body + "'";
  }

  std::string field() {
    static const char* names[] = {"PRICE", "price", "COUNT", "TITLE", "WHEN", "DONE", "AT", "QTY", "SIN",
                                  "AB", "A B", "#1", "#60", "#5D2", "#12D15", "#7F", "#S1", "#S5", "#P",
                                  "#D", "#T", "#F", "#L", "#LM", "#TAB", "#RATE", "#???", "#CLIST"};
    // The count must match the table: a smaller one leaves names untested, a larger one reads past
    // its end. The same holds for the draw from the function table.
    return names[pick(28)];
  }

  std::string function(int nesting) {
    struct F {
      const char* name;
      int params;  // -1: any number up to 4
    };
    static const F fs[] = {{"NOT", 1},  {"abs", 1}, {"LEN", 1}, {"POS", 2},  {"MID", 3},  {"CHK", 3},
                           {"con", -1}, {"MAX", -1}, {"MIN", -1}, {"PICK", -1}, {"CHR", -1}, {"SQR", 1},
                           {"ATAN2", 2}, {"MOD", 2}, {"rnd", 2},  {"ANN", 5},  {"DTCY", 1}, {"UPP", 1}};
    const F& f = fs[pick(18)];
    // A row marked -1 gets one to three arguments, the others exactly their number, as any other
    // count would be a compile error.
    int n = f.params < 0 ? 1 + pick(3) : f.params;
    std::string s = std::string(f.name) + "(";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + expression(nesting + 1);
    return s + ")";
  }

  std::mt19937 rng_;
  int depth_ = 0;
};

TEST_F(Decompiler, RandomCalculationsSurviveTheRoundTrip) {
  Generator g(20240521);
  int compiled = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string source = g.calculation();
    std::string out;
    CompileResult r = compile_calculation(source, out);
    // Hitting a size limit is a legitimate outcome for a random source, so it is skipped. Any
    // other error fails the test, and the count at the end makes sure that skipping did not empty
    // it.
    if (r.error == z5::texts::kTextCalculationTooComplex || r.error == z5::texts::kTextTooManyBracketLevels) continue;
    ASSERT_EQ(r.error, 0) << source;
    ++compiled;
    expect_round_trip(out, source);
    // The text form of a bracket text survives as well.
    if (out.size() + 4 <= kMaxCompiledLength) {
      std::string bracket;
      ASSERT_EQ(compile_bracket_text("<[" + source + "]>", bracket).error, 0) << source;
      std::string again;
      ASSERT_EQ(compile_bracket_text(decompile_bracket_text(bracket), again).error, 0) << source;
      EXPECT_EQ(again, bracket) << source;
    }
  }
  EXPECT_GT(compiled, 3000);
}

}  // namespace
}  // namespace z5::calc::test
