/*
 * Carries SQL commands from a procedure to a database through a loadable link library.
 * send_remote_command either runs a line as a keyword at once or adds it to the current channel's
 * command text, which kExecute later splits into statements and sends with their bind values.
 * Operations reach the library through call_library; fetched values come back through the
 * pass_value callback, which routes them by fetch mode to fields, a file, a list or a new file
 * format. Channels live in one shared state, and a group shares one Connection. The library must
 * be started before logon, and logon must precede executing or fetching remote rows.
 */
#include "exchange/external/remote_channel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "exchange/external/remote_file_format.h"
#include "exchange/external/remote_statements.h"
#include "exchange/external/sqllink/zelpa5_sqllink.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/field_names.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "platform/os/files.h"
#include "platform/os/libraries.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"
#include "shell/app/working_message.h"

namespace z5::exchange {

namespace {

namespace pf = z5::platform;

// Result codes.
constexpr int kNotNow = -1;
constexpr int kInterrupted = -2;
constexpr int kNoMemory = -3;
// When fetch_rows runs in a loop, it takes this code and the next one as the normal end of the
// rows and returns 0; a single-row fetch turns both into kNotNow.
constexpr int kNoMoreRows = -4;
constexpr int kListFull = -5;
constexpr int kNoLibrary = -6;
// send_remote_command returns this number in place of kNoMemory, so its caller sees -1109 and not
// -3.
constexpr int kInsufficientMemoryMessage = -1109;

// Keyword errors.
constexpr int kBadKeyword = -8720;
constexpr int kBadName = -8721;
constexpr int kBadAutocommit = -8722;
constexpr int kBadQuit = -8723;
constexpr int kBadRange = -8724;
constexpr int kBadColumnsTable = -8725;
constexpr int kBadChannelName = -8728;
constexpr int kBadReset = -8729;
constexpr int kTextTooLong = -8730;
constexpr int kBadChannelCharacters = -8731;
constexpr int kBadTextField = -8732;
constexpr int kBadBuildFileName = -8726;

constexpr std::size_t kMaxCommandText = 32000;
constexpr std::size_t kMaxChannelName = 15;
// parse_names_list stops adding at this size without an error, so a range or file format that goes
// past 255 entries is cut there.
constexpr std::size_t kMaxDefineEntries = 255;
constexpr std::size_t kMaxLongText = 32000;

// Keyword numbers; 1-20 are texts 2780-2799, 21-34 texts 2760-2773.
enum Keyword : int {
  // The order is tied to the resource texts: keyword_of adds 2779 to numbers up to kChannel (20)
  // and 2739 from kCommit (21) on, so kStart is text 2780 and kSetText (34) is text 2773. A new
  // name in the middle would shift the texts of the names after it. kSelectNames to kCreateNames
  // must stay adjacent, because keyword_of tests them as a range.
  kStart = 1, kHostName, kUserName, kPassword, kFileName, kDelete, kOpen, kClose, kLogOn, kLogOff,
  kBegin, kEnd, kExecute, kQuit, kRetrieve, kReset, kBuildList, kDefine, kFetch, kChannel,
  kCommit, kRollback, kAutocommit, kGetChannels, kGetTables, kGetColumns, kBuildFile,
  kSelectNames, kInsertNames, kUpdateNames, kCreateNames, kGroupChannel, kGetText, kSetText,
};
// Must equal the last enumerator, kSetText; keyword_of does not look past it.
constexpr int kKeywordCount = 34;
constexpr int kDefaultChannelText = 8700;
constexpr int kAllText = 8701;
constexpr int kOnText = 8702;
constexpr int kOffText = 8703;
constexpr int kGroupText = 8705;

constexpr const char* kLinksSection = "Zelpa5 SQL links";
constexpr const char* kPasswordsSection = "Zelpa5 SQL passwords";

// Shared by the channels of a group through one shared_ptr; same_group compares that pointer, and
// nothing else marks a group. The flags rise in order: loaded with the library in memory, started
// once OPEN has succeeded for the group, logged_on after LOGON. There is no destructor, so a
// connection's library handle is released only by calling free_library_of.
struct Connection {
  bool started = false;
  bool logged_on = false;
  bool autocommit = true;
  bool loaded = false;
  pf::LibraryHandle library = 0;
  std::string host, user, password;
};

// One command text with its own link into the library. call_library passes the address of `link`,
// so the library can fill it in at OPEN, and close_channels puts it back to 0. The fetch mode is 0
// for fields, 1 for the channel file, 2 for a list and 3 for a file format; run_keyword sets it
// just before fetching.
struct Channel {
  std::string name;
  std::shared_ptr<Connection> connection;
  uintptr_t link = 0;
  int fetch_mode = 0;
  std::vector<calc::FieldRef> define;
  std::uint32_t rows = 0;
  CommandText text;
  pf::DosHandle file = -1;
  std::string file_name;
  // "<GETCHANNELS>": the next fetches report the program's own channels, oldest first.
  bool local_list = false;
  std::size_t local_position = 0;
  // "<BUILDLIST>": the list line the row being fetched goes to.
  int list_line = 0;
};

// The chain owns its channels through unique_ptr, so a Channel keeps its address while the vector
// grows or shifts, and `current` can be a plain pointer to one. Code that erases channels must
// also reset `current`, or it would point to a destroyed object.
struct RemoteState {
  std::vector<std::unique_ptr<Channel>> chain;  // the head (newest) first
  Channel* current = nullptr;
  FileFormatFromColumns building;  // the file format of "<BUILDFILE>"
};

RemoteState& state() {
  static RemoteState s;
  return s;
}

// Works byte by byte and keeps the length; append_remote_text relies on this when it cuts the
// original text at positions found in the upper-case copy. The cast to unsigned char is needed
// because toupper is undefined for negative values other than EOF.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

const std::string& text(int n) { return support::get_resource_text(n); }

// ---- The library ----

// An exception from a callback waits here while the library's frames return.
std::exception_ptr& pending_exception() {
  static std::exception_ptr e;
  return e;
}

// Runs one library operation on a channel: checks that the group's connection is ready for it,
// looks up the entry, calls it with the channel's link, and rethrows whatever a callback caught
// meanwhile. Negative results are failures or the end of the rows.
int call_library(Channel& ch, int operation, void* argument = nullptr, std::uint32_t value = 0) {
  Connection& c = *ch.connection;
  // OPEN is let through without `started`, because open_remote_channel sets that flag only after
  // OPEN has succeeded. Other operations on a connection not yet started end here with kNotNow.
  if (!c.loaded || (operation != Z5SQL_OPEN && !c.started) || c.library == 0) return kNotNow;
  auto entry = reinterpret_cast<z5sql_main_entry>(pf::library_entry(c.library, "sqlmain"));
  // A library without its entry cannot have done what was asked.
  if (entry == nullptr) return kNoLibrary;
  // Cleared first, so that an exception left from an earlier call is not rethrown as if it came
  // from this one.
  pending_exception() = nullptr;
  const int result = entry(operation, &ch.link, argument, value);
  if (pending_exception()) {
    std::exception_ptr e = pending_exception();
    pending_exception() = nullptr;
    std::rethrow_exception(e);
  }
  // The low 16 bits are the result, read as signed: a returned 65532 (hex FFFC) becomes -4, which
  // is kNoMoreRows. Without the cast it would pass the callers' `r < 0` tests as a success.
  return static_cast<std::int16_t>(result);
}

// Handed to the library at logon as a callback, so no exception may leave it. One that occurs is
// kept for call_library to rethrow, and the answer is 1, the same as for a real break.
int break_requested() {
  try {
    return shell::check_interruption(shell::kBreakCounts) ? 1 : 0;
  } catch (...) {
    pending_exception() = std::current_exception();
    return 1;
  }
}

// The library file "<START>NAME" names.
std::string library_name(std::string name) {
  // An empty name means SQLSERVE. A setting for the name wins over the built-in mapping, so it can
  // redirect SQLITE or POSTGRES as well; a name that neither knows is taken as the library's own
  // name.
  name = upper(trim(name));
  if (name.empty()) name = "SQLSERVE";
  const std::string mapped = pf::profile_string(kLinksSection, name, "");
  if (!mapped.empty()) return mapped;
  if (name == "SQLSERVE" || name == "SQLITE") return "Z5SQLITE";
  if (name == "POSTGRES" || name == "POSTGRESQL") return "Z5POSTGRES";
  return name;
}

// Returns 0 unless the library loads, reports exactly the expected interface version and has the
// sqlmain entry. The version matters because the two sides exchange plain structs whose layout
// must agree. A library that fails a test is unloaded again, so a failed try leaves nothing for
// the caller to free.
pf::LibraryHandle load_link_library(const std::string& name) {
  const pf::LibraryHandle h = pf::load_named_library(library_name(name));
  if (h == 0) return 0;
  auto version = reinterpret_cast<z5sql_version_entry>(pf::library_entry(h, "zelpa5_sqllink_version"));
  if (version == nullptr || version() != Z5SQL_INTERFACE_VERSION || pf::library_entry(h, "sqlmain") == nullptr) {
    pf::free_library(h);
    return 0;
  }
  return h;
}

// ---- Channels ----

bool same_group(const Channel& a, const Channel& b) { return a.connection == b.connection; }

// The group's channel opened first: the last of the group in the chain.
Channel* group_first(const Channel& ch) {
  Channel* found = nullptr;
  // There is no break at a match: the chain runs from newest to oldest, so the last match is the
  // oldest. In a chain C, B, A where C and A share a connection, the answer for C is A.
  for (auto& c : state().chain)
    if (same_group(*c, ch)) found = c.get();
  return found;
}

// Setting the handle to -1 makes a second call do nothing, so callers need not ask whether a file
// is open.
void close_channel_file(Channel& ch) {
  if (ch.file >= 0) {
    (void)pf::dos_commit(ch.file);
    (void)pf::dos_close(ch.file);
  }
  ch.file = -1;
}

void free_library_of(Connection& c) {
  if (c.library != 0) pf::free_library(c.library);
  c.library = 0;
  c.loaded = c.started = c.logged_on = false;
}

// Scope 0 the current channel (always removed), 1 its group, 2 every channel.
void close_channels(int scope, bool remove) {
  // The channels concerned are collected first, so that the later steps can ask whether a channel
  // is among them. Their links are closed before a library is unloaded, since CLOSE runs code in
  // that library. With scope 1 and `remove` false the channels stay in the chain with their names
  // and connection, which open_remote_channel needs.
  RemoteState& s = state();
  Channel* cur = s.current;
  if (cur == nullptr && scope != 2) return;
  std::vector<Channel*> concerned;
  for (auto& c : s.chain)
    if (scope == 2 || (scope == 1 && same_group(*c, *cur)) || (scope == 0 && c.get() == cur)) concerned.push_back(c.get());
  if (scope == 0) remove = true;
  for (Channel* ch : concerned) {
    if (ch->connection->started) (void)call_library(*ch, Z5SQL_CLOSE);
    ch->define.clear();
    close_channel_file(*ch);
    ch->text.clear();
    ch->link = 0;
    ch->rows = 0;
  }
  for (Channel* ch : concerned) {
    // The library is unloaded only if no channel outside the collected ones still uses the
    // connection: quitting one channel of a group of three leaves library and logon to the other
    // two. When two collected channels share a connection, the second call of free_library_of
    // finds handle 0 and frees nothing.
    const std::shared_ptr<Connection> conn = ch->connection;
    bool others = false;
    for (auto& c : s.chain)
      if (c.get() != ch && c->connection == conn && std::find(concerned.begin(), concerned.end(), c.get()) == concerned.end())
        others = true;
    if (!others) free_library_of(*conn);
  }
  if (remove) {
    std::erase_if(s.chain, [&](const std::unique_ptr<Channel>& c) {
      return std::find(concerned.begin(), concerned.end(), c.get()) != concerned.end();
    });
    // The next current channel is chosen elsewhere: kQuit takes the newest one left, and
    // current_or_default does the same when none is set.
    s.current = nullptr;
  }
}

// Makes the named channel current, creating it if the chain has none of that name. An existing
// channel is just selected, and `group` has no effect on it. A new one gets its own Connection or,
// with `group`, shares that of the current channel, or of the newest if none is current. With no
// channel to join, it starts alone.
int make_channel(std::string name, bool group) {
  RemoteState& s = state();
  name = upper(trim(name));
  Channel* source = s.current != nullptr ? s.current : (s.chain.empty() ? nullptr : s.chain.front().get());
  if (source == nullptr) group = false;
  if (name.empty() || name.size() > kMaxChannelName) return kBadChannelName;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool ok = std::isdigit(c) != 0 || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
    // The first byte must be at least 'A' (65), which rules out digits (48 to 57) there but not an
    // underscore (95): A1 and _A pass, 1A does not.
    if (!ok || (i == 0 && c < 'A')) return kBadChannelCharacters;
  }
  for (auto& c : s.chain) {
    if (c->name == name) {
      s.current = c.get();
      return 0;
    }
  }
  auto ch = std::make_unique<Channel>();
  ch->name = name;
  if (group) {
    ch->connection = source->connection;
    // In a group already started, the new channel's link is opened at once, with the link of the
    // group's oldest channel as argument. The channel enters the chain only afterwards, so a
    // failed OPEN leaves the chain and the current channel as they were.
    if (ch->connection->started) {
      Channel* first = group_first(*source);
      uintptr_t first_link = first != nullptr ? first->link : 0;
      const int r = call_library(*ch, Z5SQL_OPEN, &first_link);
      if (r < 0) return r;
    }
  } else {
    ch->connection = std::make_shared<Connection>();
  }
  s.chain.insert(s.chain.begin(), std::move(ch));
  s.current = s.chain.front().get();
  return 0;
}

// Starts a library for the current channel's whole group. The group is first closed without being
// removed, which unloads its earlier library, drops the logon and keeps `ch` valid. The current
// channel is opened with no argument, the others with a pointer to its link, and `started` is set
// after the last of them.
int open_remote_channel(const std::string& name) {
  Channel& ch = *state().current;
  close_channels(1, false);
  Connection& c = *ch.connection;
  const pf::LibraryHandle h = load_link_library(name);
  if (h == 0) return kNoLibrary;
  c.library = h;
  c.loaded = true;
  int r = call_library(ch, Z5SQL_OPEN, nullptr);
  if (r < 0) {
    free_library_of(c);
    return r;
  }
  for (auto& other : state().chain) {
    if (other.get() == &ch || !same_group(*other, ch)) continue;
    uintptr_t link = ch.link;
    r = call_library(*other, Z5SQL_OPEN, &link);
    if (r < 0) return r;
  }
  c.started = true;
  return 0;
}

void clear_rows_of_group(Channel& ch) {
  for (auto& c : state().chain)
    if (same_group(*c, ch)) c->rows = 0;
}

// A logon while logged on first logs off, so one connection does not get two LOGON calls in a row.
// The row counts of the whole group go to 0 either way, since its channels share the logon. A
// logoff with no logon to end still returns 0, provided the library is started.
int log_on_or_off(Channel& ch, bool on) {
  Connection& c = *ch.connection;
  if (!c.started) return kNotNow;
  if (c.logged_on) {
    (void)call_library(ch, Z5SQL_LOGOFF);
    c.logged_on = false;
  }
  clear_rows_of_group(ch);
  if (!on) return 0;
  // Holds pointers into the Connection's strings, which must therefore stay unchanged during the
  // call.
  z5sql_logon logon{c.host.c_str(), c.user.c_str(), c.password.c_str(), &break_requested};
  const int r = call_library(ch, Z5SQL_LOGON, &logon);
  if (r >= 0) c.logged_on = true;
  return r;
}

// ---- Values ----

std::string number_text(double v) {
  // Fifteen significant digits hide the binary rounding of a double: 0.30000000000000004 gives
  // 0.3. Large values get an exponent, so 1e15 gives 1e+15.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// A month of 0 means no date and an hour_plus_one of 0 means no time, so midnight is held as 1.
// Century 20, year 24, month 3, day 5, hour_plus_one 15 and minute 7 give "2024-03-05 14:07". The
// time alone gives "14:07" without the blank, and with neither part the text is empty.
std::string datetime_text(const z5sql_datetime& d) {
  char buf[40];
  std::string out;
  if (d.month != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.century * 100 + d.year, d.month, d.day);
    out = buf;
  }
  if (d.hour_plus_one != 0) {
    std::snprintf(buf, sizeof buf, "%s%02d:%02d", out.empty() ? "" : " ", d.hour_plus_one - 1, d.minute);
    out += buf;
  }
  return out;
}

// A field's value as text, whole.
std::string field_text(calc::FieldRef ref) {
  calc::field_value(calc::kAsText, ref);
  return calc::working_value().full_text();
}

// Keeps the value bytes alive beside the structs that point to them. data[k] belongs to binds[k],
// because make_bind appends to both together.
struct BindStore {
  std::vector<z5sql_bind> binds;
  std::vector<std::vector<unsigned char>> data;
};

// Reads the field in its own type and appends one bind with a copy of the value. The bind's `data`
// and `next` are left null; execute_channel_text sets them once the last bind is made. Booleans,
// dates, times and pictures set the `empty` flag for an empty field, while numbers and texts leave
// it at 0.
void make_bind(calc::FieldRef ref, BindStore& store) {
  calc::WorkingValue& wv = calc::working_value();
  calc::field_value(calc::kOwnType, ref);
  const int kind = calc::value_kind(wv.descriptor.type);
  z5sql_bind b{};
  b.decimals = static_cast<std::int16_t>(wv.descriptor.decimals);
  std::vector<unsigned char> bytes;
  const auto put = [&](const void* p, std::size_t n) {
    bytes.assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
  };
  switch (kind) {
    case calc::kKindNumber:
    case calc::kKindSequence: {
      b.kind = Z5SQL_BIND_NUMBER;
      const double v = wv.real;
      put(&v, sizeof v);
      break;
    }
    case calc::kKindBoolean: {
      b.kind = Z5SQL_BIND_BOOLEAN;
      const std::uint16_t v = wv.boolean;
      put(&v, sizeof v);
      b.empty = v == calc::kBooleanEmpty ? 1 : 0;
      break;
    }
    case calc::kKindDate:
    case calc::kKindTime: {
      b.kind = kind == calc::kKindDate ? Z5SQL_BIND_DATE : Z5SQL_BIND_TIME;
      z5sql_datetime d{};
      // The year 2024 travels as century 20 and year 24. An empty date leaves the struct zeroed,
      // and its month of 0 then sets the empty flag below.
      if (kind == calc::kKindDate && wv.date.month != 0) {
        d.century = static_cast<std::uint8_t>(wv.date.year / 100);
        d.year = static_cast<std::uint8_t>(wv.date.year % 100);
        d.month = static_cast<std::uint8_t>(wv.date.month);
        d.day = static_cast<std::uint8_t>(wv.date.day);
      }
      if (kind == calc::kKindTime && !wv.time.empty()) {
        d.hour_plus_one = wv.time.hour_plus_one;
        d.minute = wv.time.minute;
      }
      b.empty = (kind == calc::kKindDate ? d.month == 0 : d.hour_plus_one == 0) ? 1 : 0;
      put(&d, sizeof d);
      break;
    }
    case calc::kKindPicture: {
      // A picture travels as the bytes the field holds.
      b.kind = Z5SQL_BIND_PICTURE;
      // The read above gave the type; this second read brings the picture's bytes into the text
      // block.
      calc::field_value(calc::kWithBlock, ref);
      const std::string_view picture = support::text_block_text();
      put(picture.data(), picture.size());
      b.empty = picture.empty() ? 1 : 0;
      break;
    }
    default: {
      b.kind = Z5SQL_BIND_TEXT;
      const std::string t = field_text(ref);
      put(t.data(), t.size());
      break;
    }
  }
  // The length is taken before the closing zero is added, so the zero is not counted although a
  // text still ends with one. The extra byte also gives an empty value a real address.
  b.length = static_cast<std::uint32_t>(bytes.size());
  bytes.push_back(0);
  store.data.push_back(std::move(bytes));
  store.binds.push_back(b);
}

// A value passed back by the library, stored into a field.
void store_into_field(calc::FieldRef ref, const void* data, std::uint32_t length, int kind) {
  // The field is first only described, to learn its type. A positive code makes field_value read
  // the field into the working value, and the negative of a code stores the working value into the
  // field. Numbers, dates and times go directly into a field of the same type; other pairs go by
  // way of text, and a NULL is stored as an empty text.
  calc::WorkingValue& wv = calc::working_value();
  calc::field_value(calc::kDescribeOnly, ref);
  const int target = calc::value_kind(wv.descriptor.type);
  const bool numeric = target == calc::kKindNumber || target == calc::kKindSequence;
  if (target == calc::kKindPicture) {
    // A picture field takes the bytes as they came; the host's NULL empties it.
    if (kind == Z5SQL_VALUE_NULL) length = 0;
    support::set_text_block(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length));
    calc::field_value(-calc::kWithBlock, ref);
    return;
  }
  switch (kind) {
    case Z5SQL_VALUE_NUMBER: {
      double v = 0;
      // The length test keeps a short buffer from being read past its end, leaving 0 as the value.
      // memcpy is used because `data` need not be aligned for a double.
      if (length >= sizeof v) std::memcpy(&v, data, sizeof v);
      if (numeric) {
        wv.real = v;
        wv.number_decimals = wv.descriptor.decimals;
        calc::field_value(-calc::kAsNumber, ref);
        return;
      }
      wv.set_text(number_text(v));
      break;
    }
    case Z5SQL_VALUE_DATETIME: {
      z5sql_datetime d{};
      if (length >= sizeof d) std::memcpy(&d, data, sizeof d);
      if (target == calc::kKindDate) {
        wv.date = d.month == 0 ? calc::ValueDate{} : calc::ValueDate{d.day, d.month, static_cast<std::uint16_t>(d.century * 100 + d.year)};
        calc::field_value(-calc::kOwnType, ref);
        return;
      }
      if (target == calc::kKindTime) {
        wv.time = d.hour_plus_one == 0 ? calc::ValueTime{} : calc::ValueTime{d.hour_plus_one, d.minute};
        calc::field_value(-calc::kOwnType, ref);
        return;
      }
      wv.set_text(datetime_text(d));
      break;
    }
    case Z5SQL_VALUE_NULL: wv.set_text(""); break;
    case Z5SQL_VALUE_RAW:
      // Raw bytes keep every byte, trailing blanks too.
      wv.set_text(std::string_view(static_cast<const char*>(data), std::min<std::uint32_t>(length, kMaxLongText)));
      break;
    default: {
      std::string_view t(static_cast<const char*>(data), std::min<std::uint32_t>(length, kMaxLongText));
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      wv.set_text(t);
      break;
    }
  }
  calc::field_value(-calc::kAsText, ref);
}

