/*
 * Collects a report's output as items in page slots and sends finished pages to the printer, a
 * file, a port or the clipboard. add_page_item files items at the current vertical position,
 * new_report_page moves on to the next slot, and emit_report_page sends the completed slots and
 * shifts the rest down. The report state sits in shared globals beside the chosen destination,
 * which decides the units that positions are measured in. Printing needs start_printer_job to
 * succeed first. close_report_destination finishes the output and frees the state, or postpones
 * the freeing while a ReportBusy is alive.
 */
#include "reports/page_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/support/byte_order.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "platform/gfx/pdf_printer.h"
#include "platform/os/codepage.h"
#include "platform/os/files.h"
#include "platform/os/memory.h"
#include "platform/os/serial.h"
#include "platform/ui/clipboard.h"
#include "resources/text_names.h"
#include "reports/printer.h"
#include "reports/report_objects.h"
#include "reports/report_run.h"
#include "reports/screen_report.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/styled_text.h"

namespace z5::reports {

namespace pf = platform;

namespace {

// Top bit of an item's order: set while the item belongs to the section now being filled. The
// lower 15 bits carry the drawing order within that section.
constexpr std::uint16_t kOrderCurrentSection = 0x8000;
// Extra bytes taken whenever a slot's block is created or grown, so that small items do not each
// cause a reallocation.
constexpr std::size_t kBlockSpare = 500;
constexpr int kPortQueueSize = 1000;

// The one report font held at a time. A font of 0 means none is held; otherwise replaced is the
// object that was selected in dc before it and has to go back there before the font is deleted.
struct FontCacheState {
  pf::DcHandle dc = 0;
  pf::GdiHandle font = 0;
  pf::GdiHandle replaced = 0;
  std::uint16_t style = 0;
  int emphasis = 0;
  int height = 0;
};

struct PageBufferState {
  FontCacheState font;
  std::uint16_t preview_height_style = 0;
  // Line height last measured for the preview, without the style's spacing; -1 means nothing is
  // cached.
  int preview_height = -1;
  bool pages_full_told = false;
  // When 0 or above, used in place of the descriptor of the open serial port.
  int port_fd = -1;
};

PageBufferState& pb() {
  static PageBufferState s;
  return s;
}

// Kinds kept sorted by position at the tail of a slot's item list; items of other kinds come
// before them.
bool is_text_kind(int kind) { return kind == 0 || kind == kObjectPictureField; }

// Destinations measured in lines and characters rather than pixels: a line is 1 high and a text is
// as wide as its byte count.
bool text_destination(int d) {
  return d == calc::kDestinationFile || d == calc::kDestinationPort || d == calc::kDestinationClipboard ||
         d == calc::kDestinationChannel;
}

std::uint32_t get32(const PageSlot& slot, std::uint32_t at) { return support::get32(slot.block, at); }
void set32(PageSlot& slot, std::uint32_t at, std::uint32_t v) { support::put32(slot.block, at, v); }
// Field offsets inside an item header.
constexpr std::uint32_t kPrev = 14, kNext = 18, kOrder = 10;

std::uint16_t get16(const PageSlot& slot, std::uint32_t at) { return support::get16(slot.block, at); }
void set16(PageSlot& slot, std::uint32_t at, std::uint16_t v) { support::put16(slot.block, at, v); }

// A clipboard block still recorded here was not handed to the clipboard, so it is ours to free.
void free_state_now() {
  ReportGlobals& g = report_globals();
  g.state.reset();
  g.free_pending = false;
  if (g.clipboard_block != 0) {
    pf::global_free(g.clipboard_block);
    g.clipboard_block = 0;
  }
}

// Writes to a terminal or pipe: the whole text, waiting while the device's output queue is
// full (the queue the port is opened with holds 1,000 bytes) or the device takes no more.
// 0, -1 when the user interrupted a wait (what is still queued is then discarded), else an
// errno. The descriptor is made non-blocking for the write, so that a device that takes
// nothing never holds the program beyond the user's reach.
int write_port_piece(int fd, std::string_view text) {
  ReportGlobals& g = report_globals();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // The flags belong to the open file, not to this call, so each way out of the function has to
  // put them back.
  auto restore = [&] {
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  };
  auto wait_or_interrupted = [&]() -> bool {
    if (support::interruption_requested() || g.cancelled) {
      ::tcflush(fd, TCOFLUSH);
      return true;
    }
    // The wait is cut into 20 ms steps so that the interruption test above runs again soon, even
    // if the device takes nothing.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 20);
    return false;
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t piece = std::min<std::size_t>(text.size() - done, 512);
    int queued = 0;
    // A pipe has no output queue to ask about. It counts as empty here, and the EAGAIN branch
    // below does the waiting instead.
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;
    // Keeps the queue below its size with 2 bytes to spare: a full piece of 512 waits while 486 or
    // more bytes are queued, since 512 + 486 + 2 = 1000.
    if (static_cast<int>(piece) + queued + 2 >= kPortQueueSize) {
      if (wait_or_interrupted()) {
        restore();
        return -1;
      }
      continue;
    }
    const ssize_t n = ::write(fd, text.data() + done, piece);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        // The device is full: what it took counts, the rest goes again.
        if (wait_or_interrupted()) {
          restore();
          return -1;
        }
        continue;
      }
      const int error = errno == 0 ? EIO : errno;
      restore();
      return error;
    }
    // A write may take less than the piece; the loop goes on from the first byte not taken.
    done += static_cast<std::size_t>(n);
  }
  restore();
  return 0;
}

}  // namespace

