// A report printed as export hands its record section's values to the exchange driver, which
// lives above the reports: this is what the reports ask of it, installed by the program.
// Endpoints are numbered as the report destinations (2 file, 3 port, 4 clipboard, 6 channel).
// Each value travels in the WorkingValue, filled by the report just before the call.
#pragma once

#include <string>
#include <vector>

#include "core/support/services.h"

namespace z5::reports {

// One exported column: the field's name (at most 15 characters), the basic kind of its type,
// and its length (text kinds), 30 (numbers) or 15 (the rest), and its decimals.
struct ReportExportField {
  std::string name;
  int kind = 0;
  int length = 0;
  int decimals = 0;
};

class ReportExportDriver {
 public:
  virtual ~ReportExportDriver() = default;
  // Each false means the step failed and the driver has shown why (or had nothing to say).
  virtual bool check_export_destination(int format, int endpoint) = 0;
  virtual bool begin_export(int format, int endpoint, const std::vector<ReportExportField>& fields) = 0;
  virtual bool export_field_value(int endpoint, int field_number, int field_kind) = 0;
  virtual bool end_export_record(int endpoint) = 0;
  virtual bool end_export(int endpoint) = 0;
  virtual void close_export(int endpoint) = 0;
};
extern support::ServiceSlot<ReportExportDriver> report_export_driver;

}  // namespace z5::reports