// Follows the text rules of store_into_field: other kinds lose their trailing blanks, raw bytes
// keep them and NULL gives an empty text. It sets no length limit of its own; store_into_list_cell
// limits the length before calling.
std::string value_as_text(const void* data, std::uint32_t length, int kind) {
  switch (kind) {
    case Z5SQL_VALUE_NUMBER: {
      double v = 0;
      if (length >= sizeof v) std::memcpy(&v, data, sizeof v);
      return number_text(v);
    }
    case Z5SQL_VALUE_DATETIME: {
      z5sql_datetime d{};
      if (length >= sizeof d) std::memcpy(&d, data, sizeof d);
      return datetime_text(d);
    }
    case Z5SQL_VALUE_NULL: return {};
    case Z5SQL_VALUE_RAW: return std::string(static_cast<const char*>(data), length);
    default: {
      std::string_view t(static_cast<const char*>(data), length);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      return std::string(t);
    }
  }
}

// A value passed back by the library, converted as the list column's type converts it and
// written into the cell of `column` (1 ...) of line `line` of `list`. The column's field keeps
// its own value.
void store_into_list_cell(int list, int line, int column, const void* data, std::uint32_t length, int kind) {
  const proc::ListDescriptor& d = proc::list_descriptor(list);
  // A result with more columns than the list loses the extra ones without an error.
  if (column < 1 || column > d.column_count) return;
  const proc::ListColumn& col = d.columns[static_cast<std::size_t>(column) - 1];
  calc::WorkingValue& wv = calc::working_value();
  // The working value takes on the column's type, decimals and length before the value goes in.
  // Matching numbers, dates and times are set directly; the rest becomes text, which text_to_value
  // converts.
  wv.descriptor.type = col.type;
  wv.descriptor.decimals = col.decimals;
  wv.descriptor.length = col.length;
  const int target = calc::value_kind(col.type);
  z5sql_datetime dt{};
  if (kind == Z5SQL_VALUE_DATETIME && length >= sizeof dt) std::memcpy(&dt, data, sizeof dt);
  if (kind == Z5SQL_VALUE_NUMBER && (target == calc::kKindNumber || target == calc::kKindSequence)) {
    double v = 0;
    if (length >= sizeof v) std::memcpy(&v, data, sizeof v);
    wv.real = v;
  } else if (kind == Z5SQL_VALUE_DATETIME && target == calc::kKindDate) {
    wv.date = dt.month == 0 ? calc::ValueDate{} : calc::ValueDate{dt.day, dt.month, static_cast<std::uint16_t>(dt.century * 100 + dt.year)};
  } else if (kind == Z5SQL_VALUE_DATETIME && target == calc::kKindTime) {
    wv.time = dt.hour_plus_one == 0 ? calc::ValueTime{} : calc::ValueTime{dt.hour_plus_one, dt.minute};
  } else {
    wv.set_text(value_as_text(data, std::min<std::uint32_t>(length, proc::kMaxListColumnLength), kind));
    calc::text_to_value(0);
  }
  // The whole line is read, the bytes of this one column are replaced and the line is written
  // back, so cells filled earlier for the same row stay as they are.
  std::vector<std::uint8_t> bytes(d.width, 0);
  if (!proc::read_list_line(list, line, bytes)) return;
  calc::field_to_value(nullptr, 0, std::span<std::uint8_t>(bytes).subspan(col.offset, col.length), col.type, col.decimals, false,
                       false);
  (void)proc::write_list_line(list, line, bytes);
}

