/*
 * Shows a report in a window, as a scrolling screen report or a page preview, and prints from that
 * window; the device setup here also serves printer, file and clipboard output. open_report_window
 * prepares the window and two temporary files, write_screen_lines moves pages from the report
 * state's slots into them, and read_screen_lines loads a run of pages back for painting. The
 * ScreenReport in the report state ties these steps together. The last page written may still be
 * growing and is written again next time, so the finished pages number one less than
 * pages_written.
 */
#include "reports/screen_report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/support/byte_order.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/os/memory.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "resources/text_names.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_objects.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"

namespace z5::reports {

namespace pf = platform;

namespace {

// While this is set, write_at fails before it touches the file, which lets a test reach the error
// path of write_screen_lines.
bool fail_writes = false;

// Null without a report state or a screen report. It is looked up afresh by each function, because
// handling a message can close the report.
ScreenReport* screen() {
  ReportState* s = report_state();
  return s == nullptr ? nullptr : s->screen.get();
}

// Counts six text lines to the inch: a cell 16 pixels high gives 96.
int screen_vertical_ppi() { return 6 * screen_cell_height(); }

// Scales by a fraction and rounds to the nearest whole number for values that are not negative:
// 105 at 600 dots to the inch becomes (105 * 96 + 300) / 600 = 17 at 96. A zero denominator gives
// 0.
int rounded(long long value, long long numerator, long long denominator) {
  if (denominator == 0) return 0;
  return static_cast<int>((value * numerator + denominator / 2) / denominator);
}


// A page slot as one 26-byte record of the slot file: the item block's place in the item file
// stands where memory keeps the continuation position, its size in the spare field.
std::array<std::uint8_t, kPageRecordSize> page_record(const PageSlot& slot, std::uint32_t offset, std::uint32_t size) {
  // One 16-bit flag and six 32-bit values make 2 + 6 * 4 = 26 bytes. The positions must agree with
  // slot_of_record, which takes bytes 6 to 17, and with read_page, which takes the offset and size
  // from 18 on.
  std::array<std::uint8_t, kPageRecordSize> r{};
  support::put16(r, 0, slot.has_items() ? 1 : 0);
  support::put32(r, 2, static_cast<std::uint32_t>(slot.block.size()));
  support::put32(r, 6, slot.used);
  support::put32(r, 10, slot.first);
  support::put32(r, 14, slot.last);
  support::put32(r, 18, offset);
  support::put32(r, 22, size);
  return r;
}

// Restores the chain's bounds only; the block stays empty until read_page has checked the size and
// loaded it.
PageSlot slot_of_record(const std::array<std::uint8_t, kPageRecordSize>& r) {
  PageSlot slot;
  slot.used = support::get32(r, 6);
  slot.first = support::get32(r, 10);
  slot.last = support::get32(r, 14);
  return slot;
}

// Reads page `page` of the files into `slot`; false when the record or block cannot be read.
bool read_page(ScreenReport& sr, std::uint32_t page, PageSlot& slot) {
  std::array<std::uint8_t, kPageRecordSize> r{};
  // Records have a fixed size, so the page number alone gives the place: page 3 starts at byte 3 *
  // 26 = 78.
  if (!sr.slot_file.read_at(static_cast<std::uint64_t>(page) * kPageRecordSize, r.data(), r.size())) return false;
  slot = slot_of_record(r);
  const std::uint32_t offset = support::get32(r, 18);
  const std::uint32_t size = support::get32(r, 22);
  // A page without a block is a valid blank page, not a read error.
  if (size == 0) {
    slot = PageSlot{};
    return true;
  }
  // A block's chain must lie inside it: a damaged file gives no page rather than a wild read.
  if (size > (64u << 20) || slot.used > size || slot.first >= size || slot.last >= size) return false;
  // The checks above also limit this allocation to 64 MiB, whatever size the record names.
  slot.block.assign(size, 0);
  return sr.item_file.read_at(offset, slot.block.data(), size);
}

// Fits the vertical bar to the pages written so far. The preview's bar counts pages, the screen
// report's bar counts steps of scroll_step pixels.
void set_vertical_range(ScreenReport& sr, bool preview) {
  if (sr.vertical_bar == 0) return;
  if (preview) {
    // Positions are page numbers from 0, and the last written page is left out: five pages written
    // give the range 0 to 3.
    const int max = std::max<int>(static_cast<int>(sr.pages_written) - 2, 0);
    pf::set_scroll_range(sr.vertical_bar, pf::SB_CTL, 0, max, true);
    return;
  }
  const long long pixel = static_cast<long long>(pf::get_scroll_pos(sr.vertical_bar, pf::SB_CTL)) * sr.scroll_step;
  // The furthest scroll position: with 4 pages written, 1000 pixels from page to page and a view
  // of 500, it is 3 * 1000 - 500 - 1 = 2499. A report shorter than the view gives 0.
  const long long max_pixels =
      std::max<long long>((static_cast<long long>(sr.pages_written) - 1) * (sr.full_page_height + 1) - sr.view_height - 1, 0);
  // The bar counts in steps of scroll_step pixels: 32-bit positions reach the end of any report.
  const int max = static_cast<int>(max_pixels / std::max(sr.scroll_step, 1));
  // The range is set without redrawing, and the position call that follows draws the bar once.
  pf::set_scroll_range(sr.vertical_bar, pf::SB_CTL, 0, max, false);
  pf::set_scroll_pos(sr.vertical_bar, pf::SB_CTL, static_cast<int>(pixel / std::max(sr.scroll_step, 1)), true);
}

// Ties the working message to a block, so that it is closed on whichever way the block is left.
struct WorkingScope {
  explicit WorkingScope(int text) { shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::yes, shell::RecordCount::no, 0, 0, text); }
  ~WorkingScope() { shell::close_working_message(); }
};

// Readies the report for its window again after printing. A cancelled print must not leave the
// report itself marked as cancelled, and the page sizes return to the values kept when the window
// opened.
void after_print_command(ReportState& s) {
  ReportGlobals& g = report_globals();
  g.cancelled = false;
  s.colour_output = true;
  if (s.screen) {
    s.page_height = s.screen->saved_page_height;
    s.page_width = s.screen->saved_page_width;
  }
}

// The report window's place in the main window's client area: all of it but a small margin;
// the preview leaves room below.
pf::Rect report_window_place(const pf::Rect& area, bool preview) {
  return {area.left + 2, preview ? area.top : area.top + 1, area.right - 2, preview ? area.bottom - 15 : area.bottom - 1};
}

// The view from the client area of the window standing at `place`: less the bars for the
// screen report; the preview's window is fitted to the page within `area` and moved there.
// The client rectangle the bars are laid out in.
pf::Rect fit_view(ScreenReport& sr, bool preview, const pf::Rect& area, const pf::Rect& place) {
  pf::Rect client = pf::get_client_rect(sr.window);
  // The view ends where the vertical bar begins: a client edge at 640 and a bar 17 wide give 624
  // for both.
  sr.view_width = client.right - pf::get_system_metrics(pf::SM_CXVSCROLL) + 1;
  sr.view_height = client.bottom - pf::get_system_metrics(pf::SM_CYHSCROLL) + 1;
  if (preview) {
    const PreviewFit fit = fit_preview_window(area.right, area.bottom, place.bottom - place.top, client.bottom,
                                              sr.full_page_width, sr.full_page_height);
    pf::move_window(sr.window, fit.window.left, fit.window.top, fit.window.right - fit.window.left,
                    fit.window.bottom - fit.window.top, false);
    // The move changed the client area, so it is read again; the callers place the bars from the
    // returned rectangle.
    client = pf::get_client_rect(sr.window);
    sr.view_height = fit.view_height;
    sr.view_width = fit.view_width;
    sr.preview_scale = fit.scale;
  }
  return client;
}

// The vertical bar along the client area's right edge, the horizontal one along its bottom.
pf::Rect vertical_bar_place(const ScreenReport& sr, const pf::Rect& client) {
  const int width = pf::get_system_metrics(pf::SM_CXVSCROLL);
  // The bar reaches one pixel beyond the client area at the top and on the right, and ends just
  // below the view.
  return {client.right + 1 - width, -1, client.right + 1, sr.view_height + 1};
}
pf::Rect horizontal_bar_place(const ScreenReport& sr, const pf::Rect& client) {
  const int height = pf::get_system_metrics(pf::SM_CYHSCROLL);
  return {-1, client.bottom + 1 - height, sr.view_width + 1, client.bottom + 1};
}

// The focus goes to the vertical bar, not to the report window itself. Without a screen report or
// bar this does nothing.
void focus_report_window() {
  ScreenReport* sr = screen();
  if (sr != nullptr && sr->vertical_bar != 0) pf::set_focus(sr->vertical_bar);
}

}  // namespace

