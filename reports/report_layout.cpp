// Sections and layout: the report format read into the running report's descriptors, and each
// section's rows laid out as page items, with page breaks, positioning, labels and wrapped text.
#include <algorithm>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/connections.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "lang/calc/working_value.h"
#include "core/support/upcalls.h"
#include "platform/gfx/gdi.h"
#include "resources/text_names.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_run.h"
#include "reports/screen_report.h"

namespace z5::reports {

namespace pf = platform;

namespace {

// Rows run from 0 to 239. A larger row makes the format damaged, because a row indexes row_heights
// and is kept in one byte of the section descriptors.
constexpr int kLastRow = 239;
constexpr int kSectionPositioning = 15;
// Includes the entry start_report puts in first. Fields met after the list is full are left out of
// the totals.
constexpr int kMaxTotalled = 60;
// Marks every graphic after the first in one printing of a section. The other fifteen bits keep
// the object number, so object 8 is stored as 0x8008 and the drawing code masks the bit off again.
constexpr std::uint16_t kOrderCurrentSection = 0x8000;
constexpr int kMaxLinesTaken = 239;

bool text_destination() {
  const Destination d = report_globals().destination;
  return d == calc::kDestinationFile || d == calc::kDestinationPort || d == calc::kDestinationClipboard ||
         d == calc::kDestinationChannel;
}

// The low four bits give the justification: 1 is right, 2 is centred, and 3 lets an object of
// several lines run on for as long as its text lasts.
int justification(const ReportObject& o) { return o.style & 0x0F; }
std::uint16_t style_of(const ReportObject& o) { return o.font_style == 0 ? 1 : o.font_style; }

// The label offset of the label placed now.
int label_offset(const ReportState& s) { return s.label_report ? s.labels_in_row * s.label_width : 0; }

bool break_character(char c) {
  static constexpr std::string_view kBreakSet = "!&()*+,-./:;<=>?[]{|}";
  return kBreakSet.find(c) != std::string_view::npos;
}

// The device context text is measured on: the printer's information context, or one of the
// screen's for a screen report. Text destinations count characters and measure nothing.
class MeasuringContext {
 public:
  // Leaves dc_ at 0 for text destinations. When the printer gives no context, a screen context
  // takes its place so that text can still be measured.
  MeasuringContext() {
    if (text_destination()) return;
    const ReportGlobals& g = report_globals();
    if (g.destination == calc::kDestinationPrinter || g.preview) dc_ = printer_ic();
    if (dc_ == 0) {
      dc_ = pf::create_screen_info_dc();
      owned_ = true;
    }
  }
  // The font call has to come before the deletion, while the context still exists. Only a context
  // created here is deleted; the printer's is left open.
  ~MeasuringContext() {
    if (dc_ != 0) select_report_font(dc_, 0, 0);
    if (owned_) pf::delete_dc(dc_);
  }
  // A copy would share the handle, and both destructors would delete it.
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  pf::DcHandle dc() const { return dc_; }

