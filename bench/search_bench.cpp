// A search beside SQLite on the same query: 100,000 records, the ones whose number lies from
// 40,000 to 40,999 (1,000 records) wanted. The record store runs it as Find and Next with a
// search format of ">=" and "<=" lines on the number field, once through that field's index
// (the search jumps to 40,000 and stops past 40,999) and once through index 0, testing every
// record. SQLite runs the same WHERE through its index and with NOT INDEXED.
//
// Both stores live in a fresh temporary folder; the data file is used in single-user mode.
// Each case times one whole query of each store per iteration, the two in turn, every record
// found read; its counters and the closing lines give zelpa / sqlite for each way. The
// counters zelpa_records_read and sqlite_records_read give the records each query read, not
// the records in the file (about 1,000 through the index, 100,000 without it).
//
// The engine's state is one per process: the record store here takes it through
// hold_engine (bench/engine_holder.h), which closes any other store that held it, so these
// cases run before, after or between those of the data-file benchmark alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/appfile/layout.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/search_hook.h"

namespace {

namespace df = z5::datafile;
namespace sup = z5::support;
using namespace z5::bench;

constexpr int kRecords = 100'000;
constexpr int kNumField = 1;   // number, indexed
constexpr int kCodeField = 2;  // character 20, indexed
constexpr int kNoteField = 3;  // character 60
constexpr int kLow = 40'000;
constexpr int kHigh = 40'999;
constexpr int kWanted = kHigh - kLow + 1;
// Passes timed by each case, the same for both stores.
constexpr int kIndexPasses = 5;
constexpr int kScanPasses = 3;

// Record i: the numbers 1 ... N in a scattered order. Worked out in 64 bits, so they stay a
// permutation however many records there are, as long as the step shares no factor with the
// count.
constexpr std::uint64_t kNumStep = 7919;
constexpr std::uint64_t kCodeStep = 7907;
static_assert(std::gcd(kNumStep, static_cast<std::uint64_t>(kRecords)) == 1);
int number_of(int i) { return static_cast<int>((static_cast<std::uint64_t>(i) * kNumStep) % kRecords) + 1; }
std::string code_of(int i) {
  char s[24];
  std::snprintf(s, sizeof s, "CODE%016d", static_cast<int>((static_cast<std::uint64_t>(i) * kCodeStep) % kRecords));
  return s;
}
std::string note_of(int i) { return "Note for record " + std::to_string(i) + ", kept with the rest of its fields"; }

TempFolder& temp_folder() {
  static TempFolder f("zelpa-search-bench");
  return f;
}

// ---- The figures, and zelpa / sqlite at the end ----

enum Way { kThroughIndex, kWithoutIndex, kWays };
const char* const kWayNames[kWays] = {"range through an index", "range, every record tested"};

struct Figures {
  std::array<double, kWays> zelpa{};
  std::array<double, kWays> sqlite{};
  ~Figures() {
    bool any = false;
    for (int w = 0; w < kWays; ++w) {
      if (zelpa[w] <= 0 || sqlite[w] <= 0) continue;
      if (!any) std::printf("\nsearch, %d of %d records   zelpa ms   sqlite ms   zelpa / sqlite\n", kWanted, kRecords);
      any = true;
      std::printf("%-28s %9.2f  %9.2f  %8.2f\n", kWayNames[w], zelpa[w] * 1e3, sqlite[w] * 1e3, zelpa[w] / sqlite[w]);
    }
    std::fflush(stdout);
  }
};

Figures& figures() {
  static Figures f;
  return f;
}

// What one query did: the records it found, and the records it read to find them.
struct Query {
  int found = 0;
  std::int64_t read = 0;
};

// One whole query of a store as a timed pass: a query that does not find exactly the wanted
// records ends the case; the records it read are added to `read`.
template <class Run>
StorePass query_pass(Run run, std::int64_t& read) {
  return {[] {}, [run, &read] {
            const Query q = run();
            if (q.found != kWanted) throw std::runtime_error("found " + std::to_string(q.found) + " records");
            read += q.read;
          }};
}

// ---- The record store ----

class ZelpaSearch : public EngineHolder {
 public:
  ZelpaSearch() : path_(temp_folder().file("SEARCH.ZD1")) {
    open_engine(device_, "GOODS", {{1, 0, 10, true, 0, "F1"}, {0, 0, 20, true, 20, "F2"}, {0, 0, 60, false, 0, "F3"}},
                path_);
    number_index_ = df::index_number_of_field(kFile, kNumField);
    if (number_index_ == 0) throw std::runtime_error("index");
    for (int i = 0; i < kRecords; ++i) {
      df::clear_current_record(kFile);
      store(kNumField, real_bytes(number_of(i)));
      store(kCodeField, code_of(i));
      store(kNoteField, note_of(i));
      df::file_entry(kFile).changed = true;
      if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != 0) throw std::runtime_error("insert refused");
    }
    sup::flush_all_blocks();
    install_search();
  }
  ~ZelpaSearch() override { close_engine(path_); }

