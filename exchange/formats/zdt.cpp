/*
 * Writes and reads tagged items (tag, length, data) through a transfer stream, with the shared
 * WorkingValue and its text block carrying values in both directions. An export runs start, then
 * values with a record end after each row, then the end step, which goes back to fill in the
 * record count where the endpoint can be rewritten. An import runs the start step, which consumes
 * the first record item, then value reads that report a value, a record boundary or the end.
 * Record state lives in FormatState, and the end of an import in the stream's at_end.
 */
#include "exchange/formats/zdt.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"

namespace z5::exchange {

namespace {

constexpr std::string_view kSignature = "ZDT ";
// The header item sits right behind the 4-byte signature, and the end step writes it again at this
// place.
constexpr std::uint32_t kHeaderOffset = 4;

bool dde_endpoint(int endpoint) { return endpoint == kEndpointChannel || endpoint == kEndpointReplyBlock; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The item has the same 10 bytes whatever the counts are, so a second write covers the first
// exactly. A count of 1000 gives the bytes 0, 0, 3, 232, and -1 gives four bytes of 255.
bool write_header(TransferStream& stream, const FormatState& state) {
  const auto count = static_cast<std::uint32_t>(state.record_count);
  const std::array<std::uint8_t, 8> data = {
      0, 1, static_cast<std::uint8_t>(state.field_count >> 8), static_cast<std::uint8_t>(state.field_count),
      static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
      static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  return write_zdt_item(stream, kZdtHeader, data);
}

// Reads `n` bytes as they are into the WorkingValue; false when fewer came.
bool read_counted(TransferStream& stream, std::uint32_t n) {
  // A wanted count of 0 makes the transport read up to a delimiter, so an empty read must not
  // reach it.
  if (n == 0) return true;
  return read_text_line(stream, n, true, false) == kReadValue;
}

// The next read refills the same text block, so take what is needed from this view before reading
// again.
std::string_view value_bytes() { return support::text_block_text(); }

}  // namespace

// 252 bytes of data take the single length byte 252, 253 bytes take 254, 0, 253, and 300 bytes
// take 254, 1, 44. False means a write failed, possibly with part of the item already out.
bool write_zdt_item(TransferStream& stream, std::uint8_t tag, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> header{tag};
  const std::uint64_t n = data.size();
  if (n < 253) {
    header.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    header.insert(header.end(), {254, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  } else {
    header.insert(header.end(), {255, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  if (write_output_bytes(stream, header) != 0) return false;
  return data.empty() || write_output_bytes(stream, data) == 0;
}

int write_zdt_start(TransferStream& stream, FormatState& state, const std::vector<std::string>* names, int count) {
  state.field_count = static_cast<std::uint16_t>(count);
  state.record_count = 0;
  if (is_document_endpoint(stream.endpoint)) {
    if (write_output_text(stream, kSignature) != 0) return 1;
    state.record_count = -1;  // until the end patches it, the file claims FFFFFFFFh records
    const bool header = write_header(stream, state);
    state.record_count = 0;
    if (!header) return 1;
    // Null or too few names simply give fewer name items. The end-of-names item is still written,
    // because the reader looks for it.
    if (names) {
      for (int f = 0; f < count && f < static_cast<int>(names->size()); ++f) {
        const std::string& name = (*names)[static_cast<std::size_t>(f)];
        if (!write_zdt_item(stream, kZdtName, bytes_of(std::string_view(name).substr(0, kZdtNameLength)))) return 1;
      }
    }
    if (!write_zdt_item(stream, kZdtNamesEnd, {})) return 1;
  }
  state.in_record = false;
  return 0;
}

int write_zdt_value(TransferStream& stream, FormatState& state, int field_kind) {
  // The record item goes out with the first value, so a record without values leaves no trace and
  // isn't counted.
  if (!state.in_record) {
    if (!write_zdt_item(stream, kZdtRecord, {})) return 1;
    ++state.record_count;
    state.in_record = true;
  }
  calc::WorkingValue& wv = calc::working_value();
  bool ok = false;
  switch (field_kind) {
    case calc::kKindNumber:
    case calc::kKindSequence: {
      // The text decides whether a number is empty, since real alone can't tell empty from zero.
      if (wv.text.empty()) {
        ok = write_zdt_item(stream, kZdtText, {});
      } else {
        const auto bits = std::bit_cast<std::uint64_t>(wv.real);
        std::array<std::uint8_t, 8> data{};
        // Shifting the bits fixes the order on any machine: 1.0 goes out as six zero bytes, then
        // F0h and 3Fh.
        for (int b = 0; b < 8; ++b) data[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
        ok = write_zdt_item(stream, kZdtNumber, data);
      }
      break;
    }
    case calc::kKindBoolean: {
      const std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(wv.boolean)};
      ok = write_zdt_item(stream, kZdtBoolean, data);
      break;
    }
    case calc::kKindDate: {
      // The year 1999 (07CFh) becomes the bytes 7 and 207.
      const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(wv.date.year >> 8),
                                             static_cast<std::uint8_t>(wv.date.year),
                                             static_cast<std::uint8_t>(wv.date.month),
                                             static_cast<std::uint8_t>(wv.date.day)};
      ok = write_zdt_item(stream, kZdtDate, data);
      break;
    }
    case calc::kKindTime: {
      if (wv.time.empty()) {
        ok = write_zdt_item(stream, kZdtText, {});
      } else {
        // The WorkingValue holds the hour plus one, so 14:30 is held as 15 and 30 and travels as
        // 14 and 30.
        const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(wv.time.hour_plus_one - 1), wv.time.minute};
        ok = write_zdt_item(stream, kZdtTime, data);
      }
      break;
    }
    case calc::kKindPicture:
      ok = write_zdt_item(stream, kZdtPicture, bytes_of(value_bytes()));
      break;
    default: {
      const std::string text = wv.full_text();
      ok = write_zdt_item(stream, kZdtText, bytes_of(text));
      break;
    }
  }
  return ok ? 0 : 1;
}

// Nothing is written here; clearing the flag makes the next value open a new record.
int end_zdt_record(FormatState& state) {
  state.in_record = false;
  return 0;
}

int write_zdt_end(TransferStream& stream, FormatState& state) {
  if (dde_endpoint(stream.endpoint)) return 0;
  if (!write_zdt_item(stream, kZdtEnd, {})) return 1;
  // A port can't go back, so its header keeps the count FFFFFFFFh.
  if (!is_rewritable_endpoint(stream.endpoint)) return 0;
  const std::int64_t end = output_position(stream);
  if (end < 0 || !seek_output(stream, kHeaderOffset)) return 0;
  if (!write_header(stream, state)) return 1;
  // Returns behind the end item, so that the output position is again the end of the document.
  seek_output(stream, static_cast<std::uint32_t>(end));
  return 0;
}

// On success the text block holds the item's data, and tag and length describe it. The tag isn't
// checked here; that is left to the callers.
bool read_zdt_item(TransferStream& stream, std::uint8_t& tag, std::uint32_t& length) {
  if (!read_counted(stream, 2)) return false;
  std::string_view head = value_bytes();
  // Both bytes are copied out now because reading a longer length replaces the text block.
  tag = static_cast<std::uint8_t>(head[0]);
  const auto first = static_cast<std::uint8_t>(head[1]);
  length = first;
  if (first == 254 || first == 255) {
    const std::uint32_t n = first == 254 ? 2 : 4;
    if (!read_counted(stream, n)) return false;
    const std::string_view l = value_bytes();
    // Of a 32-bit length the low 16 bits count.
    length = static_cast<std::uint32_t>(static_cast<std::uint8_t>(l[n - 2]) << 8 | static_cast<std::uint8_t>(l[n - 1]));
  }
  // Without this clearing, an empty item would show its own tag and length bytes as its text.
  if (length == 0) {
    calc::working_value().text.clear();
    support::clear_text_block();
    return true;
  }
  return read_counted(stream, length);
}

int read_zdt_start(TransferStream& stream, std::vector<std::string>* names, int& count) {
  count = 0;
  if (dde_endpoint(stream.endpoint)) return 0;
  if (!read_counted(stream, 4) || value_bytes() != kSignature) return kMessageNotZdt;
  std::uint8_t tag = 0;
  std::uint32_t length = 0;
  // A longer header is accepted, but only its version bytes are looked at. The field and record
  // counts aren't used, so an unpatched record count does no harm.
  if (!read_zdt_item(stream, tag, length) || tag != kZdtHeader || length < 8) return kMessageNotZdt;
  const std::string_view header = value_bytes();
  if (header[0] != 0 || header[1] != 1) return kMessageNotZdt;
  // The names are read whether or not they are wanted: the first record follows them.
  for (;;) {
    if (!read_zdt_item(stream, tag, length)) return kMessageNotZdt;
    if (tag == kZdtNamesEnd) break;
    if (tag != kZdtName) return kMessageNotZdt;
    // Names beyond the limit are read and dropped, and count tells how many were stored, not how
    // many fields the header claims.
    if (names && names->size() < kMaxZdtNames) {
      names->emplace_back(value_bytes().substr(0, kZdtNameLength));
      ++count;
    }
  }
  if (!read_zdt_item(stream, tag, length)) return kMessageNotZdt;
  // An export of no records ends right after the names.
  if (tag == kZdtEnd) {
    stream.at_end = true;
    return 0;
  }
  return tag == kZdtRecord ? 0 : kMessageNotZdt;
}

int read_zdt_value(TransferStream& stream, int& value_type) {
  value_type = 0;
  // Once the end item has been seen, further calls repeat 2 without touching the stream.
  if (stream.at_end) return 2;
  std::uint8_t tag = 0;
  std::uint32_t length = 0;
  if (!read_zdt_item(stream, tag, length)) return kMessageNotZdt;
  calc::WorkingValue& wv = calc::working_value();
  const std::string_view data = value_bytes();
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  switch (tag) {
    case kZdtText:
      // The text is already in the WorkingValue; only its type is chosen here, 8 for a long text
      // and 0 otherwise.
      value_type = wv.is_long_text() ? 8 : 0;
      return 0;
    case kZdtNumber: {
      if (length < 8) return kMessageNotZdt;
      std::uint64_t bits = 0;
      // Starts from the last byte, which is the highest, undoing the writer's order.
      for (int b = 7; b >= 0; --b) bits = bits << 8 | byte(static_cast<std::size_t>(b));
      wv.real = std::bit_cast<double>(bits);
      value_type = 1;
      return 0;
    }
    case kZdtBoolean:
      if (length < 1) return kMessageNotZdt;
      // Values above 2 are read as 0 rather than refused.
      wv.boolean = byte(0) > 2 ? 0 : byte(0);
      value_type = 2;
      return 0;
    case kZdtDate:
      if (length < 4) return kMessageNotZdt;
      wv.date = calc::ValueDate{byte(3), byte(2), static_cast<std::uint16_t>(byte(0) << 8 | byte(1))};
      value_type = 3;
      return 0;
    case kZdtTime:
      // The range check comes before the hour is stored plus one, so 23 becomes 24 at most.
      if (length < 2 || byte(0) > 23 || byte(1) > 59) return kMessageNotZdt;
      wv.time = calc::ValueTime{static_cast<std::uint8_t>(byte(0) + 1), byte(1)};
      value_type = 6;
      return 0;
    case kZdtPicture:
      value_type = 14;
      return 0;
    case kZdtRecord:
      return 1;
    case kZdtEnd:
      stream.at_end = true;
      return 2;
    default:
      return kMessageNotZdt;
  }
}

// Consumes the next record's start item, so the following value read gives that record's first
// value. The end of the data (2) and a format error pass through unchanged, and the skipped values
// overwrite the WorkingValue.
int skip_zdt_record(TransferStream& stream) {
  for (;;) {
    int type = 0;
    const int r = read_zdt_value(stream, type);
    if (r == 0) continue;
    return r == 1 ? 0 : r;
  }
}

}  // namespace z5::exchange
