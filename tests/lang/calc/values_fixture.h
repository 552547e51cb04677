// An application with file formats built byte by byte, held in memory, whose files are
// memory-only (no data file needed), and a clean calculation state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/state.h"
#include "core/support/support_state.h"
#include "lang/calc/calc_layer.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "builder/appfile_builder.h"
#include "tests/support/memory_application.h"

namespace z5::calc::test {

struct FieldSpec {
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint16_t length = 0;
  std::string name;  // empty: the field has no name (name reference 0)
};

struct FileSpec {
  std::string name;
  std::uint8_t number = 1;
  std::uint16_t mode = datafile::kModeMemoryOnly;
  std::vector<FieldSpec> fields;
};

// A file format as the designer stores it (memory-only unless the FileSpec asks otherwise).
inline z5::testing::BuiltFormat file_format(const FileSpec& spec) {
  std::vector<z5::testing::FileFormatField> fields;
  for (const FieldSpec& s : spec.fields) fields.push_back({s.type, s.decimals, s.length, false, 0, s.name});
  return z5::testing::file_format_of(spec.name, spec.number, spec.mode, fields);
}

inline void reset_values_world() { reset_calc_layer(); }

class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_values_world();
    appfile::set_app_block_device(&device_);
  }
  void TearDown() override {
    reset_values_world();
    appfile::set_app_block_device(nullptr);
  }

  // Puts the formats into the application file and binds them in the FileTable.
  void use_formats(const std::vector<FileSpec>& specs) {
    std::vector<z5::testing::BoundFormat> formats;
    for (const FileSpec& s : specs) formats.push_back({file_format(s), s.number, s.name, s.mode});
    z5::testing::install_formats(device_, formats);
  }

  // The current record of `file` (its control block made if need be).
  std::span<std::uint8_t> record(int file) {
    datafile::FileControlBlock* cb = datafile::lock_file_control_block(file, false);
    EXPECT_NE(cb, nullptr);
    datafile::unlock_file_control_block(file);
    return cb->record();
  }
  datafile::FileControlBlock& control_block(int file) {
    datafile::FileControlBlock* cb = datafile::lock_file_control_block(file, false);
    datafile::unlock_file_control_block(file);
    return *cb;
  }

  appfile::MemoryBlockDevice device_;
};

}  // namespace z5::calc::test