// ---- Lifetime ----

ReportBusy::ReportBusy() { ++report_globals().busy_depth; }

// Guards can nest; the last one to go carries out a freeing that close_report_destination had to
// postpone. State pointers taken under a guard therefore stay valid until it ends, even if the
// destination closes meanwhile.
ReportBusy::~ReportBusy() {
  ReportGlobals& g = report_globals();
  if (--g.busy_depth == 0 && g.free_pending) free_state_now();
}

// Returns null as soon as a freeing is pending, although the object still exists until the last
// ReportBusy ends. Calling it again after output is how code finds out that the report was closed.
ReportState* report_state() {
  ReportGlobals& g = report_globals();
  return g.free_pending ? nullptr : g.state.get();
}

// Replaces and destroys any earlier state. Clearing free_pending matters: a ReportBusy still alive
// would otherwise free the new state when it ends.
ReportState& create_report_state() {
  ReportGlobals& g = report_globals();
  g.state = std::make_unique<ReportState>();
  g.free_pending = false;
  pb().pages_full_told = false;
  return *g.state;
}

// ---- Units ----

int screen_cell_height() { return controls::display_cell().height; }
int screen_ppi_x() { return controls::display_cell().pixels_y; }

// Turns thousandths of an inch into the destination's vertical units, rounded to nearest. The
// screen counts six character cells to the inch and text counts lines: 250 at 6 lines per inch
// gives (1500 + 500) / 1000 = 2 lines. The product is formed in 64 bits so that large positions do
// not overflow.
int vertical_device_units(int t) {
  const ReportGlobals& g = report_globals();
  const long long v = t;
  switch (g.destination) {
    case calc::kDestinationPrinter: return static_cast<int>((v * printer_ppi_y() + 500) / 1000);
    case calc::kDestinationScreen: return static_cast<int>((v * 6 * screen_cell_height() + 500) / 1000);
    default: return static_cast<int>((v * std::max(g.lines_per_inch, 1) + 500) / 1000);
  }
}

// The horizontal counterpart. For text, character_width is in hundredths of an inch: 1000
// thousandths at width 10 give (1000 + 50) / 100 = 10 columns. The screen result is cut off, not
// rounded.
int horizontal_device_units(int t) {
  const ReportGlobals& g = report_globals();
  const long long v = t;
  switch (g.destination) {
    case calc::kDestinationPrinter: return static_cast<int>((v * printer_ppi_x() + 500) / 1000);
    case calc::kDestinationScreen: return static_cast<int>(v * screen_ppi_x() / 1000);
    default: {
      const int w = std::max(g.character_width, 1);
      return static_cast<int>((v + (w / 2) * 10) / (10 * w));
    }
  }
}

// Turns points, 72 to the inch, into vertical units. On the screen 12 points make one cell, so 10
// points with a cell of 16 give (160 + 6) / 12 = 13. Text output has no unit this small and gets
// 0.
int point_device_units(int p) {
  const ReportGlobals& g = report_globals();
  if (p == 0) return 0;
  switch (g.destination) {
    case calc::kDestinationPrinter: return (p * printer_ppi_y() + 36) / 72;
    case calc::kDestinationScreen: return (p * screen_cell_height() + 6) / 12;
    default: return 0;
  }
}

// ---- Fonts ----

