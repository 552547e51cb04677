/*
 * Converts records to and from DIF and SYLK text, one value at a time, through the shared
 * calc::working_value(). An export runs begin, then values with a record end after each record,
 * then the end step, which goes back to fill in the record count where the output can be
 * rewritten. DIF reading consumes whole items and signals a record's end by having read the next
 * one's BOT. SYLK reading instead keeps one line waiting in FormatState until a call takes it,
 * because a row's end shows only in the line that starts the next.
 */
#include "exchange/formats/dif_sylk.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"

namespace z5::exchange {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr int kProgramNameText = 1;
constexpr int kFalseText = 10200;
constexpr int kTrueText = 10201;

bool dde_endpoint(int endpoint) { return endpoint == kEndpointChannel || endpoint == kEndpointReplyBlock; }
bool number_kind(int kind) { return kind == calc::kKindNumber || kind == calc::kKindSequence; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The whole text as a 32-bit integer, 0 when it is not one.
std::int32_t integer_of(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus sign. "+12" gives 12, while "12.5" and a
  // number beyond 32 bits give 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// The fixed width lets a count written as zero be overwritten in place later: 7 becomes
// 0000000007. The largest 32-bit value has ten digits too, so a count never widens the line.
std::string ten_digits(std::int32_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%010d", n);
  return buffer;
}

// Long text lives in the text block, with only its beginning in wv.text. The short branch clears
// the block so that an earlier long value does not linger behind a short one.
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

int line(TransferStream& stream, std::string_view text) { return write_quoted_text(stream, text, false, true); }

// ---- DIF ----

int write_dif_item(TransferStream& stream, std::string_view topic, int a, std::string_view b, std::string_view text) {
  if (line(stream, topic) != 0) return 1;
  if (line(stream, std::to_string(a) + "," + std::string(b)) != 0) return 1;
  return write_quoted_text(stream, text, true, true) != 0 ? 1 : 0;
}

// The reader's status: kReadValue when a line came.
int read_line(TransferStream& stream, std::string& out) {
  const int status = read_text_line(stream, 0, true, false);
  // The line also stays in the WorkingValue, and read_dif_value relies on that for text values.
  if (status == kReadValue) out = calc::working_value().full_text();
  return status;
}

struct DifItem {
  std::string topic;
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::string value;  // the number line after its first comma
  std::string text;   // the string line, also left in the WorkingValue
};

// kReadValue when the whole item came, else the status of the line that did not.
int read_dif_item(TransferStream& stream, DifItem& item, bool with_topic) {
  // Header items have three lines, data items two: the topic line is absent after DATA.
  if (with_topic) {
    if (const int s = read_line(stream, item.topic); s != kReadValue) return s;
    item.topic = upper(item.topic);
  }
  std::string numbers;
  if (const int s = read_line(stream, numbers); s != kReadValue) return s;
  const std::size_t comma = numbers.find(',');
  // Without a comma, substr takes the whole line as the first number. "0,3.25" gives first 0 and
  // value "3.25", kept as text so that no digits are lost.
  item.first = integer_of(std::string_view(numbers).substr(0, comma));
  item.value = comma == std::string::npos ? std::string() : numbers.substr(comma + 1);
  item.second = with_topic ? integer_of(item.value) : 0;
  // This must be the last read of the item, since each line read replaces the WorkingValue's text.
  return read_line(stream, item.text);
}

// ---- SYLK ----

enum LineStatus { kLine, kNoLine, kNulLine };

// One line as its bytes are, CR, LF or CR LF ending it; Ctrl-Z ends the data, and so does a
// NUL in a file or from the port.
LineStatus read_raw_line(TransferStream& stream, std::string& out) {
  out.clear();
  // Counts the bytes passed, not the bytes kept: the two differ once a line outgrows
  // kMaxFieldBytes.
  std::uint32_t i = 0;
  for (;;) {
    if (i == 0 && pass_split_line_feed(stream)) continue;
    if (i >= stream.available()) {
      if (!stream.at_end) {
        const std::uint32_t before = stream.available();
        std::uint32_t n = kRefillSize;
        const int r = fill_transfer_input(stream, n, true);
        if (r >= 0 && stream.available() != before) continue;
      }
      // No more data came. Bytes gathered so far still count as a line, so a last line without a
      // line end is not lost.
      stream.position = stream.length;
      stream.at_end = true;
      return i > 0 ? kLine : kNoLine;
    }
    const std::uint8_t b = *stream.at(i);
    if (b == kCr || b == kLf) {
      pass_line_end(stream, i);
      return kLine;
    }
    if (b == 26 || b == 0) {
      stream.at_end = true;
      stream.position = stream.length;
      // From a file or the port a NUL drops the line gathered so far. From the other endpoints it
      // merely ends that line.
      if (b == 0 && (stream.endpoint == kEndpointFile || stream.endpoint == kEndpointPort)) return kNulLine;
      return i > 0 ? kLine : kNoLine;
    }
    // Bytes past the limit are dropped but still counted, so an overlong line is consumed up to
    // its end and its tail is not taken for a new line.
    if (out.size() < kMaxFieldBytes) out.push_back(static_cast<char>(b));
    ++i;
  }
}

// x and y stay 0 when the line has no such field or its number cannot be read. new_row depends on
// this to tell a cell without a row number.
struct SylkLine {
  std::string type;  // upper-cased
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool has_value = false;
  std::string value;  // the K field, ";;" undone and its quotes off
};

// After X or Y: the run of number characters, as an integer.
std::int32_t sylk_number(std::string_view field) {
  // Commas and points are gathered although integer_of refuses them, so "1,000" gives 0 rather
  // than a wrong 1. "3R" stops at the letter and gives 3.
  std::size_t n = 0;
  while (n < field.size() && (std::isdigit(static_cast<unsigned char>(field[n])) || field[n] == '+' ||
                              field[n] == ',' || field[n] == '-' || field[n] == '.'))
    ++n;
  return integer_of(field.substr(0, n));
}

// Fields split at every ";" that is not doubled; a doubled one is a ";" of the field.
SylkLine parse_sylk_line(const std::string& raw) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != ';') {
      fields.back().push_back(raw[i]);
    } else if (i + 1 < raw.size() && raw[i + 1] == ';' && fields.size() > 1) {
      // In C;X2;K"a;;b" the fields become C, X2 and K"a;b", and the value ends up as a;b. A
      // doubled mark right after the type is not joined: there it makes an empty field, which is
      // passed over below.
      fields.back().push_back(';');
      ++i;
    } else {
      fields.emplace_back();
    }
  }
  SylkLine out;
  out.type = upper(fields.front());
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::string& field = fields[f];
    if (field.empty()) continue;
    switch (field.front()) {
      case 'X': out.x = sylk_number(std::string_view(field).substr(1)); break;
      case 'Y': out.y = sylk_number(std::string_view(field).substr(1)); break;
      case 'K':
        // The first K field wins; later ones on the line are ignored.
        if (!out.has_value) {
          out.has_value = true;
          out.value = field.substr(1);
          // The quotes around a text go; the quotes inside it stay as they are.
          if (out.value.size() >= 2 && out.value.front() == '"' && out.value.back() == '"')
            out.value = out.value.substr(1, out.value.size() - 2);
        }
        break;
      default: break;
    }
  }
  return out;
}

