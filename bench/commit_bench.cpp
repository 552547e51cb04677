// Single-record commits that must survive a power cut: 10,000 inserts, each its own change,
// with the data file's durability "full" (journal synced, blocks synced, journal deleted),
// beside SQLite with a rollback journal (journal_mode DELETE) and synchronous FULL, one
// transaction per insert.
//
// A load: 100,000 inserts, each still its own change (the data file has no transaction that
// spans records), with durability "normal" (journal written and deleted, nothing synced: safe
// from a killed program, not from a power cut), beside SQLite loading the same rows in one
// transaction with a rollback journal and synchronous NORMAL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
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

void BM_ZelpaDurableCommits(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = commit_folder().file("COMMIT.ZD1");
  double seconds = 0;
  measure(
      state, seconds, kCommits,
      [&] {
        open_engine(device, "ORDERS", {{0, 0, 10, true, 0, "F1"}, {0, 0, 40, false, 0, "F2"}}, path);
        support::attach_data_journal(support::file_slot(support::kFirstSegmentSlot).name);
        support::set_durability(support::Durability::kFull);
      },
      [&] {
        char code[16];
        for (int i = 0; i < kCommits; ++i) {
          std::snprintf(code, sizeof code, "K%07d", i);
          df::clear_current_record(kFile);
          store(1, code);
          store(2, "a record that must stay stored");
          df::file_entry(kFile).changed = true;
          if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != df::kRecordDone) throw std::runtime_error("insert");
        }
      });
  close_engine(path);
}

void BM_SqliteDurableCommits(benchmark::State& state) {
  double seconds = 0;
  std::unique_ptr<SqliteFile> db;
  measure(
      state, seconds, kCommits,
      [&] {
        db.reset();
        db = std::make_unique<SqliteFile>(commit_folder().file("commit.sqlite"));
        db->exec("PRAGMA journal_mode=DELETE");
        db->exec("PRAGMA synchronous=FULL");
        db->exec("CREATE TABLE orders(code TEXT, note TEXT)");
        db->exec("CREATE INDEX orders_code ON orders(code)");
      },
      [&] {
        Statement insert = db->prepare("INSERT INTO orders VALUES(?, 'a record that must stay stored')");
        char code[16];
        for (int i = 0; i < kCommits; ++i) {
          std::snprintf(code, sizeof code, "K%07d", i);
          sqlite3_bind_text(insert.get(), 1, code, -1, SQLITE_TRANSIENT);
          if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
          sqlite3_reset(insert.get());
        }
      });
  db.reset();
}

void BM_ZelpaNormalLoad(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = commit_folder().file("LOAD.ZD1");
  double seconds = 0;
  measure(
      state, seconds, kLoad,
      [&] {
        open_engine(device, "ORDERS", {{0, 0, 10, true, 0, "F1"}, {0, 0, 40, false, 0, "F2"}}, path);
        support::attach_data_journal(support::file_slot(support::kFirstSegmentSlot).name);
        support::set_durability(support::Durability::kNormal);
      },
      [&] {
        char code[16];
        for (int i = 0; i < kLoad; ++i) {
          std::snprintf(code, sizeof code, "K%07d", i);
          df::clear_current_record(kFile);
          store(1, code);
          store(2, "a record that must stay stored");
          df::file_entry(kFile).changed = true;
          if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != df::kRecordDone) throw std::runtime_error("insert");
        }
      });
  close_engine(path);
}

void BM_SqliteOneTransactionLoad(benchmark::State& state) {
  double seconds = 0;
  std::unique_ptr<SqliteFile> db;
  measure(
      state, seconds, kLoad,
      [&] {
        db.reset();
        db = std::make_unique<SqliteFile>(commit_folder().file("load.sqlite"));
        db->exec("PRAGMA journal_mode=DELETE");
        db->exec("PRAGMA synchronous=NORMAL");
        db->exec("CREATE TABLE orders(code TEXT, note TEXT)");
        db->exec("CREATE INDEX orders_code ON orders(code)");
      },
      [&] {
        Statement insert = db->prepare("INSERT INTO orders VALUES(?, 'a record that must stay stored')");
        db->exec("BEGIN");
        char code[16];
        for (int i = 0; i < kLoad; ++i) {
          std::snprintf(code, sizeof code, "K%07d", i);
          sqlite3_bind_text(insert.get(), 1, code, -1, SQLITE_TRANSIENT);
          if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
          sqlite3_reset(insert.get());
        }
        db->exec("COMMIT");
      });
  db.reset();
}

BENCHMARK(BM_ZelpaDurableCommits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteDurableCommits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZelpaNormalLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteOneTransactionLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace z5::bench
