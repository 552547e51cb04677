// The demo's data file as demo_data makes it: a sound data file whose orders are connected to
// their customers and products and whose order lines name their orders, read back through
// the whole program on the demo as "./run demo" starts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "builder/app_description.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/support/numbers.h"
#include "lang/calc/working_value.h"
#include "shell/controls/pictures.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

// File numbers as fproc and field_value take them; the fields of each file are given as plain
// numbers at the calls.
constexpr int kCustomers = 1, kProducts = 2, kOrders = 3, kLines = 4;

// field_value leaves its result in the one working value, which the next call replaces, so the
// text is taken out as a string of its own before another field is read.
std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

double number_of(int file, int field) {
  calc::field_value(calc::kAsNumber, file, field);
  return calc::working_value().real;
}

// The span only views the bytes of the text passed in, so nothing is copied. A drawable picture of
// another kind fails as well: both the state and the kind must match.
bool sound_dib_picture(std::string_view picture) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size());
  const controls::PictureCheck check = controls::check_picture(bytes);
  return check.state == controls::PictureState::drawable && check.kind == controls::kDibPicture;
}

class DemoDataTest : public StartupTest {
 protected:
  // Goes back to the starting folder even when an ASSERT has ended the test early, and does so
  // before the base class tears down.
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  // Taken when the fixture is constructed, before the test body changes folder, so TearDown has a
  // valid path to return to wherever the test stops.
  std::filesystem::path started_in_ = std::filesystem::current_path();
};

TEST_F(DemoDataTest, OrdersComeWithTheirCustomersProductsAndLines) {
  testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
  testing::TempDir tool;
  const testing::ProgramRun made = testing::run_program_headless(Z5_DEMO_DATA, tool, {home.file("DEMO.DAP"), home.file("DEMO.ZD1")});
  // Everything below reads the file this run makes, so a failed run ends the test here.
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  EXPECT_NE(made.output.find("4 customers, 4 products, orders 1 to 3, 7 order lines"), std::string::npos) << made.output;
  EXPECT_DATAFILE_VALID(home.file("DEMO.ZD1"));

  struct Seen {
    int main_file = 0;
    // each order: its customer and the customer's city, its product, quantity, total, paid,
    // payment and date
    std::vector<std::string> orders;
    std::vector<bool> pictures;  // each product's picture is a sound DIB picture
    int lines = 0;
    double line_pieces = 0;
  } seen;
  // The program is given the bare name DEMO.DAP, so the current folder must be the one that holds
  // it.
  std::filesystem::current_path(home.path());
  ASSERT_EQ(run({"DEMO.DAP"},
                [&] {
                  seen.main_file = df::main_file();
                  // A walk goes to the first record, then to the next one for as long as fproc
                  // returns 0; a file with no records leaves the list empty.
                  for (int r = df::fproc(df::kRecordFirst, kOrders, 1); r == 0; r = df::fproc(df::kRecordNext, kOrders, 1)) {
                    // Brings in the customer and product of the order just reached; without it
                    // their fields would not follow the order.
                    df::read_connected_records();
                    seen.orders.push_back(text_of(kCustomers, 2) + ", " + text_of(kCustomers, 4) + ", " + text_of(kProducts, 2) +
                                          ", " + text_of(kOrders, 3) + ", " + text_of(kOrders, 4) + ", " + text_of(kOrders, 6) +
                                          ", " + text_of(kOrders, 8) + ", " + text_of(kOrders, 2));
                  }
                  for (int r = df::fproc(df::kRecordFirst, kProducts, 1); r == 0; r = df::fproc(df::kRecordNext, kProducts, 1)) {
                    // Asked for with its block, the picture is read from the text block and not
                    // from the working value.
                    calc::field_value(calc::kWithBlock, kProducts, 5);
                    seen.pictures.push_back(sound_dib_picture(support::text_block_text()));
                  }
                  for (int r = df::fproc(df::kRecordFirst, kLines, 1); r == 0; r = df::fproc(df::kRecordNext, kLines, 1)) {
                    ++seen.lines;
                    // Field 1 of a line is its order's number and field 3 its pieces, so lines of
                    // orders 2 and 3 are counted above but add no pieces.
                    if (number_of(kLines, 1) == 1) seen.line_pieces += number_of(kLines, 3);
                  }
                }),
            0);
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(seen.main_file, kOrders);
  // Walk order matters as well as content. The text follows the push_back above, not the field
  // numbers: for order 1, quantity 2 and total 378.00 come from fields 3 and 4, and the date,
  // field 2, comes last.
  EXPECT_EQ(seen.orders, (std::vector<std::string>{"Carla Rossi, Torino, Office chair, 2, 378.00, YES, 2, MAR 2 26",
                                                    "Anna Berg, Uppsala, Desk lamp, 3, 119.70, NO, 0, MAR 9 26",
                                                    "Bert Maier, Graz, Fountain pen, 5, 120.00, YES, 1, MAR 16 26"}));
  // Compares the number of products too: a fifth product or a missing one fails just as an unsound
  // picture does.
  EXPECT_EQ(seen.pictures, std::vector<bool>(4, true));
  EXPECT_EQ(seen.lines, 7);
  EXPECT_EQ(seen.line_pieces, 2 + 1 + 10) << "the three lines of order 1";
}

}  // namespace
}  // namespace z5::shell::test
