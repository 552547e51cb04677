// The rows of the data-file tools' benchmarks, loaded alike into the record store and into
// SQLite: a number key, a 20-character text key and a note. Both keys are permutations of
// 0..count-1, so neither arrives in key order.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string>

#include "bench/bench_datafile.h"
#include "core/datafile/index_keys.h"

namespace z5::bench::articles {

inline constexpr int kNumField = 1;   // number, indexed
inline constexpr int kCodeField = 2;  // character 20, indexed on all 20
inline constexpr int kNoteField = 3;  // character 60

inline constexpr std::uint64_t kNumStep = 7919;
inline constexpr std::uint64_t kCodeStep = 7907;

// True when both steps walk every number below `count` once.
constexpr bool steps_suit(int count) {
  return std::gcd(kNumStep, static_cast<std::uint64_t>(count)) == 1 &&
         std::gcd(kCodeStep, static_cast<std::uint64_t>(count)) == 1;
}

struct Row {
  std::int64_t num = 0;
  std::string code;
  std::string note;
};

inline Row row(int i, int count) {
  const auto u = static_cast<std::uint64_t>(i);
  Row r;
  r.num = static_cast<std::int64_t>((u * kNumStep) % static_cast<std::uint64_t>(count)) + 1;
  const auto c = static_cast<std::uint32_t>((u * kCodeStep) % static_cast<std::uint64_t>(count));
  std::uint32_t h = c * 2654435761u;
  char code[21];
  for (int k = 0; k < 12; ++k) {
    code[k] = static_cast<char>('A' + h % 26);
    h = h * 1103515245u + 12345u;
  }
  // Eight digits: every count used is far below 10^8.
  std::snprintf(code + 12, 9, "%08u", static_cast<unsigned>(c % 100'000'000u));
  r.code.assign(code, 20);
  char note[80];
  std::snprintf(note, sizeof note, "Note for record %d, kept with its keys", i);
  r.note = note;
  return r;
}

// The engine's file "ARTICLES" opened on `device` with its data file at `path`, every row
// inserted.
inline void open_and_load(z5::appfile::MemoryBlockDevice& device, const std::string& path, int count) {
  namespace df = z5::datafile;
  open_engine(device, "ARTICLES",
              {{1, 0, 10, true, 0, "NUM"}, {0, 0, 20, true, 20, "CODE"}, {0, 0, 60, false, 0, "NOTE"}}, path);
  for (int i = 0; i < count; ++i) {
    const Row r = row(i, count);
    if (df::fproc(df::kRecordClear, kFile, 0) != 0) throw std::runtime_error("clear");
    store(kNumField, real_bytes(static_cast<double>(r.num)));
    store(kCodeField, r.code);
    store(kNoteField, r.note);
    df::file_entry(kFile).changed = true;
    if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != 0) throw std::runtime_error("insert refused");
  }
}

// The same rows into SQLite's table "articles" in one transaction, then its two indexes; the
// durability of the data file without its journal (journal_mode OFF, synchronous OFF).
inline void load_sqlite(SqliteFile& db, int count) {
  db.exec("PRAGMA journal_mode=OFF");
  db.exec("PRAGMA synchronous=OFF");
  db.exec("CREATE TABLE articles (num INTEGER NOT NULL, code TEXT NOT NULL, note TEXT)");
  db.exec("BEGIN");
  {
    Statement insert(db.get(), "INSERT INTO articles (num, code, note) VALUES (?, ?, ?)");
    sqlite3_stmt* s = insert.get();
    for (int i = 0; i < count; ++i) {
      const Row r = row(i, count);
      sqlite3_bind_int64(s, 1, r.num);
      sqlite3_bind_text(s, 2, r.code.data(), static_cast<int>(r.code.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, r.note.data(), static_cast<int>(r.note.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(s);
    }
  }
  db.exec("COMMIT");
  db.exec("CREATE INDEX articles_num ON articles (num); CREATE INDEX articles_code ON articles (code)");
}

// The mean times of one case on both sides, printed with their ratio when the run ends.
struct Figures {
  const char* what;
  int count;
  double zelpa = 0, sqlite = 0;
  ~Figures() {
    if (zelpa <= 0 || sqlite <= 0) return;
    std::printf("\n%d records              zelpa ms   sqlite ms   zelpa / sqlite\n", count);
    std::printf("%-26s %9.1f  %9.1f  %8.2f\n", what, zelpa * 1e3, sqlite * 1e3, zelpa / sqlite);
    std::fflush(stdout);
  }
};

}  // namespace z5::bench::articles
