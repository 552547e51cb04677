// Comma-delimited export and import of 100,000 records, beside what users compare them with.
//
// Export: every record of the data file read field by field as display text and written
// through the export driver to a CSV file, beside SQLite's own CSV export of the same rows
// (a loop over a SELECT writing each row with a buffered writer, quoting texts as the program
// does).
//
// Import: the file read back value by value through the import driver (the values only, no
// records stored), beside Python's csv module reading the same file (the time Python itself
// measures around its reading, without its start-up).
//
// dBASE: the same records with a memo field exported as a dBASE table with its memo file and
// read back, beside SheetJS (node) writing and reading the same rows as a dBASE table (the
// times SheetJS measures itself; it keeps the memo texts in the table).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "core/datafile/fproc.h"
#include "core/support/dos_files.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/working_value.h"

namespace z5::bench {
namespace {

namespace df = datafile;

constexpr int kRecords = 100'000;
constexpr int kFields = 3;

TempFolder& exchange_folder() {
  static TempFolder f("zelpa-exchange-bench");
  return f;
}

std::string code_of(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "K%07d", i);
  return code;
}
std::string note_of(int i) { return "note \"" + std::to_string(i % 97) + "\", and more"; }
double amount_of(int i) { return (i % 10000) / 100.0; }

std::string memo_of(int i) {
  std::string m;
  for (int k = 0; k < 10; ++k) m += "memo " + std::to_string(i) + " ";
  return m;
}

// The data file with the records, opened in the engine; with `memos` each record has a long
// text as well.
void load_records(appfile::MemoryBlockDevice& device, const std::string& path, bool memos = false) {
  std::vector<testing::FileFormatField> fields = {
      {0, 0, 10, true, 0, "CODE"}, {0, 0, 40, false, 0, "NOTE"}, {1, 2, 10, false, 0, "AMOUNT"}};
  if (memos) fields.push_back({8, 0, 400, false, 0, "MEMO"});
  open_engine(device, "ORDERS", fields, path);
  support::set_durability(support::Durability::kNormal);
  for (int i = 0; i < kRecords; ++i) {
    df::clear_current_record(kFile);
    calc::working_value().set_text(code_of(i));
    calc::field_value(-calc::kAsText, kFile, 1);
    calc::working_value().set_text(note_of(i));
    calc::field_value(-calc::kAsText, kFile, 2);
    calc::working_value().real = amount_of(i);
    calc::field_value(-calc::kAsNumber, kFile, 3);
    if (memos) {
      calc::working_value().set_text(memo_of(i));
      calc::field_value(-calc::kAsText, kFile, 4);
    }
    df::file_entry(kFile).changed = true;
    if (df::fproc(df::kRecordInsert, kFile, df::kAllIndexes) != df::kRecordDone) throw std::runtime_error("insert");
  }
}

// Every record through the export driver in `format`, as the export run writes them.
void zelpa_export_to(int format, const std::string& path, int fields, std::vector<exchange::ExportField>* names) {
  if (!support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate, support::DosAccess::kReadWrite))
    throw std::runtime_error("export file");
  if (!exchange::check_export_destination(format, exchange::kEndpointFile) ||
      !exchange::begin_export(format, exchange::kEndpointFile, fields, names))
    throw std::runtime_error("begin export");
  int rows = 0;
  for (int r = df::fproc(df::kRecordFirst, kFile, 1); r == 0; r = df::fproc(df::kRecordNext, kFile, 1)) {
    for (int f = 1; f <= fields; ++f) {
      calc::field_value(calc::kAsText, kFile, f);
      if (!exchange::export_field_value(exchange::kEndpointFile, f, f == 3 ? 1 : 0)) throw std::runtime_error("export");
    }
    if (!exchange::end_export_record(exchange::kEndpointFile)) throw std::runtime_error("export record");
    ++rows;
  }
  exchange::end_export(exchange::kEndpointFile);
  exchange::close_export(exchange::kEndpointFile);
  support::close_file_slot(support::kOutputSlot);
  if (rows != kRecords) throw std::runtime_error("exported " + std::to_string(rows) + " records");
}

void zelpa_export(const std::string& csv) { zelpa_export_to(exchange::kFormatCommas, csv, kFields, nullptr); }

