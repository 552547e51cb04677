// A link library for tests: it writes every call it gets, one line each, to the file
// $Z5_MOCK_LINK_LOG and replays what $Z5_MOCK_LINK_SCRIPT says, one instruction a line:
//   rows N            every statement executed after it yields N rows ("row<i>", i)
//   fail OP K CODE    the K-th call of operation OP returns CODE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "exchange/external/sqllink/zelpa5_sqllink.h"

namespace {

struct Mock {
  int channels = 0;  // numbers given
  int open = 0;      // channels open now
  int rows_per_statement = 0;
  std::map<std::pair<int, int>, int> failures;
  std::map<int, int> calls;
  std::map<uintptr_t, int> pending_rows;  // by channel number
  std::map<uintptr_t, int> next_row;
  bool read = false;
};

Mock& mock() {
  static Mock m;
  // A run begins when no channel is open: the library may stay mapped between the runs of
  // one test program.
  if (m.open == 0 && !m.read) m = Mock{};
  if (!m.read) {
    m.read = true;
    if (const char* script = std::getenv("Z5_MOCK_LINK_SCRIPT")) {
      std::ifstream in(script);
      std::string word;
      while (in >> word) {
        if (word == "rows") in >> m.rows_per_statement;
        if (word == "fail") {
          int op = 0, k = 0, code = 0;
          in >> op >> k >> code;
          m.failures[{op, k}] = code;
        }
      }
    }
  }
  return m;
}

void log(const std::string& line) {
  if (const char* file = std::getenv("Z5_MOCK_LINK_LOG")) {
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
  }
}

std::string bind_text(const z5sql_bind& b) {
  std::ostringstream s;
  s << b.kind << ":";
  if (b.empty) return s.str() + "empty";
  if (b.kind == Z5SQL_BIND_NUMBER) {
    double v = 0;
    std::memcpy(&v, b.data, sizeof v);
    s << v;
  } else if (b.kind == Z5SQL_BIND_TEXT) {
    s << std::string(reinterpret_cast<const char*>(b.data), b.length);
  } else {
    s << b.length << " bytes";
  }
  return s.str();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zelpa5_sqllink_version(void) { return Z5SQL_INTERFACE_VERSION; }

__attribute__((visibility("default"))) int sqlmain(int operation, uintptr_t* link, void* argument, uint32_t value) {
  Mock& m = mock();
  const int call = ++m.calls[operation];
  std::ostringstream line;
  line << operation;
  switch (operation) {
    case Z5SQL_OPEN:
      *link = static_cast<uintptr_t>(++m.channels);
      ++m.open;
      line << " link=" << *link << " group=" << (argument != nullptr ? *static_cast<uintptr_t*>(argument) : 0);
      break;
    case Z5SQL_LOGON: {
      const auto* l = static_cast<const z5sql_logon*>(argument);
      line << " host=" << l->host << " user=" << l->user << (l->break_requested != nullptr ? " break" : "");
      if (l->password[0] != 0) line << " password=" << l->password;
      break;
    }
    case Z5SQL_EXECUTE: {
      const auto* s = static_cast<const z5sql_statement*>(argument);
      line << " " << std::string(s->text, s->length);
      for (const z5sql_bind* b = s->binds; b != nullptr; b = b->next) line << (b == s->binds ? " | " : ", ") << bind_text(*b);
      m.pending_rows[*link] = m.rows_per_statement;
      m.next_row[*link] = 0;
      break;
    }
    case Z5SQL_FETCH: {
      line << " channel " << *link;
      const auto* r = static_cast<const z5sql_receiver*>(argument);
      if (m.next_row[*link] >= m.pending_rows[*link]) {
        log(line.str() + " end");
        return Z5SQL_NO_MORE_ROWS;
      }
      const int i = ++m.next_row[*link];
      const std::string text = "row" + std::to_string(i) + "  ";
      const double number = i;
      r->pass_value(r->context, 1, text.data(), static_cast<uint32_t>(text.size()), Z5SQL_VALUE_TEXT);
      r->pass_value(r->context, 2, &number, sizeof number, Z5SQL_VALUE_NUMBER);
      break;
    }
    case Z5SQL_TYPE_NAME: {
      auto* t = static_cast<z5sql_type_name*>(argument);
      std::snprintf(t->name, sizeof t->name, "KIND%d", t->kind);
      line << " kind " << t->kind;
      break;
    }
    case Z5SQL_AUTOCOMMIT: line << " " << value; break;
    case Z5SQL_CLOSE:
      line << " channel " << *link;
      // The last channel closed ends the run: the next one reads the script again.
      if (--m.open == 0) m.read = false;
      break;
    case Z5SQL_INFO: return Z5SQL_OK;  // not logged: SYS asks at any time
    default: break;
  }
  const auto failure = m.failures.find({operation, call});
  const int result = failure != m.failures.end() ? failure->second : Z5SQL_OK;
  if (result != Z5SQL_OK) line << " -> " << result;
  log(line.str());
  return result;
}

}  // extern "C"