// The next line (the one left for later first); kLine when one came.
LineStatus next_sylk_line(TransferStream& stream, FormatState& state, SylkLine& parsed) {
  if (!state.line_pending) {
    const LineStatus s = read_raw_line(stream, state.pending_line);
    if (s != kLine) return s;
    // The line stays pending after parsing, so repeated calls return the same line until take_line
    // drops it. A loop that neither returns nor takes the line would not advance.
    state.line_pending = true;
  }
  parsed = parse_sylk_line(state.pending_line);
  return kLine;
}

void take_line(FormatState& state) {
  state.line_pending = false;
  state.pending_line.clear();
}

// A cell without Y belongs to the current row. With state.row 3, "C;X2;K5" stays in the row and
// "C;Y4;X1;K5" starts a new one. Any differing row number counts, a lower one too.
bool new_row(const SylkLine& l, const FormatState& state) { return l.type == "C" && l.y > 0 && l.y != state.row; }

}  // namespace

// ---- DIF writing ----

int begin_dif_export(TransferStream& stream, FormatState& state, const std::vector<std::string>* names, int count) {
  state.in_record = false;
  state.record_count = 0;
  // Stays -1 unless a count line is written, which tells end_dif_export that there is nothing to
  // go back to.
  state.header_place = -1;
  if (!is_document_endpoint(stream.endpoint)) return 0;
  std::string program;
  support::copy_resource_text(kProgramNameText, program);
  if (write_dif_item(stream, "TABLE", 0, "1", program) != 0) return 1;
  if (write_dif_item(stream, "VECTORS", 0, std::to_string(count), "") != 0) return 1;
  // The record count is known only at the end, so TUPLES is written just where it can be
  // overwritten, with ten zeros holding its room.
  if (is_rewritable_endpoint(stream.endpoint)) {
    state.header_place = output_position(stream);
    if (write_dif_item(stream, "TUPLES", 0, ten_digits(0), "") != 0) return 1;
  }
  if (names) {
    for (int f = 1; f <= count && f <= static_cast<int>(names->size()); ++f) {
      const std::string& name = (*names)[static_cast<std::size_t>(f - 1)];
      // An unnamed field gets no label, but f still moves on, so the labels after it keep their
      // column numbers.
      if (!name.empty() && write_dif_item(stream, "LABEL", f, "1", name) != 0) return 1;
    }
  }
  return write_dif_item(stream, "DATA", 0, "0", "");
}

