/*
 * Runs the commands that pick the search format and those that fill or empty the shared file slots
 * of the print file, the import file and the port. run_format_command hands report numbers to the
 * report engine and the others to run_file_slot_command, which chooses a group function by number.
 * Apart from setting port parameters, the slot groups keep one order: end what still uses the
 * slot, close it, record the change for reversal, then prompt or open anew and set the procedure
 * flag. The search commands record the old format number before they change it, so that the undo
 * can put it back.
 */
#include "lang/proc/format_commands.h"

#include <sys/stat.h>

#include <string>

#include "core/appfile/layout.h"
#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/import_commands.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/reversal.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/serial.h"

namespace z5::proc {
namespace {

namespace sp = z5::support;

constexpr int kSetPortName = 3;
constexpr int kPromptPortName = 4;
constexpr int kClosePrintFile = 6;
constexpr int kClosePort = 7;
constexpr int kSetPortParameters = 8;
constexpr int kReinitializeSearch = 13;
constexpr int kSearchAsCalculation = 18;
constexpr int kSetPrintFileName = 192;
constexpr int kPromptPrintFile = 193;
constexpr int kSetSearchName = 194;
constexpr int kPromptSearch = 195;
constexpr int kClearSearch = 196;
constexpr int kSetImportFileName = 197;
constexpr int kPromptImportFile = 198;
constexpr int kCloseImportFile = 199;

constexpr int kImportFromFile = 2;   // import source 2: the import file
constexpr int kImportFromPort = 3;   // import source 3: the port
constexpr int kTextNoPortSelected = 8162;
// The input and output queues a port is opened with.
constexpr int kPortQueueSize = 1000;

struct FormatCommandsState {
  // Also 0 while the search in force comes from a calculation, which has no format block to
  // remember.
  std::uint16_t search_format = 0;
};

FormatCommandsState& state() {
  static FormatCommandsState s;
  return s;
}

// Text beyond kMaxCommandText is cut off without an error, so an overlong name is tried in its
// shortened form.
std::string command_text(const CommandLine& line) {
  std::string text = load_command_text(line);
  if (text.size() > kMaxCommandText) text.resize(kMaxCommandText);
  return text;
}

// A command that is not available is reported and nothing is pushed. The callers return straight
// after this, so a prompt command leaves the procedure flag as it was.
void prompt(int command) {
  if (!data_entry_services().program_command_available(command)) {
    report_command_not_available(command);
    return;
  }
  data_entry_services().push_prompt_levels(command, 0);
}

// The running report ends when it goes to `destination`, before its file or port changes.
void end_report_going_to(calc::ReportDestination destination) {
  calc::ReportServices& reports = calc::report_services();
  if (reports.report_in_progress() && reports.report_destination() == destination) reports.run_report_step(3);
}

// Each command of the group first frees the search in force, even a Set search name whose
// reference then turns out bad; in that case search_format keeps its former number.
void run_search_command(const CommandLine& line) {
  const int number = line.number();
  calc::free_current_search();
  // This has to come before the switch, whose cases overwrite the number the undo needs.
  // Reinitialize leaves the choice alone and so records nothing.
  if (number != kReinitializeSearch) record_format_name_state(kSearchFormatSlot, state().search_format);
  switch (number) {
    case kReinitializeSearch:
      // Installed again from the current format (nothing when there is none).
      if (state().search_format != 0) static_cast<void>(calc::set_current_search());
      return;
    case kSearchAsCalculation:
      // With the format at 0, a later Reinitialize search frees the calculation's search and
      // installs nothing in its place.
      state().search_format = 0;
      calc::set_current_search_from_calculation(line.text);
      return;
    case kSetSearchName: {
      const FormatReference ref = parse_format_reference(line, appfile::kKindSearch, 0);
      if (ref.ok && ref.first_block != 0) state().search_format = ref.first_block;
      return;
    }
    case kPromptSearch:
      prompt(kPromptSearchCommand);
      return;
    case kClearSearch:
      state().search_format = 0;
      return;
    default:
      return;
  }
}

// Set print file name: an existing file of the name is deleted and the file made anew.
bool make_print_file(const std::string& name) {
  // The test for open files must precede the delete below, which could otherwise remove a file
  // still in use. The caller has closed the output slot by now, so the former print file does not
  // stand in the way of its own name.
  if (name.empty() || names_an_open_file(name)) return false;
  sp::DosHandle handle = 0;
  // Opening the file only shows whether it exists; the handle is closed again before the delete.
  // If the delete fails, the result is false and the slot stays empty.
  if (sp::open_dos_file(handle, name, sp::DosAccess::kReadOnly, sp::DosSharing::kUsual) == 0) {
    sp::close_dos_file(handle);
    if (sp::delete_dos_file(name) != 0) return false;
  }
  if (sp::create_dos_file(handle, name) != 0) return false;
  sp::file_slot(sp::kOutputSlot).handle = handle;
  sp::record_file_name(sp::kOutputSlot, name);
  return true;
}

// The report has to end while its file is still open, so that step comes before the slot is
// closed. All three commands close the old file, whether or not a new one follows.
void run_print_file_command(const CommandLine& line) {
  end_report_going_to(calc::kDestinationFile);
  sp::close_file_slot(sp::kOutputSlot);
  if (line.number() == kClosePrintFile) return;
  // Recorded for the prompt as well as for a named file. The undo closes the slot; it does not
  // bring back the file closed above.
  record_kind_only(kReversePrintFile);
  if (line.number() == kPromptPrintFile) return prompt(kPromptPrintFileCommand);
  calc::set_procedure_flag(make_print_file(command_text(line)));
}

void run_import_file_command(const CommandLine& line) {
  // An import prepared from the port or the client goes on. One prepared from the file must end
  // here, or its state would name a source whose file is gone.
  if (prepared_import_source() == kImportFromFile) end_prepared_import();
  // Done even when no import was prepared, because Import field from file reads this source
  // without preparing one.
  calc::exchange_services().close_import(kImportFromFile);
  sp::close_file_slot(sp::kInputSlot);
  if (line.number() == kCloseImportFile) return;
  record_kind_only(kReverseImportFile);
  if (line.number() == kPromptImportFile) return prompt(kPromptImportFileCommand);
  const std::string name = command_text(line);
  // Resource text 1 supplies the list that open_on_path searches with; an empty text is replaced
  // by a fixed entry.
  std::string list = sp::get_resource_text(1);
  if (list.empty()) list = "ZELPA5";
  sp::DosHandle handle = 0;
  const bool opened =
      !name.empty() && sp::open_on_path(handle, name, sp::DosAccess::kReadOnly, list, sp::DosSharing::kUsual) == 0;
  if (opened) {
    sp::file_slot(sp::kInputSlot).handle = handle;
    // The name recorded is the one the file was opened by, which can differ from the command's
    // text after a search along the path.
    sp::record_file_name(sp::kInputSlot, sp::last_opened_name());
  }
  calc::set_procedure_flag(opened);
}

bool port_open() { return sp::file_slot(sp::kCommSlot).handle > 0; }

void run_port_command(const CommandLine& line) {
  // This command works on the port already open and must not reach the closing steps below.
  // Without a port it reports an error and leaves the procedure flag unchanged.
  if (line.number() == kSetPortParameters) {
    if (!port_open()) {
      report_procedure_error(kTextNoPortSelected);
      return;
    }
    calc::set_procedure_flag(calc::exchange_services().set_port_parameters(command_text(line)));
    // Option 1 sets the output translation whether or not the parameters were accepted.
    calc::exchange_services().set_port_output_translation(line.option(1));
    return;
  }
  end_report_going_to(calc::kDestinationPort);
  if (prepared_import_source() == kImportFromPort) end_prepared_import();
  calc::exchange_services().close_import(kImportFromPort);
  sp::close_file_slot(sp::kCommSlot);
  if (line.number() == kClosePort) return;
  record_kind_only(kReversePortName);
  if (line.number() == kPromptPortName) return prompt(kPromptPortCommand);
  std::string name = command_text(line);
  sp::string_upper(name);
  const platform::CommId id = platform::open_comm(name, kPortQueueSize, kPortQueueSize);
  if (id <= 0) {
    calc::set_procedure_flag(false);
    return;
  }
  // The slot takes the port before its settings are tried, so that giving it up again is just a
  // matter of closing the slot.
  sp::file_slot(sp::kCommSlot).handle = id;
  sp::record_file_name(sp::kCommSlot, name);
  // A port whose settings cannot be applied is given up again: a false flag means no port.
  const bool set_up = calc::exchange_services().set_port_parameters({});
  if (!set_up) sp::close_file_slot(sp::kCommSlot);
  calc::set_procedure_flag(set_up);
}

}  // namespace

// The numbers here must match the cases of run_file_slot_command: one listed only here would be
// accepted and do nothing, one listed only there would not be reached through run_format_command.
bool is_file_slot_command(int number) {
  switch (number) {
    case kSetPortName: case kPromptPortName: case kClosePrintFile: case kClosePort: case kSetPortParameters:
    case kReinitializeSearch: case kSearchAsCalculation: case kSetPrintFileName: case kPromptPrintFile:
    case kSetSearchName: case kPromptSearch: case kClearSearch: case kSetImportFileName: case kPromptImportFile:
    case kCloseImportFile:
      return true;
    default:
      return false;
  }
}

void run_file_slot_command(CommandLine& line) {
  switch (line.number()) {
    case kReinitializeSearch: case kSearchAsCalculation: case kSetSearchName: case kPromptSearch: case kClearSearch:
      return run_search_command(line);
    case kClosePrintFile: case kSetPrintFileName: case kPromptPrintFile:
      return run_print_file_command(line);
    case kSetImportFileName: case kPromptImportFile: case kCloseImportFile:
      return run_import_file_command(line);
    case kSetPortName: case kPromptPortName: case kClosePort: case kSetPortParameters:
      return run_port_command(line);
    default:
      return;
  }
}

// The listed numbers go to the report engine unchanged; the others are run only if
// is_file_slot_command knows them.
void run_format_command(CommandLine& line) {
  switch (line.number()) {
    case 2: case 5: case 19: case 50: case 70: case 179: case 187: case 188: case 189: case 190: case 191: case 204:
    case 205:
      return run_report_command(line);
    default:
      if (is_file_slot_command(line.number())) run_file_slot_command(line);
      return;
  }
}

// The engine receives the command line as bytes, not as a CommandLine, so it takes its options and
// parameters from that form.
void run_report_command(const CommandLine& line) {
  const std::vector<std::uint8_t> bytes = command_line_bytes(line);
  calc::report_services().run_report_command(bytes);
}

void install_print_command_handler() {
  install_command_handler(CommandHandlerId::kPrint,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_report_command(line); });
}