// ---- Temporary files ----

std::string report_temporary_folder() {
  const std::filesystem::path folder = std::filesystem::path(pf::zelpa_home()) / "tmp";
  std::error_code ec;
  // With the error code this call reports failure without throwing; a folder that could not be
  // made shows up when create fails to open its file.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return folder.string();
}

// The file on disk lives no longer than its object.
TemporaryFile::~TemporaryFile() { remove(); }

// An earlier file is removed first, so an object owns one file at most. On failure it owns none.
bool TemporaryFile::create(std::string_view prefix) {
  remove();
  std::string pattern = report_temporary_folder() + "/" + std::string(prefix) + "XXXXXX";
  // mkstemp replaces the six X characters in place, so afterwards the pattern holds the real file
  // name.
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) return false;
  path_ = pattern;
  return true;
}

// Can be called repeatedly: the descriptor and path are cleared, so a second call finds nothing to
// close or delete.
void TemporaryFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

// Writes at a given offset without using the file's current position. True means that the whole
// size was written; after a failure part of the data may already be in the file.
bool TemporaryFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0 || fail_writes) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite may take fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TemporaryFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  if (fd_ < 0) return false;
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    // A result of 0 is the end of the file, so a file that ends too early counts as a failure and
    // the buffer may be partly filled.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void fail_screen_writes_for_test(bool fail) { fail_writes = fail; }

// ---- Opening the device ----

bool open_report_device() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return false;
  // These values are reset before the destination is opened, so that nothing from an earlier run
  // carries over.
  g.cancelled = false;
  g.printer_job = false;
  g.page_number = 0;
  s->top_of_previous_section = 0;
  s->clipboard_length = 0;
  s->vertical_position = 0;
  s->fresh_page = true;
  s->unpaged = false;
  switch (g.destination) {
    case calc::kDestinationPrinter:
      if (!start_printer_job(true)) return false;
      break;
    case calc::kDestinationScreen:
      if (!open_report_window()) return false;
      break;
    case calc::kDestinationFile:
    case calc::kDestinationPort:
    case calc::kDestinationChannel:
      if (s->print_as_export) {
        // Zero lines per page marks output without page breaks; for a file, port or channel it
        // sets unpaged below. The wide line limit takes the place of the page's width.
        s->lines_per_page = 0;
        s->characters_per_line = 30000;
        s->form_feed = false;
      } else {
        s->lines_per_page = g.page_size.lines();
        s->form_feed = g.page_size.form_feed();
        // A page size without a character count falls back to 301 characters.
        s->characters_per_line = g.page_size.characters() == 0 ? 301 : g.page_size.characters();
      }
      break;
    case calc::kDestinationClipboard:
      if (s->print_as_export) {
        s->lines_per_page = 0;
        s->characters_per_line = 30000;
        s->form_feed = false;
      } else {
        s->lines_per_page = 0;
        s->characters_per_line = 301;
        s->form_feed = false;
        // Only the clipboard output that is no export needs this block. If it cannot be had, the
        // error is shown and the device counts as not opened.
        g.clipboard_block = pf::global_alloc(pf::GMEM_MOVEABLE | pf::GMEM_ZEROINIT, 1000);
        if (g.clipboard_block == 0) {
          support::show_error(1044);
          return false;
        }
      }
      break;
    default:
      return false;
  }
  // The range test takes file, port and channel as one run of numbers, so their order in the
  // enumeration matters.
  if (g.destination >= calc::kDestinationFile && g.destination <= calc::kDestinationChannel) {
    s->unpaged = s->lines_per_page == 0;
    if (s->unpaged) {
      // Without pages the top margin is put out once, here, and then cleared so that it is not
      // applied again. The advance has to come before the clearing.
      advance_vertical_position(s->top_margin);
      s->top_margin = 0;
      s->page_height = 30000;
    } else {
      // A page of 66 lines with margins of 3 and 3 leaves 60. Margins larger than the page still
      // leave one line.
      s->page_height = std::max(s->lines_per_page - s->top_margin - s->bottom_margin, 1);
    }
    s->page_width = 301;
  }
  // Set last, so the failing returns above do not mark a report as in progress.
  g.in_progress = true;
  return true;
}