void select_report_font(pf::DcHandle dc, std::uint16_t style, int emphasis) {
  // Only one font is held. Asking for the same style, emphasis and context again returns at once;
  // anything else releases the old font first, and style 0 does nothing more than that. The
  // resolution follows the destination, which is not compared, so release the font when changing
  // the destination on the same context.
  FontCacheState& f = pb().font;
  if (f.font != 0) {
    if (f.style == style && f.emphasis == emphasis && f.dc == dc) return;
    // The context may have been deleted since. If it still exists, the font must be deselected
    // before it can be deleted.
    if (pf::is_dc(f.dc)) pf::select_object(f.dc, f.replaced);
    pf::delete_object(f.font);
    f = FontCacheState{};
  }
  if (style == 0) return;
  const ReportGlobals& g = report_globals();
  const int points = style == 1 ? 12 : (controls::style_points(style) == 61 ? 72 : controls::style_points(style));
  const int ppi = g.destination == calc::kDestinationScreen ? controls::display_cell().pixels_y : printer_ppi_y();
  pf::LogFont font;
  if (style == 1) {
    font.pitch_and_family = 49;  // fixed pitch, modern
    font.quality = 1;            // draft
    if (g.destination == calc::kDestinationScreen) font.face_name = "System";
  } else {
    font = controls::font_of_style(true, style, 0);
  }
  // Points to pixels, rounded: 12 points at 300 pixels per inch give (3600 + 36) / 72 = 50.
  font.height = (points * ppi + 36) / 72;
  font.width = 0;
  // Emphasis is a set of bits: 1 bold, 2 italic, 4 underline.
  font.weight = (emphasis & 1) != 0 ? pf::FW_BOLD : pf::FW_NORMAL;
  font.italic = (emphasis & 2) != 0;
  font.underline = (emphasis & 4) != 0;
  const pf::GdiHandle handle = pf::create_font_indirect(font);
  if (handle == 0) support::fatal_error(-1);
  f.dc = dc;
  f.font = handle;
  f.replaced = pf::select_object(dc, handle);
  f.style = style;
  f.emphasis = emphasis;
  f.height = font.height;
}

int report_font_height() { return pb().font.height; }

void clear_preview_line_heights() { pb().preview_height = -1; }

// Gives the line height in the destination's units, with the style's spacing included where pixels
// are used. The printer and the preview measure the font at printer resolution, so that the
// preview breaks pages as the printer would; a plain screen report takes the screen style's
// height.
int report_line_height(std::uint16_t style) {
  const ReportGlobals& g = report_globals();
  const bool printer_like = g.destination == calc::kDestinationPrinter ||
                            (g.destination == calc::kDestinationScreen && g.preview);
  if (text_destination(g.destination)) return 1;
  if (!printer_like) return controls::style_line_height(true, style);
  const int spacing = controls::style_spacing(style);
  int height = 0;
  if (style == 1) {
    height = g.preview ? screen_cell_height() : printer_ppi_y() / 6;
  } else if (g.preview && pb().preview_height >= 0 && pb().preview_height_style == style) {
    height = pb().preview_height;
  } else {
    const pf::DcHandle ic = printer_ic() != 0 ? printer_ic() : pf::create_screen_info_dc();
    const Destination saved = g.destination;
    // select_report_font picks its resolution from the destination, so a preview has to pass for
    // the printer while it measures. Emphasis 7 measures with bold, italic and underline all on.
    report_globals().destination = calc::kDestinationPrinter;
    select_report_font(ic, style, 7);
    pf::TextMetrics m;
    pf::get_text_metrics(ic, m);
    // Releases the font while the context still exists, because a temporary context is deleted
    // just below.
    select_report_font(ic, 0, 0);
    report_globals().destination = saved;
    if (ic != printer_ic()) pf::delete_dc(ic);
    height = m.height + m.external_leading;
    if (g.preview) {
      // Scales printer pixels to preview pixels at six cells to the inch: 50 at 300 pixels per
      // inch with a cell of 16 become 50 * 96 / 300 = 16. The cached value excludes spacing, which
      // is added on each call.
      height = static_cast<int>(height * 6.0 * screen_cell_height() / std::max(printer_ppi_y(), 1) + 0.5);
      pb().preview_height_style = style;
      pb().preview_height = height;
    }
  }
  height += g.preview ? (spacing * screen_cell_height() + 6) / 12 : (spacing * printer_ppi_y() + 36) / 72;
  return height;
}

int report_text_width(pf::DcHandle dc, std::uint16_t style, int emphasis, std::string_view text) {
  if (text_destination(report_globals().destination)) return static_cast<int>(text.size());
  if (text.empty()) return 0;
  select_report_font(dc, style, emphasis);
  return pf::get_text_extent(dc, text).cx;
}

