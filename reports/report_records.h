// The records every part of the report engine shares: where output goes, what a report format
// says about itself, and the one record that lives while a report or printed listing runs.
//
// Report lengths are thousandths of an inch (points where a field says so); the page buffer
// turns them into device units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/datafile/data_pointer.h"
#include "lang/calc/services.h"

namespace z5::reports {

using Destination = calc::ReportDestination;

// ---- Text page size of the print file and the port ----
// Low word: bits 0-9 lines per page (0: not cut into pages), bit 10 a form feed after each
// page; high word: characters per line (0: not restricted).
struct TextPageSize {
  std::uint32_t word = 0;
  int lines() const { return static_cast<int>(word & 0x3FF); }
  bool form_feed() const { return (word & 0x400) != 0; }
  int characters() const { return static_cast<int>(word >> 16); }
  static TextPageSize make(int lines, bool form_feed, int characters);
};

// ---- What a report format says about itself (76 bytes at byte 24 of the format) ----
inline constexpr std::size_t kSettingsOffset = 24;
inline constexpr std::size_t kSettingsSize = 76;
inline constexpr int kSortFieldCount = 9;
inline constexpr std::size_t kFirstObjectOffset = 90;  // object k at 90 + 22 k
inline constexpr std::size_t kObjectSize = 22;

struct SortField {
  std::uint8_t file = 0;
  std::uint8_t field = 0;  // 0: no sort field
  std::uint8_t descending = 0;
  std::uint8_t upper_case = 0;
  std::uint8_t new_page = 0;
  std::uint8_t subtotals = 0;
};

struct ReportSettings {
  std::uint16_t object_count = 0;
  std::uint16_t left_margin = 0;
  std::uint16_t top_margin = 0;
  std::uint16_t bottom_margin = 0;
  std::uint16_t record_spacing = 0;
  std::uint16_t unused_10 = 0;  // kept as stored
  std::uint16_t repeat_factor = 0;
  std::uint8_t label_report = 0;
  std::uint8_t labels_across = 0;
  std::uint16_t label_width = 0;
  std::uint8_t print_as_export = 0;
  std::uint8_t export_format = 0;
  std::uint16_t main_file = 0;
  std::array<SortField, kSortFieldCount> sort{};

  static ReportSettings decode(std::span<const std::uint8_t, kSettingsSize> bytes);
  void encode(std::span<std::uint8_t, kSettingsSize> bytes) const;
};

// The attribute bits of a report field.
inline constexpr std::uint16_t kAttributeInvisible = 1u << 0;
inline constexpr std::uint16_t kAttributeTotaled = 1u << 1;
inline constexpr std::uint16_t kAttributeAutomaticFind = 1u << 2;
inline constexpr std::uint16_t kAttributeFindThroughIndex = 1u << 3;
inline constexpr std::uint16_t kAttributeDuplicatesBlank = 1u << 4;
inline constexpr std::uint16_t kAttributeNoLineIfEmpty = 1u << 5;
inline constexpr std::uint16_t kAttributeSkipIfEmpty = 1u << 6;
inline constexpr std::uint16_t kAttributeZeroEmpty = 1u << 7;
inline constexpr std::uint16_t kAttributeParentheses = 1u << 8;
inline constexpr std::uint16_t kAttributeCommas = 1u << 9;
inline constexpr std::uint16_t kAttributeNoRowHeight = 1u << 10;

// Object kinds a report draws.
inline constexpr int kObjectField = 0;
inline constexpr int kObjectPictureField = 6;
inline constexpr int kObjectText = 16;
inline constexpr int kObjectLine = 17;
inline constexpr int kObjectBitmap = 18;
inline constexpr int kObjectBox = 23;
inline constexpr int kObjectPicture = 24;
inline constexpr int kObjectMarker = 32;

struct ReportObject {
  std::int16_t x = 0;
  std::uint16_t row = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::uint8_t file = 0;       // markers: page-break, positioning mode and record spacing
  std::uint8_t field = 0;
  std::uint8_t kind = 0;
  std::uint8_t style = 0;      // justification and emphasis; markers: the section number
  std::uint8_t colour = 0;
  std::uint8_t offset = 0;
  std::uint16_t font_style = 0;
  std::uint16_t attributes = 0;
  std::uint32_t text_locator = 0;

  static ReportObject decode(std::span<const std::uint8_t, kObjectSize> bytes);
};

// Sections.
inline constexpr int kSectionPageHeading = 1;
inline constexpr int kSectionRecord = 2;
inline constexpr int kSectionTotals = 12;
inline constexpr int kSectionSubtotalHeading = 13;
inline constexpr int kSectionEnd = 14;
inline constexpr int kSectionCount = 14;

struct SectionDescriptor {
  std::uint16_t first_object = 0;  // 0: the section is absent
  std::uint16_t last_object = 0;
  std::uint8_t first_row = 0;
  std::uint8_t last_row = 0;
  std::uint8_t page_break = 0;
  std::uint8_t positioning = 0;
  std::uint8_t totals_level = 0;
  std::uint16_t break_threshold = 0;
  std::uint16_t position_value = 0;
};

// ---- The page buffer's records ----
inline constexpr int kPageSlots = 40;
inline constexpr std::size_t kItemHeader = 22;

// One pending page: its items, chained in drawing order inside one block. Offsets are byte
// offsets into the block; 0 means none (the used length starts at 1 for that reason).
struct PageSlot {
  std::vector<std::uint8_t> block;  // empty: the page has no items
  std::uint32_t used = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t continuation = 0;
  std::uint32_t spare = 0;
  bool has_items() const { return !block.empty(); }
};

struct PageItemHeader {
  std::uint16_t kind = 0;
  std::uint16_t y = 0;
  std::uint16_t x = 0;
  std::uint16_t w1 = 0;      // text: style word; others: width
  std::uint16_t w2 = 0;      // text: emphasis; others: height
  std::uint16_t order = 0;   // text: colour; others: drawing order
  std::uint16_t length = 0;  // data length (text: characters + 1)
  std::uint32_t previous = 0;
  std::uint32_t next = 0;