int write_dif_value(TransferStream& stream, FormatState& state, int field_kind) {
  // The first value opens the record, so a record without values writes no BOT and is not counted.
  if (!state.in_record) {
    if (line(stream, "-1,0") != 0 || line(stream, "BOT") != 0) return 1;
    ++state.record_count;
    state.in_record = true;
  }
  if (number_kind(field_kind)) {
    // A number stands on the item's first line, as in "0,3.25", with V below it. Other kinds write
    // "1,0" and put their text on the second line.
    if (line(stream, "0," + calc::working_value().full_text()) != 0) return 1;
    return line(stream, "V") != 0 ? 1 : 0;
  }
  if (line(stream, "1,0") != 0) return 1;
  return write_value(stream, field_kind, true) != 0 ? 1 : 0;
}

// Writes nothing: clearing the flag makes the next value open a new BOT.
int end_dif_tuple(FormatState& state) {
  state.in_record = false;
  return 0;
}

int end_dif_export(TransferStream& stream, FormatState& state) {
  if (!is_document_endpoint(stream.endpoint)) return 0;
  if (line(stream, "-1,0") != 0 || line(stream, "EOD") != 0) return 1;
  if (!is_rewritable_endpoint(stream.endpoint) || state.header_place < 0) return 0;
  const std::int64_t end = output_position(stream);
  // If the place cannot be reached, the count stays zero and the export still succeeds.
  // begin_dif_import passes TUPLES over, so such a table can still be read back.
  if (end < 0 || !seek_output(stream, static_cast<std::uint32_t>(state.header_place))) return 0;
  if (write_dif_item(stream, "TUPLES", 0, ten_digits(state.record_count), "") != 0) return 1;
  // Puts the output position back behind the end mark, since the rewrite left it inside the
  // header.
  seek_output(stream, static_cast<std::uint32_t>(end));
  return 0;
}

// ---- DIF reading ----

int begin_dif_import(TransferStream& stream, std::vector<std::string>* names, int& count) {
  count = 0;
  // These endpoints have their header, if one comes, passed over by read_dif_dde_value instead.
  if (dde_endpoint(stream.endpoint)) return 0;
  DifItem item;
  if (read_dif_item(stream, item, true) != kReadValue || item.topic != "TABLE") return kMessageNotDif;
  for (;;) {
    if (read_dif_item(stream, item, true) != kReadValue) return kMessageNotDif;
    if (item.topic == "DATA") break;
    // The upper bound keeps a wild label number from growing the name list without limit.
    if (item.topic == "LABEL" && item.first >= 1 && item.first <= kMaxDifVectors) {
      // The count is the highest label number, not the VECTORS figure, and is 0 without labels.
      // Labels 1 and 4 alone give 4, and an empty list passed in gets empty names for 2 and 3.
      count = std::max(count, static_cast<int>(item.first));
      if (names) {
        if (names->size() < static_cast<std::size_t>(item.first)) names->resize(static_cast<std::size_t>(item.first));
        (*names)[static_cast<std::size_t>(item.first - 1)] = item.text.substr(0, kExchangeNameLength);
      }
    }
  }
  // This consumes the first record's BOT, so the first read_dif_value call returns a value and not
  // a record end.
  if (read_dif_item(stream, item, false) != kReadValue || item.first >= 0) return kMessageNotDif;
  const std::string marker = upper(item.text);
  // An export of no records ends right after its header.
  if (marker == "EOD") {
    stream.at_end = true;
    stream.position = stream.length;
    return 0;
  }
  return marker == "BOT" ? 0 : kMessageNotDif;
}

