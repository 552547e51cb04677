// The system values SYS answers from the running program: the start-up procedure of an
// application computes them into variables, and the test compares them with what it set up
// (the application and data files it wrote, the main file and its records, the installed
// menus, the open user windows, the default printer and the screen).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/support/dos_files.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/functions.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/lists.h"
#include "platform/ui/cursor.h"
#include "platform/os/profile.h"
#include "platform/gfx/surface.h"
#include "platform/ui/window.h"
#include "shell/app/program_wiring.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/test_services.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kName = 1;
constexpr const char* kPrinter = "PDF Printer,pdf,FILE:";

// Two file formats, two more menus and two search formats beside the start-up menu, whose
// procedure opens the data file, makes CUSTOMERS the main file and then runs `more`.
std::string shop(const std::string& data_file, const std::string& more) {
  return "file CUSTOMERS 1\n"
         "  field NAME character 20 index key 10\n"
         "file PARTS 2\n"
         "  field CODE character 10\n"
         "menu REPORTS \"Reports\"\n"
         "  title \"&Reports\"\n"
         "menu TOOLS \"Tools\"\n"
         "  title \"&Tools\"\n"
         "search BIG \"Big ones\"\n"
         "  NAME begins \"B\"\n"
         "search SMALL \"Small ones\"\n"
         "  NAME begins \"S\"\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" +
         data_file + "\"\n    Set main file CUSTOMERS\n" + more;
}

std::string string_variable(int n) {
  calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable + n - 1);
  return calc::working_value().full_text();
}
double number_variable(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

calc::Operand sys(int code) {
  std::string compiled;
  EXPECT_EQ(calc::compile_calculation("SYS(" + std::to_string(code) + ")", compiled).error, 0);
  return calc::evaluate_to_operand(compiled);
}
std::string sys_text(int code) { return sys(code).text; }

std::uint16_t block_of(const std::string& format) { return appfile::find_format_by_name(format).first_block; }

// The stored units of the screen: the system font's cell is 8 units wide and 12 high.
int units(int pixels, int cell, int per_cell) {
  return cell == per_cell ? pixels : (pixels * per_cell + cell / 2) / cell;
}

class SystemValuesTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    proc::reset_data_commands_state();
    data_ = home.file("SHOP.ZD1");
    testing::write_empty_data_file(data_);
    pf::write_profile_string("windows", "device", kPrinter);
    pf::set_screen_size(800, 600);
  }
  void TearDown() override {
    StartupTest::TearDown();
    proc::reset_data_commands_state();
    calc::reset_builtin_functions_state();
  }

  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    proc::reset_data_commands_state();
    calc::reset_builtin_functions_state();
    pf::set_zelpa_home_override(home.path().string());
    pf::set_screen_size(800, 600);
    pf::start_test_driver();
  }

  // Every run after the first starts the program's state anew.
  int run_program(std::vector<std::string> arguments, std::function<void()> settled) {
    if (runs_++ > 0) fresh_program();
    return run(std::move(arguments), std::move(settled));
  }

  // Three customers in the data file, put there by a run of the program of its own.
  void seed() {
    const std::string app = application(shop(data_, {}), "SEED.DAP");
    ASSERT_EQ(run_program({app}, [] {
      for (const char* name : {"ANNA", "BERT", "CARL"}) {
        ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
        calc::working_value().set_text(name);
        calc::field_value(-calc::kAsText, kCustomers, kName);
        df::file_entry(kCustomers).changed = true;
        ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
      }
    }), 0);
  }

  // Runs TEST.DAP whose start-up procedure puts SYS of the text codes into #S1 ... (their
  // rooms are 80, 80, 40, 20 and 15 characters) and SYS of the number codes into #1 ...;
  // `settled` sees the program before it closes.
  struct Computed {
    std::vector<std::string> texts;
    std::vector<double> numbers;
  };
  Computed compute(const std::vector<int>& text_codes, const std::vector<int>& number_codes,
                   const std::function<void()>& settled = {}) {
    std::string more;
    for (std::size_t i = 0; i < text_codes.size(); ++i)
      more += "    Calculate #S" + std::to_string(i + 1) + " := SYS(" + std::to_string(text_codes[i]) + ")\n";
    for (std::size_t i = 0; i < number_codes.size(); ++i)
      more += "    Calculate #" + std::to_string(i + 1) + " := SYS(" + std::to_string(number_codes[i]) + ")\n";
    app_ = application(shop(data_, more));
    Computed out;
    const int code = run_program({app_}, [&] {
      EXPECT_EQ(df::main_file(), kCustomers) << (shown().empty() ? "" : shown().back());
      for (std::size_t i = 0; i < text_codes.size(); ++i) out.texts.push_back(string_variable(static_cast<int>(i + 1)));
      for (std::size_t i = 0; i < number_codes.size(); ++i)
        out.numbers.push_back(number_variable(static_cast<int>(i + 1)));
      if (settled) settled();
    });
    EXPECT_EQ(code, 0);
    return out;
  }

  std::string data_;
  std::string app_;
  int runs_ = 0;
};

