// The Lotus 1-2-3 worksheet, a binary format of the file endpoint only: a stream of records,
// each an opcode and a data length (16-bit, low byte first) and its data. An export writes
// BOF (0404h), one cell per non-empty value (a NUMBER for numbers and Sequence, a LABEL with
// the "'" prefix for every other kind; the column is the field number - 1, the row the
// record's number from 0) and EOF.
//
// The reader takes INTEGER, NUMBER, LABEL, STRING and FORMULA cells (a formula's computed
// value) and passes every other record over. It gathers the whole sheet first, so that a
// row's cells come together whatever order the file gives them (a sheet written column by
// column imports as the same records); each row that holds a cell is one record.
#pragma once

#include <cstdint>

#include "exchange/formats/transfer.h"

namespace z5::exchange {

inline constexpr int kMessageNotWorksheet = 10400;
inline constexpr int kMessageWorksheetFull = 10401;
inline constexpr int kMessageWorksheetLabelsCut = 10402;
inline constexpr int kMaxWorksheetColumns = 256;
inline constexpr std::int32_t kMaxWorksheetRows = 65536;
inline constexpr std::size_t kMaxWorksheetLabel = 240;

int begin_wks_export(TransferStream& stream, FormatState& state);
// 0, 1 (no room), or 10401 when the value lies beyond the sheet's last row or column: the
// EOF has then been written and flushed, so the file stays a valid worksheet.
int write_wks_value(TransferStream& stream, FormatState& state, int field_kind, int field_number);
int next_wks_row(FormatState& state);
// 0 or 1; a label cut to 240 characters during the export is told here, once.
int end_wks_export(TransferStream& stream, FormatState& state);

// 0 at the first row that holds a cell, or when the sheet holds none; 10400 for a file that
// is not a worksheet or whose records are cut short. A worksheet names no fields.
int begin_wks_import(TransferStream& stream, FormatState& state, int& count);
// 0 the value of field `field_number` in the current row (empty when the row has no such
// cell; type 1 for numbers, else text), 1 the next row began, 2 the data ended.
int read_wks_value(FormatState& state, int& value_type, int field_number);
// 0 the next row began, 2 the data ended.
int skip_wks_record(FormatState& state);

}  // namespace z5::exchange
