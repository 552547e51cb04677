#include "program/unbuilt_engines.h"

#include <algorithm>

namespace z5::program {

namespace {
// What begin_import, next_import_record and the others answer when there is nothing to read.
constexpr int kNoData = 2;
}  // namespace

// ---- No report engine ----

// No report is current, so there is no step to run and no Print report level to print.
void NoReportEngine::run_report_step(int) {}
void NoReportEngine::print_report(int) {}
// Nothing is written, and nothing failed.
int NoReportEngine::write_destination_text(int, std::string_view, bool) { return 0; }
void NoReportEngine::set_report_destination(int) {}
void NoReportEngine::close_report_destination() {}
void NoReportEngine::cancel_report() {}
void NoReportEngine::delete_printer_dc() {}
void NoReportEngine::load_report_settings(std::uint16_t) {}
// None of the report dialogs or windows can be open.
void NoReportEngine::report_destination_dialog_event(int, const calc::EventArgs&) {}
calc::MessageParam NoReportEngine::report_parameters_dialog_event(int, const calc::EventArgs&) { return 0; }
calc::MessageParam NoReportEngine::sort_fields_dialog_event(int, const calc::EventArgs&) { return 0; }
void NoReportEngine::report_window_event(int, const calc::EventArgs&) {}
calc::ReportDestination NoReportEngine::report_destination() const { return calc::kDestinationPrinter; }
bool NoReportEngine::report_in_progress() const { return false; }
std::uint16_t NoReportEngine::report_page_number() const { return 0; }
std::uint32_t NoReportEngine::report_record_count() const { return record_count_; }
void NoReportEngine::set_report_record_count(std::uint32_t count) { record_count_ = count; }

// ---- No data exchange ----

void NoDataExchange::register_transfer_clipboard_formats() {}
void NoDataExchange::reset_all_channels() {}
void NoDataExchange::unload_all_external_routines() {}
void NoDataExchange::close_all_remote_channels() {}
void NoDataExchange::free_all_transfer_buffers() {}
// No external routine can be loaded, so none is ever called or running.
void NoDataExchange::create_external_routine_table() {}
bool NoDataExchange::load_event_handler(int, std::string_view) { return false; }
bool NoDataExchange::call_external_routine(std::string_view) { return false; }
void NoDataExchange::end_external_routine(std::string_view) {}
void NoDataExchange::free_unused_external_routines() {}
// No channel is open: its commands and options go nowhere and nothing is queued.
void NoDataExchange::run_channel_command(std::span<const std::uint8_t>) {}
void NoDataExchange::set_channel_option(int, std::int32_t, std::int32_t, std::span<const std::uint8_t>) {}
void NoDataExchange::send_pending_advises() {}
void NoDataExchange::close_idle_channels() {}
calc::WindowHandle NoDataExchange::take_queued_channel_item() { return 0; }
const std::string& NoDataExchange::channel_event_item_name() const { return item_name_; }
void NoDataExchange::set_channel_event_item_name(std::string_view name) { item_name_.assign(name.substr(0, 15)); }
// No import source can be opened: every import is refused before its first record.
bool NoDataExchange::check_import_source(int, int) { return false; }
int NoDataExchange::begin_import(int, int, int& field_count) {
  field_count = 0;
  return kNoData;
}
int NoDataExchange::next_import_record(int) { return kNoData; }
int NoDataExchange::import_field_value(int, int, int& value_type) {
  value_type = 0;
  return kNoData;
}
int NoDataExchange::read_from_format_buffer(int, int) { return kNoData; }
void NoDataExchange::close_import(int) {}
int NoDataExchange::send_remote_command(std::span<const std::uint8_t>) { return 0; }
// No remote channel has a record to give.
void NoDataExchange::set_channel_record_buffer(std::span<std::uint8_t, 1038> block) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
}
bool NoDataExchange::set_port_parameters(std::string_view) { return false; }

}  // namespace z5::program
