// The data exchange as this edition has it: not built yet. What the languages ask of it gets
// the answers of a program without one: no channel, external routine or import exists, and
// every request for one is refused or has no effect. The counter the procedures may set and
// read back (#EN) keeps what it is given.
//
// The real engine replaces this in the wiring when it is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exchange/formats/transfer.h"
#include "lang/calc/services.h"

namespace z5::program {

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
  bool current_channel_open() override;
  bool serve_channel_import() override;
  bool check_import_source(int format, int source) override;
  int begin_import(int source, int format, int& field_count) override;
  int next_import_record(int source) override;
  int import_field_value(int source, int field_index, int& value_type) override;
  int read_from_format_buffer(int source, int options) override;
  void close_import(int source) override;
  int send_remote_command(std::span<const std::uint8_t> command_line) override;
  void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) override;
  bool set_port_parameters(std::string_view text) override;
  void set_port_output_translation(bool on) override;

 private:
  std::string item_name_;
};

// The serial port and the DDE channel under the transfer streams: exported records are poked
// on the current channel, and a channel import waits on the program's own server.
class NoTransferLinks final : public exchange::TransferLinks {
 public:
  int port_input_count() override;
  int port_read(std::span<std::uint8_t> buffer) override;
  int port_write(std::span<const std::uint8_t> bytes) override;
  bool poke_channel_block(std::vector<std::uint8_t> block, platform::ClipboardFormat format) override;
  bool wait_for_channel_data() override;
  bool interrupted() override;
};

}  // namespace z5::program
