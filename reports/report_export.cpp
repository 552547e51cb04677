/*
 * Feeds a report's record section to the installed export driver, one record at a time and one
 * value at a time. The first record describes the columns and begins the export; each record then
 * sends its values and closes its row, and end_report_export finishes the run. Columns and values
 * both come from exported_objects, which keeps their numbering in step. A false from the driver at
 * any of these steps cancels the report.
 */
#include "reports/report_export.h"

#include <cstddef>
#include <cstdint>

#include "core/support/messages.h"
#include "lang/calc/field_names.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "reports/page_buffer.h"
#include "reports/report_records.h"
#include "reports/report_run.h"

namespace z5::reports {

support::ServiceSlot<ReportExportDriver> report_export_driver{"reports.export_driver"};

namespace {

constexpr std::size_t kMaxExportFields = 260;
constexpr int kNumberLength = 30;
constexpr int kOtherLength = 15;

bool exported(const ReportObject& o) {
  return (o.kind == kObjectField || o.kind == kObjectPictureField) && (o.attributes & kAttributeInvisible) == 0;
}

int kind_of(int type) { return static_cast<int>(support::field_type_kind(type) & 0xFFFF); }

ReportExportField describe(const ReportObject& o) {
  ReportExportField f;
  // An object without a field still yields a column, nameless and of length 0, so that later
  // values keep their numbers.
  if (o.field == 0) return f;
  f.name = calc::field_name_of_reference(o.file, o.field);
  const calc::FieldDescriptor d = calc::get_field_descriptor(o.file, o.field);
  f.kind = o.kind == kObjectPictureField ? calc::kKindPicture : kind_of(d.type);
  if (f.kind == calc::kKindText || f.kind == calc::kKindNational) {
    f.length = d.length;
  } else if (f.kind == calc::kKindNumber) {
    f.length = kNumberLength;
    f.decimals = d.decimals;
  } else {
    f.length = kOtherLength;
  }
  return f;
}

// The record section's exported objects, in object order (at most 260).
std::vector<int> exported_objects(const ReportState& s) {
  std::vector<int> objects;
  const SectionDescriptor& d = s.sections[kSectionRecord - 1];
  // Object numbers count from 1, so a first object of 0 means an empty section.
  if (d.first_object == 0) return objects;
  for (int k = d.first_object; k <= d.last_object && k <= static_cast<int>(s.objects.size()); ++k) {
    if (!exported(s.objects[static_cast<std::size_t>(k - 1)])) continue;
    objects.push_back(k);
    if (objects.size() == kMaxExportFields) break;
  }
  return objects;
}

// The export's columns, described at the first record; a refused beginning cancels the
// report (the driver has said why).
bool collect_export_fields(ReportState& s) {
  s.fresh_page = false;
  std::vector<ReportExportField> fields;
  for (int k : exported_objects(s)) fields.push_back(describe(s.objects[static_cast<std::size_t>(k - 1)]));
  if (report_export_driver().begin_export(s.export_format, report_globals().destination, fields)) return true;
  cancel_report();
  return false;
}

}  // namespace

bool check_report_export_destination() {
  const ReportState* s = report_state();
  if (s == nullptr) return false;
  return report_export_driver().check_export_destination(s->export_format, report_globals().destination);
}

void export_report_record() {
  ReportGlobals& g = report_globals();
  ReportState* s = report_state();
  // Leaves the page number at 0 for an empty record section, and end_report then doesn't call
  // end_report_export.
  if (s == nullptr || s->sections[kSectionRecord - 1].first_object == 0) return;
  // The page number serves as the mark that the export has begun: it is set before the columns are
  // sent, so they are described once.
  if (g.page_number == 0) {
    g.page_number = 1;
    if (!collect_export_fields(*s)) return;
  }
  const std::vector<int> objects = exported_objects(*s);
  int number = 0;
  for (int k : objects) {
    if (g.cancelled) return;
    // Fetched again on each round because working out a value can end the report and take its
    // state away; the object is copied below for the same reason.
    s = report_state();
    if (s == nullptr) return;
    const ReportObject o = s->objects[static_cast<std::size_t>(k - 1)];
    calc::WorkingValue& wv = calc::working_value();
    int kind = calc::kKindPicture;
    if (o.kind == kObjectPictureField) {
      calc::field_value(calc::kWithBlock, o.file, o.field);
    } else {
      // Undisplayed: numbers reach the driver as numbers, not as the page would show them.
      const int type = format_report_field(k, false);
      s = report_state();
      if (s == nullptr) return;
      // A value the object's text replaced (or field 0) travels as text; otherwise the
      // WorkingValue still holds the field's own value, long texts whole.
      if (type == 0) wv.set_text(s->field_text);
      kind = type == 0 ? calc::kKindText : kind_of(type);
    }
    // Counts from 1 in column order: value 1 belongs to the first entry of the list given to
    // begin_export.
    ++number;
    if (!report_export_driver().export_field_value(g.destination, number, kind)) {
      cancel_report();
      return;
    }
  }
  if (!g.cancelled && !report_export_driver().end_export_record(g.destination)) cancel_report();
}

void end_report_export() {
  if (!report_export_driver().end_export(report_globals().destination)) cancel_report();
}

void close_report_export() { report_export_driver().close_export(report_globals().destination); }

}  // namespace z5::reports
