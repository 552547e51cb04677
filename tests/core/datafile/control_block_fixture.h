// File formats built into an in-memory application file, a fresh data file in FileSlot 1 and a
// clean FileTable: what the file-header, control-block and record-buffer tests start from.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/file_header.h"
#include "core/datafile/record_buffer.h"
#include "tests/core/datafile/datafile_fixture.h"
#include "builder/appfile_builder.h"
#include "tests/support/memory_application.h"

namespace z5::datafile::test {

struct FieldSpec {
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint16_t length = 0;
  bool indexed = false;
  std::uint8_t key_length = 0;
};

struct FileSpec {
  std::string name;
  std::uint8_t number = 1;
  std::uint16_t mode = 0;
  std::array<std::uint8_t, 12> connections{};
  std::vector<FieldSpec> fields;
};

// A file format as the designer stores it, its fields named F1, F2, ...
inline z5::testing::BuiltFormat file_format(const FileSpec& spec) {
  std::vector<z5::testing::FileFormatField> fields;
  for (std::size_t j = 0; j < spec.fields.size(); ++j) {
    const FieldSpec& s = spec.fields[j];
    fields.push_back({s.type, s.decimals, s.length, s.indexed, s.key_length, "F" + std::to_string(j + 1)});
  }
  return z5::testing::file_format_of(spec.name, spec.number, spec.mode, fields, spec.connections);
}

inline void reset_engine() {
  reset_control_block_state();
  reset_data_semaphore_state();
  reset_connections_state();
  appfile::reset_appfile_state();
  appfile::reset_charmap_state();
  install_data_semaphore();
}

class EngineTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    reset_engine();
    appfile::set_app_block_device(&device_);
  }
  void TearDown() override {
    DataFileTest::TearDown();
    reset_engine();
    appfile::set_app_block_device(nullptr);
  }

  // Puts the formats into the application file and binds them in the FileTable.
  void use_formats(const std::vector<FileSpec>& specs) {
    std::vector<z5::testing::BoundFormat> formats;
    for (const FileSpec& s : specs) formats.push_back({file_format(s), s.number, s.name, s.mode});
    z5::testing::install_formats(device_, formats);
  }

  // A data file of `size` blocks: the header block, the directory in block 1, the rest never
  // used; opened into FileSlot 1.
  void open_data_file(std::int32_t size = 20, std::uint8_t pointer_byte_order = 0) {
    HeaderSpec spec;
    spec.sizes = {size};
    spec.never_used = {2};
    spec.pointer_byte_order = pointer_byte_order;
    std::vector<Block> blocks(static_cast<std::size_t>(size));
    blocks[0] = header_image(spec);
    // The directory pointer (segment 1, block 1) in either byte order.
    const std::array<std::uint8_t, 4> low = {1, 0, 0, 2};
    const std::array<std::uint8_t, 4> high = {0, 1, 0, 1};
    const auto& p = pointer_byte_order == 0 ? low : high;
    std::copy(p.begin(), p.end(), blocks[0].begin());
    blocks[1][510] = 255;
    blocks[1][511] = 254;
    write_blocks(path_, blocks);
    open_existing();
    set_data_files_open(true);
  }

  Block disk(std::size_t k) {
    support::flush_all_blocks();
    return block_on_disk(path_, k);
  }

  appfile::MemoryBlockDevice device_;
};

}  // namespace z5::datafile::test