// Scales the page to the window's height first, and to the width if that comes out too wide, then
// centres the window. With w 800, client height 500, a page of 800 by 1000, borders of 1 and a bar
// of 17, the scale is 0.5, the view 400 wide, the window 419 wide, and it runs from 191 to 610.
PreviewFit fit_preview_window(int w, int h, int window_height, int client_height, int full_width, int full_height) {
  PreviewFit fit;
  const int bar = pf::get_system_metrics(pf::SM_CXVSCROLL);
  const int border_x = pf::get_system_metrics(pf::SM_CXBORDER);
  const int border_y = pf::get_system_metrics(pf::SM_CYBORDER);
  const int caption = pf::get_system_metrics(pf::SM_CYCAPTION);
  // Sizes of at least 1 keep the divisions below from dividing by zero.
  full_width = std::max(full_width, 1);
  full_height = std::max(full_height, 1);
  fit.view_height = client_height;
  fit.scale = static_cast<double>(fit.view_height) / full_height;
  fit.view_width = static_cast<int>(full_width * fit.scale + 0.5);
  int width = fit.view_width + 2 * border_x + bar;
  if (width > w) {
    // Here the width decides: in a w of 800 with a bar of 17 the view is 800 - 17 - 22 = 761 wide,
    // and a page 2000 wide gets the scale 761 / 2000 = 0.3805. The heights follow from that scale,
    // so the window height passed in is replaced.
    fit.view_width = w - bar - 22;
    fit.scale = static_cast<double>(fit.view_width) / full_width;
    width = fit.view_width + 2 * border_x + bar;
    fit.view_height = static_cast<int>(full_height * fit.scale + 0.5);
    window_height = fit.view_height + 2 * border_y + caption;
  }
  fit.window.left = (w - width + 1) / 2;
  fit.window.right = fit.window.left + width;
  fit.window.top = (h - window_height + 1) / 2;
  fit.window.bottom = fit.window.top + window_height;
  return fit;
}

bool open_report_window() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return false;
  // Replacing the pointer destroys an earlier ScreenReport and with it the temporary files it
  // still owned.
  s->screen = std::make_unique<ScreenReport>();
  ScreenReport& sr = *s->screen;
  clear_preview_line_heights();
  const int svppi = screen_vertical_ppi();
  const int shppi = screen_ppi_x();
  const bool have_printer = open_printer_dc(true);
  if (!g.preview) {
    // A screen report keeps the report's margins aside for printing from its window.
    if (have_printer) {
      // From printer dots to screen pixels: 600 at 600 dots to the inch becomes 96 on a screen of
      // 96. print_slots puts these margins in force for the length of a print.
      sr.print_left_margin = rounded(s->left_margin, shppi, printer_ppi_x());
      sr.print_top_margin = rounded(s->top_margin, svppi, printer_ppi_y());
      sr.print_bottom_margin = rounded(s->bottom_margin, svppi, printer_ppi_y());
    }
    // The screen report is laid out without margins, so they have to be saved above before they
    // are cleared.
    s->left_margin = s->top_margin = s->bottom_margin = 0;
  }
  if (have_printer) {
    pf::Rect clip;
    pf::get_clip_box(printer_dc(), clip);
    // The size is taken without its sign, so it does not matter which way the printer's vertical
    // axis runs.
    s->printer_page_height = std::abs(clip.bottom);
    s->printer_page_width = std::abs(clip.right);
    const int pv = printer_ppi_y(), ph = printer_ppi_x();
    // At least one inch of page remains, however large the margins are, because the resolution is
    // the number of dots in an inch.
    const int page_height = std::max(s->printer_page_height - s->top_margin - s->bottom_margin, pv);
    const int page_width = std::max(s->printer_page_width - s->left_margin, ph);
    s->page_height = rounded(page_height, svppi, pv);
    s->page_width = rounded(page_width, shppi, ph);
    // The margins are converted only now, since the sums above needed them in printer dots.
    s->left_margin = rounded(s->left_margin, shppi, ph);
    s->top_margin = rounded(s->top_margin, svppi, pv);
    s->bottom_margin = rounded(s->bottom_margin, svppi, pv);
    sr.full_page_height = s->page_height + s->top_margin + s->bottom_margin;
    sr.full_page_width = s->page_width + s->left_margin;
  }
  if (!g.preview) {
    // The screen report is 301 tenths of an inch wide whatever the paper: at 96 pixels to the inch
    // (301 * 96 + 5) / 10 = 2890.
    s->page_width = (301 * shppi + 5) / 10;
    sr.full_page_width = s->page_width;
  }
  // The preview takes its page size from the printer and cannot do without one. A screen report
  // goes on and uses the view's height as its page height further down.
  if (g.preview && !have_printer) {
    support::show_error(1112);
    return false;
  }
  // Both files are needed: one holds the fixed-size page records, the other the item blocks they
  // point to. If one cannot be made, both are removed.
  if (!sr.slot_file.create("pah") || !sr.item_file.create("ity")) {
    sr.slot_file.remove();
    sr.item_file.remove();
    support::show_error(texts::kTextReportTemporaryFileFailed);
    return false;
  }
  const pf::WindowHandle main = shell::main_window();
  const pf::Rect area = pf::get_client_rect(main);
  const pf::Rect r = report_window_place(area, g.preview);
  shell::set_next_window_params(kReportWindowNumber, 0xFFFF, 0);
  const std::string title = support::get_resource_text(g.preview ? 18501 : 18500);
  sr.window = pf::create_window(shell::kFormatWindowClass, title, pf::WS_CHILD | pf::WS_CAPTION | pf::WS_SYSMENU,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, main, kReportWindowNumber);
  if (sr.window == 0) {
    sr.slot_file.remove();
    sr.item_file.remove();
    support::fatal_error(-1);
  }
  // The view has to be fitted before the bars are made, because their places depend on its size.
  const pf::Rect client = fit_view(sr, g.preview, area, r);
  const pf::Rect vertical = vertical_bar_place(sr, client), horizontal = horizontal_bar_place(sr, client);
  sr.vertical_bar = pf::create_window("Scrollbar", "", pf::WS_CHILD | pf::WS_VISIBLE | pf::SBS_VERT, vertical.left,
                                      vertical.top, vertical.width(), vertical.height(), sr.window, 1);
  sr.horizontal_bar = pf::create_window("Scrollbar", "", pf::WS_CHILD | pf::WS_VISIBLE | pf::SBS_HORZ, horizontal.left,
                                        horizontal.top, horizontal.width(), horizontal.height(), sr.window, 2);
  if (sr.vertical_bar == 0 || sr.horizontal_bar == 0) {
    sr.slot_file.remove();
    sr.item_file.remove();
    support::fatal_error(-1);
  }
  if (g.preview) {
    // The preview is scaled to show the page's full width, so there is nothing to scroll sideways.
    pf::show_window(sr.horizontal_bar, pf::SW_HIDE);
  } else {
    // One step is a tenth of an inch, in keeping with the width of 301 tenths set above.
    pf::set_scroll_range(sr.horizontal_bar, pf::SB_CTL, 0, 300, false);
  }
  pf::set_scroll_range(sr.vertical_bar, pf::SB_CTL, 0, 0, false);
  if (!g.preview && !have_printer) {
    sr.pages_in_view = 1;
    s->page_height = sr.full_page_height = sr.view_height;
  } else {
    // The one added covers a page that is only partly visible: a view of 700 over pages 300 apart
    // gives 700 / 300 + 1 = 3.
    sr.pages_in_view = static_cast<std::uint32_t>(sr.view_height / (sr.full_page_height + 1) + 1);
  }
  s->colour_output = true;
  // after_print_command restores the page size from these two values.
  sr.saved_page_height = s->page_height;
  sr.saved_page_width = s->page_width;
  return true;
}