// ---- Fetching ----

struct FetchContext {
  Channel* channel = nullptr;
};

// Receives one fetched value. `column` counts from 1, and `context` is the FetchContext on the
// stack of fetch_rows, so it is valid only while that fetch runs. A negative answer reports that
// the value could not be stored.
int pass_value(void* context, int column, const void* data, std::uint32_t length, int kind) {
  try {
    Channel& ch = *static_cast<FetchContext*>(context)->channel;
    // Gives the string and memcpy steps below a valid address when the library passes none.
    if (data == nullptr) length = 0, data = "";
    switch (ch.fetch_mode) {
      case 0:
        // Values without a defined field are dropped with 0, not an error: with 2 fields defined,
        // column 3 goes nowhere and the fetch goes on.
        if (column >= 1 && static_cast<std::size_t>(column) <= ch.define.size())
          store_into_field(ch.define[static_cast<std::size_t>(column) - 1], data, length, kind);
        return 0;
      case 1: {
        if (ch.file < 0) return kNotNow;
        // Every value ends with its CR, an empty one too, so that columns keep their places.
        std::string line = value_as_text(data, length, kind);
        line += '\r';
        std::uint32_t moved = 0;
        const int err = pf::dos_write(ch.file, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), moved);
        // A partial write counts as a failure too, since it would leave a value without its CR and
        // shift the columns after it.
        return err != 0 || moved != line.size() ? kNotNow : 0;
      }
      case 2:
        store_into_list_cell(proc::current_list(), ch.list_line, column, data, length, kind);
        return 0;
      case 3:
        // fetch_rows raises ch.rows before it asks for a row, so the first row after kExecute is
        // number 1 here.
        state().building.take_value(static_cast<int>(ch.rows), column, value_as_text(data, length, kind));
        return 0;
      default: return kNotNow;
    }
  } catch (...) {
    pending_exception() = std::current_exception();
    return kNotNow;
  }
}