 private:
  pf::DcHandle dc_ = 0;
  bool owned_ = false;
};

// ---- Positioning ----

void set_y(ReportState& s, int y) {
  // The high word holds the page index and the low word the position on that page, so page 2 at
  // 500 is 0x000201F4. A negative position becomes 0.
  s.vertical_position = (s.vertical_position & 0xFFFF0000u) | static_cast<std::uint16_t>(std::max(y, 0));
}

// Works out where a section starts. Modes 1 and 2 are distances from the previous section's top
// and from the present position, applied before the break test. Modes 3 and 4 are distances from
// the page's top and bottom, applied after it, so they act on the page the section lands on.
void position_section(int section, int break_mode, int position_mode, int threshold, int value) {
  ReportState* s = report_state();
  if (s == nullptr) return;
  int y = s->y();
  int mode = position_mode;
  int distance = value;
  // The first section below a page heading neither breaks nor moves by modes 1 and 2, so it starts
  // directly under the heading.
  const bool after_heading = s->last_section == kSectionPageHeading && section != kSectionPageHeading;
  if (!after_heading) {
    // Between two records the report's own record spacing replaces the section's positioning.
    if (section == kSectionRecord && s->last_section == kSectionRecord && s->record_spacing_flag) {
      mode = 2;
      distance = s->record_spacing;
    }
    if (mode == 1) y = std::max(s->top_of_previous_section + distance, 0);
    else if (mode == 2) y += distance;
  }
  const int effective_break = after_heading ? 0 : break_mode;
  // Mode 1 always breaks. Mode 2 breaks when too little room is left: with a page height of 3000
  // and a threshold of 300, y 2800 breaks and y 2700 does not.
  const bool breaks = effective_break == 1 ||
                      (effective_break == 2 && static_cast<unsigned>(s->page_height) < static_cast<unsigned>(threshold + y));
  if (breaks) {
    page_overflow();
    // page_overflow may print a page heading, and the report can end while it does, so the state
    // is fetched and tested again. Modes 1 and 2 are not applied a second time on the new page.
    s = report_state();
    if (s == nullptr) return;
    y = s->y();
    mode = position_mode;
    distance = value;
  }
  // An unpaged report has no page top or bottom to measure from, so modes 3 and 4 leave y alone.
  if (!s->unpaged) {
    if (mode == 3) y = distance;
    else if (mode == 4) y = distance < s->page_height ? s->page_height - distance : 0;
  }
  set_y(*s, y);
  s->top_of_previous_section = y;
}

// Runs the message pump or the interruption test after a row; false when the report was
// cancelled (or its destination closed) meanwhile.
bool still_running_after_row() {
  ReportGlobals& g = report_globals();
  {
    ReportBusy busy;
    if (g.destination == calc::kDestinationScreen && !g.printer_job) {
      if (report_window_open() && report_state() != nullptr && report_state()->screen &&
          report_state()->screen->shown) {
        screen_pages_emitted();
      }
    } else if (support::interruption_requested()) {
      cancel_report();
    }
  }
  return !g.cancelled && report_state() != nullptr;
}

}  // namespace

// ---- Reading the format ----

bool read_report_format(ReportState& s) {
  // Copies objects and texts into two parallel lists, so object k is at index k - 1 in both. Every
  // offset is tested against the image size before it is read, and any damage empties both lists,
  // so callers never see half a format.
  const ReportGlobals& g = report_globals();
  s.objects.clear();
  s.object_texts.clear();
  if (g.current_report == 0) return false;
  appfile::FormatUse use(g.current_report);
  const std::vector<std::uint8_t>& image = use.image();
  bool damaged = image.size() < kSettingsOffset + kSettingsSize;
  // The count is two bytes, low byte first: 5 followed by 1 means 261 objects.
  const std::size_t count = damaged ? 0 : static_cast<std::size_t>(image[kSettingsOffset] | (image[kSettingsOffset + 1] << 8));
  // Objects are numbered from 1 and slot 0 is passed over, so the image must hold one slot more
  // than the count.
  if (kFirstObjectOffset + kObjectSize * (count + 1) > image.size()) damaged = true;
  for (std::size_t k = 1; k <= count && !damaged; ++k) {
    const std::size_t at = kFirstObjectOffset + kObjectSize * k;
    const ReportObject o = ReportObject::decode(std::span<const std::uint8_t, kObjectSize>(image.data() + at, kObjectSize));
    if (o.row > kLastRow) damaged = true;
    // A marker's style less one is used as an index into the sections, so 0 must be refused here.
    if (o.kind == kObjectMarker && (o.style == 0 || o.style > kSectionPositioning)) damaged = true;
    std::string text;
    // A locator of 0 means no text. Otherwise it is the offset of a two-byte length followed by
    // the characters.
    if (o.text_locator != 0) {
      const std::size_t t = o.text_locator;
      if (t + 2 > image.size()) {
        damaged = true;
      } else {
        const std::size_t length = image[t] | (image[t + 1] << 8);
        if (t + 2 + length > image.size()) damaged = true;
        else text.assign(reinterpret_cast<const char*>(image.data()) + t + 2, length);
      }
    }
    s.objects.push_back(o);
    s.object_texts.push_back(std::move(text));
  }
  if (damaged) {
    s.objects.clear();
    s.object_texts.clear();
    support::show_error(texts::kTextBadInformationPointer);
    return false;
  }
  return true;
}

// ---- The start ----

bool start_report() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr) return false;
  // The common way out for a refused start: it marks the report as cancelled, closes the
  // destination and gives false for the caller to return.
  auto give_up = [&] {
    g.in_progress = false;
    g.cancelled = true;
    close_report_destination();
    return false;
  };
  // A channel takes only reports that print as an export.
  if (g.destination == calc::kDestinationChannel && g.current.print_as_export == 0) {
    support::show_error(10100);
    return give_up();
  }
  // A damaged format is refused before anything is indexed by what it holds.
  if (!read_report_format(*s)) return give_up();
  const ReportSettings& c = g.current;
  s->print_as_export = c.print_as_export != 0;
  if (s->print_as_export) {
    s->export_format = c.export_format;
  } else {
    s->left_margin = horizontal_device_units(c.left_margin);
    s->top_margin = vertical_device_units(c.top_margin);
    s->bottom_margin = vertical_device_units(c.bottom_margin);
    s->record_spacing = vertical_device_units(c.record_spacing);
    s->repeat_factor = c.repeat_factor;
    s->label_report = c.label_report != 0;
    // The minimum width keeps the division below from meeting zero, and all labels together stay
    // within 30000. A width of 4000 allows at most 7 across; a width over 30000 allows none and
    // turns the label layout off.
    const int width = std::max<int>(c.label_width, 200);
    s->labels_across = std::min<int>(c.labels_across, 30000 / width);
    if (s->labels_across == 0) s->label_report = false;
    s->label_width = horizontal_device_units(width);
  }
  s->sort = c.sort;
  s->report_name = appfile::find_format_by_block(g.current_report).name;
  // Opening the device can also end the report, which shows as in_progress being cleared, so a
  // true result alone is not enough.
  if (!open_report_device() || !g.in_progress) {
    g.cancelled = true;
    return give_up();
  }
  s = report_state();
  if (s == nullptr) return false;
  if (s->print_as_export && !check_report_export_destination()) {
    cancel_report();
    return give_up();
  }

  // Sections and the totalled fields.
  s->totalled_count = 1;
  s->totalled_files[0] = 100;
  s->totalled_fields[0] = 62;  // #R
  int open = 0;
  const int count = static_cast<int>(s->objects.size());
  // Each section runs from its marker to the next one. With markers on rows 5 and 9, the first
  // section has rows 6 to 8. Totalled fields are gathered in the same pass.
  for (int k = 1; k <= count; ++k) {
    const ReportObject& o = s->objects[static_cast<std::size_t>(k - 1)];
    if (o.kind == kObjectMarker && o.style <= kSectionEnd) {
      if (open != 0) {
        SectionDescriptor& d = s->sections[static_cast<std::size_t>(open - 1)];
        d.last_object = static_cast<std::uint16_t>(k - 1);
        // For markers on neighbouring rows this puts last_row one below first_row, so the row loop
        // in print_section does not run.
        d.last_row = static_cast<std::uint8_t>(std::max<int>(o.row - 1, d.first_row > 0 ? d.first_row - 1 : 0));
        open = 0;
      }
      if (o.style == kSectionEnd) break;
      SectionDescriptor& d = s->sections[static_cast<std::size_t>(o.style - 1)];
      // Only the first marker of a section opens it. Objects after a repeated marker belong to no
      // section.
      if (d.first_object == 0) {
        open = o.style;
        d.first_object = static_cast<std::uint16_t>(k + 1);
        d.first_row = static_cast<std::uint8_t>(std::min<int>(o.row + 1, kLastRow));
        d.last_object = static_cast<std::uint16_t>(count);
        d.last_row = kLastRow;
        // The marker's file byte is packed: the low four bits are the break mode, the next three
        // the positioning mode, and the top bit asks for record spacing. A value of 0x92 gives
        // break mode 2, positioning mode 1 and record spacing. A page heading gets no break mode,
        // since it is itself printed by a page break.
        d.page_break = o.style == kSectionPageHeading ? 0 : (o.file & 0x0F);
        d.positioning = (o.file >> 4) & 0x07;
        d.break_threshold = static_cast<std::uint16_t>(vertical_device_units(o.font_style));
        d.position_value = static_cast<std::uint16_t>(vertical_device_units(o.attributes & 0x7FFF));
        if (o.style == kSectionRecord) s->record_spacing_flag = (o.file & 0x80) != 0;
        // A marker on the last row opens a section of no rows.
        if (o.row >= kLastRow) d.first_object = 0;
      }
    } else if (o.kind == kObjectField && (o.attributes & kAttributeTotaled) != 0) {
      const std::uint8_t file = static_cast<std::uint8_t>(std::min<int>(o.file, 100));
      bool listed = false;
      // A field placed several times in the report takes one totals column, so its value has one
      // place to add up in.
      for (int i = 0; i < s->totalled_count; ++i) {
        if (s->totalled_files[static_cast<std::size_t>(i)] == file && s->totalled_fields[static_cast<std::size_t>(i)] == o.field) listed = true;
      }
      if (!listed && s->totalled_count < kMaxTotalled) {
        s->totalled_files[static_cast<std::size_t>(s->totalled_count)] = file;
        s->totalled_fields[static_cast<std::size_t>(s->totalled_count)] = o.field;
        ++s->totalled_count;
      }
    }
  }
  // A section that is not there prints as the nearest higher one present.
  for (int section = 11; section >= 3; --section) {
    // Going downwards lets a gap of several sections fill from the one above. Totals levels are
    // given out afterwards, so a copied descriptor does not share the level of its source.
    SectionDescriptor& d = s->sections[static_cast<std::size_t>(section - 1)];
    if (d.first_object != 0) continue;
    for (int higher = section + 1; higher <= kSectionTotals; ++higher) {
      if (s->sections[static_cast<std::size_t>(higher - 1)].first_object != 0 || higher == kSectionTotals) {
        d = s->sections[static_cast<std::size_t>(higher - 1)];
        break;
      }
    }
  }
  s->subtotal_heading_due = true;
  g.record_count = 0;
  s->main_file_at_start = datafile::main_file();
  s->automatic_find = count > 0 && s->objects[0].kind == kObjectField && (s->objects[0].attributes & kAttributeAutomaticFind) != 0;
  // Exports have no use for the totals levels and row heights set up below, so they finish here.
  if (s->print_as_export) return true;

  // Totals levels: one for each sort field with subtotals, from sort field 9 up; the last is
  // the totals section's.
  int levels = 1;
  // Sort field i belongs to section 12 - i. With subtotals on fields 1 and 3, section 9 gets level
  // 1, section 11 gets level 2 and the totals section gets level 3.
  for (int i = kSortFieldCount; i >= 1; --i) {
    const SortField& f = s->sort[static_cast<std::size_t>(i - 1)];
    if (f.field != 0 && (f.subtotals & 1) != 0) {
      s->sections[static_cast<std::size_t>(12 - i - 1)].totals_level = static_cast<std::uint8_t>(levels);
      ++levels;
    }
  }
  s->sections[kSectionTotals - 1].totals_level = static_cast<std::uint8_t>(levels);
  s->totals_levels = levels;
  // One flat table, levels times totalled fields, starting at zero.
  s->totals.assign(static_cast<std::size_t>(levels) * static_cast<std::size_t>(s->totalled_count), 0.0);

  // Row heights.
  const int base = report_line_height(1);
  s->row_heights.fill(static_cast<std::uint16_t>(base));
  for (const ReportObject& o : s->objects) {
    // The tallest field or text on a row sets its height: with styles 12 and 18 high the row takes
    // 18. Graphics and objects marked as having no row height do not count.
    if ((o.kind == kObjectField || o.kind == kObjectText) && (o.attributes & kAttributeNoRowHeight) == 0) {
      const int h = report_line_height(style_of(o));
      std::uint16_t& row = s->row_heights[o.row];
      row = static_cast<std::uint16_t>(std::max<int>(row, h));
    }
  }
  return true;
}

