// The program's start on the demo application as a user meets it: the built zelpa5 started
// as a process of its own, headless, in a folder holding the demo application and an empty
// data file DEMO.ZD1 (as the first use after the build has it), ending at its first idle step
// (ZELPA_END_AT_IDLE: the start-up procedure run, nothing left to do). A pass is timed from
// starting the process to its end: loading the program and its libraries, the start-up to
// idle, and the closing after it. Nothing of an earlier case or pass reaches it: the process
// starts from nothing, the files are copied afresh before every pass (untimed), and the
// program is a copy kept beside a settings file of its own. Each kind of start is timed 30
// times, one a repetition; the median is its figure.
//
// Argument 1: a first start, with no WIN.INI (the program writes its missing keys, each write
// an atomic replace with fsync); 0: a start with WIN.INI complete. A pass counts only when the
// program started cleanly: exit status 0 and nothing said on either output.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_datafile.h"
#include "bench/program_start.h"
#include "builder/empty_data_file.h"
#include "platform/os/env.h"

namespace {

namespace fs = std::filesystem;
namespace pf = z5::platform;

// build/bench/zelpa_bench finds build/program/zelpa5 and build/demo/DEMO.DAP.
fs::path build_folder() { return fs::path(pf::program_file_name()).parent_path().parent_path(); }

// The folder the program runs in, made once for the whole run of the benchmarks: a copy of
// the program beside a settings file of its own, and its home.
class StartupRig {
 public:
  StartupRig()
      : program_(build_folder() / "program" / "zelpa5"),
        demo_(build_folder() / "demo" / "DEMO.DAP"),
        folder_("zelpa-startup-bench"),
        run_(folder_.file("run")),
        home_(folder_.file("home")),
        said_(folder_.file("said.txt")) {
    if (!fs::exists(program_) || !fs::exists(demo_)) {
      missing_ = "no program at " + program_.string() + " or no demo at " + demo_.string();
      return;
    }
    fs::create_directories(run_);
    fs::create_directories(home_);
    fs::copy_file(program_, run_ / "zelpa5");
    std::ofstream((run_ / "zelpa5.inf").string(), std::ios::binary).flush();
    env_ = z5::bench::child_environment({"ZELPA_HOME=" + home_.string(), "ZELPA_DISPLAY=headless", "ZELPA_END_AT_IDLE=1"});
  }

  // Why nothing can be started; empty when all is there.
  const std::string& missing() const { return missing_; }
  bool settings_written() const { return fs::exists(home_ / "WIN.INI"); }

  // One start from fresh files, WIN.INI removed first for a first start; its time, or a
  // negative one with what the program said in `why` when it did not start cleanly. The files
  // are made ready before the clock starts.
  double start_once(bool first_start, std::string& why) {
    fs::copy_file(demo_, run_ / "DEMO.DAP", fs::copy_options::overwrite_existing);
    const auto empty = z5::testing::empty_data_file_bytes();
    std::ofstream((run_ / "DEMO.ZD1").string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
    if (first_start) fs::remove(home_ / "WIN.INI");
    return z5::bench::start_program_once(run_ / "zelpa5", {"DEMO.DAP"}, run_, env_, said_, why);
  }

 private:
  fs::path program_, demo_;
  z5::bench::TempFolder folder_;
  fs::path run_, home_, said_;
  std::vector<std::string> env_;
  std::string missing_;
};

StartupRig& rig() {
  static StartupRig r;
  return r;
}

void BM_StartupToIdle(benchmark::State& bench) {
  StartupRig& r = rig();
  if (!r.missing().empty()) {
    bench.SkipWithError(r.missing().c_str());
    return;
  }
  const bool first_start = bench.range(0) != 0;
  std::string why;
  // A start with WIN.INI complete needs a start before it, untimed, that writes it.
  if (!first_start && !r.settings_written() && r.start_once(false, why) < 0) {
    bench.SkipWithError(("the program did not start cleanly: " + why).c_str());
    return;
  }
  for (auto _ : bench) {
    const double seconds = r.start_once(first_start, why);
    if (seconds < 0) {
      bench.SkipWithError(("the program did not start cleanly: " + why).c_str());
      break;
    }
    bench.SetIterationTime(seconds);
  }
}
// Thirty starts of each kind, one a repetition: the median is the figure to read.
BENCHMARK(BM_StartupToIdle)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

}  // namespace
