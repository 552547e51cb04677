// The calculation evaluator.
#include "lang/calc/evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/list_access.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

// Evaluates calculations in token form and delivers the result as an operand, in the working value
// or in a field. A left-to-right pass keeps the newest value in the frame's working operand, older
// values on an operand stack, and pending operators, brackets and functions on an operator stack,
// applying them as their binding levels demand. Functions reach the same frame through CalcCall to
// take their arguments and leave their results. Field fetches can go through the shared working
// value, so an evaluation may overwrite what that held before.
struct EvaluatorState {
};

EvaluatorState& state() {
  static EvaluatorState s;
  return s;
}

// Binding levels of the operators; brackets and functions have none.
constexpr int kNotAnOperator = -1;
// "And" and "or" share level 0 and so apply from left to right: 1|0&0 is (1|0)&0, which gives 0.
// Unary minus binds tightest, so -2*3 negates the 2 before multiplying.
int operator_level(int token) {
  switch (token) {
    case kTokenUnaryMinus: return 4;
    case kTokenTimes: case kTokenDivide: return 3;
    case kTokenPlus: case kTokenMinus: return 2;
    case kTokenGreater: case kTokenLess: case kTokenNotEqual: case kTokenEqual:
    case kTokenGreaterEqual: case kTokenLessEqual:
      return 1;
    case kTokenAnd: case kTokenOr: return 0;
    default: return kNotAnOperator;
  }
}

// The token range from plus to "or" also contains the two brackets, which run() must handle
// separately because they delimit a reduction instead of taking operands.
bool is_binary_operator(int token) { return (token >= kTokenPlus && token <= kTokenOr) && token != kTokenOpen && token != kTokenClose; }

// The stacked operators applied before `token` is pushed: those of at least this level.
int reduce_threshold(int token) {
  // Equal levels are applied first, which makes operators group to the left: in 8-3-2 the second
  // minus applies the first, giving 5-2 = 3. In 2+3*4 the times has threshold 3 and leaves the
  // plus, level 2, on the stack.
  switch (token) {
    case kTokenTimes: case kTokenDivide: return 3;
    case kTokenPlus: case kTokenMinus: return 2;
    case kTokenAnd: case kTokenOr: case kTokenComma: return 0;
    default: return 1;  // the comparisons
  }
}

// Invariant: the newest value is in f_.working and not on the operand stack. A binary operator
// therefore finds its right operand in working and pops its left one.
class Evaluator {
 public:
  Evaluator(std::string_view calculation, std::size_t start, std::size_t end) {
    f_.calculation = calculation;
    f_.position = start;
    f_.end = std::min(end, calculation.size());
  }

  EvaluatorFrame& frame() { return f_; }

  void run() {
    for (;;) {
      int t = read_token();
      if (t == kTokenEnd) {
        if (reduce_all()) continue;  // a function reopened its call: read on from its token
        return;
      }
      if (is_binary_operator(t)) {
        reduce(reduce_threshold(t));
        push_operator(static_cast<std::uint8_t>(t));
      } else if (t == kTokenOpen || is_function_token(t)) {
        push_operator(static_cast<std::uint8_t>(t));
      } else if (t == kTokenClose) {
        // Whether a function reopened its call needs no test here, since the loop reads on from
        // the frame's position, wherever the call has set it.
        reduce_to_bracket();
      } else if (t == kTokenComma) {
        // Finishes the argument before the comma, stopping at the enclosing bracket or function.
        // The finished value stays in working until the next operand pushes it.
        reduce(0);
        if (f_.operator_depth > 0) {
          const OperatorEntry& top = f_.operators[static_cast<std::size_t>(f_.operator_depth - 1)];
          // Such a function is called at each of its commas as well as at its end; passing false
          // keeps its entry on the operator stack for the arguments still to come.
          if (is_per_argument_function(top.token)) call_function(f_.operator_depth - 1, false);
        }
      } else if (t == kTokenUnaryMinus) {
        push_operator(kTokenUnaryMinus);
      }
      // Any other byte is no token of the language and is passed over.
    }
  }

