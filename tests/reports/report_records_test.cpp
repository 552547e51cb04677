// The report settings as a report format stores them, the current report and destination.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "core/appfile/state.h"
#include "core/datafile/control_block.h"
#include "reports/report_records.h"
#include "tests/support/memory_application.h"

namespace z5::reports {
namespace {

// 76 bytes of settings as the designer writes them: every field a value of its own.
std::array<std::uint8_t, kSettingsSize> settings_bytes() {
  // The array starts zeroed. The 22 head bytes and five sort entries of 6 bytes fill the first 52
  // bytes, and the last 24 stay zero.
  std::array<std::uint8_t, kSettingsSize> b{};
  // Two-byte values are stored low byte first: 0xE8, 3 is 0x03E8 = 1000, the left margin, and
  // 0x40, 0x1F is 0x1F40 = 8000, the label width. The label and export settings beside them take
  // one byte each, so inserting or dropping a byte here shifts every later field.
  const std::vector<std::uint8_t> head = {7, 0,  0xE8, 3, 0xF4, 1, 0x2C, 1, 0x64, 0, 0xAA, 0xBB, 2, 0,
                                          1, 3,  0x40, 0x1F, 1, 4, 2, 0};
  std::copy(head.begin(), head.end(), b.begin());
  // An entry begins with its file and field numbers; the fourth byte is the upper-case flag, set
  // here in the second and fourth entries. Files 3 and 112 have no format in the tests below, so
  // loading has to rewrite those two entries, while plain decoding keeps 112 as it is.
  const std::vector<std::array<std::uint8_t, 6>> sorts = {{1, 2, 1, 0, 1, 1}, {2, 5, 0, 1, 0, 0}, {3, 1, 0, 0, 0, 1},
                                                          {112, 9, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
  // Entry k starts at byte 22 + 6 * k, so the fifth covers bytes 46 to 51.
  for (std::size_t k = 0; k < sorts.size(); ++k) std::copy(sorts[k].begin(), sorts[k].end(), b.begin() + 22 + 6 * k);
  return b;
}

TEST(ReportSettings, DecodesEveryFieldAndWritesTheSameBytesBack) {
  const auto bytes = settings_bytes();
  const ReportSettings s = ReportSettings::decode(bytes);
  EXPECT_EQ(s.object_count, 7);
  EXPECT_EQ(s.left_margin, 1000);
  EXPECT_EQ(s.top_margin, 500);
  EXPECT_EQ(s.bottom_margin, 300);
  EXPECT_EQ(s.record_spacing, 100);
  EXPECT_EQ(s.unused_10, 0xBBAA);
  EXPECT_EQ(s.repeat_factor, 2);
  EXPECT_EQ(s.label_report, 1);
  EXPECT_EQ(s.labels_across, 3);
  EXPECT_EQ(s.label_width, 8000);
  EXPECT_EQ(s.print_as_export, 1);
  EXPECT_EQ(s.export_format, 4);
  EXPECT_EQ(s.main_file, 2);
  EXPECT_EQ(s.sort[0].file, 1);
  EXPECT_EQ(s.sort[0].field, 2);
  EXPECT_EQ(s.sort[0].descending, 1);
  EXPECT_EQ(s.sort[0].subtotals, 1);
  EXPECT_EQ(s.sort[1].upper_case, 1);
  EXPECT_EQ(s.sort[3].file, 112);
  // Encoding goes into a separate zeroed array, and comparing all of it also covers the sort bytes
  // that have no expectation of their own above.
  std::array<std::uint8_t, kSettingsSize> again{};
  s.encode(again);
  EXPECT_EQ(again, bytes);
}

// The low half of the word holds the line count with the form feed as bit 10 (1024), the high half
// the characters. For 66 lines, form feed and 80 characters it is 0x00500442, so lines() has to
// mask the flag out to give 66 and not 1090.
TEST(TextPageSize, PacksLinesFormFeedAndWidth) {
  const TextPageSize s = TextPageSize::make(66, true, 80);
  EXPECT_EQ(s.word & 0xFFFF, 66u + 1024u);
  EXPECT_EQ(s.word >> 16, 80u);
  EXPECT_EQ(s.lines(), 66);
  EXPECT_TRUE(s.form_feed());
  EXPECT_EQ(s.characters(), 80);
  EXPECT_EQ(TextPageSize::make(0, false, 0).word, 0u);
}

// The report globals outlive a single test, so they are reset on both sides of each one.
class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_report_globals(); }
  void TearDown() override { reset_report_globals(); }
};

// Destination 5 is stored as the screen plus the preview flag. A later call with 1 or 2 clears the
// flag again, so it follows the last call and does not accumulate.
TEST_F(DestinationTest, PreviewIsTheScreenWithItsFlagAndOnlyFiveSetsIt) {
  struct Case {
    std::vector<int> calls;
    Destination destination;
    bool preview;
  };
  const std::vector<Case> cases = {
      {{5}, calc::kDestinationScreen, true},
      {{5, 1}, calc::kDestinationScreen, false},
      {{5, 2}, calc::kDestinationFile, false},
      {{0, 5}, calc::kDestinationScreen, true},
      {{4}, calc::kDestinationClipboard, false},
  };
  for (const Case& c : cases) {
    // Without this reset a preview flag left by one case could carry over into the next.
    reset_report_globals();
    for (int d : c.calls) set_report_destination(d);
    EXPECT_EQ(report_globals().destination, c.destination);
    EXPECT_EQ(report_globals().preview, c.preview);
  }
}

TEST_F(DestinationTest, FileAndPortTakeTheirStoredPageSize) {
  ReportGlobals& g = report_globals();
  // The two sizes differ in every part, giving the words 0x00500042 and 0x00840400, so taking the
  // wrong one shows.
  g.file_page_size = TextPageSize::make(66, false, 80);
  g.port_page_size = TextPageSize::make(0, true, 132);
  set_report_destination(2);
  EXPECT_EQ(g.page_size.word, g.file_page_size.word);
  set_report_destination(3);
  EXPECT_EQ(g.page_size.word, g.port_page_size.word);
  set_report_destination(1);  // the screen leaves the current size alone
  EXPECT_EQ(g.page_size.word, g.port_page_size.word);
}

// A zero in either argument makes the call return false, the lines per inch as well as the width.
// Only the pair 12 and 8 is accepted and stored.
TEST_F(DestinationTest, AZeroCharacterWidthFromThePortIsRefused) {
  EXPECT_FALSE(set_text_metrics(0, 6));
  EXPECT_FALSE(set_text_metrics(10, 0));
  EXPECT_EQ(report_globals().character_width, 10);
  EXPECT_TRUE(set_text_metrics(12, 8));
  EXPECT_EQ(report_globals().character_width, 12);
  EXPECT_EQ(report_globals().lines_per_inch, 8);
}

// Loads settings through the application file layer from a device in memory, so the application
// file and control block state is reset along with the report globals.
class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_report_globals();
    appfile::reset_appfile_state();
    datafile::reset_control_block_state();
    appfile::set_app_block_device(&device_);
  }
  void TearDown() override {
    // The device is a member of this fixture, so the global pointer to it must be cleared before
    // the fixture is destroyed.
    appfile::set_app_block_device(nullptr);
    appfile::reset_appfile_state();
    datafile::reset_control_block_state();
    reset_report_globals();
  }
  // Two file formats and one report whose sort fields are `settings`; the report's first block.
  std::uint16_t install(const std::array<std::uint8_t, kSettingsSize>& settings) {
    testing::BuiltFormat report;
    report.name = "LIST";
    report.kind = appfile::kKindReport;
    report.part0_offset = 112;
    // The 88 bytes are the 76 of settings followed by 12 others, filled with 0xC0 to 0xCB, which
    // are not part of the settings.
    report.header_area.assign(88, 0);
    std::copy(settings.begin(), settings.end(), report.header_area.begin());
    for (int i = 0; i < 12; ++i) report.header_area[76 + i] = static_cast<std::uint8_t>(0xC0 + i);
    testing::AppFileBuilder b;
    const std::size_t people = b.add(testing::file_format_of("PEOPLE", 1, 0, {{1, 0, 20, false, 0, "NAME"}}));
    const std::size_t towns = b.add(testing::file_format_of("TOWNS", 2, 0, {{1, 0, 20, false, 0, "TOWN"}}));
    const std::size_t index = b.add(report);
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    device_.bytes() = b.bytes();
    // Formats cached from earlier device contents must not answer for the blocks just replaced.
    appfile::reset_format_cache();
    // Only files 1 and 2 get an entry. The repair test relies on file 3 having none.
    datafile::set_file_entry(1, "PEOPLE", b.first_block(people), 0);
    datafile::set_file_entry(2, "TOWNS", b.first_block(towns), 0);
    return b.first_block(index);
  }
  appfile::MemoryBlockDevice device_;
};