void advance_vertical_position(int delta) {
  ReportState* s = report_state();
  if (s == nullptr) return;
  // The low 16 bits hold the position on the page and the high 16 bits the page. The sum is cut to
  // 16 bits so that an overflow or a negative step cannot change the page number.
  const std::uint32_t y = static_cast<std::uint16_t>(s->y() + delta);
  s->vertical_position = (s->vertical_position & 0xFFFF0000u) | y;
}

// ---- The printer job ----

bool start_printer_job(bool set_geometry) {
  // Opens the printer context and starts a document on it. With set_geometry the page size is also
  // taken from the printer; without it the state keeps the size it has.
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (!open_printer_dc(false) || s == nullptr) {
    support::show_error(1112);
    return false;
  }
  const pf::DcHandle dc = printer_dc();
  pf::Rect clip;
  pf::get_clip_box(dc, clip);
  if (set_geometry) {
    s->printer_page_height = std::abs(clip.bottom);
    s->printer_page_width = std::abs(clip.right);
    // The usable area is the clip box less the margins, but at least one inch each way, so that
    // large margins cannot leave an empty or negative page.
    s->page_height = std::max(s->printer_page_height - s->top_margin - s->bottom_margin, printer_ppi_y());
    s->page_width = std::max(s->printer_page_width - s->left_margin, printer_ppi_x());
  }
  s->colour_output = pf::get_device_caps(dc, pf::NUMCOLORS) > 2 || pf::get_device_caps(dc, pf::BITSPIXEL) > 1;
  s->banding = false;
  const std::string name = s->report_name.empty() ? std::string("Zelpa report") : s->report_name;
  if (pf::printer_start_doc(dc, name) < 0) {
    support::show_error(1113);
    delete_printer_dc();
    return false;
  }
  // Set only once the document has started, because cancel_report and end_printer_job use this
  // flag to decide whether there is a document to abort or end.
  g.printer_job = true;
  g.printer_colour = true;
  return true;
}

bool end_printer_job() {
  ReportGlobals& g = report_globals();
  // The cached font must leave its context before delete_printer_dc removes that context.
  if (printer_ic() != 0) select_report_font(printer_ic(), 0, 0);
  select_report_font(printer_dc(), 0, 0);
  bool ok = true;
  if (g.printer_job && printer_dc() != 0) {
    if (!g.cancelled) {
      ok = pf::printer_end_doc(printer_dc()) >= 0;
      if (!ok) support::show_error(1048);
      // The document is passed on for spooling only after it ended without error; a cancelled one
      // is aborted below instead.
      if (ok) ok = spool_printed_document();
    } else {
      pf::printer_abort_doc(printer_dc());
    }
  }
  delete_printer_dc();
  g.printer_job = false;
  return ok;
}

// Stops the output but frees nothing, so callers further up can still use the state while they
// return. The cleanup is left to close_report_destination.
void cancel_report() {
  ReportGlobals& g = report_globals();
  if (g.printer_job && printer_dc() != 0) pf::printer_abort_doc(printer_dc());
  g.cancelled = true;
}

// ---- Pages ----

