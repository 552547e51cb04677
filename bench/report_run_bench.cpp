// The report run over 100,000 records beside SQLite on the same rows: a report grouped by
// region and customer with subtotals and a grand total, printed to a print file, beside
// SQLite's ORDER BY of the rows and its GROUP BY totals written as lines to a file; and the
// sort of the records by three fields, beside SQLite's ORDER BY of the same three columns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_datafile.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "reports/report_run.h"

namespace z5::bench {
namespace {

// Ten regions of 1,000 customers make 10,000 groups, which gives each customer of a region 10
// records.
constexpr int kRecords = 100000;
constexpr int kRegions = 10;
constexpr int kCustomers = 1000;
// Field numbers count from 1 in the order the SALES format lists its fields.
constexpr int kRegionField = 1, kCustomerField = 2, kAmountField = 3;

struct Row {
  std::string region;
  std::string customer;
  double amount = 0;
};

// The same rows for both stores, in an order neither key follows.
const std::vector<Row>& rows() {
  // Built on the first call and kept until the program ends, so both stores load identical rows
  // and the SQLite inserts can bind the strings without copying them.
  static const std::vector<Row> r = [] {
    std::vector<Row> v;
    v.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      // 7919 shares no factor with 100,000, so every value from 0 to 99,999 comes up once. For i =
      // 1 the value is 7919, which gives region R09, customer C00791 and amount 79.19. A new
      // record count must keep that property.
      const int mixed = static_cast<int>((static_cast<long long>(i) * 7919) % kRecords);
      char region[9], customer[13];
      std::snprintf(region, sizeof region, "R%02d", mixed % kRegions);
      std::snprintf(customer, sizeof customer, "C%05d", (mixed / kRegions) % kCustomers);
      v.push_back({region, customer, static_cast<double>(mixed % 100000) / 100.0});
    }
    return v;
  }();
  return r;
}

// Stores the low byte first: 1200 (0x04B0) becomes B0 04. The vector must already reach past at +
// 1, since nothing here grows it.
void put16(std::vector<std::uint8_t>& v, std::size_t at, int x) {
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}

// One 22-byte report object.
std::vector<std::uint8_t> object(int kind, int row, int x, int width, int field, int style, int attributes, int section = 0) {
  // Kind 32 opens a section: byte 11 then holds the section number instead of the style, and the
  // field bytes stay 0. For other kinds bytes 8 and 9 hold a field flag and the field number, so
  // the amount object on row 1 has x 1300, width 1200, flag 1 and field 3.
  std::vector<std::uint8_t> o(22, 0);
  put16(o, 0, x);
  put16(o, 2, row);
  put16(o, 4, width);
  put16(o, 6, kind == 32 ? 0 : 0xFFFF);
  o[8] = kind == 32 ? 0 : (field != 0 ? 1 : 0);
  o[9] = static_cast<std::uint8_t>(field);
  o[10] = static_cast<std::uint8_t>(kind);
  o[11] = static_cast<std::uint8_t>(kind == 32 ? section : style);
  put16(o, 14, kind == 32 ? 0 : 1);
  put16(o, 16, attributes);
  return o;
}

// The grouped report: sorted by region and customer, each with subtotals; the record section
// shows the customer and the amount, each subtotal its key and the sum, the totals the sum.
testing::BuiltFormat grouped_report() {
  testing::BuiltFormat b;
  b.name = "GROUPED";
  b.kind = appfile::kKindReport;
  b.part0_offset = 112;
  b.header_area.assign(88, 0);
  // Each section object is followed by the objects it prints, one row further down. Section 2
  // prints the records, 10 the customer subtotal, 11 the region subtotal and 12 the totals; 14
  // comes last with nothing under it. The subtotals therefore go from the inner group outwards,
  // while the sort keys below start with the outer one.
  std::vector<std::vector<std::uint8_t>> objects = {
      object(32, 0, 0, 0, 0, 0, 0, 2),        object(0, 1, 0, 1200, kCustomerField, 0, 0),
      object(0, 1, 1300, 1200, kAmountField, 1, 2), object(32, 2, 0, 0, 0, 0, 0, 10),
      object(0, 3, 0, 1200, kCustomerField, 0, 0),  object(0, 3, 1300, 1200, kAmountField, 1, 2),
      object(32, 4, 0, 0, 0, 0, 0, 11),       object(0, 5, 0, 1200, kRegionField, 0, 0),
      object(0, 5, 1300, 1200, kAmountField, 1, 2), object(32, 6, 0, 0, 0, 0, 0, 12),
      object(0, 7, 1300, 1200, kAmountField, 1, 2), object(32, 8, 0, 0, 0, 0, 0, 14)};
  // Taken from the list, so the count (12 here) follows when an object is added or removed.
  put16(b.header_area, 0, static_cast<int>(objects.size()));
  put16(b.header_area, 12, 1);  // repeat factor
  put16(b.header_area, 20, kFile);
  // A sort key takes six bytes: file, field, then options. The 1 at the end asks for subtotals;
  // sort_three leaves it 0.
  const std::uint8_t sort[2][6] = {{kFile, kRegionField, 0, 0, 0, 1}, {kFile, kCustomerField, 0, 0, 0, 1}};
  for (int k = 0; k < 2; ++k) {
    // The keys lie back to back from byte 22: region in 22 to 27, customer in 28 to 33.
    for (int j = 0; j < 6; ++j) b.header_area[22 + 6 * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)] = sort[k][j];
  }
  for (const auto& o : objects) b.part0.insert(b.part0.end(), o.begin(), o.end());
  return b;
}

