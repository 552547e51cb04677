// The program's start on the demo application, headless on the virtual clock: from
// program_main to the first settled idle step (the application open, the start-up procedure
// run, the start-up box shown). The shutdown after it is not counted. Argument 1: a first start,
// which writes WIN.INI's missing keys (each write an atomic replace with fsync); 0: a start
// with WIN.INI complete.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/datafile/state.h"
#include "core/support/support_state.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/ui/message.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/main_loop.h"
#include "shell/app/message_filter.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"

namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

void reset_everything() {
  sh::reset_program_state();
  sh::reset_main_loop_state();
  sh::reset_message_filter_state();
  sh::reset_dispatcher_state();
  sh::reset_window_table_state();
  sh::reset_working_message_state();
  sh::reset_fatal_state();
  z5::support::reset_upcalls();
  z5::proc::reset_proc_state();
  z5::calc::reset_special_variables_state();
  z5::calc::reset_evaluator_state();
  z5::calc::reset_compiler_state();
  z5::appfile::reset_application_state();
  z5::appfile::reset_appfile_state();
  z5::datafile::reset_datafile_state();
  z5::support::reset_support_state();
  pf::reset_message_state();
  pf::reset_platform_state();
}

// build/bench/zelpa_bench finds build/demo/DEMO.DAP.
std::string demo_application() {
  const std::filesystem::path exe = pf::program_file_name();
  return (exe.parent_path().parent_path() / "demo" / "DEMO.DAP").string();
}

void BM_StartupToIdle(benchmark::State& bench) {
  const std::string demo = demo_application();
  if (!std::filesystem::exists(demo)) {
    bench.SkipWithError(("no demo application at " + demo).c_str());
    return;
  }
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "zelpa-startup-bench";
  std::filesystem::create_directories(home);
  std::filesystem::remove(home / "WIN.INI");
  const bool first_start = bench.range(0) != 0;
  for (auto _ : bench) {
    reset_everything();
    pf::set_zelpa_home_override(home.string());
    std::ofstream((home / "zelpa5.inf").string(), std::ios::binary | std::ios::trunc).flush();
    if (first_start) std::filesystem::remove(home / "WIN.INI");
    pf::start_test_driver();
    sh::ProgramOptions options;
    options.arguments = {demo};
    options.end_when_settled = true;
    const auto start = std::chrono::steady_clock::now();
    auto settled = start;
    options.on_settled = [&] { settled = std::chrono::steady_clock::now(); };
    const int code = sh::program_main(options);
    pf::stop_test_driver();
    if (code != 0) {
      bench.SkipWithError("the program did not start");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(settled - start).count());
  }
  reset_everything();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartupToIdle)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
