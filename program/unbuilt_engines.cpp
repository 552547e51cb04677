#include "program/unbuilt_engines.h"

#include <algorithm>

#include "core/support/upcalls.h"
#include "exchange/dde/channels.h"
#include "exchange/dde/program_host.h"
#include "exchange/external/remote_channel.h"
#include "exchange/external/routines.h"
#include "exchange/ports/ports.h"

namespace z5::program {

namespace {
// What begin_import, next_import_record and the others answer when there is nothing to read.
constexpr int kNoData = 2;
}  // namespace

// ---- No data exchange ----

void NoDataExchange::register_transfer_clipboard_formats() {}
// Every conversation is asked to end; each ends when answered or timed out.
void NoDataExchange::reset_all_channels() { exchange::dde::reset_all_channels(); }
void NoDataExchange::unload_all_external_routines() { exchange::unload_all_external_routines(); }
void NoDataExchange::close_all_remote_channels() { exchange::close_all_remote_channels(); }
void NoDataExchange::free_all_transfer_buffers() {}
// External routines: load (0), call (1) and unload (2) a routine; install and remove the
// event handler.
void NoDataExchange::create_external_routine_table() { static_cast<void>(exchange::create_external_routine_table()); }
bool NoDataExchange::load_event_handler(int operation, std::string_view routine_name) {
  return exchange::send_routine_message(operation, routine_name);
}
bool NoDataExchange::call_external_routine(std::string_view routine_name) {
  return exchange::install_event_handler(routine_name);
}
void NoDataExchange::end_external_routine(std::string_view routine_name) { exchange::remove_event_handler(routine_name); }
void NoDataExchange::free_unused_external_routines() { exchange::free_unused_external_routines(); }
void NoDataExchange::run_channel_command(std::span<const std::uint8_t> command_line) {
  exchange::dde::run_channel_command(command_line);
}
void NoDataExchange::set_channel_option(int kind, std::int32_t value_a, std::int32_t value_b,
                                        std::span<const std::uint8_t> data) {
  exchange::dde::set_channel_option(kind, value_a, value_b, data);
}
void NoDataExchange::send_pending_advises() { exchange::dde::program_server().send_pending_advises(); }
void NoDataExchange::close_idle_channels() { exchange::dde::close_idle_channels(); }
calc::WindowHandle NoDataExchange::take_queued_channel_item() { return 0; }
const std::string& NoDataExchange::channel_event_item_name() const { return item_name_; }
bool NoDataExchange::current_channel_open() { return exchange::dde::current_channel_open(); }
bool NoDataExchange::serve_channel_import() { return exchange::dde::serve_channel_import(); }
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
int NoDataExchange::send_remote_command(std::span<const std::uint8_t> command_line) {
  return exchange::send_remote_command(command_line);
}
void NoDataExchange::set_channel_record_buffer(std::span<std::uint8_t, 1038> block) { exchange::get_channel_info(block); }
bool NoDataExchange::set_port_parameters(std::string_view text) { return exchange::set_port_parameters(text); }
void NoDataExchange::set_port_output_translation(bool on) { exchange::set_port_output_translation(on); }

// ---- The serial port's end of the transfer streams ----

int NoTransferLinks::port_input_count() { return exchange::port_input_count(); }
int NoTransferLinks::port_read(std::span<std::uint8_t> buffer) { return exchange::port_read(buffer); }
int NoTransferLinks::port_write(std::span<const std::uint8_t> bytes) { return exchange::port_write(bytes); }
// The block goes without its 4-byte header; a registered format crosses by its name.
bool NoTransferLinks::poke_channel_block(std::vector<std::uint8_t> block, platform::ClipboardFormat format) {
  if (block.size() < 4) return false;
  block.erase(block.begin(), block.begin() + 4);
  const std::string name = format >= platform::CF_REGISTEREDFIRST ? platform::get_clipboard_format_name(format) : std::string();
  return exchange::dde::poke_on_current_channel(std::move(block), format, name);
}
bool NoTransferLinks::wait_for_channel_data() { return exchange::dde::wait_for_channel_import(); }
// Polled while the port has nothing to read: only the user ends the wait.
bool NoTransferLinks::interrupted() { return support::interruption_requested(); }

}  // namespace z5::program