// One row of "<GETCHANNELS>": the next channel, oldest first, as its name, the name of its
// group's first channel and its library's own text. After the newest: the end of the rows.
int fetch_local_row(Channel& ch, const z5sql_receiver& receiver) {
  auto& chain = state().chain;  // the newest first
  if (ch.local_position >= chain.size()) {
    ch.local_list = false;
    return kListFull;
  }
  // The chain is read from its far end: with three channels, position 0 takes index 2, the oldest,
  // and position 2 takes index 0.
  Channel& reported = *chain[chain.size() - 1 - ch.local_position];
  ++ch.local_position;
  // Starts zeroed, so a channel whose library is not started shows a length byte of 0 and thus an
  // empty library text. The text is held as a length byte followed by its characters.
  std::array<std::uint8_t, Z5SQL_INFO_SIZE> info{};
  if (reported.connection->started) (void)call_library(reported, Z5SQL_INFO, info.data());
  const std::string library(reinterpret_cast<const char*>(info.data()) + Z5SQL_INFO_LIBRARY_TEXT + 1,
                            info[Z5SQL_INFO_LIBRARY_TEXT]);
  const Channel* first = group_first(reported);
  const std::string columns[] = {reported.name, first != nullptr ? first->name : reported.name, library};
  for (int c = 0; c < 3; ++c) {
    const int r = receiver.pass_value(receiver.context, c + 1, columns[c].data(), static_cast<std::uint32_t>(columns[c].size()),
                                      Z5SQL_VALUE_TEXT);
    if (r < 0) return r;
  }
  return 0;
}

