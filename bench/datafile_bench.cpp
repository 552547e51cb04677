// The record store beside SQLite on the same work: 100,000 records with a number key and a
// 20-character text key (and three more fields) are loaded, found one by one through each key,
// and read back in the order of each key; and 1,000,000 such records are loaded. SQLite gets a table with the same two indexes, all
// inserts in one transaction and prepared statements throughout.
//
// Both load with the same durability, none until the end: the data file is used without its
// journal file, so no change reaches a journal on disk and nothing is synced, and SQLite runs
// with journal_mode OFF and synchronous OFF. (With a journal the record store commits every insert, as it has no change
// that spans records; commit_bench.cpp measures the loads that survive a crash.)
//
// Both stores live in a fresh temporary folder that is removed afterwards; the data file is
// used in single-user mode. Every case times one whole pass of each store per iteration, the
// two in turn (manual time: the pair), so the figures are per 100,000 records; its counters and
// the closing lines give zelpa / sqlite for each operation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/datafile/index_keys.h"

namespace {

namespace df = z5::datafile;
namespace sup = z5::support;
using namespace z5::bench;

constexpr int kRecords = 100'000;
// The large load: its records are made as they are stored (on both sides alike), since the
// whole set would take some hundreds of megabytes held in advance.
constexpr int kMillion = 1'000'000;
// Every case, of either store, times this many passes.
constexpr int kPasses = 3;

// Fields of file 1, in format order.
constexpr int kNumField = 1;   // number, indexed
constexpr int kCodeField = 2;  // character 20, indexed on all 20
constexpr int kNameField = 3;  // character 30
constexpr int kAmountField = 4;  // number
constexpr int kNoteField = 5;  // character 60

// ---- The records ----

struct Record {
  std::int64_t num = 0;
  std::string code;  // exactly 20 characters, unique
  std::string name;
  double amount = 0;
  std::string note;
};

// Record i; the keys are permutations of 0..N-1, so neither arrives in key order. They are
// worked out in 64 bits, so they stay permutations however many records there are, as long as
// the multipliers share no factor with the count.
constexpr std::uint64_t kNumStep = 7919;
constexpr std::uint64_t kCodeStep = 7907;
static_assert(std::gcd(kNumStep, static_cast<std::uint64_t>(kRecords)) == 1);
static_assert(std::gcd(kCodeStep, static_cast<std::uint64_t>(kRecords)) == 1);
static_assert(std::gcd(kNumStep, static_cast<std::uint64_t>(kMillion)) == 1);
static_assert(std::gcd(kCodeStep, static_cast<std::uint64_t>(kMillion)) == 1);

// Record i of a set of `count`.
Record record(int i, int count) {
  static const char* const names[] = {"Anna Berg", "Bert Carlsson", "Carl Dahl", "Dora Ek", "Emil Fors",
                                      "Frida Gran", "Gustav Holm", "Hanna Isaksson"};
  Record r;
  const auto u = static_cast<std::uint64_t>(i);
  const auto n = static_cast<std::uint64_t>(count);
  r.num = static_cast<std::int64_t>((u * kNumStep) % n) + 1;
  const auto c = static_cast<std::uint32_t>((u * kCodeStep) % n);
  std::uint32_t h = c * 2654435761u;
  char code[21];
  for (int k = 0; k < 12; ++k) {
    code[k] = static_cast<char>('A' + h % 26);
    h = h * 1103515245u + 12345u;
  }
  std::snprintf(code + 12, 9, "%08u", static_cast<unsigned>(c));
  r.code.assign(code, 20);
  r.name = names[u % 8];
  r.amount = static_cast<double>((u * 37u) % 100'000) / 100.0;
  char note[80];
  std::snprintf(note, sizeof note, "Note for record %d, kept with the rest of its fields", i);
  r.note = note;
  return r;
}

const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> v;
    v.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) v.push_back(record(i, kRecords));
    return v;
  }();
  return all;
}

// `each` for every record of a set of `count`, false as soon as it is.
template <class Each>
bool for_each_record(int count, Each each) {
  if (count == kRecords) {
    for (const Record& r : records()) {
      if (!each(r)) return false;
    }
    return true;
  }
  for (int i = 0; i < count; ++i) {
    if (!each(record(i, count))) return false;
  }
  return true;
}

