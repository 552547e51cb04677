// What tests of a whole application start from: the whole program reset, the application
// built from a description and opened as the current one, and the empty data file that Open
// data files expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "builder/empty_data_file.h"
#include "core/appfile/application.h"
#include "core/appfile/support_device.h"
#include "core/datafile/application_files.h"
#include "core/support/dos_files.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "shell/app/whole_program.h"
#include "tests/support/temp_dir.h"

namespace z5::testing {

inline void reset_application_world() { shell::reset_whole_program(); }

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A new, empty data file, as the demo's build makes one.
inline void write_empty_data_file(const std::string& path) { write_file(path, empty_data_file_bytes()); }

inline std::string last_message_shown() {
  const auto& log = platform::message_box_log();
  return log.empty() ? std::string() : log.back().text;
}

// A test on an application built from its description: each test starts and ends with the
// engine reset and a home folder of its own.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_application_world(); }
  void TearDown() override {
    if (appfile::application_open()) appfile::close_application(false);
    reset_application_world();
    platform::set_zelpa_home_override(std::nullopt);
  }

  // Builds `description` (`source` names it in the builder's messages), writes it as
  // TEST.DAP and opens it as the current application. The built bytes.
  std::vector<std::uint8_t> build_and_open(const std::string& description, const std::string& source = "test.app") {
    const std::vector<std::uint8_t> bytes = build_application(description, source);
    const std::string path = dir_.file("TEST.DAP");
    write_file(path, bytes);
    platform::set_zelpa_home_override(home_.path().string());
    appfile::install_appfile_hooks();
    datafile::install_application_file_table();
    EXPECT_TRUE(appfile::open_application(path)) << last_message_shown() << " (" << platform::message_box_log().size()
                                                 << " messages, DOS result " << support::dos_result() << ")";
    return bytes;
  }

  TempDir dir_;
  TempDir home_;
};

}  // namespace z5::testing
