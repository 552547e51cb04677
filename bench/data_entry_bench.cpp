// Data entry as a user does it, 10,000 records: the whole program, headless on the test
// driver's clock, with an order form over an empty data file; its start-up procedure repeats
// Insert, Enter data and "Update files if flag set" while the flag is true, and the driver
// types each order's number, Tabs, types its quantity and clicks OK, waiting each time until
// the program has settled. Beside it, SQLite stores the same 10,000 records one statement
// each (autocommit), with no journal and no sync: Update files writes each record back, the
// data file keeps no journal either. In the same run the record layer alone stores them too,
// each insert written back as Update files writes it: what the window, the keys and the
// procedures cost on top of the store. The items are the records stored; the counters give
// each side's pass and records per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_datafile.h"
#include "builder/app_description.h"
#include "builder/empty_data_file.h"
#include "core/datafile/fproc.h"
#include "platform/os/env.h"
#include "platform/ui/message.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "program/wiring.h"
#include "shell/app/dispatcher.h"
#include "shell/app/main_loop.h"
#include "shell/app/program_main.h"
#include "shell/app/whole_program.h"

namespace z5::bench {
namespace {

namespace pf = z5::platform;
namespace sh = z5::shell;

constexpr int kRecords = 10000;
constexpr std::uint16_t kNumberField = 1, kQuantityField = 2, kOkField = 3, kCancelField = 4;

std::string application(const std::string& data_file) {
  return "file ORDERS 1\n"
         "  field ORDERNO number 9 0 index\n"
         "  field QTY number 6 0\n"
         "window ORDERFORM \"Order\"\n"
         "  rectangle 10 10 300 120\n"
         "  entry ORDERNO at 80 8 80 0\n"
         "  entry QTY at 80 24 80 0\n"
         "  button \"&OK\" at 80 60 60 0 ok entering\n"
         "  button \"&Cancel\" at 150 60 60 0 cancel entering\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file ORDERS\n"
         "    Open window ORDERFORM\n"
         "    Calculate #F := 1\n"
         "    While flag true\n"
         "      Insert\n"
         "      Enter data\n"
         "      Update files if flag set\n"
         "    End While\n";
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

pf::WindowHandle order_form() {
  pf::WindowHandle found = 0;
  pf::enum_child_windows(sh::main_window(), [&](pf::WindowHandle w) {
    if (pf::get_parent(w) == sh::main_window() && pf::get_dlg_item(w, kCancelField) != 0) found = w;
    return found == 0;
  });
  return found;
}

void click_field(std::uint16_t field) {
  const pf::WindowHandle c = pf::get_dlg_item(order_form(), field);
  const pf::Rect r = pf::get_client_rect(c);
  pf::click(c, {r.right / 2, r.bottom / 2});
}

// The whole program from its start to its end; the records typed are counted back from the
// data file before it closes.
class EntryRun {
 public:
  void setup() {
    folder_ = std::make_unique<TempFolder>("zelpa-entry-bench");
    sh::reset_whole_program();
    pf::set_zelpa_home_override(folder_->file(""));
    std::ofstream(folder_->file("zelpa5.inf"), std::ios::binary).flush();
    write_bytes(folder_->file("ORDERS.ZD1"), testing::empty_data_file_bytes());
    write_bytes(folder_->file("BENCH.DAP"), testing::build_application(application(folder_->file("ORDERS.ZD1"))));
    pf::start_test_driver();
  }

  void body() {
    int typed = 0;
    int step = 0;
    int stored = -1;
    bool closing = false;
    sh::main_loop_hooks().settled = [&] {
      if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
      if (typed < kRecords) {
        switch (step) {
          case 0: pf::type_text(std::to_string(typed + 1)); break;
          case 1: pf::press_key(pf::VK_TAB); break;
          case 2: pf::type_text(std::to_string(typed % 100 + 1)); break;
          default: click_field(kOkField); break;
        }
        if (++step == 4) {
          step = 0;
          ++typed;
        }
      } else if (stored < 0) {
        stored = 0;
        for (int r = datafile::fproc(datafile::kRecordFirst, kFile, 1); r == datafile::kRecordDone;
             r = datafile::fproc(datafile::kRecordNext, kFile, 1))
          ++stored;
        click_field(kCancelField);
      } else if (!closing) {
        closing = true;
        pf::post_message(sh::main_window(), pf::WM_CLOSE, 0, 0);
        return;
      } else {
        return;
      }
      pf::post_message(sh::main_window(), pf::WM_NULL, 0, 0);
    };
    sh::ProgramOptions options;
    options.arguments = {folder_->file("BENCH.DAP")};
    const int exit_code = program::run_program(options);
    sh::main_loop_hooks().settled = {};
    pf::stop_test_driver();
    if (exit_code != 0) throw std::runtime_error("the program ended with " + std::to_string(exit_code));
    if (stored != kRecords) throw std::runtime_error(std::to_string(stored) + " records stored, not " + std::to_string(kRecords));
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

// The record layer's pass: the same records inserted straight into the record store, the
// blocks written back after each; the seconds of the inserts alone.
double record_layer_pass() {
  TempFolder folder("zelpa-entry-records");
  const std::string path = folder.file("ORDERS.ZD1");
  constexpr int kOrderNo = 1, kQuantity = 2;  // the record's fields
  appfile::MemoryBlockDevice device;
  open_engine(device, "ORDERS", {{1, 0, 9, true, 0, "ORDERNO"}, {1, 0, 6, false, 0, "QTY"}}, path);
  const auto start = Clock::now();
  for (int n = 0; n < kRecords; ++n) {
    if (datafile::fproc(datafile::kRecordClear, kFile, 0) != datafile::kRecordDone) throw std::runtime_error("clear");
    store(kOrderNo, real_bytes(static_cast<double>(n + 1)));
    store(kQuantity, real_bytes(static_cast<double>(n % 100 + 1)));
    datafile::file_entry(kFile).changed = true;
    if (datafile::fproc(datafile::kRecordInsert, kFile, datafile::kAllIndexes) != datafile::kRecordDone)
      throw std::runtime_error("insert");
    support::flush_all_blocks();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int stored = 0;
  for (int r = datafile::fproc(datafile::kRecordFirst, kFile, 1); r == datafile::kRecordDone;
       r = datafile::fproc(datafile::kRecordNext, kFile, 1))
    ++stored;
  close_engine(path);
  if (stored != kRecords) throw std::runtime_error(std::to_string(stored) + " records in the record layer's file");
  return seconds;
}

void BM_DataEntryOf10000Records(benchmark::State& state) {
  EntryRun entry;
  TempFolder folder("zelpa-entry-sqlite");
  std::unique_ptr<SqliteFile> db;
  const StorePass zelpa{[&] { entry.setup(); }, [&] { entry.body(); }};
  const StorePass sqlite{[&] {
                           db = std::make_unique<SqliteFile>(folder.file("orders.db"));
                           db->exec("PRAGMA journal_mode=OFF");
                           db->exec("PRAGMA synchronous=OFF");
                           db->exec("CREATE TABLE orders (orderno INTEGER, qty INTEGER)");
                           db->exec("CREATE INDEX orders_orderno ON orders (orderno)");
                         },
                         [&] {
                           Statement insert = db->prepare("INSERT INTO orders VALUES (?, ?)");
                           for (int n = 0; n < kRecords; ++n) {
                             sqlite3_stmt* s = insert.get();
                             sqlite3_bind_int64(s, 1, n + 1);
                             sqlite3_bind_int64(s, 2, n % 100 + 1);
                             if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
                             sqlite3_reset(s);
                           }
                         }};
  double zelpa_seconds = 0, sqlite_seconds = 0;
  measure_side_by_side(state, zelpa_seconds, sqlite_seconds, zelpa, sqlite);
  if (zelpa_seconds > 0 && sqlite_seconds > 0) {
    state.counters["zelpa_records_per_s"] = kRecords / zelpa_seconds;
    state.counters["sqlite_records_per_s"] = kRecords / sqlite_seconds;
    try {
      const double records_seconds = record_layer_pass();
      state.counters["record_layer_records_per_s"] = kRecords / records_seconds;
      state.counters["entry/record_layer"] = zelpa_seconds / records_seconds;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_DataEntryOf10000Records)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace z5::bench
