/*
 * Forwards the languages' import calls to the driver's free functions of the same names, adapting
 * argument order and option bits, and shares registration and buffer release with `rest_`.
 */
#include "exchange/formats/format_exchange.h"

#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"

namespace z5::exchange {

void FormatExchange::register_transfer_clipboard_formats() {
  // The namespace prefix is essential: without it the member would call itself endlessly.
  exchange::register_transfer_clipboard_formats();
  rest_.register_transfer_clipboard_formats();
}

void FormatExchange::free_all_transfer_buffers() {
  exchange::free_all_transfer_buffers();
  rest_.free_all_transfer_buffers();
}

bool FormatExchange::check_import_source(int format, int source) { return exchange::check_import_source(format, source); }

int FormatExchange::begin_import(int source, int format, int& field_count) {
  // The driver takes the format first, the interface the source; both are ints, so a swap would
  // compile unnoticed.
  return exchange::begin_import(format, source, field_count, nullptr);
}

int FormatExchange::next_import_record(int source) { return exchange::next_import_record(source); }

int FormatExchange::import_field_value(int source, int field_index, int& value_type) {
  return read_import_value(source, field_index, value_type);
}

int FormatExchange::read_from_format_buffer(int source, int options) {
  // A raw read needs no prepared import: it reads the file or port line by line.
  if ((source == kEndpointFile || source == kEndpointPort) && transfer_buffer(source, kInput) == nullptr &&
      open_transfer_buffer(source, kFormatOnePerLine, kInput) == nullptr) {
    return 2;
  }
  // Bit 3 is inverted, as the driver is told whether to wait: options 9 gives single byte, no
  // waiting, no rereading.
  return exchange::read_from_format_buffer(source, (options & 1) ? 1 : 0, (options & 8) == 0, (options & 2) != 0);
}

void FormatExchange::close_import(int source) { exchange::close_import(source); }

}  // namespace z5::exchange
