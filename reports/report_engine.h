// The report engine as the languages and the shell reach it (calc::ReportServices):
// destinations, the current report's settings, the report run and the Print report command,
// the page buffer's text writer, the printer contexts and the report window. The destination
// and parameter dialogs are not built yet: they say "not available" through the
// procedure-error path instead of doing nothing.
#pragma once

#include "lang/calc/services.h"

namespace z5::reports {

class ReportEngine final : public calc::ReportServices {
 public:
  void run_report_step(int step) override;
  void print_report(int level_number) override;
  int write_destination_text(int destination, std::string_view text, bool line_end) override;
  void set_report_destination(int destination) override;
  void close_report_destination() override;
  void cancel_report() override;
  void delete_printer_dc() override;
  void load_report_settings(std::uint16_t first_block) override;
  void report_destination_dialog_event(int window_number, const calc::EventArgs& event) override;
  calc::MessageParam report_parameters_dialog_event(int window_number, const calc::EventArgs& event) override;
  calc::MessageParam sort_fields_dialog_event(int window_number, const calc::EventArgs& event) override;
  void report_window_event(int window_number, const calc::EventArgs& event) override;
  calc::ReportDestination report_destination() const override;
  bool report_in_progress() const override;
  std::uint16_t report_page_number() const override;
  std::uint32_t report_record_count() const override;
  void set_report_record_count(std::uint32_t count) override;
  void run_report_command(std::span<const std::uint8_t> command_line) override;
};

}  // namespace z5::reports