// ---- Pages ----

void update_page_number() {
  ReportState* s = report_state();
  if (s == nullptr) return;
  // page_base is chosen so that adding the page index gives the printed number; it need not start
  // from 1.
  report_globals().page_number = static_cast<std::uint16_t>(s->page_base + s->page_index());
}

// Moves to the top of the next page. If an earlier object of the same row has already spilled onto
// that page, its heading is there, and the position only moves to just below it. Otherwise the
// page is started and its heading printed.
void page_overflow() {
  ReportState* s = report_state();
  if (s == nullptr) return;
  if (s->unpaged) {
    new_report_page();
    // Clearing the flag keeps print_section from printing a page heading for the next section.
    s->fresh_page = false;
    return;
  }
  const int next = s->page_index() + 1;
  if (next >= kPageSlots) {
    // Past the pages the buffer holds: said and stopped, never dropped silently.
    s->vertical_position = static_cast<std::uint32_t>(next) << 16;
    add_page_item(0, 0, 0, 1, 0, 0, {});
    return;
  }
  PageSlot& slot = s->slots[static_cast<std::size_t>(next)];
  if (slot.has_items()) {
    s->vertical_position = (static_cast<std::uint32_t>(next) << 16) | (slot.continuation & 0xFFFF);
  } else {
    const int overflowing = s->current_section;
    new_report_page();
    update_page_number();
    // A heading that overflows must not print itself again, or the calls would never end. An empty
    // item is added instead.
    if (overflowing == kSectionPageHeading || s->sections[0].first_object == 0) {
      s->fresh_page = false;
      s->last_section = kSectionPageHeading;
      add_page_item(0, 0, 0, 1, 0, 0, {});
    } else {
      const int base = s->page_base;
      print_section(kSectionPageHeading);
      s = report_state();
      if (s == nullptr) return;
      s->page_base = base;
      s->current_section = overflowing;
      // Remembers where the space under the heading begins, for other objects of the row that
      // reach this page later.
      s->slots[static_cast<std::size_t>(s->page_index())].continuation = static_cast<std::uint32_t>(s->y());
    }
  }
  update_page_number();
}

