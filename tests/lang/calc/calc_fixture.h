// An application with one file of fields of every class, and helpers that compile and
// evaluate calculations over them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/support/numbers.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/special_variables.h"
#include "tests/lang/calc/values_fixture.h"

namespace z5::calc::test {

// File 1 "STOCK".
enum StockField : int {
  kPrice = 1,   // Number, 2 decimals
  kCount = 2,   // Number, 0 decimals
  kTitle = 3,   // Character 20
  kWhen = 4,    // Date 2000
  kDone = 5,    // Boolean
  kAt = 6,      // Time
  kQty = 7,     // Integer
  kSinField = 8,  // Character, named SIN
  kLongName = 9,  // Number, a name of 15 characters
  kReal = 10,     // Real number, floating
  kAb = 11,       // Number, named AB
};

class CalcTest : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    use_formats({{"STOCK",
                  1,
                  datafile::kModeMemoryOnly,
                  {
                      {kNumber, 2, 11, "PRICE"},
                      {kNumber, 0, 11, "COUNT"},
                      {kCharacter, 0, 20, "TITLE"},
                      {kDate2000, 0, 10, "WHEN"},
                      {kBoolean, 0, 1, "DONE"},
                      {kTime, 0, 5, "AT"},
                      {kInteger, 0, 3, "QTY"},
                      {kCharacter, 0, 10, "SIN"},
                      {kNumber, 0, 11, "ABCDEFGHIJKLMNO"},
                      {kRealNumber, 24, 8, "REAL"},
                      {kNumber, 0, 11, "AB"},
                  }}});
  }
  void TearDown() override {
    support::set_decimal_character('.');
    support::set_thousands_character(',');
    ValuesTest::TearDown();
  }

  // ---- Fields and variables ----

  void set_number(int file, int field, double value) {
    field_value(kDescribeOnly, file, field);
    working_value().real = value;
    field_value(-kOwnType, file, field);
  }
  void set_text(int file, int field, std::string_view text) {
    field_value(kDescribeOnly, file, field);
    working_value().set_text(text);
    field_value(-kOwnType, file, field);
  }
  void set_date(int field, int day, int month, int year) {
    field_value(kDescribeOnly, 1, field);
    working_value().date = {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
                            static_cast<std::uint16_t>(year)};
    field_value(-kOwnType, 1, field);
  }

  // ---- Compiling ----

  // Every calculation compiled here is also turned back and compiled again: the same bytes.
  std::string compile(std::string_view source) {
    std::string out;
    CompileResult r = compile_calculation(source, out);
    EXPECT_EQ(r.error, 0) << "compiling " << source;
    expect_round_trip(out, source);
    return out;
  }
  static void expect_round_trip(const std::string& compiled, std::string_view source) {
    std::string text = decompile_calculation(compiled);
    std::string again;
    CompileResult r = compile_calculation(text, again);
    EXPECT_EQ(r.error, 0) << source << " came back as " << text;
    EXPECT_EQ(again, compiled) << source << " came back as " << text;
  }
  CompileResult compile_error(std::string_view source) {
    std::string out;
    return compile_calculation(source, out);
  }

  // ---- Evaluating ----

  Operand eval(std::string_view source) { return evaluate_to_operand(compile(source)); }
  std::string eval_text(std::string_view source) {
    std::string c = compile(source);
    std::size_t end = c.size();
    evaluate_calculation(1, 0, c, 0, end);
    return working_value().full_text();
  }
  double eval_number(std::string_view source) {
    std::string c = compile(source);
    std::size_t end = c.size();
    evaluate_calculation(0, 0, c, 0, end);
    return working_value().real;
  }
};

// Bytes written as a list of numbers and characters.
inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

}  // namespace z5::calc::test