// ---- Through the start-up procedure ----

TEST_F(SystemValuesTest, TheStartupProcedureReadsTheFilesMenusPrinterAndScreen) {
  seed();
  int cell_width = 0, cell_height = 0;
  const Computed c = compute({10, 11, 101, 82, 30}, {83, 104, 105, 2, 1}, [&] {
    cell_width = program_values().cell_width;
    cell_height = program_values().cell_height;
  });
  ASSERT_EQ(c.texts.size(), 5u);
  EXPECT_EQ(c.texts[0], app_);                 // slot 0: the application file
  std::string data = data_;                    // slot 1: the data file, as Open data files
  for (char& ch : data) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));  // names it
  EXPECT_EQ(c.texts[1], data);
  EXPECT_EQ(c.texts[2], kPrinter);             // WIN.INI [windows] device
  EXPECT_EQ(c.texts[3], "CUSTOMERS");          // the main file
  EXPECT_EQ(c.texts[4], "STARTUP");            // the first installed menu
  ASSERT_EQ(c.numbers.size(), 5u);
  EXPECT_EQ(c.numbers[0], 3);                  // the main file's records
  EXPECT_EQ(c.numbers[1], units(800, cell_width, 8));
  EXPECT_EQ(c.numbers[2], units(600, cell_height, 12));
  EXPECT_EQ(c.numbers[3], 2);                  // the run-time edition, not bound
  EXPECT_EQ(c.numbers[4], 1.2);
}

// Codes that name nothing now: a closed slot, a menu or window beyond the last, no current
// report or search format, and codes the table leaves out.
TEST_F(SystemValuesTest, CodesThatNameNothingGiveTheEmptyText) {
  const Computed c = compute({12, 31, 50, 80, 81}, {});
  for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(c.texts[i], "") << "text " << i + 1;
  const Computed d = compute({3, 25, 49, 79, 106}, {83});
  for (std::size_t i = 0; i < d.texts.size(); ++i) EXPECT_EQ(d.texts[i], "") << "text " << i + 1;
  EXPECT_EQ(d.numbers.at(0), 0);  // the main file is empty
}

// ---- In the running program ----

TEST_F(SystemValuesTest, ResultKindsAndDecimals) {
  compute({}, {}, [] {
    const calc::Operand records = sys(83);
    EXPECT_EQ(records.kind, calc::OperandKind::kNumber);
    EXPECT_EQ(records.decimals, 0);
    for (int code : {10, 30, 82, 101, 104, 105}) EXPECT_EQ(sys(code).kind, calc::OperandKind::kText) << code;
  });
}

TEST_F(SystemValuesTest, InstalledMenusCountOnlyTheUsedEntriesInOrder) {
  compute({}, {}, [] {
    install_menu(7, block_of("TOOLS"));
    install_menu(4, block_of("REPORTS"));
    EXPECT_EQ(sys_text(30), "STARTUP");
    EXPECT_EQ(sys_text(31), "REPORTS");
    EXPECT_EQ(sys_text(32), "TOOLS");
    EXPECT_EQ(sys_text(33), "");
    remove_menu(4);
    EXPECT_EQ(sys_text(31), "TOOLS");
    EXPECT_EQ(sys_text(32), "");
  });
}