// The records the import driver reads back, value by value (nothing stored).
int zelpa_import_from(int format, const std::string& path, int fields) {
  if (!support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly))
    throw std::runtime_error("import file");
  int count = 0;
  if (exchange::begin_import(format, exchange::kEndpointFile, count, nullptr) != 0) throw std::runtime_error("begin import");
  int records = 0;
  for (bool more = true; more;) {
    int type = 0, r = 0, got = 0;
    for (int f = 1; f <= fields && (r = exchange::read_import_value(exchange::kEndpointFile, f, type)) == 0; ++f) ++got;
    if (got > 0) ++records;
    more = r != 2 && exchange::next_import_record(exchange::kEndpointFile) == 0;
  }
  exchange::close_import(exchange::kEndpointFile);
  support::close_file_slot(support::kInputSlot);
  return records;
}

int zelpa_import(const std::string& csv) { return zelpa_import_from(exchange::kFormatCommas, csv, kFields); }

void sqlite_load(SqliteFile& db) {
  db.exec("CREATE TABLE orders(code TEXT, note TEXT, amount REAL)");
  db.exec("BEGIN");
  Statement insert = db.prepare("INSERT INTO orders VALUES(?, ?, ?)");
  for (int i = 0; i < kRecords; ++i) {
    const std::string code = code_of(i), note = note_of(i);
    sqlite3_bind_text(insert.get(), 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert.get(), 3, amount_of(i));
    if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
    sqlite3_reset(insert.get());
  }
  db.exec("COMMIT");
}

// SQLite's rows written as CSV through a 64 KB buffered writer, texts quoted with inner quotes
// doubled, numbers with two decimals.
void sqlite_export(SqliteFile& db, const std::string& csv) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(csv.c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("sqlite csv");
  std::setvbuf(out.get(), nullptr, _IOFBF, 65536);
  Statement select = db.prepare("SELECT code, note, amount FROM orders ORDER BY code");
  auto quoted = [&](const unsigned char* text) {
    std::fputc('"', out.get());
    for (const unsigned char* p = text; *p; ++p) {
      if (*p == '"') std::fputc('"', out.get());
      std::fputc(*p, out.get());
    }
    std::fputc('"', out.get());
  };
  int rows = 0;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    quoted(sqlite3_column_text(select.get(), 0));
    std::fputc(',', out.get());
    quoted(sqlite3_column_text(select.get(), 1));
    std::fprintf(out.get(), ",%.2f\r\n", sqlite3_column_double(select.get(), 2));
    ++rows;
  }
  if (rows != kRecords) throw std::runtime_error("sqlite exported " + std::to_string(rows));
}

