// What the import fuzz targets share: the program's test services installed once, the bytes
// of one run written to files of the target's own (removed when the fuzzer ends) and opened
// in the input slot as an import reads its file, the records read as the Import data window
// reads them, and the import closed again.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/dos_files.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "platform/ui/msgbox.h"
#include "tests/support/test_services.h"

namespace z5::fuzz {

// `path`, removed when the fuzzer ends.
inline const std::string& remove_at_exit(std::string path) {
  static struct Files {
    std::vector<std::string> paths;
    ~Files() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  } files;
  auto at = std::find(files.paths.begin(), files.paths.end(), path);
  if (at == files.paths.end()) at = files.paths.insert(files.paths.end(), std::move(path));
  return *at;
}

// The target's own file `name` (a short word and an extension, unique per target).
inline std::string fuzz_file_path(std::string_view name) {
  return remove_at_exit("/tmp/zelpa-fuzz-" + std::to_string(getpid()) + "-" + std::string(name));
}

inline void write_fuzz_file(const std::string& path, std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(prefix.data(), 1, prefix.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

// `prefix` and then `data` as the import file `name`; false when the slot could not open it.
inline bool open_import_file(std::string_view name, std::span<const std::uint8_t> prefix,
                             std::span<const std::uint8_t> data) {
  static const bool services = [] {
    testing::install_test_services();
    return true;
  }();
  (void)services;
  const std::string path = fuzz_file_path(name);
  write_fuzz_file(path, prefix, data);
  return support::open_file_slot(support::kInputSlot, path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly);
}

// Each record as the Import data window reads it: up to `fields` values, then the next record,
// until the end of the data, which must come within `records` records. A result outside 0-2,
// or a value whose type `type_ok` refuses, is a fault.
template <typename TypeOk>
void read_every_record(int fields, std::size_t records, TypeOk type_ok) {
  bool ended = false;
  for (std::size_t step = 0; step < records && !ended; ++step) {
    for (int field = 1; field <= fields && !ended; ++field) {
      int type = 0;
      const int r = exchange::read_import_value(exchange::kEndpointFile, field, type);
      if (r < 0 || r > 2 || (r == 0 && !type_ok(type))) __builtin_trap();
      if (r == 2) ended = true;
      if (r != 0) break;
    }
    if (!ended && exchange::next_import_record(exchange::kEndpointFile) == 2) ended = true;
  }
  if (!ended) __builtin_trap();
}

inline void end_import() {
  exchange::close_import(exchange::kEndpointFile);
  support::close_file_slot(support::kInputSlot);
  platform::clear_message_box_log();
}

}  // namespace z5::fuzz