 private:
  std::uint8_t byte(std::size_t k) const { return static_cast<std::uint8_t>(f_.calculation[k]); }

  // ---- Reading ----

  int read_token() {
    for (;;) {
      if (f_.position >= f_.end) {
        f_.position = f_.end;
        return kTokenEnd;
      }
      std::uint8_t b = byte(f_.position);
      if (b == kTokenBracketEnd || b == kTokenEnd) return kTokenEnd;  // the position stays on it
      if (b < 128 && b != kTokenQuote && !is_number_literal_start(b)) {
        ++f_.position;
        return b;
      }
      // The first operand pushes the empty start value too. For 1+2 the stack receives the empty
      // value and then 1, while 2 stays in working.
      push_operand(std::move(f_.working));
      // A moved-from operand may keep its old kind, number and decimals, so it is replaced before
      // the readers fill it in.
      f_.working = Operand{};
      if (b >= kTokenFieldLead) read_field();
      else if (b == kTokenQuote) read_string();
      else read_number();
    }
  }

  void read_field() {
    std::uint8_t lead = byte(f_.position);
    std::uint8_t field = 0;
    if (f_.position + 1 < f_.end) {
      field = byte(f_.position + 1);
      f_.position += 2;
    } else {
      f_.position = f_.end;  // a reference cut off before its field byte names nothing
    }
    FieldRef ref = FieldRef::from_compiled(lead, field);
    f_.working = fetch_field_operand(ref, f_.list);
    f_.last_field = ref;
  }

  void read_string() {
    ++f_.position;
    if (f_.position < f_.end && byte(f_.position) == kTokenDoubleQuoteMark) ++f_.position;
    std::string& text = f_.working.text;
    while (f_.position < f_.end) {
      char c = f_.calculation[f_.position];
      if (c == '\'') {
        // A doubled apostrophe stands for one character of the text, and a single one ends the
        // literal. Without a closing apostrophe the text runs to the end of the calculation.
        if (f_.position + 1 < f_.end && f_.calculation[f_.position + 1] == '\'') {
          text += '\'';
          f_.position += 2;
          continue;
        }
        ++f_.position;
        break;
      }
      text += c;
      ++f_.position;
    }
    f_.working.kind = OperandKind::kText;
  }

  void read_number() {
    // The first byte is taken untested because read_token() has already recognised it as the start
    // of a number.
    std::size_t first = f_.position++;
    while (f_.position < f_.end && is_number_literal_byte(byte(f_.position))) ++f_.position;
    std::string_view chars = f_.calculation.substr(first, f_.position - first);
    Operand& w = f_.working;
    w.kind = OperandKind::kBoth;
    w.text.assign(chars);
    const char national = support::decimal_character();
    // Only the text form gets the national decimal character; the value is read below from the
    // untouched token characters, where the point is still ".".
    for (char& c : w.text) {
      if (c == '.') c = national;
    }
    double value = 0;
    int decimals = 0;
    read_number_literal(chars, value, decimals);
    w.real = limit_real(value);
    w.decimals = decimals;
  }

  // ---- Stacks ----

  void push_operand(Operand&& o) {
    if (f_.operand_depth >= kCalcStackSize) support::fatal_error(texts::kTextCalculationTooComplex);
    f_.operands[static_cast<std::size_t>(f_.operand_depth++)] = std::move(o);
  }

  // The left-hand operand; an operator with none takes the empty start value.
  Operand pop_operand() {
    if (f_.operand_depth == 0) return Operand{};
    return std::move(f_.operands[static_cast<std::size_t>(--f_.operand_depth)]);
  }

  void push_operator(std::uint8_t token) {
    if (f_.operator_depth >= kCalcStackSize) support::fatal_error(texts::kTextCalculationTooComplex);
    OperatorEntry& e = f_.operators[static_cast<std::size_t>(f_.operator_depth++)];
    e.token = token;
    e.state = -1;
    // read_token() has already stepped past the token, so this is the token's own position. A
    // reopened call resumes at the byte after it.
    e.position = f_.position - 1;
    // Taken before any argument is read: the value preceding the call is still in working and
    // lands at exactly this index when the first argument is read.
    e.depth = f_.operand_depth;
    e.carried = Operand{};
  }

