/*
 * Converts between the working value, one field at a time, and the records of a worksheet. An
 * export opens with BOF, then takes the values of one record and a next_wks_row before the next,
 * and closes with EOF; the state carries the row and the full and cut marks. An import reads the
 * stream up to its end in begin_wks_import and leaves the cells sorted by row and column, one per
 * position. read_wks_value and skip_wks_record then walk that list through row_start and cursor
 * and no longer touch the stream.
 */
#include "exchange/formats/lotus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"

namespace z5::exchange {

namespace {

enum Opcode : std::uint16_t {
  kBof = 0,
  kEof = 1,
  kInteger = 13,
  kNumber = 14,
  kLabel = 15,
  kFormula = 16,
  kString = 51,
};
constexpr std::uint8_t kCellFormat = 0xFF;  // protected, the sheet's default format

bool number_kind(int kind) { return kind == calc::kKindNumber || kind == calc::kKindSequence; }

// Low byte first, so 258 goes out as 02 01. Bits above the sixteenth are dropped, so callers must
// keep values below 65536.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Head and data are joined first and go to the stream in one write, so no half record is left when
// there is no room. BOF, for example, becomes 00 00 02 00 04 04.
int write_record(TransferStream& stream, std::uint16_t opcode, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 4);
  put16(out, opcode);
  put16(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return write_output_bytes(stream, out) != 0 ? 1 : 0;
}

// Five bytes: the format, then column and row counted from 0, at the offsets 1 and 3 where cell_of
// reads them back.
std::vector<std::uint8_t> cell_head(int column, std::int32_t row) {
  std::vector<std::uint8_t> data{kCellFormat};
  put16(data, static_cast<std::uint32_t>(column));
  put16(data, static_cast<std::uint32_t>(row));
  return data;
}

std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Starting with p[7] puts the last byte on top, whatever the machine's own byte order. Eight bytes
// must be there.
double real_at(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int b = 7; b >= 0; --b) bits = bits << 8 | p[b];
  return std::bit_cast<double>(bits);
}

// The text from `from` up to the first zero byte or the record's end.
std::string text_at(const std::uint8_t* data, std::uint16_t length, std::uint16_t from) {
  std::string text;
  // A start at or behind the record's end gives an empty text, as for a LABEL of just 5 bytes read
  // from offset 6.
  for (std::uint16_t i = from; i < length && data[i] != 0; ++i) text.push_back(static_cast<char>(data[i]));
  return text;
}

// A text over the short limit goes whole into the text block, with its beginning in the working
// value; a short one clears the block that an earlier long text may have left.
void set_value_text(const std::string& text) {
  calc::WorkingValue& wv = calc::working_value();
  if (text.size() > calc::kMaxShortText) {
    support::set_text_block(text);
    wv.text.assign(text.substr(0, calc::kLongTextMark));
  } else {
    support::clear_text_block();
    wv.set_text(text);
  }
}

// The cell a record holds; false for a record that is no cell. `damaged` when a cell record
// is too short for its value.
bool cell_of(std::uint16_t opcode, const std::uint8_t* data, std::uint16_t length, SheetCell& cell, bool& damaged) {
  // The cell head takes 5 bytes; an INTEGER adds 2 and a NUMBER or FORMULA adds 8 for the real.
  const std::uint16_t least = opcode == kInteger ? 7 : opcode == kNumber || opcode == kFormula ? 13 : 5;
  if (opcode != kInteger && opcode != kNumber && opcode != kLabel && opcode != kFormula && opcode != kString)
    return false;
  // Tested after the opcode, so that a short record of some other kind is passed over and does not
  // count as damage.
  if (length < least) {
    damaged = true;
    return false;
  }
  cell.column = word(data + 1);
  cell.row = word(data + 3);
  cell.number = true;
  switch (opcode) {
    // The cast through a signed 16-bit type keeps negatives: the bytes FF FF give -1, not 65535.
    case kInteger: cell.real = static_cast<std::int16_t>(word(data + 5)); break;
    case kNumber:
    case kFormula:
      // A formula's computed value stands where a NUMBER's does; a text result has no number
      // there (its STRING record follows and takes the cell).
      cell.real = real_at(data + 5);
      // The cell then stands as an empty text until a later record for the same place replaces it.
      if (!std::isfinite(cell.real)) cell.number = false;
      break;
    case kLabel:
      cell.number = false;
      // Byte 5 holds the label's prefix character, so the text starts at 6; a STRING has no prefix
      // and starts at 5.
      cell.text = text_at(data, length, 6);
      break;
    default:
      cell.number = false;
      cell.text = text_at(data, length, 5);
      break;
  }
  return true;
}

// The end of the row that starts at `start`.
std::size_t row_end(const FormatState& state, std::size_t start) {
  // Relies on the cells being sorted by row. A start at the end of the list comes back unchanged,
  // which callers read as no more data.
  std::size_t end = start;
  while (end < state.cells.size() && state.cells[end].row == state.cells[start].row) ++end;
  return end;
}

}  // namespace

// ---- Writing ----

int begin_wks_export(TransferStream& stream, FormatState& state) {
  state.row = 0;
  state.label_cut = false;
  state.sheet_full = false;
  if (!is_document_endpoint(stream.endpoint)) return 0;
  return write_record(stream, kBof, {0x04, 0x04});
}

