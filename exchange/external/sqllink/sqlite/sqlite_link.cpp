// The SQLite link library: a channel's host name is the database file's path; user and
// password are not used. Bind values are bound as parameters ("?n"), numbers as doubles,
// dates and times as ISO text; a column declared with DATE or TIME in its type comes back as
// a date and time, a number as a number, a blob as raw bytes.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "exchange/external/sqllink/charset.h"
#include "exchange/external/sqllink/link_common.h"
#include "exchange/external/sqllink/zelpa5_sqllink.h"

namespace {

using namespace z5sqllink;

// Channels of one connection point at the same record, so the transaction, the last error and the
// change count are common to them. A statement on one channel therefore replaces what Z5SQL_INFO
// reports on another.
struct Connection {
  sqlite3* db = nullptr;
  int channels = 0;
  bool autocommit = true;
  // Set when execute sends BEGIN; Z5SQL_COMMIT and Z5SQL_ROLLBACK do nothing while it is false.
  bool in_transaction = false;
  int (*break_requested)() = nullptr;
  std::string message;
  int code = 0;
  int changes = 0;
};

// Owns its pending statement. While row_ready is true, SQLite already stands on a row that fetch
// has not delivered; a pending statement with row_ready false has no more rows.
struct Channel {
  Connection* connection = nullptr;
  sqlite3_stmt* pending = nullptr;
  bool row_ready = false;
};

void drop_pending(Channel& ch) {
  if (ch.pending != nullptr) sqlite3_finalize(ch.pending);
  ch.pending = nullptr;
  ch.row_ready = false;
}

// Call this before finalizing the statement or closing the handle: sqlite3_errmsg describes the
// handle's latest call, and a later one could replace the text. Without a handle, only the general
// text for the code is available.
int host_error(Connection& c, int rc) {
  c.code = rc;
  c.message = from_utf8(c.db != nullptr ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc));
  return rc == SQLITE_INTERRUPT ? Z5SQL_INTERRUPTED : Z5SQL_HOST_ERROR;
}

// The text sqlite3_exec allocates is freed unread, because host_error takes the message from the
// handle. Freeing a null pointer is harmless.
int run_plain(Connection& c, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(c.db, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  return rc == SQLITE_OK ? Z5SQL_OK : host_error(c, rc);
}

// SQLite calls this while a statement runs. A result of 1 makes the statement fail with
// SQLITE_INTERRUPT, which host_error turns into Z5SQL_INTERRUPTED.
int progress(void* context) {
  auto* c = static_cast<Connection*>(context);
  return c->break_requested != nullptr && c->break_requested() != 0 ? 1 : 0;
}

// Runs a statement to its first row; a statement that yields rows stays pending.
int start_statement(Channel& ch, sqlite3_stmt* stmt) {
  // Takes over stmt: each path either stores it in ch.pending or finalizes it, so callers must not
  // use it afterwards. Callers drop the earlier pending statement first, as it would be
  // overwritten here.
  Connection& c = *ch.connection;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    ch.pending = stmt;
    ch.row_ready = true;
    c.changes = 0;
    return Z5SQL_OK;
  }
  if (rc != SQLITE_DONE) {
    const int r = host_error(c, rc);
    sqlite3_finalize(stmt);
    return r;
  }
  c.changes = sqlite3_changes(c.db);
  // The column count tells a query from a statement such as INSERT, since both end with
  // SQLITE_DONE when there is no row.
  if (sqlite3_column_count(stmt) > 0) {
    // A query without rows: fetching ends at once.
    ch.pending = stmt;
    ch.row_ready = false;
    return Z5SQL_OK;
  }
  sqlite3_finalize(stmt);
  return Z5SQL_OK;
}