// Drops below the deepest label of the row. A row that is not full can be ended too, and with no
// labels waiting nothing moves.
void end_label_row() {
  ReportState* s = report_state();
  if (s == nullptr || s->labels_in_row <= 0) return;
  s->labels_in_row = 0;
  s->vertical_position = s->label_row_position;
}

// ---- Objects ----

namespace {

// One character of a text being laid out, with the emphasis and colour it prints in.
struct Cell {
  char c = 0;
  std::uint8_t emphasis = 0;
  std::uint8_t colour = 0;
  // In device units, or 1 for text destinations. A hard line end keeps 0.
  int width = 0;
};

void add_line(const ReportObject& o, const std::vector<Cell>& line, int x, int width, int y_offset) {
  // Trailing spaces are dropped before the line is measured, so the space at a wrap does not push
  // right-justified or centred text to the left.
  std::size_t n = line.size();
  while (n > 0 && line[n - 1].c == ' ') --n;
  int line_width = 0;
  for (std::size_t i = 0; i < n; ++i) line_width += line[i].width;
  int at = x;
  if (justification(o) == 1) at += width - line_width;
  else if (justification(o) == 2) at += (width - line_width) / 2;
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    std::string run;
    int run_width = 0;
    // Neighbouring characters with the same emphasis and colour go out as one item; a change of
    // either starts a new item at the point reached.
    while (j < n && line[j].emphasis == line[i].emphasis && line[j].colour == line[i].colour) {
      run.push_back(line[j].c);
      run_width += line[j].width;
      ++j;
    }
    if (!add_page_item(0, y_offset, std::max(at, 0), style_of(o), line[i].emphasis, line[i].colour, run)) return;
    at += run_width;
    i = j;
  }
}

}  // namespace

