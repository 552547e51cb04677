// The export and import driver: the one entry through which records leave and enter the
// program in an exchange format. Each step finds the endpoint's transfer buffer, hands the
// step to the format's writer or reader, decides when output is flushed and shows the message
// a failed step returns, once.
//
// Export: check_export_destination, begin_export, per record export_field_value for each
// field (the WorkingValue filled by the caller) and end_export_record, then end_export, and
// always close_export.
//
// Import: check_import_source, begin_import, per record read_import_value until it reports
// the record's end (1) or the data's end (2) or the caller has what it wants, then
// next_import_record, and at the end close_import. A record end is remembered: reading on
// gives 1 again, and the next-record step after it only starts the next record, so no record
// is ever skipped unseen.
//
// Formats: DIF (1), SYLK (2), dBASE (3), the worksheet (4), delimited text (5, 6, 7) and
// ZDT (8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exchange/formats/transfer.h"

namespace z5::exchange {

// One exported field: its name (at most 15 characters), kind (field_type_kind), length and
// decimals.
struct ExportField {
  std::string name;
  int kind = 0;
  int length = 0;
  int decimals = 0;
};
inline constexpr std::size_t kMaxExportFields = 260;

inline constexpr int kMessageIncompatible = 10100;

bool check_export_destination(int format, int endpoint);
bool begin_export(int format, int endpoint, int field_count, const std::vector<ExportField>* fields);
bool export_field_value(int endpoint, int field_number, int field_kind);
bool end_export_record(int endpoint);
bool end_export(int endpoint);
void close_export(int endpoint);

// The clipboard is refused for every format with a message: nothing can refill from it.
bool check_import_source(int format, int endpoint);
// 0 prepared, 2 not (a reader's message has been shown). The names the header holds, when
// `names` is given.
int begin_import(int format, int endpoint, int& field_count, std::vector<std::string>* names);
// 0 a value in the WorkingValue (its type in value_type), 1 the record ended, 2 the data
// ended or failed.
int read_import_value(int endpoint, int field_number, int& value_type);
// Whether the data ended because a reader refused them (its message shown), not at their end.
bool import_read_failed(int endpoint);
// 0 the next record begins, 2 the data ended.
int next_import_record(int endpoint);
void close_import(int endpoint);

// ---- One value in a DDE data block ----

// The field's value (as display text) exported in the exchange format of `clipboard_format`
// as a DDE reply block: status word and clipboard format (low byte first), then the data.
// Empty when the format takes no value or the export failed.
std::vector<std::uint8_t> export_value_to_dde_block(int file, int field, platform::ClipboardFormat clipboard_format,
                                                    std::uint16_t status);
// Reads one value out of a received DDE data block into the WorkingValue, by the clipboard
// format in its header; false when the block holds no value of a format that reads here.
bool read_dde_block_value(std::span<const std::uint8_t> block);

}  // namespace z5::exchange
