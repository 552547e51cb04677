/*
 * Adapts the calc::ReportServices interface to the report code. Report runs, destinations,
 * settings, the window and the procedure commands pass straight to free functions in z5::reports,
 * and the small status queries read report_globals() directly. The class holds no state of its
 * own, so what one call changes in the globals is seen by the next. The `reports::` prefix on the
 * forwarded calls is required: inside a member, the bare name would find the member itself and
 * recurse without end.
 */
#include "reports/report_engine.h"

#include "lang/proc/procedure_errors.h"
#include "platform/ui/window.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "reports/report_commands.h"
#include "reports/report_run.h"
#include "reports/screen_report.h"

namespace z5::reports {

void ReportEngine::run_report_step(int step) { reports::run_report_step(step); }
void ReportEngine::print_report(int level_number) { reports::print_report(level_number); }

int ReportEngine::write_destination_text(int destination, std::string_view text, bool line_end) {
  return reports::write_destination_text(destination, text, line_end);
}

void ReportEngine::set_report_destination(int destination) { reports::set_report_destination(destination); }
void ReportEngine::close_report_destination() { reports::close_report_destination(); }
void ReportEngine::cancel_report() { reports::cancel_report(); }
void ReportEngine::delete_printer_dc() { reports::delete_printer_dc(); }
void ReportEngine::load_report_settings(std::uint16_t first_block) { reports::load_report_settings(first_block); }

void ReportEngine::report_destination_dialog_event(int, const calc::EventArgs& event) {
  if (event.kind == 0) proc::report_not_available("Set report destination");
}
calc::MessageParam ReportEngine::report_parameters_dialog_event(int, const calc::EventArgs& event) {
  if (event.kind == 0) proc::report_not_available("Report parameters");
  return 0;
}
calc::MessageParam ReportEngine::sort_fields_dialog_event(int, const calc::EventArgs& event) {
  if (event.kind == 0) proc::report_not_available("Sort fields");
  return 0;
}

// Repacks the calc event as the shell's record before passing it on. The message and w_param are
// narrowed to 16 bits, so higher bits don't reach the window code.
void ReportEngine::report_window_event(int window_number, const calc::EventArgs& event) {
  shell::EventRecord record;
  record.message = static_cast<std::uint16_t>(event.message);
  record.wparam = static_cast<std::uint16_t>(event.w_param);
  record.set_lparam(static_cast<platform::LParam>(event.l_param));
  reports::report_window_event(window_number, static_cast<shell::EventKind>(event.kind), record);
}

calc::ReportDestination ReportEngine::report_destination() const {
  // Stored as the screen with its flag, the preview is told apart to those who ask.
  const ReportGlobals& g = report_globals();
  return g.preview ? calc::kDestinationPagePreview : g.destination;
}
bool ReportEngine::report_in_progress() const { return report_globals().in_progress; }
std::uint16_t ReportEngine::report_page_number() const { return report_globals().page_number; }
std::uint32_t ReportEngine::report_record_count() const { return report_globals().record_count; }
// The count is more than a display value: print_report_record treats 0 as "no record yet", so
// setting 0 makes the next record start without subtotal breaks.
void ReportEngine::set_report_record_count(std::uint32_t count) { report_globals().record_count = count; }

void ReportEngine::run_report_command(std::span<const std::uint8_t> command_line) {
  reports::run_report_command(command_line);
}

}  // namespace z5::reports