// ---- Pages to and from the files ----

void write_screen_lines() {
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return;
  // The slot of the page being filled; slots 0 to p - 1 hold pages that are complete.
  const std::uint32_t p = static_cast<std::uint32_t>(s->page_index());
  // Pages gather in memory until there are more than the view shows, or until the report ends.
  if (!(p > sr->pages_in_view || s->report_ended)) return;
  // The last page written was the one still being filled, and it now stands in slot 0. Stepping
  // both counters back lets this pass overwrite its record and block: after writing pages 0 to 3
  // the next pass starts at page 3 again.
  if (sr->pages_written > 0 && sr->write_enabled) {
    --sr->pages_written;
    sr->item_file_length -= sr->last_item_block_size;
  } else if (p < 2 && !s->slots[0].has_items()) {
    return;
  }
  bool& write_enabled = sr->write_enabled;
  if (!sr->slot_file.open()) write_enabled = false;
  for (std::uint32_t i = 0; i <= p && i < static_cast<std::uint32_t>(kPageSlots); ++i) {
    PageSlot& slot = s->slots[i];
    const std::uint32_t size = static_cast<std::uint32_t>(slot.block.size());
    if (write_enabled) {
      const auto record = page_record(slot, static_cast<std::uint32_t>(sr->item_file_length), size);
      // The block is written before its record, so a record that was written does not point to a
      // block that failed. A page without a block needs the record only.
      const bool ok = (size == 0 || sr->item_file.write_at(sr->item_file_length, slot.block.data(), size)) &&
                      sr->slot_file.write_at(static_cast<std::uint64_t>(sr->pages_written) * kPageRecordSize,
                                             record.data(), record.size());
      if (!ok) {
        support::show_error(1036);
        // No further pages are written; those written so far stay viewable.
        write_enabled = false;
      } else {
        // The counters move on only when both writes succeeded. The block size is kept so that the
        // next call can step back over it.
        sr->item_file_length += size;
        sr->last_item_block_size = size;
        ++sr->pages_written;
      }
    }
    // Slot p is kept although it has been written, as the report goes on filling it. Once writing
    // is off, the slots are emptied without being stored.
    if (i < p || !write_enabled) slot = PageSlot{};
  }
  if (p > 0 && p < static_cast<std::uint32_t>(kPageSlots)) {
    // The page being filled becomes page 0 in memory. The positions below have to drop by the same
    // p pages.
    s->slots[0] = std::move(s->slots[p]);
    s->slots[p] = PageSlot{};
  }
  set_vertical_range(*sr, report_globals().preview);
  // The upper 16 bits hold the page, the lower ones the place on it: with p = 2, 0x00030010
  // becomes 0x00010010. A row on an earlier page is left alone.
  if (s->label_report && (s->label_row_position >> 16) >= p) s->label_row_position -= p << 16;
  // Clears the page number and keeps the place on the page, to match the move to slot 0.
  s->vertical_position &= 0xFFFF;
  // Loading is forced at the end, since pages loaded earlier may be fewer than are finished now.
  if (s->report_ended) read_screen_lines(true);
}

