// What every fuzz target of an old-application reader does with its bytes: recognised, the
// header and directory read, and every format handed out converted, never reading past the
// file; each stream made must hold together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/convert_family.h"

inline void fuzz_old_application_reader(std::unique_ptr<z5::tools::ApplicationReader> (*make)(
                                            std::span<const std::uint8_t>, const z5::tools::ReaderHost&),
                                        const std::uint8_t* data, std::size_t size) {
  using namespace z5::tools;
  // A copy of exactly `size` bytes, so the sanitizer sees any read beyond it.
  const std::vector<std::uint8_t> file(data, data + size);
  ReaderHost host;
  host.field_name = [](int file_number, int field) { return "#" + std::to_string(file_number) + "_" + std::to_string(field); };
  host.copy_report_fonts = [](std::span<const std::uint8_t> entries) {
    if (entries.size() != 480) __builtin_trap();
  };
  const auto reader = make(file, host);
  if (reader->recognise() == kReaderNotThisKind) return;
  OldAccessBlock access{};
  if (reader->start(access) != kReaderOk) return;
  OldFormatEntry entry;
  for (int n = 0; n < 300 && reader->next_format(entry) == kReaderOk; ++n) {
    std::vector<std::uint8_t> stream;
    if (reader->convert(entry.name, stream) != kReaderOk) continue;
    if (stream.size() < 8) __builtin_trap();
    const std::uint32_t total = stream[0] | (stream[1] << 8) | (stream[2] << 16) | (static_cast<std::uint32_t>(stream[3]) << 24);
    if (total != stream.size()) __builtin_trap();
  }
}
