/*
 * Turns the low-byte-first bytes of report formats and page items into structs and back, and owns
 * the single ReportGlobals object that report code shares. Loading a format copies its settings
 * bytes out of the cached image, decodes them, repairs the sort fields and only then stores the
 * result in the globals. Choosing a file or port destination copies that destination's stored page
 * size, so the stored size has to be set beforehand.
 */
#include "reports/report_records.h"

#include "core/appfile/format_cache.h"
#include "core/support/byte_order.h"
#include "core/datafile/control_block.h"
#include "reports/screen_report.h"

namespace z5::reports {

namespace {

// The records are laid out low byte first.
constexpr auto& u16 = support::get16;
constexpr auto& u32 = support::get32;
using support::put16;
using support::put32;

// Built on first use and never replaced as an object, so a reference taken from it stays valid
// even across a reset.
ReportGlobals& globals_storage() {
  static ReportGlobals g;
  return g;
}

}  // namespace

TextPageSize TextPageSize::make(int lines, bool form_feed, int characters) {
  TextPageSize size;
  // Lines are masked to ten bits, so 1024 wraps to 0, which means no page cutting. For example 66
  // lines, a form feed and 80 characters give 0x42 | 0x400 | 0x500000 = 0x500442.
  size.word = (static_cast<std::uint32_t>(lines) & 0x3FF) | (form_feed ? 0x400u : 0u) |
              (static_cast<std::uint32_t>(characters & 0xFFFF) << 16);
  return size;
}

ReportSettings ReportSettings::decode(std::span<const std::uint8_t, kSettingsSize> b) {
  ReportSettings s;
  s.object_count = u16(b, 0);
  s.left_margin = u16(b, 2);
  s.top_margin = u16(b, 4);
  s.bottom_margin = u16(b, 6);
  s.record_spacing = u16(b, 8);
  s.unused_10 = u16(b, 10);
  s.repeat_factor = u16(b, 12);
  s.label_report = b[14];
  s.labels_across = b[15];
  s.label_width = u16(b, 16);
  s.print_as_export = b[18];
  s.export_format = b[19];
  s.main_file = u16(b, 20);
  for (int k = 0; k < kSortFieldCount; ++k) {
    // Six bytes per sort field: the last one, k = 8, starts at 22 + 48 = 70 and ends at byte 75,
    // the final settings byte.
    const std::size_t at = 22 + 6 * static_cast<std::size_t>(k);
    s.sort[k] = {b[at], b[at + 1], b[at + 2], b[at + 3], b[at + 4], b[at + 5]};
  }
  return s;
}

// Mirrors decode offset for offset, so a layout change belongs in both. Flags are kept as raw
// bytes, so values other than 0 and 1 survive a round trip.
void ReportSettings::encode(std::span<std::uint8_t, kSettingsSize> b) const {
  put16(b, 0, object_count);
  put16(b, 2, left_margin);
  put16(b, 4, top_margin);
  put16(b, 6, bottom_margin);
  put16(b, 8, record_spacing);
  put16(b, 10, unused_10);
  put16(b, 12, repeat_factor);
  b[14] = label_report;
  b[15] = labels_across;
  put16(b, 16, label_width);
  b[18] = print_as_export;
  b[19] = export_format;
  put16(b, 20, main_file);
  for (int k = 0; k < kSortFieldCount; ++k) {
    const std::size_t at = 22 + 6 * static_cast<std::size_t>(k);
    const SortField& f = sort[k];
    b[at] = f.file;
    b[at + 1] = f.field;
    b[at + 2] = f.descending;
    b[at + 3] = f.upper_case;
    b[at + 4] = f.new_page;
    b[at + 5] = f.subtotals;
  }
}

ReportObject ReportObject::decode(std::span<const std::uint8_t, kObjectSize> b) {
  ReportObject o;
  // Position and size go through int16_t to keep their sign: stored 0xFFFF becomes -1. The row
  // stays unsigned.
  o.x = static_cast<std::int16_t>(u16(b, 0));
  o.row = u16(b, 2);
  o.width = static_cast<std::int16_t>(u16(b, 4));
  o.height = static_cast<std::int16_t>(u16(b, 6));
  o.file = b[8];
  o.field = b[9];
  o.kind = b[10];
  o.style = b[11];
  o.colour = b[12];
  o.offset = b[13];
  o.font_style = u16(b, 14);
  o.attributes = u16(b, 16);
  o.text_locator = u32(b, 18);
  return o;
}

// The caller must pass an offset with at least 22 bytes of the block behind it; nothing is checked
// here. The result is a copy, so changes reach the page only through write.
PageItemHeader PageItemHeader::read(const PageSlot& slot, std::uint32_t offset) {
  std::span<const std::uint8_t> b(slot.block.data() + offset, kItemHeader);
  PageItemHeader h;
  h.kind = u16(b, 0);
  h.y = u16(b, 2);
  h.x = u16(b, 4);
  h.w1 = u16(b, 6);
  h.w2 = u16(b, 8);
  h.order = u16(b, 10);
  h.length = u16(b, 12);
  h.previous = u32(b, 14);
  h.next = u32(b, 18);
  return h;
}

void PageItemHeader::write(PageSlot& slot, std::uint32_t offset) const {
  std::span<std::uint8_t> b(slot.block.data() + offset, kItemHeader);
  put16(b, 0, kind);
  put16(b, 2, y);
  put16(b, 4, x);
  put16(b, 6, w1);
  put16(b, 8, w2);
  put16(b, 10, order);
  put16(b, 12, length);
  put32(b, 14, previous);
  put32(b, 18, next);
}

// Defined here because the header only forward-declares ScreenReport, and destroying the
// unique_ptr to it needs the complete type.
ReportState::ReportState() = default;
ReportState::~ReportState() = default;

ReportGlobals& report_globals() { return globals_storage(); }

// Assigning a fresh object also frees any running ReportState, so pointers to that state are dead
// afterwards.
void reset_report_globals() { globals_storage() = ReportGlobals{}; }

void load_report_settings(std::uint16_t first_block) {
  if (first_block == 0) return;
  ReportGlobals& g = report_globals();
  ReportSettings settings;
  {
    appfile::FormatUse use(first_block);
    const std::vector<std::uint8_t>& image = use.image();
    std::array<std::uint8_t, kSettingsSize> bytes{};
    // A format cut short reads as zeros past its end rather than past the vector.
    for (std::size_t i = 0; i < kSettingsSize && kSettingsOffset + i < image.size(); ++i) {
      bytes[i] = image[kSettingsOffset + i];
    }
    settings = ReportSettings::decode(bytes);
  }
  const int highest = datafile::highest_file_number();
  for (SortField& f : settings.sort) {
    // With 5 as the highest file, file 7 becomes 100 with field 240, while file 130 becomes 100
    // and keeps its field. File 0 passes unchanged.
    if (f.file >= 100) {
      f.file = 100;
    } else if (f.file >= 1 && f.file > highest) {
      f.file = 100;
      f.field = 240;  // "#???"
    }
  }
  g.current_report = first_block;
  g.current = settings;
}

void set_report_destination(int destination) {
  ReportGlobals& g = report_globals();
  // Set before the next line, which reads it to choose the stored destination. Destinations other
  // than file and port leave page_size as it was.
  g.preview = destination == calc::kDestinationPagePreview;
  g.destination = static_cast<Destination>(g.preview ? calc::kDestinationScreen : destination);
  if (destination == calc::kDestinationFile) g.page_size = g.file_page_size;
  if (destination == calc::kDestinationPort) g.page_size = g.port_page_size;
}

bool set_text_metrics(int character_width, int lines_per_inch) {
  if (character_width <= 0 || lines_per_inch <= 0) return false;
  ReportGlobals& g = report_globals();
  g.character_width = character_width;
  g.lines_per_inch = lines_per_inch;
  return true;
}

}  // namespace z5::reports