// Makes sure the visible pages are in read_back and sets first_visible_index to match. Without
// force, a run of pages that still starts at the same page is kept and no file is read.
bool read_screen_lines(bool force) {
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return false;
  const std::uint32_t f = sr->first_visible_page, n = sr->pages_in_view, w = sr->pages_written;
  // With fewer than two pages written none is finished. Painting looks at pages_written to tell
  // this false from a failed read.
  if (w < 2) return false;
  const std::uint32_t remembered = sr->first_loaded_page;
  if (sr->first_loaded_page == kNoPageLoaded || sr->first_loaded_page > f) {
    // Going back, the run is placed so that it holds pages before the view too: with f = 20 and n
    // = 2 it starts at 20 + 2 - 9 = 13. Near the beginning it starts at page 0.
    sr->first_loaded_page = f + n <= 9 ? 0 : f + n - 9;
  } else if (f + n > sr->last_loaded_page) {
    // Going forward, one page before the view stays loaded: page 20 in view starts the run at 19.
    sr->first_loaded_page = f == 0 ? 0 : f - 1;
    // While the report is still running, new pages may have been added behind an unchanged start,
    // so the run is read again.
    if (!s->report_ended) force = true;
  }
  sr->first_visible_index = static_cast<int>(f - sr->first_loaded_page);
  if (!force && sr->first_loaded_page == remembered) return true;
  for (PageSlot& slot : sr->read_back) slot = PageSlot{};
  // The run stops at the last finished page: with 5 pages written that is page 3.
  sr->last_loaded_page = std::min(sr->first_loaded_page + kReadBackPages - 1, w - 2);
  if (sr->last_loaded_page < sr->first_loaded_page) return true;
  if (!sr->slot_file.open()) return sr->first_loaded_page <= w - 2 && false;
  for (std::uint32_t page = sr->first_loaded_page; page <= sr->last_loaded_page; ++page) {
    if (!read_page(*sr, page, sr->read_back[page - sr->first_loaded_page])) return false;
  }
  return true;
}

void screen_pages_emitted() { show_screen_pages(false); }

void show_screen_pages(bool finished) {
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr || sr->window == 0) return;
  // The window appears once, when there are more pages than the view holds or when the report has
  // finished, so a short report does not show up half done.
  if ((finished || sr->pages_written > sr->pages_in_view) && !sr->shown) {
    sr->shown = true;
    const int slot = shell::slot_of_window(sr->window);
    pf::show_window(sr->window, pf::SW_SHOW);
    if (slot != 0) shell::activate_window_slot(slot);
    shell::close_working_message();
    pf::update_window(sr->window);
    focus_report_window();
  }
  // Let the window react once: the user may scroll, print or close it meanwhile.
  ReportBusy busy;
  pf::Message msg;
  // At most 50 messages are handled in a call, so a steady stream of input cannot hold up the
  // report. The loop uses neither s nor sr, because a dispatched message may close the report.
  int budget = 50;
  while (budget-- > 0 && pf::peek_message(msg, 0, 0, 0, pf::PM_REMOVE)) {
    pf::translate_message(msg);
    pf::dispatch_message(msg);
  }
}

bool report_window_open() {
  const ScreenReport* sr = screen();
  return sr != nullptr && sr->window != 0 && pf::is_window(sr->window);
}

void close_screen_report() {
  ReportState* s = report_globals().state.get();
  if (s == nullptr || !s->screen) return;
  ScreenReport& sr = *s->screen;
  if (sr.window != 0 && !sr.closing) {
    // Set before the message is sent: the closing event tests it and would otherwise start closing
    // the report destination itself.
    sr.closing = true;
    const pf::WindowHandle window = sr.window;
    if (pf::is_window(window)) pf::send_message(window, pf::WM_CLOSE, 0, 0);
  }
  // This part also runs when the user has already closed the window. With the handle at 0 a second
  // call sends no message, and removing the files again does nothing.
  sr.window = sr.vertical_bar = sr.horizontal_bar = 0;
  for (PageSlot& slot : sr.read_back) slot = PageSlot{};
  sr.slot_file.remove();
  sr.item_file.remove();
}

// ---- Painting ----

namespace {

// Inside a paint event the device context and area come from the event. Otherwise a context is
// fetched here, and the caller has to release it, which the painters do on each of their exits.
pf::DcHandle paint_dc(bool in_paint, pf::Rect& area, pf::WindowHandle window) {
  if (in_paint) {
    area = shell::paint_values().rect;
    return shell::paint_values().dc;
  }
  area = pf::get_client_rect(window);
  return pf::get_dc(window);
}

void paint_screen_report(bool in_paint) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return;
  pf::Rect area;
  const pf::DcHandle dc = paint_dc(in_paint, area, sr->window);
  select_report_font(0, 0, 0);
  // A false result with fewer than two pages written just means nothing is finished yet, and the
  // empty white window is painted. From two pages on it is a read error that ends the report.
  if (!read_screen_lines(false) && sr->pages_written >= 2) {
    if (!g.cancelled) {
      support::show_error(1001);
      cancel_report();
    }
    if (!in_paint) pf::release_dc(sr->window, dc);
    return;
  }
  const pf::GdiHandle brush = pf::create_solid_brush(pf::rgb(255, 255, 255));
  pf::fill_rect(dc, pf::get_client_rect(sr->window), brush);
  pf::delete_object(brush);
  // The bar counts tenths of an inch: position 25 at 96 pixels to the inch is 240 pixels.
  const int hscroll = pf::get_scroll_pos(sr->horizontal_bar, pf::SB_CTL) * screen_ppi_x() / 10;
  int page_top = 0;
  bool done = false;
  // Draws downwards from the first visible page until the area is full or an unloaded slot is met;
  // page_top is the current page's distance from the first one.
  for (int index = sr->first_visible_index; index < kReadBackPages && !done; ++index) {
    const PageSlot& slot = sr->read_back[static_cast<std::size_t>(index)];
    if (!slot.has_items()) break;
    PageItemHeader item;
    // Items are linked by their offsets in the block, and offset 0 ends the chain.
    for (std::uint32_t at = slot.first; at != 0; at = item.next) {
      item = PageItemHeader::read(slot, at);
      // With 120 pixels of the first page scrolled away, an item at 300 on a second page starting
      // at 1000 is drawn at 300 - 120 + 1000 = 1180.
      const int y = item.y - sr->first_visible_offset + page_top;
      const int x = item.x - hscroll + 4;
      if (y > area.bottom) {
        // A text below the area ends the painting, which relies on the texts being chained from
        // top to bottom. A picture below it is merely passed over.
        if (item.kind == 0) {
          done = true;
          break;
        }
        continue;
      }
      if (item.kind != 0) {
        // For a picture w2 is its height, so one that ends above the area is skipped, with 8
        // pixels to spare.
        if (item.w2 + y + 8 >= area.top) draw_report_picture(item, slot, at, dc, x, y);
      } else if (item.length > 1) {
        // For a text w1 and w2 choose the font. The length counts one byte more than is drawn, so
        // a length of 1 is an empty text and does not get here.
        select_report_font(dc, item.w1, item.w2);
        if (y + report_font_height() >= area.top) {
          pf::set_bk_mode(dc, pf::TRANSPARENT);
          pf::set_text_color(dc, s->colour_output ? controls::colour_of_number(item.order) : pf::rgb(0, 0, 0));
          pf::text_out(dc, x, y, std::string_view(reinterpret_cast<const char*>(slot.block.data()) + at + kItemHeader,
                                                  item.length - 1u));
        }
      }
    }
    if (done) break;
    // A row of dashes near the page's lower edge marks where one page ends and the next begins.
    const int rule_y = page_top + sr->full_page_height - sr->first_visible_offset - screen_cell_height() + 3;
    if (rule_y <= area.bottom) {
      select_report_font(dc, 1, 0);
      pf::set_bk_mode(dc, pf::TRANSPARENT);
      pf::set_text_color(dc, pf::rgb(0, 0, 0));
      pf::text_out(dc, 4 - hscroll, rule_y, std::string(300, '-'));
    }
    // The extra pixel must match the pitch used for scrolling and for the bar's range, or pages
    // would drift from their positions.
    page_top += sr->full_page_height + 1;
  }
  select_report_font(dc, 0, 0);
  if (!in_paint) pf::release_dc(sr->window, dc);
}