std::uint16_t current_search_format() { return state().search_format; }
void set_current_search_format(std::uint16_t first_block) { state().search_format = first_block; }

// Comparing device and inode finds the same file under another spelling or through a link. A name
// that cannot be resolved, or that has no file yet, gives false.
bool names_an_open_file(std::string_view name) {
  const std::string host = platform::resolve_dos_path(name).host;
  struct stat target {};
  if (host.empty() || ::stat(host.c_str(), &target) != 0) return false;
  for (int slot = 0; slot < sp::kFileSlotCount; ++slot) {
    // The port's slot holds a communications id, not a DOS file handle, so it must not be looked
    // up as one.
    if (slot == sp::kCommSlot) continue;
    const sp::DosHandle handle = sp::file_slot(slot).handle;
    if (handle <= 0) continue;
    const int fd = platform::dos_host_fd(handle);
    struct stat open {};
    if (fd >= 0 && ::fstat(fd, &open) == 0 && open.st_dev == target.st_dev && open.st_ino == target.st_ino) return true;
  }
  return false;
}

void install_file_slot_reversal() {
  set_reversal_undo(kReversePrintFile, [](const ReversalRecord&) { sp::close_file_slot(sp::kOutputSlot); });
  set_reversal_undo(kReverseImportFile, [](const ReversalRecord&) { sp::close_file_slot(sp::kInputSlot); });
  set_reversal_undo(kReversePortName, [](const ReversalRecord&) { sp::close_file_slot(sp::kCommSlot); });
  // The search format's choice is undone here; the report's (slot 3) by the report engine.
  set_reversal_undo(kReverseFormatName, [](const ReversalRecord& r) {
    if (r.value_a != kSearchFormatSlot) {
      static_cast<void>(reversal_services().undo_owned_kind(r));
      return;
    }
    // The search in force belongs to the choice being undone and is dropped. Only the number is
    // put back; the search itself is not installed again here.
    calc::free_current_search();
    state().search_format = static_cast<std::uint16_t>(r.value_b);
  });
}

void reset_format_commands_state() { state() = FormatCommandsState{}; }

}  // namespace z5::proc