  // Find, then Next until nothing more passes; each record found has its fields read. The
  // records read are those the search tested.
  Query run(bool through_index) {
    const int index = through_index ? number_index_ : 0;
    Query q;
    tested_ = 0;
    for (int r = df::find_record(df::kRecordFirst, df::KeyMatch::kAny, df::SearchTest::kInstalled, kFile, index); r == df::kFindFound;
         r = df::find_record(df::kRecordNext, df::KeyMatch::kAny, df::SearchTest::kInstalled, kFile, index)) {
      const df::FieldPlace num = df::locate_record_field(*df::file_entry(kFile).control_block, kNumField);
      double v = 0;
      std::memcpy(&v, num.data.data(), 8);
      if (v < kLow || v > kHigh) return {-1, 0};
      ++q.found;
    }
    q.read = tested_;
    return q;
  }

 private:
  // The search format ">= 40000" and "<= 40999" on F1, installed as the current search.
  void install_search() {
    std::vector<std::uint8_t> part0;
    std::vector<std::uint8_t> part1{0};
    for (const auto& [mode, text] : {std::pair{df::kSearchAtLeast, std::to_string(kLow)}, std::pair{df::kSearchAtMost, std::to_string(kHigh)}}) {
      std::string stored;
      if (z5::calc::compile_bracket_text(text, stored).error != 0) throw std::runtime_error("search text");
      const df::SearchLine l{kFile, kNumField, mode, 0, static_cast<std::uint32_t>(part1.size())};
      part1.push_back(static_cast<std::uint8_t>(stored.size()));
      part1.insert(part1.end(), stored.begin(), stored.end());
      const auto b = l.to_bytes();
      part0.insert(part0.end(), b.begin(), b.end());
    }
    std::vector<std::uint8_t> img(26, 0);
    img[z5::appfile::kHdrLevel] = 3;
    img[z5::appfile::kHdrKind] = z5::appfile::kKindSearch;
    z5::appfile::put16(img, z5::appfile::kHdrPart0Offset, 26);
    z5::appfile::put32(img, z5::appfile::kHdrPartSize0, static_cast<std::uint32_t>(part0.size()));
    z5::appfile::put32(img, z5::appfile::kHdrPartSize0 + 4, static_cast<std::uint32_t>(part1.size()));
    z5::appfile::put16(img, 24, 2);
    img.insert(img.end(), part0.begin(), part0.end());
    img.insert(img.end(), part1.begin(), part1.end());
    if (!z5::calc::set_current_search_from_format(img)) throw std::runtime_error("search format");
    // The search's own test, counted: every record the search reads is tested once.
    z5::testing::install_fake_record_search({[this] {
                                               ++tested_;
                                               return z5::calc::test_current_search();
                                             },
                                             [] { return z5::calc::current_search_block(); }});
  }

  z5::appfile::MemoryBlockDevice device_;
  std::string path_;
  int number_index_ = 0;
  std::int64_t tested_ = 0;
};

