// The reports' exports (reports::ReportExportDriver) carried out by the export driver.
#pragma once

#include "reports/report_export.h"

namespace z5::exchange {

class DriverReportExport final : public reports::ReportExportDriver {
 public:
  bool check_export_destination(int format, int endpoint) override;
  bool begin_export(int format, int endpoint, const std::vector<reports::ReportExportField>& fields) override;
  bool export_field_value(int endpoint, int field_number, int field_kind) override;
  bool end_export_record(int endpoint) override;
  bool end_export(int endpoint) override;
  void close_export(int endpoint) override;
};

}  // namespace z5::exchange
