// dBASE tables from untrusted bytes, with the same bytes as their memo file: the header and
// descriptors checked and the records read as an import does, never reading outside the
// stream or the memo file, never hanging, every answer a declared one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "exchange/formats/dbase.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "platform/ui/msgbox.h"
#include "tests/support/test_services.h"

namespace {

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  static bool once = [] {
    testing::install_test_services();
    return true;
  }();
  (void)once;
  // The table and its memo file, removed when the fuzzer ends.
  static const struct ImportFiles {
    std::string path = "/tmp/zelpa-fuzz-dbase-" + std::to_string(getpid()) + ".dbf";
    std::string memo = exchange::dbase_memo_name(path);
    ~ImportFiles() {
      std::remove(path.c_str());
      std::remove(memo.c_str());
    }
  } files;
  const std::vector<std::uint8_t> bytes(data, data + size);
  write_file(files.path, bytes);
  write_file(files.memo, bytes);
  if (!support::open_file_slot(support::kInputSlot, files.path, support::SlotOpen::kExisting,
                               support::DosAccess::kReadOnly))
    return 0;
  int count = 0;
  std::vector<std::string> names;
  if (exchange::begin_import(exchange::kFormatDbase, exchange::kEndpointFile, count, &names) == 0) {
    if (count < 0 || count > exchange::kMaxDbaseFields || names.size() != static_cast<std::size_t>(count))
      __builtin_trap();
    // Each record as the Import data window reads it: up to one field more than the table
    // has, then the next record; the records can never outnumber the file's bytes.
    bool ended = false;
    for (std::size_t step = 0; step < size + 4 && !ended; ++step) {
      for (int field = 1; field <= count + 1 && !ended; ++field) {
        int type = 0;
        const int r = exchange::read_import_value(exchange::kEndpointFile, field, type);
        if (r < 0 || r > 2 || (r == 0 && type != 0 && type != 2 && type != 8)) __builtin_trap();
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
