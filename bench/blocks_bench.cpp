// Block transfers through the cache and the slot layer, beside plain pread/pwrite of the same
// blocks of the same file, so the cost of the layers above the system call shows directly; and
// a block found in the cache beside a plain copy of its 512 bytes out of memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/engine_holder.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"

namespace {

using namespace z5::support;

// Four times the cache at its default size, so a walk over them always misses.
constexpr int kFileBlocks = 4 * kDefaultBlockBuffers;
constexpr int kHotBlocks = 8;  // fits the cache

class BenchFile {
 public:
  BenchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelpa-bench-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    dir_ = buf.data();
    path_ = (dir_ / "BENCH.ZD1").string();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFileBlocks) * kBlockSize, 0x20);
    for (int k = 0; k < kFileBlocks; ++k) bytes[static_cast<std::size_t>(k) * kBlockSize] = 100;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0 || ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("bench file");
    }
  }
  ~BenchFile() {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Slot 1 holds the file, the cache starts empty; a store another case left on the engine is
  // closed first.
  void open_slot() {
    z5::bench::release_engine();
    reset_blocks_state();
    reset_dos_files_state();
    set_dos_multi_user_mode(true);
    DosHandle h = 0;
    if (open_dos_file(h, path_, DosAccess::kReadWrite, DosSharing::kUsual) != 0)
      throw std::runtime_error("open_dos_file");
    file_slot(1).handle = h;
    set_block_buffer_count(kDefaultBlockBuffers);  // whatever WIN.INI says
  }
  int fd() const { return fd_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  int fd_ = -1;
};

BenchFile& bench_file() {
  static BenchFile f;
  return f;
}

void BM_GetBlockCached(benchmark::State& state) {
  bench_file().open_slot();
  int n = 0;
  std::int32_t k = 0;
  for (auto _ : state) {
    auto b = get_block(1, k, n);
    benchmark::DoNotOptimize(b[17]);
    k = (k + 1) % kHotBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_GetBlockCached);

// The peer of a cached block: the same walk over the same number of blocks, each copied out of
// memory whole.
void BM_MemcpyBlockPeer(benchmark::State& state) {
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(kHotBlocks) * kBlockSize, 0x20);
  std::array<std::uint8_t, kBlockSize> b{};
  std::int32_t k = 0;
  for (auto _ : state) {
    std::memcpy(b.data(), blocks.data() + static_cast<std::size_t>(k) * kBlockSize, kBlockSize);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    k = (k + 1) % kHotBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_MemcpyBlockPeer);

void BM_GetBlockUncached(benchmark::State& state) {
  bench_file().open_slot();
  int n = 0;
  std::int32_t k = 0;
  for (auto _ : state) {
    auto b = get_block(1, k, n);
    benchmark::DoNotOptimize(b[17]);
    k = (k + 1) % kFileBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_GetBlockUncached);

// Every miss evicts a dirty buffer: one write and one read per call.
void BM_GetBlockUncachedDirty(benchmark::State& state) {
  bench_file().open_slot();
  int n = 0;
  std::int32_t k = 0;
  for (auto _ : state) {
    auto b = get_block(1, k, n);
    b[17] ^= 1;
    mark_block_dirty(n);
    k = (k + 1) % kFileBlocks;
  }
  flush_all_blocks();
  state.SetBytesProcessed(state.iterations() * kBlockSize * 2);
}
BENCHMARK(BM_GetBlockUncachedDirty);

void BM_ReadBlock(benchmark::State& state) {
  bench_file().open_slot();
  const int slot = static_cast<int>(state.range(0));
  std::array<std::uint8_t, kBlockSize> b{};
  std::int32_t k = 0;
  for (auto _ : state) {
    read_block(slot, k, b);
    benchmark::DoNotOptimize(b[17]);
    k = (k + 1) % kFileBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_ReadBlock)->Arg(1)->Arg(129);  // full and partial mode

void BM_WriteBlock(benchmark::State& state) {
  bench_file().open_slot();
  const int slot = static_cast<int>(state.range(0));
  std::array<std::uint8_t, kBlockSize> b{};
  b.fill(0x20);
  b[0] = 100;
  std::int32_t k = 0;
  for (auto _ : state) {
    write_block(slot, k, b);
    k = (k + 1) % kFileBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_WriteBlock)->Arg(1)->Arg(129);

// The peers: the same blocks of the same file straight through the system calls.
void BM_PreadPeer(benchmark::State& state) {
  const int fd = bench_file().fd();
  std::array<std::uint8_t, kBlockSize> b{};
  off_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(fd, b.data(), kBlockSize, k * kBlockSize));
    k = (k + 1) % kFileBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_PreadPeer);

void BM_PwritePeer(benchmark::State& state) {
  const int fd = bench_file().fd();
  std::array<std::uint8_t, kBlockSize> b{};
  b.fill(0x20);
  b[0] = 100;
  off_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pwrite(fd, b.data(), kBlockSize, k * kBlockSize));
    k = (k + 1) % kFileBlocks;
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_PwritePeer);

}  // namespace
