// The report run: a report format's sections laid out as page items, its field values, the
// sections a record brings (sort-field breaks, subtotals and totals), the in-memory sort of
// the main file's records, and the Print report command that drives them all.
//
// One report at a time; its record is the ReportState of report_records.h. Every loop that may
// empty the message queue stops on the cancelled flag before it touches the state again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/data_pointer.h"
#include "reports/report_records.h"

namespace z5::reports {

// ---- Sections and layout ----

// Checks the current report format and reads it into the state: false (with the message
// shown) when it is damaged, nothing indexed by it then.
bool read_report_format(ReportState& s);
// The start of a report: the format read into the state, the destination opened, the sections,
// totals and row heights set up. False when the report could not start (it is cancelled).
bool start_report();
void print_section(int section);
void page_overflow();
void end_label_row();
void update_page_number();
// Lays a value (text_flag false) or a text object's text out for object k.
void wrap_report_text(const ReportObject& object, bool text_flag, std::string_view text);

// ---- Fields, records and totals ----

// Empty rules.
inline constexpr int kRuleNoLine = 1;
inline constexpr int kRuleSkipSection = 2;

// Object k's value into the state's field text: the empty rule (printing) or the field type
// (a report printed as export).
int format_report_field(int k, bool display);
// A text object's text with its bracket parts evaluated; cut, with a message, where it would
// pass the limit.
std::string expand_report_text(std::string_view text);
inline constexpr std::size_t kMaxExpandedReportText = 24999;
void automatic_find_first_object();
void print_report_record();
void print_totals_level(int highest_section);
void end_report();

// ---- A report printed as export (the exchange driver behind report_export_driver) ----

// Whether the report's export format suits its destination (the driver says why not).
bool check_report_export_destination();
// The record section's values as one exported record; the export begins at the first.
void export_report_record();
void end_report_export();
// Frees what the export holds for the destination (when the destination closes).
void close_report_export();

// ---- The sort ----

struct SortKeyPart {
  int file = 0, field = 0;
  int type = 0;  // 0 text, 5 national text, 9 number, else the field type (raw bytes)
  int length = 0, offset = 0;
  bool descending = false, upper_case = false;
};

// The key parts of the current report's sort fields (at most nine, 500 bytes in all).
std::vector<SortKeyPart> sort_key_parts();
// The current record's key.
std::string build_sort_key(const std::vector<SortKeyPart>& parts);
// -1, 0 or 1, descending parts reversed.
int compare_sort_keys(const std::vector<SortKeyPart>& parts, std::string_view a, std::string_view b);

struct SortEntry {
  datafile::DataLocation at;
  std::uint32_t sequence = 0;
  std::string key;
};
// Sorts the entries by their keys; equal keys keep no particular order. Every scan of the
// partition stays inside its range whatever the keys compare to.
void sort_report_entries(const std::vector<SortKeyPart>& parts, std::vector<SortEntry>& entries);

// ---- The run ----

void run_report_step(int step);
void print_report(int level_number);

}  // namespace z5::reports