// The store, made now when the engine holds no search store (whatever ran before).
ZelpaSearch* zelpa(benchmark::State& state) {
  if (ZelpaSearch* s = engine_holder<ZelpaSearch>()) return s;
  try {
    return &hold_engine<ZelpaSearch>();
  } catch (const sup::FatalError& e) {
    release_engine();
    state.SkipWithError(("zelpa: fatal error " + std::to_string(e.number())).c_str());
  } catch (const std::exception& e) {
    release_engine();
    state.SkipWithError((std::string("zelpa: ") + e.what()).c_str());
  }
  return nullptr;
}

// ---- SQLite ----

class SqliteSearch {
 public:
  SqliteSearch() : db_(temp_folder().file("search.sqlite")) {
    db_.exec("CREATE TABLE goods(num REAL, code TEXT, note TEXT)");
    db_.exec("CREATE INDEX goods_num ON goods(num)");
    db_.exec("CREATE INDEX goods_code ON goods(code)");
    db_.exec("BEGIN");
    const Statement insert = db_.prepare("INSERT INTO goods VALUES(?, ?, ?)");
    sqlite3_stmt* ins = insert.get();
    for (int i = 0; i < kRecords; ++i) {
      const std::string code = code_of(i);
      const std::string note = note_of(i);
      sqlite3_bind_double(ins, 1, number_of(i));
      sqlite3_bind_text(ins, 2, code.c_str(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, note.c_str(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(ins);
    }
    db_.exec("COMMIT");
    db_.exec("ANALYZE");
    indexed_ = db_.prepare("SELECT num, code, note FROM goods WHERE num >= ?1 AND num <= ?2");
    scanned_ = db_.prepare("SELECT num, code, note FROM goods NOT INDEXED WHERE num >= ?1 AND num <= ?2");
  }
  SqliteSearch(const SqliteSearch&) = delete;
  SqliteSearch& operator=(const SqliteSearch&) = delete;

  // The records read are the rows the scan stepped over, or, through the index, the rows the
  // index led to.
  Query run(bool through_index) {
    sqlite3_stmt* s = through_index ? indexed_.get() : scanned_.get();
    sqlite3_bind_double(s, 1, kLow);
    sqlite3_bind_double(s, 2, kHigh);
    Query q;
    std::size_t bytes = 0;
    sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const double v = sqlite3_column_double(s, 0);
      if (v < kLow || v > kHigh) return {-1, 0};
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, 1) + sqlite3_column_bytes(s, 2));
      ++q.found;
    }
    const int scanned = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    sqlite3_reset(s);
    benchmark::DoNotOptimize(bytes);
    // A scan of N rows steps N - 1 times past the first.
    q.read = scanned > 0 ? std::max<std::int64_t>(scanned + 1, q.found) : q.found;
    return q;
  }

 private:
  // Made first, closed last: the statements are finalised before it.
  SqliteFile db_;
  Statement indexed_;
  Statement scanned_;
};

SqliteSearch* sqlite(benchmark::State& state) {
  static auto* s = new std::unique_ptr<SqliteSearch>;
  if (!*s) {
    try {
      *s = std::make_unique<SqliteSearch>();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return nullptr;
    }
  }
  return s->get();
}

// ---- The two side by side ----

// Both stores run the query in turn, pass after pass. The counters records_read give the
// records each store's query read.
template <Way kWay>
void BM_Search(benchmark::State& state) {
  ZelpaSearch* z = zelpa(state);
  if (!z) return;
  SqliteSearch* q = sqlite(state);
  if (!q) return;
  std::int64_t zelpa_read = 0, sqlite_read = 0;
  measure_side_by_side(state, figures().zelpa[kWay], figures().sqlite[kWay],
                       query_pass([z] { return z->run(kWay == kThroughIndex); }, zelpa_read),
                       query_pass([q] { return q->run(kWay == kThroughIndex); }, sqlite_read));
  using benchmark::Counter;
  state.counters["zelpa_records_read"] = Counter(static_cast<double>(zelpa_read), Counter::kAvgIterations);
  state.counters["sqlite_records_read"] = Counter(static_cast<double>(sqlite_read), Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Search<kThroughIndex>)->Name("BM_SearchThroughIndex")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIndexPasses);
BENCHMARK(BM_Search<kWithoutIndex>)->Name("BM_SearchEveryRecord")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kScanPasses);
