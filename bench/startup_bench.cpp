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
#include <string>
#include <vector>

#include "bench/program_start.h"

namespace {

namespace fs = std::filesystem;

// The starts, made once for the whole run of the benchmarks.
class StartupRig {
 public:
  const std::string& missing() const { return starts_.missing(); }
  bool settings_written() const { return fs::exists(starts_.home() / "WIN.INI"); }

  // One start from fresh files, WIN.INI removed first for a first start.
  double start_once(bool first_start, std::string& why) {
    if (first_start) fs::remove(starts_.home() / "WIN.INI");
    return starts_.start({}, why);
  }

 private:
  z5::bench::DemoStarts starts_{"zelpa-startup-bench"};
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