// Fetches one row, or goes on until the rows run out, a list is full, an error comes or the user
// breaks. Running out gives 0 in the loop, but with `one_row` a failed row of whatever cause gives
// kNotNow, which tells the procedure that nothing came. The list of the program's own channels
// needs no logon.
int fetch_rows(Channel& ch, bool one_row) {
  if (!ch.local_list && !ch.connection->logged_on) return kNotNow;
  FetchContext context{&ch};
  z5sql_receiver receiver{&pass_value, &context};
  const int list = proc::current_list();
  if (ch.fetch_mode == 2) {
    if (list < 1 || list > proc::kListTotal) return kNotNow;
    ch.list_line = proc::list_descriptor(list).line_count;
  }
  for (;;) {
    bool line_added = false;
    if (ch.fetch_mode == 2) {
      // Rows go after the list's lines; a full list ends the rows quietly.
      proc::ListDescriptor& d = proc::list_descriptor(list);
      const int line = ch.list_line + 1;
      if (line > d.maximum_lines) return 0;
      if (line > d.line_count) {
        // The line has to exist before the row is fetched, because store_into_list_cell reads it
        // back and changes one cell at a time.
        if (!proc::reserve_list_lines(list, line)) return kNoMemory;
        proc::clear_list_line_values(list, line);
        d.line_count = static_cast<std::uint16_t>(line);
        line_added = true;
      }
      ch.list_line = line;
    }
    ++ch.rows;
    const int r = ch.local_list ? fetch_local_row(ch, receiver) : call_library(ch, Z5SQL_FETCH, &receiver);
    if (r < 0) {
      // The line made for a row that did not come is taken back.
      if (line_added) --proc::list_descriptor(list).line_count;
      --ch.rows;
      if (one_row) return kNotNow;
      if (r == kNoMoreRows || r == kListFull) return 0;
      return r;
    }
    if (one_row) return 0;
    // Tested between rows, so the rows already delivered stay where they are and remain counted.
    if (shell::check_interruption(shell::kBreakCounts)) return kInterrupted;
  }
}

// ---- Executing ----

std::string piece_text(const CommandPiece& piece) {
  if (piece.kind == CommandPiece::kBind) return field_text(piece.field);
  const std::string& b = piece.bytes;
  // Two bytes, the first at or above kTokenFieldLead, are a calculation made of a single field:
  // lead + 3 followed by 7 is field 7 of file 3. Such a field is read directly to get its whole
  // text. Other calculations get their brackets back and are worked out.
  if (b.size() == 2 && static_cast<std::uint8_t>(b[0]) >= calc::kTokenFieldLead)
    return field_text(calc::FieldRef{static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) - calc::kTokenFieldLead),
                                     static_cast<std::uint8_t>(b[1])});
  return calc::expanded_bracket_text("[" + b + "]", false);
}

// Sends the collected text as statements between BEGIN_TEXT and END_TEXT, stopping at the first
// negative result. Field values are read now, not when the text was added, since the text holds
// references to them. Without a logon it returns before touching the text, which is then kept.
int execute_channel_text(Channel& ch) {
  Connection& c = *ch.connection;
  ch.rows = 0;
  if (!c.logged_on) return kNotNow;
  const std::vector<StatementPieces> statements = split_statements(ch.text);
  int result = 0;
  if (statements.empty()) {
    result = kNotNow;
  } else {
    result = call_library(ch, Z5SQL_BEGIN_TEXT);
    for (std::size_t i = 0; i < statements.size() && result >= 0; ++i) {
      const PreparedStatement p = write_statement(statements[i], piece_text);
      // Tested on the finished statement, because values written into it can make it longer than
      // the text it came from.
      if (p.text.size() > kMaxCommandText) {
        result = kTextTooLong;
        break;
      }
      BindStore store;
      store.binds.reserve(p.binds.size());
      for (const calc::FieldRef& ref : p.binds) make_bind(ref, store);
      // Pointers are set only now, when both vectors have stopped growing; a `next` taken earlier
      // could point into memory that a reallocation has given up. The last bind keeps a null
      // `next`, which ends the chain.
      for (std::size_t k = 0; k < store.binds.size(); ++k) {
        store.binds[k].data = store.data[k].data();
        store.binds[k].next = k + 1 < store.binds.size() ? &store.binds[k + 1] : nullptr;
      }
      z5sql_statement s{p.text.c_str(), static_cast<std::uint32_t>(p.text.size()), store.binds.empty() ? nullptr : store.binds.data(),
                        static_cast<std::uint32_t>(store.binds.size()), p.marker_offsets.data()};
      result = call_library(ch, Z5SQL_EXECUTE, &s);
    }
    if (result >= 0) result = call_library(ch, Z5SQL_END_TEXT);
  }
  // The text is used up after success and failure alike, so the next plain line begins a new
  // command.
  ch.text.clear();
  // With autocommit on, only a result of exactly 0 is committed, and the result of COMMIT then
  // becomes the method's own. Otherwise the work is rolled back and the first result is kept, so
  // the caller sees the cause.
  if (c.autocommit) {
    if (result != 0) (void)call_library(ch, Z5SQL_ROLLBACK);
    else result = call_library(ch, Z5SQL_COMMIT);
  }
  return result;
}

// ---- Names lists ----

// The number of the open application's file format called `name` (upper case), or 0.
int file_format_named(const std::string& name) {
  // File numbers can have gaps, hence the validity test. If two formats have the same name, the
  // lower number wins.
  const int highest = datafile::highest_file_number();
  for (int file = 1; file <= highest; ++file) {
    if (!datafile::valid_file_number(file)) continue;
    const datafile::FileEntry& entry = datafile::file_entry(file);
    if (entry.format_block != 0 && upper(entry.name) == name) return file;
  }
  return 0;
}

// Turns names such as A,B..D into field references. A leading + adds to what `out` already holds;
// without it `out` is emptied first, even if a name then proves wrong. Fields added before a bad
// name stay in `out`.
int parse_names_list(std::string_view list, std::vector<calc::FieldRef>& out) {
  std::string text = trim(list);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  else out.clear();
  bool range = false;
  std::size_t at = 0;
  // The <= makes a trailing comma an error: after "A," `at` equals the size, so one more pass runs
  // and its empty item gives kBadName. An empty list fails in the same way.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::size_t dots = text.find("..", at);
    // npos is the largest size_t, so min picks the nearer separator, or npos if there is none. In
    // "A..C,D" the dots at 1 end A and start a range, the comma at 4 ends C, and D runs to the end
    // of the text.
    std::size_t end = std::min(comma, dots);
    if (end == std::string::npos) end = text.size();
    const std::string item = upper(trim(std::string_view(text).substr(at, end - at)));
    if (item.empty()) return kBadName;
    const calc::NameResolution n = calc::resolve_field_name(item);
    if (n.error != 0 || n.field == 0) {
      // A file format's name stands for all its fields, in order.
      const int file = range ? 0 : file_format_named(item);
      if (file == 0) return kBadName;
      const int count = calc::file_field_count(file);
      for (int f = 1; f <= count && out.size() < kMaxDefineEntries; ++f)
        out.push_back(calc::FieldRef{static_cast<std::uint16_t>(file), static_cast<std::uint16_t>(f)});
      if (end >= text.size()) break;
      range = end == dots;
      at = end + (range ? 2 : 1);
      continue;
    }
    if (range) {
      // A range must stay within one file and must not run backwards from the last field added. If
      // that was field 3 and this name is field 6, the loop adds 4, 5 and 6, as field 3 is in the
      // list already.
      if (out.empty() || out.back().file != n.file || n.field < out.back().field) return kBadRange;
      for (int f = out.back().field + 1; f <= n.field && out.size() < kMaxDefineEntries; ++f)
        out.push_back(calc::FieldRef{static_cast<std::uint16_t>(n.file), static_cast<std::uint16_t>(f)});
    } else if (out.size() < kMaxDefineEntries) {
      out.push_back(n.ref());
    }
    if (end >= text.size()) break;
    range = end == dots;
    at = end + (range ? 2 : 1);
  }
  return 0;
}

