// The names of the data file's directory against the application's file formats when a data
// file is opened: a name damaged by one byte is reported and, unless the user says to go on,
// the data file is left exactly as it was; a file format new to the application, or a name
// that belongs to another application, opens without a question.
#include <gtest/gtest.h>

#include <string>

#include "core/datafile/fproc.h"
#include "platform/ui/msgbox.h"
#include "tests/core/datafile/open_datafile_fixture.h"

namespace z5::datafile::test {
namespace {

namespace pf = z5::platform;

constexpr int kRecords = 60;

std::string directory_name(const Block& b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + 16 * n + 1), b[16 * n]);
}

class DirectoryNamesTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
  }
  void TearDown() override {
    GoodsFileTest::TearDown();
    reset_fproc_state();
  }

  // The goods data file with its records, closed again; PRICES (file 2) is in the application
  // only with `prices`.
  void make_goods_data_file(bool prices) {
    FileSpec goods;
    goods.name = "GOODS";
    goods.number = 1;
    goods.fields = {{0, 0, 20, true, 8}, {1, 2, 10, true, 0}, {0, 0, 40, false, 0}, {0, 0, 10, true, 0}};
    formats_ = {goods};
    if (prices) formats_.push_back(prices_format());
    use_formats(formats_);
    write_new_data_file(path_);
    ASSERT_TRUE(open());
    ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
    for (int n = 0; n < kRecords; ++n) {
      clear_current_record(kFile);
      store_record_field(cb(), kName, text("N" + std::to_string(n % 7)));
      store_record_field(cb(), kAmount, real_bytes(n));
      store_record_field(cb(), kCode, text("C" + std::to_string(1000 + n)));
      ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    }
    unlock_file_control_block(kFile);
    close_data_files();
    EXPECT_DATAFILE_VALID(path_);
  }
  static FileSpec prices_format() {
    FileSpec prices;
    prices.name = "PRICES";
    prices.number = 2;
    prices.fields = {{0, 0, 12, true}};
    return prices;
  }
  int goods_records() {
    if (lock_file_control_block(kFile, false) == nullptr) return -1;
    int n = 0;
    for (int r = fproc(kRecordFirst, kFile, 1); r == kRecordDone; r = fproc(kRecordNext, kFile, 1)) ++n;
    unlock_file_control_block(kFile);
    return n;
  }
  void set_directory_byte(std::size_t at, std::uint8_t value) {
    Block dir = block_on_disk(path_, 1);
    dir[at] = value;
    put_block_on_disk(path_, 1, dir);
  }
  static int questions_naming(const std::string& name) {
    int n = 0;
    for (const auto& r : pf::message_box_log())
      if (r.text.find("a file " + name + " that is not in this application") != std::string::npos) ++n;
    return n;
  }

  std::vector<FileSpec> formats_;
};

TEST_F(DirectoryNamesTest, ADamagedNameIsReportedAndTheDataFileLeftAsItWas) {
  make_goods_data_file(false);
  ASSERT_EQ(directory_name(block_on_disk(path_, 1), 0), "GOODS");
  set_directory_byte(5, 'T');  // GOODS becomes GOODT
  const auto damaged = file_bytes(path_);

  // Declined (No is the default): the opening fails and writes nothing.
  pf::clear_message_box_log();
  EXPECT_FALSE(open());
  EXPECT_EQ(questions_naming("GOODT"), 1);
  EXPECT_FALSE(data_files_open());
  close_data_files();
  EXPECT_EQ(file_bytes(path_), damaged);

  // Told to go on, it opens; GOODS finds no records, as the user was warned.
  pf::queue_message_box_answer(pf::MessageBoxAnswer::press(1));
  ASSERT_TRUE(open());
  EXPECT_EQ(file_entry(kFile).data_file_slot, 0);
  close_data_files();
  EXPECT_EQ(file_bytes(path_), damaged);

  // Mended, every record is there again and nothing is asked.
  set_directory_byte(5, 'S');
  pf::clear_message_box_log();
  ASSERT_TRUE(open());
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_EQ(goods_records(), kRecords);
}

TEST_F(DirectoryNamesTest, NewFormatsAndOtherApplicationsFilesOpenWithoutAQuestion) {
  // A file format added to the application has no file yet: it gets a new, empty one.
  make_goods_data_file(false);
  formats_.push_back(prices_format());
  use_formats(formats_);
  pf::clear_message_box_log();
  ASSERT_TRUE(open());
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_EQ(goods_records(), kRecords);
  ASSERT_NE(lock_file_control_block(2, false), nullptr);
  EXPECT_EQ(fproc(kRecordFirst, 2, 1), kRecordNone);
  unlock_file_control_block(2);
  EXPECT_EQ(directory_name(block_on_disk(path_, 1), 1), "PRICES");
  close_data_files();
  EXPECT_DATAFILE_VALID(path_);

  // An application without PRICES opens the same data file: PRICES is another application's
  // file, and no file format of this one is missing its file.
  formats_.pop_back();
  use_formats(formats_);
  pf::clear_message_box_log();
  ASSERT_TRUE(open());
  EXPECT_TRUE(pf::message_box_log().empty());
  EXPECT_EQ(goods_records(), kRecords);
  close_data_files();

  // A memory-only file format never has a file there, so it asks nothing either.
  FileSpec scratch = prices_format();
  scratch.name = "SCRATCH";
  scratch.mode = kModeMemoryOnly;
  formats_.push_back(scratch);
  use_formats(formats_);
  pf::clear_message_box_log();
  ASSERT_TRUE(open());
  EXPECT_TRUE(pf::message_box_log().empty());
}

}  // namespace
}  // namespace z5::datafile::test
