/*
 * Carries out the procedure commands that deal with reports: printing, sending text, report
 * settings, destinations, and the choice of report, printer and sort fields. run_report_command
 * decodes the line and picks a handler by command number; the handlers work on the shared
 * report_globals() and drive the report through engine(). The prepare command and the handlers for
 * destination, report, printer and sort fields write a reversal record before their change, and
 * undo_report_record takes those records back. Several handlers first end a running report, so
 * that it is not altered halfway.
 */
#include "reports/report_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/appfile/layout.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/current_search.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/codepage.h"
#include "platform/os/profile.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "shell/app/menu_bar.h"

namespace z5::reports {
namespace {

namespace sp = z5::support;

constexpr int kPromptDestination = 2;
constexpr int kSendToFile = 5;
constexpr int kSendToPort = 19;
constexpr int kSelectPrinter = 50;
constexpr int kSendToPagePreview = 70;
constexpr int kSendToChannel = 179;
constexpr int kSetReportName = 187;
constexpr int kPromptReport = 188;
constexpr int kSendToPrinter = 189;
constexpr int kSendToScreen = 190;
constexpr int kSendToClipboard = 191;
constexpr int kPrepareForPrint = 200;
constexpr int kPrintRecord = 201;
constexpr int kPrintTotals = 202;
constexpr int kPrintReport = 203;
constexpr int kSetSortField = 204;
constexpr int kClearSortFields = 205;
constexpr int kTransmitToPrintFile = 206;
constexpr int kTransmitToPort = 207;
constexpr int kSetExportFormat = 208;
constexpr int kSetLeftMargin = 209;
constexpr int kSetTopMargin = 210;
constexpr int kSetBottomMargin = 211;
constexpr int kSetRepeatFactor = 212;
constexpr int kSetRecordSpacing = 213;
constexpr int kSetLabelsAcross = 214;
constexpr int kSetLabelWidth = 215;
constexpr int kSetReportMainFile = 216;
constexpr int kSetLinesPerPage = 217;
constexpr int kSetPageWidth = 218;

// These kinds tag reversal records and reuse command numbers: 189 covers every destination
// command, not just the printer one.
constexpr std::uint16_t kReverseDestination = 189;
constexpr std::uint16_t kReversePrepare = 200;
constexpr std::uint16_t kReverseSortFields = 205;
// Written into a format-name record to mark it as the report's; undo leaves records with another
// slot alone.
constexpr int kReportFormatSlot = 3;

constexpr int kTextNoMainFile = 8138;
constexpr int kTextNoValidFileName = 8139;
constexpr int kTextNoReportFormat = 8154;
constexpr int kTextNineSortFields = 8155;
constexpr int kTextNoPrintFile = 8159;
constexpr int kTextNoPort = 8162;
constexpr int kTextInvalidReportNumber = 8165;
constexpr int kTextInvalidExportFormat = 8166;
constexpr int kTextUnopenedChannel = 8173;
// The position in this run of texts is the format's number: text 10003 is export format 3.
constexpr int kFirstExportFormatText = 10001;
constexpr int kLastExportFormatText = 10020;

constexpr int kLargestSetting = 999;
constexpr int kMostLabelsAcross = 6;
// Lies above the largest line count, 999 (0x3E7), so flag and count share one word without
// touching.
constexpr std::uint32_t kFormFeedBit = 0x400;
constexpr int kPrintReportLevel = 5101;
constexpr int kPrintReportWithSearchLevel = 5102;

std::string upper(std::string text) {
  sp::string_upper(text);
  return text;
}

calc::ReportServices& engine() { return calc::report_services(); }

// Step 3 is the one kPrintTotals runs, so ending a report early goes the same way as finishing it.
void end_running_report() {
  if (engine().report_in_progress()) engine().run_report_step(3);
}

bool slot_open(int slot) { return sp::file_slot(slot).handle > 0; }

// Shows the prompt by pushing a level for the command; one that is not available is reported
// instead and nothing is pushed.
void prompt(int command) {
  proc::DataEntryServices& entry = proc::data_entry_services();
  if (!entry.program_command_available(command)) {
    proc::report_command_not_available(command);
    return;
  }
  entry.push_prompt_levels(command, 0);
}

// Six bytes a field, in the order undo_report_record reads them back; the two must change
// together.
std::vector<std::uint8_t> sort_bytes() {
  std::vector<std::uint8_t> bytes;
  for (const SortField& f : report_globals().current.sort)
    bytes.insert(bytes.end(), {f.file, f.field, f.descending, f.upper_case, f.new_page, f.subtotals});
  return bytes;
}

// ---- Printing ----

void run_print_command(const proc::CommandLine& line) {
  ReportGlobals& g = report_globals();
  proc::data_entry_services().release_all_semaphores();
  // These checks come before all four commands, so a missing report, file, port or channel is an
  // error even for a single record or for totals.
  if (g.current_report == 0) return proc::report_procedure_error(kTextNoReportFormat);
  const calc::ReportDestination destination = engine().report_destination();
  if (destination == calc::kDestinationFile && !slot_open(sp::kOutputSlot)) return proc::report_procedure_error(kTextNoPrintFile);
  if (destination == calc::kDestinationPort && !slot_open(sp::kCommSlot)) return proc::report_procedure_error(kTextNoPort);
  if (destination == calc::kDestinationChannel && !calc::exchange_services().current_channel_open())
    return proc::report_procedure_error(kTextUnopenedChannel);
  switch (line.number()) {
    case kPrepareForPrint:
      // The old report is ended before the record is written, and the flag shows whether the new
      // one really started.
      end_running_report();
      proc::record_kind_only(kReversePrepare);
      engine().run_report_step(0);
      calc::set_procedure_flag(engine().report_in_progress());
      return;
    case kPrintRecord:
      if (engine().report_in_progress()) engine().run_report_step(1);
      calc::set_procedure_flag(engine().report_in_progress());
      return;
    case kPrintTotals: {
      const bool running = engine().report_in_progress();
      // Set from the state before step 3: it tells whether there was a report to finish.
      calc::set_procedure_flag(running);
      if (running) engine().run_report_step(3);
      return;
    }
    case kPrintReport: {
      if (!datafile::valid_file_number(datafile::main_file())) return proc::report_procedure_error(kTextNoMainFile);
      bool with_search = false;
      if (line.option(2)) {
        // Uses a search already installed, else tries to set one when there is a current search
        // format. If neither works, the report gets the level without a search.
        with_search = calc::current_search_installed() || (proc::current_search_format() != 0 && calc::set_current_search());
      }
      // No report step runs here; the printing is left to the pushed level.
      proc::push_procedure_level(with_search ? kPrintReportWithSearchLevel : kPrintReportLevel, 0);
      return;
    }
    default:
      return;
  }
}

void transmit_text(const proc::CommandLine& line) {
  const bool to_file = line.number() == kTransmitToPrintFile;
  if (!slot_open(to_file ? sp::kOutputSlot : sp::kCommSlot))
    return proc::report_procedure_error(to_file ? kTextNoPrintFile : kTextNoPort);
  std::string text = calc::expanded_bracket_text(line.text, false);
  if (shell::menu_options().translate_io) platform::ansi_to_oem(text);
  const int result = engine().write_destination_text(to_file ? calc::kDestinationFile : calc::kDestinationPort, text, line.option(1));
  calc::set_procedure_flag(result == 0);
}

// ---- Report settings ----

// A number 0-999 written in full; false for anything else.
bool setting_number(const std::string& text, int& value) {
  // Text such as "", "-1" or "1000" is refused, and value is then left untouched.
  double number = 0;
  int places = 0;
  if (text.empty() || !sp::text_to_number(text, number, places) || places != 0 || number < 0 || number > kLargestSetting)
    return false;
  value = static_cast<int>(number);
  return true;
}

bool setting_measure(const std::string& text, bool centimetres, int& thousandths) {
  // The unit is a shared setting: it is switched only for this one conversion and put back whether
  // the text was good or not. Without the option the text is read in the unit in force.
  const bool unit = sp::measure_in_centimetres();
  if (centimetres) sp::set_measure_in_centimetres(true);
  const bool ok = sp::text_to_measure(text, thousandths);
  sp::set_measure_in_centimetres(unit);
  return ok;
}

void set_lines_per_page(int lines, bool form_feed) {
  TextPageSize& size = report_globals().page_size;
  // Lines take the low 16 bits, the width the high 16. 66 lines with form feed give 0x442; 0 lines
  // get no form feed bit. The width is left as it was.
  std::uint32_t low = static_cast<std::uint32_t>(lines);
  if (form_feed && lines > 0) low |= kFormFeedBit;
  size.word = (size.word & 0xFFFF0000u) | low;
}

void set_page_width(int characters) {
  TextPageSize& size = report_globals().page_size;
  // 80 characters over 66 lines make 0x00500042.
  size.word = (size.word & 0xFFFFu) | (static_cast<std::uint32_t>(characters) << 16);
}

void run_report_setting_command(const proc::CommandLine& line) {
  // A running report is ended first, even when the text then turns out invalid.
  end_running_report();
  ReportSettings& s = report_globals().current;
  const std::string text = proc::load_command_text(line);
  const int number = line.number();
  switch (number) {
    case kSetExportFormat: {
      if (text.empty()) {
        s.print_as_export = 0;
        s.export_format = 0;
        return;
      }
      for (int t = kFirstExportFormatText; t <= kLastExportFormatText; ++t) {
        const std::string name = upper(sp::get_resource_text(t));
        if (name.empty()) break;
        if (name == upper(text)) {
          s.print_as_export = 1;
          s.export_format = static_cast<std::uint8_t>(t - kFirstExportFormatText + 1);
          return;
        }
      }
      return proc::report_procedure_error(kTextInvalidExportFormat);
    }
    case kSetReportMainFile: {
      if (text.empty()) {
        s.main_file = 0;
        return;
      }
      for (int f = 1; f <= datafile::highest_file_number(); ++f) {
        // Names are compared exactly as written, unlike the export formats above, and entries
        // without a format block are passed over.
        if (datafile::file_entry(f).format_block != 0 && datafile::file_entry(f).name == text) {
          s.main_file = static_cast<std::uint16_t>(f);
          return;
        }
      }
      return proc::report_procedure_error(kTextNoValidFileName);
    }
    case kSetLeftMargin: case kSetTopMargin: case kSetBottomMargin: case kSetRecordSpacing: case kSetLabelWidth: {
      int thousandths = 0;
      if (!setting_measure(text, line.option(1), thousandths)) return proc::report_procedure_error(kTextInvalidReportNumber);
      const auto value = static_cast<std::uint16_t>(thousandths);
      if (number == kSetLeftMargin) s.left_margin = value;
      else if (number == kSetTopMargin) s.top_margin = value;
      else if (number == kSetBottomMargin) s.bottom_margin = value;
      else if (number == kSetRecordSpacing) s.record_spacing = value;
      else s.label_width = value;
      return;
    }
    case kSetRepeatFactor: case kSetLabelsAcross: case kSetLinesPerPage: case kSetPageWidth: {
      int value = 0;
      // More than 6 labels across is refused; the other settings here go up to 999.
      if (!setting_number(text, value) || (number == kSetLabelsAcross && value > kMostLabelsAcross))
        return proc::report_procedure_error(kTextInvalidReportNumber);
      if (number == kSetRepeatFactor) {
        s.repeat_factor = static_cast<std::uint16_t>(value);
      } else if (number == kSetLabelsAcross) {
        s.labels_across = static_cast<std::uint8_t>(value);
        // The label layout follows the count: 0 across turns it off.
        s.label_report = value > 0 ? 1 : 0;
      } else if (number == kSetLinesPerPage) {
        set_lines_per_page(value, line.option(1));
      } else {
        set_page_width(value);
      }
      return;
    }
    default:
      return;
  }
}

// ---- Destinations, the report, the printer, the sort fields ----

void run_destination_command(const proc::CommandLine& line) {
  // Ended first, while the old destination is still set, so its last output goes where it began.
  end_running_report();
  // Written for the prompt command as well, so that a choice made there can be taken back.
  proc::record_reversible_state(kReverseDestination, engine().report_destination(), 0);
  switch (line.number()) {
    case kPromptDestination: return prompt(kPromptDestinationCommand);
    case kSendToPrinter: return engine().set_report_destination(calc::kDestinationPrinter);
    case kSendToScreen: return engine().set_report_destination(calc::kDestinationScreen);
    case kSendToFile: return engine().set_report_destination(calc::kDestinationFile);
    case kSendToPort: return engine().set_report_destination(calc::kDestinationPort);
    case kSendToClipboard: return engine().set_report_destination(calc::kDestinationClipboard);
    case kSendToPagePreview: return engine().set_report_destination(calc::kDestinationPagePreview);
    case kSendToChannel: return engine().set_report_destination(calc::kDestinationChannel);
    default: return;
  }
}

void run_select_report_command(const proc::CommandLine& line) {
  end_running_report();
  // The block of the report chosen so far, 0 for none, is kept for undo before the reference is
  // read.
  proc::record_format_name_state(kReportFormatSlot, report_globals().current_report);
  if (line.number() == kPromptReport) return prompt(kPromptReportCommand);
  const proc::FormatReference ref = proc::parse_format_reference(line, appfile::kKindReport, 0);
  if (!ref.ok || ref.first_block == 0) return;
  engine().load_report_settings(ref.first_block);
  shell::menu_options().rebuild_wanted = true;
}

std::string default_printer() {
  std::string device = platform::profile_string("windows", "device", "");
  if (device.find_first_not_of(" \t") == std::string::npos) device = std::string(kDefaultPrinterDevice);
  // With no comma find gives npos, and the limit of 39 characters decides the cut. The profile is
  // read afresh because default_printer_name() holds just what the last lookup found.
  return upper(device.substr(0, std::min(device.find(','), kPrinterNameLimit - 1)));
}

void run_select_printer_command(const proc::CommandLine& line) {
  if (engine().report_in_progress() && engine().report_destination() == calc::kDestinationPrinter) end_running_report();
  // This refers to the stored name itself, so the record must be written before
  // set_chosen_printer_name changes it.
  const std::string& old = chosen_printer_name();
  proc::record_reversible_state(proc::kReversePrinter, 0, 0,
                                {reinterpret_cast<const std::uint8_t*>(old.data()), old.size()});
  std::string name = upper(proc::load_command_text(line).substr(0, kPrinterNameLimit));
  if (name.size() >= kPrinterNameLimit) name.resize(kPrinterNameLimit - 1);
  // A name that names no printer leaves the choice as it was.
  const bool known = printer_known(name);
  if (known) {
    set_chosen_printer_name(name);
    // get_printer_dc keeps an existing context, so without this the next report could still go to
    // the old printer.
    delete_printer_dc();
  }
  calc::set_procedure_flag(known);
}

void run_sort_field_command(const proc::CommandLine& line) {
  std::array<SortField, kSortFieldCount>& sort = report_globals().current.sort;
  // Recorded before the checks below, so a command that ends in an error has a record too; undoing
  // it puts the same fields back.
  const std::vector<std::uint8_t> before = sort_bytes();
  proc::record_reversible_state(kReverseSortFields, 0, 0, before);
  if (line.number() == kClearSortFields) {
    sort = {};
    return;
  }
  int used = 0;
  // Looks from the end for the last field in use; the new one goes behind it. With fields 1 and 3
  // set, it becomes field 4 and the gap at 2 stays.
  for (int n = kSortFieldCount; n >= 1; --n) {
    if (sort[static_cast<std::size_t>(n - 1)].field != 0) {
      used = n;
      break;
    }
  }
  if (used == kSortFieldCount) return proc::report_procedure_error(kTextNineSortFields);
  const proc::NumberParameter p = proc::get_command_number_parameter(line, 1);
  if (p.low <= 0) return;
  SortField& f = sort[static_cast<std::size_t>(used)];
  // Here low is the field and high its file; a file number above 100 is stored as 0.
  f.file = static_cast<std::uint8_t>(p.high > 100 ? 0 : p.high);
  f.field = static_cast<std::uint8_t>(p.low);
  f.descending = line.option(1) ? 1 : 0;
  f.upper_case = line.option(2) ? 1 : 0;
  f.new_page = line.option(4) ? 1 : 0;
  f.subtotals = line.option(3) ? 1 : 0;
}

}  // namespace

// An empty name is known and means the default printer, so choosing it gives up an earlier choice.
// Case does not matter.
bool printer_known(std::string_view name) {
  const std::string wanted = upper(std::string(name));
  if (wanted.empty() || wanted == default_printer()) return true;
  const std::string_view builtin = kDefaultPrinterDevice;
  if (wanted == upper(std::string(builtin.substr(0, builtin.find(','))))) return true;
  for (const std::string& key : platform::profile_keys("devices")) {
    if (key.size() >= 255) break;
    if (upper(key) == wanted) return true;
  }
  return false;
}

void run_report_command(std::span<const std::uint8_t> command_line) {
  const std::optional<proc::CommandLine> read = proc::read_command_line(command_line);
  // A line that cannot be read is passed over silently, as is a number with no case below.
  if (!read) return;
  const proc::CommandLine& line = *read;
  switch (line.number()) {
    case kPrepareForPrint: case kPrintRecord: case kPrintTotals: case kPrintReport:
      return run_print_command(line);
    case kTransmitToPrintFile: case kTransmitToPort:
      return transmit_text(line);
    case kSetExportFormat: case kSetLeftMargin: case kSetTopMargin: case kSetBottomMargin: case kSetRepeatFactor:
    case kSetRecordSpacing: case kSetLabelsAcross: case kSetLabelWidth: case kSetReportMainFile: case kSetLinesPerPage:
    case kSetPageWidth:
      return run_report_setting_command(line);
    case kPromptDestination: case kSendToFile: case kSendToPort: case kSendToPagePreview: case kSendToChannel:
    case kSendToPrinter: case kSendToScreen: case kSendToClipboard:
      return run_destination_command(line);
    case kSetReportName: case kPromptReport:
      return run_select_report_command(line);
    case kSelectPrinter:
      return run_select_printer_command(line);
    case kSetSortField: case kClearSortFields:
      return run_sort_field_command(line);
    default:
      return;
  }
}

// True means the record belongs to this code, even when there was nothing to put back; false
// leaves it to the caller.
bool undo_report_record(const proc::ReversalRecord& r) {
  switch (r.kind) {
    case kReverseDestination:
      end_running_report();
      engine().set_report_destination(r.value_a);
      return true;
    case kReversePrepare:
      end_running_report();
      return true;
    case proc::kReversePrinter:
      set_chosen_printer_name(std::string(r.data.begin(), r.data.end()));
      delete_printer_dc();
      return true;
    case kReverseSortFields: {
      // A record of another length does not match the sort fields and changes nothing.
      if (r.data.size() != kSortFieldCount * 6) return true;
      auto& sort = report_globals().current.sort;
      for (std::size_t n = 0; n < sort.size(); ++n) {
        const std::uint8_t* b = r.data.data() + 6 * n;
        sort[n] = SortField{b[0], b[1], b[2], b[3], b[4], b[5]};
      }
      return true;
    }
    case proc::kReverseFormatName:
      if (r.value_a != kReportFormatSlot) return false;
      end_running_report();
      // Block 0 means no report was chosen when the record was written.
      if (r.value_b == 0) report_globals().current_report = 0;
      else engine().load_report_settings(static_cast<std::uint16_t>(r.value_b));
      return true;
    default:
      return false;
  }
}

}  // namespace z5::reports
