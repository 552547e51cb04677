// Arbitrary input to the calculation language. The first byte chooses the route:
//   0 the rest as source text, compiled whole; a success must come back through the
//     decompiler to the same tokens, and its tokens are then evaluated;
//   1 the same in bracket mode;
//   2 the rest as token bytes, turned back into text (whole and bracket mode);
//   3 the rest as token bytes, evaluated (as text and as a number).
// Every outcome must be a result or the fatal path (a FatalError: too complex), never a crash,
// a read outside the input, NaN or infinity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"
#include "tests/support/test_services.h"

using namespace z5::calc;

namespace {

void evaluate(std::string_view tokens) {
  try {
    Operand o = evaluate_to_operand(tokens);
    if (!std::isfinite(o.real)) std::abort();
    std::size_t end = tokens.size();
    evaluate_calculation(1, 0, tokens, 0, end);
    if (end > tokens.size()) std::abort();
    end = tokens.size();
    evaluate_calculation(0, 0, tokens, 0, end);
    if (!std::isfinite(working_value().real)) std::abort();
  } catch (const z5::support::FatalError&) {
  }
}

void compile_and_check(std::string_view source, bool whole) {
  std::string compiled;
  CompileResult r = whole ? compile_calculation(source, compiled) : compile_bracket_text(source, compiled);
  if (r.range.before > r.range.after || r.range.after > source.size()) std::abort();
  if (r.error != 0 && r.error != z5::texts::kTextFieldNameNotFound) return;
  if (compiled.size() > kMaxCompiledLength) std::abort();
  if (r.error == 0) {
    std::string text = whole ? decompile_calculation(compiled) : decompile_bracket_text(compiled);
    std::string again;
    CompileResult back = whole ? compile_calculation(text, again) : compile_bracket_text(text, again);
    if (back.error != 0 || again != compiled) std::abort();
  }
  if (whole) evaluate(compiled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  z5::testing::install_test_services();
  z5::testing::install_language_test_services();
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: compile_and_check(rest, true); break;
    case 1: compile_and_check(rest, false); break;
    case 2:
      decompile_calculation(rest);
      decompile_bracket_text(rest);
      break;
    default: evaluate(rest); break;
  }
  return 0;
}
