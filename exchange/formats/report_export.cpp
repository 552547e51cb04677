/*
 * Hands the reports' export calls on to the export driver's free functions of the same names. It
 * keeps no state of its own; the field list is translated when an export begins.
 */
#include "exchange/formats/report_export.h"

#include "exchange/formats/driver.h"

namespace z5::exchange {

bool DriverReportExport::check_export_destination(int format, int endpoint) {
  // The qualifier is needed in these methods: without it the name would find the method itself,
  // which would call itself endlessly.
  return exchange::check_export_destination(format, endpoint);
}

bool DriverReportExport::begin_export(int format, int endpoint, const std::vector<reports::ReportExportField>& fields) {
  std::vector<ExportField> described;
  described.reserve(fields.size());
  for (const reports::ReportExportField& f : fields) described.push_back({f.name, f.kind, f.length, f.decimals});
  // The list is local and is gone once this call returns.
  return exchange::begin_export(format, endpoint, static_cast<int>(described.size()), &described);
}

bool DriverReportExport::export_field_value(int endpoint, int field_number, int field_kind) {
  return exchange::export_field_value(endpoint, field_number, field_kind);
}

bool DriverReportExport::end_export_record(int endpoint) { return exchange::end_export_record(endpoint); }

bool DriverReportExport::end_export(int endpoint) { return exchange::end_export(endpoint); }

void DriverReportExport::close_export(int endpoint) { exchange::close_export(endpoint); }

}  // namespace z5::exchange
