// An application file made of file formats alone, held in memory rather than on disk, with
// each format bound in the FileTable as an opened application would bind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "builder/appfile_builder.h"

namespace z5::testing {

struct BoundFormat {
  BuiltFormat format;
  std::uint8_t number = 1;
  std::string name;
  std::uint16_t mode = 0;
};

// Lays the formats out on `device` (which the engine must read the application from) and
// binds each under its number; what the engine cached of an earlier application goes.
inline void install_formats(appfile::MemoryBlockDevice& device, const std::vector<BoundFormat>& formats) {
  AppFileBuilder b;
  for (const BoundFormat& f : formats) b.add(f.format);
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  device.bytes() = b.bytes();
  appfile::reset_format_cache();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    datafile::set_file_entry(formats[i].number, formats[i].name, b.first_block(i), formats[i].mode);
  }
}

}  // namespace z5::testing
