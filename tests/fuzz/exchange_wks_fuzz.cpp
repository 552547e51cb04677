// Worksheets from untrusted bytes: the records gathered and the cells read as an import
// does, never reading outside the stream, never hanging, every answer a declared one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "platform/ui/msgbox.h"
#include "tests/fuzz/import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  // Most inputs start with a BOF, so the fuzzer reaches the cell records.
  static const std::vector<std::uint8_t> bof = {0, 0, 2, 0, 4, 4};
  const bool raw = size > 0 && data[0] == 0xFF;
  if (!fuzz::open_import_file("import.wks", raw ? std::span<const std::uint8_t>() : bof, {data, size})) return 0;
  const std::size_t file_size = (raw ? 0 : bof.size()) + size;
  int count = 0;
  std::vector<std::string> names;
  if (exchange::begin_import(exchange::kFormatLotus, exchange::kEndpointFile, count, &names) == 0) {
    if (count != 0 || !names.empty()) __builtin_trap();
    // Each record as the Import data window reads it: three fields, then the next record.
    bool ended = false;
    for (std::size_t step = 0; step < file_size + 4 && !ended; ++step) {
      for (int field = 1; field <= 3 && !ended; ++field) {
        int type = 0;
        const int r = exchange::read_import_value(exchange::kEndpointFile, field, type);
        if (r < 0 || r > 2 || (r == 0 && type != 0 && type != 1 && type != 8)) __builtin_trap();
        if (r == 2) ended = true;
        if (r != 0) break;
      }
      if (!ended && exchange::next_import_record(exchange::kEndpointFile) == 2) ended = true;
    }
    if (!ended) __builtin_trap();
  }
  exchange::close_import(exchange::kEndpointFile);
  support::close_file_slot(support::kInputSlot);
  platform::clear_message_box_log();
  return 0;
}
