// Worksheets from untrusted bytes: the records gathered and the cells read as an import
// does, never reading outside the stream, never hanging, every answer a declared one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "platform/ui/msgbox.h"
#include "tests/support/test_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  static bool once = [] {
    testing::install_test_services();
    return true;
  }();
  (void)once;
  // The import file, removed when the fuzzer ends.
  static const struct ImportFile {
    std::string path = "/tmp/zelpa-fuzz-wks-" + std::to_string(getpid()) + ".wks";
    ~ImportFile() { std::remove(path.c_str()); }
  } import_file;
  const std::string& path = import_file.path;
  // Most inputs start with a BOF, so the fuzzer reaches the cell records.
  std::vector<std::uint8_t> file = {0, 0, 2, 0, 4, 4};
  if (size > 0 && data[0] == 0xFF) file.clear();
  file.insert(file.end(), data, data + size);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  if (!support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly))
    return 0;
  int count = 0;
  std::vector<std::string> names;
  if (exchange::begin_import(exchange::kFormatLotus, exchange::kEndpointFile, count, &names) == 0) {
    if (count != 0 || !names.empty()) __builtin_trap();
    // Each record as the Import data window reads it: three fields, then the next record.
    bool ended = false;
    for (std::size_t step = 0; step < file.size() + 4 && !ended; ++step) {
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
