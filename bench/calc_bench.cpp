// Compiling and evaluating a typical calculation of about 20 tokens over variable values, the
// work a report does for each object of each record and a search line for each candidate.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "bench/engine_holder.h"
#include "core/support/support_state.h"
#include "lang/calc/compiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "tests/support/test_services.h"

namespace {

using namespace z5::calc;

constexpr const char* kCalculation = "(#1*#2+#3/4-(#5D2+1.5)*2>=#6)&#S1='LAMP'|MAX(#7,#8,10)<>#9";

void set_variables() {
  z5::bench::release_engine();  // a store another case left stands on the state reset here
  z5::support::reset_support_state();
  z5::testing::install_test_services();
  z5::testing::install_language_test_services();
  reset_working_value_state();
  reset_special_variables_state();
  SpecialVariablesState& s = special_variables_state();
  for (int i = 0; i < 10; ++i) s.numbers[static_cast<std::size_t>(i)] = 1.5 * (i + 1);
  working_value().set_text("LAMP");
  field_value(kDescribeOnly, kSpecialFile, kFirstStringVariable);
  field_value(-kOwnType, kSpecialFile, kFirstStringVariable);
}

// The calculation compiled, or the case ended when it does not compile.
bool compiled_or_skip(benchmark::State& state, const char* source, std::string& compiled) {
  const int error = compile_calculation(source, compiled).error;
  if (error == 0) return true;
  state.SkipWithError(("compile error " + std::to_string(error)).c_str());
  return false;
}

void BM_CompileCalculation(benchmark::State& state) {
  set_variables();
  std::string compiled;
  if (!compiled_or_skip(state, kCalculation, compiled)) return;
  for (auto _ : state) {
    compile_calculation(kCalculation, compiled);
    benchmark::DoNotOptimize(compiled.data());
  }
}
BENCHMARK(BM_CompileCalculation);

void BM_EvaluateCalculation(benchmark::State& state) {
  set_variables();
  std::string compiled;
  if (!compiled_or_skip(state, kCalculation, compiled)) return;
  // With these variables the comparison holds: true, 1.
  std::size_t check_end = compiled.size();
  evaluate_calculation(0, 0, compiled, 0, check_end);
  if (working_value().real != 1) {
    state.SkipWithError("the calculation did not give 1");
    return;
  }
  for (auto _ : state) {
    std::size_t end = compiled.size();
    evaluate_calculation(0, 0, compiled, 0, end);
    benchmark::DoNotOptimize(working_value().real);
  }
}
BENCHMARK(BM_EvaluateCalculation);

void BM_EvaluateToText(benchmark::State& state) {
  set_variables();
  std::string compiled;
  if (!compiled_or_skip(state, "#5D2*#2+MAX(#1,#3)", compiled)) return;
  std::size_t check_end = compiled.size();
  evaluate_calculation(1, 0, compiled, 0, check_end);
  if (working_value().text.empty()) {
    state.SkipWithError("the calculation gave no text");
    return;
  }
  for (auto _ : state) {
    std::size_t end = compiled.size();
    evaluate_calculation(1, 0, compiled, 0, end);
    benchmark::DoNotOptimize(working_value().text.data());
  }
}
BENCHMARK(BM_EvaluateToText);

}  // namespace
