// The report engine and the data exchange as this edition has them: not built yet. What the
// languages ask of them gets the answers of a program without either: no report runs or
// prints, no destination is open, no channel, external routine or import
// exists, and every request for one is refused or has no effect. The two counters the
// procedures may set and read back (#R and #EN) keep what they are given.
//
// The real engines replace these in the wiring when they are built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exchange/formats/transfer.h"
#include "lang/calc/services.h"

namespace z5::program {

class NoReportEngine final : public calc::ReportServices {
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

 private:
  std::uint32_t record_count_ = 0;
};

class NoDataExchange final : public calc::ExchangeServices {
 public:
  void register_transfer_clipboard_formats() override;
  void reset_all_channels() override;
  void unload_all_external_routines() override;
  void close_all_remote_channels() override;
  void free_all_transfer_buffers() override;
  void create_external_routine_table() override;
  bool load_event_handler(int operation, std::string_view routine_name) override;
  bool call_external_routine(std::string_view routine_name) override;
  void end_external_routine(std::string_view routine_name) override;
  void free_unused_external_routines() override;
  void run_channel_command(std::span<const std::uint8_t> command_line) override;
  void set_channel_option(int kind, std::int32_t value_a, std::int32_t value_b,
                          std::span<const std::uint8_t> data) override;
  void send_pending_advises() override;
  void close_idle_channels() override;
  calc::WindowHandle take_queued_channel_item() override;
  const std::string& channel_event_item_name() const override;
  void set_channel_event_item_name(std::string_view name) override;
  bool check_import_source(int format, int source) override;
  int begin_import(int source, int format, int& field_count) override;
  int next_import_record(int source) override;
  int import_field_value(int source, int field_index, int& value_type) override;
  int read_from_format_buffer(int source, int options) override;
  void close_import(int source) override;
  int send_remote_command(std::span<const std::uint8_t> command_line) override;
  void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) override;
  bool set_port_parameters(std::string_view text) override;

 private:
  std::string item_name_;
};

// The serial port and the DDE conversations, not built yet: no port is open, a port write
// fails with its message, no poke is taken, and a channel import ends at once (as though
// interrupted).
class NoTransferLinks final : public exchange::TransferLinks {
 public:
  int port_input_count() override { return -1; }
  int port_read(std::span<std::uint8_t>) override { return -1; }
  int port_write(std::span<const std::uint8_t>) override { return exchange::kMessagePortWrite; }
  bool poke_channel_block(std::vector<std::uint8_t>, platform::ClipboardFormat) override { return false; }
  bool wait_for_channel_data() override { return true; }
  bool interrupted() override { return true; }
};

}  // namespace z5::program
