// What the benchmarks that set the record store beside SQLite share: a temporary folder, the
// engine opened on a fresh data file with a one-file application held in memory, the record
// fields stored, SQLite handles that close themselves, and one timed pass per iteration.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "builder/appfile_builder.h"
#include "tests/support/memory_application.h"
#include "tests/support/test_services.h"

namespace z5::bench {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The one file of the benchmark applications.
constexpr int kFile = 1;

// A fresh folder under the system's temporary one, removed with everything in it afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    path_ = buf.data();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Times one pass of `body` per iteration, after an untimed `setup`; the mean pass goes into
// `slot`. A pass that throws ends the case with what it says.
template <class Setup, class Body>
void measure(benchmark::State& state, double& slot, std::int64_t items_per_pass, Setup&& setup, Body&& body) {
  double total = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    try {
      setup();
      const auto start = Clock::now();
      body();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      state.SetIterationTime(seconds);
      total += seconds;
      ++passes;
    } catch (const support::FatalError& e) {
      state.SkipWithError(("fatal error " + std::to_string(e.number())).c_str());
      return;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  slot = total / static_cast<double>(passes);
  state.SetItemsProcessed(state.iterations() * items_per_pass);
}

// One pass of a store: its untimed setup, then the timed body.
struct StorePass {
  std::function<void()> setup;
  std::function<void()> body;
};

// Times a pass of the record store and one of SQLite per iteration, one right after the other,
// the record store first in every other iteration: whatever else the machine does meanwhile,
// and whatever one store's pass leaves warm for the other, falls on both alike. The mean
// passes go into the slots; the case's time is the pair's, and its counters give each store's
// mean pass in milliseconds and their ratio. A pass that throws ends the case with what it says.
inline void measure_side_by_side(benchmark::State& state, double& zelpa_slot, double& sqlite_slot,
                                 const StorePass& zelpa, const StorePass& sqlite) {
  auto timed = [](const StorePass& pass) {
    pass.setup();
    const auto start = Clock::now();
    pass.body();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double zelpa_total = 0, sqlite_total = 0;
  std::int64_t pairs = 0;
  for (auto _ : state) {
    try {
      double z = 0, q = 0;
      if (pairs % 2 == 0) {
        z = timed(zelpa);
        q = timed(sqlite);
      } else {
        q = timed(sqlite);
        z = timed(zelpa);
      }
      state.SetIterationTime(z + q);
      zelpa_total += z;
      sqlite_total += q;
      ++pairs;
    } catch (const support::FatalError& e) {
      state.SkipWithError(("fatal error " + std::to_string(e.number())).c_str());
      return;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  if (pairs == 0) return;
  zelpa_slot = zelpa_total / static_cast<double>(pairs);
  sqlite_slot = sqlite_total / static_cast<double>(pairs);
  state.counters["zelpa_ms"] = zelpa_slot * 1e3;
  state.counters["sqlite_ms"] = sqlite_slot * 1e3;
  state.counters["zelpa/sqlite"] = zelpa_slot / sqlite_slot;
}

// ---- The record store ----

inline void put_be32_at(std::array<std::uint8_t, 512>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A new data file of `size` blocks: block 0 the header (segment 1, block 2 the first never
// used, pointer byte order 0, signature "$"), block 1 the empty directory.
inline void write_new_data_file(const std::string& path, std::uint32_t size) {
  std::vector<std::array<std::uint8_t, 512>> blocks(size);
  auto& b0 = blocks[0];
  b0 = {};
  b0[0] = 1;  // the directory: block 1 of segment 1
  b0[3] = 2;
  put_be32_at(b0, 8, size - 2);
  put_be32_at(b0, 16, size);
  put_be32_at(b0, 80, 2);
  b0[464] = 0;
  b0[465] = '$';
  blocks[1][510] = 255;
  blocks[1][511] = 254;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), 512);
}

inline Bytes real_bytes(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

// Into the record buffer of file 1.
inline void store(int field, std::span<const std::uint8_t> value) {
  datafile::store_record_field(*datafile::file_entry(kFile).control_block, field, value);
}
inline void store(int field, const std::string& text) {
  store(field, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline void reset_engine() {
  support::reset_blocks_state();
  support::reset_dos_files_state();
  testing::install_test_services();
  testing::install_language_test_services();
  platform::reset_msgbox_state();
  platform::reset_env_state();
  datafile::reset_datafile_state();
  datafile::reset_control_block_state();
  datafile::reset_data_semaphore_state();
  datafile::reset_connections_state();
  datafile::reset_find_state();
  appfile::reset_appfile_state();
  appfile::reset_charmap_state();
  datafile::reset_btree_state();
  datafile::reset_fproc_state();
  calc::reset_current_search_state();
  calc::reset_compiler_state();
  calc::reset_evaluator_state();
  calc::reset_function_dispatch_state();
  calc::reset_working_value_state();
  calc::reset_special_variables_state();
}

// The engine from nothing, single-user: an application whose one file format (file 1, named
// `name`) is held on `device`, and a new data file of 40 blocks at `path` open in FileSlot 1.
// Undone by close_engine.
inline void open_engine(appfile::MemoryBlockDevice& device, const std::string& name,
                        const std::vector<testing::FileFormatField>& fields, const std::string& path) {
  reset_engine();
  datafile::install_data_semaphore();
  datafile::install_record_operations();
  support::set_dos_multi_user_mode(false);
  appfile::set_app_block_device(&device);
  testing::install_formats(device, {{testing::file_format_of(name, kFile, 0, fields), kFile, name, datafile::kModeReadWrite}});
  write_new_data_file(path, 40);
  if (!support::open_file_slot(support::kFirstSegmentSlot, path, support::SlotOpen::kExisting,
                               support::DosAccess::kReadWrite))
    throw std::runtime_error("open data file");
  datafile::read_data_file_header(true);
  datafile::set_data_files_open(true);
  if (datafile::lock_file_control_block(kFile, false) == nullptr) throw std::runtime_error("control block");
  datafile::unlock_file_control_block(kFile);
}

inline void close_engine(const std::string& path) {
  reset_engine();
  appfile::set_app_block_device(nullptr);
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// ---- SQLite ----

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A new database at `path` (one left from before is removed), closed and removed again at
// the end.
class SqliteFile {
 public:
  explicit SqliteFile(std::string path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~SqliteFile() {
    sqlite3_close(db_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* get() const { return db_; }
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string why = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + why);
    }
  }
  Statement prepare(const char* sql) const { return Statement(db_, sql); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace z5::bench