bool add_page_item(int kind, int y_offset, int x, int w1, int w2, int order, std::string_view data) {
  ReportState* s = report_state();
  if (s == nullptr) return false;
  // Plain text is stored with a closing zero, which counts in the length, so an empty text has
  // length 1. The length field has 16 bits, and longer data is cut to fit.
  std::uint32_t length = static_cast<std::uint32_t>(data.size()) + (kind == 0 ? 1 : 0);
  if (length > 0xFFFF) length = 0xFFFF;
  const int page = s->page_index();
  if (page >= kPageSlots) {
    // Past the pages the buffer holds: say so once and stop, rather than lose the output.
    if (!pb().pages_full_told) {
      pb().pages_full_told = true;
      support::show_error(texts::kTextReportPagesFull);
    }
    cancel_report();
    return false;
  }
  PageSlot& slot = s->slots[static_cast<std::size_t>(page)];
  const std::uint32_t need = length + kItemHeader;
  if (!slot.has_items()) {
    slot.block.assign(need + kBlockSpare, 0);
    // The first item goes at offset 1, which leaves offset 0 free to mean "no item" in the links.
    slot.used = 1;
    slot.first = slot.last = 0;
  } else if (slot.used + need > slot.block.size()) {
    slot.block.resize(slot.used + need + kBlockSpare, 0);
  }
  PageItemHeader item;
  item.kind = static_cast<std::uint16_t>(kind);
  item.y = static_cast<std::uint16_t>(s->y() + y_offset);
  item.x = static_cast<std::uint16_t>(x);
  item.w1 = static_cast<std::uint16_t>(w1);
  item.w2 = static_cast<std::uint16_t>(w2);
  item.order = static_cast<std::uint16_t>(order);
  item.length = static_cast<std::uint16_t>(length);
  // Where it goes: after `before`'s predecessor, i.e. between prev and next.
  std::uint32_t prev = 0, next = 0;
  if (!is_text_kind(kind)) {
    // An order without the section bit starts a new section: the bit is cleared on the earlier
    // non-text items and the new one goes behind them all. Later items of the section, which carry
    // the bit, are then sorted among themselves only.
    if ((item.order & kOrderCurrentSection) == 0) {
      for (std::uint32_t at = slot.first; at != 0; at = get32(slot, at + kNext)) {
        if (is_text_kind(get16(slot, at))) break;
        set16(slot, at + kOrder, static_cast<std::uint16_t>(get16(slot, at + kOrder) & ~kOrderCurrentSection));
      }
      item.order |= kOrderCurrentSection;
      next = slot.first;
      while (next != 0 && !is_text_kind(get16(slot, next))) next = get32(slot, next + kNext);
    } else {
      next = slot.first;
      while (next != 0 && !is_text_kind(get16(slot, next))) {
        const std::uint16_t o = get16(slot, next + kOrder);
        // Goes before the first item of the current section with a higher order: 0x8002 lands
        // between 0x8001 and 0x8003. Equal orders keep the sequence in which they were added.
        if ((o & kOrderCurrentSection) != 0 && o > item.order) break;
        next = get32(slot, next + kNext);
      }
    }
    prev = next != 0 ? get32(slot, next + kPrev) : slot.last;
  } else {
    prev = slot.last;
    // Searches from the end, since text mostly arrives in reading order and then needs few steps.
    // Items at the same position keep their sequence, and the walk stops at the last non-text
    // item.
    while (prev != 0 && is_text_kind(get16(slot, prev))) {
      const std::uint16_t py = get16(slot, prev + 2), px = get16(slot, prev + 4);
      if (py < item.y || (py == item.y && px <= item.x)) break;
      prev = get32(slot, prev + kPrev);
    }
    next = prev != 0 ? get32(slot, prev + kNext) : slot.first;
  }
  const std::uint32_t at = slot.used;
  item.previous = prev;
  item.next = next;
  item.write(slot, at);
  if (!data.empty()) std::memcpy(slot.block.data() + at + kItemHeader, data.data(), std::min<std::size_t>(data.size(), length));
  if (kind == 0) slot.block[at + kItemHeader + length - 1] = 0;
  if (prev != 0) set32(slot, prev + kNext, at); else slot.first = at;
  if (next != 0) set32(slot, next + kPrev, at); else slot.last = at;
  slot.used += need;
  return true;
}

void new_report_page() {
  ReportState* s = report_state();
  // A page that is still fresh is not ended again, so repeated calls do not produce blank pages.
  if (s == nullptr || s->fresh_page) return;
  if (s->unpaged) {
    advance_vertical_position(s->bottom_margin);
    // Unpaged output has no next slot. An empty text below the bottom margin takes its place: it
    // prints nothing, but write_text_page writes the lines leading down to it.
    add_page_item(0, 0, 0, 1, 0, 0, {});
  } else {
    // Moves to the next page and sets the position on it to 0 in one step.
    s->vertical_position = static_cast<std::uint32_t>(s->page_index() + 1) << 16;
    s->top_of_previous_section = 0;
  }
  s->fresh_page = true;
}

void emit_report_page() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  // Pages are held back while a row of labels is incomplete.
  if (s == nullptr || s->labels_in_row > 0 || g.cancelled) return;
  ReportBusy busy;
  if (g.destination == calc::kDestinationScreen && !g.printer_job) {
    screen_pages_emitted();
    return;
  }
  // The pages before the current one are complete; the current one may still receive items and
  // stays. Unpaged output sends the current slot as well.
  int n = s->page_index() + (s->unpaged ? 1 : 0);
  if (n == 0) return;
  n = std::min(n, kPageSlots);
  for (int i = 0; i < n; ++i) {
    if (g.cancelled) break;
    if (g.destination == calc::kDestinationPrinter) {
      print_page_to_printer(s->slots[static_cast<std::size_t>(i)], false);
    } else if (text_destination(g.destination)) {
      write_text_page(i);
    }
  }
  if (report_state() == nullptr) return;  // the destination closed while a page went out
  for (int i = 0; i < kPageSlots; ++i) {
    // Moves the unsent pages to the front and empties the slots behind them. With 2 pages sent,
    // slot 2 becomes slot 0, and the page number in vertical_position drops by 2 to match.
    s->slots[static_cast<std::size_t>(i)] =
        i + n < kPageSlots ? std::move(s->slots[static_cast<std::size_t>(i + n)]) : PageSlot{};
  }
  if (!s->unpaged) {
    s->vertical_position -= static_cast<std::uint32_t>(n) << 16;
    // A label row on a page already sent is left alone, because subtracting would wrap below zero.
    if (s->label_report && (s->label_row_position >> 16) >= static_cast<std::uint32_t>(n)) {
      s->label_row_position -= static_cast<std::uint32_t>(n) << 16;
    }
  }
}

