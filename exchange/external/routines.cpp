/*
 * Calls routines exported by users' libraries through a fixed table of entries, and lets one of
 * them act as the handler that is offered window messages. A request by name goes to
 * find_external_routine, which returns a loaded entry or loads the library into the least recently
 * used entry that is not kept; notify_routine (short form) or invoke_routine (long form) then
 * makes the call. One static RoutineState is shared by all functions. A callback can ask for
 * changes while a routine runs, so the kept flag and handler number are set before the call,
 * clean-up sits in destructors, and closing a library waits for the outermost call.
 */
#include "exchange/external/routines.h"

#include <array>
#include <vector>

#include "exchange/external/callbacks.h"
#include "exchange/external/public/zelpa5_ext.h"
#include "lang/proc/program_commands.h"
#include "platform/os/libraries.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"

namespace z5::exchange {
namespace {

namespace pf = z5::platform;

constexpr std::uintptr_t kProgramInstance = 1;
// The counter turns to 1 on reaching this value, so no last_use ever holds it.
// find_external_routine can therefore start its search for the lowest with it, and an entry that
// is not kept compares lower.
constexpr std::uint16_t kCounterWrap = 65535;

struct Entry {
  std::string routine;       // empty: free
  std::string library_name;  // as the procedure named it, upper case
  std::string library_path;  // the file it was loaded from
  pf::LibraryHandle library = 0;  // 0: none
  // Its address goes along with each call, so what the routine writes here is there again at its
  // next call. A newly loaded routine starts with 0.
  std::uintptr_t routine_word = 0;
  std::uint16_t last_use = 0;
  // Set by a load message or by becoming the event handler, cleared before the unload message goes
  // out. A kept entry is neither reused for another routine nor freed after a call.
  bool kept = false;
};

struct RoutineState {
  bool table = false;
  // A fixed array: an Entry& and the address of a routine_word stay valid while nested calls load
  // or free entries.
  std::array<Entry, kRoutineEntries> entries{};
  std::string last_library;
  std::uint16_t use_counter = 0;
  int handler_entry = 0;  // 1-12, 0 none
  bool finish_request = false;
  int hook_nesting = 0;
  int calls_running = 0;
  // Libraries freed while a routine call was running, closed once none is.
  std::vector<pf::LibraryHandle> closing;
};

RoutineState& state() {
  static RoutineState s;
  return s;
}

void close_now_or_later(pf::LibraryHandle library) {
  if (library == 0) return;
  RoutineState& s = state();
  if (s.calls_running > 0)
    s.closing.push_back(library);
  else
    pf::free_library(library);
}

void close_waiting_libraries() {
  RoutineState& s = state();
  // The list is emptied before the first library is freed, so a handle added meanwhile is not lost
  // and none is freed twice.
  std::vector<pf::LibraryHandle> closing = std::move(s.closing);
  s.closing.clear();
  for (pf::LibraryHandle library : closing) pf::free_library(library);
}

// Counts one routine call while it runs; when the outermost returns (normally or by a
// failure), the libraries freed meanwhile are closed, since no routine frame is left.
class RoutineCall {
 public:
  RoutineCall() { ++state().calls_running; }
  ~RoutineCall() {
    if (--state().calls_running == 0) close_waiting_libraries();
  }
  RoutineCall(const RoutineCall&) = delete;
  RoutineCall& operator=(const RoutineCall&) = delete;
};

// Leaves kept, last_use and routine_word alone; the callers reset those they need to.
void free_entry(Entry& e) {
  close_now_or_later(e.library);
  e.library = 0;
  e.routine.clear();
  e.library_name.clear();
  e.library_path.clear();
}

struct WindowContext {
  std::uint16_t main = 0;
  std::uint16_t top_child = 0;
};

WindowContext window_context() {
  WindowContext c;
  c.main = shell::main_window();
  if (c.main != 0) c.top_child = pf::get_top_window(c.main);
  return c;
}

// Looked up at each call instead of being stored. A freed entry gives null, and both call forms
// then do nothing.
void* routine_address(const Entry& e) { return e.library != 0 ? pf::library_entry(e.library, e.routine.c_str()) : nullptr; }

// The short form; the failure a callback kept is raised once the routine has returned.
void notify_routine(Entry& e, int message) {
  auto* routine = reinterpret_cast<z5_routine>(routine_address(e));
  if (routine == nullptr) return;
  const WindowContext c = window_context();
  {
    // The inner block ends the count, and closes waiting libraries, before a kept failure is
    // raised below.
    RoutineCall call;
    routine(message, &e.routine_word, c.main, c.top_child, kProgramInstance, z5_callback_entry);
  }
  raise_pending_callback_failure();
}

// The long form: the consumed bit of the routine's result.
bool invoke_routine(Entry& e, int message, z5_message_block& block, pf::LResult& result) {
  auto* routine = reinterpret_cast<z5_event_handler>(routine_address(e));
  if (routine == nullptr) return false;
  const WindowContext c = window_context();
  // Starts from the caller's value, so a routine that writes no answer leaves `result` as it was.
  intptr_t answer = result;
  int consumed = 0;
  {
    RoutineCall call;
    consumed = routine(&block, &answer, message, &e.routine_word, c.main, c.top_child, kProgramInstance,
                       z5_callback_entry);
  }
  raise_pending_callback_failure();
  result = answer;
  return (consumed & Z5_CONSUMED) != 0;
}

struct SplitName {
  std::string library;
  std::string routine;
};

// Cuts at the first "/": "TOOLS/ADD" gives "TOOLS" and "ADD", while "ADD" gives an empty library,
// which the lookup fills in from the last one named.
SplitName split_name(std::string_view name) {
  name = name.substr(0, kMaxRoutineName);
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

std::string routine_part(std::string_view name) {
  const auto slash = name.find('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The library at `path` when it exports `routine` and speaks this interface; 0 else.
pf::LibraryHandle load_routine_library(const std::string& path, const std::string& routine) {
  const pf::LibraryHandle library = pf::load_library(path);
  if (library == 0) return 0;
  using VersionQuery = int (*)();
  // The query is optional: a library is refused here only when it exports the function and answers
  // another number.
  if (auto* version = reinterpret_cast<VersionQuery>(pf::library_entry(library, "Z5_INTERFACE_VERSION"));
      version != nullptr && version() != ZELPA5_EXT_VERSION) {
    pf::free_library(library);
    return 0;
  }
  if (pf::library_entry(library, routine.c_str()) == nullptr) {
    pf::free_library(library);
    return 0;
  }
  return library;
}

// The lookup: the entry number (1-12) of the routine, its library loaded; 0 on failure.
int find_external_routine(std::string_view name) {
  RoutineState& s = state();
  // At 65534 the next lookup reaches 65535, so the counter becomes 1 and all entries go back to 0.
  // Without that reset, old entries with high values would look newer than those used after the
  // wrap.
  if (++s.use_counter == kCounterWrap) {
    s.use_counter = 1;
    for (Entry& e : s.entries) e.last_use = 0;
  }
  SplitName split = split_name(name);
  if (split.routine.empty()) return 0;
  // After "TOOLS/ADD" a plain "SUB" means "TOOLS/SUB". The library is remembered even when the
  // lookup fails further down.
  if (!split.library.empty())
    s.last_library = split.library;
  else
    split.library = s.last_library;
  if (split.library.empty()) return 0;
  // Only the allowed folders, whatever the name says.
  const std::string path = proc::find_routine_library(split.library + "/" + split.routine, proc::routine_folders());

  int candidate = 0;
  std::uint16_t lowest = kCounterWrap;
  for (int i = 0; i < kRoutineEntries; ++i) {
    Entry& e = s.entries[static_cast<std::size_t>(i)];
    // With no file found, an entry already loaded can still be matched by the library's name; only
    // a new load needs the path.
    const bool same_library = path.empty() ? e.library_name == split.library : e.library_path == path;
    if (!e.routine.empty() && e.routine == split.routine && same_library) {
      if (e.library != 0 && routine_address(e) != nullptr) {
        e.last_use = s.use_counter;
        return i + 1;
      }
      // The entry matches but its routine cannot be reached: it is loaded afresh in the same
      // place, unless it is kept, in which case the lookup fails.
      if (!e.kept) {
        candidate = i + 1;
        break;
      }
      return 0;
    }
    // The search goes on after a candidate is found, since a later entry may be the routine
    // itself. With last_use 5, 3 and 9 in entries that are not kept, the second is replaced.
    if (!e.kept && e.last_use < lowest) {
      lowest = e.last_use;
      candidate = i + 1;
    }
  }
  if (candidate == 0 || path.empty()) return 0;
  // Loaded before the old entry is freed, so a failed load leaves the table's entries as they
  // were.
  const pf::LibraryHandle library = load_routine_library(path, split.routine);
  if (library == 0) return 0;
  Entry& e = s.entries[static_cast<std::size_t>(candidate - 1)];
  free_entry(e);
  e.routine = split.routine;
  e.library_name = split.library;
  e.library_path = path;
  e.library = library;
  e.last_use = s.use_counter;
  e.routine_word = 0;
  return candidate;
}

Entry& entry(int number) { return state().entries[static_cast<std::size_t>(number - 1)]; }

// Called after a routine has returned, because request_finish only sets a flag while the routine
// is still running.
void remove_handler_if_finishing() {
  if (state().finish_request) remove_event_handler("");
}

}  // namespace

bool create_external_routine_table() {
  RoutineState& s = state();
  if (s.table) return true;
  s.table = true;
  s.use_counter = 0;
  s.handler_entry = 0;
  s.finish_request = false;
  s.hook_nesting = 0;
  s.last_library.clear();
  return true;
}

bool routine_table_exists() { return state().table; }

bool send_routine_message(int message, std::string_view name) {
  if (!create_external_routine_table()) return false;
  const int number = find_external_routine(name);
  if (number == 0) return false;
  Entry& e = entry(number);
  bool call = true;
  // Loading a kept routine again, or unloading one that is not kept, sends nothing and returns
  // false.
  if (message == kRoutineLoad) {
    if (e.kept) {
      call = false;
    } else {
      e.kept = true;
      e.routine_word = 0;
    }
  } else if (message == kRoutineUnload) {
    // An event handler living in the library goes first, so that no message is offered to
    // a routine whose library is being ended; the handler's own routine ends with it.
    if (const int handler = state().handler_entry; handler != 0 && entry(handler).library_path == e.library_path) {
      remove_event_handler("");
      if (handler == number) return true;
    }
    if (e.kept)
      e.kept = false;
    else
      call = false;
  }
  // Whatever happens inside the call, a routine that is not kept does not stay loaded.
  struct AfterCall {
    int number;
    int message;
    ~AfterCall() {
      Entry& e = entry(number);
      // A call message to a routine that was not loaded before thus loads it, calls it and frees
      // it again.
      if (e.kept || e.library == 0) return;
      free_entry(e);
      if (message == kRoutineUnload) e.routine_word = 0;
    }
  } after{number, message};
  if (call) notify_routine(e, message);
  remove_handler_if_finishing();
  return call;
}

bool install_event_handler(std::string_view name) {
  if (!create_external_routine_table()) return false;
  // Comes before the lookup, so a name that cannot be found leaves no handler installed.
  remove_event_handler("");
  const int number = find_external_routine(name);
  if (number == 0) return false;
  RoutineState& s = state();
  Entry& e = entry(number);
  s.handler_entry = number;
  s.finish_request = false;
  // Kept before the call, so that a lookup made while the routine runs cannot give its entry away.
  e.kept = true;
  e.routine_word = 0;
  z5_message_block block{};
  pf::LResult result = 0;
  static_cast<void>(invoke_routine(e, kRoutineLoad, block, result));
  remove_handler_if_finishing();
  return true;
}

void remove_event_handler(std::string_view name) {
  RoutineState& s = state();
  if (s.handler_entry != 0) {
    Entry& e = entry(s.handler_entry);
    if (name.empty() || routine_part(name) == e.routine) {
      e.kept = false;
      // Cleared before the unload call: messages arriving during it are not offered to the ending
      // handler, and a nested removal finds nothing to do. The entry itself is freed when the
      // block is left, also by a failure.
      s.handler_entry = 0;
      struct Free {
        Entry& e;
        ~Free() {
          free_entry(e);
          e.last_use = 0;
          e.routine_word = 0;
        }
      } free{e};
      z5_message_block block{};
      pf::LResult result = 0;
      static_cast<void>(invoke_routine(e, kRoutineUnload, block, result));
    } else {
      return;
    }
  }
  s.finish_request = false;
}

void unload_all_external_routines() {
  RoutineState& s = state();
  if (!s.table) return;
  remove_event_handler("");
  for (Entry& e : s.entries) {
    if (e.library == 0) continue;
    struct Free {
      Entry& e;
      ~Free() {
        free_entry(e);
        e.routine_word = 0;
        e.kept = false;
        e.last_use = 0;
      }
    } free{e};
    notify_routine(e, kRoutineUnload);
  }
  for (Entry& e : s.entries) e = Entry{};
}

void free_unused_external_routines() {
  RoutineState& s = state();
  if (s.finish_request) remove_event_handler("");
  for (Entry& e : s.entries) {
    if (e.library != 0 && !e.kept) free_entry(e);
  }
}

bool offer_to_event_handler(pf::WindowHandle& window, std::uint16_t& message, pf::WParam& wparam, pf::LParam& lparam,
                            pf::LResult& result) {
  RoutineState& s = state();
  if (!s.table || s.handler_entry == 0) return false;
  struct Nesting {
    Nesting() { ++state().hook_nesting; }
    ~Nesting() { --state().hook_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  } nesting;
  z5_message_block block{};
  block.window = window;
  block.message = message;
  block.wparam = wparam;
  block.lparam = lparam;
  const bool consumed = invoke_routine(entry(s.handler_entry), kRoutineCall, block, result);
  remove_handler_if_finishing();
  // The changes are taken over even when the message was not consumed, so the caller goes on with
  // what the handler put in the block.
  window = block.window;
  message = block.message;
  wparam = block.wparam;
  lparam = block.lparam;
  return consumed;
}

bool event_handler_installed() { return state().table && state().handler_entry != 0; }
int hook_nesting_count() { return state().hook_nesting; }
int routine_calls_running() { return state().calls_running; }
void request_finish() { state().finish_request = true; }

RoutineEntryView routine_entry(int number) {
  if (number < 1 || number > kRoutineEntries) return {};
  const Entry& e = entry(number);
  return {e.routine, e.library_path, e.kept, e.routine_word, e.last_use};
}

int event_handler_entry() { return state().handler_entry; }

// Sends no unload message and frees at once, without the waiting list. No routine call may be in
// progress: the count goes back to 0, and a RoutineCall still alive would take it below zero.
void reset_external_routines_state() {
  RoutineState& s = state();
  for (Entry& e : s.entries)
    if (e.library != 0) pf::free_library(e.library);
  for (pf::LibraryHandle library : s.closing) pf::free_library(library);
  s = RoutineState{};
  reset_callback_state();
}

}  // namespace z5::exchange