// ---- The temporary folder ----

TempFolder& temp_folder() {
  static TempFolder f("zelpa-datafile-bench");
  return f;
}

// ---- The figures, and zelpa / sqlite at the end ----

enum Operation { kLoad, kFindNumber, kFindText, kReadNumberOrder, kReadTextOrder, kLoadMillion, kOperations };
const char* const kOperationNames[kOperations] = {"load",
                                                  "find by number key",
                                                  "find by text key",
                                                  "read in number-key order",
                                                  "read in text-key order",
                                                  "load 1,000,000 records"};

struct Figures {
  std::array<double, kOperations> zelpa{};
  std::array<double, kOperations> sqlite{};
  ~Figures() {
    bool any = false;
    for (int op = 0; op < kOperations; ++op) {
      if (zelpa[op] <= 0 || sqlite[op] <= 0) continue;
      if (!any) std::printf("\n%d records        zelpa ms   sqlite ms   zelpa / sqlite\n", kRecords);
      any = true;
      std::printf("%-26s %9.1f  %9.1f  %8.2f\n", kOperationNames[op], zelpa[op] * 1e3, sqlite[op] * 1e3,
                  zelpa[op] / sqlite[op]);
    }
    std::fflush(stdout);
  }
};

Figures& figures() {
  static Figures f;
  return f;
}

void fail(benchmark::State& state, const std::string& why) { state.SkipWithError(why.c_str()); }

// ---- The record store ----

// The engine with the application (file 1 in memory) and a data file in FileSlot 1.
class ZelpaStore : public EngineHolder {
 public:
  ZelpaStore() : path_(temp_folder().file("BENCH.ZD1")) {
    open_engine(device_, "CUSTOMERS",
                {{1, 0, 10, true, 0, "F1"},
                 {0, 0, 20, true, 20, "F2"},
                 {0, 0, 30, false, 0, "F3"},
                 {1, 2, 10, false, 0, "F4"},
                 {0, 0, 60, false, 0, "F5"}},
                path_);
    number_index_ = df::index_number_of_field(kFile, kNumField);
    code_index_ = df::index_number_of_field(kFile, kCodeField);
    if (number_index_ == 0 || code_index_ == 0) throw std::runtime_error("indexes");
  }
  ~ZelpaStore() override { close_engine(path_); }

  df::FileControlBlock& cb() { return *df::file_entry(kFile).control_block; }
  int op(int operation, int index = 0) { return df::fproc(operation, kFile, index); }

  // Every record of a set of `count` inserted, the blocks written back; false on the first
  // refusal. Only the set of kRecords serves the other cases.
  bool load(int count = kRecords) {
    const bool all = for_each_record(count, [this](const Record& r) {
      if (op(df::kRecordClear) != 0) return false;
      store(kNumField, real_bytes(static_cast<double>(r.num)));
      store(kCodeField, r.code);
      store(kNameField, r.name);
      store(kAmountField, real_bytes(r.amount));
      store(kNoteField, r.note);
      df::file_entry(kFile).changed = true;
      return op(df::kRecordInsert, df::kAllIndexes) == 0;
    });
    if (!all) return false;
    sup::flush_all_blocks();
    loaded_ = count == kRecords;
    return true;
  }
  bool loaded() const { return loaded_; }

  // Finds every record through the number index, checking the text key of what it loads.
  bool find_by_number() {
    for (const Record& r : records()) {
      op(df::kRecordClear);
      store(kNumField, real_bytes(static_cast<double>(r.num)));
      if (op(df::kRecordFind, number_index_) != 0) return false;
      if (!field_is(kCodeField, r.code)) return false;
    }
    return true;
  }
  bool find_by_code() {
    for (const Record& r : records()) {
      op(df::kRecordClear);
      store(kCodeField, r.code);
      if (op(df::kRecordFind, code_index_) != 0) return false;
      const Bytes num = real_bytes(static_cast<double>(r.num));
      if (!field_is(kNumField, std::string(num.begin(), num.end()))) return false;
    }
    return true;
  }
  // Reads every record in the order of `index`, checking that order and the count.
  bool read_in_order(bool by_number) {
    const int index = by_number ? number_index_ : code_index_;
    int count = 0;
    double last_num = -1;
    std::string last_code;
    for (int result = op(df::kRecordFirst, index); result != df::kRecordNone; result = op(df::kRecordNext, index)) {
      if (result != 0) return false;
      df::FileControlBlock& c = cb();
      const df::FieldPlace num = df::locate_record_field(c, kNumField);
      const df::FieldPlace code = df::locate_record_field(c, kCodeField);
      if (num.data.size() != 8) return false;
      double v = 0;
      std::memcpy(&v, num.data.data(), 8);
      std::string text(code.data.begin(), code.data.end());
      if (by_number ? v <= last_num : text <= last_code) return false;
      last_num = v;
      last_code = std::move(text);
      ++count;
    }
    return count == kRecords;
  }