void paint_page_preview(bool in_paint) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return;
  pf::Rect area;
  const pf::DcHandle dc = paint_dc(in_paint, area, sr->window);
  const pf::GdiHandle grey = pf::create_solid_brush(pf::rgb(192, 192, 192));
  // Grey fills the whole client area, and the white sheet is then laid over the part the page
  // takes up.
  pf::fill_rect(dc, pf::get_client_rect(sr->window), grey);
  pf::delete_object(grey);
  const double scale = sr->preview_scale;
  const pf::GdiHandle white = pf::create_solid_brush(pf::rgb(255, 255, 255));
  pf::fill_rect(dc, pf::Rect{0, 0, sr->view_width, sr->view_height}, white);
  pf::delete_object(white);
  if (!read_screen_lines(false)) {
    if (sr->pages_written >= 2 && !g.cancelled) {
      support::show_error(1001);
      cancel_report();
    }
    if (!in_paint) pf::release_dc(sr->window, dc);
    return;
  }
  // The preview shows one page at a time, so no offset within the page is needed.
  const PageSlot& slot = sr->read_back[static_cast<std::size_t>(sr->first_visible_index)];
  PageItemHeader item;
  for (std::uint32_t at = slot.has_items() ? slot.first : 0; at != 0; at = item.next) {
    item = PageItemHeader::read(slot, at);
    // Items are placed relative to the area within the margins, while the sheet shows the full
    // page, so the margins are added before scaling.
    const int x = item.x + s->left_margin;
    const int y = item.y + s->top_margin;
    if (item.kind == 0) {
      if (item.length <= 1) continue;
      // The text as the printer sets it, scaled: the font is made at the page's scale.
      pf::LogFont font;
      const int points = item.w1 == 1 ? 12 : controls::style_points(item.w1);
      if (item.w1 == 1) {
        font.pitch_and_family = 49;
      } else {
        font = controls::font_of_style(true, item.w1, 0);
      }
      // Points become pixels, rounded, and are then scaled: 12 points at 96 to the inch give (12 *
      // 96 + 36) / 72 = 16, and 8 at a scale of 0.5. Very small scales still get a height of 1.
      font.height = std::max(1, static_cast<int>((points * screen_vertical_ppi() + 36) / 72 * scale + 0.5));
      font.width = 0;
      // The bits of w2 are the style: 1 bold, 2 italic, 4 underlined, so 3 is bold italic.
      font.weight = (item.w2 & 1) != 0 ? pf::FW_BOLD : pf::FW_NORMAL;
      font.italic = (item.w2 & 2) != 0;
      font.underline = (item.w2 & 4) != 0;
      const pf::GdiHandle handle = pf::create_font_indirect(font);
      const pf::GdiHandle old = pf::select_object(dc, handle);
      pf::set_bk_mode(dc, pf::TRANSPARENT);
      pf::set_text_color(dc, s->colour_output ? controls::colour_of_number(item.order) : pf::rgb(0, 0, 0));
      pf::text_out(dc, static_cast<int>(x * scale + 0.5), static_cast<int>(y * scale + 0.5),
                   std::string_view(reinterpret_cast<const char*>(slot.block.data()) + at + kItemHeader,
                                    item.length - 1u));
      // The old font goes back in first, because a font must not be deleted while it is selected.
      pf::select_object(dc, old);
      pf::delete_object(handle);
    } else {
      // The sizes are scaled in a copy, which leaves the item as it was read.
      PageItemHeader scaled = item;
      scaled.w1 = static_cast<std::uint16_t>(item.w1 * scale + 0.5);
      scaled.w2 = static_cast<std::uint16_t>(item.w2 * scale + 0.5);
      draw_report_picture(scaled, slot, at, dc, static_cast<int>(x * scale + 0.5), static_cast<int>(y * scale + 0.5));
    }
  }
  if (!in_paint) pf::release_dc(sr->window, dc);
}

}  // namespace

void paint_report_window(bool in_paint) {
  if (report_globals().preview) {
    paint_page_preview(in_paint);
  } else {
    paint_screen_report(in_paint);
  }
}

// ---- Scrolling ----