// The record store with the rows loaded and the report format in its application.
class ReportStore {
 public:
  // The order matters: the engine is reset and its operations installed, then the application
  // image is built and put on the device, and only then is the data file created, opened and
  // filled. All of it happens before any timing, as stores() makes this object.
  explicit ReportStore(const TempFolder& folder) : path_(folder.file("REPORT.ZD1")), print_(folder.file("REPORT.PRN")) {
    reset_engine();
    datafile::install_data_semaphore();
    datafile::install_record_operations();
    support::set_dos_multi_user_mode(false);
    appfile::set_app_block_device(&device_);
    testing::AppFileBuilder b;
    // None of the fields is indexed, and the SQLite table has no index either, so both stores must
    // really sort.
    b.add(testing::file_format_of("SALES", kFile, 0,
                                  {{0, 0, 8, false, 0, "REGION"}, {0, 0, 12, false, 0, "CUSTOMER"}, {9, 2, 8, false, 0, "AMOUNT"}}));
    b.add(grouped_report());
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    b.set_last_file_number(1);
    device_.bytes() = b.bytes();
    // Reset after the device has its new content, so that no format cached from earlier content is
    // used.
    appfile::reset_format_cache();
    datafile::set_file_entry(kFile, "SALES", b.first_block(0), datafile::kModeReadWrite);
    report_block_ = b.first_block(1);
    write_new_data_file(path_, 40);
    if (!support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting, support::DosAccess::kReadWrite))
      throw std::runtime_error("open data file");
    datafile::read_data_file_header(true);
    datafile::set_data_files_open(true);
    datafile::set_main_file(kFile);
    for (const Row& r : rows()) {
      // Clearing first keeps anything of the previous row out of the new record.
      if (datafile::fproc(datafile::kRecordClear, kFile, 0) != 0) throw std::runtime_error("clear");
      store(kRegionField, r.region);
      store(kCustomerField, r.customer);
      store(kAmountField, real_bytes(r.amount));
      datafile::file_entry(kFile).changed = true;
      if (datafile::fproc(datafile::kRecordInsert, kFile, 0) != 0) throw std::runtime_error("insert");
    }
  }
  ~ReportStore() {
    // The slot can still be open if a report threw before closing it.
    support::close_file_slot(support::kOutputSlot);
    close_engine(path_);
    std::remove(print_.c_str());
  }
  // The grouped report to the print file, not cut into pages; the file's size.
  std::uintmax_t print_grouped() {
    // The reset comes before the load, and the page size and destination after it, so that this
    // run's choices stand over whatever the format brings.
    reports::reset_report_globals();
    reports::load_report_settings(report_block_);
    reports::report_globals().file_page_size = reports::TextPageSize::make(0, false, 80);
    reports::set_report_destination(calc::kDestinationFile);
    if (!support::open_file_slot(support::kOutputSlot, print_, support::SlotOpen::kCreate, support::DosAccess::kReadWrite))
      throw std::runtime_error("print file");
    reports::print_report(5101);
    // Closed before the flag is tested and the size read, so a failed report leaves no open slot
    // and the size is that of the finished file.
    support::close_file_slot(support::kOutputSlot);
    if (!calc::procedure_flag()) throw std::runtime_error("the report did not print");
    return std::filesystem::file_size(print_);
  }
  // The records read and sorted by region, customer and amount descending; the entries.
  std::size_t sort_three() {
    // The sort settings are shared with print_grouped, so keys left by a loaded report are cleared
    // before the three are set.
    reports::report_globals().current.sort = {};
    reports::report_globals().current.sort[0] = {kFile, kRegionField, 0, 0, 0, 0};
    reports::report_globals().current.sort[1] = {kFile, kCustomerField, 0, 0, 0, 0};
    // The 1 after the field number makes the amount descending.
    reports::report_globals().current.sort[2] = {kFile, kAmountField, 1, 0, 0, 0};
    const std::vector<reports::SortKeyPart> parts = reports::sort_key_parts();
    std::vector<reports::SortEntry> entries;
    // Index 0 with no search test walks through all the records, and the first result other than
    // found ends the loop.
    for (int r = datafile::find_record(datafile::kRecordFirst, datafile::KeyMatch::kAny, datafile::SearchTest::kNone, kFile, 0);
         r == datafile::kFindFound;
         r = datafile::find_record(datafile::kRecordNext, datafile::KeyMatch::kAny, datafile::SearchTest::kNone, kFile, 0)) {
      const datafile::FileEntry& e = datafile::file_entry(kFile);
      // The key is built from the record just read, so it has to be made before the next Find
      // replaces that record.
      entries.push_back({e.current, e.sequence, reports::build_sort_key(parts)});
    }
    reports::sort_report_entries(parts, entries);
    return entries.size();
  }

 private:
  appfile::MemoryBlockDevice device_;
  std::string path_, print_;
  std::uint16_t report_block_ = 0;
};

