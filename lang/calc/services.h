// What the languages and the shell call of the report engine and of the data exchange:
// interfaces only, each behind its slot (core/support/services.h). The program's wiring
// installs what answers them; a call before that throws ServiceMissing.
//
// Window handles are the platform's numbers (platform/os/window_handle.h, free of the window
// system); message parameters and event records are passed as opaque integers, and the shell
// gives them their meaning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/support/services.h"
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
  virtual void run_report_step(int step) = 0;
  // A Print report level (5100-5999).
  virtual void print_report(int level_number) = 0;
  // 0 or a message number (1036 file, 1047 port, 1045 clipboard memory).
  virtual int write_destination_text(int destination, std::string_view text, bool line_end) = 0;
  virtual void set_report_destination(int destination) = 0;
  virtual void close_report_destination() = 0;
  virtual void cancel_report() = 0;
  virtual void delete_printer_dc() = 0;
  virtual void load_report_settings(std::uint16_t first_block) = 0;
  virtual void report_destination_dialog_event(int window_number, const EventArgs& event) = 0;
  virtual MessageParam report_parameters_dialog_event(int window_number, const EventArgs& event) = 0;
  virtual MessageParam sort_fields_dialog_event(int window_number, const EventArgs& event) = 0;
  virtual void report_window_event(int window_number, const EventArgs& event) = 0;

  virtual ReportDestination report_destination() const = 0;
  virtual bool report_in_progress() const = 0;
  // The current page of the running report or printed listing (#P).
  virtual std::uint16_t report_page_number() const = 0;
  // The records of the running report (#R, which may also set it).
  virtual std::uint32_t report_record_count() const = 0;
  virtual void set_report_record_count(std::uint32_t count) = 0;
  // A procedure command of the report's (a print, report-setting, destination, report,
  // printer or sort-field command): the stored form of its line (command word, parameter,
  // text length, text).
  virtual void run_report_command(std::span<const std::uint8_t> command_line) = 0;
};

// ---- Data exchange and program links ----

class ExchangeServices {
 public:
  virtual ~ExchangeServices() = default;

  // Start-up and closing.
  virtual void register_transfer_clipboard_formats() = 0;
  virtual void reset_all_channels() = 0;
  virtual void unload_all_external_routines() = 0;
  virtual void close_all_remote_channels() = 0;
  virtual void free_all_transfer_buffers() = 0;

  // External routines.
  virtual void create_external_routine_table() = 0;
  virtual bool load_event_handler(int operation, std::string_view routine_name) = 0;
  virtual bool call_external_routine(std::string_view routine_name) = 0;
  virtual void end_external_routine(std::string_view routine_name) = 0;
  virtual void free_unused_external_routines() = 0;

  // DDE channels and the server.
  virtual void run_channel_command(std::span<const std::uint8_t> command_line) = 0;
  virtual void set_channel_option(int kind, std::int32_t value_a, std::int32_t value_b,
                                  std::span<const std::uint8_t> data) = 0;
  virtual void send_pending_advises() = 0;
  virtual void close_idle_channels() = 0;
  virtual WindowHandle take_queued_channel_item() = 0;
  // The item name of the channel item a DDE channel event is handling (#EN): upper case, at
  // most 15 characters.
  virtual const std::string& channel_event_item_name() const = 0;
  virtual void set_channel_event_item_name(std::string_view name) = 0;
  // Whether the current channel number names an open conversation (exports go there).
  virtual bool current_channel_open() = 0;
  // Makes the program's own server ready to take an import from its client; false when the
  // server is switched off.
  virtual bool serve_channel_import() = 0;

  // Import and export.
  virtual bool check_import_source(int format, int source) = 0;
  // 0 prepared, 1 or 2 not (message numbers of 3 and more are shown and count as 2).
  virtual int begin_import(int source, int format, int& field_count) = 0;
  virtual int next_import_record(int source) = 0;
  // 0 a value was read into the WorkingValue, 1 the record has ended, 2 the data have ended.
  virtual int import_field_value(int source, int field_index, int& value_type) = 0;
  virtual int read_from_format_buffer(int source, int options) = 0;
  virtual void close_import(int source) = 0;

  // Remote channel and ports.
  virtual int send_remote_command(std::span<const std::uint8_t> command_line) = 0;
  virtual void set_channel_record_buffer(std::span<std::uint8_t, 1038> block) = 0;
  virtual bool set_port_parameters(std::string_view text) = 0;
  // Whether text the procedures send to the port goes through the print map (option 1 of Set
  // port parameters, the port dialog's "Output Translation").
  virtual void set_port_output_translation(bool on) = 0;
};

extern support::ServiceSlot<ReportServices> report_services;
extern support::ServiceSlot<ExchangeServices> exchange_services;

}  // namespace z5::calc