void scroll_screen_report_vertically(int code, int thumb) {
  // Treats the report as one long strip of pixels: the page and offset are joined into one
  // position, moved, limited to the strip and split again.
  ScreenReport* sr = screen();
  if (sr == nullptr) return;
  const long long pitch = sr->full_page_height + 1;
  const long long max = std::max<long long>((static_cast<long long>(sr->pages_written) - 1) * pitch - sr->view_height - 1, 0);
  // Page 2 with offset 150 and a pitch of 1000 is position 2150.
  const long long old = static_cast<long long>(sr->first_visible_page) * pitch + sr->first_visible_offset;
  long long pos = old;
  switch (code) {
    case pf::SB_LINEUP: pos -= 16; break;
    case pf::SB_LINEDOWN: pos += 16; break;
    case pf::SB_PAGEUP: pos -= sr->full_page_height / 2 + 1; break;
    case pf::SB_PAGEDOWN: pos += sr->full_page_height / 2 + 1; break;
    case pf::SB_THUMBPOSITION:
      pos = static_cast<long long>(thumb) * sr->scroll_step;
      // The bar's range drops the remainder of a step, so its last place would fall short of the
      // end: with max 2499 and steps of 10, thumb 249 gives 2490, which is less than a step away
      // and becomes 2499.
      if (max - pos < sr->scroll_step) pos = max;
      break;
    case pf::SB_TOP: pos = 0; break;
    case pf::SB_BOTTOM: pos = max; break;
    // Other scroll codes leave the view where it is.
    default: return;
  }
  pos = std::clamp<long long>(pos, 0, max);
  if (pos == old) return;
  // The new place must be stored before update_window below, since painting reads it. Position
  // 2499 with a pitch of 1000 is page 2, offset 499.
  sr->first_visible_page = static_cast<std::uint32_t>(pos / pitch);
  sr->first_visible_offset = static_cast<int>(pos % pitch);
  pf::set_scroll_pos(sr->vertical_bar, pf::SB_CTL, static_cast<int>(pos / sr->scroll_step), true);
  const long long moved = pos - old;
  if (std::llabs(moved) < 10LL * screen_cell_height()) {
    const pf::Rect view{0, 0, sr->view_width, sr->view_height};
    // A small move shifts the pixels already drawn and leaves the uncovered strip to be painted;
    // the sign turns because the content moves up when the view moves down. Moves of ten text
    // lines or more repaint the whole window.
    pf::scroll_window(sr->window, 0, static_cast<int>(-moved), &view, &view);
  } else {
    pf::invalidate_rect(sr->window, nullptr, true);
  }
  pf::update_window(sr->window);
}

void scroll_screen_report_horizontally(int code, int thumb) {
  ScreenReport* sr = screen();
  if (sr == nullptr) return;
  const int old = pf::get_scroll_pos(sr->horizontal_bar, pf::SB_CTL);
  const int tenth = std::max(screen_ppi_x() / 10, 1);
  // A page step is half the window's width in tenths of an inch: 960 pixels at 9 to the tenth give
  // 960 / 18 = 53.
  const int page = std::max(pf::get_client_rect(sr->window).right / (2 * tenth), 1);
  int pos = old;
  switch (code) {
    case pf::SB_LINEUP: pos -= 1; break;
    case pf::SB_LINEDOWN: pos += 1; break;
    case pf::SB_PAGEUP: pos -= page; break;
    case pf::SB_PAGEDOWN: pos += page; break;
    case pf::SB_THUMBPOSITION: pos = thumb; break;
    case pf::SB_TOP: pos = 0; break;
    case pf::SB_BOTTOM: pos = 300; break;
    default: return;
  }
  // The limit of 300 is the range the bar was given when the window opened.
  pos = std::clamp(pos, 0, 300);
  if (pos == old) return;
  pf::set_scroll_pos(sr->horizontal_bar, pf::SB_CTL, pos, true);
  pf::invalidate_rect(sr->window, nullptr, true);
  pf::update_window(sr->window);
}

// The bar's position is the page number itself, so line and page steps both turn one page.
void scroll_preview_pages(int code, int thumb) {
  ScreenReport* sr = screen();
  if (sr == nullptr) return;
  // The last finished page, the same limit as in set_vertical_range.
  const int last = std::max<int>(static_cast<int>(sr->pages_written) - 2, 0);
  int pos = static_cast<int>(sr->first_visible_page);
  switch (code) {
    case pf::SB_LINEUP:
    case pf::SB_PAGEUP: pos -= 1; break;
    case pf::SB_LINEDOWN:
    case pf::SB_PAGEDOWN: pos += 1; break;
    case pf::SB_THUMBPOSITION: pos = thumb; break;
    case pf::SB_TOP: pos = 0; break;
    case pf::SB_BOTTOM: pos = last; break;
    default: return;
  }
  pos = std::clamp(pos, 0, last);
  if (pos == static_cast<int>(sr->first_visible_page)) return;
  sr->first_visible_page = static_cast<std::uint32_t>(pos);
  pf::set_scroll_pos(sr->vertical_bar, pf::SB_CTL, pos, true);
  pf::invalidate_rect(sr->window, nullptr, true);
  pf::update_window(sr->window);
}

// ---- Printing from the window ----

namespace {

// Printer pages come from pages laid out in screen units: their margins are the report's,
// rescaled; the page's own position is the screen's.
bool print_slots(ReportState& s, const std::function<bool(int, PageSlot&)>& next_page) {
  ReportGlobals& g = report_globals();
  if (!open_printer_dc(false)) {
    support::show_error(1113);
    return false;
  }
  if (!start_printer_job(false)) return false;
  // The margins are replaced for the print job only, because the window goes on using its own
  // afterwards.
  const int left = s.left_margin, top = s.top_margin, bottom = s.bottom_margin;
  // A screen report runs with margins of 0, so the ones saved at opening are used. The preview's
  // margins are already in place.
  if (!g.preview && s.screen) {
    s.left_margin = s.screen->print_left_margin;
    s.top_margin = s.screen->print_top_margin;
    s.bottom_margin = s.screen->print_bottom_margin;
  }
  PageSlot slot;
  bool ok = true;
  // next_page fills the slot and returns false after the last page. Cancelling ends the loop too,
  // but does not by itself make the result false.
  for (int i = 0; next_page(i, slot); ++i) {
    if (g.cancelled) break;
    if (!print_page_to_printer(slot, true)) {
      ok = false;
      break;
    }
  }
  // The report may have been closed during the printing, and s must not be touched then.
  if (report_state() != nullptr) {
    s.left_margin = left;
    s.top_margin = top;
    s.bottom_margin = bottom;
  }
  // The job is ended even after a page has failed.
  if (!end_printer_job()) ok = false;
  return ok;
}

}  // namespace

