// What the tests of the commands over a real data file start from: the application built from
// its description and open, the data commands installed, and a new data file beside it that
// Open data files takes; checked when the test has closed it or the fixture does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "lang/calc/compiler.h"
#include "lang/proc/command_line.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"

namespace z5::proc::test {

inline CommandLine line_of(int number, std::string text = {}, int file = 0, int field = 0, unsigned options = 0) {
  return CommandLine{CommandLine::make_word(number, 0, options), static_cast<std::int16_t>(file * 256 + field), std::move(text)};
}

inline std::string compiled(std::string_view source) {
  std::string out;
  EXPECT_EQ(calc::compile_calculation(source, out).error, 0) << source;
  return out;
}

class DataFileTest : public z5::testing::ApplicationTest {
 protected:
  // The shop's main file, first in every description these tests use.
  static constexpr int kShopFile = 1;

  // Opens the application of `description` without its start-up procedure, the data
  // commands installed, and writes the new data file.
  void open_application_with_data_file(const std::string& description, const std::string& source) {
    datafile::install_data_semaphore();
    datafile::install_record_operations();
    datafile::install_data_file_opening();
    build_and_open(description, source);
    ASSERT_TRUE(appfile::application_open());
    while (stack_depth() > 0) drop_top_level();  // the start-up procedure is not wanted here
    install_data_command_handlers();
    data_path_ = dir_.file("SHOP.ZD1");
    z5::testing::write_empty_data_file(data_path_);
  }
  void TearDown() override {
    if (datafile::data_files_open()) {
      datafile::close_data_files();
      EXPECT_DATAFILE_VALID(data_path_);
    }
    ApplicationTest::TearDown();
  }

  void run(CommandLine line) { execute_command_line(line); }
  static std::string last_message() { return z5::testing::last_message_shown(); }

  // Opens the data file with Open data files and makes CUSTOMERS the main file.
  void open_shop() {
    run(line_of(165, data_path_));
    ASSERT_TRUE(datafile::data_files_open()) << last_message();
    run(line_of(160, "CUSTOMERS"));
    ASSERT_EQ(datafile::main_file(), kShopFile) << last_message();
  }

  std::string data_path_;
};

}  // namespace z5::proc::test