  static PageItemHeader read(const PageSlot& slot, std::uint32_t offset);
  void write(PageSlot& slot, std::uint32_t offset) const;
};

// The screen report's part of the running report (the report window's own record).
struct ScreenReport;

// The record of the running report or printed listing.
struct ReportState {
  int left_margin = 0, top_margin = 0, bottom_margin = 0, record_spacing = 0;
  int repeat_factor = 0;
  bool label_report = false;
  int labels_across = 0;
  int label_width = 0;
  bool print_as_export = false;
  int export_format = 0;
  int totalled_count = 0;
  int totals_levels = 0;
  std::array<std::uint8_t, 60> totalled_files{};
  std::array<std::uint8_t, 60> totalled_fields{};
  std::array<SectionDescriptor, kSectionCount> sections{};
  bool record_spacing_flag = false;
  std::array<SortField, kSortFieldCount> sort{};
  std::array<std::string, kSortFieldCount> previous_sort_values;
  std::array<bool, kSortFieldCount> sort_value_unchanged{};
  std::array<std::uint16_t, 240> row_heights{};
  std::string report_name;
  int main_file_at_start = 0;
  int last_section = 0;
  int top_of_previous_section = 0;
  std::uint32_t clipboard_length = 0;
  bool subtotal_heading_due = false;
  bool fresh_page = false;
  bool report_ended = false;
  bool automatic_find = false;
  bool banding = false;
  bool colour_output = false;
  int page_width = 0, page_height = 0;
  int printer_page_width = 0, printer_page_height = 0;
  int labels_in_row = 0;
  std::uint32_t vertical_position = 0;  // low word: y in the page, high word: the slot index
  std::uint32_t label_row_position = 0;
  bool unpaged = false;
  int lines_per_page = 0, characters_per_line = 0;
  bool form_feed = false;
  std::array<PageSlot, kPageSlots> slots;
  std::vector<double> totals;  // levels × totalled fields
  // The report run's own: the format's objects (object k at [k - 1]) and their texts, read
  // and checked once when the report starts; the section printing now and the page number's
  // distance from the page index while it prints.
  std::vector<ReportObject> objects;
  std::vector<std::string> object_texts;
  int current_section = 0;
  int page_base = 0;
  // The record last printed (the saved record position): its place and sequence number, so
  // that a record deleted and its place reused meanwhile is never shown as that record.
  datafile::DataLocation saved_record;
  std::uint32_t saved_sequence = 0;
  // The value of the field evaluated last (format_report_field) and its field type.
  std::string field_text;
  int field_type = 0;
  // Printed listings: the title, the column heading and the lines on the page so far.
  bool listing = false;
  std::string listing_title;
  std::string listing_heading;
  std::unique_ptr<ScreenReport> screen;

  ReportState();
  ~ReportState();
  int page_index() const { return static_cast<int>(vertical_position >> 16); }
  int y() const { return static_cast<int>(vertical_position & 0xFFFF); }
};

// ---- The program-wide report globals ----
struct ReportGlobals {
  Destination destination = calc::kDestinationPrinter;
  bool preview = false;
  TextPageSize page_size{};
  TextPageSize file_page_size{};
  TextPageSize port_page_size{};
  bool translate_output = false;    // ANSI to OEM for file, port and printer text
  bool port_output_translation = false;  // the print map instead, on the port
  // The text settings of the port: W hundredths of an inch a character, L lines an inch.
  int character_width = 10;
  int lines_per_inch = 6;

  std::uint16_t current_report = 0;  // first block of the current report format
  ReportSettings current{};

  std::unique_ptr<ReportState> state;
  bool in_progress = false;
  bool cancelled = false;
  std::uint16_t page_number = 0;
  std::uint32_t record_count = 0;
  bool printer_job = false;
  bool printer_colour = true;
  std::uint16_t clipboard_block = 0;
  // Depth of report calls that may empty the message queue; while above 0, closing the
  // destination only marks the state for freeing, and the outermost call frees it.
  int busy_depth = 0;
  bool free_pending = false;
};

ReportGlobals& report_globals();
void reset_report_globals();

// Makes the format the current report and copies its settings into the current-report record,
// repairing sort fields that name no file of the application. 0 does nothing.
void load_report_settings(std::uint16_t first_block);
// The current destination; 5 is stored as 1 with the preview flag, 2 and 3 take their stored
// page size.
void set_report_destination(int destination);
// The port's text settings (from the port parameters). A character width or a line count
// of 0 would divide by zero in every later text report: it is refused (false, nothing kept).
bool set_text_metrics(int character_width, int lines_per_inch);

}  // namespace z5::reports
