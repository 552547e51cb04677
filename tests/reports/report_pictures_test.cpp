// Pictures and stored bitmaps placed in a report format print where the layout puts them, the
// right way up and in their colours: a report of one record, built from its description with
// the files beside it, printed by the running program to the PDF printer and read back with
// poppler.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/datafile/fproc.h"
#include "core/datafile/control_block.h"
#include "lang/calc/services.h"
#include "lang/calc/working_value.h"
#include "platform/gfx/png.h"
#include "platform/gfx/surface.h"
#include "platform/os/profile.h"
#include "tests/reports/report_test_support.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

void put_le(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An 8 x 8 24-bit .bmp file: its top four rows red, its bottom four blue (the file stores the
// bottom row first).
std::vector<std::uint8_t> red_over_blue_bmp() {
  std::vector<std::uint8_t> b = {'B', 'M'};
  put_le(b, 14 + 40 + 8 * 24, 4);
  put_le(b, 0, 4);
  put_le(b, 14 + 40, 4);
  put_le(b, 40, 4);
  put_le(b, 8, 4);
  put_le(b, 8, 4);
  put_le(b, 1, 2);
  put_le(b, 24, 2);
  put_le(b, 0, 4);
  put_le(b, 8 * 24, 4);
  for (int i = 0; i < 4; ++i) put_le(b, 0, 4);
  for (int row = 0; row < 8; ++row) {
    for (int x = 0; x < 8; ++x) {
      if (row < 4) b.insert(b.end(), {0xFF, 0x00, 0x00});  // blue, as B G R
      else b.insert(b.end(), {0x00, 0x00, 0xFF});          // red
    }
  }
  return b;
}

// A stored monochrome bitmap, 16 x 8: the 14-byte bitmap record, then rows of one 16-bit word,
// top row first. Its top four rows are clear bits (the text colour, black) and its bottom four
// set bits (the background colour, white).
std::vector<std::uint8_t> black_over_white_bitmap() {
  std::vector<std::uint8_t> b;
  put_le(b, 0, 2);
  put_le(b, 16, 2);
  put_le(b, 8, 2);
  put_le(b, 2, 2);
  b.push_back(1);
  b.push_back(1);
  put_le(b, 0, 4);
  for (int row = 0; row < 8; ++row) put_le(b, row < 4 ? 0x0000 : 0xFFFF, 2);
  return b;
}

constexpr const char* kDescription =
    "file ITEMS 1\n"
    "  field NAME character 20\n"
    "report PICTURES \"Pictures\"\n"
    "  main ITEMS\n"
    "  margins 1000 1000 500\n"
    "  section record\n"
    "    row\n"
    "      picture \"flag.bmp\" at 0 1000 72\n"
    "      bitmap \"stripes.bit\" at 2000 1000 72\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Open data files \"ITEMS.ZD1\"\n"
    "    Set main file ITEMS\n";

class ReportPicturesTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing::write_empty_data_file(home.file("ITEMS.ZD1"));
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
      z5::testing::write_file(home.file(name), bytes);
    };
    write("flag.bmp", red_over_blue_bmp());
    write("stripes.bit", black_over_white_bitmap());
    // The pictures are read from beside the description, as the builder finds them.
    z5::testing::write_file(home.file("PICTURES.DAP"), z5::testing::build_application(kDescription, home.file("pictures.app")));
    pdf_ = home.file("report.pdf");
    std::ofstream(home.file("WIN.INI"), std::ios::binary) << "[ZELPA5]\npdffile=" << pdf_ << "\n";
    pf::reset_profile_state();
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  std::filesystem::path started_in_;
  std::string pdf_;
};

TEST_F(ReportPicturesTest, APictureAndAStoredBitmapPrintWhereTheLayoutPutsThemTheRightWayUp) {
  bool printed = false;
  std::vector<std::string> messages;
  const int code = run({home.file("PICTURES.DAP")}, [&] {
    ASSERT_EQ(df::fproc(df::kRecordClear, 1, 0), 0);
    calc::working_value().set_text("ONE");
    calc::field_value(-calc::kAsText, 1, 2);
    df::file_entry(1).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, 1, 0), 0);
    const appfile::DirectoryRequest report = appfile::find_format_by_name("PICTURES");
    ASSERT_NE(report.first_block, 0);
    calc::report_services().load_report_settings(report.first_block);
    calc::report_services().set_report_destination(calc::kDestinationPrinter);
    calc::report_services().print_report(5101);
    printed = calc::procedure_flag();
    messages = shown();
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(printed) << (messages.empty() ? "" : messages.back());
  ASSERT_EQ(reports::test::pdf_pages(pdf_), 1);
  const std::string prefix = reports::test::keep_image(home, "report_pictures");
  reports::test::run_command("pdftoppm -r 100 -png '" + pdf_ + "' '" + prefix + "'");
  const auto page = pf::read_png(prefix + "-1.png");
  ASSERT_TRUE(page);
  // At 100 dpi an inch is 100 pixels: the picture an inch square an inch in from the top left,
  // red above blue; the bitmap two inches further right, black above white.
  using reports::test::pixel_box;
  const pf::Rect whole{0, 0, page->width(), page->height()};
  const auto red = pixel_box(*page, whole, [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; });
  const auto blue = pixel_box(*page, whole, [](int r, int g, int b) { return b > 200 && r < 60 && g < 60; });
  const auto black = pixel_box(*page, whole, [](int r, int g, int b) { return r + g + b < 3 * 60; });
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(blue.empty());
  ASSERT_FALSE(black.empty());
  EXPECT_NEAR(red.left, 100, 3);
  EXPECT_NEAR(red.right, 200, 3);
  EXPECT_NEAR(red.top, 100, 4);
  EXPECT_NEAR(red.bottom, 150, 3);
  EXPECT_NEAR(blue.top, 150, 3);
  EXPECT_NEAR(blue.bottom, 200, 4);
  EXPECT_NEAR(blue.left, 100, 3);
  EXPECT_NEAR(black.left, 300, 3);
  EXPECT_NEAR(black.right, 400, 3);
  EXPECT_NEAR(black.top, red.top, 2);
  EXPECT_NEAR(black.bottom, 150, 3);  // the white half below prints as the page
}

}  // namespace
}  // namespace z5::shell::test
