// The program's start on the demo application, headless on the virtual clock: from
// program_main to the first settled idle step (the application open, the start-up procedure
// run, the start-up box shown). The shutdown after it is not counted. Argument 1: a first start,
// which writes WIN.INI's missing keys (each write an atomic replace with fsync); 0: a start
// with WIN.INI complete. Each pass starts from nothing: a store another case left on the
// engine is closed, the whole program's state is reset, and a pass counts only when the
// program got as far as its first settled step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/ui/test_driver.h"
#include "shell/app/program_main.h"
#include "shell/app/whole_program.h"
#include "tests/support/test_services.h"

namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

void reset_everything() {
  z5::bench::release_engine();
  sh::reset_whole_program();
  z5::testing::install_test_services();
  z5::testing::install_language_test_services();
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
  const z5::bench::TempFolder folder("zelpa-startup-bench");
  const std::filesystem::path home = folder.file("home");
  std::filesystem::create_directories(home);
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
    std::optional<std::chrono::steady_clock::time_point> settled;
    options.on_settled = [&] {
      if (!settled) settled = std::chrono::steady_clock::now();
    };
    const int code = sh::program_main(options);
    pf::stop_test_driver();
    if (code != 0 || !settled) {
      bench.SkipWithError(code != 0 ? "the program did not start" : "the program never settled");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(*settled - start).count());
  }
  reset_everything();
}
BENCHMARK(BM_StartupToIdle)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
