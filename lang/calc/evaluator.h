// The calculation evaluator: computes a CompiledCalculation by operator precedence on two
// stacks of 14 entries, operands and operators.
//
// Precedence, tightest first: unary minus; "*" "/"; "+" "-"; the six comparisons; "&" "|"
// (one level). Operators of one level group from the left. Arithmetic never yields NaN or
// infinity: x/0 is 1e100, "*" and "/" are limited to ±1e100, and any other overflow takes
// the same limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lang/calc/field_ref.h"

namespace z5::calc {

inline constexpr int kCalcStackSize = 14;
inline constexpr double kCalcLimit = 1e100;
// A text taken as a number is read from at most this many characters.
inline constexpr std::size_t kTextAsNumberLength = 40;

enum class OperandKind : std::uint8_t {
  kNumber = 0,
  kText = 1,
  kBoth = 2,  // a display text and a number: Booleans, dates, times, pictures, number literals
};

struct Operand {
  OperandKind kind = OperandKind::kText;
  int decimals = 0;  // 0-15, or 24 floating
  double real = 0;
  std::string text;  // any length

  bool has_text() const { return kind != OperandKind::kNumber; }
  static Operand number(double value, int decimals) { return {OperandKind::kNumber, decimals, value, {}}; }
  static Operand of_text(std::string value) { return {OperandKind::kText, 0, 0, std::move(value)}; }
};

// An operand as a number: kinds number and both give their real; a text is read from its
// first 40 characters, and one that does not read is 0 with 0 decimals.
double operand_number(const Operand& o, int& decimals);
double operand_number(const Operand& o);
// An operand as a text: a number through real_to_text with its decimals (at most 255).
std::string operand_text(const Operand& o);
// Bytewise over the shorter length, then the shorter first: negative, 0 or positive.
int compare_long_strings(std::string_view a, std::string_view b);
// NaN becomes 0, ±infinity ±1e100.
double limit_real(double value);

// The list and line that the list functions evaluate a parameter on, one line at a time; a
// field that is a column of that list is then read from the line.
struct ListContext {
  int list = 0;  // 0: none
  int line = 0;
  bool active() const { return list != 0; }
};

struct OperatorEntry {
  std::uint8_t token = 0;
  int state = -1;              // a function's state word between its calls
  std::size_t position = 0;    // where the token stands in the calculation
  int depth = 0;               // the operand-stack depth when it was pushed
  Operand carried;             // what a reopened call keeps between its openings
};

// The state of one evaluation, as a function call sees it.
struct EvaluatorFrame {
  std::string_view calculation;
  std::size_t position = 0;
  std::size_t end = 0;
  Operand working;  // the operand read last: the right-hand operand of the next operator
  std::array<Operand, kCalcStackSize> operands;
  int operand_depth = 0;
  std::array<OperatorEntry, kCalcStackSize> operators;
  int operator_depth = 0;
  ListContext list;
  FieldRef last_field;  // the field or variable read last as an operand
};

// One call of a function, handed to the function's entry in the dispatch table. Arguments
// count from 1; the last one is the current operand, which also receives the result.
class CalcCall {
 public:
  CalcCall(EvaluatorFrame& frame, int entry, bool final_call) : frame_(frame), entry_(entry), final_(final_call) {}

  int token() const { return entry().token; }
  // True when the closing bracket (or the end) is reduced; false at each comma of the
  // per-argument functions.
  bool final_call() const { return final_; }
  // -1 at the first call; what the function leaves stays for its next call.
  int& state() { return frame_.operators[static_cast<std::size_t>(entry_)].state; }
  int argument_count() const;
  Operand& argument(int k);
  double number(int k, int& decimals) { return operand_number(argument(k), decimals); }
  double number(int k) { return operand_number(argument(k)); }
  std::string text(int k) { return operand_text(argument(k)); }

  Operand& result() { return frame_.working; }
  void set_result(Operand value) { frame_.working = std::move(value); }
  // The named field's value becomes the result, as if the calculation had named it.
  void set_result_from_field(FieldRef ref);
  FieldRef last_field() const { return frame_.last_field; }

  // The arguments stay on the stack after this call (JST between its pairs).
  void keep_arguments() { keep_ = true; }
  // The call opens anew (the list totals): reading goes on just after the function's token,
  // the operands stand as they did when the function opened, and the state word and the
  // carried operand stay for the next opening.
  void reopen() { reopen_ = true; }
  Operand& carried() { return frame_.operators[static_cast<std::size_t>(entry_)].carried; }
  std::size_t token_position() const { return entry().position; }
  EvaluatorFrame& frame() { return frame_; }

  bool keeps_arguments() const { return keep_; }
  bool reopens() const { return reopen_; }

 private:
  const OperatorEntry& entry() const { return frame_.operators[static_cast<std::size_t>(entry_)]; }
  EvaluatorFrame& frame_;
  int entry_;
  bool final_;
  bool keep_ = false;
  bool reopen_ = false;
};

// Evaluates bytes [start, end) of `calculation`, or up to the first "]" outside a string;
// `end` receives where evaluation stopped. With target field 0 the result stays in the
// WorkingValue: as text when target_file is 1, else as a number (real and number decimals;
// a number whose sign is 0 as exactly 0). Otherwise it is stored into the field.
void evaluate_calculation(int target_file, int target_field, std::string_view calculation, std::size_t start,
                          std::size_t& end);
// The whole calculation's result as an operand.
Operand evaluate_to_operand(std::string_view calculation);
// A field's or variable's value as an operand, by its type class.
Operand fetch_field_operand(FieldRef ref, const ListContext& list = {});

// Forgets the installed list-cell reader.
void reset_evaluator_state();

}  // namespace z5::calc
