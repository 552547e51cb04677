/*
 * Carries out the procedure commands that reach beyond the procedures: external routines, three
 * dialogs, other programs and the channel commands. A routine command expands its text, checks
 * where it came from and whether a named library can be found, then hands the name to the exchange
 * services and leaves the outcome in the procedure flag. A successful load is also logged, and the
 * undo steps installed here unload it when that log is undone. The install functions connect this
 * code to command dispatch and to the reversal log, so they must run before either is used.
 */
#include "lang/proc/program_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/flow.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"

namespace z5::proc {
namespace {

namespace sp = z5::support;

// The numbers line.number() gives. A successful load is logged under its own command number, so 52
// and 54 must stay equal to kReverseEventHandler and kReverseExternalRoutine or the undo finds no
// step for it.
constexpr int kCallRoutine = 51;
constexpr int kLoadEventHandler = 52;
constexpr int kUnloadEventHandler = 53;
constexpr int kLoadRoutine = 54;
constexpr int kUnloadRoutine = 55;
constexpr int kPromptApplication = 56;
constexpr int kChangePassword = 57;
constexpr int kShowAbout = 58;

// Operations of load_event_handler.
constexpr int kOperationLoad = 0;
constexpr int kOperationCall = 1;
constexpr int kOperationUnload = 2;

constexpr std::size_t kMaxProgramCommand = 80;
constexpr std::string_view kProgramGate = "QKERMIT";
constexpr std::string_view kSettingsSection = "ZELPA5";
constexpr std::string_view kProgramsSection = "ZELPA5 programs";

struct ProgramCommandsState {
  // While this is false, ending the event handlers and undoing a load are both skipped.
  bool routine_table = false;
};

ProgramCommandsState& state() {
  static ProgramCommandsState s;
  return s;
}

std::string upper(std::string text) {
  sp::string_upper(text);
  return text;
}

// stat follows symbolic links, so a link to a regular file counts; a folder or an unreachable path
// gives false.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of `folder` whose name is `name` without regard to case; "" when none.
std::string entry_named(const std::string& folder, const std::string& name) {
  // Trying the exact spelling first spares reading the folder, and settles which file wins when
  // two names differ only in case.
  const std::string exact = folder + "/" + name;
  if (is_regular_file(exact)) return exact;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an end iterator, so the loop does not run and
  // the result is "".
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (platform::file_name_upper(candidate) == platform::file_name_upper(name) && is_regular_file(it->path().string()))
      return it->path().string();
  }
  return {};
}

// Commands of a command sequence that came from outside the program's own procedures.
bool from_outside() { return stack_depth() > 0 && top_procedure_level().number == kCommandSequenceLevel; }

// Creates the table for the first routine command that passes its checks; later calls return at
// once.
void ensure_routine_table() {
  if (state().routine_table) return;
  calc::exchange_services().create_external_routine_table();
  state().routine_table = true;
}

}  // namespace

std::string find_routine_library(std::string_view routine_name, const std::vector<std::string>& folders) {
  const std::string_view library = routine_name.substr(0, routine_name.find('/'));
  // No "/" can be left in the library part, a leading "." rules out "..", and "\" and ":" rule out
  // DOS folders and drives. The name joined to a folder therefore stays directly inside that
  // folder.
  if (library.empty() || library.front() == '.' || library.find_first_of("\\:") != std::string_view::npos) return {};
  const std::string name(library);
  // A DOS library name ("TOOLS.DLL") stands for the shared object of its stem.
  std::string stem = name;
  // The size test keeps the subtraction from wrapping below zero on short names.
  if (stem.size() > 4 && platform::file_name_upper(stem.substr(stem.size() - 4)) == ".DLL") stem.resize(stem.size() - 4);
  // Folder order outranks spelling: "TOOLS.DLL/SUM" looks for TOOLS.DLL, TOOLS.DLL.so and TOOLS.so
  // in one folder before the next folder is tried.
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    for (const std::string& candidate : {name, name + ".so", stem + ".so"}) {
      if (std::string found = entry_named(folder, candidate); !found.empty()) return found;
    }
  }
  return {};
}

std::vector<std::string> routine_folders() {
  std::vector<std::string> folders;
  const std::string& application = sp::file_slot(sp::kApplicationSlot).name;
  if (!application.empty()) {
    const std::string host = platform::resolve_dos_path(application).host;
    // "/home/app/DATA" gives "/home/app". A file directly under the root gives an empty folder,
    // which find_routine_library passes over.
    if (const auto cut = host.rfind('/'); cut != std::string::npos) folders.push_back(host.substr(0, cut));
  }
  const std::string list = platform::profile_string(kSettingsSection, "routinefolders", "");
  std::size_t from = 0;
  // With "/a; /b" the passes start at 0 and 3 and yield "/a" and, once trimmed, "/b"; from then
  // becomes 7, past the size 6, and the loop ends. An empty list makes one pass whose empty piece
  // is dropped.
  while (from <= list.size()) {
    std::size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    std::string folder = list.substr(from, to - from);
    while (!folder.empty() && folder.back() == ' ') folder.pop_back();
    while (!folder.empty() && folder.front() == ' ') folder.erase(0, 1);
    // Only whole paths: a relative one would depend on where the program was started.
    if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
    from = to + 1;
  }
  return folders;
}