// Python's own time for reading the file with its csv module, in seconds.
double python_csv_read(const std::string& csv) {
  const std::string command =
      "python3 -c \"import csv,sys,time\n"
      "t=time.perf_counter()\n"
      "n=sum(1 for _ in csv.reader(open(sys.argv[1], newline='', encoding='cp1252')))\n"
      "print(n, time.perf_counter()-t)\" '" + csv + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("python3");
  int rows = 0;
  double seconds = 0;
  const int got = std::fscanf(p, "%d %lf", &rows, &seconds);
  if (pclose(p) != 0 || got != 2) throw std::runtime_error("python3 csv");
  if (rows != kRecords) throw std::runtime_error("python read " + std::to_string(rows));
  return seconds;
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Our total time of a step beside the yardstick's, over the passes run.
struct StepTimes {
  const char* ours;
  double ours_seconds;
  const char* theirs;
  double theirs_seconds;
};

// Each step's mean time of ours and of the yardstick, in milliseconds, and their ratio.
void report_times(benchmark::State& state, std::int64_t passes, std::initializer_list<StepTimes> steps) {
  if (passes == 0) return;
  for (const StepTimes& t : steps) {
    state.counters[std::string(t.ours) + "_ms"] = t.ours_seconds / static_cast<double>(passes) * 1e3;
    state.counters[std::string(t.theirs) + "_ms"] = t.theirs_seconds / static_cast<double>(passes) * 1e3;
    // "export/sqlite" and the like: the yardstick's name up to its first "_".
    const std::string theirs(t.theirs);
    state.counters[std::string(t.ours) + "/" + theirs.substr(0, theirs.find('_'))] = t.ours_seconds / t.theirs_seconds;
  }
}

// Each iteration: the program's export and SQLite's, then the program's import and Python's,
// the yardstick first in every other iteration.
void BM_CsvExportImport(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = exchange_folder().file("ORDERS.ZD1");
  const std::string ours = exchange_folder().file("ORDERS.CSV");
  const std::string theirs = exchange_folder().file("sqlite.csv");
  double export_z = 0, export_q = 0, import_z = 0, import_p = 0;
  std::int64_t n = 0;
  try {
    load_records(device, path);
    SqliteFile db(exchange_folder().file("orders.sqlite"));
    sqlite_load(db);
    for (auto _ : state) {
      double ez = 0, eq = 0, iz = 0, ip = 0;
      auto ours_first = [&] {
        ez = seconds_of([&] { zelpa_export(ours); });
        eq = seconds_of([&] { sqlite_export(db, theirs); });
        iz = seconds_of([&] {
          if (zelpa_import(ours) != kRecords) throw std::runtime_error("imported records");
        });
        ip = python_csv_read(ours);
      };
      auto theirs_first = [&] {
        eq = seconds_of([&] { sqlite_export(db, theirs); });
        ez = seconds_of([&] { zelpa_export(ours); });
        ip = python_csv_read(ours);
        iz = seconds_of([&] {
          if (zelpa_import(ours) != kRecords) throw std::runtime_error("imported records");
        });
      };
      if (n % 2 == 0) ours_first();
      else theirs_first();
      state.SetIterationTime(ez + eq + iz + ip);
      export_z += ez, export_q += eq, import_z += iz, import_p += ip;
      ++n;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    close_engine(path);
    return;
  }
  close_engine(path);
  report_times(state, n, {{"export", export_z, "sqlite_csv", export_q}, {"import", import_z, "python_csv", import_p}});
}

BENCHMARK(BM_CsvExportImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void zelpa_dbase_export(const std::string& table) {
  std::vector<exchange::ExportField> names = {{"CODE", 0, 10, 0}, {"NOTE", 0, 40, 0}, {"AMOUNT", 1, 30, 2}, {"MEMO", 0, 400, 0}};
  zelpa_export_to(exchange::kFormatDbase, table, 4, &names);
}

int zelpa_dbase_import(const std::string& table) { return zelpa_import_from(exchange::kFormatDbase, table, 4); }

// SheetJS's own times for writing and reading the rows as a dBASE table, in seconds.
std::pair<double, double> sheetjs_dbase(const std::string& table) {
  const std::string command = "node '" + std::string(ZELPA_EXCHANGE_PEERS) + "/sheetjs.js' benchdbf '" + table + "' " +
                              std::to_string(kRecords);
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("node");
  int rows = 0;
  double written = 0, read = 0;
  const int got = std::fscanf(p, "%d %lf %lf", &rows, &written, &read);
  if (pclose(p) != 0 || got != 3) throw std::runtime_error("SheetJS (node with tests/exchange/formats/peers installed)");
  if (rows != kRecords) throw std::runtime_error("SheetJS read " + std::to_string(rows));
  return {written, read};
}

void BM_DbaseExportImport(benchmark::State& state) {
  release_engine();
  appfile::MemoryBlockDevice device;
  const std::string path = exchange_folder().file("MEMOS.ZD1");
  const std::string ours = exchange_folder().file("ORDERS.DBF");
  const std::string theirs = exchange_folder().file("sheetjs.dbf");
  double export_z = 0, export_s = 0, import_z = 0, import_s = 0;
  std::int64_t n = 0;
  try {
    load_records(device, path, true);
    for (auto _ : state) {
      const double ez = seconds_of([&] { zelpa_dbase_export(ours); });
      const double iz = seconds_of([&] {
        if (zelpa_dbase_import(ours) != kRecords) throw std::runtime_error("imported records");
      });
      const auto [es, is] = sheetjs_dbase(theirs);
      state.SetIterationTime(ez + iz + es + is);
      export_z += ez, export_s += es, import_z += iz, import_s += is;
      ++n;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    close_engine(path);
    return;
  }
  close_engine(path);
  report_times(state, n, {{"export", export_z, "sheetjs_write", export_s}, {"import", import_z, "sheetjs_read", import_s}});
}

BENCHMARK(BM_DbaseExportImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace z5::bench
