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
#include <numeric>
#include <stdexcept>
#include <string>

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

constexpr int kNumField = 1;   // number, indexed
constexpr int kCodeField = 2;  // character 20, indexed on all 20
constexpr int kNoteField = 3;  // character 60

// The keys are permutations of 0..kCount-1, so neither arrives in key order.
constexpr std::uint64_t kNumStep = 7919;
constexpr std::uint64_t kCodeStep = 7907;
static_assert(std::gcd(kNumStep, static_cast<std::uint64_t>(kCount)) == 1);
static_assert(std::gcd(kCodeStep, static_cast<std::uint64_t>(kCount)) == 1);

struct Row {
  std::int64_t num = 0;
  std::string code;
  std::string note;
};

Row row(int i) {
  const auto u = static_cast<std::uint64_t>(i);
  Row r;
  r.num = static_cast<std::int64_t>((u * kNumStep) % kCount) + 1;
  const auto c = static_cast<std::uint32_t>((u * kCodeStep) % kCount);
  std::uint32_t h = c * 2654435761u;
  char code[21];
  for (int k = 0; k < 12; ++k) {
    code[k] = static_cast<char>('A' + h % 26);
    h = h * 1103515245u + 12345u;
  }
  std::snprintf(code + 12, 9, "%08u", static_cast<unsigned>(c));
  r.code.assign(code, 20);
  char note[80];
  std::snprintf(note, sizeof note, "Note for record %d, kept with its keys", i);
  r.note = note;
  return r;
}

TempFolder& temp_folder() {
  static TempFolder f("zelpa-reorganize-bench");
  return f;
}

struct Figures {
  double zelpa = 0, sqlite = 0;
  ~Figures() {
    if (zelpa <= 0 || sqlite <= 0) return;
    std::printf("\n%d records              zelpa ms   sqlite ms   zelpa / sqlite\n", kCount);
    std::printf("%-26s %9.1f  %9.1f  %8.2f\n", "reorganize and optimize", zelpa * 1e3, sqlite * 1e3, zelpa / sqlite);
    std::fflush(stdout);
  }
};

Figures& figures() {
  static Figures f;
  return f;
}

// The engine with file 1 in memory and its data file loaded with every row.
class ZelpaStore : public EngineHolder {
 public:
  ZelpaStore() : path_(temp_folder().file("REORG.ZD1")) {
    open_engine(device_, "ARTICLES",
                {{1, 0, 10, true, 0, "NUM"}, {0, 0, 20, true, 20, "CODE"}, {0, 0, 60, false, 0, "NOTE"}}, path_);
    for (int i = 0; i < kCount; ++i) {
      const Row r = row(i);
      if (df::fproc(df::kRecordClear, kFile, 0) != 0) throw std::runtime_error("clear");
      store(kNumField, real_bytes(static_cast<double>(r.num)));
      store(kCodeField, r.code);
      store(kNoteField, r.note);
      df::file_entry(kFile).changed = true;
      if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != 0) throw std::runtime_error("insert refused");
    }
    // Every third record deleted again, found through the number index.
    for (int i = 0; i < kCount; i += 3) {
      if (df::fproc(df::kRecordClear, kFile, 0) != 0) throw std::runtime_error("clear");
      store(kNumField, real_bytes(static_cast<double>(row(i).num)));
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
    db_.exec("PRAGMA journal_mode=OFF");
    db_.exec("PRAGMA synchronous=OFF");
    db_.exec("CREATE TABLE articles (num INTEGER NOT NULL, code TEXT NOT NULL, note TEXT)");
    db_.exec("BEGIN");
    {
      Statement insert(db_.get(), "INSERT INTO articles (num, code, note) VALUES (?, ?, ?)");
      sqlite3_stmt* s = insert.get();
      for (int i = 0; i < kCount; ++i) {
        const Row r = row(i);
        sqlite3_bind_int64(s, 1, r.num);
        sqlite3_bind_text(s, 2, r.code.data(), static_cast<int>(r.code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, r.note.data(), static_cast<int>(r.note.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
        sqlite3_reset(s);
      }
    }
    db_.exec("COMMIT");
    db_.exec("CREATE INDEX articles_num ON articles (num); CREATE INDEX articles_code ON articles (code)");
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
