// The page buffer of the running report and the devices behind it.
//
// Everything a report lays out goes first onto up to 40 pending pages (PageSlots) as items
// with device-unit positions; finished pages go to the printer (a PDF page), to the print
// file, the port or the clipboard text as fixed-pitch lines, or to the screen report's files.
//
// Calls that may empty the message queue (the interruption test, the port's wait, the report
// window's pump) run inside a ReportBusy scope: closing the report window meanwhile cancels
// the report and closes its device, but the ReportState is freed only when the outermost
// scope ends, and every loop here stops on the cancelled flag before it touches the state
// again.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gfx/gdi.h"
#include "reports/report_records.h"

namespace z5::reports {

class ReportBusy {
 public:
  ReportBusy();
  ~ReportBusy();
  ReportBusy(const ReportBusy&) = delete;
  ReportBusy& operator=(const ReportBusy&) = delete;
};

// The state of the running report, or null when none (or when its destination is closed).
ReportState* report_state();
// A fresh, zero-filled state (the start of a report or listing).
ReportState& create_report_state();

// ---- Units ----
int vertical_device_units(int thousandths);
int horizontal_device_units(int thousandths);
int point_device_units(int points);
// The screen's measures: one inch is six cell heights vertically.
int screen_cell_height();
int screen_ppi_x();

// ---- Fonts ----
void select_report_font(platform::DcHandle dc, std::uint16_t style, int emphasis);
int report_line_height(std::uint16_t style);
int report_text_width(platform::DcHandle dc, std::uint16_t style, int emphasis, std::string_view text);
// The height of the report font selected last (0 when none).
int report_font_height();
// Forgets the preview's measured line heights (a new report window).
void clear_preview_line_heights();

void advance_vertical_position(int delta);

// ---- The printer job ----
bool start_printer_job(bool set_geometry);
// False when the document could not be finished (the PDF is not there).
bool end_printer_job();
void cancel_report();

// ---- Pages ----
// Adds an item to the current page. False when the page lies past the pending pages the
// buffer holds: the report is then told so and stopped, nothing is dropped silently.
bool add_page_item(int kind, int y_offset, int x, int w1, int w2, int order, std::string_view data);
void new_report_page();
void emit_report_page();
// False when the page could not be printed (the report is cancelled then).
bool print_page_to_printer(const PageSlot& slot, bool rescale);
// False when a line could not be written (the report is cancelled then).
bool write_text_page(int slot_index);

// 0, a message number, or -1 when the user interrupted a wait of the port.
int write_destination_text(int destination, std::string_view text, bool line_end);

// The port's device: the serial port's module hands over the descriptor of the device it
// opened for the port (-1: none); without one, a file opened in the port's slot takes the text.
void set_port_descriptor(int fd);
int port_descriptor();

// Ends output and frees the state. False when the output did not reach its place: the
// clipboard not updated or left busy, the print file not committed, the printer's document
// not finished.
bool close_report_destination();

// The text given to the clipboard or written so far to the clipboard text (tests).
std::string_view clipboard_text_for_test();

}  // namespace z5::reports
