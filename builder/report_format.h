// Report formats in the application description:
//
//   report ORDERLIST "Orders by customer"   a report format: name, description (optional)
//     main ORDERS                          the report main file
//     margins 500 300 300                  left, top and bottom margin (thousandths of an inch)
//     record-spacing 100                   added after a record section that asks for it
//     repeat 1                             the record section's prints a record (default 1)
//     labels 3 2500                        a label report: labels across and label width
//     export 5                             printed as export in that exchange format (1-8)
//     sort CUSTOMER subtotals new-page     a sort field (at most nine, the first the most
//                                          significant): descending, upper, new-page, subtotals
//     section page-heading                 a section marker on a row of its own; sections:
//                                          page-heading, record, subtotal K (of sort field K),
//                                          totals, subtotal-heading, end, position; words:
//                                          new-page, break-below T (thousandths), follow,
//                                          from-top-of-previous V, from-end-of-previous V,
//                                          from-top V, from-bottom V, spacing
//     row                                  starts the next layout row (0-239)
//       field CUSTOMER at 0 2000           a field: FIELD (or - for a calculation only),
//       field - at 0 2000 text "[#R]"        x and width (thousandths); its words below
//       text "Total [#R]" at 0 3000        a text object (bracket parts, line breaks)
//       line at 0 6000 1                   a line: x, width, height in points; box likewise;
//                                          line-style N (0-9, default 2: thin)
//       picture "logo.bmp" at 0 1500 36    a picture object from a file beside the
//                                          description (a .bmp becomes a device-independent
//                                          picture), x, width, height in points; bitmap
//                                          likewise, the file holding its stored bitmap
//
//   Words of fields and texts: lines N (the lines the object takes; -1 one line), left, right,
//   centre, grow (left with as many lines as the text needs), bold, italic, underline,
//   colour N, font N (the font style word, default 1), offset N (points down in the row),
//   no-height (the object does not count for its row's height). Fields also: text "..."
//   (translation or calculation text), find "CALC" (automatic find; find-index to look the
//   file's record up through the field's index), total, invisible, duplicates-blank,
//   no-line-if-empty, skip-if-empty, zero-empty, parentheses, commas.
//
// A layout without an end section gets one on the row after its last row.
//
// The format (kind 3) holds the 76-byte report settings at 24, twelve bytes kept as zeros,
// the 22-byte objects from 112 (object k at 90 + 22 k) and their texts behind the objects,
// each a 16-bit length and the text, located by its offset from the format's first byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"

namespace z5::testing {

struct ReportWord {
  std::string text;
  bool quoted = false;
};

// `file`: the bytes of the file `text_source` names, beside the description (a picture object
// from a .bmp file becomes a device-independent picture).
enum class ReportTextForm { none, short_text, long_text, calculation, file };

struct ReportObjectDesc {
  int line = 0;
  std::uint8_t kind = 0;
  std::int16_t x = 0;
  std::uint16_t row = 0;
  std::int16_t width = 0;
  std::int16_t height = -1;
  std::string field_name;  // empty: no field
  std::uint8_t byte8 = 0;  // markers: break, positioning and spacing
  std::uint8_t style = 0;  // justification and emphasis; markers: the section
  std::uint8_t colour = 0;
  std::uint8_t offset = 0;
  std::uint16_t word14 = 1;
  std::uint16_t attributes = 0;
  ReportTextForm form = ReportTextForm::none;
  std::string text_source;
};

struct ReportSortDesc {
  int line = 0;
  std::string field_name;
  std::uint8_t descending = 0, upper_case = 0, new_page = 0, subtotals = 0;
};

struct ReportDesc {
  int line = 0;
  std::string name;
  std::string description;
  std::string main_file;
  int main_line = 0;
  std::uint16_t left = 0, top = 0, bottom = 0, spacing = 0, repeat = 1;
  std::uint8_t label = 0, across = 0;
  std::uint16_t label_width = 0;
  std::uint8_t export_flag = 0, export_format = 0;
  std::vector<ReportSortDesc> sort;
  std::vector<ReportObjectDesc> objects;
  int next_row = 0;  // the row the next row statement or marker takes
  bool row_open = false;
};

// Reads one statement of a report block; false when it is none of the report's own. Errors
// are thrown as DescriptionError.
bool read_report_statement(const std::vector<ReportWord>& words, ReportDesc& report, const std::string& source, int line);
// Lays the report format out; names resolve through the engine's file table, which the
// builder has bound.
BuiltFormat report_format(const ReportDesc& report, const std::string& source);

}  // namespace z5::testing
