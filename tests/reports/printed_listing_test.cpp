// Printed listings to the print file: 66-line pages with half-inch margins hold 60 lines, the
// heading (rule, title with PAGE n at column 78, column heading, rule) on every page; a
// listing the user stops leaves no report in progress.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "reports/printed_listing.h"
#include "tests/reports/report_test_support.h"

namespace z5::reports::test {
namespace {

class PrintedListingTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    path_ = home_.file("LISTING.PRN");
    ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, path_, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
    report_globals().file_page_size = TextPageSize::make(66, false, 80);
    set_report_destination(calc::kDestinationFile);
  }
  std::vector<std::string> lines() {
    support::close_file_slot(support::kOutputSlot);
    std::vector<std::string> out;
    std::istringstream in(read_file(path_));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  std::string path_;
};

TEST_F(PrintedListingTest, EveryPageHoldsSixtyLinesUnderItsHeading) {
  ASSERT_TRUE(begin_printed_list(kListingNamed, 14020, "SHOP"));
  for (int i = 1; i <= 70; ++i) ASSERT_TRUE(print_list_line("line " + std::to_string(i)));
  end_printed_list();
  EXPECT_EQ(report_state(), nullptr);
  const std::vector<std::string> out = lines();
  ASSERT_EQ(out.size(), 132u);  // two pages of 66 lines
  const std::string rule(78, '-');
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const std::size_t top = static_cast<std::size_t>(page) * 66;
    // Three lines of margin, the five heading lines, then the listing's lines.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[top + i], "");
    EXPECT_EQ(out[top + 3], rule);
    const std::string& title = out[top + 4];
    EXPECT_EQ(title.rfind("DATA FILE SHOP AS AT ", 0), 0u) << title;
    const std::string page_text = "PAGE " + std::to_string(page + 1);
    ASSERT_EQ(title.size(), 78u) << title;
    EXPECT_EQ(title.substr(78 - page_text.size()), page_text);
    EXPECT_EQ(out[top + 5], "");
    EXPECT_EQ(out[top + 6], " NAME            FIELDS   RECORDS   AVG LEN   MAX LEN   BLOCKS");
    EXPECT_EQ(out[top + 7], rule);
    for (std::size_t i = 63; i < 66; ++i) EXPECT_EQ(out[top + i], "") << i;
  }
  // 60 lines inside the margins: 5 of heading and 55 listed on page 1; the rest on page 2.
  EXPECT_EQ(out[8], "line 1");
  EXPECT_EQ(out[62], "line 55");
  EXPECT_EQ(out[66 + 8], "line 56");
  EXPECT_EQ(out[66 + 22], "line 70");
  EXPECT_EQ(out[66 + 23], "");
}

TEST_F(PrintedListingTest, AListingTheUserStopsEndsAndLeavesNoReport) {
  struct StopAtTheThirdLine final : support::InterruptionSource {
    int asked = 0;
    bool interruption_requested() override { return ++asked >= 3; }
  } user;
  support::InterruptionSource* const before = support::interruption_source.install(&user);
  ASSERT_TRUE(begin_printed_list(kListingNamed, 13020, "DEMO"));
  int printed = 0;
  while (printed < 10 && print_list_line("line")) ++printed;
  support::interruption_source.install(before);
  EXPECT_EQ(printed, 2);
  EXPECT_FALSE(report_globals().in_progress);
  EXPECT_EQ(report_state(), nullptr);
}

TEST_F(PrintedListingTest, AListingWithoutItsPrintFileSaysSoAndPrintsNothing) {
  support::close_file_slot(support::kOutputSlot);
  EXPECT_FALSE(begin_printed_list(kListingNamed, 14020, "SHOP"));
  EXPECT_EQ(report_state(), nullptr);
  ASSERT_FALSE(platform::message_box_log().empty());
  EXPECT_EQ(platform::message_box_log().back().text, "Print file command with no print file selected");
}

}  // namespace
}  // namespace z5::reports::test