// Lays out a field value or a text object from the current position and moves that position down
// by the lines used. With text_flag false, a one-line value is cut to fit; anything else is
// wrapped.
void wrap_report_text(const ReportObject& o, bool text_flag, std::string_view text) {
  ReportState* s = report_state();
  if (s == nullptr) return;
  const MeasuringContext measuring;
  const bool counts = text_destination();
  int x = horizontal_device_units(o.x) + label_offset(*s);
  int width = horizontal_device_units(o.width);
  const std::uint16_t style = style_of(o);
  const int line_height = report_line_height(style);
  const int y_offset = point_device_units(o.offset);
  const std::uint8_t base_emphasis = static_cast<std::uint8_t>((o.style >> 4) & 0x07);
  // A height below -1 is a number of lines: -5 means five. Any other height means one line.
  int lines = o.height >= -1 ? 1 : -o.height;
  if (o.height < -1 && justification(o) == 3) lines = 32767;
  auto measure = [&](std::string_view piece, int emphasis) {
    return counts ? static_cast<int>(piece.size()) : report_text_width(measuring.dc(), style, emphasis, piece);
  };

  if (o.height >= -1) {
    // One-line objects take the page as their frame.
    switch (justification(o)) {
      // The frame is stretched to the left edge of the page while its right edge stays, so a long
      // value grows leftwards before it is cut.
      case 1:
        width += x;
        x = 0;
        break;
      case 2: {
        // The frame grows equally on both sides until it meets the nearer page edge. On a page
        // 1000 wide, x 300 and width 200 become x 0 and width 800, still centred on 400.
        const int d = s->page_width - width - x + 1;
        const int i = std::min(x, d);
        x -= i;
        width += 2 * i;
        break;
      }
      default:
        width = s->page_width - x + 1;
        break;
    }
    if (!text_flag) {
      // Only the text before the first line end is used, then characters are taken off the end
      // until it fits. An empty value adds no item but still takes the line's height.
      std::string value(text.substr(0, text.find('\r')));
      int w = measure(value, base_emphasis);
      while (!value.empty() && w > width) {
        value.pop_back();
        w = measure(value, base_emphasis);
      }
      if (!value.empty()) {
        int at = x;
        if (justification(o) == 1) at += width - w;
        else if (justification(o) == 2) at += (width - w) / 2;
        add_page_item(0, y_offset, std::max(at, 0), style, base_emphasis, o.colour, value);
      }
      advance_vertical_position(line_height);
      return;
    }
  }

  // The text as characters, each with the emphasis and colour it prints in; hard line ends
  // are kept as CR.
  std::vector<Cell> cells;
  cells.reserve(text.size());
  std::uint8_t emphasis = base_emphasis, colour = o.colour;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Code 14 sets the emphasis and code 15 the colour from the next byte, which holds the value
    // plus one: 14 followed by 3 gives emphasis 2. A byte of 0 also gives 0. A code at the very
    // end of the text is kept as a character.
    if ((c == 14 || c == 15) && i + 1 < text.size()) {
      const std::uint8_t b = static_cast<std::uint8_t>(text[++i]);
      (c == 14 ? emphasis : colour) = static_cast<std::uint8_t>(b == 0 ? 0 : b - 1);
      continue;
    }
    if (c == 0) break;
    // A CR and LF pair counts as one line end, and an LF on its own is turned into CR, so the
    // wrapping below tests for a single character.
    if (c == '\n' && i > 0 && text[i - 1] == '\r') continue;
    Cell cell{c == '\n' ? '\r' : c, emphasis, colour, 0};
    if (cell.c != '\r') cell.width = counts ? 1 : measure(std::string_view(&cell.c, 1), cell.emphasis);
    cells.push_back(cell);
  }

  std::size_t at = 0;
  // An object with a fixed number of lines uses them all, blank ones included, and drops text
  // beyond them. One that runs on stops at the end of its text.
  const bool takes_all = lines <= kMaxLinesTaken;
  for (int line = 0; line < lines; ++line) {
    if (!takes_all && at >= cells.size()) break;
    s = report_state();
    if (s == nullptr || report_globals().cancelled) return;
    // Tested for each line, so long text continues on the next page. A page heading is left to run
    // on, since it cannot break its own page.
    if (s->current_section != kSectionPageHeading && s->y() + line_height > s->page_height) {
      page_overflow();
      s = report_state();
      if (s == nullptr) return;
    }
    const bool last_line = line + 1 == lines;
    std::size_t end = at;
    std::size_t last_break = 0;  // 0: none (a break after the line's start)
    int used = 0;
    bool hard = false;
    while (end < cells.size()) {
      if (cells[end].c == '\r') {
        hard = true;
        break;
      }
      if (used + cells[end].width > width) break;
      used += cells[end].width;
      // A line may end after a space, or after the last of a run of break characters: "a--b"
      // breaks only after the second dash.
      const bool may_break = cells[end].c == ' ' ||
                             (break_character(cells[end].c) && end + 1 < cells.size() && !break_character(cells[end + 1].c));
      ++end;
      if (may_break) last_break = end;
    }
    std::size_t next = end;
    // Goes back to the last break so that a word is not split: at ten characters, "hello
    // wonderful" gives "hello" and then "wonderful". The last line has nowhere to carry a word to,
    // so it is filled to its width instead.
    if (!hard && end < cells.size() && last_break > at && !last_line) {
      end = last_break;
      next = last_break;
    }
    if (end == at && !hard && end < cells.size()) {
      // Not even one character fits: it goes on a line of its own, cut.
      end = at + 1;
      next = end;
    }
    add_line(o, std::vector<Cell>(cells.begin() + static_cast<std::ptrdiff_t>(at), cells.begin() + static_cast<std::ptrdiff_t>(end)),
             x, width, y_offset);
    // After a hard line end the CR itself is stepped over; otherwise the next line would stop on
    // it again.
    at = hard ? next + 1 : next;
    advance_vertical_position(line_height);
  }
}