  // ---- Reducing ----

  void reduce(int threshold) {
    while (f_.operator_depth > 0) {
      int top = f_.operators[static_cast<std::size_t>(f_.operator_depth - 1)].token;
      int level = operator_level(top);
      // Brackets and functions stop the reduction whatever the threshold, so operators outside
      // them wait until they are closed.
      if (level == kNotAnOperator || level < threshold) return;
      --f_.operator_depth;
      apply(top);
    }
  }

  // Down to and including the nearest bracket or function.
  void reduce_to_bracket() {
    reduce(0);
    if (f_.operator_depth > 0) call_function(f_.operator_depth - 1, true);
  }

  // Everything; true when a function reopened its call, so reading goes on from its token.
  bool reduce_all() {
    while (f_.operator_depth > 0) {
      reduce(0);
      // A bracket or function still open at the end is completed as if its ")" stood here, so (1+2
      // gives 3.
      if (f_.operator_depth > 0 && call_function(f_.operator_depth - 1, true)) return true;
    }
    return false;
  }

  // True when the function reopened its call.
  bool call_function(int entry, bool final_call) {
    OperatorEntry& e = f_.operators[static_cast<std::size_t>(entry)];
    const int depth = e.depth;
    CalcCall call(f_, entry, final_call);
    // A plain bracket calls nothing; the value of its contents is already in working.
    if (e.token != kTokenOpen) call_calc_function(call);
    f_.working.real = limit_real(f_.working.real);
    if (call.reopens()) {
      // The operand from before the function comes back, so reading the arguments again
      // leaves the stack as it was at the first opening.
      if (f_.operand_depth > depth) f_.working = std::move(f_.operands[static_cast<std::size_t>(depth)]);
      f_.operand_depth = std::min(f_.operand_depth, depth);
      // Drops whatever was stacked above the function but keeps its own entry, including the state
      // and carried value, for the next round.
      f_.operator_depth = entry + 1;
      f_.position = e.position + 1;
      return true;
    }
    // In 1+f(2,3) the entry's depth is 1 and the stack holds the empty value, 1 and 2. Cutting it
    // to 2 entries discards the argument and leaves 1 on top for the plus.
    if (!call.keeps_arguments()) f_.operand_depth = std::min(f_.operand_depth, depth + 1);
    if (final_call) f_.operator_depth = entry;
    return false;
  }

  void apply(int token) {
    Operand& a = f_.working;
    if (token == kTokenUnaryMinus) {
      int decimals = 0;
      double x = operand_number(a, decimals);
      // Negating a zero directly would give minus zero, so a plain zero is put in its place.
      a = Operand::number(x == 0 ? 0.0 : -x, decimals);
      return;
    }
    Operand b = pop_operand();
    switch (token) {
      case kTokenPlus:
      case kTokenMinus: {
        int db = 0, da = 0;
        double x = operand_number(b, db);
        double y = operand_number(a, da);
        // A sum or difference keeps the larger number of decimals: operands with 2 and 1 decimals
        // give a result with 2.
        a = Operand::number(limit_real(token == kTokenPlus ? x + y : x - y), std::max(db, da));
        return;
      }
      case kTokenTimes:
      case kTokenDivide: {
        double x = operand_number(b);
        double y = operand_number(a);
        // A zero divisor gives kCalcLimit whatever the dividend, and the clamp below keeps
        // products and quotients within the limit on both sides.
        double r;
        if (token == kTokenTimes) r = x * y;
        else r = y == 0 ? kCalcLimit : x / y;
        a = Operand::number(std::clamp(limit_real(r), -kCalcLimit, kCalcLimit), support::kExponentForm);
        return;
      }
      case kTokenAnd:
      case kTokenOr: {
        int db = 0, da = 0;
        double x = operand_number(b, db);
        double y = operand_number(a, da);
        // Both sides have been evaluated by now, so neither is skipped. An operand counts as true
        // unless it is zero within its decimals; a text that is no number counts as false.
        bool bx = support::real_sign(x, db) != 0;
        bool by = support::real_sign(y, da) != 0;
        a = Operand::number((token == kTokenAnd ? (bx && by) : (bx || by)) ? 1 : 0, 0);
        return;
      }
      default:
        break;
    }
    // The comparisons: as texts when the right operand is a text and the left one has a
    // text form, else as numbers within the tolerance of their decimals.
    int c;
    // The order of the operands matters: 01="1" compares the texts "01" and "1" and is false,
    // whereas "1"=01 has a number on the right and compares 1 with 1.
    if (a.kind == OperandKind::kText && b.has_text()) {
      c = compare_long_strings(b.text, a.text);
    } else {
      int db = 0, da = 0;
      double x = operand_number(b, db);
      double y = operand_number(a, da);
      c = support::real_sign(limit_real(x - y), std::max(db, da));
    }
    bool r = false;
    switch (token) {
      case kTokenGreater: r = c > 0; break;
      case kTokenLess: r = c < 0; break;
      case kTokenNotEqual: r = c != 0; break;
      case kTokenEqual: r = c == 0; break;
      case kTokenGreaterEqual: r = c >= 0; break;
      case kTokenLessEqual: r = c <= 0; break;
      default: break;
    }
    a = Operand::number(r ? 1 : 0, 0);
  }