// Writes a names list straight into the channel's text. For fields A and B, kind 0 gives " A,B",
// kind 1 gives " (A,B) VALUES (" with two binds, kind 2 gives " SET A=" and ",B=" with a bind
// after each, and the last kind puts a type name from the library after each name. That kind needs
// a started library; if it fails, part of the list is already written and append_remote_text
// restores the text.
int write_name_list(int kind, const std::vector<calc::FieldRef>& list, Channel& ch) {
  CommandText& t = ch.text;
  const auto name = [](calc::FieldRef r) { return calc::field_name_of_reference(r, calc::kMaxFieldName); };
  for (std::size_t i = 0; i < list.size(); ++i) {
    switch (kind) {
      case 0: t.add_literal((i == 0 ? " " : ",") + name(list[i])); break;
      case 1: t.add_literal((i == 0 ? " (" : ",") + name(list[i])); break;
      case 2:
        t.add_literal((i == 0 ? " SET " : ",") + name(list[i]) + "=");
        t.add_bind(list[i]);
        break;
      default: {
        calc::field_value(calc::kDescribeOnly, list[i]);
        const calc::ValueDescriptor d = calc::working_value().descriptor;
        z5sql_type_name request{};
        request.kind = static_cast<std::int16_t>(calc::value_kind(d.type));
        request.decimals = static_cast<std::int16_t>(d.decimals);
        request.length = d.length;
        const int r = call_library(ch, Z5SQL_TYPE_NAME, &request);
        if (r < 0) return r;
        // The last byte is forced to zero, so the name ends within its array whatever was written
        // there.
        request.name[sizeof request.name - 1] = 0;
        t.add_literal((i == 0 ? " " : ",") + name(list[i]) + " " + request.name);
        break;
      }
    }
  }
  if (kind == 1 && !list.empty()) {
    t.add_literal(") VALUES");
    for (std::size_t i = 0; i < list.size(); ++i) {
      t.add_literal(i == 0 ? " (" : ",");
      t.add_bind(list[i]);
    }
    t.add_literal(")");
  }
  return 0;
}

// A plain text appended to the command text, with its name lists written out.
int append_remote_text(Channel& ch, std::string_view compiled) {
  // In the order of kSelectNames to kCreateNames; the index found is the kind that write_name_list
  // expects.
  static constexpr int kNameKeywords[] = {2767, 2768, 2769, 2770};
  CommandText added;
  int result = 0;
  if (!ch.text.empty()) added.add_literal("\r");
  // Name lists are written into ch.text while the line is still being read, so this copy is needed
  // to take the line back if a type name fails or the text becomes too long.
  CommandText saved = ch.text;
  std::string rest(compiled);
  for (;;) {
    // Each pass finds the names keyword nearest to the start of what is left, so several in one
    // line are handled from left to right.
    const std::string up = upper(rest);
    std::size_t found = std::string::npos;
    int kind = -1;
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = up.find(text(kNameKeywords[k]));
      if (at != std::string::npos && at < found) found = at, kind = k;
    }
    if (kind < 0) break;
    append_bracket_text(std::string_view(rest).substr(0, found), added);
    // The list runs to the next ">", or to the end of the line if there is none. With an empty
    // list nothing is written, and the keyword itself drops out of the text.
    const std::size_t after = found + text(kNameKeywords[kind]).size();
    std::size_t close = rest.find('>', after);
    const std::string list_text =
        calc::expanded_bracket_text(rest.substr(after, close == std::string::npos ? std::string::npos : close - after), false);
    rest = close == std::string::npos ? std::string() : rest.substr(close + 1);
    if (!trim(list_text).empty()) {
      std::vector<calc::FieldRef> list;
      const int r = parse_names_list(list_text, list);
      if (r != 0) {
        // A bad list does not end the loop: the text around it is still added, and the error is
        // returned at the end.
        result = r;
        continue;
      }
      // The names go after what came before them.
      for (const CommandPiece& p : added.pieces()) {
        if (p.kind == CommandPiece::kLiteral) ch.text.add_literal(p.bytes);
        else if (p.kind == CommandPiece::kBind) ch.text.add_bind(p.field);
        else ch.text.add_calculation(p.bytes);
      }
      added.clear();
      const int w = write_name_list(kind, list, ch);
      if (w != 0) {
        ch.text = saved;
        return w;
      }
    }
  }
  append_bracket_text(rest, added);
  for (const CommandPiece& p : added.pieces()) {
    if (p.kind == CommandPiece::kLiteral) ch.text.add_literal(p.bytes);
    else if (p.kind == CommandPiece::kBind) ch.text.add_bind(p.field);
    else ch.text.add_calculation(p.bytes);
  }
  if (ch.text.size() > kMaxCommandText) {
    ch.text = saved;
    return kTextTooLong;
  }
  return result;
}

// ---- The channel file ----