class SqliteReport {
 public:
  explicit SqliteReport(const TempFolder& folder) : db_(folder.file("report.sqlite")), out_(folder.file("sqlite.txt")) {
    db_.exec("CREATE TABLE sales(region TEXT, customer TEXT, amount REAL)");
    // One transaction for all the rows spares a commit for each insert.
    db_.exec("BEGIN");
    Statement insert = db_.prepare("INSERT INTO sales VALUES(?, ?, ?)");
    for (const Row& r : rows()) {
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, which holds because rows()
      // outlives the statement.
      sqlite3_bind_text(insert.get(), 1, r.region.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert.get(), 2, r.customer.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert.get(), 3, r.amount);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(insert.get());
    }
    db_.exec("COMMIT");
  }
  ~SqliteReport() { std::remove(out_.c_str()); }
  // Every row in region and customer order, then the totals of each customer, of each region
  // and of all, each as a line of the file.
  std::uintmax_t print_grouped() {
    std::FILE* f = std::fopen(out_.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("sqlite output");
    {
      Statement s = db_.prepare("SELECT customer, amount FROM sales ORDER BY region, customer");
      while (sqlite3_step(s.get()) == SQLITE_ROW) {
        // The text pointer is valid only until the next step, so it is written at once. A line is
        // 12 + 1 + 12 + 2 = 27 bytes.
        std::fprintf(f, "%-12s %12.2f\r\n", reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)), sqlite3_column_double(s.get(), 1));
      }
    }
    {
      // This yields 10,000 customer totals, 10 region totals and one grand total. The customer is
      // NULL in the last two kinds, and their name column is printed blank.
      Statement s = db_.prepare(
          "SELECT region, customer, SUM(amount), COUNT(*) FROM sales GROUP BY region, customer "
          "UNION ALL SELECT region, NULL, SUM(amount), COUNT(*) FROM sales GROUP BY region "
          "UNION ALL SELECT NULL, NULL, SUM(amount), COUNT(*) FROM sales");
      while (sqlite3_step(s.get()) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(s.get(), 1);
        std::fprintf(f, "%-12s %12.2f\r\n", name != nullptr ? reinterpret_cast<const char*>(name) : "", sqlite3_column_double(s.get(), 2));
      }
    }
    std::fclose(f);
    return std::filesystem::file_size(out_);
  }
  std::size_t sort_three() {
    // Only the row ids are fetched, yet SQLite still has to order all the rows by the three
    // columns.
    Statement s = db_.prepare("SELECT rowid FROM sales ORDER BY region, customer, amount DESC");
    std::size_t n = 0;
    while (sqlite3_step(s.get()) == SQLITE_ROW) ++n;
    return n;
  }

 private:
  SqliteFile db_;
  std::string out_;
};

struct Stores {
  // Declared first, so the folder exists before the stores put files in it and is destroyed after
  // they have closed them.
  TempFolder folder{"zelpa-report-run-bench"};
  std::unique_ptr<ReportStore> zelpa;
  std::unique_ptr<SqliteReport> sqlite;
  Stores() : zelpa(std::make_unique<ReportStore>(folder)), sqlite(std::make_unique<SqliteReport>(folder)) {}
};

Stores& stores() {
  // Made by whichever case runs first, before its measuring starts, and then shared by both.
  static Stores s;
  return s;
}

double zelpa_grouped = 0, sqlite_grouped = 0, zelpa_sort = 0, sqlite_sort = 0;

void BM_GroupedReportBesideSqlite(benchmark::State& state) {
  Stores& s = stores();
  std::uintmax_t zelpa_bytes = 0, sqlite_bytes = 0;
  // The first function of each pair is empty, as neither store needs preparing. The byte counts
  // are overwritten in each pass, so the counters show the last one.
  measure_side_by_side(state, zelpa_grouped, sqlite_grouped, {[] {}, [&] { zelpa_bytes = s.zelpa->print_grouped(); }},
                       {[] {}, [&] { sqlite_bytes = s.sqlite->print_grouped(); }});
  state.counters["zelpa_bytes"] = static_cast<double>(zelpa_bytes);
  state.counters["sqlite_bytes"] = static_cast<double>(sqlite_bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_GroupedReportBesideSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByThreeFieldsBesideSqlite(benchmark::State& state) {
  Stores& s = stores();
  std::size_t zelpa_n = 0, sqlite_n = 0;
  measure_side_by_side(state, zelpa_sort, sqlite_sort, {[] {}, [&] { zelpa_n = s.zelpa->sort_three(); }},
                       {[] {}, [&] { sqlite_n = s.sqlite->sort_three(); }});
  // The counts come from the last pass; a Find loop or a query that ended early would show here as
  // fewer than 100,000.
  if (zelpa_n != kRecords || sqlite_n != kRecords) state.SkipWithError("a store did not sort every record");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SortByThreeFieldsBesideSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace z5::bench