  EvaluatorFrame f_;
};

// Runs an evaluation; running out of memory for a text is the fatal 1041.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    support::fatal_error(texts::kTextNoMemoryForLongString);
  }
}

// These types are fetched as a pure number, and a result for such a field is stored as a number
// even when it is a text.
bool numeric_type(int type) { return support::field_type_in_class(type, 4); }

}  // namespace

// ---- Operands ----

double limit_real(double value) {
  // Only values that are not finite are replaced; a finite value beyond kCalcLimit passes
  // unchanged.
  if (std::isnan(value)) return 0;
  if (std::isinf(value)) return value > 0 ? kCalcLimit : -kCalcLimit;
  return value;
}

double operand_number(const Operand& o, int& decimals) {
  if (o.kind != OperandKind::kText) {
    decimals = o.decimals;
    return limit_real(o.real);
  }
  double value = 0;
  // Only the first kTextAsNumberLength characters are considered, and a text that cannot be read
  // as a number counts as 0 with no decimals.
  if (!support::text_to_number(std::string_view(o.text).substr(0, kTextAsNumberLength), value, decimals)) {
    decimals = 0;
    return 0;
  }
  return limit_real(value);
}

double operand_number(const Operand& o) {
  int decimals = 0;
  return operand_number(o, decimals);
}

std::string operand_text(const Operand& o) {
  // An operand with both forms returns its own text, so the literal 007 stays "007" instead of
  // being rebuilt from its value.
  if (o.kind != OperandKind::kNumber) return o.text;
  std::string text;
  support::real_to_text(limit_real(o.real), o.decimals, 255, text);
  return text;
}

