// Reports to the PDF printer: the pages poppler makes of the PDF show the text where the report
// placed it; a cancelled or failed job leaves no PDF.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/pdf_printer.h"
#include "platform/gfx/png.h"
#include "platform/gfx/surface.h"
#include "tests/reports/report_test_support.h"

namespace z5::reports::test {
namespace {

class PrinterOutputTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    pdf_ = home_.file("report.pdf");
    win_ini("[ZELPA5]\npdffile=" + pdf_ + "\n");
    set_report_destination(0);
  }
  // Margins of one inch at the sides and top, half an inch at the bottom (300 dpi).
  void start_printer_report() {
    start(300, 300, 150);
    ASSERT_TRUE(open_report_device());
  }
  std::string pdf_;
};

TEST_F(PrinterOutputTest, TextLandsWhereTheReportPutItOnEveryPage) {
  start_printer_report();
  const ReportState& s = *report_state();
  EXPECT_EQ(s.printer_page_width, 2550);
  EXPECT_EQ(s.printer_page_height, 3300);
  EXPECT_EQ(s.page_height, 3300 - 300 - 150);
  EXPECT_EQ(s.page_width, 2550 - 300);
  // Page 1: a line at the top left and one two inches right and one inch down; page 2 one line.
  ASSERT_TRUE(lay_out({{0, 0, 0, "TOP LEFT"}, {0, 300, 600, "FURTHER"}, {1, 600, 0, "PAGE TWO"}}, 2));
  ASSERT_TRUE(std::filesystem::exists(pdf_));
  EXPECT_EQ(pdf_pages(pdf_), 2);
  // At 100 dpi one printer pixel is a third of a page-image pixel.
  const std::string prefix = keep_image(home_, "page");
  run_command("pdftoppm -r 100 -png '" + pdf_ + "' '" + prefix + "'");
  const auto page1 = platform::read_png(prefix + "-1.png");
  const auto page2 = platform::read_png(prefix + "-2.png");
  ASSERT_TRUE(page1 && page2);
  EXPECT_EQ(page1->width(), 850);
  EXPECT_EQ(page1->height(), 1100);
  const PixelBox top_left = ink_in(*page1, {0, 0, 850, 180});
  ASSERT_FALSE(top_left.empty());
  EXPECT_NEAR(top_left.left, 100, 3);  // the left margin: one inch
  EXPECT_NEAR(top_left.top, 100, 8);   // the top margin, less the font's leading
  const PixelBox further = ink_in(*page1, {0, 180, 850, 300});
  ASSERT_FALSE(further.empty());
  EXPECT_NEAR(further.left, 300, 3);
  EXPECT_NEAR(further.top, 200, 8);
  EXPECT_TRUE(ink_in(*page1, {0, 300, 850, 1100}).empty());
  const PixelBox second = ink_in(*page2, {0, 0, 850, 1100});
  ASSERT_FALSE(second.empty());
  EXPECT_NEAR(second.left, 100, 3);
  EXPECT_NEAR(second.top, 300, 8);
  // The text is 12-point fixed pitch: eight characters of about a tenth of an inch each.
  EXPECT_GT(second.right - second.left, 60);
  EXPECT_LT(second.right - second.left, 85);
}

// Pages of black and white, of greys and of colour each come out of the PDF as they were
// drawn: the dots of each page as dark as they were, the colours as they were, and no ink
// where there was none.
TEST_F(PrinterOutputTest, BlackGreyAndColouredPagesKeepTheirDots) {
  platform::PrinterSetup setup;
  setup.output_path = home_.file("inks.pdf");
  setup.dpi = 100;
  const platform::DcHandle dc = platform::create_printer_dc(setup);
  ASSERT_NE(dc, 0u);
  ASSERT_GT(platform::printer_start_doc(dc, "inks"), 0);
  struct Page {
    const char* what;
    std::vector<platform::ColorRef> colours;  // one square an inch wide each, side by side
  } const pages[] = {
      {"black and white", {platform::rgb(0, 0, 0)}},
      {"greys", {platform::rgb(0, 0, 0), platform::rgb(128, 128, 128), platform::rgb(230, 230, 230)}},
      {"colour", {platform::rgb(200, 30, 40), platform::rgb(128, 128, 128)}},
  };
  for (const Page& p : pages) {
    for (std::size_t i = 0; i < p.colours.size(); ++i) {
      const platform::GdiHandle brush = platform::create_solid_brush(p.colours[i]);
      const int left = 100 + static_cast<int>(i) * 150;
      platform::fill_rect(dc, {left, 100, left + 100, 200}, brush);
      platform::delete_object(brush);
    }
    ASSERT_GT(platform::printer_new_frame(dc), 0) << p.what;
  }
  ASSERT_GT(platform::printer_end_doc(dc), 0);
  platform::delete_printer_dc(dc);
  const std::string prefix = keep_image(home_, "inks");
  run_command("pdftoppm -r 100 -png '" + setup.output_path + "' '" + prefix + "'");
  for (std::size_t n = 0; n < std::size(pages); ++n) {
    SCOPED_TRACE(pages[n].what);
    const auto page = platform::read_png(prefix + "-" + std::to_string(n + 1) + ".png");
    ASSERT_TRUE(page);
    for (std::size_t i = 0; i < pages[n].colours.size(); ++i) {
      const platform::ColorRef c = pages[n].colours[i];
      const platform::Rgb dot = page->pixel(150 + static_cast<int>(i) * 150, 150);
      // The page's dots are 0x00RRGGBB, the brush's colour 0x00BBGGRR.
      EXPECT_NEAR(static_cast<int>((dot >> 16) & 0xFF), static_cast<int>(c & 0xFF), 2) << i;
      EXPECT_NEAR(static_cast<int>((dot >> 8) & 0xFF), static_cast<int>((c >> 8) & 0xFF), 2) << i;
      EXPECT_NEAR(static_cast<int>(dot & 0xFF), static_cast<int>((c >> 16) & 0xFF), 2) << i;
    }
    EXPECT_TRUE(ink_in(*page, {0, 250, 850, 1100}).empty()) << "no ink below the squares";
    EXPECT_TRUE(ink_in(*page, {0, 0, 850, 95}).empty()) << "no ink above them";
  }
}

TEST_F(PrinterOutputTest, ACancelledJobLeavesNoPdfAndAFailedEndIsAFailure) {
  start_printer_report();
  ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "cancelled"));
  report_state()->vertical_position = 1u << 16;
  emit_report_page();
  cancel_report();
  EXPECT_TRUE(close_report_destination());
  EXPECT_FALSE(std::filesystem::exists(pdf_));

  reset_reports();
  set_report_destination(0);
  start_printer_report();
  ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "disk full"));
  report_state()->vertical_position = 1u << 16;
  emit_report_page();
  platform::fail_next_printer_end_doc_for_test();
  EXPECT_FALSE(close_report_destination());
  EXPECT_FALSE(std::filesystem::exists(pdf_));
  // Nothing half written stays beside it either.
  for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("report.pdf."), std::string::npos) << entry.path();
  }
}

TEST_F(PrinterOutputTest, NoPrinterMeansNoReport) {
  win_ini("[windows]\ndevice=Lonely\n");
  start(0, 0, 0);
  platform::clear_message_box_log();
  EXPECT_FALSE(open_report_device());
  ASSERT_FALSE(platform::message_box_log().empty());
  EXPECT_NE(platform::message_box_log().back().text.find("No printer"), std::string::npos);
}

}  // namespace
}  // namespace z5::reports::test
