// ZDT files from untrusted bytes: the header, the names and the values read as an import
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
  // Most inputs start with a valid signature and header, so the fuzzer reaches the items.
  static const std::vector<std::uint8_t> header = {'Z', 'D', 'T', ' ', 0xF0, 8, 0, 1, 0, 2, 0, 0, 0, 1};
  const bool raw = size > 0 && data[0] == 'Z';
  if (!fuzz::open_import_file("import.zdt", raw ? std::span<const std::uint8_t>() : header, {data, size})) return 0;
  const std::size_t file_size = (raw ? 0 : header.size()) + size;
  int count = 0;
  std::vector<std::string> names;
  if (exchange::begin_import(exchange::kFormatZdt, exchange::kEndpointFile, count, &names) == 0) {
    if (names.size() > 260 || count != static_cast<int>(names.size())) __builtin_trap();
    for (const std::string& n : names)
      if (n.size() > 15) __builtin_trap();
    bool ended = false;
    for (std::size_t step = 0; step < file_size + 4 && !ended; ++step) {
      int type = 0;
      const int r = exchange::read_import_value(exchange::kEndpointFile, 1, type);
      if (r < 0 || r > 2) __builtin_trap();
      if (r == 2) ended = true;
      if (r == 1 && exchange::next_import_record(exchange::kEndpointFile) == 2) ended = true;
    }
    if (!ended) __builtin_trap();
  }
  fuzz::end_import();
  return 0;
}
