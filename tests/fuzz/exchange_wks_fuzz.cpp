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
    fuzz::read_every_record(3, file_size + 4, [](int type) { return type == 0 || type == 1 || type == 8; });
  }
  fuzz::end_import();
  return 0;
}
