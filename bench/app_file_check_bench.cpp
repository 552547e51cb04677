// The free-block check of an application file of 2000 formats (every block read, the chains
// walked, the free space rebuilt, one change written with its journal), beside what a user
// would compare it with: copying the same file with sendfile and with cat, in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/engine_holder.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "tools/app_file_check.h"

namespace {

using namespace z5::appfile;

// 2000 formats of 300-1500 bytes made through the directory, then every tenth deleted so the
// file has a free chain to rebuild. Kept as bytes; each run checks a fresh copy.
const std::vector<std::uint8_t>& application_bytes() {
  // Called outside the static initialiser, so a store left open by another case is closed on every
  // call, while the bytes themselves are built just once.
  z5::bench::release_engine();
  static const std::vector<std::uint8_t> bytes = [] {
    reset_appfile_state();
    MemoryBlockDevice device;
    std::vector<std::uint8_t> block0(2 * kBlockSize, 0);
    block0[0] = kCurrentLevel;
    block0[1] = kKindDirectory;
    put16(block0, kHdrChainLength, 1);
    put16(block0, kHdrPart0Offset, kDirectoryPart0Offset);
    put32(block0, kHdrPartSize0 + 4, 1);
    // Both block numbers are 2 to agree with the two blocks the vector holds; enlarge the starting
    // file and all three must change together.
    put16(block0, kAppTotalBlocks, 2);
    put16(block0, kAppNextUnused, 2);
    block0[kKindOffset] = kKindDirectory;
    block0[kFirstMarkOffset] = 1;
    device.bytes() = block0;
    set_app_block_device(&device);
    std::vector<std::uint16_t> blocks;
    for (int i = 0; i < kMaxEntries; ++i) {
      char name[16];
      // 7919 shares no factor with 100000, so the names stay distinct while arriving out of order:
      // i = 13 gives 102947, hence FMT02947.
      std::snprintf(name, sizeof name, "FMT%05d", (i * 7919) % 100000);
      DirectoryRequest r;
      r.name = name;
      r.description = "benchmark format";
      r.kind = kKindWindow;
      format_directory(kDirAdd, r);
      // The request carries the answer back: format_directory has filled in first_block, which the
      // deletions below need.
      blocks.push_back(r.first_block);
      FormatUse use(r.first_block);
      auto& img = use.image();
      FormatHeader h = FormatHeader::read(img);
      // The growth cycles through seven sizes, from 300 bytes at i % 7 = 0 to 1500 at 6.
      const std::size_t grow = 300 + static_cast<std::size_t>(i % 7) * 200;
      // The resize uses the old total, so it comes before part 3 is enlarged; 100 bytes remain
      // beyond the growth. The header is a separate copy and has to be written back into the image
      // before the save.
      img.resize(static_cast<std::size_t>(h.total()) + grow + 100);
      h.part_size[3] += static_cast<std::uint32_t>(grow);
      h.write(img);
      save_format(use.slot());
    }
    // Indexes 0, 10, 20 and so on go, which takes 200 of the 2000 formats and leaves 1800.
    for (std::size_t i = 0; i < blocks.size(); i += 10) {
      DirectoryRequest r;
      r.first_block = blocks[i];
      format_directory(kDirDelete, r);
    }
    reset_format_cache();
    // The device is local to this lambda, so the engine must let go of its address before the
    // return destroys it. What is returned is a copy of its bytes.
    set_app_block_device(nullptr);
    return device.bytes();
  }();
  return bytes;
}

std::string file_of_application() {
  static const std::string path = [] {
    char folder[] = "/tmp/z5_check_bench_XXXXXX";
    // mkdtemp replaces the X's in the array itself and returns null on failure, in which case the
    // file goes straight into /tmp.
    const char* made = ::mkdtemp(folder);
    const std::string p = std::string(made ? made : "/tmp") + "/APP.DAP";
    const auto& b = application_bytes();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }();
  return path;
}

void BM_CheckFreeBlocksOf2000Formats(benchmark::State& state) {
  // Fetched before the loop because building the bytes installs and then detaches a device of its
  // own.
  const std::vector<std::uint8_t>& bytes = application_bytes();
  for (auto _ : state) {
    // The check writes to its device, so each iteration needs an unchanged copy; making and
    // dropping that copy stays outside the timing.
    state.PauseTiming();
    reset_appfile_state();
    MemoryBlockDevice device(bytes);
    set_app_block_device(&device);
    state.ResumeTiming();
    const z5::tools::FreeBlockCheck found = z5::tools::check_free_blocks();
    benchmark::DoNotOptimize(found.free_blocks);
    state.PauseTiming();
    reset_format_cache();
    set_app_block_device(nullptr);
    state.ResumeTiming();
  }
  // The rate is based on the full file size, as in the copying cases, so the three can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CheckFreeBlocksOf2000Formats)->Unit(benchmark::kMillisecond);

void BM_CopyTheSameFileWithSendfile(benchmark::State& state) {
  const std::string from = file_of_application();
  const std::string to = from + ".copy";
  for (auto _ : state) {
    // Opening, truncating and closing are timed too, so the figure is that of a whole copy.
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct stat st {};
    ::fstat(in, &st);
    off_t at = 0;
    // sendfile moves the offset itself and may send less than asked, so the loop goes on from
    // there until the size is reached. An error or a zero result ends it.
    while (at < st.st_size)
      if (::sendfile(out, in, &at, static_cast<std::size_t>(st.st_size - at)) <= 0) break;
    ::close(in);
    ::close(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(application_bytes().size()));
}
BENCHMARK(BM_CopyTheSameFileWithSendfile)->Unit(benchmark::kMillisecond);

void BM_CopyTheSameFileWithCat(benchmark::State& state) {
  const std::string from = file_of_application();
  const std::string command = "cat '" + from + "' > '" + from + ".cat'";
  for (auto _ : state) {
    // The time includes starting a shell and cat. Both run as child processes, so their work shows
    // in the elapsed time, not in this process's CPU time.
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(application_bytes().size()));
}
BENCHMARK(BM_CopyTheSameFileWithCat)->Unit(benchmark::kMillisecond);

}  // namespace
