// The file table built from an application's file formats, on its own and through the opening
// of an application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/datafile/application_files.h"
#include "core/datafile/control_block.h"
#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "core/support/support_state.h"
#include "platform/os/env.h"
#include "tests/core/datafile/control_block_fixture.h"
#include "builder/appfile_builder.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/temp_dir.h"

namespace z5::datafile::test {
namespace {

using z5::testing::AppFileBuilder;

// Only the length varies between the fields, the other two leading members being 0, and the
// connections keep their defaults. One length makes one field, so {10, 300} gives a file of two
// fields.
FileSpec file_spec(const std::string& name, std::uint8_t number, std::uint16_t mode, const std::vector<std::uint16_t>& lengths) {
  FileSpec s;
  s.name = name;
  s.number = number;
  s.mode = mode;
  for (std::uint16_t length : lengths) s.fields.push_back(FieldSpec{0, 0, length});
  return s;
}

// A format of kind 5, which is not a file format and so must get no file entry. Placed between two
// file formats, it shows that the loader picks by kind and does not take every format in the
// directory.
z5::testing::BuiltFormat startup_menu() {
  z5::testing::BuiltFormat f;
  f.name = "STARTUP";
  f.kind = 5;
  return f;
}

// The state behind these calls is global to the process, so whatever one test leaves would be seen
// by the next. That is why it runs at both ends of a test.
void reset_all() {
  support::reset_support_state();
  reset_control_block_state();
  appfile::reset_appfile_state();
  appfile::reset_charmap_state();
  appfile::reset_application_state();
  appfile::reset_tools_services();
}

class ApplicationFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    appfile::set_app_block_device(&device_);
  }
  // The device is a member of the fixture, so the global pointer to it is taken back before the
  // fixture is destroyed.
  void TearDown() override {
    appfile::set_app_block_device(nullptr);
    reset_all();
  }
  // Puts the built application under the device. The stamp function is set before the bytes are
  // taken, and the format cache is reset last, because the blocks have changed beneath it and
  // formats cached from an earlier image would be stale. Call it before load_file_slots.
  void use(AppFileBuilder& b) {
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    device_.bytes() = b.bytes();
    appfile::reset_format_cache();
  }

  appfile::MemoryBlockDevice device_;
};

// Numbers 1 and 3 are in use, so entry 2 must stay empty and the highest number is 3, not the
// count of two files. The largest field is taken over all files: 10, 300 and 5 give 300.
TEST_F(ApplicationFilesTest, EveryFileFormatGetsItsEntry) {
  AppFileBuilder b;
  const std::size_t customers = b.add(file_format(file_spec("CUSTOMERS", 1, 0, {10, 300})));
  b.add(startup_menu());
  const std::size_t orders = b.add(file_format(file_spec("ORDERS-AND-MORE", 3, 2, {5})));
  use(b);
  // Planted before the load, to show that loading clears the table instead of only filling in the
  // numbers it finds.
  set_file_entry(7, "OLD", 40, 1);

  load_file_slots();
  EXPECT_EQ(file_entry(1).name, "CUSTOMERS");
  EXPECT_EQ(file_entry(1).format_block, b.first_block(customers));
  EXPECT_EQ(file_entry(1).mode, kModeReadWrite);
  EXPECT_EQ(file_entry(3).name, "ORDERS-AND-MORE");
  EXPECT_EQ(file_entry(3).format_block, b.first_block(orders));
  EXPECT_EQ(file_entry(3).mode, kModeMemoryOnly);
  EXPECT_EQ(file_entry(2).format_block, 0);
  EXPECT_EQ(file_entry(7).format_block, 0) << "an entry of the previous application is gone";
  EXPECT_TRUE(file_entry(7).name.empty());
  EXPECT_EQ(highest_file_number(), 3);
  EXPECT_EQ(largest_field_length(), 300u);
  EXPECT_EQ(support::text_block_reserved(), support::kTextBlockStartSize);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

// The longest field is cut to 32000, and the reserve is raised to it but never lowered. So 9000
// raises 4200 to 9000 but leaves 20000 alone, and 40000 ends at 32000.
TEST_F(ApplicationFilesTest, TheTextBlockIsReservedForTheLongestField) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> lengths;
    std::uint32_t reserved_before;
    std::uint32_t reserved_after;
  } const cases[] = {
      {"shorter than the block", {100, 3000}, 4200, 4200},
      {"longer", {9000, 20}, 4200, 9000},
      {"beyond the limit", {40000}, 4200, 32000},
      {"already at the limit", {40000}, 32000, 32000},
      {"smaller than a larger reserve", {9000}, 20000, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh start, since a reserve left by the case before could hide whether
    // this load raised it.
    reset_all();
    appfile::set_app_block_device(&device_);
    ASSERT_TRUE(support::reserve_text_block(c.reserved_before));
    AppFileBuilder b;
    b.add(file_format(file_spec("F", 1, 0, c.lengths)));
    use(b);
    load_file_slots();
    EXPECT_EQ(support::text_block_reserved(), c.reserved_after);
  }
}

