// What the languages and the shell call of the report engine and of the data exchange:
// interfaces only. The report engine and the exchange code implement them and install their
// implementation; until then the stand-ins here answer neutrally (nothing running, nothing
// open, every operation refused or without effect).
//
// Window handles are the platform's numbers (platform/os/window_handle.h, free of the window
// system); message parameters and event records are passed as opaque integers, and the shell
// gives them their meaning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/window_handle.h"

namespace z5::calc {

using WindowHandle = platform::WindowHandle;
using MessageParam = std::intptr_t;
// An event kind and record as the central dispatcher passes them to every handler.
struct EventArgs {
  int kind = 0;
  int message = 0;
  MessageParam w_param = 0;
  MessageParam l_param = 0;
  std::uint32_t argument = 0;
};

// ---- Reports and printing ----

enum ReportDestination : std::uint16_t {
  kDestinationPrinter = 0,
  kDestinationScreen = 1,
  kDestinationFile = 2,
  kDestinationPort = 3,
  kDestinationClipboard = 4,
  kDestinationPagePreview = 5,
  kDestinationChannel = 6,
};

class ReportServices {
 public:
  virtual ~ReportServices() = default;

  // Step 0 begins the current report, 1 outputs the main file's current record, 3 ends it.
  virtual void run_report_step(int /*step*/) {}
  // A Print report level (5100-5999).
  virtual void print_report(int /*level_number*/) {}
  // 0 or a message number (1036 file, 1047 port, 1045 clipboard memory).
  virtual int write_destination_text(int /*destination*/, std::string_view /*text*/, bool /*line_end*/) { return 0; }
  virtual void set_report_destination(int /*destination*/) {}
  virtual void close_report_destination() {}
  virtual void cancel_report() {}
  virtual void delete_printer_dc() {}
  virtual void load_report_settings(std::uint16_t /*first_block*/) {}
  virtual void report_destination_dialog_event(int /*window_number*/, const EventArgs& /*event*/) {}
  virtual MessageParam report_parameters_dialog_event(int /*window_number*/, const EventArgs& /*event*/) { return 0; }
  virtual MessageParam sort_fields_dialog_event(int /*window_number*/, const EventArgs& /*event*/) { return 0; }
  virtual void report_window_event(int /*window_number*/, const EventArgs& /*event*/) {}

  virtual ReportDestination report_destination() const { return kDestinationPrinter; }
  virtual bool report_in_progress() const { return false; }
  // The current page of the running report or printed listing (#P).
  virtual std::uint16_t report_page_number() const { return 0; }
  // The records of the running report (#R, which may also set it).
  virtual std::uint32_t report_record_count() const { return record_count_; }
  virtual void set_report_record_count(std::uint32_t count) { record_count_ = count; }

 private:
  std::uint32_t record_count_ = 0;
};

// ---- Data exchange and program links ----

class ExchangeServices {
 public:
  virtual ~ExchangeServices() = default;

  // Start-up and closing.
  virtual void register_transfer_clipboard_formats() {}
  virtual void reset_all_channels() {}
  virtual void unload_all_external_routines() {}
  virtual void close_all_remote_channels() {}
  virtual void free_all_transfer_buffers() {}

  // External routines.
  virtual void create_external_routine_table() {}
  virtual bool load_event_handler(int /*operation*/, std::string_view /*routine_name*/) { return false; }
  virtual bool call_external_routine(std::string_view /*routine_name*/) { return false; }
  virtual void end_external_routine(std::string_view /*routine_name*/) {}
  virtual void free_unused_external_routines() {}

  // DDE channels and the server.
  virtual void run_channel_command(std::span<const std::uint8_t> /*command_line*/) {}
  virtual void set_channel_option(int /*kind*/, std::int32_t /*value_a*/, std::int32_t /*value_b*/,
                                  std::span<const std::uint8_t> /*data*/) {}
  virtual void send_pending_advises() {}
  virtual void close_idle_channels() {}
  virtual WindowHandle take_queued_channel_item() { return 0; }
  // The item name of the channel item a DDE channel event is handling (#EN): upper case, at
  // most 15 characters.
  virtual const std::string& channel_event_item_name() const { return item_name_; }
  virtual void set_channel_event_item_name(std::string_view name) { item_name_.assign(name.substr(0, 15)); }

  // Import and export.
  virtual bool check_import_source(int /*format*/, int /*source*/) { return false; }
  // 0 prepared, 1 or 2 not (message numbers of 3 and more are shown and count as 2).
  virtual int begin_import(int /*source*/, int /*format*/, int& field_count) {
    field_count = 0;
    return 2;
  }
  virtual int next_import_record(int /*source*/) { return 2; }
  // 0 a value was read into the WorkingValue, 1 the record has ended, 2 the data have ended.
  virtual int import_field_value(int /*source*/, int /*field_index*/, int& value_type) {
    value_type = 0;
    return 2;
  }
  virtual int read_from_format_buffer(int /*source*/, int /*options*/) { return 2; }
  virtual void close_import(int /*source*/) {}

  // Remote channel and ports.
  virtual int send_remote_command(std::span<const std::uint8_t> /*command_line*/) { return 0; }
  virtual void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) {
    for (auto& b : block) b = 0;
  }
  virtual bool set_port_parameters(std::string_view /*text*/) { return false; }

  // Clipboard stream: operations 0-2 or an item tag.
  virtual void write_clipboard_stream(int /*operation_or_tag*/, std::span<const std::uint8_t> /*data*/, int /*flag*/) {}
  virtual int read_clipboard_stream(int /*operation_or_tag*/, std::span<const std::uint8_t>& item) {
    item = {};
    return 0;
  }

 private:
  std::string item_name_;
};

// ---- Installing the implementations ----

namespace detail {
inline ReportServices& report_stand_in() {
  static ReportServices stand_in;
  return stand_in;
}
inline ExchangeServices& exchange_stand_in() {
  static ExchangeServices stand_in;
  return stand_in;
}
inline ReportServices* installed_report = nullptr;
inline ExchangeServices* installed_exchange = nullptr;
}  // namespace detail

// The implementation in force (the stand-in until one is installed).
inline ReportServices& report_services() {
  return detail::installed_report ? *detail::installed_report : detail::report_stand_in();
}
inline ExchangeServices& exchange_services() {
  return detail::installed_exchange ? *detail::installed_exchange : detail::exchange_stand_in();
}
// Null puts the stand-in back. The caller keeps the object alive while installed.
inline void install_report_services(ReportServices* services) { detail::installed_report = services; }
inline void install_exchange_services(ExchangeServices* services) { detail::installed_exchange = services; }
// The stand-ins forget what they were told (tests).
inline void reset_service_stand_ins() {
  detail::report_stand_in() = ReportServices{};
  detail::exchange_stand_in() = ExchangeServices{};
}

}  // namespace z5::calc
