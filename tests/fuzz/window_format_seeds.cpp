// Writes seeds for the fuzz targets that read formats: window formats laid out by the encoder
// (every object kind, the formats at their limits and the damaged ones), as format images for
// fuzz_format_parts (behind its 8 steering bytes) and fuzz_window_format (also as its parts
// behind part 0's length), and inside application files for fuzz_appfile.
//
//   window_format_seeds CORPUS_FOLDER     writes CORPUS_FOLDER/<target>/window-<n>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"
#include "builder/window_format.h"
#include "tests/support/damaged_window_formats.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What the fuzzers are run with (-max_len): longer seeds would only be cut.
constexpr std::size_t kMaxSeed = 65536;

bool write(const fs::path& folder, int n, const Bytes& bytes) {
  if (bytes.size() > kMaxSeed) return true;
  fs::create_directories(folder);
  std::ofstream out(folder / ("window-" + std::to_string(n)), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes application_with(const z5::testing::BuiltFormat& window) {
  z5::testing::AppFileBuilder b;
  z5::testing::BuiltFormat menu;
  menu.name = "STARTUP";
  b.add(menu);
  b.add(window);
  return b.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_format_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  std::vector<z5::testing::BuiltFormat> formats;
  for (auto& f : z5::testing::window_formats_at_their_limits("WINDOW")) formats.push_back(f.format);
  for (auto& f : z5::testing::damaged_window_formats("WINDOW")) formats.push_back(f.format);
  bool ok = true;
  int n = 0;
  for (const z5::testing::BuiltFormat& f : formats) {
    ++n;
    Bytes steered(8, 0);
    const Bytes stream = z5::testing::AppFileBuilder::format_stream(f);
    steered.insert(steered.end(), stream.begin(), stream.end());
    ok = write(corpus / "fuzz_format_parts", n, steered) && ok;
    ok = write(corpus / "fuzz_appfile", n, application_with(f)) && ok;
    ok = write(corpus / "fuzz_window_format", n, stream) && ok;
    Bytes parts{static_cast<std::uint8_t>(f.part0.size() & 0xFF), static_cast<std::uint8_t>(f.part0.size() >> 8)};
    parts.insert(parts.end(), f.part0.begin(), f.part0.end());
    parts.insert(parts.end(), f.part1.begin(), f.part1.end());
    ok = write(corpus / "fuzz_window_format", 1000 + n, parts) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "window_format_seeds: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
