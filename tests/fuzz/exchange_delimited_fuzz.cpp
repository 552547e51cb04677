// Delimited text from untrusted bytes, as an import file: values, record ends and skips in an
// order the bytes choose, never reading outside the stream, never hanging, every answer one of
// the declared ones.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "platform/ui/msgbox.h"
#include "tests/fuzz/import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  if (size == 0) return 0;
  // The first byte picks the format and the order of reads and skips.
  const int format = exchange::kFormatCommas + data[0] % 3;
  const std::uint8_t plan = data[0];
  if (!fuzz::open_import_file("import.txt", {}, {data + 1, size - 1})) return 0;
  int count = 0;
  if (exchange::begin_import(format, exchange::kEndpointFile, count, nullptr) == 0) {
    // Every step consumes bytes or ends the data, so this many steps always reach the end.
    const std::size_t limit = 2 * size + 8;
    bool ended = false;
    for (std::size_t step = 0; step < limit && !ended; ++step) {
      int type = 0;
      const int r = exchange::read_import_value(exchange::kEndpointFile, static_cast<int>(step % 7) + 1, type);
      if (r < 0 || r > 2 || (r == 0 && type != 0 && type != 8)) __builtin_trap();
      if (r == 2) ended = true;
      if (r == 1 || (plan >> (step % 8) & 1)) {
        const int n = exchange::next_import_record(exchange::kEndpointFile);
        if (n != 0 && n != 2) __builtin_trap();
        if (n == 2) ended = true;
      }
    }
    if (!ended) __builtin_trap();  // the reads must reach the end of the data
  }
  fuzz::end_import();
  return 0;
}