// Draws one slot on the printer and ends the sheet. With rescale the positions are in screen units
// and are converted first; without it they are already printer pixels. A failure or an
// interruption cancels the whole report.
bool print_page_to_printer(const PageSlot& slot, bool rescale) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  const pf::DcHandle dc = printer_dc();
  if (s == nullptr || dc == 0) return false;
  ReportBusy busy;
  if (printer_ic() != 0) select_report_font(printer_ic(), 0, 0);
  // Fonts take their resolution from the destination, which is the screen when a preview is
  // printed. Each way out after this has to restore it.
  const Destination saved = g.destination;
  g.destination = calc::kDestinationPrinter;
  bool ok = true;
  const int cell = screen_cell_height();
  const int sppi = screen_ppi_x();
  for (std::uint32_t at = slot.has_items() ? slot.first : 0; at != 0;) {
    const PageItemHeader item = PageItemHeader::read(slot, at);
    long y = item.y + s->top_margin;
    long x = item.x + s->left_margin;
    long w = item.w1, h = item.w2;
    if (rescale) {
      // Screen pixels at six cells to the inch become printer pixels: 96 with a cell of 16 at 300
      // pixels per inch gives (28800 + 48) / 96 = 300.
      y = (y * printer_ppi_y() + 3 * cell) / (6 * cell);
      x = (x * printer_ppi_x() + sppi / 2) / sppi;
      // In a plain text item w1 and w2 hold style and emphasis, not a size, so they must not be
      // scaled.
      if (!is_text_kind(item.kind) || item.kind == kObjectPictureField) {
        w = (w * printer_ppi_x() + sppi / 2) / sppi;
        h = (h * printer_ppi_y() + 3 * cell) / (6 * cell);
      }
    }
    if (x <= 30000 && y <= 30000) {
      if (item.kind == 0 && item.length > 1) {
        select_report_font(dc, item.w1, item.w2);
        pf::set_bk_mode(dc, pf::TRANSPARENT);
        // For text the order field holds the colour number; without colour output the text is
        // black.
        pf::set_text_color(dc, s->colour_output ? controls::colour_of_number(item.order) : pf::rgb(0, 0, 0));
        const std::string_view text(reinterpret_cast<const char*>(slot.block.data()) + at + kItemHeader,
                                    item.length - 1u);
        pf::text_out(dc, static_cast<int>(x), static_cast<int>(y), text);
      } else if (item.kind != 0) {
        PageItemHeader placed = item;
        placed.w1 = static_cast<std::uint16_t>(w);
        placed.w2 = static_cast<std::uint16_t>(h);
        draw_report_picture(placed, slot, at, dc, static_cast<int>(x), static_cast<int>(y));
      }
    }
    // Tested after each item, so that the user can stop in the middle of a page.
    if (support::interruption_requested() || g.cancelled) {
      select_report_font(dc, 0, 0);
      g.destination = saved;
      cancel_report();
      return false;
    }
    at = item.next;
  }
  g.destination = saved;
  select_report_font(dc, 0, 0);
  const int result = pf::printer_new_frame(dc);
  // Any negative result cancels the report, even where no message is shown.
  if (result < 0) {
    if ((-result & 0x4000) != 0 || result == -1) support::show_error(1048);
    cancel_report();
    ok = false;
  }
  return ok;
}

namespace {

// One line of a text page; false when it could not be written (the report is cancelled).
bool write_text_line(std::string_view line) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return false;
  // The line is cut before translation, so replacements from the print map can still make it
  // longer than this.
  if (s->characters_per_line > 0 && line.size() > static_cast<std::size_t>(s->characters_per_line)) {
    line = line.substr(0, static_cast<std::size_t>(s->characters_per_line));
  }
  std::string out;
  // A port's print map takes the place of the OEM conversion; the two are never applied together.
  const PrintMap* map = g.destination == calc::kDestinationPort && g.port_output_translation ? print_map() : nullptr;
  if (map != nullptr) {
    for (char c : line) {
      const auto r = map->replacement(static_cast<std::uint8_t>(c));
      if (r) out.append(*r); else out.push_back(c);
    }
  } else {
    out.assign(line);
    if (g.translate_output &&
        (g.destination == calc::kDestinationFile || g.destination == calc::kDestinationPort)) {
      pf::ansi_to_oem(out);
    }
  }
  const int result = write_destination_text(g.destination, out, true);
  if (result != 0) {
    // A negative result means that the user interrupted the wait, which needs no error message.
    if (result > 0) support::show_error(result);
    cancel_report();
    return false;
  }
  return true;
}

}  // namespace