TEST_F(ApplicationFilesTest, FieldsBeyondTheFirstBlockCount) {
  // 60 fields: the field table runs to byte 648, past the first block's 508 bytes.
  std::vector<std::uint16_t> lengths(60, 8);
  // The one long field is the last of the 60. A loader that stopped at the end of the first block
  // would report 8.
  lengths[59] = 12345;
  AppFileBuilder b;
  b.add(file_format(file_spec("WIDE", 4, 0, lengths)));
  use(b);
  load_file_slots();
  EXPECT_EQ(largest_field_length(), 12345u);
  EXPECT_EQ(support::text_block_reserved(), 12345u);
}

TEST_F(ApplicationFilesTest, NewFileFormatsSkipTheNumbersOfTheTable) {
  AppFileBuilder b;
  b.add(file_format(file_spec("ONE", 1, 0, {4})));
  // The stored last number is behind the table, where file 1 exists. Counting on from 0 would give
  // 1 again, so the expected 2 shows that the table is asked as well.
  b.set_last_file_number(0);
  use(b);
  // Both calls come before the add: the table has to be installed and filled for its numbers to be
  // skipped.
  install_application_file_table();
  load_file_slots();
  appfile::DirectoryRequest r;
  r.name = "TWO";
  r.kind = 1;
  appfile::format_directory(appfile::kDirAdd, r);
  ASSERT_NE(r.first_block, 0);
  EXPECT_EQ(r.file_number, 2);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device_.bytes()));
}

// With no block device set, the application is opened from a real file in a temporary directory.
// The hooks and the file table are installed before the opening, which then fills the table
// without a direct call to load_file_slots.
TEST(ApplicationOpeningTest, OpeningBuildsTheFileTableAndClosingDropsIt) {
  reset_all();
  z5::testing::TempDir dir;
  platform::set_zelpa_home_override(dir.path().string());
  appfile::set_app_block_device(nullptr);
  appfile::install_appfile_hooks();
  install_application_file_table();

  AppFileBuilder b;
  b.add(startup_menu());
  const std::size_t stock = b.add(file_format(file_spec("STOCK", 2, 1, {6000})));
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  const std::string path = dir.file("SHOP.DAP");
  b.write(path);

  ASSERT_TRUE(appfile::open_application(path));
  EXPECT_EQ(file_entry(2).name, "STOCK");
  EXPECT_EQ(file_entry(2).format_block, b.first_block(stock));
  EXPECT_EQ(file_entry(2).mode, kModeReadOnly);
  EXPECT_EQ(support::text_block_reserved(), 6000u);
  // Makes a control block, so that the check after closing has something that must have been
  // dropped.
  get_file_control_block(2);
  EXPECT_NE(file_entry(2).control_block, nullptr);

  appfile::close_application(false);
  EXPECT_EQ(file_entry(2).control_block, nullptr);
  EXPECT_EQ(support::text_block_reserved(), support::kTextBlockStartSize);
  EXPECT_APPFILE_VALID(std::filesystem::path(path));
  reset_all();
}

TEST(ApplicationOpeningTest, AFileFormatJustAddedOpensAsAFileOfNoFields) {
  reset_all();
  z5::testing::TempDir dir;
  platform::set_zelpa_home_override(dir.path().string());
  appfile::set_app_block_device(nullptr);
  appfile::install_appfile_hooks();
  install_application_file_table();

  AppFileBuilder b;
  b.add(startup_menu());
  b.add(file_format(file_spec("STOCK", 1, 0, {10})));
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  const std::string path = dir.file("SHOP.DAP");
  b.write(path);

  // The format as the directory's add operation makes it: the header and part 0 right behind
  // it, with no room for the field count, mode or connections yet.
  ASSERT_TRUE(appfile::open_application(path));
  appfile::DirectoryRequest add;
  add.name = "EMPTY";
  add.kind = appfile::kKindFileFormat;
  appfile::format_directory(appfile::kDirAdd, add);
  ASSERT_NE(add.first_block, 0);
  const int number = add.file_number;
  // Closing and opening again makes the table come from the stored file, not from what the add
  // left in memory.
  appfile::close_application(false);

  ASSERT_TRUE(appfile::open_application(path));
  EXPECT_EQ(file_entry(number).name, "EMPTY");
  EXPECT_EQ(file_entry(number).format_block, add.first_block);
  // The stored format ends before its mode, so the mode reads as 0, the same value as read-write.
  EXPECT_EQ(file_entry(number).mode, 0);
  const FileFormatInfo info = load_file_format_info(number);
  EXPECT_TRUE(info.fields.empty());
  EXPECT_EQ(info.mode, 0);
  for (const std::uint8_t c : info.connections) EXPECT_EQ(c, 0);
  // The neighbour with a complete format still has its one field, so the short format has not
  // disturbed the reading of others.
  EXPECT_EQ(file_entry(1).name, "STOCK");
  EXPECT_EQ(load_file_format_info(1).fields.size(), 1u);
  appfile::close_application(false);
  EXPECT_APPFILE_VALID(std::filesystem::path(path));
  reset_all();
}

}  // namespace
}  // namespace z5::datafile::test
