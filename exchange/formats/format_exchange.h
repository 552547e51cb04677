// The exchange as the languages reach it (calc::ExchangeServices): the import steps and the
// transfer buffers go to the driver here; what is built elsewhere (channels, external
// routines, the remote channel, ports) goes to `rest`, the program's
// own answer for those.
#pragma once

#include "lang/calc/services.h"

namespace z5::exchange {

class FormatExchange final : public calc::ExchangeServices {
 public:
  explicit FormatExchange(calc::ExchangeServices& rest) : rest_(rest) {}

  void register_transfer_clipboard_formats() override;
  void reset_all_channels() override { rest_.reset_all_channels(); }
  void unload_all_external_routines() override { rest_.unload_all_external_routines(); }
  void close_all_remote_channels() override { rest_.close_all_remote_channels(); }
  void free_all_transfer_buffers() override;

  void create_external_routine_table() override { rest_.create_external_routine_table(); }
  bool load_event_handler(int operation, std::string_view routine_name) override {
    return rest_.load_event_handler(operation, routine_name);
  }
  bool call_external_routine(std::string_view routine_name) override { return rest_.call_external_routine(routine_name); }
  void end_external_routine(std::string_view routine_name) override { rest_.end_external_routine(routine_name); }
  void free_unused_external_routines() override { rest_.free_unused_external_routines(); }

  void run_channel_command(std::span<const std::uint8_t> command_line) override { rest_.run_channel_command(command_line); }
  void set_channel_option(int kind, std::int32_t value_a, std::int32_t value_b,
                          std::span<const std::uint8_t> data) override {
    rest_.set_channel_option(kind, value_a, value_b, data);
  }
  void send_pending_advises() override { rest_.send_pending_advises(); }
  void close_idle_channels() override { rest_.close_idle_channels(); }
  calc::WindowHandle take_queued_channel_item() override { return rest_.take_queued_channel_item(); }
  const std::string& channel_event_item_name() const override { return rest_.channel_event_item_name(); }
  void set_channel_event_item_name(std::string_view name) override { rest_.set_channel_event_item_name(name); }
  bool current_channel_open() override { return rest_.current_channel_open(); }
  bool serve_channel_import() override { return rest_.serve_channel_import(); }

  bool check_import_source(int format, int source) override;
  int begin_import(int source, int format, int& field_count) override;
  int next_import_record(int source) override;
  int import_field_value(int source, int field_index, int& value_type) override;
  // Options: bit 0 a single byte is read, bit 1 the bytes are read again next time, bit 3 the
  // read does not wait for bytes still to come.
  int read_from_format_buffer(int source, int options) override;
  void close_import(int source) override;

  int send_remote_command(std::span<const std::uint8_t> command_line) override {
    return rest_.send_remote_command(command_line);
  }
  void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) override { rest_.set_channel_record_buffer(block); }
  bool set_port_parameters(std::string_view text) override { return rest_.set_port_parameters(text); }
  void set_port_output_translation(bool on) override { rest_.set_port_output_translation(on); }

 private:
  calc::ExchangeServices& rest_;
};

}  // namespace z5::exchange