// Turns one slot into lines. It relies on the text items being sorted by position: the current
// line is collected in a buffer and written when an item further down appears. Non-text items and
// picture fields are skipped.
bool write_text_page(int slot_index) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return false;
  if (g.destination == calc::kDestinationPort && g.port_output_translation && !load_print_map("")) {
    // Without a loadable map the translation stays off for later pages too, so the load is not
    // tried for each one.
    g.port_output_translation = false;
  }
  const PageSlot& slot = s->slots[static_cast<std::size_t>(slot_index)];
  const int page_lines = s->page_height + s->top_margin;
  int line = 0;
  std::string buffer;
  const std::size_t limit = static_cast<std::size_t>(std::max(s->page_width, 0));
  PageItemHeader item;
  for (std::uint32_t at = slot.has_items() ? slot.first : 0; at != 0; at = item.next) {
    item = PageItemHeader::read(slot, at);
    if (item.kind != 0) continue;
    const int item_line = item.y + s->top_margin;
    const std::size_t column = static_cast<std::size_t>(item.x + s->left_margin);
    while (line < item_line) {
      if (line < page_lines || s->unpaged) {
        if (!write_text_line(buffer)) return false;
      }
      buffer.clear();
      ++line;
    }
    if (item.length <= 1 || column >= limit) continue;
    std::string_view text(reinterpret_cast<const char*>(slot.block.data()) + at + kItemHeader, item.length - 1u);
    text = text.substr(0, std::min(text.size(), limit - column));
    // Pads with blanks up to the item's column and overwrites from there. The line then ends where
    // this item ends: "xy" at column 2 of "ABCDEF" leaves "ABxy".
    if (buffer.size() < column) buffer.resize(column, ' ');
    buffer.replace(column, std::min(text.size(), buffer.size() - column), text);
    buffer.resize(column + text.size());
  }
  int written = line;
  if (!buffer.empty() && (line < page_lines || s->unpaged)) {
    if (!write_text_line(buffer)) return false;
    ++written;
  }
  if (s->unpaged) {
    // Unpaged positions are relative to what is still to be written, so the lines just sent are
    // taken off: position 12 after 10 lines becomes 2.
    const int y = s->y() - written;
    s->vertical_position = static_cast<std::uint16_t>(std::max(y, 0));
    s->top_of_previous_section -= written;
  } else if (s->form_feed) {
    const int r = write_destination_text(g.destination, "\f", false);
    if (r != 0) {
      if (r > 0) support::show_error(r);
      cancel_report();
      return false;
    }
  } else {
    // Without form feeds, blank lines fill up the sheet so that the next page starts at its top.
    for (int i = written; i < s->lines_per_page; ++i) {
      if (!write_text_line({})) return false;
    }
  }
  return true;
}

// Sends text to a text destination, with CR LF added when line_end is set. Returns 0 on success, a
// message number above 0 on failure, or -1 when the user interrupted a port.
int write_destination_text(int destination, std::string_view text, bool line_end) {
  ReportGlobals& g = report_globals();
  std::string out(text);
  if (line_end) out += "\r\n";
  switch (destination) {
    case calc::kDestinationFile: {
      const pf::DosHandle h = support::slot_handle(support::kOutputSlot);
      std::uint32_t moved = 0;
      const int r = h > 0 ? pf::dos_write(h, {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}, moved)
                          : pf::kDosInvalidHandle;
      // A short write counts as a failure too, as on a full disk. The output file is closed at
      // once, so later writes find no handle and fail as well.
      if (r != 0 || moved != out.size()) {
        support::close_file_slot(support::kOutputSlot);
        return 1036;
      }
      return 0;
    }
    case calc::kDestinationPort: {
      ReportBusy busy;
      const int fd = port_descriptor();
      const int r = fd < 0 ? EBADF : write_port_piece(fd, out);
      if (r == -1) return -1;
      if (r != 0) return 1047;
      return 0;
    }
    case calc::kDestinationClipboard: {
      if (g.clipboard_block == 0) return 1045;
      ReportState* s = report_state();
      std::uint32_t used = s != nullptr ? s->clipboard_length : 0;
      const std::uint32_t size = pf::global_size(g.clipboard_block);
      // Grows the block with about 1,000 bytes to spare, so that it is not reallocated for each
      // line. The handle may change, so the new one replaces the old; on failure the old one stays
      // recorded and is freed later.
      if (size <= used + out.size() + 3) {
        const pf::GlobalHandle grown = pf::global_realloc(
            g.clipboard_block, used + static_cast<std::uint32_t>(out.size()) + 1003, pf::GMEM_MOVEABLE | pf::GMEM_ZEROINIT);
        if (grown == 0) return 1045;
        g.clipboard_block = grown;
      }
      std::uint8_t* p = pf::global_lock(g.clipboard_block);
      if (p == nullptr) return 1045;
      std::memcpy(p + used, out.data(), out.size());
      // The text is kept zero-terminated after each piece, as the clipboard's text format
      // requires. The zero is not counted in clipboard_length, so the next piece overwrites it.
      p[used + out.size()] = 0;
      pf::global_unlock(g.clipboard_block);
      if (s != nullptr) s->clipboard_length = used + static_cast<std::uint32_t>(out.size());
      return 0;
    }
    default:
      return 0;
  }
}