int read_dif_value(TransferStream& stream, int& value_type) {
  value_type = 0;
  if (stream.nul_pending) {
    stream.nul_pending = false;
    return kMessageNulInFile;
  }
  if (stream.at_end && stream.available() == 0) return 2;
  DifItem item;
  if (const int s = read_dif_item(stream, item, false); s != kReadValue) return s == kReadNulEnded ? kMessageNulInFile : 2;
  if (item.first < 0) {
    const std::string marker = upper(item.text);
    // The marker is used up here: 1 means that the old record ended and that the next call reads
    // the new record's first value.
    if (marker == "BOT") return 1;
    if (marker == "EOD") {
      stream.at_end = true;
      stream.position = stream.length;
      return 2;
    }
    return kMessageNotDif;
  }
  // A number's value is on the first line, so it replaces the V that the last line read left in
  // the WorkingValue. A text is already there.
  if (item.first == 0) set_value_text(item.value);
  value_type = calc::working_value().is_long_text() ? 8 : 0;
  return 0;
}

int read_dif_dde_value(TransferStream& stream, int& value_type) {
  value_type = 0;
  constexpr std::string_view kTable = "TABLE";
  // Looks at the bytes without consuming them, because a block may start with a header or directly
  // with a record.
  if (hold_input(stream, static_cast<std::uint32_t>(kTable.size())) &&
      upper(std::string(reinterpret_cast<const char*>(stream.at(0)), kTable.size())) == kTable) {
    DifItem item;
    do {
      if (read_dif_item(stream, item, true) != kReadValue) return 2;
    } while (item.topic != "DATA");
  }
  // The record's BOT, then its value.
  for (int tries = 0; tries < 2; ++tries) {
    const int r = read_dif_value(stream, value_type);
    if (r != 1) return r;
  }
  // Reached when two BOT markers follow each other, so a record without values counts as the end
  // of the data.
  return 2;
}

// Reads values until the next BOT is consumed. After read_dif_value has returned 1 the stream is
// already in the next record, and a skip then would drop that one.
int skip_dif_record(TransferStream& stream) {
  for (;;) {
    int type = 0;
    const int r = read_dif_value(stream, type);
    if (r == 0) continue;
    return r == 1 ? 0 : r;
  }
}

// ---- SYLK writing ----

int begin_sylk_export(TransferStream& stream, FormatState& state, int count) {
  state.record_count = 0;
  state.in_record = false;
  // Kept for end_sylk_export, which writes the B line again and needs the same column count.
  state.field_count = static_cast<std::uint16_t>(count);
  state.header_place = -1;
  if (!is_document_endpoint(stream.endpoint)) return 0;
  if (line(stream, "ID;PZ5") != 0) return 1;
  if (!is_rewritable_endpoint(stream.endpoint)) return 0;
  state.header_place = output_position(stream);
  return line(stream, "B;Y" + ten_digits(0) + ";X" + std::to_string(count)) != 0 ? 1 : 0;
}

int write_sylk_value(TransferStream& stream, FormatState& state, int field_kind, int field_number) {
  std::string prefix = "C;";
  if (!state.in_record) {
    // Only a row's first cell carries Y. The third record's cells start with "C;Y3;X1;K" and then
    // "C;X2;K", which matches how new_row reads a missing Y.
    ++state.record_count;
    state.in_record = true;
    prefix += "Y" + std::to_string(state.record_count) + ";";
  }
  prefix += "X" + std::to_string(field_number) + ";K";
  if (write_output_text(stream, prefix) != 0) return 1;
  calc::WorkingValue& wv = calc::working_value();
  if (field_kind == calc::kKindBoolean) {
    std::string text;
    // 1 is false and 2 is true; another value leaves the text empty. The word replaces the
    // WorkingValue's text, so the doubling below covers it too.
    if (wv.boolean == 1) support::copy_resource_text(kFalseText, text);
    else if (wv.boolean == 2) support::copy_resource_text(kTrueText, text);
    set_value_text(text);
  }
  if (!number_kind(field_kind)) {
    const std::string text = wv.full_text();
    // A single ";" would end the K field on reading, so "a;b" goes out as "a;;b" and
    // parse_sylk_line undoes it. The doubled text stays in the WorkingValue afterwards.
    if (text.find(';') != std::string::npos) {
      std::string doubled;
      doubled.reserve(text.size() + 8);
      for (char c : text) {
        doubled.push_back(c);
        if (c == ';') doubled.push_back(c);
      }
      set_value_text(doubled);
    }
  }
  return write_value(stream, field_kind, true) != 0 ? 1 : 0;
}