// Only names inside the folders the setting allows.
bool channel_file_allowed(const std::string& name) {
  const std::string host = pf::host_path(name);
  if (host.empty()) return false;
  std::error_code ec;
  // Links and ".." steps are resolved first, so the comparison uses the place the name really
  // leads to. weakly_canonical also accepts a file that does not exist yet, which
  // open_channel_file may be about to create.
  const std::filesystem::path file = std::filesystem::weakly_canonical(host, ec);
  if (ec) return false;
  std::vector<std::string> folders;
  const std::string setting = pf::profile_string("ZELPA5", "channelfiles", "");
  std::size_t start = 0;
  while (start < setting.size()) {
    std::size_t end = setting.find(';', start);
    if (end == std::string::npos) end = setting.size();
    const std::string f = trim(std::string_view(setting).substr(start, end - start));
    if (!f.empty()) folders.push_back(f);
    start = end + 1;
  }
  // With no folder in the setting, the current folder is the one allowed.
  if (folders.empty()) folders.push_back(std::filesystem::current_path(ec).string());
  for (const std::string& f : folders) {
    const std::filesystem::path folder = std::filesystem::weakly_canonical(f, ec);
    if (ec) continue;
    // For the folder /data/out, the file /data/out/a.txt gives "a.txt" and passes, while /data/x
    // gives "../x" and is refused, as is the folder itself, which gives ".". Comparing path parts
    // instead of characters keeps /data/out2 from matching /data/out.
    const std::filesystem::path rel = file.lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

// Opens the file, or creates it if opening fails, and moves to its end, so kRetrieve adds to what
// is there. The channel's earlier file is closed first, even if the new name is then refused. The
// handle goes into the channel only after the seek has worked.
int open_channel_file(Channel& ch) {
  close_channel_file(ch);
  if (ch.file_name.empty() || !channel_file_allowed(ch.file_name)) return kNotNow;
  pf::DosHandle h = -1;
  if (pf::dos_open(ch.file_name, pf::FileAccess::read_write, pf::ShareMode::deny_all, h) != 0) {
    if (pf::dos_create(ch.file_name, h) != 0) return kNotNow;
  }
  std::uint32_t pos = 0;
  if (pf::dos_seek(h, 0, pf::SeekOrigin::end, pos) != 0) {
    (void)pf::dos_close(h);
    return kNotNow;
  }
  ch.file = h;
  return 0;
}

// ---- The command text and fields ----

// The command text as the procedure would have written it: calculations and bind references
// in their source form, a literal "[" as "[[".
std::string command_source(const CommandText& text) {
  std::string out;
  for (const CommandPiece& p : text.pieces()) {
    switch (p.kind) {
      case CommandPiece::kLiteral:
        for (char c : p.bytes) out += c == '[' ? std::string("[[") : std::string(1, c);
        break;
      case CommandPiece::kCalculation: out += "[" + calc::decompile_calculation(p.bytes) + "]"; break;
      case CommandPiece::kBind: out += "@[" + calc::field_name_of_reference(p.field) + "]"; break;
    }
    // Stops early once the limit is reached; the text is then cut to 32000 bytes, so a very long
    // one may end in the middle of a piece.
    if (out.size() >= kMaxCommandText) break;
  }
  if (out.size() > kMaxCommandText) out.resize(kMaxCommandText);
  return out;
}

// A long bracket text's stored form (each calculation as byte 31, its compiled bytes and "]";
// a literal "[" as byte 31 and "[") in the short form the procedure lines use.
std::string short_bracket_form(std::string_view stored) {
  std::string out;
  std::size_t i = 0;
  while (i < stored.size()) {
    if (stored[i] != calc::kLongBracketMark) {
      out += stored[i++];
      continue;
    }
    if (i + 1 < stored.size() && stored[i + 1] == '[') {
      out += "[[";
      i += 2;
      continue;
    }
    // The calculation's end, token by token: its bytes may hold anything.
    std::size_t stop = 0;
    // Only `stop` is wanted here, the position after the last token. For byte 31, two compiled
    // bytes and "]", `stop` is 3: bytes 1 and 2 are copied between new brackets, and reading goes
    // on at 4.
    calc::decompile_calculation(stored, i + 1, stored.size(), &stop);
    if (stop > stored.size()) stop = stored.size();
    out += '[';
    out.append(stored.substr(i + 1, stop - (i + 1)));
    out += ']';
    i = stop < stored.size() && stored[stop] == ']' ? stop + 1 : stop;
  }
  return out;
}

// "<GETTEXT>" (the command text into the field) and "<SETTEXT>" (the field's text, compiled,
// becomes the command text).
int transfer_channel_text(Channel& ch, bool into_field, const std::string& parameter) {
  const std::string name = upper(trim(parameter));
  if (name.empty()) return kBadTextField;
  const calc::NameResolution n = calc::resolve_field_name(name);
  if (n.error != 0 || n.field == 0) return kBadTextField;
  calc::WorkingValue& wv = calc::working_value();
  if (into_field) {
    wv.set_text(command_source(ch.text));
    calc::field_value(-calc::kAsText, n.ref());
    return 0;
  }
  calc::field_value(calc::kAsText, n.ref());
  const std::string source = wv.full_text();
  calc::BracketBlock block;
  calc::CharacterRange range;
  // A text that does not compile leaves the command text as it was.
  if (calc::compile_bracket_text(source, block, range) != 0) return kNotNow;
  // Built apart and moved in at the end, so a text that is too long leaves the old command text in
  // place as well.
  CommandText compiled;
  append_bracket_text(short_bracket_form(block.text()), compiled);
  if (compiled.size() > kMaxCommandText) return kNotNow;
  ch.text = std::move(compiled);
  return 0;
}

// ---- Keywords ----

int keyword_of(const std::string& candidate, bool& plain) {
  // Returns the keyword's number or 0. `candidate` is in upper case and includes both angle
  // brackets. The names keywords carry their list inside the brackets, so they are matched by
  // their beginning only; `plain` then tells the caller that the line belongs in the command text.
  plain = false;
  for (int k = 1; k <= kKeywordCount; ++k) {
    const std::string& word = text(k <= 20 ? 2779 + k : 2739 + k);
    if (word.empty()) break;
    if (k >= kSelectNames && k <= kCreateNames) {
      if (candidate.starts_with(word)) {
        plain = true;
        return k;
      }
    } else if (candidate == word) {
      return k;
    }
  }
  return 0;
}

// Falls back to the newest channel, and creates one with the default name if there is none. If
// that fails, `error` is set and the result is null, so callers must test `error` before using the
// pointer.
Channel* current_or_default(int& error) {
  RemoteState& s = state();
  if (s.current == nullptr && !s.chain.empty()) s.current = s.chain.front().get();
  if (s.current == nullptr) error = make_channel(text(kDefaultChannelText), false);
  return s.current;
}

// Gives the scope numbers of close_channels: 0 for no parameter, 1 for the group, 2 for all. The
// `error` passed in is negative, so callers tell it from a scope by its sign.
int scope_of(const std::string& parameter, int error) {
  const std::string p = upper(parameter);
  if (p.empty()) return 0;
  if (p == text(kGroupText)) return 1;
  if (p == text(kAllText)) return 2;
  return error;
}

// Leaves the defined fields, the channel file and the row count alone. The library is told only
// when there is a logon.
void reset_channel(Channel& ch) {
  ch.text.clear();
  ch.local_list = false;
  if (ch.connection->logged_on) (void)call_library(ch, Z5SQL_RESET);
}

// `ch` is the same channel as state().current, which open_remote_channel and close_channels use.
// Host, user, password and autocommit go into the Connection and so hold for the whole group; the
// file name, defined fields and command text belong to the channel alone.
int run_keyword(int keyword, const std::string& parameter, Channel& ch) {
  Connection& c = *ch.connection;
  switch (keyword) {
    case kStart: return open_remote_channel(parameter);
    case kHostName: c.host = parameter; return 0;
    case kUserName: c.user = parameter; return 0;
    case kPassword:
      // "=KEY" names a setting, so that the password need not stand in the application.
      c.password = parameter.starts_with("=") ? pf::profile_string(kPasswordsSection, trim(parameter.substr(1)), "") : parameter;
      return 0;
    case kFileName: ch.file_name = parameter; return 0;
    case kDelete:
      if (!ch.file_name.empty()) {
        // Closed before deleting, because open_channel_file opens an existing file with deny_all.
        close_channel_file(ch);
        if (!channel_file_allowed(ch.file_name)) return kNotNow;
        (void)pf::dos_delete(ch.file_name);
      }
      return 0;
    case kOpen: return open_channel_file(ch);
    case kClose: close_channel_file(ch); return 0;
    case kLogOn:
    case kLogOff: return log_on_or_off(ch, keyword == kLogOn);
    case kBegin: reset_channel(ch); return 0;
    case kEnd: return 0;
    case kExecute: return execute_channel_text(ch);
    case kQuit: {
      const int scope = scope_of(parameter, kBadQuit);
      if (scope < 0) return scope;
      // This can destroy the channel behind `ch` and its connection, so from here on neither `ch`
      // nor `c` may be used, only state().
      close_channels(scope, true);
      if (scope < 2 && !state().chain.empty()) state().current = state().chain.front().get();
      return 0;
    }
    case kRetrieve: ch.fetch_mode = 1; return fetch_rows(ch, false);
    case kReset: {
      const int scope = scope_of(parameter, kBadReset);
      if (scope < 0) return scope;
      for (auto& other : state().chain)
        if (scope == 2 || other.get() == &ch || (scope == 1 && same_group(*other, ch))) reset_channel(*other);
      return 0;
    }
    case kBuildList: ch.fetch_mode = 2; return fetch_rows(ch, false);
    case kDefine: return parse_names_list(parameter, ch.define);
    case kFetch: ch.fetch_mode = 0; return fetch_rows(ch, true);
    case kChannel:
    case kGroupChannel: return make_channel(parameter, keyword == kGroupChannel);
    case kCommit:
    case kRollback:
      if (c.logged_on) return call_library(ch, keyword == kCommit ? Z5SQL_COMMIT : Z5SQL_ROLLBACK);
      return 0;
    case kAutocommit: {
      const std::string p = upper(parameter);
      if (!p.empty() && p != text(kOnText) && p != text(kOffText)) return kBadAutocommit;
      // An empty parameter means on. The flag is kept even without a logon, since
      // execute_channel_text reads it to decide on commit or rollback.
      c.autocommit = p != text(kOffText);
      if (c.logged_on) return call_library(ch, Z5SQL_AUTOCOMMIT, nullptr, c.autocommit ? 1 : 0);
      return 0;
    }
    case kGetTables:
    case kGetColumns:
      if (keyword == kGetColumns && parameter.empty()) return kBadColumnsTable;
      if (!c.logged_on) return kNotNow;
      ch.rows = 0;
      ch.local_list = false;
      return keyword == kGetTables ? call_library(ch, Z5SQL_TABLES)
                                   : call_library(ch, Z5SQL_COLUMNS, const_cast<char*>(parameter.c_str()));
    case kGetChannels:
      // No row is produced yet: the flag makes fetch_rows take its rows from the chain until they
      // run out, or until a reset or a table query clears it.
      ch.local_list = true;
      ch.local_position = 0;
      ch.rows = 0;
      return 0;
    case kGetText:
    case kSetText: return transfer_channel_text(ch, keyword == kGetText, parameter);
    case kBuildFile: {
      const std::string name = upper(trim(parameter));
      if (name.empty() || name.size() > kMaxChannelName) return kBadBuildFileName;
      RemoteState& s = state();
      // The collector is shared by the channels, so it is emptied before use and again afterwards.
      // The format is stored only if the fetch ended with 0; an interrupted or failed fetch stores
      // nothing.
      s.building.clear();
      ch.fetch_mode = 3;
      int r = fetch_rows(ch, false);
      if (r == 0) r = store_built_file_format(name, s.building.finished());
      s.building.clear();
      return r;
    }
    default: return kNotNow;
  }
}

// Decides whether a line is a command, and runs it if so. `handled` false with result 0 means
// plain text, which send_remote_command adds to the command text. A line that starts with an
// unknown word in angle brackets is an error, not text.
int execute_remote_command(std::string_view line, bool& handled) {
  handled = false;
  if (line.empty()) return 0;
  std::string t(line);
  // A calculation at the very start is worked out first, as its result may contain the keyword;
  // "[[" is a literal bracket and is left alone. `stop` is where the calculation's tokens end, so
  // the cut one further on takes in the closing bracket.
  if (t.size() > 1 && t[0] == '[' && t[1] != '[') {
    std::size_t stop = 0;
    calc::decompile_calculation(t, 1, t.size(), &stop);
    if (stop > t.size()) stop = t.size();
    const std::size_t cut = stop < t.size() ? stop + 1 : stop;
    t = calc::expanded_bracket_text(t.substr(0, cut), false) + t.substr(cut);
  }
  if (t.empty() || t[0] != '<') return 0;
  const std::size_t gt = t.find('>');
  if (gt == std::string::npos) return 0;
  const std::string candidate = upper(calc::expanded_bracket_text(t.substr(0, gt + 1), false));
  bool plain = false;
  const int keyword = keyword_of(candidate, plain);
  if (keyword == 0) {
    handled = true;
    return kBadKeyword;
  }
  if (plain) return 0;
  handled = true;
  std::string parameter = calc::expanded_bracket_text(t.substr(gt + 1), false);
  // Only leading blanks are removed here; trailing ones remain and can be part of a password, for
  // example.
  parameter.erase(0, parameter.find_first_not_of(' ') == std::string::npos ? parameter.size() : parameter.find_first_not_of(' '));
  if ((keyword == kChannel || keyword == kGroupChannel) && parameter.empty()) return kBadChannelName;
  int error = 0;
  Channel* ch = nullptr;
  // These two keywords skip current_or_default. Otherwise naming the first channel would also
  // leave an unwanted default channel in the chain.
  if (keyword == kChannel || keyword == kGroupChannel) {
    ch = state().current;
  } else {
    ch = current_or_default(error);
    if (error != 0) return error;
  }
  if (ch == nullptr && keyword != kChannel && keyword != kGroupChannel) return kNotNow;
  if (ch == nullptr) return make_channel(parameter, keyword == kGroupChannel);
  return run_keyword(keyword, parameter, *ch);
}

}  // namespace

// The entry for one line of a procedure; bytes after the first 255 are ignored, and an empty line
// does nothing.
int send_remote_command(std::span<const std::uint8_t> line) {
  const std::string_view text(reinterpret_cast<const char*>(line.data()), std::min<std::size_t>(line.size(), 255));
  if (text.empty()) return 0;
  bool handled = false;
  int result = execute_remote_command(text, handled);
  if (!handled && result == 0) {
    int error = 0;
    Channel* ch = current_or_default(error);
    // The line is passed on as it came, not as execute_remote_command expanded it, so calculations
    // outside names lists stay compiled in the command text and are worked out at kExecute.
    result = error != 0 ? error : append_remote_text(*ch, text);
  }
  return result == kNoMemory ? kInsufficientMemoryMessage : result;
}

void get_channel_info(std::span<std::uint8_t, 1038> block) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  Channel* ch = state().current;
  if (ch == nullptr) return;
  // The library fills the block first; the names and the row count are written over it afterwards,
  // so the program's own values stand in those places.
  if (ch->connection->started) (void)call_library(*ch, Z5SQL_INFO, block.data());
  const auto put_text = [&](std::size_t at, const std::string& s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    // The length has to fit in this one byte, which is why the text is cut at 255.
    block[at] = static_cast<std::uint8_t>(n);
    std::memcpy(block.data() + at + 1, s.data(), n);
  };
  put_text(Z5SQL_INFO_CHANNEL_NAME, ch->name);
  const Channel* first = group_first(*ch);
  put_text(Z5SQL_INFO_GROUP_NAME, first != nullptr ? first->name : ch->name);
  // Stored lowest byte first whatever the machine's own order: 258 rows give 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) block[Z5SQL_INFO_ROW_COUNT + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ch->rows >> (8 * i));
}

void close_all_remote_channels() { close_channels(2, true); }

// The channels are closed before the state is replaced, because destroying a Channel neither
// closes its link or file nor unloads its library. The fresh state also drops whatever the file
// format collector holds.
void reset_remote_channels() {
  close_all_remote_channels();
  state() = RemoteState{};
}

}  // namespace z5::exchange