// User windows count from the front; other program windows, and windows already closed, do
// not count; a user window opened without a format has no name. The open-window list reads
// the same walk. (The descriptions hold no
// window formats; any format's first block names a window.)
TEST_F(SystemValuesTest, OpenUserWindowsCountFromTheFront) {
  compute({}, {}, [] {
    auto open = [](WindowNumber number, std::uint16_t argument) {
      set_next_window_params(number, argument, 0);
      const pf::WindowHandle w = pf::create_window(kFormatWindowClass, "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 200,
                                                   100, main_window(), static_cast<std::uint16_t>(number));
      EXPECT_NE(w, 0);
      return w ? slot_of_window(w) : 0;
    };
    open(700, block_of("BIG"));
    open(401, block_of("TOOLS"));  // a program window, not the user's
    const int small = open(700, block_of("SMALL"));
    open(700, kNoFormatArgument);
    // Front to back: the formatless window, SMALL, (the program window), BIG.
    EXPECT_EQ(sys_text(50), "");
    EXPECT_EQ(sys_text(51), "SMALL");
    EXPECT_EQ(sys_text(52), "BIG");
    EXPECT_EQ(sys_text(53), "");
    // The open-window list walks the same windows, with the formats' descriptions.
    using Window = std::pair<std::string, std::string>;
    EXPECT_EQ(open_user_window_formats(),
              (std::vector<Window>{{"", ""}, {"SMALL", "Small ones"}, {"BIG", "Big ones"}}));
    window_table()[small].open = false;  // closed, waiting to be destroyed
    EXPECT_EQ(sys_text(51), "BIG");
    EXPECT_EQ(sys_text(52), "");
  });
}

TEST_F(SystemValuesTest, TheCurrentSearchFormatAndMainFileFollowTheirSources) {
  compute({}, {}, [] {
    EXPECT_EQ(sys_text(81), "");
    // This edition has no window that picks a search format: the choice is given here.
    z5::testing::FakeSearchFormat& chosen = z5::testing::test_services().search_format;
    chosen.first_block = block_of("SMALL");
    calc::search_format_choice.install(&chosen);
    EXPECT_EQ(sys_text(81), "SMALL");
    df::set_main_file(2);
    EXPECT_EQ(sys_text(82), "PARTS");
    EXPECT_EQ(sys(83).real, 0);
    df::set_main_file(0);
    EXPECT_EQ(sys_text(82), "");
    EXPECT_EQ(sys(83).real, 0);
    EXPECT_EQ(sys(83).kind, calc::OperandKind::kNumber);
  });
}

TEST_F(SystemValuesTest, LongNamesAreCut) {
  const std::string printer(300, 'P');
  pf::write_profile_string("windows", "device", printer);
  const std::string long_name = home.file(std::string(90, 'L') + ".DAP");
  std::string file_name;
  compute({}, {}, [&] {
    EXPECT_EQ(sys_text(101), printer.substr(0, 254));
    support::record_file_name(support::kOutputSlot, long_name);
    file_name = sys_text(10 + support::kOutputSlot);
  });
  EXPECT_EQ(file_name, long_name.substr(0, 80));
}

// The screen in stored units for a cell other than 8 × 12, the mouse as the platform sees it,
// and the edition once the application is found bound into the program file.
TEST_F(SystemValuesTest, ScreenMouseAndEditionFollowThePlatformAndTheProgram) {
  compute({}, {}, [] {
    struct Case {
      int width, height, cell_width, cell_height;
      const char* sys104;
      const char* sys105;
    };
    for (const Case& k : {Case{640, 480, 8, 12, "640", "480"}, Case{800, 600, 10, 16, "640", "450"},
                          Case{4096, 2160, 10, 16, "3277", "1620"}}) {
      pf::set_screen_size(k.width, k.height);
      mutable_program_values().cell_width = k.cell_width;
      mutable_program_values().cell_height = k.cell_height;
      EXPECT_EQ(sys_text(104), k.sys104) << k.width;
      EXPECT_EQ(sys_text(105), k.sys105) << k.height;
    }
    pf::set_mouse_present(false);
    EXPECT_EQ(sys_text(100), "0");
    pf::set_mouse_present(true);
    EXPECT_EQ(sys_text(100), "1");
    EXPECT_EQ(sys(2).real, 2);
    mutable_program_values().bound = true;
    EXPECT_EQ(sys(2).real, 10);
    mutable_program_values().bound = false;
  });
}

}  // namespace
}  // namespace z5::shell::test
