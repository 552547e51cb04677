// What the report engine relies on of the layers below it, from the report engine's side:
// messages built around "$", columns of text lines, measures in thousandths of an inch, keys
// compared as the sort and the index order compare them, and DDE messages answered busy while
// a report pumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/datafile/index_keys.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "platform/ui/message.h"
#include "shell/app/working_message.h"

namespace z5 {
namespace {

// Pins down the helper behaviour that the report engine depends on, with tables of small cases
// whose results are written out by hand. Message insertion goes through one shared text buffer,
// which is filled first, then changed in place, then read back. The measure unit is also shared
// state, so the test that switches it sets it at the start and puts it back at the end. The key
// and DDE checks pass all they need as arguments.
TEST(ReportServicesContract, DollarInsertionKeepsMessagesWithinTheirBuffer) {
  struct Case {
    std::string message, inserted, expect;
  };
  const std::string long_text(300, 'x');
  // The "$" counts towards the limit although it is replaced: 3 + 252 = 255 is accepted, while 3 +
  // 253 = 256 leaves the message as it was.
  for (const Case& c : std::vector<Case>{{"Report $ printed", "LIST", "Report LIST printed"},
                                         {"No dollar", "LIST", "No dollar"},
                                         {"Report $", "", "Report "},
                                         // Buffer and text together must stay below 256.
                                         {"ab$", long_text.substr(0, 252), "ab" + long_text.substr(0, 252)},
                                         {"ab$", long_text.substr(0, 253), "ab$"}}) {
    support::string_to_text_buffer(c.message);
    support::insert_at_dollar(c.inserted);
    EXPECT_EQ(support::resource_text_buffer(), c.expect) << c.message << " + " << c.inserted.size();
  }
}

TEST(ReportServicesContract, TextIsPlacedInLinesLeftRightOrCentred) {
  struct Case {
    int alignment, position;
    std::string expect;
  };
  // Positions count from 1. Alignment 1 starts the text at the position, 2 ends it there (6 blanks
  // + 4 letters = 10), and 3 centres it (6 - 4 / 2 = 4 blanks).
  for (const Case& c : std::vector<Case>{{1, 3, "  PAGE"}, {2, 10, "      PAGE"}, {3, 6, "    PAGE"}, {0, 1, "PAGE"}}) {
    std::string line;
    support::place_text_in_line("PAGE", c.alignment, c.position, line);
    EXPECT_EQ(line, c.expect) << c.alignment;
  }
}

TEST(ReportServicesContract, MeasuresAreThousandthsOfAnInchUpToThirtyInches) {
  support::set_measure_in_centimetres(false);
  for (int t : {0, 500, 1000, 2540, 30000}) {
    std::string text;
    support::measure_to_text(t, false, 20, text);
    int back = -1;
    ASSERT_TRUE(support::text_to_measure(text, back)) << text;
    // The text may round the measure, so the way back is allowed 5 thousandths either side.
    EXPECT_NEAR(back, t, 5) << text;
  }
  int out = 0;
  EXPECT_FALSE(support::text_to_measure("31", out));
  support::set_measure_in_centimetres(true);
  ASSERT_TRUE(support::text_to_measure("2.54", out));
  EXPECT_NEAR(out, 1000, 5);
  support::set_measure_in_centimetres(false);
}

TEST(ReportServicesContract, RealKeysCompareAsNumbersOtherKeysBytewise) {
  auto real = [](double v) {
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  // A bytewise comparison would put -1.0 above 2.0, so this case shows that type 9 is compared by
  // value.
  EXPECT_LT(datafile::compare_keys(9, 0, real(-1.0), real(2.0), 8), 0);
  EXPECT_GT(datafile::compare_keys(9, 0, real(10.0), real(9.5), 8), 0);
  EXPECT_EQ(datafile::compare_keys(9, 0, real(3.0), real(3.0), 8), 0);
  const std::vector<std::uint8_t> abc = {'A', 'B', 'C'}, abd = {'A', 'B', 'D'};
  EXPECT_LT(datafile::compare_keys(1, 0, abc, abd, 3), 0);
  // Only the first 2 bytes count here, so both keys are "AB".
  EXPECT_EQ(datafile::compare_keys(1, 0, abc, abd, 2), 0);
}

TEST(ReportServicesContract, DdeMessagesAreRecodedWhileAReportPumps) {
  for (std::uint16_t m = platform::WM_DDE_INITIATE; m <= platform::WM_DDE_LAST; ++m) {
    EXPECT_EQ(shell::recode_busy_dde_message(m), 1134 + (m - platform::WM_DDE_INITIATE));
  }
  EXPECT_EQ(shell::recode_busy_dde_message(platform::WM_PAINT), platform::WM_PAINT);
}

}  // namespace
}  // namespace z5
