// Loading formats through the format cache and looking names up in the directory of an
// application with 2000 formats, held in memory so the numbers measure the format code.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/engine_holder.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"

namespace {

using namespace z5::appfile;

// Entry i of both vectors belongs to the same format. The engine is given the address of the
// device, so the object must not move while it is installed.
struct Application {
  MemoryBlockDevice device;
  std::vector<std::uint16_t> blocks;
  std::vector<std::string> names;
};

std::string name_of(int i) {
  char n[16];
  // Multiplying by 7919, which has no factor in common with 100000, spreads the names without
  // repeats: 0 gives FMT00000, 1 gives FMT07919, 13 gives FMT02947.
  std::snprintf(n, sizeof n, "FMT%05d", (i * 7919) % 100000);
  return n;
}

// 2000 formats of 300-1500 bytes, made through the directory as the program makes them. A
// store another case left on the engine is closed first: this application takes its place.
Application& application() {
  z5::bench::release_engine();
  // Built on the first call and never deleted, so the returned reference and the device's address
  // stay valid for every later case.
  static Application* app = [] {
    auto* a = new Application;
    reset_appfile_state();
    std::vector<std::uint8_t> block0(2 * kBlockSize, 0);
    block0[0] = kCurrentLevel;
    block0[1] = kKindDirectory;
    put16(block0, kHdrChainLength, 1);
    put16(block0, kHdrPart0Offset, kDirectoryPart0Offset);
    put32(block0, kHdrPartSize0 + 4, 1);
    put16(block0, kAppTotalBlocks, 2);
    put16(block0, kAppNextUnused, 2);
    block0[kKindOffset] = kKindDirectory;
    block0[kFirstMarkOffset] = 1;
    a->device.bytes() = block0;
    set_app_block_device(&a->device);
    for (int i = 0; i < kMaxEntries; ++i) {
      DirectoryRequest r;
      r.name = name_of(i);
      r.description = "benchmark format";
      r.kind = kKindWindow;
      format_directory(kDirAdd, r);
      a->blocks.push_back(r.first_block);
      a->names.push_back(r.name);
      FormatUse use(r.first_block);
      auto& img = use.image();
      FormatHeader h = FormatHeader::read(img);
      // Sizes repeat every seven formats: i = 0 adds 300 bytes, i = 3 adds 900, i = 6 adds 1500.
      const std::size_t grow = 300 + static_cast<std::size_t>(i % 7) * 200;
      img.resize(static_cast<std::size_t>(h.total()) + grow + 100);
      h.part_size[3] += static_cast<std::uint32_t>(grow);
      // The header was read into a copy, so the larger part size reaches the image only here, and
      // must do so before the save.
      h.write(img);
      save_format(use.slot());
    }
    // Drops what the building left in the cache.
    reset_format_cache();
    return a;
  }();
  // Repeated on each call, since the device may have been replaced after the application was
  // built.
  set_app_block_device(&app->device);
  return *app;
}

void BM_LoadFormatCached(benchmark::State& state) {
  Application& app = application();
  reset_format_cache();
  std::size_t i = 0;
  for (auto _ : state) {
    // 13 and 25 share no factor, so the walk 0, 13, 1, 14 keeps returning to the same 25 formats,
    // and after the first round they can come from the cache.
    const int slot = load_format(app.blocks[(i++ * 13) % 25]);
    unpin_format(slot);
    benchmark::DoNotOptimize(slot);
  }
}
BENCHMARK(BM_LoadFormatCached);

void BM_LoadFormatFromFile(benchmark::State& state) {
  Application& app = application();
  reset_format_cache();
  std::size_t i = 0;
  for (auto _ : state) {
    // 37 shares no factor with 2000, so a format comes round again only after all the others have
    // been loaded.
    const int slot = load_format(app.blocks[(i++ * 37) % app.blocks.size()]);
    benchmark::DoNotOptimize(format_image(slot).data());
  }
}
BENCHMARK(BM_LoadFormatFromFile);

void BM_FindByName(benchmark::State& state) {
  Application& app = application();
  reset_format_cache();
  std::size_t i = 0;
  for (auto _ : state) {
    // The step of 101 reaches all 2000 names before repeating one, so the time averages over the
    // whole directory instead of one favoured position.
    DirectoryRequest r = find_format_by_name(app.names[(i++ * 101) % app.names.size()]);
    benchmark::DoNotOptimize(r.first_block);
  }
}
BENCHMARK(BM_FindByName);

void BM_FindByBlock(benchmark::State& state) {
  Application& app = application();
  reset_format_cache();
  std::size_t i = 0;
  for (auto _ : state) {
    // The same walk as by name, with the first block as the key, so the two lookups can be
    // compared.
    DirectoryRequest r = find_format_by_block(app.blocks[(i++ * 101) % app.blocks.size()]);
    benchmark::DoNotOptimize(r.kind);
  }
}
BENCHMARK(BM_FindByBlock);

}  // namespace
