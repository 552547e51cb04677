// The PostgreSQL link library (libpq). A channel's host name is either a host (a name, an
// address or a socket folder) or a whole connection string ("host=... dbname=..."); the
// user name and the password are added when given. With an empty password libpq looks in
// the user's password file. The connection speaks WIN1252, the program's character set, so
// the server converts the texts.
//
// Bind values travel as parameters ("$n"): numbers as their digits with a "." point, dates
// and times as ISO text, pictures as binary. Rows stream one at a time (single-row mode), so
// a large result is never held whole; while the library waits it asks the program whether
// the user interrupted, and cancels the query on the server when so.
#include <libpq-fe.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/external/sqllink/link_common.h"
#include "exchange/external/sqllink/zelpa5_sqllink.h"

namespace {

using namespace z5sqllink;

// Type ids of the server's catalogue.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700,
              kFloat8Oid = 701, kNumericOid = 1700, kDateOid = 1082, kTimeOid = 1083, kTimestampOid = 1114,
              kTimestampTzOid = 1184;
// The longest single wait on the socket, and so about how long an interruption by the user can go
// unnoticed.
constexpr int kWaitMilliseconds = 50;

// Shared by all channels of a group; `channels` counts them. The object outlives a log-off: conn
// is then null while the autocommit choice and the last message remain.
struct Connection {
  PGconn* conn = nullptr;
  int channels = 0;
  bool autocommit = true;
  // True from a successful BEGIN until a commit, rollback or the end of the connection; used only
  // with autocommit off.
  bool in_transaction = false;
  int (*break_requested)() = nullptr;
  std::string message;
  int code = 0;
  std::uint32_t changes = 0;
  std::string version;
};

struct Channel {
  Connection* connection = nullptr;
  // Owned by the channel until fetch or drain clears it. It is read ahead, so null means that
  // there is no further row.
  PGresult* row = nullptr;  // the next row to hand over
  // While set, the connection has not yet delivered the null result that ends a statement, and
  // libpq accepts no new one.
  bool busy = false;        // results of the last statement still to read
};

// Copies the text, since libpq's message belongs to the result or connection that the caller is
// about to release. Its closing line break is cut off.
int host_error(Connection& c, const char* message, int code = 1) {
  c.message = message != nullptr ? message : "";
  while (!c.message.empty() && (c.message.back() == '\n' || c.message.back() == ' ')) c.message.pop_back();
  c.code = code;
  return Z5SQL_HOST_ERROR;
}

bool interrupted(Connection& c) { return c.break_requested != nullptr && c.break_requested() != 0; }

// Only asks the server to stop. The statement's results must still be read to the end, and if the
// request fails the statement simply runs on.
void cancel(Connection& c) {
  if (PGcancel* k = PQgetCancel(c.conn)) {
    char why[256];
    PQcancel(k, why, sizeof why);
    PQfreeCancel(k);
  }
}

// The next result of the running statement, waiting on the socket; null at the end. Sets
// `stopped` when the user interrupted (the query is then cancelled on the server).
PGresult* next_result(Connection& c, bool& stopped) {
  stopped = false;
  while (PQisBusy(c.conn) != 0) {
    pollfd p{PQsocket(c.conn), POLLIN, 0};
    ::poll(&p, 1, kWaitMilliseconds);
    // When reading fails, PQgetResult below delivers the error as a result.
    if (PQconsumeInput(c.conn) == 0) break;
    // `stopped` also keeps the cancel from being sent again at every wait.
    if (!stopped && interrupted(c)) {
      stopped = true;
      cancel(c);
    }
  }
  return PQgetResult(c.conn);
}

// Makes the connection ready for another statement: the row read ahead is dropped, the running
// statement cancelled and its remaining results read away until null.
void drain(Channel& ch) {
  if (ch.row != nullptr) PQclear(ch.row);
  ch.row = nullptr;
  if (!ch.busy) return;
  Connection& c = *ch.connection;
  cancel(c);
  bool stopped = false;
  while (PGresult* r = next_result(c, stopped)) PQclear(r);
  ch.busy = false;
}

// For BEGIN, COMMIT and ROLLBACK. PQexec waits for the answer, so the user's interruption is not
// asked for here.
int run_plain(Connection& c, const char* sql) {
  PGresult* r = PQexec(c.conn, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  const int result = ok ? Z5SQL_OK : host_error(c, PQresultErrorMessage(r));
  PQclear(r);
  return result;
}

// Reads results up to the first row, or to the end of the statement.
int advance(Channel& ch) {
  Connection& c = *ch.connection;
  int result = Z5SQL_OK;
  bool stopped = false;
  while (ch.busy) {
    PGresult* r = next_result(c, stopped);
    if (r == nullptr) {
      ch.busy = false;
      break;
    }
    switch (PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE:
        // Ownership passes to the channel, hence the return before the PQclear below; busy stays
        // set because more results follow.
        ch.row = r;
        return result;
      // In single-row mode a result without rows closes the row set, so this is also reached after
      // the last row.
      case PGRES_TUPLES_OK: c.changes = 0; break;
      // An UPDATE of three rows gives "3"; a command without a row count gives an empty text,
      // which reads as 0.
      case PGRES_COMMAND_OK: c.changes = static_cast<std::uint32_t>(std::strtoul(PQcmdTuples(r), nullptr, 10)); break;
      default:
        // The first failure is kept, but the loop goes on to the null result so that the
        // connection can be used again.
        if (result == Z5SQL_OK) {
          // The server's message tells of the cancel too.
          result = host_error(c, PQresultErrorMessage(r));
          if (stopped) result = Z5SQL_INTERRUPTED;
        }
        break;
    }
    PQclear(r);
  }
  return result;
}

std::string parameter_text(const z5sql_bind& b) {
  switch (b.kind) {
    case Z5SQL_BIND_NUMBER: {
      double v = 0;
      // Too short a value leaves v at 0. The bytes are copied because the data need not be aligned
      // for a double.
      if (b.length >= sizeof v) std::memcpy(&v, b.data, sizeof v);
      char buf[40];
      // 17 significant digits are enough to give back the same double on reading.
      std::snprintf(buf, sizeof buf, "%.17g", v);
      return buf;
    }
    case Z5SQL_BIND_BOOLEAN: {
      std::uint16_t v = 0;
      if (b.length >= sizeof v) std::memcpy(&v, b.data, sizeof v);
      return v == 2 ? "true" : "false";
    }
    case Z5SQL_BIND_DATE:
    case Z5SQL_BIND_TIME: {
      z5sql_datetime d{};
      if (b.length >= sizeof d) std::memcpy(&d, b.data, sizeof d);
      std::string t;
      // Month 0 means no date and hour_plus_one 0 no time. A date bind with both gives "2024-03-05
      // 14:07:09", where hour_plus_one was 15; a time bind leaves the date out.
      if (b.kind == Z5SQL_BIND_DATE && d.month != 0) t = iso_date(d);
      if (d.hour_plus_one != 0) t += (t.empty() ? "" : " ") + iso_time(d);
      return t;
    }
    default: return std::string(reinterpret_cast<const char*>(b.data), b.length);
  }
}

int send(Channel& ch, const std::string& sql, const std::vector<std::string>& values, const std::vector<bool>& nulls,
         const std::vector<int>& binary) {
  Connection& c = *ch.connection;
  const int n = static_cast<int>(values.size());
  std::vector<const char*> pointers(values.size());
  std::vector<int> lengths(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A null pointer is how libpq takes SQL NULL; an empty text would be a value.
    pointers[i] = nulls[i] ? nullptr : values[i].data();
    lengths[i] = static_cast<int>(values[i].size());
  }
  // No parameter types are given, so the server infers them from the statement. The final 0 asks
  // for results as text, which fetch relies on when it reads the values.
  if (PQsendQueryParams(c.conn, sql.c_str(), n, nullptr, n > 0 ? pointers.data() : nullptr, n > 0 ? lengths.data() : nullptr,
                        n > 0 ? binary.data() : nullptr, 0) == 0)
    return host_error(c, PQerrorMessage(c.conn));
  // Has to follow the sending directly, before any result is read.
  PQsetSingleRowMode(c.conn);
  ch.busy = true;
  return advance(ch);
}

int execute(Channel& ch, const z5sql_statement& s) {
  Connection& c = *ch.connection;
  drain(ch);
  std::string sql;
  // Checked before BEGIN, so a refused statement opens no transaction.
  if (!replace_markers(s, [](std::uint32_t n) { return "$" + std::to_string(n); }, sql)) return Z5SQL_NOT_NOW;
  // With autocommit off the transaction starts at the first statement, not at log-on or after a
  // commit.
  if (!c.autocommit && !c.in_transaction) {
    if (const int r = run_plain(c, "BEGIN"); r < 0) return r;
    c.in_transaction = true;
  }
  std::vector<std::string> values;
  std::vector<bool> nulls;
  std::vector<int> binary;
  // The nth bind of the list becomes $n, so the list must be in the order of the markers.
  for (const z5sql_bind* b = s.binds; b != nullptr; b = b->next) {
    values.push_back(parameter_text(*b));
    nulls.push_back(b->empty != 0);
    binary.push_back(b->kind == Z5SQL_BIND_PICTURE ? 1 : 0);
  }
  return send(ch, sql, values, nulls, binary);
}

// Hands over the row read ahead, then reads the next one. A failure in that reading is therefore
// reported together with the row before it.
int fetch(Channel& ch, const z5sql_receiver* receiver) {
  if (ch.row == nullptr || receiver == nullptr) return Z5SQL_NO_MORE_ROWS;
  PGresult* row = ch.row;
  ch.row = nullptr;
  int result = Z5SQL_OK;
  const int columns = PQnfields(row);
  // A negative answer from the receiver ends the row; the remaining columns are not passed.
  for (int i = 0; i < columns && result >= 0; ++i) {
    const int column = i + 1;
    if (PQgetisnull(row, 0, i) != 0) {
      result = receiver->pass_value(receiver->context, column, "", 0, Z5SQL_VALUE_NULL);
      continue;
    }
    const char* v = PQgetvalue(row, 0, i);
    const auto length = static_cast<std::uint32_t>(PQgetlength(row, 0, i));
    switch (PQftype(row, i)) {
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid: {
        const double d = std::strtod(v, nullptr);
        result = receiver->pass_value(receiver->context, column, &d, sizeof d, Z5SQL_VALUE_NUMBER);
        break;
      }
      case kDateOid:
      case kTimeOid:
      case kTimestampOid:
      case kTimestampTzOid: {
        z5sql_datetime d{};
        // 19 characters reach up to the seconds: "2024-03-05 14:07:09.25+01" loses its fraction
        // and zone. What is no ISO date or time, such as "infinity", goes over as text.
        if (parse_iso(std::string_view(v, length).substr(0, 19), d)) {
          result = receiver->pass_value(receiver->context, column, &d, sizeof d, Z5SQL_VALUE_DATETIME);
          break;
        }
        result = receiver->pass_value(receiver->context, column, v, length, Z5SQL_VALUE_TEXT);
        break;
      }
      case kByteaOid: {
        size_t n = 0;
        // The server sends bytea as escaped text; the decoded copy is libpq's and must go back
        // through PQfreemem.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
        result = receiver->pass_value(receiver->context, column, bytes != nullptr ? static_cast<const void*>(bytes) : "",
                                      static_cast<std::uint32_t>(n), Z5SQL_VALUE_RAW);
        PQfreemem(bytes);
        break;
      }
      case kBoolOid: {
        const char* t = v[0] == 't' ? "YES" : "NO";
        result = receiver->pass_value(receiver->context, column, t, static_cast<std::uint32_t>(std::strlen(t)), Z5SQL_VALUE_TEXT);
        break;
      }
      default: result = receiver->pass_value(receiver->context, column, v, length, Z5SQL_VALUE_TEXT);
    }
  }
  PQclear(row);
  // Done even when the receiver refused the row, whose own failure then takes precedence in the
  // answer.
  const int next = advance(ch);
  return result < 0 ? result : next;
}

int log_on(Connection& c, const z5sql_logon& logon) {
  std::vector<const char*> keys, values;
  const std::string host = logon.host != nullptr ? logon.host : "";
  const bool whole = host.find('=') != std::string::npos;
  keys.push_back(whole ? "dbname" : "host");  // a dbname holding "=" is read as a whole connection string
  values.push_back(host.c_str());
  // Placed after "dbname", because libpq keeps the last value of a repeated keyword: a user given
  // here replaces one in the connection string.
  if (logon.user != nullptr && logon.user[0] != 0) keys.push_back("user"), values.push_back(logon.user);
  if (logon.password != nullptr && logon.password[0] != 0) keys.push_back("password"), values.push_back(logon.password);
  keys.push_back("client_encoding");
  values.push_back("WIN1252");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  c.conn = PQconnectStartParams(keys.data(), values.data(), whole ? 1 : 0);
  if (c.conn == nullptr) return Z5SQL_NO_MEMORY;
  c.break_requested = logon.break_requested;
  // Connects in steps instead of one blocking call, so that the user can interrupt while the host
  // does not answer.
  for (;;) {
    const PostgresPollingStatusType s = PQconnectPoll(c.conn);
    if (s == PGRES_POLLING_OK) break;
    if (s == PGRES_POLLING_FAILED) {
      const int r = host_error(c, PQerrorMessage(c.conn));
      // A failed connection still has to be released, and the null pointer makes sqlmain refuse
      // statements until the next log-on.
      PQfinish(c.conn);
      c.conn = nullptr;
      return r;
    }
    pollfd p{PQsocket(c.conn), static_cast<short>(s == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, kWaitMilliseconds);
    if (interrupted(c)) {
      PQfinish(c.conn);
      c.conn = nullptr;
      return Z5SQL_INTERRUPTED;
    }
  }
  // The server's notices ("table does not exist, skipping") are no errors; they are not printed.
  PQsetNoticeProcessor(c.conn, [](void*, const char*) {}, nullptr);
  c.version = "PostgreSQL " + std::to_string(PQserverVersion(c.conn) / 10000) + "." + std::to_string(PQserverVersion(c.conn) % 100);
  c.message.clear();
  c.code = 0;
  return Z5SQL_OK;
}

// Ending the connection makes the server roll back a transaction still open, so the flag is
// cleared without a COMMIT.
void close_connection(Connection& c) {
  if (c.conn != nullptr) PQfinish(c.conn);
  c.conn = nullptr;
  c.in_transaction = false;
}

const char* type_name(const z5sql_type_name& t) {
  switch (t.kind) {
    case Z5SQL_BIND_NUMBER: return t.decimals == 0 ? "BIGINT" : "NUMERIC";
    case 4: return "BIGINT";
    case Z5SQL_BIND_BOOLEAN: return "BOOLEAN";
    case Z5SQL_BIND_DATE: return "DATE";
    case Z5SQL_BIND_TIME: return "TIME";
    case Z5SQL_BIND_PICTURE: return "BYTEA";
    default: return "TEXT";
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zelpa5_sqllink_version(void) { return Z5SQL_INTERFACE_VERSION; }

__attribute__((visibility("default"))) int sqlmain(int operation, uintptr_t* link, void* argument, uint32_t value) {
  if (link == nullptr) return Z5SQL_NOT_NOW;
  if (operation == Z5SQL_OPEN) return open_channel<Connection, Channel>(link, argument);
  Channel* ch = channel_of<Channel>(link);
  if (ch == nullptr) return Z5SQL_NOT_NOW;
  Connection& c = *ch->connection;
  switch (operation) {
    case Z5SQL_CLOSE:
      // Must come first: close_channel deletes the channel, and other channels may go on using the
      // connection.
      if (c.conn != nullptr) drain(*ch);
      return close_channel(link, ch, close_connection);
    case Z5SQL_INFO:
      return write_info(argument, c.version.empty() ? std::string("PostgreSQL") : c.version, c.changes, c.code, c.message);
    case Z5SQL_TYPE_NAME: return write_type_name(argument, type_name);
    case Z5SQL_AUTOCOMMIT:
      c.autocommit = value != 0;
      // Switching autocommit on commits the work done so far, since no later statement would end
      // that transaction.
      if (c.autocommit && c.in_transaction && c.conn != nullptr) {
        drain(*ch);
        c.in_transaction = false;
        return run_plain(c, "COMMIT");
      }
      return Z5SQL_OK;
    case Z5SQL_LOGON: {
      const auto* logon = static_cast<const z5sql_logon*>(argument);
      if (logon == nullptr) return Z5SQL_NOT_NOW;
      // A second log-on replaces the connection for every channel that shares it.
      close_connection(c);
      return log_on(c, *logon);
    }
    default: break;
  }
  if (c.conn == nullptr) return Z5SQL_NOT_NOW;
  switch (operation) {
    case Z5SQL_BEGIN_TEXT:
    case Z5SQL_END_TEXT: return Z5SQL_OK;
    case Z5SQL_EXECUTE: {
      const auto* s = static_cast<const z5sql_statement*>(argument);
      return s == nullptr ? Z5SQL_NOT_NOW : execute(*ch, *s);
    }
    case Z5SQL_FETCH: return fetch(*ch, static_cast<const z5sql_receiver*>(argument));
    case Z5SQL_LOGOFF: drain(*ch); close_connection(c); return Z5SQL_OK;
    case Z5SQL_RESET: drain(*ch); return Z5SQL_OK;
    case Z5SQL_COMMIT:
    case Z5SQL_ROLLBACK:
      // Nothing to end, as with autocommit on or before the first statement, counts as success.
      if (!c.in_transaction) return Z5SQL_OK;
      drain(*ch);
      // Cleared whatever the server answers, so the next statement begins a new transaction.
      c.in_transaction = false;
      return run_plain(c, operation == Z5SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    case Z5SQL_TABLES:
      drain(*ch);
      // The names come back as ordinary rows, to be read with the fetch operation.
      return send(*ch, "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() ORDER BY 1", {}, {},
                  {});
    case Z5SQL_COLUMNS:
      if (argument == nullptr) return Z5SQL_NOT_NOW;
      drain(*ch);
      // The table's name travels as $1, so quotes in it cannot change the query.
      return send(*ch,
                  "SELECT column_name, upper(data_type), character_maximum_length, numeric_scale, "
                  "'', '', '' FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = $1 "
                  "ORDER BY ordinal_position",
                  {static_cast<const char*>(argument)}, {false}, {0});
    default: return Z5SQL_NOT_NOW;
  }
}

}  // extern "C"