 private:
  bool field_is(int field, const std::string& expected) {
    const df::FieldPlace p = df::locate_record_field(cb(), field);
    return p.data.size() == expected.size() && std::memcmp(p.data.data(), expected.data(), expected.size()) == 0;
  }

  z5::appfile::MemoryBlockDevice device_;
  std::string path_;
  int number_index_ = 0;
  int code_index_ = 0;
  bool loaded_ = false;
};

// The loaded store, loaded now when the engine holds none (whatever ran before).
ZelpaStore* loaded_zelpa(benchmark::State& state) {
  ZelpaStore* s = engine_holder<ZelpaStore>();
  if (s == nullptr || !s->loaded()) {
    try {
      s = &hold_engine<ZelpaStore>();
      if (!s->load()) {
        release_engine();
        fail(state, "zelpa: load refused");
        return nullptr;
      }
    } catch (const std::exception& e) {
      release_engine();
      fail(state, std::string("zelpa: ") + e.what());
      return nullptr;
    }
  }
  return s;
}

// ---- SQLite ----

class SqliteStore {
 public:
  SqliteStore() : db_(temp_folder().file("bench.sqlite")) {
    // The record store's load keeps no journal and syncs nothing: neither does this one.
    db_.exec("PRAGMA journal_mode=OFF");
    db_.exec("PRAGMA synchronous=OFF");
    db_.exec(
        "CREATE TABLE customers (num INTEGER NOT NULL, code TEXT NOT NULL, name TEXT, amount REAL, note TEXT);"
        "CREATE INDEX customers_num ON customers (num);"
        "CREATE INDEX customers_code ON customers (code);");
  }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool load(int count = kRecords) {
    db_.exec("BEGIN");
    {
      Statement insert(db_.get(), "INSERT INTO customers (num, code, name, amount, note) VALUES (?, ?, ?, ?, ?)");
      sqlite3_stmt* s = insert.get();
      const bool all = for_each_record(count, [s](const Record& r) {
        sqlite3_bind_int64(s, 1, r.num);
        sqlite3_bind_text(s, 2, r.code.data(), static_cast<int>(r.code.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_double(s, 4, r.amount);
        sqlite3_bind_text(s, 5, r.note.data(), static_cast<int>(r.note.size()), SQLITE_STATIC);
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
      });
      if (!all) return false;
    }
    db_.exec("COMMIT");
    loaded_ = count == kRecords;
    return true;
  }
  bool loaded() const { return loaded_; }

  bool find_by_number() {
    Statement find(db_.get(), "SELECT code, name, amount, note FROM customers WHERE num = ?");
    sqlite3_stmt* s = find.get();
    for (const Record& r : records()) {
      sqlite3_bind_int64(s, 1, r.num);
      if (sqlite3_step(s) != SQLITE_ROW) return false;
      const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (sqlite3_column_bytes(s, 0) != 20 || std::memcmp(code, r.code.data(), 20) != 0) return false;
      sqlite3_reset(s);
    }
    return true;
  }
  bool find_by_code() {
    Statement find(db_.get(), "SELECT num, name, amount, note FROM customers WHERE code = ?");
    sqlite3_stmt* s = find.get();
    for (const Record& r : records()) {
      sqlite3_bind_text(s, 1, r.code.data(), static_cast<int>(r.code.size()), SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_ROW) return false;
      if (sqlite3_column_int64(s, 0) != r.num) return false;
      sqlite3_reset(s);
    }
    return true;
  }
  bool read_in_order(bool by_number) {
    Statement read(db_.get(), by_number ? "SELECT num, code, name, amount, note FROM customers ORDER BY num"
                                  : "SELECT num, code, name, amount, note FROM customers ORDER BY code");
    sqlite3_stmt* s = read.get();
    int count = 0;
    std::int64_t last_num = -1;
    std::string last_code;
    int result = 0;
    while ((result = sqlite3_step(s)) == SQLITE_ROW) {
      const std::int64_t num = sqlite3_column_int64(s, 0);
      const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      std::string text(code, static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
      if (by_number ? num <= last_num : text <= last_code) return false;
      last_num = num;
      last_code = std::move(text);
      ++count;
    }
    return result == SQLITE_DONE && count == kRecords;
  }

 private:
  SqliteFile db_;
  bool loaded_ = false;
};

std::unique_ptr<SqliteStore>& sqlite_slot() {
  static std::unique_ptr<SqliteStore> s;
  return s;
}

SqliteStore* loaded_sqlite(benchmark::State& state) {
  auto& s = sqlite_slot();
  if (!s || !s->loaded()) {
    s.reset();
    try {
      s = std::make_unique<SqliteStore>();
      if (!s->load()) {
        fail(state, "sqlite: load failed");
        return nullptr;
      }
    } catch (const std::exception& e) {
      fail(state, std::string("sqlite: ") + e.what());
      return nullptr;
    }
  }
  return s.get();
}

// ---- The two side by side ----

// Loads both stores afresh in every pass, with `count` records (the figures under `op`).
void load_both(benchmark::State& state, Operation op, int count) {
  bool zelpa_ok = true, sqlite_ok = true;
  ZelpaStore* store = nullptr;
  measure_side_by_side(
      state, figures().zelpa[op], figures().sqlite[op],
      {[&] { store = &hold_engine<ZelpaStore>(); }, [&] { zelpa_ok = zelpa_ok && store->load(count); }},
      {[] {
         sqlite_slot().reset();
         sqlite_slot() = std::make_unique<SqliteStore>();
       },
       [&] { sqlite_ok = sqlite_ok && sqlite_slot()->load(count); }});
  if (!zelpa_ok) fail(state, "zelpa: load refused");
  if (!sqlite_ok) fail(state, "sqlite: load failed");
}

void BM_Load(benchmark::State& state) { load_both(state, kLoad, kRecords); }
void BM_LoadMillion(benchmark::State& state) { load_both(state, kLoadMillion, kMillion); }

// An operation on both loaded stores (loaded now when an earlier case did not leave them so).
template <Operation kOp>
void BM_Pass(benchmark::State& state) {
  ZelpaStore* z = loaded_zelpa(state);
  if (!z) return;
  SqliteStore* q = loaded_sqlite(state);
  if (!q) return;
  bool zelpa_ok = true, sqlite_ok = true;
  auto run = [](auto* store) {
    switch (kOp) {
      case kFindNumber: return store->find_by_number();
      case kFindText: return store->find_by_code();
      case kReadNumberOrder: return store->read_in_order(true);
      default: return store->read_in_order(false);
    }
  };
  measure_side_by_side(state, figures().zelpa[kOp], figures().sqlite[kOp],
                       {[] {}, [&] { zelpa_ok = zelpa_ok && run(z); }}, {[] {}, [&] { sqlite_ok = sqlite_ok && run(q); }});
  if (!zelpa_ok) fail(state, std::string("zelpa: ") + kOperationNames[kOp] + " went wrong");
  if (!sqlite_ok) fail(state, std::string("sqlite: ") + kOperationNames[kOp] + " went wrong");
}

// The figures printer is made first, so it outlives both stores and the folder is removed
// after them.
[[maybe_unused]] const bool kFiguresFirst = (figures(), temp_folder(), true);

// Each case times a pass of each store in every iteration, the two in turn.
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);
BENCHMARK(BM_Pass<kFindNumber>)->Name("BM_FindNumber")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);
BENCHMARK(BM_Pass<kFindText>)->Name("BM_FindText")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);
BENCHMARK(BM_Pass<kReadNumberOrder>)->Name("BM_ReadNumberOrder")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);
BENCHMARK(BM_Pass<kReadTextOrder>)->Name("BM_ReadTextOrder")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPasses);
// One pair of passes: each store's takes some seconds.
BENCHMARK(BM_LoadMillion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