namespace {

// Prints object k of the current row: its empty rule when it has one and its value is empty.
int print_report_object(int k, bool& first_graphic) {
  ReportState* s = report_state();
  if (s == nullptr) return 0;
  // A copy, because printing the object can replace or end the state that holds the list.
  const ReportObject o = s->objects[static_cast<std::size_t>(k - 1)];
  const ReportGlobals& g = report_globals();
  switch (o.kind) {
    case kObjectField: {
      const int rule = format_report_field(k, true);
      if (rule != 0) return rule;
      s = report_state();
      if (s == nullptr) return 0;
      // Copied because wrapping can overflow the page and print the heading, whose own fields are
      // formatted into the same field_text.
      const std::string value = s->field_text;
      wrap_report_text(o, false, value);
      return 0;
    }
    case kObjectPictureField: {
      // Text destinations have no place for pictures.
      if (g.destination != calc::kDestinationPrinter && g.destination != calc::kDestinationScreen) return 0;
      calc::field_value(calc::kWithBlock, o.file, o.field);
      const std::string picture(support::text_block_text());
      if (picture.empty()) return 0;
      add_page_item(kObjectPictureField, point_device_units(o.offset), horizontal_device_units(o.x) + label_offset(*s),
                    horizontal_device_units(o.width), point_device_units(o.height), k, picture);
      return 0;
    }
    case kObjectText: {
      const std::string expanded = expand_report_text(report_state()->object_texts[static_cast<std::size_t>(k - 1)]);
      wrap_report_text(o, true, expanded);
      return 0;
    }
    case kObjectLine:
    case kObjectBitmap:
    case 20:
    case 21:
    case 22:
    case 23:
    case kObjectPicture: {
      int width = horizontal_device_units(o.width);
      int height = point_device_units(o.height);
      if (o.kind == kObjectLine) {
        // A side of 1 or less is made zero so that the item is a plain horizontal or vertical
        // line. A height that is already negative is kept.
        if (o.width <= 1) width = 0;
        if (o.height <= 1) height = std::min(height, 0);
      }
      // The object number travels with the item, since drawing looks the object up again by it.
      const std::uint16_t order = static_cast<std::uint16_t>(k | (first_graphic ? 0 : kOrderCurrentSection));
      first_graphic = false;
      add_page_item(o.kind, point_device_units(o.offset), horizontal_device_units(o.x) + label_offset(*s), width, height,
                    order, {});
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Prints one section row by row, calling itself for the heading when a page is fresh. Each row is
// first checked for markers and empty-line rules, then printed. Formatting and page breaks can end
// the report, so the state is fetched again after them.
void print_section(int section) {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  if (s == nullptr || g.cancelled) return;
  if (section == kSectionPageHeading) {
    s->fresh_page = false;
  } else if (s->fresh_page) {
    if (s->unpaged && g.page_number > 0) {
      s->fresh_page = false;
    } else {
      ++g.page_number;
      // Sets the base so that base plus page index gives the number just raised.
      s->page_base = g.page_number - s->page_index();
      s->current_section = kSectionPageHeading;
      print_section(kSectionPageHeading);
      s = report_state();
      if (s == nullptr || g.cancelled) return;
    }
  }
  const SectionDescriptor d = s->sections[static_cast<std::size_t>(section - 1)];
  if (d.first_object == 0) {
    // A heading that is not there still counts as printed, so the next section is placed as if
    // directly below one.
    if (section == kSectionPageHeading) s->last_section = kSectionPageHeading;
    return;
  }
  const int saved_section = s->current_section;
  s->current_section = section;
  // Taken again from the current number, so a changed number carries on: number 12 on page index 2
  // gives base 10, and the next page is 13.
  if (section != kSectionPageHeading) s->page_base = g.page_number - s->page_index();
  // Only the first label of a row is positioned; the others start from the same height.
  if (s->labels_in_row == 0) {
    position_section(section, d.page_break, d.positioning, d.break_threshold, d.position_value);
    s = report_state();
    if (s == nullptr) return;
    s->label_row_position = s->vertical_position;
  }
  const std::uint32_t section_start = s->vertical_position;
  // The furthest point reached so far. With the page in the high word, a plain comparison also
  // orders positions on different pages.
  std::uint32_t highest = s->vertical_position;
  bool skip_rest = false;
  bool first_graphic = true;
  // Runs through the objects once, which relies on their being in row order.
  int scan = d.first_object;
  const int last = std::min<int>(d.last_object, static_cast<int>(s->objects.size()));
  for (int row = d.first_row; row <= d.last_row && !g.cancelled; ++row) {
    s = report_state();
    if (s == nullptr) return;
    while (scan <= last && s->objects[static_cast<std::size_t>(scan - 1)].row < row) ++scan;
    int row_end = scan;
    while (row_end <= last && s->objects[static_cast<std::size_t>(row_end - 1)].row == row) ++row_end;
    bool dropped = skip_rest;
    bool repositioned = false;
    // Decides before anything is printed whether the row appears. A dropped row takes no height,
    // so the rows below move up.
    for (int k = scan; k < row_end && !dropped; ++k) {
      const ReportObject& o = s->objects[static_cast<std::size_t>(k - 1)];
      if (o.kind == kObjectMarker) {
        // A positioning marker inside the section.
        s->vertical_position = std::max(s->vertical_position, highest);
        s->last_section = kSectionPositioning;
        position_section(kSectionPositioning, o.file & 0x0F, (o.file >> 4) & 0x07, vertical_device_units(o.font_style),
                         vertical_device_units(o.attributes & 0x7FFF));
        s = report_state();
        if (s == nullptr) return;
        highest = s->vertical_position;
        skip_rest = false;
        repositioned = true;
        break;
      }
      if (o.kind == kObjectField && (o.attributes & kAttributeNoLineIfEmpty) != 0) {
        const int rule = format_report_field(k, false);
        s = report_state();
        if (s == nullptr) return;
        if (rule != 0) {
          dropped = true;
          if ((rule & kRuleSkipSection) != 0) skip_rest = true;
        }
      }
    }
    if (repositioned) {
      scan = row_end;
      continue;
    }
    const int height = s->row_heights[static_cast<std::size_t>(row)];
    if (!dropped) {
      if (section != kSectionPageHeading && s->y() + height > s->page_height) {
        page_overflow();
        s = report_state();
        if (s == nullptr) return;
        if (highest < s->vertical_position) highest = s->vertical_position;
      }
      // Every object of the row starts from this same height. If one spills onto the next page,
      // the others still begin here and join it there through page_overflow.
      const std::uint32_t row_top = s->vertical_position;
      for (int k = scan; k < row_end && !g.cancelled; ++k) {
        s = report_state();
        if (s == nullptr) return;
        s->vertical_position = row_top;
        const int rule = print_report_object(k, first_graphic);
        s = report_state();
        if (s == nullptr) return;
        highest = std::max(highest, s->vertical_position);
        if (rule == kRuleSkipSection) {
          skip_rest = true;
          break;
        }
      }
      // The next row starts one row height down, however far a text wrapped. The deeper point is
      // kept in highest and counts at the end of the section.
      s->vertical_position = row_top;
      advance_vertical_position(height);
      highest = std::max(highest, s->vertical_position);
    }
    scan = row_end;
    // The report can be cancelled between rows. The position then stays below what was printed.
    if (section != kSectionPageHeading && !still_running_after_row()) {
      s = report_state();
      if (s != nullptr) s->vertical_position = std::max(s->vertical_position, highest);
      return;
    }
  }
  s = report_state();
  if (s == nullptr) return;
  s->vertical_position = highest;
  if (section == kSectionRecord && s->label_report) {
    // Keeps the deepest bottom in the row, then goes back to the top for the next label. With
    // three across, the third label ends the row.
    s->label_row_position = std::max(s->label_row_position, s->vertical_position);
    s->vertical_position = section_start;
    ++s->labels_in_row;
    if (s->labels_in_row >= s->labels_across) end_label_row();
  }
  if (section > kSectionRecord) s->subtotal_heading_due = true;
  s->last_section = section;
  s->current_section = saved_section;
}

}  // namespace z5::reports
