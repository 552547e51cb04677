// What the import fuzz targets share: the program's test services installed once, and the
// bytes of one run written to an import file of the target's own (removed when the fuzzer
// ends) and opened in the input slot, as an import reads its file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "core/support/dos_files.h"
#include "tests/support/test_services.h"

namespace z5::fuzz {

// `prefix` and then `data` as the import file `name` (a short word and an extension, unique
// per target); false when the slot could not open it.
inline bool open_import_file(std::string_view name, std::span<const std::uint8_t> prefix,
                             std::span<const std::uint8_t> data) {
  static const bool services = [] {
    testing::install_test_services();
    return true;
  }();
  (void)services;
  static const struct ImportFile {
    std::string path;
    ~ImportFile() { std::remove(path.c_str()); }
  } file{"/tmp/zelpa-fuzz-" + std::to_string(getpid()) + "-" + std::string(name)};
  if (FILE* f = std::fopen(file.path.c_str(), "wb")) {
    std::fwrite(prefix.data(), 1, prefix.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return support::open_file_slot(support::kInputSlot, file.path, support::SlotOpen::kExisting, support::DosAccess::kReadOnly);
}

}  // namespace z5::fuzz