// A sort field whose file exists is kept even though its field number, 2 or 5, is not among the
// single field each format is built with: the file number decides. The missing file 3 turns into
// file 100, field 240, while 112 becomes file 100 and keeps its field 9. An empty entry stays 0,
// 0.
TEST_F(LoadSettingsTest, SortFieldsNamingNoFileOfTheApplicationAreRepaired) {
  const std::uint16_t report = install(settings_bytes());
  load_report_settings(report);
  const ReportGlobals& g = report_globals();
  EXPECT_EQ(g.current_report, report);
  EXPECT_EQ(g.current.left_margin, 1000);
  struct Case {
    int sort;
    int file, field;
  };
  // File 1 and 2 exist; 3 does not (it becomes "#???"); 112 is a special variable (file 100).
  for (const Case c : std::vector<Case>{{0, 1, 2}, {1, 2, 5}, {2, 100, 240}, {3, 100, 9}, {4, 0, 0}}) {
    EXPECT_EQ(g.current.sort[static_cast<std::size_t>(c.sort)].file, c.file) << "sort field " << c.sort + 1;
    EXPECT_EQ(g.current.sort[static_cast<std::size_t>(c.sort)].field, c.field) << "sort field " << c.sort + 1;
  }
}

TEST_F(LoadSettingsTest, NoReportChangesNothing) {
  const std::uint16_t report = install(settings_bytes());
  load_report_settings(report);
  // 17 differs from the stored margin of 1000, so a reload would be noticed. Block 0 means no
  // report, and loading it must keep both the current report and its edited settings.
  report_globals().current.left_margin = 17;
  load_report_settings(0);
  EXPECT_EQ(report_globals().current_report, report);
  EXPECT_EQ(report_globals().current.left_margin, 17);
}

}  // namespace
}  // namespace z5::reports