bool print_preview_page() {
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return false;
  ReportBusy busy;
  if (!read_screen_lines(false)) {
    support::show_error(1001);
    return false;
  }
  int index = sr->first_visible_index;
  if (!report_globals().preview) {
    // In a screen report the page under the middle of the view is printed. With a view of 700 and
    // a pitch of 1000, offset 600 gives 950 and picks the first visible page, offset 700 gives
    // 1050 and picks the next.
    const int middle = sr->view_height / 2 + sr->first_visible_offset;
    const int found = sr->first_visible_index + middle / (sr->full_page_height + 1);
    // Where the middle falls on a page that is not loaded, the first visible page is printed.
    if (found < kReadBackPages && sr->read_back[static_cast<std::size_t>(found)].has_items()) index = found;
  }
  bool ok;
  {
    WorkingScope working(texts::kTextReportPrintingPage);
    const PageSlot& page = sr->read_back[static_cast<std::size_t>(index)];
    ok = print_slots(*s, [&](int i, PageSlot& slot) {
      // Supplies a single page: the second call ends the loop in print_slots.
      if (i > 0) return false;
      slot = page;
      return true;
    });
  }
  if (report_state() != nullptr) after_print_command(*s);
  focus_report_window();
  return ok;
}

bool print_screen_report() {
  ReportState* s = report_state();
  ScreenReport* sr = screen();
  if (s == nullptr || sr == nullptr) return false;
  ReportBusy busy;
  bool ok;
  {
    WorkingScope working(9102);
    // The window is hidden during the printing and shown again below, provided that the report and
    // its window still exist.
    pf::show_window(sr->window, pf::SW_HIDE);
    // The last written page is left out, as it is in painting: five written pages print as four.
    const std::uint32_t complete = sr->pages_written > 0 ? sr->pages_written - 1 : 0;
    ok = print_slots(*s, [&](int i, PageSlot& slot) {
      // The report state is tested before sr is used, since the report can be closed between two
      // pages.
      if (static_cast<std::uint32_t>(i) >= complete || report_state() == nullptr) return false;
      // Pages come straight from the files, so the pages loaded for the view stay as they are. One
      // that cannot be read goes out blank and the rest still follow.
      if (!read_page(*sr, static_cast<std::uint32_t>(i), slot)) slot = PageSlot{};
      return true;
    });
    if (report_state() != nullptr && sr->window != 0) pf::show_window(sr->window, pf::SW_SHOW);
  }
  if (report_state() != nullptr) after_print_command(*s);
  focus_report_window();
  return ok;
}

// ---- Following the main window ----

void size_report_window(int width, int height) {
  // Repeats the layout steps of the opening for a new size of the main window: place the window,
  // fit the view, then move the bars to match it.
  ScreenReport* sr = screen();
  if (sr == nullptr || sr->window == 0 || width <= 0 || height <= 0) return;
  const bool preview = report_globals().preview;
  const pf::Rect area{0, 0, width, height};
  const pf::Rect place = report_window_place(area, preview);
  pf::move_window(sr->window, place.left, place.top, place.width(), place.height(), false);
  const pf::Rect client = fit_view(*sr, preview, area, place);
  const pf::Rect vertical = vertical_bar_place(*sr, client), horizontal = horizontal_bar_place(*sr, client);
  pf::move_window(sr->vertical_bar, vertical.left, vertical.top, vertical.width(), vertical.height(), true);
  pf::move_window(sr->horizontal_bar, horizontal.left, horizontal.top, horizontal.width(), horizontal.height(), true);
  if (!preview) {
    // The furthest scroll position depends on the view's height, which has just changed. The
    // preview's range counts pages and stays the same.
    set_vertical_range(*sr, false);
    sr->pages_in_view = static_cast<std::uint32_t>(sr->view_height / (sr->full_page_height + 1) + 1);
  }
  pf::invalidate_rect(sr->window, nullptr, true);
}

void install_report_print_menu() {
  shell::grey_all_menus();
  shell::build_standard_menu(kReportPrintMenu);
  if (const pf::WindowHandle main = shell::main_window()) pf::draw_menu_bar(main);
}

// ---- The window's events ----

int report_window_event(shell::WindowNumber, shell::EventKind kind, shell::EventRecord& record) {
  ReportGlobals& g = report_globals();
  ScreenReport* sr = screen();
  switch (kind) {
    case shell::EventKind::created:
      record.answer = 3;  // hidden until pages are there
      return 0;
    case shell::EventKind::closing:
      if (sr != nullptr && !sr->closing) {
        // Marked before the destination is closed, so that a close_screen_report in the course of
        // it sends no further close message. The window number is cleared because the window is
        // already going.
        sr->closing = true;
        sr->window = 0;
        close_report_destination();
      }
      // The other menus were greyed while the window owned the bar.
      shell::menu_options().rebuild_wanted = true;
      return 0;
    case shell::EventKind::paint:
      paint_report_window(true);
      return 0;
    case shell::EventKind::menu: {
      // A chosen line comes as its command; taking over the bar comes as command 0.
      const int command = (record.message == pf::WM_COMMAND ? record.wparam : record.message) % 100;
      if (command == 0) install_report_print_menu();
      if (command == 1) print_preview_page();
      if (command == 2) print_screen_report();
      return 0;
    }
    case shell::EventKind::message:
      if (sr == nullptr) return 0;
      if (record.message == pf::WM_VSCROLL) {
        if (g.preview) {
          scroll_preview_pages(record.wparam, record.lparam_low);
        } else {
          scroll_screen_report_vertically(record.wparam, record.lparam_low);
        }
      } else if (record.message == pf::WM_SIZE && record.window == shell::main_window()) {
        // Minimising carries no usable size, so the layout is kept for when the window comes back.
        if (record.wparam != pf::SIZE_MINIMIZED) size_report_window(record.lparam_low, record.lparam_high);
      } else if (record.message == pf::WM_HSCROLL && !g.preview) {
        scroll_screen_report_horizontally(record.wparam, record.lparam_low);
      } else if (record.message == pf::WM_SYSCOMMAND) {
        // Only Close ends the report: moving or minimising the window leaves it running.
        if ((record.wparam & 0xFFF0) == pf::SC_CLOSE) {
          // The report is cancelled first; closing the window then brings the closing event, which
          // closes the destination.
          cancel_report();
          shell::close_window(record.window);
        }
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace z5::reports
