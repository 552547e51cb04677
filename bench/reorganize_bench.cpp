// Reorganising a file compactly ("Reorganize and optimize") beside SQLite's VACUUM INTO of the
// same table: the records (a number key, a 20-character text key and a note) are loaded once,
// untimed, into both stores, with every third one deleted again so that the blocks hold holes;
// each pass then rewrites every record of the file one after another into blocks of their own
// and builds its indexes anew (the data-file tool's optimize), and SQLite writes the table and
// its two indexes compactly into a new database file.
//
// Both run with the same durability: the data file without its journal file, SQLite with
// journal_mode OFF and synchronous OFF. The closing lines give zelpa / sqlite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/article_rows.h"
#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/datafile/index_keys.h"
#include "tools/datafile_reorganize.h"

namespace {

namespace df = z5::datafile;
namespace sup = z5::support;
using namespace z5::bench;

constexpr int kCount = 100'000;
constexpr int kPasses = 2;
constexpr int kKept = kCount - (kCount + 2) / 3;

static_assert(articles::steps_suit(kCount));

TempFolder& temp_folder() {
  static TempFolder f("zelpa-reorganize-bench");
  return f;
}

articles::Figures& figures() {
  static articles::Figures f{"reorganize and optimize", kCount};
  return f;
}

// The engine with file 1 in memory and its data file loaded with every row.
class ZelpaStore : public EngineHolder {
 public:
  ZelpaStore() : path_(temp_folder().file("REORG.ZD1")) {
    articles::open_and_load(device_, path_, kCount);
    // Every third record deleted again, found through the number index.
    for (int i = 0; i < kCount; i += 3) {
      if (df::fproc(df::kRecordClear, kFile, 0) != 0) throw std::runtime_error("clear");
      store(articles::kNumField, real_bytes(static_cast<double>(articles::row(i, kCount).num)));
      if (df::fproc(df::kRecordFind, kFile, 2) != 0) throw std::runtime_error("find");
      if (df::fproc(df::kRecordDelete, kFile, df::kAllIndexes) != 0) throw std::runtime_error("delete");
    }
    sup::flush_all_blocks();
  }
  ~ZelpaStore() override { close_engine(path_); }

  // Every record rewritten and every index built anew; false unless every record went back in.
  bool reorganize() {
    const auto counts = z5::tools::reorganize_files({kFile}, z5::tools::kReorganizeOptimize);
    if (!counts) return false;
    sup::flush_all_blocks();
    return counts->converted == kKept && counts->rebuild.records_indexed == kKept && counts->rebuild.records_dropped == 0;
  }

 private:
  z5::appfile::MemoryBlockDevice device_;
  std::string path_;
};

class SqliteStore {
 public:
  SqliteStore() : db_(temp_folder().file("reorganize.sqlite")) {
    articles::load_sqlite(db_, kCount);
    db_.exec("DELETE FROM articles WHERE rowid % 3 = 1");
  }

  // The new file is removed before each pass, untimed.
  void clear_copy() { std::filesystem::remove(copy_); }

  // The same work as the optimize: every row and both indexes written compactly anew.
  void reorganize() { db_.exec(("VACUUM INTO '" + copy_ + "'").c_str()); }

 private:
  SqliteFile db_;
  std::string copy_ = temp_folder().file("reorganized.sqlite");
};

void BM_ReorganizeAndOptimize(benchmark::State& state) {
  ZelpaStore* zelpa = nullptr;
  std::unique_ptr<SqliteStore> sqlite;
  try {
    zelpa = &hold_engine<ZelpaStore>();
    sqlite = std::make_unique<SqliteStore>();
  } catch (const std::exception& e) {
    release_engine();
    state.SkipWithError(e.what());
    return;
  }
  bool zelpa_ok = true;
  measure_side_by_side(state, figures().zelpa, figures().sqlite, {[] {}, [&] { zelpa_ok = zelpa_ok && zelpa->reorganize(); }},
                       {[&] { sqlite->clear_copy(); }, [&] { sqlite->reorganize(); }});
  release_engine();
  if (!zelpa_ok) state.SkipWithError("zelpa: the reorganisation lost records or was refused");
}

[[maybe_unused]] const bool kFiguresFirst = (figures(), temp_folder(), true);

BENCHMARK(BM_ReorganizeAndOptimize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);

}  // namespace
