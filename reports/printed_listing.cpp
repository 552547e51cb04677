/*
 * Prints a plain list as a run of pages through the report's page buffer. begin_printed_list must
 * come first: it checks the destination, makes the ReportState and stores the title and column
 * heading there. print_list_line then adds one line at a time and starts a page with its heading
 * when needed, and end_printed_list pushes out the last page. Both later calls look the state up
 * again, because a step may have released it; once it is gone or the list is cancelled, no further
 * lines are printed.
 */
#include "reports/printed_listing.h"

#include <algorithm>
#include <string>

#include "core/appfile/directory.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"

namespace z5::reports {

namespace {

constexpr int kPageText = 713;  // "PAGE $"
constexpr int kHeadingColumn = 78;
constexpr std::size_t kAsAtLength = 40;

bool text_destination() {
  const Destination d = report_globals().destination;
  return d == calc::kDestinationFile || d == calc::kDestinationPort || d == calc::kDestinationClipboard ||
         d == calc::kDestinationChannel;
}

std::string variable_text(int code) {
  calc::field_value(calc::kAsText, calc::kSpecialFile, code);
  return calc::working_value().text;
}

// The text with its next "$" replaced by `value`.
void fill_dollar(std::string& text, std::string_view value) {
  // Just the first "$" left in the text is filled, so the title takes its values in call order:
  // the name, then the date and time.
  const std::size_t at = text.find('$');
  if (at != std::string::npos) text.replace(at, 1, value);
}

bool add_line(std::string_view text) {
  // An empty text puts no item in the buffer but still moves the position down by one line.
  if (!text.empty() && !add_page_item(0, 0, 0, 1, 0, 0, text)) return false;
  advance_vertical_position(report_line_height(1));
  return true;
}

void print_list_heading() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return;
  // Cleared here, or the next print_list_line would start yet another page and heading.
  s->fresh_page = false;
  ++g.page_number;
  const std::string rule(text_destination() ? 78 : 200, '-');
  std::string page = support::get_resource_text(kPageText);
  fill_dollar(page, std::to_string(g.page_number));
  std::string title = s->listing_title;
  support::place_text_in_line(page, 2, kHeadingColumn, title);
  add_line(rule);
  add_line(title);
  if (!s->listing_heading.empty()) {
    add_line({});
    add_line(s->listing_heading);
  }
  add_line(rule);
}

}  // namespace

bool begin_printed_list(int kind, int title_text, std::string_view name) {
  ReportGlobals& g = report_globals();
  // A report or listing still holding the state is closed before a new state is made.
  if (g.state) close_report_destination();
  switch (g.destination) {
    case calc::kDestinationPrinter:
      if (!open_printer_dc(true)) {
        support::show_error(1112);
        return false;
      }
      break;
    case calc::kDestinationFile:
      if (support::slot_handle(support::kOutputSlot) <= 0) {
        support::show_error(8159);
        return false;
      }
      break;
    case calc::kDestinationPort:
      // Either an open port slot or a port descriptor will do; error 8162 needs both to be absent.
      if (support::slot_handle(support::kCommSlot) <= 0 && port_descriptor() < 0) {
        support::show_error(8162);
        return false;
      }
      break;
    default:
      break;
  }
  ReportState& s = create_report_state();
  s.listing = true;
  s.repeat_factor = 1;
  if (text_destination()) {
    s.top_margin = vertical_device_units(500);
    s.bottom_margin = vertical_device_units(500);
  }
  std::string listing_name(name);
  // Kinds 1 to 7 ignore the caller's name. Kind 4 takes the name of the current search format, and
  // a block of 0 gives an empty name.
  if (kind >= 1 && kind <= 7) {
    const std::uint16_t block = kind == kListingSearchFormat && calc::search_format_choice.installed()
                                    ? calc::search_format_choice().current_search_format()
                                    : 0;
    listing_name = block != 0 ? appfile::find_format_by_block(block).name : std::string();
  }
  s.report_name = listing_name.substr(0, 15);
  if (!open_report_device() || !g.in_progress || report_state() == nullptr) {
    g.in_progress = false;
    close_report_destination();
    return false;
  }
  std::string as_at = variable_text(calc::kToday) + " (" + variable_text(calc::kTimeOfDay) + ")";
  if (as_at.size() > kAsAtLength) as_at.resize(kAsAtLength);
  std::string title = support::get_resource_text(title_text);
  fill_dollar(title, s.report_name);
  fill_dollar(title, as_at);
  report_state()->listing_title = title;
  report_state()->listing_heading = support::get_resource_text(title_text + 1);
  return true;
}

bool print_list_line(std::string_view text) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr || !g.in_progress) return false;
  const int line_height = report_line_height(1);
  // A line that just fits stays: at y 90 with line height 10 a page height of 100 is enough, while
  // 99 starts a new page.
  if (s->fresh_page || s->page_height < s->y() + line_height) {
    new_report_page();
    print_list_heading();
  }
  add_line(text);
  emit_report_page();
  if (!g.cancelled && g.destination != calc::kDestinationScreen && support::interruption_requested()) cancel_report();
  // After a cancel end_printed_list skips the last page and just closes the destination.
  if (g.cancelled || report_state() == nullptr) {
    end_printed_list();
    return false;
  }
  return true;
}

void end_printed_list() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s != nullptr && !g.cancelled) {
    new_report_page();
    emit_report_page();
    // Read again because sending the page can end with the state gone.
    s = report_state();
    if (s != nullptr) s->report_ended = true;
    if (s != nullptr && g.destination == calc::kDestinationScreen && !g.printer_job && !g.cancelled) {
      // The listing stays in the report window for the user to read; closing the window
      // closes the destination.
      write_screen_lines();
      s = report_state();
      if (s != nullptr && s->screen && s->screen->pages_written > 0) {
        show_screen_pages(true);
        return;
      }
    }
  }
  close_report_destination();
}

}  // namespace z5::reports