// Returns SQLite's own code, not a Z5SQL result; execute converts it. Parameters count from 1.
// Fixed-size values are copied with memcpy because data is a plain byte pointer with no promised
// alignment, and data that is too short leaves the value zero.
int bind_value(sqlite3_stmt* stmt, int n, const z5sql_bind& b) {
  if (b.empty != 0) return sqlite3_bind_null(stmt, n);
  switch (b.kind) {
    case Z5SQL_BIND_NUMBER: {
      double v = 0;
      if (b.length >= sizeof v) std::memcpy(&v, b.data, sizeof v);
      return sqlite3_bind_double(stmt, n, v);
    }
    case Z5SQL_BIND_BOOLEAN: {
      std::uint16_t v = 0;
      if (b.length >= sizeof v) std::memcpy(&v, b.data, sizeof v);
      // Three states come in: 0 is stored as NULL, 1 (no) as 0 and 2 (yes) as 1.
      return v == 0 ? sqlite3_bind_null(stmt, n) : sqlite3_bind_int(stmt, n, v == 2 ? 1 : 0);
    }
    case Z5SQL_BIND_DATE:
    case Z5SQL_BIND_TIME: {
      z5sql_datetime d{};
      if (b.length >= sizeof d) std::memcpy(&d, b.data, sizeof d);
      std::string t;
      // A date value may carry a time as well, giving the date, a blank and the time. For a time
      // value the date part is ignored. Month 0 and hour_plus_one 0 mark missing parts, so
      // midnight arrives as 1; with both missing, NULL is bound.
      if (b.kind == Z5SQL_BIND_DATE && d.month != 0) t = iso_date(d);
      if (d.hour_plus_one != 0) t += (t.empty() ? "" : " ") + iso_time(d);
      if (t.empty()) return sqlite3_bind_null(stmt, n);
      // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because t is gone
      // when this function returns, before the statement runs.
      return sqlite3_bind_text(stmt, n, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    case Z5SQL_BIND_PICTURE:
      return sqlite3_bind_blob(stmt, n, b.data, static_cast<int>(b.length), SQLITE_TRANSIENT);
    default: {
      const std::string t = to_utf8(std::string_view(reinterpret_cast<const char*>(b.data), b.length));
      return sqlite3_bind_text(stmt, n, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
  }
}

// Runs one statement on the channel, discarding the rows of the one before it. Marker replacement
// comes before BEGIN, so a text whose markers don't fit opens no transaction.
int execute(Channel& ch, const z5sql_statement& s) {
  Connection& c = *ch.connection;
  drop_pending(ch);
  std::string sql;
  if (!replace_markers(s, [](std::uint32_t n) { return "?" + std::to_string(n); }, sql)) return Z5SQL_NOT_NOW;
  // With autocommit off, the transaction starts at the first statement rather than at log-on. A
  // statement that fails afterwards leaves it open until a commit, a rollback or the log-off.
  if (!c.autocommit && !c.in_transaction) {
    if (const int r = run_plain(c, "BEGIN"); r < 0) return r;
    c.in_transaction = true;
  }
  const std::string utf8 = to_utf8(sql);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(c.db, utf8.c_str(), static_cast<int>(utf8.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return host_error(c, rc);
  if (stmt == nullptr) return Z5SQL_OK;  // only blanks or comments
  int n = 1;
  // The list order decides the parameter: the first value goes to ?1, the second to ?2. Binding
  // has to be finished before start_statement makes the first step.
  for (const z5sql_bind* b = s.binds; b != nullptr; b = b->next, ++n) {
    rc = bind_value(stmt, n, *b);
    if (rc != SQLITE_OK) {
      const int r = host_error(c, rc);
      sqlite3_finalize(stmt);
      return r;
    }
  }
  return start_statement(ch, stmt);
}

// SQLite has no date storage class, so the declared type is all there is to go by. A substring is
// enough: "timestamp" becomes "TIMESTAMP" and matches through TIME. Computed columns have no
// declared type and give false.
bool is_date_type(const char* declared) {
  if (declared == nullptr) return false;
  std::string t(declared);
  for (char& ch : t) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return t.find("DATE") != std::string::npos || t.find("TIME") != std::string::npos;
}

// Delivers the row SQLite already stands on, then steps once ahead, so that row_ready is known
// before the next call. Values must be passed before that step, because it invalidates the column
// pointers.
int fetch(Channel& ch, const z5sql_receiver* receiver) {
  Connection& c = *ch.connection;
  if (ch.pending == nullptr || !ch.row_ready || receiver == nullptr) return Z5SQL_NO_MORE_ROWS;
  sqlite3_stmt* stmt = ch.pending;
  const int columns = sqlite3_column_count(stmt);
  int result = Z5SQL_OK;
  for (int i = 0; i < columns && result >= 0; ++i) {
    const int column = i + 1;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL: result = receiver->pass_value(receiver->context, column, "", 0, Z5SQL_VALUE_NULL); break;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(stmt, i);
        result = receiver->pass_value(receiver->context, column, &v, sizeof v, Z5SQL_VALUE_NUMBER);
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, i);
        const int n = sqlite3_column_bytes(stmt, i);
        // SQLite returns a null pointer for a blob of zero length; the receiver gets an empty
        // string's address instead.
        result = receiver->pass_value(receiver->context, column, data != nullptr ? data : "", static_cast<uint32_t>(n),
                                      Z5SQL_VALUE_RAW);
        break;
      }
      default: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The text is asked for before its byte count, so that the count is that of the UTF-8
        // form.
        const std::string text(t != nullptr ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        z5sql_datetime d{};
        // Text in a date column that parse_iso refuses is still delivered, as ordinary text.
        if (is_date_type(sqlite3_column_decltype(stmt, i)) && parse_iso(text, d)) {
          result = receiver->pass_value(receiver->context, column, &d, sizeof d, Z5SQL_VALUE_DATETIME);
        } else {
          const std::string own = from_utf8(text);
          result = receiver->pass_value(receiver->context, column, own.data(), static_cast<uint32_t>(own.size()),
                                        Z5SQL_VALUE_TEXT);
        }
      }
    }
  }
  // The step is made even when the receiver stopped early, so the rest of that row is given up. An
  // error met here is reported with the row just delivered, unless the receiver's own negative
  // result takes precedence.
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    ch.row_ready = true;
  } else {
    ch.row_ready = false;
    if (rc != SQLITE_DONE) {
      const int r = host_error(c, rc);
      drop_pending(ch);
      return result < 0 ? result : r;
    }
  }
  return result < 0 ? result : Z5SQL_OK;
}

// Makes a catalogue query the channel's pending statement, so its rows are read with the usual
// Z5SQL_FETCH. The name is bound as ?1 and never becomes part of the SQL.
int prepare_rows(Channel& ch, const char* sql, const char* name) {
  Connection& c = *ch.connection;
  drop_pending(ch);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(c.db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return host_error(c, rc);
  if (name != nullptr) {
    const std::string utf8 = to_utf8(name);
    sqlite3_bind_text(stmt, 1, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }
  return start_statement(ch, stmt);
}

// DATE and TIME also serve reading: is_date_type recognises them when the column is fetched. Any
// decimals other than 0, including 24 for floating, give REAL.
const char* type_name(const z5sql_type_name& t) {
  switch (t.kind) {
    case Z5SQL_BIND_NUMBER: return t.decimals == 0 ? "INTEGER" : "REAL";
    case 4: return "INTEGER";
    case Z5SQL_BIND_BOOLEAN: return "BOOLEAN";
    case Z5SQL_BIND_DATE: return "DATE";
    case Z5SQL_BIND_TIME: return "TIME";
    case Z5SQL_BIND_PICTURE: return "BLOB";
    default: return "TEXT";
  }
}

// May be called with no database open. sqlite3_close_v2 accepts statements that other channels
// still hold and frees the handle after the last is finalized. The autocommit setting is kept for
// the next log-on.
void close_connection(Connection& c) {
  if (c.db != nullptr) sqlite3_close_v2(c.db);
  c.db = nullptr;
  c.in_transaction = false;
  c.break_requested = nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zelpa5_sqllink_version(void) { return Z5SQL_INTERFACE_VERSION; }

// The order of the tests matters: opening comes before there is a channel record, and closing,
// information, type names, autocommit and log-on must work without a database. Whatever follows
// the c.db test may rely on an open handle.
__attribute__((visibility("default"))) int sqlmain(int operation, uintptr_t* link, void* argument, uint32_t value) {
  if (link == nullptr) return Z5SQL_NOT_NOW;
  if (operation == Z5SQL_OPEN) return open_channel<Connection, Channel>(link, argument);
  Channel* ch = channel_of<Channel>(link);
  if (ch == nullptr) return Z5SQL_NOT_NOW;
  Connection& c = *ch->connection;
  if (operation == Z5SQL_CLOSE) {
    drop_pending(*ch);
    return close_channel(link, ch, close_connection);
  }
  if (operation == Z5SQL_INFO)
    return write_info(argument, std::string("SQLite ") + sqlite3_libversion(), static_cast<std::uint32_t>(c.changes), c.code,
                      c.message);
  if (operation == Z5SQL_TYPE_NAME) return write_type_name(argument, type_name);
  if (operation == Z5SQL_AUTOCOMMIT) {
    c.autocommit = value != 0;
    // Switching autocommit on commits the work done so far.
    if (c.autocommit && c.in_transaction && c.db != nullptr) {
      c.in_transaction = false;
      return run_plain(c, "COMMIT");
    }
    return Z5SQL_OK;
  }
  if (operation == Z5SQL_LOGON) {
    const auto* logon = static_cast<const z5sql_logon*>(argument);
    if (logon == nullptr || logon->host == nullptr) return Z5SQL_NOT_NOW;
    close_connection(c);
    const std::string path = to_utf8(logon->host);
    const int rc = sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // A failed open usually still leaves a handle, which holds the message and has to be closed.
    if (rc != SQLITE_OK) {
      const int r = host_error(c, rc);
      close_connection(c);
      return r;
    }
    sqlite3_busy_timeout(c.db, 5000);
    c.break_requested = logon->break_requested;
    // The break request is polled about once per 1000 virtual machine instructions. SQLite keeps
    // &c, so the connection record must stay at its address while the handle is open.
    sqlite3_progress_handler(c.db, 1000, progress, &c);
    c.message.clear();
    c.code = 0;
    return Z5SQL_OK;
  }
  if (c.db == nullptr) return Z5SQL_NOT_NOW;
  switch (operation) {
    case Z5SQL_BEGIN_TEXT:
    case Z5SQL_END_TEXT: return Z5SQL_OK;
    case Z5SQL_EXECUTE: {
      const auto* s = static_cast<const z5sql_statement*>(argument);
      return s == nullptr ? Z5SQL_NOT_NOW : execute(*ch, *s);
    }
    case Z5SQL_FETCH: return fetch(*ch, static_cast<const z5sql_receiver*>(argument));
    case Z5SQL_LOGOFF:
      drop_pending(*ch);
      // Changes not committed before the log-off are discarded.
      if (c.in_transaction) run_plain(c, "ROLLBACK");
      close_connection(c);
      return Z5SQL_OK;
    case Z5SQL_RESET: drop_pending(*ch); return Z5SQL_OK;
    case Z5SQL_COMMIT:
    case Z5SQL_ROLLBACK:
      if (!c.in_transaction) return Z5SQL_OK;
      c.in_transaction = false;
      return run_plain(c, operation == Z5SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    case Z5SQL_TABLES:
      return prepare_rows(*ch, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                          nullptr);
    case Z5SQL_COLUMNS:
      if (argument == nullptr) return Z5SQL_NOT_NOW;
      // For "NUMBER(8,2)" the name is the part before the parenthesis, and the casts of "8,2)" and
      // "2)" stop at the first non-digit, giving 8 and 2. For "CHAR(20)" the length is 20 and the
      // scale NULL; a plain "TEXT" has NULL for both.
      return prepare_rows(*ch,
                          // The declared type's name, and its length and scale when it gives them
                          // ("CHAR(20)", "NUMBER(8,2)").
                          "SELECT name, upper(trim(CASE WHEN instr(type, '(') > 0 THEN substr(type, 1, instr(type, '(') - 1) "
                          "ELSE type END)), CASE WHEN instr(type, '(') > 0 THEN CAST(substr(type, instr(type, '(') + 1) AS INTEGER) END, "
                          "CASE WHEN instr(type, ',') > 0 THEN CAST(substr(type, instr(type, ',') + 1) AS INTEGER) END, '', "
                          "CASE WHEN pk > 0 THEN 'INDEXED' ELSE '' END, '' FROM pragma_table_info(?1) ORDER BY cid",
                          static_cast<const char*>(argument));
    default: return Z5SQL_NOT_NOW;
  }
}

}  // extern "C"
