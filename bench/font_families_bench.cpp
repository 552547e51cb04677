// Opening an application with thousands of font families installed beside the ones it ships
// with. The program asks fontconfig for each face of its font tables by family name and
// keeps the answer, so a large font folder should cost it little: the built zelpa5 is
// started on the demo application, headless, to its first idle step, under a fontconfig of
// its own that knows either only the bundled fonts (Arg 0) or those and 2,000 more families
// in a private folder (Arg 1). Both configurations are made, their caches built and a start
// made under each before any pass is timed; the files are copied afresh before every pass
// (untimed). Thirty starts of each, one a repetition: the medians are the figures to set
// side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/program_start.h"
#include "bench/tiny_font.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFamilies = 2000;
constexpr const char* kBundledFonts = "/usr/share/fonts/truetype/liberation2";

// A fontconfig configuration of the folders given, with its cache in a folder of its own.
void write_font_config(const fs::path& file, const std::vector<fs::path>& folders, const fs::path& cache) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const fs::path& f : folders) out << "  <dir>" << f.string() << "</dir>\n";
  out << "  <cachedir>" << cache.string() << "</cachedir>\n</fontconfig>\n";
}

// The families fontconfig lists under a configuration (fc-list, when it is installed).
int listed_families(const fs::path& config) {
  const std::string command = "FONTCONFIG_FILE='" + config.string() + "' fc-list : family 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::set<std::string> families;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) families.insert(line);
  return pclose(pipe) == 0 ? static_cast<int>(families.size()) : -1;
}

class FontFamiliesRig {
 public:
  FontFamiliesRig() {
    if (!starts_.missing().empty()) return;
    if (!fs::is_directory(kBundledFonts)) {
      starts_.set_missing(std::string("no bundled fonts in ") + kBundledFonts);
      return;
    }
    const z5::bench::TempFolder& folder = starts_.folder();
    const fs::path families = folder.file("families");
    fs::create_directories(families);
    for (int n = 1; n <= kFamilies; ++n) {
      char family[32];
      std::snprintf(family, sizeof family, "Zelpa Bench %04d", n);
      const std::vector<std::uint8_t> font = z5::bench::tiny_truetype_font(family);
      std::ofstream((families / (std::string(family) + ".ttf")).string(), std::ios::binary)
          .write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
    }
    const fs::path bundled = folder.file("bundled.conf"), many = folder.file("many.conf");
    write_font_config(bundled, {kBundledFonts}, folder.file("cache-bundled"));
    write_font_config(many, {kBundledFonts, families}, folder.file("cache-many"));
    configs_ = {bundled, many};
    // fc-list builds each cache; the count says the families are all there.
    const int only = listed_families(bundled), all = listed_families(many);
    if (only >= 0 && all >= 0 && all < only + kFamilies)
      starts_.set_missing("fontconfig lists " + std::to_string(all) + " families");
  }

  const std::string& missing() const { return starts_.missing(); }

  // Untimed, once: WIN.INI written, and the program's first reading of each configuration done.
  bool warm(std::string& why) {
    if (warmed_) return true;
    for (int c : {0, 1})
      if (start_once(c, why) < 0) return false;
    warmed_ = true;
    return true;
  }

  double start_once(int config, std::string& why) {
    return starts_.start({"FONTCONFIG_FILE=" + configs_[static_cast<std::size_t>(config)].string()}, why);
  }

 private:
  z5::bench::DemoStarts starts_{"zelpa-font-families-bench"};
  std::vector<fs::path> configs_;
  bool warmed_ = false;
};

FontFamiliesRig& rig() {
  static FontFamiliesRig r;
  return r;
}

void BM_OpenWithFontFamilies(benchmark::State& bench) {
  FontFamiliesRig& r = rig();
  if (!r.missing().empty()) {
    bench.SkipWithError(r.missing().c_str());
    return;
  }
  const int config = static_cast<int>(bench.range(0));
  std::string why;
  if (!r.warm(why)) {
    bench.SkipWithError(("the program did not start cleanly: " + why).c_str());
    return;
  }
  for (auto _ : bench) {
    const double seconds = r.start_once(config, why);
    if (seconds < 0) {
      bench.SkipWithError(("the program did not start cleanly: " + why).c_str());
      break;
    }
    bench.SetIterationTime(seconds);
  }
  bench.SetLabel(config == 0 ? "bundled fonts only" : "bundled fonts and 2,000 more families");
}
BENCHMARK(BM_OpenWithFontFamilies)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

}  // namespace
