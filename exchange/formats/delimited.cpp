/*
 * Writes and reads plain text records whose values are split by a comma, a tab or a line end.
 * Writing depends on state.record_start: set_delimited_separators must run first,
 * write_delimited_value then puts the separator before a value unless it opens the record, and
 * end_delimited_record sets the flag again. Reading keeps no state of its own beyond the stream,
 * so a value read and a record skip both go on from the stream's position.
 */
#include "exchange/formats/delimited.h"

#include "lang/calc/working_value.h"

namespace z5::exchange {

namespace {
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
}  // namespace

std::uint8_t delimiter_of(int format) {
  switch (format) {
    case kFormatCommas: return ',';
    case kFormatTabs: return '\t';
    default: return kCr;
  }
}

void set_delimited_separators(FormatState& state, int format) {
  state.record_start = true;
  switch (format) {
    case kFormatCommas: state.separator = ","; break;
    case kFormatTabs: state.separator = "\t"; break;
    // Here the separator equals the record end, so the output alone does not show where a record
    // stops.
    default: state.separator = "\r\n"; break;
  }
}

int write_delimited_value(TransferStream& stream, FormatState& state, int field_type) {
  if (state.record_start) {
    state.record_start = false;
  } else if (int r = write_output_text(stream, state.separator); r != 0) {
    return r;
  }
  return write_value(stream, field_type, false);
}

int end_delimited_record(TransferStream& stream, FormatState& state) {
  state.record_start = true;
  return write_output_text(stream, "\r\n");
}

int read_delimited_value(TransferStream& stream, int& value_type, std::uint8_t delimiter) {
  value_type = 0;
  std::uint32_t consumed = 0;
  std::uint32_t wanted = 0;
  switch (read_delimited_field(stream, consumed, wanted, delimiter, true)) {
    case kReadValue:
      value_type = calc::working_value().is_long_text() ? 8 : 0;
      return 0;
    case kReadLineEnded:
      return 1;
    case kReadNulEnded:
      return kMessageNulInFile;
    default:
      return 2;
  }
}

int skip_delimited_record(TransferStream& stream) {
  if (stream.nul_pending) {
    stream.nul_pending = false;
    return kMessageNulInFile;
  }
  // A doubled quote inside a quoted value flips this twice and so changes nothing. The scan has to
  // start outside quotes, or line ends would be judged the wrong way round.
  bool in_quotes = false;
  std::uint32_t i = 0;
  for (;;) {
    if (i == 0 && pass_split_line_feed(stream)) continue;
    // The scan resumes at the same i after a refill, so the unread bytes must keep their offset
    // from the stream's position.
    if (i >= stream.available()) {
      if (stream.at_end) break;
      const std::uint32_t before = stream.available();
      std::uint32_t n = kRefillSize;
      const int r = fill_transfer_input(stream, n, false);
      if (r < 0 || stream.available() == before) break;  // failed, or nothing more came
      continue;
    }
    const std::uint8_t b = *stream.at(i);
    if (b == '"') {
      in_quotes = !in_quotes;
    } else if ((b == kCr || b == kLf) && !in_quotes) {
      pass_line_end(stream, i);
      return 0;
    } else if (b == 26 || b == 0) {
      // Ctrl-Z ends the data; so does a NUL in a file, with its message; a NUL ends a received
      // block, and the next record begins after it.
      stream.at_end = b == 26 || stream.endpoint == kEndpointFile || stream.endpoint == kEndpointPort;
      stream.position = stream.length;
      if (b == 26) return 2;
      return stream.at_end ? kMessageNulInFile : 0;
    }
    ++i;
  }
  stream.position = stream.length;
  return 2;
}

}  // namespace z5::exchange
