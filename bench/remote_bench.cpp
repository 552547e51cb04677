// 100,000 rows of one query written into the channel file through each SQL link library
// ("<EXECUTE>" then "<RETRIEVE>"), beside the same query through the host's C API writing the
// same text (each value followed by a CR) with a buffered writer. The PostgreSQL cases need
// the private server of ./run test (Z5_TEST_POSTGRES) and say so when it is missing.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "bench/bench_datafile.h"
#include "bench/engine_holder.h"
#include "exchange/external/remote_channel.h"
#include "platform/os/env.h"

namespace z5::bench {
namespace {

// The same count stands as a literal in the two statements that fill the tables; change all three
// together, or the reported rate counts rows that were not fetched.
constexpr int kRows = 100'000;
const char* const kQuery = "SELECT id, name, amount FROM orders ORDER BY id";

TempFolder& remote_folder() {
  static TempFolder f("zelpa-remote-bench");
  return f;
}

// The span covers the text's bytes without the closing NUL and only borrows them, so `text` has to
// live until the call returns.
void send(const std::string& text) {
  exchange::send_remote_command(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The settings that let the program find the link libraries and write the channel file.
void prepare_settings() {
  platform::set_zelpa_home_override(remote_folder().file(""));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before run_link sends its first command.
  std::ofstream(remote_folder().file("WIN.INI"), std::ios::binary)
      << "[ZELPA5]\nlibraries=" << Z5_LINK_LIBRARIES << "\nchannelfiles=" << remote_folder().file("") << "\n";
}

const std::string& sqlite_database() {
  static const std::string path = [] {
    const std::string p = remote_folder().file("orders.db");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // The recursion starts at 1 and adds a row while i < 100000, so the ids run from 1 to 100000;
    // row 3 is "customer 3" with 3.75. The PostgreSQL table is filled by the same formula.
    sqlite3_exec(db,
                 "CREATE TABLE orders (id INTEGER, name TEXT, amount REAL);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO orders SELECT i, 'customer ' || i, i * 1.25 FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return p;
  }();
  return path;
}

// libpq takes a host that begins with a slash as the folder of a Unix socket. An empty result
// means the variable is unset, which prepare_postgres reads as no server.
std::string postgres_conninfo() {
  const char* folder = std::getenv("Z5_TEST_POSTGRES");
  return folder != nullptr ? std::string("host=") + folder + " dbname=postgres user=postgres" : std::string();
}

// The static keeps the first outcome, failure included, so both PostgreSQL cases share one table
// and one connection attempt.
bool prepare_postgres() {
  static const bool ready = [] {
    const std::string info = postgres_conninfo();
    if (info.empty()) return false;
    PGconn* c = PQconnectdb(info.c_str());
    // libpq wants PQfinish even for a connection that failed; the comma expression calls it and
    // then yields false.
    if (PQstatus(c) != CONNECTION_OK) return PQfinish(c), false;
    // The server can outlive this process, and a table left from an earlier run would make the
    // CREATE fail.
    PQclear(PQexec(c, "DROP TABLE IF EXISTS orders"));
    PQclear(PQexec(c, "CREATE TABLE orders (id INTEGER, name TEXT, amount REAL)"));
    PQclear(PQexec(c, "INSERT INTO orders SELECT i, 'customer ' || i, i * 1.25 FROM generate_series(1, 100000) i"));
    PQfinish(c);
    return true;
  }();
  return ready;
}

// One run through the program: the rows into the channel file.
void run_link(benchmark::State& state, const std::string& library, const std::string& host) {
  release_engine();
  prepare_settings();
  const std::string out = remote_folder().file("rows.txt");
  for (auto _ : state) {
    std::remove(out.c_str());
    // The whole session is timed, from naming the host to quitting. `host` is a database path for
    // SQLite and a conninfo string for PostgreSQL.
    send("<HOSTNAME>" + host);
    send("<USERNAME>postgres");
    send("<START>" + library);
    send("<LOGON>");
    send(kQuery);
    send("<EXECUTE>");
    send("<FILENAME>" + out);
    send("<OPEN>");
    send("<RETRIEVE>");
    send("<CLOSE>");
    send("<QUIT>ALL");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The argument is evaluated before run_link is entered, so building the database stays outside the
// timed loop.
void BM_RemoteSQLiteIntoChannelFile(benchmark::State& state) { run_link(state, "SQLITE", sqlite_database()); }
BENCHMARK(BM_RemoteSQLiteIntoChannelFile)->Unit(benchmark::kMillisecond);

void BM_SQLiteCApiIntoFile(benchmark::State& state) {
  const std::string out = remote_folder().file("direct.txt");
  for (auto _ : state) {
    // Opening and closing belong to each pass because run_link also logs on and quits in each of
    // its own.
    sqlite3* db = nullptr;
    sqlite3_open_v2(sqlite_database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr);
    FILE* f = std::fopen(out.c_str(), "wb");
    char buf[40];
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::fprintf(f, "%lld\r%s\r", static_cast<long long>(sqlite3_column_int64(stmt, 0)),
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
      // %.15g drops trailing zeros: row 1 gives "1.25" and row 4 gives "5".
      std::snprintf(buf, sizeof buf, "%.15g\r", sqlite3_column_double(stmt, 2));
      std::fputs(buf, f);
    }
    std::fclose(f);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteCApiIntoFile)->Unit(benchmark::kMillisecond);

void BM_RemotePostgreSQLIntoChannelFile(benchmark::State& state) {
  // This stands before the loop, so loading the table is not timed.
  if (!prepare_postgres()) {
    state.SkipWithError("skipped: no private PostgreSQL server (Z5_TEST_POSTGRES)");
    return;
  }
  run_link(state, "POSTGRES", postgres_conninfo());
}
BENCHMARK(BM_RemotePostgreSQLIntoChannelFile)->Unit(benchmark::kMillisecond);

void BM_LibpqIntoFile(benchmark::State& state) {
  if (!prepare_postgres()) {
    state.SkipWithError("skipped: no private PostgreSQL server (Z5_TEST_POSTGRES)");
    return;
  }
  const std::string out = remote_folder().file("direct.txt");
  for (auto _ : state) {
    PGconn* c = PQconnectdb(postgres_conninfo().c_str());
    PQsendQuery(c, kQuery);
    // Single-row mode has to be chosen after the query is sent and before the first PQgetResult;
    // otherwise libpq gathers the whole result in memory first.
    PQsetSingleRowMode(c);
    FILE* f = std::fopen(out.c_str(), "wb");
    while (PGresult* r = PQgetResult(c)) {
      // After the last row comes a result without rows, with another status; it writes nothing but
      // still has to be cleared. PQgetResult then returns null, which ends the loop.
      if (PQresultStatus(r) == PGRES_SINGLE_TUPLE)
        std::fprintf(f, "%s\r%s\r%s\r", PQgetvalue(r, 0, 0), PQgetvalue(r, 0, 1), PQgetvalue(r, 0, 2));
      PQclear(r);
    }
    std::fclose(f);
    PQfinish(c);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LibpqIntoFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace z5::bench
