/*
 * Each step looks up the endpoint's TransferBuffer for its direction and dispatches on the format
 * stored there when the buffer was opened, so after the begin step callers pass only the endpoint.
 * The buffer also carries the stream, the format's state and the flags that tell where an import
 * stands. Writers answer 0 for success, 1 for a silent failure and a message number from 2 up;
 * readers keep 0, 1 and 2 for value, record end and data end, so their messages start at 3. The
 * two DDE functions at the end run one value through the same writers and readers on the reply
 * block endpoint.
 */
#include "exchange/formats/driver.h"

#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "exchange/formats/dbase.h"
#include "exchange/formats/delimited.h"
#include "exchange/formats/dif_sylk.h"
#include "exchange/formats/lotus.h"
#include "exchange/formats/zdt.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"

namespace z5::exchange {

namespace {

// Matters only within a record, since end_export_record flushes a file anyway. The test comes
// after a value is written, so with 4000 bytes waiting a value of 200 brings the stream to 4200
// before it is flushed.
constexpr std::uint32_t kFileFlushThreshold = 4096;

bool delimited(int format) {
  return format == kFormatCommas || format == kFormatTabs || format == kFormatOnePerLine;
}
bool text_kind(int kind) { return kind == calc::kKindText || kind == calc::kKindNational; }

// Shows a step's message; true when the step succeeded.
bool export_result(int result) {
  // A result of 1 fails without a message; it is the starting value in the export steps, so a
  // format that matches no branch ends up here.
  if (result >= 2) support::show_error(result);
  return result == 0;
}

// A null list gives an empty vector; begin_export therefore passes the writer a null pointer in
// that case, keeping "no names given" apart from "no fields".
std::vector<std::string> names_of(const std::vector<ExportField>* fields) {
  std::vector<std::string> names;
  if (fields)
    for (const ExportField& f : *fields) names.push_back(f.name);
  return names;
}

// Folds a reader's failure into the data's end: 10103 from the DIF reader is shown and becomes 2,
// while 0, 1 and 2 pass unchanged. A caller that must tell failure from a normal end has to look
// at the raw result first.
int import_result(int result) {
  if (result >= 3) {
    support::show_error(result);
    return 2;
  }
  return result;
}

}  // namespace

bool check_export_destination(int format, int endpoint) {
  if (format < 1 || format > kLastTransferFormat) return false;
  // These three formats go to a file only. This is the one refusal here that shows a message; the
  // others just return false.
  if (format == kFormatDbase || format == kFormatLotus || format == kFormatZdt) {
    if (endpoint == kEndpointFile) return true;
    support::show_error(kMessageIncompatible);
    return false;
  }
  if (endpoint == kEndpointClipboard || endpoint == kEndpointChannel || endpoint == kEndpointReplyBlock)
    return clipboard_format_of(format) != 0;
  return true;
}

bool begin_export(int format, int endpoint, int field_count, const std::vector<ExportField>* fields) {
  // A destination that takes no exchange data (the printer, the screen) is told as such, not
  // as a want of memory.
  if (!endpoint_valid_for_direction(endpoint, kOutput)) return export_result(kMessageIncompatible);
  TransferBuffer* buffer = open_transfer_buffer(endpoint, format, kOutput);
  if (!buffer) return export_result(kMessageOutOfMemory);
  // Stays 1 when no branch takes the format, which fails the export without a message.
  int result = 1;
  if (delimited(format)) {
    set_delimited_separators(buffer->state, format);
    result = 0;
  } else if (format == kFormatZdt) {
    const std::vector<std::string> names = names_of(fields);
    result = write_zdt_start(buffer->stream, buffer->state, fields ? &names : nullptr, field_count);
  } else if (format == kFormatDif) {
    const std::vector<std::string> names = names_of(fields);
    result = begin_dif_export(buffer->stream, buffer->state, fields ? &names : nullptr, field_count);
  } else if (format == kFormatSylk) {
    result = begin_sylk_export(buffer->stream, buffer->state, field_count);
  } else if (format == kFormatLotus) {
    result = begin_wks_export(buffer->stream, buffer->state);
  } else if (format == kFormatDbase) {
    // Takes the field list itself, not just the names, so kinds, lengths and decimals reach the
    // writer too.
    result = begin_dbase_export(buffer->stream, buffer->state, fields);
  }
  // A header goes out at once to a file or port; on the other endpoints it waits in the buffer. A
  // failed flush replaces the result and so fails the whole step.
  if (result == 0 && (endpoint == kEndpointFile || endpoint == kEndpointPort)) result = flush_output(buffer->stream);
  return export_result(result);
}

bool export_field_value(int endpoint, int field_number, int field_kind) {
  TransferBuffer* buffer = transfer_buffer(endpoint, kOutput);
  if (!buffer) return export_result(kMessageOutOfMemory);
  // Must precede the writers, which take the value as it then stands. Only text bound for a
  // document endpoint is converted; DDE data keeps its characters.
  if (text_kind(field_kind) && io_translation() && is_document_endpoint(endpoint)) value_to_oem();
  int result = 1;
  if (delimited(buffer->format)) result = write_delimited_value(buffer->stream, buffer->state, field_kind);
  else if (buffer->format == kFormatZdt) result = write_zdt_value(buffer->stream, buffer->state, field_kind);
  else if (buffer->format == kFormatDif) result = write_dif_value(buffer->stream, buffer->state, field_kind);
  else if (buffer->format == kFormatSylk)
    result = write_sylk_value(buffer->stream, buffer->state, field_kind, field_number);
  else if (buffer->format == kFormatLotus)
    result = write_wks_value(buffer->stream, buffer->state, field_kind, field_number);
  else if (buffer->format == kFormatDbase)
    result = write_dbase_value(buffer->stream, buffer->state, field_kind, field_number);
  // A port gets each value as soon as it is written, a file only once enough has gathered; the
  // other endpoints wait for the end of the record or of the export.
  if (result == 0) {
    if (endpoint == kEndpointPort) result = flush_output(buffer->stream);
    else if (endpoint == kEndpointFile && buffer->stream.length >= kFileFlushThreshold)
      result = flush_output(buffer->stream);
  }
  return export_result(result);
}

bool end_export_record(int endpoint) {
  TransferBuffer* buffer = transfer_buffer(endpoint, kOutput);
  if (!buffer) return export_result(kMessageOutOfMemory);
  int result = 1;
  if (delimited(buffer->format)) result = end_delimited_record(buffer->stream, buffer->state);
  else if (buffer->format == kFormatZdt) result = end_zdt_record(buffer->state);
  else if (buffer->format == kFormatDif) result = end_dif_tuple(buffer->state);
  else if (buffer->format == kFormatSylk) result = next_sylk_row(buffer->state);
  else if (buffer->format == kFormatLotus) result = next_wks_row(buffer->state);
  else if (buffer->format == kFormatDbase) result = next_dbase_record(buffer->stream, buffer->state);
  // A channel sends record by record, so it is flushed here and left out in end_export. The
  // clipboard gathers all records and is flushed once in end_export; the reply block is flushed in
  // neither, because take_reply_block collects it.
  if (result == 0 && endpoint != kEndpointClipboard && endpoint != kEndpointReplyBlock)
    result = flush_output(buffer->stream);
  return export_result(result);
}

bool end_export(int endpoint) {
  TransferBuffer* buffer = transfer_buffer(endpoint, kOutput);
  if (!buffer) return export_result(kMessageOutOfMemory);
  int result = 1;
  // Delimited text has no trailer, so only what is still waiting needs to go out.
  if (delimited(buffer->format)) result = 0;
  else if (buffer->format == kFormatZdt) result = write_zdt_end(buffer->stream, buffer->state);
  else if (buffer->format == kFormatDif) result = end_dif_export(buffer->stream, buffer->state);
  else if (buffer->format == kFormatSylk) result = end_sylk_export(buffer->stream, buffer->state);
  else if (buffer->format == kFormatLotus) result = end_wks_export(buffer->stream, buffer->state);
  else if (buffer->format == kFormatDbase) result = end_dbase_export(buffer->stream, buffer->state);
  if (result == 0 && endpoint != kEndpointChannel && endpoint != kEndpointReplyBlock)
    result = flush_output(buffer->stream);
  return export_result(result);
}

void close_export(int endpoint) { free_transfer_buffer(endpoint, kOutput); }

bool check_import_source(int format, int endpoint) {
  if (format < 1 || format > kLastTransferFormat) return false;
  if (endpoint == kEndpointClipboard) {
    support::show_error(kMessageNoClipboardSource);
    return false;
  }
  // A wrong source is refused without a message here, unlike the clipboard above.
  if (format == kFormatDbase || format == kFormatLotus || format == kFormatZdt) return endpoint == kEndpointFile;
  if (endpoint == kEndpointChannel) return clipboard_format_of(format) != 0;
  return endpoint_valid_for_direction(endpoint, kInput);
}

int begin_import(int format, int endpoint, int& field_count, std::vector<std::string>* names) {
  // Cleared first because the delimited formats have no header to count fields from; for them it
  // stays 0.
  field_count = 0;
  TransferBuffer* buffer = open_transfer_buffer(endpoint, format, kInput);
  if (!buffer) return 2;
  int result = 2;
  if (delimited(format)) {
    set_delimited_separators(buffer->state, format);
    result = 0;
  } else if (format == kFormatZdt) {
    result = read_zdt_start(buffer->stream, names, field_count);
  } else if (format == kFormatDif) {
    result = begin_dif_import(buffer->stream, names, field_count);
  } else if (format == kFormatSylk) {
    result = begin_sylk_import(buffer->stream, buffer->state, field_count);
  } else if (format == kFormatLotus) {
    result = begin_wks_import(buffer->stream, buffer->state, field_count);
  } else if (format == kFormatDbase) {
    result = begin_dbase_import(buffer->stream, buffer->state, names, field_count);
  }
  return import_result(result);
}

int read_import_value(int endpoint, int field_number, int& value_type) {
  value_type = 0;
  calc::WorkingValue& wv = calc::working_value();
  // The previous value is cleared before the end checks, so a return of 1 or 2 does not leave old
  // text in the WorkingValue.
  support::clear_text_block();
  wv.text.clear();
  TransferBuffer* buffer = transfer_buffer(endpoint, kInput);
  if (!buffer) return 2;
  // The data's end is tested before the record's end, so once both flags are set the answer is 2
  // and a caller looping over records stops.
  if (buffer->data_ended) return 2;
  if (buffer->record_ended) return 1;
  int result = 2;
  if (delimited(buffer->format)) {
    result = read_delimited_value(buffer->stream, value_type, delimiter_of(buffer->format));
  } else if (buffer->format == kFormatZdt) {
    result = read_zdt_value(buffer->stream, value_type);
  } else if (buffer->format == kFormatDif) {
    result = read_dif_value(buffer->stream, value_type);
  } else if (buffer->format == kFormatSylk) {
    // SYLK, the worksheet and dBASE look a value up by its field number; the other readers simply
    // take the next value in the stream.
    result = read_sylk_value(buffer->stream, buffer->state, value_type, field_number);
  } else if (buffer->format == kFormatLotus) {
    result = read_wks_value(buffer->state, value_type, field_number);
  } else if (buffer->format == kFormatDbase) {
    result = read_dbase_value(buffer->stream, buffer->state, value_type, field_number);
  }
  // Has to be set before import_result turns the message number into 2, after which a failure
  // looks like a normal end.
  if (result >= 3) buffer->read_failed = true;
  result = import_result(result);
  if (result == 1) buffer->record_ended = true;
  if (result == 2) buffer->data_ended = true;
  // Only texts are converted, types 0 and 8. The type is then taken afresh from the converted
  // text, so that it matches what the WorkingValue now holds.
  if (result == 0 && (value_type == 0 || value_type == 8)) {
    value_to_ansi(endpoint, true);
    value_type = wv.is_long_text() ? 8 : 0;
  }
  return result;
}

// The flag lives in the buffer, so ask before close_import; with no buffer the answer is false.
bool import_read_failed(int endpoint) {
  const TransferBuffer* buffer = transfer_buffer(endpoint, kInput);
  return buffer != nullptr && buffer->read_failed;
}

int next_import_record(int endpoint) {
  TransferBuffer* buffer = transfer_buffer(endpoint, kInput);
  if (!buffer || buffer->data_ended) return 2;
  // For a channel the stream is emptied instead of skipped through, and the next record is read
  // from fresh data.
  if (endpoint == kEndpointChannel) {
    reset_stream(buffer->stream);
    buffer->record_ended = false;
    return 0;
  }
  if (buffer->record_ended) {
    // The reader already stands at the next record's start.
    buffer->record_ended = false;
    return 0;
  }
  int result = 2;
  // Reached when the caller stopped before the record's end: the rest of the record is passed
  // over. With one value per line nothing is left over, so that format just goes on.
  if (buffer->format == kFormatCommas || buffer->format == kFormatTabs) result = skip_delimited_record(buffer->stream);
  else if (buffer->format == kFormatOnePerLine) result = 0;
  else if (buffer->format == kFormatZdt) result = skip_zdt_record(buffer->stream);
  else if (buffer->format == kFormatDif) result = skip_dif_record(buffer->stream);
  else if (buffer->format == kFormatSylk) result = skip_sylk_record(buffer->stream, buffer->state);
  else if (buffer->format == kFormatLotus) result = skip_wks_record(buffer->state);
  else if (buffer->format == kFormatDbase) result = skip_dbase_record(buffer->stream, buffer->state);
  if (result >= 3) buffer->read_failed = true;
  result = import_result(result);
  // Anything but 0 ends the import for good; later reads and steps then give 2 without touching
  // the stream.
  if (result != 0) {
    buffer->data_ended = true;
    return 2;
  }
  return 0;
}

void close_import(int endpoint) { free_transfer_buffer(endpoint, kInput); }

// ---- One value in a DDE data block ----

std::vector<std::uint8_t> export_value_to_dde_block(int file, int field, platform::ClipboardFormat clipboard_format,
                                                    std::uint16_t status) {
  // Fills the WorkingValue, which export_field_value writes below and whose descriptor gives the
  // kind.
  calc::field_value(calc::kAsText, file, field);
  const int format = exchange_format_of_clipboard_format(clipboard_format);
  const int kind = static_cast<int>(support::field_type_kind(calc::working_value().descriptor.type) & 0xFFFF);
  std::vector<std::uint8_t> block;
  bool ok = format >= 1 && format <= kLastTransferFormat && begin_export(format, kEndpointReplyBlock, 0, nullptr) &&
            export_field_value(kEndpointReplyBlock, 1, kind);
  // Delimited text skips the record end, so no record separator follows the single value.
  if (ok && !delimited(format)) ok = end_export_record(kEndpointReplyBlock);
  ok = ok && end_export(kEndpointReplyBlock);
  if (ok) {
    block = take_reply_block();
    // The first four bytes are the header, filled in last: status 0x8000 and format 0xC012 give 00
    // 80 12 C0. A shorter block cannot hold it and is returned empty.
    if (block.size() >= 4) {
      block[0] = static_cast<std::uint8_t>(status);
      block[1] = static_cast<std::uint8_t>(status >> 8);
      block[2] = static_cast<std::uint8_t>(clipboard_format);
      block[3] = static_cast<std::uint8_t>(clipboard_format >> 8);
    } else {
      block.clear();
    }
  }
  // Runs on every path, including a failed begin_export, so the endpoint is free for the next
  // value.
  close_export(kEndpointReplyBlock);
  return block;
}

bool read_dde_block_value(std::span<const std::uint8_t> block) {
  if (block.size() < 4) return false;
  const auto clipboard_format = static_cast<platform::ClipboardFormat>(block[2] | block[3] << 8);
  const int format = exchange_format_of_clipboard_format(clipboard_format);
  // Only formats that can be read as a lone value pass; an unknown clipboard format is refused
  // here too.
  if (!delimited(format) && format != kFormatDif && format != kFormatSylk) return false;
  TransferBuffer* buffer = open_transfer_buffer(kEndpointReplyBlock, format, kInput);
  if (!buffer || !set_reply_input_block(block)) {
    free_transfer_buffer(kEndpointReplyBlock, kInput);
    return false;
  }
  int type = 0;
  int result = 2;
  if (delimited(format)) {
    result = read_delimited_value(buffer->stream, type, delimiter_of(format));
  } else if (format == kFormatDif) {
    result = read_dif_dde_value(buffer->stream, type);
  } else {
    int count = 0;
    // The SYLK reader needs its state prepared before the first cell can be read; the value is
    // then asked for as field 1.
    result = begin_sylk_import(buffer->stream, buffer->state, count);
    if (result == 0) result = read_sylk_value(buffer->stream, buffer->state, type, 1);
  }
  free_transfer_buffer(kEndpointReplyBlock, kInput);
  // A record end (1) counts as success along with a value (0). Message numbers from 3 up give
  // false and are not shown, since import_result is not used here.
  return result != 2 && result < 3;
}

}  // namespace z5::exchange