void set_port_descriptor(int fd) { pb().port_fd = fd; }

// A descriptor set by set_port_descriptor comes first; a negative one gives way to the open serial
// port. Returns -1 when there is neither.
int port_descriptor() {
  if (pb().port_fd >= 0) return pb().port_fd;
  const pf::CommId id = support::slot_handle(support::kCommSlot);
  return id > 0 ? pf::comm_host_fd(id) : -1;
}

std::string_view clipboard_text_for_test() {
  const ReportGlobals& g = report_globals();
  if (g.clipboard_block == 0) return {};
  const std::uint8_t* p = pf::global_lock(g.clipboard_block);
  pf::global_unlock(g.clipboard_block);
  return {reinterpret_cast<const char*>(p)};
}

// Ends the output in the way the destination needs, then frees the state. Returns false if
// something could not be finished; the state is released or marked for release all the same.
bool close_report_destination() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  bool ok = true;
  if (g.in_progress) {
    // Cleared before the work starts, so that a second call skips the destination's part and goes
    // straight to the release.
    g.in_progress = false;
    if (g.printer_job) ok = end_printer_job() && ok;
    delete_printer_dc();
    switch (g.destination) {
      case calc::kDestinationPrinter:
        g.printer_colour = true;
        break;
      case calc::kDestinationScreen:
        close_screen_report();
        g.cancelled = true;
        break;
      case calc::kDestinationFile: {
        const pf::DosHandle h = support::slot_handle(support::kOutputSlot);
        if (h > 0 && pf::dos_commit(h) != 0) {
          support::beep();
          ok = false;
        }
        break;
      }
      case calc::kDestinationPort: {
        // Every byte still queued goes out: a drain, never a discard.
        const int fd = port_descriptor();
        // A report the user stopped had its queue discarded at the stop already.
        if (fd >= 0 && !g.cancelled && ::tcdrain(fd) != 0 && errno != ENOTTY && errno != EINVAL) ok = false;
        break;
      }
      case calc::kDestinationClipboard:
        // Export output does not go to the clipboard here; its block is freed with the state.
        if (s != nullptr && !s->print_as_export && s->clipboard_length > 0 && g.clipboard_block != 0) {
          bool opened = pf::open_clipboard(0);
          while (!opened && support::ask_yes_no(1042, true)) opened = pf::open_clipboard(0);
          if (!opened) {
            ok = false;
          } else {
            pf::empty_clipboard();
            if (pf::set_clipboard_data(pf::CF_TEXT, g.clipboard_block) == 0) {
              support::show_error(1043);
              ok = false;
            } else {
              g.clipboard_block = 0;  // the clipboard's now: not ours to free
            }
            pf::close_clipboard();
          }
        }
        break;
      default:
        break;
    }
    if (s != nullptr && s->print_as_export) close_report_export();
  }
  // Style 0 drops the cached font whatever its context was.
  select_report_font(pb().font.dc, 0, 0);
  // Someone further up still uses the state, so it is only marked, and the last ReportBusy frees
  // it. The clipboard block is not covered by that protection and goes now.
  if (g.busy_depth > 0) {
    g.free_pending = g.state != nullptr;
    if (g.clipboard_block != 0) {
      pf::global_free(g.clipboard_block);
      g.clipboard_block = 0;
    }
  } else {
    free_state_now();
  }
  return ok;
}

}  // namespace z5::reports