void run_external_routine_command(CommandLine& line, const ProcedureBody* body) {
  const int number = line.number();
  switch (number) {
    case kCallRoutine:
    case kLoadEventHandler:
    case kLoadRoutine:
    case kUnloadRoutine: {
      // A line an external routine's own callback built runs none of these.
      if (body == nullptr) return;
      const std::string name = upper(load_command_text(line));
      // Text that expands to nothing counts as a failed command, so the flag is cleared and no
      // table is created.
      if (name.empty()) {
        calc::set_procedure_flag(false);
        return;
      }
      // Unloading skips both checks, so a routine can still be released after its library file or
      // the setting is gone.
      if (number != kUnloadRoutine) {
        const bool allowed = !from_outside() || platform::get_profile_int(kSettingsSection, "ddeexternalroutines", 0) == 1;
        // A name without a library part means the library named last: the routines know it.
        const bool library_named = name.find('/') != std::string::npos;
        if (!allowed || (library_named && find_routine_library(name, routine_folders()).empty())) {
          calc::set_procedure_flag(false);
          return;
        }
      }
      // Comes after the checks, so a refused command leaves no table behind.
      ensure_routine_table();
      calc::ExchangeServices& exchange = calc::exchange_services();
      bool done = false;
      if (number == kCallRoutine) done = exchange.load_event_handler(kOperationCall, name);
      else if (number == kLoadRoutine) done = exchange.load_event_handler(kOperationLoad, name);
      else if (number == kUnloadRoutine) done = exchange.load_event_handler(kOperationUnload, name);
      else done = exchange.call_external_routine(name);
      calc::set_procedure_flag(done);
      // A failed load has nothing to undo. The record's data are the bytes of the upper-cased
      // name, which the undo step turns back into the name to unload.
      if (done && (number == kLoadEventHandler || number == kLoadRoutine)) {
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        record_reversible_state(static_cast<std::uint16_t>(number), 0, 0, data);
      }
      return;
    }
    case kUnloadEventHandler:
      if (state().routine_table) calc::exchange_services().end_external_routine("");
      return;
    case kPromptApplication:
      if (!flow_services().application_bound()) push_procedure_level(kApplicationDialogCommand, 0);
      return;
    case kChangePassword:
      push_procedure_level(kPasswordDialogCommand, 0);
      return;
    case kShowAbout:
      push_procedure_level(kAboutBoxCommand, 0);
      return;
    default:
      return;
  }
}

std::string mapped_program(std::string_view dos_name) {
  // For "C:\BIN\QKERMIT.EXE" the keys tried are the whole name, then "QKERMIT.EXE", then
  // "QKERMIT"; the first that maps to something wins, so an entry with a folder overrides a bare
  // one.
  std::string name = upper(std::string(dos_name));
  std::string program = platform::profile_string(kProgramsSection, name, "");
  if (!program.empty()) return program;
  if (const auto cut = name.find_last_of("\\/:"); cut != std::string::npos) name.erase(0, cut + 1);
  if (name.size() > 4 && name.ends_with(".EXE")) {
    if (program = platform::profile_string(kProgramsSection, name, ""); !program.empty()) return program;
    name.resize(name.size() - 4);
  }
  return platform::profile_string(kProgramsSection, name, "");
}

bool start_program_command(int show_mode, const CommandLine& line) {
  // The cut comes after the brackets are expanded, so long field values can push the end of the
  // command out. Upper-casing covers the arguments as well as the program name.
  std::string command = load_command_text(line).substr(0, kMaxProgramCommand);
  sp::string_upper(command);
  if (command.find(kProgramGate) == std::string::npos) return false;
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  const std::size_t end = command.find_first_of(" \t", start);
  // When the command is one word, end is npos and the large count simply takes the rest of the
  // text.
  const std::string program = mapped_program(command.substr(start, end - start));
  // The mapped program is one word of the vector, whatever it holds but a quote.
  if (program.empty() || program.find('"') != std::string::npos) return false;
  // The quotes keep a mapped path with blanks together as one word. A command "QKERMIT.EXE -r"
  // mapped to /usr/bin/kermit becomes "/usr/bin/kermit" in quotes followed by " -R".
  std::string spawned = "\"" + program + "\"";
  if (end != std::string::npos) spawned += command.substr(end);
  // start_program is passed no command, so the text buffer must be filled right before it.
  sp::string_to_text_buffer(spawned);
  return sp::start_program(show_mode, false);
}

void install_external_routine_handler() {
  install_command_handler(CommandHandlerId::kExternalRoutine,
                          [](CommandLine& line, const ProcedureBody* body, std::uint16_t) {
                            run_external_routine_command(line, body);
                          });
}

void install_external_routine_reversal() {
  // One step serves both kinds, since either record holds just a name.
  const auto unload = [](const ReversalRecord& r) {
    if (!state().routine_table) return;
    const std::string name(r.data.begin(), r.data.end());
    static_cast<void>(calc::exchange_services().load_event_handler(kOperationUnload, name));
  };
  set_reversal_undo(kReverseEventHandler, unload);
  set_reversal_undo(kReverseExternalRoutine, unload);
}

void install_channel_command_handler() {
  install_command_handler(CommandHandlerId::kChannel, [](CommandLine& line, const ProcedureBody*, std::uint16_t) {
    calc::exchange_services().run_channel_command(command_line_bytes(line));
  });
  const auto undo = [](const ReversalRecord& r) {
    calc::exchange_services().set_channel_option(r.kind, r.value_a, r.value_b, r.data);
  };
  // The kinds whose undo goes to set_channel_option. A channel command that records a new kind
  // must be added here, or its record falls through to own_undo.
  for (std::uint16_t kind : {300, 301, 304, 308, 309, 311, 312, 313, 314, 315, 316, 317, 318, 326}) {
    set_reversal_undo(kind, undo);
  }
}

// Clears the flag alone, so the next accepted routine command asks for the table again.
void reset_program_commands_state() { state() = ProgramCommandsState{}; }

}  // namespace z5::proc
