// dBASE tables from untrusted bytes, with the same bytes as their memo file: the header and
// descriptors checked and the records read as an import does, never reading outside the
// stream or the memo file, never hanging, every answer a declared one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/formats/dbase.h"
#include "tests/fuzz/import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  // The same bytes are the table's memo file.
  const std::string& memo = fuzz::remove_at_exit(exchange::dbase_memo_name(fuzz::fuzz_file_path("import.dbf")));
  fuzz::write_fuzz_file(memo, {}, {data, size});
  if (!fuzz::open_import_file("import.dbf", {}, {data, size})) return 0;
  int count = 0;
  std::vector<std::string> names;
  if (exchange::begin_import(exchange::kFormatDbase, exchange::kEndpointFile, count, &names) == 0) {
    if (count < 0 || count > exchange::kMaxDbaseFields || names.size() != static_cast<std::size_t>(count))
      __builtin_trap();
    // Up to one field more than the table has; the records can never outnumber the bytes.
    fuzz::read_every_record(count + 1, size + 4, [](int type) { return type == 0 || type == 2 || type == 8; });
  }
  fuzz::end_import();
  return 0;
}
