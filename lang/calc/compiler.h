// The calculation compiler: source text to the stored token form, a CompiledCalculation.
//
// The token form keeps the source order: operators and functions become token bytes, field
// names become two-byte field references, literals stay as their characters. It is at most
// 240 bytes; a calculation that would need more is refused, never cut.
//
// Two modes: whole (the text is one calculation) and bracket (a text whose calculations stand
// in square brackets; the text outside them is kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/calc/field_names.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

inline constexpr std::size_t kMaxCompiledLength = 240;
inline constexpr int kMaxBracketLevels = 6;

// ---- Token bytes ----

enum CalcToken : std::uint8_t {
  kTokenEnd = 0,
  kTokenPlus = 1,
  kTokenMinus = 2,
  kTokenTimes = 3,
  kTokenDivide = 4,
  kTokenOpen = 5,
  kTokenClose = 6,
  kTokenGreater = 7,
  kTokenLess = 8,
  kTokenNotEqual = 9,
  kTokenEqual = 10,
  kTokenGreaterEqual = 11,
  kTokenLessEqual = 12,
  kTokenAnd = 13,
  kTokenOr = 14,
  kTokenComma = 19,
  kTokenUnaryMinus = 25,
  kTokenQuote = 39,           // opens and closes a string literal
  kTokenDoubleQuoteMark = 1,  // right after the opening quote: the source used double quotes
  kTokenBracketEnd = 93,      // "]"
  kTokenFieldLead = 128,      // 128 + file, then the field byte
};

// The first byte of a number literal is one of 45-57; the literal runs on over 32-92 and "e".
constexpr bool is_number_literal_start(std::uint8_t b) { return b >= 45 && b <= 57; }
constexpr bool is_number_literal_byte(std::uint8_t b) { return (b >= 32 && b <= 92) || b == 'e'; }

enum FunctionToken : int {
  kFnNot = 15, kFnAbs = 16, kFnLen = 17, kFnPos = 18,
  kFnDat = 20, kFnCon = 21, kFnChk = 22, kFnInt = 23, kFnMid = 24,
  kFnUpp = 26, kFnDtd = 27, kFnDtm = 28, kFnDty = 29, kFnPwr = 30, kFnSqr = 31, kFnCmp = 32,
  kFnFld = 33, kFnDim = 34, kFnTim = 35, kFnDtw = 36, kFnRnd = 37, kFnJst = 38,
  kFnLst = 40, kFnTot = 41, kFnSys = 42, kFnChr = 43, kFnAsc = 44,
  kFnExp = 58, kFnLn = 59, kFnLog = 60, kFnSin = 61, kFnCos = 62, kFnTan = 63, kFnAsin = 64,
  kFnAcos = 65, kFnAtan = 66, kFnAtan2 = 67, kFnMod = 68, kFnPick = 69, kFnMin = 70, kFnMax = 71,
  kFnLow = 72, kFnDtcy = 73, kFnFact = 74, kFnNam = 75, kFnCap = 76, kFnAnn = 77, kFnAnna = 78,
  kFnTotc = 79,
};

// True for the bytes that are functions (each also opens a bracket closed by kTokenClose).
bool is_function_token(int token);
// The functions called after every parameter as well: CON, FLD, JST, CHR, PICK, MIN, MAX.
bool is_per_argument_function(int token);
// The function's name in capitals (texts 705, 706 and 715); empty for a byte that is none.
std::string function_name(int token);
// The token of a whole function name in capitals; 0 when it is none.
int function_token(std::string_view name);

// ---- Compile errors ----

// The errors are text numbers (resources/text_names.h): kTextInvalidOperator and those after
// it up to kTextNamFieldNameExpected, kTextCommaInWrongPlace and kTextFieldNameNotFound of the
// names, and kTextCalculationTooComplex for a token form that would pass 240 bytes.

// error 0, or one of the errors above with the characters it covers (offsets from 0 in the
// source: the first character and the one just after the last). 4062 does not stop the
// compiler: the unknown name becomes #??? and the rest is still tested; any later error
// replaces it, and a later 4062 keeps the first range.
struct CompileResult {
  int error = 0;
  CharacterRange range;
};

// Whole mode. On success (and on 4062) `compiled` holds the token form; on any other error
// it is left empty.
CompileResult compile_calculation(std::string_view source, std::string& compiled);
// Bracket mode: the text outside "[...]" is copied, "[[" stays "[[", each calculation is
// compiled and closed by "]". The whole result is at most 240 bytes: text outside brackets
// beyond that is cut, a calculation that does not fit is refused.
CompileResult compile_bracket_text(std::string_view source, std::string& compiled);

// A number literal's characters (with "." for the decimal point) read as a number: the
// national decimal character stands for the point and a "+" after the exponent mark is a
// sign. False (and 0, 0) when they do not read.
bool read_number_literal(std::string_view literal, double& value, int& decimals);

// What a calculation text is: one whole calculation, or text with calculations in brackets.
enum class CalculationForm { kWhole, kBracketed };
// Which way convert_calculation_text turns it.
enum class TextConversion { kCompile, kDecompile };

// The in-place form on the TextBuffer's text: compiles or turns back. A compile error leaves
// its range in the WorkingValue's error_range and the source in `text` (the result replaces
// it only on success and on 4062). Turning back always returns 0.
int convert_calculation_text(std::string& text, CalculationForm form, TextConversion way);

// The compiler's cached function-name lists (read from the resource texts on first use).
void reset_compiler_state();

}  // namespace z5::calc