// Orders by unsigned byte values, without regard to language or case. When one text begins the
// other, the shorter comes first: "AB" before "ABC".
int compare_long_strings(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Operand fetch_field_operand(FieldRef ref, const ListContext& list) {
  Operand o;
  WorkingValue& wv = working_value();
  const int file = ref.file;
  const int field = ref.field;
  // While a list is active its cell takes precedence, and the field itself is read only when the
  // list supplies none.
  if (list.active() && list_access().cell(list.list, list.line, ref, o)) return o;

  // The number variables are read straight from their storage.
  if ((file == kSpecialFile || is_number_variable_file(file)) && field >= kFirstNumberVariable &&
      field <= kLastNumberVariable) {
    SpecialVariablesState& s = special_variables_state();
    auto i = static_cast<std::size_t>(field - 1);
    // Outside the special file the decimals follow from the variable's file, and reading the
    // variable also records them in the shared state.
    if (file != kSpecialFile) s.number_decimals[i] = static_cast<std::uint8_t>(decimals_of_variable_file(file));
    return Operand::number(limit_real(s.numbers[i]), s.number_decimals[i]);
  }

  field_value(kDescribeOnly, file, field);
  // Copied out because the later field_value() calls work on the same shared working value.
  const int type = wv.descriptor.type;
  if (support::field_type_in_class(type, 0)) {
    wv.descriptor.zero_shows_empty = 0;
    field_value(kOwnType, file, field);
    o.kind = OperandKind::kText;
    o.text = wv.full_text();
  } else if (numeric_type(type)) {
    wv.descriptor.zero_shows_empty = 0;
    field_value(kOwnType, file, field);
    o = Operand::number(limit_real(wv.real), wv.descriptor.decimals);
  } else if (type == kBoolean || support::field_type_in_class(type, 3) || type == kTime || type == kPicture) {
    wv.descriptor.zero_shows_empty = 0;
    field_value(kAsText, file, field);
    // The text must be taken before the second fetch, which reuses the working value for the
    // number form.
    o.text = wv.full_text();
    wv.descriptor.zero_shows_empty = 0;
    field_value(kAsNumber, file, field);
    o.kind = OperandKind::kBoth;
    o.real = limit_real(wv.real);
    o.decimals = wv.number_decimals;
  }
  // A type of no class reads as the empty text.
  return o;
}

// ---- CalcCall ----

int CalcCall::argument_count() const {
  // The stack entry at this depth is the value from before the call, and the last argument is in
  // working, so the difference is the count: in 1+f(2,3) it is 3-1 = 2.
  const int depth = entry().depth;
  if (frame_.operand_depth <= depth) return 0;
  return frame_.operand_depth - depth;
}

Operand& CalcCall::argument(int k) {
  const int n = argument_count();
  // The last argument is the working operand. A number outside the range also gives working, so a
  // function that can be called with fewer arguments must check argument_count() first.
  if (k >= n || k < 1) return frame_.working;
  return frame_.operands[static_cast<std::size_t>(entry().depth + k)];
}

void CalcCall::set_result_from_field(FieldRef ref) {
  frame_.working = fetch_field_operand(ref, frame_.list);
  frame_.last_field = ref;
}

// ---- Evaluation ----

void evaluate_calculation(int target_file, int target_field, std::string_view calculation, std::size_t start,
                          std::size_t& end) {
  guarded([&] {
    Evaluator ev(calculation, start, end);
    ev.run();
    EvaluatorFrame& f = ev.frame();
    // On entry `end` limits the reading; on return it is where reading stopped, which is on the
    // closing token if there was one.
    end = f.position;
    WorkingValue& wv = working_value();
    const Operand& result = f.working;
    // Without a target field the result stays in the working value, as a text for file 1 and as a
    // number otherwise.
    if (target_field == 0) {
      if (target_file == 1) {
        wv.set_text(operand_text(result));
      } else {
        int decimals = 0;
        double x = operand_number(result, decimals);
        // A remainder too small to show at the result's decimals becomes an exact zero.
        if (support::real_sign(x, decimals) == 0) x = 0;
        wv.real = x;
        wv.number_decimals = static_cast<std::uint16_t>(decimals);
        wv.descriptor.decimals = static_cast<std::uint16_t>(decimals);
      }
      return;
    }
    // Describing the target has to wait until the evaluation is over, as fetching operands
    // overwrites the same descriptor. The result is unaffected because it lives in the evaluator's
    // frame.
    field_value(kDescribeOnly, target_file, target_field);
    const int type = wv.descriptor.type;
    if (support::field_type_in_class(type, 0) || (result.kind == OperandKind::kText && !numeric_type(type))) {
      wv.set_text(operand_text(result));
      field_value(-kAsText, target_file, target_field);
    } else {
      int decimals = 0;
      wv.real = operand_number(result, decimals);
      wv.number_decimals = static_cast<std::uint16_t>(decimals);
      field_value(-kAsNumber, target_file, target_field);
    }
  });
}

// Returns the result with its kind intact, so the caller can still tell a text from a number.
// Reading stops early at an end or "]" token.
Operand evaluate_to_operand(std::string_view calculation) {
  Operand result;
  guarded([&] {
    Evaluator ev(calculation, 0, calculation.size());
    ev.run();
    result = std::move(ev.frame().working);
  });
  return result;
}

void reset_evaluator_state() { state() = EvaluatorState{}; }

}  // namespace z5::calc
