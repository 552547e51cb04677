// Single-record commits that must survive a power cut: 10,000 inserts, each its own change,
// with the data file's durability "full" (journal synced, blocks synced, journal deleted),
// beside SQLite with a rollback journal (journal_mode DELETE) and synchronous FULL, one
// transaction per insert.
//
// A load: 100,000 inserts, each still its own change (the data file has no transaction that
// spans records), with durability "normal" (journal written and deleted, nothing synced: safe
// from a killed program, not from a power cut), beside SQLite loading the same rows in one
// transaction with a rollback journal and synchronous NORMAL.
//
// Each case times a pass of each store, one right after the other.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/datafile/fproc.h"
#include "core/support/blocks.h"

namespace z5::bench {
namespace {

namespace df = datafile;

constexpr int kCommits = 10'000;
constexpr int kLoad = 100'000;

TempFolder& commit_folder() {
  static TempFolder f("zelpa-commit-bench");
  return f;
}

// The record store's pass: `records` inserts, each its own change, with `durability`.
StorePass zelpa_inserts(appfile::MemoryBlockDevice& device, const std::string& path, int records,
                        support::Durability durability) {
  return {[&device, path, durability] {
            open_engine(device, "ORDERS", {{0, 0, 10, true, 0, "F1"}, {0, 0, 40, false, 0, "F2"}}, path);
            support::attach_data_journal(support::file_slot(support::kFirstSegmentSlot).name);
            support::set_durability(durability);
          },
          [records] {
            char code[16];
            for (int i = 0; i < records; ++i) {
              std::snprintf(code, sizeof code, "K%07d", i);
              df::clear_current_record(kFile);
              store(1, code);
              store(2, "a record that must stay stored");
              df::file_entry(kFile).changed = true;
              if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != df::kRecordDone)
                throw std::runtime_error("insert");
            }
          }};
}

// SQLite's pass: the same inserts with a rollback journal and `synchronous`, each its own
// transaction or all in one.
StorePass sqlite_inserts(std::unique_ptr<SqliteFile>& db, const std::string& path, int records,
                         const std::string& synchronous, bool one_transaction) {
  return {[&db, path, synchronous] {
            db.reset();
            db = std::make_unique<SqliteFile>(path);
            db->exec("PRAGMA journal_mode=DELETE");
            db->exec(("PRAGMA synchronous=" + synchronous).c_str());
            db->exec("CREATE TABLE orders(code TEXT, note TEXT)");
            db->exec("CREATE INDEX orders_code ON orders(code)");
          },
          [&db, records, one_transaction] {
            Statement insert = db->prepare("INSERT INTO orders VALUES(?, 'a record that must stay stored')");
            if (one_transaction) db->exec("BEGIN");
            char code[16];
            for (int i = 0; i < records; ++i) {
              std::snprintf(code, sizeof code, "K%07d", i);
              sqlite3_bind_text(insert.get(), 1, code, -1, SQLITE_TRANSIENT);
              if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
              sqlite3_reset(insert.get());
            }
            if (one_transaction) db->exec("COMMIT");
          }};
}

// Both stores' passes in turn (bench/bench_datafile.h); the counters give each and the ratio.
void BM_DurableCommits(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = commit_folder().file("COMMIT.ZD1");
  std::unique_ptr<SqliteFile> db;
  double zelpa = 0, sqlite = 0;
  measure_side_by_side(state, zelpa, sqlite, zelpa_inserts(device, path, kCommits, support::Durability::kFull),
                       sqlite_inserts(db, commit_folder().file("commit.sqlite"), kCommits, "FULL", false));
  close_engine(path);
  db.reset();
}

void BM_NormalLoad(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = commit_folder().file("LOAD.ZD1");
  std::unique_ptr<SqliteFile> db;
  double zelpa = 0, sqlite = 0;
  measure_side_by_side(state, zelpa, sqlite, zelpa_inserts(device, path, kLoad, support::Durability::kNormal),
                       sqlite_inserts(db, commit_folder().file("load.sqlite"), kLoad, "NORMAL", true));
  close_engine(path);
  db.reset();
}

BENCHMARK(BM_DurableCommits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NormalLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace z5::bench
