// The dispatch table of the built-in functions.
#include "lang/calc/function_dispatch.h"

#include <array>

#include "core/support/messages.h"
#include "lang/calc/compiler.h"

namespace z5::calc {

namespace {

// Tokens index the table directly, so the valid ones are 0 to 79.
constexpr int kTableSize = 80;

using FunctionTable = std::array<CalcFunction, kTableSize>;

// Entries not named here are null, meaning no function. MIN and MAX are present from the start,
// before any install function has run.
FunctionTable default_table() {
  FunctionTable t{};
  t[kFnMin] = calc_min_max;
  t[kFnMax] = calc_min_max;
  return t;
}

struct DispatchState {
  FunctionTable table = default_table();
};

DispatchState& state() {
  // Built on first use, so a call made during static initialisation still finds a complete table.
  static DispatchState s;
  return s;
}

}  // namespace

void set_calc_function(int token, CalcFunction function) {
  // This test is the one guard on the index; other tokens are ignored silently.
  if (is_function_token(token)) state().table[static_cast<std::size_t>(token)] = function;
}

CalcFunction calc_function(int token) {
  if (token < 0 || token >= kTableSize) return nullptr;
  return state().table[static_cast<std::size_t>(token)];
}

void call_calc_function(CalcCall& call) {
  if (CalcFunction f = calc_function(call.token())) f(call);
}

void calc_min_max(CalcCall& call) {
  int& s = call.state();
  const int n = call.argument_count();
  // A negative state marks the first call. Setting it to 1 makes the following calls compare.
  if (s < 0 || n < 2) {
    s = 1;
    return;  // the first value is kept as it is
  }
  Operand& kept = call.argument(1);
  Operand& added = call.argument(n);
  const bool min = call.token() == kFnMin;
  if (kept.kind == OperandKind::kText && added.kind == OperandKind::kText) {
    int c = compare_long_strings(added.text, kept.text);
    bool keep = min ? c > 0 : c < 0;
    if (keep) call.set_result(std::move(kept));
    call.result().kind = OperandKind::kText;
    return;
  }
  int kept_decimals = 0, added_decimals = 0;
  double k = operand_number(kept, kept_decimals);
  double a = operand_number(added, added_decimals);
  // The difference is judged at the finer of the two precisions. When it counts as zero, the newer
  // number replaces the kept one.
  int sign = support::real_sign(a - k, std::max(kept_decimals, added_decimals));
  bool keep = min ? sign > 0 : sign < 0;
  call.set_result(keep ? Operand::number(k, kept_decimals) : Operand::number(a, added_decimals));
}

// Drops whatever was installed; MIN and MAX remain.
void reset_function_dispatch_state() { state() = DispatchState{}; }

}  // namespace z5::calc