int write_wks_value(TransferStream& stream, FormatState& state, int field_kind, int field_number) {
  // The EOF is already out once the sheet is full, so no cell may follow it.
  if (state.sheet_full) return 1;
  calc::WorkingValue& wv = calc::working_value();
  std::string text = wv.full_text();
  // An empty value leaves its cell blank, and a picture has no cell to go into.
  if (text.empty() || field_kind == calc::kKindPicture) return 0;
  // Field 256 is column 255, the last one; row 65535 is the last row, and 65536 is where
  // next_wks_row stops.
  if (field_number > kMaxWorksheetColumns || state.row >= kMaxWorksheetRows) {
    // What is written so far stays a whole worksheet.
    state.sheet_full = true;
    if (is_document_endpoint(stream.endpoint) && (write_record(stream, kEof, {}) != 0 || flush_output(stream) != 0))
      return 1;
    return kMessageWorksheetFull;
  }
  std::vector<std::uint8_t> data = cell_head(field_number - 1, state.row);
  double real = 0;
  int decimals = 0;
  // A numeric field whose text does not convert falls through and is written as a label.
  if (number_kind(field_kind) && support::text_to_number(text, real, decimals)) {
    const auto bits = std::bit_cast<std::uint64_t>(real);
    for (int b = 0; b < 8; ++b) data.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    return write_record(stream, kNumber, data);
  }
  if (text.size() > kMaxWorksheetLabel) {
    // The cut counts bytes of text, so a LABEL's data are at most 5 + 1 + 240 + 1 = 247 bytes.
    text.resize(kMaxWorksheetLabel);
    state.label_cut = true;
  }
  data.push_back('\'');
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return write_record(stream, kLabel, data);
}

int next_wks_row(FormatState& state) {
  // Stopping one past the last row lets the next non-empty value report a full sheet, while
  // records of empty values pass quietly.
  if (state.row < kMaxWorksheetRows) ++state.row;
  return 0;
}

int end_wks_export(TransferStream& stream, FormatState& state) {
  // A full sheet got its EOF in write_wks_value, and a second one must not follow.
  if (state.sheet_full || !is_document_endpoint(stream.endpoint)) return 0;
  if (write_record(stream, kEof, {}) != 0) return 1;
  if (state.label_cut) support::show_error(kMessageWorksheetLabelsCut);
  return 0;
}

// ---- Reading ----

int begin_wks_import(TransferStream& stream, FormatState& state, int& count) {
  count = 0;
  state.cells.clear();
  state.row_start = state.cursor = 0;
  bool first = true;
  for (;;) {
    if (!hold_input(stream, 4)) {
      // One to three bytes left over are a record head cut short, which is an error; none left
      // over is a sheet without EOF.
      if (first || stream.available() > 0) return kMessageNotWorksheet;
      break;  // a sheet without its EOF ends with its last whole record
    }
    std::uint16_t opcode = word(stream.at(0));
    const std::uint16_t length = word(stream.at(2));
    if (opcode > 0xFF) opcode = 0xFF;
    if (first && opcode != kBof) return kMessageNotWorksheet;
    // Holding more input may move the bytes inside the block, so opcode and length were copied
    // before, and the data pointer is taken after.
    if (!hold_input(stream, 4u + length)) return kMessageNotWorksheet;
    first = false;
    if (opcode == kEof) break;
    SheetCell cell;
    bool damaged = false;
    if (cell_of(opcode, stream.at(4), length, cell, damaged)) state.cells.push_back(std::move(cell));
    if (damaged) return kMessageNotWorksheet;
    stream.position += 4u + length;
  }
  // A later record of the same cell overrides an earlier one, as in the sheet itself.
  std::stable_sort(state.cells.begin(), state.cells.end(), [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::vector<SheetCell> unique;
  unique.reserve(state.cells.size());
  for (SheetCell& c : state.cells) {
    // Records of one cell are neighbours now, still in file order because the sort is stable. A
    // FORMULA followed by its STRING therefore leaves the STRING's text.
    if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column) unique.back() = std::move(c);
    else unique.push_back(std::move(c));
  }
  state.cells = std::move(unique);
  return 0;
}

// Fields must be asked for in rising order, as the cursor does not go back. With cells in columns
// 0 and 2, field 1 takes the first, field 2 is empty, field 3 takes the second, and field 4 meets
// the row's end and starts the next row.
int read_wks_value(FormatState& state, int& value_type, int field_number) {
  value_type = 0;
  calc::WorkingValue& wv = calc::working_value();
  const std::size_t end = row_end(state, state.row_start);
  while (state.cursor < end && state.cells[state.cursor].column + 1 < field_number) ++state.cursor;
  if (state.cursor >= end) {
    // The state stays as it is here, so asking again answers 2 again.
    if (end >= state.cells.size()) return 2;
    state.row_start = state.cursor = end;
    return 1;
  }
  const SheetCell& cell = state.cells[state.cursor];
  if (cell.column + 1 != field_number) {
    set_value_text("");  // this row has no cell for the field
    return 0;
  }
  ++state.cursor;
  if (cell.number) {
    wv.real = cell.real;
    value_type = 1;
    return 0;
  }
  set_value_text(cell.text);
  value_type = wv.is_long_text() ? 8 : 0;
  return 0;
}

int skip_wks_record(FormatState& state) {
  // Drops whatever is left of the current row. After read_wks_value has returned 1 the current row
  // is already the new one, and a call here would pass over that.
  const std::size_t end = row_end(state, state.row_start);
  if (end >= state.cells.size()) return 2;
  state.row_start = state.cursor = end;
  return 0;
}

}  // namespace z5::exchange
