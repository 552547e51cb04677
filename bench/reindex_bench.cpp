// Rebuilding the indexes of a large file beside SQLite's CREATE INDEX on the same rows: the
// records (a number key, a 20-character text key and a note) are loaded once, untimed, into
// both stores; each pass then clears the file's indexes and builds them anew from the stored
// records (the data-file tool's reindex: its own sequence-number index and the two keys), and
// SQLite drops and creates its two indexes on the table.
//
// Both run with the same durability: the data file without its journal file, SQLite with
// journal_mode OFF and synchronous OFF. The closing lines give zelpa / sqlite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/article_rows.h"
#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/datafile/index_keys.h"
#include "tools/datafile_rebuild.h"

namespace {

namespace df = z5::datafile;
namespace sup = z5::support;
using namespace z5::bench;

constexpr int kCount = 1'000'000;
constexpr int kPasses = 2;

static_assert(articles::steps_suit(kCount));

TempFolder& temp_folder() {
  static TempFolder f("zelpa-reindex-bench");
  return f;
}

articles::Figures& figures() {
  static articles::Figures f{"rebuild the indexes", kCount};
  return f;
}

// The engine with file 1 in memory and its data file loaded with every row.
class ZelpaStore : public EngineHolder {
 public:
  ZelpaStore() : path_(temp_folder().file("REINDEX.ZD1")) {
    articles::open_and_load(device_, path_, kCount);
    sup::flush_all_blocks();
  }
  ~ZelpaStore() override { close_engine(path_); }

  // Every index cleared and built anew; false unless every record went back in.
  bool reindex() {
    const auto counts = z5::tools::reindex_files({kFile}, false);
    if (!counts) return false;
    sup::flush_all_blocks();
    return counts->records_indexed == kCount && counts->records_dropped == 0;
  }

 private:
  z5::appfile::MemoryBlockDevice device_;
  std::string path_;
};

class SqliteStore {
 public:
  SqliteStore() : db_(temp_folder().file("reindex.sqlite")) {
    articles::load_sqlite(db_, kCount);
  }

  // The same work as the reindex: the old indexes gone, the new ones built from the rows.
  void reindex() {
    db_.exec(
        "DROP INDEX articles_num; DROP INDEX articles_code;"
        "CREATE INDEX articles_num ON articles (num); CREATE INDEX articles_code ON articles (code)");
  }

 private:
  SqliteFile db_;
};

void BM_RebuildIndexes(benchmark::State& state) {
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
  measure_side_by_side(state, figures().zelpa, figures().sqlite, {[] {}, [&] { zelpa_ok = zelpa_ok && zelpa->reindex(); }},
                       {[] {}, [&] { sqlite->reindex(); }});
  release_engine();
  if (!zelpa_ok) state.SkipWithError("zelpa: the reindex lost records or was refused");
}

[[maybe_unused]] const bool kFiguresFirst = (figures(), temp_folder(), true);

BENCHMARK(BM_RebuildIndexes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);

}  // namespace
