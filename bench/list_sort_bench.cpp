// Sort list on a list of 30000 lines of three columns (a text, two numbers), against std::sort
// of the same lines with the same comparison, both from the same filling. Each pass of either
// starts from the lines as they were filled, put back untimed, and works out its sort keys and
// the ranks of the order in force within the pass, once, as Sort list does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/engine_holder.h"
#include "core/support/support_state.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "tests/support/test_services.h"

namespace {

using namespace z5;

constexpr int kLines = 30000;

// Fills the current list once and returns its lines 1..count as they were stored.
std::vector<std::uint8_t> fill_list() {
  bench::release_engine();  // a store another case left stands on the state reset here
  support::reset_support_state();
  testing::install_test_services();
  testing::install_language_test_services();
  calc::reset_working_value_state();
  calc::reset_special_variables_state();
  proc::reset_lists_state();
  proc::install_list_handlers();
  std::string names = "#S1,#1,#2";
  calc::compile_field_name_list(names);
  proc::prepare_build_list(true);
  proc::define_list_columns(names);
  std::mt19937 rng(42);
  static const char* words[] = {"apple", "birch", "cedar", "dune", "elm", "fig", "grape", "heath"};
  for (int i = 0; i < kLines; ++i) {
    calc::working_value().set_text(std::string(words[rng() % 8]) + std::to_string(rng() % 100));
    calc::field_value(-calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable);
    calc::special_variables_state().numbers[0] = static_cast<double>(rng() % 50);
    calc::special_variables_state().numbers[1] = static_cast<double>(rng() % 100000);
    proc::append_list_line();
  }
  const int w = proc::list_descriptor(proc::current_list()).width;
  std::vector<std::uint8_t> lines(static_cast<std::size_t>(kLines) * w);
  std::memcpy(lines.data(), proc::get_list_line_address(proc::current_list(), 1), lines.size());
  return lines;
}

void BM_SortList30000Lines(benchmark::State& state) {
  const std::vector<std::uint8_t> lines = fill_list();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(proc::get_list_line_address(proc::current_list(), 1), lines.data(), lines.size());
    state.ResumeTiming();
    proc::run_sort_list_command();
  }
  proc::reset_lists_state();
}
BENCHMARK(BM_SortList30000Lines)->Unit(benchmark::kMillisecond);

void BM_StdSortSameLines(benchmark::State& state) {
  const std::vector<std::uint8_t> lines = fill_list();
  const int w = proc::list_descriptor(proc::current_list()).width;
  std::vector<const std::uint8_t*> order(kLines);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kLines; ++i) order[static_cast<std::size_t>(i)] = lines.data() + static_cast<std::size_t>(i) * w;
    state.ResumeTiming();
    proc::ListLineComparison compare(proc::build_sort_keys());
    std::sort(order.begin(), order.end(), [&](const std::uint8_t* a, const std::uint8_t* b) { return compare(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  proc::reset_lists_state();
}
BENCHMARK(BM_StdSortSameLines)->Unit(benchmark::kMillisecond);

}  // namespace