int next_sylk_row(FormatState& state) {
  // With values in the first record, none in the second and some in the third, the third gets Y3.
  if (state.in_record) state.in_record = false;
  else ++state.record_count;  // a record without values still takes its row
  return 0;
}

int end_sylk_export(TransferStream& stream, FormatState& state) {
  if (!is_document_endpoint(stream.endpoint)) return 0;
  if (line(stream, "E") != 0) return 1;
  if (!is_rewritable_endpoint(stream.endpoint) || state.header_place < 0) return 0;
  const std::int64_t end = output_position(stream);
  if (end < 0 || !seek_output(stream, static_cast<std::uint32_t>(state.header_place))) return 0;
  // Y has ten digits both times, so the real count covers the zeros without shifting the cells
  // after it.
  if (line(stream, "B;Y" + ten_digits(state.record_count) + ";X" + std::to_string(state.field_count)) != 0) return 1;
  seek_output(stream, static_cast<std::uint32_t>(end));
  return 0;
}

// ---- SYLK reading ----

int begin_sylk_import(TransferStream& stream, FormatState& state, int& count) {
  count = 0;
  state.row = 0;
  state.line_taken = false;
  // Drops a line that may still wait from earlier use of this state, before anything is read.
  take_line(state);
  if (is_document_endpoint(stream.endpoint)) {
    std::string first;
    const LineStatus s = read_raw_line(stream, first);
    if (s == kNulLine) return kMessageNulInFile;
    // Only the first two characters are checked, so whatever program name follows ID is accepted.
    if (s != kLine || first.rfind("ID", 0) != 0) return kMessageNotSylk;
  }
  for (;;) {
    SylkLine l;
    const LineStatus s = next_sylk_line(stream, state, l);
    if (s == kNulLine) return kMessageNulInFile;
    if (s != kLine) return 2;
    if (l.type == "C") {
      // The cell stays pending and its row becomes the current one. Otherwise the first read would
      // take it for a new row and report an empty record.
      state.row = l.y;
      return 0;
    }
    // The E line stays pending too, so the first read_sylk_value call finds it and reports the end
    // of the data.
    if (l.type == "E") return 0;
    if (l.type == "B") count = l.x;
    take_line(state);
  }
}

int read_sylk_value(TransferStream& stream, FormatState& state, int& value_type, int field_number) {
  value_type = 0;
  state.line_taken = false;
  calc::WorkingValue& wv = calc::working_value();
  for (;;) {
    SylkLine l;
    const LineStatus s = next_sylk_line(stream, state, l);
    if (s == kNulLine) return kMessageNulInFile;
    if (s != kLine || l.type == "E") return 2;
    if (l.type != "C") {
      take_line(state);
      continue;
    }
    if (new_row(l, state)) {
      // The line is left pending and its row made current, so the next call can deliver its cell
      // instead of reporting the row's end again.
      state.row = l.y;
      return 1;
    }
    // For a row with cells X1 and X3, field 2 gets an empty text and the X3 line waits until field
    // 3 is asked for.
    if (l.x != field_number) {
      set_value_text("");  // the row has no cell for this field; its line waits for a later one
      return 0;
    }
    take_line(state);
    // Tells skip_sylk_record that no line of this row is left waiting.
    state.line_taken = true;
    std::string true_text, false_text;
    support::copy_resource_text(kTrueText, true_text);
    support::copy_resource_text(kFalseText, false_text);
    // The parser has already taken the quotes off, so a quoted text equal to one of these words is
    // read as a Boolean too.
    if (l.value == true_text.substr(0, 15) || l.value == false_text.substr(0, 15)) {
      set_value_text("");
      wv.boolean = l.value == true_text.substr(0, 15) ? 2 : 1;
      value_type = 2;
      return 0;
    }
    set_value_text(l.value);
    value_type = wv.is_long_text() ? 8 : 0;
    return 0;
  }
}

int skip_sylk_record(TransferStream& stream, FormatState& state) {
  // When the last read left its cell waiting, that line belongs to the row being skipped and goes
  // first. After a cell was taken nothing waits, and the loop reads on.
  if (!state.line_taken) take_line(state);
  state.line_taken = false;
  for (;;) {
    SylkLine l;
    const LineStatus s = next_sylk_line(stream, state, l);
    if (s == kNulLine) return kMessageNulInFile;
    if (s != kLine || l.type == "E") return 2;
    if (new_row(l, state)) {
      // The new row's first line stays pending, so the next read starts with that cell.
      state.row = l.y;
      return 0;
    }
    take_line(state);
  }
}

}  // namespace z5::exchange
